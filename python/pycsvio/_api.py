"""The public functions of pycsvio (see the package's docstring)."""

from . import _batches, _core, _frame, _options, _write
from ._sources import open_source

__all__ = ["Dialect", "detect", "iter_csv", "read_columns", "read_csv", "read_matrix", "to_csv"]


def _frame_options(source, sep, header, comment, quotechar, skiprows, decimal, encoding, dtype,
                   na_values, keep_default_na, threads):
    options = _options.dialect_options(source, sep, header, comment, quotechar, skiprows,
                                       decimal, encoding)
    missing, no_missing = _options.missing_of(na_values, keep_default_na)
    if missing:
        options["missing"] = missing
    options["no_missing"] = no_missing
    options["column_types"] = _options.column_types_of(dtype)
    options["threads"] = _options.threads_of(threads)
    return options


def _names_of(names):
    if names is None:
        return None
    if isinstance(names, (str, bytes)) or not hasattr(names, "__iter__"):
        raise TypeError("names must be a list of column names")
    return [str(name) for name in names]


def _read_columns(source, sep, header, names, usecols, dtype, na_values, keep_default_na,
                  skiprows, decimal, comment, quotechar, encoding, threads, blocks):
    names = _names_of(names)
    if names is not None and isinstance(header, str) and header == "infer":
        header = None  # as pandas: names given, no header record unless header says so
    usecols = _options.usecols_of(usecols)
    if names is not None and dtype:
        # dtype by the names given: by position for the engine.
        dtype = {(names.index(k) if isinstance(k, str) and k in names else k): v
                 for k, v in dtype.items()}
    with open_source(source) as opened:
        if _options.detects(sep, header, comment):
            opened.read_whole()  # a pipe: detection samples what the read reads
        options = _frame_options(opened.engine_source, sep, header, comment, quotechar,
                                 skiprows, decimal, encoding, dtype, na_values, keep_default_na,
                                 threads)
        if names is not None and usecols is not None:
            usecols = [names.index(u) if isinstance(u, str) and u in names else u
                       for u in usecols]
            for entry in usecols:
                if isinstance(entry, str):
                    raise ValueError("usecols: no column named %r in names" % entry)
        read = _core.read_frame(opened.engine_source, options, usecols, blocks)
    if names is None and not options["header"]:
        # As pandas: without a header, columns are labelled by their positions in the file.
        read["names"] = sorted(set(usecols)) if usecols is not None else \
            list(range(len(read["names"])))
        read["positional"] = usecols is None
    if names is not None:
        if usecols is not None and len(names) != len(read["names"]):
            names = [names[i] for i in sorted(set(usecols)) if i < len(names)]
        if len(names) != len(read["names"]):
            raise ValueError("names gives %d names for %d columns" % (len(names),
                                                                      len(read["names"])))
        read["names"] = names
    return read


def read_csv(source, *, sep=None, header="infer", names=None, usecols=None, dtype=None,
             na_values=None, keep_default_na=True, skiprows=0, decimal=".", comment="infer",
             quotechar='"', encoding="utf-8", threads=0):
    """Read a delimited text file into a pandas DataFrame.

    Each column's type is inferred from every one of its cells (no sample decides early):
    the first of bool, integer, double, date, timestamp and text that holds every cell that is
    not missing. The numeric columns' values are the engine's own memory, handed to pandas
    without a copy, one 2-D block per dtype.

    Parameters
    ----------
    source : str, os.PathLike, bytes or file object
        A path, or a binary or text file object (``open(path, "rb")``, ``io.BytesIO``,
        ``io.StringIO``, ``sys.stdin.buffer``). gzip and zstd files are told by their first
        bytes.
    sep : str or None, default None
        The delimiter, one character; ``"\\s+"`` for runs of spaces and tabs. None detects it.
    header : "infer", bool, 0 or None, default "infer"
        Whether the first record holds the column names: True or 0 yes, False or None no,
        "infer" as detection finds (no header when `names` is given).
    names : list of str, optional
        The column names to use; with ``header=0`` they replace the file's.
    usecols : list of str or list of int, optional
        The columns to keep, by name or position; they stay in file order.
    dtype : dict, optional
        Column (name or position) to type: "int64", "float64", "bool", "date", "datetime",
        "str", or the Python types int, float, bool, str. A cell that does not fit its type is a
        missing value.
    na_values : str or list of str, optional
        Cells taken for missing values, besides the defaults ("", "NA", "N/A", "n/a", "#N/A",
        "NULL", "null", "None") unless `keep_default_na` is False.
    keep_default_na : bool, default True
        Whether the default missing markers count. False without `na_values`: no cell is missing.
    skiprows : int, default 0
        Lines skipped before anything else (a preamble).
    decimal : {".", ","}, default "."
        The decimal mark of numbers.
    comment : str, "infer" or None, default "infer"
        Lines starting with this character are skipped; None: no comment lines; "infer": as
        detection finds.
    quotechar : str or None, default '"'
        The quote character; None turns quoting off.
    encoding : {"utf-8", "latin-1", "cp1252"}, default "utf-8"
        How the file's bytes are text.
    threads : int, default 0
        Threads that parse; 0 takes every core. The result never depends on it.

    Returns
    -------
    pandas.DataFrame
        Columns of dtype int64 (nullable "Int64" where a value is missing), float64 (missing as
        NaN), bool ("boolean" with missing values), datetime64[ns] for dates (object of
        datetime.date for a date outside its range), datetime64[ns, UTC] for timestamps, and
        object of str for texts (missing as NaN).

    Raises
    ------
    FileNotFoundError, IsADirectoryError, PermissionError
        As open() raises them.
    ValueError, TypeError
        For a bad argument, naming it.
    ReadError
        When the file cannot be read (a ValueError with path, line, column and kind).
    KeyboardInterrupt
        Ctrl-C stops a long read within half a second.

    Examples
    --------
    >>> df = pycsvio.read_csv("trips.csv")  # doctest: +SKIP
    >>> df = pycsvio.read_csv("data.csv", sep=";", decimal=",", usecols=["id", "price"])
    ... # doctest: +SKIP
    """
    read = _read_columns(source, sep, header, names, usecols, dtype, na_values, keep_default_na,
                         skiprows, decimal, comment, quotechar, encoding, threads, True)
    return _frame.dataframe(read)


def read_columns(source, *, sep=None, header="infer", names=None, usecols=None, dtype=None,
                 na_values=None, keep_default_na=True, skiprows=0, decimal=".", comment="infer",
                 quotechar='"', encoding="utf-8", threads=0):
    """Read a delimited text file into a dict of column name to numpy array, without pandas.

    The arguments and the column types are those of `read_csv`; each array views the engine's
    memory. A column with missing values is a ``numpy.ma.MaskedArray`` whose mask marks them.

    Returns
    -------
    dict of str to numpy.ndarray
        int64, float64, bool, datetime64[ns] (dates and UTC timestamps) and object (texts, and
        dates outside datetime64[ns]) arrays, in file order.
    """
    read = _read_columns(source, sep, header, names, usecols, dtype, na_values, keep_default_na,
                         skiprows, decimal, comment, quotechar, encoding, threads, False)
    return _frame.column_dict(read)


def read_matrix(source, *, sep=None, header="infer", usecols=None, skiprows=0, decimal=".",
                comment="infer", threads=0):
    """Read a numeric file into one 2-D float64 array.

    The array is the engine's block itself, C-contiguous, rows x columns: nothing is copied,
    and freeing the array frees the block. A cell that holds no number is NaN.

    Parameters
    ----------
    source : str, os.PathLike, bytes or file object
        As for `read_csv`.
    sep, header, skiprows, decimal, comment, threads
        As for `read_csv`.
    usecols : list of str or list of int, optional
        The columns to keep, by name or position, in the order given.

    Returns
    -------
    numpy.ndarray
        float64, shape (rows, columns).

    Raises
    ------
    ReadError
        A record of another width than the first (kind "width"), or a read failure.
    """
    usecols = _options.usecols_of(usecols)
    with open_source(source) as opened:
        if _options.detects(sep, header, comment):
            opened.read_whole()
        options = _options.dialect_options(opened.engine_source, sep, header, comment, '"',
                                           skiprows, decimal, "utf-8")
        del options["encoding"]
        options["threads"] = _options.threads_of(threads)
        if usecols is not None:
            options["columns"] = usecols
        return _core.read_matrix(opened.engine_source, options)["values"]


class Dialect:
    """How a file is written, as `detect` finds it.

    Attributes
    ----------
    sep : str
        The delimiter ("\\s+" for runs of spaces and tabs).
    quotechar : str or None
        The quote character; None: no quoting.
    comment : str or None
        The comment character; None: no comment lines.
    header : bool
        Whether the first record holds the column names.
    skiprows : int
        Lines before the table.
    decimal : str
        The decimal mark.
    encoding : str
        "utf-8", "latin-1" or "cp1252".
    tie : bool
        The runner-up scored the same: the guess is the candidate order's.
    explain : str
        Why the runner-up lost, as a sentence.
    """

    __slots__ = ("sep", "quotechar", "comment", "header", "skiprows", "decimal", "encoding",
                 "tie", "explain")

    def __init__(self, **fields):
        for name in self.__slots__:
            setattr(self, name, fields[name])

    def as_dict(self):
        """The fields as a dict."""
        return {name: getattr(self, name) for name in self.__slots__}

    def __eq__(self, other):
        return isinstance(other, Dialect) and self.as_dict() == other.as_dict()

    def __repr__(self):
        return "Dialect(%s)" % ", ".join("%s=%r" % item for item in self.as_dict().items())


def detect(source):
    """Detect a file's dialect: its delimiter, quote, comment and header.

    Parameters
    ----------
    source : str, os.PathLike, bytes or file object
        As for `read_csv`.

    Returns
    -------
    Dialect
    """
    with open_source(source) as opened:
        return Dialect(**_core.detect(opened.engine_source))


def iter_csv(source, *, batch_rows=1_000_000, sep=None, header="infer", names=None,
             usecols=None, dtype=None, na_values=None, keep_default_na=True, skiprows=0,
             decimal=".", comment="infer", quotechar='"', encoding="utf-8", threads=0):
    """Read a file as DataFrames of at most `batch_rows` rows each.

    Every batch has the whole file's column types: a first pass over the file finds them, batch
    by batch, and the second reads each batch with them, so that memory stays within a batch
    (its text and its frame) whatever the file's size. A column is nullable ("Int64",
    "boolean") in every batch when any batch has a missing value in it.

    Parameters
    ----------
    source : str, os.PathLike, bytes or file object
        As for `read_csv` (a file object, or a path to a pipe, is read whole first).
    batch_rows : int, default 1_000_000
        The most rows a batch holds.
    sep, header, names, usecols, dtype, na_values, keep_default_na, skiprows, decimal,
    comment, quotechar, encoding, threads
        As for `read_csv`.

    Yields
    ------
    pandas.DataFrame
        The batches in file order, with a RangeIndex from 0 each.
    """
    if isinstance(batch_rows, bool) or not isinstance(batch_rows, int):
        raise TypeError("batch_rows must be an int, not %s" % type(batch_rows).__name__)
    if batch_rows < 1:
        raise ValueError("batch_rows must be at least 1, not %d" % batch_rows)
    names = _names_of(names)
    if names is not None and isinstance(header, str) and header == "infer":
        header = None
    usecols = _options.usecols_of(usecols)
    opened = open_source(source).read_whole()  # a pipe: the two passes read the same text
    try:
        options = _frame_options(opened.engine_source, sep, header, comment, quotechar,
                                 skiprows, decimal, encoding, dtype, na_values, keep_default_na,
                                 threads)
        if names is not None and usecols is not None:
            usecols = [names.index(u) if isinstance(u, str) and u in names else u
                       for u in usecols]
        if names is not None and usecols is not None:
            names = [names[i] for i in sorted(set(usecols)) if i < len(names)]
        yield from _batches.iter_frames(opened.engine_source, options, usecols, names,
                                        batch_rows)
    finally:
        opened.close()


to_csv = _write.to_csv
