"""The resolver's steps one at a time: valence completion and admission, aromaticity (Hückel unions too), stereo.

The "counts" job times valence completion: the counts valence source (SMILES
table) in the native counts_tool, over the molecules RDKit parsed, kekulised
and exported (hydrogen counts open except where RDKit fixes them), against
RDKit's UpdatePropertyCache(strict=False) on cleared copies of the same
molecules (CPU time, net of the Python call per molecule); it also prints how
often vesk's most saturated candidate has RDKit's hydrogen count. Line "counts"
leaves lone pairs and unpaired electrons open (radical states are candidates
too); line "counts_nr" fixes the unpaired electrons at 0, as the organic subset
of SMILES does.

The "admission" job times valence admission on molecules vesk read itself, on
every shared set: the native counts_tool reads and lifts the SMILES outside its
clock and times the SMILES model's valence admission (each outcome dropped
before the next molecule), in CPU time, against RDKit's
UpdatePropertyCache(strict=False) over cleared copies of the same SMILES parsed
unsanitised, in CPU time net of one Python method call per molecule (the same
loop calling GetNumAtoms); the goal is at most 0.5.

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
"""

from __future__ import annotations

import atexit
import os
import tempfile
import time

from compare_jobs.molecules import rdkit_kekule_mols, write_entries
from harness import best_time, native_executable, peak_of, read_smiles, tool_fields


def rdkit_property_cache(mols, repeat: int) -> tuple[float, float]:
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
    tool = native_executable("counts_tool")
    if tool is None:
        print("admission: counts_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    for label, data in (("zinc", "znp50k.smi"), ("chiral", "chembl20_chiral.smi"), ("rings", "chembl_rings.smi"),
                        ("long", "canon_long.smi"), ("past", "past_problems.smi")):
        smiles = read_smiles(args.data / data, args.limit)
        raw = [m for m in (Chem.MolFromSmiles(s, sanitize=False) for s in smiles) if m is not None]
        t_rdkit, t_call = rdkit_property_cache(raw, args.repeat)
        with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
            f.write("\n".join(smiles) + "\n")
            name = f.name
        try:
            fields = tool_fields(tool, "smiles", name, args.repeat)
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

    tool = native_executable("counts_tool")
    mols = rdkit_kekule_mols(smiles)
    t_rdkit, t_call = rdkit_property_cache(mols, repeat)
    if tool is None:
        print(f"{'counts':<10} {len(mols):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (counts_tool not built)")
        return 0
    name = write_entries(
        mols, lambda a: f"{a.GetAtomicNum()} {a.GetFormalCharge()} {a.GetTotalNumHs()} {int(a.GetNoImplicit())}"
    )
    for mode, label in (("open", "counts"), ("closed", "counts_nr")):
        fields = tool_fields(str(tool), name, str(repeat), mode)
        t_vesk = float(fields["seconds"])
        n = int(fields["molecules"])
        print(f"{label:<10} {n:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
        print(f"{'':<10} admitted {fields['admitted']} of {n}; most saturated candidate agrees with RDKit's "
              f"hydrogens on {fields['agree']} of {fields['open']} open atoms; "
              f"rdkit/vesk speed ratio {t_rdkit / t_vesk:.2f}; RDKit in CPU time, {t_call:.3f} s of Python "
              f"calls taken off")
    return 0


def run_aromaticity(smiles: list[str], repeat: int) -> int:
    """The aromaticity step: vesk's selection over lifted molecules against
    RDKit's Kekulize + SetAromaticity on the same SMILES."""
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = native_executable("aromaticity_tool")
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
    fields = tool_fields(str(tool), name, str(repeat))
    t_vesk = float(fields["seconds"])
    n = int(fields["molecules"])
    print(f"{'aromaticity':<12} {n:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<12} vesk/RDKit time ratio {t_vesk / t_rdkit:.2f}; determined {fields['determined']}, "
          f"underdetermined {fields['underdetermined']}, contradictory {fields['contradictory']}, "
          f"systems {fields['systems']} ({fields['members']} member atoms)")
    return 0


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
    tool = native_executable("stereo_tool")
    if tool is None:
        print(f"{'stereo':<10} {len(mols):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (stereo_tool not built)")
        return 0
    with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
        f.write("\n".join(smiles) + "\n")
        name = f.name
    fields = tool_fields(str(tool), name, str(repeat))
    t_vesk = float(fields["seconds"])
    print(f"{'stereo':<10} {int(fields['molecules']):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} vesk lifted {fields['molecules']}, RDKit parsed {len(mols)}; batches add {fields['added']} "
          f"edits, {fields['findings']} findings; rdkit/vesk speed ratio {t_rdkit / t_vesk:.2f}")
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


def run_hueckel_unions(repeat: int) -> int:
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
    t, before, after = peak_of(code)
    print(f"hueckel_unions k=6 fresh process: {t:.3f} s, peak RSS {after:.0f} MiB ({before:.0f} MiB before the call)")
    return 0
