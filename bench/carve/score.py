#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times and scores the carvers on the benchmark images (make_images.py, make_card.py):
our deep scan (pellucan-cli, and the carving library alone through sc_scan_bench), PhotoRec, foremost, and a cached sequential read (dd bs=1M)
and `cat` as the physical limit, all in the same run.
  score.py IMG_DIR [--cli build/cli/pellucan-cli] [--tools ours,lib,photorec,foremost,dd,cat]
           [--images-only aligned,unaligned,adjacent,card,fragcard,filmcard] [--work DIR]
Scores, per image and per tool:
  exact recall  share of the planted files that come out byte-identical (by SHA-256)
  precision     share of the files written that are identical to a planted file
  MB/s          image size / wall time of the run (the image is read once first, so
                every tool starts from the page cache)
and, for our deep scan, how many planted files `scan --deep --json` reports at their true
offset and size. Per-type recall is printed for types below 0.9. Outputs go below --work
(a temporary folder by default) and are removed afterwards unless --keep is given."""
import argparse
import collections
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP_NAMES = {'report.xml', 'audit.txt', 'photorec.log', 'photorec.ses'}


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def outputs(folder):
    for root, _, names in os.walk(folder):
        for n in names:
            if n not in SKIP_NAMES:
                yield os.path.join(root, n)


def timed(cmd, cwd=None, stdout=subprocess.DEVNULL):
    start = time.monotonic()
    r = subprocess.run(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    return time.monotonic() - start, r


def run_tool(tool, image, work, cli, lib_tool=None, conf=None):
    """Runs one carver; answers (seconds, output folder or None, note)."""
    out = os.path.join(work, tool)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    if tool == 'dd':
        t, r = timed(['dd', f'if={image}', 'of=/dev/null', 'bs=1M'])
        return t, None, ''
    if tool == 'cat':
        with open(os.devnull, 'wb') as null:
            t, r = timed(['cat', image], stdout=null)
        return t, None, ''
    if tool == 'photorec':
        # A fresh folder each time: PhotoRec keeps a session file in its working folder.
        t, r = timed(['photorec', '/log', '/d', os.path.join(out, 'rec'), '/cmd', image,
                      'partition_none,fileopt,everything,enable,search'], cwd=out)
        return t, out, '' if r.returncode == 0 else f'exit {r.returncode}'
    if tool == 'foremost':
        t, r = timed(['foremost', '-Q', '-t', 'all', '-i', image, '-o', os.path.join(out, 'out')], cwd=out)
        return t, out, '' if r.returncode == 0 else f'exit {r.returncode}'
    if tool == 'lib':
        # The carving library alone (bench/carve/sc_scan_bench), with the shipped signature list.
        os.makedirs(os.path.join(out, 'out'))
        t, r = timed([lib_tool, image, '--conf', conf, '--out', os.path.join(out, 'out')], cwd=out)
        return t, out, '' if r.returncode == 0 else f'exit {r.returncode}'
    if tool == 'ours':
        t, r = timed([cli, 'recover', image, '--deep', '--all', '--out', os.path.join(out, 'out')], cwd=out)
        note = r.stderr.decode(errors='replace').strip().splitlines()[-1:] if r.returncode else []
        return t, out, ' '.join(note)
    raise ValueError(tool)


def ours_reported(cmd, planted, work):
    """How many planted files a JSON-lines listing (`scan --deep --json`) has at their true
    offset and size."""
    t, r = timed(cmd, cwd=work, stdout=subprocess.PIPE)
    found = set()
    for line in r.stdout.decode(errors='replace').splitlines():
        try:
            rec = json.loads(line)
        except ValueError:
            continue
        if isinstance(rec, dict) and 'offset' in rec and 'size' in rec:
            found.add((int(rec['offset']), int(rec['size'])))
    hits = sum(1 for p in planted if (p['offset'], p['size']) in found)
    return t, hits, len(found)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('images')
    ap.add_argument('--cli', default=os.path.join(os.path.dirname(__file__), '../../build/cli/pellucan-cli'))
    ap.add_argument('--lib-tool', default=os.path.join(os.path.dirname(__file__), '../../build/bench/sc_scan_bench'))
    ap.add_argument('--conf', default=os.path.join(os.path.dirname(__file__), '../../lib/sc/Pellucan.conf'))
    ap.add_argument('--tools', default='ours,lib,photorec,foremost,dd,cat')
    ap.add_argument('--images-only', dest='only', default='aligned,unaligned,adjacent,card,fragcard,filmcard')
    ap.add_argument('--work')
    ap.add_argument('--keep', action='store_true')
    args = ap.parse_args()
    truth = json.load(open(os.path.join(args.images, 'truth.json')))
    by_image = collections.defaultdict(list)
    for t in truth:
        by_image[t['image']].append(t)
    work = args.work or tempfile.mkdtemp(prefix='pellucan-carve-bench-')
    os.makedirs(work, exist_ok=True)
    tools = args.tools.split(',')
    cli = os.path.abspath(args.cli)
    lib_tool, conf = os.path.abspath(args.lib_tool), os.path.abspath(args.conf)
    if 'lib' in tools and not os.path.exists(lib_tool):
        print(f'{lib_tool} is not built (-DPELLUCAN_BENCH=ON): skipped', file=sys.stderr)
        tools.remove('lib')
    if 'ours' in tools:
        probe = subprocess.run([cli, 'scan', '/dev/null', '--deep', '--json'], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        if b'not available' in probe.stderr or not os.path.exists(cli):
            print(f'our deep scan is not available in {cli}: skipped', file=sys.stderr)
            tools.remove('ours')
    print(f'{"image":<10} {"tool":<9} {"MB/s":>8} {"recall":>7} {"precision":>9} {"outputs":>7}  notes')
    for name in args.only.split(','):
        image = os.path.abspath(os.path.join(args.images, name + '.img'))
        if not os.path.exists(image):
            continue
        planted = by_image[name + '.img']
        wanted = collections.Counter(p['sha256'] for p in planted)
        size_mb = os.path.getsize(image) / 1e6
        subprocess.run(['dd', f'if={image}', 'of=/dev/null', 'bs=1M'], stderr=subprocess.DEVNULL)  # warm the cache
        for tool in tools:
            seconds, folder, note = run_tool(tool, image, work, cli, lib_tool, conf)
            if folder is None:
                print(f'{name:<10} {tool:<9} {size_mb / seconds:8.0f} {"":>7} {"":>9} {"":>7}')
                continue
            got = collections.Counter()
            total = identical = 0
            for path in outputs(folder):
                h = sha256_file(path)
                total += 1
                if h in wanted:
                    identical += 1
                    got[h] += 1
            recalled = {p['sha256'] for p in planted if got[p['sha256']]}
            recall = sum(1 for p in planted if p['sha256'] in recalled) / max(1, len(planted))
            precision = identical / total if total else 0.0
            if name == 'card':
                whole = [p for p in planted if p['offset'] >= 0]
                note += f' contiguous {sum(1 for p in whole if p["sha256"] in recalled)}/{len(whole)}'
            if tool in ('ours', 'lib'):
                cmd = [cli, 'scan', image, '--deep', '--json'] if tool == 'ours' else [lib_tool, image, '--conf', conf]
                t, hits, reported = ours_reported(cmd, planted, work)
                note += f' scan {size_mb / t:.0f} MB/s, {hits}/{len(planted)} at true offset+size, {reported} reported'
                if tool == 'lib':
                    # The time the reassembly of pictures and films adds: the library's scan
                    # alone, then with the reassembly (--join), best of two each.
                    plain = min(timed([lib_tool, image, '--conf', conf], cwd=work)[0] for _ in range(2))
                    joined = min(timed([lib_tool, image, '--conf', conf, '--join'], cwd=work)[0] for _ in range(2))
                    note += f'; reassembly adds {max(0.0, joined - plain) * 1000:.0f} ms ({plain:.2f} s -> {joined:.2f} s)'
            print(f'{name:<10} {tool:<9} {size_mb / seconds:8.0f} {recall:7.3f} {precision:9.3f} {total:7d}  {note}')
            per_type = collections.defaultdict(lambda: [0, 0])
            for p in planted:
                per_type[p['type']][1] += 1
                per_type[p['type']][0] += p['sha256'] in recalled
            lagging = [f'{k} {a}/{b}' for k, (a, b) in sorted(per_type.items()) if a < 0.9 * b]
            if lagging:
                print(f'{"":<10} {"":<9} lagging types: ' + ', '.join(lagging))
            if not args.keep:
                shutil.rmtree(os.path.join(work, tool), ignore_errors=True)
    if not args.keep and not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
