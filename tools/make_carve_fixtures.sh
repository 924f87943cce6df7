#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates tests/fixtures/carve/carve_files.tar.xz: one small genuine file per format the
# carving structure checks know, each made by the tool that normally writes it.
#   ImageMagick: photo.jpg progressive.jpg picture.png anim.gif picture.bmp picture.tif
#                picture_mm.tif picture.webp picture.heic picture.avif picture.psd
#   img2pdf, qpdf: picture.pdf, linear.pdf (the same, linearized: two %%EOF marks)
#   python3:     exif_thumb.jpg (photo.jpg with an APP1 EXIF segment holding a JPEG thumbnail),
#                update.pdf (picture.pdf with an incremental update appended), archive.zip
#                (with an archive comment), nested.zip (stores archive.zip), report.docx, notes.odt, book.epub, data.sqlite,
#                letter.rtf, page.html, feed.xml, message.eml (MIME multipart)
#   zip:         app.jar
#   7z, gzip, bzip2, xz: archive.7z text.gz text.bz2 text.xz
#   sox, lame:   tone.wav tone.mp3 (ID3v2 and ID3v1 tags) bare.mp3 (no tag) tone.ogg
#   ffmpeg:      tone.flac tone.m4a clip.mp4 clip.mov clip.3gp clip.avi clip.mkv clip.webm
#   gcc, ld:     program.elf, program.exe and library.dll (PE32+ by ld -m i386pep, with
#                their COFF symbol tables)
#   msibuild (msitools): package.msi (an OLE2 compound file)
# Needs imagemagick (with HEIC/AVIF), img2pdf, qpdf, ffmpeg, sox, lame, p7zip-full, zip, gcc, binutils,
# msitools.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir out
export SOURCE_DATE_EPOCH=1600000000 TZ=UTC

# Pictures.
convert -seed 7 -size 96x64 plasma:red-blue -quality 85 out/photo.jpg
convert -seed 8 -size 96x64 plasma:green-yellow -interlace Plane -quality 80 out/progressive.jpg
convert -seed 9 -size 40x30 plasma: out/picture.png
convert -seed 10 -size 32x24 plasma: -seed 11 -size 32x24 plasma: -delay 20 -loop 0 out/anim.gif
convert -seed 12 -size 30x21 plasma: -type TrueColor out/picture.bmp
convert -seed 13 -size 40x30 plasma: -compress lzw out/picture.tif
convert -seed 14 -size 40x30 plasma: -endian MSB -compress none out/picture_mm.tif
convert -seed 15 -size 40x30 plasma: out/picture.webp
convert -seed 16 -size 64x64 plasma: out/picture.heic
convert -seed 17 -size 64x64 plasma: out/picture.avif
convert -seed 18 -size 24x16 plasma: out/picture.psd
convert -seed 19 -size 24x16 plasma: -quality 60 pdfsrc.jpg
img2pdf --producer "" --creationdate @1600000000 --moddate @1600000000 -o img2pdf.pdf pdfsrc.jpg
qpdf --deterministic-id img2pdf.pdf out/picture.pdf
qpdf --deterministic-id --linearize img2pdf.pdf out/linear.pdf
convert -seed 20 -size 24x16 plasma: -quality 50 thumb.jpg

python3 - <<'PY'
import struct, zipfile, sqlite3, email.mime.multipart, email.mime.text, email.mime.application, email.utils

# A JPEG with an EXIF APP1 segment whose IFD1 carries a thumbnail JPEG (ends in its own EOI).
photo = open('out/photo.jpg', 'rb').read()
thumb = open('thumb.jpg', 'rb').read()
def ifd(entries, next_ifd):
    b = struct.pack('>H', len(entries))
    for tag, typ, count, value in entries:
        b += struct.pack('>HHII', tag, typ, count, value)
    return b + struct.pack('>I', next_ifd)
# TIFF header (8) + IFD0 with 1 entry (2+12+4=18) + IFD1 with 3 entries (2+36+4=42) + thumbnail
ifd1_at = 8 + 18
thumb_at = ifd1_at + 42
tiff = b'MM\x00\x2a' + struct.pack('>I', 8)
tiff += ifd([(0x0112, 3, 1, 1 << 16)], ifd1_at)
tiff += ifd([(0x0103, 3, 1, 6 << 16), (0x0201, 4, 1, thumb_at), (0x0202, 4, 1, len(thumb))], 0)
tiff += thumb
app1 = b'Exif\x00\x00' + tiff
segment = b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1
open('out/exif_thumb.jpg', 'wb').write(photo[:2] + segment + photo[2:])

# A PDF with an incremental update: a new Info dictionary, its xref section and trailer.
pdf = open('out/picture.pdf', 'rb').read()
import re
size = int(re.findall(rb'/Size (\d+)', pdf)[-1])
prev = int(re.findall(rb'startxref\s+(\d+)', pdf)[-1])
body = b'%d 0 obj\n<< /Title (updated) >>\nendobj\n' % size
obj_at = len(pdf)
xref_at = obj_at + len(body)
update = body + b'xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \ntrailer\n<< /Size %d /Prev %d /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (
    size, obj_at, size + 1, prev, size, xref_at)
open('out/update.pdf', 'wb').write(pdf + update)

def zip_write(path, entries, comment=b'', first_stored=None):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        if first_stored:
            z.writestr(zipfile.ZipInfo(first_stored[0], (2020, 1, 2, 3, 4, 6)), first_stored[1], zipfile.ZIP_STORED)
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), data, zipfile.ZIP_DEFLATED)
        z.comment = comment
text = ('The quick brown fox jumps over the lazy dog. ' * 40).encode()
zip_write('out/archive.zip', [('readme.txt', text), ('data/photo.jpg', photo)], comment=b'archive comment here')
# A ZIP that stores another ZIP whole: the inner end record must not end the outer archive.
with zipfile.ZipFile('out/nested.zip', 'w') as z:
    z.writestr(zipfile.ZipInfo('inner.zip', (2020, 1, 2, 3, 4, 6)), open('out/archive.zip', 'rb').read(), zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo('after.txt', (2020, 1, 2, 3, 4, 6)), text[:100], zipfile.ZIP_STORED)
zip_write('out/report.docx', [('[Content_Types].xml', b'<?xml version="1.0"?><Types/>'), ('_rels/.rels', b'<Relationships/>'),
          ('word/document.xml', b'<?xml version="1.0"?><w:document>' + text + b'</w:document>')])
zip_write('out/notes.odt', [('content.xml', b'<?xml version="1.0"?><office:document-content/>' + text),
          ('META-INF/manifest.xml', b'<manifest/>')], first_stored=('mimetype', b'application/vnd.oasis.opendocument.text'))
zip_write('out/book.epub', [('META-INF/container.xml', b'<container/>'), ('OEBPS/ch1.xhtml', text)],
          first_stored=('mimetype', b'application/epub+zip'))

db = sqlite3.connect('out/data.sqlite')
db.execute('create table t (id integer primary key, name text, blob blob)')
for i in range(200):
    db.execute('insert into t (name, blob) values (?, ?)', ('row %d' % i, bytes(range(i % 256)) * 2))
db.commit()
db.close()

open('out/letter.rtf', 'wb').write(b'{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\n{\\pard Dear reader, braces \\{ and \\} are escaped.\\par}\n' + text[:400] + b'\n}\n')
open('out/page.html', 'wb').write(b'<!DOCTYPE html>\n<html lang="en">\n<head><title>Page</title></head>\n<body>\n<p>' + text[:600] + b'</p>\n<!-- </html> inside a comment -->\n</body>\n</html>\n')
open('out/feed.xml', 'wb').write(b'<?xml version="1.0" encoding="UTF-8"?>\n<!-- feed -->\n<rss version="2.0"><channel><title>x</title>\n' + b'<item><title>entry</title><description>' + text[:300] + b'</description></item>\n' * 3 + b'</channel></rss>\n')

m = email.mime.multipart.MIMEMultipart()
m['From'] = 'Alice <alice@example.org>'
m['To'] = 'bob@example.org'
m['Subject'] = 'Pictures'
m['Date'] = email.utils.formatdate(1600000000)
m['Message-ID'] = '<1@example.org>'
m.set_boundary('===============1234567890==')
m.attach(email.mime.text.MIMEText(text[:300].decode()))
m.attach(email.mime.application.MIMEApplication(thumb, Name='thumb.jpg'))
open('out/message.eml', 'wb').write(m.as_bytes())
PY

mkdir -p jar/META-INF && printf 'Manifest-Version: 1.0\r\nMain-Class: Hello\r\n\r\n' > jar/META-INF/MANIFEST.MF
head -c 3000 /usr/share/common-licenses/GPL-3 > jar/Hello.class
(cd jar && zip -q -X -r ../out/app.jar META-INF Hello.class)

head -c 20000 /usr/share/common-licenses/GPL-3 > text.txt
7z a -bd -mx=5 out/archive.7z text.txt out/photo.jpg > /dev/null
gzip -n -9 -c text.txt > out/text.gz
bzip2 -9 -c text.txt > out/text.bz2
xz -6 -c text.txt > out/text.xz

# Sound.
sox -n -r 8000 -c 1 -b 16 out/tone.wav synth 0.25 sine 440
sox -n -r 22050 -c 1 wide.wav synth 0.6 sine 330 sine 660
lame --quiet -b 64 --add-id3v2 --tt "Tone" --ta "Pellucan" wide.wav out/tone.mp3
lame --quiet -b 64 wide.wav out/bare.mp3
sox -n -r 22050 -c 1 out/tone.ogg synth 0.5 sine 550
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=0.4:sample_rate=16000" -c:a flac -fflags +bitexact out/tone.flac
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=0.4:sample_rate=16000" -c:a aac -b:a 24k -fflags +bitexact out/tone.m4a

# Films.
v="testsrc=size=64x48:rate=10:duration=0.5"
ffmpeg -loglevel error -y -f lavfi -i "$v" -c:v libx264 -pix_fmt yuv420p -fflags +bitexact out/clip.mp4
ffmpeg -loglevel error -y -f lavfi -i "$v" -c:v mjpeg -q:v 10 -fflags +bitexact out/clip.mov
ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=176x144:rate=10:duration=0.3" -c:v h263 -fflags +bitexact out/clip.3gp
ffmpeg -loglevel error -y -f lavfi -i "$v" -c:v mpeg4 -q:v 10 -fflags +bitexact out/clip.avi
ffmpeg -loglevel error -y -f lavfi -i "$v" -c:v mpeg4 -q:v 10 -fflags +bitexact out/clip.mkv
ffmpeg -loglevel error -y -f lavfi -i "$v" -c:v libvpx -b:v 50k -fflags +bitexact out/clip.webm

# Programs.
printf 'int main(void) { return 42; }\n' > prog.c
gcc -Os -s -o out/program.elf prog.c
printf 'int entry(void) { return 7; }\n' > pe.c
gcc -Os -c -fno-asynchronous-unwind-tables -o pe.o pe.c
ld -m i386pep --subsystem 3 -e entry -o out/program.exe pe.o 2>/dev/null
ld -m i386pep --dll --subsystem 3 -e entry -o out/library.dll pe.o 2>/dev/null

# An OLE2 compound file: a minimal installer database.
mkdir msi && printf 'Property\tValue\ns72\tl0\nProperty\tProperty\nProductName\tPellucan fixture\n' > msi/Property.idt
msibuild out/package.msi -i msi/Property.idt -s "Fixture" "Pellucan" ";1033" "{11111111-2222-3333-4444-555555555555}"

ls -l out
tar -C out --sort=name --owner=0 --group=0 --mtime=@1600000000 -cJf "$here/tests/fixtures/carve/carve_files.tar.xz" .
