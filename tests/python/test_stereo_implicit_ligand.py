"""The implicit ligand of a tetrahedral centre with three neighbours (its hydrogen, or the lone pair of a sulfoxide,
sulfonium ion or phosphine) stands, in the written order, right after the atom the centre is attached from, and
first where nothing comes before the centre (the first atom of the text or of a component after '.').

- A centre written first reads as the same molecule written elsewhere with the implicit ligand first: the hydrogen
  and the lone pair alike.
- Random writings of real chiral molecules, and of sulfoxides, sulfonium ions and phosphines, give one canonical
  form, and two writings are one molecule exactly when RDKit's canonical SMILES says so.
- RDKit reads a lone pair at a centre written first otherwise: it keeps the lone pair after the first neighbour
  there, as everywhere else, while it puts a hydrogen first. A writing of RDKit that starts a component with such a
  centre is read here as the molecule with that centre turned, and only that centre.
"""

import random

import pytest

from test_canonical_user import sample
from vesk import Molecule


def _rdkit():
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem


# (a centre written first, the same molecule written from another atom, the mirror image written from there)
FIRST_AND_ELSEWHERE = [
    ("[C@@H](F)(Cl)Br", "F[C@H](Cl)Br", "F[C@@H](Cl)Br"),
    ("[C@H](F)(Cl)Br", "F[C@@H](Cl)Br", "F[C@H](Cl)Br"),
    ("[S@@](C)(=O)CC", "C[S@](=O)CC", "C[S@@](=O)CC"),
    ("[S@](=O)(C)CC", "O=[S@@](C)CC", "O=[S@](C)CC"),
    ("[S@@+](C)(CC)CCC", "C[S@+](CC)CCC", "C[S@@+](CC)CCC"),
    ("[P@@](C)(CC)c1ccccc1", "C[P@](CC)c1ccccc1", "C[P@@](CC)c1ccccc1"),
    ("[S@@]1(=O)CCCC1C", "O=[S@@]1CCCC1C", "O=[S@]1CCCC1C"),  # the ring bond first, at its label
    # The first atom of a later component has nothing before it either.
    ("O.[S@@](C)(=O)CC", "O.C[S@](=O)CC", "O.C[S@@](=O)CC"),
    ("O.[C@@H](F)(Cl)Br", "O.F[C@H](Cl)Br", "O.F[C@@H](Cl)Br"),
]


@pytest.mark.parametrize("first,elsewhere,mirror", FIRST_AND_ELSEWHERE)
def test_a_centre_written_first_has_its_implicit_ligand_first(first, elsewhere, mirror):
    m = Molecule.from_smiles(first)
    assert m.canonical_eq(Molecule.from_smiles(elsewhere))
    assert not m.canonical_eq(Molecule.from_smiles(mirror))


def test_rdkit_puts_the_hydrogen_first_and_the_lone_pair_after_the_first_neighbour():
    Chem = _rdkit()

    def canon(text):
        return Chem.MolToSmiles(Chem.MolFromSmiles(text))

    assert canon("[C@@H](F)(Cl)Br") == canon("F[C@H](Cl)Br")
    assert canon("[S@@](C)(=O)CC") == canon("C[S@@](=O)CC")  # here: C[S@](=O)CC
    assert canon("[P@@](C)(CC)c1ccccc1") == canon("C[P@@](CC)c1ccccc1")  # here: C[P@](CC)c1ccccc1


# Centres whose fourth ligand is a lone pair, and centres with a hydrogen, to be written from every atom.
BUILT = [
    "C[S@](=O)c1ccccc1",
    "CC[S@@](=O)CCO",
    "C[C@H]1CC[S@](=O)C1",
    "CC(C)(C)[S@@](=O)N[C@@H](C)c1ccccc1",
    "O=[S@](c1ccccc1)c1ccc(C)cc1",
    "C[S@+](CC)c1ccccc1",
    "C[P@](CC)c1ccccc1",
    "C[P@@](=O)(CC)c1ccccc1",
    "C[Se@](=O)CC",
    "N[C@@H](C)C(=O)O",
    "F[C@H](Cl)Br",
    "C[S@](=O)CC.[C@H](F)(Cl)Br",
]


def lead_centres(Chem, mol):
    """The centres RDKit reads with a lone pair where nothing comes before them: marked atoms with three neighbours
    and no hydrogen, no neighbour of which comes earlier in the text (atoms are numbered in text order)."""
    unspecified = Chem.ChiralType.CHI_UNSPECIFIED
    return [a.GetIdx() for a in mol.GetAtoms()
            if a.GetChiralTag() != unspecified and a.GetDegree() == 3 and a.GetTotalNumHs() == 0
            and all(n.GetIdx() > a.GetIdx() for n in a.GetNeighbors())]


def turned(Chem, mol, atoms):
    """RDKit's canonical SMILES of `mol` with the centres `atoms` turned."""
    out = Chem.RWMol(mol)
    for i in atoms:
        out.GetAtomWithIdx(i).InvertChirality()
    return Chem.MolToSmiles(out)


def test_random_writings_give_one_form_and_agree_with_rdkit(shared_data):
    Chem = _rdkit()
    rng = random.Random(17)
    texts = BUILT + [s for s in sample(shared_data("molecules/chembl20_chiral.smi"), 150) if "/" not in s
                     and "\\" not in s]
    counts = {"writings": 0, "led by a lone pair": 0, "mirrors": 0}
    for text in texts:
        rd = Chem.MolFromSmiles(text)
        reference = Chem.MolToSmiles(rd)
        assert not lead_centres(Chem, Chem.MolFromSmiles(reference)), reference
        try:
            mine = Molecule.from_smiles(reference)
        except Exception:  # noqa: BLE001 - a mark on an aromatic atom is refused on purpose
            continue
        many = 24 if text in BUILT else 6
        writings = list(Chem.MolToRandomSmilesVect(rd, many, randomSeed=rng.randrange(1 << 30)))
        for writing in writings:
            led = lead_centres(Chem, Chem.MolFromSmiles(writing))
            expected = mine
            if led:
                other = turned(Chem, Chem.MolFromSmiles(writing), led)
                assert not lead_centres(Chem, Chem.MolFromSmiles(other)), other
                expected = Molecule.from_smiles(other)
            assert Molecule.from_smiles(writing).canonical_eq(expected), (text, writing, led)
            counts["writings"] += 1
            counts["led by a lone pair"] += bool(led)
        # The mirror image at one centre is another molecule here exactly when it is for RDKit.
        centres = [a.GetIdx() for a in rd.GetAtoms() if a.GetChiralTag() != Chem.ChiralType.CHI_UNSPECIFIED]
        if centres:
            flipped = Chem.RWMol(rd)
            flipped.GetAtomWithIdx(rng.choice(centres)).InvertChirality()
            other = Chem.MolToSmiles(flipped)
            if lead_centres(Chem, Chem.MolFromSmiles(other)):
                continue
            assert Molecule.from_smiles(other).canonical_eq(mine) == (other == reference), (text, other)
            counts["mirrors"] += other != reference
    assert counts["writings"] > 800 and counts["led by a lone pair"] >= 20 and counts["mirrors"] > 100, counts
