"""Labelled atoms under atom typing, and registries that refuse patterns no atom can take.

An isotope changes no valence: under `ChemistryModel.default()` a labelled atom takes the types of its element and
charge, and keeps its label, so a deuterated drug, a 13C or 15N label and the [18F], [123I] and [11C] of tracers read
as the default reading reads them. A registry refuses, when it is read, a pattern with a negative count, a spin state
no atom has or an isotope its element does not have."""

import random

import pytest

from vesk import (
    AtomForm,
    AtomTypeRegistry,
    ChemistryModel,
    ContradictionError,
    Element,
    IsotopeMass,
    Molecule,
    Solution,
    ValenceModel,
    ValenceTieBreak,
)

D = ChemistryModel.default()
TYPING_MOST_SATURATED = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                                       valence=ValenceModel(candidates=D.valence.candidates,
                                                            tie_break=ValenceTieBreak.MostSaturated))


def readings(m):
    """Each atom's element, isotope, charge, hydrogens, lone pairs and unpaired electrons."""
    return [(a.element.as_lit().symbol, repr(a.isotope_mass), a.charge.as_lit(), a.implicit_hydrogens.as_lit(),
             a.lone_pairs.as_lit(), a.unpaired_electrons.as_lit().count) for a in m.atoms]


# Labelled texts under the default model, each with the labels it must keep (element, mass number), and unlabelled
# rows that read alike before and after.
LABELLED = [
    ("[2H]C", {("H", 2)}),
    ("[13CH4]", {("C", 13)}),
    ("C[13CH2]O", {("C", 13)}),
    ("[15NH3]", {("N", 15)}),
    ("CC(=[18O])O", {("O", 18)}),
    ("c1cc[13cH]cc1", {("C", 13)}),
    ("[123I]c1ccccc1", {("I", 123)}),
    ("C[18F]", {("F", 18)}),
    ("[11CH3]N1CCC[C@H]1c1cccnc1", {("C", 11)}),
    ("[2H]C([2H])([2H])Oc1ccccc1", {("H", 2)}),
    ("[2H]c1c([2H])c([2H])c([2H])c([2H])c1[2H]", {("H", 2)}),
    ("[13C]#[15N]", {("C", 13), ("N", 15)}),
    ("[18OH-]", {("O", 18)}),
    ("[15NH4+]", {("N", 15)}),
    ("C[15n]1ccnc1", {("N", 15)}),
    ("O=[13C]=O", {("C", 13)}),
    ("[13CH3][13C](=O)O[Na]", {("C", 13)}),
    ("CCO", set()),
    ("c1ccccc1", set()),
    ("c1cc[nH]c1", set()),
    ("CC(=O)[O-].[Na+]", set()),
]


@pytest.mark.parametrize("text, labels", LABELLED, ids=[r[0] for r in LABELLED])
def test_labelled_atoms_read_as_the_default_reading(text, labels):
    reference = Molecule.from_smiles(text)
    typed = Molecule.from_smiles(text, chemistry_model=D)
    assert typed.canonical_eq(reference), text
    assert readings(typed) == readings(reference), text
    assert labels_of(typed) == labels, text


def labels_of(m):
    """The (element, mass number) of every labelled atom."""
    return {(a.element.as_lit().symbol, a.isotope_mass.as_lit()._0) for a in m.atoms
            if isinstance(a.isotope_mass.as_lit(), IsotopeMass.MassNumber)}


def test_a_label_changes_no_reading():
    """The same molecule without its labels reads the same atoms, each with the hydrogens, pairs and charge it has
    labelled."""
    for text, labels in LABELLED:
        if not labels:
            continue
        plain = Molecule.from_smiles(strip_labels(text), chemistry_model=D)
        typed = Molecule.from_smiles(text, chemistry_model=D)
        strip = [r[:1] + r[2:] for r in readings(typed)]
        assert strip == [r[:1] + r[2:] for r in readings(plain)], text


def strip_labels(text):
    """The text with every mass number of a bracket atom removed (a bracket that then says nothing more than an
    organic-subset atom stays a bracket atom, with its hydrogens written)."""
    out, i = [], 0
    while i < len(text):
        out.append(text[i])
        if text[i] == "[":
            i += 1
            while text[i].isdigit():
                i += 1
            continue
        i += 1
    return "".join(out)


def test_a_label_is_no_cure_for_a_wrong_valence():
    """A labelled carbon with five bonds is refused as the unlabelled one is."""
    for text in ["C[13C](C)(C)(C)C", "CC(C)(C)(C)C"]:
        with pytest.raises(ContradictionError) as refused:
            Molecule.from_smiles(text, chemistry_model=D)
        assert "no atom-typing match for AtomId(1) (element C, charge Some(0))" in str(refused.value), text


def test_ethanol_skeleton_with_a_13c_label():
    doc = '{:atoms ["C" "C#i13" "O"] :bonds [[0 1 "1"] [1 2 "1"]]}'
    solution = Molecule.parse(doc).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert isinstance(solution, Solution.Determined), solution
    m = solution.molecule
    assert m.canonical_eq(Molecule.from_smiles("C[13CH2]O"))
    assert [(a.charge.as_lit(), a.implicit_hydrogens.as_lit()) for a in m.atoms] == [(0, 3), (0, 2), (0, 1)]
    assert labels_of(m) == {("C", 13)} and isinstance(m.atoms[1].isotope_mass.as_lit(), IsotopeMass.MassNumber)


def labelled_writing(chem, mol, rng):
    """The molecule with one to three atoms labelled at random (2H, 13C, 15N, 18O, 18F), written by RDKit, or None
    when it has nothing to label. A 2H label goes on a hydrogen of a heavy atom that has one: that hydrogen is made
    an explicit [2H] atom (RDKit keeps a labelled hydrogen explicit)."""
    masses = {"C": 13, "N": 15, "O": 18, "F": 18}
    mol = chem.Mol(mol)
    heavy = [a.GetIdx() for a in mol.GetAtoms() if a.GetSymbol() in masses]
    with_h = [a.GetIdx() for a in mol.GetAtoms() if a.GetTotalNumHs() > 0]
    choices = [("heavy", i) for i in heavy] + [("2H", i) for i in with_h]
    if not choices:
        return None
    picked = rng.sample(choices, min(len(choices), rng.randint(1, 3)))
    deuterate = sorted({i for kind, i in picked if kind == "2H"})
    for kind, i in picked:
        if kind == "heavy":
            atom = mol.GetAtomWithIdx(i)
            atom.SetIsotope(masses[atom.GetSymbol()])
    if deuterate:
        before = mol.GetNumAtoms()
        mol = chem.AddHs(mol, onlyOnAtoms=deuterate)
        for i in deuterate:
            added = [n for n in mol.GetAtomWithIdx(i).GetNeighbors() if n.GetIdx() >= before]
            added[0].SetIsotope(2)
        mol = chem.RemoveHs(mol)
    return chem.MolToSmiles(mol)


def reads_alike(text):
    """Whether the default model reads the text as the default reading does."""
    try:
        return Molecule.from_smiles(text, chemistry_model=D).canonical_eq(Molecule.from_smiles(text))
    except Exception:  # noqa: BLE001 - any refusal
        return False


def test_labelled_chembl_molecules_read_as_the_default_reading(shared_data):
    """2,000 molecules of the ChEMBL set with one to three atoms labelled at random read under the default model as
    the default reading reads them, labels kept. A molecule whose unlabelled writing by RDKit the default model does
    not read as the default reading does is not a row here: the label is what is tested."""
    chem = pytest.importorskip("rdkit.Chem")
    pytest.importorskip("rdkit.RDLogger").DisableLog("rdApp.*")
    lines = [l for l in shared_data("molecules/chembl20_chiral.smi").read_text(encoding="utf-8").splitlines()
             if l.strip()]
    rng = random.Random(120)
    checked, wrong = 0, []
    for line in rng.sample(lines, min(len(lines), 2400)):
        if checked == 2000:
            break
        mol = chem.MolFromSmiles(line.split()[0])
        if mol is None or not reads_alike(chem.MolToSmiles(mol)):
            continue
        text = labelled_writing(chem, mol, rng)
        if text is None:
            continue
        try:
            reference = Molecule.from_smiles(text)
        except Exception:  # the default reading refuses it: not a row of this test
            continue
        checked += 1
        try:
            typed = Molecule.from_smiles(text, chemistry_model=D)
        except Exception as e:  # noqa: BLE001 - every refusal is a wrong answer here
            wrong.append((text, str(e)[:120]))
            continue
        if not typed.canonical_eq(reference):
            wrong.append((text, "read otherwise"))
    assert checked == 2000
    assert not wrong, f"{checked - len(wrong)} of {checked} read as the default reading: {wrong[:5]}"


# Registries: a pattern that describes no atom is refused when read, from TOML as from atoms, naming the pattern and
# the field.
REFUSED = [
    ("C #h-1", "implicit-hydrogen count -1 is negative"),
    ("C #n-1", "lone-pair count -1 is negative"),
    ("C #u-3", "unpaired-electron count -3 is negative"),
    ("C #u2 #s2", "spin multiplicity 2 is invalid with 2 unpaired electrons"),
    ("C #i999", "isotope mass 999 is not a known isotope of C"),
]


@pytest.mark.parametrize("pattern, fault", REFUSED, ids=[r[0] for r in REFUSED])
def test_registry_refuses_patterns_no_atom_takes(pattern, fault):
    with pytest.raises(ValueError) as refused:
        AtomTypeRegistry.from_toml(f'[C]\n0 = ["C #v4", "{pattern}"]\n')
    assert str(refused.value) == f"invalid atom type registry: atom '{pattern}' {fault}"
    with pytest.raises(ValueError) as refused:
        AtomTypeRegistry.from_atoms([AtomForm.parse("C #c0 #v4"), AtomForm.parse(f"{pattern} #c0")])
    assert fault in str(refused.value) and str(refused.value).startswith("invalid atom type registry: atom 'C"), \
        str(refused.value)


def test_registry_keeps_patterns_that_describe_atoms():
    registry = AtomTypeRegistry.from_toml('[C]\n0 = ["C #i13 #h4", "C #u2 #s3 #h2", "C #u2 #s1 #h2"]\n')
    patterns = registry.patterns_for_element_and_charge(Element.from_atomic_number(6), 0)
    assert len(patterns) == 3
    assert AtomTypeRegistry.from_atoms(patterns) == registry
    # The built-in registry passes its own checks, whole.
    builtin = AtomTypeRegistry.default()
    every = [p for z in range(1, 109) for p in builtin.patterns_for_element(Element.from_atomic_number(z))]
    assert AtomTypeRegistry.from_atoms(every) == builtin
