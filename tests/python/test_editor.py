"""MoleculeEditor and Transaction: snapshots, builds, atomic batches and
one-shot rollbacks, checked against the editor that a journal is given."""

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import vesk._native as n
from vesk._native import Edits, InvalidStructureError, Molecule, MoleculeEditor, Transaction, TransactionError

ADD_N = '[{:atom {:add "N"}} {:bond {:add [2 {:new 0} "1"]}}]'
CHARGE_0 = '[{:atom {:modify [0 {:expect "#c0" :update "#c+"}]}}]'
BAD_HANDLE = '[{:atom {:add "C"}} {:bond {:add [{:new 0} {:new 1} "1"]}}]'
PARALLEL_BOND = '[{:bond {:add [0 1 "1"]}}]'


@pytest.fixture
def m():
    return Molecule.from_smiles("CCO")


def note(exc):
    return getattr(exc.value, "__notes__", [])


def test_shape():
    assert MoleculeEditor.__doc__ == "A mutable molecule editor that can be inspected before it is finalized."
    assert Transaction.__doc__ == "A detached, one-shot rollback journal for a successful transaction."
    assert Molecule.edit.__doc__ == "Create a mutable editor initialized from this molecule."
    assert MoleculeEditor.snapshot.__doc__ == "Materialize the editor's current state without consuming it."
    assert MoleculeEditor.build.__doc__ == "Finalize the editor and consume its mutable state."
    assert MoleculeEditor.transact.__doc__ == "Apply a checked edit batch atomically and return its rollback journal."
    assert Transaction.rollback.__doc__ == "Roll back against the editor state produced by this transaction."
    for cls in (MoleculeEditor, Transaction):
        with pytest.raises(TypeError, match="cannot create"):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    ed = Molecule().edit()
    t = ed.transact(Edits())
    # Identity semantics: equality is identity, objects hash.
    assert ed == ed and ed != Molecule().edit() and hash(ed) == hash(ed)
    assert t == t and hash(t) == hash(t)
    with pytest.raises(TypeError):
        ed < ed  # noqa: B015


def test_build_and_snapshot_give_the_molecule(m):
    assert m.edit().build() == m
    ed = m.edit()
    assert ed.snapshot() == m
    assert ed.snapshot() == m  # still open
    assert ed.build() == m


def test_consumed_editor(m):
    ed = m.edit()
    ed.build()
    for call in (ed.snapshot, ed.build, lambda: ed.transact(Edits())):
        with pytest.raises(RuntimeError, match="^molecule editor has been consumed$"):
            call()
    # A transaction given the consumed editor stays pending for another one.
    other = m.edit()
    t = other.transact(Edits.parse(CHARGE_0))
    with pytest.raises(RuntimeError, match="^molecule editor has been consumed$"):
        t.rollback(ed)
    t.rollback(other)
    assert other.snapshot() == m


def test_failed_transact_keeps_the_state(m):
    ed = m.edit()
    ed.transact(Edits.parse(ADD_N))
    before = ed.snapshot()
    with pytest.raises(TransactionError) as exc:
        ed.transact(Edits.parse(BAD_HANDLE))
    assert exc.value.args == ("atom handle 1 is out of range for 1 entries",)
    assert ed.snapshot() == before


def test_transact_and_rollback(m):
    ed = m.edit()
    batch = Edits.parse(ADD_N)
    t = ed.transact(batch)
    assert isinstance(t, Transaction)
    changed = ed.snapshot()
    assert changed != m and len(changed.atoms) == 4 and len(changed.bonds) == 3
    assert len(batch) == 2  # the batch itself is not used up
    t.rollback(ed)
    assert ed.snapshot() == m
    with pytest.raises(RuntimeError, match="^transaction has been consumed$"):
        t.rollback(ed)


def test_stacked_transactions_roll_back_newest_first(m):
    ed = m.edit()
    batch = Edits.parse(ADD_N)
    first = ed.transact(batch)
    after_first = ed.snapshot()
    second = ed.transact(batch)
    assert len(ed.snapshot().atoms) == 5
    second.rollback(ed)
    assert ed.snapshot() == after_first
    first.rollback(ed)
    assert ed.snapshot() == m


def test_rollback_out_of_order_changes_nothing(m):
    ed = m.edit()
    first = ed.transact(Edits.parse(ADD_N))
    second = ed.transact(Edits.parse(CHARGE_0))
    state = ed.snapshot()
    with pytest.raises(TransactionError) as exc:
        first.rollback(ed)
    assert exc.value.args == ("rollback journal does not match editor state",)
    assert ed.snapshot() == state
    # The refused transaction stays pending; the right order undoes both.
    second.rollback(ed)
    assert ed.snapshot() != state
    first.rollback(ed)
    assert ed.snapshot() == m
    for t in (first, second):
        with pytest.raises(RuntimeError, match="^transaction has been consumed$"):
            t.rollback(ed)


@pytest.mark.parametrize("other_state", ["source", "other edits", "other molecule"])
def test_rollback_against_another_editor(m, other_state):
    ed = m.edit()
    t = ed.transact(Edits.parse(ADD_N))
    if other_state == "source":
        other = m.edit()
    elif other_state == "other edits":
        other = m.edit()
        other.transact(Edits.parse(CHARGE_0))
    else:
        other = Molecule.from_smiles("c1ccccc1").edit()
    before = other.snapshot()
    with pytest.raises(TransactionError, match="^rollback journal does not match editor state$"):
        t.rollback(other)
    assert other.snapshot() == before
    # The editor the batch went into keeps its state too, and the refused
    # transaction still undoes the batch there, once.
    assert len(ed.snapshot().atoms) == 4
    t.rollback(ed)
    assert ed.snapshot() == m
    with pytest.raises(RuntimeError, match="^transaction has been consumed$"):
        t.rollback(ed)


def test_rollback_against_an_editor_in_the_same_state(m):
    # The journal fits any editor holding the state its batch produced.
    t = m.edit().transact(Edits.parse(ADD_N))
    twin = m.edit()
    twin.transact(Edits.parse(ADD_N))
    t.rollback(twin)
    assert twin.snapshot() == m


@pytest.mark.parametrize("smiles, fits", [("CCO", True), ("OCC", False), ("CCN", False)])
def test_rollback_against_a_molecule_read_apart(m, smiles, fits):
    # Another molecule of the same content takes the journal; one that differs
    # in what the batch left alone refuses it.
    t = m.edit().transact(Edits.parse(ADD_N))
    other = Molecule.from_smiles(smiles).edit()
    other.transact(Edits.parse(ADD_N))
    before = other.snapshot()
    if fits:
        t.rollback(other)
        assert other.snapshot() == m
    else:
        with pytest.raises(TransactionError, match="^rollback journal does not match editor state$"):
            t.rollback(other)
        assert other.snapshot() == before


def test_empty_batch(m):
    ed = m.edit()
    t = ed.transact(Edits())
    assert ed.snapshot() == m
    t.rollback(ed)
    assert ed.snapshot() == m
    with pytest.raises(RuntimeError, match="^transaction has been consumed$"):
        t.rollback(ed)


def test_argument_types(m):
    ed = m.edit()
    with pytest.raises(TypeError) as exc:
        ed.transact([])
    assert "while processing 'edits'" in note(exc)
    with pytest.raises(TypeError) as exc:
        ed.transact(None)
    assert "while processing 'edits'" in note(exc)
    t = ed.transact(Edits.parse(CHARGE_0))
    for bad in (m, None, Edits()):
        with pytest.raises(TypeError) as exc:
            t.rollback(bad)
        assert "while processing 'editor'" in note(exc)
    t.rollback(ed)  # still pending after the refusals
    assert ed.snapshot() == m


def test_integrity_failures(m):
    ed = m.edit()
    ed.transact(Edits.parse(PARALLEL_BOND))
    for _ in range(2):  # snapshot leaves the state in place
        with pytest.raises(InvalidStructureError, match="^bond: parallel bonds on atoms"):
            ed.snapshot()
    with pytest.raises(InvalidStructureError, match="^bond: parallel bonds on atoms") as exc:
        ed.build()
    assert len(exc.value.args) == 1
    with pytest.raises(RuntimeError, match="^molecule editor has been consumed$"):
        ed.build()


def test_editor_does_not_change_its_source(m):
    copy = Molecule.from_smiles("CCO")
    ed = m.edit()
    ed.transact(Edits.parse(ADD_N))
    ed.transact(Edits.parse(CHARGE_0))
    assert m == copy
    built = ed.build()
    assert m == copy and built != m


def test_dangling_constraint_refused(m):
    # A constraint naming a missing atom is refused before an editor is opened.
    m.constraints.append(n.Constraint.Atom(9, n.AtomConstraintForm.Valence(n.NumForm.Lit(4))))
    with pytest.raises(InvalidStructureError):
        m.edit()


# Random batches on a small host: a batch either applies or changes nothing,
# and rolling back what applied restores the state before it, newest first.
C0 = n.AtomForm(n.Element("C"), charge=0)
B1 = n.BondForm(1)


def host_editor():
    e = Edits()
    atoms = e.add_atoms([C0] * 4)
    e.add_bonds([((atoms[i], atoms[i + 1]), B1) for i in range(3)])
    ed = Molecule().edit()
    ed.transact(e)
    return ed


handles = st.one_of(st.integers(0, 5), st.builds(n.New, st.integers(0, 2)))
steps = st.one_of(
    st.builds(lambda: lambda e: e.add_atom(C0)),
    st.builds(lambda a, b: lambda e: e.add_bond(a, b, B1), handles, handles),
    st.builds(lambda xs, ys: lambda e: e.remove_topology(xs, ys), st.lists(handles, max_size=2),
              st.lists(handles, max_size=1)),
    st.builds(lambda h, c: lambda e: e.update_atom(h, C0, n.AtomUpdate(charge=c)), handles, st.integers(-1, 1)),
    st.builds(lambda h: lambda e: e.update_bond(h, B1, n.BondUpdate(order=2)), handles),
)
batches = st.lists(st.lists(steps, max_size=5), min_size=1, max_size=3)


def content(ed):
    try:
        return ("ok", ed.snapshot())
    except InvalidStructureError as exc:
        return ("invalid", str(exc))


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(batches)
def test_random_transactions_roll_back(batch_steps):
    ed = host_editor()
    states, journals = [], []
    for batch in batch_steps:
        e = Edits()
        for step in batch:
            step(e)
        before = content(ed)
        try:
            t = ed.transact(e)
        except TransactionError:
            assert content(ed) == before
            continue
        states.append(before)
        journals.append(t)
    if journals:
        # The oldest journal fits only the state its batch produced (the
        # state before the second batch); elsewhere it changes nothing and
        # stays pending, to be rolled back last below.
        if len(journals) > 1 and content(ed) != states[1]:
            now = content(ed)
            with pytest.raises(TransactionError):
                journals[0].rollback(ed)
            assert content(ed) == now
    for t, before in zip(reversed(journals), reversed(states)):
        t.rollback(ed)
        assert content(ed) == before


def test_snapshots_and_source_keep_their_state_while_the_editor_grows():
    # Batches append to what the editor shares with its source and its
    # snapshots; none of them ever sees a later batch or rollback.
    chain = Edits()
    atoms = chain.add_atoms([C0] * 40)
    chain.add_bonds([((atoms[i], atoms[i + 1]), B1) for i in range(39)])
    m = Molecule().apply(chain)
    source = m.render()
    ed = m.edit()
    shots, journals = [], []
    for i in range(100):  # more added atoms than the source holds
        e = Edits()
        e.add_bond(39 + i, e.add_atom(C0), B1)
        if i % 9 == 4:
            e.update_atom(i % 40, C0, n.AtomUpdate(charge=1))  # a source atom, each once
        journals.append(ed.transact(e))
        if i % 13 == 0:
            shot = ed.snapshot()
            shots.append((shot, shot.render()))
    assert len(ed.snapshot().atoms) == 140
    for t in reversed(journals):
        t.rollback(ed)
    assert ed.snapshot() == m
    assert [shot.render() for shot, _ in shots] == [text for _, text in shots]
    assert m.render() == source


@st.composite
def removal_batches(draw):
    """A random molecule of carbons (a chain with random extra bonds, a few
    charged atoms) and a random set of its atoms to remove, in a random order."""
    count = draw(st.integers(2, 40))
    pairs = [(i, i + 1) for i in range(count - 1)]
    extra = draw(st.lists(st.tuples(st.integers(0, count - 1), st.integers(0, count - 1)), max_size=count))
    pairs += sorted({(min(a, b), max(a, b)) for a, b in extra if abs(a - b) > 1})
    charged = draw(st.sets(st.integers(0, count - 1), max_size=3))
    removed = draw(st.lists(st.integers(0, count - 1), unique=True, min_size=1, max_size=count))
    return count, pairs, charged, removed


@settings(max_examples=150, deadline=None)
@given(removal_batches())
def test_single_atom_removals_in_one_batch_act_as_one_removal(case):
    count, pairs, charged, removed = case
    e = Edits()
    atoms = e.add_atoms([n.AtomForm(n.Element("C"), charge=1 if i in charged else 0) for i in range(count)])
    e.add_bonds([((atoms[a], atoms[b]), B1) for a, b in pairs])
    m = Molecule().apply(e)
    one_by_one, at_once = Edits(), Edits()
    for a in removed:
        one_by_one.remove_topology([a], [])
    at_once.remove_topology(removed, [])
    assert m.apply(one_by_one) == m.apply(at_once)
    ed, whole = m.edit(), m.edit()
    t = ed.transact(one_by_one)
    whole.transact(at_once)
    assert ed.snapshot() == whole.snapshot()
    assert len(ed.snapshot().atoms) == count - len(removed)
    # A handle of an atom an earlier edit took is refused, and the batch
    # leaves the editor as it was.
    again = Edits()
    for a in removed + removed[:1]:
        again.remove_topology([a], [])
    other = m.edit()
    with pytest.raises(TransactionError, match=f"^atom handle {removed[0]} refers to a removed entity$"):
        other.transact(again)
    assert other.build() == m
    t.rollback(ed)
    assert ed.build() == m


def test_a_spent_removal_journal_raises_the_consumed_error():
    # Single-atom removals in one batch, taking stereo centres, a stereo bond
    # and bonds between removed atoms; the rollback gives every entity back
    # under its id. A second rollback raises the one-shot error, not a
    # journal mismatch, on any editor, and changes nothing.
    m = Molecule.from_smiles("C[C@H](N)C(=O)O/C=C/Cl.F[C@@H](Br)I")
    removals = Edits()
    for a in (1, 7, 2, 0, 3):
        removals.remove_topology([a], [])
    ed = m.edit()
    t = ed.transact(removals)
    assert len(ed.snapshot().stereo_atoms) == 1 and not ed.snapshot().stereo_bonds
    t.rollback(ed)
    assert ed.snapshot() == m
    twin = m.edit()
    twin.transact(removals)
    for editor in (ed, twin):
        before = editor.snapshot()
        with pytest.raises(RuntimeError, match="^transaction has been consumed$") as exc:
            t.rollback(editor)
        assert type(exc.value) is RuntimeError
        assert editor.snapshot() == before
