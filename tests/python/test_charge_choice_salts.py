"""The choice of charges on salts under atom typing with MostSaturated: charges beyond three offered where the types
give them (Ti4+, Sn4+), aromatic cations and N-oxides drawn with aromatic bonds ranked as their Kekulé skeletons are
(a charge on a heteroatom before one on a carbon), and oxometallates closed-shell where the charges tie. Each skeleton
is compared with the default reading of its ionic text, in its own numbering and in random ones, and atom by atom
with RDKit's reading of that text where RDKit is installed."""

import pytest

from vesk import ChemistryModel, Molecule, Solution, ValenceModel, ValenceTieBreak

from laid_out import lay_out as lay_out_with_places
from test_charge_choice_copies import polyacid

D = ChemistryModel.default()
TYPING = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                        valence=ValenceModel(candidates=D.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))


def lay_out(units, seed=None, constraints=""):
    """The document of `units` laid one after another (see laid_out.lay_out)."""
    return lay_out_with_places(units, seed, constraints)[0]


def ring(elements, order, extra=()):
    """A ring of `elements` joined in turn by bonds of `order` (a list: one per bond), with `extra` bonds."""
    n = len(elements)
    orders = order if isinstance(order, list) else [order] * n
    return [(i, (i + 1) % n, orders[i]) for i in range(n)] + list(extra)


BF4 = (["B", "F", "F", "F", "F"], [(0, 1, "1"), (0, 2, "1"), (0, 3, "1"), (0, 4, "1")])
# N-methylpyridinium: ring N0 C1..C5, methyl C6 on N0.
PYRIDINIUM = ["N", "C", "C", "C", "C", "C", "C"]
# Pyridine N-oxide: ring N0 C1..C5, O6 on N0.
N_OXIDE = ["N", "C", "C", "C", "C", "C", "O"]
# 1,3-dimethylimidazolium: ring N0 C1 N2 C3 C4, methyls C5 on N0 and C6 on N2.
IMIDAZOLIUM = ["N", "C", "N", "C", "C", "C", "C"]
IMIDAZOLIUM_EXTRA = [(0, 5, "1"), (2, 6, "1")]


ACRYLATE_CHAIN = polyacid(60)


def pyridinium_chain(units, vinyl):
    """A chain of pyridinium rings drawn with "1#a" bonds, one per repeat: a poly(N-phenacylpyridinium) (each backbone
    carbon bearing C(=O)-CH2-pyridinium), or with `vinyl` a poly(4-vinyl-N-methylpyridinium)."""
    atoms, bonds, backbone = [], [], []
    for _ in range(units):
        off = len(atoms)
        if vinyl:
            # backbone C0-C1, ring C2 C3 C4 N5 C6 C7 on C1, methyl C8 on N5
            atoms += ["C", "C", "C", "C", "C", "N", "C", "C", "C"]
            bonds += [(off, off + 1, "1"), (off + 1, off + 2, "1"), (off + 5, off + 8, "1")]
            backbone += [off, off + 1]
            first = off + 2
        else:
            # backbone C0, carbonyl C1(=O2), methylene C3, ring N4 C5..C9
            atoms += ["C", "C", "O", "C", "N", "C", "C", "C", "C", "C"]
            bonds += [(off, off + 1, "1"), (off + 1, off + 2, "2"), (off + 1, off + 3, "1"), (off + 3, off + 4, "1")]
            backbone.append(off)
            first = off + 4
        bonds += [(first + k, first + (k + 1) % 6, "1#a") for k in range(6)]
    bonds += [(backbone[i - 1], backbone[i], "1") for i in range(1, len(backbone)) if not vinyl or i % 2 == 0]
    return atoms, bonds


def oxo_anion(metal, single, double, first=0):
    """A metal at `first` with `single` singly bonded and `double` doubly bonded oxygens after it."""
    atoms = [metal] + ["O"] * (single + double)
    bonds = [(first, first + 1 + k, "1") for k in range(single)]
    bonds += [(first, first + 1 + single + k, "2") for k in range(double)]
    return atoms, bonds


KMNO4 = (["K", "O", "Mn", "O", "O", "O"], [(1, 2, "1"), (2, 3, "2"), (2, 4, "2"), (2, 5, "2")])
NARE04 = (["Na", "O", "Re", "O", "O", "O"], [(1, 2, "1"), (2, 3, "2"), (2, 4, "2"), (2, 5, "2")])
K2CRO4 = (["K", "K", "O", "Cr", "O", "O", "O"], [(2, 3, "1"), (3, 4, "1"), (3, 5, "2"), (3, 6, "2")])
# O=Cr(=O)(O)-O-Cr(=O)(=O)O beside two potassium atoms.
K2CR2O7 = (["K", "K", "O", "Cr", "O", "O", "O", "Cr", "O", "O", "O"],
           [(2, 3, "1"), (3, 4, "2"), (3, 5, "2"), (3, 6, "1"), (6, 7, "1"), (7, 8, "2"), (7, 9, "2"),
            (7, 10, "1")])

# (name, units, molecule-level constraints, the ionic text).
ROWS = [
    ("titanium(4+) by its charge sum", [(["Ti"], [])], "[{:charge-sum {:sum 4}}]", "[Ti+4]"),
    ("Ti(BF4)4", [(["Ti"], [])] + [BF4] * 4, "", "[Ti+4]" + ".F[B-](F)(F)F" * 4),
    ("Sn(BF4)4", [(["Sn"], [])] + [BF4] * 4, "", "[Sn+4]" + ".F[B-](F)(F)F" * 4),
    ("N-methylpyridinium iodide", [(PYRIDINIUM, ring(PYRIDINIUM[:6], "1#a", [(0, 6, "1")])), (["I"], [])], "",
     "C[n+]1ccccc1.[I-]"),
    ("N-methylpyridinium iodide, Kekulé", [(PYRIDINIUM, ring(PYRIDINIUM[:6], ["2", "1", "2", "1", "2", "1"],
                                                             [(0, 6, "1")])), (["I"], [])], "",
     "C[N+]1=CC=CC=C1.[I-]"),
    ("pyridine N-oxide", [(N_OXIDE, ring(N_OXIDE[:6], "1#a", [(0, 6, "1")]))], "", "[O-][n+]1ccccc1"),
    ("pyridine N-oxide, Kekulé", [(N_OXIDE, ring(N_OXIDE[:6], ["2", "1", "2", "1", "2", "1"], [(0, 6, "1")]))], "",
     "[O-][N+]1=CC=CC=C1"),
    ("1,3-dimethylimidazolium chloride", [(IMIDAZOLIUM, ring(IMIDAZOLIUM[:5], "1#a", IMIDAZOLIUM_EXTRA)),
                                          (["Cl"], [])], "", "Cn1cc[n+](C)c1.[Cl-]"),
    ("1,3-dimethylimidazolium chloride, Kekulé",
     [(IMIDAZOLIUM, ring(IMIDAZOLIUM[:5], ["2", "1", "1", "2", "1"], IMIDAZOLIUM_EXTRA)), (["Cl"], [])], "",
     "C[N+]1=CN(C)C=C1.[Cl-]"),
    # One chain of many acids beside its sodiums: the net that makes the whole salt is read first.
    ("sodium polyacrylate, 60 repeats", [ACRYLATE_CHAIN] + [(["Na"], [])] * 60, "",
     "C" + "C(C(=O)[O-])C" * 59 + "C(C(=O)[O-])" + ".[Na+]" * 60),
    # Chains of pyridiniums: a net nearer zero would need carbanions held back against the chain's own cations.
    ("poly(N-phenacylpyridinium), 12 repeats", [pyridinium_chain(12, vinyl=False)], "",
     "C(C(=O)C[n+]1ccccc1)" * 12),
    ("poly(4-vinyl-N-methylpyridinium) bromide, 12 repeats", [pyridinium_chain(12, vinyl=True)] + [(["Br"], [])] * 12,
     "", "CC(c1cc[n+](C)cc1)" * 12 + ".[Br-]" * 12),
    ("KMnO4", [KMNO4], "", "[K+].[O-][Mn](=O)(=O)=O"),
    ("NaReO4", [NARE04], "", "[Na+].[O-][Re](=O)(=O)=O"),
    ("K2CrO4", [K2CRO4], "", "[K+].[K+].[O-][Cr](=O)(=O)[O-]"),
    ("K2Cr2O7", [K2CR2O7], "", "[K+].[K+].[O-][Cr](=O)(=O)O[Cr](=O)(=O)[O-]"),
]
IDS = [row[0] for row in ROWS]


def resolve(doc):
    return Molecule.parse(doc).resolve(chemistry_model=TYPING)


def atom_states(molecule):
    """(element, charge, hydrogens, unpaired electrons) of every atom, sorted."""
    return sorted((a.element.as_lit().symbol, a.charge.as_lit(), a.implicit_hydrogens.as_lit(),
                   a.unpaired_electrons.count.as_lit()) for a in molecule.atoms)


@pytest.mark.parametrize("seed", [None, 1, 2, 3, 4])
@pytest.mark.parametrize(("name", "units", "constraints", "ionic"), ROWS, ids=IDS)
def test_skeleton_reads_as_its_ionic_text(name, units, constraints, ionic, seed):
    solution = resolve(lay_out(units, seed, constraints))
    assert isinstance(solution, Solution.Determined), (name, seed, solution)
    expected = Molecule.from_smiles(ionic, chemistry_model=D)
    assert solution.molecule.canonical_eq(expected), (name, seed, solution.molecule.render())
    assert atom_states(solution.molecule) == atom_states(expected)


@pytest.mark.parametrize(("name", "units", "constraints", "ionic"), ROWS, ids=IDS)
def test_skeleton_agrees_with_rdkit(name, units, constraints, ionic):
    Chem = pytest.importorskip("rdkit.Chem")
    mol = Chem.MolFromSmiles(ionic)
    if mol is None:
        pytest.skip(f"RDKit does not read {ionic}")
    rdkit = sorted((a.GetSymbol(), a.GetFormalCharge(), a.GetTotalNumHs(), a.GetNumRadicalElectrons())
                   for a in mol.GetAtoms())
    solution = resolve(lay_out(units, None, constraints))
    assert atom_states(solution.molecule) == rdkit


def test_imidazolium_nitrogens_are_one_answer():
    """Whichever nitrogen of the aromatic ring holds the charge, the molecule is the same: one answer, in every
    numbering, with the charge on a nitrogen."""
    units = [(IMIDAZOLIUM, ring(IMIDAZOLIUM[:5], "1#a", IMIDAZOLIUM_EXTRA)), (["Cl"], [])]
    expected = Molecule.from_smiles("Cn1cc[n+](C)c1.[Cl-]", chemistry_model=D)
    for seed in range(8):
        solution = resolve(lay_out(units, seed))
        assert isinstance(solution, Solution.Determined), (seed, solution)
        assert solution.molecule.canonical_eq(expected)
        charged = [a.charge.as_lit() for a in solution.molecule.atoms if a.element.as_lit().symbol == "N"]
        assert sorted(charged) == [0, 1]


def test_unsymmetric_imidazolium_stays_open():
    """1-ethyl-3-methylimidazolium drawn with aromatic bonds: the charge on either nitrogen is equally good, and no
    symmetry makes the two one molecule, so both nitrogens stay open, in every numbering."""
    emim = ["N", "C", "N", "C", "C", "C", "C", "C"]
    units = [(emim, ring(emim[:5], "1#a", [(0, 5, "1"), (2, 6, "1"), (6, 7, "1")])), (["Cl"], [])]
    for seed in range(4):
        solution = resolve(lay_out(units, seed))
        assert isinstance(solution, Solution.Underdetermined), (seed, solution)
        molecule = Molecule.parse(lay_out(units, seed))
        nitrogens = {i for i, a in enumerate(molecule.atoms) if a.element.as_lit().symbol == "N"}
        assert nitrogens <= {atom for atom, _ in solution.report.unresolved.items()}


@pytest.mark.parametrize(("element", "charge"), [("Ti", 4), ("Sn", 4), ("Mn", 7), ("U", 6), ("Ti", -4)])
def test_every_typed_charge_is_offered_by_a_charge_sum(element, charge):
    solution = resolve('{:atoms ["%s"] :constraints [{:charge-sum {:sum %d}}]}' % (element, charge))
    assert isinstance(solution, Solution.Determined), solution
    assert solution.molecule.atoms[0].charge.as_lit() == charge


def test_a_charge_no_type_gives_stays_a_contradiction():
    solution = resolve('{:atoms ["Ti"] :constraints [{:charge-sum {:sum 9}}]}')
    assert isinstance(solution, Solution.Contradictory), solution


def test_open_shell_is_not_bought_with_a_hydrogen():
    """At equal charges the closed-shell reading wins over one with more hydrogens and an unpaired electron; the
    acid, whose charges do not tie, keeps its hydrogen."""
    acid = (["Mn", "O", "O", "O", "O"], [(0, 1, "2"), (0, 2, "2"), (0, 3, "2"), (0, 4, "1")])
    solution = resolve(lay_out([acid]))
    assert isinstance(solution, Solution.Determined)
    assert solution.molecule.canonical_eq(Molecule.from_smiles("O=[Mn](=O)(=O)O"))
    assert sum(a.unpaired_electrons.count.as_lit() for a in solution.molecule.atoms) == 0


# Ionic liquids and organic salts whose cation holds its charge by its bonds alone (a quaternary nitrogen, a
# pyridinium or imidazolium nitrogen of the Kekulé ring, a sulfonium), beside common anions: the skeleton, charges
# and hydrogens open, reads as the ionic text in every numbering.
IL_CATIONS = ["CCN1C=C[N+](C)=C1", "CCCCN1C=C[N+](C)=C1", "CCCCN1C=C[N+](C)=C1C", "C[N+]1=CC=CC=C1",
              "CCCC[N+]1=CC=C(C)C=C1", "CCCC[N+]1(C)CCCC1", "C[N+]1(C)CCOCC1", "CCCC[N+](CCCC)(CCCC)CCCC",
              "C[S+](C)C"]
IL_ANIONS = ["F[B-](F)(F)F", "F[P-](F)(F)(F)(F)F", "FC(F)(F)S(=O)(=O)[N-]S(=O)(=O)C(F)(F)F",
             "[O-]S(=O)(=O)C(F)(F)F", "CC(=O)[O-]", "N#C[N-]C#N", "[S-]C#N", "[Cl-]", "[I-]", "COS(=O)(=O)[O-]",
             "[O-][N+](=O)[O-]", "Cl[Al-](Cl)(Cl)Cl"]


def skeleton_of(smiles, aromatic):
    """The heavy atoms and bonds of RDKit's reading of `smiles`, in order: Kekulé orders, or "1#a" for aromatic
    bonds."""
    Chem = pytest.importorskip("rdkit.Chem")
    mol = Chem.MolFromSmiles(smiles)
    kekule = Chem.Mol(mol)
    Chem.Kekulize(kekule, clearAromaticFlags=True)
    atoms = [a.GetSymbol() for a in mol.GetAtoms()]
    bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx(),
              "1#a" if aromatic and b.GetIsAromatic() else str(int(k.GetBondTypeAsDouble())))
             for b, k in zip(mol.GetBonds(), kekule.GetBonds())]
    return atoms, bonds


@pytest.mark.parametrize("anion", IL_ANIONS)
@pytest.mark.parametrize("cation", IL_CATIONS)
def test_ionic_liquid_skeletons_read_as_their_ionic_texts(cation, anion):
    ionic = f"{cation}.{anion}"
    expected = Molecule.from_smiles(ionic, chemistry_model=D)
    units = [skeleton_of(ionic, aromatic=False)]
    for seed in (None, 1, 2, 3):
        solution = resolve(lay_out(units, seed))
        assert isinstance(solution, Solution.Determined), (ionic, seed, solution)
        assert solution.molecule.canonical_eq(expected), (ionic, seed, solution.molecule.render())


# Drawn with aromatic bonds: the same outcome in every numbering. A cation whose charged nitrogen a symmetry of the
# ring exchanges with the other (or that has one nitrogen) reads as its ionic text; an imidazolium with two
# different substituents has two equally good readings that are different molecules, and stays open.
@pytest.mark.parametrize(("ionic", "reads"), [
    ("C[n+]1ccccc1.F[B-](F)(F)F", True),
    ("CCCC[n+]1ccc(C)cc1.FC(F)(F)S(=O)(=O)[N-]S(=O)(=O)C(F)(F)F", True),
    ("Cn1cc[n+](C)c1.[O-]S(=O)(=O)C(F)(F)F", True),
    ("CCCCn1cc[n+](CCCC)c1.N#C[N-]C#N", True),
    ("CCn1cc[n+](C)c1.[Cl-]", False),
    ("CCCCn1cc[n+](C)c1C.F[P-](F)(F)(F)(F)F", False),
])
def test_aromatic_ionic_liquid_skeletons_agree_over_numberings(ionic, reads):
    expected = Molecule.from_smiles(ionic, chemistry_model=D)
    units = [skeleton_of(ionic, aromatic=True)]
    for seed in (None, 1, 2, 3):
        solution = resolve(lay_out(units, seed))
        if reads:
            assert isinstance(solution, Solution.Determined), (ionic, seed, solution)
            assert solution.molecule.canonical_eq(expected), (ionic, seed, solution.molecule.render())
        else:
            assert isinstance(solution, Solution.Underdetermined), (ionic, seed, solution)


# Copies of an oxometallate salt may spread their charges otherwise (MnO4- twice, or HMnO4 beside a doubly charged
# anion with an unpaired electron) at equal charges; the closed shells come first, so each copy reads as one does.
@pytest.mark.parametrize("copies", [2, 3, 50])
@pytest.mark.parametrize("unit", [KMNO4, NARE04, K2CRO4, K2CR2O7], ids=["KMnO4", "NaReO4", "K2CrO4", "K2Cr2O7"])
def test_copies_of_an_oxometallate_salt_read_as_the_salt_does(unit, copies):
    one = resolve(lay_out([unit]))
    assert isinstance(one, Solution.Determined)
    for seed in (None, 1, 2):
        solution = resolve(lay_out([unit] * copies, seed))
        assert isinstance(solution, Solution.Determined), (copies, seed, solution)
        assert atom_states(solution.molecule) == sorted(atom_states(one.molecule) * copies)


@pytest.mark.parametrize("aromatic", [False, True], ids=["kekule", "aromatic"])
def test_salt_skeletons_of_the_shared_set_agree_over_numberings(shared_data, aromatic):
    """Every salt of the shared set (a text of several components, some charged), stripped to its skeleton: the same
    outcome in its own numbering and in three random ones, and where determined the same molecule."""
    Chem = pytest.importorskip("rdkit.Chem")
    pytest.importorskip("rdkit").RDLogger.DisableLog("rdApp.*")
    with open(shared_data("molecules/chembl20_chiral.smi")) as f:
        texts = [t for t in (line.split()[0] for line in f if line.strip()) if "." in t and ("+" in t or "-" in t)]
    checked = 0
    for text in texts:
        mol = Chem.MolFromSmiles(text)
        if mol is None or any(b.GetBondTypeAsDouble() not in (1.0, 1.5, 2.0, 3.0) for b in mol.GetBonds()):
            continue
        units = [skeleton_of(text, aromatic)]
        outcomes = []
        for seed in (None, 1, 2, 3):
            solution = resolve(lay_out(units, seed))
            outcomes.append(solution)
            assert type(solution) is type(outcomes[0]), (text, seed, solution, outcomes[0])
            if isinstance(solution, Solution.Determined):
                assert solution.molecule.canonical_eq(outcomes[0].molecule), (text, seed)
        checked += 1
    assert checked >= 200
