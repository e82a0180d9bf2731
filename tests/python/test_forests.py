import contextlib
import json
import pickle
import re

import joblib
import numpy as np
import pandas as pd
import pytest
from dask.distributed import get_task_stream
from sklearn.utils.class_weight import compute_sample_weight
from sklearn.utils.estimator_checks import parametrize_with_checks

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, TAOForestClassifier, TAOForestRegressor, export_text
from LumardTrees._forest_draws import DistinctRows, Draws, row_keys
from LumardTrees._refinement import reward_unit


@parametrize_with_checks([
    TAOForestClassifier(n_estimators=3, random_state=0),
    TAOForestRegressor(n_estimators=3, random_state=0),
    TAOForestClassifier(n_estimators=3, max_depth=3, bootstrap=False, max_samples=0.7, max_features=0.5,
                        oblique=False, random_state=0),
    TAOForestRegressor(3, criterion="absolute_error", max_depth=2, split_penalty=0.01, penalty_scope="tree",
                       random_state=0),
])
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


@pytest.fixture(scope="module")
def blobs():
    """Three overlapping classes with string labels: no tree of depth 3 separates them."""
    rng = np.random.default_rng(5)
    X = rng.normal(size=(300, 4)).astype(np.float32)
    y = np.array(["low", "mid", "high"])[(X[:, 0] + 0.5 * X[:, 1] * X[:, 2] > -0.3).astype(int)
                                          + (X[:, 0] - X[:, 3] > 0.6)]
    return X, y


def _same_trees(first, second):
    return [t.to_dict() for t in first.estimators_] == [t.to_dict() for t in second.estimators_]


@pytest.fixture(scope="module")
def in_one_thread(blobs):
    return TAOForestClassifier(n_estimators=6, max_depth=3, random_state=7).fit(*blobs)


@pytest.mark.parametrize("n_jobs, backend", [(2, None), (-1, None), (2, "loky")])
def test_every_n_jobs_builds_the_same_forest(blobs, in_one_thread, n_jobs, backend):
    with contextlib.nullcontext() if backend is None else joblib.parallel_config(backend=backend):
        forest = TAOForestClassifier(n_estimators=6, max_depth=3, random_state=7, n_jobs=n_jobs).fit(*blobs)
    assert _same_trees(forest, in_one_thread)


def test_a_dask_cluster_builds_the_same_forest(blobs, in_one_thread, dask_client):
    with get_task_stream(dask_client) as tasks, joblib.parallel_config(backend="dask"):
        forest = TAOForestClassifier(n_estimators=6, max_depth=3, random_state=7, n_jobs=-1).fit(*blobs)
    assert _same_trees(forest, in_one_thread)
    assert len({task["worker"] for task in tasks.data}) == 2


def _target_of(forest, X, labels):
    return labels if isinstance(forest, TAOForestClassifier) else X[:, 0] * 2 + X[:, 1] * X[:, 2]


def _outputs(forest, X):
    return forest.predict_proba(X) if isinstance(forest, TAOForestClassifier) else forest.predict(X)


def _out_of_bag(forest):
    return forest.oob_decision_function_ if isinstance(forest, TAOForestClassifier) else forest.oob_prediction_


@pytest.mark.parametrize("make", [
    lambda seed: TAOForestClassifier(n_estimators=20, max_depth=4, oob_score=True, random_state=seed),
    lambda seed: TAOForestClassifier(n_estimators=20, max_depth=3, class_weight="balanced", max_samples=120,
                                     oob_score=True, random_state=seed),
    lambda seed: TAOForestClassifier(n_estimators=20, max_depth=3, class_weight="balanced_subsample",
                                     oob_score=True, random_state=seed),
    lambda seed: TAOForestRegressor(n_estimators=20, max_depth=4, oob_score=True, random_state=seed),
    lambda seed: TAOForestRegressor(n_estimators=20, criterion="absolute_error", max_depth=3, bootstrap=False,
                                    max_samples=0.5, max_features=2, oob_score=True, random_state=seed),
])
@pytest.mark.parametrize("seed", [0, 3])
def test_a_weight_of_k_is_k_copies_of_the_row_and_0_no_row(blobs, make, seed):
    """Each row draws by its content and copies merge, so integer weights (0 included) against repeated rows,
    and shuffled rows, give the same forest (up to the rounding of sums taken in another order), out of bag
    too: a row of weight 0 is out of every tree's bag."""
    X, labels = blobs
    y = _target_of(make(seed), X, labels)
    weights = np.random.default_rng(1).integers(0, 3, size=len(y))
    order = np.random.default_rng(2).permutation(len(y))
    weighted = make(seed).fit(X, y, sample_weight=weights)
    shuffled = make(seed).fit(X[order], y[order], sample_weight=weights[order])
    copies = np.repeat(np.arange(len(y)), weights)
    repeated = make(seed).fit(X[copies], y[copies])
    for other in (shuffled, repeated):
        np.testing.assert_allclose(_outputs(other, X), _outputs(weighted, X), atol=1e-9)
        assert other.oob_score_ == pytest.approx(weighted.oob_score_, abs=1e-12)
    np.testing.assert_allclose(_out_of_bag(shuffled), _out_of_bag(weighted)[order], atol=1e-9)
    np.testing.assert_allclose(_out_of_bag(repeated), _out_of_bag(weighted)[copies], atol=1e-9)
    np.testing.assert_allclose(_out_of_bag(weighted)[weights == 0], _outputs(weighted, X[weights == 0]), atol=1e-12)


@pytest.mark.parametrize("collide, first, of_row, weights", [
    (False, [0, 1, 3, 5], [0, 1, 0, 2, 2, 3], [4.0, 2.0, 5.0, 1.0]),
    # Keys that all collide merge only the copies of the first row; the others stay apart, as they were.
    (True, [0, 1, 3, 4, 5], [0, 1, 0, 2, 3, 4], [4.0, 2.0, 0.0, 5.0, 1.0]),
])
def test_only_copies_merge_into_one_row(collide, first, of_row, weights):
    """Rows merge when they hold the same values (0.0 and -0.0, NaN and NaN) and target, never on their keys
    alone."""
    X = np.array([[1, 2], [3, 4], [1, 2], [-0.0, np.nan], [0.0, np.nan], [1, 2]], dtype=np.float32)
    targets = np.array([0, 0, 0, 0, 0, 1])
    keys = np.zeros(len(X), dtype=np.uint64) if collide else row_keys(X, targets)
    distinct = DistinctRows.of(X, targets, np.array([1.0, 2.0, 3.0, 0.0, 5.0, 1.0]), keys)
    assert distinct.first.tolist() == first and distinct.of_row.tolist() == of_row
    assert distinct.weights.tolist() == weights


@pytest.mark.parametrize("kind, options", [(TAOForestClassifier, {}), (TAOForestRegressor, {}),
                                           (TAOForestRegressor, {"leaf_model": "linear"})])
def test_a_tree_is_the_plain_grown_and_refined_tree_holding_the_statistics_of_its_draw(blobs, kind, options):
    """A tree grown on the drawn weights and refined on them scaled to a mean of 1, by hand: the forest's tree
    routes alike and predicts alike (its class probabilities up to the rounding of the scaled weights), and holds
    the weights drawn per class at every node (classification) or the count of distinct rows drawn at every leaf
    (regression)."""
    X, labels = blobs
    forest = kind(n_estimators=4, max_depth=4, max_samples=0.8, random_state=0, **options)
    y = _target_of(forest, X, labels)
    weights = np.random.default_rng(1).integers(1, 4, size=len(y))
    forest.fit(X, y, sample_weight=weights)
    keys = row_keys(X, forest._keyed_targets(y))
    draws = Draws(True, 0.8, None, np.zeros(X.shape[1], dtype=np.int64))
    penalty = forest.split_penalty * reward_unit(forest.criterion, y, weights)
    for tree, seed in zip(forest.estimators_, forest.estimator_seeds_):
        drawn = weights * draws.counts(keys, int(seed))
        carry = drawn > 0
        plain = kind._tree_type(max_depth=4).fit(X, y, drawn.astype(np.float32))
        scaled = (drawn[carry] / drawn[carry].mean()).astype(np.float32)
        Pombrel.Pombrel(plain, X[carry], y[carry], sample_weight=scaled, n_runs=forest.n_runs, lambda_=penalty,
                        oblique=True, oblique_points=forest.oblique_points, oblique_tolerance=forest.oblique_tolerance,
                        **options)
        plain = plain.compacted(merge_equal_leaves=True)
        np.testing.assert_array_equal(tree.apply(X), plain.apply(X))
        visits = tree.decision_path(X).T
        if kind is TAOForestClassifier:
            np.testing.assert_allclose(tree.predict_proba(X), plain.predict_proba(X), atol=1e-6)
            np.testing.assert_array_equal(tree.structure.class_weights,
                                          visits @ (drawn[:, None] * (y[:, None] == tree.classes_)))
        else:
            np.testing.assert_array_equal(tree.predict(X), plain.predict(X))
            assert tree.structure.has_linear_leaves == bool(options)
            leaves = tree.structure.is_leaf
            np.testing.assert_array_equal(tree.structure.n_samples[leaves], (visits @ carry)[leaves])


@pytest.mark.parametrize("bootstrap, rate, left_out", [(True, 1.0, np.exp(-1.0)), (True, 0.5, np.exp(-0.5)),
                                                        (False, 0.5, 0.5), (False, 1.0, 0.0)])
def test_draws_leave_out_the_expected_share_of_rows(bootstrap, rate, left_out):
    keys = row_keys(np.arange(40_000, dtype=np.float32).reshape(-1, 1), np.zeros(40_000))
    draws = Draws(bootstrap, rate, None, np.zeros(1, dtype=np.int64))
    counts = np.stack([draws.counts(keys, seed) for seed in (0, 1)])
    assert np.mean(counts == 0) == pytest.approx(left_out, abs=0.01)
    assert counts.mean() == pytest.approx(rate, abs=0.01)
    assert not np.array_equal(counts[0], counts[1]) or rate == 1.0 and not bootstrap


def _hand_out_of_bag(forest, X, y, predict):
    """Every row's mean prediction by the trees whose draw left it out, from the trees' seeds."""
    keys = row_keys(X, forest._keyed_targets(y))
    draws = Draws(True, 1.0, None, np.zeros(X.shape[1], dtype=np.int64))
    sums, hits = 0.0, np.zeros(len(X))
    for tree, seed in zip(forest.estimators_, forest.estimator_seeds_):
        out = draws.counts(keys, int(seed)) == 0
        sums = sums + np.where(out[:, None], predict(tree, X).reshape(len(X), -1), 0.0)
        hits += out
    return sums / hits[:, None]


def test_out_of_bag_scores_agree_with_a_hand_computation(blobs):
    X, y = blobs
    forest = TAOForestClassifier(n_estimators=25, max_depth=2, oob_score=True, random_state=0).fit(X, y)
    expected = _hand_out_of_bag(forest, X, y, lambda tree, rows: tree.predict_proba(rows))
    np.testing.assert_allclose(forest.oob_decision_function_, expected)
    assert forest.oob_score_ == pytest.approx(np.mean(forest.classes_[expected.argmax(axis=1)] == y))

    target = X[:, 0] * 2 + X[:, 1]
    regressor = TAOForestRegressor(n_estimators=25, max_depth=2, oob_score=True, random_state=0).fit(X, target)
    predicted = _hand_out_of_bag(regressor, X, target, lambda tree, rows: tree.predict(rows))[:, 0]
    np.testing.assert_allclose(regressor.oob_prediction_, predicted)
    residual = np.sum((target - predicted) ** 2) / np.sum((target - target.mean()) ** 2)
    assert regressor.oob_score_ == pytest.approx(1 - residual)


def test_a_row_no_tree_left_out_has_no_out_of_bag_estimate(blobs):
    with pytest.warns(UserWarning, match="do not have OOB scores"):
        forest = TAOForestClassifier(n_estimators=2, max_depth=2, oob_score=True, random_state=0).fit(*blobs)
    missing = np.isnan(forest.oob_decision_function_[:, 0])
    assert missing.any() and not missing.all() and 0 < forest.oob_score_ <= 1


def test_warm_start_adds_trees_and_keeps_the_first_ones(blobs):
    X, y = blobs
    forest = TAOForestClassifier(n_estimators=3, warm_start=True, random_state=4).fit(X, y)
    first = list(forest.estimators_)
    depth, curve = forest.max_depth_, forest.depth_curve_
    forest.set_params(n_estimators=25, oob_score=True).fit(X, y)
    assert forest.estimators_[:3] == first and len(forest.estimators_) == 25
    assert forest.max_depth_ == depth and forest.depth_curve_ is curve
    whole = TAOForestClassifier(n_estimators=25, max_depth=depth, oob_score=True, random_state=4).fit(X, y)
    assert _same_trees(forest, whole) and forest.oob_score_ == whole.oob_score_
    with pytest.warns(UserWarning, match="without increasing n_estimators"):
        forest.fit(X, y)
    with pytest.raises(ValueError, match="must not be below len"):
        forest.set_params(n_estimators=4).fit(X, y)


def test_auto_depth_keeps_the_pilot_trees_a_fit_at_that_depth_would_build(blobs, capsys):
    X, y = blobs
    forest = TAOForestClassifier(n_estimators=12, random_state=0, verbose=1).fit(X, y)
    said = capsys.readouterr()
    assert not said.err and "10 pilot trees of depth 2 score" in said.out and "Parallel" not in said.out
    assert re.search(r"\[10/\d+\] 10 of 10 pilot trees of depth 2 built", said.out)
    stages = [int(n) for n in re.findall(r"\[(\d+)/\d+\]", said.out)]
    assert stages == list(range(1, len(stages) + 1)) and stages[-1] == 10 * len(forest.depth_curve_["depths"]) + 2
    assert said.out.rstrip().endswith(f"[{stages[-1]}/{stages[-1]}] 12 of 12 trees of depth {forest.max_depth_} "
                                      f"built (10 of them pilots)")
    curve = forest.depth_curve_
    assert forest.max_depth_ == curve["depths"][np.argmax(curve["scores"])]
    assert list(curve["depths"]) == [2, 3, 4, 6, 8, 10][:len(curve["depths"])]
    fixed = TAOForestClassifier(n_estimators=12, max_depth=forest.max_depth_, random_state=0).fit(X, y)
    assert _same_trees(forest, fixed)


@pytest.mark.parametrize("path", [{}, {"oblique_points": 20, "oblique_tolerance": 1e-7},
                                  {"oblique_points": 4, "oblique_tolerance": 1e-2}])
def test_a_tree_is_grown_then_refined_along_the_oblique_path_it_is_given(blobs, path):
    X, y = blobs
    forest = TAOForestClassifier(1, max_depth=3, bootstrap=False, random_state=0, **path).fit(X, y)
    engine = {"oblique_points": forest.oblique_points, "oblique_tolerance": forest.oblique_tolerance}
    tree = ClassificationLumardTree(max_depth=3).fit(X, y)
    Pombrel.Pombrel(tree, X, y, n_runs=forest.n_runs, lambda_=forest.split_penalty, oblique=True, **engine)
    assert forest.estimators_[0].to_dict()["tree"] == tree.compacted(merge_equal_leaves=True).to_dict()["tree"]


@pytest.mark.parametrize("class_weight", ["balanced", "balanced_subsample"])
def test_class_weights_are_sample_weights(blobs, class_weight):
    """Without a draw (every tree takes every row once) both balance the classes of all rows."""
    X, y = blobs
    params = {"n_estimators": 2, "max_depth": 3, "bootstrap": False, "random_state": 0}
    balanced = TAOForestClassifier(class_weight=class_weight, **params).fit(X, y)
    weighted = TAOForestClassifier(**params).fit(X, y, sample_weight=compute_sample_weight("balanced", y))
    assert _same_trees(balanced, weighted)


def test_trees_learn_only_from_their_drawn_columns():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(200, 5)), columns=list("abcde"))
    frame["colour"] = pd.Categorical(rng.choice(["red", "green", "blue"], size=200))
    y = (frame["a"] + frame["b"] - frame["c"] + 2 * (frame["colour"] == "red") > 0).astype(int)
    forest = TAOForestClassifier(n_estimators=8, max_depth=3, max_features=2, random_state=0).fit(frame, y)
    groups = forest.encoding_.input_of()
    for tree in forest.estimators_:
        used = np.unique(groups[tree.feature_importances_ > 0])
        assert 1 <= len(used) <= 2
    assert forest.feature_importances_.shape == (6,) and forest.feature_importances_.sum() == pytest.approx(1.0)
    names, one_hot = forest.encoding_.feature_names(), forest.encoding_.one_hot()
    assert "colour is red" in "".join(export_text(tree, feature_names=names, one_hot=one_hot)
                                      for tree in forest.estimators_)


def test_the_trees_of_a_forest_fitted_on_a_frame_read_its_columns(tmp_path):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"income": rng.normal(size=150), "age": rng.normal(size=150),
                          "city": pd.Categorical(rng.choice(["Paris", "Lyon"], size=150))})
    y = (frame["income"] + (frame["city"] == "Paris") > 0.5).astype(int)
    forest = TAOForestClassifier(n_estimators=3, max_depth=2, oblique=False, random_state=0).fit(frame, y)
    forest.save(tmp_path / "forest.json")
    for copy in (forest, LumardTrees.load(tmp_path / "forest.json")):
        for tree in copy.estimators_:
            assert list(tree.feature_names_in_) == ["income", "age", "city=Lyon", "city=Paris"]
        text = "".join(export_text(tree) for tree in copy.estimators_)
        assert "income <=" in text and "city is Paris" in text and "x[" not in text
    plain = TAOForestClassifier(n_estimators=3, max_depth=2, random_state=0).fit(frame.to_numpy()[:, :2], y)
    assert not any(hasattr(tree, "feature_names_in_") for tree in plain.estimators_)


@pytest.mark.parametrize("kind, make_target", [
    (TAOForestClassifier, lambda frame: np.where(frame["x0"] + (frame["size"] == "big") > 0.5, "yes", "no")),
    (TAOForestClassifier, lambda frame: np.column_stack([frame["x0"] > 0, np.where(frame["x1"] > 0, "a", "b")])),
    (TAOForestRegressor, lambda frame: np.column_stack([frame["x0"] * 2, frame["x1"] - frame["x0"]])),
])
def test_saved_and_pickled_forests_predict_as_the_fitted_one(tmp_path, kind, make_target):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"x0": rng.normal(size=120), "x1": rng.normal(size=120),
                          "size": rng.choice(["big", "small", None], size=120)})
    forest = kind(n_estimators=25, oob_score=True, random_state=0).fit(frame, make_target(frame))
    forest.save(tmp_path / "forest.json")
    for copy in (LumardTrees.load(tmp_path / "forest.json"), pickle.loads(pickle.dumps(forest))):
        assert type(copy) is kind and copy.get_params() == forest.get_params()
        np.testing.assert_array_equal(copy.predict(frame), forest.predict(frame))
        np.testing.assert_array_equal(copy.apply(frame), forest.apply(frame))
        if kind is TAOForestClassifier:
            np.testing.assert_array_equal(np.concatenate(copy.predict_proba(frame), axis=None),
                                          np.concatenate(forest.predict_proba(frame), axis=None))
        assert list(copy.feature_names_in_) == ["x0", "x1", "size"]
        assert copy.oob_score_ == forest.oob_score_ and copy.max_depth_ == forest.max_depth_
        np.testing.assert_array_equal(copy.estimator_seeds_, forest.estimator_seeds_)
    assert forest.apply(frame).shape == (120, 25)


def test_a_forest_of_linear_leaves_saves_them_and_older_files_load_with_constant_leaves(tmp_path):
    rng = np.random.default_rng(0)
    X = rng.uniform(-1, 1, size=(200, 3)).astype(np.float32)
    y = np.where(X[:, 0] > 0, 2 * X[:, 1], -X[:, 2])
    forest = TAOForestRegressor(n_estimators=5, max_depth=2, leaf_model="linear", random_state=0).fit(X, y)
    assert all(tree.structure.has_linear_leaves for tree in forest.estimators_)
    forest.save(tmp_path / "forest.json")
    description = json.loads((tmp_path / "forest.json").read_text())
    assert (description["format_version"], description["params"]["leaf_model"]) == (3, "linear")
    copy = LumardTrees.load(tmp_path / "forest.json")
    assert copy.leaf_model == "linear"
    np.testing.assert_array_equal(copy.predict(X), forest.predict(X))
    constant = TAOForestRegressor(n_estimators=5, max_depth=2, random_state=0).fit(X, y).to_dict()
    constant["params"].pop("leaf_model")  # as files from before linear leaves hold them
    assert TAOForestRegressor.from_dict(constant).leaf_model == "constant"
    with pytest.raises(ValueError, match='leaf_model="linear" needs criterion="squared_error"'):
        TAOForestRegressor(2, criterion="absolute_error", leaf_model="linear").fit(X, y)


@pytest.mark.parametrize("params, message", [
    ({"bootstrap": False, "oob_score": True, "max_depth": 3}, "leave rows out"),
    ({"bootstrap": False}, "leave rows out"),
    ({"max_features": 9}, "max_features=9 is more than the 4 input columns"),
    ({"class_weight": {"low": 0, "mid": 0, "high": 0}, "max_samples": 10}, "at least one non-zero"),
])
def test_refusals(blobs, params, message):
    with pytest.raises(ValueError, match=message):
        TAOForestClassifier(n_estimators=2, **params).fit(*blobs)
