"""Markdown report of the benchmark results (bench/results.md)."""

from __future__ import annotations

from typing import Any, Callable

import bench_data
from cells import verdict
import forests
import linear_leaves
import selection_report
import structure

# Targets the project tracks on the headline case.
FIT_RATIO_TARGET = 2.0
SWEEP_RATIO_TARGET = 0.25
REFINEMENT_RATIO_TARGET = 0.6
PARALLEL_SPEEDUP_TARGET = 1.6
MEMORY_X_FACTOR = 3
MEMORY_ALLOWANCE_BYTES = 100_000_000
OBLIQUE_SWEEP_RATIO_TARGET = 3.0
# One oblique sweep whose large nodes solve their path on a sample, against one plain sweep.
SAMPLED_OBLIQUE_SWEEP_TARGET = 1.5
_MB = 1_000_000

_COLUMNS = (
    "data",
    "train x features",
    "held-out",
    "classes",
    "leaves sklearn / Lumard",
    "sklearn fit (s)",
    "Lumard fit (s)",
    "sweep (s)",
    "runs",
    "Lumard fit / sklearn fit",
    "sweep / sklearn fit",
    "sweep peak (MB)",
    "X (MB)",
    "peak / X",
    "sklearn",
    "Lumard",
    "after 1 sweep",
    "after n_runs={full_runs}",
    "n_runs={full_runs} (s)",
)


def _seconds(value: float) -> str:
    return f"{value:.3g}"


def _ratio(numerator: float, denominator: float) -> str:
    return f"{numerator / denominator:.2f}x" if denominator > 0 else "n/a"


def _megabytes(value: float) -> str:
    return f"{value / _MB:.1f}"


def _score(value: float) -> str:
    return f"{value:.4f}"


def memory_limit_bytes(x_bytes: int) -> int:
    return MEMORY_X_FACTOR * x_bytes + MEMORY_ALLOWANCE_BYTES


def _header(machine: dict[str, str], run: dict[str, Any]) -> list[str]:
    return [
        "# Benchmarks: LumardTrees and Pombrel against scikit-learn",
        "",
        f"Written by `bench/run_benchmarks.py --case {run['case_set']}` (`make bench`) on {machine['date']}.",
        "",
        f"- Machine: {machine['nproc']} cores (`nproc`), {machine['cpu']}",
        f"- Python {machine['python']}, NumPy {machine['numpy']}, scikit-learn {machine['sklearn']}",
        f"- Time budget {run['budget_seconds']:.0f} s; the run took {run['wall_seconds']:.0f} s",
        f"- Load average (1, 5 and 15 minutes) when the run ended: {machine['load']}; the machine is shared, so"
        " timings taken under load are slower than on a quiet machine",
        "",
    ]


def _method(run: dict[str, Any]) -> list[str]:
    return [
        "## Method",
        "",
        f"- Trees: scikit-learn `DecisionTreeClassifier`/`DecisionTreeRegressor(max_depth={run['max_depth']},"
        f" random_state=0)` against `ClassificationLumardTree`/`RegressionLumardTree(max_depth={run['max_depth']})`"
        " (gini, squared error); both get the same C-contiguous float32 `X`.",
        "- Sweep: `Pombrel.Pombrel(tree, X, y, n_runs=1, lambda_=0.0)` on the freshly fitted LumardTrees tree and"
        " its training data. The headline case also refines copies of the same fitted tree with"
        f" `n_jobs={run['headline_extras']['parallel_jobs']}` and with"
        f" `{', '.join(f'{k}={v}' for k, v in run['headline_extras']['refinement'].items())}`, in the same runs.",
        "- Every case runs in a fresh interpreter. Times are `time.perf_counter` wall times; when the scikit-learn"
        " fit, the LumardTrees fit and the sweep all take under a second they are repeated (`runs`) and the best"
        f" of each is kept; the headline case always takes the best of {run['headline_repeats']}.",
        "- Sweep peak: the process's high-water mark (`VmHWM`, reset through `/proc/self/clear_refs` just before"
        " the sweep) minus its resident size just before the sweep, i.e. memory the sweep adds on top of the"
        " data, the tree and the interpreter; freed heap is handed back (`malloc_trim`) first, so the sweep"
        " cannot hide its peak in pages earlier steps left resident. The largest of the runs is shown."
        " `X (MB)` is the float32 training matrix.",
        "- Scores on the held-out split: accuracy (classification) or R^2 (regression) of the scikit-learn tree,"
        " the LumardTrees tree as fitted, after one sweep, and after a full refinement"
        f" (`n_runs={run['full_runs']}` on a fresh fit, run last and only for cases up to"
        f" {run['full_refinement_max_samples']:,} training samples while the budget lasts).",
        "- Synthetic data: standard normal features; the target is `x0*x1 + sin(2*x2) + 0.5*sign(x3)*x4 +"
        " 0.5*round(x5)` plus Gaussian noise (sd 0.5), thresholded at 0 for two classes; the other features are"
        " noise. A held-out set of a quarter of the training size (1,000 to 50,000 samples) is drawn beside it."
        " Bundled data sets are split 70/30 (stratified for classification), `random_state=0`.",
        "",
    ]


def _ratio_row(label: str, numerator: float, denominator: float, target: float) -> str:
    ratio = numerator / denominator
    return (
        f"| {label} | {ratio:.2f}x ({_seconds(numerator)} s / {_seconds(denominator)} s) | <= {target:g}x"
        f" | {verdict(ratio <= target)} |"
    )


def _memory_row(label: str, result: dict[str, Any]) -> str:
    limit = memory_limit_bytes(result["x_bytes"])
    added = result["sweep_added_bytes"]
    return (
        f"| {label} | {_megabytes(added)} MB | <= {MEMORY_X_FACTOR} x X ({_megabytes(result['x_bytes'])} MB)"
        f" + {_megabytes(MEMORY_ALLOWANCE_BYTES)} MB = {_megabytes(limit)} MB | {verdict(added <= limit)} |"
    )


def _headline(result: dict[str, Any], run: dict[str, Any]) -> list[str]:
    title = f"## Headline: {result['n_train']:,} x {result['n_features']} numeric features, 2 classes, depth 8"
    if result["status"] != "ok":
        return [title, "", result["status"], ""]
    sklearn = result["sklearn_fit_s"]
    refinement = ", ".join(f"{key}={value}" for key, value in run["headline_extras"]["refinement"].items())
    jobs = run["headline_extras"]["parallel_jobs"]
    speedup = result["sweep_s"] / result["parallel_sweep_s"]
    return [
        title,
        "",
        "| figure | measured | target | |",
        "|---|---|---|---|",
        _ratio_row("(a) LumardTrees fit / scikit-learn fit", result["lumard_fit_s"], sklearn, FIT_RATIO_TARGET),
        _ratio_row("(b) one Pombrel sweep (n_jobs=1) / scikit-learn fit", result["sweep_s"], sklearn,
                   SWEEP_RATIO_TARGET),
        _ratio_row(f"(c) a whole refinement ({refinement}, n_jobs=1) / scikit-learn fit", result["refinement_s"],
                   sklearn, REFINEMENT_RATIO_TARGET),
        f"| (d) speed-up of one sweep with n_jobs={jobs} (n_jobs=1 time / n_jobs={jobs} time) | {speedup:.2f}x"
        f" ({_seconds(result['sweep_s'])} s / {_seconds(result['parallel_sweep_s'])} s)"
        f" | >= {PARALLEL_SPEEDUP_TARGET:g}x | {verdict(speedup >= PARALLEL_SPEEDUP_TARGET)} |",
        _memory_row("(e) sweep peak memory above baseline", result),
        "",
        f"Held-out accuracy: scikit-learn {_score(result['sklearn_score'])}, LumardTrees"
        f" {_score(result['lumard_score'])}, after one sweep {_score(result['sweep_score'])}.",
        "",
    ]


def _largest_regression_memory(results: list[dict[str, Any]]) -> list[str]:
    """The peak memory of the regression sweep on the most samples over the fewest features."""
    rows = [r for r in results if r["group"] == "table" and r["task"] == bench_data.REGRESSION and "n_train" in r]
    if not rows:
        return []
    result = min(rows, key=lambda r: (-r["n_train"], r["n_features"]))
    title = f"## Peak memory of the {result['n_train']:,} x {result['n_features']} regression sweep"
    if result["status"] != "ok":
        return [title, "", result["status"], ""]
    return [title, "", "| figure | measured | bound | |", "|---|---|---|---|",
            _memory_row("sweep peak memory above baseline", result), ""]


def _scaling(results: list[dict[str, Any]]) -> list[str]:
    rows = [r for r in results if r["group"] == "scaling"]
    if not rows:
        return []
    lines = [
        "## How the cost of a sweep grows (classification, depth 8, n_jobs=1)",
        "",
        "| train x features | sweep (s) | per training sample (us) | sweep / sklearn fit |",
        "|---|---|---|---|",
    ]
    for result in rows:
        shape = f"{result['n_train']:,} x {result['n_features']}"
        if result["status"] != "ok":
            lines.append(f"| {shape} | {result['status']} | | |")
            continue
        per_sample = 1e6 * result["sweep_s"] / result["n_train"]
        lines.append(f"| {shape} | {_seconds(result['sweep_s'])} | {per_sample:.2f} |"
                     f" {_ratio(result['sweep_s'], result['sklearn_fit_s'])} |")
    return lines + [""]


def _oblique_sweep(result: dict[str, Any]) -> list[str]:
    shape = f"{result['n_train']:,} x {result['n_features']}"
    title = f"### {shape}, 2 classes, depth {result['max_depth']}"
    if result["status"] != "ok":
        return [title, "", result["status"], ""]
    sklearn = result["sklearn_fit_s"]
    return [
        title,
        "",
        "| figure | measured | target | |",
        "|---|---|---|---|",
        _ratio_row("one oblique sweep (n_jobs=1) / scikit-learn fit", result["oblique_sweep_s"], sklearn,
                   OBLIQUE_SWEEP_RATIO_TARGET),
        f"| one plain sweep / scikit-learn fit, for comparison | {_ratio(result['sweep_s'], sklearn)}"
        f" ({_seconds(result['sweep_s'])} s / {_seconds(sklearn)} s) | | |",
        "",
        f"Held-out accuracy after one plain sweep {_score(result['sweep_score'])}, after one oblique sweep"
        f" {_score(result['oblique_sweep_score'])} ({result['oblique_routers']} oblique routers).",
        "",
        *_oblique_variants(result),
    ]


def _options_text(options: dict[str, Any]) -> str:
    return ", ".join(f"{name}={value:,}" for name, value in options.items()) or "none"


def _oblique_variants(result: dict[str, Any]) -> list[str]:
    """One oblique sweep per variant of its options, against the plain sweep; sampling alone has a target."""
    plain = result["sweep_s"]
    full = {"options": {}, "sweep_s": result["oblique_sweep_s"], "score": result["oblique_sweep_score"],
            "oblique_routers": result["oblique_routers"]}
    lines = ["| options beside oblique=True | one sweep (s) | / plain sweep | target | | held-out accuracy |"
             " oblique routers |", "|---|---|---|---|---|---|---|"]
    for variant in [full, *result.get("variants", [])]:
        ratio = variant["sweep_s"] / plain
        sampled_only = list(variant["options"]) == ["oblique_sample_rows"]
        target = f"<= {SAMPLED_OBLIQUE_SWEEP_TARGET:g}x | {verdict(ratio <= SAMPLED_OBLIQUE_SWEEP_TARGET)}" \
            if sampled_only else " | "
        lines.append(f"| {_options_text(variant['options'])} | {_seconds(variant['sweep_s'])} | {ratio:.2f}x |"
                     f" {target} | {_score(variant['score'])} | {variant['oblique_routers']} |")
    return lines + [""] + _large_node(result)


def _large_node(result: dict[str, Any]) -> list[str]:
    """One sweep of a depth-1 tree: its root's care set holds every training row."""
    if "large_node" not in result:
        return []
    plain, *oblique = result["large_node"]
    lines = [f"One node of {result['n_train']:,} care rows (one sweep of a depth-1 tree): plain"
             f" {_seconds(plain['sweep_s'])} s.", "",
             "| options beside oblique=True | one sweep (s) | / plain sweep |", "|---|---|---|"]
    for variant in oblique:
        lines.append(f"| {_options_text(variant['options'])} | {_seconds(variant['sweep_s'])} |"
                     f" {_ratio(variant['sweep_s'], plain['sweep_s'])} |")
    return lines + [""]


def _oblique(results: list[dict[str, Any]]) -> list[str]:
    rows = [r for r in results if r["group"] == "oblique"]
    if not rows:
        return []
    lines = ["## One oblique sweep", ""]
    for result in rows:
        lines += _oblique_sweep(result)
    return lines


def _oblique_method(results: list[dict[str, Any]]) -> list[str]:
    if not any(r["group"] == "oblique" for r in results):
        return []
    return [
        "- The oblique sweep is `n_runs=1, oblique=True` on a copy of the freshly fitted depth-8 tree, timed"
        " beside scikit-learn's fit of that depth (best of the runs). Its variants add the options shown; each"
        " round runs the plain sweep, the oblique sweep and every variant in turn, and each keeps its best round.",
    ]


def _row(result: dict[str, Any], task: str) -> list[str]:
    shape = f"{result['n_train']:,} x {result['n_features']}" if "n_train" in result else ""
    name = result.get("dataset", result["name"])
    if result["status"] != "ok":
        return [name, shape, result["status"]] + [""] * (len(_COLUMNS) - 3)
    classes = str(result["n_classes"]) if task == bench_data.CLASSIFICATION else "-"
    if "refine_score" in result:
        refined = [_score(result["refine_score"]), _seconds(result["refine_s"])]
    elif "refine_status" in result:
        refined = [result["refine_status"], ""]
    else:
        refined = ["-", "-"]
    return [
        name,
        shape,
        f"{result['n_test']:,}",
        classes,
        f"{result['sklearn_leaves']} / {result['lumard_leaves']}",
        _seconds(result["sklearn_fit_s"]),
        _seconds(result["lumard_fit_s"]),
        _seconds(result["sweep_s"]),
        str(result["repeats"]),
        _ratio(result["lumard_fit_s"], result["sklearn_fit_s"]),
        _ratio(result["sweep_s"], result["sklearn_fit_s"]),
        _megabytes(result["sweep_added_bytes"]),
        _megabytes(result["x_bytes"]),
        _ratio(result["sweep_added_bytes"], result["x_bytes"]),
        _score(result["sklearn_score"]),
        _score(result["lumard_score"]),
        _score(result["sweep_score"]),
        *refined,
    ]


def _table(results: list[dict[str, Any]], task: str, full_runs: int) -> list[str]:
    rows = [r for r in results if r["group"] == "table" and r["task"] == task]
    if not rows:
        return []
    metric = "accuracy" if task == bench_data.CLASSIFICATION else "R^2"
    columns = [c.format(full_runs=full_runs) for c in _COLUMNS]
    lines = [
        f"## {task.capitalize()} (held-out {metric} in the last four score columns)",
        "",
        "| " + " | ".join(columns) + " |",
        "|" + "---|" * len(columns),
    ]
    lines += ["| " + " | ".join(_row(r, task)) + " |" for r in rows]
    return lines + [""]


def _memory_note(results: list[dict[str, Any]]) -> list[str]:
    if all(r.get("memory_exact", True) for r in results):
        return []
    return [
        "Note: `/proc/self/clear_refs` was refused on this machine, so sweep peaks are lower bounds"
        " (ru_maxrss after minus before the sweep).",
        "",
    ]


def _estimators(comparison: dict[str, Any] | None) -> list[str]:
    if comparison is None:
        return []
    title = "## TAOClassifier and TAORegressor with their defaults against scikit-learn's tuned tree and boosting"
    if comparison["status"] != "ok" and not comparison["results"]:
        return [title, "", comparison["status"], ""]
    results = comparison["results"]
    lines = [title, "", *selection_report.table(results), "", *selection_report.goals(results), ""]
    if comparison["status"] != "ok":
        lines += [f"Cases not measured: {comparison['status']}", ""]
    return lines + [selection_report.METHOD, ""]


def _section(figures: dict[str, Any] | None, title: str, markdown: Callable[[dict[str, Any]], list[str]]) -> list[str]:
    """The section of a bench script run in a child process: as ``markdown`` writes its figures, or its title and
    why it has none; nothing where it was not run."""
    if figures is None:
        return []
    if figures["status"] != "ok":
        return [title, "", figures["status"], ""]
    return markdown(figures)


def render(results: list[dict[str, Any]], machine: dict[str, str], run: dict[str, Any],
           estimators: dict[str, Any] | None = None, forest_figures: dict[str, Any] | None = None,
           structure_figures: dict[str, Any] | None = None, linear_leaf_figures: dict[str, Any] | None = None) -> str:
    lines = _header(machine, run)
    for result in results:
        if result["group"] == "headline":
            lines += _headline(result, run)
    lines += _largest_regression_memory(results)
    lines += _scaling(results)
    for task in (bench_data.CLASSIFICATION, bench_data.REGRESSION):
        lines += _table(results, task, run["full_runs"])
    lines += _estimators(estimators)
    lines += _section(linear_leaf_figures, linear_leaves.TITLE,
                      lambda figures: linear_leaves.markdown(figures["results"]))
    lines += [] if forest_figures is None else forests.markdown(forest_figures)
    lines += _section(structure_figures, structure.TITLE, structure.markdown)
    lines += _oblique(results)
    lines += _memory_note(results)
    lines += _method(run)[:-1] + _oblique_method(results) + [""]  # one list of method notes
    return "\n".join(lines)


def headline_summary(results: list[dict[str, Any]], run: dict[str, Any]) -> str:
    """The headline section alone, for the terminal."""
    lines: list[str] = []
    for result in results:
        if result["group"] == "headline":
            lines += _headline(result, run)
    return "\n".join(lines)
