"""Edit and its 33 variant classes: shapes, construction, fields, conversion
to and from native edits, repr, equality and the snapshot iterator."""

import random

import pytest

import vesk._native as n
from vesk._native import Edit, New, NumForm, StereoKind, StereoLigandKind

VARIANTS = [
    ("AddAtoms", ("atoms",)),
    ("AddBonds", ("bonds",)),
    ("RemoveTopology", ("atoms", "bonds")),
    ("ModifyAtomField", ("id", "change")),
    ("ModifyBondField", ("id", "change")),
    ("AddDativeBond", ("atoms", "attributes")),
    ("RemoveDativeBonds", ("removes",)),
    ("ModifyDativeBondField", ("id", "change")),
    ("AddAromaticSystem", ("atoms", "attributes")),
    ("RemoveAromaticSystems", ("removes",)),
    ("ModifyAromaticSystemField", ("id", "change")),
    ("AddMulticenterBond", ("atoms", "attributes")),
    ("RemoveMulticenterBonds", ("removes",)),
    ("ModifyMulticenterBondField", ("id", "change")),
    ("AddNoncovalentBond", ("atoms", "attributes")),
    ("RemoveNoncovalentBonds", ("removes",)),
    ("ModifyNoncovalentBondField", ("id", "change")),
    ("AddStereoAtom", ("site", "ligands", "attributes")),
    ("RemoveStereoAtoms", ("removes",)),
    ("ModifyStereoAtomField", ("id", "change")),
    ("AddStereoBond", ("site", "ligands", "attributes")),
    ("RemoveStereoBonds", ("removes",)),
    ("ModifyStereoBondField", ("id", "change")),
    ("ModifyAtomConstraint", ("id", "old", "new")),
    ("ModifyBondConstraint", ("id", "old", "new")),
    ("ModifyDativeBondConstraint", ("id", "old", "new")),
    ("ModifyAromaticSystemConstraint", ("id", "old", "new")),
    ("ModifyMulticenterBondConstraint", ("id", "old", "new")),
    ("ModifyNoncovalentBondConstraint", ("id", "old", "new")),
    ("ModifyStereoAtomConstraint", ("id", "kind", "old", "new")),
    ("ModifyStereoBondConstraint", ("id", "kind", "old", "new")),
    ("AddMoleculeConstraint", ("constraint",)),
    ("RemoveMoleculeConstraint", ("constraint",)),
]


@pytest.fixture(scope="module")
def nt():
    return pytest.importorskip("_vesk_native_testing")


def lit(v):
    return NumForm.Lit(v)


def carbon():
    return n.AtomForm(n.Element("C"))


def valence(v):
    return n.AtomConstraintForm.Valence(lit(v))


def fields_of(e):
    return [getattr(e, name) for name in type(e).__match_args__]


# ---------------------------------------------------------------- shapes


def test_edit_base_class():
    assert Edit.__doc__ == "One immutable host-specific molecule edit."
    assert getattr(Edit, "__text_signature__", None) is None
    with pytest.raises(TypeError):
        Edit()
    assert len(VARIANTS) == 33
    names = [name for name in vars(Edit) if not name.startswith("_")]
    assert names == [name for name, _ in VARIANTS]


@pytest.mark.parametrize("name,fields", VARIANTS)
def test_variant_class_shapes(name, fields):
    cls = getattr(Edit, name)
    assert getattr(Edit, name) is cls
    assert issubclass(cls, Edit)
    assert cls.__name__ == name and cls.__qualname__ == f"Edit.{name}"
    assert cls.__match_args__ == fields
    assert cls.__text_signature__ == "(" + ", ".join(fields) + ")"
    assert cls.__doc__ in (None, "")
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls(*([None] * (len(fields) + 1)))


def test_no_parameter_has_a_default():
    Edit.ModifyAtomConstraint(0, None, None)
    Edit.ModifyStereoAtomConstraint(0, None, None, None)
    with pytest.raises(TypeError):
        Edit.ModifyAtomConstraint(0, None)
    with pytest.raises(TypeError):
        Edit.ModifyStereoBondConstraint(0, old=None, new=None)
    assert Edit.ModifyAtomConstraint(id=1, new=None, old=None) == Edit.ModifyAtomConstraint(1, None, None)
    with pytest.raises(TypeError):
        Edit.ModifyAtomConstraint(1, None, None, id=1)
    with pytest.raises(TypeError):
        Edit.ModifyAtomConstraint(1, None, None, extra=1)


# ---------------------------------------------------------------- native round trips


def test_native_samples_round_trip(nt):
    kinds = set()
    for i in range(nt.edit_sample_count()):
        e = nt.native_edit(i)
        kinds.add(nt.native_edit_kind(e))
        assert type(e).__name__ == VARIANTS[nt.native_edit_kind(e)][0]
        assert isinstance(e, nt.Edit)
        assert nt.native_edit_equals(i, e)
        # Rebuilt through the constructor from the getters.
        again = type(e)(*fields_of(e))
        assert again == e and again is not e
        assert nt.native_edit_equals(i, again)
        # Read back afresh: equal, and made of new objects.
        other = nt.native_edit(i)
        assert other == e
        if "ConstraintEdit(...)" not in repr(e):
            back = eval(repr(e), vars(nt))
            assert back == e and nt.native_edit_equals(i, back)
            assert repr(back) == repr(e)
    assert kinds == set(range(33))


def test_edit_iter_over_native_samples(nt):
    it = nt.native_edit_iter()
    assert type(it).__name__ == "EditIter"
    assert type(it).__doc__ == "A snapshot iterator over host-specific edits."
    assert iter(it) is it
    got = list(it)
    assert len(got) == nt.edit_sample_count()
    for i, e in enumerate(got):
        assert nt.native_edit_equals(i, e)
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)
    with pytest.raises(TypeError):
        type(it)()
    assert not hasattr(n, "EditIter")


def test_iterator_yields_each_object_once(nt):
    import sys

    it = nt.native_edit_iter()
    first = next(it)
    # The iterator keeps no reference to what it handed out.
    assert sys.getrefcount(first) == 2


def test_round_trip_gives_new_objects(nt):
    for i in range(nt.edit_sample_count()):
        e = nt.native_edit(i)
        f = nt.native_edit(i)
        for a, b in zip(fields_of(e), fields_of(f)):
            if a is not None and not isinstance(a, int) and not isinstance(a, nt.StereoKind):
                assert a is not b


# ---------------------------------------------------------------- construction


def test_empty_edits():
    assert Edit.AddAtoms([]).atoms == []
    e = Edit.RemoveTopology([], [])
    assert e.atoms == [] and e.bonds == []
    assert Edit.AddDativeBond([], n.DativeBondForm.parse("*")).atoms == []


def test_handles_accept_ids_and_new():
    c = n.AtomFieldChange.Charge(lit(0), lit(1))
    e = Edit.ModifyAtomField(New(2), c)
    a, b = e.id, e.id
    assert a == New(2) and a is not b
    assert Edit.ModifyAtomField(4294967295, c).id == 4294967295
    assert Edit.ModifyAtomField(True, c).id == 1
    for bad in (-1, 2**32, 1.5, "0", None):
        with pytest.raises(TypeError) as info:
            Edit.ModifyAtomField(bad, c)
        assert str(info.value).splitlines()[0] == "failed to extract enum HandleLike ('New | Id')"
        assert "while processing 'id'" in info.value.__notes__


def test_a_handle_of_each_kind_keeps_its_case():
    assert Edit.RemoveTopology([3], []) != Edit.RemoveTopology([New(3)], [])
    assert Edit.RemoveTopology([3, New(3), 3], []).atoms == [3, New(3), 3]


@pytest.mark.parametrize(
    "make,exc,arg,text",
    [
        (lambda f: Edit.AddNoncovalentBond([0, 1], f), TypeError, "atoms", None),
        (lambda f: Edit.AddNoncovalentBond((0, 1, 2), f), ValueError, "atoms",
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda f: Edit.AddNoncovalentBond((0, -1), f), TypeError, "atoms", None),
        (lambda f: Edit.AddStereoAtom(0, [[0, StereoLigandKind.Atom]], n.StereoAtomForm.parse("*")), TypeError,
         "ligands", None),
        (lambda f: Edit.AddStereoAtom(0, [(0, StereoLigandKind.Atom, 1)], n.StereoAtomForm.parse("*")), ValueError,
         "ligands", "expected tuple of length 2, but got tuple of length 3"),
        (lambda f: Edit.AddStereoAtom(0, [(0, 0)], n.StereoAtomForm.parse("*")), TypeError, "ligands", None),
        (lambda f: Edit.AddAtoms("C"), TypeError, "atoms", "Can't extract `str` to `Vec`"),
        (lambda f: Edit.AddAtoms(carbon()), TypeError, "atoms", None),
        (lambda f: Edit.AddAtoms([carbon(), f]), TypeError, "atoms", None),
        (lambda f: Edit.AddBonds([[(0, 1), n.BondForm.parse("1")]]), TypeError, "bonds", None),
        (lambda f: Edit.AddBonds([((0, 1), n.BondForm.parse("1"), 2)]), ValueError, "bonds",
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda f: Edit.AddBonds([((0, 1, 2), n.BondForm.parse("1"))]), ValueError, "bonds",
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda f: Edit.RemoveDativeBonds([(0, [1], n.DativeBondForm.parse("*"), 3)]), ValueError, "removes",
         "expected tuple of length 3, but got tuple of length 4"),
        (lambda f: Edit.RemoveNoncovalentBonds([(0, [1, 2], f)]), TypeError, "removes", None),
        (lambda f: Edit.RemoveStereoAtoms([(0, 1, [], n.StereoAtomForm.parse("*"))[:3]]), ValueError, "removes",
         "expected tuple of length 4, but got tuple of length 3"),
        (lambda f: Edit.RemoveStereoBonds([(0, 1, [], n.StereoAtomForm.parse("*"))]), TypeError, "removes", None),
        (lambda f: Edit.RemoveStereoBonds("x"), TypeError, "removes", "Can't extract `str` to `Vec`"),
        (lambda f: Edit.ModifyAtomField(0, n.BondFieldChange.Order(lit(0), lit(1))), TypeError, "change", None),
        (lambda f: Edit.ModifyAtomField(0, None), TypeError, "change", None),
        (lambda f: Edit.ModifyAtomConstraint(0, n.BondConstraintForm.Aromatic(n.BooleanForm.Lit(True)), None),
         TypeError, "old", None),
        (lambda f: Edit.ModifyStereoAtomConstraint(0, 1, None, None), TypeError, "kind", None),
        (lambda f: Edit.AddMoleculeConstraint(n.Constraint.Atom(0, valence(1))), TypeError, "constraint", None),
        (lambda f: Edit.AddDativeBond([0], f), TypeError, "attributes", None),
    ],
)
def test_constructor_errors_name_the_argument(make, exc, arg, text):
    f = n.NoncovalentBondForm.parse("*")
    with pytest.raises(exc) as info:
        make(f)
    assert type(info.value) is exc
    assert f"while processing '{arg}'" in info.value.__notes__
    if text is not None:
        assert str(info.value) == text


def test_first_failing_argument_is_reported():
    with pytest.raises(TypeError) as info:
        Edit.ModifyStereoBondConstraint(-1, 1, 2, 3)
    assert info.value.__notes__ == ["while processing 'id'"]
    with pytest.raises(TypeError) as info:
        Edit.ModifyStereoBondConstraint(0, None, 2, 3)
    assert info.value.__notes__ == ["while processing 'old'"]


# ---------------------------------------------------------------- fields


def test_forms_are_read_only_copies():
    f = n.DativeBondForm.parse("*")
    e = Edit.AddDativeBond([0, 1], f)
    assert e.attributes is e.attributes
    assert e.attributes is not f and e.attributes == f
    assert e.attributes.readonly and not f.readonly
    before = repr(e)
    f.order = 2
    assert e.attributes != f
    assert repr(e) == before
    with pytest.raises(TypeError, match="read-only entity form"):
        e.attributes.order = 3
    # A read-only form is accepted too, and copied.
    again = Edit.AddDativeBond([0, 1], e.attributes)
    assert again.attributes is not e.attributes and again == e


def test_list_fields_hold_read_only_copies():
    a, b = carbon(), carbon()
    e = Edit.AddAtoms([a, b, a])
    atoms = e.atoms
    assert atoms == [a, b, a] and atoms is not e.atoms
    assert all(x.readonly for x in atoms)
    assert atoms[0] is e.atoms[0] and atoms[0] is not atoms[2]
    bond = n.BondForm.parse("1")
    e = Edit.AddBonds([((0, New(1)), bond)])
    [((first, second), form)] = e.bonds
    assert (first, second) == (0, New(1)) and form == bond and form.readonly and form is e.bonds[0][1]


def test_relation_and_stereo_fields():
    nc = n.NoncovalentBondForm.parse("*")
    e = Edit.AddNoncovalentBond((0, New(1)), nc)
    assert e.atoms == (0, New(1)) and isinstance(e.atoms, tuple)
    assert repr(e).startswith("Edit.AddNoncovalentBond(atoms=(0, New(1)), attributes=")
    removes = Edit.RemoveNoncovalentBonds([(New(0), (1, 2), nc)]).removes
    assert removes == [(New(0), (1, 2), nc)] and isinstance(removes[0][1], tuple)
    sa = n.StereoAtomForm.parse("*")
    ligands = [(0, StereoLigandKind.Atom), (New(0), StereoLigandKind.LonePair)]
    e = Edit.AddStereoAtom(New(5), ligands, sa)
    assert e.site == New(5) and e.ligands == ligands
    assert e.ligands[1][1] is StereoLigandKind.LonePair
    e = Edit.RemoveStereoAtoms([(1, 2, ligands, sa)])
    [(i, site, ls, form)] = e.removes
    assert (i, site, ls) == (1, 2, ligands) and form.readonly and form is e.removes[0][3]
    e = Edit.RemoveStereoBonds([(1, New(2), [], n.StereoBondForm.parse("*"))])
    assert e.removes[0][:3] == (1, New(2), [])
    e = Edit.RemoveDativeBonds([(0, [1, 1], n.DativeBondForm.parse("*"))])
    assert e.removes[0][1] == [1, 1]


def test_changes_constraints_and_kinds_are_kept_by_reference():
    c = n.AtomFieldChange.Charge(lit(0), lit(1))
    e = Edit.ModifyAtomField(0, c)
    assert e.change is c
    old, new = valence(1), valence(2)
    e = Edit.ModifyAtomConstraint(0, old, new)
    assert e.old is old and e.new is new
    topic = n.StereoAtomConstraintForm.Topicity(
        n.TopicityForm(n.StereoLigandPair(0, 1), n.TopicityRelationForm.Lit(n.Topicity.Homotopic)))
    e = Edit.ModifyStereoAtomConstraint(0, StereoKind.Tetrahedral, None, topic)
    assert e.kind is StereoKind.Tetrahedral and e.old is None and e.new is topic
    assert Edit.ModifyStereoAtomConstraint(0, None, None, None).kind is None
    ce = n.ConstraintEdit(n.Constraint.Atom(0, valence(1)))
    assert Edit.AddMoleculeConstraint(ce).constraint is ce


def test_fields_are_read_only_and_edits_unhashable():
    e = Edit.AddAtoms([])
    with pytest.raises(AttributeError):
        e.atoms = []
    with pytest.raises(AttributeError):
        del e.atoms
    with pytest.raises(TypeError):
        hash(e)
    with pytest.raises(TypeError):
        {e}


def test_match_binds_fields():
    c = valence(4)
    match Edit.ModifyAtomConstraint(New(7), None, c):
        case Edit.ModifyAtomField(i, change):
            pytest.fail("wrong variant")
        case Edit.ModifyAtomConstraint(i, old, new):
            assert (i, old, new) == (New(7), None, c)
        case _:
            pytest.fail("no match")


# ---------------------------------------------------------------- repr and equality


def test_repr_names_every_field():
    assert repr(Edit.ModifyAtomConstraint(3, None, None)) == "Edit.ModifyAtomConstraint(id=3, old=None, new=None)"
    assert repr(Edit.AddAtoms([])) == "Edit.AddAtoms(atoms=[])"
    assert repr(Edit.RemoveTopology([New(1)], [2])) == "Edit.RemoveTopology(atoms=[New(1)], bonds=[2])"
    assert repr(Edit.ModifyStereoAtomConstraint(0, None, None, None)) == (
        "Edit.ModifyStereoAtomConstraint(id=0, kind=None, old=None, new=None)")
    assert repr(Edit.ModifyStereoBondConstraint(0, StereoKind.CisTrans, None, None)) == (
        "Edit.ModifyStereoBondConstraint(id=0, kind=StereoKind.CisTrans, old=None, new=None)")
    ce = n.ConstraintEdit(n.Constraint.Atom(0, valence(1)))
    assert repr(Edit.RemoveMoleculeConstraint(ce)) == "Edit.RemoveMoleculeConstraint(constraint=ConstraintEdit(...))"


def test_equality():
    f = carbon()
    assert Edit.AddAtoms([f]) == Edit.AddAtoms([carbon()])
    assert Edit.AddAtoms([f]) != Edit.AddAtoms([f, f])
    assert Edit.ModifyAtomConstraint(0, None, None) != Edit.ModifyBondConstraint(0, None, None)
    assert not (Edit.ModifyAtomConstraint(0, None, None) == Edit.ModifyBondConstraint(0, None, None))
    assert Edit.ModifyAtomConstraint(0, None, valence(1)) != Edit.ModifyAtomConstraint(0, None, None)
    assert Edit.ModifyAtomConstraint(0, valence(1), None) == Edit.ModifyAtomConstraint(0, valence(1), None)
    e = Edit.AddAtoms([])
    assert not (e == 1) and e != 1
    assert (e == 1) is False and (e != 1) is True
    assert e.__eq__(1) is NotImplemented
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(e, op)(e) is NotImplemented
    with pytest.raises(TypeError):
        e < e  # noqa: B015
    # Structural, not equivalence: a charge written as a literal or as a
    # one-element set.
    g, h = carbon(), carbon()
    g.charge = lit(1)
    h.charge = NumForm.LitSet({1})
    assert g.charge.equiv(h.charge)
    assert Edit.AddAtoms([g]) != Edit.AddAtoms([h])
    x = n.AtomFieldChange.Charge(lit(0), lit(1))
    y = n.AtomFieldChange.Charge(lit(0), NumForm.LitSet({1}))
    assert Edit.ModifyAtomField(0, x) != Edit.ModifyAtomField(0, y)


def test_an_object_moved_to_another_variant_class_refuses_every_read(nt):
    e = Edit.ModifyAtomConstraint(0, None, None)
    e.__class__ = Edit.ModifyBondConstraint
    for op in (repr, lambda o: o == o, lambda o: o.id):
        with pytest.raises(TypeError, match="holds the native value of"):
            op(e)
    x = nt.Edit.ModifyAtomConstraint(0, None, None)
    x.__class__ = nt.Edit.ModifyBondConstraint
    with pytest.raises(TypeError, match="holds the native value of"):
        nt.native_edit_kind(x)
    with pytest.raises(TypeError, match="is not an instance of 'Edit'"):
        nt.native_edit_kind(1)


# ---------------------------------------------------------------- random edits


def random_handle(rng, m):
    return m.New(rng.randrange(4)) if rng.random() < 0.4 else rng.choice([0, 1, 7, 4294967295])


def random_edit(rng, m):
    h = lambda: random_handle(rng, m)  # noqa: E731
    hs = lambda: [h() for _ in range(rng.randrange(4))]  # noqa: E731
    ligands = lambda: [(h(), rng.choice([m.StereoLigandKind.Atom, m.StereoLigandKind.ImplicitHydrogen, m.StereoLigandKind.LonePair])) for _ in range(rng.randrange(4))]  # noqa: E731
    maybe = lambda v: v if rng.random() < 0.5 else None  # noqa: E731
    kind = rng.randrange(12)
    E = m.Edit
    if kind == 0:
        return E.AddAtoms([m.AtomForm(m.Element(rng.choice(["C", "N", "O"]))) for _ in range(rng.randrange(3))])
    if kind == 1:
        return E.AddBonds([((h(), h()), m.BondForm.parse(rng.choice(["1", "2", "*"]))) for _ in range(2)])
    if kind == 2:
        return E.RemoveTopology(hs(), hs())
    if kind == 3:
        return E.ModifyAtomField(h(), m.AtomFieldChange.Charge(m.NumForm.Lit(rng.randrange(-2, 3)),
                                                                m.NumForm.Lit(rng.randrange(3))))
    if kind == 4:
        return E.AddDativeBond(hs(), m.DativeBondForm.parse("*"))
    if kind == 5:
        return E.RemoveMulticenterBonds([(h(), hs(), m.MulticenterBondForm.parse("*")) for _ in range(2)])
    if kind == 6:
        return E.RemoveNoncovalentBonds([(h(), (h(), h()), m.NoncovalentBondForm.parse("*"))])
    if kind == 7:
        return E.AddStereoBond(h(), ligands(), m.StereoBondForm.parse("*"))
    if kind == 8:
        return E.RemoveStereoAtoms([(h(), h(), ligands(), m.StereoAtomForm.parse("*"))])
    if kind == 9:
        return E.ModifyAtomConstraint(h(), maybe(m.AtomConstraintForm.Valence(m.NumForm.Lit(4))),
                                      maybe(m.AtomConstraintForm.Valence(m.NumForm.Lit(3))))
    if kind == 10:
        return E.ModifyStereoAtomConstraint(h(), maybe(rng.choice([m.StereoKind.Tetrahedral, m.StereoKind.SquarePlanar])), None, None)
    return E.ModifyNoncovalentBondConstraint(
        h(), maybe(m.NoncovalentBondConstraintForm.Intramolecular(m.BooleanForm.Lit(True))), None)


def test_random_edits_round_trip(nt):
    rng = random.Random(67)
    for _ in range(300):
        e = random_edit(rng, nt)
        again = eval(repr(e), vars(nt))
        assert again == e and repr(again) == repr(e)
        assert type(e)(*fields_of(e)) == e
        # Through the native value: the Debug text of the native edit is the
        # same for the rebuilt edit.
        assert nt.native_edit_debug(again) == nt.native_edit_debug(e)
        assert VARIANTS[nt.native_edit_kind(e)][0] == type(e).__name__


def test_random_edits_equal_only_when_their_reprs_are():
    rng = random.Random(5)
    edits = [random_edit(rng, n) for _ in range(80)]
    for a in edits:
        for b in edits:
            assert (a == b) == (repr(a) == repr(b))
            assert (a != b) == (repr(a) != repr(b))


# ---------------------------------------------------------------- garbage collection


def test_every_held_object_is_visible_to_the_collector(nt):
    import gc

    for i in range(nt.edit_sample_count()):
        e = nt.native_edit(i)
        assert gc.is_tracked(e)
        referents = gc.get_referents(e)
        held = []
        for name in type(e).__match_args__:
            value = getattr(e, name)
            if name in ("atoms",) and isinstance(value, list) and value and isinstance(value[0], nt.AtomForm):
                held += value
            elif name == "bonds" and type(e).__name__ == "AddBonds":
                held += [form for _, form in value]
            elif name == "removes":
                held += [entry[-1] for entry in value]
            elif name in ("attributes", "change", "constraint") or (name in ("old", "new") and value is not None):
                held.append(value)
        for obj in held:
            assert any(r is obj for r in referents), (type(e).__name__, obj)


def test_cycles_through_edits_are_collected():
    import gc
    import sys

    p = NumForm.Lit(5)
    before = sys.getrefcount(p)
    x = n.AtomFieldChange.Charge(p, p)
    holder = [Edit.ModifyAtomField(0, x), Edit.AddAtoms([carbon()])]
    holder.append(holder)
    del x, holder
    gc.collect()
    assert sys.getrefcount(p) == before
