"""Molecule jobs: building from entries, splitting, documents, bond and stereo access from Python, and edit batches.

The "molecule" job times building molecules from entries (the native
molecule_tool, fed atoms and bonds that RDKit exported) against RDKit's
Chem.Mol(binary), and prints the time to copy a molecule.

The "split" job times splitting molecules into connected components (the native
split_tool, over the molecules RDKit exported as for the "molecule" job)
against RDKit's GetMolFrags(asMols=True), and prints the time to split one
molecule of 2,000 waters.

The moldoc job reads and writes the molecule document of every molecule of
znp50k.smi (the native moldoc_tool) against RDKit's JSONToMols and MolToJSON,
then the documents of chains, rings and branched trees of 10^3 to 10^6 atoms,
per atom, with each side's growth exponent; moldoc_chiral, moldoc_rings,
moldoc_long and moldoc_past do the per-molecule part on the other sets.

The stereo_views job reads every stereo entity of chembl20_chiral.smi from
Python: vesk's configuration and ligand frame through Molecule.stereo_atoms and
.stereo_bonds views, against RDKit's chiral tag and neighbours of each tagged
atom and stereo and stereo atoms of each stereo bond; the molecules are parsed
outside the clock.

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
which leaves the batches, the editor and the build against RWMol. A third line
times an update batch (every atom's charge set with Edits.update_atom, applied
and built) against RDKit's SetFormalCharge on an RWMol copy of the molecule.

The editor_growth job builds a molecule batch by batch from Python: 10,000
batches of one atom and one bond (each new atom bonded to the one before), each
applied with MoleculeEditor.transact to an editor of a chain of 10^3, 10^4 and
10^5 carbons (the batches made outside the clock), then the same transactions
rolled back newest first; beside RDKit adding the same atom and bond to an
RWMol of the same chain (AddAtom, AddBond). It prints the time per batch at
each size and each side's growth exponent (slope of log time over log size
between the smallest and the largest: 0 when a batch costs the same whatever
the molecule, 1 when it costs as much as the molecule).
"""

from __future__ import annotations

import atexit
import os
import tempfile
import time
from typing import Callable

from harness import best_time, native_executable, tool_fields


def vesk_stereo_views(smiles):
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


def rdkit_stereo_views(smiles):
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


def rdkit_kekule_mols(smiles: list[str]):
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


def write_entries(mols, atom_fields: Callable[[object], str]) -> str:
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

    tool = native_executable("molecule_tool")
    mols = rdkit_kekule_mols(smiles)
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
    name = write_entries(
        mols, lambda a: f"{a.GetAtomicNum()} {a.GetFormalCharge()} {a.GetTotalNumHs()} {a.GetIsotope()}"
    )
    fields = tool_fields(str(tool), name, str(repeat))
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

    tool = native_executable("split_tool")
    mols = rdkit_kekule_mols(smiles)

    def rdkit_run():
        t0 = time.perf_counter()
        for m in mols:
            Chem.GetMolFrags(m, asMols=True)
        return time.perf_counter() - t0

    t_rdkit = best_time(rdkit_run, repeat)
    if tool is None:
        print(f"{'split':<10} {len(mols):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (split_tool not built)")
        return 0
    name = write_entries(
        mols, lambda a: f"{a.GetAtomicNum()} {a.GetFormalCharge()} {a.GetTotalNumHs()} {a.GetIsotope()}"
    )
    fields = tool_fields(str(tool), name, str(repeat))
    t_vesk = float(fields["seconds"])
    n = int(fields["molecules"])
    rdkit_parts = sum(len(Chem.GetMolFrags(m)) for m in mols)
    print(f"{'split':<10} {n:>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} components vesk {int(fields['components'])}, rdkit {rdkit_parts}; "
          f"2,000 waters in one molecule: vesk {float(fields['waters_seconds']) * 1e3:.2f} ms")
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
    tool = native_executable("moldoc_tool")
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
    fields = tool_fields(str(tool), "time", name, str(repeat))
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

    fields = tool_fields(str(tool), "growth", str(repeat))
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


def run_editor_growth(repeat: int) -> int:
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
