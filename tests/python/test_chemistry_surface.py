"""The documented surface of the chemistry-model, resolve-configuration and
SMILES-configuration classes: class docstrings, text signatures, static
constructors, and which properties carry a docstring."""

import pytest

import vesk._native as native
from vesk._native import Molecule

CLASS_SURFACE = [
    # class, text signature of the constructor (None: no constructor), class docstring
    ("ElementScope", None, "Elements eligible for a chemistry-model operation."),
    ("ElementScope.Any", "()", "Every element is eligible."),
    ("ElementScope.AllowList", "(elements)", "Only the listed elements are eligible."),
    (
        "ConnectivityModel",
        "(*, allow_disconnected, allow_disconnected_dative, allow_disconnected_aromatic, "
        "allow_disconnected_multicenter, allow_disconnected_noncovalent, allow_disconnected_stereo_atom, "
        "allow_disconnected_stereo_bond, allow_disconnected_constraints)",
        "Connectivity requirements used by molecule conformance validation.",
    ),
    (
        "ValenceEntry",
        "(*, target_covalences=..., aromatic_valences=..., fallback_aromatic_valences=...)",
        "Valence states for one element in a counts-based valence table.",
    ),
    ("ValenceTable", "(*, entries)", "An immutable element-to-valence-entry table used by counts-based resolution."),
    ("ValenceTieBreak", None, "Disposal policy for plural valence candidate survivors."),
    ("ValenceCandidateSource", None, "Where valence candidate states come from, and the owned source data."),
    ("ValenceCandidateSource.AtomTyping", "(*, registry)", "The registry of atom patterns."),
    ("ValenceCandidateSource.Counts", "(*, table)", "The per-element covalence table."),
    ("ValenceModel", "(*, candidates, tie_break=...)", "Valence model: the candidate source and the tie-break policy."),
    (
        "RingLimits",
        "(*, min_ring_size=3, max_ring_size=22, include_unions=True, max_ring_count=6, max_unions=10000)",
        None,
    ),
    ("AromaticityRule", None, "The aromaticity perception rule and its parameters."),
    ("AromaticityRule.Hueckel", "(*, ring_limits)", "H\u00fcckel-rule aromaticity over rings within the configured limits."),
    (
        "AromaticityRule.Hmo",
        "(*, stabilization_threshold)",
        "H\u00fcckel molecular-orbital aromaticity: each pi system of a ring component (a cycle of its atoms' p "
        "orbitals) is aromatic when its stabilization per pi electron (in units of beta; benzene 1/3, thiophene "
        "0.232) reaches the threshold.",
    ),
    ("AromaticityRule.Clar", "()", "Clar aromaticity over benzenoid sextet rings."),
    ("AromaticityTieBreak", None, "Disposal policy for structurally distinct valid aromatic assignments."),
    (
        "AromaticityModel",
        "(*, scope, rule, tie_break=...)",
        "Aromaticity model: the participating elements, the perception rule, and\n"
        "how structurally distinct valid assignments are disposed of.",
    ),
    (
        "AromaticityConfig",
        "(*, ring_config=..., connected_components_algorithm=..., maximum_independent_set_algorithm=...)",
        "Algorithms used to perform aromaticity perception.",
    ),
    ("StereoKindModel", "(*, scope, fluxionality)", "Per-kind element eligibility and fluxionality settings."),
    ("StereoModel", "(*, kind_models, para_stereo)", "Stereo perception model with per-kind settings."),
    (
        "ChemistryModel",
        "(*, connectivity, valence, aromaticity, stereo)",
        "Semantic configuration for connectivity, valence, aromaticity, and stereo perception.",
    ),
    ("AromaticityFailurePolicy", None, "Policy for an independently invalid aromatic constraint or entity."),
    (
        "AromaticityMismatchPolicy",
        None,
        "Policy for a valid aromatic-valence constraint that disagrees with a valid aromatic system.",
    ),
    (
        "AromaticBondConstraintMismatchPolicy",
        None,
        "Policy for a localized-bond aromatic constraint that disagrees with a valid aromatic system.",
    ),
    ("StereoFailurePolicy", None, "Policy for an independently invalid stereo constraint or entity."),
    ("StereoMismatchPolicy", None, "Policy for an independently valid stereo constraint and entity that disagree."),
    (
        "AromaticityResolveConfig",
        "(*, perception=..., aromatic_valence_failure=..., aromatic_system_failure=..., "
        "aromatic_valence_mismatch=..., aromatic_bond_constraint_mismatch=..., reset_aromatic_valence=False)",
        "Operational policy for aromaticity resolution.",
    ),
    (
        "StereoResolveConfig",
        "(*, tetrahedral_stereo_failure=..., stereo_atom_failure=..., tetrahedral_stereo_mismatch=..., "
        "cis_trans_stereo_failure=..., stereo_bond_failure=..., cis_trans_stereo_mismatch=..., "
        "reset_stereo_constraints=False)",
        "Operational policy for stereo resolution.",
    ),
    ("ResolveConfig", "(*, aromaticity, stereo)", "Operational policy for molecule resolution."),
    ("SmilesSyntaxFlags", "(bits)", "Ordinary SMILES syntax capabilities and named presets."),
    ("SmilesIoConfig", None, "Owned configuration for ordinary SMILES syntax."),
]


def lookup(path):
    obj = native
    for part in path.split("."):
        obj = getattr(obj, part)
    return obj


@pytest.mark.parametrize("path, signature, doc", CLASS_SURFACE, ids=[row[0] for row in CLASS_SURFACE])
def test_class_signature_and_docstring(path, signature, doc):
    cls = lookup(path)
    assert cls.__qualname__ == path
    assert cls.__text_signature__ == signature
    if doc is not None:
        assert cls.__doc__ == doc


STATIC_METHODS = [
    # class, method, text signature, docstring (None: none)
    ("ConnectivityModel", "default", "()", None),
    ("ValenceTable", "default", "()", "The built-in valence table."),
    ("ValenceTable", "from_toml", "(input)", "Parse a valence table from its TOML representation."),
    ("ValenceModel", "atom_typing", "(registry)", "The atom-typing source with the `Strict` tie-break."),
    ("ValenceModel", "counts", "(table)", "The counts source with the `Strict` tie-break."),
    (
        "ValenceModel",
        "smiles",
        "()",
        "The SMILES reading: the owned SMILES valence table with the\n`MostSaturated` tie-break.",
    ),
    (
        "ValenceModel",
        "mdl",
        "()",
        "The MDL/CTfile reading: the frozen MDL valence table with the\n`MostSaturated` tie-break.",
    ),
    ("ChemistryModel", "default", "()", None),
    ("SmilesIoConfig", "opensmiles", "()", None),
    ("SmilesIoConfig", "lenient", "()", None),
    ("SmilesIoConfig", "with_syntax_flags", "(*, syntax_flags)", None),
]


@pytest.mark.parametrize("cls, name, signature, doc", STATIC_METHODS, ids=[f"{r[0]}.{r[1]}" for r in STATIC_METHODS])
def test_static_constructor_signature_and_docstring(cls, name, signature, doc):
    method = getattr(lookup(cls), name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


DOCUMENTED_PROPERTIES = {
    ("ValenceEntry", "target_covalences"): "Lewis/Langmuir saturation targets, in ascending order.",
    ("ValenceEntry", "aromatic_valences"): "Admissible aromatic valences, in ascending order.",
    ("ValenceEntry", "fallback_aromatic_valences"): (
        "Aromatic valences consulted only when `aromatic_valences` admits no\ncandidate for the atom, in ascending order."
    ),
    ("ValenceTable", "content_hash"): "The stable content hash of the table entries.",
    ("ValenceTable", "content_hash_hex"): "The content hash as a fixed-width lowercase hexadecimal string.",
    ("ResolveReport", "left_open"): (
        "The atoms an underdetermined resolution left open without candidates\nto show, as (atom index, reason) pairs "
        "in ascending atom order, for\nexample (2, 'its charge is not given'); an atom may appear once per\nreason. "
        "Empty for a determined resolution."
    ),
}

GETSET = type(vars(native.ElementScope.AllowList)["elements"])

PROPERTY_HOLDERS = [
    "ElementScope.AllowList",
    "ConnectivityModel",
    "ValenceEntry",
    "ValenceTable",
    "ValenceCandidateSource.AtomTyping",
    "ValenceCandidateSource.Counts",
    "ValenceModel",
    "RingLimits",
    "AromaticityRule.Hueckel",
    "AromaticityRule.Hmo",
    "AromaticityModel",
    "AromaticityConfig",
    "StereoKindModel",
    "StereoModel",
    "ChemistryModel",
    "AromaticityResolveConfig",
    "StereoResolveConfig",
    "ResolveConfig",
    "ResolveReport",
    "SmilesSyntaxFlags",
    "SmilesIoConfig",
]


@pytest.mark.parametrize("path", PROPERTY_HOLDERS)
def test_properties_without_a_documented_text_have_no_docstring(path):
    cls = lookup(path)
    found = {name: v for name, v in vars(cls).items() if isinstance(v, GETSET)}
    assert found, path
    for name, descriptor in found.items():
        # "No docstring" is None, not an empty text.
        assert descriptor.__doc__ == DOCUMENTED_PROPERTIES.get((path, name)), (path, name)


def test_molecule_smiles_and_resolve_docstrings():
    assert Molecule.from_smiles.__text_signature__ == "(source, *, io_config=None, chemistry_model=None, resolve_config=None)"
    assert Molecule.resolve.__text_signature__ == "($self, *, chemistry_model=None, resolve_config=None)"
    assert Molecule.resolve.__doc__ == (
        "Resolve under a chemistry model, returning the three-valued solution.\n\n"
        "The receiver is never modified; `Determined` carries the resolved copy\n"
        "together with the tie-break record, `Underdetermined` the surviving\n"
        "per-atom candidate lists, and `Contradictory` the model's rejection.\n"
        "`chemistry_model` defaults to `ChemistryModel.default()` \u2014 presets are\n"
        "reader conventions, and a constructed molecule has no format.\n"
        "Resolution fills what is open; validating committed structure under a\n"
        "chemistry model is a separate operation."
    )
