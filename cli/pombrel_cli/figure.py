"""The PNG figure: a tree before and after refinement, and score against size over lambda_.

matplotlib is imported here only, with the Agg backend (no screen needed);
the trees are drawn by ``LumardTrees.plot_tree``.
"""

from __future__ import annotations

from collections import defaultdict
from dataclasses import dataclass
from typing import Any

import LumardTrees

from pombrel_cli.errors import CliError
from pombrel_cli.experiment import Outcome, lambda_text

MAX_DRAWN_LEAVES = 40  # deeper levels are cut and marked when a tree has more
# Where a lambda_ label may go, tried in order: offsets in points from its point.
LABEL_OFFSETS = [(5, -11), (5, 4), (-5, 4), (-5, -11), (5, -22), (5, 15), (-5, 15), (-5, -22), (5, -33), (5, 26)]


@dataclass(frozen=True)
class TreePanel:
    title: str
    tree: Any  # a fitted tree, drawn as it is


@dataclass(frozen=True)
class SweepPanel:
    title: str
    metric: str
    higher_is_better: bool
    outcomes: list[Outcome]


def save_figure(path: str, trees: list[TreePanel], sweeps: list[SweepPanel], names: dict[str, Any]) -> None:
    """Write the figure; `names` are the naming arguments of ``LumardTrees.plot_tree``."""
    try:
        import matplotlib
    except ImportError:
        raise CliError("the figure needs matplotlib (pip install 'pombrel[demo]'), or pass --no-plot") from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    depths = [_drawn_depth(panel.tree) for panel in trees]
    slots = [_drawn_leaves(panel.tree, depth) for panel, depth in zip(trees, depths)]
    # Every tree panel is as wide as the widest tree needs.
    figure = plt.figure(figsize=(min(max(14.0, 0.8 * max(slots) * len(trees)), 40.0), 12.0), layout="constrained")
    rows = figure.add_gridspec(2, 1, height_ratios=[1.7, 1.0])
    top = rows[0].subgridspec(1, len(trees))
    tree_axes = [figure.add_subplot(top[0, k]) for k in range(len(trees))]
    for axes, panel in zip(tree_axes, trees):
        axes.set_title(panel.title, fontsize=10)
    bottom = rows[1].subgridspec(1, max(len(sweeps), 2))  # a single panel takes half the width
    sweep_axes = [figure.add_subplot(bottom[0, k]) for k in range(len(sweeps))]
    for axes, panel in zip(sweep_axes, sweeps):
        _draw_sweep(axes, panel)
    # Lay the figure out once and keep it, so that what is drawn next fits the final panels.
    figure.canvas.draw()
    figure.set_layout_engine("none")
    # The most crowded tree sets the font size, which every tree panel then shares.
    fontsize = None
    for k in sorted(range(len(trees)), key=lambda k: -slots[k]):
        boxes = LumardTrees.plot_tree(trees[k].tree, ax=tree_axes[k], max_depth=depths[k], filled=True,
                                      fontsize=fontsize, **names)
        fontsize = boxes[0].get_fontsize()
    for axes, panel in zip(sweep_axes, sweeps):
        _label_lambdas(axes, panel)
    try:
        figure.savefig(path, dpi=110)
    except OSError as error:
        raise CliError(f"cannot write the figure to {path}: {error.strerror or error}") from None
    except ValueError as error:  # an extension matplotlib has no writer for
        raise CliError(f"cannot write the figure to {path}: {error}") from None
    finally:
        plt.close(figure)


def _node_depths(tree: Any) -> dict[int, tuple[int, bool]]:
    """Node id -> (depth, whether it is a leaf)."""
    description = tree.to_dict()["tree"]
    nodes, root = description["nodes"], description["root"]
    depths = {root: 0}
    pending = [root]
    while pending:
        node_id = pending.pop()
        for child in nodes[node_id]["children"]:
            depths[child] = depths[node_id] + 1
            pending.append(child)
    return {node_id: (depth, nodes[node_id]["is_leaf"]) for node_id, depth in depths.items()}


def _drawn_leaves(tree: Any, depth: int) -> int:
    """Boxes that end the drawing when it is cut below `depth`."""
    return sum(1 for d, leaf in _node_depths(tree).values() if d == depth or (d < depth and leaf))


def _drawn_depth(tree: Any) -> int:
    """The deepest level to draw so that at most MAX_DRAWN_LEAVES boxes end the drawing."""
    depth = tree.depth
    while depth > 1 and _drawn_leaves(tree, depth) > MAX_DRAWN_LEAVES:
        depth -= 1
    return depth


def _draw_sweep(axes, panel: SweepPanel) -> None:
    refined = [o for o in panel.outcomes if o.lambda_ is not None]
    fitted = [o for o in panel.outcomes if o.lambda_ is None]
    for attribute, colour in (("train", "tab:blue"), ("test", "tab:orange")):
        axes.plot([o.leaves for o in refined], [getattr(o, attribute) for o in refined], "o-", color=colour,
                  label=f"{attribute}, refined")
        axes.plot([o.leaves for o in fitted], [getattr(o, attribute) for o in fitted], "*", color=colour,
                  markersize=13, label=f"{attribute}, fitted tree")
    axes.set_xlabel("leaves")
    better = "higher is better" if panel.higher_is_better else "lower is better"
    axes.set_ylabel(f"{panel.metric} ({better})")
    axes.set_title(panel.title, fontsize=10)
    axes.grid(alpha=0.3)
    axes.legend(fontsize=7)


def _label_lambdas(axes, panel: SweepPanel) -> None:
    """Name the lambda_ of every test point, one label per point (lambda_ values that give the same
    point share it), each at the first offset where it covers no other label, point or the legend."""
    same_point: dict[tuple[int, float], list[str]] = defaultdict(list)
    for o in panel.outcomes:
        if o.lambda_ is not None:
            same_point[(o.leaves, o.test)].append(lambda_text(o.lambda_))
    renderer = axes.figure.canvas.get_renderer()
    frame = axes.get_window_extent(renderer)
    taken = [axes.get_legend().get_window_extent(renderer)]
    taken += [_marker_box(axes, o.leaves, value) for o in panel.outcomes for value in (o.train, o.test)]
    for (leaves, test), lambdas in sorted(same_point.items()):
        for dx, dy in LABEL_OFFSETS:
            label = axes.annotate("λ=" + ", ".join(lambdas), (leaves, test), xytext=(dx, dy),
                                  textcoords="offset points", fontsize=7, ha="left" if dx > 0 else "right")
            label.set_in_layout(False)  # placed after the layout, which must not move for it
            box = label.get_window_extent(renderer)
            fits = frame.contains(box.x0, box.y0) and frame.contains(box.x1, box.y1)
            if fits and not any(box.overlaps(other) for other in taken):
                break
            if (dx, dy) != LABEL_OFFSETS[-1]:
                label.remove()  # the last place is kept when none fits
        taken.append(box)


def _marker_box(axes, x: float, y: float):
    from matplotlib.transforms import Bbox

    cx, cy = axes.transData.transform((x, y))
    return Bbox.from_extents(cx - 6, cy - 6, cx + 6, cy + 6)
