"""The Hückel rule's ring unions are searched within a budget per ring system:
copies of a ring system in one molecule never spend each other's, so each
gets the answer one copy gets."""

from vesk import Molecule

C60 = ("c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5"
       "c5c1c1c6c6c%11c2c2c7c3c3c8c4c4c9c5c1c1c6c2c3c41")


def test_copies_of_c60_each_get_what_one_gets():
    one = Molecule.from_smiles(C60)
    assert (len(one.atoms), len(one.bonds)) == (60, 90)
    [system] = one.aromatic_systems
    assert len(system.atom_ids) == 60
    # 120 copies: each copy's selection has the budget one molecule has, not a share of one.
    copies = Molecule.from_smiles(".".join([C60] * 120))
    systems = sorted(copies.aromatic_systems, key=lambda s: s.atom_ids[0])
    assert len(systems) == 120
    for k, s in enumerate(systems):
        assert s.atom_ids == tuple(a + 60 * k for a in system.atom_ids)
        assert s.electrons == system.electrons
