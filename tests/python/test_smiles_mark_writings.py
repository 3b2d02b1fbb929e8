"""Writings of one molecule that put their '/' and '\\' marks on other bonds read as one molecule, both as read from
the text (lifted, before resolution) and as resolved by `Molecule.from_smiles`: marks next to a double bond inside a
small ring (whose geometry the ring fixes), next to an azo N=N between Kekulé benzene rings, on a bond between two
aromatic ring atoms next to an exocyclic double bond, and around the double bond of a cyclooctene, where they count.

RDKit's random writings of every molecule of the ChEMBL and ZINC sets that holds a mark must read as RDKit's
canonical SMILES of that molecule does. Both are RDKit's writings of one molecule: the original text is not compared,
since RDKit writes every ring it perceives aromatic and vesk does not aromatise Kekulé text."""

import _vesk_native_testing as nt
import pytest

from vesk import CanonicalizeLevel, Molecule

L, NL = CanonicalizeLevel, nt.CanonicalizeLevel
READINGS = [
    ("lifted", nt.lift_smiles, [NL.Topology, NL.Constitution, NL.Structure, NL.Full]),
    ("ingested", Molecule.from_smiles, [L.Topology, L.Constitution, L.Structure, L.Full]),
]

ONE_MOLECULE = [
    # A squaraine: the four-membered ring fixes its C=C; the marks are for the two exocyclic C=N.
    ("C\\N=C/1\\C(\\C(=C1O)O)=N\\C", "C/N=C1/C(=N/C)C(O)=C1O"),
    ("C\\N=C/1\\C(\\C(=C1O)O)=N\\[C@@H](Cc2ccc(NC(=O)c3c(Cl)cncc3Cl)cc2)C(=O)O",
     "c1cc(ccc1NC(=O)c1c(cncc1Cl)Cl)C[C@@H](C(=O)O)/N=C1C(O)=C(C\\1=N/C)O"),
    # Azo dyes of the ZINC set, written Kekulé in two atom orders.
    ("OC1=CC(/N=N/C2=C(/N=N/C3=CC=C(Br)C=C3)C=CC(O)=C2)=C(/N=N/C2=CC=C(Br)C=C2)C=C1",
     "C1=CC(Br)=CC=C1/N=N/C1=C(/N=N/C2=C(/N=N/C3=CC=C(Br)C=C3)C=CC(O)=C2)C=C(O)C=C1"),
    ("[O-]C1=CC(/N=N\\C2=C(/N=N\\C3=CC=CC=C3)C=CC(O)=C2)=C(/N=N/C2=CC=CC=C2)C=C1",
     "C1=C(/N=N/C2C=CC([O-])=CC=2/N=N\\C2=C(C=CC(=C2)O)/N=N\\C2C=CC=CC=2)C=CC=C1"),
    # The mark next to an exocyclic double bond on one ring bond or another.
    ("C/N=c1/cccc[nH]1", "c1ccc[nH]/c1=N\\C"),
    # Cyclooctenes: from eight ring atoms on the marks count.
    ("C1CC/C=C\\CCC1", "C1=C\\CCCCCC/1"),
    ("C1CC/C=C/CCC1", "C1=C/CCCCCC/1"),
]

OTHER_MOLECULES = [
    ("C1CC/C=C\\CCC1", "C1CC/C=C/CCC1"),
    ("C\\N=C/1\\C(\\C(=C1O)O)=N\\C", "C\\N=C/1\\C(\\C(=C1O)O)=N/C"),
    ("C1=CC=CC=C1/N=N/C1=CC=CC=C1", "C1=CC=CC=C1/N=N\\C1=CC=CC=C1"),
]


@pytest.mark.parametrize("one,other", ONE_MOLECULE)
@pytest.mark.parametrize("reading,read,levels", READINGS, ids=[r[0] for r in READINGS])
def test_two_writings_read_as_one_molecule(reading, read, levels, one, other):
    a, b = read(one), read(other)
    assert [a.canonical_eq_by(b, lev) for lev in levels] == [True] * 4
    assert a.canonicalize() == b.canonicalize()


@pytest.mark.parametrize("one,other", OTHER_MOLECULES)
@pytest.mark.parametrize("reading,read,levels", READINGS, ids=[r[0] for r in READINGS])
def test_other_configurations_stay_apart(reading, read, levels, one, other):
    """The lifted molecule holds its configurations as constraints, seen at Full only; the resolved one holds
    stereo bonds, seen from Structure on."""
    a, b = read(one), read(other)
    apart_from = 3 if reading == "lifted" else 2
    assert [a.canonical_eq_by(b, lev) for lev in levels] == [i < apart_from for i in range(4)]


def _rdkit():
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem


@pytest.mark.parametrize("name,least", [("chembl20_chiral.smi", 1000), ("znp50k.smi", 12000)])
def test_random_writings_read_as_the_canonical_writing(shared_data, name, least):
    """Five random writings (fixed seeds) of each molecule holding a mark, lifted and ingested, against RDKit's
    canonical SMILES of the molecule read the same way: one Full form."""
    Chem = _rdkit()
    with open(shared_data(f"molecules/{name}")) as f:
        texts = [line.split()[0] for line in f if line.strip()]
    molecules, differ = 0, []
    for seed, smiles in enumerate(texts, 1):
        if "/" not in smiles and "\\" not in smiles:
            continue
        m = Chem.MolFromSmiles(smiles)
        if m is None:
            continue
        molecules += 1
        canonical = Chem.MolToSmiles(m)
        writings = Chem.MolToRandomSmilesVect(m, 5, randomSeed=seed)
        for reading, read, _ in READINGS:
            full = read(canonical).canonicalize()
            differ += [(reading, canonical, w) for w in writings if read(w).canonicalize() != full]
    assert molecules >= least
    assert not differ, f"{len(differ)} writings differ, first: {differ[:3]}"
