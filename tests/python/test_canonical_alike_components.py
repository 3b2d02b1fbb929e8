"""Canonical forms of molecules made of many alike components: copies of one molecule, in any order and numbering,
have one canonical form at every level, the form of copies written one way is that of copies written another, and
each component of the canonical form is canonically equal to the component. A molecule of several components is
canonicalised component by component: its form is its components' own forms one after another, each distinct
component searched once, so many copies cost what one costs; components a molecule constraint ties are one."""

import random

import pytest

from test_canonical_user import C60, renumber_text
from vesk import AtomConstraintForm, CanonicalizeLevel, Constraint, Molecule, NumForm

L = CanonicalizeLevel
LEVELS = [L.Topology, L.Constitution, L.Structure, L.Full]

# Components with symmetric parts (rings that flip, halves that swap, cages), chiral and cis/trans ones among them.
COMPONENTS = [
    "C1CCN(CC1)CCCCCN1CCCCC1",
    "C1COP(O1)OCCOP1OCCO1",
    "C(CN1CCOCC1)OCCN1CCOCC1",
    "C12C3C4CCC5C4C1C(C35)CC2",
    "C[Si](C)(C)[Si]([Si](C)(C)C)([Si](C)(C)C)[Si](C)(C)C",
    "F[C@H](Cl)Br",
    "Cl/C=C/Cl",
    "O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O",
    "c1ccc2ccccc2c1",
    "OC(=O)C1=CC=CC(=N1)C(O)=O",
]


@pytest.mark.parametrize("component", COMPONENTS)
def test_copies_have_one_form_whatever_their_order_and_numbering(component):
    rng = random.Random(component)
    m = Molecule.from_smiles(".".join([component] * 3))
    full = m.canonicalize()
    assert full.canonicalize() == full
    forms = {lev: m.canonicalize_by(lev) for lev in LEVELS}
    for _ in range(2):
        other = Molecule.parse(renumber_text(m.render(), rng)[0])
        assert other.canonicalize() == full
        for lev in LEVELS:
            assert other.canonical_eq_by(m, lev) and m.canonical_eq_by(other, lev), lev
            assert other.canonicalize_by(lev).canonical_eq_by(forms[lev], lev), lev
    # Each component of the canonical form is the component itself.
    single = Molecule.from_smiles(component)
    parts = [part for part, _ in full.split()]
    assert len(parts) == 3
    assert all(p.canonical_eq(single) for p in parts)


def test_copies_of_two_writings_are_one_molecule():
    """Three copies written one way, three written another (RDKit, random atom order): one form; and a mixture of
    mirror images is told apart from copies of one hand."""
    Chem = pytest.importorskip("rdkit.Chem")
    rng = random.Random(4)
    for component in COMPONENTS:
        raw = Chem.MolFromSmiles(component, sanitize=False)
        raw.UpdatePropertyCache(strict=False)
        writings = [Chem.MolToSmiles(raw, doRandom=True, canonical=False, allHsExplicit=True) for _ in range(3)]
        rng.shuffle(writings)
        a = Molecule.from_smiles(".".join([component] * 3))
        b = Molecule.from_smiles(".".join(writings))
        assert b.canonicalize() == a.canonicalize(), (component, writings)
    one_hand = Molecule.from_smiles(".".join(["F[C@H](Cl)Br"] * 6))
    mixed = Molecule.from_smiles(".".join(["F[C@H](Cl)Br"] * 3 + ["F[C@@H](Cl)Br"] * 3))
    assert not one_hand.canonical_eq(mixed)
    assert one_hand.canonical_eq_by(mixed, L.Structure) is False
    assert one_hand.canonical_eq_by(mixed, L.Constitution)


def test_copies_differing_in_one_component_are_told_apart():
    base = ["C1CCN(CC1)CCCCCN1CCCCC1"] * 6
    changed = base[:5] + ["C1CCN(CC1)CCCCCN1CCCC1"]
    assert not Molecule.from_smiles(".".join(base)).canonical_eq_by(Molecule.from_smiles(".".join(changed)), L.Topology)
    shuffled = changed[:]
    random.Random(2).shuffle(shuffled)
    assert Molecule.from_smiles(".".join(changed)).canonical_eq(Molecule.from_smiles(".".join(shuffled)))


# Copies of a component whose refined cells are not all orbits (a ring's far atom and a chain's middle one, a
# Kekule C60) give leaves that no automorphism relates, more of them with every copy: the search passes over a
# branch whose leaves' bonds, bounded cell by cell, lose to the best leaf found. Copies of a chiral component
# whose generators found for the graph turn configurations over (inositols at Full) are pruned by products of
# two such generators.
@pytest.mark.parametrize("component,copies", [
    pytest.param("C1CCN(CC1)CCCCCN1CCCCC1", 10, id="dipiperidinopentane x10"),
    pytest.param("C1COP(O1)OCCOP1OCCO1", 16, id="bis-dioxaphospholane x16"),
    pytest.param("O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O", 5, id="inositol x5"),
    pytest.param(C60, 3, id="Kekule C60 x3"),
])
def test_many_copies_finish_with_one_form(component, copies):
    m = Molecule.from_smiles(".".join([component] * copies))
    full = m.canonicalize()
    assert full.canonicalize() == full


# Many copies, many atoms: each distinct component is searched once, whatever the refinement leaves of its copies.
@pytest.mark.parametrize("component,copies", [
    pytest.param("C1CCN(CC1)CCCCCN1CCCCC1", 20, id="dipiperidinopentane x20"),
    pytest.param("C1CCN(CC1)CCCCCN1CCCCC1", 40, id="dipiperidinopentane x40"),
    pytest.param(C60, 20, id="Kekule C60 x20"),
    pytest.param("CCCCCCN1[C@@H](C[C@@H]1C(=O)O)C(=O)O", 20, id="azetidine dicarboxylic acid x20"),
    pytest.param("C[C@H]1CC[C@@H](CC1)C(=O)OC1CCC(C)CC1", 40, id="dimethylcyclohexyl ester x40"),
])
def test_many_copies_have_one_form_under_renumbering(component, copies):
    rng = random.Random(component + str(copies))
    m = Molecule.from_smiles(".".join([component] * copies))
    forms = {lev: m.canonicalize_by(lev) for lev in LEVELS}
    assert forms[L.Full].canonicalize() == forms[L.Full]
    single = Molecule.from_smiles(component)
    for lev in LEVELS:
        own = single.canonicalize_by(lev)
        assert [part for part, _ in forms[lev].split()] == [own] * copies, lev
    other = Molecule.parse(renumber_text(m.render(), rng)[0])
    assert other.canonicalize() == forms[L.Full]
    for lev in LEVELS:
        assert other.canonicalize_by(lev).canonical_eq_by(forms[lev], lev), lev


MIXTURE = (["C1CCN(CC1)CCCCCN1CCCCC1"] * 3 + ["[Cl-]"] * 3 + ["F[C@H](Cl)Br"] * 2 + ["F[C@@H](Cl)Br"] * 2
           + ["Cl/C=C/Cl", "O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O", "[Na+]", "O"])


@pytest.mark.parametrize("seed", range(3))
def test_a_mixture_is_its_components_forms_one_after_another(seed):
    """Components shuffled and renumbered: one form at every level, made of each component's own form (at Full in
    one order; below it, components alike at the level but for what it does not read stand in either order)."""
    rng = random.Random(seed)
    parts = MIXTURE[:]
    rng.shuffle(parts)
    m = Molecule.from_smiles(".".join(parts))
    reference = Molecule.from_smiles(".".join(MIXTURE))
    for lev in LEVELS:
        form = m.canonicalize_by(lev)
        own = {Molecule.from_smiles(c).canonicalize_by(lev).render() for c in MIXTURE}
        assert {p.render() for p, _ in form.split()} == own, lev
        assert all(p.canonicalize_by(lev) == p for p, _ in form.split()), lev
        assert form.canonical_eq_by(reference.canonicalize_by(lev), lev), lev
        assert m.canonical_eq_by(reference, lev), lev
    assert m.canonicalize() == reference.canonicalize()
    other = Molecule.parse(renumber_text(m.render(), rng)[0])
    assert other.canonicalize() == reference.canonicalize()


def _tied(smiles, pairs):
    """The molecule of `smiles` with, for each (a, b) of `pairs`, one molecule constraint naming atoms a and b
    (Degree 1 of one or the other): it ties their components."""
    m = Molecule.from_smiles(smiles)
    for a, b in pairs:
        m.constraints.append(Constraint.Or([Constraint.Atom(a, AtomConstraintForm.Degree(NumForm.Lit(1))),
                                            Constraint.Atom(b, AtomConstraintForm.Degree(NumForm.Lit(1)))]))
    return m


def test_components_tied_by_a_molecule_constraint_are_one():
    """Three ethanols, a constraint naming a carbon of the first and one of the second: at Full the two tied ones
    are one part of the search, the third another; under renumbering one form, told apart from the same atoms
    named by a constraint each and from the constraint over atoms of one ethanol."""
    rng = random.Random(7)
    tied = _tied("CCO.CCO.CCO", [(0, 3)])
    assert tied.canonicalize().canonicalize() == tied.canonicalize()
    apart = Molecule.from_smiles("CCO.CCO.CCO")
    for a in (0, 3):
        apart.constraints.append(Constraint.Atom(a, AtomConstraintForm.Degree(NumForm.Lit(1))))
    within = _tied("CCO.CCO.CCO", [(0, 2)])
    assert not tied.canonical_eq(apart) and not tied.canonical_eq(within)
    for lev in LEVELS[:3]:
        assert tied.canonical_eq_by(apart, lev), lev
    for other_pair in [(3, 6), (6, 0), (3, 0)]:
        assert tied.canonical_eq(_tied("CCO.CCO.CCO", [other_pair])), other_pair
    for _ in range(3):
        other = Molecule.parse(renumber_text(tied.render(), rng)[0])
        assert other.canonicalize() == tied.canonicalize()
        for lev in LEVELS:
            assert other.canonical_eq_by(tied, lev), lev


# Molecules of the chiral set taken 20 times, whose symmetric centres (1,4-disubstituted cyclohexanes, tropanes,
# 2,6-dimethylpiperazines) turned configurations over under the symmetries of the whole graph: each a form at every
# level, read resolved and as lifted (stereo as flags).
CHIRAL_COPIES = [
    "O[C@@H]1CC[C@](CC1)(N2CCCCC2)c3ccccc3",
    "COc1ccccc1C(=O)NC[C@@]2(CC[C@H](CC2)OC(=O)NCCO)c3ccccc3",
    "CO[C@@H]1[C@@H](N)[C@@H](OC)[C@@H](O)[C@H]1O",
    "CCN(C)C(=O)c1ccc(cc1)N([C@@H]2C[C@H]3CC[C@@H](C2)N3C)c4ccccc4",
    "C[C@@H]1CN(C[C@H](C)N1C(=O)C)C(=O)N2Cc3c(ncn3c4ccc(Cl)cc24)C(=O)OC(C)(C)C",
    "CCCCCCN1[C@@H](C[C@@H]1C(=O)O)C(=O)O",
]


@pytest.mark.parametrize("component", CHIRAL_COPIES)
def test_twenty_copies_of_a_chiral_molecule_have_a_form_at_every_level(component):
    import _vesk_native_testing as nt

    text = ".".join([component] * 20)
    for m in (Molecule.from_smiles(text), Molecule.parse(nt.lift_smiles(text).render())):
        single = m.split()[0][0]
        for lev in LEVELS:
            form = m.canonicalize_by(lev)
            assert [p for p, _ in form.split()] == [single.canonicalize_by(lev)] * 20, lev
