"""pandas DataFrames from the engine's columns, without copying their values."""

import numpy as np


def _pandas():
    import pandas

    return pandas


def column_array(kind, values, mask):
    """One column as a pandas array (or a numpy array for the plain dtypes)."""
    pd = _pandas()
    if kind == "Int64":
        return pd.arrays.IntegerArray(values, mask, copy=False)
    if kind == "boolean":
        return pd.arrays.BooleanArray(values, mask, copy=False)
    if kind == "timestamp":
        return pd.arrays.DatetimeArray(values, dtype=pd.DatetimeTZDtype(tz="UTC"), copy=False)
    return values


def dataframe(read, names=None):
    """A DataFrame of one block per plain dtype (float64, int64, bool, datetime64[ns]), laid
    over the engine's memory, and one block for each other column."""
    pd = _pandas()
    from pandas.core.internals import BlockManager
    from pandas.core.internals.api import make_block

    columns = read["names"] if names is None else list(names)
    rows = read["rows"]
    blocks = []
    for _dtype, values, positions in read["blocks"]:
        blocks.append(make_block(values, placement=positions, ndim=2))
    for position, kind, values, mask in read["columns"]:
        array = column_array(kind, values, mask)
        if isinstance(array, np.ndarray):
            array = array.reshape(1, -1)
        blocks.append(make_block(array, placement=[position], ndim=2))
    labels = pd.RangeIndex(len(columns)) if read.get("positional") and names is None \
        else pd.Index(columns, dtype=object)
    axes = [labels, pd.RangeIndex(rows)]
    return pd.DataFrame(BlockManager(blocks, axes))


def column_dict(read):
    """name -> numpy array; a masked array where a column has missing values."""
    by_position = {}
    for position, _kind, values, mask in read["columns"]:
        by_position[position] = values if mask is None else np.ma.MaskedArray(values, mask=mask)
    return {name: by_position[position] for position, name in enumerate(read["names"])}
