"""The printed report: a heading per data set and an aligned table of outcomes."""

from __future__ import annotations

import textwrap
from typing import TextIO

from pombrel_cli.experiment import Outcome, TreeSetup

NOTES = (
    "leaves and depth: of the tree without the branches that no input reaches any more (with lambda_ > 0,\n"
    "a split whose leaves all predict the same counts as one leaf). seconds: fitting for the fitted tree,\n"
    "refinement for the others; sweeps: sweeps run (the last one changed nothing)."
)
WIDTH = 100


def lambda_line(setup: TreeSetup, lambdas: list[float] | None = None, scale: float | None = None) -> str:
    """What lambda_ does, in one sentence (and, for regression, the scale its values were taken in)."""
    line = (
        "lambda_ is the price of a split: TAO keeps a split only when it earns more reward "
        f"({setup.loss_words}) than lambda_ x the samples at its node; 0 only re-fits the splits, "
        "larger values prune harder."
    )
    if setup.task == "regression" and scale is not None:
        spread = "var(y)" if setup.criterion == "squared_error" else "mean |y - median(y)|"
        line += f" Rewards are errors here, so lambda_ scales with {spread} = {scale:.4g}"
        if lambdas and scale > 0:
            line += " (the values below are " + ", ".join(f"{v / scale:.3g}" for v in lambdas) + " times that)"
        line += "."
    return textwrap.fill(line, WIDTH)


def leaves_text(count: int) -> str:
    return "1 leaf" if count == 1 else f"{count} leaves"


def heading(title: str) -> str:
    return f"{title}\n{'=' * len(title)}"


def outcome_table(setup: TreeSetup, outcomes: list[Outcome], chosen: float | None = None) -> list[str]:
    metric = setup.metric.name
    with_validation = any(o.validation is not None for o in outcomes)
    headers = ["tree", f"train {metric}", f"test {metric}"]
    headers += [f"valid {metric}"] if with_validation else []
    headers += ["leaves", "depth", "sweeps", "seconds"]
    rows = []
    for o in outcomes:
        row = [o.label, _score(o.train), _score(o.test)]
        if with_validation:
            row.append("" if o.validation is None else _score(o.validation))
        row += [str(o.leaves), str(o.depth), "-" if o.sweeps is None else str(o.sweeps), f"{o.seconds:.3f}"]
        if chosen is not None and o.lambda_ == chosen:
            row[0] += " *"
        rows.append(row)
    widths = [max(len(h), *(len(r[k]) for r in rows)) for k, h in enumerate(headers)]
    lines = [_aligned(headers, widths), _aligned(["-" * w for w in widths], widths)]
    lines += [_aligned(row, widths) for row in rows]
    return lines


def _score(value: float) -> str:
    return f"{value:.3f}" if abs(value) < 1000 else f"{value:.4g}"


def _aligned(cells: list[str], widths: list[int]) -> str:
    first = cells[0].ljust(widths[0])
    rest = [cell.rjust(width) for cell, width in zip(cells[1:], widths[1:])]
    return "  ".join([first, *rest]).rstrip()


def write(stream: TextIO, *blocks: str | list[str]) -> None:
    for block in blocks:
        stream.write(("\n".join(block) if isinstance(block, list) else block) + "\n")
    stream.flush()
