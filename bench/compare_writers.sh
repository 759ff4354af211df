#!/usr/bin/env bash
# Times csvio::writeTable, R's data.table::fwrite and numpy.savetxt(fmt='%.17g')
# on the same table of 1,000,000 rows of ten doubles and prints them in one
# table, with the ratios that matter.
#
#   bench/compare_writers.sh [build folder, default build]
#   CSVIO_BENCH_ROWS=200000 bench/compare_writers.sh     a smaller table
#
# Installs r-cran-data.table and python3-numpy when missing (apt-get, as root)
# and builds writer_bench in the build folder when it is not there. Each side
# writes a file that does not exist yet, into the same temporary folder, and
# keeps its fastest repetition. fwrite keeps only 15 significant digits, so it
# writes fewer bytes and loses data; writeTable and savetxt keep every bit.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${1:-build}
rows=${CSVIO_BENCH_ROWS:-1000000}
cores=$(nproc)
python=/usr/bin/python3  # Debian's, which python3-numpy serves

need=()
{ command -v Rscript >/dev/null && Rscript -e 'library(data.table)' >/dev/null 2>&1; } ||
  need+=(r-cran-data.table)
{ [ -x "$python" ] && "$python" -c 'import numpy' 2>/dev/null; } || need+=(python3-numpy)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing ${need[*]}: run as root, or apt-get install ${need[*]}" >&2
    exit 1
  fi
  install_debian_packages "$build/logs/apt.log" "${need[@]}"
fi

build_benchmark "$build" writer_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "writer_bench ($rows rows)..." >&2
CSVIO_BENCH_ROWS=$rows CSVIO_BENCH_TABLE="$work/table.f64" CSVIO_BENCH_SECONDS="$work/seconds.txt" \
  "$build/bench/writer_bench" --benchmark_report_aggregates_only=true >"$work/writer_bench.log" 2>&1 ||
  { cat "$work/writer_bench.log" >&2; exit 1; }

echo "data.table::fwrite..." >&2
Rscript - "$work" "$rows" "$cores" >>"$work/seconds.txt" <<'EOF'
library(data.table)
args <- commandArgs(trailingOnly = TRUE)
work <- args[1]; rows <- as.numeric(args[2]); cores <- as.integer(args[3])
values <- readBin(file.path(work, "table.f64"), "double", n = rows * 10, size = 8, endian = "little")
table <- as.data.table(matrix(values, ncol = 10, byrow = TRUE))
path <- file.path(work, "fwrite.csv")
for (threads in unique(c(1L, cores))) {
  best <- Inf
  for (repetition in 1:5) {
    if (file.exists(path)) file.remove(path)
    best <- min(best, system.time(fwrite(table, path, nThread = threads, col.names = FALSE))[["elapsed"]])
  }
  cat(sprintf("fwrite/nThread=%d %.4f %d\n", threads, best, file.size(path)))
}
EOF

echo "numpy.savetxt..." >&2
"$python" - "$work" "$rows" >>"$work/seconds.txt" <<'EOF'
import os, sys, time
import numpy
work, rows = sys.argv[1], int(sys.argv[2])
table = numpy.fromfile(os.path.join(work, "table.f64"), dtype="<f8").reshape(rows, 10)
path = os.path.join(work, "savetxt.csv")
best = float("inf")
for repetition in range(2):
    if os.path.exists(path):
        os.remove(path)
    start = time.perf_counter()
    numpy.savetxt(path, table, fmt="%.17g", delimiter=",")
    best = min(best, time.perf_counter() - start)
print("savetxt/%.17g {:.4f} {}".format(best, os.path.getsize(path)))
EOF

awk -v rows="$rows" -v cores="$cores" '
  { seconds[$1] = $2; mb[$1] = $3 / 1e6 }
  function row(name, label) {
    if (!(name in seconds)) return
    printf "| %-46s | %8.3f | %7.1f | %8.0f |\n", label, seconds[name], mb[name], mb[name] / seconds[name]
  }
  function ratio(label, slow, fast, target) {
    if (!(slow in seconds) || !(fast in seconds)) return
    printf "| %-58s | %6.2fx | %-6s |\n", label, seconds[slow] / seconds[fast], target
  }
  END {
    printf "\n%d rows x 10 doubles, %d cores, fastest repetition of each\n\n", rows, cores
    printf "| %-46s | %8s | %7s | %8s |\n", "writer", "seconds", "MB", "MB/s"
    printf "|%s|%s|%s|%s|\n", "------------------------------------------------", "---------:", "--------:", "---------:"
    row("writeTable/atomic=false/threads=1", "csvio::writeTable, atomic=false, threads=1")
    row("writeTable/atomic=false/threads=all", "csvio::writeTable, atomic=false, threads=all")
    row("writeTable/atomic=true/threads=1", "csvio::writeTable, atomic=true, threads=1")
    row("writeTable/atomic=true/threads=all", "csvio::writeTable, atomic=true, threads=all")
    row("baseline/to_chars_one_ofstream", "std::to_chars, one buffer, one ofstream write")
    row("fwrite/nThread=1", "data.table::fwrite, nThread=1 (15 digits)")
    row("fwrite/nThread=" cores, "data.table::fwrite, nThread=" cores " (15 digits)")
    row("savetxt/%.17g", "numpy.savetxt(fmt=\"%.17g\")")
    row("format/to_chars", "formatting only (no file): std::to_chars")
    row("format/own", "formatting only (no file): own formatter")
    printf "\n| %-58s | %7s | %-6s |\n", "ratio (atomic=false)", "x", "target"
    printf "|%s|%s|%s|\n", "------------------------------------------------------------", "--------:", "--------"
    ratio("fwrite nThread=1 / writeTable threads=1", "fwrite/nThread=1", "writeTable/atomic=false/threads=1", ">= 1")
    ratio("numpy.savetxt / writeTable threads=1", "savetxt/%.17g", "writeTable/atomic=false/threads=1", ">= 10")
    ratio("fwrite nThread=" cores " / writeTable threads=all", "fwrite/nThread=" cores, "writeTable/atomic=false/threads=all", ">= 1")
    ratio("to_chars baseline / writeTable threads=1", "baseline/to_chars_one_ofstream", "writeTable/atomic=false/threads=1", "")
    ratio("writeTable threads=1 / threads=all", "writeTable/atomic=false/threads=1", "writeTable/atomic=false/threads=all", "")
    ratio("formatting: std::to_chars / own formatter", "format/to_chars", "format/own", "")
  }' "$work/seconds.txt"
