"""Integers in the text notation at the edges of their widths: every value a
field holds is read exactly and written back as read; one that does not fit
is refused with the reader's error, never wrapped or clamped into range."""

import pytest

from vesk._native import Edits, IsotopeMassForm, Molecule, NumForm
from vesk import ParseError

U32 = 2**32 - 1
I64_MAX = 2**63 - 1
I64_MIN = -(2**63)


def atom_of(text):
    return Molecule.parse('{:atoms ["%s"]}' % text).atoms[0]


def written_atom(text):
    return Molecule.parse('{:atoms ["%s"]}' % text).render()


# Charge, implicit hydrogens and lone pairs are signed 64-bit numeric forms:
# 2^32 + 1 is not 1, and the largest and smallest 64-bit values are kept.
@pytest.mark.parametrize("field, tag", [
    ("charge", "#c"), ("implicit_hydrogens", "#h"), ("lone_pairs", "#n"),
])
@pytest.mark.parametrize("body, value", [
    ("4294967297", NumForm.Lit(2**32 + 1)),
    ("-4294967297", NumForm.Lit(-(2**32 + 1))),
    ("9223372036854775807", NumForm.Lit(I64_MAX)),
    ("-9223372036854775808", NumForm.Lit(I64_MIN)),
    ("{1,4294967297}", NumForm.LitSet({1, 2**32 + 1})),
    ("{-9223372036854775808,9223372036854775807}", NumForm.LitSet({I64_MIN, I64_MAX})),
    ("(4294967297..)", NumForm.RangeFrom(2**32 + 1)),
    ("(..-4294967297)", NumForm.RangeTo(-(2**32 + 1))),
])
def test_numeric_fields_read_64_bit_values_exactly(field, tag, body, value):
    atom = atom_of("C" + tag + body)
    assert getattr(atom, field) == value
    # Written back as read, and read back again to the same value.
    text = written_atom("C" + tag + body)
    assert getattr(Molecule.parse(text).atoms[0], field) == value


@pytest.mark.parametrize("tag", ["#c", "#h", "#n", "#u", "#s"])
@pytest.mark.parametrize("body", [
    "9223372036854775808", "-9223372036854775809", "18446744073709551616", "18446744073709551617",
    "{1,9223372036854775808}", "(9223372036854775808..)", "(..-9223372036854775809)",
    "9223372036854775808 + 1",
])
def test_numeric_fields_refuse_values_past_64_bits(tag, body):
    text = "C" + tag + body
    with pytest.raises(ParseError) as e:
        atom_of(text)
    # The notation's own error, naming the string and where reading stopped.
    message = str(e.value)
    assert message.startswith("EDN parse: atom: "), message
    assert f'in "{text}" at offset ' in message and message.endswith(" (the string starts at byte 9)"), message


# The isotope is an unsigned 32-bit mass number.
@pytest.mark.parametrize("body, value", [
    ("0", IsotopeMassForm.Lit(0)),
    ("4294967295", IsotopeMassForm.Lit(U32)),
    ("{1,4294967295}", IsotopeMassForm.LitSet({1, U32})),
])
def test_isotope_reads_32_bit_mass_numbers_exactly(body, value):
    assert atom_of("C#i" + body).isotope_mass == value
    assert Molecule.parse(written_atom("C#i" + body)).atoms[0].isotope_mass == value


@pytest.mark.parametrize("body", [
    "4294967296", "4294967297", "18446744073709551616", "{1,4294967296}", "{4294967297}", "-1",
])
def test_isotope_refuses_mass_numbers_past_32_bits(body):
    text = "C#i" + body
    with pytest.raises(ParseError) as e:
        atom_of(text)
    # A number past 64 bits is named as such; one within them is no mass number.
    what = ("invalid value: number 18446744073709551616 at offset 3 is out of the 64-bit range "
            "(-9223372036854775808 to 9223372036854775807)" if body == "18446744073709551616" else "syntax error")
    assert str(e.value) == f'EDN parse: atom: {what} in "{text}" at offset 3 (the string starts at byte 9)'


# A ring size is 8 bits: 256 does not read as a ring size, and the error says so.
@pytest.mark.parametrize("text, error", [
    ("C#R(255)+", None),
    ("C#R(256)+",
     'atom: invalid value: ring size 256 at offset 4 is above 255 in "C#R(256)+" at offset 4 '
     "(the string starts at byte 9)"),
    ("C#R(4294967297)+",
     'atom: invalid value: ring size 4294967297 at offset 4 is above 255 in "C#R(4294967297)+" at offset 4 '
     "(the string starts at byte 9)"),
])
def test_ring_size_is_8_bits(text, error):
    if error is None:
        assert written_atom(text) == '{:atoms ["%s"] :bonds []}' % text
        return
    with pytest.raises(ParseError) as e:
        atom_of(text)
    assert str(e.value) == "EDN parse: " + error


# Entity references: an index past the section is an invalid reference, one
# past 64 bits is no EDN integer; nothing wraps onto an existing entity.
@pytest.mark.parametrize("ref, error", [
    (2**32 + 1, "invalid atom ref: 4294967297 (there are 2 atoms; the value starts at byte 29)"),
    (2**32, "invalid atom ref: 4294967296 (there are 2 atoms; the value starts at byte 29)"),
    (I64_MAX, "invalid atom ref: 9223372036854775807 (there are 2 atoms; the value starts at byte 29)"),
    (2**64 + 1, "invalid number at byte 29"),
    (-1, "value '-1' out of range for usize at <root> (the value starts at byte 29)"),
])
def test_bond_atom_refs_never_wrap(ref, error):
    with pytest.raises(ParseError) as e:
        Molecule.parse('{:atoms ["C" "C"] :bonds [[0 %d "1"]]}' % ref)
    assert str(e.value) == "EDN parse: " + error


# Edit handles of existing entities are 32-bit ids; a {:new n} handle is the
# position of an earlier edit and is read exactly.
@pytest.mark.parametrize("index, error", [
    (U32, None),
    (2**32, "value '4294967296' out of range for u32 at <root> (the payload starts at byte 17)"),
    (2**32 + 1, "value '4294967297' out of range for u32 at <root> (the payload starts at byte 17)"),
    (2**64, "invalid number at byte 18"),
    (-1, "value '-1' out of range for u32 at <root> (the payload starts at byte 17)"),
])
def test_edit_handles_are_32_bit(index, error):
    text = '[{:atom {:modify [%d {:expect "#c0" :update "#c+"}]}}]' % index
    if error is None:
        assert Edits.parse(text).render() == text
        return
    with pytest.raises(ParseError) as e:
        Edits.parse(text)
    assert str(e.value) == "EDN parse: " + error


@pytest.mark.parametrize("index", [U32, 2**32, I64_MAX])
def test_new_handles_read_exactly(index):
    text = "[{:bond {:add [{:new %d} 0 :single]}}]" % index
    assert Edits.parse(text).render() == text
