#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates tests/fixtures/exfat/exfat_images.tar.gz: an exFAT image made by mkfs.exfat
# (exfatprogs) and filled through the exFAT FUSE driver (exfat-fuse, mounted on a loop
# device), then a known set of files and folders removed with rm; plus damaged twins.
#
# Needs root (a loop device and a FUSE mount), exfatprogs, exfat-fuse, sfdisk and python3.
# Run by hand:
#   sudo tools/make_exfat_fixtures.sh
# Output (inside the archive):
#   exfat.img          32 MiB exFAT volume image, 4 KiB clusters
#   disk_exfat.img     a disk image: MBR (sfdisk, type 7) + the same volume as partition 1 at 1 MiB
#   exfat_noboot.img   exfat.img with the main boot sector zeroed (the backup region intact)
#   exfat_badsum.img   exfat.img with the set checksum of deleted "checksum.txt" broken
#   exfat_loop.img     exfat.img whose FAT sends the root directory's cluster to itself and
#                      the fragmented deleted file's chain back to its first cluster
#   exfat_cut.img      exfat.img cut off in the middle of the deleted folder "many"'s directory
#                      (inside the set of many/file060.txt)
#   manifest.tsv       one line per deleted file that a scan must find and write back intact:
#                      size <TAB> sha256 <TAB> mtime <TAB> path   (mtime in seconds since 1970, UTC)
#   reused.tsv         deleted files whose clusters were taken by a later file (path)
#   live.tsv           live files (path): a scan must not list them as deleted
#
# What the volume holds (names below the volume root):
#   live.txt, docs/a/b/keep.txt, newcomer.bin: live
#   empty.txt (0 bytes), tiny.txt (1), small.txt (600), large.bin (3 MiB): deleted
#   frag.bin: written interleaved with frag_other.bin (live), so it uses the FAT chain; deleted
#   docs/a/b/c/d/deep.txt: deleted five levels down in live folders
#   Ελληνικά.txt, 日本語のファイル.txt, café crème.txt, a 255-character name: deleted
#   checksum.txt: deleted (its set checksum is broken in exfat_badsum.img)
#   victim.bin: deleted, then newcomer.bin written into its clusters (listed in reused.tsv)
#   oldtree/ with z.txt, sub1/x.txt, sub1/sub2/y.bin: removed as a whole tree
#   many/ with 120 files file000.txt ..: removed as a whole (its directory spans clusters)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out_dir=${1:-$here/tests/fixtures/exfat}
source "$here/tools/scratch_mount.sh"
mkdir -p "$work/out"
img="$work/out/exfat.img"

truncate -s 32M "$img"
mkfs.exfat -c 4K -L PELLUCAN "$img" >/dev/null
loop=$(losetup -f --show "$img")
mount.exfat-fuse "$loop" "$mnt"

python3 - "$mnt" "$work/out" <<'PY'
import hashlib, os, sys
root, out = sys.argv[1], sys.argv[2]

def content(size, seed):
    return bytes(((i * 131 + seed * 17 + (i >> 9) * seed) & 0xFF) for i in range(size))

files = {}
def write(rel, size, seed, mtime=1615000000):
    path = os.path.join(root, rel)
    data = content(size, seed)
    with open(path, "wb") as f:
        f.write(data)
    # An odd second and 370 ms, so the 10 ms increment and the odd second are both needed.
    os.utime(path, ns=((mtime + seed * 7 + 1) * 10**9 + 370_000_000,) * 2)
    files[rel] = (size, hashlib.sha256(data).hexdigest(), mtime + seed * 7 + 1)

def mkdir(rel):
    os.makedirs(os.path.join(root, rel), exist_ok=True)

write("live.txt", 700, 1)
write("victim.bin", 20000, 2)
write("empty.txt", 0, 3)
write("tiny.txt", 1, 4)
write("small.txt", 600, 5)
write("large.bin", 3 * 1024 * 1024, 6)
mkdir("docs/a/b/c/d")
write("docs/a/b/keep.txt", 900, 7)
write("docs/a/b/c/d/deep.txt", 5000, 8)

# Fragmented: two files written 8 KiB at a time, turn about.
a, b = content(98304, 9), content(98304, 10)
with open(os.path.join(root, "frag.bin"), "wb") as fa, open(os.path.join(root, "frag_other.bin"), "wb") as fb:
    for i in range(0, len(a), 8192):
        fa.write(a[i:i + 8192]); fa.flush(); os.fsync(fa.fileno())
        fb.write(b[i:i + 8192]); fb.flush(); os.fsync(fb.fileno())
for rel, data, seed in (("frag.bin", a, 9), ("frag_other.bin", b, 10)):
    t = 1615000000 + seed * 7 + 1
    os.utime(os.path.join(root, rel), ns=(t * 10**9 + 370_000_000,) * 2)
    files[rel] = (len(data), hashlib.sha256(data).hexdigest(), t)

write("Ελληνικά.txt", 2222, 11)
write("日本語のファイル.txt", 3333, 12)
write("café crème.txt", 444, 13)
write("N" * 251 + ".txt", 555, 14)
write("checksum.txt", 777, 15)
mkdir("oldtree/sub1/sub2")
write("oldtree/z.txt", 1234, 16)
write("oldtree/sub1/x.txt", 4321, 17)
write("oldtree/sub1/sub2/y.bin", 30000, 18)
mkdir("many")
for i in range(120):
    write("many/file%03d.txt" % i, 100 + i, 20 + i)

with open(os.path.join(out, "files.tsv"), "w") as f:
    for rel, (size, digest, mtime) in sorted(files.items()):
        f.write("%d\t%s\t%d\t%s\n" % (size, digest, mtime, rel))
PY
sync
deleted=(victim.bin empty.txt tiny.txt small.txt large.bin frag.bin docs/a/b/c/d/deep.txt
         "Ελληνικά.txt" "日本語のファイル.txt" "café crème.txt" "$(printf 'N%.0s' $(seq 251)).txt"
         checksum.txt oldtree many)
for d in "${deleted[@]}"; do rm -rf "${mnt:?}/$d"; done
sync
# A newcomer written after the removal takes the first free clusters: victim.bin's.
python3 -c "
import os
open(os.path.join('$mnt', 'newcomer.bin'), 'wb').write(bytes(range(256)) * 80)"
umount "$mnt"
losetup -d "$loop"
loop=""

# The manifest: every deleted file; victim.bin's clusters went to newcomer.bin.
python3 - "$work/out" <<'PY'
import sys, os
out = sys.argv[1]
deleted_roots = ["victim.bin", "empty.txt", "tiny.txt", "small.txt", "large.bin", "frag.bin",
                 "docs/a/b/c/d/deep.txt", "Ελληνικά.txt", "日本語のファイル.txt", "café crème.txt",
                 "N" * 251 + ".txt", "checksum.txt", "oldtree/", "many/"]
reused = {"victim.bin"}
manifest, live, gone = [], [], []
for line in open(os.path.join(out, "files.tsv"), encoding="utf-8"):
    size, digest, mtime, rel = line.rstrip("\n").split("\t")
    if any(rel == d or (d.endswith("/") and rel.startswith(d)) for d in deleted_roots):
        (gone if rel in reused else manifest).append(line)
    else:
        live.append(rel + "\n")
live.append("newcomer.bin\n")
open(os.path.join(out, "manifest.tsv"), "w", encoding="utf-8").writelines(manifest)
open(os.path.join(out, "reused.tsv"), "w", encoding="utf-8").writelines(l.rstrip("\n").split("\t")[3] + "\n" for l in gone)
open(os.path.join(out, "live.tsv"), "w", encoding="utf-8").writelines(live)
os.remove(os.path.join(out, "files.tsv"))
PY

# The disk image: the same volume as partition 1 at 1 MiB, type 7.
disk="$work/out/disk_exfat.img"
truncate -s 34M "$disk"
echo 'start=2048, size=65536, type=7' | sfdisk -q "$disk"
dd if="$img" of="$disk" bs=1M seek=1 conv=notrunc status=none

# The damaged twins.
python3 - "$work/out" <<'PY'
import os, struct, sys
out = sys.argv[1]
image = open(os.path.join(out, "exfat.img"), "rb").read()
sector = 1 << image[108]
cluster = sector << image[109]
fat_offset = struct.unpack_from("<I", image, 80)[0] * sector
heap = struct.unpack_from("<I", image, 88)[0] * sector
root_cluster = struct.unpack_from("<I", image, 96)[0]

def off(c):
    return heap + (c - 2) * cluster

# The deleted set whose name is `name`: the offset of its file entry.
def find_set(name):
    units = name.encode("utf-16-le")
    at = image.find(units[:30])
    while at >= 0:
        entry = at - 2
        if entry % 32 == 0 and image[entry] == 0x41 and image[entry - 32] == 0x40 and image[entry - 64] == 0x05:
            return entry - 64
        at = image.find(units[:30], at + 1)
    raise SystemExit("no deleted set for " + name)

def save(name, data):
    open(os.path.join(out, name), "wb").write(data)

b = bytearray(image); b[0:sector] = bytes(sector); save("exfat_noboot.img", b)

b = bytearray(image); e = find_set("checksum.txt"); b[e + 2] ^= 0x5A; save("exfat_badsum.img", b)

b = bytearray(image)
struct.pack_into("<I", b, fat_offset + root_cluster * 4, root_cluster)
e = find_set("frag.bin")
first = struct.unpack_from("<I", b, e + 32 + 20)[0]
flags = b[e + 32 + 1]
assert not flags & 2, "frag.bin does not use the FAT chain"
# Its second cluster points back to the first.
second = struct.unpack_from("<I", b, fat_offset + first * 4)[0]
if 2 <= second < 0xFFFFFFF7:
    struct.pack_into("<I", b, fat_offset + second * 4, first)
else:
    struct.pack_into("<I", b, fat_offset + first * 4, first)
save("exfat_loop.img", b)

# Cut in the middle of the deleted folder "many": 16 bytes into the stream extension of
# file060.txt's set, in the folder's second cluster.
e = find_set("file060.txt")
save("exfat_cut.img", image[:e + 32 + 16])
PY

mkdir -p "$out_dir"
tar -C "$work/out" -czf "$out_dir/exfat_images.tar.gz" --owner=0 --group=0 --numeric-owner \
    exfat.img disk_exfat.img exfat_noboot.img exfat_badsum.img exfat_loop.img exfat_cut.img \
    manifest.tsv reused.tsv live.tsv
echo "wrote $out_dir/exfat_images.tar.gz"
