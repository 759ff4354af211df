"""pycsvio beside pandas, numpy and the C++ readers, in one run, each measurement the first
read of a fresh process (the files are in the page cache).

    bash python/bench/compare_pandas.sh        # builds what it needs, then runs this

    /usr/bin/python3 python/bench/compare_pandas.py FOLDER  # FOLDER holds the numeric files

It writes a typed table (text id, date, timestamp, integer, double with NA, boolean, quoted text
with delimiters and line breaks) and a trip-record table (integers, two timestamps, two-digit
decimals, a Y/N flag, a few empty cells) of CSVIO_BENCH_MB megabytes (100 by default) beside the
numeric files, then prints the times, their ratios, the peak memory of each read above the
process's memory before it, and whether the values agree with pandas' round-trip parse.
CSVIO_BENCH_ROUNDS (default 3) rounds; the figures are the medians. The rounds of the reads that
a ratio compares alternate, so that a change of the machine's load falls on both sides.

Each time is the call alone: the interpreter has started and imported numpy, pandas and pycsvio
before the clock starts, and the result is freed after it stops, on both sides. The C++ reads
are timed in C++ (pycsvio._core._time_engine_read: the library's readFrame or readMatrix, called
as a C++ program calls it, nothing handed to Python). Both sides do the same work:

- read_csv(path) and read_matrix(path) detect the dialect: beside them, C++ reads with
  detectedOptions(path) (what readFrameDetected does);
- "given": both sides are told the delimiter, the header and that there are no comment lines,
  and detect nothing; numpy.loadtxt(delimiter=",") is set beside read_matrix so told.
"""

import json
import os
import statistics
import subprocess
import sys

PYTHON = sys.executable
MB = int(os.environ.get("CSVIO_BENCH_MB", "100"))
ROUNDS = int(os.environ.get("CSVIO_BENCH_ROUNDS", "3"))

# One measurement in a fresh process: imports first, then the read, timed; the peak RSS above
# the RSS before the read (ru_maxrss is the peak so far, in KiB).
CHILD = r"""
import json, resource, sys, time
import numpy, pandas, pycsvio
kind, path, threads, family = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
header = family != "numeric"
given = {"sep": ",", "header": header, "comment": None}
def rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
before = rss()
start = time.perf_counter()
if kind == "read_csv":
    result = pycsvio.read_csv(path, threads=threads)
elif kind == "read_csv_given":
    result = pycsvio.read_csv(path, threads=threads, **given)
elif kind == "read_matrix":
    result = pycsvio.read_matrix(path, threads=threads)
elif kind == "read_matrix_given":
    result = pycsvio.read_matrix(path, threads=threads, **given)
elif kind == "pandas":
    result = pandas.read_csv(path, header=None if family == "numeric" else "infer")
elif kind == "loadtxt":
    result = numpy.loadtxt(path, delimiter=",")
elif kind.startswith("cxx_"):
    reader = "frame" if kind.startswith("cxx_frame") else "matrix"
    detect = not kind.endswith("_given")
    options = {"threads": threads} if detect else \
        {"delimiter": ",", "header": header, "comment": "", "threads": threads}
    seconds = pycsvio._core._time_engine_read(reader, path, options, detect)
    start = time.perf_counter() - seconds
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "peak": rss() - before}))
"""


def measure(kind, path, threads, family):
    out = subprocess.run([PYTHON, "-c", CHILD, kind, path, str(threads), family], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def write_typed(path, target):
    import numpy as np

    rng = np.random.default_rng(7)
    with open(path, "w", newline="") as out:
        out.write("id,day,moment,count,value,flag,note\n")
        written = 0
        row = 0
        while written < target:
            n = 20000
            days = rng.integers(0, 20000, n).astype("datetime64[D]")
            moments = (rng.integers(0, 1 << 50, n) * 1000).astype("datetime64[ns]")
            counts = rng.integers(-10**9, 10**9, n)
            values = rng.normal(0, 1000, n)
            flags = rng.integers(0, 2, n)
            lines = []
            for i in range(n):
                value = "NA" if i % 17 == 0 else repr(float(values[i]))
                note = ('"a, b ""%d""\nline two"' % i) if i % 5 == 0 else "plain %d" % i
                lines.append("id%08d,%s,%sZ,%d,%s,%s,%s\n" % (
                    row + i, days[i], str(moments[i])[:26], counts[i], value,
                    "true" if flags[i] else "false", note))
            block = "".join(lines)
            out.write(block)
            written += len(block)
            row += n


def write_trips(path, target):
    import numpy as np

    rng = np.random.default_rng(11)
    with open(path, "w") as out:
        out.write("vendor,pickup,dropoff,passengers,distance,fare,tip,flag,zone\n")
        written = 0
        while written < target:
            n = 20000
            pickup = np.datetime64("2023-01-01T00:00:00") + rng.integers(0, 31 * 86400, n)
            dropoff = pickup + rng.integers(60, 3600, n)
            lines = []
            for i in range(n):
                passengers = "" if i % 97 == 0 else str(rng.integers(1, 6))
                tip = "" if i % 53 == 0 else "%.2f" % (rng.random() * 10)
                lines.append("%d,%s,%s,%s,%.2f,%.2f,%s,%s,%d\n" % (
                    1 + i % 2, str(pickup[i]).replace("T", " "), str(dropoff[i]).replace("T", " "),
                    passengers, rng.random() * 30, 3 + rng.random() * 80, tip,
                    "Y" if i % 11 == 0 else "N", rng.integers(1, 265)))
            block = "".join(lines)
            out.write(block)
            written += len(block)


def agreement(path, family):
    """Numeric values that differ from pandas' round-trip parse, and the values compared."""
    import numpy as np
    import pandas as pd

    import pycsvio

    ours = pycsvio.read_csv(path)
    theirs = pd.read_csv(path, header=None if family == "numeric" else "infer",
                         float_precision="round_trip")
    if family == "numeric":
        theirs.columns = ours.columns
    differ = compared = 0
    for c, name in enumerate(ours.columns):
        a = ours.iloc[:, c]
        if a.dtype.kind not in "if" and str(a.dtype) != "Int64":
            continue
        x = a.to_numpy(dtype="float64", na_value=np.nan)
        y = theirs.iloc[:, c].to_numpy(dtype="float64", na_value=np.nan)
        same = (x == y) | (np.isnan(x) & np.isnan(y))
        differ += int((~same).sum())
        compared += len(x)
    return differ, compared


def medians_of(kinds, path, threads, family):
    """{kind: (median seconds, median peak)}, the kinds' rounds alternating."""
    runs = {kind: [] for kind in kinds}
    for _ in range(ROUNDS):
        for kind in kinds:
            runs[kind].append(measure(kind, path, threads, family))
    return {kind: (statistics.median(r["seconds"] for r in runs[kind]),
                   statistics.median(r["peak"] for r in runs[kind])) for kind in kinds}


def main():
    folder = sys.argv[1]
    cores = os.cpu_count()
    target = MB * 1000 * 1000
    files = [(name, os.path.join(folder, name + ".csv"), "numeric")
             for name in ("mixed", "small_integers", "full_precision")]
    typed = os.path.join(folder, "typed.csv")
    trips = os.path.join(folder, "trips.csv")
    if not os.path.exists(typed):
        write_typed(typed, target)
    if not os.path.exists(trips):
        write_trips(trips, target)
    files += [("typed", typed, "typed"), ("trips", trips, "trips")]
    for _name, path, _family in files:
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass
    print("nproc %d, %d MB files, median of %d rounds, each read the first of a fresh process, "
          "load average %.1f at the start" % (cores, MB, ROUNDS, os.getloadavg()[0]))
    print("read_csv(path) detects the dialect, C++ readFrame after detectedOptions(path); "
          "given: both told it")
    print("%-15s %9s %9s %9s %9s %7s %7s %7s %9s %9s %7s" % (
        "file", "csv all", "csv 1", "pandas", "C++frame", "pd/all", "pd/1", "all/C++",
        "given", "C++given", "ratio"))
    memory = []
    matrix_rows = []
    for name, path, family in files:
        size = os.path.getsize(path)
        timed = medians_of(["read_csv", "cxx_frame", "read_csv_given", "cxx_frame_given",
                            "pandas"], path, 0, family)
        csv_one = medians_of(["read_csv"], path, 1, family)["read_csv"][0]
        csv_all, csv_peak = timed["read_csv"]
        pandas_s, pandas_peak = timed["pandas"]
        frame_s = timed["cxx_frame"][0]
        given_s, frame_given_s = timed["read_csv_given"][0], timed["cxx_frame_given"][0]
        if family == "numeric":
            matrix = medians_of(["read_matrix", "cxx_matrix", "read_matrix_given",
                                 "cxx_matrix_given"], path, 0, family)
            matrix_rows.append((name, [matrix[k][0] for k in ("read_matrix", "cxx_matrix",
                                                               "read_matrix_given",
                                                               "cxx_matrix_given")]))
            memory.append((name, "read_matrix", matrix["read_matrix"][1], size))
        memory.append((name, "read_csv", csv_peak, size))
        memory.append((name, "pandas", pandas_peak, size))
        print("%-15s %9.3f %9.3f %9.3f %9.3f %7.1f %7.1f %7.2f %9.3f %9.3f %7.2f" % (
            name, csv_all, csv_one, pandas_s, frame_s, pandas_s / csv_all, pandas_s / csv_one,
            csv_all / frame_s, given_s, frame_given_s, given_s / frame_given_s))
    print("%-15s %9s %9s %7s %9s %9s %7s" % ("file", "matrix", "C++matrx", "ratio", "given",
                                            "C++given", "ratio"))
    for name, (matrix_s, cxx_s, given_s, cxx_given_s) in matrix_rows:
        print("%-15s %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f" % (
            name, matrix_s, cxx_s, matrix_s / cxx_s, given_s, cxx_given_s, given_s / cxx_given_s))
    loadtxt = medians_of(["loadtxt", "read_matrix_given", "read_matrix"], files[0][1], 0,
                         "numeric")
    print("mixed: numpy.loadtxt(delimiter=',') %.3f s, read_matrix given %.3f s: %.1fx; "
          "read_matrix(path) %.3f s: %.1fx" % (
              loadtxt["loadtxt"][0], loadtxt["read_matrix_given"][0],
              loadtxt["loadtxt"][0] / loadtxt["read_matrix_given"][0], loadtxt["read_matrix"][0],
              loadtxt["loadtxt"][0] / loadtxt["read_matrix"][0]))
    print("load average %.1f at the end" % os.getloadavg()[0])
    print("peak memory above the process's before the read (MiB); values: rows x cols x 8")
    import pycsvio

    for name, kind, peak, _size in memory:
        values = ""
        if kind != "pandas" and "numeric" in [f[2] for f in files if f[0] == name]:
            shape = pycsvio.read_matrix(os.path.join(folder, name + ".csv")).shape
            values = " values %.0f MiB, bound %s %.0f MiB" % (
                shape[0] * shape[1] * 8 / 2**20, "+32+2/thread" if kind == "read_matrix"
                else "+64", shape[0] * shape[1] * 8 / 2**20 +
                (32 + 2 * cores if kind == "read_matrix" else 64))
        print("  %-15s %-12s %7.0f%s" % (name, kind, peak / 2**20, values))
    for name, path, family in files:
        differ, compared = agreement(path, family)
        print("%-15s %d of %d numeric values differ from pandas(float_precision='round_trip')"
              % (name, differ, compared))


if __name__ == "__main__":
    main()
