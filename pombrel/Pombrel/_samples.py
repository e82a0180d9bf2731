"""The samples X as the engine reads them: one dense float32 matrix in C order, from dense or sparse input.

NaN and +-inf are missing values, which every router sends to a bin of its
own; the implicit zeros of a sparse matrix are zeros, its stored NaN missing.
A finite value that float32 cannot hold would turn into an infinity, a missing
value, without a word, so it is refused, as scikit-learn refuses it.
"""

from __future__ import annotations

import math
import os
from typing import Any

import numpy as np
import scipy.sparse
from sklearn.utils import check_array

# What check_array does before ``as_float32``: numbers of any dtype (so that
# a float64 value is range-checked before it becomes float32), CSR or CSC
# matrices (other sparse formats become CSR), missing values allowed.
SAMPLE_CHECKS = {"dtype": "numeric", "accept_sparse": ("csr", "csc"), "ensure_all_finite": False}

# Values converted at a time: bounds the dense float64 temporaries of a
# conversion (8 MiB) whatever the size of X.
_BLOCK_VALUES = 1 << 20
_FLOAT32_MAX = float(np.finfo(np.float32).max)


def samples(X: Any, input_name: str = "X", **check_params: Any) -> np.ndarray:
    """X (any array-like, a CSR or CSC matrix or array, a DataFrame) checked and as ``as_float32`` gives it."""
    names = getattr(X, "columns", None)
    checked = check_array(X, input_name=input_name, **{**SAMPLE_CHECKS, **check_params})
    return as_float32(checked, names, input_name)


def as_float32(X: Any, names: Any = None, input_name: str = "X") -> np.ndarray:
    """A checked X (an ndarray, or a CSR or CSC matrix or array) as a C-ordered float32 ndarray.

    A C-contiguous float32 ndarray comes back as it is (read-only and
    memory-mapped ones too). Any other X is converted a block of rows at a
    time into one new array, so that no float64 copy of the whole matrix is
    ever made. ``names`` (a DataFrame's columns) name the column of a value
    too large for float32 in the ValueError; indices name it otherwise.
    MemoryError when the dense matrix would not fit in the memory available.
    """
    is_sparse = scipy.sparse.issparse(X)
    if not is_sparse and X.ndim != 2:  # not a sample matrix: converted as it is, for the caller to refuse
        with np.errstate(over="ignore"):
            return np.ascontiguousarray(X, dtype=np.float32)
    if not is_sparse and X.dtype == np.float32 and X.flags.c_contiguous:
        return X
    if is_sparse:
        X = X.tocsr()  # row blocks of CSR are cheap to take
    dense = _allocated(X.shape, input_name)
    rows = max(1, _BLOCK_VALUES // max(1, X.shape[1]))
    for start in range(0, X.shape[0], rows):
        block = X[start:start + rows]
        _cast(block.toarray() if is_sparse else block, dense[start:start + rows], start, names, input_name)
    return dense


def check_frame_range(frame: Any) -> None:
    """ValueError when a float column of the DataFrame holds a finite value too large for float32."""
    for name, column in frame.items():
        if column.dtype.kind == "f" and column.dtype.itemsize > 4:
            values = column.to_numpy(dtype=np.float64, na_value=np.nan).reshape(-1, 1)
            _cast(values, np.empty(values.shape, dtype=np.float32), 0, [name], "X")


class TooLargeForFloat32(ValueError):
    """A finite value of X that float32 cannot hold."""


def _cast(block: np.ndarray, out: np.ndarray, first_row: int, names: Any, input_name: str) -> None:
    """``out[...] = block``, refusing finite values of a wider float that became infinite."""
    with np.errstate(over="ignore"):
        out[...] = block
    if block.dtype.kind != "f" or block.dtype.itemsize <= 4:
        return
    overflowed = np.isinf(out)
    if not overflowed.any():
        return
    overflowed &= np.isfinite(block)
    if overflowed.any():
        row, column = np.argwhere(overflowed)[0]
        where = f"column {names[column]!r}" if names is not None else f"column {column}"
        value = np.format_float_scientific(block[row, column], precision=6, trim="-")
        raise TooLargeForFloat32(
            f"{input_name} holds a value too large for float32 in {where} ({value} in row "
            f"{first_row + row}); values beyond +-{_FLOAT32_MAX:.4g} are refused (infinities and NaN are "
            "missing values)"
        )


def _allocated(shape: tuple[int, ...], input_name: str) -> np.ndarray:
    needed = 4 * math.prod(shape)
    available = available_memory()
    if available is not None and needed > available:
        raise MemoryError(
            f"{input_name} of shape {shape} needs {needed / 2**30:.3g} GiB as dense float32, more than the "
            f"{available / 2**30:.3g} GiB of memory available; use fewer rows or columns"
        )
    return np.empty(shape, dtype=np.float32)


def available_memory() -> int | None:
    """Bytes of memory a new allocation can have without swapping (MemAvailable); None when unknown."""
    try:
        with open("/proc/meminfo", "rb") as meminfo:
            for line in meminfo:
                if line.startswith(b"MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    try:
        return os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        return None
