"""Searches and fits spread over worker processes, on one machine and on a Dask cluster."""

import joblib
import numpy as np
import pytest
from sklearn.model_selection import GridSearchCV

import Pombrel
from LumardTrees import ClassificationLumardTree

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
