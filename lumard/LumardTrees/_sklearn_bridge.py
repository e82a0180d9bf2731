"""Fitted scikit-learn decision trees as LumardTrees.

The estimator is read through its public ``tree_`` arrays only, so
scikit-learn itself is never imported here and stays an optional dependency.
"""

from __future__ import annotations

import math
import numbers
from typing import Any

import numpy as np

from LumardTrees._estimators import (
    _CLASSIFICATION_CRITERIA,
    _REGRESSION_CRITERIA,
    ClassificationLumardTree,
    RegressionLumardTree,
)
from LumardTrees._persistence import FORMAT_VERSION

# scikit-learn criterion -> ours. friedman_mse scores splits differently but
# keeps squared-error impurities and mean leaf values; log_loss is entropy.
_CLASSIFIER_CRITERIA = {"gini": "gini", "entropy": "entropy", "log_loss": "entropy"}
_REGRESSOR_CRITERIA = {
    "squared_error": "squared_error",
    "friedman_mse": "squared_error",
    "absolute_error": "absolute_error",
}

# Router growth limits of the result: those of a tree fitted with the default options.
_INNER_PARAMS = {"min_samples_leaf": 1, "min_impurity_decrease": 0.0, "max_depth": 0, "max_leaves": 2,
                 "pair_candidate_count": 0}


def from_sklearn(estimator: Any):
    """An equivalent fitted tree for a fitted scikit-learn decision tree.

    ``estimator`` is a fitted ``sklearn.tree.DecisionTreeClassifier`` or
    ``DecisionTreeRegressor`` (also ``ExtraTreeClassifier``/``ExtraTreeRegressor``),
    single- or multi-output; anything with the same ``tree_`` arrays works.
    The result is a ``ClassificationLumardTree`` (with ``classes_`` set to the
    estimator's, so ``predict`` returns its labels) or a
    ``RegressionLumardTree`` (leaf values copied exactly), with the same node
    ids, which ``Pombrel.Pombrel`` can refine (with class numbers, the
    positions in ``classes_``, as targets of a classifier).

    Every internal node becomes a univariate router on the node's feature
    with thresholds ``[threshold, +inf]``: values ``<= threshold`` go to the
    left child, larger ones to the right child, and missing values to the side
    the estimator sends NaN to (``tree_.missing_go_to_left`` where the
    estimator has it, otherwise the right side, where a NaN comparison sends
    it). Class weights are the node's class fractions times its weighted
    sample count; squared-error moments are derived from the node's mean and
    impurity (for several outputs the impurity is their mean variance, which
    then stands for each output's). Per-bin statistics give each child's
    statistics to its finite bin and none to the missing-value bin, since the
    estimator does not record where its NaN training samples went.

    Predictions equal the estimator's on every sample without infinite
    values. Our trees treat +-inf feature values as missing (routed like
    NaN), whereas scikit-learn routes them by comparison (+inf right, -inf
    left), so inputs with infinities can route differently.

    Criteria: gini, entropy and log_loss (as entropy) for classifiers;
    squared_error, friedman_mse (as squared_error) and absolute_error for
    regressors. Any other criterion, or an estimator without a fitted
    ``tree_``, raises ValueError.
    """
    tree = getattr(estimator, "tree_", None)
    if tree is None or not hasattr(tree, "children_left"):
        raise ValueError(
            f"from_sklearn: expected a fitted scikit-learn decision tree; {type(estimator).__name__} has no tree_"
        )
    classifier = hasattr(estimator, "classes_")
    criteria = _CLASSIFIER_CRITERIA if classifier else _REGRESSOR_CRITERIA
    criterion = criteria.get(getattr(estimator, "criterion", None))
    if criterion is None:
        kind = "classifier" if classifier else "regressor"
        raise ValueError(
            f"from_sklearn: criterion {getattr(estimator, 'criterion', None)!r} of a {kind} has no counterpart; "
            f"expected one of {sorted(criteria)}"
        )
    statistics = _ClassStatistics(estimator) if classifier else _TargetStatistics(estimator, criterion)
    native = {
        "fitted": True,
        "criterion": (_CLASSIFICATION_CRITERIA if classifier else _REGRESSION_CRITERIA)[criterion],
        "root": 0,
        "n_features": int(estimator.n_features_in_),
        "inner_params": dict(_INNER_PARAMS),
        "nodes": [_node(tree, i, statistics) for i in range(tree.node_count)],
        **statistics.tree_entries(),
    }
    tree_type = ClassificationLumardTree if classifier else RegressionLumardTree
    description = {
        "format_version": FORMAT_VERSION,
        "type": tree_type.__name__,
        "params": _params_of(estimator, criterion),
        "single_output": int(estimator.n_outputs_) == 1,
        **statistics.label_entries(),
        "tree": native,
    }
    return tree_type.from_dict(description)


def _params_of(estimator: Any, criterion: str) -> dict[str, Any]:
    """Our parameters that mean what the estimator's mean; fractions of samples have no counterpart."""
    params: dict[str, Any] = {"criterion": criterion}
    for name, allows_none in (("max_depth", True), ("max_leaf_nodes", True), ("min_samples_split", False),
                              ("min_samples_leaf", False)):
        value = getattr(estimator, name, None)
        if (value is None and allows_none) or (isinstance(value, numbers.Integral) and not isinstance(value, bool)):
            params[name] = None if value is None else int(value)
    params["min_impurity_decrease"] = float(getattr(estimator, "min_impurity_decrease", 0.0))
    return params


def _node(tree: Any, i: int, statistics: _ClassStatistics | _TargetStatistics) -> dict[str, Any]:
    left, right = int(tree.children_left[i]), int(tree.children_right[i])
    entry = {
        "id": i,
        "is_leaf": left < 0,
        "state_word": 0,
        "num_partitions": 0,
        "primary_feature": 0,
        "children": [],
        "features": [],
        "routing_features": [],
        "bin_to_partition": [],
        "router": None,
        "pair_candidates": [],
        "bin_num_samples": [],
        "bin_weights": [],
        "bin_class_weights": [],
        "bin_moments": [],
        **statistics.node_entries(i),
    }
    if left < 0:
        return entry
    feature = int(tree.feature[i])
    missing_left = getattr(tree, "missing_go_to_left", None)
    missing_side = 0 if missing_left is not None and missing_left[i] else 1
    counts = [int(tree.n_node_samples[left]), int(tree.n_node_samples[right]), 0]
    weights = [float(tree.weighted_n_node_samples[left]), float(tree.weighted_n_node_samples[right]), 0.0]
    entry.update(
        state_word=1,
        num_partitions=2,
        primary_feature=feature,
        children=[left, right],
        features=[feature],
        routing_features=[feature],
        bin_to_partition=[0, 1, missing_side],
        bin_num_samples=counts,
        bin_weights=weights,
        router={
            "kind": "univariate",
            "splitter": statistics.splitter,
            "feature": feature,
            "thresholds": [float(tree.threshold[i]), math.inf],
            "num_leaves": 2,
            "leaf_stats": statistics.router_bins(left, right),
            "leaf_num_samples": counts,
            "leaf_node_weights": weights,
        },
        **statistics.bin_entries(left, right),
    )
    return entry


class _ClassStatistics:
    """Class weights of a classifier's nodes."""

    def __init__(self, estimator: Any):
        tree = estimator.tree_
        self.splitter = _CLASSIFIER_CRITERIA[estimator.criterion]
        self.n_classes = [int(k) for k in np.atleast_1d(estimator.n_classes_)]
        classes = estimator.classes_
        self.classes = [np.asarray(classes).tolist()] if len(self.n_classes) == 1 else [
            np.asarray(labels).tolist() for labels in classes
        ]
        value = np.asarray(tree.value, dtype=np.float64)
        # Recent scikit-learn stores per-node class fractions, older versions
        # weighted class counts; fractions sum to 1 at every node, and where
        # counts do too the node weighs 1 and both readings agree.
        if np.allclose(value.sum(axis=2), 1.0):
            value = value * np.asarray(tree.weighted_n_node_samples, dtype=np.float64)[:, None, None]
        self.weights = value

    def tree_entries(self) -> dict[str, Any]:
        return {"n_classes": self.n_classes}

    def label_entries(self) -> dict[str, Any]:
        return {"classes": self.classes}

    def class_weights(self, i: int) -> list[list[float]]:
        return [self.weights[i, o, :k].tolist() for o, k in enumerate(self.n_classes)]

    def node_entries(self, i: int) -> dict[str, Any]:
        return {"class_weights": self.class_weights(i)}

    def router_bins(self, left: int, right: int) -> list[list[list[float]]]:
        return [self.class_weights(left), self.class_weights(right), [[0.0] * k for k in self.n_classes]]

    def bin_entries(self, left: int, right: int) -> dict[str, Any]:
        return {"bin_class_weights": self.router_bins(left, right)}


class _TargetStatistics:
    """Leaf values, sample counts and squared-error moments of a regressor's nodes."""

    def __init__(self, estimator: Any, criterion: str):
        tree = estimator.tree_
        self.splitter = criterion
        self.squared = criterion == "squared_error"
        self.n_outputs = int(estimator.n_outputs_)
        self.values = np.asarray(tree.value, dtype=np.float64)[:, :, 0]
        self.n_samples = np.asarray(tree.n_node_samples)
        weight = np.asarray(tree.weighted_n_node_samples, dtype=np.float64)[:, None]
        variance = np.asarray(tree.impurity, dtype=np.float64)[:, None]
        self.moments = np.stack([weight * self.values, weight * (variance + self.values**2)], axis=2)

    def tree_entries(self) -> dict[str, Any]:
        return {"n_outputs": self.n_outputs}

    def label_entries(self) -> dict[str, Any]:
        return {}

    def node_moments(self, i: int) -> list[list[float]]:
        return self.moments[i].tolist() if self.squared else []

    def node_entries(self, i: int) -> dict[str, Any]:
        return {"value": self.values[i].tolist(), "moments": self.node_moments(i), "n_samples": int(self.n_samples[i])}

    def router_bins(self, left: int, right: int) -> list[list[list[float]]]:
        # Under absolute error the finite bins of a router hold no moments.
        missing = [[0.0, 0.0]] * self.n_outputs
        if not self.squared:
            return [[[]] * self.n_outputs, [[]] * self.n_outputs, missing]
        return [self.node_moments(left), self.node_moments(right), missing]

    def bin_entries(self, left: int, right: int) -> dict[str, Any]:
        if not self.squared:
            return {}
        return {"bin_moments": [self.node_moments(left), self.node_moments(right), [[0.0, 0.0]] * self.n_outputs]}
