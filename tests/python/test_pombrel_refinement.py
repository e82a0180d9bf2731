import numpy as np
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree

refine = Pombrel.Pombrel


def _noisy_classification(rng, n=600, outputs=1):
    X = rng.normal(size=(n, 5)).astype(np.float32)
    columns = []
    for o in range(outputs):
        signal = X[:, o] + 0.7 * X[:, (o + 1) % 5] * X[:, (o + 2) % 5]
        columns.append(((signal + 0.4 * rng.normal(size=n)) > 0).astype(np.int64))
    y = columns[0] if outputs == 1 else np.column_stack(columns)
    return X, y


def _leaf_predictions_agree(tree, X):
    """Predictions follow the leaf statistics the refinement recomputed."""
    description = tree.to_dict()["tree"]
    leaves = tree.apply(X)
    for node in description["nodes"]:
        if node["is_leaf"]:
            assert node["router"] is None
    if "class_weights" in description["nodes"][0]:
        expected = np.array([[int(np.argmax(w)) for w in description["nodes"][i]["class_weights"]] for i in leaves])
        assert np.array_equal(np.asarray(tree.predict(X)).reshape(len(X), -1), expected)
    else:
        expected = np.array([description["nodes"][i]["value"] for i in leaves])
        assert np.allclose(np.asarray(tree.predict(X)).reshape(len(X), -1), expected)


@pytest.mark.parametrize("outputs", [1, 2])
def test_refinement_never_lowers_training_accuracy(rng, outputs):
    X, y = _noisy_classification(rng, outputs=outputs)
    tree = ClassificationLumardTree(max_depth=5).fit(X, y)
    before = tree.score(X, y)
    refine(tree, X, y, n_runs=5)
    assert tree.score(X, y) >= before
    _leaf_predictions_agree(tree, X)


def test_penalty_shrinks_the_tree(rng):
    X, y = _noisy_classification(rng)
    tree = ClassificationLumardTree(max_depth=6).fit(X, y)
    routed = sum(1 for n in tree.to_dict()["tree"]["nodes"] if n["features"])
    refine(tree, X, y, lambda_=0.05)
    after = sum(1 for n in tree.to_dict()["tree"]["nodes"] if n["features"])
    assert after < routed


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
def test_regression_refinement_lowers_training_error(rng, criterion):
    X = rng.normal(size=(500, 4)).astype(np.float32)
    y = (np.sin(2 * X[:, 0]) + X[:, 1] * X[:, 2] + 0.1 * rng.normal(size=500)).astype(np.float32)
    tree = RegressionLumardTree(criterion, max_depth=5).fit(X, y)
    loss = (lambda e: np.mean(e**2)) if criterion == "squared_error" else (lambda e: np.mean(np.abs(e)))
    before = loss(tree.predict(X) - y)
    refine(tree, X, y, n_runs=4)
    assert loss(tree.predict(X) - y) <= before + 1e-6
    _leaf_predictions_agree(tree, X)


def test_weights_nan_features_and_pairs(rng):
    X, y = _noisy_classification(rng)
    X[::7, 1] = np.nan
    X[::11, 2] = np.inf
    w = rng.uniform(0.5, 2.0, size=len(y)).astype(np.float32)
    tree = ClassificationLumardTree(max_depth=4, pair_candidates=3, router_max_leaves=3).fit(X, y, sample_weight=w)
    before = tree.score(X, y, sample_weight=w)
    refine(tree, X, y, sample_weight=w, n_runs=3)
    assert tree.score(X, y, sample_weight=w) >= before
    _leaf_predictions_agree(tree, X)


def test_refinement_changes_the_tree_in_place(rng):
    X, y = _noisy_classification(rng)
    tree = ClassificationLumardTree(max_depth=5).fit(X, y)
    before = tree.to_dict()
    refine(tree, X, y, n_runs=1)
    assert tree.to_dict() != before


def test_one_run_at_a_time_equals_all_runs(rng):
    X, y = _noisy_classification(rng)
    once = ClassificationLumardTree(max_depth=4).fit(X, y)
    stepwise = ClassificationLumardTree(max_depth=4).fit(X, y)
    refine(once, X, y, n_runs=3)
    for _ in range(3):
        refine(stepwise, X, y, n_runs=1)
    assert once.to_dict() == stepwise.to_dict()
