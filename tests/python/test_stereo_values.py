# The stereo value classes: permutations, cosets and terms, kinds and
# configurations, ligands and classifications, the tetrahedral and cis/trans
# values, and the stereo constraint values.
import itertools
import os
import subprocess
import sys
import textwrap

import pytest

from vesk import _native
from vesk._native import (
    BooleanForm,
    CisTransConfiguration,
    CisTransStereo,
    CisTransStereoForm,
    ContradictionError,
    FluxionalityForm,
    LigandPermutation,
    LigandSymmetryForm,
    Orientation,
    OrientedLigandPermutation,
    Permutation,
    StereoConfigurationForm as SCF,
    StereoConfigurationUpdate as SCU,
    StereoCoset as C,
    StereogenicityForm as SF,
    Stereogenicity,
    StereoKind,
    StereoLigand,
    StereoLigandKind,
    StereoLigandPair,
    StereoTerm as T,
    TetrahedralConfiguration,
    TetrahedralStereo,
    TetrahedralStereoForm as TF,
    Topicity,
    TopicityForm,
    TopicityRelationForm as TR,
)

NS = vars(_native)
P0 = Permutation([1, 0, 2, 3])


def run_child(code, env=None):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120,
                         env=env)
    assert out.returncode == 0 and not out.stderr, out.stderr
    return out.stdout


# ---------------------------------------------------------------- permutations

def test_permutation_values():
    assert Permutation([]).degree == 0 and Permutation([]).image() == [] and repr(Permutation([])) == "Permutation([])"
    assert Permutation.identity(0) == Permutation([])
    assert Permutation.identity(4).image() == [0, 1, 2, 3]
    assert Permutation((2, 0, 1)).image() == [2, 0, 1] and Permutation(range(3)) == Permutation.identity(3)
    assert Permutation([0, 1]) != Permutation([0, 1, 2])
    assert Permutation.__text_signature__ == "(image)"
    assert Permutation.identity.__doc__ == "The identity permutation on `0..degree`."
    lp = LigandPermutation(P0)
    assert P0 != lp and hash(P0) == hash(lp) and lp.permutation == P0 and lp.permutation is not lp.permutation
    assert repr(lp) == "LigandPermutation([1, 0, 2, 3])" and lp.matches(LigandPermutation(Permutation([1, 0, 2, 3])))
    assert not lp.matches(LigandPermutation(Permutation([1, 0, 2])))
    with pytest.raises(TypeError):
        LigandPermutation([1, 0])
    o = OrientedLigandPermutation(LigandPermutation(Permutation([1, 0, 2])), Orientation.Improper)
    assert repr(o) == ("OrientedLigandPermutation(permutation=LigandPermutation([1, 0, 2]), "
                       "orientation=Orientation.Improper)")
    assert o.orientation is Orientation.Improper and o.permutation == LigandPermutation(Permutation([1, 0, 2]))
    p = OrientedLigandPermutation(o.permutation, Orientation.Proper)
    assert o != p and not o.matches(p) and o.matches(o)
    with pytest.raises(TypeError):
        OrientedLigandPermutation(Permutation([1, 0, 2]), Orientation.Proper)
    assert Orientation.Proper != 0 and int(Orientation.Proper) == 0 and int(Orientation.Improper) == 1
    assert repr(Orientation.Improper) == "Orientation.Improper"
    with pytest.raises(TypeError):
        P0 < P0


@pytest.mark.parametrize("image,message", [
    ([0, 0], "permutation image value 0 occurs more than once"),
    ([1, 2], "permutation image value 2 at position 1 is outside 0..2"),
    ([7, 7, 7, 7, 7, 7, 7], "permutation image length 7 exceeds maximum 6"),
    (list(range(7)), "permutation image length 7 exceeds maximum 6"),
    (["x"] * 8, "permutation image length 8 exceeds maximum 6"),
])
def test_permutation_image_errors(image, message):
    with pytest.raises(ValueError) as e:
        Permutation(image)
    assert str(e.value) == message


def test_permutation_argument_errors():
    with pytest.raises(OverflowError):
        Permutation([-1])
    with pytest.raises(TypeError):
        Permutation("01")
    with pytest.raises(TypeError):
        Permutation({0, 1})


class CountingSequence:
    """A sequence that reports a length and counts the items read."""

    def __init__(self, length):
        self.length = length
        self.reads = 0

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        self.reads += 1
        if i >= self.length:
            raise IndexError(i)
        return 0


def test_permutation_reads_the_length_before_any_item():
    for length in (7, 2**62):
        seq = CountingSequence(length)
        with pytest.raises(ValueError, match=f"^permutation image length {length} exceeds maximum 6$"):
            Permutation(seq)
        assert seq.reads == 0
    seq = CountingSequence(1)
    assert Permutation(seq).image() == [0] and seq.reads == 1


def test_permutation_faults_in_child():
    out = run_child("""
        from vesk._native import Permutation
        for degree in (7, 2**32 + 1, 2**64 - 1):
            try:
                Permutation.identity(degree)
            except ValueError as e:
                print(e)
        class Lazy:
            def __len__(self):
                return 10**18
            def __getitem__(self, i):
                raise AssertionError("item read")
        try:
            Permutation(Lazy())
        except ValueError as e:
            print(e)
        print(Permutation.identity(6).image())
    """)
    assert out.splitlines() == [
        "permutation image length 7 exceeds maximum 6",
        "permutation image length 4294967297 exceeds maximum 6",
        "permutation image length 18446744073709551615 exceeds maximum 6",
        "permutation image length 1000000000000000000 exceeds maximum 6",
        "[0, 1, 2, 3, 4, 5]",
    ]


# ---------------------------------------------------------------- cosets and terms

def test_coset_fields_and_identity():
    assert C.Lit(4294967295)._0 == 4294967295
    for bad, exc in ((4294967296, OverflowError), (-1, OverflowError), (1.0, TypeError), (None, TypeError)):
        with pytest.raises(exc):
            C.Lit(bad)
    with pytest.raises(TypeError):
        C.LitSet([0, 1])
    s = C.LitSet(frozenset({1, 0}))
    assert s._0 == {0, 1}
    s._0.add(5)
    assert s._0 == {0, 1} and s._0 is not s._0
    assert repr(C.LitSet(set())) == "StereoCoset.LitSet(set())"
    assert C.Lit(0) != C.LitSet({0}) and C.Lit(0) != C.Term(T.Lit(0))
    assert C.Lit(3) != 3 and not (C.Lit(3) == 3)
    with pytest.raises(TypeError):
        C.Lit(1) < C.Lit(2)
    assert C.Lit(2) != T.Lit(2)
    assert hash(C.LitSet({1, 2})) == hash(C.LitSet(frozenset({2, 1})))
    with pytest.raises(TypeError):
        T.Var("x")
    assert T.Var("x", None)._1 is None and T.Var("x", None) != T.Var("x", set())
    t = T.Lit(1)
    assert C.Term(t)._0 is t and T.Swap(t) != T.Mirror(t)
    a = T.Apply(t, P0)
    assert a._0 is t and a._1 == P0 and a._1 is not P0 and a._1 is not a._1
    with pytest.raises(TypeError):
        C.Term(C.Lit(1))
    with pytest.raises(TypeError):
        T.Apply(t, [1, 0])
    assert len(C.Undetermined()) == 0 and len(a) == 2 and C.Lit(5)[0] == 5
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        C.Lit(5)[1]
    for base in (C, T):
        with pytest.raises(TypeError):
            base()
    assert isinstance(C.Lit(1), C) and isinstance(t, T)
    assert T.Var("", {3, 1})._1 == {1, 3}


def test_coset_and_term_reprs():
    assert [repr(x) for x in (C.Undetermined(), C.Lit(0), C.LitSet({0, 1}), C.Term(T.Var("a", None)),
                              T.Mirror(T.Lit(1)), T.Apply(T.Lit(0), P0))] == [
        "StereoCoset.Undetermined()", "StereoCoset.Lit(0)", "StereoCoset.LitSet({0, 1})",
        "StereoCoset.Term(StereoTerm.Var('a', None))", "StereoTerm.Mirror(StereoTerm.Lit(1))",
        "StereoTerm.Apply(StereoTerm.Lit(0), Permutation([1, 0, 2, 3]))"]


def sample_values():
    t = T.Apply(T.Swap(T.Mirror(T.Var("z", {1, 0}))), Permutation([4, 1, 2, 3, 0]))
    cosets = [C.Undetermined(), C.Lit(0), C.Lit(1), C.LitSet(set()), C.LitSet({0, 1}), C.Term(t), C.Term(T.Lit(1)),
              C.Term(T.LitSet({2})), C.Term(T.Var("", None))]
    out = list(cosets) + [t, T.Var("x", set()), T.Mirror(T.Lit(0)), T.Swap(T.Lit(0))]
    for c in cosets:
        out += [SCF.Kinded(StereoKind.Tetrahedral, c), SCF.Kinded(StereoKind.Octahedral, c), TF.Stereo(c),
                CisTransStereoForm.Stereo(c), SCU.Kinded(StereoKind.Axial, c)]
    out += [SCF.Undetermined(), SCU.Unchanged(), SCU.Undetermined(), SCU.Kinded(StereoKind.CisTrans, None),
            TF.Undetermined(), TF.NotStereo(), CisTransStereoForm.NotStereo(), TetrahedralStereo.NotStereo(),
            TetrahedralStereo.Stereo(7), CisTransStereo.Stereo(0), CisTransStereo.NotStereo(), P0,
            Permutation([]), OrientedLigandPermutation(LigandPermutation(P0), Orientation.Proper),
            StereoLigand(3, StereoLigandKind.ImplicitHydrogen), StereoLigand(2**32 - 1, StereoLigandKind.Atom),
            StereoLigandPair(2, 0), StereoLigandPair(1, 1)]
    for members, form in ((list(Stereogenicity.__dict__[n] for n in ("Symmetric", "Prochiral", "Stereogenic")), SF),
                          (list(Topicity.__dict__[n] for n in ("Homotopic", "Enantiotopic", "Diastereotopic")), TR)):
        out.append(form.Undetermined())
        out += [form.Lit(m) for m in members]
        for r in range(4):
            for subset in itertools.combinations(members, r):
                out += [form.LitSet(set(subset)), form.NotSet(frozenset(subset))]
    out += [TopicityForm(StereoLigandPair(0, 2), TR.NotSet({Topicity.Homotopic})),
            TopicityForm(StereoLigandPair(2, 0), Topicity.Enantiotopic),
            FluxionalityForm(LigandPermutation(P0), BooleanForm.Lit(True)),
            FluxionalityForm(LigandPermutation(P0), False),
            LigandSymmetryForm(OrientedLigandPermutation(LigandPermutation(P0), Orientation.Improper),
                               BooleanForm.Undetermined())]
    for enum in (StereoKind, Stereogenicity, Topicity, StereoLigandKind, Orientation, TetrahedralConfiguration,
                 CisTransConfiguration):
        out += [v for v in vars(enum).values() if isinstance(v, enum)]
    return out


# Reprs that are no constructor expression.
NOT_EVALUABLE = (LigandPermutation, OrientedLigandPermutation, FluxionalityForm, LigandSymmetryForm)


def test_repr_round_trip_and_hash_agree_with_equality():
    values = sample_values()
    for x in values:
        if not isinstance(x, NOT_EVALUABLE):
            y = eval(repr(x), NS)
            assert y == x and hash(y) == hash(x), repr(x)
    for x, y in itertools.product(values, repeat=2):
        if x == y:
            assert hash(x) == hash(y), (x, y)
        assert (x != y) == (not x == y)


def test_hash_is_the_same_in_every_process():
    code = """
        import sys
        sys.path[:0] = %r
        from vesk._native import *
        P0 = Permutation([1, 0, 2, 3])
        xs = [P0, LigandPermutation(P0), StereoKind.SquarePlanar, StereoCoset.LitSet({1, 2}),
              StereoCoset.Term(StereoTerm.Apply(StereoTerm.Var("a", {0}), P0)),
              StereoConfigurationForm.Kinded(StereoKind.Tetrahedral, StereoCoset.Lit(0)),
              TetrahedralStereo.Stereo(7), StereogenicityForm.NotSet({Stereogenicity.Symmetric}),
              TopicityForm(StereoLigandPair(0, 1), Topicity.Homotopic)]
        print([hash(x) for x in xs])
    """ % (sys.path,)
    seen = set()
    for seed in ("0", "1", "12345"):
        env = dict(os.environ, PYTHONHASHSEED=seed)
        seen.add(run_child(code, env))
    assert len(seen) == 1


def test_documented_hash_streams():
    # SipHash-1-3 with zero keys is CPython's hash of bytes under PYTHONHASHSEED=0.
    if os.environ.get("PYTHONHASHSEED") != "0":
        pytest.skip("needs PYTHONHASHSEED=0")

    def h(data):
        v = hash(bytes(data))
        return -2 if v == -1 else v

    def u64(v):
        return v.to_bytes(8, "little")

    def u32(v):
        return v.to_bytes(4, "little")

    perm = u64(6) + b"".join(u32(v) for v in [1, 0, 2, 3, 4, 5]) + u32(4)
    assert hash(P0) == h(perm) == hash(LigandPermutation(P0))
    assert hash(OrientedLigandPermutation(LigandPermutation(P0), Orientation.Improper)) == h(perm + u64(1))
    assert hash(StereoKind.SquarePlanar) == h(u64(3))
    assert hash(C.LitSet({2, 1})) == h(u64(2) + u64(2) + u32(1) + u32(2))
    assert hash(T.Var("ab", None)) == h(u64(0) + b"ab\xff" + u64(0))
    assert hash(SCF.Kinded(StereoKind.CisTrans, C.Lit(1))) == h(u64(1) + u64(1) + u64(1) + u32(1))
    assert hash(SCU.Kinded(StereoKind.CisTrans, None)) == h(u64(2) + u64(1) + u64(0))
    assert hash(TF.Stereo(C.Lit(1))) == h(u64(2) + u64(1) + u32(1))
    assert hash(TetrahedralStereo.Stereo(7)) == h(u64(1) + u32(7))
    assert hash(StereoLigand(3, StereoLigandKind.LonePair)) == h(u32(3) + u64(2))
    assert hash(StereoLigandPair(2, 0)) == h(u32(0) + u32(2))
    assert hash(SF.Lit(Stereogenicity.Prochiral)) == h(u64(1) + u64(1))
    assert hash(TR.NotSet({Topicity.Homotopic, Topicity.Diastereotopic})) == h(u64(3) + u64(2) + u64(0) + u64(2))
    assert hash(TopicityForm(StereoLigandPair(2, 0), Topicity.Homotopic)) == h(u32(0) + u32(2) + u64(1) + u64(0))
    assert hash(Orientation.Improper) == hash(TetrahedralConfiguration.Cw) == h(u64(1))


# ---------------------------------------------------------------- native round trips

def test_native_cosets_survive_the_round_trip():
    nt = pytest.importorskip("_vesk_native_testing")
    for i in range(nt.coset_count()):
        c = nt.native_coset(i)
        assert nt.native_coset_equals(i, c)
        assert hash(c) == nt.native_coset_hash(i)
        if i < nt.coset_count() - 1:  # the last is the deepest chain
            assert eval(repr(c), vars(nt)) == c
    for i in range(nt.configuration_count()):
        f = nt.native_configuration(i)
        assert nt.native_configuration_equals(i, f)
    # Each conversion makes new objects.
    a, b = nt.native_coset(14), nt.native_coset(14)
    assert a == b and a._0 is not b._0 and a._0._0 is not b._0._0
    assert type(a._0).__qualname__ == "StereoTerm.Apply" and type(a._0._0).__qualname__ == "StereoTerm.Mirror"


def test_cis_trans_stereo_like():
    nt = pytest.importorskip("_vesk_native_testing")
    assert nt.cis_trans_stereo_like(False) == nt.CisTransStereoForm.NotStereo()
    assert nt.cis_trans_stereo_like(nt.CisTransConfiguration.E) == nt.CisTransStereoForm.Stereo(nt.StereoCoset.Lit(1))
    assert nt.cis_trans_stereo_like(nt.CisTransConfiguration.Z) == nt.CisTransStereoForm.Stereo(nt.StereoCoset.Lit(0))
    f = nt.CisTransStereoForm.Stereo(nt.StereoCoset.LitSet({0, 1}))
    assert nt.cis_trans_stereo_like(f) == f
    with pytest.raises(ValueError) as e:
        nt.cis_trans_stereo_like(True)
    assert str(e.value) == "cis_trans_stereo = True is not meaningful; use CisTransConfiguration.Z/E or False"
    # True is refused by the extraction itself, before any caller could borrow.
    with pytest.raises(ValueError, match="^cis_trans_stereo = True is not meaningful"):
        nt.cis_trans_stereo_like_arm(True)
    assert [nt.cis_trans_stereo_like_arm(v) for v in (False, nt.CisTransConfiguration.E, f)] == [0, 1, 2]
    for bad in (0, 1, None, nt.TetrahedralStereoForm.NotStereo(), nt.TetrahedralConfiguration.Cw):
        with pytest.raises(TypeError) as e:
            nt.cis_trans_stereo_like(bad)
        assert str(e.value).startswith("failed to extract enum CisTransStereoLike ('Flag | Config | Form')\n")


def test_stereo_configuration_like():
    nt = pytest.importorskip("_vesk_native_testing")
    like = nt.stereo_configuration_like
    assert like(nt.TetrahedralConfiguration.Cw) == nt.StereoConfigurationForm.Kinded(nt.StereoKind.Tetrahedral,
                                                                                     nt.StereoCoset.Lit(1))
    assert like(nt.CisTransConfiguration.Z) == nt.StereoConfigurationForm.Kinded(nt.StereoKind.CisTrans,
                                                                                 nt.StereoCoset.Lit(0))
    u = nt.StereoConfigurationForm.Undetermined()
    assert like(u) == u
    for bad in (nt.StereoKind.Tetrahedral, nt.StereoCoset.Lit(0), None, "Th0"):
        with pytest.raises(TypeError) as e:
            like(bad)
        lines = str(e.value).splitlines()
        assert lines[0] == "failed to extract enum StereoConfigurationLike ('Tetrahedral | CisTrans | Form')"
        assert lines[1].startswith("- variant Tetrahedral (Tetrahedral): TypeError: failed to extract field "
                                   "StereoConfigurationLike::Tetrahedral.0, caused by TypeError: ")
        assert lines[3].endswith("is not an instance of 'StereoConfigurationForm'")


def test_term_depth_bound_in_child():
    out = run_child("""
        from vesk._native import StereoTerm as T, StereoCoset as C, Permutation, TetrahedralStereoForm as TF
        p = Permutation([1, 0, 2, 3])
        t = T.Var("x", None)
        for i in range(9999):
            t = T.Apply(t, p) if i % 3 == 0 else T.Swap(t) if i % 3 == 1 else T.Mirror(t)
        for wrap in (T.Swap, T.Mirror, lambda s: T.Apply(s, p)):
            try:
                wrap(t)
            except RecursionError:
                print("refused")
        c = C.Term(t)
        assert c == C.Term(t) and hash(c) == hash(C.Term(t))
        f = TF.Stereo(c)
        f.normalize(); f.meet(f); f.join(f); f.equiv(f)
        try:
            repr(c)
        except RecursionError:
            print("repr refused")
        del c, f, t
        print("freed")
        # The same on a small thread stack: building, hashing, comparing,
        # converting and freeing a chain of the highest height.
        import threading
        def small():
            t = T.Lit(0)
            for _ in range(9999):
                t = T.Mirror(t)
            c = C.Term(t)
            assert hash(c) == hash(C.Term(t)) and c == C.Term(t) and TF.Stereo(c).normalize() is not None
            del c, t
            print("small stack")
        threading.stack_size(256 * 1024)
        th = threading.Thread(target=small)
        th.start()
        th.join()
    """)
    assert out.splitlines() == ["refused"] * 3 + ["repr refused", "freed", "small stack"]


# ---------------------------------------------------------------- kinds and configurations

def test_kinds_and_configurations():
    assert StereoKind.Tetrahedral is StereoKind.Tetrahedral
    assert SCF.Kinded(StereoKind.Axial, C.Lit(0)).kind is StereoKind.Axial
    assert int(StereoKind.Octahedral) == 5 and repr(StereoKind.CisTrans) == "StereoKind.CisTrans"
    assert StereoKind.Tetrahedral != 0
    with pytest.raises(TypeError):
        StereoKind.Axial < StereoKind.Octahedral
    with pytest.raises(TypeError):
        StereoKind()
    u = SCF.Undetermined()
    k = SCF.Kinded(StereoKind.Tetrahedral, C.Undetermined())
    assert u != k and not u.equiv(k) and u.is_undetermined() and not k.is_undetermined()
    assert k.coset == C.Undetermined() and k.kind is StereoKind.Tetrahedral and u.kind is None and u.coset is None
    assert SCF.Kinded(StereoKind.Tetrahedral, C.Lit(0)).is_ground()
    assert not SCF.Kinded(StereoKind.Tetrahedral, C.LitSet({0})).is_ground()
    th = SCF.Kinded(StereoKind.Tetrahedral, C.Lit(0))
    ct = SCF.Kinded(StereoKind.CisTrans, C.Lit(0))
    assert th.meet(ct) is None and not th.is_compatible(ct) and th.join(ct) == u
    assert u.meet(th) == th and u.join(th) == u
    assert u.meet(SCF.Kinded(StereoKind.Tetrahedral, C.LitSet(set()))) is None
    assert u.matches(th) and not th.matches(u)
    c = C.Lit(1)
    f = SCF.Kinded(StereoKind.Tetrahedral, c)
    assert f._1 is c and f.coset is c and f.normalize() == f and f.normalize()._1 is not c
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        SCF.Kinded(StereoKind.Tetrahedral, C.LitSet(set())).normalize()
    for bad in ((0, C.Lit(0)), (StereoKind.Tetrahedral, 0)):
        with pytest.raises(TypeError):
            SCF.Kinded(*bad)
    assert SCU.Kinded(StereoKind.Tetrahedral, None) != SCU.Kinded(StereoKind.Tetrahedral, C.Undetermined())
    with pytest.raises(TypeError):
        SCU.Kinded(StereoKind.Tetrahedral)
    assert repr(SCU.Kinded(StereoKind.CisTrans, None)) == "StereoConfigurationUpdate.Kinded(StereoKind.CisTrans, None)"
    with pytest.raises(TypeError):
        th.equiv(TF.NotStereo())


# ---------------------------------------------------------------- ligands

def test_ligands_and_classifications():
    a, b = StereoLigandPair(2, 0), StereoLigandPair(0, 2)
    assert a == b and hash(a) == hash(b) and repr(a) == repr(b) == "StereoLigandPair(0, 2)"
    assert (a.first, a.second) == (0, 2) and StereoLigandPair(1, 1).first == 1
    with pytest.raises(TypeError):
        StereoLigand(1, 1)
    lig = StereoLigand(3, StereoLigandKind.ImplicitHydrogen)
    assert lig.kind is StereoLigandKind.ImplicitHydrogen and lig.atom_id == 3
    assert repr(lig) == "StereoLigand(atom_id=3, kind=StereoLigandKind.ImplicitHydrogen)"
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError):
            StereoLigand(bad, StereoLigandKind.Atom)
        with pytest.raises(OverflowError):
            StereoLigandPair(0, bad)
    assert Topicity.Homotopic != 0
    with pytest.raises(TypeError):
        Topicity.Homotopic < Topicity.Enantiotopic
    assert StereoLigand.__text_signature__ == "(atom_id, kind)"
    assert StereoLigandPair.__text_signature__ == "(a, b)"


# ---------------------------------------------------------------- tetrahedral and cis/trans

@pytest.mark.parametrize("F,E,Cfg", [(TF, TetrahedralStereo, TetrahedralConfiguration),
                                     (CisTransStereoForm, CisTransStereo, CisTransConfiguration)])
def test_flag_forms(F, E, Cfg):
    assert F.Stereo(C.Lit(0)).as_lit() == E.Stereo(0)
    assert F.Stereo(C.Undetermined()).as_lit() is None and F.Undetermined().as_lit() is None
    assert F.NotStereo().as_lit() == E.NotStereo()
    one = F.Stereo(C.LitSet({1}))
    assert not one.is_ground() and one.as_lit() is None and one.normalize() == F.Stereo(C.Lit(1))
    s = F.Stereo(C.Lit(1))
    assert F.NotStereo().meet(s) is None and not F.NotStereo().is_compatible(s)
    assert F.NotStereo().join(s) == F.Undetermined() and F.NotStereo().join(F.NotStereo()) == F.NotStereo()
    assert F.Undetermined().meet(F.Stereo(C.LitSet({1}))) == s
    c1, c2 = C.Lit(1), C.Lit(1)
    assert F.Stereo(c1) == F.Stereo(c2) and hash(F.Stereo(c1)) == hash(F.Stereo(c2)) and F.Stereo(c1)._0 is c1
    with pytest.raises(TypeError):
        F.Stereo(0)
    assert E.Stereo(7)._0 == 7
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        F.Stereo(c1)[1]
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        F.NotStereo()[0]
    members = [v for v in vars(Cfg).values() if isinstance(v, Cfg)]
    assert [int(m) for m in members] == [0, 1] and members[1] != 1
    assert members[0] != F.Stereo(C.Lit(0))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        F.Stereo(C.LitSet(set())).normalize()
    assert F.normalize.__doc__ == "Return the normal form without mutating the receiver."
    assert F.as_lit.__doc__ == "The exact absence or stereo-coset value, or `None` when this expression is not ground."


def test_flag_twins_never_mix():
    assert TF.Stereo(C.Lit(0)) != CisTransStereoForm.Stereo(C.Lit(0))
    assert TetrahedralStereo.NotStereo() != CisTransStereo.NotStereo()
    assert repr(CisTransStereo.NotStereo()) == "CisTransStereo.NotStereo()"
    assert repr(CisTransStereoForm.Stereo(C.Lit(1))) == "CisTransStereoForm.Stereo(StereoCoset.Lit(1))"
    with pytest.raises(TypeError):
        TF.NotStereo().meet(CisTransStereoForm.NotStereo())
    assert TF.__doc__ == "Tetrahedral atom stereo: undetermined, explicitly not stereogenic, or a\nstereo coset."


# ---------------------------------------------------------------- stereo constraint values

def test_subset_forms():
    S = Stereogenicity
    assert SF.LitSet({S.Symmetric, S.Prochiral}).normalize() == SF.NotSet({S.Stereogenic})
    assert SF.LitSet({S.Symmetric, S.Prochiral, S.Stereogenic}).normalize() == SF.Undetermined()
    assert SF.NotSet(set()).normalize() == SF.Undetermined() and SF.LitSet({S.Prochiral}).normalize() == SF.Lit(S.Prochiral)
    for empty in (SF.LitSet(set()), SF.NotSet({S.Symmetric, S.Prochiral, S.Stereogenic})):
        with pytest.raises(ContradictionError, match="^reached a contradiction$"):
            empty.normalize()
    assert SF.Lit(S.Symmetric) != SF.LitSet({S.Symmetric}) and SF.Lit(S.Symmetric).equiv(SF.LitSet({S.Symmetric}))
    assert SF.LitSet(set()).equiv(SF.NotSet({S.Symmetric, S.Prochiral, S.Stereogenic}))
    assert not SF.LitSet(set()).equiv(SF.Lit(S.Symmetric))
    assert TR.LitSet({Topicity.Homotopic}).as_lit() is None
    assert TR.LitSet({Topicity.Homotopic}).normalize().as_lit() is Topicity.Homotopic
    h = TR.Lit(Topicity.Homotopic)
    assert h.meet(TR.NotSet({Topicity.Homotopic})) is None and not h.is_compatible(TR.NotSet({Topicity.Homotopic}))
    assert h.join(TR.NotSet({Topicity.Homotopic})) == TR.Undetermined()
    assert TR.LitSet(set()).join(TR.LitSet(set())) == TR.Undetermined() and TR.LitSet(set()).meet(h) is None
    assert TR.Undetermined().matches(h) and not h.matches(TR.Undetermined()) and h.matches(TR.LitSet(set()))
    s = SF.LitSet({S.Stereogenic})
    s._0.add(S.Symmetric)
    assert s._0 == {S.Stereogenic} and s._0 is not s._0
    assert len(SF.Undetermined()) == 0 and SF.Lit(S.Prochiral)[0] is SF.Lit(S.Prochiral)._0 is S.Prochiral
    with pytest.raises(IndexError):
        SF.Undetermined()[0]
    with pytest.raises(TypeError):
        SF.LitSet([S.Symmetric])
    assert SF.LitSet(frozenset({S.Symmetric})) == SF.LitSet({S.Symmetric})
    with pytest.raises(TypeError):
        SF.Lit(Topicity.Homotopic)
    with pytest.raises(TypeError):
        SF.Lit(S.Symmetric) < SF.Lit(S.Prochiral)
    assert repr(SF.Lit(S.Prochiral)) == "StereogenicityForm.Lit(Stereogenicity.Prochiral)"
    assert SF.as_lit.__doc__ == "The single classification this resolves to, or `None` when it is not a bare literal."
    assert {SF.Lit(S.Symmetric): 1}[SF.Lit(S.Symmetric)] == 1


def test_subset_twins_never_equal():
    stereo = [Stereogenicity.Symmetric, Stereogenicity.Prochiral, Stereogenicity.Stereogenic]
    topo = [Topicity.Homotopic, Topicity.Enantiotopic, Topicity.Diastereotopic]
    for s, t in zip(stereo, topo):
        assert SF.Lit(s) != TR.Lit(t) and not SF.Lit(s) == TR.Lit(t)
        assert SF.LitSet({s}) != TR.LitSet({t}) and SF.NotSet({s}) != TR.NotSet({t})
    assert SF.Undetermined() != TR.Undetermined()
    with pytest.raises(TypeError):
        SF.Undetermined().meet(TR.Undetermined())


def test_keyed_forms():
    r = TR.Lit(Topicity.Enantiotopic)
    pair = StereoLigandPair(0, 2)
    f = TopicityForm(pair, r)
    assert f.relation is r and f.pair == pair and f.pair is not f.pair
    g = TopicityForm(StereoLigandPair(2, 0), Topicity.Homotopic)
    assert g.relation is g.relation and g.relation == TR.Lit(Topicity.Homotopic)
    assert f == TopicityForm(pair, TR.Lit(Topicity.Enantiotopic)) and hash(f) == hash(TopicityForm(pair, TR.Lit(Topicity.Enantiotopic)))
    assert repr(f) == "TopicityForm(StereoLigandPair(0, 2), TopicityRelationForm.Lit(Topicity.Enantiotopic))"
    assert f.join(g).relation == TR.NotSet({Topicity.Diastereotopic})
    other = TopicityForm(StereoLigandPair(0, 1), r)
    assert f.meet(other) is None and f.join(other) is None and not f.matches(other)
    none = TopicityForm(StereoLigandPair(0, 1), TR.LitSet(set()))
    assert none.equiv(TopicityForm(pair, TR.NotSet({Topicity.Homotopic, Topicity.Enantiotopic,
                                                    Topicity.Diastereotopic})))
    assert not none.equiv(f)
    with pytest.raises(ContradictionError):
        TopicityForm(pair, TR.NotSet({Topicity.Homotopic, Topicity.Enantiotopic, Topicity.Diastereotopic})).normalize()
    one = TopicityForm(pair, TR.LitSet({Topicity.Homotopic}))
    assert not one.is_ground() and one.normalize().is_ground()

    lp = LigandPermutation(P0)
    b = BooleanForm.Lit(True)
    x = FluxionalityForm(lp, b)
    assert x.active is not b and x.active == b and x.active is x.active
    assert repr(x) == "FluxionalityForm(LigandPermutation([1, 0, 2, 3]), BooleanForm.Lit(True))"
    y = FluxionalityForm(lp, False)
    assert x.meet(y) is None and x.join(y).active == BooleanForm.Undetermined()
    u = FluxionalityForm(lp, BooleanForm.Undetermined())
    assert u.matches(x) and u.matches(y) and not x.matches(u)
    assert x.normalize() == x and x.normalize().active is not x.active
    assert x.meet(FluxionalityForm(LigandPermutation(Permutation([1, 0, 2])), True)) is None
    o = OrientedLigandPermutation(LigandPermutation(Permutation([1, 0, 3, 2])), Orientation.Proper)
    s = LigandSymmetryForm(o, BooleanForm.Undetermined())
    assert repr(s) == ("LigandSymmetryForm(OrientedLigandPermutation(permutation=LigandPermutation([1, 0, 3, 2]), "
                       "orientation=Orientation.Proper), BooleanForm.Undetermined())")
    t = LigandSymmetryForm(OrientedLigandPermutation(o.permutation, Orientation.Improper), BooleanForm.Undetermined())
    assert s != t and not s.matches(t) and s.meet(t) is None and s.join(t) is None
    assert s.permutation == o and s.permutation is not s.permutation
    for call, note in ((lambda: TopicityForm((0, 1), r), "pair"), (lambda: TopicityForm(pair, None), "relation"),
                       (lambda: FluxionalityForm(P0, True), "permutation"), (lambda: FluxionalityForm(lp, 1), "active"),
                       (lambda: LigandSymmetryForm(lp, True), "permutation"), (lambda: x.meet(s), "other")):
        with pytest.raises(TypeError) as e:
            call()
        assert getattr(e.value, "__notes__", [f"while processing '{note}'"]) == [f"while processing '{note}'"]
    assert FluxionalityForm.__text_signature__ == "(permutation, active)"
    assert TopicityForm.__text_signature__ == "(pair, relation)"


def admitted(x, members):
    name = type(x).__name__
    if name == "Undetermined":
        return set(members)
    if name == "Lit":
        return {x._0}
    if name == "LitSet":
        return set(x._0)
    return set(members) - x._0


@pytest.mark.parametrize("form,members", [
    (SF, [Stereogenicity.Symmetric, Stereogenicity.Prochiral, Stereogenicity.Stereogenic]),
    (TR, [Topicity.Homotopic, Topicity.Enantiotopic, Topicity.Diastereotopic]),
])
def test_subset_forms_against_admitted_sets(form, members):
    values = [form.Undetermined()] + [form.Lit(m) for m in members]
    for r in range(4):
        for subset in itertools.combinations(members, r):
            values += [form.LitSet(set(subset)), form.NotSet(set(subset))]
    for x in values:
        sx = admitted(x, members)
        if sx:
            n = x.normalize()
            assert admitted(n, members) == sx and type(n).__name__ != "LitSet"
        for y in values:
            sy = admitted(y, members)
            m = x.meet(y)
            assert (m is None) == (not (sx & sy)) == (not x.is_compatible(y))
            if m is not None:
                assert admitted(m, members) == sx & sy
            j = x.join(y)
            assert admitted(j, members) == ((sx | sy) or set(members))
            assert x.matches(y) == (sy <= sx)
            assert x.equiv(y) == (sx == sy)


def family(v):
    base = type(v).__mro__[1]
    return type(v) if base is object else base


def test_form_laws_over_samples():
    # Terms whose permutations fit the kind's degree only: the native coset
    # algebra stops on a permutation of another degree.
    values = [v for v in sample_values() if isinstance(v, (SCF, TF, CisTransStereoForm, TopicityForm,
                                                           FluxionalityForm, LigandSymmetryForm))
              and "Permutation([4, 1, 2, 3, 0])" not in repr(v)]
    for x in values:
        for y in values:
            if family(x) is not family(y):
                continue
            assert (x.meet(y) is not None) == x.is_compatible(y)
            assert x.equiv(y) == y.equiv(x)
            if x == y:
                assert x.equiv(y)


# ---------------------------------------------------------------- review additions

def ne_shape_samples():
    lp = LigandPermutation(P0)
    direct = [P0, lp, OrientedLigandPermutation(lp, Orientation.Proper), Orientation.Proper, StereoKind.Axial,
              StereoLigand(1, StereoLigandKind.Atom), StereoLigandKind.Atom, StereoLigandPair(0, 1),
              Stereogenicity.Symmetric, Topicity.Homotopic, TetrahedralConfiguration.Cw, CisTransConfiguration.E]
    protocol = [C.Lit(1), T.Lit(1), SCF.Undetermined(), SCU.Unchanged(), TF.NotStereo(), TetrahedralStereo.NotStereo(),
                CisTransStereoForm.NotStereo(), CisTransStereo.NotStereo(), SF.Undetermined(), TR.Undetermined(),
                TopicityForm(StereoLigandPair(0, 1), Topicity.Homotopic), FluxionalityForm(lp, True),
                LigandSymmetryForm(OrientedLigandPermutation(lp, Orientation.Proper), True)]
    return direct, protocol


def test_not_equal_has_the_shape_of_its_class():
    # Permutations, ligands, kinds and the field-less enumerations negate their
    # own equality (NotImplemented against another class); the unions and the
    # constraint values negate the interpreter's == (True against another class).
    direct, protocol = ne_shape_samples()
    for x in direct:
        assert x.__ne__(3) is NotImplemented and x.__eq__(3) is NotImplemented and x.__ne__(x) is False, repr(x)
    for x in protocol:
        assert x.__ne__(3) is True and x.__eq__(3) is NotImplemented and x.__ne__(x) is False, repr(x)
    for x in direct + protocol:
        for op in ("__lt__", "__le__", "__gt__", "__ge__"):
            assert getattr(x, op)(x) is NotImplemented


def test_coset_and_term_leaves_stay_apart():
    # The literal leaves of cosets and terms are variant classes of their own union.
    assert C.Lit is not T.Lit and C.LitSet is not T.LitSet
    assert not isinstance(T.Lit(1), C) and not isinstance(C.LitSet({1}), T)
    assert type(C.Lit(1)).__qualname__ == "StereoCoset.Lit" and type(T.LitSet({1})).__qualname__ == "StereoTerm.LitSet"
    assert C.LitSet({1}) != T.LitSet({1}) and C.Term(T.LitSet({2, 1}))._0._0 == {1, 2}
    with pytest.raises(TypeError):
        C.Term(C.LitSet({1}))
    with pytest.raises(TypeError):
        T.Swap(C.Lit(1))


@pytest.mark.parametrize("make,stream", [
    (lambda: FluxionalityForm(LigandPermutation(P0), True), "perm u64:1 b:1"),
    (lambda: FluxionalityForm(LigandPermutation(P0), BooleanForm.Undetermined()), "perm u64:0"),
    (lambda: LigandSymmetryForm(OrientedLigandPermutation(LigandPermutation(P0), Orientation.Improper), False),
     "perm u64:1 u64:1 b:0"),
    (lambda: C.Undetermined(), "u64:0"),
    (lambda: C.Lit(5), "u64:1 u32:5"),
    (lambda: C.Term(T.Lit(5)), "u64:3 u64:1 u32:5"),
    (lambda: T.Var("é", {2, 1}), "u64:0 text:é u64:1 u64:2 u32:1 u32:2"),
    (lambda: T.LitSet({3}), "u64:2 u64:1 u32:3"),
    (lambda: T.Swap(T.Lit(0)), "u64:3 u64:1 u32:0"),
    (lambda: T.Mirror(T.LitSet(set())), "u64:4 u64:2 u64:0"),
    (lambda: T.Apply(T.Lit(0), P0), "u64:5 u64:1 u32:0 perm"),
    (lambda: SCF.Undetermined(), "u64:0"),
    (lambda: SCU.Unchanged(), "u64:0"),
    (lambda: SCU.Undetermined(), "u64:1"),
    (lambda: SCU.Kinded(StereoKind.Octahedral, C.Lit(3)), "u64:2 u64:5 u64:1 u64:1 u32:3"),
    (lambda: TF.Undetermined(), "u64:0"),
    (lambda: CisTransStereoForm.NotStereo(), "u64:1"),
    (lambda: CisTransStereoForm.Stereo(C.LitSet({0})), "u64:2 u64:2 u64:1 u32:0"),
    (lambda: TetrahedralStereo.NotStereo(), "u64:0"),
    (lambda: CisTransStereo.Stereo(3), "u64:1 u32:3"),
    (lambda: Permutation([]), "u64:6 u32:0 u32:1 u32:2 u32:3 u32:4 u32:5 u32:0"),
    (lambda: SF.Undetermined(), "u64:0"),
    (lambda: SF.LitSet({Stereogenicity.Stereogenic, Stereogenicity.Symmetric}), "u64:2 u64:2 u64:0 u64:2"),
    (lambda: TR.Lit(Topicity.Diastereotopic), "u64:1 u64:2"),
    (lambda: StereoLigandKind.LonePair, "u64:2"),
    (lambda: Topicity.Enantiotopic, "u64:1"),
])
def test_more_hash_streams(make, stream):
    if os.environ.get("PYTHONHASHSEED") != "0":
        pytest.skip("needs PYTHONHASHSEED=0")
    data = b""
    for word in stream.split():
        if word == "perm":
            data += (6).to_bytes(8, "little") + b"".join(v.to_bytes(4, "little") for v in [1, 0, 2, 3, 4, 5])
            data += (4).to_bytes(4, "little")
            continue
        kind, value = word.split(":")
        if kind == "text":
            data += value.encode() + b"\xff"
        elif kind == "b":
            data += bytes([int(value)])
        else:
            data += int(value).to_bytes(8 if kind == "u64" else 4, "little")
    expected = hash(data)
    assert hash(make()) == (-2 if expected == -1 else expected)


@pytest.mark.parametrize("cls,keys,field", [
    (FluxionalityForm, (LigandPermutation(P0), LigandPermutation(Permutation([0, 1, 3, 2]))), "active"),
    (LigandSymmetryForm, (OrientedLigandPermutation(LigandPermutation(P0), Orientation.Proper),
                          OrientedLigandPermutation(LigandPermutation(P0), Orientation.Improper)), "invariant"),
])
def test_keyed_boolean_forms_follow_their_table(cls, keys, field):
    U = BooleanForm.Undetermined()
    values = [U, BooleanForm.Lit(True), BooleanForm.Lit(False)]
    for (ka, a), (kb, b) in itertools.product(itertools.product(keys, values), repeat=2):
        x, y = cls(ka, a), cls(kb, b)
        same = ka == kb
        meet = None if not same else b if a == U else a if b == U or a == b else None
        m = x.meet(y)
        assert (m is None) == (meet is None) and (m is None or (getattr(m, field) == meet and m.permutation == ka))
        j = x.join(y)
        assert (j is None) == (not same) and (j is None or getattr(j, field) == (a if a == b else U))
        assert x.matches(y) == (same and (a == U or a == b))
        assert x.is_compatible(y) == (same and (a == U or b == U or a == b))
        assert x.equiv(y) == (x == y)
    for k, a in itertools.product(keys, values):
        x = cls(k, a)
        assert x.is_undetermined() == (a == U) and x.is_ground() == (a != U)
        n = x.normalize()
        assert n == x and getattr(n, field) is not getattr(x, field) and n.permutation is not x.permutation


def test_topicity_forms_against_admitted_sets():
    members = [Topicity.Homotopic, Topicity.Enantiotopic, Topicity.Diastereotopic]
    relations = [TR.Undetermined()] + [TR.Lit(m) for m in members]
    for r in range(4):
        for subset in itertools.combinations(members, r):
            relations += [TR.LitSet(set(subset)), TR.NotSet(set(subset))]
    pairs = [StereoLigandPair(0, 1), StereoLigandPair(2, 1)]
    for (pa, ra), (pb, rb) in itertools.product(itertools.product(pairs, relations), repeat=2):
        x, y = TopicityForm(pa, ra), TopicityForm(pb, rb)
        sa, sb, same = admitted(ra, members), admitted(rb, members), pa == pb
        m = x.meet(y)
        assert (m is None) == (not same or not sa & sb)
        assert m is None or (admitted(m.relation, members) == sa & sb and m.pair == pa)
        j = x.join(y)
        assert (j is None) == (not same) and (j is None or admitted(j.relation, members) == ((sa | sb) or set(members)))
        assert x.matches(y) == (same and sb <= sa)
        assert x.is_compatible(y) == (same and bool(sa & sb))
        assert x.equiv(y) == ((not sa and not sb) or (same and sa == sb))


def test_wrapper_permutation_of_another_degree_stops_the_form_methods():
    # A term is not checked against a kind: it builds, compares and hashes, and
    # the coset algebra of a holder's form methods stops on a wrapper
    # permutation whose degree differs from the kind's (RuntimeError carrying
    # the equality assertion on the two degrees); the interpreter carries on.
    term = T.Apply(T.Lit(0), Permutation([1, 0]))
    c = C.Term(term)
    assert c == C.Term(T.Apply(T.Lit(0), Permutation([1, 0]))) and hash(c) == hash(C.Term(term))
    assert repr(c) == "StereoCoset.Term(StereoTerm.Apply(StereoTerm.Lit(0), Permutation([1, 0])))"
    for form in (TF.Stereo(c), CisTransStereoForm.Stereo(c), SCF.Kinded(StereoKind.Tetrahedral, c)):
        for call in (form.normalize, lambda: form.meet(form), lambda: form.join(form), lambda: form.matches(form),
                     lambda: form.is_compatible(form)):
            with pytest.raises(RuntimeError) as e:
                call()
            assert str(e.value) == "assertion `left == right` failed\n  left: 4\n right: 2"
        assert form.equiv(form) and not form.is_ground() and not form.is_undetermined()
    fits = TF.Stereo(C.Term(T.Apply(T.Lit(0), P0)))
    assert fits.normalize() == TF.Stereo(C.Lit(1))
