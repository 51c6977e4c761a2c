# shellcheck shell=bash
#
# Wine test harness: shows simulated USB volumes to a Windows program run
# under wine64, the way the updater sees the real device.
#
#   source scripts/wine/lib.sh
#   wine_prefix_init
#   trap sim_drives_clear EXIT
#   sim_gateway e f "$tmp/dev" 0801 1234567890 1.23
#   wine64 build/.../updater.exe
#
# How a simulated drive is made (Wine 8):
#   - dosdevices/<l>:   -> host folder: what Wine shows as the drive's files.
#   - dosdevices/<l>::  -> loop device over a mkfs.vfat image: Wine's mount
#     manager reads the FAT boot sector from it, giving GetVolumeInformationW
#     the label and "FAT" (FAT12/16) or "FAT32". Without it the file system
#     is "NTFS" and the label comes from <folder>/.windows-label.
#   - HKLM\Software\Wine\Drives "<l>:" = "floppy" makes GetDriveTypeW return
#     2 (DRIVE_REMOVABLE); "hd" (or no value) gives 3 (DRIVE_FIXED).
#   The mount manager reads all of this once, when the wineserver starts, so
#   every change here ends with the prefix's wineserver being stopped; the
#   next Wine process sees the new drives. That also ends any Wine process
#   still running in the prefix.
#
# The image is a copy of the folder taken when the drive is added (so mtools
# can check it); Wine itself reads and writes the folder.
#
# Everything the harness creates is listed in $WINEPREFIX/kelvra-sim.state so
# sim_drives_clear can undo it, even from another shell after a crash. One
# prefix serves one test at a time: parallel tests need their own prefix
# (KELVRA_WINEPREFIX).
#
# Needs root or sudo (losetup), wine64, dosfstools, mtools, util-linux. Run as
# a normal user, the loop devices are attached through sudo and handed to that
# user, so that Wine, running as the user, can read their boot sectors.

_KELVRA_WINE_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_KELVRA_REPO_DIR=$(cd "$_KELVRA_WINE_LIB_DIR/../.." && pwd)

# wine_env: exports the Wine environment for the harness prefix:
# WINEPREFIX (KELVRA_WINEPREFIX or <repo>/build/wine-prefix), WINEDEBUG=-all
# (KELVRA_WINEDEBUG overrides), no Mono/Gecko install prompts, and no
# DISPLAY unless KELVRA_WINE_DISPLAY names one (e.g. an Xvfb ":99").
wine_env() {
    export WINEPREFIX="${KELVRA_WINEPREFIX:-$_KELVRA_REPO_DIR/build/wine-prefix}"
    _wine_loaders
    export WINEDEBUG="${KELVRA_WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [[ -n "${KELVRA_WINE_DISPLAY:-}" ]]; then
        export DISPLAY="$KELVRA_WINE_DISPLAY"
    else
        unset DISPLAY
    fi
}

# The loaders by their width, as commands on PATH: once Debian's wine32 is installed, plain
# `wine` (and wineboot, winepath, reg through it) starts the 32-bit loader first, which would
# write 64-bit settings to the 32-bit registry view. Everything 64-bit calls `wine64`; the x86
# program runs under `wine32`, which is there only when the 32-bit loader is installed. Like
# Debian's own wine script, the 64-bit one is named in WINELOADER (Wine finds the 32-bit one for
# 32-bit children from it), and the 32-bit one runs without it.
#
# Both first make sure the prefix has a wineserver that stays up when its last program ends. The
# one a loader starts by itself is Debian's, with -p0: it closes its socket the moment the last
# program is gone, and a program started just then, whose connection already waits in that
# socket's queue, is reset before it runs ("wine client error:0: recvmsg: Connection reset by
# peer", status 1). One that is already up makes the start a no-op (it cannot take the lock).
# The server's own streams go to a log, so it holds no caller's pipe open. It stays until
# `wineserver -k`; scripts/test stops it when it ends.
_wine_loaders() {
    local bin="$_KELVRA_REPO_DIR/build/wine-bin" start
    mkdir -p "$bin"
    start='/usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>>"$WINEPREFIX.wineserver.log"'
    printf '#!/bin/sh\n%s\nWINELOADER=/usr/lib/wine/wine64 exec /usr/lib/wine/wine64 "$@"\n' \
        "$start" >"$bin/wine64"
    chmod +x "$bin/wine64"
    if [[ -x /usr/lib/wine/wine ]]; then
        printf '#!/bin/sh\n%s\nunset WINELOADER\nexec /usr/lib/wine/wine "$@"\n' "$start" >"$bin/wine32"
        chmod +x "$bin/wine32"
    else
        rm -f "$bin/wine32"
    fi
    [[ ":$PATH:" == *":$bin:"* ]] || export PATH="$bin:$PATH"
}

# wine32_available: whether the 32-bit loader can run here (Debian's wine32:i386 and an i386
# binary format handler, such as qemu-i386 on a kernel without 32-bit support).
wine32_available() {
    [[ -x /usr/lib/wine/wine ]] || return 1
    [[ -f /proc/sys/fs/binfmt_misc/qemu-i386 ]] && return 0
    # A kernel that runs 32-bit code itself needs no handler.
    [[ "$(getconf LONG_BIT 2>/dev/null)" == 32 ]] || grep -q '^CONFIG_IA32_EMULATION=y' "/boot/config-$(uname -r)" 2>/dev/null
}

# wine_prefix_init: creates the prefix on first use (wineboot -i, then waits
# for the wineserver to exit so the registry is on disk). Later calls return
# at once. Quiet unless it fails (then the wineboot log goes to stderr);
# parallel callers on one prefix are serialised with a lock file.
wine_prefix_init() {
    wine_env
    # A prefix made before the 32-bit loader was installed has no 32-bit system folder: the
    # stamp says which loaders made it, and a prefix made without wine32 is updated once it is.
    local ready="$WINEPREFIX/.kelvra-prefix-ready" made="wine64"
    [[ -x /usr/lib/wine/wine ]] && made="wine64 wine32"
    [[ -f "$ready" && "$(cat "$ready")" == "$made" ]] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")" || return 1
    local lock="$WINEPREFIX.lock" log="$WINEPREFIX.init.log"
    (
        flock 9 || exit 1
        [[ -f "$ready" && "$(cat "$ready")" == "$made" ]] && exit 0
        # A prefix made by other loaders is made anew (an update leaves the 32-bit system folder
        # empty), after its simulated drives are undone. One left half made by an interrupted run
        # is finished by -i.
        if [[ -f "$ready" ]]; then
            sim_drives_clear >/dev/null 2>&1
            timeout 60 wineserver -k >/dev/null 2>&1
            timeout 60 wineserver -w >/dev/null 2>&1
            rm -rf "$WINEPREFIX"
        fi
        if ! timeout 600 wine64 wineboot -i >"$log" 2>&1; then
            echo "wine_prefix_init: wineboot failed for $WINEPREFIX:" >&2
            cat "$log" >&2
            exit 1
        fi
        # The registry is on disk once the server has gone; it stays up by itself (above).
        timeout 60 wineserver -k >>"$log" 2>&1 || true
        timeout 120 wineserver -w >>"$log" 2>&1 || true
        if [[ ! -f "$WINEPREFIX/system.reg" || ! -e "$WINEPREFIX/dosdevices/c:" ]]; then
            echo "wine_prefix_init: $WINEPREFIX is incomplete, see $log" >&2
            exit 1
        fi
        printf '%s' "$made" >"$ready"
    ) 9>"$lock"
}

# wine_trust_ca PEM: makes PEM, a throwaway test CA, a trusted root of the
# harness prefix, so WinHTTP there accepts the local HTTPS test servers. The
# certificate goes into the LocalMachine ROOT store, which Wine keeps in the
# prefix's registry (an earlier CA with the same subject is replaced); the
# host's own trust store is never touched. Needs build/win64/wine_trust_ca.exe.
wine_trust_ca() {
    local pem=$1 tool="$_KELVRA_REPO_DIR/build/win64/wine_trust_ca.exe" winpem
    [[ -f "$pem" ]] || { echo "wine_trust_ca: no certificate at $pem" >&2; return 1; }
    [[ -f "$tool" ]] || { echo "wine_trust_ca: $tool is missing (build the win64 preset)" >&2; return 1; }
    wine_prefix_init || return 1
    winpem=$(timeout 120 wine64 winepath -w "$pem" 2>/dev/null | tr -d '\r')
    [[ -n "$winpem" ]] || { echo "wine_trust_ca: winepath failed for $pem" >&2; return 1; }
    timeout 120 wine64 "$tool" "$winpem"
}

# ---- internals -----------------------------------------------------------

# Runs a command as root: directly when root already, else through sudo.
_sim_as_root() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

_sim_state() { printf '%s\n' "$WINEPREFIX/kelvra-sim.state"; }

_sim_err() { printf 'sim: %s\n' "$*" >&2; return 1; }

# Appends "<letter> <kind> <value>" to the state file. Called before the
# thing is created, so an interruption leaves nothing unrecorded.
_sim_record() { printf '%s %s %s\n' "$1" "$2" "$3" >>"$(_sim_state)"; }

# Prints the harness's scratch folder (images, stand-in roots), making it and
# the state file on first use.
_sim_workdir() {
    local state dir=""
    state=$(_sim_state)
    if [[ -f "$state" ]]; then
        dir=$(awk '$1 == "-" && $2 == "dir" { d = $0 } END { sub(/^- dir /, "", d); print d }' "$state")
    fi
    if [[ -z "$dir" || ! -d "$dir" ]]; then
        dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-sim.XXXXXX") || return 1
        _sim_record - dir "$dir"
    fi
    printf '%s\n' "$dir"
}

# Turns Ctrl-C, TERM and HUP into a plain exit so the caller's EXIT trap
# (sim_drives_clear) runs; a trap the caller set itself is left alone.
_sim_guard_signals() {
    local sig code
    for sig in INT:130 TERM:143 HUP:129; do
        code=${sig#*:}
        sig=${sig%%:*}
        # shellcheck disable=SC2064  # the code is fixed when the trap is set
        [[ -z "$(trap -p "$sig")" ]] && trap "exit $code" "$sig"
    done
    return 0
}

_sim_stop_server() {
    timeout 60 wineserver -k >/dev/null 2>&1 || true
    timeout 60 wineserver -w >/dev/null 2>&1 || true
}

# Stops the wineserver so the next Wine process rereads drives and registry;
# sim_gateway batches its two drives into one restart.
_sim_apply() {
    [[ -n "${_SIM_BATCH:-}" ]] && return 0
    _sim_stop_server
}

_sim_reg() {
    local op=$1 letter=$2 value=${3:-}
    if [[ $op == set ]]; then
        timeout 120 wine64 reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /t REG_SZ \
            /d "$value" /f >/dev/null 2>&1 ||
            _sim_err "could not set the drive type of $letter: in the registry"
    else
        timeout 120 wine64 reg delete 'HKLM\Software\Wine\Drives' /v "$letter:" /f \
            >/dev/null 2>&1 || true
    fi
}

# Undoes the recorded entries of one letter, or of all letters for "*".
# Registry values are only listed in $_SIM_REG_UNDONE for the caller to
# delete, since that needs a Wine process.
_sim_undo() {
    local which=$1 state letter kind value dev
    state=$(_sim_state)
    [[ -f "$state" ]] || return 0
    local -a links=() imgs=() loops=() files=() dirs=() mounts=()
    _SIM_REG_UNDONE=()
    while read -r letter kind value; do
        [[ -z "$letter" ]] && continue
        [[ $which != "*" && $letter != "$which" ]] && continue
        case $kind in
            link) links+=("$value") ;;
            img) imgs+=("$value") ;;
            loop) loops+=("$value") ;;
            file) files+=("$value") ;;
            dir) dirs+=("$value") ;;
            mnt) mounts+=("$value") ;;
            reg) _SIM_REG_UNDONE+=("$letter") ;;
        esac
    done <"$state"
    local f
    # A mounted volume goes before its loop device (lazily: a process may still hold a file
    # there).
    for f in "${mounts[@]}"; do
        mountpoint -q -- "$f" && { _sim_as_root umount -l -- "$f" 2>/dev/null || true; }
    done
    for f in "${links[@]}"; do
        [[ -L "$f" ]] && rm -f -- "$f"
    done
    # Loop devices are found again through their image as well, in case the
    # run was stopped between attaching and recording.
    for f in "${imgs[@]}"; do
        if [[ -e "$f" ]]; then
            while IFS=: read -r dev _; do
                [[ -n "$dev" ]] && loops+=("$dev")
            done < <(losetup -j "$f" 2>/dev/null)
        fi
    done
    for dev in "${loops[@]}"; do
        losetup "$dev" >/dev/null 2>&1 && { _sim_as_root losetup -d "$dev" 2>/dev/null || true; }
    done
    for f in "${files[@]}" "${imgs[@]}"; do
        rm -f -- "$f"
    done
    for f in "${dirs[@]}"; do
        [[ -n "$f" && "$f" == */kelvra-sim.* ]] && rm -rf -- "$f"
    done
    if [[ $which == "*" ]]; then
        rm -f -- "$state"
    else
        # The letter's registry value stays listed: it is overwritten when
        # the letter is set up again, and deleted by sim_drives_clear.
        local rest
        rest=$(awk -v l="$which" '$1 != l || $2 == "reg"' "$state")
        printf '%s\n' "$rest" | sed '/^$/d' >"$state"
    fi
    return 0
}

# Checks a letter and frees it if the harness used it before; a drive the
# harness did not make is never touched.
_sim_claim_letter() {
    local letter=$1 dd="$WINEPREFIX/dosdevices" state
    state=$(_sim_state)
    if [[ -f "$state" ]] && awk -v l="$letter" '$1 == l { f = 1 } END { exit !f }' "$state"; then
        _sim_undo "$letter"
    fi
    if [[ -e "$dd/$letter:" || -L "$dd/$letter:" || -e "$dd/$letter::" || -L "$dd/$letter::" ]]; then
        _sim_err "drive $letter: already exists in $WINEPREFIX and is not the harness's"
        return 1
    fi
}

# Makes a formatted image of FS with LABEL holding a copy of FOLDER's files
# (FOLDER may be empty) and attaches it to a read-only loop device; prints
# the device.
_sim_make_device() {
    local letter=$1 label=$2 fs=$3 folder=$4 work bits base_k used_k size_k img dev
    work=$(_sim_workdir) || return 1
    case $fs in
        fat12) bits=12 base_k=2048 ;;
        fat16) bits=16 base_k=16384 ;;
        fat32) bits=32 base_k=65536 ;;
    esac
    used_k=0
    [[ -n "$folder" ]] && used_k=$(du -sk --apparent-size -- "$folder" | cut -f1)
    size_k=$((used_k * 2 + 1024))
    ((size_k < base_k)) && size_k=$base_k
    img="$work/$letter.img"
    _sim_record "$letter" img "$img"
    rm -f -- "$img"
    truncate -s "${size_k}K" "$img" || return 1
    local out
    if ! out=$(mkfs.vfat -F "$bits" -n "$label" "$img" 2>&1); then
        _sim_err "mkfs.vfat -F $bits -n $label failed: $out"
        return 1
    fi
    if [[ -n "$folder" ]]; then
        local -a entries=()
        while IFS= read -r -d '' f; do entries+=("$f"); done \
            < <(find "$folder" -mindepth 1 -maxdepth 1 -print0)
        if ((${#entries[@]})) &&
            ! out=$(MTOOLS_SKIP_CHECK=1 mcopy -s -m -D o -i "$img" -- "${entries[@]}" ::/ 2>&1); then
            _sim_err "mcopy into the $fs image failed (too big for $fs?): $out"
            return 1
        fi
    fi
    dev=$(_sim_as_root losetup -f --show -r "$img") || { _sim_err "losetup failed for $img"; return 1; }
    _sim_record "$letter" loop "$dev"
    if [[ $(id -u) -ne 0 ]] && ! sudo chown "$(id -u)" "$dev"; then
        _sim_err "could not hand $dev to $(id -un)"
        return 1
    fi
    printf '%s\n' "$dev"
}

# Common body of sim_drive_add and sim_drive_unreadable. ROOT is what the
# drive's folder link points to; FOLDER is what goes into the image.
_sim_drive() {
    local letter=$1 label=$2 fs=$3 root=$4 folder=$5 kind=$6
    local dd="$WINEPREFIX/dosdevices" dev=""
    if [[ $fs != none ]]; then
        dev=$(_sim_make_device "$letter" "$label" "$fs" "$folder") || return 1
    fi
    _sim_record "$letter" link "$dd/$letter:"
    ln -s -- "$root" "$dd/$letter:" || return 1
    if [[ -n "$dev" ]]; then
        _sim_record "$letter" link "$dd/$letter::"
        ln -s -- "$dev" "$dd/$letter::" || return 1
    fi
    _sim_record "$letter" reg "$kind"
    if [[ $kind == removable ]]; then
        _sim_reg set "$letter" floppy || return 1
    else
        _sim_reg set "$letter" hd || return 1
    fi
    _sim_apply
}

# Validates the common arguments; sets _sim_l (lower-case letter).
_sim_check_args() {
    local letter=$1 label=$2 fs=$3 kind=$4
    [[ $letter =~ ^[d-yD-Y]:?$ ]] || { _sim_err "drive letter must be D..Y, got '$letter'"; return 1; }
    _sim_l=${letter:0:1}
    _sim_l=${_sim_l,,}
    case $fs in fat12 | fat16 | fat32 | none) ;; *) _sim_err "FS must be fat12, fat16, fat32 or none, got '$fs'"; return 1 ;; esac
    case $kind in removable | fixed) ;; *) _sim_err "drive kind must be removable or fixed, got '$kind'"; return 1 ;; esac
    if [[ $fs != none ]]; then
        [[ -n $label && ${#label} -le 11 ]] || { _sim_err "a FAT label has 1..11 characters, got '$label'"; return 1; }
    fi
    [[ -n "${WINEPREFIX:-}" ]] || wine_env
    [[ -d "$WINEPREFIX/dosdevices" ]] || { _sim_err "no Wine prefix at $WINEPREFIX: call wine_prefix_init first"; return 1; }
    _sim_guard_signals
}

# ---- public --------------------------------------------------------------

# sim_drive_add LETTER LABEL FS FOLDER [removable|fixed]
#   Shows FOLDER as drive LETTER: (D..Y) with volume LABEL on a FS (fat12,
#   fat16, fat32) volume, removable (GetDriveTypeW 2, default) or fixed (3).
#   FS "none" attaches no device: Wine then reports "NTFS", and the label is
#   written to FOLDER/.windows-label (removed again on clear), the only
#   place Wine takes it from then; that file shows in listings of the root.
sim_drive_add() {
    local letter=$1 label=$2 fs=$3 folder=$4 kind=${5:-removable}
    (($# >= 4)) || { _sim_err "usage: sim_drive_add LETTER LABEL FS FOLDER [removable|fixed]"; return 1; }
    _sim_check_args "$letter" "$label" "$fs" "$kind" || return 1
    local l=$_sim_l
    [[ -d "$folder" ]] || { _sim_err "no such folder: $folder"; return 1; }
    folder=$(realpath -- "$folder")
    _sim_claim_letter "$l" || return 1
    if [[ $fs == none && -n $label ]]; then
        local lf="$folder/.windows-label"
        [[ -e "$lf" ]] && { _sim_err "$lf exists already; not overwriting it"; return 1; }
        _sim_record "$l" file "$lf"
        printf '%s\n' "$label" >"$lf" || return 1
    fi
    _sim_drive "$l" "$label" "$fs" "$folder" "$folder" "$kind"
}

# sim_drive_unreadable LETTER LABEL FS [FOLDER] [removable|fixed]
#   A drive the volume scan finds (type, LABEL and FS as sim_drive_add) but
#   whose files cannot be read. Without FOLDER the drive's root folder is
#   missing: listing E:\ fails with ERROR_PATH_NOT_FOUND (3), opening
#   E:\SETTINGS.TXT with ERROR_FILE_NOT_FOUND (2). With FOLDER the root lists
#   FOLDER's names (sizes 0) but every file is a link to /proc/self/mem, so
#   opening works and ReadFile fails with ERROR_NOT_READY (21), like a
#   medium with I/O errors; that holds for root too. FS none needs FOLDER.
#   A fixed drive without FOLDER has GetDriveTypeW answer 1
#   (DRIVE_NO_ROOT_DIR); a removable one still answers 2.
sim_drive_unreadable() {
    local letter=$1 label=$2 fs=$3 folder=${4:-} kind=${5:-removable}
    (($# >= 3)) || { _sim_err "usage: sim_drive_unreadable LETTER LABEL FS [FOLDER] [removable|fixed]"; return 1; }
    _sim_check_args "$letter" "$label" "$fs" "$kind" || return 1
    local l=$_sim_l work root
    if [[ -n $folder ]]; then
        [[ -d "$folder" ]] || { _sim_err "no such folder: $folder"; return 1; }
        folder=$(realpath -- "$folder")
    elif [[ $fs == none ]]; then
        _sim_err "sim_drive_unreadable with FS none needs a FOLDER (Wine reads the label from the root)"
        return 1
    fi
    _sim_claim_letter "$l" || return 1
    work=$(_sim_workdir) || return 1
    root="$work/$l.root"
    _sim_record "$l" dir "$root"
    rm -rf -- "$root"
    if [[ -n $folder ]]; then
        mkdir -p "$root" || return 1
        (cd "$folder" && find . -mindepth 1 -type d -print0) |
            while IFS= read -r -d '' d; do mkdir -p "$root/$d"; done
        (cd "$folder" && find . -mindepth 1 ! -type d -print0) |
            while IFS= read -r -d '' f; do ln -s /proc/self/mem "$root/$f"; done
        [[ $fs == none && -n $label ]] && printf '%s\n' "$label" >"$root/.windows-label"
    fi
    _sim_drive "$l" "$label" "$fs" "$root" "$folder" "$kind"
}

# sim_drive_mounted LETTER LABEL FS MOUNTPOINT FOLDER full:SIZE_K|ro|unpluggable
#   A removable drive LETTER: with LABEL on FS, as sim_drive_add, whose files are on a file
#   system mounted at MOUNTPOINT (an empty folder), holding a copy of FOLDER's files, so that
#   the system itself refuses what the volume cannot take:
#     full:SIZE_K  a tmpfs of SIZE_K KiB: writing past it fails with ENOSPC;
#     ro           a tmpfs mounted read-only: creating a file fails with EROFS;
#     unpluggable  an ext4 image on a loop device, which sim_drive_unplug takes away.
#   The kernel here has no FAT driver, so the files are not on the FAT image that gives the
#   drive its label and file system name; the refusals are the kernel's own all the same.
#   Needs root.
sim_drive_mounted() {
    local letter=$1 label=$2 fs=$3 mnt=$4 folder=$5 mode=$6
    (($# == 6)) || { _sim_err "usage: sim_drive_mounted LETTER LABEL FS MOUNTPOINT FOLDER full:SIZE_K|ro|unpluggable"; return 1; }
    _sim_check_args "$letter" "$label" "$fs" removable || return 1
    [[ $fs != none ]] || { _sim_err "a mounted drive needs a FAT label image"; return 1; }
    local l=$_sim_l dev work
    [[ -d "$mnt" && -d "$folder" ]] || { _sim_err "no such folder: $mnt or $folder"; return 1; }
    mnt=$(realpath -- "$mnt")
    folder=$(realpath -- "$folder")
    _sim_claim_letter "$l" || return 1
    dev=$(_sim_make_device "$l" "$label" "$fs" "$folder") || return 1
    _sim_record "$l" mnt "$mnt"
    case $mode in
        full:*)
            _sim_as_root mount -t tmpfs -o "size=${mode#full:}k,mode=0755" tmpfs "$mnt" || return 1
            cp -a -- "$folder/." "$mnt/" || return 1
            ;;
        ro)
            _sim_as_root mount -t tmpfs -o mode=0755 tmpfs "$mnt" || return 1
            cp -a -- "$folder/." "$mnt/" || return 1
            _sim_as_root mount -o remount,ro "$mnt" || return 1
            ;;
        unpluggable)
            work=$(_sim_workdir) || return 1
            local img="$work/$l.medium" medium
            _sim_record "$l" img "$img"
            rm -f -- "$img"
            truncate -s 8M "$img" && mkfs.ext4 -q -F "$img" || { _sim_err "mkfs.ext4 failed"; return 1; }
            medium=$(_sim_as_root losetup -f --show "$img") || { _sim_err "losetup failed for $img"; return 1; }
            _sim_record "$l" loop "$medium"
            _sim_record "$l" medium "$img $medium"
            _sim_as_root mount "$medium" "$mnt" || return 1
            rm -rf -- "$mnt/lost+found"
            cp -a -- "$folder/." "$mnt/" || return 1
            ;;
        *) _sim_err "mode must be full:SIZE_K, ro or unpluggable, got '$mode'"; return 1 ;;
    esac
    local dd="$WINEPREFIX/dosdevices"
    _sim_record "$l" link "$dd/$l:"
    ln -s -- "$mnt" "$dd/$l:" || return 1
    _sim_record "$l" link "$dd/$l::"
    ln -s -- "$dev" "$dd/$l::" || return 1
    _sim_record "$l" reg removable
    _sim_reg set "$l" floppy || return 1
    _sim_apply
}

# sim_drive_unplug LETTER
#   What pulling the cable does to an unpluggable drive of sim_drive_mounted while a Wine
#   process goes on running: the medium is gone (its loop device shrinks to nothing, so every
#   access to it fails), the file system leaves the mount point, and the drive letter is
#   removed. The wineserver is not restarted.
sim_drive_unplug() {
    [[ -n "${WINEPREFIX:-}" ]] || wine_env
    local l=${1:0:1} state img dev mnt
    l=${l,,}
    state=$(_sim_state)
    read -r img dev < <(awk -v l="$l" '$1 == l && $2 == "medium" { print $3, $4 }' "$state")
    mnt=$(awk -v l="$l" '$1 == l && $2 == "mnt" { print $3 }' "$state")
    [[ -n $img && -n $dev && -n $mnt ]] || { _sim_err "drive $l: is not an unpluggable drive"; return 1; }
    truncate -s 0 -- "$img" && _sim_as_root losetup -c "$dev" ||
        { _sim_err "could not take the medium of $dev away"; return 1; }
    _sim_as_root umount -l -- "$mnt" || return 1
    rm -f -- "$WINEPREFIX/dosdevices/$l:" "$WINEPREFIX/dosdevices/$l::"
}

# flash_fault_drives DIR
#   Three gateways (PID 0801, version 1.23) whose settings volumes fail, for the flash fault
#   tests: serial 1234567891 on I: (300 KiB, too small for an image) and J:, 1234567892 on K:
#   (read-only) and L:, 1234567893 on M: (to be unplugged, see flash_unplug_watch) and N:. The mount points are DIR/full-sets, DIR/ro-sets and
#   DIR/gone-sets; DIR is made afresh.
flash_fault_drives() {
    local dir=$1 kind serial
    [[ -d "$dir" ]] && ! _sim_as_root rm -rf -- "$dir" && return 1
    mkdir -p "$dir" || return 1
    _SIM_BATCH=1
    local -a rows=("full 1234567891 i j full:300" "ro 1234567892 k l ro"
        "gone 1234567893 m n unpluggable")
    local row l1 l2 how
    for row in "${rows[@]}"; do
        read -r kind serial l1 l2 how <<<"$row"
        sim_device_folders "$dir/$kind" gateway 0801 "$serial" 1.23 || { unset _SIM_BATCH; return 1; }
        mkdir -p "$dir/$kind-sets" || { unset _SIM_BATCH; return 1; }
        if ! sim_drive_mounted "$l1" GW_SETS fat12 "$dir/$kind-sets" "$dir/$kind/sets" "$how" ||
            ! sim_drive_add "$l2" GW_DATA fat32 "$dir/$kind/data"; then
            unset _SIM_BATCH
            return 1
        fi
    done
    unset _SIM_BATCH
    _sim_apply
}

# flash_unplug_watch DIR LETTER
#   Runs beside a flash fault test: once DIR/gate exists and the write gate holds UPDATE.BIN on
#   LETTER: at 64 KiB, unplugs that drive (sim_drive_unplug) and removes the gate, so the held
#   write goes on into a device that is no longer there. Gives up after two minutes.
flash_unplug_watch() {
    local dir=$1 letter=$2 mnt file until=$((SECONDS + 120))
    mnt=$(awk -v l="$letter" '$1 == l && $2 == "mnt" { print $3 }' "$(_sim_state)")
    file="$mnt/UPDATE.BIN"
    while ((SECONDS < until)); do
        if [[ -e "$dir/gate" && -f "$file" ]] && (($(stat -c %s -- "$file") >= 65536)); then
            sim_drive_unplug "$letter"
            rm -f -- "$dir/gate"
            return
        fi
        sleep 0.05
    done
    echo "flash_unplug_watch: the write never reached the gate" >&2
    return 1
}

# sim_drives_clear
#   Undoes everything the harness did in this prefix: stops its wineserver,
#   removes the drive links, detaches the loop devices, deletes the images
#   and the registry values. Safe to call twice, with nothing added, and
#   from an EXIT trap (Ctrl-C during it is ignored until it is done).
sim_drives_clear() {
    local rc=$?
    [[ -n "${WINEPREFIX:-}" ]] || wine_env
    local state
    state=$(_sim_state)
    [[ -f "$state" ]] || return "$rc"
    local saved
    saved=$(trap -p INT TERM HUP)
    trap '' INT TERM HUP
    _sim_stop_server
    _sim_undo "*"
    if ((${#_SIM_REG_UNDONE[@]})); then
        local l
        for l in $(printf '%s\n' "${_SIM_REG_UNDONE[@]}" | sort -u); do
            _sim_reg del "$l"
        done
        _sim_stop_server
    fi
    trap - INT TERM HUP
    eval "$saved"
    return "$rc"
}

# Prints the device simulator's path. A checkout where only the win64 preset
# was built (scripts/demo) gets just that target of the native preset built
# once, serialised with a lock so parallel callers do not run two builds.
_sim_device_tool() {
    local tool="$_KELVRA_REPO_DIR/build/native/kelvra-device-sim"
    if [[ ! -x "$tool" ]]; then
        mkdir -p "$_KELVRA_REPO_DIR/build" || return 1
        local log="$_KELVRA_REPO_DIR/build/device-sim-build.log"
        if ! (
            flock 9 || exit 1
            [[ -x "$tool" ]] && exit 0
            echo "sim: building $tool (native preset, once)" >&2
            cd "$_KELVRA_REPO_DIR" &&
                cmake --preset native >"$log" 2>&1 &&
                cmake --build build/native -j2 --target kelvra_device_sim_cli >>"$log" 2>&1
        ) 9>"$_KELVRA_REPO_DIR/build/device-sim-build.lock"; then
            _sim_err "could not build $tool, see $log"
            return 1
        fi
    fi
    printf '%s\n' "$tool"
}

# sim_device_folders DIR FAMILY PID SERIAL VERSION [CRC]
#   Writes the files of a device into DIR/sets (SETTINGS.TXT with
#   FW_VERSION and SERIAL_NUM lines, CRLF) and DIR/data (empty marker files
#   "PID <pid>", "VER <version>", "<serial>" and "CRC32 <crc>" if CRC is
#   given). Both folders are made afresh. FAMILY is gateway or arc. The
#   device simulator writes them (build/native/kelvra-device-sim, built on
#   first use), so the tests in C++ and under Wine share one layout.
sim_device_folders() {
    (($# >= 5)) || { _sim_err "usage: sim_device_folders DIR FAMILY PID SERIAL VERSION [CRC]"; return 1; }
    local dir=$1 family=$2 pid=$3 serial=$4 version=$5 crc=${6:-}
    case $family in gateway | arc) ;; *) _sim_err "FAMILY must be gateway or arc, got '$family'"; return 1 ;; esac
    local tool
    tool=$(_sim_device_tool) || return 1
    local -a args=(layout "$dir" --family "$family" --pid "$pid" --serial "$serial" --version "$version")
    [[ -n $crc ]] && args+=(--crc "$crc")
    "$tool" "${args[@]}"
}

# sim_gateway LETTER1 LETTER2 DIR PID SERIAL VERSION [CRC]
#   A whole gateway: sim_device_folders DIR gateway ..., then DIR/sets as
#   GW_SETS (fat12) on LETTER1 and DIR/data as GW_DATA (fat32) on LETTER2,
#   both removable.
sim_gateway() {
    (($# >= 6)) || { _sim_err "usage: sim_gateway LETTER1 LETTER2 DIR PID SERIAL VERSION [CRC]"; return 1; }
    local l1=$1 l2=$2 dir=$3
    shift 3
    sim_device_folders "$dir" gateway "$@" || return 1
    local rc=0
    _SIM_BATCH=1
    sim_drive_add "$l1" GW_SETS fat12 "$dir/sets" removable &&
        sim_drive_add "$l2" GW_DATA fat32 "$dir/data" removable || rc=1
    unset _SIM_BATCH
    _sim_apply
    return "$rc"
}

# sim_drive_image LETTER
#   Prints the FAT image behind a simulated drive (for mtools checks).
sim_drive_image() {
    [[ -n "${WINEPREFIX:-}" ]] || wine_env
    local l=${1:0:1} state
    l=${l,,}
    state=$(_sim_state)
    [[ -f "$state" ]] || return 1
    awk -v l="$l" '$1 == l && $2 == "img" { sub(/^[^ ]+ img /, ""); print; f = 1; exit } END { exit !f }' "$state"
}
