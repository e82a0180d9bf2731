"""Where the texts of a tree drawing go: boxes on levels, edge labels between the levels and a key below.

The layout works in pixels of the axes as they are when the tree is drawn
(the axes' data limits are set to their size in pixels): boxes and labels are
measured at a font size, levels are spaced so that every edge's labels fit
between its two boxes, end boxes are spread evenly across, and every text is
checked against every other. When something does not fit or two texts meet,
the font shrinks and the layout starts again, down to the smallest size the
caller allows; a layout that does not fit even then says how much larger the
axes would have to be, so that the caller can grow the figure or cut the
tree. Text sizes are in points, so the layout holds at any dpi, but not for
axes resized after the drawing.
"""

from __future__ import annotations

import textwrap
from dataclasses import dataclass
from typing import Any

import numpy as np

_SHRINK = 0.9  # the font shrinks at least this much between two tries
_LABEL_SCALE = 0.85  # edge labels are set this much smaller than boxes
_BOX_PAD, _LABEL_PAD = 0.3, 0.1  # padding around a box and a label, in units of their font size
_GAP = 0.4  # the least room between two texts and at the axes' edges, in units of the box font size
_OVERLAP = 0.5  # pixels two texts may share before they count as overlapping (rounding)
_NO_BREAK = "\x01"  # stands for the spaces inside a term of the key while its lines are wrapped
_EDGE_COLOUR, _LABEL_COLOUR, _BOX_EDGE_COLOUR = "0.6", "0.25", "0.4"


@dataclass(frozen=True)
class DrawnBox:
    """A box of the drawing: its text and colour, its place across (in units of the spacing of the boxes that
    end the drawing) and down (its level), and its edges to child boxes, each with its label."""

    text: str
    face: Any
    slot: float
    level: int
    edges: tuple[tuple[int, str], ...] = ()  # (index of the child box, the label of the edge to it)


@dataclass(frozen=True)
class KeyEntry:
    """A line of the key below the tree: `name` = the `terms` of a sum, each after the first with its sign."""

    name: str
    terms: list[str]


@dataclass(frozen=True)
class _Edge:
    parent: int
    child: int
    position: int  # among the parent's edges, left to right
    siblings: int  # how many edges the parent has


@dataclass
class _Plan:
    """Centres of the boxes and anchors of the labels (x, down) in pixels, every text's rectangle
    (x0, down0, x1, down1), and the area (width, height) the boxes and labels need at the least spacing."""

    boxes: np.ndarray
    labels: np.ndarray
    rectangles: np.ndarray
    needed: tuple[float, float]


@dataclass
class Layout:
    """The texts of a drawing on its axes, not placed yet: `place` puts them where the plan says and draws the
    edges, `remove` takes them off the axes. `fits` when every text lies inside the axes and none meets
    another."""

    ax: Any
    box_texts: list[Any]
    label_texts: list[Any]
    key_text: Any
    edges: list[_Edge]
    plan: _Plan
    frame: Any  # the axes' extent in pixels
    key_height: float
    gap: float
    fits: bool

    @property
    def needed(self) -> tuple[float, float]:
        """The pixels across and down the drawing needs, its key included."""
        return self.plan.needed[0], self.plan.needed[1] + self.key_height

    @property
    def fits_area(self) -> bool:
        """Whether the axes are as large as the drawing needs (its texts may meet all the same)."""
        width, height = self.needed
        return width <= self.frame.width and height <= self.frame.height

    @property
    def shortfall(self) -> tuple[float, float]:
        """How many times wider and higher than they are the axes would have to be for the drawing."""
        width, height = self.needed
        return width / max(self.frame.width, 1.0), height / max(self.frame.height, 1.0)

    @property
    def frame_inches(self) -> tuple[float, float]:
        dpi = self.ax.figure.dpi
        return self.frame.width / dpi, self.frame.height / dpi

    def texts(self) -> list[Any]:
        return [*self.box_texts, *self.label_texts, *([self.key_text] if self.key_text is not None else [])]

    def place(self) -> None:
        _place(self.ax, self.plan, self.edges, self.box_texts, self.label_texts, self.key_text, self.gap,
               self.frame)

    def remove(self) -> None:
        for text in self.texts():
            text.remove()


def lay_out(ax: Any, boxes: list[DrawnBox], key: list[KeyEntry], largest: float, smallest: float) -> Layout:
    """The texts of `boxes` with their edge labels, and `key` below them, on `ax`, at the largest font from
    `largest` down to `smallest` points at which every text fits the axes without meeting another; at
    `smallest` when none does."""
    edges = [_Edge(parent, child, position, len(box.edges))
             for parent, box in enumerate(boxes) for position, (child, _) in enumerate(box.edges)]
    box_texts = [ax.text(0, 0, box.text, ha="center", va="center", zorder=3,
                         bbox=dict(boxstyle=f"round,pad={_BOX_PAD}", fc=box.face, ec=_BOX_EDGE_COLOUR, linewidth=0.6))
                 for box in boxes]
    label_texts = [ax.text(0, 0, boxes[e.parent].edges[e.position][1], ha=_alignment(boxes, e), va="center",
                           color=_LABEL_COLOUR, zorder=2, bbox=dict(boxstyle=f"round,pad={_LABEL_PAD}", fc="white",
                                                                     ec="none"))
                   for e in edges]
    key_text = ax.text(0, 0, "", ha="left", va="bottom", zorder=2) if key else None
    frame = ax.get_window_extent()
    size = largest
    while True:
        _set_fontsize(box_texts, label_texts, key_text, size)
        gap = _points(ax, _GAP * size)
        key_height = _wrap_key(key_text, key, frame.width - 2 * gap) + gap if key else 0.0
        room = max(frame.height - key_height, 1.0)
        plan = _plan(ax, boxes, edges, box_texts, label_texts, size, frame.width, room)
        width, height = plan.needed
        fits = width <= frame.width and height <= room and not _overlapping(plan.rectangles)
        if fits or size <= smallest:
            break
        shrink = min(frame.width / width, room / height, 1.0) if width and height else 1.0
        size = max(smallest, size * min(_SHRINK, shrink))
    return Layout(ax, box_texts, label_texts, key_text, edges, plan, frame, key_height, gap, fits)


def _alignment(boxes: list[DrawnBox], edge: _Edge) -> str:
    """Labels lean away from their edge's siblings: off to the left of an edge that goes left."""
    step = boxes[edge.child].slot - boxes[edge.parent].slot
    return "right" if step < 0 else "left" if step > 0 else "center"


def _points(ax: Any, points: float) -> float:
    return points * ax.figure.dpi / 72


def _set_fontsize(box_texts: list[Any], label_texts: list[Any], key_text: Any, size: float) -> None:
    for text in box_texts:
        text.set_fontsize(size)
    for text in label_texts:
        text.set_fontsize(_LABEL_SCALE * size)
    if key_text is not None:
        key_text.set_fontsize(size)


def _sizes(ax: Any, texts: list[Any], pad: float) -> np.ndarray:
    """Width and height in pixels of every text with its padding (`pad`, in units of its font size)."""
    sizes = np.zeros((len(texts), 2))
    for k, text in enumerate(texts):
        extent = text.get_window_extent()
        padding = 2 * _points(ax, pad * text.get_fontsize())
        sizes[k] = extent.width + padding, extent.height + padding
    return sizes


def _wrap_key(key_text: Any, key: list[KeyEntry], width: float) -> float:
    """Wrap the key's lines, between terms, to `width` pixels; returns the key's height."""
    key_text.set_text("\n".join(f"{entry.name} = {' '.join(entry.terms)}" for entry in key))
    extent = key_text.get_window_extent()
    characters = max(1, len(max(key_text.get_text().split("\n"), key=len)))
    line = max(20, int(characters * width / max(extent.width, 1.0)))  # characters that fit on a line
    while True:
        lines = [wrapped for entry in key for wrapped in _wrapped_entry(entry, line)]
        key_text.set_text("\n".join(lines))
        extent = key_text.get_window_extent()
        if extent.width <= width or line <= 20:
            return extent.height
        line = int(line * 0.9)


def _wrapped_entry(entry: KeyEntry, width: int) -> list[str]:
    """The entry on lines of at most `width` characters, broken only between terms."""
    head = f"{entry.name} = "
    words = [head + entry.terms[0], *entry.terms[1:]]
    held = " ".join(word.replace(" ", _NO_BREAK) for word in words)
    lines = textwrap.wrap(held, width, break_long_words=False, subsequent_indent=" " * len(head))
    return [line.replace(_NO_BREAK, " ") for line in lines]


def _plan(ax: Any, boxes: list[DrawnBox], edges: list[_Edge], box_texts: list[Any], label_texts: list[Any],
          size: float, width: float, height: float) -> _Plan:
    """The layout of the boxes and labels in an area of `width` by `height` pixels at font `size`."""
    gap = _points(ax, _GAP * size)
    box_sizes = _sizes(ax, box_texts, _BOX_PAD)
    label_sizes = _sizes(ax, label_texts, _LABEL_PAD)
    levels, needed_height = _levels(boxes, edges, box_sizes, label_sizes, gap, height)
    downs = levels.centres[[box.level for box in boxes]]
    label_downs, label_steps = _label_downs(boxes, edges, levels, gap)
    # Every text as (slot of its anchor, pixels left of it, pixels right of it).
    slots = np.concatenate([[box.slot for box in boxes], label_steps])
    half = box_sizes[:, 0] / 2
    aligns = [text.get_horizontalalignment() for text in label_texts]
    lefts = np.concatenate([half, [_left_of_anchor(a, w, _points(ax, _LABEL_PAD * text.get_fontsize()))
                                   for a, (w, _), text in zip(aligns, label_sizes, label_texts)]])
    widths = np.concatenate([box_sizes[:, 0], label_sizes[:, 0]])
    spacing, needed_width = _spacing(boxes, box_sizes, slots, lefts, widths, gap, width)
    xs = slots * spacing
    offset = (width - (np.max(xs - lefts + widths) - np.min(xs - lefts))) / 2 - np.min(xs - lefts)
    xs = xs + offset
    downs_all = np.concatenate([downs, label_downs])
    heights = np.concatenate([box_sizes[:, 1], label_sizes[:, 1]])
    rectangles = np.column_stack([xs - lefts, downs_all - heights / 2, xs - lefts + widths, downs_all + heights / 2])
    n = len(boxes)
    return _Plan(np.column_stack([xs[:n], downs]), np.column_stack([xs[n:], label_downs]), rectangles,
                 (needed_width, needed_height))


def _left_of_anchor(alignment: str, width: float, pad: float) -> float:
    """Pixels of a label's rectangle left of its anchor: a right-aligned text ends at its anchor, its padding
    beyond it."""
    return {"right": width - pad, "left": pad, "center": width / 2}[alignment]


@dataclass(frozen=True)
class _Levels:
    """Where the levels lie down the drawing: per level the centre and the height of its tallest box; between
    level l and l + 1, rows[l] rows of labels each as high as the tallest of them, labels[l]."""

    centres: np.ndarray
    heights: np.ndarray
    rows: np.ndarray
    labels: np.ndarray


def _levels(boxes: list[DrawnBox], edges: list[_Edge], box_sizes: np.ndarray, label_sizes: np.ndarray,
            gap: float, height: float) -> tuple[_Levels, float]:
    """The levels, and the height the tree needs. Between two levels there is room for as many rows of labels
    as a box there has edges; height to spare is shared out there."""
    depth = max(box.level for box in boxes)
    levels = np.array([box.level for box in boxes])
    heights = np.array([box_sizes[levels == level, 1].max() for level in range(depth + 1)])
    rows, labels = np.zeros(depth, dtype=int), np.zeros(depth)
    for k, edge in enumerate(edges):
        level = boxes[edge.parent].level
        rows[level] = max(rows[level], edge.siblings)
        labels[level] = max(labels[level], label_sizes[k, 1])
    room = rows * labels + (rows + 1) * gap
    needed_height = heights.sum() + room.sum() + 2 * gap
    spare = max(height - needed_height, 0.0)
    if depth:
        room += spare / depth
    centres = np.empty(depth + 1)
    centres[0] = gap + heights[0] / 2 + (0.0 if depth else spare / 2)
    for level in range(depth):
        centres[level + 1] = centres[level] + heights[level] / 2 + room[level] + heights[level + 1] / 2
    return _Levels(centres, heights, rows, labels), needed_height


def _label_downs(boxes: list[DrawnBox], edges: list[_Edge], levels: _Levels, gap: float
                 ) -> tuple[np.ndarray, np.ndarray]:
    """The down of every label and the slot where its edge crosses it. Labels sit in rows between the levels:
    a box's first label in the top row, just under the level's boxes, its last in the bottom row, just above
    its children, the others evenly between, so that facing labels of neighbouring boxes never meet."""
    label_downs, steps = np.empty(len(edges)), np.empty(len(edges))
    for k, edge in enumerate(edges):
        parent, child = boxes[edge.parent], boxes[edge.child]
        level = parent.level
        top = levels.centres[level] + levels.heights[level] / 2 + gap + levels.labels[level] / 2
        bottom = levels.centres[level + 1] - levels.heights[level + 1] / 2 - gap - levels.labels[level] / 2
        row = edge.position / max(edge.siblings - 1, 1)  # 0 the top row, 1 the bottom one
        label_downs[k] = top + (bottom - top) * row if levels.rows[level] > 1 else (top + bottom) / 2
        along = (label_downs[k] - levels.centres[level]) / (levels.centres[level + 1] - levels.centres[level])
        steps[k] = parent.slot + along * (child.slot - parent.slot)
    return label_downs, steps


def _spacing(boxes: list[DrawnBox], box_sizes: np.ndarray, slots: np.ndarray, lefts: np.ndarray,
             widths: np.ndarray, gap: float, width: float) -> tuple[float, float]:
    """Pixels from one slot to the next: the widest spread within `width` (less the margins), at least what
    keeps the boxes of a level apart; and the width the drawing needs at that least spacing."""
    least = 0.0
    for level in {box.level for box in boxes}:
        row = sorted((box.slot, k) for k, box in enumerate(boxes) if box.level == level)
        for (slot_a, a), (slot_b, b) in zip(row, row[1:]):
            least = max(least, ((box_sizes[a, 0] + box_sizes[b, 0]) / 2 + gap) / (slot_b - slot_a))

    def extent(spacing: float) -> float:
        xs = slots * spacing
        return float(np.max(xs - lefts + widths) - np.min(xs - lefts)) + 2 * gap

    needed = extent(least)
    if needed > width or np.ptp(slots) == 0:
        return least, needed
    low, high = least, width / np.ptp(slots) + least  # extent() is convex: fits on an interval
    for _ in range(40):
        middle = (low + high) / 2
        low, high = (middle, high) if extent(middle) <= width else (low, middle)
    return low, needed


def _overlapping(rectangles: np.ndarray) -> bool:
    """Whether two of the rectangles (x0, down0, x1, down1) share more than _OVERLAP pixels each way. Swept
    left to right, each against those that start before it ends, so that large trees cost no square table."""
    order = np.argsort(rectangles[:, 0], kind="stable")
    x0, d0, x1, d1 = (rectangles[order, k] for k in range(4))
    for k in range(len(order) - 1):
        end = np.searchsorted(x0, x1[k] - _OVERLAP, side="left")
        if end <= k + 1:
            continue
        across = np.minimum(x1[k], x1[k + 1:end]) - x0[k + 1:end]
        down = np.minimum(d1[k], d1[k + 1:end]) - np.maximum(d0[k], d0[k + 1:end])
        if np.any((across > _OVERLAP) & (down > _OVERLAP)):
            return True
    return False


def _place(ax: Any, plan: _Plan, edges: list[_Edge], box_texts: list[Any], label_texts: list[Any], key_text: Any,
           gap: float, frame: Any) -> None:
    for text, (x, down) in zip(box_texts, plan.boxes):
        text.set_position((x, -down))
    for text, (x, down) in zip(label_texts, plan.labels):
        text.set_position((x, -down))
    from matplotlib.collections import LineCollection

    ends = [[(x, -down) for x, down in plan.boxes[[edge.parent, edge.child]]] for edge in edges]
    ax.add_collection(LineCollection(ends, colors=_EDGE_COLOUR, linewidths=0.8, zorder=1))
    if key_text is not None:
        key_text.set_position((gap, -frame.height + gap))
    ax.set_xlim(0, frame.width)
    ax.set_ylim(-frame.height, 0)
    ax.set_axis_off()
