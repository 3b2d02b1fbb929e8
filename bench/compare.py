"""Side-by-side timing of vesk and RDKit on the same molecules.

    python bench/compare.py [--data DIR] [--limit N] [--repeat R] [job ...]

Each job is one task done by both toolkits on the same inputs in one run; the
harness prints both times and the ratio vesk/RDKit (below 1 means vesk is
faster). A job whose vesk side does not exist yet is reported and skipped.

The ring jobs time vesk's relevant cycles (every cycle of every family, no size
limit) in the native driver `rings_tool`, on the molecule graphs RDKit parsed
and exported as edge lists (vesk has no SMILES reader yet); the driver times
itself, without start-up and reading. `rings` compares with RDKit's ring
families (`FindRingFamilies`, the like-for-like set), `rings_sssr` with its
symmetrised SSSR (`GetSymmSSSR`). `--native DIR` names the folder holding
`rings_tool` (default: build-bench/bench, then build/bench).
"""

from __future__ import annotations

import argparse
import atexit
import os
import pathlib
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable

DEFAULT_DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "molecules"
ROOT = pathlib.Path(__file__).resolve().parents[1]
NATIVE_DIRS = [ROOT / "build-bench" / "bench", ROOT / "build" / "bench"]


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


def _rdkit_graphs(smiles):
    """The molecules as RDKit reads them without sanitising: the same graphs the
    RDKit side of the ring jobs works on."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    return [m for m in (Chem.MolFromSmiles(s, sanitize=False) for s in smiles) if m is not None]


def _rings_tool():
    for d in NATIVE_DIRS:
        tool = d / "rings_tool"
        if tool.exists():
            return tool
    return None


def _vesk_rings(smiles):
    tool = _rings_tool()
    if tool is None:
        return None
    fd, name = tempfile.mkstemp(suffix=".edges")
    atexit.register(os.unlink, name)
    with os.fdopen(fd, "w") as f:
        for m in _rdkit_graphs(smiles):
            ends = " ".join(f"{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()}" for b in m.GetBonds())
            f.write(f"{m.GetNumAtoms()} {m.GetNumBonds()} {ends}\n")

    def run():
        out = subprocess.run([str(tool), "molecules", name, "1"], check=True, capture_output=True, text=True).stdout
        fields = dict(line.split(None, 1) for line in out.splitlines())
        run.info = f"vesk {fields['cycles']} relevant cycles in {fields['families']} families"
        return float(fields["seconds"])  # self-timed

    run.info = ""
    return run


def _rdkit_fresh_rings(smiles, count):
    """A self-timed run of `count` over unsanitised copies made before the clock
    starts: RDKit keeps ring information on a molecule once found and would
    otherwise answer from it."""
    from rdkit import Chem

    raw = _rdkit_graphs(smiles)
    for m in raw:
        m.UpdatePropertyCache(strict=False)

    def run():
        mols = [Chem.Mol(m) for m in raw]
        t0 = time.perf_counter()
        total = sum(count(m) for m in mols)
        elapsed = time.perf_counter() - t0
        run.info = f"rdkit {total} {count.__doc__}"
        return elapsed

    run.info = ""
    return run


def _rdkit_ring_families(smiles):
    from rdkit import Chem

    def count(m):
        """ring families"""
        Chem.FindRingFamilies(m)
        return m.GetRingInfo().NumRingFamilies()

    return _rdkit_fresh_rings(smiles, count)


def _rdkit_symm_sssr(smiles):
    from rdkit import Chem

    def count(m):
        """rings of the symmetrised SSSR"""
        return len(Chem.GetSymmSSSR(m))

    return _rdkit_fresh_rings(smiles, count)


JOBS = {
    job.name: job
    for job in [
        Job("smiles", "znp50k.smi", _vesk_parse, _rdkit_parse),
        Job("canon", "canon_long.smi", _vesk_canon, _rdkit_canon),
        Job("rings", "znp50k.smi", _vesk_rings, _rdkit_ring_families),
        Job("rings_sssr", "znp50k.smi", _vesk_rings, _rdkit_symm_sssr),
    ]
}


def best_time(fn: Callable[[], object], repeat: int) -> float:
    """Best of `repeat` runs; a run that returns a float has timed itself."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - t0
        best = min(best, result if isinstance(result, float) else elapsed)
    return best


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("jobs", nargs="*", default=list(JOBS))
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--limit", type=int, default=10_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--native", type=pathlib.Path, help="folder holding the native driver rings_tool")
    args = ap.parse_args(argv)
    if args.native is not None:
        NATIVE_DIRS.insert(0, args.native)

    print(f"{'job':<10} {'n':>7} {'vesk s':>10} {'rdkit s':>10} {'ratio':>8}")
    for name in args.jobs:
        job = JOBS.get(name)
        if job is None:
            print(f"unknown job {name!r}; jobs: {', '.join(JOBS)}", file=sys.stderr)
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
        notes = [getattr(f, "info", "") for f in (vesk_fn, rdkit_fn)]
        if any(notes):
            print(f"{'':<10} {'; '.join(n for n in notes if n)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
