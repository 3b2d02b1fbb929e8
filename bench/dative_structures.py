"""Metal complexes, polyoxometalates and a framework held together by dative
bonds, as SMILES (read with `SmilesIoConfig.lenient()`), in any numbering.

A structure is a list of bracket atoms and a list of bonds (a, b, symbol):
"-" single, "=" double, ">" a dative bond from donor a to acceptor b.
`write_smiles` writes one in the order of a depth-first walk; given a
`random.Random`, the walk starts anywhere and takes the neighbours in a random
order, so every call numbers the atoms afresh (atom ids follow the SMILES).

- `zn_complex`: the tetraammine zinc ion N->[Zn+2](<-N)(<-N)<-N;
- `keggin_anion`: [PW12O40]3- in the Keggin shape: a central PO4 whose four
  oxygens each give dative bonds to a triad of three tungstens; the twelve
  tungstens (the corners of a cuboctahedron) each with a terminal oxygen and
  joined by 24 bridging oxygens. 53 atoms; 24 symmetries (the
  tetrahedron's);
- `keggin_salt`: copies of (NH4)3[PW12O40];
- `mof_framework`: a MOF-5-like cubic lattice of Zn4O nodes, each a central
  oxide giving dative bonds to four zinc ions, joined by terephthalates whose
  carboxylate oxygens give dative bonds to the zincs; the linkers at the
  lattice's faces are benzoates. Its SMILES would keep more ring closures
  open than SMILES has numbers: `mof_framework_document` writes it in the
  molecule notation, numbered at random by `renumbered`; `mof_core_document`
  is one of its nodes as a pattern.
"""

from __future__ import annotations

import itertools
import random

from worst_families import union as side_by_side

Structure = tuple[list[str], list[tuple[int, int, str]]]


def union(*parts: Structure) -> Structure:
    """The structures side by side, atoms renumbered after each other."""
    return side_by_side(list(parts))


def copies(structure: Structure, k: int) -> Structure:
    return union(*([structure] * k))


def zn_complex() -> Structure:
    atoms = ["[Zn+2]"] + ["[NH3]"] * 4
    return atoms, [(i, 0, ">") for i in range(1, 5)]


def keggin_anion() -> Structure:
    atoms = ["[P+]"] + ["[O-]"] * 4
    bonds = [(0, i, "-") for i in range(1, 5)]
    # Tungstens on the midpoints of a cube's edges; a corner of even sign
    # product holds a triad (the three tungstens around it) and its central
    # oxygen.
    corners = list(itertools.product((1, -1), repeat=3))
    even = [c for c in corners if c[0] * c[1] * c[2] == 1]
    mids = [m for m in itertools.product((1, 0, -1), repeat=3) if m.count(0) == 1]

    def around(corner, mid):
        return all(m == 0 or m == c for m, c in zip(mid, corner))

    w = {}
    for m in mids:
        w[m] = len(atoms)
        atoms.append("[W]")
        atoms.append("[O]")
        bonds.append((w[m], w[m] + 1, "="))
    for k, corner in enumerate(even):
        for m in mids:
            if around(corner, m):
                bonds.append((1 + k, w[m], ">"))
    # A bridging oxygen on every edge of the cuboctahedron: two tungstens
    # around one corner of the cube.
    for corner in corners:
        near = [m for m in mids if around(corner, m)]
        for a, b in itertools.combinations(near, 2):
            o = len(atoms)
            atoms.append("[O]")
            bonds += [(w[a], o, "-"), (o, w[b], "-")]
    return atoms, bonds


def keggin_salt(k: int) -> Structure:
    return copies(union(keggin_anion(), (["[NH4+]"] * 3, [])), k)


def mof_framework(n: int, m: int, length: int) -> Structure:
    """An n x m x length lattice of Zn4O(O2C-)6 nodes; neighbours share a
    terephthalate, the faces carry benzoates."""
    atoms: list[str] = []
    bonds: list[tuple[int, int, str]] = []

    def add(symbol: str) -> int:
        atoms.append(symbol)
        return len(atoms) - 1

    nodes = {}
    for x, y, z in itertools.product(range(n), range(m), range(length)):
        o = add("[O-2]")
        zincs = [add("[Zn+2]") for _ in range(4)]
        bonds += [(o, zn, ">") for zn in zincs]
        nodes[(x, y, z)] = zincs
    # Each of the six carboxylates of a node bridges two of its zincs (the six
    # edges of the zinc tetrahedron); direction d's carboxylate takes edge d.
    edges = list(itertools.combinations(range(4), 2))
    directions = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]

    def carboxylate(node, d) -> int:
        """The carboxylate carbon of `node` facing direction d, its oxygens given to two zincs."""
        zincs = nodes[node]
        c = add("[C]")
        o1 = add("[O-]")
        o2 = add("[O]")
        bonds.extend([(c, o1, "-"), (c, o2, "=")])
        a, b = edges[d]
        bonds.extend([(o1, zincs[a], ">"), (o2, zincs[b], ">")])
        return c

    def ring() -> list[int]:
        r = [add("[CH]") if k % 3 else add("[C]") for k in range(6)]
        for k in range(6):
            bonds.append((r[k], r[(k + 1) % 6], "-" if k % 2 else "="))
        return r

    for node in nodes:
        for d, step in enumerate(directions):
            other = tuple(a + b for a, b in zip(node, step))
            if other in nodes and d % 2 == 1:
                continue  # written from the other side
            c = carboxylate(node, d)
            r = ring()
            bonds.append((c, r[0], "-"))
            if other in nodes:
                bonds.append((r[3], carboxylate(other, d + 1), "-"))
            else:
                atoms[r[3]] = "[CH]"
    return atoms, bonds


def mof_core() -> Structure:
    """One Zn4O(O2C)6 node of the framework, each carboxylate carbon with a
    methyl where the framework has its ring."""
    atoms, bonds = mof_framework(1, 1, 1)
    # The node's atoms come first (O, 4 Zn), then per direction the
    # carboxylate (C, O-, O) and its ring of six.
    keep: list[int] = list(range(5))
    for d in range(6):
        c = 5 + d * 9
        keep += [c, c + 1, c + 2, c + 3]
    index = {old: new for new, old in enumerate(keep)}
    core_atoms = [atoms[k] for k in keep]
    for d in range(6):
        core_atoms[5 + d * 4 + 3] = "[CH3]"
    core_bonds = [(index[a], index[b], s) for a, b, s in bonds if a in index and b in index]
    return core_atoms, core_bonds


def mof_core_document() -> str:
    """The node of `mof_core` in the molecule notation, its carboxylate
    carbons' hydrogens and its methyls left open ("C"): a pattern for the
    nodes of `mof_framework`."""
    import re

    from vesk import Molecule, SmilesIoConfig

    text = Molecule.from_smiles(write_smiles(mof_core()), io_config=SmilesIoConfig.lenient()).render()
    return re.sub(r'"C#[^"]*"', '"C"', text)


def renumbered(text: str, rng: random.Random | None) -> str:
    """A molecule document (as `Molecule.render` writes it: atoms, bonds and
    dative bonds) with its atoms in a random order (none: unchanged)."""
    import re

    head, rest = text.split(":bonds [", 1)
    atoms = re.findall(r'"[^"]*"', head)
    order = list(range(len(atoms)))
    if rng is not None:
        rng.shuffle(order)
    new = {old: k for k, old in enumerate(order)}
    atom_text = " ".join(atoms[old] for old in order)
    bonds_text, datives_text = rest.split(":dative-bonds [", 1) if ":dative-bonds [" in rest else (rest, "")
    bonds = [f"[{new[int(a)]} {new[int(b)]} {f}]"
             for a, b, f in re.findall(r'\[(\d+) (\d+) ("[^"]*")\]', bonds_text)]
    datives = []
    for a, attrs, donors in re.findall(r"\{:acceptor (\d+) :attrs (\S+) :donors \[([\d ]+)\]\}", datives_text):
        renamed = " ".join(str(new[int(d)]) for d in donors.split())
        datives.append(f"{{:acceptor {new[int(a)]} :attrs {attrs} :donors [{renamed}]}}")
    return (f"{{:atoms [{atom_text}] :bonds [{' '.join(bonds)}]"
            + (f" :dative-bonds [{' '.join(datives)}]" if datives else "") + "}")


def mof_framework_document(n: int, m: int, length: int, rng: random.Random | None = None) -> str:
    """`mof_framework` in the molecule notation (its SMILES would keep more
    ring closures open than SMILES has numbers), atoms at random with `rng`.
    Each atom and bond takes the fields that a lattice of two nodes read from
    SMILES gives its kind."""
    import re

    from vesk import Molecule, SmilesIoConfig

    small = mof_framework(1, 1, 2)
    order: list[int] = []
    text = Molecule.from_smiles(write_smiles(small, order_out=order), io_config=SmilesIoConfig.lenient()).render()
    rendered = re.findall(r'"[^"]*"', text.split(":bonds [", 1)[0])
    fields = {small[0][old]: rendered[new] for new, old in enumerate(order)}
    atoms, bonds = mof_framework(n, m, length)
    bond_fields = {"-": '"1#c0#u0#s"', "=": '"2#c0#u0#s"'}
    doc = ("{:atoms [" + " ".join(fields[a] for a in atoms) + "] :bonds ["
           + " ".join(f"[{a} {b} {bond_fields[s]}]" for a, b, s in bonds if s != ">") + "] :dative-bonds ["
           + " ".join(f"{{:acceptor {b} :attrs :single :donors [{a}]}}" for a, b, s in bonds if s == ">") + "]}")
    return renumbered(doc, rng)


def write_smiles(structure: Structure, rng: random.Random | None = None, order_out: list[int] | None = None) -> str:
    """The structure as SMILES, atoms in the order of a depth-first walk (from
    atom 0 taking neighbours in id order, or at random with `rng`); ring
    closures reuse their numbers as they free up. `order_out` receives the
    atoms in the order written (the ids they get when read)."""
    atoms, bonds = structure
    count = len(atoms)
    adjacency: list[list[tuple[int, int]]] = [[] for _ in range(count)]
    for k, (a, b, _) in enumerate(bonds):
        adjacency[a].append((b, k))
        adjacency[b].append((a, k))
    starts = list(range(count))
    if rng is not None:
        rng.shuffle(starts)
        for run in adjacency:
            rng.shuffle(run)

    def symbol(k: int, start: int) -> str:
        a, _, s = bonds[k]
        if s == ">":
            return "->" if a == start else "<-"
        return "=" if s == "=" else ""

    seen = [False] * count
    tree_edge = [False] * len(bonds)
    children: list[list[tuple[int, int]]] = [[] for _ in range(count)]
    rank = [0] * count
    preorder: list[int] = []
    out: list[str] = []
    for start in starts:
        if seen[start]:
            continue
        # The walk: the tree and the closures.
        component: list[int] = []
        stack = [(start, -1, -1)]
        while stack:
            v, parent, k = stack.pop()
            if seen[v]:
                continue
            seen[v] = True
            rank[v] = len(preorder)
            preorder.append(v)
            component.append(v)
            if parent >= 0:
                tree_edge[k] = True
                children[parent].append((v, k))
            for w, e in reversed(adjacency[v]):
                if not seen[w]:
                    stack.append((w, v, e))
        # The text: each atom with its closures, its children but the last in
        # parentheses.
        opened: dict[int, int] = {}
        free = list(range(99, 0, -1))
        if out:
            out.append(".")
        emit = [("atom", start, -1)]
        while emit:
            kind, v, k = emit.pop()
            if kind == "close":
                out.append(")")
                continue
            if kind == "open":
                out.append("(")
                continue
            text = (symbol(k, parent_end(v, k, bonds)) if k >= 0 else "") + atoms[v]
            freed = []
            for w, e in adjacency[v]:
                if tree_edge[e] or w == v:
                    continue
                if e in opened:
                    label = opened.pop(e)
                    freed.append(label)
                    text += f"%{label:02d}" if label > 9 else str(label)
                elif rank[w] > rank[v]:
                    if not free:
                        raise ValueError("more than 99 ring closures open at once")
                    label = free.pop()
                    opened[e] = label
                    text += symbol(e, v) + (f"%{label:02d}" if label > 9 else str(label))
            free = sorted(free + freed, reverse=True)
            out.append(text)
            if order_out is not None:
                order_out.append(v)
            kids = children[v]
            for i in range(len(kids) - 1, -1, -1):
                w, e = kids[i]
                if i == len(kids) - 1:
                    emit.append(("atom", w, e))
                else:
                    emit.append(("close", -1, -1))
                    emit.append(("atom", w, e))
                    emit.append(("open", -1, -1))
    return "".join(out)


def parent_end(v: int, k: int, bonds: list[tuple[int, int, str]]) -> int:
    """The end of tree bond k other than v: the parent it is written from."""
    a, b, _ = bonds[k]
    return a if b == v else b
