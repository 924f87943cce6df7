#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the recovery page's many-folders test image with mkfs.fat, mtools, ImageMagick and
# Python (no mounting, no root) and packs it into tests/fixtures/results/folders_image.tar.gz:
#   folders.img   FAT16 volume (8 MiB, 1 KiB clusters) whose deleted files lie in several
#                 folders, live and deleted:
#                   /Photos/beach.jpg, /Photos/Holiday/sunset.png, /Photos/Holiday/pier.jpg
#                   /Docs/report.txt, /Docs/notes.txt, /Docs/Archive/backup.zip
#                   /Music/song.mp3
#                   /Data/blob.bin      binary bytes (zeros and control bytes)
#                   /Data/gone.dat      deleted first; its clusters then taken by the live
#                                       /NEWER.BIN: its condition is "overwritten"
#                   /Old/ (deleted whole with mdeltree): letter.txt, photo.jpg
#                 plus live files that stay (never listed).
#   expected/     the content each deleted file had, under its path
# Dates: every file's write time is 2021-03-04 05:06:08 UTC (tests run with TZ=UTC), except
# report.txt (2022-07-01 12:00:00 UTC), which the date filter picks out.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../tests/fixtures/results}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

e="$work/expected"
mkdir -p "$e/Photos/Holiday" "$e/Docs/Archive" "$e/Music" "$e/Data" "$e/Old"
# Deterministic bytes: <path> <size> <seed> [binary]
make_bytes() {
    python3 - "$@" <<'EOF'
import sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
binary = len(sys.argv) > 4
if binary:
    data = bytes((i * 7 + seed) % 32 if i % 5 else 0 for i in range(size))
else:
    words = ["lorem", "ipsum", "dolor", "sit", "amet", "recover", "folder", "file"]
    text = ""
    i = seed
    while len(text) < size:
        text += words[i % len(words)] + (" " if i % 9 else "\n")
        i += 3
    data = text[:size].encode()
open(path, "wb").write(data)
EOF
}
convert -size 64x48 gradient:orange-purple "$e/Photos/beach.jpg"
convert -size 40x30 gradient:green-yellow "$e/Photos/Holiday/sunset.png"
convert -size 48x48 gradient:blue-white "$e/Photos/Holiday/pier.jpg"
convert -size 32x32 gradient:gray-black "$e/Old/photo.jpg"
make_bytes "$e/Docs/report.txt" 6000 1
make_bytes "$e/Docs/notes.txt" 1500 2
make_bytes "$e/Old/letter.txt" 900 3
make_bytes "$e/Music/song.mp3" 20000 4 binary
make_bytes "$e/Data/blob.bin" 3000 5 binary
make_bytes "$e/Data/gone.dat" 5000 6 binary
python3 - "$e/Docs/Archive/backup.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    info = zipfile.ZipInfo("inside.txt", date_time=(2021, 3, 4, 5, 6, 8))
    z.writestr(info, "kept inside the archive\n" * 20)
EOF
make_bytes "$work/NEWER.BIN" 8000 7 binary
make_bytes "$work/LIVE.TXT" 700 8
find "$e" "$work/NEWER.BIN" "$work/LIVE.TXT" -type f -exec touch -d '2021-03-04 05:06:08' {} +
touch -d '2022-07-01 12:00:00' "$e/Docs/report.txt"

img="$work/folders.img"
mkfs.fat -C -F 16 -s 2 -i 2468ace0 -n FOLDERS "$img" 8192 >/dev/null
# gone.dat goes first, so that its clusters are the lowest free ones once it is deleted.
mmd -i "$img" ::/Data
mcopy -m -i "$img" "$e/Data/gone.dat" ::/Data/
mmd -i "$img" ::/Photos ::/Photos/Holiday ::/Docs ::/Docs/Archive ::/Music ::/Old
mcopy -m -i "$img" "$e/Photos/beach.jpg" ::/Photos/
mcopy -m -i "$img" "$e/Photos/Holiday/sunset.png" "$e/Photos/Holiday/pier.jpg" ::/Photos/Holiday/
mcopy -m -i "$img" "$e/Docs/report.txt" "$e/Docs/notes.txt" ::/Docs/
mcopy -m -i "$img" "$e/Docs/Archive/backup.zip" ::/Docs/Archive/
mcopy -m -i "$img" "$e/Music/song.mp3" ::/Music/
mcopy -m -i "$img" "$e/Data/blob.bin" ::/Data/
mcopy -m -i "$img" "$e/Old/letter.txt" "$e/Old/photo.jpg" ::/Old/
mcopy -m -i "$img" "$work/LIVE.TXT" ::/Docs/
# gone.dat's clusters go to a new live file.
mdel -i "$img" ::/Data/gone.dat
# (into another folder: in /Data it would take gone.dat's deleted entry as well)
mcopy -m -i "$img" "$work/NEWER.BIN" ::/
mdel -i "$img" ::/Photos/beach.jpg ::/Photos/Holiday/sunset.png ::/Photos/Holiday/pier.jpg \
    ::/Docs/report.txt ::/Docs/notes.txt ::/Docs/Archive/backup.zip ::/Music/song.mp3 ::/Data/blob.bin
mdeltree -i "$img" ::/Old

mkdir -p "$out_dir"
tar -C "$work" --sort=name --owner=0 --group=0 --mtime='2021-03-04 05:06:08' \
    -czf "$out_dir/folders_image.tar.gz" folders.img expected
echo "wrote $out_dir/folders_image.tar.gz"
