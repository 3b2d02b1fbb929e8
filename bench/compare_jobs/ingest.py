"""SMILES ingest jobs: the native ingest, Molecule.from_smiles from Python, and the molecules that grow.

The ingest_zinc, ingest_chiral, ingest_rings, ingest_long and ingest_past jobs
(one per molecule set) time SMILES ingest end to end (the native ingest_tool:
parse, lift and resolve under the SMILES model) against RDKit's sanitising
MolFromSmiles, then the split: parse against MolFromSmiles(sanitize=False),
lift plus resolve against SanitizeMol, and the resolver's valence admission and
aromaticity selection against the SanitizeMol operations doing that work; each
row says how many molecules each side refuses; bench/ingest_check.py
cross-checks the molecules with RDKit. The ingest_chain job times one growing
molecule (c1cc[nH]c1 written 1,000 to 30,000 times in a row; RDKit up to 3,000)
and prints each side's growth exponent (1 is linear); ingest_components does
the same for n benzenes written as n components. The aza_acene job times
Molecule.from_smiles on linear acenes of 50 to 2,500 rings (202 to 10,002
atoms) whose first inner rings hold 12 bare aromatic nitrogens (4,096
assignments in one ring component), beside RDKit's MolFromSmiles, with each
side's growth exponent.

The smiles job times Molecule.from_smiles from Python over znp50k.smi and
chembl20_chiral.smi against RDKit's sanitising MolFromSmiles, and against the
native ingest of the same texts in one native loop (run with build/python on
PYTHONPATH for the test-only module; else ingest_tool), printing the share
Python adds.
"""

from __future__ import annotations

import os
import tempfile
import time

from compare_jobs.resolving import rdkit_property_cache
from harness import best_time, growth_exponent, native_executable, read_smiles, tool_fields


def run_ingest(smiles: list[str], repeat: int, label: str) -> int:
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
    tool = native_executable("ingest_tool")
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
    t_rd_cache, t_rd_call = rdkit_property_cache(raw, repeat)
    aromatic_ops = F.SANITIZE_PROPERTIES | F.SANITIZE_SYMMRINGS | F.SANITIZE_KEKULIZE | F.SANITIZE_SETAROMATICITY
    t_rd_aromatic = max(best_time(sanitize(aromatic_ops), repeat) - t_rd_props, 1e-9)
    with tempfile.NamedTemporaryFile("w", suffix=".smi", delete=False) as f:
        f.write("\n".join(smiles) + "\n")
        name = f.name
    try:
        fields = tool_fields(tool, "time", name, repeat)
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


def run_from_smiles(repeat: int, args) -> int:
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
    tool = native_executable("ingest_tool")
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
                t_native = float(tool_fields(tool, "time", name, repeat)["ingest_seconds"])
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


def aza_acene_smiles(rings: int, nitrogens: int) -> str:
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


def run_aza_acene(repeat: int, sizes: tuple[int, ...] = (50, 250, 500, 1_000, 2_500), rdkit_up_to: int = 500) -> int:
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
        text = aza_acene_smiles(rings, 12)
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
    print(f"aza_acene growth exponent: vesk {growth_exponent(atoms, vesk_times):.2f}, "
          f"rdkit {growth_exponent(atoms[:len(rdkit_times)], rdkit_times):.2f}")
    return 0


def run_ingest_chain(repeat: int, sizes: tuple[int, ...] = (1_000, 3_000, 10_000, 30_000), rdkit_up_to: int = 3_000,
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
    tool = native_executable("ingest_tool")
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
            fields = tool_fields(tool, "time", name, repeat)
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
