#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a FAT32 camera-card image holding two Motion JPEG films (MP4 with its moov after
# the frames, and AVI with idx1) that lie in several pieces, and packs it into
# tests/fixtures/carve/fragmented_films.tar.xz (card.img and truth.tsv):
#   1. a FAT32 card (1 KiB clusters) gets small photos, then one large file takes the rest;
#   2. every other photo is deleted;
#   3. the films are written (tools/make_film.py, frames from ImageMagick): they can only go
#      into the holes, so each lies in many pieces with live photos between them;
#   4. The Sleuth Kit's istat gives each film's clusters (the ground truth), then the films
#      and the photos are deleted.
# truth.tsv: name, SHA-256, size, number of pieces, pieces as byte offset+length.
# Needs ImageMagick (convert), mtools, dosfstools, sleuthkit and python3. No root.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../tests/fixtures/carve}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1

img=card.img
truncate -s 72M $img
mkfs.fat -F 32 -S 512 -s 2 -n CARD $img >/dev/null
mmd -i $img ::/DCIM

n=1
while [ $n -le 40 ]; do
    convert -size 260x195 -seed $n plasma:fractal -blur 0x1 -quality 85 "$(printf 'IMG_%04d.JPG' $n)"
    mcopy -i $img "$(printf 'IMG_%04d.JPG' $n)" ::/DCIM/
    n=$((n + 1))
done
free=$(( $(minfo -i $img | sed -n 's/^free clusters=\([0-9]*\).*/\1/p') * 1024 ))
head -c 4096 /dev/urandom > block.bin
python3 -c "
import sys
block = open('block.bin', 'rb').read()
n = int(sys.argv[1])
open('fill.bin', 'wb').write((block * (n // len(block) + 1))[:n])
" "$free"
mcopy -i $img fill.bin ::/FILL.BIN
n=1
while [ $n -le 40 ]; do
    mdel -i $img "::/DCIM/$(printf 'IMG_%04d.JPG' $n)"
    n=$((n + 2))
done

# The films' frames: a little smaller than the photos, so that frames straddle the holes.
n=1
while [ $n -le 6 ]; do
    convert -size 220x165 -seed $((500 + n)) plasma:fractal -blur 0x1 -quality 85 "f$n.jpg"
    n=$((n + 1))
done
python3 "$here/make_film.py" mp4 MVI_0001.MP4 f1.jpg f2.jpg f3.jpg f4.jpg f5.jpg f6.jpg
python3 "$here/make_film.py" avi MVI_0002.AVI f6.jpg f5.jpg f4.jpg f3.jpg f2.jpg f1.jpg
mcopy -i $img MVI_0001.MP4 ::/DCIM/
mcopy -i $img MVI_0002.AVI ::/DCIM/

fls -r -p $img > fls.txt
python3 - "$img" <<'PY'
import hashlib, re, subprocess, sys
img = sys.argv[1]
lines = []
for line in open('fls.txt'):
    m = re.match(r'r/r (\d+):\s+DCIM/(\S+\.(MP4|AVI))$', line.strip())
    if not m:
        continue
    inode, name = m.group(1), m.group(2)
    out = subprocess.run(['istat', img, inode], capture_output=True, text=True, check=True).stdout
    sectors = [int(x) for x in re.findall(r'\d+', out.split('Sectors:', 1)[1])]
    data = open(name, 'rb').read()
    sectors = sectors[:(len(data) + 511) // 512]
    runs = []
    for s in sectors:
        if runs and runs[-1][0] + runs[-1][1] == s:
            runs[-1][1] += 1
        else:
            runs.append([s, 1])
    pieces, left = [], len(data)
    for s, count in runs:
        length = min(count * 512, left)
        pieces.append('%d+%d' % (s * 512, length))
        left -= length
    lines.append('%s\t%s\t%d\t%d\t%s' % (name, hashlib.sha256(data).hexdigest(), len(data), len(runs), ','.join(pieces)))
with open('truth.tsv', 'w') as f:
    f.write('# name\tsha256\tsize\tpieces\toffset+length,...\n')
    f.write('\n'.join(lines) + '\n')
PY

for f in $(mdir -i $img -b ::/DCIM/ | grep -i '\.\(jpg\|mp4\|avi\)$'); do
    mdel -i $img "$f"
done

mkdir -p "$out_dir"
tar -C "$work" -cJf "$out_dir/fragmented_films.tar.xz" card.img truth.tsv
cut -f1,3,4 truth.tsv
