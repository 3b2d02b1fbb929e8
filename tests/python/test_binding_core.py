"""The binding core, through the test-only module _vesk_testing."""

import contextlib
import gc
import inspect
import struct
import sys
import threading
import types
import weakref

import pytest

from vesk import _native

t = pytest.importorskip("_vesk_testing")


@contextlib.contextmanager
def raises(exc, message):
    """Like pytest.raises, with the exact message (notes apart)."""
    with pytest.raises(exc) as info:
        yield info
    assert str(info.value) == message


def notes(info):
    return getattr(info.value, "__notes__", [])


# ---------------------------------------------------------------- integers

INT_CASES = [
    ("to_i8", -(2**7), 2**7 - 1),
    ("to_u8", 0, 2**8 - 1),
    ("to_i16", -(2**15), 2**15 - 1),
    ("to_u16", 0, 2**16 - 1),
    ("to_i32", -(2**31), 2**31 - 1),
    ("to_u32", 0, 2**32 - 1),
    ("to_i64", -(2**63), 2**63 - 1),
    ("to_u64", 0, 2**64 - 1),
]


@pytest.mark.parametrize("fn,lo,hi", INT_CASES)
def test_integer_widths(fn, lo, hi):
    conv = getattr(t, fn)
    assert conv(lo) == lo and conv(hi) == hi
    assert conv(True) == 1 and conv(False) == 0
    for bad in (lo - 1, hi + 1, 2**100, -(2**100)):
        with pytest.raises(OverflowError) as info:
            conv(bad)
        assert notes(info) == ["while processing 'x'"]


def test_integer_accepts_index_and_refuses_float_and_str():
    class Idx:
        def __index__(self):
            return 42

    assert t.to_u32(Idx()) == 42
    for bad in (1.0, "1", None, [1]):
        with pytest.raises(TypeError) as info:
            t.to_i64(bad)
        assert notes(info) == ["while processing 'x'"]


# ---------------------------------------------------------------- bool, str, wrong class

def test_strict_bool_and_str():
    assert t.to_bool(True) is True and t.to_bool(False) is False
    with raises(TypeError, "'int' object is not an instance of 'bool'"):
        t.to_bool(1)
    with raises(TypeError, "'None' is not an instance of 'bool'"):
        t.to_bool(None)
    assert t.to_str("héllo") == "héllo"
    with raises(TypeError, "'bytes' object is not an instance of 'str'"):
        t.to_str(b"x")


def test_wrong_class_names_qualified_names():
    with pytest.raises(TypeError) as info:
        t.Tree.Wrap(t.Shape.Circle(1))
    assert str(info.value) == "'Shape.Circle' object is not an instance of 'Tree'"
    assert notes(info) == ["while processing '_0'"]


# ---------------------------------------------------------------- sequences, sets, tuples

def test_sequences():
    assert t.int_list([1, 2]) == [1, 2]
    assert t.int_list((3,)) == [3]
    assert t.int_list(range(3)) == [0, 1, 2]
    assert t.int_list([]) == []
    with raises(TypeError, "Can't extract `str` to `Vec`") as info:
        t.int_list("ab")
    assert notes(info) == ["while processing 'x'"]
    for bad in ({1}, {1: 2}, iter([1]), (i for i in [1]), None, 5):
        with pytest.raises(TypeError):
            t.int_list(bad)
    with pytest.raises(OverflowError):
        t.int_list([1, 2**64])


def test_absurd_sizes_fail_at_once():
    with pytest.raises(MemoryError):
        t.int_list(range(10**18))
    with pytest.raises(MemoryError):
        t.alloc(2**62)
    with pytest.raises(MemoryError):
        t.alloc(2**38)
    assert t.alloc(10) >= 10


def test_sets():
    assert t.int_set({3, 1}) == [1, 3]
    assert t.int_set(frozenset([2])) == [2]
    with raises(TypeError, "'list' object is not an instance of 'set'"):
        t.int_set([1])


def test_fixed_length_tuples_and_sequences():
    assert t.pair_tuple((1, 2)) == [1, 2]
    with raises(TypeError, "'list' object is not an instance of 'tuple'"):
        t.pair_tuple([1, 2])
    with pytest.raises(ValueError) as info:
        t.pair_tuple((1, 2, 3))
    assert str(info.value) == "expected tuple of length 2, but got tuple of length 3"
    assert notes(info) == ["while processing 'x'"]
    assert t.pair_seq([1, 2]) == [1, 2]
    with raises(ValueError, "expected a sequence of length 2 (got 1)"):
        t.pair_seq((1,))
    with raises(TypeError, "Can't extract `str` to `Vec`"):
        t.pair_seq("ab")


def test_optional():
    assert t.opt_int() is None
    assert t.opt_int(None) is None
    assert t.opt_int(x=4) == 4


def test_union_converter_message():
    assert t.shape_like(3) == t.Shape.Circle(3)
    p = t.Shape.Point()
    assert t.shape_like(p) == p
    with pytest.raises(TypeError) as info:
        t.shape_like("a")
    assert str(info.value) == (
        "failed to extract enum ShapeLike ('Form | Lit')\n"
        "- variant Form (Form): TypeError: failed to extract field ShapeLike::Form.0, caused by "
        "TypeError: 'str' object is not an instance of 'Shape'\n"
        "- variant Lit (Lit): TypeError: failed to extract field ShapeLike::Lit.0, caused by "
        "TypeError: 'str' object cannot be interpreted as an integer"
    )
    assert notes(info) == ["while processing 'x'"]
    with pytest.raises(TypeError, match="caused by OverflowError: out of range integral type conversion attempted"):
        t.shape_like(2**64)


class _Raising:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


class _Endless:
    def __index__(self):
        return t.shape_like(self)


@pytest.mark.parametrize("arg,exc", [
    (_Raising(MemoryError()), MemoryError),
    (_Raising(KeyboardInterrupt()), KeyboardInterrupt),
    (_Endless(), RecursionError),
])
def test_union_converter_passes_fatal_errors_through(arg, exc):
    # Running out of memory or stack, or an interrupt, is no refusal by an arm:
    # it is raised as it is instead of becoming "failed to extract enum".
    with pytest.raises(exc) as info:
        t.shape_like(arg)
    assert "failed to extract enum" not in str(info.value)


# ---------------------------------------------------------------- argument parsing

def test_argument_parsing_errors():
    c = t.Cell(1)
    cases = [
        (lambda: c.configure(), "configure() missing 1 required positional argument: 'a'"),
        (lambda: c.configure(1, 2, 3), "configure() takes 2 positional arguments but 3 were given"),
        (lambda: c.configure(1, e=2), "configure() got an unexpected keyword argument 'e'"),
        (lambda: c.configure(1, a=2), "configure() got multiple values for argument 'a'"),
        (lambda: t.Cell(), "Cell() missing 1 required positional argument: 'value'"),
        (lambda: t.Shape.Rect(1), "Rect() missing 1 required positional argument: '_1'"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_defaults_of_both_kinds():
    c = t.Cell(1)
    assert c.configure(1) == (1, 7, None, False)
    assert c.configure(a=1, b=2, c="x", d=True) == (1, 2, "x", True)
    assert c.configure(1, c=None) == (1, 7, None, False)  # `=None`: None is the default
    for kwargs, name in (({"b": None}, "b"), ({"d": None}, "d")):  # `=...`: None is a type error
        with pytest.raises(TypeError) as info:
            c.configure(1, **kwargs)
        assert notes(info) == [f"while processing '{name}'"]


def test_first_failing_argument_raises():
    with pytest.raises(TypeError) as info:
        t.Cell(0).configure("x", "y", c=1, d=2)
    assert notes(info) == ["while processing 'a'"]
    with pytest.raises(OverflowError) as info:
        t.Cell(0).configure(1, 256, c=1)
    assert notes(info) == ["while processing 'b'"]


def test_text_signatures():
    assert t.Cell.__text_signature__ == "(value)"
    assert t.Cell.__doc__ == "A mutable cell holding one integer."
    assert t.Cell.configure.__text_signature__ == "($self, a, b=..., *, c=None, d=...)"
    assert str(inspect.signature(t.Cell.get)) == "(self, /)"
    assert str(inspect.signature(t.Cell.make)) == "(value)"
    assert t.Cell.make(3).get() == 3
    assert t.Shape.Rect.__text_signature__ == "(_0, _1)"
    assert t.Cell.readonly.__doc__ == "Whether this Python form is retained as a read-only delta value."
    assert str(inspect.signature(t.Shape.Circle)) == "(_0)"


# ---------------------------------------------------------------- classes

def test_module_and_constructorless_classes():
    assert t.Cell.__module__ == "builtins"
    for cls, text in ((t.Opaque, "builtins.Opaque"), (t.Shape, "builtins.Shape"), (t.Color, "builtins.Color")):
        with raises(TypeError, f"cannot create '{text}' instances"):
            cls()


def test_final_and_subclassable_classes():
    for final in (t.Cell, t.Shape.Circle, t.Color):
        with pytest.raises(TypeError):
            type("Sub", (final,), {})
    sub = type("Sub", (t.Shape,), {})
    with raises(TypeError, f"cannot create '{__name__}.Sub' instances"):
        sub()


def test_properties():
    c = t.Cell(1)
    c.value = 5
    assert c.value == 5 and c.get() == 5
    with raises(AttributeError, "property has no deleter"):
        del c.value
    with pytest.raises(TypeError) as info:
        c.value = "x"
    assert notes(info) == ["while processing 'value'"]
    assert c.value == 5
    with pytest.raises(AttributeError):
        c.readonly = True


def test_tagged_union_variants():
    S = t.Shape
    assert S.Circle.__name__ == "Circle" and S.Circle.__qualname__ == "Shape.Circle"
    assert S.Circle.__bases__ == (S,)
    assert not hasattr(t, "Circle")
    assert S.Rect.__match_args__ == ("_0", "_1") and S.Labeled.__match_args__ == ("label",)
    assert S.Point.__match_args__ == () and S.Circle.__match_args__ == ("_0",)
    r = S.Rect(3, 4)
    assert S.Rect(_0=3, _1=4) == r == S.Rect(3, _1=4) and S.Labeled(label="a") == S.Labeled("a")
    assert (len(r), r[0], r[1], r._0, r._1) == (2, 3, 4, 3, 4)
    with raises(IndexError, "tuple index out of range"):
        r[2]
    for key, exc in ((-1, OverflowError), ("0", TypeError), (2**64, OverflowError)):
        with pytest.raises(exc) as info:
            r[key]
        assert notes(info) == ["while processing 'idx'"]
    with pytest.raises(AttributeError):
        r._0 = 1
    assert len(S.Point()) == 0 and not S.Point()
    with pytest.raises(TypeError):
        len(S.Labeled("a"))
    assert repr(r) == "Shape.Rect(3, 4)"
    assert repr(S.Point()) == "Shape.Point()"
    match r:
        case S.Rect(w, h):
            assert (w, h) == (3, 4)
        case _:
            pytest.fail("no match")


def test_equality_policies():
    S = t.Shape
    assert S.Circle(3) == S.Circle(3) and not (S.Circle(3) != S.Circle(3))
    assert S.Circle(3) != S.Circle(4) and S.Circle(3) != S.Rect(3, 3)
    assert S.Circle(3) != 3 and not (S.Circle(3) == 3)
    # Shape's != negates the whole == protocol; Cell's is the direct negation.
    assert S.Circle(3).__eq__(3) is NotImplemented and S.Circle(3).__ne__(3) is True
    assert S.Circle(3).__ne__(S.Circle(3)) is False

    class EqualsAll:
        def __eq__(self, other):
            return True

    assert S.Circle(3).__ne__(EqualsAll()) is False
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(S.Circle(3), op)(S.Circle(3)) is NotImplemented
    with pytest.raises(TypeError):
        S.Circle(1) < S.Circle(2)
    assert t.Cell(1) == t.Cell(1) and t.Cell(1) != t.Cell(2)
    assert t.Cell(1).__eq__(1) is NotImplemented and t.Cell(1).__ne__(1) is NotImplemented
    assert t.Cell.__hash__ is None
    with pytest.raises(TypeError):
        hash(t.Cell(1))


def test_variants_with_alike_values_differ():
    T = t.Tree
    leaf = T.Leaf()
    wrap, mark = T.Wrap(leaf), T.Mark(leaf)
    assert wrap._0 is leaf and mark[0] is leaf
    assert wrap != mark and not (wrap == mark) and mark == T.Mark(T.Leaf())
    assert [x.variant_index for x in (leaf, wrap, mark)] == [0, 1, 2]
    assert repr(mark) == "Tree.Mark(Tree.Leaf())"


def test_hash_is_structural_stream():
    # Circle(3): variant index 1 (u64), then the i64 payload.
    assert hash(t.Shape.Circle(3)) == hash(struct.pack("<Qq", 1, 3))
    assert hash(t.Shape.Rect(-1, 2)) == hash(struct.pack("<Qqq", 2, -1, 2))
    assert hash(t.Shape.Point()) == hash(struct.pack("<Q", 0))
    assert hash(t.Shape.Labeled("ab")) == hash(struct.pack("<Q", 3) + b"ab\xff")
    assert hash(t.Color.Blue) == hash(struct.pack("<Q", 2))


# (CPython hashes the empty bytes to 0, a special case outside the stream hash.)
STREAMS = [
    ([("u8", 255)], b"\xff"),
    ([("u16", 0x1234), ("u32", 7)], struct.pack("<HI", 0x1234, 7)),
    ([("u64", 2**64 - 1), ("i64", -5)], struct.pack("<Qq", 2**64 - 1, -5)),
    ([("i32", -1), ("bool", True), ("bool", False)], struct.pack("<i??", -1, True, False)),
    ([("variant", 3), ("length", 2), ("text", "ab"), ("text", "")], struct.pack("<QQ", 3, 2) + b"ab\xff\xff"),
    ([("text", "x" * 100)], b"x" * 100 + b"\xff"),
]


@pytest.mark.parametrize("items,data", STREAMS)
def test_stream_hash_matches_cpython(items, data):
    assert t.hash_stream(items) == hash(data)


@pytest.mark.parametrize("cls,names,hashable", [
    (t.Color, ["Red", "Green", "Blue"], True),
    (t.Level, ["Low", "High"], False),
])
def test_field_less_enumeration(cls, names, hashable):
    members = [getattr(cls, n) for n in names]
    assert [getattr(cls, n) for n in names] == members and all(getattr(cls, n) is m for n, m in zip(names, members))
    assert [repr(m) for m in members] == [f"{cls.__name__}.{n}" for n in names]
    assert [int(m) for m in members] == list(range(len(names)))
    a, b = members[0], members[1]
    assert a == a and not (a != a) and a != b and not (a == b)
    assert a != 0 and not (a == 0) and a.__eq__(0) is NotImplemented
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(a, op)(b) is NotImplemented
    with pytest.raises(TypeError):
        a < b
    assert not hasattr(a, "__index__")
    with raises(TypeError, f"cannot create 'builtins.{cls.__name__}' instances"):
        cls()
    if hashable:
        assert [hash(m) for m in members] == [hash(struct.pack("<Q", i)) for i in range(len(names))]
    else:
        assert cls.__hash__ is None
        with pytest.raises(TypeError):
            hash(a)


def test_converted_members_are_the_cached_objects():
    assert [t.color(i) for i in range(3)] == [t.Color.Red, t.Color.Green, t.Color.Blue]
    assert all(t.color(i) is m for i, m in enumerate((t.Color.Red, t.Color.Green, t.Color.Blue)))


def test_class_attributes_are_created_with_the_class():
    origin = t.Cell.ORIGIN
    assert type(origin) is t.Cell and origin.get() == 0 and t.Cell.ORIGIN is origin


# ---------------------------------------------------------------- borrows, read-only copies

def test_borrow_conflicts():
    c = t.Cell(1)
    with raises(RuntimeError, "Already mutably borrowed"):
        c.hold(c.get)
    with raises(RuntimeError, "Already borrowed"):
        c.hold_shared(lambda: c.set(2))
    with raises(RuntimeError, "Already borrowed"):
        c.hold(lambda: c.set(2))
    assert c.hold_shared(c.get) == 1
    with raises(RuntimeError, "Already mutably borrowed"):
        c.hold(lambda: c == t.Cell(1))
    assert c.hold_shared(lambda: c == t.Cell(1)) is True
    assert c.get() == 1  # every borrow was released
    c.set(3)
    assert c.value == 3


def test_borrow_conflict_across_threads():
    # A borrow held by one thread (which released the interpreter lock while
    # holding it) refuses the conflicting borrow of another.
    c = t.Cell(1)
    held, done = threading.Event(), threading.Event()
    seen = []

    def other():
        held.wait()
        for call in (c.get, lambda: c.set(2)):
            try:
                call()
            except RuntimeError as e:
                seen.append(str(e))
        done.set()

    def callback():
        held.set()
        done.wait()

    worker = threading.Thread(target=other)
    worker.start()
    c.hold(callback)
    worker.join()
    assert seen == ["Already mutably borrowed", "Already borrowed"]
    c.set(3)
    assert c.get() == 3


def test_borrow_conflict_under_garbage_collection_is_an_error():
    c = t.Cell(1)
    seen = []

    class Finalizer:
        def __del__(self):
            try:
                c.get()
            except RuntimeError as e:
                seen.append(str(e))

    def make_cycle_and_collect():
        a = Finalizer()
        a.self = a
        del a
        gc.collect()

    c.hold(make_cycle_and_collect)
    assert seen == ["Already mutably borrowed"]
    assert c.get() == 1


def test_instance_of_converter_reads_under_a_shared_borrow():
    c = t.Cell(6)
    assert t.cell_value(c) == 6
    assert c.hold_shared(lambda: t.cell_value(c)) == 6
    with pytest.raises(RuntimeError) as info:
        c.hold(lambda: t.cell_value(c))
    assert str(info.value) == "Already mutably borrowed"
    assert notes(info) == ["while processing 'x'"]
    for bad, text in ((t.Shape.Point(), "'Shape.Point' object is not an instance of 'Cell'"),
                      (None, "'None' is not an instance of 'Cell'")):
        with raises(TypeError, text) as info:
            t.cell_value(bad)
        assert notes(info) == ["while processing 'x'"]
    assert c.get() == 6


def test_readonly_copies():
    c = t.Cell(4)
    r = c.frozen()
    assert r.readonly and not c.readonly and r == c and type(r) is t.Cell
    with raises(TypeError, "read-only entity form"):
        r.set(1)
    with raises(TypeError, "read-only entity form"):
        r.value = 1
    c.set(5)
    assert r.get() == 4
    held = [r, c]
    out = t.relist(tuple(held))
    assert type(out) is list and all(a is b for a, b in zip(out, held))
    with pytest.raises(TypeError) as info:
        t.readonly_copy(t.Shape.Point())
    assert notes(info) == ["while processing 'x'"]


def test_readonly_holder():
    c = t.Cell(10)
    held, made = t.readonly_add(c, 5)
    assert (held.readonly, held.get(), made.readonly, made.get(), c.readonly) == (True, 10, True, 15, False)
    assert held is not c and type(held) is type(made) is t.Cell
    for obj in (held, made):
        with raises(TypeError, "read-only entity form"):
            obj.value = 0
    with raises(RuntimeError, "Already mutably borrowed"):
        c.hold(lambda: t.readonly_add(c, 1))
    with pytest.raises(TypeError) as info:
        t.readonly_add(t.Shape.Point(), 1)
    assert notes(info) == ["while processing 'x'"]


# ---------------------------------------------------------------- translation and mappings

def test_exception_translator():
    with pytest.raises(RuntimeError) as info:
        t.raise_stop("atom id out of range")
    assert info.value.args == ("atom id out of range",)
    with pytest.raises(MemoryError) as info:
        t.raise_bad_alloc()
    assert info.value.args == ("out of memory in raise_bad_alloc",)
    with pytest.raises(SystemError, match="boom"):
        t.raise_std("boom")
    with pytest.raises(SystemError):
        t.raise_unknown()


def _raise(exc):
    def call():
        raise exc
    return call


def _set_value(cell, value):
    cell.value = value


def test_refused_allocations_name_the_operation():
    # std::bad_alloc, the converters' refusal of absurd sizes and a
    # MemoryError without message from Python code all name what the
    # trampoline ran: function, method, static method, constructor (of a
    # union's variant too) or property. A message of its own is kept.
    c = t.Cell(1)
    cases = [
        (lambda: c.exhaust(), "Cell.exhaust", []),
        (lambda: t.Cell.exhaust_static(), "Cell.exhaust_static", []),
        (lambda: t.alloc(2**62), "alloc", []),
        (lambda: t.int_list(range(10**18)), "int_list", ["while processing 'x'"]),
        (lambda: c.hold(_raise(MemoryError())), "Cell.hold", []),
        (lambda: t.Cell(_Raising(MemoryError())), "Cell.__new__", ["while processing 'value'"]),
        (lambda: _set_value(c, _Raising(MemoryError())), "Cell.value", ["while processing 'value'"]),
        (lambda: t.Shape.Rect(_Raising(MemoryError()), 1), "Shape.Rect.__new__", ["while processing '_0'"]),
    ]
    for call, operation, notes_ in cases:
        with pytest.raises(MemoryError) as info:
            call()
        assert info.value.args == (f"out of memory in {operation}",)
        assert notes(info) == notes_
    with pytest.raises(MemoryError) as info:
        c.hold(_raise(MemoryError("mine")))
    assert info.value.args == ("mine",)
    assert c.get() == 1


@pytest.mark.parametrize("raw", [b"bad \xc3", b"\xff\xfe tail", "caf\u00e9".encode()])
@pytest.mark.parametrize("fn,exc", [("raise_stop_raw", RuntimeError), ("raise_value_raw", ValueError)])
def test_messages_with_invalid_utf8_keep_their_exception(fn, exc, raw):
    # A native message that quotes input cut inside a character still raises
    # its own exception, with the broken bytes replaced.
    with pytest.raises(exc) as info:
        getattr(t, fn)(raw)
    assert info.value.args == (raw.decode("utf-8", "replace"),)


def test_contradiction_mapping():
    with pytest.raises(_native.ContradictionError) as info:
        t.raise_contradiction()
    assert info.value.args == ("reached a contradiction",)


# ---------------------------------------------------------------- recursion

def deep_tree(depth):
    x = t.Tree.Leaf()
    for _ in range(depth):
        x = t.Tree.Wrap(x)
    return x


def test_deep_nesting_raises_recursion_error():
    x, y = deep_tree(100_000), deep_tree(100_000)
    with pytest.raises(RecursionError):
        hash(x)
    with pytest.raises(RecursionError):
        x == y
    with pytest.raises(RecursionError):
        repr(x)
    with pytest.raises(RecursionError):
        t.tree_depth(x)
    small = deep_tree(10)
    assert t.tree_depth(small) == 10 and small == deep_tree(10) and hash(small) == hash(deep_tree(10))
    assert repr(deep_tree(2)) == "Tree.Wrap(Tree.Wrap(Tree.Leaf()))"


def test_deep_nesting_deallocates_without_recursion():
    x = deep_tree(1_000_000)
    del x  # must not overflow the C stack
    gc.collect()


# ---------------------------------------------------------------- iterators

def test_snapshot_iterator():
    it = t.snapshot([1, "a", None])
    assert type(it).__name__ == "SampleIter" and iter(it) is it
    assert list(it) == [1, "a", None]
    with pytest.raises(StopIteration):
        next(it)
    with raises(TypeError, "cannot create 'builtins.SampleIter' instances"):
        type(it)()
    sentinel = object()
    before = sys.getrefcount(sentinel)
    it = t.snapshot([sentinel])
    del it
    assert sys.getrefcount(sentinel) == before
    it = t.snapshot([sentinel])
    assert next(it) is sentinel
    del it
    assert sys.getrefcount(sentinel) == before


def test_reference_cycles_through_native_objects_are_collected():
    class Holder:
        pass

    h = Holder()
    h.it = t.snapshot([h])
    ref = weakref.ref(h)
    del h
    gc.collect()
    assert ref() is None


# ---------------------------------------------------------------- module execution

EXCEPTION_NAMES = ["ContradictionError", "InvalidStructureError", "ModelConversionError", "MetadataError",
                   "ParseError", "TransactionError", "UnderdeterminedError"]


def public_names(module):
    return [n for n in vars(module) if not n.startswith("_")]


def test_module_execution_order():
    m = types.ModuleType("sample")
    t.exec_into(m, False)
    assert public_names(m) == ["Cell"] + EXCEPTION_NAMES + ["Shape", "Tree"]
    assert m.Cell is t.Cell and m.ParseError is _native.ParseError


def test_module_execution_stops_at_the_first_failure():
    m = types.ModuleType("sample")
    with raises(RuntimeError, "hashable class without a hash"):
        t.exec_into(m, True)
    assert public_names(m) == ["Cell"] + EXCEPTION_NAMES + ["Shape"]


def test_module_execution_refuses_a_non_module():
    with raises(TypeError, "expected a module object"):
        t.exec_into(object(), False)


# ---------------------------------------------------------------- reference counts

class _Idx:
    def __index__(self):
        return 7


def _refcount_cases():
    big = 2**40 + 12345  # not a cached small int
    cell = t.Cell(3)
    return [
        ("to_i64", big, t.to_i64),
        ("to_u8 overflow", big, t.to_u8),
        ("to_u32 __index__", _Idx(), t.to_u32),
        ("to_i64 float", 1.5e300, t.to_i64),
        ("to_str", "héllo wörld", t.to_str),
        ("to_str bytes", b"bytes", t.to_str),
        ("to_bool", big, t.to_bool),
        ("int_list", [big, big], t.int_list),
        ("int_list bad item", [1, "x"], t.int_list),
        ("int_list str", "abc", t.int_list),
        ("int_set", {big}, t.int_set),
        ("int_set list", [big], t.int_set),
        ("pair_tuple", (big, big), t.pair_tuple),
        ("pair_tuple length", (big, big, big), t.pair_tuple),
        ("pair_seq", [big, big], t.pair_seq),
        ("pair_seq length", [big], t.pair_seq),
        ("opt_int", big, t.opt_int),
        ("shape_like form", t.Shape.Rect(1, 2), t.shape_like),
        ("shape_like lit", big, t.shape_like),
        ("shape_like refused", "no", t.shape_like),
        ("cell_value", cell, t.cell_value),
        ("readonly_copy", cell, t.readonly_copy),
        ("readonly_copy refused", t.Shape.Point(), t.readonly_copy),
        ("readonly_add", cell, lambda x: t.readonly_add(x, 1)),
        ("snapshot", [big, "a"], lambda x: list(t.snapshot(x))),
        ("relist", (big, big), t.relist),
        ("Tree.Wrap", t.Tree.Leaf(), t.Tree.Wrap),
        ("Tree.Wrap refused", big, t.Tree.Wrap),
        ("repr", t.Tree.Wrap(t.Tree.Leaf()), repr),
        ("hash", t.Shape.Labeled("x"), hash),
        ("eq", t.Shape.Circle(1), lambda x: x == t.Shape.Circle(1) and x != t.Shape.Circle(2)),
        ("index", t.Shape.Rect(5, 6), lambda x: (x[1], x._0)),
        ("index refused", t.Shape.Rect(5, 6), lambda x: x[9]),
        ("property set", big, lambda x: setattr(t.Cell(0), "value", x)),
        ("property refused", "x", lambda x: setattr(t.Cell(0), "value", x)),
        ("keyword", big, lambda x: cell.configure(a=x, b=3, c="s", d=True)),
        ("unexpected keyword", big, lambda x: cell.configure(1, e=x)),
    ]


@pytest.mark.parametrize("name,arg,call", _refcount_cases(), ids=lambda v: v if isinstance(v, str) else "")
def test_conversions_keep_reference_counts(name, arg, call):
    def run(n):
        for _ in range(n):
            try:
                call(arg)
            except (TypeError, ValueError, OverflowError, IndexError, AttributeError):
                pass

    run(10)
    gc.collect()
    before = sys.getrefcount(arg)
    run(1000)
    gc.collect()
    assert sys.getrefcount(arg) == before
