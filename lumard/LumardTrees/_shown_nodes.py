"""A fitted tree node by node as ``export_text`` words it, for the readers that list every node: the rule table
and the HTML view.

The nodes are those ``export_text`` shows, the tree's ``compacted()`` form,
with the conditions it writes. Each keeps the id that the model's own
``apply`` gives the node, so that the rows a rule or a box stands for can be
found. What reached a node in training is summed up from the leaves below it,
whose statistics refinement keeps current.
"""

from __future__ import annotations

from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from LumardTrees._export import _Box, _Reader, _shown, _shown_tree
from LumardTrees._introspection import _summed_up
from LumardTrees._structure import TreeStructure


@dataclass(frozen=True)
class NodeStatistics:
    """What reached each node of a tree in training, summed up from its leaves; per node of the tree."""

    samples: np.ndarray
    """The training weight (classification) or rows (regression)."""
    class_weights: np.ndarray | None = None
    """(classification) The summed weight of each class, as ``TreeStructure.class_weights`` lays them out."""
    class_offsets: np.ndarray | None = None
    """(classification) Output o's classes are columns ``class_offsets[o]:class_offsets[o + 1]``."""
    means: np.ndarray | None = None
    """(regression) Per output, the weighted mean of the training targets; NaN under absolute error."""
    spreads: np.ndarray | None = None
    """(regression) Per output, their weighted standard deviation, from the float32 sums the tree keeps; NaN
    under absolute error."""

    @classmethod
    def of(cls, structure: TreeStructure) -> NodeStatistics:
        order = structure.pre_order()
        if structure.classification:
            weights = _summed_up(structure, structure.class_weights, order)
            offsets = structure.class_offsets
            return cls(weights[:, offsets[0]:offsets[1]].sum(axis=1), weights, offsets)
        counts = structure.n_samples.astype(np.float64)
        sums, squares = structure.moments[:, :, 0], structure.moments[:, :, 1]
        # The tree keeps no weight sum: a leaf's is its sum over its mean, or its count where the mean is 0.
        with np.errstate(divide="ignore", invalid="ignore"):
            weight = np.fmax.reduce(np.where(structure.value != 0, sums / structure.value, np.nan), axis=1)
        weight = np.where(np.isnan(weight), counts, weight)
        totals = _summed_up(structure, np.column_stack([counts, weight, sums, squares]), order)
        n_outputs = structure.n_outputs
        total_weight, total_sums = totals[:, 1:2], totals[:, 2:2 + n_outputs]
        with np.errstate(divide="ignore", invalid="ignore"):
            # A leaf's mean is its value, kept in float64; NaN sums (absolute error) give NaN.
            means = np.where(structure.is_leaf[:, None] & ~np.isnan(total_sums), structure.value,
                             total_sums / total_weight)
            variances = totals[:, 2 + n_outputs:] / total_weight - means**2
        return cls(totals[:, 0], means=means, spreads=np.sqrt(np.clip(variances, 0.0, None)))

    def class_shares(self, node: int) -> list[np.ndarray]:
        """Per output, the node's share of each class, as ``predict_proba`` gives a leaf's: equal shares where no
        weight reached the node."""
        shares = []
        for o in range(len(self.class_offsets) - 1):
            weights = self.class_weights[node, self.class_offsets[o]:self.class_offsets[o + 1]]
            total = weights.sum()
            shares.append(weights / total if total > 0 else np.full(len(weights), 1 / len(weights)))
        return shares

    def share(self, node: int, root: int) -> float:
        """The node's share of the training rows (by weight for classification)."""
        total = self.samples[root]
        return float(self.samples[node] / total) if total > 0 else 0.0


@dataclass(frozen=True)
class ShownTree:
    """The nodes ``export_text`` shows, the words it uses, and what reached each node."""

    tree: Any
    """The tree shown: the model's own, or a TAO estimator's ``tree_``."""
    root: _Box
    reader: _Reader
    model_ids: np.ndarray
    """Per node of the shown tree, by its id there, the id the model's ``apply`` gives it."""
    statistics: NodeStatistics
    """Per node of the shown tree, by its id there."""

    @property
    def structure(self) -> TreeStructure:
        return self.root.node.structure

    def boxes(self) -> Iterator[_Box]:
        """Every node, parents first, children in order."""
        return self.root.boxes()

    def model_id(self, box: _Box) -> int:
        return int(self.model_ids[box.node.id])

    def share(self, box: _Box) -> float:
        return self.statistics.share(box.node.id, self.structure.root)


def shown_tree(model: Any, what: str, feature_names: Sequence[str] | None = None, class_names: Any = None,
               one_hot: Mapping[int, tuple[str, str]] | None = None, precision: int = 4,
               readable: bool = False) -> ShownTree:
    """The tree of `model` (a tree or a TAO estimator) as ``export_text`` shows it, with its arguments, numbers
    written as ``plot_tree`` writes them where `readable`; `what` names the caller in the message that a forest
    gets."""
    estimators = getattr(model, "estimators_", None)
    if isinstance(estimators, list):
        raise TypeError(f"{what} shows one tree; pass one of the forest's {len(estimators)} trees: "
                        "forest.estimators_[i]")
    tree, reader = _shown(model, feature_names, class_names, one_hot, precision, readable)
    root = _shown_tree(tree, reader)
    return ShownTree(tree, root, reader, _model_ids(tree), NodeStatistics.of(root.node.structure))


def _model_ids(tree: Any) -> np.ndarray:
    """Per node of ``tree.compacted()``, by its id there, the node of `tree` it is.

    Compaction keeps, from the root, the first node at or below each child that
    inputs leave by more than one child (or a leaf), drops the children no
    input reaches and numbers what it keeps in pre-order; this walk does the
    same on the reached bins.
    """
    structure = tree.structure
    reached = tree._reached_bins().tolist()
    children, offsets = structure.children.tolist(), structure.child_offsets.tolist()
    bins, bin_offsets = structure.bin_to_child.tolist(), structure.bin_offsets.tolist()

    def reached_children(node: int) -> list[int]:
        positions = {bins[b] for b in range(bin_offsets[node], bin_offsets[node + 1]) if reached[b]}
        return [children[offsets[node] + k] for k in sorted(positions)]

    ids: list[int] = []
    pending = [structure.root]
    while pending:
        node = pending.pop()
        below = [] if structure.is_leaf[node] else reached_children(node)
        while len(below) == 1:  # a router that sends every input one way
            node = below[0]
            below = [] if structure.is_leaf[node] else reached_children(node)
        ids.append(node)
        pending.extend(reversed(below))
    return np.asarray(ids, dtype=np.int64)
