"""Valence models other than the SMILES valence against the default reading, on random molecules of the shared sets.

    PYTHONPATH=build/python python3 bench/valence_agreement.py [--count 2000] [--seed 115] [--sets ...]
        [--models typing counts] [--processes 3] [--json OUT]

Each set gives `--count` molecules drawn at random under a fixed seed. Each is read with `Molecule.from_smiles(s)`,
the default reading, and again under each model named by `--models`, built from Python as a user builds it:

- `typing`: `ChemistryModel.default()`, atom typing over the built-in registry with the Strict tie-break (the model
  `Molecule.resolve` uses);
- `counts`: the default model with `ValenceModel.counts(ValenceTable.default())` as its valence model.

A molecule the model reads is `equal` when it is `canonical_eq` to the default reading. Per set and model the script
prints the share read equal, of all molecules drawn and of those the default reading reads, then every other outcome
by class with one example: a refusal by its error class and message (atom, bond and system ids left out), another
molecule by the fields that differ (element and field, e.g. `N lone pairs`) and how its π electrons compare with the
default reading's. `--json` also writes every molecule's outcome, so two runs (before and after a change) can be
compared line by line.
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

# The shared sets beside the checkout (a worktree lies one folder deeper).
DEFAULT_DATA = next((p / "shared" / "data" / "molecules" for p in pathlib.Path(__file__).resolve().parents
                     if (p / "shared" / "data" / "molecules").is_dir()), pathlib.Path("shared/data/molecules"))
SETS = ("chembl20_chiral.smi", "znp50k.smi")
MODEL_NAMES = ("typing", "counts")

_models: dict[str, object] = {}


def model(name: str):
    if name not in _models:
        from vesk import ChemistryModel, ValenceModel, ValenceTable

        d = ChemistryModel.default()
        if name == "typing":
            _models[name] = d
        elif name == "counts":
            _models[name] = ChemistryModel(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
                                           valence=ValenceModel.counts(ValenceTable.default()))
        else:
            raise ValueError(f"unknown model {name}")
    return _models[name]


def refusal(e: Exception) -> str:
    """The error's class and message, ids and counts of candidates left out."""
    text = str(e)
    text = re.sub(r"(AtomId|BondId|AromaticSystemId|StereoAtomId|StereoBondId)\(\d+\)", r"\1(…)", text)
    text = re.sub(r"\batom \d+\b", "atom …", text)
    text = re.sub(r"\(\d+ candidates\)", "(… candidates)", text)
    text = re.sub(r"electrons \[[^]]*\]", "electrons […]", text)
    return f"{type(e).__name__}: {text[:150]}"


def pi_electrons(m) -> int | None:
    total = 0
    for s in m.aromatic_systems:
        try:
            total += sum(s.electrons.as_lit())
        except Exception:  # noqa: BLE001 - an open count is no number
            return None
    return total


def atom_fields(a):
    u = a.unpaired_electrons.as_lit()
    return {"charge": a.charge.as_lit(), "hydrogens": a.implicit_hydrogens.as_lit(), "lone pairs": a.lone_pairs.as_lit(),
            "unpaired electrons": u.count if u is not None else None}


def difference(ref, got) -> str:
    """How `got` differs from the default reading `ref` (same atom ids: both read the same text)."""
    fields = set()
    for a, b in zip(ref.atoms, got.atoms):
        fa, fb = atom_fields(a), atom_fields(b)
        symbol = a.element.as_lit().symbol
        fields.update(f"{symbol} {k}" for k in fa if fa[k] != fb[k])
    pr, pg = pi_electrons(ref), pi_electrons(got)
    if pr is None or pg is None:
        pi = "π electrons open"
    else:
        pi = "fewer π electrons" if pg < pr else "more π electrons" if pg > pr else "as many π electrons"
    if len(ref.bonds) == len(got.bonds) and any(
            b.order.as_lit() != c.order.as_lit() for b, c in zip(ref.bonds, got.bonds)):
        fields.add("bond orders")
    return f"another molecule ({pi}): " + (", ".join(sorted(fields)) or "atoms alike, systems differ")


def judge(item):
    from vesk import Molecule

    name, index, smiles, model_names = item
    out = {"set": name, "index": index, "smiles": smiles}
    try:
        ref = Molecule.from_smiles(smiles)
    except Exception as e:  # noqa: BLE001 - the default reading's refusal puts the line out of the count
        out["default"] = refusal(e)
        return out
    for m in model_names:
        try:
            got = Molecule.from_smiles(smiles, chemistry_model=model(m))
        except Exception as e:  # noqa: BLE001 - the refusal is the outcome
            out[m] = "refused: " + refusal(e)
            continue
        out[m] = "equal" if got.canonical_eq(ref) else difference(ref, got)
    return out


def sample(data: pathlib.Path, name: str, count: int, seed: int, model_names):
    with (data / name).open() as f:
        lines = [line.split()[0] for line in f if line.strip()]
    picked = random.Random(f"{seed}:{name}").sample(range(len(lines)), min(count, len(lines)))
    return [(name, i + 1, lines[i], tuple(model_names)) for i in sorted(picked)]


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--sets", nargs="*", default=list(SETS))
    ap.add_argument("--count", type=int, default=2000, help="molecules drawn from each set")
    ap.add_argument("--seed", type=int, default=115)
    ap.add_argument("--models", nargs="*", default=list(MODEL_NAMES), choices=MODEL_NAMES)
    ap.add_argument("--processes", type=int, default=3, choices=range(1, 5))
    ap.add_argument("--json", type=pathlib.Path, help="also write every molecule's outcome here")
    args = ap.parse_args(argv)
    items = [item for name in args.sets for item in sample(args.data, name, args.count, args.seed, args.models)]
    with multiprocessing.Pool(args.processes) as pool:
        results = pool.map(judge, items, chunksize=20)
    if args.json:
        args.json.write_text(json.dumps(results, indent=0, ensure_ascii=False))
    for m in args.models:
        total_equal = total_rows = total_read = 0
        for name in args.sets:
            rows = [r for r in results if r["set"] == name]
            reads = [r for r in rows if "default" not in r]
            equal = sum(r[m] == "equal" for r in reads)
            total_equal, total_rows, total_read = total_equal + equal, total_rows + len(rows), total_read + len(reads)
            print(f"== {m} on {name}: {len(rows)} molecules, the default reading reads {len(reads)}")
            if not reads:
                continue
            print(f"  equal {equal:5d}  {100 * equal / len(rows):6.2f} % of all, "
                  f"{100 * equal / len(reads):6.2f} % of those read")
            classes = collections.defaultdict(list)
            for r in reads:
                if r[m] != "equal":
                    classes[r[m]].append(r)
            for key, members in sorted(classes.items(), key=lambda kv: (-len(kv[1]), kv[0])):
                first = members[0]
                print(f"  {len(members):5d}  {key}\n         e.g. #{first['index']} {first['smiles']}")
        if len(args.sets) > 1 and total_rows:
            print(f"== {m} on all sets: equal {total_equal} of {total_rows} ({100 * total_equal / total_rows:.2f} %), "
                  f"of {total_read} read ({100 * total_equal / max(total_read, 1):.2f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
