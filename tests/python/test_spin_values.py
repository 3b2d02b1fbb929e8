import os
import random
import struct

import pytest

from vesk import _native
from vesk._native import (
    ContradictionError, NumForm as N, SpinState, UnpairedElectrons, UnpairedElectronsForm as F,
    UnpairedElectronsUpdate as U,
)

NS = vars(_native)


@pytest.mark.parametrize("pair", [(0, 1), (1, 2), (2, 1), (2, 3), (254, 255)])
def test_spin_state_accepts(pair):
    s = SpinState(unpaired_electrons=pair[0], multiplicity=pair[1])
    assert (s.unpaired_electrons, s.multiplicity) == pair
    assert repr(s) == f"SpinState(unpaired_electrons={pair[0]}, multiplicity={pair[1]})"
    assert eval(repr(s), NS) == s and hash(eval(repr(s), NS)) == hash(s)


@pytest.mark.parametrize("pair,message", [
    ((2, 2), "2 unpaired electrons, 2 multiplicity incompatible"),
    ((0, 3), "0 unpaired electrons, 3 multiplicity incompatible"),
    ((255, 255), "255 unpaired electrons, 255 multiplicity incompatible"),
    ((-1, 2), "unpaired electrons -1 out of range"),
    ((256, 1), "unpaired electrons 256 out of range"),
    ((300, 0), "unpaired electrons 300 out of range"),
    ((1, 0), "multiplicity 0 out of range"),
    ((1, -3), "multiplicity -3 out of range"),
    ((255, 256), "multiplicity 256 out of range"),
])
def test_spin_state_refuses(pair, message):
    with pytest.raises(ValueError) as info:
        SpinState(unpaired_electrons=pair[0], multiplicity=pair[1])
    assert str(info.value) == message


def test_spin_state_arguments_and_comparison():
    assert SpinState.__text_signature__ == "(*, unpaired_electrons, multiplicity)"
    assert SpinState.__doc__ == "A physically valid unpaired-electron count and spin multiplicity."
    with pytest.raises(TypeError):
        SpinState(1, 2)
    assert SpinState(unpaired_electrons=True, multiplicity=2) == SpinState(unpaired_electrons=1, multiplicity=2)
    with pytest.raises(OverflowError) as info:
        SpinState(unpaired_electrons=2**63, multiplicity=1)
    assert info.value.__notes__ == ["while processing 'unpaired_electrons'"]
    a, b = SpinState(unpaired_electrons=1, multiplicity=2), SpinState(unpaired_electrons=1, multiplicity=2)
    assert a == b and hash(a) == hash(b) and a is not b
    with pytest.raises(TypeError):
        a < SpinState(unpaired_electrons=3, multiplicity=4)
    assert UnpairedElectrons(1, 2) != a and not (UnpairedElectrons(1, 2) == a)


def test_unpaired_electrons():
    assert UnpairedElectrons.__text_signature__ == "(count, multiplicity)"
    assert UnpairedElectrons.__doc__ == "Exact unpaired-electron count and spin multiplicity without physical validation."
    x = UnpairedElectrons(-5, 0)
    assert (x.count, x.multiplicity) == (-5, 0) and repr(x) == "UnpairedElectrons(count=-5, multiplicity=0)"
    assert UnpairedElectrons(1, 2) != UnpairedElectrons(2, 1)
    assert eval(repr(x), NS) == x


def test_form_edges():
    assert F(1, 2) == F(N.Lit(1), N.Lit(2)) and hash(F(1, 2)) == hash(F(N.Lit(1), N.Lit(2)))
    assert repr(F(1, 2)) == "UnpairedElectronsForm(NumForm.Lit(1), NumForm.Lit(2))"
    assert F(1, 2).as_lit() == UnpairedElectrons(1, 2) and F(3, 0).as_lit() == UnpairedElectrons(3, 0)
    g = F(N.LitSet({1}), 2)
    assert g.as_lit() is None and not g.is_ground()
    assert g.normalize().is_ground() and g.normalize().as_lit() == UnpairedElectrons(1, 2)
    assert g != F(1, 2) and g.equiv(F(1, 2))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        F(1, N.LitSet(set())).normalize()
    u = F(N.Undetermined(), N.Undetermined())
    assert u.is_undetermined() and not F(1, N.Undetermined()).is_undetermined()
    assert F(1, 2).meet(F(2, 2)) is None and not F(1, 2).is_compatible(F(2, 2))
    assert F(1, 2).join(F(3, 2)) == F(N.LitSet({1, 3}), 2)
    assert u.matches(F(1, 2)) and not F(1, 2).matches(u)
    with pytest.raises(TypeError) as info:
        F(1, 2).equiv(UnpairedElectrons(1, 2))
    assert info.value.__notes__ == ["while processing 'other'"]
    assert F(1, 2) != UnpairedElectrons(1, 2)
    with pytest.raises(TypeError) as info:
        F("1", 2)
    assert info.value.__notes__ == ["while processing 'count'"]
    assert str(info.value).startswith("failed to extract enum NumLike ('Form | Lit')\n")
    with pytest.raises(TypeError):
        F(1, 2) < F(1, 2)
    f = N.Lit(1)
    h = F(f, 2)
    assert h.count is f and h.count is h.count
    assert eval(repr(h), NS) == h


def test_update_edges():
    f = N.Lit(1)
    assert U(count=f).count is not f and U(count=f).count == f
    assert U().count is None and U().multiplicity is None
    assert repr(U()) == "UnpairedElectronsUpdate(count=None, multiplicity=None)"
    assert U() == U(count=None) and hash(U()) == hash(U(count=None))
    assert U(count=N.Undetermined()) != U() and U(count=N.Undetermined()).count == N.Undetermined()
    assert repr(U(count=N.Undetermined())) == "UnpairedElectronsUpdate(count=NumForm.Undetermined(), multiplicity=None)"
    assert U(count=3).count == N.Lit(3)
    with pytest.raises(TypeError):
        U(3)
    with pytest.raises(TypeError) as info:
        U(multiplicity="x")
    assert info.value.__notes__ == ["while processing 'multiplicity'"]
    assert eval(repr(U(count=2)), NS) == U(count=2)


def test_random_form_properties():
    rng = random.Random(7)

    def comp():
        k = rng.randrange(5)
        if k == 0:
            return N.Undetermined()
        if k == 1:
            return N.Lit(rng.randrange(-2, 4))
        if k == 2:
            return N.LitSet({rng.randrange(-2, 4) for _ in range(rng.randrange(3))})
        return (N.RangeFrom if k == 3 else N.RangeTo)(rng.randrange(-2, 4))

    forms = [F(comp(), comp()) for _ in range(150)]

    def normal(x):
        try:
            return x.normalize()
        except ContradictionError:
            return ContradictionError

    for x in forms:
        n = normal(x)
        if n is not ContradictionError:
            assert n.normalize() == n
        assert eval(repr(x), NS) == x and hash(eval(repr(x), NS)) == hash(x)
    for _ in range(500):
        x, y = rng.choice(forms), rng.choice(forms)
        assert x.equiv(y) == (normal(x) == normal(y))
        assert (x.meet(y) is not None) == x.is_compatible(y)
        assert x.join(y) is not None


def test_hash_streams():
    if os.environ.get("PYTHONHASHSEED") != "0":
        pytest.skip("bytes hash is SipHash-1-3 with zero keys only under PYTHONHASHSEED=0")
    assert hash(SpinState(unpaired_electrons=1, multiplicity=2)) == hash(struct.pack("<BB", 1, 2))
    assert hash(UnpairedElectrons(-1, 2)) == hash(struct.pack("<qq", -1, 2))
    assert hash(F(1, 2)) == hash(struct.pack("<QqQq", 1, 1, 1, 2))
    assert hash(U(count=3)) == hash(struct.pack("<QQqQ", 1, 1, 3, 0))
