#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Plants the pool's genuine files (make_files.py) into carving images with their ground
truth. Usage: make_images.py POOL_DIR OUT_DIR [--mib N]

  aligned.img    every file at a 4096-byte boundary, gaps of random data, zeros and text
  unaligned.img  every file at an odd byte offset, gaps of odd sizes
  adjacent.img   the files byte after byte, no gaps
  truth.json     [{image, offset, size, sha256, type, name}] for every planted file
The card image (a formatted FAT32 camera card) is made by make_card.py."""
import argparse
import hashlib
import json
import os
import random

TEXT = (b'Minutes of the meeting. The budget was approved; the backup of the shared volume runs '
        b'every night at two. Holiday pictures are on the camera card.\n')


def filler(rng, n):
    kind = rng.choice(('random', 'zeros', 'text'))
    if kind == 'random':
        return rng.randbytes(n)
    if kind == 'zeros':
        return bytes(n)
    return (TEXT * (n // len(TEXT) + 1))[:n]


def plant(files, path, rng, mode, min_size):
    truth = []
    with open(path, 'wb') as out:
        pos = 0

        def write(b):
            nonlocal pos
            out.write(b)
            pos += len(b)

        write(filler(rng, 65536))
        for name, data in files:
            if mode == 'aligned':
                gap = rng.choice((0, 1, 2, 8, 64)) * 4096
                write(filler(rng, gap))
                write(filler(rng, (-pos) % 4096))
            elif mode == 'unaligned':
                gap = rng.randint(1, 40000)
                if (pos + gap) % 2 == 0:
                    gap += 1
                write(filler(rng, gap))
            truth.append({'image': os.path.basename(path), 'offset': pos, 'size': len(data),
                          'sha256': hashlib.sha256(data).hexdigest(), 'type': name.rsplit('.', 1)[1], 'name': name})
            write(data)
        # Pad to the requested size with more filler (throughput is measured over the whole image).
        while pos < min_size:
            write(filler(rng, min(1 << 20, min_size - pos)))
        write(filler(rng, (-pos) % 4096))
    return truth


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pool')
    ap.add_argument('out')
    ap.add_argument('--mib', type=int, default=256, help='minimum size of the aligned image')
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    names = sorted(n for n in os.listdir(args.pool) if not n.startswith('.'))
    files = [(n, open(os.path.join(args.pool, n), 'rb').read()) for n in names]
    truth = []
    for mode, size in (('aligned', args.mib << 20), ('unaligned', (args.mib // 2) << 20), ('adjacent', 0)):
        rng = random.Random(mode)
        order = files[:]
        rng.shuffle(order)
        truth += plant(order, os.path.join(args.out, mode + '.img'), rng, mode, size)
    json.dump(truth, open(os.path.join(args.out, 'truth.json'), 'w'), indent=0)
    print(f'{len(truth)} files planted in {args.out}')


if __name__ == '__main__':
    main()
