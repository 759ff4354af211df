#!/usr/bin/env bash
# csvio's readers against R's data.table::fread and polars (its npm package
# nodejs-polars) on the same three files, read from the page cache, in one
# run:
# - side by side, readMatrix (where the library has it) and readTable on one
#   thread and on all cores, fread with nThread=1 and all cores, polars with
#   POLARS_MAX_THREADS=1 and all cores, each as the first read of a fresh
#   process (a new process per measurement) and warm (the fastest repeated
#   read in one process), with the ratios to fread and to polars;
# - the peak resident memory of each first read on all cores against the
#   bound "values + 16 MiB + 2 MiB per thread";
# - readTable at 1, 2, 4, 8 and all threads, and the table alone (rows
#   allocated and filled, nothing parsed), beside fread warm.
#
#   bash bench/compare_fread.sh
#
# CSVIO_BENCH_MB: file size (default 100); CSVIO_BENCH_ROUNDS: interleaved
# rounds of every side (default 3; the side-by-side figures are their
# median); CSVIO_BENCH_BUILD: build folder (default build-bench, configured in
# Release when missing). Installs r-cran-data.table with apt-get when R or
# data.table is missing (as root; otherwise it says what to install), and
# nodejs-polars with npm into <build>/polars (polars' columns stay empty, with
# a message, when node or npm is missing or the install fails).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${CSVIO_BENCH_BUILD:-build-bench}
rounds=${CSVIO_BENCH_ROUNDS:-3}
cores=$(nproc)

if ! Rscript -e 'suppressMessages(library(data.table))' >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "R's data.table is missing: as root, apt-get install r-cran-data.table" >&2
    echo "(or in R: install.packages('data.table')), then run this again" >&2
    exit 1
  fi
  install_debian_packages "$build/logs/apt.log" r-cran-data.table
fi

polars_dir="$build/polars"
polars_version=0.25.2
have_polars=yes
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm is missing: no polars columns (apt-get install nodejs npm)" >&2
  have_polars=no
elif [ ! -d "$polars_dir/node_modules/nodejs-polars-linux-x64-gnu" ]; then
  mkdir -p "$polars_dir" "$build/logs"
  echo "-- npm install nodejs-polars@$polars_version (log: $build/logs/npm-polars.log)"
  if ! npm install --prefix "$polars_dir" --no-audit --no-fund "nodejs-polars@$polars_version" \
      "nodejs-polars-linux-x64-gnu@$polars_version" >"$build/logs/npm-polars.log" 2>&1; then
    echo "npm could not install nodejs-polars (see $build/logs/npm-polars.log): no polars columns" >&2
    have_polars=no
  fi
fi

build_benchmark "$build" read_scaling
build_benchmark "$build" read_compare
program="$build/bench/read_scaling"
compare="$build/bench/read_compare"

folder=$(mktemp -d "${TMPDIR:-/tmp}/csvio-fread.XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$program" --write "$folder" >/dev/null
files=("$folder/mixed.csv" "$folder/small_integers.csv" "$folder/full_precision.csv")
cat "${files[@]}" >/dev/null  # into the page cache

cat >"$folder/fread.R" <<'R'
# Warm: one untimed read of each file first, then the fastest of `repeat`
# reads per thread count, as: fread <TAB> name <TAB> threads <TAB> seconds
suppressMessages(library(data.table))
arguments <- commandArgs(trailingOnly = TRUE)
cores <- as.integer(arguments[1])
repeats <- as.integer(arguments[2])
files <- arguments[-(1:2)]
setDTthreads(cores)
for (path in files) {
  invisible(fread(path, header = FALSE, nThread = cores, showProgress = FALSE))
}
for (path in files) {
  name <- sub("\\.csv$", "", basename(path))
  for (threads in unique(c(1L, cores))) {
    best <- Inf
    for (i in seq_len(repeats)) {
      start <- Sys.time()
      table <- fread(path, header = FALSE, nThread = threads, showProgress = FALSE)
      best <- min(best, as.numeric(difftime(Sys.time(), start, units = "secs")))
      rm(table)
    }
    cat(sprintf("fread\t%s\t%d\t%.6f\n", name, threads, best))
  }
}
R
cat >"$folder/fread_first.R" <<'R'
# The first read of this process (the package loaded before the clock starts),
# as: first <TAB> fread <TAB> name <TAB> threads <TAB> seconds
suppressMessages(library(data.table))
arguments <- commandArgs(trailingOnly = TRUE)
threads <- as.integer(arguments[1])
path <- arguments[2]
setDTthreads(threads)
start <- Sys.time()
table <- fread(path, header = FALSE, nThread = threads, showProgress = FALSE)
seconds <- as.numeric(difftime(Sys.time(), start, units = "secs"))
cat(sprintf("first\tfread\t%s\t%d\t%.6f\n", sub("\\.csv$", "", basename(path)), threads,
            seconds))
R

# polars: the first read of a fresh process, then the fastest of three more in it, as
# first|warm <TAB> polars <TAB> name <TAB> threads <TAB> seconds
if [ "$have_polars" = yes ]; then
  cat >"$polars_dir/read_numbers.cjs" <<'JS'
const pl = require('nodejs-polars');
const [path, threads] = process.argv.slice(2);
const name = require('path').basename(path, '.csv');
let best = Infinity;
for (let r = 0; r < 4; ++r) {
  const start = process.hrtime.bigint();
  let frame = pl.readCSV(path, { hasHeader: false });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r === 0) console.log(`first\tpolars\t${name}\t${threads}\t${seconds.toFixed(6)}`);
  else best = Math.min(best, seconds);
  frame = null;
}
console.log(`warm\tpolars\t${name}\t${threads}\t${best.toFixed(6)}`);
JS
fi

# The rounds take turns, so that a change in the machine's load hits both sides.
results="$folder/results.tsv"
: >"$results"
for path in "${files[@]}"; do
  printf 'size\t%s\t%s\n' "$(basename "$path" .csv)" "$(stat -c %s "$path")" >>"$results"
done
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  # First reads and warm reads of csvio's readers, each in processes of their own.
  if "$compare" --rounds 1 --repeat 3 --tsv "${files[@]}" >"$folder/round.txt"; then
    grep -E '^(first|warm)	' "$folder/round.txt" >>"$results"
  else
    echo "read_compare failed; its columns stay empty" >&2
  fi
  for path in "${files[@]}"; do
    for threads in $(printf '%s\n' 1 "$cores" | sort -un); do
      Rscript "$folder/fread_first.R" "$threads" "$path" >>"$results"
    done
  done
  if [ "$have_polars" = yes ]; then
    for path in "${files[@]}"; do
      for threads in $(printf '%s\n' 1 "$cores" | sort -un); do
        POLARS_MAX_THREADS=$threads node "$polars_dir/read_numbers.cjs" "$path" "$threads" \
          >>"$results" || echo "polars failed on $path" >&2
      done
    done
  fi
  Rscript "$folder/fread.R" "$cores" 3 "${files[@]}" >"$folder/fread.txt"
  cat "$folder/fread.txt" >>"$results"
  awk -F'\t' '{ print "warm\tfread\t" $2 "\t" $3 "\t" $4 }' "$folder/fread.txt" >>"$results"
  if "$program" --repeat 2 --tsv --no-peak "${files[@]}" >"$folder/round.txt"; then
    grep -E '^(readTable|tableAlone)	' "$folder/round.txt" >>"$results"
  else
    echo "readTable failed; its columns stay empty" >&2
  fi
done

echo
echo "side by side: MB/s, median of $rounds rounds; first = the first read of a fresh process"
echo "(a new process per measurement), warm = the fastest of 3 reads in one process;"
echo "all = $cores cores (nproc); csvio in Double precision; x = fread's time / csvio's time;"
echo "fread(path, header=FALSE, nThread=n) from R's data.table $(Rscript -e 'cat(format(packageVersion("data.table")))');"
echo "polars: readCSV(path, {hasHeader: false}) from nodejs-polars $(node -e "console.log(require('$PWD/$polars_dir/node_modules/nodejs-polars/package.json').version)" 2>/dev/null || echo '-'), POLARS_MAX_THREADS=n;"
echo "p = polars' time / csvio's time"
awk -F'\t' -v cores="$cores" '
  $1 == "size" { bytes[$2] = $3; order[++n] = $2; next }
  $1 == "first" || $1 == "warm" {
    key = $1 SUBSEP $2 SUBSEP $3 SUBSEP $4
    seconds[key] = seconds[key] " " $5
    if ($1 == "first" && $2 != "fread" && $4 == cores) {
      if (!(key in peak) || $6 > peak[key]) { peak[key] = $6; values[key] = $7 }
    }
    readers[$2] = 1
  }
  function median(list,    items, count, i, j, t) {
    count = split(list, items, " ")
    if (count == 0) return -1
    for (i = 2; i <= count; ++i)
      for (j = i; j > 1 && items[j - 1] + 0 > items[j] + 0; --j) {
        t = items[j]; items[j] = items[j - 1]; items[j - 1] = t
      }
    return count % 2 ? items[(count + 1) / 2] : (items[count / 2] + items[count / 2 + 1]) / 2
  }
  function time(kind, reader, name, threads,    key) {
    key = kind SUBSEP reader SUBSEP name SUBSEP threads
    return (key in seconds) ? median(seconds[key]) : -1
  }
  function speed(t) { return t > 0 ? sprintf("%.0f", bytes[name] / 1e6 / t) : "-" }
  function ratio(ours, theirs) { return ours > 0 && theirs > 0 ? sprintf("%.2fx", theirs / ours) : "-" }
  END {
    split("matrix table", ours, " ")
    split("readMatrix readTable", label, " ")
    for (k = 1; k <= 2; ++k) {
      kind = k == 1 ? "first" : "warm"
      print ""
      print (kind == "first" ? "first read of a fresh process" : "warm") ", MB/s:"
      printf "%-16s | %-10s %6s %6s | %-5s %6s %6s | %-6s %6s %6s | %7s %7s %7s %7s\n", "file",
             "reader", "1", "all", "fread", "1", "all", "polars", "1", "all", "x 1", "x all",
             "p 1", "p all"
      for (i = 1; i <= n; ++i) {
        name = order[i]
        f1 = time(kind, "fread", name, 1); fa = time(kind, "fread", name, cores)
        p1 = time(kind, "polars", name, 1); pa = time(kind, "polars", name, cores)
        for (r = 1; r <= 2; ++r) {
          if (!(ours[r] in readers)) continue
          o1 = time(kind, ours[r], name, 1); oa = time(kind, ours[r], name, cores)
          printf "%-16s | %-10s %6s %6s | %-5s %6s %6s | %-6s %6s %6s | %7s %7s %7s %7s\n", name,
                 label[r], speed(o1), speed(oa), "fread", speed(f1), speed(fa), "polars",
                 speed(p1), speed(pa), ratio(o1, f1), ratio(oa, fa), ratio(o1, p1), ratio(oa, pa)
        }
      }
    }
    print ""
    print "peak resident memory of the first read on all " cores " cores, fresh processes (highest of the rounds),"
    print "against the bound for readMatrix, values + 16 MiB + 2 MiB per thread:"
    printf "%-16s %-10s %11s %9s %10s %7s\n", "file", "reader", "values MiB", "peak MiB", "bound MiB", "within"
    for (i = 1; i <= n; ++i) {
      name = order[i]
      for (r = 1; r <= 2; ++r) {
        key = "first" SUBSEP ours[r] SUBSEP name SUBSEP cores
        if (!(key in peak)) continue
        v = values[key] / 1048576; p = peak[key] / 1024; b = v + 16 + 2 * cores
        printf "%-16s %-10s %11.1f %9.1f %10.1f %7s\n", name, label[r], v, p, b, p <= b ? "yes" : "NO"
      }
    }
  }' "$results"

echo
echo "readTable by thread count: MB/s, fastest run of each; fread warm; all = $cores cores (nproc);"
echo "fread(path, header=FALSE, nThread=n) from R's data.table $(Rscript -e 'cat(format(packageVersion("data.table")))')"
awk -F'\t' -v cores="$cores" '
  $1 == "size"      { bytes[$2] = $3; order[++n] = $2; next }
  $1 == "readTable"  { key = "r" $2 SUBSEP $4 }
  $1 == "tableAlone" { key = "t" $2 SUBSEP $4 }
  $1 == "fread"      { key = "f" $2 SUBSEP $3 }
  $1 == "readTable" || $1 == "tableAlone" || $1 == "fread" {
    if (!(key in best) || $NF < best[key]) best[key] = $NF
  }
  function speed(k) { return (k in best) ? sprintf("%.0f", bytes[name] / 1e6 / best[k]) : "-" }
  function ratio(a, b) { return (a in best && b in best) ? sprintf("%.2fx", best[b] / best[a]) : "-" }
  END {
    header = sprintf("%-16s %7s | readTable %6s %6s %6s %6s %6s | fread %6s %6s | %13s %13s",
                     "file", "MB", "1", "2", "4", "8", "all", "1", "all",
                     "rT/fread all", "rT/fread 1")
    print header
    for (i = 1; i <= n; ++i) {
      name = order[i]
      printf "%-16s %7.1f |           %6s %6s %6s %6s %6s |       %6s %6s | %13s %13s\n",
             name, bytes[name] / 1e6,
             speed("r" name SUBSEP 1), speed("r" name SUBSEP 2), speed("r" name SUBSEP 4),
             speed("r" name SUBSEP 8), speed("r" name SUBSEP cores),
             speed("f" name SUBSEP 1), speed("f" name SUBSEP cores),
             ratio("r" name SUBSEP cores, "f" name SUBSEP cores),
             ratio("r" name SUBSEP 1, "f" name SUBSEP 1)
    }
    # What the table alone takes (its rows allocated and filled, nothing parsed) is the floor
    # of any read that returns rows of std::vector<double>.
    print ""
    print "the table alone: rows of std::vector<double> allocated and filled in place, nothing parsed"
    printf "%-16s %7s | table alone %6s %6s | fread %6s %6s | %13s %13s\n",
           "file", "MB", "1", "all", "1", "all", "alone/fread 1", "alone/fread all"
    for (i = 1; i <= n; ++i) {
      name = order[i]
      printf "%-16s %7.1f |             %6s %6s |       %6s %6s | %13s %15s\n",
             name, bytes[name] / 1e6,
             speed("t" name SUBSEP 1), speed("t" name SUBSEP cores),
             speed("f" name SUBSEP 1), speed("f" name SUBSEP cores),
             ratio("t" name SUBSEP 1, "f" name SUBSEP 1),
             ratio("t" name SUBSEP cores, "f" name SUBSEP cores)
    }
  }' "$results"
