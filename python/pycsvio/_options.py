"""read_csv's arguments as the engine's options, checked, with pandas' spellings."""

import numbers

from . import _core

# What readFrame takes for missing when told no list: ReadOptions::missing's default.
DEFAULT_NA_VALUES = ("", "NA", "N/A", "n/a", "#N/A", "NULL", "null", "None")

_TYPES = {
    "int64": "int64",
    "int": "int64",
    "float64": "float64",
    "float": "float64",
    "bool": "bool",
    "boolean": "bool",
    "date": "date",
    "datetime": "datetime",
    "datetime64[ns]": "datetime",
    "str": "str",
    "object": "str",
    int: "int64",
    float: "float64",
    bool: "bool",
    str: "str",
}

_ENCODINGS = {
    "utf-8": "utf-8",
    "utf8": "utf-8",
    "utf_8": "utf-8",
    "latin-1": "latin-1",
    "latin1": "latin-1",
    "latin_1": "latin-1",
    "iso-8859-1": "latin-1",
    "iso8859-1": "latin-1",
    "cp1252": "cp1252",
    "windows-1252": "cp1252",
}


def one_byte(value, argument, allow_none=False):
    if value is None and allow_none:
        return None
    if not isinstance(value, str):
        raise TypeError("%s must be a one-character str, not %s" % (argument, type(value).__name__))
    if len(value) != 1 or len(value.encode("utf-8")) != 1:
        raise ValueError("%s must be one ASCII character, not %r" % (argument, value))
    if value == "\n":
        raise ValueError("%s cannot be a line feed" % argument)
    return value


def header_of(header):
    """True, False or None (infer) for pandas' spellings of header."""
    if isinstance(header, str):
        if header == "infer":
            return None
        raise ValueError("header must be 'infer', True, False, 0 or None, not %r" % header)
    if header is None or header is False:
        return False
    if header is True:
        return True
    if isinstance(header, numbers.Integral):
        if header == 0:
            return True
        raise ValueError("header must be 0 (the first record) or None, not %r" % header)
    raise TypeError("header must be 'infer', True, False, 0 or None, not %s" % type(header).__name__)


def comment_of(comment):
    """A byte, '' for none, or None (infer)."""
    if isinstance(comment, str) and comment == "infer":
        return None
    if comment is None:
        return ""
    return one_byte(comment, "comment")


def quote_of(quotechar):
    if quotechar is None or quotechar == "":
        return ""
    return one_byte(quotechar, "quotechar")


def sep_of(sep):
    """(delimiter or None to infer, whitespace-separated)."""
    if sep is None:
        return None, False
    if isinstance(sep, str) and sep in ("\\s+", r"\s+"):
        return None, True
    if sep == "\t" or isinstance(sep, str):
        return one_byte(sep, "sep"), False
    raise TypeError("sep must be a one-character str or None, not %s" % type(sep).__name__)


def skiprows_of(skiprows):
    if skiprows is None:
        return 0
    if isinstance(skiprows, bool) or not isinstance(skiprows, numbers.Integral):
        raise TypeError("skiprows must be an int (the lines skipped first), not %s"
                        % type(skiprows).__name__)
    if skiprows < 0:
        raise ValueError("skiprows cannot be negative: %r" % skiprows)
    return int(skiprows)


def decimal_of(decimal):
    value = one_byte(decimal, "decimal")
    if value not in ".,":
        raise ValueError("decimal must be '.' or ',', not %r" % decimal)
    return value


def threads_of(threads):
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError("threads must be an int, not %s" % type(threads).__name__)
    if threads < 0:
        raise ValueError("threads cannot be negative: %r (0 takes every core)" % threads)
    return int(threads)


def encoding_of(encoding):
    if not isinstance(encoding, str):
        raise TypeError("encoding must be a str, not %s" % type(encoding).__name__)
    try:
        return _ENCODINGS[encoding.lower()]
    except KeyError:
        raise ValueError(
            "encoding must be one of utf-8, latin-1 or cp1252, not %r" % encoding
        ) from None


def missing_of(na_values, keep_default_na):
    """The engine's (missing, no_missing) for pandas' na_values and keep_default_na."""
    if na_values is None:
        values = []
    elif isinstance(na_values, str):
        values = [na_values]
    elif isinstance(na_values, dict):
        raise TypeError("na_values by column is not supported: give one list for every column")
    else:
        values = list(na_values)
        for value in values:
            if not isinstance(value, str):
                raise TypeError("na_values must hold str, not %s" % type(value).__name__)
    if not keep_default_na:
        return values, not values
    if values:
        return list(DEFAULT_NA_VALUES) + [v for v in values if v not in DEFAULT_NA_VALUES], False
    return [], False


def column_types_of(dtype):
    if dtype is None:
        return []
    if not isinstance(dtype, dict):
        raise TypeError("dtype must be a dict of column (name or position) to type, not %s"
                        % type(dtype).__name__)
    result = []
    for key, value in dtype.items():
        if isinstance(key, bool) or not isinstance(key, (str, numbers.Integral)):
            raise TypeError("dtype: a column is a name or a position, not %r" % (key,))
        if isinstance(key, numbers.Integral) and key < 0:
            raise ValueError("dtype: a column position cannot be negative: %r" % key)
        name = value if not isinstance(value, str) else value.lower()
        try:
            kind = _TYPES[name]
        except (KeyError, TypeError):
            raise ValueError(
                "dtype: unknown type %r for column %r (int64, float64, bool, date, datetime, str)"
                % (value, key)
            ) from None
        result.append((int(key) if not isinstance(key, str) else key, kind))
    return result


def usecols_of(usecols):
    if usecols is None:
        return None
    if isinstance(usecols, (str, bytes)) or not hasattr(usecols, "__iter__"):
        raise TypeError("usecols must be a list of column names or positions")
    result = list(usecols)
    for entry in result:
        if isinstance(entry, bool) or not isinstance(entry, (str, numbers.Integral)):
            raise TypeError("usecols: a column is a name or a position, not %r" % (entry,))
    if all(isinstance(e, str) for e in result) or all(not isinstance(e, str) for e in result):
        return [e if isinstance(e, str) else int(e) for e in result]
    raise ValueError("usecols must be all names or all positions")


def detects(sep, header, comment):
    """Whether a read with these arguments detects a part of the dialect (they are checked
    later, in dialect_options)."""
    return sep is None or _infers(header) or _infers(comment)


def _infers(value):
    return isinstance(value, str) and value == "infer"


def dialect_options(source, sep, header, comment, quotechar, skiprows, decimal, encoding):
    """The engine's dialect options: the given ones, the rest as detection finds them."""
    delimiter, whitespace = sep_of(sep)
    header_flag = header_of(header)
    comment_byte = comment_of(comment)
    quote = quote_of(quotechar)
    options = {
        "quote": quote,
        "skip_lines": skiprows_of(skiprows),
        "decimal": decimal_of(decimal),
        "encoding": encoding_of(encoding),
    }
    needs_detection = (delimiter is None and not whitespace) or header_flag is None or \
        comment_byte is None
    if needs_detection:
        sample = source if not options["skip_lines"] else \
            _after_lines(source, options["skip_lines"])
        found = _core.detect(sample, delimiter, quote, comment_byte)
        if delimiter is None and not whitespace:
            if found["sep"] == "\\s+":
                whitespace = True
            else:
                delimiter = found["sep"]
        if header_flag is None:
            header_flag = found["header"]
        if comment_byte is None:
            comment_byte = found["comment"] or ""
    options["whitespace"] = whitespace
    if delimiter is not None:
        options["delimiter"] = delimiter
    options["header"] = bool(header_flag)
    options["comment"] = comment_byte
    return options


_SAMPLE_BYTES = 8 << 20


def _after_lines(source, lines):
    """What detection reads of a source whose first lines are skipped: up to 8 MiB of the
    text after them, cut after a line end."""
    if isinstance(source, bytes):
        text = source
    else:
        reader = _core.TextFile(source)
        text = b""
        while True:
            block = reader.read(1 << 20)
            text += block
            if not block or text.count(b"\n") >= lines and len(text) > _SAMPLE_BYTES:
                break
    start = 0
    for _ in range(lines):
        newline = text.find(b"\n", start)
        if newline < 0:
            return b""
        start = newline + 1
    sample = text[start:start + _SAMPLE_BYTES]
    if len(text) - start > _SAMPLE_BYTES:
        sample = sample[:sample.rfind(b"\n") + 1]
    return sample
