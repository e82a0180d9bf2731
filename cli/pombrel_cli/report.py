"""The printed report: a heading per data set and aligned tables of outcomes."""

from __future__ import annotations

import textwrap
from typing import TextIO

from pombrel_cli.modelling import (
    Outcome,
    Setup,
    chooses_leaf_kind,
    linear_leaf_counts,
    split_counts,
    uses_linear_leaves,
)

NOTES = (
    "leaves and depth: of the compacted tree the estimator keeps (without the branches no input reaches, and\n"
    "with every split whose leaves all predict the same merged). seconds: the estimator's fit, which grows the\n"
    "tree and, but for the fitted tree, refines it (the row marked * also chose lambda_ on the validation rows)."
)
WIDTH = 100
BASELINE_NOTE = textwrap.fill("majority class: the most common class of the training rows predicted for every row, "
                              "the accuracy a tree must beat.", WIDTH)
SCOPE_WORDS = {"tree": "the training samples", "node": "the samples at its node"}
COLUMNS = (("train", "train {}"), ("test", "test {}"), ("validation", "valid {}"), ("leaves", "leaves"),
           ("depth", "depth"), ("seconds", "seconds"))


def lambda_line(setup: Setup, scale: float | None = None) -> str:
    """What lambda_ does, in one sentence (and, for regression, the spread its values are multiples of)."""
    spread = "" if setup.task == "classification" else \
        " x var(y)" if setup.criterion == "squared_error" else " x mean |y - median(y)|"
    line = (
        "lambda_ is the price of a split: TAO keeps a split only when it earns more reward "
        f"({setup.loss_words}) than lambda_{spread} x {SCOPE_WORDS[setup.penalty_scope]}; 0 only re-fits the "
        "splits, larger values prune harder."
    )
    if spread and scale is not None:
        line += f" Here{spread.replace(' x ', ' ')} = {scale:.4g}."
    return textwrap.fill(line, WIDTH)


def oblique_line(name: str, model) -> str:
    oblique, splits = split_counts(model)
    return f"The {name} routes {oblique} of its {splits} splits on a weighted sum of columns."


def leaves_line(name: str, model) -> str | None:
    """What the leaves of a regression model predict, where the model chose them by validation or they are linear;
    None otherwise, and for a classification."""
    if not hasattr(model, "leaf_model"):
        return None
    chosen = chooses_leaf_kind(model) and model.validation_curve_ is not None
    if not uses_linear_leaves(model):
        return f"auto chose leaves that predict the mean of their rows for the {name}." if chosen else None
    with_weights, weights = linear_leaf_counts(model)
    others = "" if with_weights == model.get_n_leaves() else "; the others predict the mean of their rows"
    return (f"The {name}'s leaves are linear models of the columns{' (chosen by validation)' * chosen}: "
            f"{with_weights} of its {leaves_text(model.get_n_leaves())} hold {weights} non-zero weights in all"
            f"{others}.")


def leaves_text(count: int) -> str:
    return "1 leaf" if count == 1 else f"{count} leaves"


def heading(title: str) -> str:
    return f"{title}\n{'=' * len(title)}"


def outcome_table(setup: Setup, outcomes: list[Outcome], baseline: Outcome | None = None) -> list[str]:
    """One row per outcome, with the columns some outcome has a value for, and a last row for the
    baseline in those columns; `*` marks auto's choice."""
    columns = [(key, title.format(setup.metric.name)) for key, title in COLUMNS
               if any(getattr(o, key) is not None for o in outcomes)]
    rows = [[o.label + (" *" if o.chosen else "")] + [_cell(key, getattr(o, key)) for key, _ in columns]
            for o in outcomes + ([baseline] if baseline else [])]
    headers = ["tree"] + [title for _, title in columns]
    widths = [max(len(h), *(len(r[k]) for r in rows)) for k, h in enumerate(headers)]
    lines = [_aligned(headers, widths), _aligned(["-" * w for w in widths], widths)]
    return lines + [_aligned(row, widths) for row in rows]


def _cell(key: str, value: float | None) -> str:
    if value is None:
        return ""
    if key in ("leaves", "depth"):
        return str(value)
    if key == "seconds":
        return f"{value:.3f}"
    return score_text(value)


def score_text(value: float) -> str:
    return f"{value:.3f}" if abs(value) < 1000 else f"{value:.4g}"


def _aligned(cells: list[str], widths: list[int]) -> str:
    first = cells[0].ljust(widths[0])
    rest = [cell.rjust(width) for cell, width in zip(cells[1:], widths[1:])]
    return "  ".join([first, *rest]).rstrip()


def write(stream: TextIO, *blocks: str | list[str]) -> None:
    for block in blocks:
        stream.write(("\n".join(block) if isinstance(block, list) else block) + "\n")
    stream.flush()
