#!/usr/bin/env python3
"""Makes the Windows program's pictures from its PNG artwork, for its resources:
the program icon (an .ico: the small sizes as 32-bit device-independent bitmaps, which
every Windows reads, the 256-pixel one as its PNG) and 32-bit bitmaps with premultiplied
alpha (for AlphaBlend) of the blocking pictures and the block notice's picture.

    windows_art.py ART_DIR OUT_DIR
"""
import struct
import sys
import zlib
from pathlib import Path


def read_png(path):
    """Width, height and rows of RGBA bytes of an 8-bit RGBA, non-interlaced PNG."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise SystemExit(f"{path}: only 8-bit RGBA without interlacing is read")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def write_bitmap(png, out):
    """A bottom-up 32-bit BMP, blue-green-red-alpha with the colours premultiplied."""
    width, height, rows = read_png(png)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b * a // 255, g * a // 255, r * a // 255, a))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 3780, 3780, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    out.write_bytes(header + info + pixels)


def icon_image(png):
    """One image of an icon: the PNG itself from 256 pixels on, else a bitmap with its mask."""
    width, height, rows = read_png(png)
    if width >= 256:
        return width, height, png.read_bytes()
    colour, mask = bytearray(), bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return width, height, info + colour + mask


def write_icon(pngs, out):
    """An icon file with one image per PNG."""
    images = [icon_image(p) for p in pngs]
    offset = 6 + 16 * len(images)
    head = struct.pack("<HHH", 0, 1, len(images))
    entries, bodies = b"", b""
    for width, height, body in images:
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
        bodies += body
    out.write_bytes(head + entries + bodies)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    art, out = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    write_icon([art / f"icon_{n}.png" for n in (16, 32, 48, 256)], out / "thornquill.ico")
    for name in ("blocking_on", "blocking_off", "notice"):
        write_bitmap(art / f"{name}.png", out / f"{name}.bmp")


if __name__ == "__main__":
    main()
