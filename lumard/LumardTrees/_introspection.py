"""What a fitted tree holds: its true size, its reached nodes, paths and feature importances."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import numpy as np
from sklearn.utils.validation import check_is_fitted

from LumardTrees._compaction import compact_description, pre_order

Node = dict[str, Any]
# Share of a router's credit per X column; the shares of one router sum to 1.
CreditShares = Callable[[Node], dict[int, float]]


def _spread(columns: list[int], share: float = 1.0) -> dict[int, float]:
    return {column: share / len(columns) for column in columns}


def _univariate_shares(node: Node) -> dict[int, float]:
    return {node["routing_features"][0]: 1.0}


def _categorical_shares(node: Node) -> dict[int, float]:
    return _spread(node["router"]["columns"])


def _pair_shares(node: Node) -> dict[int, float]:
    shares: dict[int, float] = {}
    for axis in node["router"]["axes"]:
        for column, share in _spread(axis["columns"], 0.5).items():
            shares[column] = shares.get(column, 0.0) + share
    return shares


def _oblique_shares(node: Node) -> dict[int, float]:
    # A weight in input units times the row's spread is the weight the row
    # had on the standardised scale the hyperplane was fitted on.
    router = node["router"]
    scaled = [abs(w) * s for w, s in zip(router["weights"], router["spreads"])]
    total = sum(scaled)
    return {row: share / total for row, share in zip(router["rows"], scaled)}


# How each router kind passes its credit to the columns it reads. A router
# kind without an entry here cannot be credited; new kinds add theirs.
ROUTER_CREDIT: dict[str, CreditShares] = {
    "univariate": _univariate_shares,
    "categorical": _categorical_shares,
    "pair": _pair_shares,
    "oblique": _oblique_shares,
}


def _credit_shares(node: Node) -> dict[int, float]:
    if not node["features"]:  # refinement's router that sends everything one way decides nothing
        return {}
    kind = node["router"]["kind"]
    if kind not in ROUTER_CREDIT:
        raise ValueError(f"feature_importances_: no rule credits routers of kind {kind!r}")
    return ROUTER_CREDIT[kind](node)


def _weighted_impurity(class_weights: list[np.ndarray], entropy: bool) -> float:
    """Total weight times the gini or entropy impurity of per-output class weights, averaged over outputs."""
    total = float(class_weights[0].sum())
    if total <= 0:
        return 0.0
    impurities = []
    for weights in class_weights:
        p = weights[weights > 0] / total
        impurities.append(-np.sum(p * np.log2(p)) if entropy else 1.0 - np.sum(p * p))
    return total * float(np.mean(impurities))


def _classification_decreases(nodes: list[Node], order: list[int], entropy: bool) -> dict[int, float]:
    """Weighted impurity decrease of every internal node, from class weights summed up from the leaves."""
    weights: dict[int, list[np.ndarray]] = {}
    decreases: dict[int, float] = {}
    for node_id in reversed(order):  # children before parents
        node = nodes[node_id]
        if node["is_leaf"]:
            weights[node_id] = [np.asarray(output, dtype=np.float64) for output in node["class_weights"]]
            continue
        children = [weights[c] for c in node["children"]]
        weights[node_id] = [np.sum(outputs, axis=0) for outputs in zip(*children)]
        decreases[node_id] = _weighted_impurity(weights[node_id], entropy) - sum(
            _weighted_impurity(w, entropy) for w in children)
    return decreases


def _regression_decreases(nodes: list[Node], order: list[int]) -> dict[int, float]:
    """Sum over children of N_c (mu_c - mu_n)^2, averaged over outputs, from leaf values and counts summed up."""
    counts: dict[int, float] = {}
    means: dict[int, np.ndarray] = {}
    decreases: dict[int, float] = {}
    for node_id in reversed(order):
        node = nodes[node_id]
        if node["is_leaf"]:
            counts[node_id] = float(node["n_samples"])
            means[node_id] = np.asarray(node["value"], dtype=np.float64)
            continue
        children = node["children"]
        counts[node_id] = sum(counts[c] for c in children)
        total = counts[node_id]
        means[node_id] = sum(counts[c] * means[c] for c in children) / total if total > 0 else means[children[0]]
        decreases[node_id] = float(np.mean(sum(counts[c] * (means[c] - means[node_id]) ** 2 for c in children)))
    return decreases


def feature_importances(description: dict[str, Any], entropy: bool = False) -> np.ndarray:
    """Normalised importance of every X column of the fitted tree that `description` (``to_dict()["tree"]``)
    describes; `entropy` says which impurity a classification tree measures (gini otherwise)."""
    nodes = description["nodes"]
    order = pre_order(nodes, description["root"])
    if "n_classes" in description:
        decreases = _classification_decreases(nodes, order, entropy)
    else:
        decreases = _regression_decreases(nodes, order)
    importances = np.zeros(description["n_features"], dtype=np.float64)
    for node_id, decrease in decreases.items():
        for column, share in _credit_shares(nodes[node_id]).items():
            importances[column] += share * decrease
    total = importances.sum()
    return importances / total if total > 0 else importances


class TreeIntrospectionMixin:
    """Size, paths and importances of a fitted tree, named as scikit-learn's trees name them."""

    def compacted(self, merge_equal_leaves: bool = False):
        """A new tree of the same kind that predicts exactly as this one and holds only reachable nodes.

        Every input gets the same ``predict`` and ``predict_proba`` from both
        trees, missing values included. A router whose reachable bins all lead
        to one child (refinement installs such routers when it prunes a split)
        is replaced by that child, and children no input can reach are dropped.
        Reachability follows the thresholds of univariate routers along each
        path; categorical, pair and oblique routers are taken to reach all
        their bins.

        With ``merge_equal_leaves``, a split whose leaves all predict the same
        (the same class for every output, or the same values) becomes one leaf
        whose statistics are the sums of theirs (class weights; sample counts
        and moments, keeping the common values): ``predict`` is unchanged and
        ``predict_proba`` gives the merged leaf's class shares.

        The result saves, loads, pickles and refines like any other tree; its
        ``n_leaves`` and ``depth`` count what inputs can reach.
        """
        check_is_fitted(self)
        description = self.to_dict()
        description["tree"] = compact_description(description["tree"], merge_equal_leaves=merge_equal_leaves)
        return type(self).from_dict(description)

    @property
    def feature_importances_(self) -> np.ndarray:
        """Normalised total impurity decrease credited to each column of X (sums to 1; all zeros for one leaf).

        As in scikit-learn, every internal node adds W_n * I_n - sum over its
        children c of W_c * I_c to the columns its router reads. For
        classification, W and the class shares behind the impurity I (the
        tree's gini or entropy) are the leaves' class weights summed up the
        tree, so they hold after refinement too. For regression, leaf sample
        counts stand in for weights and a node's value is the count-weighted
        mean of its leaves' values, the decrease being sum_c N_c (mu_c -
        mu_n)^2: the squared-error impurity decrease for unit weights; under
        absolute error the leaf values are medians, used in place of means.

        A univariate or categorical router credits its column (a categorical
        group splits its credit equally over its indicator columns), a pair
        router half to each of its two features, an oblique router each of
        its columns in proportion to |weight| times the column's spread over
        the samples it was fitted on, and a router that sends everything to
        one child nothing.
        """
        check_is_fitted(self)
        description = self.to_dict()["tree"]
        return feature_importances(description, entropy=description["criterion"] == self._criteria.get("entropy"))

    def get_depth(self) -> int:
        """Depth of the tree as stored: edges on the longest path from the root to a leaf."""
        check_is_fitted(self)
        return int(self.depth)

    def get_n_leaves(self) -> int:
        """Number of leaves of the tree as stored (call ``compacted()`` first to count reachable ones only)."""
        check_is_fitted(self)
        return int(self.n_leaves)

    def decision_path(self, X: Any):
        """Indicator of the nodes each sample passes through, as a ``scipy.sparse.csr_matrix``
        of shape (n_samples, n_nodes): entry (i, j) is 1 when sample i visits node j."""
        from scipy.sparse import csr_matrix

        X = self._samples(X)
        indptr, indices = self._decision_path(X)
        data = np.ones(len(indices), dtype=np.int64)
        return csr_matrix((data, indices, indptr), shape=(X.shape[0], self.n_nodes))
