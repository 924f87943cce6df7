#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes a formatted camera card: a FAT32 volume (mkfs.fat, mtools; no mounting, no root)
whose DCIM folder held the pool's pictures and films, all deleted, some of them fragmented
(written around files deleted earlier), and whose boot sectors and FATs are then zeroed
as a quick format by a camera would leave nothing to follow. Usage:
  make_card.py POOL_DIR OUT_DIR [--mib N]
Writes OUT_DIR/card.img and adds its files to OUT_DIR/truth.json (offset -1 for a file
whose clusters are not contiguous)."""
import argparse
import hashlib
import json
import os
import random
import struct
import subprocess


def mtools(command, *args, image):
    subprocess.run([command, '-i', image, *args], check=True, env=dict(os.environ, MTOOLS_SKIP_CHECK='1'),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pool')
    ap.add_argument('out')
    ap.add_argument('--mib', type=int, default=512)
    args = ap.parse_args()
    img = os.path.join(args.out, 'card.img')
    if os.path.exists(img):
        os.remove(img)
    subprocess.run(['mkfs.fat', '-F', '32', '-s', '8', '-n', 'CAMERA', '-C', img, str(args.mib * 1024)], check=True,
                   stdout=subprocess.DEVNULL)
    mtools('mmd', '::DCIM', image=img)
    mtools('mmd', '::DCIM/100CAMERA', image=img)
    rng = random.Random('card')
    pool = sorted(n for n in os.listdir(args.pool) if n.split('.')[-1] in ('jpg', 'mov', 'mp4', 'heic'))
    rng.shuffle(pool)
    written = []
    # Pairs: a small file, then a "spacer" that is deleted before the next picture is
    # written, so the next picture fills the hole and continues after it (fragmented).
    pending = None
    for k, name in enumerate(pool):
        dst = f'::DCIM/100CAMERA/IMG_{k:04d}.{name.split(".")[-1].upper()}'
        mtools('mcopy', os.path.join(args.pool, name), dst, image=img)
        written.append((name, dst))
        if pending:
            # The user deleted a short clip on the camera: its clusters become a hole between
            # two pictures. Point the FSInfo next-free hint back at the start so the next
            # picture is written into the hole first and continues after the picture behind it.
            mtools('mdel', pending, image=img)
            with open(img, 'r+b') as f:
                f.seek(512 + 492)
                f.write(struct.pack('<I', 2))
            pending = None
        elif k % 6 == 2:
            pending = f'::DCIM/100CAMERA/MVI_{k:04d}.BIN'
            with open(os.path.join(args.out, 'spacer.bin'), 'wb') as f:
                f.write(os.urandom(rng.randint(4, 40) * 4096))
            mtools('mcopy', os.path.join(args.out, 'spacer.bin'), pending, image=img)
    os.remove(os.path.join(args.out, 'spacer.bin'))
    # Delete everything, then zero the boot sectors and both FATs.
    mtools('mdeltree', '::DCIM', image=img)
    with open(img, 'r+b') as f:
        boot = f.read(512)
        reserved, fats = struct.unpack_from('<HB', boot, 14)
        fat_size = struct.unpack_from('<I', boot, 36)[0]
        f.seek(0)
        f.write(bytes(reserved * 512))
        for n in range(fats):
            f.seek((reserved + n * fat_size) * 512)
            f.write(bytes(fat_size * 512))
    # Ground truth: where each file's bytes lie whole in the image (fragmented ones do not).
    data = open(img, 'rb').read()
    truth_path = os.path.join(args.out, 'truth.json')
    truth = [t for t in json.load(open(truth_path)) if t['image'] != 'card.img'] if os.path.exists(truth_path) else []
    fragmented = 0
    for name, dst in written:
        content = open(os.path.join(args.pool, name), 'rb').read()
        at = data.find(content)
        fragmented += at < 0
        truth.append({'image': 'card.img', 'offset': at, 'size': len(content),
                      'sha256': hashlib.sha256(content).hexdigest(), 'type': name.rsplit('.', 1)[1], 'name': name})
    json.dump(truth, open(truth_path, 'w'), indent=0)
    print(f'card.img: {len(written)} files deleted, {fragmented} fragmented')


if __name__ == '__main__':
    main()
