"""Side-by-side timing of vesk and RDKit on the same molecules.

    python bench/compare.py [--data DIR] [--file NAME] [--limit N] [--repeat R] [--esu-limit K]
                            [--match-hosts N] [--ring-size N] [job ...]

Each job is one task done by both toolkits on the same inputs in one run; the
harness prints both times and the ratio vesk/RDKit (below 1 means vesk is
faster). A job whose vesk side does not exist yet is reported and skipped.

The jobs live in compare_jobs/, one module per concern; each module's
docstring says what its jobs time and against what (`--help` prints them all):

- matching: esu, match, substructure, substructure_py, match_list;
- rings: rings, rings_sssr, ringset;
- molecules: molecule, split, moldoc (and moldoc_chiral, _rings, _long,
  _past), stereo_views, bonds, edits, editor_growth, py_union;
- resolving: counts, admission, aromaticity, stereo, hueckel_unions;
- reactions: reaction, reaction_py, reaction_smiles;
- ingest: ingest_zinc, _chiral, _rings, _long, _past, ingest_chain,
  ingest_components, aza_acene, smiles;
- canon: canon, canon_zinc, _chiral, _long, _rings, canon_py_zinc, _chiral,
  canon_growth, canon_copies, canon_stereo_growth, canon_symmetric,
  canon_time_bound, canon_pathological;
- fingerprints: morgan, fingerprint_growth, circular_growth;
- the SMILES reader (harness.run_read): smiles_zinc, smiles_rings,
  smiles_chiral.

`--native DIR` names the folder holding the native drivers (default:
$VESK_BENCH_DIR, build-bench/bench, then build/bench).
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
    pathological_smiles,
    rdkit_canon,
    run_canon_copies,
    run_canon_growth,
    run_canon_py,
    run_canon_rank,
    run_canon_stereo_growth,
    run_canon_symmetric,
    run_canon_time_bound,
    vesk_canon,
)
from compare_jobs.fingerprints import run_circular_growth, run_fingerprint_growth, run_morgan  # noqa: E402
from compare_jobs.ingest import run_aza_acene, run_from_smiles, run_ingest, run_ingest_chain  # noqa: E402
from compare_jobs.matching import (  # noqa: E402
    run_esu,
    run_match,
    run_match_list,
    run_substructure,
    run_substructure_py,
)
from compare_jobs.molecules import (  # noqa: E402
    rdkit_stereo_views,
    run_bonds,
    run_editor_growth,
    run_edits,
    run_moldoc,
    run_molecule,
    run_py_union,
    run_split,
    vesk_stereo_views,
)
from compare_jobs.reactions import run_reaction, run_reaction_py, run_reaction_smiles  # noqa: E402
from compare_jobs.resolving import run_admission, run_aromaticity, run_counts, run_hueckel_unions, run_stereo  # noqa: E402
from compare_jobs.rings import rdkit_ring_families, rdkit_symm_sssr, run_ringset, vesk_rings  # noqa: E402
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
    "ingest_zinc": ("znp50k.smi", lambda smiles, repeat, args: run_ingest(smiles, repeat, "zinc")),
    "ingest_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: run_ingest(smiles, repeat, "chiral")),
    "ingest_rings": ("chembl_rings.smi", lambda smiles, repeat, args: run_ingest(smiles, repeat, "rings")),
    "ingest_long": ("canon_long.smi", lambda smiles, repeat, args: run_ingest(smiles, repeat, "long")),
    "ingest_past": ("past_problems.smi", lambda smiles, repeat, args: run_ingest(smiles, repeat, "past")),
    # Molecule.from_smiles from Python on both sets, beside the native ingest
    # and RDKit's sanitising reader.
    "smiles": ("znp50k.smi", lambda smiles, repeat, args: run_from_smiles(repeat, args)),
    # One growing molecule: the pyrrole chain, with the growth exponent.
    "ingest_chain": ("znp50k.smi", lambda smiles, repeat, args: run_ingest_chain(repeat)),
    # One ring component of growing size with 12 open nitrogens.
    "aza_acene": ("znp50k.smi", lambda smiles, repeat, args: run_aza_acene(repeat)),
    "ingest_components": ("znp50k.smi", lambda smiles, repeat, args: run_ingest_chain(
        repeat, unit="c1ccccc1", separator=".", label="ingest_components")),
    # Canonical keys against RDKit's CanonicalRankAtoms, and the symmetric suite
    # one molecule at a time (each should stay well under a second).
    "canon_zinc": ("znp50k.smi", lambda smiles, repeat, args: run_canon_rank(smiles, repeat, "zinc")),
    "canon_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: run_canon_rank(smiles, repeat, "chiral")),
    "canon_long": ("canon_long.smi", lambda smiles, repeat, args: run_canon_rank(smiles, repeat, "long")),
    "canon_rings": ("chembl_rings.smi", lambda smiles, repeat, args: run_canon_rank(smiles, repeat, "rings")),
    # The same through the Python module, on resolved molecules (stereo entities).
    "canon_py_zinc": ("znp50k.smi", lambda smiles, repeat, args: run_canon_py(smiles, repeat, "zinc")),
    "canon_py_chiral": ("chembl20_chiral.smi", lambda smiles, repeat, args: run_canon_py(smiles, repeat, "chiral")),
    "canon_growth": ("past_problems.smi", lambda smiles, repeat, args: run_canon_growth(repeat)),
    # Many copies of a component refinement does not resolve (piperidine-pentyl,
    # Kekulé C60) at each level, and a comb told apart only by constraints,
    # with the growth exponents, beside RDKit's CanonicalRankAtoms.
    "canon_copies": ("past_problems.smi", lambda smiles, repeat, args: run_canon_copies(repeat)),
    # One-atom batches through MoleculeEditor.transact on editors of growing
    # size, with the growth exponent, beside RDKit's RWMol.
    "editor_growth": ("past_problems.smi", lambda smiles, repeat, args: run_editor_growth(repeat)),
    # The pattern fingerprint over the degree of one atom and WL over chain
    # length, with the growth exponents.
    "fingerprint_growth": ("past_problems.smi", lambda smiles, repeat, args: run_fingerprint_growth(repeat)),
    # A chain of n stereo centres at Full through the Python module, with
    # the growth exponent, beside RDKit's MolToSmiles on the same SMILES.
    "canon_stereo_growth": ("past_problems.smi", lambda smiles, repeat, args: run_canon_stereo_growth(repeat)),
    # Polymers, binary trees and a dendrimer of 10^3 to 10^5 atoms at each
    # level, with growth exponents, beside RDKit's CanonicalRankAtoms.
    "canon_symmetric": ("past_problems.smi", lambda smiles, repeat, args: run_canon_symmetric(repeat)),
    # Graphs refinement leaves together (random 3-regular, CFI, graphene tori
    # with vacancies, rook graphs, grids): time to the outcome (a form or the
    # budget's error) and steps per second.
    "canon_time_bound": ("past_problems.smi", lambda smiles, repeat, args: run_canon_time_bound(repeat)),
    "canon_pathological": (
        "past_problems.smi",
        lambda smiles, repeat, args: sum(run_canon_rank([s], repeat, f"path{i}") for i, s in enumerate(pathological_smiles())),
    ),
    # Morgan radius 2 folded to 2048 bits, and counted, against RDKit's generator
    # on molecules parsed outside the clock (bench/fingerprint_check.py has the
    # RDKit oracle of the counted features).
    "morgan": ("znp50k.smi", lambda smiles, repeat, args: run_morgan(smiles, repeat)),
    # Morgan at radius 100 over chains of n carbons and at radius 2 over
    # complete graphs K_n and over stars of n leaves, with the growth
    # exponents and each call's peak memory, beside RDKit's Morgan generator.
    "circular_growth": ("past_problems.smi", lambda smiles, repeat, args: run_circular_growth(repeat)),
    # The Hückel rule with unbounded ring limits on flakes of k x k fused
    # hexagons: the union search ends at its budget (Underdetermined); the
    # default limits beside it.
    "hueckel_unions": ("past_problems.smi", lambda smiles, repeat, args: run_hueckel_unions(repeat)),
    # Reaction.from_reaction_smiles on the USPTO sample (agents dropped)
    # against RDKit's ReactionFromSmarts(useSmiles=True) plus SanitizeRxn.
    "reaction_smiles": ("uspto1000.rsmi", lambda smiles, repeat, args: run_reaction_smiles(repeat, args)),
}

JOBS = {
    job.name: job
    for job in [
        Job("canon", "canon_long.smi", vesk_canon, rdkit_canon),
        Job("rings", "znp50k.smi", vesk_rings, rdkit_ring_families),
        Job("rings_sssr", "znp50k.smi", vesk_rings, rdkit_symm_sssr),
        Job("stereo_views", "chembl20_chiral.smi", vesk_stereo_views, rdkit_stereo_views),
    ]
}


def main(argv: list[str]) -> int:
    import compare_jobs.canon
    import compare_jobs.fingerprints
    import compare_jobs.ingest
    import compare_jobs.matching
    import compare_jobs.molecules
    import compare_jobs.reactions
    import compare_jobs.resolving
    import compare_jobs.rings
    import harness

    modules = [compare_jobs.matching, compare_jobs.rings, compare_jobs.molecules, compare_jobs.resolving,
               compare_jobs.reactions, compare_jobs.ingest, compare_jobs.canon, compare_jobs.fingerprints]
    described = "\n".join([__doc__, *(f"{m.__name__}: {m.__doc__}" for m in modules),
                           f"harness.run_read: {harness.run_read.__doc__}"])
    ap = argparse.ArgumentParser(description=described, formatter_class=argparse.RawDescriptionHelpFormatter)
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
