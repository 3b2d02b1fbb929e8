"""Valence models a user can pick, tried on texts the default reading reads, in random writings of RDKit (aromatic
and Kekulé) and random renumberings: marks no aromatic system of the model holds, under atom typing and under the
counting models with Strict; writings with separated charges; boratabenzene; metal cations under MostSaturated."""

import random

import pytest

from vesk import ChemistryModel, Molecule, ValenceModel, ValenceTieBreak

Chem = pytest.importorskip("rdkit.Chem")
RDLogger = pytest.importorskip("rdkit.RDLogger")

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


def with_valence(candidates, tie_break, rule=None):
    from vesk import AromaticityModel

    aromaticity = D.aromaticity if rule is None else AromaticityModel(
        scope=D.aromaticity.scope, rule=rule, tie_break=D.aromaticity.tie_break)
    return ChemistryModel(connectivity=D.connectivity, aromaticity=aromaticity, stereo=D.stereo,
                          valence=ValenceModel(candidates=candidates, tie_break=tie_break))


def counting_sources():
    from vesk import ValenceTable

    return {"smiles": ValenceModel.smiles().candidates, "mdl": ValenceModel.mdl().candidates,
            "counts": ValenceModel.counts(ValenceTable.default()).candidates}


# Marks the model's perception leaves outside every system, on an atom that keeps several candidates there (a lone
# pair or two unpaired electrons on a bracket phosphorus with its hydrogen written; a carbanion's pair under Clar,
# which finds no sextet in a five-ring): under Strict as under MostSaturated, the Kekulé reading the default reading
# takes.
STRICT_KEKULE = [("phosphole", "c1cc[pH]c1", None), ("3-methylphosphole", "Cc1cc[pH]c1", None),
                 ("cyclopentadienide, Clar", "[cH-]1cccc1", "clar")]


@pytest.mark.parametrize("name, smiles, rule", STRICT_KEKULE, ids=[n for n, _, _ in STRICT_KEKULE])
@pytest.mark.parametrize("source", ["smiles", "mdl", "counts"])
def test_strict_counting_models_read_marks_outside_systems_in_kekule_bonds(name, smiles, rule, source):
    from vesk import AromaticityRule

    clar = AromaticityRule.Clar() if rule == "clar" else None
    strict = with_valence(counting_sources()[source], ValenceTieBreak.Strict, clar)
    saturated = with_valence(counting_sources()[source], ValenceTieBreak.MostSaturated, clar)
    for text in writings(smiles, 2, seed=name):
        expected = Molecule.from_smiles(text, chemistry_model=saturated)
        got = Molecule.from_smiles(text, chemistry_model=strict)
        assert got.canonical_eq(expected), text
        assert readings(got) == readings(expected), text
        assert [a.implicit_hydrogens.as_lit() for a in got.atoms] == [
            a.GetTotalNumHs() for a in Chem.MolFromSmiles(text).GetAtoms()], text


# Writings with separated charges the SMILES valence reads: sulfones and sulfates with S+2, selenoxides and
# selenonium ions, the halogens' oxo anions, iodonium ions. Atom typing reads them alike, and their skeletons with the
# charges written come back as themselves under MostSaturated.
SEPARATED_CHARGES = ["C[S+2]([O-])([O-])C", "[O-][S+2]([O-])([O-])[O-]", "C[Se+]([O-])C", "C1C[Se+](CC1)C",
                     "c1cc[se+]cc1", "[O-][Se+2]([O-])([O-])[O-]", "C[Te+](C)C", "[O-][Cl+][O-]",
                     "[O-][Cl+2]([O-])[O-]", "[O-][Cl+3]([O-])([O-])[O-]", "[O-][Br+2]([O-])[O-]",
                     "[O-][I+3]([O-])([O-])[O-]", "c1ccc([I+]c2ccccc2)cc1"]


def kekule_skeleton(mol):
    """RDKit's elements, charges and Kekulé bonds, hydrogens left open."""
    kekule = Chem.Mol(mol)
    Chem.Kekulize(kekule, clearAromaticFlags=True)
    charge = {0: "0", 1: "+", -1: "-"}
    atoms = " ".join(f'"{a.GetSymbol()}#c{charge.get(a.GetFormalCharge(), f"{a.GetFormalCharge():+d}")}"'
                     for a in kekule.GetAtoms())
    bonds = " ".join(f'[{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} "{int(b.GetBondTypeAsDouble())}"]'
                     for b in kekule.GetBonds())
    return "{:atoms [" + atoms + "] :bonds [" + bonds + "]}"


@pytest.mark.parametrize("smiles", SEPARATED_CHARGES)
def test_separated_charges_read_under_atom_typing(smiles):
    for text in writings(smiles, 2, seed=smiles):
        default_reading = Molecule.from_smiles(text)
        typed = Molecule.from_smiles(text, chemistry_model=D)
        assert typed.canonical_eq(default_reading), text
        assert readings(typed) == readings(default_reading), text
    mol = Chem.MolFromSmiles(smiles)
    resolved = Molecule.parse(kekule_skeleton(mol)).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert [(a.charge.as_lit(), a.implicit_hydrogens.as_lit()) for a in resolved.molecule.atoms] == [
        (a.GetFormalCharge(), a.GetTotalNumHs()) for a in mol.GetAtoms()]


@pytest.mark.parametrize("model", [D, TYPING_MOST_SATURATED], ids=["strict", "most saturated"])
def test_boratabenzene_with_its_hydrogen_written(model):
    """The borate of a boratabenzene with its hydrogen written gives its ring one electron, as a ring carbon does."""
    for text in writings("c1cc[bH-]cc1", 3, seed="boratabenzene"):
        default_reading = Molecule.from_smiles(text)
        typed = Molecule.from_smiles(text, chemistry_model=model)
        assert typed.canonical_eq(default_reading), text
        assert [s.electrons.as_lit() for s in typed.aromatic_systems] == [
            s.electrons.as_lit() for s in default_reading.aromatic_systems], text


# Lanthanide and actinide cations with six to eight f electrons: their types reach the lowest spin, as the d-block
# cations' do, so MostSaturated (most lone pairs) reads the default reading's pairs; Strict leaves the spin open.
F_CATIONS = ["[Gd+3]", "[Eu+3]", "[Eu+2]", "[Sm+2]", "[Tb+3]", "[Am+3]", "[Cm+3]", "[Bk+3]", "[Fe+2]", "[Mn+2]"]


@pytest.mark.parametrize("smiles", F_CATIONS)
def test_metal_cations_under_most_saturated_pair_as_the_default_reading(smiles):
    from vesk import UnderdeterminedError

    text = f"{smiles}.[Cl-]"
    default_reading = Molecule.from_smiles(text)
    typed = Molecule.from_smiles(text, chemistry_model=TYPING_MOST_SATURATED)
    assert typed.canonical_eq(default_reading)
    assert readings(typed) == readings(default_reading)
    with pytest.raises(UnderdeterminedError, match="lone pairs, unpaired electrons of AtomId"):
        Molecule.from_smiles(text, chemistry_model=D)


# A diketopiperazine of ZINC written aromatic, its ring of two [nH] and four carbons with exocyclic double bonds: the
# most atoms in systems took a system of two electrons with an unpaired electron on each bracket nitrogen under Strict.
# Read as under MostSaturated: the benzene rings aromatic, the diketopiperazine in Kekulé bonds, no radical. An
# oxazolium whose ring nitrogen Strict leaves open stays open.
DIKETOPIPERAZINES = [r"COc1ccc(/C=c2\[nH]c(=O)/c(=C\c3ccc(OC)cc3OC)[nH]c2=O)c(OC)c1",
                     "O=c1[nH]c(=O)c(=Cc2ccccc2)[nH]c1=O"]


@pytest.mark.parametrize("smiles", DIKETOPIPERAZINES)
@pytest.mark.parametrize("source", ["smiles", "mdl", "counts"])
def test_strict_counting_models_take_no_aromatic_radical(smiles, source):
    strict = with_valence(counting_sources()[source], ValenceTieBreak.Strict)
    for text in writings(smiles, 2, seed=smiles):
        default_reading = Molecule.from_smiles(text)
        got = Molecule.from_smiles(text, chemistry_model=strict)
        assert got.canonical_eq(default_reading), text
        assert all(a.unpaired_electrons.count.as_lit() == 0 for a in got.atoms), text


def test_strict_leaves_an_aromatic_reading_it_cannot_settle_open():
    from vesk import UnderdeterminedError

    strict = with_valence(counting_sources()["smiles"], ValenceTieBreak.Strict)
    # Either [nH] may give the ring one electron: open.
    with pytest.raises(UnderdeterminedError, match="left open: unpaired electrons, constraints of AtomId"):
        Molecule.from_smiles("[nH]1cc[nH]c1", chemistry_model=strict)
    # An [nH] beside an [o+]: the closed shells give the ring its six, as a radical pair would; closed-shell.
    got = Molecule.from_smiles("c1[nH]c[o+]c1", chemistry_model=strict)
    assert got.canonical_eq(Molecule.from_smiles("c1[nH]c[o+]c1"))
    assert all(a.unpaired_electrons.count.as_lit() == 0 for a in got.atoms)


# A phenazine N-oxide of ZINC written with the oxygen double-bonded to a ring N+: the N+ gives its ring no electron,
# as a ring carbon with an exocyclic double bond does.
@pytest.mark.parametrize("smiles", ["O=Cc1ccc2c(c1)[n+](=O)c1ccc(O)cc1n2O", "Oc1ccc2c(c1)n(O)c1ccccc1[n+]2=O"])
def test_ring_cation_with_an_exocyclic_double_bond(smiles):
    for text in writings(smiles, 2, seed=smiles):
        default_reading = Molecule.from_smiles(text)
        typed = Molecule.from_smiles(text, chemistry_model=D)
        assert typed.canonical_eq(default_reading), text
        assert readings(typed) == readings(default_reading), text
