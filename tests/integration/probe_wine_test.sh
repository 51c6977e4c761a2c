#!/usr/bin/env bash
# The real program's -probe under Wine (x64, or x86 with KELVRA_TEST_ARCH=x86), against simulated devices: FAT images on
# loop devices shown to Wine as removable drives.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
wine_prefix_init || { failcase "wine prefix"; finish; exit 1; }
trap 'sim_drives_clear; rm -rf "$scratch"' EXIT
exe="$win_exe"
nodevice=$'Подключите прибор по USB и дождитесь появления обоих дисков\n'
several=$'Найдено несколько приборов\n'
gateway_json=$'{"pid":"0801","serial":"1234567890","version":"1.23","settings_volume":"E:\\\\","data_volume":"F:\\\\"}\n'

# A message box would wait for a click: the time limit turns that into a failure.
probe() { capture timeout 120 "$win_wine" "$exe" -probe; }

# The device's folders must come out of a probe byte for byte as they went in.
tree_digest() { (cd "$1" && find . -printf '%p %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort) | sha256sum; }

reset() { sim_drives_clear; rm -rf "$scratch/dev" "$scratch/dev2"; }

# --- found -------------------------------------------------------------------------------
sim_gateway e f "$scratch/dev" 0801 1234567890 1.23
probe
expect "gateway on E: and F:" 0 "$gateway_json" ""

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23 89a1897f
sim_drive_add e gw_sets fat12 "$scratch/dev/sets" removable
sim_drive_add f Gw_Data fat32 "$scratch/dev/data" removable
probe
expect "labels in any case, CRC marker in lower case" 0 \
  $'{"pid":"0801","serial":"1234567890","version":"1.23","crc32":"89A1897F","settings_volume":"E:\\\\","data_volume":"F:\\\\"}\n' ""

reset
sim_device_folders "$scratch/dev" arc 0401 12345678901 2.5
sim_drive_add g OARC_SET fat16 "$scratch/dev/sets" removable
sim_drive_add k OARC_DAT fat32 "$scratch/dev/data" removable
probe
expect "ARC device" 0 \
  $'{"pid":"0401","serial":"12345678901","version":"2.5","settings_volume":"G:\\\\","data_volume":"K:\\\\"}\n' ""

reset
sim_gateway e f "$scratch/dev" 0801 1234567890 1.23
mkdir "$scratch/dev/data/PID 0802"
sim_drives_clear
sim_drive_add e GW_SETS fat12 "$scratch/dev/sets" removable
sim_drive_add f GW_DATA fat32 "$scratch/dev/data" removable
probe
expect "a directory named like a marker is ignored" 0 "$gateway_json" ""

# --- refused -----------------------------------------------------------------------------
reset
probe
expect "no device" 1 "" "$nodevice"

reset
sim_gateway e f "$scratch/dev" 0801 1234567890 1.23
sim_gateway g h "$scratch/dev2" 0802 1234567891 1.0
probe
expect "two devices" 1 "" "$several"

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23
sim_drive_add e GW_SETS none "$scratch/dev/sets" removable
sim_drive_add f GW_DATA fat32 "$scratch/dev/data" removable
probe
expect "settings volume that is not FAT" 1 "" "$nodevice"

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23
sim_drive_add e GW_SETS fat12 "$scratch/dev/sets" fixed
sim_drive_add f GW_DATA fat32 "$scratch/dev/data" fixed
probe
expect "non-removable drives" 1 "" "$nodevice"

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23
sim_drive_unreadable e GW_SETS fat12 "$scratch/dev/sets" removable
sim_drive_add f GW_DATA fat32 "$scratch/dev/data" removable
probe
expect "unreadable settings volume" 1 "" "$nodevice"

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23
sim_drive_add e GW_SETS fat12 "$scratch/dev/sets" removable
sim_drive_unreadable f GW_DATA fat32 "" removable
probe
expect "data volume whose root cannot be listed" 1 "" "$nodevice"

# Bad input on the volumes: the probe refuses and leaves every byte as it was.
bad_input() {
  local name="$1"
  sim_drive_add e GW_SETS fat12 "$scratch/dev/sets" removable
  sim_drive_add f GW_DATA fat32 "$scratch/dev/data" removable
  local before after
  before="$(tree_digest "$scratch/dev")"
  probe
  after="$(tree_digest "$scratch/dev")"
  expect "$name" 1 "" "$nodevice"
  if [[ "$before" == "$after" ]]; then pass; else failcase "$name: the volumes changed"; fi
}

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23
{ printf 'FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\n'; head -c 65536 /dev/zero | tr '\0' ' '; } >"$scratch/dev/sets/SETTINGS.TXT"
bad_input "SETTINGS.TXT over 65,536 bytes"

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23
mv "$scratch/dev/data/PID 0801" "$scratch/dev/data/PID 0801.TXT"
bad_input "marker with an extension"

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23
: >"$scratch/dev/data/VER 1.5"
bad_input "conflicting version markers"

reset
sim_device_folders "$scratch/dev" gateway 0801 1234567890 1.23
printf 'FW_VERSION=1.23\r\nMAINFW_VERSION=1.24\r\nSERIAL_NUM=1234567890\r\n' >"$scratch/dev/sets/SETTINGS.TXT"
bad_input "conflicting versions in SETTINGS.TXT"

reset
if [[ -z "$(losetup -a | grep -F "$WINEPREFIX" || true)" ]] && [[ ! -e "$WINEPREFIX/dosdevices/e::" ]]; then
  pass
else
  failcase "the harness left loop devices or drive links behind" "$(losetup -a)"
fi

trap - EXIT
sim_drives_clear
finish
