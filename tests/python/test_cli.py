import json
import os
import re
import subprocess
import sys

from dataclasses import replace

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import r2_score

import LumardTrees
from LumardTrees import (
    ClassificationLumardTree,
    RegressionLumardTree,
    TAOClassifier,
    TAOForestClassifier,
    export_text,
)
from LumardTrees._validation_curve import chosen_start
from pombrel_cli import refine_command
from pombrel_cli.demo import CASES, _load
from pombrel_cli.main import EXIT_BROKEN_PIPE, main
from pombrel_cli.modelling import fit, split_rows


def _survey(rng, n=240):
    """Numbers with missing cells, yes/no answers, factor levels, an identifier and a text target."""
    age = rng.normal(40, 12, n).round(1)
    smoker = rng.choice(["yes", "no"], n)
    ticket = rng.choice(["1st", "2nd", "3rd"], n)
    risk = (age > 45).astype(int) + (smoker == "yes") + (ticket == "3rd")
    frame = pd.DataFrame({"id": np.arange(1000, 1000 + n), "age": age, "smoker": smoker, "ticket": ticket,
                          "outcome": np.where(risk >= 2, "ill", "well")})
    frame.loc[rng.random(n) < 0.05, "age"] = np.nan
    return frame


def _csv(path, frame, **options):
    frame.to_csv(path, index=False, **options)
    return path


def _run(capsys, *args):
    status = main([str(a) for a in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def _table_rows(out):
    return [line.split() for line in out.splitlines() if line.startswith(("fitted tree", "refined", "lambda_=", "oblique,", "defaults,"))]


def _record_figures(monkeypatch):
    """The title and panel titles of every figure rendered from now on."""
    import pombrel_cli.figure

    rendered, render = [], pombrel_cli.figure.render_figure

    def recording(path, trees, sweeps, *, title):
        rendered.append((title, [panel.title for panel in [*trees, *sweeps]]))
        return render(path, trees, sweeps, title=title)

    monkeypatch.setattr(pombrel_cli.figure, "render_figure", recording)
    return rendered


def test_demo_runs_end_to_end(tmp_path, capsys, monkeypatch):
    figure = tmp_path / "demo.png"
    rendered = _record_figures(monkeypatch)
    status, out, err = _run(capsys, "demo", "--quick", "--plot", figure)
    assert status == 0, err
    for heading in ("Breast cancer", "squared loss", "absolute loss"):
        assert heading in out
    for column in ("test accuracy", "valid accuracy", "test R^2", "test MAE"):
        assert column in out
    rows = _table_rows(out)
    assert sum(" ".join(r).startswith("lambda_=") and "*" in r for r in rows) == 3  # one choice per data set
    assert sum(r[0] in ("oblique,", "defaults,") for r in rows) == 3  # the tree of the defaults
    assert f"Figure written to {figure}" in out
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    [(title, panels)] = rendered
    names = {case.title.split(":")[0] for case in CASES}
    assert title and all(any(name in panel for name in names) for panel in panels), panels


def test_demo_without_figure_writes_none(tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    status, out, _ = _run(capsys, "demo", "--quick", "--no-plot")
    assert status == 0
    assert "Figure" not in out and not list(tmp_path.iterdir())


def test_auto_model_is_the_model_refined_at_its_choice():
    # The demo reports the auto model in the row of the penalty it chose, in place of a fit at that penalty.
    case = CASES[0]
    X, y = _load(case.loader, quick=True)
    data = split_rows(X, y, 0.3, 0, stratify=True)
    auto, _ = fit(case.setup, data, "auto")
    direct, _ = fit(replace(case.setup, max_depth=auto.max_depth_), data, auto.split_penalty_)
    assert auto.tree_.to_dict() == direct.tree_.to_dict()


def test_refine_takes_text_columns_as_categories_with_only_a_target(tmp_path, capsys, rng):
    data = _csv(tmp_path / "survey.csv", _survey(rng).drop(columns="id"))
    status, out, err = _run(capsys, "refine", data, "--target", "outcome", "--lambda", "0.01")
    assert status == 0, err
    assert "3 feature columns (1 numeric, 2 categorical: smoker, ticket)" in out
    assert "Task: classification of 'outcome' (it holds text" in out and "classes ill, well" in out
    assert "leaves  depth" in out
    refined = next(r for r in _table_rows(out) if r[0] == "refined,")
    assert float(refined[-5]) > 0.8  # test accuracy: the rule is learnable
    baseline = next(line.split() for line in out.splitlines() if line.startswith("majority class"))
    assert float(baseline[2]) < float(refined[-5]) and "warning" not in err


def test_a_tree_of_one_class_is_set_beside_the_majority_class_and_warned_of(tmp_path, capsys, rng):
    frame = pd.DataFrame(rng.normal(size=(400, 3)), columns=["a", "b", "c"]).assign(
        y=np.where(rng.random(400) < 0.94, "no", "yes"))
    status, out, err = _run(capsys, "refine", _csv(tmp_path / "skewed.csv", frame), "--target", "y", "--lambda", "0.1")
    assert status == 0, err
    rows = [re.split(r"\s{2,}", line) for line in out.splitlines() if line.startswith(("refined", "majority class "))]
    assert [row[:5] for row in rows] == [["refined, lambda_=0.1, oblique", *rows[1][1:5]],
                                         ["majority class", *rows[1][1:5]]]
    assert rows[1][3:] == ["1", "0"]  # the baseline is a tree of one leaf, whose accuracies the refined tree has
    assert err == ("pombrel: warning: the refined tree predicts 'no' for every row, as the majority class does; "
                   "a smaller --lambda keeps more splits\n")


@pytest.mark.parametrize("weights, weighed", [("balanced", "balanced"), ("yes:15,no:1", {"yes": 15.0, "no": 1.0})])
def test_class_weights_reach_the_estimator_and_its_file(weights, weighed, tmp_path, capsys, rng):
    X = rng.normal(size=(400, 3))
    frame = pd.DataFrame(X, columns=["a", "b", "c"]).assign(y=np.where(X[:, 0] + rng.normal(size=400) > 2.2, "yes",
                                                                        "no"))
    data, model = _csv(tmp_path / "skewed.csv", frame), tmp_path / "model.json"
    status, _, err = _run(capsys, "refine", data, "--target", "y", "--class-weight", weights, "--save", model)
    assert status == 0 and "warning" not in err, err  # weighed, the rare class is worth a split
    assert LumardTrees.load(model).class_weight == weighed


@pytest.mark.parametrize("target, weights, message", [
    ("y", "maybe:2", "pombrel: error: --class-weight names 'maybe', not among the classes of the target: no, yes"),
    ("a", "balanced", "pombrel: error: --class-weight weighs classes: it needs a classification"),
    ("y", "yes:-1", "argument --class-weight: expected 'balanced' or LABEL:WEIGHT pairs"),  # argparse's usage too
])
def test_bad_class_weights_are_refused(target, weights, message, tmp_path, capsys, rng):
    frame = pd.DataFrame(rng.normal(size=(60, 2)), columns=["a", "b"]).assign(y=["yes", "no"] * 30)
    status, _, err = _run(capsys, "refine", _csv(tmp_path / "d.csv", frame), "--target", target,
                          "--class-weight", weights)
    assert status == 2 and message in err


@pytest.mark.parametrize(
    "target, options, reason, warned",
    [
        (lambda k: k % 10, [], "it holds 10 distinct whole numbers, at most 20", True),
        (lambda k: k % 10, ["--task", "regression"], "as given", False),
        (lambda k: k % 3, [], "it holds 3 distinct whole numbers, at most 20", False),
        (lambda k: k % 30, [], "it holds numbers with 30 distinct values, more than 20", False),
        (lambda k: k % 7 / 2, [], "it holds numbers with 7 distinct values, not all whole", False),
    ],
)
def test_the_task_and_why(tmp_path, capsys, target, options, reason, warned):
    k = np.arange(300)
    frame = pd.DataFrame({"a": k % 11, "b": k % 13, "y": target(k)})
    status, out, err = _run(capsys, "refine", _csv(tmp_path / "t.csv", frame), "--target", "y", "--lambda", "0",
                            "--max-depth", "2", *options)
    assert status == 0, err
    assert f"({reason}; --task to change)" in out
    assert ("pass --task regression" in err) == warned and err.count("\n") == warned


def test_columns_of_codes_are_reported_as_categorical(tmp_path, capsys, rng):
    frame = pd.DataFrame({"a": rng.normal(size=200), "b": rng.normal(size=200), "code": rng.integers(1, 4, 200)})
    frame["y"] = (frame["code"] == 2) ^ (frame["a"] > 0)
    data, model = _csv(tmp_path / "codes.csv", frame), tmp_path / "model.json"
    status, out, err = _run(capsys, "refine", data, "--target", "y", "--categorical", "code", "--save", model)
    assert status == 0, err
    assert "3 feature columns (2 numeric, 1 categorical: code)" in out
    status, shown, _ = _run(capsys, "show", model)
    assert "Features: a, b, code (categories 1, 2, 3)" in shown


def test_predict_reads_the_columns_of_a_model_fitted_on_an_array_by_position(tmp_path, capsys, rng):
    X = np.column_stack([rng.normal(size=(300, 2)), rng.integers(1, 4, 300)]).astype(np.float32)
    model = TAOClassifier(categorical_features=[2], split_penalty=0.0, random_state=0).fit(X, X[:, 2] == 2)
    model.save(tmp_path / "array.json")
    frame = pd.DataFrame(X[:20], columns=["p", "q", "code"]).assign(key=np.arange(20), code=lambda f: f["code"].astype(int))
    status, out, err = _run(capsys, "predict", tmp_path / "array.json", _csv(tmp_path / "rows.csv", frame), "--id", "key")
    assert status == 0, err
    written = pd.read_csv(pd.io.common.StringIO(out))
    assert written["key"].tolist() == list(range(20))
    assert written["prediction"].tolist() == model.predict(X[:20]).tolist()
    status, shown, _ = _run(capsys, "show", tmp_path / "array.json")
    assert "Features (read by position): x[0], x[1], x[2] (categories 1, 2, 3)" in shown


def test_parquet_semicolons_and_commas_give_the_same_model(tmp_path, capsys, rng):
    frame = _survey(rng)
    files = [_csv(tmp_path / "comma.csv", frame), _csv(tmp_path / "semicolon.csv", frame, sep=";"),
             _csv(tmp_path / "tab.txt", frame, sep="\t")]
    frame.to_parquet(tmp_path / "survey.parquet")
    files.append(tmp_path / "survey.parquet")
    models = []
    for k, data in enumerate(files):
        status, _, err = _run(capsys, "refine", data, "--target", "outcome", "--id", "id", "--save", tmp_path / f"{k}.json")
        assert status == 0, err
        models.append(json.loads((tmp_path / f"{k}.json").read_text()))
    assert all(model == models[0] for model in models[1:])


def test_sep_that_does_not_split_the_header_gets_a_hint(tmp_path, capsys, rng):
    data = _csv(tmp_path / "semicolon.csv", _survey(rng), sep=";")
    status, _, err = _run(capsys, "refine", data, "--target", "outcome", "--sep", ",")
    assert status == 2 and err.count("\n") == 1
    assert "pass --sep ';'" in err


def test_parquet_without_pyarrow_names_the_extra(tmp_path, capsys, rng, monkeypatch):
    _survey(rng).to_parquet(tmp_path / "survey.parquet")
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    status, _, err = _run(capsys, "refine", tmp_path / "survey.parquet", "--target", "outcome")
    assert status == 2 and "pip install 'pombrel[parquet]'" in err


def test_drop_id_and_predict_with_identifiers_and_probabilities(tmp_path, capsys, rng):
    frame = _survey(rng).assign(noise=rng.normal(size=240))
    data, model = _csv(tmp_path / "survey.csv", frame), tmp_path / "model.json"
    status, out, err = _run(capsys, "refine", data, "--target", "outcome", "--id", "id", "--drop", "noise",
                            "--save", model)
    assert status == 0, err
    assert "Left out: id (identifier), noise." in out
    estimator = LumardTrees.load(model)  # the file is the TAO estimator's own
    assert list(estimator.feature_names_in_) == ["age", "smoker", "ticket"]

    status, predicted, err = _run(capsys, "predict", model, data)
    assert status == 0, err
    features, truth = frame[["age", "smoker", "ticket"]], frame["outcome"]
    assert err == (f"pombrel: note: accuracy on the 240 rows of {data} that hold 'outcome': "
                   f"{estimator.score(features, truth):.3f} (the most common class alone: "
                   f"{truth.value_counts(normalize=True).max():.3f})\n")
    written = pd.read_csv(pd.io.common.StringIO(predicted))
    assert list(written.columns) == ["id", "outcome"]
    assert written["id"].tolist() == frame["id"].tolist()
    assert written["outcome"].tolist() == estimator.predict(frame[["age", "smoker", "ticket"]]).tolist()

    status, shares, err = _run(capsys, "predict", model, data, "--proba", "--output", tmp_path / "p.csv")
    assert status == 0, err
    shares = pd.read_csv(tmp_path / "p.csv")
    assert list(shares.columns) == ["id", "P(outcome=ill)", "P(outcome=well)"]
    probabilities = shares.iloc[:, 1:].to_numpy()
    np.testing.assert_allclose(probabilities.sum(axis=1), 1.0, rtol=1e-6)
    assert (np.array(["ill", "well"])[probabilities.argmax(axis=1)] == written["outcome"]).all()


def test_save_show_predict_round_trip(tmp_path, capsys, rng):
    data, model = _csv(tmp_path / "survey.csv", _survey(rng)), tmp_path / "model.json"
    status, _, err = _run(capsys, "refine", data, "--target", "outcome", "--drop", "id", "--lambda", "0.01",
                          "--penalty-scope", "node", "--save", model)
    assert status == 0, err
    text = model.read_text()
    json.loads(text, parse_constant=lambda name: pytest.fail(f"{name} is not strict JSON"))
    estimator = LumardTrees.load(model)
    assert estimator.penalty_scope == "node" and list(estimator.classes_) == ["ill", "well"]

    status, shown, err = _run(capsys, "show", model)
    assert status == 0, err
    assert "Features: age, smoker (categories no, yes), ticket (categories 1st, 2nd, 3rd)" in shown
    assert "TAOClassifier for 'outcome' (classes ill, well); 3 input columns" in shown
    assert f"{estimator.get_n_leaves()} leaves, depth {estimator.get_depth()}; lambda_=0.01, penalty scope node" in shown
    assert shown.count("|--- class ") == estimator.get_n_leaves()

    # Columns in another order, no target, an unseen category and missing cells.
    new = pd.DataFrame({"ticket": ["1st", "4th", None, "3rd"], "smoker": ["no", "yes", "yes", None],
                        "age": [30.0, 60.0, np.nan, 50.0]})
    status, out, err = _run(capsys, "predict", model, _csv(tmp_path / "new.csv", new), "--output", tmp_path / "p.csv")
    assert status == 0, err
    assert err == "pombrel: note: 1 cells of 'ticket' hold categories the model has not seen; they count as missing\n"
    written = (tmp_path / "p.csv").read_text().splitlines()
    assert written == ["outcome", *estimator.predict(new[["age", "smoker", "ticket"]]).tolist()]


def test_show_cuts_branches_below_max_depth(tmp_path, capsys, rng):
    data, model = _csv(tmp_path / "survey.csv", _survey(rng)), tmp_path / "model.json"
    status, _, err = _run(capsys, "refine", data, "--target", "outcome", "--id", "id", "--lambda", "0", "--no-oblique",
                          "--save", model)
    assert status == 0, err
    assert LumardTrees.load(model).get_depth() > 2 and not LumardTrees.load(model).oblique_
    status, whole, _ = _run(capsys, "show", model)
    status, cut, _ = _run(capsys, "show", model, "--max-depth", "1")
    assert status == 0 and "truncated branch" not in whole and "truncated branch" in cut
    rules = [line for line in cut.splitlines() if line.startswith("|")]
    assert max(line.count("|") for line in rules) == 3  # the root's split, its children's, and a cut below
    shown = [line for line in rules if "truncated branch" not in line]
    assert [line for line in whole.splitlines() if line in shown] == shown  # the rules shown, as shown in full


def test_oblique_refinement_is_saved_and_shown(tmp_path, capsys, rng):
    data, model = _csv(tmp_path / "survey.csv", _survey(rng)), tmp_path / "model.json"
    status, out, err = _run(capsys, "refine", data, "--target", "outcome", "--id", "id", "--oblique",
                            "--lambda", "0", "--save", model)
    assert status == 0, err
    assert "refined, lambda_=0, oblique" in out and "The refined tree routes " in out
    assert LumardTrees.load(model).oblique
    status, shown, _ = _run(capsys, "show", model)
    assert status == 0 and "oblique routers allowed" in shown


def test_jobs_refine_the_same_model(tmp_path, capsys, rng):
    data = _csv(tmp_path / "survey.csv", _survey(rng))
    saved = []
    for jobs in ("1", "-1"):
        path = tmp_path / f"model{jobs}.json"
        status, _, err = _run(capsys, "refine", data, "--target", "outcome", "--id", "id", "-j", jobs, "--save", path)
        assert status == 0, err
        saved.append(json.loads(path.read_text())["tree"])
    assert saved[0] == saved[1]
    status, _, err = _run(capsys, "refine", data, "--target", "outcome", "--jobs", "0")
    assert status == 2 and "expected a non-zero whole number" in err


def test_lambda_auto_reports_the_curve_and_marks_its_choice(tmp_path, capsys, rng):
    data, model = _csv(tmp_path / "survey.csv", _survey(rng)), tmp_path / "model.json"
    status, out, err = _run(capsys, "refine", data, "--target", "outcome", "--id", "id", "--save", model)
    assert status == 0, err
    assert "valid accuracy" in out
    curve = [r for r in _table_rows(out) if r[0].startswith("lambda_=")]
    estimator = LumardTrees.load(model)
    chosen_start = ((estimator.validation_curve_["depths"] == estimator.max_depth_)
                    & (estimator.validation_curve_["oblique"] == estimator.oblique_))
    assert len(curve) == np.count_nonzero(chosen_start & (estimator.validation_curve_["parts"] == 10))
    assert f"auto chose the depth of the fitted tree and lambda_ by validation on 10 folds" in out
    assert f"lambda_ auto, from a tree of depth {estimator.max_depth_}:" in out
    marked = [r[0] for r in curve if r[1] == "*"]
    assert marked == [f"lambda_={r}" for r in [out.split("lambda_ auto chose ")[1].split(",")[0]]]
    assert f"refined, lambda_={marked[0].removeprefix('lambda_=')}{', oblique' * estimator.oblique_} *" in out


@pytest.mark.parametrize("option, linear", [([], True), (["--leaf-model", "linear"], True),
                                            (["--leaf-model", "constant"], False)])
def test_leaf_model_reaches_the_regressor_and_the_report_says_what_the_leaves_are(option, linear, tmp_path, capsys,
                                                                                 rng):
    X = rng.uniform(-1, 1, size=(300, 3))
    frame = pd.DataFrame(X, columns=["area", "age", "floor"]).assign(
        price=np.where(X[:, 0] > 0, 3 * X[:, 1], -X[:, 2]) + 0.05 * rng.normal(size=300))
    data, model = _csv(tmp_path / "houses.csv", frame), tmp_path / "model.json"
    status, out, err = _run(capsys, "refine", data, "--target", "price", *option, "--save", model)
    assert status == 0, err
    saved = LumardTrees.load(model)
    assert saved.leaf_model_ == ("linear" if linear else "constant")
    chosen = chosen_start(saved)  # the start whose curve of penalties the report shows
    assert set(saved.validation_curve_["linear"][chosen]) == {linear}
    assert len([r for r in _table_rows(out) if r[0].startswith("lambda_=")]) == np.count_nonzero(chosen)
    refined = next(line for line in out.splitlines() if line.startswith("refined, "))
    assert ("linear leaves" in refined) == linear
    assert ("The refined tree's leaves are linear models of the columns" in out) == linear
    assert ("(chosen by validation)" in out) == (not option)
    assert ("and the kind of leaves by validation" in out) == (not option)
    assert (" linear: " in out.split("from each starting depth: ")[1]) == linear  # the starts with linear leaves


def test_regression_with_rows_without_target_and_an_empty_column(tmp_path, capsys, rng):
    X = rng.normal(size=(150, 2))
    frame = pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "blank": np.nan, "y": 3 * X[:, 0] + X[:, 1] ** 2})
    frame.loc[5, "y"] = np.nan
    status, out, err = _run(capsys, "refine", _csv(tmp_path / "r.csv", frame), "--target", "y",
                            "--criterion", "absolute_error", "--lambda", "0")
    assert status == 0, err
    assert "Task: regression of 'y' (it holds numbers with 149 distinct values" in out
    assert "Dropped 1 rows whose target is missing." in out
    assert "Left out: blank (no values)." in out and "train MAE" in out
    assert err == "pombrel: note: column 'blank' holds no value at all; it is left out\n"


def test_predict_scores_a_regression_on_the_rows_that_hold_the_target(tmp_path, capsys, rng):
    X = rng.normal(size=(150, 2))
    frame = pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "y": 3 * X[:, 0] + X[:, 1] ** 2})
    data, model = _csv(tmp_path / "r.csv", frame), tmp_path / "model.json"
    status, _, err = _run(capsys, "refine", data, "--target", "y", "--lambda", "0", "--save", model)
    assert status == 0, err
    frame.loc[:9, "y"] = np.nan
    status, _, err = _run(capsys, "predict", model, _csv(data, frame), "--output", tmp_path / "p.csv")
    assert status == 0, err
    predicted = pd.read_csv(tmp_path / "p.csv")["y"].to_numpy()
    expected = r2_score(frame["y"][10:], predicted[10:])
    assert err == f"pombrel: note: R^2 on the 140 rows of {data} that hold 'y': {expected:.3f}\n"


def test_a_text_cell_in_a_column_of_numbers_is_pointed_out(tmp_path, capsys):
    rows = "".join(f"{i},{i % 7},{i % 2}\n" for i in range(40))
    (tmp_path / "typo.csv").write_text("a,b,y\n1,oops,0\n" + rows)
    status, out, err = _run(capsys, "refine", tmp_path / "typo.csv", "--target", "y", "--lambda", "0")
    assert status == 0
    assert "column 'b' is read as categories: " in err and "line 2 holds 'oops', which is not a number" in err


def test_show_and_predict_read_trees_saved_from_python(tmp_path, capsys, rng):
    X = rng.normal(size=(200, 2)).astype(np.float32)
    y = (X[:, 0] + X[:, 1] > 0).astype(np.int64)
    ClassificationLumardTree(max_depth=2).fit(X, y).save(tmp_path / "plain.json")
    status, shown, _ = _run(capsys, "show", tmp_path / "plain.json")
    assert status == 0
    assert "|--- x[0] <=" in shown or "|--- x[1] <=" in shown
    RegressionLumardTree().fit(X, np.ones(200)).save(tmp_path / "stump.json")
    status, shown, _ = _run(capsys, "show", tmp_path / "stump.json")
    assert status == 0 and "; 1 leaf, depth 0" in shown
    (tmp_path / "rows.csv").write_text("p,q\n1,1\n-1,-1\n")
    status, out, _ = _run(capsys, "predict", tmp_path / "plain.json", tmp_path / "rows.csv")
    assert status == 0 and out.splitlines() == ["prediction", "1", "0"]


def test_show_numbers_the_nodes_of_a_tree_saved_from_python_as_its_apply_does(tmp_path, capsys, rng):
    X = rng.normal(size=(600, 3)).astype(np.float32)
    tree = ClassificationLumardTree(max_depth=5).fit(X, ((X[:, 0] > 0) & (X[:, 1] > 0) | (X[:, 2] > 1)).astype(int))
    tree.save(tmp_path / "plain.json")
    numbers = lambda text: re.findall(r"\(node (\d+)\)", text)  # those of the truncated branches
    status, shown, _ = _run(capsys, "show", tmp_path / "plain.json", "--max-depth", 1)
    assert status == 0 and numbers(shown) == numbers(export_text(tree, max_depth=1))
    assert numbers(shown) != numbers(export_text(tree.compacted(), max_depth=1))  # compacting renumbers them
    node = int(numbers(shown)[0])
    status, below, _ = _run(capsys, "show", tmp_path / "plain.json", "--node", node)
    assert status == 0 and below.endswith(export_text(tree, node=node))


def _view_data(page):
    return json.loads(re.search(r'id="tree-data">(.*?)</script>', page.read_text(encoding="utf-8"), re.S).group(1))


def test_show_writes_the_interactive_view(tmp_path, capsys, rng):
    data, model, page = _csv(tmp_path / "survey.csv", _survey(rng)), tmp_path / "model.json", tmp_path / "view.html"
    status, _, err = _run(capsys, "refine", data, "--target", "outcome", "--id", "id", "--save", model)
    assert status == 0, err
    status, out, err = _run(capsys, "show", model, "--html", page)
    assert status == 0, err
    assert f"View written to {page}" in out and "|---" not in out
    view = _view_data(page)
    estimator = LumardTrees.load(model)
    assert view["title"] == "TAOClassifier for 'outcome'" and view["curve"]["points"]
    assert len(view["nodes"]) == estimator.tree_.n_nodes
    assert {name for node in view["nodes"] for name in node["columns"]} <= {"age", "smoker", "ticket"}

    X = pd.DataFrame(rng.normal(size=(200, 2)), columns=["p", "q"])
    ClassificationLumardTree(max_depth=3).fit(X, (X["p"] > 0) ^ (X["q"] > 0.3)).save(tmp_path / "plain.json")
    status, _, err = _run(capsys, "show", tmp_path / "plain.json", "--html", page)
    view = _view_data(page)
    assert status == 0 and view["curve"] is None
    assert {name for node in view["nodes"] for name in node["columns"]} == {"p", "q"}
    leaves = {node["id"] for node in view["nodes"] if not node["children"]}
    assert leaves == set(LumardTrees.load(tmp_path / "plain.json").apply(X))  # numbered as the tree numbers them
    status, _, err = _run(capsys, "show", model, "--html", tmp_path / "nowhere" / "view.html")
    assert status == 2 and "--html" in err and "does not exist" in err


def test_show_reads_one_tree_of_a_forest_and_the_subtree_below_a_node(tmp_path, capsys, rng):
    frame = _survey(rng)
    forest = TAOForestClassifier(n_estimators=2, max_depth=3, random_state=0).fit(frame[["age", "smoker", "ticket"]],
                                                                                   frame["outcome"])
    forest.save(tmp_path / "forest.json")
    status, first, _ = _run(capsys, "show", tmp_path / "forest.json")
    assert status == 0 and "tree 0 of 2" in first and "|--- " in first and "x[" not in first
    deep = max(range(2), key=lambda k: forest.estimators_[k].get_depth())
    status, cut, _ = _run(capsys, "show", tmp_path / "forest.json", "--tree", deep, "--max-depth", 0)
    assert status == 0 and f"tree {deep} of 2" in cut
    node = int(cut.split("(node ")[1].split(")")[0])
    status, below, _ = _run(capsys, "show", tmp_path / "forest.json", "--tree", deep, "--node", node)
    _, whole, _ = _run(capsys, "show", tmp_path / "forest.json", "--tree", deep)
    rules = [line for line in below.splitlines() if line.startswith("|")]
    assert status == 0 and rules and all("|   " + line in whole.splitlines() for line in rules)
    page = tmp_path / "tree.html"
    status, out, err = _run(capsys, "show", tmp_path / "forest.json", "--tree", deep, "--html", page)
    view = _view_data(page)
    assert status == 0 and f"tree {deep} of 2" in out and view["title"].endswith(f", tree {deep} of 2"), err
    leaves = {node["id"] for node in view["nodes"] if not node["children"]}
    assert set(forest.apply(frame[["age", "smoker", "ticket"]])[:, deep].tolist()) <= leaves  # numbered as apply does
    assert {name for node in view["nodes"] for name in node["columns"]} <= {"age", "smoker", "ticket"}
    for args, message in [(("show", tmp_path / "forest.json", "--tree", 2), "holds trees 0 to 1"),
                          (("show", tmp_path / "forest.json", "--node", 99), "--node 99: not one of the"),
                          (("show", tmp_path / "forest.json", "--node", 0, "--html", page), "--node is for the text"),
                          (("predict", tmp_path / "forest.json", _csv(tmp_path / "rows.csv", frame)), "--tree I")]:
        status, _, err = _run(capsys, *args)
        assert status == 2 and message in err, err


def _first_format_file(path, rng):
    """A model file as the command's first version wrote it: a bare tree on one-hot columns, labels set on
    the tree, and the command's own list of input columns."""
    X = np.column_stack([rng.normal(size=300), np.eye(3)[rng.integers(0, 3, 300)]]).astype(np.float32)
    labels = np.array(["lily", "rose", "tulip"])[np.argmax(X[:, 1:], axis=1)]
    tree = ClassificationLumardTree(max_depth=3, categorical_features=[[1, 2, 3]]).fit(X, labels)
    tree.save(path)
    document = json.loads(path.read_text())
    document["pombrel"] = {"format": 1, "lambda_": 0.05,
                           "features": [{"name": "size", "kind": "numeric"},
                                        {"name": "colour", "kind": "categorical", "categories": ["blue", "green", "red"]}],
                           "target": {"name": "kind", "task": "classification", "classes": ["lily", "rose", "tulip"]}}
    path.write_text(json.dumps(document))
    return tree


def test_model_files_of_the_first_format_still_load(tmp_path, capsys, rng):
    tree = _first_format_file(tmp_path / "old.json", rng)
    status, shown, err = _run(capsys, "show", tmp_path / "old.json")
    assert status == 0, err
    assert "Features: size, colour (categories blue, green, red)" in shown
    assert "ClassificationLumardTree for 'kind' (classes lily, rose, tulip)" in shown and "lambda_=0.05" in shown
    assert "colour is" in shown
    new = pd.DataFrame({"colour": ["red", "blue", "green", None], "size": [0.1, 2.0, -1.0, 0.0]})
    status, out, err = _run(capsys, "predict", tmp_path / "old.json", _csv(tmp_path / "new.csv", new))
    assert status == 0, err
    X = np.array([[0.1, 0, 0, 1], [2.0, 1, 0, 0], [-1.0, 0, 1, 0], [0.0, 0, 0, 0]], dtype=np.float32)
    assert out.splitlines() == ["kind", *tree.predict(X).tolist()]


BAD_FILES = {
    "empty.csv": "",
    "short_row.csv": "a,b,y\n1,2,0\n3,1\n",
    "long_row.csv": "a,b,y\n1,2,0\n3,1,2,9\n",
    "infinite.csv": "a,b,y\n1,2,0\n\n3,1,1\n4,-inf,0\n",
    "header_only.csv": "a,b,y\n",
    "twice.csv": "a,b,a\n1,2,0\n",
    "dates.parquet": None,
    "good.csv": "a,b,y\n" + "".join(f"{i},{i % 3},{i % 2}\n" for i in range(20)),
    "words.csv": "a,b,y\n" + "".join(f"{i},w{i},{i % 2}\n" for i in range(120)),
    "regression.csv": "a,y\n" + "".join(f"{i},{i * 0.37:.2f}\n" for i in range(40)),
    "texts.csv": "a,y\n1,ok\n2,bad\n",
    "not_a_tree.json": '{"format_version": 1, "type": "Forest"}',
    "broken.json": '{"format_version": 1,',
}


@pytest.fixture
def bad_files(tmp_path, capsys):
    for name, text in BAD_FILES.items():
        if text is not None:
            (tmp_path / name).write_text(text)
    pd.DataFrame({"when": pd.to_datetime(["2024-01-01", "2024-01-02"]), "y": [0, 1]}).to_parquet(
        tmp_path / "dates.parquet")
    main(["refine", str(tmp_path / "good.csv"), "--target", "y", "--lambda", "0", "--save", str(tmp_path / "good.json")])
    main(["refine", str(tmp_path / "regression.csv"), "--target", "y", "--lambda", "0",
          "--save", str(tmp_path / "regression.json")])
    document = json.loads((tmp_path / "good.json").read_text())
    damaged = {"mismatch.json": {**document, "encoding": {**document["encoding"],
                                                          "columns": document["encoding"]["columns"][:-1]},
                                 "feature_names": document["feature_names"][:-1]},
               "no_curve.json": {**document, "validation_curve": []},
               "no_penalty.json": {key: value for key, value in document.items() if key != "split_penalty"},
               "bad_section.json": {**document, "pombrel": {**document["pombrel"], "target": [1]}}}
    for name, broken in damaged.items():
        (tmp_path / name).write_text(json.dumps(broken))
    (tmp_path / "deep.json").write_text("[" * 100_000 + "]" * 100_000)
    (tmp_path / "folder.png").mkdir()
    capsys.readouterr()
    return tmp_path


@pytest.mark.parametrize(
    "args, message",
    [
        (["refine", "{dir}/missing.csv", "--target", "y"], "no such file"),
        (["refine", "{dir}", "--target", "y"], "it is a directory"),
        (["refine", "{dir}/empty.csv", "--target", "y"], "is empty"),
        (["refine", "{dir}/header_only.csv", "--target", "y"], "no data rows"),
        (["refine", "{dir}/twice.csv", "--target", "y"], "the header names column 'a' twice"),
        (["refine", "{dir}/short_row.csv", "--target", "y"], "line 3: 2 cells, but the header has 3 columns"),
        (["refine", "{dir}/long_row.csv", "--target", "y"], "line 3: 4 cells, but the header has 3 columns"),
        (["refine", "{dir}/infinite.csv", "--target", "y"], "infinite.csv, line 5: column 'b' holds -inf"),
        (["refine", "{dir}/dates.parquet", "--target", "y"], "column 'when' holds dates or times"),
        (["refine", "{dir}/good.csv", "--target", "nope"], "has no column 'nope' (given as --target)"),
        (["refine", "{dir}/good.csv", "--target", "y", "--categorical", "z"], "has no column 'z'"),
        (["refine", "{dir}/good.csv", "--target", "y", "--drop", "a,b"], "no feature columns besides the target"),
        (["refine", "{dir}/good.csv", "--target", "y", "--id", "y"], "--id names the target 'y'"),
        (["refine", "{dir}/words.csv", "--target", "y"],
         "column 'b' holds 120 distinct values, more than --max-categories 100"),
        (["refine", "{dir}/good.csv", "--target", "y", "--categorical", "a", "--max-categories", "5"],
         "column 'a' holds 20 distinct values, more than --max-categories 5"),
        (["refine", "{dir}/texts.csv", "--target", "y", "--task", "regression"],
         "line 2: target 'y' holds 'ok', but regression needs numbers"),
        (["refine", "{dir}/good.csv", "--target", "y", "--test-size", "1.5"], "--test-size must lie strictly"),
        (["refine", "{dir}/good.csv", "--target", "y", "--task", "regression", "--criterion", "gini"],
         "--criterion gini does not suit regression"),
        (["refine", "{dir}/good.csv", "--target", "y", "--leaf-model", "linear"],
         "--leaf-model linear fits a linear model of the columns in each leaf of a regression"),
        (["refine", "{dir}/regression.csv", "--target", "y", "--criterion", "absolute_error", "--leaf-model",
          "linear"], 'leaf_model="linear" needs criterion="squared_error"'),
        (["refine", "{dir}/good.csv", "--target", "y", "--save", "{dir}/no/such/dir/m.json"], "does not exist"),
        (["refine", "{dir}/good.csv", "--target", "y", "--plot", "{dir}/folder.png"], "it is a directory"),
        (["refine", "{dir}/good.csv", "--target", "y", "--plot", "{dir}/f.xyz"], "matplotlib cannot write .xyz"),
        (["demo", "--plot", "{dir}/no/such/dir/demo.png"], "does not exist"),
        (["show", "{dir}/good.csv"], "is not a model file: invalid JSON"),
        (["show", "{dir}/broken.json"], "is not a model file: invalid JSON"),
        (["show", "{dir}/not_a_tree.json"], "is not a model file LumardTrees can load"),
        (["show", "{dir}/mismatch.json"], "encoding: makes 1 columns, but the tree reads 2"),
        (["show", "{dir}/deep.json"], "is not a model file: its JSON is nested too deep"),
        (["show", "{dir}/no_curve.json"], "is not a model file LumardTrees can load"),
        (["predict", "{dir}/no_penalty.json", "{dir}/good.csv"], "is not a model file LumardTrees can load"),
        (["predict", "{dir}/bad_section.json", "{dir}/good.csv"], "its 'pombrel' section is damaged"),
        (["refine", "{dir}/good.csv", "--target", "nope", "--save", "{dir}/good.json"], "has no column 'nope'"),
        (["predict", "{dir}/good.json", "{dir}/words.csv", "--output", "{dir}/texts.csv"], "which is not a number"),
        (["predict", "{dir}/missing.json", "{dir}/good.csv"], "no such file"),
        (["predict", "{dir}/good.json", "{dir}/good.csv", "--output", "{dir}/no/such/dir/p.csv"], "does not exist"),
        (["predict", "{dir}/good.json", "{dir}/words.csv"], "line 2: column 'b' holds 'w0', which is not a number"),
        (["predict", "{dir}/good.json", "{dir}/regression.csv"], "has no column 'b' (a feature of the model)"),
        (["predict", "{dir}/good.json", "{dir}/good.csv", "--id", "nope"], "has no column 'nope' (given as --id)"),
        (["predict", "{dir}/regression.json", "{dir}/regression.csv", "--proba"], "--proba needs a classification"),
    ],
)
def test_bad_input_ends_with_one_line_and_status_2_writing_nothing(bad_files, capsys, args, message):
    before = _contents(bad_files)
    status, out, err = _run(capsys, *[a.format(dir=bad_files) for a in args])
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("pombrel: error: ")
    assert message in err and "Traceback" not in err
    assert _contents(bad_files) == before


def _contents(folder):
    """Every path below `folder` with the bytes of the files among them."""
    return {path: path.is_file() and path.read_bytes() for path in folder.rglob("*")}


def _closed_pipe_run(*args):
    """The command run in a process of its own whose standard output nobody reads: the pipe's read end is
    closed before it starts."""
    reading, writing = os.pipe()
    os.close(reading)
    try:
        done = subprocess.run([sys.executable, "-m", "pombrel_cli.main", *map(str, args)], stdout=writing,
                              stderr=subprocess.PIPE, text=True, timeout=300)
    finally:
        os.close(writing)
    return done.returncode, done.stderr


def test_files_are_written_whatever_becomes_of_the_reader(bad_files):
    model, figure = bad_files / "good.json", bad_files / "figure.png"
    model.write_text("an old model")
    runs = [["refine", bad_files / "good.csv", "--target", "y", "--lambda", "0", "--save", model, "--plot", figure],
            ["predict", model, bad_files / "good.csv"], ["show", model], ["show", "--help"]]
    for args in runs:
        status, err = _closed_pipe_run(*args)
        assert status == EXIT_BROKEN_PIPE, err
        assert all(line.startswith("pombrel: note: ") for line in err.splitlines()), err  # no traceback
    assert LumardTrees.load(model).get_n_leaves() >= 1
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_predict_scores_a_target_that_holds_a_label_of_another_type(bad_files, capsys):
    # The model's classes are the numbers 0 and 1; the text "x" is a class it never predicts, not a fault.
    (bad_files / "stray.csv").write_text((bad_files / "good.csv").read_text().replace("\n0,0,0\n", "\n0,0,x\n"))
    status, out, err = _run(capsys, "predict", bad_files / "good.json", bad_files / "stray.csv")
    assert status == 0, err
    truth = pd.read_csv(bad_files / "stray.csv")["y"].astype(str)
    predicted = pd.read_csv(pd.io.common.StringIO(out))["y"].astype(str)
    assert truth[0] == "x" and err.startswith(
        f"pombrel: note: accuracy on the 20 rows of {bad_files / 'stray.csv'} that hold 'y': {(truth == predicted).mean():.3f}")


def test_interrupted_refinement_leaves_the_old_model(bad_files, capsys, monkeypatch):
    def interrupted(*args, **options):
        raise KeyboardInterrupt

    monkeypatch.setattr(refine_command, "fit", interrupted)
    before = _contents(bad_files)
    status, _, err = _run(capsys, "refine", bad_files / "good.csv", "--target", "y", "--save", bad_files / "good.json")
    assert status == 130 and err == "pombrel: interrupted\n"
    assert _contents(bad_files) == before


def test_usage_errors_and_version(capsys):
    status, _, err = _run(capsys, "refine", "data.csv")
    assert status == 2
    assert "--target" in err and "Traceback" not in err
    status, out, _ = _run(capsys, "--version")
    assert status == 0 and out.startswith("pombrel ")
    status, out, _ = _run(capsys, "show", "--help")
    assert status == 0 and "Print a saved model" in out and "a model saved by pombrel refine --save" in out


def test_lambda_auto_on_few_rows_says_it_did_not_validate(tmp_path, capsys):
    (tmp_path / "tiny.csv").write_text("a,y\n" + "".join(f"{i},{i % 2}\n" for i in range(30)))
    status, out, err = _run(capsys, "refine", tmp_path / "tiny.csv", "--target", "y")
    assert status == 0, err
    assert "valid accuracy" not in out and "without validating: too few training rows" in out



def test_lambda_labels_stay_inside_a_crowded_panel():
    """Points along the top edge leave no free place by the corner: a label then covers another, never the edge."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from pombrel_cli.figure import SweepPanel, _draw_sweep, _label_lambdas
    from pombrel_cli.modelling import Outcome

    outcomes = [Outcome("fitted tree", None, 30, test=0.905)]
    outcomes += [Outcome("refined", lambda_, leaves, test=score) for lambda_, leaves, score in
                 [(0.0, 30, 0.9), (0.0203, 30, 0.9), (0.0676, 29, 0.9), (0.135, 28, 0.9), (0.27, 27, 0.899),
                  (1.0, 2, 0.7)]]
    for size in [(4, 3), (6, 2), (10, 3)]:
        figure, axes = plt.subplots(figsize=size)
        try:
            panel = SweepPanel("crowded", "accuracy", True, outcomes)
            _draw_sweep(axes, panel)
            figure.canvas.draw()
            _label_lambdas(axes, panel)
            renderer = figure.canvas.get_renderer()
            frame = axes.get_window_extent(renderer)
            boxes = [text.get_window_extent(renderer) for text in axes.texts]
            assert len(boxes) == 5  # one label per point, the two lambda_ of the corner point together
            for box in boxes:
                assert frame.x0 <= box.x0 and box.x1 <= frame.x1 and frame.y0 <= box.y0 and box.y1 <= frame.y1, size
        finally:
            plt.close(figure)


def test_export_writes_sql_and_onnx_that_predict_as_the_saved_model(tmp_path, capsys, rng):
    import sqlite3

    onnxruntime = pytest.importorskip("onnxruntime")
    frame = _survey(rng)
    data, model = _csv(tmp_path / "survey.csv", frame), tmp_path / "model.json"
    assert _run(capsys, "refine", data, "--target", "outcome", "--id", "id", "--save", model)[0] == 0
    estimator = LumardTrees.load(model)
    features = frame[["age", "smoker", "ticket"]]

    status, sql, err = _run(capsys, "export", model, "--sql", "survey", "--proba")
    assert status == 0, err
    connection = sqlite3.connect(":memory:")
    frame.to_sql("survey", connection, index=False)
    result = pd.read_sql_query(sql, connection)
    connection.close()
    assert list(result.columns) == ["id", "prediction", "proba_ill", "proba_well"]  # the identifier given to refine
    assert result["prediction"].tolist() == estimator.predict(features).tolist()

    status, out, err = _run(capsys, "export", model, "--onnx", tmp_path / "model.onnx")
    assert status == 0, err
    assert "input X, float32 of 6 columns (age, smoker=no, smoker=yes, ticket=1st, ticket=2nd, ticket=3rd)" in out
    session = onnxruntime.InferenceSession(str(tmp_path / "model.onnx"), providers=["CPUExecutionProvider"])
    labels, _ = session.run(None, {"X": estimator.encoding_.encode(features)})
    assert labels.tolist() == estimator.predict(features).tolist()

    status, _, err = _run(capsys, "export", model)
    assert status == 2 and "one of the arguments --sql --onnx is required" in err
