#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_service and fuzz_state (run once from anywhere:
fuzz/make_seeds.py). Each seed is a small, meaningful input in the target's own layout."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
YEAR_2100 = 4102444800


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# --- fuzz_service: a config byte, then ops; an op byte is op | client << 4.
CONNECT, SEND, RAW, READ, CLOSE, INJECT, STATUS, REFUSE = range(8)
MEMFD, DIRECTORY, PIPE, FIFO, DEVNULL, WRITE_ONLY, SOCKET = 1, 4, 5, 6, 7, 8, 9
HTTP, ON, SYSTEM, KEEP = 1, 2, 4, 8


def op(code, client=0):
    return [code | client << 4]


def config(max_clients=4, queued=2, sweeper=False, reserved=0):
    return [(max_clients - 1) | queued << 2 | (16 if sweeper else 0) | reserved << 5]


def hello(client, agent=b"seed"):
    return op(SEND, client) + [0, len(agent)] + list(agent)


def set_list(client, flags, revision, pieces=3, names=0, allows=(), fd=MEMFD, spoil=0):
    """pieces: how many; names: 0 none, 1 one per piece; allows: (piece, when) pairs, when
    0: 1970, 1: a moment ago, 2: in a year; spoil: the list's shape bits 0-2."""
    shape = spoil | names << 3 | len(allows) << 5
    out = op(SEND, client) + [2, flags] + list(struct.pack("<H", revision)) + [shape, 10, pieces]
    for i in range(pieces):
        out += [i, 16, 4]
    if names == 1:
        for i in range(pieces):
            name = b"range %d" % i
            out += [len(name)] + list(name)
    for piece, when in allows:
        out += [piece, when]
    return out + [fd]


def withdraw(client, system):
    return op(SEND, client) + [5, 1 if system else 0]


def subscribe(client, events=1):
    return op(SEND, client) + [4, events]


def raw(client, frame_bytes, fd=0, file=b"", fit=False):
    return (op(RAW, client) + [fd | (0x80 if fit else 0)] + list(struct.pack("<H", len(frame_bytes))) +
            list(frame_bytes) + list(struct.pack("<H", len(file))) + list(file))


def inject(count, remote_from_list=True, repeat=1):
    out = op(INJECT) + [count - 1]
    for i in range(count):
        out += [2 if remote_from_list else 18]  # TCP out; 16: an address from the input
        out += [0] if remote_from_list else list(struct.pack("<I", 0x7f000001 + i))
        out += list(struct.pack("<H", 1000 + 100 * i)) + [7, 2] + list(b"nc") + [repeat - 1]
    return out


def frame(kind, payload):
    return struct.pack("<HHHH", 0x5154, 3, kind, len(payload)) + payload


def service_seeds():
    seeds = {
        "hello-status": config() + op(CONNECT) + hello(0) + op(STATUS),
        "session-list": config(sweeper=True) + op(CONNECT) + hello(0) + subscribe(0) +
        set_list(0, ON | HTTP, 7, names=1) + op(READ) + op(STATUS),
        "system-list-allows": config() + op(CONNECT) + hello(0) +
        set_list(0, ON | SYSTEM, 9, allows=[(0, 1), (1, 2)]) + op(STATUS) + withdraw(0, True) + op(STATUS),
        "kept-session": config() + op(CONNECT) + op(CONNECT, 1) + hello(0) + hello(1, b"admin") +
        set_list(0, ON | KEEP, 3) + set_list(1, ON | SYSTEM, 4, pieces=2) + op(CLOSE) + op(STATUS, 1),
        "bad-records": config() + op(CONNECT) + op(CONNECT, 1) + op(CONNECT, 2) + hello(2) +
        raw(0, b"\xde\xad\xbe\xef\x01\x02") + raw(1, b"") + op(CONNECT) + raw(0, b"\0" * 4105) +
        op(CONNECT, 1) + op(SEND, 1) + [1] + op(STATUS, 2),
        "descriptors": config() + op(CONNECT) + hello(0) +
        sum((set_list(0, ON, n, fd=k) for n, k in enumerate([DIRECTORY, PIPE, FIFO, DEVNULL, WRITE_ONLY, SOCKET])),
            []) + set_list(0, ON, 8, pieces=0, fd=WRITE_ONLY) + op(STATUS),
        "spoilt-lists": config() + op(CONNECT) + hello(0) +
        sum((set_list(0, ON, n, spoil=n) for n in range(1, 7)), []) + op(STATUS),
        "busy": config(max_clients=1, reserved=1) + op(CONNECT) + op(CONNECT, 1) + op(CONNECT, 2) + hello(1) +
        op(STATUS, 1),
        "flooded-subscriber": config(queued=0) + op(CONNECT) + op(CONNECT, 1) + hello(0) + subscribe(0, 3) + hello(1) +
        set_list(1, ON, 5) + inject(2) + inject(4, False, repeat=256) + op(STATUS, 1),
        "kernel-refuses": config() + op(CONNECT) + op(CONNECT, 1) + hello(0) + hello(1) + set_list(0, ON, 1) +
        op(REFUSE, 1) + set_list(1, ON | SYSTEM, 2) + withdraw(0, False) + op(CLOSE) + op(STATUS, 1) + op(REFUSE) +
        op(STATUS, 1),
        "hello-twice-and-messages-for-clients": config() + op(CONNECT) + op(CONNECT, 1) + hello(0) + hello(0) +
        hello(1) + op(SEND, 1) + [6] + op(CONNECT) + op(SEND) + [0x81] + op(STATUS),
    }
    pieces = struct.pack("<III", 0x0a000000, 0x0a0000ff, 1) + struct.pack("<III", 0x0b000000, 0x0b00ffff, 2)
    list_frame = frame(4, struct.pack("<QIBII", 11, 2, ON, 0, 0))
    one_piece = frame(4, struct.pack("<QIBII", 12, 1, ON | SYSTEM, 0, 0))
    seeds["raw-set-list"] = (config() + op(CONNECT) + hello(0) + raw(0, list_frame, MEMFD, pieces) +
                             raw(0, one_piece, MEMFD, b"\1\0\0\x0a\1\0\0\x0a\1", fit=True) + op(STATUS))
    for name, data in seeds.items():
        write("fuzz_service", name, data)


# --- fuzz_state: which files are there (and whose checksum to make right), the first's
# length, the first, the second.
def state_file(pieces, names=None, allows=None, flags=2, revision=5, uid=0):
    version = 2 if allows is not None else 1
    name_bytes = b"".join(struct.pack("<H", len(n)) + n for n in names) if names else b""
    out = b"TQSTATE\n" + struct.pack("<HBQIII", version, flags, revision, uid, len(pieces), len(name_bytes))
    if version == 2:
        out += struct.pack("<I", len(allows))
    out += b"".join(struct.pack("<III", *p) for p in pieces) + name_bytes
    out += b"".join(struct.pack("<IIQ", *a) for a in allows or [])
    return out + struct.pack("<I", zlib.crc32(out))


def state_input(present, first, second=b""):
    return bytes([present]) + struct.pack("<H", len(first)) + first + second


def state_seeds():
    pieces = [(0x0a000000, 0x0a0000ff, 1), (0x0a000100, 0x0a0001ff, 2), (0xc0a80000, 0xc0a8ffff, 3)]
    good = state_file(pieces, flags=3)
    damaged = good[:-1] + bytes([good[-1] ^ 1])
    seeds = {
        "current": state_input(1, good),
        "names": state_input(1, state_file(pieces, names=[b"one", b"two", b"\xe9t\xe9"])),
        "allows": state_input(1, state_file(pieces, allows=[(0x0a000010, 0x0a00001f, 1000),
                                                            (0x0a000100, 0x0a000100, YEAR_2100)])),
        "allows-none": state_input(1, state_file(pieces, allows=[])),
        "damaged-then-previous": state_input(3, damaged, state_file(pieces[:1], revision=4)),
        "both-damaged": state_input(3, damaged, damaged[:-8]),
        "previous-only": state_input(2, b"", good),
        "blocking-off": state_input(1, state_file([], flags=1)),
        "checksum-made": state_input(5, good[:-4] + b"\0\0\0\0"),
        "pieces-with-blocking-off": state_input(5, state_file(pieces, flags=0)),
    }
    for name, data in seeds.items():
        write("fuzz_state", name, data)


if __name__ == "__main__":
    service_seeds()
    state_seeds()
