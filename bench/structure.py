"""Reading a large tree: prediction, compaction and importances against scikit-learn's tree of the same size.

On trees of about 100, 10,000 and 100,000 leaves (``max_leaf_nodes``, grown on the synthetic
classification set of bench_data with a share ``FLIPPED`` of its labels flipped, so that a tree needs
that many leaves to fit it), each measured as the best of ``ROUNDS`` rounds:

- ``predict`` of 1, 1,000 and 100,000 rows against scikit-learn's ``DecisionTreeClassifier`` with the
  same ``max_leaf_nodes`` on the same rows;
- ``compacted()``, and the first and the second read of ``feature_importances_``.

A part prints one JSON line. ``--before-python`` runs the same part with another build's
interpreter too (a build of an earlier commit), so that both sets of figures come from one run:

    python bench/structure.py --part measure [--smoke] [--before-python /path/to/other/.venv/bin/python]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Callable

import numpy as np
from sklearn.tree import DecisionTreeClassifier

import bench_data
from LumardTrees import ClassificationLumardTree

LEAVES = (100, 10_000, 100_000)
ROWS = (1, 1_000, 100_000)
# Enough training rows, and noisy enough labels, for the largest tree to reach its leaves.
TRAIN_ROWS = 500_000
FLIPPED = 0.2
N_FEATURES = 20
ROUNDS = 5
# Compaction and the first read of the importances are timed once on each of this many fresh copies.
FRESH_TREES = 3
SMOKE = {"leaves": (30, 300), "rows": (1, 1_000), "train_rows": 5_000, "rounds": 2}
# Goals: prediction at most this many times scikit-learn's; compaction and importances at least this many
# times faster than the build measured against, on the largest tree.
PREDICT_RATIO_GOAL = 2.0
SPEEDUP_GOAL = 10.0
_HERE = Path(__file__).resolve().parent
TITLE = "## Reading a large tree: prediction, compaction and importances"


def _best(action: Callable[[], Any], rounds: int) -> float:
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def _fresh(tree: Any) -> Any:
    """The same tree, read from its description, so that nothing it caches is warm."""
    return type(tree).from_dict(tree.to_dict())


def measure(leaves: tuple[int, ...], rows: tuple[int, ...], train_rows: int, rounds: int) -> list[dict[str, Any]]:
    X, y, X_test, _ = bench_data.synthetic(bench_data.CLASSIFICATION, train_rows, N_FEATURES)
    y = y ^ (np.random.default_rng(0).random(len(y)) < FLIPPED)
    inputs = np.ascontiguousarray(np.resize(X_test, (max(rows), N_FEATURES)), dtype=np.float32)
    figures = []
    for count in leaves:
        ours = ClassificationLumardTree(max_leaf_nodes=count).fit(X, y)
        theirs = DecisionTreeClassifier(max_leaf_nodes=count, random_state=0).fit(X, y)
        entry: dict[str, Any] = {"leaves": int(ours.n_leaves), "sklearn_leaves": int(theirs.get_n_leaves()),
                                 "predict": {}, "sklearn_predict": {}}
        for n in rows:
            part = inputs[:n]
            entry["predict"][n] = _best(lambda: ours.predict(part), rounds)
            entry["sklearn_predict"][n] = _best(lambda: theirs.predict(part), rounds)
        fresh = [_fresh(ours) for _ in range(min(rounds, FRESH_TREES))]
        entry["compacted"] = min(_best(lambda tree=tree: tree.compacted(), 1) for tree in fresh)
        entry["importances_first"] = min(_best(lambda tree=tree: tree.feature_importances_, 1) for tree in fresh)
        entry["importances_again"] = _best(lambda: fresh[0].feature_importances_, rounds)
        figures.append(entry)
    return figures


def run(python: str, smoke: bool) -> list[dict[str, Any]]:
    """The measure part in a child process of `python`."""
    command = [python, str(Path(__file__).resolve()), "--part", "measure", *(["--smoke"] if smoke else [])]
    done = subprocess.run(command, capture_output=True, text=True, check=True, cwd=_HERE)
    return json.loads(done.stdout.strip().splitlines()[-1])


def _seconds(value: float) -> str:
    return f"{value * 1e3:.2f} ms" if value < 1 else f"{value:.2f} s"


def markdown(results: dict[str, Any]) -> list[str]:
    after, before = results["after"], results.get("before")
    lines = [TITLE, "",
             f"Best of {results['rounds']} rounds. `predict` against scikit-learn's `DecisionTreeClassifier` with"
             f" the same `max_leaf_nodes` (goal: at most {PREDICT_RATIO_GOAL:g}x its time at every size):", "",
             "| leaves | rows | predict | scikit-learn | ratio |" + (" before | before / now |" if before else ""),
             "| ---: | ---: | ---: | ---: | ---: |" + (" ---: | ---: |" if before else "")]
    for k, entry in enumerate(after):
        for n, seconds in entry["predict"].items():
            theirs = entry["sklearn_predict"][n]
            line = (f"| {entry['leaves']:,} | {int(n):,} | {_seconds(seconds)} | {_seconds(theirs)} |"
                    f" {seconds / theirs:.2f}x |")
            if before:
                earlier = before[k]["predict"][n]
                line += f" {_seconds(earlier)} | {earlier / seconds:.0f}x |"
            lines.append(line)
    lines += ["", f"`compacted()` and `feature_importances_` (goal: at least {SPEEDUP_GOAL:g}x faster than before on"
              " the largest tree; importances computed once per tree):", "",
              "| leaves | compacted() | importances, first read | importances, again |"
              + (" compacted() before | importances before (every read) |" if before else ""),
              "| ---: | ---: | ---: | ---: |" + (" ---: | ---: |" if before else "")]
    for k, entry in enumerate(after):
        line = (f"| {entry['leaves']:,} | {_seconds(entry['compacted'])} | {_seconds(entry['importances_first'])} |"
                f" {_seconds(entry['importances_again'])} |")
        if before:
            line += (f" {_seconds(before[k]['compacted'])} ({before[k]['compacted'] / entry['compacted']:.0f}x) |"
                     f" {_seconds(before[k]['importances_again'])}"
                     f" ({before[k]['importances_again'] / entry['importances_first']:.0f}x the first read) |")
        lines.append(line)
    return lines + [""]


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--part", choices=("measure", "compare"), default="compare")
    parser.add_argument("--smoke", action="store_true", help="small trees, few rounds")
    parser.add_argument("--before-python", help="the interpreter of another build to measure as well")
    arguments = parser.parse_args(argv)
    shape = SMOKE if arguments.smoke else {"leaves": LEAVES, "rows": ROWS, "train_rows": TRAIN_ROWS, "rounds": ROUNDS}
    if arguments.part == "measure":
        print(json.dumps(measure(**shape)))
        return 0
    results: dict[str, Any] = {"rounds": shape["rounds"], "after": run(sys.executable, arguments.smoke)}
    if arguments.before_python:
        results["before"] = run(arguments.before_python, arguments.smoke)
    print(json.dumps(results))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
