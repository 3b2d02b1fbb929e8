"""Cross-check of the counted Morgan features against RDKit's Morgan
generator (GetMorganGenerator(radius=r).GetSparseCountFingerprint) on the same
SMILES.

    python bench/fingerprint_check.py [--data DIR] [--build DIR] [--radii 1,2,3] [--examples N] [FILE ...]

For every line of each file (default znp50k.smi, chembl20_chiral.smi,
canon_long.smi) the native fingerprint_tool ingests the text under the SMILES
model and prints its counted Morgan identifiers (radius r), and RDKit parses
the same text (sanitised, explicit hydrogens kept, so both have the same
atoms) and makes its sparse count fingerprint. The two {identifier: count}
maps must be equal. Every molecule where they differ is put in the first class
that explains it:

  1. a reading difference that bench/ingest_check.py reports for the molecule
     (its class, prefixed "reading:"), including a failure on one side only;
  2. explicit [H] atoms (RDKit counts hydrogen neighbours into the degree and
     the hydrogen count differently);
  3. one extra vesk identifier where the molecule has bond-free atoms (the
     shared empty environment, which RDKit does not emit);
  4. atoms whose only rings exceed 22 atoms (ring atoms for RDKit, not for the
     invariants, whose rings stop at 22);
  5. a triple bond at an aromatic atom (RDKit's bond invariant there);
  6. at radius 3 or more, one identifier of count 1 on each side in place of
     the other: every atom is refined in every round here, while RDKit's
     default stops refining an atom whose environment repeats an earlier one,
     so an identifier built on that atom in a later round differs (RDKit's
     includeRedundantEnvironments=True refines every atom and gives the
     identifier computed here; octan-4-ol at radius 4, say);
  7. anything else: a perception fault to chase (printed with examples).

Counts per class are printed per file and radius, and over all.
"""

from __future__ import annotations

import argparse
import collections
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import ingest_check  # noqa: E402

CLASS_EXPLICIT_H = "explicit [H] atoms"
CLASS_EMPTY_ENV = "one extra id: the shared empty environment of bond-free atoms"
CLASS_BIG_RING = "atoms whose only rings exceed 22 atoms"
CLASS_TRIPLE = "triple bond at an aromatic atom (RDKit's bond invariant)"
CLASS_TIE = ("one identifier swapped at radius >= 3: RDKit stops refining an atom whose environment repeats an earlier "
             "one (includeRedundantEnvironments=False)")
CLASS_OTHER = "other: perception fault to chase"


def parse_counted(line: str):
    if line.startswith("ERR|"):
        return None
    body = line[3:]
    out = {}
    if body:
        for item in body.split(","):
            k, v = item.split(":")
            out[int(k)] = int(v)
    return out


def native(tool: pathlib.Path, *args) -> list[str]:
    return subprocess.run([str(tool), *map(str, args)], check=True, capture_output=True, text=True).stdout.splitlines()


def classify(smiles, v_counts, r_counts, rdm, dump, Chem, radius):
    """The class of a molecule whose maps differ (or one side failed)."""
    if v_counts is None and rdm is None:
        return None
    if rdm is None:
        return "reading: " + ingest_check.classify_fail_rdkit(smiles)
    if v_counts is None:
        if not dump["ok"]:
            return "reading: " + ingest_check.classify_fail_vesk(dump, smiles)
        return CLASS_OTHER + ": vesk featurizer failed"
    if dump["ok"]:
        ingest_check._UPPER_CACHE = ingest_check.upper_atoms(smiles)
        cls = ingest_check.classify_both(dump, ingest_check.rdkit_record(Chem, rdm), rdm, smiles)
        if cls is not None:
            return "reading: " + cls
    if any(a.GetAtomicNum() == 1 for a in rdm.GetAtoms()):
        return CLASS_EXPLICIT_H
    extra = {k: n for k, n in v_counts.items() if r_counts.get(k, 0) != n}
    missing = {k: n for k, n in r_counts.items() if k not in v_counts}
    if (len(extra) == 1 and not missing and next(iter(extra.values())) == 1 and next(iter(extra)) not in r_counts
            and any(a.GetDegree() == 0 for a in rdm.GetAtoms())):
        return CLASS_EMPTY_ENV
    ri = rdm.GetRingInfo()
    if any(ri.NumAtomRings(a.GetIdx()) and not any(ri.IsAtomInRingOfSize(a.GetIdx(), k) for k in range(3, 23))
           for a in rdm.GetAtoms()):
        return CLASS_BIG_RING
    if any(b.GetBondType() == Chem.BondType.TRIPLE and (b.GetBeginAtom().GetIsAromatic() or b.GetEndAtom().GetIsAromatic())
           for b in rdm.GetBonds()):
        return CLASS_TRIPLE
    only_v = {k: n for k, n in v_counts.items() if k not in r_counts}
    only_r = {k: n for k, n in r_counts.items() if k not in v_counts}
    shared_equal = all(v_counts[k] == r_counts[k] for k in v_counts if k in r_counts)
    if radius >= 3 and shared_equal and list(only_v.values()) == [1] and list(only_r.values()) == [1]:
        return CLASS_TIE
    return CLASS_OTHER


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=str(HERE.parent.parent / "shared" / "data" / "molecules"))
    ap.add_argument("--build", default=str(HERE.parent / "build"))
    ap.add_argument("--radii", default="1,2,3")
    ap.add_argument("--examples", type=int, default=2)
    ap.add_argument("files", nargs="*", default=["znp50k.smi", "chembl20_chiral.smi", "canon_long.smi"])
    args = ap.parse_args(argv)
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    RDLogger.DisableLog("rdApp.*")
    params = Chem.SmilesParserParams()
    params.removeHs = False
    bench = pathlib.Path(args.build) / "bench"
    fp_tool, ingest_tool = bench / "fingerprint_tool", bench / "ingest_tool"

    # The tetrahedral calibration of the reading comparison, as ingest_check does it.
    cal = pathlib.Path("/tmp") / "vesk_fingerprint_check_cal.smi"
    cal.write_text("N[C@@H](C)C(=O)O\n")
    v = ingest_check.parse_dump(native(ingest_tool, "dump", cal)[0])
    r = ingest_check.rdkit_record(Chem, Chem.MolFromSmiles("N[C@@H](C)C(=O)O", params))
    frame, sense = r["tet"][1]
    ingest_check.TET_CAL = ingest_check.vesk_tet_sense(*v["tet"][1], frame) ^ sense

    radii = [int(x) for x in args.radii.split(",")]
    total = collections.Counter()
    for name in args.files:
        path = pathlib.Path(args.data) / name
        lines = ingest_check.read_lines(path)
        dumps = [ingest_check.parse_dump(line) for line in native(ingest_tool, "dump", path)]
        mols = [Chem.MolFromSmiles(s, params) for s in lines]
        assert len(dumps) == len(lines)
        for radius in radii:
            counted = [parse_counted(line) for line in native(fp_tool, "counted", path, radius)]
            assert len(counted) == len(lines), (len(counted), len(lines))
            gen = rdFingerprintGenerator.GetMorganGenerator(radius=radius)
            classes = collections.Counter()
            examples = collections.defaultdict(list)
            equal = 0
            for smiles, v_counts, rdm, dump in zip(lines, counted, mols, dumps):
                r_counts = gen.GetSparseCountFingerprint(rdm).GetNonzeroElements() if rdm is not None else None
                if v_counts is not None and r_counts is not None and v_counts == r_counts:
                    equal += 1
                    continue
                cls = classify(smiles, v_counts, r_counts, rdm, dump, Chem, radius)
                if cls is None:
                    continue
                classes[cls] += 1
                if len(examples[cls]) < args.examples:
                    examples[cls].append(smiles)
            n = len(lines)
            print(f"== {name} radius {radius}: {n} lines, equal {equal} ({100.0 * equal / n:.2f}%), "
                  f"differing {sum(classes.values())}")
            for cls, k in classes.most_common():
                print(f"  {k:6d}  {cls}")
                if cls.startswith(CLASS_OTHER) or not cls.startswith("reading"):
                    for e in examples[cls]:
                        print(f"            e.g. {e[:110]}")
            total.update({(radius, cls): k for cls, k in classes.items()})
    print("== all files, molecules per class and radius:")
    for (radius, cls), k in sorted(total.items(), key=lambda x: (x[0][0], -x[1])):
        print(f"  r{radius} {k:6d}  {cls}")
    return 0


def run_bench(smiles: list[str], repeat: int, tool: pathlib.Path) -> int:
    """Morgan radius 2 folded to 2048 bits, and counted: vesk's fingerprint_tool
    (molecules ingested outside the clock) against RDKit's generator on
    molecules parsed outside the clock (GetFingerprints and
    GetSparseCountFingerprints over the whole list, one thread). Prints both
    times, the ratio vesk / RDKit and the speed ratio RDKit / vesk (goal 3)."""
    import os
    import tempfile
    import time

    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    RDLogger.DisableLog("rdApp.*")
    mols = [m for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]
    gen = rdFingerprintGenerator.GetMorganGenerator(radius=2, fpSize=2048)

    def best(fn):
        t = float("inf")
        for _ in range(repeat):
            t0 = time.perf_counter()
            fn()
            t = min(t, time.perf_counter() - t0)
        return t

    t_rd_fold = best(lambda: gen.GetFingerprints(mols, numThreads=1))
    t_rd_counted = best(lambda: gen.GetSparseCountFingerprints(mols, numThreads=1))
    with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
        f.write("\n".join(smiles) + "\n")
        name = f.name
    try:
        out = subprocess.run([str(tool), "time", name, str(repeat)], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(name)
    fields = dict(line.split(None, 1) for line in out.splitlines())
    n = int(fields["molecules"])
    for label, t_vesk, t_rd in (("morgan2_fold2048", float(fields["fold_seconds"]), t_rd_fold),
                                ("morgan2_counted", float(fields["counted_seconds"]), t_rd_counted)):
        print(f"{label:<22} {n:>7} {t_vesk:>10.3f} {t_rd:>10.3f} {t_vesk / t_rd:>8.2f}   "
              f"rdkit/vesk speed {t_rd / t_vesk:.2f} (goal 3.00; RDKit {len(mols)} molecules)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
