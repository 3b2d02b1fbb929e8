# The atom's value classes: element and isotope-mass forms, the atom form and
# the atom update, with their texts and argument converters.
import struct

import pytest

import _vesk_native_testing as nt
import vesk._native as native
from vesk._native import (
    AtomConstraintForm as ACF,
    AtomConstraintsForm,
    AtomForm,
    AtomUpdate,
    ContradictionError,
    Element,
    ElementForm as EF,
    IsotopeMass,
    IsotopeMassForm as IF,
    MemOp,
    NumForm as N,
    ParseError,
    UnpairedElectronsForm,
    UnpairedElectronsUpdate,
)

C, NI, O = Element("C"), Element("N"), Element("O")


def notes(info):
    return getattr(info.value, "__notes__", [])


def samples(table):
    """The native samples of a table, as objects of the test module's copies of
    the classes (compared and evaluated there)."""
    return [nt.native_sample(table, i) for i in range(nt.sample_count(table))]


# ---------------------------------------------------------------- element and isotope-mass forms


def test_element_form_variants():
    assert EF.Lit.__qualname__ == "ElementForm.Lit" and EF.Var.__text_signature__ == "(_0, _1)"
    with pytest.raises(TypeError, match="cannot create"):
        EF()
    f = EF.Var("x", None)
    assert (len(f), f[0], f[1]) == (2, "x", None)
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        f[2]
    with pytest.raises(OverflowError):
        f[-1]
    assert not EF.Undetermined() and bool(EF.Lit(C))
    s = EF.LitSet({C})._0
    s.add(NI)
    assert EF.LitSet({C})._0 == {C}
    assert EF.LitSet(frozenset({C})) == EF.LitSet({C})
    for bad in (lambda: EF.Lit("C"), lambda: EF.LitSet([C])):
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 3"):
        EF.Var("x", (MemOp.In, {C}, 1))
    assert repr(EF.Lit(C)) == "ElementForm.Lit(Element('C'))" and repr(EF.Undetermined()) == "ElementForm.Undetermined()"
    assert repr(EF.Var("x", None)) == "ElementForm.Var('x', None)"


def test_element_form_lattice():
    assert EF.LitSet({C}) != EF.Lit(C) and EF.LitSet({C}).equiv(EF.Lit(C))
    assert not EF.LitSet({C}).is_ground() and EF.LitSet({C}).as_lit() is None
    assert EF.LitSet({C}).normalize() == EF.Lit(C) and EF.Lit(C).as_lit() == C
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        EF.LitSet(set()).normalize()
    assert EF.LitSet(set()).equiv(EF.LitSet(set())) and not EF.LitSet(set()).equiv(EF.Undetermined())
    assert not EF.LitSet(set()).is_compatible(EF.Undetermined()) and EF.LitSet(set()).meet(EF.Lit(C)) is None
    assert not EF.NotSet(set()).is_undetermined() and EF.NotSet(set()).normalize() == EF.Undetermined()
    assert EF.Lit(C).join(EF.Lit(NI)) == EF.LitSet({C, NI}) and EF.Lit(C).meet(EF.Lit(NI)) is None
    assert EF.Undetermined().matches(EF.Lit(C)) and not EF.Lit(C).matches(EF.Undetermined())
    assert EF.Var("x", None) != EF.Var("x", (MemOp.In, {C}))
    assert hash(EF.Var("x", (MemOp.In, {C, NI}))) == hash(EF.Var("x", (MemOp.In, {NI, C})))
    assert EF.Lit(C) != 6 and not (EF.Lit(C) == 6)
    with pytest.raises(TypeError):
        EF.Lit(C) < EF.Lit(NI)
    with pytest.raises(TypeError) as info:
        EF.Lit(C).equiv(C)
    assert notes(info) == ["while processing 'other'"]
    methods = [name for name, v in vars(EF).items() if type(v).__name__ == "method_descriptor"]
    assert methods[:3] == ["as_lit", "normalize", "equiv"]


def test_isotope_mass_forms():
    assert IF.LitSet({12}) != IF.Lit(12) and IF.LitSet({12}).equiv(IF.Lit(12))
    assert IF.Natural().as_lit() == IsotopeMass.Natural() and IF.Lit(13).as_lit() == IsotopeMass.MassNumber(13)
    assert IF.Undetermined().as_lit() is None and IF.LitSet({12}).normalize() == IF.Lit(12)
    for contradictory in (IF.LitSet(set()), IF.Var("x", set())):
        with pytest.raises(ContradictionError):
            contradictory.normalize()
    assert IF.LitSet(set()).equiv(IF.Var("x", set())) and not IF.LitSet(set()).equiv(IF.Undetermined())
    assert IF.LitSet(set()).join(IF.Lit(3)) == IF.Undetermined() and IF.LitSet(set()).meet(IF.Lit(3)) is None
    assert IF.Var("x", {12}).normalize() == IF.Var("x", {12}) and IF.Var("x", None) != IF.Var("x", set())
    assert IF.Lit(12).join(IF.Lit(13)) == IF.LitSet({12, 13}) and IF.Natural().join(IF.Lit(12)) == IF.Undetermined()
    assert IF.LitSet({12, 13}).meet(IF.LitSet({13, 14})) == IF.Lit(13) and IF.Natural().meet(IF.Lit(12)) is None
    assert IF.Undetermined().matches(IF.Var("x", None)) and not IF.Var("x", None).matches(IF.Undetermined())
    assert IF.LitSet({12, 13}).matches(IF.LitSet({12})) and not IF.LitSet({12, 13}).matches(IF.LitSet(set()))
    with pytest.raises(OverflowError):
        IF.Lit(-1)
    with pytest.raises(TypeError):
        IF.Var("x")
    with pytest.raises(TypeError):
        IF.LitSet([12])
    assert IsotopeMass.MassNumber(12) != IF.Lit(12) and IsotopeMass.MassNumber(13)[0] == 13
    assert repr(IF.Var("x", None)) == "IsotopeMassForm.Var('x', None)" and repr(IF.Lit(13)) == "IsotopeMassForm.Lit(13)"
    # The structural stream: the variant index (u64), then the mass number (u32).
    assert hash(IsotopeMass.MassNumber(13)) == hash(struct.pack("<QI", 1, 13))
    assert hash(IsotopeMass.Natural()) == hash(struct.pack("<Q", 0))


@pytest.mark.parametrize("table", ["element_form", "isotope_mass_form"])
def test_value_form_samples_round_trip(table):
    for i, f in enumerate(samples(table)):
        assert nt.native_sample_equals(table, i, f)
        assert hash(f) == nt.native_sample_hash(table, i)
        assert eval(repr(f), vars(nt)) == f


# ---------------------------------------------------------------- ElementLike and IsotopeMassLike


def test_like_converters_name_every_arm():
    with pytest.raises(TypeError) as info:
        AtomForm("C")
    text = str(info.value)
    assert text.startswith("failed to extract enum ElementLike ('Form | Lit')")
    assert "\n- variant Form (Form): TypeError: failed to extract field ElementLike::Form.0, caused by " in text
    assert "\n- variant Lit (Lit): TypeError: failed to extract field ElementLike::Lit.0, caused by " in text
    assert notes(info) == ["while processing 'element'"]
    for bad in (IsotopeMass.MassNumber(13), "13", -1, 2**32):
        with pytest.raises(TypeError, match=r"^failed to extract enum IsotopeMassLike \('Form \| Lit'\)"):
            AtomForm(C, isotope_mass=bad)
    assert AtomForm(C, isotope_mass=13).isotope_mass == IF.Lit(13)
    assert AtomForm(EF.Lit(C)) == AtomForm(C)


# ---------------------------------------------------------------- AtomForm


def unreadable_empty_set(f):
    """The atom grammar writes an empty literal set as `{}` but does not read it
    back; only contradictory forms hold one."""
    if "{}" not in str(f):
        return False
    with pytest.raises(Exception, match="^reached a contradiction$"):  # the test module's own class
        f.normalize()
    return True


def read_back(f):
    """What the text of a sample reads back as: the text carries no
    undetermined constraint entry (`update` with itself drops exactly those)."""
    expected = f.copy()
    expected.constraints.update(expected.constraints)
    return expected


def test_atom_form_fields_and_defaults():
    f = AtomForm(C)
    assert (f.charge, f.implicit_hydrogens, f.lone_pairs) == (N.Undetermined(),) * 3
    assert f.unpaired_electrons == UnpairedElectronsForm(N.Undetermined(), N.Undetermined())
    assert len(f.constraints) == 0 and not f.readonly and not f.is_undetermined()
    assert AtomForm(C, charge=-1).charge == N.Lit(-1)
    assert list(f.asdict()) == ["element", "isotope_mass", "charge", "implicit_hydrogens", "lone_pairs",
                                "unpaired_electrons", "constraints"]
    for call, name in ((lambda: AtomForm(C, charge="x"), "charge"), (lambda: AtomForm("C"), "element")):
        with pytest.raises(TypeError) as info:
            call()
        assert notes(info) == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        AtomForm(C, 0)
    f.charge = 2
    assert f.charge == N.Lit(2) and f.charge is not f.charge
    with pytest.raises(TypeError) as info:
        f.charge = None
    assert notes(info) == ["while processing 'value'"]
    with pytest.raises(AttributeError, match="property has no deleter"):
        del f.charge
    with pytest.raises(AttributeError):
        f.readonly = True
    with pytest.raises(TypeError):
        hash(f)
    with pytest.raises(TypeError):
        f < f
    assert f != 5 and repr(f) == f"AtomForm.parse('{f}')"
    with pytest.raises(ParseError):
        AtomForm.parse("not an atom ((")
    with pytest.raises(TypeError) as info:
        AtomForm.parse(5)
    assert notes(info) == ["while processing 's'"]
    assert AtomForm(C).meet(AtomForm(NI)) is None and not AtomForm(C).is_compatible(AtomForm(NI))
    assert AtomForm(C).matches(AtomForm(C, charge=0, implicit_hydrogens=4, lone_pairs=0))


def test_atom_form_constraints_are_live_and_snapshot_on_assignment():
    f = AtomForm(C)
    v = f.constraints
    v.valence = 4
    assert f.constraints.valence == N.Lit(4) and f.asdict()["constraints"] == {"valence": N.Lit(4)}
    f.constraints = f.constraints  # read before the write borrow
    assert f.constraints.valence == N.Lit(4)
    cs = AtomConstraintsForm([ACF.Degree(N.Lit(2))])
    f.constraints = cs
    cs.set(ACF.Valence(N.Lit(1)))
    assert len(f.constraints) == 1 and f.constraints.degree == N.Lit(2)
    with pytest.raises(TypeError):
        f.constraints = [ACF.Degree(N.Lit(2))]


def test_read_only_form_refuses_every_write():
    # Read-only forms come from the test module, as objects of its classes.
    AtomForm, AtomConstraintsForm, ACF, N = nt.AtomForm, nt.AtomConstraintsForm, nt.AtomConstraintForm, nt.NumForm
    f = AtomForm(nt.Element("C"), charge=1)
    f.constraints.valence = 4
    ro = nt.readonly_atom_form(f)
    assert ro.readonly and ro == f and ro.copy() == f and not ro.copy().readonly
    for name, value in (("charge", 2), ("element", nt.Element("N")), ("constraints", ro.constraints)):
        with pytest.raises(TypeError, match="^read-only entity form$"):
            setattr(ro, name, value)
    with pytest.raises(TypeError) as info:  # the value is converted first
        ro.charge = "x"
    assert notes(info) == ["while processing 'value'"]
    view = ro.constraints
    key = nt.AtomConstraintKey.Valence()
    writes = [
        lambda: view.set(ACF.Degree(N.Lit(1))),
        lambda: view.pop(key),
        lambda: view.pop(nt.AtomConstraintKey.Degree()),
        lambda: view.update([]),
        lambda: view.update(AtomConstraintsForm([])),
        lambda: view.__delitem__(key),
        lambda: setattr(view, "degree", 3),
        lambda: setattr(view, "ring_count", 3),
        lambda: view.ring_size_count.__setitem__(6, 1),
        lambda: view.ring_size_count.__delitem__(6),
    ]
    for write in writes:
        with pytest.raises(TypeError, match="^read-only entity form$"):
            write()
    assert view.valence == N.Lit(4) and len(view) == 1 and ro == f


def test_atom_form_samples_round_trip_through_text_and_repr():
    for i, f in enumerate(samples("atom_form")):
        assert nt.native_sample_equals("atom_form", i, f)
        if unreadable_empty_set(f):
            continue
        g = nt.AtomForm.parse(str(f))
        if "#T" in str(f):  # a literal coset term is written as its coset number
            assert g.equiv(f)
        else:
            assert g == read_back(f), str(f)
        assert eval(repr(f), vars(nt)) == g and str(g) == str(f)


# ---------------------------------------------------------------- AtomUpdate


def test_atom_update():
    u = AtomUpdate()
    assert (u.element, u.isotope_mass, u.charge, u.implicit_hydrogens, u.lone_pairs) == (None,) * 5
    assert u.unpaired_electrons == UnpairedElectronsUpdate() and len(u.constraints) == 0
    assert AtomUpdate(charge=N.Undetermined()).charge == N.Undetermined()
    assert AtomUpdate(charge=N.Undetermined()) != u
    assert AtomUpdate(charge=0) == AtomUpdate(charge=N.Lit(0)) and hash(AtomUpdate(charge=0)) == hash(
        AtomUpdate(charge=N.Lit(0)))
    assert AtomUpdate(element=O) == AtomUpdate(element=EF.Lit(O))
    with pytest.raises(TypeError):
        AtomUpdate(O)
    with pytest.raises(TypeError) as info:
        AtomUpdate(constraints=AtomForm(C).constraints)
    assert notes(info) == ["while processing 'constraints'"]
    cs = AtomConstraintsForm([ACF.Degree(N.Lit(2))])
    u = AtomUpdate(constraints=cs, unpaired_electrons=UnpairedElectronsUpdate(count=1))
    cs.set(ACF.Valence(N.Lit(1)))
    u.constraints.set(ACF.Valence(N.Lit(1)))
    assert len(u.constraints) == 1 and u.unpaired_electrons == UnpairedElectronsUpdate(count=1)
    with pytest.raises(AttributeError):
        u.charge = 1
    with pytest.raises(TypeError):
        AtomUpdate() < AtomUpdate()
    assert AtomUpdate() != 0 and repr(u) == f"AtomUpdate.parse('{u}')"
    with pytest.raises(ParseError):
        AtomUpdate.parse("((")


def test_atom_update_samples_round_trip():
    for i, u in enumerate(samples("atom_update")):
        assert nt.native_sample_equals("atom_update", i, u)
        assert hash(u) == nt.native_sample_hash("atom_update", i)
        if "{}" in str(u):
            continue  # an empty set: see unreadable_empty_set
        v = nt.AtomUpdate.parse(str(u))
        assert v == u or "#T" in str(u), str(u)
        assert eval(repr(u), vars(nt)) == v and str(v) == str(u)
