"""The Edits batch: construction, the sequence protocol over detached edits,
append and extend without rebasing creation handles, equality with the
creation counters, and the edit-document text."""

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import vesk._native as n
from vesk._native import Edit, Edits, New, ParseError

C = n.Element("C")
THREE = '[{:atom {:add "C"}} {:atom {:add "N"}} {:bond {:add [{:new 0} {:new 1} "1"]}}]'


def atom(charge=0):
    return n.AtomForm(C, charge=charge)


def bond():
    return n.BondForm(1)


def note(exc):
    return getattr(exc.value, "__notes__", [])


def test_shape():
    assert Edits.__doc__ == "An ordered, append-only batch of host-specific molecule edits."
    assert Edits.__text_signature__ == "(entries=...)"
    assert Edits.append.__doc__ == "Append one detached raw edit and account for every entity it creates."
    assert Edits.extend.__doc__ == "Append another container or iterable without rebasing creation handles."
    assert Edits.parse.__text_signature__ == "(text, *, defaults=None)"
    assert Edits.render.__text_signature__ == "($self, *, defaults=None)"
    e = Edits()
    assert repr(e).startswith("<builtins.Edits object at ")
    with pytest.raises(TypeError):
        hash(e)
    with pytest.raises(TypeError):
        type("Sub", (Edits,), {})
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(e, op)(e) is NotImplemented
    with pytest.raises(TypeError):
        e < e  # noqa: B015


def test_construction():
    assert len(Edits()) == 0 and Edits() == Edits([]) == Edits(())
    with pytest.raises(TypeError):
        Edits(None)
    with pytest.raises(TypeError) as exc:
        Edits("ab")
    assert exc.value.args == ("Can't extract `str` to `Vec`",)
    assert "while processing 'entries'" in note(exc)
    for bad in ([1], {1, 2}, {0: Edit.AddAtoms([])}, (x for x in []), [Edit.AddAtoms([]), "x"]):
        with pytest.raises(TypeError) as exc:
            Edits(bad)
        assert "while processing 'entries'" in note(exc)
    # The counters count the creations of the entries.
    e = Edits([Edit.AddAtoms([atom(), atom()]), Edit.AddBonds([((0, New(1)), bond())])])
    assert len(e) == 2
    assert e.add_atom(atom()) == New(2)
    assert e.add_bond(0, 1, bond()) == New(1)


def test_indexing():
    e = Edits.parse(THREE)
    items = list(e)
    assert len(items) == 3
    for i, j in [(0, 0), (1, 1), (2, 2), (-1, 2), (-2, 1), (-3, 0)]:
        assert e[i] == items[j]
        assert e[i] is not e[i]  # detached copies
    assert isinstance(e[0], Edit.AddAtoms) and isinstance(e[-1], Edit.AddBonds)
    for i in (3, -4, 2**62, -(2**62)):
        with pytest.raises(IndexError, match="^edit index out of range$"):
            e[i]
    with pytest.raises(TypeError) as exc:
        e[0:2]
    assert "while processing 'index'" in note(exc)
    with pytest.raises(TypeError):
        e["0"]
    with pytest.raises(OverflowError):
        e[2**64]
    with pytest.raises(IndexError):
        Edits()[0]


def test_iteration_is_a_snapshot():
    e = Edits.parse(THREE)
    it = iter(e)
    e.add_atom(atom())
    e.extend(e)
    assert len(e) == 8
    assert list(it) == list(Edits.parse(THREE))
    assert list(it) == []
    assert len(list(e)) == 8


def test_append():
    e = Edits()
    add = Edit.AddAtoms([atom(), atom(1)])
    assert e.append(add) is None
    e.append(Edit.ModifyAtomField(New(1), n.AtomFieldChange.Charge(n.NumForm.Lit(1), n.NumForm.Lit(0))))
    assert len(e) == 2 and e[0] == add
    assert e.add_atom(atom()) == New(2)
    for bad in (None, [add], e, 0):
        with pytest.raises(TypeError) as exc:
            e.append(bad)
        assert "while processing 'edit'" in note(exc)
    assert len(e) == 3


def test_extend_keeps_handles():
    e = Edits()
    assert e.add_atom(atom()) == New(0)
    assert e.add_atom(atom()) == New(1)
    other = Edits([Edit.AddAtoms([atom()]), Edit.AddBonds([((New(0), 4), bond())])])
    assert e.extend(other) is None
    assert len(e) == 4
    # The appended bond still names the first atom created by the whole batch.
    assert e[3] == Edit.AddBonds([((New(0), 4), bond())])
    assert e.add_atom(atom()) == New(3)
    assert e.add_bond(0, 1, bond()) == New(1)
    assert len(other) == 2  # the other batch is unchanged


@pytest.mark.parametrize("shape", [list, tuple, Edits])
def test_extend_shapes(shape):
    entries = [Edit.AddAtoms([atom()]), Edit.RemoveTopology([0], [])]
    e = Edits([Edit.AddAtoms([])])
    e.extend(shape(entries))
    assert e == Edits([Edit.AddAtoms([])] + entries)


def test_extend_self_doubles_once():
    e = Edits.parse(THREE)
    e.extend(e)
    assert len(e) == 6
    assert list(e) == list(Edits.parse(THREE)) * 2
    assert e.add_atom(atom()) == New(4)


def test_extend_refusals_leave_the_batch():
    e = Edits.parse(THREE)
    for bad in ([Edit.AddAtoms([]), 1], "ab", None, 5, {0: Edit.AddAtoms([])}, iter([Edit.AddAtoms([])])):
        with pytest.raises(TypeError) as exc:
            e.extend(bad)
        assert str(exc.value).startswith("failed to extract enum EditsExtend ('Container | Entries')")
        assert "while processing 'other'" in note(exc)
    assert e == Edits.parse(THREE)


def test_equality():
    def build():
        e = Edits()
        a = e.add_atom(atom())
        b = e.add_atom(atom())
        e.add_bond(a, b, bond())
        return e

    assert build() == build() and not (build() != build())
    assert build() != Edits()
    assert (build() == list(build())) is False
    assert (build() != list(build())) is True
    # Extending an empty batch gives an equal one (entries and counters).
    e1 = Edits([Edit.AddAtoms([atom()])])
    e2 = Edits()
    e2.extend(e1)
    assert e1 == e2
    assert Edits([Edit.RemoveTopology([], [])]) == Edits([Edit.RemoveTopology([], [])])


def test_parse():
    e = Edits.parse(THREE)
    assert len(e) == 3 and isinstance(e, Edits)
    assert e.add_atom(atom()) == New(2)
    assert Edits.parse("[]") == Edits()
    for bad in ("", "[", "{}", "[{:atom {:frob 1}}]", "[1]"):
        with pytest.raises(ParseError) as exc:
            Edits.parse(bad)
        assert len(exc.value.args) == 1
    with pytest.raises(TypeError) as exc:
        Edits.parse(THREE, defaults=1)
    assert "while processing 'defaults'" in note(exc)
    with pytest.raises(TypeError) as exc:
        Edits.parse(1)
    assert "while processing 'text'" in note(exc)
    assert Edits.parse(THREE, defaults=None) == Edits.parse(THREE, defaults=n.MoleculeDefaults())


def test_render_reads_back():
    e = Edits.parse(THREE)
    text = e.render()
    assert isinstance(text, str) and text.startswith("[")
    assert Edits.parse(text) == e
    assert Edits().render() == "[]"
    assert e.render(defaults=None) == e.render(defaults=n.MoleculeDefaults())
    with pytest.raises(TypeError) as exc:
        e.render(defaults=1)
    assert "while processing 'defaults'" in note(exc)


def test_render_without_document_form():
    dative = n.DativeBondForm(1)
    valence, degree = n.AtomConstraintForm.Valence(n.NumForm.Lit(4)), n.AtomConstraintForm.Degree(n.NumForm.Lit(4))
    cases = [
        (Edit.AddDativeBond([], dative), "dative-bond addition has no acceptor"),
        (Edit.RemoveDativeBonds([(0, [], dative)]), "dative-bond removal has no acceptor"),
        (Edit.ModifyStereoAtomConstraint(0, None, None, None), "stereo-atom constraint edit requires a stereo kind"),
        (Edit.ModifyStereoBondConstraint(0, None, None, None), "stereo-bond constraint edit requires a stereo kind"),
        (Edit.ModifyStereoAtomConstraint(0, n.StereoKind.Tetrahedral, None, None),
         "stereo-atom constraint edit must address one constraint key"),
        (Edit.ModifyAtomConstraint(0, None, None), "atom constraint edit must address one constraint key"),
        (Edit.ModifyAtomConstraint(0, valence, degree), "atom constraint edit must address one constraint key"),
        (Edit.ModifyBondConstraint(New(0), None, None), "bond constraint edit must address one constraint key"),
    ]
    for edit, message in cases:
        e = Edits([Edit.AddAtoms([atom()]), edit])
        with pytest.raises(ValueError) as exc:
            e.render()
        assert exc.value.args == (message,)
        assert len(e) == 2
    # The same key on both sides has its document form.
    e = Edits([Edit.ModifyAtomConstraint(0, valence, None)])
    assert Edits.parse(e.render()) == e


LARGEST = 2**63 - 1  # the largest creation ordinal an edit document writes
LIGAND = n.StereoLigandKind.Atom
VALENCE = n.Constraint.Atom(0, n.AtomConstraintForm.Valence(n.NumForm.Lit(4)))


@pytest.mark.parametrize("make", [
    lambda i: Edit.AddBonds([((0, New(i)), bond())]),
    lambda i: Edit.RemoveTopology([1, New(i)], []),
    lambda i: Edit.ModifyAtomField(New(i), n.AtomFieldChange.Charge(n.NumForm.Lit(0), n.NumForm.Lit(1))),
    lambda i: Edit.RemoveStereoAtoms([(0, 1, [(2, LIGAND), (New(i), LIGAND)], n.StereoAtomForm.parse("Th0"))]),
    lambda i: Edit.AddNoncovalentBond((New(i), 0), n.NoncovalentBondForm(n.NoncovalentBondKindForm.Undetermined())),
    lambda i: Edit.AddMoleculeConstraint(n.ConstraintEdit(VALENCE, handles={n.Entity.Atom(0): New(i)})),
])
def test_render_of_creation_ordinals_beyond_the_document(make):
    # A creation ordinal the document's integers cannot hold: ValueError,
    # wherever in the batch it stands; the largest that fits reads back.
    e = Edits([Edit.AddAtoms([atom()]), make(LARGEST + 1)])
    with pytest.raises(ValueError) as exc:
        e.render()
    assert exc.value.args == (f"usize value {LARGEST + 1} exceeds i64::MAX",)
    fits = Edits([make(LARGEST)])
    assert Edits.parse(fits.render()) == fits


@pytest.mark.parametrize("combinator", ["Not", "And"])
def test_render_of_deep_constraints(combinator):
    # Around the reader's nesting limit a constraint edit either renders to
    # text that reads back or raises ValueError, never to unreadable text.
    c, rendered, refused = VALENCE, 0, 0
    for depth in range(1, 200):
        c = n.Constraint.Not(c) if combinator == "Not" else n.Constraint.And([VALENCE, c])
        e = Edits()
        e.add_molecule_constraint(n.ConstraintEdit(c))
        try:
            text = e.render()
        except ValueError as exc:
            assert exc.args == ("edit document nested deeper than 128 levels",)
            refused += 1
            continue
        assert refused == 0  # once too deep, deeper stays refused
        assert Edits.parse(text) == e
        rendered += 1
    assert rendered > 50 and refused > 50


@pytest.fixture(scope="module")
def nt():
    return pytest.importorskip("_vesk_native_testing")


def test_render_of_every_variant(nt):
    # Native samples of all 33 variants: each alone renders to text the
    # reader takes, with the same creations, or raises ValueError.
    kinds = set()
    for i in range(nt.edit_sample_count()):
        edit = nt.native_edit(i)
        kinds.add(type(edit).__name__)
        e = nt.Edits([edit])
        try:
            text = e.render()
        except ValueError as exc:
            assert len(exc.args) == 1 and exc.args[0]
            continue
        back = nt.Edits.parse(text)
        assert back.render() == text
        assert back.add_atom(nt.AtomForm(nt.Element("C"))) == e.add_atom(nt.AtomForm(nt.Element("C")))
    assert len(kinds) == 33


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow,
                                                                  HealthCheck.function_scoped_fixture])
@given(st.lists(st.integers(0, 10**6), max_size=12))
def test_render_of_random_batches(nt, picks):
    count = nt.edit_sample_count()
    e = nt.Edits([nt.native_edit(i % count) for i in picks])
    try:
        text = e.render()
    except ValueError as exc:
        assert len(exc.args) == 1 and exc.args[0]
        return
    assert nt.Edits.parse(text).render() == text


def test_snapshot_for_other_areas(nt):
    # What other methods taking a batch receive: entries and counters, copied.
    e = nt.Edits()
    e.add_atoms([nt.AtomForm(nt.Element("C"))] * 2)
    e.add_bond(nt.New(0), 3, nt.BondForm(1))
    text = nt.edits_snapshot_debug(e)
    assert "AddAtoms" in text and "second: Id(AtomId(3))" in text
    assert "created_atoms: 2, created_bonds: 1, created_dative_bonds: 0" in text
    with pytest.raises(TypeError) as exc:
        nt.edits_snapshot_debug([], "edits")
    assert exc.value.args == ("'list' object is not an instance of 'Edits'",)
    assert exc.value.__notes__ == ["while processing 'edits'"]
    with pytest.raises(TypeError) as exc:
        nt.edits_snapshot_debug(Edits())  # the module's own class, not the test copy's
    assert not getattr(exc.value, "__notes__", [])
