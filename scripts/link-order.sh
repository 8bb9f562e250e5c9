#!/usr/bin/env bash
# Writes programs/melvane4.link-order: the functions and objects of melvane4 in the order that
# console runs first touch them, read by lld when it lays the program out (CMakeLists.txt,
# MELVANE_LINK_ORDER). Run it again when start-up paths change a lot; names that are gone are
# passed over by the linker, and new ones land after the listed ones.
#
#   bash scripts/link-order.sh
#
# Builds a Release tree of its own (build-link-order, or $MELVANE_LINK_ORDER_BUILD), runs the
# bundled sample's conversions and `-h` under valgrind's lackey (every instruction fetch and
# memory access), and maps each address to the symbol that holds it. The 2 KB binary
# conversion comes first, as the start-up benchmark times it; the other runs add what they
# touch after it. Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
command -v valgrind >/dev/null || {
  echo "needs valgrind (apt-get install valgrind)" >&2
  exit 1
}
build=${MELVANE_LINK_ORDER_BUILD:-$root/build-link-order}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMELVANE_TESTS=OFF -DMELVANE_BENCH=OFF -DMELVANE_GUI=OFF \
  -DMELVANE_LINK_ORDER=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target melvane4 >"$build/build.log" 2>&1 || {
  cat "$build/build.log" >&2
  exit 1
}
program=$build/bin/melvane4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MELVANE_DATA_DIR=$work/data MELVANE_CONFIG_DIR=$work/config
cp examples/sample.gps "$work/sample.gps"
# The tables are seeded and checked by a first run, and stamped as sound by one two seconds
# later: the traced runs take the path of every run after those.
"$program" "$work/sample.gps" -batch -b >/dev/null
sleep 2
"$program" "$work/sample.gps" -batch -b >/dev/null

runs=("-batch -b" "-batch -a" "-batch -r" "-batch -r2.1" "-h")
traces=()
for i in "${!runs[@]}"; do
  trace=$work/trace$i
  args=(${runs[$i]})
  [ "${args[0]}" = -h ] || args=("$work/sample.gps" "${args[@]}")
  echo "== tracing melvane4 ${args[*]}"
  valgrind --tool=lackey --trace-mem=yes --log-file="$trace" "$program" "${args[@]}" >/dev/null
  traces+=("$trace")
done

nm -S --defined-only "$program" >"$work/symbols"
python3 - "$work/symbols" "$root/programs/melvane4.link-order" "${traces[@]}" <<'PY'
import bisect, sys

symbols, out, traces = sys.argv[1], sys.argv[2], sys.argv[3:]
# Functions and objects with a size: the pieces the linker can move.
kinds = set('tTwWdDbBrRvV')
spans = []
for line in open(symbols):
    words = line.split()
    if len(words) == 4 and words[2] in kinds and int(words[1], 16) > 0:
        spans.append((int(words[0], 16), int(words[1], 16), words[3]))
spans.sort()
starts = [s[0] for s in spans]

order, seen = [], set()
for trace in traces:
    last = None
    for line in open(trace):
        # Lackey's lines: " I  addr,size", " L addr,size", " S ...", " M ..."; "==" lines are its own.
        if len(line) < 4 or line[0] == '=':
            continue
        try:
            address = int(line[3:].split(',', 1)[0], 16)
        except ValueError:
            continue
        if last is not None and last[0] <= address < last[1]:
            continue
        i = bisect.bisect_right(starts, address) - 1
        if i < 0 or address >= spans[i][0] + spans[i][1]:
            continue
        last = (spans[i][0], spans[i][0] + spans[i][1])
        if i not in seen:
            seen.add(i)
            order.append(spans[i][2])
with open(out, 'w') as f:
    f.write('# melvane4 laid out in the order console runs first touch its functions and objects.\n')
    f.write('# Written by scripts/link-order.sh; read by lld (--symbol-ordering-file).\n')
    f.write('\n'.join(order) + '\n')
print(f'{len(order)} symbols written to {out}')
PY
