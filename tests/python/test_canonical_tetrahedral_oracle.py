"""Canonical equality at Full against an independent oracle for tetrahedral stereo: two writings are one molecule
exactly when some automorphism of the graph (found by RDKit's substructure search of one graph in the other) takes
every labelled centre to a labelled centre with its label, the label flipped by the parity of the permutation its
neighbours undergo. Molecules of the chiral ChEMBL set without cis/trans marks, each against a random writing of
itself and against writings with one centre's label flipped."""

import random

import pytest

from test_canonical_user import sample
from vesk import Molecule


def _rdkit():
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem


def _parity(perm):
    p, odd = list(perm), 0
    for i in range(len(p)):
        while p[i] != i:
            j = p[i]
            p[i], p[j] = p[j], p[i]
            odd ^= 1
    return odd


def _raw(Chem, smiles):
    m = Chem.MolFromSmiles(smiles, sanitize=False)
    m.UpdatePropertyCache(strict=False)
    Chem.FastFindRings(m)
    return m


def one_labelled_molecule(Chem, a, b, limit=20000):
    """Whether molecules `a` and `b` (as written) are one labelled graph; None where the graph has more than `limit`
    automorphisms."""
    none = Chem.ChiralType.CHI_UNSPECIFIED
    query = Chem.RWMol(a)
    for atom in query.GetAtoms():
        atom.SetChiralTag(none)
    maps = b.GetSubstructMatches(query, uniquify=False, useChirality=False, maxMatches=limit)
    if len(maps) >= limit or a.GetNumAtoms() != b.GetNumAtoms():
        return None
    for image in maps:
        if a.GetNumBonds() != b.GetNumBonds():
            return False
        kept = True
        for atom in a.GetAtoms():
            i = atom.GetIdx()
            other = b.GetAtomWithIdx(image[i])
            ta, tb = atom.GetChiralTag(), other.GetChiralTag()
            if (ta == none) != (tb == none):
                kept = False
                break
            if ta == none:
                continue
            moved = [image[bond.GetOtherAtomIdx(i)] for bond in atom.GetBonds()]
            there = [bond.GetOtherAtomIdx(image[i]) for bond in other.GetBonds()]
            flipped = _parity([there.index(x) for x in moved])
            if (ta == tb) == bool(flipped):
                kept = False
                break
        if kept:
            return True
    return False


def test_the_oracle_on_known_cases():
    Chem = _rdkit()

    def same(x, y):
        return one_labelled_molecule(Chem, _raw(Chem, x), _raw(Chem, y))

    assert same("N[C@@H](C)C(=O)O", "C[C@H](N)C(=O)O")
    assert not same("N[C@@H](C)C(=O)O", "N[C@H](C)C(=O)O")
    assert same("C[C@H](C)F", "C[C@@H](C)F")  # two alike ligands: no centre
    assert not same("C[C@H]1CC[C@@H](C)CC1", "C[C@H]1CC[C@H](C)CC1")  # cis and trans


def test_full_equality_agrees_with_the_oracle(shared_data):
    Chem = _rdkit()
    rng = random.Random(5)
    compared = {True: 0, False: 0}
    for smiles in sample(shared_data("molecules/chembl20_chiral.smi"), 250):
        if "/" in smiles or "\\" in smiles:
            continue
        a = _raw(Chem, smiles)
        centres = [atom.GetIdx() for atom in a.GetAtoms() if atom.GetChiralTag() != Chem.ChiralType.CHI_UNSPECIFIED]
        if not centres:
            continue
        mine = Molecule.from_smiles(smiles)
        variants = [Chem.MolToSmiles(a, doRandom=True, canonical=False)]
        for _ in range(2):
            flipped = Chem.RWMol(a)
            atom = flipped.GetAtomWithIdx(rng.choice(centres))
            atom.InvertChirality()
            variants.append(Chem.MolToSmiles(flipped, doRandom=True, canonical=False))
        for text in variants:
            expected = one_labelled_molecule(Chem, a, _raw(Chem, text))
            if expected is None:
                continue
            assert Molecule.from_smiles(text).canonical_eq(mine) == expected, (smiles, text, expected)
            compared[expected] += 1
    assert compared[True] > 150 and compared[False] > 150, compared
