"""Copies of one ring system under the Clar rule get the sextets one copy gets,
in every writing, and an underdetermined reading names the budget that
stopped it before its candidates."""

import concurrent.futures
import math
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


@pytest.mark.parametrize("freq, copies", [pytest.param(2, 3, id="C240x3"), pytest.param(3, 2, id="C540x2")])
def test_a_reading_renumbered_resolves_to_one_answer(freq, copies):
    # A reading's molecule with its atoms and bonds renumbered at random, resolved again under the rule as one
    # call: the same molecule in every numbering, or the budget in every one.
    from test_canonical_user import renumber_text

    bench = bench_module("bounded_work")
    model = smiles_model(AromaticityRule.Clar())
    text = bench.fullerene_copies(freq, copies, 3)
    try:
        read = clar(text)
    except UnderdeterminedError:
        # Past the budget: the text's atoms as written, resolved again.
        read = None
        nt = pytest.importorskip("_vesk_native_testing")
        lifted = Molecule.parse(nt.lift_smiles(text).render())
    for seed in range(3):
        renumbered = Molecule.parse(renumber_text((read or lifted).render(), random.Random(seed))[0])
        solution = renumbered.resolve(chemistry_model=model)
        if read is None:
            assert type(solution).__name__ == "Underdetermined"
            assert "the Clar sextet search of its ring system stopped at its budget" in str(solution.report)
        else:
            assert solution.molecule.canonical_eq(read)


# (rings, message): an aza-acene with 13 ring nitrogens under HMO has more
# readings than the selection tries one by one; searched best first, its
# first reading already passes the molecular-orbital budget (one π system of
# 2,002 atoms), which the message names first.
AZA_ACENES = [
    pytest.param(
        500,
        "resolution underdetermined; left open: AtomId(0): the molecular-orbital calculation of its pi system stopped "
        "at its budget; implicit hydrogens, lone pairs, constraints of AtomId(6) (2 candidates); "
        "implicit hydrogens, lone pairs, constraints of AtomId(7) (2 candidates); implicit hydrogens, lone pairs, "
        "constraints of AtomId(10) (2 candidates); and 2011 more",
        id="500-rings",
    ),
]


@pytest.mark.parametrize("rings, message", AZA_ACENES)
def test_an_underdetermined_reading_names_its_budget_first(rings, message):
    ingest = bench_module("compare_jobs.ingest").ingest
    model = smiles_model(AromaticityRule.Hmo(stabilization_threshold=0.0))
    with pytest.raises(UnderdeterminedError) as e:
        Molecule.from_smiles(ingest.aza_acene_smiles(rings, 13), chemistry_model=model)
    assert str(e.value) == message


def honeycomb(centers):
    """Carbon graph of the hexagons at the given (i, j) lattice places (pointy-top hexagons of side 1)."""
    place, bonds = {}, set()
    for i, j in centers:
        cx, cy = math.sqrt(3) * (i + j / 2), 1.5 * j
        ring = []
        for k in range(6):
            angle = math.radians(30 + 60 * k)
            key = (round((cx + math.cos(angle)) * 1000), round((cy + math.sin(angle)) * 1000))
            ring.append(place.setdefault(key, len(place)))
        for k in range(6):
            a, b = ring[k], ring[(k + 1) % 6]
            bonds.add((min(a, b), max(a, b)))
    return len(place), sorted(bonds)


def parallelogram(p, q):
    return honeycomb([(i, j) for i in range(p) for j in range(q)])


def hexagonal(r):
    return honeycomb([(i, j) for i in range(-r, r + 1) for j in range(-r, r + 1) if abs(i + j) <= r])


# (graph, copies): fullerenes and benzenoid sheets, small ring systems searched
# one by one and systems of more than 20 rings chosen in the canonical order.
SHEETS = [
    pytest.param(lambda: hexagonal(1), 3, id="coronene-x3"),
    pytest.param(lambda: hexagonal(2), 3, id="circumcoronene-x3"),
    pytest.param(lambda: hexagonal(3), 3, id="hexagonal37-x3"),
    pytest.param(lambda: parallelogram(2, 3), 3, id="flake2x3-x3"),
    pytest.param(lambda: parallelogram(5, 5), 3, id="flake5x5-x3"),
    pytest.param(lambda: bench_module("bounded_work").icosahedral_fullerene(1), 3, id="C60-x3"),
]


@pytest.mark.parametrize("graph, copies", SHEETS)
def test_random_numberings_of_copies_give_one_answer(graph, copies):
    # Every copy, each written in its own random order, reads as the copy
    # read alone: the same molecule, sextets included, in every writing.
    bench = bench_module("bounded_work")
    count, bonds = graph()
    one = clar(bench.random_writing(count, bonds, random.Random(1)))
    for seed in range(3):
        rng = random.Random(100 + seed)
        m = clar(".".join(bench.random_writing(count, bonds, rng) for _ in range(copies)))
        parts = [part for part, _ in m.split()]
        assert len(parts) == copies
        for part in parts:
            assert part.canonical_eq(one)
            assert system_sizes(part) == system_sizes(one)


def test_threads_reading_at_once_give_the_serial_answers():
    # Readings on several threads at once, fullerene copies beside one past
    # the budget: each gives what it gives read alone, whatever ran before or
    # beside it on its thread.
    bench = bench_module("bounded_work")
    texts = [bench.fullerene_copies(freq, copies, seed) for freq, copies in ((2, 2), (1, 3), (3, 1)) for seed in
             range(2)]

    def outcome(text):
        try:
            m = clar(text)
        except UnderdeterminedError as e:
            return str(e)
        return [sorted(s.atom_ids) for s in m.aromatic_systems]

    serial = [outcome(t) for t in texts]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for _ in range(2):
            assert list(pool.map(outcome, texts[::-1]))[::-1] == serial
