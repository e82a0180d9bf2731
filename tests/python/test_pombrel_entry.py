import inspect
import math
import re

import numpy as np
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree

refine = Pombrel.Pombrel


@pytest.fixture
def data(rng):
    X = rng.normal(size=(120, 3)).astype(np.float32)
    y = (X[:, 0] + X[:, 1] > 0).astype(np.int64)
    return X, y


@pytest.fixture
def fitted(data):
    X, y = data
    return ClassificationLumardTree(max_depth=3).fit(X, y)


def test_module_surface():
    assert Pombrel.__doc__ == "Pombrel (TAO) refinement for fitted lumard trees."
    assert refine.__doc__.splitlines()[-1].startswith(
        "Refine a fitted ClassificationLumardTree or RegressionLumardTree in place."
    )
    signature = str(inspect.signature(refine))
    assert signature == ("(tree, X, y, sample_weight=None, n_runs=10, lambda_=0.0, tao_pair_scale=1.1, *, n_jobs=1, "
                         "oblique=False, penalty_scope='node', oblique_cache=None, oblique_points=20, "
                         "oblique_tolerance=1e-07, oblique_sample_rows=None, max_oblique_features=None) -> None")


@pytest.mark.parametrize("scale", [math.nan, math.inf, -math.inf, -0.5])
def test_pair_scale_is_checked_before_any_array(scale, fitted):
    with pytest.raises(ValueError, match="^tao_pair_scale must be finite and non-negative$"):
        refine(fitted, np.zeros((2, 2, 2)), np.zeros(3), tao_pair_scale=scale)


def test_zero_pair_scale_is_accepted(fitted, data):
    X, y = data
    refine(fitted, X, y, tao_pair_scale=0.0, n_runs=1)
    assert set(fitted.predict(X)) <= {0, 1}


ARGUMENT_ERRORS = [
    # (X, y, sample_weight, exception, message)
    (np.zeros((3, 2, 2), np.float32), None, None, ValueError, "X must be 2-D (n_samples, n_features); got ndim=3"),
    (None, None, np.ones((120, 1)), ValueError, "sample_weight must be 1-D; got ndim=2"),
    (None, None, np.ones(7), ValueError, "sample_weight length must equal X.shape[0]"),
    (None, np.zeros((120, 1, 1)), None, ValueError,
     "y must be 1-D (n_samples,) or 2-D (n_samples, n_outputs); got ndim=3"),
    (None, np.zeros(5), None, ValueError, "y.shape[0] must equal X.shape[0] (number of samples)"),
    (None, np.zeros((120, 2)), None, ValueError, "ClassificationTaoAdapter: y.n_rows must match tree nOutputs"),
]


@pytest.mark.parametrize(("X", "y", "w", "error", "message"), ARGUMENT_ERRORS)
def test_argument_checks(X, y, w, error, message, fitted, data):
    X0, y0 = data
    X = X0 if X is None else X
    y = y0 if y is None else y
    before = fitted.to_dict()
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        refine(fitted, X, y, sample_weight=w)
    assert fitted.to_dict() == before


def test_tree_type_is_checked_after_the_arrays(data):
    X, y = data
    with pytest.raises(RuntimeError, match="tree type is not supported"):
        refine(object(), X, y)
    with pytest.raises(ValueError, match="X must be 2-D"):
        refine(object(), X[0], y)


def test_unfitted_trees_are_refused(data):
    X, y = data
    with pytest.raises(RuntimeError, match="^Pombrel: model is not fitted$"):
        refine(RegressionLumardTree(), X, y.astype(np.float32))
    # the classification adapter's own check can fail first
    with pytest.raises(ValueError, match="y.n_rows must match tree nOutputs"):
        refine(ClassificationLumardTree(), X, y)


def test_regression_output_count_is_checked_after_fitted_check(rng):
    X = rng.normal(size=(50, 2)).astype(np.float32)
    tree = RegressionLumardTree(max_depth=2).fit(X, X[:, 0])
    with pytest.raises(ValueError, match="^y has 2 outputs, but the tree was fitted on 1$"):
        refine(tree, X, np.column_stack([X[:, 0], X[:, 1]]))


def test_float64_inputs_are_converted(fitted, data):
    X, y = data
    refine(fitted, X.astype(np.float64), y.astype(np.float64), n_runs=1)
    assert fitted.fitted


def test_zero_runs_change_nothing(fitted, data):
    X, y = data
    before = fitted.to_dict()
    refine(fitted, X, y, n_runs=0)
    assert fitted.to_dict() == before


N_JOBS_MESSAGE = "^n_jobs must be a non-zero integer: a number of threads, or -1 for every core$"


@pytest.mark.parametrize("n_jobs", [0, 1.5, 2.0, True, "2", None, np.arange(3)])
def test_n_jobs_must_be_a_non_zero_integer(fitted, data, n_jobs):
    X, y = data
    before = fitted.to_dict()
    with pytest.raises(ValueError, match=N_JOBS_MESSAGE):
        refine(fitted, X, y, n_jobs=n_jobs)
    assert fitted.to_dict() == before


def test_n_jobs_is_checked_last_and_keyword_only(fitted, data):
    X, y = data
    with pytest.raises(RuntimeError, match="^Pombrel: model is not fitted$"):
        refine(RegressionLumardTree(), X, y.astype(np.float32), n_jobs=0)
    with pytest.raises(ValueError, match="^sample_weight length must equal X.shape\\[0\\]$"):
        refine(fitted, X, y, sample_weight=np.ones(3), n_jobs=0)
    with pytest.raises(TypeError):
        refine(fitted, X, y, None, 1, 0.0, 1.1, 2)


@pytest.mark.parametrize("n_jobs", [-1, -2, -100, np.int64(3), 64])
def test_every_job_count_gives_the_same_tree(fitted, data, n_jobs):
    X, y = data
    expected = ClassificationLumardTree(max_depth=3).fit(X, y)
    refine(expected, X, y, n_runs=3)
    refine(fitted, X, y, n_runs=3, n_jobs=n_jobs)
    assert fitted.to_dict() == expected.to_dict()


@pytest.mark.parametrize("scope", ["Node", "", None, 1])
def test_penalty_scope_is_checked_after_the_other_values(scope, fitted, data):
    X, y = data
    before = fitted.to_dict()
    with pytest.raises(ValueError, match=f'^penalty_scope must be "node" or "tree"; got {re.escape(repr(scope))}$'):
        refine(fitted, X, y, penalty_scope=scope)
    with pytest.raises(ValueError, match="^lambda_ must be"):
        refine(fitted, X, y, lambda_=-1.0, penalty_scope=scope)
    with pytest.raises(ValueError, match=N_JOBS_MESSAGE):
        refine(fitted, X, y, n_jobs=0, penalty_scope=scope)
    assert fitted.to_dict() == before
    with pytest.raises(TypeError):
        refine(fitted, X, y, None, 10, 0.0, 1.1, "tree")  # keyword-only
