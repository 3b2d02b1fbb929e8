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
    "AromaticValence", "AromaticValenceForm", "MulticenterValence", "MulticenterValenceForm",
    "RingScope", "AtomConstraintForm", "AtomConstraintKey",
    "BondConstraintForm", "BondConstraintKey", "DativeBondConstraintForm", "DativeBondConstraintKey",
    "AromaticSystemConstraintForm", "AromaticSystemConstraintKey", "MulticenterBondConstraintForm",
    "MulticenterBondConstraintKey", "NoncovalentBondConstraintForm", "NoncovalentBondConstraintKey",
    "StereoAtomConstraintForm", "StereoAtomConstraintKey", "StereoBondConstraintForm", "StereoBondConstraintKey",
    "MoleculeConstraint", "RelationalConstraint", "Constraint", "Entity",
]
NAMED_FIELDS = {
    ("SubgraphIsomorphismAlgorithm", "ArcMatch"): ("path_length",),
    ("MoleculeConstraint", "UnpairedElectronCoupling"): ("atoms", "unpaired_electrons"),
}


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
    "Entity": ["Atom", "Bond", "DativeBond", "AromaticSystem", "MulticenterBond", "NoncovalentBond", "StereoAtom",
               "StereoBond"],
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
    "AromaticValence": ["NotAromatic", "Aromatic"],
    "AromaticValenceForm": ["Undetermined", "NotAromatic", "Aromatic"],
    "MulticenterValence": ["NotMulticenter", "Multicenter"],
    "MulticenterValenceForm": ["Undetermined", "NotMulticenter", "Multicenter"],
    "RingScope": ["All", "Size"],
    "AtomConstraintForm": ["Valence", "TotalValence", "AromaticValence", "MulticenterValence", "DonatedPairs",
                           "AcceptedPairs", "Degree", "TotalDegree", "RingDegree", "RingValence", "TotalHydrogens",
                           "RingMembership", "TetrahedralStereo"],
    "AtomConstraintKey": ["Valence", "DonatedPairs", "AcceptedPairs", "AromaticValence", "MulticenterValence",
                          "TetrahedralStereo", "Degree", "TotalDegree", "TotalValence", "RingDegree", "RingValence",
                          "TotalHydrogens", "RingMembership"],
    "BondConstraintForm": ["Aromatic", "CisTransStereo", "RingMembership"],
    "BondConstraintKey": ["Aromatic", "CisTransStereo", "RingMembership"],
    "DativeBondConstraintForm": ["Aromatic", "RingMembership"],
    "DativeBondConstraintKey": ["Aromatic", "RingMembership"],
    "AromaticSystemConstraintForm": ["ElectronCount"],
    "AromaticSystemConstraintKey": ["ElectronCount"],
    "MulticenterBondConstraintForm": ["ElectronCount"],
    "MulticenterBondConstraintKey": ["ElectronCount"],
    "NoncovalentBondConstraintForm": ["Intramolecular"],
    "NoncovalentBondConstraintKey": ["Intramolecular"],
    "StereoAtomConstraintForm": ["LigandSymmetry", "Fluxionality", "Topicity", "Stereogenicity"],
    "StereoAtomConstraintKey": ["LigandSymmetry", "Fluxionality", "Topicity", "Stereogenicity"],
    "StereoBondConstraintForm": ["LigandSymmetry", "Fluxionality", "Topicity", "Stereogenicity"],
    "StereoBondConstraintKey": ["LigandSymmetry", "Fluxionality", "Topicity", "Stereogenicity"],
    "MoleculeConstraint": ["ChargeSum", "UnpairedElectronCoupling", "BondOrderSum", "Connected"],
    "RelationalConstraint": [
        "DativeBondDonors", "DativeBondDonor", "DativeBondContainsAllDonors", "DativeBondAllDonors",
        "DativeBondAnyDonor", "DativeBondAcceptor", "DativeBondAcceptorSatisfies", "DativeBondParallels",
        "AromaticSystemAtoms", "AromaticSystemContains", "AromaticSystemContainsAll", "AromaticSystemAllAtoms",
        "AromaticSystemAnyAtom", "MulticenterBondAtoms", "MulticenterBondContains", "MulticenterBondContainsAll",
        "MulticenterBondAllAtoms", "MulticenterBondAnyAtom", "NoncovalentBondEnds", "NoncovalentBondContains",
        "NoncovalentBondEndsSatisfy", "StereoAtomSite", "StereoAtomContains", "StereoAtomLigands",
        "StereoAtomAllLigands", "StereoAtomAnyLigand", "StereoBondSite", "StereoBondContains", "StereoBondLigands",
        "StereoBondAllLigands", "StereoBondAnyLigand",
    ],
    "Constraint": ["Atom", "Bond", "DativeBond", "AromaticSystem", "MulticenterBond", "NoncovalentBond", "StereoAtom",
                   "StereoBond", "Relational", "Molecule", "And", "Or", "Not"],
}


@pytest.mark.parametrize("union", UNIONS)
def test_variants_in_order_with_only_a_signature_for_docstring(union):
    found = variants(getattr(_native, union))
    assert [v.__name__ for v in found] == VARIANTS[union]
    # The docstring of a variant class is its text signature alone.
    assert all(v.__doc__ == "" for v in found)


# What each field read returns, per variant of the constraint classes: the
# stored object itself ("same"), or a new object on every read ("fresh": an
# integer id, a list, a NumForm made from a stored integer).
def _field_samples():
    from vesk._native import (AromaticValenceForm, AtomConstraintForm, AtomConstraintKey, BondConstraintForm,
                              BooleanForm, Constraint, MoleculeConstraint, NumForm, RelationalConstraint,
                              RingMembershipForm, RingScope, StereoAtomConstraintKey, StereoLigandPair,
                              UnpairedElectronsForm)
    n, b = NumForm.Lit(1), BooleanForm.Lit(True)
    p = AtomConstraintForm.Valence(n)
    a = Constraint.Atom(0, p)
    return [
        (AromaticValenceForm.Aromatic(n), "_0", "same"),
        (AromaticValenceForm.Aromatic(1), "_0", "fresh"),
        (RingMembershipForm(RingScope.All(), n), "count", "same"),
        (RingMembershipForm(RingScope.All(), 1), "scope", "same"),
        (p, "_0", "same"),
        (AtomConstraintKey.RingMembership(RingScope.Size(6)), "_0", "same"),
        (BondConstraintForm.Aromatic(b), "_0", "same"),
        (StereoAtomConstraintKey.Topicity(StereoLigandPair(0, 1)), "_0", "same"),
        (MoleculeConstraint.ChargeSum([0], n), "_0", "fresh"),
        (MoleculeConstraint.ChargeSum([0], n), "_1", "same"),
        (MoleculeConstraint.UnpairedElectronCoupling([0], UnpairedElectronsForm(1, 2)), "unpaired_electrons", "same"),
        (RelationalConstraint.DativeBondDonors(0, [1]), "_1", "fresh"),
        (RelationalConstraint.NoncovalentBondEnds(0, [1, 2]), "_1", "fresh"),
        (RelationalConstraint.NoncovalentBondEndsSatisfy(0, [p, p]), "_1", "fresh"),
        (RelationalConstraint.DativeBondAllDonors(0, p), "_1", "same"),
        (Constraint.And([a]), "_0", "fresh"),
        (Constraint.Or([a]), "_0", "fresh"),
        (Constraint.Not(a), "_0", "same"),
        (a, "_1", "same"),
        (Constraint.Relational(RelationalConstraint.DativeBondDonor(0, 1)), "_0", "same"),
    ]


def test_field_reads_return_the_stored_object_or_a_fresh_one():
    for obj, field, how in _field_samples():
        first, second = getattr(obj, field), getattr(obj, field)
        assert first == second, (obj, field)
        assert (first is second) == (how == "same"), (obj, field, how)
