# Pieces the benchmark scripts share; sourced, not run.

# bench_sizes DEFAULT... -- ARG...: the input sizes in MB given as arguments, else the defaults,
# into the array sizes; anything but a whole number ends the script with its usage.
bench_sizes() {
  local defaults=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do defaults+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  sizes=()
  for arg in "$@"; do
    case "$arg" in
      ''|*[!0-9]*) echo "usage: $0 [size-in-MB ...]" >&2; exit 2 ;;
      *) sizes+=("$arg") ;;
    esac
  done
  [ ${#sizes[@]} -gt 0 ] || sizes=("${defaults[@]}")
}

# bench_repeat FILE MEGABYTES SEED: the seed repeated until the file holds at least that much;
# doubling chunks keep this quick for large sizes.
bench_repeat() {
  local file=$1 target=$(($2 * 1048576)) seed=$3
  local chunk=$file.chunk
  cp "$seed" "$chunk"
  while [ "$(stat -c %s "$chunk")" -lt $((target / 8)) ]; do
    cat "$chunk" "$chunk" >"$chunk.2" && mv "$chunk.2" "$chunk"
  done
  : >"$file"
  while [ "$(stat -c %s "$file")" -lt "$target" ]; do cat "$chunk" >>"$file"; done
  rm -f "$chunk"
}

# bench_workdir DIR: an empty work folder holding the program's data, settings and scratch
# folders, which the environment then names.
bench_workdir() {
  rm -rf "$1"
  mkdir -p "$1/data" "$1/config" "$1/tmp"
  export MELVANE_DATA_DIR=$1/data MELVANE_CONFIG_DIR=$1/config TMPDIR=$1/tmp
  unset MELVANE_DEBUG
}

# bench_timed STATUS TEXT PROGRAM INPUT SWITCH...: one melvane4 -batch run, timed; sets
# elapsed_ns and peak_kb. A run that does not end with that status and print that text ends the
# script.
bench_timed() {
  local expected=$1 text=$2 program=$3 input=$4
  shift 4
  local start end status
  start=$(date +%s%N)
  set +e
  /usr/bin/time -f '%M' -o "$TMPDIR/../rss.txt" "$program" "$input" -batch "$@" >"$TMPDIR/../console.txt" 2>&1
  status=$?
  set -e
  end=$(date +%s%N)
  if [ $status -ne "$expected" ] || ! grep -q "$text" "$TMPDIR/../console.txt"; then
    echo "melvane4 $input -batch $* ended with status $status, not $expected with \"$text\":" >&2
    cat "$TMPDIR/../console.txt" >&2
    exit 1
  fi
  elapsed_ns=$((end - start))
  peak_kb=$(tail -1 "$TMPDIR/../rss.txt")
}

# bench_convert PROGRAM INPUT SWITCH...: one conversion, which must complete.
bench_convert() { bench_timed 0 "Conversion Completed" "$@"; }

# bench_no_data PROGRAM INPUT SWITCH...: one run on a source without GPS data, which must be
# refused as it should (status 2, "does not contain GPS data").
bench_no_data() { bench_timed 2 "does not contain GPS data" "$@"; }

# bench_noise FILE MEGABYTES: random bytes (a fixed seed), in which no frame passes its check.
bench_noise() {
  python3 - "$@" <<'PY'
import random, sys
path, target = sys.argv[1], int(sys.argv[2]) * 1048576
rng = random.Random(43)
with open(path, 'wb') as out:
    for written in range(0, target, 1048576):
        out.write(rng.randbytes(min(1048576, target - written)))
PY
}

# bench_unknown_names FILE MEGABYTES DISTINCT: the bundled sample (so that the source holds
# GPS data), then sound ASCII logs under names no table has (UNKNOWN0A, UNKNOWN1A, ...),
# DISTINCT names in turn (0: each line a name of its own), until the file holds at least that
# much: what a source of another receiver family's logs gives.
bench_unknown_names() {
  python3 - "$@" "$(dirname "${BASH_SOURCE[0]}")/../examples/sample.gps" <<'PY'
import sys, zlib
path, megabytes, distinct, head = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
target = megabytes * 1048576
zeros = {}


def crc(body):
    # The receiver's CRC-32 starts from 0 and is not inverted: zlib's, less its start and end.
    if len(body) not in zeros:
        zeros[len(body)] = zlib.crc32(bytes(len(body)))
    return zlib.crc32(body) ^ zeros[len(body)]


with open(path, 'wb') as out:
    written, n = out.write(open(head, 'rb').read()), 0
    while written < target:
        name = f'UNKNOWN{n % distinct if distinct else n}A'
        body = f'{name},COM1,0,60.0,FINESTEERING,1761,{324000 + n // 10}.000,00000000,0000,12345;1,2.5,"TEXT"'.encode()
        line = b'#' + body + b'*%08x\r\n' % crc(body)
        out.write(line)
        written += len(line)
        n += 1
PY
}

# bench_install BUILD: melvane4 of a build tree copied with its tables into BUILD/installed, as
# `cmake --install` places them (a program the linker has just written starts 0.1 to 0.3 ms
# slower here than a copy of the same file); sets program to the copy.
bench_install() {
  local prefix=$1/installed
  rm -rf "$prefix"
  mkdir -p "$prefix/bin" "$prefix/share/melvane4"
  cp "$1/bin/melvane4" "$prefix/bin/"
  cp "$1"/share/melvane4/* "$prefix/share/melvane4/"
  program=$prefix/bin/melvane4
}
