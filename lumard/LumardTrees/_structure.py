"""The structure of a fitted tree as NumPy arrays: the one view every reader of a tree works on.

``tree.structure`` gives it for a ``ClassificationLumardTree`` or a
``RegressionLumardTree``. The native tree builds the arrays in one pass over
its nodes; the view is kept until the tree changes (a refinement by
``Pombrel.Pombrel``, a fit, a load), so reading it again costs nothing.

Nodes are numbered by id, ``0 .. n_nodes - 1``. What a node holds a variable
number of is stored as offsets and values, as in a CSR matrix: node ``i``'s
entries are ``values[offsets[i]:offsets[i + 1]]`` (``TreeStructure.of`` reads
them). The arrays are read-only.
"""

from __future__ import annotations

from dataclasses import dataclass, fields
from typing import Any

import numpy as np

# The kinds of router, as ``router_kind`` numbers them.
LEAF, UNIVARIATE, CATEGORICAL, PAIR, OBLIQUE, UNKNOWN = range(6)
ROUTER_KIND_NAMES = ("leaf", "univariate", "categorical", "pair", "oblique", "unknown")


def term_shares(weights: np.ndarray, spreads: np.ndarray, offsets: np.ndarray | None = None) -> np.ndarray:
    """Per term of weighted sums, its share of its sum's spread: |weight| times the spread of its column, over
    the same added up over the sum's terms in order (0 where they all come to 0). The terms of sum k are
    ``offsets[k]:offsets[k + 1]``; without `offsets`, they make one sum."""
    offsets = np.array([0, len(weights)]) if offsets is None else offsets
    sums = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    scaled = np.abs(np.asarray(weights) * spreads)
    totals = np.bincount(sums, scaled, len(offsets) - 1)[sums]
    return np.divide(scaled, totals, out=np.zeros_like(scaled), where=totals > 0)


@dataclass(frozen=True, eq=False)
class TreeStructure:
    """The nodes of a fitted tree, their routers and their statistics, as read-only arrays."""

    root: int
    """Id of the root node."""
    n_features: int
    """Number of columns of X the tree reads."""
    n_outputs: int
    """Number of outputs the tree predicts."""
    missing_columns: np.ndarray | None
    """int64, increasing: the columns of X in which a training sample of positive weight was missing (NaN or
    +-inf; in a column of a categorical group, in none of the group's categories); None when the tree does
    not know (a tree converted from scikit-learn, or loaded from a file that predates the record). Routing
    does not read it: rules name the side missing values take only where training met them."""

    is_leaf: np.ndarray
    """bool, per node: whether it is a leaf."""
    child_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each node's children in ``children``."""
    children: np.ndarray
    """int64: child ids, per node in partition order (child position k is the k-th); none for a leaf."""
    router_kind: np.ndarray
    """int8, per node: LEAF, UNIVARIATE, CATEGORICAL, PAIR, OBLIQUE or UNKNOWN (``ROUTER_KIND_NAMES``)."""

    feature_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each node's logical features in ``features``."""
    features: np.ndarray
    """int64: the logical features a router decides on, by their first column; none for a router that sends
    everything to one child (which refinement installs when it prunes a split), one for a univariate or
    categorical router, two for a pair router, every column for an oblique one."""
    routing_feature_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each node's routing columns in ``routing_features``."""
    routing_features: np.ndarray
    """int64: the columns of X a router reads, in the order it reads them."""

    bin_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each node's bins in ``bin_to_child``."""
    bin_to_child: np.ndarray
    """int64: per bin of a node's router, the child position it sends its inputs to. A univariate,
    categorical or oblique router's last bin takes the inputs with a missing value; a pair router has none."""

    threshold_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each univariate router's thresholds in ``thresholds``."""
    thresholds: np.ndarray
    """float64: per univariate router, the upper bound of each finite bin, strictly increasing and ending at
    +inf: bin b holds the finite values in (thresholds[b - 1], thresholds[b]]."""

    category_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each categorical router's columns in ``categories``."""
    categories: np.ndarray
    """int64: per categorical router, its indicator columns (one per category) in the order it was given them."""
    peel_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each categorical router's peeled columns in ``peel_order``."""
    peel_order: np.ndarray
    """int64: per categorical router, the columns it peels off one at a time: bin k holds the inputs of
    ``peel_order[k]`` (the first peeled one an input has), the next bin every other category, the last bin
    the inputs without a category."""

    term_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each oblique router's terms in ``term_rows``, ``term_weights`` and
    ``term_spreads``."""
    term_rows: np.ndarray
    """int64: per oblique router, the columns of its weighted sum."""
    term_weights: np.ndarray
    """float64: the weight of each term, in the units of X."""
    term_spreads: np.ndarray
    """float64: the spread (standard deviation) of each term's column over the data the router was fitted on."""
    bias: np.ndarray
    """float64, per node: an oblique router's bias (NaN for other nodes). Bin 0 takes w.x + bias <= 0, bin 1
    w.x + bias > 0 and bin 2 the inputs missing in one of the columns."""

    test_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each pair router's tests in the ``test_*`` arrays; a router's tests
    link to each other by their index within the router, 0 being its root."""
    test_is_leaf: np.ndarray
    """bool: whether a test is a leaf of the pair router, ending in bin ``test_bin``."""
    test_bin: np.ndarray
    """int64: the bin of a leaf test."""
    test_feature: np.ndarray
    """int64: the column an internal test reads."""
    test_axis: np.ndarray
    """int64: 0 or 1, the logical feature (axis) the column belongs to."""
    test_categorical: np.ndarray
    """bool: whether the test reads an indicator column (true when >= 0.5) rather than a numeric one."""
    test_threshold: np.ndarray
    """float64: values <= threshold go to ``test_left``, values above to ``test_right``."""
    test_left: np.ndarray
    """int64: the next test of the values at or below the threshold (an indicator that is not set)."""
    test_right: np.ndarray
    """int64: the next test of the values above the threshold (an indicator that is set)."""
    test_missing: np.ndarray
    """int64: the next test of the inputs missing in the axis (equal to left or right when they go there)."""
    axis_offsets: np.ndarray
    """int64, n_nodes + 1: offsets of each pair router's two axes in the ``axis_*`` arrays."""
    axis_categorical: np.ndarray
    """bool, per axis: whether it is a categorical feature (a group of indicator columns)."""
    axis_column_offsets: np.ndarray
    """int64, n_axes + 1: offsets of each axis's columns in ``axis_columns``."""
    axis_columns: np.ndarray
    """int64: the columns of each axis."""

    n_samples: np.ndarray
    """int64, per node: the training samples that reached it, as a regression tree keeps them; -1 for a
    classification tree, which keeps their weights."""
    weighted_n_samples: np.ndarray
    """float64, per node: the training weight that reached it, the sum of its class weights in a
    classification tree's first output; NaN for a regression tree, which keeps counts."""
    class_offsets: np.ndarray | None = None
    """int64, n_outputs + 1 (classification): output o's classes are columns
    ``class_offsets[o]:class_offsets[o + 1]`` of ``class_weights``."""
    class_weights: np.ndarray | None = None
    """float64, (n_nodes, classes of every output) (classification): the summed training weight of each class
    at each node; a leaf predicts, per output, the class of largest weight (the first on ties)."""
    value: np.ndarray | None = None
    """float64, (n_nodes, n_outputs) (regression): the prediction of each node as a leaf, the weighted mean
    (squared error) or weighted median (absolute error) of its training targets; for a linear leaf, which
    predicts its model, the weighted mean of its training targets."""
    linear_leaf: np.ndarray | None = None
    """bool, per node (regression): whether it is a linear leaf, whose prediction of output o is
    ``leaf_intercepts[i, o] + sum_t leaf_term_weights[t] * x[leaf_term_columns[t]]`` over the terms t of the
    output, an input missing in a term's column taking ``leaf_term_means[t]`` there."""
    leaf_term_offsets: np.ndarray | None = None
    """int64, n_nodes * n_outputs + 1 (regression): output o of node i has the terms
    ``leaf_term_offsets[i * n_outputs + o]:leaf_term_offsets[i * n_outputs + o + 1]`` of the ``leaf_term_*``
    arrays; none for nodes that are no linear leaf, and none for an output a linear leaf predicts by its
    intercept alone."""
    leaf_term_columns: np.ndarray | None = None
    """int64: the column of X of each term, increasing within an output."""
    leaf_term_weights: np.ndarray | None = None
    """float64: the weight of each term, in the units of X."""
    leaf_term_means: np.ndarray | None = None
    """float64: the weighted mean of each term's column over the leaf's training rows, which an input
    missing in the column takes."""
    leaf_term_spreads: np.ndarray | None = None
    """float64: the weighted spread (standard deviation) of each term's column over the leaf's training
    rows."""
    leaf_intercepts: np.ndarray | None = None
    """float64, (n_nodes, n_outputs) (regression): a linear leaf's intercept per output; NaN for other nodes."""
    moments: np.ndarray | None = None
    """float64, (n_nodes, n_outputs, 2) (regression): per output (sum of w * y, sum of w * y**2) over the node's
    training rows, as the tree keeps them (in float32); NaN under absolute error, which keeps none."""

    @classmethod
    def from_arrays(cls, arrays: dict[str, Any]) -> TreeStructure:
        """The view of the native tree's arrays, made read-only."""
        for value in arrays.values():
            if isinstance(value, np.ndarray):
                value.flags.writeable = False
        return cls(**{f.name: arrays[f.name] for f in fields(cls) if f.name in arrays})

    @property
    def n_nodes(self) -> int:
        return len(self.is_leaf)

    @property
    def classification(self) -> bool:
        return self.class_weights is not None

    @property
    def has_linear_leaves(self) -> bool:
        return self.linear_leaf is not None and bool(self.linear_leaf.any())

    @property
    def n_leaf_terms(self) -> int:
        """The terms of every linear leaf and output together (none with weight 0); 0 for a tree without."""
        return 0 if self.leaf_term_columns is None else len(self.leaf_term_columns)

    def is_linear_leaf(self, node: int) -> bool:
        return self.linear_leaf is not None and bool(self.linear_leaf[node])

    def leaf_terms(self, node: int, output: int) -> slice:
        """The terms of output `output` of linear leaf `node` in the ``leaf_term_*`` arrays, in column order."""
        k = node * self.n_outputs + output
        return slice(int(self.leaf_term_offsets[k]), int(self.leaf_term_offsets[k + 1]))

    def of(self, values: np.ndarray, offsets: np.ndarray, i: int) -> np.ndarray:
        """Entry ``i``'s part of ragged ``values``: ``values[offsets[i]:offsets[i + 1]]``."""
        return values[offsets[i]:offsets[i + 1]]

    def children_of(self, node: int) -> np.ndarray:
        return self.children[self.child_offsets[node]:self.child_offsets[node + 1]]

    def bins_of(self, node: int) -> np.ndarray:
        """The child position of each bin of the node's router."""
        return self.bin_to_child[self.bin_offsets[node]:self.bin_offsets[node + 1]]

    def kind_name(self, node: int) -> str:
        return ROUTER_KIND_NAMES[self.router_kind[node]]

    def kind_names(self) -> np.ndarray:
        """Per node, the name of its router's kind (``ROUTER_KIND_NAMES``)."""
        return np.asarray(ROUTER_KIND_NAMES)[self.router_kind]

    def output_class_weights(self, node: int) -> list[np.ndarray]:
        """Per output, the node's class weights (classification)."""
        offsets = self.class_offsets
        return [self.class_weights[node, offsets[o]:offsets[o + 1]] for o in range(len(offsets) - 1)]

    def pre_order(self) -> np.ndarray:
        """The ids of the root and every node below it, parents first, children in partition order."""
        order: list[int] = []
        pending = [self.root]
        children, offsets = self.children.tolist(), self.child_offsets.tolist()
        while pending:
            node = pending.pop()
            order.append(node)
            pending.extend(reversed(children[offsets[node]:offsets[node + 1]]))
        return np.asarray(order, dtype=np.int64)

    def parents(self) -> np.ndarray:
        """int64, per node: its parent's id; -1 for the root (and for nodes no child list names)."""
        parents = np.full(self.n_nodes, -1, dtype=np.int64)
        parents[self.children] = np.repeat(np.arange(self.n_nodes), np.diff(self.child_offsets))
        return parents

    def depths(self) -> np.ndarray:
        """int64, per node: edges from the root (the root 0)."""
        depths = np.zeros(self.n_nodes, dtype=np.int64)
        order = self.pre_order()
        parents = self.parents()
        for node in order[1:].tolist():  # parents come first
            depths[node] = depths[parents[node]] + 1
        return depths
