"""Fingerprint configurations: shapes, constructors, properties, reprs and
equality of the hashed, pattern, structural and reaction configurations."""

import pytest

from vesk._native import (
    AutomorphismAlgorithm, EcfpHashScheme, HashedFingerprintConfig, PatternFingerprintConfig,
    ReactionCombinedFingerprintConfig, RefinementRounds, RelevantCycleEnumerationAlgorithm, RingConfig,
    StructuralFingerprintConfig, SubgraphEnumerationAlgorithm, SubgraphIsomorphismAlgorithm,
    SubstructureMatchAlgorithm, WlHashScheme,
)

RING_REPR = ("RingConfig(simple_cycle_algorithm=SimpleCycleEnumerationAlgorithm.ReadTarjan(), "
             "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())")
H = HashedFingerprintConfig

UNIONS = [
    (HashedFingerprintConfig, "Configuration for hashed molecular fingerprint generation.",
     {"Morgan": "(*, radius=2, ring_config=...)", "Ecfp": "(*, radius, hashing_scheme=..., ring_config=...)",
      "Wl": "(*, rounds, hashing_scheme=...)"}),
    (RefinementRounds, "Number of graph-refinement rounds: fixed or until stabilization.",
     {"Fixed": "(*, rounds)", "ToFixpoint": "()"}),
    (EcfpHashScheme, "Frozen hashing recipe for extended-connectivity fingerprints.", {"Xxh3Width64V1": "()"}),
    (WlHashScheme, "Frozen hashing recipe for Weisfeiler-Lehman refinement fingerprints.",
     {"Xxh3SortedWidth64V1": "()"}),
    (ReactionCombinedFingerprintConfig, "Configuration for combining molecular features across a reaction.",
     {"Difference": "(*, molecule)", "DisjointUnion": "(*, molecule)"}),
]


@pytest.mark.parametrize("cls,doc,variants", UNIONS, ids=[u[0].__name__ for u in UNIONS])
def test_union_shape(cls, doc, variants):
    name = cls.__name__
    assert cls.__doc__ == doc and cls.__module__ == "builtins"
    with pytest.raises(TypeError, match=rf"^cannot create 'builtins\.{name}' instances$"):
        cls()
    for v, sig in variants.items():
        var = getattr(cls, v)
        assert issubclass(var, cls) and var.__name__ == v and var.__qualname__ == f"{name}.{v}"
        assert var.__text_signature__ == sig
        assert not var.__doc__


@pytest.mark.parametrize("obj,text", [
    (RefinementRounds.ToFixpoint(), "RefinementRounds.ToFixpoint()"),
    (EcfpHashScheme.Xxh3Width64V1(), "EcfpHashScheme.Xxh3Width64V1()"),
    (WlHashScheme.Xxh3SortedWidth64V1(), "WlHashScheme.Xxh3SortedWidth64V1()"),
])
def test_data_less_variants_are_empty_tuples(obj, text):
    assert repr(obj) == text and len(obj) == 0 and type(obj).__match_args__ == ()
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        obj[0]
    assert obj == type(obj)() and not (obj != type(obj)())


def test_match_args_and_no_len_on_field_variants():
    assert H.Morgan.__match_args__ == ("radius", "ring_config")
    assert H.Ecfp.__match_args__ == ("radius", "hashing_scheme", "ring_config")
    assert H.Wl.__match_args__ == ("rounds", "hashing_scheme")
    assert RefinementRounds.Fixed.__match_args__ == ("rounds",)
    assert ReactionCombinedFingerprintConfig.Difference.__match_args__ == ("molecule",)
    assert ReactionCombinedFingerprintConfig.DisjointUnion.__match_args__ == ("molecule",)
    for obj in (H.Morgan(), RefinementRounds.Fixed(rounds=1)):
        with pytest.raises(TypeError):
            len(obj)
        with pytest.raises(TypeError):
            obj[0]


def test_reprs():
    assert repr(H.Morgan()) == f"HashedFingerprintConfig.Morgan(radius=2, ring_config={RING_REPR})"
    assert repr(H.Ecfp(radius=3)) == (
        f"HashedFingerprintConfig.Ecfp(radius=3, hashing_scheme=EcfpHashScheme.Xxh3Width64V1(), ring_config={RING_REPR})")
    assert repr(H.Wl(rounds=RefinementRounds.ToFixpoint())) == (
        "HashedFingerprintConfig.Wl(rounds=RefinementRounds.ToFixpoint(), "
        "hashing_scheme=WlHashScheme.Xxh3SortedWidth64V1())")
    assert repr(H.Wl(rounds=RefinementRounds.Fixed(rounds=4))) == (
        "HashedFingerprintConfig.Wl(rounds=RefinementRounds.Fixed(rounds=4), "
        "hashing_scheme=WlHashScheme.Xxh3SortedWidth64V1())")
    assert repr(RefinementRounds.Fixed(rounds=0)) == "RefinementRounds.Fixed(rounds=0)"
    assert repr(PatternFingerprintConfig()) == (
        "PatternFingerprintConfig(width=2048, match_algorithm=SubstructureMatchAlgorithm.GraphAndOverlays(), "
        "subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.Vf2Rdkit(), "
        "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())")
    assert repr(PatternFingerprintConfig(
        width=7, match_algorithm=SubstructureMatchAlgorithm.Incidence(),
        subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.ArcMatch(path_length=3))) == (
        "PatternFingerprintConfig(width=7, match_algorithm=SubstructureMatchAlgorithm.Incidence(), "
        "subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.ArcMatch(path_length=3), "
        "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())")
    assert repr(StructuralFingerprintConfig(max_bonds=5)) == (
        "StructuralFingerprintConfig(max_bonds=5, subgraph_enumeration_algorithm=SubgraphEnumerationAlgorithm.Esu(), "
        "automorphism_algorithm=AutomorphismAlgorithm.Nauty())")
    assert repr(ReactionCombinedFingerprintConfig.DisjointUnion(molecule=H.Ecfp(radius=1))) == (
        "ReactionCombinedFingerprintConfig.DisjointUnion(molecule=" + repr(H.Ecfp(radius=1)) + ")")
    assert repr(ReactionCombinedFingerprintConfig.Difference(molecule=H.Morgan())) == (
        "ReactionCombinedFingerprintConfig.Difference(molecule=" + repr(H.Morgan()) + ")")


def test_class_docs_and_signatures():
    assert PatternFingerprintConfig.__doc__ == "Configuration for the fixed-width pattern fingerprint."
    assert PatternFingerprintConfig.__text_signature__ == (
        "(*, width=2048, match_algorithm=..., subgraph_isomorphism_algorithm=..., relevant_cycle_algorithm=...)")
    assert StructuralFingerprintConfig.__doc__ == "Configuration for exact structural-feature generation."
    assert StructuralFingerprintConfig.__text_signature__ == (
        "(*, max_bonds, subgraph_enumeration_algorithm=..., automorphism_algorithm=...)")
    for cls in (PatternFingerprintConfig, StructuralFingerprintConfig):
        assert cls.__module__ == "builtins"


def test_properties_build_new_objects():
    m = H.Morgan(radius=3)
    assert m.radius == 3 and m.ring_config == RingConfig() and m.ring_config is not m.ring_config
    e = H.Ecfp(radius=0)
    assert e.radius == 0 and e.hashing_scheme == EcfpHashScheme.Xxh3Width64V1() and e.ring_config == RingConfig()
    w = H.Wl(rounds=RefinementRounds.Fixed(rounds=3))
    assert type(w.rounds) is RefinementRounds.Fixed and w.rounds.rounds == 3 and w.rounds is not w.rounds
    assert type(H.Wl(rounds=RefinementRounds.ToFixpoint()).rounds) is RefinementRounds.ToFixpoint
    assert w.hashing_scheme == WlHashScheme.Xxh3SortedWidth64V1()
    p = PatternFingerprintConfig(subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.ArcMatch(path_length=5))
    assert p.width == 2048 and p.match_algorithm == SubstructureMatchAlgorithm.GraphAndOverlays()
    assert p.subgraph_isomorphism_algorithm == SubgraphIsomorphismAlgorithm.ArcMatch(path_length=5)
    assert p.relevant_cycle_algorithm == RelevantCycleEnumerationAlgorithm.Vismara()
    assert p.match_algorithm is not p.match_algorithm
    s = StructuralFingerprintConfig(max_bonds=0)
    assert s.max_bonds == 0 and s.subgraph_enumeration_algorithm == SubgraphEnumerationAlgorithm.Esu()
    assert s.automorphism_algorithm == AutomorphismAlgorithm.Nauty()
    inner = H.Ecfp(radius=2)
    r = ReactionCombinedFingerprintConfig.Difference(molecule=inner)
    assert r.molecule == inner and r.molecule is not inner and type(r.molecule) is H.Ecfp
    with pytest.raises(AttributeError):
        m.radius = 1


def test_match_statement():
    match H.Ecfp(radius=4):
        case H.Ecfp(r, scheme, ring):
            assert (r, scheme, ring) == (4, EcfpHashScheme.Xxh3Width64V1(), RingConfig())
        case _:
            pytest.fail("no match")
    match RefinementRounds.Fixed(rounds=9):
        case RefinementRounds.Fixed(n):
            assert n == 9


def test_equality():
    assert H.Morgan(radius=2) != H.Ecfp(radius=2) and not (H.Morgan(radius=2) == H.Ecfp(radius=2))
    assert H.Morgan(radius=2, ring_config=RingConfig()) == H.Morgan()
    assert H.Morgan(radius=1) != H.Morgan(radius=2)
    assert H.Ecfp(radius=1, hashing_scheme=EcfpHashScheme.Xxh3Width64V1()) == H.Ecfp(radius=1)
    assert H.Wl(rounds=RefinementRounds.Fixed(rounds=2)) == H.Wl(rounds=RefinementRounds.Fixed(rounds=2))
    assert H.Wl(rounds=RefinementRounds.Fixed(rounds=2)) != H.Wl(rounds=RefinementRounds.Fixed(rounds=3))
    assert H.Wl(rounds=RefinementRounds.Fixed(rounds=0)) != H.Wl(rounds=RefinementRounds.ToFixpoint())
    assert RefinementRounds.Fixed(rounds=0) != RefinementRounds.ToFixpoint()
    arc = SubgraphIsomorphismAlgorithm.ArcMatch
    assert PatternFingerprintConfig(subgraph_isomorphism_algorithm=arc(path_length=3)) != \
        PatternFingerprintConfig(subgraph_isomorphism_algorithm=arc(path_length=4))
    assert PatternFingerprintConfig(width=2048, relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara()) \
        == PatternFingerprintConfig()
    assert PatternFingerprintConfig(width=1) != PatternFingerprintConfig()
    assert PatternFingerprintConfig(match_algorithm=SubstructureMatchAlgorithm.Incidence()) != PatternFingerprintConfig()
    assert StructuralFingerprintConfig(max_bonds=0) == StructuralFingerprintConfig(max_bonds=0)
    assert StructuralFingerprintConfig(max_bonds=0) != StructuralFingerprintConfig(max_bonds=1)
    D, U = ReactionCombinedFingerprintConfig.Difference, ReactionCombinedFingerprintConfig.DisjointUnion
    assert D(molecule=H.Morgan()) != U(molecule=H.Morgan())
    assert D(molecule=H.Morgan()) == D(molecule=H.Morgan(radius=2))
    assert D(molecule=H.Morgan()) != D(molecule=H.Morgan(radius=1))
    for obj in (H.Morgan(), RefinementRounds.ToFixpoint(), PatternFingerprintConfig(),
                StructuralFingerprintConfig(max_bonds=1), D(molecule=H.Morgan()), EcfpHashScheme.Xxh3Width64V1()):
        assert obj != 1 and not (obj == "x")
        with pytest.raises(TypeError):
            hash(obj)
        with pytest.raises(TypeError):
            obj < obj


@pytest.mark.parametrize("make", [
    lambda v: H.Morgan(radius=v), lambda v: H.Ecfp(radius=v), lambda v: RefinementRounds.Fixed(rounds=v),
    lambda v: StructuralFingerprintConfig(max_bonds=v),
])
def test_u32_fields(make):
    assert make(0) is not None and make(2**32 - 1) is not None
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError) as e:
            make(bad)
        assert e.value.__notes__[-1].startswith("while processing '")
    with pytest.raises(TypeError):
        make("2")
    with pytest.raises(TypeError):
        make(None)


def test_width():
    assert PatternFingerprintConfig(width=1).width == 1
    assert PatternFingerprintConfig(width=2**63 - 1).width == 2**63 - 1
    for bad in (0, -5, -2**63):
        with pytest.raises(ValueError, match="^width must be positive$"):
            PatternFingerprintConfig(width=bad)
    for bad in (2**63, -2**63 - 1):
        with pytest.raises(OverflowError) as e:
            PatternFingerprintConfig(width=bad)
        assert e.value.__notes__ == ["while processing 'width'"]


@pytest.mark.parametrize("call,cls_name,param", [
    (lambda: PatternFingerprintConfig(match_algorithm=None), "SubstructureMatchAlgorithm", "match_algorithm"),
    (lambda: PatternFingerprintConfig(subgraph_isomorphism_algorithm=None), "SubgraphIsomorphismAlgorithm",
     "subgraph_isomorphism_algorithm"),
    (lambda: PatternFingerprintConfig(relevant_cycle_algorithm=None), "RelevantCycleEnumerationAlgorithm",
     "relevant_cycle_algorithm"),
    (lambda: StructuralFingerprintConfig(max_bonds=1, subgraph_enumeration_algorithm=None),
     "SubgraphEnumerationAlgorithm", "subgraph_enumeration_algorithm"),
    (lambda: StructuralFingerprintConfig(max_bonds=1, automorphism_algorithm=None), "AutomorphismAlgorithm",
     "automorphism_algorithm"),
    (lambda: H.Morgan(ring_config=None), "RingConfig", "ring_config"),
    (lambda: H.Ecfp(radius=1, hashing_scheme=None), "EcfpHashScheme", "hashing_scheme"),
    (lambda: H.Wl(rounds=None), "RefinementRounds", "rounds"),
    (lambda: H.Wl(rounds=RefinementRounds.ToFixpoint(), hashing_scheme=None), "WlHashScheme", "hashing_scheme"),
    (lambda: ReactionCombinedFingerprintConfig.Difference(molecule=None), "HashedFingerprintConfig", "molecule"),
])
def test_none_is_refused(call, cls_name, param):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == f"'None' is not an instance of '{cls_name}'"
    assert e.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("call,obj_type,cls_name", [
    (lambda: H.Ecfp(radius=1, hashing_scheme=WlHashScheme.Xxh3SortedWidth64V1()), "WlHashScheme.Xxh3SortedWidth64V1",
     "EcfpHashScheme"),
    (lambda: H.Wl(rounds=RefinementRounds.ToFixpoint(), hashing_scheme=EcfpHashScheme.Xxh3Width64V1()),
     "EcfpHashScheme.Xxh3Width64V1", "WlHashScheme"),
    (lambda: H.Wl(rounds=3), "int", "RefinementRounds"),
    (lambda: ReactionCombinedFingerprintConfig.DisjointUnion(molecule=PatternFingerprintConfig()),
     "PatternFingerprintConfig", "HashedFingerprintConfig"),
    (lambda: PatternFingerprintConfig(match_algorithm=SubstructureMatchAlgorithm.Incidence),
     "type", "SubstructureMatchAlgorithm"),
])
def test_wrong_class_is_refused(call, obj_type, cls_name):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == f"'{obj_type}' object is not an instance of '{cls_name}'"


@pytest.mark.parametrize("call", [
    lambda: H.Ecfp(), lambda: H.Wl(), lambda: RefinementRounds.Fixed(), lambda: RefinementRounds.Fixed(3),
    lambda: H.Morgan(2), lambda: StructuralFingerprintConfig(), lambda: PatternFingerprintConfig(2048),
    lambda: ReactionCombinedFingerprintConfig.Difference(), lambda: H.Morgan(radius=2, colour=1),
    lambda: RefinementRounds.ToFixpoint(1), lambda: EcfpHashScheme.Xxh3Width64V1(x=1),
])
def test_argument_parsing(call):
    with pytest.raises(TypeError):
        call()


def test_constructor_copies_its_arguments():
    rounds = RefinementRounds.Fixed(rounds=3)
    w = H.Wl(rounds=rounds)
    assert w.rounds == rounds and w.rounds is not rounds
    arc = SubgraphIsomorphismAlgorithm.ArcMatch(path_length=2**64 - 1)
    p = PatternFingerprintConfig(subgraph_isomorphism_algorithm=arc)
    assert p.subgraph_isomorphism_algorithm == arc and p.subgraph_isomorphism_algorithm is not arc
