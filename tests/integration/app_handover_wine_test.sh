#!/usr/bin/env bash
# The program replacing itself under Xvfb + Wine, for real (the x64 build, or with
# KELVRA_TEST_ARCH=x86 the x86 one, which takes the manifest's "386" file): version 1.0.0 of the program built
# for the test servers (kelvra_updater_testserver) lies in a folder whose name has a space and
# Cyrillic letters, with updater.json for the local firmware API service. A local HTTPS server
# serves the folder that "app-release build" makes for version 1.0.1
# (kelvra_updater_testserver_next), signed with the throwaway key the test builds trust.
#   - The question is answered No with a real click: the old window opens, nothing changes.
#   - Yes: the old program hands over to update.exe and ends with 0; the executable's path then
#     holds exactly the new bytes, the new version's window opens, and the temporary folder is
#     gone within 30 s.
#   - Yes with the server gone after the question: the download error in the start-error box,
#     status 1, no window.
#   - Yes in a read-only folder (a read-only bind mount, since root ignores file modes), and
#     with a read-only program file: the write-access message, and no request for the
#     executable reaches the server.
#   - update.exe run by hand: refused arguments, an altered update.exe, a parent that has ended,
#     and a target held open by another program for longer than the 15-second limit.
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
service_pid="" update_pid="" program="" holder="" mounted=""
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null; [[ -n "$holder" ]] && kill "$holder" 2>/dev/null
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
leftovers() { find "$temp" -maxdepth 1 -name 'kelvra-app-update-*' 2>/dev/null; }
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
check "No: no update folder" "$(leftovers)" ""
requested | grep -q "$download" && failcase "No: nothing is downloaded" "$(requested)" || pass

# --- Yes: the three processes hand over -------------------------------------------------------
forget_requests
start_program "$(winpath "$target")"
answer yes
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
  [[ -z "$(leftovers)" ]] && { gone=1; break; }
  sleep 0.1
done
[[ -n "$gone" ]] && pass || failcase "Yes: the temporary folder is gone within 30 s" "$(leftovers)"
report && click $close
probe wait-gone 30000 >/dev/null && pass || failcase "Yes: the new version's window closes"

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
check "no network: no update folder" "$(leftovers)" ""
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
    check "read-only folder: no update folder" "$(leftovers)" ""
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
check "read-only file: no update folder" "$(leftovers)" ""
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
