#!/usr/bin/env python3
"""Generate the nauty reference data of the graph layer's automorphism tests.

Usage: gen_nauty_reference.py OUTPUT_DIR

Needs Debian's `nauty` package (dreadnaut, nauty-geng). Writes into OUTPUT_DIR:
  - dreadnaut_random.txt: random coloured simple graphs with the group size and
    orbits dreadnaut reports, one graph a line:
        n=<n> colors=<c0,c1,...> edges=<a-b,...> grpsize=<as printed> orbits=<least node of each node's orbit,...>
  - geng_upto7.g6: every graph on 1 to 7 vertices up to isomorphism, as geng
    prints them (graph6, one a line).
The output is deterministic (fixed seed).
"""

import pathlib
import random
import re
import subprocess
import sys


def dreadnaut(n, colors, edges):
    rows = {u: [] for u in range(n)}
    for a, b in edges:
        rows[a].append(b)
    lines = [f"n={n} g"]
    for u in range(n):
        lines.append(f"{u}:" + " ".join(map(str, rows[u])) + (";" if u + 1 < n else "."))
    cells = {}
    for u, c in enumerate(colors):
        cells.setdefault(c, []).append(u)
    partition = "|".join(",".join(map(str, cells[c])) for c in sorted(cells))
    lines += [f"f=[{partition}]", "-a -m", "x", "o", "q"]
    out = subprocess.run(["dreadnaut"], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True).stdout
    grpsize = re.search(r"grpsize=([0-9.e+]+);", out).group(1)
    orbit_text = out.strip().splitlines()[-1]
    orbits = list(range(n))
    for orbit in orbit_text.split(";"):
        orbit = re.sub(r"\(\d+\)", "", orbit).strip()
        if not orbit:
            continue
        members = []
        for token in orbit.split():
            if ":" in token:
                lo, hi = map(int, token.split(":"))
                members += range(lo, hi + 1)
            else:
                members.append(int(token))
        for u in members:
            orbits[u] = min(members)
    return grpsize, orbits


def main(out_dir):
    out_dir = pathlib.Path(out_dir)
    rng = random.Random(20261212)
    lines = []
    shapes = [(n, p, k) for n in range(1, 15) for p in (0.15, 0.35, 0.6) for k in (1, 2, 3)]
    # A few graphs whose groups are large: empty and complete graphs, two cycles.
    special = [(20, [], [0] * 20), (6, [(a, b) for a in range(6) for b in range(a + 1, 6)], [0] * 6),
               (12, [(i, (i + 1) % 6) for i in range(6)] + [(6 + i, 6 + (i + 1) % 6) for i in range(6)], [0] * 12)]
    for n, edges, colors in special:
        grpsize, orbits = dreadnaut(n, colors, edges)
        lines.append((n, colors, edges, grpsize, orbits))
    for n, p, k in shapes:
        for _ in range(2):
            edges = [(a, b) for a in range(n) for b in range(a + 1, n) if rng.random() < p]
            colors = [rng.randrange(k) for _ in range(n)]
            grpsize, orbits = dreadnaut(n, colors, edges)
            lines.append((n, colors, edges, grpsize, orbits))
    with open(out_dir / "dreadnaut_random.txt", "w") as f:
        for n, colors, edges, grpsize, orbits in lines:
            f.write(f"n={n} colors={','.join(map(str, colors))} edges={','.join(f'{a}-{b}' for a, b in edges)} "
                    f"grpsize={grpsize} orbits={','.join(map(str, orbits))}\n")
    with open(out_dir / "geng_upto7.g6", "w") as f:
        for n in range(1, 8):
            f.write(subprocess.run(["nauty-geng", "-q", str(n)], capture_output=True, text=True, check=True).stdout)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
