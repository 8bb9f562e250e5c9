#!/usr/bin/env bash
# End-to-end throughput and peak memory of melvane4 -batch: binary input (the real captures
# concatenated, or the sample when they are absent) and ASCII input (that binary input
# converted with -a), each converted with -a and with -b, at two input sizes, so that a peak
# memory that grows with the input shows. 1 MB here is 2^20 bytes.
#
#   bash bench/pipeline.sh              # sizes 50 and 200 MB
#   bash bench/pipeline.sh 20 100       # other sizes
#   bash bench/pipeline.sh --profile    # also a perf profile of -batch -a on 20 MB
#
# Builds a Release tree of its own (build-bench-pipeline, or $MELVANE_BENCH_BUILD); the
# inputs, outputs and the program's data, settings and scratch folders live in it. The
# captures are read from ../shared/fixtures/real, or $MELVANE_FIXTURES_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/common.sh

profile=0
sizes=()
for arg in "$@"; do
  case "$arg" in
    --profile) profile=1 ;;
    ''|*[!0-9]*) echo "usage: $0 [--profile] [size-in-MB ...]" >&2; exit 2 ;;
    *) sizes+=("$arg") ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(50 200)

if [ ! -x /usr/bin/time ]; then
  bash scripts/install-deps.sh
fi

build=${MELVANE_BENCH_BUILD:-$root/build-bench-pipeline}
echo "== Release build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMELVANE_TESTS=OFF -DMELVANE_BENCH=OFF >/dev/null
if ! cmake --build "$build" -j3 --target melvane4 >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
program=$build/bin/melvane4

work=$build/pipeline-bench
bench_workdir "$work"

fixtures=${MELVANE_FIXTURES_DIR:-$root/../shared/fixtures/real}
seed=$work/seed.gps
if compgen -G "$fixtures/*.gps" >/dev/null; then
  cat "$fixtures"/*.gps >"$seed"
  echo "== input: the real captures ($(ls "$fixtures"/*.gps | wc -l) files, $(stat -c %s "$seed") bytes) repeated"
else
  python3 examples/make_sample.py "$seed"
  echo "== input: examples/make_sample.py output ($(stat -c %s "$seed") bytes) repeated"
fi

# make_input FILE MEGABYTES: the seed repeated to exactly that size.
make_input() {
  bench_repeat "$1" "$2" "$seed"
  truncate -s $(($2 * 1048576)) "$1"
}

results=$work/results.txt
: >"$results"

# run INPUT SWITCH: converts, prints one row; the output is left as INPUT's default output.
run() {
  local input=$1 switch=$2
  local bytes
  bytes=$(stat -c %s "$input")
  bench_convert "$program" "$input" "$switch"
  if [ -n "$(ls -A "$TMPDIR")" ]; then
    echo "scratch files left in $TMPDIR" >&2
    exit 1
  fi
  awk -v name="$(basename "$input")" -v sw="$switch" -v b="$bytes" -v ns="$elapsed_ns" -v kb="$peak_kb" 'BEGIN {
    mb = b / 1048576; s = ns / 1e9;
    printf "%-22s %9.1f  %-3s %9.2f %9.1f %12.1f\n", name, mb, sw, s, mb / s, kb / 1024 }' | tee -a "$results"
}

printf "%-22s %9s  %-3s %9s %9s %12s\n" input MB out seconds "MB/s" "peak RSS MB" | tee -a "$results"
for size in "${sizes[@]}"; do
  binary=$work/binary-$size.gps
  make_input "$binary" "$size"
  run "$binary" -b
  rm -f "$work/binary-$size.BIN"
  run "$binary" -a
  ascii=$work/ascii-$size.asc
  mv "$work/binary-$size.ASC" "$ascii"
  run "$ascii" -a
  rm -f "$work/ascii-$size.ASC"
  run "$ascii" -b
  rm -f "$work/ascii-$size.BIN" "$binary" "$ascii"
done
echo "== results in $results"

if [ $profile -eq 1 ]; then
  if ! command -v perf >/dev/null; then
    echo "perf is not installed; no profile" >&2
    exit 0
  fi
  input=$work/profile.gps
  make_input "$input" 20
  echo "== perf profile of -batch -a on 20 MB (self time, top entries)"
  perf record -q -g -o "$work/perf.data" "$program" "$input" -batch -a >/dev/null 2>&1 || true
  perf report -i "$work/perf.data" --stdio --no-children --percent-limit 1.5 -g none 2>/dev/null |
    grep -v '^#' | grep -v '^$' | head -40
  rm -f "$input" "$work/profile.ASC"
fi
