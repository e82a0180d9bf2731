"""The description format of saved trees and its JSON files.

A description is the plain Python data that ``to_dict()`` returns::

    {
        "format_version": 2,           # FORMAT_VERSION of the writer
        "type": "ClassificationLumardTree" | "RegressionLumardTree",
        "params": {...},               # get_params() of the estimator
        "single_output": bool,         # whether predict returns one column as a 1-D array
        "classes": [[label, ...], ...] | None,   # classification only: the labels of every output, None
                                                 # for an unfitted tree (or the class numbers 0..K-1)
        "tree": {...},                 # the native tree, everything prediction and refinement read
        "feature_names": [str, ...],   # optional: feature_names_in_, one name per input column
    }

The TAO estimators (types "TAOClassifier" and "TAORegressor") write the
description of their ``tree_`` with their own type and parameters, and add
"encoding" (how their input columns become the tree's columns), "split_penalty"
and "validation_curve"; their "feature_names" name the input columns.

The forests (types "TAOForestClassifier" and "TAOForestRegressor") write their
own type and parameters, what their trees share ("single_output", "classes"),
the native part of every tree in "tree": {"estimators": [...]}, and
"encoding", "feature_names", "seeds" (one per tree), "max_depth" (the depth
used), "depth_curve" and "oob_score".

The native part::

    {"fitted", "criterion" (0 entropy, 1 gini, 2 squared_error, 4 absolute_error), "root", "n_features",
     "inner_params": {"min_samples_leaf", "min_impurity_decrease", "max_depth", "max_leaves",
                      "pair_candidate_count"},
     "n_classes": [per output] | "n_outputs",
     "nodes": [{"id" (its position), "is_leaf", "state_word", "num_partitions", "primary_feature",
                "children" (node ids, partition order), "features", "routing_features", "bin_to_partition",
                "pair_candidates": [[first, second, feature, feature]],  # feature: {"kind", "columns"}
                "router": None | {"kind": "univariate" | "categorical" | "pair" | "oblique", ...},
                "bin_num_samples", "bin_weights", "bin_class_weights", "bin_moments",
                "class_weights" | "value", "moments", "n_samples"}]}

Every router carries its per-bin outputs "num_leaves", "leaf_stats",
"leaf_num_samples" and "leaf_node_weights" (one entry per bin: num_leaves + 1
for univariate, categorical and oblique routers, whose last bin takes missing
values; num_leaves for pair routers), and what defines how it routes: a
univariate router its "splitter" (criterion name), "feature" and "thresholds";
a categorical router its "criterion", "columns" and "router_nodes"; a pair
router its "criterion", two "axes" (features) and its "nodes"; an oblique
router the "rows" it reads, their "weights" in the units of X, the "bias" (bin 0
when weights.x + bias <= 0, bin 1 above, bin 2 when a row is missing) and each
row's "spreads" over the data it was fitted on. The training samples of each
bin are not kept.

A file holds one description as strict JSON (RFC 8259). JSON has no
non-finite numbers, so in the native part (and only there) +infinity,
-infinity and NaN are written as the strings "Infinity", "-Infinity" and
"NaN" where a number belongs; the last threshold of every univariate router
is +infinity. Class labels are written as they are: a label may be the string
"NaN". Files of format version 1 wrote the non-finite numbers as the bare
literals Infinity, -Infinity and NaN, which Python's ``json`` module reads
back; they are still read.
"""

from __future__ import annotations

import json
import math
import os
import tempfile
from collections.abc import Iterable
from typing import Any

import numpy as np

FORMAT_VERSION = 2

# Format version 2 writes the non-finite floats of the native part as these strings.
_NON_FINITE = {"Infinity": math.inf, "-Infinity": -math.inf, "NaN": math.nan}


def check_header(description: Any, types: Iterable[str]) -> str:
    """Check the parts of a description every reader needs; return its tree type.

    The version is checked first, so that a description written by a newer
    LumardTrees is refused for its version rather than for its layout.
    """
    if not isinstance(description, dict):
        raise ValueError(f"tree description: expected a dict; got {type(description).__name__}")
    version = description.get("format_version")
    if isinstance(version, bool) or not isinstance(version, int) or version < 1:
        raise ValueError(f"tree description: format_version: expected an integer >= 1; got {version!r}")
    if version > FORMAT_VERSION:
        raise ValueError(
            f"tree description: format_version {version} is newer than this LumardTrees reads "
            f"(up to {FORMAT_VERSION}); update LumardTrees to load it"
        )
    kind = description.get("type")
    known = list(types)
    if kind not in known:
        raise ValueError(f"tree description: type: expected one of {known}; got {kind!r}")
    for key, expected in (("params", dict), ("tree", dict), ("single_output", bool)):
        if not isinstance(description.get(key), expected):
            raise ValueError(f"tree description: {key}: expected a {expected.__name__}; got {description.get(key)!r}")
    return kind


def read_feature_names(description: dict[str, Any], n_columns: int | None) -> np.ndarray | None:
    """The "feature_names" entry as ``feature_names_in_`` holds them (None when absent); ValueError unless it
    is a list of `n_columns` strings (any number when `n_columns` is None)."""
    names = description.get("feature_names")
    if names is None:
        return None
    if not isinstance(names, list) or not all(isinstance(name, str) for name in names) or \
            (n_columns is not None and len(names) != n_columns):
        expected = "strings" if n_columns is None else f"{n_columns} strings"
        raise ValueError(f"tree description: feature_names: expected a list of {expected}; got {names!r}")
    return np.asarray(names, dtype=object)


def _plain(value: Any) -> Any:
    """NumPy values a user may have put in the parameters, as plain Python data."""
    if isinstance(value, (np.generic, np.ndarray)):
        return value.tolist()
    raise TypeError(f"Object of type {type(value).__name__} is not JSON serializable")


def _mapped(value: Any, leaf: Any) -> Any:
    """``value`` with ``leaf(item)`` in place of every item below it that is neither a dict nor a list."""
    if isinstance(value, dict):
        return {key: _mapped(item, leaf) for key, item in value.items()}
    if isinstance(value, list):
        return [_mapped(item, leaf) for item in value]
    return leaf(value)


def _strict(value: Any) -> Any:
    """A non-finite float as its string."""
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("Infinity" if value > 0 else "-Infinity")
    return value


def _number(value: Any) -> Any:
    """The string of a non-finite float read back as the float."""
    return _NON_FINITE.get(value, value) if isinstance(value, str) else value


def write_atomically(path: str | os.PathLike, data: bytes) -> None:
    """Write ``data`` to the file ``path`` so that it holds either its old content or all of ``data``.

    The data goes to a temporary file beside ``path``, which then replaces it:
    a failed or interrupted write leaves the old file as it was and no partial
    one. A new file gets the permissions the umask gives.
    """
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=f".{os.path.basename(path)}.", suffix=".tmp")
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temporary, _mode_for(path))
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _mode_for(path: str) -> int:
    """The permissions of the file at ``path``, or those a new file gets."""
    try:
        return os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def write_description(path: str | os.PathLike, description: dict[str, Any]) -> None:
    # Serialised whole before the file is touched, so that a value JSON cannot
    # hold leaves the old file in place.
    strict = {**description, "tree": _mapped(description["tree"], _strict)}
    write_atomically(path, json.dumps(strict, default=_plain, allow_nan=False).encode("utf-8"))


def read_description(path: str | os.PathLike) -> Any:
    with open(path, encoding="utf-8") as file:
        try:
            description = json.load(file)
        except (json.JSONDecodeError, UnicodeDecodeError) as error:
            raise ValueError(f"{os.fspath(path)}: not a saved tree (invalid JSON: {error})") from None
    if isinstance(description, dict) and isinstance(description.get("tree"), dict):
        description["tree"] = _mapped(description["tree"], _number)
    return description
