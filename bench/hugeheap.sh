#!/usr/bin/env bash
# What starting the heap on a huge page gains: the 2 KB bundled sample (-batch -b, output
# replaced) with melvane4 built as usual and built with -DMELVANE_HUGE_HEAP=OFF, in ROUNDS
# interleaved rounds (80 by default; each round runs both, in a shuffled order). Prints the
# median wall-clock time and the median minor page faults of each. The set-up is kept only
# while it gains (BENCHMARKS.md).
#
#   bash bench/hugeheap.sh
#   ROUNDS=200 bash bench/hugeheap.sh
#
# Builds two Release trees without the window (build-bench-hugeheap-on and -off, or under
# $MELVANE_BENCH_BUILD) with at most 3 jobs; the program's folders live in the first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/common.sh
rounds=${ROUNDS:-80}
base=${MELVANE_BENCH_BUILD:-$root/build-bench-hugeheap}
declare -A programs
for heap in on off; do
  build=$base-$heap
  flag=ON
  [ "$heap" = off ] && flag=OFF
  echo "== Release build (huge heap $flag) in $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMELVANE_TESTS=OFF -DMELVANE_BENCH=OFF -DMELVANE_GUI=OFF \
    -DMELVANE_HUGE_HEAP=$flag >/dev/null
  if ! cmake --build "$build" -j3 --target melvane4 >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    exit 1
  fi
  # Timed as installed, as bench/startup.sh does.
  bench_install "$build"
  programs[$heap]=$program
done
work=$base-on/hugeheap
bench_workdir "$work"
for heap in on off; do
  mkdir -p "$work/$heap" "$work/data-$heap"
  cp examples/sample.gps "$work/$heap/sample.gps"
  MELVANE_DATA_DIR=$work/data-$heap "${programs[$heap]}" "$work/$heap/sample.gps" -batch -b >/dev/null
done
sleep 2
for heap in on off; do
  MELVANE_DATA_DIR=$work/data-$heap "${programs[$heap]}" "$work/$heap/sample.gps" -batch -b >/dev/null
done
echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$rounds" "$work" "${programs[on]}" "${programs[off]}" <<'PY'
import os, random, resource, statistics, subprocess, sys, time
rounds, work, on, off = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
runs = {'on': on, 'off': off}
times, faults = {'on': [], 'off': []}, {'on': [], 'off': []}
shuffle = random.Random(8)
for _ in range(rounds):
    order = list(runs)
    shuffle.shuffle(order)
    for heap in order:
        env = dict(os.environ, MELVANE_DATA_DIR=os.path.join(work, 'data-' + heap))
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt
        start = time.perf_counter_ns()
        subprocess.run([runs[heap], os.path.join(work, heap, 'sample.gps'), '-batch', '-b'], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[heap].append((time.perf_counter_ns() - start) / 1e6)
        faults[heap].append(resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt - before)
print()
print('| melvane4 | 2 KB -batch -b, median ms | page faults | rounds |')
print('|---|---:|---:|---:|')
for heap, what in (('on', 'heap on a huge page'), ('off', '-DMELVANE_HUGE_HEAP=OFF')):
    print(f'| {what} | {statistics.median(times[heap]):.2f} | {statistics.median(faults[heap]):.0f} | {rounds} |')
PY
echo
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
