#!/usr/bin/env python3
"""Draws the program's icon and writes it as an .ico file.

    make_icon.py OUTPUT.ico

Ten 32-bit images, 16 to 256 pixels: a blue rounded square with a white K,
drawn from distance fields so every size is anti-aliased on its own grid. The
256-pixel image is stored as PNG, the others as bitmaps with their masks.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)
TOP = (0x3A, 0x6F, 0xE0)
BOTTOM = (0x1C, 0x2C, 0x78)
GLYPH = (0xFF, 0xFF, 0xFF)
# Strokes of the K as capsules: (x0, y0, x1, y1, radius), in units of the size.
STROKES = (
    (0.36, 0.27, 0.36, 0.73, 0.07),
    (0.41, 0.53, 0.66, 0.27, 0.07),
    (0.47, 0.47, 0.68, 0.73, 0.07),
)


def rounded_square(x, y):
    half, radius = 0.46, 0.19
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def capsule(x, y, stroke):
    x0, y0, x1, y1, radius = stroke
    dx, dy = x1 - x0, y1 - y0
    t = ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) - radius


def coverage(distance, pixel):
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def draw(size):
    """Rows top to bottom of (r, g, b, a) tuples."""
    pixel = 1.0 / size
    rows = []
    for j in range(size):
        y = (j + 0.5) * pixel
        background = tuple(TOP[c] + (BOTTOM[c] - TOP[c]) * y for c in range(3))
        row = []
        for i in range(size):
            x = (i + 0.5) * pixel
            alpha = coverage(rounded_square(x, y), pixel)
            glyph = coverage(min(capsule(x, y, s) for s in STROKES), pixel)
            colour = tuple(round(background[c] + (GLYPH[c] - background[c]) * glyph) for c in range(3))
            row.append(colour + (round(255 * alpha),))
        rows.append(row)
    return rows


def bitmap(size, rows):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[i // 8] |= 0x80 >> (i % 8)
        mask += line
    return header + pixels + bytes(mask)


def png(size, rows):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    raw = b''.join(b'\x00' + bytes(v for p in row for v in p) for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, data in images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
