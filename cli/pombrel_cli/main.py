"""Entry point of the ``pombrel`` command."""

from __future__ import annotations

import argparse
import contextlib
import os
import signal
import sys
from importlib.metadata import PackageNotFoundError, version

from LumardTrees._frame_encoding import DEFAULT_MAX_CATEGORIES
from LumardTrees._tao_estimators import AUTO, DEFAULT_PENALTY_SCOPE, DEFAULT_RUNS, LEAF_MODELS, PENALTY_SCOPES

from pombrel_cli.errors import CliError

EXIT_USAGE = 2  # bad input or usage, as argparse uses
EXIT_INTERRUPTED = 128 + signal.SIGINT
# When the reader of standard output goes away (`pombrel ... | head -1`), the
# command still writes its files, then exits as a writer killed by SIGPIPE
# does: the status shells and `set -o pipefail` expect of it, which tells
# that not all of the output was read, apart from bad input (2) and faults (1).
EXIT_BROKEN_PIPE = 128 + signal.SIGPIPE


class ReportStream:
    """Standard output that a reader going away cannot stop: once a write finds the pipe closed, the rest of
    the output is dropped and the command goes on to write its files."""

    def __init__(self, stream):
        self._stream = stream
        self.broken = False

    def write(self, text: str) -> int:
        self._guarded(self._stream.write, text)
        return len(text)

    def flush(self) -> None:
        self._guarded(self._stream.flush)

    def _guarded(self, action, *args) -> None:
        if self.broken:
            return
        try:
            action(*args)
        except BrokenPipeError:
            self.broken = True

    def detach(self) -> None:
        """Point the stream's descriptor at the null device, as Python's documentation advises for SIGPIPE:
        the flush of standard output at exit would meet the closed pipe again and print a warning."""
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, self._stream.fileno())
        os.close(null)


def whole_number(minimum: int):
    """An argparse type accepting whole numbers of at least `minimum`."""

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            value = minimum - 1
        if value < minimum:
            raise argparse.ArgumentTypeError(f"expected a whole number >= {minimum}, got {text!r}")
        return value

    return parse


positive_int = whole_number(1)
count = whole_number(0)


def depth_value(text: str) -> int | str:
    """argparse type of --max-depth: a whole number >= 1, or "auto"."""
    if text == AUTO:
        return AUTO
    try:
        return positive_int(text)
    except argparse.ArgumentTypeError:
        raise argparse.ArgumentTypeError(f"expected a whole number >= 1 or 'auto', got {text!r}") from None


def job_count(text: str) -> int:
    """Threads as joblib counts them: N >= 1, or -1 for every core, -2 for all but one, ..."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value == 0:
        raise argparse.ArgumentTypeError(f"expected a non-zero whole number (-1: every core), got {text!r}")
    return value


def share(text: str) -> float:
    # The range is checked where the rows are split, with the row counts at hand.
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number between 0 and 1, got {text!r}") from None


def _version() -> str:
    try:
        return version("pombrel")
    except PackageNotFoundError:  # run from a source tree that was never installed
        return "unknown version"


def delimiter(text: str) -> str:
    text = {"\\t": "\t", "tab": "\t"}.get(text, text)
    if len(text) != 1 or text in "\"\r\n":
        raise argparse.ArgumentTypeError(f"expected one character (or 'tab'), got {text!r}")
    return text


def _add_reading_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--sep", type=delimiter, metavar="CHAR",
                        help="the CSV delimiter (default: found in the first lines among , ; tab |)")


def _add_model_argument(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("model", metavar="MODEL.json",
                        help="a model saved by pombrel refine --save, or by save() of a LumardTrees model")


def build_parser() -> argparse.ArgumentParser:
    from pombrel_cli.demo import run_demo_command
    from pombrel_cli.model_commands import run_export, run_predict, run_show
    from pombrel_cli.refine_command import class_weight_value, lambda_value, run_refine

    parser = argparse.ArgumentParser(
        prog="pombrel",
        description="Refine fitted decision trees by TAO (tree alternating optimisation) and see what it gains.",
        epilog="Start with: pombrel demo",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    demo = commands.add_parser("demo", help="refine trees on data sets bundled with scikit-learn and show the gain",
                               description="Fit trees on bundled data sets, refine them for several lambda_ values "
                                           "and print what changes; writes a figure.")
    plot = demo.add_mutually_exclusive_group()
    plot.add_argument("--plot", metavar="PATH", default="pombrel-demo.png",
                      help="where to write the figure (default: %(default)s)")
    plot.add_argument("--no-plot", dest="plot", action="store_const", const=None, help="write no figure")
    demo.add_argument("--quick", action="store_true", help=argparse.SUPPRESS)  # a few rows, for tests
    demo.set_defaults(run=run_demo_command)

    refine = commands.add_parser(
        "refine", help="fit a tree on a data file, refine it, report and save it",
        description="Fit a tree on a CSV or Parquet file, refine it with TAO (the TAO estimator of LumardTrees) and "
                    "report before and after. CSV files need a header row; empty, NA, N/A, NaN, null and ? cells are "
                    "missing. Columns of text are categories, one-hot encoded. A column with no value at all is "
                    "left out, with a note.")
    refine.add_argument("data", metavar="DATA", help="CSV file with a header row, or Parquet file")
    refine.add_argument("--target", required=True, metavar="COLUMN", help="the column to predict")
    refine.add_argument("--task", choices=["classification", "regression"],
                        help="default: classification for text or at most 20 distinct whole numbers, else regression")
    refine.add_argument("--categorical", metavar="COLS",
                        help="comma-separated numeric columns that hold category codes (columns of text are "
                             "categories without being named)")
    refine.add_argument("--max-categories", type=positive_int, default=DEFAULT_MAX_CATEGORIES, metavar="N",
                        help="most distinct values a categorical column may hold (default: %(default)s)")
    refine.add_argument("--drop", metavar="COLS", help="comma-separated columns to leave out")
    refine.add_argument("--id", metavar="COLUMN", help="an identifier column: left out of the features, and "
                                                       "written by predict beside each prediction")
    _add_reading_options(refine)
    refine.add_argument("--criterion", choices=["gini", "entropy", "squared_error", "absolute_error"],
                        help="split criterion and loss (default: gini, or squared_error for regression)")
    refine.add_argument("--max-depth", type=depth_value, default=AUTO, metavar="D|auto",
                        help="depth of the fitted tree; 'auto' chooses it with lambda_ (default: %(default)s)")
    refine.add_argument("--lambda", dest="lambda_", type=lambda_value, default=AUTO, metavar="L|auto",
                        help="price of a split, for regression in units of the target's spread; 'auto' picks it by "
                             "validation on the training rows (default: %(default)s)")
    refine.add_argument("--penalty-scope", choices=PENALTY_SCOPES, default=DEFAULT_PENALTY_SCOPE,
                        help="a split costs lambda_ times the training samples (tree) or the samples at its node "
                             "(node) (default: %(default)s)")
    refine.add_argument("--class-weight", type=class_weight_value, metavar="balanced|LABEL:W,...",
                        help="weigh the classes of a classification: 'balanced' (each class weighs as much in all), "
                             "or a weight per label, e.g. yes:5,no:1 (default: every row weighs 1)")
    refine.add_argument("--oblique", action=argparse.BooleanOptionalAction, default=AUTO,
                        help="let nodes also route on a sparse weighted sum of columns, kept where it validates "
                             "better (default: tried wherever the data has two columns or more)")
    refine.add_argument("--leaf-model", choices=LEAF_MODELS, default=AUTO,
                        help="what each leaf of a regression predicts: the mean of its rows (constant), a sparse "
                             "linear function of the columns fitted to them (linear, squared error only), or "
                             "whichever validates better (auto; constant under absolute error) (default: "
                             "%(default)s)")
    refine.add_argument("--runs", type=positive_int, default=DEFAULT_RUNS, metavar="N",
                        help="at most N sweeps (default: %(default)s)")
    refine.add_argument("-j", "--jobs", type=job_count, default=1, metavar="N",
                        help="trees of the search fitted at once, and threads for refining; -1 uses every core "
                             "(default: %(default)s; the trees do not "
                             "depend on it)")
    refine.add_argument("--pair-candidates", type=count, default=0, metavar="K",
                        help="feature pairs each node may route on (default: %(default)s)")
    refine.add_argument("--test-size", type=share, default=0.3, metavar="F",
                        help="share of rows held out for testing (default: %(default)s)")
    refine.add_argument("--seed", type=int, default=0,
                        help="seed of the train/test and validation splits (default: %(default)s)")
    refine.add_argument("--save", metavar="MODEL.json", help="save the refined model")
    refine.add_argument("--plot", metavar="OUT.png", help="write a figure of the trees and scores")
    refine.set_defaults(run=run_refine)

    show = commands.add_parser(
        "show", help="print a saved tree as indented text, or write it as an interactive page",
        description="Print a saved model: its input columns with their categories, the target and its classes, "
                    "its size and how it was refined, then every rule of its tree as indented text; with --html, "
                    "write the tree as one HTML page instead, which works offline in any browser.")
    _add_model_argument(show)
    shown = show.add_mutually_exclusive_group()
    shown.add_argument("--max-depth", type=count, metavar="N",
                       help="show nodes down to depth N and each deeper branch as one line (default: every node)")
    shown.add_argument("--html", metavar="OUT.html",
                       help="write the tree as an interactive page (nodes that open and close, a search for a "
                            "column, the validation scores and the importances) instead of the text")
    show.add_argument("--node", type=count, metavar="ID",
                      help="show the subtree below node ID (a truncated branch names its node)")
    show.add_argument("--tree", type=count, metavar="I", default=0,
                      help="the tree of a forest to show (default: %(default)s)")
    show.set_defaults(run=run_show)

    predict = commands.add_parser(
        "predict", help="predict the rows of a data file with a saved model",
        description="Predict every row of a CSV or Parquet file with a saved model and write the predictions as "
                    "CSV. When the file holds the model's target column, the model's score on it follows.")
    _add_model_argument(predict)
    predict.add_argument("data", metavar="DATA", help="CSV or Parquet file with the model's feature columns")
    predict.add_argument("--output", metavar="FILE", help="write the predictions here (default: standard output)")
    predict.add_argument("--proba", action="store_true", help="write the probability of every class instead")
    predict.add_argument("--id", metavar="COLUMN", help="write this column before the predictions (default: the "
                                                        "identifier column given to refine, when DATA has it)")
    _add_reading_options(predict)
    predict.set_defaults(run=run_predict)

    export = commands.add_parser(
        "export", help="write a saved model as a SQL query or an ONNX file",
        description="Write a saved model as one SQL SELECT over a table whose columns are the model's features "
                    "(numbers as numbers, categories as text, missing values as NULL), which predicts every row as "
                    "the model does in SQLite, DuckDB and other engines; or as an ONNX file whose input X is the "
                    "float32 matrix of the model's encoded columns.")
    _add_model_argument(export)
    target = export.add_mutually_exclusive_group(required=True)
    target.add_argument("--sql", metavar="TABLE", help="print a SELECT over the table TABLE")
    target.add_argument("--onnx", metavar="OUT.onnx", help="write the model as ONNX (needs pombrel[deploy])")
    export.add_argument("--key", metavar="COLUMN", help="a column of TABLE the query gives before each prediction "
                                                        "(default: the identifier column given to refine)")
    export.add_argument("--proba", action="store_true", help="with --sql, add the probability of every class")
    export.set_defaults(run=run_export)
    return parser


def main(argv: list[str] | None = None) -> int:
    out = ReportStream(sys.stdout)
    with contextlib.redirect_stdout(out):  # argparse's help and version too
        status = _run(argv, out)
    if out.broken:
        out.detach()
        return status or EXIT_BROKEN_PIPE
    return status


def _run(argv: list[str] | None, out: ReportStream) -> int:
    try:
        args = build_parser().parse_args(argv)
    except SystemExit as exit_:  # usage errors (status 2) and --help (status 0)
        return exit_.code if isinstance(exit_.code, int) else EXIT_USAGE
    try:
        args.run(args, out)
    except CliError as error:
        print(f"pombrel: error: {error}", file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("pombrel: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    return 0


if __name__ == "__main__":
    sys.exit(main())
