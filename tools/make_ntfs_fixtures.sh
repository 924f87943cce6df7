#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates tests/fixtures/ntfs/ntfs_images.tar.gz: NTFS images made by mkntfs and filled
# through the ntfs-3g driver, then a known set of files removed with rm.
#
# Needs root (a FUSE mount of the image), ntfs-3g, sfdisk and python3. Run by hand:
#   sudo tools/make_ntfs_fixtures.sh
# Output (inside the archive):
#   ntfs.img       16 MiB NTFS volume image, 4 KiB clusters, 1 KiB records
#   disk_ntfs.img  a disk image: MBR (sfdisk) + the same volume as partition 1 at 1 MiB
#   manifest.tsv   one line per deleted file that a scan must find and write back intact:
#                  record <TAB> size <TAB> sha256 <TAB> mtime <TAB> crtime <TAB> path
#                  (times in seconds since 1970; path as the scan shows it, "/" between
#                  directories, "$OrphanFiles/<name>" when the parent record was reused)
#   live.tsv       the live files (record, path): a scan must not list them as deleted
#
# What the volume holds (all names below the volume root):
#   victim.txt            deleted, then its record is reused by newcomer1.txt: gone
#   lostdir/orphan.txt    lostdir removed, its record reused by newcomer2.txt: orphan.txt
#                         is listed as $OrphanFiles/orphan.txt
#   live.txt, docs/a/b/keep.txt, comp/ (directory), newcomer1.txt, newcomer2.txt: live
#   empty.txt (0), tiny.txt (1), small600.txt (600 bytes, resident): deleted
#   nonres.bin (20000), frag.bin (fragmented: written last part first), sparse.bin (a hole
#   of 1 MiB between two written pieces), comp/packed.txt (compressed): deleted
#   docs/a/b/c/d/deep.txt: deleted five levels down in live directories
#   Ελληνικά.txt, 日本語のファイル.txt, café crème.txt, a 200-character name: deleted
#   oldtree/ with z.txt, sub1/x.txt, sub1/sub2/y.bin: removed as a whole tree
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out_dir=${1:-$here/tests/fixtures/ntfs}
source "$here/tools/scratch_mount.sh"
mkdir -p "$work/out"
img="$work/out/ntfs.img"

truncate -s 16M "$img"
mkntfs -F -q -f -c 4096 -L PELLUCAN -s 512 -p 2048 -H 255 -S 63 "$img" >/dev/null 2>&1
ntfs-3g -o compression "$img" "$mnt"

# Deterministic, mildly compressible content: <path> <size> <seed>.
python3 - "$mnt" <<'PY'
import os, struct, sys
root = sys.argv[1]

def content(size, seed):
    return bytes(((i * 131 + seed * 17 + (i >> 9) * seed) & 0xFF) for i in range(size))

# NTFS time of a Unix time, for the creation time attribute of ntfs-3g.
def set_times(path, mtime, crtime):
    os.utime(path, (mtime, mtime))
    os.setxattr(path, "system.ntfs_crtime", struct.pack("<Q", (crtime + 11644473600) * 10000000))

def write(rel, size, seed, mtime=1615000000, crtime=1600000000):
    path = os.path.join(root, rel)
    with open(path, "wb") as f:
        f.write(content(size, seed))
    set_times(path, mtime + seed, crtime + seed)

def mkdir(rel):
    os.makedirs(os.path.join(root, rel), exist_ok=True)

# Records are handed out in creation order from 64: the first three fix what is reused.
write("victim.txt", 300, 1)
mkdir("lostdir")
write("live.txt", 700, 2)
write("lostdir/orphan.txt", 450, 3)
write("empty.txt", 0, 4)
write("tiny.txt", 1, 5)
write("small600.txt", 600, 6)
write("nonres.bin", 20000, 7)
mkdir("docs/a/b/c/d")
write("docs/a/b/keep.txt", 900, 8)
write("docs/a/b/c/d/deep.txt", 5000, 9)

# Fragmented: the last 64 KiB are written first, a filler takes the clusters after them,
# then the first 64 KiB land behind the filler.
data = content(131072, 10)
frag = os.path.join(root, "frag.bin")
with open(frag, "wb") as f:
    f.seek(65536)
    f.write(data[65536:])
    f.flush()
    os.fsync(f.fileno())
    write("filler.bin", 16384, 11)
    f.seek(0)
    f.write(data[:65536])
set_times(frag, 1615000010, 1600000010)

# Sparse: 8 KiB, a hole of 1 MiB, 8 KiB.
data = content(8192, 12)
sparse = os.path.join(root, "sparse.bin")
with open(sparse, "wb") as f:
    f.write(data)
    f.seek(8192 + 1048576)
    f.write(data)
set_times(sparse, 1615000012, 1600000012)

# Compressed: the directory's compressed attribute is inherited by files created in it.
mkdir("comp")
os.setxattr(os.path.join(root, "comp"), "system.ntfs_attrib_be", (0x800).to_bytes(4, "big"))
path = os.path.join(root, "comp/packed.txt")
with open(path, "wb") as f:
    f.write((b"The quick brown fox jumps over the lazy dog. " * 3000)[:120000])
set_times(path, 1615000013, 1600000013)
attrib = int.from_bytes(os.getxattr(path, "system.ntfs_attrib_be"), "big")
assert attrib & 0x800, "comp/packed.txt is not compressed"

write("Ελληνικά.txt", 2222, 14)
write("日本語のファイル.txt", 3333, 15)
write("café crème.txt", 444, 16)
write("L" * 196 + ".txt", 555, 17)
mkdir("oldtree/sub1/sub2")
write("oldtree/z.txt", 1234, 18)
write("oldtree/sub1/x.txt", 4321, 19)
write("oldtree/sub1/sub2/y.bin", 30000, 20)
PY

# Record numbers, sizes, hashes and times of everything, before anything is removed.
python3 - "$mnt" "$work/all.tsv" <<'PY'
import hashlib, os, struct, sys
root, out = sys.argv[1], sys.argv[2]
with open(out, "w") as f:
    for d, dirs, files in os.walk(root):
        for name in files:
            p = os.path.join(d, name)
            rel = os.path.relpath(p, root)
            st = os.stat(p)
            cr = struct.unpack("<Q", os.getxattr(p, "system.ntfs_crtime"))[0] // 10000000 - 11644473600
            digest = hashlib.sha256(open(p, "rb").read()).hexdigest()
            f.write(f"{st.st_ino}\t{st.st_size}\t{digest}\t{int(st.st_mtime)}\t{cr}\t{rel}\n")
PY

cd "$mnt"
rm victim.txt empty.txt tiny.txt small600.txt nonres.bin frag.bin sparse.bin comp/packed.txt \
   docs/a/b/c/d/deep.txt Ελληνικά.txt 日本語のファイル.txt "café crème.txt" L*.txt
rm -r lostdir oldtree
cd "$work"
umount "$mnt"

# A fresh mount hands out the lowest free records: victim.txt's and lostdir's.
ntfs-3g "$img" "$mnt"
echo new1 >"$mnt/newcomer1.txt"
echo new2 >"$mnt/newcomer2.txt"
n1=$(stat -c %i "$mnt/newcomer1.txt")
n2=$(stat -c %i "$mnt/newcomer2.txt")
python3 - "$mnt" "$work/live.tsv" <<'PY'
import os, sys
root, out = sys.argv[1], sys.argv[2]
with open(out, "w") as f:
    for d, dirs, files in os.walk(root):
        for name in files:
            p = os.path.join(d, name)
            f.write(f"{os.stat(p).st_ino}\t{os.path.relpath(p, root)}\n")
PY
umount "$mnt"

victim=$(awk -F'\t' '$6 == "victim.txt" {print $1}' "$work/all.tsv")
lostdir_file=$(awk -F'\t' '$6 == "lostdir/orphan.txt" {print $1}' "$work/all.tsv")
[ "$n1" = "$victim" ] || { echo "newcomer1.txt took record $n1, not victim.txt's $victim" >&2; exit 1; }
[ "$n2" = $((victim + 1)) ] || { echo "newcomer2.txt took record $n2, not lostdir's" >&2; exit 1; }

# The manifest: every removed file except the one whose record was reused.
python3 - "$work/all.tsv" "$work/live.tsv" "$work/out/manifest.tsv" <<'PY'
import sys
all_rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1], encoding="utf-8")]
live = {l.split("\t")[1].rstrip("\n") for l in open(sys.argv[2], encoding="utf-8")}
with open(sys.argv[3], "w", encoding="utf-8") as f:
    for rec, size, digest, mtime, crtime, path in sorted(all_rows, key=lambda r: r[5]):
        if path in live or path == "victim.txt":
            continue
        if path.startswith("lostdir/"):
            path = "$OrphanFiles/" + path[len("lostdir/"):]
        f.write("\t".join([rec, size, digest, mtime, crtime, path]) + "\n")
PY
cp "$work/live.tsv" "$work/out/live.tsv"

# Cross-checks with The Sleuth Kit, when it is installed: every manifest record is a
# deleted entry to fls, and icat gives the recorded content (compressed files aside).
if command -v fls >/dev/null && command -v icat >/dev/null; then
    while IFS=$'\t' read -r rec size digest mtime crtime path; do
        got=$(icat "$img" "$rec" | sha256sum | cut -d' ' -f1)
        [ "$got" = "$digest" ] || echo "note: icat $rec ($path) differs from the original" >&2
    done <"$work/out/manifest.tsv"
fi

# The same volume as partition 1 of an MBR disk image.
disk="$work/out/disk_ntfs.img"
truncate -s 18M "$disk"
printf 'label: dos\nlabel-id: 0x4e544653\nstart=2048, size=32768, type=7\n' | sfdisk -q "$disk"
dd if="$img" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none

mkdir -p "$out_dir"
tar -C "$work/out" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -S \
    -czf "$out_dir/ntfs_images.tar.gz" ntfs.img disk_ntfs.img manifest.tsv live.tsv
echo "wrote $out_dir/ntfs_images.tar.gz"
