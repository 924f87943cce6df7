#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a film of JPEG frames (Motion JPEG, as many cameras record) in an MP4 or AVI
container, for test fixtures on machines without a video encoder.
  make_film.py mp4|avi OUT FRAME.jpg [FRAME.jpg ...] [--fps N]
MP4: ftyp (isom), mdat with the frames, then moov (mvhd, one video trak whose stsd entry is
'jpeg', stts, stsc with one frame per chunk, stsz, stco), the order cameras write.
AVI: RIFF 'AVI ' with hdrl (avih, strl with strh 'vids'/'MJPG' and a BITMAPINFOHEADER strf),
LIST movi of '00dc' chunks, and idx1 (offsets from the 'movi' type)."""
import struct
import sys


def jpeg_size(data):
    """Width and height from the first SOFn marker."""
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        length = struct.unpack('>H', data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack('>HH', data[i + 5:i + 9])
            return w, h
        i += 2 + length
    return 320, 240


def box(kind, payload):
    return struct.pack('>I', 8 + len(payload)) + kind + payload


def full(kind, version, flags, payload):
    return box(kind, struct.pack('>I', (version << 24) | flags) + payload)


def mp4(frames, fps):
    w, h = jpeg_size(frames[0])
    ftyp = box(b'ftyp', b'isom' + struct.pack('>I', 512) + b'isomiso2mp41')
    mdat_payload = b''.join(frames)
    mdat = box(b'mdat', mdat_payload)
    first = len(ftyp) + 8
    offsets, at = [], first
    for f in frames:
        offsets.append(at)
        at += len(f)
    timescale, n = fps * 100, len(frames)
    duration = n * 100
    created = 3800000000  # seconds since 1904 (2024)
    matrix = struct.pack('>9I', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    mvhd = full(b'mvhd', 0, 0, struct.pack('>IIII', created, created, timescale, duration) +
                struct.pack('>IH', 0x10000, 0x100) + bytes(10) + matrix + bytes(24) + struct.pack('>I', 2))
    tkhd = full(b'tkhd', 0, 3, struct.pack('>IIII', created, created, 1, 0) + struct.pack('>I', duration) +
                bytes(8) + struct.pack('>HHHH', 0, 0, 0, 0) + matrix + struct.pack('>II', w << 16, h << 16))
    mdhd = full(b'mdhd', 0, 0, struct.pack('>IIII', created, created, timescale, duration) + struct.pack('>HH', 0x55C4, 0))
    hdlr = full(b'hdlr', 0, 0, bytes(4) + b'vide' + bytes(12) + b'VideoHandler\0')
    entry = (bytes(6) + struct.pack('>H', 1) + bytes(16) + struct.pack('>HH', w, h) +
             struct.pack('>II', 0x480000, 0x480000) + bytes(4) + struct.pack('>H', 1) + bytes(32) +
             struct.pack('>Hh', 24, -1))
    stsd = full(b'stsd', 0, 0, struct.pack('>I', 1) + box(b'jpeg', entry))
    stts = full(b'stts', 0, 0, struct.pack('>III', 1, n, 100))
    stsc = full(b'stsc', 0, 0, struct.pack('>IIII', 1, 1, 1, 1))
    stsz = full(b'stsz', 0, 0, struct.pack('>II', 0, n) + b''.join(struct.pack('>I', len(f)) for f in frames))
    stco = full(b'stco', 0, 0, struct.pack('>I', n) + b''.join(struct.pack('>I', o) for o in offsets))
    stbl = box(b'stbl', stsd + stts + stsc + stsz + stco)
    vmhd = full(b'vmhd', 0, 1, bytes(8))
    dinf = box(b'dinf', full(b'dref', 0, 0, struct.pack('>I', 1) + full(b'url ', 0, 1, b'')))
    minf = box(b'minf', vmhd + dinf + stbl)
    mdia = box(b'mdia', mdhd + hdlr + minf)
    trak = box(b'trak', tkhd + mdia)
    moov = box(b'moov', mvhd + trak)
    return ftyp + mdat + moov


def chunk(kind, payload):
    pad = b'\0' if len(payload) & 1 else b''
    return kind + struct.pack('<I', len(payload)) + payload + pad


def avi(frames, fps):
    w, h = jpeg_size(frames[0])
    n = len(frames)
    biggest = max(len(f) for f in frames)
    avih = chunk(b'avih', struct.pack('<IIIIIIIIII', 1000000 // fps, biggest * fps, 0, 0x10, n, 0, 1, biggest, w, h) +
                 bytes(16))
    strh = chunk(b'strh', b'vids' + b'MJPG' + struct.pack('<IHHIIIIIIIIhhhh', 0, 0, 0, 0, 1, fps, 0, n, biggest,
                                                           0xFFFFFFFF, 0, 0, 0, w, h))
    strf = chunk(b'strf', struct.pack('<IiiHH4sIiiII', 40, w, h, 1, 24, b'MJPG', w * h * 3, 0, 0, 0, 0))
    strl = b'LIST' + struct.pack('<I', 4 + len(strh) + len(strf)) + b'strl' + strh + strf
    hdrl_payload = b'hdrl' + avih + strl
    hdrl = b'LIST' + struct.pack('<I', len(hdrl_payload)) + hdrl_payload
    movi_payload = b'movi'
    index = b''
    for f in frames:
        index += b'00dc' + struct.pack('<III', 0x10, len(movi_payload), len(f))
        movi_payload += chunk(b'00dc', f)
    movi = b'LIST' + struct.pack('<I', len(movi_payload)) + movi_payload
    idx1 = chunk(b'idx1', index)
    body = b'AVI ' + hdrl + movi + idx1
    return b'RIFF' + struct.pack('<I', len(body)) + body


def main():
    args = sys.argv[1:]
    fps = 10
    if '--fps' in args:
        k = args.index('--fps')
        fps = int(args[k + 1])
        del args[k:k + 2]
    kind, out, names = args[0], args[1], args[2:]
    frames = [open(n, 'rb').read() for n in names]
    data = mp4(frames, fps) if kind == 'mp4' else avi(frames, fps)
    open(out, 'wb').write(data)


if __name__ == '__main__':
    main()
