import gc

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vesk._native import Correspondence, MoleculeCorrespondence


def test_shape():
    assert Correspondence.__doc__ == "A read-only partial bijection between two integer id spaces."
    assert Correspondence.__text_signature__ == "(matched_pairs, left_count, right_count)"
    assert Correspondence.compose_all.__text_signature__ == "(correspondences)"
    assert MoleculeCorrespondence.__doc__ == "A read-only correspondence across every molecule entity family."
    with pytest.raises(TypeError, match="cannot create"):
        MoleculeCorrespondence()
    c = Correspondence([], 0, 0)
    with pytest.raises(TypeError):
        hash(c)
    with pytest.raises(AttributeError):
        c.left_count = 1
    for cls in (Correspondence, MoleculeCorrespondence):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_empty():
    c = Correspondence([], 0, 0)
    assert len(c) == 0 and c.is_total() and not c
    assert repr(c) == "Correspondence(matched_pairs=[], left_count=0, right_count=0)"


def test_pairs_are_sorted_by_left_id():
    c = Correspondence([(1, 0), (0, 1)], 2, 2)
    assert c.matched_pairs == [(0, 1), (1, 0)] and c.is_total() and len(c) == 2
    assert c.matched_pairs is not c.matched_pairs
    assert repr(Correspondence([(2, 0), (0, 1)], 3, 2)) == (
        "Correspondence(matched_pairs=[(0, 1), (2, 0)], left_count=3, right_count=2)"
    )
    assert c.right_of(0) == 1 and c.left_of(0) == 1 and c.left_of(7) is None


@pytest.mark.parametrize(
    "pairs, left, right, message",
    [
        ([(0, 5), (0, 0)], 1, 1, "right id 5 is out of range for 1 entries"),
        ([(3, 0)], 2, 2, "left id 3 is out of range for 2 entries"),
        ([(0, 0), (0, 1)], 1, 2, "left id 0 occurs more than once"),
        ([(0, 1), (1, 1)], 2, 2, "right id 1 occurs more than once"),
    ],
)
def test_invalid_pairs(pairs, left, right, message):
    with pytest.raises(ValueError) as info:
        Correspondence(pairs, left, right)
    assert info.value.args == (message,)


def test_argument_errors():
    with pytest.raises(TypeError) as info:
        Correspondence("ab", 1, 1)
    assert info.value.__notes__ == ["while processing 'matched_pairs'"]
    with pytest.raises(OverflowError):
        Correspondence([], -1, 0)
    with pytest.raises(OverflowError):
        Correspondence([], 0, 2**64)
    with pytest.raises(TypeError) as info:
        Correspondence([], 0, 0).compose(5)
    assert info.value.__notes__ == ["while processing 'other'"]


def test_unmatched_and_totality():
    c = Correspondence([(0, 0)], 1, 3)
    assert not c.is_total() and c.right_unmatched == [1, 2] and c.left_unmatched == []


def test_right_of():
    c = Correspondence([(0, 2), (1, 0), (2, 1)], 3, 3)
    assert c.right_of(99) is None and c.right_of(1) == 0
    with pytest.raises(OverflowError):
        c.right_of(-1)
    with pytest.raises(OverflowError):
        c.left_of(-1)


def test_compose_does_not_check_the_middle_space():
    c = Correspondence([(0, 2)], 1, 3).compose(Correspondence([(0, 0)], 2, 1))
    assert c == Correspondence([], 1, 1)


def test_compose_all():
    assert Correspondence.compose_all([]) is None
    a = Correspondence([(0, 1), (1, 0)], 2, 2)
    one = Correspondence.compose_all([a])
    assert one == a and one is not a
    b = Correspondence([(0, 2)], 2, 3)
    c = Correspondence([(2, 0), (1, 1)], 3, 2)
    assert Correspondence.compose_all(iter([a, b, c])) == a.compose(b).compose(c)
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Correspondence'$"):
        Correspondence.compose_all([a, 5])
    with pytest.raises(TypeError):
        Correspondence.compose_all(5)
    with pytest.raises(TypeError):
        MoleculeCorrespondence.compose_all([a])
    assert MoleculeCorrespondence.compose_all([]) is None


def test_comparisons():
    a = Correspondence([(0, 0)], 1, 1)
    assert a == Correspondence([(0, 0)], 1, 1) and a != Correspondence([(0, 0)], 1, 2)
    assert (a == [(0, 0)]) is False
    with pytest.raises(TypeError):
        a < a  # noqa: B015


@st.composite
def correspondences(draw):
    left = draw(st.integers(0, 12))
    right = draw(st.integers(0, 12))
    lefts = draw(st.permutations(range(left)))
    rights = draw(st.permutations(range(right)))
    n = draw(st.integers(0, min(left, right)))
    pairs = list(zip(lefts[:n], rights[:n]))
    return pairs, left, right


@given(correspondences())
def test_compose_with_reverse_is_the_identity_on_matched_ids(case):
    pairs, left, right = case
    c = Correspondence(pairs, left, right)
    r = c.reverse()
    assert r.left_count == right and r.right_count == left
    assert sorted(r.matched_pairs) == sorted((b, a) for a, b in pairs)
    identity = c.compose(r)
    assert identity.matched_pairs == sorted((a, a) for a, _ in pairs)
    assert identity.left_count == identity.right_count == c.left_count
    assert r.reverse() == c
    for a, b in pairs:
        assert c.right_of(a) == b and c.left_of(b) == a
    assert sorted(c.left_unmatched + [a for a, _ in pairs]) == list(range(left))
    assert sorted(c.right_unmatched + [b for _, b in pairs]) == list(range(right))


def molecule_correspondence(nt, atoms, bonds=([], 0, 0)):
    return nt.molecule_correspondence([atoms, bonds] + [([], 0, 0)] * 6)


def test_molecule_correspondence():
    nt = pytest.importorskip("_vesk_native_testing")
    # The test module holds its own copies of the classes.
    Correspondence, MoleculeCorrespondence = nt.Correspondence, nt.MoleculeCorrespondence
    c = molecule_correspondence(nt, ([(0, 1), (1, 0)], 2, 2), ([(0, 0)], 1, 2))
    first, second = c.atoms, c.atoms
    assert first is not second and first == second == Correspondence([(0, 1), (1, 0)], 2, 2)
    assert c.bonds == Correspondence([(0, 0)], 1, 2) and c.stereo_bonds == Correspondence([], 0, 0)
    assert not c.is_total() and c.reverse().reverse() == c
    identity = c.compose(c.reverse())
    for name in ("atoms", "bonds", "dative_bonds", "aromatic_systems", "multicenter_bonds",
                 "noncovalent_bonds", "stereo_atoms", "stereo_bonds"):
        family = getattr(identity, name)
        assert all(a == b for a, b in family.matched_pairs)
    assert MoleculeCorrespondence.compose_all([c]) == c
    assert MoleculeCorrespondence.compose_all([c, c.reverse()]) == identity
    with pytest.raises(TypeError, match="^'Correspondence' object is not an instance of 'MoleculeCorrespondence'$"):
        MoleculeCorrespondence.compose_all([c, c.atoms])
    assert c != c.atoms and (c == c.atoms) is False
    with pytest.raises(TypeError):
        c < c  # noqa: B015
    with pytest.raises(TypeError):
        hash(c)
    empty = molecule_correspondence(nt, ([], 0, 0))
    assert empty.is_total()
    assert repr(empty) == "MoleculeCorrespondence(" + ", ".join(
        f"{name}=Correspondence(matched_pairs=[], left_count=0, right_count=0)"
        for name in ("atoms", "bonds", "dative_bonds", "aromatic_systems", "multicenter_bonds",
                     "noncovalent_bonds", "stereo_atoms", "stereo_bonds")
    ) + ")"
    assert repr(c).startswith(
        "MoleculeCorrespondence(atoms=Correspondence(matched_pairs=[(0, 1), (1, 0)], left_count=2, right_count=2),"
        " bonds=Correspondence(matched_pairs=[(0, 0)], left_count=1, right_count=2), dative_bonds="
    )


def test_unlistable_id_space_is_a_memory_error():
    c = Correspondence([(0, 0)], 2**63, 1)
    with pytest.raises(MemoryError):
        c.left_unmatched
    assert c.right_unmatched == [] and c.right_of(2**63 - 1) is None
    assert c.reverse().left_count == 1


def test_pair_sequence_kinds():
    # Any sequence of 2-tuples; a sequence whose items change it while they
    # convert, or whose length lies, gives an error or a valid value.
    assert Correspondence(((1, 1), (0, 0)), 2, 2).matched_pairs == [(0, 0), (1, 1)]

    class Short:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            return (i, i)

    assert Correspondence(Short(), 3, 3).matched_pairs == [(0, 0), (1, 1)]

    class Huge(Short):
        def __len__(self):
            return 10**18

    with pytest.raises(MemoryError) as info:
        Correspondence(Huge(), 3, 3)
    assert info.value.__notes__ == ["while processing 'matched_pairs'"]

    pairs = []

    class Clearing:
        def __index__(self):
            pairs.clear()
            gc.collect()
            return 0

    pairs.extend([(Clearing(), 0), (1, 1), (2, 2)])
    c = Correspondence(pairs, 3, 3)
    assert c.matched_pairs[0] == (0, 0) and c.right_of(0) == 0
    for bad, kind in [
        ([[0, 0]], TypeError),
        ([(0, 0, 0)], ValueError),
        ({(0, 0)}, TypeError),
        (((i, i) for i in range(2)), TypeError),
        ([(-1, 0)], OverflowError),
        ([(2**64, 0)], OverflowError),
    ]:
        with pytest.raises(kind) as info:
            Correspondence(bad, 3, 3)
        assert info.value.__notes__ == ["while processing 'matched_pairs'"]
    top_message = "^left id 18446744073709551615 is out of range for 18446744073709551615 entries$"
    with pytest.raises(ValueError, match=top_message):
        Correspondence([(2**64 - 1, 0)], 2**64 - 1, 1)
    top = Correspondence([(2**64 - 2, 0)], 2**64 - 1, 1)
    assert top.reverse().matched_pairs == [(0, 2**64 - 2)] and top.right_of(2**64 - 2) == 0


def test_compose_all_takes_every_item_before_composing():
    a = Correspondence([(0, 1), (1, 0)], 2, 2)

    def failing():
        yield a
        raise KeyError("boom")

    with pytest.raises(KeyError):
        Correspondence.compose_all(failing())
    with pytest.raises(TypeError, match="^'str' object is not an instance of 'Correspondence'$"):
        Correspondence.compose_all("ab")
    assert Correspondence.compose_all({}) is None
    assert Correspondence.compose_all(correspondences=[a, a]) == Correspondence([(0, 0), (1, 1)], 2, 2)
    with pytest.raises(TypeError):
        list(a)
