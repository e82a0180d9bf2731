"""An axis-aligned tree in the arrays of scikit-learn's ``Tree`` (``tree.tree_``), and a model in the tree
description SHAP's ``TreeExplainer`` takes (``to_shap``).

Both hold binary splits on one column: ``value <= threshold`` goes left, a
missing value (NaN) to the side ``missing_go_to_left`` names. A router with
several thresholds becomes a chain of such splits, and the splits a router
makes count the training weight of the leaves below them. Routers on a set
of categories, a pair of features or a weighted sum of columns have no such
form, nor do linear leaves, which predict a function of the columns rather
than one value: they are refused, naming the node.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from LumardTrees._float32 import at_most_bound
from LumardTrees._router_tests import AllPresent, AtMost, BinaryTree, leaf_probabilities
from LumardTrees._served_model import ServedModel
from LumardTrees._structure import CATEGORICAL, OBLIQUE, PAIR, TreeStructure

# A leaf no training sample reached still weighs this share of the tree, so that every split has weight to divide.
_EMPTY_LEAF_SHARE = 1e-9
TREE_LEAF, TREE_UNDEFINED = -1, -2  # scikit-learn's marks of a leaf's children and of its feature and threshold


class UnrepresentableTree(ValueError, AttributeError):
    """A tree whose routers scikit-learn's arrays cannot hold (an AttributeError too: the tree has no ``tree_``)."""


# What each form holds, as its refusals say it.
SKLEARN_ARRAYS, SHAP_DESCRIPTION = "scikit-learn's tree arrays hold", "SHAP's tree description holds"


def _check_axis_aligned(structure: TreeStructure, form: str) -> None:
    """UnrepresentableTree naming the first node `form` (SKLEARN_ARRAYS, SHAP_DESCRIPTION) cannot hold."""
    if structure.has_linear_leaves:
        node = int(np.flatnonzero(structure.linear_leaf)[0])
        n = structure.n_outputs  # a linear leaf has a term in one output at least
        columns = len(set(structure.leaf_term_columns[structure.leaf_term_offsets[node * n]:
                                                      structure.leaf_term_offsets[(node + 1) * n]].tolist()))
        raise UnrepresentableTree(f"node {node} is a linear leaf: it predicts a linear function of {columns} "
                                  f"column{'s' if columns != 1 else ''} of X, not one value; {form} one value per "
                                  "leaf")
    for node in np.flatnonzero(~structure.is_leaf).tolist():
        if len(set(structure.bins_of(node).tolist())) == 1:
            continue
        kind = int(structure.router_kind[node])
        if kind == OBLIQUE:
            terms = structure.term_offsets[node + 1] - structure.term_offsets[node]
            what = f"a weighted sum of {terms} columns"
        elif kind == CATEGORICAL:
            what = f"a set of categories ({structure.category_offsets[node + 1] - structure.category_offsets[node]} " \
                   "indicator columns)"
        elif kind == PAIR:
            what = "a pair of features"
        else:
            continue
        raise UnrepresentableTree(f"node {node} routes on {what}; {form} one column and one threshold per split")


@dataclass(frozen=True)
class _Splits:
    """A tree as binary splits on one column, with the training statistics of every split and leaf."""

    binary: BinaryTree
    feature: np.ndarray
    threshold: np.ndarray  # the tree's own thresholds; +inf where a split only takes the missing values apart
    missing_left: np.ndarray
    weights: np.ndarray  # (n, k): classification class weights of every output side by side, or sample counts

    @classmethod
    def of(cls, structure: TreeStructure, form: str) -> _Splits:
        """The splits of `structure`, which `form` (SKLEARN_ARRAYS, SHAP_DESCRIPTION) must be able to hold."""
        _check_axis_aligned(structure, form)
        binary = BinaryTree.of(structure)
        n = len(binary)
        feature = np.full(n, TREE_UNDEFINED, dtype=np.int64)
        threshold = np.full(n, float(TREE_UNDEFINED))
        missing_left = np.zeros(n, dtype=np.uint8)
        for i, test in enumerate(binary.tests):
            if isinstance(test, AtMost):
                feature[i], threshold[i], missing_left[i] = test.column, test.threshold, test.missing_yes
            elif isinstance(test, AllPresent):
                feature[i], threshold[i] = test.columns[0], math.inf
        leaves = np.asarray(binary.leaf)
        per_leaf = structure.class_weights if structure.classification else structure.n_samples[:, None].astype(float)
        weights = np.where((leaves >= 0)[:, None], per_leaf[np.maximum(leaves, 0)], 0.0)
        for i in range(n - 1, -1, -1):  # children come after their parent
            if leaves[i] < 0:
                weights[i] = weights[binary.yes[i]] + weights[binary.no[i]]
        return cls(binary, feature, threshold, missing_left, weights)

    @property
    def left(self) -> np.ndarray:
        return np.where(np.asarray(self.binary.leaf) >= 0, TREE_LEAF, self.binary.yes)

    @property
    def right(self) -> np.ndarray:
        return np.where(np.asarray(self.binary.leaf) >= 0, TREE_LEAF, self.binary.no)

    def depth(self) -> int:
        depths = np.zeros(len(self.binary), dtype=np.int64)
        for i in range(len(self.binary)):
            for child in (self.binary.yes[i], self.binary.no[i]):
                if child >= 0:
                    depths[child] = depths[i] + 1
        return int(depths.max())


class TreeArrays:
    """A fitted axis-aligned tree as scikit-learn's ``Tree`` holds it: node 0 the root, parents before their
    children, ``children_left``/``children_right`` -1 at leaves, ``feature``/``threshold`` -2 at leaves, a split
    sending ``X[:, feature] <= threshold`` (X as float32) left and NaN to the left where ``missing_go_to_left``.

    ``value`` is (node_count, n_outputs, max_n_classes): for a classifier each node's class weights as fractions
    (scikit-learn's layout since 1.4), for a regressor its value (a split's: the mean of its leaves' values, by
    their sample counts). A classifier keeps weights, not counts: its ``n_node_samples`` are -1; a regressor keeps
    counts, not weights: its ``weighted_n_node_samples`` and ``impurity`` are NaN. The tree reads +-inf as missing
    too, where scikit-learn compares them.
    """

    def __init__(self, structure: TreeStructure, entropy: bool = False):
        splits = _Splits.of(structure, SKLEARN_ARRAYS)
        self.children_left, self.children_right = splits.left, splits.right
        self.feature, self.threshold, self.missing_go_to_left = splits.feature, splits.threshold, splits.missing_left
        self.node_count = len(splits.binary)
        self.n_leaves = int(np.sum(self.children_left == TREE_LEAF))
        self.max_depth = splits.depth()
        self.n_features = structure.n_features
        self.n_outputs = structure.n_outputs
        if structure.classification:
            offsets = structure.class_offsets
            self.n_classes = np.diff(offsets)
            self.max_n_classes = int(self.n_classes.max())
            self.value = np.zeros((self.node_count, self.n_outputs, self.max_n_classes))
            impurities = []
            for o in range(self.n_outputs):
                weights = splits.weights[:, offsets[o]:offsets[o + 1]]
                total = weights.sum(axis=1, keepdims=True)
                with np.errstate(invalid="ignore", divide="ignore"):
                    shares = np.where(total > 0, weights / total, 0.0)
                self.value[:, o, :weights.shape[1]] = shares
                with np.errstate(divide="ignore", invalid="ignore"):
                    impurities.append(-np.sum(np.where(shares > 0, shares * np.log2(np.where(shares > 0, shares, 1)),
                                                       0.0), axis=1) if entropy else 1.0 - np.sum(shares**2, axis=1))
            self.impurity = np.mean(impurities, axis=0)
            self.weighted_n_node_samples = splits.weights[:, offsets[0]:offsets[1]].sum(axis=1)
            self.n_node_samples = np.full(self.node_count, -1, dtype=np.int64)
        else:
            self.n_classes = np.ones(self.n_outputs, dtype=np.int64)
            self.max_n_classes = 1
            self.value = _mean_values(splits, structure.value)[:, :, None]
            self.n_node_samples = splits.weights[:, 0].astype(np.int64)
            self.weighted_n_node_samples = np.full(self.node_count, np.nan)
            self.impurity = np.full(self.node_count, np.nan)
        for name, array in vars(self).items():
            if isinstance(array, np.ndarray):
                array.flags.writeable = False

    @property
    def capacity(self) -> int:
        return self.node_count


def _mean_values(splits: _Splits, leaf_values: np.ndarray, covers: np.ndarray | None = None) -> np.ndarray:
    """(n, outputs) the leaves' values, and at each split the mean of its children's by ``covers`` (the splits'
    counts by default)."""
    binary = splits.binary
    covers = splits.weights[:, 0] if covers is None else covers
    leaves = np.asarray(binary.leaf)
    values = np.where((leaves >= 0)[:, None], leaf_values[np.maximum(leaves, 0)], 0.0)
    for i in range(len(binary) - 1, -1, -1):
        if leaves[i] < 0:
            yes, no = binary.yes[i], binary.no[i]
            total = covers[yes] + covers[no]
            values[i] = (covers[yes] * values[yes] + covers[no] * values[no]) / total if total > 0 else values[yes]
    return values


def to_shap(model: Any) -> dict[str, Any]:
    """The description of ``model`` (a fitted axis-aligned tree, TAO estimator or TAO forest) that
    ``shap.TreeExplainer`` takes: ``shap.TreeExplainer(to_shap(model)).shap_values(X)`` explains, per class, the
    probabilities of a classifier and the values of a regressor, and the explanation of a row adds up to its
    prediction.

    X is the matrix the trees read (``encoding_.encode(frame)`` for an
    estimator fitted on a DataFrame), its values compared as float32; SHAP
    sends NaN down each split's missing side and compares infinities, where
    the tree reads them as missing. A forest's trees each weigh 1 / n_trees.
    Each split weighs the training weight (classifiers) or samples
    (regressors) of the leaves below it. Routers that are not one threshold
    on one column, and linear leaves, are refused, naming the node.
    """
    served = ServedModel.of(model)
    return {"trees": [_shap_tree(tree.structure, served.classifier, 1.0 / len(served.trees))
                      for tree in served.trees],
            "base_offset": 0.0, "tree_output": "raw_value", "input_dtype": np.float64, "internal_dtype": np.float64}


def _shap_tree(structure: TreeStructure, classifier: bool, scale: float) -> dict[str, np.ndarray]:
    splits = _Splits.of(structure, SHAP_DESCRIPTION)
    if classifier:
        per_leaf = np.hstack(leaf_probabilities(structure))
        covers = splits.weights[:, structure.class_offsets[0]:structure.class_offsets[1]].sum(axis=1)
    else:
        per_leaf = structure.value
        covers = splits.weights[:, 0]
    covers = _positive(splits, covers)
    # SHAP compares float64 values: the bound of each threshold makes it compare as float32 does.
    thresholds = np.array([at_most_bound(t) if f >= 0 else t for f, t in zip(splits.feature, splits.threshold)])
    left, right = splits.left, splits.right
    return {
        "children_left": left, "children_right": right,
        "children_default": np.where(splits.missing_left.astype(bool), left, right),
        "features": splits.feature, "thresholds": thresholds,
        "values": _mean_values(splits, per_leaf, covers) * scale, "node_sample_weight": covers,
    }


def _positive(splits: _Splits, covers: np.ndarray) -> np.ndarray:
    """The leaves' covers, those of weight 0 raised to a tiny share of the tree, summed up the splits."""
    binary = splits.binary
    leaves = np.asarray(binary.leaf) >= 0
    floor = _EMPTY_LEAF_SHARE * max(float(covers[0]), 1.0)
    result = np.where(leaves, np.maximum(covers, floor), 0.0)
    for i in range(len(binary) - 1, -1, -1):
        if not leaves[i]:
            result[i] = result[binary.yes[i]] + result[binary.no[i]]
    return result
