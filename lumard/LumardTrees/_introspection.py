"""What a fitted tree holds: its true size, its reached nodes, paths and feature importances."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import numpy as np
from sklearn.utils.validation import check_is_fitted

from LumardTrees._structure import (
    CATEGORICAL,
    OBLIQUE,
    PAIR,
    ROUTER_KIND_NAMES,
    UNIVARIATE,
    TreeStructure,
    term_shares,
)

# Per X column, its share of a router's credit; the shares of one router sum to 1.
CreditShares = Callable[[TreeStructure, int], dict[int, float]]


def _spread(columns: np.ndarray, share: float = 1.0) -> dict[int, float]:
    return {int(column): share / len(columns) for column in columns}


def _univariate_shares(structure: TreeStructure, node: int) -> dict[int, float]:
    return {int(structure.routing_features[structure.routing_feature_offsets[node]]): 1.0}


def _categorical_shares(structure: TreeStructure, node: int) -> dict[int, float]:
    return _spread(structure.of(structure.categories, structure.category_offsets, node))


def _pair_shares(structure: TreeStructure, node: int) -> dict[int, float]:
    shares: dict[int, float] = {}
    for axis in range(structure.axis_offsets[node], structure.axis_offsets[node + 1]):
        for column, share in _spread(structure.of(structure.axis_columns, structure.axis_column_offsets, axis),
                                     0.5).items():
            shares[column] = shares.get(column, 0.0) + share
    return shares


def _oblique_shares(structure: TreeStructure, node: int) -> dict[int, float]:
    # A weight in input units times the row's spread is the weight the row
    # had on the standardised scale the hyperplane was fitted on.
    weights, spreads, rows = (structure.of(values, structure.term_offsets, node)
                              for values in (structure.term_weights, structure.term_spreads, structure.term_rows))
    return dict(zip(rows.tolist(), term_shares(weights, spreads).tolist()))


# How each router kind passes its credit to the columns it reads. A router
# kind without an entry here cannot be credited; new kinds add theirs.
ROUTER_CREDIT: dict[int, CreditShares] = {
    UNIVARIATE: _univariate_shares,
    CATEGORICAL: _categorical_shares,
    PAIR: _pair_shares,
    OBLIQUE: _oblique_shares,
}


def _credit_shares(structure: TreeStructure, node: int) -> dict[int, float]:
    if structure.feature_offsets[node] == structure.feature_offsets[node + 1]:
        return {}  # refinement's router that sends everything one way decides nothing
    kind = int(structure.router_kind[node])
    if kind not in ROUTER_CREDIT:
        raise ValueError(f"feature_importances_: no rule credits routers of kind {ROUTER_KIND_NAMES[kind]!r}")
    return ROUTER_CREDIT[kind](structure, node)


def _summed_up(structure: TreeStructure, leaf_values: np.ndarray, order: np.ndarray) -> np.ndarray:
    """Per node, the sum of `leaf_values` (rows per node) over the leaves below it, children added in
    partition order, deepest nodes first."""
    totals = np.where(structure.is_leaf[:, None], leaf_values, 0.0)
    parents = structure.parents()
    depths = structure.depths()[order]
    for depth in range(int(depths.max()), 0, -1):
        level = order[depths == depth]
        np.add.at(totals, parents[level], totals[level])
    return totals


def _children_sum(structure: TreeStructure, per_node: np.ndarray, internal: np.ndarray) -> np.ndarray:
    """Per internal node, the sum of ``per_node`` over its children."""
    sums = np.zeros(structure.n_nodes)
    np.add.at(sums, structure.parents()[structure.children], per_node[structure.children])
    return sums[internal]


def _weighted_impurities(structure: TreeStructure, weights: np.ndarray, entropy: bool) -> np.ndarray:
    """Per node, its total weight times the gini or entropy impurity of its class weights (rows of
    ``weights``), averaged over outputs."""
    offsets = structure.class_offsets
    total = weights[:, offsets[0]:offsets[1]].sum(axis=1)
    impurities = []
    with np.errstate(divide="ignore", invalid="ignore"):
        for o in range(len(offsets) - 1):
            p = weights[:, offsets[o]:offsets[o + 1]] / total[:, None]
            if entropy:
                impurities.append(-np.sum(np.where(p > 0, p * np.log2(np.where(p > 0, p, 1.0)), 0.0), axis=1))
            else:
                impurities.append(1.0 - np.sum(np.where(p > 0, p * p, 0.0), axis=1))
    impurity = np.mean(impurities, axis=0)
    return np.where(total > 0, total * impurity, 0.0)


def _decreases(structure: TreeStructure, entropy: bool) -> tuple[np.ndarray, np.ndarray]:
    """The internal nodes reached from the root and the weighted impurity decrease of each, from the leaves'
    statistics summed up the tree.

    Classification sums class weights. Regression sums leaf sample counts N and count-weighted values, the
    decrease being sum over children c of N_c (mu_c - mu_n)^2, averaged over outputs."""
    order = structure.pre_order()
    internal = order[~structure.is_leaf[order]]
    if structure.classification:
        weights = _summed_up(structure, structure.class_weights, order)
        impurity = _weighted_impurities(structure, weights, entropy)
        return internal, impurity[internal] - _children_sum(structure, impurity, internal)
    counts = structure.n_samples.astype(np.float64)
    sums = _summed_up(structure, counts[:, None] * structure.value, order)
    totals = _summed_up(structure, counts[:, None], order)[:, 0]
    with np.errstate(divide="ignore", invalid="ignore"):
        means = np.where(structure.is_leaf[:, None], structure.value, sums / totals[:, None])
    parents = structure.parents()
    below = structure.children
    # A node no sample reached takes the mean of its first child.
    empty = internal[totals[internal] <= 0]
    for node in empty[::-1].tolist():
        means[node] = means[structure.children[structure.child_offsets[node]]]
    squares = totals[below, None] * (means[below] - means[parents[below]]) ** 2
    per_parent = np.zeros_like(means)
    np.add.at(per_parent, parents[below], squares)
    return internal, per_parent[internal].mean(axis=1)


def _linear_leaf_credits(structure: TreeStructure) -> np.ndarray:
    """Per X column, what the linear leaves credit it: per output, a leaf's sample count N times the variance
    its terms would explain over its rows if their columns were uncorrelated, sum_t (w_t s_t)^2, shared among
    the terms in proportion to |w_t| s_t as a weighted sum's credit is; averaged over outputs, as a split's
    decrease is."""
    credits = np.zeros(structure.n_features, dtype=np.float64)
    if not structure.has_linear_leaves:
        return credits
    n_blocks = len(structure.leaf_term_offsets) - 1  # one per node and output
    blocks = np.repeat(np.arange(n_blocks), np.diff(structure.leaf_term_offsets))  # of each term
    weights, spreads = structure.leaf_term_weights, structure.leaf_term_spreads
    explained = np.bincount(blocks, (weights * spreads)**2, n_blocks)[blocks]
    amounts = structure.n_samples[blocks // structure.n_outputs] * explained
    shares = term_shares(weights, spreads, structure.leaf_term_offsets)
    np.add.at(credits, structure.leaf_term_columns, amounts * shares / structure.n_outputs)
    return credits


def feature_importances(structure: TreeStructure, entropy: bool = False) -> np.ndarray:
    """Normalised importance of every X column of the fitted tree that `structure` describes; `entropy` says
    which impurity a classification tree measures (gini otherwise)."""
    internal, decreases = _decreases(structure, entropy)
    importances = np.zeros(structure.n_features, dtype=np.float64)
    univariate = structure.router_kind[internal] == UNIVARIATE
    deciding = np.diff(structure.feature_offsets)[internal] > 0
    plain = internal[univariate & deciding]
    np.add.at(importances, structure.routing_features[structure.routing_feature_offsets[plain]],
              decreases[univariate & deciding])
    for node, decrease in zip(internal[~univariate].tolist(), decreases[~univariate].tolist()):
        for column, share in _credit_shares(structure, node).items():
            importances[column] += share * decrease
    importances += _linear_leaf_credits(structure)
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
        return self._compacted_with_ids(merge_equal_leaves)[0]

    def _compacted_with_ids(self, merge_equal_leaves: bool = False):
        """``compacted()``, and per node of it (int64, by id) the id of the node of this tree it copies."""
        check_is_fitted(self)
        ids = []
        compact = self._rebuilt(self._header(), lambda tree: ids.append(tree._compact_from(self, merge_equal_leaves)))
        return compact, ids[0]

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
        one child nothing. A linear leaf credits, per output, its sample count
        N times sum_t (w_t s_t)^2 over its terms (weight w_t, the column's
        spread s_t over the leaf's rows: the variance the terms would explain
        if their columns were uncorrelated), each column in proportion to
        |w_t| s_t, averaged over outputs.
        """
        check_is_fitted(self)
        state = self._state()
        if state.importances is None:
            entropy = self._criterion == self._criteria.get("entropy")
            state.importances = feature_importances(state.structure, entropy=entropy)
            state.importances.flags.writeable = False
        return state.importances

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
