"""Skeletons resolved under atom typing with MostSaturated where the document constrains the answer: an atom's own
asserted counts (total hydrogens #H, total degree #X, degree #D) choose among its candidates, a charge sum over the
whole molecule sets the net charge on any atom (a carbon too), and copies of one component (a salt's skeleton repeated
hundreds of times) are planned once. Every answer is checked atom by atom against the molecule RDKit reads from the
intended SMILES, under random renumberings of the document."""

import random
import time

import pytest

from vesk import ChemistryModel, Molecule, Solution, ValenceModel, ValenceTieBreak

Chem = pytest.importorskip("rdkit.Chem")

D = ChemistryModel.default()
TYPING = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                        valence=ValenceModel(candidates=D.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))


def skeleton(smiles):
    """RDKit's heavy atoms and Kekulé bonds of `smiles`: the bare elements and the bond orders."""
    mol = Chem.MolFromSmiles(smiles)
    Chem.Kekulize(mol, clearAromaticFlags=True)
    atoms = [a.GetSymbol() for a in mol.GetAtoms()]
    bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx(), str(int(b.GetBondTypeAsDouble()))) for b in mol.GetBonds()]
    return atoms, bonds


def document(atoms, bonds, sums=(), order=None, stereo=(), noncovalent=()):
    """The molecule document, its atoms in `order` (a permutation: new position of each atom); `sums` are charge
    sums, each (sum, atoms or None); `stereo` stereo atoms, each (site, ligands, :ccw or :cw) with a ligand an atom
    or ("h", atom) for an implicit hydrogen; `noncovalent` noncovalent bonds, each (atom, atom, attrs)."""
    order = order or list(range(len(atoms)))
    text = _document(atoms, bonds, sums, order)[:-1]
    if noncovalent:
        text += ' :noncovalent-bonds [%s]' % " ".join(
            '{:atoms [%d %d] :attrs "%s"}' % (order[u], order[v], attrs) for u, v, attrs in noncovalent)
    if stereo:
        def ligand(x):
            return "[:h %d]" % order[x[1]] if isinstance(x, tuple) else str(order[x])

        text += ' :stereo-atoms [%s]' % " ".join(
            "{:site %d :ligands [%s] :attrs %s}" % (order[site], " ".join(ligand(x) for x in ligands), attrs)
            for site, ligands, attrs in stereo)
    return text + "}"


def _document(atoms, bonds, sums, order):
    placed = [None] * len(atoms)
    for old, new in enumerate(order):
        placed[new] = atoms[old]
    text = '{:atoms [%s]' % " ".join(f'"{a}"' for a in placed)
    if bonds:
        text += ' :bonds [%s]' % " ".join(f'[{order[u]} {order[v]} "{o}"]' for u, v, o in bonds)
    if sums:
        text += ' :constraints [%s]' % " ".join(
            "{:charge-sum {:sum %d%s}}" % (s, "" if listed is None else
                                            " :atoms [%s]" % " ".join(str(order[a]) for a in listed))
            for s, listed in sums)
    return text + "}"


def electrons(molecule, order):
    """Each atom's (charge, hydrogens, unpaired electrons), atom i of the skeleton at position order[i]."""
    atoms = molecule.atoms
    return [(atoms[order[i]].charge.as_lit(), atoms[order[i]].implicit_hydrogens.as_lit(),
             atoms[order[i]].unpaired_electrons.count.as_lit()) for i in range(len(atoms))]


def kekule(smiles):
    """RDKit's Kekulé writing of `smiles`: a skeleton's Kekulé bonds come back as written, without aromatic
    systems."""
    mol = Chem.MolFromSmiles(smiles)
    Chem.Kekulize(mol, clearAromaticFlags=True)
    return Chem.MolToSmiles(mol, kekuleSmiles=True)


def rdkit_electrons(smiles):
    mol = Chem.MolFromSmiles(smiles)
    return [(a.GetFormalCharge(), a.GetTotalNumHs(), a.GetNumRadicalElectrons()) for a in mol.GetAtoms()]


def orders(n, count, seed):
    rng = random.Random(seed)
    out = [list(range(n))]
    for _ in range(count):
        p = list(range(n))
        rng.shuffle(p)
        out.append(p)
    return out


def check_against_rdkit(atoms, bonds, smiles, sums=(), renumberings=4, seed=0):
    """Resolves the document under every renumbering; each answer holds RDKit's atoms of `smiles` (each atom as
    written with its charge, hydrogens and unpaired electrons, as a multiset: a symmetry of the skeleton may move a
    charge between atoms written alike) and is canonically equal to vesk's reading of its Kekulé writing."""
    expected = rdkit_electrons(smiles)
    assert len(expected) == len(atoms)
    for order in orders(len(atoms), renumberings, seed):
        s = Molecule.parse(document(atoms, bonds, sums, order)).resolve(chemistry_model=TYPING)
        assert type(s) is Solution.Determined, (smiles, order, s)
        got = electrons(s.molecule, order)
        assert sorted(zip(atoms, got)) == sorted(zip(atoms, expected)), (smiles, order)
        assert s.molecule.canonical_eq(Molecule.from_smiles(kekule(smiles))), (smiles, order)


# Atoms asserting a count their own hydrogens decide: the candidate chosen meets it (as it meets a charge sum).
OWN_COUNTS = [
    ("methylammonium by #H", ["C", "N#H3"], [(0, 1, "1")], "C[NH3+]"),
    ("methylammonium by #h", ["C", "N#h3"], [(0, 1, "1")], "C[NH3+]"),
    ("methylammonium by #X", ["C", "N#X4"], [(0, 1, "1")], "C[NH3+]"),
    ("ammonium by #H", ["N#H4"], [], "[NH4+]"),
    ("ammonium by #X", ["N#X4"], [], "[NH4+]"),
    # A neutral completion without the hydrogen comes first, as for every atom: the ethoxyl radical.
    ("ethanol's oxygen without hydrogen", ["C", "C", "O#H0"], [(0, 1, "1"), (1, 2, "1")], "CC[O]"),
    ("ethanol's oxygen with #D1 stays ethanol", ["C", "C", "O#D1"], [(0, 1, "1"), (1, 2, "1")], "CCO"),
    ("ethanol's oxygen with #X2", ["C", "C", "O#X2"], [(0, 1, "1"), (1, 2, "1")], "CCO"),
    # A charge the counts force is no written charge: as a nitro group's N+ beside its O-, the net nearest zero
    # makes the oxide; written where that answer holds it, the charge changes nothing.
    ("ammonia oxide by #H on N", ["N#H3", "O"], [(0, 1, "1")], "[NH3+][O-]"),
    ("ammonia oxide by #H and a written charge on N", ["N#c+#H3", "O"], [(0, 1, "1")], "[NH3+][O-]"),
    ("a methyl carbon with two hydrogens by #H", ["C#H2", "C"], [(0, 1, "2")], "C=C"),
    ("trimethylammonium by #H1 on N", ["C", "N#H1", "C", "C"], [(0, 1, "1"), (1, 2, "1"), (1, 3, "1")],
     "C[NH+](C)C"),
]


@pytest.mark.parametrize("what, atoms, bonds, smiles", OWN_COUNTS, ids=[w for w, *_ in OWN_COUNTS])
def test_the_choice_meets_the_atoms_own_counts(what, atoms, bonds, smiles):
    check_against_rdkit(atoms, bonds, smiles)


def test_own_counts_with_a_charge_sum():
    # The sum sets the net charge: with -1 the oxygen without hydrogen is the ethoxide.
    check_against_rdkit(["C", "C", "O#H0"], [(0, 1, "1"), (1, 2, "1")], "CC[O-]", sums=[(-1, None)])


def test_own_counts_no_completion_meets_stay_the_discharge_contradiction():
    for doc in ['{:atoms ["N#H5"]}', '{:atoms ["C" "N#H4"] :bonds [[0 1 "2"]]}']:
        s = Molecule.parse(doc).resolve(chemistry_model=TYPING)
        assert type(s) is Solution.Contradictory, (doc, s)
        assert str(s.contradiction).startswith("discharge: assertion contradicts the derived value: Atom(AtomId("), s


def test_own_counts_narrow_the_candidates_under_strict_too():
    # The default model (Strict) leaves the carbon open, but the nitrogen keeps only its ammonium candidate.
    s = Molecule.parse('{:atoms ["C" "N#H3"] :bonds [[0 1 "1"]]}').resolve()
    assert type(s) is Solution.Underdetermined
    assert [a for a, _ in s.report.unresolved.items()] == [0]
    s = Molecule.parse('{:atoms ["C#c0#h3" "N#H3"] :bonds [[0 1 "1"]]}').resolve()
    assert type(s) is Solution.Determined, s
    assert s.molecule.canonical_eq(Molecule.from_smiles("C[NH3+]"))


# A charge sum over the whole molecule sets the net charge the choice aims at, on a carbon too.
WHOLE_SUMS = [
    ("methanide", ["C"], [], [(-1, None)], "[CH3-]"),
    ("methylium", ["C"], [], [(1, None)], "[CH3+]"),
    ("methane without a sum", ["C"], [], [], "C"),
    ("sodium methanide", ["Na", "C"], [], [(0, None)], "[Na+].[CH3-]"),
    # Without a sum the net charge nearest zero holds too: the methyl is the anion, as for any other ion.
    ("sodium methanide without a sum", ["Na", "C"], [], [], "[Na+].[CH3-]"),
    ("ethanide", ["C", "C"], [(0, 1, "1")], [(-1, None)], "C[CH2-]"),
    ("sodium acetate's skeleton", ["C", "C", "O", "O", "Na"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")], [(0, None)],
     "CC(=O)[O-].[Na+]"),
]


@pytest.mark.parametrize("what, atoms, bonds, sums, smiles", WHOLE_SUMS, ids=[w for w, *_ in WHOLE_SUMS])
def test_a_whole_molecule_sum_sets_the_net_charge(what, atoms, bonds, sums, smiles):
    check_against_rdkit(atoms, bonds, smiles, sums=sums)


def repeated(units):
    """The atoms and bonds of `units` (each a SMILES) laid one after another, and the dotted SMILES in that order."""
    atoms, bonds = [], []
    for smiles in units:
        a, b = skeleton(smiles)
        off = len(atoms)
        atoms += a
        bonds += [(u + off, v + off, o) for u, v, o in b]
    return atoms, bonds, ".".join(units)


SODIUM_ACETATE = "CC(=O)[O-].[Na+]"
IBUPROFEN_NA = "CC(C)Cc1ccc(cc1)C(C)C(=O)[O-].[Na+]"
SODIUM_BENZOATE = "[O-]C(=O)c1ccccc1.[Na+]"

COPIES = [
    ("sodium acetate x3", [SODIUM_ACETATE] * 3),
    ("sodium acetate x40", [SODIUM_ACETATE] * 40),
    ("ibuprofen sodium x12", [IBUPROFEN_NA] * 12),
    ("sodium acetate and sodium benzoate interleaved", [SODIUM_ACETATE, SODIUM_BENZOATE] * 10),
    ("acetic acid x20 stays acetic acid", ["CC(=O)O"] * 20),
    # One sodium, two acetic acids: the copies do not all take one charge.
    ("two acetic acids and one sodium", ["CC(=O)O", "CC(=O)[O-]", "[Na+]"]),
    ("calcium diacetate", ["CC(=O)[O-]", "CC(=O)[O-]", "[Ca+2]"]),
    ("three sodiums, three acetates, two acetic acids", ["CC(=O)O"] * 2 + ["CC(=O)[O-]"] * 3 + ["[Na+]"] * 3),
]


@pytest.mark.parametrize("what, units", COPIES, ids=[w for w, *_ in COPIES])
def test_copies_of_a_component_resolve_as_one_copy_does(what, units):
    atoms, bonds, smiles = repeated(units)
    check_against_rdkit(atoms, bonds, smiles, renumberings=3, seed=len(units))


def test_copies_resolve_whatever_the_order_of_their_atoms():
    # The two salts interleaved, and every atom at a random place: the same molecule each time.
    rng = random.Random(7)
    units = [SODIUM_ACETATE, SODIUM_BENZOATE] * 60
    rng.shuffle(units)
    atoms, bonds, smiles = repeated(units)
    check_against_rdkit(atoms, bonds, smiles, renumberings=2, seed=11)


@pytest.mark.parametrize("unit, copies", [(SODIUM_ACETATE, 700), (IBUPROFEN_NA, 700), (SODIUM_ACETATE, 2000)])
def test_hundreds_of_copies_stay_within_the_budget_of_the_choice_of_charges(unit, copies):
    atoms, bonds, smiles = repeated([unit] * copies)
    doc = document(atoms, bonds, order=orders(len(atoms), 1, copies)[1])
    start = time.perf_counter()
    s = Molecule.parse(doc).resolve(chemistry_model=TYPING)
    took = time.perf_counter() - start
    assert type(s) is Solution.Determined, str(s.report)[:300]
    assert s.molecule.canonical_eq(Molecule.from_smiles(kekule(smiles)))
    assert took < 20, took


def test_copies_of_charged_drug_skeletons_resolve_as_one_copy_does(shared_data):
    # Charged ChEMBL molecules (salts, zwitterions, cations), skeletons with charges open: three copies at random
    # places resolve to three copies of what one copy resolves to, each copy holding the one copy's atoms.
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    rng = random.Random(5)
    checked = 0
    with open(shared_data("molecules/chembl20_chiral.smi")) as f:
        texts = [line.split()[0] for line in f if "+" in line.split()[0] or "-]" in line.split()[0]]
    for text in texts[:400]:
        mol = Chem.MolFromSmiles(text)
        if mol is None or any(a.GetIsotope() or a.GetNumExplicitHs() and a.GetSymbol() == "H" for a in mol.GetAtoms()):
            continue
        try:
            atoms, bonds = skeleton(Chem.MolToSmiles(mol))
        except Exception:
            continue
        one = Molecule.parse(document(atoms, bonds)).resolve(chemistry_model=TYPING)
        if type(one) is not Solution.Determined:
            continue
        single = sorted(zip(atoms, electrons(one.molecule, list(range(len(atoms))))))
        copies = 3
        n = len(atoms)
        all_atoms = atoms * copies
        all_bonds = [(u + k * n, v + k * n, o) for k in range(copies) for u, v, o in bonds]
        order = list(range(n * copies))
        rng.shuffle(order)
        s = Molecule.parse(document(all_atoms, all_bonds, order=order)).resolve(chemistry_model=TYPING)
        assert type(s) is Solution.Determined, (text, s)
        got = electrons(s.molecule, order)
        for k in range(copies):
            assert sorted(zip(atoms, got[k * n:(k + 1) * n])) == single, (text, k)
        checked += 1
        if checked == 40:
            break
    assert checked == 40


def test_a_sum_over_listed_atoms_picks_its_copy():
    # Three acetic acids' skeletons beside one sodium: whole, any one of them is the acetate; a sum of -1 over the
    # oxygens of the last makes it that one, whatever the numbering.
    atoms, bonds, _ = repeated(["CC(=O)O"] * 3 + ["[Na+]"])
    for order in orders(len(atoms), 4, 3):
        s = Molecule.parse(document(atoms, bonds, [(-1, [10, 11])], order)).resolve(chemistry_model=TYPING)
        assert type(s) is Solution.Determined, s
        got = electrons(s.molecule, order)
        assert [got[i] for i in (3, 7, 11)] == [(0, 1, 0), (0, 1, 0), (-1, 0, 0)], order
        assert got[12] == (1, 0, 0)


def test_own_total_hydrogens_count_a_hydrogen_written_as_an_atom():
    # #H counts the hydrogen atoms bonded to the nitrogen with its implicit ones: two more make the ammonium.
    for order in orders(3, 3, 1):
        s = Molecule.parse(document(["C", "N#H3", "H"], [(0, 1, "1"), (1, 2, "1")], order=order)).resolve(
            chemistry_model=TYPING)
        assert type(s) is Solution.Determined, s
        assert electrons(s.molecule, order) == [(0, 3, 0), (1, 2, 0), (0, 0, 0)], order


@pytest.mark.parametrize("tag", ["#h0", "#H0", "#X2"])
def test_own_counts_on_ring_nitrogens_of_an_aromatic_skeleton(tag):
    # 1-methyl-1,2,4-triazole written with "1#a" bonds: its other ring nitrogens asserting no hydrogen (as implicit
    # hydrogens, total hydrogens or total degree) come back without one, in every numbering.
    atoms = ["C", "N", "C", "N" + tag, "C", "N" + tag]
    bonds = [(0, 1, "1"), (1, 2, "1#a"), (2, 3, "1#a"), (3, 4, "1#a"), (4, 5, "1#a"), (5, 1, "1#a")]
    for order in orders(len(atoms), 4, 9):
        s = Molecule.parse(document(atoms, bonds, order=order)).resolve(chemistry_model=TYPING)
        assert type(s) is Solution.Determined, (tag, order, s)
        assert s.molecule.canonical_eq(Molecule.from_smiles("Cn1cncn1")), (tag, order)


@pytest.mark.parametrize("units, ionic", [
    # Two hydrogen oxalates, not oxalic acid beside an oxalate: the same charges, spread over the components.
    (["OC(=O)C(=O)O", "OC(=O)C(=O)O", "[Na+]", "[Na+]"], "OC(=O)C(=O)[O-].OC(=O)C(=O)[O-].[Na+].[Na+]"),
    (["OC(=O)CC(=O)O"] * 3 + ["[Ca+2]"], "OC(=O)CC(=O)[O-].OC(=O)CC(=O)[O-].OC(=O)CC(=O)O.[Ca+2]"),
])
def test_copies_whose_charges_could_spread_two_ways_spread_them(units, ionic):
    atoms, bonds, _ = repeated(units)
    for order in orders(len(atoms), 2, 4):
        s = Molecule.parse(document(atoms, bonds, order=order)).resolve(chemistry_model=TYPING)
        assert type(s) is Solution.Determined, s
        assert s.molecule.canonical_eq(Molecule.from_smiles(ionic)), order


# Copies beside a component a relation touches. A stereo centre (or any relation) in one component keeps only that
# component atom by atom; the others are still planned once. The chiral salt is sodium 2-chloropropanoate, its centre
# written as SMILES writes C[C@H](Cl)C(=O)[O-] (the (S) acid) or C[C@@H](Cl)C(=O)[O-] (the (R) acid). (Sodium
# lactate's skeleton is no such test: an alkoxide ranks with the carboxylate, so one copy is already open.)
CHLOROPROPANOATE = ["C", "C", "Cl", "C", "O", "O"]
CHLOROPROPANOATE_BONDS = [(0, 1, "1"), (1, 2, "1"), (1, 3, "1"), (3, 4, "2"), (3, 5, "1")]


def stereo_units(units):
    """The atoms, bonds and stereo atoms of `units`, each "Na", "NaCl", "CHFClBr" (F[C@H](Cl)Br), "S-acid" or
    "R-acid" (2-chloropropanoate's skeleton with its centre's configuration), laid one after another."""
    atoms, bonds, stereo = [], [], []
    for unit in units:
        off = len(atoms)
        if unit == "Na":
            atoms += ["Na"]
        elif unit == "NaCl":
            atoms += ["Na", "Cl"]
        elif unit == "CHFClBr":
            atoms += ["F", "C", "Cl", "Br"]
            bonds += [(off, off + 1, "1"), (off + 1, off + 2, "1"), (off + 1, off + 3, "1")]
            stereo.append((off + 1, [off, ("h", off + 1), off + 2, off + 3], ":ccw"))
        else:
            atoms += CHLOROPROPANOATE
            bonds += [(u + off, v + off, o) for u, v, o in CHLOROPROPANOATE_BONDS]
            attrs = ":ccw" if unit == "S-acid" else ":cw"
            stereo.append((off + 1, [off, ("h", off + 1), off + 2, off + 3], attrs))
    return atoms, bonds, stereo


UNIT_SMILES = {"Na": "[Na+]", "NaCl": "[Na+].[Cl-]", "CHFClBr": "F[C@H](Cl)Br", "S-acid": "C[C@H](Cl)C(=O)[O-]",
               "R-acid": "C[C@@H](Cl)C(=O)[O-]"}


def check_stereo_copies(units, renumberings, seed, limit):
    atoms, bonds, stereo = stereo_units(units)
    smiles = ".".join(UNIT_SMILES[u] for u in units)
    expected = rdkit_electrons(smiles)
    intended = Molecule.from_smiles(smiles)
    for order in orders(len(atoms), renumberings, seed):
        doc = document(atoms, bonds, order=order, stereo=stereo)
        start = time.perf_counter()
        s = Molecule.parse(doc).resolve(chemistry_model=TYPING)
        took = time.perf_counter() - start
        assert type(s) is Solution.Determined, (order[:5], str(s.report)[:300])
        assert took < limit, took
        # Atom by atom as RDKit reads the intended salt (atoms of the document in the SMILES's order), and the
        # whole, its stereo centres included, canonically equal to vesk's reading of it.
        assert electrons(s.molecule, order) == expected, order[:5]
        assert s.molecule.canonical_eq(intended), order[:5]


@pytest.mark.parametrize("copies", [100, 700, 2500])
def test_copies_beside_a_stereo_centre_are_planned_once(copies):
    # 2,500 sodium chloride skeletons and one stereo CHFClBr in the same document: every NaCl as ions, the centre as
    # written (planning them atom by atom would stop at the budget of the choice of charges).
    check_stereo_copies(["NaCl"] * copies + ["CHFClBr"], renumberings=1, seed=copies, limit=20)


@pytest.mark.parametrize("units", [
    ["S-acid", "Na"] * 700,
    # The mirror images mixed at random places: each copy keeps its own configuration.
    ["S-acid", "Na", "R-acid", "Na"] * 350,
    ["S-acid", "Na"] * 3 + ["NaCl"] * 5 + ["CHFClBr"],
], ids=["S-x700", "S-and-R-x350", "small-mix"])
def test_copies_of_a_chiral_salt_skeleton_resolve_with_their_stereo(units):
    check_stereo_copies(units, renumberings=2, seed=len(units), limit=20)


def test_the_stereo_of_a_copy_is_checked():
    # The check above tells the configurations apart: the (S) salt read back is not the (R) salt, and RDKit names
    # the centre written S.
    atoms, bonds, stereo = stereo_units(["S-acid", "Na"])
    s = Molecule.parse(document(atoms, bonds, stereo=stereo)).resolve(chemistry_model=TYPING)
    assert s.molecule.canonical_eq(Molecule.from_smiles("C[C@H](Cl)C(=O)[O-].[Na+]"))
    assert not s.molecule.canonical_eq(Molecule.from_smiles("C[C@@H](Cl)C(=O)[O-].[Na+]"))
    assert Chem.FindMolChiralCenters(Chem.MolFromSmiles(UNIT_SMILES["S-acid"])) == [(1, "S")]


@pytest.mark.parametrize("units, linked, open_atoms", [
    # Five acetic acids' skeletons beside five sodiums, the first two acids held by a hydrogen bond: all acetates.
    (["CC(=O)O"] * 5 + ["[Na+]"] * 5, (3, 7), None),
    # Three acetic acids beside one or two sodiums, a hydrogen bond from the first acid's OH to the second's C=O:
    # the bond makes the acids unlike, and which of them give up their proton is left open, the answer of the whole
    # molecule planned without copies.
    (["CC(=O)O"] * 3 + ["[Na+]"], (3, 6), [3, 7, 11]),
    (["CC(=O)O"] * 3 + ["[Na+]"] * 2, (3, 6), [3, 7, 11]),
])
def test_a_relation_spanning_two_components_keeps_the_answer(units, linked, open_atoms):
    atoms, bonds, _ = repeated(units)
    u, v = linked
    for order in orders(len(atoms), 3, 17):
        s = Molecule.parse(document(atoms, bonds, order=order, noncovalent=[(u, v, "Hbd")])).resolve(
            chemistry_model=TYPING)
        if open_atoms is None:
            assert type(s) is Solution.Determined, s
            assert electrons(s.molecule, order) == rdkit_electrons(".".join(
                "CC(=O)[O-]" if x == "CC(=O)O" else x for x in units))
        else:
            assert type(s) is Solution.Underdetermined, s
            assert sorted(atom for atom, _ in s.report.unresolved.items()) == sorted(order[a] for a in open_atoms)
