#!/usr/bin/env bash
# csvio::readTable and csvio::forEachRow (Double, all cores) on gzip and zstd
# files against the time to only decompress them (zcat, zstd -dc, to /dev/null)
# and, for gzip, readTable against R's data.table::fread on the same .gz file
# (which decompresses it to a temporary file first, through R.utils); the three
# benchmark files, from the page cache, in two tables with the ratios.
#
#   bash bench/compare_compressed.sh
#
# CSVIO_BENCH_MB: size of the plain files (default 100); CSVIO_BENCH_ROUNDS:
# interleaved rounds of every side (default 3); CSVIO_BENCH_BUILD: build folder
# (default build-bench, configured in Release when missing). Installs R's
# data.table and R.utils and the zstd command with apt-get when missing (as
# root; otherwise it says what to install).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${CSVIO_BENCH_BUILD:-build-bench}
rounds=${CSVIO_BENCH_ROUNDS:-3}
cores=$(nproc)

missing=()
Rscript -e 'suppressMessages(library(data.table))' >/dev/null 2>&1 || missing+=(r-cran-data.table)
Rscript -e 'suppressMessages(library(R.utils))' >/dev/null 2>&1 || missing+=(r-cran-r.utils)
command -v zstd >/dev/null || missing+=(zstd)
command -v zcat >/dev/null || missing+=(gzip)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: as root, apt-get install ${missing[*]}; then run this again" >&2
    exit 1
  fi
  install_debian_packages "$build/logs/apt.log" "${missing[@]}"
fi

build_benchmark "$build" read_scaling
build_benchmark "$build" compressed_read
program="$build/bench/compressed_read"

folder=$(mktemp -d "${TMPDIR:-/tmp}/csvio-compressed.XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$build/bench/read_scaling" --write "$folder" >/dev/null
names=(mixed small_integers full_precision)
for name in "${names[@]}"; do
  gzip -k "$folder/$name.csv"             # gzip's default level, 6
  zstd -q -k "$folder/$name.csv"          # zstd's default level, 3, with its checksum
  rm "$folder/$name.csv"
done
cat "$folder"/*.gz "$folder"/*.zst >/dev/null  # into the page cache

cat >"$folder/fread.R" <<'R'
# The fastest of `repeats` reads of each .gz file on all cores, as:
# fread <TAB> path <TAB> seconds
suppressMessages(library(data.table))
arguments <- commandArgs(trailingOnly = TRUE)
cores <- as.integer(arguments[1])
repeats <- as.integer(arguments[2])
setDTthreads(cores)
for (path in arguments[-(1:2)]) {
  best <- Inf
  for (i in seq_len(repeats)) {
    start <- Sys.time()
    table <- fread(path, header = FALSE, nThread = cores, showProgress = FALSE)
    best <- min(best, as.numeric(difftime(Sys.time(), start, units = "secs")))
    rm(table)
  }
  cat(sprintf("fread\t%s\t%.6f\n", path, best))
}
R

# seconds NAME PATH COMMAND...: one timed run, as NAME <TAB> PATH <TAB> seconds.
seconds() {
  local name=$1 path=$2
  shift 2
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  printf '%s\t%s\t%s\n' "$name" "$path" "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }')"
}

results="$folder/results.tsv"
: >"$results"
gz=() zst=()
for name in "${names[@]}"; do
  gz+=("$folder/$name.csv.gz")
  zst+=("$folder/$name.csv.zst")
done
# The rounds take turns, so that a change in the machine's load hits every side.
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for path in "${gz[@]}"; do
    seconds zcat "$path" zcat "$path" >>"$results"
  done
  for path in "${zst[@]}"; do
    seconds zstd "$path" zstd -dc "$path" >>"$results"
  done
  "$program" --repeat 2 "${gz[@]}" "${zst[@]}" >>"$results"
  Rscript "$folder/fread.R" "$cores" 2 "${gz[@]}" >>"$results"
done

echo
echo "seconds, fastest run of each, on $cores cores (nproc); readTable (the table kept: a gzip file"
echo "decompressed whole with libdeflate) and forEachRow (rows streamed: the text in blocks, zlib for"
echo "gzip) in Double precision on all cores; zcat and zstd -dc to /dev/null; fread(path,"
echo "header=FALSE, nThread=$cores) from R's data.table $(Rscript -e 'cat(format(packageVersion("data.table")))'), which decompresses a .gz to a temporary file"
echo "through R.utils first. Ratios: the other's time over csvio's (targets: zcat and zstd -dc over"
echo "csvio >= 0.9, fread over readTable >= 1.5)"
awk -F'\t' '
  { key = $1 SUBSEP $2; if (!(key in best) || $3 < best[key]) best[key] = $3 }
  function base(path) { sub(/.*\//, "", path); sub(/\.csv\.(gz|zst)$/, "", path); return path }
  function time(k) { return (k in best) ? sprintf("%.3f", best[k]) : "-" }
  function ratio(a, b) { return (a in best && b in best) ? sprintf("%.2fx", best[a] / best[b]) : "-" }
  $2 ~ /\.gz$/ { gz[base($2)] = $2 }
  $2 ~ /\.zst$/ { zst[base($2)] = $2 }
  END {
    split("mixed small_integers full_precision", order, " ")
    printf "\n.gz\n%-16s | %6s %9s %10s %6s | %8s %9s %10s\n", "file", "zcat", "readTable",
           "forEachRow", "fread", "zcat/rT", "fread/rT", "zcat/fER"
    for (i = 1; i <= 3; ++i) {
      name = order[i]; g = gz[name]
      printf "%-16s | %6s %9s %10s %6s | %8s %9s %10s\n", name, time("zcat" SUBSEP g),
             time("readTable" SUBSEP g), time("forEachRow" SUBSEP g), time("fread" SUBSEP g),
             ratio("zcat" SUBSEP g, "readTable" SUBSEP g),
             ratio("fread" SUBSEP g, "readTable" SUBSEP g),
             ratio("zcat" SUBSEP g, "forEachRow" SUBSEP g)
    }
    printf "\n.zst\n%-16s | %8s %9s %10s | %8s %10s\n", "file", "zstd -dc", "readTable",
           "forEachRow", "zstd/rT", "zstd/fER"
    for (i = 1; i <= 3; ++i) {
      name = order[i]; z = zst[name]
      printf "%-16s | %8s %9s %10s | %8s %10s\n", name, time("zstd" SUBSEP z),
             time("readTable" SUBSEP z), time("forEachRow" SUBSEP z),
             ratio("zstd" SUBSEP z, "readTable" SUBSEP z),
             ratio("zstd" SUBSEP z, "forEachRow" SUBSEP z)
    }
  }' "$results"
