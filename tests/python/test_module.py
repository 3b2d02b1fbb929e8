import importlib.machinery
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import vesk
from vesk import _native

# The registered classes in module order; the seven exception classes come
# between the first twelve and the rest.
REGISTERED_HEAD = [
    "AutomorphismAlgorithm", "CanonicalizeLevel", "CanonicalizeConfig", "CommonSubgraphEnumerationAlgorithm",
    "ConnectedComponentsAlgorithm", "SimpleCycleEnumerationAlgorithm", "RelevantCycleEnumerationAlgorithm",
    "MaximumIndependentSetAlgorithm", "SubgraphEnumerationAlgorithm", "SubgraphIsomorphismAlgorithm",
    "SubstructureMatchAlgorithm", "Element",
]
REGISTERED_REST = [
    "Molecule", "MoleculeEditor", "Transaction", "MoleculeDefaults", "ReactionDefaults", "AtomTypeRegistry",
    "ValenceEntry", "ValenceCandidateSource", "ValenceModel", "ValenceTieBreak", "ValenceTable",
    "ElementScope", "RingLimits", "AromaticityConfig", "AromaticityModel", "AromaticityRule",
    "AromaticityTieBreak", "AromaticBondConstraintMismatchPolicy", "AromaticityFailurePolicy",
    "AromaticityMismatchPolicy", "StereoFailurePolicy", "StereoMismatchPolicy", "StereoKindModel",
    "StereoModel", "ConnectivityModel", "ChemistryModel", "AromaticityResolveConfig", "StereoResolveConfig",
    "ResolveConfig", "ResolveContradiction", "ResolveReport", "Solution", "AtomCompletions",
    "AromaticSystemDelta", "AtomDelta", "AtomFieldChange", "BondDelta", "BondFieldChange", "DativeBondDelta",
    "DativeBondFieldChange", "AromaticSystemFieldChange", "MulticenterBondDelta",
    "MulticenterBondFieldChange", "NoncovalentBondDelta", "NoncovalentBondFieldChange", "StereoAtomDelta",
    "StereoAtomFieldChange", "StereoBondDelta", "StereoBondFieldChange", "ConstraintDelta", "Delta",
    "Deltas", "New", "ConstraintEdit", "Edit", "Edits", "ReactionCompositionConfig",
    "ReactionApplicationConfig", "Reaction", "ReactionDerivation", "ReactionSpan", "RingConfig",
    "SmilesIoConfig", "SmilesSyntaxFlags", "RefinementRounds", "WlHashScheme", "EcfpHashScheme",
    "HashedFingerprintConfig", "PatternFingerprintConfig", "StructuralFingerprintConfig",
    "ReactionCombinedFingerprintConfig", "HashedFeatureSet", "CountedHashedFeatureSet", "BitFp",
    "StructuralFeatureSet", "ReactionSide", "SignedHashedFeatureSet", "RoleTaggedHashedFeatureSet",
    "ReactionCombinedFingerprint", "Correspondence", "MoleculeCorrespondence", "Entity", "MoleculeMetadata",
    "ReactionMetadata", "SubstructureSearchConfig", "RelationalConstraint", "MoleculeConstraint",
    "Constraint", "Constraints", "ConstraintsView", "RelOp", "MemOp", "ArithExpr", "PredExpr", "NumForm",
    "ElementForm", "IsotopeMass", "IsotopeMassForm", "UnpairedElectrons", "SpinState",
    "UnpairedElectronsForm", "UnpairedElectronsUpdate", "AtomForm", "AtomUpdate", "AtomView", "AtomViews",
    "AromaticValence", "AromaticValenceForm", "MulticenterValence", "MulticenterValenceForm", "RingScope",
    "RingMembershipForm", "AtomConstraintForm", "AtomConstraintKey", "AtomConstraintsForm",
    "AtomConstraintsView", "AtomRingSizeCounts", "BondForm", "BondUpdate", "BondConstraintForm",
    "BondConstraintKey", "BondConstraintsForm", "BondConstraintsView", "BondRingSizeCounts", "BondView",
    "BondViews", "DativeBondForm", "DativeBondUpdate", "DativeBondConstraintForm", "DativeBondConstraintKey",
    "DativeBondConstraintsForm", "DativeBondConstraintsView", "DativeBondRingSizeCounts", "DativeBondView",
    "DativeBondViews", "ElectronCountsForm", "AromaticSystemForm", "AromaticSystemUpdate",
    "AromaticSystemConstraintForm", "AromaticSystemConstraintKey", "AromaticSystemConstraintsForm",
    "AromaticSystemConstraintsView", "AromaticSystemView", "AromaticSystemViews", "MulticenterBondForm",
    "MulticenterBondUpdate", "MulticenterBondConstraintForm", "MulticenterBondConstraintKey",
    "MulticenterBondConstraintsForm", "MulticenterBondConstraintsView", "MulticenterBondView",
    "MulticenterBondViews", "NoncovalentBondKind", "NoncovalentBondKindForm", "NoncovalentBondForm",
    "NoncovalentBondUpdate", "NoncovalentBondConstraintForm", "NoncovalentBondConstraintKey",
    "NoncovalentBondConstraintsForm", "NoncovalentBondConstraintsView", "NoncovalentBondView",
    "NoncovalentBondViews", "BooleanForm", "Permutation", "StereoTerm", "StereoCoset",
    "TetrahedralStereoForm", "TetrahedralStereo", "TetrahedralConfiguration", "CisTransStereoForm",
    "CisTransStereo", "CisTransConfiguration", "StereoKind", "StereoLigandKind", "StereoLigand", "Topicity",
    "Stereogenicity", "StereoConfigurationForm", "StereoConfigurationUpdate", "Orientation",
    "LigandPermutation", "OrientedLigandPermutation", "StereoLigandPair", "TopicityRelationForm",
    "StereogenicityForm", "LigandSymmetryForm", "FluxionalityForm", "TopicityForm",
    "StereoAtomConstraintKey", "StereoAtomConstraintForm", "StereoAtomConstraintsForm",
    "StereoBondConstraintKey", "StereoBondConstraintForm", "StereoBondConstraintsForm", "StereoAtomForm",
    "StereoAtomUpdate", "StereoBondForm", "StereoBondUpdate", "StereoAtomConstraintsView",
    "StereoBondConstraintsView", "StereoAtomView", "StereoBondView", "StereoAtomViews", "StereoBondViews",
]
EXCEPTIONS = [
    ("ContradictionError", "Raised when a vesk operation reaches a contradiction."),
    ("InvalidStructureError", "Raised when a molecular value fails an operation's structural preconditions."),
    ("ModelConversionError", "Raised when a molecular representation cannot be converted to the requested model."),
    ("MetadataError", "Raised when DSL metadata violates namespace or graph-IR coherence invariants."),
    ("ParseError", "Raised when textual molecular input fails to parse."),
    ("TransactionError", "Raised when transactional molecule editing or rollback fails."),
    ("UnderdeterminedError", "Raised when an operation requires a determined molecular value."),
]


def test_native_module_is_abi3_extension():
    path = pathlib.Path(_native.__file__)
    assert path.name == "_native.abi3.so"
    assert path.parent == pathlib.Path(vesk.__file__).parent
    assert any(path.name.endswith(s) for s in importlib.machinery.EXTENSION_SUFFIXES)


def test_native_module_identity():
    assert _native.__name__ == "vesk._native"
    assert _native.__doc__ == (
        "The native extension module. Wrapper types are registered here as the\n"
        "binding grows; the graph domain is gated behind the `graph` feature."
    )
    assert not [n for n, v in vars(_native).items() if callable(v) and not isinstance(v, type)]


def test_registration_list_is_complete():
    names = REGISTERED_HEAD + REGISTERED_REST
    assert len(REGISTERED_HEAD) == 12 and len(names) == 216 and len(set(names)) == 216
    assert REGISTERED_REST[0] == "Molecule"


def test_public_names_follow_registration_order():
    public = [n for n in vars(_native) if not n.startswith("_")]
    assert all(isinstance(getattr(_native, n), type) for n in public)
    exceptions = [name for name, _ in EXCEPTIONS]
    expected = REGISTERED_HEAD + exceptions + REGISTERED_REST
    # Every class present is registered, in registration order; the exceptions are always there.
    assert public == [n for n in expected if n in public]
    assert set(exceptions) <= set(public)


@pytest.mark.parametrize("name,doc", EXCEPTIONS)
def test_exception_classes(name, doc):
    cls = getattr(_native, name)
    assert cls.__module__ == "vesk"
    assert cls.__name__ == name
    assert f"{cls.__module__}.{cls.__qualname__}" == f"vesk.{name}"
    assert cls.__bases__ == (Exception,)
    assert cls.__doc__ == doc
    others = [getattr(_native, n) for n, _ in EXCEPTIONS if n != name]
    assert not any(issubclass(cls, o) for o in others)


def test_exception_classes_are_created_once():
    t = pytest.importorskip("_vesk_testing")

    for kind, (name, _) in enumerate(EXCEPTIONS):
        with pytest.raises(getattr(_native, name)) as info:
            t.raise_exception(kind, "the message")
        assert type(info.value) is getattr(_native, name)
        assert info.value.args == ("the message",)
        assert str(info.value) == "the message"


def test_only_init_symbol_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", _native.__file__], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    # Besides the module's entry, nauty's report of memory it cannot have: the module's own one, which nauty finds
    # before its library's, leaves the run so that the call raises MemoryError rather than ending the interpreter.
    assert sorted(symbols) == ["PyInit__native", "alloc_error"]


def test_second_interpreter_refuses_import():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    sid = interpreters.create()
    try:
        code = "import sys\nsys.path[:0] = %r\nimport vesk._native\n" % (sys.path,)
        with pytest.raises(interpreters.RunFailedError, match="ImportError"):
            interpreters.run_string(sid, code)
    finally:
        interpreters.destroy(sid)


def test_reimport_in_same_interpreter_shares_classes():
    import importlib

    before = _native.ParseError
    saved = sys.modules.pop("vesk._native")
    try:
        again = importlib.import_module("vesk._native")
        assert again is not saved
        assert again.ParseError is before
    finally:
        sys.modules["vesk._native"] = saved


def test_package_reexports_native_names_and_exceptions_pickle():
    import pickle

    for name in ("ContradictionError", "ParseError", "TransactionError"):
        assert getattr(vesk, name) is getattr(_native, name)
    err = vesk.ParseError("bad text")
    back = pickle.loads(pickle.dumps(err))
    assert type(back) is vesk.ParseError and back.args == ("bad text",)
    assert set(vesk.__all__) == {n for n in vars(_native) if not n.startswith("_")}
