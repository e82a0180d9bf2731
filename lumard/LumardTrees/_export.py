"""``export_text`` and ``plot_tree``: a fitted tree as indented text or as a matplotlib drawing.

Both show the tree as ``compacted()`` holds it: a router that sends every
input one way is skipped for the child it leads to, and nodes no input can
reach are left out, so what is shown is what decides. Nodes keep the ids
``apply`` gives them. Every internal node shows what it routes on (its
subject) and, per child, the condition that leads there; ``or missing``
marks the side missing values take in the columns where training met them
(``TreeStructure.missing_columns``; everywhere for a tree without that
record). Elsewhere the model still sends missing values one way, which the
rules leave unsaid.

The words are shared by every reader of a tree that shows rules (text,
drawings, the rule table, the HTML view): ``chosen_tree`` picks the tree of
a model (a forest's with ``tree_index``, refused without in one message);
``shown_tree`` gives the tree as shown, a ``Box`` per node with its id and
its ``Split`` (subject, per child condition, the terms of a weighted sum)
and the ``Reader`` that wrote them (leaf texts, counts, ``readable_number``,
the one number format of them all); ``weighted_sum_terms`` gives an oblique
router's terms ranked by their share of the sum's spread, and ``leaf_models``
a linear leaf's models, their terms ranked alike.
"""

from __future__ import annotations

import math
import textwrap
import warnings
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field, replace
from typing import Any

import numpy as np
from sklearn.utils.validation import check_is_fitted

from LumardTrees._naming import Naming
from LumardTrees._structure import TreeStructure, term_shares
from LumardTrees._tree_layout import DrawnBox, KeyEntry, Layout, lay_out

MISSING = "missing"
MISSING_FILLS = "where missing:"  # before what the columns of a linear leaf's terms take where missing
DEFAULT_PRECISION = 4  # significant digits of the numbers text and drawings write


class TreeCutWarning(UserWarning):
    """``plot_tree`` could not fit the whole tree into the axes it was given and drew its upper levels only."""


class UnshownNodeError(ValueError):
    """The node a reader was asked to start from is not one of the `n_shown` nodes the tree shows."""

    def __init__(self, message: str, n_shown: int):
        super().__init__(message)
        self.n_shown = n_shown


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
class Term:
    """One term of a weighted sum: `weight` times column `column`, whose spread (standard deviation) over the
    rows the router was fitted on is `spread`. `scaled` = weight * spread is how much the term moves the sum
    over those rows, on one scale for every term; `share` is its part of the sum of |scaled| over the terms."""

    column: int
    weight: float
    spread: float
    scaled: float
    share: float


def _ranked_terms(columns: np.ndarray, weights: np.ndarray, spreads: np.ndarray) -> list[Term]:
    """Terms the largest share first (stored order on ties). Spreads are finite and positive: routers and
    linear leaves hold only columns that varied, and descriptions with another spread are refused."""
    terms = [Term(column, w, s, w * s, share) for column, w, s, share in
             zip(columns.tolist(), weights.tolist(), spreads.tolist(), term_shares(weights, spreads).tolist())]
    return sorted(terms, key=lambda term: -term.share)


def weighted_sum_terms(structure: TreeStructure, node: int) -> list[Term]:
    """The terms of oblique router `node`, the largest share first (stored order on ties). Routers hold no
    term of weight 0 (the weights the solver leaves below its tolerance are dropped, and descriptions with
    one are refused)."""
    offsets = structure.term_offsets
    return _ranked_terms(*(structure.of(values, offsets, node)
                           for values in (structure.term_rows, structure.term_weights, structure.term_spreads)))


@dataclass(frozen=True)
class LeafModel:
    """What one output of a linear leaf predicts: `intercept` plus its `terms`, ranked as a weighted sum's
    (their spreads over the leaf's training rows); an input missing in a term's column takes `means[column]`
    there."""

    intercept: float
    terms: list[Term]
    means: dict[int, float]


def leaf_models(structure: TreeStructure, node: int) -> list[LeafModel] | None:
    """Per output, the model of leaf `node`; None for a leaf that predicts a constant. Models hold no term of
    weight 0."""
    if not structure.is_linear_leaf(node):
        return None
    models = []
    for output in range(structure.n_outputs):
        part = structure.leaf_terms(node, output)
        columns = structure.leaf_term_columns[part]
        terms = _ranked_terms(columns, structure.leaf_term_weights[part], structure.leaf_term_spreads[part])
        models.append(LeafModel(float(structure.leaf_intercepts[node, output]), terms,
                                dict(zip(columns.tolist(), structure.leaf_term_means[part].tolist()))))
    return models


@dataclass(frozen=True)
class Split:
    """What an internal node routes on, and per child position the condition that leads there."""

    subject: str
    conditions: list[str]
    conditions_name_features: bool = False  # pair routers' conditions name their features themselves
    terms: list[Term] | None = None  # a weighted sum's terms, the subject being their sum

    def edge_text(self, position: int) -> str:
        """The whole condition of child `position`: what a rule of the child's leaves reads."""
        condition = self.conditions[position]
        return condition if self.conditions_name_features else f"{self.subject} {condition}"


@dataclass(frozen=True)
class Reader:
    """Turns nodes into words with one naming and one number precision.

    `missing_columns` are the columns where training met missing values (None: unknown, taken as every
    column). `raw_weights` writes a weighted sum's terms as weight times column; by default each term is
    written on the scale of its column's spread, ``0.74*income/34,820`` (weight * spread, times the column
    in units of its spread), which equals the raw term and lets the sizes of terms be compared.
    """

    naming: Naming
    precision: int = DEFAULT_PRECISION
    missing_columns: frozenset[int] | None = None
    raw_weights: bool = False

    def number(self, value: float) -> str:
        return readable_number(value, self.precision)

    def count(self, value: float) -> str:
        """A sample count or a class weight: whole ones in full."""
        return f"{int(value):,}" if float(value).is_integer() else self.number(value)

    def interval(self, low: float, high: float) -> str:
        """The values in (low, high], of which at most one end may be infinite."""
        if math.isinf(low) and math.isinf(high):
            return "any value"
        if math.isinf(low):
            return f"<= {self.number(high)}"
        if math.isinf(high):
            return f"> {self.number(low)}"
        return f"> {self.number(low)} and <= {self.number(high)}"  # "(1,420, 4,350]" would read ambiguously

    def missing_met(self, columns: Sequence[int]) -> bool:
        """Whether training met a missing value in one of `columns` (or the tree does not know)."""
        return self.missing_columns is None or any(c in self.missing_columns for c in columns)

    def split(self, node: _Node, reached: list[bool]) -> Split:
        """The split of `node`, whose bins some input reaches where `reached` is set."""
        return ROUTER_CONDITIONS.get(node.kind, _unknown)(self, node, reached)

    def term_name(self, column: int) -> str:
        """A column as one term of a weighted sum: a one-hot column is 1 where its input has its category,
        which reads as ``[sex is female]``."""
        if column in self.naming.one_hot:
            name, category = self.naming.one_hot[column]
            return f"[{name} is {category}]"
        return self.naming.column(column)

    def term_text(self, term: Term) -> str:
        """|term| as written: ``0.74*income/34,820``, or ``2.127e-05*income`` with raw weights."""
        name = self.term_name(term.column)
        if self.raw_weights:
            return f"{self.number(abs(term.weight))}*{name}"
        return f"{self.number(abs(term.scaled))}*{name}/{self.number(term.spread)}"

    def signed_terms(self, terms: list[Term], after_intercept: bool = False) -> list[str]:
        """The terms of a sum, each after the first with its sign: ["2*a", "- 0.5*b", "+ c"]; the first too
        `after_intercept`."""
        written = []
        for term in terms:
            sign = "-" if term.weight < 0 else "+"
            text = self.term_text(term)
            signed = written or after_intercept
            written.append(f"{sign} {text}" if signed else f"{'-' if term.weight < 0 else ''}{text}")
        return written or ["0"]

    def model_parts(self, model: LeafModel) -> list[str]:
        """One output of a linear leaf as written, its intercept first, then its terms as a weighted sum's:
        ["1,520", "+ 0.74*area/12.3", "- 0.2*age/5"]."""
        terms = self.signed_terms(model.terms, after_intercept=True) if model.terms else []
        return [self.number(model.intercept), *terms]

    def missing_fills(self, models: Sequence[LeafModel]) -> list[str]:
        """What an input missing in a term's column takes there, ``area = 41.2``, for the columns of the models'
        terms where training met missing values; a one-hot column reads 0 for an input of no category and is
        not missing."""
        means: dict[int, float] = {}
        for model in models:
            for term in model.terms:
                means.setdefault(term.column, model.means[term.column])
        return [f"{self.term_name(column)} = {self.number(mean)}" for column, mean in means.items()
                if column not in self.naming.one_hot and self.missing_met([column])]

    def model_words(self, model: LeafModel) -> list[str]:
        """One output of a linear leaf as written with what missing values take, in the pieces a line may
        break between: ["1,520", "+ 38*area", "(where missing: area = 41.2,", "age = 30)"]."""
        fills = self.missing_fills([model])
        if not fills:
            return self.model_parts(model)
        words = [f"{fill}," for fill in fills[:-1]] + [f"{fills[-1]})"]
        return [*self.model_parts(model), f"({MISSING_FILLS} {words[0]}", *words[1:]]

    def model_text(self, model: LeafModel) -> str:
        return " ".join(self.model_words(model))

    def leaf_text(self, node: _Node) -> str:
        """What a leaf predicts and the training weight behind it, on one line."""
        if node.structure.classification:
            return "class " + ", ".join(f"{self._class(output, weights)} ({self._backing(weights, ' of ')})"
                                        for output, weights in enumerate(node.class_weights))
        backing = f"n={self.count(node.n_samples)}"
        models = leaf_models(node.structure, node.id)
        if models is None:
            return f"value {', '.join(self.number(v) for v in node.value)} ({backing})"
        fills = self.missing_fills(models)
        backing += f"; {MISSING_FILLS} {', '.join(fills)}" if fills else ""
        equations = [f"{name} = {' '.join(self.model_parts(model))}"
                     for name, model in zip(output_names("value", len(models)), models)]
        return f"{'; '.join(equations)} ({backing})"

    def leaf_label(self, node: _Node, models: list[LeafModel] | None) -> str:
        """The same on two short lines: the prediction, then its backing (of the first output); `models` are
        the leaf's ``leaf_models``."""
        if node.structure.classification:
            weights = node.class_weights
            return (f"{'; '.join(self._class(output, w) for output, w in enumerate(weights))}\n"
                    f"{self._backing(weights[0], '/')}")
        if models is None:
            prediction = "; ".join(self.number(v) for v in node.value)
        else:
            prediction = "; ".join(self.model_text(model) for model in models)
        return f"{prediction}\nn={self.count(node.n_samples)}"

    def _class(self, output: int, weights: list[float]) -> str:
        return self.naming.label(output, int(np.argmax(weights)))  # the first maximum, as prediction picks it

    def _backing(self, weights: list[float], of: str) -> str:
        """The predicted class's weight of the leaf's (``225 of 230``, `of` joining them) where weights are
        whole, as counts of rows are; else its share of the leaf's weight (``97.9% of weight 230.1``)."""
        total, best = sum(weights), max(weights)
        if total <= 0:
            return "no training samples"
        if all(float(w).is_integer() for w in weights):
            return f"{self.count(best)}{of}{self.count(total)}"
        return f"{readable_number(100 * best / total, 3)}% of weight {self.number(total)}"


def output_names(base: str, n_outputs: int) -> list[str]:
    """What each output of a linear leaf's models is called: `base` for one, ``base[o]`` for several."""
    return [base] if n_outputs == 1 else [f"{base}[{output}]" for output in range(n_outputs)]


# Readable numbers are written with a power of ten only outside [10**_LEAST_PLAIN, 10**_MOST_PLAIN).
_LEAST_PLAIN, _MOST_PLAIN = -4, 15


def readable_number(value: float, precision: int = DEFAULT_PRECISION) -> str:
    """`value` to `precision` significant digits as people write it: 4,354.6 as 4,355 and 0.012536 as 0.01254
    for 4; very large and very small ones with a power of ten (``1.23e-05``)."""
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


def _add_missing(reader: Reader, parts: list[list[str]], child: int, columns: Sequence[int]) -> None:
    """Say that missing values go to `child`: where training met them in `columns`, or where they are all
    that leads there."""
    if reader.missing_met(columns) or not any(parts[child]):
        parts[child].append(MISSING)


def _threshold_conditions(reader: Reader, node: _Node, reached: list[bool], thresholds: list[float],
                          columns: Sequence[int], category: str | None = None) -> list[str]:
    """Per child, the intervals of the routed value that lead there (bin b is (thresholds[b-1], thresholds[b]]),
    and missing where the bins after the thresholds are reached; `columns` are those the value reads,
    `category` reads intervals of a one-hot cell."""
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
            _add_missing(reader, parts, table[bin_index], columns)
    return [_either(p) for p in parts]


def _univariate(reader: Reader, node: _Node, reached: list[bool]) -> Split:
    column = node.routing_features[0]
    category = reader.naming.category(column) if column in reader.naming.one_hot else None
    conditions = _threshold_conditions(reader, node, reached, node.thresholds, [column], category)
    return Split(reader.naming.column(column), conditions)


def _oblique(reader: Reader, node: _Node, reached: list[bool]) -> Split:
    # w.x + b <= 0 is bin 0, > 0 bin 1: the routed value is w.x, cut at -b. An input missing in any column
    # the router reads, zero weights included, takes bin 2.
    threshold = -float(node.structure.bias[node.id])
    conditions = _threshold_conditions(reader, node, reached, [threshold, math.inf], node.routing_features)
    terms = weighted_sum_terms(node.structure, node.id)
    return Split(" ".join(reader.signed_terms(terms)), conditions, terms=terms)


def _category_set(categories: list[str]) -> str:
    if not categories:
        return ""
    return f"is {categories[0]}" if len(categories) == 1 else f"in {{{', '.join(categories)}}}"


def _categorical(reader: Reader, node: _Node, reached: list[bool]) -> Split:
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
        _add_missing(reader, parts, table[missing_bin], columns)
    return Split(reader.naming.group(columns) or "category", [_either(p) for p in parts])


@dataclass(frozen=True)
class _PairTest:
    """One internal test of a pair router, its links by index within the router."""

    feature: int
    categorical: bool
    threshold: float
    left: int
    right: int
    missing: int


def _pair_branches(reader: Reader, test: _PairTest) -> list[tuple[int, str]]:
    """(next node, condition) for each way out of one test of a pair router."""
    feature = test.feature
    name = reader.naming.column(feature)
    if test.categorical:
        category = reader.naming.category(feature)
        sides = [f"{name} is not {category}", f"{name} is {category}"]
    else:
        threshold = reader.number(test.threshold)
        sides = [f"{name} <= {threshold}", f"{name} > {threshold}"]
    # A categorical axis's columns share one record, so the tested column stands for its axis.
    joined = f" or {MISSING}" if reader.missing_met([feature]) else ""
    branches = [(target, condition + (joined if test.missing == target else ""))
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


def _pair(reader: Reader, node: _Node, reached: list[bool]) -> Split:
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
    return Split(subject, [_any_path(p) for p in paths], conditions_name_features=True)


def _unknown(reader: Reader, node: _Node, reached: list[bool]) -> Split:
    bins: list[list[str]] = [[] for _ in node.children]
    for bin_index, child in enumerate(node.bin_to_child):
        bins[child].append(str(bin_index))
    return Split(f"{node.kind} router", [f"bins {', '.join(b)}" for b in bins])


# How the conditions of each router kind read, given which of the node's bins
# some input reaches; new router kinds add theirs.
ROUTER_CONDITIONS: dict[str, Callable[[Reader, _Node, list[bool]], Split]] = {
    "univariate": _univariate,
    "categorical": _categorical,
    "pair": _pair,
    "oblique": _oblique,
}


@dataclass
class Box:
    """A node as it is shown: a leaf, or a split with one child box per child position. `id` is the node's id
    in the tree given (as ``apply`` gives it), `depth` its depth below the box shown first."""

    node: _Node
    id: int
    split: Split | None
    depth: int = 0
    children: list[Box] = field(default_factory=list)

    def boxes(self):
        """This box and every box below it, parents first, children in order."""
        pending = [self]
        while pending:
            box = pending.pop()
            yield box
            pending.extend(reversed(box.children))

    @property
    def height(self) -> int:
        """Levels of boxes below this one."""
        return max(b.depth for b in self.boxes()) - self.depth


def chosen_tree(model: Any, tree_index: int | None, tool: str) -> tuple[Any, Any]:
    """The tree to show of `model`, and the estimator whose ``shown_names`` name its columns (None for a tree,
    which names its own): a TAO estimator shows its ``tree_``, a forest its tree `tree_index`. Every tool that
    shows one tree takes a forest so, and refuses it without `tree_index` in the same words."""
    check_is_fitted(model)
    trees = getattr(model, "estimators_", None)
    if trees is None:
        if tree_index is not None:
            raise ValueError(f"{tool}: tree_index is for forests; a {type(model).__name__} is one tree")
        return (model.tree_, model) if hasattr(model, "shown_names") else (model, None)
    last = len(trees) - 1
    if tree_index is None:
        raise ValueError(f"{tool}: a {type(model).__name__} holds {len(trees)} trees; choose the one to show with "
                         f"tree_index=i, i from 0 to {last}: {tool}(forest, tree_index=0), which names its columns "
                         "as the forest does, or pass the tree itself: forest.estimators_[i]")
    if isinstance(tree_index, bool) or not isinstance(tree_index, (int, np.integer)) or not 0 <= tree_index <= last:
        raise ValueError(f"{tool}: tree_index must be a whole number from 0 to {last}; got {tree_index!r}")
    return trees[tree_index], model


def shown_tree(model: Any, *, feature_names: Sequence[str] | None = None, class_names: Any = None,
               one_hot: Mapping[int, tuple[str, str]] | None = None, precision: int = DEFAULT_PRECISION,
               raw_weights: bool = False, node: int | None = None, tree_index: int | None = None,
               tool: str = "shown_tree") -> tuple[Box, Reader]:
    """The boxes of `model` as text and drawings show them, from node `node` (the root by default), and the
    reader that wrote them.

    `model` is a fitted tree, TAO estimator (which shows its ``tree_``, its columns named after the
    estimator's input columns, `feature_names` renaming those) or forest (its tree `tree_index`). `tool`
    names the caller in messages.
    """
    tree, namer = chosen_tree(model, tree_index, tool)
    if namer is not None:
        names, categories = namer.shown_names(feature_names)
        feature_names, one_hot = names, categories if one_hot is None else one_hot
    structure = tree.structure
    missing = None if structure.missing_columns is None else frozenset(structure.missing_columns.tolist())
    reader = Reader(Naming.of(tree, feature_names, class_names, one_hot), precision, missing, raw_weights)
    compact, given_ids = tree._compacted_with_ids()
    shown, reached = compact.structure, compact._reached_bins().tolist()
    offsets = shown.bin_offsets.tolist()
    boxes = {}
    for i, given in enumerate(given_ids.tolist()):
        at = _Node(shown, i)
        boxes[i] = Box(at, given, None if at.is_leaf else reader.split(at, reached[offsets[i]:offsets[i + 1]]))
    for box in boxes.values():
        box.children = [boxes[c] for c in box.node.children]
    by_id = {box.id: box for box in boxes.values()}
    if node is not None and node not in by_id:
        raise UnshownNodeError(f"{tool}: node={node} is not one of the {len(by_id)} nodes the tree shows (ids as "
                               "apply gives them; a node no input reaches, or one that sends every input the same "
                               "way, is not shown)", len(by_id))
    # The root itself is not shown where it sends every input one way.
    top = boxes[int(shown.root)] if node is None else by_id[node]
    for box in top.boxes():  # parents come first, so their depth is set
        for child in box.children:
            child.depth = box.depth + 1
    return top, reader


# Deeper lines write whole multiples of this many levels as their count rather than as bars.
_BARRED_LEVELS = 20


def _indentation(depth: int, indent: str) -> str:
    """The indentation of a line `depth` levels down: one `indent` per level, past _BARRED_LEVELS levels
    with the largest multiple of _BARRED_LEVELS below `depth` written as a count."""
    counted = (depth - 1) // _BARRED_LEVELS * _BARRED_LEVELS if depth > _BARRED_LEVELS else 0
    return (f"[{counted}] " if counted else "") + indent * (depth - counted)


def _edge_lines(split: Split) -> list[str]:
    """The line of each child of a split: its condition; a weighted sum is written once, ``if`` the sum's
    condition of the first child, ``else`` for the last."""
    if split.terms is None:
        return [split.edge_text(p) for p in range(len(split.conditions))]
    last = len(split.conditions) - 1
    return [f"if {split.subject} {condition}" if p == 0 else "else" if p == last else f"else if {condition}"
            for p, condition in enumerate(split.conditions)]


def export_text(decision_tree: Any, *, feature_names: Sequence[str] | None = None, class_names: Any = None,
                max_depth: int | None = 10, spacing: int = 3, precision: int = DEFAULT_PRECISION,
                one_hot: Mapping[int, tuple[str, str]] | None = None, node: int | None = None,
                raw_weights: bool = False, tree_index: int | None = None) -> str:
    """The rules of a fitted tree as indented text: one line per condition and one per leaf.

    Parameters
    ----------
    decision_tree : a fitted ClassificationLumardTree, RegressionLumardTree,
        TAOClassifier, TAORegressor, or a forest with `tree_index`.
    feature_names : names of the columns of X; by default the tree's
        ``feature_names_in_`` where it has them, else ``x[i]``. A TAO
        estimator's one-hot columns read ``input is category``.
    class_names : the name of every class number, in order (a list per output
        for several outputs); by default the tree's ``classes_``.
    max_depth : nodes below this depth show as one truncated branch; None shows every node.
    spacing : width of one level of indentation.
    precision : significant digits of thresholds, weights and values, written
        as ``plot_tree`` writes them (``34,750``, ``0.01254``).
    one_hot : maps an X column that is one category of a categorical input
        to (input name, category). By default, the columns of a categorical
        group that are all named ``input=category`` are read so, and a
        category set reads ``colour in {red, blue}``.
    node : show the subtree below this node (its id as ``apply`` gives it);
        `max_depth` counts from there.
    raw_weights : write a weighted sum's terms as weight times column
        (``2.127e-05*income``) rather than on the scale of each column's
        spread (``0.7406*income/34,820``, the same term).
    tree_index : the tree of a forest to show (a forest holds many).

    A weighted sum (an oblique router) is written once: ``if <sum> <= t``
    above the child of the inputs at or below t, ``else`` above the other.
    Its terms come largest first by their share of the sum's spread over the
    rows the router was fitted on (|weight| times the spread of the column),
    each as that size times the column in units of its spread; terms of
    weight 0 are left out. ``or missing`` names the side missing values take
    where training met missing values in the column(s) routed on.

    A leaf line shows, per output, the predicted class and its training
    weight of the leaf's total (or the value and the number of training
    samples); where weights are not whole (sample or class weights), the
    class's share of the leaf's weight. A linear leaf shows its model per
    output, ``value = 1,520 + 0.7406*area/12.3 - 0.2*age/5 (n=120; where
    missing: area = 41.2)``: the intercept, then the terms as a weighted
    sum's (their spreads over the leaf's training rows; `raw_weights` as
    there), then what an input missing in a term's column takes there, for
    the columns where training met missing values. A truncated branch names its node. A
    line more than 20 levels deep writes its first levels as their count:
    ``[20] |   |--- ...`` stands for 20 more ``|   `` in front, so that
    lines stay short and the text grows with the number of nodes however
    deep the tree.
    """
    top, reader = shown_tree(decision_tree, feature_names=feature_names, class_names=class_names, one_hot=one_hot,
                             precision=precision, raw_weights=raw_weights, node=node, tree_index=tree_index,
                             tool="export_text")
    indent, branch = "|" + " " * spacing, "|" + "-" * spacing + " "
    lines: list[str] = []
    pending: list[Box | str] = [top]
    while pending:
        item = pending.pop()
        if isinstance(item, str):
            lines.append(item)
            continue
        prefix = _indentation(item.depth, indent) + branch
        if item.split is None:
            lines.append(prefix + reader.leaf_text(item.node))
        elif max_depth is not None and item.depth > max_depth:
            lines.append(prefix + f"truncated branch of depth {item.height} (node {item.id})")
        else:
            for child, line in reversed(list(zip(item.children, _edge_lines(item.split)))):
                pending.append(child)
                pending.append(prefix + line)
    return "".join(line + "\n" for line in lines)


# Leaf colours by class number: a class has the same colour in every drawing of a tree.
_CLASS_COLOURS = "Set2"
_SPLIT_COLOUR = "#dde6f3"
_VALUE_COLOUR = (0.58, 0.40, 0.74)  # regression leaves, more opaque for larger values
_LINE_WIDTH = 14  # characters of a line in a box or an edge label
_LARGEST_FONT = 10.0
# The smallest font a drawing shrinks to on axes it is given, and on a figure plot_tree may grow: on its own
# figure a drawing stays readable on a screen, on given axes it keeps to the space it was given.
_SMALLEST_ON_AXES, _SMALLEST_ON_FIGURE = 4.0, 6.0
_LARGEST_FIGURE = 50.0  # inches, either way: the largest figure plot_tree grows (5,000 pixels at 100 dpi)
_ROOM = 1.03  # grow a figure this much beyond what the measure says, for what rounding takes


def _slots(root: Box, max_depth: int | None) -> dict[int, float]:
    """Where each drawn box lies across, by id: the boxes that end the drawing one slot apart, left to right,
    a parent above the middle of its children."""
    slots: dict[int, float] = {}
    next_slot = 0.0
    pending: list[tuple[Box, bool]] = [(root, False)]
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


@dataclass(frozen=True)
class _Words:
    """What a box of a drawing says, wrapped to its width, at whatever depth the drawing is cut: a leaf's label,
    or a split's subject and its conditions. Where that is too long for the box, the box shows a name in its
    place and `key` holds what the key writes under that name: a weighted sum's terms, or a linear leaf's model
    per output, below whose name the leaf's label goes on with `rest`."""

    text: str
    conditions: tuple[str, ...] = ()
    key: list[list[str]] | None = None
    rest: str | None = None

    def named(self, name: str) -> str:
        return name if self.rest is None else f"{name}\n{self.rest}"


@dataclass(frozen=True)
class _Drawing:
    """What plot_tree draws: the tree from `root`, cut below `depth` (None: not cut). `words` keeps the words of
    each box (by ``id``) once made, for every cut of the drawing."""

    root: Box
    reader: Reader
    filled: bool
    depth: int | None
    words: dict[int, _Words] = field(default_factory=dict, compare=False, repr=False)

    def boxes(self) -> tuple[list[DrawnBox], list[KeyEntry]]:
        """The boxes of the drawing, parents first, and its key: a weighted sum too long for its box is named
        H1, H2, ... there and written out in the key, all its terms, the one of largest share first; so is a
        linear leaf's model, named L1, L2, ... (L1[0], L1[1], ... per output). A box whose children are cut
        names its node."""
        slots = _slots(self.root, self.depth)
        shown = [box for box in self.root.boxes() if id(box) in slots]
        index = {id(box): k for k, box in enumerate(shown)}
        values = [box.node.value[0] for box in shown if box.split is None and not box.node.structure.classification]
        value_range = (min(values), max(values)) if values else (0.0, 0.0)
        drawn, sums, models, named = [], [], [], 0  # named: the linear leaves whose models are in the key
        for box in shown:
            place = {"slot": slots[id(box)], "level": box.depth}
            if box.split is None:
                face = _leaf_colour(box.node, value_range) if self.filled else "white"
                words = self._words(box)
                label = words.text
                if words.key is not None:
                    named += 1
                    names = output_names(f"L{named}", len(words.key))
                    models += [KeyEntry(output, model) for output, model in zip(names, words.key)]
                    label = words.named(f"L{named}")
                drawn.append(DrawnBox(label, face, **place))
            elif all(id(child) in slots for child in box.children):
                words = self._words(box)
                subject = words.text
                if words.key is not None:
                    sums.append(KeyEntry(f"H{len(sums) + 1}", words.key[0]))
                    subject = words.named(sums[-1].name)
                edges = tuple(zip((index[id(child)] for child in box.children), words.conditions))
                drawn.append(DrawnBox(subject, _SPLIT_COLOUR if self.filled else "white", **place, edges=edges))
            else:
                drawn.append(DrawnBox(f"...\nnode {box.id}", "0.9", **place))
        return drawn, sums + models

    def _words(self, box: Box) -> _Words:
        if id(box) not in self.words:
            self.words[id(box)] = self._leaf_words(box.node) if box.split is None else self._split_words(box.split)
        return self.words[id(box)]

    def _leaf_words(self, node: _Node) -> _Words:
        """A linear leaf whose models do not fit on the first line of its label names them there, and its models
        go to the key, one entry per output."""
        models = leaf_models(node.structure, node.id)
        label = self.reader.leaf_label(node, models)
        prediction, _, rest = label.partition("\n")
        if models is None or len(prediction) <= _LINE_WIDTH:
            return _Words(_wrap(label, _LINE_WIDTH))
        return _Words(_wrap(label, _LINE_WIDTH), key=[self.reader.model_words(model) for model in models],
                      rest=_wrap(rest, _LINE_WIDTH))

    def _split_words(self, split: Split) -> _Words:
        """A weighted sum too long for its box is named there, and all its terms go to the key."""
        conditions = tuple(_wrap(condition, _LINE_WIDTH) for condition in split.conditions)
        if split.terms is None or len(split.subject) <= _LINE_WIDTH:
            return _Words(_wrap(split.subject, _LINE_WIDTH), conditions)
        return _Words(_wrap(split.subject, _LINE_WIDTH), conditions, key=[self.reader.signed_terms(split.terms)])

    def lay_out(self, ax: Any, largest: float, smallest: float) -> Layout:
        return lay_out(ax, *self.boxes(), largest, smallest)


def _grown(ax: Any, drawing: _Drawing, layout: Layout, fonts: tuple[float, float]) -> Layout:
    """`layout` laid out again on the figure of `ax` grown, up to _LARGEST_FIGURE inches either way, until it
    fits."""
    figure = ax.figure
    for _ in range(4):  # the key's lines, wrapped to the width, may ask for another round
        width, height = figure.get_size_inches()
        apart = 1.2 if layout.fits_area and not layout.fits else 0.0  # texts meet where the area would do
        grown = tuple(min(_LARGEST_FIGURE, inches) for inches in _inches(ax, layout, apart))
        if grown[0] <= width and grown[1] <= height:
            break
        figure.set_size_inches(grown)
        layout.remove()
        layout = drawing.lay_out(ax, *fonts)
        if layout.fits:
            break
    return layout


def _inches(ax: Any, layout: Layout, least_across: float = 0.0) -> tuple[float, float]:
    """The size of a figure whose axes would hold `layout`, as the figure of `ax` holds its axes; at least
    `least_across` times as wide as it is."""
    width, height = ax.figure.get_size_inches()
    across, down = layout.shortfall
    return width * max(1.0, max(across, least_across) * _ROOM), height * max(1.0, down * _ROOM)


def _cut(ax: Any, drawing: _Drawing, layout: Layout, fonts: tuple[float, float]) -> tuple[_Drawing, Layout]:
    """The deepest cut of `drawing` that fits the axes at the smallest font (depth 0 when none does), laid out
    at the largest font that fits. Cut deeper, a drawing needs more room, so the depth is bisected."""
    layout.remove()

    def fits(depth: int) -> bool:
        tried = replace(drawing, depth=depth).lay_out(ax, fonts[1], fonts[1])
        tried.remove()
        return tried.fits

    low, high = 0, (drawing.root.height if drawing.depth is None else drawing.depth) - 1
    while low < high:
        middle = (low + high + 1) // 2
        low, high = (middle, high) if fits(middle) else (low, middle - 1)
    drawing = replace(drawing, depth=max(low, 0))
    return drawing, drawing.lay_out(ax, *fonts)


def _cut_message(drawing: _Drawing, whole: tuple[float, float], frame: tuple[float, float], font: float) -> str:
    cut = sum(1 for box in drawing.root.boxes() if box.depth == drawing.depth and box.children)
    advice = "draw one of them with node=N, choose the levels with max_depth="
    if max(whole) <= _LARGEST_FIGURE:
        width, height = math.ceil(whole[0]), math.ceil(whole[1])
        advice += (f", or draw the whole tree on a figure of {width} x {height} inches (plt.subplots(figsize="
                   f"({width}, {height})), or no ax= and plot_tree sizes the figure)")
    return (f"plot_tree: the tree does not fit axes of {frame[0]:.1f} x {frame[1]:.1f} inches at {font:g} points; "
            f"drawn down to depth {drawing.depth} of {drawing.root.height}, with {cut} subtrees cut, each shown "
            f"as a box '... node N'; {advice}")


def plot_tree(decision_tree: Any, *, max_depth: int | None = None, feature_names: Sequence[str] | None = None,
              class_names: Any = None, filled: bool = False, precision: int = DEFAULT_PRECISION, ax: Any = None,
              fontsize: float | None = None, one_hot: Mapping[int, tuple[str, str]] | None = None,
              node: int | None = None, raw_weights: bool = False, tree_index: int | None = None) -> list[Any]:
    """Draw a fitted tree with matplotlib; returns the text artists of its boxes, parents first.

    Internal nodes show what they route on and every edge the condition that
    leads to its child, as ``export_text`` words them (numbers to
    `precision` significant digits, ``1,423``, ``34,750``, ``0.01254``;
    ``or missing`` where training met missing values). A weighted sum that
    does not fit its box shows a name, H1, H2, ..., and a key below the tree
    writes out every term of it, the one of largest share of the sum's
    spread first (`raw_weights` as in ``export_text``). Leaves show the
    prediction and its training weight (or sample count); a linear leaf's
    model that does not fit its box shows a name, L1, L2, ..., and the key
    writes it out as ``export_text`` does (L1[0], L1[1], ... per output). `feature_names`,
    `class_names`, `one_hot` and `tree_index` (the tree of a forest) are as
    in ``export_text``. `node` draws the subtree below that node (its id as
    ``apply`` gives it); `max_depth` cuts the drawing that many levels below
    its top, a cut subtree showing as a box "... node N" that names the node
    to draw it from. With `filled`, leaves are coloured by predicted class
    (the same colour for a class in every drawing) or by value.

    The drawing never leaves the axes nor lets two texts meet. `fontsize`
    defaults to the largest size up to 10 points at which everything fits;
    a given `fontsize` is kept. What happens when the tree does not fit:

    - Without `ax`, the tree goes on the current axes and the font shrinks
      down to 6 points; below that, their figure grows (up to 50 inches
      either way) until the tree fits at 6 points.
    - On axes given as `ax`, the font shrinks down to 4 points. If the tree
      does not fit even then, it is drawn down to the deepest level that
      fits, and a ``TreeCutWarning`` says so, with the figure size the
      whole tree needs; draw the cut subtrees with `node=`.

    `ax`'s data limits become its size in pixels; lay the figure out before
    drawing, as the drawing is fitted to the axes' size then.
    """
    import matplotlib.pyplot as plt

    root, reader = shown_tree(decision_tree, feature_names=feature_names, class_names=class_names, one_hot=one_hot,
                              precision=precision, raw_weights=raw_weights, node=node, tree_index=tree_index,
                              tool="plot_tree")
    sizing = ax is None
    ax = plt.gca() if ax is None else ax
    smallest = fontsize or (_SMALLEST_ON_FIGURE if sizing else _SMALLEST_ON_AXES)
    fonts = (fontsize or _LARGEST_FONT, smallest)
    drawing = _Drawing(root, reader, filled, None if max_depth is None or max_depth >= root.height else max_depth)
    layout = drawing.lay_out(ax, *fonts)
    if not layout.fits and sizing:
        layout = _grown(ax, drawing, layout, fonts)
    if not layout.fits:
        whole, frame = _inches(ax, layout), layout.frame_inches
        drawing, layout = _cut(ax, drawing, layout, fonts)
        warnings.warn(_cut_message(drawing, whole, frame, smallest), TreeCutWarning, stacklevel=2)
    layout.place()
    return layout.box_texts
