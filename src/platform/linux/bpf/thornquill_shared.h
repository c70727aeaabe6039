/* Shapes shared by the eBPF program and its loader (C and C++). */
#ifndef THORNQUILL_SHARED_H
#define THORNQUILL_SHARED_H

#include <linux/types.h>

/* One listed piece, addresses in host byte order. Element 0 of a list holds the
 * number of pieces in `first`; the pieces follow from element 1 on, sorted and
 * disjoint. */
struct tq_piece {
    __u32 first;
    __u32 last;
};

/* How the list is applied; element 0 of the config map. */
struct tq_config {
    __u32 allow_http;     /* connections to port 80, and the packets answering them, pass */
    __u32 report_allowed; /* also report the TCP connects let through (the connection log) */
};

enum { TQ_DIR_OUT = 0, TQ_DIR_IN = 1 };
enum { TQ_HTTP_PORT = 80 };
enum { TQ_PROTO_TCP = 6, TQ_PROTO_UDP = 17 };

/* One refusal, sent through the ring buffer. */
struct tq_event {
    __u32 addr;     /* remote IPv4 address, host byte order */
    __u32 pid;      /* 0 for inbound packets */
    __u16 port;     /* remote port, host byte order */
    __u8 direction; /* TQ_DIR_* */
    __u8 protocol;  /* IP protocol number */
    char comm[16];  /* empty for inbound packets */
    __u8 allowed;   /* 1: a connect let through, reported for the connection log */
    __u8 pad[3];
};

#endif
