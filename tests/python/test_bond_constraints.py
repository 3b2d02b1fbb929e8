# The constraints of bonds and dative bonds: the detached containers, their
# arguments and update, the live views over forms and molecule bonds, and the
# ring-size proxies; self-assignment and self-update on every kind of holder.
import re

import pytest

import _vesk_native_testing as nt
from vesk._native import (
    BondConstraintForm as BCF,
    BondConstraintKey as BCK,
    BondConstraintsForm,
    BondConstraintsView,
    BondForm,
    BondRingSizeCounts,
    BooleanForm as B,
    CisTransConfiguration,
    CisTransStereoForm as CTS,
    ContradictionError,
    DativeBondConstraintForm as DCF,
    DativeBondConstraintKey as DCK,
    DativeBondConstraintsForm,
    DativeBondConstraintsView,
    DativeBondForm,
    DativeBondRingSizeCounts,
    Molecule,
    NumForm as N,
    RingMembershipForm as RM,
    RingScope,
    StereoCoset,
)

TRUE_TEXT = "cis_trans_stereo = True is not meaningful; use CisTransConfiguration.Z/E or False"


def notes(info):
    return getattr(info.value, "__notes__", [])


def ring(size, count):
    scope = RingScope.All() if size is None else RingScope.Size(size)
    return RM(scope, count)


def molecule():
    return Molecule.parse(
        '{:atoms ["C" "C" "C" "O"] :bonds [[0 1 "1"] [1 2 "2"] [2 3 "1"]]'
        ' :dative-bonds [{:donors [3 1] :acceptor 0 :attrs "1"} {:donors [3] :acceptor 2 :attrs "1"}]}'
    )


# Every holder of a family's constraints: (family, a function making a new
# holder whose `constraints` (or itself) is a set to work on).
def bond_holders():
    return [
        ("container", lambda: BondConstraintsForm([])),
        ("form view", lambda: BondForm(1).constraints),
        ("molecule view", lambda: molecule().bonds[0].constraints),
        ("dative container", lambda: DativeBondConstraintsForm([])),
        ("dative form view", lambda: DativeBondForm(1).constraints),
        ("dative molecule view", lambda: molecule().dative_bonds[0].constraints),
    ]


# ---------------------------------------------------------------- containers


def test_empty_container():
    for cls, name in ((BondConstraintsForm, "BondConstraintsForm"), (DativeBondConstraintsForm,
                                                                       "DativeBondConstraintsForm")):
        c = cls([])
        assert len(c) == 0 and not c and list(c) == [] and list(c.items()) == [] and c.asdict() == {}
        assert repr(c) == f"{name}([])" and c.aromatic == B.Undetermined() and c.ring_count is None
        assert c.is_undetermined() and c.is_ground() and c.normalize() == cls([]) and c == cls(entries=[])
    assert BondConstraintsForm([]).cis_trans_stereo is None
    assert not hasattr(DativeBondConstraintsForm([]), "cis_trans_stereo")


def test_container_key_order_and_lookups():
    entries = [BCF.RingMembership(ring(6, 1)), BCF.Aromatic(B.Lit(True)), BCF.RingMembership(ring(None, 2)),
               BCF.RingMembership(ring(5, 1)), BCF.CisTransStereo(CTS.NotStereo())]
    c = BondConstraintsForm(entries)
    keys = [BCK.Aromatic(), BCK.CisTransStereo(), BCK.RingMembership(RingScope.All()),
            BCK.RingMembership(RingScope.Size(5)), BCK.RingMembership(RingScope.Size(6))]
    assert list(c.keys()) == keys and list(c) == keys and [k for k, _ in c.items()] == keys
    assert [v for _, v in c.items()] == list(c.values()) and all(isinstance(p, tuple) for p in c.items())
    assert repr(c) == "BondConstraintsForm([" + ", ".join(repr(v) for v in c.values()) + "])"
    assert list(c.asdict()) == ["aromatic", "cis_trans_stereo", "ring_count", "ring_size_count_5", "ring_size_count_6"]
    assert c == BondConstraintsForm(list(reversed(entries))) and c != BondConstraintsForm(entries[:4])
    assert c.get(keys[0]) == BCF.Aromatic(B.Lit(True)) and c.get(keys[0]) is not c.get(keys[0])
    assert c[keys[2]] == BCF.RingMembership(ring(None, 2)) and keys[4] in c
    assert BondConstraintsForm([BCF.Aromatic(B.Lit(True)), BCF.Aromatic(B.Lit(False))]).aromatic == B.Lit(False)
    gone = c.pop(keys[1])
    assert gone == BCF.CisTransStereo(CTS.NotStereo()) and c.pop(keys[1]) is None and keys[1] not in c
    assert c.get(keys[1]) is None and c.get(keys[1], 7) == 7
    sentinel = object()
    assert c.get(keys[1], sentinel) is sentinel
    for op in (lambda: c[keys[1]], lambda: c.__delitem__(keys[1])):
        with pytest.raises(KeyError) as info:
            op()
        assert info.value.args == ("BondConstraintKey.CisTransStereo()",)
    del c[keys[0]]
    assert len(c) == 3
    for op in (lambda: 5 in c, lambda: c.get(5), lambda: BCF.Aromatic(B.Lit(True)) in c,
               lambda: DCK.Aromatic() in c, lambda: c.pop(DCK.Aromatic())):
        with pytest.raises(TypeError) as info:
            op()
        assert notes(info) == ["while processing 'key'"]
    with pytest.raises(TypeError):
        c.pop(keys[0], None)
    for k in (keys[0], 5):
        with pytest.raises(NotImplementedError, match="^can't set item$"):
            c[k] = BCF.Aromatic(B.Lit(True))


def test_container_construction_is_checked():
    for bad in ("x", (f for f in []), {BCF.Aromatic(B.Lit(True))}, None, [DCF.Aromatic(B.Lit(True))], [1]):
        with pytest.raises(TypeError) as info:
            BondConstraintsForm(bad)
        assert notes(info) == ["while processing 'entries'"]
    with pytest.raises(TypeError):
        BondConstraintsForm()
    with pytest.raises(TypeError):
        DativeBondConstraintsForm([BCF.Aromatic(B.Lit(True))])
    assert len(BondConstraintsForm((BCF.Aromatic(B.Lit(True)),))) == 1


def test_typed_properties():
    c = BondConstraintsForm([])
    c.aromatic = True
    assert c.asdict() == {"aromatic": B.Lit(True)}
    c.aromatic = B.Undetermined()  # stored as an entry
    assert len(c) == 1 and BCK.Aromatic() in c and c.aromatic == B.Undetermined() and c != BondConstraintsForm([])
    assert c.normalize() == BondConstraintsForm([])
    c.ring_count = 2
    c.set(BCF.RingMembership(ring(6, 1)))
    assert list(c.asdict()) == ["aromatic", "ring_count", "ring_size_count_6"]
    c.ring_count = True
    assert c.ring_count == N.Lit(1)
    c.cis_trans_stereo = False
    assert c.cis_trans_stereo == CTS.NotStereo()
    c.cis_trans_stereo = CisTransConfiguration.E
    assert c.cis_trans_stereo == CTS.Stereo(StereoCoset.Lit(1))
    c.cis_trans_stereo = CisTransConfiguration.Z
    assert c.cis_trans_stereo == CTS.Stereo(StereoCoset.Lit(0))
    before = list(c.items())
    with pytest.raises(ValueError, match=re.escape(TRUE_TEXT)):
        c.cis_trans_stereo = True
    assert list(c.items()) == before
    for name, value in (("aromatic", 1), ("aromatic", None), ("ring_count", "2"), ("ring_count", None),
                        ("cis_trans_stereo", None), ("cis_trans_stereo", 0)):
        with pytest.raises(TypeError) as info:
            setattr(c, name, value)
        assert notes(info) == ["while processing 'value'"]
    for name in ("aromatic", "cis_trans_stereo", "ring_count"):
        with pytest.raises(AttributeError, match="^property has no deleter$"):
            delattr(c, name)
    with pytest.raises(AttributeError):
        c.ring_size_count = {}
    d = DativeBondConstraintsForm([])
    d.aromatic, d.ring_count = False, N.LitSet({1, 2})
    assert d.asdict() == {"aromatic": B.Lit(False), "ring_count": N.LitSet({1, 2})}
    with pytest.raises(AttributeError):
        d.cis_trans_stereo = False


def test_iterators_are_snapshots():
    c = BondConstraintsForm([BCF.Aromatic(B.Lit(True)), BCF.RingMembership(ring(6, 1))])
    it, values, items = c.keys(), c.values(), c.items()
    c.pop(BCK.Aromatic())
    c.ring_count = 3
    assert list(it) == [BCK.Aromatic(), BCK.RingMembership(RingScope.Size(6))] and list(it) == []
    assert len(list(values)) == 2 and len(list(items)) == 2
    assert iter(it) is it and type(it).__name__ == "BondConstraintKeyIter"
    assert type(c.values()).__name__ == "BondConstraintIter" and type(c.items()).__name__ == "BondConstraintItemsIter"
    assert type(DativeBondConstraintsForm([]).keys()).__name__ == "DativeBondConstraintKeyIter"
    with pytest.raises(TypeError):
        len(c.keys())
    with pytest.raises(TypeError):
        type(it)()


def test_container_equality_hash_and_lattice():
    c = BondConstraintsForm([BCF.Aromatic(B.Lit(True))])
    d = DativeBondConstraintsForm([DCF.Aromatic(B.Lit(True))])
    assert c != d and (c == 5) is False and (c != 5) is True and c != BondForm.aromatic().constraints
    with pytest.raises(TypeError):
        hash(c)
    with pytest.raises(TypeError):
        c < c
    f = BondConstraintsForm([BCF.Aromatic(B.Lit(False))])
    assert c.meet(f) is None and not c.is_compatible(f) and c.join(f) == BondConstraintsForm([])
    g = BondConstraintsForm([BCF.RingMembership(ring(None, 1))])
    assert c.meet(g) == BondConstraintsForm([BCF.Aromatic(B.Lit(True)), BCF.RingMembership(ring(None, 1))])
    assert c.equiv(c) and c.meet(c) == c and BondConstraintsForm([]).matches(c) and not c.matches(g)
    assert BondConstraintsForm([BCF.RingMembership(ring(None, N.LitSet({1})))]).equiv(g)
    bad = BondConstraintsForm([BCF.RingMembership(ring(6, N.LitSet(set())))])
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        bad.normalize()
    assert len(bad) == 1
    m = molecule()
    for call, name in ((lambda: c.equiv(m.bonds[0].constraints), "other"), (lambda: c.meet(BCF.Aromatic(B.Lit(True))),
                                                                            "other"),
                       (lambda: c.matches(d), "target")):
        with pytest.raises(TypeError) as info:
            call()
        assert notes(info) == [f"while processing '{name}'"]
    # The meet of two dative containers, and one whose common key meets to undetermined.
    dd = DativeBondConstraintsForm([DCF.Aromatic(B.Undetermined()), DCF.RingMembership(ring(5, 1))])
    assert d.meet(dd) == DativeBondConstraintsForm([DCF.Aromatic(B.Lit(True)), DCF.RingMembership(ring(5, 1))])


# ---------------------------------------------------------------- update and the whole-set arguments


def test_update_shapes():
    c = BondConstraintsForm([BCF.Aromatic(B.Lit(True)), BCF.RingMembership(ring(None, 2))])
    c.update([BCF.Aromatic(B.Undetermined())])  # a list stores an undetermined entry
    assert len(c) == 2 and c.aromatic == B.Undetermined()
    c.update([BCF.Aromatic(B.Lit(True)), BCF.Aromatic(B.Lit(False))])  # last wins
    assert c.aromatic == B.Lit(False)
    c.update((BCF.RingMembership(ring(6, 1)),))
    c.update([])
    assert len(c) == 3
    d = BondConstraintsForm([BCF.Aromatic(B.Undetermined()), BCF.RingMembership(ring(None, 3))])
    c.update(d)  # a container's undetermined entry removes the key
    assert BCK.Aromatic() not in c and c.ring_count == N.Lit(3) and len(d) == 2
    c.update(other=BondForm.aromatic().constraints)
    assert c.aromatic == B.Lit(True) and c.ring_size_count[6] == N.Lit(1)
    for bad in (iter([BCF.Aromatic(B.Lit(True))]), {BCF.Aromatic(B.Lit(True))}, "ab", None, 5,
                DativeBondConstraintsForm([]), [DCF.Aromatic(B.Lit(True))]):
        with pytest.raises(TypeError) as info:
            c.update(bad)
        assert str(info.value).startswith("failed to extract enum BondConstraintsUpdate ('Container | View | Entries')")
        assert notes(info) == ["while processing 'other'"]
    with pytest.raises(TypeError) as info:
        DativeBondConstraintsForm([]).update(c)
    assert str(info.value).startswith(
        "failed to extract enum DativeBondConstraintsUpdate ('Container | View | Entries')")
    f = BondForm(1)
    with pytest.raises(TypeError) as info:
        f.constraints = [BCF.Aromatic(B.Lit(True))]
    assert str(info.value).startswith("failed to extract enum BondConstraintsLike ('Container | View')")
    text = str(info.value)
    assert "\n- variant Container (Container): TypeError: failed to extract field BondConstraintsLike::Container.0, " \
           "caused by " in text
    assert "\n- variant View (View): TypeError: failed to extract field BondConstraintsLike::View.0, caused by " in text
    with pytest.raises(TypeError) as info:
        DativeBondForm(1).constraints = c
    assert str(info.value).startswith("failed to extract enum DativeBondConstraintsLike ('Container | View')")
    f.constraints = c
    c.set(BCF.CisTransStereo(CTS.NotStereo()))
    assert f.constraints.cis_trans_stereo is None  # a copy was taken


@pytest.mark.parametrize("label, make", bond_holders())
def test_self_assignment_and_self_update_never_conflict(label, make):
    h = make()
    forms = DCF if label.startswith("dative") else BCF
    h.update([forms.RingMembership(ring(None, 2)), forms.Aromatic(B.Undetermined())])
    h.ring_size_count[6] = 1
    h.update(h)  # removes only the undetermined entry
    assert len(h) == 2 and h.ring_count == N.Lit(2) and h.ring_size_count[6] == N.Lit(1)
    before = h.asdict()
    h.update(h)
    assert h.asdict() == before


def test_constraints_self_assignment_on_forms_views_and_containers():
    m = molecule()
    holders = [BondForm(1), m.bonds[0], DativeBondForm(1), m.dative_bonds[0]]
    for h in holders:
        h.constraints.ring_count = 2
        h.constraints.ring_size_count[5] = 1
        before = h.constraints.asdict()
        h.constraints = h.constraints
        h.constraints.update(h.constraints)
        assert h.constraints.asdict() == before and h.asdict()["constraints"] == before
    # Between two bonds of one molecule, and from a form into a molecule.
    m.bonds[1].constraints = m.bonds[0].constraints
    assert m.bonds[1].constraints.asdict() == m.bonds[0].constraints.asdict()
    m.bonds[2].constraints.update(m.bonds[0].constraints)
    m.dative_bonds[1].constraints = m.dative_bonds[0].constraints
    assert m.dative_bonds[1].asdict() == m.dative_bonds[0].asdict()
    f = BondForm(2)
    f.constraints = m.bonds[2].constraints
    assert f.constraints.ring_count == N.Lit(2)
    c = BondConstraintsForm([BCF.Aromatic(B.Lit(True))])
    c.update(c)
    assert c.meet(c) == c and c.equiv(c)


# ---------------------------------------------------------------- live views


def test_views_read_and_write_their_backing():
    m = molecule()
    v, again = m.bonds[1].constraints, m.bonds[1].constraints
    assert isinstance(v, BondConstraintsView) and v is not again and v != again and hash(v) != hash(again)
    assert repr(v) == "BondConstraintsView(0 entries)" and not v and len(v) == 0
    assert v.aromatic == B.Undetermined() and v.cis_trans_stereo is None and v.ring_count is None
    v.cis_trans_stereo = CisTransConfiguration.Z
    assert repr(again) == "BondConstraintsView(1 entries)" and again.cis_trans_stereo == CTS.Stereo(StereoCoset.Lit(0))
    v.set(BCF.Aromatic(B.Lit(True)))
    assert m.bonds[1].asdict()["constraints"] == {"aromatic": B.Lit(True), "cis_trans_stereo": CTS.Stereo(
        StereoCoset.Lit(0))}
    assert v.pop(BCK.Aromatic()) == BCF.Aromatic(B.Lit(True)) and v.pop(BCK.Aromatic()) is None
    with pytest.raises(KeyError):
        del v[BCK.Aromatic()]
    with pytest.raises(KeyError):
        v[BCK.Aromatic()]
    with pytest.raises(NotImplementedError, match="^can't set item$"):
        v[BCK.Aromatic()] = BCF.Aromatic(B.Lit(True))
    assert list(v) == [BCK.CisTransStereo()] and v.get(BCK.CisTransStereo()) == BCF.CisTransStereo(
        CTS.Stereo(StereoCoset.Lit(0)))
    with pytest.raises(ValueError, match=re.escape(TRUE_TEXT)):
        v.cis_trans_stereo = True
    with pytest.raises(TypeError) as info:
        v.set(DCF.Aromatic(B.Lit(True)))
    assert notes(info) == ["while processing 'c'"]
    with pytest.raises(TypeError):
        BondConstraintsView()
    d = m.dative_bonds[1].constraints
    assert isinstance(d, DativeBondConstraintsView) and repr(d) == "DativeBondConstraintsView(0 entries)"
    d.aromatic = True
    assert m.dative_bonds[1].asdict()["constraints"] == {"aromatic": B.Lit(True)}
    with pytest.raises(AttributeError):
        d.cis_trans_stereo
    f = DativeBondForm(1)
    f.constraints.ring_count = 1
    assert f.asdict()["constraints"] == {"ring_count": N.Lit(1)}


# ---------------------------------------------------------------- ring-size proxies


@pytest.mark.parametrize("label, make", bond_holders())
def test_ring_size_proxy(label, make):
    h = make()
    p = h.ring_size_count
    name = "DativeBondRingSizeCounts" if label.startswith("dative") else "BondRingSizeCounts"
    assert type(p).__name__ == name and isinstance(p, DativeBondRingSizeCounts if label.startswith("dative")
                                                   else BondRingSizeCounts)
    assert len(p) == 0 and p[6] is None and 6 not in p and list(p) == [] and repr(p) == f"{name}({{}})"
    it = iter(p)
    p[6] = 2
    p[5] = N.Lit(1)
    assert list(p) == [5, 6] and p[6] == N.Lit(2) and p[6] is not p[6] and list(it) == []
    assert repr(p) == f"{name}({{5: NumForm.Lit(1), 6: NumForm.Lit(2)}})"
    assert h.asdict() == {"ring_size_count_5": N.Lit(1), "ring_size_count_6": N.Lit(2)}
    h.ring_count = 3  # the all-rings entry is not the proxy's
    assert len(p) == 2 and list(p) == [5, 6]
    p[7] = N.Undetermined()
    assert 7 in p and len(p) == 3
    del p[7], p[8]
    del p[6]
    del p[6]
    assert list(p) == [5] and h.ring_size_count is not h.ring_size_count
    other = h.ring_size_count
    other[0] = 1
    assert 0 in p
    p[True] = 4
    assert p[1] == N.Lit(4)
    for size in (256, -1):
        with pytest.raises(OverflowError, match="^out of range integral type conversion attempted") as info:
            p[size]
        assert notes(info) == ["while processing 'size'"]
        with pytest.raises(OverflowError, match="^out of range integral type conversion attempted"):
            size in p
    for size in (2**64, -(2**70)):
        with pytest.raises(OverflowError) as info:
            p[size]
        assert "out of range integral type" not in str(info.value)
    with pytest.raises(TypeError) as info:
        p["6"]
    assert notes(info) == ["while processing 'size'"]
    for bad in (None, "1", 1.5):
        with pytest.raises(TypeError) as info:
            p[6] = bad
        assert notes(info) == ["while processing 'count'"]
    with pytest.raises(TypeError):
        type(p)()
    with pytest.raises(TypeError):
        type(iter(p))()


def test_proxies_over_read_only_forms_read_but_refuse_writes():
    for ro in (nt.readonly_bond_form(nt.BondForm.parse("1#R(6)2")),
               nt.readonly_dative_bond_form(nt.DativeBondForm.parse("1#R(6)2"))):
        p = ro.constraints.ring_size_count
        assert p[6] == nt.NumForm.Lit(2) and 6 in p and list(p) == [6]
        for write in (lambda: p.__setitem__(6, 1), lambda: p.__delitem__(6), lambda: p.__delitem__(7)):
            with pytest.raises(TypeError, match="^read-only entity form$"):
                write()
        with pytest.raises(TypeError) as info:  # the count is converted first
            p[6] = None
        assert notes(info) == ["while processing 'count'"]
        assert p[6] == nt.NumForm.Lit(2)


# ---------------------------------------------------------------- docstrings


def test_constraint_class_docstrings():
    assert BondConstraintsForm.__doc__ == (
        "The bond-scope constraints on a bond, in kind-sorted order. Mutable, hence\n"
        "value-equal but unhashable (matching `BondForm`).")
    assert BondConstraintsForm.__text_signature__ == "(entries)"
    assert DativeBondConstraintsForm.__doc__ == (
        "The dative-bond-scope constraints on a dative bond, in kind-sorted order.\n"
        "Mutable, hence value-equal but unhashable (matching `DativeBondForm`).")
    assert BondConstraintsView.__doc__ == (
        "A live handle onto one bond's constraints, backed by either a molecule-bond or a\n"
        "standalone `BondForm`. Reads borrow the bond's constraints and read only the item\n"
        "they need (no whole-container clone); mutators write through to the bond in place,\n"
        "without a clone-and-writeback.")
    assert DativeBondConstraintsView.__doc__ == (
        "A live handle onto one dative bond's constraints, backed by either a\n"
        "molecule-bond or a standalone `DativeBondForm`. Reads borrow the bond's\n"
        "constraints and read only the item they need (no whole-container clone);\n"
        "mutators write through to the bond in place, without a clone-and-writeback.")
    assert BondRingSizeCounts.__doc__ == (
        "A subscriptable proxy over the sized-ring membership counts of a bond, keyed by\n"
        "ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del proxy[size]`\n"
        "removes. Backs onto whichever container produced it (dual-backing, like\n"
        "`BondConstraintsView`).")
    assert DativeBondRingSizeCounts.__doc__ == (
        "A subscriptable proxy over the sized-ring membership counts of a dative bond,\n"
        "keyed by ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del\n"
        "proxy[size]` removes. Backs onto whichever container produced it (dual-backing,\n"
        "like `DativeBondConstraintsView`).")
    update = vars(BondConstraintsForm)["update"]
    assert (update.__text_signature__, update.__doc__) == (
        "($self, other)",
        "Overlay `other` onto self in place — another container, a live view, or an\n"
        "iterable of `BondConstraintForm` (last-wins per key; undetermined entries remove).\n"
        "Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
        "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic.")
    assert vars(DativeBondConstraintsForm)["update"].__doc__ == (
        "Overlay `other` onto self in place — another container, a live view, or an\n"
        "iterable of `DativeBondConstraintForm` (last-wins per key; undetermined entries\n"
        "remove). Takes `slf` by handle so `other` is fully read *before* the write borrow\n"
        "— `cs.update(cs)` on the same container is then a no-op, not a double-borrow panic.")
    for cls, form in ((BondConstraintsView, "BondConstraintForm"), (DativeBondConstraintsView,
                                                                     "DativeBondConstraintForm")):
        assert vars(cls)["update"].__doc__ == (
            "Overlay `other` onto the bond's constraints in place — another container, a live\n"
            f"view, or an iterable of `{form}` (last-wins per key; undetermined\n"
            "entries remove). Resolves `other` to owned data *before* the write borrow, so a\n"
            "view aliasing the same bond is not a double-borrow panic.")
        assert vars(cls)["set"].__doc__ == ("Insert `c` on the bond in place, replacing any existing entry of the same\n"
                                            "key (last-wins).")
        assert vars(cls)["pop"].__doc__ == (
            "Remove the entry with the given key from the bond in place, returning it if\n"
            "present (dict `pop`).")
        assert vars(cls)["asdict"].__doc__ == "The present constraints as a dict keyed by snake_case name."
    for cls in (BondConstraintsForm, DativeBondConstraintsForm):
        assert vars(cls)["asdict"].__doc__ == (
            "The present constraints as a dict keyed by snake_case name; values are the\n"
            "Python values. Ring memberships key by scope: `ring_count` for the\n"
            "all-rings scope, `ring_size_count_<n>` for a specific ring size.")
        assert vars(cls)["set"].__doc__ == "Insert `c`, replacing any existing entry of the same key (last-wins)."
    for cls in (BondConstraintsForm, BondConstraintsView, DativeBondConstraintsForm, DativeBondConstraintsView):
        assert vars(cls)["ring_count"].__doc__ == "The all-rings membership count, or `None`."
        assert vars(cls)["ring_size_count"].__doc__ == (
            "The sized-ring membership counts, as a subscriptable proxy keyed by ring\n"
            "size: `constraints.ring_size_count[6]`, `[6] = 3`, `del [6]`.")
        assert vars(cls)["aromatic"].__doc__.startswith(
            "The aromatic value; `Undetermined` when no `Aromatic` constraint is present\n")
        assert vars(cls)["get"].__text_signature__ == "($self, key, default=None)"
    assert vars(BondConstraintsForm)["cis_trans_stereo"].__doc__ == "The cis/trans-stereo state, or `None`."
