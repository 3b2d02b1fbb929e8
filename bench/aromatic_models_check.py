"""The aromatic systems of the shared molecule sets under the HMO rule and the
Strict aromatic tie-break, one line per molecule and model, for comparing two
builds.

    PYTHONPATH=build/python python bench/aromatic_models_check.py [--first N] [--timeout S] > out.tsv
    diff before.tsv after.tsv

Each molecule is read with `Molecule.from_smiles` under each model: the HMO
rule (threshold 0 and 0.15) and the Hückel rule with the Strict tie-break,
each with the default valence model and with the SMILES one. A line holds
the set, the molecule's position, the model and the outcome: the sorted
systems (members and electrons), or the class and message of the error. The
molecules run in a worker process; one that takes longer than --timeout is
written "timeout" and the worker starts again after it, so a build that
never ends on a molecule is still compared on the others.
"""

from __future__ import annotations

import argparse
import json
import os
import select
import subprocess
import sys
import threading
import time

SETS = ("znp50k.smi", "chembl20_chiral.smi", "chembl_rings.smi", "canon_long.smi", "past_problems.smi")
MODELS = ("hmo0-default", "hmo0-smiles", "hmo0.15-smiles", "strict-default", "strict-smiles")

WORKER = r"""
import json, sys
from vesk import *
d = ChemistryModel.default()
def model(name):
    rule, valence = name.split("-")
    if rule.startswith("hmo"):
        arom = AromaticityModel(scope=d.aromaticity.scope,
                                rule=AromaticityRule.Hmo(stabilization_threshold=float(rule[3:])),
                                tie_break=d.aromaticity.tie_break)
    else:
        arom = AromaticityModel(scope=d.aromaticity.scope, rule=d.aromaticity.rule, tie_break=AromaticityTieBreak.Strict)
    return ChemistryModel(connectivity=d.connectivity, stereo=d.stereo, aromaticity=arom,
                          valence=ValenceModel.smiles() if valence == "smiles" else d.valence)
models = {name: model(name) for name in json.loads(sys.argv[1])}
for line in sys.stdin:
    key, smiles = line.rstrip("\n").split("\t", 1)
    out = []
    for name, m in models.items():
        try:
            mol = Molecule.from_smiles(smiles, chemistry_model=m)
            systems = sorted((list(s.atom_ids), repr(s.electrons)) for s in mol.aromatic_systems)
            out.append((name, "ok " + json.dumps(systems)))
        except Exception as e:  # noqa: BLE001 - the outcome is compared
            out.append((name, f"{type(e).__name__}: {str(e)[:200]}"))
    print(json.dumps([key, out]), flush=True)
"""


def molecules(directory: str, first: int):
    for name in SETS:
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for i, line in enumerate(f):
                if i >= first:
                    break
                smiles = line.split()[0] if line.strip() else ""
                if smiles:
                    yield f"{name}:{i}", smiles


def feed(worker: subprocess.Popen, items: list[tuple[str, str]]) -> None:
    try:
        for key, smiles in items:
            worker.stdin.write(f"{key}\t{smiles}\n")
        worker.stdin.close()
    except (BrokenPipeError, ValueError):  # the worker was stopped
        pass


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data",
                                                   "molecules"))
    ap.add_argument("--first", type=int, default=3000, help="molecules read from the start of each set")
    ap.add_argument("--timeout", type=float, default=10.0, help="seconds one molecule may take under all models")
    args = ap.parse_args(argv)
    todo = list(molecules(args.data, args.first))
    start = 0
    slow = []
    while start < len(todo):
        worker = subprocess.Popen([sys.executable, "-c", WORKER, json.dumps(MODELS)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, bufsize=1)
        # The rest are fed from a thread (the pipes would fill both ways);
        # answers come back in order.
        threading.Thread(target=feed, args=(worker, todo[start:]), daemon=True).start()
        while start < len(todo):
            t = time.perf_counter()
            ready, _, _ = select.select([worker.stdout], [], [], args.timeout)
            line = worker.stdout.readline() if ready else ""
            if not line:
                key = todo[start][0]
                for name in MODELS:
                    print(f"{key}\t{name}\ttimeout")
                slow.append(key)
                worker.kill()
                worker.wait()
                start += 1
                break
            key, out = json.loads(line)
            if time.perf_counter() - t > 1.0:
                slow.append(f"{key} ({time.perf_counter() - t:.1f} s)")
            for name, outcome in out:
                print(f"{key}\t{name}\t{outcome}")
            start += 1
        else:
            worker.wait()
    print(f"# {len(todo)} molecules; slow or timed out: {', '.join(slow) or 'none'}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
