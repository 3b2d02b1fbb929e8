"""Atom typing against the default reading on closed-shell inorganic and organometallic species.

    PYTHONPATH=build/python python3 bench/closed_shell_typing.py [--table bench/data/closed_shell_compounds.smi] [--all]

The table holds species written as PubChem writes them (ions beside ions, hydrides, halides, oxoanions, alkyls,
carbonyls, cations and anions of every group), one SMILES a line, in classes headed "## ". Each is read with
`Molecule.from_smiles(s)`, the default reading, and again under `ChemistryModel.default()` (atom typing over the
built-in registry, the Strict tie-break). Outcomes:

- `equal`: typing reads the species as the default reading does (`canonical_eq`, and every atom's charge, hydrogens,
  lone pairs and unpaired electrons alike);
- `as decided`: every atom on which the two differ is bare (no bonds, no hydrogens): a bare neutral atom that typing
  reads in its ground state (the unpaired electrons of `tools/gen_atom_types.py`'s GROUND_UNPAIRED), or a bare ion
  with several spin states that Strict leaves open;
- `default refuses` and `open shell`: the default reading refuses the text or reads unpaired electrons into it; not
  counted;
- anything else remains, listed by class with its outcome.

A last class is made here, not read from the table: every element from hydrogen to oganesson as a bare atom in every
charge from -99 to +99 (the charges a bracket atom may write) that the default reading reads as a closed shell, one
species per element and charge.

Per class the job prints the counts, then every species that remains (all of them with --all, else the first five of
each class). The last line gives the share of the species the default reads as closed shells that typing reads equal
or as decided.
"""

from __future__ import annotations

import argparse
import collections
import importlib.util
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
TABLE = HERE / "data" / "closed_shell_compounds.smi"


def generator():
    spec = importlib.util.spec_from_file_location("gen_atom_types", HERE.parent / "tools" / "gen_atom_types.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def ground_unpaired() -> dict[str, int]:
    return generator().GROUND_UNPAIRED


BARE_IONS = "bare atoms, every element and charge read closed-shell"


def bare_ions() -> list[tuple[str, str]]:
    """Each element and charge (-99 to +99) as a bare bracket atom, where the default reading reads it closed-shell."""
    from vesk import Molecule

    symbols = generator().SYMBOLS + "Mt Ds Rg Cn Nh Fl Mc Lv Ts Og".split()
    rows = []
    for symbol in symbols:
        for q in range(-99, 100):
            text = f"[{symbol}{'' if q == 0 else f'{q:+d}'}]"
            try:
                atom = Molecule.from_smiles(text).atoms[0]
            except Exception:  # noqa: BLE001 - refused by the default: not a species of the class
                continue
            if atom.unpaired_electrons.as_lit().count == 0:
                rows.append((BARE_IONS, text))
    return rows


def read_table(path: pathlib.Path) -> list[tuple[str, str]]:
    rows, kind = [], "unclassed"
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if line.startswith("## "):
            kind = line[3:].strip()
        elif line and not line.startswith("#"):
            rows.append((kind, line.split()[0]))
    return rows


def fields(a) -> tuple:
    u = a.unpaired_electrons.as_lit()
    return (a.charge.as_lit(), a.implicit_hydrogens.as_lit(), a.lone_pairs.as_lit(), u.count if u else None)


def bare_atoms(m) -> set[int]:
    bonded = set()
    for b in m.bonds:
        bonded.update(b.atom_ids)
    return {i for i, a in enumerate(m.atoms) if i not in bonded and a.implicit_hydrogens.as_lit() == 0}


def has_spin_states(z: int) -> bool:
    """Whether a bare ion of the element may spread its electrons over d or f orbitals in several spin states."""
    return 21 <= z <= 30 or 39 <= z <= 48 or 57 <= z <= 80 or 89 <= z <= 112


def judge(smiles: str, typing, ground: dict[str, int]) -> str:
    from vesk import Molecule, UnderdeterminedError

    try:
        ref = Molecule.from_smiles(smiles)
    except Exception as e:  # noqa: BLE001 - the default's refusal takes the species out of the count
        return f"default refuses ({type(e).__name__})"
    bare = bare_atoms(ref)
    if any(fields(a)[3] for i, a in enumerate(ref.atoms) if i not in bare):
        return "open shell"
    try:
        got = Molecule.from_smiles(smiles, chemistry_model=typing)
    except UnderdeterminedError as e:
        # As decided when the parts left open are bare ions with several spin states, each read alone, and every
        # other part reads as the default reads it.
        parts = smiles.split(".")
        if len(parts) > 1 and all(judge(p, typing, ground) in ("equal", "as decided") for p in parts):
            return "as decided"
        if (len(parts) == 1 and len(ref.atoms) == 1 and ref.atoms[0].charge.as_lit() != 0
                and has_spin_states(ref.atoms[0].element.as_lit().atomic_number)):
            return "as decided"
        return f"refused: UnderdeterminedError: {e}"
    except Exception as e:  # noqa: BLE001 - the refusal is the outcome
        return f"refused: {type(e).__name__}: {e}"
    differ = [i for i, (a, b) in enumerate(zip(ref.atoms, got.atoms)) if fields(a) != fields(b)]
    if not differ and got.canonical_eq(ref):
        return "equal"
    if differ and set(differ) <= bare:
        for i in differ:
            a = got.atoms[i]
            if a.charge.as_lit() == 0 and fields(a)[3] != ground[a.element.as_lit().symbol]:
                return f"bare atom off its ground state: {a.element.as_lit().symbol} unpaired {fields(a)[3]}"
        return "as decided"
    return "another reading: " + ", ".join(
        f"{ref.atoms[i].element.as_lit().symbol} {fields(ref.atoms[i])} -> {fields(got.atoms[i])}" for i in differ)


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--table", type=pathlib.Path, default=TABLE)
    ap.add_argument("--all", action="store_true", help="list every species that remains")
    args = ap.parse_args(argv)

    from vesk import ChemistryModel

    typing = ChemistryModel.default()
    ground = ground_unpaired()
    rows = read_table(args.table) + bare_ions()
    by_class: dict[str, list[tuple[str, str]]] = collections.defaultdict(list)
    for kind, smiles in rows:
        by_class[kind].append((smiles, judge(smiles, typing, ground)))

    counted = agreed = 0
    print(f"{len(rows)} species in {len(by_class)} classes")
    for kind, results in by_class.items():
        tally = collections.Counter(
            r if r in ("equal", "as decided", "open shell") or r.startswith("default refuses") else "remains"
            for _, r in results)
        tally = collections.Counter({k.split(" (")[0]: v for k, v in tally.items()}) if tally else tally
        n = len(results)
        reads = n - sum(v for k, v in tally.items() if k in ("default refuses", "open shell"))
        ok = tally["equal"] + tally["as decided"]
        counted, agreed = counted + reads, agreed + ok
        print(f"== {kind}: {n} species, {reads} closed shells read by the default; equal {tally['equal']}, "
              f"as decided {tally['as decided']}, remain {tally['remains']}, open shell {tally['open shell']}, "
              f"default refuses {tally['default refuses']}")
        remaining = [(s, r) for s, r in results if r.startswith(("refused", "another", "bare atom"))]
        for smiles, outcome in remaining if args.all else remaining[:5]:
            print(f"     {smiles}: {outcome[:160]}")
        if not args.all and len(remaining) > 5:
            print(f"     … and {len(remaining) - 5} more")
    print(f"== all: typing reads {agreed} of {counted} closed shells the default reads "
          f"({100 * agreed / max(counted, 1):.1f} %) as the default reads them or as decided")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
