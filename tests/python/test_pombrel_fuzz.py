import copy

import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from conftest import pairs_warning

SPECIAL = [np.nan, np.inf, -np.inf, 0.0, -0.0]


@st.composite
def problems(draw):
    n = draw(st.integers(1, 40))
    d = draw(st.integers(1, 4))
    seed = draw(st.integers(0, 2**32 - 1))
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d)).astype(np.float32)
    if draw(st.booleans()):
        mask = rng.random((n, d)) < 0.2
        X[mask] = rng.choice(SPECIAL, size=int(mask.sum()))
    X = np.round(X, draw(st.integers(0, 2)))  # ties
    regression = draw(st.booleans())
    outputs = draw(st.integers(1, 2))
    if regression:
        y = rng.normal(size=(n, outputs)).astype(np.float32)
    else:
        y = rng.integers(0, draw(st.integers(1, 3)), size=(n, outputs))
    weights = None if draw(st.booleans()) else rng.choice([0.0, 0.5, 1.0, 3.0], size=n).astype(np.float32)
    if weights is not None:
        weights[0] = 1.0  # all-zero weights are refused
    params = dict(
        max_depth=draw(st.integers(1, 4)),
        router_max_leaves=draw(st.sampled_from([0, 1, 2, 3])),
        router_min_samples_leaf=draw(st.integers(1, 3)),
        pair_candidates=draw(st.integers(0, 3)),
    )
    criterion = draw(st.sampled_from(["squared_error", "absolute_error"] if regression else ["gini", "entropy"]))
    refine_args = dict(
        n_runs=draw(st.integers(0, 3)),
        lambda_=draw(st.sampled_from([0.0, 0.01, 1.0])),
        tao_pair_scale=draw(st.sampled_from([0.0, 1.1, 3.0])),
    )
    return X, y[:, 0] if outputs == 1 else y, weights, regression, criterion, params, refine_args


def _fitted(problem):
    X, y, weights, regression, criterion, params, _ = problem
    with pairs_warning(params):
        return (RegressionLumardTree if regression else ClassificationLumardTree)(criterion, **params).fit(
            X, y, sample_weight=weights)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(problems())
def test_refinement_never_crashes(problem):
    X, y, weights, *_, refine_args = problem
    tree = _fitted(problem)
    try:
        Pombrel.Pombrel(tree, X, y, sample_weight=weights, **refine_args)
    except (ValueError, RuntimeError, IndexError, MemoryError):
        pass
    predictions = tree.predict(X)
    assert len(predictions) == len(X)
    assert tree.apply(X).shape == (len(X),)


def _refined(tree, X, y, weights, refine_args, **scope):
    tree = copy.deepcopy(tree)
    try:
        Pombrel.Pombrel(tree, X, y, sample_weight=weights, **refine_args, **scope)
    except (ValueError, RuntimeError, IndexError, MemoryError) as error:
        return repr(error)
    return tree.to_dict()


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(problems())
def test_the_node_scope_is_the_plain_price_and_a_stump_prices_alike_in_both(problem):
    X, y, weights, *_, refine_args = problem
    tree = _fitted(problem)
    plain = _refined(tree, X, y, weights, refine_args)
    assert _refined(tree, X, y, weights, refine_args, penalty_scope="node") == plain
    if tree.depth <= 1:  # the root's samples are its node's
        assert _refined(tree, X, y, weights, refine_args, penalty_scope="tree") == plain
