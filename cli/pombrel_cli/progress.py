"""Progress of a long fit on the terminal: a status line on stderr once a fit has taken a few seconds."""

from __future__ import annotations

import sys
from contextlib import contextmanager
from typing import Iterator

from LumardTrees._progress import listening

# A fit that ends sooner shows nothing: a line that flashes by tells no one anything.
DELAY_SECONDS = 3.0


@contextmanager
def shown_progress() -> Iterator[None]:
    """Within the block, fits tell their stages on stderr when it is a terminal (and nothing otherwise)."""
    if not sys.stderr.isatty():
        yield
        return
    from tqdm import tqdm

    with tqdm(desc="fitting", bar_format="{desc} [{elapsed}]", delay=DELAY_SECONDS, file=sys.stderr,
              leave=False) as status:
        with listening(lambda text, seconds: status.set_description_str(text)):
            yield
