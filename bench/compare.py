"""Side-by-side timing of vesk and RDKit on the same molecules.

    python bench/compare.py [--data DIR] [--file NAME] [--limit N] [--repeat R] [--esu-limit K]
                            [--match-hosts N] [--ring-size N] [job ...]

Each job is one task done by both toolkits on the same inputs in one run; the
harness prints both times and the ratio vesk/RDKit (below 1 means vesk is
faster). A job whose vesk side does not exist yet is reported and skipped.

The "match" job times the VF2-RDKit matcher of the graph layer against RDKit's
substructure matcher doing the same job: RDKit parses queries.txt and the first
--match-hosts molecules of znp50k.smi; each query becomes an all-wildcard
pattern (atoms *, bonds ~) and RDKit counts GetSubstructMatches(q,
uniquify=False, maxMatches=10**9) over every host, while the native
match_compare executable (built with -DVESK_BUILD_BENCH=ON) counts the matches
of the same graphs with predicates that accept everything. The per-query counts
must agree; the job fails when they do not.

The "substructure" job times molecule-level substructure matching (the native
substructure_tool, through vesk::ir::visit_substructure_matches with the
VF2-RDKit search) against RDKit on queries.txt and the first --match-hosts
molecules of znp50k.smi, both kekulised by RDKit with their aromatic flags
kept. One conversion turns each RDKit molecule into a vesk molecule: atoms carry
element, formal charge and total hydrogen count (RDKit's H count, neighbour
hydrogens included) as literal values; bonds carry their Kekulé order and the
Aromatic constraint of RDKit's flag; a host also gets one aromatic system per
connected set of aromatic bonds, so its structure derives the flag it stores.
RDKit's queries test the same predicates: atoms [#Z;+c;Hh], bonds -, = or #,
and the flag as a bond property compared through
SubstructMatchParameters.bondProperties. "first" stops at the first match of
each (query, host) pair (GetSubstructMatch), "all" finds every match
(GetSubstructMatches, uniquify=False, maxMatches=10**9). Per-query counts must
agree before any time is printed.

The "match_list" job times the match list from Python (Molecule.substructure_matches,
one MoleculeCorrespondence per match) against RDKit's GetSubstructMatches(uniquify=False)
over every shared set: few-match patterns (queries.txt, over the first
--match-hosts molecules read as for the "substructure_py" job) and many-match
patterns (an aromatic carbon, an aromatic bond, a carbon, an oxygen, a
carbonyl, over the first --limit molecules as each toolkit reads the SMILES)
apart, with the time per match on each side; per-pattern counts are compared.

The "ringset" job times Molecule::rings (relevant cycles up to --ring-size
atoms, ring graph and per-atom and per-bond ring lists) against RDKit's ring
families on the same kekulised molecules.

The "molecule" job times building molecules from entries (the native
molecule_tool, fed atoms and bonds that RDKit exported) against RDKit's
Chem.Mol(binary), and prints the time to copy a molecule.

The "counts" job times valence completion: the counts valence source (SMILES
table) in the native counts_tool, over the molecules RDKit parsed, kekulised
and exported (hydrogen counts open except where RDKit fixes them), against
RDKit's UpdatePropertyCache(strict=False) on cleared copies of the same
molecules (CPU time, net of the Python call per molecule); it also prints how often vesk's most saturated candidate has
RDKit's hydrogen count. Line "counts" leaves lone pairs and unpaired
electrons open (radical states are candidates too); line "counts_nr" fixes
the unpaired electrons at 0, as the organic subset of SMILES does.

The "admission" job times valence admission on molecules vesk read itself,
on every shared set: the native counts_tool reads and lifts the SMILES outside
its clock and times the SMILES model's valence admission (each outcome
dropped before the next molecule), in CPU time, against RDKit's
UpdatePropertyCache(strict=False) over cleared copies of the same SMILES
parsed unsanitised, in CPU time net of one Python method call per molecule
(the same loop calling GetNumAtoms); the goal is at most 0.5.

The "aromaticity" job times the aromaticity step: the native aromaticity_tool
lifts every SMILES with vesk's reader and admits valence candidates (counts
source, SMILES table) outside its clock, then times the Daylight model's
selection (relevant rings, Hückel systems, choice of candidates); RDKit parses
the same SMILES unsanitised, updates its property caches, and is timed on
Kekulize + SetAromaticity over copies made before its clock runs.

The "stereo" job times the whole stereo step (perception plus the stereo
policies, every policy Keep so that no finding ends a molecule early) in the
native stereo_tool, over chembl20_chiral.smi as lifted by vesk's SMILES reader,
against RDKit's AssignStereochemistry(cleanIt=True, force=True) on fresh copies
of the same molecules parsed by RDKit.

The "split" job times splitting molecules into connected components (the
native split_tool, over the molecules RDKit exported as for the "molecule"
job) against RDKit's GetMolFrags(asMols=True), and prints the time to split
one molecule of 2,000 waters.

The "reaction" job applies an amide coupling (carboxylic acid plus amine, the
hydroxyl O leaving) to reactant pairs picked from the molecule file: vesk's
react_all in the native reaction_tool against RDKit's RunReactants, pair by
pair. The product sets of every pair are compared as canonical SMILES (RDKit
rebuilds vesk's products) before anything is timed. The "reaction_py" job does
the same coupling through the Python module (Molecule.react_all per pair, every
product set drawn) against RunReactants, and runs the native tool on the same
pairs, printing both ratios to RDKit; the numbers of product sets are reported,
not required to agree, since the matching semantics differ.

The ingest_zinc, ingest_chiral, ingest_rings, ingest_long and ingest_past jobs
(one per molecule set) time SMILES ingest end to end (the native ingest_tool:
parse, lift and resolve under the SMILES model) against RDKit's sanitising
MolFromSmiles, then the split: parse against MolFromSmiles(sanitize=False),
lift plus resolve against SanitizeMol, and the resolver's valence admission
and aromaticity selection against the SanitizeMol operations doing that work;
each row says how many molecules each side refuses;
bench/ingest_check.py cross-checks the molecules with RDKit. The ingest_chain
job times one growing molecule (c1cc[nH]c1 written 1,000 to 30,000 times in a
row; RDKit up to 3,000) and prints each side's growth exponent (1 is linear);
ingest_components does the same for n benzenes written as n components.
The aza_acene job times Molecule.from_smiles on linear acenes of 50 to 2,500
rings (202 to 10,002 atoms) whose first inner rings hold 12 bare aromatic
nitrogens (4,096 assignments in one ring component), beside RDKit's
MolFromSmiles, with each side's growth exponent.

The moldoc job reads and writes the molecule document of every molecule of
znp50k.smi (the native moldoc_tool) against RDKit's JSONToMols and MolToJSON,
then the documents of chains, rings and branched trees of 10^3 to 10^6 atoms,
per atom, with each side's growth exponent; moldoc_chiral, moldoc_rings,
moldoc_long and moldoc_past do the per-molecule part on the other sets.

The fingerprint_growth job times Molecule.pattern_fingerprint on a carbon
bonded to d carbons (d = 50 to 1,600), beside RDKit's PatternFingerprint of
the same star up to d = 200 (its star and branch templates list every match,
so its time grows with d^3), then the Weisfeiler-Lehman fingerprint over
chains of n carbons: three rounds for n = 10^4 to 10^6, the refusal of the
fixpoint that a chain's quadratic number of identifiers brings (same sizes)
and the fixpoint itself within the budget (n = 500 to 4,000, whose result
alone grows with n^2); each series prints its growth exponent.

The stereo_views job reads every stereo entity of chembl20_chiral.smi from
Python: vesk's configuration and ligand frame through Molecule.stereo_atoms
and .stereo_bonds views, against RDKit's chiral tag and neighbours of each
tagged atom and stereo and stereo atoms of each stereo bond; the molecules are
parsed outside the clock.

The smiles job times Molecule.from_smiles from Python over znp50k.smi and
chembl20_chiral.smi against RDKit's sanitising MolFromSmiles, and against the
native ingest of the same texts in one native loop (run with build/python on
PYTHONPATH for the test-only module; else ingest_tool), printing the share
Python adds.

The bonds job times bond access from Python over molecules read by
Molecule.from_smiles and by RDKit's MolFromSmiles (both outside the clock; the
molecules whose atom numbering or bond sets differ are left out): looking each
bond up by its two atoms and reading its order (mol.bonds.of(a, b).order
against GetBondBetweenAtoms(a, b).GetBondType()), and iterating the bonds
reading both atom ids and the order (mol.bonds against GetBonds()).

The edits job builds molecules from Python through edit batches: per molecule
(RDKit's kekulised graphs, hydrogens implicit) one batch adds the atoms
(element and charge) and the bonds (Kekule order) with Edits.add_atoms and
Edits.add_bonds, an editor of an empty molecule applies it and builds the
molecule; RDKit adds the same atoms and bonds to an RWMol and takes GetMol().
Line "edits_add" makes the per-atom and per-bond objects inside the clock
(vesk's AtomForm and BondForm, RDKit's Chem.Atom), line "edits_pre" before it,
which leaves the batches, the editor and the build against RWMol. A third line times an update batch (every atom's charge set with
Edits.update_atom, applied and built) against RDKit's SetFormalCharge on an
RWMol copy of the molecule.

The smiles_zinc, smiles_rings and smiles_chiral jobs time the native SMILES
reader (bench/native/smiles_tool, parse only and parse plus lift into a
molecule) against RDKit's MolFromSmiles(s, sanitize=False) over the same list,
and print the lift alone (over tables parsed before its clock);
bench/smiles_check.py also cross-checks the table form and the stereo with
RDKit.

The ring jobs time vesk's relevant cycles (every cycle of every family, no size
limit) in the native driver `rings_tool`, on the molecule graphs RDKit parsed
and exported as edge lists (vesk has no SMILES reader yet); the driver times
itself, without start-up and reading. `rings` compares with RDKit's ring
families (`FindRingFamilies`, the like-for-like set), `rings_sssr` with its
symmetrised SSSR (`GetSymmSSSR`). `--native DIR` names the folder holding
the native drivers (default: $VESK_BENCH_DIR, build-bench/bench, then build/bench).

The reaction_smiles job times Reaction.from_reaction_smiles over the reaction
texts of uspto1000.rsmi (the part after the tab, agents dropped) against
RDKit's ReactionFromSmarts(text, useSmiles=True) followed by SanitizeRxn on
the same texts; refused texts are counted on both sides.

The editor_growth job builds a molecule batch by batch from Python: 10,000
batches of one atom and one bond (each new atom bonded to the one before),
each applied with MoleculeEditor.transact to an editor of a chain of 10^3,
10^4 and 10^5 carbons (the batches made outside the clock), then the same
transactions rolled back newest first; beside RDKit adding the same atom and
bond to an RWMol of the same chain (AddAtom, AddBond). It prints the time
per batch at each size and each side's growth exponent (slope of log time
over log size between the smallest and the largest: 0 when a batch costs
the same whatever the molecule, 1 when it costs as much as the molecule).
"""

from __future__ import annotations

import argparse
import atexit
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable

DEFAULT_DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "molecules"


def read_smiles(path: pathlib.Path, limit: int) -> list[str]:
    out = []
    with path.open() as f:
        for line in f:
            parts = line.split()
            if parts:
                out.append(parts[0])
            if len(out) >= limit:
                break
    return out


@dataclass
class Job:
    name: str
    data: str
    # Each factory returns the callable to time, or None when unavailable.
    vesk: Callable[[list[str]], Callable[[], object] | None]
    rdkit: Callable[[list[str]], Callable[[], object]]


def _tool_fields(*argv) -> dict[str, str]:
    """Runs a native driver and reads the "key value" lines it prints."""
    out = subprocess.run([str(a) for a in argv], check=True, capture_output=True, text=True).stdout
    return dict(line.split(None, 1) for line in out.splitlines())


def _vesk_canon(smiles):
    from vesk import _native

    molecule = getattr(_native, "Molecule", None)
    if molecule is None or not hasattr(molecule, "canonicalize"):
        return None
    mols = []
    for s in smiles:
        try:
            mols.append(molecule.from_smiles(s))
        except Exception:  # noqa: BLE001 - a line vesk refuses is left out (RDKit leaves out its own)
            pass
    return lambda: [m.canonicalize() for m in mols]


def _rdkit_canon(smiles):
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    mols = [m for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]
    return lambda: [Chem.CanonicalRankAtoms(m) for m in mols]


def _vesk_stereo_views(smiles):
    from vesk import _native

    mols = [_native.Molecule.from_smiles(s) for s in smiles]

    def read():
        n = 0
        for m in mols:
            for views in (m.stereo_atoms, m.stereo_bonds):
                for v in views:
                    v.configuration, v.ligands
                    n += 1
        return n

    read.info = f"vesk reads {read()} stereo entities (configuration and ligand frame) through views"
    return read


def _rdkit_stereo_views(smiles):
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    mols = [m for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]
    unspecified, none = Chem.ChiralType.CHI_UNSPECIFIED, Chem.BondStereo.STEREONONE
    # Which atoms and bonds carry stereo is found outside the clock, as vesk
    # holds its stereo entities apart: both sides then read only those.
    sites = [(m, [a.GetIdx() for a in m.GetAtoms() if a.GetChiralTag() != unspecified],
              [b.GetIdx() for b in m.GetBonds() if b.GetStereo() != none]) for m in mols]

    def read():
        n = 0
        for m, atoms, bonds in sites:
            for i in atoms:
                a = m.GetAtomWithIdx(i)
                a.GetChiralTag(), [x.GetIdx() for x in a.GetNeighbors()]
                n += 1
            for i in bonds:
                b = m.GetBondWithIdx(i)
                b.GetStereo(), list(b.GetStereoAtoms())
                n += 1
        return n

    read.info = f"RDKit reads {read()} stereo atoms and bonds (tag or stereo, and neighbours)"
    return read


ROOT = pathlib.Path(__file__).resolve().parents[1]
NATIVE_DIRS = [ROOT / "build-bench" / "bench", ROOT / "build" / "bench"]


def _native_executable(name: str) -> pathlib.Path | None:
    """A native helper from bench/native, from $VESK_BENCH_DIR or a build folder."""
    for d in [os.environ.get("VESK_BENCH_DIR", ""), *NATIVE_DIRS]:
        if d and (pathlib.Path(d) / name).is_file():
            return pathlib.Path(d) / name
    return None


def _graph_lines(mols) -> list[str]:
    """Each molecule's heavy-atom graph as one line: node count, edge count, then the edges' end pairs."""
    lines = []
    for m in mols:
        edges = " ".join(f"{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()}" for b in m.GetBonds())
        lines.append(f"{m.GetNumAtoms()} {m.GetNumBonds()} {edges}".rstrip())
    return lines


def run_esu(smiles: list[str], repeat: int, limit: int) -> int:
    """Connected subgraphs of 1 .. limit bonds: vesk's ESU against RDKit's FindAllSubgraphsOfLengthMToN.

    RDKit parses the SMILES (vesk has no SMILES reader yet) and exports each heavy-atom graph as an edge
    list to the native helper, which enumerates with vesk and times itself. Counts are compared molecule
    by molecule before any time is printed.
    """
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    exe = _native_executable("esu_edges")
    mols = [m for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]
    if exe is None:
        print(f"{'esu':<10} {len(mols):>7} {'—':>10} {'':>10} {'skipped':>8}  (build bench/native/esu_edges first)")
        return 0

    def rdkit_all():
        return [Chem.FindAllSubgraphsOfLengthMToN(m, 1, limit) for m in mols]

    rdkit_counts = [sum(len(paths) for paths in per_length) for per_length in rdkit_all()]
    t_rdkit = best_time(rdkit_all, repeat)

    with tempfile.NamedTemporaryFile("w", suffix=".edges", delete=False) as f:
        f.write("\n".join(_graph_lines(mols)) + "\n")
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
    exe = _native_executable("match_compare")
    if exe is None:
        print(f"{'match':<10} {'—':>7}  (configure with -DVESK_BUILD_BENCH=ON and build match_compare first)")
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
        f.write(f"queries {len(queries)}\n" + "\n".join(_graph_lines(queries)) + "\n")
        f.write(f"hosts {len(hosts)}\n" + "\n".join(_graph_lines(hosts)) + "\n")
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

    tool = _native_executable("substructure_tool")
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


def run_ringset(smiles: list[str], repeat: int, args) -> int:
    """Molecule::rings against RDKit's ring families, both on the graphs RDKit
    reads without sanitising (as the rings job), RDKit on fresh copies."""
    tool = _native_executable("substructure_tool")
    rdkit_fn = _rdkit_ring_families(smiles)
    t_rdkit = best_time(rdkit_fn, repeat)
    graphs = _rdkit_graphs(smiles)
    if tool is None:
        print(f"{'ringset':<10} {len(graphs):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (substructure_tool not built)")
        return 0
    lines = []
    for m in graphs:
        atoms = " ".join(f"{max(a.GetAtomicNum(), 6)} 0 0" for a in m.GetAtoms())
        bonds = " ".join(f"{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} 1 0" for b in m.GetBonds())
        lines.append(f"{m.GetNumAtoms()} {m.GetNumBonds()} {atoms} {bonds}")
    fd, name = tempfile.mkstemp(suffix=".mols")
    atexit.register(os.unlink, name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(lines) + "\n")
    fields = _tool_fields(tool, "rings", name, args.ring_size, repeat)
    t_vesk = float(fields["seconds"])
    print(f"{'ringset':<10} {int(fields['molecules']):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} vesk {fields['rings'].strip()} rings (relevant cycles up to {args.ring_size} atoms, with ring "
          f"graph and per-atom and per-bond lists); {rdkit_fn.info}")
    return 0


def _rdkit_graphs(smiles):
    """The molecules as RDKit reads them without sanitising: the same graphs the
    RDKit side of the ring jobs works on."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    return [m for m in (Chem.MolFromSmiles(s, sanitize=False) for s in smiles) if m is not None]


def _vesk_rings(smiles):
    tool = _native_executable("rings_tool")
    if tool is None:
        return None
    fd, name = tempfile.mkstemp(suffix=".edges")
    atexit.register(os.unlink, name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(_graph_lines(_rdkit_graphs(smiles))) + "\n")

    def run():
        fields = _tool_fields(str(tool), "molecules", name, "1")
        run.info = f"vesk {fields['cycles']} relevant cycles in {fields['families']} families"
        return float(fields["seconds"])  # self-timed

    run.info = ""
    return run


def _rdkit_fresh_rings(smiles, count):
    """A self-timed run of `count` over unsanitised copies made before the clock
    starts: RDKit keeps ring information on a molecule once found and would
    otherwise answer from it."""
    from rdkit import Chem

    raw = _rdkit_graphs(smiles)
    for m in raw:
        m.UpdatePropertyCache(strict=False)

    def run():
        mols = [Chem.Mol(m) for m in raw]
        t0 = time.perf_counter()
        total = sum(count(m) for m in mols)
        elapsed = time.perf_counter() - t0
        run.info = f"rdkit {total} {count.__doc__}"
        return elapsed

    run.info = ""
    return run


def _rdkit_ring_families(smiles):
    from rdkit import Chem

    def count(m):
        """ring families"""
        Chem.FindRingFamilies(m)
        return m.GetRingInfo().NumRingFamilies()

    return _rdkit_fresh_rings(smiles, count)


def _rdkit_symm_sssr(smiles):
    from rdkit import Chem

    def count(m):
        """rings of the symmetrised SSSR"""
        return len(Chem.GetSymmSSSR(m))

    return _rdkit_fresh_rings(smiles, count)


def _rdkit_kekule_mols(smiles: list[str]):
    """The molecules RDKit parses, kekulised with aromatic flags cleared."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    mols = []
    for s in smiles:
        m = Chem.MolFromSmiles(s)
        if m is None:
            continue
        Chem.Kekulize(m, clearAromaticFlags=True)
        mols.append(m)
    return mols


def _write_entries(mols, atom_fields: Callable[[object], str]) -> str:
    """A temporary file of one molecule per line for the native tools: "n m",
    then atom_fields(atom) per atom, then "a b order" per bond (Kekulé
    orders). Removed at exit."""
    lines = []
    for m in mols:
        atoms = " ".join(atom_fields(a) for a in m.GetAtoms())
        bonds = " ".join(
            f"{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} {int(b.GetBondTypeAsDouble())}" for b in m.GetBonds()
        )
        lines.append(f"{m.GetNumAtoms()} {m.GetNumBonds()} {atoms} {bonds}")
    fd, name = tempfile.mkstemp(suffix=".entries")
    atexit.register(os.unlink, name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(lines) + "\n")
    return name


def run_molecule(smiles: list[str], repeat: int) -> int:
    """Building molecules: vesk's Molecule::try_from_entries against RDKit's
    fastest bulk construction, Chem.Mol(binary) from each molecule's binary
    form. RDKit parses and kekulises the molecules once, outside any timing;
    the atoms (element, charge, hydrogens, isotope) and bonds (ends, integer
    order) go to a file the native molecule_tool reads and times itself."""
    from rdkit import Chem

    tool = _native_executable("molecule_tool")
    mols = _rdkit_kekule_mols(smiles)
    binaries = [m.ToBinary() for m in mols]

    def rdkit_run():
        t0 = time.perf_counter()
        for b in binaries:
            Chem.Mol(b)
        return time.perf_counter() - t0

    t_rdkit = best_time(rdkit_run, repeat)
    if tool is None:
        print(f"{'molecule':<10} {len(mols):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (molecule_tool not built)")
        return 0
    name = _write_entries(
        mols, lambda a: f"{a.GetAtomicNum()} {a.GetFormalCharge()} {a.GetTotalNumHs()} {a.GetIsotope()}"
    )
    fields = _tool_fields(str(tool), name, str(repeat))
    t_vesk = float(fields["seconds"])
    n = int(fields["molecules"])
    copy = float(fields["copy_seconds"])
    print(f"{'molecule':<10} {n:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} vesk {n / t_vesk:,.0f} molecules/s from entries; rdkit {len(mols) / t_rdkit:,.0f} "
          f"molecules/s from binary; vesk copy {copy / n * 1e9:.0f} ns per molecule (parts shared)")
    return 0


def run_split(smiles: list[str], repeat: int) -> int:
    """Splitting into connected components: vesk's split against RDKit's
    GetMolFrags(asMols=True) on the same molecules. RDKit parses and kekulises
    once, outside any timing; the molecules go to split_tool as for the
    "molecule" job, which builds them untimed and times split() over all of
    them, and then one molecule of 2,000 waters."""
    from rdkit import Chem

    tool = _native_executable("split_tool")
    mols = _rdkit_kekule_mols(smiles)

    def rdkit_run():
        t0 = time.perf_counter()
        for m in mols:
            Chem.GetMolFrags(m, asMols=True)
        return time.perf_counter() - t0

    t_rdkit = best_time(rdkit_run, repeat)
    if tool is None:
        print(f"{'split':<10} {len(mols):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (split_tool not built)")
        return 0
    name = _write_entries(
        mols, lambda a: f"{a.GetAtomicNum()} {a.GetFormalCharge()} {a.GetTotalNumHs()} {a.GetIsotope()}"
    )
    fields = _tool_fields(str(tool), name, str(repeat))
    t_vesk = float(fields["seconds"])
    n = int(fields["molecules"])
    rdkit_parts = sum(len(Chem.GetMolFrags(m)) for m in mols)
    print(f"{'split':<10} {n:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} components vesk {int(fields['components'])}, rdkit {rdkit_parts}; "
          f"2,000 waters in one molecule: vesk {float(fields['waters_seconds']) * 1e3:.2f} ms")
    return 0


def _rdkit_property_cache(mols, repeat: int) -> tuple[float, float]:
    """RDKit's UpdatePropertyCache(strict=False) over fresh copies of the
    molecules (computed properties cleared before the clock runs), in process
    CPU time and net of the Python loop and call per molecule, which is
    measured as the same loop calling GetNumAtoms; returns (net, call cost)."""
    from rdkit import Chem

    def timed(call):
        def run():
            copies = [Chem.Mol(m) for m in mols]
            for m in copies:
                m.ClearComputedProps()
            t0 = time.process_time()
            for m in copies:
                call(m)
            return time.process_time() - t0

        return best_time(run, repeat)

    t_call = timed(lambda m: m.GetNumAtoms())
    t_cache = timed(lambda m: m.UpdatePropertyCache(strict=False))
    return max(t_cache - t_call, 1e-9), t_call


def run_admission(args) -> int:
    """Valence admission on molecules vesk read itself, on every shared set:
    the native counts_tool (smiles mode) reads and lifts each SMILES outside
    its clock and times the SMILES model's valence admission (the resolver's
    step over the counts source), each outcome dropped before the next
    molecule, in CPU time; RDKit parses the same SMILES unsanitised and is
    timed on UpdatePropertyCache(strict=False) over cleared copies, in CPU
    time net of the Python call per molecule. The goal is at most 0.5."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("counts_tool")
    if tool is None:
        print("admission: counts_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    for label, data in (("zinc", "znp50k.smi"), ("chiral", "chembl20_chiral.smi"), ("rings", "chembl_rings.smi"),
                        ("long", "canon_long.smi"), ("past", "past_problems.smi")):
        smiles = read_smiles(args.data / data, args.limit)
        raw = [m for m in (Chem.MolFromSmiles(s, sanitize=False) for s in smiles) if m is not None]
        t_rdkit, t_call = _rdkit_property_cache(raw, args.repeat)
        with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
            f.write("\n".join(smiles) + "\n")
            name = f.name
        try:
            fields = _tool_fields(tool, "smiles", name, args.repeat)
        finally:
            os.unlink(name)
        t_vesk = float(fields["admission_cpu_seconds"])
        print(f"{'admission_' + label:<18} {fields['molecules']:>7} {t_vesk:>10.4f} {t_rdkit:>10.4f} "
              f"{t_vesk / t_rdkit:>8.2f}   rdkit/vesk speed {t_rdkit / t_vesk:.2f} (goal 2.00); "
              f"{len(raw)} RDKit molecules, {t_call:.4f} s of Python calls taken off; counts source alone "
              f"{float(fields['counts_cpu_seconds']):.4f} s")
    return 0


def run_counts(smiles: list[str], repeat: int) -> int:
    """Valence completion: vesk's counts valence source (SMILES table) against
    RDKit's UpdatePropertyCache on the same molecules. RDKit parses and
    kekulises once, outside any timing; atoms (element, charge, hydrogens, and
    whether the count is fixed as for a bracket atom) and bonds go to a file
    the native counts_tool reads and times itself; RDKit is timed on fresh
    copies whose property caches are cleared, made before its clock runs, in
    CPU time net of the Python call per molecule."""
    from rdkit import Chem

    tool = _native_executable("counts_tool")
    mols = _rdkit_kekule_mols(smiles)
    t_rdkit, t_call = _rdkit_property_cache(mols, repeat)
    if tool is None:
        print(f"{'counts':<10} {len(mols):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (counts_tool not built)")
        return 0
    name = _write_entries(
        mols, lambda a: f"{a.GetAtomicNum()} {a.GetFormalCharge()} {a.GetTotalNumHs()} {int(a.GetNoImplicit())}"
    )
    for mode, label in (("open", "counts"), ("closed", "counts_nr")):
        fields = _tool_fields(str(tool), name, str(repeat), mode)
        t_vesk = float(fields["seconds"])
        n = int(fields["molecules"])
        print(f"{label:<10} {n:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
        print(f"{'':<10} admitted {fields['admitted']} of {n}; most saturated candidate agrees with RDKit's "
              f"hydrogens on {fields['agree']} of {fields['open']} open atoms; "
              f"rdkit/vesk speed ratio {t_rdkit / t_vesk:.2f}; RDKit in CPU time, {t_call:.3f} s of Python "
              f"calls taken off")
    return 0


def run_moldoc(smiles: list[str], repeat: int, label: str = "", growth: bool = True) -> int:
    """Molecule documents: vesk reads and writes the EDN document of each
    molecule (made by the native SMILES reader, forms written in full);
    RDKit reads and writes its closest whole-molecule text format, CommonChem
    JSON (JSONToMols / MolToJSON, no coordinates, no sanitising), for the same
    molecules. The native moldoc_tool times itself; it also prints the cost
    per atom of chains, rings and branched trees of 10^3 to 10^6 atoms beside
    RDKit's on the same molecules, with the growth exponents (`growth`).
    `label` names the molecule set in the rows."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("moldoc_tool")
    mols = [m for m in (Chem.MolFromSmiles(s, sanitize=False) for s in smiles) if m is not None]
    texts = [Chem.MolToJSON(m) for m in mols]
    params = Chem.rdMolInterchange.JSONParseParameters()
    params.setAromaticBonds = False
    params.strictValenceCheck = False

    def rdkit_read():
        t0 = time.perf_counter()
        for t in texts:
            Chem.JSONToMols(t, params)
        return time.perf_counter() - t0

    def rdkit_write():
        t0 = time.perf_counter()
        for m in mols:
            Chem.MolToJSON(m)
        return time.perf_counter() - t0

    t_rdkit_read = best_time(rdkit_read, repeat)
    t_rdkit_write = best_time(rdkit_write, repeat)
    if tool is None:
        print(f"{'moldoc':<10} {len(mols):>7} {'—':>10} {t_rdkit_read:>10.3f} {'skipped':>8}  (moldoc_tool not built)")
        return 0
    fd, name = tempfile.mkstemp(suffix=".smi")
    atexit.register(os.unlink, name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(smiles) + "\n")
    fields = _tool_fields(str(tool), "time", name, str(repeat))
    n = int(fields["molecules"])
    t_read = float(fields["read_seconds"])
    t_write = float(fields["write_seconds"])
    print(f"{'moldoc_r' + label:<10} {n:>7} {t_read:>10.3f} {t_rdkit_read:>10.3f} {t_read / t_rdkit_read:>8.2f}")
    print(f"{'moldoc_w' + label:<10} {n:>7} {t_write:>10.3f} {t_rdkit_write:>10.3f} {t_write / t_rdkit_write:>8.2f}")
    print(f"{'':<10} vesk read {t_read / n * 1e6:.1f} us, write {t_write / n * 1e6:.1f} us per molecule "
          f"({int(fields['bytes']) / n:.0f} bytes); rdkit JSONToMols {t_rdkit_read / len(mols) * 1e6:.1f} us, "
          f"MolToJSON {t_rdkit_write / len(mols) * 1e6:.1f} us")
    if growth:
        _moldoc_growth(tool, repeat)
    return 0


def _moldoc_shape_bonds(shape: str, n: int) -> list[tuple[int, int, int]]:
    """The bonds (atom, atom, order) of moldoc_tool's growth shapes of n
    carbons: a chain, a ring with orders alternating single and double, a
    branched tree with atom i bonded to atom (i - 1) // 2."""
    if shape == "tree":
        return [((i - 1) // 2, i, 1) for i in range(1, n)]
    bonds = [(i - 1, i, 2 if shape == "ring" and i % 2 == 0 else 1) for i in range(1, n)]
    if shape == "ring":
        bonds.append((n - 1, 0, 2))
    return bonds


def _moldoc_growth(tool, repeat: int) -> None:
    """Molecule documents of growing chains, rings and branched trees (10^3 to
    10^6 carbons), vesk's document writer and reader (moldoc_tool growth)
    beside RDKit's MolToJSON and JSONToMols of the same molecules, per atom,
    with the growth exponents (slope of log time over log atoms; 1 is
    linear). RDKit's MolToJSON perceives rings and grows quadratically on one
    large ring (7 s at 10^4 atoms; 10^5 exhausts 16 GB): its ring rows stop
    at 10^4 atoms, and its exponents are fitted over the sizes it ran."""
    import math

    from rdkit import Chem

    fields = _tool_fields(str(tool), "growth", str(repeat))
    params = Chem.rdMolInterchange.JSONParseParameters()
    params.setAromaticBonds = False
    params.strictValenceCheck = False
    orders = {1: Chem.BondType.SINGLE, 2: Chem.BondType.DOUBLE}
    rdkit_limit = {"ring": 10_000}
    sizes = (1000, 10_000, 100_000, 1_000_000)

    def slope(ns, ts):
        xs, ys = [math.log(n) for n in ns], [math.log(t) for t in ts]
        mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
        return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)

    for shape in ("chain", "ring", "tree"):
        rd_sizes, rd_write, rd_read = [], [], []
        for n in sizes:
            if n > rdkit_limit.get(shape, n):
                break
            rw = Chem.RWMol()
            for _ in range(n):
                rw.AddAtom(Chem.Atom(6))
            for a, b, order in _moldoc_shape_bonds(shape, n):
                rw.AddBond(a, b, orders[order])
            mol = rw.GetMol()
            text = Chem.MolToJSON(mol)
            rd_write.append(best_time(lambda: Chem.MolToJSON(mol), repeat))
            rd_read.append(best_time(lambda: Chem.JSONToMols(text, params), repeat))
            rd_sizes.append(n)
        for i, n in enumerate(sizes):
            row = fields[f"{shape}_{n}"].split()
            cells = dict(zip(row[::2], row[1::2]))
            w, r = float(cells["write_ns_per_atom"]), float(cells["read_ns_per_atom"])
            if i < len(rd_sizes):
                rw_ns, rr_ns = rd_write[i] / n * 1e9, rd_read[i] / n * 1e9
                peer = (f"write {w:8.1f} ns/atom (rdkit {rw_ns:7.1f}, ratio {w / rw_ns:5.2f})  "
                        f"read {r:8.1f} ns/atom (rdkit {rr_ns:7.1f}, ratio {r / rr_ns:5.2f})")
            else:
                peer = f"write {w:8.1f} ns/atom (rdkit not run)            read {r:8.1f} ns/atom"
            print(f"{'':<10} {shape}_{n:<8} {peer}")
        cells = fields[f"{shape}_growth"].split()
        cells = dict(zip(cells[::2], cells[1::2]))
        print(f"{'':<10} {shape} growth exponent: write {float(cells['write_exponent']):.3f} "
              f"(rdkit {slope(rd_sizes, rd_write):.3f}), read {float(cells['read_exponent']):.3f} "
              f"(rdkit {slope(rd_sizes, rd_read):.3f})")


def run_aromaticity(smiles: list[str], repeat: int) -> int:
    """The aromaticity step: vesk's selection over lifted molecules against
    RDKit's Kekulize + SetAromaticity on the same SMILES."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("aromaticity_tool")
    mols = []
    for s in smiles:
        m = Chem.MolFromSmiles(s, sanitize=False)
        if m is None:
            continue
        m.UpdatePropertyCache(strict=False)
        mols.append(m)

    def rdkit_run():
        copies = [Chem.Mol(m) for m in mols]
        failures = 0
        t0 = time.perf_counter()
        for m in copies:
            try:
                Chem.Kekulize(m)
                Chem.SetAromaticity(m)
            except Exception:  # noqa: BLE001 - RDKit raises several kinds for unkekulisable input
                failures += 1
        return time.perf_counter() - t0

    t_rdkit = best_time(rdkit_run, repeat)
    if tool is None:
        print(f"{'aromaticity':<12} {len(mols):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (tool not built)")
        return 0
    with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
        f.write("\n".join(smiles) + "\n")
        name = f.name
    atexit.register(os.unlink, name)
    fields = _tool_fields(str(tool), name, str(repeat))
    t_vesk = float(fields["seconds"])
    n = int(fields["molecules"])
    print(f"{'aromaticity':<12} {n:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<12} vesk/RDKit time ratio {t_vesk / t_rdkit:.2f}; determined {fields['determined']}, "
          f"underdetermined {fields['underdetermined']}, contradictory {fields['contradictory']}, "
          f"systems {fields['systems']} ({fields['members']} member atoms)")
    return 0


# Jobs with their own runner: name -> (data file, runner(smiles, repeat, args)).
def run_stereo(smiles: list[str], repeat: int) -> int:
    """The whole stereo step: vesk's perception plus stereo policies (the native
    stereo_tool, over the molecules its SMILES reader lifted) against RDKit's
    AssignStereochemistry(cleanIt=True, force=True) on the same SMILES. RDKit
    parses outside the clock and is timed on fresh copies made before it runs."""
    from rdkit import Chem

    mols = [m for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]

    def rdkit_run():
        copies = [Chem.Mol(m) for m in mols]
        t0 = time.perf_counter()
        for m in copies:
            Chem.AssignStereochemistry(m, cleanIt=True, force=True)
        return time.perf_counter() - t0

    t_rdkit = best_time(rdkit_run, repeat)
    tool = _native_executable("stereo_tool")
    if tool is None:
        print(f"{'stereo':<10} {len(mols):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (stereo_tool not built)")
        return 0
    with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
        f.write("\n".join(smiles) + "\n")
        name = f.name
    fields = _tool_fields(str(tool), name, str(repeat))
    t_vesk = float(fields["seconds"])
    print(f"{'stereo':<10} {int(fields['molecules']):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} vesk lifted {fields['molecules']}, RDKit parsed {len(mols)}; batches add {fields['added']} "
          f"edits, {fields['findings']} findings; rdkit/vesk speed ratio {t_rdkit / t_vesk:.2f}")
    return 0


def _amide_pairs(smiles: list[str]):
    """The reactant pairs and RDKit template of the amide coupling jobs (see
    run_reaction): up to 100 acids times up to 60 amines, stereo dropped."""
    from rdkit import Chem, RDLogger
    from rdkit.Chem import AllChem

    RDLogger.DisableLog("rdApp.*")
    acid_q = Chem.MolFromSmarts("[CX3](=O)[OX2H1]")
    ester_or_acid_q = Chem.MolFromSmarts("[#6](=O)[O;D1]")
    amine_q = Chem.MolFromSmarts("[NX3;!H0;!a;!$(N[#6]=[#7,#8,#16])]")
    acids, amines = [], []
    for s in smiles:
        m = Chem.MolFromSmiles(s)
        if m is None or len(Chem.GetMolFrags(m)) != 1 or m.GetNumAtoms() > 40:
            continue
        if any(a.GetFormalCharge() or a.GetIsotope() for a in m.GetAtoms()):
            continue
        Chem.RemoveStereochemistry(m)
        nitrogens = sum(a.GetAtomicNum() == 7 for a in m.GetAtoms())
        if nitrogens == 0 and len(m.GetSubstructMatches(acid_q)) == 1 and len(acids) < 100:
            acids.append(m)
        elif (nitrogens == 1 and len(m.GetSubstructMatches(amine_q)) == 1
              and not m.HasSubstructMatch(ester_or_acid_q) and len(amines) < 60):
            amines.append(m)
    pairs = [(a, b) for a in acids for b in amines]
    rxn = AllChem.ReactionFromSmarts("[C:1](=[O:2])[O;D1].[N;!H0:4]>>[C:1](=[O:2])[N:4]")

    return acids, amines, pairs, rxn


def run_reaction(smiles: list[str], repeat: int) -> int:
    """Amide coupling over reactant pairs: vesk's react_all (native
    reaction_tool) against RDKit's RunReactants with the template
    [C:1](=[O:2])[O;D1].[N;!H0:4]>>[C:1](=[O:2])[N:4]. Acids have one
    C(=O)[OH] group and no nitrogen; amines one nitrogen, an NH or NH2 that is
    not aromatic and not an amide, and no acid group, so that vesk's pattern
    (C(=O)O and N over the two reactants laid side by side) meets the same
    atoms as RDKit's templates, one reactant each. Stereo marks are dropped on
    both sides. Product sets are compared per pair as canonical SMILES, then
    both are timed; RDKit's products are not sanitised in the timing."""
    from rdkit import Chem

    tool = _native_executable("reaction_tool")
    acids, amines, pairs, rxn = _amide_pairs(smiles)

    def canonical(m) -> str | None:
        try:
            Chem.SanitizeMol(m)
        except Exception:  # noqa: BLE001 - an unsanitisable product is reported, not fatal
            return None
        return Chem.MolToSmiles(m)

    rdkit_sets = []
    for a, b in pairs:
        rdkit_sets.append(sorted(str(canonical(Chem.Mol(p[0]))) for p in rxn.RunReactants((a, b))))

    def rdkit_run():
        t0 = time.perf_counter()
        for a, b in pairs:
            rxn.RunReactants((a, b))
        return time.perf_counter() - t0

    t_rdkit = best_time(rdkit_run, repeat)
    if tool is None:
        print(f"{'reaction':<10} {len(pairs):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (reaction_tool not built)")
        return 0

    def kekule(m) -> str:
        k = Chem.Mol(m)
        Chem.Kekulize(k, clearAromaticFlags=True)
        return Chem.MolToSmiles(k, kekuleSmiles=True)

    fd, pairs_name = tempfile.mkstemp(suffix=".pairs")
    atexit.register(os.unlink, pairs_name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(f"{kekule(a)} {kekule(b)}" for a, b in pairs) + "\n")
    fd, products_name = tempfile.mkstemp(suffix=".products")
    os.close(fd)
    atexit.register(os.unlink, products_name)
    fields = _tool_fields(str(tool), pairs_name, str(repeat), products_name)

    vesk_sets: list[list[str]] = [[] for _ in pairs]
    with open(products_name) as f:
        for line in f:
            w = [int(x) for x in line.split()]
            i, n, nb = w[0], w[1], w[2]
            rw = Chem.RWMol()
            for k in range(n):
                z, charge, h = w[3 + 3 * k: 6 + 3 * k]
                atom = Chem.Atom(z)
                atom.SetFormalCharge(charge)
                if h >= 0:
                    atom.SetNumExplicitHs(h)
                    atom.SetNoImplicit(True)
                rw.AddAtom(atom)
            base = 3 + 3 * n
            orders = {1: Chem.BondType.SINGLE, 2: Chem.BondType.DOUBLE, 3: Chem.BondType.TRIPLE}
            for k in range(nb):
                a, b, order = w[base + 3 * k: base + 3 * k + 3]
                rw.AddBond(a, b, orders.get(order, Chem.BondType.SINGLE))
            vesk_sets[i].append(str(canonical(rw.GetMol())))
    vesk_sets = [sorted(v) for v in vesk_sets]
    agree = sum(v == r for v, r in zip(vesk_sets, rdkit_sets))
    t_vesk = float(fields["seconds"])
    print(f"{'reaction':<10} {len(pairs):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} {len(acids)} acids x {len(amines)} amines; products vesk {fields['products']}, rdkit "
          f"{sum(len(r) for r in rdkit_sets)}; product sets agree on {agree}/{len(pairs)} pairs; "
          f"vesk errors {fields['errors']}, read failures {fields['read_failures']}")
    for (a, b), v, r in zip(pairs, vesk_sets, rdkit_sets):
        if v != r:
            print(f"{'':<10} differs: {Chem.MolToSmiles(a)} + {Chem.MolToSmiles(b)}: vesk {v}, rdkit {r}")
            break
    return 0 if agree == len(pairs) else 1


def run_reaction_py(smiles: list[str], repeat: int) -> int:
    """The amide coupling of the "reaction" job through the Python module:
    Molecule.react_all over each pair, every product set drawn (products
    split into components), against RDKit's RunReactants on the same pairs,
    beside the native reaction_tool on the same pairs. Both ratios are
    printed; the matching semantics of the two toolkits differ (vesk's pattern
    spans both reactants laid side by side, RDKit's templates take one
    reactant each), so the number of product sets is reported, not required
    to agree."""
    from rdkit import Chem

    from vesk._native import (AtomDelta, AtomForm, BondDelta, BondForm, Delta, Deltas, Element, Molecule,
                              NumForm, Reaction)

    acids, amines, pairs, rxn = _amide_pairs(smiles)

    def kekule(m) -> str:
        k = Chem.Mol(m)
        Chem.Kekulize(k, clearAromaticFlags=True)
        return Chem.MolToSmiles(k, kekuleSmiles=True)

    def vesk_of(m):
        try:
            return Molecule.from_smiles(kekule(m))
        except Exception:  # noqa: BLE001 - a molecule vesk refuses leaves its pairs out on both sides
            return None

    # C0(=O1)O2 + N3 -> C0(=O1)N3, as the native tool builds it.
    def atom(symbol):
        return AtomForm(Element(symbol))

    def bond(order):
        return BondForm(NumForm.Lit(order))

    lhs = Molecule.from_entries([atom("C"), atom("O"), atom("O"), atom("N")],
                                bonds=[(0, 1, bond(2)), (0, 2, bond(1))])
    reaction = Reaction(lhs, Deltas([Delta.Bond(BondDelta.Remove(1, (0, 2), bond(1))),
                                     Delta.Atom(AtomDelta.Remove(2, atom("O"))),
                                     Delta.Bond(BondDelta.Add(2, (0, 3), bond(1)))]))
    vesk_acids = {id(a): vesk_of(a) for a in acids}
    vesk_amines = {id(b): vesk_of(b) for b in amines}
    kept = [(a, b) for a, b in pairs if vesk_acids[id(a)] is not None and vesk_amines[id(b)] is not None]
    vesk_pairs = [[vesk_acids[id(a)], vesk_amines[id(b)]] for a, b in kept]

    def vesk_run():
        return [len(list(Molecule.react_all(p, reaction))) for p in vesk_pairs]

    def rdkit_run():
        return [len(rxn.RunReactants((a, b))) for a, b in kept]

    v_counts, r_counts = vesk_run(), rdkit_run()
    t_vesk = best_time(vesk_run, repeat)
    t_rdkit = best_time(rdkit_run, repeat)
    print(f"{'reaction_py':<12} {len(kept):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<12} {len(acids)} acids x {len(amines)} amines, {len(kept)} pairs read by both; product sets "
          f"vesk {sum(v_counts)}, rdkit {sum(r_counts)}; counts agree on "
          f"{sum(v == r for v, r in zip(v_counts, r_counts))}/{len(kept)} pairs")
    tool = _native_executable("reaction_tool")
    if tool is None:
        print(f"{'':<12} native reaction_tool not built: the native ratio is skipped")
        return 0
    fd, pairs_name = tempfile.mkstemp(suffix=".pairs")
    atexit.register(os.unlink, pairs_name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(f"{kekule(a)} {kekule(b)}" for a, b in kept) + "\n")
    fd, products_name = tempfile.mkstemp(suffix=".products")
    os.close(fd)
    atexit.register(os.unlink, products_name)
    fields = _tool_fields(str(tool), pairs_name, str(repeat), products_name)
    t_native = float(fields["seconds"])
    print(f"{'reaction':<12} {len(kept):>7} {t_native:>10.3f} {t_rdkit:>10.3f} {t_native / t_rdkit:>8.2f}")
    print(f"{'':<12} ratios to RDKit: Python {t_vesk / t_rdkit:.2f}, native {t_native / t_rdkit:.2f}; "
          f"Python over native {t_vesk / t_native:.2f}")
    return 0


def run_bonds(smiles: list[str], repeat: int) -> int:
    """Bond access from Python: lookups by atom pair and iteration, vesk's
    bond views against RDKit's bond objects on the same molecules."""
    from rdkit import Chem, RDLogger

    from vesk._native import Molecule

    RDLogger.DisableLog("rdApp.*")
    pairs_of, vesk_mols, rdkit_mols = [], [], []
    for s in smiles:
        rd = Chem.MolFromSmiles(s)
        if rd is None:
            continue
        try:
            m = Molecule.from_smiles(s)
        except Exception:  # noqa: BLE001 - a refused text is left out of both sides
            continue
        pairs = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx()) for b in rd.GetBonds()]
        if len(m.atoms) != rd.GetNumAtoms() or {v.atom_ids for v in m.bonds} != {tuple(sorted(p)) for p in pairs}:
            continue
        pairs_of.append(pairs)
        vesk_mols.append(m)
        rdkit_mols.append(rd)
    total = sum(len(p) for p in pairs_of)

    def vesk_lookup():
        for m, pairs in zip(vesk_mols, pairs_of):
            of = m.bonds.of
            for a, b in pairs:
                of(a, b).order

    def rdkit_lookup():
        for rd, pairs in zip(rdkit_mols, pairs_of):
            get = rd.GetBondBetweenAtoms
            for a, b in pairs:
                get(a, b).GetBondType()

    def vesk_iterate():
        for m in vesk_mols:
            for v in m.bonds:
                v.atom_ids, v.order

    def rdkit_iterate():
        for rd in rdkit_mols:
            for b in rd.GetBonds():
                b.GetBeginAtomIdx(), b.GetEndAtomIdx(), b.GetBondType()

    for label, vesk_fn, rdkit_fn in (("bonds_of", vesk_lookup, rdkit_lookup), ("bonds_iter", vesk_iterate,
                                                                              rdkit_iterate)):
        t_vesk = best_time(vesk_fn, repeat)
        t_rdkit = best_time(rdkit_fn, repeat)
        print(f"{label:<10} {total:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} {len(vesk_mols)} molecules, {total} bonds, each side per bond "
          f"{1e9 * t_vesk / max(total, 1):.0f} ns against {1e9 * t_rdkit / max(total, 1):.0f} ns (iteration)")
    return 0


def run_edits(smiles: list[str], repeat: int) -> int:
    """Molecules built and changed from Python: edit batches applied by an
    editor against RDKit's RWMol, on the same atoms and bonds."""
    from rdkit import Chem, RDLogger

    import vesk._native as n

    RDLogger.DisableLog("rdApp.*")
    kinds = {1.0: Chem.BondType.SINGLE, 2.0: Chem.BondType.DOUBLE, 3.0: Chem.BondType.TRIPLE}
    graphs = []
    for s in smiles:
        rd = Chem.MolFromSmiles(s)
        if rd is None:
            continue
        Chem.Kekulize(rd, clearAromaticFlags=True)
        atoms = [(a.GetSymbol(), a.GetFormalCharge()) for a in rd.GetAtoms()]
        bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx(), b.GetBondTypeAsDouble()) for b in rd.GetBonds()]
        if all(order in kinds for _, _, order in bonds):
            graphs.append((rd, atoms, bonds))
    elements = {sym: n.Element(sym) for _, atoms, _ in graphs for sym, _ in atoms}
    n_atoms = sum(len(a) for _, a, _ in graphs)
    n_bonds = sum(len(b) for _, _, b in graphs)

    def vesk_build():
        out = []
        for _, atoms, bonds in graphs:
            e = n.Edits()
            made = e.add_atoms([n.AtomForm(elements[sym], charge=c) for sym, c in atoms])
            e.add_bonds([((made[a], made[b]), n.BondForm(int(order))) for a, b, order in bonds])
            ed = n.Molecule().edit()
            ed.transact(e)
            out.append(ed.build())
        return out

    def rdkit_build():
        out = []
        for _, atoms, bonds in graphs:
            m = Chem.RWMol()
            for sym, c in atoms:
                a = Chem.Atom(sym)
                a.SetFormalCharge(c)
                m.AddAtom(a)
            for a, b, order in bonds:
                m.AddBond(a, b, kinds[order])
            out.append(m.GetMol())
        return out

    # The same with the per-atom and per-bond objects made before the clock.
    pre_vesk = [([n.AtomForm(elements[sym], charge=c) for sym, c in atoms], [(a, b, n.BondForm(int(order)))
                                                                             for a, b, order in bonds])
                for _, atoms, bonds in graphs]
    pre_rdkit = []
    for _, atoms, bonds in graphs:
        rd_atoms = []
        for sym, c in atoms:
            a = Chem.Atom(sym)
            a.SetFormalCharge(c)
            rd_atoms.append(a)
        pre_rdkit.append((rd_atoms, [(a, b, kinds[order]) for a, b, order in bonds]))

    def vesk_pre():
        out = []
        for atom_forms, bond_forms in pre_vesk:
            e = n.Edits()
            made = e.add_atoms(atom_forms)
            e.add_bonds([((made[a], made[b]), f) for a, b, f in bond_forms])
            ed = n.Molecule().edit()
            ed.transact(e)
            out.append(ed.build())
        return out

    def rdkit_pre():
        out = []
        for rd_atoms, rd_bonds in pre_rdkit:
            m = Chem.RWMol()
            for a in rd_atoms:
                m.AddAtom(a)
            for a, b, kind in rd_bonds:
                m.AddBond(a, b, kind)
            out.append(m.GetMol())
        return out

    built = vesk_build()
    if vesk_pre() != built:
        print("edits: the two ways of building give different molecules")
        return 1
    if [len(m.atoms) for m in built] != [len(a) for _, a, _ in graphs]:
        print("edits: the built molecules differ in size from the input")
        return 1

    # The current forms the updates state: those the molecules were built from.
    forms = [[n.AtomForm(elements[sym], charge=c) for sym, c in atoms] for _, atoms, _ in graphs]
    charged = n.AtomUpdate(charge=1)

    def vesk_update():
        for m, current in zip(built, forms):
            e = n.Edits()
            for i, f in enumerate(current):
                e.update_atom(i, f, charged)
            ed = m.edit()
            ed.transact(e)
            ed.build()

    rd_mols = [rd for rd, _, _ in graphs]

    def rdkit_update():
        for rd in rd_mols:
            m = Chem.RWMol(rd)
            for a in m.GetAtoms():
                a.SetFormalCharge(1)
            m.GetMol()

    for label, vesk_fn, rdkit_fn in (("edits_add", vesk_build, rdkit_build), ("edits_pre", vesk_pre, rdkit_pre),
                                     ("edits_upd", vesk_update, rdkit_update)):
        t_vesk = best_time(vesk_fn, repeat)
        t_rdkit = best_time(rdkit_fn, repeat)
        print(f"{label:<10} {len(graphs):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} {len(graphs)} molecules, {n_atoms} atoms, {n_bonds} bonds")
    return 0


def run_py_union(smiles: list[str], repeat: int) -> int:
    """Union arguments through the Python module: an AtomForm made of each atom's
    Element object and formal charge (an int given for a NumLike, an Element for
    an ElementLike) against RDKit's Chem.Atom(Z) with SetFormalCharge, over the
    atoms of the molecules RDKit reads. The per-call time is what the binding's
    argument conversion costs."""
    from rdkit import Chem

    from vesk._native import AtomForm, Element

    atoms = []
    for s in smiles:
        m = Chem.MolFromSmiles(s)
        if m is not None:
            atoms.extend((a.GetAtomicNum(), a.GetSymbol(), a.GetFormalCharge()) for a in m.GetAtoms())
    elements = {sym: Element(sym) for _, sym, _ in atoms}
    vesk_args = [(elements[sym], charge) for _, sym, charge in atoms]
    rdkit_args = [(z, charge) for z, _, charge in atoms]

    def vesk_all():
        for element, charge in vesk_args:
            AtomForm(element, charge=charge)

    def rdkit_all():
        for z, charge in rdkit_args:
            Chem.Atom(z).SetFormalCharge(charge)

    t_vesk, t_rdkit = best_time(vesk_all, repeat), best_time(rdkit_all, repeat)
    n = max(len(atoms), 1)
    print(f"{'py_union':<18} {len(atoms):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<18} {1e6 * t_vesk / n:.2f} us against {1e6 * t_rdkit / n:.2f} us per atom")
    return 0


CUSTOM_JOBS = {
    "py_union": ("znp50k.smi", lambda smiles, repeat, args: run_py_union(smiles, repeat)),
    "esu": ("znp50k.smi", lambda smiles, repeat, args: run_esu(smiles, repeat, args.esu_limit)),
    "match": ("znp50k.smi", lambda smiles, repeat, args: run_match(args)),
    "molecule": ("znp50k.smi", lambda smiles, repeat, args: run_molecule(smiles, repeat)),
    "counts": ("znp50k.smi", lambda smiles, repeat, args: run_counts(smiles, repeat)),
    "admission": ("znp50k.smi", lambda smiles, repeat, args: run_admission(args)),
    "aromaticity": ("znp50k.smi", lambda smiles, repeat, args: run_aromaticity(smiles, repeat)),
    "stereo": ("chembl20_chiral.smi", lambda smiles, repeat, args: run_stereo(smiles, repeat)),
    "split": ("znp50k.smi", lambda smiles, repeat, args: run_split(smiles, repeat)),
    "reaction": ("znp50k.smi", lambda smiles, repeat, args: run_reaction(smiles, repeat)),
    "reaction_py": ("znp50k.smi", lambda smiles, repeat, args: run_reaction_py(smiles, repeat)),
    "bonds": ("znp50k.smi", lambda smiles, repeat, args: run_bonds(smiles, repeat)),
    "edits": ("znp50k.smi", lambda smiles, repeat, args: run_edits(smiles, repeat)),
    "substructure": ("znp50k.smi", lambda smiles, repeat, args: run_substructure(args)),
    "substructure_py": ("znp50k.smi", lambda smiles, repeat, args: run_substructure_py(args)),
    # Molecule.substructure_matches from Python on every shared set, few-match
    # and many-match patterns apart, against GetSubstructMatches(uniquify=False).
    "match_list": ("znp50k.smi", lambda smiles, repeat, args: run_match_list(args)),
    "ringset": ("znp50k.smi", run_ringset),
    "moldoc": ("znp50k.smi", lambda smiles, repeat, args: run_moldoc(smiles, repeat)),
    # The same on the other shared sets, without the growth shapes.
    "moldoc_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: run_moldoc(smiles, repeat, "_c", False)),
    "moldoc_rings": ("chembl_rings.smi", lambda smiles, repeat, args: run_moldoc(smiles, repeat, "_r", False)),
    "moldoc_long": ("canon_long.smi", lambda smiles, repeat, args: run_moldoc(smiles, repeat, "_l", False)),
    "moldoc_past": ("past_problems.smi", lambda smiles, repeat, args: run_moldoc(smiles, repeat, "_p", False)),
    # The native SMILES reader, parse only and parse plus lift, against RDKit's
    # MolFromSmiles(s, sanitize=False) (bench/smiles_check.py has the table and
    # stereo cross-checks).
    "smiles_zinc": ("znp50k.smi", lambda smiles, repeat, args: _smiles_read(smiles, repeat, "zinc")),
    "smiles_rings": ("chembl_rings.smi", lambda smiles, repeat, args: _smiles_read(smiles, repeat, "chembl_rings")),
    "smiles_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: _smiles_read(smiles, repeat, "chiral")),
    # SMILES ingest (parse, lift, resolve) against RDKit's sanitising reader
    # (bench/ingest_check.py cross-checks the molecules).
    "ingest_zinc": ("znp50k.smi", lambda smiles, repeat, args: _ingest(smiles, repeat, "zinc")),
    "ingest_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: _ingest(smiles, repeat, "chiral")),
    "ingest_rings": ("chembl_rings.smi", lambda smiles, repeat, args: _ingest(smiles, repeat, "rings")),
    "ingest_long": ("canon_long.smi", lambda smiles, repeat, args: _ingest(smiles, repeat, "long")),
    "ingest_past": ("past_problems.smi", lambda smiles, repeat, args: _ingest(smiles, repeat, "past")),
    # Molecule.from_smiles from Python on both sets, beside the native ingest
    # and RDKit's sanitising reader.
    "smiles": ("znp50k.smi", lambda smiles, repeat, args: _from_smiles(repeat, args)),
    # One growing molecule: the pyrrole chain, with the growth exponent.
    "ingest_chain": ("znp50k.smi", lambda smiles, repeat, args: _ingest_chain(repeat)),
    # One ring component of growing size with 12 open nitrogens.
    "aza_acene": ("znp50k.smi", lambda smiles, repeat, args: _aza_acene(repeat)),
    "ingest_components": ("znp50k.smi", lambda smiles, repeat, args: _ingest_chain(
        repeat, unit="c1ccccc1", separator=".", label="ingest_components")),
    # Canonical keys against RDKit's CanonicalRankAtoms, and the symmetric suite
    # one molecule at a time (each should stay well under a second).
    "canon_zinc": ("znp50k.smi", lambda smiles, repeat, args: _canon_rank(smiles, repeat, "zinc")),
    "canon_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: _canon_rank(smiles, repeat, "chiral")),
    "canon_long": ("canon_long.smi", lambda smiles, repeat, args: _canon_rank(smiles, repeat, "long")),
    "canon_rings": ("chembl_rings.smi", lambda smiles, repeat, args: _canon_rank(smiles, repeat, "rings")),
    # The same through the Python module, on resolved molecules (stereo entities).
    "canon_py_zinc": ("znp50k.smi", lambda smiles, repeat, args: _canon_py(smiles, repeat, "zinc")),
    "canon_py_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: _canon_py(smiles, repeat, "chiral")),
    "canon_growth": ("past_problems.smi", lambda smiles, repeat, args: _canon_growth(repeat)),
    # Many copies of a component refinement does not resolve (piperidine-pentyl,
    # Kekulé C60) at each level, and a comb told apart only by constraints,
    # with the growth exponents, beside RDKit's CanonicalRankAtoms.
    "canon_copies": ("past_problems.smi", lambda smiles, repeat, args: _canon_copies(repeat)),
    # One-atom batches through MoleculeEditor.transact on editors of growing
    # size, with the growth exponent, beside RDKit's RWMol.
    "editor_growth": ("past_problems.smi", lambda smiles, repeat, args: _editor_growth(repeat)),
    # The pattern fingerprint over the degree of one atom and WL over chain
    # length, with the growth exponents.
    "fingerprint_growth": ("past_problems.smi", lambda smiles, repeat, args: _fingerprint_growth(repeat)),
    # A chain of n stereo centres at Full through the Python module, with
    # the growth exponent, beside RDKit's MolToSmiles on the same SMILES.
    "canon_stereo_growth": ("past_problems.smi", lambda smiles, repeat, args: _canon_stereo_growth(repeat)),
    # Polymers, binary trees and a dendrimer of 10^3 to 10^5 atoms at each
    # level, with growth exponents, beside RDKit's CanonicalRankAtoms.
    "canon_symmetric": ("past_problems.smi", lambda smiles, repeat, args: _canon_symmetric(repeat)),
    # Graphs refinement leaves together (random 3-regular, CFI, graphene tori
    # with vacancies, rook graphs, grids): time to the outcome (a form or the
    # budget's error) and steps per second.
    "canon_time_bound": ("past_problems.smi", lambda smiles, repeat, args: _canon_time_bound(repeat)),
    "canon_pathological": (
        "past_problems.smi",
        lambda smiles, repeat, args: sum(_canon_rank([s], repeat, f"path{i}") for i, s in enumerate(_pathological())),
    ),
    # Morgan radius 2 folded to 2048 bits, and counted, against RDKit's generator
    # on molecules parsed outside the clock (bench/fingerprint_check.py has the
    # RDKit oracle of the counted features).
    "morgan": ("znp50k.smi", lambda smiles, repeat, args: _morgan(smiles, repeat)),
    # Morgan at radius 100 over chains of n carbons and at radius 2 over
    # complete graphs K_n and over stars of n leaves, with the growth
    # exponents and each call's peak memory, beside RDKit's Morgan generator.
    "circular_growth": ("past_problems.smi", lambda smiles, repeat, args: _circular_growth(repeat)),
    # The Hückel rule with unbounded ring limits on flakes of k x k fused
    # hexagons: the union search ends at its budget (Underdetermined); the
    # default limits beside it.
    "hueckel_unions": ("past_problems.smi", lambda smiles, repeat, args: _hueckel_unions(repeat)),
    # Reaction.from_reaction_smiles on the USPTO sample (agents dropped)
    # against RDKit's ReactionFromSmarts(useSmiles=True) plus SanitizeRxn.
    "reaction_smiles": ("uspto1000.rsmi", lambda smiles, repeat, args: _reaction_smiles(repeat, args)),
}


def _without_agents(text: str) -> str:
    """The reaction SMILES with its agent part emptied ("a>b>c" -> "a>>c")."""
    first = text.index(">")
    second = text.index(">", first + 1)
    return text[: first + 1] + text[second:]


def read_reaction_smiles(path: pathlib.Path, limit: int) -> list[str]:
    """The reaction texts of an .rsmi file (the part after the tab), agents dropped."""
    out = []
    with path.open() as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                out.append(_without_agents(line[line.find("\t") + 1:]))
            if len(out) >= limit:
                break
    return out


def _reaction_smiles(repeat: int, args) -> int:
    """Reaction SMILES ingest: vesk reads each text, lifts and resolves both
    sides and joins them under the atom map (Reaction.from_reaction_smiles);
    RDKit reads the same text as a reaction (ReactionFromSmarts with
    useSmiles=True) and sanitises it (SanitizeRxn). Every outcome is counted:
    a refused text is caught and the loop goes on on both sides."""
    from rdkit import RDLogger
    from rdkit.Chem import AllChem

    from vesk._native import Reaction

    RDLogger.DisableLog("rdApp.*")
    texts = read_reaction_smiles(args.data / "uspto1000.rsmi", args.limit)
    from_reaction_smiles = Reaction.from_reaction_smiles

    def vesk_run():
        failures = 0
        for t in texts:
            try:
                from_reaction_smiles(t)
            except Exception:  # noqa: BLE001 - a refused text is an outcome; the time still counts
                failures += 1
        vesk_run.failures = failures

    def rdkit_run():
        failures = 0
        for t in texts:
            try:
                rxn = AllChem.ReactionFromSmarts(t, useSmiles=True)
                AllChem.SanitizeRxn(rxn)
            except Exception:  # noqa: BLE001 - as above
                failures += 1
        rdkit_run.failures = failures

    t_vesk = best_time(vesk_run, repeat)
    t_rdkit = best_time(rdkit_run, repeat)
    print(f"{'rxn_smiles':<10} {len(texts):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}   "
          f"failures vesk {vesk_run.failures}, rdkit {rdkit_run.failures}; per reaction "
          f"{t_vesk / len(texts) * 1e6:.0f} us against {t_rdkit / len(texts) * 1e6:.0f} us")
    return 0


def _morgan(smiles: list[str], repeat: int) -> int:
    tool = _native_executable("fingerprint_tool")
    if tool is None:
        print("morgan: fingerprint_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
    import fingerprint_check

    return fingerprint_check.run_bench(smiles, repeat, tool)


def _rdkit_keep_hs(smiles: list[str]):
    """RDKit molecules that keep every hydrogen written in the SMILES as an
    atom, as vesk's reader does, so that both sides rank the same atoms."""
    from rdkit import Chem

    params = Chem.SmilesParserParams()
    params.removeHs = False
    return [m for m in (Chem.MolFromSmiles(s, params) for s in smiles) if m is not None]


def _canon_rank(
    smiles: list[str], repeat: int, label: str, levels=("Topology", "Constitution", "Structure", "Full")
) -> int:
    """vesk's canonical_key_by at each level against RDKit's CanonicalRankAtoms
    and MolToSmiles on the same SMILES (RDKit sanitises outside the timing and
    keeps the written hydrogens, as vesk does). includeChirality (and
    isomeric SMILES) is off below Full and on at Full: SMILES chirality reaches
    vesk's keys only at Full, through the atoms' and bonds' stereo flags.
    Prints the ratios vesk / RankAtoms and vesk / MolToSmiles."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("canon_tool")
    if tool is None:
        print(f"canon_{label}: canon_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    mols = _rdkit_keep_hs(smiles)
    t_smiles = {
        False: best_time(lambda: [Chem.MolToSmiles(m, isomericSmiles=False) for m in mols], repeat),
        True: best_time(lambda: [Chem.MolToSmiles(m) for m in mols], repeat),
    }
    with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
        f.write("\n".join(smiles) + "\n")
        name = f.name
    try:
        for level in levels:
            chiral = level == "Full"
            # Both sides in alternation, round by round (vesk's best of three
            # passes over warm data each round), each side its best: a machine
            # whose speed drifts over seconds slows both alike.
            t_vesk = t_ranked = float("inf")
            for _ in range(repeat):
                t0 = time.perf_counter()
                for m in mols:
                    Chem.CanonicalRankAtoms(m, includeChirality=chiral)
                t_ranked = min(t_ranked, time.perf_counter() - t0)
                fields = _tool_fields(tool, "time", name, 3, level)
                t_vesk = min(t_vesk, float(fields["seconds"]))
            t_rank = {chiral: t_ranked}
            n = int(fields["molecules"])
            print(f"{'canon_' + label + '_' + level[:5]:<22} {n:>7} {t_vesk:>10.3f} {t_rank[chiral]:>10.3f} "
                  f"{t_vesk / t_rank[chiral]:>8.2f}   smiles {t_smiles[chiral]:.3f} s, ratio "
                  f"{t_vesk / t_smiles[chiral]:.2f}; slowest {fields['slowest']}")
    finally:
        os.unlink(name)
    return 0


def _canon_py(smiles: list[str], repeat: int, label: str,
              levels=("Topology", "Constitution", "Structure", "Full")) -> int:
    """Canonical forms through the Python module: Molecule.canonicalize_by at
    each level over molecules read by Molecule.from_smiles (resolved: implicit
    hydrogens counted, stereo perceived into stereo entities), against RDKit's
    CanonicalRankAtoms and MolToSmiles on the same SMILES (both sides read
    outside the clock; chirality and isomeric SMILES on at Full only, as in the
    native canon jobs). canonicalize_by returns the canonical molecule, the
    nearest equal of RDKit's canonical SMILES."""
    from rdkit import Chem, RDLogger

    from vesk._native import CanonicalizeLevel, Molecule

    RDLogger.DisableLog("rdApp.*")
    read: list[tuple[str, Molecule]] = []
    for s in smiles:
        try:
            read.append((s, Molecule.from_smiles(s)))
        except Exception:  # noqa: BLE001 - a molecule vesk refuses is left out on both sides
            continue
    mols = _rdkit_keep_hs([s for s, _ in read])
    vesk_mols = [m for _, m in read]
    t_rank = {
        chiral: best_time(lambda c=chiral: [Chem.CanonicalRankAtoms(m, includeChirality=c) for m in mols], repeat)
        for chiral in (False, True)
    }
    t_smiles = {
        chiral: best_time(lambda c=chiral: [Chem.MolToSmiles(m, isomericSmiles=c) for m in mols], repeat)
        for chiral in (False, True)
    }
    for level in levels:
        chiral = level == "Full"
        lev = getattr(CanonicalizeLevel, level)
        t_vesk = best_time(lambda: [m.canonicalize_by(lev) for m in vesk_mols], repeat)
        print(f"{'canon_py_' + label + '_' + level[:5]:<22} {len(vesk_mols):>7} {t_vesk:>10.3f} "
              f"{t_rank[chiral]:>10.3f} {t_vesk / t_rank[chiral]:>8.2f}   smiles {t_smiles[chiral]:.3f} s, ratio "
              f"{t_vesk / t_smiles[chiral]:.2f}; RDKit read {len(mols)}")
    return 0


def _canon_growth(repeat: int) -> int:
    """Canonical keys of growing chains (C x n), alike components (C. x n)
    and explicit-hydrogen chains at Topology and Full, beside RDKit's
    CanonicalRankAtoms on the same molecules; prints each time and the growth
    exponent fitted between the smallest and the largest size."""
    import math

    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("canon_tool")
    if tool is None:
        print("canon_growth: canon_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    families = {
        "chain": lambda n: "C" * n,
        "components": lambda n: ".".join(["C"] * n),
        "water": lambda n: ".".join(["[H]O[H]"] * (n // 3)),
        "stereo_chain": lambda n: "C/C=C/C" * (n // 4),
        "chiral_parts": lambda n: ".".join(["F[C@H](Cl)Br"] * (n // 5)),
    }
    # RDKit ranks a 64,000-atom chain in about 13 minutes: the sizes stop short of that.
    sizes = (1000, 4000, 16000)
    for family, make in families.items():
        for level in ("Topology", "Full"):
            times, rdkit_times = [], []
            for n in sizes:
                with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
                    f.write(make(n) + "\n")
                    name = f.name
                try:
                    fields = _tool_fields(tool, "time", name, 3, level)
                finally:
                    os.unlink(name)
                times.append(float(fields["seconds"]))
                mol = _rdkit_keep_hs([make(n)])[0]
                rdkit_times.append(best_time(lambda: Chem.CanonicalRankAtoms(mol, includeChirality=level == "Full"), 1))
            slope = math.log(times[-1] / max(times[0], 1e-9)) / math.log(sizes[-1] / sizes[0])
            peer = math.log(rdkit_times[-1] / max(rdkit_times[0], 1e-9)) / math.log(sizes[-1] / sizes[0])
            cells = "  ".join(f"{n}: {t:.3f}/{r:.3f}" for n, t, r in zip(sizes, times, rdkit_times))
            print(f"growth {family:<12} {level:<8} {cells}  exponent vesk {slope:.2f}, rdkit {peer:.2f}")
    return 0


_C60 = ("c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5c5c1c1c6c6c%11c2c2c7"
        "c3c3c8c4c4c9c5c1c1c6c2c3c41")


def _kekule_c60() -> str:
    """C60 as RDKit writes it kekulised (single and double bonds, no aromatic flags)."""
    from rdkit import Chem

    m = Chem.MolFromSmiles(_C60)
    Chem.Kekulize(m, clearAromaticFlags=True)
    return Chem.MolToSmiles(m, kekuleSmiles=True)


def _canon_copies(repeat: int, timeout: float = 60.0) -> int:
    """Canonical forms of many copies of one component whose atoms refinement
    leaves together though no symmetry exchanges them: piperidine-pentyl
    ('.'.join(['C1CCN(CC1)CCCCCN1CCCCC1'] * n), n = 10, 20, 40, 100) and
    Kekulé C60 (RDKit's kekuleSmiles of aromatic C60, n = 1 to 32). For each
    size: the native key at each level (canon_tool one, in a child stopped
    after `timeout` seconds), Python canonicalize_by(Full) on the molecule
    from_smiles reads, and RDKit's CanonicalRankAtoms beside. Then a
    connected family told apart only by constraints: an alkane comb whose
    every third methyl carries Degree(1) in its own constraint set (about
    500 and 5,000 atoms; Python at Full, RDKit ranking the bare comb). A
    search that meets its budget prints its error's time ("budget 0.29").
    Prints seconds, seconds per 1,000 atoms at Full, and each column's growth
    exponent (least squares of log time over log n, over the sizes that gave
    a form in 0.1 ms or more)."""
    from rdkit import Chem, RDLogger

    from vesk._native import CanonicalizeLevel, Molecule

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("canon_tool")
    if tool is None:
        print("canon_copies: canon_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    levels = ("Topology", "Constitution", "Structure", "Full")

    def native(smiles: str, level: str) -> tuple[float | None, str]:
        with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
            f.write(smiles + "\n")
            name = f.name
        try:
            out = subprocess.run([str(tool), "one", name, level], capture_output=True, text=True, timeout=timeout)
            fields = dict(line.split(None, 1) for line in out.stdout.splitlines())
        except subprocess.TimeoutExpired:
            return None, "stopped"
        finally:
            os.unlink(name)
        seconds = float(fields["seconds"])
        return seconds, ("budget" if "budget" in fields["result"] else "")

    def python(m) -> tuple[float, str]:
        outcome = ""

        def run():
            nonlocal outcome
            try:
                m.canonicalize_by(CanonicalizeLevel.Full)
            except Exception as e:  # noqa: BLE001 - the budget's error is printed as an outcome
                outcome = "budget" if "budget" in str(e) else type(e).__name__
        return best_time(run, repeat), outcome

    def cell(t: float | None, outcome: str) -> str:
        if t is None:
            return f"{'stopped':>14}"
        return f"{(outcome + ' ') if outcome else ''}{t:.4f}".rjust(14)

    def exponent(sizes, column) -> str:
        points = [(n, t) for n, (t, outcome) in zip(sizes, column) if t is not None and not outcome and t >= 1e-4]
        return f"{_growth_exponent(*zip(*points)):.2f}" if len(points) >= 2 else "-"

    families = {
        "pip": ("C1CCN(CC1)CCCCCN1CCCCC1", (10, 20, 40, 100)),
        "c60": (_kekule_c60(), (1, 2, 4, 8, 16, 32)),
    }
    print(f"{'canon_copies':<18} {'n':>4} {'atoms':>6} " + " ".join(f"{lev[:5]:>14}" for lev in levels)
          + f" {'py Full':>14} {'rdkit':>10} {'Full s/1k':>10}")
    for family, (unit, sizes) in families.items():
        columns: dict[str, list] = {lev: [] for lev in (*levels, "py")}
        rdkit_times = []
        for n in sizes:
            smiles = ".".join([unit] * n)
            m = Molecule.from_smiles(smiles)
            atoms = len(m.atoms)
            for lev in levels:
                columns[lev].append(native(smiles, lev))
            columns["py"].append(python(m))
            peer = _rdkit_keep_hs([smiles])[0]
            rdkit_times.append(best_time(lambda: Chem.CanonicalRankAtoms(peer, includeChirality=True), repeat))
            full, outcome = columns["Full"][-1]
            per = f"{1000 * full / atoms:.4f}" if full is not None and not outcome else "-"
            print(f"canon_copies {family:<5} {n:>4} {atoms:>6} "
                  + " ".join(cell(*columns[lev][-1]) for lev in levels)
                  + f" {cell(*columns['py'][-1])} {rdkit_times[-1]:>10.4f} {per:>10}", flush=True)
        rdkit_slope = _growth_exponent(sizes, rdkit_times)
        print(f"canon_copies {family:<5} exponent "
              + ", ".join(f"{lev} {exponent(sizes, columns[lev])}" for lev in (*levels, "py"))
              + f", rdkit {rdkit_slope:.2f}")

    # The comb: a chain of k carbons each bearing a methyl (atoms 2 + 2j).
    sizes, column, rdkit_times = (250, 2500), [], []
    for k in sizes:
        smiles = "C" + "C(C)" * k + "C"
        m = Molecule.from_smiles(smiles)
        for j in range(0, k, 3):
            m.atoms[2 + 2 * j].constraints.degree = 1
        column.append(python(m))
        peer = _rdkit_keep_hs([smiles])[0]
        rdkit_times.append(best_time(lambda: Chem.CanonicalRankAtoms(peer), repeat))
        atoms = len(m.atoms)
        t, outcome = column[-1]
        per = f"{1000 * t / atoms:.4f}" if not outcome else "-"
        print(f"canon_copies comb  {k:>4} {atoms:>6} {'py Full':>14} {cell(t, outcome)} {'rdkit':>10} "
              f"{rdkit_times[-1]:>10.4f} {per:>10}", flush=True)
    print(f"canon_copies comb  exponent py {exponent(sizes, column)}, rdkit {_growth_exponent(sizes, rdkit_times):.2f}")
    return 0


def _editor_growth(repeat: int) -> int:
    """10,000 one-atom batches through MoleculeEditor.transact on editors of
    10^3 to 10^5 atoms, and their rollbacks, beside RDKit's RWMol.AddAtom and
    AddBond on the same chain; prints the time per batch and the growth
    exponents (see the module docstring)."""
    import math

    from rdkit import Chem, RDLogger

    import vesk._native as vn

    RDLogger.DisableLog("rdApp.*")
    batches = 10_000
    sizes = (1_000, 10_000, 100_000)
    carbon, single = vn.AtomForm(vn.Element("C")), vn.BondForm(1)

    def batch_list(n: int) -> list:
        out = []
        for i in range(batches):
            e = vn.Edits()
            e.add_bond(n - 1 + i, e.add_atom(carbon), single)
            out.append(e)
        return out

    def vesk_run(n: int, source) -> tuple[float, float]:
        ed = source.edit()
        todo = batch_list(n)
        t0 = time.perf_counter()
        journals = [ed.transact(e) for e in todo]
        t1 = time.perf_counter()
        for t in reversed(journals):
            t.rollback(ed)
        t2 = time.perf_counter()
        return t1 - t0, t2 - t1

    def rdkit_run(n: int, source) -> float:
        rw = Chem.RWMol(source)
        t0 = time.perf_counter()
        prev = n - 1
        for _ in range(batches):
            atom = rw.AddAtom(Chem.Atom(6))
            rw.AddBond(prev, atom, Chem.BondType.SINGLE)
            prev = atom
        return time.perf_counter() - t0

    transact, rollback, peer = [], [], []
    for n in sizes:
        source = vn.Molecule.from_smiles("C" * n)
        runs = [vesk_run(n, source) for _ in range(max(1, repeat))]
        transact.append(min(r[0] for r in runs) / batches)
        rollback.append(min(r[1] for r in runs) / batches)
        peer_mol = Chem.MolFromSmiles("C" * n)
        peer.append(min(rdkit_run(n, peer_mol) for _ in range(max(1, repeat))) / batches)
        print(f"editor_growth n={n:<7} transact {transact[-1] * 1e6:8.2f} us/batch  rollback "
              f"{rollback[-1] * 1e6:8.2f} us/batch  rdkit {peer[-1] * 1e6:6.2f} us/batch  "
              f"ratio {transact[-1] / peer[-1]:.2f}")
    span = math.log(sizes[-1] / sizes[0])

    def slope(ts: list[float]) -> float:
        return math.log(ts[-1] / max(ts[0], 1e-12)) / span

    print(f"editor_growth exponent transact {slope(transact):.2f}, rollback {slope(rollback):.2f}, "
          f"rdkit {slope(peer):.2f}")
    return 0


def _canon_stereo_growth(repeat: int) -> int:
    """Molecule.canonicalize_by(Full) on a chain of n tetrahedral centres,
    C[C@H](O)[C@H](O)...C, for n = 100 to 1,600 (read outside the clock),
    beside RDKit's isomeric MolToSmiles on the same SMILES; prints each time,
    the ratio and the growth exponent fitted between the smallest and the
    largest size (about 1 when every centre costs alike)."""
    import math

    from rdkit import Chem, RDLogger

    from vesk._native import CanonicalizeLevel, Molecule

    RDLogger.DisableLog("rdApp.*")
    sizes = (100, 200, 400, 800, 1600)
    times, rdkit_times = [], []
    for n in sizes:
        smiles = "C" + "[C@H](O)" * n + "C"
        mol = Molecule.from_smiles(smiles)
        peer = _rdkit_keep_hs([smiles])[0]
        times.append(best_time(lambda: mol.canonicalize_by(CanonicalizeLevel.Full), repeat))
        rdkit_times.append(best_time(lambda: Chem.MolToSmiles(peer, isomericSmiles=True), repeat))
        print(f"canon_stereo_growth n={n:<5} vesk {times[-1]:.4f} s  rdkit {rdkit_times[-1]:.4f} s  "
              f"ratio {times[-1] / rdkit_times[-1]:.2f}")
    span = math.log(sizes[-1] / sizes[0])
    slope = math.log(times[-1] / max(times[0], 1e-9)) / span
    peer_slope = math.log(rdkit_times[-1] / max(rdkit_times[0], 1e-9)) / span
    print(f"canon_stereo_growth exponent vesk {slope:.2f}, rdkit {peer_slope:.2f}")
    return 0


def _canon_one(tool, text: str, level: str, timeout: float = 60.0, suffix: str = ".smi") -> dict[str, str] | None:
    """canon_tool one on `text` (one SMILES, or a molecule document): its
    "key value" lines, or None where it ran past `timeout` seconds."""
    with tempfile.NamedTemporaryFile("w", suffix=suffix, delete=False) as f:
        f.write(text + "\n")
        name = f.name
    try:
        out = subprocess.run([str(tool), "one", name, level], capture_output=True, text=True, timeout=timeout)
        return dict(line.split(None, 1) for line in out.stdout.splitlines())
    except subprocess.TimeoutExpired:
        return None
    finally:
        os.unlink(name)


def _binary_tree(depth: int) -> str:
    """A carbon binary tree of the given depth (2^(depth+1) - 1 atoms), written without recursion."""
    text = "C"
    for _ in range(depth):
        text = f"C({text}){text}"
    return text


def _dendrimer(generations: int) -> str:
    """A three-armed amine dendrimer: every arm CCN branching in two, the last generation ending in CCO."""
    arm = "CCO"
    for _ in range(generations):
        arm = f"CCN({arm}){arm}"
    return f"N({arm})({arm}){arm}"


def _phenyl_tree(depth: int) -> str:
    """A binary tree of carbons whose leaves are phenyls (7 x 2^depth - 1
    atoms): rings in the side chains of a tree."""
    text = "c1ccccc1"
    for _ in range(depth):
        text = f"C({text}){text}"
    return text


def _canon_symmetric(repeat: int, timeout: float = 60.0) -> int:
    """Canonical keys of symmetric molecules at each level (canon_tool one, a
    child stopped after `timeout` seconds): polystyrene, polyisobutylene,
    CH3(CF2)nCH3, PDMS, poly(1,4-cyclohexylene), poly(4-methylstyrene),
    poly(p-phenylene), poly(vinylcyclohexane) and poly(vinylcyclopentane) of
    about 10^3, 10^4 and 10^5 atoms, binary trees of depth 9 to 12,
    three-armed dendrimers and binary trees with phenyl leaves, beside
    RDKit's CanonicalRankAtoms (with chirality at Full; on up to 2 x 10^4
    atoms, past which it takes minutes on chains). Prints seconds
    per size (with "budget" where the search met its budget) and the growth
    exponents of both (least squares of log time over log atoms, over the
    sizes that gave a form in 0.1 ms or more)."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("canon_tool")
    if tool is None:
        print("canon_symmetric: canon_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    levels = ("Topology", "Constitution", "Structure", "Full")
    polymers = {
        "polystyrene": (lambda k: "CC(c1ccccc1)" * k, 8),
        "polyisobutylene": (lambda k: "CC(C)(C)" * k, 4),
        "cf2": (lambda k: "C" + "C(F)(F)" * k + "C", 3),
        "pdms": (lambda k: "C" + "[Si](C)(C)O" * k + "C", 4),
        "cyclohexylene": (lambda k: "C1CCC(CC1)" * k, 6),
        # Rings that flip: pendant para-substituted phenyls, phenylenes in
        # the chain, pendant cyclohexyls and cyclopentyls.
        "p_methylstyrene": (lambda k: "CC(c1ccc(C)cc1)" * k, 9),
        "p_phenylene": (lambda k: "c1ccc(cc1)" * k, 6),
        "vinylcyclohexane": (lambda k: "CC(C1CCCCC1)" * k, 8),
        "vinylcyclopentane": (lambda k: "CC(C1CCCC1)" * k, 7),
    }
    families: dict[str, list[str]] = {
        name: [make(max(1, atoms // unit)) for atoms in (1000, 10_000, 100_000)]
        for name, (make, unit) in polymers.items()
    }
    families["binary_tree"] = [_binary_tree(d) for d in (9, 10, 11, 12)]
    families["dendrimer"] = [_dendrimer(g) for g in (6, 9, 11)]
    families["phenyl_tree"] = [_phenyl_tree(d) for d in (7, 10, 12)]
    rdkit_atoms = 20_000
    print(f"{'canon_symmetric':<24} {'atoms':>7} " + " ".join(f"{lev[:5]:>13}" for lev in levels)
          + f" {'rdkit':>9} {'rdkit chir':>10}")
    for family, texts in families.items():
        columns: dict[str, list] = {lev: [] for lev in levels}
        sizes, rd_sizes, rd_times = [], [], []
        for text in texts:
            atoms = 0
            cells = []
            for lev in levels:
                fields = _canon_one(tool, text, lev, timeout)
                if fields is None:
                    columns[lev].append((None, "stopped"))
                    cells.append(f"{'stopped':>13}")
                    continue
                atoms = int(fields["atoms"])
                t = float(fields["seconds"])
                outcome = "budget" if "budget" in fields["result"] else ""
                columns[lev].append((t, outcome))
                cells.append(f"{(outcome + ' ') if outcome else ''}{t:.4f}".rjust(13))
            sizes.append(atoms)
            rd = ["-", "-"]
            if atoms <= rdkit_atoms:
                mol = _rdkit_keep_hs([text])[0]
                pair = [best_time(lambda: Chem.CanonicalRankAtoms(mol, includeChirality=c), repeat)
                        for c in (False, True)]
                rd_sizes.append(mol.GetNumAtoms())
                rd_times.append(pair)
                rd = [f"{x:.4f}" for x in pair]
            print(f"{'canon_symmetric_' + family:<24} {atoms:>7} " + " ".join(cells) + f" {rd[0]:>9} {rd[1]:>10}")

        def exponent(column) -> str:
            points = [(n, t) for n, (t, outcome) in zip(sizes, column) if t is not None and not outcome and t >= 1e-4]
            return f"{_growth_exponent(*zip(*points)):.2f}" if len(points) >= 2 else "-"

        rd_exp = [f"{_growth_exponent(rd_sizes, [p[c] for p in rd_times]):.2f}" if len(rd_sizes) >= 2 else "-"
                  for c in (0, 1)]
        print(f"{'  exponent ' + family:<24} {'':>7} " + " ".join(f"{exponent(columns[lev]):>13}" for lev in levels)
              + f" {rd_exp[0]:>9} {rd_exp[1]:>10}")
    return 0


def _graph_document(n: int, edges) -> str:
    """A molecule document of n carbons joined by single bonds."""
    return "{:atoms [%s] :bonds [%s]}" % (" ".join(['"C"'] * n), " ".join('[%d %d "1"]' % e for e in edges))


def _random_regular(n: int, degree: int, seed: int) -> list[tuple[int, int]]:
    """A random simple `degree`-regular graph on n nodes (pairing model, retried until simple)."""
    import random

    rng = random.Random(seed)
    while True:
        points = [v for v in range(n) for _ in range(degree)]
        rng.shuffle(points)
        edges = set()
        ok = True
        for a, b in zip(points[::2], points[1::2]):
            e = (min(a, b), max(a, b))
            if a == b or e in edges:
                ok = False
                break
            edges.add(e)
        if ok:
            return sorted(edges)


def _cfi(base_n: int, seed: int, twisted: bool) -> tuple[int, list[tuple[int, int]]]:
    """The Cai-Fuerer-Immerman graph over a random 3-regular base graph of
    base_n nodes: per base node four middle nodes (the even subsets of its
    three edges) and two ends per edge, middle S joined to end 1 of the edges
    in S and end 0 of the others; the ends of a base edge joined alike (one
    edge twisted where asked)."""
    base = _random_regular(base_n, 3, seed)
    incident: list[list[int]] = [[] for _ in range(base_n)]
    for k, (a, b) in enumerate(base):
        incident[a].append(k)
        incident[b].append(k)
    count = 0
    end = {}
    edges = []
    for v in range(base_n):
        for k in incident[v]:
            end[(v, k, 0)], end[(v, k, 1)] = count, count + 1
            count += 2
        for subset in ((), (0, 1), (0, 2), (1, 2)):
            middle = count
            count += 1
            for i, k in enumerate(incident[v]):
                edges.append((middle, end[(v, k, 1 if i in subset else 0)]))
    for k, (a, b) in enumerate(base):
        twist = twisted and k == 0
        edges.append((end[(a, k, 0)], end[(b, k, 1 if twist else 0)]))
        edges.append((end[(a, k, 1)], end[(b, k, 0 if twist else 1)]))
    return count, edges


def _graphene_torus(w: int, h: int, vacancies: int, seed: int) -> tuple[int, list[tuple[int, int]]]:
    """A honeycomb torus of w x h cells (two carbons each) with `vacancies` random carbons taken out."""
    import random

    def node(i, j, s):
        return 2 * ((i % w) * h + (j % h)) + s

    edges = set()
    for i in range(w):
        for j in range(h):
            for a, b in ((node(i, j, 0), node(i, j, 1)), (node(i, j, 1), node(i + 1, j, 0)),
                         (node(i, j, 1), node(i, j + 1, 0))):
                edges.add((min(a, b), max(a, b)))
    gone = set(random.Random(seed).sample(range(2 * w * h), vacancies))
    keep = [v for v in range(2 * w * h) if v not in gone]
    index = {v: k for k, v in enumerate(keep)}
    return len(keep), sorted((index[a], index[b]) for a, b in edges if a not in gone and b not in gone)


def _rook(a: int) -> tuple[int, list[tuple[int, int]]]:
    """The a x a rook graph: cells of one row or one column joined."""
    edges = []
    for r in range(a):
        for c in range(a):
            v = r * a + c
            edges += [(v, r * a + d) for d in range(c + 1, a)]
            edges += [(v, e * a + c) for e in range(r + 1, a)]
    return a * a, edges


def _grid(w: int, h: int) -> tuple[int, list[tuple[int, int]]]:
    """A w x h grid."""
    edges = [(i * h + j, i * h + j + 1) for i in range(w) for j in range(h - 1)]
    edges += [(i * h + j, (i + 1) * h + j) for i in range(w - 1) for j in range(h)]
    return w * h, edges


def _canon_time_bound(repeat: int, timeout: float = 60.0) -> int:
    """Graphs that refinement leaves together, as molecule documents of carbons
    at Topology (canon_tool one, a child stopped after `timeout` seconds):
    random 3-regular graphs of 2,000 and 10,000 atoms, CFI graphs (plain and
    twisted) over random 3-regular graphs, graphene tori with vacancies, rook
    graphs and grids. Prints the time to the outcome (a form, or "budget"),
    the steps counted, their share of the limit and the steps per second;
    then the spread of steps per second (slowest family against fastest)
    over the runs that took 10 ms or more, and RDKit's CanonicalRankAtoms on
    the graphs of up to 2,000 atoms beside."""
    from rdkit import Chem

    tool = _native_executable("canon_tool")
    if tool is None:
        print("canon_time_bound: canon_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    cases = [
        ("regular3_2000", (2000, _random_regular(2000, 3, 1))),
        ("regular3_10000", (10_000, _random_regular(10_000, 3, 2))),
        ("cfi_200", _cfi(200, 3, False)),
        ("cfi_200_twisted", _cfi(200, 3, True)),
        ("cfi_1000", _cfi(1000, 4, False)),
        ("graphene_20x20_v3", _graphene_torus(20, 20, 3, 5)),
        ("graphene_70x70_v5", _graphene_torus(70, 70, 5, 6)),
        ("rook_30", _rook(30)),
        ("rook_60", _rook(60)),
        ("grid_30x30", _grid(30, 30)),
        ("grid_100x100", _grid(100, 100)),
    ]
    rates = []
    print(f"{'canon_time_bound':<22} {'atoms':>6} {'bonds':>8} {'seconds':>9} {'outcome':>8} {'steps':>13} "
          f"{'of limit':>8} {'steps/s':>10} {'rdkit':>8}")
    for name, (n, edges) in cases:
        fields = _canon_one(tool, _graph_document(n, edges), "Topology", timeout, ".doc")
        rd = "-"
        if n <= 2000:
            rw = Chem.RWMol()
            for _ in range(n):
                rw.AddAtom(Chem.Atom(6))
            for a, b in edges:
                rw.AddBond(a, b, Chem.BondType.SINGLE)
            mol = rw.GetMol()
            mol.UpdatePropertyCache(strict=False)
            rd = f"{best_time(lambda: Chem.CanonicalRankAtoms(mol), 1):.3f}"
        if fields is None:
            print(f"{'canon_time_bound_' + name:<22} {n:>6} {len(edges):>8} {'>' + str(timeout):>9} {'stopped':>8}")
            continue
        t, steps, limit = float(fields["seconds"]), int(fields["steps"]), int(fields["limit"])
        outcome = "budget" if "budget" in fields["result"] else "form"
        rate = steps / max(t, 1e-9)
        if t >= 0.01:
            rates.append(rate)
        print(f"{'canon_time_bound_' + name:<22} {n:>6} {len(edges):>8} {t:>9.3f} {outcome:>8} {steps:>13} "
              f"{steps / max(limit, 1):>8.3f} {rate:>10.3g} {rd:>8}")
    if rates:
        print(f"canon_time_bound steps/s spread {max(rates) / min(rates):.2f} (fastest {max(rates):.3g}, "
              f"slowest {min(rates):.3g})")
    return 0


def _growth_exponent(sizes, times) -> float:
    """The slope of log time over log size (least squares; 1 is linear)."""
    import math

    xs, ys = [math.log(n) for n in sizes], [math.log(max(t, 1e-9)) for t in times]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def _peak_of(code: str) -> tuple[float, float, float]:
    """(seconds, peak resident MiB before the call, after it) of `code` run once
    in a fresh Python, after its own setup (the text up to the "#CALL" line)."""
    import subprocess

    setup, call = code.split("#CALL\n")
    # VmHWM, not ru_maxrss: the latter keeps the peak of the forked parent.
    script = (setup + "import re, time\n"
              "def hwm():\n"
              "    return int(re.search(r'VmHWM:\\s*(\\d+)', open('/proc/self/status').read()).group(1)) / 1024\n"
              "base = hwm()\nt0 = time.perf_counter()\n" + call + "\ndt = time.perf_counter() - t0\n"
              "print(dt, base, hwm())\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout.split()
    return float(out[-3]), float(out[-2]), float(out[-1])


def _circular_growth(repeat: int) -> int:
    """Molecule.hashed_fingerprint with Morgan at radius 100 over chains of
    n = 1,250 to 10,000 carbons (every atom's environment grows for 100
    rounds), and at radius 2 over the complete graphs K_n, n = 125 to 1,000
    (a molecule document read outside the clock), and at radius 2 over stars
    of n = 2,500 to 20,000 leaves, beside RDKit's
    GetMorganGenerator(radius).GetSparseCountFingerprint on the same graphs.
    Prints each time, the growth exponents, and for the largest of each the
    peak memory of the call in a fresh process (the peak resident size after
    it and before it)."""
    from rdkit import Chem, RDLogger
    from rdkit.Chem import rdFingerprintGenerator

    from vesk._native import HashedFingerprintConfig, Molecule

    RDLogger.DisableLog("rdApp.*")
    far = HashedFingerprintConfig.Morgan(radius=100)
    near = HashedFingerprintConfig.Morgan(radius=2)
    # RDKit's time grows faster: it runs up to 5,000 carbons (about 2.5 s).
    lengths, rdkit_limit = (1250, 2500, 5000, 10000), 5000
    ours, theirs = [], []
    for n in lengths:
        chain = Molecule.from_smiles("C" * n)
        ours.append(best_time(lambda: chain.counted_hashed_fingerprint(config=far), repeat))
        cells = f"morgan_r100_chain n={n:<6} vesk {ours[-1]:.4f} s"
        if n <= rdkit_limit:
            peer = Chem.MolFromSmiles("C" * n)
            gen = rdFingerprintGenerator.GetMorganGenerator(radius=100)
            theirs.append(best_time(lambda: gen.GetSparseCountFingerprint(peer), 1))
            cells += f"  rdkit {theirs[-1]:.4f} s  ratio {ours[-1] / theirs[-1]:.2f}"
        print(cells, flush=True)
    print(f"morgan_r100_chain exponent: vesk {_growth_exponent(lengths, ours):.2f}, "
          f"rdkit {_growth_exponent(lengths[:len(theirs)], theirs):.2f}")
    t, before, after = _peak_of("from vesk._native import HashedFingerprintConfig, Molecule\n"
                                "m = Molecule.from_smiles('C' * 10000)\n#CALL\n"
                                "m.counted_hashed_fingerprint(config=HashedFingerprintConfig.Morgan(radius=100))")
    print(f"morgan_r100_chain n=10000 fresh process: {t:.3f} s, peak RSS {after:.0f} MiB "
          f"({before:.0f} MiB before the call)", flush=True)

    def complete(n):
        atom = '"C#i=#c0#h0#n0#u0#s"'
        return ("{:atoms [" + " ".join([atom] * n) + "] :bonds ["
                + " ".join(f'[{i} {j} "1#c0#u0#s"]' for i in range(n) for j in range(i + 1, n)) + "]}")

    # RDKit up to K_125 (K_250 takes it about 5 s).
    sizes, rdkit_limit = (125, 250, 500, 1000), 125
    ours, theirs = [], []
    for n in sizes:
        k = Molecule.parse(complete(n))
        ours.append(best_time(lambda: k.counted_hashed_fingerprint(config=near), repeat))
        if n > rdkit_limit:
            print(f"morgan_r2_complete n={n:<5} vesk {ours[-1]:.4f} s", flush=True)
            continue
        rw = Chem.RWMol()
        for _ in range(n):
            rw.AddAtom(Chem.Atom(6))
        for i in range(n):
            for j in range(i + 1, n):
                rw.AddBond(i, j, Chem.BondType.SINGLE)
        peer = rw.GetMol()
        peer.UpdatePropertyCache(strict=False)
        Chem.FastFindRings(peer)
        gen = rdFingerprintGenerator.GetMorganGenerator(radius=2)
        theirs.append(best_time(lambda: gen.GetSparseCountFingerprint(peer), 1))
        print(f"morgan_r2_complete n={n:<5} vesk {ours[-1]:.4f} s  rdkit {theirs[-1]:.4f} s  "
              f"ratio {ours[-1] / theirs[-1]:.2f}", flush=True)
    print(f"morgan_r2_complete exponent (over n): vesk {_growth_exponent(sizes, ours):.2f}")

    # Radius 2 over stars of n leaves (one bare carbon bonded to n methyls):
    # the centre lies at the edge of every leaf's round-2 environment.
    def star(n):
        centre, leaf = '"C#i=#c0#h0#n0#u0#s"', '"C#i=#c0#h3#n0#u0#s"'
        return ("{:atoms [" + " ".join([centre] + [leaf] * n) + "] :bonds ["
                + " ".join(f'[0 {i} "1#c0#u0#s"]' for i in range(1, n + 1)) + "]}")

    sizes = (2500, 5000, 10000, 20000)
    ours, theirs = [], []
    for n in sizes:
        m = Molecule.parse(star(n))
        ours.append(best_time(lambda: m.counted_hashed_fingerprint(config=near), repeat))
        rw = Chem.RWMol()
        rw.AddAtom(Chem.Atom(6))
        for i in range(1, n + 1):
            a = Chem.Atom(6)
            a.SetNoImplicit(True)
            a.SetNumExplicitHs(3)
            rw.AddAtom(a)
            rw.AddBond(0, i, Chem.BondType.SINGLE)
        rw.GetAtomWithIdx(0).SetNoImplicit(True)
        peer = rw.GetMol()
        peer.UpdatePropertyCache(strict=False)
        Chem.FastFindRings(peer)
        gen = rdFingerprintGenerator.GetMorganGenerator(radius=2)
        theirs.append(best_time(lambda: gen.GetSparseCountFingerprint(peer), 1))
        same = dict(m.counted_hashed_fingerprint(config=near).entries) == gen.GetSparseCountFingerprint(
            peer).GetNonzeroElements()
        print(f"morgan_r2_star n={n:<6} vesk {ours[-1]:.4f} s  rdkit {theirs[-1]:.4f} s  "
              f"ratio {ours[-1] / theirs[-1]:.3f}  counts equal {same}", flush=True)
    print(f"morgan_r2_star exponent: vesk {_growth_exponent(sizes, ours):.2f}, "
          f"rdkit {_growth_exponent(sizes, theirs):.2f}")
    return 0


def _flake_smiles(k: int) -> str:
    """A parallelogram of k x k fused hexagons as aromatic SMILES (RDKit writes
    it from the lattice's vertices)."""
    import math

    from rdkit import Chem

    verts, bonds = {}, set()

    def vid(x, y):
        return verts.setdefault((round(x, 3), round(y, 3)), len(verts))

    for i in range(k):
        for j in range(k):
            cx, cy = math.sqrt(3) * (j + 0.5 * i), 1.5 * i
            ps = [vid(cx + math.cos(math.radians(30 + 60 * t)), cy + math.sin(math.radians(30 + 60 * t)))
                  for t in range(6)]
            bonds |= {tuple(sorted((ps[t], ps[(t + 1) % 6]))) for t in range(6)}
    m = Chem.RWMol()
    for _ in verts:
        m.AddAtom(Chem.Atom(6))
    for a, b in sorted(bonds):
        m.AddBond(a, b, Chem.BondType.AROMATIC)
    for a in m.GetAtoms():
        a.SetIsAromatic(True)
    return Chem.MolToSmiles(m, canonical=False)


def _hueckel_unions(repeat: int) -> int:
    """Molecule.from_smiles under the daylight model with
    RingLimits(max_ring_count=100, max_unions=2**62) on flakes of k x k fused
    hexagons, k = 3 to 8: the union search stops at its budget and the
    selection stays open (Solution.Underdetermined) from k = 5; beside it the
    default limits (every flake determined) and RDKit's MolFromSmiles (which
    perceives aromaticity by rings and fused systems of up to 24 atoms). Prints
    each time, the outcome, and the peak memory of the 6 x 6 call in a fresh
    process."""
    from rdkit import Chem

    from vesk._native import (AromaticityModel, AromaticityRule, ChemistryModel, Molecule, RingLimits)

    daylight = AromaticityModel.daylight()
    d = ChemistryModel.default()
    wide = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,
                          aromaticity=AromaticityModel(scope=daylight.scope, tie_break=daylight.tie_break,
                                                       rule=AromaticityRule.Hueckel(ring_limits=RingLimits(
                                                           max_ring_count=100, max_unions=2**62))))

    def outcome(s, model):
        try:
            Molecule.from_smiles(s, chemistry_model=model)
            return "determined"
        except Exception as e:  # noqa: BLE001 - the outcome is printed
            return type(e).__name__

    for k in range(3, 9):
        s = _flake_smiles(k)
        t_wide = best_time(lambda: outcome(s, wide), 1)
        t_default = best_time(lambda: outcome(s, d), repeat)
        t_rdkit = best_time(lambda: Chem.MolFromSmiles(s), repeat)
        print(f"hueckel_unions k={k} atoms={2 * k * k + 4 * k:<4} wide {t_wide:.3f} s ({outcome(s, wide)})  "
              f"default {t_default:.4f} s ({outcome(s, d)})  rdkit {t_rdkit:.4f} s  "
              f"ratio default/rdkit {t_default / t_rdkit:.1f}", flush=True)
    code = ("from vesk._native import AromaticityModel, AromaticityRule, ChemistryModel, Molecule, RingLimits\n"
            "dl = AromaticityModel.daylight(); d = ChemistryModel.default()\n"
            "wide = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo, "
            "aromaticity=AromaticityModel(scope=dl.scope, tie_break=dl.tie_break, rule=AromaticityRule.Hueckel("
            "ring_limits=RingLimits(max_ring_count=100, max_unions=2**62))))\n"
            f"s = {_flake_smiles(6)!r}\n#CALL\n"
            "try:\n    Molecule.from_smiles(s, chemistry_model=wide)\nexcept Exception:\n    pass")
    t, before, after = _peak_of(code)
    print(f"hueckel_unions k=6 fresh process: {t:.3f} s, peak RSS {after:.0f} MiB ({before:.0f} MiB before the call)")
    return 0


def _fingerprint_growth(repeat: int) -> int:
    """Molecule.pattern_fingerprint of a carbon bonded to d carbons (a
    molecule document, read outside the clock) for d = 50 to 1,600, beside
    RDKit's PatternFingerprint of the same star (unsanitised, rings found
    first) up to d = 200; then hashed_fingerprint with Wl over chains of n
    carbons: Fixed(3) and the refused ToFixpoint for n = 10^4 to 10^6, the
    computed ToFixpoint for n = 500 to 4,000. Prints each time and the growth
    exponent of each series."""
    from rdkit import Chem, RDLogger

    from vesk._native import HashedFingerprintConfig, Molecule, RefinementRounds

    RDLogger.DisableLog("rdApp.*")
    atom = '"C#i=#c0#h0#n0#u0#s"'
    degrees, rdkit_limit = (50, 100, 200, 400, 800, 1600), 200
    times, rdkit_times = [], []
    for d in degrees:
        star = Molecule.parse("{:atoms [" + " ".join([atom] * (d + 1)) + "] :bonds ["
                              + " ".join(f'[0 {i} "1#c0#u0#s"]' for i in range(1, d + 1)) + "]}")
        times.append(best_time(star.pattern_fingerprint, repeat))
        cells = f"pattern_growth d={d:<5} vesk {times[-1]:.4f} s"
        if d <= rdkit_limit:
            rw = Chem.RWMol()
            rw.AddAtom(Chem.Atom(6))
            for i in range(d):
                rw.AddAtom(Chem.Atom(6))
                rw.AddBond(0, i + 1, Chem.BondType.SINGLE)
            peer = rw.GetMol()
            peer.UpdatePropertyCache(strict=False)
            Chem.FastFindRings(peer)
            rdkit_times.append(best_time(lambda: Chem.PatternFingerprint(peer), 1))
            cells += f"  rdkit {rdkit_times[-1]:.4f} s"
        print(cells)
    print(f"pattern_growth exponent over the degree: vesk {_growth_exponent(degrees, times):.2f}, "
          f"rdkit {_growth_exponent(degrees[:len(rdkit_times)], rdkit_times):.2f}")

    fixed = HashedFingerprintConfig.Wl(rounds=RefinementRounds.Fixed(rounds=3))
    fixpoint = HashedFingerprintConfig.Wl(rounds=RefinementRounds.ToFixpoint())

    def refused(m):
        def run():
            try:
                m.hashed_fingerprint(config=fixpoint)
            except MemoryError:
                return
            raise AssertionError("the fixpoint of a long chain fits the budget")
        return run

    lengths = (10_000, 100_000, 1_000_000)
    fixed_times, refused_times = [], []
    for n in lengths:
        chain = Molecule.from_smiles("C" * n)
        fixed_times.append(best_time(lambda: chain.hashed_fingerprint(config=fixed), repeat))
        refused_times.append(best_time(refused(chain), repeat))
        print(f"wl_growth n={n:<8} Fixed(3) {fixed_times[-1]:.4f} s  ToFixpoint refused {refused_times[-1]:.4f} s")
    short = (500, 1000, 2000, 4000)
    fixpoint_times = []
    for n in short:
        chain = Molecule.from_smiles("C" * n)
        fixpoint_times.append(best_time(lambda: chain.hashed_fingerprint(config=fixpoint), repeat))
        print(f"wl_growth n={n:<8} ToFixpoint {fixpoint_times[-1]:.4f} s ({n // 2} rounds)")
    print(f"wl_growth exponent over the chain length: Fixed(3) {_growth_exponent(lengths, fixed_times):.2f}, "
          f"ToFixpoint refused {_growth_exponent(lengths, refused_times):.2f}, "
          f"ToFixpoint computed {_growth_exponent(short, fixpoint_times):.2f} (its result grows with n^2)")
    return 0


def _pathological() -> list[str]:
    """Highly symmetric molecules: C60, cubane, dodecahedrane, adamantane,
    tetrakis(trimethylsilyl)silane, eicosane with explicit hydrogens, twelve
    waters, a 2,000-atom chain and a 2,000-atom ring, and 10,000 alike
    components."""
    alkane = "[H]C([H])([H])" + "C([H])([H])" * 18 + "C([H])([H])[H]"
    return [
        "c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5c5c1c1c6c6c%11c2c2c7"
        "c3c3c8c4c4c9c5c1c1c6c2c3c41",
        "C12C3C4C1C5C2C3C45",
        "C12C3C4C5C1C6C7C2C8C3C9C4C%10C5C6C%11C7C8C9C%10%11",
        "C1C2CC3CC1CC(C2)C3",
        "C[Si](C)(C)[Si]([Si](C)(C)C)([Si](C)(C)C)[Si](C)(C)C",
        alkane,
        ".".join(["[H]O[H]"] * 12),
        "C" * 2000,
        "C1" + "C" * 1998 + "C1",
        ".".join(["[Na+].[Cl-]"] * 5000),
    ]


def _ingest(smiles: list[str], repeat: int, label: str) -> int:
    """SMILES ingest end to end (the native ingest_tool: parse, lift, resolve
    under the SMILES model) against RDKit's MolFromSmiles (sanitising,
    explicit hydrogens kept); then the split: vesk's parse (into the SMILES
    table, not a molecule) against MolFromSmiles(sanitize=False), which builds
    a molecule; lift plus resolve against SanitizeMol on copies made outside
    the clock; and the resolver's first steps beside the SanitizeMol
    operations that do the same work, timed as the growth of cumulative
    operation sets: aromaticity selection against ring perception,
    kekulisation and aromaticity (SYMMRINGS, KEKULIZE, SETAROMATICITY) over
    SANITIZE_PROPERTIES. Valence admission is set against what it does:
    UpdatePropertyCache(strict=False) on the same copies (SanitizeMol's
    property step costs about twice as much: it also clears and checks), net
    of the cost of one Python method call per molecule. Prints
    the ratios vesk / RDKit (the goal for ingest is at most 0.5), how many
    molecules each side refuses and how many vesk leaves with an atom written
    aromatic outside every aromatic system (Kekulé form)."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("ingest_tool")
    if tool is None:
        print(f"ingest_{label}: ingest_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    params = Chem.SmilesParserParams()
    params.removeHs = False
    t_rdkit = best_time(lambda: [Chem.MolFromSmiles(s, params) for s in smiles], repeat)
    rd_refused = sum(1 for s in smiles if Chem.MolFromSmiles(s, params) is None)
    t_rd_parse = best_time(lambda: [Chem.MolFromSmiles(s, sanitize=False) for s in smiles], repeat)
    raw = [m for m in (Chem.MolFromSmiles(s, sanitize=False) for s in smiles) if m is not None]

    def sanitize(ops=Chem.SanitizeFlags.SANITIZE_ALL):
        def run():
            copies = [Chem.Mol(m) for m in raw]
            t0 = time.perf_counter()
            for m in copies:
                try:
                    Chem.SanitizeMol(m, sanitizeOps=ops)
                except Exception:  # noqa: BLE001 - RDKit refuses some molecules; the time still counts
                    pass
            return time.perf_counter() - t0

        return run

    F = Chem.SanitizeFlags
    t_rd_sanitize = best_time(sanitize(), repeat)
    t_rd_props = best_time(sanitize(F.SANITIZE_PROPERTIES), repeat)
    t_rd_cache, t_rd_call = _rdkit_property_cache(raw, repeat)
    aromatic_ops = F.SANITIZE_PROPERTIES | F.SANITIZE_SYMMRINGS | F.SANITIZE_KEKULIZE | F.SANITIZE_SETAROMATICITY
    t_rd_aromatic = max(best_time(sanitize(aromatic_ops), repeat) - t_rd_props, 1e-9)
    with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
        f.write("\n".join(smiles) + "\n")
        name = f.name
    try:
        fields = _tool_fields(tool, "time", name, repeat)
    finally:
        os.unlink(name)
    t_vesk = float(fields["ingest_seconds"])
    n = int(fields["molecules"])
    print(f"{'ingest_' + label:<22} {n:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}   "
          f"rdkit/vesk speed {t_rdkit / t_vesk:.2f} (goal 2.00); refused: vesk {fields['failures']}, "
          f"rdkit {rd_refused}; vesk Kekulé form {fields['kekule']}")
    t_parse, t_lift, t_resolve = (float(fields[k]) for k in ("parse_seconds", "lift_seconds", "resolve_seconds"))
    t_admit, t_select = float(fields["admission_seconds"]), float(fields["selection_seconds"])
    # The rest of sanitize is a difference of separately timed bests: under
    # load it can come out at or below zero, and then no ratio is shown.
    t_rd_rest = t_rd_sanitize - t_rd_props - t_rd_aromatic
    rest_note = "" if t_rd_rest > 0 else "(RDKit's parts timed above its whole: load; no ratio)"
    rows = [
        ("  parse (table) vs parse (molecule)", t_parse, t_rd_parse, ""),
        ("  parse+lift vs parse", t_parse + t_lift, t_rd_parse, ""),
        ("  lift+resolve vs sanitize", t_lift + t_resolve, t_rd_sanitize, f"(lift {t_lift:.3f}, resolve {t_resolve:.3f})"),
        ("  resolve vs sanitize", t_resolve, t_rd_sanitize, ""),
        ("    admission vs property cache", t_admit, t_rd_cache,
         f"(UpdatePropertyCache(strict=False), {t_rd_call:.3f} s of Python calls taken off; vesk in wall time "
         "with every outcome kept: the admission job times it alone)"),
        ("    selection vs rings+kekulize+arom.", t_select, t_rd_aromatic, ""),
        ("    rest of resolve vs rest of sanitize", max(t_resolve - t_admit - t_select, 0.0),
         t_rd_rest if t_rd_rest > 0 else None, rest_note),
        ("  reading beyond resolve vs nothing", max(t_vesk - t_parse - t_lift - t_resolve, 0.0), None,
         "(overfill check, Kekulé reading, copies)"),
    ]
    for title, tv, tr, note in rows:
        ratio = f"{tv / tr:>8.2f}" if tr else f"{'—':>8}"
        rd = f"{tr:>10.3f}" if tr is not None else f"{'—':>10}"
        print(f"{title:<40} {tv:>10.3f} {rd} {ratio}   {note}".rstrip())
    return 0


def _from_smiles(repeat: int, args) -> int:
    """Molecule.from_smiles over whole lines of znp50k.smi and
    chembl20_chiral.smi (the first --limit of each), every outcome counted
    (a failure is caught and the loop goes on), against RDKit's sanitising
    MolFromSmiles (explicit hydrogens kept) and the native ingest of the same
    texts (the test-only module's native loop, else ingest_tool). Prints vesk / RDKit (the goal is at most 0.5, a
    speed ratio of 2) and the share Python adds over native ingest (the goal
    is at most 10%)."""
    from rdkit import Chem, RDLogger

    from vesk._native import Molecule

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("ingest_tool")
    params = Chem.SmilesParserParams()
    params.removeHs = False
    from_smiles = Molecule.from_smiles
    for label, data in (("zinc", "znp50k.smi"), ("chiral", "chembl20_chiral.smi")):
        smiles = read_smiles(args.data / data, args.limit)

        def vesk_run():
            failures = 0
            for s in smiles:
                try:
                    from_smiles(s)
                except Exception:  # noqa: BLE001 - a refused text is an outcome; the time still counts
                    failures += 1
            vesk_run.failures = failures

        t_vesk = best_time(vesk_run, repeat)
        t_rdkit = best_time(lambda: [Chem.MolFromSmiles(s, params) for s in smiles], repeat)
        print(f"{'smiles_' + label:<22} {len(smiles):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}   "
              f"rdkit/vesk speed {t_rdkit / t_vesk:.2f} (goal 2.00); from_smiles failures {vesk_run.failures}")
        # The native side: the same texts through the same native ingest call
        # (the test-only module's loop, timed in turns with the Python loop so
        # that both meet the same machine load), or the ingest_tool driver.
        try:
            import _vesk_native_testing as native_testing
        except ImportError:
            native_testing = None
        if native_testing is not None:
            t_vesk = t_native = float("inf")
            for _ in range(max(repeat, 3)):
                t_vesk = min(t_vesk, best_time(vesk_run, 1))
                t_native = min(t_native, native_testing.time_ingest_smiles(smiles, 1) / 1e9)
            source = "native loop"
        elif tool is not None:
            with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
                f.write("\n".join(smiles) + "\n")
                name = f.name
            try:
                t_native = float(_tool_fields(tool, "time", name, repeat)["ingest_seconds"])
            finally:
                os.unlink(name)
            source = "ingest_tool"
        else:
            print(f"{'':<22} no native ingest to compare with (build _vesk_native_testing or ingest_tool)")
            continue
        print(f"{'  python vs native':<22} {len(smiles):>7} {t_vesk:>10.3f} {t_native:>10.3f} "
              f"{t_vesk / t_native:>8.2f}   Python adds {100 * (t_vesk / t_native - 1):.1f}% over the {source} "
              f"(goal at most 10%)")
    return 0


def _aza_acene_smiles(rings: int, nitrogens: int) -> str:
    """A linear acene of `rings` rings written rung by rung with one ring
    label; the peripheral atoms of the inner rings 2, 3, … are bare aromatic
    nitrogens, `nitrogens` of them (top and bottom in turn)."""
    inner = set([(k, side) for k in range(2, rings) for side in (0, 1)][:nitrogens])
    atom = lambda k, side: "n" if (k, side) in inner else "c"
    s = ""
    for k in range(rings + 1):
        if k > 0:
            s += atom(k, 0)
        branch = "c" + ("1" if k > 0 else "")
        if k < rings:
            branch += atom(k + 1, 1) + "1"
        s += "c(" + branch + ")"
    return s


def _aza_acene(repeat: int, sizes: tuple[int, ...] = (50, 250, 500, 1_000, 2_500), rdkit_up_to: int = 500) -> int:
    """Molecule.from_smiles on aza-acenes of growing length with 12 open
    nitrogens (4,096 assignments of one ring component) against RDKit's
    MolFromSmiles on the same text, RDKit up to `rdkit_up_to` rings (its
    time grows about as n^3 here: 34 s at 1,000 rings); times, ratio and each
    side's growth exponent over the atom count."""
    from rdkit import Chem, RDLogger

    from vesk._native import Molecule

    RDLogger.DisableLog("rdApp.*")
    atoms, vesk_times, rdkit_times = [], [], []
    for rings in sizes:
        text = _aza_acene_smiles(rings, 12)
        t_vesk = best_time(lambda: Molecule.from_smiles(text), repeat)
        atoms.append(4 * rings + 2)
        vesk_times.append(t_vesk)
        line = f"{'aza_acene_' + str(atoms[-1]):<22} {atoms[-1]:>7} {t_vesk:>10.3f}"
        if rings <= rdkit_up_to:
            t_rdkit = best_time(lambda: Chem.MolFromSmiles(text), repeat)
            rdkit_times.append(t_rdkit)
            print(f"{line} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
        else:
            print(f"{line} {'—':>10} {'—':>8}")
    print(f"aza_acene growth exponent: vesk {_growth_exponent(atoms, vesk_times):.2f}, "
          f"rdkit {_growth_exponent(atoms[:len(rdkit_times)], rdkit_times):.2f}")
    return 0


def _ingest_chain(repeat: int, sizes: tuple[int, ...] = (1_000, 3_000, 10_000, 30_000), rdkit_up_to: int = 3_000,
                  unit: str = "c1cc[nH]c1", separator: str = "", label: str = "ingest_chain") -> int:
    """Ingest of one molecule that grows: c1cc[nH]c1 written n times in a row
    (n pyrroles joined by single bonds, each ring its own aromatic component
    with an [nH] to place), in the native ingest_tool against RDKit's
    sanitising MolFromSmiles on the same text. RDKit runs only up to
    `rdkit_up_to` copies: its time grows about quadratically here (about 5 s
    for 3,000 copies). Prints the times and the ratio per size, then the
    growth exponent of each side fitted over its sizes (log time against log
    n, least squares): 1 is linear. `unit` and `separator` give other
    growing inputs (ingest_components: n benzenes as n components)."""
    import math

    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = _native_executable("ingest_tool")
    if tool is None:
        print("ingest_chain: ingest_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    params = Chem.SmilesParserParams()
    params.removeHs = False
    vesk_times: list[tuple[int, float]] = []
    rdkit_times: list[tuple[int, float]] = []
    for n in sizes:
        text = separator.join([unit] * n)
        with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
            f.write(text + "\n")
            name = f.name
        try:
            fields = _tool_fields(tool, "time", name, repeat)
        finally:
            os.unlink(name)
        t_vesk = float(fields["ingest_seconds"])
        vesk_times.append((n, t_vesk))
        line = f"{label + '_' + str(n):<22} {n:>7} {t_vesk:>10.3f}"
        if n <= rdkit_up_to:
            t_rdkit = best_time(lambda: Chem.MolFromSmiles(text, params), repeat)
            rdkit_times.append((n, t_rdkit))
            print(f"{line} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}   vesk failures {fields['failures']}")
        else:
            print(f"{line} {'—':>10} {'':>8}   vesk failures {fields['failures']}")

    def exponent(points: list[tuple[int, float]]) -> float:
        if len(points) < 2:
            return float("nan")
        xs = [math.log(n) for n, _ in points]
        ys = [math.log(max(t, 1e-9)) for _, t in points]
        mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
        return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)

    print(f"{'  growth exponent':<22} {'':>7} {exponent(vesk_times):>10.2f} {exponent(rdkit_times):>10.2f}   "
          "(time ~ n^k, each side over its sizes; 1 is linear)")
    return 0


def _smiles_read(smiles: list[str], repeat: int, label: str) -> int:
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
    import smiles_check

    smiles_check.NATIVE_DIRS[:0] = [d for d in NATIVE_DIRS if d not in smiles_check.NATIVE_DIRS]
    return smiles_check.run_read(smiles, repeat, label)

JOBS = {
    job.name: job
    for job in [
        Job("canon", "canon_long.smi", _vesk_canon, _rdkit_canon),
        Job("rings", "znp50k.smi", _vesk_rings, _rdkit_ring_families),
        Job("rings_sssr", "znp50k.smi", _vesk_rings, _rdkit_symm_sssr),
        Job("stereo_views", "chembl20_chiral.smi", _vesk_stereo_views, _rdkit_stereo_views),
    ]
}


def best_time(fn: Callable[[], object], repeat: int) -> float:
    """Best of `repeat` runs; a run that returns a float has timed itself."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - t0
        best = min(best, result if isinstance(result, float) else elapsed)
    return best


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("jobs", nargs="*", default=[*JOBS, *CUSTOM_JOBS])
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--limit", type=int, default=10_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--file", help="molecule file in --data to use instead of each job's own")
    ap.add_argument("--esu-limit", type=int, default=7, help="largest subgraph size in bonds for the esu job")
    ap.add_argument("--match-hosts", type=int, default=1000, help="hosts of the match job")
    ap.add_argument("--ring-size", type=int, default=22, help="largest ring of the ringset job")
    ap.add_argument("--native", type=pathlib.Path, help="folder holding the native drivers (esu_edges, rings_tool …)")
    args = ap.parse_args(argv)
    if args.native is not None:
        NATIVE_DIRS.insert(0, args.native)

    print(f"{'job':<10} {'n':>7} {'vesk s':>10} {'rdkit s':>10} {'ratio':>8}")
    for name in args.jobs:
        if name in CUSTOM_JOBS:
            data, runner = CUSTOM_JOBS[name]
            status = runner(read_smiles(args.data / (args.file or data), args.limit), args.repeat, args)
            if status:
                return status
            continue
        job = JOBS.get(name)
        if job is None:
            print(f"unknown job {name!r}; jobs: {', '.join([*JOBS, *CUSTOM_JOBS])}", file=sys.stderr)
            return 2
        smiles = read_smiles(args.data / (args.file or job.data), args.limit)
        rdkit_fn = job.rdkit(smiles)
        vesk_fn = job.vesk(smiles)
        t_rdkit = best_time(rdkit_fn, args.repeat)
        if vesk_fn is None:
            print(f"{name:<10} {len(smiles):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (not in vesk yet)")
            continue
        t_vesk = best_time(vesk_fn, args.repeat)
        print(f"{name:<10} {len(smiles):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
        notes = [getattr(f, "info", "") for f in (vesk_fn, rdkit_fn)]
        if any(notes):
            print(f"{'':<10} {'; '.join(n for n in notes if n)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
