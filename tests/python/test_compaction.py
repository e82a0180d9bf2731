import copy
import itertools
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from python_compaction import compact_description, reached_bins
from random_trees import refined_trees


def _walk(description):
    """(node id, depth) of every node reached from the root by following child lists."""
    nodes, reached, pending = description["nodes"], [], [(description["root"], 0)]
    while pending:
        node_id, depth = pending.pop()
        reached.append((node_id, depth))
        pending.extend((child, depth + 1) for child in nodes[node_id]["children"])
    return reached


def _assert_same_predictions(a, b, X, probabilities=True):
    assert np.array_equal(a.predict(X), b.predict(X))
    if probabilities and isinstance(a, ClassificationLumardTree):
        pa, pb = a.predict_proba(X), b.predict_proba(X)
        for p, q in zip(*([pa, pb] if a.n_outputs_ > 1 else [[pa], [pb]])):
            assert np.array_equal(p, q)


def _assert_sizes_match_a_walk(tree):
    description = tree.to_dict()["tree"]
    walked = _walk(description)
    leaves = [node_id for node_id, _ in walked if description["nodes"][node_id]["is_leaf"]]
    assert sorted(node_id for node_id, _ in walked) == list(range(tree.n_nodes))  # every node reached once
    assert tree.n_leaves == tree.get_n_leaves() == len(leaves)
    assert tree.depth == tree.get_depth() == max(depth for _, depth in walked)


def _assert_every_child_has_a_bin(tree):
    for node in tree.to_dict()["tree"]["nodes"]:
        if not node["is_leaf"]:
            assert sorted(set(node["bin_to_partition"])) == list(range(len(node["children"])))
            assert len(node["children"]) >= 2


def _representatives(tree, limit=20000):
    """Inputs that, for a tree of univariate routers, reach every node some input can reach
    (per column, the largest float32 of every interval between its thresholds, and a missing
    value); None when there would be more than `limit`."""
    values = [{np.nan} for _ in range(tree.n_features_in_)]
    for node in tree.to_dict()["tree"]["nodes"]:
        if node["router"] is not None:
            for threshold in node["router"]["thresholds"]:
                below = np.float32(min(threshold, np.finfo(np.float32).max))
                below = np.nextafter(below, np.float32(-np.inf)) if float(below) > threshold else below
                values[node["routing_features"][0]].add(float(below))
    if np.prod([len(v) for v in values]) > limit:
        return None
    return np.array(list(itertools.product(*values)), dtype=np.float32)


@settings(max_examples=120, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(refined_trees(linear_leaves=True), st.booleans())
def test_compacted_trees_predict_the_same_and_hold_only_reachable_nodes(problem, merge):
    tree, X = problem.tree, problem.inputs
    before = tree.to_dict()
    compact = tree.compacted(merge_equal_leaves=merge)
    assert tree.to_dict() == before
    # Node for node the tree the compaction written over descriptions gives.
    reference = copy.deepcopy(before)
    reference["tree"] = compact_description(reference["tree"], merge_equal_leaves=merge)
    assert compact.to_dict() == type(tree).from_dict(reference).to_dict()
    for shown in (tree, compact):  # and judges the bins inputs reach as it does
        nodes, reached = shown.to_dict()["tree"]["nodes"], reached_bins(shown.to_dict()["tree"])
        expected = [r for i, node in enumerate(nodes) for r in reached.get(i, [False] * len(node["bin_to_partition"]))]
        assert shown._reached_bins().tolist() == expected
    assert type(compact) is type(tree) and compact is not tree
    _assert_same_predictions(tree, compact, X, probabilities=not merge)
    _assert_sizes_match_a_walk(compact)
    _assert_every_child_has_a_bin(compact)
    assert compact.n_leaves <= tree.n_leaves and compact.depth <= tree.depth
    assert compact.compacted(merge_equal_leaves=merge).to_dict() == compact.to_dict()
    if merge:
        assert compact.to_dict() == tree.compacted().compacted(merge_equal_leaves=True).to_dict()
    kinds = {n["router"]["kind"] for n in tree.to_dict()["tree"]["nodes"] if n["router"]}
    inputs = _representatives(tree) if kinds <= {"univariate"} else None
    if inputs is not None:
        # Exact for univariate routers: every node is reached, and predictions agree everywhere.
        _assert_same_predictions(tree, compact, inputs, probabilities=not merge)
        if not merge:
            assert np.all(compact.decision_path(inputs).sum(axis=0) > 0)


def _chain(rng, root_missing):
    """A tree whose root sends x0 <= 0.5 + 1e-12 left (missing values to `root_missing`) and whose
    left child splits x0 again."""
    X = rng.uniform(-1, 2, size=(400, 2)).astype(np.float32)
    y = (X[:, 0] > 0).astype(int) + (X[:, 0] > 0.5)
    description = ClassificationLumardTree(max_depth=2).fit(X, y).to_dict()
    root = description["tree"]["nodes"][0]
    root["router"]["thresholds"][0] = 0.5 + 1e-12
    root["bin_to_partition"] = [0, 1, root_missing]
    left = description["tree"]["nodes"][root["children"][0]]
    assert root["routing_features"] == left["routing_features"] == [0]
    return description, left, X


@pytest.mark.parametrize(
    ("threshold", "table", "root_missing", "kept"),
    [
        (0.0, [0, 1, 0], 0, True),  # values on both sides of 0 arrive
        (0.7, [0, 1, 0], 0, False),  # no value above 0.7 arrives
        (0.5 + 0.5e-12, [0, 1, 0], 0, False),  # (0.5 + 0.5e-12, 0.5 + 1e-12] holds no float32
        (0.5 - 1e-12, [0, 1, 0], 0, True),  # but 0.5 lies in (0.5 - 1e-12, 0.5 + 1e-12]
        (0.7, [0, 0, 1], 0, True),  # missing values arrive
        (0.7, [0, 0, 1], 1, False),  # missing values go right at the root
    ],
)
def test_children_that_no_value_on_the_path_reaches_go(rng, threshold, table, root_missing, kept):
    description, left, X = _chain(rng, root_missing)
    left["router"]["thresholds"][0] = threshold
    left["bin_to_partition"] = table
    tree = ClassificationLumardTree.from_dict(description)
    compact = tree.compacted()
    assert (compact.n_leaves == tree.n_leaves) == kept
    probes = np.array([[v, 0] for v in (np.nan, np.inf, -1, 0, 0.3, 0.5, 0.50000006, 0.7, 1.5)], dtype=np.float32)
    _assert_same_predictions(tree, compact, np.vstack([X, probes]))


def test_values_reach_a_child_through_every_bin_that_leads_there(rng):
    X = rng.uniform(-3, 3, size=(600, 1)).astype(np.float32)
    y = np.select([X[:, 0] < -2, X[:, 0] < -1, X[:, 0] < 1], [0, 1, 2], 0)
    description = ClassificationLumardTree(max_depth=2, router_max_leaves=3).fit(X, y).to_dict()
    root, first = description["tree"]["nodes"][:2]
    assert len(root["router"]["thresholds"]) == 3 and root["children"][0] == 1 and not first["is_leaf"]
    root["bin_to_partition"] = [0, 1, 0, 1]  # values <= -1 or > 1 now reach node 1, and none the third child
    first["router"]["thresholds"][0] = 1.5  # so node 1's right child takes values above 1.5 only
    tree = ClassificationLumardTree.from_dict(description)
    compact = tree.compacted()
    assert (tree.n_leaves, compact.n_leaves) == (4, 3)
    probes = np.array([[-2.5], [-1.5], [0.0], [1.2], [2.0], [np.nan]], dtype=np.float32)
    _assert_same_predictions(tree, compact, probes)


def test_a_tree_that_passes_everything_through_becomes_one_leaf(rng):
    X = rng.normal(size=(200, 3)).astype(np.float32)
    y = (X[:, 0] > 0).astype(int)
    y[::7] = 1 - y[::7]
    tree = ClassificationLumardTree(max_depth=4).fit(X, y)
    Pombrel.Pombrel(tree, X, y, lambda_=10.0)
    compact = tree.compacted()
    assert (compact.n_nodes, compact.n_leaves, compact.depth) == (1, 1, 0) and tree.n_leaves > 1
    _assert_same_predictions(tree, compact, X)
    assert np.array_equal(compact.feature_importances_, np.zeros(3))
    assert LumardTrees.export_text(compact).count("\n") == 1


def test_compacted_trees_save_load_pickle_and_refine(rng, tmp_path):
    X = rng.normal(size=(300, 4)).astype(np.float32)
    X[::11, 1] = np.nan
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0.3)).astype(int)
    tree = ClassificationLumardTree(max_depth=5, pair_candidates=3, router_max_leaves=3).fit(X, y)
    Pombrel.Pombrel(tree, X, y, lambda_=0.02)
    compact = tree.compacted(merge_equal_leaves=True)
    compact.save(tmp_path / "compact.json")
    for copy_ in (LumardTrees.load(tmp_path / "compact.json"), pickle.loads(pickle.dumps(compact))):
        assert copy_.to_dict() == compact.to_dict()
    before = compact.predict(X)
    Pombrel.Pombrel(compact, X, y, lambda_=0.02)
    assert np.mean(compact.predict(X) == y) >= np.mean(before == y) - 0.02


def _two_level(rng):
    """A depth-2 tree whose second-level splits separate the classes only partly."""
    X = rng.uniform(size=(2000, 2)).astype(np.float32)
    share_of_one = np.where(X[:, 0] < 0.5, np.where(X[:, 1] < 0.5, 0.1, 0.35), np.where(X[:, 1] < 0.5, 0.65, 0.9))
    return X, (rng.random(2000) < share_of_one).astype(int)


def test_merging_sums_the_class_weights_of_equal_leaves(rng):
    X, y = _two_level(rng)
    tree = ClassificationLumardTree(max_depth=2, min_samples_leaf=100).fit(X, y)
    merged = tree.compacted(merge_equal_leaves=True)
    assert (tree.n_leaves, merged.n_leaves) == (4, 2)
    _assert_same_predictions(tree, merged, X, probabilities=False)
    for leaf in np.unique(merged.apply(X)):
        reaching = merged.apply(X) == leaf
        weights = np.bincount(y[reaching], minlength=2)
        assert np.allclose(merged.predict_proba(X[reaching]), weights / weights.sum())


def test_merging_regression_leaves_keeps_the_value_and_sums_counts_and_moments(rng):
    X = rng.normal(size=(400, 2)).astype(np.float32)
    y = (2 * (X[:, 0] > 0) + (X[:, 1] > 0)).astype(np.float32)
    description = RegressionLumardTree(max_depth=2).fit(X, y).to_dict()
    nodes = description["tree"]["nodes"]
    split = next(n for n in nodes if not n["is_leaf"] and all(nodes[c]["is_leaf"] for c in n["children"]))
    first, second = (nodes[c] for c in split["children"])
    second["value"] = list(first["value"])
    tree = RegressionLumardTree.from_dict(description)
    merged = tree.compacted(merge_equal_leaves=True)
    assert merged.n_leaves == tree.n_leaves - 1 == tree.compacted().n_leaves - 1
    _assert_same_predictions(tree, merged, X)
    leaf = merged.to_dict()["tree"]["nodes"][merged.apply(X[tree.apply(X) == second["id"]][:1])[0]]
    assert leaf["value"] == first["value"]
    assert leaf["n_samples"] == first["n_samples"] + second["n_samples"]
    assert np.allclose(leaf["moments"], np.add(first["moments"], second["moments"]), rtol=1e-6)


def test_a_compacted_tree_keeps_the_estimator_around_its_tree(rng):
    X = rng.normal(size=(200, 2)).astype(np.float32)
    y = np.where(X[:, 0] > 0, "yes", "no")
    frame = pd.DataFrame(X, columns=["a", "b"])
    tree = ClassificationLumardTree(max_depth=3, min_samples_leaf=2).fit(frame, y)
    compact = tree.compacted()
    assert compact.get_params() == tree.get_params()
    assert list(compact.classes_) == ["no", "yes"] and list(compact.feature_names_in_) == ["a", "b"]
    assert compact.n_features_in_ == 2 and np.array_equal(compact.predict(frame), tree.predict(frame))


def test_an_unfitted_tree_has_no_compacted_tree():
    with pytest.raises(NotFittedError):
        RegressionLumardTree().compacted()
