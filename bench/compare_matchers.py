"""Every subgraph matcher of the graph layer against the default one and RDKit.

    python bench/compare_matchers.py [--data DIR] [--hosts N] [--queries Q] [--repeat R] [--exe PATH]
                                     [--self ATOMS]

The same task as compare.py's "match" job, for all matchers: RDKit parses
queries.txt and the first --hosts molecules of znp50k.smi, each query becomes
an all-wildcard pattern (atoms *, bonds ~) and RDKit counts
GetSubstructMatches(q, uniquify=False, maxMatches=10**9) over every host; the
native matcher_sweep_tool executable (built with -DVESK_BUILD_BENCH=ON) matches
the same graphs with predicates that accept everything, once per matcher.
Per-query counts of every matcher must equal RDKit's before any time is
reported. Prints each matcher's time and its ratios to the default matcher
(Vf2Rdkit) and to RDKit (below 1 means faster). With --self ATOMS it also runs
the Ullmann matcher on one molecule of about ATOMS atoms matched against itself
and prints its time and memory.
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from harness import DEFAULT_DATA, graph_lines, read_smiles  # noqa: E402


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--hosts", type=int, default=1000)
    ap.add_argument("--queries", type=int, default=10**9)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--self", dest="self_atoms", type=int, default=0)
    ap.add_argument(
        "--exe",
        type=pathlib.Path,
        default=pathlib.Path(__file__).resolve().parents[1] / "build-bench" / "bench" / "matcher_sweep_tool",
    )
    args = ap.parse_args(argv)
    if not args.exe.exists():
        print(f"no {args.exe}; configure with -DVESK_BUILD_BENCH=ON and build matcher_sweep_tool", file=sys.stderr)
        return 1

    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    queries = [m for m in (Chem.MolFromSmiles(s) for s in read_smiles(args.data / "queries.txt", args.queries)) if m]
    hosts = [m for m in (Chem.MolFromSmiles(s) for s in read_smiles(args.data / "znp50k.smi", args.hosts)) if m]
    params = Chem.AdjustQueryParameters.NoAdjustments()
    params.makeAtomsGeneric = True
    params.makeBondsGeneric = True
    wildcard = [Chem.AdjustQueryProperties(q, params) for q in queries]

    rdkit_best = float("inf")
    rdkit_counts = None
    for _ in range(args.repeat):
        t0 = time.perf_counter()
        rdkit_counts = [
            sum(len(h.GetSubstructMatches(q, uniquify=False, maxMatches=10**9)) for h in hosts) for q in wildcard
        ]
        rdkit_best = min(rdkit_best, time.perf_counter() - t0)

    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(f"queries {len(queries)}\n" + "\n".join(graph_lines(queries)) + "\n")
        f.write(f"hosts {len(hosts)}\n" + "\n".join(graph_lines(hosts)) + "\n")
        path = f.name
    try:
        out = subprocess.run([str(args.exe), path, str(args.repeat)], capture_output=True, text=True, check=True)
    finally:
        pathlib.Path(path).unlink()

    results: list[tuple[str, list[int], float]] = []
    for line in out.stdout.splitlines():
        word, _, value = line.partition(" ")
        if word == "matcher":
            results.append((value, [], 0.0))
        elif word == "count":
            results[-1][1].append(int(value))
        elif word == "seconds":
            results[-1] = (results[-1][0], results[-1][1], float(value))

    failed = False
    for name, counts, _ in results:
        if counts != rdkit_counts:
            bad = [i for i, (a, b) in enumerate(zip(rdkit_counts, counts)) if a != b]
            print(f"{name}: counts differ from RDKit's for {len(bad)} of {len(queries)} queries; first: query "
                  f"{bad[0] if bad else '?'}", file=sys.stderr)
            failed = True
    if failed:
        return 1
    default = next(t for name, _, t in results if name == "Vf2Rdkit")
    print(f"{len(queries)} all-wildcard queries x {len(hosts)} hosts, {sum(rdkit_counts)} matches; "
          f"every matcher's per-query counts equal RDKit's")
    print(f"{'matcher':<12} {'seconds':>9} {'/Vf2Rdkit':>10} {'/RDKit':>8}")
    print(f"{'RDKit':<12} {rdkit_best:>9.3f} {rdkit_best / default:>10.2f} {1.0:>8.2f}")
    for name, _, t in results:
        print(f"{name:<12} {t:>9.3f} {t / default:>10.2f} {t / rdkit_best:>8.2f}")

    if args.self_atoms:
        run = subprocess.run([str(args.exe), "--self", str(args.self_atoms), "ullmann"], capture_output=True,
                             text=True)
        print(run.stdout.strip() or run.stderr.strip())
        if run.returncode != 0:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
