"""Salts of the shared sets drawn as skeletons, read under atom typing with MostSaturated, against RDKit.

    PYTHONPATH=build/python python3 bench/salt_skeletons.py [--count N] [--seeds N] [--examples N]

The first --count texts (default 300) of each set that hold several components and a written charge (salts: a metal
or an ammonium beside its counter-ion, zwitterions beside a salt), read by RDKit with plain bonds and no isotopes or
radicals, are drawn as skeletons: RDKit's elements and Kekulé bonds (and again with its aromatic bonds written
"1#a"), every charge and hydrogen open, every atom at a random place (--seeds numberings). Each is resolved under
atom typing with the MostSaturated tie-break and compared with RDKit's reading of the written salt, atom by atom
(element, charge, hydrogens):

- `same`: every atom as RDKit reads it;
- `same (symmetry)`: the same molecule, a symmetry placing a charge on another atom than the text's;
- `other, net 0` / `other, net off 0`: a Determined answer that is another molecule (a skeleton that changes
  meaning), at net charge zero or off it;
- `open`: Underdetermined (the skeleton leaves a choice, as a salt with two acidic sites does: which gives up its
  hydrogen);
- `contradictory` and `error`.

Printed per set and bond style: the counts, then up to --examples texts of each outcome but `same`.

--pairs N draws instead N pairs of salts (of every set, each Determined alone in one random numbering) and resolves
each pair as one skeleton, its atoms interleaved at random, per bond style: `union` when every atom reads as in its
salt alone (or the pair is the same molecule as the two answers with their charges and hydrogens written), `open`
when Underdetermined, `better` and `worse` when another Determined answer ranks before or after the two answers
together in the charge order (the size of the net charge, the sum of the squares of the charges, the charged atoms,
the unpaired electrons), `equal` when it ranks with them.
"""

from __future__ import annotations

import argparse
import collections
import pathlib
import random
import sys

HERE = pathlib.Path(__file__).resolve().parent
SETS = ["chembl20_chiral.smi", "canon_long.smi", "znp50k.smi"]


def salts(path: pathlib.Path, limit: int) -> list[str]:
    from rdkit import Chem

    plain = (Chem.BondType.SINGLE, Chem.BondType.DOUBLE, Chem.BondType.TRIPLE, Chem.BondType.AROMATIC)
    out = []
    with path.open() as f:
        for line in f:
            fields = line.split()
            if not fields or "." not in fields[0]:
                continue
            m = Chem.MolFromSmiles(fields[0])
            if m is None or m.GetNumAtoms() > 120:
                continue
            if any(b.GetBondType() not in plain for b in m.GetBonds()):
                continue
            if any(a.GetNumRadicalElectrons() or a.GetIsotope() for a in m.GetAtoms()):
                continue
            if not any(a.GetFormalCharge() for a in m.GetAtoms()):
                continue
            out.append(fields[0])
            if len(out) >= limit:
                break
    return out


def skeleton(kekule, aromatic: bool, seed: int) -> tuple[str, list[int]]:
    from rdkit import Chem

    orders = {Chem.BondType.SINGLE: "1", Chem.BondType.DOUBLE: "2", Chem.BondType.TRIPLE: "3"}
    n = kekule.GetNumAtoms()
    order = list(range(n))
    random.Random(seed).shuffle(order)
    atoms = [""] * n
    for a in kekule.GetAtoms():
        atoms[order[a.GetIdx()]] = a.GetSymbol()
    bonds = []
    for b in kekule.GetBonds():
        o = "1#a" if aromatic and b.GetIsAromatic() else orders[b.GetBondType()]
        bonds.append(f'[{order[b.GetBeginAtomIdx()]} {order[b.GetEndAtomIdx()]} "{o}"]')
    text = "{:atoms [" + " ".join(f'"{a}"' for a in atoms) + "]"
    if bonds:
        text += " :bonds [" + " ".join(bonds) + "]"
    return text + "}", order


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", type=pathlib.Path, default=HERE.parent.parent / "shared" / "data" / "molecules")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--seeds", type=int, default=2)
    ap.add_argument("--examples", type=int, default=5)
    ap.add_argument("--pairs", type=int, default=0, help="resolve N random pairs of salts instead")
    args = ap.parse_args(argv)
    from rdkit import Chem, RDLogger

    from vesk import ChemistryModel, Molecule, Solution, ValenceModel, ValenceTieBreak

    RDLogger.DisableLog("rdApp.*")
    d = ChemistryModel.default()
    ms = ChemistryModel(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
                        valence=ValenceModel(candidates=d.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
    if args.pairs:
        return pairs(args, ms)
    for name in SETS:
        texts = salts(args.data / name, args.count)
        for aromatic in (False, True):
            counts: collections.Counter[str] = collections.Counter()
            examples: dict[str, list[str]] = collections.defaultdict(list)
            for smi in texts:
                m = Chem.MolFromSmiles(smi)
                kekule = Chem.Mol(m)
                Chem.Kekulize(kekule, clearAromaticFlags=False)
                ref = [(a.GetSymbol(), a.GetFormalCharge(), a.GetTotalNumHs()) for a in m.GetAtoms()]
                for seed in range(1, args.seeds + 1):
                    doc, order = skeleton(kekule, aromatic, seed)
                    try:
                        s = Molecule.parse(doc).resolve(chemistry_model=ms)
                    except Exception as e:  # a failure to report, not to stop the job
                        kind = "error"
                        examples[kind].append(f"{smi} ({type(e).__name__}: {str(e)[:60]})")
                    else:
                        if isinstance(s, Solution.Determined):
                            at = s.molecule.atoms
                            got = [(at[order[i]].element.as_lit().symbol, at[order[i]].charge.as_lit(),
                                    at[order[i]].implicit_hydrogens.as_lit()) for i in range(len(order))]
                            if got == ref:
                                kind = "same"
                            elif s.molecule.canonical_eq(Molecule.from_smiles(smi, chemistry_model=d)):
                                kind = "same (symmetry)"
                            else:
                                kind = "other, net 0" if sum(q for _, q, _ in got) == 0 else "other, net off 0"
                        elif isinstance(s, Solution.Underdetermined):
                            kind = "open"
                        else:
                            kind = "contradictory"
                        examples[kind].append(smi)
                    counts[kind] += 1
            print(f"{name} {'1#a' if aromatic else 'kekule'}: {len(texts)} salts x {args.seeds} numberings: "
                  + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())), flush=True)
            for kind, shown in sorted(examples.items()):
                if kind == "same":
                    continue
                for smi in list(dict.fromkeys(shown))[:args.examples]:
                    print(f"    {kind}: {smi}")
    return 0


def _states(molecule, places):
    at = molecule.atoms
    return [(at[p].charge.as_lit(), at[p].implicit_hydrogens.as_lit(), at[p].unpaired_electrons.count.as_lit())
            for p in places]


def _rank(states):
    charges = [q for q, _, _ in states]
    return (abs(sum(charges)), sum(q * q for q in charges), sum(1 for q in charges if q), sum(u for _, _, u in states))


def _layout(units, seed):
    """The document of `units` (each (symbols, bonds)) one after another, every atom at a random place; and the place
    of each unit's atoms."""
    symbols, bonds, spans = [], [], []
    for unit_symbols, unit_bonds in units:
        off = len(symbols)
        spans.append(list(range(off, off + len(unit_symbols))))
        symbols += unit_symbols
        bonds += [(u + off, v + off, o) for u, v, o in unit_bonds]
    order = list(range(len(symbols)))
    random.Random(seed).shuffle(order)
    placed = [""] * len(symbols)
    for i, s in enumerate(symbols):
        placed[order[i]] = s
    text = "{:atoms [" + " ".join(f'"{s}"' for s in placed) + "]"
    if bonds:
        text += " :bonds [" + " ".join(f'[{order[u]} {order[v]} "{o}"]' for u, v, o in bonds) + "]"
    return text + "}", [[order[i] for i in span] for span in spans]


def pairs(args, ms) -> int:
    from rdkit import Chem

    from vesk import Molecule, Solution

    orders = {Chem.BondType.SINGLE: "1", Chem.BondType.DOUBLE: "2", Chem.BondType.TRIPLE: "3"}
    texts = [t for name in SETS for t in salts(args.data / name, args.count)]
    for aromatic in (False, True):
        alone = {}
        for smi in texts:
            m = Chem.MolFromSmiles(smi)
            kekule = Chem.Mol(m)
            Chem.Kekulize(kekule, clearAromaticFlags=False)
            unit = ([a.GetSymbol() for a in kekule.GetAtoms()],
                    [(b.GetBeginAtomIdx(), b.GetEndAtomIdx(),
                      "1#a" if aromatic and b.GetIsAromatic() else orders[b.GetBondType()]) for b in kekule.GetBonds()])
            doc, spans = _layout([unit], 1)
            s = Molecule.parse(doc).resolve(chemistry_model=ms)
            if isinstance(s, Solution.Determined):
                alone[smi] = (unit, _states(s.molecule, spans[0]))
        names = sorted(alone)
        rng = random.Random(141)
        counts: collections.Counter[str] = collections.Counter()
        examples: dict[str, list[str]] = collections.defaultdict(list)
        for k in range(args.pairs):
            a, b = rng.sample(names, 2)
            doc, spans = _layout([alone[a][0], alone[b][0]], 1000 + k)
            s = Molecule.parse(doc).resolve(chemistry_model=ms)
            union = alone[a][1] + alone[b][1]
            if isinstance(s, Solution.Underdetermined):
                kind = "open"
            elif not isinstance(s, Solution.Determined):
                kind = "contradictory"
            else:
                got = _states(s.molecule, spans[0] + spans[1])
                kind = "union"
                if got != union:
                    written = [([f"{x}#c{q:+d}#h{h}" if q else f"{x}#c0#h{h}"
                                 for x, (q, h, _) in zip(alone[n][0][0], alone[n][1])], alone[n][0][1]) for n in (a, b)]
                    w = Molecule.parse(_layout(written, 1000 + k)[0]).resolve(chemistry_model=ms)
                    if not (isinstance(w, Solution.Determined) and s.molecule.canonical_eq(w.molecule)):
                        kind = {-1: "better", 0: "equal", 1: "worse"}[
                            (_rank(got) > _rank(union)) - (_rank(got) < _rank(union))]
            counts[kind] += 1
            examples[kind].append(f"{a} + {b}")
        print(f"pairs of {len(names)} salts Determined alone ({'1#a' if aromatic else 'kekule'}): "
              + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())), flush=True)
        for kind, shown in sorted(examples.items()):
            if kind in ("union", "open"):
                continue
            for text in shown[:args.examples]:
                print(f"    {kind}: {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
