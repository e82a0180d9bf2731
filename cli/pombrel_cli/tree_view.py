"""Reading a tree's ``to_dict()`` description: conditions, leaves, text.

TAO may give a node a dummy router that sends every sample to one child.
Such a node decides nothing, so the views here skip it and show the child
it passes everything to; the children it never uses are unreachable and are
left out (as is any child that no bin of a router leads to). ``n_leaves`` of the tree still counts those nodes, which is why the
command reports effective leaves and depth (see ``effective_size``).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any

import numpy as np

Node = dict[str, Any]


def number(value: float) -> str:
    return f"{value:.4g}"


@dataclass(frozen=True)
class Naming:
    """Names of the columns of X, and which of them are one-hot columns of a categorical input."""

    names: list[str] | None = None
    one_hot: dict[int, tuple[str, str]] = field(default_factory=dict)  # X column -> (input column, category)
    class_labels: list[Any] | None = None  # original label of each class number (single output)

    def column(self, index: int) -> str:
        if index in self.one_hot:
            return self.one_hot[index][0]
        if self.names is not None and index < len(self.names):
            return self.names[index]
        return f"x[{index}]"

    def category(self, index: int) -> str:
        return self.one_hot[index][1] if index in self.one_hot else self.column(index)

    def label(self, class_number: int) -> str:
        if self.class_labels is not None and class_number < len(self.class_labels):
            return str(self.class_labels[class_number])
        return str(class_number)


def is_pass_through(node: Node) -> bool:
    """An internal node whose every bin leads to one child: TAO's dummy router,
    or any router whose bins all ended up on the same side."""
    return not node["is_leaf"] and len(set(node["bin_to_partition"])) == 1


def resolve(nodes: list[Node], node_id: int) -> int:
    """The first node at or below `node_id` that is not a pass-through node."""
    while is_pass_through(nodes[node_id]):
        node = nodes[node_id]
        node_id = node["children"][node["bin_to_partition"][0]]
    return node_id


@dataclass
class Shown:
    """A node as the views show it: a leaf text, or a subject with one edge per used child."""

    node_id: int
    depth: int  # routers that decide something on the way from the root
    subject: str = ""
    leaf: str = ""
    edges: list[tuple[str, Shown]] = field(default_factory=list)
    # Pair routers' conditions name their features themselves.
    conditions_name_features: bool = False

    def edge_text(self, condition: str) -> str:
        return condition if self.conditions_name_features else f"{self.subject} {condition}"


def shown_tree(description: dict[str, Any], naming: Naming) -> Shown:
    """The tree with pass-through nodes skipped and unreachable children dropped."""
    nodes = description["nodes"]
    root = Shown(resolve(nodes, description["root"]), 0)
    pending = [root]
    while pending:
        shown = pending.pop()
        node = nodes[shown.node_id]
        if node["is_leaf"]:
            shown.leaf = leaf_text(node, naming)
            continue
        shown.subject, conditions = router_conditions(node, naming)
        shown.conditions_name_features = (node["router"] or {}).get("kind") == "pair"
        for position, condition in enumerate(conditions):
            if condition is None:
                continue
            child = Shown(resolve(nodes, node["children"][position]), shown.depth + 1)
            shown.edges.append((condition, child))
            pending.append(child)
    return root


def walk(root: Shown):
    """Every shown node, parents before children, children in edge order."""
    stack = [root]
    while stack:
        shown = stack.pop()
        yield shown
        stack.extend(child for _, child in reversed(shown.edges))


def effective_size(tree: Any, X_train: np.ndarray) -> tuple[int, int]:
    """Effective leaves and depth of a fitted tree on its training samples.

    A leaf counts when at least one training sample reaches it, and the depth
    is the largest number of deciding routers on the path to such a leaf.
    """
    reached = set(np.unique(tree.apply(X_train)).tolist())
    description = tree.to_dict()["tree"]
    depths = {s.node_id: s.depth for s in walk(shown_tree(description, Naming())) if not s.edges}
    return len(reached), max((depths.get(leaf, 0) for leaf in reached), default=0)


def leaf_text(node: Node, naming: Naming) -> str:
    if "class_weights" in node:
        return _class_leaf(node["class_weights"] or [], naming)
    values = node.get("value") or []
    count = node.get("n_samples")
    shown = ", ".join(number(v) for v in values)
    return f"value {shown}" + (f" (n={count})" if count is not None else "")


def _class_leaf(weights: list[list[float]], naming: Naming) -> str:
    parts = []
    for output, per_class in enumerate(weights):
        total = sum(per_class)
        if total <= 0:
            return "no training samples"
        best = max(range(len(per_class)), key=lambda k: (per_class[k], -k))  # first maximum wins
        label = naming.label(best) if output == 0 else str(best)
        parts.append(f"{label} ({number(per_class[best])} of {number(total)})")
    return "class " + ", ".join(parts)


def router_conditions(node: Node, naming: Naming) -> tuple[str, list[str | None]]:
    """What the node tests, and per child position the condition that leads
    there (None for a child no value reaches)."""
    router = node["router"] or {}
    kind = router.get("kind")
    n_children = len(node["children"])
    if kind == "univariate":
        return _univariate(node, router["thresholds"], naming, n_children)
    if kind == "categorical":
        return _categorical(node, router, naming, n_children)
    if kind == "pair":
        return _pair(node, router, naming, n_children)
    return "router", [f"bins to child {k}" for k in range(n_children)]


def _univariate(node: Node, thresholds: list[float], naming: Naming, n_children: int):
    feature = node["routing_features"][0]
    table = node["bin_to_partition"]
    parts: list[list[str]] = [[] for _ in range(n_children)]
    lower = -math.inf
    runs: list[tuple[int, float, float]] = []  # (child, lower, upper): values in (lower, upper]
    for bin_index, upper in enumerate(thresholds):
        child = table[bin_index]
        if runs and runs[-1][0] == child:
            runs[-1] = (child, runs[-1][1], upper)
        else:
            runs.append((child, lower, upper))
        lower = upper
    one_hot = feature in naming.one_hot
    for child, low, high in runs:
        parts[child].append(_one_hot_interval(low, high, naming.category(feature)) if one_hot else _interval(low, high))
    if not one_hot and len(table) > len(thresholds):
        parts[table[len(thresholds)]].append("missing")
    return naming.column(feature), [_either(p) for p in parts]


def _interval(low: float, high: float) -> str:
    if math.isinf(low) and math.isinf(high):
        return "any value"
    if math.isinf(low):
        return f"<= {number(high)}"
    if math.isinf(high):
        return f"> {number(low)}"
    return f"in ({number(low)}, {number(high)}]"


def _one_hot_interval(low: float, high: float, category: str) -> str:
    # One-hot cells are 0 or 1, so only which of the two falls in (low, high] matters.
    has_zero, has_one = low < 0 <= high, low < 1 <= high
    if has_zero and has_one:
        return "any value"
    if has_one:
        return f"is {category}"
    return f"is not {category}" if has_zero else ""


def _either(parts: list[str]) -> str | None:
    parts = [p for p in parts if p]
    return " or ".join(parts) if parts else None


def _categorical(node: Node, router: dict[str, Any], naming: Naming, n_children: int):
    # The router peels one category at a time: bin k holds peel_order[k], the
    # next bin every other category, the last bin samples with no category.
    columns, peeled = router["columns"], router["peel_order"]
    others = [c for c in columns if c not in peeled]
    table = node["bin_to_partition"]
    sets: list[list[str]] = [[] for _ in range(n_children)]
    for bin_index, column in enumerate(peeled):
        sets[table[bin_index]].append(naming.category(column))
    if others and len(table) > len(peeled):
        sets[table[len(peeled)]].extend(naming.category(c) for c in others)
    missing_bin = len(peeled) + 1
    conditions = []
    for child, categories in enumerate(sets):
        parts = [f"is {categories[0]}" if len(categories) == 1 else f"in {{{', '.join(categories)}}}"] if categories else []
        if len(table) > missing_bin and table[missing_bin] == child:
            parts.append("missing")
        conditions.append(_either(parts))
    return naming.column(columns[0]), conditions


def _pair(node: Node, router: dict[str, Any], naming: Naming, n_children: int):
    tests, table = router["nodes"], node["bin_to_partition"]
    paths: list[list[list[str]]] = [[] for _ in range(n_children)]
    stack: list[tuple[int, list[str]]] = [(0, [])]
    while stack:
        index, path = stack.pop()
        test = tests[index]
        if test["is_leaf"]:
            paths[table[test["bin"]]].append(path)
            continue
        stack.extend((target, [*path, condition]) for target, condition in reversed(_pair_branches(test, naming)))
    features = node["features"]
    subject = " & ".join(naming.column(f) for f in features) if features else "pair"
    return subject, [_any_path(p) for p in paths]


def _pair_branches(test: Node, naming: Naming) -> list[tuple[int, str]]:
    """(next node, condition) for each way out of one test of a pair router."""
    feature = test["feature"]
    name = naming.column(feature)
    if test["kind"] == "categorical":
        sides = [f"{name} is not {naming.category(feature)}", f"{name} is {naming.category(feature)}"]
    else:
        sides = [f"{name} <= {number(test['threshold'])}", f"{name} > {number(test['threshold'])}"]
    branches = []
    for target, condition in zip((test["left"], test["right"]), sides):
        branches.append((target, condition + (" or missing" if test["missing"] == target else "")))
    if test["missing"] not in (test["left"], test["right"]):
        branches.append((test["missing"], f"{name} missing"))
    return branches


def _any_path(paths: list[list[str]]) -> str | None:
    def grouped(text: str) -> str:
        return f"({text})" if " or " in text else text

    texts = [" and ".join(grouped(c) for c in path) if len(path) > 1 else (path[0] if path else "any value")
             for path in paths]
    if len(texts) > 1:
        texts = [f"({t})" if " and " in t or " or " in t else t for t in texts]
    return " or ".join(texts) if texts else None


def text_lines(description: dict[str, Any], naming: Naming) -> list[str]:
    """The tree as indented lines: one per edge, with its condition, and one per leaf."""
    lines: list[str] = []
    stack: list[tuple[Shown, int] | str] = [(shown_tree(description, naming), 0)]
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            lines.append(item)
            continue
        shown, level = item
        indent = "|   " * level
        if not shown.edges:
            lines.append(f"{indent}|--- {shown.leaf}")
            continue
        for condition, child in reversed(shown.edges):
            stack.append((child, level + 1))
            stack.append(f"{indent}|--- {shown.edge_text(condition)}")
    return lines
