import hashlib
import json
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import parametrize_with_checks

import LumardTrees
import Pombrel
from LumardTrees import (
    ClassificationLumardTree,
    RegressionLumardTree,
    TAOClassifier,
    TAORegressor,
    export_text,
    plot_tree,
)
from LumardTrees._estimators import IdlePairsWarning
from LumardTrees._refinement import Rows, reward_unit
from LumardTrees._tao_estimators import _TaskInputs
from LumardTrees._selection import MIN_ROWS_TO_VALIDATE, SMALL_DATA_PENALTY, penalty_grid


@parametrize_with_checks([
    TAOClassifier(),
    TAORegressor(),
    TAOClassifier("entropy", split_penalty=0.01, penalty_scope="node", router_max_leaves=3, pair_candidates=2),
    TAORegressor("absolute_error", max_depth=4),
    TAOClassifier(max_depth=3, oblique=True),
])
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


@pytest.fixture(scope="module")
def cancer():
    X, y = load_breast_cancer(return_X_y=True)
    return X.astype(np.float32), np.where(y == 1, "benign", "malignant")


def test_searches_pipelines_and_cross_validation_tune_the_penalty(cancer):
    X, y = cancer
    search = GridSearchCV(TAOClassifier(max_depth=4, random_state=0), {"split_penalty": [0.0, 0.01, 0.1]}, cv=3)
    search.fit(X, y)
    assert search.best_params_["split_penalty"] in (0.0, 0.01, 0.1)
    assert search.best_estimator_.split_penalty_ == search.best_params_["split_penalty"]
    scores = cross_val_score(make_pipeline(StandardScaler(), TAOClassifier(max_depth=4, random_state=0)), X, y, cv=3)
    assert scores.min() > 0.85


@pytest.mark.parametrize("kind, criterion, scope, oblique", [
    (TAOClassifier, "gini", "tree", False),
    (TAOClassifier, "entropy", "node", False),
    (TAOClassifier, "gini", "tree", True),
    (TAORegressor, "squared_error", "tree", False),
    (TAORegressor, "squared_error", "node", True),
    (TAORegressor, "absolute_error", "node", False),
])
def test_a_given_penalty_gives_the_tree_grown_refined_and_compacted_by_hand(kind, criterion, scope, oblique, rng):
    X = rng.normal(size=(300, 4)).astype(np.float32)
    X[::13, 2] = np.nan
    signal = X[:, 0] * X[:, 1] + np.nan_to_num(X[:, 2])
    regression = kind is TAORegressor
    y = signal.astype(np.float32) if regression else (signal > 0).astype(int)
    w = rng.choice([0.0, 1.0, 2.0], size=len(y)).astype(np.float32)
    penalty = 0.02  # for regression in units of the target's spread
    estimator = kind(criterion, max_depth=4, split_penalty=penalty, penalty_scope=scope, oblique=oblique,
                     n_runs=4).fit(X, y, w)

    tree = (RegressionLumardTree if regression else ClassificationLumardTree)(criterion, max_depth=4).fit(X, y, w)
    carrying = w > 0
    spread = reward_unit(criterion, y, w)
    assert spread == (1 if not regression else pytest.approx(
        np.average((y - np.average(y, weights=w)) ** 2, weights=w) if criterion == "squared_error"
        else np.average(np.abs(y - np.median(np.repeat(y, w.astype(int)))), weights=w)))
    Pombrel.Pombrel(tree, X[carrying], y[carrying], sample_weight=w[carrying] / w[carrying].mean(), n_runs=4,
                    lambda_=penalty * spread, penalty_scope=scope, oblique=oblique)
    expected = tree.compacted(merge_equal_leaves=True)
    assert estimator.tree_.to_dict()["tree"] == expected.to_dict()["tree"]
    assert estimator.split_penalty_ == penalty and estimator.validation_curve_ is None
    np.testing.assert_array_equal(estimator.predict(X), expected.predict(X))
    assert estimator.get_n_leaves() == expected.n_leaves and estimator.get_depth() == expected.depth


def test_the_penalty_means_the_same_for_weights_of_any_scale(cancer):
    X, y = cancer
    w = np.random.default_rng(0).uniform(0.5, 2.0, size=len(y))
    small = TAOClassifier(max_depth=5, random_state=1).fit(X, y, sample_weight=w)
    large = TAOClassifier(max_depth=5, random_state=1).fit(X, y, sample_weight=1000 * w)
    assert small.split_penalty_ == large.split_penalty_
    np.testing.assert_allclose(small.validation_curve_["scores"], large.validation_curve_["scores"], rtol=1e-6)
    np.testing.assert_array_equal(small.apply(X), large.apply(X))
    np.testing.assert_allclose(small.predict_proba(X), large.predict_proba(X), rtol=1e-6)


@pytest.mark.parametrize("kind, criterion, X, y", [
    (TAOClassifier, "gini", *load_breast_cancer(return_X_y=True)),
    (TAORegressor, "squared_error", *load_diabetes(return_X_y=True)),
    (TAORegressor, "absolute_error", *load_diabetes(return_X_y=True)),
])
def test_auto_keeps_the_best_validated_penalty_and_its_curve(kind, criterion, X, y):
    estimator = kind(criterion, max_depth=5, random_state=0, oblique=False, selection="best").fit(X, y)
    curve = estimator.validation_curve_
    fitting = len(y) * 4 // 5  # the rows of each of five folds' fitting parts
    grid = penalty_grid(fitting)  # in units of the spread; one path per kind of leaves of a regressor
    np.testing.assert_array_equal(curve["penalties"], np.tile(grid, len(curve["penalties"]) // len(grid)))
    assert set(curve["depths"]) == {5} and set(curve["rows"]) == {fitting} and not curve["oblique"].any()
    best = max(zip(curve["scores"], -curve["leaves"], curve["penalties"]))  # ties: fewer leaves, larger penalty
    assert (estimator.split_penalty_, estimator.validation_score_) == (best[2], best[0])
    assert curve["leaves"][-1] < curve["leaves"][0]
    if criterion == "absolute_error":
        assert np.all(curve["scores"] < 0)  # minus the mean absolute error
    again = kind(criterion, max_depth=5, random_state=0, oblique=False, selection="best").fit(X, y)
    assert again.tree_.to_dict()["tree"] == estimator.tree_.to_dict()["tree"]


def test_too_few_rows_take_a_fixed_penalty_without_validating(rng):
    X = rng.normal(size=(MIN_ROWS_TO_VALIDATE - 1, 3))
    y = X[:, 0] + X[:, 1]
    estimator = TAORegressor().fit(X, y)
    assert estimator.split_penalty_ == SMALL_DATA_PENALTY and estimator.validation_score_ is None
    assert all(len(values) == 0 for values in estimator.validation_curve_.values())


def test_classes_too_many_to_stratify_split_unstratified(rng):
    y = np.repeat(np.arange(13), [2] + [4] * 12)  # class 0's two rows cannot go to each of three folds
    X = rng.normal(size=(len(y), 2))
    estimator = TAOClassifier(max_depth=4, random_state=0, oblique=False).fit(X, y)
    assert len(estimator.validation_curve_["scores"]) == len(penalty_grid(len(y)))


def test_idle_pair_candidates_are_warned_of_once_per_fit(cancer):
    X, y = cancer
    with pytest.warns(IdlePairsWarning, match="pair_candidates=2 with router_max_leaves=2") as caught:
        TAOClassifier(max_depth=3, pair_candidates=2, random_state=0).fit(X, y)
    assert len(caught) == 1


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(5)
    n = 400
    X = pd.DataFrame({
        "age": rng.normal(40, 10, n),
        "colour": pd.Categorical(rng.choice(["red", "green", "blue"], n), categories=["red", "green", "blue"]),
        "city": pd.Series(rng.choice(["Oslo", "Rome", "Lima", None], n), dtype=object),
        "size": pd.Series(rng.choice(["S", "M", "L"], n), dtype="string"),
    })
    y = np.where((X["colour"] == "red") | (X["age"] > 50), "yes", "no")
    return X, y


def test_data_frames_have_their_categorical_columns_one_hot_encoded(frame):
    X, y = frame
    estimator = TAOClassifier(max_depth=3, random_state=0).fit(X, y)
    assert estimator.feature_names_in_.tolist() == ["age", "colour", "city", "size"]
    assert estimator.n_features_in_ == 4 and estimator.tree_.n_features_in_ == 10
    assert estimator.encoding_.categorical_columns == {
        "colour": ["red", "green", "blue"], "city": ["Lima", "Oslo", "Rome"], "size": ["L", "M", "S"]}
    importances = estimator.feature_importances_
    assert importances.shape == (4,) and importances.sum() == pytest.approx(1.0) and importances[1] > 0
    assert (estimator.predict(X) == y).mean() > 0.95
    text = export_text(estimator)
    assert "colour is red" in text and "age <=" in text
    renamed = export_text(estimator, feature_names=["Age", "Colour", "City", "Size"])
    assert "Colour is red" in renamed and "Age <=" in renamed


def test_plot_tree_names_the_input_columns(frame):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    X, y = frame
    estimator = TAOClassifier(max_depth=3, random_state=0).fit(X, y)
    fig, ax = plt.subplots()
    texts = [box.get_text() for box in plot_tree(estimator, ax=ax)]
    plt.close(fig)
    assert "colour" in texts and "age" in texts


def test_unseen_and_missing_categories_route_as_no_category(frame):
    X, y = frame
    estimator = TAOClassifier(max_depth=3, random_state=0).fit(X, y)
    changed = X.copy()
    changed["colour"] = pd.Categorical(["purple", None] * (len(X) // 2))
    changed["city"] = "Paris"
    nowhere = X.assign(colour=None, city=None)
    np.testing.assert_array_equal(estimator.predict(changed), estimator.predict(nowhere))
    assert estimator.encoding_.encode(nowhere)[:, 1:7].sum() == 0  # the colour and city indicators


def test_too_many_categories_are_refused_naming_the_column(frame):
    X, y = frame
    with pytest.raises(ValueError, match="column 'colour' has 3 distinct values, more than max_categories=2"):
        TAOClassifier(max_categories=2).fit(X, y)


@pytest.mark.parametrize("trip", ["json", "pickle"])
def test_saved_estimators_predict_alike_and_check_the_frame_columns(frame, trip, tmp_path):
    X, y = frame
    estimator = TAOClassifier(max_depth=3, random_state=0).fit(X, y)
    if trip == "json":
        estimator.save(tmp_path / "model.json")
        copy = LumardTrees.load(tmp_path / "model.json")
    else:
        copy = pickle.loads(pickle.dumps(estimator))
    assert type(copy) is TAOClassifier and copy.get_params() == estimator.get_params()
    np.testing.assert_array_equal(copy.predict_proba(X), estimator.predict_proba(X))
    assert copy.split_penalty_ == estimator.split_penalty_
    for key, values in estimator.validation_curve_.items():
        np.testing.assert_array_equal(copy.validation_curve_[key], values)
    with pytest.raises(ValueError, match="Feature names must be in the same order"):
        copy.predict(X[["colour", "age", "city", "size"]])


# Digests of TAORegressor.to_dict() taken before linear leaves came, on _before_linear_leaves(); of the entries that
# came with them (leaf_model, in the parameters and on its own, and the curve's linear), none is digested.
@pytest.mark.parametrize("params, digest", [
    ({"leaf_model": "constant"}, "a6ff8da9cc9ee54f"),
    ({"leaf_model": "constant", "oblique": False}, "6d3b22aa82b7e24a"),
    ({"max_depth": 3, "split_penalty": 1e-3}, "b520ba5e5a8b7a77"),  # "auto" validates nothing here: constant
    ({"criterion": "absolute_error"}, "9024984e98d5cac1"),  # "auto" under absolute error: constant
])
def test_constant_leaves_give_the_regressor_of_before(params, digest):
    rng = np.random.default_rng(7)
    X = rng.normal(size=(300, 4)).astype(np.float32)
    y = (np.where(X[:, 0] > 0, 2 * X[:, 1], -X[:, 2]) + 0.3 * rng.normal(size=300)).astype(np.float32)
    model = TAORegressor(random_state=0, **params).fit(X, y)
    assert model.leaf_model_ == "constant"
    description = model.to_dict()
    description["params"].pop("leaf_model")
    description.pop("leaf_model")
    curve = description["validation_curve"]
    if curve is not None:
        curve.pop("linear")
    assert hashlib.sha256(json.dumps(description, sort_keys=True).encode()).hexdigest()[:16] == digest


@pytest.fixture(scope="module")
def piecewise():
    rng = np.random.default_rng(3)
    X = rng.uniform(-1, 1, size=(300, 3)).astype(np.float32)
    return X, np.where(X[:, 0] > 0, 2 * X[:, 1], -X[:, 2]) + 0.05 * rng.normal(size=300)


def test_a_saved_regressor_keeps_its_leaf_model_and_older_files_load_with_constant_leaves(piecewise, tmp_path):
    X, y = piecewise
    linear = TAORegressor(random_state=0).fit(X, y)
    assert linear.leaf_model_ == "linear" and linear.tree_.structure.has_linear_leaves
    linear.save(tmp_path / "linear.json")
    assert json.loads((tmp_path / "linear.json").read_text())["format_version"] == 3
    for copy in (LumardTrees.load(tmp_path / "linear.json"), pickle.loads(pickle.dumps(linear))):
        assert copy.leaf_model_ == "linear" and copy.get_params() == linear.get_params()
        np.testing.assert_array_equal(copy.predict(X), linear.predict(X))
        for key, values in linear.validation_curve_.items():
            np.testing.assert_array_equal(copy.validation_curve_[key], values)
    # A file from before linear leaves: no leaf_model among its parameters or entries, no linear in its curve.
    constant = TAORegressor(random_state=0, leaf_model="constant").fit(X, y)
    old = constant.to_dict()
    old["params"].pop("leaf_model")
    old.pop("leaf_model")
    old["validation_curve"].pop("linear")
    loaded = TAORegressor.from_dict(old)
    assert (loaded.leaf_model, loaded.leaf_model_, old["format_version"]) == ("auto", "constant", 2)
    np.testing.assert_array_equal(loaded.predict(X), constant.predict(X))
    for entry, message in [("cubic", "leaf_model: expected null or one of 'constant', 'linear'; got 'cubic'"),
                           ("constant", 'leaf_model: "constant", but the tree has linear leaves')]:
        with pytest.raises(ValueError, match=f"tree description: {message}"):
            TAORegressor.from_dict({**linear.to_dict(), "leaf_model": entry})


def test_absolute_error_refuses_linear_leaves_and_auto_keeps_constant_ones(piecewise, capsys):
    with pytest.raises(ValueError, match='leaf_model="linear" needs criterion="squared_error"'):
        TAORegressor("absolute_error", leaf_model="linear").fit(*piecewise)
    model = TAORegressor("absolute_error", random_state=0, verbose=1).fit(*piecewise)
    assert model.leaf_model_ == "constant" and not model.validation_curve_["linear"].any()
    assert "linear leaves are not tried: criterion='absolute_error'" in capsys.readouterr().out


def test_numeric_code_columns_and_indicator_groups_can_be_named(rng):
    n = 300
    codes = rng.integers(0, 4, n)
    indicators = np.eye(3)[rng.integers(0, 3, n)]
    X = np.column_stack([rng.normal(size=n), codes, indicators])
    y = ((codes == 2) | (indicators[:, 1] == 1)).astype(int)
    estimator = TAOClassifier(max_depth=3, categorical_features=[1, [2, 3, 4]], random_state=0).fit(X, y)
    assert estimator.encoding_.categorical_columns == {"x[1]": ["0", "1", "2", "3"]}
    assert estimator.tree_.get_params()["categorical_features"] == [[1, 2, 3, 4], [5, 6, 7]]
    assert (estimator.predict(X) == y).mean() > 0.95


def test_every_job_count_gives_the_same_estimator(cancer):
    X, y = cancer
    one = TAOClassifier(max_depth=5, random_state=0).fit(X, y)
    two = TAOClassifier(max_depth=5, random_state=0, n_jobs=2).fit(X, y)
    assert one.tree_.to_dict() == two.tree_.to_dict()
    np.testing.assert_array_equal(one.validation_curve_["scores"], two.validation_curve_["scores"])


def _draw_per_task(inputs, task):
    return inputs._draw(task.part, task.rows), inputs._validation[task.part]


@pytest.mark.parametrize("n_jobs", [None, 2])
def test_the_tasks_on_a_part_and_size_share_one_sample_and_choose_as_with_their_own(n_jobs, monkeypatch):
    rng = np.random.default_rng(5)
    X = rng.normal(size=(4000, 4)).astype(np.float32)  # the first round fits 2,000 rows of a part, the next all
    y = X[:, 0] * X[:, 1] + X[:, 2] > 0
    sample, sizes = Rows.sample, []
    monkeypatch.setattr(Rows, "sample", lambda rows, size, *args: sizes.append(size) or sample(rows, size, *args))

    def fit():
        sizes.clear()
        model = TAOClassifier(oblique=False, random_state=0, n_jobs=n_jobs).fit(X, y)
        return json.dumps(model.to_dict(), sort_keys=True), sorted(sizes, key=str)

    shared, shared_sizes = fit()
    monkeypatch.setattr(_TaskInputs, "__call__", _draw_per_task)
    own, own_sizes = fit()
    assert shared_sizes == [2000] + [None] * 5 and len(own_sizes) > len(shared_sizes)
    assert shared == own


def _interrupted_refinement(estimator, X, y, monkeypatch):
    def interrupt(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(Pombrel, "Pombrel", interrupt)
    estimator.fit(X[:, :3], y)


@pytest.mark.parametrize("params, refuse, error", [
    ({}, lambda m, X, y, _: m.fit(np.zeros((0, 3)), []), ValueError),
    ({}, lambda m, X, y, _: m.fit(X[:, :3], y[:-1]), ValueError),
    ({}, lambda m, X, y, _: m.fit(X[:, :3], y, -np.ones(len(y))), ValueError),
    ({}, lambda m, X, y, _: m.fit(np.where(X > 1, 1e300, X)[:, :3], y), ValueError),
    ({}, lambda m, X, y, _: m.fit(pd.DataFrame(np.c_[X, X], columns=list("abcdefgh")), y, np.zeros(len(y))),
     ValueError),
    ({"max_depth": 0}, lambda m, X, y, _: m.fit(X, y), ValueError),
    ({"categorical_features": [9]}, lambda m, X, y, _: m.fit(X, y), ValueError),
    ({}, _interrupted_refinement, KeyboardInterrupt),
], ids=["empty X", "short y", "negative weights", "too large", "other columns", "bad parameter",
        "bad categorical column", "interrupted"])
@pytest.mark.parametrize("kind", [TAOClassifier, TAORegressor])
def test_a_refused_fit_leaves_the_fitted_estimator_as_it_was(kind, params, refuse, error, rng, monkeypatch):
    """Most refusals come after the fit has read X of other columns than those fitted."""
    X = rng.normal(size=(60, 4))
    y = (X[:, 0] > 0).astype(int)
    estimator = kind(max_depth=3, split_penalty=0.01).fit(X, y)
    predictions = estimator.predict(X)
    estimator.set_params(**params)
    before = dict(vars(estimator))
    with pytest.raises(error):
        refuse(estimator, X, y, monkeypatch)
    assert vars(estimator).keys() == before.keys()
    assert all(vars(estimator)[name] is value for name, value in before.items())
    np.testing.assert_array_equal(estimator.predict(X), predictions)
