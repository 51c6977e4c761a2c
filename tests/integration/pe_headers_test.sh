#!/usr/bin/env bash
# Both Windows executables: machine type, windowed subsystem, address-space hardening, and
# imports limited to DLLs that Windows 7 to 10 map from System32 only (KnownDLLs). Anything
# else (winhttp, comctl32, crypt32, ...) must be loaded at run time from System32.
# Then size and resources: the manifest, the icon group and the three Inter fonts, read back
# from the executable with wrestool (icoutils) and xmllint.
set -u
source "$(dirname "$0")/lib.sh"

known_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll shell32.dll ole32.dll
  oleaut32.dll ws2_32.dll shlwapi.dll comdlg32.dll imm32.dll psapi.dll setupapi.dll normaliz.dll
  nsi.dll rpcrt4.dll sechost.dll wldap32.dll imagehlp.dll difxapi.dll clbcatq.dll msctf.dll "

# machine EXE: the COFF machine field, read from the file itself.
machine() {
  local pe
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' '
}

max_size=$((3 * 1024 * 1024))
for tool in wrestool icotool xmllint; do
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
  if ((size <= max_size)); then pass; else failcase "$name at most 3 MiB" "$size bytes"; fi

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
  check_resources "$exe"
}

check_exe "$repo/build/win64/KelvraUpdater.exe" x86_64-w64-mingw32-objdump 8664 020b
check_exe "$repo/build/win32/KelvraUpdater-x86.exe" i686-w64-mingw32-objdump 014c 010b

finish
