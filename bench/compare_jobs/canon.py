"""Canonical form jobs: keys and ranks on the shared sets, from Python, and on symmetric, growing and hard graphs."""

from __future__ import annotations

import os
import subprocess
import tempfile
import time

from harness import best_time, growth_exponent, native_executable, tool_fields


def vesk_canon(smiles):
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


def rdkit_canon(smiles):
    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    mols = [m for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]
    return lambda: [Chem.CanonicalRankAtoms(m) for m in mols]


def _rdkit_keep_hs(smiles: list[str]):
    """RDKit molecules that keep every hydrogen written in the SMILES as an
    atom, as vesk's reader does, so that both sides rank the same atoms."""
    from rdkit import Chem

    params = Chem.SmilesParserParams()
    params.removeHs = False
    return [m for m in (Chem.MolFromSmiles(s, params) for s in smiles) if m is not None]


def run_canon_rank(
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
    tool = native_executable("canon_tool")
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
                fields = tool_fields(tool, "time", name, 3, level)
                t_vesk = min(t_vesk, float(fields["seconds"]))
            t_rank = {chiral: t_ranked}
            n = int(fields["molecules"])
            print(f"{'canon_' + label + '_' + level[:5]:<22} {n:>7} {t_vesk:>10.3f} {t_rank[chiral]:>10.3f} "
                  f"{t_vesk / t_rank[chiral]:>8.2f}   smiles {t_smiles[chiral]:.3f} s, ratio "
                  f"{t_vesk / t_smiles[chiral]:.2f}; slowest {fields['slowest']}")
    finally:
        os.unlink(name)
    return 0


def run_canon_py(smiles: list[str], repeat: int, label: str,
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


def run_canon_growth(repeat: int) -> int:
    """Canonical keys of growing chains (C x n), alike components (C. x n)
    and explicit-hydrogen chains at Topology and Full, beside RDKit's
    CanonicalRankAtoms on the same molecules; prints each time and the growth
    exponent fitted between the smallest and the largest size."""
    import math

    from rdkit import Chem, RDLogger

    RDLogger.DisableLog("rdApp.*")
    tool = native_executable("canon_tool")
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
                    fields = tool_fields(tool, "time", name, 3, level)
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


def run_canon_copies(repeat: int, timeout: float = 60.0) -> int:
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
    tool = native_executable("canon_tool")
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
        return f"{growth_exponent(*zip(*points)):.2f}" if len(points) >= 2 else "-"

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
        rdkit_slope = growth_exponent(sizes, rdkit_times)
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
    print(f"canon_copies comb  exponent py {exponent(sizes, column)}, rdkit {growth_exponent(sizes, rdkit_times):.2f}")
    return 0


def run_canon_stereo_growth(repeat: int) -> int:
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


def run_canon_symmetric(repeat: int, timeout: float = 60.0) -> int:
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
    tool = native_executable("canon_tool")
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
            return f"{growth_exponent(*zip(*points)):.2f}" if len(points) >= 2 else "-"

        rd_exp = [f"{growth_exponent(rd_sizes, [p[c] for p in rd_times]):.2f}" if len(rd_sizes) >= 2 else "-"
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


def run_canon_time_bound(repeat: int, timeout: float = 60.0) -> int:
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

    tool = native_executable("canon_tool")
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


def pathological_smiles() -> list[str]:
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
