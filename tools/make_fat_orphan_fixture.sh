#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a small FAT12 volume with mkfs.fat and mtools only (no mounting, no root, no byte
# patching) holding a deleted folder that nothing leads to any more, and packs it into
# tests/fixtures/fat/fat_orphan.tar.gz:
#   orphan12.img          FAT12, 2 KiB clusters
#   expected/PHOTO.JPG    the content the lost file had
# How it is made, in the order a user's disk would see it:
#   /OLD.TXT              written (first cluster C) and deleted: its entry stays, naming C
#   /A/TRIP/              made in the freed cluster C, /A/TRIP/PHOTO.JPG written, then TRIP
#                         deleted with everything in it; an empty /A/NEW.TXT takes TRIP's
#                         entry, so no entry names TRIP any more
#   /A/                   deleted too; /NEW.BIN then takes A's entry and A's first cluster,
#                         so TRIP's ".." names a cluster that is no folder now
# A scan finds TRIP only by its "." and ".." pair in the free cluster C, which the deleted
# OLD.TXT still names: "$OrphanFiles/Folder<C>/#HOTO.JPG", and "#LD.TXT" is kept too.
# The script checks that OLD.TXT and TRIP share their first cluster.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../tests/fixtures/fat}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8

src=$work/src
mkdir -p "$src" "$work/out/expected"
printf 'old notes\n' > "$src/OLD.TXT"
python3 - "$src/PHOTO.JPG" <<'PYEOF'
import sys
data = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes((i * 37 + (i >> 7)) & 0xFF for i in range(3000)) + bytes([0xFF, 0xD9])
open(sys.argv[1], "wb").write(data)
PYEOF
: > "$src/NEW.TXT"
head -c 1000 /dev/zero | tr '\0' 'N' > "$src/NEW.BIN"
touch -d '2021-03-04 05:06:08' "$src"/*
cp -p "$src/PHOTO.JPG" "$work/out/expected/"

cd "$work/out"
mkfs.fat -F 12 -s 4 -n ORPHANFIX -i 12121212 -C orphan12.img 1024 >/dev/null
mmd -i orphan12.img ::/A
mcopy -m -i orphan12.img "$src/OLD.TXT" ::/
mdel -i orphan12.img ::/OLD.TXT
mmd -i orphan12.img ::/A/TRIP
mcopy -m -i orphan12.img "$src/PHOTO.JPG" ::/A/TRIP/
mdeltree -i orphan12.img ::/A/TRIP
mcopy -m -i orphan12.img "$src/NEW.TXT" ::/A/
mdeltree -i orphan12.img ::/A
mcopy -m -i orphan12.img "$src/NEW.BIN" ::/

python3 - orphan12.img <<'PYEOF'
import sys
d = open(sys.argv[1], "rb").read()
bps = int.from_bytes(d[11:13], "little")
spc = d[13]
root = (int.from_bytes(d[14:16], "little") + d[16] * int.from_bytes(d[22:24], "little")) * bps
data_start = root + int.from_bytes(d[17:19], "little") * 32
old = [d[i:i + 32] for i in range(root, data_start, 32) if d[i:i + 11] == b"\xe5LD     TXT"]
if len(old) != 1:
    sys.exit("make_fat_orphan_fixture: the deleted OLD.TXT entry is not there")
cluster = int.from_bytes(old[0][26:28], "little")
at = data_start + (cluster - 2) * spc * bps
if d[at:at + 11] != b".          " or d[at + 32:at + 43] != b"..         ":
    sys.exit("make_fat_orphan_fixture: TRIP does not start in OLD.TXT's first cluster")
print("orphaned folder at cluster", cluster)
PYEOF

mkdir -p "$out_dir"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime='2021-03-04 00:00:00' \
    -czf "$out_dir/fat_orphan.tar.gz" orphan12.img expected
echo "wrote $out_dir/fat_orphan.tar.gz"
