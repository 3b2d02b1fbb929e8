"""The binding core against hostile Python code: class changes, attribute
replacement, shared constants, lying lengths, deep nesting on small stacks."""

import struct
import subprocess
import sys
import textwrap

import pytest

t = pytest.importorskip("_vesk_testing")


def message(exc_info):
    return str(exc_info.value)


# ---------------------------------------------------------------- immutable classes

@pytest.mark.parametrize("cls", [t.Cell, t.Shape, t.Color, t.Level, t.Tree, t.Opaque])
def test_classes_refuse_attribute_changes(cls):
    for name in ("__eq__", "__repr__", "anything"):
        with pytest.raises(TypeError):
            setattr(cls, name, lambda *a: True)
    with pytest.raises(TypeError):
        del cls.__repr__
    # Class attributes made with the class are still there.
    if cls is t.Shape:
        assert cls.Circle.__qualname__ == "Shape.Circle"
    if cls is t.Color:
        assert cls.Red is t.color(0)


def test_method_replacement_is_refused():
    with pytest.raises(TypeError):
        t.Cell.get = lambda self: 99
    with pytest.raises(TypeError):
        del t.Cell.get
    assert t.Cell(5).get() == 5


def test_class_of_immutable_instances_cannot_change():
    for obj, other in ((t.Cell(1), t.Opaque), (t.Color.Red, t.Level), (t.Level.Low, t.Color)):
        with pytest.raises(TypeError):
            obj.__class__ = other
    assert t.Color.Red == t.color(0) and repr(t.Level.Low) == "Level.Low"


# ---------------------------------------------------------------- per-instance native type

def _reclassed(obj, cls):
    obj.__class__ = cls  # variant classes stay mutable types: this is allowed
    return obj


CHANGED = [
    ("Tree.Leaf as Tree.Wrap", lambda: _reclassed(t.Tree.Leaf(), t.Tree.Wrap), "'Tree.Wrap' object holds the native value of a 'Tree.Leaf'"),
    ("Shape.Point as Shape.Rect", lambda: _reclassed(t.Shape.Point(), t.Shape.Rect), "'Shape.Rect' object holds the native value of a 'Shape.Point'"),
    ("Shape.Labeled as Shape.Circle", lambda: _reclassed(t.Shape.Labeled("a"), t.Shape.Circle), "'Shape.Circle' object holds the native value of a 'Shape.Labeled'"),
]

OPERATIONS = [
    ("field", lambda x: x._0),
    ("index", lambda x: x[0]),
    ("len", len),
    ("repr", repr),
    ("hash", hash),
    ("eq", lambda x: x == x),
    ("ne", lambda x: x != x),
]


@pytest.mark.parametrize("name,make,text", CHANGED, ids=[c[0] for c in CHANGED])
@pytest.mark.parametrize("op_name,op", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_a_changed_class_never_reads_the_value_as_another_type(name, make, text, op_name, op, ):
    x = make()
    with pytest.raises(TypeError) as info:
        op(x)
    assert message(info) == text


def test_a_changed_class_is_refused_as_an_argument_and_in_comparisons():
    x = _reclassed(t.Tree.Leaf(), t.Tree.Wrap)
    with pytest.raises(TypeError) as info:
        t.Tree.Wrap(x)
    assert message(info) == "'Tree.Wrap' object holds the native value of a 'Tree.Leaf'"
    assert info.value.__notes__ == ["while processing '_0'"]
    with pytest.raises(TypeError):
        t.tree_depth(x)
    with pytest.raises(TypeError):
        x.variant_index
    # The other operand of a native == is checked too.
    with pytest.raises(TypeError):
        t.Tree.Wrap(t.Tree.Leaf()) == x
    # Restoring the class makes the object whole again.
    x.__class__ = t.Tree.Leaf
    assert x == t.Tree.Leaf() and x.variant_index == 0


def test_a_python_subclass_cannot_run_inside_native_equality():
    class Sneaky(t.Shape):
        __slots__ = ()

        def __eq__(self, other):
            return True

    p = t.Shape.Point()
    try:
        p.__class__ = Sneaky  # CPython 3.11 refuses it (the deallocators differ)
    except TypeError:
        return
    with pytest.raises(TypeError):
        p != t.Shape.Point()  # the native != would otherwise call Sneaky.__eq__
    with pytest.raises(TypeError):
        t.Shape.Point() == p


def test_a_held_read_only_object_is_checked_when_read_back():
    # A native value keeps a read-only object that Python code also has.
    assert t.readonly_shape(t.Shape.Rect(2, 3), lambda held: None) == 2
    with pytest.raises(TypeError) as info:
        t.readonly_shape(t.Shape.Point(), lambda held: _reclassed(held, t.Shape.Rect))
    assert message(info) == "'Shape.Rect' object holds the native value of a 'Shape.Point'"


def test_a_null_result_without_an_error_becomes_an_error():
    with pytest.raises(RuntimeError) as info:
        t.no_result()
    assert message(info) == "native call returned no object and set no error"


# ---------------------------------------------------------------- shared constants

def test_class_constants_cannot_be_changed():
    origin = t.Cell.ORIGIN
    for change in (lambda: origin.set(5), lambda: setattr(origin, "value", 5), lambda: origin.hold(lambda: None)):
        with pytest.raises(TypeError) as info:
            change()
        assert message(info) == "cannot change a shared class constant"
    assert origin.get() == 0 and t.Cell.ORIGIN.value == 0 and t.Cell.ORIGIN is origin
    # Reading works as usual, and a copy is an ordinary cell.
    assert origin.hold_shared(origin.get) == 0 and origin == t.Cell(0)
    mine = t.Cell.make(origin.get())
    mine.set(3)
    assert mine.get() == 3 and origin.get() == 0
    frozen = origin.frozen()
    assert frozen.readonly and frozen.get() == 0


# ---------------------------------------------------------------- lying lengths

class LyingLength:
    """A sequence that claims 2**36 items and has three."""

    def __len__(self):
        return 2**36

    def __getitem__(self, i):
        if i < 3:
            return i
        raise IndexError(i)


def test_a_lying_length_reserves_little_and_fails_with_the_item_error():
    # Reserving 2**36 items up front would ask for 512 GB.
    with pytest.raises(IndexError) as info:
        t.int_list(LyingLength())
    assert info.value.__notes__ == ["while processing 'x'"]
    with pytest.raises(IndexError):
        t.relist(LyingLength())
    with pytest.raises(IndexError):
        t.snapshot(LyingLength())


def test_reservations_are_capped():
    cap = (1 << 20) // 8
    assert t.alloc(2**36) <= cap
    assert 10 <= t.alloc(10) <= cap
    for absurd in (2**38, 2**62):
        with pytest.raises(MemoryError):
            t.alloc(absurd)
    # Sequences that tell the truth still convert whole.
    assert t.int_list(range(3 * cap)) == list(range(3 * cap))


# ---------------------------------------------------------------- one-variant hash rule

@pytest.mark.parametrize("b", [True, False])
def test_a_one_variant_union_hashes_like_its_field(b):
    assert t.one_variant_hash(b) == hash(struct.pack("<?", b))


# ---------------------------------------------------------------- recursion on small stacks

def test_deep_nesting_on_a_small_thread_stack_raises_recursion_error():
    # The recursion limit bounds native recursion; at the default limit a
    # thread stack of 256 KB is enough (docs/conventions.md). In a child
    # process, so a regression crashes the child only.
    code = textwrap.dedent("""
        import threading, _vesk_testing as t
        def deep(n):
            x = t.Tree.Leaf()
            for _ in range(n):
                x = t.Tree.Wrap(x)
            return x
        x, y = deep(100_000), deep(100_000)
        out = []
        def run():
            for f in (lambda: hash(x), lambda: x == y, lambda: repr(x), lambda: t.tree_depth(x)):
                try:
                    f()
                    out.append("no error")
                except RecursionError:
                    out.append("RecursionError")
        threading.stack_size(256 * 1024)
        th = threading.Thread(target=run)
        th.start()
        th.join()
        print(",".join(out))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == ",".join(["RecursionError"] * 4)


# ---------------------------------------------------------------- claimed classes

class _ListClaimingCircle(list):
    @property
    def __class__(self):
        return t.Shape.Circle


class _ObjectClaimingCircle:
    @property
    def __class__(self):
        return t.Shape.Circle


@pytest.mark.parametrize("cls", [_ListClaimingCircle, _ObjectClaimingCircle])
def test_claimed_class_is_no_instance(cls):
    # isinstance follows `__class__`; an argument check goes by the real type,
    # since it reads the native value of what it accepts.
    obj = cls()
    assert isinstance(obj, t.Shape.Circle)
    with pytest.raises(TypeError) as info:
        t.shape_like(obj)
    assert str(info.value) == (
        "failed to extract enum ShapeLike ('Form | Lit')\n"
        "- variant Form (Form): TypeError: failed to extract field ShapeLike::Form.0, caused by "
        f"TypeError: '{cls.__qualname__}' object is not an instance of 'Shape'\n"
        "- variant Lit (Lit): TypeError: failed to extract field ShapeLike::Lit.0, caused by "
        f"TypeError: '{cls.__qualname__}' object cannot be interpreted as an integer"
    )
