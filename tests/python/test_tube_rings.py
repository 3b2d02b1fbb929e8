"""Rings of narrow carbon nanotubes: the belts around an (n,n) armchair tube, 4n atoms long, come in families of many
equal-length cycles. Ring-size constraints count them without listing them; aromaticity perception lists rings and
stops at its ring budget, leaving the selection open."""

import itertools

import pytest

from vesk import Molecule, UnderdeterminedError


def tube(n, layers):
    """(atom count, bonds) of the (n,n) armchair tube of `layers` layers: 2n zigzag chains along the axis (atom
    r * 2n + c is row r of chain c), neighbouring chains joined on alternate rows."""
    width, rows = 2 * n, 2 * layers
    bonds = []
    for r in range(rows):
        for c in range(width):
            if (c + r) % 2 == 0:
                bonds.append((r * width + c, r * width + (c + 1) % width))
            if r + 1 < rows:
                bonds.append((r * width + c, (r + 1) * width + c))
    return rows * width, bonds


def document(count, bonds):
    """The graph as a molecule document of bare carbons and single bonds."""
    return Molecule.parse("{:atoms [" + " ".join(['"C"'] * count) + "] :bonds ["
                          + " ".join(f'[{a} {b} "1"]' for a, b in bonds) + "]}")


def aromatic_smiles(count, bonds, symbol=lambda i: "c"):
    """Aromatic SMILES of the graph: atoms in order (atom i written symbol(i)), every bond to an atom other than the
    next or previous one written as a ring closure."""
    adjacency = [set() for _ in range(count)]
    for a, b in bonds:
        adjacency[a].add(b)
        adjacency[b].add(a)
    labels, free, out = {}, list(range(1, 100)), []
    for i in range(count):
        text = symbol(i)
        for j in sorted(adjacency[i] - {i - 1, i + 1}):
            if j > i:
                labels[(i, j)] = label = free.pop(0)
            else:
                label = labels.pop((j, i))
                free.insert(0, label)
            text += f"%{label}" if label > 9 else str(label)
        out.append(("" if i == 0 or i - 1 in adjacency[i] else ".") + text)
    return "".join(out)


def simple_cycles(count, bonds, longest):
    """Every simple cycle of at most `longest` atoms, as (atom set, bond set): each found once, from its smallest
    atom."""
    adjacency = [[] for _ in range(count)]
    for k, (a, b) in enumerate(bonds):
        adjacency[a].append((b, k))
        adjacency[b].append((a, k))
    found = {}

    def walk(start, path, used):
        for nxt, k in adjacency[path[-1]]:
            if nxt == start and len(path) >= 3:
                key = frozenset(used | {k})
                found.setdefault(key, frozenset(path))
            elif nxt > start and nxt not in path and len(path) < longest:
                walk(start, path + [nxt], used | {k})

    for s in range(count):
        walk(s, [s], frozenset())
    return [(atoms, edges) for edges, atoms in found.items()]


def relevant_cycles(count, bonds, longest):
    """The relevant cycles of at most `longest` atoms: those independent, over GF(2), of the strictly shorter
    cycles."""
    cycles = sorted(simple_cycles(count, bonds, longest), key=lambda c: len(c[0]))
    basis = {}

    def reduce(v):
        while v and v.bit_length() - 1 in basis:
            v ^= basis[v.bit_length() - 1]
        return v

    out = []
    for _, group in itertools.groupby(cycles, key=lambda c: len(c[0])):
        group = list(group)
        vectors = [sum(1 << k for k in edges) for _, edges in group]
        chosen = [c for c, v in zip(group, vectors) if reduce(v)]
        for c, v in zip(group, vectors):
            if (r := reduce(v)):
                basis[r.bit_length() - 1] = r
        out += chosen
    return out


def matched_atoms(host, size, count):
    pattern = Molecule.parse('{:atoms ["C"]}')
    pattern.atoms[0].constraints.ring_size_count[size] = count
    return sorted(pair[1] for c in pattern.substructure_matches(host) for pair in c.atoms.matched_pairs)


@pytest.mark.parametrize("n, layers, longest", [(2, 4, 8), (3, 3, 12), (4, 2, 16), (5, 2, 20)])
def test_ring_size_counts_of_tubes_are_the_relevant_cycles(n, layers, longest):
    # Hexagons and belts (4n atoms), against every relevant cycle found by brute force.
    count, bonds = tube(n, layers)
    host = document(count, bonds)
    cycles = relevant_cycles(count, bonds, longest)
    assert {len(atoms) for atoms, _ in cycles} == {6, 4 * n}
    assert sum(len(atoms) == 6 for atoms, _ in cycles) == 2 * n * (layers - 1)
    for size in (6, 4 * n):
        per_atom = [sum(a in atoms for atoms, _ in cycles if len(atoms) == size) for a in range(count)]
        for k in sorted(set(per_atom)):
            assert matched_atoms(host, size, k) == [a for a in range(count) if per_atom[a] == k], (size, k)


@pytest.mark.parametrize("n", [4, 5])
def test_atoms_in_two_hexagons_of_a_long_tube(n):
    # The pattern on a tube of 1,000 atoms: its belts are counted per family, never listed. Only the
    # hexagons, the only six-cycles, decide: the atoms of the open ends' inner rows lie in two.
    count, bonds = tube(n, 1000 // (4 * n))
    hexagons = [atoms for atoms, _ in simple_cycles(count, bonds, 6)]
    per_atom = [0] * count
    for atoms in hexagons:
        for a in atoms:
            per_atom[a] += 1
    expected = [a for a in range(count) if per_atom[a] == 2]
    assert expected and matched_atoms(document(count, bonds), 6, 2) == expected


@pytest.mark.parametrize("n, layers", [(4, 2), (5, 2), (5, 3)])
def test_short_tube_is_one_aromatic_system(n, layers):
    # Every atom lies in a hexagon of six one-electron carbons: one system of all atoms, belts listed or not.
    count, bonds = tube(n, layers)
    m = Molecule.from_smiles(aromatic_smiles(count, bonds))
    assert [list(s.atom_ids) for s in m.aromatic_systems] == [list(range(count))]


def test_long_narrow_tube_reaches_the_ring_budget():
    # The belts of a (5,5) tube of 2,000 atoms take more than the ring budget to list and compare: the aromatic
    # selection stays open.
    count, bonds = tube(5, 100)
    with pytest.raises(UnderdeterminedError):
        Molecule.from_smiles(aromatic_smiles(count, bonds))


def test_a_tube_past_the_ring_budget_leaves_other_molecules_alone():
    # Giving up on one graph's rings is remembered for that graph alone: the same tube gives up again, a shorter
    # one of the same width (and a molecule read between them) gets its answer.
    long_tube = aromatic_smiles(*tube(5, 100))
    short = tube(5, 3)
    for _ in range(2):
        with pytest.raises(UnderdeterminedError):
            Molecule.from_smiles(long_tube)
        assert len(Molecule.from_smiles("c1ccccc1").aromatic_systems) == 1
        with pytest.raises(UnderdeterminedError):
            Molecule.from_smiles(long_tube)
        m = Molecule.from_smiles(aromatic_smiles(*short))
        assert [list(s.atom_ids) for s in m.aromatic_systems] == [list(range(short[0]))]
