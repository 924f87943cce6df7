#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the recovery page's large-file test image with mkfs.fat, mtools and Python (no
# mounting, no root) and packs it into tests/fixtures/results/large_image.tar.gz:
#   large.img     FAT16 volume (16 MiB) with one deleted file, BIG.BIN: 6 MiB and 1234
#                 bytes, larger than the page copies whole for a preview. Its bytes are
#                 binary: 4 KiB blocks that start with their number (8 bytes, big-endian)
#                 followed by a fixed run of every byte value, so that the image packs small.
#   expected/     the first 64 KiB of BIG.BIN (BIG.head)
# Dates: the file's write time is 2021-03-04 05:06:08 UTC (tests run with TZ=UTC).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../tests/fixtures/results}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

mkdir -p "$work/expected"
python3 - "$work/BIG.BIN" "$work/expected/BIG.head" <<'EOF'
import sys
size = 6 * 1024 * 1024 + 1234
run = bytes(range(256)) * 16
data = bytearray()
block = 0
while len(data) < size:
    data += block.to_bytes(8, "big") + run[: 4096 - 8]
    block += 1
data = bytes(data[:size])
open(sys.argv[1], "wb").write(data)
open(sys.argv[2], "wb").write(data[:65536])
EOF
touch -d '2021-03-04 05:06:08' "$work/BIG.BIN" "$work/expected/BIG.head"

mkfs.fat -C -F 16 -i 13572468 -n LARGE "$work/large.img" 16384 >/dev/null
mcopy -m -i "$work/large.img" "$work/BIG.BIN" ::/
mdel -i "$work/large.img" ::/BIG.BIN

mkdir -p "$out_dir"
tar -C "$work" --sort=name --owner=0 --group=0 --mtime='2021-03-04 05:06:08' \
    -czf "$out_dir/large_image.tar.gz" large.img expected
echo "wrote $out_dir/large_image.tar.gz"
