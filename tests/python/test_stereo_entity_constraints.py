# The stereo constraint containers and their live views, for both twins:
# storage in key order, the dictionary protocol, update overlays, typed reads,
# the lattice of whole sets, argument refusals, and the documentation.
import pytest

from vesk._native import (
    BooleanForm as Bool,
    ContradictionError,
    FluxionalityForm,
    LigandPermutation,
    LigandSymmetryForm,
    Molecule,
    Orientation,
    OrientedLigandPermutation,
    Permutation,
    StereoAtomConstraintForm,
    StereoAtomConstraintKey,
    StereoAtomConstraintsForm,
    StereoAtomConstraintsView,
    StereoAtomForm,
    StereoBondConstraintForm,
    StereoBondConstraintKey,
    StereoBondConstraintsForm,
    StereoBondConstraintsView,
    StereoBondForm,
    StereoLigandPair,
    Stereogenicity,
    StereogenicityForm,
    Topicity,
    TopicityForm,
    TopicityRelationForm as TR,
)

ATOM = (StereoAtomConstraintsForm, StereoAtomConstraintForm, StereoAtomConstraintKey, StereoAtomConstraintsView,
        StereoAtomForm)
BOND = (StereoBondConstraintsForm, StereoBondConstraintForm, StereoBondConstraintKey, StereoBondConstraintsView,
        StereoBondForm)
TWINS = [ATOM, BOND]

P = LigandPermutation(Permutation([1, 0, 2, 3]))
Q = LigandPermutation(Permutation([0, 1, 3, 2]))
PROPER = OrientedLigandPermutation(P, Orientation.Proper)
IMPROPER = OrientedLigandPermutation(P, Orientation.Improper)


def notes(info):
    return getattr(info.value, "__notes__", [])


def entries(CF):
    """One determined entry of each kind, in key order, and an undetermined one per kind."""
    determined = [
        CF.LigandSymmetry(LigandSymmetryForm(PROPER, True)),
        CF.LigandSymmetry(LigandSymmetryForm(IMPROPER, False)),
        CF.Fluxionality(FluxionalityForm(P, True)),
        CF.Topicity(TopicityForm(StereoLigandPair(0, 2), TR.Lit(Topicity.Homotopic))),
        CF.Topicity(TopicityForm(StereoLigandPair(1, 3), TR.Lit(Topicity.Enantiotopic))),
        CF.Stereogenicity(StereogenicityForm.Lit(Stereogenicity.Stereogenic)),
    ]
    undetermined = [
        CF.LigandSymmetry(LigandSymmetryForm(PROPER, Bool.Undetermined())),
        CF.Fluxionality(FluxionalityForm(Q, Bool.Undetermined())),
        CF.Topicity(TopicityForm(StereoLigandPair(0, 2), TR.Undetermined())),
        CF.Stereogenicity(StereogenicityForm.Undetermined()),
    ]
    return determined, undetermined


@pytest.mark.parametrize("Set, CF, Key, View, Form", TWINS)
def test_empty_container(Set, CF, Key, View, Form):
    cs = Set([])
    assert len(cs) == 0 and not cs and list(cs) == [] and repr(cs) == f"{Set.__name__}([])"
    assert cs.is_undetermined() and cs.is_ground()
    assert cs.ligand_symmetries() == [] and cs.fluxionalities() == [] and cs.topicities() == []
    assert cs.ligand_symmetry(PROPER) == LigandSymmetryForm(PROPER, Bool.Undetermined())
    assert cs.fluxionality(Q) == FluxionalityForm(Q, Bool.Undetermined())
    assert cs.topicity(StereoLigandPair(0, 1)) == TR.Undetermined()
    assert cs.stereogenicity() == StereogenicityForm.Undetermined() and len(cs) == 0
    with pytest.raises(TypeError):
        hash(cs)
    with pytest.raises(TypeError):
        cs < cs


@pytest.mark.parametrize("Set, CF, Key, View, Form", TWINS)
def test_key_order_last_wins_and_dictionary_protocol(Set, CF, Key, View, Form):
    determined, undetermined = entries(CF)
    cs = Set(list(reversed(determined)) + [undetermined[1]])
    assert list(cs.values()) == determined[:2] + [undetermined[1]] + determined[2:]  # Q orders before P
    assert Set((determined[0], determined[0])) == Set([determined[0]])  # a tuple is a sequence
    replaced = CF.Topicity(TopicityForm(StereoLigandPair(2, 0), TR.Lit(Topicity.Diastereotopic)))
    assert Set([determined[3], replaced])[Key.Topicity(StereoLigandPair(0, 2))] == replaced
    key = Key.Topicity(StereoLigandPair(0, 2))
    assert key in cs and cs[key] == determined[3] and cs.get(key) == determined[3]
    missing = Key.Topicity(StereoLigandPair(2, 3))
    marker = object()
    assert missing not in cs and cs.get(missing) is None and cs.get(missing, marker) is marker
    assert cs.get(missing, None) is None and cs.pop(missing) is None
    for op in (lambda: cs[missing], lambda: cs.__delitem__(missing)):
        with pytest.raises(KeyError) as info:
            op()
        assert info.value.args == (repr(missing),)
    for value in (determined[0], 3):
        with pytest.raises(NotImplementedError, match="^can't set item$"):
            cs[key] = value
    n = len(cs)
    assert cs.pop(key) == determined[3] and len(cs) == n - 1
    del cs[Key.Stereogenicity()]
    assert len(cs) == n - 2
    cs.set(undetermined[3])
    assert cs[Key.Stereogenicity()] == undetermined[3] and len(cs) == n - 1
    assert dict(cs) == dict(cs.items()) and list(cs) == list(cs.keys())
    # Snapshots do not follow later changes.
    keys, values, items = cs.keys(), cs.values(), cs.items()
    cs.set(determined[3])
    assert len(list(keys)) == len(list(values)) == len(list(items)) == n - 1
    with pytest.raises(StopIteration):
        next(keys)
    assert cs == Set(list(reversed(list(cs.values())))) and cs != Set([]) and not (cs == list(cs.values()))


@pytest.mark.parametrize("Set, CF, Key, View, Form", TWINS)
def test_updates(Set, CF, Key, View, Form):
    determined, undetermined = entries(CF)
    cs = Set(determined + [undetermined[1]])
    cs.update(cs)  # keeps the determined entries, removes the undetermined ones
    assert list(cs.values()) == determined
    cs.update(Set(undetermined))  # a container's undetermined entries remove their keys
    assert list(cs.values()) == [determined[1], determined[2], determined[4]]
    cs.update(undetermined)  # a sequence stores them
    assert len(cs) == 3 + len(undetermined)
    cs.update([determined[5], undetermined[3]])
    assert cs.stereogenicity() == StereogenicityForm.Undetermined()
    before = list(cs.values())
    for bad in ("xy", iter([determined[0]]), {determined[0]}, {1: 2}, determined[0], [1], None):
        with pytest.raises(TypeError) as info:
            cs.update(bad)
        assert notes(info) == ["while processing 'other'"]
    assert list(cs.values()) == before
    for bad in ("xy", iter([determined[0]]), Set([]), [3]):
        with pytest.raises(TypeError):
            Set(bad)


@pytest.mark.parametrize("Set, CF, Key, View, Form", TWINS)
def test_typed_reads(Set, CF, Key, View, Form):
    determined, _ = entries(CF)
    cs = Set(determined)
    assert cs.ligand_symmetries() == [LigandSymmetryForm(PROPER, True), LigandSymmetryForm(IMPROPER, False)]
    assert cs.ligand_symmetry(IMPROPER) == LigandSymmetryForm(IMPROPER, False)
    assert cs.fluxionalities() == [FluxionalityForm(P, True)] and cs.fluxionality(P) == FluxionalityForm(P, True)
    assert cs.fluxionality(Q) == FluxionalityForm(Q, Bool.Undetermined())
    assert [t.relation for t in cs.topicities()] == [TR.Lit(Topicity.Homotopic), TR.Lit(Topicity.Enantiotopic)]
    assert cs.topicity(StereoLigandPair(2, 0)) == cs.topicity(StereoLigandPair(0, 2)) == TR.Lit(Topicity.Homotopic)
    assert cs.stereogenicity() == StereogenicityForm.Lit(Stereogenicity.Stereogenic)
    only_proper = Set([determined[0]])
    assert only_proper.ligand_symmetry(IMPROPER) == LigandSymmetryForm(IMPROPER, Bool.Undetermined())
    assert len(only_proper) == 1
    for method, arg in (("ligand_symmetry", P), ("fluxionality", PROPER), ("topicity", (0, 1))):
        with pytest.raises(TypeError) as info:
            getattr(cs, method)(arg)
        assert notes(info) == [f"while processing '{'pair' if method == 'topicity' else 'permutation'}'"]


@pytest.mark.parametrize("Set, CF, Key, View, Form", TWINS)
def test_lattice_of_sets(Set, CF, Key, View, Form):
    determined, undetermined = entries(CF)
    a = Set(determined[:4])
    b = Set([CF.Topicity(TopicityForm(StereoLigandPair(0, 2), TR.Lit(Topicity.Enantiotopic)))])
    assert a.meet(b) is None and not a.is_compatible(b)
    assert a.join(b) is not None and a.join(Set([])) == Set([])
    assert a.meet(Set([])) == a and a.matches(a) and Set([]).matches(a)
    assert Set(undetermined).normalize() == Set([]) and Set(undetermined).equiv(Set([]))
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        Set([CF.Stereogenicity(StereogenicityForm.LitSet(set()))]).normalize()
    other = StereoBondConstraintsForm if Set is StereoAtomConstraintsForm else StereoAtomConstraintsForm
    for method in ("meet", "join", "equiv", "is_compatible", "update"):
        with pytest.raises(TypeError):
            getattr(a, method)(other([]))
    with pytest.raises(TypeError):
        a.matches(other([]))
    with pytest.raises(TypeError):
        a.meet(Form.parse("Th0").constraints)  # a view is not a container
    other_cf = StereoBondConstraintForm if CF is StereoAtomConstraintForm else StereoAtomConstraintForm
    other_key = StereoBondConstraintKey if Key is StereoAtomConstraintKey else StereoAtomConstraintKey
    with pytest.raises(TypeError) as info:
        a.set(other_cf.Stereogenicity(StereogenicityForm.Undetermined()))
    assert notes(info) == ["while processing 'c'"]
    for op in (lambda: other_key.Stereogenicity() in a, lambda: a[other_key.Stereogenicity()], lambda: a.get(1),
               lambda: a.pop("x"), lambda: 1 in a):
        with pytest.raises(TypeError):
            op()


@pytest.mark.parametrize("Set, CF, Key, View, Form", TWINS)
def test_views_on_forms_and_molecules(Set, CF, Key, View, Form):
    determined, undetermined = entries(CF)
    f = Form.parse("Th0")
    view = f.constraints
    assert isinstance(view, View) and view is not f.constraints and view != f.constraints
    assert len(view) == 0 and not view and repr(view) == f"{View.__name__}(0 entries)"
    view.set(determined[5])
    assert repr(view) == f"{View.__name__}(1 entries)" and f.asdict()["constraints"] == [determined[5]]
    view.update(determined)
    view.update(view)
    assert list(view.values()) == determined and dict(view) == dict(zip(view.keys(), view.values()))
    assert view != Set(determined) and Set(determined) != view
    with pytest.raises(NotImplementedError, match="^can't set item$"):
        view[Key.Stereogenicity()] = determined[5]
    for bad in ("x", iter([]), None):
        with pytest.raises(TypeError):
            view.update(bad)
    with pytest.raises(TypeError):
        1 in view
    # The molecule backing: every view of one entity sees the others' writes.
    smiles = "C[C@H](N)O" if Form is StereoAtomForm else "F/C=C/F"
    m = Molecule.from_smiles(smiles)
    views = m.stereo_atoms if Form is StereoAtomForm else m.stereo_bonds
    a, b = views[0].constraints, views[0].constraints
    a.update(view)
    assert list(b.values()) == determined and len(b.topicities()) == 2
    assert b.pop(Key.Stereogenicity()) == determined[5] and Key.Stereogenicity() not in a
    views[0] = Form.parse("Th1")
    assert len(a) == 0
    a.set(undetermined[3])
    assert a[Key.Stereogenicity()] == undetermined[3]


SHARED_DOCS = {
    "pop": ("($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`)."),
    "keys": ("($self)", "The constraint keys, in canonical order."),
    "values": ("($self)", "The constraints, in canonical order."),
    "items": ("($self)", "The `(key, constraint)` pairs, in canonical order."),
    "get": ("($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent."),
    "ligand_symmetries": ("($self)", "The ligand-symmetry constraints."),
    "ligand_symmetry": ("($self, permutation)",
                        "The ligand-symmetry constraint at `permutation` (undetermined if absent)."),
    "fluxionalities": ("($self)", "The fluxionality constraints."),
    "fluxionality": ("($self, permutation)", "The fluxionality constraint at `permutation` (undetermined if absent)."),
    "topicities": ("($self)", "The topicity constraints."),
    "topicity": ("($self, pair)", "The topicity relation at ligand `pair` (undetermined if absent)."),
    "stereogenicity": ("($self)", "The stereogenicity constraint (undetermined if absent)."),
}
CONTAINER_DOCS = {
    "set": ("($self, c)", "Insert `c`, replacing any existing entry of the same key (last-wins)."),
    "update": ("($self, other)",
               "Overlay `other` onto self in place — another container or an iterable of\n"
               "constraints (last-wins per key; undetermined entries remove). Takes `slf` by\n"
               "handle so `other` is fully read before the write borrow (`cs.update(cs)` is a\n"
               "no-op, not a double-borrow panic)."),
    "normalize": ("($self)", "Return the normal form without mutating the receiver."),
    "equiv": ("($self, other)", "Compare normal forms while leaving structural equality unchanged."),
    "is_undetermined": ("($self)", "Whether this value is the undetermined top of its lattice."),
    "is_ground": ("($self)", "Whether this value resolves to one concrete value."),
    "meet": ("($self, other)", "Return the greatest lower bound, or `None` when the values are incompatible."),
    "join": ("($self, other)", "Return the least upper bound, or `None` when no join exists."),
    "matches": ("($self, target)", "Whether `target` refines this pattern."),
    "is_compatible": ("($self, other)", "Whether the two values admit a common ground refinement."),
}
VIEW_DOCS = {
    "set": ("($self, c)", "Insert `c` on the entity in place, replacing any existing entry of the same key\n"
                          "(last-wins)."),
    "update": ("($self, other)",
               "Overlay `other` onto the entity's constraints in place — another container, a\n"
               "live view, or an iterable of constraints (last-wins per key; undetermined\n"
               "entries remove). Resolves `other` before the write borrow (self-alias safe)."),
}
METHOD_ORDER = ["set", "pop", "update", "keys", "values", "items", "get", "ligand_symmetries", "ligand_symmetry",
                "fluxionalities", "fluxionality", "topicities", "topicity", "stereogenicity"]


@pytest.mark.parametrize("Set, CF, Key, View, Form", TWINS)
def test_docstrings(Set, CF, Key, View, Form):
    assert Set.__text_signature__ == "(entries)"
    assert Set.__doc__ == ("The stereo constraints on a stereo atom / bond, in kind-sorted order. Mutable,\n"
                           "hence value-equal but unhashable.")
    assert View.__doc__ == (
        "A live handle onto one stereo entity's constraints, backed by either a\n"
        "molecule-embedded entity or a standalone value. Reads borrow the entity and read\n"
        "only what they need; mutators write through in place, without a clone-and-writeback.")
    for cls, docs in ((Set, {**SHARED_DOCS, **CONTAINER_DOCS}), (View, {**SHARED_DOCS, **VIEW_DOCS})):
        for name, (sig, doc) in docs.items():
            method = getattr(cls, name)
            assert (method.__text_signature__, method.__doc__) == (sig, doc), name
    methods = [name for name, member in vars(View).items() if callable(member) and not name.startswith("_")]
    assert methods == METHOD_ORDER
    container_methods = [name for name, member in vars(Set).items() if callable(member) and not name.startswith("_")]
    assert container_methods == METHOD_ORDER + ["normalize", "equiv", "is_undetermined", "is_ground", "meet", "join",
                                                "matches", "is_compatible"]
