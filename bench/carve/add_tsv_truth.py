#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Adds a fixture card's ground truth (a truth.tsv as tools/make_fragmented_card.sh writes
it: name, sha256, size, pieces, offset+length,...) to a benchmark truth.json, so score.py
scores that card beside the others.
  add_tsv_truth.py TRUTH_TSV IMAGE_NAME IMG_DIR/truth.json"""
import json
import sys


def main():
    tsv, image, truth_path = sys.argv[1:4]
    truth = [t for t in json.load(open(truth_path)) if t['image'] != image]
    for line in open(tsv):
        if line.startswith('#') or not line.strip():
            continue
        name, sha, size, pieces, runs = line.rstrip('\n').split('\t')
        first = int(runs.split(',')[0].split('+')[0])
        truth.append({'image': image, 'sha256': sha, 'offset': first, 'size': int(size), 'type': name.rsplit('.', 1)[-1].lower(),
                      'pieces': int(pieces), 'name': name})
    json.dump(truth, open(truth_path, 'w'))


if __name__ == '__main__':
    main()
