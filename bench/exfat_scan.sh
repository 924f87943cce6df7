#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# exFAT quick-scan benchmark: builds an exFAT image of 50,000 files in 500 folders through
# mkfs.exfat and the exFAT FUSE driver on a loop device (10 % of the files and 10 folders
# then removed), times our full quick scan and The Sleuth Kit's `fls -r -d` on the same
# image, and prints the ratio and both peak memories.
#
# Needs root (loop device, FUSE mount). Usage: bench/exfat_scan.sh [BUILD_DIR] [DIRS] [FILES_PER_DIR] [IMAGE]
#   BUILD_DIR defaults to build-bench next to the source tree; it is configured with
#   -DPELLUCAN_BENCH=ON and exfat_scan_bench is built there. An existing IMAGE is reused.
#   PELLUCAN_BENCH_BUILD_TYPE picks the build type (default Release).
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/../build-bench}
dirs=${2:-500}
files=${3:-100}
work=$(mktemp -d)
image=${4:-$work/bench.img}
mnt=$work/mnt
loop=""
cleanup() {
    mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
    [ -n "$loop" ] && losetup -d "$loop"
    rm -rf "$work"
}
trap cleanup EXIT

command -v fls >/dev/null || { echo "fls (sleuthkit) is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${PELLUCAN_BENCH_BUILD_TYPE:-Release}" -DPELLUCAN_BENCH=ON -DPELLUCAN_TESTS=OFF >/dev/null
cmake --build "$build" --target exfat_scan_bench >/dev/null

if [ ! -s "$image" ]; then
    mkdir -p "$mnt"
    truncate -s 1G "$image"
    mkfs.exfat -c 4K -L BENCH "$image" >/dev/null
    loop=$(losetup -f --show "$image")
    mount.exfat-fuse "$loop" "$mnt"
    python3 - "$mnt" "$dirs" "$files" <<'PY'
import os, shutil, sys
root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(dirs):
    folder = os.path.join(root, "folder%04d" % d)
    os.mkdir(folder)
    for f in range(files):
        with open(os.path.join(folder, "file%05d_with_a_longer_name.txt" % f), "wb") as out:
            out.write(b"x" * (100 + f))
for d in range(dirs):
    folder = os.path.join(root, "folder%04d" % d)
    if d % (dirs // 10 or 1) == 0 and d // (dirs // 10 or 1) < 10:
        shutil.rmtree(folder)
        continue
    for f in range(0, files, 10):
        os.remove(os.path.join(folder, "file%05d_with_a_longer_name.txt" % f))
PY
    umount "$mnt"
    losetup -d "$loop"
    loop=""
fi
cat "$image" >/dev/null  # both runs start from a warm page cache

# best of three, wall-clock seconds and peak RSS in KiB, of a command
measure() {
    best=""
    rss=0
    for run in 1 2 3; do
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        read -r secs kib <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
        [ "$kib" -gt "$rss" ] && rss=$kib
    done
    echo "$best $rss"
}

ours=$(measure "$build/bench/exfat_scan_bench" "$image")
grep scan_ms "$work/err" || true
theirs=$(measure fls -r -d "$image")
deleted=$(fls -r -d "$image" | wc -l)

set -- $ours
our_s=$1
our_kib=$2
set -- $theirs
fls_s=$1
fls_kib=$2
echo "fls -r -d: ${fls_s}s, ${fls_kib} KiB peak, $deleted deleted entries listed"
echo "our quick scan: ${our_s}s, ${our_kib} KiB peak"
awk "BEGIN{ printf \"ratio (ours / fls): %.2f\n\", ($our_s > 0 ? $our_s : 0.01) / ($fls_s > 0 ? $fls_s : 0.01) }"
