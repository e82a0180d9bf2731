import itertools
import math
import re

import numpy as np
import pytest

import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree, TAOClassifier, TAORegressor
from LumardTrees import _selection as selection


def _oblique_routers(model):
    nodes = model.tree_.to_dict()["tree"]["nodes"]
    return sum((node["router"] or {}).get("kind") == "oblique" for node in nodes if not node["is_leaf"])


def test_penalty_grid_starts_at_zero_and_spans_one_sample_to_the_largest_penalty():
    for rows in (50, 1_000, 100_000):
        grid = selection.penalty_grid(rows)
        assert grid[0] == 0 and grid[1] == pytest.approx(1 / rows) and grid[-1] == pytest.approx(selection.MAX_PENALTY)
        assert len(grid) == selection.PENALTY_POINTS + 1 and np.all(np.diff(grid) > 0)


@pytest.mark.parametrize("max_depth", ["auto", None, 10])
def test_a_depth_two_truth_is_found_whatever_the_start(max_depth, rng):
    X = rng.normal(size=(800, 5)).astype(np.float32)
    y = (X[:, 0] > 0.3) & (X[:, 1] > -0.2)
    model = TAOClassifier(max_depth=max_depth, random_state=0).fit(X, y)
    assert (model.get_depth(), model.get_n_leaves()) == (2, 3)
    fresh = rng.normal(size=(2000, 5)).astype(np.float32)
    assert model.score(fresh, (fresh[:, 0] > 0.3) & (fresh[:, 1] > -0.2)) > 0.99
    if max_depth == 10:
        assert model.max_depth_ == 10 and set(model.validation_curve_["depths"]) == {10}
    else:
        assert model.max_depth_ in selection.DEPTH_LADDER


def test_oblique_routers_are_kept_where_they_win_and_not_on_a_staircase(rng):
    X = rng.normal(size=(600, 4)).astype(np.float32)
    fresh = rng.normal(size=(3000, 4)).astype(np.float32)
    for truth, oblique_wins in ((lambda Z: Z[:, 0] + 0.8 * Z[:, 1] > 0.1, True),
                                (lambda Z: (Z[:, 0] > 0) & (Z[:, 1] > 0.5), False)):
        axis = TAOClassifier(random_state=0, oblique=False).fit(X, truth(X))
        oblique = TAOClassifier(random_state=0, oblique=True).fit(X, truth(X))
        # The search with oblique routers tries all that the one without does, on the same parts.
        assert oblique.validation_score_ >= axis.validation_score_
        if oblique_wins:
            assert _oblique_routers(oblique) >= 1 and oblique.get_n_leaves() < axis.get_n_leaves()
            assert oblique.score(fresh, truth(fresh)) > axis.score(fresh, truth(fresh)) + 0.02
        else:
            assert _oblique_routers(oblique) == 0
            assert oblique.tree_.to_dict()["tree"] == axis.tree_.to_dict()["tree"]


@pytest.mark.parametrize("columns, tries", [(4, True), (1, False)])
def test_oblique_auto_tries_oblique_routers_wherever_columns_can_be_weighed_together(columns, tries, rng, capsys,
                                                                                    tmp_path):
    X = rng.normal(size=(600, columns)).astype(np.float32)
    y = X[:, 0] + 0.8 * X[:, -1] * (columns > 1) > 0.1
    auto = TAOClassifier(random_state=0, verbose=1).fit(X, y)
    said = capsys.readouterr().out
    given = TAOClassifier(random_state=0, oblique=tries).fit(X, y)
    assert auto.tree_.to_dict()["tree"] == given.tree_.to_dict()["tree"]
    assert auto.oblique_ == given.oblique_ == tries  # an oblique start wins where it is tried
    assert ("oblique routers are not tried: one column" in said) != tries
    auto.save(tmp_path / "auto.json")
    assert TAOClassifier.load(tmp_path / "auto.json").oblique_ == tries


# The absolute-error growth sums in float32, whose rounding only a power of two scales exactly.
@pytest.mark.parametrize("criterion, scale", [("squared_error", 1000), ("absolute_error", 1024)])
@pytest.mark.parametrize("split_penalty", [0.02, "auto"])
def test_regression_penalties_are_in_units_of_the_target_spread(criterion, scale, split_penalty, rng):
    X = rng.normal(size=(400, 3)).astype(np.float32)
    y = np.sin(2 * X[:, 0]) + X[:, 1] * (X[:, 2] > 0) + 0.3 * rng.normal(size=400)
    y = (np.round(16 * y) / 16).astype(np.float32)  # sixteenths: exact in float32 at either scale
    # Axis-aligned: an oblique router's weights are solved in floating point, to where rounding may tip a sample.
    small = TAORegressor(criterion, split_penalty=split_penalty, random_state=0, oblique=False).fit(X, y)
    large = TAORegressor(criterion, split_penalty=split_penalty, random_state=0, oblique=False).fit(X, scale * y)
    assert (large.split_penalty_, large.max_depth_) == (small.split_penalty_, small.max_depth_)
    assert (large.get_n_leaves(), large.get_depth()) == (small.get_n_leaves(), small.get_depth())
    np.testing.assert_array_equal(large.apply(X), small.apply(X))
    np.testing.assert_allclose(large.predict(X), scale * small.predict(X), rtol=1e-4)


def test_a_given_regression_penalty_is_priced_at_that_share_of_the_spread(rng):
    X = rng.normal(size=(300, 3)).astype(np.float32)
    y = (X[:, 0] + 0.5 * rng.normal(size=300)).astype(np.float32)
    model = TAORegressor(max_depth=4, split_penalty=0.05).fit(X, y)
    tree = RegressionLumardTree(max_depth=4).fit(X, y)
    Pombrel.Pombrel(tree, X, y, lambda_=0.05 * float(np.var(y.astype(np.float64))), penalty_scope="tree")
    assert model.tree_.to_dict()["tree"] == tree.compacted(merge_equal_leaves=True).to_dict()["tree"]


def test_large_data_validates_on_one_held_out_part(monkeypatch, capsys, rng):
    monkeypatch.setattr(selection, "HOLDOUT_ROWS", 500)
    X = rng.normal(size=(600, 3)).astype(np.float32)
    model = TAOClassifier(max_depth=3, random_state=0, verbose=1).fit(X, X[:, 0] > 0)
    assert "on 1 validation part by accuracy," in capsys.readouterr().out
    assert set(model.validation_curve_["parts"]) == {1}


def _chosen(model):
    curve = model.validation_curve_
    return ((curve["depths"] == model.max_depth_) & (curve["oblique"] == model.oblique_)
            & (curve["penalties"] == model.split_penalty_) & (curve["parts"] == curve["parts"].max())
            & (curve["rows"] == curve["rows"].max()))


@pytest.mark.parametrize("rows, parts", [(400, 10), (3_000, 5)])
def test_rounds_give_the_surviving_starts_more_rows_then_more_parts(rows, parts, monkeypatch, rng):
    monkeypatch.setattr(selection, "FIRST_ROUND_ROWS", 500)
    X = rng.normal(size=(rows, 4)).astype(np.float32)
    y = X[:, 0] * X[:, 1] + X[:, 2] + 0.3 * rng.normal(size=rows) > 0
    model = TAOClassifier(random_state=0, oblique=False).fit(X, y)
    curve = model.validation_curve_
    fitting = rows * (selection.VALIDATION_FOLDS - 1) // selection.VALIDATION_FOLDS
    planned = selection.plan_rounds(fitting, rows - fitting, parts)
    assert [r.rows or fitting for r in planned] == sorted(r.rows or fitting for r in planned)
    first = -(-selection.LEAST_VALIDATION_ROWS // (rows - fitting))  # parts that hold enough validation rows
    assert {round.parts for round in planned} == {*(max(c, first) for c in selection.PART_COUNTS if c < parts), parts}
    assert set(np.unique(curve["rows"])) <= {*(r.rows for r in planned if r.rows), fitting, fitting + 1}
    assert curve["parts"][_chosen(model)].tolist() == [parts]  # the choice is validated on every part
    assert (curve["parts"] < parts).any()  # starts left behind after the first rounds
    assert curve["scores"][_chosen(model)][0] == model.validation_score_
    if rows > 1000:  # the first round fits every start on a sample of the first part's fitting rows
        assert curve["rows"].min() == 500 and len(np.unique(curve["depths"][curve["rows"] == 500])) >= 2


def _trial(depth, scores_per_part, leaves, sizes=None, linear=False):
    trial = selection.Trial(selection.Start(depth, False, linear), None, np.array([0.0, 0.01]))
    for scores in scores_per_part:
        n = len(scores)
        trial.evaluations.append(selection.Evaluation(np.array(scores), np.full(n, 0.01), np.array(leaves, float),
                                                      np.array(leaves if sizes is None else sizes, float), depth))
    return trial


@pytest.mark.parametrize("rule, depth, penalty", [("one_se", 2, 0.01), ("best", 4, 0.0)])
def test_one_standard_error_rule_chooses_the_smaller_of_two_depths_that_tie_within_noise(rule, depth, penalty):
    # Depth 4 scores best on average, but within one standard error of it (over the three parts) depth 2 at the
    # larger penalty does about as well with a third of the leaves.
    shallow = _trial(2, [[0.80, 0.86], [0.82, 0.90], [0.81, 0.85]], [6, 4])
    deep = _trial(4, [[0.88, 0.85], [0.86, 0.84], [0.90, 0.86]], [12, 10])
    trial, k = selection.choose([shallow, deep], rule)
    assert (trial.start.depth, trial.penalties[k]) == (depth, penalty)
    assert selection.choose([shallow, _trial(4, [[0.99, 0.98]] * 3, [12, 10])], "one_se")[0].start.depth == 4


def test_one_standard_error_rule_counts_the_weights_of_linear_leaves():
    # Two linear leaves holding ten weights score best, but within one standard error a tree of six constant
    # leaves does about as well: it is the smaller, though it has more leaves.
    linear = _trial(1, [[0.90, 0.89], [0.88, 0.87], [0.92, 0.91]], [2, 2], sizes=[12, 10], linear=True)
    constant = _trial(3, [[0.89, 0.88], [0.87, 0.86], [0.91, 0.90]], [6, 5])
    trial, k = selection.choose([linear, constant], "one_se")
    assert (trial.start.linear, trial.leaves[k], trial.sizes[k]) == (False, 6, 6)
    assert selection.choose([linear, constant], "best")[0] is linear


@pytest.mark.parametrize("truth, leaf_model, leaves", [
    (lambda X: np.where(X[:, 0] > 0.2, 2 * X[:, 1] - X[:, 2], 1 - X[:, 1]), "linear", 2),
    (lambda X: 2.0 * (X[:, 0] > 0.2) + (X[:, 1] > -0.3), "constant", 4),
], ids=["piecewise linear", "steps"])
def test_auto_chooses_linear_leaves_for_a_piecewise_linear_target_and_constant_ones_for_steps(truth, leaf_model,
                                                                                             leaves, rng):
    X = rng.uniform(-1, 1, size=(400, 4)).astype(np.float32)
    y = truth(X) + 0.1 * rng.normal(size=400)
    model = TAORegressor(random_state=0).fit(X, y)
    assert (model.leaf_model_, model.get_n_leaves()) == (leaf_model, leaves)
    curve = model.validation_curve_
    assert set(curve["linear"]) == {False, True}  # both kinds were validated
    assert np.any(curve["sizes"][curve["linear"]] > curve["leaves"][curve["linear"]])  # their weights counted
    structure = model.tree_.structure
    if leaf_model == "linear":  # one split between the two planes, each leaf on the columns of its plane
        leaf_columns = [set(structure.of(structure.leaf_term_columns, structure.leaf_term_offsets, node))
                        for node in np.flatnonzero(structure.is_leaf)]
        assert sorted(leaf_columns, key=len) == [{1}, {1, 2}]
    assert structure.has_linear_leaves == (leaf_model == "linear")
    fresh = rng.uniform(-1, 1, size=(2000, 4)).astype(np.float32)
    assert model.score(fresh, truth(fresh)) > 0.98


@pytest.mark.parametrize("linear, penalty", [(False, 0.1), (True, 0.01)])
@pytest.mark.parametrize("rule", ["one_se", "best"])
def test_linear_leaves_take_the_middle_of_the_penalties_that_give_one_tree(rule, linear, penalty):
    # The same tree (size and score) from 0.001 to 0.1, a smaller one after: the constant start takes the
    # largest of the tied penalties, the linear one their middle, away from where a weight only just pays.
    penalties = np.array([0.0, 0.001, 0.01, 0.1, 0.3])
    trial = selection.Trial(selection.Start(1, False, linear), None, penalties)
    trial.evaluations.append(selection.Evaluation(np.array([0.90, 0.95, 0.95, 0.95, 0.70]), np.full(5, 0.01),
                                                  np.array([2.0, 1, 1, 1, 1]), np.array([12.0, 9, 9, 9, 4]), 1))
    chosen, k = selection.choose([trial], rule)
    assert penalties[k] == penalty


def test_one_standard_error_rule_as_the_estimator_applies_it(rng):
    X = rng.normal(size=(300, 6)).astype(np.float32)
    y = (X[:, 0] > 0) ^ (X[:, 1] > 0.3)
    y = np.where(rng.random(300) < 0.15, ~y, y)
    one_se = TAOClassifier(random_state=0, oblique=False).fit(X, y)
    best = TAOClassifier(random_state=0, oblique=False, selection="best").fit(X, y)
    curve = one_se.validation_curve_
    final = curve["parts"] == curve["parts"].max()
    top = np.argmax(np.where(final, curve["scores"], -np.inf))
    within = final & (curve["scores"] >= curve["scores"][top] - curve["errors"][top] - 1e-12)
    assert curve["sizes"][_chosen(one_se)][0] == curve["sizes"][within].min()
    assert best.validation_score_ == curve["scores"][top] >= one_se.validation_score_
    assert one_se.get_n_leaves() <= best.get_n_leaves()


def test_sizes_count_the_compacted_leaves_and_each_oblique_routers_further_weights(rng):
    X = rng.normal(size=(500, 5)).astype(np.float32)
    y = X[:, 0] + 0.7 * X[:, 1] - 0.5 * X[:, 2] > 0
    model = TAOClassifier(random_state=0, oblique=True).fit(X, y)
    chosen = _chosen(model)
    nodes = model.tree_.to_dict()["tree"]["nodes"]
    extra = sum(len(node["router"]["rows"]) - 1 for node in nodes
                if not node["is_leaf"] and node["router"]["kind"] == "oblique")
    assert model.oblique_ and extra > 0
    # The chosen start's curve holds what its trees were on the parts; the kept tree is one more of its kind.
    assert model.validation_curve_["sizes"][chosen][0] - model.validation_curve_["leaves"][chosen][0] > 0
    assert model.get_n_leaves() + extra > model.get_n_leaves()


def _deeper_with_more_rows(tasks, log):
    """Evaluations whose best depth grows with the rows a start is grown on, so that later rounds climb."""
    log.append(tasks)
    evaluations = []
    for task in tasks:
        best_depth = 2 + 2 * math.log(((task.rows or 20_000) / 1_000), 3)
        score = 0.9 - 0.002 * (task.start.depth - best_depth) ** 2 + 0.004 * task.start.oblique + 0.001 * task.part \
            - 0.002 * task.start.linear
        leaves = np.array([2.0 ** task.start.depth, 2.0 ** (task.start.depth - 1)])
        evaluations.append(selection.Evaluation(np.array([score, score - 0.001]), np.full(2, 0.0005), leaves, leaves,
                                                task.start.depth))
    return evaluations


@pytest.mark.parametrize("n_parts", [1, 3])
def test_work_done_ahead_for_idle_workers_changes_no_choice(n_parts):
    runs = {}
    for batch in (1, 2, 4):
        log = []
        search = selection.Search(run_all=lambda tasks: _deeper_with_more_rows(tasks, log),
                                  penalties=lambda rows: np.array([0.0, 1.0 / rows]), fitting_rows=20_000,
                                  validation_rows=5_000, n_parts=n_parts, selection="one_se",
                                  report=lambda *_: None, batch=batch)
        choice = search.run(selection.ladders(None, True, (False, True)))
        tasks = [(task.start, task.part, task.rows) for batch_tasks in log for task in batch_tasks]
        assert len(set(tasks)) == len(tasks)  # nothing is evaluated twice
        later = [batch_tasks for batch_tasks in log if batch_tasks[0].rows != selection.FIRST_ROUND_ROWS]
        runs[batch] = choice, len(later)
    (one, batches_one), (two, _), (four, batches_four) = runs.values()
    for other in (two, four):
        assert (other.start, other.penalty, other.score) == (one.start, one.penalty, one.score)
        for key, values in one.curve().items():
            np.testing.assert_array_equal(other.curve()[key], values, err_msg=key)
    assert batches_four < batches_one  # climbs found their first rung done


def test_verbose_numbers_each_stage_among_those_planned(capsys, rng):
    X = rng.normal(size=(200, 3)).astype(np.float32)
    TAORegressor(max_depth=2, random_state=0).fit(X, X[:, 0])
    assert capsys.readouterr().out == ""
    TAORegressor(random_state=0, verbose=1).fit(X, X[:, 0] + X[:, 1])
    lines = capsys.readouterr().out.splitlines()
    assert all(re.match(r"\[TAORegressor\] +\d+\.\d\d s  ", line) for line in lines)
    assert "choosing the tree on 10 validation parts by R^2" in lines[0]
    stages = [re.search(r"\[(\d+)/(\d+)\] depth \d+( oblique)? \((constant|linear) leaves\) on [\d,]+ rows, \d+ "
                        r"parts?: best R\^2 -?\d\.\d{4} with \d+ leaves", line) for line in lines[1:-2]]
    assert all(stages)
    numbers = [int(stage[1]) for stage in stages]
    assert numbers == list(range(1, len(numbers) + 1))
    assert int(stages[-1][2]) == len(numbers)  # the last stage is the last planned
    assert all(int(stage[2]) >= int(stage[1]) for stage in stages)
    assert all(line.endswith(" s left") for line in lines[1:-2])
    assert re.search(r"refining a tree of depth \d+.* with .*(constant|linear) leaves on all 200 rows", lines[-2])
    assert lines[-1].endswith("done")
    assert {stage[4] for stage in stages} == {"constant", "linear"}  # each stage names its leaves


@pytest.mark.parametrize("kind", ["classification", "regression"])
def test_the_oblique_cache_changes_no_result(kind, rng):
    X = rng.normal(size=(300, 5)).astype(np.float32)
    X[::17, 3] = np.nan
    signal = X[:, 0] - 0.7 * X[:, 1] + np.nan_to_num(X[:, 3]) * X[:, 2]
    y = signal.astype(np.float32) if kind == "regression" else np.digitize(signal, [-0.5, 0.5])
    grown = (RegressionLumardTree if kind == "regression" else ClassificationLumardTree)(max_depth=3).fit(X, y)
    cache = Pombrel.ObliquePathCache(capacity=8)
    plain, cached = grown.compacted(), grown.compacted()
    # Back down the path too, so that entries are met again, on paths of two shapes that must not answer each other.
    for lambda_, path in itertools.product((0.0, 0.001, 0.004, 0.01, 0.004),
                                           ({}, {"oblique_points": 5, "oblique_tolerance": 1e-3})):
        for tree, options in ((plain, {}), (cached, {"oblique_cache": cache})):
            Pombrel.Pombrel(tree, X, y, lambda_=lambda_, oblique=True, penalty_scope="tree", **path, **options)
        assert cached.to_dict()["tree"] == plain.to_dict()["tree"]
    assert cache.hits > 0 and len(cache) <= 8
    assert _oblique_routers_of(plain) > 0


def _oblique_routers_of(tree):
    return sum((node["router"] or {}).get("kind") == "oblique" for node in tree.to_dict()["tree"]["nodes"])


def test_the_oblique_cache_is_checked():
    X = np.zeros((4, 2), dtype=np.float32)
    tree = ClassificationLumardTree().fit(X, [0, 1, 0, 1])
    with pytest.raises(TypeError, match="oblique_cache must be a Pombrel.ObliquePathCache or None"):
        Pombrel.Pombrel(tree, X, np.array([0, 1, 0, 1]), oblique=True, oblique_cache={})
    with pytest.raises(ValueError, match="capacity must be at least 1"):
        Pombrel.ObliquePathCache(capacity=0)


def test_the_estimators_cap_the_columns_of_every_weighted_sum(rng):
    X = rng.normal(size=(500, 6)).astype(np.float32)
    y = X[:, :5] @ np.array([1.0, 0.8, -0.6, 0.5, 0.4]) > 0

    def terms(model):
        return [len(node["router"]["rows"]) for node in model.tree_.to_dict()["tree"]["nodes"]
                if not node["is_leaf"] and node["router"]["kind"] == "oblique"]

    fixed = {"max_depth": 1, "split_penalty": 0.0, "oblique": True}
    assert max(terms(TAOClassifier(**fixed).fit(X, y))) > 2
    assert max(terms(TAOClassifier(max_oblique_features=2, **fixed).fit(X, y))) == 2
