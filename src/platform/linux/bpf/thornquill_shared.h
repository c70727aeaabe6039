/* Shapes shared by the eBPF program and its loader (C and C++). */
#ifndef THORNQUILL_SHARED_H
#define THORNQUILL_SHARED_H

#include <linux/types.h>

/* One listed piece, addresses in host byte order. A list is an array of them:
 * - element 0: the number of pieces in `first`, TQ_LAYOUT_INDEXED in `last`;
 * - elements TQ_INDEX_AT + p for every 16-bit prefix p: the pieces that may hold an
 *   address starting with p, as piece numbers [first, last) (first == last: none);
 * - from element TQ_PIECES_AT on: the pieces, sorted and disjoint.
 * The index narrows a look-up to the pieces of one /16 (a handful in a million-piece
 * list), so the hooks halve a few times instead of twenty.
 * A list of an earlier layout (a pinned program of an older version, taken over) has
 * 0 in element 0's `last` and the pieces from element 1 on. */
struct tq_piece {
    __u32 first;
    __u32 last;
};

#define TQ_LAYOUT_INDEXED 0x54510001u
#define TQ_INDEX_AT 1u
#define TQ_PREFIXES 65536u
#define TQ_PIECES_AT (TQ_INDEX_AT + TQ_PREFIXES)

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
