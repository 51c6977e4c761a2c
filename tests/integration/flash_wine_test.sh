#!/usr/bin/env bash
# -flash of the Windows program under Wine (x64, or x86 with KELVRA_TEST_ARCH=x86): two live
# simulated gateways on FAT drives E:/F: and G:/H:, flashed at once with -all -json from a local
# catalog, the JSON lines on redirected standard output checked, and the devices' files after.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
wine_prefix_init || { failcase "wine prefix"; finish; exit 1; }
sims=()
stop_sims() {
  local pid
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  sims=()
}
trap 'stop_sims; sim_drives_clear; rm -rf "$scratch"' EXIT
exe="$win_exe"
tool="$repo/build/native/fixture_tool"
sim="$repo/build/native/kelvra-device-sim"
same() { if [[ "$3" == "$2" ]]; then pass; else failcase "$1" "got:  $(printf %q "$3")" "want: $(printf %q "$2")"; fi; }

mkdir -p "$scratch/pub"
"$tool" image 0801 0x1024 "$scratch/pub/0801-1.24.bin" >/dev/null
"$repo/build/native/kelvra-updater" -index-bins "$scratch/pub" >/dev/null
catalog="Z:${scratch//\//\\}\\pub\\catalog.json"

# JSON checks: the phases of a serial's events with repeats merged, its last message, and the
# summary's fields.
jq_py() { python3 -c "$1" "$out" "${@:2}"; }
phases_of() {
  jq_py 'import json,sys
p=[]
for l in open(sys.argv[1],encoding="utf-8"):
    o=json.loads(l)
    if o.get("serial")==sys.argv[2] and (not p or p[-1]!=o["phase"]): p.append(o["phase"])
print(" ".join(p))' "$1"
}
last_message_of() {
  jq_py 'import json,sys
m=""
for l in open(sys.argv[1],encoding="utf-8"):
    o=json.loads(l)
    if o.get("serial")==sys.argv[2]: m=o["message"]
print(m)' "$1"
}
summary() {
  jq_py 'import json,sys
o=json.loads(open(sys.argv[1],encoding="utf-8").read().splitlines()[-1])
print(o["summary"], " ".join(d["serial"]+":"+d["state"] for d in o["devices"]))'
}
# Every line one JSON object with exactly the event keys, but the last, the summary.
event_keys() {
  jq_py 'import json,sys
lines=open(sys.argv[1],"rb").read().split(b"\n")
assert lines[-1]==b"", "no line feed at the end"
keys={tuple(json.loads(l).keys()) for l in lines[:-2]}
print(keys)'
}

updated="checking ready verifying writing syncing waiting clock-sync clock-pc success"
confirmed="Прибор подтвердил установку версии 1.24. Дата и время установлены по часам ПК."

# --- two devices, both updated ------------------------------------------------------------
sim_gateway e f "$scratch/dev1" 0801 1111111111 1.23
sim_gateway g h "$scratch/dev2" 0801 2222222222 1.23
for n in 1 2; do
  "$sim" live "$scratch/dev$n" --settle-ms 1500 >"$scratch/sim$n.log" 2>&1 &
  sims+=($!)
  wait_line "$scratch/sim$n.log" "watching $scratch/dev$n/sets" || failcase "device $n watches" "$(cat "$scratch/sim$n.log")"
done
capture timeout 120 "$win_wine" "$exe" -flash -all -json -catalog "$catalog"
expect "-all -json over E:/F: and G:/H:: exit 0, nothing on standard error" 0 "*" ""
same "the event lines carry the view's keys" \
  "{('serial', 'pid', 'phase', 'step', 'percent', 'message')}" "$(event_keys)"
for serial in 1111111111 2222222222; do
  same "$serial: the window's phases" "$updated" "$(phases_of "$serial")"
  same "$serial: the window's final message" "$confirmed" "$(last_message_of "$serial")"
done
same "summary" "success 1111111111:updated 2222222222:updated" "$(summary)"
for n in 1 2; do
  grep -q '^FW_VERSION=1.24' "$scratch/dev$n/sets/SETTINGS.TXT" && grep -q '^DATETIME=' "$scratch/dev$n/sets/SETTINGS.TXT" &&
    pass || failcase "device $n: new version and its clock set" "$(cat "$scratch/dev$n/sets/SETTINGS.TXT")"
  [[ ! -e "$scratch/dev$n/sets/UPDATE.BIN" ]] && pass || failcase "device $n: UPDATE.BIN taken"
done
stop_sims

# --- both current now: nothing needed, nothing written --------------------------------------
before="$(cd "$scratch" && find dev1 dev2 -type f -exec sha256sum {} + | sort)"
capture timeout 120 "$win_wine" "$exe" -flash -all -json -catalog "$catalog"
expect "nothing needed: exit 0" 0 "*" ""
same "nothing needed: the summary says so" "not-needed 1111111111:not-needed 2222222222:not-needed" "$(summary)"
same "nothing needed: nothing written" "$before" "$(cd "$scratch" && find dev1 dev2 -type f -exec sha256sum {} + | sort)"

# --- two devices without -all: the listing, nothing written ---------------------------------
capture timeout 120 "$win_wine" "$exe" -flash -json -catalog "$catalog"
expect "several without -all" 1 "" $'Найдено несколько приборов. Укажите один через -serial или все через -all:\n  1111111111  PID 0801  1.24\n  2222222222  PID 0801  1.24\n'

finish
