import numpy as np
import pandas as pd
import pytest

import pycsvio

NaN = float("nan")


def frame(**columns):
    return pd.DataFrame({k: pd.Series(v) for k, v in columns.items()})


@pytest.mark.parametrize(
    "text, kwargs, expected",
    [
        # sep: detected, given, runs of white space.
        ("a;b\n1;2\n", {}, frame(a=[1], b=[2])),
        ("a;b\n1;2\n", {"sep": ";"}, frame(a=[1], b=[2])),
        ("a|b\n1|2\n", {"sep": "|", "header": 0}, frame(a=[1], b=[2])),
        ("a  b\n1\t 2\n", {"sep": r"\s+", "header": 0}, frame(a=[1], b=[2])),
        # header as pandas users write it.
        ("1,2\n3,4\n", {"header": None}, pd.DataFrame({0: [1, 3], 1: [2, 4]})),
        ("x,y\n3,4\n", {"header": True}, frame(x=[3], y=[4])),
        ("x,y\n3,4\n", {"header": False}, pd.DataFrame({0: ["x", "3"], 1: ["y", "4"]})),
        ("1,2,3\n", {"header": None, "usecols": [2, 0]},
         pd.DataFrame({0: [1], 2: [3]}).set_axis(pd.Index([0, 2], dtype=object), axis=1)),
        # names: no header record unless header=0 says so.
        ("1,2\n", {"names": ["p", "q"]}, frame(p=[1], q=[2])),
        ("a,b\n1,2\n", {"names": ["p", "q"], "header": 0}, frame(p=[1], q=[2])),
        # usecols by names and by positions, kept in file order.
        ("a,b,c\n1,2,3\n", {"usecols": ["c", "a"]}, frame(a=[1], c=[3])),
        ("a,b,c\n1,2,3\n", {"usecols": [2, 1]}, frame(b=[2], c=[3])),
        ("1,2,3\n", {"names": ["p", "q", "r"], "usecols": ["r"]}, frame(r=[3])),
        # dtype by name and position, pandas' and Python's spellings.
        ("a,b\n007,1\n", {"dtype": {"a": "int64", 1: float}}, frame(a=[7], b=[1.0])),
        ("a,b\n1,2\n", {"dtype": {"a": str, "b": "str"}}, frame(a=["1"], b=["2"])),
        ("d\n2020-01-02T00:00:00Z\n", {"dtype": {"d": "datetime"}, "sep": ","},
         frame(d=pd.to_datetime(["2020-01-02"], utc=True))),
        # na_values and keep_default_na.
        ("a\n1\n-\n", {"na_values": ["-"]}, frame(a=pd.array([1, None], dtype="Int64"))),
        ("a\n1\nNA\n-\n", {"na_values": "-"}, frame(a=pd.array([1, None, None], dtype="Int64"))),
        ("a\nx\nNA\n-\n", {"na_values": ["-"], "keep_default_na": False},
         frame(a=["x", "NA", NaN])),
        ("a\nx\nNA\n\n", {"keep_default_na": False}, frame(a=["x", "NA"])),
        # skiprows, decimal, comment, quotechar.
        ("meta\nmore\na,b\n1,2\n", {"skiprows": 2}, frame(a=[1], b=[2])),
        ("a;b\n1,5;2\n", {"sep": ";", "decimal": ","}, frame(a=[1.5], b=[2])),
        ("a,b\n#x,y\n1,2\n", {"comment": "#", "header": 0}, frame(a=[1], b=[2])),
        ("a,b\n#x,1\n1,2\n", {"comment": None, "header": 0}, frame(a=["#x", "1"], b=[1, 2])),
        ("a,b\n'x,y',1\n", {"quotechar": "'", "sep": ","}, frame(a=["x,y"], b=[1])),
        ('a,b\n"x,1\n', {"quotechar": None, "sep": ",", "header": 0},
         frame(a=['"x'], b=[1])),
    ],
    ids=lambda v: repr(v)[:40] if not isinstance(v, pd.DataFrame) else "",
)
def test_options(write, text, kwargs, expected):
    pd.testing.assert_frame_equal(pycsvio.read_csv(write(text), **kwargs), expected)


@pytest.mark.parametrize(
    "raw, encoding, expected",
    [
        ("s\ncafé\n".encode("utf-8"), "utf-8", "café"),
        ("s\ncafé\n".encode("latin-1"), "latin-1", "café"),
        ("s\n\u20ac5\n".encode("cp1252"), "cp1252", "\u20ac5"),
        ("s\n\u20ac5\n".encode("cp1252"), "windows-1252", "\u20ac5"),
    ],
)
def test_encoding(write, raw, encoding, expected):
    assert pycsvio.read_csv(write(raw), encoding=encoding)["s"].tolist() == [expected]


@pytest.mark.parametrize(
    "kwargs, error, argument",
    [
        ({"sep": ";;"}, ValueError, "sep"),
        ({"sep": 1}, TypeError, "sep"),
        ({"header": 2}, ValueError, "header"),
        ({"header": "yes"}, ValueError, "header"),
        ({"usecols": "a"}, TypeError, "usecols"),
        ({"usecols": ["a", 1]}, ValueError, "usecols"),
        ({"usecols": ["zz"]}, ValueError, "usecols"),
        ({"usecols": [9]}, ValueError, "usecols"),
        ({"dtype": {"a": "complex"}}, ValueError, "dtype"),
        ({"dtype": ["int64"]}, TypeError, "dtype"),
        ({"dtype": {"zz": "int64"}}, ValueError, "zz"),
        ({"na_values": [1]}, TypeError, "na_values"),
        ({"skiprows": -1}, ValueError, "skiprows"),
        ({"skiprows": [1, 2]}, TypeError, "skiprows"),
        ({"decimal": ";"}, ValueError, "decimal"),
        ({"comment": "##"}, ValueError, "comment"),
        ({"quotechar": "ab"}, ValueError, "quotechar"),
        ({"encoding": "utf-16"}, ValueError, "encoding"),
        ({"threads": -1}, ValueError, "threads"),
        ({"threads": 1.5}, TypeError, "threads"),
        ({"names": ["only"]}, ValueError, "names"),
    ],
)
def test_bad_options_name_their_argument(write, kwargs, error, argument):
    with pytest.raises(error, match=argument):
        pycsvio.read_csv(write("a,b\n1,2\n"), **kwargs)


def test_results_do_not_depend_on_threads(write):
    rows = ["%d,%s,%r,%s" % (i, "x%d" % i if i % 3 else "", i / 7, "true" if i % 2 else "false")
            for i in range(200_000)]
    path = write("i,s,f,b\n" + "\n".join(rows) + "\n")
    one = pycsvio.read_csv(path, threads=1)
    for threads in (2, 0):
        pd.testing.assert_frame_equal(pycsvio.read_csv(path, threads=threads), one)
    assert one["s"].isna().sum() == len(range(0, 200_000, 3))
    assert np.array_equal(one["f"].to_numpy(), np.arange(200_000) / 7)
