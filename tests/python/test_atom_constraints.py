# The atom constraint container, its live view over a form or a molecule atom,
# the ring-size proxy, and the whole-set arguments.
import pytest

import _vesk_native_testing as nt
from vesk._native import (
    AromaticValenceForm as A,
    AtomConstraintForm as ACF,
    AtomConstraintKey as K,
    AtomConstraintsForm as CS,
    AtomForm,
    AtomRingSizeCounts,
    Element,
    Molecule,
    NumForm as N,
    RingMembershipForm,
    RingScope,
    TetrahedralConfiguration,
    TetrahedralStereoForm as TF,
    StereoCoset,
)

C = Element("C")


def notes(info):
    return getattr(info.value, "__notes__", [])


def molecule_view():
    m = Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}')
    return m, m.atoms[0].constraints


def form_view():
    f = AtomForm(C)
    return f, f.constraints


def container():
    cs = CS([])
    return cs, cs


BACKINGS = [container, form_view, molecule_view]


class LyingLen(list):
    def __len__(self):
        return 2**62


def test_container_order_repr_and_equality():
    cs = CS([ACF.Degree(N.Lit(3)), ACF.Valence(N.Lit(4)), ACF.Degree(N.Lit(5))])
    assert list(cs.keys()) == [K.Valence(), K.Degree()] == list(cs)
    assert list(cs.values()) == [ACF.Valence(N.Lit(4)), ACF.Degree(N.Lit(5))]
    assert list(cs.items()) == [(K.Valence(), ACF.Valence(N.Lit(4))), (K.Degree(), ACF.Degree(N.Lit(5)))]
    assert repr(cs) == "AtomConstraintsForm([AtomConstraintForm.Valence(NumForm.Lit(4)), " \
                       "AtomConstraintForm.Degree(NumForm.Lit(5))])"
    assert repr(CS([])) == "AtomConstraintsForm([])" and not CS([])
    assert cs == CS([ACF.Degree(N.Lit(5)), ACF.Valence(N.Lit(4))]) and cs != AtomForm(C).constraints
    for bad in ("ab", iter([ACF.Degree(N.Lit(1))]), [K.Valence()], {ACF.Degree(N.Lit(1))}):
        with pytest.raises(TypeError) as info:
            CS(bad)
        assert notes(info) == ["while processing 'entries'"]
    with pytest.raises(TypeError):
        hash(cs)
    with pytest.raises(TypeError):
        cs < cs
    # The length of a sequence only sizes the list.
    assert CS(LyingLen([ACF.Degree(N.Lit(1))])) == CS([ACF.Degree(N.Lit(1))])


@pytest.mark.parametrize("backing", BACKINGS)
def test_dictionary_protocol(backing):
    owner, cs = backing()
    assert len(cs) == 0 and not cs and cs.valence is None and cs.asdict() == {}
    assert len(cs.ring_size_count) == 0
    key = K.Degree()
    with pytest.raises(KeyError) as info:
        cs[key]
    assert info.value.args == (repr(key),)
    with pytest.raises(KeyError):
        del cs[key]
    with pytest.raises(NotImplementedError, match="^can't set item$"):
        cs[key] = 5
    with pytest.raises(NotImplementedError, match="^can't set item$"):
        cs["anything"] = None
    for bad in ("degree", 3, ACF.Degree(N.Lit(1)), K.Degree):
        with pytest.raises(TypeError):
            bad in cs
        with pytest.raises(TypeError):
            cs.get(bad)
    assert key not in cs and cs.get(key) is None and cs.get(key, 7) == 7 and cs.pop(key) is None
    sentinel = object()
    assert cs.get(key, sentinel) is sentinel
    cs.set(ACF.Degree(N.Undetermined()))
    assert len(cs) == 1 and cs[key] == ACF.Degree(N.Undetermined()) and cs.get(key) is not cs.get(key)
    cs.degree = 2
    assert cs.degree == N.Lit(2) and len(cs) == 1
    with pytest.raises(TypeError) as info:
        cs.degree = None
    assert notes(info) == ["while processing 'value'"]
    with pytest.raises(AttributeError, match="property has no deleter"):
        del cs.degree
    with pytest.raises(AttributeError):
        cs.ring_size_count = 3
    assert cs.pop(key) == ACF.Degree(N.Lit(2)) and cs.pop(key) is None


@pytest.mark.parametrize("backing", BACKINGS)
def test_typed_properties(backing):
    owner, cs = backing()
    cs.aromatic_valence = False
    assert cs.aromatic_valence == A.NotAromatic()
    with pytest.raises(ValueError, match="aromatic_valence = True is not meaningful"):
        cs.aromatic_valence = True
    cs.aromatic_valence = 2
    assert cs.aromatic_valence == A.Aromatic(N.Lit(2))
    cs.tetrahedral_stereo = TetrahedralConfiguration.Ccw
    assert cs.tetrahedral_stereo == TF.Stereo(StereoCoset.Lit(0))
    cs.ring_count = 2
    cs.ring_size_count[6] = 1
    assert cs.ring_count == N.Lit(2) and list(cs.keys())[-2:] == [K.RingMembership(RingScope.All()),
                                                                 K.RingMembership(RingScope.Size(6))]
    d = cs.asdict()
    assert list(d)[-2:] == ["ring_count", "ring_size_count_6"] and d["ring_count"] == N.Lit(2)
    assert d["aromatic_valence"] == A.Aromatic(N.Lit(2))
    for name in ("valence", "donated_pairs", "accepted_pairs", "degree", "total_degree", "total_valence",
                 "ring_degree", "ring_valence", "total_hydrogens"):
        setattr(cs, name, N.Undetermined())
        assert getattr(cs, name) == N.Undetermined() and name in cs.asdict()


@pytest.mark.parametrize("backing", BACKINGS)
def test_iterators_are_snapshots(backing):
    owner, cs = backing()
    cs.valence = 4
    keys, values, items, plain = cs.keys(), cs.values(), cs.items(), iter(cs)
    cs.set(ACF.Degree(N.Lit(2)))
    assert list(keys) == [K.Valence()] and list(plain) == [K.Valence()]
    assert len(list(values)) == 1 and len(list(items)) == 1
    with pytest.raises(StopIteration):
        next(keys)


@pytest.mark.parametrize("backing", BACKINGS)
def test_update(backing):
    owner, cs = backing()
    cs.update([ACF.Degree(N.Lit(1)), ACF.Degree(N.Lit(2))])
    assert cs.degree == N.Lit(2)
    cs.update([ACF.Degree(N.Undetermined())])
    assert cs.degree == N.Undetermined() and len(cs) == 1
    cs.valence = 4
    cs.update(cs)  # read before the write borrow: drops exactly the undetermined entries
    assert list(cs.keys()) == [K.Valence()]
    cs.update(CS([ACF.Valence(N.Undetermined()), ACF.Degree(N.Lit(3))]))
    assert list(cs.keys()) == [K.Degree()]
    cs.update(())
    cs.update(LyingLen([ACF.TotalValence(N.Lit(4))]))
    assert cs.total_valence == N.Lit(4)
    before = cs.asdict()
    for bad in ((c for c in [ACF.Degree(N.Lit(9))]), {ACF.Degree(N.Lit(9))}, CS([]).values(), {"a": 1}, "ab",
                [ACF.Degree(N.Lit(9)), K.Degree()], 5):
        with pytest.raises(TypeError) as info:
            cs.update(bad)
        assert str(info.value).startswith("failed to extract enum AtomConstraintsUpdate ('Container | View | Entries')")
        assert notes(info) == ["while processing 'other'"]
    assert cs.asdict() == before


def test_container_lattice():
    v4, v5, d2 = ACF.Valence(N.Lit(4)), ACF.Valence(N.Lit(5)), ACF.Degree(N.Lit(2))
    assert CS([v4, d2]).join(CS([v5])) == CS([ACF.Valence(N.Lit(4)).join(v5)])
    assert CS([v4]).join(CS([d2])) == CS([])
    assert CS([v4]).meet(CS([v5])) is None and CS([v4]).meet(CS([d2])) == CS([v4, d2])
    assert CS([]).matches(CS([v4])) and not CS([v4]).matches(CS([]))
    assert CS([ACF.Valence(N.Undetermined())]).matches(CS([]))
    assert CS([]).is_undetermined() and CS([]).is_ground()
    assert CS([ACF.Degree(N.Undetermined())]).normalize() == CS([])
    assert CS([ACF.Degree(N.Undetermined())]).equiv(CS([]))
    with pytest.raises(TypeError) as info:
        CS([]).join(AtomForm(C).constraints)
    assert notes(info) == ["while processing 'other'"]


@pytest.mark.parametrize("backing", BACKINGS)
def test_ring_size_proxy(backing):
    owner, cs = backing()
    p = cs.ring_size_count
    cs.ring_count = 1
    assert isinstance(p, AtomRingSizeCounts) and len(p) == 0 and not p and repr(p) == "AtomRingSizeCounts({})"
    assert p[7] is None and 7 not in p
    del p[7]
    p[0] = 1
    p[255] = 1
    del p[0], p[255]
    for size in (256, -1):
        with pytest.raises(OverflowError, match="^out of range integral type conversion attempted"):
            p[size] = 1
    with pytest.raises(OverflowError):
        p[2**64]
    with pytest.raises(TypeError) as info:
        "6" in p
    assert notes(info) == ["while processing 'size'"]
    for bad in (2.0, None):
        with pytest.raises(TypeError) as info:
            p[6] = bad
        assert notes(info) == ["while processing 'count'"]
    p[6] = 2
    p[6] = 3
    p[5] = N.Undetermined()
    it = iter(p)
    p[7] = 1
    assert list(it) == [5, 6] and list(p) == [5, 6, 7] and len(p) == 3 and 5 in p
    assert repr(p) == "AtomRingSizeCounts({5: NumForm.Undetermined(), 6: NumForm.Lit(3), 7: NumForm.Lit(1)})"
    assert cs.asdict()["ring_size_count_6"] == N.Lit(3) and cs.ring_count == N.Lit(1)


def test_view_ids_are_checked_on_every_access():
    m, view = molecule_view()
    assert repr(view) == "AtomConstraintsView(0 entries)"
    view.valence = 1
    assert repr(view) == "AtomConstraintsView(1 entries)"
    from vesk._native import AtomConstraintsView

    with pytest.raises(TypeError, match="cannot create"):
        AtomConstraintsView()


def test_constraints_setters_take_containers_and_views_only():
    f = AtomForm(C)
    with pytest.raises(TypeError) as info:
        f.constraints = [ACF.Degree(N.Lit(1))]
    assert str(info.value).startswith("failed to extract enum AtomConstraintsLike ('Container | View')")
    m, view = molecule_view()
    view.degree = 3
    f.constraints = view
    assert f.constraints.degree == N.Lit(3)
    m.atoms[1].constraints = f.constraints
    assert m.atoms[1].constraints.asdict() == {"degree": N.Lit(3)}


@pytest.mark.parametrize("backing", BACKINGS)
def test_hostile_sequences(backing):
    owner, cs = backing()

    class FailingLen(list):
        def __len__(self):
            raise ValueError("no length")

    class WritesWhileRead:
        # A sequence whose item access writes to the very set being updated:
        # the update reads it to the end before it borrows the set.
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            cs.valence = 11
            return ACF.Degree(N.Lit(i))

    class FailsMidway:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i == 1:
                raise KeyError("midway")
            return ACF.TotalDegree(N.Lit(i))

    # A failing len() only sizes the list.
    assert CS(FailingLen([ACF.Degree(N.Lit(1))])) == CS([ACF.Degree(N.Lit(1))])
    cs.update(FailingLen([ACF.RingDegree(N.Lit(2))]))
    assert cs.ring_degree == N.Lit(2)
    cs.update(WritesWhileRead())
    assert cs.valence == N.Lit(11) and cs.degree == N.Lit(1)
    assert CS(WritesWhileRead()) == CS([ACF.Degree(N.Lit(1))])
    before = cs.asdict()
    with pytest.raises(TypeError):
        cs.update(FailsMidway())
    with pytest.raises(KeyError):
        CS(FailsMidway())
    assert cs.asdict() == before and cs.total_degree is None
