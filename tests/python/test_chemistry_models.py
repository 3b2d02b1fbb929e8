"""Chemistry-model classes: element scopes, connectivity, valence tables and
registries, valence and aromaticity models, stereo models and the chemistry
model, with their presets, reprs, equality and argument checks."""

import math

import pytest

from vesk._native import (
    AromaticityConfig,
    AromaticityModel,
    AromaticityRule,
    AromaticityTieBreak,
    AtomForm,
    AtomTypeRegistry,
    ChemistryModel,
    ConnectedComponentsAlgorithm,
    ConnectivityModel,
    Element,
    ElementScope,
    NumForm,
    RingConfig,
    RingLimits,
    StereoKind,
    StereoKindModel,
    StereoModel,
    ValenceCandidateSource,
    ValenceEntry,
    ValenceModel,
    ValenceTable,
    ValenceTieBreak,
)

C, N, O = Element("C"), Element("N"), Element("O")
EMPTY_HASH_HEX = "2d06800538d394c2"

DEFAULT_FLAGS = dict(
    allow_disconnected=True,
    allow_disconnected_dative=True,
    allow_disconnected_aromatic=False,
    allow_disconnected_multicenter=True,
    allow_disconnected_noncovalent=True,
    allow_disconnected_stereo_atom=False,
    allow_disconnected_stereo_bond=False,
    allow_disconnected_constraints=True,
)


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


# ---------------------------------------------------------------- unhashable and unordered


@pytest.mark.parametrize(
    "make",
    [
        lambda: ElementScope.Any(),
        lambda: ConnectivityModel.default(),
        lambda: ValenceEntry(),
        lambda: ValenceTable.default(),
        lambda: AtomTypeRegistry.default(),
        lambda: ValenceModel.smiles(),
        lambda: ValenceTieBreak.Strict,
        lambda: RingLimits(),
        lambda: AromaticityRule.Clar(),
        lambda: AromaticityTieBreak.Strict,
        lambda: AromaticityModel.mdl(),
        lambda: AromaticityConfig(),
        lambda: StereoKindModel(scope=ElementScope.Any(), fluxionality=False),
        lambda: StereoModel.default(),
        lambda: ChemistryModel.default(),
    ],
)
def test_values_are_unhashable_unordered_and_equal_only_to_their_class(make):
    a, b = make(), make()
    assert a == b and not (a != b)
    assert a != "x" and not (a == "x") and a != 0
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        a < b  # noqa: B015


@pytest.mark.parametrize(
    "cls", [ValenceCandidateSource, ValenceTieBreak, AtomTypeRegistry, ElementScope, AromaticityRule]
)
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError, match="cannot create"):
        cls()


# ---------------------------------------------------------------- ElementScope


def test_element_scope():
    assert ElementScope.Any.__qualname__ == "ElementScope.Any"
    assert ElementScope.AllowList.__name__ == "AllowList"
    assert ElementScope.AllowList.__match_args__ == ("elements",)
    assert ElementScope.Any.__match_args__ == ()
    assert ElementScope.AllowList.__text_signature__ == "(elements)"
    empty = ElementScope.AllowList([])
    assert repr(empty) == "ElementScope.AllowList([])" and empty != ElementScope.Any()
    cn = ElementScope.AllowList(elements=[C, N])
    assert isinstance(cn, ElementScope) and isinstance(ElementScope.Any(), ElementScope)
    assert repr(cn) == "ElementScope.AllowList([Element('C'), Element('N')])"
    assert cn != ElementScope.AllowList([N, C])
    twice = ElementScope.AllowList([C, C])
    assert twice.elements == [C, C] and twice != ElementScope.AllowList([C])
    assert repr(ElementScope.Any()) == "ElementScope.Any()"
    with pytest.raises(TypeError):
        ElementScope.AllowList("CN")
    with pytest.raises(TypeError) as e:
        ElementScope.AllowList([C, "N"])
    assert "while processing 'elements'" in notes(e)
    with pytest.raises(TypeError):

        class Sub(ElementScope.Any):  # noqa: F841
            pass

    match cn:
        case ElementScope.AllowList(elements):
            assert elements == [C, N]
        case _:
            pytest.fail("no match")


# ---------------------------------------------------------------- ConnectivityModel


def test_connectivity_model():
    d = ConnectivityModel.default()
    assert repr(d) == "ConnectivityModel.default()"
    built = ConnectivityModel(**DEFAULT_FLAGS)
    assert built == d and repr(built) == "ConnectivityModel.default()"
    for name, value in DEFAULT_FLAGS.items():
        assert getattr(d, name) is value
    changed = ConnectivityModel(**{**DEFAULT_FLAGS, "allow_disconnected": False})
    assert changed != d
    assert repr(changed) == (
        "ConnectivityModel(allow_disconnected=False, allow_disconnected_dative=True, "
        "allow_disconnected_aromatic=False, allow_disconnected_multicenter=True, "
        "allow_disconnected_noncovalent=True, allow_disconnected_stereo_atom=False, "
        "allow_disconnected_stereo_bond=False, allow_disconnected_constraints=True)"
    )
    with pytest.raises(TypeError) as e:
        ConnectivityModel(**{**DEFAULT_FLAGS, "allow_disconnected": 1})
    assert "while processing 'allow_disconnected'" in notes(e)
    flags = dict(DEFAULT_FLAGS)
    del flags["allow_disconnected_constraints"]
    with pytest.raises(TypeError):
        ConnectivityModel(**flags)
    with pytest.raises(TypeError):
        ConnectivityModel(*DEFAULT_FLAGS.values())


# ---------------------------------------------------------------- ValenceEntry and ValenceTable


def test_valence_entry():
    e = ValenceEntry()
    assert repr(e) == "ValenceEntry(target_covalences=[], aromatic_valences=[], fallback_aromatic_valences=[])"
    e = ValenceEntry(target_covalences=[4, 2, 4], aromatic_valences=b"\x03\x01")
    assert e.target_covalences == [2, 4, 4] and e.aromatic_valences == [1, 3]
    assert e.fallback_aromatic_valences == []
    assert e == ValenceEntry(target_covalences=(4, 4, 2), aromatic_valences=[3, 1])
    with pytest.raises(OverflowError) as ex:
        ValenceEntry(target_covalences=[256])
    assert "while processing 'target_covalences'" in notes(ex)
    for bad in ("24", None, 3, [1.5]):
        with pytest.raises(TypeError):
            ValenceEntry(target_covalences=bad)
    assert ValenceEntry.target_covalences.__doc__ == "Lewis/Langmuir saturation targets, in ascending order."


def test_valence_table_default_and_empty():
    d = ValenceTable.default()
    assert repr(d) == "ValenceTable.default()"
    assert repr(d.entry(C)) == "ValenceEntry(target_covalences=[4], aromatic_valences=[1], fallback_aromatic_valences=[0])"
    assert d.entry(Element("Fe")) is None
    empty = ValenceTable(entries={})
    assert repr(empty) == "ValenceTable(entries={})" and empty.entry(C) is None
    assert empty.content_hash_hex == EMPTY_HASH_HEX and empty.content_hash == 3244421341483603138
    assert ValenceTable.from_toml("") == empty
    assert len(d.content_hash_hex) == 16 and int(d.content_hash_hex, 16) == d.content_hash


def test_valence_table_built_equals_default_whatever_the_route():
    d = ValenceTable.default()
    entries = {}
    for z in range(118, 0, -1):  # reverse order: the table sorts
        e = d.entry(Element.from_atomic_number(z))
        if e is not None:
            entries[Element.from_atomic_number(z)] = e
    rebuilt = ValenceTable(entries=entries)
    assert rebuilt == d and rebuilt.content_hash == d.content_hash and repr(rebuilt) == "ValenceTable.default()"


def test_valence_table_entries_repr_and_toml():
    t = ValenceTable(entries={N: ValenceEntry(target_covalences=[3]), C: ValenceEntry(target_covalences=[4], aromatic_valences=[3])})
    assert repr(t) == (
        "ValenceTable(entries={Element('C'): ValenceEntry(target_covalences=[4], aromatic_valences=[3], "
        "fallback_aromatic_valences=[]), Element('N'): ValenceEntry(target_covalences=[3], aromatic_valences=[], "
        "fallback_aromatic_valences=[])})"
    )
    toml = ValenceTable.from_toml("[N]\ntarget_covalences = [3]\n[C]\ntarget_covalences = [4]\naromatic_valences = [3]\n")
    assert toml == t and toml.content_hash == t.content_hash
    with pytest.raises(ValueError, match=r"^invalid valence table: unknown element: Xx$"):
        ValenceTable.from_toml("[Xx]")
    with pytest.raises(ValueError, match=r"^invalid valence table: "):
        ValenceTable.from_toml("[C]\ntarget_covalences = [300]")
    with pytest.raises(TypeError) as e:
        ValenceTable.from_toml(b"[C]")
    assert "while processing 'input'" in notes(e)
    for bad in ({"C": ValenceEntry()}, {C: [4]}, [(C, ValenceEntry())]):
        with pytest.raises(TypeError) as e:
            ValenceTable(entries=bad)
        assert "while processing 'entries'" in notes(e)


def test_atom_type_registry_default_and_toml():
    d = AtomTypeRegistry.default()
    assert repr(d) == "AtomTypeRegistry.default()" and d == AtomTypeRegistry.default()
    assert len(d.content_hash_hex) == 16 and int(d.content_hash_hex, 16) == d.content_hash
    one = AtomTypeRegistry.from_toml('[C]\n0 = ["C #v4 #h4"]\n')
    assert one != d and repr(one).startswith('AtomTypeRegistry.from_atoms([AtomForm.parse("')
    assert AtomTypeRegistry.from_toml("").content_hash_hex == EMPTY_HASH_HEX
    assert repr(AtomTypeRegistry.from_toml("")) == "AtomTypeRegistry.from_atoms([])"
    with pytest.raises(ValueError, match=r"^invalid atom type registry: unknown element: Qq$"):
        AtomTypeRegistry.from_toml('[Qq]\n0 = ["C"]\n')


def test_atom_type_registry_from_atoms_round_trips_and_detaches():
    d = AtomTypeRegistry.default()
    # Rebuilt element by element from its own queries, the default registry is the default again.
    atoms = [a for z in range(1, 119) for a in d.patterns_for_element(Element.from_atomic_number(z))]
    rebuilt = AtomTypeRegistry.from_atoms(atoms)
    assert rebuilt == d and repr(rebuilt) == "AtomTypeRegistry.default()" and rebuilt.content_hash == d.content_hash
    # Any change, even the order of two patterns in a list, prints the full form.
    swapped = AtomTypeRegistry.from_atoms([atoms[1], atoms[0]] + atoms[2:])
    assert swapped != d and repr(swapped).startswith('AtomTypeRegistry.from_atoms([AtomForm.parse("')
    # The repr reads back to an equal registry.
    ns = {"AtomTypeRegistry": AtomTypeRegistry, "AtomForm": AtomForm}
    assert eval(repr(swapped), ns) == swapped
    small = AtomTypeRegistry.from_atoms([AtomForm.parse("C#c0#h4"), AtomForm.parse("N#c+#h4")])
    assert eval(repr(small), ns) == small
    # Returned forms are writable copies; the registry keeps neither its inputs nor its outputs.
    given = AtomForm.parse("C#c0#h4")
    r = AtomTypeRegistry.from_atoms(atoms=[given])
    given.charge = 1
    got = r.patterns_for_element(C)
    assert got == [AtomForm.parse("C#c0#h4")] and got[0] is not r.patterns_for_element(C)[0]
    got[0].charge = 2
    assert r.patterns_for_element(C) == [AtomForm.parse("C#c0#h4")]


def test_atom_type_registry_pattern_queries():
    a, b = AtomForm.parse("C#c0#h4"), AtomForm.parse("C#c+#h3")
    r = AtomTypeRegistry.from_atoms((a, b, a))
    assert r.patterns_for_element(C) == [a, b, a]
    assert r.patterns_for_element_and_charge(C, 0) == [a, a]
    assert r.patterns_for_element_and_charge(element=C, charge=1) == [b]
    assert r.patterns_for_element_and_charge(C, True) == [b]
    assert r.patterns_for_element(N) == [] and r.patterns_for_element_and_charge(C, -1) == []
    empty = AtomTypeRegistry.from_atoms([])
    assert repr(empty) == "AtomTypeRegistry.from_atoms([])" and empty.content_hash_hex == EMPTY_HASH_HEX
    assert all(empty.patterns_for_element(Element.from_atomic_number(z)) == [] for z in range(1, 119))
    assert empty.patterns_for_element_and_charge(C, 0) == []
    # The default registry files nitrogen cations and carbon under both keys.
    d = AtomTypeRegistry.default()
    cations = d.patterns_for_element_and_charge(N, 1)
    assert cations and all(p.element == AtomForm.parse("N").element and p.charge.as_lit() == 1 for p in cations)
    everything = d.patterns_for_element(N)
    assert [p for p in everything if p.charge.as_lit() == 1] == cations
    assert {p.charge.as_lit() for p in d.patterns_for_element(C)} == {-1, 0, 1}


def test_atom_type_registry_signatures_and_docstrings():
    assert AtomTypeRegistry.from_atoms.__text_signature__ == "(atoms)"
    assert AtomTypeRegistry.from_atoms.__doc__ == (
        "Construct a registry from atom patterns with literal elements and charges."
    )
    assert AtomTypeRegistry.patterns_for_element.__text_signature__ == "($self, element)"
    assert AtomTypeRegistry.patterns_for_element.__doc__ == (
        "All patterns registered for an element, detached from the registry."
    )
    assert AtomTypeRegistry.patterns_for_element_and_charge.__text_signature__ == "($self, element, charge)"
    assert AtomTypeRegistry.patterns_for_element_and_charge.__doc__ == (
        "Patterns registered for an element and charge, detached from the registry."
    )


def charge_set():
    a = AtomForm.parse("C#h4")
    a.charge = NumForm.LitSet({0})
    return a


@pytest.mark.parametrize(
    "atoms, message",
    [
        (["C#c0", "N#c1", "*#c0"], "atom type registry entry 2 must have a literal element"),
        (["C#c0", "{C,N}#c0"], "atom type registry entry 1 must have a literal element"),
        (["C"], "atom type registry entry 0 must have a literal charge"),
        ([charge_set], "atom type registry entry 0 must have a literal charge"),
        (["C#c200"], r"atom type registry entry 0 charge 200 is outside -128..=127"),
        (["C#c0", "C#c-129"], r"atom type registry entry 1 charge -129 is outside -128..=127"),
        # The first failing atom decides, whatever follows.
        (["C", "*"], "atom type registry entry 0 must have a literal charge"),
    ],
)
def test_atom_type_registry_from_atoms_refuses_non_literal_patterns(atoms, message):
    forms = [a() if callable(a) else AtomForm.parse(a) for a in atoms]
    with pytest.raises(ValueError, match="^" + message + "$"):
        AtomTypeRegistry.from_atoms(forms)


def test_atom_type_registry_argument_errors():
    r = AtomTypeRegistry.default()
    for bad in ["C#c0", 5, None, [AtomForm.parse("C#c0"), "C#c0"], (a for a in [AtomForm.parse("C#c0")])]:
        with pytest.raises(TypeError) as e:
            AtomTypeRegistry.from_atoms(bad)
        assert "while processing 'atoms'" in notes(e)
    for bad in ["C", 6, None]:
        with pytest.raises(TypeError) as e:
            r.patterns_for_element(bad)
        assert "while processing 'element'" in notes(e)
    with pytest.raises(TypeError) as e:
        r.patterns_for_element_and_charge("C", 0)
    assert "while processing 'element'" in notes(e)
    for bad, exc in [(128, OverflowError), (-129, OverflowError), (1.0, TypeError), ("1", TypeError), (None, TypeError)]:
        with pytest.raises(exc) as e:
            r.patterns_for_element_and_charge(C, bad)
        assert "while processing 'charge'" in notes(e)
    assert r.patterns_for_element_and_charge(C, 127) == [] and r.patterns_for_element_and_charge(C, -128) == []


# ---------------------------------------------------------------- valence models


def test_valence_tie_break_members():
    assert ValenceTieBreak.Strict is ValenceTieBreak.Strict
    assert int(ValenceTieBreak.MostSaturated) == 1 and ValenceTieBreak.MostSaturated != 1
    assert repr(ValenceTieBreak.MostSaturated) == "ValenceTieBreak.MostSaturated"


def test_valence_models():
    table, registry = ValenceTable.default(), AtomTypeRegistry.default()
    plain = ValenceModel(candidates=ValenceCandidateSource.Counts(table=table))
    assert plain.tie_break is ValenceTieBreak.Strict
    assert ValenceModel.counts(table) == plain
    with pytest.raises(TypeError) as e:
        ValenceModel(candidates=ValenceCandidateSource.Counts(table=table), tie_break=None)
    assert "while processing 'tie_break'" in notes(e)
    smiles, mdl = ValenceModel.smiles(), ValenceModel.mdl()
    assert smiles.tie_break is ValenceTieBreak.MostSaturated and mdl.tie_break is ValenceTieBreak.MostSaturated
    assert smiles != mdl and smiles == ValenceModel.smiles() and mdl == ValenceModel.mdl()
    empty_counts = ValenceCandidateSource.Counts(table=ValenceTable(entries={}))
    empty_typing = ValenceCandidateSource.AtomTyping(registry=AtomTypeRegistry.from_toml(""))
    assert empty_counts != empty_typing
    typing = ValenceModel.atom_typing(registry)
    assert typing.candidates.registry == registry and typing.candidates.registry is not registry
    assert repr(typing) == (
        "ValenceModel(candidates=ValenceCandidateSource.AtomTyping(registry=AtomTypeRegistry.default()), "
        "tie_break=ValenceTieBreak.Strict)"
    )
    assert repr(ValenceCandidateSource.Counts(table=table)) == "ValenceCandidateSource.Counts(table=ValenceTable.default())"
    assert repr(smiles).startswith("ValenceModel(candidates=ValenceCandidateSource.Counts(table=ValenceTable(entries={")
    assert ValenceCandidateSource.Counts.__match_args__ == ("table",)
    assert ValenceCandidateSource.AtomTyping.__qualname__ == "ValenceCandidateSource.AtomTyping"
    with pytest.raises(TypeError):
        ValenceCandidateSource.Counts(table)
    with pytest.raises(TypeError) as e:
        ValenceCandidateSource.Counts(table=registry)
    assert "while processing 'table'" in notes(e)


# ---------------------------------------------------------------- aromaticity


def test_ring_limits():
    r = RingLimits()
    assert repr(r) == "RingLimits(min_ring_size=3, max_ring_size=22, include_unions=True, max_ring_count=6, max_unions=10000)"
    assert RingLimits(min_ring_size=30, max_ring_size=5).min_ring_size == 30
    with pytest.raises(TypeError) as e:
        RingLimits(include_unions=1)
    assert "while processing 'include_unions'" in notes(e)
    with pytest.raises(OverflowError):
        RingLimits(min_ring_size=-1)
    with pytest.raises(TypeError):
        RingLimits(max_unions=None)
    assert RingLimits(max_unions=2**64 - 1).max_unions == 2**64 - 1


@pytest.mark.parametrize(
    "threshold, text",
    [
        (2, "2"),
        (1.0, "1"),
        (0.25, "0.25"),
        (1e21, "1000000000000000000000"),
        (1e-7, "0.0000001"),
        (-0.0, "-0"),
        (float("nan"), "NaN"),
        (float("inf"), "inf"),
        (float("-inf"), "-inf"),
        (0.1, "0.1"),
        (123.456, "123.456"),
    ],
)
def test_hmo_threshold_repr(threshold, text):
    rule = AromaticityRule.Hmo(stabilization_threshold=threshold)
    assert repr(rule) == f"AromaticityRule.Hmo(stabilization_threshold={text})"
    assert isinstance(rule.stabilization_threshold, float)


def test_aromaticity_rules_and_models():
    h = AromaticityRule.Hueckel(ring_limits=RingLimits())
    assert h == AromaticityRule.Hueckel(ring_limits=RingLimits()) and AromaticityRule.Clar() == AromaticityRule.Clar()
    assert AromaticityRule.Clar() != AromaticityRule.Hmo(stabilization_threshold=0.0)
    nan = AromaticityRule.Hmo(stabilization_threshold=math.nan)
    assert nan != nan
    assert AromaticityRule.Hmo(stabilization_threshold=0.0) == AromaticityRule.Hmo(stabilization_threshold=-0.0)
    assert AromaticityRule.Hueckel.__qualname__ == "AromaticityRule.Hueckel"
    assert h.ring_limits == RingLimits() and h.ring_limits is not h.ring_limits
    m = AromaticityModel(scope=ElementScope.Any(), rule=AromaticityRule.Clar())
    assert m.tie_break is AromaticityTieBreak.Strict and m.rule is not m.rule
    with pytest.raises(TypeError):
        AromaticityModel(scope=ElementScope.Any(), rule=AromaticityRule.Clar(), tie_break=None)
    assert repr(AromaticityModel.mdl()) == (
        "AromaticityModel(scope=ElementScope.AllowList([Element('C'), Element('N')]), "
        "rule=AromaticityRule.Hueckel(ring_limits=RingLimits(min_ring_size=6, max_ring_size=22, include_unions=True, "
        "max_ring_count=6, max_unions=10000)), tie_break=AromaticityTieBreak.MinElectronCount)"
    )
    daylight = AromaticityModel.daylight()
    order = [Element(s) for s in ("C", "N", "O", "S", "Se", "As")]
    same = AromaticityModel(scope=ElementScope.AllowList(order), rule=daylight.rule, tie_break=daylight.tie_break)
    assert same == daylight
    swapped = order[:4] + [order[5], order[4]]
    assert AromaticityModel(scope=ElementScope.AllowList(swapped), rule=daylight.rule, tie_break=daylight.tie_break) != daylight
    assert AromaticityModel.permissive() != daylight and AromaticityModel.permissive().rule == daylight.rule
    assert int(AromaticityTieBreak.MinElectronCount) == 1 and AromaticityTieBreak.Strict != 0


def test_aromaticity_config():
    assert AromaticityConfig() == AromaticityConfig(ring_config=RingConfig())
    with pytest.raises(TypeError) as e:
        AromaticityConfig(ring_config=None)
    assert "while processing 'ring_config'" in notes(e)
    c = AromaticityConfig(connected_components_algorithm=ConnectedComponentsAlgorithm.Bfs())
    assert repr(c.connected_components_algorithm) == "ConnectedComponentsAlgorithm.Bfs()"
    assert repr(c) == (
        "AromaticityConfig(ring_config=RingConfig(simple_cycle_algorithm=SimpleCycleEnumerationAlgorithm.ReadTarjan(), "
        "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara()), "
        "connected_components_algorithm=ConnectedComponentsAlgorithm.Bfs(), "
        "maximum_independent_set_algorithm=MaximumIndependentSetAlgorithm.BranchAndBound())"
    )


# ---------------------------------------------------------------- stereo and chemistry models


def test_stereo_models():
    any_rigid = StereoKindModel(scope=ElementScope.Any(), fluxionality=False)
    assert repr(any_rigid) == "StereoKindModel(scope=ElementScope.Any(), fluxionality=False)"
    built = StereoModel(kind_models={StereoKind.CisTrans: any_rigid, StereoKind.Tetrahedral: any_rigid}, para_stereo=False)
    assert built == StereoModel.default() and repr(built) == "StereoModel.default()"
    assert list(built.kind_models) == [StereoKind.Tetrahedral, StereoKind.CisTrans]
    extra = StereoModel(
        kind_models={StereoKind.Axial: any_rigid, StereoKind.Tetrahedral: StereoKindModel(scope=ElementScope.Any(), fluxionality=True)},
        para_stereo=False,
    )
    assert repr(extra) == (
        "StereoModel(kind_models={StereoKind.Tetrahedral: StereoKindModel(scope=ElementScope.Any(), fluxionality=True), "
        "StereoKind.Axial: StereoKindModel(scope=ElementScope.Any(), fluxionality=False)}, para_stereo=False)"
    )
    empty = StereoModel(kind_models={}, para_stereo=False)
    assert empty != StereoModel.default() and repr(empty) == "StereoModel(kind_models={}, para_stereo=False)"
    returned = built.kind_models
    returned.clear()
    assert len(built.kind_models) == 2
    for bad in ([(StereoKind.Tetrahedral, any_rigid)], {"Tetrahedral": any_rigid}, {StereoKind.Axial: 1}):
        with pytest.raises(TypeError) as e:
            StereoModel(kind_models=bad, para_stereo=False)
        assert "while processing 'kind_models'" in notes(e)
    with pytest.raises(TypeError):
        StereoKindModel(scope=ElementScope.Any(), fluxionality=0)


def test_chemistry_model():
    d = ChemistryModel.default()
    assert repr(d) == "ChemistryModel.default()"
    parts = dict(
        connectivity=ConnectivityModel.default(),
        valence=ValenceModel.atom_typing(AtomTypeRegistry.default()),
        aromaticity=AromaticityModel.daylight(),
        stereo=StereoModel.default(),
    )
    built = ChemistryModel(**parts)
    assert built == d and repr(built) == "ChemistryModel.default()"
    smiles = ChemistryModel(**{**parts, "valence": ValenceModel.smiles()})
    assert smiles != d
    text = repr(smiles)
    assert text.startswith("ChemistryModel(connectivity=ConnectivityModel.default(), valence=ValenceModel(")
    assert text.endswith(", stereo=StereoModel.default())")
    assert d.valence == d.valence and d.valence is not d.valence
    assert d.stereo == StereoModel.default() and d.aromaticity == AromaticityModel.daylight()
    with pytest.raises(TypeError) as e:
        ChemistryModel(**{**parts, "connectivity": ValenceModel.smiles()})
    assert "while processing 'connectivity'" in notes(e)
    for missing in parts:
        with pytest.raises(TypeError):
            ChemistryModel(**{k: v for k, v in parts.items() if k != missing})
