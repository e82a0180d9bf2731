"""The arguments of ``Pombrel.Pombrel`` as the engine takes them, and the checks that keep a refinement
from ruining a tree.

The extension module calls these helpers: first to turn what a scikit-learn
user passes (lists, DataFrames, memory-mapped or read-only arrays) into
arrays, then, after its own checks, to refuse values the engine would accept
and be misled by. Every refusal is a ValueError (a TypeError for what is no
array at all) that names the argument and summarises the offending values;
none prints an array, and none comes after the tree was changed.
"""

from __future__ import annotations

import contextlib
import math
import reprlib
from collections.abc import Iterator
from numbers import Integral, Real
from typing import Any

import numpy as np
import scipy.sparse
from sklearn.utils import check_array
from sklearn.utils.validation import validate_data

from LumardTrees import _class_labels
from LumardTrees._samples import TooLargeForFloat32, samples

# Arrays of any shape pass the conversion; the engine's own checks report a wrong one.
_ANY_SHAPE = {"ensure_2d": False, "allow_nd": True, "ensure_min_samples": 0, "ensure_min_features": 0}


@contextlib.contextmanager
def _converting(value: Any, name: str, target: str) -> Iterator[None]:
    """Makes the errors of converting argument ``name`` to ``target`` name it, keeping their kind.

    NumPy's own words for an ndarray, which the engine has always passed on
    as they are, stay the message; a note names the argument.
    """
    try:
        yield
    except TooLargeForFloat32:  # says what is wrong in its own words
        raise
    except (TypeError, ValueError, OverflowError) as error:
        if isinstance(value, np.ndarray):
            error.add_note(f"(converting {name} to {target})")
            raise
        kind = TypeError if isinstance(error, TypeError) else ValueError
        reason = str(error).splitlines()[0]  # scikit-learn's messages may go on with the values
        raise kind(f"{name} could not be converted to {target}: {reason}") from None


def dense(value: Any, name: str, dtype: Any = None) -> np.ndarray:
    """``value`` as an ndarray of any shape (C order when ``dtype`` is given); TypeError for None.

    A C-contiguous array of ``dtype`` comes back as it is, read-only or not.
    The samples X may also be a CSR or CSC matrix (densified) and come back as
    float32, refused where a finite value is too large for float32; every other
    argument must be dense (TypeError).
    """
    if value is None:
        raise TypeError(f"{name} must be array-like; got None")
    if name == "X":
        with _converting(value, name, "float32"):
            if not scipy.sparse.issparse(value) and np.asarray(value).dtype.kind in "US":
                value = np.asarray(value, dtype=np.float64)  # text: NumPy's forced cast decides what it reads as
            return samples(value, input_name=name, **_ANY_SHAPE)
    with _converting(value, name, "an array" if dtype is None else np.dtype(dtype).name):
        return check_array(value, dtype=dtype, order="C" if dtype is not None else None, accept_sparse=False,
                           ensure_all_finite=False, input_name=name, **_ANY_SHAPE)


def _shown(value: Any) -> str:
    """A short account of a value: numbers and strings as written (abridged when long), others by their type."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None:
        return "None"
    return reprlib.repr(value) if isinstance(value, (Real, str)) else f"a {type(value).__name__}"


def _offences(bad: np.ndarray, values: np.ndarray) -> str:
    """How many entries of ``values`` (n_samples, n_outputs) ``bad`` marks, and the first of them, in words."""
    row, output = np.argwhere(bad)[0]
    where = f"row {row}" if bad.shape[1] == 1 else f"row {row}, output {output}"
    return f"{np.count_nonzero(bad)} do not (the first is {_shown(values[row, output])}, {where})"


def by_output(values: np.ndarray) -> np.ndarray:
    """A 1-D array as one column; 2-D arrays are (n_samples, n_outputs) already."""
    return values[:, np.newaxis] if values.ndim == 1 else values


def class_numbers(tree: Any, y: Any) -> tuple[np.ndarray, str | None]:
    """The class numbers of labels y, and the refusal for labels that are not among the tree's classes_.

    y comes back as unsigned integers, unmapped, when the tree has no labels
    (it is not fitted) or y's shape does not fit them, so that the engine's
    own checks report it.
    """
    given, y = y, dense(y, "y")
    labels = tree._label_arrays() if tree.fitted and hasattr(tree, "_label_arrays") else None
    if labels is None or y.ndim not in (1, 2) or by_output(y).shape[1] != len(labels):
        # NaN and negative labels wrap around in the cast; the engine refuses the shape anyway
        with _converting(given, "y", "uint64"), np.errstate(invalid="ignore"):
            return y.astype(np.uint64), None
    columns = by_output(y)
    numbers = np.column_stack([_class_labels.class_numbers(c, output) for c, output in zip(columns.T, labels)])
    unknown = numbers < 0
    if unknown.any():
        problem = f"y must hold labels among the tree's classes_; {_offences(unknown, columns)}"
        return np.zeros(y.shape, dtype=np.uint64), problem
    return numbers.astype(np.uint64).reshape(y.shape), None


def penalty(lambda_: Any) -> float:
    value = math.nan
    if isinstance(lambda_, Real) and not isinstance(lambda_, bool):
        try:
            value = float(lambda_)
        except OverflowError:  # an integer beyond every float
            value = math.inf
    if not 0 <= value < math.inf:
        raise ValueError(f"lambda_ must be a finite number >= 0; got {_shown(lambda_)}")
    return value


# The engine counts runs in 64 bits.
_MAX_RUNS = 2**64 - 1


def run_count(n_runs: Any) -> int:
    if isinstance(n_runs, bool) or not isinstance(n_runs, Integral) or n_runs < 0:
        raise ValueError(f"n_runs must be an integer >= 0; got {_shown(n_runs)}")
    if n_runs > _MAX_RUNS:
        raise ValueError(f"n_runs must be at most 2**64 - 1; got {_shown(n_runs)}")
    return int(n_runs)


def check_weights(weights: np.ndarray) -> None:
    column = by_output(weights)
    bad = ~(column >= 0) | ~np.isfinite(column)
    if bad.any():
        raise ValueError(f"sample_weight must hold finite weights >= 0; {_offences(bad, column)}")
    if not (column > 0).any():
        raise ValueError("sample_weight must not be all zero")


def check_targets(y: np.ndarray) -> None:
    """Regression targets, as float32, must be finite."""
    columns = by_output(y)
    bad = ~np.isfinite(columns)
    if bad.any():
        raise ValueError(f"y must hold finite targets; {_offences(bad, columns)}")


def check_columns(tree: Any, X: Any, n_columns: int) -> None:
    """X must have the tree's columns: their count, then (for a DataFrame) the names it was fitted with."""
    if n_columns != tree._n_features:
        raise ValueError(f"X has {n_columns} features, but {type(tree).__name__} is expecting "
                         f"{tree._n_features} features as input.")
    if hasattr(X, "columns") and getattr(tree, "feature_names_in_", None) is not None:
        validate_data(tree, X, reset=False, skip_check_array=True)
