"""The choice of charges under atom typing with MostSaturated: small charges before few charged atoms (hydroxides,
not an oxide beside water), and copies of one component resolved as the one component alone is, whatever their
number and the order of their atoms: metal complexes thousands of times, many alike components, a component with
alike rings, tautomers and a component no completion meets. Answers are compared with RDKit's reading of the intended
SMILES, or with the one copy resolved alone."""

import random

import pytest

from vesk import ChemistryModel, Molecule, Solution, ValenceModel, ValenceTieBreak

from laid_out import lay_out

Chem = pytest.importorskip("rdkit.Chem")
RDLogger = pytest.importorskip("rdkit.RDLogger")

D = ChemistryModel.default()
TYPING = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                        valence=ValenceModel(candidates=D.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))


def electrons(molecule, positions):
    """(element, charge, hydrogens, unpaired electrons) of the atoms at `positions`, sorted: a multiset, since a
    symmetry of a component may move a charge between atoms written alike."""
    atoms = molecule.atoms
    return sorted((atoms[p].element.as_lit().symbol, atoms[p].charge.as_lit(), atoms[p].implicit_hydrogens.as_lit(),
                   atoms[p].unpaired_electrons.count.as_lit()) for p in positions)


def rdkit_electrons(smiles):
    mol = Chem.MolFromSmiles(smiles)
    return sorted((a.GetSymbol(), a.GetFormalCharge(), a.GetTotalNumHs(), a.GetNumRadicalElectrons())
                  for a in mol.GetAtoms())


def resolve(doc):
    return Molecule.parse(doc).resolve(chemistry_model=TYPING)


NAOH = (["Na", "O"], [])
CISPLATIN = (["N", "Pt", "N", "Cl", "Cl"], [(0, 1, "1"), (1, 2, "1"), (1, 3, "1"), (1, 4, "1")])
PTCL4 = (["Pt", "Cl", "Cl", "Cl", "Cl"], [(0, 1, "1"), (0, 2, "1"), (0, 3, "1"), (0, 4, "1")])
HMNO4 = (["Mn", "O", "O", "O", "O"], [(0, 1, "2"), (0, 2, "2"), (0, 3, "2"), (0, 4, "1")])
PETERSEN = (["Pt"] * 10, [(i, (i + 1) % 5, "1") for i in range(5)] + [(i, i + 5, "1") for i in range(5)]
            + [(5 + i, 5 + (i + 2) % 5, "1") for i in range(5)])
PURINE = (["C", "N", "C", "C", "N", "C", "N", "C", "N"],
          [(0, 1, "1#a"), (1, 2, "1#a"), (2, 3, "1#a"), (3, 4, "1#a"), (4, 5, "1#a"), (5, 6, "1#a"), (6, 7, "1#a"),
           (7, 8, "1#a"), (8, 0, "1#a"), (7, 3, "1#a")])
# An aromatic carbon asserting four hydrogens: no completion meets it.
NO_COMPLETION = (["C", "N", "C", "C#H4", "O", "N", "C", "C", "O", "O#H1", "C", "O", "N"],
                 [(0, 1, "1#a"), (1, 2, "1#a"), (2, 3, "1#a"), (5, 6, "1"), (7, 8, "1"), (3, 10, "1#a"),
                  (10, 11, "1"), (10, 12, "1#a"), (12, 0, "1#a")])


def phenyls():
    """A 39-atom component with two alike phenyls on one carbon and a written O-."""
    atoms = ["C", "N", "C", "C", "C", "C", "C", "C", "C", "C", "O", "C", "C", "O#c-", "N", "C", "C", "C", "C", "C",
             "C", "C", "C", "O", "N", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C"]
    bonds = [(0, 1, "1"), (1, 2, "1"), (1, 3, "1"), (6, 7, "1"), (7, 8, "1"), (8, 9, "1"), (9, 10, "2"),
             (9, 11, "1"), (12, 13, "1"), (14, 15, "1"), (22, 23, "2"), (7, 24, "1"), (24, 25, "1"), (24, 31, "1")]
    for ring in ([3, 4, 5, 6, 37, 38], [11, 12, 14, 16, 21, 22], [16, 17, 18, 19, 20, 21],
                 list(range(25, 31)), list(range(31, 37))):
        for i in range(6):
            u, v = ring[i], ring[(i + 1) % 6]
            if not any({u, v} == {a, b} for a, b, _ in bonds):  # a bond two fused rings share, once
                bonds.append((u, v, "1#a"))
    return atoms, bonds


# Skeletons whose charges are chosen over the whole molecule, with the molecule RDKit reads from the intended SMILES.
CHOSEN = [
    # Small charges rank before few charged atoms: two hydroxides, not an oxide beside water.
    ("calcium hydroxide", [(["Ca", "O", "O"], [])], "[Ca+2].[OH-].[OH-]"),
    ("two sodium hydroxides", [(["Na", "O", "Na", "O"], [])], "[Na+].[OH-].[Na+].[OH-]"),
    ("sodium hydroxide", [NAOH], "[Na+].[OH-]"),
    ("sodium hydroxide x500", [NAOH] * 500, ".".join(["[Na+].[OH-]"] * 500)),
    # Answers that were right before stay.
    ("sodium chloride", [(["Na", "Cl"], [])], "[Na+].[Cl-]"),
    ("nitromethane", [(["C", "N", "O", "O"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")])], "C[N+](=O)[O-]"),
    ("sodium acetate", [(["C", "C", "O", "O", "Na"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")])],
     "CC(=O)[O-].[Na+]"),
    ("calcium diacetate", [(["C", "C", "O", "O"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")])] * 2 + [(["Ca"], [])],
     "CC(=O)[O-].CC(=O)[O-].[Ca+2]"),
    ("acetic acid", [(["C", "C", "O", "O"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")])], "CC(=O)O"),
    ("sodium acetate x2000", [(["C", "C", "O", "O", "Na"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")])] * 2000,
     ".".join(["CC(=O)[O-].[Na+]"] * 2000)),
]


@pytest.mark.parametrize("what, units, smiles", CHOSEN, ids=[w for w, *_ in CHOSEN])
def test_the_charges_chosen_are_those_a_chemist_writes(what, units, smiles):
    for seed in (None, 1, 2):
        doc, spans = lay_out(units, seed)
        s = resolve(doc)
        assert type(s) is Solution.Determined, (what, seed, str(s.report)[:300])
        everything = [p for span in spans for p in span]
        assert electrons(s.molecule, everything) == rdkit_electrons(smiles), (what, seed)


def check_copies_as_one(unit, copies, seeds=(1,), expected_kind=None):
    """The unit alone, then `copies` copies of it with every atom at a random place: the same kind of outcome, and
    when determined every copy holding the atoms the unit alone holds. Returns the unit's own outcome."""
    one_doc, one_spans = lay_out([unit])
    one = resolve(one_doc)
    if expected_kind is not None:
        assert type(one) is expected_kind, one
    for seed in seeds:
        doc, spans = lay_out([unit] * copies, seed)
        s = resolve(doc)
        assert type(s) is type(one), (copies, seed, s)
        if type(s) is Solution.Determined:
            single = electrons(one.molecule, one_spans[0])
            for k, span in enumerate(spans):
                assert electrons(s.molecule, span) == single, (copies, seed, k)
            # The whole, its aromatic systems and tautomers included, is the one copy's answer that many times.
            assert s.molecule.canonical_eq(Molecule.combine_all([one.molecule] * copies)[0]), (copies, seed)
        elif type(s) is Solution.Contradictory:
            assert type(s.contradiction) is type(one.contradiction)
    return one


@pytest.mark.parametrize("what, unit, copies", [
    ("cisplatin x2000", CISPLATIN, 2_000),
    ("[PtCl4] x4000", PTCL4, 4_000),
    ("HMnO4 x2500", HMNO4, 2_500),
    ("cubic Pt10 x1000", PETERSEN, 1_000),
    ("39-atom component with alike phenyls x400", phenyls(), 400),
], ids=lambda x: x if isinstance(x, str) else "")
def test_copies_of_a_component_in_any_numbering_resolve_as_the_one_does(what, unit, copies):
    check_copies_as_one(unit, copies, seeds=(1, 2), expected_kind=Solution.Determined)


def test_cisplatin_copies_resolve_as_planned_atom_by_atom():
    # A charge sum of 0 over every chlorine keeps each component apart from its copies: planned atom by atom. The
    # copies planned once give the same molecule.
    doc, spans = lay_out([CISPLATIN] * 300, 3)
    chlorines = [span[3] for span in spans] + [span[4] for span in spans]
    listed = doc[:-1] + " :constraints [{:charge-sum {:sum 0 :atoms [%s]}}]}" % " ".join(map(str, chlorines))
    once, by_atom = resolve(doc), resolve(listed)
    assert type(once) is Solution.Determined and type(by_atom) is Solution.Determined
    assert once.molecule.canonical_eq(by_atom.molecule)


def test_many_alike_components_resolve_each_as_it_does_alone():
    # Random 8-regular graphs of twelve platinum atoms: colour refinement tells none of their atoms apart, so only
    # a search tells which are the same graph. Each resolves as it does alone.
    nx = pytest.importorskip("networkx")
    units = []
    for k in range(120):
        g = nx.random_regular_graph(8, 12, seed=k)
        units.append((["Pt"] * 12, [(u, v, "1") for u, v in g.edges()]))
    doc, spans = lay_out(units, 5)
    s = resolve(doc)
    assert type(s) is Solution.Determined, str(s.report)[:300]
    for unit, span in zip(units[:10], spans[:10]):
        one_doc, one_spans = lay_out([unit])
        assert electrons(s.molecule, span) == electrons(resolve(one_doc).molecule, one_spans[0])


def polyacid(units):
    """The skeleton of a poly(acrylic acid) chain of `units` repeats: too many open charges in one copy for its
    copies to be planned together."""
    atoms, bonds = [], []
    for i in range(units):
        off = 5 * i
        atoms += ["C", "C", "C", "O", "O"]
        bonds += [(off, off + 1, "1"), (off + 1, off + 2, "1"), (off + 2, off + 3, "2"), (off + 2, off + 4, "1")]
        if i:
            bonds.append((off - 5 + 1, off, "1"))
    return atoms, bonds


def test_copies_of_a_long_chain_resolve_as_the_chain_alone_in_any_numbering():
    # Two chains whose copies would cost more planned together than their atoms one by one are planned atom by
    # atom, as when the search does not see that they are copies: the same answer in order and shuffled.
    check_copies_as_one(polyacid(600), 2, seeds=(None, 1, 2), expected_kind=Solution.Determined)


def test_purine_copies_are_each_the_purine_alone():
    one = check_copies_as_one(PURINE, 2, seeds=(None, 1, 2, 3), expected_kind=Solution.Determined)
    ring_nh = [a.id for a in one.molecule.atoms if a.element.as_lit().symbol == "N" and a.implicit_hydrogens.as_lit()]
    assert ring_nh == [6]  # 9H-purine
    doc, spans = lay_out([PURINE] * 2)
    s = resolve(doc)
    assert [a.id for a in s.molecule.atoms if a.implicit_hydrogens.as_lit() and a.element.as_lit().symbol == "N"] \
        == [6, 15]


@pytest.mark.parametrize("copies", [1, 2, 3])
def test_a_count_no_candidate_meets_stays_a_contradiction_in_every_copy(copies):
    for seed in (None, 4):
        doc, spans = lay_out([NO_COMPLETION] * copies, seed)
        s = resolve(doc)
        assert type(s) is Solution.Contradictory, (copies, seed, s)
        assert "TotalHydrogens(Lit(4))" in str(s.contradiction), s.contradiction


def skeleton_unit(smiles, aromatic):
    """RDKit's heavy atoms of `smiles` and its bonds: Kekulé orders, or "1#a" for aromatic bonds."""
    mol = Chem.MolFromSmiles(smiles)
    if mol is None or any(a.GetIsotope() or a.GetSymbol() == "H" or a.GetNumRadicalElectrons() for a in
                          mol.GetAtoms()):
        return None
    if not aromatic:
        try:
            Chem.Kekulize(mol, clearAromaticFlags=True)
        except Exception:
            return None
    bonds = []
    for b in mol.GetBonds():
        order = "1#a" if b.GetIsAromatic() else str(int(b.GetBondTypeAsDouble()))
        if order not in ("1", "2", "3", "1#a"):
            return None
        bonds.append((b.GetBeginAtomIdx(), b.GetEndAtomIdx(), order))
    return [a.GetSymbol() for a in mol.GetAtoms()], bonds


@pytest.mark.parametrize("path, aromatic", [("molecules/chembl20_chiral.smi", False),
                                            ("molecules/chembl20_chiral.smi", True),
                                            ("molecules/znp50k.smi", False),
                                            ("molecules/znp50k.smi", True)])
def test_random_skeletons_as_copies_resolve_as_one_copy(shared_data, path, aromatic):
    # Skeletons of random molecules of the shared sets (charges and hydrogens open), alone and as two or three
    # copies with their atoms interleaved at random: the same kind of outcome, and each copy holding the atoms the
    # one copy holds.
    RDLogger.DisableLog("rdApp.*")
    rng = random.Random(f"{path}{aromatic}")
    with open(shared_data(path)) as f:
        texts = [line.split()[0] for line in f if line.strip()]
    checked = 0
    for text in rng.sample(texts, 200):
        unit = skeleton_unit(text, aromatic)
        if unit is None or len(unit[0]) > 60:
            continue
        check_copies_as_one(unit, rng.choice([2, 3]), seeds=(rng.randrange(10 ** 6),))
        checked += 1
        if checked == 40:
            break
    assert checked == 40
