"""Half-drawn structures resolved under three chemistry models, against RDKit.

    PYTHONPATH=build/python python3 bench/skeleton_check.py [--data DIR] [--count N] [--examples N]

N molecules (default 150) of chembl20_chiral.smi and of znp50k.smi, evenly spaced over the lines RDKit reads with
plain bonds (single, double, triple, aromatic) and elements only, are stripped to skeletons: RDKit's elements and bonds, hydrogens left open, read with `Molecule.parse`. Four kinds of skeleton:

- `kekule, charges written`: Kekulé bonds ("1", "2", "3"), each atom's charge written ("C#c0", "N#c+");
- `1#a, charges written`: RDKit's aromatic bonds written "1#a" (the others by order), charges written;
- `kekule, charges open`: Kekulé bonds, atoms written as bare elements ("C");
- `1#a, charges open`: aromatic bonds "1#a", bare elements.

Each is resolved under three models: the default (`Molecule.resolve()`), the SMILES valence
(`ValenceModel.smiles()`) and atom typing with the MostSaturated tie-break, both in the default model's other parts.
A Determined molecule is `equal` when every atom has RDKit's charge, hydrogens and unpaired electrons, else `wrong`, or
`wrong charged` when it holds a charge (RDKit's or not). An Underdetermined report `names` atoms when its
`unresolved` map or its `left_open` list holds one, else it is `empty`. The rows with open charges are split by
whether RDKit's molecule is neutral. Printed: one line per skeleton kind and model, then up to --examples molecules
of each kind of failure.
"""

from __future__ import annotations

import argparse
import collections
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
FILES = ["chembl20_chiral.smi", "znp50k.smi"]
KINDS = [("kekule, charges written", False, True), ("1#a, charges written", True, True),
         ("kekule, charges open", False, False), ("1#a, charges open", True, False)]


def charge_tag(q: int) -> str:
    return {0: "0", 1: "+", -1: "-"}.get(q, f"{q:+d}")


def skeleton(mol, aromatic_bonds: bool, charges: bool) -> str:
    """The molecule document of RDKit's molecule `mol` (aromatic, as read) as a skeleton."""
    from rdkit import Chem

    kekule = Chem.Mol(mol)
    Chem.Kekulize(kekule, clearAromaticFlags=True)
    atoms = []
    for a in mol.GetAtoms():
        text = a.GetSymbol()
        if charges:
            text += "#c" + charge_tag(a.GetFormalCharge())
        atoms.append(f'"{text}"')
    bonds = []
    for b, k in zip(mol.GetBonds(), kekule.GetBonds()):
        order = "1#a" if aromatic_bonds and b.GetIsAromatic() else str(int(k.GetBondTypeAsDouble()))
        bonds.append(f'[{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} "{order}"]')
    return "{:atoms [" + " ".join(atoms) + "] :bonds [" + " ".join(bonds) + "]}"


def usable(mol) -> bool:
    """Whether every bond is single, double, triple or aromatic and every atom an element."""
    from rdkit import Chem

    orders = {Chem.BondType.SINGLE, Chem.BondType.DOUBLE, Chem.BondType.TRIPLE, Chem.BondType.AROMATIC}
    return all(b.GetBondType() in orders for b in mol.GetBonds()) and all(a.GetAtomicNum() > 0 for a in mol.GetAtoms())


def molecules(path: pathlib.Path, count: int):
    """(text, RDKit molecule) of `count` lines evenly spaced over those RDKit reads as usable."""
    from rdkit import Chem

    read = []
    with path.open() as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            mol = Chem.MolFromSmiles(fields[0])
            if mol is not None and usable(mol):
                read.append((fields[0], mol))
    return [read[i * len(read) // count] for i in range(min(count, len(read)))]


def models():
    from vesk import ChemistryModel, ValenceModel, ValenceTieBreak

    d = ChemistryModel.default()

    def with_valence(v):
        return ChemistryModel(connectivity=d.connectivity, valence=v, stereo=d.stereo, aromaticity=d.aromaticity)

    return [("default", None), ("smiles valence", with_valence(ValenceModel.smiles())),
            ("typing + MostSaturated",
             with_valence(ValenceModel(candidates=d.valence.candidates, tie_break=ValenceTieBreak.MostSaturated)))]


def verdict(mol, skeleton_text: str, model) -> str:
    """`equal`, `wrong`, `wrong charged`, `under names`, `under empty`, `contradictory` or `error`."""
    from vesk import Molecule, Solution

    try:
        m = Molecule.parse(skeleton_text)
        solution = m.resolve() if model is None else m.resolve(chemistry_model=model)
    except Exception as e:  # noqa: BLE001 - a failure is an outcome of its own
        return f"error {type(e).__name__}"
    if isinstance(solution, Solution.Contradictory):
        return "contradictory"
    if isinstance(solution, Solution.Underdetermined):
        report = solution.report
        named = len(report.unresolved) > 0 or bool(getattr(report, "left_open", []))
        return "under names" if named else "under empty"
    resolved = solution.molecule
    charged = False
    equal = True
    for a, r in zip(resolved.atoms, mol.GetAtoms()):
        q = a.charge.as_lit()
        charged |= q != 0
        if (q, a.implicit_hydrogens.as_lit(), a.unpaired_electrons.as_lit().count) != (
                r.GetFormalCharge(), r.GetTotalNumHs(), r.GetNumRadicalElectrons()):
            equal = False
    if equal:
        return "equal"
    return "wrong charged" if charged else "wrong"


def main(argv) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    ap.add_argument("--data", type=pathlib.Path, default=HERE.parent.parent / "shared" / "data" / "molecules")
    ap.add_argument("--count", type=int, default=150, help="molecules per file")
    ap.add_argument("--examples", type=int, default=3, help="examples of each failure shown")
    args = ap.parse_args(argv)
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    mols = [m for name in FILES for m in molecules(args.data / name, args.count)]
    neutral = [all(a.GetFormalCharge() == 0 for a in mol.GetAtoms()) for _, mol in mols]
    print(f"{len(mols)} molecules, {sum(neutral)} of them neutral")
    examples = collections.defaultdict(list)
    for kind, aromatic_bonds, charges in KINDS:
        for model_name, model in models():
            counts = collections.Counter()
            for (text, mol), is_neutral in zip(mols, neutral):
                v = verdict(mol, skeleton(mol, aromatic_bonds, charges), model)
                group = "" if charges else ("neutral: " if is_neutral else "charged: ")
                counts[group + v] += 1
                if v not in ("equal", "under names"):
                    examples[(kind, model_name, v)].append(text)
            print(f"{kind:<24} {model_name:<24} " + ", ".join(f"{k} {n}" for k, n in sorted(counts.items())))
    if args.examples:
        print()
        for (kind, model_name, v), texts in sorted(examples.items()):
            print(f"{kind} / {model_name} / {v}: {len(texts)}, e.g. {' '.join(texts[:args.examples])}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
