#!/usr/bin/env bash
# Both Windows executables: machine type, windowed subsystem, address-space hardening, and
# imports limited to DLLs that Windows 7 to 10 map from System32 only (KnownDLLs). Anything
# else (winhttp, comctl32, crypt32, ...) must be loaded at run time from System32. Every
# imported function must be on the reviewed list windows7_imports.txt, which marks none newer
# than Windows 7: Wine has every function, so only this shows a program that Windows 7 would
# refuse to start ("entry point not found").
# Then size and resources: the manifest, the icon group and the three Inter fonts, read back
# from the executable with wrestool (icoutils) and xmllint, and the version information of both
# and of the two test builds of the program, each with its own version.
set -u
source "$(dirname "$0")/lib.sh"

known_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll shell32.dll ole32.dll
  oleaut32.dll ws2_32.dll shlwapi.dll comdlg32.dll imm32.dll psapi.dll setupapi.dll normaliz.dll
  nsi.dll rpcrt4.dll sechost.dll wldap32.dll imagehlp.dll difxapi.dll clbcatq.dll msctf.dll "

# The reviewed imports, "dll function oldest-windows" a line: oldest["dll function"] = oldest.
import_list="$(dirname "$0")/windows7_imports.txt"
windows7_or_older=" XP Vista 7 "
declare -A oldest=()
check_import_list() {
  local dll fn version extra bad="" previous="" key
  # The order is that of bytes, as `LC_ALL=C sort` writes it.
  local LC_ALL=C
  if [[ ! -f "$import_list" ]]; then
    failcase "the reviewed import list $import_list exists"
    return
  fi
  while read -r dll fn version extra; do
    [[ -z "$dll" || "$dll" == \#* ]] && continue
    key="$dll $fn"
    if [[ -z "$version" || -n "$extra" || "$dll" != "${dll,,}" ]]; then
      bad+=" [malformed: $dll $fn $version $extra]"
    elif [[ "$windows7_or_older" != *" $version "* ]]; then
      # Such a function may only be looked up at run time, with a fallback.
      bad+=" [$key is marked $version, newer than Windows 7]"
    elif [[ -n "$previous" && ! "$previous" < "$key" ]]; then
      bad+=" [$key is out of order or repeated, after $previous]"
    fi
    previous="$key"
    oldest["$key"]="$version"
  done <"$import_list"
  if [[ -z "$bad" ]]; then pass; else failcase "the reviewed import list marks only XP, Vista or 7, sorted" "$bad"; fi
}
check_import_list

# imported_functions: "dll function" a line (DLL in lower case) from `objdump -p` on stdin: the
# named entries of each "DLL Name:" block of the import tables.
imported_functions() {
  awk '/^The / { dll = "" }
       /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
       dll != "" && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+[[:space:]]*$/ { print dll, $3 }
       dll != "" && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]*$/ { print dll, "ordinal-" $2 }'
}

# machine EXE: the COFF machine field, read from the file itself.
machine() {
  local pe
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' '
}

# Both executables, fonts and icons included, fit in 2 MiB.
max_size=$((2 * 1024 * 1024))
for tool in wrestool icotool xmllint python3; do
  command -v "$tool" >/dev/null || failcase "$tool is installed (scripts/setup)"
done

# be FILE OFFSET COUNT: COUNT bytes at OFFSET as one big-endian unsigned number.
be() {
  local v=0 b
  for b in $(od -An -t u1 -j "$2" -N "$3" "$1"); do v=$((v * 256 + b)); done
  echo "$v"
}

# font_facts FILE: "family|style|weight" of a TrueType font: the US English Windows names 1 and 2
# (what GDI matches a face name against) and the OS/2 weight class. Empty if FILE is no
# TrueType font or lacks those tables.
font_facts() {
  local f="$1" tables i name=0 os2=0 rec
  [[ "$(be "$f" 0 4)" == 65536 ]] || return 0
  tables=$(be "$f" 4 2)
  for ((i = 0; i < tables; i++)); do
    rec=$((12 + 16 * i))
    case "$(dd if="$f" bs=1 skip="$rec" count=4 status=none)" in
      name) name=$(be "$f" $((rec + 8)) 4) ;;
      OS/2) os2=$(be "$f" $((rec + 8)) 4) ;;
    esac
  done
  ((name && os2)) || return 0
  local count strings id text family="" style=""
  count=$(be "$f" $((name + 2)) 2)
  strings=$((name + $(be "$f" $((name + 4)) 2)))
  for ((i = 0; i < count; i++)); do
    rec=$((name + 6 + 12 * i))
    [[ "$(be "$f" "$rec" 2)" == 3 && "$(be "$f" $((rec + 4)) 2)" == 1033 ]] || continue
    id=$(be "$f" $((rec + 6)) 2)
    ((id == 1 || id == 2)) || continue
    text="$(dd if="$f" bs=1 skip=$((strings + $(be "$f" $((rec + 10)) 2))) \
      count="$(be "$f" $((rec + 8)) 2)" status=none | iconv -f UTF-16BE -t UTF-8)"
    if ((id == 1)); then family="$text"; else style="$text"; fi
  done
  echo "$family|$style|$(be "$f" $((os2 + 4)) 2)"
}

# The manifest settings Windows acts on, as XPath over the element names and namespaces.
ws2005="http://schemas.microsoft.com/SMI/2005/WindowsSettings"
compat="urn:schemas-microsoft-com:compatibility.v1"
manifest_checks=(
  "system DPI aware|string(//*[local-name()='dpiAware' and namespace-uri()='$ws2005'])|true"
  "runs as invoker|string(//*[local-name()='requestedExecutionLevel']/@level)|asInvoker"
  "no UI access|string(//*[local-name()='requestedExecutionLevel']/@uiAccess)|false"
  "common controls 6|string(//*[local-name()='dependentAssembly']/*[local-name()='assemblyIdentity' and @name='Microsoft.Windows.Common-Controls' and @publicKeyToken='6595b64144ccf1df']/@version)|6.0.0.0"
)
for os in "Windows 7:35138b9a-5d96-4fbd-8e2d-a2440225f93a" "Windows 8:4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38" \
  "Windows 8.1:1f676c76-80e1-4239-95bb-83d0f6d0da78" "Windows 10:8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"; do
  manifest_checks+=("supports ${os%%:*}|count(//*[local-name()='supportedOS' and namespace-uri()='$compat' and @Id='{${os#*:}}'])|1")
done

icon_sizes=""
for size in 16 24 32 48 64 128 256; do
  icon_sizes+="$size $size 32"$'\n'
done

# id|style|weight of the RCDATA fonts; GDI picks among them by family "Inter" and weight.
fonts=("201|Regular|400" "202|SemiBold|600" "203|Bold|700")

check_resources() {
  local exe="$1" name size row
  name="$(basename "$exe")"
  size=$(stat -c %s "$exe")
  if ((size <= max_size)); then pass; else failcase "$name at most 2 MiB" "$size bytes"; fi

  local manifest="$scratch/manifest.xml"
  wrestool -x --raw --type=24 --name=1 "$exe" >"$manifest" 2>/dev/null
  if [[ ! -s "$manifest" ]]; then
    failcase "$name has manifest resource 1"
  elif ! xmllint --noout "$manifest" 2>"$err"; then
    # Windows refuses to start a program whose manifest is not well-formed XML.
    failcase "$name manifest is well-formed" "$(cat "$err")"
  else
    pass
    local what query want got
    for row in "${manifest_checks[@]}"; do
      IFS='|' read -r what query want <<<"$row"
      got="$(xmllint --xpath "$query" "$manifest" 2>/dev/null)"
      if [[ "$got" == "$want" ]]; then pass; else failcase "$name manifest: $what" "got '$got', want '$want'"; fi
    done
  fi

  local ico="$scratch/icon.ico" icons
  rm -f "$ico"
  wrestool -x --type=14 --name=2 "$exe" -o "$ico" 2>/dev/null
  icons="$(icotool -l "$ico" 2>/dev/null |
    sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=\([0-9]*\).*/\1 \2 \3/p')"
  if [[ "$icons"$'\n' == "$icon_sizes" ]]; then
    pass
  else
    failcase "$name icon group 2 holds 32-bit images of 16 to 256 pixels" "width height bits: ${icons//$'\n'/, }"
  fi

  local font="$scratch/font.ttf" id style weight facts
  for row in "${fonts[@]}"; do
    IFS='|' read -r id style weight <<<"$row"
    wrestool -x --raw --type=10 --name="$id" "$exe" >"$font" 2>/dev/null
    facts="$(font_facts "$font")"
    if [[ "$facts" == "Inter|$style|$weight" ]]; then
      pass
    else
      failcase "$name RCDATA $id is Inter $style" "family|style|weight: '$facts'"
    fi
  done
}

# version_facts FILE: the VERSIONINFO resource FILE holds, one fact a line:
#   signature HEX | file A.B.C.D | product A.B.C.D | translation LANG CODEPAGE (hex) |
#   string BLOCK KEY=VALUE
# Nothing, and the reason on stderr, when it does not parse.
version_facts() {
  python3 - "$1" <<'EOF'
import struct, sys

data = open(sys.argv[1], "rb").read()

def align(at):
    return (at + 3) & ~3

# One node: length, value length, type (1 = text in UTF-16 units, 0 = bytes), NUL-terminated
# UTF-16 key, value and children, each on a 4-byte boundary.
def node(at):
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    if length < 6 or end > len(data):
        raise ValueError(f"node at {at} has length {length}")
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise ValueError(f"key at {at} has no end")
    key = data[at + 6:key_end].decode("utf-16-le")
    pos = align(key_end + 2)
    size = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + size]
    pos = align(pos + size)
    children = []
    while pos < end:
        child = node(pos)
        children.append(child)
        pos = align(pos + child[0])
    return length, key, kind, value, children

_, key, _, fixed, children = node(0)
if key != "VS_VERSION_INFO" or len(fixed) != 52:
    raise ValueError(f"root key {key!r} with {len(fixed)} bytes of fixed information")
signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
print(f"signature {signature:08x}")
print(f"file {file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}.{file_ls & 0xFFFF}")
print(f"product {product_ms >> 16}.{product_ms & 0xFFFF}.{product_ls >> 16}.{product_ls & 0xFFFF}")
for _, key, _, _, tables in children:
    for _, name, kind, value, entries in tables:
        if key == "StringFileInfo":
            for _, entry, kind, text, _ in entries:
                text = text.decode("utf-16-le")
                if not text.endswith("\0"):
                    raise ValueError(f"{entry} is not NUL-terminated")
                print(f"string {name} {entry}={text[:-1]}")
        elif key == "VarFileInfo" and name == "Translation":
            for i in range(0, len(value) - 3, 4):
                print("translation %04x %04x" % struct.unpack_from("<HH", value, i))
EOF
}

# check_version EXE VERSION BUILD YEAR: EXE says it is VERSION of the updater, in Russian, with
# its own name, the build (x64 or x86) in its description and the year in its copyright line.
check_version() {
  local exe="$1" version="$2" build="$3" year="$4" name numbers facts row
  name="$(basename "$exe")"
  if [[ ! -f "$exe" ]]; then
    failcase "$name exists"
    return
  fi
  if [[ -z "$version" || -z "$year" ]]; then
    failcase "$name: its build folder records KELVRA_PROGRAM_VERSION and KELVRA_COPYRIGHT_YEAR"
    return
  fi
  local -a parts
  IFS=. read -ra parts <<<"$version"
  while ((${#parts[@]} < 4)); do parts+=(0); done
  numbers="$(IFS=.; echo "${parts[*]}")"
  # The language of the resource itself, as Explorer looks it up.
  if wrestool -l --type=16 "$exe" 2>/dev/null | grep -q -- '--language=1049'; then
    pass
  else
    failcase "$name version resource is Russian (1049)" "$(wrestool -l --type=16 "$exe" 2>&1)"
  fi
  wrestool -x --raw --type=16 "$exe" >"$scratch/version.bin" 2>/dev/null
  facts="$(version_facts "$scratch/version.bin" 2>"$err")"
  if [[ -z "$facts" ]]; then
    failcase "$name has a version resource that parses" "$(tail -n 1 "$err")"
    return
  fi
  local -a want=(
    "signature feef04bd"
    "file $numbers"
    "product $numbers"
    "translation 0419 04b0"
    "string 041904B0 CompanyName=Kelvra"
    "string 041904B0 FileDescription=КЕЛВРА · Обновление прошивки ($build)"
    "string 041904B0 ProductName=КЕЛВРА · Обновление прошивки"
    "string 041904B0 FileVersion=$version"
    "string 041904B0 ProductVersion=$version"
    "string 041904B0 LegalCopyright=© $year Kelvra"
    "string 041904B0 OriginalFilename=$name"
    "string 041904B0 InternalName=${name%.exe}"
  )
  for row in "${want[@]}"; do
    if grep -Fxq -- "$row" <<<"$facts"; then
      pass
    else
      failcase "$name version information: $row" "read back:" "$facts"
    fi
  done
}

# cached SETTING PRESET: the setting as that preset's build was configured.
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$repo/build/$2/CMakeCache.txt" 2>/dev/null
}

check_exe() {
  local exe="$1" objdump="$2" want_machine="$3" want_magic="$4"
  local name
  name="$(basename "$exe")"
  if [[ ! -f "$exe" ]]; then
    failcase "$name exists"
    return
  fi
  local headers
  headers="$("$objdump" -p "$exe")"
  local got_machine
  got_machine="$(machine "$exe")"
  if [[ "$got_machine" == "$want_machine" ]]; then pass; else failcase "$name machine" "0x$got_machine, want 0x$want_machine"; fi
  # The program's own reader of downloaded updates sees the same machine.
  got_machine="$("$repo/build/native/fixture_tool" pe-machine "$exe" 2>&1)"
  if [[ "$got_machine" == "$want_machine" ]]; then pass; else failcase "$name machine by the update reader" "got '$got_machine', want '$want_machine'"; fi
  if grep -Eq "^Magic[[:space:]]+$want_magic" <<<"$headers"; then pass; else failcase "$name optional header magic $want_magic"; fi
  if grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers"; then pass; else failcase "$name windowed subsystem"; fi
  if grep -q DYNAMIC_BASE <<<"$headers" && grep -q NX_COMPAT <<<"$headers"; then pass; else failcase "$name ASLR and DEP"; fi
  local dll bad=""
  while read -r dll; do
    dll="${dll,,}"
    [[ "$known_dlls" == *" $dll "* ]] || bad+=" $dll"
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  if [[ -z "$bad" ]]; then pass; else failcase "$name imports only KnownDLLs" "also imports:$bad"; fi
  local functions fn unreviewed=""
  functions="$(imported_functions <<<"$headers")"
  while read -r dll fn; do
    [[ -n "${oldest["$dll $fn"]:-}" ]] || unreviewed+=" $dll!$fn"
  done <<<"$functions"
  if [[ -z "$functions" ]]; then
    failcase "$name import tables list their functions" "objdump -p showed none"
  elif [[ -z "$unreviewed" ]]; then
    pass
  else
    failcase "$name imports only functions on $(basename "$import_list")" \
      "not on it (add each with the oldest Windows its documentation names; newer than 7 must be looked up at run time):$unreviewed"
  fi
  check_resources "$exe"
}

check_exe "$repo/build/win64/KelvraUpdater.exe" x86_64-w64-mingw32-objdump 8664 020b
check_exe "$repo/build/win32/KelvraUpdater-x86.exe" i686-w64-mingw32-objdump 014c 010b

# executable|version|build|year: the shipped ones carry the version they were configured with,
# the two test builds of the program their own.
year64="$(cached KELVRA_COPYRIGHT_YEAR win64)" year32="$(cached KELVRA_COPYRIGHT_YEAR win32)"
versions=(
  "$repo/build/win64/KelvraUpdater.exe|$(cached KELVRA_PROGRAM_VERSION win64)|x64|$year64"
  "$repo/build/win32/KelvraUpdater-x86.exe|$(cached KELVRA_PROGRAM_VERSION win32)|x86|$year32"
  "$repo/build/win64/kelvra_updater_testserver.exe|1.0.0|x64|$year64"
  "$repo/build/win64/kelvra_updater_testserver_next.exe|1.0.1|x64|$year64"
)
for row in "${versions[@]}"; do
  IFS='|' read -r exe version build year <<<"$row"
  check_version "$exe" "$version" "$build" "$year"
done

finish
