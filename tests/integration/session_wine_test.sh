#!/usr/bin/env bash
# The PC during a firmware update, under Xvfb + wine64: while the update runs the window keeps
# the system awake, refuses a log-off (WM_QUERYENDSESSION) with a registered reason, and takes
# progress on its taskbar button; once it ends, by error or by success, all of that is released,
# the button flashes when the end came unseen, and a log-off while idle ends the program with
# status 0. The update runs against the local firmware API service and a live simulated gateway
# on FAT drives E: and F:; the write gate holds the image at 14 per cent while the test looks.
#
# Wine's taskbar list and FlashWindowEx do nothing but log a "fixme" (the taskbar list only on
# its first call of each kind): the program runs with those messages on, so its log shows that
# it reached the taskbar list and asked for attention. Which taskbar state each view gives is
# shown by the unit tests. Wine cannot read a block reason back; on Windows the probe reads it.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
source "$(dirname "$0")/window_lib.sh"
gate_library="$repo/build/native/libwrite_gate.so"
service_pid="" program="" sim=""
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null; [[ -n "$sim" ]] && kill "$sim" 2>/dev/null
      sim_drives_clear
      [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
window_setup

ready="Доступно обновление" stopped="Операция остановлена" done="Прошивка успешно обновлена"
reason="Идёт обновление прошивки прибора. Не отключайте USB и питание."
device="$scratch/device"
sim_gateway e f "$device" 0801 1234567890 1.22 || failcase "drives E: and F:"
winconfig="$(service_config "$scratch/updater.json")"
gate="$scratch/gate"

# session NAME AWAKE REASON ANSWER: a log-off that is then called off finds the window keeping
# the system awake or not, with that block reason ("none" for none) and that answer to
# WM_QUERYENDSESSION.
session() {
  local said reason
  said="$(probe session)"
  check "$1: system kept awake" "$(sed -n 's/^awake=//p' <<<"$said")" "$2"
  reason="$(sed -n 's/^reason=//p' <<<"$said")"
  [[ "$reason" == unread ]] || check "$1: block reason" "$reason" "$3"
  check "$1: answer to the log-off" "$(sed -n 's/^end-session=//p' <<<"$said")" "$4"
}
attention() { grep -ac 'FlashWindowEx' "$err"; }
# start_sim ARGS...: the live device, once it watches its settings volume.
start_sim() {
  "$repo/build/native/kelvra-device-sim" live "$device" "$@" >"$scratch/sim.log" 2>&1 &
  sim=$!
  for ((i = 0; i < 100; i++)); do grep -q '^watching' "$scratch/sim.log" && break; sleep 0.1; done
}
stop_sim() {
  kill "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null
  sim=""
}

: >"$gate"
LD_PRELOAD="$gate_library" KELVRA_WRITE_GATE="$gate" \
  WINEDEBUG=-all,fixme+explorerframe,fixme+win wine64 "$windows" -config "$winconfig" >"$out" 2>"$err" &
program=$!
wait_text $status "$ready" 60000 "the gateway is ready"

session "idle" 0 none 1
# The log-off was called off: the program goes on as before.
probe wait-gone 500 >/dev/null && failcase "a log-off that was called off ends the program"
# The shell says the taskbar button exists: from now on the progress goes there too.
probe taskbar-created || failcase "the window takes the shell's taskbar message"

# --- an update that the device refuses: held while writing, released by the error -------------
probe command 102 >/dev/null
wait_text $percentLabel "14%" 60000 "writing stops at the gate at 14 per cent"
session "writing" 1 "$reason" 0
# A log-off that goes ahead regardless does not take the program with it in the middle.
check "writing: the log-off is refused" "$(probe end-session)" "end-session=0"
probe wait-gone 500 >/dev/null && failcase "writing: a refused log-off ends the program"
# The shell restarted: a new taskbar button, set up again while the update runs.
probe taskbar-created || failcase "writing: the window takes the shell's taskbar message again"
report
check "writing: still at 14 per cent" "$(text_of $percentLabel)" "14%"
check "writing: close disabled" "$(enabled_of $close)" 0
shot session-writing
# The device comes to life only now: one that saw the image held still at the gate would take
# it as it is.
start_sim --refuse "Ошибка установки" --settle-ms 2000
rm -f "$gate"
wait_text $status "$stopped" 60000 "the device's refusal stops the update"
session "after the error" 0 none 1
stop_sim
shot session-error

# --- an update that succeeds while the window is minimised ----------------------------------------
probe command 101 >/dev/null
wait_text $status "$ready" 60000 "checked again after the error"
start_sim --settle-ms 2000
probe command 102 >/dev/null
wait_text $stepLabel "Этап 3 из 3" 60000 "the device installs the image"
session "waiting" 1 "$reason" 0
# Unseen, the end asks for attention (the taskbar button flashes); the window goes on.
probe minimize >/dev/null
asked="$(attention)"
wait_text $status "$done" 60000 "the update succeeds while minimised"
session "after the success" 0 none 1
check "the end of the update, unseen, asks for attention" "$(($(attention) > asked))" 1
probe restore >/dev/null
for ((k = 0; k < 50; k++)); do report; [[ "$(field iconic)" == 0 ]] && break; done
check "restored after the success" "$(field iconic)" 0
check "success: installed version" "$(text_of $installed)" "1.23"
check "success: \"Проверить\" enabled" "$(enabled_of $checkButton)" 1
shot session-success
for call in SetProgressState SetProgressValue; do
  grep -aq "taskbar_list_$call" "$err" && pass || failcase "the taskbar list took $call"
done
stop_sim

# --- idle, a log-off ends the program normally ---------------------------------------------------
check "idle: the log-off is accepted" "$(probe end-session)" "end-session=1"
ended "a log-off while idle ends the program"
code=$ended_status
program=""
check "a log-off while idle: status" "$code" 0

finish
