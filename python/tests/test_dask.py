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
