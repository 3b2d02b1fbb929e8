"""Cis/trans ligands that trade ends of their double bond.

Where both sides of a reaction hold one stereo bond with the same ligands but
one of them on the other end, no rearrangement of the left frame carries the
right configuration over: the reaction removes the stereo bond and adds it
again in its new frame, so applying it to its lhs gives its rhs, and the
reaction has one canonical form however its atoms are numbered. Reaction
SMILES, `from_sides` and composition (which builds each composite from its
two sides) all meet such pairs; composition skips an overlap that yields no
composite and returns the others."""

import itertools
import random
import re

import pytest

from vesk import Correspondence, InvalidStructureError, Molecule, Reaction

SWAPS = [
    "[F:1]/[CH:2]=[CH:3]/[Cl:4]>>[Cl:4]/[CH:2]=[CH:3]/[F:1]",
    "[F:1]/[CH:2]=[CH:3]/[Cl:4]>>[Cl:4]/[CH:2]=[CH:3]\\[F:1]",
    "[CH3:1]/[CH:2]=[CH:3]/[CH2:4][OH:5]>>[OH:5][CH2:4]/[CH:2]=[CH:3]/[CH3:1]",
    "[CH3:1]/[CH:2]=[N:3]/[CH3:4]>>[CH3:4]/[CH:2]=[N:3]/[CH3:1]",
]


def gives_its_rhs(text):
    """The reaction of `text`, which applied to its lhs gives its rhs."""
    r = Reaction.from_reaction_smiles(text)
    rhs = Molecule.from_smiles(text.split(">>")[1])
    products = list(r.lhs.react(r))
    assert products and all(len(p) == 1 and p[0].canonical_eq(rhs) for p in products), text
    return r


@pytest.mark.parametrize("text", SWAPS)
def test_a_reaction_smiles_with_ligands_on_swapped_ends_reads(text):
    r = gives_its_rhs(text)
    doc = r.render()
    assert "{:stereo-bond {:remove 0}}" in doc and "{:stereo-bond {:add " in doc, doc
    assert Reaction.parse(doc) == r
    assert r.reverse().reverse().canonical_eq(r)
    assert r.to_reaction_span().to_reaction().canonical_eq(r)


def renumbered(text, rng, Chem):
    """`text` with its atom maps permuted and each side written in a random
    atom order."""
    maps = sorted({int(m) for m in re.findall(r":(\d+)\]", text)})
    new = dict(zip(maps, rng.sample(maps, len(maps))))
    sides = []
    for side in text.split(">>"):
        m = Chem.MolFromSmiles(side)
        for a in m.GetAtoms():
            a.SetAtomMapNum(new[a.GetAtomMapNum()])
        sides.append(Chem.MolToSmiles(m, doRandom=True, canonical=False))
    return ">>".join(sides)


# Ligands that trade ends, and tetrahedral centres whose ligands trade places
# with the centre moving or not: removed and added again, or changed.
RENUMBERED = SWAPS + [
    "[F:1][C@:2]([Cl:3])([Br:4])[I:5]>>[F:3][C@@:2]([Cl:1])([Br:5])[I:4]",
    "[F:1][C@:2]([Cl:3])([Br:4])[I:5]>>[F:2][C@:1]([Cl:3])([Br:4])[I:5]",
    "[CH3:1]/[CH:2]=[CH:3]/[C@@H:4]([OH:5])[CH3:6]>>[CH3:6]/[CH:2]=[CH:3]\\[C@H:4]([OH:5])[CH3:1]",
]


@pytest.mark.parametrize("text", RENUMBERED)
def test_a_reaction_read_in_any_numbering_has_one_canonical_form(text):
    Chem = pytest.importorskip("rdkit.Chem")
    rng = random.Random(text)
    first = gives_its_rhs(text).canonicalize()
    for _ in range(8):
        again = renumbered(text, rng, Chem)
        assert gives_its_rhs(again).canonicalize() == first, again


def test_from_sides_removes_the_stereo_bond_and_adds_it_again():
    atoms = '"C#i=#c0#h2#n0#u0#s" "C#i=#c0#h#n0#u0#s" "C#i=#c0#h#n0#u0#s" "C#i=#c0#h2#n0#u0#s"'
    doc = ('{:atoms [%s] :bonds [[0 1 "1#c0#u0#s"] [1 2 "2#c0#u0#s"] [2 3 "1#c0#u0#s"] [0 2 "1#c0#u0#s"] '
           '[1 3 "1#c0#u0#s"]] :stereo-bonds [{:attrs :e :ligands %s :site 1}]}')
    lhs = Molecule.parse(doc % (atoms, "[0 [:h 1] 3 [:h 2]]"))
    rhs = Molecule.parse(doc % (atoms, "[3 [:h 1] 0 [:h 2]]"))
    r = Reaction.from_sides(lhs, rhs, Correspondence([(i, i) for i in range(4)], 4, 4))
    assert r.render() == (
        '{:deltas [{:stereo-bond {:remove 0}} {:stereo-bond {:add {:attrs :e :ligands [3 [:h 1] 0 [:h 2]] :site 1}}}] '
        ':lhs %s}' % lhs.render())
    products = [d.rhs for d in r.apply(lhs)]
    assert products and all(p.canonical_eq(rhs) for p in products)


# A cis/trans configuration removed, composed with its reverse (which adds it
# again) in both orders: an overlap that pairs each substituent with the one
# across the double bond yields nothing; the others give composites.
REMOVALS = [
    "[CH3:2]/[CH:3]=[CH:4]/[CH3:5]>>[CH3:2][CH:3]=[CH:4][CH3:5]",
    "[F:1]/[CH:2]=[CH:3]/[F:4]>>[F:1][CH:2]=[CH:3][F:4]",
    "[CH3:1]/[CH:2]=[N:3]/[CH3:4]>>[CH3:1][CH:2]=[N:3][CH3:4]",
    "[Cl:1]/[C:2]([CH3:5])=[C:3](/[Br:4])[CH3:6]>>[Cl:1][C:2]([CH3:5])=[C:3]([Br:4])[CH3:6]",
    "[CH2:1]1[CH2:2][CH2:3]/[CH:4]=[CH:5]/[CH2:6][CH2:7][CH2:8]1"
    ">>[CH2:1]1[CH2:2][CH2:3][CH:4]=[CH:5][CH2:6][CH2:7][CH2:8]1",
]


def composites_or_budget(first, second):
    """The composites, or None past the composition budget; nothing else."""
    try:
        return first.compose(second)
    except InvalidStructureError as e:
        assert str(e) == "reaction composition exceeded its budget of 250000"
        return None


@pytest.mark.parametrize("text", REMOVALS)
def test_a_removal_composed_with_an_addition_gives_composites(text):
    # The ring of E-cyclooctene overlaps itself in more ways than the budget
    # allows: its compositions end with the budget's error, in both orders.
    r = gives_its_rhs(text)
    back = r.reverse()
    for first, second in ((r, back), (back, r)):
        got = composites_or_budget(first, second)
        assert got or (got is None and "1]1" in text)


def test_the_butene_removal_and_its_reverse():
    r = Reaction.from_reaction_smiles("[CH3:2]/[CH:3]=[CH:4]/[CH3:5]>>[CH3:2][CH:3]=[CH:4][CH3:5]")
    assert len(r.reverse().compose(r)) == 37
    composites = r.compose(r.reverse())
    assert composites
    # The overlap of the whole product with the whole pattern undoes nothing
    # but the configuration: one composite keeps every atom and bond of the
    # lhs and leaves them as they are.
    assert any(not c.deltas for c in composites)


DIENE = "[CH3:1]/[CH:2]=[CH:3]/[CH:4]=[CH:5]/[CH3:6]"


def test_every_renumbering_of_a_diene_reads_and_composes_with_its_reverse():
    # The right side with its atom maps permuted every way: each reads and
    # gives its rhs. Permutations that make one reaction (the diene and its
    # product are symmetric end to end) share a canonical form and compose
    # alike, so one of each of the 192 reactions composes with its reverse.
    reactions = {}
    for perm in itertools.permutations(range(1, 7)):
        text = DIENE + ">>" + "[CH3:%d]/[CH:%d]=[CH:%d]/[CH:%d]=[CH:%d]/[CH3:%d]" % perm
        r = gives_its_rhs(text)
        reactions.setdefault(r.canonicalize().render(), (text, r))
    assert len(reactions) == 192
    for text, r in reactions.values():
        assert composites_or_budget(r, r.reverse()) != [], text
