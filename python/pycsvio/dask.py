"""Read delimited text files into a dask DataFrame with the csvio engine.

``pycsvio.dask.read_csv`` cuts each file into blocks of about `blocksize` bytes and reads it in
two rounds of tasks on the workers:

1. every block is summarized alone: where its records start and how many there are, for a
   start outside quotes and one inside a quoted cell, and per column the types that every cell
   fits, for the start outside quotes only. The client gets only these summaries (a few bytes
   per column) and chains them from the start of each file into a plan: each block's true
   start, its first row in the whole input, and the types of every column over every cell of
   every file. A block that starts inside a quoted cell (one with line breaks across the cut)
   is summarized again, with the types of that start, before the plan.
2. every block is read as a pandas DataFrame at those types.

So a quoted cell with line breaks across a block edge is read whole, a column's dtype never
depends on which rows a block holds (an integer column that turns decimal in the last block is
float64 in every partition), and the row index is global and known before the read: `divisions`
are known and ``len(ddf)`` needs no pass over the data. Summaries and reads together read about
twice the input, whatever the number of blocks.

Each partition is a `Partition`, a pandas DataFrame whose pickle carries its texts as one UTF-8
buffer (or, for texts that repeat, the distinct ones and a code per row), its integers and
datetimes as a first value, a step and narrow offsets where they fit, its doubles of a few
decimals as such integers, and its values as buffers beside the pickle, so that moving it between
dask's processes and to the client makes no str one by one and moves fewer bytes; and the numeric
columns that reductions take (``sum(numeric_only=True)``) are a column selection that dask
projects into the read.
"""

import glob
import os
import re

import numpy as np
import pandas as pd

from . import _api, _core, _frame, _options

__all__ = ["Partition", "read_csv"]

_UNITS = {"": 1, "b": 1, "kb": 10**3, "mb": 10**6, "gb": 10**9, "kib": 2**10, "mib": 2**20,
          "gib": 2**30, "k": 2**10, "m": 2**20, "g": 2**30}

# The engine's type names as the read options name them.
_OPTION_TYPES = {"bool": "bool", "int64": "int64", "double": "float64", "date": "date",
                 "timestamp": "datetime", "text": "str"}

_DTYPES = {"double": "float64", "date": "datetime64[ns]", "timestamp": "datetime64[ns, UTC]",
           "text": "object"}


def _bytes_of(blocksize):
    if isinstance(blocksize, bool):
        raise TypeError("blocksize must be a number of bytes or a text such as '64MiB'")
    if isinstance(blocksize, int):
        size = blocksize
    elif isinstance(blocksize, str):
        match = re.fullmatch(r"\s*([0-9]+(?:\.[0-9]*)?)\s*([A-Za-z]*)\s*", blocksize)
        if not match or match.group(2).lower() not in _UNITS:
            raise ValueError("blocksize: %r is no size (such as '64MiB')" % blocksize)
        size = int(float(match.group(1)) * _UNITS[match.group(2).lower()])
    else:
        raise TypeError("blocksize must be a number of bytes or a text such as '64MiB'")
    if size < 1:
        raise ValueError("blocksize must be at least 1 byte")
    return size


def _paths_of(source):
    if isinstance(source, (str, os.PathLike)):
        text = os.fspath(source)
        if glob.has_magic(text):
            paths = sorted(glob.glob(text))
            if not paths:
                raise FileNotFoundError("no file matches %r" % text)
            return paths
        return [text]
    if hasattr(source, "__iter__") and not isinstance(source, bytes):
        paths = [os.fspath(p) for p in source]
        if not paths:
            raise ValueError("no file to read")
        return paths
    raise TypeError("read_csv takes a path, a list of paths or a glob, not %s"
                    % type(source).__name__)


def _compressed(path):
    with open(path, "rb") as f:
        first = f.read(4)
    return first[:2] == b"\x1f\x8b" or first == b"\x28\xb5\x2f\xfd"


# The tasks: module functions, so that the workers find them by name.

def _summarize(path, begin, end, options, inside_quotes=True):
    return _core.summarize_range(path, begin, end, options, inside_quotes)


def _whole_info(path, options):
    return _core.whole_file_info(path, options)


def _pandas_dtype(kind, missing):
    if kind == "int64":
        return "Int64" if missing else "int64"
    if kind == "bool":
        return "boolean" if missing else "bool"
    return _DTYPES[kind]


def _typed(df, first, dtypes):
    import pandas as pd

    df.index = pd.RangeIndex(first, first + len(df))
    # By position: a file without a header has columns of one name, "".
    for position, dtype in enumerate(dtypes):
        if str(df.iloc[:, position].dtype) != dtype:
            df.isetitem(position, df.iloc[:, position].astype(dtype))
    return df


class Partition(pd.DataFrame):
    """A partition as `read_csv`'s tasks read it: a pandas DataFrame that travels between dask's
    processes (pickled) with each column of texts as one UTF-8 buffer and the texts' lengths
    (or its distinct texts and a code per row), which cost far less to send and to make str
    objects of again than a pickled str per cell. What pandas makes of one (a selection, a sum,
    a concatenation) is a plain DataFrame."""

    @property
    def _constructor(self):
        return pd.DataFrame

    def __reduce_ex__(self, protocol):
        from pandas.core.internals import BlockManager

        manager = self._mgr
        if not isinstance(manager, BlockManager):  # pandas' array manager: pickled as pandas does
            return pd.DataFrame(self).__reduce_ex__(protocol)
        return _partition_of, ([_block_state(block) for block in manager.blocks],
                               manager.axes, self.attrs, self.flags.allows_duplicate_labels)


def _array_state(values):
    """A numpy array as (form, values), contiguous: pickle would copy one whose rows lie apart
    into itself, and the receiver would copy it out again, where this copy is the sender's."""
    return "values", np.ascontiguousarray(values)


# The steps that a column of datetimes (as int64 nanoseconds) is tried for, the largest first:
# days, seconds, milliseconds, microseconds.
_TIME_STEPS = (86_400 * 10**9, 10**9, 10**6, 10**3)
_NARROW = (np.uint8, np.uint16, np.uint32)
_NAN_BITS = np.array([np.nan]).view(np.int64)[0]
# A float64 column is tried for the decimals of its first values, up to this many.
_MOST_DECIMALS = 9
_DECIMAL_SAMPLE = 1024


def _consumed(array):
    """An array that the receiver only reads to make the partition's own values: read-only, so
    that distributed hands it over as it came (it copies a frame that was compressed, to give a
    writable array a writable buffer)."""
    array.flags.writeable = False
    return array


def _narrowed(values, steps, low=None, high=None):
    """A 1-D int64 array as ("steps", first, step, offsets) where every value is
    first + step * offset and the offsets fit a narrower unsigned type; None where none does (or
    NaT is among them), and the array travels as it is. `low` and `high`: its least and
    greatest values, where known."""
    if low is None:
        low, high = int(values.min()), int(values.max())
    if low == np.iinfo(np.int64).min:  # NaT
        return None
    # Each value's distance from the lowest, exact as uint64 (int64 would overflow past 2**63).
    distances = (values - np.int64(low)).view(np.uint64)
    for step in steps:
        if step > 1 and (distances % np.uint64(step)).any():
            continue
        span = (high - low) // step
        for narrow in _NARROW:
            if span <= np.iinfo(narrow).max:
                offsets = distances // np.uint64(step) if step > 1 else distances
                return "steps", low, step, _consumed(offsets.astype(narrow))
        return None
    return None


def _decimals_of(sample):
    """The fewest decimals (0 to _MOST_DECIMALS) that write each of `sample`'s values exactly:
    each is its integer of that many decimals divided by a power of ten; None if none do."""
    for decimals in range(_MOST_DECIMALS + 1):
        scale = 10.0**decimals
        scaled = np.rint(sample * scale)
        if np.all(np.abs(scaled) < 2.0**53) and \
                np.array_equal((scaled.astype(np.int64) / scale).view(np.int64),
                               sample.view(np.int64)):
            return decimals
    return None


def _decimal(values):
    """A 1-D float64 array of values with a few decimals (as a file writes prices or
    measures) as ("decimal", decimals, narrowed integers, missing code): each value is an
    integer, narrowed as `_narrowed` narrows, divided by 10**decimals, which gives the same
    float64 again (a correctly rounded division, as a correctly rounded parse); NaN as a code
    past the integers. None for any other array (a NaN of other bits than numpy's among them)."""
    missing = np.isnan(values)
    anyMissing = missing.any()
    sample = values[:_DECIMAL_SAMPLE]
    sample = sample[~np.isnan(sample)]
    decimals = _decimals_of(sample) if len(sample) else None
    if decimals is None:
        return None
    scale = 10.0**decimals
    scaled = values * scale
    np.rint(scaled, out=scaled)
    if anyMissing:
        scaled[missing] = 0.0
    low, high = scaled.min(), scaled.max()
    if not (-2.0**53 < low and high < 2.0**53):
        return None
    integers = scaled.astype(np.int64)
    again = integers / scale
    if anyMissing:
        again[missing] = np.nan
    # Bit for bit: -0.0 would come back 0.0, and a NaN must have numpy's bits.
    if not np.array_equal(again.view(np.int64), values.view(np.int64)):
        return None
    low, high = int(low), int(high)
    code = None
    if anyMissing:
        code = high = high + 1
        integers[missing] = code
    narrowed = _narrowed(integers, (1,), low, high)
    return None if narrowed is None else ("decimal", decimals, narrowed, code)


def _rows_state(values, narrow):
    """A 2-D block (columns x rows) of int64 or float64 as (form, values): each row `narrow`ed
    where it can be, so that fewer bytes travel."""
    values = np.ascontiguousarray(values)
    if values.size == 0 or values.ndim > 2:
        return "values", values
    flat = values.reshape(1, -1) if values.ndim == 1 else values
    rows = [narrow(row) for row in flat]
    if not any(row is not None for row in rows):
        return "values", values
    return "narrowed", (values.shape, values.dtype.str,
                        [row if row is not None else ("values", flat[k])
                         for k, row in enumerate(rows)])


def _block_state(block):
    """A block as (form, values, placement, dtypes): its texts packed, its integers and datetimes
    (as int64: pickle copies datetime64 arrays into itself) narrowed where they fit, with their
    dtypes, other values as they are."""
    values, placement = block.values, block.mgr_locs.indexer
    if isinstance(values, pd.arrays.DatetimeArray):
        times = values._ndarray
        return _rows_state(times.view("int64"), lambda row: _narrowed(row, _TIME_STEPS + (1,))) \
            + (placement, (times.dtype, values.dtype))
    if isinstance(values, np.ndarray):
        if values.dtype == object:
            packed = [_core.pack_texts(row) for row in values]
            if all(texts is not None for texts in packed):
                packed = [tuple(_consumed(part) if isinstance(part, np.ndarray) else part
                                for part in texts) for texts in packed]
                return "texts", packed, placement, None
        if values.dtype == np.int64 and values.ndim == 2:
            return _rows_state(values, lambda row: _narrowed(row, (1,))) + (placement, None)
        if values.dtype == np.float64 and values.ndim == 2:
            return _rows_state(values, _decimal) + (placement, None)
        return _array_state(values) + (placement, None)
    return "values", values, placement, None


def _widened_into(target, row):
    """Fills `target` (int64) with the values of a ("steps", first, step, offsets) row. The
    arithmetic wraps as int64 does, and its result is each value again."""
    _form, first, step, offsets = row
    if not isinstance(offsets, np.ndarray) or offsets.dtype not in _NARROW or \
            offsets.shape != target.shape:
        raise ValueError("a partition's narrowed integers are not as they were packed")
    target[...] = offsets
    if step != 1:
        target *= np.int64(step)
    target += np.int64(first)


def _widened(shape, dtype, rows):
    """The int64 or float64 block of `_rows_state`'s rows."""
    out = np.empty((len(rows), shape[-1]), dtype=dtype)
    for k, row in enumerate(rows):
        target = out[k]
        if row[0] == "values":
            target[...] = row[1]
        elif row[0] == "steps":
            _widened_into(target.view(np.int64), row)
        else:
            _form, decimals, integers, code = row
            whole = np.empty(target.shape, dtype=np.int64)
            _widened_into(whole, integers)
            # The same division that _decimal checked, which gives each value again.
            np.divide(whole, 10.0**decimals, out=target)
            if code is not None:
                target[whole == code] = np.nan
    return out.reshape(shape)


def _array_of(form, values):
    if form == "values":
        return values
    if form == "narrowed":
        return _widened(*values)
    values = [_core.unpack_texts(*texts) for texts in values]
    return values[0].reshape(1, -1) if len(values) == 1 else np.stack(values)


def _partition_of(blocks, axes, attrs, allows_duplicate_labels):
    from pandas.core.internals import BlockManager
    from pandas.core.internals.api import make_block

    made = []
    for form, values, placement, dtypes in blocks:
        values = _array_of(form, values)
        if dtypes is not None:
            values = pd.arrays.DatetimeArray(values.view(dtypes[0]), dtype=dtypes[1], copy=False)
        made.append(make_block(values, placement=placement, ndim=2))
    part = Partition(BlockManager(made, axes))
    part.attrs = attrs
    part.flags.allows_duplicate_labels = allows_duplicate_labels
    return part


class _ReadPart:
    """The task that reads one part. dask's column projection (``ddf[["a", "b"]]``, and the
    numeric columns that ``sum(numeric_only=True)`` takes) reaches it as `columns`: the planned
    read selects them, and the other cells are only passed over (the plan's types hold for every
    cell), never converted, made arrays or Python objects."""

    def __init__(self, options, types, dtypes, names, columns=None):
        self.options, self.types, self.dtypes, self.names = options, types, dtypes, names
        self._columns = columns

    @property
    def columns(self):
        return self._columns

    def project_columns(self, columns):
        columns = list(columns)
        # By name only where names are unique; a file without a header has its columns
        # labelled by their positions, and is read whole.
        if columns == list(self.names) or len(set(self.names)) != len(self.names) or \
                not self.options.get("header"):
            return self
        return _ReadPart(self.options, self.types, self.dtypes, self.names, columns)

    def __call__(self, part):
        kind, path, plan, first = part
        positions = None
        if self._columns is not None:
            positions = [self.names.index(name) for name in self._columns]
        if kind == "range":
            kept = None if positions is None else sorted(positions)
            read = _core.read_planned(plan, 0, self.options, self.types, usecols=kept)
        else:
            whole = dict(self.options)
            whole["column_types"] = [(c, _OPTION_TYPES[kind])
                                     for c, kind in enumerate(self.types)]
            read = _core.read_frame(path, whole)
            kept = None
        # Without a header, columns are labelled by their positions, as pycsvio.read_csv does.
        read["positional"] = not self.options.get("header")
        df = _frame.dataframe(read)
        if positions is None:
            return Partition(_typed(df, first, self.dtypes))
        if kept is None:
            df = df.iloc[:, sorted(positions)]
        df = _typed(df, first, [self.dtypes[p] for p in sorted(positions)])
        return Partition(df if positions == sorted(positions) else df[self._columns])


def _with_starts_in_quotes(paths, compressed, results, size, options):
    """The summaries, those of the ranges that start inside a quoted cell (a cell with line
    breaks across a cut) made again with that start, which the first round leaves out."""
    import dask

    again = []
    for file, (p, whole, result) in enumerate(zip(paths, compressed, results)):
        if not whole:
            for index in _core.ranges_starting_in_quotes(list(result)):
                again.append((file, p, index, len(result)))
    if not again:
        return results
    made = dask.compute(*[dask.delayed(_summarize, pure=True)(
        p, index * size, os.path.getsize(p) if index + 1 == count else (index + 1) * size,
        options) for _file, p, index, count in again])
    results = [list(result) for result in results]
    for (file, _p, index, _count), summary in zip(again, made):
        results[file][index] = summary
    return results


def _fixed_positions(dtype, names):
    positions = set()
    for key, _kind in _options.column_types_of(dtype):
        if isinstance(key, str):
            if key in names:
                positions.add(names.index(key))
        else:
            positions.add(key)
    return positions


def _merged_columns(infos, paths, fixed):
    """The columns over every file: the first file's names, the types that every cell of every
    file fits, and whether a cell may be missing."""
    names = infos[0]["names"]
    possible = [0x3F] * len(names)
    missing = [False] * len(names)
    for info, path in zip(infos, paths):
        if info["names"] != names:
            raise ValueError("%s has the columns %r, not those of %s: %r"
                             % (path, info["names"], paths[0], names))
        possible = [a & b for a, b in zip(possible, info["possible"])]
        missing = [a or b for a, b in zip(missing, info["missing"])]
    types = [infos[0]["types"][c] if c in fixed else _core.type_of_possible(possible[c])
             for c in range(len(names))]
    missing = [m or c in fixed for c, m in enumerate(missing)]
    return names, types, missing


def read_csv(path, *, blocksize="64MiB", sep=None, header="infer", dtype=None, na_values=None,
             keep_default_na=True, skiprows=0, decimal=".", comment="infer", quotechar='"',
             encoding="utf-8", threads=1):
    """Read one file, a list of files or a glob into a dask DataFrame.

    Parameters
    ----------
    path : str, os.PathLike, list of them, or a glob ("data/*.csv")
        Paths that every worker can read. Several files must have the same columns; each
        file's header is read once. A gzip or zstd file is one partition (it cannot be split).
    blocksize : int or str, default "64MiB"
        About how many bytes a partition reads ("1KiB", "64MiB", "1GB" or a number).
    sep, header, dtype, na_values, keep_default_na, skiprows, decimal, comment, quotechar, encoding
        As for `pycsvio.read_csv`. What is detected (sep=None, header="infer",
        comment="infer") is detected once, from the first file, on the client.
    threads : int, default 1
        Threads that parse within one task; dask's workers run the tasks side by side.

    Returns
    -------
    dask.dataframe.DataFrame
        Its dtypes are those of `pycsvio.read_csv` of the concatenated files, exact over every
        cell; its index is the row's position in the whole input, with known divisions.

    Raises
    ------
    ValueError
        For a file whose columns differ from the first file's (named), or as
        `pycsvio.read_csv` raises (ReadError for records that cannot be read).
    """
    import dask
    import dask.dataframe as dd
    import pandas as pd

    paths = _paths_of(path)
    size = _bytes_of(blocksize)
    options = _api._frame_options(paths[0], sep, header, comment, quotechar, skiprows, decimal,
                                  encoding, dtype, na_values, keep_default_na, threads)
    compressed = [_compressed(p) for p in paths]
    tasks = []
    for p, whole in zip(paths, compressed):
        if whole:
            tasks.append([dask.delayed(_whole_info, pure=True)(p, options)])
            continue
        length = os.path.getsize(p)
        cuts = list(range(0, length, size)) + [length]
        if len(cuts) == 1:
            cuts.append(length)  # an empty file: one empty range
        tasks.append([dask.delayed(_summarize, pure=True)(p, a, b, options, False)
                      for a, b in zip(cuts[:-1], cuts[1:])])
    results = _with_starts_in_quotes(paths, compressed, dask.compute(*tasks), size, options)
    plans, infos = [], []
    for whole, result in zip(compressed, results):
        if whole:
            plans.append(None)
            infos.append(result[0])
        else:
            plan = _core.plan_split(list(result), options)
            plans.append(plan)
            infos.append(_core.plan_info(plan))
    fixed = _fixed_positions(dtype, infos[0]["names"])
    names, types, missing = _merged_columns(infos, paths, fixed)
    dtypes = [_pandas_dtype(kind, m) for kind, m in zip(types, missing)]

    parts, starts = [], []
    row = 0
    for p, plan, info in zip(paths, plans, infos):
        if plan is None:
            if info["rows"] > 0:
                parts.append(("whole", p, None, row))
                starts.append(row)
            row += info["rows"]
            continue
        for index, (_begin, _end, _first, rows) in enumerate(info["ranges"]):
            if rows > 0:
                parts.append(("range", p, _core.plan_of_range(plan, index), row))
                starts.append(row)
                row += rows
    meta = pd.DataFrame({k: pd.Series([], dtype=d) for k, d in enumerate(dtypes)},
                        index=pd.RangeIndex(0))
    meta.columns = pd.Index(names, dtype=object) if options.get("header") else \
        pd.RangeIndex(len(names))
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    divisions = tuple(starts) + (row - 1,)
    ddf = dd.from_map(_ReadPart(options, types, dtypes, names), parts, meta=meta,
                      divisions=divisions, label="pycsvio-read-csv", enforce_metadata=False)
    return _with_length(ddf, row)


def _with_length(ddf, rows):
    """The frame, whose len() is the row count the plan found, with no pass over the data, and
    whose numeric columns (what ``sum(numeric_only=True)`` and the other reductions of numeric
    columns take) are a selection, which reaches the read as a projection: the other columns
    never become arrays or str objects. A frame that dask makes again of the same class
    (persist, random_split) counts its rows."""
    base = type(ddf)

    def length(self):
        known = self.__dict__.get("_pycsvio_rows")
        return known if known is not None else base.__len__(self)

    def numeric_data(self, how="any", subset=None):
        numeric = list(self._meta._get_numeric_data().columns)
        if self.columns.is_unique and 0 < len(numeric) < len(self.columns):
            return self[numeric]
        return base._get_numeric_data(self, how=how, subset=subset)

    ddf.__class__ = type("DataFrame", (base,), {"__len__": length,
                                                "_get_numeric_data": numeric_data,
                                                "__module__": base.__module__})
    object.__setattr__(ddf, "_pycsvio_rows", rows)
    return ddf
