"""Every router of a tree as a small binary tree of yes/no tests on the columns of X: the form SQL, ONNX and
scikit-learn's tree arrays are written from.

A router sends each input to one of its node's children. ``decision_of``
gives that choice as tests whose outcomes lead to further tests or to child
positions, and which together route every input exactly as the router does,
missing values included. Each test says what it does with an input that is
missing in a column it reads (NaN or +-inf read as float32), so the tests of
one router stay as few as the router's bins.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Union

import numpy as np

from LumardTrees._structure import CATEGORICAL, OBLIQUE, PAIR, ROUTER_KIND_NAMES, UNIVARIATE, TreeStructure


@dataclass(frozen=True)
class AtMost:
    """Yes when the column's value is at most ``threshold`` (as float32 compared with the float64 threshold);
    an input missing in the column goes to yes when ``missing_yes``."""

    column: int
    threshold: float
    missing_yes: bool


@dataclass(frozen=True)
class AllPresent:
    """Yes when none of the columns is missing."""

    columns: tuple[int, ...]


@dataclass(frozen=True)
class AnyActive:
    """Yes when one of the indicator columns marks its category (a float32 value of at least 0.5; NaN does
    not, +inf does)."""

    columns: tuple[int, ...]


@dataclass(frozen=True)
class Below:
    """Yes when ``sum of weights[j] * value[columns[j]] + bias <= 0``, summed in float64 in term order over
    the values as float32; an input missing in one of the columns goes to yes when ``missing_yes``."""

    columns: tuple[int, ...]
    weights: tuple[float, ...]
    bias: float
    missing_yes: bool


Test = Union[AtMost, AllPresent, AnyActive, Below]


@dataclass(frozen=True)
class Decision:
    """A test, and what follows each outcome: another decision or a child position."""

    test: Test
    yes: Decision | int
    no: Decision | int

    def positions(self) -> list[int]:
        """The child positions the decision ends in, left to right, with repetitions."""
        return [p for branch in (self.yes, self.no)
                for p in (branch.positions() if isinstance(branch, Decision) else [branch])]


Route = Union[Decision, int]


class UnsupportedRouter(ValueError):
    """A router whose kind no writer of binary tests knows."""


def decision_of(structure: TreeStructure, node: int) -> Route:
    """How internal ``node`` picks a child position: a decision, or the one position every input goes to."""
    bins = structure.bins_of(node).tolist()
    if len(set(bins)) == 1:
        return bins[0]
    kind = int(structure.router_kind[node])
    if kind not in _BUILDERS:
        raise UnsupportedRouter(f"node {node} has a router of kind {ROUTER_KIND_NAMES[kind]!r}, which no test "
                                "describes")
    return _BUILDERS[kind](structure, node, bins)


def _chain(tests: list[tuple[Test, int]], last: int) -> Route:
    """Each test in turn sends its yes to its position; the inputs no test takes go to ``last``."""
    route: Route = last
    for test, position in reversed(tests):
        route = route if position == route else Decision(test, position, route)
    return route


def _univariate(structure: TreeStructure, node: int, bins: list[int]) -> Route:
    column = int(structure.of(structure.routing_features, structure.routing_feature_offsets, node)[0])
    thresholds = structure.of(structure.thresholds, structure.threshold_offsets, node).tolist()
    # Finite values beyond the last threshold (none when it is +inf) have a bin of their own before the missing one.
    finite_bins, missing = bins[:len(thresholds) + (thresholds[-1] != np.inf)], bins[-1]
    # A finite value lands in the first bin whose bound is not below it; bins that lead to the child of the next
    # bin need no test of their own.
    kept = [b for b in range(len(finite_bins) - 1) if finite_bins[b] != finite_bins[b + 1]]
    positions = [finite_bins[b] for b in kept] + [finite_bins[-1]]
    # Missing inputs take the yes of the first test that leads to their child, or every no when the last bin's
    # child is theirs; when no finite bin leads there, one test splits them off first.
    takes_missing = positions.index(missing) if missing in positions else None
    tests = [(AtMost(column, thresholds[b], k == takes_missing), finite_bins[b]) for k, b in enumerate(kept)]
    route = _chain(tests, finite_bins[-1])
    return route if takes_missing is not None else Decision(AllPresent((column,)), route, missing)


def _categorical(structure: TreeStructure, node: int, bins: list[int]) -> Route:
    columns = structure.of(structure.categories, structure.category_offsets, node).tolist()
    peeled = structure.of(structure.peel_order, structure.peel_offsets, node).tolist()
    others = tuple(c for c in columns if c not in peeled)
    # Bin k takes the inputs whose first marked category in peel order is peeled[k], the next bin those of another
    # category, the last those of none.
    tests = [(AnyActive((c,)), bins[k]) for k, c in enumerate(peeled)]
    if others:
        tests.append((AnyActive(others), bins[len(peeled)]))
    return _merged(_chain(tests, bins[-1]))


def _merged(route: Route) -> Route:
    """A chain of AnyActive tests with equal yes positions in a row as one test of all their columns."""
    if not isinstance(route, Decision):
        return route
    rest = _merged(route.no)
    if isinstance(rest, Decision) and isinstance(rest.test, AnyActive) and rest.yes == route.yes:
        return Decision(AnyActive(route.test.columns + rest.test.columns), route.yes, rest.no)
    return Decision(route.test, route.yes, rest)


def _pair(structure: TreeStructure, node: int, bins: list[int]) -> Route:
    start = int(structure.test_offsets[node])
    axis_start = int(structure.axis_offsets[node])

    def axis_columns(axis: int) -> tuple[int, ...]:
        return tuple(structure.of(structure.axis_columns, structure.axis_column_offsets, axis_start + axis).tolist())

    def route(test: int) -> Route:
        t = start + test
        if structure.test_is_leaf[t]:
            return bins[int(structure.test_bin[t])]
        left, right, missing = (int(structure.test_left[t]), int(structure.test_right[t]),
                                int(structure.test_missing[t]))
        column = int(structure.test_feature[t])
        if structure.test_categorical[t]:
            # A marked column means the axis is present; the inputs marked in none of the axis's columns are missing.
            marked = Decision(AnyActive((column,)), route(right), route(left))
            if missing == left:
                return marked
            return Decision(AnyActive(axis_columns(int(structure.test_axis[t]))), marked, route(missing))
        threshold = float(structure.test_threshold[t])
        if missing in (left, right):
            return Decision(AtMost(column, threshold, missing == left), route(left), route(right))
        return Decision(AllPresent((column,)), Decision(AtMost(column, threshold, False), route(left), route(right)),
                        route(missing))

    return route(0)


def _oblique(structure: TreeStructure, node: int, bins: list[int]) -> Route:
    offsets = structure.term_offsets
    columns = tuple(structure.of(structure.term_rows, offsets, node).tolist())
    weights = tuple(structure.of(structure.term_weights, offsets, node).tolist())
    below, above, missing = bins[0], bins[1], bins[2]
    bias = float(structure.bias[node])
    if missing in (below, above):
        return Decision(Below(columns, weights, bias, missing == below), below, above)
    return Decision(AllPresent(columns), Decision(Below(columns, weights, bias, False), below, above), missing)


_BUILDERS = {UNIVARIATE: _univariate, CATEGORICAL: _categorical, PAIR: _pair, OBLIQUE: _oblique}


def leaf_probabilities(structure: TreeStructure) -> list[np.ndarray]:
    """Per output, (n_nodes, classes) the class probabilities ``predict_proba`` gives at each node as a leaf:
    its class weights over their sum, summed in class order; equal shares where nothing weighs."""
    offsets = structure.class_offsets
    outputs = []
    for o in range(len(offsets) - 1):
        weights = structure.class_weights[:, offsets[o]:offsets[o + 1]]
        total = np.cumsum(weights, axis=1)[:, -1:]  # one addition after another, as the tree sums them
        with np.errstate(invalid="ignore", divide="ignore"):
            outputs.append(np.where(total > 0, weights / total, 1.0 / weights.shape[1]))
    return outputs


def leaf_classes(structure: TreeStructure) -> np.ndarray:
    """(n_nodes, n_outputs) the class number ``predict`` gives at each node as a leaf: the class of largest
    weight, the first on ties."""
    offsets = structure.class_offsets
    return np.column_stack([np.argmax(structure.class_weights[:, offsets[o]:offsets[o + 1]], axis=1)
                            for o in range(len(offsets) - 1)])


@dataclass
class BinaryTree:
    """A tree as binary tests, its nodes numbered parents first: node i tests ``tests[i]`` and goes on to
    ``yes[i]`` or ``no[i]``, or is the leaf ``leaf[i]`` of the tree (-1 for a test). A child that several
    outcomes of one router lead to appears once per outcome."""

    tests: list[Test | None]
    yes: list[int]
    no: list[int]
    leaf: list[int]

    @classmethod
    def of(cls, structure: TreeStructure) -> BinaryTree:
        binary = cls([], [], [], [])

        def add_node(node: int) -> int:
            if structure.is_leaf[node]:
                return binary._add(None, node)
            return add_route(decision_of(structure, node), structure.children_of(node).tolist())

        def add_route(route: Route, children: list[int]) -> int:
            if not isinstance(route, Decision):
                return add_node(children[route])
            i = binary._add(route.test, -1)
            binary.yes[i] = add_route(route.yes, children)
            binary.no[i] = add_route(route.no, children)
            return i

        add_node(structure.root)
        return binary

    def _add(self, test: Test | None, leaf: int) -> int:
        self.tests.append(test)
        self.yes.append(-1)
        self.no.append(-1)
        self.leaf.append(leaf)
        return len(self.tests) - 1

    def __len__(self) -> int:
        return len(self.tests)
