"""The one exception the command turns into a short message and exit status 2."""


class CliError(Exception):
    """A problem with the user's input: files, columns, cells or options.

    The message is one line, written for the user; ``main`` prints it after
    "pombrel: error: " and exits with status 2, as argparse does for bad usage.
    """
