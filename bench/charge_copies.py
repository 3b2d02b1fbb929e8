"""The choice of charges (atom typing with MostSaturated) on copies of one component and on many alike ones.

    PYTHONPATH=build/python python3 bench/charge_copies.py [--only TEXT] [--timeout SECONDS] [--seeds N]

Each row resolves one skeleton document (bare atoms and bonds, charges and hydrogens open) in a fresh process:
its setup outside the clock, then `Molecule.resolve` timed. Rows:

- copies: the skeleton of cisplatin (N-Pt(-N)(-Cl)-Cl) 500 to 4,000 times, [PtCl4]'s 4,000 times, HMnO4's
  (O=Mn(=O)(=O)-O) 2,500 times, NaOH's 500 times, and 1,000 copies of one cubic Pt10 graph (the Petersen graph);
  every atom at a random place;
- alike: 200 to 833 random 8-regular Pt12 graphs (and 833 6-regular ones), every atom at a random place: the
  components are alike to every invariant of their atoms, so telling them apart takes a search;
- phenyls: a 39-atom component with two alike phenyls on one carbon and a written O-, 200 and 400 times, its
  atoms in order and shuffled;
- chains: two 5,000-atom poly(acrylic acid) chains (one copy alone has too many open charges for the copies to be
  planned together), in order and shuffled, and a path of 9,999 platinum atoms beside one more;
- salt chains: a poly(acrylic acid) chain of 10 to 800 repeats beside one sodium per repeat, every atom at a random
  place (the polyanion beside its sodiums is the answer);
- cation chains: one chain of 1 to 40 aromatic cations drawn with "1#a" ring bonds, every atom at a random place: a
  poly(N-phenacylpyridinium) with no counter-ion (the polycation is the answer: every carbanion that would bring the
  net nearer zero is held back against a pyridinium of its own chain) and a poly(4-vinyl-N-methylpyridinium) beside
  one bromine per unit;
- aromatic: salts of aromatic cations drawn with "1#a" ring bonds, 200 to 4,000 times, as written (each cation
  beside its anion) and with every atom at a random place: 1,3-dimethylimidazolium chloride, tetrafluoroborate and
  acetate, 1,2-dimethylpyrazolium chloride, 1,3-diethylimidazolium bromide and N-methylpyridinium iodide. The
  charge on either nitrogen of a symmetric ring is one answer; a ring that is aromatic only as a cation cannot pair
  otherwise, so every copy reads as one does, until the choice of charges stops at its budget (more than 16,383
  atoms of open charge); the chloride also with a charge sum of 0 over the whole molecule, which every symmetry of
  the copies keeps.

A row prints the worst time over --seeds numberings and the outcomes seen (Determined with the charged atoms, or
the reason the report gives). For the rows of one family at several sizes the growth exponent of the time,
log(t(n2) / t(n1)) / log(n2 / n1) between neighbouring sizes, is printed after them.
"""

from __future__ import annotations

import argparse
import json
import math
import random
import subprocess
import sys
import time

SETUP = r'''
from vesk import ChemistryModel, Molecule, Solution, ValenceModel, ValenceTieBreak
d = ChemistryModel.default()
model = ChemistryModel(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
                       valence=ValenceModel(candidates=d.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
def outcome(s):
    if isinstance(s, Solution.Determined):
        charges = [a.charge.as_lit() for a in s.molecule.atoms]
        return f"Determined, {sum(q != 0 for q in charges)} charged"
    if isinstance(s, Solution.Contradictory):
        return "Contradictory"
    why = sorted({why for _, why in s.report.left_open})
    return "Underdetermined: " + (why[0] if why else f"{len(s.report.unresolved)} unresolved")
'''

CHILD = r"""
import json, sys, time
row = json.loads(sys.stdin.read())
g = {}
exec(row["setup"], g)
t = time.perf_counter()
out = eval(row["call"], g)
print(json.dumps({"time": time.perf_counter() - t, "outcome": out}))
"""


def document(units: list[tuple[list[str], list[tuple[int, int, str]]]], seed: int | None, constraints: str = "") -> str:
    """The units laid one after another, every atom at a random place (seed None: in order), with `constraints`
    (an EDN vector) if any."""
    atoms: list[str] = []
    bonds: list[tuple[int, int, str]] = []
    for unit_atoms, unit_bonds in units:
        off = len(atoms)
        atoms += unit_atoms
        bonds += [(u + off, v + off, o) for u, v, o in unit_bonds]
    order = list(range(len(atoms)))
    if seed is not None:
        random.Random(seed).shuffle(order)
    placed = [""] * len(atoms)
    for old, new in enumerate(order):
        placed[new] = atoms[old]
    text = "{:atoms [" + " ".join(f'"{a}"' for a in placed) + "]"
    if bonds:
        text += " :bonds [" + " ".join(f'[{order[u]} {order[v]} "{o}"]' for u, v, o in bonds) + "]"
    if constraints:
        text += " :constraints " + constraints
    return text + "}"


CISPLATIN = (["N", "Pt", "N", "Cl", "Cl"], [(0, 1, "1"), (1, 2, "1"), (1, 3, "1"), (1, 4, "1")])
PTCL4 = (["Pt", "Cl", "Cl", "Cl", "Cl"], [(0, 1, "1"), (0, 2, "1"), (0, 3, "1"), (0, 4, "1")])
HMNO4 = (["Mn", "O", "O", "O", "O"], [(0, 1, "2"), (0, 2, "2"), (0, 3, "2"), (0, 4, "1")])
NAOH = (["Na", "O"], [])
PETERSEN = (["Pt"] * 10, [(i, (i + 1) % 5, "1") for i in range(5)] + [(i, i + 5, "1") for i in range(5)]
            + [(5 + i, 5 + (i + 2) % 5, "1") for i in range(5)])


def phenyls_component():
    atoms = ["C", "N", "C", "C", "C", "C", "C", "C", "C", "C", "O", "C", "C", "O#c-", "N", "C", "C", "C", "C", "C",
             "C", "C", "C", "O", "N", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C"]
    bonds = [(0, 1, "1"), (1, 2, "1"), (1, 3, "1"), (6, 7, "1"), (7, 8, "1"), (8, 9, "1"), (9, 10, "2"),
             (9, 11, "1"), (12, 13, "1"), (14, 15, "1"), (22, 23, "2"), (7, 24, "1"), (24, 25, "1"), (24, 31, "1")]
    for ring in ([3, 4, 5, 6, 37, 38], [11, 12, 14, 16, 21, 22], [16, 17, 18, 19, 20, 21],
                 list(range(25, 31)), list(range(31, 37))):
        for i in range(6):
            u, v = ring[i], ring[(i + 1) % 6]
            if not any({u, v} == {a, b} for a, b, _ in bonds):  # a bond two fused rings share, once
                bonds.append((u, v, "1#a"))
    return atoms, bonds


def polyacid(units: int):
    """The skeleton of a poly(acrylic acid) chain of `units` repeats (C-C(-C(=O)-O), joined head to tail)."""
    atoms: list[str] = []
    bonds: list[tuple[int, int, str]] = []
    for i in range(units):
        off = 5 * i
        atoms += ["C", "C", "C", "O", "O"]
        bonds += [(off, off + 1, "1"), (off + 1, off + 2, "1"), (off + 2, off + 3, "2"), (off + 2, off + 4, "1")]
        if i:
            bonds.append((off - 5 + 1, off, "1"))
    return atoms, bonds


def sodium_polyacrylate(units: int):
    """The skeleton of a poly(acrylic acid) chain of `units` repeats beside one sodium per repeat."""
    atoms, bonds = polyacid(units)
    return atoms + ["Na"] * units, bonds


def cation_polymer(units: int, kind: str):
    """One chain of `units` cations drawn with "1#a" ring bonds, charges open: "phenacyl", a poly(N-phenacyl-
    pyridinium) (each backbone carbon bearing C(=O)-CH2-pyridinium), no counter-ion; "vinyl", a poly(4-vinyl-N-methyl-
    pyridinium) beside one bromine per unit."""
    atoms: list[str] = []
    bonds: list[tuple[int, int, str]] = []
    backbone = []
    for _ in range(units):
        off = len(atoms)
        if kind == "phenacyl":
            # backbone C0, carbonyl C1(=O2), methylene C3, ring N4 C5..C9
            atoms += ["C", "C", "O", "C", "N", "C", "C", "C", "C", "C"]
            bonds += [(off, off + 1, "1"), (off + 1, off + 2, "2"), (off + 1, off + 3, "1"), (off + 3, off + 4, "1")]
            ring = [off + 4 + k for k in range(6)]
            backbone.append(off)
        else:
            # backbone C0-C1, ring C2 C3 C4 N5 C6 C7 with C2 on C1, methyl C8 on N5, bromine 9 apart
            atoms += ["C", "C", "C", "C", "C", "N", "C", "C", "C", "Br"]
            bonds += [(off, off + 1, "1"), (off + 1, off + 2, "1"), (off + 5, off + 8, "1")]
            ring = [off + 2 + k for k in range(6)]
            backbone += [off, off + 1]
        bonds += [(ring[k], ring[(k + 1) % 6], "1#a") for k in range(6)]
    step = 1 if kind == "phenacyl" else 2
    for i in range(step, len(backbone), step):
        bonds.append((backbone[i - 1], backbone[i], "1"))
    return atoms, bonds


def regular_pt(count: int, degree: int, seed: int):
    """`count` random `degree`-regular graphs of 12 platinum atoms."""
    import networkx as nx

    out = []
    for k in range(count):
        g = nx.random_regular_graph(degree, 12, seed=seed * 100_003 + k)
        out.append((["Pt"] * 12, [(u, v, "1") for u, v in g.edges()]))
    return out


def aromatic_ring(atoms: list[str], size: int, extra: list[tuple[int, int, str]]):
    """A ring of the first `size` atoms joined by "1#a" bonds, with `extra` bonds."""
    return atoms, [(i, (i + 1) % size, "1#a") for i in range(size)] + extra


# 1,3-dimethylimidazolium: ring N0 C1 N2 C3 C4, methyls on both nitrogens; 1,3-diethylimidazolium likewise with
# ethyls; 1,2-dimethylpyrazolium: ring N0 N1 C2 C3 C4, methyls on both nitrogens; N-methylpyridinium.
IMIDAZOLIUM = aromatic_ring(["N", "C", "N", "C", "C", "C", "C"], 5, [(0, 5, "1"), (2, 6, "1")])
DIETHYLIMIDAZOLIUM = aromatic_ring(["N", "C", "N", "C", "C", "C", "C", "C", "C"], 5,
                                   [(0, 5, "1"), (5, 6, "1"), (2, 7, "1"), (7, 8, "1")])
PYRAZOLIUM = aromatic_ring(["N", "N", "C", "C", "C", "C", "C"], 5, [(0, 5, "1"), (1, 6, "1")])
PYRIDINIUM = aromatic_ring(["N", "C", "C", "C", "C", "C", "C"], 6, [(0, 6, "1")])
ACETATE = (["C", "C", "O", "O"], [(0, 1, "1"), (1, 2, "2"), (1, 3, "1")])
BF4 = (["B", "F", "F", "F", "F"], [(0, k, "1") for k in range(1, 5)])
AROMATIC_SALTS = [
    ("dimethylimidazolium Cl", [IMIDAZOLIUM, (["Cl"], [])]),
    ("dimethylimidazolium BF4", [IMIDAZOLIUM, BF4]),
    ("dimethylimidazolium OAc", [IMIDAZOLIUM, ACETATE]),
    ("dimethylpyrazolium Cl", [PYRAZOLIUM, (["Cl"], [])]),
    ("diethylimidazolium Br", [DIETHYLIMIDAZOLIUM, (["Br"], [])]),
    ("methylpyridinium I", [PYRIDINIUM, (["I"], [])]),
]
AROMATIC_COPIES = (200, 400, 800, 1_600, 2_400, 4_000)
CATION_UNITS = (1, 2, 5, 10, 20, 40)
SALT_UNITS = (10, 50, 100, 200, 400, 800)
SUM_ZERO = "[{:charge-sum {:sum 0}}]"


def rows(seeds: int) -> list[tuple[str, str, list[tuple[str, int | None]]]]:
    """(family, name, [(document, seed)]) per row."""
    out = []
    for n in (500, 1_000, 1_500, 2_000, 4_000):
        out.append(("cisplatin", f"cisplatin x {n}", [(document([CISPLATIN] * n, s), s) for s in range(1, seeds + 1)]))
    for name, unit, n in (("[PtCl4]", PTCL4, 4_000), ("HMnO4", HMNO4, 2_500), ("NaOH", NAOH, 500),
                          ("cubic Pt10", PETERSEN, 1_000)):
        out.append(("copies", f"{name} x {n}", [(document([unit] * n, s), s) for s in range(1, seeds + 1)]))
    for n in (200, 400, 833):
        out.append(("alike", f"8-regular Pt12 x {n}",
                    [(document(regular_pt(n, 8, s), s), s) for s in range(1, seeds + 1)]))
    out.append(("alike6", "6-regular Pt12 x 833", [(document(regular_pt(833, 6, s), s), s)
                                                    for s in range(1, seeds + 1)]))
    phenyls = phenyls_component()
    for n in (200, 400):
        out.append(("phenyls", f"39-atom component x {n} in order", [(document([phenyls] * n, None), None)]))
        out.append(("phenyls", f"39-atom component x {n} shuffled",
                    [(document([phenyls] * n, s), s) for s in range(1, seeds + 1)]))
    chain = polyacid(1_000)
    out.append(("chains", "poly(acrylic acid) 1,000 units x 2 in order", [(document([chain] * 2, None), None)]))
    out.append(("chains", "poly(acrylic acid) 1,000 units x 2 shuffled",
                [(document([chain] * 2, s), s) for s in range(1, seeds + 1)]))
    path = (["Pt"] * 9_999, [(i, i + 1, "1") for i in range(9_998)])
    out.append(("chains", "Pt path of 9,999 beside one Pt x 1", [(document([path, (["Pt"], [])], s), s)
                                                                  for s in range(1, seeds + 1)]))
    for n in SALT_UNITS:
        out.append(("sodium polyacrylate chain", f"sodium polyacrylate x {n}",
                    [(document([sodium_polyacrylate(n)], s), s) for s in range(1, seeds + 1)]))
    for kind, name in (("phenacyl", "poly(N-phenacylpyridinium)"), ("vinyl", "poly(4-vinyl-N-methylpyridinium) Br")):
        for n in CATION_UNITS:
            chain = cation_polymer(n, kind)
            out.append((f"{name} chain", f"{name} x {n}", [(document([chain], s), s) for s in range(1, seeds + 1)]))
    for salt, units in AROMATIC_SALTS:
        for n in AROMATIC_COPIES:
            out.append((f"{salt} written", f"{salt} x {n} written", [(document(units * n, None), None)]))
            out.append((f"{salt} random", f"{salt} x {n} random",
                        [(document(units * n, s), s) for s in range(1, seeds + 1)]))
    units = AROMATIC_SALTS[0][1]
    for n in AROMATIC_COPIES:
        out.append(("summed written", f"dimethylimidazolium Cl, sum 0 x {n} written",
                    [(document(units * n, None, SUM_ZERO), None)]))
        out.append(("summed random", f"dimethylimidazolium Cl, sum 0 x {n} random",
                    [(document(units * n, s, SUM_ZERO), s) for s in range(1, seeds + 1)]))
    return out


def grows(family: str) -> bool:
    """Whether the rows of the family are one job at several sizes."""
    return family in ("cisplatin", "alike") or family.endswith((" written", " random", " chain"))


def run(doc: str, timeout: float) -> dict:
    setup = SETUP + f"m = Molecule.parse({doc!r})\n"
    row = json.dumps({"setup": setup, "call": "outcome(m.resolve(chemistry_model=model))"})
    try:
        r = subprocess.run([sys.executable, "-c", CHILD], input=row, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"time": math.inf, "outcome": f"timeout after {timeout:.0f} s"}
    if r.returncode != 0:
        return {"time": math.inf, "outcome": "failed: " + r.stderr.strip()[-200:]}
    return json.loads(r.stdout)


def size_of(name: str) -> int:
    return int(name.split(" x ")[1].split()[0])


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default="", help="run only rows whose family or name holds this text")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--seeds", type=int, default=3, help="random numberings per row")
    args = ap.parse_args(argv)
    last: dict[str, tuple[int, float]] = {}
    for family, name, docs in rows(args.seeds):
        if args.only not in family and args.only not in name:
            continue
        results = [run(doc, args.timeout) for doc, _ in docs]
        worst = max(r["time"] for r in results)
        outcomes = sorted({r["outcome"] for r in results})
        print(f"{family[:10]:10} {name:44} {worst:7.2f} s  {'; '.join(outcomes)}", flush=True)
        if grows(family):
            n = size_of(name)
            if family in last and math.isfinite(worst) and math.isfinite(last[family][1]) and last[family][1] > 0:
                m, t = last[family]
                print(f"{'':10} {'growth exponent ' + str(m) + ' -> ' + str(n):44} "
                      f"{math.log(worst / t) / math.log(n / m):7.2f}", flush=True)
            last[family] = (n, worst)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
