"""What the saved descriptions of the estimators over trees (the TAO estimators, the forests) share: the
estimator rebuilt from its type and parameters, its input columns, its own entries (checked one by one, so
that a malformed file is refused naming the entry) and the curves of its choices."""

from __future__ import annotations

import math
from numbers import Integral, Real
from typing import Any

import numpy as np

from LumardTrees._estimators import restored_params
from LumardTrees._frame_encoding import FrameEncoding
from LumardTrees._persistence import check_header, read_feature_names, read_params, shown

# What an entry may hold, by name, as ``holds`` tells it; a tuple of strings is one of them.
FINITE = "finite numbers"
WHOLE = "whole numbers >= 1"
BOOLEANS = "booleans"
_ONE = {FINITE: "a finite number", WHOLE: "a whole number >= 1", BOOLEANS: "a boolean"}


def described_estimator(kind: type, description: dict[str, Any]) -> Any:
    """An unfitted ``kind`` with the parameters of ``description``; ValueError if they are malformed."""
    check_header(description, [kind.__name__])
    estimator = kind(**restored_params(read_params(description, kind)))
    try:
        estimator._validate_params()
    except ValueError as error:
        raise ValueError(f"tree description: params: {error}") from None
    return estimator


def column_entries(estimator: Any) -> dict[str, Any]:
    """The entries that describe the input columns of a fitted estimator: "encoding" and "feature_names"."""
    names = getattr(estimator, "feature_names_in_", None)
    return {"encoding": estimator.encoding_.to_dict(),
            "feature_names": None if names is None else [str(name) for name in names]}


def read_encoding(description: dict[str, Any]) -> FrameEncoding:
    try:
        return FrameEncoding.from_dict(description.get("encoding"))
    except ValueError as error:
        raise ValueError(f"tree description: {error}") from None


def restore_columns(estimator: Any, description: dict[str, Any], encoding: FrameEncoding, width: int) -> None:
    """Give ``estimator`` the input columns that ``description`` names (from ``column_entries``), checked
    against ``encoding`` and the ``width`` of its trees."""
    if len(encoding.feature_names()) != width:
        raise ValueError(f"tree description: encoding: makes {len(encoding.feature_names())} columns, but the tree "
                         f"reads {width}")
    names = read_feature_names(description, len(encoding.columns))
    # fit reads a frame's columns by name exactly when it records their names
    if encoding.named != (names is not None) or (names is not None and names.tolist() != encoding.input_names):
        raise ValueError("tree description: encoding: the names of its columns differ from feature_names")
    estimator.encoding_ = encoding
    estimator.n_features_in_ = len(encoding.columns)
    if names is not None:
        estimator.feature_names_in_ = names


def holds(value: Any, kind: str | tuple[str, ...]) -> bool:
    """Whether one value is of ``kind``: FINITE, WHOLE, BOOLEANS or one of a tuple of strings."""
    if isinstance(kind, tuple):
        return isinstance(value, str) and value in kind
    if kind == BOOLEANS:
        return isinstance(value, bool)
    if kind == WHOLE:
        return isinstance(value, Integral) and not isinstance(value, bool) and value >= 1
    return isinstance(value, Real) and not isinstance(value, bool) and math.isfinite(value)


def read_entry(description: dict[str, Any], key: str, kind: str | tuple[str, ...], *, required: bool = False,
               minimum: float | None = None) -> Any:
    """The entry ``key``: null (unless ``required``) or one value of ``kind``, at least ``minimum``."""
    if key not in description and required:
        raise ValueError(f"tree description: {key}: missing")
    value = description.get(key)
    if value is None and not required:
        return None
    if not holds(value, kind) or (minimum is not None and value < minimum):
        bound = "" if minimum is None else f" >= {minimum:g}"
        raise ValueError(f"tree description: {key}: expected {'' if required else 'null or '}{_one(kind)}{bound}; "
                         f"got {shown(value)}")
    return value


def _one(kind: str | tuple[str, ...]) -> str:
    return f"one of {', '.join(map(repr, kind))}" if isinstance(kind, tuple) else _ONE[kind]


def curve_entry(curve: dict[str, np.ndarray] | None) -> dict[str, list] | None:
    return None if curve is None else {key: values.tolist() for key, values in curve.items()}


def read_curve(description: dict[str, Any], key: str, kinds: dict[str, str],
               earlier: tuple[tuple[str, ...], ...] = ()) -> dict[str, np.ndarray] | None:
    """The curve entry ``key``: null, or lists of one length under each key of ``kinds`` (or under one of the
    sets of keys ``earlier`` files wrote), each holding what ``kinds`` says."""
    curve = description.get(key)
    if curve is None:
        return None
    if not isinstance(curve, dict) or set(curve) not in [set(kinds), *map(set, earlier)]:
        raise ValueError(f"tree description: {key}: expected null or a dict of {list(kinds)}; got {shown(curve)}")
    length = len(next(iter(curve.values()))) if curve and isinstance(next(iter(curve.values())), list) else -1
    for name, values in curve.items():
        if not isinstance(values, list) or len(values) != length or \
                not all(holds(value, kinds[name]) for value in values):
            raise ValueError(f"tree description: {key}.{name}: expected a list of {kinds[name]}, one per point; "
                             f"got {shown(values)}")
    return {name: np.asarray(values, dtype=bool if kinds[name] == BOOLEANS else None)
            for name, values in curve.items()}
