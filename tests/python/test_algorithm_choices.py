import pytest

from vesk import _native
from vesk._native import (
    AutomorphismAlgorithm, CommonSubgraphEnumerationAlgorithm, ConnectedComponentsAlgorithm,
    MaximumIndependentSetAlgorithm, RelevantCycleEnumerationAlgorithm, RingConfig,
    SimpleCycleEnumerationAlgorithm, SubgraphEnumerationAlgorithm, SubgraphIsomorphismAlgorithm,
    SubstructureMatchAlgorithm,
)

FAMILIES = [
    (AutomorphismAlgorithm, "Algorithm used to find graph automorphisms.", ["Nauty"]),
    (CommonSubgraphEnumerationAlgorithm, "Algorithm used to enumerate every common subgraph.",
     ["ModularProductBacktracking", "DirectBacktracking"]),
    (ConnectedComponentsAlgorithm, "Algorithm used to label connected components.", ["Bfs"]),
    (MaximumIndependentSetAlgorithm, "Algorithm used to find a maximum independent set.", ["BranchAndBound"]),
    (RelevantCycleEnumerationAlgorithm, "Algorithm used to enumerate relevant cycles.", ["Vismara"]),
    (SimpleCycleEnumerationAlgorithm, "Algorithm used to enumerate every simple cycle.", ["ReadTarjan"]),
    (SubgraphEnumerationAlgorithm, "Algorithm used to enumerate connected subgraphs.", ["Esu"]),
    (SubgraphIsomorphismAlgorithm, "Algorithm used to enumerate subgraph-isomorphism matches.",
     ["Vf2", "Ullmann", "Ri", "ArcMatch", "Vf2Rdkit", "RayKirsch"]),
    (SubstructureMatchAlgorithm, "Strategy used to match molecule structure and overlays.",
     ["GraphAndOverlays", "Incidence"]),
]


@pytest.mark.parametrize("cls,doc,variants", FAMILIES, ids=[f[0].__name__ for f in FAMILIES])
def test_family_shape(cls, doc, variants):
    name = cls.__name__
    assert cls.__doc__ == doc and cls.__module__ == "builtins"
    with pytest.raises(TypeError, match=rf"^cannot create 'builtins\.{name}' instances$"):
        cls()
    for v in variants:
        var = getattr(cls, v)
        assert issubclass(var, cls) and var.__name__ == v and var.__qualname__ == f"{name}.{v}"
        if v == "ArcMatch":
            continue
        assert var.__text_signature__ == "()" and var.__match_args__ == ()
        x = var()
        assert isinstance(x, cls) and len(x) == 0
        assert repr(x) == f"{name}.{v}()"
        assert eval(repr(x), vars(_native)) == x
        with pytest.raises(IndexError, match="^tuple index out of range$"):
            x[0]
        with pytest.raises(TypeError):
            hash(x)
        assert x == var() and not (x != var()) and x != 0 and not (x == 0)
        with pytest.raises(TypeError):
            x < var()
    # Distinct variants differ.
    objs = [getattr(cls, v)(*([3] if v == "ArcMatch" else [])) for v in variants]
    assert all((a == b) == (i == j) for i, a in enumerate(objs) for j, b in enumerate(objs))


def test_arc_match():
    A = SubgraphIsomorphismAlgorithm.ArcMatch
    assert A.__text_signature__ == "(path_length)" and A.__match_args__ == ("path_length",)
    assert repr(A(0)) == "SubgraphIsomorphismAlgorithm.ArcMatch(path_length=0)"
    assert A(path_length=3) == A(3) and A(3) != A(4) and A(3) != SubgraphIsomorphismAlgorithm.Vf2()
    assert A(2**64 - 1).path_length == 2**64 - 1
    assert eval(repr(A(2**64 - 1)), vars(_native)) == A(2**64 - 1)
    for bad, exc in [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), (None, TypeError)]:
        with pytest.raises(exc) as info:
            A(bad)
        assert info.value.__notes__ == ["while processing 'path_length'"]
    with pytest.raises(TypeError):
        len(A(1))
    match A(5):
        case SubgraphIsomorphismAlgorithm.ArcMatch(n):
            assert n == 5


def test_ring_config():
    R = RingConfig
    assert R.__doc__ == "Algorithms used to compute each supported ring-set kind."
    assert R.__text_signature__ == "(*, simple_cycle_algorithm=None, relevant_cycle_algorithm=None)"
    text = ("RingConfig(simple_cycle_algorithm=SimpleCycleEnumerationAlgorithm.ReadTarjan(), "
            "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())")
    configs = [R(), R(simple_cycle_algorithm=None),
               R(simple_cycle_algorithm=SimpleCycleEnumerationAlgorithm.ReadTarjan(),
                 relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())]
    for c in configs:
        assert repr(c) == text and c == R() and not (c != R())
        assert eval(repr(c), vars(_native)) == c
    a, b = R().simple_cycle_algorithm, R().simple_cycle_algorithm
    assert a == SimpleCycleEnumerationAlgorithm.ReadTarjan() and a is not b
    assert R().relevant_cycle_algorithm == RelevantCycleEnumerationAlgorithm.Vismara()
    assert R() != 1
    with pytest.raises(TypeError):
        hash(R())
    for kw, bad in [("simple_cycle_algorithm", RelevantCycleEnumerationAlgorithm.Vismara()),
                    ("relevant_cycle_algorithm", 0),
                    ("simple_cycle_algorithm", SimpleCycleEnumerationAlgorithm.ReadTarjan)]:
        with pytest.raises(TypeError) as info:
            R(**{kw: bad})
        assert info.value.__notes__ == [f"while processing '{kw}'"]
    with pytest.raises(TypeError):
        R(SimpleCycleEnumerationAlgorithm.ReadTarjan())
