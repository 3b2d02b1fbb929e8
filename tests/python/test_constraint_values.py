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


# ---------------------------------------------------------------- native round trips

UNHASHABLE = {"relational_constraint", "molecule_constraint", "constraint", "atom_form", "bond_form", "dative_bond_form"}


# Native -> Python -> native is the identity over every sample table, and hash
# is the native structural hash; equal objects hash alike.
@pytest.mark.parametrize("table", nt.sample_tables())
def test_native_samples_round_trip(table):
    objs = [nt.native_sample(table, i) for i in range(nt.sample_count(table))]
    assert objs
    hashable = table not in UNHASHABLE
    for i, o in enumerate(objs):
        assert nt.native_sample_equals(table, i, o), (table, i, o)
        if hashable:
            assert hash(o) == nt.native_sample_hash(table, i)
        else:
            with pytest.raises(TypeError):
                hash(o)
        assert nt.native_sample(table, i) == o and nt.native_sample(table, i) is not o
        assert repr(o) == repr(nt.native_sample(table, i))
    # Distinct samples are unequal (pairs over a bounded subset of long tables).
    picked = list(enumerate(objs))
    if len(picked) > 120:
        picked = picked[::max(1, len(picked) // 120)]
    for i, a in picked:
        for j, b in picked:
            assert (a == b) == (i == j)
            assert (a != b) == (not (a == b))


def test_atom_samples_cover_every_kind():
    forms = [nt.native_sample("atom_constraint", i) for i in range(nt.sample_count("atom_constraint"))]
    assert {type(f).__name__ for f in forms} == {
        "Valence", "DonatedPairs", "AcceptedPairs", "AromaticValence", "MulticenterValence", "TetrahedralStereo",
        "Degree", "TotalDegree", "TotalValence", "RingDegree", "RingValence", "TotalHydrogens", "RingMembership"}
    keys = [nt.native_sample("atom_constraint_key", i) for i in range(nt.sample_count("atom_constraint_key"))]
    assert len(keys) == 13 + 3  # twelve bare kinds, ring membership of All and three sizes
    for f in forms:
        assert f.key == f.key and f.key is not f.key and hash(f.key) == hash(f.key)


def test_atom_list_builders_follow_kind_order():
    keys = list(nt.atom_keys_iter())
    names = [type(k).__name__ for k in keys]
    assert names[:12] == ["Valence", "DonatedPairs", "AcceptedPairs", "AromaticValence", "MulticenterValence",
                          "TetrahedralStereo", "Degree", "TotalDegree", "TotalValence", "RingDegree",
                          "RingValence", "TotalHydrogens"]
    S = nt.RingScope
    assert [k._0 for k in keys[12:]] == [S.All(), S.Size(0), S.Size(6), S.Size(255)]
    values = list(nt.atom_values_iter())
    assert [v.key for v in values] == keys
    items = nt.atom_items_iter()
    assert iter(items) is items
    pairs = list(items)
    assert all(type(p) is tuple and len(p) == 2 for p in pairs)
    assert [p[0] for p in pairs] == keys and [p[1] for p in pairs] == values
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(items)
    assert nt.atom_ring_sizes() == [0, 6, 255]


# ---------------------------------------------------------------- ring scope and membership

from vesk._native import RingScope as S, RingMembershipForm as RM  # noqa: E402


def test_ring_scope():
    assert S.Size(0)._0 == 0 and S.Size(255)[0] == 255
    for bad in (256, -1):
        with pytest.raises(OverflowError):
            S.Size(bad)
    with pytest.raises(TypeError):
        S.Size("6")
    with pytest.raises(TypeError):
        S()
    assert S.All() == S.All() and S.Size(6) != S.Size(5) and S.Size(6) != 6
    assert repr(S.All()) == "RingScope.All()" and repr(S.Size(6)) == "RingScope.Size(6)"
    assert len(S.All()) == 0 and len(S.Size(1)) == 1
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        S.All()[0]
    assert hash(S.Size(6)) == hash(S.Size(6)) and hash(S.All()) != hash(S.Size(0))


def test_ring_membership_form():
    s, c = S.Size(6), N.Lit(2)
    f = RM(s, c)
    assert f.scope is s and f.count is c
    g = RM(S.Size(6), 2)
    assert g.count == N.Lit(2) and g.count is g.count
    assert f == g and hash(f) == hash(g)
    assert repr(f) == "RingMembershipForm(RingScope.Size(6), NumForm.Lit(2))"
    assert RM.__doc__ == "" and RM.__text_signature__ == "(scope, count)"
    with pytest.raises(TypeError) as e:
        RM(6, 2)
    assert "while processing 'scope'" in e.value.__notes__[0]
    with pytest.raises(TypeError) as e:
        RM(S.All(), "x")
    assert "while processing 'count'" in e.value.__notes__[0]
    for a, b in [(RM(S.All(), 1), RM(S.Size(6), 1)), (RM(S.Size(5), N.Undetermined()), RM(S.Size(6), N.Undetermined()))]:
        assert a.meet(b) is None and a.join(b) is None and not a.matches(b) and not a.is_compatible(b)
    for scope in (S.All(), S.Size(3)):
        assert RM(scope, N.Undetermined()).is_undetermined() and not RM(scope, N.Undetermined()).is_ground()
        assert RM(scope, 1).is_ground()
    with pytest.raises(TypeError):
        RM(S.All(), 1) < RM(S.All(), 2)
    bad = RM(S.All(), N.LitSet(set()))
    with pytest.raises(ContradictionError):
        bad.normalize()
    assert bad.equiv(RM(S.All(), N.LitSet(set()))) and not bad.equiv(RM(S.All(), 1))
    m = RM(S.All(), N.Undetermined()).meet(RM(S.All(), 1))
    assert m == RM(S.All(), 1)


# ---------------------------------------------------------------- atom forms and keys

from vesk._native import AtomConstraintForm as F, AtomConstraintKey as K, AromaticValenceForm  # noqa: E402


def test_atom_constraint_form():
    x = N.Lit(4)
    a = F.Valence(x)
    assert a._0 is x and a[0] is x and len(a) == 1
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        a[1]
    with pytest.raises(OverflowError):
        a[-1]
    assert a == F.Valence(N.Lit(4)) and hash(a) == hash(F.Valence(N.Lit(4)))
    assert a != F.TotalValence(x) and a != 4 and a != None and a != K.Valence()  # noqa: E711
    with pytest.raises(TypeError):
        a < F.Valence(N.Lit(5))
    with pytest.raises(TypeError) as e:
        F.Valence(4)
    assert e.value.__notes__ == ["while processing '_0'"]
    assert F.Valence(_0=N.Lit(4)) == a
    assert F.AromaticValence(AromaticValenceForm.Aromatic(2)) == F.AromaticValence(AromaticValenceForm.Aromatic(N.Lit(2)))
    assert isinstance(F.AromaticValence(AromaticValenceForm.Aromatic(2)).normalize()._0._0, N)
    r6 = F.RingMembership(RM(S.Size(6), N.Undetermined()))
    rall = F.RingMembership(RM(S.All(), N.Undetermined()))
    assert r6.key == K.RingMembership(S.Size(6)) and r6.key != K.RingMembership(S.All())
    assert r6.key is not r6.key and r6.key._0 is not r6._0.scope
    assert r6.meet(rall) is None and r6.join(rall) is None and not r6.matches(rall) and not r6.is_compatible(rall)
    assert F.Valence(N.Lit(4)).meet(F.Degree(N.Lit(4))) is None
    assert not F.TetrahedralStereo(TF.Stereo(StereoCoset.Undetermined())).is_undetermined()
    assert not F.TetrahedralStereo(TF.Stereo(StereoCoset.Undetermined())).is_ground()
    assert F.TetrahedralStereo(TF.NotStereo()).is_ground()
    bad = F.Degree(N.LitSet(set()))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        bad.normalize()
    assert bad.equiv(F.Degree(N.LitSet(set()))) and not bad.equiv(F.Degree(N.Lit(1)))
    assert repr(K.TotalHydrogens()) == "AtomConstraintKey.TotalHydrogens()"
    assert repr(r6.key) == "AtomConstraintKey.RingMembership(RingScope.Size(6))"
    assert len(K.Valence()) == 0
    with pytest.raises(IndexError):
        K.Valence()[0]
    with pytest.raises(TypeError):
        F.meet(a, K.Valence())


def test_atom_form_declaration_order_differs_from_kind_order():
    declared = [n for n, v in vars(F).items() if isinstance(v, type) and issubclass(v, F)]
    assert declared == ["Valence", "TotalValence", "AromaticValence", "MulticenterValence", "DonatedPairs",
                        "AcceptedPairs", "Degree", "TotalDegree", "RingDegree", "RingValence", "TotalHydrogens",
                        "RingMembership", "TetrahedralStereo"]
    # The hash stream starts with the native kind index: TotalValence is kind
    # 8, and its stream equals that of the native sample, checked above; here
    # a form and a key of one kind never collide with another kind's.
    hashes = {hash(getattr(F, n)(N.Lit(1))) for n in declared if n not in
              ("AromaticValence", "MulticenterValence", "RingMembership", "TetrahedralStereo")}
    assert len(hashes) == 9


# ---------------------------------------------------------------- bond and dative-bond forms and keys

from vesk._native import (  # noqa: E402
    BondConstraintForm as BF,
    BondConstraintKey as BK,
    BooleanForm as Bool,
    CisTransStereoForm as CT,
    DativeBondConstraintForm as DF,
    DativeBondConstraintKey as DK,
)


def test_bond_constraint_forms():
    rm = RM(S.Size(6), 2)
    f = BF.RingMembership(rm)
    assert f._0 is rm and f[0] is rm
    assert f.key == BK.RingMembership(S.Size(6)) and f.key is not f.key and hash(f.key) == hash(f.key)
    a = BF.Aromatic(Bool.Lit(True))
    assert a.meet(f) is None and a.join(f) is None and not a.matches(f) and not a.is_compatible(f)
    r5 = BF.RingMembership(RM(S.Size(5), 1))
    assert r5.join(BF.RingMembership(RM(S.Size(6), 1))) is None
    t, n, u = (BF.Aromatic(Bool.Lit(True)), BF.Aromatic(Bool.Lit(False)), BF.Aromatic(Bool.Undetermined()))
    assert t.join(n) == u and t.meet(n) is None
    assert u.matches(t) and not t.matches(u)
    assert BK.Aromatic() != DK.Aromatic() and BK.Aromatic() == BK.Aromatic()
    assert len(BK.Aromatic()) == 0
    with pytest.raises(IndexError):
        BK.Aromatic()[0]
    with pytest.raises(TypeError):
        BF.Aromatic(True)
    with pytest.raises(TypeError):
        BF()
    assert isinstance(t, BF)
    assert BF.CisTransStereo(CT.NotStereo()).is_ground()
    assert not BF.CisTransStereo(CT.Stereo(StereoCoset.Undetermined())).is_undetermined()
    assert repr(BK.RingMembership(S.Size(6))) == "BondConstraintKey.RingMembership(RingScope.Size(6))"
    assert repr(f) == "BondConstraintForm.RingMembership(RingMembershipForm(RingScope.Size(6), NumForm.Lit(2)))"
    # The dative twin has no cis/trans kind and never mixes with bonds.
    assert not hasattr(DF, "CisTransStereo") and not hasattr(DK, "CisTransStereo")
    d = DF.Aromatic(Bool.Lit(True))
    assert d != t and hash(d) == hash(DF.Aromatic(Bool.Lit(True)))
    with pytest.raises(TypeError):
        d.meet(t)
    assert DF.RingMembership(rm).key == DK.RingMembership(S.Size(6))


# ---------------------------------------------------------------- one-key forms and keys

from vesk._native import (  # noqa: E402
    AromaticSystemConstraintForm as ASF,
    AromaticSystemConstraintKey as ASK,
    MulticenterBondConstraintForm as MBF,
    MulticenterBondConstraintKey as MBK,
    NoncovalentBondConstraintForm as NBF,
    NoncovalentBondConstraintKey as NBK,
)

EMPTY_HASH = -3315872660926475476


def test_one_key_forms_and_keys():
    n = N.Lit(6)
    f = ASF.ElectronCount(n)
    assert f._0 is n and ASF.ElectronCount(_0=n) == f and len(f) == 1 and f[0] is n
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        f[1]
    with pytest.raises(OverflowError):
        f[-1]
    for bad in (lambda: ASF.ElectronCount(6), lambda: NBF.Intramolecular(True), lambda: ASF(n), lambda: ASK()):
        with pytest.raises(TypeError):
            bad()
    assert f.key == ASK.ElectronCount() and f.key is not f.key
    g = ASF.ElectronCount(N.Lit(6))
    assert f == g and hash(f) == hash(g) == hash(f._0)
    assert f != MBF.ElectronCount(N.Lit(6)) and f != f.key
    for k in (ASK.ElectronCount(), MBK.ElectronCount(), NBK.Intramolecular()):
        assert hash(k) == EMPTY_HASH
    assert ASK.ElectronCount() != MBK.ElectronCount()
    with pytest.raises(TypeError):
        f < g
    assert repr(ASK.ElectronCount()) == "AromaticSystemConstraintKey.ElectronCount()"
    x = Bool.Lit(True)
    assert repr(NBF.Intramolecular(x)) == "NoncovalentBondConstraintForm.Intramolecular(" + repr(x) + ")"
    match f:
        case ASF.ElectronCount(m):
            assert m is n
    T, F_, U = (NBF.Intramolecular(Bool.Lit(True)), NBF.Intramolecular(Bool.Lit(False)),
                NBF.Intramolecular(Bool.Undetermined()))
    assert T.join(F_) == U and T.join(T) == T and T.meet(F_) is None
    assert U.meet(F_) == F_ and F_.meet(U) == F_
    assert all(U.matches(x) for x in (T, F_, U)) and not F_.matches(U)
    assert T.is_compatible(U) and not T.is_compatible(F_) and U.equiv(U)
    assert ASF.ElectronCount(N.Undetermined()).is_undetermined() and not ASF.ElectronCount(N.Undetermined()).is_ground()
    assert f.is_ground() and not f.is_undetermined()
    bad = ASF.ElectronCount(N.LitSet(set()))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        bad.normalize()
    assert bad.equiv(ASF.ElectronCount(N.LitSet(set())))
    with pytest.raises(TypeError):
        f.equiv(6)
    with pytest.raises(TypeError):
        f.equiv(MBF.ElectronCount(n))
    r = f.normalize()
    assert r is not f and r._0 is not f._0 and r == f


# ---------------------------------------------------------------- stereo atom and stereo bond forms and keys

from vesk._native import (  # noqa: E402
    FluxionalityForm,
    LigandPermutation,
    LigandSymmetryForm,
    Orientation,
    OrientedLigandPermutation,
    Permutation,
    StereoAtomConstraintForm as SAF,
    StereoAtomConstraintKey as SAK,
    StereoBondConstraintForm as SBF,
    StereoBondConstraintKey as SBK,
    Stereogenicity,
    StereogenicityForm,
    StereoLigandPair,
    Topicity,
    TopicityForm,
    TopicityRelationForm as TR,
)


def perm(*images):
    return LigandPermutation(Permutation(list(images)))


def test_stereo_constraint_forms_and_keys():
    tf = TopicityForm(StereoLigandPair(2, 0), Topicity.Homotopic)
    c = SAF.Topicity(tf)
    assert c._0 is tf and c.key == c.key and c.key is not c.key
    assert SAK.Topicity(StereoLigandPair(2, 0)) == SAK.Topicity(StereoLigandPair(0, 2)) == c.key
    assert hash(SAK.Topicity(StereoLigandPair(2, 0))) == hash(SAK.Topicity(StereoLigandPair(0, 2)))
    p = perm(1, 0, 2)
    proper = SAF.LigandSymmetry(LigandSymmetryForm(OrientedLigandPermutation(p, Orientation.Proper), True))
    improper = SAF.LigandSymmetry(LigandSymmetryForm(OrientedLigandPermutation(p, Orientation.Improper), True))
    assert proper.key != improper.key
    assert proper.meet(improper) is None and proper.join(improper) is None
    assert not proper.is_compatible(improper) and not proper.matches(improper)
    t, f, u = (SAF.Fluxionality(FluxionalityForm(p, x)) for x in (True, False, Bool.Undetermined()))
    assert t.meet(f) is None and t.meet(u) == t and t.join(u) == u and t.join(f) == u
    assert u.matches(t) and u.matches(f) and not t.matches(u)
    one = SAF.Topicity(TopicityForm(StereoLigandPair(0, 1), TR.LitSet({Topicity.Homotopic})))
    assert not one.is_ground()
    assert not SAF.Topicity(TopicityForm(StereoLigandPair(0, 1), TR.NotSet(set()))).is_undetermined()
    empty = SAF.Topicity(TopicityForm(StereoLigandPair(0, 1), TR.LitSet(set())))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        empty.normalize()
    assert empty.equiv(SAF.Topicity(TopicityForm(StereoLigandPair(3, 4), TR.LitSet(set()))))
    assert empty.equiv(SAF.Stereogenicity(StereogenicityForm.LitSet(set())))
    assert not empty.equiv(one)
    k = SAK.Stereogenicity()
    assert len(k) == 0 and k == SAK.Stereogenicity() and repr(k) == "StereoAtomConstraintKey.Stereogenicity()"
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        k[0]
    with pytest.raises(TypeError):
        c < c
    assert (c == 5) is False and (c != 5) is True
    b = SBF.Topicity(tf)
    assert b != c and hash(b) == hash(c) and SBK.Stereogenicity() != k and hash(SBK.Stereogenicity()) == hash(k)
    with pytest.raises(TypeError):
        c.meet(b)
    with pytest.raises(TypeError) as e:
        SAK.Fluxionality(OrientedLigandPermutation(p, Orientation.Proper))
    assert e.value.__notes__ == ["while processing '_0'"]
    assert SAK.Fluxionality(p)._0 is not None and repr(SAF.Stereogenicity(StereogenicityForm.Undetermined())) == (
        "StereoAtomConstraintForm.Stereogenicity(StereogenicityForm.Undetermined())")


@pytest.mark.parametrize("iters", [nt.stereo_atom_iters, nt.stereo_bond_iters])
def test_stereo_iterators_follow_key_order(iters):
    keys_it, values_it, items_it = iters()
    keys = list(keys_it)
    names = [type(k).__name__ for k in keys]
    assert names == sorted(names, key=["LigandSymmetry", "Fluxionality", "Topicity", "Stereogenicity"].index)
    # The same permutation graded Proper comes before Improper.
    ls = [k._0 for k in keys if type(k).__name__ == "LigandSymmetry"]
    assert [o.orientation for o in ls[:2]] == [nt.Orientation.Proper, nt.Orientation.Improper]
    values = list(values_it)
    assert [v.key for v in values] == keys
    items = list(items_it)
    assert [i[0] for i in items] == keys and [i[1] for i in items] == values
    with pytest.raises(StopIteration):
        next(items_it)
    assert iter(keys_it) is keys_it


# ---------------------------------------------------------------- molecule-level constraints

import subprocess  # noqa: E402
import sys  # noqa: E402
import textwrap  # noqa: E402

from vesk._native import (  # noqa: E402
    Constraint as C,
    MoleculeConstraint as MC,
    RelationalConstraint as R,
    StereoKind,
    UnpairedElectronsForm,
)

RELATIONAL_SHAPES = {
    "DativeBondDonors": "atoms", "DativeBondDonor": "atom", "DativeBondContainsAllDonors": "atoms",
    "DativeBondAllDonors": "predicate", "DativeBondAnyDonor": "predicate", "DativeBondAcceptor": "atom",
    "DativeBondAcceptorSatisfies": "predicate", "DativeBondParallels": "bond", "AromaticSystemAtoms": "atoms",
    "AromaticSystemContains": "atom", "AromaticSystemContainsAll": "atoms", "AromaticSystemAllAtoms": "predicate",
    "AromaticSystemAnyAtom": "predicate", "MulticenterBondAtoms": "atoms", "MulticenterBondContains": "atom",
    "MulticenterBondContainsAll": "atoms", "MulticenterBondAllAtoms": "predicate",
    "MulticenterBondAnyAtom": "predicate", "NoncovalentBondEnds": "pair", "NoncovalentBondContains": "atom",
    "NoncovalentBondEndsSatisfy": "predicates", "StereoAtomSite": "atom", "StereoAtomContains": "atom",
    "StereoAtomLigands": "atoms", "StereoAtomAllLigands": "predicate", "StereoAtomAnyLigand": "predicate",
    "StereoBondSite": "bond", "StereoBondContains": "atom", "StereoBondLigands": "atoms",
    "StereoBondAllLigands": "predicate", "StereoBondAnyLigand": "predicate",
}


def test_relational_samples_cover_every_variant():
    names = {type(nt.native_sample("relational_constraint", i)).__name__
             for i in range(nt.sample_count("relational_constraint"))}
    assert names == set(RELATIONAL_SHAPES) and len(names) == 31
    trees = {type(nt.native_sample("constraint", i)).__name__ for i in range(nt.sample_count("constraint"))}
    assert trees == {"Atom", "Bond", "DativeBond", "AromaticSystem", "MulticenterBond", "NoncovalentBond",
                     "StereoAtom", "StereoBond", "Relational", "Molecule", "And", "Or", "Not"}


@pytest.mark.parametrize("name,shape", sorted(RELATIONAL_SHAPES.items()))
def test_relational_variant_operands(name, shape):
    V = getattr(R, name)
    assert V.__qualname__ == f"RelationalConstraint.{name}" and V.__text_signature__ == "(_0, _1)"
    p, q = F.Valence(N.Lit(4)), F.Degree(N.RangeFrom(1))
    operand, good_other, bad = {
        "atom": (7, 8, [7]), "bond": (7, 8, [7]), "atoms": ([3, 1, 3], (1, 3), "13"),
        "pair": ((5, 1), [1, 5], [1, 2, 3]), "predicate": (p, q, 4), "predicates": ([p, q], (q, p), [p]),
    }[shape]
    x = V(2, operand)
    assert x._0 == 2 and len(x) == 2 and list(x) == [x._0, x._1]
    a, b = x
    assert a == 2 and b == x._1
    if shape == "predicate":
        assert x._1 is p and x.normalize()._1 is not p
    elif shape == "predicates":
        assert x._1 == [p, q] and x._1[0] is p and x._1 is not x._1
        assert x.normalize()._1 == [p, q]  # never swapped
    elif shape in ("atoms", "pair"):
        assert x._1 == list(operand) and x._1 is not x._1
        assert x.normalize()._1 == sorted(set(operand))
        assert x != V(2, sorted(set(operand))) and x.equiv(V(2, sorted(set(operand))))
    else:
        assert x._1 == 7 and x.normalize() == x
    assert V(2, good_other) != x or shape == "atoms"
    exc = ValueError if (shape in ("pair", "predicates") and isinstance(bad, list)) else TypeError
    with pytest.raises(exc) as e:
        V(2, bad)
    assert e.value.__notes__ == ["while processing '_1'"]
    for wrong in (-1, 2**32):
        with pytest.raises(OverflowError):
            V(wrong, operand)
    assert V(True, operand) == V(1, operand)
    with pytest.raises(TypeError):
        V(1.0, operand)
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        x[2]
    with pytest.raises(OverflowError):
        x[-1]
    with pytest.raises(TypeError):
        hash(x)
    with pytest.raises(TypeError):
        x < x
    assert (x == 5) is False and (x != 5) is True
    assert repr(x) == f"RelationalConstraint.{name}({x._0!r}, {x._1!r})"


def test_relational_edge_cases():
    assert repr(R.DativeBondDonors(0, [3, 1, 3])) == "RelationalConstraint.DativeBondDonors(0, [3, 1, 3])"
    assert repr(R.NoncovalentBondEnds(2, [5, 1])) == "RelationalConstraint.NoncovalentBondEnds(2, [5, 1])"
    assert R.StereoAtomLigands(4, [9, 2, 2]).normalize() == R.StereoAtomLigands(4, [2, 9])
    assert R.DativeBondDonors(0, range(3))._1 == [0, 1, 2]
    with pytest.raises(TypeError):
        R.DativeBondDonors(0, {1, 2})
    assert R.DativeBondDonors(0, []).normalize() == R.DativeBondDonors(0, [])
    p1, p2 = F.Valence(N.Lit(4)), F.Valence(N.Lit(4))
    assert R.DativeBondAllDonors(1, p1) == R.DativeBondAllDonors(1, p2)
    bad = R.AromaticSystemAnyAtom(0, F.Degree(N.LitSet(set())))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        bad.normalize()
    assert bad.equiv(R.AromaticSystemAnyAtom(3, F.Valence(N.LitSet(set()))))
    assert not bad.equiv(R.AromaticSystemAnyAtom(0, F.Degree(N.Lit(1))))
    with pytest.raises(TypeError):
        R(0, 1)
    with pytest.raises(TypeError) as e:
        R.DativeBondDonor(0, 1).equiv(5)
    assert "RelationalConstraint" in str(e.value) and e.value.__notes__ == ["while processing 'other'"]
    match R.DativeBondDonor(4, 9):
        case R.DativeBondDonor(b, a):
            assert (b, a) == (4, 9)


def test_molecule_constraint():
    s = N.Lit(1)
    c = MC.ChargeSum([2, 0, 2], s)
    assert c._0 == [2, 0, 2] and c._0 is not c._0 and c._1 is s
    n = c.normalize()
    assert n._0 == [0, 2] and n != c and n.equiv(c)
    assert MC.Connected(None) != MC.Connected([])
    assert repr(MC.Connected(None)) == "MoleculeConstraint.Connected(None)"
    assert repr(MC.Connected([0, 1])) == "MoleculeConstraint.Connected([0, 1])"
    with pytest.raises(TypeError):
        MC.ChargeSum([0], 1)
    with pytest.raises(OverflowError):
        MC.Connected([-1])
    with pytest.raises(TypeError):
        MC.Connected("01")
    assert len(MC.Connected(None)) == 1
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        MC.Connected(None)[1]
    u = UnpairedElectronsForm(1, 2)
    coupling = MC.UnpairedElectronCoupling([1], u)
    assert coupling.unpaired_electrons is u and coupling.atoms == [1]
    assert MC.UnpairedElectronCoupling.__match_args__ == ("atoms", "unpaired_electrons")
    with pytest.raises(TypeError):
        len(coupling)
    match coupling:
        case MC.UnpairedElectronCoupling(a, v):
            assert a == [1] and v is u
    assert repr(coupling) == (
        "MoleculeConstraint.UnpairedElectronCoupling(atoms=[1], unpaired_electrons=" + repr(u) + ")")
    for bad in (lambda: hash(c), lambda: c < c):
        with pytest.raises(TypeError):
            bad()
    assert c != "x"
    e1 = MC.BondOrderSum(None, N.LitSet(set()))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        e1.normalize()
    assert e1.equiv(MC.BondOrderSum([1], N.LitSet(set())))


def test_constraint_tree():
    a = C.Atom(0, F.Valence(N.Lit(4)))
    assert repr(C.And([])) == "Constraint.And([])" and len(C.And([])) == 1 and C.And([])[0] == []
    both = C.And([a, a])
    assert both._0 == [a, a] and both._0[0] is a and both._0 is not both._0
    n = C.And([a]).normalize()
    assert n == C.And([a]) or n == a
    assert all(x is not a for x in ([n] + (n._0 if isinstance(n, C.And) else [])))
    with pytest.raises(OverflowError):
        C.Atom(-1, F.Valence(N.Lit(4)))
    with pytest.raises(TypeError) as e:
        C.Atom(0, BF.Aromatic(Bool.Lit(True)))
    assert e.value.__notes__ == ["while processing '_1'"]
    with pytest.raises(TypeError):
        C.And(iter([a]))
    with pytest.raises(TypeError):
        C.And("ab")
    f = SAF.Stereogenicity(StereogenicityForm.Undetermined())
    s = C.StereoAtom(0, StereoKind.Tetrahedral, f)
    assert s._1 is s._1 is StereoKind.Tetrahedral and s._2 is f and len(s) == 3
    b = C.Atom(0, F.Valence(N.Lit(4)))
    assert C.Not(a) == C.Not(b) and C.Not(a) is not C.Not(b)
    assert C.Not(a) != C.Not(C.Atom(1, F.Valence(N.Lit(4))))
    m, m2 = MC.Connected([1, 0]), MC.Connected([0, 1])
    assert C.Molecule(m) != C.Molecule(m2) and C.Molecule(m).equiv(C.Molecule(m2))
    for bad in (lambda: hash(C.Not(a)), lambda: C.Not(a) < C.Not(a)):
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        C.Or([a])[1]
    contradiction = C.Atom(0, F.Valence(N.LitSet(set())))
    with pytest.raises(ContradictionError):
        contradiction.normalize()
    assert contradiction.equiv(C.Bond(3, BF.RingMembership(RM(S.All(), N.LitSet(set())))))
    assert repr(C.Not(C.Relational(R.DativeBondDonor(0, 1)))) == (
        "Constraint.Not(Constraint.Relational(RelationalConstraint.DativeBondDonor(0, 1)))")


# A chain of 10^6 negations is built and freed; every walk over it raises
# RecursionError or succeeds; a tree beyond the native depth bound is refused
# with RecursionError even under a raised recursion limit.
DEEP = textwrap.dedent(
    """
    import sys
    from vesk._native import Constraint as C, MoleculeConstraint as M
    leaf = C.Molecule(M.Connected(None))
    t = leaf
    for _ in range(10**6):
        t = C.Not(t)
    u = C.Not(leaf)
    for op in (lambda: t == t, lambda: t == u, lambda: t != u, lambda: t.equiv(u), lambda: u.equiv(t),
               lambda: t.normalize(), lambda: repr(t), lambda: [t] == [t]):
        try:
            op()
        except RecursionError:
            pass
    del t, op
    w = leaf
    for _ in range(10**5):
        w = C.And([w, leaf])
    del w
    s = leaf
    for _ in range(3000):
        s = C.Not(s)
    sys.setrecursionlimit(30000)
    n = s.normalize()
    assert type(n).__name__ == "Not"
    for _ in range(8000):
        s = C.Or([s])
    try:
        s.normalize()
        raise SystemExit("a tree beyond the bound was converted")
    except RecursionError as e:
        assert str(e) == "constraint nested deeper than 10000 levels", str(e)
    del s, n
    print("ok")
    """
)


SMALL_STACK = textwrap.dedent(
    """
    import threading
    threading.stack_size(256 * 1024)
    from vesk._native import Constraint as C, AtomConstraintForm as F, NumForm as N
    def run():
        t = C.Atom(0, F.Valence(N.Lit(1)))
        for i in range(12000):
            t = C.Not(t) if i % 2 else C.And([t])
        for op in (lambda: t == t, lambda: t.normalize(), lambda: t.equiv(t), lambda: repr(t)):
            try:
                op()
            except RecursionError:
                pass
        s = C.Atom(0, F.Valence(N.Lit(1)))
        for i in range(9000):
            s = C.Not(s) if i % 2 else C.Or([s])
        n = s.normalize()
        assert n == n and n.equiv(s)
        print("ok")
    th = threading.Thread(target=run)
    th.start()
    th.join()
    """
)


def test_deep_trees_on_a_small_thread_stack():
    result = subprocess.run([sys.executable, "-c", SMALL_STACK], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    assert result.stdout.strip() == "ok"


def test_deep_not_chain_in_a_child_process():
    result = subprocess.run([sys.executable, "-c", DEEP], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    assert result.stdout.strip() == "ok"


# Twins hash alike sample by sample and never compare equal.
@pytest.mark.parametrize("a,b", [
    ("aromatic_valence_form", "multicenter_valence_form"),
    ("stereo_atom_constraint", "stereo_bond_constraint"),
    ("stereo_atom_constraint_key", "stereo_bond_constraint_key"),
    ("aromatic_system_constraint", "multicenter_bond_constraint"),
    ("aromatic_system_constraint_key", "multicenter_bond_constraint_key"),
])
def test_twin_samples_hash_alike(a, b):
    assert nt.sample_count(a) == nt.sample_count(b)
    for i in range(nt.sample_count(a)):
        x, y = nt.native_sample(a, i), nt.native_sample(b, i)
        assert hash(x) == hash(y) and x != y


def test_shared_children_do_not_expand_without_bound():
    # 2^60 occurrences of one leaf: refused with MemoryError, not run out.
    a = C.Molecule(MC.Connected(None))
    for _ in range(60):
        a = C.And([a, a])
    with pytest.raises(MemoryError, match="^constraint tree of more than 4194304 nodes$"):
        a.normalize()
    b = C.Molecule(MC.Connected(None))
    for _ in range(10):
        b = C.And([b, b])
    assert b == b and b.equiv(C.Molecule(MC.Connected(None)))



def test_node_allowance_scales_with_the_tree_itself():
    # With the allowance lowered to 64 nodes: a tree that shares nothing, or
    # lists one leaf many times, converts whatever its size; a tree whose
    # sharing expands it beyond four times its own size is refused.
    C, MC = nt.Constraint, nt.MoleculeConstraint  # the test module's own classes
    leaf = C.Molecule(MC.Connected(None))
    distinct = C.And([C.Molecule(MC.Connected([i])) for i in range(500)])
    assert nt.constraint_round_trip(distinct, 64) == distinct
    repeated = C.Or([leaf] * 500)
    assert nt.constraint_round_trip(repeated, 64) == repeated
    doubled = leaf
    for _ in range(6):  # 127 nodes from 7 objects and 12 child slots
        doubled = C.And([doubled, doubled])
    with pytest.raises(MemoryError, match="^constraint tree of more than 76 nodes$"):
        nt.constraint_round_trip(doubled, 64)
    assert nt.constraint_round_trip(doubled, 127) == doubled
    with pytest.raises(MemoryError, match="^constraint tree of more than 126 nodes$"):
        nt.constraint_round_trip(doubled, 126)


DOCS = {
    "AromaticValence": "Exact ground aromatic-valence state.",
    "MulticenterValence": "Exact ground multicenter-valence state.",
    "AromaticValenceForm": "Aromatic-valence state: undetermined, explicitly not aromatic, or aromatic with\n"
                           "an aromatic-valence count. `Aromatic` coerces `int | NumForm` on construction.",
    "MulticenterValenceForm": "Multicenter-valence state: undetermined, explicitly not multicenter, or\n"
                              "multicenter with a multicenter-valence count.",
    "AtomConstraintForm": "An atom-scope constraint: a predicate on a valence, degree, ring, or stereo\n"
                          "property of a single atom.",
    "AtomConstraintKey": "The key (identity) of an atom constraint, for keyed lookup. The ring-membership\n"
                         "key carries its ring scope; all other keys are the bare discriminant.",
    "BondConstraintForm": "A bond-scope constraint: the aromatic flag, cis/trans stereo, or a ring\n"
                          "membership of a single bond.",
    "DativeBondConstraintKey": "The key (identity) of a dative bond constraint, for keyed lookup. The\n"
                               "ring-membership key carries its ring scope; all other keys are the bare\n"
                               "discriminant.",
    "AromaticSystemConstraintForm": "An aromatic-system-scope constraint: the asserted total \u03c0-electron count of "
                                    "the\nsystem (cross-checked against `sum(AromaticSystemForm::electrons)`).",
    "NoncovalentBondConstraintKey": "The key (identity) of a noncovalent-bond constraint, for keyed lookup. The "
                                    "single\nkey `Intramolecular` is the bare discriminant (no sub-key).",
    "StereoBondConstraintKey": "The key (identity) of a stereo constraint: the sub-keyed oriented/ligand\n"
                               "permutation or ligand pair for the per-permutation / per-pair constraints; the\n"
                               "bare discriminant for stereogenicity.",
    "MoleculeConstraint": "A molecule-scope predicate over values or connectivity.",
    "RelationalConstraint": "A cross-entity molecule constraint covering dative bonds, aromatic systems,\n"
                            "multicenter bonds, noncovalent bonds, stereo atoms, and stereo bonds.",
    "Constraint": "A recursive molecule-constraint tree containing entity leaves, aggregate\n"
                  "leaves, and Boolean combinators.",
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_class_docstrings(name):
    import vesk._native as native
    assert getattr(native, name).__doc__ == DOCS[name]


def test_method_texts():
    import vesk._native as native
    assert AromaticValence.valence_count.__doc__ == (
        "Aromatic-valence count, identifying explicit non-aromaticity with zero.")
    assert MulticenterValence.valence_count.__doc__ == (
        "Multicenter-valence count, identifying explicit non-multicenter participation with zero.")
    assert A.as_lit.__doc__ == "The exact aromatic-valence state, or `None` when this expression is not ground."
    for cls in ("AtomConstraintForm", "BondConstraintForm", "StereoAtomConstraintForm", "NoncovalentBondConstraintForm"):
        c = getattr(native, cls)
        assert c.key.__doc__ == "The constraint's key (identity)."
        assert c.matches.__text_signature__ == "($self, target)"
        assert c.meet.__doc__ == "Return the greatest lower bound, or `None` when the values are incompatible."
    for cls in (MC, R, C):
        assert cls.normalize.__doc__ == "Return the normal form without mutating the receiver."
        assert cls.equiv.__text_signature__ == "($self, other)"
        assert not hasattr(cls, "meet")


def test_documented_hash_streams():
    # SipHash-1-3 with zero keys is CPython's hash of bytes under PYTHONHASHSEED=0.
    import os
    if os.environ.get("PYTHONHASHSEED") != "0":
        pytest.skip("needs PYTHONHASHSEED=0")

    def h(data):
        v = hash(bytes(data))
        return -2 if v == -1 else v

    def u64(v):
        return v.to_bytes(8, "little", signed=v < 0)

    def u32(v):
        return v.to_bytes(4, "little")

    lit4 = u64(1) + u64(4)  # NumForm.Lit(4)
    assert hash(N.Lit(4)) == h(lit4)
    # Atoms: the native kind index, not the Python declaration position.
    assert hash(F.TotalValence(N.Lit(4))) == h(u64(8) + lit4)
    assert hash(F.TetrahedralStereo(TF.NotStereo())) == h(u64(5) + u64(1))
    assert hash(F.AromaticValence(A.Aromatic(4))) == h(u64(3) + u64(2) + lit4)
    assert hash(F.RingMembership(RM(S.Size(6), 4))) == h(u64(12) + u64(1) + bytes([6]) + lit4)
    assert hash(K.RingMembership(S.Size(6))) == h(u64(12) + u64(1) + bytes([6]))
    assert hash(K.RingMembership(S.All())) == h(u64(12) + u64(0))
    assert hash(K.TotalHydrogens()) == h(u64(11))
    assert hash(S.Size(255)) == h(u64(1) + bytes([255]))
    assert hash(RM(S.All(), 4)) == h(u64(0) + lit4)
    assert hash(AromaticValence.Aromatic(-2)) == h(u64(1) + u64(-2))
    assert hash(M.NotMulticenter()) == h(u64(1))
    # Bonds and the one-key families (one variant: no tag, the payload alone).
    assert hash(BF.Aromatic(Bool.Lit(True))) == h(u64(0) + u64(1) + b"\x01")
    assert hash(DK.RingMembership(S.All())) == h(u64(1) + u64(0))
    # Ring membership in every family: the scope (size as one byte), then the count.
    assert hash(BF.RingMembership(RM(S.Size(6), 4))) == h(u64(2) + u64(1) + bytes([6]) + lit4)
    assert hash(DF.RingMembership(RM(S.Size(6), 4))) == h(u64(1) + u64(1) + bytes([6]) + lit4)
    assert hash(ASF.ElectronCount(N.Lit(4))) == h(lit4)
    assert hash(NBF.Intramolecular(Bool.Undetermined())) == h(u64(0))
    assert hash(ASK.ElectronCount()) == EMPTY_HASH  # CPython special-cases hash(b"") as 0
    # Stereo keys: the variant, then the pair as two 32-bit positions.
    assert hash(SAK.Topicity(StereoLigandPair(2, 0))) == h(u64(2) + (0).to_bytes(4, "little") + (2).to_bytes(4, "little"))
    assert hash(SAK.Stereogenicity()) == hash(SBK.Stereogenicity()) == h(u64(3))

    # A literal coset: its variant as a word, then the index as 32 bits.
    assert hash(F.TetrahedralStereo(TF.Stereo(StereoCoset.Lit(1)))) == h(u64(5) + u64(2) + u64(1) + u32(1))
    # Stereo forms and keys: the permutation as the word 6, six 32-bit images
    # and the 32-bit degree; the orientation as a word; a boolean as a word and
    # a byte; a relation or stereogenicity value as its variant and members.
    images = b"".join(u32(i) for i in (1, 0, 2, 3, 4, 5))
    p = perm(1, 0, 2)
    op = OrientedLigandPermutation(p, Orientation.Improper)
    assert hash(SAK.LigandSymmetry(op)) == h(u64(0) + u64(6) + images + u32(3) + u64(1))
    assert hash(SAF.LigandSymmetry(LigandSymmetryForm(op, Bool.Undetermined()))) == (
        h(u64(0) + u64(6) + images + u32(3) + u64(1) + u64(0)))
    assert hash(SBF.Fluxionality(FluxionalityForm(p, Bool.Lit(False)))) == (
        h(u64(1) + u64(6) + images + u32(3) + u64(1) + b"\x00"))
    topicity = TopicityForm(StereoLigandPair(0, 3), TR.Lit(Topicity.Enantiotopic))
    assert hash(SAF.Topicity(topicity)) == h(u64(2) + u32(0) + u32(3) + u64(1) + u64(1))
    members = StereogenicityForm.LitSet({Stereogenicity.Prochiral, Stereogenicity.Symmetric})
    assert hash(SAF.Stereogenicity(members)) == h(u64(3) + u64(2) + u64(2) + u64(0) + u64(1))
