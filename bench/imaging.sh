#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Imaging benchmark: a SIZE random source (page-cached), copied by `dd bs=1M` and by
# `pellucan-cli image` to the same folder (best of three each); then imaging_bench runs the
# engine healthy and with 1,000 bad sectors spread over the source, and ddrescue (when
# installed) copies the same source with the same bad sectors simulated by its test mode.
#
# Usage: bench/imaging.sh BUILD_DIR [SIZE] [WORK_DIR]
#   BUILD_DIR configured with -DPELLUCAN_BENCH=ON; SIZE defaults to 2G; WORK_DIR to a
#   temporary folder (it needs about 3 x SIZE of free space).
set -eu
build=$1
size=${2:-2G}
work=${3:-$(mktemp -d)}
cli=$build/cli/pellucan-cli
bench=$build/bench/imaging_bench
[ -x "$cli" ] && [ -x "$bench" ] || { echo "build pellucan-cli and imaging_bench in $build first" >&2; exit 1; }
src=$work/source.img
head -c "$size" /dev/urandom > "$src"
bytes=$(stat -c %s "$src")
cat "$src" > /dev/null  # page cache warm

best() {
  best_s=""
  for run in 1 2 3; do
    rm -f "$work/out.img" "$work/out.map"
    sync
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    s=$(echo "$end - $start" | bc -l)
    if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc -l)" = 1 ]; then best_s=$s; fi
  done
  echo "$best_s"
}

dd_s=$(best dd if="$src" of="$work/out.img" bs=1M)
ddf_s=$(best dd if="$src" of="$work/out.img" bs=1M conv=fsync)
img_s=$(best "$cli" image "$src" "$work/out.img" --map "$work/out.map")
rate() { echo "$bytes / $1 / 1048576" | bc -l | xargs printf '%.0f'; }
echo "dd bs=1M:              $(printf '%.2f' "$dd_s") s  $(rate "$dd_s") MiB/s"
echo "dd bs=1M conv=fsync:   $(printf '%.2f' "$ddf_s") s  $(rate "$ddf_s") MiB/s"
echo "pellucan-cli image:    $(printf '%.2f' "$img_s") s  $(rate "$img_s") MiB/s  ($(echo "100 * $dd_s / $img_s" | bc -l | xargs printf '%.0f') % of dd, $(echo "100 * $ddf_s / $img_s" | bc -l | xargs printf '%.0f') % of dd with fsync; it syncs the image at the end)"
rm -f "$work/out.img" "$work/out.map"

"$bench" "$src" "$work" 1000

if command -v ddrescue >/dev/null 2>&1; then
  rm -f "$work/dr.img" "$work/dr.map"
  start=$(date +%s.%N)
  ddrescue -q -H "$work/bad.testmap" "$src" "$work/dr.img" "$work/dr.map" || true
  end=$(date +%s.%N)
  echo "ddrescue -H (same 1,000 bad sectors): $(echo "$end - $start" | bc -l | xargs printf '%.2f') s"
  ddrescuelog -t "$work/dr.map" | grep -E "rescued|bad-sector" || true
fi
rm -rf "$work"
