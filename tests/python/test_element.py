import pytest

from vesk import _native
from vesk._native import Element


def test_shape():
    assert Element.__doc__ == "A chemical element (periodic-table entry)."
    assert Element.__text_signature__ == "(symbol)"
    assert Element.from_atomic_number.__doc__ == "Construct from atomic number (1–118)."
    assert Element.from_atomic_number.__text_signature__ == "(number)"
    assert Element.symbol.__doc__ == "IUPAC element symbol."
    assert Element.atomic_number.__doc__ == "Atomic number (proton count)."


@pytest.mark.parametrize("text", ["cl", "CL", "Cl", "cL"])
def test_symbol_case_is_ignored(text):
    e = Element(text)
    assert e == Element("Cl") and hash(e) == hash(Element("Cl"))
    assert e.symbol == "Cl" and repr(e) == "Element('Cl')" and e.atomic_number == 17


@pytest.mark.parametrize("text", ["", " C", "C1", "Xx", "Uue", "C ", "é"])
def test_bad_symbols(text):
    with pytest.raises(ValueError) as info:
        Element(text)
    assert str(info.value) == f"invalid element symbol: {text}"


def test_atomic_numbers():
    for z in range(1, 119):
        e = Element.from_atomic_number(z)
        assert e.atomic_number == z and Element(e.symbol) == e
        assert eval(repr(e), vars(_native)) == e
    assert Element.from_atomic_number(118).symbol == "Og"
    assert Element.from_atomic_number(6) == Element("c")
    for z in (0, 119, 255):
        with pytest.raises(ValueError, match=f"^invalid atomic number: {z}$"):
            Element.from_atomic_number(z)
    for z, exc in [(256, OverflowError), (-1, OverflowError), (1.0, TypeError)]:
        with pytest.raises(exc) as info:
            Element.from_atomic_number(z)
        assert info.value.__notes__ == ["while processing 'number'"]


def test_comparisons_and_hash():
    c = Element("C")
    assert c != "C" and c != 6 and not (c == 6)
    with pytest.raises(TypeError):
        c < Element("N")
    with pytest.raises(TypeError) as info:
        Element(6)
    assert info.value.__notes__ == ["while processing 'symbol'"]
    assert len({Element.from_atomic_number(z) for z in range(1, 119)} | {Element("h")}) == 118
    # SipHash-1-3 (zero keys) of the element number as an 8-byte word.
    from vesk._native import Element as E
    assert hash(E("H")) != hash(E("He"))
