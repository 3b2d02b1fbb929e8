"""The substructure search's budget of steps: past it, substructure_matches and reaction application end with
InvalidStructureError naming the budget and both sizes; a pattern whose relations the host lacks is not searched."""

import pytest

from vesk import InvalidStructureError, Molecule, Reaction


def hydrogen_bond_ring(n, bonded):
    """n carbons whose hydrogen bonds form one ring, bonded in a chain or not, as a molecule document."""
    atoms = " ".join(['"C"'] * n)
    bonds = " ".join(f'[{i} {i + 1} "1"]' for i in range(n - 1)) if bonded else ""
    hydrogen_bonds = " ".join(f'{{:atoms [{i} {(i + 1) % n}] :attrs "Hbd"}}' for i in range(n))
    return f"{{:atoms [{atoms}] :bonds [{bonds}] :noncovalent-bonds [{hydrogen_bonds}]}}"


def test_relations_the_host_lacks_end_the_search_at_once():
    # Four free carbons have about 10^7 placements in a chain of 60 atoms;
    # the chain has no hydrogen bond for the pattern's, so none is tried.
    pattern = Molecule.parse('{:atoms ["C" "C" "C" "C"] :noncovalent-bonds [{:atoms [0 1] :attrs "Hbd"}]}')
    assert pattern.substructure_matches(Molecule.from_smiles("C" * 60)) == []
    assert list(Molecule.from_smiles("C" * 60).react(Reaction(pattern))) == []


def test_search_past_its_budget():
    # Four free carbons in a ring of hydrogen bonds, in a chain whose hydrogen
    # bonds form one ring through all its atoms: about 60^4 mappings to
    # refuse. Under the test hook's budget of a thousand steps first.
    nt = pytest.importorskip("_vesk_native_testing")
    pattern, host = nt.Molecule.parse(hydrogen_bond_ring(4, False)), nt.Molecule.parse(hydrogen_bond_ring(60, True))
    message = "substructure search exceeded its budget of 1000 steps (pattern of 4 atoms, host of 60 atoms)"
    for call in (lambda: nt.substructure_matches_budgeted(pattern, host, 1000),
                 lambda: nt.apply_budgeted(nt.Reaction(pattern), host, 1000)):
        with pytest.raises(Exception) as e:
            call()
        assert type(e.value).__name__ == "InvalidStructureError"
        assert e.value.args == (message,)
    # The default budget, 2^26 + 64 * 4 * 60 steps, is about a second of this
    # search: the one test that runs it whole.
    with pytest.raises(InvalidStructureError) as e:
        Molecule.parse(hydrogen_bond_ring(4, False)).substructure_matches(Molecule.parse(hydrogen_bond_ring(60, True)))
    assert e.value.args == ("substructure search exceeded its budget of 67124224 steps (pattern of 4 atoms, host "
                            "of 60 atoms)",)


def test_the_budget_stops_growing_past_its_cap():
    # A 9,599-atom poly(cyclohexylene) ending in a five-ring has no match in the
    # 9,600-atom one ending in a six-ring, but about 2^1599 partial ones (each
    # ring fits either way round): the search ends at the cap of 3 * 2^25 steps,
    # not at 2^26 + 64 * 9599 * 9600.
    pattern = Molecule.from_smiles("C1CCC(CC1)" * 1599 + "C1CCCC1")
    host = Molecule.from_smiles("C1CCC(CC1)" * 1599 + "C1CCCCC1")
    with pytest.raises(InvalidStructureError) as e:
        pattern.substructure_matches(host)
    assert e.value.args == ("substructure search exceeded its budget of 100663296 steps (pattern of 9599 atoms, "
                            "host of 9600 atoms)",)
