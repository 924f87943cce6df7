#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a small FAT16 volume with mkfs.fat and mtools (no mounting, no root) whose
# deleted entries the result store must keep apart, and packs it into
# tests/fixtures/fat/fat_reuse.tar.gz:
#   reuse16.img           FAT16, 512-byte clusters
#   expected/<NAME>       the content each file had
# Cases:
#   /ZERO.TXT             deleted empty file (start cluster 0)           -> "#ERO.TXT", 0 bytes
#   /Empty note.txt       deleted empty file with a long name            -> "Empty note.txt", 0 bytes
#   /FIRST.TXT            1000 bytes, deleted; its clusters are then taken by
#   /DOCS/SECOND.TXT      700 bytes, deleted too: both entries give the same first cluster
#                                                                        -> "#IRST.TXT" and "DOCS/#ECOND.TXT"
# The script checks that the two entries do give the same first cluster.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../tests/fixtures/fat}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 MTOOLSRC=/dev/null LC_ALL=C.UTF-8

make_file() { # path size seed
    python3 - "$1" "$2" "$3" <<'PYEOF'
import sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = bytearray((i * 131 + seed * 17 + (i >> 9)) & 0xFF for i in range(size))
open(path, "wb").write(bytes(data))
PYEOF
    touch -d '2021-03-04 05:06:08' "$1"
}

src=$work/src
mkdir -p "$src" "$work/out/expected"
make_file "$src/ZERO.TXT" 0 40
make_file "$src/Empty note.txt" 0 40
make_file "$src/FIRST.TXT" 1000 41
make_file "$src/SECOND.TXT" 700 42
cp -p "$src/FIRST.TXT" "$src/SECOND.TXT" "$work/out/expected/"

cd "$work/out"
mkfs.fat -F 16 -s 1 -n REUSEFIX -i 16161618 -C reuse16.img 8192 >/dev/null
mmd -i reuse16.img ::/DOCS
mcopy -m -i reuse16.img "$src/ZERO.TXT" "$src/Empty note.txt" "$src/FIRST.TXT" ::/
mdel -i reuse16.img ::/ZERO.TXT "::/Empty note.txt" ::/FIRST.TXT
mcopy -m -i reuse16.img "$src/SECOND.TXT" ::/DOCS/
mdel -i reuse16.img ::/DOCS/SECOND.TXT

python3 - reuse16.img <<'PYEOF'
import sys
data = open(sys.argv[1], "rb").read()
bps = int.from_bytes(data[11:13], "little")
reserved = int.from_bytes(data[14:16], "little")
fats = data[16]
root_entries = int.from_bytes(data[17:19], "little")
per_fat = int.from_bytes(data[22:24], "little")
spc = data[13]
root = (reserved + fats * per_fat) * bps
data_start = root + root_entries * 32
def entries(at, count):
    for i in range(count):
        e = data[at + 32 * i:at + 32 * i + 32]
        if e[0] == 0:
            return
        if e[11] != 0x0F:
            yield e
def first_cluster(e):
    return int.from_bytes(e[26:28], "little")
root_list = list(entries(root, root_entries))
first = [e for e in root_list if e[1:11] == b"IRST   TXT"]
docs = [e for e in root_list if e[0:11] == b"DOCS       "]
docs_at = data_start + (first_cluster(docs[0]) - 2) * spc * bps
second = [e for e in entries(docs_at, spc * bps // 32) if e[1:11] == b"ECOND  TXT"]
if len(first) != 1 or len(second) != 1 or first[0][0] != 0xE5 or second[0][0] != 0xE5:
    sys.exit("make_fat_reuse_fixture: the deleted entries are not where expected")
if first_cluster(first[0]) != first_cluster(second[0]) or first_cluster(first[0]) == 0:
    sys.exit("make_fat_reuse_fixture: FIRST.TXT and SECOND.TXT do not share their first cluster")
PYEOF

mkdir -p "$out_dir"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime='2021-03-04 05:06:08' -cf - reuse16.img expected |
    gzip -n -9 >"$out_dir/fat_reuse.tar.gz"
echo "wrote $out_dir/fat_reuse.tar.gz"
