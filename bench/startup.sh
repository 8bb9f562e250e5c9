#!/usr/bin/env bash
# Start-up: what a run costs before and around the bytes it converts. Times `melvane4 -h`, a
# conversion of the 2 KB bundled sample (examples/sample.gps, -batch -b) and of the 40 MB
# binary input of bench/throughput.sh (the real RANGE capture repeated, -batch -b), with the
# default build (window included) and a build without the window (-DMELVANE_GUI=OFF), and the
# peer converter `convbin` (Debian's rtklib) on the same 2 KB sample where it is installed.
# The "after a flood" row converts the 2 KB sample with a data folder that converted, once
# before the timing, 18 MB of ASCII logs under 200,000 names no table has: what such a source
# leaves behind for the runs after it. The "tables asked" rows convert with a data folder whose
# kept answers are removed before each run (outside the timing), so that every definition is
# read from SQLite, as a run does after the tables changed: the 2 KB sample, and 14 KB of mixed
# logs of many kinds (once_each_again.gps of the real captures, where they are).
# Prints the median wall-clock time of the runs and the largest peak memory (maximum resident
# set) of each row.
#
# The 2 KB rows replace the output of the run before, as repeated runs do; a replaced output
# is synced before it takes the old one's place, unless the file system sees to that itself
# (ext4). The "fresh output" row removes the output before each run (outside the timing), as
# a first conversion of a source does.
#
#   bash bench/startup.sh                # 30 runs of each small row, 5 of each 40 MB row
#   RUNS=50 BIG_RUNS=3 bash bench/startup.sh
#
# The runs alternate: each round runs every row once, so that a change of the machine's load
# falls on all of them alike, in an order shuffled afresh each round: a run right after
# another program that touches a few megabytes (the peer's, say) finds the caches cold and is
# up to 2 ms slower here than one right after itself. The load average is printed before and after.
#
# Builds two Release trees of its own (build-bench-startup and build-bench-startup-nogui, or
# under $MELVANE_BENCH_BUILD) with at most 3 jobs; inputs, outputs and the program's data,
# settings and scratch folders live in the first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/common.sh
[ -x /usr/bin/time ] || bash scripts/install-deps.sh
runs=${RUNS:-30}
big_runs=${BIG_RUNS:-5}

base=${MELVANE_BENCH_BUILD:-$root/build-bench-startup}
declare -A builds=([default]=$base [nogui]=$base-nogui)
declare -A data
for name in default nogui; do
  build=${builds[$name]}
  gui=ON
  [ "$name" = nogui ] && gui=OFF
  echo "== Release build ($name) in $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMELVANE_TESTS=OFF -DMELVANE_BENCH=OFF -DMELVANE_GUI=$gui >/dev/null
  if ! cmake --build "$build" -j3 --target melvane4 >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    exit 1
  fi
done

# The programs are timed as installed: copied with their tables into a prefix of their own,
# as `cmake --install` places them. A program the linker has just written starts 0.1 to 0.3 ms
# slower here than a copy of the same file (how its pages sit in the page cache).
declare -A programs
for name in default nogui; do
  bench_install "${builds[$name]}"
  programs[$name]=$program
done

work=$base/startup
bench_workdir "$work"
mkdir -p "$work/small" "$work/fresh" "$work/big" "$work/peer" "$work/data-nogui" "$work/flood" "$work/data-flood" \
  "$work/asked" "$work/data-asked"
cp examples/sample.gps "$work/asked/sample.gps"
cp examples/sample.gps "$work/small/sample.gps"
cp examples/sample.gps "$work/flood/sample.gps"
bench_unknown_names "$work/flood/unknown.asc" 18 0
cp examples/sample.gps "$work/fresh/sample.gps"
cp examples/sample.gps "$work/peer/sample.gps"
fixtures=${MELVANE_FIXTURES_DIR:-$root/../shared/fixtures/real}
big_seed=$fixtures/t1_rcvr1_range.gps
[ -f "$big_seed" ] || big_seed=$root/examples/sample.gps
bench_repeat "$work/big/range.gps" 40 "$big_seed"
mixed_seed=$fixtures/once_each_again.gps
[ -f "$mixed_seed" ] || mixed_seed=$root/examples/sample.gps
cp "$mixed_seed" "$work/asked/mixed.gps"
# Each build has its data folder, seeded from the tables installed beside its program; a data
# folder shared by both would be checked in full at every run, as the installed tables it is
# stamped against would change. The data folders are seeded outside the timing, as a user's
# first run does, and stamped as sound by a run once they are two seconds old.
data[default]=MELVANE_DATA_DIR=$work/data
data[nogui]=MELVANE_DATA_DIR=$work/data-nogui
flood_data=MELVANE_DATA_DIR=$work/data-flood
asked_data=MELVANE_DATA_DIR=$work/data-asked
asked_answers=$work/data-asked/MelvaneDB.sqlite.answers
for name in default nogui; do
  env "${data[$name]}" "${programs[$name]}" "$work/small/sample.gps" -batch -b >/dev/null
done
env "$flood_data" "${programs[default]}" "$work/flood/sample.gps" -batch -b >/dev/null
env "$asked_data" "${programs[default]}" "$work/asked/sample.gps" -batch -b >/dev/null
sleep 2
env "$asked_data" "${programs[default]}" "$work/asked/sample.gps" -batch -b >/dev/null
for name in default nogui; do
  env "${data[$name]}" "${programs[$name]}" "$work/small/sample.gps" -batch -b >/dev/null
done
env "$flood_data" "${programs[default]}" "$work/flood/unknown.asc" -batch -b >/dev/null
echo "== after the flood: $(stat -c %s "$work/data-flood/MelvaneDB.sqlite.answers" 2>/dev/null || echo no) bytes of kept answers"

# Each row: what, build, runs, a file removed before each run (or nothing), then the command,
# after NAME=value words for its environment.
rows=()
for name in default nogui; do
  program="${data[$name]} ${programs[$name]}"
  rows+=("-h|$name|$runs||$program -h"
    "2 KB -batch -b|$name|$runs||$program $work/small/sample.gps -batch -b")
  [ "$name" = default ] &&
    rows+=("2 KB -batch -b, fresh output|$name|$runs|$work/fresh/sample.BIN|$program $work/fresh/sample.gps -batch -b"
      "2 KB -batch -b, after a flood of unknown names|$name|$runs||$flood_data ${programs[$name]} $work/flood/sample.gps -batch -b"
      "2 KB -batch -b, tables asked|$name|$runs|$asked_answers|$asked_data ${programs[$name]} $work/asked/sample.gps -batch -b"
      "14 KB mixed -batch -b, tables asked|$name|$runs|$asked_answers|$asked_data ${programs[$name]} $work/asked/mixed.gps -batch -b")
  rows+=("40 MB RANGE -batch -b|$name|$big_runs||$program $work/big/range.gps -batch -b")
done
if command -v convbin >/dev/null; then
  rows+=("2 KB -batch -b|peer (convbin)|$runs||convbin $work/peer/sample.gps -d $work/peer")
else
  echo "== convbin is not installed: no peer row"
fi

echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${rows[@]}" >"$work/rows.txt"
python3 - "$work" <<'PY'
import os, random, statistics, subprocess, sys, time
work = sys.argv[1]
rows = [line.rstrip('\n').split('|', 4) for line in open(os.path.join(work, 'rows.txt')) if line.strip()]


def split(command):
    """The command's words, and its environment with the leading NAME=value words."""
    words, env = command.split(), dict(os.environ)
    while words and '=' in words[0]:
        name, value = words.pop(0).split('=', 1)
        env[name] = value
    return words, env

samples = {i: [] for i in range(len(rows))}
rounds = max(int(r[2]) for r in rows)
shuffle = random.Random(21)
for n in range(rounds):
    order = list(enumerate(rows))
    shuffle.shuffle(order)
    for i, (what, build, runs, fresh, command) in order:
        if n >= int(runs):
            continue
        if fresh and os.path.exists(fresh):
            os.remove(fresh)
        words, env = split(command)
        start = time.perf_counter_ns()
        done = subprocess.run(words, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        elapsed = (time.perf_counter_ns() - start) / 1e6
        if done.returncode != 0:
            sys.exit(f'failed ({done.returncode}): {command}')
        samples[i].append(elapsed)
# Peak memory from three more runs of each under /usr/bin/time, apart from the timed runs so
# that its own start is not timed.
peaks = {}
for i, (what, build, runs, fresh, command) in enumerate(rows):
    rss = os.path.join(work, 'rss.txt')
    for _ in range(3):
        if fresh and os.path.exists(fresh):
            os.remove(fresh)
        words, env = split(command)
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', rss] + words, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env, check=True)
        peaks[i] = max(peaks.get(i, 0), int(open(rss).read().split()[-1]) / 1024)
print()
print('| run | build | median ms | peak MB | runs |')
print('|---|---|---:|---:|---:|')
for i, (what, build, runs, fresh, command) in enumerate(rows):
    times = samples[i]
    print(f'| {what} | {build} | {statistics.median(times):.1f} | {peaks[i]:.1f} | {len(times)} |')
PY
echo
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
