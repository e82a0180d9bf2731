"""``export_text`` and ``plot_tree``: a fitted tree as indented text or as a matplotlib drawing.

Both show the tree as ``compacted()`` holds it: a router that sends every
input one way is skipped for the child it leads to, and nodes no input can
reach are left out, so what is shown is what decides. Every internal node
shows what it routes on (its subject) and, per child, the condition that
leads there, missing values included.
"""

from __future__ import annotations

import math
import textwrap
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from sklearn.utils.validation import check_is_fitted

from LumardTrees._naming import Naming
from LumardTrees._structure import TreeStructure
from LumardTrees._tree_layout import DrawnBox, KeyEntry, draw

MISSING = "missing"


@dataclass(frozen=True)
class _Node:
    """One node of a tree's array view, with its entries as plain Python values."""

    structure: TreeStructure
    id: int

    def _part(self, values: np.ndarray, offsets: np.ndarray) -> list:
        return self.structure.of(values, offsets, self.id).tolist()

    @property
    def kind(self) -> str:
        return self.structure.kind_name(self.id)

    @property
    def is_leaf(self) -> bool:
        return bool(self.structure.is_leaf[self.id])

    @property
    def children(self) -> list[int]:
        return self.structure.children_of(self.id).tolist()

    @property
    def bin_to_child(self) -> list[int]:
        return self.structure.bins_of(self.id).tolist()

    @property
    def features(self) -> list[int]:
        return self._part(self.structure.features, self.structure.feature_offsets)

    @property
    def routing_features(self) -> list[int]:
        return self._part(self.structure.routing_features, self.structure.routing_feature_offsets)

    @property
    def thresholds(self) -> list[float]:
        return self._part(self.structure.thresholds, self.structure.threshold_offsets)

    @property
    def class_weights(self) -> list[list[float]]:
        return [weights.tolist() for weights in self.structure.output_class_weights(self.id)]

    @property
    def value(self) -> list[float]:
        return self.structure.value[self.id].tolist()

    @property
    def n_samples(self) -> int:
        return int(self.structure.n_samples[self.id])


@dataclass(frozen=True)
class _Split:
    """What an internal node routes on, and per child position the condition that leads there."""

    subject: str
    conditions: list[str]
    conditions_name_features: bool = False  # pair routers' conditions name their features themselves
    # An oblique router's terms, the one of most influence first, each after the first with its sign.
    ranked_terms: list[str] | None = None

    def edge_text(self, position: int) -> str:
        condition = self.conditions[position]
        return condition if self.conditions_name_features else f"{self.subject} {condition}"


@dataclass(frozen=True)
class _Reader:
    """Turns nodes into words with one naming and one number precision; `readable` writes numbers as people
    do (``1,420``), for drawings, where text keeps the compact form (``1420``) that reads back as a number."""

    naming: Naming
    precision: int
    readable: bool = False

    def number(self, value: float) -> str:
        return _readable_number(value, self.precision) if self.readable else f"{value:.{self.precision}g}"

    def count(self, value: float) -> str:
        """A sample count or a class weight: whole ones in full where numbers are readable."""
        return f"{int(value):,}" if self.readable and float(value).is_integer() else self.number(value)

    def interval(self, low: float, high: float) -> str:
        """The values in (low, high], of which at most one end may be infinite."""
        if math.isinf(low) and math.isinf(high):
            return "any value"
        if math.isinf(low):
            return f"<= {self.number(high)}"
        if math.isinf(high):
            return f"> {self.number(low)}"
        if self.readable:  # commas inside the numbers would make "(1,420, 4,350]" ambiguous
            return f"> {self.number(low)} and <= {self.number(high)}"
        return f"in ({self.number(low)}, {self.number(high)}]"

    def split(self, node: _Node, reached: list[bool]) -> _Split:
        """The split of `node`, whose bins some input reaches where `reached` is set."""
        return ROUTER_CONDITIONS.get(node.kind, _unknown)(self, node, reached)

    def leaf_text(self, node: _Node) -> str:
        """What a leaf predicts and the training weight behind it, on one line."""
        if node.structure.classification:
            parts = [self._class(output, weights) for output, weights in enumerate(node.class_weights)]
            return "class " + ", ".join(f"{label} ({backing})" for label, backing in parts)
        return f"value {', '.join(self.number(v) for v in node.value)} (n={node.n_samples})"

    def leaf_label(self, node: _Node) -> str:
        """The same on two short lines: the prediction, then its backing (of the first output)."""
        if node.structure.classification:
            parts = [self._class(output, weights) for output, weights in enumerate(node.class_weights)]
            backing = parts[0][1].replace(" of ", "/")
            return f"{'; '.join(label for label, _ in parts)}\n{backing}"
        return f"{'; '.join(self.number(v) for v in node.value)}\nn={self.count(node.n_samples)}"

    def _class(self, output: int, weights: list[float]) -> tuple[str, str]:
        total = sum(weights)
        best = int(np.argmax(weights))  # the first maximum, as prediction picks it
        if total <= 0:
            return self.naming.label(output, best), "no training samples"
        return self.naming.label(output, best), f"{self.count(weights[best])} of {self.count(total)}"


# Readable numbers are written with a power of ten only outside [10**_LEAST_PLAIN, 10**_MOST_PLAIN).
_LEAST_PLAIN, _MOST_PLAIN = -4, 15


def _readable_number(value: float, precision: int) -> str:
    """`value` to `precision` significant digits as people write it: 4,354.6 as 4,350 and 0.012536 as 0.0125
    for 3."""
    if not math.isfinite(value):
        return f"{value:g}"
    if value == 0:
        return "0"
    rounded = float(f"{value:.{precision}g}")
    exponent = math.floor(math.log10(abs(rounded)))
    if not _LEAST_PLAIN <= exponent < _MOST_PLAIN:
        return f"{rounded:.{precision}g}"
    text = f"{rounded:,.{max(precision - 1 - exponent, 0)}f}"
    return text.rstrip("0").rstrip(".") if "." in text else text


def _either(parts: list[str]) -> str:
    return " or ".join(part for part in parts if part)


def _one_hot_interval(low: float, high: float, category: str) -> str:
    # One-hot cells hold 0 or 1, so only which of the two falls in (low, high] matters.
    has_zero, has_one = low < 0 <= high, low < 1 <= high
    if has_zero == has_one:
        return ""
    return f"is {category}" if has_one else f"is not {category}"


def _threshold_conditions(reader: _Reader, node: _Node, reached: list[bool], thresholds: list[float],
                          category: str | None = None) -> list[str]:
    """Per child, the intervals of the routed value that lead there (bin b is (thresholds[b-1], thresholds[b]]),
    and missing where the bins after the thresholds are reached; `category` reads intervals of a one-hot cell."""
    table = node.bin_to_child
    runs: list[tuple[int, float, float]] = []  # (child, low, high): neighbouring bins of one child, (low, high]
    low = -math.inf
    for bin_index, high in enumerate(thresholds):
        child = table[bin_index]
        if runs and runs[-1][0] == child:
            runs[-1] = (child, runs[-1][1], high)
        else:
            runs.append((child, low, high))
        low = high
    parts: list[list[str]] = [[] for _ in node.children]
    for child, low, high in runs:
        text = _one_hot_interval(low, high, category) if category is not None else ""
        parts[child].append(text or reader.interval(low, high))
    for bin_index in range(len(thresholds), len(table)):  # the bin of missing values, if they get here
        if reached[bin_index]:
            parts[table[bin_index]].append(MISSING)
    return [_either(p) for p in parts]


def _univariate(reader: _Reader, node: _Node, reached: list[bool]) -> _Split:
    column = node.routing_features[0]
    category = reader.naming.category(column) if column in reader.naming.one_hot else None
    conditions = _threshold_conditions(reader, node, reached, node.thresholds, category)
    return _Split(reader.naming.column(column), conditions)


def _term_name(reader: _Reader, column: int) -> str:
    """A column as one term of a weighted sum: a one-hot column is 1 where its input has its category,
    which reads as ``[sex is female]``."""
    if column in reader.naming.one_hot:
        name, category = reader.naming.one_hot[column]
        return f"[{name} is {category}]"
    return reader.naming.column(column)


def _signed_terms(reader: _Reader, terms: list[tuple[int, float]]) -> list[str]:
    """The terms of a weighted sum, each after the first with its sign: ["2*a", "- 0.5*b", "+ c"]."""
    written = []
    for column, weight in terms:
        term = f"{reader.number(abs(weight))}*{_term_name(reader, column)}"
        sign = "-" if weight < 0 else "+"
        written.append(f"{sign} {term}" if written else f"{'-' if weight < 0 else ''}{term}")
    return written


def _oblique(reader: _Reader, node: _Node, reached: list[bool]) -> _Split:
    # w.x + b <= 0 is bin 0, > 0 bin 1: the routed value is w.x, cut at -b.
    structure, offsets = node.structure, node.structure.term_offsets
    conditions = _threshold_conditions(reader, node, reached, [-float(structure.bias[node.id]), math.inf])
    weights = node._part(structure.term_weights, offsets)
    terms = list(zip(node._part(structure.term_rows, offsets), weights))
    # A term's influence is how much it moves w.x over the data: |weight| times the column's spread.
    influence = [abs(w) * s for w, s in zip(weights, node._part(structure.term_spreads, offsets))]
    ranked = [terms[k] for k in sorted(range(len(terms)), key=lambda k: -influence[k])]
    return _Split(" ".join(_signed_terms(reader, terms)), conditions, ranked_terms=_signed_terms(reader, ranked))


def _category_set(categories: list[str]) -> str:
    if not categories:
        return ""
    return f"is {categories[0]}" if len(categories) == 1 else f"in {{{', '.join(categories)}}}"


def _categorical(reader: _Reader, node: _Node, reached: list[bool]) -> _Split:
    # The router peels one category at a time: bin k holds peel_order[k], the
    # next bin every other category, the last bin samples with no category.
    structure, table = node.structure, node.bin_to_child
    columns = node._part(structure.categories, structure.category_offsets)
    peeled = node._part(structure.peel_order, structure.peel_offsets)
    sets: list[list[str]] = [[] for _ in node.children]
    for bin_index, column in enumerate(peeled):
        sets[table[bin_index]].append(reader.naming.category(column))
    others = [reader.naming.category(c) for c in columns if c not in peeled]
    if others and len(table) > len(peeled):
        sets[table[len(peeled)]].extend(others)
    parts = [[_category_set(categories)] for categories in sets]
    missing_bin = len(peeled) + 1
    if missing_bin < len(table) and reached[missing_bin]:
        parts[table[missing_bin]].append(MISSING)
    return _Split(reader.naming.group(columns) or "category", [_either(p) for p in parts])


@dataclass(frozen=True)
class _PairTest:
    """One internal test of a pair router, its links by index within the router."""

    feature: int
    categorical: bool
    threshold: float
    left: int
    right: int
    missing: int


def _pair_branches(reader: _Reader, test: _PairTest) -> list[tuple[int, str]]:
    """(next node, condition) for each way out of one test of a pair router."""
    feature = test.feature
    name = reader.naming.column(feature)
    if test.categorical:
        category = reader.naming.category(feature)
        sides = [f"{name} is not {category}", f"{name} is {category}"]
    else:
        threshold = reader.number(test.threshold)
        sides = [f"{name} <= {threshold}", f"{name} > {threshold}"]
    branches = [(target, condition + (f" or {MISSING}" if test.missing == target else ""))
                for target, condition in zip((test.left, test.right), sides)]
    if test.missing not in (test.left, test.right):
        branches.append((test.missing, f"{name} {MISSING}"))
    return branches


def _any_path(paths: list[list[str]]) -> str:
    def grouped(text: str, joiner: str) -> str:
        return f"({text})" if joiner in text else text

    texts = [" and ".join(grouped(c, " or ") for c in path) if path else "any value" for path in paths]
    if len(texts) > 1:
        texts = [f"({t})" if " and " in t or " or " in t else t for t in texts]
    return " or ".join(texts)


def _pair(reader: _Reader, node: _Node, reached: list[bool]) -> _Split:
    structure, table = node.structure, node.bin_to_child
    first = int(structure.test_offsets[node.id])
    paths: list[list[list[str]]] = [[] for _ in node.children]
    pending: list[tuple[int, list[str]]] = [(0, [])]
    while pending:
        index, path = pending.pop()
        t = first + index
        if structure.test_is_leaf[t]:
            paths[table[structure.test_bin[t]]].append(path)
            continue
        test = _PairTest(int(structure.test_feature[t]), bool(structure.test_categorical[t]),
                         float(structure.test_threshold[t]), int(structure.test_left[t]),
                         int(structure.test_right[t]), int(structure.test_missing[t]))
        pending.extend((target, [*path, condition]) for target, condition in reversed(_pair_branches(reader, test)))
    subject = " & ".join(reader.naming.column(f) for f in node.features) or "pair"
    return _Split(subject, [_any_path(p) for p in paths], conditions_name_features=True)


def _unknown(reader: _Reader, node: _Node, reached: list[bool]) -> _Split:
    bins: list[list[str]] = [[] for _ in node.children]
    for bin_index, child in enumerate(node.bin_to_child):
        bins[child].append(str(bin_index))
    return _Split(f"{node.kind} router", [f"bins {', '.join(b)}" for b in bins])


# How the conditions of each router kind read, given which of the node's bins
# some input reaches; new router kinds add theirs.
ROUTER_CONDITIONS: dict[str, Callable[[_Reader, _Node, list[bool]], _Split]] = {
    "univariate": _univariate,
    "categorical": _categorical,
    "pair": _pair,
    "oblique": _oblique,
}


@dataclass
class _Box:
    """A node as it is shown: a leaf, or a split with one child box per child position."""

    node: _Node
    split: _Split | None
    depth: int = 0
    children: list[_Box] = field(default_factory=list)

    def boxes(self):
        """This box and every box below it, parents first, children in order."""
        pending = [self]
        while pending:
            box = pending.pop()
            yield box
            pending.extend(reversed(box.children))


def _shown_tree(decision_tree: Any, reader: _Reader) -> _Box:
    compact = decision_tree.compacted()
    structure, reached = compact.structure, compact._reached_bins().tolist()
    offsets = structure.bin_offsets.tolist()
    boxes = {}
    for i in structure.pre_order().tolist():
        node = _Node(structure, i)
        boxes[i] = _Box(node, None if node.is_leaf else reader.split(node, reached[offsets[i]:offsets[i + 1]]))
    for i, box in boxes.items():  # parents come first, so their depth is set
        box.children = [boxes[c] for c in box.node.children]
        for child in box.children:
            child.depth = box.depth + 1
    return boxes[structure.root]


def _shown(decision_tree: Any, feature_names: Sequence[str] | None, class_names: Any,
           one_hot: Mapping[int, tuple[str, str]] | None, precision: int, readable: bool = False
           ) -> tuple[Any, _Reader]:
    """The tree to show and how to read it. A TAO estimator shows its ``tree_``, whose columns are
    named after the estimator's input columns (`feature_names` renames those) and their categories."""
    check_is_fitted(decision_tree)
    if hasattr(decision_tree, "shown_names"):
        names, categories = decision_tree.shown_names(feature_names)
        decision_tree, feature_names, one_hot = decision_tree.tree_, names, categories if one_hot is None else one_hot
    return decision_tree, _Reader(Naming.of(decision_tree, feature_names, class_names, one_hot), precision, readable)


# Deeper lines write whole multiples of this many levels as their count rather than as bars.
_BARRED_LEVELS = 20


def _indentation(depth: int, indent: str) -> str:
    """The indentation of a line `depth` levels down: one `indent` per level, past _BARRED_LEVELS levels
    with the largest multiple of _BARRED_LEVELS below `depth` written as a count."""
    counted = (depth - 1) // _BARRED_LEVELS * _BARRED_LEVELS if depth > _BARRED_LEVELS else 0
    return (f"[{counted}] " if counted else "") + indent * (depth - counted)


def _height(box: _Box) -> int:
    return max(b.depth for b in box.boxes()) - box.depth


def export_text(decision_tree: Any, *, feature_names: Sequence[str] | None = None, class_names: Any = None,
                max_depth: int | None = 10, spacing: int = 3, precision: int = 4,
                one_hot: Mapping[int, tuple[str, str]] | None = None) -> str:
    """The rules of a fitted tree as indented text: one line per condition and one per leaf.

    Parameters
    ----------
    decision_tree : a fitted ClassificationLumardTree, RegressionLumardTree,
        TAOClassifier or TAORegressor.
    feature_names : names of the columns of X; by default the tree's
        ``feature_names_in_`` where it has them, else ``x[i]``. A TAO
        estimator's one-hot columns read ``input is category``.
    class_names : the name of every class number, in order (a list per output
        for several outputs); by default the tree's ``classes_``.
    max_depth : nodes below this depth show as one truncated branch; None shows every node.
    spacing : width of one level of indentation.
    precision : significant digits of thresholds and values.
    one_hot : maps an X column that is one category of a categorical input
        to (input name, category). By default, the columns of a categorical
        group that are all named ``input=category`` are read so, and a
        category set reads ``colour in {red, blue}``.

    A leaf line shows, per output, the predicted class and its training
    weight of the leaf's total (or the value and the number of training
    samples). A line more than 20 levels deep writes its first levels as
    their count: ``[20] |   |--- ...`` stands for 20 more ``|   `` in front,
    so that lines stay short and the text grows with the number of nodes
    however deep the tree.
    """
    decision_tree, reader = _shown(decision_tree, feature_names, class_names, one_hot, precision)
    decision_tree.structure.refuse_linear_leaves("export_text")
    indent, branch = "|" + " " * spacing, "|" + "-" * spacing + " "
    lines: list[str] = []
    pending: list[_Box | str] = [_shown_tree(decision_tree, reader)]
    while pending:
        item = pending.pop()
        if isinstance(item, str):
            lines.append(item)
            continue
        prefix = _indentation(item.depth, indent) + branch
        if item.split is None:
            lines.append(prefix + reader.leaf_text(item.node))
        elif max_depth is not None and item.depth > max_depth:
            lines.append(prefix + f"truncated branch of depth {_height(item)}")
        else:
            for position in reversed(range(len(item.children))):
                pending.append(item.children[position])
                pending.append(prefix + item.split.edge_text(position))
    return "".join(line + "\n" for line in lines)


# Leaf colours by class number: a class has the same colour in every drawing of a tree.
_CLASS_COLOURS = "Set2"
_SPLIT_COLOUR = "#dde6f3"
_VALUE_COLOUR = (0.58, 0.40, 0.74)  # regression leaves, more opaque for larger values
_LINE_WIDTH = 14  # characters of a line in a box or an edge label


def _slots(root: _Box, max_depth: int | None) -> dict[int, float]:
    """Where each drawn box lies across, by id: the boxes that end the drawing one slot apart, left to right,
    a parent above the middle of its children."""
    slots: dict[int, float] = {}
    next_slot = 0.0
    pending: list[tuple[_Box, bool]] = [(root, False)]
    while pending:
        box, expanded = pending.pop()
        if not box.children or (max_depth is not None and box.depth >= max_depth):
            slots[id(box)] = next_slot
            next_slot += 1.0
        elif expanded:
            children = [slots[id(child)] for child in box.children]
            slots[id(box)] = (min(children) + max(children)) / 2
        else:
            pending.append((box, True))
            pending.extend((child, False) for child in reversed(box.children))
    return slots


def _leaf_colour(node: _Node, values: tuple[float, float]) -> Any:
    import matplotlib

    if node.structure.classification:
        weights = node.class_weights[0]
        if sum(weights) <= 0:
            return "0.95"
        palette = matplotlib.colormaps[_CLASS_COLOURS]
        return palette(int(np.argmax(weights)) % palette.N)
    low, high = values
    share = (node.value[0] - low) / (high - low) if high > low else 0.5
    return (*_VALUE_COLOUR, 0.15 + 0.6 * share)


def _wrap(text: str, width: int) -> str:
    return "\n".join("\n".join(textwrap.wrap(line, width, break_long_words=False)) or line
                     for line in text.split("\n"))


def _drawn_boxes(root: _Box, slots: dict[int, float], reader: _Reader, filled: bool
                 ) -> tuple[list[DrawnBox], list[KeyEntry]]:
    """The boxes of the drawing, parents first, and its key: a weighted sum too long for its box is named
    H1, H2, ... there and written out in the key, all its terms, the one of most influence first."""
    shown = [box for box in root.boxes() if id(box) in slots]
    index = {id(box): k for k, box in enumerate(shown)}
    values = [box.node.value[0] for box in shown if box.split is None and not box.node.structure.classification]
    value_range = (min(values), max(values)) if values else (0.0, 0.0)
    drawn, key = [], []
    for box in shown:
        place = {"slot": slots[id(box)], "level": box.depth}
        if box.split is None:
            face = _leaf_colour(box.node, value_range) if filled else "white"
            drawn.append(DrawnBox(_wrap(reader.leaf_label(box.node), _LINE_WIDTH), face, **place))
        elif all(id(child) in slots for child in box.children):
            subject = box.split.subject
            if box.split.ranked_terms is not None and len(subject) > _LINE_WIDTH:
                key.append(KeyEntry(f"H{len(key) + 1}", box.split.ranked_terms))
                subject = key[-1].name
            edges = tuple((index[id(child)], _wrap(condition, _LINE_WIDTH))
                          for child, condition in zip(box.children, box.split.conditions))
            drawn.append(DrawnBox(_wrap(subject, _LINE_WIDTH), _SPLIT_COLOUR if filled else "white", **place,
                                  edges=edges))
        else:
            drawn.append(DrawnBox("...", "0.9", **place))
    return drawn, key


def plot_tree(decision_tree: Any, *, max_depth: int | None = None, feature_names: Sequence[str] | None = None,
              class_names: Any = None, filled: bool = False, precision: int = 3, ax: Any = None,
              fontsize: float | None = None, one_hot: Mapping[int, tuple[str, str]] | None = None) -> list[Any]:
    """Draw a fitted tree with matplotlib; returns the text artists of its boxes, parents first.

    Internal nodes show what they route on and every edge the condition that
    leads to its child (with ``or missing`` on the side missing values take).
    An oblique router whose weighted sum does not fit its box shows a name,
    H1, H2, ..., and a key below the tree writes out every term of it, the
    one that moves the sum most over the data (|weight| times the spread of
    the column) first. Leaves show the prediction and its training weight
    (or sample count). Numbers read as people write them: whole ones in full
    (``1,423``), others to `precision` significant digits (``4,350``,
    ``0.0125``). `feature_names`, `class_names` and `one_hot` are as in
    ``export_text``; nodes deeper than `max_depth` are left out and a cut
    subtree shows as "...". With `filled`, leaves are coloured by predicted
    class (the same colour for a class in every drawing) or by value. `ax`
    is the axes to draw on (default: the current axes), whose data limits
    become its size in pixels; lay the figure out before drawing, as the
    drawing is fitted to the axes' size then.

    `fontsize` defaults to the largest size, up to 10 points, at which no two
    texts overlap and all fit the axes (a crowded drawing goes down to 4
    points, and overlaps beyond that); a given `fontsize` is kept.
    """
    import matplotlib.pyplot as plt

    decision_tree, reader = _shown(decision_tree, feature_names, class_names, one_hot, precision, readable=True)
    decision_tree.structure.refuse_linear_leaves("plot_tree")
    root = _shown_tree(decision_tree, reader)
    ax = plt.gca() if ax is None else ax
    drawn, key = _drawn_boxes(root, _slots(root, max_depth), reader, filled)
    return draw(ax, drawn, key, fontsize)
