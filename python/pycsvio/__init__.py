"""pycsvio: delimited text files read by the csvio engine into pandas DataFrames and numpy
arrays without copying the values, and written back by its writer.

Functions
---------
read_csv
    A file as a pandas DataFrame, each column's type inferred from every cell.
read_matrix
    A numeric file as one 2-D float64 array: the engine's block itself.
read_columns
    A file as a dict of column name to numpy array, for code without pandas.
iter_csv
    A file as DataFrames of at most ``batch_rows`` rows, with the whole file's types.
detect
    A file's dialect (delimiter, quote, comment, header) as detection finds it.
to_csv
    A DataFrame or a 2-D array written through the library's writer.
"""

from . import _core
from ._api import Dialect, detect, iter_csv, read_columns, read_csv, read_matrix, to_csv

ReadError = _core.ReadError
ReadError.__module__ = "pycsvio"
__version__ = _core.__version__

__all__ = [
    "Dialect",
    "ReadError",
    "__version__",
    "detect",
    "iter_csv",
    "read_columns",
    "read_csv",
    "read_matrix",
    "to_csv",
]
