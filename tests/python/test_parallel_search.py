"""Searches and fits spread over worker processes, on one machine and on a Dask cluster."""

import joblib
import numpy as np
import pytest
from sklearn.model_selection import GridSearchCV

import Pombrel
from LumardTrees import ClassificationLumardTree, TAOClassifier, TAORegressor

GRID = {"criterion": ["gini", "entropy"], "max_depth": [2, 4, 6]}


@pytest.fixture(scope="module")
def problem():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(40_000, 8)).astype(np.float32)  # over 1 MB: joblib hands workers a read-only memory map
    y = np.where(X[:, 0] * X[:, 1] + X[:, 2] > 0, "up", "down")
    return X, y


def _search(n_jobs=None):
    return GridSearchCV(ClassificationLumardTree(), GRID, cv=3, n_jobs=n_jobs)


@pytest.fixture(scope="module")
def in_process(problem):
    return _search().fit(*problem)


def test_search_in_worker_processes(problem, in_process):
    parallel = _search(n_jobs=2).fit(*problem)
    assert parallel.best_params_ == in_process.best_params_
    assert parallel.best_score_ == in_process.best_score_


def _fit_refine_predict(X, y):
    assert not X.flags.writeable
    tree = ClassificationLumardTree(max_depth=4).fit(X, y)
    Pombrel.Pombrel(tree, X, y, n_runs=1)
    return tree.predict(X)


def test_workers_fit_and_refine_on_shared_read_only_data(problem):
    X, y = problem
    shared = joblib.Parallel(n_jobs=2, max_nbytes="1M")(joblib.delayed(_fit_refine_predict)(X, y) for _ in range(2))
    X_read_only = X.copy()
    X_read_only.flags.writeable = False
    expected = _fit_refine_predict(X_read_only, y)
    assert all(np.array_equal(predicted, expected) for predicted in shared)


def test_search_on_a_dask_cluster(problem, in_process, dask_client):
    with joblib.parallel_config(backend="dask"):
        distributed = _search(n_jobs=-1).fit(*problem)
    assert distributed.best_params_ == in_process.best_params_
    assert distributed.best_score_ == in_process.best_score_


@pytest.fixture(scope="module")
def small_problem():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(900, 5)).astype(np.float32)
    return X, X[:, 0] * X[:, 1] + X[:, 2] - 0.5 * X[:, 3] > 0


@pytest.fixture(scope="module")
def one_job(small_problem):
    return TAOClassifier(random_state=0).fit(*small_problem)


def _same_model(a, b):
    assert a.tree_.to_dict()["tree"] == b.tree_.to_dict()["tree"]
    assert (a.max_depth_, a.split_penalty_, a.oblique_) == (b.max_depth_, b.split_penalty_, b.oblique_)
    assert getattr(a, "leaf_model_", None) == getattr(b, "leaf_model_", None)
    for key, values in a.validation_curve_.items():
        np.testing.assert_array_equal(values, b.validation_curve_[key], err_msg=key)


@pytest.mark.parametrize("n_jobs", [2, -1])
def test_the_estimators_search_gives_one_model_for_every_number_of_jobs(small_problem, one_job, n_jobs):
    _same_model(TAOClassifier(random_state=0, n_jobs=n_jobs).fit(*small_problem), one_job)


def test_a_search_with_linear_leaves_gives_one_model_for_every_number_of_jobs(small_problem):
    X, _ = small_problem
    y = np.where(X[:, 0] > 0, X[:, 1] - 2 * X[:, 2], X[:, 3]) + 0.1 * X[:, 4] ** 2
    one = TAORegressor(random_state=0).fit(X, y)
    assert one.leaf_model_ == "linear"
    for n_jobs in (2, -1):
        _same_model(TAORegressor(random_state=0, n_jobs=n_jobs).fit(X, y), one)


def test_the_estimators_search_on_a_dask_cluster_gives_the_same_model(small_problem, one_job, dask_client):
    with joblib.parallel_config(backend="dask"):
        distributed = TAOClassifier(random_state=0, n_jobs=2).fit(*small_problem)
    _same_model(distributed, one_job)
