"""The classes of an entity family generated from one trait (a toy family:
beads held by a chain)."""

import gc
import struct

import pytest

t = pytest.importorskip("_vesk_testing")


def notes(info):
    return getattr(info.value, "__notes__", [])


def test_form_is_a_mutable_record_with_setters():
    f = t.BeadForm(1, "a")
    assert t.BeadForm.__text_signature__ == "(charge, label)"
    assert (f.charge, f.label, f.readonly) == (1, "a", False)
    f.charge = 5
    assert f == t.BeadForm(5, "a") and repr(f) == "BeadForm(charge=5, label='a')"
    assert t.BeadForm.__hash__ is None
    with pytest.raises(TypeError) as info:
        f.label = 3
    assert notes(info) == ["while processing 'value'"] and f.label == "a"
    with pytest.raises(AttributeError, match="property has no deleter"):
        del f.charge


def test_update_is_an_immutable_hashable_record():
    u = t.BeadUpdate(None, "x")
    assert (u.charge, u.label) == (None, "x")
    # Optional fields hash as two-variant unions: None 0, Some 1 then the value.
    assert hash(u) == hash(struct.pack("<QQ", 0, 1) + b"x\xff")
    with pytest.raises(AttributeError):
        u.label = "y"


def test_views_are_live_handles_on_the_owner():
    c = t.Chain([t.BeadForm(1, "a"), t.BeadForm(2, "b")])
    views = c.beads
    assert len(views) == 2 and [v.charge for v in views] == [1, 2]
    assert type(iter(views)).__name__ == "BeadViewIter" and not hasattr(t, "BeadViewIter")
    v = views[1]
    assert (v.id, v.label, repr(v), repr(views)) == (1, "b", "BeadView(id=1)", "BeadViews(len=2)")
    v.label = "z"
    assert c.beads[1].label == "z"
    with pytest.raises(IndexError, match="^bead id 2 out of range for 2 beads$"):
        views[2]
    assert views[-1].id == 1 and views[-2].id == 0
    with pytest.raises(IndexError, match="^bead id -3 out of range for 2 beads$"):
        views[-3]
    # An integer beyond 64 bits is out of range as any other.
    with pytest.raises(IndexError, match="^bead id 9223372036854775808 out of range for 2 beads$"):
        views[2**63]
    # A key that is no integer is refused naming the index.
    with pytest.raises(TypeError) as info:
        views["1"]
    assert notes(info) == ["while processing 'index'"]


def test_views_take_whole_values_and_refuse_deletion():
    c = t.Chain([t.BeadForm(1, "a"), t.BeadForm(2, "b")])
    v = c.beads[0]
    c.beads[-2] = t.BeadForm(9, "n")
    assert (v.charge, v.label) == (9, "n")
    with pytest.raises(TypeError) as info:
        c.beads[0] = v
    assert notes(info) == ["while processing 'bead'"]
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del c.beads[0]


def test_view_writes_respect_the_owner_borrow():
    c = t.Chain([t.BeadForm(1, "a")])
    v = c.beads[0]

    class Sneaky:
        def __index__(self):
            v.charge = 3  # converted before the owner is borrowed: no conflict
            return 4

    v.charge = Sneaky()
    assert v.charge == 4


def test_deltas_hold_read_only_forms_and_field_changes():
    c = t.Chain([t.BeadForm(1, "a"), t.BeadForm(2, "b")])
    d = c.remove_delta(1)
    assert type(d) is t.BeadDelta.Remove and type(d).__qualname__ == "BeadDelta.Remove"
    assert d.attributes.readonly and d.attributes is d.attributes
    with pytest.raises(TypeError, match="read-only entity form"):
        d.attributes.charge = 3
    c.beads[1].charge = 7  # the delta holds a copy
    assert d.attributes.charge == 2
    assert repr(d) == "BeadDelta.Remove(id=1, attributes=BeadForm(charge=2, label='b'))"
    fc = t.BeadFieldChange.Charge(1, 2)
    m = t.BeadDelta.ModifyField(0, fc)
    assert m.change is fc and t.BeadDelta.ModifyField.__match_args__ == ("id", "change")
    assert t.BeadFieldChange.Charge.__text_signature__ == "(old, new)"
    assert hash(fc) == hash(struct.pack("<Qqq", 0, 1, 2))
    with pytest.raises(TypeError) as info:
        t.BeadDelta.ModifyField(0, 5)
    assert notes(info) == ["while processing 'change'"]
    form = t.BeadForm(0, "x")
    added = t.BeadDelta.Add(0, form)
    form.charge = 9
    assert added.attributes.charge == 0 and added.attributes is not form


def test_cycles_through_views_are_collected():
    c = t.Chain([t.BeadForm(1, "a")])
    c_views = c.beads
    holder = [c_views]
    holder.append(holder)
    del c, c_views, holder
    gc.collect()


def test_a_table_added_by_another_area():
    assert t.Cell(4).as_bead() == t.BeadForm(4, "cell")
    assert t.Cell.as_bead.__text_signature__ == "($self)"
