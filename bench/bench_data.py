"""Data for the benchmark cases: a synthetic generator and the data sets bundled with scikit-learn.

Every loader returns ``(X_train, y_train, X_test, y_test)`` with C-contiguous float32
samples, so neither scikit-learn nor the refinement copies or converts ``X`` while it
is being timed. Class labels are uint64 (0..K-1), regression targets float32.
"""

from __future__ import annotations

import numpy as np

CLASSIFICATION = "classification"
REGRESSION = "regression"

# Columns 0..5 carry the signal; every further column is pure noise.
SIGNAL_FEATURES = 6
_NOISE_SCALE = 0.5
_SEED = 20261214

# Bundled data set name -> (loader name in sklearn.datasets, task).
BUNDLED = {
    "breast_cancer": ("load_breast_cancer", CLASSIFICATION),
    "wine": ("load_wine", CLASSIFICATION),
    "iris": ("load_iris", CLASSIFICATION),
    "digits": ("load_digits", CLASSIFICATION),
    "diabetes": ("load_diabetes", REGRESSION),
}
_BUNDLED_TEST_FRACTION = 0.3


def held_out_size(n_train: int) -> int:
    """Held-out samples drawn beside ``n_train`` training samples: a quarter, at least 1,000, at most 50,000."""
    return int(min(max(n_train // 4, 1_000), 50_000))


def _signal(X: np.ndarray) -> np.ndarray:
    """Noise-free target: two products of features and two non-monotone terms.

    ``x0 * x1`` and the sign-switched ``x4`` are invisible to any single split, so a
    tree only captures them a few levels down; that is what makes depth matter.
    """
    x = X[:, :SIGNAL_FEATURES].astype(np.float64)
    return (
        x[:, 0] * x[:, 1]
        + np.sin(2.0 * x[:, 2])
        + 0.5 * np.where(x[:, 3] > 0.0, x[:, 4], -x[:, 4])
        + 0.5 * np.round(x[:, 5])
    )


def synthetic(task: str, n_train: int, n_features: int) -> tuple[np.ndarray, ...]:
    """Fixed-seed samples: standard normal features, the signal plus Gaussian noise.

    Classification labels are 1 where signal plus noise is positive (the signal is
    symmetric about 0, so the two classes are about equally frequent).
    """
    if n_features < SIGNAL_FEATURES:
        raise ValueError(f"synthetic data needs at least {SIGNAL_FEATURES} features; got {n_features}")
    n_total = n_train + held_out_size(n_train)
    rng = np.random.default_rng([_SEED, n_train, n_features, task == CLASSIFICATION])
    X = rng.standard_normal((n_total, n_features), dtype=np.float32)
    target = _signal(X) + _NOISE_SCALE * rng.standard_normal(n_total)
    y = (target > 0.0).astype(np.uint64) if task == CLASSIFICATION else target.astype(np.float32)
    return X[:n_train], y[:n_train], X[n_train:], y[n_train:]


def bundled_whole(name: str) -> tuple[np.ndarray, np.ndarray, str]:
    """A bundled scikit-learn data set as a whole: samples, targets and task."""
    import sklearn.datasets

    loader, task = BUNDLED[name]
    X, y = getattr(sklearn.datasets, loader)(return_X_y=True)
    X = np.ascontiguousarray(X, dtype=np.float32)
    y = y.astype(np.uint64) if task == CLASSIFICATION else y.astype(np.float32)
    return X, y, task


def bundled_splits(task: str, n_splits: int):
    """Shuffled 70/30 splits of a bundled data set as ``bundled`` makes one (stratified for classification)."""
    from sklearn.model_selection import ShuffleSplit, StratifiedShuffleSplit

    kind = StratifiedShuffleSplit if task == CLASSIFICATION else ShuffleSplit
    return kind(n_splits=n_splits, test_size=_BUNDLED_TEST_FRACTION, random_state=0)


def bundled(name: str) -> tuple[np.ndarray, ...]:
    """A bundled scikit-learn data set split 70/30 (stratified for classification), fixed seed."""
    from sklearn.model_selection import train_test_split

    X, y, task = bundled_whole(name)
    X_train, X_test, y_train, y_test = train_test_split(
        X, y, test_size=_BUNDLED_TEST_FRACTION, random_state=0, stratify=y if task == CLASSIFICATION else None
    )
    return tuple(np.ascontiguousarray(a) for a in (X_train, y_train, X_test, y_test))
