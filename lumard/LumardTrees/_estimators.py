"""scikit-learn style estimators over the native trees."""

from __future__ import annotations

import numbers
from typing import Any

import numpy as np

from LumardTrees import _lumard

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

    def _check_fitted(self) -> None:
        if not self.fitted:
            raise RuntimeError(f"this {type(self).__name__} is not fitted yet; call fit first")

    def apply(self, X: Any) -> np.ndarray:
        """Id of the leaf each sample reaches."""
        self._check_fitted()
        return self._apply(_as_samples(X, self.n_features_in_))

    def to_dict(self) -> dict[str, Any]:
        """Plain Python data describing the parameters and every node of the tree."""
        return {"type": type(self).__name__, "params": self.get_params(), "tree": self._to_dict()}


class ClassificationLumardTree(_lumard.ClassificationLumardTree, _LumardTreeMixin):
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

    def fit(self, X: Any, y: Any, sample_weight: Any = None):
        """Grow the tree on X (n_samples, n_features) and class numbers y (n_samples,) or (n_samples, n_outputs)."""
        X = _as_samples(X)
        options = self._options(X.shape[1])
        labels = _class_labels(y, X.shape[0])
        self._fit(X, labels, _as_weights(sample_weight, X.shape[0]), options)
        self._single_output = np.ndim(y) == 1
        return self

    @property
    def n_classes_(self):
        self._check_fitted()
        counts = list(self._n_classes)
        return counts[0] if self._single_output else counts

    def predict(self, X: Any) -> np.ndarray:
        """Class of largest weight at each sample's leaf (the lowest class on ties)."""
        self._check_fitted()
        classes = self._predict(_as_samples(X, self.n_features_in_))
        return classes[:, 0] if self._single_output else classes

    def predict_proba(self, X: Any):
        """Class weights at each sample's leaf, normalised; one array per output for several outputs."""
        self._check_fitted()
        probabilities = self._predict_proba(_as_samples(X, self.n_features_in_))
        return probabilities[0] if self._single_output else probabilities

    def score(self, X: Any, y: Any, sample_weight: Any = None) -> float:
        """Weighted accuracy (for several outputs, of samples with every output right)."""
        X = _as_samples(X, None)
        predicted = np.asarray(self.predict(X)).reshape(X.shape[0], -1)
        truth = _targets_2d(y, X.shape[0])
        if truth.shape[1] != predicted.shape[1]:
            raise ValueError(f"y has {truth.shape[1]} outputs, but the tree predicts {predicted.shape[1]}")
        correct = np.all(predicted == truth, axis=1)
        return float(np.average(correct, weights=_as_weights(sample_weight, X.shape[0])))


class RegressionLumardTree(_lumard.RegressionLumardTree, _LumardTreeMixin):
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
        X = _as_samples(X)
        options = self._options(X.shape[1])
        targets = _float_targets(y, X.shape[0])
        self._fit(X, targets, _as_weights(sample_weight, X.shape[0]), options)
        self._single_output = np.ndim(y) == 1
        return self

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


def _float_targets(y: Any, n_samples: int) -> np.ndarray:
    y2 = _targets_2d(y, n_samples)
    if not (np.issubdtype(y2.dtype, np.number) or y2.dtype == np.bool_):
        raise ValueError(f"y must hold numbers; got dtype {y2.dtype}")
    y2 = np.ascontiguousarray(y2, dtype=np.float32)
    if not np.all(np.isfinite(y2)):
        raise ValueError("y must hold finite values")
    return y2
