#!/usr/bin/env python3
"""Writes app_icon.ico: one 48 x 48 image, 32 bits per pixel, stored as PNG (run once; the
result is checked in). The picture is a rounded blue tile with a white "Q"-like ring."""
import math
import struct
import sys
import zlib

SIZE = 48


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    # rounded square tile
    r = 9
    dx = max(abs(x - cx) - (SIZE / 2 - 1 - r), 0)
    dy = max(abs(y - cy) - (SIZE / 2 - 1 - r), 0)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    d = math.hypot(x - cx, y - cy)
    ring = 10.5 <= d <= 15.5
    tail = x >= cx + 4 and y >= cy + 4 and abs((x - cx) - (y - cy)) <= 2 and d <= 20
    if ring or tail:
        return (255, 255, 255, 255)
    return (0x1e, 0x3a, 0x5f, 255)


def png():
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(image):
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "app_icon.ico", "wb") as out:
        out.write(ico(png()))
