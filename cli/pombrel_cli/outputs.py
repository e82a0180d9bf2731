"""Output files: checked before any work starts, written only once all of it has succeeded."""

from __future__ import annotations

import os

from LumardTrees._persistence import write_atomically

from pombrel_cli.errors import CliError

MATPLOTLIB_EXTRA = "the figure needs matplotlib: pip install 'pombrel[demo]'"


def check_writable(path: str, option: str) -> None:
    """A one-line error unless `path` can be written: its folder exists and is writable, and so is
    the file if it exists."""
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise CliError(f"{option} {path}: it is a directory")
    if not os.path.isdir(folder):
        raise CliError(f"{option} {path}: the folder {folder} does not exist")
    if not os.access(folder, os.W_OK) or (os.path.exists(path) and not os.access(path, os.W_OK)):
        raise CliError(f"{option} {path}: not writable")


def check_figure_path(path: str, option: str) -> None:
    """As check_writable, and matplotlib must be there and know how to write the file's type."""
    check_writable(path, option)
    try:
        from matplotlib.backend_bases import FigureCanvasBase
    except ImportError:
        raise CliError(MATPLOTLIB_EXTRA) from None
    kinds = FigureCanvasBase.get_supported_filetypes()
    suffix = os.path.splitext(path)[1].lstrip(".").lower()
    if suffix and suffix not in kinds:
        raise CliError(f"{option} {path}: matplotlib cannot write .{suffix} files; use one of "
                       + ", ".join(f".{kind}" for kind in sorted(kinds)))


def write_bytes(path: str, data: bytes, what: str) -> None:
    try:
        write_atomically(path, data)
    except OSError as error:
        raise CliError(f"cannot write {what} to {path}: {error.strerror or error}") from None
