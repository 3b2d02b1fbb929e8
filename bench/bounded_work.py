"""Calls that must end within their bound: time and peak memory to the outcome.

    PYTHONPATH=build/python python bench/bounded_work.py [--only SUBSTRING] [--timeout SECONDS]

Each row runs in a fresh process: its setup (building the inputs) runs outside
the clock, then the call is timed. A row prints the call's time, its peak
memory above the process's state after setup (MB, from ru_maxrss) and its
outcome: what the call returned (a count, a solution kind) or the class and
message of the error it raised. A row that does not end within --timeout
prints "timeout". The goal of every row: at most about 3 s and well under
1 GB at 10^4 atoms, ending with the answer or a named outcome.

Row groups:
- rings: the relevant cycles of narrow carbon nanotubes, read through SMILES
  ingest (aromaticity perception, ring unions) and through a ring-size
  constraint of a one-atom pattern;
- hmo: the HMO aromaticity rule on many copies of naphthalene, apart and
  joined by single bonds into one π system, on a polyphenylene, on a long
  acene, on copies of large acenes and on many small π systems in one ring
  component;
- strict: the Strict aromatic tie-break on an aza-acene with open nitrogens;
- copies: many copies of C60 in one SMILES, each fitting the budgets one copy
  fits in;
- clar: copies of the icosahedral C240 (1 to 42) and C540 (18) under the Clar
  rule and the SMILES valence, each copy written in its own random order, in
  three writings; the growth exponent over the C240 copies follows; ten
  parallelograms of fused hexagons in one text, whose resolutions together
  pass the rule's budget for the reading, in three writings;
- removal: a batch of single-atom removals on a long chain, beside the same
  removal as one edit, and the batch's rollback at three batch sizes;
- matchers: self-matches that end at the substructure search budget, under
  each host's first matcher and every other one, each of which must reach the
  budget within the row's bound;
- dative: patterns that only dative bonds hold together (a tetraammine zinc
  ion, a Keggin anion), in 10 to 2,000 copies of themselves, a Keggin salt
  and a MOF-5-like framework (bench/dative_structures.py), under the
  default matcher, written in order and at random.

Rows named "... x K" form a family over K: after the rows, each family's
exponent fitted to its times (time ~ K^e, least squares on the logarithms).
"""

from __future__ import annotations

import argparse
import itertools
import json
import math
import pathlib
import random
import subprocess
import sys
import time

from compare_jobs.ingest import aza_acene_smiles

# The child: runs `setup`, then times `call` (an expression), printing one JSON
# line. The setup leaves what the call needs in the globals.
CHILD = r"""
import json, resource, sys, time
row = json.loads(sys.stdin.read())
g = {}
exec(row["setup"], g)
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
try:
    outcome = repr(eval(row["call"], g))
except Exception as e:  # noqa: BLE001 - the outcome is printed
    outcome = f"{type(e).__name__}({str(e)[:120]!r})"
elapsed = time.perf_counter() - t
peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) / 1024
total = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"time": elapsed, "mb": peak, "total": total, "outcome": outcome[:160]}))
"""

IMPORTS = "from vesk import *\nfrom vesk import _native\n"


def armchair_tube_smiles(n: int, layers: int) -> str:
    """An (n,n) armchair carbon nanotube of `layers` layers of 4n atoms, as
    aromatic SMILES with hydrogens on the open ends."""
    return _tube_rows(n, layers, aromatic=True)


def tube_graph(n: int, layers: int) -> tuple[int, list[tuple[int, int]]]:
    """Atoms and bonds of an (n,n) armchair tube: the honeycomb on a cylinder,
    4n atoms a layer (two zigzag rows of 2n), open ends."""
    width = 2 * n
    rows = 2 * layers
    atom = lambda r, c: r * width + (c % width)  # noqa: E731
    bonds = []
    for r in range(rows):
        for c in range(width):
            # Along a row: every atom joins its right neighbour in pairs that
            # alternate with the row (armchair edge).
            if (c + r) % 2 == 0:
                bonds.append((atom(r, c), atom(r, c + 1)))
            if r + 1 < rows:
                bonds.append((atom(r, c), atom(r + 1, c)))
    return rows * width, bonds


def _tube_rows(n: int, layers: int, aromatic: bool) -> str:
    count, bonds = tube_graph(n, layers)
    return graph_smiles(count, bonds, "c" if aromatic else "C")


def graph_smiles(count: int, bonds: list[tuple[int, int]], symbol: str) -> str:
    """SMILES of a graph of `count` atoms of one symbol: atoms in order, each
    bond to an earlier atom that is not the previous one closed by a ring bond
    number (numbers reused as they free up)."""
    adjacency: list[list[int]] = [[] for _ in range(count)]
    for a, b in bonds:
        adjacency[a].append(b)
        adjacency[b].append(a)
    out = []
    open_labels: dict[tuple[int, int], int] = {}
    free = list(range(99, 0, -1))
    for i in range(count):
        text = symbol
        freed = []
        for j in sorted(adjacency[i]):
            if j == i - 1 or j == i + 1:
                continue
            key = (min(i, j), max(i, j))
            if j > i:
                label = free.pop()
                open_labels[key] = label
            else:
                label = open_labels.pop(key)
                freed.append(label)
            text += f"%{label:02d}" if label > 9 else str(label)
        free = sorted(free + freed, reverse=True)
        if i > 0 and (i - 1) not in adjacency[i]:
            out.append(".")
        out.append(text)
    return "".join(out)


def rows() -> list[tuple[str, str, str, str]]:
    """(group, name, setup, call) of every row."""
    return (rings_rows() + hmo_rows() + strict_rows() + copies_rows() + clar_rows() + removal_rows()
            + matcher_rows() + dative_rows())


def icosahedral_fullerene(freq: int) -> tuple[int, list[tuple[int, int]]]:
    """Atoms and bonds of the icosahedral fullerene of 60 freq^2 atoms (1: C60, 2: C240, 3: C540): the
    truncation of the icosahedron whose faces are each cut into freq^2 triangles. An atom is a directed
    edge (v, w) of the triangulation; it is bonded to (w, v) and, within the ring around v, to the
    atoms of v's two edges that close a triangle with (v, w)."""
    phi = (1 + 5 ** 0.5) / 2
    points = [p for a in (-1, 1) for b in (-phi, phi) for p in ((0, a, b), (a, b, 0), (b, 0, a))]

    def apart(i: int, j: int) -> float:
        return sum((x - y) ** 2 for x, y in zip(points[i], points[j]))

    faces = [f for f in itertools.combinations(range(12), 3)
             if all(abs(apart(i, j) - 4) < 1e-9 for i, j in itertools.combinations(f, 2))]
    vertex: dict[frozenset, int] = {}
    triangles = []
    for a, b, c in faces:
        def at(i: int, j: int) -> int:
            key = frozenset((v, w) for v, w in ((a, freq - i - j), (b, i), (c, j)) if w)
            return vertex.setdefault(key, len(vertex))
        for i in range(freq):
            for j in range(freq - i):
                triangles.append((at(i, j), at(i + 1, j), at(i, j + 1)))
                if i + j < freq - 1:
                    triangles.append((at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)))
    atom: dict[tuple[int, int], int] = {}
    bonds = set()
    for t in triangles:
        for k in range(3):
            v, x, y = t[k], t[(k + 1) % 3], t[(k + 2) % 3]
            vx, vy, xv = (atom.setdefault(e, len(atom)) for e in ((v, x), (v, y), (x, v)))
            bonds.add((min(vx, vy), max(vx, vy)))
            bonds.add((min(vx, xv), max(vx, xv)))
    return len(atom), sorted(bonds)


def random_writing(count: int, bonds: list[tuple[int, int]], rng: random.Random) -> str:
    """Aromatic SMILES of a graph of carbons with its atoms in a random breadth-first order (a random first
    atom, each atom's neighbours shuffled), which keeps fewer than 99 ring bonds open at once for
    fullerenes up to C540."""
    adjacency: list[list[int]] = [[] for _ in range(count)]
    for a, b in bonds:
        adjacency[a].append(b)
        adjacency[b].append(a)
    start = rng.randrange(count)
    order, seen = [start], {start}
    for x in order:
        around = adjacency[x][:]
        rng.shuffle(around)
        for y in around:
            if y not in seen:
                seen.add(y)
                order.append(y)
    place = {a: i for i, a in enumerate(order)}
    return graph_smiles(count, [(place[a], place[b]) for a, b in bonds], "c")


def renumber_along(count: int, bonds: list[tuple[int, int]]) -> tuple[int, list[tuple[int, int]]]:
    """The graph renumbered in breadth-first order from atom 0, so that SMILES of it keeps few ring bonds open."""
    adjacency: list[list[int]] = [[] for _ in range(count)]
    for a, b in bonds:
        adjacency[a].append(b)
        adjacency[b].append(a)
    order, seen = [], [False] * count
    for start in range(count):
        if seen[start]:
            continue
        seen[start] = True
        queue = [start]
        while queue:
            order.extend(queue)
            nxt = []
            for v in queue:
                for w in sorted(adjacency[v]):
                    if not seen[w]:
                        seen[w] = True
                        nxt.append(w)
            queue = nxt
    place = {v: k for k, v in enumerate(order)}
    return count, sorted((min(place[a], place[b]), max(place[a], place[b])) for a, b in bonds)


def hexagons(width: int, length: int) -> tuple[int, list[tuple[int, int]]]:
    """`length` x `width` fused hexagons in a parallelogram on the brick wall: hexagon (i, j) has its corners at x from
    2i + j to 2i + j + 2 on the rows j and j + 1. One wide, an acene; `width` wide, a zigzag-edged ribbon."""
    index: dict[tuple[int, int], int] = {}
    bonds = set()

    def at(x: int, y: int) -> int:
        return index.setdefault((x, y), len(index))

    for i in range(length):
        for j in range(width):
            x, y = 2 * i + j, j
            corners = [at(x, y), at(x + 1, y), at(x + 2, y), at(x + 2, y + 1), at(x + 1, y + 1), at(x, y + 1)]
            for k in range(6):
                a, b = corners[k], corners[(k + 1) % 6]
                bonds.add((min(a, b), max(a, b)))
    return renumber_along(len(index), sorted(bonds))


def fullerene_copies(freq: int, copies: int, seed: int) -> str:
    """`copies` copies of the icosahedral fullerene of 60 freq^2 atoms in one SMILES, each written in its own
    random order."""
    count, bonds = icosahedral_fullerene(freq)
    rng = random.Random(seed)
    return ".".join(random_writing(count, bonds, rng) for _ in range(copies))


# The Clar rule under the SMILES valence, as a new user writes it.
CLAR_SMILES_MODEL = ("d = ChemistryModel.default()\n"
                     "model = ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(),"
                     " stereo=d.stereo, aromaticity=AromaticityModel(scope=d.aromaticity.scope,"
                     " rule=AromaticityRule.Clar(), tie_break=d.aromaticity.tie_break))\n")

CLAR_FAMILY = [(2, 1), (2, 10), (2, 42), (3, 18)]

# Ten parallelograms of fused hexagons (16 x 16 to 20 x 20, about 7,500 atoms): the reading's first resolution fits
# the Clar budget, its probes of the Kekulé reading together pass it.
CLAR_FLAKES = [(20, 20), (19, 19), (18, 18), (17, 17), (16, 16), (20, 19), (20, 18), (20, 17), (19, 18), (19, 17)]


def clar_rows() -> list[tuple[str, str, str, str]]:
    call = "sorted(len(s.atom_ids) for s in Molecule.from_smiles(s, chemistry_model=model).aromatic_systems)[:2]"
    out = []
    for freq, copies in CLAR_FAMILY:
        for seed in range(3):
            setup = IMPORTS + CLAR_SMILES_MODEL + f"s = {fullerene_copies(freq, copies, seed)!r}\n"
            out.append(("clar", f"Clar C{60 * freq * freq} x {copies} writing {seed}", setup, call))
    for seed in range(3):
        rng = random.Random(seed)
        text = ".".join(random_writing(*hexagons(width, length), rng) for width, length in CLAR_FLAKES)
        setup = IMPORTS + CLAR_SMILES_MODEL + f"s = {text!r}\n"
        out.append(("clar", f"Clar ten flakes writing {seed}", setup, call))
    return out


def tube_document(n: int, layers: int) -> str:
    """The (n,n) armchair tube as a molecule document of bare "C" atoms and "1" bonds."""
    count, bonds = tube_graph(n, layers)
    atoms = " ".join(['"C"'] * count)
    return "{:atoms [" + atoms + "] :bonds [" + " ".join(f'[{a} {b} "1"]' for a, b in bonds) + "]}"


# A one-atom pattern: a carbon in exactly two six-membered rings.
RING_SIZE_PATTERN = ("p = Molecule.parse('{:atoms [\"C\"]}')\n"
                     "p.atoms[0].constraints.ring_size_count[6] = 2\n")


def rings_rows() -> list[tuple[str, str, str, str]]:
    out = []
    for n, layers in ((5, 50), (5, 500), (4, 625), (6, 417)):
        atoms = 4 * n * layers
        smiles = armchair_tube_smiles(n, layers)
        out.append(("rings", f"from_smiles ({n},{n}) tube {atoms} atoms", IMPORTS + f"s = {smiles!r}\n",
                    "len(Molecule.from_smiles(s).aromatic_systems)"))
    for n, layers in ((5, 50), (5, 500), (4, 625)):
        atoms = 4 * n * layers
        setup = IMPORTS + f"host = Molecule.parse({tube_document(n, layers)!r})\n" + RING_SIZE_PATTERN
        out.append(("rings", f"ring_size_count[6]=2 in ({n},{n}) tube {atoms} atoms", setup,
                    "len(p.substructure_matches(host))"))
    return out


def _model(aromaticity: str) -> str:
    """Setup text binding `model`: the default chemistry model with another aromaticity model."""
    return ("d = ChemistryModel.default()\n"
            "model = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,"
            f" aromaticity={aromaticity})\n")


def hmo_rows() -> list[tuple[str, str, str, str]]:
    hmo = _model("AromaticityModel(scope=d.aromaticity.scope, rule=AromaticityRule.Hmo(stabilization_threshold=0.0),"
                 " tie_break=d.aromaticity.tie_break)")
    call = "len(Molecule.from_smiles(s, chemistry_model=model).aromatic_systems)"
    out = [("hmo", f"Hmo {k} naphthalenes", IMPORTS + hmo + f"s = '.'.join(['c1ccc2ccccc2c1'] * {k})\n", call)
           for k in (1, 100, 1000)]
    for rings in (50, 250, 2500):
        out.append(("hmo", f"Hmo acene of {4 * rings + 2} atoms",
                    IMPORTS + hmo + f"s = {aza_acene_smiles(rings, 0)!r}\n", call))
    # One π system through many ring components.
    for k in (100, 1000):
        out.append(("hmo", f"Hmo {k} naphthalenes joined by single bonds",
                    IMPORTS + hmo + f"s = '-'.join(['c1ccc2ccccc2c1'] * {k})\n", call))
    out.append(("hmo", "Hmo para-polyphenylene of 10002 atoms",
                IMPORTS + hmo + "s = '-'.join(['c1ccc(cc1)'] * 1667)\n", call))
    # Large π systems apart, each within the budget of one ring component.
    for k in (8, 10):
        out.append(("hmo", f"Hmo {k} acenes of 998 atoms",
                    IMPORTS + hmo + f"s = '.'.join([{aza_acene_smiles(249, 0)!r}] * {k})\n", call))
    # Many small π systems in one ring component, asked about many times
    # (read with the SMILES valence model, which takes a CH2 written aromatic).
    smiles_hmo = hmo.replace("valence=d.valence", "valence=ValenceModel.smiles()")
    for rings in (250, 2500):
        out.append(("hmo", f"Hmo {rings // 2} benzene rings in one dihydro-acene of {4 * rings + 2} atoms, 12 open N",
                    IMPORTS + smiles_hmo + f"s = {dihydro_acene_smiles(rings, 12)!r}\n", call))
    return out


def dihydro_acene_smiles(rings: int, nitrogens: int) -> str:
    """An acene of `rings` rings whose odd rings have their two outer atoms saturated (`[cH2]`, written aromatic):
    one ring component whose even rings are π systems of their own. The outer atoms of the first even rings are
    `nitrogens` bare aromatic nitrogens (open hydrogens), the rest carbons."""
    open_n = [(k, side) for k in range(2, rings + 1, 2) for side in (0, 1)][:nitrogens]

    def atom(k: int, side: int) -> str:
        return "[cH2]" if k % 2 else "n" if (k, side) in open_n else "c"

    return "".join((atom(k, 0) if k else "") + "c(c" + ("1" if k else "") + (atom(k + 1, 1) + "1" if k < rings else "")
                   + ")" for k in range(rings + 1))


def strict_rows() -> list[tuple[str, str, str, str]]:
    strict = _model("AromaticityModel(scope=d.aromaticity.scope, rule=d.aromaticity.rule,"
                    " tie_break=AromaticityTieBreak.Strict)")
    call = "len(Molecule.from_smiles(s, chemistry_model=model).aromatic_systems)"
    return [("strict", f"Strict aza-acene of {4 * rings + 2} atoms, 12 open N",
             IMPORTS + strict + f"s = {aza_acene_smiles(rings, 12)!r}\n", call) for rings in (50, 500, 2500)]


def copies_rows() -> list[tuple[str, str, str, str]]:
    c60 = ("c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5"
           "c5c1c1c6c6c%11c2c2c7c3c3c8c4c4c9c5c1c1c6c2c3c41")
    return [("copies", f"C60 x {k}", IMPORTS + f"s = '.'.join([{c60!r}] * {k})\n",
             "len(Molecule.from_smiles(s).aromatic_systems)") for k in (1, 100, 120)]


def removal_rows() -> list[tuple[str, str, str, str]]:
    """Removals of 5,000 atoms of a 10^4-atom chain, and the rollback of 1,250,
    2,500 and 5,000 single-atom removals there (evenly spaced), whose times
    give the rollback's growth in the batch."""
    atoms, removed = 10_000, 5_000

    def chain(removed: int) -> str:
        return ("e = Edits()\n"
                f"a = e.add_atoms([AtomForm(Element('C'), charge=0)] * {atoms})\n"
                f"e.add_bonds([((a[i], a[i + 1]), BondForm(1)) for i in range({atoms - 1})])\n"
                "m = Molecule().apply(e)\n"
                "ed = m.edit()\n"
                f"gone = list(range(0, {atoms}, {atoms // removed}))\n")

    single = "b = Edits()\nfor i in gone:\n    b.remove_topology([i], [])\n"
    whole = "b = Edits()\nb.remove_topology(gone, [])\n"
    done = "type(ed.transact(b)).__name__"
    return [
        ("removal", f"{removed} single-atom removals, one batch", IMPORTS + chain(removed) + single, done),
        ("removal", f"the same {removed} atoms in one removal", IMPORTS + chain(removed) + whole, done),
        ("removal", f"{removed} single-atom removals, apply", IMPORTS + chain(removed) + single,
         "len(m.apply(b).atoms)"),
    ] + [("removal", f"rollback of the {k} removals", IMPORTS + chain(k) + single + "t = ed.transact(b)\n",
          "t.rollback(ed)") for k in (1_250, 2_500, removed)]


def diamond_graph(width: int, length: int) -> tuple[int, list[tuple[int, int]]]:
    """Atoms and bonds of a diamond cubic cut: the sites of the lattice (in
    quarters of the cubic cell: coordinates of one parity, summing to 0 or 3
    modulo 4) in a box of `length` by `width` by `width` quarters, each joined
    to the sites a quarter away along a body diagonal, numbered along the
    length."""
    sites: dict[tuple[int, int, int], int] = {}
    for x in range(length):
        for y in range(width):
            for z in range(width):
                if x % 2 == y % 2 == z % 2 and (x + y + z) % 4 in (0, 3):
                    sites[(x, y, z)] = len(sites)
    bonds = []
    for (x, y, z), i in sites.items():
        if (x + y + z) % 4 == 0:
            for dx, dy, dz in ((1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)):
                j = sites.get((x + dx, y + dy, z + dz))
                if j is not None:
                    bonds.append((i, j))
    return len(sites), bonds


def diamond_document(side: int) -> str:
    """A cube of bare carbons cut from the diamond lattice (see diamond_graph),
    in the molecule notation: SMILES cannot write it, a cut as wide as it is long
    keeping far more than 99 ring bonds open at once."""
    count, bonds = diamond_graph(side, side)
    atoms = " ".join(['"C"'] * count)
    return "{:atoms [" + atoms + "] :bonds [" + " ".join(f'[{a} {b} "1"]' for a, b in bonds) + "]}"


# The matchers beside each host's first one: every matcher must reach the search budget within the row's bound.
OTHER_MATCHERS = ("Vf2Rdkit()", "Vf2()", "Ri()")


def matcher_rows() -> list[tuple[str, str, str, str]]:
    """A ring of 10^4 atoms and a cube of 9,955 atoms of the diamond lattice (43
    quarters of the cubic cell a side) matched against themselves: each call
    ends with the search budget's error or, where matches come fast, the match
    limit's."""
    ring = "C1" + "C" * 9_998 + "C1"
    # The cube's document is built in the child: too long for its arguments.
    here = str(pathlib.Path(__file__).resolve().parent)
    cube = f"(__import__('sys').path.insert(0, {here!r}), Molecule.parse(__import__('bounded_work').diamond_document(43)))[1]"
    out = []
    for host, build, mode, first in (("ring 10000", f"Molecule.from_smiles({ring!r})", "Incidence", "Ullmann()"),
                                     ("diamond 9955", cube, "Incidence", "ArcMatch(0)"),
                                     ("diamond 9955", cube, "GraphAndOverlays", "ArcMatch(0)")):
        for algorithm in (first,) + OTHER_MATCHERS:
            setup = (IMPORTS + f"m = {build}\n"
                     f"config = SubstructureSearchConfig(match_algorithm=SubstructureMatchAlgorithm.{mode}(),"
                     f" subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.{algorithm})\n")
            out.append(("matchers", f"{host} self {algorithm} {mode}", setup,
                        "len(m.substructure_matches(m, config=config))"))
    return out


def dative_rows() -> list[tuple[str, str, str, str]]:
    """The pattern and the host written by bench/dative_structures.py, in the
    order of their atoms and, for the largest rows, at random (seed 1)."""
    here = str(pathlib.Path(__file__).resolve().parent)

    def setup(pattern: str, host: str, seed: str = "None") -> str:
        return (IMPORTS + f"import random, sys\nsys.path.insert(0, {here!r})\nimport dative_structures as ds\n"
                "L = SmilesIoConfig.lenient()\n"
                f"rng = None if {seed} is None else random.Random({seed})\n"
                f"p = Molecule.from_smiles(ds.write_smiles({pattern}, rng), io_config=L)\n"
                f"host = Molecule.from_smiles(ds.write_smiles({host}, rng), io_config=L)\n")

    call = "len(p.substructure_matches(host))"
    out = [("dative", f"Zn complex in Zn complex x {k}",
            setup("ds.zn_complex()", f"ds.copies(ds.zn_complex(), {k})"), call) for k in (10, 100, 1000, 2000)]
    out += [("dative", f"Zn complex at random in Zn complex x {k}",
             setup("ds.zn_complex()", f"ds.copies(ds.zn_complex(), {k})", "1"), call) for k in (10, 2000)]
    out += [("dative", f"Keggin anion in Keggin anion x {k}",
             setup("ds.keggin_anion()", f"ds.copies(ds.keggin_anion(), {k})"), call) for k in (2, 10, 100)]
    out += [("dative", "2 Keggin anions in themselves",
             setup("ds.copies(ds.keggin_anion(), 2)", "ds.copies(ds.keggin_anion(), 2)"), call),
            *[("dative", f"Keggin anion at random ({seed}) in a salt of 10640 atoms",
               setup("ds.keggin_anion()", "ds.keggin_salt(190)", str(seed)), call) for seed in (0, 1, 4)],
            ("dative", "Zn4O(O2C)6 at random in a framework of 10548 atoms",
             IMPORTS + f"import random, sys\nsys.path.insert(0, {here!r})\nimport dative_structures as ds\n"
             "p = Molecule.parse(ds.renumbered(ds.mof_core_document(), random.Random(2)))\n"
             "host = Molecule.parse(ds.mof_framework_document(5, 6, 8, random.Random(1)))\n", call)]
    return out


def fitted_exponents(times: dict[str, float]) -> dict[str, float]:
    """For each family of rows named "... x K" with at least two sizes, the
    slope of log(time) over log(K)."""
    import math
    import re
    families: dict[str, list[tuple[float, float]]] = {}
    for name, t in times.items():
        m = re.fullmatch(r"(.*) x ([\d,]+)", name)
        if m and t > 0:
            families.setdefault(m.group(1), []).append((math.log(int(m.group(2).replace(",", ""))), math.log(t)))
    out = {}
    for family, points in families.items():
        if len(points) < 2:
            continue
        mx = sum(x for x, _ in points) / len(points)
        my = sum(y for _, y in points) / len(points)
        sxx = sum((x - mx) ** 2 for x, _ in points)
        out[family] = sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0
    return out


def run_row(setup: str, call: str, timeout: float) -> dict | str:
    """One row in a fresh process: the child's result (time, mb, total, outcome), or why there is none."""
    row = json.dumps({"setup": setup, "call": call})
    t = time.perf_counter()
    try:
        # The row on stdin: a document of 10^4 atoms is past the length of a command line.
        r = subprocess.run([sys.executable, "-c", CHILD], input=row, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"timeout after {timeout:.0f} s"
    if r.returncode != 0:
        return f"failed after {time.perf_counter() - t:.1f} s: {r.stderr.strip()[-300:]}"
    return json.loads(r.stdout)


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default="", help="run only rows whose group or name holds this text")
    ap.add_argument("--timeout", type=float, default=120.0)
    args = ap.parse_args(argv)
    times: dict[str, float] = {}
    for group, name, setup, call in rows():
        if args.only not in group and args.only not in name:
            continue
        got = run_row(setup, call, args.timeout)
        if isinstance(got, str):
            print(f"{group:<9} {name:<48} {got}", flush=True)
            continue
        # A family's size is its "x K"; of several writings of one size the slowest counts.
        key = name.rsplit(" writing ", 1)[0]
        times[key] = max(times.get(key, 0.0), got["time"])
        print(f"{group:<9} {name:<48} {got['time']:8.3f} s {got['mb']:8.1f} MB  {got['outcome']}", flush=True)
    for family, exponent in fitted_exponents(times).items():
        print(f"exponent  {family:<48} {exponent:8.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
