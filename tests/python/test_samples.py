"""Sparse samples give what their dense matrix gives; values that float32 cannot hold are refused."""

import numpy as np
import pandas as pd
import pytest
from scipy import sparse
from sklearn.compose import ColumnTransformer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

import Pombrel
from LumardTrees import (
    ClassificationLumardTree,
    RegressionLumardTree,
    TAOClassifier,
    TAOForestClassifier,
    TAOForestRegressor,
    TAORegressor,
)
from Pombrel import _samples
from Pombrel._samples import as_float32

SPARSE_KINDS = [sparse.csr_matrix, sparse.csc_matrix, sparse.csr_array, sparse.csc_array]


@pytest.fixture
def mostly_zeros(rng):
    """X of 150 rows, three in four entries zero and some NaN and infinite; two classes; a regression target."""
    X = rng.normal(size=(150, 6)) * (rng.random((150, 6)) < 0.25)
    X[rng.random((150, 6)) < 0.05] = np.nan
    X[3, 2], X[7, 4] = np.inf, -np.inf
    labels = (np.nan_to_num(X[:, 0]) + np.nan_to_num(X[:, 1]) > 0).astype(int)
    return X, labels, np.nan_to_num(X @ np.arange(6), posinf=0, neginf=0)


@pytest.mark.parametrize("block_values", [1, 13, 1 << 20])
@pytest.mark.parametrize("kind", [*SPARSE_KINDS, np.asfortranarray, np.ascontiguousarray])
def test_every_block_size_gives_the_float32_matrix(kind, block_values, mostly_zeros, monkeypatch):
    monkeypatch.setattr(_samples, "_BLOCK_VALUES", block_values)
    X = mostly_zeros[0]
    dense = as_float32(kind(X))
    assert dense.dtype == np.float32 and dense.flags.c_contiguous
    np.testing.assert_array_equal(dense, X.astype(np.float32))


ESTIMATORS = [
    (ClassificationLumardTree(max_depth=5), 1),
    (ClassificationLumardTree("entropy", router_max_leaves=3, pair_candidates=2), 1),
    (RegressionLumardTree(max_depth=5), 2),
    (TAOClassifier(max_depth=4, split_penalty=0.005), 1),
    (TAOClassifier(max_depth=3, oblique=True, random_state=0), 1),
    (TAORegressor(max_depth=4, random_state=0), 2),
    (TAOForestClassifier(n_estimators=3, max_depth=3, random_state=0), 1),
    (TAOForestRegressor(n_estimators=3, random_state=0), 2),
]


@pytest.mark.parametrize("kind", SPARSE_KINDS)
@pytest.mark.parametrize("estimator, target", ESTIMATORS)
def test_sparse_samples_fit_and_predict_as_dense_ones(estimator, target, kind, mostly_zeros):
    X, y = mostly_zeros[0], mostly_zeros[target]
    by_dense = estimator.__sklearn_clone__().fit(X, y)
    by_sparse = estimator.__sklearn_clone__().fit(kind(X), y)
    assert by_sparse.to_dict() == by_dense.to_dict()
    methods = ["predict", "apply"] + (["predict_proba"] if hasattr(estimator, "predict_proba") else [])
    for method in methods:
        np.testing.assert_array_equal(getattr(by_dense, method)(kind(X)), getattr(by_dense, method)(X))
    if hasattr(by_dense, "decision_path"):
        assert (by_dense.decision_path(kind(X)) != by_dense.decision_path(X)).nnz == 0


@pytest.mark.parametrize("kind", SPARSE_KINDS)
@pytest.mark.parametrize("tree_type, target", [(ClassificationLumardTree, 1), (RegressionLumardTree, 2)])
def test_sparse_samples_refine_as_dense_ones(tree_type, target, kind, mostly_zeros):
    X, y = mostly_zeros[0], mostly_zeros[target]
    by_dense, by_sparse = (tree_type(max_depth=5).fit(X, y) for _ in range(2))
    Pombrel.Pombrel(by_dense, X, y, n_runs=3, lambda_=0.002, oblique=True)
    Pombrel.Pombrel(by_sparse, kind(X), y, n_runs=3, lambda_=0.002, oblique=True)
    assert by_sparse.to_dict() == by_dense.to_dict()


def test_a_sparse_one_hot_encoding_feeds_tao_as_a_dense_one(rng):
    frame = pd.DataFrame({"city": rng.choice([f"c{k}" for k in range(30)], 400), "size": rng.normal(size=400)})
    y = frame["city"].isin(["c1", "c2", "c3"]) ^ (frame["size"] > 1)

    def pipeline(sparse_output):
        encoder = ColumnTransformer([("one_hot", OneHotEncoder(sparse_output=sparse_output), ["city"])],
                                    remainder="passthrough", sparse_threshold=1.0)
        return make_pipeline(encoder, TAOClassifier(max_depth=6, random_state=0)).fit(frame, y)

    by_sparse, by_dense = pipeline(True), pipeline(False)
    assert sparse.issparse(by_sparse[0].transform(frame))
    assert by_sparse[-1].to_dict() == by_dense[-1].to_dict()
    assert by_sparse.score(frame, y) > 0.95


def test_a_matrix_too_large_once_dense_is_refused_before_allocating(monkeypatch):
    assert _samples.available_memory() > 0
    monkeypatch.setattr(_samples, "available_memory", lambda: 10**6)
    huge = sparse.csr_matrix((10**6, 10**4), dtype=np.float64)
    with pytest.raises(MemoryError, match=r"shape \(1000000, 10000\) needs 37\.3 GiB as dense float32"):
        ClassificationLumardTree().fit(huge, np.zeros(10**6))


OVERFLOWS = [
    (lambda X: X, "column 2"),
    (lambda X: pd.DataFrame(X, columns=list("abcd")), "column 'c'"),
    (sparse.csr_matrix, "column 2"),
    (sparse.csc_array, "column 2"),
    (lambda X: X.astype(np.longdouble), "column 2"),
]


def _refined(X, fitting, y):
    Pombrel.Pombrel(ClassificationLumardTree(max_depth=2).fit(fitting, y), X, y)


def _overflowing(rng):
    X = rng.normal(size=(40, 4))
    X[5, 1], X[6, 3] = np.inf, np.nan  # missing values, accepted
    X[9, 2] = -1e39
    return X


@pytest.mark.parametrize("shape, where", OVERFLOWS)
@pytest.mark.parametrize("use", [
    lambda X, fitting, y: ClassificationLumardTree().fit(X, y),
    lambda X, fitting, y: ClassificationLumardTree().fit(fitting, y).predict(X),
    lambda X, fitting, y: TAOClassifier(split_penalty=0).fit(X, y),
    lambda X, fitting, y: TAORegressor(split_penalty=0).fit(fitting, y).apply(X),
    _refined,
], ids=["tree fit", "tree predict", "TAO fit", "TAO apply", "refinement"])
def test_values_too_large_for_float32_are_refused_naming_the_column(use, shape, where, rng):
    """Each use is given X, rows of the same kind that fit, and y."""
    X = _overflowing(rng)
    with pytest.raises(ValueError, match=rf"X holds a value too large for float32 in {where} \(-1e\+39 in row 9\)"):
        use(shape(X), shape(np.zeros_like(X)), np.arange(40) % 2)


def test_infinities_nan_and_the_largest_float32_keep_their_meaning(rng):
    X = _overflowing(rng)
    X[9, 2] = np.finfo(np.float32).min
    y = np.arange(40) % 2
    by_float64 = TAOClassifier(split_penalty=0, random_state=0).fit(X, y)
    by_float32 = TAOClassifier(split_penalty=0, random_state=0).fit(X.astype(np.float32), y)
    assert by_float64.to_dict() == by_float32.to_dict()
    np.testing.assert_array_equal(by_float64.predict(X), by_float32.predict(X.astype(np.float32)))
