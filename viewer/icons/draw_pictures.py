#!/usr/bin/env python3
"""Draws the program icon (MAINICON, 16 and 32 pixels) and the bundled sample
picture with nothing but the standard library. Run again after a change:
    python3 viewer/icons/draw_pictures.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixels, alpha, text=None):
    """pixels: rows of (r, g, b[, a]) tuples."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for p in row:
            raw.extend(p[:4] if alpha else p[:3])
    colour_type = 6 if alpha else 2
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if text:
        out += chunk(b"tEXt", b"Comment\x00" + text.encode("latin-1"))
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def scene(x, y, w, h):
    """A small landscape: sky, sun, two hills. x, y in 0..1."""
    sky = mix((70, 130, 220), (190, 225, 250), y / 0.7 if y < 0.7 else 1.0)
    colour = sky
    sx, sy, sr = 0.74, 0.28, 0.13
    if (x - sx) ** 2 * (w / h) ** 2 + (y - sy) ** 2 < sr ** 2:
        colour = (250, 200, 40)
    hill1 = 0.62 + 0.12 * math.cos((x - 0.25) * 5.0)
    hill2 = 0.75 + 0.08 * math.cos((x - 0.8) * 6.0)
    if y > hill1:
        colour = mix((60, 150, 60), (30, 100, 40), min(1.0, (y - hill1) * 3))
    if y > hill2:
        colour = mix((110, 180, 70), (70, 140, 50), min(1.0, (y - hill2) * 4))
    return colour


def icon(size):
    """A framed picture on a transparent ground."""
    rows = []
    frame = max(1, size // 10)
    for j in range(size):
        row = []
        for i in range(size):
            if j < size // 8 or j >= size - size // 8:
                row.append((0, 0, 0, 0))
                continue
            top, bottom = size // 8, size - size // 8 - 1
            if i == 0 or i == size - 1 or j == top or j == bottom:
                row.append((40, 40, 60, 255))
            elif i <= frame or i >= size - 1 - frame or j <= top + frame or j >= bottom - frame:
                row.append((235, 235, 240, 255))
            else:
                x = (i - frame - 1) / (size - 2 * frame - 3)
                y = (j - top - frame - 1) / (bottom - top - 2 * frame - 2)
                row.append(scene(x, y, size, bottom - top) + (255,))
        rows.append(row)
    return rows


def sample(width, height):
    rows = []
    for j in range(height):
        rows.append([scene(i / (width - 1), j / (height - 1), width, height) for i in range(width)])
    return rows


if __name__ == "__main__":
    for size in (16, 32):
        write_png(os.path.join(HERE, "MAINICON-%d.png" % size), size, size, icon(size), True)
    write_png(os.path.join(HERE, "..", "sample", "sample.png"), 320, 200, sample(320, 200), False,
              "CVN-PNG Viewer sample picture\r\nA landscape drawn for the viewer.")
