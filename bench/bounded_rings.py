"""Ring-size constraints in any numbering: time and peak memory to the outcome.

    PYTHONPATH=build/python python bench/bounded_rings.py [--only SUBSTRING] [--timeout SECONDS]
                                                          [--renumberings K] [--seed S]

A one-atom pattern, a carbon in exactly two six-membered rings
(`ring_size_count[6] = 2`), matched against two hosts of 10^4 atoms:
- the (5,5) armchair tube of bare "C" atoms and "1" bonds, numbered layer by
  layer (ten atoms a layer: atom 10 i + j; its bonds along the axis listed
  first, then those around it), and numbered as bench/bounded_work.py numbers
  it (row by row, each atom's bonds together);
- a random 4-regular graph of "C#c0#h0" atoms (networkx, seed 2).

Each input is also run in K random renumberings (atoms and bonds shuffled,
each bond's ends in a random order); a row prints every numbering's figures
and then the worst of them. Every call runs in a fresh process (the child of
bounded_work.py): the host is parsed outside the clock, then the match is
timed, printing its time, its peak memory above the state after setup (MB),
the process's whole peak (MB) and its outcome (the number of matches, or the
class and message of the error). The goal: at most about 3 s and well under
1 GB at 10^4 atoms, ending with the answer or the named outcome.

The growth rows time the same call at a few sizes, in the input's own
numbering and in a random renumbering (the same seed at every size), and
print the exponent of time against atoms between successive sizes and over
the whole range.
"""

from __future__ import annotations

import argparse
import math
import random
import sys

from bounded_work import IMPORTS, RING_SIZE_PATTERN, run_row

Graph = tuple[int, list[tuple[int, int]]]


def layered_tube(layers: int) -> Graph:
    """The (5,5) armchair tube of `layers` layers of ten atoms, numbered layer by
    layer: the bonds along the axis first, then those around it."""
    count = 10 * layers
    bonds = [(10 * i + j, 10 * (i + 1) + j) for i in range(layers - 1) for j in range(10)]
    bonds += [(10 * i + j, 10 * i + (j + 1) % 10) for i in range(layers) for j in range(10) if (i + j) % 2 == 0]
    return count, bonds


def rowwise_tube(layers: int) -> Graph:
    """The same tube numbered as bench/bounded_work.py numbers it: each atom's bond around the tube, then its bond
    along the axis, row by row."""
    bonds = []
    for i in range(layers):
        for j in range(10):
            if (i + j) % 2 == 0:
                bonds.append((10 * i + j, 10 * i + (j + 1) % 10))
            if i + 1 < layers:
                bonds.append((10 * i + j, 10 * (i + 1) + j))
    return 10 * layers, bonds


def random_regular(degree: int, count: int, seed: int) -> Graph:
    import networkx

    g = networkx.random_regular_graph(degree, count, seed=seed)
    return count, sorted((min(a, b), max(a, b)) for a, b in g.edges())


def renumbered(graph: Graph, rng: random.Random) -> Graph:
    """The graph with its atoms and bonds shuffled, each bond's ends in a random order."""
    count, bonds = graph
    perm = list(range(count))
    rng.shuffle(perm)
    out = [(perm[a], perm[b]) if rng.random() < 0.5 else (perm[b], perm[a]) for a, b in bonds]
    rng.shuffle(out)
    return count, out


def document(graph: Graph, atom: str) -> str:
    count, bonds = graph
    return ("{:atoms [" + " ".join([f'"{atom}"'] * count) + "] :bonds [" +
            " ".join(f'[{a} {b} "1"]' for a, b in bonds) + "]}")


def setup_for(graph: Graph, atom: str) -> str:
    return IMPORTS + f"host = Molecule.parse({document(graph, atom)!r})\n" + RING_SIZE_PATTERN


CALL = "len(p.substructure_matches(host))"

# (name, graph builder of about n atoms, atom text); the tube's layers hold ten atoms.
INPUTS = (
    ("tube (5,5) layered", lambda n: layered_tube(n // 10), "C"),
    ("tube (5,5) as bounded_work", lambda n: rowwise_tube(n // 10), "C"),
    ("random 4-regular", lambda n: random_regular(4, n, 2), "C#c0#h0"),
)


def show(name: str, got: dict | str) -> dict | None:
    if isinstance(got, str):
        print(f"{name:<52} {got}", flush=True)
        return None
    print(f"{name:<52} {got['time']:7.3f} s {got['mb']:8.1f} MB {got['total']:8.1f} MB  {got['outcome']}",
          flush=True)
    return got


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default="", help="run only inputs whose name holds this text")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--renumberings", type=int, default=5)
    ap.add_argument("--seed", type=int, default=111)
    ap.add_argument("--atoms", type=int, default=10_000)
    ap.add_argument("--growth", default="2500,5000,10000", help="sizes of the growth rows (empty: none)")
    ap.add_argument("--growth-only", action="store_true", help="run the growth rows alone")
    args = ap.parse_args(argv)
    print(f"{'row':<52} {'time':>9} {'peak':>11} {'whole':>11}  outcome")
    for name, build, atom in INPUTS:
        if args.only not in name or args.growth_only:
            continue
        graph = build(args.atoms)
        rng = random.Random(args.seed)
        results = [show(f"{name}, as built", run_row(setup_for(graph, atom), CALL, args.timeout))]
        for k in range(args.renumberings):
            results.append(show(f"{name}, renumbering {k + 1}",
                                run_row(setup_for(renumbered(graph, rng), atom), CALL, args.timeout)))
        done = [r for r in results if r is not None]
        if len(done) < len(results):
            print(f"{name + ', worst':<52} no outcome in {len(results) - len(done)} of {len(results)}", flush=True)
        elif done:
            outcomes = sorted({r["outcome"] for r in done})
            print(f"{name + ', worst':<52} {max(r['time'] for r in done):7.3f} s "
                  f"{max(r['mb'] for r in done):8.1f} MB {max(r['total'] for r in done):8.1f} MB  "
                  f"{' | '.join(outcomes)}", flush=True)
    sizes = [int(s) for s in args.growth.split(",") if s]
    for (name, build, atom), renumber in ((i, r) for i in INPUTS for r in (False, True)):
        if args.only not in name or not sizes or "as bounded_work" in name:
            continue
        label = f"{name}, {'renumbered' if renumber else 'as built'}"
        times = []
        for n in sizes:
            graph = build(n)
            if renumber:
                graph = renumbered(graph, random.Random(args.seed))
            got = show(f"{label}, {n} atoms", run_row(setup_for(graph, atom), CALL, args.timeout))
            times.append(None if got is None else max(got["time"], 1e-6))
        steps = []
        for (n0, t0), (n1, t1) in zip(zip(sizes, times), zip(sizes[1:], times[1:])):
            if t0 is not None and t1 is not None:
                steps.append(f"{n0}->{n1}: {math.log(t1 / t0) / math.log(n1 / n0):.2f}")
        if len(sizes) > 1 and times[0] is not None and times[-1] is not None:
            whole = math.log(times[-1] / times[0]) / math.log(sizes[-1] / sizes[0])
            steps.append(f"whole range: {whole:.2f}")
        print(f"{label + ', growth exponent':<52} {'; '.join(steps)}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
