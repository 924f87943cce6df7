#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz target for a given time and prints one table: executions, coverage,
# corpus size and findings per target.
#
#   fuzz/run_all.sh [-t SECONDS] [-j PARALLEL] [-b BUILD_DIR] [-n] [TARGET ...]
#
#   -t  seconds per target (default 600)
#   -j  targets run at once (default 2)
#   -b  clang build folder (default build-fuzz); configured and built unless -n
#   -n  do not configure or build; use the binaries already in BUILD_DIR
#   TARGET  names such as fat_volume (default: every target with a corpus folder)
#
# Each target starts from its committed corpus (fuzz/corpus/NAME, only read) and keeps
# what it learns in BUILD_DIR/fuzz-work/NAME. A crash, leak or timeout is saved under
# BUILD_DIR/fuzz-findings/NAME/; the exit status is 1 when any target found something.
# A finding, once fixed, is copied into fuzz/corpus/NAME under a name that says what it
# was, so that CTest replays it from then on.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
seconds=600
parallel=2
build=$source_dir/build-fuzz
do_build=1
while getopts "t:j:b:n" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    b) build=$(realpath -m "$OPTARG") ;;
    n) do_build=0 ;;
    *) sed -n '4,20p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$here"/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

if [ $do_build -eq 1 ]; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work} CCACHE_NOHASHDIR=true
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPELLUCAN_TESTS=ON >/dev/null || exit 2
  names=()
  for t in "${targets[@]}"; do names+=("fuzz_$t"); done
  cmake --build "$build" -j "$parallel" --target "${names[@]}" >"$build/fuzz-build.log" 2>&1 || {
    tail -30 "$build/fuzz-build.log"; exit 2; }
fi

results=$build/fuzz-results
mkdir -p "$results"

run_one() {
  local name=$1
  local binary=$build/fuzz/fuzz_$name
  local work=$build/fuzz-work/$name
  local findings=$build/fuzz-findings/$name
  mkdir -p "$work" "$findings"
  if [ ! -x "$binary" ]; then
    echo "missing" >"$results/$name.status"
    return
  fi
  # -rss_limit_mb: a target that needs more than this on one input has a fault worth seeing.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" "$work" "$here/corpus/$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 \
      -print_final_stats=1 -artifact_prefix="$findings/" -close_fd_mask=1 \
      >"$results/$name.log" 2>&1
  echo $? >"$results/$name.status"
}

# Runs the targets, `parallel` at a time.
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ $running -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

found_any=0
printf '%-18s %8s %12s %10s %8s %8s %7s %s\n' target seconds executions exec/s cov ft corpus findings
for t in "${targets[@]}"; do
  log=$results/$t.log
  status=$(cat "$results/$t.status" 2>/dev/null || echo "?")
  if [ "$status" = missing ]; then
    printf '%-18s %s\n' "$t" "no binary"
    found_any=1
    continue
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # The last status line of libFuzzer: "#N  ... cov: C ft: F corp: K/..."
  line=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$line")
  n_found=$(find "$build/fuzz-findings/$t" -type f | wc -l)
  note=$n_found
  if [ "$n_found" -gt 0 ] || { [ "$status" != 0 ] && [ "$status" != "?" ]; }; then
    found_any=1
    note="$n_found (exit $status: $(find "$build/fuzz-findings/$t" -type f -printf '%f ' | head -c 200))"
  fi
  printf '%-18s %8s %12s %10s %8s %8s %7s %s\n' "$t" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$note"
done
exit $found_any
