"""Classes generated from one declaration: records from their field lists,
tagged unions from their alternatives, conversion traits."""

import struct
import subprocess
import sys
import textwrap

import pytest

t = pytest.importorskip("_vesk_testing")


def notes(info):
    return getattr(info.value, "__notes__", [])


def test_record_class_from_its_field_list():
    s = t.Spin(1, multiplicity=2)
    assert (s.count, s.multiplicity) == (1, 2)
    assert t.Spin.__text_signature__ == "(count, multiplicity)"
    assert t.Spin.__doc__ == "A sample record."
    assert t.Spin.__match_args__ == ("count", "multiplicity")
    assert repr(s) == "Spin(count=1, multiplicity=2)"
    assert s == t.Spin(count=1, multiplicity=2) and s != t.Spin(2, 1)
    assert hash(s) == hash(struct.pack("<qq", 1, 2))
    with pytest.raises(AttributeError):
        s.count = 3
    match s:
        case t.Spin(c, m):
            assert (c, m) == (1, 2)
        case _:
            pytest.fail("no match")


def test_record_constructor_converts_fields_in_order_with_notes():
    with pytest.raises(TypeError) as info:
        t.Spin(1, "x")
    assert notes(info) == ["while processing 'multiplicity'"]
    with pytest.raises(TypeError) as info:
        t.Spin("y", "x")
    assert notes(info) == ["while processing 'count'"]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'multiplicity'"):
        t.Spin(1)


def test_record_field_override():
    b = t.Bag({3, 1}, None)
    assert b.items == {1, 3} and b.name is None
    assert b.items is not b.items  # a new set on every read
    assert repr(t.Bag(set(), "n")) == "Bag(items=set(), name='n')"
    with pytest.raises(TypeError) as info:
        t.Bag([1], None)
    assert str(info.value) == "'list' object is not an instance of 'set'"
    assert notes(info) == ["while processing 'items'"]
    assert t.Bag.__hash__ is None


def test_sequence_variants_iterate_and_unpack():
    x = t.Seq.Two(1, "a")
    a, b = x
    assert (a, b) == (1, "a") and list(x) == [1, "a"] and len(x) == 2
    assert x[1] == "a" and repr(x) == "Seq.Two(1, 'a')"
    with pytest.raises(IndexError, match="tuple index out of range"):
        x[2]
    named = t.Seq.Named(t.Spin(1, 2))
    assert repr(named) == "Seq.Named(spin=Spin(count=1, multiplicity=2))"
    assert named.spin == t.Spin(1, 2) and t.Seq.Named.__match_args__ == ("spin",)
    with pytest.raises(TypeError):
        len(named)
    with pytest.raises(TypeError):
        iter(named)
    with pytest.raises(TypeError):
        named[0]
    # The record is held as a native value: every read makes a new object.
    assert named.spin is not named.spin


def test_union_hash_is_the_structural_stream():
    assert hash(t.Seq.Two(-1, "ab")) == hash(struct.pack("<Qq", 0, -1) + b"ab\xff")
    assert hash(t.Seq.Named(t.Spin(1, 2))) == hash(struct.pack("<Qqq", 1, 1, 2))


def test_generated_classes_are_final_and_immutable():
    for cls in (t.Spin, t.Bag, t.Seq.Two, t.Seq.Named):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    for cls in (t.Spin, t.Bag, t.Seq):
        with pytest.raises(TypeError):
            cls.__repr__ = lambda self: "x"
        assert cls.__module__ == "builtins"


def test_variant_shape_override():
    f = t.Seq.Flag(True)
    assert f.on is True and t.Seq.Flag.__match_args__ == ("on",)
    assert t.Seq.Flag.__text_signature__ == "(on)" and repr(f) == "Seq.Flag(on=True)"
    with pytest.raises(TypeError):
        len(f)
    assert hash(f) == hash(struct.pack("<Q?", 2, True))


def test_hand_written_entries_convert_with_the_note():
    assert t.hand(1) == (1, None) and t.hand(2, b="x") == (2, "x")
    with pytest.raises(TypeError) as info:
        t.hand(1, 2)
    assert notes(info) == ["while processing 'b'"]


def test_receiver_declared_with_another_native_type_stops():
    # Spin.misread's function takes a native type of Spin's size that is not a Spin.
    with pytest.raises(RuntimeError, match="method receiver declared with another native type"):
        t.Spin(1, 2).misread()


# Held objects and read-only forms whose references the collector has cleared
# (their holder is part of a dying cycle): every read raises RuntimeError.
# The clear slot is called as the collector calls it; in a subprocess, so a
# fault crashes the child rather than the test run.
COLLECTOR_CLEARED = textwrap.dedent(
    """
    import ctypes, _vesk_testing as t
    api = ctypes.pythonapi
    api.PyType_GetSlot.restype = ctypes.c_void_p
    api.PyType_GetSlot.argtypes = [ctypes.py_object, ctypes.c_int]
    Py_tp_clear = 51

    def collector_clear(obj):
        clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(api.PyType_GetSlot(type(obj), Py_tp_clear))
        assert clear(obj) == 0

    def outcome(f):
        try:
            f()
            return "no error"
        except RuntimeError as e:
            return str(e)

    held = t.Tree.Wrap(t.Tree.Leaf())
    collector_clear(held)
    live = t.Tree.Wrap(t.Tree.Leaf())
    for f in (lambda: held._0, lambda: held[0], lambda: hash(held), lambda: repr(held), lambda: t.tree_depth(held),
              lambda: held == live, lambda: live == held):
        print("held", outcome(f))

    chain = t.Chain([t.BeadForm(1, "a")])
    form, other = chain.remove_delta(0), chain.remove_delta(0)
    collector_clear(form)
    for f in (lambda: form.attributes, lambda: repr(form), lambda: form == other, lambda: other == form):
        print("form", outcome(f))
    assert form.id == 0
    """
)


def test_collector_cleared_references_raise():
    done = subprocess.run([sys.executable, "-c", COLLECTOR_CLEARED], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split("\n")[:-1]
    assert lines == ["held use of a cleared Python reference"] * 7 + ["form use of a cleared Python reference"] * 4


def test_generated_union_hash_writes_the_variant_index_unless_it_has_one_variant():
    leaf = t.Tree.Leaf()
    assert hash(leaf) == hash(struct.pack("<Q", 0))
    # A held child contributes its own hash.
    assert hash(t.Tree.Wrap(leaf)) == hash(struct.pack("<Qq", 1, hash(leaf)))
    assert hash(t.Tree.Mark(leaf)) == hash(struct.pack("<Qq", 2, hash(leaf)))
    assert hash(t.Solo.Only(-5)) == hash(struct.pack("<q", -5))
    assert t.Solo.Only(-5) == t.Solo.Only(-5) and repr(t.Solo.Only(-5)) == "Solo.Only(-5)"


def test_exclusive_receivers_refuse_read_only_objects():
    r = t.Cell(4).frozen()
    with pytest.raises(TypeError, match="read-only entity form"):
        r.hold(lambda: None)
    assert r.hold_shared(lambda: 3) == 3 and r.get() == 4
