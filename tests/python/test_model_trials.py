"""Texts whose aromatic marks no aromatic system of the model holds, read under atom typing as the default reading
reads them, in random writings of RDKit (aromatic and Kekulé) and random renumberings."""

import random

import pytest
from rdkit import Chem, RDLogger

from vesk import ChemistryModel, Molecule, ValenceModel, ValenceTieBreak

RDLogger.DisableLog("rdApp.*")

D = ChemistryModel.default()
TYPING_MOST_SATURATED = ChemistryModel(
    connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
    valence=ValenceModel(candidates=D.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))


def writings(smiles, count, seed):
    rng = random.Random(seed)
    mol = Chem.MolFromSmiles(smiles)
    out = [smiles]
    for _ in range(count):
        order = list(range(mol.GetNumAtoms()))
        rng.shuffle(order)
        renumbered = Chem.RenumberAtoms(mol, order)
        out.append(Chem.MolToSmiles(renumbered, doRandom=True))
        kekule = Chem.Mol(renumbered)
        Chem.Kekulize(kekule, clearAromaticFlags=True)
        out.append(Chem.MolToSmiles(kekule, doRandom=True, kekuleSmiles=True))
    return out


def readings(m):
    return [(a.charge.as_lit(), a.implicit_hydrogens.as_lit(), a.lone_pairs.as_lit(), a.unpaired_electrons.count.as_lit())
            for a in m.atoms]


MARKS_NO_SYSTEM_HOLDS = [
    # A furanone ring written aromatic with two exocyclic double bonds (an aurone of ZINC): no system holds it.
    ("aurone", r"COc1ccc2c(=O)/c(=C\c3ccc(Br)cc3)oc3cccc1c32"),
    ("aurone, plain", "O=c1c(=Cc2ccccc2)oc2ccccc12"),
    # Phosphorus lies outside the daylight scope: phosphinine's ring is read in Kekulé bonds.
    ("phosphinine", "c1ccpcc1"),
    ("2-methylphosphinine", "Cc1ccccp1"),
    # Cyclotriphosphazenes of ChEMBL written with lowercase p: the P(V) gives its ring one electron, and the ring,
    # outside the scope, is read in Kekulé bonds.
    ("cyclophosphazene", "C1CCN(C1)[p@]2(n[p@@](np(n2)(N3CCCC3)N4CCCC4)(N5CC5)N6CCCC6)N7CC7"),
    ("cyclophosphazene, aziridines", "CNp1(NC)n[p@](NC)(n[p@@](NC)(n1)N2CC2)N3CC3"),
]


@pytest.mark.parametrize("name, smiles", MARKS_NO_SYSTEM_HOLDS, ids=[n for n, _ in MARKS_NO_SYSTEM_HOLDS])
@pytest.mark.parametrize("model", [D, TYPING_MOST_SATURATED], ids=["strict", "most saturated"])
def test_marks_no_system_holds_read_as_the_default_reading(name, smiles, model):
    for text in writings(smiles, 3, seed=name):
        default_reading = Molecule.from_smiles(text)
        typed = Molecule.from_smiles(text, chemistry_model=model)
        assert typed.canonical_eq(default_reading), text
        assert readings(typed) == readings(default_reading), text
        mol = Chem.MolFromSmiles(text)
        assert [a.implicit_hydrogens.as_lit() for a in typed.atoms] == [a.GetTotalNumHs() for a in mol.GetAtoms()]


# Marks a system holds keep their answers: the aromatic systems are the default reading's.
ROWS_UNCHANGED = ["c1ccsc1", "c1ccoc1", "c1ccc2[nH]ccc2c1", "O=c1ccc2ccccc2o1", "O=c1cc[nH]c2ccccc12",
                  "[O-][n+]1ccccc1", "O=c1cccc[nH]1", "c1ccc2c(c1)Cc1ccccc12", "Cn1cnc2c1c(=O)n(C)c(=O)n2C"]


@pytest.mark.parametrize("smiles", ROWS_UNCHANGED)
def test_rows_held_by_systems_read_alike(smiles):
    for text in writings(smiles, 2, seed=smiles):
        default_reading = Molecule.from_smiles(text)
        typed = Molecule.from_smiles(text, chemistry_model=D)
        assert typed.canonical_eq(default_reading), text
        assert len(typed.aromatic_systems) == len(default_reading.aromatic_systems), text
