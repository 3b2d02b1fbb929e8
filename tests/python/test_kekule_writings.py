# Lowercase marks the model does not make aromatic are read as Kekulé bonds.
# Where those bonds could go more than one way (a ring of alternating bonds
# outside every aromatic system), the choice does not follow the writing:
# every renumbering of one molecule resolves to one form, its stereo marks
# included. Chiral cyclotriphosphazenes are the case in point: the P=N bonds
# pick out one of the two mirror-related phosphorus centres, so a choice that
# followed the atom order turned one meso compound into two.
import random
import re

import pytest

from test_aromatic_writings import random_writings
from vesk import CanonicalizeLevel as L
from vesk._native import Molecule

LEVELS = [L.Constitution, L.Structure, L.Full]

PHOSPHAZENES = [
    # cis (meso) and trans forms over alike ring positions
    pytest.param("CNp1(NC)n[p@@](NC)(n[p@@](NC)(n1)N2CC2)N3CC3", id="meso-methylamino"),
    pytest.param("CNp1(NC)n[p@](NC)(n[p@@](NC)(n1)N2CC2)N3CC3", id="chiral-methylamino"),
    pytest.param("CN(C)p1(n[p@](n[p@](n1)(N(C)C)N2CC2)(N(C)C)N3CC3)N(C)C", id="meso-dimethylamino"),
    pytest.param("C1CCN(C1)[p@]2(n[p@@](np(n2)(N3CCCC3)N4CCCC4)(N5CC5)N6CCCC6)N7CC7", id="pyrrolidino"),
    pytest.param("N[p@@]1(Cl)n[p@@](N)(Cl)np(n1)(N2CC2)N3CC3", id="chloro-amino"),
    pytest.param("F[p@]1(Cl)n[p@](F)(Cl)n[p@@](F)(Cl)n1", id="three-centres"),
]

# Heterocycles read from their open-hydrogen writings, whose Kekulé reading
# or aromatic choice could follow the atom order.
HETEROCYCLES = [
    pytest.param("O=c1[nH]c2ccccc2[nH]c1=O", id="quinoxalinedione"),
    pytest.param("O=c1nc2ccccc2nc1=O", id="quinoxalinedione-open-h"),
    pytest.param("Oc1nc2ccccc2nc1O", id="quinoxalinediol-open-h"),
    pytest.param("O=c1nc2ccccc2nc1O", id="quinoxalinedione-tautomer-open-h"),
    pytest.param("Cc1ccc2nc(=O)c(=O)nc2c1", id="methylquinoxalinedione-open-h"),
    pytest.param("O=c1nc(=O)c2ccccc2n1", id="quinazolinedione-open-h"),
    pytest.param("O=c1ccc(=O)cc1", id="quinone"),
    pytest.param("O=s1(=O)cccc1", id="thiophene-dioxide"),
    pytest.param("O=c1cccc2nc3ccccc3cc12", id="acridinone-open-h"),
]


def one_form(smiles, count, seed, levels):
    first = Molecule.from_smiles(smiles)
    for text in random_writings(smiles, count, seed):
        m = Molecule.from_smiles(text)
        for level in levels:
            assert m.canonical_eq_by(first, level), (text, level)


@pytest.mark.parametrize("smiles", PHOSPHAZENES)
def test_chiral_phosphazenes_have_one_form_in_every_writing(smiles):
    one_form(smiles, 20, len(smiles), LEVELS)


@pytest.mark.parametrize("smiles", HETEROCYCLES)
def test_heterocycles_have_one_form_in_every_writing(smiles):
    one_form(smiles, 20, len(smiles), LEVELS)


def test_the_meso_phosphazene_and_its_chiral_diastereomer_stay_apart():
    cis, trans = (Molecule.from_smiles(p.values[0]) for p in PHOSPHAZENES[:2])
    assert cis.canonical_eq_by(trans, L.Constitution)
    assert not cis.canonical_eq_by(trans, L.Structure)


def test_a_meso_phosphazene_is_its_own_mirror_image():
    smiles = PHOSPHAZENES[0].values[0]
    mirror = smiles.replace("@@", "!").replace("@", "@@").replace("!", "@")
    assert Molecule.from_smiles(mirror).canonical_eq(Molecule.from_smiles(smiles))


def shared_sample(shared_data, pattern, count, seed):
    """`count` molecules of the shared sets that vesk reads whose SMILES
    match `pattern`, picked at random."""
    found = []
    for name in ("chembl20_chiral.smi", "znp50k.smi", "canon_long.smi"):
        for line in shared_data(f"molecules/{name}").read_text().splitlines():
            smiles = line.split()[0] if line.split() else ""
            if re.search(pattern, smiles):
                found.append(smiles)
    random.Random(seed).shuffle(found)
    out = []
    for smiles in found:
        try:
            Molecule.from_smiles(smiles)
        except Exception:  # a molecule vesk refuses is not this test's concern
            continue
        out.append(smiles)
        if len(out) == count:
            break
    return out


def test_shared_chiral_aromatic_phosphorus_has_one_form_in_every_writing(shared_data):
    sample = shared_sample(shared_data, r"\[p@", 20, 1)
    assert sample
    for smiles in sample:
        one_form(smiles, 8, 2, [L.Full])


def test_shared_open_hydrogen_aromatics_have_one_form_in_every_writing(shared_data):
    # Unbracketed aromatic nitrogens in molecules with an aromatic carbonyl.
    for smiles in shared_sample(shared_data, r"(?<!\[)n.*c\(=O\)|c\(=O\).*(?<!\[)n", 60, 3):
        one_form(smiles, 5, 4, [L.Full])
