import io

import numpy as np
import pytest

import LumardTrees
import Pombrel
from LumardTrees import ClassificationLumardTree, RegressionLumardTree
from pombrel_cli.experiment import refine_by_sweeps
from pombrel_cli.main import main
from pombrel_cli.progress import ProgressBar


def _flowers_csv(path, rng, n=240):
    """String labels, a categorical column with missing cells, a numeric column with missing cells."""
    lines = ["size,colour,weight,kind"]
    for _ in range(n):
        colour = rng.choice(["red", "green", "blue"])
        size, weight = rng.normal(size=2)
        kind = "rose" if (colour == "red" and size > 0) or weight > 1 else ("tulip" if size < -0.5 else "lily")
        size_cell = "" if rng.random() < 0.05 else f"{size:.3f}"
        colour_cell = "NA" if rng.random() < 0.05 else colour
        lines.append(f"{size_cell},{colour_cell},{weight:.3f},{kind}")
    path.write_text("\n".join(lines) + "\n")
    return path


def _run(capsys, *args):
    status = main([str(a) for a in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def test_demo_runs_end_to_end(tmp_path, capsys):
    figure = tmp_path / "demo.png"
    status, out, err = _run(capsys, "demo", "--quick", "--plot", figure)
    assert status == 0, err
    for heading in ("Breast cancer", "squared loss", "absolute loss"):
        assert heading in out
    assert "lambda_=0.03" in out and "test accuracy" in out and "test R^2" in out and "test MAE" in out
    assert f"Figure written to {figure}" in out
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_demo_without_figure_writes_none(tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    status, out, _ = _run(capsys, "demo", "--quick", "--no-plot")
    assert status == 0
    assert "Figure" not in out and not list(tmp_path.iterdir())


def _xor_classification(rng, n=400):
    X = rng.normal(size=(n, 4)).astype(np.float32)
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0.3)).astype(np.int64)
    flip = rng.random(n) < 0.1
    return X, np.where(flip, 1 - y, y)


@pytest.mark.parametrize(
    "make_tree, lambda_",
    [
        (lambda: ClassificationLumardTree(max_depth=5), 0.0),
        (lambda: ClassificationLumardTree(max_depth=5), 0.02),  # installs pass-through routers
        (lambda: ClassificationLumardTree(max_depth=2, router_max_leaves=4, pair_candidates=3), 0.005),
        (lambda: RegressionLumardTree("absolute_error", max_depth=4), 0.05),
    ],
)
def test_sweeps_one_call_at_a_time_give_the_tree_of_one_call(rng, make_tree, lambda_):
    X, y = _xor_classification(rng)
    if isinstance(make_tree(), RegressionLumardTree):
        y = (y + 0.3 * X[:, 2]).astype(np.float32)
    stepwise, whole = make_tree().fit(X, y), make_tree().fit(X, y)
    stream = io.StringIO()
    sweeps = refine_by_sweeps(stepwise, X, y, lambda_, 10, ProgressBar("refining", 10, stream, enabled=True))
    Pombrel.Pombrel(whole, X, y, n_runs=10, lambda_=lambda_)
    assert stepwise.to_dict() == whole.to_dict()
    assert sweeps < 10
    assert [f"sweep {k}" in stream.getvalue() for k in range(1, sweeps + 2)] == [True] * sweeps + [False]


def test_refine_reads_labels_categories_and_missing_cells(tmp_path, capsys, rng):
    data = _flowers_csv(tmp_path / "flowers.csv", rng)
    status, out, err = _run(capsys, "refine", data, "--target", "kind", "--categorical", "colour", "--lambda", "0.02",
                            "--plot", tmp_path / "f.png")
    assert status == 0, err
    assert "Task: classification of 'kind' (it holds text" in out
    assert "classes lily, rose, tulip" in out
    assert "1 categorical as 3 one-hot columns" in out
    rows = [line.split() for line in out.splitlines() if line.startswith(("fitted tree", "lambda_="))]
    assert [r[0] for r in rows] == ["fitted", "lambda_=0.02"]
    assert all(0.5 < float(r[-6]) <= 1.0 for r in rows)  # test accuracy, far above chance
    assert (tmp_path / "f.png").exists()


def test_jobs_refine_the_same_model(tmp_path, capsys, rng):
    data = _flowers_csv(tmp_path / "flowers.csv", rng)
    saved = []
    for jobs in ("1", "-1"):
        path = tmp_path / f"model{jobs}.json"
        status, _, err = _run(capsys, "refine", data, "--target", "kind", "--categorical", "colour", "--lambda", "0.01",
                              "-j", jobs, "--save", path)
        assert status == 0, err
        saved.append(path.read_text())
    assert saved[0] == saved[1]
    status, _, err = _run(capsys, "refine", data, "--target", "kind", "--jobs", "0")
    assert status == 2 and "expected a non-zero whole number" in err


def test_refine_infers_regression_and_drops_rows_without_target(tmp_path, capsys, rng):
    X = rng.normal(size=(150, 2))
    target = [f"{v:.4f}" for v in 3 * X[:, 0] + X[:, 1] ** 2]
    target[5] = ""
    lines = ["a,b,y"] + [f"{a:.4f},{b:.4f},{t}" for (a, b), t in zip(X, target)]
    (tmp_path / "r.csv").write_text("\n".join(lines))
    status, out, err = _run(capsys, "refine", tmp_path / "r.csv", "--target", "y", "--criterion", "absolute_error",
                            "--lambda", "0")
    assert status == 0, err
    assert "Task: regression of 'y' (it holds numbers with 149 distinct values" in out
    assert "Dropped 1 rows whose target is missing." in out
    assert "train MAE" in out


def test_lambda_auto_reports_and_marks_its_choice(tmp_path, capsys, rng):
    data = _flowers_csv(tmp_path / "flowers.csv", rng)
    status, out, err = _run(capsys, "refine", data, "--target", "kind", "--categorical", "colour")
    assert status == 0, err
    assert "valid accuracy" in out
    marked = [line for line in out.splitlines() if line.startswith("lambda_=") and " * " in line + " "]
    assert len(marked) == 1
    chosen = marked[0].split()[0].removeprefix("lambda_=")
    assert f"* lambda_ auto: chose {chosen}," in out


def test_save_show_predict_round_trip(tmp_path, capsys, rng):
    data = _flowers_csv(tmp_path / "flowers.csv", rng)
    model = tmp_path / "model.json"
    status, out, err = _run(capsys, "refine", data, "--target", "kind", "--categorical", "colour", "--lambda", "0.05",
                            "--save", model)
    assert status == 0, err
    tree = LumardTrees.load(model)  # the tree part stays a plain LumardTrees file
    assert list(tree.classes_) == ["lily", "rose", "tulip"]

    status, shown, err = _run(capsys, "show", model)
    assert status == 0, err
    assert "Features: size, colour (categories blue, green, red), weight" in shown
    assert "'kind' (classes lily, rose, tulip)" in shown
    reported = tree.compacted(merge_equal_leaves=True)  # refined with lambda_ > 0
    assert f"; {reported.n_leaves} leaves, depth {reported.depth};" in shown
    assert shown.count("|--- class ") == reported.n_leaves
    assert "|--- colour " in shown and "|--- size " in shown and "class rose (" in shown

    # Columns in another order, no target, an unseen category and missing cells.
    rows = [("0.5", "red", "1.0"), ("2.0", "purple", ""), ("-1", "", "-1"), ("0.1", "blue", "0.3")]
    (tmp_path / "new.csv").write_text("weight,colour,size\n" + "".join(",".join(r) + "\n" for r in rows))
    status, out, err = _run(capsys, "predict", model, tmp_path / "new.csv", "--output", tmp_path / "p.csv")
    assert status == 0, err
    assert "1 cells of 'colour' hold categories the model has not seen" in err
    written = (tmp_path / "p.csv").read_text().splitlines()
    nan = float("nan")
    X = np.array([[1.0, 0, 0, 1, 0.5], [nan, 0, 0, 0, 2.0], [-1, 0, 0, 0, -1], [0.3, 1, 0, 0, 0.1]], dtype=np.float32)
    assert written == ["kind", *tree.predict(X).tolist()]

    status, printed, _ = _run(capsys, "predict", model, tmp_path / "new.csv")
    assert printed.splitlines() == written

    (tmp_path / "partial.csv").write_text("weight,size\n1,2\n")
    status, _, err = _run(capsys, "predict", model, tmp_path / "partial.csv")
    assert status == 2 and "has no column 'colour' (a feature of the model)" in err and err.count("\n") == 1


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


BAD_CSV = {
    "empty.csv": "",
    "short_row.csv": "a,b,y\n1,2,0\n3,1\n",
    "text_cell.csv": "a,b,y\n1,2,0\n3,oops,1\n4,5,0\n",
    "header_only.csv": "a,b,y\n",
    "good.csv": "a,b,y\n" + "".join(f"{i},{i % 3},{i % 2}\n" for i in range(20)),
    "not_a_tree.json": '{"format_version": 1, "type": "Forest"}',
    "broken.json": '{"format_version": 1,',
}


@pytest.mark.parametrize(
    "args, message",
    [
        (["refine", "{dir}/missing.csv", "--target", "y"], "no such file"),
        (["refine", "{dir}/empty.csv", "--target", "y"], "is empty"),
        (["refine", "{dir}/header_only.csv", "--target", "y"], "no data rows"),
        (["refine", "{dir}/good.csv", "--target", "nope"], "has no column 'nope'"),
        (["refine", "{dir}/good.csv", "--target", "y", "--categorical", "z"], "has no column 'z'"),
        (["refine", "{dir}/text_cell.csv", "--target", "y"], "line 3: column 'b' holds 'oops', which is not a number"),
        (["refine", "{dir}/short_row.csv", "--target", "y"], "line 3: 2 cells, but the header has 3 columns"),
        (["refine", "{dir}/good.csv", "--target", "y", "--test-size", "1.5"], "--test-size must lie strictly"),
        (["refine", "{dir}/good.csv", "--target", "y", "--test-size", "0"], "--test-size must lie strictly"),
        (["refine", "{dir}/good.csv", "--target", "y", "--task", "regression", "--criterion", "gini"],
         "--criterion gini does not suit regression"),
        (["refine", "{dir}", "--target", "y"], "it is a directory"),
        (["refine", "{dir}/good.csv", "--target", "y", "--save", "{dir}/no/such/dir/m.json"], "cannot write the model"),
        (["show", "{dir}/good.csv"], "is not a model file: invalid JSON"),
        (["show", "{dir}/broken.json"], "is not a model file: invalid JSON"),
        (["show", "{dir}/not_a_tree.json"], "is not a model file LumardTrees can load"),
        (["predict", "{dir}/missing.json", "{dir}/good.csv"], "no such file"),
    ],
)
def test_bad_input_ends_with_one_line_and_status_2(tmp_path, capsys, args, message):
    for name, text in BAD_CSV.items():
        (tmp_path / name).write_text(text)
    status, _, err = _run(capsys, *[a.format(dir=tmp_path) for a in args])
    assert status == 2
    assert err.count("\n") == 1 and err.startswith("pombrel: error: ")
    assert message in err and "Traceback" not in err


def test_usage_errors_exit_with_status_2(capsys):
    status, _, err = _run(capsys, "refine", "data.csv")
    assert status == 2
    assert "--target" in err and "Traceback" not in err
