"""Fingerprint jobs: Morgan on the shared sets, and the pattern, WL and circular fingerprints on growing molecules.

The fingerprint_growth job times Molecule.pattern_fingerprint on a carbon
bonded to d carbons (d = 50 to 1,600), beside RDKit's PatternFingerprint of the
same star up to d = 200 (its star and branch templates list every match, so its
time grows with d^3), then the Weisfeiler-Lehman fingerprint over chains of n
carbons: three rounds for n = 10^4 to 10^6, the refusal of the fixpoint that a
chain's quadratic number of identifiers brings (same sizes) and the fixpoint
itself within the budget (n = 500 to 4,000, whose result alone grows with n^2);
each series prints its growth exponent.
"""

from __future__ import annotations

import pathlib
import sys

from harness import best_time, growth_exponent, native_executable, peak_of


def run_morgan(smiles: list[str], repeat: int) -> int:
    tool = native_executable("fingerprint_tool")
    if tool is None:
        print("morgan: fingerprint_tool not built (configure with -DVESK_BUILD_BENCH=ON)")
        return 1
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
    import fingerprint_check

    return fingerprint_check.run_bench(smiles, repeat, tool)


def run_circular_growth(repeat: int) -> int:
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
    print(f"morgan_r100_chain exponent: vesk {growth_exponent(lengths, ours):.2f}, "
          f"rdkit {growth_exponent(lengths[:len(theirs)], theirs):.2f}")
    t, before, after = peak_of("from vesk._native import HashedFingerprintConfig, Molecule\n"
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
    print(f"morgan_r2_complete exponent (over n): vesk {growth_exponent(sizes, ours):.2f}")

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
    print(f"morgan_r2_star exponent: vesk {growth_exponent(sizes, ours):.2f}, "
          f"rdkit {growth_exponent(sizes, theirs):.2f}")
    return 0


def run_fingerprint_growth(repeat: int) -> int:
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
    print(f"pattern_growth exponent over the degree: vesk {growth_exponent(degrees, times):.2f}, "
          f"rdkit {growth_exponent(degrees[:len(rdkit_times)], rdkit_times):.2f}")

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
    print(f"wl_growth exponent over the chain length: Fixed(3) {growth_exponent(lengths, fixed_times):.2f}, "
          f"ToFixpoint refused {growth_exponent(lengths, refused_times):.2f}, "
          f"ToFixpoint computed {growth_exponent(short, fixpoint_times):.2f} (its result grows with n^2)")
    return 0
