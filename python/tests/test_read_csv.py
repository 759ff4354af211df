import datetime

import numpy as np
import pandas as pd
import pytest

import pycsvio

NaN = float("nan")


def utc(*texts):
    return pd.Series(pd.to_datetime(list(texts), utc=True))


@pytest.mark.parametrize(
    "text, expected",
    [
        ("a,b\n1,2.5\n3,4\n", {"a": pd.Series([1, 3], dtype="int64"), "b": [2.5, 4.0]}),
        ("a,b\n1,x\n,y\n", {"a": pd.array([1, None], dtype="Int64"), "b": ["x", "y"]}),
        ("a\n1\n2.5\nNA\n", {"a": [1.0, 2.5, NaN]}),
        ("a,b\ntrue,false\nFALSE,\n", {"a": [True, False], "b": pd.array([False, None],
                                                                         dtype="boolean")}),
        ("d\n2020-01-02\n\n1999-12-31\n", {"d": pd.to_datetime(["2020-01-02", "1999-12-31"])}),
        ("d\n2020-01-02\nNA\n", {"d": pd.to_datetime(["2020-01-02", None])}),
        ("d\n1500-01-02\n2020-01-02\nNA\n",
         {"d": pd.Series([datetime.date(1500, 1, 2), datetime.date(2020, 1, 2), None],
                         dtype=object)}),
        ("t\n2020-01-02T03:04:05Z\n2020-01-02 03:04:05.5+01:00\nNA\n",
         {"t": utc("2020-01-02T03:04:05Z", "2020-01-02T02:04:05.5Z", None)}),
        ('s\n"a,b"\n""\nNA\n"x\ny"\n', {"s": ["a,b", "", NaN, "x\ny"]}),
    ],
    ids=["int-float", "nullable-int-text", "float-na", "bool-boolean", "date",
         "date-na", "date-outside-ns", "timestamp-utc", "text"],
)
def test_column_types(tmp_path, text, expected):
    path = tmp_path / "t.csv"
    path.write_text(text)
    expected = pd.DataFrame({k: pd.Series(v) if not isinstance(v, pd.Series) else v
                             for k, v in expected.items()})
    pd.testing.assert_frame_equal(pycsvio.read_csv(path), expected)


def repeated(count, distinct):
    return ["w%d" % (k % distinct) for k in range(count)]


@pytest.mark.parametrize(
    "cells, shared",
    [
        (repeated(20_000, 3), True),
        (repeated(20_000, 2000), True),
        (["only"] * 10, True),
        ([NaN if k % 3 == 0 else "w%d" % (k % 2) for k in range(9000)], True),
        (["x\udcff", "y\udcfe"] * 5000, True),  # bytes that are no UTF-8, as read_csv keeps them
        (repeated(20_000, 20_000), False),
        (repeated(3000, 3000) + ["xy"] * 20_000, False),  # the first rows decide
        (repeated(5000, 3) + repeated(30_000, 30_000), True),  # unique past the first rows
    ],
    ids=["three", "two-thousand", "one", "missing", "not-utf-8", "unique", "unique-first",
         "unique-later"],
)
def test_texts_that_repeat_are_one_str_each(tmp_path, cells, shared):
    """A column whose first rows repeat their texts holds one str per distinct text; every
    column holds the texts of its cells."""
    path = tmp_path / "t.csv"
    lines = ["NA" if isinstance(c, float) else c for c in cells]
    path.write_bytes(("s\n" + "\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
    got = pycsvio.read_csv(path, header=0, dtype={"s": "str"})["s"]
    pd.testing.assert_series_equal(got, pd.Series(cells, dtype=object, name="s"))
    texts = [c for c in got if isinstance(c, str)]
    if shared:
        assert len({id(t) for t in texts[:4096]}) == len(set(texts[:4096]))
    else:
        assert len({id(t) for t in texts}) == len(texts)
