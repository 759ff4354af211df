"""to_csv: DataFrame and array columns handed to the library's writer."""

import datetime
import os

import numpy as np

from . import _core, _options

_NS_PER_DAY = 86_400_000_000_000
_NAT = np.iinfo(np.int64).min


def _datetime_column(values, missing):
    """Naive datetime64: dates when every value is a midnight, else UTC timestamps."""
    ns = np.asarray(values, dtype="datetime64[ns]").view("int64")
    present = ns[~missing]
    if present.size and (present % _NS_PER_DAY == 0).all():
        return "date", np.where(missing, 0, ns // _NS_PER_DAY)
    return "timestamp", np.where(missing, 0, ns)


def _object_column(values, missing):
    present = [v for v, m in zip(values, missing) if not m]
    if present and all(type(v) is datetime.date for v in present):
        epoch = datetime.date(1970, 1, 1)
        days = np.array([0 if m else (v - epoch).days for v, m in zip(values, missing)],
                        dtype="int64")
        return "date", days
    return "text", [None if m else (v if isinstance(v, str) else str(v))
                    for v, m in zip(values, missing)]


def _series_column(series):
    """(kind, values, mask) of a pandas Series, the mask None without missing values."""
    import pandas as pd

    dtype = series.dtype
    if isinstance(dtype, pd.DatetimeTZDtype):
        utc = series.dt.tz_convert("UTC")
        missing = utc.isna().to_numpy()
        ns = utc.array.asi8
        return "timestamp", np.where(missing, 0, ns), missing
    if isinstance(dtype, pd.api.extensions.ExtensionDtype) and dtype.kind in "iub":
        missing = series.isna().to_numpy()
        kind = "bool" if dtype.kind == "b" else "int64"
        values = series.to_numpy(dtype="bool" if kind == "bool" else "int64",
                                 na_value=False if kind == "bool" else 0)
        return kind, values, missing
    if isinstance(dtype, pd.api.extensions.ExtensionDtype) and dtype.kind == "f":
        missing = series.isna().to_numpy()
        return "float64", series.to_numpy(dtype="float64", na_value=np.nan), missing
    values = series.to_numpy()
    return _array_column(values)


def _array_column(values):
    import pandas as pd  # noqa: F401  (pd.isna for object columns)

    kind = values.dtype.kind
    if kind == "b":
        return "bool", values.astype(np.uint8), None
    if kind in "iu":
        if kind == "u" and values.size and values.max() > np.iinfo(np.int64).max:
            return "float64", values.astype(np.float64), None
        return "int64", values.astype(np.int64, copy=False), None
    if kind == "f":
        values = values.astype(np.float64, copy=False)
        missing = np.isnan(values)
        return "float64", values, missing if missing.any() else None
    if kind == "M":
        missing = np.isnat(values)
        column_kind, ints = _datetime_column(values, missing)
        return column_kind, ints, missing if missing.any() else None
    missing = np.asarray(pd.isna(values), dtype=bool)
    column_kind, data = _object_column(values, missing)
    return column_kind, data, missing if missing.any() else None


def columns_of(obj, header):
    """The writer's columns (name, kind, values, mask) and row count of a DataFrame or array."""
    if isinstance(obj, np.ndarray):
        if obj.ndim != 2:
            raise ValueError("obj must be a 2-D array, not %d-D" % obj.ndim)
        names = _header_names(header, obj.shape[1], [""] * obj.shape[1])
        columns = []
        for c in range(obj.shape[1]):
            kind, values, mask = _array_column(np.ascontiguousarray(obj[:, c]))
            columns.append((names[c], kind, values, mask))
        return columns, obj.shape[0]
    try:
        import pandas as pd
    except ImportError:  # pragma: no cover
        pd = None
    if pd is None or not isinstance(obj, pd.DataFrame):
        raise TypeError("obj must be a pandas DataFrame or a 2-D numpy array, not %s"
                        % type(obj).__name__)
    names = _header_names(header, obj.shape[1], [str(name) for name in obj.columns])
    columns = []
    for c in range(obj.shape[1]):
        kind, values, mask = _series_column(obj.iloc[:, c])
        columns.append((names[c], kind, values, mask))
    return columns, len(obj)


def _header_names(header, count, names):
    if header is True:
        return names
    if header is False or header is None:
        return [""] * count
    if isinstance(header, (list, tuple)):
        if len(header) != count:
            raise ValueError("header gives %d names for %d columns" % (len(header), count))
        return [str(name) for name in header]
    raise TypeError("header must be True, False or a list of names, not %s"
                    % type(header).__name__)


def to_csv(obj, path, *, sep=",", header=True, compression=None):
    """Write a DataFrame or a 2-D array through the library's writer.

    The file is replaced in one step once everything is on disk. Numbers are written in
    their shortest exact form, dates as YYYY-MM-DD, timestamps as YYYY-MM-DDThh:mm:ss[.f]Z, a
    missing value (NaN, None, NaT, pandas.NA) as an empty field; a text that would read back
    as another type or as missing is quoted. ``read_csv(to_csv(df, path))`` gives ``df`` back
    for every dtype that read_csv makes.

    Parameters
    ----------
    obj : pandas.DataFrame or numpy.ndarray
        The frame, or a 2-D array (one column per array column).
    path : str or os.PathLike
        The file written.
    sep : str, default ","
        The delimiter: one byte or more, no quote, CR or LF.
    header : bool or list of str, default True
        Whether to write the column names first, or the names to write.
    compression : {None, "infer", "gzip", "zstd"}, default None
        None writes text; "infer" gzip for a path ending in .gz, zstd for .zst.

    Returns
    -------
    str
        The path written, so that ``read_csv(to_csv(df, path))`` reads it back.

    Raises
    ------
    OSError
        When the file cannot be written; the target is then left as it was.
    """
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError("path must be a str or os.PathLike, not %s" % type(path).__name__)
    path = os.fspath(path)
    if not isinstance(sep, str) or not sep:
        raise TypeError("sep must be a non-empty str")
    if compression not in (None, "infer", "gzip", "zstd"):
        raise ValueError("compression must be None, 'infer', 'gzip' or 'zstd', not %r"
                         % (compression,))
    columns, rows = columns_of(obj, header)
    _core.write_columns(path, columns, rows, sep, compression)
    return path


_ = _options
