import gzip
import io
import os
import pathlib
import subprocess
import sys
import textwrap

import pandas as pd
import pytest

import pycsvio

TEXT = "a,b\n1,x\n2,y\n"
EXPECTED = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})


def zstd_bytes(data, tmp_path):
    """data compressed by the library's own writer (zstd), as bytes."""
    path = tmp_path / "z.csv.zst"
    pycsvio.to_csv(pd.read_csv(io.BytesIO(data)), path, compression="zstd")
    return path.read_bytes()


@pytest.mark.parametrize(
    "make",
    [
        lambda p, t: str(p(TEXT.encode())),
        lambda p, t: pathlib.Path(p(TEXT.encode())),
        lambda p, t: open(p(TEXT.encode()), "rb"),
        lambda p, t: open(p(TEXT.encode()), "r"),
        lambda p, t: io.BytesIO(TEXT.encode()),
        lambda p, t: io.StringIO(TEXT),
        lambda p, t: TEXT.encode(),
        lambda p, t: str(p(gzip.compress(TEXT.encode()), "named.txt")),
        lambda p, t: io.BytesIO(gzip.compress(TEXT.encode())),
        lambda p, t: str(p(zstd_bytes(TEXT.encode(), t), "plain.csv")),
        lambda p, t: io.BytesIO(zstd_bytes(TEXT.encode(), t)),
    ],
    ids=["str", "Path", "binary file", "text file", "BytesIO", "StringIO", "bytes",
         "gzip path by its bytes", "gzip BytesIO", "zstd path by its bytes", "zstd BytesIO"],
)
def test_sources(write, tmp_path, make):
    source = make(write, tmp_path)
    try:
        pd.testing.assert_frame_equal(pycsvio.read_csv(source), EXPECTED)
    finally:
        if hasattr(source, "close"):
            source.close()


def test_stdin_buffer(write):
    path = write(TEXT)
    code = "import sys, pycsvio; print(pycsvio.read_csv(sys.stdin.buffer).to_dict('list'))"
    with open(path, "rb") as stdin:
        out = subprocess.run([sys.executable, "-c", code], stdin=stdin, capture_output=True,
                             text=True, check=True).stdout
    assert out.strip() == "{'a': [1, 2], 'b': ['x', 'y']}"


@pytest.mark.parametrize("reader", [pycsvio.read_csv, pycsvio.read_matrix,
                                    pycsvio.read_columns, pycsvio.detect,
                                    lambda p: list(pycsvio.iter_csv(p))])
def test_missing_file_and_folder_raise_as_open(tmp_path, reader):
    with pytest.raises(FileNotFoundError) as missing:
        reader(tmp_path / "nope.csv")
    assert missing.value.filename == str(tmp_path / "nope.csv")
    with pytest.raises(IsADirectoryError):
        reader(tmp_path)


@pytest.mark.parametrize(
    "text, kwargs, kind, line, column",
    [
        ('a,b\n1,"x\n', {}, "unterminated_quote", 2, None),
        ("a,b\n1,2\n3,4,5\n", {}, "width", 3, None),
        ("1,2\n3\n", {"reader": "matrix"}, "width", 2, None),
    ],
    ids=["unterminated quote", "wider record", "matrix width"],
)
def test_read_errors(write, text, kwargs, kind, line, column, capfd):
    path = write(text)
    reader = pycsvio.read_matrix if kwargs.pop("reader", "") == "matrix" else pycsvio.read_csv
    with pytest.raises(pycsvio.ReadError) as raised:
        reader(path, sep=",", header=0 if reader is pycsvio.read_csv else None, comment=None)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.kind, error.line, error.path) == (kind, line, str(path))
    if column is not None:
        assert error.column == column
    assert str(path) in str(error)
    assert capfd.readouterr() == ("", "")  # nothing printed


def test_read_error_of_bytes_has_no_path():
    with pytest.raises(pycsvio.ReadError) as raised:
        pycsvio.read_csv(b'a\n"x\n', sep=",", header=0, comment=None)
    assert raised.value.kind == "unterminated_quote"


@pytest.mark.parametrize("source, error", [(3, TypeError), (None, TypeError),
                                           (["a.csv"], TypeError)])
def test_bad_source(source, error):
    with pytest.raises(error, match="source"):
        pycsvio.read_csv(source)


def test_corrupt_gzip_is_a_read_error(write):
    data = gzip.compress((TEXT * 1000).encode())
    path = write(data[: len(data) // 2], "cut.gz")
    with pytest.raises(pycsvio.ReadError) as raised:
        pycsvio.read_csv(path, sep=",", header=0, comment=None)
    assert raised.value.kind == "read"
    with pytest.raises((pycsvio.ReadError, EOFError, OSError)):
        pycsvio.read_csv(open(path, "rb"), sep=",", header=0, comment=None)


def test_version_is_the_librarys():
    root = pathlib.Path(__file__).resolve().parents[2]
    cmake = (root / "CMakeLists.txt").read_text()
    assert "project(csvio VERSION %s " % pycsvio.__version__ in cmake


def test_stubs_and_docstrings_ship():
    folder = pathlib.Path(pycsvio.__file__).parent
    assert (folder / "py.typed").exists()
    assert (folder / "__init__.pyi").exists()
    for function in (pycsvio.read_csv, pycsvio.read_matrix, pycsvio.read_columns,
                     pycsvio.iter_csv, pycsvio.detect, pycsvio.to_csv):
        assert "Parameters\n    ----------" in function.__doc__ or \
            "Returns\n    -------" in function.__doc__, function.__name__
    assert os.path.basename(pycsvio._core.__file__).startswith("_core")


# A FIFO that a thread feeds, read as a path: the engine cannot read it twice, so that what
# detection samples (up to its first MiB) and a pass over it before the read (iter_csv's) must
# come from one read of it. Each case reads the same text as bytes too and compares.
FIFO_SCRIPT = textwrap.dedent("""
    import os, tempfile, threading
    import numpy, pandas
    import pycsvio
    text = b"a,b\\n" + b"".join(b"%%d,%%d.5\\n" %% (i, i %% 7) for i in range(%d))
    fifo = os.path.join(tempfile.mkdtemp(), "f")
    os.mkfifo(fifo)
    def feed():
        with open(fifo, "wb") as out:
            out.write(text)
    threading.Thread(target=feed, daemon=True).start()
    read = lambda source: %s
    got, expected = read(fifo), read(text)
    if isinstance(expected, numpy.ndarray):
        numpy.testing.assert_array_equal(got, expected)
    else:
        pandas.testing.assert_frame_equal(got, expected)
    print(len(got))
""")


@pytest.mark.parametrize("rows", [10, 200_000], ids=["within the sample", "past the sample"])
@pytest.mark.parametrize(
    "read",
    [
        "pycsvio.read_csv(source)",
        "pycsvio.read_csv(source, skiprows=1, header=False)",
        "pycsvio.read_matrix(source)",
        "pandas.concat(pycsvio.iter_csv(source, batch_rows=4096), ignore_index=True)",
        "pandas.concat(pycsvio.iter_csv(source, sep=',', header=0, comment=None), "
        "ignore_index=True)",
    ],
    ids=["read_csv", "read_csv skiprows", "read_matrix", "iter_csv", "iter_csv dialect given"],
)
def test_a_fifo_is_read_once(rows, read):
    out = subprocess.run([sys.executable, "-c", FIFO_SCRIPT % (rows, read)], capture_output=True,
                         text=True, timeout=20)
    assert out.stderr == ""
    assert out.stdout.split() == [str(rows)]
