"""Ring jobs: relevant cycles against RDKit's ring families and SSSR, and the ring set of a molecule.

The ring jobs time vesk's relevant cycles (every cycle of every family, no size
limit) in the native driver `rings_tool`, on the molecule graphs RDKit parsed
and exported as edge lists, so that both sides see the same graphs; the driver
times itself, without start-up and reading. `rings` compares with RDKit's ring
families (`FindRingFamilies`, the like-for-like set), `rings_sssr` with its
symmetrised SSSR (`GetSymmSSSR`).

The "ringset" job times Molecule::rings (relevant cycles up to --ring-size
atoms, ring graph and per-atom and per-bond ring lists) against RDKit's ring
families on the same kekulised molecules.
"""

from __future__ import annotations

import atexit
import os
import tempfile
import time

from harness import best_time, graph_lines, native_executable, tool_fields


def run_ringset(smiles: list[str], repeat: int, args) -> int:
    """Molecule::rings against RDKit's ring families, both on the graphs RDKit
    reads without sanitising (as the rings job), RDKit on fresh copies."""
    tool = native_executable("substructure_tool")
    rdkit_fn = rdkit_ring_families(smiles)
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
    fields = tool_fields(tool, "rings", name, args.ring_size, repeat)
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


def vesk_rings(smiles):
    tool = native_executable("rings_tool")
    if tool is None:
        return None
    fd, name = tempfile.mkstemp(suffix=".edges")
    atexit.register(os.unlink, name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(graph_lines(_rdkit_graphs(smiles))) + "\n")

    def run():
        fields = tool_fields(str(tool), "molecules", name, "1")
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


def rdkit_ring_families(smiles):
    from rdkit import Chem

    def count(m):
        """ring families"""
        Chem.FindRingFamilies(m)
        return m.GetRingInfo().NumRingFamilies()

    return _rdkit_fresh_rings(smiles, count)


def rdkit_symm_sssr(smiles):
    from rdkit import Chem

    def count(m):
        """rings of the symmetrised SSSR"""
        return len(Chem.GetSymmSSSR(m))

    return _rdkit_fresh_rings(smiles, count)
