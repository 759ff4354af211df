#!/usr/bin/env bash
# csvio::readFrame beside R's data.table::fread, DuckDB (its npm package
# @duckdb/node-api) and polars (its npm package nodejs-polars), on one thread
# and on all cores, each side in a fresh process per run: the first read of
# that process, and warm (the fastest of the reads after it in the same
# process), with each process's peak resident memory. Files: a generated
# table as they come (an id, a date, a timestamp, a small integer, five
# doubles, a boolean, a quoted free text with delimiters and line breaks
# inside), a generated table of trip records (integers, two timestamps, two-
# digit decimals, a Y/N flag, some empty cells) and the three numeric files
# of bench/.
#
#   bash bench/compare_frame.sh
#
# CSVIO_BENCH_MB: size of each file (default 100); CSVIO_BENCH_ROUNDS:
# interleaved rounds (default 3); CSVIO_BENCH_BUILD: build folder (default
# build-bench). Installs r-cran-data.table with apt-get when missing (as
# root), @duckdb/node-api with npm into <build>/duckdb, and nodejs-polars
# with npm into <build>/polars (polars' column stays empty, with a message,
# when npm cannot install it).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${CSVIO_BENCH_BUILD:-build-bench}
rounds=${CSVIO_BENCH_ROUNDS:-3}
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

polars_dir="$build/polars"
polars_version=0.25.2
have_polars=yes
if [ ! -d "$polars_dir/node_modules/nodejs-polars-linux-x64-gnu" ]; then
  mkdir -p "$polars_dir" "$build/logs"
  echo "-- npm install nodejs-polars@$polars_version (log: $build/logs/npm-polars.log)"
  if ! npm install --prefix "$polars_dir" --no-audit --no-fund "nodejs-polars@$polars_version" \
      "nodejs-polars-linux-x64-gnu@$polars_version" >"$build/logs/npm-polars.log" 2>&1; then
    echo "npm could not install nodejs-polars (see $build/logs/npm-polars.log): no polars column" >&2
    have_polars=no
  fi
fi

build_benchmark "$build" frame_read
build_benchmark "$build" read_scaling
program="$build/bench/frame_read"

folder=$(mktemp -d "${TMPDIR:-/tmp}/csvio-frame.XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$program" --write "$folder/table.csv" "$megabytes"
"$program" --write-trips "$folder/trips.csv" "$megabytes"
CSVIO_BENCH_MB=$megabytes "$build/bench/read_scaling" --write "$folder" >/dev/null
files=("$folder/table.csv" "$folder/trips.csv" "$folder/mixed.csv" "$folder/small_integers.csv"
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

# The typed table's types given as readFrame infers them; the other files' left to DuckDB.
cat >"$duckdb_dir/read.mjs" <<'JS'
// duckdb <TAB> threads <TAB> repeat <TAB> seconds <TAB> peak KiB
import { DuckDBInstance } from '@duckdb/node-api';
const [path, threads, repeats, header] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const connection = await instance.connect();
const columns = "columns = {'id': 'VARCHAR', 'day': 'DATE', 'at': 'TIMESTAMPTZ', " +
  "'count': 'BIGINT', 'x1': 'DOUBLE', 'x2': 'DOUBLE', 'x3': 'DOUBLE', 'x4': 'DOUBLE', " +
  "'x5': 'DOUBLE', 'flag': 'BOOLEAN', 'note': 'VARCHAR'}";
const options = header !== 'header' ? 'header = false'
  : path.endsWith('table.csv') ? `header = true, ${columns}` : 'header = true';
const sql = `CREATE OR REPLACE TABLE t AS SELECT * FROM read_csv('${path}', ${options})`;
for (let r = 0; r < Number(repeats); ++r) {
  const start = process.hrtime.bigint();
  await connection.run(sql);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`duckdb\t${threads}\t${r}\t${seconds.toFixed(6)}\t${process.resourceUsage().maxRSS}`);
}
JS

# polars infers the types, dates and timestamps included; its threads from POLARS_MAX_THREADS.
cat >"$polars_dir/read.cjs" <<'JS'
// polars <TAB> threads <TAB> repeat <TAB> seconds <TAB> peak KiB
const pl = require('nodejs-polars');
const [path, threads, repeats, header] = process.argv.slice(2);
const nullValues = ['', 'NA'];
for (let r = 0; r < Number(repeats); ++r) {
  const start = process.hrtime.bigint();
  let frame = pl.readCSV(path, { hasHeader: header === 'header', tryParseDates: true, nullValues });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`polars\t${threads}\t${r}\t${seconds.toFixed(6)}\t${process.resourceUsage().maxRSS}`);
  if (r === 0) console.error(frame.dtypes.map(String).join(' '), frame.height);
  frame = null;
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
    if [ "$name" != table ] && [ "$name" != trips ]; then
      header=none
      flag=--no-header
    fi
    for threads in 1 "$cores"; do
      {
        "$program" "$path" "$threads" "$repeats" $flag 2>/dev/null || true
        Rscript "$folder/fread.R" "$path" "$threads" "$repeats" "$header" 2>/dev/null || true
        node "$duckdb_dir/read.mjs" "$path" "$threads" "$repeats" "$header" 2>/dev/null || true
        if [ "$have_polars" = yes ]; then
          POLARS_MAX_THREADS=$threads node "$polars_dir/read.cjs" "$path" "$threads" "$repeats" \
            "$header" 2>/dev/null || true
        fi
      } | sed "s/^/$name\t/" >>"$results"
    done
  done
done

echo
echo "seconds: first = the first read of a fresh process, warm = the fastest later read in it;"
echo "each the median of $rounds rounds; all = $cores cores (nproc); peak = the largest resident"
echo "memory of a process on all cores (MiB); a ratio = the other's median / readFrame's median;"
echo "fastest = the fastest of fread, duckdb and polars on that line."
echo "fread from R's data.table $(Rscript -e 'cat(format(packageVersion("data.table")))')," \
     "DuckDB $(node -e "console.log(require('$PWD/$duckdb_dir/node_modules/@duckdb/node-api/package.json').version)" 2>/dev/null || echo '?')," \
     "polars $(node -e "console.log(require('$PWD/$polars_dir/node_modules/nodejs-polars/package.json').version)" 2>/dev/null || echo '-')"
awk -F'\t' -v cores="$cores" '
  {
    file = $1; tool = $2; threads = $3; kind = ($4 == 0) ? "first" : "warm"
    key = file SUBSEP tool SUBSEP threads SUBSEP kind
    # warm: the fastest later read of each process, one sample per process
    pkey = key SUBSEP NR - $4
    if ($4 == 0) samples[key, ++count[key]] = $5
    else if (!(pkey in warm) || $5 < warm[pkey]) warm[pkey] = $5
    if (threads == cores) { pk = file SUBSEP tool; if ($6 > peak[pk]) peak[pk] = $6 }
    if (!(file in seen)) { seen[file] = 1; order[++n] = file }
  }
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
    for (pkey in warm) {  # the processes warm figures, as samples of their key
      split(pkey, parts, SUBSEP)
      key = parts[1] SUBSEP parts[2] SUBSEP parts[3] SUBSEP parts[4]
      samples[key, ++count[key]] = warm[pkey]
    }
    printf "%-15s %-5s %-3s | %9s %7s %7s %7s | %8s %8s %8s %8s\n", "file", "read", "thr",
           "readFrame", "fread", "duckdb", "polars", "vs fread", "vs duck", "vs polar", "fastest"
    for (i = 1; i <= n; ++i) {
      f = order[i]
      for (k = 0; k < 2; ++k) {
        kind = k == 0 ? "first" : "warm"
        split("1 " cores, counts, " ")
        for (j = 1; j <= 2; ++j) {
          th = counts[j]
          a = median(f, "readFrame", th, kind); b = median(f, "fread", th, kind)
          c = median(f, "duckdb", th, kind); d = median(f, "polars", th, kind)
          best = ""
          if (b != "" && (best == "" || b < best)) best = b
          if (c != "" && (best == "" || c < best)) best = c
          if (d != "" && (best == "" || d < best)) best = d
          printf "%-15s %-5s %-3s | %9s %7s %7s %7s | %8s %8s %8s %8s\n", f, kind,
                 (th == cores ? "all" : th), show(a), show(b), show(c), show(d), ratio(a, b),
                 ratio(a, c), ratio(a, d), ratio(a, best)
        }
      }
    }
    print ""
    printf "%-15s | %10s %10s %10s %10s\n", "peak MiB (all)", "readFrame", "fread", "duckdb", "polars"
    for (i = 1; i <= n; ++i) {
      f = order[i]
      printf "%-15s | %10.0f %10.0f %10.0f %10.0f\n", f, peak[f SUBSEP "readFrame"] / 1024,
             peak[f SUBSEP "fread"] / 1024, peak[f SUBSEP "duckdb"] / 1024,
             peak[f SUBSEP "polars"] / 1024
    }
  }' "$results"
# readFrame's own measure of what it keeps: the values, the text and the bitmaps.
echo
for path in "${files[@]}"; do
  case "$(basename "$path")" in table.csv | trips.csv) flag="" ;; *) flag=--no-header ;; esac
  "$program" "$path" 0 1 $flag 2>/dev/null |
    awk -F'\t' -v f="$(basename "$path" .csv)" -v cores="$cores" \
      '{ printf "%-15s readFrame values %.1f MiB; the target: values + 16 MiB + 2 MiB x %d threads = %.1f MiB\n", f, $6, cores, $6 + 16 + 2 * cores }'
done
