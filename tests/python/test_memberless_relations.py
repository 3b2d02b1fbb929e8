"""An aromatic system or multicenter bond is known by its member atoms: one without any is refused wherever a
molecule is built (a document, a reaction's pattern, a span's side, an editor, a delta), with the entity named
and, in a document, the byte where its entry starts. Two such systems in one host once reached an internal
failure of reaction application (which follows every entity by its atoms), and the reverse of a reaction that
removed one could not be written; neither can arise now."""

import pytest

from vesk import InvalidStructureError, Molecule, ParseError, Reaction
from vesk._native import (
    AromaticSystemDelta,
    AromaticSystemForm,
    Delta,
    Deltas,
    Edits,
    MulticenterBondDelta,
    MulticenterBondForm,
    ReactionSpan,
)

ETHANE = '{:atoms ["C" "C"] :bonds [[0 1 "1"]]'
NO_ATOMS = "has no member atoms"


# (document, the entity named, which entry of the family in the text is at fault)
@pytest.mark.parametrize("doc,entity,entry", [
    (ETHANE + ' :aromatic-systems [{:atoms [] :attrs "*"}]}', "aromatic system 0", 0),
    (ETHANE + ' :aromatic-systems [{:atoms [0 1] :attrs "*"} {:atoms [] :attrs "*"} {:atoms [] :attrs "*"}]}',
     "aromatic system 1", 1),
    (ETHANE + ' :multicenter-bonds [{:atoms [] :attrs "*"}]}', "multicenter bond 0", 0),
    # An empty electron vector is the right length for no members; the members are still missing.
    (ETHANE + ' :multicenter-bonds [{:atoms [0 1] :attrs "*"} {:atoms [] :attrs "[2]"}]}', "multicenter bond 1", 1),
])
def test_documents_refuse_a_memberless_entry_at_its_place(doc, entity, entry):
    at = doc.index("{:atoms", 1)
    for _ in range(entry):
        at = doc.index("{:atoms", at + 1)
    with pytest.raises(ParseError) as e:
        Molecule.parse(doc)
    assert str(e.value) == f"EDN parse: invalid value: {entity}: has no member atoms (the entry starts at byte {at})"
    # The same entry in a reaction's pattern.
    with pytest.raises(ParseError, match=f"{entity}: {NO_ATOMS}"):
        Reaction.parse("{:lhs %s :deltas [{:bond {:remove 0}}]}" % doc)


def test_an_editor_refuses_to_build_a_memberless_entry():
    host = Molecule.from_smiles("c1ccccc1")
    for add in (lambda e: e.add_aromatic_system([], AromaticSystemForm.parse("*")),
                lambda e: e.add_multicenter_bond([], MulticenterBondForm.parse("*"))):
        edits = Edits()
        add(edits)
        editor = host.edit()
        editor.transact(edits)
        with pytest.raises(InvalidStructureError, match=NO_ATOMS):
            editor.build()
    assert host.aromatic_systems.of([]) is None


def test_a_span_refuses_a_memberless_entry_on_either_side():
    form = AromaticSystemForm.parse("*")
    for sides, side in (((form, form), "lhs"), ((form, None), "lhs"), ((None, form), "rhs")):
        with pytest.raises(ValueError, match=f"^reaction span {side} is not a valid molecule representation: "
                                             f"aromatic system 0: {NO_ATOMS}$"):
            ReactionSpan.from_entries(atoms=[], aromatic_systems=[([], sides)])


LHS = Molecule.parse(ETHANE + "}")


# Deltas naming a memberless entry: every operation on the reaction names the delta.
@pytest.mark.parametrize("delta,message", [
    (Delta.AromaticSystem(AromaticSystemDelta.Add(0, [], AromaticSystemForm.parse("*"))),
     "aromatic system 0 added with no atoms (delta 0)"),
    (Delta.MulticenterBond(MulticenterBondDelta.Add(0, [], MulticenterBondForm.parse("*"))),
     "multicenter bond 0 added with no atoms (delta 0)"),
])
def test_a_memberless_entry_added_by_a_reaction_is_named(delta, message):
    r = Reaction(LHS, Deltas([delta]))
    for call in (lambda: list(Molecule.from_smiles("CC").react(r)), lambda: list(r.apply(LHS)),
                 lambda: r.to_reaction_span(), lambda: r.reverse(), lambda: r.canonicalize()):
        with pytest.raises(InvalidStructureError, match=message.replace("(", r"\(").replace(")", r"\)")):
            call()
