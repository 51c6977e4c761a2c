#!/usr/bin/env python3
"""Puts screenshots side by side into one PNG strip, on a light grey ground with a gap between.

    png_strip.py OUT.png IN.png...

Reads 8-bit RGB or RGBA PNG files without interlacing (the window probe's screenshots are such);
only the standard library is needed.
"""
import struct
import sys
import zlib

GAP = 16
GROUND = (0xE9, 0xED, 0xF2)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlacing is read")
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, corner)) & 0xFF
        rows.append(bytes(b for i in range(0, stride, step) for b in line[i:i + 3]))
        previous = line
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: png_strip.py OUT.png IN.png...\n")
        return 2
    images = [read_png(p) for p in argv[2:]]
    height = max(h for _, h, _ in images) + 2 * GAP
    width = sum(w for w, _, _ in images) + GAP * (len(images) + 1)
    ground = bytes(GROUND)
    rows = [bytearray(ground * width) for _ in range(height)]
    x = GAP
    for w, h, picture in images:
        for y, row in enumerate(picture):
            rows[GAP + y][x * 3:(x + w) * 3] = row
        x += w + GAP
    write_png(argv[1], width, height, [bytes(r) for r in rows])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
