"""pycsvio.dask.read_csv on a real cluster of worker processes, against pycsvio.read_csv of the
same file (or of the files end to end, the header once)."""

import gzip
import random

import pandas as pd
import pytest

import pycsvio

distributed = pytest.importorskip("distributed")
import pycsvio.dask  # noqa: E402  (after the skip: it needs dask)

RESULT_SECONDS = 120


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(processes=True, n_workers=3, threads_per_worker=1,
                                       host="127.0.0.1", dashboard_address=None,
                                       silence_logs=40, timeout=60)
    client = distributed.Client(cluster, timeout=60)
    try:
        yield client
    finally:
        client.close(timeout=30)
        cluster.close(timeout=30)


def computed(client, ddf):
    return client.compute(ddf).result(timeout=RESULT_SECONDS)


def typed_rows(seed, rows, last_decimal=True):
    """Rows of the typed table: text id, quoted text with line breaks and delimiters, an integer
    with missing values that turns decimal in its last row, a date, a timestamp, a boolean."""
    rng = random.Random(seed)
    out = []
    for r in range(rows):
        qty = "2.5" if last_decimal and r == rows - 1 else rng.choice(
            [str(rng.randint(-10**6, 10**6))] * 9 + ["NA"])
        note = rng.choice(['plain', '"a,b"', '"line\nbreak"', '"two\n\nbreaks, ok"',
                           '"q""uote"', '""', 'NA'])
        out.append("r%d,%s,%s,2021-0%d-1%d,2020-01-02T03:04:0%dZ,%s\n" % (
            r, note, qty, rng.randint(1, 9), rng.randint(0, 9), rng.randint(0, 9),
            rng.choice(["true", "false", "TRUE"])))
    return out


HEADER = "id,note,qty,day,at,ok\n"


def write(path, text, compress=False):
    if compress:
        with gzip.open(path, "wb") as f:
            f.write(text.encode())
    else:
        path.write_text(text)
    return str(path)


def check_same(got, expected):
    pd.testing.assert_frame_equal(got, expected, check_index_type=False)
    assert list(got.index) == list(range(len(expected)))


@pytest.mark.parametrize("blocksize", [1024, 4096, 65536, "16MiB"])
@pytest.mark.parametrize(
    "preamble, header",
    [("", True), ("a preamble \"with a stray quote\n# and a comment\n", True)],
    ids=["header", "preamble-header"],
)
def test_one_file_equals_read_csv(client, tmp_path, blocksize, preamble, header):
    skip = preamble.count("\n")
    text = preamble + HEADER + "".join(typed_rows(1, 3000))
    path = write(tmp_path / "typed.csv", text)
    expected = pycsvio.read_csv(path, skiprows=skip, header=0)
    ddf = pycsvio.dask.read_csv(path, blocksize=blocksize, skiprows=skip, header=0)
    assert ddf.known_divisions
    assert len(ddf) == len(expected)
    assert dict(ddf.dtypes) == dict(expected.dtypes)
    assert str(ddf.dtypes["qty"]) == "float64"  # decided by the last row alone
    check_same(computed(client, ddf), expected)


def test_rows_by_the_global_index(client, tmp_path):
    text = HEADER + "".join(typed_rows(2, 2000))
    path = write(tmp_path / "typed.csv", text)
    expected = pycsvio.read_csv(path)
    ddf = pycsvio.dask.read_csv(path, blocksize=2048)
    assert ddf.npartitions > 20
    part = computed(client, ddf.loc[700:1234])
    pd.testing.assert_frame_equal(part, expected.loc[700:1234], check_index_type=False)
    halves = ddf.random_split([0.5, 0.5], random_state=1)
    assert sum(len(h) for h in halves) == len(expected)
    assert len(halves[0]) != len(expected)


def test_several_files_equal_their_concatenation(client, tmp_path):
    bodies = [typed_rows(3, 500, last_decimal=False), typed_rows(4, 800, last_decimal=False),
              typed_rows(5, 300, last_decimal=True)]
    paths = [write(tmp_path / ("part%d.csv" % k), HEADER + "".join(body))
             for k, body in enumerate(bodies)]
    whole = write(tmp_path / "all.txt", HEADER + "".join(sum(bodies, [])))
    expected = pycsvio.read_csv(whole)
    for source in (paths, str(tmp_path / "part*.csv")):
        ddf = pycsvio.dask.read_csv(source, blocksize=3000)
        assert dict(ddf.dtypes) == dict(expected.dtypes)
        assert len(ddf) == len(expected)
        check_same(computed(client, ddf), expected)


def test_a_compressed_file_is_one_partition(client, tmp_path):
    bodies = [typed_rows(6, 400, last_decimal=False), typed_rows(7, 400, last_decimal=True)]
    plain = write(tmp_path / "a.csv", HEADER + "".join(bodies[0]))
    packed = write(tmp_path / "b.csv.gz", HEADER + "".join(bodies[1]), compress=True)
    whole = write(tmp_path / "all.txt", HEADER + "".join(sum(bodies, [])))
    expected = pycsvio.read_csv(whole)
    ddf = pycsvio.dask.read_csv([plain, packed], blocksize=2048)
    small = pycsvio.dask.read_csv([plain], blocksize=2048)
    assert ddf.npartitions == small.npartitions + 1
    assert dict(ddf.dtypes) == dict(expected.dtypes)
    check_same(computed(client, ddf), expected)


def test_files_whose_columns_differ(tmp_path):
    first = write(tmp_path / "a.csv", "x,y\n1,2\n")
    same = write(tmp_path / "b.csv", "x,y\n3,4\n")
    other = write(tmp_path / "c.csv", "x,z\n5,6\n")
    with pytest.raises(ValueError, match="c.csv"):
        pycsvio.dask.read_csv([first, same, other], blocksize=1024, header=0, sep=",")


@pytest.mark.parametrize(
    "blocksize, error",
    [(0, ValueError), ("12 parsecs", ValueError), (True, TypeError), (1.5, TypeError)],
)
def test_blocksizes_that_are_none(tmp_path, blocksize, error):
    path = write(tmp_path / "a.csv", "x,y\n1,2\n")
    with pytest.raises(error):
        pycsvio.dask.read_csv(path, blocksize=blocksize)


@pytest.mark.parametrize(
    "text, options",
    [
        ("", {}),
        ("a,b\n", {"header": 0}),
        ('1,x\n2,y\n3,"z\nw"\n', {"header": None, "sep": ","}),
        ("a,b\n1,2\n3,4", {}),
        ('a,b\r\n1,"x\r\ny"\r\n3,4\r\n', {}),
        ("a,b\n1,\n,2\n3,NA\n", {"na_values": ["NA"]}),
        ("a;b\n1,5;x\n2;y\n", {"sep": ";", "decimal": ","}),
    ],
    ids=["empty", "header-only", "no-header", "no-final-line-feed", "crlf", "missing",
         "decimal-comma"],
)
def test_small_files_equal_read_csv(client, tmp_path, text, options):
    path = tmp_path / "small.csv"
    path.write_bytes(text.encode())
    expected = pycsvio.read_csv(str(path), **options)
    ddf = pycsvio.dask.read_csv(str(path), blocksize=3, **options)
    assert len(ddf) == len(expected)
    pd.testing.assert_frame_equal(computed(client, ddf), expected, check_index_type=False)


@pytest.mark.parametrize("compress", [False, True], ids=["split", "compressed"])
@pytest.mark.parametrize("columns", [["qty"], ["ok", "qty", "id"], ["day", "note"]])
def test_selected_columns_equal_read_csv(client, tmp_path, compress, columns):
    """dask projects a column selection into the read; the frame is the same, in its order."""
    text = HEADER + "".join(typed_rows(8, 1500))
    path = write(tmp_path / "typed.csv", text, compress)
    expected = pycsvio.read_csv(path)[columns]
    ddf = pycsvio.dask.read_csv(path, blocksize=2048)
    check_same(computed(client, ddf[columns]), expected)
    projected = ddf.dask.layers[ddf._name].io_func.project_columns(columns)
    assert projected.columns == columns


def test_selected_columns_without_header(client, tmp_path):
    text = "".join(typed_rows(9, 500, last_decimal=False))
    path = write(tmp_path / "bare.csv", text)
    expected = pycsvio.read_csv(path, header=None)
    ddf = pycsvio.dask.read_csv(path, blocksize=1024, header=None)
    # Without a header, columns are labelled by their positions, as read_csv labels them.
    check_same(computed(client, ddf[[2, 0]]), expected[[2, 0]])
    check_same(computed(client, ddf[[5]]), expected[[5]])


def partition_of(columns):
    return pycsvio.dask.Partition(pd.DataFrame(columns))


def texts(rows, distinct, seed=0, missing_every=0):
    rng = random.Random(seed)
    words = ["plain", "", "é accent", "漢字", "emoji 🎉", "a,b", "line\nbreak"]
    out = ["%s %d" % (rng.choice(words), rng.randrange(distinct)) for _ in range(rows)]
    if missing_every:
        out[::missing_every] = [float("nan")] * len(out[::missing_every])
    return pd.Series(out, dtype=object)


ROWS = 5000


@pytest.mark.parametrize(
    "columns, out_of_band",
    [
        ({"unique": texts(ROWS, 10**9)}, True),
        ({"repeated": texts(ROWS, 3), "missing": texts(ROWS, 3, seed=1, missing_every=7)}, True),
        ({"unique missing": texts(ROWS, 10**9, missing_every=3)}, True),
        ({"all missing": pd.Series([float("nan")] * ROWS, dtype=object)}, True),
        ({"no rows": pd.Series([], dtype=object), "n": pd.Series([], dtype="int64")}, True),
        ({"empty": pd.Series([""] * ROWS, dtype=object), "ascii": pd.Series(["x"] * ROWS)}, True),
        ({"codes past int8": texts(ROWS, 300), "few": texts(ROWS, 20)}, True),
        ({"no utf-8": pd.Series(["ok", "bad \udcff byte"] * (ROWS // 2), dtype=object)}, False),
        ({"objects": pd.Series([pd.Timestamp(0).date(), "x"] * (ROWS // 2), dtype=object)},
         False),
        ({"n": pd.array(list(range(ROWS - 1)) + [None], dtype="Int64"),
          "ok": pd.array([True, None] * (ROWS // 2), dtype="boolean"),
          "at": pd.date_range("2020-01-01", periods=ROWS, freq="s", tz="UTC"),
          "day": pd.date_range("2020-01-01", periods=ROWS, freq="D"),
          "text": texts(ROWS, 5)}, True),
    ],
    ids=["unique", "repeated", "unique-missing", "all-missing", "no-rows", "empty-ascii",
         "wide-codes",
         "lone-surrogate", "other-objects", "every-dtype"],
)
@pytest.mark.parametrize("protocol", [4, 5])
def test_partitions_pickle_to_equal_frames(columns, out_of_band, protocol):
    import pickle

    part = partition_of(columns)
    buffers = []
    head = pickle.dumps(part, protocol=protocol,
                        buffer_callback=buffers.append if protocol == 5 else None)
    back = pickle.loads(head, buffers=buffers)
    assert type(back) is pycsvio.dask.Partition
    pd.testing.assert_frame_equal(back, part)
    if protocol == 5 and out_of_band:
        # Every column's values travel as buffers beside the pickle, not in it.
        assert len(head) < 1000 * len(part.columns)


INT64 = (-2**63, 2**63 - 1)
NAN = float("nan")


def spread(low, high, rows=ROWS):
    """`rows` integers from low to high, both ends among them."""
    return [low + (high - low) * k // (rows - 1) for k in range(rows)]


def times(start, freq, tz=None, missing=False):
    out = pd.Series(pd.date_range(start, periods=ROWS, freq=freq, tz=tz))
    if missing:
        out[3] = pd.NaT
    return out


def cents_with_a_nan_of_other_bits():
    import numpy as np

    values = np.array([k / 100 for k in range(ROWS)])
    values[3] = np.array([0x7FF8_0000_0000_0001]).view(np.float64)[0]
    return values


@pytest.mark.parametrize(
    "columns, bytes_per_row",
    [
        ({"n": [7] * ROWS}, 1),
        ({"n": spread(-128, 127)}, 1),
        ({"n": spread(-10, 245)}, 1),  # a span of 255 from any first value
        ({"n": spread(0, 256)}, 2),
        ({"n": spread(-10**6, 10**6)}, 4),
        ({"n": spread(-2**31, 2**31 - 1)}, 4),
        ({"n": spread(0, 2**32)}, 8),
        ({"n": spread(*INT64)}, 8),
        ({"n": spread(-5, 5), "m": spread(*INT64)}, 1 + 8),  # a block of two columns
        ({"day": times("1900-01-01", "D")}, 2),
        ({"day": times("2020-01-01", "D", missing=True)}, 8),  # NaT keeps a column wide
        ({"at": times("2020-01-01", "s", tz="UTC")}, 2),
        ({"at": times("2020-01-01", "7s")}, 2),
        ({"at": times("1970-01-01", "10D")}, 2),  # 49,990 days
        ({"at": times("2020-01-01", "ms", tz="Europe/Paris")}, 2),
        ({"at": times("2020-01-01", "ns")}, 2),
        ({"at": times("1700-01-01", "10D") + pd.Timedelta(1, "ns")}, 2),
        ({"at": pd.Series(pd.to_datetime(["1677-09-22", "2262-04-11"] * (ROWS // 2)))}, 4),
        ({"at": pd.Series(pd.to_datetime([0, 2**62] * (ROWS // 2)))}, 8),
        ({"x": [k / 100 for k in range(ROWS)]}, 2),
        ({"x": [-k / 10**4 for k in range(ROWS)]}, 2),
        ({"x": [k / 10**9 for k in range(ROWS)]}, 2),
        ({"x": [k / 10**10 for k in range(ROWS)]}, 8),  # more decimals than are tried
        ({"x": [float(k * 1000) for k in range(ROWS)]}, 4),
        ({"x": [NAN if k % 7 == 0 else k / 10 for k in range(ROWS)]}, 2),
        ({"x": [NAN] * ROWS}, 8),
        ({"x": [k / 100 for k in range(ROWS - 1)] + [-0.0]}, 8),  # -0.0 would come back 0.0
        ({"x": [k / 100 for k in range(ROWS - 1)] + [float("inf")]}, 8),
        ({"x": [k / 100 for k in range(ROWS - 1)] + [1e300]}, 8),
        ({"x": [k / 100 for k in range(ROWS - 1)] + [2.0**60]}, 8),  # past 2**53
        ({"x": [k / 3 for k in range(ROWS)]}, 8),
        ({"x": cents_with_a_nan_of_other_bits()}, 8),
        ({"x": [k / 100 for k in range(ROWS)], "y": [k / 3 for k in range(ROWS)]}, 2 + 8),
    ],
    ids=["one-value", "int8", "int8-span", "int16", "int32", "int32-span", "past-int32",
         "int64-ends", "two-columns", "days", "days-nat", "seconds-utc", "seven-seconds",
         "ten-days", "milliseconds-paris", "nanoseconds", "days-and-1ns", "ends-of-ns",
         "wide-ns", "cents", "negative-4-decimals", "9-decimals", "10-decimals",
         "whole-thousands", "decimals-nan", "all-nan", "negative-zero", "infinity", "huge",
         "past-2**53", "thirds", "other-nan", "decimals-and-thirds"],
)
def test_integers_and_datetimes_travel_in_their_narrowest_integers(columns, bytes_per_row):
    """An int64 or datetime column travels as its first value, a step (a day, a second, ...)
    and an offset per row in the narrowest integers that hold them, a float64 column of values
    with a few decimals as integers so narrowed, and each comes back equal, bit for bit."""
    import pickle

    part = partition_of(columns)
    buffers = []
    head = pickle.dumps(part, protocol=5, buffer_callback=buffers.append)
    back = pickle.loads(head, buffers=buffers)
    pd.testing.assert_frame_equal(back, part)
    for name in part.columns:
        if part[name].dtype == "float64":
            assert back[name].to_numpy().tobytes() == part[name].to_numpy().tobytes()
    assert sum(memoryview(b).nbytes for b in buffers) == ROWS * bytes_per_row
    # Writable, as pandas' own values are.
    back.iloc[0, 0] = back.iloc[1, 0]


def shared_texts(rows, distinct):
    """A column of `distinct` str objects, each in many rows (as the reader shares them)."""
    made = ["shared %d" % k for k in range(distinct)]
    rng = random.Random(distinct)
    return pd.Series([made[rng.randrange(distinct)] for _ in range(rows)], dtype=object)


def long_texts(length, rows=ROWS):
    return pd.Series(["%d %s" % (k, "é" * length) for k in range(rows)])


@pytest.mark.parametrize(
    "column, codes, bounds",
    [
        (texts(ROWS, 10), "int8", "uint8"),
        (texts(ROWS, 100), "int16", "uint8"),
        (pd.Series(["v%d" % (k // 5) for k in range(200_000)]), "int32", "uint8"),
        (texts(ROWS, 2000), None, "uint8"),  # more than a quarter of the rows distinct
        (pd.Series(["v%d" % k for k in range(4096)] + ["x"] * 20_000), None, "uint8"),
        (texts(ROWS, 3, missing_every=2), "int8", "uint8"),
        (texts(ROWS, 2000, missing_every=2), None, "uint8"),
        (long_texts(200), None, "uint16"),  # 400 bytes of UTF-8 and the number
        (long_texts(40_000, rows=100), None, "int32"),
        (shared_texts(40_000, 1500), "int16", "uint8"),
        (pd.concat([shared_texts(40_000, 1500),  # and equal texts, each its own str
                    pd.Series(["shared %d" % (k % 1500) for k in range(40_000)])],
                   ignore_index=True), "int16", "uint8"),
    ],
    ids=["int8", "int16", "int32", "too-many", "first-rows-unique", "missing-coded",
         "missing", "lengths-past-uint8", "lengths-past-uint16", "shared", "shared-and-equal"],
)
def test_texts_are_packed_in_their_narrowest_form(column, codes, bounds):
    """Texts that repeat are packed once with a code per row; texts by their lengths, or their
    offsets for texts past 64 KiB."""
    from pycsvio import _core

    data, got_bounds, got, missing, ascii = _core.pack_texts(column.to_numpy())
    assert (None if got is None else str(got.dtype)) == codes
    assert str(got_bounds.dtype) == bounds
    assert (missing is None) == (codes is not None or not column.isna().any())
    back = _core.unpack_texts(data, got_bounds, got, missing, ascii)
    pd.testing.assert_series_equal(pd.Series(back), column.reset_index(drop=True))


def test_blocks_whose_rows_lie_apart_pickle_to_one_block_beside_the_pickle():
    import pickle

    # Thirds: no few decimals write them, so that they travel as they are.
    floats = pd.DataFrame({k: [k + 1 / 3] * ROWS for k in range(6)})
    apart = pycsvio.dask.Partition(floats.iloc[:, ::2])
    assert not apart._mgr.blocks[0].values.flags.c_contiguous
    buffers = []
    head = pickle.dumps(apart, protocol=5, buffer_callback=buffers.append)
    back = pickle.loads(head, buffers=buffers)
    pd.testing.assert_frame_equal(back, apart)
    assert back._mgr.nblocks == 1 and len(buffers) == 1 and len(head) < 1000


def test_partitions_pickle_with_their_attrs_and_flags():
    import pickle

    part = partition_of({"x": texts(10, 3)})
    part.flags.allows_duplicate_labels = False
    part.attrs["source"] = "a.csv"
    back = pickle.loads(pickle.dumps(part, protocol=5))
    assert type(back) is pycsvio.dask.Partition
    assert back.attrs == {"source": "a.csv"} and not back.flags.allows_duplicate_labels


def test_what_pandas_makes_of_partitions_is_a_plain_dataframe():
    part = partition_of({"x": texts(10, 3), "y": range(10)})
    for made in (part[["x"]], part.copy(), pd.concat([part, part]), part.head(3)):
        assert type(made) is pd.DataFrame


@pytest.mark.parametrize(
    "data, bounds, codes, missing, ascii",
    [
        (b"abc", ([0, 2, 5], "int32"), None, None, True),
        (b"abc", ([2, 5], "uint8"), None, None, True),
        (b"abc", ([0, 2, 1], "int64"), None, None, True),
        (b"abc", ([1, 3], "int32"), None, None, True),
        (b"ab\xc3\xa9", ([4], "uint16"), None, None, True),
        (b"ab\xff", ([3], "uint8"), None, None, False),
        (b"abc", ([3], "uint8"), [0, 1], None, True),
        (b"abc", ([3], "uint8"), [-2], None, True),
        (b"abc", ([1, 2], "uint8"), None, [False], True),
        (b"abc", ([], "int32"), None, None, True),
        (b"abc", ([3], "float64"), None, None, True),
        (b"abc", ([3], "uint8"), [0.5], None, True),
    ],
    ids=["offsets-past-data", "lengths-past-data", "decreasing", "not-from-0", "not-ascii",
         "not-utf-8", "code-past", "code-below", "short-mask", "no-offsets", "float-bounds",
         "float-codes"],
)
def test_packed_texts_that_are_wrong_fail_clearly(data, bounds, codes, missing, ascii):
    import numpy as np

    from pycsvio import _core

    if codes is not None:
        codes = np.array(codes)
        codes = codes.astype(np.int8) if codes.dtype.kind == "i" else codes
    missing = None if missing is None else np.array(missing)
    with pytest.raises(ValueError):
        _core.unpack_texts(np.frombuffer(data, dtype=np.uint8), np.array(*bounds), codes,
                           missing, ascii)


def test_a_cluster_computes_plain_frames_of_texts_in_any_encoding(client, tmp_path):
    rows = "".join('%d,"é %d",%s,漢字 %d\n' % (k, k % 3, "x\xff" if k % 5 == 0 else "y", k)
                   for k in range(3000))
    path = tmp_path / "texts.csv"
    path.write_bytes(("n,note,raw,id\n" + rows).encode("utf-8", "surrogateescape")
                     .replace(b"x\xc3\xbf", b"x\xff"))
    expected = pycsvio.read_csv(str(path))
    ddf = pycsvio.dask.read_csv(str(path), blocksize=4096)
    got = computed(client, ddf)
    assert type(got) is pd.DataFrame
    check_same(got, expected)
    # Partitions that move between workers to be joined.
    check_same(computed(client, ddf.repartition(npartitions=2)), expected)
    assert expected["raw"].str.contains("\udcff").any()  # bytes that are no UTF-8
    assert computed(client, ddf.map_partitions(lambda part: pd.Series([type(part).__name__])))\
        .unique().tolist() == ["Partition"]


def io_columns(ddf):
    """The columns that the reads of a computation's graph make, once dask has projected the
    selections into them (before it fuses the layers)."""
    from dask.core import flatten
    from dask.dataframe.optimize import optimize_dataframe_getitem

    graph = optimize_dataframe_getitem(ddf.dask, keys=list(flatten(ddf.__dask_keys__())))
    layers = [layer for name, layer in graph.layers.items()
              if name.startswith("pycsvio-read-csv")]
    return [None if layer.io_func.columns is None else sorted(layer.io_func.columns)
            for layer in layers]


# dask's mean takes the numeric columns even without numeric_only.
@pytest.mark.parametrize("reduction, by_default", [("sum", None), ("max", None), ("min", None),
                                                   ("prod", None), ("mean", ["ok", "qty"]),
                                                   ("std", None)])
def test_reductions_of_numeric_columns_read_those_alone(client, tmp_path, reduction, by_default):
    text = HEADER + "".join(typed_rows(10, 1500))
    path = write(tmp_path / "typed.csv", text)
    expected = getattr(pycsvio.read_csv(path), reduction)(numeric_only=True)
    ddf = pycsvio.dask.read_csv(path, blocksize=2048)
    reduced = getattr(ddf, reduction)(numeric_only=True)
    assert io_columns(reduced) == [["ok", "qty"]]
    pd.testing.assert_series_equal(computed(client, reduced), expected)
    assert io_columns(getattr(ddf, reduction)()) == [by_default]


def test_reductions_without_unique_names_read_every_column(client, tmp_path):
    path = write(tmp_path / "twice.csv", "a,a,t\n1,2,x\n3,4,y\n")
    expected = pycsvio.read_csv(path).sum(numeric_only=True)
    ddf = pycsvio.dask.read_csv(path, blocksize=4)
    assert io_columns(ddf.sum(numeric_only=True)) == [None]
    pd.testing.assert_series_equal(computed(client, ddf.sum(numeric_only=True)), expected)


@pytest.mark.parametrize("usecols, kept", [
    ([], []),
    ([2], ["qty"]),
    ([5, "qty", 0], ["id", "qty", "ok"]),
    (["note", "note"], ["note"]),
])
def test_a_planned_read_selects_the_columns_it_keeps(tmp_path, usecols, kept):
    """read_planned reads the columns that usecols keeps (in file order) and no others; the
    records are counted whatever it keeps."""
    from pycsvio import _core

    text = HEADER + "".join(typed_rows(11, 400))
    path = write(tmp_path / "typed.csv", text)
    options = pycsvio._api._frame_options(path, None, "infer", "infer", '"', 0, ".", "utf-8",
                                          None, None, True, 1)
    size = len(text.encode())
    summaries = [_core.summarize_range(path, a, min(a + 4096, size), options)
                 for a in range(0, size, 4096)]
    plan = _core.plan_split(summaries, options)
    for index, (_begin, _end, _first, rows) in enumerate(_core.plan_info(plan)["ranges"]):
        whole = pycsvio._frame.dataframe(_core.read_planned(plan, index, options))
        read = _core.read_planned(plan, index, options, usecols=usecols)
        assert read["names"] == kept
        assert read["rows"] == rows
        if kept:
            pd.testing.assert_frame_equal(pycsvio._frame.dataframe(read), whole[kept])


@pytest.mark.parametrize("usecols, message", [([6], "no column 6"), (["zz"], "named 'zz'")])
def test_a_planned_read_of_columns_the_plan_lacks_fails(tmp_path, usecols, message):
    from pycsvio import _core

    path = write(tmp_path / "small.csv", HEADER + "".join(typed_rows(12, 20)))
    options = pycsvio._api._frame_options(path, None, "infer", "infer", '"', 0, ".", "utf-8",
                                          None, None, True, 1)
    plan = _core.plan_split([_core.summarize_range(path, 0, 1 << 20, options)], options)
    with pytest.raises(ValueError, match=message):
        _core.read_planned(plan, 0, options, usecols=usecols)
