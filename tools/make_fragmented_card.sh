#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a FAT32 camera-card image whose photos are fragmented the way cards fragment, and
# packs it into tests/fixtures/carve/fragmented_card.tar.xz (card.img and truth.tsv):
#   1. a FAT32 card (1 KiB clusters) gets photos, then one large file takes the rest;
#   2. every other photo is deleted;
#   3. bigger photos are written until the card is full: they can only go into the holes,
#      so most of them lie in two or more pieces with a live photo between the pieces;
#   4. The Sleuth Kit's istat gives each live photo's clusters (the ground truth), then
#      every photo is deleted.
# truth.tsv (also kept beside this script as fragmented_card.truth.tsv): one line per photo
# alive before the last deletion: name, SHA-256, size, number of pieces, and the pieces
# as byte offset+length in the image.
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

# Photos as a camera writes them: about 20-40 KiB each, a few progressive.
n=1
while [ $n -le 24 ]; do
    interlace=
    [ $((n % 4)) -eq 0 ] && interlace="-interlace JPEG"
    convert -size 320x240 -seed $n plasma:fractal -blur 0x1 $interlace -quality 90 "$(printf 'IMG_%04d.JPG' $n)"
    mcopy -i $img "$(printf 'IMG_%04d.JPG' $n)" ::/DCIM/
    n=$((n + 1))
done

# One large file takes the rest of the card: a 4 KiB block of random bytes over and over
# (compresses well, and is not picture data).
free=$(( $(minfo -i $img | sed -n 's/^free clusters=\([0-9]*\).*/\1/p') * 1024 ))
head -c 4096 /dev/urandom > block.bin
python3 -c "
import sys
block = open('block.bin', 'rb').read()
n = int(sys.argv[1])
with open('video.bin', 'wb') as f:
    f.write((block * (n // len(block) + 1))[:n])
" "$free"
mcopy -i $img video.bin ::/VIDEO.BIN

# Every other photo is deleted.
n=1
while [ $n -le 24 ]; do
    mdel -i $img "::/DCIM/$(printf 'IMG_%04d.JPG' $n)"
    n=$((n + 2))
done

# Bigger photos go into the holes until the card is full.
n=101
while [ $n -le 140 ]; do
    interlace=
    [ $((n % 3)) -eq 0 ] && interlace="-interlace JPEG"
    name=$(printf 'IMG_%04d.JPG' $n)
    convert -size 400x300 -seed $n plasma:fractal -blur 0x1 $interlace -quality 90 "$name"
    if ! mcopy -i $img "$name" ::/DCIM/ 2>/dev/null; then
        mdel -i $img "::/DCIM/$name" 2>/dev/null || true
        break
    fi
    n=$((n + 1))
done

# The ground truth from The Sleuth Kit, before the photos are deleted.
fls -r -p $img > fls.txt
python3 - "$img" <<'PY'
import hashlib, re, subprocess, sys
img = sys.argv[1]
lines = []
for line in open('fls.txt'):
    m = re.match(r'r/r (\d+):\s+DCIM/(\S+\.JPG)$', line.strip())
    if not m:
        continue
    inode, name = m.group(1), m.group(2)
    out = subprocess.run(['istat', img, inode], capture_output=True, text=True, check=True).stdout
    sectors = [int(x) for x in re.findall(r'\d+', out.split('Sectors:', 1)[1])]
    data = open(name, 'rb').read()
    needed = (len(data) + 511) // 512
    sectors = sectors[:needed]
    runs = []
    for s in sectors:
        if runs and runs[-1][0] + runs[-1][1] == s:
            runs[-1][1] += 1
        else:
            runs.append([s, 1])
    pieces = []
    left = len(data)
    for s, count in runs:
        length = min(count * 512, left)
        pieces.append('%d+%d' % (s * 512, length))
        left -= length
    lines.append('%s\t%s\t%d\t%d\t%s' % (name, hashlib.sha256(data).hexdigest(), len(data), len(runs), ','.join(pieces)))
with open('truth.tsv', 'w') as f:
    f.write('# name\tsha256\tsize\tpieces\toffset+length,...\n')
    f.write('\n'.join(lines) + '\n')
PY

# Then every photo is lost.
for f in $(mdir -i $img -b ::/DCIM/ | grep -i '\.jpg$'); do
    mdel -i $img "$f"
done

cp truth.tsv "$here/fragmented_card.truth.tsv"
mkdir -p "$out_dir"
tar -C "$work" -cJf "$out_dir/fragmented_card.tar.xz" card.img truth.tsv
echo "pieces per photo: $(awk -F'\t' 'NR>1 {print $4}' truth.tsv | sort | uniq -c | tr '\n' ' ')"
