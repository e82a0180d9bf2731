"""``rules``: a fitted tree as a table of rules, one row per leaf, in the words ``export_text`` uses."""

from __future__ import annotations

from collections.abc import Iterator, Mapping, Sequence
from typing import Any

import numpy as np

from LumardTrees._export import DEFAULT_PRECISION, Box, leaf_models, output_names
from LumardTrees._shown_nodes import ShownTree

# The rule of a tree that is one leaf.
NO_CONDITION = "any input"


def rules(decision_tree: Any, *, feature_names: Sequence[str] | None = None, class_names: Any = None,
          precision: int = DEFAULT_PRECISION, one_hot: Mapping[int, tuple[str, str]] | None = None,
          raw_weights: bool = False, tree_index: int | None = None):
    """The leaves of a fitted tree as a pandas DataFrame of rules, one row per leaf that an input can reach.

    Parameters
    ----------
    decision_tree : a fitted ClassificationLumardTree, RegressionLumardTree,
        TAOClassifier, TAORegressor, or a forest with `tree_index`.
    feature_names, class_names, precision, one_hot, raw_weights, tree_index :
        as in ``export_text``.

    Returns
    -------
    A DataFrame indexed by the leaf's node id as ``apply`` gives it
    (``node``), in the order ``export_text`` lists the leaves, with columns

    - ``rule``: the conditions on the path from the root, in the words of
      ``export_text``, joined by ``and`` (a condition with ``or`` in
      parentheses); ``"any input"`` for a tree of one leaf. Where the text
      writes a weighted sum once (``if <sum> <= t`` / ``else``), each rule
      says its side in full: ``<sum> <= t``, or ``<sum> > t``;
    - ``samples``: the training weight (classification; the number of rows
      for unit weights) or rows (regression) that reached the leaf;
    - ``share``: their share of all training rows;
    - ``prediction``: what the leaf predicts (``prediction[o]`` per output
      for several outputs): its value, or for a linear leaf its model as
      text, in the words of ``export_text`` (``1,520 + 0.74*area/12.3 -
      0.2*age/5``, then what a missing value takes where training met them:
      ``(where missing: area = 41.2)``);
    - classification: ``proba[c]`` per class label ``c``, the leaf's class
      shares as ``predict_proba`` gives them (``proba[o][c]`` for several outputs);
    - regression: ``mean`` and ``spread`` (weighted standard deviation) of the
      leaf's training targets (``mean[o]``, ``spread[o]`` per output), NaN
      under absolute error, whose trees keep the median alone.
    """
    import pandas as pd

    shown = ShownTree.of(decision_tree, "rules", feature_names=feature_names, class_names=class_names,
                         one_hot=one_hot, precision=precision, raw_weights=raw_weights, tree_index=tree_index)
    rows, ids = [], []
    for leaf, conditions in _leaf_paths(shown.root):
        ids.append(leaf.id)
        rows.append({"rule": _joined(conditions), "samples": shown.statistics.samples[leaf.node.id],
                     "share": shown.share(leaf), **_outcome(shown, leaf)})
    table = pd.DataFrame(rows, index=pd.Index(ids, name="node"))
    if not shown.structure.classification:
        table["samples"] = table["samples"].astype(np.int64)
    return table


def _leaf_paths(root: Box) -> Iterator[tuple[Box, list[str]]]:
    """Every leaf below `root` with the conditions that lead there, in the order export_text lists them."""
    pending: list[tuple[Box, list[str]]] = [(root, [])]
    while pending:
        box, conditions = pending.pop()
        if box.split is None:
            yield box, conditions
            continue
        pending.extend((child, [*conditions, box.split.edge_text(position)])
                       for position, child in reversed(list(enumerate(box.children))))


def _joined(conditions: list[str]) -> str:
    if not conditions:
        return NO_CONDITION
    return " and ".join(f"({c})" if " or " in c and len(conditions) > 1 else c for c in conditions)


def _outcome(shown: ShownTree, leaf: Box) -> dict[str, Any]:
    """The leaf's prediction and its class shares, or its targets' mean and spread, by column."""
    structure, statistics, node = shown.structure, shown.statistics, leaf.node.id
    n_outputs, labels = structure.n_outputs, shown.reader.naming.class_names
    columns: dict[str, Any] = {}
    predictions = output_names("prediction", n_outputs)
    if structure.classification:
        # The labels themselves, as predict gives them; class numbers where the tree has none.
        label = (lambda output, k: labels[output][k]) if labels is not None else (lambda output, k: k)
        for output, weights in enumerate(structure.output_class_weights(node)):
            columns[predictions[output]] = label(output, int(np.argmax(weights)))
        for output, shares in enumerate(statistics.class_shares(node)):
            for k, share in enumerate(shares.tolist()):
                name = f"proba[{label(output, k)}]" if n_outputs == 1 else f"proba[{output}][{label(output, k)}]"
                columns[name] = share
        return columns
    models = leaf_models(structure, node)
    for output, name in enumerate(predictions):
        columns[name] = float(structure.value[node, output]) if models is None else \
            shown.reader.model_text(models[output])
    for output, (mean, spread) in enumerate(zip(output_names("mean", n_outputs), output_names("spread", n_outputs))):
        columns[mean] = float(statistics.means[node, output])
        columns[spread] = float(statistics.spreads[node, output])
    return columns
