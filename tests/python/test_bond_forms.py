# The bond's and the dative bond's value classes: forms and updates, their
# texts, equality, lattice, read-only copies and the docstrings of the two
# families.
import pytest

import _vesk_native_testing as nt
from vesk._native import (
    BondConstraintForm as BCF,
    BondConstraintKey as BCK,
    BondConstraintsForm,
    BondForm,
    BondUpdate,
    BooleanForm as B,
    ContradictionError,
    DativeBondConstraintForm as DCF,
    DativeBondConstraintsForm,
    DativeBondForm,
    DativeBondUpdate,
    Molecule,
    NumForm as N,
    ParseError,
    RingMembershipForm,
    RingScope,
    UnpairedElectronsForm,
    UnpairedElectronsUpdate,
)

UNDETERMINED_UNPAIRED = UnpairedElectronsForm(N.Undetermined(), N.Undetermined())


def notes(info):
    return getattr(info.value, "__notes__", [])


def samples(table):
    """The native samples of a table, as objects of the test module's copies of
    the classes (compared and evaluated there)."""
    return [nt.native_sample(table, i) for i in range(nt.sample_count(table))]


def unreadable_empty_set(f):
    """The grammar writes an empty literal set as `{}` but does not read it back;
    only contradictory values hold one."""
    if "{}" not in str(f):
        return False
    if hasattr(f, "normalize"):
        with pytest.raises(Exception, match="^reached a contradiction$"):  # the test module's own class
            f.normalize()
    return True


def holds_coset_term(f):
    """A literal coset term is written as its coset number: it reads back as an
    equivalent literal coset, not the same term."""
    return "StereoCoset.Term(" in repr(list(f.constraints.values()))


def read_back(f):
    """What the text of a form reads back as: the text carries no undetermined
    constraint entry (`update` with itself drops exactly those)."""
    expected = f.copy()
    expected.constraints.update(expected.constraints)
    return expected


# ---------------------------------------------------------------- BondForm


def test_bond_form_fields_and_static_constructors():
    f = BondForm(2)
    assert f.order == N.Lit(2) and f.charge == N.Undetermined() and f.unpaired_electrons == UNDETERMINED_UNPAIRED
    assert BondForm(N.Lit(2)) == f and BondForm(order=2) == f and BondForm(2, charge=None) == f
    assert len(f.constraints) == 0 and not f.readonly
    assert list(f.asdict()) == ["order", "charge", "unpaired_electrons", "constraints"]
    assert f.asdict() == {"order": N.Lit(2), "charge": N.Undetermined(), "unpaired_electrons": UNDETERMINED_UNPAIRED,
                          "constraints": {}}
    for make, order in ((BondForm.single, 1), (BondForm.double, 2), (BondForm.triple, 3), (BondForm.quadruple, 4)):
        g = make()
        assert g == BondForm(order) and len(g.constraints) == 0 and not g.readonly
    a = BondForm.aromatic()
    assert a.order == N.Lit(1) and list(a.constraints.items()) == [(BCK.Aromatic(), BCF.Aromatic(B.Lit(True)))]
    assert a != BondForm.single() and a.asdict()["constraints"] == {"aromatic": B.Lit(True)}
    full = BondForm(1, charge=-1, unpaired_electrons=UnpairedElectronsForm(1, 2),
                    constraints=BondConstraintsForm([BCF.Aromatic(B.Lit(False))]))
    assert (full.charge, full.unpaired_electrons) == (N.Lit(-1), UnpairedElectronsForm(1, 2))
    assert full.constraints.aromatic == B.Lit(False)


def test_bond_form_arguments_are_checked_and_named():
    m = Molecule.parse('{:atoms ["C" "C"] :bonds [[0 1 "1"]]}')
    cases = [
        (lambda: BondForm("2"), "order"),
        (lambda: BondForm(1, charge="x"), "charge"),
        (lambda: BondForm(1, unpaired_electrons=(1, 2)), "unpaired_electrons"),
        (lambda: BondForm(1, constraints=m.bonds[0].constraints), "constraints"),  # no view here
        (lambda: BondForm(1, constraints=[BCF.Aromatic(B.Lit(True))]), "constraints"),
        (lambda: BondForm(1, constraints=DativeBondConstraintsForm([])), "constraints"),
        (lambda: BondForm.parse(5), "s"),
        (lambda: BondForm(1).meet(DativeBondForm(1)), "other"),
        (lambda: BondForm(1).matches(1), "target"),
    ]
    for call, name in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert notes(info) == [f"while processing '{name}'"]
    for call in (lambda: BondForm(), lambda: BondForm(1, 2), lambda: BondForm(1, bogus=1)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(ParseError):
        BondForm.parse("not a bond ((")


def test_bond_form_setters_convert_first_and_replace_fields():
    f = BondForm.single()
    f.order, f.charge = 2, N.Lit(-1)
    f.unpaired_electrons = UnpairedElectronsForm(1, 2)
    assert f == BondForm(2, charge=-1, unpaired_electrons=UnpairedElectronsForm(1, 2))
    for name, value in (("order", None), ("order", "x"), ("charge", 1.5), ("unpaired_electrons", None),
                        ("unpaired_electrons", 1), ("constraints", None), ("constraints", [])):
        with pytest.raises(TypeError) as info:
            setattr(f, name, value)
        assert notes(info) == ["while processing 'value'"]
    for name in ("order", "charge", "unpaired_electrons", "constraints"):
        with pytest.raises(AttributeError, match="^property has no deleter$"):
            delattr(f, name)
    with pytest.raises(AttributeError):
        f.readonly = True
    assert f.order is not f.order and f.order == N.Lit(2)


def test_bond_form_equality_hash_and_text():
    f = BondForm(2, charge=0)
    assert f == f.copy() and f.copy() is not f and not (f != f.copy())
    assert f != BondForm(2) and BondForm(N.LitSet({2})) != BondForm(2)  # structural, not by equivalence
    assert (f == 1) is False and (f != 1) is True
    with pytest.raises(TypeError):
        hash(f)
    for op in (lambda: f < f, lambda: f <= f, lambda: f > f, lambda: f >= f):
        with pytest.raises(TypeError):
            op()
    assert repr(f) == f"BondForm.parse('{f}')" and BondForm.parse(str(f)) == f and eval(repr(f)) == f
    a = BondForm.aromatic()
    assert str(a) == "1#a" and BondForm.parse("1#a") == a


def test_bond_form_lattice():
    one, two = BondForm(1), BondForm(2)
    assert one.meet(two) is None and not one.is_compatible(two)
    assert one.join(two) == BondForm(N.LitSet({1, 2})) and not one.join(two).readonly
    assert BondForm(N.Undetermined()).matches(one) and not one.matches(two)
    assert one.meet(BondForm(N.Undetermined())) == one and one.meet(one) == one
    assert BondForm(N.LitSet({1})).equiv(one) and BondForm(N.LitSet({1})) != one
    assert not one.is_ground() and BondForm(1, charge=0, unpaired_electrons=UnpairedElectronsForm(0, 1)).is_ground()
    assert BondForm(N.Undetermined()).is_undetermined() and not one.is_undetermined()
    empty = BondForm(N.LitSet(set()))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        empty.normalize()
    assert empty.order == N.LitSet(set())  # the receiver is unchanged
    assert BondForm(N.LitSet({3})).normalize() == BondForm(3)
    assert empty.equiv(BondForm(N.LitSet(set()))) and not empty.equiv(one)
    # The constraints take part: aromatic true against false has no meet.
    t, f = BondForm.aromatic(), BondForm(1, constraints=BondConstraintsForm([BCF.Aromatic(B.Lit(False))]))
    assert t.meet(f) is None and not t.is_compatible(f) and t.join(f) == BondForm(1)


def test_bond_form_constraints_are_live_and_snapshot_on_assignment():
    f = BondForm.single()
    view = f.constraints
    view.ring_count = 1
    assert f.constraints.ring_count == N.Lit(1) and f.asdict()["constraints"] == {"ring_count": N.Lit(1)}
    f.constraints = f.constraints  # read before the write borrow
    assert f.constraints.ring_count == N.Lit(1) and len(view) == 1
    cs = BondConstraintsForm([BCF.Aromatic(B.Lit(True))])
    f.constraints = cs
    cs.set(BCF.Aromatic(B.Lit(False)))
    assert len(f.constraints) == 1 and f.constraints.aromatic == B.Lit(True) and view.ring_count is None
    g = BondForm.double()
    g.constraints = f.constraints  # a view of another form
    assert g.constraints.aromatic == B.Lit(True)


def test_read_only_bond_forms_refuse_every_write():
    # Read-only forms come from the test module, as objects of its classes.
    f = nt.BondForm(2, charge=1)
    f.constraints.ring_count = 2
    ro = nt.readonly_bond_form(f)
    assert ro.readonly and ro == f and ro.copy() == f and not ro.copy().readonly
    for name, value in (("order", 1), ("charge", 0), ("unpaired_electrons", nt.UnpairedElectronsForm(0, 1)),
                        ("constraints", ro.constraints)):
        with pytest.raises(TypeError, match="^read-only entity form$"):
            setattr(ro, name, value)
    with pytest.raises(TypeError) as info:  # the value is converted first
        ro.order = "x"
    assert notes(info) == ["while processing 'value'"]
    view = ro.constraints
    key = nt.BondConstraintKey.Aromatic()
    for write in (
        lambda: view.set(nt.BondConstraintForm.Aromatic(nt.BooleanForm.Lit(True))),
        lambda: view.pop(key),  # no such entry: still refused
        lambda: view.__delitem__(key),
        lambda: view.update([]),
        lambda: setattr(view, "aromatic", True),
        lambda: setattr(view, "cis_trans_stereo", False),
        lambda: setattr(view, "ring_count", 3),
        lambda: view.ring_size_count.__setitem__(6, 1),
        lambda: view.ring_size_count.__delitem__(6),
    ):
        with pytest.raises(TypeError, match="^read-only entity form$"):
            write()
    assert ro == f and view.ring_count == nt.NumForm.Lit(2) and view.ring_size_count[6] is None
    writable = ro.copy()
    writable.order = 3
    assert writable.order == nt.NumForm.Lit(3) and ro.order == nt.NumForm.Lit(2)


# ---------------------------------------------------------------- BondUpdate


def test_bond_update():
    u = BondUpdate()
    assert (u.order, u.charge) == (None, None) and u.unpaired_electrons == UnpairedElectronsUpdate()
    assert len(u.constraints) == 0 and u == BondUpdate() and hash(u) == hash(BondUpdate())
    assert BondUpdate(order=None) == u and BondUpdate(order=1) == BondUpdate(order=N.Lit(1))
    assert hash(BondUpdate(order=1)) == hash(BondUpdate(order=N.Lit(1)))
    assert BondUpdate(order=1) != BondUpdate(order=N.LitSet({1}))
    assert BondUpdate(charge=N.Undetermined()).charge == N.Undetermined() and BondUpdate(charge=N.Undetermined()) != u
    w = BondUpdate(unpaired_electrons=UnpairedElectronsUpdate(count=1))
    assert w.unpaired_electrons == UnpairedElectronsUpdate(count=1) and w.unpaired_electrons.multiplicity is None
    cs = BondConstraintsForm([BCF.Aromatic(B.Undetermined())])
    c = BondUpdate(constraints=cs)
    cs.ring_count = 1
    got = c.constraints
    got.ring_count = 2  # an independent container
    assert len(c.constraints) == 1 and c.constraints.aromatic == B.Undetermined()
    with pytest.raises(TypeError):
        BondUpdate(1)
    m = Molecule.parse('{:atoms ["C" "C"] :bonds [[0 1 "1"]]}')
    for kwargs, name in (({"order": "x"}, "order"), ({"unpaired_electrons": UnpairedElectronsForm(1, 2)},
                                                     "unpaired_electrons"),
                         ({"constraints": m.bonds[0].constraints}, "constraints")):
        with pytest.raises(TypeError) as info:
            BondUpdate(**kwargs)
        assert notes(info) == [f"while processing '{name}'"]
    for op in (lambda: u < u, lambda: u >= u):
        with pytest.raises(TypeError):
            op()
    assert (u == 1) is False and (u != 1) is True
    with pytest.raises(AttributeError):
        u.order = 1
    assert repr(BondUpdate(order=2)) == "BondUpdate.parse('2')" and BondUpdate.parse("2") == BondUpdate(order=2)
    with pytest.raises(ParseError):
        BondUpdate.parse("((")


# ---------------------------------------------------------------- DativeBondForm and DativeBondUpdate


def test_dative_bond_form():
    f = DativeBondForm(1)
    assert f.order == N.Lit(1) and len(f.constraints) == 0 and not f.readonly
    assert DativeBondForm(1, constraints=None) == f and DativeBondForm(order=1) == f
    assert f.asdict() == {"order": N.Lit(1), "constraints": {}} and list(f.asdict()) == ["order", "constraints"]
    with pytest.raises(TypeError):
        DativeBondForm(1, DativeBondConstraintsForm([]))  # keyword-only
    for call, name in ((lambda: DativeBondForm("1"), "order"),
                       (lambda: DativeBondForm(1, constraints=BondConstraintsForm([])), "constraints"),
                       (lambda: f.meet(BondForm(1)), "other"), (lambda: f.matches(None), "target")):
        with pytest.raises(TypeError) as info:
            call()
        assert notes(info) == [f"while processing '{name}'"]
    assert DativeBondForm.parse("1") == f and repr(f) == "DativeBondForm.parse('1')" and eval(repr(f)) == f
    assert f.copy() == f and f.copy() is not f
    with pytest.raises(TypeError):
        hash(f)
    with pytest.raises(TypeError):
        f < f
    assert (f == 1) is False and (f != 1) is True and f != BondForm(1)
    f.order = 2
    assert f.order == N.Lit(2)
    with pytest.raises(TypeError) as info:
        f.order = "x"
    assert notes(info) == ["while processing 'value'"]
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del f.order
    f.constraints = f.constraints
    f.constraints.ring_size_count[6] = 2
    assert str(f) == "2#R(6)2" and DativeBondForm.parse(str(f)) == f
    assert f.asdict()["constraints"] == {"ring_size_count_6": N.Lit(2)}
    assert DativeBondForm(1).meet(DativeBondForm(2)) is None and not DativeBondForm(1).is_compatible(DativeBondForm(2))
    assert DativeBondForm(N.Undetermined()).matches(DativeBondForm(1)) and DativeBondForm(1).is_ground()
    empty = DativeBondForm(N.LitSet(set()))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        empty.normalize()
    assert empty.order == N.LitSet(set())
    ro = nt.readonly_dative_bond_form(nt.DativeBondForm(1))
    assert ro.readonly and not ro.copy().readonly and ro.copy() == ro
    for write in (lambda: setattr(ro, "order", 2), lambda: setattr(ro, "constraints", ro.constraints),
                  lambda: setattr(ro.constraints, "aromatic", True), lambda: ro.constraints.ring_size_count.__setitem__(5, 1)):
        with pytest.raises(TypeError, match="^read-only entity form$"):
            write()


def test_dative_bond_update():
    u = DativeBondUpdate()
    assert u.order is None and len(u.constraints) == 0 and u == DativeBondUpdate(order=None)
    assert hash(u) == hash(DativeBondUpdate()) and DativeBondUpdate(order=1) == DativeBondUpdate(order=N.Lit(1))
    assert DativeBondUpdate(order=1) != u and DativeBondUpdate(order=N.Undetermined()).order == N.Undetermined()
    c = DativeBondUpdate(constraints=DativeBondConstraintsForm([DCF.Aromatic(B.Lit(True))]))
    got = c.constraints
    got.ring_count = 2
    assert len(c.constraints) == 1
    m = Molecule.parse('{:atoms ["Fe" "N"] :dative-bonds [{:donors [1] :acceptor 0 :attrs "1"}]}')
    with pytest.raises(TypeError) as info:
        DativeBondUpdate(constraints=m.dative_bonds[0].constraints)
    assert notes(info) == ["while processing 'constraints'"]
    with pytest.raises(TypeError):
        DativeBondUpdate(1)
    assert repr(DativeBondUpdate(order=2)) == "DativeBondUpdate.parse('2')"
    assert DativeBondUpdate.parse(str(c)) == c
    with pytest.raises(ParseError):
        DativeBondUpdate.parse("((")


# ---------------------------------------------------------------- native samples


@pytest.mark.parametrize("table", ["bond_form", "dative_bond_form"])
def test_form_samples_round_trip_through_text_and_repr(table):
    exact = 0
    for i, f in enumerate(samples(table)):
        assert nt.native_sample_equals(table, i, f)
        if unreadable_empty_set(f):
            continue
        g = type(f).parse(str(f))
        if holds_coset_term(f):
            assert g.equiv(f)
        else:
            assert g == read_back(f), str(f)
        assert eval(repr(f), vars(nt)) == g and str(g) == str(f)
        if not holds_coset_term(f) and not any(c.is_undetermined() for c in f.constraints.values()):
            exact += 1
            assert type(f).parse(str(f)) == f and eval(repr(f), vars(nt)) == f, str(f)
    assert exact > len(samples(table)) // 2


@pytest.mark.parametrize("table", ["bond_update", "dative_bond_update"])
def test_update_samples_round_trip(table):
    for i, u in enumerate(samples(table)):
        assert nt.native_sample_equals(table, i, u)
        assert hash(u) == nt.native_sample_hash(table, i) and u == u
        if unreadable_empty_set(u):
            continue
        back = type(u).parse(str(u))
        assert str(back) == str(u) and eval(repr(u), vars(nt)) == back
        if not any(c.is_undetermined() for c in u.constraints.values()) and not holds_coset_term(u):
            assert back == u and hash(back) == hash(u), str(u)


# ---------------------------------------------------------------- docstrings

LATTICE = {
    "normalize": ("($self)", "Return the normal form without mutating the receiver."),
    "equiv": ("($self, other)", "Compare normal forms while leaving structural equality unchanged."),
    "is_undetermined": ("($self)", "Whether this value is the undetermined top of its lattice."),
    "is_ground": ("($self)", "Whether this value resolves to one concrete value."),
    "meet": ("($self, other)", "Return the greatest lower bound, or `None` when the values are incompatible."),
    "join": ("($self, other)", "Return the least upper bound, or `None` when no join exists."),
    "matches": ("($self, target)", "Whether `target` refines this pattern."),
    "is_compatible": ("($self, other)", "Whether the two values admit a common ground refinement."),
}


def method_doc(cls, name):
    m = getattr(cls, name)  # the function of a static method
    return m.__text_signature__, m.__doc__


def test_bond_form_docstrings():
    assert BondForm.__doc__ == "A bond: order, charge, unpaired electrons, and bond-scope constraints."
    assert BondForm.__text_signature__ == "(order, *, charge=None, unpaired_electrons=None, constraints=None)"
    statics = {
        "single": "Construct the canonical `:single` bond shape.",
        "double": "Construct the canonical `:double` bond shape.",
        "triple": "Construct the canonical `:triple` bond shape.",
        "quadruple": "Construct the canonical `:quadruple` bond shape.",
        "aromatic": "Construct the canonical `:aromatic` shape: an order-1 localized bond\n"
        "carrying the aromatic constraint, not an aromatic bond order.",
    }
    for name, doc in statics.items():
        assert method_doc(BondForm, name) == ("()", doc)
    assert method_doc(BondForm, "parse") == ("(s)", 'Parse a bond-DSL string (e.g. `"2#c-1"`) into a `BondForm`.')
    assert method_doc(BondForm, "copy") == (None, None)
    assert method_doc(BondForm, "asdict") == (
        "($self)", "The fields as a dict keyed by field name; values are Python objects.")
    for name, expected in LATTICE.items():
        assert method_doc(BondForm, name) == expected
        assert method_doc(DativeBondForm, name) == expected
    assert vars(BondForm)["constraints"].__doc__ == (
        "The bond's constraints as a live handle onto this bond: reads borrow the\n"
        "current state, mutators write through to the bond in place.")
    for name in ("order", "charge", "unpaired_electrons"):
        assert not vars(BondForm)[name].__doc__
    names = [n for n in vars(BondForm) if not n.startswith("__")]
    assert names == ["single", "double", "triple", "quadruple", "aromatic", "parse", "copy", "asdict", *LATTICE,
                     "order", "charge", "unpaired_electrons", "constraints", "readonly"]
    assert BondUpdate.__doc__ == "Attribute updates for a localized bond."
    assert BondUpdate.__text_signature__ == "(*, order=None, charge=None, unpaired_electrons=None, constraints=None)"
    assert method_doc(BondUpdate, "parse") == ("(s)", "Parse a bond-update DSL string into a `BondUpdate`.")


def test_dative_bond_form_docstrings():
    assert DativeBondForm.__doc__ == "A dative bond: order and bond-scope constraints."
    assert DativeBondForm.__text_signature__ == "(order, *, constraints=None)"
    assert method_doc(DativeBondForm, "parse") == (
        "(s)", 'Parse a dative-bond-DSL string (e.g. `"1#R(6)"`) into a `DativeBondForm`.')
    assert method_doc(DativeBondForm, "copy") == ("($self)", None)
    assert vars(DativeBondForm)["copy"].__doc__ is None
    assert method_doc(DativeBondForm, "asdict") == (
        "($self)", "The fields as a dict keyed by field name; values are Python objects.")
    assert vars(DativeBondForm)["constraints"].__doc__ == (
        "The dative bond's constraints as a live handle onto this bond: reads borrow\n"
        "the current state, mutators write through to the bond in place.")
    assert not vars(DativeBondForm)["order"].__doc__
    assert DativeBondUpdate.__doc__ == "Attribute updates for a dative bond."
    assert DativeBondUpdate.__text_signature__ == "(*, order=None, constraints=None)"
    assert method_doc(DativeBondUpdate, "parse") == (
        "(s)", "Parse a dative-bond-update DSL string into a `DativeBondUpdate`.")
