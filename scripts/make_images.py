#!/usr/bin/env python3
"""Draws Ranqo's own images: the 16x16 tree bitmap (a small bar chart) and the view's icons:
the logo (the same chart) and the three row icons (new: a gold star, normal: a blue note,
playing: a green play sign). Each icon is 32 bits with alpha, plus the 1-bit mask, with one
image for each size the view asks for at 100 to 300 % (16 pixels at 96 DPI), drawn from the
same shapes, never stretched.
Every shape has a dark rim so it reads on the dark and on the light skin.

The output is committed; run this again only when the drawing changes:
    python3 scripts/make_images.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "res")
SIZE = 16  # the drawing's own units: every shape is laid out on a 16x16 grid
ICON_SIZES = (16, 20, 24, 32, 40, 48)
SAMPLES = 4  # per pixel and axis: edges get partial alpha instead of stairs

BARS = [(3, 5, 9, (0x2E, 0x7D, 0x32)), (7, 9, 5, (0x15, 0x65, 0xC0)), (11, 13, 2, (0xE6, 0x51, 0x00))]


def tree_pixels():
    """16x16 RGB rows, top row first: three rising bars, the ranking's mark."""
    bg = (255, 0, 255)  # the library's tree image filter treats magenta as transparent
    rows = []
    for y in range(16):
        row = []
        for x in range(16):
            colour = bg
            for x0, x1, top, c in BARS:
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


# Shapes are tests of a point (x, y) in pixel units, 0..16 with y downwards.

def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
            if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                hit = not hit
        return hit
    return inside


def ellipse(cx, cy, rx, ry, angle=0.0):
    c, s = math.cos(angle), math.sin(angle)
    def inside(x, y):
        dx, dy = x - cx, y - cy
        u, v = dx * c + dy * s, -dx * s + dy * c
        return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def grown(points, by):
    """The polygon pushed out from its centre by `by` pixels: a rim around the fill."""
    cx = sum(p[0] for p in points) / len(points)
    cy = sum(p[1] for p in points) / len(points)
    out = []
    for x, y in points:
        d = math.hypot(x - cx, y - cy) or 1.0
        out.append((x + (x - cx) / d * by, y + (y - cy) / d * by))
    return out


def star_points(cx, cy, outer, inner):
    pts = []
    for i in range(10):
        r = outer if i % 2 == 0 else inner
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def render(layers, size=SIZE):
    """layers: (shape, (r, g, b)) from the bottom up. Answers size x size RGBA rows, top row
    first, the 16-unit drawing sampled at that size."""
    unit = SIZE / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * unit
                    y = (py + (sy + 0.5) / SAMPLES) * unit
                    colour = None
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = SAMPLES * SAMPLES
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(255 * acc[3] / n)))
        rows.append(row)
    return rows


RIM = (0x20, 0x20, 0x20)


def logo(size=SIZE):
    layers = []
    for x0, x1, top, c in BARS:
        layers.append((rect(x0 - 0.5, top - 0.5, x1 + 1.5, 14.5), RIM))
        layers.append((rect(x0 + 0.2, top + 0.2, x1 + 0.8, 13.8), c))
    layers.append((rect(0.5, 14, 15.5, 15.5), RIM))
    return render(layers, size)


def row_new(size=SIZE):
    pts = star_points(8, 8.6, 7.6, 3.2)
    return render([(polygon(grown(pts, 1.0)), RIM), (polygon(pts), (0xFF, 0xC4, 0x00)),
                   (polygon(star_points(8, 8.6, 3.0, 1.3)), (0xFF, 0xF1, 0x9A))], size)


def row_normal(size=SIZE):
    head = ellipse(5.2, 12.2, 3.1, 2.2, -0.4)
    stem = rect(7.0, 2.0, 8.6, 12.2)
    flag = polygon([(7.0, 1.6), (13.6, 4.4), (13.6, 7.0), (7.0, 4.6)])
    rim = union(ellipse(5.2, 12.2, 4.1, 3.2, -0.4), rect(6.0, 0.8, 9.6, 12.2),
                polygon([(6.2, 0.6), (14.6, 3.8), (14.6, 8.3), (6.2, 5.8)]))
    return render([(rim, RIM), (union(head, stem, flag), (0x64, 0xB5, 0xF6))], size)


def row_playing(size=SIZE):
    tri = [(3.6, 2.2), (13.6, 8.0), (3.6, 13.8)]
    return render([(polygon([(2.4, 0.4), (15.4, 8.0), (2.4, 15.6)]), RIM), (polygon(tri), (0x43, 0xD0, 0x4B))], size)


def ico_image(rows):
    """One image: BITMAPINFOHEADER (height doubled), BGRA bottom-up, then the AND mask."""
    size = len(rows)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask = bytearray()
    stride = (size + 31) // 32 * 4
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)  # 1: transparent where there is no alpha at all
        mask += line  # rows padded to 32 bits, most significant bit first
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def write_ico(path, images):
    """images: the RGBA rows of each size, smallest first."""
    blobs = [ico_image(rows) for rows in images]
    directory = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for rows, blob in zip(images, blobs):
        size = len(rows)
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(directory + b"".join(blobs))


def write_preview(path, images, scale=8):
    """Every icon enlarged, side by side on a dark and on a light strip, as a PPM file."""
    gap = 4
    width = len(images) * (SIZE * scale + gap) + gap
    height = 2 * (SIZE * scale + gap) + gap
    out = [[(0x80, 0x80, 0x80)] * width for _ in range(height)]
    for band, bg in enumerate([(0x10, 0x10, 0x10), (0xF4, 0xF4, 0xF4)]):
        top = gap + band * (SIZE * scale + gap)
        for i, rows in enumerate(images):
            left = gap + i * (SIZE * scale + gap)
            for y in range(SIZE * scale):
                for x in range(SIZE * scale):
                    r, g, b, a = rows[y // scale][x // scale]
                    out[top + y][left + x] = tuple(round((c * a + k * (255 - a)) / 255) for c, k in zip((r, g, b), bg))
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        for row in out:
            f.write(bytes(v for px in row for v in px))


if __name__ == "__main__":
    write_bmp(os.path.join(RES, "tree.bmp"), tree_pixels())
    icons = [("logo.ico", logo), ("row_new.ico", row_new), ("row_normal.ico", row_normal), ("row_playing.ico", row_playing)]
    for name, draw in icons:
        write_ico(os.path.join(RES, name), [draw(size) for size in ICON_SIZES])
    preview = os.environ.get("RANQO_ICON_PREVIEW")
    if preview:
        write_preview(preview, [draw() for _, draw in icons])
