"""``export_html``: a fitted tree as one self-contained, interactive HTML page; and the trees' view in Jupyter.

The page holds its style, its script and the tree as JSON inline, loads
nothing (its content security policy forbids it) and works offline. The
script builds the boxes of a node's children only when the node is first
opened, so a tree of thousands of nodes loads as fast as a small one.
Every name and label from the user's data reaches the page as JSON, which the
script puts in as text: none is ever read as HTML.
"""

from __future__ import annotations

import html
import json
import math
import re
from collections.abc import Mapping, Sequence
from importlib.resources import files
from typing import Any

import numpy as np

from LumardTrees._export import DEFAULT_PRECISION, Box, Reader, Term, leaf_models, output_names
from LumardTrees._persistence import write_atomically
from LumardTrees._refinement import scorer_for
from LumardTrees._shown_nodes import ShownTree
from LumardTrees._validation_curve import chosen_point, last_round, linear_starts, start_name

# The page's parts, in the package beside this module.
_TEMPLATE, _STYLE, _SCRIPT = (f"_view/{name}" for name in ("view.html", "view.css", "view.js"))
_PLACEHOLDER = re.compile(r"\{\{(\w+)\}\}")
# What JSON may hold that would end the script element it sits in, or a line of script.
_UNSAFE_IN_SCRIPT = {"<": "\\u003c", ">": "\\u003e", "&": "\\u0026", "\u2028": "\\u2028", "\u2029": "\\u2029"}
# The height of the view in a notebook; the frame can be resized.
_NOTEBOOK_HEIGHT = "560px"


def export_html(decision_tree: Any, path: Any = None, *, feature_names: Sequence[str] | None = None,
                class_names: Any = None, precision: int = DEFAULT_PRECISION,
                one_hot: Mapping[int, tuple[str, str]] | None = None, raw_weights: bool = False,
                tree_index: int | None = None, title: str | None = None) -> str | None:
    """A fitted tree as an interactive HTML page that works without a network.

    Parameters
    ----------
    decision_tree : a fitted ClassificationLumardTree, RegressionLumardTree,
        TAOClassifier, TAORegressor, or a forest with `tree_index`.
    path : the file to write the page to (UTF-8); None returns it as a string.
    feature_names, class_names, precision, one_hot, raw_weights, tree_index :
        as in ``export_text``, whose words and numbers the page uses.
    title : the page's heading; by default the estimator's type (and the
        tree's number, of a forest).

    The page shows the tree as nested boxes that open and close, each with
    the condition that leads to it, its node id (as ``apply`` gives it), the
    training rows that reached it and their share of all, and their class
    shares (as a bar in the colours ``plot_tree`` gives the classes) or the
    mean and spread of their target. A split on a weighted sum shows its
    terms as bars sized by weight times the column's spread, in the order
    and with the sizes ``export_text`` writes them, above the sum as
    written; so does a linear leaf its model's terms, per output, with the
    model as written (intercept first, and what missing values take).
    ``or missing`` marks the side missing values take where training met
    missing values, as in the text. A search box marks the
    nodes that route on a column (Enter opens the way to all of them).
    Beside the tree: the feature importances and, for a TAO estimator that
    chose its tree by validation, the validation scores of the search's last
    round against the leaves, the chosen tree ringed.
    """
    options = {"feature_names": feature_names, "class_names": class_names, "one_hot": one_hot,
               "precision": precision, "raw_weights": raw_weights, "tree_index": tree_index}
    page = _page(decision_tree, title, **options)
    if path is None:
        return page
    write_atomically(path, page.encode("utf-8"))
    return None


class TreeViewRepr:
    """A fitted tree's view below scikit-learn's diagram of its parameters, where Jupyter shows an estimator.

    The view sits in a frame of its own, so that its style and script and the
    notebook's do not meet; an unfitted estimator shows the diagram alone.
    """

    def _html_repr(self) -> str:
        from sklearn.utils import estimator_html_repr

        diagram = estimator_html_repr(self)
        if not self.__sklearn_is_fitted__():
            return diagram
        frame = (f'<iframe srcdoc="{html.escape(_page(self), quote=True)}" sandbox="allow-scripts" '
                 f'title="{html.escape(type(self).__name__)} tree" style="width: 100%; height: 100%; border: 0">'
                 "</iframe>")
        box = (f'<div style="height: {_NOTEBOOK_HEIGHT}; resize: vertical; overflow: hidden; '
               f'border: 1px solid #d0d7de; margin-top: 0.5em">{frame}</div>')
        return diagram + box


def _page(model: Any, title: str | None = None, **options: Any) -> str:
    """The page of `model`'s tree, `options` as ``export_html`` takes them."""
    shown = ShownTree.of(model, "export_html", **options)
    if title is None:
        tree_index = options.get("tree_index")
        title = type(model).__name__
        title += "" if tree_index is None else f", tree {tree_index} of {len(model.estimators_)}"
    parts = {"title": html.escape(title), "style": _part(_STYLE), "script": _part(_SCRIPT),
             "data": _script_json(_view_data(shown, model, title))}
    return _PLACEHOLDER.sub(lambda match: parts[match.group(1)], _part(_TEMPLATE))


def _part(name: str) -> str:
    return files("LumardTrees").joinpath(name).read_text(encoding="utf-8")


def _script_json(data: Any) -> str:
    """`data` as JSON that can stand inside a script element: nothing in it can close the element."""
    text = json.dumps(data, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
    return re.sub("[<>&\u2028\u2029]", lambda match: _UNSAFE_IN_SCRIPT[match.group(0)], text)


def _view_data(shown: ShownTree, model: Any, title: str) -> dict[str, Any]:
    structure, reader = shown.structure, shown.reader
    boxes = list(shown.boxes())
    index = {id(box): k for k, box in enumerate(boxes)}
    nodes = [_node_data(shown, box, [index[id(child)] for child in box.children]) for box in boxes]
    for box in boxes:
        for position, child in enumerate(box.children):
            nodes[index[id(child)]].update(_edge(box, position))
    leaves = sum(box.split is None for box in boxes)
    summary = [f"{leaves:,} lea{'f' if leaves == 1 else 'ves'}", f"depth {shown.root.height}",
               f"{reader.count(shown.statistics.samples[structure.root])} training rows",
               f"{structure.n_features} columns"]
    classes = None
    if structure.classification:
        classes = [[reader.naming.label(output, k) for k in range(n)]
                   for output, n in enumerate(np.diff(structure.class_offsets).tolist())]
    return {"title": title, "summary": summary, "classification": structure.classification, "classes": classes,
            "nodes": nodes, "importances": _importances(shown), "curve": _curve(model)}


def _node_data(shown: ShownTree, box: Box, children: list[int]) -> dict[str, Any]:
    structure, reader, statistics = shown.structure, shown.reader, shown.statistics
    node = box.node.id
    data: dict[str, Any] = {"id": box.id, "depth": box.depth,
                            "samples": reader.count(statistics.samples[node]), "share": shown.share(box),
                            "children": children, "columns": [], "rule": None, "edge": None}
    if structure.classification:
        data["shares"] = [shares.tolist() for shares in statistics.class_shares(node)]
    else:
        data["means"] = [_number(reader, v) for v in statistics.means[node]]
        data["spreads"] = [_number(reader, v) for v in statistics.spreads[node]]
    if box.split is None:
        models = leaf_models(structure, node)
        if models is None:
            data["prediction"] = reader.leaf_text(box.node)
            return data
        # The models are drawn below the head, as a weighted sum's terms are.
        data["prediction"] = "a linear model" + (" per output" if len(models) > 1 else "")
        data["models"] = [{"output": output, "intercept": reader.number(model.intercept),
                           "terms": _terms(reader, model.terms), "formula": reader.model_text(model)}
                          for output, model in zip(output_names("value", len(models)), models)]
        return data
    data["kind"] = box.node.kind
    data["subject"] = box.split.subject
    data["columns"] = list(dict.fromkeys(reader.naming.column(c) for c in box.node.routing_features))
    if box.split.terms is not None:
        data["terms"] = _terms(reader, box.split.terms)
    return data


def _edge(parent: Box, position: int) -> dict[str, str]:
    """How a child reads below its parent: the whole condition (`rule`), and as the tree shows it (`edge`),
    where a weighted sum, written out at the parent, is called "sum"."""
    split = parent.split
    rule = split.edge_text(position)
    edge = f"sum {split.conditions[position]}" if split.terms is not None else rule
    return {"rule": rule, "edge": edge}


def _number(reader: Any, value: float) -> str | None:
    return reader.number(value) if math.isfinite(value) else None


def _terms(reader: Reader, terms: list[Term]) -> list[dict[str, Any]]:
    """The terms of a weighted sum as the text ranks and sizes them: `size` is weight times the column's spread,
    `share` its part of the sum's spread."""
    return [{"name": reader.term_name(term.column), "size": term.scaled, "share": term.share,
             "text": reader.number(term.scaled), "weight": reader.number(term.weight),
             "spread": reader.number(term.spread)} for term in terms]


def _importances(shown: ShownTree) -> list[dict[str, Any]]:
    """The importance of each column the tree routes on, an input's one-hot columns summed, largest first."""
    totals: dict[str, float] = {}
    for column, importance in enumerate(shown.tree.feature_importances_.tolist()):
        name = shown.reader.naming.column(column)
        totals[name] = totals.get(name, 0.0) + importance
    return [{"name": name, "value": value} for name, value in sorted(totals.items(), key=lambda item: -item[1])
            if value > 0]


def _curve(model: Any) -> dict[str, Any] | None:
    """The validation scores of a TAO estimator's last round of search, per start and penalty, and its choice;
    None for a model that chose nothing by validation."""
    curve = getattr(model, "validation_curve_", None)
    if curve is None or len(curve["scores"]) == 0:
        return None
    kept, chosen, linear = last_round(curve), chosen_point(model), linear_starts(curve)
    points = []
    for k in np.flatnonzero(kept).tolist():
        start = f"depth {curve['depths'][k]}{start_name(curve['oblique'][k], linear[k])}"
        points.append({"start": start, "leaves": float(curve["leaves"][k]), "score": float(curve["scores"][k]),
                       "error": float(curve["errors"][k]), "penalty": f"{curve['penalties'][k]:.3g}",
                       "chosen": bool(chosen[k])})
    return {"metric": scorer_for(model.criterion).name, "points": points}
