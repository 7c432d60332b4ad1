#!/usr/bin/env bash
# What the data service costs an SD card: bytes written to the device and
# flush calls (fdatasync, fsync, syncfs) per poll, with 16 monitors, on a
# fresh ext4 file system on a loop device (default mount options, so the
# journal commits every 5 s as on a Raspberry Pi's root).
#
#   bench/sd_card_writes.sh [POLLS [build-folder]]   (default: 36 polls, build)
#
# VYRMON_DATA_ARGS adds switches to the data service (e.g. "-writeout 600").
# The com service (simulation) and the data service run from the build; the
# data service's folder is on the loop device. The figures cover POLLS polls
# (10 s each) after the first, the write-back of the page cache included
# (`sync` before the last reading of the device's counters). Needs root
# (losetup, mount), strace, curl, build/bin/make_history, and the com service's port 9997 free (or
# run it in a network namespace of its own:
#   unshare -n bash -c 'ip link set lo up && bench/sd_card_writes.sh').
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
polls=${1:-36}
build=${2:-build}
case "$build" in /*) bin="$build/bin" ;; *) bin="$root/$build/bin" ;; esac
port=18097
[ "$(id -u)" -eq 0 ] || { echo "sd_card_writes: needs root (losetup, mount)" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 1; }
command -v mkfs.ext4 >/dev/null || { echo "mkfs.ext4 is missing (apt-get install e2fsprogs)" >&2; exit 1; }

source "$root/bench/lib.sh"
require_free_ports 9997 "$port"

image="$work/card.img"
mnt="$work/card"
truncate -s 512M "$image"
mkfs.ext4 -q -F "$image"
loop=$(losetup --find --show "$image")
mkdir -p "$mnt"
mount "$loop" "$mnt"
unmount() { umount "$mnt" 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true; }
stop_all() {
  local pid
  for pid in "${pids[@]}"; do pkill -TERM -P "$pid" 2>/dev/null || true; kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  unmount
  bench_cleanup
}
trap stop_all EXIT
dev=$(basename "$loop")
# Sectors written, the seventh field of the block device's statistics.
device_bytes() { awk '{print $7 * 512}' "/sys/block/$dev/stat"; }

svc="$mnt/vyrmon"
mkdir -p "$svc/Log"
cp "$root/examples/monitorlist.json" "$svc/"
cp -r "$root/www" "$svc/www"
"$bin/vyrmon-settings" set "$svc/settings.dat" "Comport=$work/boiler" \
  MonitorListe=3,8,10,11,12,15,75,102,27,16,28,17,22,23,7,40 WebServerPort=$port ServiceComSimulation=true >/dev/null
cp -r "$svc" "$work/com"
# Today's files exist, as on any day after its first write-out: the figures
# are those of the day, not of its first minutes.
"$root/build/bin/make_history" "$svc/" 1 3 8 10 11 12 15 75 102 27 16 28 17 22 23 7 40 >/dev/null
sync

"$bin/VYRMonComSvc" -dir "$work/com" 2>"$work/com.err" & pids+=($!)
wait_port 9997 || { cat "$work/com.err" >&2; exit 1; }
strace -f -qq -ttt -o "$work/strace.txt" -e trace=fdatasync,fsync,syncfs,sync_file_range \
  "$bin/VYRMonDataSvc" -dir "$svc" ${VYRMON_DATA_ARGS:-} 2>"$work/data.err" & data=$!; pids+=($data)
wait_port "$port" || { cat "$work/data.err" >&2; exit 1; }

# Start counting after the first good poll (the service's own count).
good_polls() {
  curl -s "http://127.0.0.1:$port/metrics" | awk '/^vyrmon_polls_total\{result="success"\}/ {print $2}'
}
for _ in $(seq 300); do [ "$(good_polls)" -ge 1 ] 2>/dev/null && break; sleep 0.1; done
[ "$(good_polls)" -ge 1 ] 2>/dev/null || { echo "no good poll within 30 s" >&2; cat "$work/data.err" >&2; exit 1; }
sleep 1
sync
before=$(device_bytes)
from=$(date +%s.%N)
echo "sd_card_writes: $polls polls of 16 monitors ($((polls * 10)) s) on /dev/$dev (ext4)"
sleep $((polls * 10))
to=$(date +%s.%N)
sync
after=$(device_bytes)

# The service's stop (its last write-out) is part of what it costs; strace
# ends with it.
pkill -TERM -P "$data" || true
wait "$data" 2>/dev/null || true
# Lines "<pid> <epoch seconds> fdatasync(5) = 0": the flushes of the window.
count_flushes() {
  awk -v from="$1" -v to="$2" '$2 >= from && $2 < to && $3 ~ /^(fdatasync|fsync|syncfs|sync_file_range)\(/ {n++}
    END {print n + 0}' "$work/strace.txt"
}
flushes=$(count_flushes "$from" "$to")
all_flushes=$(count_flushes 0 9999999999)
bytes=$((after - before))
awk -v b="$bytes" -v p="$polls" -v f="$flushes" -v a="$all_flushes" 'BEGIN {
  printf "device bytes written: %d in all, %.1f KB per poll (the samples: 16 x ~40 B = 0.6 KB)\n", b, b / p / 1024
  printf "flush calls: %d in the %d polls, %.2f per poll (%d from start to stop)\n", f, p, f / p, a
}'
