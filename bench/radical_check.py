"""Atom electrons of SMILES ingest against RDKit: unpaired electrons, lone
pairs and charges, atom by atom.

    python bench/radical_check.py [--data DIR] [--tool PATH] [--examples N] [FILE ...]

Each line of each file (default: every molecule set of the shared data; the
reaction file is read side by side, reactants and products as two molecules)
goes through the native ingest_tool's dump (parse, lift, resolve under the
SMILES model), and RDKit reads the same text (sanitised, explicit hydrogens
kept, so atom numbers agree). For every molecule both read with the same
elements, hydrogens and charges, the script compares per atom:

- unpaired electrons with GetNumRadicalElectrons;
- lone pairs with RDKit's, counted on a Kekulé copy (outer electrons, less
  the charge, the bond orders, the hydrogens and the radical electrons,
  halved). An atom vesk puts in an aromatic system with two electrons gives
  that lone pair to the system, so it counts one pair more there; an atom
  that gives one keeps a double bond in the Kekulé copy.

It prints per file the molecules both read, the headline count (an unpaired
electron on an aromatic atom where RDKit finds no radical in the molecule),
the molecules where vesk reads an aromatic radical and RDKit reads nothing,
and the molecules that differ in unpaired electrons or lone pairs at any atom,
with examples. --tool runs another build's ingest_tool (one whose dump has the
lone-pair, unpaired and aromatic-count fields), e.g. to count before a change.
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_FILES = ["znp50k.smi", "chembl20_chiral.smi", "chembl_rings.smi", "canon_long.smi", "past_problems.smi",
                 "queries.txt", "uspto1000.rsmi"]


def first_token(line: str) -> str:
    return line.split()[0] if line.split() else ""


def read_inputs(path: pathlib.Path) -> list[str]:
    """The texts of a molecule file, one per line; of a reaction file (an id,
    then the reaction), the reactant and the product side of each line."""
    out = []
    with open(path) as f:
        for line in f:
            if path.suffix == ".rsmi":
                fields = line.split()
                parts = fields[1].split(">") if len(fields) > 1 else []
                if len(parts) == 3:
                    out += [parts[0], parts[2]]
            else:
                out.append(first_token(line.rstrip("\n")))
    return out


def parse_atoms(line: str):
    """The atoms of one dump line as (Z, charge, h, aromatic, lone pairs,
    unpaired, aromatic count), or None for a failure."""
    parts = line.split("|")
    if parts[0] != "OK":
        return None
    atoms = []
    for a in parts[1].split(";"):
        if not a:
            continue
        f = [int(x) for x in a.split(",")]
        if len(f) < 9:
            sys.exit("this ingest_tool's dump has no electron fields; build bench/native/ingest_tool.cpp of this tree")
        z, charge, _iso, h, aromatic, _ring, lp, unpaired, pi = f[:9]
        atoms.append((z, charge, h, aromatic, lp, unpaired, pi))
    return atoms


def rdkit_atoms(Chem, mol):
    """Per atom (Z, charge, h, radicals, lone pairs) of an RDKit molecule;
    lone pairs from a Kekulé copy, or None where it cannot be kekulised."""
    table = Chem.GetPeriodicTable()
    kek = Chem.Mol(mol)
    try:
        Chem.Kekulize(kek, clearAromaticFlags=True)
    except Exception:  # noqa: BLE001 - no lone pairs to compare then
        kek = None
    out = []
    for a in mol.GetAtoms():
        lp = None
        if kek is not None:
            k = kek.GetAtomWithIdx(a.GetIdx())
            orders = sum(int(b.GetBondTypeAsDouble()) for b in k.GetBonds())
            h = k.GetTotalNumHs(includeNeighbors=False)
            rest = table.GetNOuterElecs(a.GetAtomicNum()) - a.GetFormalCharge() - orders - h - a.GetNumRadicalElectrons()
            lp = rest // 2 if rest >= 0 else None
        out.append((a.GetAtomicNum(), a.GetFormalCharge(), a.GetTotalNumHs(includeNeighbors=False),
                    a.GetNumRadicalElectrons(), lp))
    return out


def compare(Chem, params, texts, dumps, examples):
    counts = {"both read": 0, "same atoms": 0, "aromatic radical, RDKit none": 0,
              "aromatic radical, RDKit fails": 0, "unpaired electrons differ": 0, "lone pairs differ": 0}
    shown = {k: [] for k in counts}

    def note(key, text):
        counts[key] += 1
        if len(shown[key]) < examples:
            shown[key].append(text)

    for text, line in zip(texts, dumps):
        v = parse_atoms(line)
        mol = Chem.MolFromSmiles(text, params)
        aromatic_radical = v is not None and any(a[3] and a[5] for a in v)
        if mol is None:
            if aromatic_radical:
                note("aromatic radical, RDKit fails", text)
            continue
        if v is None:
            continue
        counts["both read"] += 1
        if aromatic_radical and not any(a.GetNumRadicalElectrons() for a in mol.GetAtoms()):
            note("aromatic radical, RDKit none", text)
        r = rdkit_atoms(Chem, mol)
        if len(r) != len(v) or any(x[:3] != y[:3] for x, y in zip(v, r)):
            continue
        counts["same atoms"] += 1
        if any(x[5] != y[3] for x, y in zip(v, r)):
            note("unpaired electrons differ", text)
        # A pair given to an aromatic system is a lone pair in RDKit's Kekulé
        # copy.
        if any(y[4] is not None and x[4] + (1 if x[3] and x[6] == 2 else 0) != y[4] for x, y in zip(v, r)):
            note("lone pairs differ", text)
    return counts, shown


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=str(HERE.parent.parent / "shared" / "data" / "molecules"))
    ap.add_argument("--tool", default=str(HERE.parent / "build" / "bench" / "ingest_tool"))
    ap.add_argument("--examples", type=int, default=2)
    ap.add_argument("files", nargs="*", default=DEFAULT_FILES)
    args = ap.parse_args(argv)
    from rdkit import Chem, RDLogger
    RDLogger.DisableLog("rdApp.*")
    params = Chem.SmilesParserParams()
    params.removeHs = False
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vesk_radical_check_"))
    totals = {}
    for name in args.files:
        path = pathlib.Path(args.data) / name
        texts = read_inputs(path)
        listed = tmp / (path.name + ".smi")
        listed.write_text("".join(t + "\n" for t in texts))
        out = subprocess.run([args.tool, "dump", str(listed)], check=True, capture_output=True, text=True).stdout
        dumps = out.splitlines()
        assert len(dumps) == len(texts), (len(dumps), len(texts))
        counts, shown = compare(Chem, params, texts, dumps, args.examples)
        print(f"== {name}: {len(texts)} molecules, " + ", ".join(f"{k} {n}" for k, n in counts.items()))
        for key, items in shown.items():
            for t in items:
                print(f"     {key}: e.g. {t[:120]}")
        for k, n in counts.items():
            totals[k] = totals.get(k, 0) + n
    print("== all files: " + ", ".join(f"{k} {n}" for k, n in totals.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
