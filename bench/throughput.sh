#!/usr/bin/env bash
# Every conversion of melvane4 -batch in one table: MB/s (median of the runs) and peak memory
# (the largest of the runs), at each input size, so that a peak memory that grows with the
# input shows. 1 MB is 2^20 bytes; MB/s counts the input of each conversion.
#
#   bash bench/throughput.sh               # 40 and 400 MB, 5 runs each
#   bash bench/throughput.sh 40            # other sizes
#   RUNS=3 bash bench/throughput.sh 40     # other run counts
#   GUI=OFF bash bench/throughput.sh 40    # a build without the window (-DMELVANE_GUI=OFF)
#
# Inputs, built once per size from ../shared/fixtures/real (or $MELVANE_FIXTURES_DIR), or from
# the bundled sample when the captures are absent:
#   binary  the real RANGE capture (t1_rcvr1_range.gps) repeated;
#   ASCII   that binary input converted with -a;
#   RINEX   the real RANGECMP and RANGE captures repeated, each repetition a GPS week later, so
#           that every epoch is written (bench_rinex_input); RINEX output writes the
#           observation file and every navigation file of its version;
#   unknown ASCII logs under names no table has: each line a name of its own ("all
#           different"), or one name throughout ("one repeated") (bench_unknown_names).
#   no frames  random bytes (bench_noise), and the RINEX observation file of the RINEX input
#           repeated: sources without GPS data, which the run refuses once it has read them
#           whole ("does not contain GPS data", status 2), against the binary logs of the
#           same size.
# The runs alternate: each round runs every conversion once, so that a change of the
# machine's load falls on all of them alike. The load average is printed before and after.
#
# Builds a Release tree of its own, as users build it, window included (build-bench-throughput,
# or build-bench-throughput-nogui with GUI=OFF, or $MELVANE_BENCH_BUILD) with at most 3 jobs;
# inputs, outputs and the program's data, settings and scratch folders live in it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source bench/common.sh
bench_sizes 40 400 -- "$@"
runs=${RUNS:-5}

[ -x /usr/bin/time ] || bash scripts/install-deps.sh

gui=${GUI:-ON}
suffix=
[ "$gui" = ON ] || suffix=-nogui
build=${MELVANE_BENCH_BUILD:-$root/build-bench-throughput$suffix}
echo "== Release build (window $gui) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMELVANE_TESTS=OFF -DMELVANE_BENCH=ON -DMELVANE_GUI="$gui" >/dev/null
if ! cmake --build "$build" -j3 --target melvane4 bench_rinex_input rnx2crx crx2rnx >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
program=$build/bin/melvane4

work=$build/throughput
bench_workdir "$work"

fixtures=${MELVANE_FIXTURES_DIR:-$root/../shared/fixtures/real}
range=$fixtures/t1_rcvr1_range.gps
rangecmp=$fixtures/t2_rcvr1_rangecmp.gps
if [ -f "$range" ] && [ -f "$rangecmp" ]; then
  source_text="the real captures ($(basename "$range"); $(basename "$rangecmp") and $(basename "$range") for RINEX)"
  binary_seed=$range
  rinex_seeds=("$rangecmp" "$range")
else
  source_text="the bundled sample (examples/sample.gps): the real captures are absent"
  binary_seed=$root/examples/sample.gps
  rinex_seeds=("$binary_seed")
fi

# run NAME INPUT SWITCHES...: one timed conversion; appends "name size seconds kb" to the
# samples. Outputs are removed before and after, outside the timing.
samples=$work/samples.txt
: >"$samples"
clean_outputs() {
  local input=$1
  find "$(dirname "$input")" -maxdepth 1 -name "$(basename "${input%.*}").*" ! -name "$(basename "$input")" -delete
}
run() {
  local name=$1 size=$2 input=$3
  shift 3
  clean_outputs "$input"
  case "$name" in
    no_frames*) bench_no_data "$program" "$input" "$@" ;;
    *) bench_convert "$program" "$input" "$@" ;;
  esac
  if [ -n "$(ls -A "$TMPDIR")" ] || ls "$(dirname "$input")"/Temp_* >/dev/null 2>&1; then
    echo "scratch or temporary files left behind by $name" >&2
    exit 1
  fi
  clean_outputs "$input"
  echo "$name $size $(stat -c %s "$input") $((elapsed_ns / 1000)) $peak_kb" >>"$samples"
}

# Hatanaka compression joins the table once the program does it.
hatanaka=0
mkdir -p "$work/probe"
cp "${rinex_seeds[0]}" "$work/probe/probe.gps"
if "$program" "$work/probe/probe.gps" -batch -r3.02 -hc 2>&1 | grep -q "Conversion Completed"; then hatanaka=1; fi
rm -rf "$work/probe"

echo "== inputs: $source_text"
echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
conversions=()
for size in "${sizes[@]}"; do
  dir=$work/$size
  mkdir -p "$dir"
  bench_repeat "$dir/binary.gps" "$size" "$binary_seed"
  "$program" "$dir/binary.gps" -batch -a >/dev/null 2>&1
  mv "$dir/binary.ASC" "$dir/ascii.asc"
  if [ ${#rinex_seeds[@]} -gt 1 ]; then
    "$build/bin/bench_rinex_input" "$dir/range.gps" "$size" "${rinex_seeds[@]}"
  else
    bench_repeat "$dir/range.gps" "$size" "${rinex_seeds[0]}"
  fi
  bench_unknown_names "$dir/unknown-all.asc" "$size" 0
  bench_unknown_names "$dir/unknown-one.asc" "$size" 1
  bench_noise "$dir/noise.gps" "$size"
  "$program" "$dir/range.gps" -batch -r3.02 >/dev/null 2>&1
  bench_repeat "$dir/rinex-text.gps" "$size" "$(ls "$dir"/range.[0-9][0-9]O)"
  clean_outputs "$dir/range.gps"
  conversions+=(
    "binary_to_binary|$size|$dir/binary.gps|-b"
    "binary_to_ASCII|$size|$dir/binary.gps|-a"
    "ASCII_to_binary|$size|$dir/ascii.asc|-b"
    "ASCII_to_ASCII|$size|$dir/ascii.asc|-a"
    "RANGE_to_RINEX_2.10|$size|$dir/range.gps|-r2.1"
    "RANGE_to_RINEX_3.01|$size|$dir/range.gps|-r3.01"
    "RANGE_to_RINEX_3.02|$size|$dir/range.gps|-r3.02"
    "unknown_names_all_different_to_binary|$size|$dir/unknown-all.asc|-b"
    "unknown_name_one_repeated_to_binary|$size|$dir/unknown-one.asc|-b"
    "no_frames:_random_bytes_to_ASCII|$size|$dir/noise.gps|-a"
    "no_frames:_RINEX_text_to_ASCII|$size|$dir/rinex-text.gps|-a")
  if [ "$hatanaka" = 1 ]; then
    conversions+=("RANGE_to_RINEX_3.02_Hatanaka|$size|$dir/range.gps|-r3.02 -hc")
  fi
done

for round in $(seq "$runs"); do
  for c in "${conversions[@]}"; do
    IFS='|' read -r name size input switches <<<"$c"
    # shellcheck disable=SC2086
    run "$name" "$size" "$input" $switches
  done
  echo "   round $round of $runs done"
done
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# One row per conversion; per size, the median MB/s and the largest peak RSS.
echo
python3 - "$samples" "${sizes[@]}" <<'EOF'
import sys, statistics
samples, sizes = sys.argv[1], sys.argv[2:]
rows, order = {}, []
for line in open(samples):
    name, size, size_bytes, micros, kb = line.split()
    if name not in order:
        order.append(name)
    rows.setdefault((name, size), []).append((int(size_bytes) / 1048576 / (int(micros) / 1e6), int(kb) / 1024))
header = "| conversion |" + "".join(f" {s} MB: MB/s | {s} MB: peak MB |" for s in sizes)
print(header)
print("|---|" + "---:|---:|" * len(sizes))
for name in order:
    cells = []
    for s in sizes:
        runs = rows.get((name, s), [])
        if runs:
            cells.append(f" {statistics.median(r[0] for r in runs):.0f} | {max(r[1] for r in runs):.1f} |")
        else:
            cells.append(" - | - |")
    print(f"| {name.replace('_', ' ')} |" + "".join(cells))
EOF
