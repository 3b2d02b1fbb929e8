"""How many molecules of each shared set lose their aromatic systems when the
text is written in Kekulé form, as PubChem and SDF exports write it.

    PYTHONPATH=build/python python bench/kekule_share.py [--data DIR] [FILE ...]

For every line RDKit reads, RDKit writes the molecule twice: its canonical
aromatic SMILES and its Kekulé SMILES (aromatic flags cleared). vesk reads
both. Printed per file: the lines, the molecules RDKit finds aromatic, and of
those (read by vesk in both forms) how many have an aromatic system when read
from the aromatic text and how many when read from the Kekulé text.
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
    totals = [0, 0, 0, 0, 0]
    for name in args.files:
        lines = [first_field(s) for s in open(pathlib.Path(args.data) / name, encoding="utf-8")]
        lines = [s for s in lines if s]
        aromatic = both_read = from_aromatic = from_kekule = 0
        for text in lines:
            m = Chem.MolFromSmiles(text)
            if m is None or not any(a.GetIsAromatic() for a in m.GetAtoms()):
                continue
            aromatic += 1
            aromatic_text = Chem.MolToSmiles(m)
            Chem.Kekulize(m, clearAromaticFlags=True)
            kekule_text = Chem.MolToSmiles(m, kekuleSmiles=True)
            a, k = vesk_systems(Molecule, aromatic_text), vesk_systems(Molecule, kekule_text)
            if a is None or k is None:
                continue
            both_read += 1
            from_aromatic += a > 0
            from_kekule += k > 0
        row = [len(lines), aromatic, both_read, from_aromatic, from_kekule]
        totals = [t + r for t, r in zip(totals, row)]
        report(name, row)
    report("all", totals)
    return 0


def report(name, row):
    n, aromatic, both_read, from_aromatic, from_kekule = row
    lost = from_aromatic - from_kekule
    print(f"{name:<20} {n:>6} lines, {aromatic:>6} aromatic for RDKit, {both_read:>6} read by vesk in both forms: "
          f"aromatic systems from aromatic text {from_aromatic}, from Kekulé text {from_kekule} "
          f"({100.0 * from_kekule / max(both_read, 1):.2f}%; lost on {lost}, "
          f"{100.0 * lost / max(from_aromatic, 1):.2f}% of those aromatic in vesk)")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
