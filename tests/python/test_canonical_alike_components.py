"""Canonical forms of molecules made of many alike components: copies of one molecule, in any order and numbering,
have one canonical form at every level, the form of copies written one way is that of copies written another, and
each component of the canonical form is canonically equal to the component."""

import random

import pytest

from test_canonical_user import C60, renumber_text
from vesk import CanonicalizeLevel, Molecule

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
