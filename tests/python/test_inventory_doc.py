"""docs/inventory.md, checked where it names a reading: the fused union it gives as one aromatic system is one, of the
atoms RDKit marks aromatic."""

import pathlib

import pytest

from vesk import Molecule

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "inventory.md"
TEXT = " ".join(DOC.read_text(encoding="utf-8").split())

FUSED_UNION = "c1ccc2cc3ccnn3c2cc1"


def test_the_fused_union_reads_as_one_system_of_its_ring_atoms():
    said = f"`{FUSED_UNION}`, a seven-ring, a five-ring and a pyrazole fused in a row, has one aromatic system of its 13"
    assert said + " ring atoms" in TEXT
    systems = Molecule.from_smiles(FUSED_UNION).aromatic_systems
    assert [len(s.atom_ids) for s in systems] == [13]


def test_rdkit_marks_the_same_atoms_aromatic():
    chem = pytest.importorskip("rdkit.Chem")
    ours = {int(a) for a in Molecule.from_smiles(FUSED_UNION).aromatic_systems[0].atom_ids}
    theirs = {a.GetIdx() for a in chem.MolFromSmiles(FUSED_UNION).GetAtoms() if a.GetIsAromatic()}
    assert ours == theirs
