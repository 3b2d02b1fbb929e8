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
import pathlib
import sys
from dataclasses import dataclass
from typing import Callable

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
# The jobs live in compare_jobs/, one module per concern; the helpers shared with the other bench scripts in harness.
from compare_jobs.canon import (  # noqa: E402
    _canon_copies,
    _canon_growth,
    _canon_py,
    _canon_rank,
    _canon_stereo_growth,
    _canon_symmetric,
    _canon_time_bound,
    _pathological,
    _rdkit_canon,
    _vesk_canon,
)
from compare_jobs.fingerprints import _circular_growth, _fingerprint_growth, _morgan  # noqa: E402
from compare_jobs.ingest import _aza_acene, _from_smiles, _ingest, _ingest_chain  # noqa: E402
from compare_jobs.ingest import _aza_acene_smiles  # noqa: E402,F401  (bounded_work.py and the tests build aza-acenes)
from compare_jobs.matching import (  # noqa: E402
    run_esu,
    run_match,
    run_match_list,
    run_substructure,
    run_substructure_py,
)
from compare_jobs.molecules import (  # noqa: E402
    _editor_growth,
    _rdkit_stereo_views,
    _vesk_stereo_views,
    run_bonds,
    run_edits,
    run_moldoc,
    run_molecule,
    run_py_union,
    run_split,
)
from compare_jobs.reactions import _reaction_smiles, run_reaction, run_reaction_py  # noqa: E402
from compare_jobs.resolving import _hueckel_unions, run_admission, run_aromaticity, run_counts, run_stereo  # noqa: E402
from compare_jobs.rings import _rdkit_ring_families, _rdkit_symm_sssr, _vesk_rings, run_ringset  # noqa: E402
from harness import DEFAULT_DATA, NATIVE_DIRS, best_time, read_smiles, run_read  # noqa: E402


@dataclass
class Job:
    name: str
    data: str
    # Each factory returns the callable to time, or None when unavailable.
    vesk: Callable[[list[str]], Callable[[], object] | None]
    rdkit: Callable[[list[str]], Callable[[], object]]


# Jobs with their own runner: name -> (data file, runner(smiles, repeat, args)).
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
    "smiles_zinc": ("znp50k.smi", lambda smiles, repeat, args: run_read(smiles, repeat, "zinc")),
    "smiles_rings": ("chembl_rings.smi", lambda smiles, repeat, args: run_read(smiles, repeat, "chembl_rings")),
    "smiles_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: run_read(smiles, repeat, "chiral")),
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

JOBS = {
    job.name: job
    for job in [
        Job("canon", "canon_long.smi", _vesk_canon, _rdkit_canon),
        Job("rings", "znp50k.smi", _vesk_rings, _rdkit_ring_families),
        Job("rings_sssr", "znp50k.smi", _vesk_rings, _rdkit_symm_sssr),
        Job("stereo_views", "chembl20_chiral.smi", _vesk_stereo_views, _rdkit_stereo_views),
    ]
}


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
