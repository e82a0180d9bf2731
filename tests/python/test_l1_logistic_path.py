"""The oblique routers' L1 logistic regression path against scikit-learn's L1-penalised LogisticRegression."""

import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression

from LumardTrees._lumard import _l1_logistic_path

from conftest import standardised


@pytest.fixture(scope="module")
def problem():
    """Weighted two-class data on columns of very different scales, with missing values in one column."""
    rng = np.random.default_rng(7)
    n = 400
    scales = np.array([0.01, 1.0, 100.0, 1.0, 10.0])
    Z = rng.normal(size=(n, len(scales)))
    y = (Z[:, 0] - 0.7 * Z[:, 1] + 0.4 * Z[:, 2] + 0.1 * Z[:, 3] + rng.normal(scale=0.8, size=n) > 0.3).astype(int)
    X = (Z * scales + 2.0).astype(np.float32)
    X[rng.random(n) < 0.05, 1] = np.nan
    w = rng.uniform(0.2, 3.0, size=n).astype(np.float32)
    return X, y, w


def _objective(Z, y, w, intercept, beta, strength):
    """sum_i w_i log-loss_i / sum_i w_i + strength * |beta|_1 on the standardised columns."""
    eta = intercept + Z @ beta
    return np.sum(w * (np.logaddexp(0.0, eta) - y * eta)) / np.sum(w) + strength * np.abs(beta).sum()


def _largest_strength(Z, y, w):
    return np.max(np.abs((w * (y - np.average(y, weights=w))) @ Z)) / np.sum(w)


@pytest.mark.parametrize("fraction", [0.5, 0.1, 0.01, 0.001])
def test_the_path_reaches_scikit_learns_objective(problem, fraction):
    X, y, w = problem
    Z, mean, spread = standardised(X, w.astype(np.float64))
    w64 = w.astype(np.float64)
    strength = fraction * _largest_strength(Z, y, w64)
    path = _l1_logistic_path(X, y, sample_weight=w, strengths=[strength])
    coef, intercept = path["coef"][0], path["intercept"][0]
    ours = _objective(Z, y, w64, intercept + coef @ mean, coef * spread, strength)

    # scikit-learn minimises sum_i w_i log-loss_i + alpha * |beta|_1 up to a constant factor.
    reference = LogisticRegression(alpha=strength * np.sum(w64), l1_ratio=1.0, tol=1e-12, max_iter=10_000)
    reference.fit(Z, y, sample_weight=w64)
    theirs = _objective(Z, y, w64, reference.intercept_[0], reference.coef_[0], strength)
    assert ours == pytest.approx(theirs, rel=1e-8, abs=1e-10)
    assert np.count_nonzero(coef) == np.count_nonzero(reference.coef_[0])


def test_the_default_path_starts_with_every_weight_at_zero(problem):
    X, y, w = problem
    path = _l1_logistic_path(X, y, sample_weight=w)
    strengths, nonzeros = path["strengths"], np.count_nonzero(path["coef"], axis=1)
    assert np.all(np.diff(strengths) < 0)
    assert nonzeros[0] == 0 and nonzeros[-1] == X.shape[1]
    assert strengths[0] == pytest.approx(_largest_strength(standardised(X, w)[0], y, w.astype(np.float64)))


@pytest.mark.parametrize(
    ("y", "sample_weight", "message"),
    [([0, 1, 0], None, "one label per row"), ([0, 2, 0, 1], None, "labels must be 0 or 1"),
     ([1, 1, 1, 1], None, "both labels"), ([0, 1, 0, 1], [1, 0, 1, 0], "both labels"),
     ([0, 1, 0, 1], [1, 1], "one weight per row")],
)
def test_bad_problems_are_refused(y, sample_weight, message):
    X = np.arange(8, dtype=np.float32).reshape(4, 2)
    with pytest.raises(ValueError, match=message):
        _l1_logistic_path(X, np.array(y), sample_weight=None if sample_weight is None else np.array(sample_weight))
