#!/usr/bin/env python3
"""Draws the application icon and writes resources/kelvra.ico.

A rounded square in the brand blue with a white chip whose blue arrow points up; the 16 and
24 pixel images, too small for the chip's pins, show the arrow alone in white. Every image is a
32-bit PNG drawn from signed distances, so edges are anti-aliased without supersampling.
Standard library only, and the output is the same bytes on every run.

Run by hand when the artwork changes: tools/resources/make_icon.py [--preview DIR]
"""

import argparse
import math
import pathlib
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
BLUE = (0x24, 0x59, 0xC4)
WHITE = (0xFF, 0xFF, 0xFF)


def rounded_box(cx, cy, hw, hh, r):
    """Distance to a rectangle centred at (cx, cy) with half sizes hw, hh and corner radius r."""

    def sdf(x, y):
        qx = abs(x - cx) - (hw - r)
        qy = abs(y - cy) - (hh - r)
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return sdf


def polygon(points):
    """Distance to a closed polygon, negative inside."""

    def sdf(x, y):
        best = float("inf")
        inside = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i - 1]
            bx, by = points[i]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -best if inside else best

    return sdf


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def arrow(cx, tip, head_bottom, head_half, shaft_half, shaft_bottom):
    """An upward arrow: a triangular head over a rectangular shaft."""
    return polygon([
        (cx, tip),
        (cx + head_half, head_bottom),
        (cx + shaft_half, head_bottom),
        (cx + shaft_half, shaft_bottom),
        (cx - shaft_half, shaft_bottom),
        (cx - shaft_half, head_bottom),
        (cx - head_half, head_bottom),
    ])


def layers(size):
    """The shapes of one image, bottom first, in pixel coordinates (y down).

    Straight edges fall on whole pixels (the centre is a pixel boundary, as every size is even),
    so that small images stay sharp instead of blurring each edge across two pixels.
    """
    s = float(size)
    c = s / 2
    half = c - max(1, round(s / 32))
    background = rounded_box(c, c, half, half, s * 0.19)
    if size < 32:
        if size == 16:
            sign = arrow(c, 2.5, 9, 5.5, 1, 14)
        else:
            sign = arrow(c, 3.5, 12, 8, 2, 20)
        return [(background, BLUE), (sign, WHITE)]
    body_half = round(s * 0.24)
    pin_length = round(s * 0.085)
    pin_half = max(1, round(s * 0.03))
    pin_step = round(s * 0.12)
    pins = []
    for offset in (-pin_step, 0, pin_step):
        for side in (-1, 1):
            # Each pin reaches a little under the body so that no seam shows between them.
            reach = body_half + pin_length / 2 - 0.5
            along = pin_length / 2 + 0.5
            pins.append(rounded_box(c + side * reach, c + offset, along, pin_half, pin_half * 0.6))
            pins.append(rounded_box(c + offset, c + side * reach, pin_half, along, pin_half * 0.6))
    chip = union(rounded_box(c, c, body_half, body_half, max(1, round(s * 0.04))), *pins)
    sign = arrow(c, c - s * 0.16, round(c - s * 0.01), s * 0.14, max(1, round(s * 0.045)),
                 round(c + s * 0.15))
    return [(background, BLUE), (chip, WHITE), (sign, BLUE)]


def render(size):
    """RGBA rows, straight alpha, composited with the over operator."""
    shapes = layers(size)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            x, y = px + 0.5, py + 0.5
            r = g = b = a = 0.0  # premultiplied
            for sdf, (cr, cg, cb) in shapes:
                cover = max(0.0, min(1.0, 0.5 - sdf(x, y)))
                if cover:
                    r = cr * cover + r * (1 - cover)
                    g = cg * cover + g * (1 - cover)
                    b = cb * cover + b * (1 - cover)
                    a = cover + a * (1 - cover)
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) +
            chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images (read by Windows Vista and later)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    repo = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", type=pathlib.Path, help="also write each size as a PNG here")
    parser.add_argument("--output", type=pathlib.Path, default=repo / "resources" / "kelvra.ico")
    args = parser.parse_args()
    images = [(size, png(size, render(size))) for size in SIZES]
    args.output.write_bytes(ico(images))
    if args.preview:
        args.preview.mkdir(parents=True, exist_ok=True)
        for size, data in images:
            (args.preview / f"kelvra-{size}.png").write_bytes(data)
    print(f"make_icon: {args.output} ({args.output.stat().st_size} bytes)")


if __name__ == "__main__":
    main()
