"""scikit-learn style estimators over the native trees."""

from __future__ import annotations

import copy
import numbers
import os
import sys
from collections.abc import Iterable
from typing import Any

import numpy as np

from LumardTrees import _lumard
from LumardTrees._introspection import TreeIntrospectionMixin
from LumardTrees._persistence import FORMAT_VERSION, check_header, read_description, write_description

_CLASSIFICATION_CRITERIA = {"entropy": 0, "gini": 1}
_REGRESSION_CRITERIA = {"squared_error": 2, "absolute_error": 4}

# Constructor parameters shared by both trees, with their defaults.
_COMMON_PARAMS: dict[str, Any] = {
    "max_depth": None,
    "min_samples_split": 2,
    "min_samples_leaf": 1,
    "min_impurity_decrease": 0.0,
    "max_leaf_nodes": None,
    "router_max_leaves": 2,
    "router_max_depth": 0,
    "router_min_samples_leaf": 1,
    "router_min_impurity_decrease": 0.0,
    "categorical_features": None,
    "pair_candidates": 0,
}


def _check_int(name: str, value: Any, minimum: int, allow_none: bool = False) -> int:
    if value is None and allow_none:
        return 0
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < minimum:
        expected = f"an integer >= {minimum}" + (" or None" if allow_none else "")
        raise ValueError(f"{name} must be {expected}; got {value!r}")
    return int(value)


def _check_float(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not np.isfinite(value) or value < 0:
        raise ValueError(f"{name} must be a finite number >= 0; got {value!r}")
    return float(value)


def _check_groups(groups: Any, n_features: int) -> list[list[int]]:
    if groups is None:
        return []
    checked: list[list[int]] = []
    seen: set[int] = set()
    for group in groups:
        columns = [_check_int("categorical_features column", c, 0) for c in np.atleast_1d(group).tolist()]
        if not columns:
            raise ValueError("categorical_features: every group must hold at least one column")
        for c in columns:
            if c >= n_features:
                raise ValueError(f"categorical_features: column {c} is out of range for {n_features} features")
            if c in seen:
                raise ValueError(f"categorical_features: column {c} appears in more than one group")
            seen.add(c)
        checked.append(columns)
    return checked


def _as_samples(X: Any, n_features: int | None = None) -> np.ndarray:
    X = np.asarray(X)
    if X.ndim != 2:
        raise ValueError(f"X must be a 2-D array (n_samples, n_features); got ndim={X.ndim}")
    if not (np.issubdtype(X.dtype, np.number) or X.dtype == np.bool_):
        raise ValueError(f"X must hold numbers; got dtype {X.dtype}")
    if n_features is not None and X.shape[1] != n_features:
        raise ValueError(f"X has {X.shape[1]} features, but the tree was fitted with {n_features}")
    return np.ascontiguousarray(X, dtype=np.float32)


def _as_weights(sample_weight: Any, n_samples: int) -> np.ndarray:
    if sample_weight is None:
        return np.ones(n_samples, dtype=np.float32)
    w = np.asarray(sample_weight, dtype=np.float64)
    if w.ndim != 1 or w.shape[0] != n_samples:
        raise ValueError(f"sample_weight must be a 1-D array of length {n_samples}; got shape {w.shape}")
    if not np.all(np.isfinite(w)) or np.any(w < 0):
        raise ValueError("sample_weight must hold finite, non-negative values")
    return np.ascontiguousarray(w, dtype=np.float32)


def _targets_2d(y: Any, n_samples: int) -> np.ndarray:
    y = np.asarray(y)
    if y.ndim not in (1, 2):
        raise ValueError(f"y must be 1-D (n_samples,) or 2-D (n_samples, n_outputs); got ndim={y.ndim}")
    if y.shape[0] != n_samples:
        raise ValueError(f"y has {y.shape[0]} samples, but X has {n_samples}")
    y2 = y.reshape(n_samples, -1)
    if y2.shape[1] == 0:
        raise ValueError("y must have at least one output")
    return y2


class _LumardTreeMixin:
    """Parameters, validation and inspection shared by both tree kinds."""

    _criteria: dict[str, int]
    _default_criterion: str

    def _init_params(self, criterion: str, params: dict[str, Any]) -> None:
        self.criterion = criterion
        for name, value in params.items():
            setattr(self, name, value)
        self._single_output = True

    @classmethod
    def _param_names(cls) -> list[str]:
        return ["criterion", *_COMMON_PARAMS]

    def get_params(self, deep: bool = True) -> dict[str, Any]:
        return {name: getattr(self, name) for name in self._param_names()}

    def set_params(self, **params: Any):
        valid = self._param_names()
        for name, value in params.items():
            if name not in valid:
                raise ValueError(f"invalid parameter {name!r} for {type(self).__name__}; valid parameters: {valid}")
            setattr(self, name, value)
        return self

    def __repr__(self) -> str:
        defaults = {"criterion": self._default_criterion, **_COMMON_PARAMS}
        changed = [f"{k}={v!r}" for k, v in self.get_params().items() if v != defaults[k]]
        return f"{type(self).__name__}({', '.join(changed)})"

    def _options(self, n_features: int) -> dict[str, Any]:
        if self.criterion not in self._criteria:
            raise ValueError(f"criterion must be one of {sorted(self._criteria)}; got {self.criterion!r}")
        return {
            "criterion": self._criteria[self.criterion],
            "max_depth": _check_int("max_depth", self.max_depth, 1, allow_none=True),
            "min_samples_split": _check_int("min_samples_split", self.min_samples_split, 2),
            "min_samples_leaf": _check_int("min_samples_leaf", self.min_samples_leaf, 1),
            "min_impurity_decrease": _check_float("min_impurity_decrease", self.min_impurity_decrease),
            "max_leaf_nodes": _check_int("max_leaf_nodes", self.max_leaf_nodes, 2, allow_none=True),
            "router_max_leaves": _check_int("router_max_leaves", self.router_max_leaves, 0),
            "router_max_depth": _check_int("router_max_depth", self.router_max_depth, 0),
            "router_min_samples_leaf": _check_int("router_min_samples_leaf", self.router_min_samples_leaf, 1),
            "router_min_impurity_decrease": _check_float(
                "router_min_impurity_decrease", self.router_min_impurity_decrease
            ),
            "categorical_features": _check_groups(self.categorical_features, n_features),
            "pair_candidates": _check_int("pair_candidates", self.pair_candidates, 0),
        }

    def _label_description(self) -> dict[str, Any]:
        return {}

    def _restore_labels(self, description: dict[str, Any]) -> None:
        pass

    def _fit_targets(self, X: Any, y: Any, sample_weight: Any, convert_targets):
        # Everything is checked before the native fit, which replaces the tree
        # only once it has succeeded.
        X = _as_samples(X)
        options = self._options(X.shape[1])
        targets = convert_targets(y, X.shape[0])
        self._fit(X, targets, _as_weights(sample_weight, X.shape[0]), options)
        self._single_output = np.ndim(y) == 1
        return self

    def _check_fitted(self) -> None:
        if not self.fitted:
            raise RuntimeError(f"this {type(self).__name__} is not fitted yet; call fit first")

    def apply(self, X: Any) -> np.ndarray:
        """Id of the leaf each sample reaches."""
        self._check_fitted()
        return self._apply(_as_samples(X, self.n_features_in_))

    def to_dict(self) -> dict[str, Any]:
        """Plain Python data describing the parameters and every node of the tree.

        The description holds everything prediction and refinement read, so
        ``from_dict`` rebuilds an equal tree from it: ``"format_version"``,
        ``"type"``, ``"params"``, ``"single_output"``, ``"classes"``
        (classification) and ``"tree"``, the nodes with their routers and
        statistics (the layout is documented in ``LumardTrees._persistence``).
        """
        return {
            "format_version": FORMAT_VERSION,
            "type": type(self).__name__,
            "params": self.get_params(),
            "single_output": self._single_output,
            **self._label_description(),
            "tree": self._to_dict(),
        }

    @classmethod
    def from_dict(cls, description: dict[str, Any]):
        """The tree that ``description`` (from ``to_dict``) describes.

        Raises ValueError naming the first malformed entry, for a description of
        another tree type, or for one written by a newer LumardTrees
        (``format_version`` above this package's).
        """
        check_header(description, [cls.__name__])
        params = copy.deepcopy(description["params"])  # the tree must not share them with the description
        unknown = [name for name in params if name not in cls._param_names()]
        if unknown:
            raise ValueError(f"tree description: params: unknown parameters {unknown} for {cls.__name__}")
        tree = cls(**params)
        tree._restore(description["tree"])
        tree._check_restored_params(description["tree"])
        if description["single_output"] and tree.fitted and tree.n_outputs_ != 1:
            raise ValueError(f"tree description: single_output: the tree has {tree.n_outputs_} outputs")
        tree._single_output = description["single_output"]
        tree._restore_labels(description)
        return tree

    def _check_restored_params(self, native: dict[str, Any]) -> None:
        # Categorical columns are checked against the data only once a tree is fitted.
        try:
            options = self._options(self.n_features_in_ if self.fitted else sys.maxsize)
        except ValueError as error:
            raise ValueError(f"tree description: params: {error}") from None
        if self.fitted and options["criterion"] != native["criterion"]:
            raise ValueError(
                f"tree description: params: criterion {self.criterion!r} differs from the tree's "
                f"(criterion {native['criterion']})"
            )

    def save(self, path: str | os.PathLike) -> None:
        """Write the tree (fitted or not) to the file ``path`` as JSON.

        The file holds ``to_dict()``. Non-finite floats (the +infinity that ends
        every univariate router's thresholds) are written as the literals
        ``Infinity``, ``-Infinity`` and ``NaN``, as Python's ``json`` module
        does; ``load`` reads them back.
        """
        write_description(path, self.to_dict())

    @classmethod
    def load(cls, path: str | os.PathLike):
        """The tree saved in the file ``path`` by ``save``; ValueError if it is malformed or of another type."""
        return cls.from_dict(read_description(path))

    def __reduce__(self):
        # Pickling and copying go through the description, so that the native
        # tree is rebuilt and checked like a loaded one.
        return (type(self).from_dict, (self.to_dict(),))


class ClassificationLumardTree(_lumard.ClassificationLumardTree, _LumardTreeMixin, TreeIntrospectionMixin):
    """A classification tree (one or more outputs of class numbers 0..K-1).

    Each internal node routes samples with a router grown on one logical
    feature (a numeric column or a one-hot group of columns); with the default
    options every split is a binary threshold split as in CART.
    """

    _criteria = _CLASSIFICATION_CRITERIA
    _default_criterion = "gini"

    def __init__(self, criterion: str = "gini", *, max_depth=None, min_samples_split=2, min_samples_leaf=1,
                 min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2, router_max_depth=0,
                 router_min_samples_leaf=1, router_min_impurity_decrease=0.0, categorical_features=None,
                 pair_candidates=0):
        super().__init__()
        self._init_params(criterion, {k: v for k, v in locals().items() if k in _COMMON_PARAMS})
        self._classes: list[np.ndarray] | None = None

    @property
    def classes_(self):
        """The original label of every class number, or None (the default) when the class numbers are the labels.

        For a single-output tree a 1-D array (class number k stands for
        ``classes_[k]``), for several outputs a list of them, one per output.
        When set, ``predict`` returns these labels and ``score`` compares
        against them; fitting and refinement keep working on class numbers.
        It may be set before or after ``fit`` (which leaves it as it is); once
        the tree is fitted it must hold exactly ``n_classes_`` distinct labels
        per output. It is saved, loaded and pickled with the tree.
        """
        if self._classes is None:
            return None
        return self._classes[0] if self._single_output else list(self._classes)

    @classes_.setter
    def classes_(self, value: Any) -> None:
        labels = None if value is None else _labels_per_output(value)
        if labels is not None and self.fitted:
            _check_labels(labels, list(self._n_classes))
        self._classes = labels

    def _label_description(self) -> dict[str, Any]:
        return {"classes": None if self._classes is None else [labels.tolist() for labels in self._classes]}

    def _restore_labels(self, description: dict[str, Any]) -> None:
        if "classes" not in description:
            raise ValueError("tree description: classes: missing")
        try:
            self.classes_ = description["classes"]
        except ValueError as error:
            raise ValueError(f"tree description: {error}") from None

    def _labelled(self, classes: np.ndarray) -> np.ndarray:
        """Class numbers (n_samples, n_outputs) mapped through classes_."""
        if self._classes is None:
            return classes
        _check_labels(self._classes, list(self._n_classes))
        columns = [labels[classes[:, o]] for o, labels in enumerate(self._classes)]
        if len({column.dtype for column in columns}) == 1:
            return np.column_stack(columns)
        mixed = np.empty(classes.shape, dtype=object)  # outputs with labels of different types
        for o, column in enumerate(columns):
            mixed[:, o] = column
        return mixed

    def fit(self, X: Any, y: Any, sample_weight: Any = None):
        """Grow the tree on X (n_samples, n_features) and class numbers y (n_samples,) or (n_samples, n_outputs)."""
        return self._fit_targets(X, y, sample_weight, _class_labels)

    @property
    def n_classes_(self):
        self._check_fitted()
        counts = list(self._n_classes)
        return counts[0] if self._single_output else counts

    def predict(self, X: Any) -> np.ndarray:
        """Class of largest weight at each sample's leaf (the lowest class on ties), as a label of classes_ when set."""
        self._check_fitted()
        classes = self._labelled(self._predict(_as_samples(X, self.n_features_in_)))
        return classes[:, 0] if self._single_output else classes

    def predict_proba(self, X: Any):
        """Class weights at each sample's leaf, normalised; one array per output for several outputs."""
        self._check_fitted()
        probabilities = self._predict_proba(_as_samples(X, self.n_features_in_))
        return probabilities[0] if self._single_output else probabilities

    def score(self, X: Any, y: Any, sample_weight: Any = None) -> float:
        """Weighted accuracy (for several outputs, of samples with every output right).

        ``y`` holds labels of classes_ when it is set, class numbers otherwise.
        """
        X = _as_samples(X, None)
        predicted = np.asarray(self.predict(X)).reshape(X.shape[0], -1)
        truth = _targets_2d(y, X.shape[0])
        if truth.shape[1] != predicted.shape[1]:
            raise ValueError(f"y has {truth.shape[1]} outputs, but the tree predicts {predicted.shape[1]}")
        correct = np.all(predicted == truth, axis=1)
        return float(np.average(correct, weights=_as_weights(sample_weight, X.shape[0])))


class RegressionLumardTree(_lumard.RegressionLumardTree, _LumardTreeMixin, TreeIntrospectionMixin):
    """A regression tree (one or more float targets) for squared or absolute error."""

    _criteria = _REGRESSION_CRITERIA
    _default_criterion = "squared_error"

    def __init__(self, criterion: str = "squared_error", *, max_depth=None, min_samples_split=2, min_samples_leaf=1,
                 min_impurity_decrease=0.0, max_leaf_nodes=None, router_max_leaves=2, router_max_depth=0,
                 router_min_samples_leaf=1, router_min_impurity_decrease=0.0, categorical_features=None,
                 pair_candidates=0):
        super().__init__()
        self._init_params(criterion, {k: v for k, v in locals().items() if k in _COMMON_PARAMS})

    def fit(self, X: Any, y: Any, sample_weight: Any = None):
        """Grow the tree on X (n_samples, n_features) and targets y (n_samples,) or (n_samples, n_outputs)."""
        return self._fit_targets(X, y, sample_weight, _float_targets)

    def predict(self, X: Any) -> np.ndarray:
        """Leaf value of each sample (weighted mean, or weighted median for absolute error)."""
        self._check_fitted()
        values = self._predict(_as_samples(X, self.n_features_in_))
        return values[:, 0] if self._single_output else values

    def score(self, X: Any, y: Any, sample_weight: Any = None) -> float:
        """Coefficient of determination R^2, averaged over outputs."""
        X = _as_samples(X, None)
        predicted = np.asarray(self.predict(X), dtype=np.float64).reshape(X.shape[0], -1)
        truth = _targets_2d(y, X.shape[0]).astype(np.float64)
        w = _as_weights(sample_weight, X.shape[0]).astype(np.float64)
        residual = np.average((truth - predicted) ** 2, axis=0, weights=w)
        total = np.average((truth - np.average(truth, axis=0, weights=w)) ** 2, axis=0, weights=w)
        with np.errstate(divide="ignore", invalid="ignore"):
            r2 = np.where(total > 0, 1.0 - residual / np.where(total > 0, total, 1.0), 0.0)
        return float(np.mean(r2))


def _class_labels(y: Any, n_samples: int) -> np.ndarray:
    y2 = _targets_2d(y, n_samples)
    if y2.dtype == np.bool_:
        y2 = y2.astype(np.uint64)
    if not np.issubdtype(y2.dtype, np.number):
        raise ValueError(f"y must hold class numbers 0..K-1; got dtype {y2.dtype}")
    values = y2.astype(np.float64)
    if not np.all(np.isfinite(values)) or np.any(values < 0) or np.any(values != np.floor(values)):
        raise ValueError("y must hold class numbers 0..K-1 (non-negative integers)")
    return np.ascontiguousarray(y2, dtype=np.uint64)


def _labels_of_output(labels: Any, output: int) -> np.ndarray:
    array = np.asarray(labels)
    if not isinstance(labels, np.ndarray) and array.tolist() != list(labels):
        array = np.array(list(labels), dtype=object)  # labels of mixed types keep their own values
    if array.ndim != 1:
        raise ValueError(f"classes_: the labels of output {output} must form a 1-D sequence")
    return array


def _labels_per_output(value: Any) -> list[np.ndarray]:
    """classes_ as given (one sequence of labels, or one per output) as one array per output."""
    scalar_array = isinstance(value, np.ndarray) and value.ndim == 0
    if isinstance(value, (str, bytes)) or not isinstance(value, Iterable) or scalar_array:
        raise ValueError(f"classes_: expected a sequence of labels, or one per output; got {value!r}")
    if isinstance(value, np.ndarray):
        rows = [value] if value.ndim == 1 else list(value)
    else:
        items = list(value)
        rows = [items] if all(np.ndim(label) == 0 for label in items) else items
    return [_labels_of_output(labels, o) for o, labels in enumerate(rows)]


def _check_labels(labels: list[np.ndarray], n_classes: list[int]) -> None:
    if len(labels) != len(n_classes):
        raise ValueError(f"classes_: expected labels for {len(n_classes)} outputs; got {len(labels)}")
    for o, (output, count) in enumerate(zip(labels, n_classes)):
        if len(output) != count:
            raise ValueError(f"classes_: output {o} has {count} classes; got {len(output)} labels")
        if len(set(output.tolist())) != count:
            raise ValueError(f"classes_: the labels of output {o} must be distinct")


def _float_targets(y: Any, n_samples: int) -> np.ndarray:
    y2 = _targets_2d(y, n_samples)
    if not (np.issubdtype(y2.dtype, np.number) or y2.dtype == np.bool_):
        raise ValueError(f"y must hold numbers; got dtype {y2.dtype}")
    y2 = np.ascontiguousarray(y2, dtype=np.float32)
    if not np.all(np.isfinite(y2)):
        raise ValueError("y must hold finite values")
    return y2


_TREE_TYPES = {tree.__name__: tree for tree in (ClassificationLumardTree, RegressionLumardTree)}


def load(path: str | os.PathLike):
    """The tree saved in the file ``path``, as a ClassificationLumardTree or RegressionLumardTree as the file says.

    Raises ValueError when the file is not a saved tree, is malformed, or was
    written by a newer LumardTrees.
    """
    description = read_description(path)
    return _TREE_TYPES[check_header(description, _TREE_TYPES)].from_dict(description)
