import pickle
import re
import warnings
from functools import partial

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_digits

import LumardTrees
import Pombrel
from LumardTrees import (ClassificationLumardTree, RegressionLumardTree, TAOClassifier, TAOForestClassifier,
                         export_html, export_text, plot_tree, rules)
from LumardTrees import TreeCutWarning
from LumardTrees._export import readable_number, shown_tree

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

COLOURS = ["red", "green", "blue", "yellow"]


def _numeric(rng):
    X = rng.normal(size=(300, 2)).astype(np.float32)
    X[::10, 0] = np.nan
    tree = ClassificationLumardTree(max_depth=1).fit(X, (X[:, 0] > 0.3).astype(int))
    probes = {(-1.0, 0.0): "a <= ", (1.0, 0.0): "a > ", (np.nan, 0.0): "missing"}
    return tree, {"feature_names": ["a", "b"]}, probes


def _one_hot_column(rng):
    """Univariate routers on one-hot columns, named through an explicit mapping."""
    category = rng.integers(0, 4, size=300)
    tree = ClassificationLumardTree(max_depth=1).fit(np.eye(4, dtype=np.float32)[category], category == 1)
    names = {"one_hot": {k: ("colour", colour) for k, colour in enumerate(COLOURS)}}
    return tree, names, {(0, 1, 0, 0): "colour is green", (1, 0, 0, 0): "colour is not green"}


def _categorical(rng):
    """A categorical router whose one-hot columns are named input=category."""
    category = rng.integers(0, 5, size=500)  # 4: no category (missing)
    X = np.vstack([np.eye(4), np.zeros((1, 4))]).astype(np.float32)[category]
    tree = ClassificationLumardTree(max_depth=1, router_max_leaves=3, categorical_features=[[0, 1, 2, 3]])
    tree.fit(X, np.choose(category, [0, 2, 1, 2, 2]))
    names = {"feature_names": [f"colour={c}" for c in COLOURS]}
    probes = {(1, 0, 0, 0): "colour is red", (0, 0, 1, 0): "colour is blue",
              (0, 1, 0, 0): "colour in {green, yellow}", (0, 0, 0, 1): "colour in {green, yellow}",
              (0, 0, 0, 0): "missing"}
    return tree, names, probes


def _pair(rng):
    X = rng.normal(size=(400, 3)).astype(np.float32)
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0)).astype(int)
    tree = ClassificationLumardTree(max_depth=1, router_max_leaves=4, pair_candidates=3).fit(X, y)
    Pombrel.Pombrel(tree, X, y)
    assert tree.to_dict()["tree"]["nodes"][0]["router"]["kind"] == "pair"
    probes = {(1.0, 1.0, 0.0): "a > ", (-1.0, 1.0, 0.0): "a <= ", (1.0, -1.0, 0.0): "b <= "}
    return tree, {"feature_names": ["a", "b", "c"]}, probes


def _oblique(rng):
    X = rng.normal(size=(400, 3)).astype(np.float32)
    y = (X[:, 0] - X[:, 1] > 0).astype(int)
    X[::10, 0] = np.nan
    tree = ClassificationLumardTree(max_depth=1).fit(X, y)
    Pombrel.Pombrel(tree, X, y, lambda_=0.01, oblique=True)
    assert tree.to_dict()["tree"]["nodes"][0]["router"]["rows"] == [0, 1]
    probes = {(1.0, -1.0, 0.0): "*a", (-1.0, 1.0, 0.0): "*b", (np.nan, 0.0, 0.0): "missing"}
    return tree, {"feature_names": ["a", "b", "c"]}, probes


ROUTER_KINDS = [_numeric, _one_hot_column, _categorical, _pair, _oblique]


def _root_edges(text):
    return [line.removeprefix("|--- ") for line in text.splitlines() if line.startswith("|--- ")]


@pytest.mark.parametrize("make", ROUTER_KINDS)
def test_text_conditions_follow_routing(rng, make):
    tree, names, probes = make(rng)
    top, _ = shown_tree(tree, **names)
    edges = [top.split.edge_text(position) for position in range(len(top.children))]
    assert len(_root_edges(export_text(tree, **names))) == len(edges)
    for values, expected in probes.items():
        leaf = int(tree.apply(np.array([values], dtype=np.float32))[0])
        position = next(k for k, child in enumerate(top.children) if leaf in {box.id for box in child.boxes()})
        assert expected in edges[position], (values, edges)


def _weighted_sum(oblique_stump, missing_child=1, missing_columns=()):
    """The oblique stump on -2 * a (spread 1.5), 1 * [sex is female] (spread 0.5) and 0.001 * b (spread 2),
    whose training rows were missing in `missing_columns`."""
    description = oblique_stump(missing_child)
    root = description["tree"]["nodes"][0]
    root["router"].update(rows=[2, 0, 1], weights=[1.0, -2.0, 0.001], spreads=[0.5, 1.5, 2.0])
    root["features"] = root["routing_features"] = [2, 0, 1]
    if missing_columns is None:  # as trees saved before the record were
        del description["tree"]["missing_columns"]
    else:
        description["tree"]["missing_columns"] = list(missing_columns)
    names = {"feature_names": ["a", "b", "sex=female"], "one_hot": {2: ("sex", "female")}}
    return ClassificationLumardTree.from_dict(description), names


@pytest.mark.parametrize(("missing_child", "missing_columns", "raw"), [
    (0, [0], False), (1, [1], True), (1, [], False), (0, None, True)])
def test_a_weighted_sum_is_written_once_its_terms_largest_share_first(oblique_stump, missing_child,
                                                                                missing_columns, raw):
    tree, names = _weighted_sum(oblique_stump, missing_child, missing_columns)
    terms = "-2*a + 1*[sex is female] + 0.001*b" if raw else "-3*a/1.5 + 0.5*[sex is female]/0.5 + 0.002*b/2"
    conditions = ["<= -0.5", "> -0.5"]
    if missing_columns != []:  # training met missing values in a column the router reads, or may have
        conditions[missing_child] += " or missing"
    top, _ = shown_tree(tree, raw_weights=raw, **names)
    assert top.split.conditions == conditions and top.split.edge_text(1) == f"{terms} {conditions[1]}"
    edges = [f"if {terms} {conditions[0]}", "else"]  # the other side is all the rest, missing values too
    assert _root_edges(export_text(tree, raw_weights=raw, **names)) == edges
    # A rule says its side of the sum in full, with the words of the text.
    assert rules(tree, raw_weights=raw, **names)["rule"].tolist() == [f"{terms} {c}" for c in conditions]


def test_text_names_classes_truncates_deep_branches_and_shows_regression_leaves(rng):
    X = rng.normal(size=(500, 2)).astype(np.float32)
    y = (X[:, 0] > 0).astype(int) + (X[:, 1] > 0)
    tree = ClassificationLumardTree(max_depth=3).fit(X, y)
    tree.classes_ = ["low", "mid", "high"]
    text = export_text(tree, max_depth=0)
    assert text.count("truncated branch of depth") == 2 and text.endswith("\n")
    assert "class low (" in export_text(tree) and "class high (" in export_text(tree)
    assert "class a (" in export_text(tree, class_names=["a", "b", "c"])
    regression = RegressionLumardTree(max_depth=1).fit(X, X[:, 0] * 2)
    assert export_text(regression, spacing=1).count("|- x[0] ") == 2
    assert "|   |--- value " in export_text(regression) and "(n=" in export_text(regression)


def test_text_names_missing_values_only_where_they_arrive(rng):
    X = rng.uniform(-1, 1, size=(500, 1)).astype(np.float32)
    y = X[:, 0].copy()  # splits in the middle, on the one feature
    X[::10, 0] = np.nan
    tree = RegressionLumardTree(max_depth=3).fit(X, y)
    mentions = [line for line in export_text(tree).splitlines() if "missing" in line]
    assert len(mentions) == tree.decision_path(np.array([[np.nan]])).nnz - 1 == 3  # the edges missing values take


def test_text_shows_what_decides(rng):
    X = rng.normal(size=(400, 3)).astype(np.float32)
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0)).astype(int)
    pruned = ClassificationLumardTree(max_depth=4).fit(X, y)
    Pombrel.Pombrel(pruned, X, y, lambda_=0.2)
    leaf_lines = [line for line in export_text(pruned).splitlines() if line.lstrip("| ").startswith("--- class")]
    assert len(leaf_lines) == pruned.compacted().n_leaves < pruned.n_leaves


def _chain(depth):
    """A regression tree of `depth` splits in a chain: x <= k + 0.5 ends in a leaf, the rest goes on."""
    X = np.arange(4, dtype=np.float32)[:, None]
    description = RegressionLumardTree(max_depth=1).fit(X, X[:, 0]).to_dict()
    split, leaf = description["tree"]["nodes"][:2]
    nodes = []
    for k in range(depth):
        router = {**split["router"], "thresholds": [k + 0.5, np.inf]}
        nodes += [{**split, "id": 2 * k, "children": [2 * k + 1, 2 * k + 2], "router": router},
                  {**leaf, "id": 2 * k + 1, "value": [float(k)]}]
    nodes.append({**leaf, "id": 2 * depth, "value": [float(depth)]})
    description["tree"]["nodes"] = nodes
    description["params"]["max_depth"] = None
    return RegressionLumardTree.from_dict(description)


def test_text_of_a_deep_chain_grows_with_its_nodes():
    texts = {depth: export_text(_chain(depth), max_depth=None, precision=6) for depth in (1000, 2000)}
    assert len(texts[2000]) < 2.1 * len(texts[1000])  # bars for every level would give four times
    lines = texts[2000].splitlines()
    assert len(lines) == 2 * 2000 + 2000 + 1 and max(map(len, lines)) < 120
    depths = [20, 21, 40, 41, 1999]  # lines of the split at that depth, its leaf, then the next split
    expected = ["|   " * 20 + "|--- x[0] <= 20.5", "[20] |   |--- x[0] <= 21.5", "[20] " + "|   " * 20 + "|--- x[0] <= 40.5",
                "[40] |   |--- x[0] <= 41.5", "[1980] " + "|   " * 19 + "|--- x[0] <= 1,999.5"]
    assert [lines[3 * depth] for depth in depths] == expected
    assert lines[3 * 21 + 1] == "[20] |   |   |--- value 21 (n=2)"


def test_text_truncates_a_deep_chain_at_max_depth():
    lines = export_text(_chain(2000), max_depth=3).splitlines()
    assert lines[-1] == "|   |   |   |   |--- truncated branch of depth 1996 (node 8)" and len(lines) == 3 * 4 + 1


def _drawn_texts(tree, figsize=(8, 5), **kwargs):
    figure, ax = plt.subplots(figsize=figsize)
    boxes = plot_tree(tree, ax=ax, **kwargs)
    texts = [t.get_text().replace("\n", " ") for t in ax.texts]
    plt.close(figure)
    return boxes, texts


@pytest.mark.parametrize("make", ROUTER_KINDS)
def test_plot_draws_every_router_kind(rng, make):
    tree, names, probes = make(rng)
    boxes, texts = _drawn_texts(tree, **names, filled=True)
    assert len(boxes) == tree.compacted().n_nodes
    drawn = " | ".join(texts)
    for expected in probes.values():
        assert expected.split(" ", 1)[-1].strip() in drawn


@pytest.mark.parametrize(("raw", "key"), [(False, "H1 = -3*a/1.5 + 0.5*[sex is female]/0.5 + 0.002*b/2"),
                                          (True, "H1 = -2*a + 1*[sex is female] + 0.001*b")])
def test_plot_keys_a_long_weighted_sum_with_every_term_by_share(oblique_stump, raw, key):
    tree, names = _weighted_sum(oblique_stump)
    _, texts = _drawn_texts(tree, raw_weights=raw, **names)
    assert "H1" in texts and key in texts and "<= -0.5" in texts


def _passengers(rng, n=400):
    """A frame whose class follows a weighted sum of a one-hot column and three numbers."""
    frame = pd.DataFrame({"sex": pd.Categorical(rng.choice(["male", "female"], n)), "age": rng.uniform(1, 80, n),
                          "fare": rng.lognormal(3, 1, n), "pclass": rng.integers(1, 4, n).astype(float)})
    survived = 2.4 * (frame.sex == "female") - 0.03 * frame.age + 0.01 * frame.fare - 0.8 * frame.pclass > -1
    return frame, survived.astype(int)


def test_plot_writes_every_term_of_every_hyperplane(rng):
    model = TAOClassifier(max_depth=2, oblique=True, split_penalty=0.0, random_state=0).fit(*_passengers(rng))
    _, texts = _drawn_texts(model, figsize=(6, 4))
    drawn = " ".join(texts)
    names, one_hot = model.shown_names()
    routers = [node["router"] for node in model.tree_.to_dict()["tree"]["nodes"]
               if node["router"] and node["router"]["kind"] == "oblique"]
    assert routers and any(set(router["rows"]) & set(one_hot) for router in routers)
    for router in routers:
        for column, weight, spread in zip(router["rows"], router["weights"], router["spreads"]):
            name = f"[{' is '.join(one_hot[column])}]" if column in one_hot else names[column]
            assert f"{readable_number(abs(weight * spread))}*{name}/{readable_number(spread)}" in drawn, (name, drawn)
    assert not re.search(r"(^|[ -])0\*", drawn)  # no term of weight 0


@pytest.mark.parametrize(("value", "text"), [
    (1420.0, "1,420"), (1423.0, "1,420"), (4354.6, "4,350"), (-4354.6, "-4,350"), (1234567.8, "1,230,000"),
    (0.0125362, "0.0125"), (1.4249, "1.42"), (999.96, "1,000"), (0.5, "0.5"), (-0.0, "0"), (3.0, "3"),
    (0.000123456, "0.000123"), (1.23456e-5, "1.23e-05"), (2.5e17, "2.5e+17"), (float("inf"), "inf"),
])
def test_drawn_numbers_read_as_people_write_them(value, text):
    assert readable_number(value, 3) == text


def test_text_and_drawing_write_numbers_alike_counts_in_full(rng):
    X = rng.uniform(0, 10000, size=(3000, 1)).astype(np.float32)
    tree = RegressionLumardTree(max_depth=1).fit(X, X[:, 0] * 3)
    _, texts = _drawn_texts(tree)
    threshold = readable_number(tree.to_dict()["tree"]["nodes"][0]["router"]["thresholds"][0])
    left = int((X[:, 0] <= tree.to_dict()["tree"]["nodes"][0]["router"]["thresholds"][0]).sum())
    assert f"<= {threshold}" in texts and "," in threshold  # no missing value in training: no "or missing"
    assert _root_edges(export_text(tree))[0] == f"x[0] <= {threshold}"
    assert any(text.endswith(f"n={left:,}") for text in texts) and left > 1000
    assert f"(n={left:,})" in export_text(tree)
    assert not [text for text in texts if "e+" in text]


def _six_classes(depth):
    digits = load_digits()
    keep = digits.target < 6
    return ClassificationLumardTree(max_depth=depth).fit(digits.data[keep].astype(np.float32), digits.target[keep])


def _large_regression():
    X = np.random.default_rng(0).uniform(0, 10000, size=(3000, 3)).astype(np.float32)
    return RegressionLumardTree(max_depth=4).fit(X, X[:, 0] * 3 + np.where(X[:, 1] > 4350, 2000, 0))


def _oblique_passengers():
    return TAOClassifier(max_depth=3, oblique=True, split_penalty=0.0, random_state=0).fit(
        *_passengers(np.random.default_rng(1), 1000))


def _linear_regression(outputs=1):
    """Linear leaves of up to five terms on a piecewise-linear target, missing values in training."""
    rng = np.random.default_rng(2)
    X = rng.normal(size=(2000, 5)).astype(np.float32)
    X[rng.random(X.shape) < 0.03] = np.nan
    Z = np.nan_to_num(X)
    y = np.where(Z[:, 0] > 0, Z @ [1.0, 2.0, -1.0, 0.5, 0.2], 3 - Z @ [0.5, -1.0, 2.0, 0.0, 1.0]) + np.abs(Z[:, 1] * 2)
    y = np.column_stack([y, -y + Z[:, 4]])[:, :outputs].squeeze()
    tree = RegressionLumardTree(max_depth=3).fit(X, y)
    Pombrel.Pombrel(tree, X, y, lambda_=1e-4, leaf_model="linear")
    assert tree.structure.has_linear_leaves
    return tree


@pytest.mark.parametrize(("make", "size"), [
    (partial(_six_classes, 5), (12, 7)), (partial(_six_classes, 4), (8, 5)), (_large_regression, (12, 7)),
    (_large_regression, (8, 5)), (_oblique_passengers, (8, 5)), (_linear_regression, (8, 5)),
    (partial(_linear_regression, 2), (12, 7)),
])
def test_plot_texts_neither_overlap_nor_leave_the_axes(make, size):
    figure, ax = plt.subplots(figsize=size)
    try:
        plot_tree(make(), ax=ax, filled=True)
        assert len(ax.texts) > 10 and _outside_or_meeting(figure, ax) == ([], [])
    finally:
        plt.close(figure)


def test_plot_colours_leaves_by_class_and_cuts_deep_trees(rng):
    X = rng.normal(size=(600, 2)).astype(np.float32)
    y = (X[:, 0] > 0).astype(int) + (X[:, 1] > 0.5)
    fitted = ClassificationLumardTree(max_depth=4).fit(X, y)
    refined = fitted.compacted()
    Pombrel.Pombrel(refined, X, y, lambda_=0.02)
    colours: dict[str, set] = {}
    for tree in (fitted, refined):
        figure, ax = plt.subplots()
        for box in plot_tree(tree, ax=ax, filled=True, class_names=["low", "mid", "high"]):
            label = box.get_text().split("\n")[0]
            if label in ("low", "mid", "high"):
                colours.setdefault(label, set()).add(tuple(box.get_bbox_patch().get_facecolor()))
        plt.close(figure)
    assert all(len(c) == 1 for c in colours.values()) and len(set.union(*colours.values())) == 3
    boxes, _ = _drawn_texts(fitted, max_depth=1)
    assert [b.get_text().startswith("...\nnode ") for b in boxes].count(True) == 2


def _missing_lines(tree, **names):
    return sorted(line.split("--- ")[-1].split(" ")[0] for line in export_text(tree, **names).splitlines()
                  if "missing" in line)


def test_rules_say_or_missing_only_for_columns_where_training_met_missing_values(rng, tmp_path):
    X = rng.uniform(-1, 1, size=(600, 3)).astype(np.float32)
    y = (X[:, 0] > 0).astype(int) + (X[:, 1] > 0.3) + 2 * (X[:, 2] > 0.5)
    X[::10, 1] = np.nan
    X[5, 2] = np.inf  # a missing value in a row of weight 0 is not met in training
    weights = np.ones(len(X))
    weights[5] = 0
    frame = pd.DataFrame(X, columns=["a", "b", "c"])
    tree = ClassificationLumardTree(max_depth=3).fit(frame, y, sample_weight=weights)
    splits = {line.split("--- ")[-1].split(" ")[0] for line in export_text(tree).splitlines() if " <= " in line}
    assert splits == {"a", "b", "c"} and tree.structure.missing_columns.tolist() == [1]
    assert set(_missing_lines(tree)) == {"b"}
    tree.save(tmp_path / "tree.json")
    for kept in (LumardTrees.load(tmp_path / "tree.json"), pickle.loads(pickle.dumps(tree)), tree.compacted()):
        assert export_text(kept) == export_text(tree)
    description = tree.to_dict()
    del description["tree"]["missing_columns"]  # a tree saved before the record: every split says it
    older = ClassificationLumardTree.from_dict(description)
    assert older.structure.missing_columns is None and "missing_columns" not in older.to_dict()["tree"]
    assert set(_missing_lines(older)) == {"a", "b", "c"}


@pytest.mark.parametrize("no_category", [False, True])
def test_a_categorical_group_says_or_missing_where_training_had_rows_of_no_category(rng, no_category):
    category = rng.integers(0, 4 + no_category, size=500)  # 4: no category
    X = np.vstack([np.eye(4), np.zeros((1, 4))]).astype(np.float32)[category]
    tree = ClassificationLumardTree(max_depth=2, router_max_leaves=3, categorical_features=[[0, 1, 2, 3]])
    tree.fit(X, np.choose(category, [0, 2, 1, 2, 0]))
    names = {"feature_names": [f"colour={c}" for c in COLOURS]}
    assert tree.structure.missing_columns.tolist() == ([0, 1, 2, 3] if no_category else [])
    assert bool(_missing_lines(tree, **names)) == no_category


def _grown(leaves, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.uniform(0, 50000, size=(4000, 3)).astype(np.float32)
    y = X[:, 0] * 0.001 + np.sin(X[:, 1] / 5000) * 10 + rng.normal(size=len(X))
    return RegressionLumardTree(max_leaf_nodes=leaves).fit(pd.DataFrame(X, columns=["income", "age", "rent"]), y)


def _subtree(structure, node):
    """Node id -> depth below `node`, for the nodes of the subtree below it."""
    depths, pending = {}, [(node, 0)]
    while pending:
        at, depth = pending.pop()
        depths[at] = depth
        pending.extend((int(child), depth + 1) for child in structure.children_of(at))
    return depths


def test_node_draws_the_subtree_below_a_node_and_max_depth_cuts_it():
    tree = _grown(30)  # grown best first: its node ids are not in pre-order
    structure = tree.structure
    node = int(structure.children_of(int(structure.children_of(structure.root)[1]))[0])
    below = _subtree(structure, node)
    boxes, _ = _drawn_texts(tree, node=node, max_depth=2, figsize=(12, 6))
    assert len(boxes) == sum(depth <= 2 for depth in below.values())
    cut = {int(box.get_text().split("node ")[1]) for box in boxes if box.get_text().startswith("...")}
    assert cut == {n for n, depth in below.items() if depth == 2 and not structure.is_leaf[n]} and cut
    text = export_text(tree, node=node, max_depth=None)
    assert text.count("value ") == sum(bool(structure.is_leaf[n]) for n in below)
    assert text.splitlines()[0] in export_text(tree, max_depth=None).replace("|   ", "").splitlines()
    assert set(tree.apply(_rows_through(tree, node)).tolist()) <= set(below)
    with pytest.raises(ValueError, match="node=10000 is not one of the"):
        plot_tree(tree, node=10_000)


def _rows_through(tree, node):
    X = pd.DataFrame(np.random.default_rng(1).uniform(0, 50000, size=(2000, 3)).astype(np.float32),
                     columns=tree.feature_names_in_)
    return X[tree.decision_path(X)[:, node].toarray()[:, 0] > 0]


def _outside_or_meeting(figure, ax=None):
    """The texts that leave the axes `ax` (by default the figure), and the pairs of texts that meet."""
    figure.canvas.draw()
    texts = [t for axes in figure.axes for t in axes.texts]
    extents = np.array([(t.get_bbox_patch() or t).get_window_extent().extents for t in texts])
    frame = figure.bbox if ax is None else ax.get_window_extent()
    outside = ((extents[:, :2] < [frame.x0, frame.y0]) | (extents[:, 2:] > [frame.x1, frame.y1])).any(axis=1)
    across = np.minimum(extents[:, None, 2], extents[None, :, 2]) - np.maximum(extents[:, None, 0], extents[None, :, 0])
    down = np.minimum(extents[:, None, 3], extents[None, :, 3]) - np.maximum(extents[:, None, 1], extents[None, :, 1])
    meet = (across > 1) & (down > 1)
    np.fill_diagonal(meet, False)
    return ([texts[k].get_text() for k in np.flatnonzero(outside)],
            [(texts[i].get_text(), texts[j].get_text()) for i, j in zip(*np.nonzero(np.triu(meet)))])


@pytest.mark.parametrize("leaves", [40, 84])
def test_plot_sizes_its_own_figure_for_the_whole_tree(leaves):
    tree = _grown(leaves)
    figure = plt.figure()
    try:
        boxes = plot_tree(tree)
        assert len(boxes) == tree.compacted().n_nodes and boxes[0].get_fontsize() >= 6
        assert figure.get_size_inches()[0] > 6.4 and _outside_or_meeting(figure) == ([], [])
    finally:
        plt.close(figure)


@pytest.mark.parametrize(("leaves", "figsize", "cut"), [(40, (20, 10), False), (84, (20, 10), True),
                                                        (40, (6.4, 4.8), True)])
def test_plot_on_given_axes_cuts_what_does_not_fit_and_says_what_to_do(leaves, figsize, cut):
    tree = _grown(leaves)
    figure, ax = plt.subplots(figsize=figsize)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            boxes = plot_tree(tree, ax=ax)
        assert [w.category for w in caught] == ([TreeCutWarning] if cut else [])
        assert (len(boxes) < tree.compacted().n_nodes) == cut and list(figure.get_size_inches()) == list(figsize)
        if cut:
            message = str(caught[0].message)
            assert "node=N" in message and "max_depth=" in message and "figsize=(" in message
            assert any(box.get_text().startswith("...\nnode ") for box in boxes)
        assert _outside_or_meeting(figure) == ([], [])
    finally:
        plt.close(figure)


@pytest.mark.parametrize("tool", [export_text, plot_tree, rules, export_html])
def test_every_tree_tool_shows_a_tree_of_a_forest_and_asks_which(rng, tool):
    frame, y = _passengers(rng, 300)
    forest = TAOForestClassifier(n_estimators=3, max_depth=2, random_state=0).fit(frame, y)
    message = rf"{tool.__name__}: .* holds 3 trees.*tree_index=i, i from 0 to 2.*forest\.estimators_\[i\]"
    with pytest.raises(ValueError, match=message):
        tool(forest)
    with pytest.raises(ValueError, match="tree_index must be a whole number from 0 to 2"):
        tool(forest, tree_index=3)
    with pytest.raises(ValueError, match="tree_index is for forests"):
        tool(forest.estimators_[0], tree_index=0)
    names, one_hot = forest.shown_names()
    if tool is plot_tree:
        boxes, _ = _drawn_texts(forest, tree_index=0)
        assert len(boxes) == forest.estimators_[0].n_nodes
        return
    options = {"title": "tree 1"} if tool is export_html else {}
    shown = tool(forest, tree_index=1, **options)
    plain = tool(forest.estimators_[1], feature_names=names, one_hot=one_hot, **options)
    assert shown.equals(plain) if tool is rules else shown == plain
    words = shown if isinstance(shown, str) else " ".join(shown["rule"])
    assert "x[" not in words and "age" in words  # columns named after the forest's input columns


def test_leaves_of_fractional_weights_show_their_share_of_the_weight(rng):
    X = rng.normal(size=(200, 1)).astype(np.float32)
    y = (X[:, 0] > 0).astype(int)
    y[:10] = 1 - y[:10]
    tree = ClassificationLumardTree(max_depth=1).fit(X, y, sample_weight=np.full(len(X), 0.3))
    lines = [line for line in export_text(tree).splitlines() if "class" in line]
    assert all(re.search(r"class \d \(\d+(\.\d+)?% of weight \d+(\.\d+)?\)$", line) for line in lines), lines
    whole = ClassificationLumardTree(max_depth=1).fit(X, y)
    assert all(re.search(r"\(\d+ of \d+\)$", line) for line in export_text(whole).splitlines() if "class" in line)


def _linear_stump(missing_columns=(0,)):
    """A stump on age, income and sex=female whose left leaf predicts 1,520 - 2 * age (spread 1.5) + 0.001 *
    income (spread 2,000) + 1 * [sex is female] (spread 0.5), the means 41.2, 30,000 and 0.4 where missing, and
    whose training rows were missing in `missing_columns`."""
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(40, 10, 300), rng.normal(3e4, 2e3, 300), rng.integers(0, 2, 300)])
    y = np.where(X[:, 0] > 40, 1000.0, 0.0) + X[:, 1] / 100
    tree = RegressionLumardTree(max_depth=1).fit(X.astype(np.float32), y)
    Pombrel.Pombrel(tree, X.astype(np.float32), y, lambda_=1e-3, leaf_model="linear")
    description = tree.to_dict()
    description["tree"]["missing_columns"] = list(missing_columns)
    left = description["tree"]["nodes"][description["tree"]["nodes"][0]["children"][0]]
    left["linear"] = [{"columns": [0, 1, 2], "weights": [-2.0, 0.001, 1.0], "means": [41.2, 3e4, 0.4],
                       "spreads": [1.5, 2000.0, 0.5], "intercept": 1520.0}]
    names = {"feature_names": ["age", "income", "sex=female"], "one_hot": {2: ("sex", "female")}}
    return RegressionLumardTree.from_dict(description), names


@pytest.mark.parametrize(("raw", "missing_columns", "fills"), [
    (False, [0], " (where missing: age = 41.2)"), (True, [0, 1, 2], " (where missing: age = 41.2, income = 30,000)"),
    (False, [], "")])
def test_a_linear_leaf_is_written_as_its_model_its_terms_largest_share_first(raw, missing_columns, fills):
    tree, names = _linear_stump(missing_columns)
    model = ("1,520 - 2*age + 0.001*income + 1*[sex is female]" if raw
             else "1,520 - 3*age/1.5 + 2*income/2,000 + 0.5*[sex is female]/0.5")
    left = tree.structure.children_of(tree.structure.root)[0]
    n = f"n={tree.structure.n_samples[left]:,}"
    leaf_line = f"value = {model} ({n}{'; ' + fills[2:-1] if fills else ''})"
    assert leaf_line in [line.split("|--- ")[-1] for line in export_text(tree, raw_weights=raw, **names).splitlines()]
    assert rules(tree, raw_weights=raw, **names).loc[left, "prediction"] == model + fills
    _, texts = _drawn_texts(tree, raw_weights=raw, **names)
    key = " ".join(texts[-1].split())  # its lines joined
    assert f"L1 {n}" in texts and key.startswith(f"L1 = {model}{fills} L2 = ")
