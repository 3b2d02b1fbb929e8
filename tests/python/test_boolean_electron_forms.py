import os
import struct

import pytest

from vesk import _native
from vesk._native import BooleanForm as B, ElectronCountsForm as E

NS = vars(_native)
U_B, U_E = B.Undetermined(), E.Undetermined()


def test_boolean_form_lattice():
    t, f = B.Lit(True), B.Lit(False)
    assert t.meet(f) is None and t.join(f) == U_B and not t.is_compatible(f)
    assert U_B.matches(U_B) and not t.matches(U_B) and U_B.matches(t) and t.matches(t)
    assert U_B.meet(t) == t and t.meet(U_B) == t and t.meet(t) == t and U_B.join(t) == U_B
    for x in (t, f, U_B):
        n = x.normalize()
        assert n == x and n is not x and eval(repr(x), NS) == x
        assert x.equiv(x) and x.is_undetermined() == (x is U_B) and x.is_ground() == (x is not U_B)
    assert repr(t) == "BooleanForm.Lit(True)" and repr(U_B) == "BooleanForm.Undetermined()"
    assert B.Lit(False) == B.Lit(False) and hash(B.Lit(False)) == hash(B.Lit(False)) and B.Lit(False) != U_B
    assert t != True and not (t == True)
    assert not hasattr(B, "as_lit")
    with pytest.raises(TypeError):
        t < f


@pytest.mark.parametrize("bad", [1, 0, None, "x"])
def test_boolean_lit_needs_bool(bad):
    with pytest.raises(TypeError) as info:
        B.Lit(bad)
    assert info.value.__notes__ == ["while processing '_0'"]


def test_boolean_lit_takes_numpy_bools():
    np = pytest.importorskip("numpy")
    assert B.Lit(np.bool_(True)) == B.Lit(True) and B.Lit(np.bool_(False)) == B.Lit(False)
    with pytest.raises(TypeError, match="'int64' object is not an instance of 'bool'"):
        B.Lit(np.int64(1))


def test_boolean_other_must_be_form():
    with pytest.raises(TypeError) as info:
        B.Lit(True).meet(True)
    assert info.value.__notes__ == ["while processing 'other'"]


def test_electron_counts_form():
    assert E.Lit([]).is_ground() and E.Lit([]).as_lit() == [] and E.Lit([]) != U_E
    assert E.Lit((2, 2)) == E.Lit([2, 2]) and E.Lit(range(3))._0 == [0, 1, 2]
    assert E.Lit([-1])._0 == [-1]
    a, b = E.Lit([2, 2]), E.Lit([2, 2, 2])
    assert a.meet(b) is None and a.join(b) == U_E and not a.is_compatible(b)
    assert U_E.matches(E.Lit([1])) and not E.Lit([1]).matches(U_E) and U_E.matches(U_E)
    assert len(b) == 1 and b[0] == [2, 2, 2]
    assert b._0 is not b._0
    assert U_E.as_lit() is None and repr(E.Lit([])) == "ElectronCountsForm.Lit([])"
    assert E.Lit([2]) != [2]
    for x in (a, b, U_E):
        assert eval(repr(x), NS) == x and x.normalize() == x and hash(eval(repr(x), NS)) == hash(x)


@pytest.mark.parametrize("bad,exc", [("22", TypeError), ({2}, TypeError), (None, TypeError), ([2**64], OverflowError),
                                     ([1.5], TypeError)])
def test_electron_counts_lit_errors(bad, exc):
    with pytest.raises(exc) as info:
        E.Lit(bad)
    assert info.value.__notes__ == ["while processing '_0'"]


def test_hash_streams():
    if os.environ.get("PYTHONHASHSEED") != "0":
        pytest.skip("bytes hash is SipHash-1-3 with zero keys only under PYTHONHASHSEED=0")
    assert hash(B.Lit(True)) == hash(struct.pack("<QB", 1, 1))
    assert hash(U_B) == hash(struct.pack("<Q", 0))
    assert hash(E.Lit([2, 3])) == hash(struct.pack("<QQqq", 1, 2, 2, 3))
