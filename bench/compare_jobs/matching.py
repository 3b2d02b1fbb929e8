"""Matching jobs: subgraphs (ESU), the graph matcher, molecule substructures and the match list from Python.

The "match" job times the VF2-RDKit matcher of the graph layer against RDKit's
substructure matcher doing the same job: RDKit parses queries.txt and the first
--match-hosts molecules of znp50k.smi; each query becomes an all-wildcard
pattern (atoms *, bonds ~) and RDKit counts GetSubstructMatches(q,
uniquify=False, maxMatches=10**9) over every host, while the native
vf2rdkit_match_tool executable (built with -DVESK_BUILD_BENCH=ON) counts the
matches of the same graphs with predicates that accept everything. The
per-query counts must agree; the job fails when they do not.

The "substructure" job times molecule-level substructure matching (the native
substructure_tool, through vesk::ir::visit_substructure_matches with the
VF2-RDKit search) against RDKit on queries.txt and the first --match-hosts
molecules of znp50k.smi, both kekulised by RDKit with their aromatic flags
kept. One conversion turns each RDKit molecule into a vesk molecule: atoms
carry element, formal charge and total hydrogen count (RDKit's H count,
neighbour hydrogens included) as literal values; bonds carry their Kekulé order
and the Aromatic constraint of RDKit's flag; a host also gets one aromatic
system per connected set of aromatic bonds, so its structure derives the flag
it stores. RDKit's queries test the same predicates: atoms [#Z;+c;Hh], bonds -,
= or #, and the flag as a bond property compared through
SubstructMatchParameters.bondProperties. "first" stops at the first match of
each (query, host) pair (GetSubstructMatch), "all" finds every match
(GetSubstructMatches, uniquify=False, maxMatches=10**9). Per-query counts must
agree before any time is printed.

The "match_list" job times the match list from Python
(Molecule.substructure_matches, one MoleculeCorrespondence per match) against
RDKit's GetSubstructMatches(uniquify=False) over every shared set: few-match
patterns (queries.txt, over the first --match-hosts molecules read as for the
"substructure_py" job) and many-match patterns (an aromatic carbon, an aromatic
bond, a carbon, an oxygen, a carbonyl, over the first --limit molecules as each
toolkit reads the SMILES) apart, with the time per match on each side;
per-pattern counts are compared.
"""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from harness import best_time, graph_lines, native_executable, read_smiles


def run_esu(smiles: list[str], repeat: int, limit: int) -> int:
    """Connected subgraphs of 1 .. limit bonds: vesk's ESU against RDKit's FindAllSubgraphsOfLengthMToN.

    RDKit parses the SMILES and exports each heavy-atom graph as an edge list to the native helper, so that
    both sides enumerate the same graphs; the helper enumerates with vesk and times itself. Counts are compared molecule
    by molecule before any time is printed.
    """
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    exe = native_executable("esu_edges")
    mols = [m for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]
    if exe is None:
        print(f"{'esu':<10} {len(mols):>7} {'—':>10} {'':>10} {'skipped':>8}  (build bench/native/esu_edges first)")
        return 0

    def rdkit_all():
        return [Chem.FindAllSubgraphsOfLengthMToN(m, 1, limit) for m in mols]

    rdkit_counts = [sum(len(paths) for paths in per_length) for per_length in rdkit_all()]
    t_rdkit = best_time(rdkit_all, repeat)

    with tempfile.NamedTemporaryFile("w", suffix=".edges", delete=False) as f:
        f.write("\n".join(graph_lines(mols)) + "\n")
        path = f.name
    try:
        out = subprocess.run([str(exe), path, str(limit), str(repeat)], check=True, capture_output=True, text=True)
    finally:
        os.unlink(path)
    result = json.loads(out.stdout)
    mismatches = [i for i, (a, b) in enumerate(zip(result["counts"], rdkit_counts)) if a != b]
    if len(result["counts"]) != len(rdkit_counts) or mismatches:
        i = mismatches[0] if mismatches else -1
        print(f"esu: counts differ ({len(mismatches)} molecules), first at {i}: "
              f"vesk {result['counts'][i]} rdkit {rdkit_counts[i]} {Chem.MolToSmiles(mols[i])}", file=sys.stderr)
        return 1
    total = sum(rdkit_counts)
    print(f"{'esu k=' + str(limit):<10} {len(mols):>7} {result['collect_seconds']:>10.3f} {t_rdkit:>10.3f} "
          f"{result['collect_seconds'] / t_rdkit:>8.3f}  ({total} subgraphs, counts equal; vesk keeping each list)")
    print(f"{'esu k=' + str(limit):<10} {len(mols):>7} {result['count_seconds']:>10.3f} {t_rdkit:>10.3f} "
          f"{result['count_seconds'] / t_rdkit:>8.3f}  (vesk counting only)")
    return 0


def run_match(args) -> int:
    """VF2-RDKit (native, trivial predicates) against RDKit on wildcard queries."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    exe = native_executable("vf2rdkit_match_tool")
    if exe is None:
        print(f"{'match':<10} {'—':>7}  (configure with -DVESK_BUILD_BENCH=ON and build vf2rdkit_match_tool first)")
        return 0
    queries = [m for m in (Chem.MolFromSmiles(s) for s in read_smiles(args.data / "queries.txt", 10**9)) if m]
    hosts = [m for m in (Chem.MolFromSmiles(s) for s in read_smiles(args.data / "znp50k.smi", args.match_hosts)) if m]
    params = Chem.AdjustQueryParameters.NoAdjustments()
    params.makeAtomsGeneric = True
    params.makeBondsGeneric = True
    wildcard = [Chem.AdjustQueryProperties(q, params) for q in queries]

    def rdkit_counts():
        return [sum(len(h.GetSubstructMatches(q, uniquify=False, maxMatches=10**9)) for h in hosts) for q in wildcard]

    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(f"queries {len(queries)}\n" + "\n".join(graph_lines(queries)) + "\n")
        f.write(f"hosts {len(hosts)}\n" + "\n".join(graph_lines(hosts)) + "\n")
        path = f.name
    out = subprocess.run([str(exe), path, str(args.repeat)], capture_output=True, text=True, check=True).stdout
    pathlib.Path(path).unlink()
    vesk_counts = [int(line.split()[1]) for line in out.splitlines() if line.startswith("count ")]
    t_vesk = float(next(line.split()[1] for line in out.splitlines() if line.startswith("seconds ")))

    best = float("inf")
    counts = None
    for _ in range(args.repeat):
        t0 = time.perf_counter()
        counts = rdkit_counts()
        best = min(best, time.perf_counter() - t0)
    pairs = len(queries) * len(hosts)
    if counts != vesk_counts:
        bad = [i for i, (a, b) in enumerate(zip(counts, vesk_counts)) if a != b]
        print(f"match: counts differ for {len(bad)} of {len(queries)} queries, first: query {bad[0] if bad else '?'} "
              f"rdkit {counts[bad[0]] if bad else '?'} vesk {vesk_counts[bad[0]] if bad else '?'}", file=sys.stderr)
        return 1
    print(f"{'match':<10} {pairs:>7} {t_vesk:>10.3f} {best:>10.3f} {t_vesk / best:>8.2f}  "
          f"({len(queries)} queries x {len(hosts)} hosts, {sum(counts)} matches, counts agree)")
    return 0


def _substructure_molecules(smiles, limit=None):
    """RDKit's sanitised, kekulised molecules (aromatic flags kept); molecules
    with bonds other than single, double or triple are left out."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    orders = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3}
    out = []
    for s in smiles:
        m = Chem.MolFromSmiles(s)
        if m is None:
            continue
        try:
            Chem.Kekulize(m, clearAromaticFlags=False)
        except Exception:  # noqa: BLE001 - a molecule RDKit cannot kekulise is left out
            continue
        if any(b.GetBondType() not in orders for b in m.GetBonds()):
            continue
        for b in m.GetBonds():
            b.SetIntProp("aromatic", int(b.GetIsAromatic()))
        out.append(m)
        if limit is not None and len(out) >= limit:
            break
    return out


def _substructure_line(m, open_h: bool = False) -> str:
    """One molecule for substructure_tool; `open_h` writes -1 (open) for every
    hydrogen count."""
    orders = {"SINGLE": 1, "DOUBLE": 2, "TRIPLE": 3}
    atoms = " ".join(
        f"{a.GetAtomicNum()} {a.GetFormalCharge()} {-1 if open_h else a.GetTotalNumHs(True)}" for a in m.GetAtoms()
    )
    bonds = " ".join(
        f"{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} {orders[str(b.GetBondType())]} {int(b.GetIsAromatic())}"
        for b in m.GetBonds()
    )
    return f"{m.GetNumAtoms()} {m.GetNumBonds()} {atoms} {bonds}"


def _substructure_query(m, open_h: bool = False):
    """The RDKit query testing the same predicates as the vesk pattern."""
    from rdkit import Chem

    q = Chem.RWMol(m)
    for a in m.GetAtoms():
        h = "" if open_h else f";H{a.GetTotalNumHs(True)}"
        q.ReplaceAtom(a.GetIdx(), Chem.AtomFromSmarts(f"[#{a.GetAtomicNum()};{a.GetFormalCharge():+d}{h}]"))
    symbols = {Chem.BondType.SINGLE: "-", Chem.BondType.DOUBLE: "=", Chem.BondType.TRIPLE: "#"}
    for b in m.GetBonds():
        q.ReplaceBond(b.GetIdx(), Chem.BondFromSmarts(symbols[b.GetBondType()]))
        q.GetBondWithIdx(b.GetIdx()).SetIntProp("aromatic", int(b.GetIsAromatic()))
    return q.GetMol()


def run_substructure(args) -> int:
    from rdkit import Chem

    tool = native_executable("substructure_tool")
    if tool is None:
        print(f"{'substr':<10} {'—':>7}  (configure with -DVESK_BUILD_BENCH=ON and build substructure_tool first)")
        return 0
    queries = _substructure_molecules(read_smiles(args.data / "queries.txt", 10**9))
    hosts = _substructure_molecules(read_smiles(args.data / "znp50k.smi", 10**9), args.match_hosts)
    first_params = Chem.SubstructMatchParameters()
    first_params.bondProperties = ["aromatic"]
    all_params = Chem.SubstructMatchParameters()
    all_params.bondProperties = ["aromatic"]
    all_params.uniquify = False
    all_params.maxMatches = 10**9
    pairs = len(queries) * len(hosts)
    # Exact hydrogen counts (the stated conversion), then the same with the
    # queries' hydrogen counts left open, which lets most queries match.
    for open_h, tag in ((False, ""), (True, " H open")):
        rd_queries = [_substructure_query(q, open_h) for q in queries]

        def rdkit_first():
            return [sum(1 for h in hosts if h.GetSubstructMatch(q, first_params)) for q in rd_queries]

        def rdkit_all():
            return [sum(len(h.GetSubstructMatches(q, all_params)) for h in hosts) for q in rd_queries]

        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(f"queries {len(queries)}\n" + "\n".join(_substructure_line(q, open_h) for q in queries) + "\n")
            f.write(f"hosts {len(hosts)}\n" + "\n".join(_substructure_line(h) for h in hosts) + "\n")
            path = f.name
        out = subprocess.run([str(tool), "match", path, str(args.repeat)], capture_output=True, text=True,
                             check=True).stdout
        pathlib.Path(path).unlink()
        lines = out.splitlines()
        v_first = [int(line.split()[1]) for line in lines if line.startswith("first ")]
        v_all = [int(line.split()[1]) for line in lines if line.startswith("all ")]
        fields = {line.split()[0]: float(line.split()[1]) for line in lines if "_seconds " in line}

        # The counts of one run, then the best time.
        results = {name: (fn(), best_time(fn, args.repeat))
                   for name, fn in (("first", rdkit_first), ("all", rdkit_all))}
        for name, v_counts in (("first", v_first), ("all", v_all)):
            counts = results[name][0]
            if counts != v_counts:
                bad = [i for i, (a, b) in enumerate(zip(counts, v_counts)) if a != b]
                i = bad[0] if bad else -1
                print(f"substructure{tag} {name}: counts differ for {len(bad)} of {len(queries)} queries, first: "
                      f"query {i} {Chem.MolToSmiles(queries[i]) if bad else ''} rdkit {counts[i] if bad else '?'} "
                      f"vesk {v_counts[i] if bad else '?'}", file=sys.stderr)
                return 1
        for name, key, which in (("substr1", "first_seconds", "first"), ("substr*", "all_seconds", "all")):
            t_vesk = fields[key]
            best = results[which][1]
            print(f"{name + tag:<10} {pairs:>7} {t_vesk:>10.3f} {best:>10.3f} {t_vesk / best:>8.2f}")
        print(f"{'':<10} {len(queries)} queries x {len(hosts)} hosts; {sum(v_first)} pairs with a match, "
              f"{sum(v_all)} matches, counts agree; vesk incidence encoding, all matches: "
              f"{fields['incidence_all_seconds']:.3f} s")
    return 0


def run_substructure_py(args) -> int:
    """Molecule.substructure_matches through the Python module against RDKit's
    GetSubstructMatches on the molecules of the "substructure" job: both sides
    read the same Kekule SMILES written by RDKit; RDKit's queries test element,
    charge, total hydrogen count, bond order and the aromatic flag, the
    predicates a vesk pattern read from SMILES carries. Every match is found
    on both sides (uniquify=False); the per-query counts are compared and the
    number of queries whose counts differ is printed."""
    from rdkit import Chem

    from vesk._native import Molecule

    def vesk_of(m):
        try:
            return Molecule.from_smiles(Chem.MolToSmiles(m, kekuleSmiles=True, canonical=False))
        except Exception:  # noqa: BLE001 - a molecule vesk refuses is left out on both sides
            return None

    queries = [(q, vesk_of(q)) for q in _substructure_molecules(read_smiles(args.data / "queries.txt", 10**9))]
    hosts = [(h, vesk_of(h)) for h in _substructure_molecules(read_smiles(args.data / "znp50k.smi", 10**9),
                                                               args.match_hosts)]
    hosts = [(h, v) for h, v in hosts if v is not None]
    params = Chem.SubstructMatchParameters()
    params.bondProperties = ["aromatic"]
    params.uniquify = False
    params.maxMatches = 10**9
    # queries.txt (with exact hydrogen counts few queries occur in these
    # hosts), then the hosts searched in each other, where every molecule at
    # least finds itself once per automorphism.
    sets = (("queries", [(_substructure_query(q), v) for q, v in queries if v is not None]),
            ("hosts", [(_substructure_query(h), v) for h, v in hosts]))
    for tag, patterns in sets:
        def rdkit_all():
            return [sum(len(h.GetSubstructMatches(q, params)) for h, _ in hosts) for q, _ in patterns]

        def vesk_all():
            return [sum(len(v.substructure_matches(vh)) for _, vh in hosts) for _, v in patterns]

        r_counts, v_counts = rdkit_all(), vesk_all()
        t_rdkit, t_vesk = best_time(rdkit_all, args.repeat), best_time(vesk_all, args.repeat)
        differ = [i for i, (a, b) in enumerate(zip(r_counts, v_counts)) if a != b]
        print(f"{'substr_py ' + tag:<18} {len(patterns) * len(hosts):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} "
              f"{t_vesk / t_rdkit:>8.2f}")
        print(f"{'':<18} {len(patterns)} patterns x {len(hosts)} hosts; {sum(v_counts)} vesk matches, "
              f"{sum(r_counts)} RDKit matches; counts differ for {len(differ)} patterns"
              + (f", first: {Chem.MolToSmiles(patterns[differ[0]][0])} rdkit {r_counts[differ[0]]} "
                 f"vesk {v_counts[differ[0]]}" if differ else ""))
    return 0


# Patterns of one or two atoms that many host atoms take, as a vesk document
# and the RDKit SMARTS asking the same (counts are compared per pattern).
MATCH_LIST_MANY = [
    ('{:atoms ["C#a+"]}', "c"),
    ('{:atoms ["C#a+" "C#a+"] :bonds [[0 1 "1#a"]]}', "c:c"),
    ('{:atoms ["C"]}', "[#6]"),
    ('{:atoms ["O"]}', "[#8]"),
    ('{:atoms ["C" "O"] :bonds [[0 1 "2"]]}', "[#6]=[#8]"),
]


MATCH_LIST_SETS = ["znp50k.smi", "chembl20_chiral.smi", "chembl_rings.smi", "canon_long.smi", "past_problems.smi"]


def run_match_list(args) -> int:
    """The cost of the match list from Python: Molecule.substructure_matches
    against RDKit's GetSubstructMatches(uniquify=False) over the first
    --match-hosts molecules of every shared set. Few-match patterns are the
    queries of queries.txt over the molecules of the "substructure_py" job
    (element, charge, hydrogen count, order and aromatic flag, as in that job:
    most pairs have no match); many-match patterns are MATCH_LIST_MANY (an
    aromatic carbon, an aromatic bond, a carbon, an oxygen, a carbonyl) over
    the first --limit molecules of the set, as each toolkit reads the SMILES,
    found dozens of times per host. Each line
    gives the time of every pattern over every host, the ratio, the matches
    and the time per match on each side; counts must agree per pattern."""
    from rdkit import Chem

    from vesk._native import Molecule

    def vesk_of(m):
        try:
            return Molecule.from_smiles(Chem.MolToSmiles(m, kekuleSmiles=True, canonical=False))
        except Exception:  # noqa: BLE001 - a molecule vesk refuses is left out on both sides
            return None

    few_params = Chem.SubstructMatchParameters()
    few_params.bondProperties = ["aromatic"]
    few_params.uniquify = False
    few_params.maxMatches = 10**9
    many_params = Chem.SubstructMatchParameters()
    many_params.uniquify = False
    many_params.maxMatches = 10**9
    queries = [(q, vesk_of(q)) for q in _substructure_molecules(read_smiles(args.data / "queries.txt", 10**9))]
    few = [(_substructure_query(q), v) for q, v in queries if v is not None]
    many = [(Chem.MolFromSmarts(smarts), Molecule.parse(doc)) for doc, smarts in MATCH_LIST_MANY]
    totals = {"few": [0.0, 0.0, 0, 0], "many": [0.0, 0.0, 0, 0]}
    for name in MATCH_LIST_SETS:
        path = args.data / name
        if not path.exists():
            continue
        smiles = read_smiles(path, args.limit)
        few_hosts = [(h, vesk_of(h)) for h in _substructure_molecules(smiles, args.match_hosts)]
        few_hosts = [(h, v) for h, v in few_hosts if v is not None]
        many_hosts = []
        for s in smiles:
            try:
                v = Molecule.from_smiles(s)
            except Exception:  # noqa: BLE001 - a molecule vesk refuses is left out on both sides
                continue
            r = Chem.MolFromSmiles(s)
            if r is not None:
                many_hosts.append((r, v))
        # Many-match patterns: each over the hosts where both toolkits count
        # the same matches (their aromaticity models differ on a few), so
        # that both sides do the same work.
        many_pairs = [[(h, v) for h, v in many_hosts
                       if len(h.GetSubstructMatches(q, many_params)) == len(p.substructure_matches(v))]
                      for q, p in many]
        left_out = len(many) * len(many_hosts) - sum(len(hs) for hs in many_pairs)
        for tag, patterns, params, host_lists in (("few", few, few_params, [few_hosts] * len(few)),
                                                  ("many", many, many_params, many_pairs)):
            def rdkit_all():
                return [sum(len(h.GetSubstructMatches(q, params)) for h, _ in hs)
                        for (q, _), hs in zip(patterns, host_lists)]

            def vesk_all():
                return [sum(len(v.substructure_matches(vh)) for _, vh in hs)
                        for (_, v), hs in zip(patterns, host_lists)]

            r_counts, v_counts = rdkit_all(), vesk_all()
            differ = [i for i, (a, b) in enumerate(zip(r_counts, v_counts)) if a != b]
            t_rdkit, t_vesk = best_time(rdkit_all, args.repeat), best_time(vesk_all, args.repeat)
            n = max(sum(v_counts), 1)
            totals[tag][0] += t_vesk
            totals[tag][1] += t_rdkit
            totals[tag][2] += sum(v_counts)
            totals[tag][3] += sum(len(hs) for hs in host_lists)
            label = f"match_list {tag} {name.split('.')[0]}"
            print(f"{label:<34} {sum(len(hs) for hs in host_lists):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} "
                  f"{t_vesk / t_rdkit:>8.2f}   {sum(v_counts)} matches, {1e6 * t_vesk / n:.2f} us against "
                  f"{1e6 * t_rdkit / max(sum(r_counts), 1):.2f} us a match; counts differ for {len(differ)} of "
                  f"{len(patterns)} patterns"
                  + (f", first: {Chem.MolToSmarts(patterns[differ[0]][0])} rdkit {r_counts[differ[0]]} "
                     f"vesk {v_counts[differ[0]]}" if differ else "")
                  + (f"; {left_out} (pattern, host) pairs whose counts differ left out" if tag == "many" else ""))
    for tag, (t_vesk, t_rdkit, count, pairs) in totals.items():
        if t_rdkit > 0:
            print(f"{'match_list ' + tag + ' (all sets)':<34} {pairs:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} "
                  f"{t_vesk / t_rdkit:>8.2f}   {count} matches")
    return 0
