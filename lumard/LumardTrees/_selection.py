"""How the TAO estimators choose a tree: its starting depth, whether oblique routers may route, whether its leaves
are linear, and the split penalty, by validation on the training rows.

A candidate is a *start*: the depth a tree is grown to, whether its refinement may use oblique routers, and
whether its leaves are linear models (regression under squared error) or constants. Each start is refined along a
path of penalties and every point of the path is scored on validation rows. The search spends little on starts
that lose early, by successive halving over rounds that give the surviving starts more rows each time.

- **Validation parts.** Five folds below ``HOLDOUT_ROWS`` weighted rows (drawn twice below ``REPEAT_BELOW_ROWS``),
  one held-out part (``HOLDOUT_SHARE`` of the rows) above: on that much data one part tells sizes apart, and five
  would cost five times as much.
- **Rounds.** The first rounds fit each start on a sample of the first part's fitting rows, ``FIRST_ROUND_ROWS`` of
  them, then ``ROW_GROWTH`` times as many, up to the whole fitting part; the last rounds add parts
  (``PART_COUNTS``, from as many as hold ``LEAST_VALIDATION_ROWS`` validation rows). Each round keeps the best
  ``1 / HALVING_FACTOR`` of the starts before it; a round that only adds parts also keeps the smaller starts within
  a standard error of the best, and none that scored ``HOPELESS_ERRORS`` standard errors below it. Where a round has more rows than
  the one before, deeper trees may pay: when the round's best start is the deepest of its kind, the next
  rung of its ladder is tried too, and the next, while they beat it.
- **Starts.** The first round climbs a ladder per kind of start from shallow to deep: axis-aligned depths
  (``DEPTH_LADDER``) and, where oblique routers are tried, oblique depths (``OBLIQUE_LADDER``); where linear leaves
  are tried, one more ladder of starts with linear leaves (``LINEAR_LADDER``), oblique where oblique routers are
  tried. A leaf that fits a slope does the work of many constant leaves, so linear trees that win are shallow; and
  on small data fitting the leaves' L1 paths costs more than the oblique routers of such shallow trees, so one
  linear ladder, whose refinements install an oblique router only where it pays for its weights, costs half of
  two. Every kind competes in the same rounds, so that the halving drops the losing kinds early. A ladder stops
  once ``PATIENCE`` rungs in a row have not beaten its best by ``IMPROVEMENT`` of a standard error, once a rung
  neither beats it nor keeps more leaves (its depth goes unused), or once the grown tree stops short of its depth
  limit: it fits its rows, and deeper limits grow the same tree.
- **Penalties.** A path from 0 through a geometric grid that starts where a split must earn about one sample's
  reward (``1 / n``) and ends at ``MAX_PENALTY`` of the reward's spread. Each refinement on the path starts from the
  tree the previous one left, so later ones need few sweeps; a tree that has become one leaf stays one, so its path
  ends there.
- **The choice** among the points of the last round. ``"one_se"``: the smallest tree whose mean score is within one
  standard error of the best (the spread of the scores over the validation parts, or over the rows of the one
  held-out part), its size counted as the leaves of the compacted tree plus the weights of each oblique router
  beyond its first (a router on k columns costs what k splits do) plus the weights of its linear leaves (a leaf's
  weight costs what a split does, as in the refinement's penalty); then the larger penalty, the shallower start,
  the axis-aligned one, the one with constant leaves. ``"best"``: the best mean score (equal but for rounding
  counts as equal), then the fewest leaves, the larger penalty, the shallower start. With linear leaves, the
  chosen start's penalty is then the middle of the penalties that gave its tree the same size and score: at the
  largest, a weight only just pays, and the fit on all rows may drop it.

The search is pure: growing, refining and scoring a start on a part is the ``evaluate`` callback's, and ``run_all``
runs a batch of such tasks, in parallel where it likes. The first round tries as many rungs of each ladder at once
as ``batch`` asks and then reads their results in ladder order; a round that gives more rows and leaves some of
``batch`` workers idle also validates, beside its starts, the rung its climb would try first, so that the climb
finds it done.
Work done ahead is only read where the search would have asked for it, so every batch size makes the same choice.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Callable, Sequence

import numpy as np

# The value of split_penalty, max_depth and oblique that asks for a choice.
AUTO = "auto"
SELECTIONS = ("one_se", "best")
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
PENALTY_POINTS = 6
DEPTH_LADDER = (2, 3, 4, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32)
# An oblique router does the work of several axis-aligned splits: oblique
# trees that win are shallow, and deep ones cost the most to refine.
OBLIQUE_LADDER = (1, 2, 3, 4, 6, 8)
# A linear leaf fits a slope that constant leaves cut into steps: linear trees
# that win are shallower still, and their depth-1 rung is one split between
# two linear models (the penalty path may prune it to one).
LINEAR_LADDER = (1, 2, 3, 4, 6)
PATIENCE = 2
# A deeper rung counts as better only when it beats the best by this share of
# a standard error: on noisy scores a ladder would otherwise climb on luck.
IMPROVEMENT = 0.5
SCORE_DIGITS = 10
# Rows of the first part's fitting rows that the first round fits each start
# on, and how much more each later round gives.
FIRST_ROUND_ROWS = 2_000
ROW_GROWTH = 3
# A sample of fewer than this share of the fitting rows is not worth a round
# of its own: the next round fits all of them.
LEAST_SAMPLE_SHARE = 2 / 3
PART_COUNTS = (1, 2, 5)
# The validation rows a round's scores rest on, at least: on small data one
# part's few rows would rank the starts by luck, and more parts cost little.
LEAST_VALIDATION_ROWS = 250
HALVING_FACTOR = 3
# A start whose best score lies this many standard errors below the round's
# best is not validated on more parts: they would only narrow the error.
HOPELESS_ERRORS = 2.0
# Sweeps per penalty of the search's refinements: along a path each starts
# from the tree the one before left, and the first sweeps make most changes.
SEARCH_RUNS = 2


def penalty_grid(n_rows: int) -> np.ndarray:
    """The penalties "auto" tries on ``n_rows`` weighted rows, increasing, in units of the reward's spread."""
    smallest = min(1.0 / max(n_rows, 1), MAX_PENALTY)
    return np.concatenate([[0.0], np.geomspace(smallest, MAX_PENALTY, PENALTY_POINTS)])


def tries_oblique(oblique: bool | str, n_columns: int) -> tuple[bool, str | None]:
    """Whether a fit tries oblique routers, and why not when it does not: as ``oblique`` says, or for ``"auto"``
    wherever there are two columns to weigh against each other."""
    if oblique == AUTO:
        return (True, None) if n_columns >= 2 else (False, "one column, where a weighted sum is a threshold")
    return (True, None) if oblique else (False, "oblique=False")


def ladders(depth: int | None, oblique: bool, leaves: Sequence[bool]) -> list[list[Start]]:
    """The ladders of starts to climb, one per kind, in this order: with constant leaves where ``leaves`` holds
    False, axis-aligned starts and, where ``oblique``, oblique ones; with linear leaves where it holds True, one
    ladder, oblique where ``oblique``. Every rung when the depth is chosen, else the given depth alone."""
    kinds = [(False, DEPTH_LADDER), *[(True, OBLIQUE_LADDER)] * oblique] if False in leaves else []
    climbed = [[Start(d, routes_obliquely, False) for d in rungs] for routes_obliquely, rungs in kinds]
    if True in leaves:
        climbed.append([Start(d, oblique, True) for d in LINEAR_LADDER])
    return [rungs if depth is None else [Start(depth, *rungs[0].kind)] for rungs in climbed]


def plan_rounds(fitting_rows: int, validation_rows: int, n_parts: int) -> list[Round]:
    """The rounds of a search whose parts each have about ``fitting_rows`` fitting rows and ``validation_rows``
    validation rows."""
    rounds = []
    rows = FIRST_ROUND_ROWS
    while rows < LEAST_SAMPLE_SHARE * fitting_rows:
        rounds.append(Round(rows, 1))
        rows *= ROW_GROWTH
    first = min(n_parts, math.ceil(LEAST_VALIDATION_ROWS / max(validation_rows, 1)))
    counts = sorted({min(max(count, first), n_parts) for count in PART_COUNTS} | {n_parts})
    return rounds + [Round(None, count) for count in counts]


@dataclass(frozen=True)
class Start:
    """A starting structure: the depth the tree grows to, whether refinement may use oblique routers, and whether
    it fits linear leaves."""

    depth: int
    oblique: bool
    linear: bool = False

    @property
    def kind(self) -> tuple[bool, bool]:
        """What the starts of one ladder share."""
        return self.oblique, self.linear


@dataclass(frozen=True)
class Round:
    """How much a round gives each start: ``rows`` of each part's fitting rows (None: all), on ``parts`` parts."""

    rows: int | None
    parts: int


@dataclass(frozen=True)
class Task:
    """One start grown on ``rows`` of the fitting rows of part ``part`` and refined along ``penalties``."""

    start: Start
    part: int
    rows: int | None
    penalties: np.ndarray


@dataclass
class Evaluation:
    """A start's path on one part: per penalty the validation score, its standard error over the validation rows,
    the leaves of the compacted tree and its size; and the depth the tree grew to."""

    scores: np.ndarray
    errors: np.ndarray
    leaves: np.ndarray
    sizes: np.ndarray
    grown_depth: int


@dataclass(eq=False)
class Trial:
    """A start's path in one round, one evaluation per part it was validated on."""

    start: Start
    rows: int | None
    penalties: np.ndarray
    evaluations: list[Evaluation] = field(default_factory=list)
    fitting_rows: int = 0  # the rows each part's tree was grown on

    def _stacked(self, name: str) -> np.ndarray:
        return np.vstack([getattr(evaluation, name) for evaluation in self.evaluations])

    @property
    def scores(self) -> np.ndarray:
        return self._stacked("scores").mean(axis=0)

    @property
    def leaves(self) -> np.ndarray:
        return self._stacked("leaves").mean(axis=0)

    @property
    def sizes(self) -> np.ndarray:
        return self._stacked("sizes").mean(axis=0)

    @property
    def errors(self) -> np.ndarray:
        """The standard error of each mean score: over the parts where there are several, else over the rows."""
        if len(self.evaluations) == 1:
            return self.evaluations[0].errors
        scores = self._stacked("scores")
        return scores.std(axis=0, ddof=1) / math.sqrt(len(scores))

    @property
    def grown_depth(self) -> int:
        return max(evaluation.grown_depth for evaluation in self.evaluations)

    def best(self) -> int:
        """The index of this path's best point."""
        return max(range(len(self.penalties)), key=self._rank)

    def rank(self) -> tuple[float, float, float, int]:
        """How the path's best point ranks among those of other paths: higher is better."""
        return (*self._rank(self.best()), -self.start.depth)

    def _rank(self, k: int) -> tuple[float, float, float]:
        # Scores equal but for rounding (the same trees' errors summed in
        # another order, or in other units) count as equal: the smaller tree,
        # then the larger penalty wins.
        return (_rounded(self.scores[k]), -self.leaves[k], self.penalties[k])


def _rounded(score: float) -> float:
    return -math.inf if math.isnan(score) else float(f"{score:.{SCORE_DIGITS}g}")


@dataclass
class Choice:
    """What the search chose, and every path it validated."""

    start: Start
    penalty: float  # in units of the reward's spread
    penalties: np.ndarray  # the chosen start's path, which the final refinement follows up to the penalty
    trials: list[Trial] = field(default_factory=list)
    score: float | None = None  # the mean validation score of the choice; None when nothing was validated

    def curve(self) -> dict[str, np.ndarray]:
        """One entry per (start, rows, penalty) validated: ``depths``, ``oblique``, ``linear`` (linear leaves),
        ``rows`` (the fitting rows each part's tree was grown on), ``penalties``, ``scores``, ``errors`` (their
        standard errors), ``leaves`` and ``sizes`` (means over the parts) and ``parts`` (how many)."""
        columns: dict[str, list[np.ndarray]] = {key: [] for key in CURVE_TYPES}
        for trial in self.trials:
            n = len(trial.penalties)
            columns["depths"].append(np.full(n, trial.start.depth))
            columns["oblique"].append(np.full(n, trial.start.oblique))
            columns["linear"].append(np.full(n, trial.start.linear))
            columns["rows"].append(np.full(n, trial.fitting_rows))
            columns["penalties"].append(trial.penalties)
            columns["scores"].append(trial.scores)
            columns["errors"].append(trial.errors)
            columns["leaves"].append(trial.leaves)
            columns["sizes"].append(trial.sizes)
            columns["parts"].append(np.full(n, len(trial.evaluations)))
        return {key: np.concatenate(values).astype(CURVE_TYPES[key]) if values else
                np.array([], dtype=CURVE_TYPES[key]) for key, values in columns.items()}


CURVE_TYPES = {"depths": np.int64, "oblique": bool, "linear": bool, "rows": np.int64, "penalties": float,
               "scores": float, "errors": float, "leaves": float, "sizes": float, "parts": np.int64}


def choose(trials: list[Trial], selection: str) -> tuple[Trial, int]:
    """The chosen point (trial, index of its penalty) among ``trials``, all validated on the same parts."""
    points = [(trial, k) for trial in trials for k in range(len(trial.penalties))]
    if selection == "best":
        trial = max(trials, key=Trial.rank)
        return trial, _steadiest(trial, trial.best())
    best_trial, best_k = max(points, key=lambda point: _rounded(point[0].scores[point[1]]))
    floor = _rounded(best_trial.scores[best_k] - best_trial.errors[best_k])
    within = [(trial, k) for trial, k in points if _rounded(trial.scores[k]) >= floor] or [(best_trial, best_k)]
    trial, k = min(within, key=lambda point: (point[0].sizes[point[1]], -point[0].penalties[point[1]],
                                              point[0].start.depth, point[0].start.oblique, point[0].start.linear))
    return trial, _steadiest(trial, k)


def _steadiest(trial: Trial, k: int) -> int:
    """Point ``k`` of ``trial``, or for a start with linear leaves the middle of the penalties around it whose
    trees have its size and score: at the largest of them a leaf's weight is priced at the edge of where it pays,
    and the fit on all rows, which prices it anew, may drop it."""
    if not trial.start.linear:
        return k

    def same(j: int) -> bool:
        return trial.sizes[j] == trial.sizes[k] and _rounded(trial.scores[j]) == _rounded(trial.scores[k])

    low, high = k, k
    while low > 0 and same(low - 1):
        low -= 1
    while high + 1 < len(trial.penalties) and same(high + 1):
        high += 1
    return (low + high) // 2


def _kept(trials: list[Trial], parts_only: bool) -> list[Trial]:
    """The best ``1 / HALVING_FACTOR`` of ``trials``. When the next round only adds parts, also every smaller
    start within one standard error of the best, which the one-standard-error rule may yet choose; and none
    more than ``HOPELESS_ERRORS`` standard errors below the best (more rows may lift deeper trees more than
    shallower ones, more parts do not)."""
    ranked = sorted(trials, key=Trial.rank, reverse=True)
    kept = ranked[:math.ceil(len(trials) / HALVING_FACTOR)]
    if not parts_only:
        return kept
    best = ranked[0]
    k = best.best()
    near = _rounded(best.scores[k] - best.errors[k])
    hopeless = _rounded(best.scores[k] - HOPELESS_ERRORS * best.errors[k])
    kept += [trial for trial in ranked[len(kept):]
             if _rounded(trial.scores[trial.best()]) >= near and trial.sizes.min() < best.sizes[k]]
    return [trial for trial in kept if not _rounded(trial.scores[trial.best()]) < hopeless]


@dataclass
class _Climb:
    """A ladder of starts being climbed: the rungs left, the best trial so far and the rungs since it."""

    rungs: list[Start]
    best: Trial | None = None
    stale: int = 0

    def record(self, trial: Trial) -> None:
        """Reads a rung's result; the ladder ends when it is no longer worth climbing: after ``PATIENCE`` rungs
        that did not pay, after one whose tree fits its rows (deeper limits grow the same tree), and after one
        that neither pays nor keeps a larger tree than the best (deeper limits are left unused)."""
        k = trial.best()
        if self.best is None or _rounded(trial.scores[k]) > _rounded(self._bar()):
            self.best, self.stale = trial, 0
            unused = False
        else:
            self.stale += 1
            unused = trial.leaves[k] <= self.best.leaves[self.best.best()]
        if self.stale >= PATIENCE or unused or trial.grown_depth < trial.start.depth:
            self.rungs = []

    def _bar(self) -> float:
        k = self.best.best()
        error = self.best.errors[k]
        return self.best.scores[k] + IMPROVEMENT * (0.0 if math.isnan(error) else error)


Report = Callable[[Trial, int, int, float], None]


class Search:
    """The search over starts and penalties of one fit.

    ``run_all(tasks)`` grows, refines and scores each start of ``tasks`` on
    its part and returns their ``Evaluation``s, in order. ``penalties(rows)``
    is the path of a start grown on ``rows`` fitting rows. ``report(trial,
    stage, planned, done)`` tells of each trial done, numbered among those
    planned so far, with the share of the search's work done. ``batch`` is
    how many rungs of a ladder the first round tries at once; later rounds
    whose tasks are fewer also work ahead on the rung a climb would try first.
    """

    def __init__(self, *, run_all: Callable[[list[Task]], list[Evaluation]], penalties: Callable[[int], np.ndarray],
                 fitting_rows: int, validation_rows: int, n_parts: int, selection: str, report: Report,
                 batch: int = 1):
        self._run_all = run_all
        self._penalties = penalties
        self._fitting_rows = fitting_rows
        self._rounds = plan_rounds(fitting_rows, validation_rows, n_parts)
        self._selection = selection
        self._report = report
        self._batch = max(1, batch)
        self._stages = 0  # trials done
        self._work = 0.0  # their fitting rows times the parts they were grown on
        self._planned = (0, 0.0)  # trials and work still ahead
        self._ahead: dict[tuple[Start, int, int | None], Evaluation] = {}  # done before they were asked for

    def run(self, ladders: list[list[Start]]) -> Choice:
        """The best start and penalty among those of ``ladders`` (as ``ladders`` makes them), each climbed from
        its first rung."""
        self._plan(0, sum(map(len, ladders)))
        trials = self._first_round(ladders)
        everything = list(trials)
        for index, (before, now) in enumerate(zip(self._rounds, self._rounds[1:]), start=1):
            kept = _kept(trials, parts_only=now.rows == before.rows)
            self._plan(index, len(kept))
            trials = self._round(now, kept, before, self._likely_climb(now, before, kept, ladders))
            if now.rows != before.rows:
                trials += self._climb_on(now, trials, ladders)
            everything += [trial for trial in trials if all(trial is not seen for seen in everything)]
        trial, k = choose(trials, self._selection)
        return Choice(trial.start, float(trial.penalties[k]), trial.penalties, everything, float(trial.scores[k]))

    def _rows(self, rows: int | None) -> int:
        return rows or self._fitting_rows

    def _plan(self, index: int, count: int) -> None:
        """Plans ``count`` trials in round ``index`` and the share of them each later round keeps; the final fit
        counts as a trial on all rows."""
        stages, work = 0, float(self._fitting_rows)
        for position, now in enumerate(self._rounds[index:], start=index):
            if position > index:
                count = math.ceil(count / HALVING_FACTOR)
            before = self._rounds[position - 1] if position else None
            new_parts = now.parts - (before.parts if before and before.rows == now.rows else 0)
            stages += count
            work += count * self._rows(now.rows) * new_parts
        self._planned = (self._stages + stages, self._work + work)

    def _done(self, trial: Trial, parts: int) -> None:
        """Counts a trial whose tree was grown on ``parts`` more parts and tells of it."""
        self._stages += 1
        self._work += trial.fitting_rows * parts
        planned = (max(self._planned[0], self._stages), max(self._planned[1], self._work + self._fitting_rows))
        self._report(trial, self._stages, planned[0], self._work / planned[1])

    def _task(self, start: Start, part: int, rows: int | None) -> Task:
        return Task(start, part, rows, self._penalties(self._rows(rows)))

    def _trial(self, start: Start, rows: int | None, evaluations: list[Evaluation]) -> Trial:
        trial = Trial(start, rows, self._penalties(self._rows(rows)), evaluations, self._rows(rows))
        self._done(trial, len(evaluations))
        return trial

    def _first_round(self, ladders: list[list[Start]]) -> list[Trial]:
        """The first round: each ladder climbed while it pays, ``batch`` rungs of each at a time."""
        first = self._rounds[0]
        climbs = [_Climb(list(rungs)) for rungs in ladders]
        trials: dict[Start, Trial] = {}
        while any(climb.rungs for climb in climbs):
            batches = [climb.rungs[:self._batch] for climb in climbs]
            evaluations = iter(self._run_all([self._task(start, part, first.rows) for rungs in batches
                                              for start in rungs for part in range(first.parts)]))
            for climb, rungs in zip(climbs, batches):
                results = [[next(evaluations) for _ in range(first.parts)] for _ in rungs]
                for start, parts in zip(rungs, results):
                    if not climb.rungs:  # an earlier rung of this batch ended the ladder
                        break
                    climb.rungs.remove(start)
                    trials[start] = self._trial(start, first.rows, parts)
                    climb.record(trials[start])
        return [trials[start] for rungs in ladders for start in rungs if start in trials]  # in ladder order

    def _evaluations(self, tasks: list[Task], ahead: list[Task] = ()) -> list[Evaluation]:
        """The evaluations of ``tasks``, in order, those done ahead read rather than run again; the ``ahead`` tasks
        run beside them and are kept for when they are asked for."""
        def key(task: Task) -> tuple[Start, int, int | None]:
            return task.start, task.part, task.rows

        todo = [task for task in tasks if key(task) not in self._ahead]
        asked = {key(task) for task in todo}
        extra = [task for task in ahead if key(task) not in self._ahead and key(task) not in asked]
        results = iter(self._run_all(todo + extra) if todo or extra else [])
        done = {key(task): next(results) for task in todo}
        self._ahead.update((key(task), next(results)) for task in extra)
        return [done[key(task)] if key(task) in done else self._ahead.pop(key(task)) for task in tasks]

    def _likely_climb(self, now: Round, before: Round, kept: list[Trial], ladders: list[list[Start]]) -> list[Task]:
        """Where round ``now`` gives more rows and has fewer tasks than ``batch``: the tasks of the rung a climb
        would try first if the best kept start's kind climbs, the rung above the deepest kept start of that kind."""
        if len(kept) * now.parts >= self._batch or now.rows == before.rows or not kept:
            return []
        _, deeper = _above_deepest(kept[0].start, kept, ladders)
        return [self._task(deeper[0], part, now.rows) for part in range(now.parts)] if deeper else []

    def _round(self, now: Round, kept: list[Trial], before: Round, ahead: list[Task]) -> list[Trial]:
        """The kept starts validated in round ``now``; on the rows of the round before, its parts are reused. The
        ``ahead`` tasks run beside them."""
        reused = {trial.start: trial for trial in kept if now.rows == before.rows}
        tasks = [self._task(trial.start, part, now.rows) for trial in kept
                 for part in range(len(reused[trial.start].evaluations) if trial.start in reused else 0, now.parts)]
        evaluations = iter(self._evaluations(tasks, ahead))
        trials = []
        for trial in kept:
            if trial.start in reused:  # the same path, on more parts
                added = [next(evaluations) for _ in range(len(trial.evaluations), now.parts)]
                trial.evaluations += added
                self._done(trial, len(added))
                trials.append(trial)
            else:
                trials.append(self._trial(trial.start, now.rows, [next(evaluations) for _ in range(now.parts)]))
        return trials

    def _climb_on(self, now: Round, trials: list[Trial], ladders: list[list[Start]]) -> list[Trial]:
        """Deeper rungs of the ladder of the round's winner, tried while they beat it, where the winner is the
        deepest of its kind in the round and its tree grew to its depth."""
        best = max(trials, key=Trial.rank)
        deepest, deeper = _above_deepest(best.start, trials, ladders)
        if best.start.depth < deepest or best.grown_depth < best.start.depth:
            return []
        climb = _Climb(deeper, best)
        climb.stale = PATIENCE - 1  # the first rung that does not pay ends the climb
        added = []
        while climb.rungs:
            start = climb.rungs.pop(0)
            self._planned = (self._planned[0] + 1, self._planned[1] + self._rows(now.rows) * now.parts)
            trial = self._trial(start, now.rows,
                                self._evaluations([self._task(start, part, now.rows) for part in range(now.parts)]))
            added.append(trial)
            climb.record(trial)
        return added


def _above_deepest(start: Start, trials: list[Trial], ladders: list[list[Start]]) -> tuple[int, list[Start]]:
    """The depth of the deepest of ``trials`` of the kind of ``start``, and the rungs of the ladder of ``start``
    deeper than it."""
    deepest = max(trial.start.depth for trial in trials if trial.start.kind == start.kind)
    rungs = next(rungs for rungs in ladders if start in rungs)
    return deepest, [rung for rung in rungs if rung.depth > deepest]


def repeats(n_rows: int) -> int:
    """How many times the folds are drawn anew on ``n_rows`` weighted rows."""
    return REPEATS if n_rows < REPEAT_BELOW_ROWS else 1


def holdout_split(n_rows: int) -> bool:
    """Whether ``n_rows`` weighted rows are validated on one held-out part rather than on folds."""
    return n_rows >= HOLDOUT_ROWS
