#!/usr/bin/env bash
# The Linux executable's run modes, end to end.
set -u
source "$(dirname "$0")/lib.sh"
exe="$repo/build/native/kelvra-updater"
nodevice=$'Подключите прибор по USB и дождитесь появления обоих дисков\n'
usage=$'Использование: kelvra-updater [параметры]
  -all
    \tдля -flash: все подключённые приборы параллельно
  -apply-app-update текст
    \tустановить проверенное обновление
  -catalog текст
    \tпуть или HTTPS-адрес каталога
  -check-app-update
    \tпроверить обновление программы
  -check-catalog
    \tпроверить каталог и BIN без подключения к шлюзу
  -cleanup-app-update текст
    \tудалить временный файл обновления
  -config текст
    \tпуть к updater.json
  -devices
    \tпоказать диски приборов и почему прибор не найден
  -family текст
    \tдля -fetch-kit: семейство gateways или orvell-arc-m вместо подключённых приборов
  -fetch-kit
    \tскачать прошивки подключённых приборов в комплект для работы без интернета (-out, -json)
  -flash
    \tобновить прошивку подключённого прибора без окна
  -index-bins текст
    \tсоздать catalog.json в папке с BIN
  -json
    \tдля -flash: события строками JSON; для -devices и -fetch-kit: JSON
  -licenses
    \tпоказать лицензии компонентов
  -out текст
    \tдля -fetch-kit: новая папка комплекта
  -pid текст
    \tдля -fetch-kit: PID прибора этого семейства
  -probe
    \tпоказать данные подключённого шлюза
  -serial текст
    \tдля -flash: только прибор с этим серийным номером
  -update-parent число
    \tпроцесс предыдущей версии
  -update-sha256 текст
    \tSHA-256 обновления
  -version
    \tпоказать версию программы
  -watch
    \tдля -flash: прошивать приборы по мере подключения, до Ctrl+C
'
help="$usage"$'Команды для публикации (у каждой свой -h):
  release keygen|build|verify
    \tкаталог прошивок: ключ подписи, папка публикации, её проверка
  app-release build|verify
    \tобновление программы: манифест с двумя EXE, его проверка
Прошивка из командной строки (-flash [-serial S | -all | -watch] [-json], каталог как для
-check-catalog): прибор прошивается, только если проверка каталога предлагает ему
обновление. Код выхода 0: все приборы обновлены или обновление не требуется; 1: ошибка;
2: неверные параметры. Ctrl+C: новые приборы не начинаются, начатая запись UPDATE.BIN
завершается; второй Ctrl+C останавливает сразу. С -watch команда ждёт приборы и прошивает
каждый по мере подключения, один раз за подключение, до Ctrl+C. -devices показывает диски
приборов и почему прибор не найден.
'

capture "$exe" -version
expect "version" 0 $'1.0.0\n' ""
capture "$exe" -probe --cleanup-app-update=/nonexistent -version extra
expect "version wins over every other option" 0 $'1.0.0\n' ""
capture "$exe" -licenses
expect "licences byte for byte" 0 "@$repo/resources/licenses.txt" ""
capture "$exe" -h
expect "help on standard error with status 0" 0 "" "$help"
capture "$exe" --help -bogus
expect "help stops before later arguments" 0 "" "$help"
capture "$exe" -bogus
expect "unknown option" 2 "" $'неизвестный параметр: -bogus\n'"$usage"
capture "$exe" -update-parent abc
expect "malformed integer" 2 "" $'некорректное значение "abc" параметра -update-parent\n'"$usage"
capture "$exe" -check-app-update -apply-app-update KelvraUpdater.exe -update-parent 4242
expect "applying wins over the update check; a relative target is refused" 1 "" \
  $'Некорректный путь обновления программы\n'
capture "$exe" -probe
expect "probe without a device" 1 "" "$nodevice"
capture "$exe" -probe release
expect "release after an option is an ordinary argument" 1 "" "$nodevice"
capture "$exe" -probe -check-catalog
expect "probe wins over the catalog check" 1 "" "$nodevice"
capture "$exe" release keygen
expect "release hands its arguments to the release command" 1 "" $'Укажите путь для нового ключа через -key\n'
capture "$exe" -index-bins /nonexistent -probe
expect "indexing wins over the probe" 1 "" "*"
grep -q '^open /nonexistent: ' "$err" && pass || failcase "indexing wins over the probe: its own error" "$(cat "$err")"
capture "$exe" -flash -all -json -catalog /nonexistent/catalog.json
expect "flash without a device: the command's own error, nothing on standard output" 1 "" "$nodevice"
capture "$exe" -flash -check-catalog -catalog /nonexistent/catalog.json
expect "the catalog check wins over the flash" 1 "" $'open /nonexistent/catalog.json: No such file or directory\n'
capture "$exe" -flash -serial
expect "flash: -serial without its value" 2 "" $'параметру нужно значение: -serial\n'"$usage"
capture "$exe" -flash -all -serial 1111111111 -catalog /nonexistent/catalog.json
expect "flash: -serial and -all are alternatives" 2 "" $'параметры -serial и -all исключают друг друга\n'"$usage"
# The options of -flash name no mode of their own: without -flash the window would start
# and silently drop them.
for stray in "-all" "-watch" "-json" "-serial 1111111111"; do
  # shellcheck disable=SC2086 # the option and its value are two arguments
  capture "$exe" $stray -catalog /nonexistent/catalog.json
  expect "$stray without -flash" 2 "" $'параметры -serial, -all, -watch и -json действуют только вместе с -flash\n'"$usage"
done
capture "$exe" -flash -all -devices -catalog /nonexistent/catalog.json
expect "-devices, a reading mode, wins over -flash" 0 $'Дисков приборов не найдено\n' ""
capture "$exe" -probe -devices
expect "-probe wins over -devices" 1 "" "$nodevice"
capture "$exe" -flash -watch -serial 1111111111 -catalog /nonexistent/catalog.json
expect "flash: -serial and -watch are alternatives" 2 "" $'параметры -serial и -watch исключают друг друга\n'"$usage"
capture "$exe" -version -json
expect "version still wins over the options of -flash" 0 $'1.0.0\n' ""
# Nor do those of -fetch-kit.
for stray in "-out kit" "-family gateways" "-pid 0801"; do
  # shellcheck disable=SC2086 # the option and its value are two arguments
  capture "$exe" $stray -catalog /nonexistent/catalog.json
  expect "$stray without -fetch-kit" 2 "" $'параметры -out, -family и -pid действуют только вместе с -fetch-kit\n'"$usage"
done
capture "$exe" -fetch-kit -family gateways -pid 0801 -catalog /nonexistent/catalog.json -out kit
expect "-fetch-kit from an unsigned local catalog" 1 "" \
  $'Комплект прошивок собирается из подписанного каталога: укажите сервер прошивок или HTTPS-адрес каталога\n'

# --- -flash against a live simulated device ------------------------------------------------
# The test build of the program takes the device's two folders as its volumes
# (KELVRA_TEST_VOLUMES); no FAT volume is mounted here.
testexe="$repo/build/native/kelvra_updater_testserver"
sim="$repo/build/native/kelvra-device-sim"
tool="$repo/build/native/fixture_tool"
dev="$scratch/dev"
sim_pid=""
stop_sim() { [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; sim_pid=""; }
trap 'stop_sim; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/pub"
"$tool" image 0801 0x1024 "$scratch/pub/0801-1.24.bin" >/dev/null
"$exe" -index-bins "$scratch/pub" >/dev/null
catalog="$scratch/pub/catalog.json"
"$sim" layout "$dev" --family gateway --pid 0801 --serial 1111111111 --version 1.23
printf 'GW_SETS\t%s\nGW_DATA\t%s\n' "$dev/sets" "$dev/data" >"$scratch/volumes"
export KELVRA_TEST_VOLUMES="$scratch/volumes"
# The image is never taken, so what the program wrote stays to be looked at.
"$sim" live "$dev" --ignore >"$scratch/sim.log" 2>&1 &
sim_pid=$!
wait_line "$scratch/sim.log" "watching $dev/sets" || failcase "the device watches" "$(cat "$scratch/sim.log")"
tree() { (cd "$dev" && find . -type f -exec sha256sum {} + | LC_ALL=C sort); }

before="$(tree)"
capture "$testexe" -flash -all -serial 1111111111 -json -catalog "$catalog"
if [[ "$status" == 2 && "$(head -n 1 "$err")" == "параметры -serial и -all исключают друг друга" &&
      ! -s "$out" && "$(tree)" == "$before" ]]; then
  pass
else
  failcase "-flash -all -serial with a device: malformed options, nothing written" "status $status" "$(head -n 1 "$err")"
fi

# The reader of the JSON lines quits after the first "writing" line, while the write gate holds
# UPDATE.BIN at 64 KiB; the write is let go only once the reader has gone. The program must
# not die of the closed pipe: the write ends whole, the command stops and says why.
gate="$scratch/gate"
touch "$gate"
mkfifo "$scratch/pipe"
sed -n '/"writing"/{p;q}' <"$scratch/pipe" >"$scratch/first" &
reader=$!
LD_PRELOAD="$repo/build/native/libwrite_gate.so" KELVRA_WRITE_GATE="$gate" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  timeout 120 "$testexe" -flash -json -catalog "$catalog" >"$scratch/pipe" 2>"$err" &
flasher=$!
wait "$reader"
rm -f "$gate"
status=0
wait "$flasher" || status=$?
closed="Вывод команды закрыт: новые приборы не начаты, начатая запись UPDATE.BIN завершена (write stdout: Broken pipe)
1111111111  PID 0801: остановлен после записи UPDATE.BIN целиком: прибор может установить его сам, проверьте UPDATE.TXT"
grep -q '"phase":"writing"' "$scratch/first" && pass || failcase "closed output: the reader saw a writing line" "$(cat "$scratch/first")"
if [[ "$status" == 1 && "$(cat "$err")" == "$closed" ]]; then
  pass
else
  failcase "closed output: status 1 and the reason on standard error" "status $status" "stderr: $(cat "$err")"
fi
cmp -s "$dev/sets/UPDATE.BIN" "$scratch/pub/0801-1.24.bin" && pass ||
  failcase "closed output: UPDATE.BIN is whole" "$(stat -c %s "$dev/sets/UPDATE.BIN" 2>&1) bytes"
stop_sim

finish
