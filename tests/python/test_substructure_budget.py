"""The substructure search's budget of steps: past it, substructure_matches and reaction application end with
InvalidStructureError naming the budget and both sizes; a pattern whose relations the host lacks is not searched."""

import random

import pytest

from vesk import InvalidStructureError, Molecule, Reaction, SubstructureSearchConfig
from vesk import SubgraphIsomorphismAlgorithm as SIA
from vesk import SubstructureMatchAlgorithm as SMA

MATCHERS = [SIA.Vf2(), SIA.Ri(), SIA.Vf2Rdkit(), SIA.RayKirsch()]
MODES = [SMA.GraphAndOverlays(), SMA.Incidence()]


def config(matcher, mode):
    return SubstructureSearchConfig(match_algorithm=mode, subgraph_isomorphism_algorithm=matcher)


def atom_maps(matches):
    return sorted(tuple(m.atoms.matched_pairs) for m in matches)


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


@pytest.mark.parametrize("mode", MODES, ids=str)
@pytest.mark.parametrize("matcher", MATCHERS, ids=str)
def test_self_matches_of_chains_and_polymers(matcher, mode):
    # A chain has two self-matches; a poly(cyclohexylene) has two per ring
    # flip, 2^334 here, so its list ends at the match limit, found at once
    # rather than after every wrong start was followed to the far end.
    chain = Molecule.from_smiles("C" * 2000)
    assert len(chain.substructure_matches(chain, config=config(matcher, mode))) == 2
    polymer = Molecule.from_smiles("C1CCC(CC1)" * 333)
    with pytest.raises(MemoryError, match=r"^substructure search exceeded its limit of \d+ matches"):
        polymer.substructure_matches(polymer, config=config(matcher, mode))


def shared_smiles(shared_data, name, count):
    with shared_data(f"molecules/{name}").open() as f:
        return [line.split()[0] for line, _ in zip(f, range(count)) if line.strip()]


def test_every_matcher_finds_the_same_matches(shared_data):
    # Queries in hosts, and each host in itself and in a copy with its atoms
    # renumbered (where every atom must keep its degree): every matcher under
    # both searches gives the default's matches, whatever its order.
    chem = pytest.importorskip("rdkit.Chem")
    rng = random.Random(94)
    queries = [Molecule.from_smiles(s) for s in rng.sample(shared_smiles(shared_data, "queries.txt", 400), 12)]
    host_smiles = rng.sample(shared_smiles(shared_data, "znp50k.smi", 400), 8)
    hosts = [Molecule.from_smiles(s) for s in host_smiles]
    pairs = [(q, h) for q in queries for h in hosts]
    for s, h in zip(host_smiles, hosts):
        chem.rdBase.SeedRandomNumberGenerator(rng.randrange(1 << 30))
        shuffled = chem.MolToSmiles(chem.MolFromSmiles(s), canonical=False, doRandom=True)
        pairs += [(h, h), (h, Molecule.from_smiles(shuffled))]
        assert h.substructure_matches(h)
    for pattern, host in pairs:
        expected = atom_maps(pattern.substructure_matches(host))
        for matcher in [*MATCHERS, SIA.Ullmann(), SIA.ArcMatch(3)]:
            for mode in MODES:
                got = atom_maps(pattern.substructure_matches(host, config=config(matcher, mode)))
                assert got == expected, (str(pattern), str(host), matcher, mode)


def test_the_budget_stops_growing_past_its_cap():
    # A 9,599-atom poly(cyclohexylene) ending in a five-ring has no match in the
    # 9,600-atom one ending in a six-ring, but about 2^1599 partial ones (each
    # ring fits either way round): the search ends at the cap of 3 * 2^25 steps,
    # not at 2^26 + 64 * 9599 * 9600.
    pattern = Molecule.from_smiles("C1CCC(CC1)" * 1599 + "C1CCCC1")
    host = Molecule.from_smiles("C1CCC(CC1)" * 1599 + "C1CCCCC1")
    for options in ({}, {"config": config(SIA.Ri(), SMA.Incidence())}):
        with pytest.raises(InvalidStructureError) as e:
            pattern.substructure_matches(host, **options)
        assert e.value.args == ("substructure search exceeded its budget of 100663296 steps (pattern of 9599 atoms, "
                                "host of 9600 atoms)",)


@pytest.mark.parametrize("mode", MODES, ids=str)
@pytest.mark.parametrize("matcher", MATCHERS, ids=str)
def test_a_short_polymer_ending_in_another_ring_has_no_match(matcher, mode):
    pattern = Molecule.from_smiles("C1CCC(CC1)" * 6 + "C1CCCC1")
    host = Molecule.from_smiles("C1CCC(CC1)" * 6 + "C1CCCCC1")
    assert pattern.substructure_matches(host, config=config(matcher, mode)) == []


# The matchers by number, as the test hook takes them (ArcMatch with a path length of 0).
MATCHER_NUMBERS = {"Vf2": 0, "Ullmann": 1, "Ri": 2, "ArcMatch(0)": 3, "Vf2Rdkit": 4, "RayKirsch": 5}


def ring(n):
    return "C1" + "C" * (n - 2) + "C1"


def diamond(width, length):
    """SMILES of bare carbons on the sites of a diamond lattice (coordinates in quarters of the cubic cell, of one
    parity, summing to 0 or 3 modulo 4) in a box of length x width x width quarters, bonded a quarter apart along the
    body diagonals. Atoms go along the length; a bond to any atom but the next or previous is a ring bond."""
    sites = [(x, y, z) for x in range(length) for y in range(width) for z in range(width)
             if x % 2 == y % 2 == z % 2 and (x + y + z) % 4 in (0, 3)]
    number = {s: i for i, s in enumerate(sites)}
    partners = [set() for _ in sites]
    for (x, y, z), i in number.items():
        for dx, dy, dz in ((1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)):
            j = number.get((x + dx, y + dy, z + dz)) if (x + y + z) % 4 == 0 else None
            if j is not None:
                partners[i].add(j)
                partners[j].add(i)
    labels, free, out = {}, list(range(99, 0, -1)), []
    for i in range(len(sites)):
        out.append("C" if i == 0 or i - 1 in partners[i] else ".C")
        closed = []
        for j in sorted(partners[i] - {i - 1, i + 1}):
            label = labels.pop((j, i)) if j < i else free.pop()
            if j < i:
                closed.append(label)
            else:
                labels[(i, j)] = label
            out.append(str(label) if label < 10 else f"%{label}")
        free = sorted(free + closed, reverse=True)
    return "".join(out)


@pytest.mark.parametrize("name", MATCHER_NUMBERS)
def test_long_self_matches_end_at_the_budget(name):
    # A ring of 400 atoms has 800 self-matches of 400 atoms each, far past a
    # budget of 200,000 steps with every matcher over both graphs, and so has a
    # diamond cut past one of 2,000: each search ends with the budget's error.
    nt = pytest.importorskip("_vesk_native_testing")
    cases = [(ring(400), 200_000, 400), (diamond(12, 24), 2_000, 432)]
    for smiles, budget, atoms in cases:
        m = nt.Molecule.from_smiles(smiles)
        for incidence in (False, True):
            with pytest.raises(Exception) as e:
                nt.substructure_search_budgeted(m, m, budget, MATCHER_NUMBERS[name], incidence)
            assert type(e.value).__name__ == "InvalidStructureError"
            assert e.value.args == (f"substructure search exceeded its budget of {budget} steps (pattern of {atoms} "
                                    f"atoms, host of {atoms} atoms)",)


@pytest.mark.parametrize("mode", MODES, ids=str)
def test_small_rings_and_diamond_cuts_keep_their_matches(mode):
    # Well inside the budget every matcher finds every self-match: 2n for a
    # ring of n atoms, and for a diamond cut its automorphisms, as RDKit counts
    # them.
    chem = pytest.importorskip("rdkit.Chem")
    for smiles in (ring(12), ring(60), diamond(8, 8), diamond(8, 16)):
        m = Molecule.from_smiles(smiles)
        rd = chem.MolFromSmiles(smiles)
        expected = len(rd.GetSubstructMatches(rd, uniquify=False, maxMatches=10**6))
        for matcher in [*MATCHERS, SIA.Ullmann(), SIA.ArcMatch(0), SIA.ArcMatch(3)]:
            assert len(m.substructure_matches(m, config=config(matcher, mode))) == expected, (smiles, matcher)
