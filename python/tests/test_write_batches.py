import datetime
import gzip

import numpy as np
import pandas as pd
import pytest

import pycsvio

NaN = float("nan")

EVERY_DTYPE = pd.DataFrame({
    "i": pd.Series([1, -2, 3], dtype="int64"),
    "I": pd.array([1, None, 3], dtype="Int64"),
    "f": [1.5, NaN, 0.1 + 0.2],
    "b": [True, False, True],
    "B": pd.array([True, None, False], dtype="boolean"),
    "d": pd.to_datetime(["2020-01-01", "1969-12-31", None]),
    "old": pd.Series([datetime.date(1066, 10, 14), None, datetime.date(9999, 12, 31)],
                     dtype=object),
    "t": pd.to_datetime(["2020-01-01T01:02:03.123456789Z", "1970-01-01T00:00:00Z", None],
                        utc=True),
    "s": ["a,b", 'say "hi"\nthere', NaN],
    "looks": ["12", "true", "NA"],
})


@pytest.mark.parametrize("column", list(EVERY_DTYPE.columns))
def test_round_trip_of_every_dtype(tmp_path, column):
    frame = EVERY_DTYPE[[column]]
    path = pycsvio.to_csv(frame, tmp_path / "out.csv")
    dtype = {column: "str"} if column == "looks" else None
    # A column of one text that reads as a number keeps its type only by dtype.
    pd.testing.assert_frame_equal(pycsvio.read_csv(path, dtype=dtype, sep=","), frame)


def test_round_trip_of_the_whole_frame(tmp_path):
    path = pycsvio.to_csv(EVERY_DTYPE, tmp_path / "out.csv")
    pd.testing.assert_frame_equal(pycsvio.read_csv(path, dtype={"looks": "str"}), EVERY_DTYPE)


@pytest.mark.parametrize(
    "obj, kwargs, text",
    [
        (np.array([[1.0, 0.1], [np.nan, 1e300]]), {}, "1,0.1\n,1e+300\n"),
        (np.array([[1, 2]]), {"header": ["x", "y"]}, "x,y\n1,2\n"),
        (pd.DataFrame({"a": [1], "b": ["x"]}), {"sep": ";"}, "a;b\n1;x\n"),
        (pd.DataFrame({"a": [1], "b": ["x"]}), {"header": False}, "1,x\n"),
        (pd.DataFrame({"a": np.array([1.5], dtype=np.float32)}), {}, "a\n1.5\n"),
        (pd.DataFrame({"t": pd.to_datetime(["2020-01-01 10:00"])}), {},
         "t\n2020-01-01T10:00:00Z\n"),
    ],
)
def test_written_text(tmp_path, obj, kwargs, text):
    path = pycsvio.to_csv(obj, tmp_path / "out.csv", **kwargs)
    assert open(path, newline="").read() == text


@pytest.mark.parametrize("compression, name, magic", [("gzip", "o.csv", b"\x1f\x8b"),
                                                      ("infer", "o.csv.gz", b"\x1f\x8b"),
                                                      ("zstd", "o.csv", b"\x28\xb5\x2f\xfd"),
                                                      (None, "o.csv.gz", b"a\n1")])
def test_compression(tmp_path, compression, name, magic):
    frame = pd.DataFrame({"a": [1, 2]})
    path = pycsvio.to_csv(frame, tmp_path / name, compression=compression)
    assert open(path, "rb").read(len(magic)) == magic
    pd.testing.assert_frame_equal(pycsvio.read_csv(path), frame)


@pytest.mark.parametrize(
    "obj, kwargs, error",
    [
        ([[1, 2]], {}, TypeError),
        (np.zeros(3), {}, ValueError),
        (pd.DataFrame({"a": [1]}), {"compression": "bz2"}, ValueError),
        (pd.DataFrame({"a": [1]}), {"header": ["x", "y"]}, ValueError),
        (pd.DataFrame({"a": [1]}), {"sep": ""}, TypeError),
    ],
)
def test_bad_writes(tmp_path, obj, kwargs, error):
    with pytest.raises(error):
        pycsvio.to_csv(obj, tmp_path / "out.csv", **kwargs)


def test_write_to_a_missing_folder_is_an_os_error_and_leaves_nothing(tmp_path):
    with pytest.raises(FileNotFoundError):
        pycsvio.to_csv(pd.DataFrame({"a": [1]}), tmp_path / "no" / "out.csv")
    assert list(tmp_path.iterdir()) == []


def batches_of(path, **kwargs):
    return list(pycsvio.iter_csv(path, **kwargs))


@pytest.mark.parametrize("batch_rows", [1, 2, 3, 7, 1000])
def test_batches_have_the_whole_files_types(write, batch_rows):
    text = ("i,n,f,s,d,q\n"
            "1,1,1,a,2020-01-01,\"x,\n1\"\n"
            "2,2,2,b,2020-01-02,y\n"
            "3,,2.5,7,1500-01-01,z\n"
            "# a comment line\n"
            "4,4,4,d,NA,\"w\"\"\"\n")
    path = write(text)
    whole = pycsvio.read_csv(path, comment="#")
    batches = batches_of(path, batch_rows=batch_rows, comment="#")
    assert all(len(b) <= batch_rows for b in batches)
    for batch in batches:
        assert batch.dtypes.to_dict() == whole.dtypes.to_dict()
    joined = pd.concat(batches, ignore_index=True)
    pd.testing.assert_frame_equal(joined, whole)
    assert str(whole["n"].dtype) == "Int64" and whole["d"].dtype == object


@pytest.mark.parametrize(
    "text, kwargs",
    [
        ("1,2\n3,4\n5,6\n", {"header": None}),
        ("skip me\na;b\n1;2\n3;4\n", {"skiprows": 1, "sep": ";"}),
        ("a,b,c\n1,2,3\n4,5,6\n", {"usecols": ["c", "a"]}),
        ("1,2\n3,4\n", {"names": ["x", "y"]}),
        ("a,b\n1,x\n2,y\n", {"dtype": {"a": "float64"}}),
    ],
)
def test_batches_take_read_csvs_options(write, text, kwargs):
    path = write(text)
    whole = pycsvio.read_csv(path, **kwargs)
    joined = pd.concat(batches_of(path, batch_rows=1, **kwargs), ignore_index=True)
    pd.testing.assert_frame_equal(joined, whole)


def test_batches_of_a_compressed_file_and_of_bytes(write):
    text = "a,b\n" + "".join("%d,%d.5\n" % (i, i) for i in range(1000))
    path = write(gzip.compress(text.encode()), "t.csv.gz")
    whole = pycsvio.read_csv(text.encode())
    for source in (path, text.encode()):
        batches = batches_of(source, batch_rows=300)
        assert [len(b) for b in batches] == [300, 300, 300, 100]
        pd.testing.assert_frame_equal(pd.concat(batches, ignore_index=True), whole)


@pytest.mark.parametrize("batch_rows, error", [(0, ValueError), (1.5, TypeError)])
def test_bad_batch_rows(write, batch_rows, error):
    with pytest.raises(error, match="batch_rows"):
        batches_of(write("a\n1\n"), batch_rows=batch_rows)


def test_batches_without_missing_markers(write):
    path = write("s\nx\nNA\n\n")
    assert pd.concat(batches_of(path, batch_rows=1, keep_default_na=False))["s"].tolist() == \
        ["x", "NA"]


@pytest.mark.parametrize(
    "text, fields",
    [
        ("a;b\n1;2\n3;4\n", {"sep": ";", "header": True, "quotechar": '"'}),
        ("x\ty\n1\t2\n", {"sep": "\t", "header": True}),
        ("1,2\n3,4\n", {"sep": ",", "header": False}),
    ],
)
def test_detect(write, text, fields):
    dialect = pycsvio.detect(write(text))
    assert isinstance(dialect, pycsvio.Dialect)
    for name, value in fields.items():
        assert getattr(dialect, name) == value
    assert isinstance(dialect.explain, str) and isinstance(dialect.tie, bool)
    assert dialect.decimal == "." and dialect.encoding == "utf-8" and dialect.skiprows == 0


# Texts whose record ends the batches' scan must find as the readers do: quoted cells with
# line feeds, doubled quotes and delimiters, a quote inside an unquoted cell, comment lines,
# runs of white space as the delimiter, a long line of many quoted cells, a last record
# without a line feed. Read in blocks of a few bytes, every cut falls inside each of them.
SCANNED_TEXTS = [
    ('a,b\n1,"x\ny"\n2,"p,""q"""\n3,z\n', {}),
    ('a,b\n1,x"y\n2,"u"\n3,v\n', {}),
    ("# c\na,b\n1,2\n# two,\n3,4\n#\n5,6", {"comment": "#"}),
    ('a b\n1  "x y"\n2\t"z\nw"\n3 q\n', {"sep": r"\s+"}),
    ("a,b\n" + ",".join('"%d"' % i for i in range(300)) + ",\n" + "1,2\n" * 3,
     {"header": None}),
]


@pytest.mark.parametrize("block", [1, 2, 5, 1 << 24])
@pytest.mark.parametrize("text, kwargs", SCANNED_TEXTS)
def test_batches_end_where_records_end(write, monkeypatch, text, kwargs, block):
    monkeypatch.setattr(pycsvio._batches, "_BLOCK_BYTES", block)
    path = write(text)
    whole = pycsvio.read_csv(path, **kwargs)
    for batch_rows in (1, 2, 3):
        batches = batches_of(path, batch_rows=batch_rows, **kwargs)
        assert all(len(b) <= batch_rows for b in batches)
        pd.testing.assert_frame_equal(pd.concat(batches, ignore_index=True), whole)


def test_a_file_cut_between_the_passes_is_a_read_error(write, monkeypatch):
    monkeypatch.setattr(pycsvio._batches, "_BLOCK_BYTES", 4)
    path = write("a,b\n" + "".join("%d,%d\n" % (i, i) for i in range(9)))
    batches = pycsvio.iter_csv(path, batch_rows=3)
    assert next(batches)["a"].tolist() == [0, 1, 2]
    path.write_text("a,b\n9,9\n")
    with pytest.raises(pycsvio.ReadError, match="changed"):
        list(batches)
