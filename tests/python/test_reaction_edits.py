"""Molecule.apply: an Edits batch applied to a copy of the molecule."""

import pytest

from vesk._native import Edits, InvalidStructureError, Molecule, TransactionError

ADD_N = '[{:atom {:add "N"}} {:bond {:add [2 {:new 0} "1"]}}]'
CHARGE_0 = '[{:atom {:modify [0 {:expect "#c0" :update "#c+"}]}}]'
WRONG_EXPECT = '[{:atom {:modify [0 {:expect "#c+" :update "#c0"}]}}]'
BAD_HANDLE = '[{:atom {:add "C"}} {:bond {:add [{:new 0} {:new 1} "1"]}}]'
PARALLEL_BOND = '[{:bond {:add [0 1 "1"]}}]'


def test_shape():
    assert Molecule.apply.__text_signature__ == "($self, edits)"
    assert Molecule.apply.__doc__ == (
        "Apply a checked edit batch without modifying this molecule.\n\n"
        "Raises `TransactionError` when the edits cannot be applied and `InvalidStructureError` when\n"
        "the modified draft cannot be published as a molecule.")


def test_apply_gives_a_new_molecule_and_changes_nothing():
    m = Molecule.from_smiles("CCO")
    empty = m.apply(Edits())
    assert empty == m and empty is not m
    edits = Edits.parse(ADD_N)
    out = m.apply(edits)
    assert m == Molecule.from_smiles("CCO") and len(out.atoms) == 4 and len(out.bonds) == 3
    assert edits == Edits.parse(ADD_N)
    # The same as the editor's result.
    ed = m.edit()
    ed.transact(Edits.parse(ADD_N))
    assert ed.build() == out
    # Applying again gives the same result again.
    assert m.apply(edits) == out
    assert m.apply(Edits.parse(CHARGE_0)) != m


@pytest.mark.parametrize("text, kind, message", [
    (BAD_HANDLE, TransactionError, "^atom handle 1 is out of range for 1 entries$"),
    (WRONG_EXPECT, TransactionError,
     r"^precondition failed: old state does not match current \(atom 0, field charge\)$"),
    (PARALLEL_BOND, InvalidStructureError, "^bond: parallel bonds on atoms"),
])
def test_apply_failures(text, kind, message):
    m = Molecule.from_smiles("CCO")
    with pytest.raises(kind, match=message) as info:
        m.apply(Edits.parse(text))
    assert len(info.value.args) == 1
    assert m == Molecule.from_smiles("CCO")


@pytest.mark.parametrize("bad", [None, [], Molecule(), "[]"])
def test_apply_refuses_other_classes(bad):
    with pytest.raises(TypeError) as info:
        Molecule().apply(bad)
    assert "while processing 'edits'" in info.value.__notes__
