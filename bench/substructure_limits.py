"""Large substructure searches: where the budget must end the call and where it must not.

    PYTHONPATH=build/python python bench/substructure_limits.py [--only SUBSTRING] [--no-rdkit]

Each row runs in a fresh process and prints its time, its peak memory above
the process's start (MB), its outcome (a match count or the error's class) and,
for searches that succeed, RDKit's time for the same self-match
(GetSubstructMatches, uniquify=False) and the ratio (below 1: vesk is faster).
Rows:
- a 9,599-atom poly(cyclohexylene) ending in a five-ring in a 9,600-atom one
  ending in a six-ring: no match, and about 2^1599 partial ones, so the budget
  ends the call (default matcher; RI and ArcMatch(3) over incidence graphs);
- self-matches of chains and rings with Ullmann and ArcMatch (and the default
  matcher beside them), over atom-bond and incidence graphs;
- a 10^4-atom chain matched against itself with every matcher, and with VF2
  and RI over incidence graphs too;
- a 10,002-atom poly(cyclohexylene) matched against itself (2^1668 matches:
  the list ends at its match limit, a MemoryError) with VF2, RI and the
  default matcher over both graphs.
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import time

CHILD = r"""
import json, resource, sys, time
from vesk import Molecule, SubstructureSearchConfig
from vesk import SubstructureMatchAlgorithm as SMA, SubgraphIsomorphismAlgorithm as SIA
row = json.loads(sys.argv[1])
pattern = Molecule.from_smiles(row["pattern"])
host = Molecule.from_smiles(row["host"])
algorithm = eval(row["algorithm"])
config = SubstructureSearchConfig(match_algorithm=eval(row["mode"]), subgraph_isomorphism_algorithm=algorithm)
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
try:
    outcome = str(len(pattern.substructure_matches(host, config=config)))
except Exception as e:  # noqa: BLE001 - the outcome is printed
    outcome = type(e).__name__
elapsed = time.perf_counter() - t
peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) / 1024
print(json.dumps({"time": elapsed, "mb": peak, "outcome": outcome}))
"""

RDKIT = r"""
import json, sys, time
from rdkit import Chem
row = json.loads(sys.argv[1])
p, h = Chem.MolFromSmiles(row["pattern"]), Chem.MolFromSmiles(row["host"])
t = time.perf_counter()
n = len(h.GetSubstructMatches(p, uniquify=False, maxMatches=10**9))
print(json.dumps({"time": time.perf_counter() - t, "outcome": str(n)}))
"""


def chain(n: int) -> str:
    return "C" * n


def ring(n: int) -> str:
    return "C1" + "C" * (n - 2) + "C1"


def rows():
    poly_p = "C1CCC(CC1)" * 1599 + "C1CCCC1"
    poly_h = "C1CCC(CC1)" * 1599 + "C1CCCCC1"
    out = []
    for algorithm, mode in (("SIA.Vf2Rdkit()", "SMA.GraphAndOverlays()"), ("SIA.Ri()", "SMA.Incidence()"),
                            ("SIA.ArcMatch(3)", "SMA.Incidence()"), ("SIA.Ullmann()", "SMA.Incidence()"),
                            ("SIA.Vf2Rdkit()", "SMA.Incidence()"), ("SIA.Vf2()", "SMA.GraphAndOverlays()"),
                            ("SIA.Vf2()", "SMA.Incidence()"), ("SIA.Ri()", "SMA.GraphAndOverlays()"),
                            ("SIA.RayKirsch()", "SMA.GraphAndOverlays()"), ("SIA.RayKirsch()", "SMA.Incidence()")):
        out.append(("poly 9599/9600 " + algorithm + " " + mode, poly_p, poly_h, algorithm, mode, False))
    for smiles_of, name in ((chain, "chain"), (ring, "ring")):
        for n in (200, 600, 1000):
            for algorithm in ("SIA.Ullmann()", "SIA.ArcMatch(3)", "SIA.Vf2Rdkit()"):
                for mode in ("SMA.GraphAndOverlays()", "SMA.Incidence()"):
                    s = smiles_of(n)
                    out.append((f"{name} {n} self {algorithm} {mode}", s, s, algorithm, mode, True))
    for algorithm in ("SIA.Vf2Rdkit()", "SIA.Vf2()", "SIA.Ullmann()", "SIA.Ri()", "SIA.ArcMatch(0)",
                      "SIA.ArcMatch(3)", "SIA.RayKirsch()"):
        s = chain(10_000)
        out.append((f"chain 10000 self {algorithm}", s, s, algorithm, "SMA.GraphAndOverlays()", True))
    for algorithm in ("SIA.Vf2()", "SIA.Ri()"):
        s = chain(10_000)
        out.append((f"chain 10000 self {algorithm} SMA.Incidence()", s, s, algorithm, "SMA.Incidence()", True))
    for algorithm in ("SIA.Vf2Rdkit()", "SIA.Vf2()", "SIA.Ri()"):
        for mode in ("SMA.GraphAndOverlays()", "SMA.Incidence()"):
            s = "C1CCC(CC1)" * 1667
            out.append((f"polymer 10002 self {algorithm} {mode}", s, s, algorithm, mode, False))
    return out


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default="")
    ap.add_argument("--no-rdkit", action="store_true")
    args = ap.parse_args(argv)
    for name, pattern, host, algorithm, mode, succeeds in rows():
        if args.only not in name:
            continue
        row = json.dumps({"pattern": pattern, "host": host, "algorithm": algorithm, "mode": mode})
        t = time.perf_counter()
        r = subprocess.run([sys.executable, "-c", CHILD, row], capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            print(f"{name:<58} failed after {time.perf_counter() - t:.1f} s: {r.stderr.strip()[-200:]}")
            continue
        got = json.loads(r.stdout)
        line = f"{name:<58} {got['time']:8.3f} s {got['mb']:8.1f} MB  {got['outcome']:>22}"
        if succeeds and not args.no_rdkit:
            rd = subprocess.run([sys.executable, "-c", RDKIT, row], capture_output=True, text=True, timeout=600)
            if rd.returncode == 0:
                rg = json.loads(rd.stdout)
                ratio = got["time"] / max(rg["time"], 1e-9)
                line += f"  rdkit {rg['time']:8.3f} s ({rg['outcome']})  ratio {ratio:7.2f}"
        print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
