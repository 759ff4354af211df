#!/usr/bin/env bash
# pycsvio beside pandas.read_csv, numpy.loadtxt and the C++ readers (python/bench/
# compare_pandas.py), on the numeric benchmark files of bench/ (written by read_scaling --write)
# and a typed and a trip-record table, in one run:
#
#   bash python/bench/compare_pandas.sh
#
# CSVIO_BENCH_MB (default 100), CSVIO_BENCH_ROUNDS (default 3); CSVIO_BENCH_BUILD: the build
# folder of read_scaling (default build-bench). The package is installed into a venv there.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/common.sh
build=${CSVIO_BENCH_BUILD:-build-bench}
build_benchmark "$build" read_scaling
venv=$build/python-venv
if [ ! -x "$venv/bin/python" ]; then
    /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
CSVIO_BUILD_JOBS=$jobs "$venv/bin/pip" install -q --no-build-isolation --force-reinstall \
    --no-deps ./python >"$build/python-install.log" 2>&1
folder=$(mktemp -d "${TMPDIR:-/tmp}/csvio-pandas.XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$build/bench/read_scaling" --write "$folder" >/dev/null
cd "$folder"
"$OLDPWD/$venv/bin/python" "$OLDPWD/python/bench/compare_pandas.py" "$folder"
