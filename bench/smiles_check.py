"""SMILES reading against RDKit: speed, table-level agreement and stereo.

    python bench/smiles_check.py [--data DIR] [--limit N] [--repeat R] [--rewrites K] [job ...]

Jobs (all by default):
  read     times the native reader (bench/native/smiles_tool) parse only and
           parse plus lift against RDKit's MolFromSmiles(s, sanitize=False) on
           ZINC (znp50k.smi), ChEMBL rings (chembl_rings.smi) and chiral ChEMBL
           (chembl20_chiral.smi), and prints the time ratios vesk/RDKit
  table    compares the table form with RDKit's unsanitised molecule, molecule
           by molecule: element, isotope, charge, bracket hydrogen count and the
           bond set (ends and order); prints every disagreement by cause
  fixture  writes tests/smiles/data/chiral_rewritings.txt: the first --limit
           molecules of chembl20_chiral.smi whose rewritings all agree, each
           with K randomised SMILES and RDKit's atom output order (read by the
           C++ test tests/smiles/stereo_rewriting_test.cpp)
  stereo   writes K randomised SMILES of every molecule of chembl20_chiral.smi
           with RDKit, lifts each, maps the stereo back to RDKit's atom numbers
           and checks that every rewriting gives the same configurations
  writings (not run by default) reads every RDKit writing of the first
           --writings-limit molecules of each .smi set of the data folder, the
           canonical SMILES and K random ones (seeds fixed), with
           Molecule.from_smiles under the lenient syntax (RDKit writes dative
           bonds as arrows) in --processes worker processes; prints the
           refusals by error and the molecules whose readable writings give
           more than one Full canonical form (splits), with examples
Exits non-zero when a stereo rewriting disagrees. The native driver is found as
compare.py finds its drivers ($VESK_BENCH_DIR, build-bench/bench, build/bench).
"""

from __future__ import annotations

import argparse
import collections
import pathlib
import re
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from harness import DEFAULT_DATA, rdkit_chem, read_smiles, run_read, run_smiles_tool  # noqa: E402  (shared with compare.py)

READ_SETS = [("zinc", "znp50k.smi"), ("chembl_rings", "chembl_rings.smi"), ("chiral", "chembl20_chiral.smi")]

RDKIT_ORDER = {"SINGLE": 1, "DOUBLE": 2, "TRIPLE": 3, "QUADRUPLE": 4, "AROMATIC": 7, "UNSPECIFIED": 11,
               "DATIVE": -1, "ZERO": 0}


def _rdkit_table(m):
    atoms = []
    for a in m.GetAtoms():
        h = a.GetNumExplicitHs() if a.GetNoImplicit() else -1
        atoms.append((a.GetAtomicNum(), a.GetIsotope(), a.GetFormalCharge(), h))
    bonds = set()
    for b in m.GetBonds():
        i, j = sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx()))
        bonds.add((i, j, RDKIT_ORDER.get(str(b.GetBondType()), 99)))
    return atoms, bonds


def _vesk_table(line: str):
    if line.startswith("ERR "):
        return None, line[4:]
    atom_part, bond_part = line.split(" | ")
    atoms = [tuple(int(x) for x in f.split()) for f in atom_part[len("atoms:"):].split(";") if f.strip()]
    bonds = {tuple(int(x) for x in f.split()) for f in bond_part[len("bonds:"):].split(";") if f.strip()}
    return (atoms, bonds), None


def run_table(data: pathlib.Path, limit: int) -> int:
    Chem = rdkit_chem()
    for label, name in READ_SETS:
        smiles = read_smiles(data / name, limit)
        lines = run_smiles_tool("table", smiles).splitlines()
        causes = collections.Counter()
        examples = {}
        for s, line in zip(smiles, lines):
            m = Chem.MolFromSmiles(s, sanitize=False)
            ours, err = _vesk_table(line)
            cause = None
            if m is None and ours is None:
                continue
            if m is None:
                cause = "RDKit rejects, vesk reads"
            elif ours is None:
                cause = f"vesk rejects ({err.split(' at ')[0]}), RDKit reads"
            else:
                ra, rb = _rdkit_table(m)
                va, vb = ours
                if len(ra) != len(va):
                    cause = "atom count"
                else:
                    for x, y in zip(ra, va):
                        for k, what in enumerate(("element", "isotope", "charge", "bracket H count")):
                            if x[k] != y[k] and cause is None:
                                cause = what
                    if cause is None and rb != vb:
                        ends_r = {(i, j) for i, j, _ in rb}
                        ends_v = {(i, j) for i, j, _ in vb}
                        if ends_r != ends_v:
                            cause = "bond ends"
                        else:
                            diff = sorted((rb - vb) | (vb - rb))
                            kinds = {(o_r, o_v) for (i, j, o_r) in rb for (k, l, o_v) in vb
                                     if (i, j) == (k, l) and o_r != o_v}
                            cause = "bond order " + ", ".join(f"rdkit {a} vesk {b}" for a, b in sorted(kinds))
                            del diff
            if cause:
                causes[cause] += 1
                examples.setdefault(cause, s)
        total = sum(causes.values())
        print(f"table {label}: {len(smiles)} molecules, {total} disagreements")
        for cause, n in causes.most_common():
            print(f"  {n:>6}  {cause}   e.g. {examples[cause]}")
    return 0


def _parity(values: list[int]) -> int:
    inv = 0
    for i in range(len(values)):
        for j in range(i + 1, len(values)):
            inv += values[i] > values[j]
    return inv & 1


def _normalise(line: str, order: list[int]):
    """The stereo of one lifted rewriting in RDKit's atom numbers."""
    if line.startswith("ERR"):
        return line
    big = 1 << 30
    out = {}
    for item in line.split(";"):
        f = item.split()
        if not f:
            continue
        if f[0] == "t":
            a, k = int(f[1]), int(f[2])
            ligands = [order[int(x)] if int(x) >= 0 else big for x in f[3:]]
            out[("t", order[a])] = k ^ _parity(ligands)
        else:
            a, b, k = int(f[1]), int(f[2]), int(f[3])
            pa, qa, pb, qb = (int(x) for x in f[4:8])
            side = {pa: 0, qa: 1, pb: 0 if k == 0 else 1, qb: 1 if k == 0 else 0}
            oa, ob = order[a], order[b]
            ends = [(oa, (pa, qa)), (ob, (pb, qb))]
            ends.sort()
            x = min((l for l in ends[0][1] if l >= 0), key=lambda l: order[l])
            y = min((l for l in ends[1][1] if l >= 0), key=lambda l: order[l])
            out[("c", ends[0][0], ends[1][0])] = int(side[x] == side[y])
    return out


def run_stereo(data: pathlib.Path, limit: int, rewrites: int) -> int:
    Chem = rdkit_chem()
    texts, orders, owners = [], [], []
    originals = read_smiles(data / "chembl20_chiral.smi", limit)
    for idx, s in enumerate(originals):
        m = Chem.MolFromSmiles(s)
        if m is None:
            continue
        texts.append(s)
        orders.append(list(range(m.GetNumAtoms())))
        owners.append(idx)
        for r in range(rewrites):
            Chem.rdBase.SeedRandomNumberGenerator(idx * 1000 + r)
            t = Chem.MolToSmiles(m, doRandom=True, canonical=False)
            order = [int(x) for x in m.GetProp("_smilesAtomOutputOrder").strip("[],").split(",") if x]
            texts.append(t)
            orders.append(order)
            owners.append(idx)
    lines = run_smiles_tool("stereo", texts).splitlines()
    per = collections.defaultdict(list)
    for text, order, owner, line in zip(texts, orders, owners, lines):
        per[owner].append((text, _normalise(line, order)))
    bad = 0
    centres = 0
    causes = collections.Counter()
    errors = collections.Counter()
    for owner, results in per.items():
        first = results[0][1]
        if isinstance(first, str):
            errors[first] += 1
            continue
        centres += len(first)
        for text, res in results[1:]:
            if isinstance(res, str):
                causes["rewriting not lifted: " + res] += 1
                continue
            common = first.keys() & res.keys()
            differ = {k for k in common if first[k] != res[k]}
            if first.keys() != res.keys():
                # A double bond written Kekulé in one text and aromatic in the
                # other has cis/trans stereo in one of them only.
                causes["stereo sites differ (a double bond written aromatic in the rewriting)"] += 1
            if not differ:
                continue
            if all(k[0] == "t" for k in differ) and _same_after_inverting(originals[owner], [k[1] for k in differ]):
                # RDKit writes centres that are stereogenic only together (ring
                # cis/trans pairs, meso forms) inverted in pairs: the same molecule.
                causes["centres inverted together, the same molecule (RDKit's rewriting of pseudo-centres)"] += 1
                continue
            bad += 1
            causes["configuration differs"] += 1
            if bad <= 10:
                print(f"  disagreement: {results[0][0]}  vs  {text}: {first} / {res}")
    print(f"stereo: {len(per)} molecules, {len(texts)} texts, {centres} stereo sites, {bad} rewritings whose "
          f"configurations disagree")
    for c, n in causes.most_common():
        print(f"  {n:>6}  {c}")
    for e, n in errors.most_common():
        print(f"  {n:>6}  not lifted: {e}")
    return 1 if bad else 0


def _same_after_inverting(smiles: str, atoms: list[int]) -> bool:
    """Whether inverting the given centres of the molecule gives the same molecule."""
    Chem = rdkit_chem()
    m = Chem.MolFromSmiles(smiles)
    canon = Chem.MolToSmiles(m)
    swap = {Chem.ChiralType.CHI_TETRAHEDRAL_CW: Chem.ChiralType.CHI_TETRAHEDRAL_CCW,
            Chem.ChiralType.CHI_TETRAHEDRAL_CCW: Chem.ChiralType.CHI_TETRAHEDRAL_CW}
    for a in atoms:
        atom = m.GetAtomWithIdx(a)
        atom.SetChiralTag(swap.get(atom.GetChiralTag(), atom.GetChiralTag()))
    return Chem.MolToSmiles(m) == canon


def _rewritings(m, idx: int, rewrites: int):
    Chem = rdkit_chem()
    out = []
    for r in range(rewrites):
        Chem.rdBase.SeedRandomNumberGenerator(idx * 1000 + r)
        t = Chem.MolToSmiles(m, doRandom=True, canonical=False)
        order = [int(x) for x in m.GetProp("_smilesAtomOutputOrder").strip("[],").split(",") if x]
        out.append((t, order))
    return out


def write_fixture(data: pathlib.Path, limit: int, rewrites: int) -> int:
    Chem = rdkit_chem()
    lines = []
    kept = 0
    for idx, s in enumerate(read_smiles(data / "chembl20_chiral.smi", 1_000_000)):
        if kept >= limit:
            break
        m = Chem.MolFromSmiles(s)
        if m is None:
            continue
        group = [(s, list(range(m.GetNumAtoms())))] + _rewritings(m, idx, rewrites)
        results = [_normalise(line, order) for line, (_, order) in
                   zip(run_smiles_tool("stereo", [t for t, _ in group]).splitlines(), group)]
        if any(isinstance(r, str) for r in results) or any(r != results[0] for r in results[1:]):
            continue
        if not results[0]:
            continue
        kept += 1
        for t, order in group:
            lines.append(f"{idx}\t{t}\t{','.join(map(str, order))}")
    out = ROOT / "tests" / "smiles" / "data" / "chiral_rewritings.txt"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("\n".join(lines) + "\n")
    print(f"fixture: {kept} molecules, {len(lines)} texts -> {out}")
    return 0


def _writings_of(item):
    """(molecule number, the writings) of one line: RDKit's canonical SMILES, then `rewrites` random ones with the
    seed of the line's number; no writings when RDKit does not read the line."""
    index, smiles, rewrites = item
    Chem = rdkit_chem()
    m = Chem.MolFromSmiles(smiles)
    if m is None:
        return index, []
    return index, [Chem.MolToSmiles(m)] + list(Chem.MolToRandomSmilesVect(m, rewrites, randomSeed=index))


def _error_head(e: Exception) -> str:
    """The error's class and message with ids, numbers and quoted forms left out: one line per kind of refusal."""
    text = re.sub(r"\d+", "N", str(e).split(": Bond(")[0].split(": Atom(")[0])
    return f"{type(e).__name__}: {text[:110]}"


def _read_writings(item):
    """Per writing of one molecule its Full canonical form, or the refusal as ("!", head, message)."""
    from vesk import CanonicalizeLevel, Molecule, SmilesIoConfig

    index, writings = item
    lenient = SmilesIoConfig.lenient()
    out = []
    for text in writings:
        try:
            out.append(Molecule.from_smiles(text, io_config=lenient).canonicalize_by(CanonicalizeLevel.Full).render())
        except Exception as e:  # noqa: BLE001 - the refusal is the answer
            out.append(("!", _error_head(e), f"{type(e).__name__}: {e}"))
    return index, writings, out


def run_writings(data: pathlib.Path, limit: int, rewrites: int, processes: int, show: int) -> int:
    import multiprocessing

    totals = collections.Counter()
    with multiprocessing.Pool(processes) as pool:
        for path in sorted(data.glob("*.smi")):
            t0 = time.perf_counter()
            items = [(i + 1, s, rewrites) for i, s in enumerate(read_smiles(path, limit))]
            written = pool.map(_writings_of, items, chunksize=50)
            unread = sum(1 for _, w in written if not w)
            results = pool.map(_read_writings, [x for x in written if x[1]], chunksize=20)
            refusals, refused_molecules, splits = collections.Counter(), collections.Counter(), []
            examples = {}
            texts = 0
            for index, writings, forms in results:
                texts += len(writings)
                heads = set()
                for text, f in zip(writings, forms):
                    if isinstance(f, tuple):
                        refusals[f[1]] += 1
                        heads.add(f[1])
                        examples.setdefault(f[1], (text, f[2]))
                for h in heads:
                    refused_molecules[h] += 1
                read = {f for f in forms if isinstance(f, str)}
                if len(read) > 1:
                    splits.append((index, len(read), writings))
            refused = sum(1 for _, _, forms in results if any(isinstance(f, tuple) for f in forms))
            totals.update(molecules=len(results), texts=texts, refused=sum(refusals.values()),
                          refused_molecules=refused, splits=len(splits))
            print(f"writings {path.stem}: {len(items)} molecules ({unread} RDKit does not read), {texts} writings, "
                  f"{sum(refusals.values())} refused ({refused} molecules), {len(splits)} molecules split, "
                  f"{time.perf_counter() - t0:.1f} s", flush=True)
            for head, n in refusals.most_common():
                text, message = examples[head]
                print(f"  {n:>6} writings of {refused_molecules[head]:>5} molecules  {head}\n"
                      f"           e.g. {text}  ->  {message[:200]}")
            for index, forms, writings in splits[:show]:
                print(f"  split: line {index}, {forms} forms: {' '.join(writings)}")
    print(f"writings: {totals['molecules']} molecules, {totals['texts']} writings, {totals['refused']} refused "
          f"({totals['refused_molecules']} molecules), {totals['splits']} molecules split")
    return 0


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("jobs", nargs="*", default=["read", "table", "stereo"])
    ap.add_argument("--fixture-limit", type=int, default=300)
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--limit", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--rewrites", type=int, default=5)
    ap.add_argument("--writings-limit", type=int, default=5000, help="molecules per set of the writings job")
    ap.add_argument("--processes", type=int, default=4, choices=range(1, 5),
                    help="worker processes of the writings job")
    ap.add_argument("--show", type=int, default=10, help="splits shown per set by the writings job")
    args = ap.parse_args(argv)
    status = 0
    for job in args.jobs:
        if job == "read":
            for label, name in READ_SETS:
                status |= run_read(read_smiles(args.data / name, args.limit), args.repeat, label)
        elif job == "table":
            status |= run_table(args.data, args.limit)
        elif job == "stereo":
            status |= run_stereo(args.data, args.limit, args.rewrites)
        elif job == "writings":
            status |= run_writings(args.data, args.writings_limit, args.rewrites, args.processes, args.show)
        elif job == "fixture":
            status |= write_fixture(args.data, args.fixture_limit, args.rewrites)
        else:
            print(f"unknown job {job!r}", file=sys.stderr)
            return 2
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
