"""Self-matches of many copies and alternating edit batches: time, peak memory and outcome.

    PYTHONPATH=build/python python bench/copies_and_batches.py [--only TEXT] [--seeds N] [--timeout SECONDS]
                                                              [--no-growth]

Two groups of calls that must end within the bound of bounded_work.py (about 3 s and well under 1 GB at 10^4
atoms, with the answer or a named outcome), each run in a fresh process: its setup outside the clock, then the call
timed, with the peak resident memory during the call (the kernel's peak, reset after the setup):

- self: `m.substructure_matches(m)` where m is many copies of one component (C60, porphine, C540, C180) or one
  long polymer (PET), with every matcher the Python API offers (Vf2, Vf2Rdkit, Ullmann, Ri, RayKirsch, and
  ArcMatch with path lengths 0, 3 and 4, the three ways its path reduction runs) over both match algorithms
  (GraphAndOverlays, Incidence). Such a call ends at the match limit (MemoryError) or at the search budget
  (InvalidStructureError).
- batch: one batch of removals of single atoms of a 10^4-atom chain alternating with charge updates of other
  atoms (`MoleculeEditor.transact`), and the rollback of that batch.

Each input is run under --seeds random renumberings of its atoms and bonds (for the batches, the chain's atoms
renumbered and the edits naming the same atoms); a row prints the worst time over them, with its peak memory, and
the outcomes seen (peak memory: above the resident set at the start of the call / the whole process). Unless
--no-growth, each row is also run (first renumbering only) at a quarter of its size (for the batches, a quarter of
the batch, and the batch on a chain four times as long), and the growth exponent of its time,
log(t(n) / t(n / 4)) / log 4, is printed.
"""

from __future__ import annotations

import argparse
import math
import pathlib
import random
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import json  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402

from bounded_work import graph_smiles  # noqa: E402

C60 = ("c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5"
       "c5c1c1c6c6c%11c2c2c7c3c3c8c4c4c9c5c1c1c6c2c3c41")
PORPHINE = "c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3"
# One PET repeat unit (14 atoms); 715 of them with a hydroxyl and a methyl end: 10,012 atoms.
PET_UNIT = "CCOC(=O)c1ccc(cc1)C(=O)O"


def pet_smiles(units: int) -> str:
    return "O" + PET_UNIT * units + "C"


# The child: runs `setup`, then times `call` (an expression), printing one JSON line. Memory is read from the
# kernel's peak resident set, which the child resets once its setup is done (writing 5 to /proc/self/clear_refs),
# so the peak is the call's own even where the setup took more: `mb` is the peak above the resident set when the
# call starts, `total` the peak itself.
CHILD = r"""
import gc, json, sys, time
row = json.loads(sys.stdin.read())
g = {}
exec(row["setup"], g)
gc.collect()

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = status("VmRSS")
t = time.perf_counter()
try:
    outcome = repr(eval(row["call"], g))
except Exception as e:  # noqa: BLE001 - the outcome is printed
    outcome = f"{type(e).__name__}({str(e)[:120]!r})"
elapsed = time.perf_counter() - t
peak = status("VmHWM")
print(json.dumps({"time": elapsed, "mb": peak - base, "total": peak, "outcome": outcome[:160]}))
"""


def run_row(setup: str, call: str, timeout: float) -> dict | str:
    """One row in a fresh process: the child's result (time, mb, total, outcome), or why there is none."""
    row = json.dumps({"setup": setup, "call": call})
    t = time.perf_counter()
    try:
        r = subprocess.run([sys.executable, "-c", CHILD], input=row, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"timeout after {timeout:.0f} s"
    if r.returncode != 0:
        return f"failed after {time.perf_counter() - t:.1f} s: {r.stderr.strip()[-300:]}"
    return json.loads(r.stdout)


# ---------------------------------------------------------------- fullerenes


def _faces(edges: list[tuple[int, int]]) -> list[list[int]]:
    """The faces of a planar cubic graph, each its atoms in boundary order."""
    import networkx as nx
    ok, emb = nx.check_planarity(nx.Graph(edges))
    assert ok
    seen: set = set()
    out = []
    for u, v in emb.edges():
        if (u, v) not in seen:
            out.append(emb.traverse_face(u, v, mark_half_edges=seen))
    return out


def leapfrog(edges: list[tuple[int, int]]) -> list[tuple[int, int]]:
    """The leapfrog of a fullerene (the truncation of its dual): three times the atoms, the symmetry kept; C60
    gives the icosahedral C180, C180 the icosahedral C540."""
    ids: dict = {}
    sides: dict = {}
    out = set()
    faces = _faces(edges)
    for f, face in enumerate(faces):
        for i in range(len(face)):
            e = frozenset((face[i], face[(i + 1) % len(face)]))
            ids[(f, e)] = len(ids)
            sides.setdefault(e, []).append(f)
    for f, face in enumerate(faces):
        k = len(face)
        for i in range(k):
            a = ids[(f, frozenset((face[i], face[(i + 1) % k])))]
            b = ids[(f, frozenset((face[(i + 1) % k], face[(i + 2) % k])))]
            out.add((min(a, b), max(a, b)))
    for e, (f, g) in sides.items():
        a, b = ids[(f, e)], ids[(g, e)]
        out.add((min(a, b), max(a, b)))
    return sorted(out)


def fullerene_smiles(leaps: int) -> str:
    """C60 leapfrogged `leaps` times, as aromatic SMILES with the atoms in breadth-first order (which keeps
    fewer than 99 ring bonds open at once)."""
    import networkx as nx
    from rdkit import Chem
    m = Chem.MolFromSmiles(C60)
    edges = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx()) for b in m.GetBonds()]
    for _ in range(leaps):
        edges = leapfrog(edges)
    order = list(nx.bfs_tree(nx.Graph(edges), 0))
    place = {a: i for i, a in enumerate(order)}
    return graph_smiles(len(order), [(place[a], place[b]) for a, b in edges], "c")


# ---------------------------------------------------------------- renumbering


def _form(cls, view, first):
    d = view.asdict()
    assert not d.pop("constraints"), "entity constraints are not carried over"
    return cls(d.pop(first), **d)


def renumbered(m, seed: int):
    """`m` with its atoms, bonds and aromatic systems in a random order (seed 0: as it is), bond ends swapped at
    random. Molecules without the other relation families only."""
    from vesk import AromaticSystemForm, AtomForm, BondForm, ElectronCountsForm, Molecule
    if seed == 0:
        return m
    for family in ("dative_bonds", "multicenter_bonds", "noncovalent_bonds", "stereo_atoms", "stereo_bonds"):
        assert len(getattr(m, family)) == 0, family
    rng = random.Random(seed)
    n = len(m.atoms)
    perm = list(range(n))
    rng.shuffle(perm)
    inverse = [0] * n
    for i, p in enumerate(perm):
        inverse[p] = i
    atoms = [_form(AtomForm, m.atoms[inverse[k]], "element") for k in range(n)]
    bonds = []
    for b in m.bonds:
        x, y = perm[b.atom_ids[0]], perm[b.atom_ids[1]]
        if rng.random() < 0.5:
            x, y = y, x
        bonds.append((x, y, _form(BondForm, b, "order")))
    rng.shuffle(bonds)
    systems = []
    for s in m.aromatic_systems:
        form = _form(AromaticSystemForm, s, "electrons")
        members = [perm[a] for a in s.atom_ids]
        electrons = form.electrons
        if hasattr(electrons, "_0"):
            pairs = sorted(zip(members, electrons._0))
            d = form.asdict()
            d.pop("electrons")
            d.pop("constraints")
            members, form = [a for a, _ in pairs], AromaticSystemForm(ElectronCountsForm.Lit([e for _, e in pairs]),
                                                                       **d)
        systems.append((tuple(sorted(members)), form))
    rng.shuffle(systems)
    return Molecule.from_entries(atoms, bonds=bonds, aromatic_systems=systems)


# ---------------------------------------------------------------- rows

# (name, builder of one copy's SMILES, copies at full size); PET is one molecule, sized by its units.
HOSTS = (
    ("C60", lambda: C60, 166),
    ("porphine", lambda: PORPHINE, 420),
    ("C540", lambda: fullerene_smiles(2), 18),
    ("C180", lambda: fullerene_smiles(1), 55),
    ("PET", None, 715),
)
MATCHERS = ("Vf2()", "Vf2Rdkit()", "Ullmann()", "Ri()", "RayKirsch()", "ArcMatch(0)", "ArcMatch(3)", "ArcMatch(4)")
MODES = ("GraphAndOverlays", "Incidence")


def host_smiles(name: str, copies: int) -> str:
    for host, build, _ in HOSTS:
        if host == name:
            return pet_smiles(copies) if build is None else ".".join([build()] * copies)
    raise KeyError(name)


class Inputs:
    """Documents of the renumbered hosts, written once into a temporary folder and read by each child."""

    def __init__(self, folder: pathlib.Path):
        self.folder = folder
        self.smiles: dict = {}

    def document(self, name: str, copies: int, seed: int) -> pathlib.Path:
        path = self.folder / f"{name}-{copies}-{seed}.edn"
        if not path.exists():
            from vesk import Molecule
            key = (name, copies)
            if key not in self.smiles:
                self.smiles[key] = host_smiles(name, copies)
            path.write_text(renumbered(Molecule.from_smiles(self.smiles[key]), seed).render())
        return path


def self_setup(path: pathlib.Path, matcher: str, mode: str) -> str:
    return ("from vesk import *\n"
            f"m = Molecule.parse(open({str(path)!r}).read())\n"
            f"config = SubstructureSearchConfig(match_algorithm=SubstructureMatchAlgorithm.{mode}(),"
            f" subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.{matcher})\n")


SELF_CALL = "len(m.substructure_matches(m, config=config))"


def batch_setup(atoms: int, pairs: int, seed: int, rollback: bool) -> str:
    """A chain of `atoms` carbons (atom i of the chain numbered perm[i]), an editor on it and a batch of `pairs`
    removals of single atoms, each followed by a charge update of the chain's next atom; with `rollback`, the
    batch is transacted in the setup and the call rolls it back."""
    return (
        "import random\n"
        "from vesk import *\n"
        f"perm = list(range({atoms}))\n"
        f"if {seed}:\n"
        f"    random.Random({seed}).shuffle(perm)\n"
        "inverse = [0] * len(perm)\n"
        "for i, p in enumerate(perm):\n"
        "    inverse[p] = i\n"
        "c0 = AtomForm(Element('C'), charge=0)\n"
        "e = Edits()\n"
        "a = e.add_atoms([c0] * len(perm))\n"
        "e.add_bonds([((a[perm[i]], a[perm[i + 1]]), BondForm(1)) for i in range(len(perm) - 1)])\n"
        "m = Molecule().apply(e)\n"
        "ed = m.edit()\n"
        "b = Edits()\n"
        f"step = {atoms} // {pairs}\n"
        f"for k in range({pairs}):\n"
        "    b.remove_topology([perm[k * step]], [])\n"
        "    b.update_atom(perm[k * step + 1], c0, AtomUpdate(charge=1))\n"
        + ("t = ed.transact(b)\n" if rollback else ""))


def batch_call(rollback: bool) -> str:
    return ("(t.rollback(ed), len(ed.snapshot().atoms))[1]" if rollback else
            "(type(ed.transact(b)).__name__, len(ed.snapshot().atoms))")


def worst(results: list) -> tuple[float, str, list]:
    """The worst time, the largest peaks (above setup / whole process, MB) and the outcomes seen."""
    times = [r["time"] if isinstance(r, dict) else math.inf for r in results]
    mbs = [r["mb"] for r in results if isinstance(r, dict)]
    totals = [r["total"] for r in results if isinstance(r, dict)]
    outcomes = sorted({r["outcome"] if isinstance(r, dict) else r for r in results})
    peak = f"{max(mbs):7.1f} / {max(totals):6.0f} MB" if mbs else "      - /      - MB"
    return max(times), peak, outcomes


def exponent(t_small: float, t_large: float, ratio: float) -> float:
    if not (t_small > 0 and t_large > 0 and math.isfinite(t_small) and math.isfinite(t_large)):
        return math.nan
    return math.log(t_large / t_small) / math.log(ratio)


def short(outcome: str) -> str:
    return outcome if len(outcome) <= 90 else outcome[:87] + "..."


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default="", help="run only rows whose name holds this text")
    ap.add_argument("--seeds", type=int, default=5, help="renumberings per input (the first is the input as built)")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--no-growth", action="store_true")
    args = ap.parse_args(argv)
    seeds = list(range(args.seeds))
    with tempfile.TemporaryDirectory() as tmp:
        inputs = Inputs(pathlib.Path(tmp))
        for host, _, copies in HOSTS:
            for mode in MODES:
                for matcher in MATCHERS:
                    name = f"self {host} x{copies} {matcher} {mode}"
                    if args.only not in name:
                        continue
                    results = [run_row(self_setup(inputs.document(host, copies, s), matcher, mode), SELF_CALL,
                                       args.timeout) for s in seeds]
                    t, mb, outcomes = worst(results)
                    line = f"{name:<52} {t:7.3f} s {mb}"
                    if not args.no_growth:
                        quarter = run_row(self_setup(inputs.document(host, copies // 4, 0), matcher, mode),
                                          SELF_CALL, args.timeout)
                        tq = quarter["time"] if isinstance(quarter, dict) else math.nan
                        tf = results[0]["time"] if isinstance(results[0], dict) else math.nan
                        line += f"  growth {exponent(tq, tf, copies / (copies // 4)):5.2f}"
                    print(line + "  " + " | ".join(short(o) for o in outcomes), flush=True)
        for rollback in (False, True):
            name = f"batch {'rollback' if rollback else 'transact'} 2500+2500 on chain 10000"
            if args.only not in name:
                continue
            results = [run_row(batch_setup(10_000, 2_500, s, rollback), batch_call(rollback), args.timeout)
                       for s in seeds]
            t, mb, outcomes = worst(results)
            line = f"{name:<52} {t:7.3f} s {mb}"
            if not args.no_growth:
                small = run_row(batch_setup(10_000, 625, 0, rollback), batch_call(rollback), args.timeout)
                ts = small["time"] if isinstance(small, dict) else math.nan
                tl = results[0]["time"] if isinstance(results[0], dict) else math.nan
                line += f"  growth {exponent(ts, tl, 4):5.2f} (in the batch)"
                chain = run_row(batch_setup(40_000, 2_500, 0, rollback), batch_call(rollback), args.timeout)
                tc = chain["time"] if isinstance(chain, dict) else math.nan
                line += f" {exponent(tl, tc, 4):5.2f} (in the chain)"
            print(line + "  " + " | ".join(short(o) for o in outcomes), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
