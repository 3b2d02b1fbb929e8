"""Errors that name their subject: the atom, bond, field, index or parameter
that went wrong, for the mistakes users meet most."""

import re

import pytest

from vesk._native import (
    AtomForm, AtomUpdate, ChemistryModel, Correspondence, Edits, Element, HashedFingerprintConfig, Molecule,
    PatternFingerprintConfig, Reaction, RingLimits, SmilesIoConfig, StructuralFingerprintConfig, ValenceModel,
)
from vesk import ContradictionError, ParseError, TransactionError, UnderdeterminedError


def message(exc_info):
    return str(exc_info.value)


# A valence no table state takes names the atom, its element and charge, and
# its bonds (and stated hydrogens).
@pytest.mark.parametrize("smiles, named", [
    ("C[Mg](C)(C)C", "AtomId(1) (element Mg, charge 0): the valence table has no state for 4 bonds"),
    ("CC(C)(C)(C)C", "AtomId(1) (element C, charge 0): the valence table has no state for 5 bonds"),
    ("CN(C)(C)(C)(C)C", "AtomId(1) (element N, charge 0): the valence table has no state for 6 bonds"),
    ("F[Si](F)(F)(F)(F)(F)F", "AtomId(1) (element Si, charge 0): the valence table has no state for 7 bonds"),
    ("[CH5]", "AtomId(0) (element C, charge 0): the valence table has no state for 0 bonds and 5 hydrogens"),
    ("C(C)(C)(C)(C)C", "AtomId(0) (element C, charge 0): the valence table has no state for 5 bonds"),
    ("Cl[Ti](Cl)(Cl)(Cl)(Cl)Cl", "AtomId(1) (element Ti, charge 0): the valence table has no state for 6 bonds"),
    # Bonds of higher order are counted as bonds, with their total order.
    ("C=O=C", "AtomId(1) (element O, charge 0): the valence table has no state for 2 bonds of total order 4"),
    ("CO(C)=O", "AtomId(1) (element O, charge 0): the valence table has no state for 3 bonds of total order 4"),
    ("C1=CC=C2C(=C1)=NC=C2",
     "AtomId(4) (element C, charge 0): the valence table has no state for 3 bonds of total order 5"),
    ("N1[CH](=S)N(C=N1)C",
     "AtomId(1) (element C, charge 0): the valence table has no state for 3 bonds of total order 4 and 1 hydrogen"),
    ("C#[Mg]", "AtomId(1) (element Mg, charge 0): the valence table has no state for 1 bond of total order 3"),
])
def test_no_matching_valence_state_names_the_atom(smiles, named):
    with pytest.raises(ContradictionError) as e:
        Molecule.from_smiles(smiles)
    assert message(e) == "no matching valence state for " + named
    with pytest.raises(ContradictionError) as e:
        Reaction.from_reaction_smiles(smiles + ">>C")
    assert message(e) == "reactants: no matching valence state for " + named


# An underdetermined resolution names what it left open.
@pytest.mark.parametrize("smiles, io_config, model, left_open", [
    ("*C", None, None, "element of AtomId(0)"),
    ("C*.*", None, None, "element of AtomId(1); element of AtomId(2)"),
    ("C~C", SmilesIoConfig.lenient(), None, "order of BondId(0) between AtomId(0) and AtomId(1)"),
])
def test_underdetermined_names_what_is_open(smiles, io_config, model, left_open):
    with pytest.raises(UnderdeterminedError) as e:
        Molecule.from_smiles(smiles, io_config=io_config, chemistry_model=model)
    assert message(e) == "resolution underdetermined; left open: " + left_open
    assert e.value.args == (message(e),)
    assert hasattr(e.value, "report")


def test_underdetermined_lists_at_most_four():
    with pytest.raises(UnderdeterminedError) as e:
        Molecule.from_smiles("*.*.*.*.*.*")
    assert message(e) == ("resolution underdetermined; left open: element of AtomId(0); element of AtomId(1); "
                          "element of AtomId(2); element of AtomId(3); and 2 more")


def test_aromatic_bond_outside_every_system_is_named():
    with pytest.raises(ContradictionError) as e:
        Molecule.from_smiles("c1ccccc1:C")
    # The resolver's words follow what the text wrote there and what to write instead.
    assert re.fullmatch(r"':' at position 8 is an aromatic bond next to an atom written in upper case, which is not "
                        r"aromatic: write aromatic atoms in lower case, or a single or double bond; "
                        r"discharge: aromatic bond BondId\(6\) between AtomId\(\d\) and AtomId\(6\) lies outside "
                        r"every aromatic system: Bond\(BondId\(6\), Aromatic\(Lit\(true\)\)\)", message(e)), message(e)


# The failing string, the offset in it where reading stopped, and where the
# string starts in the document.
@pytest.mark.parametrize("text, named", [
    ('{:atoms ["C" "Q"]}', 'atom: expected atom element in "Q" at offset 0 (the string starts at byte 13)'),
    ('{:atoms ["C"\n "C" "Xx#c+"]}',
     'atom: expected atom element in "Xx#c+" at offset 0 (the string starts at byte 18)'),
    ('{:atoms ["C#c!0"]}', 'atom: syntax error in "C#c!0" at offset 3 (the string starts at byte 9)'),
    ('{:atoms ["N#h2#c+#h3"]}',
     'atom: duplicate atom predicate: #h in "N#h2#c+#h3" at offset 7 (the string starts at byte 9)'),
    ('{:atoms ["C" "C"] :bonds [[0 1 "q"]]}', 'bond: syntax error in "q" at offset 0 (the string starts at byte 31)'),
    ('{:atoms ["C" "C"] :bonds [[0 1 "2 #a #R(x)"]]}',
     'bond: trailing input: "(x)" in "2 #a #R(x)" at offset 7 (the string starts at byte 31)'),
])
def test_molecule_document_names_the_failing_string_and_where(text, named):
    with pytest.raises(ParseError) as e:
        Molecule.parse(text)
    assert message(e) == "EDN parse: " + named


def test_update_precondition_names_the_atom_and_field():
    m = Molecule.from_smiles("CCO")
    e = Edits()
    e.update_atom(2, AtomForm(Element("O"), charge=1), AtomUpdate(charge=0))
    with pytest.raises(TransactionError) as exc:
        m.edit().transact(e)
    assert message(exc) == "precondition failed: old state does not match current (atom 2, field charge)"


@pytest.mark.parametrize("index", [3, 10, -4, 2**63 - 1, 2**63, 2**64, -(2**63), -(2**63) - 1, -(2**70)])
def test_views_index_out_of_range_names_id_and_count(index):
    m = Molecule.from_smiles("CCO")
    with pytest.raises(IndexError) as e:
        m.atoms[index]
    assert message(e) == f"atom id {index} out of range for 3 atoms"
    with pytest.raises(IndexError) as e:
        m.bonds[index]
    assert message(e) == f"bond id {index} out of range for 2 bonds"
    with pytest.raises(IndexError):
        m.atoms[index] = m.atoms[0].form() if hasattr(m.atoms[0], "form") else AtomForm(Element("C"))
    # Valid Python indices still work, from the end too.
    assert m.atoms[-3].id == 0 and m.atoms[2].id == 2


def test_empty_family_index():
    m = Molecule.from_smiles("C")
    with pytest.raises(IndexError) as e:
        m.bonds[0]
    assert message(e) == "bond id 0 out of range for 0 bonds"
    with pytest.raises(IndexError) as e:
        m.atoms[1]
    assert message(e) == "atom id 1 out of range for 1 atom"


@pytest.mark.parametrize("text, at", [("CCO>CC=O", 3), ("C>N", 1), (">", 0), ("CC>>C>", None)])
def test_lone_reaction_arrow_position(text, at):
    with pytest.raises(ParseError) as e:
        Reaction.from_reaction_smiles(text)
    if at is not None:
        assert message(e) == f"Missing reaction arrow at position {at}"


@pytest.mark.parametrize("make, text", [
    (lambda: HashedFingerprintConfig.Morgan(radius=-1), "radius must be an integer from 0 to 4294967295, got -1"),
    (lambda: HashedFingerprintConfig.Morgan(radius=2**32),
     "radius must be an integer from 0 to 4294967295, got 4294967296"),
    (lambda: HashedFingerprintConfig.Ecfp(radius=-3), "radius must be an integer from 0 to 4294967295, got -3"),
    (lambda: Molecule.from_smiles("CCO").hashed_fingerprint(config=HashedFingerprintConfig.Morgan()).fold(-1),
     "width must be an integer from 1 to 18446744073709551615, got -1"),
    (lambda: Molecule.from_smiles("CCO").hashed_fingerprint(config=HashedFingerprintConfig.Morgan()).fold(2**64),
     "width must be an integer from 1 to 18446744073709551615, got 18446744073709551616"),
    (lambda: StructuralFingerprintConfig(max_bonds=-1), "max_bonds must be an integer from 0 to 4294967295, got -1"),
    (lambda: StructuralFingerprintConfig(max_bonds=2**32),
     "max_bonds must be an integer from 0 to 4294967295, got 4294967296"),
    (lambda: PatternFingerprintConfig(width=2**63),
     "width must be an integer from 1 to 9223372036854775807, got 9223372036854775808"),
    (lambda: PatternFingerprintConfig(width=-(2**70)),
     "width must be an integer from 1 to 9223372036854775807, got -1180591620717411303424"),
])
def test_parameters_out_of_range_name_themselves(make, text):
    with pytest.raises(OverflowError) as e:
        make()
    assert message(e) == text


@pytest.mark.parametrize("bad", [2**32, -1, 2**70])
def test_edit_ids_out_of_range_name_the_id_and_range(bad):
    e = Edits()
    with pytest.raises(TypeError) as exc:
        e.update_atom(bad, AtomForm(Element("C")), AtomUpdate(charge=1))
    assert f"id must be an integer from 0 to 4294967295, got {bad}" in message(exc)
    with pytest.raises(TypeError) as exc:
        e.remove_topology([bad], [])
    assert f"id must be an integer from 0 to 4294967295, got {bad}" in message(exc)
    assert len(e) == 0


# A pattern width within the integer range but not positive keeps its own
# error; so does a structural fingerprint at the largest fragment size.
@pytest.mark.parametrize("width", [0, -1, -(2**63)])
def test_pattern_width_not_positive(width):
    with pytest.raises(ValueError) as e:
        PatternFingerprintConfig(width=width)
    assert message(e) == "width must be positive"


def test_largest_integer_parameters_are_taken():
    assert StructuralFingerprintConfig(max_bonds=2**32 - 1).max_bonds == 2**32 - 1
    assert PatternFingerprintConfig(width=2**63 - 1).width == 2**63 - 1


# Ids and bounds that do not fit their integer type name themselves and their
# range, with the OverflowError of the other integer parameters: the ids of
# correspondences, deltas and counted feature sets, and the ring limits.
def _deltas():
    import vesk._native as n

    c = AtomForm(Element("C"))
    single = n.BondForm.parse("1")
    return {
        "atom-add": lambda bad: n.AtomDelta.Add(bad, c),
        "atom-remove": lambda bad: n.AtomDelta.Remove(bad, c),
        "bond-id": lambda bad: n.BondDelta.Add(bad, (0, 1), single),
        "bond-atom": lambda bad: n.BondDelta.Add(0, (0, bad), single),
        "dative-acceptor": lambda bad: n.DativeBondDelta.Add(0, [1], bad, n.DativeBondForm.parse("*")),
    }


_U32 = "4294967295"
_U64 = "18446744073709551615"
_U128 = "340282366920938463463374607431768211455"


def _counted():
    return Molecule.from_smiles("CCO").counted_hashed_fingerprint(config=HashedFingerprintConfig.Morgan())


@pytest.mark.parametrize("make, name, top, bad", [
    (lambda bad: Correspondence([(0, bad)], 2, 2), "id", _U64, -1),
    (lambda bad: Correspondence([(bad, 0)], 2, 2), "id", _U64, 2**64),
    (lambda bad: Correspondence([], bad, 2), "left_count", _U64, -1),
    (lambda bad: Correspondence([], 2, bad), "right_count", _U64, 2**64),
    (lambda bad: Correspondence([(0, 0)], 1, 1).right_of(bad), "id", _U64, -5),
    (lambda bad: Correspondence([(0, 0)], 1, 1).left_of(bad), "id", _U64, 2**70),
    *[(lambda bad, f=f: _deltas()[f](bad), "id", _U32, bad) for f in ("atom-add", "atom-remove", "bond-id",
                                                                     "bond-atom", "dative-acceptor")
      for bad in (-1, 2**32)],
    (lambda bad: _counted().count(bad), "id", _U128, -1),
    (lambda bad: _counted().count(bad), "id", _U128, 2**128),
    *[(lambda bad, f=f: RingLimits(**{f: bad}), f, _U64, bad)
      for f in ("min_ring_size", "max_ring_size", "max_ring_count", "max_unions") for bad in (-1, 2**64)],
])
def test_ids_and_bounds_out_of_range_name_themselves(make, name, top, bad):
    with pytest.raises(OverflowError) as e:
        make(bad)
    assert message(e) == f"{name} must be an integer from 0 to {top}, got {bad}"


def test_ids_and_bounds_at_their_limits_are_taken():
    top = 2**64 - 1
    assert Correspondence([(top - 1, 0)], top, 1).right_of(top - 1) == 0
    assert _counted().count(2**128 - 1) == 0
    assert RingLimits(max_ring_size=top).max_ring_size == top
    assert _deltas()["atom-add"](2**32 - 1).id == 2**32 - 1
