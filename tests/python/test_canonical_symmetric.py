"""Canonical forms of symmetric molecules: polymers, trees and dendrimers at every level, copies of one component
written in different atom orders, graphs that refinement leaves together, and memory refused to the search.

Each form is checked the way a user relies on it: a random renumbering of the molecule (through its text form) has
the same form, and the form is its own form.
"""

import random
import subprocess
import sys
import textwrap

import pytest

from test_canonical_user import _graph_text, _methylene_chain, renumber_text
from vesk import CanonicalizeLevel as L
from vesk import InvalidStructureError, Molecule

LEVELS = (L.Topology, L.Constitution, L.Structure, L.Full)


def _binary_tree(depth):
    text = "C"
    for _ in range(depth):
        text = f"C({text}){text}"
    return text


def _dendrimer(generations):
    arm = "CCO"
    for _ in range(generations):
        arm = f"CCN({arm}){arm}"
    return f"N({arm})({arm}){arm}"


SYMMETRIC = {
    "polystyrene": "CC(c1ccccc1)" * 100,
    "polyisobutylene": "CC(C)(C)" * 400,
    "perfluoroalkane": "C" + "C(F)(F)" * 450 + "C",
    "pdms": "C" + "[Si](C)(C)O" * 400 + "C",
    "cyclohexylene": "C1CCC(CC1)" * 300,
    "binary_tree": _binary_tree(9),
    "dendrimer": _dendrimer(6),
    "tert_butyls": "C(C(C)(C)C)(C(C)(C)C)(C(C)(C)C)C(C)(C)C",
}


@pytest.mark.parametrize("name", SYMMETRIC)
def test_symmetric_molecules_have_one_form_at_every_level(name):
    m = Molecule.from_smiles(SYMMETRIC[name])
    other = Molecule.parse(renumber_text(m.render(), random.Random(len(name)))[0])
    full = m.canonicalize()
    assert other.canonicalize() == full
    assert full.canonicalize() == full
    for lev in LEVELS:
        assert other.canonical_eq_by(m, lev)
        assert m.canonicalize_by(lev).canonical_eq_by(m, lev)


def test_chain_ends_told_apart_keep_the_form():
    """One end marked: the reversal of the chain is gone, the swaps of the fluorines stay."""
    m = Molecule.from_smiles("C" + "C(F)(F)" * 300 + "CCl")
    reversed_ = Molecule.from_smiles("ClC" + "C(F)(F)" * 300 + "C")
    assert m.canonicalize() == reversed_.canonicalize()
    for lev in LEVELS:
        assert m.canonical_eq_by(reversed_, lev)
    assert not m.canonical_eq(Molecule.from_smiles("C" + "C(F)(F)" * 299 + "CCl"))


@pytest.mark.parametrize("copies", [16, 64])
def test_copies_written_in_different_orders_have_the_form_of_copies_written_alike(copies):
    unit = "C" + "C(F)(F)" * 200 + "C"
    if copies == 64:
        unit = "C" + "C(F)(F)" * 50 + "C"
    alike = Molecule.from_smiles(".".join([unit] * copies))
    shuffled = Molecule.parse(renumber_text(alike.render(), random.Random(copies))[0])
    assert shuffled.canonicalize() == alike.canonicalize()
    assert shuffled.canonical_eq(alike)
    for lev in LEVELS:
        assert shuffled.canonical_eq_by(alike, lev)
    # One copy one fluorine short is another molecule.
    other = Molecule.from_smiles(".".join([unit] * (copies - 1) + [unit.replace("C(F)(F)", "C(F)", 1)]))
    assert not shuffled.canonical_eq(other)


def _random_regular(n, seed):
    rng = random.Random(seed)
    while True:
        points = [v for v in range(n) for _ in range(3)]
        rng.shuffle(points)
        edges = {(min(a, b), max(a, b)) for a, b in zip(points[::2], points[1::2]) if a != b}
        if len(edges) * 2 == len(points):
            return sorted(edges)


def _rook(a):
    return [(r * a + c, r * a + d) for r in range(a) for c in range(a) for d in range(c + 1, a)] + \
           [(r * a + c, e * a + c) for r in range(a) for c in range(a) for e in range(r + 1, a)]


def _ends_in_form_or_budget(m, lev):
    try:
        return m.canonicalize_by(lev)
    except InvalidStructureError as e:
        assert "budget" in str(e)
        return None


@pytest.mark.parametrize("case", ["regular", "rook", "grid"])
def test_graphs_refinement_leaves_together_end_in_their_form_or_the_budget_error(case):
    if case == "regular":
        n, edges = 600, _random_regular(600, 7)
    elif case == "rook":
        n, edges = 64, _rook(8)
    else:
        n, edges = 400, [(i * 20 + j, i * 20 + j + 1) for i in range(20) for j in range(19)] + \
                        [(i * 20 + j, (i + 1) * 20 + j) for i in range(19) for j in range(20)]
    m = Molecule.parse(_graph_text(n, edges))
    form = _ends_in_form_or_budget(m, L.Topology)
    other = Molecule.parse(renumber_text(m.render(), random.Random(n))[0])
    if form is not None:
        assert other.canonical_eq_by(m, L.Topology)
        assert other.canonicalize() == m.canonicalize()


def test_random_regular_graph_ends_within_bounded_time():
    """A random 3-regular graph of 2,000 carbons: its outcome, form or budget error, comes in a bounded time."""
    code = """
        import random, sys; sys.path[:0] = %r
        import test_canonical_symmetric as t
        from vesk import Molecule, CanonicalizeLevel
        m = Molecule.parse(t._graph_text(2000, t._random_regular(2000, 3)))
        t._ends_in_form_or_budget(m, CanonicalizeLevel.Topology)
    """ % ([str(__import__("pathlib").Path(__file__).parent)] + sys.path,)
    subprocess.run([sys.executable, "-c", textwrap.dedent(code)], check=True, timeout=30, capture_output=True)


def test_methylene_chain_with_declared_stereo_keeps_its_form():
    m = _methylene_chain(600)
    other = Molecule.parse(renumber_text(m.render(), random.Random(2))[0])
    assert other.canonicalize() == m.canonicalize()


def test_memory_refused_to_the_search_raises_memory_error():
    """Under an address-space limit a little above the interpreter's size, a search that needs more memory raises
    MemoryError (wherever the allocation fails, nauty included) and the interpreter goes on."""
    code = """
        import resource, sys; sys.path[:0] = %r
        import test_canonical_user as t
        t._methylene_chain(40).canonicalize()
        size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        outcomes = []
        for slack in (1 << 20, 8 << 20, 32 << 20):
            resource.setrlimit(resource.RLIMIT_AS, (size + slack, resource.RLIM_INFINITY))
            try:
                t._methylene_chain(3000).canonicalize()
                outcomes.append("form")
            except MemoryError:
                outcomes.append("MemoryError")
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(" ".join(outcomes))
    """ % ([str(__import__("pathlib").Path(__file__).parent)] + sys.path,)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    outcomes = out.stdout.split()
    assert len(outcomes) == 3 and set(outcomes) <= {"form", "MemoryError"}
    assert outcomes[0] == "MemoryError"


# Rings that flip: polymers whose rings turn over about one atom (a phenyl about its ipso carbon) or swap the halves
# between two (a cyclohexylene between C1 and C4), at a few hundred atoms and past a thousand nodes.
def _phenyl_tree(depth):
    text = "c1ccccc1"
    for _ in range(depth):
        text = f"C(c1ccc({text})cc1){text}"
    return text


FLIPPING = {
    "polystyrene": "CC(c1ccccc1)" * 40,
    "polystyrene_long": "CC(c1ccccc1)" * 150,
    "para_methyl_polystyrene": "CC(c1ccc(C)cc1)" * 40,
    "poly_p_phenylene": "c1ccc(cc1)" * 50,
    "poly_p_phenylene_long": "c1ccc(cc1)" * 200,
    "cyclohexylene": "C1CCC(CC1)" * 50,
    "cyclohexylene_long": "C1CCC(CC1)" * 200,
    "pendant_cyclohexyl": "CC(C1CCCCC1)" * 40,
    "pendant_cyclopentyl": "CC(C1CCCC1)" * 150,
    "phenyl_tree": _phenyl_tree(4),
    "phenyl_tree_large": _phenyl_tree(8),
    "tolyl_tree": _phenyl_tree(6).replace("c1ccccc1", "c1ccc(C)cc1"),
    "cyclopentyl_tree": _phenyl_tree(6).replace("c1ccccc1", "C1CCCC1"),
    "spiro_loops": "C1CC12CC2" + "CC3(CC3)C4(CC4)" * 30,
}


@pytest.mark.parametrize("name", FLIPPING)
def test_polymers_whose_rings_flip_have_one_form_at_every_level(name):
    m = Molecule.from_smiles(FLIPPING[name])
    for seed in range(2):
        other = Molecule.parse(renumber_text(m.render(), random.Random(seed))[0])
        assert other.canonicalize() == m.canonicalize()
        for lev in LEVELS:
            assert other.canonical_eq_by(m, lev)
            assert m.canonicalize_by(lev).canonical_eq_by(m, lev)


def _canonical_smiles(text):
    Chem = pytest.importorskip("rdkit.Chem")
    return Chem.MolToSmiles(Chem.MolFromSmiles(text))


# Rings that look alike but are not interchangeable: substituents placed so that a ring reads differently both ways,
# or one half of a cyclohexylene differs from the other. Units are drawn at random; two molecules have one form
# exactly when RDKit's canonical SMILES agree, and a random writing has the form of the molecule.
LOOK_ALIKE_UNITS = [
    "CC(c1ccccc1)",
    "CC(c1ccc(F)cc1)",
    "CC(c1cc(F)ccc1)",
    "CC(c1ccccc1F)",
    "C1CCC(CC1)",
    "C1C(F)CC(CC1)",
    "C1CC(F)C(CC1)",
    "C[C@H]1CC[C@@H](CC1)",
    "C[C@H]1CC[C@H](CC1)",
]


def _look_alike_polymers():
    rng = random.Random(93)
    out = []
    for _ in range(12):
        units = [rng.choice(LOOK_ALIKE_UNITS) for _ in range(rng.randrange(6, 14))]
        out.append("".join(units) + "C")
        rng.shuffle(units)
        out.append("".join(units) + "C")
        out.append("".join(reversed(units)) + "C")
    return out


def _forms_agree_with_rdkit(texts, levels=()):
    """Each molecule keeps its form under a random writing (and is canonically equal to it at `levels`); two
    molecules have one form exactly when RDKit's canonical SMILES agree."""
    molecules = [Molecule.from_smiles(t) for t in texts]
    smiles = [_canonical_smiles(t) for t in texts]
    forms = [m.canonicalize() for m in molecules]
    for i, m in enumerate(molecules):
        other = Molecule.parse(renumber_text(m.render(), random.Random(i))[0])
        assert other.canonicalize() == forms[i]
        for lev in levels:
            assert other.canonical_eq_by(m, lev)
        for j in range(i + 1, len(molecules)):
            assert (forms[i] == forms[j]) == (smiles[i] == smiles[j]), (texts[i], texts[j])


def test_look_alike_rings_keep_their_own_forms():
    _forms_agree_with_rdkit(_look_alike_polymers())


@pytest.mark.parametrize(
    "pair",
    [
        ("CC(c1ccc(F)cc1)" * 60 + "C", "CC(c1cc(F)ccc1)" * 60 + "C"),
        ("C1C(F)CC(CC1)" * 100, "C1C(F)CC(CC1)" * 50 + "C1CC(F)C(CC1)" + "C1C(F)CC(CC1)" * 49),
        (
            "CC(c1ccccc1)" * 40 + "c1ccc(cc1)" * 60 + "CC(c1ccccc1)" * 40,
            "CC(c1ccccc1)" * 40 + "c1ccc(cc1)" * 60 + "CC(c1ccccc1)" * 39 + "CC(c1ccccc1F)",
        ),
    ],
)
def test_look_alike_ring_polymers_past_a_thousand_nodes_stay_apart(pair):
    a, b = (Molecule.from_smiles(t) for t in pair)
    other = Molecule.parse(renumber_text(a.render(), random.Random(5))[0])
    assert other.canonicalize() == a.canonicalize()
    assert not a.canonical_eq(b)
    assert other.canonical_eq(a)


def _macrocycle(spacing, groups):
    """A ring of carbons with `groups[i]` hung off after a gap of `spacing[i]` carbons."""
    text = "C1"
    for gap, group in zip(spacing, groups):
        text += "C" * (gap - 1) + f"C({group})"
    return text + "1"


def test_rings_turned_by_their_groups_have_one_form_past_a_thousand_nodes():
    """Rings of 1,100 atoms whose groups are evenly spaced (turned by no arm or chain: the walk joins its cells by
    the maps between leaves it descends to), with one group or one gap differing, and with spacings that repeat in
    other patterns. Two have one form exactly when RDKit's canonical SMILES agree; random writings keep the form."""
    texts = []
    for k in (3, 5, 12):
        gap = 1100 // k
        texts += [
            _macrocycle([gap] * k, ["C"] * k),
            _macrocycle([gap] * k, ["c2ccccc2"] * k),
            _macrocycle([gap] * k, ["C"] * (k - 1) + ["O"]),
            _macrocycle([gap] * (k - 1) + [gap + 1], ["C"] * k),
        ]
    texts += [
        _macrocycle([100, 200] * 6, ["C"] * 12),
        _macrocycle([100, 100, 200, 200, 100, 200] * 2, ["C"] * 12),
        _macrocycle([200, 100] * 6, ["C"] * 12),
    ]
    _forms_agree_with_rdkit(texts, LEVELS)


def test_one_unit_differing_in_a_polymer_past_a_thousand_nodes():
    """Polystyrene of 130 units (1,040 atoms) with one unit changed near an end or in the middle: a substituent at
    ortho, meta or para, a ring nitrogen or a carbon-13 at each place, another ring, either configuration. Every two
    have one form exactly when RDKit's canonical SMILES (with stereo) agree."""
    changes = ["c1ccccc1C", "c1cccc(C)c1", "c1ccc(C)cc1", "c1ncccc1", "c1cnccc1", "c1ccncc1", "c1c[13cH]ccc1",
               "c1cc[13cH]cc1", "C1CCCCC1", "[C@@H](C)CC", "[C@H](C)CC"]
    texts = []
    for at in (3, 60, 126):
        for change in changes:
            texts.append("".join("CC(" + (change if i == at else "c1ccccc1") + ")" for i in range(130)))
    molecules = [Molecule.from_smiles(t) for t in texts]
    smiles = [_canonical_smiles(t) for t in texts]
    forms = [m.canonicalize() for m in molecules]
    for i in range(len(texts)):
        for j in range(i + 1, len(texts)):
            assert (forms[i] == forms[j]) == (smiles[i] == smiles[j]), (texts[i][:40], i, j)
    for i in (0, 7, 20, 31):
        other = Molecule.parse(renumber_text(molecules[i].render(), random.Random(i))[0])
        assert other.canonicalize() == forms[i]


def _alike_runs(runs, length, marks, loops):
    """Two hubs joined by `runs` runs of `length` nodes (or, with `loops`, that many rings of `length` nodes off one
    hub), run i with a pendant node after its marks[i]-th node, and a tail of 1,100 nodes off the first hub."""
    edges, n = [], 2 - loops
    for i in range(runs):
        prev = 0
        for j in range(length):
            edges.append((prev, n))
            prev, n = n, n + 1
            if i < len(marks) and marks[i] == j:
                edges.append((prev, n))
                n += 1
        edges.append((prev, 0 if loops else 1))
    prev = 0
    for _ in range(1100):
        edges.append((prev, n))
        prev, n = n, n + 1
    return _graph_text(n, edges)


@pytest.mark.parametrize("loops", [False, True])
@pytest.mark.parametrize("runs", [3, 9, 17])
def test_more_than_eight_alike_runs_or_loops_keep_one_form(runs, loops):
    """Past the first eight, alike runs and loops are interchanged with their neighbours only; the group is whole and
    the form does not hang on the numbering. Marks at mirrored places of a loop read alike; at other places not."""
    plain = Molecule.parse(_alike_runs(runs, 30, [], loops))
    marked = Molecule.parse(_alike_runs(runs, 30, [3] * runs, loops))
    mirrored = Molecule.parse(_alike_runs(runs, 30, [3, 26] * (runs // 2) + [3], loops))
    shifted = Molecule.parse(_alike_runs(runs, 30, [3, 4] * (runs // 2) + [3], loops))
    rng = random.Random(runs)
    for m in (plain, marked, mirrored, shifted):
        form = m.canonicalize_by(L.Topology)
        for _ in range(2):
            assert Molecule.parse(renumber_text(m.render(), rng)[0]).canonicalize_by(L.Topology) == form
    assert marked.canonical_eq_by(mirrored, L.Topology) == loops
    assert not marked.canonical_eq_by(shifted, L.Topology)
    assert not plain.canonical_eq_by(marked, L.Topology)
