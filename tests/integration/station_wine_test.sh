#!/usr/bin/env bash
# -flash -watch and -devices of the Windows program under Wine on FAT drives: a gateway appears
# while the station runs (its drive links put in place) and leaves again (taken away), and
# -devices gives each reason that these drives can lay out.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
wine_prefix_init || { failcase "wine prefix"; finish; exit 1; }
sims=()
station=""
stop_all() {
  local pid
  [[ -n "$station" ]] && kill -9 "$station" 2>/dev/null
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  sims=()
}
trap 'stop_all; sim_drives_clear; rm -rf "$scratch"' EXIT
exe="$win_exe"
tool="$repo/build/native/fixture_tool"
sim="$repo/build/native/kelvra-device-sim"
dd="$WINEPREFIX/dosdevices"
mkdir -p "$scratch/pub" "$scratch/away"
"$tool" image 0801 0x1024 "$scratch/pub/0801-1.24.bin" >/dev/null
"$repo/build/native/kelvra-updater" -index-bins "$scratch/pub" >/dev/null
catalog="Z:${scratch//\//\\}\\pub\\catalog.json"

# The drives' links leave and come back while Wine runs: what plugging the cable in and out
# does to the drive list, without restarting the wineserver.
unplug_links() { mv "$dd/$1:" "$dd/$1::" "$scratch/away/"; }
plug_links() { mv "$scratch/away/$1:" "$scratch/away/$1::" "$dd/"; }
until_line() {
  local i
  for ((i = 0; i < 1200; i++)); do
    [[ "$(grep -c -- "$1" "$scratch/station.out" 2>/dev/null)" -ge "${2:-1}" ]] && return 0
    sleep 0.05
  done
  return 1
}

# --- -watch: a gateway appears, is updated, leaves ------------------------------------------
sim_gateway e f "$scratch/dev1" 0801 1111111111 1.23
"$sim" live "$scratch/dev1" --settle-ms 1500 >"$scratch/sim1.log" 2>&1 &
sims+=($!)
wait_line "$scratch/sim1.log" "watching $scratch/dev1/sets" || failcase "the device watches"
# Wine's drive list is made when the wineserver starts its device manager: the drives are to be
# there then, and only their links go and come back afterwards.
capture timeout 120 "$win_wine" "$exe" -devices
grep -q '^E:\\  GW_SETS  1111111111  PID 0801  1.23  → прибор 1111111111/0801$' "$out" && pass ||
  failcase "-devices sees the gateway before the station starts" "$(cat "$out")"
unplug_links e
unplug_links f
timeout 300 "$win_wine" "$exe" -flash -watch -json -catalog "$catalog" >"$scratch/station.out" 2>"$scratch/station.err" &
station=$!
sleep 2
[[ ! -s "$scratch/station.out" ]] && pass || failcase "nothing plugged in: nothing told" "$(cat "$scratch/station.out")"
plug_links e
plug_links f
until_line '"serial":"1111111111".*"event":"connected"' && pass ||
  failcase "the gateway appears" "$(cat "$scratch/station.out" "$scratch/station.err")"
until_line '"serial":"1111111111".*"phase":"success"' && pass ||
  failcase "the gateway is updated" "$(tail -n 3 "$scratch/station.out")" "$(cat "$scratch/station.err")"
unplug_links e
unplug_links f
until_line '"serial":"1111111111".*"event":"disconnected"' && pass ||
  failcase "the gateway leaves" "$(tail -n 3 "$scratch/station.out")"
grep -q '^FW_VERSION=1.24' "$scratch/dev1/sets/SETTINGS.TXT" && pass ||
  failcase "the device has the new version" "$(cat "$scratch/dev1/sets/SETTINGS.TXT")"
# A redirected windowed program under Wine has no console, so Wine delivers it no Ctrl+C: the
# station is ended from outside here, and its interrupt is the native tests' to show.
kill "$station"
wait "$station" 2>/dev/null
station=""
cp "$scratch/station.out" "$repo/build/station_wine_sample.jsonl" 2>/dev/null
plug_links e
plug_links f
stop_all
sim_drives_clear

# --- a log-off while a device is written is refused, and accepted once the station is idle ---
# The write gate holds UPDATE.BIN at 64 KiB while the probe asks the command's hidden window.
# Windows, hidden ones too, need the display scripts/test starts.
if [[ -z "${KELVRA_WINE_DISPLAY:-}" ]]; then
  failcase "a display for the session window" "KELVRA_WINE_DISPLAY is not set: scripts/test starts Xvfb"
fi
probe="$repo/build/win64/window_probe.exe"
session_answer() { timeout 60 "$win_wine" "$probe" command-session 2>/dev/null | tr -d '\r'; }
sim_gateway e f "$scratch/dev2" 0801 2222222222 1.23
"$sim" live "$scratch/dev2" --settle-ms 1500 >"$scratch/sim2.log" 2>&1 &
sims+=($!)
wait_line "$scratch/sim2.log" "watching $scratch/dev2/sets" || failcase "the second device watches"
gate="$scratch/gate"
touch "$gate"
LD_PRELOAD="$repo/build/native/libwrite_gate.so" KELVRA_WRITE_GATE="$gate" \
  timeout 300 "$win_wine" "$exe" -flash -watch -json -catalog "$catalog" >"$scratch/station.out" 2>"$scratch/station.err" &
station=$!
bin="$scratch/dev2/sets/UPDATE.BIN"
for ((i = 0; i < 1200; i++)); do [[ -f "$bin" && "$(stat -c %s "$bin")" -ge 65536 ]] && break; sleep 0.05; done
answer="$(session_answer)"
[[ "$answer" == "end-session=0" ]] && pass || failcase "writing: the log-off is refused" "$answer" "$(grep -v fixme "$scratch/station.err" | head -5)"
rm -f "$gate"
until_line '"serial":"2222222222".*"phase":"success"' || failcase "the held write goes on to the end" "$(tail -n 2 "$scratch/station.out")"
answer="$(session_answer)"
[[ "$answer" == "end-session=1" ]] && pass || failcase "idle: the log-off is accepted" "$answer"
kill "$station"
wait "$station" 2>/dev/null
station=""
stop_all
sim_drives_clear

# --- -devices: the reasons the drives can lay out ---------------------------------------------
mkdir -p "$scratch/empty"
_SIM_BATCH=1
sim_device_folders "$scratch/ok" gateway 0801 2222222222 1.23
sim_drive_add e GW_SETS fat12 "$scratch/ok/sets"
sim_drive_add f GW_DATA fat32 "$scratch/ok/data"
sim_device_folders "$scratch/fixed" gateway 0801 3333333333 1.23
sim_drive_add g GW_SETS fat12 "$scratch/fixed/sets" fixed
sim_drive_add h GW_DATA fat32 "$scratch/fixed/data" fixed
sim_device_folders "$scratch/ntfs" gateway 0801 4444444444 1.23
sim_drive_add i GW_SETS none "$scratch/ntfs/sets"
sim_drive_add j GW_SETS fat12 "$scratch/empty"
sim_device_folders "$scratch/arc" gateway 0401 5555555555 1.0
sim_drive_add k GW_DATA fat32 "$scratch/arc/data"
sim_device_folders "$scratch/v22" gateway 0801 2222222222 1.22
sim_device_folders "$scratch/serial" gateway 0801 6666666666 1.23
sim_device_folders "$scratch/serial2" gateway 0801 6666666667 1.23
sim_drive_add l GW_SETS fat12 "$scratch/serial/sets"
sim_drive_add m GW_DATA fat32 "$scratch/serial2/data"
sim_device_folders "$scratch/ver" gateway 0801 7777777777 1.23
sim_device_folders "$scratch/ver2" gateway 0801 7777777777 1.22
sim_drive_add n GW_SETS fat12 "$scratch/ver/sets"
sim_drive_add o GW_DATA fat32 "$scratch/ver2/data"
sim_drive_unreadable p GW_SETS fat12 "$scratch/ok/sets"
unset _SIM_BATCH
_sim_apply
capture timeout 120 "$win_wine" "$exe" -devices
want='E:\  GW_SETS  2222222222  PID 0801  1.23  → прибор 2222222222/0801
F:\  GW_DATA  2222222222  PID 0801  1.23  → прибор 2222222222/0801
G:\  GW_SETS: диск не съёмный
H:\  GW_DATA: диск не съёмный
I:\  GW_SETS: файловая система не FAT: NTFS
J:\  GW_SETS: на диске нет SETTINGS.TXT
K:\  GW_DATA  5555555555  PID 0401  1.0: PID относится к другому семейству приборов: 0401
L:\  GW_SETS  6666666666  1.23: второй диск называет другой серийный номер: 6666666667 (M:\)
M:\  GW_DATA  6666666667  PID 0801  1.23: второй диск называет другой серийный номер: 6666666666 (L:\)
N:\  GW_SETS  7777777777  1.23: диски называют разные версии: 1.23 и 1.22
O:\  GW_DATA  7777777777  PID 0801  1.22: диски называют разные версии: 1.22 и 1.23
'
got="$(cat "$out")"
# The unreadable drive's reason ends with the system's own words.
grep -q '^P:\\  GW_SETS: SETTINGS.TXT не читается: ' "$out" && pass || failcase "-devices: unreadable SETTINGS.TXT" "$got"
if [[ "$status" == 0 && "$(grep -v '^P:' "$out")" == "${want%$'\n'}" ]]; then pass; else
  failcase "-devices under Wine: every reason" "status $status" "got:" "$got" "want:" "$want"
fi
cp "$out" "$repo/build/devices_wine_sample.txt" 2>/dev/null
capture timeout 120 "$win_wine" "$exe" -devices -json
python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding="utf-8")); assert len(d["volumes"])==12, d' "$out" && pass ||
  failcase "-devices -json: one document" "$(cat "$out")"
finish
