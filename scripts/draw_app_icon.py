#!/usr/bin/env python3
"""Draws the application's picture: a 128 x 128 RGBA PNG of a rounded red square with a
white sound wave. Run once; the PNG is committed and stored in the program.

    python3 scripts/draw_app_icon.py src/desktop/app_icon.png
"""
import struct
import sys
import zlib

SIZE = 128
SUB = 4  # samples per pixel edge, for smooth edges

TOP = (232, 62, 62)
BOTTOM = (150, 22, 38)
CORNER = 28
MARGIN = 4
# Bars of the wave: centre x, half height; width 10, rounded ends.
BARS = [(29, 14), (44, 26), (59, 40), (74, 30), (89, 20), (100, 12)]
BAR_HALF_WIDTH = 5


def in_rounded_square(x, y):
    lo, hi = MARGIN, SIZE - MARGIN
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + CORNER), hi - CORNER)
    cy = min(max(y, lo + CORNER), hi - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2


def in_bar(x, y):
    for centre, half in BARS:
        # A capsule: the segment from (centre, 64 - half) to (centre, 64 + half), thickened.
        cy = min(max(y, 64 - half), 64 + half)
        if (x - centre) ** 2 + (y - cy) ** 2 <= BAR_HALF_WIDTH ** 2:
            return True
    return False


def pixel(px, py):
    square = bar = 0
    for j in range(SUB):
        for k in range(SUB):
            x = px + (k + 0.5) / SUB
            y = py + (j + 0.5) / SUB
            if in_rounded_square(x, y):
                square += 1
                if in_bar(x, y):
                    bar += 1
    if square == 0:
        return (0, 0, 0, 0)
    t = py / (SIZE - 1)
    base = [TOP[i] * (1 - t) + BOTTOM[i] * t for i in range(3)]
    share = bar / square
    colour = [round(base[i] * (1 - share) + 255 * share) for i in range(3)]
    return (*colour, round(255 * square / (SUB * SUB)))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
