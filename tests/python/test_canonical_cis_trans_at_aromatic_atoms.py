"""Cis/trans double bonds with an aromatic ring atom at one end: the frame of the mark does not depend on the
numbering, and the mark says nothing of the order of the ring bond that carries it, so a molecule written from
either end, or in any atom order, has one Full form, as read and as resolved, and the two configurations stay
apart."""

import random

import _vesk_native_testing as nt
import pytest

from test_canonical_user import renumber_text
from vesk import CanonicalizeLevel, Molecule

L = CanonicalizeLevel
LEVELS = [L.Topology, L.Constitution, L.Structure, L.Full]
NL = nt.CanonicalizeLevel
LIFTED_LEVELS = [NL.Topology, NL.Constitution, NL.Structure, NL.Full]


def _rdkit():
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem


@pytest.mark.parametrize("one,other,mirror", [
    ("C/N=c1/cccc[nH]1", "c1ccc[nH]/c1=N\\C", "C/N=c1\\cccc[nH]1"),
    ("C/C=c1/cccc[nH]1", "c1ccc[nH]/c1=C\\C", "C/C=c1\\cccc[nH]1"),
    ("CS(=O)(=O)/N=c1/cc(C)cc[nH]1", "Cc1cc[nH]/c(=N\\S(C)(=O)=O)c1", "CS(=O)(=O)/N=c1\\cc(C)cc[nH]1"),
])
def test_written_from_either_end_one_form(one, other, mirror):
    la, lb, lc = (nt.lift_smiles(s) for s in (one, other, mirror))
    assert [la.canonical_eq_by(lb, lev) for lev in LIFTED_LEVELS] == [True] * 4
    assert la.canonicalize() == lb.canonicalize()
    assert [la.canonical_eq_by(lc, lev) for lev in LIFTED_LEVELS] == [True, True, True, False]
    a, b, c = (Molecule.from_smiles(s) for s in (one, other, mirror))
    assert len(a.stereo_bonds) == len(b.stereo_bonds) == 1
    assert a.canonicalize() == b.canonicalize()
    assert [a.canonical_eq_by(c, lev) for lev in LEVELS] == [True, True, False, False]
    rng = random.Random(one)
    for m in (a, c):
        full = m.canonicalize()
        for _ in range(4):
            assert Molecule.parse(renumber_text(m.render(), rng)[0]).canonicalize() == full


def _aromatic_end_cis_trans(Chem, smiles):
    m = Chem.MolFromSmiles(smiles)
    return m is not None and any(
        b.GetStereo() != Chem.BondStereo.STEREONONE and (b.GetBeginAtom().GetIsAromatic() or b.GetEndAtom().GetIsAromatic())
        for b in m.GetBonds())


def test_shared_molecules_with_such_bonds_have_one_form_in_any_atom_order(shared_data):
    """ZINC molecules (written aromatic) whose cis/trans bond leaves an aromatic atom, written again by RDKit in
    random atom order, as read and after its own perception: one Full form; the other configuration differs."""
    Chem = _rdkit()
    seen = 0
    with open(shared_data("molecules/znp50k.smi")) as f:
        texts = [line.split()[0] for line in f if ("/" in line or "\\" in line)]
    for smiles in texts:
        if not _aromatic_end_cis_trans(Chem, smiles):
            continue
        seen += 1
        m = Molecule.from_smiles(smiles)
        full = m.canonicalize()
        raw = Chem.MolFromSmiles(smiles, sanitize=False)
        raw.UpdatePropertyCache(strict=False)
        for mol in (raw, Chem.MolFromSmiles(smiles)):
            written = Chem.MolToSmiles(mol, doRandom=True, canonical=False)
            assert Molecule.from_smiles(written).canonicalize() == full, (smiles, written)
        flipped = smiles.translate(str.maketrans("/\\", "\\/"))
        # Every mark turned over is the same configuration; turning the first one alone changes it.
        assert Molecule.from_smiles(flipped).canonicalize() == full, smiles
        at = min(i for i in (smiles.find("/"), smiles.find("\\")) if i >= 0)
        one_turned = smiles[:at] + {"/": "\\", "\\": "/"}[smiles[at]] + smiles[at + 1:]
        assert not Molecule.from_smiles(one_turned).canonical_eq(m), (smiles, one_turned)
    assert seen > 100


def test_a_squaraine_written_two_ways_is_one_molecule():
    """The four-membered ring fixes its C=C: the marks around it serve the two exocyclic C=N only."""
    one, other = "C\\N=C/1\\C(\\C(=C1O)O)=N\\C", "C/N=C1/C(=N/C)C(O)=C1O"
    assert nt.lift_smiles(one).canonicalize() == nt.lift_smiles(other).canonicalize()
    a, b = Molecule.from_smiles(one), Molecule.from_smiles(other)
    assert len(a.stereo_bonds) == len(b.stereo_bonds) == 2
    assert a.canonical_eq(b)
    assert a.canonicalize() == b.canonicalize()
