#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates tests/fixtures/partition_images.tar.xz: sparse disk images for the
# lost-partition search (sector numbers are 512-byte sectors).
#   wiped.img            MBR zeroed; NTFS 2048..34815, FAT32 34816..102399
#   back_to_back.img     FAT32 63..67646 (OEM "MSWIN4.1", information sector at 64), NTFS 67647..71742
#   fat32_no_info.img    as back_to_back's FAT32 alone, the information sector's 0x55 0xAA wiped
#                        (the primary fails; its backup at 69, hidden sectors 63, is found)
#   fat32_no_sigs.img    as fat32_no_info, the backup information sector's 0x55 0xAA wiped too
#   ntfs_damaged.img     wiped's layout, NTFS boot sector zeroed and hidden sectors 0
#                        (found by its backup at 34815, confirmed by $MFT); FAT32 behind it
#   fat32_damaged.img    FAT32 2048..69631, boot sector zeroed, hidden sectors 0 (backup at 2054,
#                        confirmed by the FAT's media entry)
#   at_255.img           NTFS 255..4350 (buffer position 255 of the first read unit)
#   odd_size.img         8199 sectors + 100 bytes: NTFS 2048..6143, a copy of its boot sector at
#                        8195 (in the final short unit), whose stated length runs past the end
#   five.img             five NTFS of 4096 sectors at 2048, 6144, 10240, 14336, 18432
#   zero_length.img      NTFS boot sector with all 64 count bits set at 2048, FAT32 boot sector
#                        with count 0 at 4096, a real NTFS 8192..12287
#   gpt.img              GPT (sfdisk) with NTFS 2048..6143
# Needs mkntfs (ntfs-3g), mkfs.fat (dosfstools), sfdisk (fdisk), python3.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir images

# An NTFS volume of $2 sectors (the partition, backup boot sector included) whose boot
# sector says it starts at $3, written at sector $4 of image $1.
ntfs_at() {
  truncate -s $(( $2 * 512 )) part.ntfs
  mkntfs -F -Q -q -s 512 -p "$3" -H 255 -S 63 part.ntfs >/dev/null 2>&1
  dd if=part.ntfs of="$1" bs=512 seek="$4" conv=notrunc,sparse status=none
  rm -f part.ntfs
}

# A FAT32 volume of $2 sectors at sector $3 of image $1 with hidden sectors $4 and the OEM
# name Windows writes (in the boot sector and in its backup at sector 6).
fat32_at() {
  mkfs.fat -F 32 -s 1 -h "$4" --offset "$3" "$1" $(( $2 / 2 )) >/dev/null
  python3 - "$1" "$3" <<'PY'
import sys
path, start = sys.argv[1], int(sys.argv[2])
with open(path, 'r+b') as f:
    for sector in (start, start + 6):
        f.seek(sector * 512 + 3)
        f.write(b'MSWIN4.1')
PY
}

# Overwrites $3 bytes at byte $2 of image $1 with zeros.
zero_bytes() {
  dd if=/dev/zero of="$1" bs=1 seek="$2" count="$3" conv=notrunc status=none
}

# wiped.img
truncate -s 52M images/wiped.img
sfdisk --quiet images/wiped.img <<'TABLE'
label: dos
label-id: 0x5eed1e55
unit: sectors
start=2048, size=32768, type=7
start=34816, size=67584, type=c
TABLE
ntfs_at images/wiped.img 32768 2048 2048
fat32_at images/wiped.img 67584 34816 34816
zero_bytes images/wiped.img 0 512

# back_to_back.img, fat32_no_info.img, fat32_no_sigs.img
truncate -s 36M images/back_to_back.img
fat32_at images/back_to_back.img 67584 63 63
ntfs_at images/back_to_back.img 4096 67647 67647
truncate -s 34M images/fat32_no_info.img
fat32_at images/fat32_no_info.img 67584 63 63
zero_bytes images/fat32_no_info.img $(( 64 * 512 + 510 )) 2
cp --sparse=always images/fat32_no_info.img images/fat32_no_sigs.img
zero_bytes images/fat32_no_sigs.img $(( 70 * 512 + 510 )) 2

# ntfs_damaged.img
truncate -s 52M images/ntfs_damaged.img
ntfs_at images/ntfs_damaged.img 32768 0 2048
fat32_at images/ntfs_damaged.img 67584 34816 34816
zero_bytes images/ntfs_damaged.img $(( 2048 * 512 )) 512

# fat32_damaged.img
truncate -s 36M images/fat32_damaged.img
fat32_at images/fat32_damaged.img 67584 2048 0
zero_bytes images/fat32_damaged.img $(( 2048 * 512 )) 512

# at_255.img
truncate -s 4M images/at_255.img
ntfs_at images/at_255.img 4096 255 255

# odd_size.img
truncate -s $(( 8199 * 512 + 100 )) images/odd_size.img
ntfs_at images/odd_size.img 4096 2048 2048
dd if=images/odd_size.img of=images/odd_size.img bs=512 skip=2048 seek=8195 count=1 conv=notrunc status=none

# five.img
truncate -s 12M images/five.img
for start in 2048 6144 10240 14336 18432; do
  ntfs_at images/five.img 4096 "$start" "$start"
done

# zero_length.img
truncate -s 8M images/zero_length.img
ntfs_at images/zero_length.img 4096 8192 8192
fat32_at fat.tmp 67584 0 0 2>/dev/null || { truncate -s 34M fat.tmp; fat32_at fat.tmp 67584 0 0; }
python3 - images/zero_length.img fat.tmp <<'PY'
import struct, sys
img, fat = sys.argv[1], sys.argv[2]
with open(img, 'r+b') as f:
    f.seek(8192 * 512)
    ntfs = bytearray(f.read(512))
    struct.pack_into('<Q', ntfs, 0x28, 0xFFFFFFFFFFFFFFFF)
    f.seek(2048 * 512)
    f.write(ntfs)
    with open(fat, 'rb') as g:
        two = bytearray(g.read(1024))
    struct.pack_into('<I', two, 0x20, 0)
    f.seek(4096 * 512)
    f.write(two)
PY
rm -f fat.tmp

# gpt.img
truncate -s 4M images/gpt.img
sfdisk --quiet images/gpt.img <<'TABLE'
label: gpt
unit: sectors
start=2048, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
TABLE
ntfs_at images/gpt.img 4096 2048 2048

XZ_OPT=-9e tar -C images -cJSf "$here/tests/fixtures/partition_images.tar.xz" --owner=0 --group=0 --mtime=@0 .
ls -l "$here/tests/fixtures/partition_images.tar.xz"
