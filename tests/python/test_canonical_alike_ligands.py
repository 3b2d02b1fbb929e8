"""Canonical forms of stereo sites over alike ligands: tetrahedral centres over two hydrogens written as atoms,
sulfone sulfurs over their two oxygens, and kindless CH2 stereo atoms whose topicity constraints name one of their
two alike hydrogens. Swapping two alike ligands of one site turns its configuration over (or moves its constraint
onto the other ligand) and gives the same molecule, so every numbering, every choice of marks and every choice of
the alike ligand named must reach one form, and chains of a thousand such sites have theirs."""

import random

import pytest

from test_canonical_user import renumber_text
from vesk import (
    AtomForm,
    BondForm,
    CanonicalizeLevel,
    Molecule,
    StereoAtomConstraintForm,
    StereoAtomForm,
    StereoConfigurationForm,
    StereoLigand,
    StereoLigandKind,
    StereoLigandPair,
    Topicity,
    TopicityForm,
)

L = CanonicalizeLevel
K = StereoLigandKind


def hydrogens(marks):
    return "C" + "".join(f"[C{m}]([H])([H])" for m in marks) + "C"


def sulfone(marks):
    return "C" + "".join(f"[S{m}](=O)(=O)C" for m in marks)


def difluoro(marks):
    return "C" + "".join(f"[C{m}](F)(F)" for m in marks) + "C"


CHAINS = {"hydrogens": hydrogens, "sulfone": sulfone, "difluoro": difluoro}


def renumbered(m, rng):
    return Molecule.parse(renumber_text(m.render(), rng)[0])


def methylene(pairs, rng=None):
    """A chain of len(pairs) + 2 carbons whose inner CH2 groups each carry a kindless stereo atom over (previous
    carbon, H, H, next carbon) with a homotopic Topicity constraint on the frame positions `pairs[i]`. With `rng`,
    the atoms and the stereo atoms come in a random order and every frame is written in a random order, the pair
    following its two ligands."""
    n = len(pairs) + 2
    perm = list(range(n))
    if rng:
        rng.shuffle(perm)
    base = Molecule.from_smiles("C" * n)

    def form(cls, view, first):
        d = view.asdict()
        for k in ("id", "atom_ids", "constraints"):
            d.pop(k, None)
        return cls(d.pop(first), **d)

    atoms = [None] * n
    for i, a in enumerate(base.atoms):
        atoms[perm[i]] = form(AtomForm, a, "element")
    bonds = [(perm[b.atom_ids[0]], perm[b.atom_ids[1]], form(BondForm, b, "order")) for b in base.bonds]
    if rng:
        rng.shuffle(bonds)
    sites = []
    for i, pair in enumerate(pairs, start=1):
        frame = [StereoLigand(perm[i - 1], K.Atom), StereoLigand(perm[i], K.ImplicitHydrogen),
                 StereoLigand(perm[i], K.ImplicitHydrogen), StereoLigand(perm[i + 1], K.Atom)]
        order = [0, 1, 2, 3]
        if rng:
            rng.shuffle(order)  # new position j holds old position order[j]
        moved = [order.index(p) for p in pair]
        form = StereoAtomForm(StereoConfigurationForm.Undetermined())
        form.constraints.set(StereoAtomConstraintForm.Topicity(
            TopicityForm(StereoLigandPair(min(moved), max(moved)), Topicity.Homotopic)))
        sites.append((perm[i], [frame[j] for j in order], form))
    if rng:
        rng.shuffle(sites)
    return Molecule.from_entries(atoms, bonds=bonds, stereo_atoms=sites)


@pytest.mark.parametrize("chain", sorted(CHAINS))
@pytest.mark.parametrize("level", [L.Structure, L.Full])
def test_chains_over_alike_ligands_have_one_form_whatever_the_numbering(chain, level):
    rng = random.Random(93)
    for sites in (3, 40):
        m = Molecule.from_smiles(CHAINS[chain](["@"] * sites))
        form = m.canonicalize_by(level)
        assert form.canonicalize_by(level) == form
        for _ in range(4):
            other = renumbered(m, rng)
            assert other.canonicalize_by(level) == form
            assert other.canonical_eq_by(m, level)


@pytest.mark.parametrize("chain", sorted(CHAINS))
def test_marks_over_alike_ligands_give_one_form(chain):
    """Each site's mark names one of two arrangements of alike ligands: every choice of marks, in every numbering,
    is the same molecule."""
    rng = random.Random(7)
    first = Molecule.from_smiles(CHAINS[chain](["@"] * 6))
    forms = {lev: first.canonicalize_by(lev) for lev in (L.Structure, L.Full)}
    for _ in range(6):
        m = renumbered(Molecule.from_smiles(CHAINS[chain]([rng.choice(["@", "@@"]) for _ in range(6)])), rng)
        for lev, form in forms.items():
            assert m.canonicalize_by(lev) == form
            assert m.canonical_eq_by(first, lev)


@pytest.mark.parametrize("chain", sorted(CHAINS))
def test_a_thousand_sites_over_alike_ligands_have_their_form(chain):
    rng = random.Random(1000)
    m = Molecule.from_smiles(CHAINS[chain]([rng.choice(["@", "@@"]) for _ in range(1000)]))
    other = renumbered(m, rng)
    for lev in (L.Structure, L.Full):
        assert other.canonicalize_by(lev) == m.canonicalize_by(lev)
    assert other.canonical_eq(m)


def flagged(text):
    """The molecule of `text` as lifted: its stereo kept as tetrahedral flags on the atoms, no stereo entities."""
    import _vesk_native_testing as nt

    return Molecule.parse(nt.lift_smiles(text).render())


@pytest.mark.parametrize("chain", sorted(CHAINS))
def test_flags_over_alike_ligands_give_one_form_whatever_the_marks_and_numbering(chain):
    """Flags rather than stereo atoms: each flag over two alike pendant ligands reads either way, so every choice
    of marks, in every numbering, reaches one form, and a thousand such flags have theirs (every combination of
    their arrangements once took a leaf each)."""
    rng = random.Random(14)
    for sites in (6, 1000):
        first = flagged(CHAINS[chain](["@"] * sites))
        form = first.canonicalize()
        for _ in range(3):
            marks = [rng.choice(["@", "@@"]) for _ in range(sites)]
            m = renumbered(flagged(CHAINS[chain](marks)), rng)
            assert m.canonicalize() == form
            for lev in (L.Structure, L.Full):
                assert m.canonical_eq_by(first, lev)


def test_a_flag_beside_alike_ligands_still_counts():
    # The flag of a centre over four distinct ligands is kept: its two marks differ at Full, while the flag of
    # its CH2 neighbour reads either way.
    a = flagged("OC[C@@]([H])([H])[C@H](N)C")
    assert not a.canonical_eq(flagged("OC[C@@]([H])([H])[C@@H](N)C"))
    assert a.canonical_eq_by(flagged("OC[C@@]([H])([H])[C@@H](N)C"), L.Constitution)
    assert a.canonical_eq(flagged("OC[C@]([H])([H])[C@H](N)C"))


@pytest.mark.parametrize("one, other", [
    ("F/C(F)=C(/Cl)Br", "F\\C(F)=C(/Cl)Br"),  # a cis/trans bond with alike ligands at one end
    ("[C@@]([H])([H])(F)F", "[C@]([H])([H])(F)F"),  # two pairs of alike ligands at one centre
    ("C[C@](F)(F)[C@@](F)(F)C", "C[C@@](F)(F)[C@@](F)(F)C"),
    ("OC[C@@]([H])([H])[C@H](N)C", "OC[C@]([H])([H])[C@H](N)C"),  # beside a stereocentre that counts
])
def test_sites_over_alike_ligands_read_alike_either_way(one, other):
    a, b = Molecule.from_smiles(one), Molecule.from_smiles(other)
    assert a != b
    assert a.canonicalize() == b.canonicalize()
    for lev in (L.Structure, L.Full):
        assert a.canonical_eq_by(b, lev)


def test_the_centre_beside_alike_ligands_still_counts():
    a = Molecule.from_smiles("OC[C@@]([H])([H])[C@H](N)C")
    assert not a.canonical_eq(Molecule.from_smiles("OC[C@@]([H])([H])[C@@H](N)C"))
    assert a.canonical_eq_by(Molecule.from_smiles("OC[C@@]([H])([H])[C@@H](N)C"), L.Constitution)


def test_topicity_over_alike_hydrogens_has_one_form():
    """Positions 1 and 2 hold the two hydrogens of one carbon: a constraint on (0, 1) says what one on (0, 2) says.
    A hundred sites, each naming either, in random numberings and frame orders: one form."""
    rng = random.Random(100)
    base = methylene([(0, 1)] * 100)
    form = base.canonicalize()
    for _ in range(4):
        other = methylene([rng.choice([(0, 1), (0, 2)]) for _ in range(100)], rng)
        assert other.canonicalize() == form
        assert other.canonical_eq(base)
        # Structure compares no constraints (its form keeps the frame order sorting gives first).
        assert other.canonical_eq_by(base, L.Structure)
    # The constraints still count: the carbons' own pair is another molecule.
    assert not methylene([(0, 3)] * 100).canonical_eq(base)
    assert not methylene([(0, 1)] * 99 + [(0, 3)]).canonical_eq(base)
    # The chain read backwards: the last site's previous carbon is the first site's next one.
    assert methylene([(0, 3)] * 99 + [(0, 1)]).canonical_eq(methylene([(1, 3)] + [(0, 3)] * 99, rng))
    assert not methylene([(0, 3)] * 99 + [(0, 1)]).canonical_eq(methylene([(0, 1)] + [(0, 3)] * 99, rng))


def test_topicity_frames_come_out_sorted_with_the_least_pair():
    """Every site of the Full form lists its ligands sorted and keeps one constraint, whichever of the two alike
    hydrogens the source named and in whatever order it wrote the frame."""
    rng = random.Random(5)
    first = methylene([(0, 1)] * 12).canonicalize()
    for _ in range(3):
        full = methylene([rng.choice([(0, 1), (0, 2)]) for _ in range(12)], rng).canonicalize()
        assert full == first
    for s in first.stereo_atoms:
        ids = [lig.atom_id for lig in s.ligands]
        assert ids == sorted(ids)
        assert len(s.asdict()["constraints"]) == 1
