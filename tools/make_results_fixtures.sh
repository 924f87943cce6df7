#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the recovery page's test images with mkfs.fat, mtools and ImageMagick (no
# mounting, no root) and packs them into tests/fixtures/results/results_images.tar.gz:
#   rootonly.img   FAT12 volume whose deleted files all lie in the root directory:
#                  PHOTO.JPG (a 64x48 JPEG), NOTE.TXT (UTF-8 text with a byte order mark);
#                  KEEP.TXT stays live
#   nothing.img    FAT12 volume with live files only: a quick scan finds nothing
#   expected/      the content the deleted files had
# Dates: every file's write time is 2021-03-04 05:06:08 UTC (tests run with TZ=UTC).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../tests/fixtures/results}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

mkdir -p "$work/expected"
convert -size 64x48 gradient:red-blue "$work/expected/PHOTO.JPG"
printf '\357\273\277Grüße aus dem Testbild.\nSecond line.\n' > "$work/expected/NOTE.TXT"
printf 'live file\n' > "$work/KEEP.TXT"
touch -d '2021-03-04 05:06:08' "$work/expected/PHOTO.JPG" "$work/expected/NOTE.TXT" "$work/KEEP.TXT"

mkfs.fat -C -F 12 -i 12345678 -n ROOTONLY "$work/rootonly.img" 1024 >/dev/null
mcopy -m -i "$work/rootonly.img" "$work/KEEP.TXT" "$work/expected/PHOTO.JPG" "$work/expected/NOTE.TXT" ::/
mdel -i "$work/rootonly.img" ::/PHOTO.JPG ::/NOTE.TXT

mkfs.fat -C -F 12 -i 87654321 -n NOTHING "$work/nothing.img" 1024 >/dev/null
mcopy -m -i "$work/nothing.img" "$work/KEEP.TXT" ::/

mkdir -p "$out_dir"
tar -C "$work" --sort=name --owner=0 --group=0 --mtime='2021-03-04 05:06:08' \
    -czf "$out_dir/results_images.tar.gz" rootonly.img nothing.img expected
echo "wrote $out_dir/results_images.tar.gz"
