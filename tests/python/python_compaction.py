"""Compaction written over the description (``to_dict()["tree"]``): the reference the native
``compacted()`` is held to, node for node.

What can reach a node is tracked per feature along the path, for univariate
routers only: the finite values as a union of intervals (low, high] and
whether missing values can still arrive. Categorical, pair and other routers
are taken to reach every bin.
"""

from __future__ import annotations

import json
import math
from dataclasses import dataclass, field
from typing import Any

import numpy as np

Node = dict[str, Any]
Interval = tuple[float, float]  # (low, high]: low < value <= high

_FLOAT32_MAX = float(np.finfo(np.float32).max)
_ALL_VALUES: tuple[Interval, ...] = ((-math.inf, math.inf),)
_BIN_STATISTICS = ("bin_num_samples", "bin_weights", "bin_class_weights", "bin_moments")


def _holds_input(low: float, high: float) -> bool:
    """Whether some finite float32 value v has low < v <= high (inputs are float32; the rest is missing)."""
    if high < -_FLOAT32_MAX:
        return False
    top = np.float32(min(high, _FLOAT32_MAX))  # nearest float32, which may lie above high
    if float(top) > high:
        top = np.nextafter(top, np.float32(-np.inf))
    return float(top) > low


@dataclass(frozen=True)
class _FeatureReach:
    """The values of one X column that can still arrive at a node."""

    intervals: tuple[Interval, ...] = _ALL_VALUES
    missing: bool = True

    def within(self, low: float, high: float) -> list[Interval]:
        """The parts of the reachable finite values that lie in (low, high]."""
        parts = [(max(a, low), min(b, high)) for a, b in self.intervals]
        return [(a, b) for a, b in parts if _holds_input(a, b)]


@dataclass(frozen=True)
class _Reach:
    """What can arrive at a node: per X column, the values the path leaves; other columns are unrestricted."""

    features: dict[int, _FeatureReach] = field(default_factory=dict)

    def of(self, column: int) -> _FeatureReach:
        return self.features.get(column, _FeatureReach())

    def narrowed(self, column: int, reach: _FeatureReach) -> _Reach:
        return _Reach({**self.features, column: reach})


@dataclass(frozen=True)
class _Routes:
    """Where the inputs that arrive at an internal node can go."""

    bins: list[bool]  # per bin: whether some arriving input lands in it
    children: list[_Reach | None]  # per child position: what arrives there (None: nothing)

    def reached(self) -> list[int]:
        return [k for k, child in enumerate(self.children) if child is not None]


def _routes(node: Node, reach: _Reach) -> _Routes:
    table, n_children = node["bin_to_partition"], len(node["children"])
    router = node["router"]
    if router["kind"] != "univariate":
        used = set(table)
        return _Routes([True] * len(table), [reach if k in used else None for k in range(n_children)])
    column = node["routing_features"][0]
    arriving = reach.of(column)
    bins: list[bool] = []
    intervals: list[list[Interval]] = [[] for _ in range(n_children)]
    low = -math.inf
    for bin_index, high in enumerate(router["thresholds"]):
        parts = arriving.within(low, high)
        bins.append(bool(parts))
        intervals[table[bin_index]].extend(parts)
        low = high
    missing = [False] * n_children
    for bin_index in range(len(bins), len(table)):  # the bin of missing values
        bins.append(arriving.missing)
        missing[table[bin_index]] |= arriving.missing
    return _Routes(bins, [
        reach.narrowed(column, _FeatureReach(tuple(intervals[k]), missing[k])) if intervals[k] or missing[k] else None
        for k in range(n_children)
    ])


def _deciding_node(nodes: list[Node], node_id: int, reach: _Reach) -> tuple[int, _Routes | None]:
    """The first node at or below `node_id` where inputs can go more than one way (or a leaf),
    and where they go from there."""
    while not nodes[node_id]["is_leaf"]:
        node = nodes[node_id]
        routes = _routes(node, reach)
        reached = routes.reached()
        if len(reached) > 1:
            return node_id, routes
        node_id, reach = node["children"][reached[0]], routes.children[reached[0]]
    return node_id, None


def _keep_reached_children(node: Node, routes: _Routes) -> list[int]:
    """Drop the children nothing arrives at; returns the kept children's old ids, in partition order.

    A bin that no input reaches may lead anywhere: it joins the reached bin
    before it (the first reached bin, for leading ones), which keeps the
    node's conditions as short as its router allows. Per-bin statistics stay
    with their bins.
    """
    kept = routes.reached()
    position = {k: new for new, k in enumerate(kept)}
    table = node["bin_to_partition"]
    previous = next(position[table[b]] for b, reached in enumerate(routes.bins) if reached)
    remapped = []
    for b, k in enumerate(table):
        if routes.bins[b]:
            previous = position[k]
        remapped.append(previous)
    node["bin_to_partition"] = remapped
    node["num_partitions"] = len(kept)
    return [node["children"][k] for k in kept]


def _reached_nodes(description: dict[str, Any]) -> list[Node]:
    """Copies of the deciding nodes in pre-order, pass-through nodes spliced out;
    "children" index into the returned list.

    The copies are shallow: compaction only ever replaces a node's entries,
    so the description is left as it was while its lists are shared, not copied.
    """
    nodes = description["nodes"]
    kept: list[Node] = []
    pending: list[tuple[int, _Reach, int | None, int]] = [(description["root"], _Reach(), None, 0)]
    while pending:
        old_id, reach, parent, position = pending.pop()
        old_id, routes = _deciding_node(nodes, old_id, reach)
        node = dict(nodes[old_id])
        new_id = len(kept)
        kept.append(node)
        if parent is not None:
            kept[parent]["children"][position] = new_id
        if routes is None:
            continue
        children = _keep_reached_children(node, routes)
        node["children"] = [-1] * len(children)
        reaches = [routes.children[k] for k in routes.reached()]
        for k in reversed(range(len(children))):  # popped in partition order
            pending.append((children[k], reaches[k], new_id, k))
    return kept


def _prediction(node: Node) -> Any:
    """What a leaf predicts: per output the class of largest weight (the first on ties), the value, or a linear
    leaf's model."""
    if "class_weights" in node:
        return tuple(int(np.argmax(weights)) for weights in node["class_weights"])
    if node.get("linear"):
        return json.dumps(node["linear"], sort_keys=True)
    return tuple(node["value"])


def _merged_statistics(leaves: list[Node]) -> dict[str, Any]:
    if "class_weights" in leaves[0]:
        per_output = zip(*(leaf["class_weights"] for leaf in leaves))  # outputs may differ in class count
        return {"class_weights": [np.sum(weights, axis=0).tolist() for weights in per_output]}
    moments = [leaf["moments"] for leaf in leaves]
    counts = [leaf["n_samples"] for leaf in leaves]
    merged = {
        "value": list(leaves[0]["value"]),
        "moments": np.sum(moments, axis=0).tolist() if moments[0] else [],  # kept under squared error only
        "n_samples": sum(counts),
    }
    if leaves[0].get("linear"):  # the common model, and the count-weighted mean of the values
        merged["linear"] = leaves[0]["linear"]
        if sum(counts) > 0:
            values = np.zeros(len(leaves[0]["value"]))
            for leaf in leaves:
                values = values + leaf["n_samples"] * np.asarray(leaf["value"])
            merged["value"] = (values / sum(counts)).tolist()
    return merged


def _become_leaf(node: Node, statistics: dict[str, Any]) -> None:
    node.update(is_leaf=True, state_word=0, num_partitions=0, primary_feature=0, children=[], features=[],
                routing_features=[], bin_to_partition=[], pair_candidates=[], router=None, **statistics)
    node.update({name: [] for name in _BIN_STATISTICS})


def _merge_equal_leaves(nodes: list[Node]) -> None:
    """Turn every split whose leaves all predict the same into one leaf, bottom-up."""
    for node in reversed(nodes):  # pre-order reversed: children before their parent
        if node["is_leaf"]:
            continue
        children = [nodes[c] for c in node["children"]]
        if all(child["is_leaf"] for child in children) and len({_prediction(c) for c in children}) == 1:
            _become_leaf(node, _merged_statistics(children))


def pre_order(nodes: list[Node], root: int) -> list[int]:
    """The ids of `root` and every node below it, parents first, children in partition order."""
    order: list[int] = []
    pending = [root]
    while pending:
        node_id = pending.pop()
        order.append(node_id)
        pending.extend(reversed(nodes[node_id]["children"]))
    return order


def _renumbered(nodes: list[Node]) -> list[Node]:
    """The nodes still reached from node 0, in pre-order, with ids their positions."""
    order = pre_order(nodes, 0)
    new_id = {old: new for new, old in enumerate(order)}
    result = []
    for old in order:
        node = nodes[old]
        node["id"] = new_id[old]
        node["children"] = [new_id[c] for c in node["children"]]
        result.append(node)
    return result


def reached_bins(description: dict[str, Any]) -> dict[int, list[bool]]:
    """Per internal node reached from the root, whether some input can land in each bin of its router."""
    nodes, reached = description["nodes"], {}
    pending = [(description["root"], _Reach())]
    while pending:
        node_id, reach = pending.pop()
        if nodes[node_id]["is_leaf"]:
            continue
        routes = _routes(nodes[node_id], reach)
        reached[node_id] = routes.bins
        pending.extend((child, arriving) for child, arriving in zip(nodes[node_id]["children"], routes.children)
                       if arriving is not None)
    return reached


def compact_description(description: dict[str, Any], merge_equal_leaves: bool = False) -> dict[str, Any]:
    """The native description of a fitted tree that predicts as `description` does on every input
    and holds only nodes some input can reach.

    A router whose reachable bins all lead to one child is replaced by that
    child and children that no reachable bin leads to are dropped. With
    `merge_equal_leaves`, a split whose leaves all predict the same becomes
    one leaf with their summed statistics.
    """
    nodes = _reached_nodes(description)
    if merge_equal_leaves:
        _merge_equal_leaves(nodes)
    return {**description, "root": 0, "nodes": _renumbered(nodes)}


def compacted_leaf_count(description: dict[str, Any], merge_equal_leaves: bool = False) -> int:
    """The leaves of the tree ``compact_description`` gives, without building that tree."""
    return sum(node["is_leaf"] for node in compact_description(description, merge_equal_leaves)["nodes"])
