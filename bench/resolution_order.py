"""The choice of charges checked against oracles: skeletons of the shared sets and of generated salts, read under
several valence models, each answer checked against the molecule's own reading and against rewritings of its drawing.

    PYTHONPATH=build/python python3 bench/resolution_order.py [--sets NAMES] [--limit N] [--seed S] [--procs N]
                                                              [--models NAMES] [--timeout S] [--examples N]
                                                              [--json FILE]

Every molecule of the chosen sets that RDKit reads and kekulizes, with plain bonds, no dummy atom and at most 80
heavy atoms, is drawn as a skeleton two ways: RDKit's aromatic bonds written "1#a" and its Kekulé bonds; elements
and bond orders only, every charge and hydrogen open. Each drawing is resolved under each model, in the drawing's
numbering, and checked:

- a (oracle): the drawing with the molecule's own charges and hydrogens written on every atom is a completion of the
  skeleton; where it resolves Determined, the skeleton's answer must not rank after it. A Determined skeleton answer
  that is another molecule is a candidate, split by the order's terms computed from both answers (the net charge's
  size, the components' squared charges, the atoms' squared charges, the charged atoms, the bonded pairs charged
  alike, the unpaired electrons; with the same charges on every atom, then fewer electron pairs past four about
  atoms of the p block, then more hydrogens and lone pairs): `before` (the skeleton's answer is first: the order at work, not a fault), `after` (the oracle is first),
  `tie` (the same charges and every term equal: two first completions, so the answer should have stayed open) and
  `unclear` (a charged carbon, or a d- or f-block metal charged differently, brings in terms not computed here). An
  Underdetermined skeleton beside a Determined oracle counts as `open`.
- b (held): a random atom's charge or hydrogen count, as the Determined answer holds it, written on the drawing gives
  the same molecule. An Underdetermined answer left open for unwritten charges (a counting model) narrows by the
  written atom at most; one left open by a tie keeps its open set when an atom outside it is written with the value
  every first completion holds (found by trying its own value, then the common ones).
- c (renumbered): every atom at a random place gives the same answer (Determined: the same molecule; Underdetermined:
  the same atoms open, mapped back; Contradictory: again so).
- e (molecule): each Determined answer (the skeleton's and the oracle's), rebuilt in RDKit with its charges,
  hydrogens, unpaired electrons and bonds (a "1#a" bond inside one of its aromatic systems aromatic), sanitizes or
  kekulizes. A failure notes whether vesk's own pi counts pair up along the system's bonds.

The set `mixtures` is generated: salts of anion classes (carboxylate, tetrazolide, tricyanomethanide,
dicyanomethanide, phenolate, sulfonate, triazolide, tricyanocyclopentadienide, a phosphonate, a purinide,
acetylacetonate, pyrrolide) each beside a metal ate with its cations; checked as above and for
- d (copies): two and three copies, every atom at a random place, read as one copy reads (each copy's charges the
  single reading's, or the same molecule; where the single reading is open, the same atoms open in every copy).

Models: `typing-strict` (the default model), `typing-ms` (atom typing with MostSaturated), `smiles`, `mdl`, and
`counts` (the default valence table's counts with MostSaturated). The counting models count only atoms of known
charge, so a skeleton stays open under them and only its renumbering and the narrowing by one written atom are
checked. Each drawing × model runs in a worker process with a --timeout (seconds; counted, the worker started
again); an interrupt (Ctrl-C) prints what has run. Printed: per set × drawing × model the counts, then
up to --examples rows of each kind of violation, and the time taken; --json FILE writes the counts and every row
that is not clean.
"""

from __future__ import annotations

import argparse
import collections
import json
import multiprocessing
import multiprocessing.connection
import pathlib
import random
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
# The tests' layout of units in a random numbering, shared so that both number alike.
sys.path.insert(0, str(HERE.parent / "tests" / "python"))
from laid_out import lay_out  # noqa: E402
DEFAULT_DATA = next((p / "shared" / "data" / "molecules" for p in HERE.parents
                     if (p / "shared" / "data" / "molecules").is_dir()), HERE.parents[1] / "shared" / "data" / "molecules")
SETS = ["chembl20_chiral", "znp50k", "chembl_rings", "past_problems"]
DRAWINGS = ["1#a", "kekule"]
MODELS = ["typing-strict", "typing-ms", "smiles", "mdl", "counts"]
MAX_HEAVY_ATOMS = 80

# Salts of anions found in the shared sets, each with its cation.
ANIONS = [
    ("carboxylate", "[Na+].CC(=O)[O-]"),
    ("tetrazolide", "[Na+].Cc1nn[n-]n1"),
    ("tricyanomethanide", "[K+].N#C[C-](C#N)C#N"),
    ("dicyanomethanide", "[K+].N#C[CH-]C#N"),
    ("phenolate", "[Na+].[O-]c1ccc(Br)cc1"),
    ("sulfonate", "[Na+].Cc1ccc(S(=O)(=O)[O-])cc1"),
    ("triazolide", "[K+].c1nc[n-]n1"),
    ("tricyanocyclopentadienide", "[K+].C1(C(=C[CH-]C=1C#N)C#N)C#N"),
    ("phosphonate", "[Na+].CC(=O)N(O)CCCP(=O)([O-])O"),
    ("purinide", "[Na+].OCC#CCSc1ncnc2[n-]cnc12"),
    ("acetylacetonate", "[Na+].CC(=O)[CH-]C(C)=O"),
    ("pyrrolide", "[K+].c1cc[n-]c1"),
]
ATES = [
    "[K+].[K+].Cl[Pd-2](Cl)(Cl)Cl",
    "[Li+].[Li+].Cl[Cu-2](Cl)(Cl)Cl",
    "[Li+].Cl[Fe-](Cl)(Cl)Cl",
    "[K+].Cl[Au-](Cl)(Cl)Cl",
    "[K+].[K+].Cl[Pt-2](Cl)(Cl)Cl",
    "[K+].[K+].Cl[Zn-2](Cl)(Cl)Cl",
    "[Cs+].F[Nb-](F)(F)(F)(F)F",
    "[K+].[K+].[K+].N#C[Fe-3](C#N)(C#N)(C#N)(C#N)C#N",
]
COPIES = (2, 3)
# Atomic numbers of the d- and f-block metals.
DF_BLOCK = set(range(21, 31)) | set(range(39, 49)) | set(range(57, 81)) | set(range(89, 113))
# Atomic numbers of the p block.
P_BLOCK = set(range(5, 11)) | set(range(13, 19)) | set(range(31, 37)) | set(range(49, 55)) | set(range(81, 87)) | set(
    range(113, 119))


def mixtures() -> list[str]:
    """Each anion's salt beside each metal ate, as one SMILES."""
    return [f"{salt}.{ate}" for _, salt in ANIONS for ate in ATES]


# ---------------------------------------------------------------- drawings


def drawn(smiles: str) -> dict | str:
    """RDKit's reading of `smiles` as a skeleton: its element symbols, atomic numbers, bonds drawn "1#a" and drawn
    Kekulé, and its own (charge, hydrogens) per atom; or why it is left out."""
    from rdkit import Chem

    mol = Chem.MolFromSmiles(smiles)
    if mol is None:
        return "unreadable"
    if mol.GetNumHeavyAtoms() > MAX_HEAVY_ATOMS:
        return "too large"
    if any(a.GetAtomicNum() == 0 for a in mol.GetAtoms()):
        return "dummy atom"
    plain = (Chem.BondType.SINGLE, Chem.BondType.DOUBLE, Chem.BondType.TRIPLE, Chem.BondType.AROMATIC)
    if any(b.GetBondType() not in plain for b in mol.GetBonds()):
        return "bond type"
    kekule = Chem.Mol(mol)
    try:
        Chem.Kekulize(kekule, clearAromaticFlags=True)
    except Exception:  # noqa: BLE001 - a molecule RDKit cannot kekulize is left out
        return "not kekulized"
    bonds = {"1#a": [], "kekule": []}
    for b, k in zip(mol.GetBonds(), kekule.GetBonds()):
        ends = (b.GetBeginAtomIdx(), b.GetEndAtomIdx())
        order = str(int(k.GetBondTypeAsDouble()))
        bonds["1#a"].append((*ends, "1#a" if b.GetIsAromatic() else order))
        bonds["kekule"].append((*ends, order))
    return {
        "atoms": [a.GetSymbol() for a in mol.GetAtoms()],
        "numbers": [a.GetAtomicNum() for a in mol.GetAtoms()],
        "bonds": bonds,
        "own": [(a.GetFormalCharge(), a.GetTotalNumHs()) for a in mol.GetAtoms()],
    }


def tag(q: int) -> str:
    return "0" if q == 0 else f"{q:+d}"


def document(units, seed=None, written=None):
    """The document of `units` (each (atoms, bonds)) laid one after another, every atom at a random place when `seed`
    is given, `written[(unit, atom)]` appended to that atom's text; and each unit's atoms' positions."""
    written = written or {}
    units = [([a + written.get((k, i), "") for i, a in enumerate(unit_atoms)], unit_bonds)
             for k, (unit_atoms, unit_bonds) in enumerate(units)]
    return lay_out(units, seed)


def own_written(atoms, own) -> dict:
    """Every atom's own charge and hydrogens, as `document`'s `written` of one unit."""
    return {(0, i): f"#c{tag(q)}#h{h}" for i, (q, h) in enumerate(own)}


# ---------------------------------------------------------------- models and answers

_models: dict[str, object] = {}


def chemistry_model(name: str):
    if not _models:
        from vesk import ChemistryModel, ValenceModel, ValenceTable, ValenceTieBreak

        d = ChemistryModel.default()

        def with_valence(valence):
            return ChemistryModel(connectivity=d.connectivity, valence=valence, aromaticity=d.aromaticity,
                                  stereo=d.stereo)

        _models.update({
            "typing-strict": d,
            "typing-ms": with_valence(ValenceModel(candidates=d.valence.candidates,
                                                   tie_break=ValenceTieBreak.MostSaturated)),
            "smiles": with_valence(ValenceModel.smiles()),
            "mdl": with_valence(ValenceModel.mdl()),
            "counts": with_valence(ValenceModel(candidates=ValenceModel.counts(ValenceTable.default()).candidates,
                                                tie_break=ValenceTieBreak.MostSaturated)),
        })
    return _models[name]


class Answer:
    """One resolution read back in the drawing's numbering: its kind; for Determined the (charge, hydrogens, unpaired
    electrons, lone pairs) of each atom, its bond orders and aromatic systems; for Underdetermined the open atoms and
    whether a search stopped at its budget."""

    def __init__(self, kind, states=None, orders=None, systems=None, open_atoms=None, why="", molecule=None):
        self.kind = kind
        self.states = states
        self.orders = orders
        self.systems = systems
        self.open = open_atoms
        self.why = why
        self.molecule = molecule
        self.pi = {}  # atom -> its count in an aromatic system

    @property
    def determined(self):
        return self.kind == "Determined"

    @property
    def budget(self):
        return "budget" in self.why

    def charges(self):
        return [s[0] for s in self.states] if self.states else None

    def brief(self):
        if self.determined:
            out = {"charges": self.charges(), "hydrogens": [s[1] for s in self.states]}
            if any(s[2] for s in self.states):
                out["unpaired"] = [s[2] for s in self.states]
            return out
        if self.kind == "Underdetermined":
            return {"open": sorted(self.open), "why": self.why[:160]}
        return {"why": self.why[:160]}


def resolve(units, model, seed=None, written=None) -> tuple[Answer, list[list[int]]]:
    """Resolve `units` laid out by `document`; the answer of each unit's atoms read back per unit (the answer's
    atom lists concatenated over the units, in unit order)."""
    from vesk import Molecule, Solution

    doc, spans = document(units, seed, written)
    try:
        solution = Molecule.parse(doc).resolve(chemistry_model=model)
    except Exception as e:  # noqa: BLE001 - an exception is an answer of its own kind
        return Answer("error", why=f"{type(e).__name__}: {e}"), spans
    flat = [p for span in spans for p in span]
    back = {p: i for i, p in enumerate(flat)}
    if isinstance(solution, Solution.Determined):
        m = solution.molecule
        atoms = m.atoms
        states = [(atoms[p].charge.as_lit(), atoms[p].implicit_hydrogens.as_lit(),
                   atoms[p].unpaired_electrons.count.as_lit(), atoms[p].lone_pairs.as_lit()) for p in flat]
        orders = {}
        for b in m.bonds:
            u, v = b.atom_ids
            orders[frozenset((back[u], back[v]))] = b.order.as_lit()
        systems = [sorted(back[a] for a in s.atom_ids) for s in m.aromatic_systems]
        answer = Answer("Determined", states, orders, systems, molecule=m)
        answer.pi = {}
        for s in m.aromatic_systems:
            counts = s.electrons.as_lit()
            if counts is not None:
                for a, k in zip(s.atom_ids, counts):
                    answer.pi[back[a]] = k
        return answer, spans
    if isinstance(solution, Solution.Underdetermined):
        report = solution.report
        open_atoms = {back[a] for a, _ in report.unresolved.items()} | {back[a] for a, _ in report.left_open}
        return Answer("Underdetermined", open_atoms=open_atoms, why=str(report)), spans
    return Answer("Contradictory", why=str(solution.contradiction)), spans


def same_answer(a: Answer, b: Answer) -> bool:
    if a.kind != b.kind:
        return False
    if a.determined:
        return a.molecule.canonical_eq(b.molecule)
    if a.kind == "Underdetermined":
        return a.open == b.open
    return True


# ---------------------------------------------------------------- the order's terms


def components(n: int, bonds) -> list[int]:
    parent = list(range(n))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for u, v, _ in bonds:
        parent[find(u)] = find(v)
    return [find(i) for i in range(n)]


def order_terms(states, comp, bonds) -> tuple:
    """The terms of the order computed from an answer: the net charge's size, the sum of the components' squared
    charges, the sum of the atoms' squared charges, the charged atoms, the bonded pairs charged alike, the unpaired
    electrons (less is first)."""
    q = [s[0] for s in states]
    per = collections.Counter()
    for i, c in enumerate(comp):
        per[c] += q[i]
    return (abs(sum(q)), sum(v * v for v in per.values()), sum(x * x for x in q), sum(1 for x in q if x),
            sum(1 for u, v, _ in bonds if q[u] * q[v] > 0), sum(s[2] for s in states))


def compare_to_oracle(skel: Answer, oracle: Answer, numbers, bonds) -> str:
    """Where the skeleton's Determined answer stands against the oracle's in the order: before, after, tie, or
    unclear (a term this bench does not compute may decide)."""
    qs, qo = skel.charges(), oracle.charges()
    if any(n == 6 and (a or b) for n, a, b in zip(numbers, qs, qo)):
        return "unclear"
    if any(n in DF_BLOCK and a != b for n, a, b in zip(numbers, qs, qo)):
        return "unclear"
    comp = components(len(numbers), bonds)
    ks, ko = order_terms(skel.states, comp, bonds), order_terms(oracle.states, comp, bonds)
    if ks != ko:
        return "before" if ks < ko else "after"
    if qs != qo:
        return "unclear"
    # The same charges on every atom: fewer electron pairs past four about atoms of the p block (bond orders,
    # hydrogens, lone pairs, and one for a place in an aromatic system), then more hydrogens, then more lone pairs.
    def past_octet(answer):
        pairs = collections.Counter()
        for ends, order in answer.orders.items():
            for a in ends:
                pairs[a] += order or 1
        return sum(max(0, pairs[i] + s[1] + s[3] + (answer.pi.get(i, 0) > 0) - 4)
                   for i, s in enumerate(answer.states) if numbers[i] in P_BLOCK)

    ks = (past_octet(skel), -sum(s[1] for s in skel.states), -sum(s[3] for s in skel.states))
    ko = (past_octet(oracle), -sum(s[1] for s in oracle.states), -sum(s[3] for s in oracle.states))
    return "before" if ks < ko else "after" if ks > ko else "tie"


# ---------------------------------------------------------------- a molecule in RDKit's terms


def pi_pairs(members, electrons, bonds, unpaired) -> bool:
    """Whether an aromatic system's one-electron atoms (those without an unpaired electron) pair up along its bonds."""
    import networkx

    ones = [a for a, e in zip(members, electrons) if e == 1 and a not in unpaired]
    if len(ones) % 2:
        return False
    g = networkx.Graph()
    g.add_nodes_from(ones)
    g.add_edges_from((a, b) for a in ones for b in ones if a < b and frozenset((a, b)) in bonds)
    return 2 * len(networkx.max_weight_matching(g, maxcardinality=True)) == len(ones)


def molecule_fault(answer: Answer, atoms, drawn_bonds, molecule_systems=None) -> str | None:
    """None when the Determined answer, rebuilt in RDKit, sanitizes or kekulizes; else RDKit's complaint, with whether
    vesk's own pi counts pair up."""
    from rdkit import Chem

    types = {1: Chem.BondType.SINGLE, 2: Chem.BondType.DOUBLE, 3: Chem.BondType.TRIPLE}
    system_of = {}
    for k, members in enumerate(answer.systems):
        for a in members:
            system_of[a] = k
    rw = Chem.RWMol()
    for symbol, (q, h, u, _) in zip(atoms, answer.states):
        atom = Chem.Atom(symbol)
        atom.SetFormalCharge(q)
        atom.SetNumExplicitHs(h)
        atom.SetNoImplicit(True)
        atom.SetNumRadicalElectrons(u)
        rw.AddAtom(atom)
    stray = 0
    for u, v, o in drawn_bonds:
        inside = system_of.get(u) is not None and system_of.get(u) == system_of.get(v)
        if o == "1#a" and inside:
            rw.AddBond(u, v, Chem.BondType.AROMATIC)
            rw.GetBondBetweenAtoms(u, v).SetIsAromatic(True)
            rw.GetAtomWithIdx(u).SetIsAromatic(True)
            rw.GetAtomWithIdx(v).SetIsAromatic(True)
        else:
            stray += o == "1#a"
            rw.AddBond(u, v, types.get(answer.orders.get(frozenset((u, v)), 1), Chem.BondType.SINGLE))
    try:
        m = rw.GetMol()
        Chem.SanitizeMol(m)
        return None
    except Exception:  # noqa: BLE001 - then kekulization alone
        pass
    try:
        m = rw.GetMol()
        m.UpdatePropertyCache(strict=False)
        Chem.GetSymmSSSR(m)
        Chem.Kekulize(m)
        return None
    except Exception as e:  # noqa: BLE001 - the failure is the finding
        complaint = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
    bond_set = {frozenset((u, v)) for u, v, o in drawn_bonds
                if o == "1#a" and system_of.get(u) is not None and system_of.get(u) == system_of.get(v)}
    unpaired = {i for i, s in enumerate(answer.states) if s[2]}
    electrons = [list(s.electrons.as_lit()) for s in answer.molecule.aromatic_systems]
    paired = all(pi_pairs(members, e, bond_set, unpaired) for members, e in zip(answer.systems, electrons))
    note = ("vesk's pi counts pair up along the aromatic bonds" if paired
            else "vesk's pi counts do not pair up along the aromatic bonds")
    if stray:
        note += f"; {stray} '1#a' bonds outside every aromatic system"
    return f"{complaint} ({note})"


# ---------------------------------------------------------------- the checks of one drawing under one model


def check(smiles: str, drawing: str, model_name: str, seed: int = 1, copies=()) -> dict:
    """The checks of one molecule drawn one way under one model: a row holding the skeleton's answer, each check's
    verdict (None: not checked; "ok"; else what went wrong) and what a reader needs to see it."""
    d = drawn(smiles)
    row = {"smiles": smiles, "drawing": drawing, "model": model_name}
    if isinstance(d, str):
        row["skip"] = d
        return row
    model = chemistry_model(model_name)
    rng = random.Random(f"{seed}|{smiles}|{drawing}|{model_name}")
    atoms, bonds, numbers, own = d["atoms"], d["bonds"][drawing], d["numbers"], d["own"]
    unit = (atoms, bonds)
    n = len(atoms)
    skel, _ = resolve([unit], model)
    row["kind"] = skel.kind
    row["answer"] = skel.brief()
    if skel.kind == "error":
        row["error"] = skel.why[:200]

    # a: the molecule's own charges and hydrogens written
    oracle, _ = resolve([unit], model, written=own_written(atoms, own))
    row["oracle_kind"] = oracle.kind
    row["a"] = None
    if oracle.determined:
        if skel.determined:
            if skel.molecule.canonical_eq(oracle.molecule):
                row["a"] = "ok"
            else:
                row["a"] = compare_to_oracle(skel, oracle, numbers, bonds)
                row["oracle"] = oracle.brief()
        elif skel.kind == "Underdetermined":
            row["a"] = "open"

    # b: a value the answer holds written on one atom
    row["b"] = None
    if skel.determined:
        i = rng.randrange(n)
        q, h, _, _ = skel.states[i]
        value = rng.choice([f"#c{tag(q)}", f"#h{h}"])
        held, _ = resolve([unit], model, written={(0, i): value})
        row["b_written"] = [i, atoms[i] + value]
        row["b"] = "ok" if held.determined and skel.molecule.canonical_eq(held.molecule) else "changed"
        if row["b"] != "ok":
            row["b_answer"] = held.kind if not held.determined else held.brief()
    elif skel.kind == "Underdetermined" and not skel.budget:
        row["b"] = held_value_open(skel, unit, own, model, rng, row)

    # c: a random numbering
    place_seed = rng.randrange(1 << 30)
    renumbered, _ = resolve([unit], model, seed=place_seed)
    row["c"] = "ok" if same_answer(skel, renumbered) else "changed"
    if row["c"] != "ok":
        row["c_seed"] = place_seed
        row["c_answer"] = {"kind": renumbered.kind, **renumbered.brief()}

    # e: every Determined answer is a molecule
    row["e"] = None
    faults = []
    for what, answer in (("skeleton", skel), ("oracle", oracle)):
        if answer.determined:
            fault = molecule_fault(answer, atoms, bonds)
            if fault:
                faults.append(f"{what}: {fault}")
    if skel.determined or oracle.determined:
        row["e"] = "ok" if not faults else "; ".join(faults)

    # d: copies read as one copy reads
    if copies:
        row["d"] = {}
        for k in copies:
            row["d"][str(k)] = copies_verdict(skel, unit, own, model, k, rng.randrange(1 << 30))
    return row


def held_value_open(skel: Answer, unit, own, model, rng, row) -> str | None:
    """b for an Underdetermined answer."""
    atoms, _ = unit
    n = len(atoms)
    if "its charge is not given" in skel.why and len(skel.open) == n:
        # Left open for unwritten charges: writing one atom's own value narrows by that atom at most.
        i = rng.randrange(n)
        q, h = own[i]
        value = rng.choice([f"#c{tag(q)}", f"#h{h}"])
        after, _ = resolve([unit], model, written={(0, i): value})
        row["b_written"] = [i, atoms[i] + value]
        narrowed = skel.open - {i}
        if after.kind == "Underdetermined" and narrowed <= after.open <= skel.open:
            return "ok"
        if after.determined and not narrowed:
            return "ok"
        row["b_answer"] = after.brief() | {"kind": after.kind}
        return "changed"
    closed = [i for i in range(n) if i not in skel.open]
    if not closed:
        return None
    i = rng.choice(closed)
    q, h = own[i]
    if rng.random() < 0.5:
        values = [f"#c{tag(v)}" for v in dict.fromkeys([q, 0, -1, 1, -2, 2])]
    else:
        values = [f"#h{v}" for v in dict.fromkeys([h, 0, 1, 2, 3, 4])]
    for value in values:
        after, _ = resolve([unit], model, written={(0, i): value})
        if same_answer(skel, after):
            row["b_written"] = [i, atoms[i] + value]
            return "ok"
    row["b_written"] = [i, atoms[i] + " " + " ".join(values)]
    return "changed"


def copies_verdict(single: Answer, unit, own, model, k: int, seed: int) -> dict:
    """d for `k` copies of `unit` at random places against the single reading."""
    many, _ = resolve([unit] * k, model, seed=seed)
    n = len(unit[0])
    out = {"kind": many.kind, "seed": seed}
    if single.kind != many.kind:
        out["verdict"] = "changed"
    elif single.determined:
        ok = all(many.states[c * n:(c + 1) * n] == single.states for c in range(k))
        if not ok:
            written = {(c, i): f"#c{tag(s[0])}#h{s[1]}" for c in range(k) for i, s in enumerate(single.states)}
            alike, _ = resolve([unit] * k, model, written=written)
            ok = alike.determined and alike.molecule.canonical_eq(many.molecule)
        out["verdict"] = "ok" if ok else "changed"
        if not ok:
            out["charges"] = [many.charges()[c * n:(c + 1) * n] for c in range(k)]
    elif single.kind == "Underdetermined":
        expected = {c * n + i for c in range(k) for i in single.open}
        out["verdict"] = "ok" if many.open == expected else "changed"
        if out["verdict"] != "ok":
            out["open"] = [sorted(i - c * n for i in many.open if c * n <= i < (c + 1) * n) for c in range(k)]
    else:
        out["verdict"] = "ok"
    return out


# ---------------------------------------------------------------- workers


def _serve(conn) -> None:
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    while True:
        try:
            unit = conn.recv()
        except EOFError:
            return
        if unit is None:
            return
        t0 = time.perf_counter()
        try:
            row = check(*unit)
        except Exception as e:  # noqa: BLE001 - reported as a row
            row = {"smiles": unit[0], "drawing": unit[1], "model": unit[2], "error": f"{type(e).__name__}: {e}"}
        row["seconds"] = round(time.perf_counter() - t0, 4)
        conn.send(row)


class Workers:
    """`procs` worker processes, each fed one unit at a time; a unit running past `timeout` seconds ends its worker,
    which is started again."""

    def __init__(self, procs: int, timeout: float):
        self.ctx = multiprocessing.get_context("spawn")
        self.timeout = timeout
        self.slots = [self._start() for _ in range(procs)]

    def _start(self):
        parent, child = self.ctx.Pipe()
        p = self.ctx.Process(target=_serve, args=(child,), daemon=True)
        p.start()
        child.close()
        return {"process": p, "conn": parent, "unit": None, "since": 0.0}

    def _restart(self, k):
        slot = self.slots[k]
        slot["process"].kill()
        slot["process"].join()
        slot["conn"].close()
        self.slots[k] = self._start()

    def run(self, units, on_row):
        units = iter(units)

        def feed(k):
            unit = next(units, None)
            slot = self.slots[k]
            slot["unit"] = unit
            if unit is not None:
                slot["since"] = time.monotonic()
                slot["conn"].send(unit)

        for k in range(len(self.slots)):
            feed(k)
        while any(s["unit"] is not None for s in self.slots):
            busy = [k for k, s in enumerate(self.slots) if s["unit"] is not None]
            now = time.monotonic()
            wait = max(0.0, min(self.slots[k]["since"] + self.timeout for k in busy) - now)
            ready = multiprocessing.connection.wait([self.slots[k]["conn"] for k in busy], timeout=wait)
            for k in busy:
                slot = self.slots[k]
                unit = slot["unit"]
                if slot["conn"] in ready:
                    try:
                        row = slot["conn"].recv()
                    except (EOFError, OSError):
                        row = {"smiles": unit[0], "drawing": unit[1], "model": unit[2], "error": "the worker died"}
                        self._restart(k)
                    on_row(row)
                    feed(k)
                elif time.monotonic() - slot["since"] > self.timeout:
                    self._restart(k)
                    on_row({"smiles": unit[0], "drawing": unit[1], "model": unit[2], "timeout": self.timeout})
                    feed(k)

    def close(self):
        for slot in self.slots:
            try:
                slot["conn"].send(None)
            except OSError:
                pass
            slot["process"].join(timeout=5)
            if slot["process"].is_alive():
                slot["process"].kill()
                slot["process"].join()


# ---------------------------------------------------------------- the report

COLUMNS = ["molecules", "Determined", "no oracle", "open", "a", "a:after", "a:tie", "a:unclear", "a:before", "b", "c", "d", "e",
           "timeouts", "errors"]
KINDS = ["a:after", "a:tie", "a:unclear", "a:before", "b", "c", "d", "e", "timeout", "error"]


def read_set(data: pathlib.Path, name: str, limit: int, seed: int) -> list[str]:
    if name == "mixtures":
        texts = mixtures()
    else:
        with open(data / f"{name}.smi") as f:
            texts = [line.split()[0] for line in f if line.strip()]
    if limit and len(texts) > limit:
        picked = sorted(random.Random(f"{seed}|{name}").sample(range(len(texts)), limit))
        texts = [texts[i] for i in picked]
    return texts


def tally(row: dict, counts: collections.Counter) -> list[str]:
    """Add one row to its counts; the kinds of violation it shows."""
    kinds = []
    if "timeout" in row:
        counts["timeouts"] += 1
        return ["timeout"]
    if "skip" in row:
        counts["skipped"] += 1
        return []
    counts["molecules"] += 1
    if "error" in row:
        counts["errors"] += 1
        kinds.append("error")
    if row.get("kind") == "Determined":
        counts["Determined"] += 1
    if row.get("oracle_kind") not in (None, "Determined"):
        counts["no oracle"] += 1
    a = row.get("a")
    if a == "open":
        counts["open"] += 1
    elif a in ("after", "tie", "unclear", "before"):
        counts["a"] += 1
        counts["a:" + a] += 1
        kinds.append("a:" + a)
    for key in ("b", "c"):
        if row.get(key) not in (None, "ok"):
            counts[key] += 1
            kinds.append(key)
    if row.get("e") not in (None, "ok"):
        counts["e"] += 1
        kinds.append("e")
    if any(v["verdict"] != "ok" for v in row.get("d", {}).values()):
        counts["d"] += 1
        kinds.append("d")
    return kinds


def show(row: dict, kind: str) -> str:
    head = f"{row['smiles']}  [{row['drawing']}, {row['model']}]"
    if kind == "timeout":
        return head
    if kind == "error":
        return f"{head} {row.get('error', '')[:160]}"
    if kind.startswith("a:"):
        s, o = row["answer"], row["oracle"]
        hs = {i: (x, y) for i, (x, y) in enumerate(zip(s["hydrogens"], o["hydrogens"])) if x != y}
        n = len(s["charges"])
        us = {i: (x, y) for i, (x, y) in enumerate(zip(s.get("unpaired", [0] * n), o.get("unpaired", [0] * n)))
              if x != y}
        return (f"{head}\n        skeleton q {s['charges']}\n        oracle   q {o['charges']}"
                + (f"\n        hydrogens (skeleton, oracle) differ at {hs}" if hs else "")
                + (f"\n        unpaired electrons (skeleton, oracle) differ at {us}" if us else ""))
    if kind == "b":
        return f"{head} wrote atom {row['b_written']}: {row['answer']} -> {row.get('b_answer')}"
    if kind == "c":
        return f"{head} numbering seed {row['c_seed']}: {row['answer']} -> {row.get('c_answer')}"
    if kind == "e":
        return f"{head} {row['e']}"
    if kind == "d":
        bad = {k: v for k, v in row["d"].items() if v["verdict"] != "ok"}
        return f"{head} single {row['answer']}; copies {bad}"
    return head


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    ap.add_argument("--sets", default=",".join(SETS + ["mixtures"]), help="comma-separated: " + ", ".join(
        SETS + ["mixtures"]))
    ap.add_argument("--limit", type=int, default=0, help="at most N molecules of each set, drawn at random (0: all)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--procs", type=int, default=3)
    ap.add_argument("--models", default=",".join(MODELS), help="comma-separated: " + ", ".join(MODELS))
    ap.add_argument("--timeout", type=float, default=30.0, help="seconds for one drawing under one model")
    ap.add_argument("--examples", type=int, default=10)
    ap.add_argument("--json", type=pathlib.Path)
    args = ap.parse_args(argv)
    sets = [s for s in args.sets.split(",") if s]
    models = [m for m in args.models.split(",") if m]
    for m in models:
        if m not in MODELS:
            ap.error(f"unknown model {m!r}")

    t0 = time.perf_counter()
    units = []
    for name in sets:
        for smiles in read_set(args.data, name, args.limit, args.seed):
            for drawing in DRAWINGS:
                for model in models:
                    units.append((name, (smiles, drawing, model, args.seed, COPIES if name == "mixtures" else ())))
    set_of = collections.defaultdict(list)
    for name, unit in units:
        set_of[unit[:3]].append(name)
    counts = {(s, d, m): collections.Counter() for s in sets for d in DRAWINGS for m in models}
    examples = collections.defaultdict(list)
    kept = []
    done = [0]
    worst = [0.0, None]

    def on_row(row):
        key = (row["smiles"], row["drawing"], row["model"])
        name = set_of[key].pop(0)
        row["set"] = name
        kinds = tally(row, counts[(name, row["drawing"], row["model"])])
        if row.get("seconds", 0) > worst[0]:
            worst[:] = [row["seconds"], key]
        for kind in kinds:
            examples[kind].append(row)
        if kinds:
            kept.append(row)
        done[0] += 1
        if done[0] % 5000 == 0:
            print(f"  {done[0]} of {len(units)} ({time.perf_counter() - t0:.0f} s)", file=sys.stderr, flush=True)

    workers = Workers(args.procs, args.timeout)
    interrupted = False
    try:
        workers.run((unit for _, unit in units), on_row)
    except KeyboardInterrupt:
        interrupted = True
    finally:
        workers.close()
    elapsed = time.perf_counter() - t0

    width = max(len(s) for s in sets) + 24
    print(f"{'set / drawing / model':{width}}" + "".join(f"{c:>11}" for c in COLUMNS))
    for (s, d, m), c in counts.items():
        print(f"{s + ' / ' + d + ' / ' + m:{width}}" + "".join(f"{c[col]:>11}" for col in COLUMNS))
    skipped = {s: sum(counts[(s, d, m)]["skipped"] for d in DRAWINGS for m in models) // (len(DRAWINGS) * len(models))
               for s in sets}
    print("left out (RDKit cannot read or kekulize, over 80 heavy atoms, a dummy atom or another bond type): "
          + ", ".join(f"{s} {k}" for s, k in skipped.items()))
    for kind in KINDS:
        rows = examples.get(kind, [])
        if not rows:
            continue
        print(f"\n{kind}: {len(rows)} rows, the first {min(len(rows), args.examples)}:")
        for row in rows[:args.examples]:
            print("    " + show(row, kind))
    if interrupted:
        print(f"\ninterrupted after {done[0]} of {len(units)}")
    print(f"\n{len(units)} drawings x models in {elapsed:.1f} s with {args.procs} processes; the longest "
          f"{worst[0]:.2f} s ({worst[1]})")
    if args.json:
        args.json.write_text(json.dumps({
            "seed": args.seed, "limit": args.limit, "seconds": elapsed,
            "counts": [{"set": s, "drawing": d, "model": m, **c} for (s, d, m), c in counts.items()],
            "rows": kept}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
