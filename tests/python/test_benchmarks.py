"""The benchmark script still runs end to end (its figures are not checked: timings are never tested)."""

import subprocess
import sys
from pathlib import Path

BENCH_SCRIPT = Path(__file__).resolve().parents[2] / "bench" / "run_benchmarks.py"


def test_smoke_benchmark_writes_every_section(tmp_path):
    output = tmp_path / "results.md"
    done = subprocess.run(
        [sys.executable, str(BENCH_SCRIPT), "--case", "smoke", "--output", str(output), "--budget-seconds", "120"],
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    text = output.read_text()
    assert "## Classification" in text and "## Regression" in text
    headline = [line for line in text.splitlines() if line.startswith("| (")]
    assert [line[:5] for line in headline] == ["| (a)", "| (b)", "| (c)", "| (d)", "| (e)"]
    assert "## Peak memory of the 2,000 x 8 regression sweep" in text
    assert "| 2,000 x 8 |" in text.split("## How the cost of a sweep grows")[1]
    rows = [line for line in text.splitlines() if line.startswith("| synthetic 2,000 x 8 |")]
    assert len(rows) == 2
    # Every cell is filled: the cases ran, scored and were refined with n_runs=10.
    assert all("skipped" not in row and "failed" not in row and "| - | - |" not in row for row in rows)
    # The estimator comparison ran every contender on the smoke case.
    defaults = text.split("## TAOClassifier and TAORegressor with their defaults")[1].split("\n## ")[0]
    wine = [line.split(" | ") for line in defaults.splitlines() if line.startswith("| wine ")]
    assert len(wine) == 1 and wine[0][1:3] == ["124 x 13", "accuracy"] and all(wine[0][3:-1])
    assert "| within 0.5 point of boosting or better" in defaults
    assert "| one oblique sweep (n_jobs=1) / scikit-learn fit |" in text.split("## One oblique sweep")[1]
    linear = text.split("## TAORegressor with linear leaves")[1].split("\n## ")[0]
    diabetes = [line.split(" | ") for line in linear.splitlines() if line.startswith("| diabetes | ")]
    assert len(diabetes) == 1 and diabetes[0][1] == "309 x 10" and all(diabetes[0][2:])
    assert "| diabetes: fit at most 2x the fit with constant leaves |" in linear
    forests = text.split("## TAO forests")[1].split("\n## ")[0]
    comparison, by_trees = [line.split(" | ") for line in forests.splitlines() if line.startswith("| wine ")][:2]
    assert comparison[1:3] == ["124 x 13", "accuracy"] and len(by_trees) == 5  # scores of 3 and 6 trees of each
    assert "| oblique=False |" in forests and "max_depth='auto'" in forests
    reading = text.split("## Reading a large tree")[1].split("\n## ")[0]
    assert "| 300 | 1,000 |" in reading and "| 300 |" in reading.split("`compacted()`")[1]
