"""Ring-size constraints whatever the numbering: a one-atom pattern asking for a carbon in two six-membered rings,
matched against a narrow tube numbered layer by layer (each ring's bonds at both ends of the bond list) and against
random 4-regular graphs, in several renumberings, answers as the relevant cycles found by brute force say. Past the
work bound of the ring counts, validation leaves ring constraints undecided and matching ends at its search budget."""

import random

import pytest

from test_tube_rings import matched_atoms, relevant_cycles, simple_cycles
from vesk import InvalidStructureError, Molecule, Solution


def layered_tube(layers):
    """(atom count, bonds) of the (5,5) armchair tube of `layers` layers of ten atoms, atom 10 i + j: the bonds along
    the axis first, then those around it."""
    bonds = [(10 * i + j, 10 * (i + 1) + j) for i in range(layers - 1) for j in range(10)]
    bonds += [(10 * i + j, 10 * i + (j + 1) % 10) for i in range(layers) for j in range(10) if (i + j) % 2 == 0]
    return 10 * layers, bonds


def random_regular(count, degree, seed):
    """(atom count, bonds) of a random simple graph with every atom of `degree` bonds: a random pairing of bond ends,
    its loops and repeated bonds then switched away against random other bonds."""
    rng = random.Random(seed)
    ends = [a for a in range(count) for _ in range(degree)]
    rng.shuffle(ends)
    bonds = [(ends[k], ends[k + 1]) for k in range(0, len(ends), 2)]
    while True:
        seen, bad = set(), []
        for k, (a, b) in enumerate(bonds):
            key = (min(a, b), max(a, b))
            if a == b or key in seen:
                bad.append(k)
            seen.add(key)
        if not bad:
            return count, bonds
        for k in bad:
            j = rng.randrange(len(bonds))
            (a, b), (c, d) = bonds[k], bonds[j]
            bonds[k], bonds[j] = (a, c), (b, d)


def renumbered(graph, seed):
    """The graph with its atoms and bonds shuffled, each bond's ends in a random order, and the new number of each
    atom."""
    count, bonds = graph
    rng = random.Random(seed)
    perm = list(range(count))
    rng.shuffle(perm)
    out = [(perm[a], perm[b]) if rng.random() < 0.5 else (perm[b], perm[a]) for a, b in bonds]
    rng.shuffle(out)
    return (count, out), perm


def document(graph, atom):
    count, bonds = graph
    return Molecule.parse("{:atoms [" + " ".join([f'"{atom}"'] * count) + "] :bonds ["
                          + " ".join(f'[{a} {b} "1"]' for a, b in bonds) + "]}")


def relevant_until_spanned(count, bonds):
    """The relevant cycles of a connected graph, by brute force: cycles of each length in turn, kept when
    independent over GF(2) of the shorter ones, until they span the cycle space."""
    dimension = len(bonds) - count + 1
    longest = 3
    while True:
        cycles = relevant_cycles(count, bonds, longest)
        basis = {}
        for _, edges in cycles:
            v = sum(1 << k for k in edges)
            while v and v.bit_length() - 1 in basis:
                v ^= basis[v.bit_length() - 1]
            if v:
                basis[v.bit_length() - 1] = v
        if len(basis) == dimension:
            return cycles
        longest += 1


def per_atom(count, cycles, size):
    """How many of the cycles of `size` atoms hold each atom."""
    out = [0] * count
    for atoms, _ in cycles:
        if len(atoms) == size:
            for a in atoms:
                out[a] += 1
    return out


@pytest.mark.parametrize("seed", [None, 1, 2, 3])
def test_tube_numbered_layer_by_layer_answers_in_any_renumbering(seed):
    # The pattern (two hexagons) on a tube of 1,000 atoms, and the belts around it (20 atoms) on a short one,
    # against brute force in the layered numbering; a renumbering moves the matches with the atoms.
    for layers, size, longest in ((100, 6, 6), (4, 20, 20)):
        graph = layered_tube(layers)
        count, bonds = graph
        cycles = relevant_cycles(count, bonds, longest) if longest > 6 else simple_cycles(count, bonds, 6)
        rings = per_atom(count, cycles, size)
        perm = list(range(count))
        if seed is not None:
            graph, perm = renumbered(graph, seed)
        host = document(graph, "C")
        for k in sorted(set(rings)):
            matched = set(matched_atoms(host, size, k))
            got = [a for a in range(count) if perm[a] in matched]
            assert got == [a for a in range(count) if rings[a] == k], (layers, k)
        if layers == 100:
            # Ten atoms at each end lie in two hexagons: twenty matches, as in the issue.
            assert rings.count(2) == 20 and len(matched_atoms(host, 6, 2)) == 20


@pytest.mark.parametrize("seed", [2, 5, 8])
def test_random_regular_graph_answers_the_relevant_cycles(seed):
    # A small random 4-regular graph of carbons, against brute force, in three numberings: every ring size and
    # count that some atom has.
    graph = random_regular(60, 4, seed)
    count, bonds = graph
    cycles = relevant_until_spanned(count, bonds)
    sizes = sorted({len(atoms) for atoms, _ in cycles})
    for numbering in (None, seed, seed + 100):
        g, perm = (graph, list(range(count))) if numbering is None else renumbered(graph, numbering)
        host = document(g, "C#c0#h0")
        for size in sizes:
            rings = per_atom(count, cycles, size)
            for k in sorted(set(rings)):
                matched = set(matched_atoms(host, size, k))
                got = [a for a in range(count) if perm[a] in matched]
                assert got == [a for a in range(count) if rings[a] == k], (numbering, size, k)


def test_larger_random_regular_graph_answers_alike_in_every_numbering():
    # The pattern on a random 4-regular graph of 2,000 carbons: the same atoms in every numbering.
    graph = random_regular(2000, 4, 2)
    want = sorted(matched_atoms(document(graph, "C#c0#h0"), 6, 2))
    assert want
    for seed in (1, 2):
        g, perm = renumbered(graph, seed)
        got = matched_atoms(document(g, "C#c0#h0"), 6, 2)
        assert sorted(perm.index(a) for a in got) == want


def test_ring_constraints_past_the_work_bound_are_left_undecided():
    # A random 6-regular graph of 10,000 sulfur atoms: counting its relevant cycles passes the work bound. Resolving
    # a molecule that asserts a ring count leaves the assertion in place, as it leaves any constraint it cannot
    # decide, even a false one (no atom there lies in fifty six-membered rings); on a small graph the same false
    # assertion is a contradiction.
    count, bonds = random_regular(10_000, 6, 3)
    atoms = ['"S#c0#h0#R(6)50"'] + ['"S#c0#h0"'] * (count - 1)
    m = Molecule.parse("{:atoms [" + " ".join(atoms) + "] :bonds ["
                       + " ".join(f'[{a} {b} "1"]' for a, b in bonds) + "]}")
    solution = m.resolve()
    assert isinstance(solution, Solution.Determined)
    assert len(solution.molecule.atoms[0].constraints) == 1
    small_count, small_bonds = random_regular(40, 6, 3)
    small = Molecule.parse("{:atoms [" + " ".join(['"S#c0#h0#R(6)50"'] + ['"S#c0#h0"'] * (small_count - 1))
                           + "] :bonds [" + " ".join(f'[{a} {b} "1"]' for a, b in small_bonds) + "]}")
    assert isinstance(small.resolve(), Solution.Contradictory)


def test_matching_ring_constraints_past_the_work_bound_ends_at_the_search_budget():
    # The same 6-regular graph as a host: the ring counts a ring-size pattern reads pass their bound, and the search
    # ends as when its steps run out, before any atom is tried; a pattern without ring keys is still searched.
    host = document(random_regular(10_000, 6, 3), "S#c0#h0")
    pattern = Molecule.parse('{:atoms ["S"]}')
    pattern.atoms[0].constraints.ring_size_count[6] = 2
    with pytest.raises(InvalidStructureError, match=r"substructure search exceeded its budget of \d+ steps "
                                                    r"\(pattern of 1 atom, host of 10000 atoms\)"):
        pattern.substructure_matches(host)
    assert len(Molecule.parse('{:atoms ["S"]}').substructure_matches(host)) == 10_000


def test_helpers_build_what_they_say():
    count, bonds = random_regular(50, 4, 1)
    degree = [0] * count
    for a, b in bonds:
        degree[a] += 1
        degree[b] += 1
    assert degree == [4] * count and len({(min(a, b), max(a, b)) for a, b in bonds}) == len(bonds)
    count, bonds = layered_tube(3)
    assert count == 30 and len(bonds) == 20 + 15
    assert len(simple_cycles(count, bonds, 6)) == 5
