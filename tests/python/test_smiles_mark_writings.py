"""Writings of one molecule that put their '/' and '\\' marks on other bonds read as one molecule, both as read from
the text (lifted, before resolution) and as resolved by `Molecule.from_smiles`: marks next to a double bond inside a
small ring (whose geometry the ring fixes), next to an azo N=N between Kekulé benzene rings, on a bond between two
aromatic ring atoms next to an exocyclic double bond, and around the double bond of a cyclooctene, where they count.

RDKit's random writings of every molecule of the ChEMBL and ZINC sets that holds a mark must read as RDKit's
canonical SMILES of that molecule does. Both are RDKit's writings of one molecule: the original text is not compared,
since RDKit writes every ring it perceives aromatic and vesk does not aromatise Kekulé text.

Random ring systems check which double bonds the marks give a configuration against a plain search for the smallest
ring through each, and the two configurations in and beside rings of four to twelve atoms are one molecule or two as
RDKit has them."""

import random

import _vesk_native_testing as nt
import pytest

from vesk import CanonicalizeLevel, Molecule

L, NL = CanonicalizeLevel, nt.CanonicalizeLevel
READINGS = [
    ("lifted", nt.lift_smiles, [NL.Topology, NL.Constitution, NL.Structure, NL.Full]),
    ("ingested", Molecule.from_smiles, [L.Topology, L.Constitution, L.Structure, L.Full]),
]

ONE_MOLECULE = [
    # A squaraine: the four-membered ring fixes its C=C; the marks are for the two exocyclic C=N.
    ("C\\N=C/1\\C(\\C(=C1O)O)=N\\C", "C/N=C1/C(=N/C)C(O)=C1O"),
    ("C\\N=C/1\\C(\\C(=C1O)O)=N\\[C@@H](Cc2ccc(NC(=O)c3c(Cl)cncc3Cl)cc2)C(=O)O",
     "c1cc(ccc1NC(=O)c1c(cncc1Cl)Cl)C[C@@H](C(=O)O)/N=C1C(O)=C(C\\1=N/C)O"),
    # Azo dyes of the ZINC set, written Kekulé in two atom orders.
    ("OC1=CC(/N=N/C2=C(/N=N/C3=CC=C(Br)C=C3)C=CC(O)=C2)=C(/N=N/C2=CC=C(Br)C=C2)C=C1",
     "C1=CC(Br)=CC=C1/N=N/C1=C(/N=N/C2=C(/N=N/C3=CC=C(Br)C=C3)C=CC(O)=C2)C=C(O)C=C1"),
    ("[O-]C1=CC(/N=N\\C2=C(/N=N\\C3=CC=CC=C3)C=CC(O)=C2)=C(/N=N/C2=CC=CC=C2)C=C1",
     "C1=C(/N=N/C2C=CC([O-])=CC=2/N=N\\C2=C(C=CC(=C2)O)/N=N\\C2C=CC=CC=2)C=CC=C1"),
    # The mark next to an exocyclic double bond on one ring bond or another.
    ("C/N=c1/cccc[nH]1", "c1ccc[nH]/c1=N\\C"),
    # Cyclooctenes: from eight ring atoms on the marks count.
    ("C1CC/C=C\\CCC1", "C1=C\\CCCCCC/1"),
    ("C1CC/C=C/CCC1", "C1=C/CCCCCC/1"),
]

OTHER_MOLECULES = [
    ("C1CC/C=C\\CCC1", "C1CC/C=C/CCC1"),
    ("C\\N=C/1\\C(\\C(=C1O)O)=N\\C", "C\\N=C/1\\C(\\C(=C1O)O)=N/C"),
    ("C1=CC=CC=C1/N=N/C1=CC=CC=C1", "C1=CC=CC=C1/N=N\\C1=CC=CC=C1"),
]


@pytest.mark.parametrize("one,other", ONE_MOLECULE)
@pytest.mark.parametrize("reading,read,levels", READINGS, ids=[r[0] for r in READINGS])
def test_two_writings_read_as_one_molecule(reading, read, levels, one, other):
    a, b = read(one), read(other)
    assert [a.canonical_eq_by(b, lev) for lev in levels] == [True] * 4
    assert a.canonicalize() == b.canonicalize()


@pytest.mark.parametrize("one,other", OTHER_MOLECULES)
@pytest.mark.parametrize("reading,read,levels", READINGS, ids=[r[0] for r in READINGS])
def test_other_configurations_stay_apart(reading, read, levels, one, other):
    """The lifted molecule holds its configurations as constraints, seen at Full only; the resolved one holds
    stereo bonds, seen from Structure on."""
    a, b = read(one), read(other)
    apart_from = 3 if reading == "lifted" else 2
    assert [a.canonical_eq_by(b, lev) for lev in levels] == [i < apart_from for i in range(4)]


def _rdkit():
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem


@pytest.mark.parametrize("name,least", [("chembl20_chiral.smi", 1000), ("znp50k.smi", 12000)])
def test_random_writings_read_as_the_canonical_writing(shared_data, name, least):
    """Five random writings (fixed seeds) of each molecule holding a mark, lifted and ingested, against RDKit's
    canonical SMILES of the molecule read the same way: one Full form."""
    Chem = _rdkit()
    with open(shared_data(f"molecules/{name}")) as f:
        texts = [line.split()[0] for line in f if line.strip()]
    molecules, differ = 0, []
    for seed, smiles in enumerate(texts, 1):
        if "/" not in smiles and "\\" not in smiles:
            continue
        m = Chem.MolFromSmiles(smiles)
        if m is None:
            continue
        molecules += 1
        canonical = Chem.MolToSmiles(m)
        writings = Chem.MolToRandomSmilesVect(m, 5, randomSeed=seed)
        for reading, read, _ in READINGS:
            full = read(canonical).canonicalize()
            differ += [(reading, canonical, w) for w in writings if read(w).canonicalize() != full]
    assert molecules >= least
    assert not differ, f"{len(differ)} writings differ, first: {differ[:3]}"


def _random_marked_text(rng):
    """A random graph of carbons (up to four neighbours where rings are added), some bonds double, one mark on a
    single bond at most ends of the double bonds that can carry a configuration, written from a random depth-first walk: ring labels of one and two
    digits reused as they close, several components. Returns the text and the walk's atom order (text atom i is
    graph atom order[i]) with the marked bonds."""
    n = rng.randint(4, 36)
    adj = [set() for _ in range(n)]
    for i in range(1, n):
        j = rng.randrange(i)
        adj[i].add(j)
        adj[j].add(i)
    for _ in range(rng.randint(0, 4)):
        a, b = rng.sample(range(n), 2)
        if b not in adj[a] and len(adj[a]) < 4 and len(adj[b]) < 4:
            adj[a].add(b)
            adj[b].add(a)
    def key(a, b):
        return min(a, b), max(a, b)

    edges = sorted({key(a, b) for a in range(n) for b in adj[a]})
    double, ends = set(), set()
    for a, b in rng.sample(edges, len(edges)):
        if a not in ends and b not in ends and rng.random() < 0.5:
            double.add((a, b))
            ends |= {a, b}
    marks = {}
    for a, b in double:
        side_a, side_b = adj[a] - {b}, adj[b] - {a}
        if not side_a or not side_b or side_a & side_b:
            continue  # a mark here would stand next to no capable double bond
        for x in (a, b):
            singles = [key(x, y) for y in adj[x] if key(x, y) not in double]
            if singles and rng.random() < 0.9:
                marks.setdefault(rng.choice(singles), rng.choice("/\\"))
    # A depth-first forest; its other bonds are ring closures.
    seen, tree = [False] * n, set()
    roots = []
    for r in rng.sample(range(n), n):
        if seen[r]:
            continue
        roots.append(r)
        stack = [(r, None)]
        while stack:
            x, p = stack.pop()
            if seen[x]:
                continue
            seen[x] = True
            if p is not None:
                tree.add((p, x))
            stack += [(y, x) for y in rng.sample(sorted(adj[x]), len(adj[x])) if not seen[y]]
    free = rng.sample(range(1, 100), 99)
    open_labels, order = {}, []

    def symbol(x, y):
        return "=" if key(x, y) in double else marks.get(key(x, y), "")

    def label(k):
        return str(k) if k < 10 else f"%{k}"

    def write(x):
        order.append(x)
        text = "C"
        for y in rng.sample(sorted(adj[x]), len(adj[x])):
            if (x, y) in tree or (y, x) in tree:
                continue
            if key(x, y) in open_labels:
                k = open_labels.pop(key(x, y))
                text += symbol(x, y) + label(k)
                free.append(k)
            else:
                open_labels[key(x, y)] = k = free.pop(0)
                text += label(k)
        children = [y for y in adj[x] if (x, y) in tree]
        rng.shuffle(children)
        for i, y in enumerate(children):
            branch = symbol(x, y) + write(y)
            text += f"({branch})" if i < len(children) - 1 else branch
        return text

    text = ".".join(write(r) for r in roots)
    return text, order, marks


def _smallest_ring_through(adj, a, b):
    """Atoms of the smallest ring through bond a-b (None when it lies on none): breadth-first, the bond left out."""
    depth, level = {a: 0}, [a]
    while level:
        nxt = []
        for x in level:
            for y in adj[x]:
                if {x, y} == {a, b} or y in depth:
                    continue
                depth[y] = depth[x] + 1
                if y == b:
                    return depth[y] + 1
                nxt.append(y)
        level = nxt
    return None


def test_marks_give_stereo_from_rings_of_eight_atoms_on():
    """Random graphs with rings of every size, fused and bridged, written from random walks: a capable double bond
    whose two ends have a marked p or q neighbour takes a configuration exactly when the smallest ring through it,
    found by a plain search, has eight atoms or more, or when it lies on no ring."""
    rng = random.Random(87)
    sizes, lifted = set(), 0
    for _ in range(1500):
        text, order, marks = _random_marked_text(rng)
        try:
            m = nt.lift_smiles(text)
        except ValueError:  # contradictory marks, or marks next to no capable double bond
            continue
        lifted += 1
        adj = {a.id: set() for a in m.atoms}
        for bond in m.bonds:
            a, b = bond.atom_ids
            adj[a].add(b)
            adj[b].add(a)
        for bond in m.bonds:
            if bond.order.as_lit() != 2:
                continue
            a, b = bond.atom_ids
            side_a, side_b = adj[a] - {b}, adj[b] - {a}
            if not side_a or not side_b or side_a & side_b:
                continue
            marked = all(any((min(order[x], order[y]), max(order[x], order[y])) in marks
                             for y in sorted(adj[x] - {other})[:2]) for x, other in ((a, b), (b, a)))
            size = _smallest_ring_through(adj, a, b)
            sizes.add(size)
            expected = marked and (size is None or size >= 8)
            assert (bond.constraints.cis_trans_stereo is not None) == expected, (text, a, b, size)
    assert lifted > 1000
    assert {4, 5, 6, 7, 8, 9, None} <= sizes


def test_configurations_apart_as_rdkit_has_them():
    """Both configurations of a double bond inside rings of four to twelve atoms and of one leaving such a ring, in
    RDKit's random writings: vesk's readings are one molecule exactly where RDKit's canonical SMILES are one."""
    Chem = _rdkit()
    rng = random.Random(8)
    for k in range(4, 13):
        ring = "C" * (k - 2)
        texts = [f"F{x}C1=C(Cl){y}{ring}1" for x in "/\\" for y in "/\\"]
        texts += [f"C{x}N=C1{y}C(=O){ring[1:]}1" for x in "/\\" for y in "/\\"]
        for one in texts:
            for other in texts:
                m1, m2 = Chem.MolFromSmiles(one), Chem.MolFromSmiles(other)
                if Chem.MolToSmiles(m1, isomericSmiles=False) != Chem.MolToSmiles(m2, isomericSmiles=False):
                    continue
                same = Chem.MolToSmiles(m1) == Chem.MolToSmiles(m2)
                written = Chem.MolToRandomSmilesVect(m2, 1, randomSeed=rng.randrange(1 << 20))[0]
                assert Molecule.from_smiles(one).canonical_eq(Molecule.from_smiles(written)) == same, (one, written)
                assert (nt.lift_smiles(one).canonicalize() == nt.lift_smiles(written).canonicalize()) == same, \
                    (one, written)
