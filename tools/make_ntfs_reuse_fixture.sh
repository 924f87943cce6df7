#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates tests/fixtures/ntfs/ntfs_reuse.tar.gz: an NTFS image made by mkntfs and filled
# through the ntfs-3g driver, in which a deleted file's clusters really were taken by a
# file written after it.
#
# Needs root (a FUSE mount of the image), ntfs-3g and python3. Run by hand:
#   sudo tools/make_ntfs_reuse_fixture.sh
# Output (inside the archive):
#   reuse.img      8 MiB NTFS volume image, 4 KiB clusters, 1 KiB records
#   reuse.tsv      record <TAB> name of the two deleted files:
#                    note.txt  tiny (resident), deleted; its record is taken by taker.bin
#                    gone.bin  40 KiB (10 clusters), deleted; taker.bin, written after it
#                              (48 KiB), takes its clusters, so a scan must call it
#                              overwritten: its clusters are in use by another file
# Each step is its own mount, so that the driver hands out the lowest free record and
# clusters as a fresh mount does.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out_dir=${1:-$here/tests/fixtures/ntfs}
source "$here/tools/scratch_mount.sh"
mkdir -p "$work/out"
img="$work/out/reuse.img"

truncate -s 8M "$img"
mkntfs -F -q -f -c 4096 -L REUSE -s 512 -p 0 -H 0 -S 0 "$img" >/dev/null 2>&1

ntfs-3g "$img" "$mnt"
printf 'a note\n' > "$mnt/note.txt"
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 131 + (i >> 9)) & 0xFF for i in range(40960)))' > "$mnt/gone.bin"
touch -d '2021-03-04 05:06:08' "$mnt/note.txt" "$mnt/gone.bin"
umount "$mnt"

# The records of both files as the scan will report them.
ntfs-3g "$img" "$mnt"
note_record=$(stat -c %i "$mnt/note.txt")
gone_record=$(stat -c %i "$mnt/gone.bin")
rm "$mnt/note.txt" "$mnt/gone.bin"
umount "$mnt"

ntfs-3g "$img" "$mnt"
head -c 49152 /dev/zero | tr '\0' 'T' > "$mnt/taker.bin"
taker_record=$(stat -c %i "$mnt/taker.bin")
umount "$mnt"

if [ "$taker_record" = "$gone_record" ]; then
    echo "make_ntfs_reuse_fixture: taker.bin took gone.bin's record, not only its clusters" >&2
    exit 1
fi
printf '%s\tnote.txt\n%s\tgone.bin\n' "$note_record" "$gone_record" > "$work/out/reuse.tsv"

mkdir -p "$out_dir"
tar -C "$work/out" --sort=name --owner=0 --group=0 --numeric-owner --mtime='2021-03-04 00:00:00' \
    -czf "$out_dir/ntfs_reuse.tar.gz" reuse.img reuse.tsv
echo "wrote $out_dir/ntfs_reuse.tar.gz (taker.bin is record $taker_record)"
