# The shape of every tagged-union class of the algorithm choices and value
# forms, generated from the module: names, text signatures, __match_args__,
# final variants and a base without a constructor.
import pytest

from vesk import _native

UNIONS = [
    "AutomorphismAlgorithm", "CommonSubgraphEnumerationAlgorithm", "ConnectedComponentsAlgorithm",
    "SimpleCycleEnumerationAlgorithm", "RelevantCycleEnumerationAlgorithm", "MaximumIndependentSetAlgorithm",
    "SubgraphEnumerationAlgorithm", "SubgraphIsomorphismAlgorithm", "SubstructureMatchAlgorithm",
    "ArithExpr", "PredExpr", "NumForm", "BooleanForm", "ElectronCountsForm",
    "StereoCoset", "StereoTerm", "StereoConfigurationForm", "StereoConfigurationUpdate",
    "TetrahedralStereoForm", "TetrahedralStereo", "CisTransStereoForm", "CisTransStereo",
    "StereogenicityForm", "TopicityRelationForm",
]
NAMED_FIELDS = {("SubgraphIsomorphismAlgorithm", "ArcMatch"): ("path_length",)}


def variants(base):
    return [v for v in vars(base).values() if isinstance(v, type) and issubclass(v, base) and v is not base]


CASES = [(name, v) for name in UNIONS if hasattr(_native, name) for v in variants(getattr(_native, name))]


def test_every_union_is_present_and_has_variants():
    for name in UNIONS:
        assert variants(getattr(_native, name)), name


@pytest.mark.parametrize("union,variant", CASES, ids=[f"{u}.{v.__name__}" for u, v in CASES])
def test_variant_shape(union, variant):
    base = getattr(_native, union)
    name = variant.__name__
    assert getattr(base, name) is variant
    assert variant.__qualname__ == f"{union}.{name}" and variant.__module__ == "builtins"
    assert variant.__bases__ == (base,)
    fields = NAMED_FIELDS.get((union, name))
    if fields is None:
        assert all(f == f"_{i}" for i, f in enumerate(variant.__match_args__))
        fields = variant.__match_args__
    assert variant.__match_args__ == fields
    assert variant.__text_signature__ == "(" + ", ".join(fields) + ")"
    with pytest.raises(TypeError):
        type("Sub", (variant,), {})
    with pytest.raises(TypeError, match=rf"^cannot create 'builtins\.{union}' instances$"):
        base()
    assert base.__module__ == "builtins" and base.__name__ == union


# The variants of each union in declaration order (the order of the variant
# numbers), as the class attributes list them.
VARIANTS = {
    "AutomorphismAlgorithm": ["Nauty"],
    "CommonSubgraphEnumerationAlgorithm": ["ModularProductBacktracking", "DirectBacktracking"],
    "ConnectedComponentsAlgorithm": ["Bfs"],
    "SimpleCycleEnumerationAlgorithm": ["ReadTarjan"],
    "RelevantCycleEnumerationAlgorithm": ["Vismara"],
    "MaximumIndependentSetAlgorithm": ["BranchAndBound"],
    "SubgraphEnumerationAlgorithm": ["Esu"],
    "SubgraphIsomorphismAlgorithm": ["Vf2", "Ullmann", "Ri", "ArcMatch", "Vf2Rdkit", "RayKirsch"],
    "SubstructureMatchAlgorithm": ["GraphAndOverlays", "Incidence"],
    "ArithExpr": ["Lit", "Var", "Neg", "Sum", "Product", "Div", "Rem"],
    "PredExpr": ["Rel", "Mem", "Not", "And", "Or"],
    "NumForm": ["Undetermined", "Lit", "LitSet", "RangeFrom", "RangeTo", "ArithExpr", "PredExpr"],
    "BooleanForm": ["Undetermined", "Lit"],
    "ElectronCountsForm": ["Undetermined", "Lit"],
    "StereoCoset": ["Undetermined", "Lit", "LitSet", "Term"],
    "StereoTerm": ["Var", "Lit", "LitSet", "Swap", "Mirror", "Apply"],
    "StereoConfigurationForm": ["Undetermined", "Kinded"],
    "StereoConfigurationUpdate": ["Unchanged", "Undetermined", "Kinded"],
    "TetrahedralStereoForm": ["Undetermined", "NotStereo", "Stereo"],
    "TetrahedralStereo": ["NotStereo", "Stereo"],
    "CisTransStereoForm": ["Undetermined", "NotStereo", "Stereo"],
    "CisTransStereo": ["NotStereo", "Stereo"],
    "StereogenicityForm": ["Undetermined", "Lit", "LitSet", "NotSet"],
    "TopicityRelationForm": ["Undetermined", "Lit", "LitSet", "NotSet"],
}


@pytest.mark.parametrize("union", UNIONS)
def test_variants_in_order_with_only_a_signature_for_docstring(union):
    found = variants(getattr(_native, union))
    assert [v.__name__ for v in found] == VARIANTS[union]
    # The docstring of a variant class is its text signature alone.
    assert all(v.__doc__ == "" for v in found)
