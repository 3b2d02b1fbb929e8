"""Canonical forms of chains of stereo sites over alike ligands, beside RDKit.

Three families, each at s = 10^2 and 10^3 sites: tetrahedral centres over two hydrogens written as atoms
("C" + "[C@]([H])([H])" * s + "C"), sulfone sulfurs over their two oxygens ("C" + "[S@@](=O)(=O)C" * s), and
kindless CH2 stereo atoms each with a Topicity constraint naming one of its two alike hydrogen positions (no RDKit
counterpart). Prints, per family, size and level, the best of three times of `canonicalize_by` (or the error it
ends with), RDKit's `MolToSmiles` on the same SMILES and their ratio, then the growth exponent from the smaller size
to the larger one.

    PYTHONPATH=build/python python3 bench/canon_stereo.py [--sizes 100,1000] [--repeat 3]
"""

import argparse
import math
import time

from vesk import (
    AtomForm,
    BondForm,
    CanonicalizeLevel,
    Molecule,
    StereoAtomConstraintForm,
    StereoAtomForm,
    StereoConfigurationForm,
    StereoLigand,
    StereoLigandKind,
    StereoLigandPair,
    Topicity,
    TopicityForm,
)


def hydrogens_smiles(s):
    return "C" + "[C@]([H])([H])" * s + "C"


def sulfone_smiles(s):
    return "C" + "[S@@](=O)(=O)C" * s


def methylene_topicity(s):
    """s kindless CH2 stereo atoms over (previous carbon, H, H, next carbon), each with a Topicity constraint on the
    previous carbon and its first hydrogen: the two frame orders that sort the ligands key differently."""
    base = Molecule.from_smiles("C" * (s + 2))

    def form(cls, view, first):
        d = view.asdict()
        for k in ("id", "atom_ids", "constraints"):
            d.pop(k, None)
        return cls(d.pop(first), **d)

    k = StereoLigandKind
    sites = []
    for i in range(1, s + 1):
        f = StereoAtomForm(StereoConfigurationForm.Undetermined())
        f.constraints.set(
            StereoAtomConstraintForm.Topicity(TopicityForm(StereoLigandPair(0, 1), Topicity.Homotopic)))
        ligands = [StereoLigand(i - 1, k.Atom), StereoLigand(i, k.ImplicitHydrogen),
                   StereoLigand(i, k.ImplicitHydrogen), StereoLigand(i + 1, k.Atom)]
        sites.append((i, ligands, f))
    return Molecule.from_entries([form(AtomForm, a, "element") for a in base.atoms],
                                 bonds=[(b.atom_ids[0], b.atom_ids[1], form(BondForm, b, "order"))
                                        for b in base.bonds],
                                 stereo_atoms=sites)


def best_of(repeat, f):
    best = math.inf
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best


def rdkit_time(smiles, repeat):
    try:
        from rdkit import Chem, RDLogger
    except ImportError:
        return None
    RDLogger.DisableLog("rdApp.*")
    return best_of(repeat, lambda: Chem.MolToSmiles(Chem.MolFromSmiles(smiles)))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--sizes", default="100,1000")
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    families = [
        ("hydrogens", lambda s: Molecule.from_smiles(hydrogens_smiles(s)), hydrogens_smiles),
        ("sulfone", lambda s: Molecule.from_smiles(sulfone_smiles(s)), sulfone_smiles),
        ("methylene_topicity", methylene_topicity, None),
    ]
    for name, make, smiles_of in families:
        for level_name, level in (("Structure", CanonicalizeLevel.Structure), ("Full", CanonicalizeLevel.Full)):
            times = []
            for s in sizes:
                m = make(s)
                try:
                    t = best_of(args.repeat, lambda: m.canonicalize_by(level))
                    shown = f"{t:.4f} s"
                except Exception as e:  # the budget error: shown, not timed
                    t = None
                    shown = f"{type(e).__name__}: {e}"
                times.append(t)
                rd = rdkit_time(smiles_of(s), args.repeat) if smiles_of else None
                ratio = f" rdkit {rd:.4f} s ratio {t / rd:.2f}" if rd and t is not None else ""
                print(f"canon_stereo {name} s={s} {level_name}: {shown}{ratio}")
            if len(sizes) >= 2 and times[0] and times[-1]:
                exponent = math.log(times[-1] / times[0]) / math.log(sizes[-1] / sizes[0])
                print(f"canon_stereo {name} {level_name} growth exponent {exponent:.2f}")


if __name__ == "__main__":
    main()
