"""Canonical forms at the edges of sizes: the empty molecule, one atom, molecules around the bounds of the small
refiner (256 incidence nodes), of its sorted cells and of the per-thread bond key cache (2048 bonds), and huge
molecules, after which a process gives every molecule the form a fresh process gives it.
"""

import random
import subprocess
import sys
import textwrap

import pytest

import test_canonical_threads as threads
from vesk import CanonicalizeLevel, Molecule

Chem = pytest.importorskip("rdkit.Chem")

LEVELS = [CanonicalizeLevel.Topology, CanonicalizeLevel.Constitution, CanonicalizeLevel.Structure,
          CanonicalizeLevel.Full]


def _chain(atoms, rng):
    # Carbon with a few nitrogens and oxygens at random places: symmetric
    # enough to leave cells of many sizes, with tie-breaks to make.
    return "".join(rng.choice("CCCCCNO") for _ in range(atoms))


def _ring(atoms, rng):
    return "C1" + _chain(atoms - 2, rng) + "C1"


def _edge_smiles():
    rng = random.Random(5)
    out = ["C", "[H][H]", "CC", "CCC", "C1CC1", "c1ccccc1", "F/C=C/F", "C[C@H](N)O"]
    # Chains of 2n-1 and rings of 2n adapter nodes (atoms and bonds).
    for nodes in (31, 32, 33, 63, 64, 65, 255, 256, 257, 258):
        atoms = (nodes + 1) // 2
        out.append("C" * atoms if nodes % 2 else "C1" + "C" * (atoms - 2) + "C1")
        out.append(_chain(atoms, rng) if nodes % 2 else _ring(atoms, rng))
    # Alike components: cells of 4, 5, 32, 33 alike nodes.
    for k in (4, 5, 32, 33):
        out.append(".".join(["CC"] * k))
        out.append(".".join(["C1CC1"] * k))
    out.append("C[C@H]1C[C@@H](C)C[C@H](C)C1")
    # Rings and chains of 2047 to 2050 bonds, plain and with hetero atoms.
    for bonds in (2047, 2048, 2049, 2050):
        out.append("C" * (bonds + 1))
        out.append("C1" + "C" * (bonds - 2) + "C1")
        out.append(_ring(bonds, rng))
    return out


def _signature(smiles):
    # As a list, which is how it comes back from the fresh process's JSON.
    return list(threads._signature(smiles))


def _renumbered(smiles, rng):
    Chem.rdBase.SeedRandomNumberGenerator(rng.randrange(1 << 30))
    return Chem.MolToSmiles(Chem.MolFromSmiles(smiles), doRandom=True, canonical=False)


def test_the_empty_molecule_and_one_atom():
    empty = Molecule()
    for level in LEVELS:
        form = empty.canonicalize_by(level)
        assert form == empty.canonicalize_by(level)
        assert form.render() == "{:atoms [] :bonds []}"
        assert empty.canonical_eq_by(Molecule(), level)
    canonical, corr = empty.canonicalize_with_correspondence()
    assert canonical == empty.canonicalize()
    assert list(corr.atoms.matched_pairs) == []
    one = Molecule.from_smiles("[13CH3+]")
    canonical, corr = one.canonicalize_with_correspondence()
    assert list(corr.atoms.matched_pairs) == [(0, 0)]
    assert canonical.canonicalize() == canonical
    for level in LEVELS:
        assert one.canonical_eq_by(Molecule.from_smiles("[13CH3+]"), level)
        assert not one.canonical_eq_by(empty, level)


def test_molecules_at_the_size_bounds_have_one_form_under_renumbering():
    rng = random.Random(11)
    for smiles in _edge_smiles():
        m = Molecule.from_smiles(smiles)
        forms = [m.canonicalize_by(level) for level in LEVELS]
        for _ in range(2 if len(smiles) < 1000 else 1):
            other = Molecule.from_smiles(_renumbered(smiles, rng))
            # (Below Full, constraints choose no numbering: the forms are
            # equal as canonical forms, not entry by entry.)
            assert other.canonicalize() == forms[-1], smiles[:40]
            for level, form in zip(LEVELS, forms):
                assert other.canonicalize_by(level).canonical_eq_by(form, level), (smiles[:40], level)
                assert other.canonical_eq_by(m, level), (smiles[:40], level)
        for level, form in zip(LEVELS, forms):
            assert form.canonicalize_by(level) == form, (smiles[:40], level)


_FRESH = textwrap.dedent(
    """
    import json, sys
    sys.path[:0] = json.loads(sys.argv[1])
    import test_canonical_edge_sizes as t
    print(json.dumps([t._signature(s) for s in t._edge_smiles()]))
    """
)


def test_after_huge_molecules_every_form_is_that_of_a_fresh_process():
    import json
    import pathlib

    here = str(pathlib.Path(__file__).parent)
    fresh = subprocess.run([sys.executable, "-c", _FRESH, json.dumps([here] + sys.path)], capture_output=True,
                           text=True, check=True)
    expected = json.loads(fresh.stdout)
    rng = random.Random(3)
    for huge in ("C" * 100_000, _ring(100_000, rng), ".".join(["C"] * 100_000)):
        m = Molecule.from_smiles(huge)
        for level in LEVELS:
            m.canonicalize_by(level)
        m.canonicalize_with_correspondence()
        del m
    smiles = _edge_smiles()
    got = {s: _signature(s) for s in reversed(smiles)}
    for s, e in zip(smiles, expected):
        assert got[s] == e, s[:40]
