#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the pool of genuine files the carving benchmark plants: a few hundred files of
every type the carving signatures cover, each written by the tool that normally writes it
(ImageMagick, img2pdf/qpdf, ffmpeg, sox, lame, 7z, gzip, bzip2, xz, msibuild, gcc/ld and
Python's zipfile, sqlite3 and email). Usage: make_files.py POOL_DIR [--count N]

Files already in POOL_DIR are kept, so a second run is quick."""
import argparse
import email.mime.application
import email.mime.multipart
import email.mime.text
import email.utils
import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys
import zipfile
import zlib

WORDS = ('recovery volume sector cluster picture holiday camera archive report budget invoice '
         'meeting garden river mountain letter music video backup family summer winter').split()


def text(rng, n):
    return ' '.join(rng.choice(WORDS) for _ in range(n))


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def exif_jpeg(photo, thumb):
    """photo with an APP1 EXIF segment whose IFD1 holds thumb (a camera's layout)."""
    def ifd(entries, next_ifd):
        b = struct.pack('>H', len(entries))
        for tag, typ, count, value in entries:
            b += struct.pack('>HHII', tag, typ, count, value)
        return b + struct.pack('>I', next_ifd)
    ifd1_at = 8 + 18
    thumb_at = ifd1_at + 42
    tiff = b'MM\x00\x2a' + struct.pack('>I', 8)
    tiff += ifd([(0x0112, 3, 1, 1 << 16)], ifd1_at)
    tiff += ifd([(0x0103, 3, 1, 6 << 16), (0x0201, 4, 1, thumb_at), (0x0202, 4, 1, len(thumb))], 0)
    app1 = b'Exif\x00\x00' + tiff + thumb
    return photo[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + photo[2:]


def make(pool, kind, i, rng, tmp):
    """Writes one file of the kind; returns its path."""
    seed = str(1000 + i)
    w, h = rng.choice([(320, 240), (640, 480), (800, 600), (1024, 768), (1600, 1200)])
    out = os.path.join(pool, f'{kind}_{i:03d}')
    if kind == 'jpg':
        run('convert', '-seed', seed, '-size', f'{w}x{h}', 'plasma:', '-quality', str(rng.randint(70, 95)), out + '.jpg')
        if i % 2 == 0:  # a camera picture with an EXIF thumbnail
            run('convert', out + '.jpg', '-resize', '160x120', '-quality', '60', tmp + '/t.jpg')
            data = exif_jpeg(open(out + '.jpg', 'rb').read(), open(tmp + '/t.jpg', 'rb').read())
            open(out + '.jpg', 'wb').write(data)
        return out + '.jpg'
    if kind in ('png', 'gif', 'bmp', 'tif', 'webp', 'heic', 'psd'):
        w, h = w // 2, h // 2
        run('convert', '-seed', seed, '-size', f'{w}x{h}', 'plasma:', out + '.' + kind)
        return out + '.' + kind
    if kind == 'pdf':
        run('convert', '-seed', seed, '-size', f'{w}x{h}', 'plasma:', '-quality', '75', tmp + '/p.jpg')
        run('img2pdf', '-o', tmp + '/p.pdf', tmp + '/p.jpg')
        run('qpdf', *(['--linearize'] if i % 3 == 0 else []), tmp + '/p.pdf', out + '.pdf')
        return out + '.pdf'
    if kind in ('zip', 'docx', 'xlsx', 'odt', 'epub'):
        path = out + '.' + kind
        with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
            if kind in ('odt', 'epub'):
                mime = 'application/vnd.oasis.opendocument.text' if kind == 'odt' else 'application/epub+zip'
                z.writestr('mimetype', mime, zipfile.ZIP_STORED)
            part = {'zip': 'notes/readme.txt', 'docx': 'word/document.xml', 'xlsx': 'xl/workbook.xml',
                    'odt': 'content.xml', 'epub': 'OEBPS/chapter1.xhtml'}[kind]
            if kind in ('docx', 'xlsx'):
                z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types/>')
            z.writestr(part, text(rng, rng.randint(200, 20000)))
            z.writestr('media/noise.bin', os.urandom(rng.randint(1000, 60000)), zipfile.ZIP_STORED)
            if kind == 'zip':
                z.comment = b'made for the carving benchmark'
        return path
    if kind in ('7z', 'gz', 'bz2', 'xz'):
        src = tmp + '/words.txt'
        open(src, 'w').write(text(rng, rng.randint(2000, 60000)))
        path = out + '.' + kind
        if kind == '7z':
            run('7z', 'a', '-bd', path, src)
        else:
            tool = {'gz': 'gzip', 'bz2': 'bzip2', 'xz': 'xz'}[kind]
            with open(path, 'wb') as f:
                subprocess.run([tool, '-c', src], check=True, stdout=f)
        return path
    secs = f'{rng.uniform(1.0, 6.0):.2f}'
    if kind in ('wav', 'mp3', 'flac', 'ogg'):
        run('sox', '-n', '-r', '22050', '-c', '1', tmp + '/a.wav', 'synth', secs, 'sine', str(rng.randint(200, 900)))
        path = out + '.' + kind
        if kind == 'wav':
            shutil.copy(tmp + '/a.wav', path)
        elif kind == 'mp3':
            run('lame', '--quiet', '-b', '64', *(['--tt', 'Track %d' % i] if i % 2 else []), tmp + '/a.wav', path)
        elif kind == 'flac':
            run('ffmpeg', '-y', '-i', tmp + '/a.wav', '-c:a', 'flac', path)
        else:
            run('sox', tmp + '/a.wav', path)
        return path
    if kind in ('m4a',):
        run('ffmpeg', '-y', '-f', 'lavfi', '-i', f'sine=frequency={rng.randint(200, 900)}:duration={secs}', '-c:a', 'aac',
            '-b:a', '48k', out + '.m4a')
        return out + '.m4a'
    if kind in ('mp4', 'mov', 'avi', 'mkv', 'webm', '3gp'):
        size = '176x144' if kind == '3gp' else rng.choice(['160x120', '320x240'])
        codec = {'mp4': 'libx264', 'mov': 'mjpeg', 'avi': 'mpeg4', 'mkv': 'mpeg4', 'webm': 'libvpx', '3gp': 'h263'}[kind]
        extra = ['-pix_fmt', 'yuv420p'] if kind == 'mp4' else []
        run('ffmpeg', '-y', '-f', 'lavfi', '-i', f'testsrc=size={size}:rate=10:duration={secs}', '-c:v', codec, *extra,
            out + '.' + kind)
        return out + '.' + kind
    if kind == 'sqlite':
        path = out + '.sqlite'
        db = sqlite3.connect(path)
        db.execute('create table t (id integer primary key, name text, data blob)')
        for r in range(rng.randint(50, 3000)):
            db.execute('insert into t (name, data) values (?, ?)', (text(rng, 5), os.urandom(rng.randint(10, 200))))
        db.commit()
        db.close()
        return path
    if kind == 'rtf':
        body = '\\par\n'.join(text(rng, 30) for _ in range(rng.randint(5, 200)))
        open(out + '.rtf', 'w').write('{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\n{\\pard ' + body + '\\par}\n}\n')
        return out + '.rtf'
    if kind == 'html':
        paras = ''.join('<p>%s</p>\n' % text(rng, 40) for _ in range(rng.randint(3, 200)))
        open(out + '.html', 'w').write('<!DOCTYPE html>\n<html>\n<head><title>%s</title></head>\n<body>\n%s</body>\n</html>\n'
                                       % (text(rng, 3), paras))
        return out + '.html'
    if kind == 'xml':
        items = ''.join('<item id="%d"><title>%s</title></item>\n' % (k, text(rng, 8)) for k in range(rng.randint(3, 300)))
        open(out + '.xml', 'w').write('<?xml version="1.0" encoding="UTF-8"?>\n<catalog>\n%s</catalog>\n' % items)
        return out + '.xml'
    if kind == 'eml':
        m = email.mime.multipart.MIMEMultipart()
        m['From'] = 'Alice <alice@example.org>'
        m['To'] = 'bob@example.org'
        m['Subject'] = text(rng, 4)
        m['Date'] = email.utils.formatdate(1600000000 + i * 3600)
        m.attach(email.mime.text.MIMEText(text(rng, rng.randint(20, 2000))))
        m.attach(email.mime.application.MIMEApplication(os.urandom(rng.randint(500, 30000)), Name='data.bin'))
        # As a mail client saves it: the delivery headers come first.
        received = ('Return-Path: <alice@example.org>\nReceived: from mail.example.org (mail.example.org [192.0.2.7])\n'
                    '\tby mx.example.net with ESMTPS; %s\n' % m['Date']).encode()
        open(out + '.eml', 'wb').write(received + m.as_bytes())
        return out + '.eml'
    if kind in ('exe', 'elf'):
        src = tmp + '/p.c'
        open(src, 'w').write('static const char data[%d] = "%s";\nint entry(void) { return data[%d]; }\nint main(void) { return entry(); }\n'
                             % (rng.randint(100, 50000), text(rng, 5), i % 50))
        if kind == 'elf':
            run('gcc', '-O1', '-o', out + '.elf', src)
            return out + '.elf'
        run('gcc', '-O1', '-c', '-fno-asynchronous-unwind-tables', '-o', tmp + '/p.o', src)
        run('ld', '-m', 'i386pep', '--subsystem', '3', '-e', 'entry', '-o', out + '.exe', tmp + '/p.o')
        return out + '.exe'
    if kind == 'msi':
        os.makedirs(tmp + '/msi', exist_ok=True)
        rows = ''.join('Key%d\t%s\n' % (k, text(rng, 6)) for k in range(rng.randint(10, 2000)))
        open(tmp + '/msi/Property.idt', 'w').write('Property\tValue\ns72\tl0\nProperty\tProperty\n' + rows)
        if os.path.exists(out + '.msi'):
            os.remove(out + '.msi')
        run('msibuild', out + '.msi', '-i', tmp + '/msi/Property.idt')
        return out + '.msi'
    raise ValueError(kind)


# Types and how many of each (the pool holds about 300 files).
KINDS = {'jpg': 60, 'png': 12, 'gif': 8, 'bmp': 6, 'tif': 8, 'webp': 6, 'heic': 6, 'psd': 4, 'pdf': 10,
         'zip': 8, 'docx': 6, 'xlsx': 4, 'odt': 4, 'epub': 4, '7z': 5, 'gz': 5, 'bz2': 5, 'xz': 5,
         'mp3': 12, 'wav': 6, 'flac': 6, 'ogg': 6, 'm4a': 6, 'mp4': 8, 'mov': 6, 'avi': 6, 'mkv': 6,
         'webm': 6, '3gp': 4, 'sqlite': 6, 'rtf': 6, 'html': 8, 'xml': 8, 'eml': 6, 'exe': 6, 'elf': 6, 'msi': 4}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pool')
    ap.add_argument('--scale', type=float, default=1.0, help='multiply every type\'s count')
    args = ap.parse_args()
    os.makedirs(args.pool, exist_ok=True)
    tmp = os.path.join(args.pool, '.tmp')
    os.makedirs(tmp, exist_ok=True)
    made = 0
    for kind, count in KINDS.items():
        for i in range(max(1, int(count * args.scale))):
            rng = random.Random(zlib.crc32(f"{kind}_{i}".encode()))
            if any(n.startswith(f'{kind}_{i:03d}.') for n in os.listdir(args.pool)):
                continue
            try:
                make(args.pool, kind, i, rng, tmp)
                made += 1
            except (subprocess.CalledProcessError, OSError) as e:
                print(f'cannot make {kind} #{i}: {e}', file=sys.stderr)
    shutil.rmtree(tmp, ignore_errors=True)
    print(f'{made} new files in {args.pool}')


if __name__ == '__main__':
    main()
