"""A model as an ONNX graph that predicts exactly as ``predict`` does.

The graph reads the float32 matrix the trees route on (for a model fitted on
a DataFrame, the columns ``encoding_.encode`` makes). Its trees are one
TreeEnsembleRegressor whose target t is the leaf tree t reaches (the id
``apply`` gives, exact in float32): thresholds are float32, as the input is,
and the largest float32 not above the tree's float64 threshold compares
exactly as the tree does. The numbers a leaf gives (class probabilities,
values) are looked up by leaf in float64 tables and added over the trees in
float64 in the order ``predict`` adds them, so the probabilities are
``predict_proba``'s to the last bit and the label is ``predict``'s. A linear
leaf's value is its model, computed after the ensemble as the tree computes
it: its intercept, looked up by leaf, plus per column its weight (looked up
by leaf, 0 off its terms) times the column's float32 value as float64, or
the term's mean where missing, added in column order.

Missing values route as in the tree: a column read as a number sees NaN and
+-inf as NaN, which each test sends the way its router sends missing values;
an indicator column (at least 0.5 marks its category) sees NaN as 0. A
weighted sum is computed before the ensemble, in float64 over the float32
values in term order, as one more column: 1 where the sum is at most 0, 0
above, NaN when a term is missing.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import numpy as np

from LumardTrees._float32 import FLOAT32_MAX, INDICATOR_SET, float32_at_most
from LumardTrees._router_tests import (
    AllPresent,
    AnyActive,
    AtMost,
    Below,
    BinaryTree,
    Test,
    leaf_classes,
    leaf_probabilities,
)
from LumardTrees._served_model import ServedModel

OPSET = 17
ML_OPSET = 3  # the last with TreeEnsembleRegressor


def export_onnx(model: Any) -> Any:
    """An ``onnx.ModelProto`` that predicts as ``model`` (a fitted tree, TAO estimator or TAO forest) does.

    Input ``X``: float32 (n_samples, n_features), the columns the trees read
    (``encoding_.encode(frame)`` for an estimator fitted on a DataFrame),
    NaN and +-inf missing. Outputs ``label``, what ``predict`` gives (class
    labels, or float64 values), and for classifiers ``probabilities``,
    float64 (n_samples, n_classes) as ``predict_proba`` gives them.
    Classifiers of several outputs are refused: ONNX gives one label tensor
    of one type.
    """
    return onnx_of(ServedModel.of(model))


def onnx_of(served: ServedModel) -> Any:
    """``export_onnx`` of a served model."""
    from onnx import TensorProto, helper

    if served.classifier and not served.single_output:
        raise ValueError(f"export_onnx takes classifiers of one output; the model has {served.n_outputs}")
    trees = [BinaryTree.of(tree.structure) for tree in served.trees]
    graph = _Graph(len(served.encoding.feature_names()))
    features = graph.ensemble_input([test for tree in trees for test in tree.tests if isinstance(test, Below)])
    ensemble = _Ensemble(graph)
    for t, tree in enumerate(trees):
        ensemble.add_tree(t, tree)
    leaves = graph.node("Cast", [ensemble.node(features, len(trees))], to=TensorProto.INT64)
    per_tree = [graph.node("Gather", [leaves, graph.constant(np.array(t, dtype=np.int64))], axis=1)
                for t in range(len(trees))]
    outputs = [helper.make_tensor_value_info("label", *_label_type(served))]
    if served.classifier:
        tables = [leaf_probabilities(tree.structure)[0] for tree in served.trees]
        probabilities = graph.mean([graph.gathered(table, leaf) for table, leaf in zip(tables, per_tree)],
                                   "probabilities")
        outputs.append(helper.make_tensor_value_info("probabilities", TensorProto.DOUBLE, [None, len(tables[0][0])]))
        labels = served.classes[0]
        if len(served.trees) == 1:
            by_leaf = labels[leaf_classes(served.trees[0].structure)[:, 0]]
            graph.gathered(_tensor_values(by_leaf), per_tree[0], name="label")
        else:
            best = graph.node("ArgMax", [probabilities], axis=1, keepdims=0, select_last_index=0)
            graph.gathered(_tensor_values(labels), best, name="label")
    else:
        graph.mean([graph.leaf_values(tree.structure, leaf, served.single_output)
                    for tree, leaf in zip(served.trees, per_tree)], "label")
    return graph.model(outputs)


def _tensor_values(labels: np.ndarray) -> np.ndarray:
    """Class labels as an ONNX tensor holds them: text, int64, float64 or bool."""
    kind = labels.dtype.kind
    if kind in "iu":
        return labels.astype(np.int64)
    if kind == "f":
        return labels.astype(np.float64)
    if kind == "b":
        return labels.astype(bool)
    return np.array([str(label) for label in labels.tolist()], dtype=object)


def _label_type(served: ServedModel) -> tuple[int, list[Any]]:
    from onnx import helper

    shape = [None] if served.single_output else [None, served.n_outputs]
    if not served.classifier:
        return helper.np_dtype_to_tensor_dtype(np.dtype(np.float64)), shape
    values = _tensor_values(served.classes[0])
    dtype = np.dtype(np.str_) if values.dtype == object else values.dtype
    from onnx import TensorProto

    return (TensorProto.STRING if dtype.kind == "U" else helper.np_dtype_to_tensor_dtype(dtype)), shape


@dataclass
class _Graph:
    """The nodes and constants of the graph being written, each output named after its node."""

    n_features: int
    nodes: list[Any] = field(default_factory=list)
    constants: list[Any] = field(default_factory=list)
    sums: dict[Below, int] = field(default_factory=dict)  # weighted sum -> its column of the ensemble's input
    numeric: str = ""  # X as numbers, +-inf as NaN
    _double: str = ""  # the same as float64, once made
    _columns: dict[tuple[int, bool], str] = field(default_factory=dict)  # (column, as a matrix) -> its values
    _missing: dict[str, str] = field(default_factory=dict)  # values -> where they are NaN

    def node(self, op: str, inputs: list[str], name: str | None = None, domain: str = "", **attributes: Any) -> str:
        from onnx import helper

        output = name or f"{op.lower()}_{len(self.nodes)}"
        self.nodes.append(helper.make_node(op, inputs, [output], domain=domain or None, **attributes))
        return output

    def constant(self, array: np.ndarray) -> str:
        from onnx import numpy_helper

        name = f"constant_{len(self.constants)}"
        self.constants.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def ensemble_input(self, sums: list[Below]) -> str:
        """The matrix the ensemble reads: X as numbers (+-inf as NaN, columns 0 .. n_features - 1), X as
        indicators (NaN as 0, the next n_features columns), then one column per distinct weighted sum."""
        nan = self.constant(np.array(np.nan, dtype=np.float32))
        self.numeric = self.node("Where", [self.node("IsInf", ["X"]), nan, "X"])
        marks = self.node("Where", [self.node("IsNaN", ["X"]), self.constant(np.array(0.0, dtype=np.float32)), "X"])
        columns = [self.numeric, marks]
        for test in sums:
            if test not in self.sums:
                self.sums[test] = 2 * self.n_features + len(self.sums)
                columns.append(self._below(test, nan))
        return self.node("Concat", columns, axis=1)

    def double(self) -> str:
        """X as float64 numbers, NaN where missing."""
        from onnx import TensorProto

        if not self._double:
            self._double = self.node("Cast", [self.numeric], to=TensorProto.DOUBLE)
        return self._double

    def column(self, column: int, matrix: bool) -> str:
        """Column `column` of X as float64 numbers, NaN where missing: (n_samples, 1) as a `matrix`, else
        (n_samples,); made once for the whole graph."""
        key = (column, matrix)
        if key not in self._columns:
            index = np.array([column] if matrix else column, dtype=np.int64)
            self._columns[key] = self.node("Gather", [self.double(), self.constant(index)], axis=1)
        return self._columns[key]

    def missing(self, values: str) -> str:
        """Where `values` are NaN, made once for the whole graph."""
        if values not in self._missing:
            self._missing[values] = self.node("IsNaN", [values])
        return self._missing[values]

    def leaf_values(self, structure: Any, leaf: str, single_output: bool) -> str:
        """What the tree predicts at each row's `leaf`, (n_samples,) for one output shown as a 1-D array, else
        (n_samples, n_outputs): a leaf's value, or its linear model over the row in float64, the intercept and
        then each term in column order, as the tree adds them, a missing value taking the term's mean. A leaf
        has weight 0 and mean 0 in the columns that are not its terms: adding 0 * x changes no sum."""
        values = np.array(structure.value)
        pick = (lambda table: table[:, 0]) if single_output else (lambda table: table)
        if not structure.has_linear_leaves:
            return self.gathered(pick(values), leaf)
        linear = structure.linear_leaf
        values[linear] = structure.leaf_intercepts[linear]
        # Per node, output and column some term reads, in column order: the weight and the mean of the term.
        columns = np.unique(structure.leaf_term_columns)
        weights = np.zeros((structure.n_nodes, structure.n_outputs, len(columns)))
        means = np.zeros_like(weights)
        for node in np.flatnonzero(linear).tolist():
            for output in range(structure.n_outputs):
                terms = structure.leaf_terms(node, output)
                at = np.searchsorted(columns, structure.leaf_term_columns[terms])
                weights[node, output, at] = structure.leaf_term_weights[terms]
                means[node, output, at] = structure.leaf_term_means[terms]
        total = self.gathered(pick(values), leaf)
        for k, column in enumerate(columns.tolist()):
            value = self.column(column, matrix=not single_output)
            filled = self.node("Where", [self.missing(value), self.gathered(pick(means[:, :, k]), leaf), value])
            term = self.node("Mul", [self.gathered(pick(weights[:, :, k]), leaf), filled])
            total = self.node("Add", [total, term])
        return total

    def gathered(self, table: np.ndarray, index: str, name: str | None = None) -> str:
        """The rows of `table` at each row's `index` (a leaf, for tables of one row per node)."""
        return self.node("Gather", [self.constant(np.ascontiguousarray(table)), index], axis=0, name=name)

    def _below(self, test: Below, nan: str) -> str:
        """The column of a weighted sum: 1 at most 0, 0 above, NaN when a term is missing."""
        from onnx import TensorProto

        total = None
        for column, weight in zip(test.columns, test.weights):
            weighted = self.constant(np.array([weight], dtype=np.float64))
            term = self.node("Mul", [self.column(column, matrix=True), weighted])
            total = term if total is None else self.node("Add", [total, term])
        total = self.node("Add", [total, self.constant(np.array([test.bias], dtype=np.float64))])
        below = self.node("Cast", [self.node("LessOrEqual", [total, self.constant(np.array([0.0]))])],
                          to=TensorProto.FLOAT)
        return self.node("Where", [self.node("IsNaN", [total]), nan, below])

    def mean(self, parts: list[str], name: str) -> str:
        """The parts added in order, over their number, as ``predict`` averages the trees."""
        if len(parts) == 1:
            return self.node("Identity", parts, name=name)
        total = parts[0]
        for part in parts[1:]:
            total = self.node("Add", [total, part])
        return self.node("Div", [total, self.constant(np.array(float(len(parts))))], name=name)

    def model(self, outputs: list[Any]) -> Any:
        from onnx import TensorProto, checker, helper

        inputs = [helper.make_tensor_value_info("X", TensorProto.FLOAT, [None, self.n_features])]
        graph = helper.make_graph(self.nodes, "LumardTrees", inputs, outputs, self.constants)
        model = helper.make_model(graph, producer_name="LumardTrees", opset_imports=[
            helper.make_opsetid("", OPSET), helper.make_opsetid("ai.onnx.ml", ML_OPSET)])
        checker.check_model(model)
        return model


# A comparison of one column of the ensemble's input: the column, ONNX's mode, the value, where a NaN goes, and
# where each outcome leads: YES or NO (the test's outcome), or NEXT (the next comparison of the test).
YES, NO, NEXT = "yes", "no", "next"
_Comparison = tuple[int, str, float, bool, str, str]


class _Ensemble:
    """The TreeEnsembleRegressor whose target t is the leaf tree t reaches."""

    def __init__(self, graph: _Graph):
        self._graph = graph
        self._nodes: list[list[Any]] = []  # tree, id, feature, mode, value, true id, false id, NaN to true
        self._targets: list[tuple[int, int, int, float]] = []  # tree, node id, target, weight

    def add_tree(self, t: int, tree: BinaryTree) -> None:
        first = len(self._nodes)

        def emit(feature: int, mode: str, value: float, nan_true: bool) -> int:
            self._nodes.append([t, len(self._nodes) - first, feature, mode, value, 0, 0, int(nan_true)])
            return len(self._nodes) - 1

        def add(node: int) -> int:
            test = tree.tests[node]
            if test is None:
                position = emit(0, "LEAF", 0.0, False)
                self._targets.append((t, self._nodes[position][1], t, float(tree.leaf[node])))
                return self._nodes[position][1]
            comparisons = self._comparisons(test)
            positions = [emit(*comparison[:4]) for comparison in comparisons]
            outcomes = {YES: add(tree.yes[node]), NO: add(tree.no[node])}
            for k, (position, comparison) in enumerate(zip(positions, comparisons)):
                for slot, lead in ((5, comparison[4]), (6, comparison[5])):
                    self._nodes[position][slot] = self._nodes[positions[k + 1]][1] if lead == NEXT else outcomes[lead]
            return self._nodes[positions[0]][1]

        add(0)

    def _comparisons(self, test: Test) -> list[_Comparison]:
        n = self._graph.n_features
        if isinstance(test, AtMost):
            return [(test.column, "BRANCH_LEQ", float(float32_at_most(test.threshold)), test.missing_yes, YES, NO)]
        if isinstance(test, AllPresent):
            return [(c, "BRANCH_LEQ", FLOAT32_MAX, False, NEXT if k < len(test.columns) - 1 else YES, NO)
                    for k, c in enumerate(test.columns)]
        if isinstance(test, AnyActive):
            return [(n + c, "BRANCH_GTE", INDICATOR_SET, False, YES, NEXT if k < len(test.columns) - 1 else NO)
                    for k, c in enumerate(test.columns)]
        if isinstance(test, Below):
            return [(self._graph.sums[test], "BRANCH_GTE", INDICATOR_SET, test.missing_yes, YES, NO)]
        raise TypeError(f"no ONNX comparison for the test {test!r}")

    def node(self, features: str, n_trees: int) -> str:
        """The ensemble's output: (n_samples, n_trees), the leaf of every tree."""
        nodes = list(zip(*self._nodes))
        targets = list(zip(*self._targets))
        attributes = dict(zip(("nodes_treeids", "nodes_nodeids", "nodes_featureids", "nodes_modes", "nodes_values",
                               "nodes_truenodeids", "nodes_falsenodeids", "nodes_missing_value_tracks_true"),
                              map(list, nodes)))
        attributes.update(zip(("target_treeids", "target_nodeids", "target_ids", "target_weights"),
                              map(list, targets)))
        return self._graph.node("TreeEnsembleRegressor", [features], domain="ai.onnx.ml", n_targets=n_trees,
                                aggregate_function="SUM", post_transform="NONE", **attributes)
