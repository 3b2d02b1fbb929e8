"""The aromatic selection's worst families: time to the outcome under random renumberings.

    PYTHONPATH=build/python python3 bench/aromatic_budgets.py [--numberings N] [--only SUBSTRING]

Each family is drawn with `"1#a"` ring bonds and resolved as written and in N random numberings (default 3). A
component with more readings than the selection tries one by one (4,096) is searched best first in the order of its
charges; the rows show how long that takes to an answer or to the budget, on:

- aza-acenes of 10 to 2,500 rings (up to 10^4 atoms) with 12, 13 or 20 bare ring nitrogens whose hydrogens are open;
- fused cations and N-oxides (an N-methyl or N-oxide aza-acene) with every charge and hydrogen open;
- parallelogram flakes of carbons with charges and hydrogens open;
- copies: a hundred N-methylquinolinium skeletons, charges open, in one document;
- under the default model, under atom typing with MostSaturated, and (aromatic Strict) with no search.

Printed per row: the atoms, the slowest time of a call, the outcome (Determined; Underdetermined with the budget it
names, or `open`; Contradictory), and whether every numbering gave the same answer (the same molecule, or as many
atoms left open).
"""

from __future__ import annotations

import argparse
import math
import random
import sys
import time


def honeycomb(centers):
    place, bonds = {}, set()
    for i, j in centers:
        cx, cy = math.sqrt(3) * (i + j / 2), 1.5 * j
        ring = []
        for k in range(6):
            angle = math.radians(30 + 60 * k)
            key = (round((cx + math.cos(angle)) * 1000), round((cy + math.sin(angle)) * 1000))
            ring.append(place.setdefault(key, len(place)))
        for k in range(6):
            a, b = ring[k], ring[(k + 1) % 6]
            bonds.add((min(a, b), max(a, b)))
    return len(place), sorted(bonds)


def degrees(n, bonds):
    out = [0] * n
    for a, b in bonds:
        out[a] += 1
        out[b] += 1
    return out


def aza_acene(rings, nitrogens, charges_open=False, cation=None):
    """Atom texts and bonds: an acene whose first `nitrogens` peripheral atoms past the first two are nitrogens of
    open hydrogens; `cation` "methyl" or "oxide" makes the first of them three-connected (N-methyl, N-oxide)."""
    n, bonds = honeycomb([(i, 0) for i in range(rings)])
    deg = degrees(n, bonds)
    aza = [i for i in range(n) if deg[i] == 2][2:2 + nitrogens]
    charge = "" if charges_open else "#c0"
    texts = [f"C{charge}#h{3 - deg[i]}" if not charges_open else "C" for i in range(n)]
    for i in aza:
        texts[i] = "N" + charge
    bonds = [(a, b, "1#a") for a, b in bonds]
    if cation:
        texts.append("C" if cation == "methyl" else "O")
        bonds.append((aza[0], n, "1"))
    return texts, bonds


def flake(p, q):
    n, bonds = honeycomb([(i, j) for i in range(p) for j in range(q)])
    return ["C"] * n, [(a, b, "1#a") for a, b in bonds]


def quinolinium_copies(count):
    texts, bonds = [], []
    ring = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 0), (4, 6), (6, 7), (7, 8), (8, 9), (9, 3)]
    for k in range(count):
        off = 11 * k
        texts += ["N", "C", "C", "C", "C", "C", "C", "C", "C", "C", "C"]
        bonds += [(off + a, off + b, "1#a") for a, b in ring] + [(off, off + 10, "1")]
    return texts, bonds


def document(texts, bonds, place):
    written = [None] * len(texts)
    for i, t in enumerate(texts):
        written[place[i]] = f'"{t}"'
    return "{:atoms [%s] :bonds [%s]}" % (" ".join(written),
                                         " ".join(f'[{place[a]} {place[b]} "{o}"]' for a, b, o in bonds))


def outcome(solution):
    from vesk import Solution

    if isinstance(solution, Solution.Determined):
        return "Determined", solution.molecule
    if isinstance(solution, Solution.Underdetermined):
        reasons = {why for _, why in solution.report.left_open}
        budget = sorted(w.split(" stopped")[0].split(" has more")[0] for w in reasons if "budget" in w or "more " in w)
        label = "open at: " + "; ".join(budget) if budget else "open"
        return label, len(solution.report.left_open) + len(list(solution.report.unresolved.items()))
    return "Contradictory", None


def models():
    from vesk import AromaticityModel, AromaticityTieBreak, ChemistryModel, ValenceModel, ValenceTieBreak

    d = ChemistryModel.default()
    ms = ChemistryModel(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
                        valence=ValenceModel(candidates=d.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
    strict = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,
                            aromaticity=AromaticityModel(scope=d.aromaticity.scope, rule=d.aromaticity.rule,
                                                         tie_break=AromaticityTieBreak.Strict))
    return {"default": d, "MostSaturated": ms, "aromatic Strict": strict}


def rows():
    out = []
    for rings, nitrogens in [(10, 12), (10, 13), (40, 13), (100, 20), (2500, 12), (2500, 13)]:
        for model in ("default", "MostSaturated", "aromatic Strict"):
            out.append((f"aza-acene {rings} rings, {nitrogens} N", model, lambda r=rings, k=nitrogens: aza_acene(r, k)))
    for rings, nitrogens, cation in [(2, 1, "methyl"), (3, 1, "methyl"), (3, 2, "methyl"), (3, 1, "oxide"),
                                     (4, 2, "oxide"), (10, 3, "methyl"), (2500, 2, "methyl")]:
        for model in ("default", "MostSaturated"):
            out.append((f"N-{cation} aza-acene {rings} rings, {nitrogens} N, charges open", model,
                        lambda r=rings, k=nitrogens, c=cation: aza_acene(r, k, True, c)))
    for p, q in [(2, 2), (3, 3), (5, 5), (100, 25)]:
        for model in ("default", "MostSaturated"):
            out.append((f"flake {p}x{q}, charges open", model, lambda p=p, q=q: flake(p, q)))
    for count in (1, 100, 900):
        for model in ("default", "MostSaturated"):
            out.append((f"{count} N-methylquinolinium skeletons, charges open", model,
                        lambda c=count: quinolinium_copies(c)))
    return out


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--numberings", type=int, default=3)
    ap.add_argument("--only", default="")
    args = ap.parse_args(argv)
    from vesk import Molecule

    chemistry = models()
    print(f"{'family':58}{'model':17}{'atoms':>7}{'max s':>8}  outcome / same in every numbering")
    for name, model, make in rows():
        if args.only and args.only not in f"{name} {model}":
            continue
        texts, bonds = make()
        n = len(texts)
        places = [list(range(n))]
        for seed in range(1, args.numberings + 1):
            p = list(range(n))
            random.Random(seed).shuffle(p)
            places.append(p)
        slowest, answers = 0.0, []
        for place in places:
            doc = document(texts, bonds, place)
            m = Molecule.parse(doc)
            t0 = time.perf_counter()
            solution = m.resolve(chemistry_model=chemistry[model])
            slowest = max(slowest, time.perf_counter() - t0)
            answers.append(outcome(solution))
        label = answers[0][0]
        same = all(a[0] == label for a in answers)
        if same and label == "Determined":
            same = all(a[1].canonical_eq(answers[0][1]) for a in answers[1:])
        elif same and label != "Contradictory":
            same = all(a[1] == answers[0][1] for a in answers)
        print(f"{name:58}{model:17}{n:>7}{slowest:>8.3f}  {label} / {'same' if same else 'DIFFERS'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
