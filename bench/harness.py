"""What the runs beside RDKit share: molecule sets, native drivers, timers and the SMILES reader's timing."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys
import tempfile
import time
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


ROOT = pathlib.Path(__file__).resolve().parents[1]
NATIVE_DIRS = [ROOT / "build-bench" / "bench", ROOT / "build" / "bench"]


def native_executable(name: str) -> pathlib.Path | None:
    """A native helper from bench/native, from $VESK_BENCH_DIR or a build folder."""
    for d in [os.environ.get("VESK_BENCH_DIR", ""), *NATIVE_DIRS]:
        if d and (pathlib.Path(d) / name).is_file():
            return pathlib.Path(d) / name
    return None


def tool_fields(*argv) -> dict[str, str]:
    """Runs a native driver and reads the "key value" lines it prints."""
    out = subprocess.run([str(a) for a in argv], check=True, capture_output=True, text=True).stdout
    return dict(line.split(None, 1) for line in out.splitlines())


def best_time(fn: Callable[[], object], repeat: int) -> float:
    """Best of `repeat` runs; a run that returns a float has timed itself."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - t0
        best = min(best, result if isinstance(result, float) else elapsed)
    return best


def growth_exponent(sizes, times) -> float:
    """The slope of log time over log size (least squares; 1 is linear)."""
    import math

    xs, ys = [math.log(n) for n in sizes], [math.log(max(t, 1e-9)) for t in times]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def peak_of(code: str) -> tuple[float, float, float]:
    """(seconds, peak resident MiB before the call, after it) of `code` run once
    in a fresh Python, after its own setup (the text up to the "#CALL" line)."""
    import subprocess

    setup, call = code.split("#CALL\n")
    # VmHWM, not ru_maxrss: the latter keeps the peak of the forked parent.
    script = (setup + "import re, time\n"
              "def hwm():\n"
              "    return int(re.search(r'VmHWM:\\s*(\\d+)', open('/proc/self/status').read()).group(1)) / 1024\n"
              "base = hwm()\nt0 = time.perf_counter()\n" + call + "\ndt = time.perf_counter() - t0\n"
              "print(dt, base, hwm())\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout.split()
    return float(out[-3]), float(out[-2]), float(out[-1])


def graph_lines(mols) -> list[str]:
    """Each molecule's heavy-atom graph as one line: node count, edge count, then the edges' end pairs."""
    lines = []
    for m in mols:
        edges = " ".join(f"{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()}" for b in m.GetBonds())
        lines.append(f"{m.GetNumAtoms()} {m.GetNumBonds()} {edges}".rstrip())
    return lines


# The SMILES reader against RDKit's unsanitised parse (compare.py's smiles_* jobs, smiles_check.py's read job).
def native_tool() -> pathlib.Path | None:
    for d in [os.environ.get("VESK_BENCH_DIR", ""), *NATIVE_DIRS]:
        if d and (pathlib.Path(d) / "smiles_tool").is_file():
            return pathlib.Path(d) / "smiles_tool"
    return None


def run_smiles_tool(mode: str, smiles: list[str], *extra: str) -> str:
    tool = native_tool()
    if tool is None:
        raise SystemExit("smiles_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
    fd, name = tempfile.mkstemp(suffix=".smi")
    try:
        with os.fdopen(fd, "w") as f:
            f.write("\n".join(smiles) + "\n")
        return subprocess.run([str(tool), mode, name, *extra], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(name)


def rdkit_chem():
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem


def run_read(smiles: list[str], repeat: int, label: str) -> int:
    """The smiles_zinc, smiles_rings and smiles_chiral jobs time the native SMILES
    reader (bench/native/smiles_tool, parse only and parse plus lift into a
    molecule) against RDKit's MolFromSmiles(s, sanitize=False) over the same list,
    and print the lift alone (over tables parsed before its clock);
    bench/smiles_check.py also cross-checks the table form and the stereo with
    RDKit."""
    Chem = rdkit_chem()
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for s in smiles:
            Chem.MolFromSmiles(s, sanitize=False)
        best = min(best, time.perf_counter() - t0)
    fields = {}
    for line in run_smiles_tool("time", smiles, str(repeat)).splitlines():
        key, _, value = line.partition(" ")
        fields.setdefault(key, value)
    parse, lift = float(fields["parse_seconds"]), float(fields["lift_seconds"])
    n = len(smiles)
    print(f"{'smiles_' + label:<20} {n:>7} parse {parse:8.3f}s ({parse / best:5.2f})  parse+lift {lift:8.3f}s "
          f"({lift / best:5.2f})  rdkit {best:8.3f}s   per molecule: {parse / n * 1e6:.2f} / {lift / n * 1e6:.2f} / "
          f"{best / n * 1e6:.2f} us; failures parse {fields['parse_failures']} lift {fields['lift_failures']}")
    if "lift_only_seconds" in fields:
        # The lift alone: tables parsed before its clock, molecules kept and
        # freed after it (the split row of the ingest jobs times the same).
        alone = float(fields["lift_only_seconds"])
        print(f"{'':<20} {'':>7} lift alone {alone:8.3f}s ({alone / best:5.2f} of rdkit's unsanitised parse), "
              f"{alone / n * 1e6:.2f} us per molecule")
    return 0
