#!/usr/bin/env bash
# Installs the dependencies, builds (the same build folder and flags as scripts/run-tests.sh,
# so the two share one build), and converts the bundled sample to ASCII logs in out/.
# The program's data, settings and scratch folders are kept under out/ as well, so nothing
# is written to the user's home.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target melvane4

# The sample is committed; it is made again only when it is missing.
[ -f examples/sample.gps ] || python3 examples/make_sample.py examples/sample.gps

# The program writes its output beside its source, so the source is copied into out/.
out=$PWD/out
mkdir -p "$out/data" "$out/config" "$out/tmp"
cp examples/sample.gps "$out/sample.gps"
rm -f "$out/sample.ASC"
MELVANE_DATA_DIR=$out/data MELVANE_CONFIG_DIR=$out/config TMPDIR=$out/tmp \
  build/bin/melvane4 "$out/sample.gps" -batch -a -s
echo "ASCII logs written to $out/sample.ASC"
