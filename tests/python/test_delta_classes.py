"""The family delta and field-change classes, Delta and ConstraintDelta."""

import pytest

import vesk._native as n
from vesk._native import AtomDelta, AtomFieldChange, ConstraintDelta, Delta, NumForm

FAMILY_CLASSES = [
    ("AtomDelta", "A resolved edit to one atom."),
    ("BondDelta", "A resolved edit to one covalent bond."),
    ("DativeBondDelta", "A resolved edit to one dative bond."),
    ("AromaticSystemDelta", "A resolved edit to one aromatic system."),
    ("MulticenterBondDelta", "A resolved edit to one multicenter bond."),
    ("NoncovalentBondDelta", "A resolved edit to one noncovalent bond."),
    ("StereoAtomDelta", "A resolved edit to one atom-centered stereo element."),
    ("StereoBondDelta", "A resolved edit to one bond-centered stereo element."),
]

CHANGE_VARIANTS = {
    "AtomFieldChange": ["Element", "IsotopeMass", "Charge", "ImplicitHydrogens", "LonePairs", "UnpairedElectrons"],
    "BondFieldChange": ["Order", "Charge", "UnpairedElectrons"],
    "DativeBondFieldChange": ["Order"],
    "AromaticSystemFieldChange": ["Electrons", "Charge", "UnpairedElectrons"],
    "MulticenterBondFieldChange": ["Electrons", "Charge", "UnpairedElectrons"],
    "NoncovalentBondFieldChange": ["Kind"],
    "StereoAtomFieldChange": ["Configuration"],
    "StereoBondFieldChange": ["Configuration"],
}

ENTRY_FIELDS = {
    "AtomDelta": ("id", "attributes"),
    "BondDelta": ("id", "atoms", "attributes"),
    "DativeBondDelta": ("id", "donors", "acceptor", "attributes"),
    "AromaticSystemDelta": ("id", "atoms", "attributes"),
    "MulticenterBondDelta": ("id", "atoms", "attributes"),
    "NoncovalentBondDelta": ("id", "atoms", "attributes"),
    "StereoAtomDelta": ("id", "site", "ligands", "attributes"),
    "StereoBondDelta": ("id", "site", "ligands", "attributes"),
}


@pytest.fixture(scope="module")
def nt():
    return pytest.importorskip("_vesk_native_testing")


def lit(v):
    return NumForm.Lit(v)


def carbon():
    return n.AtomForm(n.Element("C"))


# ---------------------------------------------------------------- shapes


@pytest.mark.parametrize("name,doc", FAMILY_CLASSES)
def test_delta_class_shapes(name, doc):
    cls = getattr(n, name)
    assert cls.__doc__ == doc
    with pytest.raises(TypeError):
        cls(0)
    fields = ENTRY_FIELDS[name]
    constraint_fields = ("id", "kind", "old", "new") if name.startswith("Stereo") else ("id", "old", "new")
    for variant, match_args in [
        ("Add", fields),
        ("Remove", fields),
        ("ModifyField", ("id", "change")),
        ("ModifyConstraint", constraint_fields),
    ]:
        v = getattr(cls, variant)
        assert v.__name__ == variant
        assert v.__qualname__ == f"{name}.{variant}"
        assert v.__match_args__ == match_args
        assert issubclass(v, cls)
        assert v.__text_signature__ == "(" + ", ".join(match_args) + ")"
    inverse_doc = None if name == "StereoBondDelta" else "Return the inverse resolved edit."
    assert cls.inverse.__doc__ == inverse_doc


@pytest.mark.parametrize("name,variants", sorted(CHANGE_VARIANTS.items()))
def test_field_change_class_shapes(name, variants):
    cls = getattr(n, name)
    assert cls.__doc__.endswith("carrying the field's old and new forms.")
    assert cls.inverse.__doc__ == "Return the same field change with its old and new values exchanged."
    for variant in variants:
        v = getattr(cls, variant)
        assert v.__qualname__ == f"{name}.{variant}"
        assert v.__match_args__ == ("old", "new")
    with pytest.raises(TypeError):
        cls(lit(0), lit(1))


def test_union_shapes():
    assert Delta.__doc__ == "One resolved edit from any localized-topology family."
    assert ConstraintDelta.__doc__ == "A resolved edit adding or removing a molecule constraint."
    names = ["Atom", "Bond", "DativeBond", "AromaticSystem", "MulticenterBond", "NoncovalentBond"]
    for name in names + ["StereoAtom", "StereoBond", "Constraint"]:
        v = getattr(Delta, name)
        assert v.__qualname__ == f"Delta.{name}"
        assert v.__match_args__ == ("_0",)
    assert ConstraintDelta.Add.__match_args__ == ("constraint",)
    for cls in (Delta, ConstraintDelta):
        with pytest.raises(TypeError):
            cls(0)


# ---------------------------------------------------------------- native round trips


def test_native_samples_round_trip(nt):
    count = nt.delta_sample_count()
    families = set()
    for i in range(count):
        d = nt.native_delta(i)
        families.add((type(d).__name__, type(d._0).__name__))
        assert nt.native_delta_equals(i, d)
        again = eval(repr(d), vars(nt))
        assert again == d and again is not d
        assert nt.native_delta_equals(i, again)
        assert repr(again) == repr(d)
        assert d.inverse().inverse() == d
        assert d._0.inverse().inverse() == d._0
    # Every family and every variant is sampled.
    for family in ["Atom", "Bond", "DativeBond", "AromaticSystem", "MulticenterBond", "NoncovalentBond",
                   "StereoAtom", "StereoBond"]:
        for variant in ["Add", "Remove", "ModifyField", "ModifyConstraint"]:
            assert (family, variant) in families
    assert ("Constraint", "Add") in families and ("Constraint", "Remove") in families


def test_native_field_changes_round_trip(nt):
    for i in range(nt.delta_sample_count()):
        d = nt.native_delta(i)
        if type(d._0).__name__ != "ModifyField":
            continue
        c = d._0.change
        assert eval(repr(c), vars(nt)) == c
        inv = c.inverse()
        assert inv.old == c.new and inv.new == c.old
        assert inv.old is not c.new


def test_every_field_change_variant_is_sampled(nt):
    sampled = set()
    for i in range(nt.delta_sample_count()):
        d = nt.native_delta(i)
        if type(d._0).__name__ == "ModifyField":
            sampled.add(type(d._0.change).__qualname__)
            again = eval(repr(d), vars(nt))
            assert nt.native_delta_equals(i, again)
            assert type(again._0.change) is type(d._0.change)
    expected = {f"{name}.{variant}" for name, variants in CHANGE_VARIANTS.items() for variant in variants}
    assert len(expected) == 19
    assert sampled == expected


# ---------------------------------------------------------------- atom deltas


def test_add_holds_a_readonly_copy():
    f = carbon()
    d = AtomDelta.Add(3, f)
    assert d.attributes is not f
    assert d.attributes is d.attributes
    assert d.attributes == f
    assert d.attributes.readonly
    assert not f.readonly
    with pytest.raises(TypeError, match="read-only entity form"):
        d.attributes.charge = 1
    f.charge = 2
    assert d.attributes != f
    copy = d.attributes.copy()
    assert not copy.readonly and copy == d.attributes


def test_atom_delta_inverse():
    f = carbon()
    d = AtomDelta.Add(3, f)
    assert d.inverse() == AtomDelta.Remove(3, f)
    assert d.inverse().attributes is not d.attributes
    assert d.inverse().inverse() == d
    c = n.AtomConstraintForm.Valence(lit(4))
    m = AtomDelta.ModifyConstraint(0, None, c)
    inv = m.inverse()
    assert inv.old == c and inv.old is not c and inv.new is None
    both_absent = AtomDelta.ModifyConstraint(0, None, None)
    assert both_absent.inverse() == both_absent


def test_field_change_holds_its_objects():
    p, q = lit(1), lit(2)
    x = AtomFieldChange.Charge(p, q)
    assert x.old is p and x.new is q
    assert x.inverse().old == q and x.inverse().old is not q
    assert x.inverse().inverse() == x
    assert AtomDelta.ModifyField(0, x).change is x
    assert AtomDelta.ModifyField(0, x) != AtomDelta.ModifyField(0, x.inverse())
    assert AtomDelta.ModifyField(0, x) != AtomDelta.ModifyField(1, x)
    assert AtomFieldChange.Charge(lit(1), lit(2)) == x


@pytest.mark.parametrize(
    "make,exc,arg",
    [
        (lambda: AtomFieldChange.Charge(1, 2), TypeError, "old"),
        (lambda: AtomFieldChange.Element(n.Element("C"), n.Element("C")), TypeError, "old"),
        (lambda: AtomDelta.Add(-1, carbon()), OverflowError, "id"),
        (lambda: AtomDelta.Add(2**32, carbon()), OverflowError, "id"),
        (lambda: AtomDelta.Add("0", carbon()), TypeError, "id"),
        (lambda: AtomDelta.Add(0, n.BondForm.parse('1')), TypeError, "attributes"),
        (lambda: AtomDelta.ModifyField(0, n.BondFieldChange.Order(lit(0), lit(1))), TypeError, "change"),
        (lambda: AtomDelta.ModifyConstraint(0, 0, None), TypeError, "old"),
        (lambda: n.DativeBondDelta.Add(0, "12", 3, n.DativeBondForm.parse('*')), TypeError, "donors"),
        (lambda: n.DativeBondDelta.Add(0, [1], -1, n.DativeBondForm.parse('*')), OverflowError, "acceptor"),
        (lambda: n.StereoAtomDelta.ModifyConstraint(0, 1, None, None), TypeError, "kind"),
        (lambda: Delta.Atom(n.BondDelta.ModifyField(0, n.BondFieldChange.Order(lit(0), lit(1)))), TypeError, "_0"),
        (lambda: ConstraintDelta.Add(0), TypeError, "constraint"),
    ],
)
def test_constructor_errors_name_the_argument(make, exc, arg):
    with pytest.raises(exc) as info:
        make()
    assert f"while processing '{arg}'" in info.value.__notes__


def test_missing_argument():
    with pytest.raises(TypeError):
        AtomDelta.ModifyConstraint(0, None)


def test_comparison_and_hash():
    d = AtomDelta.Add(0, carbon())
    x = AtomFieldChange.Charge(lit(0), lit(1))
    for a, b in [(d, 0), (d, Delta.Atom(d)), (d, x), (x, d)]:
        assert not (a == b)
        assert a != b
    assert AtomDelta.Add(0, carbon()) != AtomDelta.Remove(0, carbon())
    for v in (d, x, Delta.Atom(d), ConstraintDelta.Add(n.Constraint.Atom(0, n.AtomConstraintForm.Valence(lit(1))))):
        with pytest.raises(TypeError):
            hash(v)
        with pytest.raises(TypeError):
            v < v  # noqa: B015


def test_match_binds_fields():
    c = n.AtomConstraintForm.Valence(lit(4))
    match AtomDelta.ModifyConstraint(7, None, c):
        case AtomDelta.ModifyConstraint(i, old, new):
            assert (i, old, new) == (7, None, c)
        case _:
            pytest.fail("no match")


# ---------------------------------------------------------------- other families


def test_dative_bond_delta_fields():
    f = n.DativeBondForm.parse('*')
    d = n.DativeBondDelta.Add(0, [2, 1, 2], 3, f)
    assert d.donors == [2, 1, 2]
    assert d.donors is not d.donors
    d.donors.append(9)
    assert d.donors == [2, 1, 2]
    assert n.DativeBondDelta.Add(0, (2, 1), 3, f) == n.DativeBondDelta.Add(0, range(2, 0, -1), 3, f)
    assert n.DativeBondDelta.Add(0, [1, 2], 3, f) != n.DativeBondDelta.Add(0, [2, 1], 3, f)
    assert repr(d) == f"DativeBondDelta.Add(id=0, donors=[2, 1, 2], acceptor=3, attributes={d.attributes!r})"
    assert d.inverse() == n.DativeBondDelta.Remove(0, [2, 1, 2], 3, f)


def test_pair_and_member_topologies():
    b = n.BondDelta.Add(1, (2, 0), n.BondForm.parse('1'))
    assert b.atoms == (2, 0)
    assert b != n.BondDelta.Add(1, (0, 2), n.BondForm.parse('1'))
    m = n.AromaticSystemDelta.Add(0, [3, 1, 3], n.AromaticSystemForm.parse('[1,1,1]'))
    assert m.atoms == [3, 1, 3]
    mc = n.MulticenterBondDelta.Add(0, [3, 1, 3], n.MulticenterBondForm.parse('[1,1,1]'))
    assert repr(mc).startswith("MulticenterBondDelta.Add(id=0, atoms=[3, 1, 3], attributes=")
    nc = n.NoncovalentBondDelta.Remove(4, (1, 2), n.NoncovalentBondForm.parse('*'))
    assert nc.inverse() == n.NoncovalentBondDelta.Add(4, (1, 2), n.NoncovalentBondForm.parse('*'))


def test_stereo_delta_fields():
    ligands = [n.StereoLigand(1, n.StereoLigandKind.Atom), n.StereoLigand(1, n.StereoLigandKind.ImplicitHydrogen)]
    f = n.StereoAtomForm.parse('Th0')
    d = n.StereoAtomDelta.Add(0, 5, ligands, f)
    assert d.site == 5 and d.ligands == ligands and d.ligands is not d.ligands
    assert d.attributes.readonly and d.attributes is not f
    with pytest.raises(TypeError):
        n.StereoAtomDelta.Add(0, 5, ligands, n.StereoBondForm.parse('*'))
    m = n.StereoAtomDelta.ModifyConstraint(0, n.StereoKind.Tetrahedral, None, None)
    assert m.kind is n.StereoKind.Tetrahedral
    assert repr(m) == "StereoAtomDelta.ModifyConstraint(id=0, kind=StereoKind.Tetrahedral, old=None, new=None)"
    assert m.inverse() == m
    u = n.StereoConfigurationForm.Undetermined()
    change = n.StereoBondFieldChange.Configuration(u, u)
    with pytest.raises(TypeError):
        n.StereoAtomDelta.ModifyField(0, change)
    assert n.StereoBondDelta.ModifyField(0, change).inverse().change == change


# ---------------------------------------------------------------- Delta and ConstraintDelta


def test_delta_is_a_one_field_tuple():
    a = AtomDelta.Add(0, carbon())
    d = Delta.Atom(a)
    assert d._0 is a and d[0] is a
    assert len(d) == 1
    with pytest.raises(IndexError, match="tuple index out of range"):
        d[1]
    with pytest.raises((OverflowError, TypeError)):
        d[-1]
    assert Delta.Atom(AtomDelta.Add(0, carbon())) == d
    assert repr(d) == f"Delta.Atom({a!r})"
    assert d.inverse() == Delta.Atom(a.inverse())


def test_constraint_delta():
    c = n.Constraint.Atom(1, n.AtomConstraintForm.Valence(lit(4)))
    add = ConstraintDelta.Add(c)
    assert add.constraint is c
    assert add.inverse() == ConstraintDelta.Remove(c)
    assert add.inverse().constraint is not c
    assert repr(add) == f"ConstraintDelta.Add(constraint={c!r})"
    assert repr(Delta.Constraint(add)) == f"Delta.Constraint({add!r})"
    assert Delta.Constraint(add).inverse() == Delta.Constraint(ConstraintDelta.Remove(c))
    with pytest.raises(TypeError):
        Delta.Constraint(c)
    with pytest.raises(TypeError):
        len(add)


# ---------------------------------------------------------------- reprs


def _sample_objects(nt):
    """Every family delta, field change and constraint delta of the native samples."""
    for i in range(nt.delta_sample_count()):
        d = nt.native_delta(i)
        yield d._0
        if type(d._0).__name__ == "ModifyField":
            yield d._0.change


def test_reprs_read_each_field_by_name(nt):
    seen = set()
    for obj in _sample_objects(nt):
        cls = type(obj)
        base = cls.__qualname__.split(".")[0]
        fields = ", ".join(f"{f}={getattr(obj, f)!r}" for f in cls.__match_args__)
        assert repr(obj) == f"{base}.{cls.__name__}({fields})"
        seen.add(cls.__qualname__)
    assert "ConstraintDelta.Remove" in seen and "StereoBondFieldChange.Configuration" in seen


def test_field_change_repr_prints_old_then_new():
    x = n.BondFieldChange.UnpairedElectrons(
        n.UnpairedElectronsForm(lit(0), lit(1)), n.UnpairedElectronsForm(lit(2), lit(3))
    )
    assert repr(x) == f"BondFieldChange.UnpairedElectrons(old={x.old!r}, new={x.new!r})"
    assert repr(n.ConstraintDelta.Remove(n.Constraint.Atom(0, n.AtomConstraintForm.Valence(lit(1))))).startswith(
        "ConstraintDelta.Remove(constraint=Constraint.Atom("
    )


class _Boom(Exception):
    pass


def _boom(self):
    raise _Boom("field repr")


def test_an_error_of_a_field_repr_propagates(monkeypatch):
    x = AtomFieldChange.Charge(lit(1), lit(2))
    d = Delta.Atom(AtomDelta.ModifyField(0, x))
    ds = n.Deltas([d])
    monkeypatch.setattr(NumForm.Lit, "__repr__", _boom)
    for obj in (x, d._0, d, ds):
        with pytest.raises(_Boom):
            repr(obj)
    monkeypatch.undo()
    assert repr(x) == "AtomFieldChange.Charge(old=NumForm.Lit(1), new=NumForm.Lit(2))"
    # A field read that fails propagates as well.
    monkeypatch.setattr(AtomDelta.ModifyField, "id", property(_boom))
    with pytest.raises(_Boom):
        repr(d._0)


def test_a_field_too_deep_to_print_raises_recursion_error():
    c = n.Constraint.Atom(0, n.AtomConstraintForm.Valence(lit(4)))
    for _ in range(5000):
        c = n.Constraint.Not(c)
    add = ConstraintDelta.Add(c)
    with pytest.raises(RecursionError):
        repr(add)
    with pytest.raises(RecursionError):
        repr(n.Deltas([Delta.Constraint(add)]))
    assert add == ConstraintDelta.Add(c)
    assert add.inverse().inverse() == add


# ---------------------------------------------------------------- garbage collection


def test_objects_holding_python_objects_are_tracked(nt):
    import gc

    samples = [nt.native_delta(i) for i in range(nt.delta_sample_count())]
    for d in samples:
        assert gc.is_tracked(d) and any(r is d._0 for r in gc.get_referents(d))
        inner = d._0
        assert gc.is_tracked(inner)
        for name in ("attributes", "change", "constraint"):
            if hasattr(inner, name):
                assert any(r is getattr(inner, name) for r in gc.get_referents(inner))
    it = iter(nt.Deltas(samples))
    assert gc.is_tracked(it)


def test_cycles_through_held_objects_are_collected():
    import gc
    import sys

    p = lit(5)
    before = sys.getrefcount(p)
    x = AtomFieldChange.Charge(p, p)
    holder = [Delta.Atom(AtomDelta.ModifyField(0, x)), iter(n.Deltas([Delta.Atom(AtomDelta.ModifyField(0, x))]))]
    holder.append(holder)
    del x, holder
    gc.collect()
    assert sys.getrefcount(p) == before


@pytest.mark.parametrize(
    "make,other",
    [
        (lambda: AtomFieldChange.Charge(lit(0), lit(1)), lambda: AtomFieldChange.LonePairs),
        (lambda: AtomDelta.ModifyConstraint(0, None, None), lambda: AtomDelta.Add),
        (lambda: ConstraintDelta.Add(n.Constraint.Atom(0, n.AtomConstraintForm.Valence(lit(1)))),
         lambda: ConstraintDelta.Remove),
    ],
)
def test_an_object_moved_to_another_variant_class_refuses_every_read(make, other):
    obj = make()
    obj.__class__ = other()
    for op in (repr, lambda o: o == o, lambda o: o.inverse()):
        with pytest.raises(TypeError, match="holds the native value of"):
            op(obj)
    if isinstance(obj, AtomDelta):
        with pytest.raises(TypeError, match="holds the native value of"):
            n.Deltas([Delta.Atom(obj)])
