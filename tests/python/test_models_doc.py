"""docs/models.md, run: every Python block prints the lines its `# ->` comments give, so a wrong example fails."""

import pathlib

import pytest

from doc_blocks import assert_block_prints_what_it_says, heading_blocks

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "models.md"
TEXT = DOC.read_text(encoding="utf-8")
BLOCKS = heading_blocks(TEXT)


def test_the_readme_tour_links_it():
    readme = DOC.parents[1].joinpath("README.md").read_text(encoding="utf-8")
    tour = readme[readme.index("\n## A tour\n"):readme.index("\n## How vesk differs from RDKit\n")]
    assert "](docs/models.md" in tour


def test_every_python_block_is_run():
    assert BLOCKS and len(BLOCKS) == TEXT.count("```python")


@pytest.mark.parametrize("title, code", BLOCKS, ids=[t for t, _ in BLOCKS])
def test_block_prints_what_it_says(title, code):
    assert_block_prints_what_it_says(code, f"docs/models.md ({title})")
