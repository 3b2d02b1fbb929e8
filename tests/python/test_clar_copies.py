"""Copies of one ring system under the Clar rule get the sextets one copy gets,
in every writing, and an underdetermined reading names the budget that
stopped it before its candidates."""

import pathlib
import random
import sys

import pytest

from vesk import UnderdeterminedError
from vesk._native import AromaticityModel, AromaticityRule, ChemistryModel, Molecule, ValenceModel


def bench_module(name):
    bench = str(pathlib.Path(__file__).resolve().parents[2] / "bench")
    if bench not in sys.path:
        sys.path.insert(0, bench)
    return __import__(name)


def smiles_model(rule):
    d = ChemistryModel.default()
    return ChemistryModel(
        connectivity=d.connectivity,
        valence=ValenceModel.smiles(),
        stereo=d.stereo,
        aromaticity=AromaticityModel(scope=d.aromaticity.scope, rule=rule, tie_break=d.aromaticity.tie_break),
    )


def clar(text):
    return Molecule.from_smiles(text, chemistry_model=smiles_model(AromaticityRule.Clar()))


def system_sizes(m):
    return sorted(len(s.atom_ids) for s in m.aromatic_systems)


def test_the_fullerenes_are_icosahedral():
    bench = bench_module("bounded_work")
    for freq, atoms in ((1, 60), (2, 240), (3, 540)):
        count, bonds = bench.icosahedral_fullerene(freq)
        assert count == atoms and len(bonds) == 3 * atoms // 2
        degree = [0] * count
        for a, b in bonds:
            degree[a] += 1
            degree[b] += 1
        assert set(degree) == {3}


# (fullerene frequency, copies, sextet atoms of one copy): C60 and C240, one
# copy and several, each copy written in its own random order.
COPIES = [
    pytest.param(1, 1, 48, id="C60x1"),
    pytest.param(1, 6, 48, id="C60x6"),
    pytest.param(2, 1, 216, id="C240x1"),
    pytest.param(2, 4, 216, id="C240x4"),
]


@pytest.mark.parametrize("freq, copies, sextet_atoms", COPIES)
def test_copies_take_the_sextets_of_one_copy_in_every_writing(freq, copies, sextet_atoms):
    bench = bench_module("bounded_work")
    count, bonds = bench.icosahedral_fullerene(freq)
    one = clar(bench.random_writing(count, bonds, random.Random(99)))
    assert system_sizes(one) == [sextet_atoms]
    first = None
    for seed in range(3):
        m = clar(bench.fullerene_copies(freq, copies, seed))
        assert system_sizes(m) == [sextet_atoms] * copies
        # Each copy is the single copy's reading, renumbered.
        parts = m.split()
        assert len(parts) == copies
        for part, _ in parts:
            assert part.canonical_eq(one)
        if first is None:
            first = m
        assert m.canonical_eq(first)


def test_copies_past_the_budget_end_there_in_every_writing():
    # C540's sextet search passes its budget: copies of it end there, as one
    # copy does, with the budget named first.
    bench = bench_module("bounded_work")
    for copies in (1, 3):
        for seed in range(3):
            with pytest.raises(UnderdeterminedError) as e:
                clar(bench.fullerene_copies(3, copies, seed))
            assert str(e.value).startswith(
                "resolution underdetermined; left open: AtomId(0): the Clar sextet search of its ring system stopped "
                "at its budget; and ")


def test_a_copy_beside_other_ring_systems_keeps_its_sextets():
    # Copies among other ring systems, in both orders: each ring system gets
    # the sextets it gets alone.
    bench = bench_module("bounded_work")
    count, bonds = bench.icosahedral_fullerene(2)
    rng = random.Random(7)
    c240 = [bench.random_writing(count, bonds, rng) for _ in range(2)]
    others = ["c1ccc2c(c1)c1ccccc1c1ccccc21", "c1ccccc1-c1ccccc1"]
    alone = [clar(t) for t in others]
    for texts in (c240 + others, others + c240[::-1]):
        m = clar(".".join(texts))
        got = sorted((len(p.atoms), system_sizes(p)) for p, _ in m.split())
        assert got == sorted([(240, [216])] * 2 + [(len(a.atoms), system_sizes(a)) for a in alone])


def test_a_resolved_reading_resolves_again_to_itself():
    bench = bench_module("bounded_work")
    m = clar(bench.fullerene_copies(2, 2, 5))
    again = m.resolve(chemistry_model=smiles_model(AromaticityRule.Clar()))
    assert sorted(tuple(s.atom_ids) for s in again.molecule.aromatic_systems) == sorted(
        tuple(s.atom_ids) for s in m.aromatic_systems)


# (rings, message): an aza-acene with 13 ring nitrogens under HMO stays open
# at the aromatic selection's budget, which the message names first.
AZA_ACENES = [
    pytest.param(
        500,
        "resolution underdetermined; left open: AtomId(0): its ring system has more aromatic readings than the "
        "aromatic selection tries (4096); implicit hydrogens, lone pairs, constraints of AtomId(6) (2 candidates); "
        "implicit hydrogens, lone pairs, constraints of AtomId(7) (2 candidates); implicit hydrogens, lone pairs, "
        "constraints of AtomId(10) (2 candidates); and 2011 more",
        id="500-rings",
    ),
]


@pytest.mark.parametrize("rings, message", AZA_ACENES)
def test_an_underdetermined_reading_names_its_budget_first(rings, message):
    compare = bench_module("compare")
    model = smiles_model(AromaticityRule.Hmo(stabilization_threshold=0.0))
    with pytest.raises(UnderdeterminedError) as e:
        Molecule.from_smiles(compare._aza_acene_smiles(rings, 13), chemistry_model=model)
    assert str(e.value) == message
