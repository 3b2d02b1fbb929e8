"""Half-drawn structures: skeletons whose hydrogens, and sometimes charges, are open, resolved under the SMILES valence
and under atom typing with MostSaturated; what an underdetermined report names; verdicts on aromatic rings and stereo
centres that rest on atoms of open charge; the charges MostSaturated chooses over the whole molecule; aromatic systems
of odd electrons; the hydrogens a SMILES text implies under every valence model."""

import pytest

from vesk import (
    AromaticBondConstraintMismatchPolicy,
    AromaticityResolveConfig,
    ChemistryModel,
    Molecule,
    ResolveConfig,
    ResolveReport,
    Solution,
    StereoResolveConfig,
    ValenceModel,
    ValenceTieBreak,
)

D = ChemistryModel.default()


def with_valence(valence):
    return ChemistryModel(connectivity=D.connectivity, valence=valence, stereo=D.stereo, aromaticity=D.aromaticity)


SMILES_VALENCE = with_valence(ValenceModel.smiles())
TYPING_MOST_SATURATED = with_valence(ValenceModel(candidates=D.valence.candidates,
                                                  tie_break=ValenceTieBreak.MostSaturated))
MODELS = {"default": D, "smiles": SMILES_VALENCE, "mdl": with_valence(ValenceModel.mdl()),
          "typing+MostSaturated": TYPING_MOST_SATURATED}


def ring(atoms, bond="1#a"):
    n = len(atoms)
    return ('{:atoms [%s] :bonds [%s]}' % (" ".join(f'"{a}"' for a in atoms),
                                           " ".join(f'[{i} {(i + 1) % n} "{bond}"]' for i in range(n))))


def readings(m):
    return [(a.charge.as_lit(), a.implicit_hydrogens.as_lit()) for a in m.atoms]


CHARGE_OPEN = "its charge is not given"
# 2-aminopropan-1-ol's centre and its neighbours: atom 1 takes an atom string suffix, then a stereo-atoms section.
ALANINOL = ('{:atoms ["C#c0#h3" "C#c0#h1%s" "N#c0#h2" "O#c0#h1"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"]]%s}')
STEREO_ATOM = " :stereo-atoms [{:site 1 :ligands [0 2 3 [:h 1]] :attrs %s}]"

# Item 1: an aromatic ring of atoms whose charges are open is no contradiction under the SMILES valence: the counts
# model leaves those atoms uncounted, and the report names them. Written neutral, the same skeleton is benzene.
# Item 2: every underdetermined report names its open atoms and why.
OPEN_ATOMS = [
    ("benzene, 1#a, charges open", ring(["C"] * 6), SMILES_VALENCE, [(i, CHARGE_OPEN) for i in range(6)]),
    ("benzene, Kekulé, charges open", '{:atoms ["C" "C" "C" "C" "C" "C"] :bonds [[0 1 "2"] [1 2 "1"] [2 3 "2"] '
     '[3 4 "1"] [4 5 "2"] [5 0 "1"]]}', SMILES_VALENCE, [(i, CHARGE_OPEN) for i in range(6)]),
    ("pyridine, 1#a, charges open", ring(["C", "C", "C", "N", "C", "C"]), SMILES_VALENCE,
     [(i, CHARGE_OPEN) for i in range(6)]),
    ("an open element", '{:atoms ["C#c0" "*"] :bonds [[0 1 "1"]]}', SMILES_VALENCE,
     [(1, "its element is not given"), (1, CHARGE_OPEN)]),
    ("a bond of open order", '{:atoms ["C#c0" "C#c0"] :bonds [[0 1 "*"]]}', TYPING_MOST_SATURATED,
     [(0, "the order of one of its bonds is not given"), (1, "the order of one of its bonds is not given")]),
    ("a stereo constraint of two configurations", ALANINOL % ("#T{0,1}", ""), D,
     [(1, "its stereo configuration is not given")]),
    ("a stereo centre of open configuration", ALANINOL % ("", STEREO_ATOM % '"Th*"'), D,
     [(1, "its stereo configuration is not given")]),
    ("a cis/trans constraint of open configuration",
     '{:atoms ["C#c0#h3" "C#c0#h1" "C#c0#h1" "C#c0#h3"] :bonds [[0 1 "1"] [1 2 "2#C+"] [2 3 "1"]]}', D,
     [(1, "the cis/trans configuration of one of its bonds is not given"),
      (2, "the cis/trans configuration of one of its bonds is not given")]),
    ("a multicenter valence its bonds do not decide",
     '{:atoms ["C#c0#h4#n0#u0#s#m1" "C#c0#h4#n0#u0#s" "C#c0#h4#n0#u0#s"]'
     ' :multicenter-bonds [{:atoms [0 1 2] :attrs "*"}]}', SMILES_VALENCE,
     [(0, "its bonds do not decide the valence it asserts")]),
]


@pytest.mark.parametrize("what, doc, model, left_open", OPEN_ATOMS, ids=[w for w, *_ in OPEN_ATOMS])
def test_an_underdetermined_report_names_every_atom_left_open(what, doc, model, left_open):
    s = Molecule.parse(doc).resolve(chemistry_model=model)
    assert type(s) is Solution.Underdetermined, what
    report = s.report
    assert report.left_open == left_open
    assert report.unresolved.is_empty()
    named = [int(part.split(":")[0].removeprefix("atom ")) for part in str(report).split("; ")]
    assert named == sorted({atom for atom, _ in left_open})
    assert repr(report).endswith(", left_open=[" + ", ".join(f'({a}, "{why}")' for a, why in left_open) + "])")


def test_what_stays_open_past_the_atoms_is_named_through_their_entities():
    # A bond claimed not aromatic inside a system whose electrons are open: kept, the system stays open.
    doc = ('{:atoms ["C#c0" "C#c0" "C#c0" "C#c0" "C#c0" "C#c0"] :bonds [[0 1 "1#a!"] [1 2 "1"] [2 3 "1"] [3 4 "1"]'
           ' [4 5 "1"] [5 0 "1"]] :aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "*"}]}')
    keep = ResolveConfig(aromaticity=AromaticityResolveConfig(
        aromatic_bond_constraint_mismatch=AromaticBondConstraintMismatchPolicy.Keep), stereo=StereoResolveConfig())
    s = Molecule.parse(doc).resolve(chemistry_model=SMILES_VALENCE, resolve_config=keep)
    assert type(s) is Solution.Underdetermined
    assert s.report.left_open == [(i, "a bond, aromatic system or stereo centre at it stays open") for i in range(6)]


# A stereo centre or stereo bond that lacks only the hydrogen of an atom whose charge is open: the SMILES valence
# counts no hydrogens there, so the site has three ligands; written neutral, the atom takes its hydrogen and the
# site its fourth ligand. That is no contradiction either, unless another finding stands on its own.
OPEN_CHARGE_STEREO = [
    ("a tetrahedral constraint", '{:atoms ["C" "C#T0" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"]]}', None),
    ("a stereo centre", '{:atoms ["C" "C" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"]]'
     ' :stereo-atoms [{:site 1 :ligands [0 2 3 [:h 1]] :attrs :ccw}]}', None),
    ("a cis/trans constraint", '{:atoms ["C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "2#C0"] [2 3 "1"]]}', None),
    ("a centre of open geometry", '{:atoms ["C" "C" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"]]'
     ' :stereo-atoms [{:site 1 :ligands [0 2 3 [:h 1]] :attrs "*"}]}',
     "stereo inconsistency: stereo atom StereoAtomId(0) cannot be realized"),
    ("a centre with two neighbours beside one that lacks a hydrogen",
     '{:atoms ["C" "C#T0" "N" "O" "C" "C#T0"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"] [3 4 "1"] [4 5 "1"]]}',
     "stereo inconsistency: tetrahedral stereo constraint at atom AtomId(5) cannot be realized"),
]


@pytest.mark.parametrize("what, doc, contradiction", OPEN_CHARGE_STEREO, ids=[w for w, *_ in OPEN_CHARGE_STEREO])
def test_stereo_that_lacks_the_hydrogen_of_an_atom_of_open_charge_is_underdetermined(what, doc, contradiction):
    s = Molecule.parse(doc).resolve(chemistry_model=SMILES_VALENCE)
    if contradiction:
        assert type(s) is Solution.Contradictory and str(s.contradiction) == contradiction
        return
    assert type(s) is Solution.Underdetermined, s
    n = len(Molecule.parse(doc).atoms)
    assert s.report.left_open == [(i, CHARGE_OPEN) for i in range(n)]
    neutral = Molecule.parse(doc.replace('"C', '"C#c0').replace('"N', '"N#c0').replace('"O', '"O#c0'))
    assert type(neutral.resolve(chemistry_model=SMILES_VALENCE)) is Solution.Determined


def test_written_neutral_the_open_ring_is_benzene():
    s = Molecule.parse(ring(["C#c0"] * 6)).resolve(chemistry_model=SMILES_VALENCE)
    assert type(s) is Solution.Determined
    assert readings(s.molecule) == [(0, 1)] * 6 and len(s.molecule.aromatic_systems) == 1


def test_a_report_of_plural_candidates_reads_as_text():
    s = Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}').resolve()
    report = s.report
    assert type(s) is Solution.Underdetermined and report.left_open == []
    assert str(report).startswith("atom 0: 8 candidates, differing in charge, implicit hydrogens, lone pairs, ")
    assert "; atom 1: 4 candidates, differing in " in str(report)
    # A report that names nothing says so; its repr is unchanged.
    done = Molecule.parse('{:atoms ["C#h4"]}').resolve().report
    assert str(done) == "no atom left open" and done.left_open == []
    assert repr(done) == "ResolveReport(unresolved=AtomCompletions({}), tie_breaks=[])"
    assert isinstance(done, ResolveReport)


ETHANOL = '{:atoms ["C" "C" "O"] :bonds [[0 1 "1"] [1 2 "1"]]}'
ACETIC_ACID = '{:atoms ["C" "C" "O" "O"] :bonds [[0 1 "1"] [1 2 "2"] [1 3 "1"]]}'
PYRIDINE_KEKULE = ('{:atoms ["C" "C" "C" "N" "C" "C"] :bonds [[0 1 "2"] [1 2 "1"] [2 3 "2"] [3 4 "1"] [4 5 "2"] '
                   '[5 0 "1"]]}')

# Item 3: with charges open, atom typing with MostSaturated completes neutral molecules neutral (not ethyloxonium, a
# dication, pyridinium), with or without a charge sum of 0.
NEUTRAL = [
    ("ethanol", ETHANOL, [(0, 3), (0, 2), (0, 1)], "CCO"),
    ("acetic acid", ACETIC_ACID, [(0, 3), (0, 0), (0, 0), (0, 1)], "CC(=O)O"),
    ("pyridine, Kekulé", PYRIDINE_KEKULE, [(0, 1), (0, 1), (0, 1), (0, 0), (0, 1), (0, 1)], "C1=CC=NC=C1"),
    ("pyridine, 1#a", ring(["C", "C", "C", "N", "C", "C"]), [(0, 1), (0, 1), (0, 1), (0, 0), (0, 1), (0, 1)],
     "c1ccncc1"),
]


@pytest.mark.parametrize("charge_sum", [False, True], ids=["free", "charge-sum 0"])
@pytest.mark.parametrize("what, doc, expected, smiles", NEUTRAL, ids=[w for w, *_ in NEUTRAL])
def test_most_saturated_completes_neutral_skeletons_neutral(what, doc, expected, smiles, charge_sum):
    if charge_sum:
        doc = doc[:-1] + " :constraints [{:charge-sum {:sum 0}}]}"
    s = Molecule.parse(doc).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert type(s) is Solution.Determined, (what, s)
    assert readings(s.molecule) == expected
    assert s.molecule.canonical_eq(Molecule.from_smiles(smiles))


# MostSaturated ranks the net charge over the whole molecule before each atom's own charge: a nitro group's nitrogen can
# only be N+, so an O- balances it (not an OH), with or without a charge sum of 0; a salt's skeleton is its two ions,
# not a cation beside a neutral acid; a whole-molecule sum of -1 makes acetate.
NITRO = '{:atoms ["C" "N" "O" "O"] :bonds [[0 1 "1"] [1 2 "2"] [1 3 "1"]]}'
NET_CHARGE = [
    ("nitromethane", NITRO, "", [(0, 3), (1, 0), (0, 0), (-1, 0)]),
    ("nitromethane, charge-sum 0", NITRO, "{:charge-sum {:sum 0}}", [(0, 3), (1, 0), (0, 0), (-1, 0)]),
    ("sodium chloride", '{:atoms ["Na" "Cl"]}', "", [(1, 0), (-1, 0)]),
    ("acetate, charge-sum -1", ACETIC_ACID, "{:charge-sum {:sum -1}}", [(0, 3), (0, 0), (0, 0), (-1, 0)]),
    ("imidazole, 1#a, charge-sum 1",
     '{:atoms ["C" "N" "C" "C" "N"] :bonds [[0 1 "1#a"] [1 2 "1#a"] [2 3 "1#a"] [3 4 "1#a"] [4 0 "1#a"]]}',
     "{:charge-sum {:sum 1}}", [(0, 1), (0, 1), (0, 1), (0, 1), (1, 1)]),
    # A written charge is the writer's: it buys no opposite charge among the open atoms.
    ("acetate, O- written", '{:atoms ["C" "C" "O" "O#c-"] :bonds [[0 1 "1"] [1 2 "2"] [1 3 "1"]]}', "",
     [(0, 3), (0, 0), (0, 0), (-1, 0)]),
    ("ethoxide, O- written", '{:atoms ["C" "C" "O#c-"] :bonds [[0 1 "1"] [1 2 "1"]]}', "", [(0, 3), (0, 2), (-1, 0)]),
    # The sodium's charge, which the skeleton's answer holds, written: the same methoxide beside it.
    ("sodium beside methanol, Na+ written", '{:atoms ["Na#c+" "O" "C"] :bonds [[1 2 "1"]]}', "",
     [(1, 0), (-1, 0), (0, 3)]),
    ("acetic acid, O- written, charge-sum 0", '{:atoms ["C" "C" "O" "O#c-"] :bonds [[0 1 "1"] [1 2 "2"] [1 3 "1"]]}',
     "{:charge-sum {:sum 0}}", [(0, 3), (0, 0), (1, 1), (-1, 0)]),
]


@pytest.mark.parametrize("what, doc, constraint, expected", NET_CHARGE, ids=[w for w, *_ in NET_CHARGE])
def test_most_saturated_ranks_the_net_charge_of_the_whole_molecule(what, doc, constraint, expected):
    if constraint:
        doc = doc[:-1] + " :constraints [%s]}" % constraint
    s = Molecule.parse(doc).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert type(s) is Solution.Determined, (what, s)
    assert readings(s.molecule) == expected


def test_a_charged_imidazole_is_one_answer_whichever_nitrogen_holds_the_charge():
    # The two imidazolium plans (N1+ or N3+) resolve to the same molecule: one answer, not an open choice.
    doc = '{:atoms ["C" "N" "C" "C" "N"] :bonds [[0 1 "1#a"] [1 2 "1#a"] [2 3 "1#a"] [3 4 "1#a"] [4 0 "1#a"]]}'
    s = Molecule.parse(doc[:-1] + " :constraints [{:charge-sum {:sum 1}}]}").resolve(
        chemistry_model=TYPING_MOST_SATURATED)
    assert type(s) is Solution.Determined
    assert s.molecule.canonical_eq(Molecule.from_smiles("c1c[nH+]c[nH]1"))


# A charge sum no choice of the atoms' candidates reaches is a contradiction; one over listed atoms that the best
# choices miss leaves those atoms open, named.
UNREACHABLE = [
    ("methane and water summing to +1", '{:atoms ["C#c0#h4" "O#c0#h2"]}', "{:charge-sum {:sum 1}}"),
    ("acetic acid summing to +4", ACETIC_ACID, "{:charge-sum {:sum 4}}"),
    ("imidazole summing to +9",
     '{:atoms ["C" "N" "C" "C" "N"] :bonds [[0 1 "1"] [1 2 "2"] [2 3 "1"] [3 4 "2"] [4 0 "1"]]}',
     "{:charge-sum {:sum 9}}"),
]


@pytest.mark.parametrize("what, doc, constraint", UNREACHABLE, ids=[w for w, *_ in UNREACHABLE])
def test_a_charge_sum_no_completion_reaches_stays_contradictory(what, doc, constraint):
    s = Molecule.parse(doc[:-1] + " :constraints [%s]}" % constraint).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert type(s) is Solution.Contradictory, (what, s)
    assert "ChargeSum" in str(s.contradiction)


def test_a_listed_charge_sum_the_best_choices_miss_names_its_atoms():
    doc = ACETIC_ACID[:-1] + " :constraints [{:charge-sum {:atoms [2 3] :sum -1}}]}"
    s = Molecule.parse(doc).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert type(s) is Solution.Underdetermined
    missed = "no completion tried meets a charge sum over it"
    assert [(a, why) for a, why in s.report.left_open if why == missed] == [(2, missed), (3, missed)]
    assert any(c.charge.as_lit() == -1 for c in s.report.unresolved.get(3))


# Item 4: the hydrogens a SMILES text implies hold under every valence model.
IMPLIED = [("Cn1cncn1", 5), ("CP(C)C", 9), ("CS(C)=O", 6), ("c1ccncc1", 5), ("CC(=O)[O-]", 3), ("O=c1cc[nH]cc1", 5)]


@pytest.mark.parametrize("model", MODELS, ids=list(MODELS))
@pytest.mark.parametrize("smiles, hydrogens", IMPLIED, ids=[s for s, _ in IMPLIED])
def test_smiles_hydrogens_hold_under_every_valence_model(smiles, hydrogens, model):
    m = Molecule.from_smiles(smiles, chemistry_model=MODELS[model])
    assert sum(a.implicit_hydrogens.as_lit() for a in m.atoms) == hydrogens
    assert [a.implicit_hydrogens for a in m.atoms] == [a.implicit_hydrogens for a in Molecule.from_smiles(smiles).atoms]


def rdkit_skeleton(mol, chem):
    """A Kekulé skeleton of RDKit's molecule: elements and bond orders, hydrogens and charges open."""
    kekule = chem.Mol(mol)
    chem.Kekulize(kekule, clearAromaticFlags=True)
    atoms = " ".join(f'"{a.GetSymbol()}"' for a in mol.GetAtoms())
    bonds = " ".join(f'[{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} "{int(b.GetBondTypeAsDouble())}"]'
                     for b in kekule.GetBonds())
    return "{:atoms [%s] :bonds [%s]}" % (atoms, bonds)


def test_neutral_drug_skeletons_resolve_as_rdkit_reads_them(shared_data):
    chem = pytest.importorskip("rdkit.Chem")
    pytest.importorskip("rdkit.RDLogger").DisableLog("rdApp.*")
    lines = shared_data("molecules/chembl20_chiral.smi").read_text().splitlines()
    checked = 0
    for line in lines[::250]:
        mol = chem.MolFromSmiles(line.split()[0])
        if mol is None or any(a.GetFormalCharge() for a in mol.GetAtoms()):
            continue
        s = Molecule.parse(rdkit_skeleton(mol, chem)).resolve(chemistry_model=TYPING_MOST_SATURATED)
        assert type(s) is Solution.Determined, line
        assert readings(s.molecule) == [(0, a.GetTotalNumHs()) for a in mol.GetAtoms()], line
        checked += 1
    assert checked >= 30


# The skeleton of O=c1[nH]c2ccccc2n2cccc12 with "1#a" ring bonds. A reading whose aromatic system holds an odd number of
# pi electrons is no molecule (its one-electron atoms cannot pair up), so it never wins: under MostSaturated the skeleton
# comes back as the molecule of its SMILES, its charges open or written. Under the default model, with charges open, the
# readings of the net charge nearest zero charge different atoms, and the model does not choose: the atoms stay open
# with their candidates, within the selection's budget.
FUSED = ('{:atoms ["O" "C" "N" "C" "C" "C" "C" "C" "C" "N" "C" "C" "C" "C"] :bonds [[0 1 "2"] [1 2 "1#a"] [2 3 "1#a"]'
         ' [3 4 "1#a"] [4 5 "1#a"] [5 6 "1#a"] [6 7 "1#a"] [7 8 "1#a"] [8 9 "1#a"] [9 10 "1#a"] [10 11 "1#a"]'
         ' [11 12 "1#a"] [12 13 "1#a"] [13 1 "1#a"] [8 3 "1#a"] [13 9 "1#a"]]}')
FUSED_SMILES = "O=c1[nH]c2ccccc2n2cccc12"
NAMED_OPEN = [
    ("typing+MostSaturated, charges open", FUSED, TYPING_MOST_SATURATED),
    ("typing+MostSaturated, charges written", FUSED.replace('"O"', '"O#c0"').replace('"C"', '"C#c0"').replace(
        '"N"', '"N#c0"'), TYPING_MOST_SATURATED),
    ("default, charges open", FUSED, D),
]


@pytest.mark.parametrize("what, doc, model", NAMED_OPEN, ids=[w for w, *_ in NAMED_OPEN])
def test_no_aromatic_system_of_odd_electrons_is_determined_and_budgets_are_named(what, doc, model):
    s = Molecule.parse(doc).resolve(chemistry_model=model)
    if model is D:
        assert type(s) is Solution.Underdetermined, (what, s)
        assert not s.report.left_open and 2 in [atom for atom, _ in s.report.unresolved.items()]
        return
    assert type(s) is Solution.Determined, (what, s)
    assert s.molecule.canonical_eq(Molecule.from_smiles(FUSED_SMILES))


# The aromatic selection does not buy hydrogens with charges under MostSaturated: a 1,2,3-dithiazole ring of neutral
# carbons and nitrogen is aromatic only as a cation, and two S+ beside an N-H (a dication with one more hydrogen) is not
# chosen over one S+; which sulfur holds that charge stays open, both named.
def test_the_aromatic_selection_does_not_buy_hydrogens_with_charges():
    s = Molecule.parse(ring(["C#c0", "C#c0", "S", "S", "N#c0"])).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert type(s) is Solution.Underdetermined, s
    unresolved = [atom for atom, _ in s.report.unresolved.items()]
    assert 2 in unresolved and 3 in unresolved
    for atom in (2, 3):
        assert {c.charge.as_lit() for c in s.report.unresolved.get(atom)} >= {0, 1}


# Equally good charge choices: one answer when they all give the same molecule (at most 16 are tried), otherwise the
# atoms whose charge differs among them stay open.
def nitrogens(n, bonds=""):
    return '{:atoms [%s]%s :constraints [{:charge-sum {:sum 1}}]}' % (" ".join(['"N"'] * n), bonds)


def nitrogen_ring(n):
    return ('{:atoms [%s] :bonds [%s] :constraints [{:charge-sum {:sum 1}}]}'
            % (" ".join(['"N"'] * n), " ".join(f'[{i} {(i + 1) % n} "1"]' for i in range(n))))


EQUAL_PLANS = [
    ("three ammonias, one an ammonium", nitrogens(3), 3, None),
    ("sixteen ammonias, one an ammonium", nitrogens(16), 16, None),
    # Copies of one component are planned together: which copy takes the charge is no choice.
    ("seventeen ammonias, one an ammonium", nitrogens(17), 17, None),
    ("a thousand ammonias, one an ammonium", nitrogens(1000), 1000, None),
    ("a ring of sixteen nitrogens, one an ammonium", nitrogen_ring(16), 16, None),
    ("a ring of seventeen nitrogens: more equal choices than tried", nitrogen_ring(17), 17, list(range(17))),
    ("ammonia beside methylamine: two molecules", '{:atoms ["N" "N" "C"] :bonds [[0 2 "1"]]'
     ' :constraints [{:charge-sum {:sum 1}}]}', 3, [0, 1]),
]


@pytest.mark.parametrize("what, doc, atoms, open_atoms", EQUAL_PLANS, ids=[w for w, *_ in EQUAL_PLANS])
def test_equal_charge_choices_are_one_answer_only_when_they_give_one_molecule(what, doc, atoms, open_atoms):
    s = Molecule.parse(doc).resolve(chemistry_model=TYPING_MOST_SATURATED)
    if open_atoms is None:
        assert type(s) is Solution.Determined, (what, s)
        charges = [a.charge.as_lit() for a in s.molecule.atoms]
        assert sorted(charges) == [0] * (atoms - 1) + [1]
        return
    assert type(s) is Solution.Underdetermined, (what, s)
    assert [atom for atom, _ in s.report.unresolved.items()] == open_atoms


def test_the_choice_of_charges_names_its_budget():
    # A chain of 2,000 nitrogens summing to +1,500: the table of charge choices passes its budget; every nitrogen is
    # named. (2,000 nitrogens apart are copies of one atom, planned together: 1,500 ammoniums.)
    apart = '{:atoms [%s] :constraints [{:charge-sum {:sum 1500}}]}' % " ".join(['"N"'] * 2000)
    s = Molecule.parse(apart).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert type(s) is Solution.Determined
    assert sorted(a.charge.as_lit() for a in s.molecule.atoms) == [0] * 500 + [1] * 1500
    doc = ('{:atoms [%s] :bonds [%s] :constraints [{:charge-sum {:sum 1500}}]}'
           % (" ".join(['"N"'] * 2000), " ".join(f'[{i} {i + 1} "1"]' for i in range(1999))))
    s = Molecule.parse(doc).resolve(chemistry_model=TYPING_MOST_SATURATED)
    assert type(s) is Solution.Underdetermined
    budget = "the choice of charges stopped at its budget"
    assert [a for a, why in s.report.left_open if why == budget] == list(range(2000))
