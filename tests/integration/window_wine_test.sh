#!/usr/bin/env bash
# The desktop window under Xvfb + wine64 at 96, 120, 144 and 288 dpi (Wine's LogPixels): the
# window and each of its controls as the window probe reads them (class, id, text, visibility,
# enabled state, rectangle, font), the rounded region, a few pixels whose colour the theme
# fixes, and closing by the close command while idle. Nothing is attached, so the window
# settles in "Ожидаем прибор". Screenshots go to build/test-screenshots/.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
wine_prefix_init || { failcase "wine prefix"; finish; exit 1; }
exe="$repo/build/win64/KelvraUpdater.exe"
probe="$repo/build/win64/window_probe.exe"
shots="$repo/build/test-screenshots"
mkdir -p "$shots"

set_dpi() {
  wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
program=""
trap 'set_dpi 96; [[ -n "$program" ]] && kill "$program" 2>/dev/null' EXIT

# The controls in creation order: class id x y w h font-size font-weight visible text. After them
# comes the progress control (checked on its own), hidden while no bar is drawn.
controls=(
  "Static 0 26 17 100 21 17 600 1 КЕЛВРА"
  "Static 0 273 17 136 20 15 400 1 Ожидаем USB"
  "Static 0 26 55 460 40 29 700 1 Обновление прошивки"
  "Static 0 26 105 215 20 15 400 1 Серийный номер"
  "Static 0 260 105 215 20 15 400 1 PID"
  "Static 0 26 128 215 23 17 600 1 —"
  "Static 0 260 128 215 23 17 600 1 —"
  "Static 0 26 172 215 20 15 400 1 Установленная версия"
  "Static 0 260 172 215 20 15 400 1 Версия в"$'\xc2\xa0'"каталоге"  # a no-break space
  "Static 0 26 195 212 38 29 700 1 —"
  "Static 0 260 195 215 38 29 700 1 —"
  "Static 0 26 248 460 23 17 600 1 Ожидаем прибор"
  "Static 0 26 275 460 47 15 400 1 Подключите прибор по USB и дождитесь появления обоих дисков"
  "Static 0 26 297 230 20 15 400 0 "
  "Static 0 429 297 57 20 15 400 0 "
  "Button 103 431 10 31 32 15 400 1 Свернуть"
  "Button 104 466 10 31 32 15 400 1 Закрыть"
  "Button 105 14 338 195 36 15 400 1 Прибор 0 из 0  ›"
  "Button 101 240 338 114 36 15 400 1 Проверить"
  "Button 102 366 338 120 36 15 400 1 Обновить"
)
# Nothing attached and the first check over: only "Обновить" and the device choice are off.
enabled_ids=" 0 101 103 104 "

# Pixels in layout units and the colour there: card surface, divider, badge, badge dot, the
# focus ring of "Проверить" (focused at start) in its ink and its fill inside the ring, the
# disabled fill of "Обновить".
pixels=(
  "500 200 #FFFFFF"
  "100 160 #DCE2EA"
  "270 26 #F1F3F6"
  "265 26 #788497"
  "242 356 #114BAF"
  "297 344 #FFFFFF"
  "376 356 #EFF1F5"
)

# 288 dpi makes the window larger than the 1280 × 1024 screen: it goes to 0, 0, and most of
# it is off the screen, so no pixels are read there.
for dpi in 96 120 144 288; do
  s() { echo $((($1 * dpi + 48) / 96)); }
  set_dpi "$dpi"
  wine64 "$exe" -catalog 'Z:\nonexistent\catalog.json' >"$out" 2>"$err" &
  program=$!
  # The first check is over once the status says so.
  wine64 "$probe" wait-text 11 "Ожидаем прибор" 60000 >/dev/null 2>&1 ||
    failcase "$dpi dpi: the window settles in \"Ожидаем прибор\"" "$(tr -d '\r' <"$err" | head -n 3)"
  # A probe that read nothing while the window was there (seen once in ten runs on a busy
  # machine, its cause not yet known) is asked again; its status and errors go to the log.
  for ((k = 0; k < 3; k++)); do
    wine64 "$probe" window 5000 >"$scratch/seen" 2>"$scratch/probe.err"
    probe_status=$?
    seen="$(tr -d '\r' <"$scratch/seen")"
    [[ -n "$seen" ]] && break
    echo "probe window read nothing (status $probe_status): $(head -c 500 "$scratch/probe.err")"
  done
  field() { sed -n "s/^$1=//p" <<<"$seen"; }

  w=$(s 512) h=$(s 390)
  # Centred in the work area of the pointer's monitor (here the whole screen), and inside it.
  IFS=, read -r wl wt wr wb <<<"$(field workarea)"
  x=$(((wr - wl - w) / 2)) y=$(((wb - wt - h) / 2))
  ((x < 0)) && x=0
  ((y < 0)) && y=0
  x=$((wl + x)) y=$((wt + y))
  checks=(
    "title|КЕЛВРА · Обновление прошивки"
    # Created 0x820A0000; shown, and with the clipping of siblings the system adds to every
    # top-level window.
    "style|0x960A0000"
    "exstyle|0x00040000"
    "dpi|$dpi"
    "window|$x,$y,$((x + w)),$((y + h))"
    "client|0,0,$w,$h"
    "region|0,0,$w,$h"
    "corner|$(s 34)"
  )
  for c in "${checks[@]}"; do
    name="${c%%|*}" want="${c#*|}"
    got="$(field "$name")"
    [[ "$got" == "$want" ]] && pass || failcase "$dpi dpi: $name" "got '$got', want '$want'"
  done

  mapfile -t children < <(grep '^child=' <<<"$seen")
  if [[ ${#children[@]} -ne $((${#controls[@]} + 1)) ]]; then
    failcase "$dpi dpi: ${#controls[@]} controls and the progress control" "got ${#children[@]}"
  fi
  # Exactly over the track, 0 to 100, at 0 and hidden: no bar is drawn while idle.
  want="child=20 class=msctls_progress32 id=0 visible=0 enabled=1"
  want+=" rect=$(s 26),$(s 320),$(s 486),$(s 326) font=none extent=0 text="
  got="$(sed 's/ extent=[-0-9]*/ extent=0/' <<<"${children[20]:-}")"
  [[ "$got" == "$want" ]] && pass || failcase "$dpi dpi: the progress control" "got  $got" "want $want"
  got="$(field progress)" want="20 pos=0 range=0,100 marquee=0"
  [[ "$got" == "$want" ]] && pass || failcase "$dpi dpi: the progress control's value" "got  $got" "want $want"
  for i in "${!controls[@]}"; do
    read -r class id cx cy cw ch size weight visible text <<<"${controls[$i]}"
    # The texts keep their own spacing (the device choice has two spaces before the arrow).
    text="$(cut -d' ' -f10- <<<"${controls[$i]}")"
    enabled=0
    [[ "$enabled_ids" == *" $id "* ]] && enabled=1
    want="child=$i class=$class id=$id visible=$visible enabled=$enabled"
    want+=" rect=$(s "$cx"),$(s "$cy"),$(($(s "$cx") + $(s "$cw"))),$(($(s "$cy") + $(s "$ch")))"
    want+=" font=Inter/-$(s "$size")/$weight text=$text"
    got="$(sed 's/ extent=[-0-9]*//' <<<"${children[$i]:-}")"
    if [[ $i -eq 12 ]]; then
      # The detail is as high as the whole lines it holds, down to the buttons at most. Its
      # own text, what a screen reader reads, is the whole message: the lines are only painted.
      IFS=, read -r l t r b <<<"$(sed 's/.* rect=\([-0-9,]*\) .*/\1/' <<<"$got")"
      ((b > t && b <= $(s 338))) && pass ||
        failcase "$dpi dpi: the detail's lines end above the buttons" "rect $l,$t,$r,$b"
      want="$(sed 's/ rect=[-0-9,]* / rect= /' <<<"$want")"
      got="$(sed 's/ rect=[-0-9,]* / rect= /' <<<"$got")"
    fi
    [[ "$got" == "$want" ]] && pass || failcase "$dpi dpi: control $i" "got  $got" "want $want"
  done
  # Every label but the detail, which wraps on purpose, holds its text on one line.
  for i in "${!children[@]}"; do
    [[ $i -eq 12 || "${children[$i]}" != *" class=Static "* ]] && continue
    IFS=, read -r l t r b <<<"$(sed 's/.* rect=\([-0-9,]*\) .*/\1/' <<<"${children[$i]}")"
    e="$(sed 's/.* extent=\([-0-9]*\) .*/\1/' <<<"${children[$i]}")"
    ((e >= 0 && e <= r - l)) && pass ||
      failcase "$dpi dpi: the text of control $i on one line" "$e pixels in $((r - l))"
  done

  points=()
  ((dpi > 144)) && pixels_now=() || pixels_now=("${pixels[@]}")
  for p in "${pixels_now[@]}"; do
    read -r px py colour <<<"$p"
    points+=("$(s "$px"),$(s "$py")")
  done
  colours=""
  # A probe that read nothing while the window was there (seen once in several runs) is asked
  # again.
  for ((k = 0; k < 3 && ${#points[@]} > 0; k++)); do
    colours="$(wine64 "$probe" pixels "${points[@]}" 2>"$scratch/probe.err" | tr -d '\r')"
    [[ -n "$colours" ]] && break
    echo "probe pixels read nothing: $(head -c 500 "$scratch/probe.err")"
  done
  for i in "${!pixels_now[@]}"; do
    read -r px py colour <<<"${pixels_now[$i]}"
    got="$(sed -n "s/^${points[$i]}=//p" <<<"$colours")"
    [[ "$got" == "$colour" ]] && pass ||
      failcase "$dpi dpi: colour at ($px, $py) units" "got '$got', want '$colour'"
  done
  # Asked again when the probe found no window (see the report above); its status and errors
  # go to the log.
  for ((k = 0; k < 3; k++)); do
    wine64 "$probe" screenshot "Z:${shots//\//\\}\\window-${dpi}dpi.png" >"$scratch/said" \
      2>"$scratch/probe.err"
    probe_status=$?
    colours="$(tr -d '\r' <"$scratch/said" | sed -n 's/^colours=//p')"
    [[ -n "$colours" ]] && break
    echo "probe screenshot read nothing (status $probe_status): $(head -c 500 "$scratch/probe.err")"
  done
  # A picture of one colour shows nothing of the window.
  ((${colours:-0} > 1)) && pass || failcase "$dpi dpi: screenshot" "${colours:-no} colours"

  # Idle, the close command ends the program normally. Should it not, the test says what the
  # window showed instead of waiting for ever.
  wine64 "$probe" command 104 >/dev/null 2>&1 || failcase "$dpi dpi: the probe sends the close command"
  if ! wine64 "$probe" wait-gone 20000 >/dev/null 2>&1; then
    failcase "$dpi dpi: the close command ends the program" \
      "$(wine64 "$probe" window 5000 2>/dev/null | tr -d '\r' | grep -E '^(focus|child=1[1-9] )')"
    kill "$program" 2>/dev/null
  fi
  wait "$program"
  status=$?
  program=""
  [[ $status -eq 0 ]] && pass || failcase "$dpi dpi: closed while idle, status 0" "status $status"
done

finish
