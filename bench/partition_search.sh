#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Lost-partition search benchmark: a 4 GiB sparse image with no partition in it, searched
# by `pellucan-cli partitions`, against sequential reads of the same image with `cat` and
# `dd bs=1M` in the same run (page cache warm for all). Prints the rates and the ratios.
#
# Usage: bench/partition_search.sh [PELLUCAN_CLI] [SIZE]
#   PELLUCAN_CLI defaults to build/cli/pellucan-cli next to the sources; SIZE to 4G.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$src/build/cli/pellucan-cli}
size=${2:-4G}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$cli" ] || { echo "no pellucan-cli at $cli" >&2; exit 1; }

image=$work/empty.img
truncate -s "$size" "$image"
bytes=$(stat -c %s "$image")
dd if="$image" of=/dev/null bs=1M status=none  # warm up

# best of three, wall-clock seconds
best() {
  best_s=""
  for run in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    s=$(echo "$end - $start" | bc -l)
    if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc -l)" = 1 ]; then best_s=$s; fi
  done
  echo "$best_s"
}

cat_s=$(best cat "$image")
dd_s=$(best dd if="$image" of=/dev/null bs=1M)
search_s=$(best "$cli" partitions "$image")
cat_rate=$(echo "$bytes / $cat_s / 1048576" | bc -l)
dd_rate=$(echo "$bytes / $dd_s / 1048576" | bc -l)
search_rate=$(echo "$bytes / $search_s / 1048576" | bc -l)
printf 'image            %s bytes\n' "$bytes"
printf 'cat              %.2f s  %.0f MiB/s\n' "$cat_s" "$cat_rate"
printf 'dd bs=1M         %.2f s  %.0f MiB/s\n' "$dd_s" "$dd_rate"
printf 'partition search %.2f s  %.0f MiB/s\n' "$search_s" "$search_rate"
printf 'ratio            %.0f %% of cat, %.0f %% of dd\n' "$(echo "100 * $cat_s / $search_s" | bc -l)" \
  "$(echo "100 * $dd_s / $search_s" | bc -l)"
