"""The description format of saved trees and its JSON files, and the types ``load`` reads.

A description is the plain Python data that ``to_dict()`` returns::

    {
        "format_version": 2 | 3,       # 3 for trees with linear leaves (written_version)
        "type": "ClassificationLumardTree" | "RegressionLumardTree",
        "params": {...},               # get_params() of the estimator as plain data (ranges, tuples and
                                       # arrays as lists, NumPy numbers as Python's); a dict of
                                       # class_weight as {"labels": [...], "weights": [...]}
        "single_output": bool,         # whether predict returns one column as a 1-D array
        "classes": [[label, ...], ...] | None,   # classification only: the labels of every output, None
                                                 # for an unfitted tree (or the class numbers 0..K-1)
        "tree": {...},                 # the native tree, everything prediction and refinement read
        "feature_names": [str, ...],   # optional: feature_names_in_, one name per input column
    }

The TAO estimators (types "TAOClassifier" and "TAORegressor") write the
description of their ``tree_`` with their own type and parameters, and add
"encoding" (how their input columns become the tree's columns), "split_penalty"
and "validation_curve", and a TAORegressor "leaf_model" ("constant" or
"linear": files from before linear leaves hold none, and load with constant
leaves); their "feature_names" name the input columns.

The forests (types "TAOForestClassifier" and "TAOForestRegressor") write their
own type and parameters, what their trees share ("single_output", "classes"),
the native part of every tree in "tree": {"estimators": [...]}, and
"encoding", "feature_names", "seeds" (one per tree), "max_depth" (the depth
used), "depth_curve" and "oob_score".

"missing_columns" records, per tree, the columns of X in which a training row
of positive weight was missing (NaN or +-inf; in a column of a categorical
group, in none of its categories), so that rules say "or missing" only
there; routing does not read it. Trees grown before it existed, and trees
converted from scikit-learn (whose training data is unknown), have no
record: their descriptions lack the entry, every column counts as one
where missing values may have been met (so rules name the side missing
values take everywhere, as they always did), and they save without it
again. Descriptions keep format version 2: the entry only adds to them,
and a reader that predates it ignores it and shows such a tree as before.

The native part is the file (and pickle) format of the native tree, written
and read only here at the edge: everything a load needs to give back the
very tree that was saved, including what refinement reads and users need
not ("state_word", "primary_feature", "pair_candidates", "bin_to_partition"
and the per-bin statistics "bin_num_samples", "bin_weights",
"bin_class_weights", "bin_moments"). To read a tree, use ``tree.structure``
(``LumardTrees._structure``), the array view every reader shares::

    {"fitted", "criterion" (0 entropy, 1 gini, 2 squared_error, 4 absolute_error), "root", "n_features",
     "missing_columns" (optional: the columns, increasing, in which a training row was missing),
     "inner_params": {"min_samples_leaf", "min_impurity_decrease", "max_depth", "max_leaves",
                      "pair_candidate_count"},
     "n_classes": [per output] | "n_outputs",
     "nodes": [{"id" (its position), "is_leaf", "state_word", "num_partitions", "primary_feature",
                "children" (node ids, partition order), "features", "routing_features", "bin_to_partition",
                "pair_candidates": [[first, second, feature, feature]],  # feature: {"kind", "columns"}
                "router": None | {"kind": "univariate" | "categorical" | "pair" | "oblique", ...},
                "bin_num_samples", "bin_weights", "bin_class_weights", "bin_moments",
                "class_weights" | "value", "moments", "n_samples",
                "linear": [{"columns", "weights", "means", "spreads", "intercept"}]}]}  # linear leaves only

A linear leaf (regression under squared error) has "linear", its model per
output: the increasing "columns" of X it reads, their "weights" in the units
of X, each column's "means" (what a missing value takes) and "spreads" over
the leaf's training rows, and the "intercept"; it predicts intercept + the sum
of weights times values, and its "value" is the weighted mean of its training
targets. Leaves without the entry predict their "value".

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
non-finite numbers, so in native parts (and only there) +infinity, -infinity
and NaN are written as the strings "Infinity", "-Infinity" and "NaN" where a
number belongs; the last threshold of every univariate router is +infinity.
A native part is every entry named "tree", at any depth: a model that keeps
the descriptions of several trees in its own (a forest) saves them alike.
Class labels are written as they are: a label may be the string "NaN". Files
of format version 1 wrote the non-finite numbers as the bare literals
Infinity, -Infinity and NaN, which Python's ``json`` module reads back; they
are still read. Format version 3 brought linear leaves and is written only
for trees that have them: files of version 2 hold leaves that predict
their value, and read as such.

Every saveable estimator class is registered with ``saved_type`` under the
name its descriptions give as "type"; ``load`` rebuilds a file's model with
the ``from_dict`` of the class registered under its type. Readers check
every entry's type before they use it, so that a malformed file is refused
with a ValueError naming the entry, however deeply it nests.
"""

from __future__ import annotations

import copy
import json
import math
import os
import reprlib
import tempfile
from collections.abc import Iterable
from typing import Any

import numpy as np

# The newest format this package reads. A description is written at the oldest version that holds it, so that
# a LumardTrees from before linear leaves reads every tree without them: version 2, or 3 for a tree with linear
# leaves, which a reader of version 2 would take for leaves that predict their value.
FORMAT_VERSION = 3
_CONSTANT_LEAVES_VERSION = 2

# Format versions 2 and later write the non-finite floats of the native part as these strings.
_NON_FINITE = {"Infinity": math.inf, "-Infinity": -math.inf, "NaN": math.nan}

# Parameters nest a few levels at most (groups of columns, class weights per
# output). Every other entry is read by type checks that go no deeper than
# the entry's layout.
MAX_NESTING = 32

# Values in messages: short, and safe for values nested deeper than repr can go.
_SHOWN = reprlib.Repr(maxlevel=3, maxstring=60, maxother=60, maxlist=8, maxdict=8)

# Type name -> the class whose from_dict rebuilds descriptions of that type.
_SAVED_TYPES: dict[str, type] = {}


def shown(value: Any) -> str:
    """``value`` as messages about descriptions show it."""
    return _SHOWN.repr(value)


def saved_type(cls: type) -> type:
    """Class decorator: ``load`` rebuilds files whose "type" is the class's name with its ``from_dict``."""
    _SAVED_TYPES[cls.__name__] = cls
    return cls


class Saveable:
    """``save`` and ``load`` of an estimator that ``to_dict`` describes and the ``from_dict`` of its class rebuilds."""

    def save(self, path: str | os.PathLike) -> None:
        """Write ``to_dict()`` to the file ``path`` as strict JSON, whole or not at all.

        Non-finite floats of the tree (the +infinity that ends every
        univariate router's thresholds) are written as the strings
        ``"Infinity"``, ``"-Infinity"`` and ``"NaN"``, so any JSON reader reads
        the file; ``load`` reads them back as floats. A failed or interrupted
        save leaves the file as it was.
        """
        write_description(path, self.to_dict())

    @classmethod
    def load(cls, path: str | os.PathLike):
        """The estimator saved in the file ``path`` by ``save``; ValueError if it is malformed or of another type."""
        return cls.from_dict(read_description(path))


def load(path: str | os.PathLike):
    """The tree or estimator saved in the file ``path``, of the type the file names (ClassificationLumardTree,
    RegressionLumardTree, TAOClassifier, TAORegressor or any other saveable estimator of LumardTrees).

    Raises ValueError naming the entry when the file is not a saved tree, is
    malformed, or was written by a newer LumardTrees.
    """
    description = read_description(path)
    return _SAVED_TYPES[check_header(description, _SAVED_TYPES)].from_dict(description)


def written_version(structures: Iterable[Any]) -> int:
    """The format version a description of trees of these structures (``TreeStructure``) is written at."""
    linear = any(structure.has_linear_leaves for structure in structures)
    return FORMAT_VERSION if linear else _CONSTANT_LEAVES_VERSION


def check_header(description: Any, types: Iterable[str]) -> str:
    """Check the parts of a description every reader needs; return its tree type.

    The version is checked first, so that a description written by a newer
    LumardTrees is refused for its version rather than for its layout.
    """
    if not isinstance(description, dict):
        raise ValueError(f"tree description: expected a dict; got {type(description).__name__}")
    version = description.get("format_version")
    if isinstance(version, bool) or not isinstance(version, int) or version < 1:
        raise ValueError(f"tree description: format_version: expected an integer >= 1; got {shown(version)}")
    if version > FORMAT_VERSION:
        raise ValueError(
            f"tree description: format_version {version} is newer than this LumardTrees reads "
            f"(up to {FORMAT_VERSION}); update LumardTrees to load it"
        )
    kind = description.get("type")
    known = list(types)
    if not isinstance(kind, str) or kind not in known:
        raise ValueError(f"tree description: type: expected one of {known}; got {shown(kind)}")
    for key, expected in (("params", dict), ("tree", dict), ("single_output", bool)):
        if not isinstance(description.get(key), expected):
            raise ValueError(
                f"tree description: {key}: expected a {expected.__name__}; got {shown(description.get(key))}")
    if _nests_deeper(description["params"], MAX_NESTING):
        raise ValueError(f"tree description: params: nested deeper than {MAX_NESTING} levels")
    return kind


def _nests_deeper(value: Any, limit: int) -> bool:
    """Whether ``value`` holds lists or dicts ``limit`` levels down or deeper; without recursion, for any depth."""
    pending = [(value, 0)]
    while pending:
        item, depth = pending.pop()
        if isinstance(item, (dict, list, tuple)):
            if depth == limit:
                return True
            pending.extend((child, depth + 1) for child in (item.values() if isinstance(item, dict) else item))
    return False


def read_params(description: dict[str, Any], cls: type) -> dict[str, Any]:
    """The "params" of a description checked by ``check_header``, as keyword arguments of ``cls``; a copy, so
    that the estimator shares nothing with the description. ValueError for a name ``cls`` does not take."""
    params = copy.deepcopy(description["params"])
    unknown = [name for name in params if name not in cls._get_param_names()]
    if unknown:
        raise ValueError(f"tree description: params: unknown parameters {unknown} for {cls.__name__}")
    return params


def read_feature_names(description: dict[str, Any], n_columns: int | None) -> np.ndarray | None:
    """The "feature_names" entry as ``feature_names_in_`` holds them (None when absent); ValueError unless it
    is a list of `n_columns` strings (any number when `n_columns` is None)."""
    names = description.get("feature_names")
    if names is None:
        return None
    if not isinstance(names, list) or not all(isinstance(name, str) for name in names) or \
            (n_columns is not None and len(names) != n_columns):
        expected = "strings" if n_columns is None else f"{n_columns} strings"
        raise ValueError(f"tree description: feature_names: expected a list of {expected}; got {shown(names)}")
    return np.asarray(names, dtype=object)


def plain(value: Any) -> Any:
    """Parameters as JSON holds them: ranges, tuples, NumPy arrays and pandas sequences as lists, NumPy numbers
    as Python's, the items of lists and dicts alike; other values as they are."""
    if isinstance(value, dict):
        return {key: plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple, range)):
        return [plain(item) for item in value]
    if not isinstance(value, (str, bytes)) and callable(getattr(value, "tolist", None)):
        return plain(value.tolist())
    return value


def _mapped(value: Any, leaf: Any) -> Any:
    """``value`` with ``leaf(item)`` in place of every item below it that is neither a dict nor a list."""
    if isinstance(value, dict):
        return {key: _mapped(item, leaf) for key, item in value.items()}
    if isinstance(value, list):
        return [_mapped(item, leaf) for item in value]
    return leaf(value)


def _in_native_parts(value: Any, leaf: Any) -> Any:
    """``value`` with ``_mapped(part, leaf)`` in place of every native part in it, the entries named "tree"."""
    if isinstance(value, dict):
        return {key: _mapped(item, leaf) if key == "tree" else _in_native_parts(item, leaf)
                for key, item in value.items()}
    if isinstance(value, list):
        return [_in_native_parts(item, leaf) for item in value]
    return value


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
    strict = _in_native_parts(description, _strict)
    write_atomically(path, json.dumps(strict, allow_nan=False).encode("utf-8"))


def read_description(path: str | os.PathLike) -> Any:
    with open(path, encoding="utf-8") as file:
        try:
            description = _in_native_parts(json.load(file), _number)
        except (json.JSONDecodeError, UnicodeDecodeError) as error:
            raise ValueError(f"{os.fspath(path)}: not a saved tree (invalid JSON: {error})") from None
        except RecursionError:
            raise ValueError(f"{os.fspath(path)}: not a saved tree (nested too deeply)") from None
    return description
