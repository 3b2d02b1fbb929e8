# The one-key constraint classes of aromatic systems, multicenter bonds and
# noncovalent bonds: the detached containers, their snapshot iterators, the
# update argument, and the live views on a standalone form or a molecule
# entity. Every test runs on the three families.
from dataclasses import dataclass

import pytest

import vesk._native as native
from vesk._native import (
    AromaticSystemConstraintForm,
    AromaticSystemConstraintKey,
    AromaticSystemConstraintsForm,
    AromaticSystemConstraintsView,
    AromaticSystemForm,
    BooleanForm as B,
    ContradictionError,
    Molecule,
    MulticenterBondConstraintForm,
    MulticenterBondConstraintKey,
    MulticenterBondConstraintsForm,
    MulticenterBondConstraintsView,
    MulticenterBondForm,
    NoncovalentBondConstraintForm,
    NoncovalentBondConstraintKey,
    NoncovalentBondConstraintsForm,
    NoncovalentBondConstraintsView,
    NoncovalentBondForm,
    NoncovalentBondKind,
    NumForm as N,
)


@dataclass
class Family:
    name: str
    Container: type
    View: type
    Form: type  # the constraint form class
    Key: type
    Entity: type  # the entity form class
    prop: str  # the typed property
    values: tuple  # three payloads: two literals that conflict, and the undetermined one
    plain: tuple  # what the typed property's setter takes for the two literals
    refused: tuple  # values the typed property's setter refuses
    noun: str
    attribute: str
    entity_doc: str  # a molecule document with one entity of the family
    iterator: str  # the prefix of the iterator class names

    @property
    def variant(self):
        return getattr(self.Form, "Intramolecular" if self.prop == "intramolecular" else "ElectronCount")

    @property
    def key(self):
        return getattr(self.Key, "Intramolecular" if self.prop == "intramolecular" else "ElectronCount")()

    def entry(self, i):
        return self.variant(self.values[i])

    def entity(self):
        return self.Entity(NoncovalentBondKind.Ionic) if self.prop == "intramolecular" else self.Entity([1, 1])


ATOMS = '{:atoms ["C" "C" "C"] '
AROMATIC = Family("AromaticSystem", AromaticSystemConstraintsForm, AromaticSystemConstraintsView,
                  AromaticSystemConstraintForm, AromaticSystemConstraintKey, AromaticSystemForm, "electron_count",
                  (N.Lit(6), N.Lit(4), N.Undetermined()), (6, 4), (None, "6", 1.5), "aromatic system",
                  "aromatic_systems", ATOMS + ':aromatic-systems [{:atoms [0 1] :attrs "[1,1]"}]}',
                  "AromaticSystemConstraint")
MULTICENTER = Family("MulticenterBond", MulticenterBondConstraintsForm, MulticenterBondConstraintsView,
                     MulticenterBondConstraintForm, MulticenterBondConstraintKey, MulticenterBondForm,
                     "electron_count", (N.Lit(2), N.Lit(3), N.Undetermined()), (2, 3), (None, "6", 1.5),
                     "multicenter bond", "multicenter_bonds",
                     ATOMS + ':multicenter-bonds [{:atoms [0 1 2] :attrs "[1,1,0]"}]}', "MulticenterBondConstraint")
NONCOVALENT = Family("NoncovalentBond", NoncovalentBondConstraintsForm, NoncovalentBondConstraintsView,
                     NoncovalentBondConstraintForm, NoncovalentBondConstraintKey, NoncovalentBondForm,
                     "intramolecular", (B.Lit(True), B.Lit(False), B.Undetermined()), (True, False),
                     (None, 1, 0, "yes"), "noncovalent bond", "noncovalent_bonds",
                     ATOMS + ':noncovalent-bonds [{:atoms [2 0] :attrs "Hbd"}]}', "NoncovalentBondConstraint")
FAMILIES = [AROMATIC, MULTICENTER, NONCOVALENT]
family = pytest.mark.parametrize("fam", FAMILIES, ids=lambda f: f.name)


def notes(info):
    return getattr(info.value, "__notes__", [])


def backings(fam):
    """(a fresh view of each backing, the molecule or form behind it): a
    standalone form and a molecule entity."""
    form = fam.entity()
    m = Molecule.parse(fam.entity_doc)
    return [(lambda: form.constraints, form), (lambda: getattr(m, fam.attribute)[0].constraints, m)]


# ---------------------------------------------------------------- containers


@family
def test_an_empty_container(fam):
    c, k = fam.Container([]), fam.key
    assert len(c) == 0 and not c and list(c) == [] and list(c.items()) == [] and list(c.values()) == []
    assert c.asdict() == {} and repr(c) == f"{fam.Container.__name__}([])"
    assert getattr(c, fam.prop) == fam.values[2] and c.is_undetermined() and c.is_ground()
    assert c.normalize() == c and c.pop(k) is None and c.get(k) is None and k not in c
    marker = object()
    assert c.get(k, marker) is marker and c.get(key=k, default=marker) is marker
    for op in (lambda: c[k], lambda: c.__delitem__(k)):
        with pytest.raises(KeyError) as info:
            op()
        assert info.value.args == (repr(k),)
    with pytest.raises(TypeError):
        c.pop(k, None)


@family
def test_container_entries(fam):
    k = fam.key
    c = fam.Container(entries=[fam.entry(0), fam.entry(1)])  # the last wins
    assert len(c) == 1 and c[k] == fam.entry(1) and c.get(k) is not c.get(k) and c.get(k) == c.get(k)
    assert repr(c) == f"{fam.Container.__name__}([{fam.entry(1)!r}])"
    assert c.asdict() == {fam.prop: fam.values[1]} and getattr(c, fam.prop) == fam.values[1]
    assert list(c.items()) == [(k, fam.entry(1))] and list(c) == list(c.keys()) == [k]
    it = c.keys()
    c.pop(k)
    assert list(it) == [k] and list(it) == [] and iter(it) is it
    with pytest.raises(TypeError):
        len(it)
    names = {type(c.keys()).__name__, type(c.values()).__name__, type(c.items()).__name__}
    assert names == {fam.iterator + "KeyIter", fam.iterator + "Iter", fam.iterator + "ItemsIter"}
    assert not any(hasattr(native, n) for n in names)
    c.set(fam.entry(2))  # an undetermined entry is an entry
    assert len(c) == 1 and k in c and getattr(c, fam.prop) == fam.values[2] and c != fam.Container([])
    assert c.normalize() == fam.Container([])
    del c[k]
    assert len(c) == 0


@family
def test_container_typed_property(fam):
    c = fam.Container([])
    setattr(c, fam.prop, fam.plain[0])
    assert len(c) == 1 and getattr(c, fam.prop) == fam.values[0]
    setattr(c, fam.prop, fam.values[1])
    assert len(c) == 1 and c.asdict() == {fam.prop: fam.values[1]}
    for bad in fam.refused:
        with pytest.raises(TypeError) as info:
            setattr(c, fam.prop, bad)
        assert notes(info) == ["while processing 'value'"]
    with pytest.raises(AttributeError, match="property has no deleter"):
        delattr(c, fam.prop)
    other = "intramolecular" if fam.prop == "electron_count" else "electron_count"
    with pytest.raises(AttributeError):
        getattr(c, other)


@family
def test_container_argument_checks(fam):
    c = fam.Container([fam.entry(0)])
    others = [f for f in FAMILIES if f is not fam]
    with pytest.raises(NotImplementedError, match="^can't set item$"):
        c[fam.key] = fam.entry(1)
    with pytest.raises(NotImplementedError, match="^can't set item$"):
        c[5] = 5
    for bad in (5, None, fam.entry(0), others[0].key, "ElectronCount"):
        for op in (lambda: bad in c, lambda: c.get(bad), lambda: c[bad], lambda: c.pop(bad)):
            with pytest.raises(TypeError) as info:
                op()
            assert notes(info) == ["while processing 'key'"]
    for bad in ("x", {fam.entry(0)}, (e for e in [fam.entry(0)]), None, [others[0].entry(0)], [fam.values[0]]):
        with pytest.raises(TypeError) as info:
            fam.Container(bad)
        assert notes(info) == ["while processing 'entries'"]
    with pytest.raises(TypeError):
        fam.Container()
    with pytest.raises(TypeError) as info:
        c.set(fam.values[0])
    assert notes(info) == ["while processing 'c'"]
    for method in ("equiv", "meet", "join", "is_compatible"):
        for bad in (fam.entry(0), fam.entity().constraints, others[0].Container([])):
            with pytest.raises(TypeError) as info:
                getattr(c, method)(bad)
            assert notes(info) == ["while processing 'other'"]
    assert c == fam.Container([fam.entry(0)]) and c != 5 and not (c == 5) and c != others[0].Container([])
    with pytest.raises(TypeError):
        hash(c)
    with pytest.raises(TypeError):
        c < c
    assert len(c) == 1  # nothing above changed it


@family
def test_container_lattice(fam):
    c, d = fam.Container([fam.entry(0)]), fam.Container([])
    assert c.join(d) == d and c.meet(d) == c and c.is_compatible(d) and d.matches(c)
    x, y = fam.Container([fam.entry(0)]), fam.Container([fam.entry(1)])
    assert x.meet(y) is None and not x.is_compatible(y)
    if fam is NONCOVALENT:
        assert x.join(y) == d
    else:
        both = {fam.values[0]._0, fam.values[1]._0}
        assert x.join(y) == fam.Container([fam.variant(N.LitSet(both))])
    assert x.matches(x) and not x.matches(y) and x.equiv(x) and not x.equiv(y)
    assert not x.is_undetermined() and x.is_ground()
    u = fam.Container([fam.entry(2)])
    assert u.is_undetermined() and not u.is_ground() and u.meet(x) == x and x.meet(u) == x
    if fam is NONCOVALENT:
        assert x.matches(x) and not x.matches(d) and u.normalize() == d
    else:
        bad = fam.Container([fam.variant(N.LitSet(set()))])
        with pytest.raises(ContradictionError, match="^reached a contradiction$"):
            bad.normalize()
        assert bad.equiv(fam.Container([fam.variant(N.LitSet(set()))])) and not bad.equiv(d)
        assert fam.Container([fam.variant(N.LitSet({6}))]).normalize() == fam.Container([fam.variant(N.Lit(6))])


@family
def test_update_net_effect(fam):
    k = fam.key
    rows = [
        ([], None, fam.entry(0)),  # an empty sequence: unchanged
        ([fam.entry(1)], None, fam.entry(1)),
        ([fam.entry(1), fam.entry(2)], None, fam.entry(2)),  # a sequence keeps its last, undetermined too
        (None, fam.Container([]), fam.entry(0)),
        (None, fam.Container([fam.entry(1)]), fam.entry(1)),
        (None, fam.Container([fam.entry(2)]), None),  # an undetermined entry of a set removes
    ]
    for sequence, container, expected in rows:
        for make_target in (lambda: fam.Container([fam.entry(0)]), lambda: backings(fam)[1][0]()):
            target = make_target()
            target.set(fam.entry(0))
            other = sequence if sequence is not None else container
            target.update(other)
            assert target.get(k) == expected
            if container is not None:  # the same through a view of another form
                source = fam.entity()
                source.constraints = container
                again = make_target()
                again.set(fam.entry(0))
                again.update(source.constraints)
                assert again.get(k) == expected
    c = fam.Container([fam.entry(0)])
    c.update(c)
    assert c.get(k) == fam.entry(0)
    u = fam.Container([fam.entry(2)])
    u.update(u)
    assert len(u) == 0
    for bad in ("x", 5, [fam.values[0]], {fam.entry(0)}):
        with pytest.raises(TypeError) as info:
            c.update(bad)
        assert notes(info) == ["while processing 'other'"]
    with pytest.raises(TypeError, match=f"failed to extract enum {fam.name}ConstraintsUpdate"):
        c.update(5)
    assert c.get(k) == fam.entry(0)


# ---------------------------------------------------------------- views


@family
def test_views_on_both_backings(fam):
    k = fam.key
    for view, owner in backings(fam):
        v = view()
        assert isinstance(v, fam.View) and v is not view() and v != view() and v == v and hash(v) == hash(v)
        assert len(v) == 0 and not v and repr(v) == f"{fam.View.__name__}(0 entries)"
        assert getattr(v, fam.prop) == fam.values[2] and v.asdict() == {} and v.get(k, 7) == 7
        setattr(v, fam.prop, fam.plain[0])
        w = view()
        assert len(w) == 1 and repr(w) == f"{fam.View.__name__}(1 entries)" and w[k] == fam.entry(0)
        assert w.asdict() == {fam.prop: fam.values[0]} and list(w.items()) == [(k, fam.entry(0))]
        w.set(fam.entry(2))
        assert k in v and getattr(v, fam.prop) == fam.values[2]
        v.update(v)  # an undetermined entry removes itself
        assert len(w) == 0 and w.pop(k) is None
        w.set(fam.entry(1))
        assert v.pop(key=k) == fam.entry(1) and len(w) == 0
        for op in (lambda: v[k], lambda: v.__delitem__(k)):
            with pytest.raises(KeyError) as info:
                op()
            assert info.value.args == (repr(k),)
        with pytest.raises(NotImplementedError, match="^can't set item$"):
            v[k] = fam.entry(0)
        for bad in (5, None, fam.entry(0)):
            with pytest.raises(TypeError) as info:
                bad in v
            assert notes(info) == ["while processing 'key'"]
        with pytest.raises(AttributeError, match="property has no deleter"):
            delattr(v, fam.prop)
        with pytest.raises(TypeError, match="cannot create"):
            fam.View()


@family
def test_a_view_of_a_molecule_entity_checks_nothing_until_used(fam):
    m = Molecule.parse(fam.entity_doc)
    v = getattr(m, fam.attribute)[0].constraints
    v.set(fam.entry(0))
    assert getattr(m, fam.attribute)[0].asdict()["constraints"] == {fam.prop: fam.values[0]}
    other = Molecule.parse(fam.entity_doc)
    assert getattr(other, fam.attribute)[0].asdict()["constraints"] == {}


@family
def test_entity_constraints_setters_take_containers_and_views(fam):
    form = fam.entity()
    form.constraints = fam.Container([fam.entry(0)])
    assert form.constraints.get(fam.key) == fam.entry(0)
    m = Molecule.parse(fam.entity_doc)
    entity = getattr(m, fam.attribute)[0]
    entity.constraints = form.constraints
    assert entity.constraints[fam.key] == fam.entry(0)
    form.constraints = fam.Container([])
    form.constraints = entity.constraints
    assert len(form.constraints) == 1
    others = [f for f in FAMILIES if f is not fam]
    for bad in (others[0].Container([]), others[0].entity().constraints, [fam.entry(0)], None):
        for target in (form, entity):
            with pytest.raises(TypeError) as info:
                target.constraints = bad
            assert notes(info) == ["while processing 'value'"]
    with pytest.raises(TypeError, match=f"failed to extract enum {fam.name}ConstraintsLike"):
        form.constraints = 5


@family
def test_a_read_only_form_refuses_every_write_through_its_view(fam):
    import _vesk_native_testing as nt

    for entries in ([], [fam.entry(0)]):
        form = fam.entity()
        form.constraints = fam.Container(entries)
        ro = nt.readonly_form(form)
        v = ro.constraints
        assert ro.readonly and ro == form and len(v) == len(entries) and v.asdict() == form.constraints.asdict()
        writes = [
            lambda: v.set(fam.entry(1)),
            lambda: v.update([fam.entry(1)]),
            lambda: v.update(v),
            lambda: setattr(v, fam.prop, fam.plain[1]),
            lambda: v.pop(fam.key),
            lambda: v.__delitem__(fam.key),
            lambda: setattr(ro, "constraints", fam.Container([])),
        ]
        for write in writes:
            with pytest.raises(TypeError, match="^read-only entity form$"):
                write()
        with pytest.raises(NotImplementedError, match="^can't set item$"):
            v[fam.key] = fam.entry(0)
        with pytest.raises(TypeError) as info:
            v.set(5)  # the argument is converted first
        assert notes(info) == ["while processing 'c'"]
        assert ro == form and ro.copy() == form and not ro.copy().readonly
        copy = ro.copy()
        copy.constraints.set(fam.entry(1))
        assert copy.constraints[fam.key] == fam.entry(1) and ro == form
