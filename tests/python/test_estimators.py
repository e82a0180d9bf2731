import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import is_classifier, is_regressor
from sklearn.datasets import load_wine
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import parametrize_with_checks

from LumardTrees import ClassificationLumardTree, RegressionLumardTree

ESTIMATORS = [
    ClassificationLumardTree(),
    ClassificationLumardTree("entropy", router_max_leaves=3, pair_candidates=2),
    RegressionLumardTree(),
    RegressionLumardTree("absolute_error", max_depth=6),
]


@parametrize_with_checks(ESTIMATORS)
def test_scikit_learn_estimator_checks(estimator, check):
    if check.func.__name__ == "check_class_weight_classifiers":
        # The check limits a tree's growth by min_weight_fraction_leaf=0.01, which these trees do not have:
        # grown to pure leaves, a tree predicts alike under any class weights. The weighted
        # min_impurity_decrease limits growth alike.
        estimator.set_params(min_impurity_decrease=0.01)
    check(estimator)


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
