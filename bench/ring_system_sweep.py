"""Every distinct ring system of the shared sets drawn half-known and resolved, each answer classified.

    PYTHONPATH=build/python python3 bench/ring_system_sweep.py [--data DIR] [--limit N] [--processes N]
                                                                [--examples N] [--systems FILE] [--save FILE]

RDKit reads every molecule of the shared sets (every *.smi, queries.txt, and each side of uspto1000.rsmi) and cuts
out its ring systems: rings that share an atom make one system. The atoms bonded to a system are kept (a carbonyl's
O, a methyl's C, an N-oxide's O), each with the hydrogens RDKit gives it alone. Systems alike in RDKit's canonical
SMILES are one; those with an atom RDKit calls aromatic are drawn four ways, RDKit's aromatic bonds written `"1#a"`
(else by their Kekulé order):

- `i`:   `"1#a"` bonds, charges written, hydrogens open on ring N, O, S and P (written on every other atom);
- `ii`:  `"1#a"` bonds, charges written, every hydrogen open;
- `iii`: Kekulé bonds, charges written, every hydrogen open;
- `iv`:  `"1#a"` bonds, charges and hydrogens open.

Each drawing is resolved under the default model and under atom typing with MostSaturated. Each answer is one of:

- `smiles`: Determined, every atom with RDKit's charge, hydrogens and unpaired electrons, or the molecule vesk reads
  from the SMILES up to symmetry (the charge of a 1,2-dithiolium on either sulfur);
- `other`: Determined, another molecule, split by kind: `other:h-moved`, the same charges and hydrogen count, a
  hydrogen on another atom (MostSaturated may move a ring N-H); `other:fewer-h` and `other:more-h`, the same charges
  and fewer or more hydrogens (with the hydrogens of ring atoms open, the fewest π electrons of the aromatic
  readings, or an aromatic reading where the system as RDKit holds it counts no 4n + 2); `other:net-nearer`, drawn
  with charges open, the answer's net charge nearer zero than RDKit's (the net charge nearest zero first: an
  exocyclic ammonium cut off its counter-ion comes back as an amine); `other:charge-order`, drawn with charges open,
  the same net charge as RDKit's and charges first in the charge order (the least sum of squares, then the fewest
  charged atoms, then the fewest on carbons: a zwitterion's neutral tautomer, a mesoionic ring's negative charge on
  its exocyclic nitrogen rather than on a ring carbon); `other:ion-only`, RDKit's molecule neutral, the answer charged, where the same system with its charges
  written is a contradiction (a ring aromatic only as an ion: vesk's count of the neutral ring is no 4n + 2);
  `other:radical`, RDKit's molecule holds unpaired electrons (a ring atom cut off a metal); `other:else`;
- `no-kekule`: Determined, but some aromatic system's one-electron atoms cannot be paired by double bonds along its
  bonds (a maximum matching over vesk's own π counts);
- `odd`: Underdetermined, an aromatic system holding an odd count named;
- `budget`: Underdetermined, a search stopped at its budget;
- `open`: Underdetermined otherwise;
- `contradiction`: Contradictory;
- `error`: an exception.

Printed per drawing and model: the counts, the total and the longest time of a call; then the goal's lines: answers
without a Kekulé structure, systems left open for an odd count, ring-charged systems of at most 14 aromatic atoms at
the budget, neutral systems whose answer changes when `#c0` is written (drawing `ii` against `iv`: the answer with
charges open is a neutral molecule and the one with `#c0` is not that molecule), and up to --examples SMILES of each
kind of answer but `smiles` and `open`. --systems reads the distinct systems from a file --save wrote (one SMILES a
line), skipping the RDKit pass.

--properties checks instead that an answer is one whatever the writing: each system drawn as a skeleton (`"1#a"`
bonds, and Kekulé bonds; charges and hydrogens open) under MostSaturated, renumbered at random, with `#c0` written on
a random atom its answer leaves neutral, and with its answer's own hydrogen count written on a random atom (--seed
picks them), each against the answer as drawn: the counts of changed answers per drawing, and up to --examples
systems of each.
"""

from __future__ import annotations

import argparse
import collections
import multiprocessing
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
# The shared sets sit beside the checkout, or beside the folder of worktrees.
DEFAULT_DATA = next((p / "shared" / "data" / "molecules" for p in HERE.parents
                     if (p / "shared" / "data" / "molecules").is_dir()), HERE.parents[1] / "shared" / "data" / "molecules")
SETTINGS = ["i", "ii", "iii", "iv"]
MODELS = ["default", "MostSaturated"]
CLASSES = ["smiles", "other:h-moved", "other:fewer-h", "other:more-h", "other:net-nearer", "other:charge-order",
           "other:ion-only", "other:radical", "other:else", "no-kekule", "odd", "budget", "open", "contradiction",
           "error"]
BUDGET_WORDS = ("budget", "more aromatic readings")


# ---------------------------------------------------------------- the ring systems


def _texts(data: pathlib.Path) -> list[str]:
    out = []
    for path in sorted(data.glob("*.smi")) + [data / "queries.txt"]:
        if not path.is_file():
            continue
        for line in path.read_text().splitlines():
            parts = line.split()
            if parts:
                out.append(parts[0])
    rxn = data / "uspto1000.rsmi"
    if rxn.is_file():
        for line in rxn.read_text().splitlines():
            parts = line.split()
            if len(parts) >= 2:
                out.extend(side for side in parts[1].split(">") if side)
    return out


def _systems_of(text: str) -> list[str]:
    """The canonical SMILES of each ring system of `text` with an aromatic atom, its bonded atoms kept."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    mol = Chem.MolFromSmiles(text)
    if mol is None:
        return []
    rings = [set(r) for r in mol.GetRingInfo().AtomRings()]
    groups: list[set[int]] = []
    for r in rings:
        merged = set(r)
        rest = []
        for g in groups:
            if g & merged:
                merged |= g
            else:
                rest.append(g)
        groups = rest + [merged]
    out = []
    for system in groups:
        if not any(mol.GetAtomWithIdx(a).GetIsAromatic() for a in system):
            continue
        exo = {n.GetIdx() for a in system for n in mol.GetAtomWithIdx(a).GetNeighbors()} - system
        keep = system | exo
        frag = Chem.RWMol(mol)
        for a in frag.GetAtoms():
            if a.GetIdx() in exo:
                a.SetIsAromatic(False)
                a.SetNoImplicit(False)
                a.SetNumExplicitHs(0)
                a.SetNumRadicalElectrons(0)
                a.SetChiralTag(Chem.ChiralType.CHI_UNSPECIFIED)
                a.SetIsotope(0)
        for idx in sorted(set(range(mol.GetNumAtoms())) - keep, reverse=True):
            frag.RemoveAtom(idx)
        try:
            out_mol = frag.GetMol()
            Chem.SanitizeMol(out_mol)
            Chem.RemoveStereochemistry(out_mol)
            smi = Chem.MolToSmiles(out_mol)
            again = Chem.MolFromSmiles(smi)
        except Exception:  # noqa: BLE001 - a fragment RDKit cannot sanitize is left out
            continue
        if again is not None and any(a.GetIsAromatic() for a in again.GetAtoms()) and _drawable(again):
            out.append(smi)
    return out


def _drawable(mol) -> bool:
    from rdkit import Chem

    plain = {Chem.BondType.SINGLE, Chem.BondType.DOUBLE, Chem.BondType.TRIPLE, Chem.BondType.AROMATIC}
    return all(a.GetAtomicNum() > 0 for a in mol.GetAtoms()) and all(b.GetBondType() in plain for b in mol.GetBonds())


def distinct_systems(data: pathlib.Path, limit: int, processes: int) -> list[str]:
    texts = _texts(data)
    if limit:
        texts = texts[:limit]
    seen: dict[str, None] = {}
    with multiprocessing.Pool(processes) as pool:
        for systems in pool.imap(_systems_of, texts, chunksize=200):
            for s in systems:
                seen.setdefault(s, None)
    return list(seen)


# ---------------------------------------------------------------- drawings and answers


def _tag(q: int) -> str:
    return {0: "0", 1: "+", -1: "-"}.get(q, f"{q:+d}")


def drawings(smi: str) -> tuple[dict[str, str], list[tuple[int, int, int]], dict]:
    """The four documents of one system, RDKit's (charge, hydrogens, radicals) per atom, and facts about it."""
    from rdkit import Chem

    mol = Chem.MolFromSmiles(smi)
    kek = Chem.Mol(mol)
    Chem.Kekulize(kek, clearAromaticFlags=True)
    ring = mol.GetRingInfo()
    expected = [(a.GetFormalCharge(), a.GetTotalNumHs(), a.GetNumRadicalElectrons()) for a in mol.GetAtoms()]
    docs = {}
    for setting in SETTINGS:
        atoms = []
        for a in mol.GetAtoms():
            text = a.GetSymbol()
            if setting != "iv":
                text += "#c" + _tag(a.GetFormalCharge())
            h_open = setting in ("ii", "iii", "iv") or (
                ring.NumAtomRings(a.GetIdx()) > 0 and a.GetSymbol() in ("N", "O", "S", "P"))
            if not h_open:
                text += f"#h{a.GetTotalNumHs()}"
            atoms.append(f'"{text}"')
        bonds = []
        for b, k in zip(mol.GetBonds(), kek.GetBonds()):
            aromatic = setting != "iii" and b.GetIsAromatic()
            order = "1#a" if aromatic else str(int(k.GetBondTypeAsDouble()))
            bonds.append(f'[{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} "{order}"]')
        docs[setting] = "{:atoms [" + " ".join(atoms) + "] :bonds [" + " ".join(bonds) + "]}"
    facts = {
        "neutral": all(q == 0 for q, _, _ in expected),
        "ring_charged": any(a.GetFormalCharge() != 0 and ring.NumAtomRings(a.GetIdx()) > 0 for a in mol.GetAtoms()),
        "aromatic_atoms": sum(a.GetIsAromatic() for a in mol.GetAtoms()),
        "carbons": [a.GetAtomicNum() == 6 for a in mol.GetAtoms()],
    }
    return docs, expected, facts


def has_kekule_structure(members: list[int], electrons: list[int], bonds: set[tuple[int, int]],
                         unpaired: set[int]) -> bool:
    """Whether the system's one-electron atoms (those without an unpaired electron) pair up along its bonds."""
    ones = sorted(a for a, e in zip(members, electrons) if e == 1 and a not in unpaired)
    if len(ones) % 2:
        return False
    inside = set(ones)
    adjacent = {a: sorted(b for b in inside if (min(a, b), max(a, b)) in bonds) for a in ones}
    if len(ones) > 40:
        import networkx

        g = networkx.Graph()
        g.add_nodes_from(ones)
        g.add_edges_from((a, b) for a in ones for b in adjacent[a] if a < b)
        return 2 * len(networkx.max_weight_matching(g, maxcardinality=True)) == len(ones)
    free = set(ones)

    def pair() -> bool:
        if not free:
            return True
        # The free atom with fewest free neighbours first: a dead end shows at once.
        a = min(free, key=lambda x: sum(1 for y in adjacent[x] if y in free))
        free.discard(a)
        for b in adjacent[a]:
            if b in free:
                free.discard(b)
                if pair():
                    return True
                free.add(b)
        free.add(a)
        return False

    return pair()


_models: dict[str, object] = {}


def _model(name: str):
    if not _models:
        from vesk import ChemistryModel, ValenceModel, ValenceTieBreak

        d = ChemistryModel.default()
        _models["default"] = d
        _models["MostSaturated"] = ChemistryModel(
            connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
            valence=ValenceModel(candidates=d.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
    return _models[name]


def _same_molecule(molecule, smi: str) -> bool:
    """Whether the answer is vesk's own reading of the SMILES up to symmetry (a charge on either of two alike atoms)."""
    from vesk import Molecule

    try:
        return molecule.canonical_eq(Molecule.from_smiles(smi))
    except Exception:  # noqa: BLE001 - a text vesk does not read is compared atom by atom only
        return False


def charge_rank(readings, carbons: list[bool]) -> tuple[int, int, int]:
    """The smallest charges first: the sum of their squares, the charged atoms, the charged carbons."""
    return (sum(q * q for q, _, _ in readings), sum(1 for q, _, _ in readings if q),
            sum(1 for (q, _, _), c in zip(readings, carbons) if q and c))


def classify(solution, expected: list[tuple[int, int, int]], smi: str = "",
             carbons: list[bool] | None = None) -> tuple[str, tuple | None]:
    """The class of one answer, and the determined molecule's (charge, hydrogens, unpaired) per atom."""
    from vesk import Solution

    if isinstance(solution, Solution.Contradictory):
        return "contradiction", None
    if isinstance(solution, Solution.Underdetermined):
        reasons = [why for _, why in solution.report.left_open]
        if any("odd number" in why for why in reasons):
            return "odd", None
        if any(any(w in why for w in BUDGET_WORDS) for why in reasons):
            return "budget", None
        return "open", None
    m = solution.molecule
    got = tuple((a.charge.as_lit(), a.implicit_hydrogens.as_lit(), a.unpaired_electrons.count.as_lit())
                for a in m.atoms)
    bonds = {tuple(sorted(b.atom_ids)) for b in m.bonds}
    unpaired = {i for i, (_, _, u) in enumerate(got) if u}
    for s in m.aromatic_systems:
        if not has_kekule_structure(list(s.atom_ids), s.electrons.as_lit(), bonds, unpaired):
            return "no-kekule", got
    if list(got) == expected or (smi and _same_molecule(m, smi)):
        return "smiles", got
    if [q for q, _, _ in got] == [q for q, _, _ in expected] and not unpaired:
        h_got, h_expected = sum(h for _, h, _ in got), sum(h for _, h, _ in expected)
        return "other:h-moved" if h_got == h_expected else "other:fewer-h" if h_got < h_expected else "other:more-h", got
    carbons = carbons or [False] * len(expected)
    if any(r for _, _, r in expected):
        return "other:radical", got
    if abs(sum(q for q, _, _ in got)) < abs(sum(q for q, _, _ in expected)):
        return "other:net-nearer", got
    if abs(sum(q for q, _, _ in got)) == abs(sum(q for q, _, _ in expected)) and charge_rank(got, carbons) < charge_rank(
            expected, carbons):
        return "other:charge-order", got
    if all(q == 0 for q, _, _ in expected) and any(q for q, _, _ in got):
        return "other:charged", got
    return "other:else", got


def resolve_system(smi: str):
    from vesk import Molecule

    docs, expected, facts = drawings(smi)
    carbons = facts["carbons"]
    out = {}
    for setting in SETTINGS:
        for model in MODELS:
            t0 = time.perf_counter()
            try:
                solution = Molecule.parse(docs[setting]).resolve(chemistry_model=_model(model))
                cls, got = classify(solution, expected, smi, carbons)
            except Exception:  # noqa: BLE001 - counted as an error
                cls, got = "error", None
            out[(setting, model)] = (cls, got, time.perf_counter() - t0)
    # A charged answer for a neutral system whose neutral drawing the model refuses: aromatic only as an ion.
    for model in MODELS:
        cls, got, dt = out[("iv", model)]
        if cls == "other:charged":
            out[("iv", model)] = ("other:ion-only" if out[("ii", model)][0] == "contradiction" else "other:else", got,
                                  dt)
    return smi, facts, out


# ---------------------------------------------------------------- one answer whatever the writing

PROPERTY_DRAWINGS = ["1#a", "kekule"]
PROPERTIES = ["renumbered", "c0-written", "own-h-written"]


def open_drawing(smi: str, aromatic: bool) -> tuple[list[str], list[tuple[int, int, str]]]:
    """RDKit's reading of the system as a skeleton, charges and hydrogens open: its aromatic bonds `"1#a"` (or its
    Kekulé bonds), as (atoms, bonds)."""
    from rdkit import Chem

    mol = Chem.MolFromSmiles(smi)
    kek = Chem.Mol(mol)
    Chem.Kekulize(kek, clearAromaticFlags=True)
    atoms = [a.GetSymbol() for a in mol.GetAtoms()]
    bonds = []
    for b, k in zip(mol.GetBonds(), kek.GetBonds()):
        order = "1#a" if aromatic and b.GetIsAromatic() else str(int(k.GetBondTypeAsDouble()))
        bonds.append((b.GetBeginAtomIdx(), b.GetEndAtomIdx(), order))
    return atoms, bonds


def document(atoms: list[str], bonds: list[tuple[int, int, str]], place: list[int] | None = None,
             written: dict[int, str] | None = None) -> str:
    """The document of a drawing, each atom i at `place[i]`, with `written[i]` appended to atom i's text."""
    n = len(atoms)
    place = place or list(range(n))
    written = written or {}
    placed = [""] * n
    for i, a in enumerate(atoms):
        placed[place[i]] = a + written.get(i, "")
    text = "{:atoms [" + " ".join(f'"{a}"' for a in placed) + "]"
    if bonds:
        text += " :bonds [" + " ".join(f'[{place[u]} {place[v]} "{o}"]' for u, v, o in bonds) + "]"
    return text + "}"


def same_answer(a, b) -> bool:
    """Whether two outcomes are one answer: the same kind, and where determined the same molecule."""
    from vesk import Solution

    if type(a) is not type(b):
        return False
    return not isinstance(a, Solution.Determined) or a.molecule.canonical_eq(b.molecule)


def property_checks(smi: str, seed: int = 1) -> tuple[str, dict]:
    """For each skeleton drawing of one system (charges and hydrogens open) under MostSaturated, whether a random
    renumbering, `#c0` written on a random atom the answer leaves neutral, and the answer's own hydrogen count written
    on a random atom each give the same answer (None where the check does not apply: the last two need a
    determined answer); with the answer's kind."""
    import random

    from vesk import Molecule, Solution

    model = _model("MostSaturated")
    rng = random.Random(f"{seed}:{smi}")
    out = {}

    def resolve(doc):
        try:
            return Molecule.parse(doc).resolve(chemistry_model=model)
        except Exception as e:  # noqa: BLE001 - an error is an answer of its own kind
            return e

    for drawing in PROPERTY_DRAWINGS:
        try:
            atoms, bonds = open_drawing(smi, drawing == "1#a")
        except Exception:  # noqa: BLE001 - a system RDKit cannot draw so is left out
            continue
        n = len(atoms)
        answer = resolve(document(atoms, bonds))
        checks: dict[str, bool | None] = {"kind": type(answer).__name__}
        place = list(range(n))
        rng.shuffle(place)
        checks["renumbered"] = same_answer(answer, resolve(document(atoms, bonds, place)))
        checks["c0-written"] = checks["own-h-written"] = None
        if isinstance(answer, Solution.Determined):
            got = answer.molecule.atoms
            neutral = [i for i in range(n) if got[i].charge.as_lit() == 0]
            if neutral:
                i = rng.choice(neutral)
                checks["c0-written"] = same_answer(answer, resolve(document(atoms, bonds, written={i: "#c0"})))
            i = rng.randrange(n)
            own = f"#h{got[i].implicit_hydrogens.as_lit()}"
            checks["own-h-written"] = same_answer(answer, resolve(document(atoms, bonds, written={i: own})))
        out[drawing] = checks
    return smi, out


def property_report(systems: list[str], processes: int, examples: int, seed: int) -> None:
    import functools

    counts = {d: collections.Counter() for d in PROPERTY_DRAWINGS}
    shown = collections.defaultdict(list)
    t0 = time.perf_counter()
    with multiprocessing.Pool(processes) as pool:
        for smi, out in pool.imap_unordered(functools.partial(property_checks, seed=seed), systems, chunksize=20):
            for drawing, checks in out.items():
                c = counts[drawing]
                c["systems"] += 1
                c["determined"] += checks["kind"] == "Determined"
                for prop in PROPERTIES:
                    if checks[prop] is None:
                        continue
                    c[prop + " checked"] += 1
                    if not checks[prop]:
                        c[prop + " changed"] += 1
                        if len(shown[(drawing, prop)]) < examples:
                            shown[(drawing, prop)].append(smi)
    print(f"one answer whatever the writing ({time.perf_counter() - t0:.1f} s, seed {seed}):")
    for drawing, c in counts.items():
        print(f"  {drawing:7} {c['systems']} systems, {c['determined']} determined; "
              + "; ".join(f"{prop}: {c[prop + ' changed']} of {c[prop + ' checked']} changed" for prop in PROPERTIES))
    for (drawing, prop), smis in sorted(shown.items()):
        print(f"  {drawing} {prop}: {' '.join(smis)}")


# ---------------------------------------------------------------- the report


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", default=str(DEFAULT_DATA))
    ap.add_argument("--limit", type=int, default=0, help="read only the first N texts (0: all)")
    ap.add_argument("--processes", type=int, default=3)
    ap.add_argument("--examples", type=int, default=5)
    ap.add_argument("--systems", help="read the distinct systems from this file instead of the data")
    ap.add_argument("--save", help="write the distinct systems to this file")
    ap.add_argument("--properties", action="store_true",
                    help="check instead that each skeleton (charges open, MostSaturated) gives one answer renumbered, "
                         "with #c0 written on an atom its answer leaves neutral, and with its own hydrogen count "
                         "written on an atom")
    ap.add_argument("--seed", type=int, default=1, help="the seed of the property checks' random choices")
    args = ap.parse_args(argv)

    t0 = time.perf_counter()
    if args.systems:
        systems = [line.strip() for line in pathlib.Path(args.systems).read_text().splitlines() if line.strip()]
    else:
        systems = distinct_systems(pathlib.Path(args.data), args.limit, args.processes)
    if args.save:
        pathlib.Path(args.save).write_text("\n".join(systems) + "\n")
    print(f"{len(systems)} distinct ring systems with an aromatic atom ({time.perf_counter() - t0:.1f} s)")
    if args.properties:
        property_report(systems, args.processes, args.examples, args.seed)
        return 0

    counts = {key: collections.Counter() for key in ((s, m) for s in SETTINGS for m in MODELS)}
    seconds = collections.Counter()
    longest: dict[tuple[str, str], tuple[float, str]] = {}
    examples = collections.defaultdict(list)
    no_kekule = odd = budget_small = 0
    changed = collections.Counter()
    t1 = time.perf_counter()
    with multiprocessing.Pool(args.processes) as pool:
        for smi, facts, out in pool.imap_unordered(resolve_system, systems, chunksize=20):
            for key, (cls, got, dt) in out.items():
                counts[key][cls] += 1
                seconds[key] += dt
                if dt > longest.get(key, (0.0, ""))[0]:
                    longest[key] = (dt, smi)
                if cls not in ("smiles", "open") and len(examples[(key, cls)]) < args.examples:
                    examples[(key, cls)].append(smi)
                no_kekule += cls == "no-kekule"
                odd += cls == "odd"
                if cls == "budget" and facts["ring_charged"] and facts["aromatic_atoms"] <= 14:
                    budget_small += 1
                    if len(examples[(key, "small-ring-charged-budget")]) < args.examples:
                        examples[(key, "small-ring-charged-budget")].append(smi)
            if facts["neutral"]:
                for model in MODELS:
                    written, open_ = out[("ii", model)], out[("iv", model)]
                    open_neutral = open_[1] is not None and not any(q for q, _, _ in open_[1])
                    if open_neutral and written[1] != open_[1]:
                        changed[model] += 1
                        if len(examples[(("ii/iv", model), "changed")]) < args.examples:
                            examples[(("ii/iv", model), "changed")].append(smi)
    print(f"resolved in {time.perf_counter() - t1:.1f} s with {args.processes} processes\n")

    width = max(len(c) for c in CLASSES) + 1
    head = f"{'drawing':8}{'model':15}" + "".join(f"{c:>{width}}" for c in CLASSES) + f"{'total s':>9}{'max s':>8}"
    print(head)
    for (setting, model), c in counts.items():
        row = f"{setting:8}{model:15}" + "".join(f"{c[k]:>{width}}" for k in CLASSES)
        print(row + f"{seconds[(setting, model)]:>9.1f}{longest.get((setting, model), (0.0, ''))[0]:>8.3f}")
    print()
    print(f"Determined without a Kekule structure: {no_kekule}")
    print(f"left open for an odd count: {odd}")
    print(f"ring-charged systems of at most 14 aromatic atoms at the budget: {budget_small}")
    for model in MODELS:
        print(f"neutral systems whose answer changes when #c0 is written ({model}): {changed[model]}")
    print()
    for (setting, model), (dt, smi) in longest.items():
        print(f"longest {setting} {model}: {dt:.3f} s {smi}")
    for (key, cls), smis in sorted(examples.items(), key=lambda kv: (str(kv[0][0]), kv[0][1])):
        print(f"{key[0]} {key[1]} {cls}: {' '.join(smis)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
