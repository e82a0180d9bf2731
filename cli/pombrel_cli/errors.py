"""What the command says to the user besides its report: one-line errors and notes, both on stderr."""

from __future__ import annotations

import sys


class CliError(Exception):
    """A problem with the user's input: files, columns, cells or options.

    The message is one line, written for the user; ``main`` prints it after
    "pombrel: error: " and exits with status 2, as argparse does for bad usage.
    """


def note(message: str) -> None:
    """Something the user should know that does not stop the command."""
    print(f"pombrel: note: {message}", file=sys.stderr)


def warn(message: str) -> None:
    """Something in the data or the result that may make the report mislead, with what to do about it."""
    print(f"pombrel: warning: {message}", file=sys.stderr)


def one_line(error: BaseException) -> str:
    """The first line of an exception's message, to quote in a CliError."""
    text = str(error).strip() or type(error).__name__
    return text.splitlines()[0]
