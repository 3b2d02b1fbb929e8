"""A bond left unwritten between two lowercase atoms is aromatic only where a ring of aromatic atoms holds it.

Fluorene written `c1ccc2c(c1)Cc1ccccc12` leaves its biaryl bond unwritten; the bond lies on the five-ring, which
passes the CH2, so no aromatic system can hold it: it is single, as RDKit writes it (`-`). So are the bonds of a ring
of lowercase atoms that no system of the model holds (biphenylene's four-ring). The valence models that read the
text's hydrogens read these texts as the default reading does, in every writing: RDKit's random writings with and
without Kekulé bonds and random atom orders.
"""

import random

import pytest

from vesk import (
    AromaticityModel,
    AromaticityRule,
    ChemistryModel,
    ContradictionError,
    Molecule,
    ValenceModel,
    ValenceTieBreak,
)

FUSED = [
    pytest.param("c1ccc2c(c1)Cc1ccccc12", id="fluorene"),
    pytest.param("c1ccc2c(c1)c1ccccc1C2", id="fluorene-ch2-last"),
    pytest.param("c1ccc2c(c1)c1ccccc1CC2", id="dihydrophenanthrene"),
    pytest.param("O=C1c2ccccc2c2ccccc21", id="fluorenone"),
    pytest.param("CN1CCc2cccc3c4ccccc4C[C@@H]1c23", id="aporphine"),
    pytest.param("C1Nc2ccccc2n2cncc12", id="imidazoquinoxaline"),
    pytest.param("O=C1c2ccccc2-c2ccccc21", id="fluorenone-dash"),
    pytest.param("c1ccc2c(c1)/C=C/c1ccccc1C2", id="dibenzocycloheptene-like"),
    pytest.param("c1ccc2c(c1)[C@@H]1CCCN1c1ccccc1-2", id="pyrrolo-phenanthridine-like"),
    # Rings of lowercase atoms that no system holds: biphenylene's four-ring, tetraphenylene's eight-ring.
    pytest.param("c1ccc2c(c1)c1ccccc12", id="biphenylene"),
    pytest.param("c1ccc2c(c1)c1ccccc1c1ccccc1c1ccccc21", id="tetraphenylene"),
    pytest.param("O=C1c2ccccc2C(=O)c2c1ccc1ccccc12", id="benz-anthraquinone"),
]

# Rings of lowercase atoms hold every unwritten bond between lowercase atoms: those bonds are aromatic.
HELD_BY_RINGS = [
    pytest.param("c1cc[nH]c1", id="pyrrole"),
    pytest.param("c1ccc2ccccc2c1", id="naphthalene"),
    pytest.param("c1ccc(cc1)c1ccccc1", id="biphenyl"),
    pytest.param("c1ccc2c(c1)[nH]c1ccccc12", id="carbazole"),
    pytest.param("c1ccc2c(c1)oc1ccccc12", id="dibenzofuran"),
    pytest.param("c1ccc2c(c1)ccc1ccccc12", id="phenanthrene"),
    pytest.param("c1ccc2cc3ccccc3cc2c1", id="anthracene"),
    pytest.param("c1ncc2[nH]cnc2n1", id="purine"),
    pytest.param("c1ccc2c(c1)ccc1c2ccc2ccccc21", id="chrysene"),
]

D = ChemistryModel.default()


def model(valence=None, rule=None, tie_break=None):
    aromaticity = AromaticityModel(scope=D.aromaticity.scope, rule=rule or D.aromaticity.rule,
                                   tie_break=D.aromaticity.tie_break)
    valence = valence or D.valence
    if tie_break is not None:
        valence = ValenceModel(candidates=valence.candidates, tie_break=tie_break)
    return ChemistryModel(connectivity=D.connectivity, valence=valence, aromaticity=aromaticity, stereo=D.stereo)


HMO = AromaticityRule.Hmo(stabilization_threshold=0.0)

# The models a user can pick that read these texts as the default reading does (under the HMO rule: as the SMILES
# valence reads them under that rule).
MODELS = {
    "default": lambda: D,
    "atom-typing-most-saturated": lambda: model(tie_break=ValenceTieBreak.MostSaturated),
    "smiles-most-saturated": lambda: model(ValenceModel.smiles()),
    "mdl-most-saturated": lambda: model(ValenceModel.mdl()),
    "atom-typing-hmo": lambda: model(rule=HMO),
}
REFERENCE = {"atom-typing-hmo": lambda: model(ValenceModel.smiles(), rule=HMO)}


def rdkit_writings(smiles, count, seed, kekule):
    """RDKit's random writings of `smiles`, each from a random atom order, with Kekulé bonds or aromatic ones."""
    Chem = pytest.importorskip("rdkit.Chem")
    mol = Chem.MolFromSmiles(smiles)
    assert mol is not None, smiles
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        order = list(range(mol.GetNumAtoms()))
        rng.shuffle(order)
        shuffled = Chem.RenumberAtoms(mol, order)
        if kekule:
            Chem.Kekulize(shuffled, clearAromaticFlags=True)
        Chem.rdBase.SeedRandomNumberGenerator(rng.randrange(1 << 30))
        out.append(Chem.MolToSmiles(shuffled, doRandom=True, canonical=False))
    return out


def unwritten_writings(smiles, count, seed):
    """Random writings of `smiles` as it is read without sanitising, so that the bonds between aromatic atoms
    stay unwritten."""
    Chem = pytest.importorskip("rdkit.Chem")
    mol = Chem.MolFromSmiles(smiles, sanitize=False)
    assert mol is not None, smiles
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        order = list(range(mol.GetNumAtoms()))
        rng.shuffle(order)
        out.append(Chem.MolToSmiles(Chem.RenumberAtoms(mol, order), canonical=False))
    return out


def aromatic_atoms(m):
    return sorted(a for s in m.aromatic_systems for a in s.atom_ids)


@pytest.mark.parametrize("name", MODELS)
@pytest.mark.parametrize("smiles", FUSED)
def test_fused_rings_read_as_the_default_reading(smiles, name):
    reference = Molecule.from_smiles(smiles, chemistry_model=REFERENCE[name]()) if name in REFERENCE else \
        Molecule.from_smiles(smiles)
    m = Molecule.from_smiles(smiles, chemistry_model=MODELS[name]())
    assert m.canonical_eq(reference)
    assert aromatic_atoms(m) == aromatic_atoms(reference)


@pytest.mark.parametrize("smiles", FUSED + HELD_BY_RINGS)
def test_aromatic_atoms_are_rdkits(smiles):
    Chem = pytest.importorskip("rdkit.Chem")
    rd = Chem.MolFromSmiles(smiles)
    m = Molecule.from_smiles(smiles, chemistry_model=D)
    assert aromatic_atoms(m) == sorted(a.GetIdx() for a in rd.GetAtoms() if a.GetIsAromatic())
    for bond in rd.GetBonds():
        ends = (bond.GetBeginAtomIdx(), bond.GetEndAtomIdx())
        if not bond.GetIsAromatic() and all(rd.GetAtomWithIdx(a).GetIsAromatic() for a in ends):
            assert m.bonds.of(*ends).order.as_lit() == 1, (smiles, ends)


@pytest.mark.parametrize("name", ["default", "atom-typing-most-saturated"])
@pytest.mark.parametrize("smiles", FUSED + HELD_BY_RINGS)
def test_every_writing_reads_as_one_molecule(smiles, name):
    # Aromatic writings, with '-' where RDKit writes it or with every bond between aromatic atoms unwritten, are
    # one molecule; Kekulé writings, one other (their bonds say no ring is aromatic), each as the default reading.
    chosen = MODELS[name]()
    reference = Molecule.from_smiles(smiles)
    for text in rdkit_writings(smiles, 10, len(smiles), False) + unwritten_writings(smiles, 10, len(smiles)):
        assert Molecule.from_smiles(text, chemistry_model=chosen).canonical_eq(reference), text
    kekule = rdkit_writings(smiles, 10, len(smiles), True)
    reference = Molecule.from_smiles(kekule[0])
    for text in kekule:
        assert Molecule.from_smiles(text, chemistry_model=chosen).canonical_eq(reference), text
        assert Molecule.from_smiles(text).canonical_eq(reference), text


@pytest.mark.parametrize("smiles", HELD_BY_RINGS)
def test_rings_of_lowercase_atoms_read_the_same_with_the_default_model_given(smiles):
    assert Molecule.from_smiles(smiles, chemistry_model=D).canonical_eq(Molecule.from_smiles(smiles))


def test_a_written_aromatic_bond_keeps_its_claim():
    # ':' claims the bond aromatic: where no system holds it the model's verdict stands.
    with pytest.raises(ContradictionError, match="lies outside every aromatic system"):
        Molecule.from_smiles("c1ccc2c(c1)Cc1ccccc1:2", chemistry_model=D)
