# The constraint values of the entity families: aromatic and multicenter
# valence values and forms, the flag-or-value arguments, ring scopes and ring
# memberships, and the constraint forms and keys.
import pytest

import _vesk_native_testing as nt
from vesk._native import (
    AromaticValence,
    AromaticValenceForm as A,
    ContradictionError,
    MulticenterValence,
    MulticenterValenceForm as M,
    NumForm as N,
    PredExpr,
    RelOp,
    ArithExpr,
    StereoCoset,
    TetrahedralConfiguration,
    TetrahedralStereoForm as TF,
)


def empty_count():
    return N.LitSet(set())


# ---------------------------------------------------------------- valence values


TWINS = [(A, AromaticValence, "NotAromatic", "Aromatic"), (M, MulticenterValence, "NotMulticenter", "Multicenter")]


@pytest.mark.parametrize("form,ground,absent,present", TWINS)
def test_valence_twins_behave_alike(form, ground, absent, present):
    P = getattr(form, present)
    X = getattr(form, absent)
    n = N.Lit(3)
    assert P(n)._0 is n and P(n)[0] is n
    # An integer count is kept and read as a new NumForm.Lit each time.
    by_int = P(3)
    assert by_int._0 == N.Lit(3) and by_int._0 is not by_int._0
    assert by_int == P(n) and hash(by_int) == hash(P(n))
    assert P(True) == P(1)
    assert repr(P(3)) == f"{form.__name__}.{present}(NumForm.Lit(3))"
    assert repr(X()) == f"{form.__name__}.{absent}()"
    assert len(X()) == 0 and len(P(3)) == 1
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        P(3)[1]
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        X()[0]
    # Lattice.
    assert X().meet(P(0)) is None and not X().is_compatible(P(0))
    assert X().join(P(0)) == form.Undetermined()
    assert P(2).join(P(3)) == P(N.LitSet({2, 3}))
    assert P(2).meet(P(3)) is None
    for x in (X(), P(2), P(N.RangeFrom(1)), form.Undetermined()):
        assert form.Undetermined().meet(x) == x
    assert form.Undetermined().matches(X())
    assert not X().matches(form.Undetermined()) and not P(2).matches(form.Undetermined())
    u = P(N.Undetermined())
    assert not u.is_undetermined() and not u.is_ground() and u.as_lit() is None
    s = P(N.LitSet({3}))
    assert not s.is_ground() and s.as_lit() is None
    assert s.normalize() == P(3) and s.normalize().as_lit() == getattr(ground, present)(3)
    assert s.equiv(P(3)) and s != P(3)
    assert X().as_lit() == getattr(ground, absent)()
    # A count that admits nothing.
    bad = P(empty_count())
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        bad.normalize()
    assert bad.meet(P(1)) is None and bad.join(P(1)) == form.Undetermined()
    assert bad.equiv(P(empty_count())) and not bad.equiv(P(1))
    assert not form.Undetermined().matches(bad)
    # Results are new objects holding NumForm counts.
    r = P(3).normalize()
    assert isinstance(r._0, N) and r._0 is r._0
    # Ground values.
    G = getattr(ground, present)
    assert G(4).valence_count() == 4 and getattr(ground, absent)().valence_count() == 0
    assert G(-2)._0 == -2 and G(5)[0] == 5
    with pytest.raises(OverflowError):
        G(2**63)
    with pytest.raises(TypeError):
        P(2**63)
    with pytest.raises(TypeError):
        P.meet(P(1), G(1))


def test_twins_hash_alike_but_never_compare_equal():
    pairs = [
        (AromaticValence.Aromatic(3), MulticenterValence.Multicenter(3)),
        (AromaticValence.NotAromatic(), MulticenterValence.NotMulticenter()),
        (A.Aromatic(3), M.Multicenter(3)),
        (A.Undetermined(), M.Undetermined()),
    ]
    for a, m in pairs:
        assert hash(a) == hash(m) and a != m and not (a == m)
    assert AromaticValence.Aromatic(3) != A.Aromatic(3)
    with pytest.raises(TypeError):
        A.Aromatic(1).meet(M.Multicenter(1))
    with pytest.raises(TypeError):
        A.Aromatic(1) < A.Aromatic(2)


def test_valence_hash_streams():
    # hash_native of the native value: variant index as u64, then the count.
    assert hash(A.Undetermined()) == hash(A.Undetermined())
    assert hash(AromaticValence.Aromatic(7)) == hash(AromaticValence.Aromatic(7))
    assert len({hash(A.Undetermined()), hash(A.NotAromatic()), hash(A.Aromatic(0))}) == 3


# ---------------------------------------------------------------- flag-or-value arguments

# The test module holds its own copy of the classes.
LIKES = [
    (nt.aromatic_valence_like, "AromaticValenceLike", "Value", nt.AromaticValenceForm.NotAromatic(),
     nt.AromaticValenceForm.Aromatic(0), "aromatic_valence = True is not meaningful; use an int count or False"),
    (nt.multicenter_valence_like, "MulticenterValenceLike", "Value", nt.MulticenterValenceForm.NotMulticenter(),
     nt.MulticenterValenceForm.Multicenter(0),
     "multicenter_valence = True is not meaningful; use an int count or False"),
    (nt.tetrahedral_stereo_like, "TetrahedralStereoLike", "Config", nt.TetrahedralStereoForm.NotStereo(), None,
     "tetrahedral_stereo = True is not meaningful; use TetrahedralConfiguration.Ccw/Cw or False"),
]


@pytest.mark.parametrize("conv,name,value_arm,when_false,zero,true_text", LIKES)
def test_flag_or_value_arguments(conv, name, value_arm, when_false, zero, true_text):
    assert conv(False) == when_false
    with pytest.raises(ValueError) as e:
        conv(True)
    assert str(e.value) == true_text
    with pytest.raises(TypeError) as e:
        conv(None)
    text = str(e.value)
    assert text.startswith(f"failed to extract enum {name} ('Flag | {value_arm} | Form')")
    assert f"{name}::Flag" in text and f"{name}::{value_arm}" in text and f"{name}::Form" in text
    if zero is not None:
        assert conv(0) == zero
        assert conv(nt.NumForm.RangeTo(3)) == type(zero)(nt.NumForm.RangeTo(3))
        form = type(zero)(nt.NumForm.Lit(2))
        assert conv(form) == form
    else:
        TF_ = nt.TetrahedralStereoForm
        assert conv(nt.TetrahedralConfiguration.Ccw) == TF_.Stereo(nt.StereoCoset.Lit(0))
        assert conv(nt.TetrahedralConfiguration.Cw) == TF_.Stereo(nt.StereoCoset.Lit(1))
        assert conv(TF_.Undetermined()) == TF_.Undetermined()
        with pytest.raises(TypeError):
            conv(1)
