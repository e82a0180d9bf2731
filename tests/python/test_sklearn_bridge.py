import types

import numpy as np
import pytest
from sklearn import datasets
from sklearn import tree as sklearn_tree

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree, from_sklearn


def _iris_two_outputs():
    X, y = datasets.load_iris(return_X_y=True)
    return X, np.column_stack([y, (X[:, 0] > 5.8).astype(int) + 2 * (X[:, 1] > 3.0)])


def _diabetes_two_outputs():
    X, y = datasets.load_diabetes(return_X_y=True)
    return X, np.column_stack([y, X[:, 2] * 100 + X[:, 3] * 50])


def _with_missing(outputs):
    """Data with NaN values, from which scikit-learn learns where missing values go."""

    def make():
        rng = np.random.default_rng(3)
        X = rng.normal(size=(400, 4))
        y = (X[:, 0] + X[:, 1] > 0).astype(int) if outputs == "classes" else X[:, 0] * 2 + np.sin(X[:, 1])
        X[rng.random(X.shape) < 0.15] = np.nan
        y = np.where(np.isnan(X[:, 0]), 1 - y if outputs == "classes" else y + 3, y)
        return X, y

    return make


CASES = {
    "breast_cancer_gini": (lambda: datasets.load_breast_cancer(return_X_y=True), dict(criterion="gini")),
    "iris_entropy": (lambda: datasets.load_iris(return_X_y=True), dict(criterion="entropy")),
    "iris_log_loss_depth": (lambda: datasets.load_iris(return_X_y=True), dict(criterion="log_loss", max_depth=3)),
    "iris_two_outputs": (_iris_two_outputs, dict(max_leaf_nodes=12)),
    "wine_string_labels": (
        lambda: (datasets.load_wine().data, np.array(["red", "rose", "white"])[datasets.load_wine().target]),
        dict(max_depth=4),
    ),
    "weighted_classes": (lambda: datasets.load_breast_cancer(return_X_y=True), dict(class_weight="balanced")),
    "classes_with_missing": (_with_missing("classes"), dict(max_depth=6)),
    "diabetes_squared": (lambda: datasets.load_diabetes(return_X_y=True), dict(max_depth=8)),
    "diabetes_absolute": (
        lambda: datasets.load_diabetes(return_X_y=True),
        dict(criterion="absolute_error", max_depth=5),
    ),
    "diabetes_two_outputs": (_diabetes_two_outputs, dict(max_depth=6)),
    "targets_with_missing": (_with_missing("targets"), dict(min_samples_leaf=5)),
}


def _fitted(case):
    load, params = CASES[case]
    X, y = load()
    classifier = np.asarray(y).dtype.kind in "iuU"
    estimator = (sklearn_tree.DecisionTreeClassifier if classifier else sklearn_tree.DecisionTreeRegressor)(
        random_state=0, **params
    )
    return estimator.fit(X, y), X, y


@pytest.mark.parametrize("case", CASES)
def test_bridged_tree_predicts_like_the_estimator(case, rng):
    estimator, X, _ = _fitted(case)
    tree = from_sklearn(estimator)
    X_new = np.vstack([X, X[rng.integers(0, len(X), 50)] + rng.normal(scale=0.5, size=(50, X.shape[1]))])
    X_new[::17, rng.integers(0, X.shape[1])] = np.nan
    assert np.array_equal(tree.apply(X_new), estimator.apply(X_new))
    assert np.array_equal(tree.predict(X_new), estimator.predict(X_new))
    if isinstance(tree, ClassificationLumardTree):
        ours, theirs = tree.predict_proba(X_new), estimator.predict_proba(X_new)
        if estimator.n_outputs_ == 1:
            ours, theirs = [ours], [theirs]
        assert all(np.allclose(p, q) for p, q in zip(ours, theirs))
    assert (tree.n_nodes, tree.n_leaves, tree.depth) == (
        estimator.tree_.node_count, estimator.get_n_leaves(), estimator.get_depth())


@pytest.mark.parametrize("case", ["classes_with_missing", "targets_with_missing"])
def test_missing_values_are_routed_both_ways(case):
    tree = _fitted(case)[0].tree_
    internal = tree.children_left >= 0
    assert set(tree.missing_go_to_left[internal]) == {0, 1}
    assert np.isinf(tree.threshold[internal]).any()  # a split of present from missing values


def test_infinities_route_as_missing_values():
    estimator, X, _ = _fitted("breast_cancer_gini")
    tree = from_sklearn(estimator)
    f = estimator.tree_.feature[0]
    rows = np.repeat(X[:1], 3, axis=0)
    rows[:, f] = [np.nan, np.inf, -np.inf]
    leaves = tree.apply(rows)
    assert leaves[0] == leaves[1] == leaves[2]


@pytest.mark.parametrize("case", ["iris_two_outputs", "wine_string_labels", "diabetes_absolute"])
def test_bridged_tree_round_trips(case, tmp_path):
    estimator, X, _ = _fitted(case)
    tree = from_sklearn(estimator)
    tree.save(tmp_path / "tree.json")
    loaded = LumardTrees.load(tmp_path / "tree.json")
    assert loaded.to_dict() == tree.to_dict()
    assert np.array_equal(loaded.predict(X), estimator.predict(X))


def _accuracy(tree, X, y):
    """The share of samples with every output right."""
    return np.mean(np.all(np.asarray(tree.predict(X)).reshape(len(X), -1) == y.reshape(len(X), -1), axis=1))


@pytest.mark.parametrize("case", ["breast_cancer_gini", "iris_two_outputs", "wine_string_labels"])
def test_refinement_keeps_training_accuracy(case):
    load, params = CASES[case]
    X, y = load()
    estimator = sklearn_tree.DecisionTreeClassifier(random_state=0, **{**params, "max_depth": 4}).fit(X, y)
    tree = from_sklearn(estimator)
    before = _accuracy(tree, X, y)
    Pombrel.Pombrel(tree, X, y, n_runs=3, lambda_=0.0)  # the labels the estimator was fitted on
    assert _accuracy(tree, X, y) >= before


def test_column_names_carry_over():
    frame = datasets.load_wine(as_frame=True).frame
    X, y = frame.drop(columns="target"), frame["target"]
    estimator = sklearn_tree.DecisionTreeClassifier(max_depth=3, random_state=0).fit(X, y)
    tree = from_sklearn(estimator)
    assert tree.feature_names_in_.tolist() == X.columns.tolist()
    assert np.array_equal(tree.predict(X), estimator.predict(X))
    with pytest.raises(ValueError, match="same order"):
        tree.predict(X[X.columns[::-1]])


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
def test_refinement_keeps_training_error(criterion):
    X, y = datasets.load_diabetes(return_X_y=True)
    estimator = sklearn_tree.DecisionTreeRegressor(criterion=criterion, max_depth=4, random_state=0).fit(X, y)
    tree = from_sklearn(estimator)
    loss = (lambda e: np.mean(e**2)) if criterion == "squared_error" else (lambda e: np.mean(np.abs(e)))
    before = loss(tree.predict(X) - y)
    Pombrel.Pombrel(tree, X.astype(np.float32), y.astype(np.float32), n_runs=3)
    assert loss(tree.predict(X) - y) <= before + 1e-6


def test_class_counts_read_like_class_fractions():
    """Older scikit-learn stores weighted class counts in tree_.value, recent versions fractions."""
    estimator = _fitted("iris_two_outputs")[0]
    names = ["node_count", "children_left", "children_right", "feature", "threshold", "impurity", "n_node_samples",
             "weighted_n_node_samples", "missing_go_to_left"]
    tree = types.SimpleNamespace(**{name: getattr(estimator.tree_, name) for name in names})
    tree.value = estimator.tree_.value * estimator.tree_.weighted_n_node_samples[:, None, None]
    assert not np.allclose(tree.value.sum(axis=2), 1.0)
    names = ["classes_", "n_classes_", "n_outputs_", "n_features_in_", "criterion"]
    older = types.SimpleNamespace(tree_=tree, **{name: getattr(estimator, name) for name in names})
    assert from_sklearn(older).to_dict()["tree"] == from_sklearn(estimator).to_dict()["tree"]


def test_parameters_follow_the_estimator():
    estimator = sklearn_tree.DecisionTreeClassifier(criterion="log_loss", max_depth=3, min_samples_leaf=0.1)
    tree = from_sklearn(estimator.fit(*datasets.load_iris(return_X_y=True)))
    params = tree.get_params()
    assert (params["criterion"], params["max_depth"], params["min_samples_leaf"]) == ("entropy", 3, 1)


def test_friedman_mse_reads_as_squared_error():
    estimator, X, _ = _fitted("diabetes_squared")
    estimator.criterion = "friedman_mse"  # deprecated by scikit-learn 1.10, which fits it as squared_error
    tree = from_sklearn(estimator)
    assert isinstance(tree, RegressionLumardTree) and tree.criterion == "squared_error"
    assert np.array_equal(tree.predict(X), estimator.predict(X))


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (lambda: sklearn_tree.DecisionTreeRegressor(criterion="poisson").fit([[0.0], [1.0]], [1.0, 2.0]), "poisson"),
        (lambda: sklearn_tree.DecisionTreeClassifier(), "no tree_"),
        (lambda: object(), "no tree_"),
        pytest.param(
            lambda: sklearn_tree.DecisionTreeClassifier(categorical_features=[0]).fit(np.arange(3)[:, None], [1, 0, 1]),
            "categorical",
            marks=pytest.mark.skipif(
                "categorical_features" not in sklearn_tree.DecisionTreeClassifier().get_params(),
                reason="scikit-learn without categorical splits",
            ),
        ),
    ],
)
def test_unsupported_estimators_are_refused(make, message):
    with pytest.raises(ValueError, match=message):
        from_sklearn(make())
