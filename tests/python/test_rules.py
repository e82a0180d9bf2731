import re

import numpy as np
import pandas as pd
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings

from LumardTrees import (
    ClassificationLumardTree,
    RegressionLumardTree,
    TAOClassifier,
    TAORegressor,
    export_text,
    rules,
)
from LumardTrees._rules import NO_CONDITION
from random_trees import refined_trees

_RANDOM_TREES = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def _outputs(values, n_outputs):
    return np.asarray(values).reshape(len(values), n_outputs)


_TERM = re.compile(r" ([+-]) (\S+)\*x\[(\d+)\]")
_FILL = re.compile(r"x\[(\d+)\] = ([^,)]+)")


def _number(text):
    return float(text.replace(",", ""))


def _evaluated(model_text, X):
    """A linear leaf's model as the rule table writes it, at full precision and with raw weights, on the rows of
    X (columns named x[k]); NaN where a row misses a value the text does not fill in."""
    model, _, fills = model_text.partition(" (where missing: ")
    means = {int(column): _number(mean) for column, mean in _FILL.findall(fills)}
    total = np.full(len(X), _number(model.split(" ", 1)[0]))
    for sign, weight, column in _TERM.findall(model):
        values = X[:, int(column)].astype(np.float64)
        values = np.where(np.isfinite(values), values, means.get(int(column), np.nan))
        total += (-1 if sign == "-" else 1) * _number(weight) * values
    return total


def _assert_rules_predict(model, X):
    """Every row routed to a leaf by apply gets the prediction (and class shares) of that leaf's rule; a linear
    leaf's model, written in full, gives the row's prediction where the text says what its missing values take."""
    table, leaves = rules(model), model.apply(X)
    assert table.index.name == "node" and table.index.is_unique
    assert set(leaves) <= set(table.index)
    routed = table.loc[leaves]
    n_outputs = model.n_outputs_
    names = ["prediction"] if n_outputs == 1 else [f"prediction[{o}]" for o in range(n_outputs)]
    predicted = _outputs(model.predict(X), n_outputs)
    models = rules(model, precision=17, raw_weights=True).loc[leaves]
    for o, name in enumerate(names):
        if not np.issubdtype(predicted.dtype, np.floating):
            assert (routed[name].to_numpy() == predicted[:, o]).all()
            continue
        linear = np.array([isinstance(p, str) for p in routed[name]], dtype=bool)
        np.testing.assert_array_equal(routed[name][~linear].to_numpy(dtype=float), predicted[~linear, o])
        for text in set(models[name][linear]):
            rows = linear & (models[name] == text).to_numpy()
            got = _evaluated(text, X[rows])
            known = ~np.isnan(got)
            np.testing.assert_allclose(got[known], predicted[rows, o][known], rtol=1e-9,
                                       atol=1e-9 * np.abs(predicted[:, o]).max())
    if hasattr(model, "predict_proba"):
        probabilities = model.predict_proba(X)
        for o, shares in enumerate(probabilities if n_outputs > 1 else [probabilities]):
            columns = [c for c in table.columns if c.startswith("proba[" if n_outputs == 1 else f"proba[{o}][")]
            np.testing.assert_allclose(routed[columns].to_numpy(dtype=float), shares, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(table["share"].sum(), 1.0)
    return table


@_RANDOM_TREES
@given(refined_trees(linear_leaves=True))
def test_the_rule_of_a_leaf_predicts_what_the_tree_predicts_for_the_rows_routed_there(problem):
    table = _assert_rules_predict(problem.tree, problem.inputs)
    counts = np.bincount(problem.tree.apply(problem.X), minlength=problem.tree.n_nodes)
    if isinstance(problem.tree, RegressionLumardTree):  # the training rows that reached each leaf
        np.testing.assert_array_equal(table["samples"].to_numpy(), counts[table.index])


def _survey(rng, n=500):
    frame = pd.DataFrame({"age": rng.normal(45, 15, n), "income": rng.lognormal(10, 0.5, n),
                          "city": pd.Categorical(rng.choice(["Paris", "Lyon", "Nice", "Lille"], n))})
    frame.loc[rng.random(n) < 0.05, "age"] = np.nan
    signal = (frame["age"].fillna(45) > 50) ^ frame["city"].isin(["Paris", "Nice"])
    return frame, signal.to_numpy()


def _tao_classifier(rng):
    X, signal = _survey(rng)
    return TAOClassifier(random_state=0, oblique=False).fit(X, np.where(signal, "yes", "no")), X


def _tao_regressor(rng):
    X, signal = _survey(rng)
    y = 3 * signal + X["income"] / 1e4 + rng.normal(scale=0.2, size=len(X))
    # Constant leaves: a rule's leaf gives one value.
    return TAORegressor(random_state=0, oblique=False, leaf_model="constant").fit(X, y), X


def _oblique_classifier(rng):
    X = rng.normal(size=(600, 4))
    y = (X[:, 0] + 0.5 * X[:, 1] - X[:, 2] > 0).astype(int)
    model = TAOClassifier(random_state=0, oblique=True, max_depth=2).fit(X, y)
    assert "oblique" in model.tree_.structure.kind_names()
    return model, X


def _two_output_tree(rng):
    X = rng.normal(size=(300, 2))
    y = np.column_stack([X[:, 0] > 0, np.digitize(X[:, 1], [-0.5, 0.5])])
    return ClassificationLumardTree(max_depth=3).fit(X, y), X


def _text_paths(text):
    """Per leaf line of export_text's text, in order, the condition lines above it; the ``else`` of a sum
    written once (``if <sum> <= t``) as the comparison turned round, ``<sum> > t`` (the sums of these models
    met no missing value in training, so only the ``if`` side can say ``or missing``)."""
    path, paths, sums = [], [], {}
    for line in text.splitlines():
        depth, content = line.count("|"), line.split("|--- ", 1)[1]
        del path[depth - 1:]
        if content.startswith(("class ", "value ")):
            paths.append(list(path))
        elif content.startswith("if "):
            sums[depth] = content.removeprefix("if ")
            path.append(sums[depth])
        elif content == "else":
            subject, threshold = sums[depth].removesuffix(" or missing").rsplit(" <= ", 1)
            path.append(f"{subject} > {threshold}")
        else:
            path.append(content)
    return paths


@pytest.mark.parametrize("make", [_tao_classifier, _tao_regressor, _oblique_classifier, _two_output_tree])
def test_rules_read_as_export_text_and_predict_as_the_model(rng, make):
    model, X = make(rng)
    table = _assert_rules_predict(model, X)
    wrapped = lambda conditions: [f"({c})" if " or " in c and len(conditions) > 1 else c for c in conditions]
    assert table["rule"].tolist() == [" and ".join(wrapped(path)) for path in _text_paths(export_text(model))]


def test_regression_rules_give_the_mean_and_spread_of_the_weighted_training_targets(rng):
    X = rng.normal(size=(800, 3))
    y = 100 + 20 * X[:, 0] + rng.normal(scale=5, size=len(X))
    weights = rng.integers(1, 4, size=len(X)).astype(float)
    tree = RegressionLumardTree(max_depth=3).fit(X, y, sample_weight=weights)
    table, leaves = rules(tree), tree.apply(X)
    for leaf, row in table.iterrows():
        mine = leaves == leaf
        mean = np.average(y[mine], weights=weights[mine])
        spread = np.sqrt(np.average((y[mine] - mean) ** 2, weights=weights[mine]))
        # The tree keeps its sums in float32.
        assert row["mean"] == pytest.approx(mean, rel=1e-6) and row["spread"] == pytest.approx(spread, rel=1e-3)
    median = rules(RegressionLumardTree("absolute_error", max_depth=2).fit(X, y))
    assert median[["mean", "spread"]].isna().all().all() and median["prediction"].notna().all()


def test_a_leaf_no_training_row_reached_has_the_class_shares_predict_proba_gives(rng):
    X = rng.normal(size=(100, 2))
    description = ClassificationLumardTree(max_depth=1).fit(X, X[:, 0] > 0).to_dict()
    nodes = description["tree"]["nodes"]
    nodes[nodes[description["tree"]["root"]]["children"][1]]["class_weights"] = [[0.0, 0.0]]
    table = _assert_rules_predict(ClassificationLumardTree.from_dict(description), X)
    assert table[["proba[False]", "proba[True]"]].to_numpy().tolist()[1] == [0.5, 0.5]


def test_a_tree_of_one_leaf_has_one_rule_for_any_input(rng):
    X = rng.normal(size=(50, 2))
    table = rules(ClassificationLumardTree(max_depth=1).fit(X, np.zeros(50, dtype=int)))
    assert table["rule"].tolist() == [NO_CONDITION] and table["share"].tolist() == [1.0]
