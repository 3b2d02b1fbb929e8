"""Creation handles (New and the HandleLike rule) and ConstraintEdit."""

import pytest

import vesk._native as n
from vesk._native import Constraint, ConstraintEdit, Edit, Entity, New, NumForm


@pytest.fixture(scope="module")
def nt():
    return pytest.importorskip("_vesk_native_testing")


def valence_of(atom):
    return Constraint.Atom(atom, n.AtomConstraintForm.Valence(NumForm.Lit(4)))


def two_atoms():
    return Constraint.And([valence_of(5), valence_of(7)])


# ---------------------------------------------------------------- New


def test_new_class():
    assert New.__doc__.endswith("A same-kind creation ordinal in an edit sequence.")
    assert New.__text_signature__ == "(index)"
    assert New.index.__doc__ == "Zero-based creation ordinal within the surrounding entity kind."
    assert New(7).index == 7 and New(index=3).index == 3
    assert New(2**64 - 1).index == 2**64 - 1
    assert New(True).index == 1
    assert repr(New(12)) == "New(12)" and repr(New(0)) == "New(0)"
    with pytest.raises(AttributeError):
        New(1).index = 2
    with pytest.raises(TypeError):
        type("Sub", (New,), {})


def test_new_comparison():
    assert New(0) == New(0) and not (New(0) != New(0))
    assert New(0) != New(1) and not (New(0) == New(1))
    assert (New(0) == 0) is False and (New(0) != 0) is True
    assert New(0).__eq__(0) is NotImplemented
    with pytest.raises(TypeError):
        New(1) < New(2)  # noqa: B015
    with pytest.raises(TypeError):
        hash(New(0))
    with pytest.raises(TypeError):
        {New(0): 1}


@pytest.mark.parametrize("arg,exc", [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError),
                                     ("1", TypeError), (None, TypeError)])
def test_new_refuses(arg, exc):
    with pytest.raises(exc) as info:
        New(arg)
    assert "while processing 'index'" in info.value.__notes__


# ---------------------------------------------------------------- HandleLike


@pytest.mark.parametrize("value,debug", [(0, "Id(StereoBondId(0))"), (4294967295, "Id(StereoBondId(4294967295))"),
                                         (True, "Id(StereoBondId(1))"), (False, "Id(StereoBondId(0))")])
def test_handle_like_ids(nt, value, debug):
    assert nt.edit_handle_debug(value) == debug


def test_handle_like_new(nt):
    assert nt.edit_handle_debug(nt.New(5)) == "New(5)"
    assert nt.edit_handle_debug(nt.New(2**64 - 1)) == f"New({2**64 - 1})"
    a = nt.edit_handle_round_trip(nt.New(3))
    assert a == nt.New(3) and type(a) is nt.New
    assert nt.edit_handle_round_trip(nt.New(3)) is not a
    assert nt.edit_handle_round_trip(9) == 9


@pytest.mark.parametrize("value", [-1, 4294967296, 1.5, "0", None, [0], New])
def test_handle_like_refuses(nt, value):
    with pytest.raises(TypeError) as info:
        nt.edit_handle_debug(value, "site")
    lines = str(info.value).splitlines()
    assert lines[0] == "failed to extract enum HandleLike ('New | Id')"
    assert len(lines) == 3 and "New" in lines[1] and "Id" in lines[2]
    assert info.value.__notes__ == ["while processing 'site'"]
    # Without an argument name, no note.
    with pytest.raises(TypeError) as info:
        nt.edit_handle_debug(value)
    assert not hasattr(info.value, "__notes__")


def test_handle_like_runs_index_once_per_arm(nt):
    calls = []

    class Index:
        def __index__(self):
            calls.append(1)
            return 4

    assert nt.edit_handle_debug(Index()) == "Id(StereoBondId(4))"
    assert calls == [1]


# ---------------------------------------------------------------- ConstraintEdit


def test_constraint_edit_class():
    assert ConstraintEdit.__doc__.endswith("A handle-aware molecule constraint used by standalone edit entries.")
    assert ConstraintEdit.__text_signature__ == "(constraint, *, handles=None)"
    c = ConstraintEdit(valence_of(1))
    assert repr(c) == "ConstraintEdit(...)"
    assert repr(ConstraintEdit(two_atoms(), handles={Entity.Atom(5): New(0), Entity.Atom(7): 1})) == (
        "ConstraintEdit(...)")
    assert [name for name in vars(ConstraintEdit) if not name.startswith("_")] == []
    with pytest.raises(TypeError):
        hash(c)
    with pytest.raises(TypeError):
        c < c  # noqa: B015
    assert (c == valence_of(1)) is False and c != valence_of(1)
    with pytest.raises(TypeError):
        ConstraintEdit(valence_of(1), {})


def test_constraint_edit_equality():
    c = two_atoms()
    plain = ConstraintEdit(c)
    assert plain == ConstraintEdit(c, handles=None)
    assert plain == ConstraintEdit(c, handles={Entity.Atom(5): 5, Entity.Atom(7): 7})
    # Entries for entities the constraint does not name are ignored.
    assert plain == ConstraintEdit(c, handles={Entity.Atom(5): 5, Entity.Atom(7): 7, Entity.Atom(9): New(0),
                                               Entity.Bond(5): 1})
    # Only the handles matter, not the ids of the constraint.
    renamed = ConstraintEdit(Constraint.And([valence_of(1), valence_of(2)]),
                             handles={Entity.Atom(1): 5, Entity.Atom(2): 7})
    assert renamed == plain
    assert ConstraintEdit(c, handles={Entity.Atom(5): New(5), Entity.Atom(7): 7}) != plain
    # A dict subclass is a dict.
    class Handles(dict):
        pass

    assert ConstraintEdit(c, handles=Handles({Entity.Atom(5): 5, Entity.Atom(7): 7})) == plain


def test_constraint_edit_matches_the_native_value(nt):
    c = nt.Constraint.And([nt.Constraint.Atom(a, nt.AtomConstraintForm.Valence(nt.NumForm.Lit(4))) for a in (5, 7)])
    made = nt.ConstraintEdit(c, handles={nt.Entity.Atom(5): nt.New(0), nt.Entity.Atom(7): 2})
    assert made == nt.native_constraint_edit(1)
    assert nt.native_constraint_edit_debug(made) == nt.native_constraint_edit_debug(nt.native_constraint_edit(1))
    one = nt.ConstraintEdit(nt.Constraint.Atom(1, nt.AtomConstraintForm.Valence(nt.NumForm.Lit(4))))
    assert one == nt.native_constraint_edit(0)
    assert nt.native_constraint_edit(0) is not nt.native_constraint_edit(0)


def test_shared_handle_takes_one_position(nt):
    c = nt.Constraint.And([nt.Constraint.Atom(a, nt.AtomConstraintForm.Valence(nt.NumForm.Lit(4))) for a in (5, 7)])
    shared = nt.ConstraintEdit(c, handles={nt.Entity.Atom(5): nt.New(0), nt.Entity.Atom(7): nt.New(0)})
    text = nt.native_constraint_edit_debug(shared)
    assert "atom_handles: [New(0)]" in text
    split = nt.ConstraintEdit(c, handles={nt.Entity.Atom(5): nt.New(0), nt.Entity.Atom(7): nt.New(1)})
    assert "atom_handles: [New(0), New(1)]" in nt.native_constraint_edit_debug(split)
    assert shared != split


def test_missing_handles():
    with pytest.raises(ValueError) as info:
        ConstraintEdit(two_atoms(), handles={Entity.Atom(5): New(0)})
    assert str(info.value) == "missing handle for atom 7"
    # The first missing entity in family, then id order.
    with pytest.raises(ValueError, match="^missing handle for atom 5$"):
        ConstraintEdit(two_atoms(), handles={})
    bond = Constraint.Bond(3, n.BondConstraintForm.Aromatic(n.BooleanForm.Lit(True)))
    with pytest.raises(ValueError, match="^missing handle for bond 3$"):
        ConstraintEdit(Constraint.And([bond, valence_of(1)]), handles={Entity.Atom(1): 0, Entity.Bond(4): 0})
    # An entry of another family with the same id does not stand in.
    with pytest.raises(ValueError, match="^missing handle for atom 5$"):
        ConstraintEdit(valence_of(5), handles={Entity.Bond(5): 0})


def test_constraint_naming_no_entity():
    c = Constraint.Molecule(n.MoleculeConstraint.Connected(None))
    assert ConstraintEdit(c, handles={}) == ConstraintEdit(c)


@pytest.mark.parametrize(
    "make,exc,arg",
    [
        (lambda: ConstraintEdit(n.MoleculeConstraint.Connected(None)), TypeError, "constraint"),
        (lambda: ConstraintEdit(None), TypeError, "constraint"),
        (lambda: ConstraintEdit(n.AtomConstraintForm.Valence(NumForm.Lit(1))), TypeError, "constraint"),
        (lambda: ConstraintEdit(valence_of(1), handles=[(Entity.Atom(1), 0)]), TypeError, "handles"),
        (lambda: ConstraintEdit(valence_of(1), handles={1: 0}), TypeError, "handles"),
        (lambda: ConstraintEdit(valence_of(1), handles={Entity.Atom(1): -1}), TypeError, "handles"),
        (lambda: ConstraintEdit(valence_of(1), handles={Entity.Atom(1): "0"}), TypeError, "handles"),
    ],
)
def test_constraint_edit_errors_name_the_argument(make, exc, arg):
    with pytest.raises(exc) as info:
        make()
    assert info.value.__notes__ == [f"while processing '{arg}'"]


def test_handles_dict_changed_while_converting():
    c = two_atoms()
    handles = {}

    class Sneaky:
        def __index__(self):
            handles.clear()
            handles[Entity.Atom(99)] = 0
            return 7

    handles[Entity.Atom(5)] = 5
    handles[Entity.Atom(7)] = Sneaky()
    assert ConstraintEdit(c, handles=handles) == ConstraintEdit(c)


def test_constraint_edit_in_an_edit():
    ce = ConstraintEdit(two_atoms(), handles={Entity.Atom(5): New(0), Entity.Atom(7): 1})
    add = Edit.AddMoleculeConstraint(ce)
    assert add.constraint is ce
    assert add == Edit.AddMoleculeConstraint(ConstraintEdit(two_atoms(), handles={Entity.Atom(5): New(0),
                                                                                   Entity.Atom(7): 1}))
    assert add != Edit.RemoveMoleculeConstraint(ce)
    assert add != Edit.AddMoleculeConstraint(ConstraintEdit(two_atoms()))
