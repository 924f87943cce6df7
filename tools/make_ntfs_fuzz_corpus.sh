#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the seed inputs of the NTFS fuzz targets (fuzz/corpus/ntfs_record, ntfs_scan).
# Needs root (a FUSE mount through ntfs-3g), mkntfs and python3. Run by hand:
#   sudo tools/make_ntfs_fuzz_corpus.sh [fixture ntfs.img]
#   ntfs_scan:   a 1100 KiB volume (512-byte clusters) holding a resident, a non-resident
#                and a compressed file, deleted; and the fixture volume cut after its $MFT
#   ntfs_record: single MFT records of the fixture (resident and non-resident data, a
#                compressed file, a directory, $MFT itself)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
fixture=${1:-}
source "$here/tools/scratch_mount.sh"
mkdir -p "$here/fuzz/corpus/ntfs_scan" "$here/fuzz/corpus/ntfs_record"

if [ -z "$fixture" ]; then
    tar -C "$work" -xzf "$here/tests/fixtures/ntfs/ntfs_images.tar.gz" ntfs.img
    fixture="$work/ntfs.img"
fi

small="$work/small.img"
truncate -s 1100K "$small"
mkntfs -F -q -f -c 512 -L SEED "$small" >/dev/null 2>&1
ntfs-3g -o compression "$small" "$mnt"
python3 - "$mnt" <<'PY'
import os, sys
root = sys.argv[1]
os.mkdir(os.path.join(root, "dir"))
os.mkdir(os.path.join(root, "packed"))
os.setxattr(os.path.join(root, "packed"), "system.ntfs_attrib_be", (0x800).to_bytes(4, "big"))
open(os.path.join(root, "tiny.txt"), "w").write("hello")
open(os.path.join(root, "dir/data.bin"), "wb").write(bytes(range(256)) * 24)
open(os.path.join(root, "packed/text.txt"), "wb").write(b"compress me " * 1500)
open(os.path.join(root, "keep.txt"), "w").write("live")
PY
rm -r "$mnt/tiny.txt" "$mnt/dir" "$mnt/packed/text.txt"
umount "$mnt"
cp "$small" "$here/fuzz/corpus/ntfs_scan/small_volume.img"

python3 - "$fixture" "$here/fuzz/corpus" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
out = sys.argv[2]
cluster = int.from_bytes(data[11:13], "little") * data[13]
mft = int.from_bytes(data[0x30:0x38], "little") * cluster
open(out + "/ntfs_scan/fixture_cut_after_mft.img", "wb").write(data[:mft + 96 * 1024])
for number, name in [(0, "mft"), (5, "root_directory"), (70, "resident"), (71, "non_resident"),
                     (79, "fragmented"), (81, "sparse"), (83, "compressed"), (85, "cjk_name")]:
    open(f"{out}/ntfs_record/{name}.bin", "wb").write(data[mft + number * 1024:mft + (number + 1) * 1024])
PY
echo "wrote fuzz/corpus/ntfs_scan and fuzz/corpus/ntfs_record"
