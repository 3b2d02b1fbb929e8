"""Worst families of the choice of charges, atom typing, the Clar rule and SMILES
ingest: time and peak memory to the outcome, growing, numbered at random.

    PYTHONPATH=build/python python bench/worst_families.py [--only TEXT] [--base DIR] [--timeout S]

Each row runs in a fresh process: the input is built outside the clock (a
document or SMILES whose atoms are shuffled), one call is timed, and the row
prints its time, its peak memory above the state after setup (MB) and its
outcome. Each family runs over four or more sizes and prints the growth
exponent of its time (least squares of log t against log n over the sizes
whose time is above a millisecond). With --base DIR (the `build/python` of
another build) every row runs there too, and the ratio of the times is
printed.

Families:
- charges (MostSaturated over the atom-typing candidates, skeletons with
  every charge open): copies of a salt, an amino acid, a zwitterion, mixed
  components interleaved, near-copies (bicyclic isomers alike to the
  copies' invariant, the same with a stereo centre), many distinct
  components, copies of a salt beside one stereo centre, and one big
  component (poly(acrylic acid), a polyamine, a
  chain of nitrogens, a random 3-regular graph of carbons);
- typing: 2,000 molecules of chembl20_chiral.smi from SMILES under the
  default model (and under the SMILES valence, a counting model) and as
  skeletons through `Molecule.resolve`; bonded metal chains, grids and
  organometallic copies;
- clar: acenes, phenacenes, n x n parallelograms, random benzenoids, copies
  of tetracene, coronene and a benzopyrene, and naphthalenes hanging on one
  chain (poly(2-vinylnaphthalene)) beside the same naphthalenes apart, from
  random SMILES writings and shuffled documents, under the Clar rule;
- retry: SMILES of biphenylene and fluorene units joined in a chain, whose
  unwritten aromatic bonds no system holds.
"""

from __future__ import annotations

import argparse
import json
import math
import pathlib
import random
import subprocess
import sys
import time

DATA = pathlib.Path("/work/shared/data/molecules")
if not DATA.exists():
    DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "molecules"

CHILD = r"""
import json, resource, sys, time
row = json.loads(sys.stdin.read())
g = {}
exec(row["setup"], g)
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
elapsed = float("inf")
for _ in range(row["repeat"]):
    t = time.perf_counter()
    try:
        outcome = repr(eval(row["call"], g))
    except Exception as e:  # noqa: BLE001 - the outcome is printed
        outcome = f"{type(e).__name__}({str(e)[:100]!r})"
    elapsed = min(elapsed, time.perf_counter() - t)
peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) / 1024
print(json.dumps({"time": elapsed, "mb": peak, "outcome": outcome[:140]}))
"""

MODELS = r"""
from vesk import *
d = ChemistryModel.default()
typing = ChemistryModel(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
                        valence=ValenceModel(candidates=d.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
clar = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,
                      aromaticity=AromaticityModel(scope=d.aromaticity.scope, rule=AromaticityRule.Clar(),
                                                   tie_break=d.aromaticity.tie_break))
smiles_valence = ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), aromaticity=d.aromaticity,
                                stereo=d.stereo)
clar_typing = ChemistryModel(connectivity=d.connectivity, valence=typing.valence, stereo=d.stereo,
                             aromaticity=clar.aromaticity)
keep = ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
                     stereo=StereoResolveConfig())

def outcome(s):
    name = type(s).__name__
    if name == "Underdetermined":
        text = str(s.report)
        return name + (" (budget: " + text[text.find("stopped"):][:60] + ")" if "stopped" in text else "")
    return name

def from_smiles_all(texts, model):
    bad = 0
    for t in texts:
        try:
            Molecule.from_smiles(t, chemistry_model=model)
        except Exception:
            bad += 1
    return f"{len(texts)} read, {bad} raised"

def resolve_all(docs):
    kinds = {}
    for t in docs:
        k = type(Molecule.parse(t).resolve()).__name__
        kinds[k] = kinds.get(k, 0) + 1
    return kinds

def clar_resolve(m):
    s = m.resolve(chemistry_model=clar_typing, resolve_config=keep)
    if type(s).__name__ != "Determined":
        return outcome(s)
    found = s.molecule.aromatic_systems
    return f"{len(found)} systems, {sum(len(x.atom_ids) for x in found)} aromatic atoms"

def systems(text, model, config=None):
    m = Molecule.from_smiles(text, chemistry_model=model, resolve_config=config)
    found = m.aromatic_systems
    return f"{len(m.atoms)} atoms, {len(found)} systems, {sum(len(s.atom_ids) for s in found)} aromatic atoms"
"""

# --- graphs and documents --------------------------------------------------

Graph = tuple[list[str], list[tuple[int, int, str]]]  # element symbols, bonds (a, b, order text)

ORDER = {1.0: "1", 2.0: "2", 3.0: "3", 1.5: "1#a"}


def rdkit_graph(smiles: str, kekule: bool = True) -> Graph:
    """Elements and bonds of a SMILES read by RDKit: Kekule bonds, or with
    `kekule` false its aromatic bonds as "1#a"."""
    from rdkit import Chem

    m = Chem.MolFromSmiles(smiles)
    if kekule:
        Chem.Kekulize(m, clearAromaticFlags=True)
    atoms = [a.GetSymbol() for a in m.GetAtoms()]
    bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx(), ORDER[b.GetBondTypeAsDouble()]) for b in m.GetBonds()]
    return atoms, bonds


def union(parts: list[Graph]) -> Graph:
    atoms: list[str] = []
    bonds: list[tuple[int, int, str]] = []
    for a, b in parts:
        n = len(atoms)
        atoms += a
        bonds += [(i + n, j + n, o) for i, j, o in b]
    return atoms, bonds


def document(g: Graph, seed: int, stereo: list[tuple[int, list[int], str]] | None = None) -> str:
    """The skeleton as a document (elements and bond orders, everything else
    open), its atoms shuffled and its bonds in a shuffled order."""
    atoms, bonds = g
    rng = random.Random(seed)
    perm = list(range(len(atoms)))
    rng.shuffle(perm)
    placed = [""] * len(atoms)
    for old, new in enumerate(perm):
        placed[new] = atoms[old]
    bonds = [(perm[a], perm[b], o) for a, b, o in bonds]
    rng.shuffle(bonds)
    text = "{:atoms [" + " ".join(f'"{a}"' for a in placed) + "] :bonds ["
    text += " ".join(f'[{a} {b} "{o}"]' for a, b, o in bonds) + "]"
    if stereo:
        text += " :stereo-atoms ["
        def ligand(x: str) -> str:  # an atom's index, or "[:h i]" for the implicit hydrogen of atom i
            return str(perm[int(x)]) if x.isdigit() else f"[:h {perm[int(x[4:-1])]}]"

        text += " ".join(
            "{:site %d :ligands [%s] :attrs %s}" % (perm[s], " ".join(ligand(x) for x in lig), c)
            for s, lig, c in stereo
        )
        text += "]"
    return text + "}"


def bicyclic(size: int, chord: int) -> Graph:
    """A ring of `size` atoms, a nitrogen at 0 and an oxygen beside it, with a
    chord from atom 0 to atom `chord`: for chords far from both ends the
    atoms' neighbourhoods to a depth of three bonds are those of every other
    chord, so the isomers share one bucket of invariants."""
    atoms = ["N", "O"] + ["C"] * (size - 2)
    bonds = [(i, (i + 1) % size, "1") for i in range(size)] + [(0, chord, "1")]
    return atoms, bonds


def random_regular(count: int, degree: int, element: str, seed: int) -> Graph:
    """A random regular graph: edge swaps on a circulant start (simple by construction)."""
    return _regular_by_swaps(count, degree, element, random.Random(seed))


def _regular_by_swaps(count: int, degree: int, element: str, rng: random.Random) -> Graph:
    """A random regular graph by edge swaps on a circulant start."""
    edges = set()
    for a in range(count):
        for k in range(1, degree // 2 + 1):
            edges.add(tuple(sorted((a, (a + k) % count))))
    if degree % 2:  # a perfect matching across the ring (count even)
        for a in range(count // 2):
            edges.add((a, a + count // 2))
    edges = list(edges)
    have = set(edges)
    for _ in range(10 * len(edges)):
        i, j = rng.randrange(len(edges)), rng.randrange(len(edges))
        (a, b), (c, e) = edges[i], edges[j]
        if len({a, b, c, e}) < 4:
            continue
        n1, n2 = tuple(sorted((a, c))), tuple(sorted((b, e)))
        if n1 in have or n2 in have:
            continue
        have -= {edges[i], edges[j]}
        have |= {n1, n2}
        edges[i], edges[j] = n1, n2
    return [element] * count, [(a, b, "1") for a, b in edges]


def small_cubic(count: int, element: str, rng: random.Random) -> Graph:
    """A random connected 3-regular graph of `count` atoms (a simple one, drawn again until it is)."""
    while True:
        stubs = [a for a in range(count) for _ in range(3)]
        rng.shuffle(stubs)
        pairs = {tuple(sorted((stubs[i], stubs[i + 1]))) for i in range(0, len(stubs), 2)}
        if len(pairs) * 2 != len(stubs) or any(a == b for a, b in pairs):
            continue
        seen, todo = {0}, [0]
        while todo:
            x = todo.pop()
            for a, b in pairs:
                for y in ((b,) if a == x else (a,) if b == x else ()):
                    if y not in seen:
                        seen.add(y)
                        todo.append(y)
        if len(seen) == count:
            return [element] * count, [(a, b, "1") for a, b in sorted(pairs)]


def chain(unit: Graph, link: tuple[int, int], count: int) -> Graph:
    """`count` units, each unit's atom link[1] bonded to the next one's link[0]."""
    g = union([unit] * count)
    n = len(unit[0])
    g[1].extend((k * n + link[1], (k + 1) * n + link[0], "1") for k in range(count - 1))
    return g


def copies(smiles: list[str], count: int) -> Graph:
    units = [rdkit_graph(s) for s in smiles]
    return union([units[k % len(units)] for k in range(count)])


def random_trees(count: int, seed: int) -> Graph:
    """`count` small random trees of C, N and O (8 to 16 atoms, some double
    bonds), almost all of them distinct."""
    rng = random.Random(seed)
    parts = []
    for _ in range(count):
        size = rng.randint(8, 16)
        atoms = [rng.choice("CCCCNO") for _ in range(size)]
        atoms[0] = "C"
        bonds = []
        degree = [0] * size
        room = {"C": 4, "N": 3, "O": 2}
        for a in range(1, size):
            open_atoms = [b for b in range(a) if degree[b] < room[atoms[b]]]
            if not open_atoms:
                atoms, degree = atoms[:a], degree[:a]
                break
            b = rng.choice(open_atoms)
            double = atoms[a] == "C" == atoms[b] and degree[b] <= 2 and rng.random() < 0.1
            degree[a] += 2 if double else 1
            degree[b] += 2 if double else 1
            bonds.append((b, a, "2" if double else "1"))
        parts.append((atoms, bonds))
    return union(parts)


AMINO = [
    "NCC(=O)O", "CC(N)C(=O)O", "NC(CCCCN)C(=O)O", "NC(CCC(=O)O)C(=O)O", "NC(CCCNC(N)=N)C(=O)O",
    "NC(Cc1ccccc1)C(=O)O", "NC(CO)C(=O)O", "NC(CS)C(=O)O", "NC(Cc1c[nH]cn1)C(=O)O", "OC(=O)C1CCCN1",
]
MIXED = ["[Na+].[Cl-]", "NCC(=O)O", "C[N+](C)(C)CC(=O)[O-]", "C[N+](=O)[O-]", "CC(=O)O", "CN", "[NH4+].[Cl-]",
         "C[N+](C)(C)C.[Br-]"]


def charge_rows() -> list[tuple[str, int, callable]]:
    """(family, size, builder(seed) -> (setup, call)) for the choice of charges."""
    rows = []

    def doc_row(family: str, size: int, make, stereo=None):
        def build(seed: int):
            g = make()
            return f"text = {document(g, seed, stereo(g) if stereo else None)!r}\nm = Molecule.parse(text)", (
                "outcome(m.resolve(chemistry_model=typing))"
            )

        rows.append((family, size, build))

    for k in (625, 1250, 2500, 5000):
        doc_row("charges: NaCl copies", k, lambda k=k: copies(["[Na+].[Cl-]"], k))
        doc_row("charges: glycine copies", k, lambda k=k: copies(["NCC(=O)O"], k))
        doc_row("charges: betaine copies", k, lambda k=k: copies(["C[N+](C)(C)CC(=O)[O-]"], k))
        doc_row("charges: nitromethane copies", k, lambda k=k: copies(["C[N+](=O)[O-]"], k))
        doc_row("charges: 10 amino acids mixed", k, lambda k=k: copies(AMINO, k))
        doc_row("charges: 8 salts/zwitterions mixed", k, lambda k=k: copies(MIXED, k))
        doc_row("charges: distinct random trees", k, lambda k=k: random_trees(k, 7))
    # Near-copies: 9 bicyclic isomers of 40 atoms, alike to the invariant,
    # interleaved, so each component is tried against the 8 classes of its
    # bucket and fails late.
    for k in (250, 500, 1000, 2000):
        doc_row(
            "charges: 9 bicyclic isomers (near-copies)",
            k * 40,
            lambda k=k: union([bicyclic(40, 12 + (j % 9)) for j in range(k)]),
        )
        doc_row(
            "charges: bicyclic copies (one isomer)",
            k * 40,
            lambda k=k: union([bicyclic(40, 20) for j in range(k)]),
        )

    # Distinct components alike to the invariant: random cubic graphs of
    # nitrogens (every atom of one colour), so each is matched against the
    # first eight classes of their one bucket and fails at the step budget.
    for size in (10, 20):
        for k in (100, 200, 400, 800):
            doc_row(
                f"charges: distinct cubic N{size} graphs (one bucket)",
                k * size,
                lambda k=k, size=size: union([small_cubic(size, "N", random.Random(j)) for j in range(k)]),
            )
            doc_row(
                f"charges: copies of one cubic N{size} graph",
                k * size,
                lambda k=k, size=size: union([small_cubic(size, "N", random.Random(0))] * k),
            )

    def alanine_stereo(g: Graph):
        # Each copy's alpha carbon (atom 1 of CC(N)C(=O)O, 6 atoms a copy) a stereo centre.
        out = []
        for c in range(len(g[0]) // 6):
            o = 6 * c
            out.append((o + 1, [str(o + 0), str(o + 2), str(o + 3), f"[:h {o + 1}]"], ":cw" if c % 2 else ":ccw"))
        return out

    for k in (625, 1250, 2500, 5000):
        doc_row("charges: alanine copies, stereo D/L", k, lambda k=k: copies(["CC(N)C(=O)O"], k), stereo=alanine_stereo)
    # One stereo centre, on a component with no open charge, beside copies
    # of a salt: a molecule with relations beside its bonds is planned atom
    # by atom, so the copies are not planned once.
    for k in (625, 1250, 2500, 5000):
        doc_row(
            "charges: NaCl copies + one stereo CHFClBr",
            k,
            lambda k=k: union([rdkit_graph("FC(Cl)Br"), copies(["[Na+].[Cl-]"], k)]),
            stereo=lambda g: [(1, ["0", "2", "3", "[:h 1]"], ":cw")],
        )
    for n in (1250, 2500, 5000, 10000):
        doc_row("charges: poly(acrylic acid)", n, lambda n=n: chain(rdkit_graph("CC(C(=O)O)"), (0, 1), n // 5))
        doc_row("charges: polyamine (CCN)n", n, lambda n=n: chain(rdkit_graph("CCN"), (0, 2), n // 3))
        doc_row("charges: nitrogen chain", n, lambda n=n: (["N"] * n, [(i, i + 1, "1") for i in range(n - 1)]))
        doc_row("charges: random 3-regular carbons", n, lambda n=n: random_regular(n, 3, "C", 5))
        doc_row("charges: random 3-regular nitrogens", n, lambda n=n: random_regular(n, 3, "N", 5))
    return rows


# --- atom typing -------------------------------------------------------------


def chembl(count: int) -> list[str]:
    lines = (DATA / "chembl20_chiral.smi").read_text().splitlines()
    rng = random.Random(20)
    picked = rng.sample(lines, count)
    return [line.split()[0] for line in picked]


def typing_rows() -> list[tuple[str, int, callable]]:
    rows = []
    for k in (250, 500, 1000, 2000):

        def smiles_build(seed: int, k=k):
            return f"texts = {chembl(k)!r}", "from_smiles_all(texts, ChemistryModel.default())"

        def skeleton_build(seed: int, k=k):
            docs = []
            for s in chembl(k):
                try:
                    docs.append(document(rdkit_graph(s), seed))
                except Exception:  # noqa: BLE001 - RDKit refuses a few; they are left out
                    pass
            return f"docs = {docs!r}", "resolve_all(docs)"

        def counts_build(seed: int, k=k):
            return f"texts = {chembl(k)!r}", "from_smiles_all(texts, smiles_valence)"

        rows.append(("typing: chembl from_smiles (molecules)", k, smiles_build))
        rows.append(("counts: chembl from_smiles, SMILES valence (molecules)", k, counts_build))
        rows.append(("typing: chembl skeleton resolve (molecules)", k, skeleton_build))
    metals = ["Fe", "Ru", "Co", "Ni", "Pd", "Pt", "Cu", "Zn", "Rh", "Ir", "Mn", "Cr"]
    for n in (1250, 2500, 5000, 10000):

        def metal_chain(seed: int, n=n):
            g = ([metals[i % len(metals)] for i in range(n)], [(i, i + 1, "1") for i in range(n - 1)])
            return f"m = Molecule.parse({document(g, seed)!r})", "outcome(m.resolve())"

        def metal_grid(seed: int, n=n):
            w = int(math.sqrt(n))
            at = lambda x, y: x * w + y  # noqa: E731
            bonds = [(at(x, y), at(x + 1, y), "1") for x in range(w - 1) for y in range(w)]
            bonds += [(at(x, y), at(x, y + 1), "1") for x in range(w) for y in range(w - 1)]
            g = (["Fe"] * (w * w), bonds)
            return f"m = Molecule.parse({document(g, seed)!r})", "outcome(m.resolve())"

        def metal_chain_typed(seed: int, n=n):
            g = ([metals[i % len(metals)] for i in range(n)], [(i, i + 1, "1") for i in range(n - 1)])
            return f"m = Molecule.parse({document(g, seed)!r})", "outcome(m.resolve(chemistry_model=typing))"

        def organometallic(seed: int, n=n):
            # Copies of Cl2Pd(PMe3)2-like and tetracarbonyl-nickel-like skeletons.
            unit = copies(["Cl[Pd](Cl)(P(C)(C)C)P(C)(C)C", "O=C=[Ni](=C=O)(=C=O)=C=O", "C[Pt](C)(Cl)Cl"], 3)
            g = union([unit] * max(1, n // len(unit[0])))
            return f"m = Molecule.parse({document(g, seed)!r})", "outcome(m.resolve())"

        def metal_smiles(seed: int, n=n):
            from rdkit import Chem

            text = "".join(f"[{metals[i % len(metals)]}]" for i in range(n))
            m = Chem.MolFromSmiles(text, sanitize=False)
            text = Chem.MolToSmiles(m, doRandom=True, canonical=False) if m is not None else text
            return f"text = {text!r}", "len(Molecule.from_smiles(text).atoms)"

        rows.append(("typing: metal chain resolve", n, metal_chain))
        rows.append(("typing: metal chain MostSaturated", n, metal_chain_typed))
        rows.append(("typing: Fe grid resolve", n, metal_grid))
        rows.append(("typing: organometallic copies resolve", n, organometallic))
        rows.append(("typing: metal chain from_smiles", n, metal_smiles))
    return rows


# --- Clar --------------------------------------------------------------------


def polyhex(cells: list[tuple[int, int]]) -> Graph:
    """Hexagons at axial cells (q, r), carbons at their corners, aromatic bonds."""
    index: dict[tuple[int, int], int] = {}
    bonds = set()
    for q, r in cells:
        cx, cy = 2 * q + r, 3 * r  # doubled axial, corners on an integer lattice
        corners = [(cx, cy - 2), (cx + 1, cy - 1), (cx + 1, cy + 1), (cx, cy + 2), (cx - 1, cy + 1), (cx - 1, cy - 1)]
        ids = [index.setdefault(c, len(index)) for c in corners]
        for i in range(6):
            bonds.add(tuple(sorted((ids[i], ids[(i + 1) % 6]))))
    return ["C"] * len(index), [(a, b, "1#a") for a, b in sorted(bonds)]


def acene(n: int) -> list[tuple[int, int]]:
    return [(q, 0) for q in range(n)]


def phenacene(n: int) -> list[tuple[int, int]]:
    out, q, r = [], 0, 0
    for i in range(n):
        out.append((q, r))
        if i % 2 == 0:
            r += 1
        else:
            q += 1
    return out


def parallelogram(n: int) -> list[tuple[int, int]]:
    return [(q, r) for q in range(n) for r in range(n)]


def random_benzenoid(n: int, seed: int) -> list[tuple[int, int]]:
    rng = random.Random(seed)
    cells = {(0, 0)}
    frontier = [(0, 0)]
    dirs = [(1, 0), (-1, 0), (0, 1), (0, -1), (1, -1), (-1, 1)]
    while len(cells) < n:
        q, r = rng.choice(frontier)
        dq, dr = rng.choice(dirs)
        c = (q + dq, r + dr)
        if c not in cells:
            cells.add(c)
            frontier.append(c)
    return sorted(cells)


def aromatic_smiles(g: Graph, seed: int, shuffle: bool = True, extra: dict[int, str] | None = None) -> str:
    """A random writing of the graph: a depth-first walk from a random atom,
    neighbours in a random order, ring-bond numbers reused from 1. A "1#a"
    bond is left unwritten (its atoms lowercase), a single bond between two
    aromatic atoms is written '-'. Without `shuffle` the walk goes on to the
    neighbour with most atoms already reached (a ring closes soon)."""
    atoms, bonds = g
    rng = random.Random(seed)
    aromatic = [False] * len(atoms)
    adj: list[list[tuple[int, str]]] = [[] for _ in atoms]
    for a, b, o in bonds:
        adj[a].append((b, o))
        adj[b].append((a, o))
        if o == "1#a":
            aromatic[a] = aromatic[b] = True
    for row in adj:
        rng.shuffle(row)

    def bond_text(a: int, b: int, o: str) -> str:
        if o == "1#a":
            return ""
        if o == "1":
            return "-" if aromatic[a] and aromatic[b] else ""
        return {"2": "=", "3": "#"}[o]

    def atom_text(a: int) -> str:
        e = atoms[a]
        if e in ("B", "C", "N", "O", "P", "S", "F", "Cl", "Br", "I"):
            return e.lower() if aromatic[a] else e
        return f"[{e}]"

    # The walk: a spanning tree of each component. Shuffled, each atom's
    # neighbours in a random order; else the next atom is the one with most
    # atoms already reached (so rings close soon), ties at random.
    order, seen, parent = [], [False] * len(atoms), [-1] * len(atoms)
    children: list[list[tuple[int, str]]] = [[] for _ in atoms]
    starts = list(range(len(atoms)))
    rng.shuffle(starts)
    tie = [rng.random() for _ in atoms]
    reached = [0] * len(atoms)
    for s0 in starts:
        if seen[s0]:
            continue
        component = [s0]
        seen[s0] = True
        for b, _ in adj[s0]:
            reached[b] += 1
        stack = [s0]
        while stack:
            a = stack[-1]
            fresh = [(b, o) for b, o in adj[a] if not seen[b]]
            if not fresh:
                stack.pop()
                continue
            b, o = fresh[0] if shuffle else max(fresh, key=lambda x: (reached[x[0]], tie[x[0]]))
            seen[b] = True
            parent[b] = a
            children[a].append((b, o))
            component.append(b)
            for c, _ in adj[b]:
                reached[c] += 1
            stack.append(b)
        order.append(component)
    # Ring bonds: every bond not in the tree, opened at whichever end is written first.
    position = {}
    tree = set()
    for a, p in enumerate(parent):
        if p >= 0:
            tree.add((min(a, p), max(a, p)))

    # Writing order: preorder of the tree, children in the order they were reached.
    def preorder(root: int) -> list[int]:
        out, stack = [], [root]
        while stack:
            a = stack.pop()
            out.append(a)
            for b, _ in reversed(children[a]):
                stack.append(b)
        return out

    parts = []
    for component in order:
        seq = preorder(component[0])
        for i, a in enumerate(seq):
            position[a] = i
        ring_at: dict[int, list[tuple[int, str]]] = {a: [] for a in seq}
        for a in seq:
            for b, o in adj[a]:
                key = (min(a, b), max(a, b))
                if key in tree or position[a] > position[b]:
                    continue
                ring_at[a].append((b, o))
                ring_at[b].append((a, o))
        free = list(range(99, 0, -1))
        label: dict[tuple[int, int], int] = {}
        out = []

        def emit(a: int) -> None:
            out.append(atom_text(a))
            if extra and a in extra:
                out.append(extra[a])
            for b, o in ring_at[a]:
                key = (min(a, b), max(a, b))
                if key in label:
                    n = label.pop(key)
                    free.append(n)
                    free.sort(reverse=True)
                    out.append(bond_text(a, b, o) + (str(n) if n < 10 else f"%{n}"))
                else:
                    if not free:
                        if shuffle:
                            raise ValueError("more than 99 ring bonds open at once")
                        raise ValueError("more than 99 ring bonds open at once, in the graph's order too")
                    n = free.pop()
                    label[key] = n
                    out.append(bond_text(a, b, o) + (str(n) if n < 10 else f"%{n}"))

        # Iterative writing: branches in parentheses, the last child inline.
        stack: list = [("atom", component[0], "")]
        while stack:
            kind, a, o = stack.pop()
            if kind == "text":
                out.append(a)
                continue
            p = parent[a]
            out.append(bond_text(p, a, o) if p >= 0 else "")
            emit(a)
            kids = children[a]
            for i in range(len(kids) - 1, -1, -1):
                b, bo = kids[i]
                if i < len(kids) - 1:
                    stack.append(("text", ")", ""))
                    stack.append(("atom", b, bo))
                    stack.append(("text", "(", ""))
                else:
                    stack.append(("atom", b, bo))
        parts.append("".join(out))
    return ".".join(parts)


def random_smiles(g: Graph, seed: int) -> str:
    """A random writing (see aromatic_smiles); where a random walk keeps more
    than 99 ring bonds open, a walk that closes rings first."""
    try:
        return aromatic_smiles(g, seed)
    except ValueError:
        return aromatic_smiles(g, seed, shuffle=False)


def clar_rows() -> list[tuple[str, int, callable]]:
    rows = []

    def smiles_row(family, make):
        def build(seed: int):
            return f"text = {random_smiles(make(), seed)!r}", "systems(text, clar, keep)"

        rows.append((family, len(make()[0]), build))

    def document_row(family, make):
        def build(seed: int):
            return f"m = Molecule.parse({document(make(), seed)!r})", "clar_resolve(m)"

        rows.append((family, len(make()[0]), build))

    coronene = [(0, 0), (1, 0), (0, 1), (-1, 1), (-1, 0), (0, -1), (1, -1)]
    for n in (312, 625, 1250, 2500):  # rings
        for row in (smiles_row, document_row):
            how = "SMILES" if row is smiles_row else "document"
            row(f"clar: acene, {how}", lambda n=n: polyhex(acene(n)))
            row(f"clar: phenacene, {how}", lambda n=n: polyhex(phenacene(n)))
            row(f"clar: random benzenoid, {how}", lambda n=n: polyhex(random_benzenoid(n, 3)))
            row(f"clar: tetracene copies, {how}", lambda n=n: union([polyhex(acene(4))] * (n // 4)))
            row(f"clar: coronene copies, {how}", lambda n=n: union([polyhex(coronene)] * (n // 7)))
            row(f"clar: benzo[a]pyrene-like copies, {how}",
                lambda n=n: union([polyhex([(0, 0), (1, 0), (0, 1), (1, 1), (2, 0)])] * (n // 5)))
    # Ring systems with several largest sets of sextets (naphthalenes) on
    # one connected piece: each system's choice labels the whole piece.
    for n in (25, 50, 100, 200):
        unit = rdkit_graph("CC(c1ccc2ccccc2c1)", kekule=False)  # atom 0 joins the previous unit's atom 1
        for row in (smiles_row, document_row):
            how = "SMILES" if row is smiles_row else "document"
            row(f"clar: poly(2-vinylnaphthalene), {how}", lambda n=n, unit=unit: chain(unit, (0, 1), n))
            row(f"clar: 2-methylnaphthalene copies, {how}",
                lambda n=n: union([rdkit_graph("Cc1ccc2ccccc2c1", kekule=False)] * n))
    for n in (4, 8, 12, 15, 16, 24, 40, 70):
        document_row("clar: n x n parallelogram, document", lambda n=n: polyhex(parallelogram(n)))
        smiles_row("clar: n x n parallelogram, SMILES", lambda n=n: polyhex(parallelogram(n)))
    return rows


# --- ingest retry --------------------------------------------------------------


def unit_chain(unit_smiles: str, count: int, aromatic: bool, link: tuple[int, int]) -> Graph:
    """`count` units joined by single bonds (atom link[0] of one to atom
    link[1] of the next, two CH atoms); with `aromatic` every ring bond between aromatic atoms is "1#a"
    (so the text leaves it unwritten), else the unit's Kekule bonds."""
    from rdkit import Chem

    m = Chem.MolFromSmiles(unit_smiles)
    kekule = Chem.Mol(m)
    Chem.Kekulize(kekule, clearAromaticFlags=True)
    atoms = [a.GetSymbol() for a in m.GetAtoms()]
    bonds = []
    for b, k in zip(m.GetBonds(), kekule.GetBonds()):
        a1, a2 = m.GetAtomWithIdx(b.GetBeginAtomIdx()), m.GetAtomWithIdx(b.GetEndAtomIdx())
        ring = b.IsInRing() and a1.GetIsAromatic() and a2.GetIsAromatic()
        order = "1#a" if aromatic and ring else ORDER[k.GetBondTypeAsDouble()]
        bonds.append((b.GetBeginAtomIdx(), b.GetEndAtomIdx(), order))
    n = len(atoms)
    g = union([(atoms, bonds)] * count)
    g[1].extend((k * n + link[0], (k + 1) * n + link[1], "1") for k in range(count - 1))
    return g


def chain_smiles(unit_smiles: str, count: int, aromatic: bool, link: tuple[int, int], seed: int) -> str:
    """The chain of `unit_chain` as one text: each unit a random writing of
    its own, the units in chain order joined by ring bonds across '.'
    (`-%98`, `-%99` in turn), the chain read from either end."""
    unit = unit_chain(unit_smiles, 1, aromatic, link)
    rng = random.Random(seed)
    reverse = rng.random() < 0.5
    first, second = (link[1], link[0]) if reverse else link
    parts = []
    for k in range(count):
        extra = {}
        if k > 0:
            extra[first] = f"%{98 + (k - 1) % 2}"
        if k + 1 < count:
            extra[second] = ("-" if aromatic else "") + f"%{98 + k % 2}"
        if first == second and k > 0 and k + 1 < count:
            extra[first] = extra[first] + extra.pop(second)
        parts.append(aromatic_smiles(unit, rng.randrange(1 << 30), extra=extra))
    return ".".join(parts)


def retry_rows() -> list[tuple[str, int, callable]]:
    rows = []
    for n in (1250, 2500, 5000, 10000):
        for name, unit, size, link in [
            ("retry: biphenylene chain", "c1ccc2-c3ccccc3-c2c1", 12, (1, 6)),
            ("retry: fluorene chain", "c1ccc2c(c1)Cc1ccccc12", 13, (1, 9)),
        ]:
            for aromatic in (True, False):

                def build(seed: int, n=n, unit=unit, size=size, aromatic=aromatic, link=link):
                    return f"text = {chain_smiles(unit, n // size, aromatic, link, seed)!r}", "systems(text, d)"

                rows.append((name + (", aromatic text" if aromatic else ", Kekule text"), n, build))
    return rows


# --- running -------------------------------------------------------------------


def run_row(path: str, setup: str, call: str, timeout: float, repeat: int = 1) -> dict | str:
    row = json.dumps({"setup": MODELS + "\n" + setup, "call": call, "repeat": repeat})
    env = {"PYTHONPATH": path, "PYTHONHASHSEED": "0", "PATH": "/usr/bin:/bin"}
    try:
        r = subprocess.run([sys.executable, "-c", CHILD], input=row, capture_output=True, text=True, timeout=timeout,
                           env=env)
    except subprocess.TimeoutExpired:
        return f"timeout after {timeout:.0f} s"
    if r.returncode != 0:
        return f"failed: {r.stderr.strip()[-200:]}"
    return json.loads(r.stdout)


def exponent(points: list[tuple[int, float]]) -> float | None:
    pts = [(math.log(n), math.log(t)) for n, t in points if n > 0 and t > 1e-3]
    if len(pts) < 3:
        return None
    mx = sum(x for x, _ in pts) / len(pts)
    my = sum(y for _, y in pts) / len(pts)
    sxx = sum((x - mx) ** 2 for x, _ in pts)
    return sum((x - mx) * (y - my) for x, y in pts) / sxx if sxx else None


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default="", help="run only families whose name holds this text")
    ap.add_argument("--base", default="", help="build/python of a second build to compare with")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--repeat", type=int, default=1, help="time each call this many times, keep the least")
    args = ap.parse_args(argv)
    here = str(pathlib.Path(__file__).resolve().parents[1] / "build" / "python")
    import os

    main_path = os.environ.get("PYTHONPATH", here)
    families: dict[str, list] = {}
    for family, size, build in charge_rows() + typing_rows() + clar_rows() + retry_rows():
        if args.only in family:
            families.setdefault(family, []).append((size, build))
    for family, sizes in families.items():
        points, base_points = [], []
        for size, build in sizes:
            try:
                setup, call = build(args.seed)
            except ValueError as e:
                print(f"{family:<46} {size:>7}  not written: {e}", flush=True)
                continue
            got = run_row(main_path, setup, call, args.timeout, args.repeat)
            line = f"{family:<46} {size:>7}"
            if isinstance(got, str):
                print(f"{line}  {got}", flush=True)
                continue
            points.append((size, got["time"]))
            line += f" {got['time']:8.3f} s {got['mb']:7.1f} MB  {got['outcome'][:70]}"
            if args.base:
                b = run_row(args.base, setup, call, args.timeout, args.repeat)
                if isinstance(b, str):
                    line += f" | base: {b}"
                else:
                    base_points.append((size, b["time"]))
                    ratio = got["time"] / b["time"] if b["time"] > 0 else float("inf")
                    line += f" | base {b['time']:8.3f} s {b['mb']:7.1f} MB x{ratio:5.2f} {b['outcome'][:40]}"
            print(line, flush=True)
        e = exponent(points)
        summary = f"{family:<46} exponent {e:.2f}" if e is not None else f"{family:<46} exponent n/a (times under 1 ms)"
        if args.base:
            be = exponent(base_points)
            summary += f" | base {be:.2f}" if be is not None else " | base n/a"
        print(summary, flush=True)
        print(flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
