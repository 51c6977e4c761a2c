#!/usr/bin/env bash
# The device simulator's command line: a device laid out in two folders, an update taken
# from a staged image and answered in each encoding, refusals, and a move to other roots.
set -u
source "$(dirname "$0")/lib.sh"
sim="$repo/build/native/kelvra-device-sim"
tool="$repo/build/native/fixture_tool"
dev="$scratch/dev"

# files DIR: the names in DIR, one a line, sorted.
files() { (cd "$1" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort); }
# same NAME WANT GOT: one more check of text that must be equal.
same() { if [[ "$3" == "$2" ]]; then pass; else failcase "$1" "got:  $(printf %q "$3")" "want: $(printf %q "$2")"; fi; }
# same_file NAME FILE WANT: the file holds exactly WANT, line ends included.
same_file() { local got; got="$(cat "$2"; printf x)"; same "$1" "$3" "${got%x}"; }
bytes() { od -An -tx1 -v "$1" | tr -s ' \n' ' '; }

# --- layout --------------------------------------------------------------------------------
capture "$sim" layout "$dev" --family gateway --pid 0801 --serial 1234567890 --version 1.23 \
  --crc 89A1897F --settings-line NTP_HOST=pool.example --settings-line NTP_TZHOUR=3
expect "layout" 0 "" ""
same "layout: settings volume" $'SETTINGS.TXT' "$(files "$dev/sets")"
same_file "layout: SETTINGS.TXT" "$dev/sets/SETTINGS.TXT" \
  $'FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\nNTP_HOST=pool.example\r\nNTP_TZHOUR=3\r\n'
same "layout: markers" $'1234567890\nCRC32 89A1897F\nPID 0801\nVER 1.23' "$(files "$dev/data")"

capture "$sim" layout "$scratch/lf" --family arc --pid 0401 --serial 12345678901 --version 2.5 --lf --bom
expect "layout with LF and a byte-order mark" 0 "" ""
same_file "layout: BOM and LF" "$scratch/lf/sets/SETTINGS.TXT" $'\xEF\xBB\xBFFW_VERSION=2.5\nSERIAL_NUM=12345678901\n'

capture "$sim" layout "$scratch/x" --family gateway --pid 0801 --version 1.0
expect "layout without a serial is a usage error" 2 "" "*"
capture "$sim" layout "$scratch/x" --family phone --pid 0801 --serial 1234567890 --version 1.0
expect "unknown family is a usage error" 2 "" "*"
capture "$sim" reboot "$dev"
expect "unknown command is a usage error" 2 "" "*"

# --- update --------------------------------------------------------------------------------
capture "$sim" apply-update "$dev"
expect "nothing staged" 1 "" "*"
grep -q '^kelvra-device-sim: the device cannot read UPDATE.BIN (' "$err" && pass ||
  failcase "nothing staged: message" "$(cat "$err")"

"$tool" image 0802 0x1024 "$dev/sets/UPDATE.BIN"
before="$(cd "$scratch" && find dev -printf '%p %s\n' | sort)"
capture "$sim" apply-update "$dev"
expect "image for another PID" 1 "" \
  $'kelvra-device-sim: the device refuses UPDATE.BIN: the image is for PID 0802, the device is PID 0801\n'
same "refused image: nothing changed" "$before" "$(cd "$scratch" && find dev -printf '%p %s\n' | sort)"
rm "$dev/sets/UPDATE.BIN"

"$tool" image 0801 0x1024 "$dev/sets/UPDATE.BIN"
crc="$("$tool" entry "$dev/sets/UPDATE.BIN" | sed -n 's/.*"crc32":"\([0-9A-F]*\)".*/\1/p')"
capture "$sim" apply-update "$dev" --encoding cp1251 --crlf
expect "update taken" 0 "PID 0801 version 1.24 CRC $crc"$'\n' ""
same "update: UPDATE.BIN taken, report written" $'SETTINGS.TXT\nUPDATE.TXT' "$(files "$dev/sets")"
same "update: markers" "1234567890"$'\n'"CRC32 $crc"$'\nPID 0801\nVER 1.24' "$(files "$dev/data")"
same_file "update: SETTINGS.TXT" "$dev/sets/SETTINGS.TXT" \
  $'FW_VERSION=1.24\r\nSERIAL_NUM=1234567890\r\nNTP_HOST=pool.example\r\nNTP_TZHOUR=3\r\n'
# "Результат обновления: Успешно" in Windows-1251.
same "update: Windows-1251 report" \
  " d0 e5 e7 f3 eb fc f2 e0 f2 20 ee e1 ed ee e2 eb e5 ed e8 ff 3a 20 d3 f1 ef e5 f8 ed ee 0d 0a " \
  "$(bytes "$dev/sets/UPDATE.TXT")"

"$tool" image 0801 0x1030 "$dev/sets/UPDATE.BIN"
capture "$sim" apply-update "$dev" --keep-version --result Ошибка
expect "update refused by the device, version kept" 0 "*" ""
same "kept version" $'1234567890\nCRC32 '"$crc"$'\nPID 0801\nVER 1.24' "$(files "$dev/data")"
same_file "refusal report in UTF-8 with LF" "$dev/sets/UPDATE.TXT" "Результат обновления: Ошибка"$'\n'

# --- report --------------------------------------------------------------------------------
capture "$sim" report "$dev" Успешно --encoding utf8-bom
expect "report" 0 "" ""
same_file "report: byte-order mark, LF" "$dev/sets/UPDATE.TXT" $'\xEF\xBB\xBF'"Результат обновления: Успешно"$'\n'
capture "$sim" report "$dev" "€" --encoding cp1251
expect "report that Windows-1251 cannot hold" 1 "" "*"
capture "$sim" report "$dev" Успешно --encoding koi8
expect "unknown encoding is a usage error" 2 "" "*"

# --- move ----------------------------------------------------------------------------------
capture "$sim" move "$dev" "$scratch/moved"
expect "move" 0 "" ""
same "move: folders at the new place" $'data\ndata/1234567890\ndata/CRC32 '"$crc"$'\ndata/PID 0801\ndata/VER 1.24\nsets\nsets/SETTINGS.TXT\nsets/UPDATE.TXT' \
  "$(files "$scratch/moved")"
same "move: nothing at the old place" "" "$(files "$dev")"
before="$(files "$scratch")"
capture "$sim" move "$scratch/moved" "$scratch/lf"
expect "move onto an existing device" 1 "" "*"
same "refused move: nothing moved" "$before" "$(files "$scratch")"

# --- live ----------------------------------------------------------------------------------
lv="$scratch/live"
"$sim" layout "$lv" --family gateway --pid 0801 --serial 1234567890 --version 1.23 --crc 89A1897F
"$tool" image 0801 0x1030 "$lv/sets/UPDATE.BIN"
crc="$("$tool" entry "$lv/sets/UPDATE.BIN" | sed -n 's/.*"crc32":"\([0-9A-F]*\)".*/\1/p')"
capture timeout 20 "$sim" live "$lv" --once --settle-ms 20 --poll-ms 2 --reboot-ms 20 \
  --come-back-in "$scratch/live2" --encoding cp1251 --crlf
expect "live --once: one answer after a reboot under other roots" 0 \
  "watching $lv/sets"$'\nsaw-image\ntook-image PID 0801 version 1.30 CRC '"$crc"$'\nwent-away\ninstalled version 1.30 CRC '"$crc"$'\nmoved '"$scratch/live2/sets $scratch/live2/data"$'\ncame-back\nremoved-image\nreported Успешно\nfinished\n' ""
same "live --once: markers at the new roots" "1234567890"$'\n'"CRC32 $crc"$'\nPID 0801\nVER 1.30' "$(files "$scratch/live2/data")"
same "live --once: report, no UPDATE.BIN" $'SETTINGS.TXT\nUPDATE.TXT' "$(files "$scratch/live2/sets")"

"$tool" image 0801 0x1031 "$scratch/live2/sets/UPDATE.BIN"
capture timeout 20 "$sim" live "$scratch/live2" --once --settle-ms 20 --poll-ms 2 --ignore
expect "live --once --ignore" 0 "watching $scratch/live2/sets"$'\nsaw-image\nignored-image\nfinished\n' ""
same "ignored image stays" $'SETTINGS.TXT\nUPDATE.BIN\nUPDATE.TXT' "$(files "$scratch/live2/sets")"

capture "$sim" live "$scratch/live2" --poll-ms 0
expect "live: a poll period of 0 is a usage error" 2 "" "*"

# Until stopped: it answers an image staged while it runs, then ends cleanly on SIGTERM.
rm "$scratch/live2/sets/UPDATE.BIN"
"$tool" image 0801 0x1031 "$scratch/img131"
crc131="$("$tool" entry "$scratch/img131" | sed -n 's/.*"crc32":"\([0-9A-F]*\)".*/\1/p')"
# Written straight into the watched folder: the settle time is what keeps a half-written
# image from being taken.
"$sim" live "$scratch/live2" --settle-ms 300 --poll-ms 2 --refuse Отказ >"$scratch/live.out" 2>"$scratch/live.err" &
pid=$!
if wait_line "$scratch/live.out" "watching $scratch/live2/sets"; then pass; else failcase "live: starts watching" "$(cat "$scratch/live.out" "$scratch/live.err")"; fi
"$tool" image 0801 0x1031 "$scratch/live2/sets/UPDATE.BIN"
if wait_line "$scratch/live.out" "finished"; then pass; else failcase "live: answers a staged image" "$(cat "$scratch/live.out" "$scratch/live.err")"; fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
same "live: SIGTERM ends it cleanly" "0" "$status"
same "live: refusal answered" "watching $scratch/live2/sets"$'\nsaw-image\ntook-image PID 0801 version 1.31 CRC '"$crc131"$'\nremoved-image\nreported Отказ\nfinished' "$(cat "$scratch/live.out")"
same_file "live: refusal report" "$scratch/live2/sets/UPDATE.TXT" "Результат обновления: Отказ"$'\n'
same "live: version kept" "1234567890"$'\n'"CRC32 $crc"$'\nPID 0801\nVER 1.30' "$(files "$scratch/live2/data")"

finish
