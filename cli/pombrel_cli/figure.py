"""The PNG figure: a tree before and after refinement, and score against size over lambda_.

matplotlib is imported here only, with the Agg backend (no screen needed).
"""

from __future__ import annotations

import textwrap
from dataclasses import dataclass
from typing import Any

from pombrel_cli.errors import CliError
from pombrel_cli.experiment import Outcome
from pombrel_cli.tree_view import Naming, Shown, shown_tree, walk

MAX_DRAWN_LEAVES = 40  # deeper levels are cut and marked when a tree has more


@dataclass(frozen=True)
class TreePanel:
    title: str
    description: dict[str, Any]  # to_dict()["tree"]


@dataclass(frozen=True)
class SweepPanel:
    title: str
    metric: str
    higher_is_better: bool
    outcomes: list[Outcome]


def save_figure(path: str, trees: list[TreePanel], sweeps: list[SweepPanel], naming: Naming) -> None:
    try:
        import matplotlib
    except ImportError:
        raise CliError("the figure needs matplotlib (pip install 'pombrel[demo]'), or pass --no-plot") from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    shown = [shown_tree(panel.description, naming) for panel in trees]
    widths = [max(_leaf_count(s), 4) for s in shown]
    figure = plt.figure(figsize=(min(max(14.0, 0.8 * sum(widths)), 40.0), 12.0), layout="constrained")
    rows = figure.add_gridspec(2, 1, height_ratios=[1.7, 1.0])
    top = rows[0].subgridspec(1, len(trees), width_ratios=widths)
    for k, (panel, root) in enumerate(zip(trees, shown)):
        _draw_tree(figure.add_subplot(top[0, k]), panel, root, naming)
    bottom = rows[1].subgridspec(1, max(len(sweeps), 2))  # a single panel takes half the width
    for k, panel in enumerate(sweeps):
        _draw_sweep(figure.add_subplot(bottom[0, k]), panel)
    try:
        figure.savefig(path, dpi=110)
    except OSError as error:
        raise CliError(f"cannot write the figure to {path}: {error.strerror or error}") from None
    except ValueError as error:  # an extension matplotlib has no writer for
        raise CliError(f"cannot write the figure to {path}: {error}") from None
    finally:
        plt.close(figure)


def _leaf_count(root: Shown) -> int:
    return sum(1 for s in walk(root) if not s.edges)


def _cut_level(root: Shown) -> int:
    """The deepest level to draw so that at most MAX_DRAWN_LEAVES boxes end the drawing."""
    level = max(s.depth for s in walk(root))
    while level > 1 and sum(1 for s in walk(root) if s.depth == level or (s.depth < level and not s.edges)) > MAX_DRAWN_LEAVES:
        level -= 1
    return level


def _layout(root: Shown, cut: int) -> dict[int, tuple[float, float]]:
    """x: leaves evenly spaced left to right, a parent above the middle of its children; y: -depth."""
    positions: dict[int, tuple[float, float]] = {}
    next_x = 0.0
    stack: list[tuple[Shown, bool]] = [(root, False)]
    while stack:
        shown, expanded = stack.pop()
        if not shown.edges or shown.depth >= cut:
            positions[id(shown)] = (next_x, -shown.depth)
            next_x += 1.0
        elif expanded:
            xs = [positions[id(child)][0] for _, child in shown.edges]
            positions[id(shown)] = ((min(xs) + max(xs)) / 2, -shown.depth)
        else:
            stack.append((shown, True))
            stack.extend((child, False) for _, child in reversed(shown.edges))
    return positions


def _draw_tree(axes, panel: TreePanel, root: Shown, naming: Naming) -> None:
    import matplotlib.pyplot as plt

    nodes = panel.description["nodes"]
    cut = _cut_level(root)
    positions = _layout(root, cut)
    colours = plt.get_cmap("tab10")
    for shown in walk(root):
        if shown.depth > cut:
            continue
        x, y = positions[id(shown)]
        if shown.edges and shown.depth < cut:
            for condition, child in shown.edges:
                cx, cy = positions[id(child)]
                axes.plot([x, cx], [y, cy], color="0.6", linewidth=0.8, zorder=1)
                # Where missing values go is left to `pombrel show`: it would crowd every edge.
                label = condition.removesuffix(" or missing")
                # Labels lean away from their sibling's so that close siblings do not overlap.
                align = "right" if cx < x else "left" if cx > x else "center"
                axes.text((x + cx) / 2, (y + cy) / 2, _wrap(label, 14), fontsize=6, ha=align, va="center",
                          color="0.25", zorder=2, bbox=dict(boxstyle="round,pad=0.1", fc="white", ec="none"))
            text, face = _wrap(shown.subject, 16), "#dde6f3"
        elif shown.edges:
            text, face = "...", "0.9"
        else:
            text, face = _leaf_label(nodes[shown.node_id], naming), _leaf_colour(nodes[shown.node_id], colours)
        axes.text(x, y, text, fontsize=6.5, ha="center", va="center", zorder=3,
                  bbox=dict(boxstyle="round,pad=0.3", fc=face, ec="0.4", linewidth=0.6))
    xs = [p[0] for p in positions.values()] or [0.0]
    ys = [p[1] for p in positions.values()] or [0.0]
    axes.set_xlim(min(xs) - 0.8, max(xs) + 0.8)
    axes.set_ylim(min(ys) - 0.6, max(ys) + 0.6)
    axes.set_title(panel.title, fontsize=10)
    axes.axis("off")


def _leaf_label(node: dict[str, Any], naming: Naming) -> str:
    """The prediction and how many training samples back it, on two short lines."""
    if "class_weights" in node:
        weights = (node["class_weights"] or [[]])[0]
        total = sum(weights)
        if total <= 0:
            return "(empty)"
        best = max(range(len(weights)), key=lambda k: (weights[k], -k))
        return f"{_wrap(naming.label(best), 12)}\n{weights[best]:g}/{total:g}"
    values = node.get("value") or []
    return f"{values[0]:.4g}\nn={node.get('n_samples')}" if values else "(empty)"


def _leaf_colour(node: dict[str, Any], colours) -> Any:
    weights = (node.get("class_weights") or [[]])[0]
    if not weights or sum(weights) <= 0:
        return "0.95"
    best = max(range(len(weights)), key=lambda k: (weights[k], -k))
    red, green, blue, _ = colours(best % 10)
    return (red, green, blue, 0.35)


def _wrap(text: str, width: int) -> str:
    return "\n".join(textwrap.wrap(text, width, break_long_words=False)) or text


def _draw_sweep(axes, panel: SweepPanel) -> None:
    refined = [o for o in panel.outcomes if o.lambda_ is not None]
    fitted = [o for o in panel.outcomes if o.lambda_ is None]
    for attribute, colour in (("train", "tab:blue"), ("test", "tab:orange")):
        axes.plot([o.leaves for o in refined], [getattr(o, attribute) for o in refined], "o-", color=colour,
                  label=f"{attribute}, refined")
        axes.plot([o.leaves for o in fitted], [getattr(o, attribute) for o in fitted], "*", color=colour,
                  markersize=13, label=f"{attribute}, fitted tree")
    for o in refined:
        axes.annotate(o.label.replace("lambda_=", "λ="), (o.leaves, o.test), textcoords="offset points",
                      xytext=(4, -10), fontsize=7)
    axes.set_xlabel("effective leaves (reached by training samples)")
    better = "higher is better" if panel.higher_is_better else "lower is better"
    axes.set_ylabel(f"{panel.metric} ({better})")
    axes.set_title(panel.title, fontsize=10)
    axes.grid(alpha=0.3)
    axes.legend(fontsize=7)
