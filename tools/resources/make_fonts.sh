#!/usr/bin/env bash
# Regenerates resources/fonts/Inter-{Regular,SemiBold,Bold}.ttf, their record in
# resources/fonts/source.txt and the Inter entry of resources/licenses.txt from one pinned npm
# package. Run by hand when the fonts change; the outputs are committed, so builds never fetch.
# Running it again with the same package and tools gives the same bytes.
#
# Needs npm and Debian's woff2 (woff2_decompress), fonttools (pyftsubset) and ttfautohint.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tools/resources/lib.sh"

package=inter-ui
version=4.1.1
weights=(Regular:400 SemiBold:600 Bold:700)
# What the window can show: Latin, Latin-1, Cyrillic, General Punctuation (dashes, quotes, the
# no-break space and U+203A), Arrows, and the numero sign of the catalog error messages.
unicodes="U+0020-007E,U+00A0-00FF,U+0400-04FF,U+2000-206F,U+2190-21FF,U+2116"
# GDI itself shapes nothing; kern and the mark features are kept for text laid out by
# Uniscribe or DirectWrite, where they are cheap (about 400 bytes a font beyond kern).
features="kern,ccmp,locl,mark,mkmk"
# Every standard name, the copyright and licence records among them (the licence asks for
# them), but not the labels of the stylistic sets that the subset drops.
name_ids="$(seq -s, 0 25)"
require make_fonts npm woff2_decompress pyftsubset ttfautohint "$python"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

npm_unpack make_fonts "$package" "$version" "$work"
# Under the OFL a Modified Version, which a subset is, may not use a Reserved Font Name. Inter's
# notice reserves none, so the subsets keep the name "Inter"; a release that reserved it would
# need the fonts renamed, so that is refused here rather than shipped.
if sed '/SIL OPEN FONT LICENSE/,$d' "$work/package/LICENSE.txt" | grep -qi 'reserved font name'; then
  echo "make_fonts: $package $version reserves a font name; the subsets may not keep it" >&2
  exit 1
fi

out="$repo/resources/fonts"
mkdir -p "$out"
sizes=""
for entry in "${weights[@]}"; do
  style="${entry%%:*}"
  weight="${entry##*:}"
  woff2="$work/Inter-$style.woff2"
  cp "$work/package/web/Inter-$style.woff2" "$woff2"
  woff2_decompress "$woff2" >/dev/null
  pyftsubset "$work/Inter-$style.ttf" --unicodes="$unicodes" --layout-features="$features" \
    --name-IDs="$name_ids" --notdef-outline --no-glyph-names --output-file="$work/subset-$style.ttf"
  "$python" - "$work/subset-$style.ttf" "$work/named-$style.ttf" "$style" "$weight" <<'EOF'
# GDI picks a face by its legacy family name (name ID 1) and then by weight. The SemiBold face
# comes named "Inter SemiBold"/"Regular" with the real family only in IDs 16/17, so
# CreateFontW("Inter", 600) would never find it. All three faces are named family "Inter" with
# their own style, and IDs 16/17 go, as they would only repeat 1 and 2.
import sys
from fontTools.ttLib import TTFont

source, target, style, weight = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
font = TTFont(source, recalcTimestamp=False)
if font["OS/2"].usWeightClass != weight:
    sys.exit(f"make_fonts: Inter-{style} has weight {font['OS/2'].usWeightClass}, want {weight}")
names = font["name"]
for record in names.names:
    if record.platformID != 3:
        sys.exit(f"make_fonts: Inter-{style} has names on platform {record.platformID}")
names.removeNames(nameID=16)
names.removeNames(nameID=17)
names.setName("Inter", 1, 3, 1, 0x409)
names.setName(style, 2, 3, 1, 0x409)
font.save(target)
EOF
  # Inter ships without hinting. GDI draws small sizes of unhinted outlines blurred with
  # ClearType and ragged without it (Remote Desktop turns smoothing off), so the outlines get
  # ttfautohint's instructions; -W keeps them within the Windows ascent and descent. It stamps
  # the time into the head table: the upstream font's own date keeps the output reproducible.
  epoch="$("$python" -c 'import sys; from fontTools.ttLib import TTFont
print(TTFont(sys.argv[1])["head"].modified - 2082844800)' "$work/named-$style.ttf")"
  SOURCE_DATE_EPOCH="$epoch" ttfautohint --windows-compatibility "$work/named-$style.ttf" \
    "$out/Inter-$style.ttf"
  sizes+="$(printf '  Inter-%s: %s bytes WOFF2, %s TrueType, %s subset, %s hinted' \
    "$style" "$(stat -c %s "$woff2")" "$(stat -c %s "$work/Inter-$style.ttf")" \
    "$(stat -c %s "$work/named-$style.ttf")" "$(stat -c %s "$out/Inter-$style.ttf")")"$'\n'
done

tool_versions="$(dpkg-query -W -f='  ${Package} ${Version}\n' woff2 fonttools ttfautohint)"
revision="$("$python" -c 'import sys; from fontTools.ttLib import TTFont
print("%.3f" % TTFont(sys.argv[1])["head"].fontRevision)' "$work/Inter-Regular.ttf")"
cat >"$out/source.txt" <<EOF
Written by tools/resources/make_fonts.sh; do not edit.

Source: npm package $package $version, Inter $revision, files web/Inter-<style>.woff2
Integrity: $integrity
Characters kept: $unicodes
Layout features kept: $features
Names: family "Inter" (name ID 1) for all three faces, style Regular, SemiBold or Bold (ID 2)
Debian tools:
$tool_versions
Sizes:
${sizes%$'\n'}
EOF

# The licence entry, replaced in place when present so that a rerun changes nothing.
"$python" - "$repo/resources/licenses.txt" "$work/package/LICENSE.txt" "$version" <<'EOF'
import sys

path, license_path, version = sys.argv[1], sys.argv[2], sys.argv[3]
separator = "=" * 72
heading = "Inter typeface (Windows builds)"
license_text = open(license_path, encoding="utf-8").read().replace("\r\n", "\n").strip("\n")
entry = (f"{heading}\n"
         f"Regular, SemiBold and Bold from the npm package inter-ui {version}, reduced to the\n"
         "characters the program shows, renamed to one family and hinted with ttfautohint.\n"
         f"{license_text}\n")

text = open(path, encoding="utf-8").read()
blocks = text.split(f"\n{separator}\n")
blocks = [b for b in blocks if not b.startswith(heading + "\n")]
blocks[-1] = blocks[-1].rstrip("\n") + "\n"
blocks.append(entry)
open(path, "w", encoding="utf-8").write(f"\n{separator}\n".join(blocks))
EOF

echo "make_fonts: $package $version"
printf '%s' "$sizes"
