"""Every Python block of the README runs as shown, in a fresh interpreter, and prints what it says it prints."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
# A comment "# -> text" after a statement promises that the block's output holds that text.
PROMISE = re.compile(r"#\s*->\s*(.+?)\s*$", re.M)


def test_the_readme_has_blocks_that_promise_output():
    assert len(BLOCKS) >= 5 and any(PROMISE.search(block) for block in BLOCKS)


@pytest.mark.parametrize("block", BLOCKS, ids=[f"block{k}" for k in range(len(BLOCKS))])
def test_a_readme_block_runs_on_its_own(block, tmp_path):
    script = tmp_path / "snippet.py"  # a file, so that worker processes can import the main module
    script.write_text(block, encoding="utf-8")
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=900,
                          check=False)
    assert done.returncode == 0, done.stderr
    for promised in PROMISE.findall(block):
        assert promised in done.stdout, f"{promised!r} is not in the output:\n{done.stdout}"
