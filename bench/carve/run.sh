#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The carving benchmark, run by hand:
#   bench/carve/run.sh [WORK_DIR]     (default: a folder below ${TMPDIR:-/tmp})
# 1. make_files.py   a pool of ~300 genuine files made by Debian tools (kept between runs)
# 2. check_files     each structure check against every file of its type (exact ends)
# 3. make_images.py  aligned, unaligned and byte-adjacent images with their ground truth
#    make_card.py    a formatted FAT32 camera card with deleted, partly fragmented pictures
#    add_tsv_truth.py the fixture cards with fragmented photos and films, with their truth
# 4. score.py        our deep scan, PhotoRec, foremost, dd and cat on every image: throughput,
#                    exact recall and precision, and the time the reassembly adds
# Build first with -DPELLUCAN_BENCH=ON (check_files, sc_scan_bench) and the pellucan-cli target.
# Needs imagemagick, img2pdf, qpdf, ffmpeg, sox, lame, p7zip-full, msitools, gcc, mtools,
# dosfstools, testdisk (PhotoRec) and foremost. Nothing is written into the source tree.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
work="${1:-${TMPDIR:-/tmp}/pellucan-carve-bench}"
mkdir -p "$work"
python3 "$here/make_files.py" "$work/pool"
if [ -x "$build/bench/check_files" ]; then
  "$build/bench/check_files" "$work"/pool/* || true
fi
python3 "$here/make_images.py" "$work/pool" "$work/images"
python3 "$here/make_card.py" "$work/pool" "$work/images"
# The fixture cards made the way cards fragment: photos (fragcard) and Motion JPEG films (filmcard).
for pair in fragmented_card:fragcard fragmented_films:filmcard; do
  archive="$root/tests/fixtures/carve/${pair%%:*}.tar.xz"
  [ -f "$archive" ] || continue
  tar -C "$work" -xJf "$archive" card.img truth.tsv
  mv "$work/card.img" "$work/images/${pair##*:}.img"
  python3 "$here/add_tsv_truth.py" "$work/truth.tsv" "${pair##*:}.img" "$work/images/truth.json"
  rm -f "$work/truth.tsv"
done
python3 "$here/score.py" "$work/images" --cli "$build/cli/pellucan-cli" --lib-tool "$build/bench/sc_scan_bench" \
  --conf "$root/lib/sc/Pellucan.conf" --work "$work/runs"
