import os
from typing import IO, Any, Dict, Hashable, Iterator, List, Literal, Mapping, Optional, Sequence, Union

import numpy as np
import pandas as pd

__version__: str

Source = Union[str, os.PathLike[str], bytes, IO[bytes], IO[str]]
ColumnKey = Union[str, int]
TypeName = Union[
    Literal["int64", "float64", "bool", "date", "datetime", "str"], type
]

class ReadError(ValueError):
    path: Optional[str]
    line: Optional[int]
    column: Optional[int]
    kind: str

class Dialect:
    sep: str
    quotechar: Optional[str]
    comment: Optional[str]
    header: bool
    skiprows: int
    decimal: str
    encoding: str
    tie: bool
    explain: str
    def __init__(self, **fields: Any) -> None: ...
    def as_dict(self) -> Dict[str, Any]: ...

def read_csv(
    source: Source,
    *,
    sep: Optional[str] = ...,
    header: Union[Literal["infer"], bool, int, None] = ...,
    names: Optional[Sequence[str]] = ...,
    usecols: Optional[Union[Sequence[str], Sequence[int]]] = ...,
    dtype: Optional[Mapping[ColumnKey, TypeName]] = ...,
    na_values: Optional[Union[str, Sequence[str]]] = ...,
    keep_default_na: bool = ...,
    skiprows: int = ...,
    decimal: str = ...,
    comment: Optional[str] = ...,
    quotechar: Optional[str] = ...,
    encoding: str = ...,
    threads: int = ...,
) -> pd.DataFrame: ...
def read_columns(
    source: Source,
    *,
    sep: Optional[str] = ...,
    header: Union[Literal["infer"], bool, int, None] = ...,
    names: Optional[Sequence[str]] = ...,
    usecols: Optional[Union[Sequence[str], Sequence[int]]] = ...,
    dtype: Optional[Mapping[ColumnKey, TypeName]] = ...,
    na_values: Optional[Union[str, Sequence[str]]] = ...,
    keep_default_na: bool = ...,
    skiprows: int = ...,
    decimal: str = ...,
    comment: Optional[str] = ...,
    quotechar: Optional[str] = ...,
    encoding: str = ...,
    threads: int = ...,
) -> Dict[Hashable, np.ndarray]: ...
def read_matrix(
    source: Source,
    *,
    sep: Optional[str] = ...,
    header: Union[Literal["infer"], bool, int, None] = ...,
    usecols: Optional[Union[Sequence[str], Sequence[int]]] = ...,
    skiprows: int = ...,
    decimal: str = ...,
    comment: Optional[str] = ...,
    threads: int = ...,
) -> np.ndarray: ...
def iter_csv(
    source: Source,
    *,
    batch_rows: int = ...,
    sep: Optional[str] = ...,
    header: Union[Literal["infer"], bool, int, None] = ...,
    names: Optional[Sequence[str]] = ...,
    usecols: Optional[Union[Sequence[str], Sequence[int]]] = ...,
    dtype: Optional[Mapping[ColumnKey, TypeName]] = ...,
    na_values: Optional[Union[str, Sequence[str]]] = ...,
    keep_default_na: bool = ...,
    skiprows: int = ...,
    decimal: str = ...,
    comment: Optional[str] = ...,
    quotechar: Optional[str] = ...,
    encoding: str = ...,
    threads: int = ...,
) -> Iterator[pd.DataFrame]: ...
def detect(source: Source) -> Dialect: ...
def to_csv(
    obj: Union[pd.DataFrame, np.ndarray],
    path: Union[str, os.PathLike[str]],
    *,
    sep: str = ...,
    header: Union[bool, List[str]] = ...,
    compression: Optional[Literal["infer", "gzip", "zstd"]] = ...,
) -> str: ...
