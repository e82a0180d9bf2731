"""The figure: trees before and after refinement, and scores against size over lambda_.

matplotlib is imported here only, with the Agg backend (no screen needed);
the trees are drawn by ``LumardTrees.plot_tree``.
"""

from __future__ import annotations

import io
import os
from collections import defaultdict
from dataclasses import dataclass
from typing import Any

import LumardTrees

from pombrel_cli.errors import CliError
from pombrel_cli.modelling import Outcome, lambda_text
from pombrel_cli.outputs import MATPLOTLIB_EXTRA

MAX_DRAWN_LEAVES = 40  # deeper levels are cut and marked when a tree has more
# Where a lambda_ label may go, tried in order: offsets in points from its point.
MAX_LISTED = 3  # lambda_ values named one by one at a point; more read as a range
LABEL_OFFSETS = [(5, -11), (5, 4), (-5, 4), (-5, -11), (5, -22), (5, 15), (-5, 15), (-5, -22), (5, -33), (5, 26)]


@dataclass(frozen=True)
class TreePanel:
    title: str
    model: Any  # a fitted TAO estimator, whose tree is drawn as it is


@dataclass(frozen=True)
class SweepPanel:
    title: str
    metric: str
    higher_is_better: bool
    outcomes: list[Outcome]


def render_figure(path: str, trees: list[TreePanel], sweeps: list[SweepPanel], *, title: str) -> bytes:
    """The figure, headed by `title`, as the file `path` would hold it (its type from the suffix, PNG without one)."""
    try:
        import matplotlib
    except ImportError:
        raise CliError(MATPLOTLIB_EXTRA) from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    cuts = [_drawing_cut(panel.model.tree_) for panel in trees]
    depths = [depth for depth, _ in cuts]
    slots = [leaves for _, leaves in cuts]
    # Every tree panel is as wide as the widest tree needs.
    figure = plt.figure(figsize=(min(max(14.0, 0.8 * max(slots) * len(trees)), 40.0), 12.0), layout="constrained")
    figure.suptitle(title, fontsize=13)
    rows = figure.add_gridspec(2, 1, height_ratios=[1.7, 1.0])
    top = rows[0].subgridspec(1, len(trees))
    tree_axes = [figure.add_subplot(top[0, k]) for k in range(len(trees))]
    for axes, panel in zip(tree_axes, trees):
        axes.set_title(panel.title, fontsize=10)
        axes.set_axis_off()
    bottom = rows[1].subgridspec(1, max(len(sweeps), 2))  # a single panel takes half the width
    sweep_axes = [figure.add_subplot(bottom[0, k]) for k in range(len(sweeps))]
    for axes, panel in zip(sweep_axes, sweeps):
        _draw_sweep(axes, panel)
    # Lay the figure out once and keep it, so that what is drawn next fits the final panels.
    figure.canvas.draw()
    figure.set_layout_engine("none")
    # Every tree panel shares the font size of the one that needs the smallest.
    sizes = [_draw_tree(axes, panel, depth, None) for axes, panel, depth in zip(tree_axes, trees, depths)]
    for axes, panel, depth, size in zip(tree_axes, trees, depths, sizes):
        if size > min(sizes):
            _draw_tree(axes, panel, depth, min(sizes))
    for axes, panel in zip(sweep_axes, sweeps):
        _label_lambdas(axes, panel)
    buffer = io.BytesIO()
    try:
        figure.savefig(buffer, dpi=110, format=os.path.splitext(path)[1].lstrip(".").lower() or "png")
    finally:
        plt.close(figure)
    return buffer.getvalue()


def _draw_tree(axes, panel: TreePanel, depth: int, fontsize: float | None) -> float:
    """Draw the panel's tree down to `depth` on `axes`, cleared first; returns the font size of its boxes."""
    axes.clear()
    axes.set_title(panel.title, fontsize=10)
    boxes = LumardTrees.plot_tree(panel.model, ax=axes, max_depth=depth, filled=True, fontsize=fontsize)
    return boxes[0].get_fontsize()


def _node_depths(tree: Any) -> dict[int, tuple[int, bool]]:
    """Node id -> (depth, whether it is a leaf)."""
    structure = tree.structure
    reached = structure.pre_order()
    depths, leaves = structure.depths()[reached].tolist(), structure.is_leaf[reached].tolist()
    return {node_id: (depth, leaf) for node_id, depth, leaf in zip(reached.tolist(), depths, leaves)}


def _drawn_leaves(nodes: dict[int, tuple[int, bool]], depth: int) -> int:
    """Boxes that end the drawing of the nodes `nodes` (as _node_depths gives them) when it is cut below `depth`."""
    return sum(1 for d, leaf in nodes.values() if d == depth or (d < depth and leaf))


def _drawing_cut(tree: Any) -> tuple[int, int]:
    """The deepest level to draw so that at most MAX_DRAWN_LEAVES boxes end the drawing, and how many do."""
    nodes = _node_depths(tree)
    depth = tree.depth
    while depth > 1 and _drawn_leaves(nodes, depth) > MAX_DRAWN_LEAVES:
        depth -= 1
    return depth, _drawn_leaves(nodes, depth)


SERIES = (("train", "tab:blue"), ("test", "tab:orange"), ("validation", "tab:green"))


def _points(outcomes: list[Outcome], attribute: str) -> tuple[list[int], list[float]]:
    shown = [o for o in outcomes if getattr(o, attribute) is not None]
    return [o.leaves for o in shown], [getattr(o, attribute) for o in shown]


def _draw_sweep(axes, panel: SweepPanel) -> None:
    """Each score against leaves: a line over the refined trees, a star for the fitted tree, a diamond
    for an oblique tree, and a ring around the trees lambda_ auto chose."""
    from matplotlib.ticker import MaxNLocator

    refined = [o for o in panel.outcomes if o.lambda_ is not None and not o.oblique]
    kinds = ((refined, "o-", 6, "refined"), ([o for o in panel.outcomes if o.lambda_ is None], "*", 13, "fitted tree"),
             ([o for o in panel.outcomes if o.oblique], "D", 7, "oblique"))
    for attribute, colour in SERIES:
        for outcomes, style, size, kind in kinds:
            x, y = _points(outcomes, attribute)
            if x:
                axes.plot(x, y, style, color=colour, markersize=size, label=f"{attribute}, {kind}")
    rings = [_points([o for o in refined if o.chosen], attribute) for attribute, _ in SERIES]
    if any(x for x, _ in rings):
        axes.plot([v for x, _ in rings for v in x], [v for _, y in rings for v in y], "o", markersize=13,
                  fillstyle="none", color="0.2", label="chosen by lambda_ auto")
    axes.set_xlabel("leaves")
    axes.xaxis.set_major_locator(MaxNLocator(integer=True, min_n_ticks=1))  # leaves are counted: whole ticks only
    better = "higher is better" if panel.higher_is_better else "lower is better"
    axes.set_ylabel(f"{panel.metric} ({better})")
    axes.set_title(panel.title, fontsize=10)
    axes.grid(alpha=0.3)
    axes.legend(fontsize=7)


def _labelled(outcomes: list[Outcome]) -> str:
    """The score whose points carry the lambda_ labels: that of most refined trees, test on a tie."""
    refined = [o for o in outcomes if o.lambda_ is not None]
    return max(("test", "validation"), key=lambda name: sum(getattr(o, name) is not None for o in refined))


def _label_lambdas(axes, panel: SweepPanel) -> None:
    """Name the lambda_ of every labelled point, one label per point (lambda_ values that give the same
    point share it), each at the first offset where it covers no other label, point or the legend."""
    attribute = _labelled(panel.outcomes)
    same_point: dict[tuple[int, float], list[str]] = defaultdict(list)
    for o in panel.outcomes:
        if o.lambda_ is not None and getattr(o, attribute) is not None:
            same_point[(o.leaves, getattr(o, attribute))].append(lambda_text(o.lambda_) + (" obl." if o.oblique else ""))
    renderer = axes.figure.canvas.get_renderer()
    frame = axes.get_window_extent(renderer)
    taken = [axes.get_legend().get_window_extent(renderer)]
    taken += [_marker_box(axes, x, y) for name, _ in SERIES for x, y in zip(*_points(panel.outcomes, name))]
    for (leaves, value), lambdas in sorted(same_point.items()):
        placed = []  # (label, its box, whether it lies inside the axes) at each offset tried
        for dx, dy in LABEL_OFFSETS:
            label = axes.annotate("λ=" + _listed(lambdas), (leaves, value), xytext=(dx, dy),
                                  textcoords="offset points", fontsize=7, ha="left" if dx > 0 else "right")
            label.set_in_layout(False)  # placed after the layout, which must not move for it
            box = label.get_window_extent(renderer)
            inside = frame.contains(box.x0, box.y0) and frame.contains(box.x1, box.y1)
            placed.append((label, box, inside))
            if inside and not any(box.overlaps(other) for other in taken):
                break
        # When no place is free, a label that covers another beats one cut off at the edge.
        kept = placed[-1] if placed[-1][2] else next((p for p in placed if p[2]), placed[-1])
        for label, _, _ in placed:
            if label is not kept[0]:
                label.remove()
        taken.append(kept[1])


def _listed(lambdas: list[str]) -> str:
    """The lambda_ values of one point: all of a few, the first and the last of many (they are in order)."""
    return ", ".join(lambdas) if len(lambdas) <= MAX_LISTED else f"{lambdas[0]} to {lambdas[-1]}"


def _marker_box(axes, x: float, y: float):
    from matplotlib.transforms import Bbox

    cx, cy = axes.transData.transform((x, y))
    return Bbox.from_extents(cx - 6, cy - 6, cx + 6, cy + 6)
