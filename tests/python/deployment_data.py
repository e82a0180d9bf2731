"""Inputs that try a deployed model where it can go wrong, and the engines that run its SQL."""

import contextlib
import sqlite3

import numpy as np
import pandas as pd

import Pombrel
from LumardTrees._float32 import at_most_bound

HOSTILE = 'x"; DROP TABLE t; --'


def boundary_inputs(structure, X, rng, n=300):
    """float64 rows of X's shape whose values sit on either side of the tree's univariate and pair thresholds as
    float32 rounds them, mixed with rows of X moved by less than a float32 step, NaN and +-inf."""
    thresholds = np.concatenate([structure.thresholds, structure.test_threshold])
    thresholds = thresholds[np.isfinite(thresholds)]
    rows = np.asarray(X, dtype=np.float64)[rng.integers(0, len(X), n)]
    rows = rows * (1 + rng.normal(scale=2e-8, size=rows.shape))
    if thresholds.size:
        bounds = np.array([at_most_bound(t) for t in thresholds])
        near = np.concatenate([bounds, np.nextafter(bounds, np.inf), thresholds])
        chosen = rng.random(rows.shape) < 0.4
        rows[chosen] = rng.choice(near, size=int(chosen.sum()))
    odd = rng.random(rows.shape) < 0.1
    rows[odd] = rng.choice([np.nan, np.inf, -np.inf], size=int(odd.sum()))
    return rows


def hostile_frame():
    """A frame whose names and categories try the quoting: a numeric column named like an injection, text
    categories with quotes and non-ASCII letters, numeric codes of a category column, missing values."""
    rng = np.random.default_rng(3)
    n = 400
    colour = rng.choice(["O'Brien", 'a"b', "ünïcødé ✓", "plain"], size=n).astype(object)
    colour[rng.random(n) < 0.1] = None
    frame = pd.DataFrame({
        "id": np.arange(n),
        HOSTILE: rng.normal(size=n),
        "größe": rng.normal(size=n),
        "colour": colour,
        "code": pd.Categorical(rng.integers(0, 3, size=n)),
    })
    frame.loc[rng.random(n) < 0.1, HOSTILE] = np.nan
    signal = frame[HOSTILE].fillna(0) + (frame["colour"] == "O'Brien") - 0.8 * (frame["code"] == 2) + frame["größe"]
    return frame, signal.to_numpy()


def with_linear_leaves(model, frame, y):
    """`model`, fitted on `frame`, with the leaves of every tree refined into linear models of the encoded
    columns (one-hot ones among them) on all of `frame`'s rows."""
    X = model.encoding_.encode(frame)
    for tree in getattr(model, "estimators_", None) or [model.tree_]:
        Pombrel.Pombrel(tree, X, y, lambda_=1e-3 * np.var(y), leaf_model="linear")
    assert any(tree.structure.has_linear_leaves for tree in getattr(model, "estimators_", None) or [model.tree_])
    return model


def unseen_rows(frame, rng):
    """Held-out rows: new values, a category the fit never saw, infinities."""
    fresh = frame.sample(frac=1.0, random_state=1).reset_index(drop=True)
    fresh[HOSTILE] = fresh[HOSTILE] * (1 + rng.normal(scale=1e-7, size=len(fresh)))
    fresh.loc[fresh.index[:5], "colour"] = "never seen"
    fresh.loc[fresh.index[5:8], "größe"] = np.inf
    return fresh


def run_sqlite(sql, frame):
    with contextlib.closing(sqlite3.connect(":memory:")) as connection:
        return _run_sqlite(connection, sql, frame)


def _run_sqlite(connection, sql, frame):
    columns = ", ".join('"' + str(c).replace('"', '""') + '"' for c in frame.columns)
    connection.execute(f'CREATE TABLE "t"({columns})')
    values = [[None if isinstance(v, float) and np.isnan(v) else v for v in row]
              for row in frame.astype(object).itertuples(index=False)]
    connection.executemany(f'INSERT INTO "t" VALUES ({", ".join("?" * len(frame.columns))})', values)
    return _frame(connection.execute(sql))


def run_duckdb(sql, frame):
    import duckdb

    with duckdb.connect() as connection:
        connection.register("t", frame)
        return _frame(connection.execute(sql))


def _frame(cursor):
    names = [d[0] for d in cursor.description]
    return pd.DataFrame.from_records(cursor.fetchall(), columns=names)


ENGINES = {"sqlite": run_sqlite, "duckdb": run_duckdb}
