"""Refinement with routers on sparse hyperplanes: the switch, what it changes and what it leaves alone."""

import copy
import hashlib

import numpy as np
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree

from conftest import pairs_warning

refine = Pombrel.Pombrel


def _diagonal_data(seed, n=800, features=5, missing=False):
    """Classes split by x0 + x1 > 0 with label noise: a line no single threshold follows."""
    state = np.random.RandomState(seed)
    X = state.normal(size=(n, features)).astype(np.float32)
    y = ((X[:, 0] + X[:, 1] + 0.3 * state.normal(size=n)) > 0).astype(np.int64)
    if missing:
        X[state.uniform(size=X.shape) < 0.03] = np.nan
    return X, y


def _regression_data(seed, n=800):
    state = np.random.RandomState(seed)
    X = state.normal(size=(n, 4)).astype(np.float32)
    y = (X[:, 0] - 0.5 * X[:, 1] + np.sin(2 * X[:, 2]) + 0.2 * state.normal(size=n)).astype(np.float32)
    return X, y


def _oblique_nodes(tree):
    return [node for node in tree.to_dict()["tree"]["nodes"]
            if node["router"] is not None and node["router"]["kind"] == "oblique"]


# What a refinement with the switch off produces, fixed before the switch
# existed: a digest of every node's routing and of the predictions.
PLAIN_CASES = [
    # (name, tree, data, refinement options)
    ("gini, pairs, missing values", ClassificationLumardTree(max_depth=5, pair_candidates=2),
     lambda: _diagonal_data(3, missing=True), {"lambda_": 0.002}),
    ("entropy, weights", ClassificationLumardTree("entropy", max_depth=4),
     lambda: _diagonal_data(4), {"weighted": True}),
    ("squared error, penalty", RegressionLumardTree(max_depth=5), lambda: _regression_data(5), {"lambda_": 0.01}),
]


def _fingerprint(tree, X):
    digest = hashlib.sha256()
    for node in tree.to_dict()["tree"]["nodes"]:
        digest.update(repr((node["features"], node["routing_features"], node["bin_to_partition"])).encode())
    predictions = tree.predict_proba(X) if hasattr(tree, "predict_proba") else tree.predict(X)
    digest.update(np.ascontiguousarray(predictions, dtype=np.float64).tobytes())
    return digest.hexdigest()[:16]


def _refined_plainly(estimator, make_data, options, **switch):
    X, y = make_data()
    weights = np.random.RandomState(9).uniform(0.3, 2.0, size=len(X)).astype(np.float32)
    weights = weights if options.get("weighted") else None
    with pairs_warning(estimator.get_params()):
        tree = copy.deepcopy(estimator).fit(X, y, sample_weight=weights)
    refine(tree, X, y, sample_weight=weights, n_runs=4, lambda_=options.get("lambda_", 0.0), **switch)
    return tree, X


EXPECTED_PLAIN = {
    "gini, pairs, missing values": "553e2cb3c7838078",
    "entropy, weights": "01bb11ea2d2ecd79",
    "squared error, penalty": "fe8355b8ee0cf862",
}


@pytest.mark.parametrize(("name", "estimator", "make_data", "options"), PLAIN_CASES, ids=[c[0] for c in PLAIN_CASES])
@pytest.mark.parametrize("switch", [{}, {"oblique": False}, {"oblique": np.False_}], ids=["default", "off", "numpy"])
def test_the_switch_off_gives_the_trees_of_before(name, estimator, make_data, options, switch):
    tree, X = _refined_plainly(estimator, make_data, options, **switch)
    assert _fingerprint(tree, X) == EXPECTED_PLAIN[name]
    assert not _oblique_nodes(tree)


@pytest.fixture
def diagonal():
    X, y = _diagonal_data(0)
    return X, y, ClassificationLumardTree(max_depth=3).fit(X, y)


@pytest.mark.parametrize("value", [1, 0, None, "True", 1.0, np.array([True]), np.int64(1)])
def test_oblique_must_be_a_bool(diagonal, value):
    X, y, tree = diagonal
    before = tree.to_dict()
    with pytest.raises(ValueError, match=r"^oblique must be a bool: True or False$"):
        refine(tree, X, y, oblique=value)
    assert tree.to_dict() == before


def test_oblique_is_checked_after_n_jobs_and_keyword_only(diagonal):
    X, y, tree = diagonal
    with pytest.raises(ValueError, match="^n_jobs must be"):
        refine(tree, X, y, n_jobs=0, oblique=1)
    with pytest.raises(TypeError):
        refine(tree, X, y, None, 1, 0.0, 1.1, 1, True)
    assert "oblique (keyword-only)" in refine.__doc__


POINTS_MESSAGE = r"^oblique_points must be a whole number >= 2$"
TOLERANCE_MESSAGE = r"^oblique_tolerance must be a number in \(0, 1\)$"
SAMPLE_ROWS_MESSAGE = r"^oblique_sample_rows must be None or a whole number >= 2$"
MAX_FEATURES_MESSAGE = r"^max_oblique_features must be None or a whole number >= 1$"


@pytest.mark.parametrize("option, value, message", [
    *[("oblique_points", value, POINTS_MESSAGE) for value in (1, 0, -3, None, 2.0, True, "20", np.array([20]))],
    *[("oblique_tolerance", value, TOLERANCE_MESSAGE) for value in (0, -1e-3, 1, np.nan, np.inf, None, "1e-4", True)],
    *[("oblique_sample_rows", value, SAMPLE_ROWS_MESSAGE)
      for value in (1, 0, -5, 2.0, True, "5000", np.array([5000]), 2**70)],
    *[("max_oblique_features", value, MAX_FEATURES_MESSAGE)
      for value in (0, -1, 1.0, False, "8", np.array([8]), np.float64(3))],
])
def test_the_oblique_path_options_are_checked_last(diagonal, option, value, message):
    X, y, tree = diagonal
    before = tree.to_dict()
    with pytest.raises(ValueError, match=message):
        refine(tree, X, y, oblique=True, **{option: value})
    with pytest.raises(TypeError, match="oblique_cache must be"):
        refine(tree, X, y, oblique=True, oblique_cache=1, **{option: value})
    assert tree.to_dict() == before and f"{option} (keyword-only" in refine.__doc__


def test_the_path_options_are_checked_in_order(diagonal):
    X, y, tree = diagonal
    with pytest.raises(ValueError, match=TOLERANCE_MESSAGE):
        refine(tree, X, y, oblique=True, oblique_tolerance=2, oblique_sample_rows=1)
    with pytest.raises(ValueError, match=SAMPLE_ROWS_MESSAGE):
        refine(tree, X, y, oblique=True, oblique_sample_rows=1, max_oblique_features=0)
    with pytest.raises(TypeError):
        refine(tree, X, y, None, 1, 0.0, 1.1, 1, True, "node", None, 20, 1e-7, 100)


def _refined(fitted, X, y, **options):
    tree = copy.deepcopy(fitted)
    refine(tree, X, y, n_runs=2, lambda_=0.0005, oblique=True, **options)
    return tree.to_dict()


RANDOM_TREES = [
    # (name, tree, data)
    ("gini", ClassificationLumardTree(max_depth=4), lambda: _diagonal_data(11, n=1500, features=6)),
    ("entropy, missing values", ClassificationLumardTree("entropy", max_depth=5),
     lambda: _diagonal_data(12, n=1200, features=7, missing=True)),
    ("squared error", RegressionLumardTree(max_depth=4), lambda: _regression_data(13, n=1500)),
]


@pytest.fixture(params=RANDOM_TREES, ids=[case[0] for case in RANDOM_TREES])
def random_tree(request):
    _, estimator, make_data = request.param
    X, y = make_data()
    return X, y, copy.deepcopy(estimator).fit(X, y)


def test_no_sample_and_no_cap_give_the_same_trees_however_said(random_tree):
    X, y, fitted = random_tree
    plain = _refined(fitted, X, y)
    assert _oblique_nodes(type(fitted).from_dict(plain))
    for options in ({"oblique_sample_rows": None, "max_oblique_features": None},
                    {"oblique_sample_rows": len(X)}, {"oblique_sample_rows": np.int64(10**9)},
                    {"max_oblique_features": X.shape[1]}):
        assert _refined(fitted, X, y, **options) == plain, options


def test_sampled_paths_are_the_same_on_every_run_and_thread_count(random_tree):
    X, y, fitted = random_tree
    sampled = _refined(fitted, X, y, oblique_sample_rows=150)
    assert _oblique_nodes(type(fitted).from_dict(sampled))
    assert _refined(fitted, X, y, oblique_sample_rows=150) == sampled
    assert _refined(fitted, X, y, oblique_sample_rows=150, n_jobs=2) == sampled


@pytest.mark.parametrize("cap", [1, 2, 3])
def test_no_oblique_router_reads_more_rows_than_the_cap(random_tree, cap):
    X, y, fitted = random_tree
    nodes = _oblique_nodes(type(fitted).from_dict(_refined(fitted, X, y, max_oblique_features=cap)))
    assert all(len(node["router"]["rows"]) <= cap for node in nodes)
    assert nodes or cap == 1  # a router on one row is a threshold, which the univariate router wins on ties
    assert max(len(node["router"]["rows"]) for node in _oblique_nodes(type(fitted).from_dict(
        _refined(fitted, X, y)))) > cap


def test_one_cache_keeps_paths_of_other_samples_and_caps_apart(diagonal):
    X, y, fitted = diagonal
    cache = Pombrel.ObliquePathCache()
    variants = [{"oblique_sample_rows": 200}, {}, {"oblique_sample_rows": 300}, {"max_oblique_features": 1}]
    for options in variants + variants:
        assert _refined(fitted, X, y, oblique_cache=cache, **options) == _refined(fitted, X, y, **options), options
    assert cache.hits > 0


def test_no_router_reads_both_indicators_of_one_category():
    """[size is small] and [size is large] are exact opposites: one carries the weight, the other is not read."""
    state = np.random.RandomState(3)
    small = state.uniform(size=1000) < 0.4
    X = np.column_stack([small, ~small, state.normal(size=(1000, 2))]).astype(np.float32)
    y = ((X[:, 2] + 1.2 * small + 0.3 * state.normal(size=1000)) > 0.5).astype(np.int64)
    tree = ClassificationLumardTree(max_depth=2).fit(X, y)
    refine(tree, X, y, oblique=True)
    rows = [set(node["router"]["rows"]) for node in _oblique_nodes(tree)]
    assert rows and any(row & {0, 1} for row in rows)
    assert not any({0, 1} <= row for row in rows)


def test_a_shorter_looser_path_still_follows_the_diagonal(diagonal):
    X, y, fitted = diagonal
    trees = []
    for options in ({}, {"oblique_points": 20, "oblique_tolerance": 1e-7},
                    {"oblique_points": np.int64(20), "oblique_tolerance": np.float64(1e-7)},
                    {"oblique_points": 5, "oblique_tolerance": 1e-3}):
        trees.append(copy.deepcopy(fitted))
        refine(trees[-1], X, y, oblique=True, **options)
    default, given, numpy_given, cheap = trees
    assert default.to_dict() == given.to_dict() == numpy_given.to_dict()  # the defaults, given
    assert _oblique_nodes(cheap) and cheap.score(X, y) > 0.9


def test_oblique_routers_follow_a_diagonal_and_the_penalty_thins_them(diagonal):
    X, y, fitted = diagonal
    axis_aligned = copy.deepcopy(fitted)
    refine(axis_aligned, X, y)
    weights_per_lambda = []
    for lambda_ in (0.0, 0.002, 0.02):
        tree = copy.deepcopy(fitted)
        refine(tree, X, y, lambda_=lambda_, oblique=np.True_)
        nodes = _oblique_nodes(tree)
        assert nodes, f"lambda_={lambda_}"
        weights_per_lambda.append(sum(len(node["router"]["rows"]) for node in nodes))
        assert tree.score(X, y) > axis_aligned.score(X, y) + 0.01, f"lambda_={lambda_}"
    assert weights_per_lambda[0] > weights_per_lambda[1] > weights_per_lambda[2]
    # the largest penalty leaves one router on the two rows that carry the classes
    root = tree.compacted().to_dict()["tree"]["nodes"][0]
    assert root["router"]["kind"] == "oblique" and root["router"]["rows"] == [0, 1]


def _training_loss(tree, X, y, weights):
    if isinstance(tree, ClassificationLumardTree):
        return np.average(tree.predict(X) != y, weights=weights)
    return np.average((tree.predict(X) - y) ** 2, weights=weights)


@pytest.mark.parametrize("path", [{}, {"oblique_sample_rows": 60}], ids=["full paths", "sampled paths"])
@pytest.mark.parametrize(("estimator", "make_data"), [
    (ClassificationLumardTree(max_depth=4, pair_candidates=2), lambda: _diagonal_data(1, missing=True)),
    (ClassificationLumardTree("entropy", max_depth=5), lambda: _diagonal_data(2, features=8)),
    (RegressionLumardTree(max_depth=4), lambda: _regression_data(3)),
], ids=["gini, pairs, missing values", "entropy", "squared error"])
def test_without_a_penalty_no_sweep_raises_the_training_loss(estimator, make_data, path):
    X, y = make_data()
    weights = np.random.RandomState(7).uniform(0.3, 2.0, size=len(X)).astype(np.float32)
    with pairs_warning(estimator.get_params()):
        tree = estimator.fit(X, y, sample_weight=weights)
    losses = [_training_loss(tree, X, y, weights)]
    for _ in range(5):
        refine(tree, X, y, sample_weight=weights, n_runs=1, oblique=True, **path)
        losses.append(_training_loss(tree, X, y, weights))
    assert all(later <= earlier + 1e-12 for earlier, later in zip(losses, losses[1:])), losses
    assert losses[-1] < losses[0]
    assert _oblique_nodes(tree)


@pytest.mark.parametrize("again", [False, True])
def test_an_oblique_tree_saves_loads_and_refines_again(diagonal, again):
    X, y, tree = diagonal
    refine(tree, X, y, lambda_=0.001, oblique=True)
    description = tree.to_dict()
    for copy_ in (type(tree).from_dict(description), copy.deepcopy(tree)):
        assert copy_.to_dict() == description
        assert np.array_equal(copy_.predict_proba(X), tree.predict_proba(X))
    before = tree.score(X, y)
    refine(tree, X, y, oblique=again)
    assert tree.score(X, y) >= before
    if not again:  # without the switch no new oblique router appears, and those kept stay as they were
        kept = [node["router"] for node in _oblique_nodes(tree)]
        assert all(router in [n["router"] for n in _oblique_nodes(type(tree).from_dict(description))]
                   for router in kept)
