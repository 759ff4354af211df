#!/usr/bin/env bash
# csvio::readTable (Double) at 1, 2, 4, 8 and all threads against R's
# data.table::fread at 1 and all threads, on the same three files read from
# the page cache, in one table; beside it the time of the table alone (rows
# allocated and filled, nothing parsed); then the peak resident memory and the time of
# a first read (a fresh process) of readTable on all cores beside the size of
# its table, as it is and with glibc's heap grown in larger steps.
#
#   bash bench/compare_fread.sh
#
# CSVIO_BENCH_MB: file size (default 100); CSVIO_BENCH_ROUNDS: interleaved
# rounds of both sides (default 3); CSVIO_BENCH_BUILD: build folder (default
# build-bench, configured in Release when missing). Installs r-cran-data.table
# with apt-get when R or data.table is missing (as root; otherwise it says what
# to install).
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

build_benchmark "$build" read_scaling
program="$build/bench/read_scaling"

folder=$(mktemp -d "${TMPDIR:-/tmp}/csvio-fread.XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$program" --write "$folder" >/dev/null
files=("$folder/mixed.csv" "$folder/small_integers.csv" "$folder/full_precision.csv")
cat "${files[@]}" >/dev/null  # into the page cache

cat >"$folder/fread.R" <<'R'
# One untimed read of each file first, then the fastest of `repeat` reads per
# thread count, as: fread <TAB> name <TAB> threads <TAB> seconds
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

# The rounds take turns, so that a change in the machine's load hits both sides.
results="$folder/results.tsv"
: >"$results"
for path in "${files[@]}"; do
  printf 'size\t%s\t%s\n' "$(basename "$path" .csv)" "$(stat -c %s "$path")" >>"$results"
done
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  if "$program" --repeat 2 --tsv --no-peak "${files[@]}" >"$folder/round.txt"; then
    grep -E '^(readTable|tableAlone)	' "$folder/round.txt" >>"$results"
  else
    echo "readTable failed; its columns stay empty" >&2
  fi
  Rscript "$folder/fread.R" "$cores" 2 "${files[@]}" >>"$results"
done

echo
echo "MB/s, fastest run of each; all = $cores cores (nproc); readTable in Double precision;"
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

"$program" --no-speed "${files[@]}" || echo "the peak of readTable could not be measured" >&2
# glibc grows each thread's heap in steps of M_TOP_PAD (128 KiB), every step an mprotect that
# all threads wait for; a larger step makes a program's first read on many cores much faster.
echo
echo "the same with glibc's MALLOC_TOP_PAD_=33554432 (32 MiB steps of heap growth):"
MALLOC_TOP_PAD_=33554432 "$program" --no-speed "${files[@]}" |
  tail -n +3 || echo "the peak of readTable could not be measured" >&2
