"""Editing real molecules: rebuilding one from nothing through the builders in
a random order, removing entities named by removal records read from its
views, and the same removals and updates on a renumbered copy, each rolled
back to the exact molecule it started from."""

import random

import pytest

import vesk._native as n
from vesk._native import Edits, Molecule, TransactionError


def form(cls, view):
    fields = view.asdict()
    fields.pop("constraints")  # SMILES molecules carry none
    return cls(**fields)


def ligands(view, atom=lambda a: a):
    return [(atom(lig.atom_id), lig.kind) for lig in view.ligands]


def sample(path, k, seed):
    rng = random.Random(seed)
    lines = [line.split()[0] for line in open(path) if line.strip()]
    out = []
    for smiles in rng.sample(lines, k):
        try:
            m = Molecule.from_smiles(smiles)
        except Exception:  # a reader refusal is not this test's business
            continue
        if not (m.dative_bonds or m.multicenter_bonds or m.noncovalent_bonds):
            out.append(m)
    return out


@pytest.fixture
def molecules(shared_data):
    return (sample(shared_data("molecules/chembl20_chiral.smi"), 120, 67)
            + sample(shared_data("molecules/canon_long.smi"), 120, 68))


def rebuild_batch(m, rng):
    """A batch that builds `m` on an empty molecule, its atoms and bonds added
    in a random order; also the new position of every atom."""
    order = list(range(len(m.atoms)))
    rng.shuffle(order)
    e = Edits()
    handles = e.add_atoms([form(n.AtomForm, m.atoms[i]) for i in order])
    atom = {a: handles[k] for k, a in enumerate(order)}
    bonds = list(m.bonds)
    rng.shuffle(bonds)
    bond_handles = e.add_bonds([((atom[b.atom_ids[0]], atom[b.atom_ids[1]]), form(n.BondForm, b)) for b in bonds])
    bond = {b.id: bond_handles[k] for k, b in enumerate(bonds)}
    systems = list(m.aromatic_systems)
    rng.shuffle(systems)
    e.add_aromatic_systems([([atom[a] for a in s.atom_ids], form(n.AromaticSystemForm, s)) for s in systems])
    e.add_stereo_atoms([(atom[s.site_id], ligands(s, atom.get), form(n.StereoAtomForm, s)) for s in m.stereo_atoms])
    e.add_stereo_bonds([(bond[s.site_id], ligands(s, atom.get), form(n.StereoBondForm, s)) for s in m.stereo_bonds])
    return e, {a: h.index for a, h in atom.items()}


def test_rebuild_in_random_order(molecules):
    rng = random.Random(1)
    assert len(molecules) > 200
    for m in molecules:
        e, _ = rebuild_batch(m, rng)
        ed = Molecule().edit()
        ed.transact(e)
        built = ed.build()
        assert built.canonical_eq(m), m
        # Its document builds the same molecule.
        text = e.render()
        back = Edits.parse(text)
        assert back.render() == text
        again = Molecule().edit()
        again.transact(back)
        assert again.build() == built


def test_removal_records_from_views(molecules):
    for m in molecules:
        ed = m.edit()
        e = Edits()
        e.remove_stereo_atoms([(s.id, s.site_id, ligands(s), form(n.StereoAtomForm, s)) for s in m.stereo_atoms])
        e.remove_stereo_bonds([(s.id, s.site_id, ligands(s), form(n.StereoBondForm, s)) for s in m.stereo_bonds])
        e.remove_aromatic_systems([(s.id, s.atom_ids, form(n.AromaticSystemForm, s)) for s in m.aromatic_systems])
        t = ed.transact(e)
        flat = ed.snapshot()
        assert not (flat.stereo_atoms or flat.stereo_bonds or flat.aromatic_systems)
        assert len(flat.atoms) == len(m.atoms) and len(flat.bonds) == len(m.bonds)
        t.rollback(ed)
        assert ed.snapshot() == m
        if m.stereo_atoms:
            # A record that no longer states the stereo atom is refused whole.
            s = m.stereo_atoms[0]
            wrong = n.StereoAtomForm.parse("Th1" if str(s.coset) == "StereoCoset.Lit(0)" else "Th0")
            e = Edits()
            e.remove_stereo_bonds([(s.id, s.site_id, ligands(s), form(n.StereoBondForm, s)) for s in m.stereo_bonds])
            e.remove_stereo_atoms([(s.id, s.site_id, ligands(s), wrong)])
            with pytest.raises(TransactionError, match="^precondition failed: old state does not match current$"):
                ed.transact(e)
            assert ed.build() == m


def test_same_edits_on_a_renumbered_copy(molecules):
    # Removing the same atoms and charging the same others, named by each
    # molecule's own ids, gives the same molecule up to numbering; each
    # editor rolls back to its own exact molecule.
    rng = random.Random(2)
    for m in molecules:
        e, position = rebuild_batch(m, rng)
        ed = Molecule().edit()
        ed.transact(e)
        copy = ed.build()
        removed = rng.sample(range(len(m.atoms)), max(1, len(m.atoms) // 4))
        charged = [a for a in range(len(m.atoms)) if a not in removed and rng.random() < 0.3]
        results = []
        for mol, ident in ((m, lambda a: a), (copy, position.get)):
            batch = Edits()
            for a in charged:
                batch.update_atom(ident(a), form(n.AtomForm, mol.atoms[ident(a)]), n.AtomUpdate(charge=-1))
            batch.remove_topology([ident(a) for a in removed], [])
            editor = mol.edit()
            t = editor.transact(batch)
            results.append(editor.snapshot())
            assert len(results[-1].atoms) == len(m.atoms) - len(removed)
            t.rollback(editor)
            assert editor.build() == mol
        assert results[0].canonical_eq(results[1]), m


def test_removals_one_atom_per_edit(molecules):
    # Atoms removed one per edit, in a random order, leave what one edit
    # removing them all leaves (aromatic systems and stereo going with
    # them); the batch rolls back to the exact molecule.
    rng = random.Random(104)
    for m in molecules:
        removed = rng.sample(range(len(m.atoms)), max(2, len(m.atoms) // 3))
        one_by_one, at_once = Edits(), Edits()
        for a in removed:
            one_by_one.remove_topology([a], [])
        at_once.remove_topology(removed, [])
        ed, whole = m.edit(), m.edit()
        t = ed.transact(one_by_one)
        whole.transact(at_once)
        assert ed.snapshot() == whole.snapshot(), m
        t.rollback(ed)
        assert ed.build() == m
