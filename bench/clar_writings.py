"""Whether the Clar rule reads every writing of a molecule as one molecule, on the shared sets.

    PYTHONPATH=build/python python3 bench/clar_writings.py [--data DIR] [--sets NAME ...] [--writings K]
                                                          [--first N] [--processes P] [--show N]

Each molecule of the sets (by default chembl20_chiral.smi and znp50k.smi) is read with `Molecule.from_smiles`
under the Clar rule in two readings: the SMILES valence with the default policies ("smiles"), and atom typing
with `aromatic_valence_failure` Keep ("typing-keep"); the model is otherwise the default one (its connectivity,
stereo, aromatic scope and tie-break). A molecule the reading refuses (a non-benzenoid aromatic ring is a
contradiction under Clar) is not counted. Each molecule read is then written K times by RDKit at random
(`MolToRandomSmilesVect`, seeded by the molecule's position, as `MolToSmiles(doRandom=True)`
writes), and every writing is read again and compared with the first reading by
`canonical_eq`. Printed per set and reading: the molecules read, those of them with a Clar system, and those
whose writings do not all give one molecule ("split"): a writing that reads as another molecule, or a writing
refused (an error) where the first reading stands; with the first --show of each kind. A writing read as another
molecule is also read with its original under the default (Hückel) rule in the same reading: where the two are
apart there too, the split comes with the writing (RDKit writes some rings with other bonds than the text it
read: a tropone aromatic, a biaryl bond single), not from the Clar rule.

With --answers FILE the answers themselves are written too, one line per molecule and reading: the set, the
molecule's number in it (from 1), the reading, then the first reading's rendered Full canonical form (or the error
class and message), and per writing `=` where it reads as the first, else what it reads as. Two such files, of two
builds, are compared with

    python3 bench/clar_writings.py --compare FILE_A FILE_B [--show N]

which prints the lines that differ (at most --show) and their number, and exits with 1 when there is any.
"""

from __future__ import annotations

import argparse
import multiprocessing
import pathlib
import time

# The shared data beside the checkout (or a worktree of it) that holds this script.
DEFAULT_DATA = next((p / "shared" / "data" / "molecules" for p in pathlib.Path(__file__).resolve().parents
                     if (p / "shared" / "data" / "molecules").is_dir()), pathlib.Path("shared/data/molecules"))
READINGS = ("smiles", "typing-keep")

_models = {}


def _setup():
    from vesk import (AromaticityFailurePolicy, AromaticityModel, AromaticityResolveConfig, AromaticityRule,
                      ChemistryModel, ResolveConfig, StereoResolveConfig, ValenceModel)

    d = ChemistryModel.default()
    clar = AromaticityModel(scope=d.aromaticity.scope, rule=AromaticityRule.Clar(), tie_break=d.aromaticity.tie_break)
    keep = ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
                         stereo=StereoResolveConfig())
    _models["smiles"] = (ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), aromaticity=clar,
                                        stereo=d.stereo), None)
    _models["typing-keep"] = (ChemistryModel(connectivity=d.connectivity, valence=d.valence, aromaticity=clar,
                                             stereo=d.stereo), keep)
    # The same readings under the default aromaticity rule, to tell a split of the Clar rule's own from one
    # the writings carry in (RDKit writes some rings in another kind of bonds than the text it read).
    _models["smiles hueckel"] = (ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(),
                                                aromaticity=d.aromaticity, stereo=d.stereo), None)
    _models["typing-keep hueckel"] = (ChemistryModel(connectivity=d.connectivity, valence=d.valence,
                                                     aromaticity=d.aromaticity, stereo=d.stereo), keep)


def _answer(m):
    """The rendered Full canonical form of molecule `m`, or the error's class and message where `m` is one."""
    from vesk import CanonicalizeLevel

    if isinstance(m, Exception):
        return f"!{type(m).__name__}: {m}"
    try:
        return m.canonicalize_by(CanonicalizeLevel.Full).render()
    except Exception as e:  # noqa: BLE001 - a refusal is an answer too
        return f"!{type(e).__name__}: {e}"


def _check(job):
    """(index, smiles, writings, seed, answers) -> (index, {reading: None | (has_system, split)}, {reading:
    answers}), the answers only when asked for."""
    from rdkit import Chem, RDLogger
    from vesk import Molecule

    RDLogger.DisableLog("rdApp.*")
    index, smiles, writings, seed, answers = job
    out, told = {}, {}
    r = Chem.MolFromSmiles(smiles)
    texts = list(Chem.MolToRandomSmilesVect(r, writings, randomSeed=seed)) if r is not None else []
    for reading in READINGS:
        model, config = _models[reading]

        def read(text):
            try:
                return Molecule.from_smiles(text, chemistry_model=model, resolve_config=config)
            except Exception as e:  # noqa: BLE001 - told apart below
                return e

        first = read(smiles)
        said = told[reading] = [_answer(first)] if answers else None
        if isinstance(first, Exception):  # not read under this reading
            out[reading] = None
            if answers:
                said += ["=" if a == said[0] else a for a in (_answer(read(text)) for text in texts)]
            continue
        differ = refused = None
        for text in texts:
            m = read(text)
            if answers:
                a = _answer(m)
                said.append("=" if a == said[0] else a)
            if isinstance(m, Exception):  # a writing refused is a split too
                refused = refused or f"{text} ({type(m).__name__}: {str(m)[:80]})"
                continue
            if differ is None and not m.canonical_eq(first):
                differ = text
        if differ is not None:
            hueckel, config = _models[reading + " hueckel"]
            try:
                also = not Molecule.from_smiles(differ, chemistry_model=hueckel, resolve_config=config).canonical_eq(
                    Molecule.from_smiles(smiles, chemistry_model=hueckel, resolve_config=config))
            except Exception:  # noqa: BLE001 - refused under Hückel: apart there too
                also = True
            differ = (differ, also)
        out[reading] = (len(first.aromatic_systems) > 0, differ, refused)
    return index, out, told


def compare(a: pathlib.Path, b: pathlib.Path, show: int) -> int:
    """Prints the answer lines of `a` and `b` that differ; returns their number."""
    def lines(path):
        out = {}
        with path.open() as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                out[tuple(fields[:3])] = fields[3:]
        return out

    left, right = lines(a), lines(b)
    differ = [key for key in sorted(left.keys() | right.keys()) if left.get(key) != right.get(key)]
    for key in differ[:show]:
        print("\t".join(key))
        print("  a:", "\t".join(left.get(key, ["(missing)"])))
        print("  b:", "\t".join(right.get(key, ["(missing)"])))
    print(f"{len(differ)} of {len(left.keys() | right.keys())} answer lines differ")
    return len(differ)


def read_set(path: pathlib.Path, first: int | None) -> list[str]:
    out = []
    with path.open() as f:
        for line in f:
            parts = line.split()
            if parts:
                out.append(parts[0])
            if first is not None and len(out) >= first:
                break
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--sets", nargs="*", default=["chembl20_chiral.smi", "znp50k.smi"])
    ap.add_argument("--writings", type=int, default=5)
    ap.add_argument("--first", type=int, default=None)
    ap.add_argument("--processes", type=int, default=3)
    ap.add_argument("--show", type=int, default=5)
    ap.add_argument("--answers", type=pathlib.Path, default=None, help="also write the answers to this file")
    ap.add_argument("--compare", nargs=2, type=pathlib.Path, metavar=("FILE_A", "FILE_B"),
                    help="compare two answer files")
    args = ap.parse_args()
    if args.compare:
        raise SystemExit(1 if compare(*args.compare, args.show) else 0)
    answers = args.answers.open("w") if args.answers else None
    with multiprocessing.Pool(args.processes, initializer=_setup) as pool:
        for name in args.sets:
            start = time.perf_counter()
            smiles = read_set(args.data / name, args.first)
            jobs = [(i, s, args.writings, i, answers is not None) for i, s in enumerate(smiles)]
            results, told = {}, {}
            for i, got, said in pool.imap_unordered(_check, jobs, chunksize=64):
                results[i], told[i] = got, said
            if answers is not None:
                for i in range(len(smiles)):
                    for reading, row in told[i].items():
                        answers.write("\t".join([name, str(i + 1), reading, *row]) + "\n")
            for reading in READINGS:
                read = with_system = also = 0
                differ, refused = [], []
                for i in range(len(smiles)):
                    got = results[i].get(reading)
                    if got is None:
                        continue
                    read += 1
                    with_system += got[0]
                    if got[1] is not None:
                        differ.append((i + 1, smiles[i], got[1][0] + (" (apart under Hückel too)" if got[1][1] else "")))
                        also += got[1][1]
                    if got[2] is not None:
                        refused.append((i + 1, smiles[i], got[2]))
                split = len({line for line, _, _ in differ + refused})
                print(f"{name}\t{reading}\tmolecules {len(smiles)}\tread {read}\twith a Clar system {with_system}\t"
                      f"split {split}\t(another molecule {len(differ)}, of them apart under Hückel too {also}; "
                      f"a writing refused {len(refused)})")
                for kind, rows in (("another molecule", differ), ("refused", refused)):
                    for line, text, writing in rows[: args.show]:
                        print(f"  {kind}: line {line}: {text}  vs  {writing}")
            print(f"{name}\t{time.perf_counter() - start:.0f} s")


if __name__ == "__main__":
    main()
