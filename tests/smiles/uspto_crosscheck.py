"""Reaction SMILES against RDKit on the USPTO sample.

    python tests/smiles/uspto_crosscheck.py [--tests BUILD/tests/vesk_smiles_tests] [--data FILE]

Runs the C++ test ReactionSmiles.UsptoSample with VESK_USPTO_DUMP set, which
writes for every line either the reader's error or the section atom counts
and the atom-map table (class: reactant atoms / product atoms). RDKit reads
the same line with ReactionFromSmarts(..., useSmiles=True), which splits each
section into one template per '.' component; its templates are concatenated
per section, offsetting each template's atom indices by the atoms of the
templates before it, and its atom-map table is built the same way. Every line
must parse (or fail with its stated reason), and the tables are compared line
by line; disagreements are printed grouped by cause. Exits non-zero on any
disagreement.
"""

from __future__ import annotations

import argparse
import collections
import os
import pathlib
import subprocess
import sys
import tempfile

from rdkit import Chem, RDLogger
from rdkit.Chem import AllChem

ROOT = pathlib.Path(__file__).resolve().parents[2]


def rdkit_section(templates):
    count = 0
    mapping = collections.defaultdict(list)
    for mol in templates:
        for atom in mol.GetAtoms():
            cls = atom.GetAtomMapNum()
            if cls:
                mapping[cls].append(count + atom.GetIdx())
        count += mol.GetNumAtoms()
    return count, mapping


def rdkit_reaction(text):
    rxn = AllChem.ReactionFromSmarts(text, useSmiles=True)
    nr, rmap = rdkit_section(rxn.GetReactants())
    na, _ = rdkit_section(rxn.GetAgents())
    np_, pmap = rdkit_section(rxn.GetProducts())
    table = {}
    for cls in sorted(set(rmap) | set(pmap)):
        table[cls] = (tuple(sorted(rmap.get(cls, []))), tuple(sorted(pmap.get(cls, []))))
    return (nr, na, np_), table


def parse_dump_line(line):
    fields = line.rstrip("\n").split("\t")
    if fields[1] == "error":
        return fields[0], None, fields[2]
    counts = tuple(int(x) for x in fields[2].split())
    table = {}
    for item in fields[3].split():
        cls, sides = item.split(":")
        r, p = sides.split("/")
        table[int(cls)] = (tuple(int(x) for x in r.split(",") if x), tuple(int(x) for x in p.split(",") if x))
    return fields[0], (counts, table), None


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tests", default=str(ROOT / "build" / "tests" / "vesk_smiles_tests"))
    ap.add_argument("--data", default=str(ROOT.parent / "shared" / "data" / "molecules" / "uspto1000.rsmi"))
    args = ap.parse_args()
    RDLogger.DisableLog("rdApp.*")

    with tempfile.TemporaryDirectory() as tmp:
        dump = pathlib.Path(tmp) / "uspto.tsv"
        env = dict(os.environ, VESK_USPTO_DUMP=str(dump))
        run = subprocess.run([args.tests, "--gtest_filter=ReactionSmiles.UsptoSample"], env=env,
                             capture_output=True, text=True)
        ours = [parse_dump_line(l) for l in dump.read_text().splitlines()]
    if run.returncode != 0:
        print("the native test reported failures:\n" + run.stdout[-2000:])

    # Ids repeat in the sample; lines are paired by their order.
    texts = [line.split("\t", 1)[1] for line in pathlib.Path(args.data).read_text().splitlines()]
    if len(texts) != len(ours):
        print(f"line counts differ: {len(texts)} in the data, {len(ours)} dumped")
        return 1

    causes = collections.defaultdict(list)
    agree = 0
    for (rid, result, error), text in zip(ours, texts):
        try:
            theirs = rdkit_reaction(text)
        except Exception as exc:  # RDKit refuses the line
            theirs = None
            their_error = str(exc).splitlines()[0] if str(exc) else type(exc).__name__
        if result is None and theirs is None:
            causes["both refuse"].append((rid, f"vesk: {error}; RDKit: {their_error}"))
            continue
        if result is None:
            causes["vesk refuses, RDKit reads"].append((rid, error))
            continue
        if theirs is None:
            causes["RDKit refuses, vesk reads"].append((rid, their_error))
            continue
        counts, table = result
        if counts != theirs[0]:
            causes["section atom counts differ"].append((rid, f"vesk {counts} RDKit {theirs[0]}"))
            continue
        if table != theirs[1]:
            diff = sorted(set(table.items()) ^ set(theirs[1].items()))
            causes["atom-map tables differ"].append((rid, str(diff[:3])))
            continue
        agree += 1

    print(f"lines: {len(ours)}; parsed by vesk: {sum(1 for _, r, _ in ours if r is not None)}; "
          f"atom-map tables agreeing with RDKit: {agree}")
    for cause, items in sorted(causes.items()):
        print(f"{cause}: {len(items)}")
        for rid, detail in items[:5]:
            print(f"  {rid}: {detail}")
    return 0 if not causes and run.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
