import numpy as np
import pytest

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree, export_text, plot_tree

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


def _drawn_texts(tree, **kwargs):
    figure, ax = plt.subplots(figsize=(8, 5))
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


def test_plot_shows_the_oblique_terms_of_most_influence(oblique_stump):
    description = oblique_stump()
    root = description["tree"]["nodes"][0]
    root["router"].update(rows=[1, 2, 0], weights=[10.0, 1.0, -2.0], spreads=[0.01, 1.5, 0.25])
    root["features"] = root["routing_features"] = [1, 2, 0]
    _, texts = _drawn_texts(ClassificationLumardTree.from_dict(description), feature_names=["a", "b", "c"])
    assert "1*c - 2*a + 1 more" in texts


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
