"""A model as one SQL ``SELECT``: every row of a table routed down the trees by ``CASE WHEN``, exactly as
``predict`` routes it.

The query reads the model's input columns by name: numeric columns as
numbers, where NULL, NaN and +-inf are missing, and categorical columns as
text (``CAST(column AS TEXT)`` equal to a category's text, NULL or an unseen
category in none). It is plain SQL for engines that compute in float64
(SQLite, DuckDB, PostgreSQL, ...) and compares as the tree does, on the
value rounded to float32 (``LumardTrees._float32``). Every identifier is
double-quoted and every text a single-quoted literal, doubled quotes inside,
and every number is written with an exponent, which engines read as a
float64 literal, correctly rounded.

The innermost query gives each tree's leaf (the ids ``apply`` gives), the
next the mean of the trees' probabilities or values in the order ``predict``
adds them, and the outermost the prediction, the class of largest mean
probability (the first on ties), as ``predict`` chooses it. A linear leaf's
value is its model: the innermost query also gives the value, as float32,
of every column a linear leaf reads (``value_<column>``, NULL where
missing), and the next adds to the intercept each weight times
``COALESCE(value, the term's mean)``, in the tree's order.
"""

from __future__ import annotations

import math
from typing import Any, Callable

import numpy as np

from LumardTrees._float32 import (
    FLOAT32_OVERFLOW,
    FLOAT32_SMALLEST_NORMAL,
    SUBNORMAL_SHIFT,
    VELTKAMP_SPLITTER,
    at_most_bound,
    below_indicator_bound,
)
from LumardTrees._frame_encoding import FrameEncoding
from LumardTrees._router_tests import (
    AllPresent,
    AnyActive,
    AtMost,
    Below,
    Decision,
    Route,
    Test,
    decision_of,
    leaf_classes,
    leaf_probabilities,
)
from LumardTrees._served_model import ServedModel

_INDENT = "  "
_ALWAYS, _NEVER = "1 = 1", "1 = 0"


def export_sql(model: Any, table: str | tuple[str, ...], *, key: str | None = None, proba: bool = False,
               feature_names: Any = None) -> str:
    """A SQL ``SELECT`` that predicts every row of ``table`` as ``model.predict`` does.

    ``model`` is a fitted tree, TAO estimator or TAO forest. ``table`` holds
    the model's input columns under their names (``feature_names_in_``, or
    ``x[0]``, ``x[1]``, ... for a model fitted on an array; ``feature_names``
    renames them), numeric ones as numbers and categorical ones as text, a
    missing value as NULL; a name in parts (``("schema", "table")``) is
    qualified. The query gives ``key`` (a column of the table, when named),
    then ``prediction`` (``prediction[k]`` per output of a model of several
    outputs) and, with ``proba=True`` (classifiers), the probability of every
    class, ``proba_<label>`` (``proba[k]_<label>`` for several outputs).

    A categorical column matches a category by its text, as the model's
    encoding does: ``CAST(column AS TEXT)`` must equal it; a whole-number
    category also matches the text a float64 column gives it (``3.0``).
    """
    return sql_of(ServedModel.of(model, feature_names), table, key, proba)


def sql_of(served: ServedModel, table: str | tuple[str, ...], key: str | None, proba: bool) -> str:
    """``export_sql`` of a served model."""
    if proba and not served.classifier:
        raise ValueError("proba=True needs a classifier; the model is a regressor")
    columns = _Columns(served.encoding)
    leaves = [f"{_route_sql(tree.structure, columns)} AS {_identifier(f'leaf_{t}')}"
              for t, tree in enumerate(served.trees)]
    # The values the linear leaves' terms read go on to the query that computes the leaves' models.
    leaves += [f"{columns.present_value(c)} AS {_value_name(c)}" for c in _term_columns(served)]
    outputs = _outputs(served, proba)
    carried = [f"{_identifier(key)} AS {_identifier('key')}"] if key is not None else []
    kept = [_identifier("key")] if key is not None else []
    routed = _select(carried + leaves, _table(table))
    # The leaves go on to the outer query, where a single tree's class is read off its leaf.
    kept += [_identifier(f"leaf_{t}") for t in range(len(served.trees))]
    means = _select(kept + [f"{sql} AS {_identifier(name)}" for name, sql in outputs.means], _aliased(routed, "leaves"))
    shown = ([f"{_identifier('key')} AS {_identifier(key)}"] if key is not None else []) + \
        [f"{sql} AS {_identifier(name)}" for name, sql in outputs.shown]
    return _select(shown, _aliased(means, "means")) + "\n"


# --- identifiers and literals ------------------------------------------------------------------------------


def _checked(text: str, what: str) -> str:
    if "\x00" in text:
        raise ValueError(f"{what} {text!r} holds a NUL character, which SQL cannot quote")
    return text


def _identifier(name: str) -> str:
    return '"' + _checked(str(name), "the name").replace('"', '""') + '"'


def _text(value: str) -> str:
    return "'" + _checked(str(value), "the text").replace("'", "''") + "'"


def _number(value: float) -> str:
    """A float64 literal with an exponent, which engines read as a float64 (a plain ``0.5`` is a DECIMAL to
    some)."""
    if not math.isfinite(value):
        raise ValueError(f"the model holds the number {value}, which SQL has no literal for")
    text = repr(float(value))
    return text if "e" in text else text + "e0"


def _label(value: Any) -> str:
    if isinstance(value, (bool, np.bool_)):
        return "TRUE" if value else "FALSE"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return _number(float(value))
    return _text(str(value))


def _table(table: str | tuple[str, ...]) -> str:
    parts = (table,) if isinstance(table, str) else tuple(table)
    if not parts:
        raise ValueError("table: expected a name, or its parts")
    return ".".join(_identifier(part) for part in parts)


def _select(items: list[str], source: str) -> str:
    listed = ",\n".join(_INDENT + item.replace("\n", "\n" + _INDENT) for item in items)
    return f"SELECT\n{listed}\nFROM {source}"


def _aliased(query: str, alias: str) -> str:
    return "(\n" + _INDENT + query.replace("\n", "\n" + _INDENT) + f"\n) AS {_identifier(alias)}"


# --- tests ---------------------------------------------------------------------------------------------------


class _Columns:
    """The SQL of the columns of X: a numeric input column by its name, an indicator column as its input column
    holding its category."""

    def __init__(self, encoding: FrameEncoding):
        self._names = encoding.feature_names()
        self._one_hot = encoding.one_hot()

    def numeric(self, column: int) -> str | None:
        """The column's value; None for an indicator column of a categorical input."""
        return None if column in self._one_hot else _identifier(self._names[column])

    def marked(self, columns: tuple[int, ...]) -> str:
        """True when one of the indicator columns marks its category, else false or NULL."""
        by_input: dict[str, list[str]] = {}
        parts = []
        for c in columns:
            if c in self._one_hot:
                name, category = self._one_hot[c]
                by_input.setdefault(name, []).extend(_category_texts(category))
            else:
                # -x < -b rather than x > b: an engine that orders NaN above every number reads it as unmarked.
                parts.append(f"-{_identifier(self._names[c])} < {_number(-below_indicator_bound())}")
        parts += [f"CAST({_identifier(name)} AS TEXT) IN ({', '.join(map(_text, texts))})"
                  for name, texts in by_input.items()]
        return _either(parts)

    def value(self, column: int) -> str:
        """The column's value as the tree reads it: rounded to float32, or 1 and 0 for an indicator column."""
        numeric = self.numeric(column)
        if numeric is None:
            return f"CASE WHEN {self.marked((column,))} THEN 1e0 ELSE 0e0 END"
        split = f"{_number(VELTKAMP_SPLITTER)} * {numeric}"
        shift = _number(SUBNORMAL_SHIFT)
        return (f"CASE WHEN ABS({numeric}) < {_number(FLOAT32_SMALLEST_NORMAL)} THEN ({numeric} + {shift}) - {shift} "
                f"ELSE {split} + ({numeric} - {split}) END")

    def present_value(self, column: int) -> str:
        """The column's value as the tree reads it, NULL where it is missing (an indicator column never is)."""
        present = self.present((column,))
        return self.value(column) if present == _ALWAYS else f"CASE WHEN {present} THEN {self.value(column)} END"

    def present(self, columns: tuple[int, ...]) -> str:
        """True when no numeric column among ``columns`` is missing (NULL, NaN, +-inf or beyond float32)."""
        numeric = [self.numeric(c) for c in columns if self.numeric(c) is not None]
        return _both([f"ABS({v}) < {_number(FLOAT32_OVERFLOW)}" for v in numeric])


def _category_texts(category: str) -> list[str]:
    """The texts that match a category: its own, and for a whole number also the text of its float64."""
    try:
        whole = str(int(category)) == category
    except ValueError:
        whole = False
    return [category, f"{category}.0"] if whole else [category]


def _both(parts: list[str]) -> str:
    return " AND ".join(parts) if parts else _ALWAYS


def _either(parts: list[str]) -> str:
    return parts[0] if len(parts) == 1 else "(" + " OR ".join(parts) + ")"


def _condition(test: Test, columns: _Columns) -> tuple[str, bool]:
    """A condition that is true for the inputs of one outcome of ``test`` and false or NULL for the others, and
    whether that outcome is yes."""
    if isinstance(test, AtMost):
        value, bound = columns.numeric(test.column), at_most_bound(test.threshold)
        top = _number(FLOAT32_OVERFLOW)
        every_finite = bound >= math.nextafter(FLOAT32_OVERFLOW, 0.0)
        if test.missing_yes:  # the no side: present and above the bound
            if every_finite:
                return _NEVER, False
            if bound == -math.inf:
                return columns.present((test.column,)), False
            return f"{value} > {_number(bound)} AND {value} < {top}", False
        if every_finite:
            return columns.present((test.column,)), True
        if bound == -math.inf:
            return _NEVER, True
        return f"{value} <= {_number(bound)} AND {value} > -{top}", True
    if isinstance(test, AllPresent):
        return columns.present(test.columns), True
    if isinstance(test, AnyActive):
        return columns.marked(test.columns), True
    if isinstance(test, Below):
        total = columns.value(test.columns[0])
        total = f"{_number(test.weights[0])} * ({total})"
        for column, weight in zip(test.columns[1:], test.weights[1:]):
            total = f"({total}) + {_number(weight)} * ({columns.value(column)})"
        total = f"({total}) + {_number(test.bias)}"
        present = columns.present(test.columns)
        if test.missing_yes:
            return _both([p for p in (present,) if p != _ALWAYS] + [f"{total} > 0e0"]), False
        return _both([p for p in (present,) if p != _ALWAYS] + [f"{total} <= 0e0"]), True
    raise TypeError(f"no SQL for the test {test!r}")


def _decision_sql(route: Route, columns: _Columns, outcome: Callable[[int], str]) -> str:
    if not isinstance(route, Decision):
        return outcome(route)
    condition, yes = _condition(route.test, columns)
    first, second = (route.yes, route.no) if yes else (route.no, route.yes)
    if condition == _ALWAYS:
        return _decision_sql(first, columns, outcome)
    if condition == _NEVER:
        return _decision_sql(second, columns, outcome)
    then, otherwise = (_decision_sql(branch, columns, outcome).replace("\n", "\n" + _INDENT)
                       for branch in (first, second))
    return f"CASE WHEN {condition}\n{_INDENT}THEN {then}\n{_INDENT}ELSE {otherwise}\nEND"


def _route_sql(structure: Any, columns: _Columns) -> str:
    """The leaf id each row reaches in the tree of ``structure``."""

    def node_sql(node: int) -> str:
        if structure.is_leaf[node]:
            return str(node)
        children = structure.children_of(node).tolist()
        route = decision_of(structure, node)
        positions = route.positions() if isinstance(route, Decision) else [route]
        if len(positions) == len(set(positions)):
            return _decision_sql(route, columns, lambda p: node_sql(children[p]))
        # A child several outcomes lead to is written once: the decision picks its position first.
        picked = _decision_sql(route, columns, str).replace("\n", "\n" + _INDENT)
        cases = "".join(f"\n{_INDENT}WHEN {p} THEN " + node_sql(children[p]).replace("\n", "\n" + _INDENT)
                        for p in sorted(set(positions)))
        return f"CASE {picked}{cases}\nEND"

    return node_sql(structure.root)


# --- outputs -------------------------------------------------------------------------------------------------


class _Outputs:
    """The columns of the middle query (``means``: per output and class, or per output, the mean over trees) and
    of the outer one (``shown``: prediction and probabilities)."""

    def __init__(self) -> None:
        self.means: list[tuple[str, str]] = []
        self.shown: list[tuple[str, str]] = []


def _by_leaf(leaf: str, leaves: np.ndarray, literals: list[str]) -> str:
    """``CASE`` mapping the ids in ``leaves`` to their literals, leaves of one literal together."""
    groups: dict[str, list[int]] = {}
    for node, literal in zip(leaves.tolist(), literals):
        groups.setdefault(literal, []).append(node)
    if len(groups) == 1:
        return next(iter(groups))
    items = list(groups.items())
    cases = "".join(f"\n{_INDENT}WHEN {_among(leaf, nodes)} THEN {literal}" for literal, nodes in items[:-1])
    return f"CASE{cases}\n{_INDENT}ELSE {items[-1][0]}\nEND"


def _among(leaf: str, nodes: list[int]) -> str:
    return f"{leaf} = {nodes[0]}" if len(nodes) == 1 else f"{leaf} IN ({', '.join(map(str, nodes))})"


def _term_columns(served: ServedModel) -> list[int]:
    """The columns of X the terms of the trees' linear leaves read, in increasing order."""
    columns = {int(c) for tree in served.trees if tree.structure.has_linear_leaves
               for c in tree.structure.leaf_term_columns.tolist()}
    return sorted(columns)


def _value_name(column: int) -> str:
    return _identifier(f"value_{column}")


def _leaf_value(structure: Any, node: int, output: int) -> str:
    """What leaf ``node`` predicts for ``output``: its value, or its model, the intercept and then each term in
    column order, as the tree adds them, a missing value taking the term's mean."""
    if not structure.is_linear_leaf(node):
        return _number(structure.value[node, output])
    terms = structure.leaf_terms(node, output)
    total = _number(structure.leaf_intercepts[node, output])
    for column, weight, mean in zip(structure.leaf_term_columns[terms].tolist(),
                                    structure.leaf_term_weights[terms].tolist(),
                                    structure.leaf_term_means[terms].tolist()):
        # a - w * v is a + (-w) * v exactly: negation rounds nothing.
        total += f" {'-' if weight < 0 else '+'} {_number(abs(weight))} * COALESCE({_value_name(column)}, " \
                 f"{_number(mean)})"
    return total


def _mean(served: ServedModel, per_tree: Callable[[Any, np.ndarray], list[str]]) -> str:
    """The trees' outputs at their leaves (``per_tree(structure, leaves)``, as SQL) added in tree order, over the
    number of trees, as ``predict`` averages them."""
    parts = []
    for t, tree in enumerate(served.trees):
        structure = tree.structure
        leaves = np.flatnonzero(structure.is_leaf)
        parts.append(_by_leaf(_identifier(f"leaf_{t}"), leaves, per_tree(structure, leaves)))
    total = parts[0]
    for part in parts[1:]:
        total = f"({total})\n+ ({part})"
    return total if len(parts) == 1 else f"({total}) / {_number(len(parts))}"


def _output_name(base: str, output: int, served: ServedModel) -> str:
    return base if served.single_output else f"{base}[{output}]"


def _outputs(served: ServedModel, proba: bool) -> _Outputs:
    outputs = _Outputs()
    for o in range(served.n_outputs):
        if not served.classifier:
            name = _output_name("prediction", o, served)
            outputs.means.append((name, _mean(served, lambda s, leaves, o=o: [_leaf_value(s, leaf, o)
                                                                              for leaf in leaves.tolist()])))
            outputs.shown.append((name, _identifier(name)))
            continue
        labels = served.classes[o]
        names = [f"{_output_name('proba', o, served)}_{label}" for label in labels.tolist()]
        for k, name in enumerate(names if proba or len(served.trees) > 1 else []):
            outputs.means.append((name, _mean(served, lambda s, leaves, o=o, k=k: [
                _number(p) for p in leaf_probabilities(s)[o][leaves, k]])))
        outputs.shown.append((_output_name("prediction", o, served), _prediction(served, o, names)))
        if proba:
            outputs.shown += [(name, _identifier(name)) for name in names]
    return outputs


def _prediction(served: ServedModel, output: int, names: list[str]) -> str:
    """The class of a single tree's leaf (its class of largest weight), or of largest mean probability."""
    labels = served.classes[output]
    if len(served.trees) == 1:
        structure = served.trees[0].structure
        leaves = np.flatnonzero(structure.is_leaf)
        classes = leaf_classes(structure)[leaves, output]
        return _by_leaf(_identifier("leaf_0"), leaves, [_label(labels[k]) for k in classes])
    # Without the leaves in the outer query, the class is the first of largest mean probability.
    probabilities = [_identifier(name) for name in names]
    cases = []
    for k in range(len(labels) - 1):
        beats = " AND ".join(f"{probabilities[k]} >= {other}" for other in probabilities[k + 1:])
        cases.append(f"\n{_INDENT}WHEN {beats} THEN {_label(labels[k])}")
    return f"CASE{''.join(cases)}\n{_INDENT}ELSE {_label(labels[-1])}\nEND"
