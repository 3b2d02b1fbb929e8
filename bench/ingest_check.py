"""Cross-check of SMILES ingest (parse, lift, resolve under the SMILES model)
against RDKit's MolFromSmiles (sanitised, explicit hydrogens kept, same atom
order).

    python bench/ingest_check.py [--data DIR] [--build DIR] [--examples N] [FILE ...]

For every line of each file (default: every molecule file of the shared
data) the native ingest_tool dumps what vesk made of it, and RDKit parses the
same text. A second pass does the same over RDKit's canonical SMILES of every
input RDKit reads (the same molecules in RDKit's aromatic notation);
--no-canonical skips it. Compared: the outcome (molecule or failure); per atom
the element, charge, isotope and implicit hydrogens
(GetTotalNumHs(includeNeighbors=False)); the molecular formula (elements
and hydrogens, Hill order, and the net charge); aromatic atoms and bonds;
ring membership on rings of at most 22 atoms; the tetrahedral parity and the
cis/trans sense, both in the frame of ascending neighbours with the implicit
ligand last. Every molecule that differs is put in one class (the first that
explains it, in the order of CLASSES) and the counts per class are printed,
with the formula agreement and the wrong formulas (molecules both read with
different formulas) per file and pass.
"""

from __future__ import annotations

import argparse
import collections
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def read_lines(path: pathlib.Path) -> list[str]:
    out = []
    with open(path) as f:
        for line in f:
            s = line.rstrip("\n")
            cut = len(s)
            for sep in (" ", "\t", "\r"):
                i = s.find(sep)
                if i != -1:
                    cut = min(cut, i)
            out.append(s[:cut])
    return out


def parse_dump(line: str):
    parts = line.split("|")
    if parts[0] == "ERR":
        return {"ok": False, "kind": parts[1], "message": "|".join(parts[2:])}
    atoms = [tuple(int(x) for x in a.split(",")) for a in parts[1].split(";") if a]
    bonds = {}
    for b in parts[2].split(";"):
        if b:
            a1, a2, ar, ring = (int(x) for x in b.split(","))
            bonds[(a1, a2)] = (ar, ring)
    tet = {}
    for t in parts[3].split(";"):
        if t:
            site, ligs, coset = t.split(":")
            tet[int(site)] = ([int(x) for x in ligs.split(",")], int(coset))
    ct = {}
    for c in parts[4].split(";"):
        if c:
            ends, ligs, coset = c.split(":")
            a1, a2 = (int(x) for x in ends.split(","))
            ct[(a1, a2)] = ([int(x) for x in ligs.split(",")], int(coset))
    return {"ok": True, "atoms": atoms, "bonds": bonds, "tet": tet, "ct": ct}


def perm_parity(seq: list[int], target: list[int]) -> int:
    """Parity of the permutation taking seq to target (same elements)."""
    pos = {v: i for i, v in enumerate(target)}
    p = [pos[v] for v in seq]
    parity, seen = 0, [False] * len(p)
    for i in range(len(p)):
        if not seen[i]:
            j, n = i, 0
            while not seen[j]:
                seen[j] = True
                j = p[j]
                n += 1
            parity ^= (n - 1) & 1
    return parity


def formula(symbols_h: list[tuple[str, int]], charge: int) -> str:
    counts = collections.Counter()
    for sym, h in symbols_h:
        counts[sym] += 1
        if h:
            counts["H"] += h
    keys = sorted(counts)
    if "C" in counts:
        keys = ["C"] + (["H"] if "H" in counts else []) + [k for k in keys if k not in ("C", "H")]
    text = "".join(f"{k}{counts[k] if counts[k] > 1 else ''}" for k in keys)
    return text + (f"{charge:+d}" if charge else "")


def rdkit_record(Chem, m):
    ri = m.GetRingInfo()
    atoms, tet, ct, bonds = [], {}, {}, {}
    for a in m.GetAtoms():
        i = a.GetIdx()
        ring = any(ri.IsAtomInRingOfSize(i, k) for k in range(3, 23))
        atoms.append((a.GetAtomicNum(), a.GetFormalCharge(), a.GetIsotope(), a.GetTotalNumHs(includeNeighbors=False),
                      int(a.GetIsAromatic()), int(ring)))
        tag = a.GetChiralTag()
        if tag in (Chem.ChiralType.CHI_TETRAHEDRAL_CW, Chem.ChiralType.CHI_TETRAHEDRAL_CCW):
            nbrs = [b.GetOtherAtomIdx(i) for b in a.GetBonds()]
            frame = sorted(nbrs)
            ccw = tag == Chem.ChiralType.CHI_TETRAHEDRAL_CCW
            tet[i] = (frame, int(ccw) ^ perm_parity(nbrs, frame))
    for b in m.GetBonds():
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        ring = any(ri.IsBondInRingOfSize(b.GetIdx(), k) for k in range(3, 23))
        bonds[(min(i, j), max(i, j))] = (int(b.GetIsAromatic()), int(ring))
        st = b.GetStereo()
        if st in (Chem.BondStereo.STEREOE, Chem.BondStereo.STEREOZ, Chem.BondStereo.STEREOCIS,
                  Chem.BondStereo.STEREOTRANS):
            sa, sb = list(b.GetStereoAtoms())
            same = st in (Chem.BondStereo.STEREOZ, Chem.BondStereo.STEREOCIS)
            if i > j:
                i, j, sa, sb = j, i, sb, sa
            ct[(i, j)] = (sa, sb, int(same))
    return {"atoms": atoms, "bonds": bonds, "tet": tet, "ct": ct}


def vesk_tet_sense(v_ligs: list[int], coset: int, frame: list[int]) -> int | None:
    explicit = [x for x in v_ligs if x >= 0]
    if sorted(explicit) != frame:
        return None
    order = frame + ([-1] if len(v_ligs) == 4 and len(frame) == 3 else [])
    if sorted(v_ligs) != sorted(order):
        return None
    return coset ^ perm_parity(v_ligs, order)


def vesk_ct_same(ligs: list[int], coset: int, sa: int, sb: int) -> int:
    pa, qa, pb, qb = ligs
    same = int(coset == 0)
    if sa != pa:
        same ^= 1
    if sb != pb:
        same ^= 1
    return same


CLASSES = [
    # vesk fails, RDKit reads a molecule
    "aromatic bond between two aromatic systems on a non-aromatic ring (read as aromatic, contradicted by discharge)",
    "exocyclic double bond on an aromatic atom (quinoid form written aromatic)",
    "stereo mark on an aromatic atom or a three-neighbour centre with neither H nor lone pair",
    "stray / or \\ marks (lifting error)",
    "no valence state (hypervalent or over-bonded atom)",
    "other vesk failure",
    # vesk reads a molecule, RDKit fails
    "c1ccnc1-like aromatic ring with an unmarked pyrrole-type atom (RDKit cannot kekulise)",
    "pentavalent nitrogen accepted (CN(=O)=O)",
    "aromatic atom outside the Daylight scope (p, b, [te], ...)",
    "other RDKit failure",
    # both read a molecule
    "Kekule input not aromatised",
    "radical: even deficit paired into lone pairs",
    "aromaticity model (aromatic atoms or bonds differ)",
    "hydrogen count",
    "ring membership (rings stop at 22)",
    "stereo mark kept on a non-stereocentre",
    "stereo sense",
    "other field",
    "explicit '-' between aromatic atoms on a ring (vesk: the bond inside the aromatic system; RDKit: not aromatic)",
    "Hueckel over ring unions: vesk aromatic, RDKit not (porphyrins, perimidines, annulenes)",
    "fused ring union with a pyrrole-type atom: same aromatic atoms, vesk's system holds the fusion bond, RDKit's does not",
]


def classify_fail_vesk(v, smiles):
    import re
    msg = v["message"]
    if re.search(r"(?<![A-Za-z])(p|b)(?![a-z])|\[(te|p|b)[^a-z]", smiles):
        return CLASSES[8]
    if "Aromatic(Lit(true))" in msg:
        return CLASSES[0]
    if "aromaticity inconsistency" in msg:
        return CLASSES[1]
    if "stereo inconsistency" in msg:
        return CLASSES[2]
    if v["kind"] == "raise" and ("direction" in msg or "cis" in msg.lower()):
        return CLASSES[3]
    if "no matching valence state" in msg:
        return CLASSES[4]
    return CLASSES[5] + ": " + v["kind"] + ": " + msg[:60]


def classify_fail_rdkit(smiles):
    import re
    if re.search(r"N\(=O\)=O|N\(=O\)\(=O\)|=N\(=O\)", smiles):
        return CLASSES[7]
    if re.search(r"(?<![A-Za-z])(p|b|\[te|\[se|\[as|\[si)", smiles):
        return CLASSES[8]
    if re.search(r"[cnos]", smiles):
        return CLASSES[6]
    return CLASSES[9]


def classify_both(v, r, rdm, smiles):
    va, ra = v["atoms"], r["atoms"]
    if len(va) != len(ra):
        return "other field: atom count"
    arom_diff = any(x[4] != y[4] for x, y in zip(va, ra)) or any(
        v["bonds"].get(k, (0, 0))[0] != r["bonds"][k][0] for k in r["bonds"])
    atom_diff = any(x[4] != y[4] for x, y in zip(va, ra))
    if arom_diff and not atom_diff:
        import re
        if re.search(r"[a-z\]][0-9%]*-([0-9%]|[a-z]|\[[a-z])", smiles):
            return CLASSES[18]
        return CLASSES[20]
    if arom_diff and not any(y[4] and not x[4] for x, y in zip(va, ra)):
        return CLASSES[19]
    if arom_diff:
        if any(y[4] and not x[4] for x, y in zip(va, ra)) and not any(x[4] for x in va) and not any(
                ch in smiles for ch in "cnosp"):
            return CLASSES[10]
        if any(y[4] and not x[4] and rdm.GetAtomWithIdx(i).GetSymbol() and smiles_atom_upper(rdm, i)
               for i, (x, y) in enumerate(zip(va, ra))):
            return CLASSES[10]
        return CLASSES[12]
    for i, (x, y) in enumerate(zip(va, ra)):
        if x[3] != y[3]:
            if rdm.GetAtomWithIdx(i).GetNumRadicalElectrons():
                return CLASSES[11]
            return CLASSES[13]
    for i, (x, y) in enumerate(zip(va, ra)):
        if x[:3] != y[:3]:
            if any(a[0] == 7 and a[1] == 0 and b[1] == 1 for a, b in zip(va, ra)):
                return CLASSES[7]
            return CLASSES[17] + ": element/charge/isotope"
    if any(x[5] != y[5] for x, y in zip(va, ra)) or any(v["bonds"].get(k, (0, 0))[1] != r["bonds"][k][1]
                                                        for k in r["bonds"]):
        return CLASSES[14]
    vt, rt = v["tet"], r["tet"]
    if set(vt) != set(rt) or set(v["ct"]) != set(r["ct"]):
        if set(vt) >= set(rt) and set(v["ct"]) >= set(r["ct"]):
            return CLASSES[15]
        return CLASSES[17] + ": stereo centres missing"
    for site, (frame, sense) in rt.items():
        ligs, coset = vt[site]
        s = vesk_tet_sense(ligs, coset, frame)
        if s is None or s != (sense ^ TET_CAL):
            return CLASSES[16]
    for key, (sa, sb, same) in r["ct"].items():
        ligs, coset = v["ct"][key]
        if vesk_ct_same(ligs, coset, sa, sb) != same:
            return CLASSES[16]
    return None


_UPPER_CACHE = {}


def smiles_atom_upper(rdm, i):
    return _UPPER_CACHE.get(i, False)


TET_CAL = 0


def check_lines(Chem, params, lines, dumps, examples_per_class):
    """Compares vesk's dump of each line with RDKit's reading of the same
    text; returns (both read, formula agreement, wrong formulas, classes,
    examples)."""
    global _UPPER_CACHE
    classes = collections.Counter()
    examples = collections.defaultdict(list)
    formula_agree = both_ok = wrong_formula = 0
    table = Chem.GetPeriodicTable()
    for smiles, v in zip(lines, dumps):
        rdm = Chem.MolFromSmiles(smiles, params)
        cls = None
        if rdm is None and not v["ok"]:
            formula_agree += 1
            continue
        if rdm is None:
            cls = classify_fail_rdkit(smiles)
        elif not v["ok"]:
            cls = classify_fail_vesk(v, smiles)
        else:
            both_ok += 1
            r = rdkit_record(Chem, rdm)
            vf = formula([(table.GetElementSymbol(a[0]) if a[0] else "*", a[3]) for a in v["atoms"]],
                         sum(a[1] for a in v["atoms"]))
            rf = formula([(table.GetElementSymbol(a[0]) if a[0] else "*", a[3]) for a in r["atoms"]],
                         sum(a[1] for a in r["atoms"]))
            if vf == rf:
                formula_agree += 1
            else:
                wrong_formula += 1
                if len(examples["wrong formula"]) < examples_per_class:
                    examples["wrong formula"].append(f"{smiles}  (vesk {vf}, RDKit {rf})")
            _UPPER_CACHE = upper_atoms(smiles)
            cls = classify_both(v, r, rdm, smiles)
        if cls is not None:
            classes[cls] += 1
            if len(examples[cls]) < examples_per_class:
                examples[cls].append(smiles)
    return both_ok, formula_agree, wrong_formula, classes, examples


def report(title, n, result):
    both_ok, formula_agree, wrong_formula, classes, examples = result
    print(f"== {title}: {n} lines, both read {both_ok}, formula agreement {formula_agree}/{n} "
          f"({100.0 * formula_agree / max(n, 1):.2f}%), wrong formulas {wrong_formula}, "
          f"molecules differing {sum(classes.values())}")
    for e in examples["wrong formula"]:
        print(f"          wrong formula e.g. {e[:140]}")
    for cls, k in classes.most_common():
        print(f"  {k:6d}  {cls}")
        for e in examples[cls]:
            print(f"            e.g. {e[:110]}")


def main(argv):
    global TET_CAL
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=str(HERE.parent.parent / "shared" / "data" / "molecules"))
    ap.add_argument("--build", default=str(HERE.parent / "build"))
    ap.add_argument("--examples", type=int, default=2)
    ap.add_argument("--no-canonical", action="store_true", help="skip the pass over RDKit's canonical SMILES")
    ap.add_argument("files", nargs="*", default=["znp50k.smi", "chembl20_chiral.smi", "canon_long.smi",
                                                 "chembl_rings.smi", "past_problems.smi", "queries.txt"])
    args = ap.parse_args(argv)
    from rdkit import Chem, RDLogger
    RDLogger.DisableLog("rdApp.*")
    params = Chem.SmilesParserParams()
    params.removeHs = False
    tool = pathlib.Path(args.build) / "bench" / "ingest_tool"
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vesk_ingest_check_"))

    def vesk_dump(path):
        out = subprocess.run([str(tool), "dump", str(path)], check=True, capture_output=True, text=True).stdout
        return [parse_dump(l) for l in out.splitlines()]

    # The parity of the tetrahedral coset: fixed once on L-alanine, read by both.
    cal = tmp / "cal.smi"
    cal.write_text("N[C@@H](C)C(=O)O\n")
    v = vesk_dump(cal)[0]
    r = rdkit_record(Chem, Chem.MolFromSmiles("N[C@@H](C)C(=O)O", params))
    frame, sense = r["tet"][1]
    TET_CAL = vesk_tet_sense(*v["tet"][1], frame) ^ sense

    totals = {"input": collections.Counter(), "RDKit canonical": collections.Counter()}
    for name in args.files:
        path = pathlib.Path(args.data) / name
        lines = read_lines(path)
        dumps = vesk_dump(path)
        assert len(dumps) == len(lines), (len(dumps), len(lines))
        result = check_lines(Chem, params, lines, dumps, args.examples)
        report(f"{name} (input)", len(lines), result)
        totals["input"].update(result[3])
        if args.no_canonical:
            continue
        # The same molecules in RDKit's own aromatic notation: its canonical
        # SMILES of every input it reads.
        canonical = []
        for smiles in lines:
            m = Chem.MolFromSmiles(smiles, params)
            if m is not None:
                canonical.append(Chem.MolToSmiles(m))
        canon_path = tmp / (name + ".canonical.smi")
        canon_path.write_text("".join(c + "\n" for c in canonical))
        canon_dumps = vesk_dump(canon_path)
        assert len(canon_dumps) == len(canonical), (len(canon_dumps), len(canonical))
        result = check_lines(Chem, params, canonical, canon_dumps, args.examples)
        report(f"{name} (RDKit canonical)", len(canonical), result)
        totals["RDKit canonical"].update(result[3])
    for which, classes in totals.items():
        if not classes and which != "input":
            continue
        print(f"== all files, {which}, molecules per class:")
        for cls, k in classes.most_common():
            print(f"  {k:6d}  {cls}")
    return 0


def upper_atoms(smiles: str) -> dict[int, bool]:
    """Atom index -> whether the atom was written with an upper-case (non-aromatic) symbol."""
    out, idx, i, n = {}, 0, 0, len(smiles)
    organic = ("Cl", "Br", "B", "C", "N", "O", "P", "S", "F", "I")
    while i < n:
        ch = smiles[i]
        if ch == "[":
            j = smiles.index("]", i)
            inner = smiles[i + 1:j].lstrip("0123456789")
            out[idx] = bool(inner) and inner[0].isupper()
            idx += 1
            i = j + 1
            continue
        if ch == "%":
            i += 3
            continue
        if ch.isalpha() or ch == "*":
            if smiles.startswith(("Cl", "Br"), i):
                out[idx] = True
                i += 2
            else:
                out[idx] = ch.isupper() or ch == "*"
                i += 1
            idx += 1
            continue
        i += 1
    del organic
    return out


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
