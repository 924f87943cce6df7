#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a small disk image with two partitions, exFAT and NTFS, for the deep scan's use of
# what file systems know, and packs it into tests/fixtures/carve/volumes_disk.tar.xz
# (disk.img and truth.tsv):
#   - an MBR with an exFAT partition at 1 MiB and an NTFS partition at 7 MiB (4 MiB each);
#   - on each volume a photo is written, then a second one, then the first is deleted: one
#     photo lies in clusters a live file owns, the other in free clusters;
#   - one more photo is written into the unpartitioned gap between the two partitions.
# truth.tsv: name, SHA-256, "live" or "free".
# Needs root (a loop device and FUSE mounts of the volume images), ImageMagick (convert), exfatprogs,
# exfat-fuse, ntfs-3g, sfdisk and python3.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../tests/fixtures/carve}
work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir mnt

photo() {  # photo NAME SEED
    convert -size 240x180 -seed "$2" plasma:fractal -blur 0x1 -quality 90 "$1"
}

: > truth.tsv
fill_volume() {  # fill_volume TAG
    photo "$1_deleted.jpg" "$(printf '%d' "'$1")1"
    photo "$1_live.jpg" "$(printf '%d' "'$1")2"
    cp "$1_deleted.jpg" mnt/
    sync
    cp "$1_live.jpg" mnt/
    sync
    rm mnt/"$1_deleted.jpg"
    sync
    umount mnt
    printf '%s\t%s\tfree\n' "$1_deleted.jpg" "$(sha256sum "$1_deleted.jpg" | cut -d' ' -f1)" >> truth.tsv
    printf '%s\t%s\tlive\n' "$1_live.jpg" "$(sha256sum "$1_live.jpg" | cut -d' ' -f1)" >> truth.tsv
}

truncate -s 4M exfat.img
mkfs.exfat -c 4K exfat.img >/dev/null
loop=$(losetup -f --show exfat.img)
mount.exfat-fuse "$loop" mnt
fill_volume exfat
losetup -d "$loop"

truncate -s 4M ntfs.img
mkntfs -F -Q -c 4096 -s 512 -p 14336 -H 255 -S 63 ntfs.img >/dev/null 2>&1
ntfs-3g ntfs.img mnt
fill_volume ntfs

truncate -s 12M disk.img
sfdisk -q disk.img <<EOF
label: dos
start=2048, size=8192, type=7
start=14336, size=8192, type=7
EOF
dd if=exfat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none
dd if=ntfs.img of=disk.img bs=512 seek=14336 conv=notrunc status=none
photo gap.jpg 77
dd if=gap.jpg of=disk.img bs=512 seek=11264 conv=notrunc status=none
printf '%s\t%s\tfree\n' gap.jpg "$(sha256sum gap.jpg | cut -d' ' -f1)" >> truth.tsv

mkdir -p "$out_dir"
tar -C "$work" -cJf "$out_dir/volumes_disk.tar.xz" disk.img truth.tsv
cat truth.tsv
