"""One order over a skeleton's completions: the answer is the first of them, whatever is written or numbered.

A skeleton writes elements and bonds and leaves charges and hydrogens open. Under atom typing with MostSaturated its
answer is the first completion in the order docs/models.md states: Determined where one molecule is first, otherwise
open over exactly the atoms in which the first ones differ, or with a search's budget named. Each row below is read
in four random numberings; a written value is read against the same skeleton without it.
"""

import pytest

from laid_out import lay_out
from test_one_answer import D, MS, NUMBERINGS, rdkit_states, same_answer, skeleton, states
from vesk import ChemistryModel, Molecule, Solution, ValenceModel, ValenceTable, ValenceTieBreak


def model(valence):
    return ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo, valence=valence)


COUNTS = ValenceModel(candidates=ValenceModel.counts(ValenceTable.default()).candidates,
                      tie_break=ValenceTieBreak.MostSaturated)
COUNTING_MODELS = {"smiles": model(ValenceModel.smiles()), "mdl": model(ValenceModel.mdl()), "counts": model(COUNTS)}


def read(units, seed, chemistry_model=MS):
    """The solution of `units` laid out in the numbering `seed`, and where each unit's atoms went."""
    doc, spans = lay_out(units, seed)
    return Molecule.parse(doc).resolve(chemistry_model=chemistry_model), spans


def open_atoms(solution, span):
    """The atoms of one unit (by its own numbering) that an Underdetermined answer leaves open or names."""
    named = {atom for atom, _ in solution.report.unresolved.items()}
    named |= {atom for atom, _ in solution.report.left_open}
    return sorted(i for i, p in enumerate(span) if p in named)


def written(unit, values):
    atoms, bonds = unit
    return [a + values.get(i, "") for i, a in enumerate(atoms)], bonds


# Salts beside metal ates, and carbons of a triple bond: each skeleton reads as its ionic text (each atom's charge
# and hydrogens; "text"), or, where the text's anion is aromatic and its charge may sit on any of its ring nitrogens,
# stays open over exactly those nitrogens with the metal in its listed state.
IONS = [
    ("c1nnn[n-]1.[K+].[K+].[K+].Cl[Pd-2](Cl)(Cl)Cl", [1, 2, 3, 4], "text"),
    ("c1ccc2[n-]nnc2c1.[Li+].[Li+].[Li+].Cl[Cu-2](Cl)(Cl)Cl", [4, 5, 6], "text"),
    ("c1cnn[n-]1.[Li+].[Li+].Cl[Fe-](Cl)(Cl)Cl", [2, 3, 4], "text"),
    ("C[n+]1ccccc1.c1cnn[n-]1.[Li+].Cl[Fe-](Cl)(Cl)Cl", [9, 10, 11], "text"),
    ("N#C[C-](C#N)C#N.[Na+].[K+].Cl[Fe-](Cl)(Cl)Cl", "text", "text"),
    ("N#C[C-](C#N)C#N.[Na+].[K+].Cl[Au-](Cl)(Cl)Cl", "text", "text"),
    ("N#C[C-](C#N)C#N.[Na+].[K+].[K+].Cl[Pt-2](Cl)(Cl)Cl", "text", "text"),
    ("N#C[C-](C#N)C#N.[Na+].[K+].[K+].Cl[Zn-2](Cl)(Cl)Cl", "text", "text"),
    ("N#C[C-](C#N)C#N.[Na+].[Cs+].F[Nb-](F)(F)(F)(F)F", "text", "text"),
    ("N#C[C-](C#N)C#N.[Na+].CC(=O)O[Hg]OC(C)=O", "text", "text"),
    ("[C-]#[O+]", "text", "text"),
    ("C[N+]#[C-]", "text", "text"),
    ("[C-]#[O+].[C-]#[O+].[Ni]", "text", "text"),
    ("[C-]#[N+]c1ccccc1", "text", "text"),
    ("CC(C)(C)[N+]#[C-]", "text", "text"),
    ("Cc1ccc(S(=O)(=O)C[N+]#[C-])cc1", "text", "text"),
    # Cations whose skeletons also read at other nets (an ylide, a ring carbanion, a neutral radical), beside their
    # anions and alone.
    ("Cc1ccc(C(=O)C[n+]2ccccc2)cc1.[Br-]", "text", "text"),
    ("Cc1ccc(C(=O)C[n+]2ccccc2)cc1", "text", "text"),
    ("C[C@@H]1O[C@@H](C[N+](C)(C)C)CC1=O", "text", "text"),
]


@pytest.mark.parametrize("aromatic", [True, False], ids=["1#a", "kekule"])
@pytest.mark.parametrize("ionic, as_aromatic, as_kekule", IONS, ids=[r[0] for r in IONS])
def test_salts_and_triple_bonded_carbons_read_as_their_ions(ionic, as_aromatic, as_kekule, aromatic):
    unit = skeleton(ionic, aromatic)
    expected = as_aromatic if aromatic else as_kekule
    text = [(q, h) for q, h, _ in rdkit_states(ionic)]
    for seed in NUMBERINGS:
        solution, spans = read([unit], seed)
        if expected == "text":
            assert isinstance(solution, Solution.Determined), (ionic, seed, solution)
            assert [(q, h) for q, h, _ in states(solution.molecule, spans[0])] == text, (ionic, seed)
        else:
            assert isinstance(solution, Solution.Underdetermined), (ionic, seed, solution)
            assert open_atoms(solution, spans[0]) == expected, (ionic, seed, solution.report)


def test_a_ring_oxide_reads_at_net_zero_and_a_written_neutral_carbon_chooses():
    # 4-methylquinazoline 3-oxide, C2 substituted, drawn "1#a": at net 0 its carbanion sits on C2 or on C4, two
    # molecules; #c0 on C4, which one of them holds, leaves the other.
    unit = skeleton("CCCCCCCSC[c-]1nc2ccccc2c(C)[n+]1=O", True)
    for seed in NUMBERINGS:
        solution, spans = read([unit], seed)
        assert isinstance(solution, Solution.Underdetermined), (seed, solution)
        assert open_atoms(solution, spans[0]) == [9, 17], (seed, solution.report)
        solution, spans = read([written(unit, {17: "#c0"})], seed)
        assert isinstance(solution, Solution.Determined), (seed, solution)
        charges = [q for q, _, _ in states(solution.molecule, spans[0])]
        assert sum(charges) == 0 and charges[9] == -1 and charges[19] == 1, (seed, charges)


# A value the answer holds, written on the skeleton drawn Kekulé: the same answer (trimethylamine N-oxide's O-,
# nitromethane's N+, one K+ of K3[Fe(CN)6], diazomethane's terminal N-).
HELD = [
    ("C[N+](C)(C)[O-]", 4, "#c-"),
    ("C[N+](=O)[O-]", 1, "#c+"),
    ("[K+].[K+].[K+].N#C[Fe-3](C#N)(C#N)(C#N)(C#N)C#N", 0, "#c+"),
    ("C=[N+]=[N-]", 2, "#c-#h0"),
]


@pytest.mark.parametrize("ionic, atom, value", HELD, ids=[r[0] for r in HELD])
def test_a_held_value_written_gives_the_same_answer(ionic, atom, value):
    unit = skeleton(ionic, False)
    text = [(q, h) for q, h, _ in rdkit_states(ionic)]
    for seed in NUMBERINGS:
        bare, spans = read([unit], seed)
        holding, _ = read([written(unit, {atom: value})], seed)
        assert isinstance(bare, Solution.Determined), (ionic, seed, bare)
        assert [(q, h) for q, h, _ in states(bare.molecule, spans[0])] == text, (ionic, seed)
        assert same_answer(bare, holding), (ionic, seed, holding)


def test_a_lone_cation_is_no_ring_of_pairs_past_its_bonding_orbitals():
    # A lone iminium: the cation, drawn "1#a" or Kekule, not a net-0 reading whose benzene ring takes four
    # carbanions' pairs (ten pi electrons, four in antibonding orbitals) beside two oxoniums, a nitrilium and the
    # iminium; and #c0 written on the N-methyl it holds gives the same answer.
    smiles = "COc1cc2c(cc1OC)C(CCCC#N)=[N+](C)C(C)(C)C2"
    text = [(q, h) for q, h, _ in rdkit_states(smiles)]
    for aromatic in (True, False):
        unit = skeleton(smiles, aromatic)
        for seed in NUMBERINGS:
            bare, spans = read([unit], seed)
            holding, _ = read([written(unit, {17: "#c0"})], seed)
            assert isinstance(bare, Solution.Determined), (aromatic, seed, bare)
            assert [(q, h) for q, h, _ in states(bare.molecule, spans[0])] == text, (aromatic, seed)
            assert same_answer(bare, holding), (aromatic, seed, holding)


# Skeletons whose nets hold levels of many choices of charges: a flavylium glycoside, open over which hydroxyl is the
# phenolate beside the ring's O+, and thiamine diphosphate. A neutral charge written on one oxygen leaves fewer
# choices a level; the answer narrows by that atom at most.
MANY_CHOICES = [
    ("COc1cc(-c2[o+]c3cc(O)cc(O)c3cc2OC2OC(CO)C(O)C(O)C2O)ccc1O", 13),
    ("Cc1ncc(C[n+]2csc(CCOP(=O)([O-])OP(=O)([O-])O)c2C)c(N)n1", 14),
]


@pytest.mark.parametrize("smiles, atom", MANY_CHOICES, ids=[r[0] for r in MANY_CHOICES])
def test_a_written_neutral_charge_narrows_an_answer_by_its_atom_at_most(smiles, atom):
    unit = skeleton(smiles, True)
    for seed in NUMBERINGS:
        bare, spans = read([unit], seed)
        holding, held_spans = read([written(unit, {atom: "#c0"})], seed)
        assert isinstance(bare, Solution.Underdetermined), (seed, bare)
        assert isinstance(holding, Solution.Underdetermined), (seed, holding)
        before, after = set(open_atoms(bare, spans[0])), set(open_atoms(holding, held_spans[0]))
        assert before - {atom} <= after <= before, (seed, sorted(before), sorted(after))


def test_an_open_answer_narrows_only_by_the_written_value():
    # An indoloquinoline with two N-O groups: which of them is the N-oxide and which the N-OH ties, so both oxygens
    # and both nitrogens are open; a hydrogen count written on either oxygen leaves the one reading that holds it.
    unit = skeleton("[O-][n+]1c2ccccc2cc2c1c1ccccc1n2O", True)
    for seed in NUMBERINGS:
        solution, spans = read([unit], seed)
        assert isinstance(solution, Solution.Underdetermined), (seed, solution)
        assert open_atoms(solution, spans[0]) == [0, 1, 17, 18], (seed, solution.report)
        answers = {}
        for atom, hydrogens in ((0, 0), (0, 1), (18, 0), (18, 1)):
            solution, spans = read([written(unit, {atom: f"#h{hydrogens}"})], seed)
            assert isinstance(solution, Solution.Determined), (seed, atom, solution)
            assert states(solution.molecule, spans[0])[atom][1] == hydrogens
            answers[atom, hydrogens] = solution
        assert same_answer(answers[0, 0], answers[18, 1]) and same_answer(answers[0, 1], answers[18, 0])
        assert not same_answer(answers[0, 0], answers[0, 1])


def triangulene(n):
    """[n]triangulene's carbons, every bond "1#a": the hexagons of a triangle of side n on the honeycomb."""
    import math
    places, bonds = {}, set()
    for q in range(n):
        for r in range(n - q):
            cx, cy = math.sqrt(3) * (q + r / 2), 1.5 * r
            ring = []
            for k in range(6):
                angle = math.radians(60 * k - 30)
                key = (round(cx + math.cos(angle), 3), round(cy + math.sin(angle), 3))
                ring.append(places.setdefault(key, len(places)))
            bonds |= {tuple(sorted((ring[k], ring[(k + 1) % 6]))) for k in range(6)}
    return ["C"] * len(places), [(u, v, "1#a") for u, v in sorted(bonds)]


def test_open_sets_follow_the_molecule_not_its_numbering():
    # [6]triangulene (61 carbons, no Kekule structure): every numbering names the aromatic selection's budget on
    # every atom. [5]triangulene: the same budget named on the same atoms in every numbering, under the default model
    # too.
    unit = triangulene(6)
    assert len(unit[0]) == 61
    for seed in NUMBERINGS:
        solution, spans = read([unit], seed)
        assert isinstance(solution, Solution.Underdetermined), (seed, solution)
        assert "the aromatic selection stopped at its budget of work" in str(solution.report), seed
        assert open_atoms(solution, spans[0]) == list(range(61)), seed
    unit = triangulene(5)
    for chemistry_model in (MS, D):
        answers = []
        for seed in NUMBERINGS + (5, 6):
            solution, spans = read([unit], seed, chemistry_model)
            assert isinstance(solution, Solution.Underdetermined), (seed, solution)
            answers.append((open_atoms(solution, spans[0]), sorted({str(w) for _, w in solution.report.left_open})))
        assert answers[0][0] == list(range(46)) and all(a == answers[0] for a in answers), answers


# Sulfur and phosphorus drawn with hydrogens past their octet (ring fragments whose SF5 and PF4 lost their fluorines
# to hydrogens): the skeleton keeps each atom within its octet, which the order puts before the hydride, and the
# hydride written reads as written.
HYDRIDES = [("C[SH5]", 1, 1), ("C1CN1[SH5]", 3, 1), ("C1CN1[SH3]", 3, 1), ("C1CN1[PH4]", 3, 2), ("C1CP=PC1=[PH3]", 5, 1)]


@pytest.mark.parametrize("smiles, atom, hydrogens", HYDRIDES, ids=[r[0] for r in HYDRIDES])
def test_a_skeleton_keeps_its_atoms_within_their_octet(smiles, atom, hydrogens):
    unit = skeleton(smiles, False)
    own = rdkit_states(smiles)
    for seed in NUMBERINGS:
        solution, spans = read([unit], seed)
        assert isinstance(solution, Solution.Determined), (seed, solution)
        assert states(solution.molecule, spans[0])[atom] == (0, hydrogens, 0), seed
    as_drawn = written(unit, {i: f"#c{q}#h{h}" for i, (q, h, _) in enumerate(own)})
    solution, spans = read([as_drawn], 1)
    assert isinstance(solution, Solution.Determined), solution
    assert states(solution.molecule, spans[0]) == own


# Ring systems with more aromatic readings than the selection tries one by one, searched best first: whether the
# search ends at its budget, and where it leaves them open, follows the molecule, under the default model too.
SEARCHED = [
    "Cn1c2nc(=N)[n+]3ccc4ccccc4c3c-2c([O-])n1C",
    "C1=CC=CC2=C1C3=C(N2)C4=NNC=C4C=C3",
    "C1(=O)C2=C(C(=O)N1)C3=C(C4=C2NC=N4)NC5=C3C=CC=C5",
]


@pytest.mark.parametrize("chemistry_model", [D, MS], ids=["default", "ms"])
@pytest.mark.parametrize("smiles", SEARCHED)
def test_an_open_search_ends_alike_in_every_numbering(smiles, chemistry_model):
    unit = skeleton(smiles, True)
    answers = []
    for seed in NUMBERINGS:
        solution, spans = read([unit], seed, chemistry_model)
        if isinstance(solution, Solution.Determined):
            answers.append(states(solution.molecule, spans[0]))
        else:
            assert isinstance(solution, Solution.Underdetermined), (seed, solution)
            reasons = sorted({str(why) for _, why in solution.report.left_open})
            answers.append((open_atoms(solution, spans[0]), reasons))
    assert all(a == answers[0] for a in answers), answers


# A fullerene cage bearing a quaternary ammonium: every choice of charges is read through the cage's aromatic
# readings, so the search spends its budget of work; drawn Kekule its charges follow from the bonds.
FULLERENE_AMMONIUM = ("C12=C3C4=C5C6=C7C3=C8C1=C9C1=C3C%10=C%11C%12C%13=C%10C%10=C%14C(=C7C7C6=C6C%15=C5C5=C4C4=C%16"
                      "C%17=C5C5C%15C%15=C%18C(=C%19C%13=C%14C7C%197C6%15C[N+](C7)(C)C)C%12C6=C7C%11=C%11C3=C9C(=C24)"
                      "C%16=C%11C7=C%17C5=C6%18)C8=C1%10")


def test_a_search_past_its_budget_names_it_alike_in_every_numbering():
    unit = skeleton(FULLERENE_AMMONIUM, True)
    named = []
    for seed in NUMBERINGS:
        solution, spans = read([unit], seed)
        assert isinstance(solution, Solution.Underdetermined), (seed, solution)
        assert {str(why) for _, why in solution.report.left_open} == {"the choice of charges stopped at its budget"}
        named.append(open_atoms(solution, spans[0]))
    assert named[0] and all(n == named[0] for n in named), named
    kekule = skeleton(FULLERENE_AMMONIUM, False)
    answers = [read([kekule], seed) for seed in NUMBERINGS]
    assert all(isinstance(s, Solution.Determined) for s, _ in answers)
    assert all(states(s.molecule, spans[0]) == states(answers[0][0].molecule, answers[0][1][0]) for s, spans in answers)


# Copies read as one copy reads: ionic liquids whose one copy is Determined, up to sixteen copies, each copy as the
# one copy's answer.
COPIES = [
    "C[N+](C)(C)CCO.[N-]=[N+]=[N-]",
    "CCCC[n+]1cn(N)cn1.[O-][N+](=O)[O-]",
    "O[n+]1ccn(O)c1.O=S(=O)([N-]S(=O)(=O)C(F)(F)F)C(F)(F)F",
]


@pytest.mark.parametrize("ionic", COPIES)
def test_copies_read_as_one_copy_reads(ionic):
    unit = skeleton(ionic, True)
    one, spans = read([unit], None)
    assert isinstance(one, Solution.Determined), (ionic, one)
    as_one = written(unit, {i: f"#c{q}#h{h}" for i, (q, h, _) in enumerate(states(one.molecule, spans[0]))})
    for copies, seed in ((2, 1), (8, 2), (16, 3)):
        solution, _ = read([unit] * copies, seed)
        assert isinstance(solution, Solution.Determined), (ionic, copies, solution)
        each_as_one, _ = read([as_one] * copies, seed)
        assert solution.molecule.canonical_eq(each_as_one.molecule), (ionic, copies)


def kekulizes(unit, span, molecule):
    """Whether RDKit finds a Kekule structure for the unit's atoms as the molecule resolved them (their charges,
    hydrogens and unpaired electrons), its "1#a" bonds aromatic."""
    chem = pytest.importorskip("rdkit.Chem")
    rw = chem.RWMol()
    for element, (charge, hydrogens, unpaired) in zip(unit[0], states(molecule, span)):
        atom = chem.Atom(element.split("#")[0])
        atom.SetFormalCharge(charge)
        atom.SetNumExplicitHs(hydrogens)
        atom.SetNoImplicit(True)
        atom.SetNumRadicalElectrons(unpaired)
        rw.AddAtom(atom)
    for u, v, order in unit[1]:
        if order == "1#a":
            rw.AddBond(u, v, chem.BondType.AROMATIC)
            rw.GetAtomWithIdx(u).SetIsAromatic(True)
            rw.GetAtomWithIdx(v).SetIsAromatic(True)
        else:
            rw.AddBond(u, v, {"1": chem.BondType.SINGLE, "2": chem.BondType.DOUBLE, "3": chem.BondType.TRIPLE}[order])
    try:
        chem.Kekulize(rw, clearAromaticFlags=True)
    except Exception:
        return False
    return True


# Skeletons drawn "1#a" with every charge written neutral under the counting valence models: an aromatic system
# whose one-electron atoms do not pair up along its bonds is no molecule and is not Determined.
@pytest.mark.parametrize("name", sorted(COUNTING_MODELS))
@pytest.mark.parametrize("smiles", ["O=c1[nH]ccc2cncnc12", "C[S+]=c1[nH]cnc2[nH]cnc12", "O=c1cnc2ncncc2[nH]1"])
def test_a_determined_answer_is_a_molecule_under_every_valence_model(smiles, name):
    unit = skeleton(smiles, True)
    unit = written(unit, {i: "#c0" for i in range(len(unit[0]))})
    for seed in NUMBERINGS:
        solution, spans = read([unit], seed, COUNTING_MODELS[name])
        if isinstance(solution, Solution.Determined):
            assert kekulizes(unit, spans[0], solution.molecule), (smiles, name, seed)
        else:
            assert isinstance(solution, Solution.Underdetermined), (smiles, name, seed, solution)
