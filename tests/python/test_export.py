from functools import partial

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_digits

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree, TAOClassifier, export_text, plot_tree
from LumardTrees._export import _readable_number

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
    edges = _root_edges(export_text(tree, **names))
    shown = tree.compacted()  # what the text shows: refinement may have left children unused
    root = shown.to_dict()["tree"]["nodes"][0]
    assert len(edges) == len(root["children"])
    for values, expected in probes.items():
        position = root["children"].index(int(shown.apply(np.array([values], dtype=np.float32))[0]))
        assert expected in edges[position], (values, edges)


@pytest.mark.parametrize("missing_child", [0, 1])
def test_text_of_an_oblique_router_reads_as_a_weighted_sum(oblique_stump, missing_child):
    tree = ClassificationLumardTree.from_dict(oblique_stump(missing_child))
    below, above = "c - 2*a <= -0.5", "c - 2*a > -0.5"
    expected = [below + " or missing", above] if missing_child == 0 else [below, above + " or missing"]
    assert _root_edges(export_text(tree, feature_names=["a", "b", "c"], precision=3)) == [
        "1*" + edge for edge in expected]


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
                "[40] |   |--- x[0] <= 41.5", "[1980] " + "|   " * 19 + "|--- x[0] <= 1999.5"]
    assert [lines[3 * depth] for depth in depths] == expected
    assert lines[3 * 21 + 1] == "[20] |   |   |--- value 21 (n=2)"


def test_text_truncates_a_deep_chain_at_max_depth():
    lines = export_text(_chain(2000), max_depth=3).splitlines()
    assert lines[-1] == "|   |   |   |   |--- truncated branch of depth 1996" and len(lines) == 3 * 4 + 1


def test_text_reads_a_one_hot_term_of_a_weighted_sum_as_a_condition(oblique_stump):
    tree = ClassificationLumardTree.from_dict(oblique_stump())
    text = export_text(tree, feature_names=["a", "b", "sex=female"], one_hot={2: ("sex", "female")})
    assert "|--- 1*[sex is female] - 2*a <= -0.5" in text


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


def test_plot_keys_a_long_weighted_sum_with_every_term_by_influence(oblique_stump):
    description = oblique_stump()
    root = description["tree"]["nodes"][0]
    root["router"].update(rows=[1, 2, 0], weights=[10.0, 1.0, -2.0], spreads=[0.01, 1.5, 0.25])
    root["features"] = root["routing_features"] = [1, 2, 0]
    _, texts = _drawn_texts(ClassificationLumardTree.from_dict(description), feature_names=["a", "b", "c"])
    assert "H1" in texts and "H1 = 1*c - 2*a + 10*b" in texts  # influence: 1.5, 0.5 and 0.1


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
        for column, weight in zip(router["rows"], router["weights"]):
            name = f"[{' is '.join(one_hot[column])}]" if column in one_hot else names[column]
            assert f"{_readable_number(abs(weight), 3)}*{name}" in drawn, (name, drawn)


@pytest.mark.parametrize(("value", "text"), [
    (1420.0, "1,420"), (1423.0, "1,420"), (4354.6, "4,350"), (-4354.6, "-4,350"), (1234567.8, "1,230,000"),
    (0.0125362, "0.0125"), (1.4249, "1.42"), (999.96, "1,000"), (0.5, "0.5"), (-0.0, "0"), (3.0, "3"),
    (0.000123456, "0.000123"), (1.23456e-5, "1.23e-05"), (2.5e17, "2.5e+17"), (float("inf"), "inf"),
])
def test_drawn_numbers_read_as_people_write_them(value, text):
    assert _readable_number(value, 3) == text


def test_plot_writes_counts_in_full_and_thresholds_rounded(rng):
    X = rng.uniform(0, 10000, size=(3000, 1)).astype(np.float32)
    tree = RegressionLumardTree(max_depth=1).fit(X, X[:, 0] * 3)
    _, texts = _drawn_texts(tree)
    threshold = tree.to_dict()["tree"]["nodes"][0]["router"]["thresholds"][0]
    left = int((X[:, 0] <= threshold).sum())
    assert f"<= {_readable_number(threshold, 3)} or missing" in texts and "," in _readable_number(threshold, 3)
    assert any(text.endswith(f"n={left:,}") for text in texts) and left > 1000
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


@pytest.mark.parametrize(("make", "size"), [
    (partial(_six_classes, 5), (12, 7)), (partial(_six_classes, 4), (8, 5)), (_large_regression, (12, 7)),
    (_large_regression, (8, 5)), (_oblique_passengers, (8, 5)),
])
def test_plot_texts_neither_overlap_nor_leave_the_axes(make, size):
    figure, ax = plt.subplots(figsize=size)
    try:
        plot_tree(make(), ax=ax, filled=True)
        figure.canvas.draw()
        frame = ax.get_window_extent()
        extents = np.array([(t.get_bbox_patch() or t).get_window_extent().extents for t in ax.texts])
        assert len(extents) > 10
        assert (extents[:, :2] >= [frame.x0, frame.y0]).all() and (extents[:, 2:] <= [frame.x1, frame.y1]).all()
        across = np.minimum(extents[:, None, 2], extents[None, :, 2]) - np.maximum(extents[:, None, 0], extents[None, :, 0])
        down = np.minimum(extents[:, None, 3], extents[None, :, 3]) - np.maximum(extents[:, None, 1], extents[None, :, 1])
        meet = (across > 1) & (down > 1)
        np.fill_diagonal(meet, False)
        assert not meet.any(), [(ax.texts[i].get_text(), ax.texts[j].get_text()) for i, j in zip(*np.nonzero(meet))]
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
    assert [b.get_text() for b in boxes].count("...") == 2
