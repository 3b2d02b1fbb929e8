"""Ring and cage families past the ones of bounded_work.py: time and peak memory to the outcome.

    PYTHONPATH=build/python python bench/budget_families.py [--only SUBSTRING] [--timeout SECONDS]

Each row runs in a fresh process (the child of bounded_work.py): the inputs
are built outside the clock, then one call is timed, printing its time, its
peak memory above the state after setup (MB), the process's whole peak (MB)
and its outcome (what the call returned, or the class and message of the
error it raised). The goal of every row: at most about 3 s and well under
1 GB, ending with the answer or a named outcome.

Families, at about 10^3 and 10^4 atoms:
- carbon nanotubes: (n,n) armchair and (n,0) zigzag for n = 3..8, and chiral
  (n,m) tubes, cut from the honeycomb rolled up along n a1 + m a2;
- polymers of fused rings: a ladder of four-membered rings, anthracenes
  joined by single bonds, a chain of spiro-joined cyclohexanes;
- many copies of a cage in one SMILES: C60, cubane, adamantane;
- regular graphs of bare carbons: a strip of triangles (4-regular), a square
  grid on a torus (4-regular), a honeycomb on a torus (3-regular) and a
  random cubic graph whose bonds stay within a window of atoms.

Calls: Molecule.from_smiles (aromatic SMILES for the tubes), Molecule.resolve
of the graph as a document of bare "C" atoms and "1" bonds, and a one-atom
pattern with a ring-size constraint (a carbon in two six-membered rings)
matched against that document.
"""

from __future__ import annotations

import argparse
import math
import random
import sys

from bounded_work import IMPORTS, graph_smiles, renumber_along, run_row, tube_graph

Graph = tuple[int, list[tuple[int, int]]]


def rolled_tube(n: int, m: int, atoms: int) -> Graph:
    """The (n,m) tube of about `atoms` atoms: the honeycomb's sites (A at i a1 + j a2,
    B a bond further), taken modulo the chiral vector n a1 + m a2 and cut to a length along
    the axis, each A joined to the three B sites a bond away."""
    a1, a2 = (1.0, 0.0), (0.5, math.sqrt(3) / 2)
    cx, cy = n * a1[0] + m * a2[0], n * a1[1] + m * a2[1]
    circumference = math.hypot(cx, cy)
    ux, uy = cx / circumference, cy / circumference  # around the tube
    tx, ty = -uy, ux  # along its axis
    # Two sites per cell of area sqrt(3)/2.
    length = atoms / (circumference * 4 / math.sqrt(3))
    delta = (0.5, math.sqrt(3) / 6)

    def place(i: int, j: int, s: int) -> tuple[float, float]:
        x = i * a1[0] + j * a2[0] + s * delta[0]
        y = i * a1[1] + j * a2[1] + s * delta[1]
        return x * ux + y * uy, x * tx + y * ty

    def key(i: int, j: int, s: int) -> tuple[int, int, int] | None:
        u, t = place(i, j, s)
        if not -1e-6 <= t < length - 1e-6:
            return None
        return s, round((u % circumference) * 1000) % round(circumference * 1000), round(t * 1000)

    reach = int(circumference + length) + 3
    index: dict[tuple[int, int, int], int] = {}
    for i in range(-reach, reach + 1):
        for j in range(-reach, reach + 1):
            u, t = place(i, j, 0)
            if -2 <= t <= length + 2 and -2 <= u <= circumference + 2:
                for s in (0, 1):
                    k = key(i, j, s)
                    if k is not None and k not in index:
                        index[k] = len(index)
    bonds = set()
    for i in range(-reach, reach + 1):
        for j in range(-reach, reach + 1):
            u, t = place(i, j, 0)
            if not (-2 <= t <= length + 2 and -2 <= u <= circumference + 2):
                continue
            a = key(i, j, 0)
            if a is None:
                continue
            for bi, bj in ((i, j), (i - 1, j), (i, j - 1)):
                b = key(bi, bj, 1)
                if b is not None:
                    ia, ib = index.setdefault(a, len(index)), index.setdefault(b, len(index))
                    bonds.add((min(ia, ib), max(ia, ib)))
    # Atoms left with one neighbour at the cut ends go, as do their bonds.
    degree = [0] * len(index)
    for a, b in bonds:
        degree[a] += 1
        degree[b] += 1
    while any(degree[a] < 2 or degree[b] < 2 for a, b in bonds):
        for a, b in [e for e in bonds if degree[e[0]] < 2 or degree[e[1]] < 2]:
            bonds.discard((a, b))
            degree[a] -= 1
            degree[b] -= 1
    kept = sorted({a for e in bonds for a in e})
    place = {a: k for k, a in enumerate(kept)}
    return renumber_along(len(kept), sorted((place[a], place[b]) for a, b in bonds))





def triangle_strip(count: int) -> Graph:
    return count, [(i, j) for i in range(count) for j in (i + 1, i + 2) if j < count]


def square_torus(width: int, count: int) -> Graph:
    rows = count // width
    at = lambda r, c: (r % rows) * width + c % width  # noqa: E731
    return rows * width, sorted({tuple(sorted((at(r, c), at(r, c + 1)))) for r in range(rows) for c in range(width)}
                                | {tuple(sorted((at(r, c), at(r + 1, c)))) for r in range(rows) for c in range(width)})


def honeycomb_torus(n: int, count: int) -> Graph:
    """The armchair tube with its two ends joined: every atom of degree 3."""
    layers = count // (4 * n)
    atoms, bonds = tube_graph(n, layers)
    width = 2 * n
    last = 2 * layers - 1
    bonds += [(c, last * width + c) for c in range(width)]
    return atoms, bonds


def windowed_cubic(count: int, window: int, seed: int) -> Graph:
    """A random cubic graph: a ring, and a random matching of each block of `window` atoms."""
    rng = random.Random(seed)
    bonds = [(i, (i + 1) % count) for i in range(count)]
    for start in range(0, count, window):
        block = list(range(start, min(start + window, count)))
        rng.shuffle(block)
        for k in range(0, len(block) - 1, 2):
            a, b = block[k], block[k + 1]
            if abs(a - b) not in (1, count - 1):
                bonds.append((min(a, b), max(a, b)))
    return count, sorted(set(bonds))


def document(graph: Graph) -> str:
    count, bonds = graph
    return ("{:atoms [" + " ".join(['"C"'] * count) + "] :bonds ["
            + " ".join(f'[{a} {b} "1"]' for a, b in bonds) + "]}")


C60 = ("c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5"
       "c5c1c1c6c6c%11c2c2c7c3c3c8c4c4c9c5c1c1c6c2c3c41")
CUBANE = "C12C3C4C1C5C2C3C45"
ADAMANTANE = "C1C2CC3CC1CC(C2)C3"
RING_PATTERN = ("p = Molecule.parse('{:atoms [\"C\"]}')\n"
                "p.atoms[0].constraints.ring_size_count[6] = 2\n")


def spiro_chain(rings: int) -> str:
    # Cyclohexanes, each sharing one atom with the next.
    out = "C1CCC2(CC1)"
    for k in range(rings - 2):
        a, b = 2 + k % 2, 3 - k % 2
        out += f"CCC{b}(CC{a})"
    return out + "CCCCC" + str(2 + (rings - 2) % 2)


def cases() -> list[tuple[str, str, Graph | None]]:
    """(name, SMILES, graph or None): the graph, where there is one, also feeds the document calls."""
    out: list[tuple[str, str, Graph | None]] = []
    for size in (1_000, 10_000):
        for n in range(3, 9):
            g = tube_graph(n, max(2, size // (4 * n)))
            out.append((f"({n},{n}) armchair", graph_smiles(*g, "c"), g))
        for n in range(3, 9):
            g = rolled_tube(n, 0, size)
            out.append((f"({n},0) zigzag", graph_smiles(*g, "c"), g))
        for n, m in ((4, 2), (5, 3), (6, 1)):
            g = rolled_tube(n, m, size)
            out.append((f"({n},{m}) chiral", graph_smiles(*g, "c"), g))
    ladder = renumber_along(2 * 5000, [(2 * i, 2 * i + 1) for i in range(5000)]
                             + [(2 * i + s, 2 * i + 2 + s) for i in range(4999) for s in (0, 1)])
    out.append(("four-ring ladder", graph_smiles(*ladder, "C"), ladder))
    anthracene = "c1ccc2cc3ccccc3cc2c1"
    out.append(("anthracenes x 715 joined", anthracene + ("-" + anthracene) * 714, None))
    out.append(("spiro cyclohexanes x 2000", spiro_chain(2000), None))
    out.append(("C60 x 200", ".".join([C60] * 200), None))
    out.append(("cubane x 2000", ".".join([CUBANE] * 2000), None))
    out.append(("adamantane x 2000", ".".join([ADAMANTANE] * 2000), None))
    for name, g in (("triangle strip", triangle_strip(10_000)), ("square torus 8 wide", square_torus(8, 10_000)),
                    ("square torus 30 wide", square_torus(30, 10_000)),
                    ("honeycomb torus (5,5)", honeycomb_torus(5, 10_000)),
                    ("honeycomb torus (4,4)", honeycomb_torus(4, 10_000)),
                    ("random cubic, window 40", windowed_cubic(10_000, 40, 7))):
        out.append((name, graph_smiles(*g, "C"), g))
        if name.startswith("honeycomb"):
            out.append((name + ", aromatic", graph_smiles(*g, "c"), None))
    return out


def rows() -> list[tuple[str, str, str]]:
    out = []
    for name, smiles, g in cases():
        atoms = g[0] if g else smiles.count("c") + smiles.count("C")
        label = f"{name} {atoms}"
        out.append((label, IMPORTS + f"s = {smiles!r}\n", "len(Molecule.from_smiles(s).aromatic_systems)"))
        if g is not None:
            doc = document(g)
            out.append((label, IMPORTS + f"host = Molecule.parse({doc!r})\n", "type(host.resolve()).__name__"))
            out.append((label, IMPORTS + f"host = Molecule.parse({doc!r})\n" + RING_PATTERN,
                        "len(p.substructure_matches(host))"))
    return out


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default="", help="run only rows whose name holds this text")
    ap.add_argument("--timeout", type=float, default=60.0)
    args = ap.parse_args(argv)
    for name, setup, call in rows():
        if args.only not in name:
            continue
        what = call.split("(")[0] if "substructure" not in call else "ring-size pattern"
        what = {"len": "from_smiles", "type": "resolve"}.get(what, what)
        got = run_row(setup, call, args.timeout)
        if isinstance(got, str):
            print(f"{name:<34} {what:<18} {got}", flush=True)
            continue
        print(f"{name:<34} {what:<18} {got['time']:7.3f} s {got['mb']:7.1f} MB {got['total']:7.1f} MB  {got['outcome']}",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
