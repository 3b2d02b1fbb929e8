"""A snapshot of vesk's answers on the shared molecule sets, to show that a change leaves them alone.

    python bench/answers_snapshot.py OUT_DIR [--data DIR] [--sets NAME ...] [--processes N] [--match-hosts N]
    python bench/answers_snapshot.py --compare DIR_A DIR_B [--show N]

A tool for reviewers, not a test: take a snapshot on the base branch and one on the changed branch, then compare.

    PYTHONPATH=build/python python3 bench/answers_snapshot.py /tmp/answers_base     # on the base
    PYTHONPATH=build/python python3 bench/answers_snapshot.py /tmp/answers_new      # on the change
    python3 bench/answers_snapshot.py --compare /tmp/answers_base /tmp/answers_new

The first form writes one file per set into OUT_DIR, one line per molecule, tab-separated: the molecule's number
in the set (from 1, blank lines skipped), its SMILES and name, then `key=value` fields:

- `read`: the error class and message when Molecule.from_smiles refuses the line (no other field follows);
- `canon`: the rendered Full canonical form, or `!Class: message` when canonicalisation fails;
- `rings`: the number of relevant rings, then `size:count` per ring size. Rings are not listed by the Python API,
  so they are counted through one-atom patterns with ring-membership constraints: an atom matching `*#R(s)k` lies
  in k relevant rings of s atoms, and the rings of s atoms are the sum of those memberships over the atoms, over s
  (so rings too large for ring membership are not counted);
- `arom`: the aromatic systems, each its sorted atoms and its π electrons, the systems sorted;
- `atoms`: each atom's electron reading `charge,implicit H,lone pairs,unpaired electrons^multiplicity`.

The sets are every *.smi of the data folder and queries.txt. Two more files hold per-query match counts over
the first --match-hosts molecules of znp50k.smi that vesk reads, each query being a line of queries.txt:

- `match.txt` (the compare.py "match" job): the query's heavy-atom graph as a pattern of `*` atoms and `*` bonds
  (its hydrogen atoms left out, as RDKit's reader drops them); `all` counts every match (each symmetric image
  one), `hosts` the hosts with at least one;
- `substructure.txt` (the "substructure" jobs): the same heavy-atom graph, each atom its element, charge and
  total hydrogen count (the dropped hydrogen atoms included), each bond its order, or aromatic when it lies in an
  aromatic system (`all`, `hosts`); then the same with the hydrogen counts left open (`all_h_open`,
  `hosts_h_open`): with exact counts few queries occur in these hosts.

compare.py reads its molecules with RDKit; here vesk reads every line itself, so a count may differ from
RDKit's where the two perceive aromaticity differently, but every count is vesk's own answer and shows any change
in it. With 4 processes a snapshot of every set takes a minute or two. The second form prints, set by set, every
line whose fields differ (at most --show per set), then the number of differences per set and field; it exits
with 1 when there is any.
"""

import argparse
import collections
import multiprocessing
import pathlib
import sys
import time

DEFAULT_DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "molecules"
MATCH_SETS = ("match", "substructure")


def read_lines(path: pathlib.Path) -> list[tuple[str, str]]:
    """(SMILES, name) of each non-empty line; the name is the rest of the line, tabs and spaces alike."""
    out = []
    with path.open() as f:
        for line in f:
            parts = line.split(None, 1)
            if parts:
                out.append((parts[0], parts[1].strip() if len(parts) > 1 else ""))
    return out


def _error(e: Exception) -> str:
    return f"{type(e).__name__}: {e}".replace("\t", " ").replace("\n", " ")


def _lit(form) -> str:
    try:
        return str(form.as_lit())
    except Exception:  # noqa: BLE001 - an open field is written as its form
        return repr(form)


# Patterns are parsed once per worker.
_patterns: dict[str, object] = {}


def _matched(atom: str, host) -> int:
    """How many host atoms the one-atom pattern `atom` matches."""
    from vesk import Molecule

    pattern = _patterns.get(atom)
    if pattern is None:
        pattern = _patterns[atom] = Molecule.parse('{:atoms ["%s"]}' % atom)
    return len(pattern.substructure_matches(host))


def ring_field(m, most_per_atom: int = 1000) -> str:
    """Relevant rings per size, from each atom's count of the rings of each size it lies in. An atom in more than
    `most_per_atom` rings of one size (long tubes) leaves that size's count unknown: `?`."""
    ring_atoms = _matched("*#R+", m)
    total, sizes = 0, []
    for s in range(3, ring_atoms + 1):
        remaining = _matched(f"*#R({s})+", m)
        memberships, k = 0, 0
        while remaining > 0 and k < most_per_atom:
            k += 1
            n = _matched(f"*#R({s}){k}", m)
            memberships += k * n
            remaining -= n
        if remaining > 0:
            sizes.append(f"{s}:?")
            total = None
        elif memberships:
            count, rest = divmod(memberships, s)
            sizes.append(f"{s}:{count}" + (f"+{rest}/{s}" if rest else ""))
            total = None if total is None else total + count
    return " ".join(["?" if total is None else str(total)] + sizes)


def aromatic_field(m) -> str:
    systems = sorted((sorted(s.atom_ids), _lit(s.electrons)) for s in m.aromatic_systems)
    return " ".join(f"{','.join(map(str, atoms))}/{electrons.replace(' ', '')}" for atoms, electrons in systems)


def atoms_field(m) -> str:
    out = []
    for a in m.atoms:
        u = a.unpaired_electrons
        try:
            lit = u.as_lit()
            unpaired = f"{lit.count}^{lit.multiplicity}"
        except Exception:  # noqa: BLE001 - open unpaired electrons are written as their form
            unpaired = repr(u)
        out.append(f"{_lit(a.charge)},{_lit(a.implicit_hydrogens)},{_lit(a.lone_pairs)},{unpaired}")
    return " ".join(out)


def molecule_line(item: tuple[int, str, str]) -> str:
    from vesk import CanonicalizeLevel, Molecule

    index, smiles, name = item
    head = f"{index}\t{smiles} {name}".rstrip()
    try:
        m = Molecule.from_smiles(smiles)
    except Exception as e:  # noqa: BLE001 - the refusal is the answer
        return f"{head}\tread={_error(e)}"
    fields = []
    for key, compute in (("canon", lambda: m.canonicalize_by(CanonicalizeLevel.Full).render()),
                         ("rings", lambda: ring_field(m)), ("arom", lambda: aromatic_field(m)),
                         ("atoms", lambda: atoms_field(m))):
        try:
            value = compute()
        except Exception as e:  # noqa: BLE001 - the failure is the answer
            value = "!" + _error(e)
        fields.append(f"{key}={value}")
    return "\t".join([head] + fields)


def molecule_chunk(chunk):
    return [molecule_line(item) for item in chunk]


_hosts: list = []


def _init_hosts(smiles: list[str], limit: int) -> None:
    """Reads the first `limit` hosts vesk accepts, in each worker."""
    from vesk import Molecule

    global _hosts
    _hosts = []
    for s in smiles:
        if len(_hosts) >= limit:
            break
        try:
            _hosts.append(Molecule.from_smiles(s))
        except Exception:  # noqa: BLE001 - a line vesk refuses is not a host
            pass


def _counts(pattern) -> str:
    total = hosts = 0
    for h in _hosts:
        n = len(pattern.substructure_matches(h))
        total += n
        hosts += n > 0
    return f"{total} {hosts}"


def _symbol(atom) -> str:
    try:
        return atom.element.as_lit().symbol
    except Exception:  # noqa: BLE001 - an open element is no hydrogen
        return "*"


def _heavy_graph(m):
    """The atoms of `m` other than hydrogens bonded to one atom (RDKit's reader drops them), the hydrogens so
    dropped per kept atom, and the bonds between kept atoms, positions renumbered over the kept atoms."""
    degree = collections.Counter(x for b in m.bonds for x in b.atom_ids)
    dropped = {a.id for a in m.atoms if _symbol(a) == "H" and degree[a.id] == 1}
    keep = [a for a in m.atoms if a.id not in dropped]
    position = {a.id: i for i, a in enumerate(keep)}
    hydrogens = collections.Counter()
    bonds = []
    for b in m.bonds:
        x, y = b.atom_ids
        if x in dropped or y in dropped:
            hydrogens[y if x in dropped else x] += 1
        else:
            bonds.append((b, position[x], position[y]))
    return keep, hydrogens, bonds


def _wildcard(m):
    """The heavy-atom graph of `m` as a pattern of `*` atoms and `*` bonds (the "match" job)."""
    from vesk import Molecule

    keep, _, bonds = _heavy_graph(m)
    return Molecule.parse("{:atoms [" + " ".join(['"*"'] * len(keep)) + "] :bonds ["
                          + " ".join(f'[{x} {y} "*"]' for _, x, y in bonds) + "]}")


def _element_pattern(m, open_h: bool):
    """The heavy-atom graph of `m` as the "substructure" job's pattern: each atom its element, charge and total
    hydrogen count (dropped hydrogen atoms included; left open with `open_h`), each bond its order and whether it
    lies in an aromatic system ("1#a") or not."""
    from vesk import Molecule

    keep, hydrogens, bonds = _heavy_graph(m)
    system = {atom: k for k, s in enumerate(m.aromatic_systems) for atom in s.atom_ids}
    atoms = []
    for a in keep:
        charge = int(a.charge.as_lit())
        text = f"{_symbol(a)}#c{ {0: '0', 1: '+', -1: '-'}.get(charge, f'{charge:+d}')}"
        if not open_h:
            text += f"#h{int(a.implicit_hydrogens.as_lit()) + hydrogens[a.id]}"
        atoms.append(f'"{text}"')
    edges = []
    for b, x, y in bonds:
        i, j = b.atom_ids
        aromatic = i in system and system[i] == system.get(j)
        edges.append(f'[{x} {y} "{"1#a" if aromatic else str(int(b.order.as_lit())) + "#a!"}"]')
    return Molecule.parse("{:atoms [" + " ".join(atoms) + "] :bonds [" + " ".join(edges) + "]}")


def query_line(job: str, item: tuple[int, str, str]) -> str:
    from vesk import Molecule

    index, smiles, _ = item
    head = f"{index}\t{smiles}"
    try:
        m = Molecule.from_smiles(smiles)
    except Exception as e:  # noqa: BLE001 - the refusal is the answer
        return f"{head}\tread={_error(e)}"
    if job == "match":
        variants = [("", lambda: _wildcard(m))]
    else:
        variants = [("", lambda: _element_pattern(m, False)), ("_h_open", lambda: _element_pattern(m, True))]
    fields = []
    for suffix, build in variants:
        try:
            total, hosts = _counts(build()).split()
            fields += [f"all{suffix}={total}", f"hosts{suffix}={hosts}"]
        except Exception as e:  # noqa: BLE001 - the failure is the answer
            fields.append(f"all{suffix}=!{_error(e)}")
    return "\t".join([head] + fields)


def query_chunk(args):
    job, chunk = args
    return [query_line(job, item) for item in chunk]


def chunks(items: list, size: int) -> list[list]:
    return [items[i:i + size] for i in range(0, len(items), size)]


def snapshot(args) -> int:
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    files = sorted(args.data.glob("*.smi")) + [args.data / "queries.txt"]
    wanted = set(args.sets or [])
    queries = [(i + 1, s, n) for i, (s, n) in enumerate(read_lines(args.data / "queries.txt"))]
    hosts = [s for s, _ in read_lines(args.data / "znp50k.smi")]
    start = time.perf_counter()
    with multiprocessing.Pool(args.processes) as pool:
        for path in files:
            if wanted and path.stem not in wanted:
                continue
            t0 = time.perf_counter()
            items = [(i + 1, s, n) for i, (s, n) in enumerate(read_lines(path))]
            lines = [line for part in pool.imap(molecule_chunk, chunks(items, 200)) for line in part]
            (out / f"{path.stem}.txt").write_text("\n".join(lines) + "\n")
            print(f"{path.stem:<16} {len(lines):>7} lines {time.perf_counter() - t0:>8.1f} s", flush=True)
    # The match jobs need the hosts in every worker: a pool of their own.
    jobs = [job for job in MATCH_SETS if not wanted or job in wanted]
    if jobs:
        with multiprocessing.Pool(args.processes, _init_hosts, (hosts, args.match_hosts)) as pool:
            for job in jobs:
                t0 = time.perf_counter()
                lines = [line for part in pool.imap(query_chunk, [(job, c) for c in chunks(queries, 2)])
                         for line in part]
                (out / f"{job}.txt").write_text("\n".join(lines) + "\n")
                print(f"{job:<16} {len(lines):>7} lines {time.perf_counter() - t0:>8.1f} s", flush=True)
    print(f"{'total':<16} {'':>13} {time.perf_counter() - start:>8.1f} s")
    return 0


def read_snapshot(path: pathlib.Path) -> dict[str, tuple[str, dict[str, str]]]:
    """Line number -> (name, fields) of one snapshot file."""
    out = {}
    for line in path.read_text().splitlines():
        index, name, *rest = line.split("\t")
        out[index] = (name, dict(field.split("=", 1) for field in rest))
    return out


def compare(a_dir: pathlib.Path, b_dir: pathlib.Path, show: int) -> int:
    summary = collections.Counter()
    names = sorted({p.name for p in a_dir.glob("*.txt")} | {p.name for p in b_dir.glob("*.txt")})
    for file in names:
        if not (a_dir / file).is_file() or not (b_dir / file).is_file():
            print(f"== {file}: only in {a_dir if (a_dir / file).is_file() else b_dir}")
            summary[(file, "file")] += 1
            continue
        a, b = read_snapshot(a_dir / file), read_snapshot(b_dir / file)
        shown = 0
        for index in sorted(a.keys() | b.keys(), key=int):
            name, fa = a.get(index, ("", {}))
            fb = b.get(index, (name, {}))[1]
            keys = [k for k in dict.fromkeys([*fa, *fb]) if fa.get(k) != fb.get(k)]
            for k in keys:
                summary[(file, k)] += 1
            if keys and shown < show:
                if shown == 0:
                    print(f"== {file}")
                shown += 1
                for k in keys:
                    va, vb = fa.get(k, "(none)"), fb.get(k, "(none)")
                    at = next((i for i, (x, y) in enumerate(zip(va, vb)) if x != y), min(len(va), len(vb)))
                    print(f"{index} {name} {k} (from character {at})\n  A: {va}\n  B: {vb}")
    print("\nDifferences per set and field:" if summary else "No differences.")
    for (file, key), n in sorted(summary.items()):
        print(f"  {file:<24} {key:<16} {n}")
    return 1 if summary else 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    ap.add_argument("out", nargs="?", help="folder the snapshot is written to")
    ap.add_argument("--compare", nargs=2, metavar=("DIR_A", "DIR_B"), help="compare two snapshots")
    ap.add_argument("--show", type=int, default=10**9, help="at most this many differing lines per set")
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA, help="the molecule sets")
    ap.add_argument("--sets", nargs="*", help="only these sets (file stems, or match, substructure)")
    ap.add_argument("--processes", type=int, default=4, choices=range(1, 5), help="worker processes (1 to 4)")
    ap.add_argument("--match-hosts", type=int, default=1000, help="hosts of the match jobs")
    args = ap.parse_args()
    if args.compare:
        return compare(pathlib.Path(args.compare[0]), pathlib.Path(args.compare[1]), args.show)
    if not args.out:
        ap.error("give OUT_DIR or --compare DIR_A DIR_B")
    return snapshot(args)


if __name__ == "__main__":
    sys.exit(main())
