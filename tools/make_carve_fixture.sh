#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the deep-scan test image from files made by real tools and packs it into
# tests/fixtures/carve/carve_image.tar.gz:
#   carve.img       512 KiB of zeros and text with the files below planted in it
#   expected/<N>    each planted file as made
#   manifest        one line per planted file: offset, size, type, name under expected/
# Placements: sector-aligned (4096), unaligned (odd offsets), two files byte-adjacent, one
# file inside a ZIP stored without compression. Files are made so that their ends are
# exact with or without structure checks (no EXIF thumbnail, no second footer inside).
# Needs ImageMagick (convert) and python3.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out_dir=${1:-$here/../tests/fixtures/carve}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/expected"
cd "$work/expected"

convert -size 96x64 gradient:navy-gold -strip -quality 80 photo.jpg
convert -size 80x60 plasma:fractal -seed 7 -strip -quality 70 holiday.jpg
convert -size 48x32 gradient:red-blue -strip drawing.png
convert -size 40x40 xc:green -fill white -draw 'circle 20,20 10,10' -strip icon.gif

cd "$work"
python3 - <<'PY'
import os, zipfile
expected = 'expected'
# A ZIP that stores a JPEG without compression: the JPEG inside is found as a file of its own.
with zipfile.ZipFile(os.path.join(expected, 'album.zip'), 'w', zipfile.ZIP_STORED) as z:
    z.writestr(zipfile.ZipInfo('holiday.jpg', (2020, 1, 1, 0, 0, 0)), open(os.path.join(expected, 'holiday.jpg'), 'rb').read())
    z.writestr(zipfile.ZipInfo('readme.txt', (2020, 1, 1, 0, 0, 0)), 'a text beside the picture\n' * 20)

image = bytearray(512 * 1024)
text = b'Plain text between the files; a carver must not take it for anything. ' * 8
for at in range(0, len(image), 16384):
    image[at + 8192:at + 8192 + len(text)] = text

def put(offset, name, kind):
    data = open(os.path.join(expected, name), 'rb').read()
    image[offset:offset + len(data)] = data
    return (offset, len(data), kind, name)

planted = []
planted.append(put(4096, 'photo.jpg', 'jpg'))              # sector-aligned
planted.append(put(40960 + 1001, 'drawing.png', 'png'))    # unaligned
end = planted[-1][0] + planted[-1][1]
planted.append(put(end, 'icon.gif', 'gif'))                # byte-adjacent to the PNG
zip_at = 131072 + 333
planted.append(put(zip_at, 'album.zip', 'zip'))            # unaligned, holds a stored JPEG
inner = open(os.path.join(expected, 'album.zip'), 'rb').read().find(open(os.path.join(expected, 'holiday.jpg'), 'rb').read())
assert inner > 0
planted.append((zip_at + inner, os.path.getsize(os.path.join(expected, 'holiday.jpg')), 'jpg', 'holiday.jpg'))
planted.append(put(262144 + 7, 'photo.jpg', 'jpg'))        # unaligned copy
open('carve.img', 'wb').write(image)
with open('manifest', 'w') as m:
    for offset, size, kind, name in planted:
        m.write(f'{offset}\t{size}\t{kind}\t{name}\n')
PY

mkdir -p "$out_dir"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -czf "$out_dir/carve_image.tar.gz" carve.img manifest expected
echo "wrote $out_dir/carve_image.tar.gz"
