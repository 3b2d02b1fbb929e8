"""The choice of charges under atom typing with MostSaturated on salts of aromatic cations and on carbanion salts.

Each skeleton (atoms and bonds; charges and hydrogens open, ring bonds "1#a") is compared with its ionic text read
by the default model: the same molecule, and atom for atom the same charge, hydrogens and unpaired electrons (as a
multiset per copy: whichever nitrogen of a symmetric ring holds the charge is one answer), in its own numbering and
in three random ones. Aromatic cations beside their anions are read as copies too, once, twice and fifty times: a ring
aromatic only as a cation cannot pair otherwise, so every copy reads as one does. Carbanions come at the net charge
nearest zero, as any other ion does, and as RDKit reads the written salts."""

import pytest

from vesk import ChemistryModel, Molecule, Solution, ValenceModel, ValenceTieBreak

from laid_out import lay_out

D = ChemistryModel.default()
TYPING = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                        valence=ValenceModel(candidates=D.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
SEEDS = (None, 1, 2, 3)


def aromatic_ring(atoms, size, extra=()):
    """The first `size` atoms joined in a ring of "1#a" bonds, with `extra` bonds."""
    return atoms, [(i, (i + 1) % size, "1#a") for i in range(size)] + list(extra)


# 1,3-dimethylimidazolium: N0 C1 N2 C3 C4, methyls on N0 and N2.
IMIDAZOLIUM = aromatic_ring(["N", "C", "N", "C", "C", "C", "C"], 5, [(0, 5, "1"), (2, 6, "1")])
# The same ring as the issue draws it: methyl C0 on N1, ring N1 C2 C3 N4 C6, methyl C5 on N4.
IMIDAZOLIUM_DRAWN = (["C", "N", "C", "C", "N", "C", "C"],
                     [(0, 1, "1"), (1, 2, "1#a"), (2, 3, "1#a"), (3, 4, "1#a"), (4, 5, "1"), (4, 6, "1#a"),
                      (6, 1, "1#a")])
DIETHYLIMIDAZOLIUM = aromatic_ring(["N", "C", "N", "C", "C", "C", "C", "C", "C"], 5,
                                   [(0, 5, "1"), (5, 6, "1"), (2, 7, "1"), (7, 8, "1")])
# 1,2-dimethylpyrazolium: N0 N1 C2 C3 C4, methyls on N0 and N1.
PYRAZOLIUM = aromatic_ring(["N", "N", "C", "C", "C", "C", "C"], 5, [(0, 5, "1"), (1, 6, "1")])
PYRIDINIUM = aromatic_ring(["N", "C", "C", "C", "C", "C", "C"], 6, [(0, 6, "1")])
# 1-ethyl-3-methylimidazolium: the charge on either nitrogen gives another molecule.
EMIM = aromatic_ring(["N", "C", "N", "C", "C", "C", "C", "C"], 5, [(0, 5, "1"), (2, 6, "1"), (6, 7, "1")])
CL, BR, I = (["Cl"], []), (["Br"], []), (["I"], [])
ACETATE = (["C", "C", "O", "O"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")])
BF4 = (["B", "F", "F", "F", "F"], [(0, k, "1") for k in range(1, 5)])
PF6 = (["P", "F", "F", "F", "F", "F", "F"], [(0, k, "1") for k in range(1, 7)])
BENZENE = aromatic_ring(["C"] * 6, 6)

# (name, the units of one salt, its ionic text).
AROMATIC_SALTS = [
    ("1,3-dimethylimidazolium chloride", [IMIDAZOLIUM, CL], "Cn1cc[n+](C)c1.[Cl-]"),
    ("1,3-dimethylimidazolium chloride as drawn", [IMIDAZOLIUM_DRAWN, CL], "Cn1cc[n+](C)c1.[Cl-]"),
    ("1,2-dimethylpyrazolium chloride", [PYRAZOLIUM, CL], "Cn1ccc[n+]1C.[Cl-]"),
    ("1,3-diethylimidazolium bromide", [DIETHYLIMIDAZOLIUM, BR], "CCn1cc[n+](CC)c1.[Br-]"),
    ("1,3-dimethylimidazolium acetate", [IMIDAZOLIUM, ACETATE], "Cn1cc[n+](C)c1.CC(=O)[O-]"),
    ("N-methylpyridinium iodide", [PYRIDINIUM, I], "C[n+]1ccccc1.[I-]"),
    ("1,3-dimethylimidazolium tetrafluoroborate", [IMIDAZOLIUM, BF4], "Cn1cc[n+](C)c1.F[B-](F)(F)F"),
    ("1,3-dimethylimidazolium hexafluorophosphate", [IMIDAZOLIUM, PF6], "Cn1cc[n+](C)c1.F[P-](F)(F)(F)(F)F"),
    ("1,2-dimethylpyrazolium tetrafluoroborate", [PYRAZOLIUM, BF4], "Cn1ccc[n+]1C.F[B-](F)(F)F"),
    ("N-methylpyridinium tetrafluoroborate", [PYRIDINIUM, BF4], "C[n+]1ccccc1.F[B-](F)(F)F"),
]
# Tetramethylsilane, dimethyl sulfoxide (S0 O1 C2 C3), acetone (C0 C1 O2 C3) and 2,5-dimethylthiophene (ring S0 C1 C2
# C3 C4, methyls C5 on C1 and C6 on C4).
TMS = (["Si", "C", "C", "C", "C"], [(0, k, "1") for k in range(1, 5)])
DMSO = (["S", "O", "C", "C"], [(0, 1, "2"), (0, 2, "1"), (0, 3, "1")])
ACETONE = (["C", "C", "O", "C"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")])
DIMETHYLTHIOPHENE = aromatic_ring(["S", "C", "C", "C", "C", "C", "C"], 5, [(1, 5, "1"), (4, 6, "1")])
CARBANION_SALTS = [
    ("sodium methanide", [(["Na"], []), (["C"], [])], "[Na+].[CH3-]"),
    ("methylmagnesium bromide", [(["Mg"], []), (["C"], []), BR], "[Mg+2].[CH3-].[Br-]"),
    ("phenyllithium", [(["Li"], []), BENZENE], "[Li+].[c-]1ccccc1"),
    ("phenylsodium", [(["Na"], []), BENZENE], "[Na+].[c-]1ccccc1"),
    # A component holding another element balances the metal as one of carbons alone does.
    ("(trimethylsilyl)methyllithium", [(["Li"], []), TMS], "[Li+].C[Si](C)(C)[CH2-]"),
    ("(trimethylsilyl)methylmagnesium chloride", [(["Mg"], []), TMS, CL], "[Mg+2].C[Si](C)(C)[CH2-].[Cl-]"),
    ("sodium dimsyl", [(["Na"], []), DMSO], "[Na+].CS(=O)[CH2-]"),
    ("lithium acetonide", [(["Li"], []), ACETONE], "[Li+].CC(=O)[CH2-]"),
    # The ring's CH before a methyl, as in a component of carbons alone (p-xylene beside Li+).
    ("2,5-dimethyl-3-thienyllithium", [(["Li"], []), DIMETHYLTHIOPHENE], "[Li+].Cc1c[c-]c(C)s1"),
]


def resolve(doc):
    return Molecule.parse(doc).resolve(chemistry_model=TYPING)


def states(molecule, positions):
    """(element, charge, hydrogens, unpaired electrons) of the atoms at `positions`, sorted."""
    atoms = molecule.atoms
    return sorted((atoms[p].element.as_lit().symbol, atoms[p].charge.as_lit(), atoms[p].implicit_hydrogens.as_lit(),
                   atoms[p].unpaired_electrons.count.as_lit()) for p in positions)


def check_reads_as(units, ionic, copies, seed):
    """The skeleton of `copies` copies of `units` reads as `copies` copies of the ionic text, each copy holding the
    atom states one ionic text holds."""
    doc, spans = lay_out(units * copies, seed)
    solution = resolve(doc)
    assert isinstance(solution, Solution.Determined), (copies, seed, str(solution.report)[:300])
    one = Molecule.from_smiles(ionic, chemistry_model=D)
    expected = Molecule.from_smiles(".".join([ionic] * copies), chemistry_model=D)
    assert solution.molecule.canonical_eq(expected), (copies, seed, solution.molecule.render()[:300])
    per_copy = states(one, range(len(one.atoms)))
    width = len(units)
    for k in range(copies):
        positions = [p for span in spans[k * width:(k + 1) * width] for p in span]
        assert states(solution.molecule, positions) == per_copy, (copies, seed, k)


@pytest.mark.parametrize("copies", [1, 2, 50])
@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize(("name", "units", "ionic"), AROMATIC_SALTS, ids=[row[0] for row in AROMATIC_SALTS])
def test_aromatic_salt_copies_read_as_one_salt_does(name, units, ionic, seed, copies):
    check_reads_as(units, ionic, copies, seed)


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize(("name", "units", "ionic"), CARBANION_SALTS, ids=[row[0] for row in CARBANION_SALTS])
def test_carbanion_salts_come_at_the_net_charge_nearest_zero(name, units, ionic, seed):
    check_reads_as(units, ionic, 1, seed)


@pytest.mark.parametrize(("name", "units", "ionic"), AROMATIC_SALTS + CARBANION_SALTS,
                         ids=[row[0] for row in AROMATIC_SALTS + CARBANION_SALTS])
def test_salts_agree_with_rdkit(name, units, ionic):
    Chem = pytest.importorskip("rdkit.Chem")
    rdkit = sorted((a.GetSymbol(), a.GetFormalCharge(), a.GetTotalNumHs(), a.GetNumRadicalElectrons())
                   for a in Chem.MolFromSmiles(ionic).GetAtoms())
    doc, spans = lay_out(units)
    solution = resolve(doc)
    assert states(solution.molecule, [p for span in spans for p in span]) == rdkit


@pytest.mark.parametrize("copies", [2, 50])
@pytest.mark.parametrize("unit", [[(["Na"], []), (["C"], [])], [(["Mg"], []), (["C"], []), BR]],
                         ids=["sodium methanide", "methylmagnesium bromide"])
def test_copies_of_an_alkyl_anion_salt_read_as_one_does(unit, copies):
    ionic = "[Na+].[CH3-]" if len(unit) == 2 else "[Mg+2].[CH3-].[Br-]"
    for seed in (None, 1):
        check_reads_as(unit, ionic, copies, seed)


def test_copies_of_phenyllithium_read_as_one_does():
    """Two phenyllithium skeletons: two phenides, not a benzenediide beside benzene (the same charges, placed
    otherwise): the charges spread over the components, as two sodium bicarbonates read as two bicarbonates."""
    for seed in (None, 1):
        check_reads_as([(["Li"], []), BENZENE], "[Li+].[c-]1ccccc1", 2, seed)


@pytest.mark.parametrize("anion", [CL, BF4], ids=["chloride", "tetrafluoroborate"])
@pytest.mark.parametrize("copies", [1, 2])
def test_unsymmetric_imidazolium_salts_stay_open(anion, copies):
    """1-ethyl-3-methylimidazolium: the charge on either nitrogen is equally good and gives another molecule, so
    both nitrogens of every ring stay open, however many copies."""
    for seed in (None, 1):
        doc, spans = lay_out([EMIM, anion] * copies, seed)
        solution = resolve(doc)
        assert isinstance(solution, Solution.Underdetermined), (copies, seed, solution)
        open_atoms = {atom for atom, _ in solution.report.unresolved.items()}
        assert all(spans[2 * k][0] in open_atoms and spans[2 * k][2] in open_atoms for k in range(copies))


@pytest.mark.parametrize(("doc", "smiles"), [
    # A methyl beside an ammonium stays a methyl, not the carbanion of an ylide: its component holds a nitrogen.
    ('{:atoms ["C" "N#H3"] :bonds [[0 1 "1"]]}', "C[NH3+]"),
    # A phenyl beside an ammonium stays a phenyl: its ring keeps its hydrogens.
    ('{:atoms ["C" "N" "C" "C" "C" "C" "C" "C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"] [1 4 "1"]'
     ' [4 5 "1"] [5 6 "1#a"] [6 7 "1#a"] [7 8 "1#a"] [8 9 "1#a"] [9 10 "1#a"] [10 5 "1#a"]]}',
     "C[N+](C)(C)Cc1ccccc1"),
    # A sodium's cation written, which the answer holds, changes nothing: it still finds its methanide.
    ('{:atoms ["Na#c+" "C"]}', "[Na+].[CH3-]"),
    # Alkanes without a cation beside them stay neutral.
    ('{:atoms ["C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"]]}', "CCC"),
])
def test_carbanions_balance_only_charges_beside_them(doc, smiles):
    solution = resolve(doc)
    assert isinstance(solution, Solution.Determined), solution
    assert solution.molecule.canonical_eq(Molecule.from_smiles(smiles))


SUMMED_SALTS = [AROMATIC_SALTS[k] for k in (0, 4, 5, 6)]


@pytest.mark.parametrize("copies", [1, 2, 50])
@pytest.mark.parametrize(("name", "units", "ionic"), SUMMED_SALTS, ids=[row[0] for row in SUMMED_SALTS])
def test_aromatic_salt_copies_with_a_charge_sum_read_as_one_salt_does(name, units, ionic, copies):
    """A charge sum over the whole molecule, which every symmetry of the copies keeps, leaves each copy's two
    nitrogens one answer; the sum, met by the salt, buys no ylide of the ring's own carbon beside the neutral
    acid."""
    for seed in (None, 1):
        doc, _ = lay_out(units * copies, seed, "[{:charge-sum {:sum 0}}]")
        solution = resolve(doc)
        assert isinstance(solution, Solution.Determined), (copies, seed, str(solution.report)[:300])
        expected = Molecule.from_smiles(".".join([ionic] * copies), chemistry_model=D)
        assert solution.molecule.canonical_eq(expected), (copies, seed)


PYRIDINE = aromatic_ring(["N", "C", "C", "C", "C", "C"], 6)
THIOPHENE = aromatic_ring(["S", "C", "C", "C", "C"], 5)
FURAN = aromatic_ring(["O", "C", "C", "C", "C"], 5)
DITHIANE = (["C", "S", "C", "C", "C", "S"], [(i, (i + 1) % 6, "1") for i in range(6)])
METHYLIMIDAZOLE = aromatic_ring(["N", "C", "N", "C", "C", "C"], 5, [(0, 5, "1")])
AMINOPROPYL = (["C", "N", "C", "C", "C", "C"], [(0, 1, "1"), (1, 2, "1"), (1, 3, "1"), (3, 4, "1"), (4, 5, "1")])


@pytest.mark.parametrize(("name", "units"), [
    ("pyridine beside Li", [(["Li"], []), PYRIDINE]),
    ("thiophene beside Li", [(["Li"], []), THIOPHENE]),
    ("furan beside Li", [(["Li"], []), FURAN]),
    ("1,3-dithiane beside Li", [(["Li"], []), DITHIANE]),
    ("3-(dimethylamino)propane beside MgCl", [(["Mg"], []), AMINOPROPYL, CL]),
    # Its methyl or a ring CH, not a ring of two electrons and four cations.
    ("1-methylimidazole beside Na", [(["Na"], []), METHYLIMIDAZOLE]),
], ids=lambda v: v if isinstance(v, str) else "")
def test_carbanion_salts_with_several_nearest_readings_stay_open(name, units):
    """Where carbons that give different molecules may each hold the anion at the net charge nearest zero (C2, C3
    or C4 of a pyridine beside Li+), the skeleton stays open rather than coming back with the metal's charge
    unbalanced."""
    for seed in (None, 1):
        doc, spans = lay_out(units, seed)
        solution = resolve(doc)
        assert isinstance(solution, Solution.Underdetermined), (name, seed, solution)
        open_atoms = {atom for atom, _ in solution.report.unresolved.items()}
        open_atoms |= {atom for atom, _ in solution.report.left_open}
        assert open_atoms and open_atoms <= set(spans[1]), (name, seed, open_atoms)


@pytest.mark.parametrize(("units", "smiles"), [
    # Tetramethylammonium alone, beside Li+, or written: its methyls balance no charge of their own component.
    ([(["N", "C", "C", "C", "C"], [(0, k, "1") for k in range(1, 5)])], "C[N+](C)(C)C"),
    ([(["N", "C", "C", "C", "C"], [(0, k, "1") for k in range(1, 5)]), (["Li"], [])], "C[N+](C)(C)C.[Li+]"),
    ([(["N#c+", "C", "C", "C", "C"], [(0, k, "1") for k in range(1, 5)]), (["Li"], [])], "C[N+](C)(C)C.[Li+]"),
    # 1,3-dimethylimidazolium alone or beside K+: no carbanion on its methyls, no carbene at its C2.
    ([IMIDAZOLIUM], "Cn1cc[n+](C)c1"),
    ([IMIDAZOLIUM, (["K"], [])], "Cn1cc[n+](C)c1.[K+]"),
    # A sodium written as a cation, as the skeleton's answer holds it: the same Me3SiCH2- beside it.
    ([(["Na#c+"], []), TMS], "[Na+].C[Si](C)(C)[CH2-]"),
])
def test_cations_beside_metal_cations_make_no_ylides(units, smiles):
    for seed in (None, 1):
        doc, _ = lay_out(units, seed)
        solution = resolve(doc)
        assert isinstance(solution, Solution.Determined), (smiles, seed, solution)
        assert solution.molecule.canonical_eq(Molecule.from_smiles(smiles, chemistry_model=D)), (smiles, seed)


def check_mixture(rows, seed):
    """The skeletons of several salts (rows of the tables above) laid together read as their ionic texts together,
    each salt's atoms holding the states its own ionic text holds."""
    units = [unit for _, salt, _ in rows for unit in salt]
    doc, spans = lay_out(units, seed)
    solution = resolve(doc)
    assert isinstance(solution, Solution.Determined), (seed, str(solution.report)[:300])
    expected = Molecule.from_smiles(".".join(ionic for _, _, ionic in rows), chemistry_model=D)
    assert solution.molecule.canonical_eq(expected), (seed, solution.molecule.render()[:300])
    at = 0
    for name, salt, ionic in rows:
        one = Molecule.from_smiles(ionic, chemistry_model=D)
        positions = [p for span in spans[at:at + len(salt)] for p in span]
        assert states(solution.molecule, positions) == states(one, range(len(one.atoms))), (name, seed)
        at += len(salt)


# Acetate's methyl may take a carbanion's charge beside its O- (see below).
WITHOUT_ACETATE = [row for row in AROMATIC_SALTS if "acetate" not in row[0]]


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize(("name", "units", "ionic"), CARBANION_SALTS, ids=[row[0] for row in CARBANION_SALTS])
def test_aromatic_salts_beside_a_carbanion_salt_read_as_each_does(name, units, ionic, seed):
    """A ring aromatic only as the cation (an imidazolium, a pyridinium) is charged where no plan of the charges
    reads it; the other ions then balance it as they would a written charge: the phenide, thienide or methanide
    beside its metal, not the arene or alkane with the metal's charge unbalanced."""
    for row in WITHOUT_ACETATE:
        check_mixture([row, (name, units, ionic)], seed)
    check_mixture(WITHOUT_ACETATE + [(name, units, ionic)], seed)


@pytest.mark.parametrize("seed", SEEDS)
def test_a_mixture_of_aromatic_salts_reads_as_each_does(seed):
    """Ten salts of aromatic cations together, and all but the acetate beside sodium methanide and methylmagnesium
    bromide (one carbon each, which can hold no second charge): more plans of the charges tie than are kept, and the best of them
    reads the rings neutral beside acetic acid and HI, which no aromatic reading allows; the rings the answer charges
    are held at those charges and the rest planned again."""
    check_mixture(AROMATIC_SALTS, seed)
    check_mixture(WITHOUT_ACETATE + [CARBANION_SALTS[0], CARBANION_SALTS[1]], seed)


@pytest.mark.parametrize(("first", "second"), [
    (CARBANION_SALTS[0], CARBANION_SALTS[6]),
    (CARBANION_SALTS[2], CARBANION_SALTS[0]),
    (CARBANION_SALTS[4], CARBANION_SALTS[4]),
    (AROMATIC_SALTS[4], CARBANION_SALTS[0]),
], ids=["methanide, dimsyl", "phenide, methanide", "two Me3SiCH2-", "acetate, methanide"])
def test_salts_whose_anion_may_take_a_second_charge_read_as_the_two_salts(first, second):
    """Where one salt's anion may hold a second carbanion charge, another salt's carbanion charge could sit there (a
    dianion beside the neutral compound: the same charges, placed otherwise); the charges spread over the components,
    so each salt reads as it does alone (CH3- beside the dimsyl anion, not CH4 beside the dimsyl dianion)."""
    for seed in SEEDS:
        check_mixture([first, second], seed)


def test_every_salt_of_the_tables_together_reads_as_each_salt_does():
    """The nineteen salts above together: the nine carbanion charges could sit two on one component (a dianion of
    tetramethylsilane, dimethyl sulfoxide, acetone, dimethylthiophene, benzene or acetate) and none on another, or
    three on one aromatic cation's ring; they spread over the components, so every salt reads as its ionic text."""
    for seed in SEEDS:
        check_mixture(AROMATIC_SALTS + CARBANION_SALTS, seed)


