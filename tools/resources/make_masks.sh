#!/usr/bin/env bash
# Regenerates src/desktop/masks.cpp, the previews and record in resources/masks/ and the Lucide
# entry of resources/licenses.txt from one pinned npm package. Run by hand when the icons change;
# the outputs are committed, so builds never fetch. Running it again with the same package and
# tools gives the same bytes.
#
# Needs npm and Debian's librsvg2-bin (rsvg-convert).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tools/resources/lib.sh"

package=lucide-static
version=1.87.0
# Mask (the enumerator in src/desktop/masks.h) : icon of the package, in the enumeration's order.
icons=(close:x minimise:minus refresh:refresh-cw download:download success:circle-check)
# Lucide draws on a 24-unit grid with 2-unit round strokes, so at 48 pixels every stroke is the
# 4 pixels the window wants and the ink keeps the icon's own padding; nothing is rescaled.
side=48
require make_masks npm rsvg-convert dpkg-query "$python"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

npm_unpack make_masks "$package" "$version" "$work"

renders=()
for entry in "${icons[@]}"; do
  mask="${entry%%:*}"
  icon="${entry##*:}"
  svg="$work/package/icons/$icon.svg"
  [[ -f "$svg" ]] || { echo "make_masks: $package $version has no icon $icon" >&2; exit 1; }
  # The stroke width above holds only for the grid and stroke the icons have always had.
  for attribute in 'viewBox="0 0 24 24"' 'stroke-width="2"' 'stroke-linecap="round"' \
    'stroke="currentColor"'; do
    grep -qF "$attribute" "$svg" ||
      { echo "make_masks: $icon.svg lacks $attribute" >&2; exit 1; }
  done
  # currentColor has no colour outside a document; black ink leaves the coverage in alpha alone.
  sed 's/stroke="currentColor"/stroke="#000000"/' "$svg" >"$work/$mask.svg"
  rsvg-convert --width="$side" --height="$side" --format=png --output="$work/$mask.png" \
    "$work/$mask.svg"
  renders+=("$mask:$icon:$work/$mask.png:$(sha256sum "$svg" | cut -d' ' -f1)")
done

tool_versions="$(dpkg-query -W -f='  ${Package} ${Version}\n' librsvg2-bin)"
"$python" - "$repo" "$package" "$version" "$integrity" "$side" "$tool_versions" "${renders[@]}" \
  <<'EOF'
# Reads the alpha channel of each render as the mask's coverage and writes masks.cpp, a preview
# per mask (black ink on white, for review) and source.txt.
import pathlib
import struct
import sys
import zlib

repo, package, version, integrity, side, tool_versions = sys.argv[1:7]
repo = pathlib.Path(repo)
side = int(side)
renders = [r.split(":", 3) for r in sys.argv[7:]]


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("make_masks: a render is not a PNG")
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def rgba_rows(path):
    """The rows of an 8-bit, non-interlaced RGBA PNG, which is what rsvg-convert writes."""
    header, compressed = None, b""
    for kind, body in chunks(pathlib.Path(path).read_bytes()):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    width, height, depth, color, _, _, interlace = header
    if (width, height, depth, color, interlace) != (side, side, 8, 6, 0):
        sys.exit(f"make_masks: {path} is not a {side} x {side} RGBA PNG")
    raw = zlib.decompress(compressed)
    stride, prior, rows = 4 * width, bytearray(4 * width), []
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 0xFF
        rows.append(line)
        prior = line
    return rows


def grey_png(values):
    lines = b"".join(b"\0" + bytes(values[y * side:(y + 1) * side]) for y in range(side))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(lines, 9)) + chunk(b"IEND", b""))


masks = []
for mask, icon, path, svg_sha in renders:
    rows = rgba_rows(path)
    coverage = [row[4 * x + 3] for row in rows for x in range(side)]
    if any(row[4 * x + 3] and any(row[4 * x:4 * x + 3]) for row in rows for x in range(side)):
        sys.exit(f"make_masks: {icon} has ink that is not black")
    inked = [i for i, value in enumerate(coverage) if value]
    if not inked:
        sys.exit(f"make_masks: {icon} rendered empty")
    columns = [i % side for i in inked]
    lines = [i // side for i in inked]
    extent = (min(columns), max(columns), min(lines), max(lines))
    masks.append((mask, icon, coverage, extent, svg_sha))

preview_dir = repo / "resources" / "masks"
preview_dir.mkdir(parents=True, exist_ok=True)
for mask, _, coverage, _, _ in masks:
    (preview_dir / f"{mask}.png").write_bytes(grey_png([255 - value for value in coverage]))

out = ["// Written by tools/resources/make_masks.sh; do not edit.",
       f"// From the icons of the npm package {package} {version}; rows from the top, one byte of",
       "// coverage a pixel.",
       '#include "desktop/masks.h"',
       "",
       "namespace kelvra {",
       "namespace {",
       "",
       "// clang-format off"]
for mask, icon, coverage, _, _ in masks:
    out.append(f"// {icon}")
    out.append(f"constexpr MaskBytes {mask}Mask = {{")
    for y in range(side):
        row = coverage[y * side:(y + 1) * side]
        for start in range(0, side, 16):
            out.append("  " + " ".join(f"0x{value:02x}," for value in row[start:start + 16]))
    out.append("};")
out += ["// clang-format on",
        "",
        "}  // namespace",
        "",
        "const MaskBytes& maskBytes(Mask mask) {",
        "  switch (mask) {"]
for mask, *_ in masks:
    out += [f"    case Mask::{mask}:", f"      return {mask}Mask;"]
out += ["  }",
        "  // A value outside the enumeration gets a mask rather than undefined behaviour.",
        f"  return {masks[0][0]}Mask;",
        "}",
        "",
        "}  // namespace kelvra",
        ""]
(repo / "src" / "desktop" / "masks.cpp").write_text("\n".join(out), encoding="utf-8")

record = [
    "Written by tools/resources/make_masks.sh; do not edit.",
    "",
    f"Source: npm package {package} {version}, files icons/<icon>.svg",
    f"Integrity: {integrity}",
    f"Rendering: rsvg-convert at {side} x {side}, black strokes on transparent, as the icons",
    "  are drawn (24-unit grid, 2-unit round strokes, so 4-pixel strokes); coverage is alpha",
    "Debian tools:",
    tool_versions,
    "Masks (ink extent: columns and rows, inclusive; SHA-256 of the icon's SVG):",
]
for mask, icon, _, (left, right, top, bottom), svg_sha in masks:
    record.append(f"  {mask}: {icon}, columns {left}..{right}, rows {top}..{bottom}, {svg_sha}")
(preview_dir / "source.txt").write_text("\n".join(record) + "\n", encoding="utf-8")
for mask, icon, _, (left, right, top, bottom), _ in masks:
    print(f"make_masks: {mask} ({icon}) columns {left}..{right}, rows {top}..{bottom}")
EOF

# The licence entry, replaced in place when present so that a rerun changes nothing.
"$python" - "$repo/resources/licenses.txt" "$work/package/LICENSE" "$version" "${icons[@]}" <<'EOF'
import sys

path, license_path, version = sys.argv[1], sys.argv[2], sys.argv[3]
names = [entry.split(":", 1)[1] for entry in sys.argv[4:]]
separator = "=" * 72
heading = "Lucide icons (Windows builds)"
license_text = open(license_path, encoding="utf-8").read().replace("\r\n", "\n").strip("\n")
entry = (f"{heading}\n"
         f"The icons {', '.join(names[:-1])} and {names[-1]} from the npm package\n"
         f"lucide-static {version}, drawn as coverage masks.\n"
         f"{license_text}\n")

text = open(path, encoding="utf-8").read()
blocks = text.split(f"\n{separator}\n")
blocks = [b for b in blocks if not b.startswith(heading + "\n")]
blocks[-1] = blocks[-1].rstrip("\n") + "\n"
blocks.append(entry)
open(path, "w", encoding="utf-8").write(f"\n{separator}\n".join(blocks))
EOF

echo "make_masks: $package $version"
