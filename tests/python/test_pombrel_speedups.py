"""A refinement skips nodes that cannot change and shares a node's work among threads; neither may change the tree.

The plain path is one sweep per call: every call starts a new run, in which every node is
optimised, and a run of n sweeps gives the tree that n calls of one sweep give.
"""

import copy

import numpy as np
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from conftest import pairs_warning

refine = Pombrel.Pombrel
RUNS = 6


def _data(rng, n=5000, features=6, missing=False, categorical=False):
    X = rng.normal(size=(n, features)).astype(np.float32)
    if categorical:  # the last three columns one-hot encode a category
        X[:, -3:] = np.eye(3, dtype=np.float32)[rng.integers(0, 3, size=n)]
    signal = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + 0.5 * X[:, -1] + 0.4 * rng.normal(size=n)
    second = X[:, 3] ** 2  # what a second output follows
    if missing:
        X[rng.random(size=X.shape) < 0.05] = np.nan
        X[rng.random(size=X.shape) < 0.01] = np.inf
    return X, signal, second


def _classification(rng, outputs=1, **options):
    X, signal, second = _data(rng, **options)
    columns = [np.digitize(signal + 0.3 * o * second, [-0.5, 0.5]) for o in range(outputs)]
    return X, (columns[0] if outputs == 1 else np.column_stack(columns)).astype(np.int64)


def _regression(rng, outputs=1, **options):
    X, signal, second = _data(rng, **options)
    y = signal if outputs == 1 else np.column_stack([signal, second])
    return X, y.astype(np.float32)


CASES = [
    # (name, tree, data, refinement options)
    ("gini", ClassificationLumardTree("gini", max_depth=6), lambda r: _classification(r), {}),
    ("entropy, two outputs, weights, penalty", ClassificationLumardTree("entropy", max_depth=5),
     lambda r: _classification(r, outputs=2), {"weighted": True, "lambda_": 0.002}),
    ("missing values, pairs", ClassificationLumardTree(max_depth=5, pair_candidates=2),
     lambda r: _classification(r, missing=True), {"lambda_": 0.001}),
    ("categorical group", ClassificationLumardTree(max_depth=5, categorical_features=[[3, 4, 5]], pair_candidates=2),
     lambda r: _classification(r, categorical=True), {"weighted": True}),
    ("penalty by the root's samples", ClassificationLumardTree("gini", max_depth=6),
     lambda r: _classification(r, missing=True), {"weighted": True, "lambda_": 0.002, "penalty_scope": "tree"}),
    ("squared error, missing values, weights", RegressionLumardTree("squared_error", max_depth=6),
     lambda r: _regression(r, missing=True), {"weighted": True, "lambda_": 0.01}),
    ("absolute error, two outputs, pairs", RegressionLumardTree("absolute_error", max_depth=5, pair_candidates=2),
     lambda r: _regression(r, outputs=2), {"lambda_": 0.005}),
    ("oblique, missing values, pairs, weights", ClassificationLumardTree(max_depth=5, pair_candidates=2),
     lambda r: _classification(r, missing=True), {"weighted": True, "lambda_": 0.001, "oblique": True}),
    ("oblique, squared error", RegressionLumardTree("squared_error", max_depth=5),
     lambda r: _regression(r), {"lambda_": 0.005, "oblique": True}),
]


@pytest.mark.parametrize(("name", "estimator", "make_data", "options"), CASES, ids=[case[0] for case in CASES])
def test_shortcuts_and_threads_give_the_plain_tree(rng, name, estimator, make_data, options):
    X, y = make_data(rng)
    weights = rng.uniform(0.3, 2.0, size=len(X)).astype(np.float32) if options.get("weighted") else None
    with pairs_warning(estimator.get_params()):
        fitted = estimator.fit(X, y, sample_weight=weights)
    lambda_ = options.get("lambda_", 0.0)
    scope = options.get("penalty_scope", "node")
    oblique = options.get("oblique", False)

    plain = copy.deepcopy(fitted)
    for _ in range(RUNS):
        refine(plain, X, y, sample_weight=weights, n_runs=1, lambda_=lambda_, oblique=oblique, penalty_scope=scope)
    expected = plain.to_dict()
    assert expected != fitted.to_dict(), "the refinement should change something"
    kinds = {node["router"]["kind"] for node in expected["tree"]["nodes"] if node["router"] is not None}
    assert ("oblique" in kinds) == oblique
    for n_jobs in (1, 2):
        tree = copy.deepcopy(fitted)
        refine(tree, X, y, sample_weight=weights, n_runs=RUNS, lambda_=lambda_, n_jobs=n_jobs, oblique=oblique,
               penalty_scope=scope)
        assert tree.to_dict() == expected, f"n_jobs={n_jobs}"
