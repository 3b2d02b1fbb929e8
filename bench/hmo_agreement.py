"""The HMO aromaticity rule at threshold 0 against the default model, on random molecules of the shared sets.

    PYTHONPATH=build/python python3 bench/hmo_agreement.py [--count 2000] [--seed 108] [--sets ...] [--json OUT]

Each set gives `--count` molecules drawn at random under a fixed seed. Each is read twice with `Molecule.from_smiles`:
with the default model (`ChemistryModel.default()` with the SMILES valence model, as `Molecule.from_smiles` reads
without a model) and with the same model whose aromaticity rule is `AromaticityRule.Hmo(stabilization_threshold=0.0)`,
built from Python as a user builds it:

    d = ChemistryModel.default()
    ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), stereo=d.stereo,
                   aromaticity=AromaticityModel(scope=d.aromaticity.scope,
                                                rule=AromaticityRule.Hmo(stabilization_threshold=0.0),
                                                tie_break=d.aromaticity.tie_break))

Per set it prints how many the default model reads; of those, how many the HMO model refuses (by error class and
message, atom ids left out), how many it reads with the same aromatic atoms (the equality rate), and how many with
other aromatic atoms, by class (which atoms the HMO model adds or drops, by element, and the sizes of the systems
involved), each class with one example. With RDKit installed, each difference also says whose aromatic atoms RDKit
agrees with. Only the aromatic atoms are compared: systems may be cut differently (a fused ring system read as one
system or two) with the same atoms.
"""

from __future__ import annotations

import argparse
import collections
import json
import multiprocessing
import pathlib
import random
import re
import sys

DEFAULT_DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "molecules"
SETS = ("chembl20_chiral.smi", "znp50k.smi")

_models = None


def models():
    global _models
    if _models is None:
        from vesk import AromaticityModel, AromaticityRule, ChemistryModel, ValenceModel

        d = ChemistryModel.default()
        default = ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), stereo=d.stereo,
                                 aromaticity=d.aromaticity)
        hmo = ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), stereo=d.stereo,
                             aromaticity=AromaticityModel(scope=d.aromaticity.scope,
                                                          rule=AromaticityRule.Hmo(stabilization_threshold=0.0),
                                                          tie_break=d.aromaticity.tie_break))
        _models = (default, hmo)
    return _models


def read(smiles, model):
    """(aromatic atoms, system sizes, element per atom) or the error as "Class: message" without atom ids."""
    from vesk import Molecule

    try:
        m = Molecule.from_smiles(smiles, chemistry_model=model)
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        text = re.sub(r"AtomId\(\d+\)", "AtomId(…)", str(e))
        text = re.sub(r"AromaticSystemId\(\d+\)", "AromaticSystemId(…)", text)
        return f"{type(e).__name__}: {text[:160]}"
    atoms = {}
    for s in m.aromatic_systems:
        for a in s.atom_ids:
            atoms[a] = len(s.atom_ids)
    return atoms, [a.element.as_lit().symbol if a.element.as_lit() else "?" for a in m.atoms]


def rdkit_aromatic(smiles):
    try:
        from rdkit import Chem, RDLogger
    except ImportError:
        return None
    RDLogger.DisableLog("rdApp.*")
    m = Chem.MolFromSmiles(smiles)
    if m is None:
        return None
    return {a.GetIdx() for a in m.GetAtoms() if a.GetIsAromatic()}


def judge(item):
    name, index, smiles = item
    default, hmo = models()
    d, h = read(smiles, default), read(smiles, hmo)
    out = {"set": name, "index": index, "smiles": smiles}
    if isinstance(d, str):
        out["outcome"] = "default refuses"
        out["class"] = d
        return out
    if isinstance(h, str):
        out["outcome"] = "hmo refuses"
        out["class"] = h
        return out
    (d_atoms, elements), (h_atoms, _) = d, h
    if set(d_atoms) == set(h_atoms):
        out["outcome"] = "equal"
        return out
    out["outcome"] = "differs"
    lost = sorted(a for a in d_atoms if a not in h_atoms)
    gained = sorted(a for a in h_atoms if a not in d_atoms)
    parts = []
    if lost:
        parts.append("drops " + "".join(sorted({elements[a] for a in lost})) + " atoms of default systems of "
                     + "/".join(str(s) for s in sorted({d_atoms[a] for a in lost})))
    if gained:
        parts.append("adds " + "".join(sorted({elements[a] for a in gained})) + " atoms in systems of "
                     + "/".join(str(s) for s in sorted({h_atoms[a] for a in gained})))
    out["class"] = "; ".join(parts)
    rd = rdkit_aromatic(smiles)
    if rd is not None:
        out["rdkit"] = "hmo" if rd == set(h_atoms) else "default" if rd == set(d_atoms) else "neither"
    return out


def sample(data: pathlib.Path, name: str, count: int, seed: int):
    with (data / name).open() as f:
        lines = [line.split()[0] for line in f if line.strip()]
    picked = random.Random(f"{seed}:{name}").sample(range(len(lines)), min(count, len(lines)))
    return [(name, i + 1, lines[i]) for i in sorted(picked)]


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--sets", nargs="*", default=list(SETS))
    ap.add_argument("--count", type=int, default=2000, help="molecules drawn from each set")
    ap.add_argument("--seed", type=int, default=108)
    ap.add_argument("--processes", type=int, default=3, choices=range(1, 5))
    ap.add_argument("--json", type=pathlib.Path, help="also write every molecule's outcome here")
    args = ap.parse_args(argv)
    items = [item for name in args.sets for item in sample(args.data, name, args.count, args.seed)]
    with multiprocessing.Pool(args.processes) as pool:
        results = pool.map(judge, items, chunksize=20)
    if args.json:
        args.json.write_text(json.dumps(results, indent=0))
    for name in args.sets:
        rows = [r for r in results if r["set"] == name]
        reads = [r for r in rows if r["outcome"] != "default refuses"]
        tally = collections.Counter(r["outcome"] for r in reads)
        n = len(reads)
        print(f"== {name}: {len(rows)} molecules, the default model reads {n}")
        if not n:
            continue
        print(f"  same aromatic atoms   {tally['equal']:5d}  {100 * tally['equal'] / n:6.2f} %")
        print(f"  other aromatic atoms  {tally['differs']:5d}  {100 * tally['differs'] / n:6.2f} %")
        print(f"  HMO model refuses     {tally['hmo refuses']:5d}  {100 * tally['hmo refuses'] / n:6.2f} %")
        for outcome in ("hmo refuses", "differs"):
            classes = collections.defaultdict(list)
            for r in reads:
                if r["outcome"] == outcome:
                    classes[r["class"]].append(r)
            for key, members in sorted(classes.items(), key=lambda kv: (-len(kv[1]), kv[0])):
                first = members[0]
                agree = collections.Counter(m.get("rdkit", "?") for m in members)
                rdkit = f" (RDKit as {', '.join(f'{k} {v}' for k, v in sorted(agree.items()))})" \
                    if outcome == "differs" else ""
                print(f"    {outcome}: {len(members):4d}  {key}{rdkit}\n"
                      f"        e.g. #{first['index']} {first['smiles']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
