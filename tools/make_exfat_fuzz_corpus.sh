#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates the seed corpus of the exFAT fuzz targets (fuzz/corpus/exfat_scan and
# fuzz/corpus/exfat_entry_set): a 256 KiB exFAT volume made by mkfs.exfat with 512-byte
# clusters, filled through exfat-fuse on a loop device, a few files and a folder removed,
# then cut after its last non-zero byte (the scan reads the rest as zeros); and the root
# directory's clusters alone for the entry-set parser.
#
# Needs root (a loop device and a FUSE mount). Run by hand:
#   sudo tools/make_exfat_fuzz_corpus.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/tools/scratch_mount.sh"
img="$work/small.img"
truncate -s 256K "$img"
mkfs.exfat -c 512 -b 4096 -L FUZZ "$img" >/dev/null
loop=$(losetup -f --show "$img")
mount.exfat-fuse "$loop" "$mnt"
mkdir -p "$mnt/dir/sub" "$mnt/gone/deeper"
printf 'live file\n' > "$mnt/live.txt"
printf 'a deleted file\n' > "$mnt/deleted.txt"
head -c 3000 /dev/urandom > "$mnt/dir/sub/big.bin"
printf 'x' > "$mnt/gone/deeper/inner.txt"
printf 'café' > "$mnt/gone/café.txt"
# Two files written in turns, so one uses the FAT chain.
for i in 1 2 3 4; do
    head -c 600 /dev/zero | tr '\0' 'a' >> "$mnt/frag_a.txt"; sync
    head -c 600 /dev/zero | tr '\0' 'b' >> "$mnt/frag_b.txt"; sync
done
rm -f "$mnt/deleted.txt" "$mnt/frag_a.txt"
rm -rf "$mnt/gone"
umount "$mnt"
losetup -d "$loop"
loop=""
python3 - "$img" "$here/fuzz/corpus" <<'PY'
import os, struct, sys
image = open(sys.argv[1], "rb").read()
end = len(image.rstrip(b"\0"))
end = (end + 511) // 512 * 512
os.makedirs(os.path.join(sys.argv[2], "exfat_scan"), exist_ok=True)
open(os.path.join(sys.argv[2], "exfat_scan", "small_volume.img"), "wb").write(image[:end])
sector = 1 << image[108]
cluster = sector << image[109]
heap = struct.unpack_from("<I", image, 88)[0] * sector
root = struct.unpack_from("<I", image, 96)[0]
at = heap + (root - 2) * cluster
os.makedirs(os.path.join(sys.argv[2], "exfat_entry_set"), exist_ok=True)
open(os.path.join(sys.argv[2], "exfat_entry_set", "root_directory.bin"), "wb").write(image[at:at + 4 * cluster])
PY
echo "wrote fuzz/corpus/exfat_scan and fuzz/corpus/exfat_entry_set"
