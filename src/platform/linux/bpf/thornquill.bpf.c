// SPDX-License-Identifier: GPL-2.0
/* Refuses connects and sends to listed IPv4 addresses (also IPv4-mapped ones on
 * dual-stack sockets), drops outbound packets to them (sockets connected before the
 * list came into force never pass the connect and send hooks again) and inbound
 * packets from them, for the sockets of one cgroup2 folder and everything below it.
 * Each refusal is reported through a ring buffer. */
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/ip.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "thornquill_shared.h"

char LICENSE[] SEC("license") = "GPL";

/* The template of a list: the loader makes each list at the size it needs. */
struct list_map {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __uint(map_flags, BPF_F_INNER_MAP | BPF_F_MMAPABLE);
    __type(key, __u32);
    __uint(value_size, sizeof(struct tq_piece));
};

/* Slot 0 holds the list in force. A reload puts a complete new list there in one
 * pointer exchange, so every look-up sees either the old list or the new one. */
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY_OF_MAPS);
    __uint(max_entries, 1);
    __type(key, __u32);
    __array(values, struct list_map);
} lists SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct tq_config);
} config SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 256 * 1024);
} events SEC(".maps");

/* A binary search over the pieces of the address's /16, which the list's index gives;
 * a /16 holds at most 65536 pieces, so 17 halvings cover any of them. */
static __always_inline int listed(__u32 addr)
{
    __u32 key = 0;
    void *list = bpf_map_lookup_elem(&lists, &key);
    if (!list)
        return 0;
    __u32 slot = TQ_INDEX_AT + (addr >> 16);
    struct tq_piece *span = bpf_map_lookup_elem(list, &slot);
    if (!span)
        return 0;
    __u32 lo = span->first, hi = span->last; /* the answer lies in [lo, hi) */
    for (int i = 0; i < 17; i++) {
        if (lo >= hi)
            return 0;
        __u32 mid = lo + (hi - lo) / 2;
        __u32 at = TQ_PIECES_AT + mid;
        struct tq_piece *p = bpf_map_lookup_elem(list, &at);
        if (!p)
            return 0;
        if (addr < p->first)
            hi = mid;
        else if (addr > p->last)
            lo = mid + 1;
        else
            return 1;
    }
    return 0;
}

static __always_inline int allow_http(void)
{
    __u32 key = 0;
    struct tq_config *c = bpf_map_lookup_elem(&config, &key);
    return c && c->allow_http;
}

static __always_inline int report_allowed(void)
{
    __u32 key = 0;
    struct tq_config *c = bpf_map_lookup_elem(&config, &key);
    return c && c->report_allowed;
}

static __always_inline void report_as(__u32 addr, __u16 port, __u8 direction, __u8 protocol, int withTask, __u8 allowed)
{
    struct tq_event *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e)
        return; /* a full buffer loses the report, never the refusal */
    e->addr = addr;
    e->port = port;
    e->direction = direction;
    e->protocol = protocol;
    e->pid = 0;
    e->allowed = allowed;
    __builtin_memset(e->pad, 0, sizeof(e->pad));
    __builtin_memset(e->comm, 0, sizeof(e->comm));
    if (withTask) {
        e->pid = (__u32)(bpf_get_current_pid_tgid() >> 32);
        bpf_get_current_comm(e->comm, sizeof(e->comm));
    }
    bpf_ringbuf_submit(e, 0);
}

static __always_inline void report(__u32 addr, __u16 port, __u8 direction, __u8 protocol, int withTask)
{
    report_as(addr, port, direction, protocol, withTask, 0);
}

/* A TCP connect let through, for the connection log (sends are not: one a datagram; the
 * connections opened from outside are reported by the inbound hook). A
 * listed address let through by the port-80 exception is always reported: the window says
 * each such connection in its status box. */
static __always_inline int let_through(struct bpf_sock_addr *ctx, __u32 addr, __u16 port, int connecting,
                                       int listed_too)
{
    if (connecting && ctx->protocol == TQ_PROTO_TCP && (listed_too || report_allowed()))
        report_as(addr, port, TQ_DIR_OUT, TQ_PROTO_TCP, 1, 1);
    return 1;
}

/* 1 lets the call go on; 0 makes it fail with EPERM before any packet exists. */
static __always_inline int check_out(struct bpf_sock_addr *ctx, __u32 addr_be, int connecting)
{
    __u32 addr = bpf_ntohl(addr_be);
    __u16 port = bpf_ntohs((__u16)ctx->user_port);
    if (!listed(addr))
        return let_through(ctx, addr, port, connecting, 0);
    if (port == TQ_HTTP_PORT && allow_http())
        return let_through(ctx, addr, port, connecting, 1);
    report(addr, port, TQ_DIR_OUT, (__u8)ctx->protocol, 1);
    return 0;
}

/* The IPv4 address inside ::ffff:a.b.c.d, or 0 with found = 0. */
static __always_inline int mapped_v4(struct bpf_sock_addr *ctx, __u32 *addr_be)
{
    if (ctx->user_ip6[0] != 0 || ctx->user_ip6[1] != 0 || ctx->user_ip6[2] != bpf_htonl(0xffff))
        return 0;
    *addr_be = ctx->user_ip6[3];
    return 1;
}

SEC("cgroup/connect4")
int tq_connect4(struct bpf_sock_addr *ctx)
{
    return check_out(ctx, ctx->user_ip4, 1);
}

SEC("cgroup/sendmsg4")
int tq_sendmsg4(struct bpf_sock_addr *ctx)
{
    return check_out(ctx, ctx->user_ip4, 0);
}

SEC("cgroup/connect6")
int tq_connect6(struct bpf_sock_addr *ctx)
{
    __u32 a;
    if (!mapped_v4(ctx, &a))
        return 1;
    return check_out(ctx, a, 1);
}

SEC("cgroup/sendmsg6")
int tq_sendmsg6(struct bpf_sock_addr *ctx)
{
    __u32 a;
    if (!mapped_v4(ctx, &a))
        return 1;
    return check_out(ctx, a, 0);
}

/* The TCP or UDP port at offset (0 source, 2 destination) of the first fragment, else 0. */
static __always_inline __u16 l4_port(struct __sk_buff *skb, const struct iphdr *ip, __u32 offset)
{
    if ((ip->protocol != TQ_PROTO_TCP && ip->protocol != TQ_PROTO_UDP) || (ip->frag_off & bpf_htons(0x1fff)) != 0)
        return 0;
    __u16 port;
    if (bpf_skb_load_bytes(skb, (__u32)ip->ihl * 4 + offset, &port, sizeof(port)) < 0)
        return 0;
    return bpf_ntohs(port);
}

/* Whether a TCP segment carries an acknowledgement: it answers a connection, never opens one. */
static __always_inline int tcp_ack(struct __sk_buff *skb, const struct iphdr *ip)
{
    __u8 flags;
    if (bpf_skb_load_bytes(skb, (__u32)ip->ihl * 4 + 13, &flags, sizeof(flags)) < 0)
        return 0;
    return (flags & 0x10) != 0;
}

/* Whether a TCP segment opens a connection (SYN without ACK). */
static __always_inline int tcp_opening(struct __sk_buff *skb, const struct iphdr *ip)
{
    __u8 flags;
    if ((ip->frag_off & bpf_htons(0x1fff)) != 0)
        return 0;
    if (bpf_skb_load_bytes(skb, (__u32)ip->ihl * 4 + 13, &flags, sizeof(flags)) < 0)
        return 0;
    return (flags & 0x12) == 0x02;
}

/* Inbound IPv4 packets (dual-stack sockets receive IPv4 packets as well). The
 * packet starts at its IP header here. */
SEC("cgroup_skb/ingress")
int tq_ingress(struct __sk_buff *skb)
{
    if (skb->protocol != bpf_htons(ETH_P_IP))
        return 1;
    struct iphdr ip;
    if (bpf_skb_load_bytes(skb, 0, &ip, sizeof(ip)) < 0)
        return 1;
    __u32 addr = bpf_ntohl(ip.saddr);
    if (!listed(addr)) {
        /* A connection opened from outside, for the connection log: its opening segment. */
        if (ip.protocol == TQ_PROTO_TCP && report_allowed() && tcp_opening(skb, &ip))
            report_as(addr, l4_port(skb, &ip, 0), TQ_DIR_IN, TQ_PROTO_TCP, 0, 1);
        return 1;
    }
    __u16 port = l4_port(skb, &ip, 0);
    /* The answers of an allowed port-80 connection; a TCP segment without ACK would open one. */
    if (port == TQ_HTTP_PORT && allow_http() && (ip.protocol == TQ_PROTO_UDP || tcp_ack(skb, &ip)))
        return 1;
    report(addr, port, TQ_DIR_IN, ip.protocol, 0);
    return 0;
}

/* Outbound IPv4 packets: those of sockets connected before the list was in force. */
SEC("cgroup_skb/egress")
int tq_egress(struct __sk_buff *skb)
{
    if (skb->protocol != bpf_htons(ETH_P_IP))
        return 1;
    struct iphdr ip;
    if (bpf_skb_load_bytes(skb, 0, &ip, sizeof(ip)) < 0)
        return 1;
    __u32 addr = bpf_ntohl(ip.daddr);
    if (!listed(addr))
        return 1;
    __u16 port = l4_port(skb, &ip, 2);
    if (port == TQ_HTTP_PORT && allow_http())
        return 1;
    report(addr, port, TQ_DIR_OUT, ip.protocol, 0);
    return 0;
}
