#!/usr/bin/env bash
# The windowed program under Wine (x64, or x86 with KELVRA_TEST_ARCH=x86) still answers on redirected standard streams,
# byte for byte (no text-mode line ends), with the same exit statuses as the Linux build.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
wine_prefix_init || { failcase "wine prefix"; finish; exit 1; }
exe="$win_exe"
run() { capture timeout 120 "$win_wine" "$exe" "$@"; }

run -version
expect "version" 0 $'1.0.0\n' ""
run -licenses
expect "licences byte for byte" 0 "@$repo/resources/licenses.txt" ""
run -bogus
expect "unknown option" 2 "" "*"
if head -n 1 "$err" | grep -qx -- 'неизвестный параметр: -bogus' && grep -qx "Использование: $(basename "$exe" .exe) \[параметры\]" "$err"; then
  pass
else
  failcase "unknown option: diagnostic and usage in UTF-8" "$(head -c 300 "$err")"
fi
run -h
expect "help" 0 "" "*"
run release build
expect "release hands its arguments to the release command" 1 "" $'Укажите -key, -source, -out и срок действия от 1 до 3650 дней\n'
run -probe=false -check-catalog=false -путь
if [[ "$status" == 2 ]] && head -n 1 "$err" | grep -qx -- 'неизвестный параметр: -путь'; then
  pass
else
  failcase "cyrillic arguments arrive as UTF-8" "status $status" "$(head -n 1 "$err")"
fi

finish
