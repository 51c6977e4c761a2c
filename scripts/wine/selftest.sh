#!/usr/bin/env bash
# Proves the Wine drive simulation in lib.sh: builds drivecheck.exe, shows
# simulated volumes to it under wine64 and checks what Windows reports, that
# files are served, and that every way out leaves no loop device, link or
# registry value behind. Needs root (loop devices).
#
#   scripts/wine/selftest.sh        # uses build/wine-selftest/, its own prefix
#
# Ends with "selftest: N passed, M failed"; exits 1 if anything failed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
out="$repo/build/wine-selftest"
# A prefix of its own, so the selftest can run beside other Wine tests.
export KELVRA_WINEPREFIX="${KELVRA_WINEPREFIX:-$out/prefix}"
# shellcheck source=lib.sh
source "$here/lib.sh"
wine_env

passed=0
failed=0
pass() { passed=$((passed + 1)); printf 'ok   %s\n' "$1"; }
fail() { failed=$((failed + 1)); printf 'FAIL %s\n' "$1"; [[ -n "${2:-}" ]] && printf '     %s\n' "$2"; return 0; }
# check NAME COMMAND...: passes when COMMAND succeeds.
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }
finish() {
    printf 'selftest: %d passed, %d failed\n' "$passed" "$failed"
    ((failed == 0))
}
abort() { fail "$1" "${2:-}"; sim_drives_clear; finish; exit 1; }

trap sim_drives_clear EXIT

# ---- build and prefix ------------------------------------------------------

mkdir -p "$out"
exe="$out/drivecheck.exe"
if x86_64-w64-mingw32-gcc-posix -municode -O2 -Wall -Wextra -Werror \
    -o "$exe" "$here/drivecheck.c" 2>"$out/build.log"; then
    pass "drivecheck.exe builds"
else
    abort "drivecheck.exe builds" "$(cat "$out/build.log")"
fi

t0=$SECONDS
wine_prefix_init || abort "wine prefix is created" "see $WINEPREFIX.init.log"
pass "wine prefix ready in $((SECONDS - t0)) s ($WINEPREFIX)"

# A run killed earlier may have left drives behind.
sim_drives_clear

dc() { timeout 120 wine64 "$exe" "$@" 2>/dev/null; }

# drive_line OUTPUT LETTER: the drivecheck line of that drive, if any.
drive_line() { grep -F "drive ${2^^}:\\ " <<<"$1" || true; }

# expect_drive OUTPUT LETTER TYPE LABEL FS: the drive is listed with exactly
# that type, label and file system.
expect_drive() {
    local line want
    line=$(drive_line "$1" "$2")
    want="type=$3 label=$4 fs=$5 serial="
    if [[ -n $line && "${line#drive ?:\\ }" == "$want"* ]]; then
        pass "${2^^}: reports type $3, label '$4', fs $5"
    else
        fail "${2^^}: reports type $3, label '$4', fs $5" "got: ${line:-<drive missing>}"
    fi
}

expect_absent() {
    local l
    for l in "${@:2}"; do
        local line
        line=$(drive_line "$1" "$l")
        if [[ -z $line ]]; then pass "${l^^}: absent"; else fail "${l^^}: absent" "got: $line"; fi
    done
}

hex() { od -An -tx1 -v | tr -d ' \n' | tr 'a-f' 'A-F'; }

# no_loops_for IMAGE...: none of the images backs a loop device, even one
# whose image file is deleted already (losetup -j cannot see those).
no_loops_for() {
    local img all
    all=$(losetup -a)
    for img in "$@"; do
        grep -qF "($img" <<<"$all" && return 1
    done
    return 0
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-selftest.XXXXXX")
trap 'sim_drives_clear; rm -rf -- "$work"' EXIT

# ---- a gateway on E: and F: ------------------------------------------------

before=$(dc)
expect_absent "$before" e f

pid=0801 serial=1234567890 version=1.23 crc=ABCD1234
t0=$SECONDS
if sim_gateway e f "$work/gw" "$pid" "$serial" "$version" "$crc"; then
    pass "sim_gateway e f ($((SECONDS - t0)) s)"
else
    abort "sim_gateway e f"
fi
state_file="$WINEPREFIX/kelvra-sim.state"
img_e=$(sim_drive_image e)
img_f=$(sim_drive_image f)

now=$(dc)
expect_drive "$now" e 2 GW_SETS FAT
expect_drive "$now" f 2 GW_DATA FAT32

want_settings=$(printf 'FW_VERSION=%s\r\nSERIAL_NUM=%s\r\n' "$version" "$serial" | hex)
got=$(dc 'E:\SETTINGS.TXT')
if grep -qx "data $want_settings" <<<"$got"; then
    pass "E:\\SETTINGS.TXT reads FW_VERSION and SERIAL_NUM with CRLF"
else
    fail "E:\\SETTINGS.TXT reads FW_VERSION and SERIAL_NUM with CRLF" "got: $got"
fi

want_names=$(printf '%s\n' "PID $pid" "VER $version" "$serial" "CRC32 $crc" | sort)
# shellcheck disable=SC1003  # a Windows path, not an escape
got_names=$(dc 'F:\' | sed -n 's/^entry \(.*\) size=[0-9]*$/\1/p' | sort)
if [[ "$got_names" == "$want_names" ]]; then
    pass "F:\\ lists the marker files"
else
    fail "F:\\ lists the marker files" "got: $(tr '\n' '|' <<<"$got_names")"
fi

# The images must hold the same files, so mtools-based checks agree with Wine.
if [[ "$(MTOOLS_SKIP_CHECK=1 mtype -i "$img_e" ::/SETTINGS.TXT | hex)" == "$want_settings" ]]; then
    pass "GW_SETS image holds SETTINGS.TXT"
else
    fail "GW_SETS image holds SETTINGS.TXT"
fi
img_names=$(MTOOLS_SKIP_CHECK=1 mdir -b -i "$img_f" ::/ | sed 's|^::/||' | sort)
if [[ "$img_names" == "$want_names" ]]; then
    pass "GW_DATA image holds the marker files"
else
    fail "GW_DATA image holds the marker files" "got: $(tr '\n' '|' <<<"$img_names")"
fi
check "both images are attached to loop devices" \
    test -n "$(losetup -j "$img_e")" -a -n "$(losetup -j "$img_f")"

# ---- clearing ----------------------------------------------------------------

sim_drives_clear
after=$(dc)
expect_absent "$after" e f
check "clear detaches the loop devices" no_loops_for "$img_e" "$img_f"
check "clear removes the dosdevices links" \
    test ! -L "$WINEPREFIX/dosdevices/e:" -a ! -L "$WINEPREFIX/dosdevices/e::" \
    -a ! -L "$WINEPREFIX/dosdevices/f:" -a ! -L "$WINEPREFIX/dosdevices/f::"
check "clear deletes images and state" test ! -e "$img_e" -a ! -e "$img_f" -a ! -e "$state_file"
regs=$(timeout 120 wine64 reg query 'HKLM\Software\Wine\Drives' 2>/dev/null | tr -d '\r')
if grep -Eiq '^ *[ef]:' <<<"$regs"; then
    fail "clear deletes the registry drive types" "$regs"
else
    pass "clear deletes the registry drive types"
fi
_sim_stop_server
check "clear again is harmless" sim_drives_clear

# ---- drives on mounted file systems ------------------------------------------

sim_device_folders "$work/mnt" gateway "$pid" "$serial" "$version" || abort "sim_device_folders"
mkdir -p "$work/mnt/full" "$work/mnt/ro" "$work/mnt/gone"
if sim_drive_mounted p GW_SETS fat12 "$work/mnt/full" "$work/mnt/sets" full:64 &&
    sim_drive_mounted q GW_SETS fat12 "$work/mnt/ro" "$work/mnt/sets" ro &&
    sim_drive_mounted r GW_SETS fat12 "$work/mnt/gone" "$work/mnt/sets" unpluggable; then
    pass "sim_drive_mounted p q r"
else
    fail "sim_drive_mounted p q r"
fi
now=$(dc)
for l in p q r; do expect_drive "$now" "$l" 2 GW_SETS FAT; done
got=$(dc 'Q:\SETTINGS.TXT')
if grep -qx "data $want_settings" <<<"$got"; then
    pass "Q:\\SETTINGS.TXT is served from the mounted copy"
else
    fail "Q:\\SETTINGS.TXT is served from the mounted copy" "got: $got"
fi
check "the full drive refuses what does not fit" \
    bash -c '! head -c 131072 /dev/zero >"$1/UPDATE.BIN" 2>/dev/null' _ "$work/mnt/full"
check "the read-only drive refuses a new file" \
    bash -c '! : >"$1/UPDATE.BIN" 2>/dev/null' _ "$work/mnt/ro"
sim_drive_unplug r
# The running wineserver still knows the letter; what is gone is everything behind it.
got=$(dc 'R:\')
if grep -Eq '^dir-error R:\\ err=[0-9]+$' <<<"$got"; then
    pass "R:\\ cannot be listed once unplugged"
else
    fail "R:\\ cannot be listed once unplugged" "got: $got"
fi
check "an unplugged drive leaves its mount point" bash -c '! mountpoint -q "$1"' _ "$work/mnt/gone"
sim_drives_clear
check "clear unmounts the mounted drives" \
    bash -c '! mountpoint -q "$1" && ! mountpoint -q "$2"' _ "$work/mnt/full" "$work/mnt/ro"

# ---- one drive per configuration ---------------------------------------------

sim_device_folders "$work/dev" gateway "$pid" "$serial" "$version" || abort "sim_device_folders"

# letter | function | label | fs | kind | type | label seen | fs seen
cases=(
    "g|add|GW_SETS|none|removable|2|GW_SETS|NTFS"
    "h|add|GW_DATA|fat16|fixed|3|GW_DATA|FAT"
    "i|add|gw_sets|fat12|removable|2|gw_sets|FAT"
    "j|add|OARC_DAT|fat32|fixed|3|OARC_DAT|FAT32"
    "k|unreadable|GW_SETS|fat12|removable|2|GW_SETS|FAT"
    "l|unreadable-folder|OARC_SET|fat12|removable|2|OARC_SET|FAT"
    "m|unreadable|GW_DATA|fat32|fixed|1|GW_DATA|FAT32"
)
for c in "${cases[@]}"; do
    IFS='|' read -r l fn label fs kind _ _ _ <<<"$c"
    case $fn in
        add) sim_drive_add "$l" "$label" "$fs" "$work/dev/sets" "$kind" ;;
        unreadable) sim_drive_unreadable "$l" "$label" "$fs" "" "$kind" ;;
        unreadable-folder) sim_drive_unreadable "$l" "$label" "$fs" "$work/dev/sets" "$kind" ;;
    esac || fail "$fn $l: $label $fs $kind is set up"
done
now=$(dc)
for c in "${cases[@]}"; do
    IFS='|' read -r l _ _ _ _ type seen_label seen_fs <<<"$c"
    expect_drive "$now" "$l" "$type" "$seen_label" "$seen_fs"
done

# path | expected drivecheck line (regex)
reads=(
    'G:\SETTINGS.TXT|file G:\\SETTINGS\.TXT size=40'
    'H:\SETTINGS.TXT|file H:\\SETTINGS\.TXT size=40'
    'K:\|dir-error K:\\ err=3'
    'K:\SETTINGS.TXT|file-error K:\\SETTINGS\.TXT op=open err=2'
    'L:\|entry SETTINGS\.TXT size=0'
    'L:\SETTINGS.TXT|file-error L:\\SETTINGS\.TXT op=read err=21'
)
for r in "${reads[@]}"; do
    path=${r%%|*}
    want=${r#*|}
    got=$(dc "$path")
    if grep -Eqx "$want" <<<"$got"; then
        pass "$path answers '$want'"
    else
        fail "$path answers '$want'" "got: $(tr '\n' '|' <<<"$got")"
    fi
done

check "FS none labels the folder through .windows-label" test -f "$work/dev/sets/.windows-label"
sim_drives_clear
check "clear removes the .windows-label it wrote" test ! -e "$work/dev/sets/.windows-label"
check "the device folder is left as it was" \
    test "$(ls -A "$work/dev/sets")" = "SETTINGS.TXT"

# ---- refused arguments ---------------------------------------------------------

mkdir -p "$work/foreign"
ln -s "$work/foreign" "$WINEPREFIX/dosdevices/d:"
# description | command
bad=(
    "drive letter C|sim_drive_add c GW_SETS fat12 $work/dev/sets"
    "unknown file system|sim_drive_add e GW_SETS exfat $work/dev/sets"
    "label over 11 characters|sim_drive_add e GW_SETS_LONGER fat12 $work/dev/sets"
    "missing folder|sim_drive_add e GW_SETS fat12 $work/nowhere"
    "unknown drive kind|sim_drive_add e GW_SETS fat12 $work/dev/sets portable"
    "a drive the harness did not make|sim_drive_add d GW_SETS fat12 $work/dev/sets"
    "unreadable none without folder|sim_drive_unreadable e GW_SETS none"
    "unknown family|sim_device_folders $work/x phone 1 2 3"
)
for b in "${bad[@]}"; do
    what=${b%%|*}
    read -r -a cmd <<<"${b#*|}"
    if "${cmd[@]}" 2>/dev/null; then
        fail "refuses $what"
    elif [[ -L "$WINEPREFIX/dosdevices/e:" ]]; then
        fail "refuses $what" "left a drive link behind"
    else
        pass "refuses $what"
    fi
done
check "a drive the harness did not make is left alone" \
    test "$(readlink "$WINEPREFIX/dosdevices/d:")" = "$work/foreign"
rm -f "$WINEPREFIX/dosdevices/d:"
sim_drives_clear

# ---- every way out cleans up -------------------------------------------------

cat >"$work/child.sh" <<'EOF'
set -euo pipefail
source "$1"
wine_env
trap sim_drives_clear EXIT
sim_drive_add e GW_SETS fat12 "$2"
sim_drive_image e >"$3.img"
echo "$$" >"$3.ready"
case $4 in
    fail) false ;;
    signal) sleep 120 ;;
esac
echo "not reached" >"$3.reached"
EOF
# how | signal to the child's process group | exit status wanted
exits=(
    "failing command under set -e||1"
    "Ctrl-C|INT|130"
    "kill|TERM|143"
)
n=0
for e in "${exits[@]}"; do
    IFS='|' read -r how sig want <<<"$e"
    n=$((n + 1))
    tag="$work/exit$n"
    mode=fail
    [[ -n $sig ]] && mode=signal
    setsid env --default-signal=INT,TERM \
        bash "$work/child.sh" "$here/lib.sh" "$work/dev/sets" "$tag" "$mode" >"$tag.log" 2>&1 &
    child=$!
    if [[ -n $sig ]]; then
        for _ in $(seq 600); do [[ -f "$tag.ready" ]] && break; kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
        if [[ -f "$tag.ready" ]]; then
            kill "-$sig" -- "-$(ps -o pgid= -p "$child" | tr -d ' ')" 2>/dev/null
        fi
    fi
    wait "$child"
    rc=$?
    img=$(cat "$tag.img" 2>/dev/null || true)
    if [[ -z $img ]]; then
        fail "$how: child set up a drive" "$(cat "$tag.log")"
        continue
    fi
    problems=""
    [[ $rc == "$want" ]] || problems+=" exit status $rc, not $want;"
    [[ -e "$tag.reached" ]] && problems+=" script went on after the failure;"
    no_loops_for "$img" || problems+=" loop device still attached;"
    [[ -L "$WINEPREFIX/dosdevices/e:" || -L "$WINEPREFIX/dosdevices/e::" ]] && problems+=" drive links left;"
    [[ -e "$img" || -e "$state_file" ]] && problems+=" image or state left;"
    if [[ -z $problems ]]; then
        pass "$how: drive removed, loop device detached"
    else
        fail "$how: drive removed, loop device detached" "$problems $(cat "$tag.log")"
    fi
done
sim_drives_clear

left=$(losetup -a | grep -F "/kelvra-sim." || true)
if [[ -z $left ]]; then
    pass "losetup -a shows no harness loop device"
else
    fail "losetup -a shows no harness loop device" "$left"
fi

finish
