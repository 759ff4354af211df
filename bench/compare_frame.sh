#!/usr/bin/env bash
# csvio::readFrame beside R's data.table::fread and DuckDB (its npm package
# @duckdb/node-api), on one thread and on all cores, each side in a fresh
# process per run: the first read of that process, and warm (the fastest of
# the reads after it in the same process), with each process's peak resident
# memory. Files: a generated table as they come (an id, a date, a timestamp, a
# small integer, five doubles, a boolean, a quoted free text with delimiters
# and line breaks inside) and the three numeric files of bench/.
#
#   bash bench/compare_frame.sh
#
# CSVIO_BENCH_MB: size of each file (default 100); CSVIO_BENCH_ROUNDS:
# interleaved rounds (default 2); CSVIO_BENCH_BUILD: build folder (default
# build-bench). Installs r-cran-data.table with apt-get when missing (as
# root), and @duckdb/node-api with npm into <build>/duckdb.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${CSVIO_BENCH_BUILD:-build-bench}
rounds=${CSVIO_BENCH_ROUNDS:-2}
megabytes=${CSVIO_BENCH_MB:-100}
cores=$(nproc)
repeats=4  # reads per process: the first, then three warm ones

if ! Rscript -e 'suppressMessages(library(data.table))' >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "R's data.table is missing: as root, apt-get install r-cran-data.table" >&2
    exit 1
  fi
  install_debian_packages "$build/logs/apt.log" r-cran-data.table
fi
command -v npm >/dev/null || install_debian_packages "$build/logs/apt.log" nodejs npm
duckdb_dir="$build/duckdb"
if [ ! -d "$duckdb_dir/node_modules/@duckdb/node-api" ]; then
  mkdir -p "$duckdb_dir" "$build/logs"
  echo "-- npm install @duckdb/node-api (log: $build/logs/npm.log)"
  run_logged "$build/logs/npm.log" npm install --prefix "$duckdb_dir" --no-audit --no-fund \
    @duckdb/node-api
fi

build_benchmark "$build" frame_read
build_benchmark "$build" read_scaling
program="$build/bench/frame_read"

folder=$(mktemp -d "${TMPDIR:-/tmp}/csvio-frame.XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$program" --write "$folder/table.csv" "$megabytes"
CSVIO_BENCH_MB=$megabytes "$build/bench/read_scaling" --write "$folder" >/dev/null
files=("$folder/table.csv" "$folder/mixed.csv" "$folder/small_integers.csv"
       "$folder/full_precision.csv")
cat "${files[@]}" >/dev/null  # into the page cache

cat >"$folder/fread.R" <<'R'
# fread <TAB> threads <TAB> repeat <TAB> seconds <TAB> peak KiB
suppressMessages(library(data.table))
arguments <- commandArgs(trailingOnly = TRUE)
path <- arguments[1]
threads <- as.integer(arguments[2])
repeats <- as.integer(arguments[3])
header <- arguments[4] == "header"
peak <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
for (r in seq_len(repeats) - 1L) {
  start <- Sys.time()
  table <- fread(path, header = header, nThread = threads, showProgress = FALSE)
  took <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  cat(sprintf("fread\t%d\t%d\t%.6f\t%.0f\n", threads, r, took, peak()))
  if (r == 0L) {
    message(paste(names(table), sapply(table, function(x) class(x)[1]), sep = ":",
                  collapse = " "))
  }
  rm(table)
}
R

# The table's types given as readFrame infers them; the numeric files' left to DuckDB.
cat >"$duckdb_dir/read.mjs" <<'JS'
// duckdb <TAB> threads <TAB> repeat <TAB> seconds <TAB> peak KiB
import { DuckDBInstance } from '@duckdb/node-api';
const [path, threads, repeats, header] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const connection = await instance.connect();
const columns = "columns = {'id': 'VARCHAR', 'day': 'DATE', 'at': 'TIMESTAMPTZ', " +
  "'count': 'BIGINT', 'x1': 'DOUBLE', 'x2': 'DOUBLE', 'x3': 'DOUBLE', 'x4': 'DOUBLE', " +
  "'x5': 'DOUBLE', 'flag': 'BOOLEAN', 'note': 'VARCHAR'}";
const options = header === 'header' ? `header = true, ${columns}` : 'header = false';
const sql = `CREATE OR REPLACE TABLE t AS SELECT * FROM read_csv('${path}', ${options})`;
for (let r = 0; r < Number(repeats); ++r) {
  const start = process.hrtime.bigint();
  await connection.run(sql);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`duckdb\t${threads}\t${r}\t${seconds.toFixed(6)}\t${process.resourceUsage().maxRSS}`);
}
JS

results="$folder/results.tsv"
: >"$results"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for path in "${files[@]}"; do
    name=$(basename "$path" .csv)
    header=header
    flag=""
    if [ "$name" != table ]; then
      header=none
      flag=--no-header
    fi
    for threads in 1 "$cores"; do
      {
        "$program" "$path" "$threads" "$repeats" $flag 2>/dev/null || true
        Rscript "$folder/fread.R" "$path" "$threads" "$repeats" "$header" 2>/dev/null || true
        node "$duckdb_dir/read.mjs" "$path" "$threads" "$repeats" "$header" 2>/dev/null || true
      } | sed "s/^/$name\t/" >>"$results"
    done
  done
done

echo
echo "seconds: first = the first read of a fresh process, warm = the fastest later read in it;"
echo "each the best of $rounds rounds; all = $cores cores (nproc); peak = the largest resident"
echo "memory of a process on all cores (MiB); readFrame's ratio = the other's time / readFrame's;"
echo "the medians' ratios compare the median first reads, and the median of all warm reads."
echo "fread from R's data.table $(Rscript -e 'cat(format(packageVersion("data.table")))')," \
     "DuckDB $(node -e "console.log(require('$PWD/$duckdb_dir/node_modules/@duckdb/node-api/package.json').version)" 2>/dev/null || echo '?')"
awk -F'\t' -v cores="$cores" '
  {
    file = $1; tool = $2; threads = $3; kind = ($4 == 0) ? "first" : "warm"
    key = file SUBSEP tool SUBSEP threads SUBSEP kind
    if (!(key in best) || $5 < best[key]) best[key] = $5
    samples[key, ++count[key]] = $5
    if (threads == cores) { pk = file SUBSEP tool; if ($6 > peak[pk]) peak[pk] = $6 }
    if (!(file in seen)) { seen[file] = 1; order[++n] = file }
  }
  function t(f, tool, th, k) { key = f SUBSEP tool SUBSEP th SUBSEP k; return (key in best) ? best[key] : "" }
  function median(f, tool, th, k,    key, m, i, j, v, sorted) {
    key = f SUBSEP tool SUBSEP th SUBSEP k
    m = count[key]
    if (m == 0) return ""
    for (i = 1; i <= m; ++i) {  # insertion sort: a few samples
      v = samples[key, i]
      for (j = i - 1; j >= 1 && sorted[j] > v; --j) sorted[j + 1] = sorted[j]
      sorted[j + 1] = v
    }
    return m % 2 ? sorted[(m + 1) / 2] : (sorted[m / 2] + sorted[m / 2 + 1]) / 2
  }
  function show(x) { return x == "" ? "-" : sprintf("%.3f", x) }
  function ratio(a, b) { return (a == "" || b == "") ? "-" : sprintf("%.2fx", b / a) }
  END {
    printf "%-15s %-6s %-5s | %9s %9s %9s | %9s %9s | %-21s\n", "file", "read", "thr",
           "readFrame", "fread", "duckdb", "vs fread", "vs duckdb", "medians: vs fread, duckdb"
    for (i = 1; i <= n; ++i) {
      f = order[i]
      for (k = 0; k < 2; ++k) {
        kind = k == 0 ? "first" : "warm"
        split("1 " cores, counts, " ")
        for (j = 1; j <= 2; ++j) {
          th = counts[j]
          a = t(f, "readFrame", th, kind); b = t(f, "fread", th, kind); c = t(f, "duckdb", th, kind)
          ma = median(f, "readFrame", th, kind)
          printf "%-15s %-6s %-5s | %9s %9s %9s | %9s %9s | %9s %9s\n", f, kind,
                 (th == cores ? "all" : th), show(a), show(b), show(c), ratio(a, b), ratio(a, c),
                 ratio(ma, median(f, "fread", th, kind)), ratio(ma, median(f, "duckdb", th, kind))
        }
      }
    }
    print ""
    printf "%-15s | %14s %14s %14s\n", "peak MiB (all)", "readFrame", "fread", "duckdb"
    for (i = 1; i <= n; ++i) {
      f = order[i]
      printf "%-15s | %14.0f %14.0f %14.0f\n", f, peak[f SUBSEP "readFrame"] / 1024,
             peak[f SUBSEP "fread"] / 1024, peak[f SUBSEP "duckdb"] / 1024
    }
  }' "$results"
# readFrame's own measure of what it keeps: the values, the text and the bitmaps.
echo
for path in "${files[@]}"; do
  "$program" "$path" 0 1 $([ "$(basename "$path")" = table.csv ] || echo --no-header) 2>/dev/null |
    awk -F'\t' -v f="$(basename "$path" .csv)" -v cores="$cores" \
      '{ printf "%-15s readFrame values %.1f MiB; the target: values + 16 MiB + 2 MiB x %d threads = %.1f MiB\n", f, $6, cores, $6 + 16 + 2 * cores }'
done
