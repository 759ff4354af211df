"""iter_csv: a file read batch by batch, each batch parsed by the engine with the whole file's
column types, found by a first pass over the same batches (which also finds where they end)."""

import io

import numpy as np

from . import _core, _frame

_BLOCK_BYTES = 1 << 24
_LINE_START = 0

# The types a column's cells fit, from the type one batch inferred: the file's type is the
# first (in inference order) that every batch's cells fit.
_ORDER = ("bool", "int64", "float64", "date", "datetime", "str")
_FITS = {
    "bool": {"bool", "str"},
    "int64": {"int64", "float64", "str"},
    "float64": {"float64", "str"},
    "date": {"date", "str"},
    "datetime": {"datetime", "str"},
    "str": {"str"},
}
_KIND_TYPES = {"float64": "float64", "int64": "int64", "Int64": "int64", "bool": "bool",
               "boolean": "bool", "datetime64[ns]": "date", "date": "date",
               "timestamp": "datetime", "text": "str"}


class _Reader:
    """A source's text in blocks: a path (decompressed) or bytes."""

    def __init__(self, engine_source):
        if isinstance(engine_source, bytes):
            self._file = io.BytesIO(engine_source)
        else:
            self._file = _core.TextFile(engine_source)

    def read(self, size):
        return self._file.read(size)


def _grammar(options):
    return (options.get("delimiter", ","), options.get("quote", ""), options.get("comment", ""),
            bool(options.get("whitespace", False)))


class _Batches:
    """A source's text in batches of at most `batch_rows` records, each batch's text the
    skipped lines and the header record (the prefix, which belongs to every batch), then its
    records. The first pass over the text finds where the batches end with the record scanner;
    a later pass cuts the text at the same places without scanning it again."""

    def __init__(self, engine_source, options, batch_rows):
        self._source = engine_source
        self._options = options
        self._batch_rows = batch_rows
        self._lengths = None  # after the first pass: each batch's bytes after the prefix
        self._prefix = b""

    def __iter__(self):
        if self._lengths is None:
            return self._first_pass()
        return self._again()

    def _first_pass(self):
        delimiter, quote, comment, whitespace = _grammar(self._options)
        reader = _Reader(self._source)
        buffer = bytearray()
        done = False
        lengths = []

        def fill():
            nonlocal done
            block = reader.read(_BLOCK_BYTES)
            if not block:
                done = True
            buffer.extend(block)

        def scan(start, wanted, state):
            return _core.scan_records(buffer, start, delimiter, quote, comment, whitespace,
                                      wanted, state)

        # The skipped lines, their quotes unread, and the header record belong to every batch.
        prefix_end = 0
        for _ in range(self._options.get("skip_lines", 0)):
            while True:
                newline = buffer.find(b"\n", prefix_end)
                if newline >= 0 or done:
                    break
                fill()
            prefix_end = len(buffer) if newline < 0 else newline + 1
        if self._options.get("header"):
            state = _LINE_START
            scanned = prefix_end
            while True:
                end, found, state = scan(scanned, 1, state)
                if found:
                    prefix_end = end
                    break
                scanned = len(buffer)
                if done:
                    prefix_end = len(buffer)
                    break
                fill()
        prefix = self._prefix = bytes(buffer[:prefix_end])
        del buffer[:prefix_end]  # from the front: CPython moves the bytearray's start

        state = _LINE_START
        scanned = 0
        records = 0
        while True:
            if scanned >= len(buffer) and not done:
                fill()
            if scanned < len(buffer):
                end, found, state = scan(scanned, self._batch_rows - records, state)
                records += found
                if records >= self._batch_rows:
                    lengths.append(end)
                    yield _joined(prefix, buffer, end)
                    del buffer[:end]
                    scanned = 0
                    records = 0
                    state = _LINE_START
                    continue
                scanned = len(buffer)
            if done:
                if buffer.strip():
                    lengths.append(len(buffer))
                    yield _joined(prefix, buffer, len(buffer))
                self._lengths = lengths
                return

    def _again(self):
        reader = _Reader(self._source)
        buffer = bytearray()
        skip = len(self._prefix)
        for length in self._lengths:
            while len(buffer) < skip + length:
                block = reader.read(_BLOCK_BYTES)
                if not block:
                    raise _core.ReadError("the file changed between iter_csv's two passes")
                buffer.extend(block)
            del buffer[:skip]
            skip = 0
            yield _joined(self._prefix, buffer, length)
            del buffer[:length]


def _joined(prefix, buffer, length):
    """The prefix and the first `length` bytes of `buffer`, as bytes, in one copy."""
    with memoryview(buffer) as view:
        return b"".join((prefix, view[:length]))


class _FileTypes:
    """What the first pass learns of each column over every batch."""

    def __init__(self):
        self.names = None
        self.fits = []      # per column: the set of types every batch's cells fit
        self.missing = []   # per column: a missing value in some batch
        self.date_objects = []  # per column: a date outside datetime64[ns]

    def add(self, read):
        """Adds a batch's read_frame_kinds."""
        if self.names is None:
            self.names = list(read["names"])
            width = len(self.names)
            self.fits = [set(_ORDER) for _ in range(width)]
            self.missing = [False] * width
            self.date_objects = [False] * width
        for position, (kind, missing, all_missing) in enumerate(read["kinds"]):
            if position >= len(self.fits):
                raise _core.ReadError("a batch has more columns than the first one")
            if not all_missing:
                self.fits[position] &= _FITS[_KIND_TYPES[kind]]
            if missing:
                self.missing[position] = True
            if kind == "date":
                self.date_objects[position] = True

    def column_types(self):
        return [(c, next(t for t in _ORDER if t in fits)) for c, fits in enumerate(self.fits)]


def _read_batch(text, options, usecols):
    return _core.read_frame(text, options, usecols, False)


def iter_frames(engine_source, options, usecols, names, batch_rows):
    """DataFrames of at most batch_rows rows, each with the whole file's dtypes."""
    import pandas as pd

    types = _FileTypes()
    batches = _Batches(engine_source, options, batch_rows)
    for text in batches:
        types.add(_core.read_frame_kinds(text, options))
    if types.names is None:
        return
    fixed = dict(options)
    given = {key: kind for key, kind in options.get("column_types", [])}
    file_types = dict(types.column_types())
    file_types.update({k: v for k, v in given.items() if isinstance(k, int)})
    fixed["column_types"] = [(c, t) for c, t in file_types.items()] + \
        [(k, v) for k, v in given.items() if not isinstance(k, int)]
    for text in batches:
        read = _read_batch(text, fixed, usecols)
        yield _batch_frame(read, types, usecols, names, pd, options.get("header", False))


def _batch_frame(read, types, usecols, names, pd, header):
    """One batch as a DataFrame whose dtypes are the file's: nullable where the file has a
    missing value, object dates where a date lies outside datetime64[ns]."""
    kept = _kept_positions(types.names, usecols)
    columns = {}
    for position, kind, values, mask in read["columns"]:
        file_position = kept[position]
        missing_in_file = types.missing[file_position]

        if mask is None:
            mask = np.zeros(len(values), dtype=bool)
        if kind == "int64" and missing_in_file:
            kind = "Int64"
        elif kind == "bool" and missing_in_file:
            kind = "boolean"
        elif kind == "datetime64[ns]" and types.date_objects[file_position]:
            values = pd.Series(values).dt.date.astype(object).where(~mask, None).to_numpy()
            kind = "date"
        columns[position] = _frame.column_array(kind, values, mask)
    frame = pd.DataFrame({i: columns[i] for i in range(len(read["names"]))})
    if names is not None:
        frame.columns = pd.Index(names, dtype=object)
    elif header:
        frame.columns = pd.Index(read["names"], dtype=object)
    elif usecols is not None:  # as read_csv: labelled by their positions in the file
        frame.columns = pd.Index(kept, dtype=object)
    else:
        frame.columns = pd.RangeIndex(len(kept))
    return frame


def _kept_positions(names, usecols):
    if usecols is None:
        return list(range(len(names)))
    keep = set()
    for entry in usecols:
        if isinstance(entry, int):
            keep.add(entry)
        else:
            keep.update(i for i, name in enumerate(names) if name == entry)
    return sorted(keep)
