#!/usr/bin/env bash
# The Linux executable's run modes, end to end.
set -u
source "$(dirname "$0")/lib.sh"
exe="$repo/build/native/kelvra-updater"
nodevice=$'Подключите прибор по USB и дождитесь появления обоих дисков\n'
usage=$'Использование: kelvra-updater [параметры]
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
  -index-bins текст
    \tсоздать catalog.json в папке с BIN
  -licenses
    \tпоказать лицензии компонентов
  -probe
    \tпоказать данные подключённого шлюза
  -update-parent число
    \tпроцесс предыдущей версии
  -update-sha256 текст
    \tSHA-256 обновления
  -version
    \tпоказать версию программы
'
help="$usage"$'Команды для публикации (у каждой свой -h):
  release keygen|build|verify
    \tкаталог прошивок: ключ подписи, папка публикации, её проверка
  app-release build|verify
    \tобновление программы: манифест с двумя EXE, его проверка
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

finish
