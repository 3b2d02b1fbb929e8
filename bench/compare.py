"""Side-by-side timing of vesk and RDKit on the same molecules.

    python bench/compare.py [--data DIR] [--limit N] [--repeat R] [job ...]

Each job is one task done by both toolkits on the same inputs in one run; the
harness prints both times and the ratio vesk/RDKit (below 1 means vesk is
faster). A job whose vesk side does not exist yet is reported and skipped.

The "match" job times the VF2-RDKit matcher of the graph layer against RDKit's
substructure matcher doing the same job: RDKit parses queries.txt and the first
--match-hosts molecules of znp50k.smi; each query becomes an all-wildcard
pattern (atoms *, bonds ~) and RDKit counts GetSubstructMatches(q,
uniquify=False, maxMatches=10**9) over every host, while the native
match_compare executable (built with -DVESK_BUILD_BENCH=ON) counts the matches
of the same graphs with predicates that accept everything. The per-query counts
must agree; the job fails when they do not.
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time
from dataclasses import dataclass
from typing import Callable

DEFAULT_DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "molecules"


def read_smiles(path: pathlib.Path, limit: int) -> list[str]:
    out = []
    with path.open() as f:
        for line in f:
            parts = line.split()
            if parts:
                out.append(parts[0])
            if len(out) >= limit:
                break
    return out


@dataclass
class Job:
    name: str
    data: str
    # Each factory returns the callable to time, or None when unavailable.
    vesk: Callable[[list[str]], Callable[[], object] | None]
    rdkit: Callable[[list[str]], Callable[[], object]]


def _vesk_parse(smiles):
    from vesk import _native

    molecule = getattr(_native, "Molecule", None)
    if molecule is None or not hasattr(molecule, "from_smiles"):
        return None
    return lambda: [molecule.from_smiles(s) for s in smiles]


def _rdkit_parse(smiles):
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    return lambda: [Chem.MolFromSmiles(s) for s in smiles]


def _vesk_canon(smiles):
    from vesk import _native

    molecule = getattr(_native, "Molecule", None)
    if molecule is None or not hasattr(molecule, "canonicalize"):
        return None
    mols = [molecule.from_smiles(s) for s in smiles]
    return lambda: [m.canonicalize() for m in mols]


def _rdkit_canon(smiles):
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    mols = [m for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]
    return lambda: [Chem.CanonicalRankAtoms(m) for m in mols]


def _graph_lines(mols):
    lines = []
    for m in mols:
        edges = " ".join(f"{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()}" for b in m.GetBonds())
        lines.append(f"{m.GetNumAtoms()} {m.GetNumBonds()} {edges}".rstrip())
    return lines


def run_match(args) -> int:
    """VF2-RDKit (native, trivial predicates) against RDKit on wildcard queries."""
    import subprocess
    import tempfile

    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    exe = args.match_exe
    if not exe.exists():
        print(f"{'match':<10} {'—':>7}  (no {exe}; configure with -DVESK_BUILD_BENCH=ON and build match_compare)")
        return 0
    queries = [m for m in (Chem.MolFromSmiles(s) for s in read_smiles(args.data / "queries.txt", 10**9)) if m]
    hosts = [m for m in (Chem.MolFromSmiles(s) for s in read_smiles(args.data / "znp50k.smi", args.match_hosts)) if m]
    params = Chem.AdjustQueryParameters.NoAdjustments()
    params.makeAtomsGeneric = True
    params.makeBondsGeneric = True
    wildcard = [Chem.AdjustQueryProperties(q, params) for q in queries]

    def rdkit_counts():
        return [sum(len(h.GetSubstructMatches(q, uniquify=False, maxMatches=10**9)) for h in hosts) for q in wildcard]

    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(f"queries {len(queries)}\n" + "\n".join(_graph_lines(queries)) + "\n")
        f.write(f"hosts {len(hosts)}\n" + "\n".join(_graph_lines(hosts)) + "\n")
        path = f.name
    out = subprocess.run([str(exe), path, str(args.repeat)], capture_output=True, text=True, check=True).stdout
    pathlib.Path(path).unlink()
    vesk_counts = [int(line.split()[1]) for line in out.splitlines() if line.startswith("count ")]
    t_vesk = float(next(line.split()[1] for line in out.splitlines() if line.startswith("seconds ")))

    best = float("inf")
    counts = None
    for _ in range(args.repeat):
        t0 = time.perf_counter()
        counts = rdkit_counts()
        best = min(best, time.perf_counter() - t0)
    pairs = len(queries) * len(hosts)
    if counts != vesk_counts:
        bad = [i for i, (a, b) in enumerate(zip(counts, vesk_counts)) if a != b]
        print(f"match: counts differ for {len(bad)} of {len(queries)} queries, first: query {bad[0] if bad else '?'} "
              f"rdkit {counts[bad[0]] if bad else '?'} vesk {vesk_counts[bad[0]] if bad else '?'}", file=sys.stderr)
        return 1
    print(f"{'match':<10} {pairs:>7} {t_vesk:>10.3f} {best:>10.3f} {t_vesk / best:>8.2f}  "
          f"({len(queries)} queries x {len(hosts)} hosts, {sum(counts)} matches, counts agree)")
    return 0


JOBS = {
    job.name: job
    for job in [
        Job("smiles", "znp50k.smi", _vesk_parse, _rdkit_parse),
        Job("canon", "canon_long.smi", _vesk_canon, _rdkit_canon),
    ]
}


def best_time(fn: Callable[[], object], repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("jobs", nargs="*", default=[*JOBS, "match"])
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--limit", type=int, default=10_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--match-hosts", type=int, default=1000, help="hosts of the match job")
    ap.add_argument(
        "--match-exe",
        type=pathlib.Path,
        default=pathlib.Path(__file__).resolve().parents[1] / "build-bench" / "bench" / "match_compare",
    )
    args = ap.parse_args(argv)

    print(f"{'job':<10} {'n':>7} {'vesk s':>10} {'rdkit s':>10} {'ratio':>8}")
    for name in args.jobs:
        if name == "match":
            if run_match(args) != 0:
                return 1
            continue
        job = JOBS.get(name)
        if job is None:
            print(f"unknown job {name!r}; jobs: {', '.join([*JOBS, 'match'])}", file=sys.stderr)
            return 2
        smiles = read_smiles(args.data / job.data, args.limit)
        rdkit_fn = job.rdkit(smiles)
        vesk_fn = job.vesk(smiles)
        t_rdkit = best_time(rdkit_fn, args.repeat)
        if vesk_fn is None:
            print(f"{name:<10} {len(smiles):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (not in vesk yet)")
            continue
        t_vesk = best_time(vesk_fn, args.repeat)
        print(f"{name:<10} {len(smiles):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
