"""The arguments of ``Pombrel.Pombrel``: every check, in the order they run, and the engine's call.

What a scikit-learn user passes (lists, DataFrames, sparse, memory-mapped or
read-only arrays) becomes the arrays the engine reads, and values the engine
would take and be misled by are refused. Every refusal names the argument and
summarises the offending values; none prints an array, and none comes after
the tree was changed. What only the tree knows (its labels, its columns) is
asked of the tree; this package knows nothing of LumardTrees but the types
its engine tells apart.
"""

from __future__ import annotations

import contextlib
import math
import operator
import reprlib
import threading
from collections.abc import Callable, Iterator
from numbers import Integral, Real
from typing import Any

import numpy as np
import scipy.sparse
from sklearn.utils import check_array
from sklearn.utils.validation import validate_data

from Pombrel import _engine
from Pombrel._samples import TooLargeForFloat32, samples

# Arrays of any shape pass the conversion; the shape checks report a wrong one.
_ANY_SHAPE = {"ensure_2d": False, "allow_nd": True, "ensure_min_samples": 0, "ensure_min_features": 0}

_REFINEMENTS = {"classification": _engine.ClassificationRefinement, "regression": _engine.RegressionRefinement}

# What the engine's counts hold: runs in 64 bits, n_jobs in 64 bits with signs (at most a C int of threads),
# path points in 32 bits, sample rows and features in 64 bits with signs.
_MAX_RUNS = 2**64 - 1
_JOBS_RANGE = (-(2**63), 2**31 - 1)
_MAX_POINTS = 2**32 - 1
_INT64_MAX = 2**63 - 1


def refine(tree: Any, X: Any, y: Any, sample_weight: Any, n_runs: Any, lambda_: Any, tao_pair_scale: Any,
           n_jobs: Any, oblique: Any, penalty_scope: Any, oblique_cache: Any, oblique_points: Any,
           oblique_tolerance: Any, oblique_sample_rows: Any, max_oblique_features: Any, leaf_model: Any) -> None:
    """``Pombrel.Pombrel``: checks its arguments and refines the tree.

    The checks come in this order, the first failing one ending the call:
    tao_pair_scale; X and the weights as arrays (their shapes); the tree's
    type; y as an array (its shape); the engine's adapter over the arrays;
    whether the tree is fitted (and then, for regression, y's outputs); then
    the values: lambda_, n_runs, the weights, the targets, X's columns, n_jobs,
    oblique, penalty_scope, oblique_cache, oblique_points, oblique_tolerance,
    oblique_sample_rows, max_oblique_features, leaf_model. The tree is held
    alone from the conversion of y on, so that what the checks read of it
    still holds when it is refined.
    """
    pair_scale = _pair_scale(tao_pair_scale)
    matrix = _dense(X, "X", np.float32)
    _require_dimensions(matrix, "X", "2-D (n_samples, n_features)", matrix.ndim == 2)
    weights = _weights(sample_weight, len(matrix))
    kind = _engine.tree_kind(tree)
    if kind is None:
        raise RuntimeError("Pombrel: tree type is not supported; expected a ClassificationLumardTree or "
                           "RegressionLumardTree from LumardTrees")
    with _REFINEMENTS[kind](tree) as refinement:
        targets, check_targets = _class_numbers(tree, y) if kind == "classification" else _float_targets(y)
        _require_dimensions(targets, "y", "1-D (n_samples,) or 2-D (n_samples, n_outputs)", targets.ndim in (1, 2))
        if len(targets) != len(matrix):
            raise ValueError("y.shape[0] must equal X.shape[0] (number of samples)")
        if not refinement.adapt(matrix, targets, weights):
            raise RuntimeError("Pombrel: model is not fitted")
        if kind == "regression":
            refinement.check_output_count()
        penalty, runs = _penalty(lambda_), _run_count(n_runs)
        if weights is not None:
            _check_weights(weights)
        check_targets()
        _check_columns(tree, X, matrix.shape[1])
        refinement.run(runs, penalty, pair_scale, _job_count(n_jobs), _switch(oblique), _scope(penalty_scope),
                       _cache(oblique_cache), _points(oblique_points), _tolerance(oblique_tolerance),
                       _sample_rows(oblique_sample_rows), _max_features(max_oblique_features),
                       _leaf_model(leaf_model, kind, refinement), threading.current_thread() is threading.main_thread())


@contextlib.contextmanager
def _converting(value: Any, name: str, target: str) -> Iterator[None]:
    """Makes the errors of converting argument ``name`` to ``target`` name it, keeping their kind.

    NumPy's own words for an ndarray stay the message; a note names the
    argument.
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


def _dense(value: Any, name: str, dtype: Any = None) -> np.ndarray:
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


def _require_dimensions(array: np.ndarray, name: str, expected: str, ok: bool) -> None:
    if not ok:
        raise ValueError(f"{name} must be {expected}; got ndim={array.ndim}")


def _weights(sample_weight: Any, n_samples: int) -> np.ndarray | None:
    """The weights as float32, None when every sample weighs 1."""
    if sample_weight is None:
        return None
    weights = _dense(sample_weight, "sample_weight", np.float32)
    _require_dimensions(weights, "sample_weight", "1-D", weights.ndim == 1)
    if len(weights) != n_samples:
        raise ValueError("sample_weight length must equal X.shape[0]")
    return weights


def _class_numbers(tree: Any, y: Any) -> tuple[np.ndarray, Callable[[], None]]:
    """The class numbers of labels y (uint64), and the later check that refuses labels not among the tree's
    classes_.

    The tree maps y when it has labels for it; otherwise (it is not fitted,
    y's shape does not fit its outputs) y comes back as unsigned integers,
    unmapped, for the shape checks and the engine's to report.
    """
    given, y = y, _dense(y, "y")
    numbers = tree._class_numbers(y) if y.ndim in (1, 2) and hasattr(tree, "_class_numbers") else None
    if numbers is None:
        # NaN and negative labels wrap around in the cast; a later check refuses the shape anyway
        with _converting(given, "y", "uint64"), np.errstate(invalid="ignore"):
            return y.astype(np.uint64), _nothing
    unknown = numbers < 0
    if not unknown.any():
        return numbers.astype(np.uint64), _nothing
    problem = f"y must hold labels among the tree's classes_; {_offences(unknown, y)}"

    def refuse() -> None:
        raise ValueError(problem)

    return np.zeros(y.shape, dtype=np.uint64), refuse


def _float_targets(y: Any) -> tuple[np.ndarray, Callable[[], None]]:
    """Regression targets as float32, and the later check that they are finite."""
    targets = _dense(y, "y", np.float32)

    def check_finite() -> None:
        bad = ~np.isfinite(targets)
        if bad.any():
            raise ValueError(f"y must hold finite targets; {_offences(bad, targets)}")

    return targets, check_finite


def _nothing() -> None:
    pass


def _shown(value: Any) -> str:
    """A short account of a value: numbers and strings as written (abridged when long), others by their type."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None:
        return "None"
    return reprlib.repr(value) if isinstance(value, (Real, str)) else f"a {type(value).__name__}"


def _offences(bad: np.ndarray, values: np.ndarray) -> str:
    """How many entries of ``values`` (1-D, or 2-D with one column per output) ``bad`` marks, and the first of
    them, in words."""
    first = tuple(np.argwhere(bad)[0])
    where = f"row {first[0]}" if bad.ndim == 1 or bad.shape[1] == 1 else f"row {first[0]}, output {first[1]}"
    return f"{np.count_nonzero(bad)} do not (the first is {_shown(values[first])}, {where})"


def _number_or_nan(value: Any) -> float:
    """``value`` read as the interpreter reads a float argument (``__float__``, else ``__index__``); NaN for
    anything that is no number, so that it fails the same check."""
    kind = type(value)
    try:
        if hasattr(kind, "__float__"):
            return float(value)
        if hasattr(kind, "__index__"):
            return float(operator.index(value))
    except Exception:  # noqa: BLE001 - whatever a conversion raises, the value is no number
        pass
    return math.nan


def _pair_scale(tao_pair_scale: Any) -> float:
    scale = _number_or_nan(tao_pair_scale)
    if not (math.isfinite(scale) and scale >= 0):
        raise ValueError("tao_pair_scale must be finite and non-negative")
    return scale


def _penalty(lambda_: Any) -> float:
    value = math.nan
    if isinstance(lambda_, Real) and not isinstance(lambda_, bool):
        try:
            value = float(lambda_)
        except OverflowError:  # an integer beyond every float
            value = math.inf
    if not 0 <= value < math.inf:
        raise ValueError(f"lambda_ must be a finite number >= 0; got {_shown(lambda_)}")
    return value


def _run_count(n_runs: Any) -> int:
    if isinstance(n_runs, bool) or not isinstance(n_runs, Integral) or n_runs < 0:
        raise ValueError(f"n_runs must be an integer >= 0; got {_shown(n_runs)}")
    if n_runs > _MAX_RUNS:
        raise ValueError(f"n_runs must be at most 2**64 - 1; got {_shown(n_runs)}")
    return int(n_runs)


def _check_weights(weights: np.ndarray) -> None:
    bad = ~(weights >= 0) | ~np.isfinite(weights)
    if bad.any():
        raise ValueError(f"sample_weight must hold finite weights >= 0; {_offences(bad, weights)}")
    if not (weights > 0).any():
        raise ValueError("sample_weight must not be all zero")


def _check_columns(tree: Any, X: Any, n_columns: int) -> None:
    """X must have the tree's columns: their count, then (for a DataFrame) the names it was fitted with."""
    if n_columns != tree._n_features:
        raise ValueError(f"X has {n_columns} features, but {type(tree).__name__} is expecting "
                         f"{tree._n_features} features as input.")
    if hasattr(X, "columns") and getattr(tree, "feature_names_in_", None) is not None:
        validate_data(tree, X, reset=False, skip_check_array=True)


def _integer_within(value: Any, lowest: int, highest: int, message: str) -> int:
    """An integer (Python's or NumPy's, not a bool) within [lowest, highest]; ``message`` refuses anything else."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise ValueError(message)
    try:
        index = operator.index(value)
    except TypeError:  # an array of several integers, say
        raise ValueError(message) from None
    if not lowest <= index <= highest:
        raise ValueError(message)
    return index


def _job_count(n_jobs: Any) -> int:
    """joblib's convention: n >= 1 threads, -1 one per core, -2 all cores but one, ..."""
    message = "n_jobs must be a non-zero integer: a number of threads, or -1 for every core"
    jobs = _integer_within(n_jobs, *_JOBS_RANGE, message)
    if jobs == 0:
        raise ValueError(message)
    return jobs


def _switch(oblique: Any) -> bool:
    """Python's bools and NumPy's, nothing else: 0 and 1 are refused like any other value."""
    if not isinstance(oblique, (bool, np.bool_)):
        raise ValueError("oblique must be a bool: True or False")
    return bool(oblique)


def _option(value: Any, name: str, enum: Any) -> Any:
    """The member of the engine's ``enum`` that ``value`` names; anything else is refused, whatever its type."""
    if isinstance(value, str) and value in enum.__members__:
        return enum.__members__[value]
    choices = " or ".join(f'"{member}"' for member in enum.__members__)
    raise ValueError(f"{name} must be {choices}; got {reprlib.repr(value)}")


def _scope(penalty_scope: Any) -> Any:
    """"node" or "tree"."""
    return _option(penalty_scope, "penalty_scope", _engine.PenaltyScope)


def _cache(oblique_cache: Any) -> Any:
    if oblique_cache is not None and not isinstance(oblique_cache, _engine.ObliquePathCache):
        raise TypeError(f"oblique_cache must be a Pombrel.ObliquePathCache or None; got {oblique_cache!r}")
    return oblique_cache


def _points(oblique_points: Any) -> int:
    """A path of one point would hold only the all-zero hyperplane."""
    return _integer_within(oblique_points, 2, _MAX_POINTS, "oblique_points must be a whole number >= 2")


def _tolerance(oblique_tolerance: Any) -> float:
    value = math.nan if isinstance(oblique_tolerance, bool) else _number_or_nan(oblique_tolerance)
    if not 0.0 < value < 1.0:
        raise ValueError("oblique_tolerance must be a number in (0, 1)")
    return value


def _sample_rows(oblique_sample_rows: Any) -> int | None:
    """None (no sample) or a whole number >= 2: a sample of one row would hold a single label."""
    return _optional_count(oblique_sample_rows, 2, "oblique_sample_rows must be None or a whole number >= 2")


def _max_features(max_oblique_features: Any) -> int | None:
    return _optional_count(max_oblique_features, 1, "max_oblique_features must be None or a whole number >= 1")


def _optional_count(value: Any, lowest: int, message: str) -> int | None:
    """None (no limit) or a whole number >= lowest."""
    return None if value is None else _integer_within(value, lowest, _INT64_MAX, message)


def _leaf_model(leaf_model: Any, kind: str, refinement: Any) -> Any:
    """"constant" or "linear". Linear leaves are least-squares fits, for regression trees under squared error only:
    under absolute error each would be a linear program per leaf and per point of its path."""
    model = _option(leaf_model, "leaf_model", _engine.LeafModel)
    if leaf_model == "linear" and (kind != "regression" or not refinement.squared_error()):
        tree = ("a ClassificationLumardTree" if kind == "classification"
                else 'a tree fitted with criterion="absolute_error"')
        raise ValueError(f'leaf_model="linear" needs a RegressionLumardTree fitted with criterion="squared_error"; '
                         f"got {tree}")
    return model
