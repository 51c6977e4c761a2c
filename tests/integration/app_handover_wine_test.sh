#!/usr/bin/env bash
# The program replacing itself under Xvfb + Wine, for real (the x64 build, or with
# KELVRA_TEST_ARCH=x86 the x86 one, which takes the manifest's "386" file): version 1.0.0 of the program built
# for the test servers (kelvra_updater_testserver) lies in a folder whose name has a space and
# Cyrillic letters, with updater.json for the local firmware API service. A local HTTPS server
# serves the folder that "app-release build" makes for version 1.0.1
# (kelvra_updater_testserver_next), signed with the throwaway key the test builds trust.
#   - The question is answered No with a real click: the old window opens, nothing changes.
#   - A server that accepts the connection and never answers: the window opens all the same,
#     once the offer's 5-second limit has passed.
#   - Yes: the old program hands over to update.exe and ends with 0; while it is about to start
#     update.exe (held there by the test build's pause), no other program may open update.exe
#     for writing; the executable's path then holds exactly the new bytes, the new version's
#     window opens, and the temporary folder is gone within 30 s.
#   - Yes while a second copy of the old program runs: the previous version stays beside the
#     program under its backup name while that copy runs, and is gone after the next start.
#   - A replacement that failed with the program file gone: the other build, started from the
#     same folder once update.exe's folder has aged, leaves the backup the failure named.
#   - Yes with the server gone after the question: the download error in the start-error box,
#     status 1, no window.
#   - Yes in a read-only folder (a read-only bind mount, since root ignores file modes), and
#     with a read-only program file: the write-access message, and no request for the
#     executable reaches the server.
#   - update.exe run by hand: refused arguments, an altered update.exe, a parent that has ended,
#     a parent that stays alive for a while (the target is untouched until it ends, and replaced
#     right after), and a target held open by another program for longer than the 15-second
#     limit.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
source "$(dirname "$0")/window_lib.sh"
old="$win_build/kelvra_updater_testserver.exe"
new="$win_build/kelvra_updater_testserver_next.exe"
# The two builds of 1.0.1 in the release; this program downloads the one of its own width.
if [[ "$win_wine" == wine32 ]]; then
  release_x86="$new" release_x64="$repo/build/win64/kelvra_updater_testserver_next.exe"
  download=KelvraUpdater-x86.exe
else
  release_x86="$repo/build/win32/KelvraUpdater-x86.exe" release_x64="$new"
  download=KelvraUpdater.exe
fi
tool="$repo/build/native/fixture_tool"
seed="$(printf '74%.0s' $(seq 32))"  # the throwaway key the test builds trust
folder="/klv-documents/apps/kelvra-updater/update"
box_title="КЕЛВРА · Обновление прошивки"
service_pid="" update_pid="" program="" holder="" mounted="" silent_pid="" second="" live=""
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null; [[ -n "$holder" ]] && kill "$holder" 2>/dev/null
      [[ -n "$second" ]] && kill "$second" 2>/dev/null; [[ -n "$live" ]] && kill "$live" 2>/dev/null
      [[ -n "$silent_pid" ]] && kill "$silent_pid" 2>/dev/null
      [[ -n "$mounted" ]] && umount "$mounted" 2>/dev/null
      [[ -n "$update_pid" ]] && kill "$update_pid" 2>/dev/null
      [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

window_setup
port="$(sed -n 's/^KELVRA_TEST_APP_PORT:STRING=//p' "$win_build/CMakeCache.txt")"
root="$scratch/root"
mkdir -p "$root$(dirname "$folder")"

stop_server() { kill "$update_pid" 2>/dev/null; wait "$update_pid" 2>/dev/null; update_pid=""; }
requested() { curl -sf "http://127.0.0.1:$update_control/requests"; }
forget_requests() { curl -sf -X POST "http://127.0.0.1:$update_control/reset" >/dev/null; }
if ! update_server "$root" "$port"; then finish; exit 1; fi

printf '%s\n' "$seed" >"$scratch/app.key"
capture "$repo/build/native/kelvra-updater" app-release build -key "$scratch/app.key" \
  -version 1.0.1 -channel test -days 30 -x86 "$release_x86" -x64 "$release_x64" -out "$root$folder"
expect "app-release build of version 1.0.1" 0 "*" "*"
new_sha="$(sha256sum "$new" | cut -d' ' -f1)"

# Where update.exe goes: the prefix's temporary folder.
temp="$(wine64 winepath -u "$(wine64 cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)"
update_folders() { find "$temp" -maxdepth 1 -name 'kelvra-app-update-*' 2>/dev/null; }
rm -rf "$temp"/kelvra-app-update-*

app="$scratch/Программа КЕЛВРА"
target="$app/KelvraUpdater.exe"
# install_old FOLDER: version 1.0.0 and updater.json in FOLDER.
install_old() {
  rm -rf "$1" && mkdir -p "$1" && cp "$old" "$1/KelvraUpdater.exe"
  service_config "$1/updater.json" >/dev/null
}
winpath() { wine64 winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# files FOLDER: what the folder holds, names only.
files() { (cd "$1" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' '); }
# answer BUTTON [SHOT]: waits for the question and clicks yes or no; the box's lines are in
# $box. With SHOT, the box is photographed first, to $shots/SHOT.png.
answer() {
  box="$(probe question-box 60000)"
  local x y
  read -r x y <<<"$(sed -n "s/^$1=//p" <<<"$box")"
  if [[ -z "$x" ]]; then
    failcase "the question box with a \"$1\" button" "$box"
    return 1
  fi
  if [[ -n "${2:-}" ]]; then
    probe box-screenshot "Z:${shots//\//\\}\\$2.png" >/dev/null || failcase "screenshot $2"
  fi
  move_to "$x" "$y"
  xdo click 1
}
# start_program WINDOWS_PATH ARGS...: in the background, as $program.
start_program() {
  "$win_wine" "$@" >"$out" 2>"$err" &
  program=$!
}
# ended: waits up to 2 minutes for $program; its status in $status, "killed" when it had to be.
ended() {
  local i
  for ((i = 0; i < 1200; i++)); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program" 2>/dev/null; then
    kill "$program" 2>/dev/null
    wait "$program" 2>/dev/null
    status=killed
  else
    status=0
    wait "$program" || status=$?
  fi
  program=""
}

# window_after: starts the old program and waits for its window; the seconds from the start to
# the window in $took_window ("none" when it did not appear within 30 s). The window is closed.
window_after() {
  local t0
  t0="$(date +%s.%N)"
  start_program "$(winpath "$target")"
  if probe window 30000 >/dev/null; then
    took_window="$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
    report && click $close
  else
    took_window=none
  fi
  ended
}
# within LOW HIGH VALUE: LOW <= VALUE <= HIGH, in seconds with fractions.
within() { [[ "$3" != none ]] && awk -v l="$1" -v h="$2" -v v="$3" 'BEGIN { exit !(l <= v && v <= h) }'; }

# --- No: the old window opens and nothing changes ----------------------------------------------
install_old "$app"
forget_requests
start_program "$(winpath "$target")"
if answer no app-update-question; then
  check "question: title" "$(sed -n 's/^title=//p' <<<"$box")" "Обновление программы КЕЛВРА"
  check "question: text" "$(sed -n '/^text=/,/^icon=/p' <<<"$box" | sed '$d; s/^text=//')" \
    $'Доступна версия программы 1.0.1.\nОбновить и перезапустить приложение?'
  check "question: icon" "$(sed -n 's/^icon=//p' <<<"$box")" "shown"
  check "question: buttons Yes and No only" "$(sed -n 's/^buttons=//p' <<<"$box")" "6,7"
fi
if report; then
  check "No: the window belongs to the old program" "$(field program)" "$(winpath "$target")"
  click $close
fi
ended
check "No: the program ends normally" "$status" 0
cmp -s "$target" "$old" && pass || failcase "No: the executable is unchanged"
check "No: nothing else in its folder" "$(files "$app")" "KelvraUpdater.exe updater.json "
check "No: no update folder" "$(update_folders)" ""
requested | grep -q "$download" && failcase "No: nothing is downloaded" "$(requested)" || pass

# --- A server that accepts and never answers: the window opens once the offer's limit is over ----
# The same start without any server shows how long the window takes by itself.
stop_server
window_after
alone="$took_window"
python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
print("listening", flush=True)
held = []
while True:
    held.append(s.accept()[0])
' "$port" >"$scratch/silent.out" 2>&1 &
silent_pid=$!
for ((i = 0; i < 100; i++)); do [[ -s "$scratch/silent.out" ]] && break; sleep 0.1; done
window_after
kill "$silent_pid" 2>/dev/null
wait "$silent_pid" 2>/dev/null
silent_pid=""
echo "silent server: the window after $took_window s, $alone s without a server" >&2
if [[ "$alone" == none ]]; then
  failcase "silent server: the window opens without any server"
else
  within 5 "$(awk -v a="$alone" 'BEGIN { print a + 6 }')" "$took_window" && pass ||
    failcase "silent server: the window after the 5-second limit, within about 6 s" \
      "after $took_window s; $alone s without a server"
fi
cmp -s "$target" "$old" && pass || failcase "silent server: the executable is unchanged"
update_server "$root" "$port" || { finish; exit 1; }

# --- Yes: the three processes hand over -------------------------------------------------------
# The test build pauses just before starting update.exe while the file KELVRA_TEST_HANDOVER_PAUSE
# names exists, after writing update.exe's path into it.
forget_requests
pause_flag="$scratch/handover-pause"
KELVRA_TEST_HANDOVER_PAUSE="$(winpath "$scratch")\\handover-pause" start_program "$(winpath "$target")"
answer yes
for ((i = 0; i < 600; i++)); do [[ -s "$pause_flag" ]] && break; sleep 0.1; done
if [[ -s "$pause_flag" ]]; then
  held_update="$(cat "$pause_flag")"
  check "Yes: nobody may open update.exe for writing before it starts" \
    "$(probe open-for-write "$held_update")" "refused 32"
  cmp -s "$(wine64 winepath -u "$held_update" 2>/dev/null)" "$new" && pass ||
    failcase "Yes: update.exe holds the checked bytes before it starts"
else
  failcase "Yes: the old program pauses before starting update.exe"
fi
rm -f "$pause_flag"
ended
check "Yes: the old program ends with 0" "$status" 0
if report; then
  check "Yes: the window belongs to the program at the old path" "$(field program)" \
    "$(winpath "$target")"
else
  failcase "Yes: the new version opens its window"
fi
cmp -s "$target" "$new" && pass || failcase "Yes: the executable holds exactly the new bytes"
capture timeout 120 "$win_wine" "$(winpath "$target")" -version
check "Yes: the program at the old path is 1.0.1" "$(tr -d '\r' <"$out")" "1.0.1"
check "Yes: nothing else in its folder" "$(files "$app")" "KelvraUpdater.exe updater.json "
requested | grep -q "$folder/$download" && pass ||
  failcase "Yes: the executable was downloaded" "$(requested)"
gone=""
for ((i = 0; i < 300; i++)); do
  [[ -z "$(update_folders)" ]] && { gone=1; break; }
  sleep 0.1
done
[[ -n "$gone" ]] && pass || failcase "Yes: the temporary folder is gone within 30 s" "$(update_folders)"
report && click $close
probe wait-gone 30000 >/dev/null && pass || failcase "Yes: the new version's window closes"

# --- Yes while a second copy runs: the previous version is removed at the next start ------------
# The second copy is the old program itself, waiting as update.exe would for a process that runs
# for a minute; it is ended by the test once the update is done. The installed program is an
# hour old, as an installed program is.
install_old "$app"
touch -d '1 hour ago' "$target"
old_sha="$(sha256sum "$old" | cut -d' ' -f1)"
wine64 "$probe" live-pid 90000 >"$scratch/second-parent" 2>/dev/null &
live=$!
for ((i = 0; i < 300; i++)); do [[ -s "$scratch/second-parent" ]] && break; sleep 0.1; done
"$win_wine" "$(winpath "$target")" -apply-app-update "$(winpath "$scratch")\\elsewhere\\KelvraUpdater.exe" \
  -update-parent "$(tr -d '\r\n' <"$scratch/second-parent")" -update-sha256 "$old_sha" >/dev/null 2>&1 &
second=$!
# Once it runs, its image is mapped and nobody may write the file.
running=""
for ((i = 0; i < 300; i++)); do
  [[ "$(probe open-for-write "$(winpath "$target")")" == refused* ]] && { running=1; break; }
  sleep 0.1
done
[[ -n "$running" ]] && pass || failcase "second copy: the old program runs from the target"
start_program "$(winpath "$target")"
answer yes
ended
check "second copy: the old program ends with 0" "$status" 0
if report; then
  check "second copy: the new version's window" "$(field program)" "$(winpath "$target")"
  click $close
  probe wait-gone 30000 >/dev/null || failcase "second copy: the new version's window closes"
else
  failcase "second copy: the new version opens its window"
fi
cmp -s "$target" "$new" && pass || failcase "second copy: the executable holds the new bytes"
backup="$(find "$app" -maxdepth 1 -name '.kelvra-previous-*.exe')"
[[ -n "$backup" ]] && cmp -s "$backup" "$old" && pass ||
  failcase "second copy: the previous version stays while the copy runs" "$(files "$app")"
kill "$second" "$live" 2>/dev/null
wait "$second" "$live" 2>/dev/null
second="" live=""
for ((i = 0; i < 300; i++)); do [[ -z "$(update_folders)" ]] && break; sleep 0.1; done
start_program "$(winpath "$target")"
if report; then
  for ((i = 0; i < 300; i++)); do
    [[ "$(files "$app")" == "KelvraUpdater.exe updater.json " ]] && break
    sleep 0.1
  done
  check "second copy: the previous version is gone after the next start" "$(files "$app")" \
    "KelvraUpdater.exe updater.json "
  click $close
else
  failcase "second copy: the next start opens the window"
fi
ended
check "second copy: the next start ends normally" "$status" 0

# --- A replacement that failed with the program file gone: its backup stays --------------------
# The failure's message named the backup as the previous version to restore, and it keeps that
# version's modification time. The other build starts from the same folder when update.exe's
# folder has aged: its sweep removes that folder, but the backup is not its own and stays.
if [[ "$win_wine" == wine32 ]]; then
  other_exe="$repo/build/win64/kelvra_updater_testserver.exe" other_wine=wine64
  other_name=KelvraUpdater-x64.exe
else
  other_exe="$repo/build/win32/kelvra_updater_testserver.exe" other_wine=wine32
  other_name=KelvraUpdater-x86.exe
fi
if [[ -f "$other_exe" ]] && { [[ "$other_wine" == wine64 ]] || wine32_available; }; then
  install_old "$app"
  stranded="$app/.kelvra-previous-0123456789abcdef.exe"
  mv "$target" "$stranded"
  cp "$other_exe" "$app/$other_name"
  aged="$temp/kelvra-app-update-0123456789abcdef"
  mkdir -p "$aged" && cp "$new" "$aged/update.exe"
  touch -d '1 hour ago' "$stranded" "$aged/update.exe" "$aged"
  "$other_wine" "$(winpath "$app/$other_name")" >"$out" 2>"$err" &
  program=$!
  answer no
  if report; then
    for ((i = 0; i < 300; i++)); do [[ -d "$aged" ]] || break; sleep 0.1; done
    [[ -d "$aged" ]] && failcase "stranded backup: the other build sweeps the aged update folder" ||
      pass
    cmp -s "$stranded" "$old" && pass ||
      failcase "stranded backup: the previous version stays under its backup name" "$(files "$app")"
    click $close
  else
    failcase "stranded backup: the other build opens its window"
  fi
  ended
  check "stranded backup: the other build ends normally" "$status" 0
  rm -rf "$aged"
else
  echo "stranded backup: no $other_wine for the other build, not run" >&2
fi

# --- Yes, then the server is gone: the download error, status 1, no window --------------------
install_old "$app"
start_program "$(winpath "$target")"
box="$(probe question-box 60000)"
read -r x y <<<"$(sed -n 's/^yes=//p' <<<"$box")"
stop_server
move_to "$x" "$y"
xdo click 1
error_box="$(timeout 120 wine64 "$probe" message-box 120000 2>/dev/null | tr -d '\r')"
ended
message="$(tr -d '\r' <"$err" | head -n 1)"
check "no network: status" "$status" 1
check "no network: box title" "$(sed -n 's/^title=//p' <<<"$error_box")" "$box_title"
check "no network: the box shows the download error" "$(sed -n 's/^text=//p' <<<"$error_box")" \
  "$message"
[[ "$message" == "Не удалось подключиться к серверу 127.0.0.1:$port ("* ]] && pass ||
  failcase "no network: the connection error" "$message"
probe window 0 >/dev/null && failcase "no network: no window" || pass
cmp -s "$target" "$old" && pass || failcase "no network: the executable is unchanged"
check "no network: no update folder" "$(update_folders)" ""
update_server "$root" "$port" || { finish; exit 1; }

# --- Yes in a read-only folder: the write-access message before any download -----------------
readonly_app="$scratch/readonly"
install_old "$scratch/writable"
mkdir -p "$readonly_app"
if mount --bind "$scratch/writable" "$readonly_app" 2>/dev/null; then
  mounted="$readonly_app"
  if mount -o remount,bind,ro "$readonly_app" 2>/dev/null && ! touch "$readonly_app/probe" 2>/dev/null; then
    forget_requests
    start_program "$(winpath "$readonly_app/KelvraUpdater.exe")"
    answer yes
    error_box="$(timeout 120 wine64 "$probe" message-box 60000 2>/dev/null | tr -d '\r')"
    ended
    check "read-only folder: status" "$status" 1
    check "read-only folder: message" "$(sed -n 's/^text=//p' <<<"$error_box")" \
      "Переместите программу в папку с доступом для записи и повторите обновление"
    check "read-only folder: standard error" "$(tr -d '\r' <"$err")" \
      "Переместите программу в папку с доступом для записи и повторите обновление"
    requested | grep -q "$folder/catalog.json" && pass ||
      failcase "read-only folder: the manifest was read" "$(requested)"
    requested | grep -q "$folder/$download" &&
      failcase "read-only folder: nothing is downloaded" "$(requested)" || pass
    check "read-only folder: no update folder" "$(update_folders)" ""
  else
    failcase "read-only folder: a read-only bind mount"
  fi
  umount "$readonly_app" && mounted=""
else
  echo "read-only folder: skipped, a bind mount needs root" >&2
fi

# --- Yes with a read-only program file: the write-access message before any download -----------
# Wine shows a file without write permission as read-only.
install_old "$app"
chmod a-w "$target"
forget_requests
start_program "$(winpath "$target")"
answer yes
error_box="$(timeout 120 wine64 "$probe" message-box 60000 2>/dev/null | tr -d '\r')"
ended
check "read-only file: status" "$status" 1
check "read-only file: message" "$(sed -n 's/^text=//p' <<<"$error_box")" \
  "Переместите программу в папку с доступом для записи и повторите обновление"
requested | grep -q "$folder/$download" &&
  failcase "read-only file: nothing is downloaded" "$(requested)" || pass
cmp -s "$target" "$old" && pass || failcase "read-only file: the executable is unchanged"
check "read-only file: nothing else in its folder" "$(files "$app")" "KelvraUpdater.exe updater.json "
check "read-only file: no update folder" "$(update_folders)" ""
chmod u+w "$target"

# --- update.exe by hand -------------------------------------------------------------------------
install_old "$app"
rm -f "$app/updater.json"
mkdir -p "$scratch/update"
cp "$new" "$scratch/update/update.exe"
update="$(winpath "$scratch/update/update.exe")"
ended_pid="$(probe ended-pid)"
[[ "$ended_pid" =~ ^[0-9]+$ ]] || failcase "the id of a process that has ended" "$ended_pid"
# refused NAME MESSAGE UPDATE_EXE ARGS...: the start-error box shows MESSAGE, nothing on
# standard error, status 1, and the folder of the old program is as it was.
refused() {
  local name="$1" message="$2"
  shift 2
  start_program "$@"
  local shown
  shown="$(timeout 120 wine64 "$probe" message-box 60000 2>/dev/null | tr -d '\r')"
  ended
  check "$name: message" "$(sed -n 's/^text=//p' <<<"$shown")" "$message"
  check "$name: box title" "$(sed -n 's/^title=//p' <<<"$shown")" "$box_title"
  check "$name: status" "$status" 1
  check "$name: nothing on standard output and error" "$(cat "$out" "$err")" ""
  cmp -s "$target" "$old" && pass || failcase "$name: the target is unchanged"
  check "$name: nothing else in the folder" "$(files "$app")" "KelvraUpdater.exe "
}
bad_path="Некорректный путь обновления программы"
win_target="$(winpath "$target")"
refused "relative target, with -check-app-update after it" "$bad_path" "$update" \
  -check-app-update -apply-app-update KelvraUpdater.exe -update-parent "$ended_pid" -update-sha256 "$new_sha"
refused ".exe.bak target" "$bad_path" "$update" \
  -apply-app-update "$win_target.bak" -update-parent "$ended_pid" -update-sha256 "$new_sha"
refused "parent 0" "$bad_path" "$update" \
  -apply-app-update "$win_target" -update-parent 0 -update-sha256 "$new_sha"
# An altered update.exe, for a target written .EXE: the path is accepted, the bytes are not.
mkdir -p "$scratch/altered"
cp "$new" "$scratch/altered/update.exe"
printf 'x' >>"$scratch/altered/update.exe"
refused "altered update.exe, target .EXE" "Файл обновления изменился" \
  "$(winpath "$scratch/altered/update.exe")" \
  -apply-app-update "${win_target%.exe}.EXE" -update-parent "$ended_pid" -update-sha256 "$new_sha"

# The target held open by another program, without delete sharing, for longer than the limit.
start_held=$SECONDS
wine64 "$probe" hold-file "$win_target" 40000 >"$scratch/held" 2>/dev/null &
holder=$!
for ((i = 0; i < 300; i++)); do grep -q held "$scratch/held" 2>/dev/null && break; sleep 0.1; done
if grep -q held "$scratch/held"; then
  started=$SECONDS
  refused "target held open" "Закройте другие копии программы и повторите обновление" "$update" \
    -apply-app-update "$win_target" -update-parent "$ended_pid" -update-sha256 "$new_sha"
  took=$((SECONDS - started))
  ((took >= 15)) && pass || failcase "target held open: tried for the 15 s limit" "gave up after $took s"
else
  failcase "another program holds the target"
fi
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=""

# A parent that stays alive for a few seconds: update.exe leaves the target alone until it has
# ended, then replaces it at once and restarts it.
wine64 "$probe" live-pid 6000 >"$scratch/alive-parent" 2>/dev/null &
live=$!
for ((i = 0; i < 300; i++)); do [[ -s "$scratch/alive-parent" ]] && break; sleep 0.1; done
start_program "$update" -apply-app-update "$win_target" -update-parent "$(tr -d '\r\n' <"$scratch/alive-parent")" \
  -update-sha256 "$new_sha"
untouched=1
while kill -0 "$live" 2>/dev/null; do
  cmp -s "$target" "$old" || untouched=""
  sleep 0.1
done
wait "$live" 2>/dev/null
live=""
[[ -n "$untouched" ]] && pass || failcase "alive parent: the target is untouched while it runs"
replaced=""
for ((i = 0; i < 150; i++)); do cmp -s "$target" "$new" && { replaced=1; break; }; sleep 0.1; done
[[ -n "$replaced" ]] && pass || failcase "alive parent: the target is replaced within 15 s of its end"
if report; then
  click $close
  probe wait-gone 30000 >/dev/null || failcase "alive parent: the window closes"
else
  failcase "alive parent: the program restarts with its window"
fi
ended
check "alive parent: update.exe ends with 0" "$status" 0
check "alive parent: nothing else in the folder" "$(files "$app")" "KelvraUpdater.exe "
cp "$old" "$target"

# A parent that has already ended: no wait; the target is replaced and restarted, and the
# restarted program opens its window. The update.exe it was told to remove lies outside the
# temporary folder and stays.
started=$SECONDS
start_program "$update" -apply-app-update "$win_target" -update-parent "$ended_pid" \
  -update-sha256 "$new_sha"
ended
check "ended parent: update.exe ends with 0" "$status" 0
if report; then
  took=$((SECONDS - started))
  check "ended parent: the restarted program's window" "$(field program)" "$win_target"
  ((took < 60)) && pass || failcase "ended parent: no wait for it" "$took s"
  click $close
  probe wait-gone 30000 >/dev/null || failcase "ended parent: the window closes"
else
  failcase "ended parent: the program restarts with its window"
fi
cmp -s "$target" "$new" && pass || failcase "ended parent: the target holds the new bytes"
check "ended parent: nothing else in the folder" "$(files "$app")" "KelvraUpdater.exe "
[[ -f "$scratch/update/update.exe" ]] && pass ||
  failcase "ended parent: an update.exe outside the temporary folder is not removed"

finish
