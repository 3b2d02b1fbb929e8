"""The builder methods of Edits: what each appends and returns (against the
same edits built from the variant classes, counters included), argument
conversion before anything is appended, updates as minimal differences, and
random builder sequences read back through the edit document."""

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import vesk._native as n
from vesk._native import Edit, Edits, New, TransactionError

C = n.Element("C")
L = n.StereoLigandKind.Atom
H = n.StereoLigandKind.ImplicitHydrogen
N = n.NumForm

AF = n.AtomForm(C)
BF = n.BondForm(1)
DF = n.DativeBondForm(1)
ASF = n.AromaticSystemForm([1, 1])
MF = n.MulticenterBondForm([1, 1])
NF = n.NoncovalentBondForm(n.NoncovalentBondKindForm.Undetermined())
SAF = n.StereoAtomForm.parse("Th0")
SBF = n.StereoBondForm.parse("Ct0")
CONSTRAINT = n.Constraint.Atom(0, n.AtomConstraintForm.Valence(N.Lit(4)))


def note(exc):
    return getattr(exc.value, "__notes__", [])


# (call, its result, the edits it appends)
CASES = [
    # Adders.
    (lambda e: e.add_atom(AF), New(0), [Edit.AddAtoms([AF])]),
    (lambda e: e.add_bond(0, New(1), BF), New(0), [Edit.AddBonds([((0, New(1)), BF)])]),
    (lambda e: e.add_dative_bond([0, 1], DF), New(0), [Edit.AddDativeBond([0, 1], DF)]),
    (lambda e: e.add_aromatic_system([0, 1, 2], ASF), New(0), [Edit.AddAromaticSystem([0, 1, 2], ASF)]),
    (lambda e: e.add_multicenter_bond((0, 1, 2), MF), New(0), [Edit.AddMulticenterBond([0, 1, 2], MF)]),
    (lambda e: e.add_noncovalent_bond((0, New(2)), NF), New(0), [Edit.AddNoncovalentBond((0, New(2)), NF)]),
    (lambda e: e.add_stereo_atom(1, [(0, L), (New(0), H), (2, L)], SAF), New(0),
     [Edit.AddStereoAtom(1, [(0, L), (New(0), H), (2, L)], SAF)]),
    (lambda e: e.add_stereo_bond(New(0), [(0, L), (3, L)], SBF), New(0),
     [Edit.AddStereoBond(New(0), [(0, L), (3, L)], SBF)]),
    # Plural adders.
    (lambda e: e.add_atoms([AF, AF]), [New(0), New(1)], [Edit.AddAtoms([AF, AF])]),
    (lambda e: e.add_atoms([]), [], [Edit.AddAtoms([])]),
    (lambda e: e.add_bonds([((0, 1), BF), ((1, New(0)), BF)]), [New(0), New(1)],
     [Edit.AddBonds([((0, 1), BF), ((1, New(0)), BF)])]),
    (lambda e: e.add_bonds([]), [], [Edit.AddBonds([])]),
    (lambda e: e.add_dative_bonds([([0, 1], DF), ([2], DF)]), [New(0), New(1)],
     [Edit.AddDativeBond([0, 1], DF), Edit.AddDativeBond([2], DF)]),
    (lambda e: e.add_dative_bonds([]), [], []),
    (lambda e: e.add_aromatic_systems([([0, 1], ASF)]), [New(0)], [Edit.AddAromaticSystem([0, 1], ASF)]),
    (lambda e: e.add_multicenter_bonds([([0, 1, 2], MF), ([3, 4, 5], MF)]), [New(0), New(1)],
     [Edit.AddMulticenterBond([0, 1, 2], MF), Edit.AddMulticenterBond([3, 4, 5], MF)]),
    (lambda e: e.add_noncovalent_bonds([((0, 1), NF)]), [New(0)], [Edit.AddNoncovalentBond((0, 1), NF)]),
    (lambda e: e.add_stereo_atoms([(1, [(0, L)], SAF), (2, [], SAF)]), [New(0), New(1)],
     [Edit.AddStereoAtom(1, [(0, L)], SAF), Edit.AddStereoAtom(2, [], SAF)]),
    (lambda e: e.add_stereo_bonds([(0, [(0, L)], SBF)]), [New(0)], [Edit.AddStereoBond(0, [(0, L)], SBF)]),
    # Removers.
    (lambda e: e.remove_topology([0, New(0)], [1]), None, [Edit.RemoveTopology([0, New(0)], [1])]),
    (lambda e: e.remove_topology([], []), None, [Edit.RemoveTopology([], [])]),
    (lambda e: e.remove_dative_bonds([(0, [1, 2], DF)]), None, [Edit.RemoveDativeBonds([(0, [1, 2], DF)])]),
    (lambda e: e.remove_aromatic_systems([(New(0), [1, 2], ASF)]), None,
     [Edit.RemoveAromaticSystems([(New(0), [1, 2], ASF)])]),
    (lambda e: e.remove_multicenter_bonds([(0, [1, 2, 3], MF), (1, [4, 5], MF)]), None,
     [Edit.RemoveMulticenterBonds([(0, [1, 2, 3], MF), (1, [4, 5], MF)])]),
    (lambda e: e.remove_noncovalent_bonds([(0, (1, 2), NF)]), None,
     [Edit.RemoveNoncovalentBonds([(0, (1, 2), NF)])]),
    (lambda e: e.remove_stereo_atoms([(0, 1, [(0, L), (2, H)], SAF)]), None,
     [Edit.RemoveStereoAtoms([(0, 1, [(0, L), (2, H)], SAF)])]),
    (lambda e: e.remove_stereo_atoms([]), None, [Edit.RemoveStereoAtoms([])]),
    (lambda e: e.remove_stereo_bonds([(0, 1, [(0, L)], SBF)]), None,
     [Edit.RemoveStereoBonds([(0, 1, [(0, L)], SBF)])]),
    # Updaters.
    (lambda e: e.update_atom(0, AF, n.AtomUpdate()), None, []),
    (lambda e: e.update_atom(0, AF, n.AtomUpdate(charge=AF.charge)), None, []),
    (lambda e: e.update_atom(New(3), AF, n.AtomUpdate(charge=1)), None,
     [Edit.ModifyAtomField(New(3), n.AtomFieldChange.Charge(AF.charge, N.Lit(1)))]),
    (lambda e: e.update_atom(0, AF, n.AtomUpdate(charge=1, element=n.Element("N"))), None,
     [Edit.ModifyAtomField(0, n.AtomFieldChange.Element(AF.element, n.ElementForm.Lit(n.Element("N")))),
      Edit.ModifyAtomField(0, n.AtomFieldChange.Charge(AF.charge, N.Lit(1)))]),
    (lambda e: e.update_bond(0, BF, n.BondUpdate(order=2)), None,
     [Edit.ModifyBondField(0, n.BondFieldChange.Order(BF.order, N.Lit(2)))]),
    (lambda e: e.update_bond(0, BF, n.BondUpdate(order=1)), None, []),
    (lambda e: e.update_dative_bond(0, DF, n.DativeBondUpdate()), None, []),
    (lambda e: e.update_aromatic_system(0, ASF, n.AromaticSystemUpdate()), None, []),
    (lambda e: e.update_multicenter_bond(0, MF, n.MulticenterBondUpdate()), None, []),
    (lambda e: e.update_noncovalent_bond(0, NF, n.NoncovalentBondUpdate()), None, []),
    (lambda e: e.update_stereo_atom(0, SAF, n.StereoAtomUpdate()), None, []),
    (lambda e: e.update_stereo_bond(0, SBF, n.StereoBondUpdate()), None, []),
    (lambda e: e.update_stereo_atom(0, SAF, n.StereoAtomUpdate.parse("Th0")), None, []),
    (lambda e: e.update_stereo_atom(New(1), SAF, n.StereoAtomUpdate.parse("Th1")), None,
     [Edit.ModifyStereoAtomField(New(1), n.StereoAtomFieldChange.Configuration(
         SAF.configuration, n.StereoAtomForm.parse("Th1").configuration))]),
    (lambda e: e.update_atom(0, n.AtomForm.parse("C"), n.AtomUpdate.parse("#v4")), None,
     [Edit.ModifyAtomConstraint(0, None, n.AtomConstraintForm.Valence(N.Lit(4)))]),
    # Molecule constraints.
    (lambda e: e.add_molecule_constraint(n.ConstraintEdit(CONSTRAINT)), None,
     [Edit.AddMoleculeConstraint(n.ConstraintEdit(CONSTRAINT))]),
    (lambda e: e.remove_molecule_constraint(n.ConstraintEdit(CONSTRAINT, handles={n.Entity.Atom(0): New(0)})), None,
     [Edit.RemoveMoleculeConstraint(n.ConstraintEdit(CONSTRAINT, handles={n.Entity.Atom(0): New(0)}))]),
]


@pytest.mark.parametrize("call, result, edits", CASES)
def test_builder_appends(call, result, edits):
    e = Edits()
    assert call(e) == result
    assert list(e) == edits
    # The counters too: the same edits pushed one by one give an equal batch.
    assert e == Edits(edits)
    # Behind existing content the result follows the counters already there.
    prefix = [Edit.AddAtoms([AF, AF]), Edit.AddBonds([((0, 1), BF)]), Edit.AddDativeBond([0, 1], DF),
              Edit.AddAromaticSystem([0, 1], ASF), Edit.AddMulticenterBond([0, 1], MF),
              Edit.AddNoncovalentBond((0, 1), NF), Edit.AddStereoAtom(0, [], SAF), Edit.AddStereoBond(0, [], SBF)]
    e = Edits(prefix)
    got = call(e)
    assert list(e) == prefix + edits and e == Edits(prefix + edits)
    if isinstance(result, New):
        expected = 2 if e[len(prefix)] == Edit.AddAtoms([AF]) else 1
        assert got == New(expected)
    elif isinstance(result, list):
        first = 2 if edits and isinstance(edits[0], Edit.AddAtoms) else 1
        assert got == [New(first + i) for i in range(len(result))]


def test_handles_follow_the_counters():
    e = Edits()
    f = n.AtomForm(C)
    assert e.add_atom(f) == New(0)
    assert e.add_atoms([f, f]) == [New(1), New(2)]
    assert e.add_bond(New(0), New(2), n.BondForm(1)) == New(0)
    assert len(e) == 3


def test_forms_are_copied():
    e = Edits()
    f = n.AtomForm(C, charge=0)
    e.add_atom(f)
    f.charge = 1
    assert e[0] == Edit.AddAtoms([n.AtomForm(C, charge=0)])
    # A read-only form (one an edit holds) is taken like any other.
    ro = e[0].atoms[0]
    assert ro.readonly
    e.add_atom(ro)
    assert e[1] == Edit.AddAtoms([n.AtomForm(C, charge=0)])


@pytest.mark.parametrize("call, name", [
    (lambda e: e.add_bond(0, 1, n.AtomForm(C)), "attributes"),
    (lambda e: e.add_bond(0, "1", BF), "second"),
    (lambda e: e.add_bond(-1, 1, BF), "first"),
    (lambda e: e.add_bond(2**32, 1, BF), "first"),
    (lambda e: e.add_atom(None), "attributes"),
    (lambda e: e.add_atoms("CC"), "atoms"),
    (lambda e: e.add_atoms({0: AF}), "atoms"),
    (lambda e: e.add_bonds([((0, 1), BF), [(1, 2), BF]]), "bonds"),
    (lambda e: e.add_noncovalent_bond([0, 1], NF), "atoms"),
    (lambda e: e.add_dative_bond(0, DF), "atoms"),
    (lambda e: e.add_stereo_atom(0, [[0, L]], SAF), "ligands"),
    (lambda e: e.add_stereo_atom(0, [(0, 1)], SAF), "ligands"),
    (lambda e: e.add_stereo_bond(0, [], SAF), "attributes"),
    (lambda e: e.remove_topology([0], None), "bonds"),
    (lambda e: e.remove_dative_bonds([[0, [1], DF]]), "removes"),
    (lambda e: e.update_atom(0, AF, n.BondUpdate()), "update"),
    (lambda e: e.update_bond(0, AF, n.BondUpdate()), "current"),
    (lambda e: e.update_stereo_atom(0.5, SAF, n.StereoAtomUpdate()), "id"),
    (lambda e: e.add_molecule_constraint(CONSTRAINT), "constraint"),
    (lambda e: e.remove_molecule_constraint(None), "constraint"),
])
def test_type_errors_append_nothing(call, name):
    e = Edits.parse('[{:atom {:add "C"}}]')
    with pytest.raises(TypeError) as exc:
        call(e)
    assert f"while processing '{name}'" in note(exc)
    assert e == Edits.parse('[{:atom {:add "C"}}]')


@pytest.mark.parametrize("call, name, lengths", [
    (lambda e: e.add_noncovalent_bond((0, 1, 2), NF), "atoms", (2, 3)),
    (lambda e: e.add_bonds([((0,), BF)]), "bonds", (2, 1)),
    (lambda e: e.add_dative_bonds([([0, 1], DF, DF)]), "bonds", (2, 3)),
    (lambda e: e.add_stereo_atoms([(0, [], )]), "atoms", (3, 2)),
    (lambda e: e.remove_stereo_bonds([(0, 1, [], SBF, SBF)]), "removes", (4, 5)),
    (lambda e: e.add_stereo_bond(0, [(0, L, L)], SBF), "ligands", (2, 3)),
])
def test_tuple_lengths(call, name, lengths):
    e = Edits()
    with pytest.raises(ValueError) as exc:
        call(e)
    assert str(exc.value) == "expected tuple of length {}, but got tuple of length {}".format(*lengths)
    assert f"while processing '{name}'" in note(exc)
    assert len(e) == 0


def test_empty_dative_bond_fails_when_applied():
    e = Edits()
    assert e.add_dative_bond([], DF) == New(0)
    ed = n.Molecule.from_smiles("CC").edit()
    with pytest.raises(TransactionError, match="^malformed edit: AddDativeBond requires at least one participant atom$"):
        ed.transact(e)


def test_constraint_update():
    # An undetermined entry in the update removes the key.
    current = n.AtomForm.parse("C#v4")
    e = Edits()
    e.update_atom(0, current, n.AtomUpdate.parse("#v*"))
    assert list(e) == [Edit.ModifyAtomConstraint(0, n.AtomConstraintForm.Valence(N.Lit(4)), None)]
    e = Edits()
    e.update_atom(0, current, n.AtomUpdate.parse("#v4"))
    assert list(e) == []


class Reentrant:
    """A handle whose conversion appends to the batch being built."""

    def __init__(self, edits, value):
        self.edits, self.value = edits, value

    def __index__(self):
        self.edits.add_atom(AF)
        return self.value


def test_reentrant_conversion():
    # Every argument is converted before the batch is borrowed: the nested
    # append lands first, then the builder's own edit.
    e = Edits()
    assert e.add_bond(Reentrant(e, 0), Reentrant(e, 1), BF) == New(0)
    assert list(e) == [Edit.AddAtoms([AF]), Edit.AddAtoms([AF]), Edit.AddBonds([((0, 1), BF)])]
    e = Edits()
    assert e.add_atoms([AF]) == [New(0)]
    assert e.add_stereo_atom(Reentrant(e, 0), [(Reentrant(e, 1), L)], SAF) == New(0)
    assert len(e) == 4
    assert e.add_atom(AF) == New(3)
    # A nested conversion that fails leaves nothing of the outer call.
    e = Edits()

    class Bad:
        def __index__(self):
            e.add_atom(AF)
            raise ValueError("no")

    with pytest.raises(TypeError):
        e.remove_topology([Bad()], [])
    assert list(e) == [Edit.AddAtoms([AF])]


def test_builders_apply():
    # Batches built from Python name new atoms and bonds by their handles.
    c = n.AtomForm(C, charge=0)
    first = Edits()
    a, b = first.add_atoms([c, c])
    first.add_bond(a, b, BF)
    ed = n.Molecule().edit()
    ed.transact(first)
    host = ed.snapshot()
    second = Edits()
    o = second.add_atom(n.AtomForm(n.Element("O"), charge=0))
    second.add_bond(1, o, BF)
    second.update_atom(0, c, n.AtomUpdate(charge=1))
    t = ed.transact(second)
    m = ed.snapshot()
    assert len(m.atoms) == 3 and len(m.bonds) == 2
    assert m.atoms[0].charge == N.Lit(1) and m.atoms[2].element == n.ElementForm.Lit(n.Element("O"))
    t.rollback(ed)
    assert ed.snapshot() == host
    # The update states a current form the host does not have: refused.
    wrong = Edits()
    wrong.update_atom(0, n.AtomForm(C, charge=2), n.AtomUpdate(charge=1))
    with pytest.raises(TransactionError, match=r"^precondition failed: old state does not match current "
                                               r"\(atom 0, field charge\)$"):
        ed.transact(wrong)
    assert ed.snapshot() == host
    # The message names the field that differs, whichever it is.
    for current, update, field in [
        (n.AtomForm(C, charge=0, implicit_hydrogens=5), n.AtomUpdate(implicit_hydrogens=2), "implicit_hydrogens"),
        (n.AtomForm(C, charge=0, implicit_hydrogens=5), n.AtomUpdate(charge=1, implicit_hydrogens=2),
         "implicit_hydrogens"),
        (n.AtomForm(C, charge=3), n.AtomUpdate(charge=1, implicit_hydrogens=2), "charge"),
    ]:
        wrong = Edits()
        wrong.update_atom(1, current, update)
        with pytest.raises(TransactionError) as exc:
            ed.transact(wrong)
        assert str(exc.value) == f"precondition failed: old state does not match current (atom 1, field {field})"
    assert ed.snapshot() == host


# Random builder sequences: the counters always match the entries, every
# batch renders to text the reader takes or refuses the render with
# ValueError, and rendering is stable through one read.
handles = st.one_of(st.integers(0, 5), st.builds(New, st.integers(0, 5)))
ligands = st.lists(st.tuples(handles, st.sampled_from([L, H])), max_size=4)
STEPS = [
    st.builds(lambda: lambda e: e.add_atom(AF)),
    st.builds(lambda a, b: lambda e: e.add_bond(a, b, BF), handles, handles),
    st.builds(lambda xs: lambda e: e.add_atoms([AF] * xs), st.integers(0, 3)),
    st.builds(lambda xs: lambda e: e.add_bonds([((x, y), BF) for x, y in xs]), st.lists(st.tuples(handles, handles),
                                                                                          max_size=3)),
    st.builds(lambda xs: lambda e: e.add_dative_bond(xs, DF), st.lists(handles, max_size=3)),
    st.builds(lambda xs: lambda e: e.add_aromatic_system(xs, ASF), st.lists(handles, max_size=3)),
    st.builds(lambda xs: lambda e: e.add_multicenter_bond(xs, MF), st.lists(handles, max_size=3)),
    st.builds(lambda a, b: lambda e: e.add_noncovalent_bond((a, b), NF), handles, handles),
    st.builds(lambda s, ls: lambda e: e.add_stereo_atom(s, ls, SAF), handles, ligands),
    st.builds(lambda s, ls: lambda e: e.add_stereo_bond(s, ls, SBF), handles, ligands),
    st.builds(lambda xs, ys: lambda e: e.remove_topology(xs, ys), st.lists(handles, max_size=2),
              st.lists(handles, max_size=2)),
    st.builds(lambda h, xs: lambda e: e.remove_dative_bonds([(h, xs, DF)]), handles, st.lists(handles, max_size=2)),
    st.builds(lambda h, xs: lambda e: e.remove_aromatic_systems([(h, xs, ASF)]), handles, st.lists(handles,
                                                                                                   max_size=2)),
    st.builds(lambda h, a, b: lambda e: e.remove_noncovalent_bonds([(h, (a, b), NF)]), handles, handles, handles),
    st.builds(lambda h, s, ls: lambda e: e.remove_stereo_atoms([(h, s, ls, SAF)]), handles, handles, ligands),
    st.builds(lambda h, c: lambda e: e.update_atom(h, AF, n.AtomUpdate(charge=c)), handles, st.integers(-2, 2)),
    st.builds(lambda h, o: lambda e: e.update_bond(h, BF, n.BondUpdate(order=o)), handles, st.integers(1, 3)),
    st.builds(lambda: lambda e: e.add_molecule_constraint(n.ConstraintEdit(CONSTRAINT))),
    st.builds(lambda: lambda e: e.append(Edit.ModifyStereoAtomConstraint(0, None, None, None))),
]


PROBES = [
    lambda e: e.add_atom(AF),
    lambda e: e.add_bond(0, 1, BF),
    lambda e: e.add_dative_bond([0, 1], DF),
    lambda e: e.add_aromatic_system([0, 1], ASF),
    lambda e: e.add_multicenter_bond([0, 1], MF),
    lambda e: e.add_noncovalent_bond((0, 1), NF),
    lambda e: e.add_stereo_atom(0, [], SAF),
    lambda e: e.add_stereo_bond(0, [], SBF),
]


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(st.one_of(*STEPS), max_size=8))
def test_random_batches(steps):
    e = Edits()
    for step in steps:
        step(e)
    assert Edits(list(e)) == e
    try:
        text = e.render()
    except ValueError as exc:
        assert len(exc.args) == 1 and exc.args[0]
        return
    back = Edits.parse(text)
    assert back.render() == text
    # The text keeps every creation: the counters agree family by family.
    for probe in PROBES:
        assert probe(back) == probe(e)


class IntSub(int):
    pass


class Indexed:
    def __index__(self):
        return 7


@pytest.mark.parametrize("given, handle", [
    (0, 0), (4294967295, 4294967295), (True, 1), (IntSub(3), 3), (Indexed(), 7), (New(2), New(2)),
    (New(2**64 - 1), New(2**64 - 1)),
])
def test_handle_forms(given, handle):
    e = Edits()
    e.remove_topology([given], [given])
    e.add_stereo_atom(given, [(given, L)], SAF)
    assert list(e) == [Edit.RemoveTopology([handle], [handle]), Edit.AddStereoAtom(handle, [(handle, L)], SAF)]


@pytest.mark.parametrize("bad", [-1, 2**32, 2**70, -(2**70), 1.5, "0", None, IntSub(-1)])
def test_handle_refusals(bad):
    e = Edits()
    with pytest.raises(TypeError) as exc:
        e.add_bond(0, bad, BF)
    assert str(exc.value).startswith("failed to extract enum HandleLike ('New | Id')")
    assert "while processing 'second'" in note(exc)
    assert len(e) == 0


def test_builders_match_the_native_builders():
    # The same calls as the native sample, through the Python builders; the
    # forms, updates and constraint edit are shared, the handles are made on
    # each side. The test module holds its own copy of the classes.
    nt = pytest.importorskip("_vesk_native_testing")
    L, H, New, Edits = nt.StereoLigandKind.Atom, nt.StereoLigandKind.ImplicitHydrogen, nt.New, nt.Edits
    AF, BF, DF = nt.AtomForm(nt.Element("C")), nt.BondForm(1), nt.DativeBondForm(1)
    ASF, MF = nt.AromaticSystemForm([1, 1]), nt.MulticenterBondForm([1, 1])
    NF = nt.NoncovalentBondForm(nt.NoncovalentBondKindForm.Undetermined())
    SAF, SBF = nt.StereoAtomForm.parse("Th0"), nt.StereoBondForm.parse("Ct0")
    ua, ub = nt.AtomUpdate(charge=1), nt.BondUpdate(order=2)
    ud, uar = nt.DativeBondUpdate(order=2), nt.AromaticSystemUpdate(charge=1)
    umc, unc = nt.MulticenterBondUpdate(charge=-1), nt.NoncovalentBondUpdate(
        kind=nt.NoncovalentBondKindForm.Lit(nt.NoncovalentBondKind.HydrogenBond))
    usa, usb = nt.StereoAtomUpdate.parse("Th1"), nt.StereoBondUpdate.parse("Ct1")
    constraint = nt.Constraint.Atom(0, nt.AtomConstraintForm.Valence(nt.NumForm.Lit(4)))
    ce = nt.ConstraintEdit(constraint, handles={nt.Entity.Atom(0): New(1)})
    native, native_results = nt.native_builder_batch(AF, BF, DF, ASF, MF, NF, SAF, SBF, ua, ub, ud, uar, umc, unc,
                                                     usa, usb, ce)
    e = Edits()
    results = [
        e.add_atom(AF),
        e.add_bond(0, New(0), BF),
        e.add_dative_bond([1, New(0)], DF),
        e.add_aromatic_system([0, 1, 2], ASF),
        e.add_multicenter_bond([New(0), 3, 4], MF),
        e.add_noncovalent_bond((2, New(0)), NF),
        e.add_stereo_atom(1, [(0, L), (New(0), H), (2, L)], SAF),
        e.add_stereo_bond(New(0), [(0, L), (3, L)], SBF),
        e.add_atoms([AF, AF]),
        e.add_atoms([]),
        e.add_bonds([((0, New(2)), BF), ((New(1), New(2)), BF)]),
        e.add_dative_bonds([([0], DF), ([], DF)]),
        e.add_aromatic_systems([([New(1), New(2)], ASF)]),
        e.add_multicenter_bonds([([5, 6], MF), ([7], MF)]),
        e.add_noncovalent_bonds([((0, 1), NF)]),
        e.add_stereo_atoms([(New(2), [(0, L)], SAF)]),
        e.add_stereo_bonds([(1, [], SBF)]),
    ]
    assert results == native_results
    e.remove_topology([9, New(1)], [2])
    e.remove_dative_bonds([(0, [1, 2], DF)])
    e.remove_aromatic_systems([(New(0), [0, 1, 2], ASF)])
    e.remove_multicenter_bonds([(3, [4], MF), (New(1), [], MF)])
    e.remove_noncovalent_bonds([(0, (5, 6), NF)])
    e.remove_stereo_atoms([(1, 1, [(0, L), (2, H)], SAF)])
    e.remove_stereo_bonds([(New(0), 4, [(3, L)], SBF)])
    e.update_atom(0, AF, ua)
    e.update_bond(New(1), BF, ub)
    e.update_dative_bond(2, DF, ud)
    e.update_aromatic_system(0, ASF, uar)
    e.update_multicenter_bond(New(0), MF, umc)
    e.update_noncovalent_bond(1, NF, unc)
    e.update_stereo_atom(0, SAF, usa)
    e.update_stereo_bond(New(1), SBF, usb)
    e.add_molecule_constraint(ce)
    e.remove_molecule_constraint(ce)
    assert len(native) > 33
    assert list(e) == list(native)
    assert e == native
    # Every update above changed something.
    kinds = {type(x).__name__ for x in e}
    assert {"ModifyAtomField", "ModifyBondField", "ModifyDativeBondField", "ModifyAromaticSystemField",
            "ModifyMulticenterBondField", "ModifyNoncovalentBondField", "ModifyStereoAtomField",
            "ModifyStereoBondField"} <= kinds
