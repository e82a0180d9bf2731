"""What the saved descriptions of the estimators over trees (the TAO estimators, the forests) share: the
estimator rebuilt from its type and parameters, its input columns, the curves of its choices, and the
JSON files."""

from __future__ import annotations

import os
from typing import Any

import numpy as np

from LumardTrees._frame_encoding import FrameEncoding
from LumardTrees._persistence import check_header, read_description, read_feature_names, write_description


def described_estimator(kind: type, description: dict[str, Any]) -> Any:
    """An unfitted ``kind`` with the parameters of ``description``; ValueError if they are malformed."""
    check_header(description, [kind.__name__])
    estimator = kind(**description["params"])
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


def restore_columns(estimator: Any, description: dict[str, Any]) -> FrameEncoding:
    """Give ``estimator`` the input columns that ``description`` names (from ``column_entries``); their encoding."""
    encoding = FrameEncoding.from_dict(description.get("encoding"))
    estimator.encoding_ = encoding
    estimator.n_features_in_ = len(encoding.columns)
    names = read_feature_names(description, len(encoding.columns))
    if names is not None:
        estimator.feature_names_in_ = names
    return encoding


def curve_entry(curve: dict[str, np.ndarray] | None) -> dict[str, list] | None:
    return None if curve is None else {key: values.tolist() for key, values in curve.items()}


def read_curve(entry: dict[str, list] | None) -> dict[str, np.ndarray] | None:
    return None if entry is None else {key: np.asarray(values) for key, values in entry.items()}


class SavedAsJSON:
    """``save`` and ``load`` over an estimator's ``to_dict`` and ``from_dict``."""

    def save(self, path: str | os.PathLike) -> None:
        """Write the fitted estimator to the file ``path`` as strict JSON; ``LumardTrees.load`` reads it."""
        write_description(path, self.to_dict())

    @classmethod
    def load(cls, path: str | os.PathLike):
        return cls.from_dict(read_description(path))
