"""Random trees of every kind, grown and refined, for property tests: univariate, categorical, pair and
oblique routers, routers that send everything one way, one or two outputs, classification and regression
with both criteria, linear leaves where asked for, missing values in training and in fresh inputs."""

from typing import NamedTuple

import numpy as np
from hypothesis import strategies as st

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from conftest import pairs_warning


class RefinedTree(NamedTuple):
    tree: object
    X: np.ndarray  # the training inputs the tree was grown and refined on
    y: np.ndarray
    inputs: np.ndarray  # X and fresh inputs, missing values (NaN, +-inf) among them


@st.composite
def refined_trees(draw, linear_leaves=False):
    """Refined trees; with `linear_leaves`, half of them squared-error regression trees refined with linear
    leaves."""
    seed = draw(st.integers(0, 2**32 - 1))
    rng = np.random.default_rng(seed)
    n, d = draw(st.integers(20, 200)), draw(st.integers(1, 4))
    X = np.round(rng.normal(size=(n, d)), draw(st.integers(0, 2))).astype(np.float32)
    X[rng.random((n, d)) < 0.1] = np.nan
    categorical = d >= 3 and draw(st.booleans())
    if categorical:  # a one-hot group of three categories after the numeric columns
        category = rng.integers(0, 3, size=n)
        X = np.hstack([X, np.eye(3, dtype=np.float32)[category]])
    linear = linear_leaves and draw(st.booleans())
    regression = linear or draw(st.booleans())
    signal = np.nan_to_num(X[:, 0]) + (np.nan_to_num(X[:, -1]) if d > 1 else 0)
    if linear and d > 1:  # a slope that differs between the sides of a split
        signal = signal + np.where(np.nan_to_num(X[:, 0]) > 0, 2 * np.nan_to_num(X[:, 1]), 0)
    if regression:
        y = (signal + rng.normal(scale=0.3, size=n)).astype(np.float32)
        y = np.round(y, draw(st.integers(0, 1)))  # equal leaf values happen
    else:
        y = (signal > rng.normal(scale=0.5, size=n)).astype(int) + (draw(st.booleans()) * (X[:, 0] > 1))
    if draw(st.booleans()):  # a second output; for classification with its own number of classes
        y = np.column_stack([y, -0.5 * y if regression else np.digitize(np.nan_to_num(X[:, 0]), [-0.5, 0.5])])
    params = dict(max_depth=draw(st.integers(1, 5)), router_max_leaves=draw(st.sampled_from([2, 3])),
                  pair_candidates=draw(st.integers(0, 3)),
                  categorical_features=[[d, d + 1, d + 2]] if categorical else None)
    criterion = "squared_error" if linear else draw(st.sampled_from(["squared_error", "absolute_error"] if regression
                                                                    else ["gini", "entropy"]))
    with pairs_warning(params):
        tree = (RegressionLumardTree if regression else ClassificationLumardTree)(criterion, **params).fit(X, y)
    lambda_ = draw(st.sampled_from([0.0, 0.01, 0.05, 0.3]))
    n_runs = draw(st.integers(1 if linear else 0, 3))
    Pombrel.Pombrel(tree, X, y, n_runs=n_runs, lambda_=lambda_ * (np.var(y) if regression else 1),
                    oblique=draw(st.booleans()), leaf_model="linear" if linear else "constant")
    fresh = rng.normal(size=(300, X.shape[1])).astype(np.float32)
    missing = rng.random(fresh.shape) < 0.15
    fresh[missing] = rng.choice([np.nan, np.inf, -np.inf], size=int(missing.sum()))
    return RefinedTree(tree, X, y, np.vstack([X, fresh]))
