"""The aromatic selection's work per call: time to the outcome on the families that cost it most, under random
renumberings, for one or more builds side by side.

    PYTHONPATH=build/python python3 bench/aromatic_work.py [--numberings N] [--only SUBSTRING] [--timeout S]
    python3 bench/aromatic_work.py --builds main=/work/main/build/python,new=build/python

Each row is resolved as written and in N random numberings (default 3), each call in a process of its own with a
time limit (default 120 s; past it the row prints `>limit`). The families, drawn with `"1#a"` ring bonds, carbons
with their charge and hydrogens written:

- aza-triangulenes (eight hexagons a side, twelve rim nitrogens `N#c0` with their hydrogens open), and with 13 to
  16 open nitrogens (past the readings tried one by one), as copies x1 to x16 in one document;
- parallelogram flakes of 6 x 6 hexagons with twelve open rim nitrogens, x1 to x16;
- the same triangulene under raised ring limits (8 rings a union, 10^6 unions; 10 rings, 10^8 unions), x1 to x16;
- past the ring-union cap: 7 x 7 hexagons with two rim NH (one per colour class), a triangulene of nine a side with
  eight rim NH, a 10 x 10 flake with four Stone-Wales rotations, planar cubic sheets of about 200 and 640 carbons
  (flakes with many random rotations), a polyazulene of 2,006 rings and a chain of 2,500 fused five-rings;
- the issue's aza-triangulene SMILES x1 to x16 through `Molecule.from_smiles`.

Printed per row: the build, the atoms, the slowest call, the largest peak memory of a call's process, the outcome (Determined; open, with the budget it names;
Contradictory) and whether every numbering gave it (the same molecule, or as many atoms left open); for the copies,
the exponent of the time in the number of copies (from x1 to x16).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import resource
import subprocess
import sys
import time

SMILES = ("c12c3ccnc1nc1c4c2c2c(n3)cc3c5c2c2c4c4c(n1)nc1c6c4c4c2c2c5c5c(c3)cc3c7c5c5c2c2c4c4c6c6c(n1)nc1c8c6c6c4c4c2c2"
          "c5c5c7c7c(c3)cc3c9c7c7c5c5c2c2c4c4c6c6c8c8c(n1)nnnc8nc6cc4cc2cc5cc7cc9ccc3")


def hexagons(centers):
    place, bonds, rings = {}, set(), []
    for i, j in centers:
        cx, cy = math.sqrt(3) * (i + j / 2), 1.5 * j
        ring = [place.setdefault((round((cx + math.cos(math.radians(30 + 60 * k))) * 1000),
                                  round((cy + math.sin(math.radians(30 + 60 * k))) * 1000)), len(place))
                for k in range(6)]
        rings.append(ring)
        for k in range(6):
            a, b = ring[k], ring[(k + 1) % 6]
            bonds.add((min(a, b), max(a, b)))
    return len(place), sorted(bonds), rings


def neighbours(n, bonds):
    out = [set() for _ in range(n)]
    for a, b in bonds:
        out[a].add(b)
        out[b].add(a)
    return out


def stone_wales(shape, count, seed):
    """Up to `count` bonds between two hexagons rotated by 90 degrees, apart from each other, picked at random."""
    n, bonds, rings = shape
    edges = set(bonds)
    ring_of = {}
    for r, ring in enumerate(rings):
        for k in range(6):
            a, b = ring[k], ring[(k + 1) % 6]
            ring_of.setdefault((min(a, b), max(a, b)), []).append(r)
    inner = [e for e, rs in ring_of.items() if len(rs) == 2]
    random.Random(seed).shuffle(inner)
    nb, used, done = neighbours(n, edges), set(), 0
    for a, b in inner:
        if done == count:
            break
        r1, r2 = ring_of[(a, b)]
        ta, tb = nb[a] - {b}, nb[b] - {a}
        area = set(rings[r1]) | set(rings[r2]) | ta | tb
        if len(ta) != 2 or len(tb) != 2 or area & used:
            continue
        a1, a2 = (next(x for x in ta if x in rings[r]) for r in (r1, r2))
        b1, b2 = (next(x for x in tb if x in rings[r]) for r in (r1, r2))
        edges -= {(min(a, a2), max(a, a2)), (min(b, b1), max(b, b1))}
        edges |= {(min(a, b1), max(a, b1)), (min(b, a2), max(b, a2))}
        nb, used, done = neighbours(n, edges), used | area, done + 1
    return n, sorted(edges)


def fused_chain(sizes):
    atoms, bonds, shared = 2, [(0, 1)], (0, 1)
    for s in sizes:
        x, y = shared
        new = list(range(atoms, atoms + s - 2))
        atoms += s - 2
        path = [y] + new + [x]
        bonds += list(zip(path, path[1:]))
        shared = (new[(s - 2) // 2 - 1], new[(s - 2) // 2])
    return atoms, bonds


def written(n, bonds, special=()):
    nb = neighbours(n, bonds)
    texts = [f"C#c0#h{3 - len(nb[i])}" for i in range(n)]
    for i, t in dict(special).items():
        texts[i] = t
    return texts, [(a, b, "1#a") for a, b in bonds]


def rim_open_n(shape, count):
    n, bonds = shape[0], shape[1]
    rim = [i for i, s in enumerate(neighbours(n, bonds)) if len(s) == 2]
    return written(n, bonds, {rim[(len(rim) * t) // count]: "N#c0" for t in range(count)})


def rim_nh(shape, count):
    n, bonds = shape[0], shape[1]
    nb = neighbours(n, bonds)
    colour, stack = {0: 0}, [0]
    while stack:
        x = stack.pop()
        for y in nb[x]:
            if y not in colour:
                colour[y] = 1 - colour[x]
                stack.append(y)
    picks = {}
    for c in (0, 1):
        side = [i for i in range(n) if len(nb[i]) == 2 and colour[i] == c]
        want = count // 2 + (count % 2 if c == 0 else 0)
        picks.update({side[(len(side) * t) // want]: "N#c0#h1" for t in range(want)})
    return written(n, bonds, picks)


def triangle(k):
    return hexagons([(i, j) for i in range(k) for j in range(k - i)])


def parallelogram(p, q):
    return hexagons([(i, j) for i in range(p) for j in range(q)])


def copies(drawing, k):
    texts, bonds = drawing
    out_t, out_b = [], []
    for c in range(k):
        out_b += [(a + c * len(texts), b + c * len(texts), o) for a, b, o in bonds]
        out_t += texts
    return out_t, out_b


def document(texts, bonds, seed):
    place = list(range(len(texts)))
    if seed:
        random.Random(seed).shuffle(place)
    atoms = [None] * len(texts)
    for i, t in enumerate(texts):
        atoms[place[i]] = f'"{t}"'
    return "{:atoms [%s] :bonds [%s]}" % (" ".join(atoms),
                                         " ".join(f'[{place[a]} {place[b]} "{o}"]' for a, b, o in bonds))


COPIES = (1, 2, 4, 8, 16)


def rows():
    """(name, group for the exponent or None, maker of the drawing or SMILES, ring limits or None)."""
    out = []
    for k in COPIES:
        out.append((f"aza-triangulene 12 open N x{k}", "tri12", lambda k=k: copies(rim_open_n(triangle(8), 12), k),
                    None))
    for count in (13, 16):
        for k in COPIES:
            out.append((f"aza-triangulene {count} open N x{k}", f"tri{count}",
                        lambda k=k, c=count: copies(rim_open_n(triangle(8), c), k), None))
    for k in COPIES:
        out.append((f"6x6 flake 12 open N x{k}", "para", lambda k=k: copies(rim_open_n(parallelogram(6, 6), 12), k),
                    None))
    for rc, mu in ((8, 10**6), (10, 10**8)):
        for k in COPIES:
            out.append((f"aza-triangulene 12 open N x{k}, {rc} rings, {mu:.0e} unions", f"rings{rc}",
                        lambda k=k: copies(rim_open_n(triangle(8), 12), k), (rc, mu)))
    out.append(("7x7 hexagons, two rim NH", None, lambda: rim_nh(parallelogram(7, 7), 2), None))
    out.append(("triangulene 9, eight rim NH", None, lambda: rim_nh(triangle(9), 8), None))
    out.append(("10x10 flake, four Stone-Wales", None, lambda: written(*stone_wales(parallelogram(10, 10), 4, 1)),
                None))
    out.append(("cubic sheet, 198 atoms", None, lambda: written(*stone_wales(parallelogram(9, 9), 40, 2)), None))
    out.append(("cubic sheet, 646 atoms", None, lambda: written(*stone_wales(parallelogram(17, 17), 150, 3)), None))
    out.append(("polyazulene, 2,006 rings", None, lambda: written(*fused_chain([5, 7] * 1003)), None))
    out.append(("2,500 fused five-rings", None, lambda: written(*fused_chain([5] * 2500)), None))
    for k in COPIES:
        out.append((f"issue SMILES x{k}", "smiles", lambda k=k: ".".join([SMILES] * k), None))
    return out


def one_call(name, seed):
    """Runs one row in one numbering: the outcome, its size, the seconds and the atoms."""
    from vesk import (AromaticityModel, AromaticityRule, ChemistryModel, Molecule, RingLimits, Solution)

    _, _, make, limits = next(r for r in rows() if r[0] == name)
    drawing = make()
    model = ChemistryModel.default()
    if limits:
        d = model
        model = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,
                               aromaticity=AromaticityModel(
                                   scope=d.aromaticity.scope, tie_break=d.aromaticity.tie_break,
                                   rule=AromaticityRule.Hueckel(ring_limits=RingLimits(
                                       max_ring_count=limits[0], max_unions=limits[1]))))
    if isinstance(drawing, str):
        t0 = time.perf_counter()
        try:
            m = Molecule.from_smiles(drawing)
            label, size = "Determined", str(m.canonicalize())
        except Exception as e:  # noqa: BLE001 - the outcome is what is printed
            label, size = type(e).__name__ + ": " + str(e).split(";")[1][:60] if ";" in str(e) else str(e)[:60], 0
        return label, size, time.perf_counter() - t0, len(drawing)
    texts, bonds = drawing
    m = Molecule.parse(document(texts, bonds, seed))
    t0 = time.perf_counter()
    s = m.resolve(chemistry_model=model)
    dt = time.perf_counter() - t0
    if isinstance(s, Solution.Determined):
        return "Determined", str(s.molecule.canonicalize()), dt, len(texts)
    if isinstance(s, Solution.Underdetermined):
        named = sorted({w for _, w in s.report.left_open if "budget" in w or "more aromatic" in w})
        return ("open at: " + "; ".join(named) if named else "open"), len(s.report.left_open), dt, len(texts)
    return "Contradictory", 0, dt, len(texts)


def run_row(python_path, name, seeds, limit):
    env = dict(os.environ, PYTHONPATH=python_path)
    out = []
    for seed in seeds:
        try:
            done = subprocess.run([sys.executable, __file__, "--one", name, "--seed", str(seed)], env=env,
                                  capture_output=True, text=True, timeout=limit)
        except subprocess.TimeoutExpired:
            out.append(("stopped", None, float("inf"), 0, 0))
            break
        if done.returncode != 0:
            out.append(("failed: " + done.stderr.strip().splitlines()[-1][:60], None, float("nan"), 0, 0))
            continue
        out.append(tuple(json.loads(done.stdout)))
    return out


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--numberings", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--builds", default="")
    ap.add_argument("--one", default="")
    ap.add_argument("--seed", type=int, default=0)
    args = ap.parse_args(argv)
    if args.one:
        print(json.dumps([*one_call(args.one, args.seed), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024]))
        return 0
    builds = [b.split("=", 1) for b in args.builds.split(",")] if args.builds else [
        ("this", os.environ.get("PYTHONPATH", ""))]
    seeds = list(range(args.numberings + 1))
    times = {}
    print(f"{'family':52}{'build':7}{'atoms':>7}{'max s':>9}{'MB':>7}  outcome / same in every numbering")
    for name, group, _, _ in rows():
        if args.only and args.only not in name:
            continue
        for label, path in builds:
            answers = run_row(path, name, seeds if group != "smiles" else [0], args.timeout)
            slowest = max(a[2] for a in answers)
            first = answers[0][0]
            same = all(a[0] == first and a[1] == answers[0][1] for a in answers)
            shown = f">{args.timeout:.0f}" if slowest == float("inf") else f"{slowest:.3f}"
            memory = max(a[4] for a in answers)
            print(f"{name:52}{label:7}{answers[0][3]:>7}{shown:>9}{memory:>7.0f}  {first} / {'same' if same else 'DIFFERS'}",
                  flush=True)
            if group:
                times.setdefault((group, label), []).append(slowest)
    for (group, label), series in times.items():
        if len(series) == len(COPIES) and all(math.isfinite(t) and t > 0 for t in series):
            exponent = math.log(series[-1] / series[0]) / math.log(COPIES[-1] / COPIES[0])
            print(f"copies {group:10} {label:7} time grows as copies^{exponent:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
