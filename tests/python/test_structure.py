import threading

import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from LumardTrees._structure import ROUTER_KIND_NAMES
from random_trees import refined_trees

_RANDOM_TREES = settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def _router_entries(structure, i, router):
    """The entries of a description's router that the arrays hold, read back from the arrays."""
    part = lambda values, offsets: structure.of(values, offsets, i).tolist()  # noqa: E731
    kind = router["kind"]
    if kind == "univariate":
        return {"thresholds": part(structure.thresholds, structure.threshold_offsets)}
    if kind == "categorical":
        return {"columns": part(structure.categories, structure.category_offsets),
                "peel_order": part(structure.peel_order, structure.peel_offsets)}
    if kind == "oblique":
        return {name: part(values, structure.term_offsets) for name, values in
                (("rows", structure.term_rows), ("weights", structure.term_weights),
                 ("spreads", structure.term_spreads))} | {"bias": float(structure.bias[i])}
    first = structure.test_offsets[i]
    tests = []
    for t in range(first, structure.test_offsets[i + 1]):
        if structure.test_is_leaf[t]:
            tests.append({"is_leaf": True, "bin": int(structure.test_bin[t])})
            continue
        tests.append({"is_leaf": False, "feature": int(structure.test_feature[t]), "axis": int(structure.test_axis[t]),
                      "kind": "categorical" if structure.test_categorical[t] else "numeric",
                      "threshold": float(structure.test_threshold[t]), "left": int(structure.test_left[t]),
                      "right": int(structure.test_right[t]), "missing": int(structure.test_missing[t])})
    axes = [{"kind": "categorical" if structure.axis_categorical[a] else "numeric",
             "columns": structure.of(structure.axis_columns, structure.axis_column_offsets, a).tolist()}
            for a in range(structure.axis_offsets[i], structure.axis_offsets[i + 1])]
    return {"nodes": tests, "axes": axes}


def _linear_entries(structure, i):
    """A description's "linear" entry of node i, read back from the arrays; None for other nodes."""
    if not structure.linear_leaf[i]:
        assert np.isnan(structure.leaf_intercepts[i]).all()
        return None
    outputs = []
    for o in range(structure.n_outputs):
        terms = slice(*structure.leaf_term_offsets[i * structure.n_outputs + o:][:2])
        outputs.append({"columns": structure.leaf_term_columns[terms].tolist(),
                        "weights": structure.leaf_term_weights[terms].tolist(),
                        "means": structure.leaf_term_means[terms].tolist(),
                        "spreads": structure.leaf_term_spreads[terms].tolist(),
                        "intercept": float(structure.leaf_intercepts[i, o])})
    return outputs


def _assert_same_tree(tree):
    structure, description = tree.structure, tree.to_dict()["tree"]
    assert (structure.root, structure.n_features) == (description["root"], description["n_features"])
    assert structure.n_nodes == len(description["nodes"])
    regression = isinstance(tree, RegressionLumardTree)
    for i, node in enumerate(description["nodes"]):
        assert structure.is_leaf[i] == node["is_leaf"]
        assert structure.children_of(i).tolist() == node["children"]
        assert structure.bins_of(i).tolist() == node["bin_to_partition"]
        assert structure.of(structure.features, structure.feature_offsets, i).tolist() == node["features"]
        assert structure.of(structure.routing_features, structure.routing_feature_offsets, i).tolist() == \
            node["routing_features"]
        router = node["router"]
        assert structure.kind_name(i) == ("leaf" if router is None else router["kind"])
        if router is not None:
            entries = _router_entries(structure, i, router)
            assert entries == {name: router[name] for name in entries}
        if regression:
            assert structure.value[i].tolist() == node["value"]
            assert structure.n_samples[i] == node["n_samples"]
            assert _linear_entries(structure, i) == node.get("linear")
            moments = structure.moments[i]
            assert moments.tolist() == node["moments"] if node["moments"] else np.isnan(moments).all()
        else:
            assert [w.tolist() for w in structure.output_class_weights(i)] == node["class_weights"]
            assert structure.weighted_n_samples[i] == pytest.approx(sum(node["class_weights"][0]), rel=1e-12)
    if regression:
        assert structure.n_outputs == description["n_outputs"]
    else:
        assert np.diff(structure.class_offsets).tolist() == description["n_classes"]


@_RANDOM_TREES
@given(refined_trees(linear_leaves=True))
def test_the_arrays_and_the_description_describe_the_same_tree(problem):
    _assert_same_tree(problem.tree)
    _assert_same_tree(problem.tree.compacted(merge_equal_leaves=True))


@_RANDOM_TREES
@given(refined_trees(linear_leaves=True))
def test_walking_rows_down_reaches_the_leaves_whose_statistics_gathering_gave(problem):
    # A refinement leaves every leaf with the statistics of the training rows
    # that gathering the samples of each node sent there.
    tree, X, y = problem.tree, problem.X, problem.y
    leaves, structure = tree.apply(X), tree.structure
    assert np.all(structure.is_leaf[leaves])
    counts = np.bincount(leaves, minlength=structure.n_nodes)
    if isinstance(tree, RegressionLumardTree):
        assert np.array_equal(counts[structure.is_leaf], structure.n_samples[structure.is_leaf])
        return
    targets = y.reshape(len(y), -1)
    for o, weights in enumerate(np.split(structure.class_weights, structure.class_offsets[1:-1], axis=1)):
        for leaf in np.flatnonzero(structure.is_leaf):
            expected = np.bincount(targets[leaves == leaf, o], minlength=weights.shape[1])
            assert np.array_equal(weights[leaf], expected)
    path = tree.decision_path(X)
    assert np.array_equal(path.indices[path.indptr[1:] - 1], leaves)


def test_the_view_is_read_once_per_state_of_the_tree(rng):
    X = rng.normal(size=(400, 3)).astype(np.float32)
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0)).astype(int)
    tree = ClassificationLumardTree(max_depth=4).fit(X, y)
    structure, importances = tree.structure, tree.feature_importances_
    assert tree.structure is structure and tree.feature_importances_ is importances
    with pytest.raises(ValueError, match="read-only"):
        structure.thresholds[0] = 0.0
    Pombrel.Pombrel(tree, X, y, lambda_=0.05)  # changes the tree in place
    assert tree.structure is not structure
    _assert_same_tree(tree)
    tree.fit(X[:50], y[:50])
    assert tree.structure.n_nodes == tree.n_nodes and tree.feature_importances_ is not importances


def test_router_kinds_are_named_in_their_order():
    assert ROUTER_KIND_NAMES == ("leaf", "univariate", "categorical", "pair", "oblique", "unknown")


def test_threads_predict_alike_at_once(rng):
    X = rng.normal(size=(20000, 4)).astype(np.float32)
    y = (X[:, 0] + X[:, 1] * X[:, 2] + rng.normal(scale=0.3, size=len(X))).astype(np.float32)
    tree = RegressionLumardTree().fit(X, y)
    expected = tree.predict(X)
    results = [None] * 4

    def predict(k):
        results[k] = tree.predict(X)

    threads = [threading.Thread(target=predict, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(np.array_equal(result, expected) for result in results)
