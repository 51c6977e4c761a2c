#!/usr/bin/env bash
# Both Windows executables: machine type, windowed subsystem, address-space hardening, and
# imports limited to DLLs that Windows 7 to 10 map from System32 only (KnownDLLs). Anything
# else (winhttp, comctl32, crypt32, ...) must be loaded at run time from System32.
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
  if grep -Eq "^Magic[[:space:]]+$want_magic" <<<"$headers"; then pass; else failcase "$name optional header magic $want_magic"; fi
  if grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers"; then pass; else failcase "$name windowed subsystem"; fi
  if grep -q DYNAMIC_BASE <<<"$headers" && grep -q NX_COMPAT <<<"$headers"; then pass; else failcase "$name ASLR and DEP"; fi
  local dll bad=""
  while read -r dll; do
    dll="${dll,,}"
    [[ "$known_dlls" == *" $dll "* ]] || bad+=" $dll"
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  if [[ -z "$bad" ]]; then pass; else failcase "$name imports only KnownDLLs" "also imports:$bad"; fi
}

check_exe "$repo/build/win64/KelvraUpdater.exe" x86_64-w64-mingw32-objdump 8664 020b
check_exe "$repo/build/win32/KelvraUpdater-x86.exe" i686-w64-mingw32-objdump 014c 010b

finish
