"""How many molecules of each shared set lose their aromatic systems when the
text is written in Kekulé form, as PubChem and SDF exports write it.

    PYTHONPATH=build/python python bench/kekule_share.py [--data DIR] [FILE ...]

For every line RDKit reads and finds aromatic, RDKit writes the molecule in
Kekulé form (aromatic flags cleared) and in its canonical aromatic form, and
vesk reads both. Printed per file: the lines, the molecules RDKit finds
aromatic, how many of those vesk reads from the Kekulé text and how many of
these have no aromatic system; then, for comparison, how many vesk reads from
the aromatic text and how many of these have one.
"""

from __future__ import annotations

import argparse
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
FILES = ["canon_long.smi", "chembl20_chiral.smi", "chembl_rings.smi", "znp50k.smi", "past_problems.smi",
         "queries.txt"]


def first_field(line: str) -> str:
    return line.split()[0] if line.split() else ""


def vesk_systems(Molecule, text):
    try:
        return len(Molecule.from_smiles(text).aromatic_systems)
    except Exception:  # noqa: BLE001 - a refusal is counted as such
        return None


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=str(HERE.parent.parent / "shared" / "data" / "molecules"))
    ap.add_argument("files", nargs="*", default=FILES)
    args = ap.parse_args(argv)
    from rdkit import Chem, RDLogger

    from vesk import Molecule

    RDLogger.DisableLog("rdApp.*")
    totals = [0] * 6
    for name in args.files:
        lines = [first_field(s) for s in open(pathlib.Path(args.data) / name, encoding="utf-8")]
        lines = [s for s in lines if s]
        row = [len(lines), 0, 0, 0, 0, 0]
        for text in lines:
            m = Chem.MolFromSmiles(text)
            if m is None or not any(a.GetIsAromatic() for a in m.GetAtoms()):
                continue
            row[1] += 1
            aromatic_text = Chem.MolToSmiles(m)
            Chem.Kekulize(m, clearAromaticFlags=True)
            kekule, aromatic = vesk_systems(Molecule, Chem.MolToSmiles(m, kekuleSmiles=True)), vesk_systems(
                Molecule, aromatic_text)
            if kekule is not None:
                row[2] += 1
                row[3] += kekule == 0
            if aromatic is not None:
                row[4] += 1
                row[5] += aromatic > 0
        totals = [t + r for t, r in zip(totals, row)]
        report(name, row)
    report("all", totals)
    return 0


def report(name, row):
    n, aromatic, kekule_read, kekule_flat, aromatic_read, aromatic_kept = row
    print(f"{name:<20} {n:>6} lines, {aromatic:>6} aromatic for RDKit; Kekulé text: {kekule_read} read, "
          f"{kekule_flat} with no aromatic system ({100.0 * kekule_flat / max(kekule_read, 1):.2f}%); "
          f"aromatic text: {aromatic_read} read, {aromatic_kept} with one "
          f"({100.0 * aromatic_kept / max(aromatic_read, 1):.2f}%)")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
