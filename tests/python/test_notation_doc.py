"""docs/notation.md, run: every Python block prints the lines its `# ->` comments give, so a wrong example fails."""

import collections
import pathlib
import re

import pytest

from vesk import Molecule

from doc_blocks import assert_block_prints_what_it_says, heading_blocks

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "notation.md"
TEXT = DOC.read_text(encoding="utf-8")
BLOCKS = heading_blocks(TEXT)


def test_the_readme_links_it_from_its_substructure_and_reaction_paragraphs():
    readme = DOC.parents[1].joinpath("README.md").read_text(encoding="utf-8")
    for lead in ("**Substructure search with a pattern written in the text notation.**",
                 "**A reaction read from reaction SMILES, applied to a molecule.**"):
        paragraph = readme[readme.index(lead):].split("```", 1)[0]
        assert "](docs/notation.md" in paragraph, lead


def test_every_python_block_is_run():
    assert BLOCKS and len(BLOCKS) == TEXT.count("```python")


@pytest.mark.parametrize("title, code", BLOCKS, ids=[t for t, _ in BLOCKS])
def test_block_prints_what_it_says(title, code):
    assert_block_prints_what_it_says(code, f"docs/notation.md ({title})")


def smarts_tables():
    """(SMARTS, text-notation string, kind) of each pair of the document's tables headed `| SMARTS | atom string |` or
    `| SMARTS | bond string |`; a cell may hold several of each, paired in order."""
    pairs = []
    for table in re.finditer(r"^\| SMARTS \| (atom|bond) string \|.*\n\|[-|]+\|\n((?:\|.*\|\n)+)", TEXT, re.M):
        for line in table.group(2).splitlines():
            cells = [c.strip() for c in line.strip("|").split("|")]
            for smarts_cell, ours_cell in zip(cells[::2], cells[1::2]):
                smarts = re.findall(r"`([^`]+)`", smarts_cell)
                ours = re.findall(r'`"([^`]+)"`', ours_cell)[:len(smarts)]
                assert len(ours) == len(smarts), line
                pairs += [(s, o, table.group(1)) for s, o in zip(smarts, ours)]
    return pairs


PAIRS = smarts_tables()
# Hosts on which RDKit and vesk read the same structure (no Kekulé text, no explicit hydrogen atoms).
HOSTS = ["OCC(=O)N", "[NH4+].[13CH4].CC(=O)[O-]", "CC1CCCC1", "c1cc[nH]c1.c1ccncc1.CN", "Cc1ccccc1",
         "c1ccc2ccccc2c1", "C=CC#C", "CC(C)(C)C"]


def test_the_smarts_tables_are_read():
    kinds = collections.Counter(kind for _, _, kind in PAIRS)
    assert kinds["atom"] >= 12 and kinds["bond"] == 6


@pytest.mark.parametrize("smarts, ours, kind", PAIRS, ids=[f"{s} {o}" for s, o, _ in PAIRS])
def test_a_smarts_row_finds_what_rdkit_finds(smarts, ours, kind):
    chem = pytest.importorskip("rdkit.Chem")
    if kind == "atom":
        pattern = Molecule.parse('{:atoms ["%s"]}' % ours)
        query = chem.MolFromSmarts(smarts)
    else:
        pattern = Molecule.parse('{:atoms ["C" "C"] :bonds [[0 1 "%s"]]}' % ours)
        query = chem.MolFromSmarts(f"[#6]{smarts}[#6]")
    for host in HOSTS:
        theirs = len(chem.MolFromSmiles(host).GetSubstructMatches(query, uniquify=False, maxMatches=10**6))
        assert len(pattern.substructure_matches(Molecule.from_smiles(host))) == theirs, host
