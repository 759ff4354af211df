"""pycsvio.dask.read_csv beside dask.dataframe.read_csv on one LocalCluster of worker processes.

    build/python-venv/bin/python python/bench/dask_split.py [--mib 1024] [--workers 4]
        [--blocksize 64MiB] [--folder /tmp]

Files of the typed-table shape (text id, date, timestamp, integer, doubles with NA, boolean,
quoted text): an easy one, whose quoted cells hold no line break, which both read, for the
times; and two hard ones of the same shape, which dask's reader cannot read right: quoted cells
with line breaks (dask cuts its blocks at the next line feed), and an integer column that turns
decimal in its last block (dask takes dtypes from the first rows). It prints, for each reader,
the seconds of len(ddf), ddf.sum(numeric_only=True).compute() and ddf.compute() (each from the
read_csv call on, so that pycsvio's summaries count), their ratios, the seconds that moving the
partitions to the client takes alone (read and held on the workers first), what dask's reader
gives on the hard files, pycsvio's sum at 128 partitions beside 16, and the bytes that pycsvio's
summaries and reads take beside the file's size.
"""

import argparse
import os
import random
import time

import numpy as np


def block_text(rows, seed, line_breaks, decimal_at=None):
    """`rows` records of the typed table; `decimal_at`: the row whose integer is 2.5."""
    rng = np.random.default_rng(seed)
    ids = ["id%07d" % i for i in range(rows)]
    days = rng.integers(0, 3650, rows)
    dates = (np.datetime64("2015-01-01") + days).astype(str)
    stamps = (np.datetime64("2015-01-01T00:00:00") +
              rng.integers(0, 10**8, rows).astype("timedelta64[s]")).astype(str)
    ints = rng.integers(-10**6, 10**6, rows).astype(str).astype(object)
    if decimal_at is not None:
        ints[decimal_at] = "2.5"
    a = np.round(rng.normal(0, 1000, rows), 4).astype(str).astype(object)
    b = np.round(rng.uniform(0, 1, rows), 6).astype(str).astype(object)
    a[rng.random(rows) < 0.05] = "NA"
    b[rng.random(rows) < 0.05] = ""
    ok = np.where(rng.random(rows) < 0.5, "true", "false")
    words = ["alpha", "beta, gamma", "delta \"\"q\"\"", "epsilon"]
    texts = ['"%s %d%s"' % (words[k % 4], k, "\nsecond line" if line_breaks else "")
             for k in rng.integers(0, 1000, rows)]
    lines = [",".join(t) for t in zip(ids, dates, stamps, ints, a, b, ok, texts)]
    return "\n".join(lines) + "\n"


def write_file(path, mib, line_breaks, decimal_last):
    header = "id,day,at,n,a,b,ok,note\n"
    block = block_text(100_000, 1, line_breaks)
    target = mib << 20
    with open(path, "w") as f:
        f.write(header)
        written = len(header)
        while written + len(block) < target:
            f.write(block)
            written += len(block)
        last = block_text(100_000, 2, line_breaks, 99_999 if decimal_last else None)
        f.write(last)
    return os.path.getsize(path)


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return time.perf_counter() - start, value


def measure(read, label):
    times = {}
    times["len"], n = timed(lambda: len(read()))
    times["sum"], _ = timed(lambda: read().sum(numeric_only=True).compute())
    times["compute"], df = timed(lambda: read().compute())
    print("  %-16s len %7.2f s   sum %7.2f s   compute %7.2f s   (%d rows)"
          % (label, times["len"], times["sum"], times["compute"], n))
    return times, df


def transfer(client, read):
    """The seconds of client.gather of a frame's partitions already read and held on the
    workers (what compute() moves), and of pd.concat of them on the client."""
    import distributed
    import pandas as pd

    held = client.persist(read())
    distributed.wait(held)
    futures = client.futures_of(held)
    start = time.perf_counter()
    parts = client.gather(futures)
    seconds = time.perf_counter() - start
    del held, futures  # the workers let the partitions go
    concat, _ = timed(lambda: pd.concat(parts))
    return seconds, concat


def try_dask(path, blocksize, rows, total):
    """What dask's reader gives beside pycsvio's `rows` and the sum `total` of column n."""
    import dask.dataframe as dd

    try:
        ddf = dd.read_csv(path, blocksize=blocksize)
        got = len(ddf)
        n = ddf["n"].sum().compute()
        if got == rows and n == total:
            return "%d rows, the same sum of n" % got
        return "%d rows (%+d), sum of n %r instead of %r" % (got, got - rows, n, total)
    except Exception as error:  # what dask's reader says, as it says it
        text = str(error).strip().splitlines()
        return "%s: %s" % (type(error).__name__, text[0] if text else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--blocksize", default="64MiB")
    parser.add_argument("--folder", default="/tmp")
    args = parser.parse_args()

    import dask.dataframe as dd
    import distributed

    import pycsvio
    import pycsvio.dask
    from pycsvio import _core

    folder = os.path.join(args.folder, "pycsvio-dask-bench-%d" % random.randrange(10**9))
    os.makedirs(folder)
    easy = os.path.join(folder, "easy.csv")
    breaks = os.path.join(folder, "line_breaks.csv")
    late = os.path.join(folder, "late_decimal.csv")
    size = write_file(easy, args.mib, False, False)
    write_file(breaks, max(args.mib // 4, 8), True, False)
    write_file(late, max(args.mib // 4, 8), False, True)
    print("nproc %d (a shared machine, busy with other builds), %d worker processes of 1 thread, "
          "blocksize %s, file %.0f MiB" % (os.cpu_count(), args.workers, args.blocksize,
                                         size / 2**20))
    cluster = distributed.LocalCluster(processes=True, n_workers=args.workers,
                                       threads_per_worker=1, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    client = distributed.Client(cluster)
    client.run(_warm_up)  # both readers' modules loaded in every worker before any time
    warm = os.path.join(folder, "warm.csv")
    with open(warm, "w") as f:
        f.write("id,day,at,n,a,b,ok,note\n" + block_text(20_000, 3, False))
    try:
        # Each reader's first tasks on every worker, before any time.
        for _ in range(args.workers):
            pycsvio.dask.read_csv(warm, blocksize=1 << 18).sum(numeric_only=True).compute()
            dd.read_csv(warm, blocksize=1 << 18).sum(numeric_only=True).compute()
        blocksize = pycsvio.dask._bytes_of(args.blocksize)
        ours, ours_df = measure(lambda: pycsvio.dask.read_csv(easy, blocksize=blocksize),
                                "pycsvio.dask")
        theirs, _ = measure(lambda: dd.read_csv(easy, blocksize=blocksize), "dask")
        print("  dask / pycsvio:  len %.2fx   sum %.2fx   compute %.2fx" % tuple(
            theirs[k] / ours[k] for k in ("len", "sum", "compute")))
        del ours_df
        moved = {label: transfer(client, read) for label, read in (
            ("pycsvio.dask", lambda: pycsvio.dask.read_csv(easy, blocksize=blocksize)),
            ("dask", lambda: dd.read_csv(easy, blocksize=blocksize)))}
        for label, (gather, concat) in moved.items():
            print("  %-16s partitions read and held on the workers: to the client %.2f s, "
                  "pd.concat %.2f s" % (label, gather, concat))
        print("  dask / pycsvio:  to the client %.2fx"
              % (moved["dask"][0] / moved["pycsvio.dask"][0]))

        for label, path in (("quoted line breaks", breaks), ("decimal in the last block", late)):
            ddf = pycsvio.dask.read_csv(path, blocksize=blocksize)
            rows, total = len(ddf), ddf["n"].sum().compute()
            print("  hard file, %s: pycsvio.dask %d rows, n is %s; dask: %s"
                  % (label, rows, ddf.dtypes["n"], try_dask(path, blocksize, rows, total)))

        parts = {}
        for count in (16, 128):
            block = size // count + 1
            parts[count], _ = timed(
                lambda: pycsvio.dask.read_csv(easy, blocksize=block).sum(numeric_only=True)
                .compute())
        print("  pycsvio.dask sum: 128 partitions %.2f s, 16 partitions %.2f s: %.2fx"
              % (parts[128], parts[16], parts[128] / parts[16]))

        for count in (16, 128):
            block = size // count + 1
            cuts = list(range(0, size, block)) + [size]
            options = pycsvio._api._frame_options(easy, None, "infer", "infer", '"', 0, ".",
                                                  "utf-8", None, None, True, 1)
            summaries = client.gather([client.submit(pycsvio.dask._summarize, easy, a, b, options)
                                       for a, b in zip(cuts[:-1], cuts[1:])])
            plan = _core.plan_split(summaries, options)
            ranges = len(_core.plan_info(plan)["ranges"])
            reads = client.gather([client.submit(_bytes_of_read, plan, i, options)
                                   for i in range(ranges)])
            total = sum(_core.summary_bytes_read(s) for s in summaries) + sum(reads)
            print("  bytes read, %d ranges: summaries + reads %.3fx the file" % (count,
                                                                                total / size))
    finally:
        client.close()
        cluster.close()
        for path in (easy, breaks, late, warm):
            os.remove(path)
        os.rmdir(folder)


def _warm_up():
    import importlib

    for name in ("pandas", "dask.dataframe", "pycsvio.dask"):
        importlib.import_module(name)


def _bytes_of_read(plan, index, options):
    from pycsvio import _core

    return _core.read_planned(plan, index, options)["bytes_read"]


if __name__ == "__main__":
    main()
