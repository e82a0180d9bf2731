"""Fitted scikit-learn decision trees as LumardTrees.

The estimator is read through its public ``tree_`` arrays and fitted
attributes only, so anything with the same arrays can be bridged.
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
    ids, ``n_features_in_`` and ``feature_names_in_``, which
    ``Pombrel.Pombrel`` can refine with the same targets the estimator was
    fitted on (class labels for a classifier).

    Every internal node becomes a univariate router on the node's feature
    with thresholds ``[threshold, +inf]``: values ``<= threshold`` go to the
    left child, larger ones to the right child, and missing values to the side
    the estimator sends NaN to (``tree_.missing_go_to_left`` where the
    estimator has it, otherwise the right side, where a NaN comparison sends
    it). A split of present from missing values (threshold +inf) becomes a
    router with thresholds ``[+inf]``. Class weights are the node's class fractions times its weighted
    sample count; squared-error moments are derived from the node's mean and
    impurity (for several outputs the impurity is their mean variance, which
    then stands for each output's). Per-bin statistics give each child's
    statistics to its finite bin and none to the missing-value bin, since the
    estimator does not record where its NaN training samples went. For the
    same reason the result does not know in which columns training met
    missing values (``structure.missing_columns`` is None), so its rules name
    the side missing values take at every split.

    Predictions equal the estimator's on every sample without infinite
    values. Our trees treat +-inf feature values as missing (routed like
    NaN), whereas scikit-learn routes them by comparison (+inf right, -inf
    left), so inputs with infinities can route differently.

    Criteria: gini, entropy and log_loss (as entropy) for classifiers;
    squared_error, friedman_mse (as squared_error) and absolute_error for
    regressors. Any other criterion, categorical splits (scikit-learn's
    ``categorical_features``), or an estimator without a fitted ``tree_``
    raise ValueError.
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
    # scikit-learn marks numeric splits 0 and leaves -1; its categorical splits test sets of categories.
    split_kind = getattr(tree, "split_kind", None)
    if split_kind is not None and np.any(np.asarray(split_kind) > 0):
        raise ValueError(
            "from_sklearn: the estimator splits on categorical features (categorical_features), "
            "which have no counterpart here; fit it on numeric (e.g. one-hot) features instead"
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
    bridged = tree_type.from_dict({
        "format_version": FORMAT_VERSION,
        "type": tree_type.__name__,
        "params": _params_of(estimator, criterion),
        "single_output": int(estimator.n_outputs_) == 1,
        **statistics.label_entries(),
        "tree": native,
    })
    if hasattr(estimator, "feature_names_in_"):
        bridged.feature_names_in_ = np.asarray(estimator.feature_names_in_, dtype=object)
    return bridged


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


def _bins(tree: Any, i: int) -> tuple[list[float], list[tuple[int, int | None]]]:
    """The thresholds of node i's router and, per bin, its child position and the child whose samples it holds.

    The last bin takes missing values. A threshold of +inf means every
    present value goes left and the missing ones right, whose child then
    holds exactly the bin's samples; otherwise the estimator does not record
    which of a child's samples were missing, and the bin is given none.
    """
    left, right = int(tree.children_left[i]), int(tree.children_right[i])
    missing_left = getattr(tree, "missing_go_to_left", None)
    missing_side = 0 if missing_left is not None and missing_left[i] else 1
    threshold = float(tree.threshold[i])
    if threshold == math.inf:
        return [math.inf], [(0, left), (missing_side, right if missing_side == 1 else None)]
    return [threshold, math.inf], [(0, left), (1, right), (missing_side, None)]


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
    thresholds, bins = _bins(tree, i)
    children = [child for _, child in bins]
    counts = [0 if c is None else int(tree.n_node_samples[c]) for c in children]
    weights = [0.0 if c is None else float(tree.weighted_n_node_samples[c]) for c in children]
    entry.update(
        state_word=1,
        num_partitions=2,
        primary_feature=feature,
        children=[left, right],
        features=[feature],
        routing_features=[feature],
        bin_to_partition=[partition for partition, _ in bins],
        bin_num_samples=counts,
        bin_weights=weights,
        router={
            "kind": "univariate",
            "splitter": statistics.splitter,
            "feature": feature,
            "thresholds": thresholds,
            "num_leaves": len(thresholds),
            "leaf_stats": statistics.router_bins(children),
            "leaf_num_samples": counts,
            "leaf_node_weights": weights,
        },
        **statistics.bin_entries(children),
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

    def class_weights(self, i: int | None) -> list[list[float]]:
        if i is None:
            return [[0.0] * k for k in self.n_classes]
        return [self.weights[i, o, :k].tolist() for o, k in enumerate(self.n_classes)]

    def node_entries(self, i: int) -> dict[str, Any]:
        return {"class_weights": self.class_weights(i)}

    def router_bins(self, children: list[int | None]) -> list[list[list[float]]]:
        return [self.class_weights(c) for c in children]

    def bin_entries(self, children: list[int | None]) -> dict[str, Any]:
        return {"bin_class_weights": self.router_bins(children)}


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

    def node_moments(self, i: int | None) -> list[list[float]]:
        return [[0.0, 0.0]] * self.n_outputs if i is None else self.moments[i].tolist()

    def node_entries(self, i: int) -> dict[str, Any]:
        return {
            "value": self.values[i].tolist(),
            "moments": self.node_moments(i) if self.squared else [],
            "n_samples": int(self.n_samples[i]),
        }

    def router_bins(self, children: list[int | None]) -> list[list[list[float]]]:
        if self.squared:
            return [self.node_moments(c) for c in children]
        # Under absolute error only the missing-value bin of a router holds
        # moments, which the estimator does not record.
        return [[[]] * self.n_outputs for _ in children[:-1]] + [self.node_moments(None)]

    def bin_entries(self, children: list[int | None]) -> dict[str, Any]:
        return {"bin_moments": self.router_bins(children)} if self.squared else {}
