"""A fitted tree node by node as ``export_text`` words it, for the readers that list every node: the rule table
and the HTML view.

The nodes, their ids (as the model's own ``apply`` gives them) and their words
are those of ``shown_tree``, which text and drawings show; what reached a node
in training is summed up from the leaves below it, whose statistics refinement
keeps current.
"""

from __future__ import annotations

from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any

import numpy as np

from LumardTrees._export import Box, Reader, chosen_tree, shown_tree
from LumardTrees._introspection import _summed_up
from LumardTrees._structure import TreeStructure

# The relative rounding of a node's float32 moments, summed over its leaves.
_MOMENT_ROUNDING = 4 * np.finfo(np.float32).eps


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
            mean_squares = totals[:, 2 + n_outputs:] / total_weight
        # The moments are kept in float32: a variance below their rounding is noise, and its root would show a
        # node of equal targets as spread by about sqrt(eps) of their size.
        variances = mean_squares - means**2
        variances[variances <= _MOMENT_ROUNDING * np.abs(mean_squares)] = 0.0
        return cls(totals[:, 0], means=means, spreads=np.sqrt(variances))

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
    """The tree shown: the model's own, a TAO estimator's ``tree_``, or a forest's tree."""
    root: Box
    reader: Reader
    statistics: NodeStatistics
    """Per node of the tree as shown (``tree.compacted()``), by a box's ``node.id``."""

    @classmethod
    def of(cls, model: Any, tool: str, *, tree_index: int | None = None, **options: Any) -> ShownTree:
        """The tree of `model` as ``shown_tree`` gives it with `options` (export_text's naming and number
        arguments); `tool` names the caller in messages."""
        tree, _ = chosen_tree(model, tree_index, tool)
        root, reader = shown_tree(model, tree_index=tree_index, tool=tool, **options)
        return cls(tree, root, reader, NodeStatistics.of(root.node.structure))

    @property
    def structure(self) -> TreeStructure:
        return self.root.node.structure

    def boxes(self) -> Iterator[Box]:
        """Every node, parents first, children in order."""
        return self.root.boxes()

    def share(self, box: Box) -> float:
        return self.statistics.share(box.node.id, self.structure.root)
