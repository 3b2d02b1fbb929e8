"""One answer for one molecule: the same in every numbering, unchanged by writing a value it already holds, and one
charge order over the whole molecule.

Under atom typing with the MostSaturated tie-break a skeleton (elements and bonds, charges and hydrogens open) comes
back as the best of its readings in one order over the whole molecule: the net charge nearest zero, then the
smallest charges, then the fewest unpaired electrons. Readings that order does not tell apart and that are different
molecules leave their atoms open; readings a symmetry of the completed molecule exchanges are one answer. So the
answer is the same whichever atom is written first, and a value every best reading holds (a methyl's `#c0`, an
amine's `#h2`) changes nothing once written.
"""

import pathlib
import random
import sys

import pytest

from laid_out import lay_out
from vesk import ChemistryModel, Molecule, Solution, ValenceModel, ValenceTieBreak

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT / "bench") not in sys.path:
    sys.path.insert(0, str(ROOT / "bench"))

D = ChemistryModel.default()
MS = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                    valence=ValenceModel(candidates=D.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
NUMBERINGS = (1, 2, 3, 4)


def resolve(doc):
    return Molecule.parse(doc).resolve(chemistry_model=MS)


def same_answer(a, b):
    if type(a) is not type(b):
        return False
    return not isinstance(a, Solution.Determined) or a.molecule.canonical_eq(b.molecule)


def states(molecule, places):
    """(charge, hydrogens, unpaired electrons) of the atoms at `places`, in that order."""
    atoms = molecule.atoms
    return [(atoms[p].charge.as_lit(), atoms[p].implicit_hydrogens.as_lit(), atoms[p].unpaired_electrons.count.as_lit())
            for p in places]


def skeleton(smiles, aromatic):
    """RDKit's reading of `smiles` as (atoms, bonds): its aromatic bonds "1#a" (or Kekulé orders)."""
    chem = pytest.importorskip("rdkit.Chem")
    mol = chem.MolFromSmiles(smiles)
    kekule = chem.Mol(mol)
    chem.Kekulize(kekule, clearAromaticFlags=True)
    atoms = [a.GetSymbol() for a in mol.GetAtoms()]
    bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx(),
              "1#a" if aromatic and b.GetIsAromatic() else str(int(k.GetBondTypeAsDouble())))
             for b, k in zip(mol.GetBonds(), kekule.GetBonds())]
    return atoms, bonds


def rdkit_states(smiles):
    chem = pytest.importorskip("rdkit.Chem")
    return [(a.GetFormalCharge(), a.GetTotalNumHs(), a.GetNumRadicalElectrons())
            for a in chem.MolFromSmiles(smiles).GetAtoms()]


# Readings that tie in the order and are different molecules: the answer leaves the same atoms open in every
# numbering, charges open or with a value every best reading holds written (on every atom, or on one).
# Pyrazolo[4,3-c]pyrazole with "1#a" bonds: its 10-electron tautomers with both N-H in one ring or one in each tie.
PYRAZOLOPYRAZOLE = (["C", "N", "N", "C", "C", "N", "N", "C"],
                    [(0, 1, "1#a"), (1, 2, "1#a"), (2, 3, "1#a"), (3, 4, "1#a"), (4, 5, "1#a"), (5, 6, "1#a"),
                     (6, 7, "1#a"), (7, 0, "1#a"), (7, 3, "1#a")])
# A porphyrin-like macrocycle whose one "1#a" ring (pyrrole N22, two exocyclic double bonds) counts six only as the
# dianion: any two of the three iminium nitrogens N3, N10, N16 balance it, three different molecules. They tie, and
# rank before the ring's cation balanced by the carbanion C8 (more charged carbons).
PORPHYRIN_LIKE = skeleton("C1=CC2=NC1=CC1=CCC(=N1)C=C1C=CC(=N1)C=c1ccc([nH]1)=C2", True)
TIES = [
    ("pyrazolopyrazole, charges open", PYRAZOLOPYRAZOLE, {}, None),
    ("pyrazolopyrazole, charges written", PYRAZOLOPYRAZOLE, {i: "#c0" for i in range(8)}, None),
    ("porphyrin-like, charges open", PORPHYRIN_LIKE, {}, [3, 10, 16]),
    ("porphyrin-like, a meso CH #c0", PORPHYRIN_LIKE, {5: "#c0"}, [3, 10, 16]),
    ("porphyrin-like, a ring CH of the dianion #c-", PORPHYRIN_LIKE, {19: "#c-"}, [3, 10, 16]),
]


@pytest.mark.parametrize("what, unit, written, open_atoms", TIES, ids=[w for w, *_ in TIES])
def test_tautomers_that_tie_stay_open_in_every_numbering(what, unit, written, open_atoms):
    atoms, bonds = unit
    unit = ([a + written.get(i, "") for i, a in enumerate(atoms)], bonds)
    left_open = []
    for seed in NUMBERINGS:
        doc, spans = lay_out([unit], seed)
        solution = resolve(doc)
        assert isinstance(solution, Solution.Underdetermined), (what, seed, solution)
        unresolved = {atom for atom, _ in solution.report.unresolved.items()}
        left_open.append(sorted(i for i, p in enumerate(spans[0]) if p in unresolved))
    assert left_open[0] and all(o == left_open[0] for o in left_open), (what, left_open)
    if open_atoms is not None:
        assert left_open[0] == open_atoms, (what, left_open)


def test_a_charge_written_on_a_tied_atom_chooses_among_the_readings():
    # The porphyrin-like macrocycle with #c0 on one of its tied nitrogens: the other two balance the dianion, in
    # every numbering the same molecule, a different one for each nitrogen.
    atoms, bonds = PORPHYRIN_LIKE
    answers = {}
    for atom in (3, 10, 16):
        unit = ([a + ("#c0" if i == atom else "") for i, a in enumerate(atoms)], bonds)
        for seed in NUMBERINGS:
            doc, spans = lay_out([unit], seed)
            solution = resolve(doc)
            assert isinstance(solution, Solution.Determined), (atom, seed, solution)
            charges = [q for q, _, _ in states(solution.molecule, spans[0])]
            assert sum(charges) == 0 and charges[19] == charges[20] == -1 and charges[atom] == 0, (atom, seed)
            answers.setdefault(atom, solution)
            assert same_answer(answers[atom], solution), (atom, seed)
    assert not any(same_answer(answers[a], answers[b]) for a, b in ((3, 10), (3, 16), (10, 16)))


# Item by item: a skeleton, the atom a value is written on and the value (one the answer holds), and the molecule
# it reads as. The written value changes nothing, in any numbering.
IMIDAZOLIUM = (["C", "N", "C", "C", "N", "C", "C"],
               [(0, 1, "1"), (1, 2, "1#a"), (2, 3, "1#a"), (3, 4, "1#a"), (4, 5, "1"), (4, 6, "1#a"), (6, 1, "1#a")])
AMINOIMIDAZOLE = (["N", "C", "C", "N", "C", "N"],
                  [(0, 1, "1"), (1, 2, "1#a"), (2, 3, "1#a"), (3, 4, "1#a"), (4, 5, "1#a"), (5, 1, "1#a")])
WRITTEN = [
    ("1,3-dimethylimidazolium, a methyl #c0", IMIDAZOLIUM, 0, "#c0", "Cn1cc[n+](C)c1"),
    ("1,3-dimethylimidazolium, a methyl #h3", IMIDAZOLIUM, 0, "#h3", "Cn1cc[n+](C)c1"),
    ("1,3-dimethylimidazolium, a ring CH #c0", IMIDAZOLIUM, 2, "#c0", "Cn1cc[n+](C)c1"),
    ("1,3-dimethylbenzimidazolium, a ring carbon #c0", skeleton("Cn1c[n+](C)c2ccccc21", True), 7, "#c0",
     "Cn1c[n+](C)c2ccccc21"),
    ("tropylium, a carbon #c0", skeleton("[cH+]1cccccc1", True), 3, "#c0", "[cH+]1cccccc1"),
    ("cyclopentadienide beside sodium, a carbon #c0", skeleton("[Na+].[cH-]1cccc1", True), 2, "#c0",
     "[Na+].[cH-]1cccc1"),
    ("1,2-dithiolium, a carbon #c0", skeleton("c1cs[s+]c1", True), 1, "#c0", "c1cs[s+]c1"),
    ("1-methylimidazo[4,5-c]pyridine 5-oxide, the imidazole CH #c0", skeleton("Cn1cnc2cc[n+]([O-])cc21", True), 2,
     "#c0", "Cn1cnc2cc[n+]([O-])cc21"),
    ("5-amino-1H-imidazole, the amine #h2", AMINOIMIDAZOLE, 0, "#h2", None),
    ("5-amino-1H-imidazole, a ring CH #h1", AMINOIMIDAZOLE, 2, "#h1", None),
]


@pytest.mark.parametrize("what, unit, atom, value, smiles", WRITTEN, ids=[w for w, *_ in WRITTEN])
def test_a_value_the_answer_holds_written_changes_nothing(what, unit, atom, value, smiles):
    atoms, bonds = unit
    written = ([a + (value if i == atom else "") for i, a in enumerate(atoms)], bonds)
    first = None
    for seed in NUMBERINGS:
        doc, spans = lay_out([unit], seed)
        bare = resolve(doc)
        doc, spans = lay_out([written], seed)
        holding = resolve(doc)
        assert isinstance(bare, Solution.Determined), (what, seed, bare)
        assert same_answer(bare, holding), (what, seed, holding)
        if smiles is not None:
            assert bare.molecule.canonical_eq(Molecule.from_smiles(smiles)), (what, seed)
        first = first or bare
        assert same_answer(first, bare), (what, seed)


# Salts and adducts whose charges steps chose apart: each skeleton reads as its ionic text, in four numberings, drawn
# with "1#a" ring bonds and drawn Kekulé.
CHARGE_ORDER = [
    # An aromatic anion beside a halometallate: the ring's anion and PdCl4 2-, not the N-H ring beside PdCl4 3- with
    # an unpaired electron; imidazolide beside FeCl4-.
    "[Na+].c1cc[n-]c1.[K+].[K+].Cl[Pd-2](Cl)(Cl)Cl",
    "[Li+].c1c[n-]cn1.[Li+].Cl[Fe-](Cl)(Cl)Cl",
    # Net 0 where it exists: the imidazolide beside two Na+ and the methanide, not the N-H ring at net +1.
    "[Na+].N#Cc1nc(C(F)(F)F)[n-]c1C#N.[Na+].[CH3-]",
    # A cation drawn Kekulé reads as drawn with "1#a", not as a ring ylide, alone and beside a carbanion.
    "Cc1cccc[n+]1C",
    "Cn1c[n+](C)c2ccccc21",
    "Cc1cccc[n+]1C.N#C[C-](C#N)C#N",
    "Cc1cccc[n+]1C.N#C[CH-]C#N",
    # Beside cyclopentadienide: drawn Kekulé its CH of single bonds closes the ring's six electrons as the anion.
    "Cc1cccc[n+]1C.[cH-]1cccc1",
    "[Na+].[cH-]1cccc1",
    # Trimethylamine-iodine and the pyridine-iodine adduct: two charges, not N+ beside I+.
    "C[N+](C)(C)[I-]I",
    "I[I-][n+]1ccccc1",
    # Fused N-oxides: the ring's N+ beside the O-, not four charged ring carbons beside an N-OH at the same net.
    "Cn1cnc2cc[n+]([O-])cc21",
    "Cn1cnc2c[n+]([O-])ccc21",
    "Cn1ncc2cc[n+]([O-])cc21",
]


@pytest.mark.parametrize("aromatic", [True, False], ids=["1#a", "kekule"])
@pytest.mark.parametrize("ionic", CHARGE_ORDER)
def test_the_charge_order_holds_over_the_whole_molecule(ionic, aromatic):
    """Each atom's charge and hydrogens as the ionic text's (or the same molecule, a symmetry placing a charge on
    another atom than the text's: the skeleton with the text's charges and hydrogens written)."""
    unit = skeleton(ionic, aromatic)
    expected = [(q, h) for q, h, _ in rdkit_states(ionic)]
    as_written = ([f"{a}#c{q:+d}#h{h}" if q else f"{a}#c0#h{h}" for a, (q, h) in zip(unit[0], expected)], unit[1])
    for seed in NUMBERINGS:
        doc, spans = lay_out([unit], seed)
        solution = resolve(doc)
        assert isinstance(solution, Solution.Determined), (ionic, seed, solution)
        got = [(q, h) for q, h, _ in states(solution.molecule, spans[0])]
        if got != expected:
            written = resolve(lay_out([as_written], seed)[0])
            assert isinstance(written, Solution.Determined), (ionic, seed, written)
            assert solution.molecule.canonical_eq(written.molecule), (ionic, seed, got)


def test_an_iodonium_stays_the_cation():
    # The anion of a halogen with bonds beside another element is taken only where it brings the net nearer zero.
    for seed in NUMBERINGS:
        doc, spans = lay_out([(["C", "I", "C"], [(0, 1, "1"), (1, 2, "1")])], seed)
        solution = resolve(doc)
        assert states(solution.molecule, spans[0]) == rdkit_states("C[I+]C"), seed



def dipyrrin(bound, meso="C", substituent=None):
    """A BF2 chelate of a dipyrrin drawn with "1#a" pyrroles and single meso bonds (atoms 0-2 BF2, 3-13 the
    dipyrrin, its meso carbon at 8), or the dipyrrin alone (`bound` false: the pyrroles' N-H open), the meso carbon
    carrying `substituent` (a phenyl) if given."""
    a = "1#a"
    atoms = ["B", "F", "F", "N", "C", "C", "C", "C", meso, "C", "C", "C", "C", "N"]
    bonds = [(3, 4, a), (4, 5, a), (5, 6, a), (6, 7, a), (7, 3, a), (7, 8, "1"), (8, 9, "1"), (9, 10, a), (10, 11, a),
             (11, 12, a), (12, 13, a), (13, 9, a), (0, 1, "1"), (0, 2, "1"), (0, 3, "1"), (0, 13, "1")]
    if substituent:
        atoms += ["C"] * 6
        bonds += [(8, 14, "1")] + [(14 + i, 14 + (i + 1) % 6, a) for i in range(6)]
    if not bound:
        atoms = ["C", "C", "C"] + atoms[3:]
        bonds = [b for b in bonds if b[0] > 2] + [(0, 1, "1"), (1, 2, "1")]
    return atoms, bonds


# (what, unit, the meso carbon's (charge, hydrogens), the net charge)
DIPYRRINS = [
    # BODIPY drawn with aromatic pyrroles: the boron's negative charge balanced by the meso carbon's empty orbital,
    # which joins the two rings as the azafulvenium drawn Kekule does, at net 0 (not the meso CH2 at net -1).
    ("BODIPY", dipyrrin(True), (1, 1), 0),
    ("8-phenyl-BODIPY", dipyrrin(True, substituent=True), (1, 0), 0),
    # No atom binds both nitrogens: the dipyrromethane's meso carbon stays a CH2.
    ("a dipyrromethane beside a propane", dipyrrin(False), (0, 2), 0),
]


@pytest.mark.parametrize("what, unit, meso, net", DIPYRRINS, ids=[w for w, *_ in DIPYRRINS])
def test_the_meso_carbon_of_a_dipyrrin_chelate_balances_its_boron(what, unit, meso, net):
    answers = []
    for seed in NUMBERINGS:
        doc, spans = lay_out([unit], seed)
        solution = resolve(doc)
        assert isinstance(solution, Solution.Determined), (what, seed, solution)
        got = states(solution.molecule, spans[0])
        assert got[8][:2] == meso, (what, seed, got)
        assert sum(q for q, _, _ in got) == net, (what, seed, got)
        answers.append(solution.molecule)
    assert all(a.canonical_eq(answers[0]) for a in answers[1:]), what

# ---------------------------------------------------------------- properties over the shared sets


def ring_systems(shared_data, count, seed):
    """Distinct ring systems (RDKit's, with the atoms bonded to them) of `count` random texts of the shared sets."""
    pytest.importorskip("rdkit")
    import ring_system_sweep

    rng = random.Random(seed)
    texts = []
    for name in ("molecules/chembl20_chiral.smi", "molecules/znp50k.smi", "molecules/canon_long.smi"):
        with open(shared_data(name)) as f:
            lines = [line.split()[0] for line in f if line.strip()]
        texts += rng.sample(lines, count)
    seen = {}
    for text in texts:
        for system in ring_system_sweep._systems_of(text):
            seen.setdefault(system, None)
    return list(seen)


def test_ring_system_skeletons_give_one_answer_whatever_the_writing(shared_data):
    """Each ring system drawn as a skeleton ("1#a" and Kekulé, charges and hydrogens open): renumbered at random, with
    `#c0` on a random atom its answer leaves neutral, and with its answer's own hydrogen count on a random atom, the
    same answer (bench/ring_system_sweep.py --properties runs every system of the shared sets)."""
    import ring_system_sweep

    systems = ring_systems(shared_data, 250, 141)
    assert len(systems) >= 300
    changed = []
    for smi in systems:
        _, out = ring_system_sweep.property_checks(smi, seed=141)
        for drawing, checks in out.items():
            changed += [(smi, drawing, prop) for prop in ring_system_sweep.PROPERTIES if checks[prop] is False]
    assert changed == []


def answer_rank(states_):
    """The charge order over (charge, hydrogens, unpaired) states, less is better: the net charge's size, the
    squares, the charged atoms, the unpaired electrons."""
    charges = [q for q, _, _ in states_]
    return (abs(sum(charges)), sum(q * q for q in charges), sum(1 for q in charges if q), sum(u for _, _, u in states_))


@pytest.mark.parametrize("aromatic", [True, False], ids=["1#a", "kekule"])
def test_a_pair_of_salts_reads_as_the_salts_alone_or_stays_open(shared_data, aromatic):
    """Two salts of the shared sets (bench/salt_skeletons.py's), each Determined alone as a skeleton: the pair, its
    atoms interleaved at random, reads as the two answers together, or stays open, or reads as a reading better in
    the order; never worse."""
    pytest.importorskip("rdkit").RDLogger.DisableLog("rdApp.*")
    import salt_skeletons

    salts = []
    for name in salt_skeletons.SETS:
        salts += salt_skeletons.salts(pathlib.Path(shared_data("molecules/" + name)), 80)
    alone = {}
    for smi in salts:
        unit = skeleton(smi, aromatic)
        doc, spans = lay_out([unit], 1)
        solution = resolve(doc)
        if isinstance(solution, Solution.Determined):
            alone[smi] = (unit, states(solution.molecule, spans[0]))
    assert len(alone) >= 40
    rng = random.Random(141)
    names = sorted(alone)
    kinds = {"union": 0, "open": 0, "better": 0}
    for k in range(200):
        a, b = rng.sample(names, 2)
        doc, spans = lay_out([alone[a][0], alone[b][0]], 1000 + k)
        solution = resolve(doc)
        if isinstance(solution, Solution.Underdetermined):
            kinds["open"] += 1
            continue
        assert isinstance(solution, Solution.Determined), (a, b, solution)
        union = alone[a][1] + alone[b][1]
        got = states(solution.molecule, spans[0] + spans[1])
        if got == union or solution.molecule.canonical_eq(resolve(lay_out([written(alone[a]), written(alone[b])])[0])
                                                          .molecule):
            kinds["union"] += 1
            continue
        assert answer_rank(got) < answer_rank(union), (a, b, got, union)
        kinds["better"] += 1
    assert kinds["union"] >= 100, kinds


def written(unit_states):
    """A salt's skeleton with its answer's charges and hydrogens written."""
    (atoms, bonds), answer = unit_states
    return ([f"{a}#c{q:+d}#h{h}" if q else f"{a}#c0#h{h}" for a, (q, h, _) in zip(atoms, answer)], bonds)
