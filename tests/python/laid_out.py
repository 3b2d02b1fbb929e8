"""Molecule documents of several units laid one after another, for the tests of the choice of charges."""

import random


def lay_out(units, seed=None, constraints=""):
    """The document of `units` (each (atoms, bonds)) laid one after another, every atom at a random place when
    `seed` is given, with `constraints` (an EDN vector) if any; and the position of each atom of each unit."""
    atoms, bonds, spans = [], [], []
    for unit_atoms, unit_bonds in units:
        off = len(atoms)
        spans.append(list(range(off, off + len(unit_atoms))))
        atoms += unit_atoms
        bonds += [(u + off, v + off, o) for u, v, o in unit_bonds]
    order = list(range(len(atoms)))
    if seed is not None:
        random.Random(seed).shuffle(order)
    placed = [None] * len(atoms)
    for old, new in enumerate(order):
        placed[new] = atoms[old]
    text = '{:atoms [%s]' % " ".join(f'"{a}"' for a in placed)
    if bonds:
        text += ' :bonds [%s]' % " ".join(f'[{order[u]} {order[v]} "{o}"]' for u, v, o in bonds)
    if constraints:
        text += " :constraints " + constraints
    return text + "}", [[order[i] for i in span] for span in spans]
