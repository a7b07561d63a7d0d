#!/usr/bin/env python3
"""Draws Ranqo's own images: the 16x16 tree bitmap (a small bar chart on a disc).

The output is committed; run this again only when the drawing changes:
    python3 scripts/make_images.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "res")


def tree_pixels():
    """16x16 RGB rows, top row first: three rising bars, the ranking's mark."""
    bg = (255, 0, 255)  # the library's tree image filter treats magenta as transparent
    bars = [(3, 5, 9, (0x2E, 0x7D, 0x32)), (7, 9, 5, (0x15, 0x65, 0xC0)), (11, 13, 2, (0xE6, 0x51, 0x00))]
    rows = []
    for y in range(16):
        row = []
        for x in range(16):
            colour = bg
            for x0, x1, top, c in bars:
                if x0 <= x <= x1 and top <= y <= 13:
                    colour = c
            if y == 14 and 1 <= x <= 14:
                colour = (0x42, 0x42, 0x42)
            row.append(colour)
        rows.append(row)
    return rows


def write_bmp(path, rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(pixels), 0, 0, 14 + len(header))
    with open(path, "wb") as f:
        f.write(file_header + header + pixels)


if __name__ == "__main__":
    write_bmp(os.path.join(RES, "tree.bmp"), tree_pixels())
