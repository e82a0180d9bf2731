"""Times LumardTrees fitting and one Pombrel sweep against scikit-learn's trees and writes a report.

Every case is measured in a fresh interpreter (bench/measure_case.py), so the peak memory
of a sweep is its own. Cases run smallest first; a case that the remaining time budget
cannot hold is marked "skipped (time budget)" instead of being run. After all cases, the
small and medium ones are refined fully (n_runs=10) while the budget lasts. Between the two, the TAO
estimators are compared with scikit-learn's tuned tree on the bundled data sets (bench/tao_estimators.py).
Then TAORegressor's linear leaves are compared with gradient boosting, the tuned tree and constant leaves
(bench/linear_leaves.py). Last, the TAO forests are compared with scikit-learn's random forest and gradient
boosting (bench/forests.py), with a time allowance of their own.

    python bench/run_benchmarks.py --output bench/results.md     # everything (make bench)
    python bench/run_benchmarks.py --case headline                # the tracked ratios only
    python bench/run_benchmarks.py --case forests                 # the forests alone
    python bench/run_benchmarks.py --case linear-leaves           # TAORegressor's linear leaves alone
    python bench/run_benchmarks.py --case structure --before-python OTHER/.venv/bin/python
                                                                  # reading large trees, against another build
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

import bench_data
import forests
import report
import tao_estimators

_HERE = Path(__file__).resolve().parent
_MAX_DEPTH = 8
_REPEATS = 5
_HEADLINE_REPEATS = 5
# What the headline case measures besides one sweep: the same sweep on two threads, and a
# whole refinement with a size penalty.
_HEADLINE_EXTRAS = {"parallel_jobs": 2, "refinement": {"n_runs": 10, "lambda_": 0.001}}
_FULL_RUNS = 10
# Cases up to this many training samples are also refined with _FULL_RUNS sweeps.
_FULL_REFINEMENT_MAX_SAMPLES = 100_000
# Estimates of a case's running time are multiplied by this before they are held against the budget.
_ESTIMATE_MARGIN = 1.25
# Cases smaller than this (samples x features) are dominated by interpreter start-up and
# say nothing about how running time grows.
_MIN_SIZE_FOR_RATE = 1_000_000
_DEFAULT_BUDGET_SECONDS = 5400.0
# (splits or None for each case's own, cases) of the estimator comparison per case set; absent: not run.
_ESTIMATOR_RUNS = {
    "all": (None, tao_estimators.SMALL + tao_estimators.LARGE + tao_estimators.LARGEST),
    "estimators": (None, tao_estimators.SMALL + tao_estimators.LARGE + tao_estimators.LARGEST),
    "smoke": (1, ["wine"]),
}
# Parts of bench/forests.py per case set (absent: not run), each in a child process, and the arguments they take.
_FOREST_RUNS = {"all": ("comparison", "choices", "timing", "memory"),
                "forests": ("comparison", "choices", "timing", "memory"), "smoke": ("comparison", "choices")}
_FOREST_ARGUMENTS = {"smoke": ["--smoke"]}
# Arguments of bench/linear_leaves.py per case set (absent: not run).
_LINEAR_LEAF_RUNS = {"all": [], "linear-leaves": [], "smoke": ["--smoke"]}
# Arguments of bench/structure.py per case set (absent: not run).
_STRUCTURE_RUNS = {"all": [], "structure": [], "smoke": ["--smoke"]}
# The forests' own time allowance: they take about 10 minutes on the quiet 2-core machine, 40 under load.
_FORESTS_SECONDS = 5400.0


def _case(group: str, task: str, name: str, **fields: Any) -> dict[str, Any]:
    common = {"max_depth": _MAX_DEPTH, "repeats": _REPEATS, "min_repeats": 1}
    return {"group": group, "task": task, "name": name, **common, **fields}


def _synthetic_case(group: str, task: str, n_train: int, n_features: int, **fields: Any) -> dict[str, Any]:
    name = f"synthetic {n_train:,} x {n_features}"
    return _case(group, task, name, source="synthetic", n_train=n_train, n_features=n_features, **fields)


def headline_cases() -> list[dict[str, Any]]:
    # The tracked ratios get three runs although each takes seconds: the machine is shared,
    # and one run can catch a neighbour's burst.
    return [
        _synthetic_case(
            "headline", bench_data.CLASSIFICATION, 100_000, 20, min_repeats=_HEADLINE_REPEATS, **_HEADLINE_EXTRAS
        )
    ]


def bundled_cases() -> list[dict[str, Any]]:
    return [
        _case("table", task, name, source="bundled", dataset=name)
        for name, (_, task) in bench_data.BUNDLED.items()
    ]


def _oblique_sweep_case(n_train: int, n_features: int, repeats: int) -> dict[str, Any]:
    return _synthetic_case("oblique", bench_data.CLASSIFICATION, n_train, n_features, mode="oblique_sweep",
                           repeats=repeats)


def oblique_cases() -> list[dict[str, Any]]:
    """The time of one oblique sweep (what oblique=True does with its defaults is in the estimator comparison)."""
    return [_oblique_sweep_case(100_000, 20, repeats=_HEADLINE_REPEATS), _oblique_sweep_case(1_000_000, 20, repeats=2)]


def synthetic_cases() -> list[dict[str, Any]]:
    # Smallest first, so that the budget cuts the largest cases.
    return [
        _synthetic_case("table", task, n_train, n_features)
        for n_train in (10_000, 100_000, 1_000_000)
        for n_features in (10, 50)
        for task in (bench_data.CLASSIFICATION, bench_data.REGRESSION)
    ]


def scaling_cases() -> list[dict[str, Any]]:
    """The headline's kind of data at three sizes, to show how the cost of a sweep grows."""
    return [_synthetic_case("scaling", bench_data.CLASSIFICATION, n_train, 20) for n_train in (10_000, 100_000, 1_000_000)]


def smoke_cases() -> list[dict[str, Any]]:
    return [
        _synthetic_case("headline", bench_data.CLASSIFICATION, 2_000, 8, repeats=2, **_HEADLINE_EXTRAS),
        _synthetic_case("scaling", bench_data.CLASSIFICATION, 2_000, 8, repeats=2),
    ] + [
        _synthetic_case("table", task, 2_000, 8, repeats=2)
        for task in (bench_data.CLASSIFICATION, bench_data.REGRESSION)
    ] + [
        _oblique_sweep_case(2_000, 8, repeats=1),
    ]


def _smallest_first(cases: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return sorted(cases, key=_size)


CASE_SETS = {
    "all": lambda: headline_cases() + bundled_cases() + oblique_cases()
    + _smallest_first(synthetic_cases() + scaling_cases()),
    "headline": headline_cases,
    "datasets": bundled_cases,
    "oblique": oblique_cases,
    "synthetic": synthetic_cases,
    "scaling": scaling_cases,
    "smoke": smoke_cases,
    "structure": list,
    "estimators": list,
    "forests": list,
    "linear-leaves": list,
}


def _progress(message: str) -> None:
    print(f"[bench] {message}", file=sys.stderr, flush=True)


class Budget:
    """Wall-clock budget of the whole run and the running-time model used to plan within it.

    A case's time is estimated as start-up overhead plus a rate times samples x features,
    the rate taken from the largest case run so far (small cases are all start-up).
    """

    def __init__(self, seconds: float):
        self._deadline = time.perf_counter() + seconds
        self._observed: list[tuple[int, float]] = []  # (samples x features, seconds) of every finished case

    def remaining(self) -> float:
        return self._deadline - time.perf_counter()

    def record(self, case: dict[str, Any], seconds: float) -> None:
        self._observed.append((_size(case), seconds))

    def _overhead(self) -> float:
        small = [seconds for size, seconds in self._observed if size < _MIN_SIZE_FOR_RATE]
        return min(small, default=0.0)

    def _rate(self) -> float | None:
        large = [(size, seconds) for size, seconds in self._observed if size >= _MIN_SIZE_FOR_RATE]
        if not large:
            return None
        size, seconds = max(large, key=lambda observed: observed[0])
        return max(0.0, seconds - self._overhead()) / size

    def estimate(self, case: dict[str, Any]) -> float:
        """Zero until a large enough case has run: the child's timeout is then the only guard."""
        rate = self._rate()
        if rate is None:
            return 0.0
        return _ESTIMATE_MARGIN * (self._overhead() + rate * _size(case))

    def estimate_refinement(self, measured: dict[str, Any]) -> float:
        """A fresh fit plus every sweep running, as slow as the measured single sweep."""
        return _ESTIMATE_MARGIN * (self._overhead() + measured["lumard_fit_s"] + _FULL_RUNS * measured["sweep_s"])


def _size(case: dict[str, Any]) -> int:
    return case.get("n_train", 0) * case.get("n_features", 0)


def _run_child(case: dict[str, Any], timeout: float) -> dict[str, Any]:
    """Runs one measurement in a fresh interpreter; a status entry tells what went wrong, if anything."""
    command = [sys.executable, str(_HERE / "measure_case.py"), json.dumps(case)]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=max(timeout, 1.0), check=False)
    except subprocess.TimeoutExpired:
        return {"status": f"skipped (time budget; stopped after {timeout:.0f} s)"}
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        last_line = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]
        return {"status": f"failed: {last_line}"}
    return {"status": "ok", **json.loads(done.stdout.strip().splitlines()[-1])}


def _run_within_budget(case: dict[str, Any], budget: Budget, estimate: float) -> dict[str, Any]:
    if estimate > budget.remaining():
        _progress(f"  skipped: needs about {estimate:.0f} s, {budget.remaining():.0f} s left")
        return {"status": "skipped (time budget)"}
    start = time.perf_counter()
    outcome = _run_child(case, budget.remaining())
    _progress(f"  {outcome['status']} in {time.perf_counter() - start:.1f} s")
    return outcome


def measure_all(cases: list[dict[str, Any]], budget: Budget) -> list[dict[str, Any]]:
    results = []
    for case in cases:
        _progress(f"{case['group']}: {case['task']} {case['name']} (about {budget.estimate(case):.0f} s)")
        start = time.perf_counter()
        outcome = _run_within_budget({"mode": "measure", **case}, budget, budget.estimate(case))
        if outcome["status"] == "ok":
            budget.record(case, time.perf_counter() - start)
        results.append({**case, **outcome})
    return results


def _child_json(command: list[str], timeout: float | None = None) -> tuple[Any, str | None]:
    """Runs a bench script in a child process: what the last line of its output holds as JSON, and None; or, when
    it fails, None and the last line of its error output (all of which goes on to this process's).
    subprocess.TimeoutExpired when it outlasts ``timeout`` seconds (at least one; None: no limit)."""
    done = subprocess.run(command, capture_output=True, text=True, check=False,
                          timeout=None if timeout is None else max(timeout, 1.0))
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        return None, (done.stderr.strip().splitlines() or ["?"])[-1]
    return json.loads(done.stdout.strip().splitlines()[-1]), None


def compare_estimators(case_set: str, budget: Budget) -> dict[str, Any] | None:
    """The TAO estimators against scikit-learn's tuned tree, one case per child process, while the budget lasts."""
    if case_set not in _ESTIMATOR_RUNS:
        return None
    splits, cases = _ESTIMATOR_RUNS[case_set]
    results: list[dict[str, Any]] = []
    for name in cases:
        command = [sys.executable, str(_HERE / "tao_estimators.py"), "--case", name]
        command += ["--splits", str(splits)] if splits else []
        _progress(f"TAO estimators against scikit-learn's search: {name}")
        try:
            figures, failure = _child_json(command, budget.remaining())
        except subprocess.TimeoutExpired:
            return {"status": f"skipped (time budget) from {name} on", "results": results}
        if failure is not None:
            return {"status": f"failed on {name}: {failure}", "results": results}
        results += figures
    return {"status": "ok", "results": results}


def compare_linear_leaves(case_set: str, budget: Budget) -> dict[str, Any] | None:
    """bench/linear_leaves.py in a child process, while the budget lasts."""
    if case_set not in _LINEAR_LEAF_RUNS:
        return None
    _progress("TAORegressor's linear leaves against boosting, the tuned tree and constant leaves")
    command = [sys.executable, str(_HERE / "linear_leaves.py"), *_LINEAR_LEAF_RUNS[case_set]]
    try:
        figures, failure = _child_json(command, budget.remaining())
    except subprocess.TimeoutExpired:
        return {"status": "skipped (time budget)"}
    return {"status": f"failed: {failure}"} if failure is not None else {"status": "ok", "results": figures}


def compare_forests(case_set: str) -> dict[str, Any] | None:
    """The parts of bench/forests.py that the case set runs, each in a child process, within their allowance."""
    if case_set not in _FOREST_RUNS:
        return None
    deadline = time.perf_counter() + _FORESTS_SECONDS
    results: dict[str, Any] = {"status": "ok", "not_run": {}}
    for part in _FOREST_RUNS[case_set]:
        _progress(f"TAO forests: {part}")
        command = [sys.executable, str(_HERE / "forests.py"), "--part", part, *_FOREST_ARGUMENTS.get(case_set, [])]
        try:
            figures, failure = _child_json(command, deadline - time.perf_counter())
        except subprocess.TimeoutExpired:
            results["not_run"][part] = f"skipped (time allowance of {_FORESTS_SECONDS:.0f} s)"
            continue
        if failure is not None:
            results["status"] = "failed"
            results["not_run"][part] = f"failed: {failure}"
            continue
        results[part] = figures
    return results


def compare_structure(case_set: str, before_python: str | None) -> dict[str, Any] | None:
    """bench/structure.py in a child process, with the other build's interpreter as well when one is given."""
    if case_set not in _STRUCTURE_RUNS:
        return None
    _progress("reading large trees")
    command = [sys.executable, str(_HERE / "structure.py"), *_STRUCTURE_RUNS[case_set],
               *(["--before-python", before_python] if before_python else [])]
    figures, failure = _child_json(command)
    return {"status": f"failed: {failure}"} if failure is not None else {"status": "ok", **figures}


def refine_all(results: list[dict[str, Any]], budget: Budget) -> None:
    """Adds full-refinement figures to the measured small and medium table cases, in place."""
    for result in results:
        if result["group"] != "table" or result["status"] != "ok":
            continue
        if result["n_train"] > _FULL_REFINEMENT_MAX_SAMPLES:
            continue
        _progress(f"refine n_runs={_FULL_RUNS}: {result['task']} {result['name']}")
        case = {key: result[key] for key in ("task", "name", "max_depth", "source", "dataset") if key in result}
        case.update(mode="refine", n_runs=_FULL_RUNS, n_train=result["n_train"], n_features=result["n_features"])
        outcome = _run_within_budget(case, budget, budget.estimate_refinement(result))
        if outcome["status"] == "ok":
            result.update(refine_s=outcome["refine_s"], refine_score=outcome["refine_score"])
        else:
            result["refine_status"] = outcome["status"]


def machine_description() -> dict[str, str]:
    import numpy
    import sklearn

    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return {
        "nproc": subprocess.run(["nproc"], capture_output=True, text=True, check=False).stdout.strip(),
        "cpu": cpu,
        "python": sys.version.split()[0],
        "numpy": numpy.__version__,
        "sklearn": sklearn.__version__,
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "load": ", ".join(f"{load:.1f}" for load in os.getloadavg()),
    }


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", choices=sorted(CASE_SETS), default="all", help="which cases to run (default: all)")
    parser.add_argument("--output", type=Path, help="write the Markdown report here (default: print it)")
    parser.add_argument(
        "--budget-seconds",
        type=float,
        default=_DEFAULT_BUDGET_SECONDS,
        help="wall-clock budget of the whole run; cases that do not fit are skipped"
        f" (default: {_DEFAULT_BUDGET_SECONDS:.0f})",
    )
    parser.add_argument("--before-python", help="the interpreter of another build (such as a build of main) whose"
                        " figures the structure case shows beside this build's")
    return parser.parse_args(argv)


def main(argv: list[str]) -> int:
    arguments = parse_arguments(argv)
    start = time.perf_counter()
    budget = Budget(arguments.budget_seconds)
    results = measure_all(CASE_SETS[arguments.case](), budget)
    estimators = compare_estimators(arguments.case, budget)
    linear_leaf_figures = compare_linear_leaves(arguments.case, budget)
    refine_all(results, budget)
    forest_figures = compare_forests(arguments.case)
    structure_figures = compare_structure(arguments.case, arguments.before_python)
    run = {
        "case_set": arguments.case,
        "budget_seconds": arguments.budget_seconds,
        "wall_seconds": time.perf_counter() - start,
        "full_runs": _FULL_RUNS,
        "full_refinement_max_samples": _FULL_REFINEMENT_MAX_SAMPLES,
        "max_depth": _MAX_DEPTH,
        "headline_extras": _HEADLINE_EXTRAS,
        "headline_repeats": _HEADLINE_REPEATS,
    }
    text = report.render(results, machine_description(), run, estimators, forest_figures, structure_figures,
                         linear_leaf_figures)
    if arguments.output is None:
        print(text)
    else:
        arguments.output.write_text(text)
        _progress(f"wrote {arguments.output}")
        print(report.headline_summary(results, run))
    failed = [r for r in [*results, estimators or {"status": "ok"}, forest_figures or {"status": "ok"},
                          structure_figures or {"status": "ok"}, linear_leaf_figures or {"status": "ok"}]
              if r["status"].startswith("failed")]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
