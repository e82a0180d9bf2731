import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone, is_classifier, is_regressor
from sklearn.datasets import load_wine
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import parametrize_with_checks

import LumardTrees
from LumardTrees import ClassificationLumardTree, RegressionLumardTree, TAOClassifier

ESTIMATORS = [
    ClassificationLumardTree(),
    ClassificationLumardTree("entropy", router_max_leaves=3, pair_candidates=2),
    RegressionLumardTree(),
    RegressionLumardTree("absolute_error", max_depth=6),
]


@parametrize_with_checks(ESTIMATORS)
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


@pytest.mark.parametrize("tree", [ClassificationLumardTree, RegressionLumardTree])
def test_min_weight_fraction_leaf_keeps_every_leaf_that_heavy(tree, rng):
    X = rng.normal(size=(300, 2))
    y = X[:, 0] + X[:, 1] ** 2 > 0.8 if tree is ClassificationLumardTree else X[:, 0] + X[:, 1]
    weights = rng.integers(1, 4, size=300).astype(float)
    fitted = tree(min_weight_fraction_leaf=0.1).fit(X, y, sample_weight=weights)
    leaves = fitted.apply(X)
    leaf_weights = np.bincount(leaves, weights=weights)[np.unique(leaves)]
    assert leaf_weights.min() >= 0.1 * weights.sum()
    assert fitted.get_n_leaves() > 2 and tree().fit(X, y, sample_weight=weights).get_n_leaves() > fitted.get_n_leaves()


def test_kinds_are_recognised():
    assert is_classifier(ClassificationLumardTree()) and is_regressor(RegressionLumardTree())


def test_cross_validation_is_stratified_and_pipelines_work():
    X, y = load_wine(return_X_y=True)  # sorted by class: unstratified folds miss whole classes
    scores = cross_val_score(make_pipeline(StandardScaler(), ClassificationLumardTree(max_depth=4)), X, y, cv=3)
    assert scores.min() > 0.75


@pytest.fixture
def frame(rng):
    X = pd.DataFrame(rng.normal(size=(200, 3)), columns=["age", "height", "weight"])
    return X, np.where(X["age"] + X["weight"] > 0, "yes", "no")


def _methods(tree):
    return {"predict": tree.predict, "predict_proba": tree.predict_proba, "apply": tree.apply}


@pytest.mark.parametrize("method", ["predict", "predict_proba", "apply"])
@pytest.mark.parametrize(
    ("columns", "message"),
    [
        (["weight", "height", "age"], "Feature names must be in the same order as they were in fit"),
        (["age", "height"], "seen at fit time, yet now missing:\n- weight"),
        (["age", "height", "weight", "extra"], "unseen at fit time:\n- extra"),
    ],
)
def test_data_frames_must_have_the_fitted_columns(frame, method, columns, message):
    X, y = frame
    tree = pickle.loads(pickle.dumps(ClassificationLumardTree(max_depth=3).fit(X, y)))
    assert tree.feature_names_in_.tolist() == ["age", "height", "weight"]
    _methods(tree)[method](X)
    shown = X.assign(extra=0.0)[columns]
    with pytest.raises(ValueError, match=message):
        _methods(tree)[method](shown)


def _class_weights_by_hand(class_weight, y):
    """Each sample's weight under class_weight as scikit-learn's trees define it, the product over outputs."""
    columns = y.reshape(len(y), -1).T
    per_output = class_weight if isinstance(class_weight, list) else [class_weight] * len(columns)
    weights = np.ones(len(y))
    for column, given in zip(columns, per_output):
        labels, counts = np.unique(column, return_counts=True)
        of_label = dict(zip(labels, len(column) / (len(labels) * counts))) if given == "balanced" else given
        weights *= [of_label.get(label, 1.0) for label in column]
    return weights


def _skewed_labels(rng, n):
    """One output of three skewed classes, one of two strings, and both together."""
    first = rng.choice(3, size=n, p=[0.8, 0.15, 0.05])
    second = rng.choice(["no", "yes"], size=n, p=[0.7, 0.3])
    return {"one": first, "strings": second, "two": np.column_stack([first, second == "yes"]).astype(int)}


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "sample_weight"])
@pytest.mark.parametrize(("outputs", "class_weight"), [
    ("one", "balanced"),
    ("one", {0: 1.0, 1: 5.0, 2: 0.5}),
    ("one", {np.int64(2): 20.0}),
    ("strings", {"no": 1.0, "yes": 2.5}),
    ("two", "balanced"),
    ("two", [{0: 1.0, 1: 3.0, 2: 9.0}, {0: 2.0, 1: 1.0}]),
    ("two", ["balanced", {0: 0.5, 1: 4.0}]),
])
@pytest.mark.parametrize("estimator", [ClassificationLumardTree(max_depth=5),
                                       TAOClassifier(max_depth=4, random_state=0)])
def test_class_weights_fit_as_the_matching_sample_weights(estimator, outputs, class_weight, weighted, rng):
    X = rng.normal(size=(300, 4))
    y = _skewed_labels(rng, 300)[outputs]
    sample_weight = rng.uniform(0, 3, size=300) if weighted else None
    matching = (1.0 if sample_weight is None else sample_weight) * _class_weights_by_hand(class_weight, y)
    by_class = clone(estimator).set_params(class_weight=class_weight).fit(X, y, sample_weight)
    by_sample = clone(estimator).fit(X, y, matching)
    assert {**by_class.to_dict(), "params": None} == {**by_sample.to_dict(), "params": None}
    assert by_class.get_params()["class_weight"] is class_weight


@pytest.mark.parametrize("trip", ["file", "pickle"])
@pytest.mark.parametrize("estimator", [ClassificationLumardTree(max_depth=3), TAOClassifier(split_penalty=0.01, random_state=0)])
@pytest.mark.parametrize("class_weight", [{np.int64(0): 1.0, np.int64(1): 4.0}, [{0: 2, 1: 1}, "balanced"]])
def test_class_weights_are_saved_with_the_parameters(estimator, class_weight, trip, rng, tmp_path):
    X = rng.normal(size=(80, 3))
    labels = (X[:, :2] > 0).astype(int)
    y = labels[:, 0] if isinstance(class_weight, dict) else labels
    fitted = clone(estimator).set_params(class_weight=class_weight).fit(X, y)
    if trip == "file":
        fitted.save(tmp_path / "model.json")
        back = LumardTrees.load(tmp_path / "model.json")
    else:
        back = pickle.loads(pickle.dumps(fitted))
    assert back.get_params()["class_weight"] == class_weight
    assert clone(back).fit(X, y).to_dict() == fitted.to_dict()


@pytest.mark.parametrize("estimator", [ClassificationLumardTree(), TAOClassifier()])
@pytest.mark.parametrize(("class_weight", "y", "message"), [
    ({0: 1.0, 5: 2.0}, [0, 1] * 10, r"classes, \[1\], are not in class_weight"),
    ({0: -1.0, 1: 1.0}, [0, 1] * 10, "Negative values in data passed to `sample_weight`"),
    ({0: 1.0}, [[0, 1]] * 20, "For multi-output, class_weight should be a list of dicts"),
    ([{0: 1.0}], [[0, 1]] * 20, "number of elements in class_weight should match number of outputs"),
    ("even", [0, 1] * 10, "The 'class_weight' parameter"),
])
def test_bad_class_weights_are_refused(estimator, class_weight, y, message):
    with pytest.raises(ValueError, match=message):
        clone(estimator).set_params(class_weight=class_weight).fit(np.arange(40.0).reshape(20, 2), y)


@pytest.mark.parametrize("make", [
    lambda: ClassificationLumardTree(max_depth=3),
    lambda: TAOClassifier(max_depth=2, split_penalty=0.01),
    lambda: LumardTrees.TAOForestClassifier(n_estimators=3, max_depth=2, random_state=0),
], ids=["tree", "tao", "forest"])
def test_log_probabilities_are_the_logarithm_of_probabilities(make, rng):
    X = rng.normal(size=(150, 3))
    y = np.where(X[:, 0] > 0.3, "a", np.where(X[:, 1] > 0, "b", "c"))
    model = make().fit(X, y)
    with np.errstate(divide="ignore"):
        expected = np.log(model.predict_proba(X))
    np.testing.assert_array_equal(model.predict_log_proba(X), expected)
    assert np.isneginf(expected).any()  # pure leaves give probabilities of 0
