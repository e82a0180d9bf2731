"""Reading a TAO estimator's ``validation_curve_``: the search's last round and the point it chose.

The curve holds one entry per (start, rows, penalty) the search validated; the
rounds before the last fitted their trees on fewer rows or validated them on
fewer parts, so only the last round's entries compare with the choice.
"""

from __future__ import annotations

from typing import Any

import numpy as np


# The entries that tell the kinds of starts apart: a regressor's curve also says which had linear leaves.
_START_KINDS = ("oblique", "linear")


def start_name(oblique: bool, linear: bool, *, spelled_out: bool = False) -> str:
    """How a kind of start is named after its depth: " oblique linear" (its routers, then its leaves; "" for an
    axis-aligned start with constant leaves), or `spelled_out`, ", oblique, linear leaves"."""
    words = (("oblique", oblique), ("linear leaves" if spelled_out else "linear", linear))
    return "".join((", " if spelled_out else " ") + word for word, named in words if named)


def linear_starts(curve: dict[str, np.ndarray]) -> np.ndarray:
    """Per entry of a validation curve, whether its start had linear leaves (a classifier's curve, and those of
    files from before linear leaves, say nothing: their leaves were constant)."""
    return curve.get("linear", np.zeros(len(curve["scores"]), dtype=bool))


def last_round(curve: dict[str, np.ndarray]) -> np.ndarray:
    """The entries of a validation curve validated on the most rows and parts: the search's last round (files of
    searches that gave every start all rows hold no ``rows``)."""
    rows = curve.get("rows", np.zeros(len(curve["scores"])))
    return (rows == rows.max(initial=0)) & (curve["parts"] == curve["parts"].max(initial=0))


def chosen_start(model: Any) -> np.ndarray:
    """Which entries of a model's validation curve belong to the start it chose, on every validation part."""
    curve = model.validation_curve_
    at_depth = last_round(curve) & (curve["depths"] == model.max_depth_)
    chosen = at_depth & (curve["penalties"] == model.split_penalty_) & (curve["scores"] == model.validation_score_)
    first = np.flatnonzero(chosen)[:1]
    return at_depth & np.all([np.isin(curve[kind], curve[kind][first]) for kind in _START_KINDS if kind in curve],
                             axis=0)


def chosen_point(model: Any) -> np.ndarray:
    """Which entry of a model's validation curve is the point it chose (none when the curve lacks it)."""
    return chosen_start(model) & (model.validation_curve_["penalties"] == model.split_penalty_)
