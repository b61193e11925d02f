#!/usr/bin/env python3
"""Draws Quillon's application icon and writes every size the packages and the executable use.

    python3 icons/make_icons.py            # rewrites the PNG files and icon.ico beside this script

The artwork is a rounded square in ink blue with a white "Q" whose tail is a quill nib. Each
size is drawn from the same shapes (no scaling of a bitmap), with 8x8 supersampling. Output:
  16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 256x256.png   the six icon images
  128x128.png 128x128@2x.png                                      packaging sizes
  icon.ico   the six images, each stored as PNG (8-bit RGBA), in the order 16 ... 256
Only the standard library is used.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICO_SIZES = [16, 24, 32, 48, 64, 256]
SS = 8  # samples per pixel edge

# Colours (linear interpolation between top-left and bottom-right of the square).
TOP = (0x4C, 0x6E, 0xF5)
BOTTOM = (0x24, 0x3B, 0xAE)
MARK = (0xFF, 0xFF, 0xFF)


def rounded_square(x, y):
    """Signed distance to the background square, in unit coordinates (0..1)."""
    m, r = 0.04, 0.2
    cx = cy = 0.5
    hx = hy = 0.5 - m - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def ring(x, y):
    """The bowl of the Q."""
    cx, cy, radius, half = 0.47, 0.46, 0.215, 0.07
    return abs(math.hypot(x - cx, y - cy) - radius) - half


def nib(x, y):
    """The tail: a quill nib, a stroke that narrows from its root to a point."""
    ax, ay, bx, by = 0.50, 0.50, 0.80, 0.80
    r0, r1 = 0.075, 0.012
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py) - (r0 + (r1 - r0) * t)


def slit(x, y):
    """The nib's slit, cut out of the tail."""
    ax, ay, bx, by = 0.60, 0.60, 0.74, 0.74
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - 0.009


def mark(x, y):
    return min(ring(x, y), max(nib(x, y), -slit(x, y)))


def render(size):
    pixels = bytearray()
    for py in range(size):
        for px in range(size):
            bg = fg = 0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    if rounded_square(x, y) <= 0:
                        bg += 1
                        if mark(x, y) <= 0:
                            fg += 1
            n = SS * SS
            if bg == 0:
                pixels += b"\0\0\0\0"
                continue
            t = ((px + 0.5) / size + (py + 0.5) / size) / 2
            base = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
            cover = fg / bg
            rgb = [round(base[i] * (1 - cover) + MARK[i] * cover) for i in range(3)]
            pixels += bytes(rgb + [round(255 * bg / n)])
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits per channel, RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    """ICONDIR, one ICONDIRENTRY per image, then the PNG files themselves."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        edge = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def main():
    drawn = {}
    for size in sorted(set(ICO_SIZES + [128])):
        drawn[size] = png(size, render(size))
        with open(os.path.join(HERE, f"{size}x{size}.png"), "wb") as f:
            f.write(drawn[size])
    with open(os.path.join(HERE, "128x128@2x.png"), "wb") as f:
        f.write(drawn[256])
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(ico([(s, drawn[s]) for s in ICO_SIZES]))


if __name__ == "__main__":
    main()
