#!/usr/bin/env bash
# The csvio command against the tools a user would reach for instead.
#
# 1. Dialect detection (detect_bench) on the 100 MB mixed file and on copies of it
#    concatenated to 1 GB and to CSVIO_DETECT_GB gigabytes (4 by default): it reads a
#    sample, so its time must stay flat, and under 50 ms.
# 2. `csvio stats FILE` on the three 100 MB files of bench/ (bench_files.h) against
#    R's data.table `summary(fread(FILE))` and pandas' `read_csv(FILE).describe()`:
#    the fastest of CSVIO_BENCH_ROUNDS interleaved rounds (3 by default), each side
#    timed in-process (R and Python started and their libraries loaded beforehand) and
#    as a whole process (what one waits for at the shell).
#
#   bash bench/compare_cli.sh
#
# CSVIO_BENCH_MB: size of the three files (default 100); CSVIO_BENCH_BUILD: build
# folder (default build-bench, configured in Release when missing). Installs
# r-cran-data.table and python3-pandas with apt-get when missing (as root; otherwise
# it says what to install). The files go to a temporary folder, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${CSVIO_BENCH_BUILD:-build-bench}
rounds=${CSVIO_BENCH_ROUNDS:-3}
detect_gb=${CSVIO_DETECT_GB:-4}
cores=$(nproc)
python=/usr/bin/python3  # Debian's, where python3-pandas installs

missing=()
Rscript -e 'suppressMessages(library(data.table))' >/dev/null 2>&1 || missing+=(r-cran-data.table)
"$python" -c 'import pandas' >/dev/null 2>&1 || missing+=(python3-pandas)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: ${missing[*]}; as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  install_debian_packages "$build/logs/apt.log" "${missing[@]}"
fi

build_benchmark "$build" csvio_cli
build_benchmark "$build" read_scaling
build_benchmark "$build" detect_bench
csvio="$build/csvio"

folder=$(mktemp -d "${TMPDIR:-/tmp}/csvio-cli.XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$build/bench/read_scaling" --write "$folder" >/dev/null
files=("$folder/mixed.csv" "$folder/small_integers.csv" "$folder/full_precision.csv")

# concatenated FILE GIGABYTES OUT: copies of FILE end to end until OUT holds that much.
concatenated() {
  local file=$1 gigabytes=$2 out=$3 size
  size=$(stat -c %s "$file")
  : >"$out"
  while [ "$(stat -c %s "$out")" -lt $((gigabytes * 1000000000)) ]; do
    cat "$file" >>"$out"
  done
  [ "$(stat -c %s "$out")" -gt "$size" ]
}

echo "== detection: detectDialect on files of growing size ($cores cores, nproc)"
concatenated "${files[0]}" 1 "$folder/mixed_1gb.csv"
concatenated "${files[0]}" "$detect_gb" "$folder/mixed_${detect_gb}gb.csv"
"$build/bench/detect_bench" "${files[0]}" "$folder/mixed_1gb.csv" "$folder/mixed_${detect_gb}gb.csv"
rm -f "$folder/mixed_1gb.csv" "$folder/mixed_${detect_gb}gb.csv"

cat >"$folder/summary.R" <<'R'
# One line per file: name <TAB> seconds of summary(fread(file)) in this process.
suppressMessages(library(data.table))
arguments <- commandArgs(trailingOnly = TRUE)
setDTthreads(as.integer(arguments[1]))
for (path in arguments[-1]) {
  start <- Sys.time()
  result <- summary(fread(path, showProgress = FALSE))
  cat(sprintf("%s\t%.6f\n", sub("\\.csv$", "", basename(path)),
              as.numeric(difftime(Sys.time(), start, units = "secs"))))
}
R
cat >"$folder/describe.py" <<'PY'
# One line per file: name <TAB> seconds of read_csv(file).describe() in this process.
import os, sys, time
import pandas
for path in sys.argv[1:]:
    start = time.perf_counter()
    pandas.read_csv(path, header=None).describe()
    name = os.path.basename(path).removesuffix(".csv")
    print(f"{name}\t{time.perf_counter() - start:.6f}")
PY

# wall COMMAND...: the seconds the command takes as a process, its output dropped.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v start="$start" -v end="$end" 'BEGIN { printf "%.6f\n", end - start }'
}

results="$folder/results.tsv"
: >"$results"
cat "${files[@]}" >/dev/null  # into the page cache
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for path in "${files[@]}"; do
    name=$(basename "$path" .csv)
    printf 'csvio\t%s\t%s\n' "$name" "$(wall "$csvio" stats --quiet "$path")" >>"$results"
    printf 'R_process\t%s\t%s\n' "$name" \
      "$(wall Rscript -e "suppressMessages(library(data.table)); setDTthreads($cores); invisible(summary(fread('$path', showProgress = FALSE)))")" >>"$results"
    printf 'pandas_process\t%s\t%s\n' "$name" \
      "$(wall "$python" -c "import pandas; pandas.read_csv('$path', header=None).describe()")" >>"$results"
  done
  Rscript "$folder/summary.R" "$cores" "${files[@]}" | sed 's/^/R\t/' >>"$results"
  "$python" "$folder/describe.py" "${files[@]}" | sed 's/^/pandas\t/' >>"$results"
done

echo
echo "== csvio stats against summary(fread()) (R data.table" \
  "$(Rscript -e 'cat(format(packageVersion("data.table")))'), $cores threads) and" \
  "read_csv().describe() (pandas $("$python" -c 'import pandas; print(pandas.__version__)'))"
echo "seconds, fastest of $rounds rounds; in-process: R and Python already started;" \
  "x = their time / csvio's"
awk -F'\t' '
  { key = $1 SUBSEP $2; if (!(key in best) || $3 < best[key]) best[key] = $3
    if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } }
  function x(other, name) { return sprintf("%.2fx", best[other SUBSEP name] / best["csvio" SUBSEP name]) }
  END {
    printf "%-16s %8s | %8s %8s %7s %7s | %8s %8s %7s %7s\n", "file", "csvio",
           "R", "R proc", "x", "x proc", "pandas", "pd proc", "x", "x proc"
    for (i = 1; i <= n; ++i) {
      name = order[i]
      printf "%-16s %8.3f | %8.3f %8.3f %7s %7s | %8.3f %8.3f %7s %7s\n", name,
             best["csvio" SUBSEP name], best["R" SUBSEP name], best["R_process" SUBSEP name],
             x("R", name), x("R_process", name), best["pandas" SUBSEP name],
             best["pandas_process" SUBSEP name], x("pandas", name), x("pandas_process", name)
    }
  }' "$results"
