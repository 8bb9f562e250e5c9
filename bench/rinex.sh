#!/usr/bin/env bash
# Throughput and peak memory of melvane4 -batch -r2.1 and -r3.02 side by side, with their
# navigation files, on the real RANGECMP and RANGE captures (t2_rcvr1_rangecmp.gps,
# t1_rcvr1_range.gps) repeated, each repetition a GPS week later, so that every epoch is
# written: RANGECMP expanded, epochs and records written, the GPS ephemerides, the headers, the
# assembly. Two sizes, so that a peak memory that grows with the input shows. 1 MB is 2^20 bytes.
# The output column counts every file of the run (observation and navigation).
# Then the Compact RINEX tools on each observation file made: rnx2crx compresses it and
# crx2rnx restores it, in MB of RINEX text per second (wall clock and CPU).
#
#   bash bench/rinex.sh            # 40 and 160 MB
#   bash bench/rinex.sh 40 400     # other sizes
#
# Builds a Release tree of its own (build-bench-rinex, or $MELVANE_BENCH_BUILD). The captures
# are read from ../shared/fixtures/real, or $MELVANE_FIXTURES_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source bench/common.sh
bench_sizes 40 160 -- "$@"

fixtures=${MELVANE_FIXTURES_DIR:-$root/../shared/fixtures/real}
captures=("$fixtures/t2_rcvr1_rangecmp.gps" "$fixtures/t1_rcvr1_range.gps")
for capture in "${captures[@]}"; do
  if [ ! -f "$capture" ]; then
    echo "$capture not found: the benchmark needs the real captures" >&2
    exit 1
  fi
done
[ -x /usr/bin/time ] || bash scripts/install-deps.sh

build=${MELVANE_BENCH_BUILD:-$root/build-bench-rinex}
echo "== Release build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMELVANE_TESTS=OFF -DMELVANE_BENCH=ON >/dev/null
if ! cmake --build "$build" -j3 --target melvane4 bench_rinex_input rnx2crx crx2rnx >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

work=$build/rinex-bench
bench_workdir "$work"

results=$work/results.txt
tools=$work/tools.txt
: >"$tools"
# Runs a command under /usr/bin/time; prints "wall-seconds cpu-seconds".
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/time.txt" "$@" || return 1
  end=$(date +%s%N)
  read -r user system < <(tail -1 "$work/time.txt")
  awk -v ns=$((end - start)) -v u="$user" -v s="$system" 'BEGIN { printf "%.3f %.3f\n", ns / 1e9, u + s }'
}
# Wall-clock seconds and MB/s, and the CPU seconds (user + system) with the MB per CPU second,
# which a busy machine disturbs less.
printf "%-16s %-7s %9s %9s %9s %9s %11s %12s %12s\n" input switch MB seconds "MB/s" "CPU s" "MB/CPU s" \
  "peak RSS MB" "output MB" | tee "$results"
for size in "${sizes[@]}"; do
  input=$work/range-$size.gps
  "$build/bin/bench_rinex_input" "$input" "$size" "${captures[@]}"
  bytes=$(stat -c %s "$input")
  for switch in -r2.1 -r3.02; do
    start=$(date +%s%N)
    /usr/bin/time -f '%M %U %S' -o "$work/rss.txt" "$build/bin/melvane4" "$input" -batch "$switch" \
      >"$work/console.txt" 2>&1 || {
      echo "melvane4 $input -batch $switch failed:" >&2
      cat "$work/console.txt" >&2
      exit 1
    }
    end=$(date +%s%N)
    outputs=("$work"/range-"$size".[0-9][0-9][ONGLCJH])
    if ls "$work"/Temp_* >/dev/null 2>&1 || [ -n "$(ls -A "$TMPDIR")" ]; then
      echo "temporary files left behind" >&2
      exit 1
    fi
    read -r kb user system < <(tail -1 "$work/rss.txt")
    awk -v name="$(basename "$input")" -v sw="$switch" -v b="$bytes" -v ns=$((end - start)) -v kb="$kb" \
        -v cpu="$user $system" -v ob="$(cat "${outputs[@]}" | wc -c)" 'BEGIN {
      mb = b / 1048576; s = ns / 1e9; split(cpu, c, " "); t = c[1] + c[2];
      printf "%-16s %-7s %9.1f %9.2f %9.1f %9.2f %11.1f %12.1f %12.1f\n", name, sw, mb, s, mb / s, t, mb / t,
        kb / 1024, ob / 1048576 }' | tee -a "$results"

    # The observation file through the Compact RINEX tools and back.
    output=$(ls "$work"/range-"$size".[0-9][0-9]O)
    compact=${output%O}D
    restored=$work/restored.rnx
    read -r cwall ccpu < <(timed "$build/bin/rnx2crx" -f "$output") || {
      echo "rnx2crx $output failed" >&2
      exit 1
    }
    read -r ewall ecpu < <(timed sh -c '"$1" "$2" - >"$3"' sh "$build/bin/crx2rnx" "$compact" "$restored") || {
      echo "crx2rnx $compact failed" >&2
      exit 1
    }
    awk -v name="$(basename "$output")" -v sw="$switch" -v rb="$(stat -c %s "$output")" \
        -v cb="$(stat -c %s "$compact")" -v cw="$cwall" -v cc="$ccpu" -v ew="$ewall" -v ec="$ecpu" 'BEGIN {
      mb = rb / 1048576;
      printf "%-16s %-7s %9.1f %10.1f %9.2f %9.1f %11.1f %9.2f %9.1f %11.1f\n", name, sw, mb, cb / 1048576, cw,
        mb / cw, mb / cc, ew, mb / ew, mb / ec }' >>"$tools"
    rm -f "${outputs[@]}" "$compact" "$restored"
  done
  rm -f "$input"
done
echo "== Compact RINEX tools on the observation files (MB of RINEX text)" | tee -a "$results"
printf "%-16s %-7s %9s %10s %9s %9s %11s %9s %9s %11s\n" rinex switch MB "compact MB" "rnx2crx s" "MB/s" \
  "MB/CPU s" "crx2rnx s" "MB/s" "MB/CPU s" | tee -a "$results"
tee -a "$results" <"$tools"
echo "== results in $results"
