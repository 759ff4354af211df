#!/usr/bin/env bash
# The peak resident memory of csvio::forEachRow streaming a file of 2 GB or
# more, summing its values, on one thread and on all cores, as /usr/bin/time -v
# measures it. The file is written in a temporary folder and removed after.
#
#   bash bench/stream_memory.sh
#
# CSVIO_STREAM_MB: file size in MB (default 2200, past 2^31 bytes);
# CSVIO_BENCH_BUILD: build folder (default build-bench, configured in Release
# when missing); TMPDIR: where the file goes (it needs that much free space).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${CSVIO_BENCH_BUILD:-build-bench}
megabytes=${CSVIO_STREAM_MB:-2200}
limit_mib=64

if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "/usr/bin/time is missing: as root, apt-get install time" >&2
    exit 1
  fi
  install_debian_packages "$build/logs/apt.log" time
fi

build_benchmark "$build" stream_sum
program="$build/bench/stream_sum"

folder=$(mktemp -d "${TMPDIR:-/tmp}/csvio-stream.XXXXXX")
trap 'rm -rf "$folder"' EXIT
file="$folder/stream.csv"
"$program" --write "$file" "$megabytes" >/dev/null
size=$(stat -c %s "$file")
echo "file: $((size / 1000000)) MB ($size bytes), ten columns of mixed numbers; $(nproc) cores (nproc)"

status=0
for threads in 1 0; do
  label=$threads
  [ "$threads" -eq 0 ] && label="0 (all $(nproc) cores)"
  if ! /usr/bin/time -v "$program" "$file" "$threads" >"$folder/out.txt" 2>"$folder/time.txt"; then
    echo "threads=$label: forEachRow failed:" >&2
    grep -v -E '^\s' "$folder/time.txt" >&2 || true
    status=1
    continue
  fi
  peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$folder/time.txt")
  verdict="below"
  if [ "$peak_kib" -ge $((limit_mib * 1024)) ]; then
    verdict="NOT below"
    status=1
  fi
  printf 'threads=%s: maximum resident set %d KiB = %.1f MiB, %s the %d MiB bound\n' \
    "$label" "$peak_kib" "$(echo "$peak_kib / 1024" | bc -l)" "$verdict" "$limit_mib"
  sed 's/^/    /' "$folder/out.txt"
done
exit $status
