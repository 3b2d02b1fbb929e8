"""The counting valence models beside the default reading: every model a user can pick, with either tie-break, reads
a SMILES text's hydrogens as the text implies them; a valence table of one's own without an entry for an element
reads the text all the same where its atoms state or imply their hydrogens, and names the element where it would have
to count them."""

import random

import pytest

from vesk import (
    ChemistryModel,
    ContradictionError,
    Element,
    Molecule,
    Solution,
    ValenceModel,
    ValenceTable,
    ValenceTieBreak,
)

D = ChemistryModel.default()
STRICT, MOST_SATURATED = ValenceTieBreak.Strict, ValenceTieBreak.MostSaturated
TIE_BREAKS = {"Strict": STRICT, "MostSaturated": MOST_SATURATED}


def with_valence(valence, tie_break):
    valence = ValenceModel(candidates=valence.candidates, tie_break=tie_break)
    return ChemistryModel(connectivity=D.connectivity, valence=valence, aromaticity=D.aromaticity, stereo=D.stereo)


def own_copy(table):
    """A table of one's own with the entries of `table`."""
    elements = (Element.from_atomic_number(z) for z in range(1, 119))
    return ValenceTable(entries={e: table.entry(e) for e in elements if table.entry(e) is not None})


CARBON_ONLY = ValenceTable.from_toml(
    "[C]\ntarget_covalences = [4]\naromatic_valences = [1]\nfallback_aromatic_valences = [0]\n")
SOURCES = {
    "smiles": ValenceModel.smiles(),
    "mdl": ValenceModel.mdl(),
    "counts(default)": ValenceModel.counts(ValenceTable.default()),
    "counts(own copy of default)": ValenceModel.counts(own_copy(ValenceTable.default())),
    "atom typing": D.valence,
}
MODELS = {f"{name}+{tie}": with_valence(source, tie_break)
          for name, source in SOURCES.items() for tie, tie_break in TIE_BREAKS.items()}
CARBON_ONLY_MODELS = {tie: with_valence(ValenceModel.counts(CARBON_ONLY), tie_break)
                      for tie, tie_break in TIE_BREAKS.items()}

# Everyday texts, and rows that read today under every model: ions, an N-oxide-like nitro group, a sulfoxide,
# azoles and a fused pyrrole.
TEXTS = ["C", "CO", "CC(=O)O", "Cc1ccccc1", "CCl", "c1ccncc1", "c1cc[nH]c1", "CN", "CC(=O)N", "CNC", "CC(=O)[O-].[Na+]",
         "O=[N+]([O-])c1ccccc1", "CS(C)=O", "C[S+](C)[O-]", "Cn1ccnc1", "c1ccc2[nH]ccc2c1", "C[N+](C)(C)C",
         "OP(=O)(O)O", "CC(C)(C)[Si](C)(C)OC", "Brc1ccc(I)cc1",
         # An [nH] beside an [o+] in one system: the radical pair (N giving one electron, O+ two) counts as many
         # electrons as the closed shells, which the reading keeps.
         "c1cc2c3ccccc3[nH]c2[o+]c1", "c1cc2cc[nH]c2[o+]c1", "c1cc2[nH]c3ccccc3c2[o+]c1", "c1[nH]c[o+]c1",
         "c1cc[o+]cc1", "c1ccc2[o+]cccc2c1", "c1ccc2c(c1)[nH]c1ccccc12", "C[n+]1ccc2[nH]c3ccccc3c2c1",
         "c1cc[s+]c(C)c1", "c1cc[cH-]c1.[Na+]"]


@pytest.mark.parametrize("model", MODELS, ids=list(MODELS))
@pytest.mark.parametrize("text", TEXTS)
def test_every_valence_model_reads_everyday_texts_as_the_default_reading(text, model):
    got = Molecule.from_smiles(text, chemistry_model=MODELS[model])
    assert got.canonical_eq(Molecule.from_smiles(text)), (text, model)


@pytest.mark.parametrize("tie_break", TIE_BREAKS.values(), ids=list(TIE_BREAKS))
def test_methane_under_the_counting_models_with_either_tie_break(tie_break):
    for source in ("smiles", "mdl", "counts(default)"):
        methane = Molecule.from_smiles("C", chemistry_model=with_valence(SOURCES[source], tie_break))
        atom = methane.atoms[0]
        assert (atom.implicit_hydrogens.as_lit(), atom.lone_pairs.as_lit()) == (4, 0), source


# A table's own targets decide an unbracketed atom's hydrogens where it has the element's entry: the MDL table fills
# a chlorine of two bonds to its target 3, the SMILES table refuses it, whichever the tie-break.
@pytest.mark.parametrize("tie_break", TIE_BREAKS.values(), ids=list(TIE_BREAKS))
def test_a_table_with_the_entry_keeps_its_own_targets(tie_break):
    chlorine = Molecule.from_smiles("CClC", chemistry_model=with_valence(ValenceModel.mdl(), tie_break)).atoms[1]
    assert chlorine.implicit_hydrogens.as_lit() == 1
    with pytest.raises(ContradictionError) as refused:
        Molecule.from_smiles("CClC", chemistry_model=with_valence(ValenceModel.smiles(), tie_break))
    assert str(refused.value) == ("no matching valence state for AtomId(1) (element Cl, charge 0): the valence table "
                                  "has no state for 2 bonds")


# A table with carbon alone: the text's hydrogens hold for the atoms it has no entry for.
@pytest.mark.parametrize("tie_break", CARBON_ONLY_MODELS)
@pytest.mark.parametrize("text, hydrogens", [("CN", [3, 2]), ("CC(=O)N", [3, 0, 0, 2]), ("CNC", [3, 1, 3]),
                                             ("CO", [3, 1]), ("CCl", [3, 0]), ("C[NH3+]", [3, 3]),
                                             ("CC(=O)[O-]", [3, 0, 0, 0])])
def test_a_table_without_the_entry_reads_the_text_hydrogens(text, hydrogens, tie_break):
    m = Molecule.from_smiles(text, chemistry_model=CARBON_ONLY_MODELS[tie_break])
    assert [a.implicit_hydrogens.as_lit() for a in m.atoms] == hydrogens
    assert m.canonical_eq(Molecule.from_smiles(text))


def no_entry(atom, element, charge, missing):
    return (f"no valence table entry for AtomId({atom}) (element {element}, charge {charge}): the valence table has no "
            f"entry for {missing}")


# Where the table would have to count the atom, the refusal names the element it has no entry for: an aromatic
# nitrogen, oxygen or sulfur (its aromatic valence), a skeleton's atom of open hydrogens (an ion with the element of
# its electron count).
@pytest.mark.parametrize("tie_break", CARBON_ONLY_MODELS)
@pytest.mark.parametrize("text, message", [
    ("c1ccncc1", "aromatic valence unspecified (#a+): " + no_entry(3, "N", 0, "N")),
    ("c1cc[nH]c1", "aromatic valence unspecified (#a+): " + no_entry(3, "N", 0, "N")),
    ("c1ccc2[nH]ccc2c1", "aromatic valence unspecified (#a+): " + no_entry(4, "N", 0, "N")),
    ("c1ccoc1", "aromatic valence unspecified (#a+): " + no_entry(3, "O", 0, "O")),
    ("c1ccsc1", "aromatic valence unspecified (#a+): " + no_entry(3, "S", 0, "S")),
])
def test_a_table_without_the_entry_names_it_for_aromatic_atoms(text, message, tie_break):
    with pytest.raises(ContradictionError) as refused:
        Molecule.from_smiles(text, chemistry_model=CARBON_ONLY_MODELS[tie_break])
    assert str(refused.value) == message


@pytest.mark.parametrize("tie_break", CARBON_ONLY_MODELS)
@pytest.mark.parametrize("doc, message", [
    ('{:atoms ["C#c0" "N#c0"] :bonds [[0 1 "1"]]}', "element out of scope: " + no_entry(1, "N", 0, "N")),
    ('{:atoms ["C#c0" "C#c0" "O#c0" "N#c0"] :bonds [[0 1 "1"] [1 2 "2"] [1 3 "1"]]}',
     "element out of scope: " + no_entry(2, "O", 0, "O")),
    ('{:atoms ["C#c0" "O#c-1"] :bonds [[0 1 "1"]]}',
     "element out of scope: " + no_entry(1, "O", -1, "F") + ", whose electron count it has"),
])
def test_a_table_without_the_entry_refuses_to_count_a_skeleton_atom(doc, message, tie_break):
    s = Molecule.parse(doc).resolve(chemistry_model=CARBON_ONLY_MODELS[tie_break])
    assert type(s) is Solution.Contradictory, s
    assert str(s.contradiction) == message


def test_stated_hydrogens_and_metals_need_no_entry():
    model = CARBON_ONLY_MODELS["MostSaturated"]
    # Stated hydrogens are counted by the electrons alone: methylamine, one lone pair on N.
    s = Molecule.parse('{:atoms ["C#c0" "N#c0#h2"] :bonds [[0 1 "1"]]}').resolve(chemistry_model=model)
    assert type(s) is Solution.Determined, s
    assert [(a.implicit_hydrogens.as_lit(), a.lone_pairs.as_lit()) for a in s.molecule.atoms] == [(3, 0), (2, 1)]
    # An element SMILES does not count has no entry in the SMILES table (a d-block metal has none in any): open
    # hydrogens become none, thallium's under the SMILES table among them.
    for table, doc in [(CARBON_ONLY, '{:atoms ["Fe#c2"]}'), (ValenceTable.default(), '{:atoms ["Fe#c2"]}')]:
        iron = Molecule.parse(doc).resolve(chemistry_model=with_valence(ValenceModel.counts(table), MOST_SATURATED))
        assert type(iron) is Solution.Determined, iron
        assert iron.molecule.atoms[0].implicit_hydrogens.as_lit() == 0
    for tie_break in TIE_BREAKS.values():
        thallium = Molecule.parse('{:atoms ["Tl#c0" "Cl#c0"] :bonds [[0 1 "1"]]}').resolve(
            chemistry_model=with_valence(ValenceModel.smiles(), tie_break))
        assert type(thallium) is Solution.Determined, thallium
        readings = [(a.implicit_hydrogens.as_lit(), a.lone_pairs.as_lit()) for a in thallium.molecule.atoms]
        assert readings == [(0, 1), (0, 3)]


# Random writings of shared drug molecules read under ValenceModel.counts(default) (Strict) as the default reading
# reads each writing, and hold RDKit's hydrogens.
def test_random_writings_read_under_counts_as_the_default_reading(shared_data):
    chem = pytest.importorskip("rdkit.Chem")
    pytest.importorskip("rdkit.RDLogger").DisableLog("rdApp.*")
    counts = with_valence(ValenceModel.counts(ValenceTable.default()), STRICT)
    lines = shared_data("molecules/chembl20_chiral.smi").read_text().splitlines()
    rng = random.Random(115)
    checked = 0
    for line in rng.sample(lines, 40):
        text = line.split()[0]
        mol = chem.MolFromSmiles(text)
        if mol is None:
            continue
        hydrogens = sum(a.GetTotalNumHs() for a in mol.GetAtoms())
        for k in range(3):
            writing = chem.MolToSmiles(mol, doRandom=True, canonical=False) if k else text
            got = Molecule.from_smiles(writing, chemistry_model=counts)
            assert got.canonical_eq(Molecule.from_smiles(writing)), (text, writing)
            assert sum(a.implicit_hydrogens.as_lit() for a in got.atoms) == hydrogens, writing
        checked += 1
    assert checked >= 35
