#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates tests/fixtures/partition_more.tar.xz: sparse disk images for the partition
# search over every file system it knows and for the GPT checks and repairs (sector numbers
# are 512-byte sectors).
#   mbr_wiped.img    an MBR made by sfdisk, then sector 0 zeroed: FAT32 by mkfs.fat (OEM
#                    "mkfs.fat", label MKFSFAT32) 2048..71679, FAT32 with a blank OEM name
#                    (label CAMERA) 71680..141311, NTFS (WINDATA) 141312..157695
#   mixed.img        no table; FAT32 by mkfs.fat (OEM "mkfs.fat", label MKFSFAT32) 2048..71679,
#                    FAT32 with a blank OEM name (label CAMERA) 71680..141311, FAT16 (FAT16VOL)
#                    141312..157695, FAT12 (FAT12VOL) 157696..161791, exFAT (EXFATVOL)
#                    161792..178175, ext4 (linuxroot) 178176..194559, ext2 (oldext)
#                    194560..202751, NTFS 202752..219135
#   ext_backup.img   MBR wiped; ext4 with 1 KiB blocks 2048..22527 (label lostext), its primary
#                    superblock zeroed: found by its copy in block group 1 (block 8193)
#   exfat_backup.img MBR wiped; exFAT 2048..18431, its main boot sector zeroed: found by the
#                    backup boot region 12 sectors in
#   gpt_ok.img       GPT (sgdisk) over 44 MiB: FAT32 2048..71679, ext4 71680..81919
#   gpt_primary.img  gpt_ok with the primary header (sector 1) zeroed: the backup is intact
#   gpt_both.img     gpt_ok with both headers zeroed
#   gpt_array.img    gpt_ok with a byte of the primary entry array changed (its CRC fails)
# Needs mkfs.fat (dosfstools), mkfs.exfat (exfatprogs), mkfs.ext4/mkfs.ext2 (e2fsprogs),
# mkntfs (ntfs-3g), sgdisk (gdisk), sfdisk (fdisk), python3. No root: every tool works on files.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir images

# Copies file $2 into image $1 at sector $3.
place() {
  dd if="$2" of="$1" bs=512 seek="$3" conv=notrunc,sparse status=none
}

# Overwrites $3 bytes at byte $2 of image $1 with zeros.
zero_bytes() {
  dd if=/dev/zero of="$1" bs=1 seek="$2" count="$3" conv=notrunc status=none
}

# A FAT volume: image $1, sectors $2, at sector $3, FAT size $4 (12/16/32), label $5.
fat_at() {
  rm -f part.fat
  local per_cluster=1
  [ "$4" = 12 ] && per_cluster=2
  mkfs.fat -F "$4" -s "$per_cluster" -n "$5" -h "$3" -i 12345678 -C part.fat $(( $2 / 2 )) >/dev/null
  place "$1" part.fat "$3"
  rm -f part.fat
}

# Blanks the OEM name of the FAT boot sector at sector $2 of image $1 and of its backup six
# sectors in, as some cameras and phones format.
blank_oem() {
  python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    first = int(sys.argv[2])
    for sector in (first, first + 6):   # the boot sector and its backup
        f.seek(sector * 512 + 3)
        f.write(b' ' * 8)
PY
}

# mbr_wiped.img
truncate -s 80M images/mbr_wiped.img
sfdisk -q images/mbr_wiped.img <<'EOF_TABLE'
label: dos
label-id: 0x5e1f0a11
2048,69632,c
71680,69632,c
141312,16384,7
EOF_TABLE
fat_at images/mbr_wiped.img 69632 2048 32 MKFSFAT32
fat_at images/mbr_wiped.img 69632 71680 32 CAMERA
blank_oem images/mbr_wiped.img 71680
truncate -s $(( 16384 * 512 )) part.ntfs
mkntfs -F -Q -q -s 512 -p 141312 -H 255 -S 63 -L WINDATA part.ntfs >/dev/null 2>&1
place images/mbr_wiped.img part.ntfs 141312
rm -f part.ntfs
zero_bytes images/mbr_wiped.img 0 512

# mixed.img
truncate -s 108M images/mixed.img
fat_at images/mixed.img 69632 2048 32 MKFSFAT32
fat_at images/mixed.img 69632 71680 32 CAMERA
blank_oem images/mixed.img 71680
fat_at images/mixed.img 16384 141312 16 FAT16VOL
fat_at images/mixed.img 4096 157696 12 FAT12VOL
truncate -s $(( 16384 * 512 )) part.exfat
mkfs.exfat -L EXFATVOL part.exfat >/dev/null
place images/mixed.img part.exfat 161792
rm -f part.exfat
truncate -s $(( 16384 * 512 )) part.ext
mkfs.ext4 -q -F -L linuxroot -b 4096 -U 6b1d7a4c-1c2f-4bb5-9a4e-3c9d2f8e7a10 -E lazy_itable_init=0 part.ext
place images/mixed.img part.ext 178176
rm -f part.ext
truncate -s $(( 8192 * 512 )) part.ext
mkfs.ext2 -q -F -L oldext -b 1024 -U 0f3c6a2e-5b7d-4c1e-8f9a-2d4b6c8e0a13 part.ext
place images/mixed.img part.ext 194560
rm -f part.ext
truncate -s $(( 16384 * 512 )) part.ntfs
mkntfs -F -Q -q -s 512 -p 202752 -H 255 -S 63 -L WINDATA part.ntfs >/dev/null 2>&1
place images/mixed.img part.ntfs 202752
rm -f part.ntfs

# ext_backup.img
truncate -s 12M images/ext_backup.img
truncate -s $(( 20480 * 512 )) part.ext
mkfs.ext4 -q -F -L lostext -b 1024 -U 1e2f3a4b-5c6d-4e7f-8a9b-0c1d2e3f4a5b part.ext
place images/ext_backup.img part.ext 2048
rm -f part.ext
zero_bytes images/ext_backup.img $(( 2048 * 512 + 1024 )) 1024

# exfat_backup.img
truncate -s 10M images/exfat_backup.img
truncate -s $(( 16384 * 512 )) part.exfat
mkfs.exfat -L EXBACKUP part.exfat >/dev/null
place images/exfat_backup.img part.exfat 2048
rm -f part.exfat
zero_bytes images/exfat_backup.img $(( 2048 * 512 )) 512

# gpt_ok.img and its damaged copies
truncate -s 44M images/gpt_ok.img
sgdisk -o -n 1:2048:71679 -t 1:0700 -n 2:71680:81919 -t 2:8300 images/gpt_ok.img >/dev/null
# Fixed GUIDs, so that the images are the same at every run.
sgdisk -U 3F2504E0-4F89-41D3-9A0C-0305E82C3301 -u 1:3F2504E0-4F89-41D3-9A0C-0305E82C3302 \
  -u 2:3F2504E0-4F89-41D3-9A0C-0305E82C3303 images/gpt_ok.img >/dev/null
fat_at images/gpt_ok.img 69632 2048 32 GPTFAT
truncate -s $(( 10240 * 512 )) part.ext
mkfs.ext4 -q -F -L gptext -b 1024 -U 2e3f4a5b-6c7d-4e8f-9a0b-1c2d3e4f5a6b part.ext
place images/gpt_ok.img part.ext 71680
rm -f part.ext
cp --sparse=always images/gpt_ok.img images/gpt_primary.img
zero_bytes images/gpt_primary.img 512 512
cp --sparse=always images/gpt_primary.img images/gpt_both.img
zero_bytes images/gpt_both.img $(( (44 * 2048 - 1) * 512 )) 512
cp --sparse=always images/gpt_ok.img images/gpt_array.img
printf '\x01' | dd of=images/gpt_array.img bs=1 seek=$(( 1024 + 56 )) conv=notrunc status=none

XZ_OPT=-9e tar -C images -cJSf "$here/tests/fixtures/partition_more.tar.xz" --owner=0 --group=0 --mtime=@0 .
ls -l "$here/tests/fixtures/partition_more.tar.xz"
