# StereoAtomForm, StereoBondForm and their updates: construction, the
# configuration and constraints properties, read-only forms, the lattice,
# texts and reprs (texts holding quotes included), identity semantics of forms
# and value semantics of updates, and the documentation byte for byte.
import pytest

import vesk._native as n
from vesk._native import (
    BooleanForm as Bool,
    CisTransConfiguration,
    ContradictionError,
    FluxionalityForm,
    LigandPermutation,
    LigandSymmetryForm,
    Orientation,
    OrientedLigandPermutation,
    ParseError,
    Permutation,
    StereoAtomConstraintForm as SAF,
    StereoAtomConstraintsForm,
    StereoAtomConstraintsView,
    StereoAtomForm,
    StereoAtomUpdate,
    StereoBondConstraintForm as SBF,
    StereoBondConstraintsForm,
    StereoBondConstraintsView,
    StereoBondForm,
    StereoBondUpdate,
    StereoCoset as C,
    StereoConfigurationForm as CF,
    StereoConfigurationUpdate as CU,
    StereoKind as K,
    StereoLigandPair,
    StereoTerm as T,
    StereogenicityForm,
    TetrahedralConfiguration,
    Topicity,
    TopicityForm,
    TopicityRelationForm as TR,
)

NATIVE = vars(n)

# (form class, constraint container, constraint form union, view class, update class) per twin.
TWINS = [
    (StereoAtomForm, StereoAtomConstraintsForm, SAF, StereoAtomConstraintsView, StereoAtomUpdate),
    (StereoBondForm, StereoBondConstraintsForm, SBF, StereoBondConstraintsView, StereoBondUpdate),
]


def notes(info):
    return getattr(info.value, "__notes__", [])


def perm(*images):
    return LigandPermutation(Permutation(list(images)))


def topicity(cf, a, b, t=Topicity.Homotopic):
    return cf.Topicity(TopicityForm(StereoLigandPair(a, b), TR.Lit(t)))


def undetermined_stereogenicity(cf):
    return cf.Stereogenicity(StereogenicityForm.Undetermined())


@pytest.mark.parametrize("Form, Set, CF_, View, _", TWINS)
def test_construction_and_properties(Form, Set, CF_, View, _):
    f = Form(CF.Undetermined())
    assert f.configuration == CF.Undetermined() and not f.readonly
    assert f.asdict() == {"configuration": CF.Undetermined(), "constraints": []}
    assert list(f.asdict()) == ["configuration", "constraints"]
    # The named configurations are the literal cosets of their kind.
    assert Form(TetrahedralConfiguration.Cw).configuration == CF.Kinded(K.Tetrahedral, C.Lit(1))
    assert Form(configuration=CisTransConfiguration.E).configuration == CF.Kinded(K.CisTrans, C.Lit(1))
    container = Set([topicity(CF_, 0, 1)])
    g = Form(CF.Kinded(K.Tetrahedral, C.Lit(0)), constraints=container)
    container.set(topicity(CF_, 2, 3))
    assert len(g.constraints) == 1 and isinstance(g.constraints, View)
    assert g.asdict()["constraints"] == [topicity(CF_, 0, 1)]
    assert Form(CF.Undetermined(), constraints=None).asdict()["constraints"] == []
    for bad, name in [(([],), "constraints"), ((3,), "configuration")]:
        with pytest.raises(TypeError) as info:
            if name == "constraints":
                Form(CF.Undetermined(), constraints=bad[0])
            else:
                Form(bad[0])
        assert notes(info) == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        Form(CF.Undetermined(), Set([]))  # keyword-only
    with pytest.raises(TypeError):
        Form(CF.Undetermined(), constraints=g.constraints)  # a view is not a container
    # The configuration is examined first.
    with pytest.raises(TypeError) as info:
        Form(None, constraints=[])
    assert notes(info) == ["while processing 'configuration'"]
    # The configuration read is a snapshot.
    snapshot = g.configuration
    g.configuration = TetrahedralConfiguration.Cw
    assert snapshot == CF.Kinded(K.Tetrahedral, C.Lit(0)) and g.configuration == CF.Kinded(K.Tetrahedral, C.Lit(1))
    assert len(g.constraints) == 1  # untouched by a configuration write
    with pytest.raises(TypeError) as info:
        g.configuration = 1
    assert notes(info) == ["while processing 'value'"]
    for name in ("configuration", "constraints"):
        with pytest.raises(AttributeError, match="property has no deleter"):
            delattr(g, name)
    with pytest.raises(AttributeError):
        g.readonly = True


@pytest.mark.parametrize("Form, Set, CF_, View, _", TWINS)
def test_constraints_write_is_wipe_and_set(Form, Set, CF_, View, _):
    f = Form(CF.Kinded(K.Tetrahedral, C.Lit(0)), constraints=Set([topicity(CF_, 0, 1), topicity(CF_, 1, 2)]))
    view = f.constraints
    f.constraints = f.constraints
    assert len(view) == 2
    f.constraints = Set([topicity(CF_, 2, 3)])
    assert [c for c in f.asdict()["constraints"]] == [topicity(CF_, 2, 3)]
    # A write through a view read from the form shows in the next asdict.
    view.set(undetermined_stereogenicity(CF_))
    assert f.asdict()["constraints"] == [topicity(CF_, 2, 3), undetermined_stereogenicity(CF_)]
    with pytest.raises(TypeError) as info:
        f.constraints = [topicity(CF_, 0, 1)]
    assert notes(info) == ["while processing 'value'"]
    assert len(f.constraints) == 2


@pytest.mark.parametrize("name", ["StereoAtom", "StereoBond"])
def test_read_only_forms(name):
    # Read-only forms come from the test module, as objects of its classes.
    nt = pytest.importorskip("_vesk_native_testing")
    Form, Set, CF_ = (getattr(nt, name + suffix) for suffix in ("Form", "ConstraintsForm", "ConstraintForm"))
    make = getattr(nt, "readonly_" + ("stereo_atom" if name == "StereoAtom" else "stereo_bond") + "_form")
    source = Form.parse("Th0")
    source.constraints.set(CF_.Stereogenicity(nt.StereogenicityForm.Lit(nt.Stereogenicity.Stereogenic)))
    ro = make(source)
    assert ro.readonly and ro.equiv(source) and not source.readonly and len(ro.constraints) == 1
    for attr, value in (("configuration", nt.TetrahedralConfiguration.Cw), ("constraints", Set([])),
                        ("constraints", ro.constraints)):
        with pytest.raises(TypeError, match="^read-only entity form$"):
            setattr(ro, attr, value)
    with pytest.raises(TypeError) as info:
        ro.configuration = 3  # the conversion error comes first
    assert notes(info) == ["while processing 'value'"] and "read-only" not in str(info.value)
    view = ro.constraints
    key = nt.StereoAtomConstraintKey.Stereogenicity() if name == "StereoAtom" else (
        nt.StereoBondConstraintKey.Stereogenicity())
    for write in (lambda: view.set(CF_.Stereogenicity(nt.StereogenicityForm.Undetermined())),
                  lambda: view.pop(key), lambda: view.update([]), lambda: view.update(Set([])),
                  lambda: view.__delitem__(key)):
        with pytest.raises(TypeError, match="^read-only entity form$"):
            write()
    assert len(view) == 1 and key in view and ro.equiv(source)
    writable = ro.copy()
    assert not writable.readonly
    writable.configuration = nt.StereoConfigurationForm.Undetermined()
    writable.constraints.pop(key)
    assert ro.equiv(source) and len(ro.constraints) == 1
    # A read-only form still gives its value to a molecule.
    m = nt.Molecule.from_smiles("C[C@H](N)O")
    m.stereo_atoms[0] = make(nt.StereoAtomForm.parse("Th1")) if name == "StereoAtom" else nt.StereoAtomForm.parse("Th1")
    assert m.stereo_atoms[0].configuration == nt.StereoConfigurationForm.Kinded(nt.StereoKind.Tetrahedral,
                                                                                nt.StereoCoset.Lit(1))


def test_identity_equality_and_hash():
    f = StereoAtomForm.parse("Th0")
    g = f.copy()
    assert f == f and not (f == g) and f != g and f.equiv(g)
    assert len({f, g, f}) == 2 and {f: 1}[f] == 1
    with pytest.raises(TypeError):
        f < g
    assert not (f == StereoBondForm.parse("Th0"))


@pytest.mark.parametrize("Form, Set, CF_, View, _", TWINS)
def test_lattice(Form, Set, CF_, View, _):
    th0, th1, thu = (Form(CF.Kinded(K.Tetrahedral, c)) for c in (C.Lit(0), C.Lit(1), C.Undetermined()))
    oh = Form(CF.Kinded(K.Octahedral, C.Lit(0)))
    assert th0.meet(oh) is None and th0.meet(th1) is None
    met = thu.meet(th0)
    assert isinstance(met, Form) and met.equiv(th0) and not met.readonly
    assert th0.join(th1).configuration == CF.Kinded(K.Tetrahedral, C.LitSet({0, 1}))
    assert thu.matches(th0) and not th0.matches(thu) and th0.is_compatible(thu) and not th0.is_compatible(th1)
    assert Form(CF.Undetermined()).is_undetermined() and not thu.is_undetermined()
    assert th0.is_ground() and not thu.is_ground()
    assert Form(CF.Kinded(K.Tetrahedral, C.LitSet({1}))).normalize().equiv(th1)
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        Form(CF.Kinded(K.Tetrahedral, C.LitSet(set()))).normalize()
    other = StereoBondForm if Form is StereoAtomForm else StereoAtomForm
    for method in ("meet", "join", "equiv", "is_compatible"):
        with pytest.raises(TypeError) as info:
            getattr(th0, method)(other.parse("Th0"))
        assert notes(info) == ["while processing 'other'"]
    with pytest.raises(TypeError) as info:
        th0.matches(None)
    assert notes(info) == ["while processing 'target'"]
    assert not hasattr(th0, "as_lit")


@pytest.mark.parametrize("Form", [StereoAtomForm, StereoBondForm])
def test_parse_text_and_repr(Form):
    name = Form.__name__
    f = Form.parse("Th0")
    assert f.configuration == CF.Kinded(K.Tetrahedral, C.Lit(0)) and len(f.constraints) == 0
    assert str(f) == "Th0" and repr(f) == f"{name}.parse('Th0')"
    assert repr(Form(CF.Undetermined())) == f"{name}.parse('*')"
    with pytest.raises(TypeError) as info:
        Form.parse(3)
    assert notes(info) == ["while processing 's'"]
    for bad in ("", "Zz0", "Th", "Th0#", "Th'", "'"):
        with pytest.raises(ParseError):
            Form.parse(bad)
    # Texts with a quote (a mirror) or other characters read back through the repr.
    cosets = [C.Term(T.Mirror(T.Lit(0))), C.Term(T.Swap(T.Mirror(T.Lit(1)))), C.Term(T.Var("x", None)),
              C.Term(T.Apply(T.Lit(0), Permutation([1, 0, 2, 3]))), C.LitSet({0, 1}), C.Undetermined()]
    for coset in cosets:
        g = Form(CF.Kinded(K.Tetrahedral, coset))
        assert eval(repr(g), NATIVE).equiv(g) and Form.parse(str(g)).equiv(g)
    mirrored = Form(CF.Kinded(K.Tetrahedral, C.Term(T.Mirror(T.Lit(0)))))
    assert "'" in str(mirrored) and repr(mirrored) == f"{name}.parse({str(mirrored)!r})"


def update_cases(Update, Set, CF_):
    p = perm(1, 0, 2, 3)
    held = [topicity(CF_, 0, 1), CF_.Fluxionality(FluxionalityForm(p, Bool.Undetermined())),
            CF_.LigandSymmetry(LigandSymmetryForm(OrientedLigandPermutation(p, Orientation.Improper), True))]
    # Permutations of any degree, as an update may hold before it meets a frame.
    odd = [CF_.Fluxionality(FluxionalityForm(perm(1, 0), False)),
           CF_.LigandSymmetry(LigandSymmetryForm(OrientedLigandPermutation(perm(5, 4, 3, 2, 1, 0), Orientation.Proper),
                                                 Bool.Undetermined()))]
    return {
        "written": [Update(), Update(configuration=CU.Undetermined()),
                    Update(configuration=CU.Kinded(K.Tetrahedral, None), constraints=Set(held)),
                    Update(configuration=CU.Kinded(K.Tetrahedral, C.Term(T.Mirror(T.Lit(1)))))],
        "refused": [Update(constraints=Set([held[0]])), Update(configuration=CU.Undetermined(), constraints=Set(held)),
                    Update(constraints=Set(held + odd)),
                    Update(configuration=CU.Unchanged(), constraints=Set([undetermined_stereogenicity(CF_)]))],
    }


@pytest.mark.parametrize("Form, Set, CF_, View, Update", TWINS)
def test_updates(Form, Set, CF_, View, Update):
    u = Update()
    assert u.configuration == CU.Unchanged() and u.constraints == Set([])
    assert u == Update() and hash(u) == hash(Update()) and u == Update(constraints=Set([]))
    assert not (u == 0) and u != 0
    with pytest.raises(TypeError):
        u < Update()
    with pytest.raises(TypeError):
        Update(CU.Unchanged())
    for bad in (CF.Undetermined(), TetrahedralConfiguration.Cw, 1):
        with pytest.raises(TypeError) as info:
            Update(configuration=bad)
        assert notes(info) == ["while processing 'configuration'"]
    with pytest.raises(TypeError) as info:
        Update(configuration=CU.Unchanged(), constraints=[topicity(CF_, 0, 1)])
    assert notes(info) == ["while processing 'constraints'"]
    k = Update(configuration=CU.Kinded(K.Tetrahedral, None))
    assert k.configuration == CU.Kinded(K.Tetrahedral, None) and k.configuration._1 is None
    container = Set([topicity(CF_, 0, 1)])
    v = Update(configuration=CU.Kinded(K.Tetrahedral, C.Lit(0)), constraints=container)
    container.set(topicity(CF_, 1, 2))
    got = v.constraints
    got.set(topicity(CF_, 2, 3))
    assert v.constraints == Set([topicity(CF_, 0, 1)]) and v.constraints is not v.constraints
    assert v != Update(configuration=CU.Kinded(K.Tetrahedral, C.LitSet({0})), constraints=Set([topicity(CF_, 0, 1)]))
    for attr in ("configuration", "constraints"):
        with pytest.raises(AttributeError):
            setattr(v, attr, None)
    assert Update.parse(str(v)) == v
    with pytest.raises(ParseError):
        Update.parse("Th0#")
    with pytest.raises(TypeError):
        Update.parse(None)


@pytest.mark.parametrize("Form, Set, CF_, View, Update", TWINS)
def test_update_reprs_read_back(Form, Set, CF_, View, Update):
    cases = update_cases(Update, Set, CF_)
    name = Update.__name__
    for u in cases["written"]:
        text = str(u)
        assert repr(u) == f"{name}.parse({text!r})"
        assert eval(repr(u), NATIVE) == u and Update.parse(text) == u
    # The writer refuses these: str raises its message, repr falls back to the constructor form.
    for u in cases["refused"]:
        with pytest.raises(ValueError, match="^a stereo update without a kind cannot carry constraint changes$"):
            str(u)
        r = repr(u)
        assert r.startswith(f"{name}(configuration=") and eval(r, NATIVE) == u and hash(eval(r, NATIVE)) == hash(u)
    assert "'" in str(cases["written"][3])


LATTICE = {
    "normalize": ("($self)", "Return the normal form without mutating the receiver."),
    "equiv": ("($self, other)", "Compare normal forms while leaving structural equality unchanged."),
    "is_undetermined": ("($self)", "Whether this value is the undetermined top of its lattice."),
    "is_ground": ("($self)", "Whether this value resolves to one concrete value."),
    "meet": ("($self, other)", "Return the greatest lower bound, or `None` when the values are incompatible."),
    "join": ("($self, other)", "Return the least upper bound, or `None` when no join exists."),
    "matches": ("($self, target)", "Whether `target` refines this pattern."),
    "is_compatible": ("($self, other)", "Whether the two values admit a common ground refinement."),
}


@pytest.mark.parametrize("Form, Update, what", [(StereoAtomForm, StereoAtomUpdate, "atom"),
                                                (StereoBondForm, StereoBondUpdate, "bond")])
def test_docstrings(Form, Update, what):
    assert Form.__text_signature__ == "(configuration, *, constraints=None)"
    assert not (Form.__doc__ or "").strip()
    assert Form.parse.__doc__ == 'Parse a stereo-DSL string (e.g. `"Th0"`) into the value.'
    assert Form.parse.__text_signature__ == "(s)"
    assert Form.asdict.__doc__ == "The fields as a dict: `configuration` plus a `constraints` list of the entries."
    assert Form.configuration.__doc__ == "The stereo configuration (geometry + coset)."
    for name, (sig, doc) in LATTICE.items():
        assert getattr(Form, name).__text_signature__ == sig and getattr(Form, name).__doc__ == doc
    assert Update.__text_signature__ == "(*, configuration=None, constraints=None)"
    assert Update.__doc__ == f"Attribute updates for a stereo {what}."
    upper = "Atom" if what == "atom" else "Bond"
    assert Update.parse.__doc__ == f"Parse a stereo-{what}-update DSL string into a `Stereo{upper}Update`."
    assert not Update.configuration.__doc__ and not Update.constraints.__doc__


def test_update_hash_stream():
    # SipHash-1-3 with zero keys is CPython's hash of bytes under PYTHONHASHSEED=0.
    import os
    if os.environ.get("PYTHONHASHSEED") != "0":
        pytest.skip("needs PYTHONHASHSEED=0")

    def h(data):
        v = hash(bytes(data))
        return -2 if v == -1 else v

    def u64(v):
        return v.to_bytes(8, "little")

    def u32(v):
        return v.to_bytes(4, "little")

    # The configuration update (variant; for Kinded the kind, the coset's
    # presence and the coset), then the entries as a counted sequence.
    assert hash(StereoAtomUpdate()) == h(u64(0) + u64(0))
    assert hash(StereoBondUpdate(configuration=CU.Kinded(K.Octahedral, None))) == h(u64(2) + u64(5) + u64(0) + u64(0))
    u = StereoAtomUpdate(configuration=CU.Kinded(K.Tetrahedral, C.Lit(1)),
                         constraints=StereoAtomConstraintsForm([topicity(SAF, 0, 3, Topicity.Enantiotopic)]))
    entry = u64(2) + u32(0) + u32(3) + u64(1) + u64(1)
    assert hash(u) == h(u64(2) + u64(0) + u64(1) + u64(1) + u32(1) + u64(1) + entry)


def form_and_update_cases(Form, Set, CF_, Update):
    """Values whose text does not carry them whole: constraints beside an
    undetermined configuration, an empty coset set, permutations of another
    degree than the kind's."""
    p2 = perm(1, 0)
    flux2 = CF_.Fluxionality(FluxionalityForm(p2, True))
    sym4 = CF_.LigandSymmetry(LigandSymmetryForm(OrientedLigandPermutation(perm(1, 0, 2, 3), Orientation.Improper),
                                                 Bool.Lit(False)))
    forms = [Form(CF.Undetermined(), constraints=Set([topicity(CF_, 0, 1)])),
             Form(CF.Kinded(K.Tetrahedral, C.LitSet(set()))),
             Form(CF.Kinded(K.Tetrahedral, C.Lit(1)), constraints=Set([flux2, topicity(CF_, 2, 3)])),
             Form(CF.Kinded(K.Octahedral, C.Term(T.Mirror(T.Lit(0)))), constraints=Set([sym4]))]
    updates = [Update(configuration=CU.Kinded(K.Tetrahedral, None), constraints=Set([flux2])),
               Update(configuration=CU.Kinded(K.Octahedral, C.Lit(1)), constraints=Set([sym4])),
               Update(configuration=CU.Kinded(K.Tetrahedral, C.LitSet(set()))),
               Update(configuration=CU.Kinded(K.Tetrahedral, C.Term(T.Mirror(T.Lit(0)))), constraints=Set([flux2]))]
    return forms, updates


@pytest.mark.parametrize("Form, Set, CF_, View, Update", TWINS)
def test_reprs_read_back_when_the_text_cannot_carry_the_value(Form, Set, CF_, View, Update):
    forms, updates = form_and_update_cases(Form, Set, CF_, Update)
    for f in forms:
        r = repr(f)
        assert eval(r, NATIVE).asdict() == f.asdict(), r
        assert r.startswith(f"{Form.__name__}(StereoConfigurationForm.")
    for u in updates:
        r = repr(u)
        assert eval(r, NATIVE) == u and hash(eval(r, NATIVE)) == hash(u), r
        assert r.startswith(f"{Update.__name__}(configuration=")
    # Values the text carries keep the parse form.
    assert repr(Form.parse("Th1")) == f"{Form.__name__}.parse('Th1')"
    kept = Update(configuration=CU.Kinded(K.Tetrahedral, C.Lit(1)), constraints=Set([topicity(CF_, 0, 3)]))
    assert repr(kept) == f"{Update.__name__}.parse({str(kept)!r})"


@pytest.mark.parametrize("Form, Set, CF_, View, Update", TWINS)
def test_random_update_and_form_reprs_read_back(Form, Set, CF_, View, Update):
    import random

    rng = random.Random(11)
    TOP = [Topicity.Homotopic, Topicity.Enantiotopic, Topicity.Diastereotopic]
    SG = [n.Stereogenicity.Symmetric, n.Stereogenicity.Prochiral, n.Stereogenicity.Stereogenic]

    def bool_form():
        return rng.choice([Bool.Undetermined(), Bool.Lit(True), Bool.Lit(False)])

    def permutation():
        images = list(range(rng.randint(1, 6)))
        rng.shuffle(images)
        return perm(*images)

    def entry():
        kind = rng.randrange(4)
        if kind == 0:
            return CF_.LigandSymmetry(LigandSymmetryForm(
                OrientedLigandPermutation(permutation(), rng.choice([Orientation.Proper, Orientation.Improper])),
                bool_form()))
        if kind == 1:
            return CF_.Fluxionality(FluxionalityForm(permutation(), bool_form()))
        if kind == 2:
            some = set(rng.sample(TOP, rng.randint(0, 3)))
            relation = rng.choice([TR.Undetermined(), TR.Lit(rng.choice(TOP)), TR.LitSet(some), TR.NotSet(some)])
            return CF_.Topicity(TopicityForm(StereoLigandPair(rng.randrange(6), rng.randrange(6)), relation))
        some = set(rng.sample(SG, rng.randint(0, 3)))
        return CF_.Stereogenicity(rng.choice([StereogenicityForm.Undetermined(), StereogenicityForm.Lit(rng.choice(SG)),
                                              StereogenicityForm.LitSet(some), StereogenicityForm.NotSet(some)]))

    def term(depth=0):
        kind = rng.randrange(6 if depth < 3 else 3)
        if kind == 0:
            return T.Var(rng.choice(["x", "a'b", 'q"', "\\"]), rng.choice([None, {0, 1}, set()]))
        if kind == 1:
            return T.Lit(rng.randrange(3))
        if kind == 2:
            return T.LitSet(set(rng.sample(range(4), rng.randint(0, 3))))
        if kind == 3:
            return T.Swap(term(depth + 1))
        if kind == 4:
            return T.Mirror(term(depth + 1))
        images = list(range(4))
        rng.shuffle(images)
        return T.Apply(term(depth + 1), Permutation(images))

    def coset():
        return rng.choice([C.Undetermined(), C.Lit(rng.randrange(3)), C.LitSet(set(rng.sample(range(4), rng.randint(0, 3)))),
                           C.Term(term())])

    kinds = [K.Tetrahedral, K.CisTrans, K.Octahedral, K.SquarePlanar]
    for _ in range(400):
        constraints = Set([entry() for _ in range(rng.randint(0, 4))])
        u = Update(configuration=rng.choice([CU.Unchanged(), CU.Undetermined(),
                                             CU.Kinded(rng.choice(kinds), rng.choice([None, coset()]))]),
                   constraints=constraints)
        assert eval(repr(u), NATIVE) == u, repr(u)
        f = Form(rng.choice([CF.Undetermined(), CF.Kinded(rng.choice(kinds), coset())]), constraints=constraints)
        assert eval(repr(f), NATIVE).asdict() == f.asdict(), repr(f)


@pytest.mark.parametrize("Form, Set, CF_, View, _", TWINS)
def test_wrapper_permutation_of_another_degree_stops_the_form_methods(Form, Set, CF_, View, _):
    # An octahedral term applying a degree-4 permutation builds, compares and
    # hashes; the coset algebra behind the form methods stops on the two
    # degrees (RuntimeError carrying the equality assertion), and the
    # interpreter carries on. A form is equivalent to an equal one without
    # any algebra.
    bad_cf = CF.Kinded(K.Octahedral, C.Term(T.Apply(T.Lit(0), Permutation([1, 0, 2, 3]))))
    bad = Form(bad_cf)
    fits = Form(CF.Kinded(K.Octahedral, C.Lit(0)))
    calls = [bad_cf.normalize, lambda: bad_cf.equiv(fits.configuration), bad.normalize, lambda: bad.equiv(fits),
             lambda: bad.meet(fits), lambda: fits.meet(bad), lambda: bad.join(fits), lambda: fits.matches(bad),
             lambda: bad.is_compatible(fits)]
    for call in calls:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == "assertion `left == right` failed\n  left: 6\n right: 4"
    assert bad.equiv(Form(bad_cf)) and bad_cf.equiv(bad_cf) and hash(bad_cf) == hash(bad.configuration)
    six = Form(CF.Kinded(K.Octahedral, C.Term(T.Apply(T.Lit(0), Permutation([1, 0, 2, 3, 4, 5])))))
    assert six.normalize().is_ground()
