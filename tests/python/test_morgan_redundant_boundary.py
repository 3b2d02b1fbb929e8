"""Where counted Morgan identifiers part from RDKit's default generator: through radius 2 they are RDKit's wherever the
two read the atoms alike (radius 1 agrees); from radius 3 on an atom whose environment repeats another's is still
refined here, while RDKit's default stops refining it, so an identifier may differ from the radius after the first
repeated environment that still grows on. Every identifier is one RDKit gives with includeRedundantEnvironments=True."""

import random

import pytest

from vesk import HashedFingerprintConfig, Molecule

Chem = pytest.importorskip("rdkit.Chem")
RDLogger = pytest.importorskip("rdkit.RDLogger")
rdFingerprintGenerator = pytest.importorskip("rdkit.Chem.rdFingerprintGenerator")

RDLogger.DisableLog("rdApp.*")


def ours(text, radius):
    config = HashedFingerprintConfig.Morgan(radius=radius)
    return dict(Molecule.from_smiles(text).counted_hashed_fingerprint(config=config).entries)


def theirs(mol, radius, redundant=False):
    generator = rdFingerprintGenerator.GetMorganGenerator(radius=radius, includeRedundantEnvironments=redundant)
    return dict(generator.GetSparseCountFingerprint(mol).GetNonzeroElements())


# (text, the first radius at which the identifiers differ from RDKit's default, and why)
FIRST_DIFFERENCE = [
    ("O=C1CC(c2ccccc2)N1", 3, "a beta-lactam: its CH2 and NH share one environment at radius 2"),
    ("CN1CC2CC(C1)N2", 3, "a bridged bicycle with a four-ring: two of its atoms share one at radius 2"),
    ("CCCCC(O)CCC", 4, "octan-4-ol: in a chain, environments repeat only as they reach its ends"),
    ("c1ccccc1", None, "benzene: the atoms that share an environment never grow past it"),
]


@pytest.mark.parametrize("text, radius, _why", FIRST_DIFFERENCE, ids=[t for t, _, _ in FIRST_DIFFERENCE])
def test_first_radius_that_differs_in_every_writing(text, radius, _why):
    rng = random.Random(text)
    mol = Chem.MolFromSmiles(text)
    for _ in range(4):
        order = list(range(mol.GetNumAtoms()))
        rng.shuffle(order)
        renumbered = Chem.RenumberAtoms(mol, order)
        writing = Chem.MolToSmiles(renumbered, canonical=False)
        last = radius if radius is not None else 5
        for r in range(last + 1):
            here, there = ours(writing, r), theirs(renumbered, r)
            if r < last or radius is None:
                assert here == there, (writing, r)
            else:
                assert here != there, (writing, r)
            assert set(here) <= set(theirs(renumbered, r, redundant=True)), (writing, r)


@pytest.mark.parametrize("name", ["znp50k.smi", "chembl20_chiral.smi", "chembl_rings.smi"])
def test_radius_two_is_rdkits_where_radius_one_is(shared_data, name):
    with open(shared_data(f"molecules/{name}")) as f:
        lines = [line.split()[0] for line in f if line.strip()]
    sample = lines[::max(1, len(lines) // 400)]
    checked = 0
    for text in sample:
        mol = Chem.MolFromSmiles(text)
        try:
            Molecule.from_smiles(text)
        except Exception:
            continue
        if mol is None or ours(text, 1) != theirs(mol, 1):
            continue  # read otherwise: Kekulé rings, bond-free atoms and the like, each a difference of its own
        checked += 1
        assert ours(text, 2) == theirs(mol, 2), text
        for r in (3, 4):
            assert set(ours(text, r)) <= set(theirs(mol, r, redundant=True)), (text, r)
    assert checked >= len(sample) // 4, checked
