#!/usr/bin/env python3
"""Draws the application's icons: the emblem (a speech bubble holding a "P") on a dark
rounded square with transparent corners. Writes the 32x32 RGBA window icon, the PNG sizes
of the bundle, the 256x256 development icon and the .ico and .icns containers.

Run from this folder: python3 draw_icons.py
"""
import struct
import zlib

BACKGROUND_TOP = (36, 38, 56)
BACKGROUND_BOTTOM = (20, 21, 32)
BUBBLE_LEFT = (94, 234, 212)
BUBBLE_RIGHT = (167, 139, 250)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (x - q[0]) * (p[1] - q[1]) - (p[0] - q[0]) * (y - q[1])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    has_neg = d1 < 0 or d2 < 0 or d3 < 0
    has_pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (has_neg and has_pos)


def in_letter(x, y):
    # A stem and a bowl: an outer rounded rectangle minus an inner one.
    if 0.37 <= x <= 0.46 and 0.27 <= y <= 0.61:
        return True
    outer = rounded_rect(x, y, 0.37, 0.27, 0.64, 0.50, 0.11)
    inner = rounded_rect(x, y, 0.46, 0.34, 0.56, 0.43, 0.04)
    return outer and not inner and x >= 0.40


def shade(x, y):
    """Colour and coverage (0 or 1) of one sample point in unit coordinates."""
    if not rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.22):
        return (0, 0, 0), 0.0
    t = y
    base = tuple(BACKGROUND_TOP[i] * (1 - t) + BACKGROUND_BOTTOM[i] * t for i in range(3))
    bubble = rounded_rect(x, y, 0.19, 0.20, 0.81, 0.68, 0.15) or in_triangle(
        x, y, (0.28, 0.62), (0.46, 0.62), (0.25, 0.83))
    if bubble and not in_letter(x, y):
        s = min(max((x - 0.19) / 0.62, 0.0), 1.0)
        return tuple(BUBBLE_LEFT[i] * (1 - s) + BUBBLE_RIGHT[i] * s for i in range(3)), 1.0
    return base, 1.0


def render(size):
    samples = 4
    out = bytearray()
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    colour, a = shade(x, y)
                    for i in range(3):
                        acc[i] += colour[i] * a
                    cover += a
            n = samples * samples
            if cover == 0:
                out += bytes(4)
            else:
                out += bytes(round(acc[i] / cover) for i in range(3))
                out.append(round(255 * cover / n))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    # PNG-compressed entries; a size of 256 is written as 0.
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def icns(images):
    # PNG-based element types: ic07 128x128, ic08 256x256, ic11 32x32 (16 at 2x).
    kinds = {32: b"ic11", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[size] + struct.pack(">I", len(data) + 8) + data
                    for size, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    pngs = {}
    for size in (32, 128, 256):
        rgba = render(size)
        pngs[size] = png(size, rgba)
        if size == 32:
            with open("32x32.rgba", "wb") as f:
                f.write(rgba)
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "dev-icon-256.png": pngs[256],
        "icon.ico": ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]),
        "icon.icns": icns([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]),
    }
    for name, data in files.items():
        with open(name, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
