#!/usr/bin/env python3
"""Draws the built-in company logo (logo.png): a rounded tile in deep blue fading to accent blue
with a white T for the built-in issuer. Standard library only, 4x supersampled for smooth edges.

    python3 backend/assets/logo/make-logo.py backend/assets/logo/logo.png
"""
import struct
import sys
import zlib

SIZE = 160
SS = 4
DEEP = (0x1B, 0x36, 0x5D)
ACCENT = (0x2F, 0x6F, 0xD6)


def inside_tile(x, y):
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    qx, qy = ax + t * dx, ay + t * dy
    return ((px - qx) ** 2 + (py - qy) ** 2) ** 0.5


def on_mark(x, y):
    w = 0.075
    bar = dist_to_segment(x, y, 0.30, 0.31, 0.70, 0.31) <= w
    stem = dist_to_segment(x, y, 0.50, 0.33, 0.50, 0.72) <= w
    return bar or stem


def pixel(px, py):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SS):
        for sx in range(SS):
            x = (px + (sx + 0.5) / SS) / SIZE
            y = (py + (sy + 0.5) / SS) / SIZE
            if not inside_tile(x, y):
                continue
            if on_mark(x, y):
                c = (255, 255, 255)
            else:
                t = (x + y) / 2
                c = tuple(DEEP[i] + (ACCENT[i] - DEEP[i]) * t for i in range(3))
            for i in range(3):
                acc[i] += c[i]
            acc[3] += 1
    n = SS * SS
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return (round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(255 * acc[3] / n))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main(path):
    rows = bytearray()
    for py in range(SIZE):
        rows.append(0)
        for px in range(SIZE):
            rows.extend(pixel(px, py))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "logo.png")
