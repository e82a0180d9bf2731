"""How ``split_penalty="auto"`` and ``max_depth="auto"`` choose a tree: starting depths and penalties, by validation.

The TAO estimators grow a tree to a starting depth and refine it at a split
penalty; this module chooses both on validation parts of the training rows.

- **Validation.** Five folds below ``HOLDOUT_ROWS`` weighted rows; above it one
  held-out part (``HOLDOUT_SHARE`` of the rows), as scikit-learn's boosting
  does for early stopping: on that much data one part tells sizes apart, and
  five would cost five times as much.
- **Penalties.** A path of penalties in units of the reward's spread, from 0
  through a geometric grid that starts where a split must earn about one
  sample's reward (``1 / n``) and ends at ``MAX_PENALTY``. Each refinement on
  the path starts from the tree the previous one left, so later ones need few
  sweeps; a tree that has become one leaf stays one, so its path ends there.
- **Depths.** Starting depths are tried from shallow to deep along
  ``DEPTH_LADDER``, as successive halving tries cheap candidates first: the
  search stops once ``PATIENCE`` deeper starts in a row have not beaten the
  best score so far, or when the grown tree stops short of its depth limit
  (deeper limits grow the same tree). Shallow data sets so stop after a few
  cheap starts, large ones go on to the depths they need.
- **Oblique routers** pay on shallow trees, whose nodes hold enough samples
  for a weighted sum of columns: with ``oblique=True`` the search also tries
  oblique refinement from the shallow rungs up to ``OBLIQUE_MAX_DEPTH`` and no
  deeper than the best axis-aligned start, on
  every other penalty, beside the axis-aligned search, so the choice is never
  worse on validation than without oblique routers. Along a path most node
  problems come back unchanged: a cache of their L1 paths (``Pombrel.
  ObliquePathCache``) serves them again. ``oblique="auto"`` tries them on data
  of up to ``OBLIQUE_AUTO_CELLS`` cells, where that search costs seconds.

The winner has the best mean validation score; among equal scores the fewest
leaves, then the larger penalty, then the shallower start win.
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np

# The value of split_penalty, max_depth and oblique that asks for a choice.
AUTO = "auto"
# Weighted rows from which one held-out part validates instead of five folds.
HOLDOUT_ROWS = 20_000
HOLDOUT_SHARE = 0.2
VALIDATION_FOLDS = 5
REPEATS = 2
REPEAT_BELOW_ROWS = 1000
# Below this many weighted rows a fold's held-out part cannot tell trees
# apart: the estimators then refine a tree of SMALL_DATA_DEPTH at
# SMALL_DATA_PENALTY without validating.
MIN_ROWS_TO_VALIDATE = 40
SMALL_DATA_PENALTY = 1e-2
SMALL_DATA_DEPTH = 8
# The largest penalty tried: a split must earn a tenth of the whole reward's
# spread, which leaves only the strongest few splits of any data set.
MAX_PENALTY = 0.1
PENALTY_POINTS = 12
DEPTH_LADDER = (2, 3, 4, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32)
PATIENCE = 2
SCORE_DIGITS = 10
HALVING_FACTOR = 3
HALVING_BOUNDS = (2, 5)
OBLIQUE_DEPTHS = (1,)
OBLIQUE_MAX_DEPTH = 6
# Weighted rows times columns up to which oblique="auto" tries oblique
# routers. The oblique search costs two to four times the axis-aligned one
# (digits, 1,257 x 64: 19 s against 9 s); on larger data that is minutes.
OBLIQUE_AUTO_CELLS = 200_000


def penalty_grid(n_rows: int) -> np.ndarray:
    """The penalties "auto" tries on ``n_rows`` weighted rows, increasing, in units of the reward's spread."""
    smallest = min(1.0 / max(n_rows, 1), MAX_PENALTY)
    return np.concatenate([[0.0], np.geomspace(smallest, MAX_PENALTY, PENALTY_POINTS)])


def tries_oblique(oblique: bool | str, n_rows: int, n_columns: int) -> bool:
    """Whether a fit tries oblique routers: as ``oblique`` says, or for ``"auto"`` on data of at most
    ``OBLIQUE_AUTO_CELLS`` cells."""
    if oblique == AUTO:
        return n_rows * n_columns <= OBLIQUE_AUTO_CELLS
    return bool(oblique)


def oblique_penalties(penalties: np.ndarray) -> np.ndarray:
    """Every other penalty of ``penalties``, the first and the last kept: oblique refinements cost several times
    what axis-aligned ones do, and their trees change size in coarser steps (a router drops whole columns)."""
    return np.unique(np.concatenate([penalties[::2], penalties[-1:]]))


def depth_ladder(max_depth: int | None) -> list[int]:
    """The starting depths to try: every rung when the depth is chosen, else the given depth alone."""
    return list(DEPTH_LADDER) if max_depth is None else [max_depth]


def oblique_ladder(max_depth: int | None) -> list[int]:
    """The starting depths to try with oblique routers: the shallow ones when the depth is chosen."""
    if max_depth is not None:
        return [max_depth]
    return sorted({*OBLIQUE_DEPTHS, *(depth for depth in DEPTH_LADDER if depth <= OBLIQUE_MAX_DEPTH)})


@dataclass(frozen=True)
class Start:
    """A starting structure: the depth the tree grows to, and whether refinement may use oblique routers."""

    depth: int
    oblique: bool


@dataclass
class Path:
    """The validation scores and leaves of one start along its penalties, one row per validation part."""

    start: Start
    penalties: np.ndarray
    scores: np.ndarray
    leaves: np.ndarray
    grown_depth: int = 0  # the deepest tree the start grew on any part

    @property
    def mean_scores(self) -> np.ndarray:
        return self.scores.mean(axis=0)

    @property
    def mean_leaves(self) -> np.ndarray:
        return self.leaves.mean(axis=0)

    def extend(self, other: Path) -> None:
        """Add the validation parts of ``other``, a path of the same start."""
        self.scores = np.vstack([self.scores, other.scores])
        self.leaves = np.vstack([self.leaves, other.leaves])
        self.grown_depth = max(self.grown_depth, other.grown_depth)

    def best(self) -> tuple[float, int]:
        """(score, index of the penalty) of this path's best point."""
        k = max(range(len(self.penalties)), key=self._rank)
        return float(self.mean_scores[k]), k

    def rank(self) -> tuple[float, float, float, int]:
        """How the path's best point ranks among those of other paths: higher is better."""
        return (*self._rank(self.best()[1]), -self.start.depth)

    def _rank(self, k: int) -> tuple[float, float, float]:
        # Scores equal but for rounding (the same trees' errors summed in
        # another order, or in other units) count as equal: the smaller tree,
        # then the larger penalty wins.
        score = self.mean_scores[k]
        return (-math.inf if math.isnan(score) else float(f"{score:.{SCORE_DIGITS}g}"), -self.mean_leaves[k],
                self.penalties[k])


@dataclass
class Choice:
    """What the search chose, and every point it validated."""

    start: Start
    penalty: float  # in units of the reward's spread
    penalties: np.ndarray  # the chosen start's path, which the final refinement follows up to the penalty
    paths: list[Path] = field(default_factory=list)
    score: float | None = None  # the mean validation score of the choice; None when nothing was validated

    def curve(self) -> dict[str, np.ndarray]:
        """One entry per (start, penalty) validated: ``depths``, ``oblique``, ``penalties``, ``scores`` and
        ``leaves`` (means over the validation parts the start was tried on) and ``parts`` (how many)."""
        columns: dict[str, list[np.ndarray]] = {key: [] for key in _CURVE_TYPES}
        for path in self.paths:
            n = len(path.penalties)
            columns["depths"].append(np.full(n, path.start.depth))
            columns["oblique"].append(np.full(n, path.start.oblique))
            columns["penalties"].append(path.penalties)
            columns["scores"].append(path.mean_scores)
            columns["leaves"].append(path.mean_leaves)
            columns["parts"].append(np.full(n, len(path.scores)))
        return {key: np.concatenate(values).astype(_CURVE_TYPES[key]) if values else
                np.array([], dtype=_CURVE_TYPES[key]) for key, values in columns.items()}


_CURVE_TYPES = {"depths": np.int64, "oblique": bool, "penalties": float, "scores": float, "leaves": float,
                "parts": np.int64}


class Search:
    """The search over starts and penalties of one fit.

    ``grow(start, rows)`` returns a fresh tree grown on ``rows``;
    ``refine(tree, rows, penalty, oblique)`` refines it in place at a penalty
    in units of the reward's spread; ``score(tree, rows)`` is its validation
    score (higher is better); ``leaves(tree, rows)`` counts the leaves that hold
    the rows of its fitting part; ``depth_of(tree)`` is its depth; ``report(text)``
    tells the progress. ``halving`` narrows the starts by successive halving.
    """

    def __init__(self, *, grow: Callable, refine: Callable, score: Callable, leaves: Callable,
                 depth_of: Callable, report: Callable[[str], None], halving: bool):
        self._halving_on = halving
        self._grow = grow
        self._refine = refine
        self._score = score
        self._leaves = leaves
        self._depth_of = depth_of
        self._report = report

    def run(self, parts: list[tuple[Any, Any]], penalties: np.ndarray, depths: list[int],
            oblique_depths: list[int]) -> Choice:
        """The best start and penalty over ``parts`` (pairs of fitting and validation rows): axis-aligned
        starts from ``depths``, oblique ones from ``oblique_depths``."""
        paths = self._halving(parts, penalties, [Start(depth, False) for depth in depths])
        best = max(_finalists(paths, parts), key=Path.rank)
        # An oblique router does the work of several axis-aligned splits, so
        # an oblique tree that could win is no deeper than the best
        # axis-aligned one.
        shallow = [depth for depth in oblique_depths if depth <= best.start.depth]
        if shallow:
            paths += self._halving(parts, oblique_penalties(penalties), [Start(depth, True) for depth in shallow])
            best = max(_finalists(paths, parts), key=Path.rank)
        score, k = best.best()
        return Choice(best.start, float(best.penalties[k]), best.penalties, paths, score)

    def _halving(self, parts: list[tuple[Any, Any]], penalties: np.ndarray, starts: list[Start]) -> list[Path]:
        """Successive halving over the validation parts: the ladder of starts on the first group of parts, the
        best third of them on the next group, and so on; the paths of every start tried."""
        groups = _part_groups(len(parts)) if self._halving_on else [slice(0, len(parts))]
        paths = self._ladder(parts[groups[0]], penalties, starts)
        finalists = paths
        for group in groups[1:]:
            finalists = sorted(finalists, key=Path.rank, reverse=True)[:math.ceil(len(finalists) / HALVING_FACTOR)]
            for path in finalists:
                path.extend(self._path(parts[group], penalties, path.start, first=group.start))
        return paths

    def _ladder(self, parts: list[tuple[Any, Any]], penalties: np.ndarray, starts: list[Start]) -> list[Path]:
        """Paths of the starts in order, until PATIENCE starts in a row beat no earlier one or growth stops."""
        paths: list[Path] = []
        best_score, stale = -math.inf, 0
        for start in starts:
            path = self._path(parts, penalties, start)
            paths.append(path)
            score = path.best()[0]
            if score > best_score:
                best_score, stale = score, 0
            else:
                stale += 1
            if stale >= PATIENCE or path.grown_depth < start.depth:
                break
        return paths

    def _path(self, parts: list[tuple[Any, Any]], penalties: np.ndarray, start: Start, first: int = 0) -> Path:
        shape = (len(parts), len(penalties))
        path = Path(start, penalties, np.zeros(shape), np.zeros(shape))
        for p, (fitting, validation) in enumerate(parts):
            began = time.perf_counter()
            tree = self._grow(start, fitting)
            path.grown_depth = max(path.grown_depth, self._depth_of(tree))
            for k, penalty in enumerate(penalties):
                self._refine(tree, fitting, penalty, start.oblique)
                path.scores[p, k] = self._score(tree, validation)
                path.leaves[p, k] = self._leaves(tree, fitting)
                if path.leaves[p, k] <= 1:  # one leaf stays one leaf at every larger penalty
                    path.scores[p, k:] = path.scores[p, k]
                    path.leaves[p, k:] = path.leaves[p, k]
                    break
            self._report(f"depth {start.depth}{' oblique' if start.oblique else ''}, validation part "
                         f"{first + p + 1}: best score {path.scores[p].max():.4f} in "
                         f"{time.perf_counter() - began:.2f} s")
        return path


def _finalists(paths: list[Path], parts: list[tuple[Any, Any]]) -> list[Path]:
    """The paths validated on every part."""
    return [path for path in paths if len(path.scores) == len(parts)]


def _part_groups(n_parts: int) -> list[slice]:
    """The groups of validation parts that successive halving adds one after another."""
    bounds = [0, *[b for b in HALVING_BOUNDS if b < n_parts], n_parts]
    return [slice(a, b) for a, b in zip(bounds, bounds[1:])]


def halving(n_rows: int) -> bool:
    """Whether the starts are narrowed by successive halving on ``n_rows`` weighted rows: where five folds
    of every start would cost the most. Small data affords every start on every part."""
    return n_rows >= REPEAT_BELOW_ROWS


def repeats(n_rows: int) -> int:
    """How many times the folds are drawn anew on ``n_rows`` weighted rows."""
    return REPEATS if n_rows < REPEAT_BELOW_ROWS else 1


def holdout_split(n_rows: int) -> bool:
    """Whether ``n_rows`` weighted rows are validated on one held-out part rather than on folds."""
    return n_rows >= HOLDOUT_ROWS
