"""Resolve configurations and policies, resolution results, the SMILES
configuration classes, Molecule.from_smiles and Molecule.resolve."""

import os

import pytest

from vesk._native import (
    AromaticBondConstraintMismatchPolicy,
    AromaticityConfig,
    AromaticityFailurePolicy,
    AromaticityMismatchPolicy,
    AromaticityResolveConfig,
    AtomCompletions,
    AtomForm,
    AtomTypeRegistry,
    IsotopeMassForm,
    ChemistryModel,
    Molecule,
    ResolveConfig,
    ResolveContradiction,
    ResolveReport,
    SmilesIoConfig,
    SmilesSyntaxFlags,
    Solution,
    StereoFailurePolicy,
    StereoMismatchPolicy,
    StereoResolveConfig,
    ValenceModel,
)
from vesk import ContradictionError, ModelConversionError, ParseError, UnderdeterminedError

POLICIES = [
    (AromaticityFailurePolicy, ["Error", "Keep"]),
    (AromaticityMismatchPolicy, ["Error", "Keep", "RemoveConstraint", "ReplaceEntity"]),
    (AromaticBondConstraintMismatchPolicy, ["Error", "Keep", "RemoveConstraint"]),
    (StereoFailurePolicy, ["Error", "Keep", "Remove"]),
    (StereoMismatchPolicy, ["Error", "Keep", "RemoveConstraint", "ReplaceEntity", "RemoveBoth"]),
]

STEREO_DEFAULT_REPR = (
    "StereoResolveConfig(tetrahedral_stereo_failure=StereoFailurePolicy.Error, "
    "stereo_atom_failure=StereoFailurePolicy.Error, tetrahedral_stereo_mismatch=StereoMismatchPolicy.Error, "
    "cis_trans_stereo_failure=StereoFailurePolicy.Error, stereo_bond_failure=StereoFailurePolicy.Error, "
    "cis_trans_stereo_mismatch=StereoMismatchPolicy.Error, reset_stereo_constraints=False)"
)


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


# ---------------------------------------------------------------- policies and configurations


@pytest.mark.parametrize("cls, names", POLICIES)
def test_policies(cls, names):
    for i, name in enumerate(names):
        member = getattr(cls, name)
        assert member is getattr(cls, name)
        assert int(member) == i and repr(member) == f"{cls.__name__}.{name}"
        assert member != i and {member: 1}[member] == 1
        assert hash(member) == hash(getattr(cls, name))
        if os.environ.get("PYTHONHASHSEED") == "0":  # the SipHash-1-3 of the member number, as CPython hashes bytes
            assert hash(member) == hash(i.to_bytes(8, "little"))
    with pytest.raises(TypeError):
        cls()
    assert StereoFailurePolicy.Error != AromaticityFailurePolicy.Error


def test_resolve_config_defaults_and_reprs():
    d = ResolveConfig.default()
    assert repr(d) == "ResolveConfig.default()"
    assert ResolveConfig(aromaticity=AromaticityResolveConfig(), stereo=StereoResolveConfig()) == d
    assert repr(ResolveConfig(aromaticity=AromaticityResolveConfig(), stereo=StereoResolveConfig())) == repr(d)
    assert repr(StereoResolveConfig()) == STEREO_DEFAULT_REPR
    assert repr(AromaticityResolveConfig()) == (
        "AromaticityResolveConfig(perception=" + repr(AromaticityConfig()) + ", "
        "aromatic_valence_failure=AromaticityFailurePolicy.Error, aromatic_system_failure=AromaticityFailurePolicy.Error, "
        "aromatic_valence_mismatch=AromaticityMismatchPolicy.Error, "
        "aromatic_bond_constraint_mismatch=AromaticBondConstraintMismatchPolicy.Error, reset_aromatic_valence=False)"
    )
    changed = ResolveConfig(aromaticity=AromaticityResolveConfig(), stereo=StereoResolveConfig(reset_stereo_constraints=True))
    assert changed != d
    assert repr(changed) == (
        "ResolveConfig(aromaticity=" + repr(AromaticityResolveConfig()) + ", stereo="
        + STEREO_DEFAULT_REPR.replace("reset_stereo_constraints=False", "reset_stereo_constraints=True") + ")"
    )
    assert d.aromaticity == d.aromaticity and d.aromaticity is not d.aromaticity
    assert AromaticityResolveConfig(perception=AromaticityConfig()) == AromaticityResolveConfig()
    s = StereoResolveConfig(cis_trans_stereo_mismatch=StereoMismatchPolicy.RemoveBoth)
    assert s.cis_trans_stereo_mismatch is StereoMismatchPolicy.RemoveBoth
    assert s.tetrahedral_stereo_failure is StereoFailurePolicy.Error
    with pytest.raises(TypeError):
        hash(d)


@pytest.mark.parametrize(
    "make, name",
    [
        (lambda: AromaticityResolveConfig(aromatic_valence_failure=AromaticityMismatchPolicy.Error), "aromatic_valence_failure"),
        (lambda: AromaticityResolveConfig(aromatic_valence_failure=None), "aromatic_valence_failure"),
        (lambda: AromaticityResolveConfig(reset_aromatic_valence=0), "reset_aromatic_valence"),
        (lambda: AromaticityResolveConfig(perception=None), "perception"),
        (lambda: StereoResolveConfig(stereo_bond_failure=StereoMismatchPolicy.Keep), "stereo_bond_failure"),
        (lambda: StereoResolveConfig(reset_stereo_constraints=None), "reset_stereo_constraints"),
        (lambda: ResolveConfig(aromaticity=StereoResolveConfig(), stereo=StereoResolveConfig()), "aromaticity"),
    ],
)
def test_resolve_config_argument_errors(make, name):
    with pytest.raises(TypeError) as e:
        make()
    assert f"while processing '{name}'" in notes(e)


def test_resolve_config_refuses_positional_and_missing():
    with pytest.raises(TypeError):
        ResolveConfig(AromaticityResolveConfig(), StereoResolveConfig())
    with pytest.raises(TypeError):
        ResolveConfig(aromaticity=AromaticityResolveConfig())


# ---------------------------------------------------------------- SMILES configuration


def test_smiles_syntax_flags():
    assert SmilesSyntaxFlags(6) == SmilesSyntaxFlags.LENIENT
    both = SmilesSyntaxFlags.EXTENDED_AROMATICS | SmilesSyntaxFlags.EXTENDED_BONDS
    assert both == SmilesSyntaxFlags.LENIENT and repr(both) == "SmilesSyntaxFlags.LENIENT"
    assert repr(SmilesSyntaxFlags(0)) == "SmilesSyntaxFlags.OPENSMILES"
    assert repr(SmilesSyntaxFlags(4)) == "SmilesSyntaxFlags.EXTENDED_BONDS"
    assert SmilesSyntaxFlags(2).bits == 2
    for bits in (8, 10, 1, 1024):
        with pytest.raises(ValueError, match=f"^unknown SMILES syntax flag bits: {bits}$"):
            SmilesSyntaxFlags(bits)
    with pytest.raises(OverflowError):
        SmilesSyntaxFlags(2**32)
    with pytest.raises(TypeError) as e:
        SmilesSyntaxFlags("2")
    assert "while processing 'bits'" in notes(e)
    with pytest.raises(TypeError):
        SmilesSyntaxFlags.LENIENT | 2
    with pytest.raises(TypeError):
        2 | SmilesSyntaxFlags.LENIENT
    with pytest.raises(TypeError):
        hash(SmilesSyntaxFlags.LENIENT)
    assert SmilesSyntaxFlags.LENIENT is SmilesSyntaxFlags.LENIENT


def test_smiles_io_config():
    with pytest.raises(TypeError):
        SmilesIoConfig()
    assert SmilesIoConfig.__text_signature__ is None
    lenient = SmilesIoConfig.with_syntax_flags(syntax_flags=SmilesSyntaxFlags.LENIENT)
    assert lenient == SmilesIoConfig.lenient() and repr(lenient) == "SmilesIoConfig.lenient()"
    assert repr(SmilesIoConfig.with_syntax_flags(syntax_flags=SmilesSyntaxFlags.OPENSMILES)) == "SmilesIoConfig.opensmiles()"
    bonds = SmilesIoConfig.with_syntax_flags(syntax_flags=SmilesSyntaxFlags.EXTENDED_BONDS)
    assert repr(bonds) == "SmilesIoConfig.with_syntax_flags(syntax_flags=SmilesSyntaxFlags.EXTENDED_BONDS)"
    flags = SmilesIoConfig.lenient().syntax_flags
    assert flags == SmilesSyntaxFlags.LENIENT and flags is not SmilesIoConfig.lenient().syntax_flags
    for bad in (6, None):
        with pytest.raises(TypeError) as e:
            SmilesIoConfig.with_syntax_flags(syntax_flags=bad)
        assert "while processing 'syntax_flags'" in notes(e)
    with pytest.raises(TypeError):
        SmilesIoConfig.with_syntax_flags()
    with pytest.raises(TypeError):
        hash(SmilesIoConfig.lenient())


# ---------------------------------------------------------------- from_smiles


def test_from_smiles_defaults_are_explicit_defaults():
    for smiles in ("c1ccccc1O", "C[C@H](N)C(=O)O", "F/C=C/F", ""):
        implicit = Molecule.from_smiles(smiles)
        explicit = Molecule.from_smiles(
            smiles,
            io_config=SmilesIoConfig.opensmiles(),
            chemistry_model=None,
            resolve_config=ResolveConfig.default(),
        )
        assert implicit == explicit
    assert repr(Molecule.from_smiles("")) == "Molecule(atoms=0, bonds=0)"
    assert repr(Molecule.from_smiles("CCO")) == "Molecule(atoms=3, bonds=2)"


def test_from_smiles_default_model_is_the_smiles_valence_model():
    smiles_model = ChemistryModel(
        connectivity=ChemistryModel.default().connectivity,
        valence=ValenceModel.smiles(),
        aromaticity=ChemistryModel.default().aromaticity,
        stereo=ChemistryModel.default().stereo,
    )
    for smiles in ("c1ccccc1O", "CC(=O)[O-]", "C1CC1N"):
        assert Molecule.from_smiles(smiles) == Molecule.from_smiles(smiles, chemistry_model=smiles_model)


def test_from_smiles_argument_errors():
    with pytest.raises(TypeError) as e:
        Molecule.from_smiles(b"CC")
    assert "while processing 'source'" in notes(e)
    with pytest.raises(TypeError) as e:
        Molecule.from_smiles("CC", io_config=SmilesSyntaxFlags.LENIENT)
    assert "while processing 'io_config'" in notes(e)
    with pytest.raises(TypeError) as e:
        Molecule.from_smiles("CC", chemistry_model=ValenceModel.smiles())
    assert "while processing 'chemistry_model'" in notes(e)
    with pytest.raises(TypeError) as e:
        Molecule.from_smiles("CC", resolve_config=StereoResolveConfig())
    assert "while processing 'resolve_config'" in notes(e)
    with pytest.raises(TypeError):
        Molecule.from_smiles("CC", SmilesIoConfig.lenient())


def test_from_smiles_syntax_flags_reach_the_reader():
    # The message names the flag that reads what failed.
    with pytest.raises(ParseError) as e:
        Molecule.from_smiles("[te]1cccc1")
    assert str(e.value) == 'Invalid bracket at position 1 (aromatic "te" is read with SmilesSyntaxFlags.EXTENDED_AROMATICS)'
    aromatics = SmilesIoConfig.with_syntax_flags(syntax_flags=SmilesSyntaxFlags.EXTENDED_AROMATICS)
    assert repr(Molecule.from_smiles("[te]1cccc1", io_config=aromatics)) == "Molecule(atoms=5, bonds=5)"
    with pytest.raises(ParseError) as e:
        Molecule.from_smiles("[si]1cccc1")
    assert str(e.value) == 'Invalid bracket at position 2 (aromatic "si" is read with SmilesSyntaxFlags.EXTENDED_AROMATICS)'
    with pytest.raises(ParseError) as e:
        Molecule.from_smiles("C~C")
    assert str(e.value) == 'Invalid token at position 1 (bond "~" is read with SmilesSyntaxFlags.EXTENDED_BONDS)'
    with pytest.raises(ParseError, match=r"^Invalid bracket at position 1$"):
        Molecule.from_smiles("[tc]1cccc1")


@pytest.mark.parametrize("smiles, mass", [
    ("[1000C]", 1000),
    ("[99999C]", 99999),
    ("[4294967295C]", 4294967295),
    ("[0004294967295CH4]", 4294967295),
])
def test_from_smiles_reads_isotopes_exactly(smiles, mass):
    assert Molecule.from_smiles(smiles).atoms[0].isotope_mass == IsotopeMassForm.Lit(mass)


@pytest.mark.parametrize("smiles, at", [
    ("[4294967296C]", 10),
    ("[4294967297C]", 10),
    ("[18446744073709551616C]", 11),
    ("[99999999999C]", 10),
    ("CC[4294967296CH2]O", 12),
])
def test_from_smiles_refuses_an_isotope_past_32_bits(smiles, at):
    with pytest.raises(ParseError) as e:
        Molecule.from_smiles(smiles)
    assert str(e.value) == f"Invalid bracket at position {at}"


CX_REFUSED = "^CXSMILES extensions are not read here: block at position {}$"


@pytest.mark.parametrize("smiles, at", [
    ("C[C@H](F)Cl |o1:1|", 12),
    ("C[C@H](F)Cl |&1:1|", 12),
    ("CC=CC |c:1|", 6),
    ("C\t \t|$A$|", 4),
    ("C |", 2),
])
def test_from_smiles_refuses_a_cx_block(smiles, at):
    # The block cannot be read here: an "or" stereo group taken for a title
    # would leave the absolute configuration standing.
    for io_config in (None, SmilesIoConfig.opensmiles(), SmilesIoConfig.lenient()):
        with pytest.raises(ParseError, match=CX_REFUSED.format(at)):
            Molecule.from_smiles(smiles, io_config=io_config)


def test_from_smiles_other_titles_stay_allowed():
    plain = Molecule.from_smiles("C[C@H](F)Cl")
    for text in ("C[C@H](F)Cl title", "C[C@H](F)Cl  a|b|", "C[C@H](F)Cl\tx |o1:1|", "C[C@H](F)Cl "):
        assert Molecule.from_smiles(text) == plain


def test_from_smiles_underdetermined_carries_the_report():
    text = "resolution underdetermined; left open: order of BondId(0) between AtomId(0) and AtomId(1)"
    with pytest.raises(UnderdeterminedError, match="^resolution underdetermined; left open: ") as e:
        Molecule.from_smiles("C~C", io_config=SmilesIoConfig.lenient())
    report = e.value.report
    assert isinstance(report, ResolveReport)
    # The message names what was left open.
    assert str(e.value) == text and e.value.args == (text,)
    # The report names both atoms of the open bond.
    assert report.left_open == [(0, "the order of one of its bonds is not given"),
                                (1, "the order of one of its bonds is not given")]
    # The same molecule resolved apart (its atoms neutral, as the SMILES atoms are) is returned as
    # underdetermined, with the same report.
    d = ChemistryModel.default()
    model = ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), aromaticity=d.aromaticity, stereo=d.stereo)
    s = Molecule.parse('{:atoms ["C#c0" "C#c0"] :bonds [[0 1 "*"]]}').resolve(chemistry_model=model)
    assert s == Solution.Underdetermined(report=report)


@pytest.mark.parametrize(
    "smiles, exc, message",
    [
        ("C(", ParseError, r"^Unbalanced open parenthesis at position \d+$"),
        ("Q", ParseError, r"position"),
        (" C", ParseError, r"^Leading whitespace$"),
        ("C(C)(C)(C)(C)C", ContradictionError,
         r"^no matching valence state for AtomId\(0\) \(element C, charge 0\): the valence table has no state for 5 "
         r"bonds$"),
        ("c1cccc1", ContradictionError, r"^aromaticity inconsistency: "),
        # Text that parses but cannot be lifted into a molecule.
        ("[C@@]", ModelConversionError, r"^tetrahedral stereo at atom 0 with 0 ligands, expected 3 or 4 ligands$"),
        ("C/C", ModelConversionError, r"^directional bond 0 not adjacent to a stereogenic double bond$"),
        ("C11", ParseError, r"^Ring label 1 bonds atom 0 to itself at position 2$"),
    ],
)
def test_from_smiles_failures(smiles, exc, message):
    with pytest.raises(exc, match=message):
        Molecule.from_smiles(smiles)


def test_docstrings_and_signatures():
    assert Molecule.from_smiles.__text_signature__ == "(source, *, io_config=None, chemistry_model=None, resolve_config=None)"
    assert Molecule.resolve.__text_signature__ == "($self, *, chemistry_model=None, resolve_config=None)"
    assert Molecule.from_smiles.__doc__ == (
        "Ingest a determined molecule from SMILES under explicit IO, chemistry,\nand resolution policies."
    )
    assert Molecule.resolve.__doc__.startswith("Resolve under a chemistry model, returning the three-valued solution.\n\n")
    assert "`ChemistryModel.default()` \u2014 presets" in Molecule.resolve.__doc__


# ---------------------------------------------------------------- resolve and results


def test_resolve_of_a_determined_molecule_is_determined_and_leaves_the_receiver():
    m = Molecule.parse('{:atoms ["C#h4" "O#h2"]}')
    before = Molecule.parse(str(m))
    s = m.resolve()
    assert m == before
    assert isinstance(s, Solution) and type(s) is Solution.Determined
    assert s.molecule == s.molecule and s.molecule is not s.molecule
    match s:
        case Solution.Determined(mol, rep):
            assert isinstance(mol, Molecule) and isinstance(rep, ResolveReport)
        case _:
            pytest.fail("no match")
    assert repr(s).startswith("Solution.Determined(molecule=Molecule(atoms=2, bonds=0), report=ResolveReport(")


def test_solution_constructors_and_equality():
    m = Molecule.parse('{:atoms ["C#h4"]}')
    s = m.resolve()
    report = s.report
    det = Solution.Determined(molecule=m, report=report)
    assert det.molecule == m and det.report == report
    assert Solution.Determined.__match_args__ == ("molecule", "report")
    assert Solution.Underdetermined.__qualname__ == "Solution.Underdetermined"
    with pytest.raises(TypeError):
        Solution.Determined(m, report)
    with pytest.raises(TypeError) as e:
        Solution.Underdetermined(report=None)
    assert "while processing 'report'" in notes(e)
    with pytest.raises(TypeError):
        Solution()
    for cls in (ResolveReport, AtomCompletions, ResolveContradiction):
        with pytest.raises(TypeError):
            cls()
    u1, u2 = Solution.Underdetermined(report=report), Solution.Underdetermined(report=report)
    assert u1 == u2 and not (u1 != u2) and u1 != det
    with pytest.raises(TypeError):
        hash(u1)
    with pytest.raises(TypeError):
        len(u1)


def test_empty_report():
    report = Molecule.parse('{:atoms ["C#h4"]}').resolve().report
    assert repr(report) == "ResolveReport(unresolved=AtomCompletions({}), tie_breaks=[])"
    assert report.unresolved.is_empty() and len(report.unresolved) == 0 and not report.unresolved
    assert report.tie_breaks == []
    with pytest.raises(TypeError):
        iter(report.unresolved)
    with pytest.raises(TypeError):
        hash(report)


def two_state_carbon_model():
    # Every carbon is either neutral methane-like or a cation with three hydrogens.
    d = ChemistryModel.default()
    registry = AtomTypeRegistry.from_atoms([AtomForm.parse("C#c0#h4"), AtomForm.parse("C#c+#h3")])
    return ChemistryModel(
        connectivity=d.connectivity,
        valence=ValenceModel.atom_typing(registry),
        aromaticity=d.aromaticity,
        stereo=d.stereo,
    )


def test_completions_of_an_atom_left_with_a_choice():
    m = Molecule.parse('{:atoms ["C#h4" "C#h4" "C#c+" "C"]}')
    s = m.resolve(chemistry_model=two_state_carbon_model())
    assert type(s) is Solution.Underdetermined
    unresolved = s.report.unresolved
    neutral, cation = AtomForm.parse("C#c0#h4"), AtomForm.parse("C#c+#h3")
    assert len(unresolved) == 1 and not unresolved.is_empty()
    got = unresolved.get(3)
    assert got == [neutral, cation] and all(type(a) is AtomForm for a in got)
    assert unresolved.get(atom=3) == got and unresolved.get(3)[0] is not got[0]
    for atom in (0, 1, 2, 4, 2**32 - 1):
        assert unresolved.get(atom) is None
    items = unresolved.items()
    assert items == [(3, [neutral, cation])] and type(items[0]) is tuple
    assert repr(unresolved) == 'AtomCompletions({3: ["C#c0#h4", "C#c+#h3"]})'
    # The forms handed out are writable copies.
    got[0].charge = 2
    items[0][1][1].implicit_hydrogens = 0
    assert unresolved.get(3) == [neutral, cation] and unresolved.items() == [(3, [neutral, cation])]
    assert s.report.unresolved.get(3) == [neutral, cation]


def test_completions_list_every_plural_atom_in_ascending_order():
    s = Molecule.parse('{:atoms ["C" "C#h4" "C" "C"]}').resolve(chemistry_model=two_state_carbon_model())
    unresolved = s.report.unresolved
    assert [atom for atom, _ in unresolved.items()] == [0, 2, 3]
    for atom, candidates in unresolved.items():
        assert candidates == unresolved.get(atom) and len(candidates) == 2
    # An empty map has no items.
    empty = Molecule.parse('{:atoms ["C#h4"]}').resolve().report.unresolved
    assert empty.items() == [] and empty.get(0) is None


def test_completions_signatures_and_argument_errors():
    assert AtomCompletions.get.__text_signature__ == "($self, atom)"
    assert AtomCompletions.get.__doc__ == "The surviving completions of an atom, or `None`."
    assert AtomCompletions.items.__text_signature__ == "($self)"
    assert AtomCompletions.items.__doc__ == "Every entry, in ascending atom order."
    unresolved = Molecule.parse('{:atoms ["C"]}').resolve().report.unresolved
    for bad, exc in [(-1, OverflowError), (2**32, OverflowError), (1.0, TypeError), ("0", TypeError), (None, TypeError)]:
        with pytest.raises(exc) as e:
            unresolved.get(bad)
        assert "while processing 'atom'" in notes(e)
    with pytest.raises(TypeError):
        unresolved.items(0)


# Partial molecules whose resolution ends in each of the three outcomes under
# one model or another.
PARTIAL_DOCUMENTS = [
    "{}",
    '{:atoms ["C" "O"] :bonds [[0 1 "1"]]}',
    '{:atoms ["C" "C"] :bonds [[0 1 "*"]]}',
    '{:atoms ["N" "*"] :bonds [[0 1 "1"]]}',
    '{:atoms ["C#h4#c+"]}',
    '{:atoms ["C#h4" "C#h4"] :bonds [[0 1 "2"]]}',
    '{:atoms ["C" "C" "C" "C" "C" "C"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [3 4 "*"] [4 5 "*"] [5 0 "*"]]'
    ' :aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "*"}]}',
]


def smiles_model():
    d = ChemistryModel.default()
    return ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), aromaticity=d.aromaticity, stereo=d.stereo)


@pytest.mark.parametrize("doc", PARTIAL_DOCUMENTS)
@pytest.mark.parametrize("model", [None, "smiles"])
def test_resolve_leaves_the_receiver_whatever_the_outcome(doc, model):
    m = Molecule.parse(doc)
    before = Molecule.parse(doc)
    chemistry_model = smiles_model() if model else None
    s = m.resolve(chemistry_model=chemistry_model)
    assert m == before and str(m) == str(before)
    assert isinstance(s, (Solution.Determined, Solution.Underdetermined, Solution.Contradictory))
    # resolve() without a model is resolve under ChemistryModel.default(), unchanged.
    if model is None:
        assert s == m.resolve(chemistry_model=ChemistryModel.default(), resolve_config=ResolveConfig.default())
    if isinstance(s, Solution.Contradictory):
        c = s.contradiction
        assert str(c) and repr(c).startswith('ResolveContradiction("') and c == s.contradiction
        assert Solution.Contradictory(contradiction=c).contradiction == c
    if isinstance(s, Solution.Underdetermined):
        unresolved = s.report.unresolved
        assert repr(unresolved).startswith("AtomCompletions({") and unresolved.is_empty() == (len(unresolved) == 0)
        assert s == Solution.Underdetermined(report=s.report)
