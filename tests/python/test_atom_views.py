# The atoms of a Molecule object as live views: index resolution, reads and
# writes through views and item assignment, iteration, and writes whose
# arguments change the molecule while they convert.
import random

import pytest

import _vesk_native_testing as nt
from vesk._native import (
    AtomConstraintForm as ACF,
    AtomConstraintsForm,
    AtomConstraintsView,
    AtomForm,
    AtomView,
    AtomViews,
    Element,
    ElementForm as EF,
    Molecule,
    NumForm as N,
)

C, NI = Element("C"), Element("N")


def notes(info):
    return getattr(info.value, "__notes__", [])


def three():
    return Molecule.parse('{:atoms ["C" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"]]}')


def test_index_resolution():
    m = three()
    views = m.atoms
    assert isinstance(views, AtomViews) and len(views) == 3 and views is not m.atoms
    assert views[-1].id == 2 and views[True].id == 1 and views[0] is not views[0]
    for index in (3, -4, 2**63 - 1, -(2**63)):
        with pytest.raises(IndexError, match="^atom id out of range$"):
            views[index]
    for index in (2**63, -(2**63) - 1, 2**64):
        with pytest.raises(OverflowError):
            views[index]
    for index in (slice(1, 2), "0", 1.0):
        with pytest.raises(TypeError) as info:
            views[index]
        assert notes(info) == ["while processing 'index'"]
    assert repr(views) == "AtomViews(len=3)" and repr(views[0]) == "AtomView(id=0)"
    with pytest.raises(TypeError, match="cannot create"):
        AtomView()
    empty = Molecule().atoms
    assert len(empty) == 0 and not empty and list(empty) == []
    for index in (0, -1):
        with pytest.raises(IndexError):
            empty[index]


def test_a_view_write_shows_through_every_view_of_its_atom():
    m = three()
    a, b = m.atoms[0], m.atoms[0]
    a.charge = 1
    assert b.charge == N.Lit(1) and m.atoms[0].charge == N.Lit(1) and a != b
    cs_a, cs_b = a.constraints, m.atoms[0].constraints
    cs_a.valence = 4
    assert cs_b.valence == N.Lit(4) and b.asdict()["constraints"] == {"valence": N.Lit(4)}
    a.constraints = a.constraints
    assert b.constraints.valence == N.Lit(4)
    a.constraints = AtomConstraintsForm([])
    assert len(cs_b) == 0
    with pytest.raises(TypeError) as info:
        a.charge = None
    assert notes(info) == ["while processing 'value'"]
    with pytest.raises(AttributeError, match="property has no deleter"):
        del a.charge
    with pytest.raises(AttributeError):
        a.id = 3
    assert list(b.asdict()) == ["element", "isotope_mass", "charge", "implicit_hydrogens", "lone_pairs",
                                "unpaired_electrons", "constraints"]


def test_item_assignment_replaces_the_whole_atom():
    m = three()
    early = m.atoms[0].constraints
    m.atoms[0].constraints.degree = 2
    f = AtomForm(NI)
    m.atoms[0] = f
    assert m.atoms[0].element == EF.Lit(NI) and len(early) == 0
    f.charge = 5
    assert m.atoms[0].charge == N.Undetermined()
    # A read-only form (made by the test module, so assigned to its molecule).
    other = nt.Molecule.parse('{:atoms ["C" "N" "O"]}')
    other.atoms[-1] = nt.readonly_atom_form(nt.AtomForm(nt.Element("C"), charge=2))
    assert other.atoms[2].charge == nt.NumForm.Lit(2)
    with pytest.raises(TypeError) as info:
        m.atoms[0] = m.atoms[1]
    assert notes(info) == ["while processing 'atom'"]
    with pytest.raises(IndexError, match="^atom id out of range$"):
        m.atoms[3] = f
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del m.atoms[0]
    assert len(m.atoms) == 3


def test_iteration_and_views_outliving_their_parents():
    m = three()
    it = iter(m.atoms)
    assert iter(it) is it and [v.id for v in it] == [0, 1, 2]
    with pytest.raises(StopIteration):
        next(it)
    proxy = m.atoms[0].constraints.ring_size_count
    view = m.atoms[0].constraints
    proxy[6] = 1
    assert isinstance(view, AtomConstraintsView) and view.asdict() == {"ring_size_count_6": N.Lit(1)}


def test_reentrant_index_writing_to_the_molecule():
    m = three()
    views = m.atoms

    class Sneaky:
        def __index__(self):
            views[0].charge = 7  # converted before the molecule is borrowed
            views[1] = AtomForm(C)
            return 1

    views[Sneaky()].charge = 3
    views[Sneaky()] = AtomForm(NI, charge=4)
    assert m.atoms[0].charge == N.Lit(7) and m.atoms[1].charge == N.Lit(4)
    m.atoms[0].constraints.ring_size_count[Sneaky()] = Sneaky()
    assert m.atoms[0].constraints.ring_size_count[1] == N.Lit(1)


def test_random_writes_agree_with_item_assignment():
    rng = random.Random(7)
    m = three()
    for _ in range(50):
        i = rng.randrange(-3, 3)
        value = rng.randrange(-3, 4)
        m.atoms[i].lone_pairs = value
        assert m.atoms[i % 3].lone_pairs == N.Lit(value)
        f = AtomForm(C, lone_pairs=value, charge=i)
        m.atoms[i] = f
        assert m.atoms[i].charge == N.Lit(i) and m.atoms[i].lone_pairs == N.Lit(value)
