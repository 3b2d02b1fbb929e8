"""Ullmann and ArcMatch against VF2-RDKit: long chains, rings and polymers matched against themselves, over both graph
representations, and random query/host pairs of the shared molecule sets, give the same set of matches. Polymers of
about a thousand atoms find their one self-match with every matcher."""

import random

import pytest

from vesk import Molecule, SubstructureSearchConfig
from vesk import SubgraphIsomorphismAlgorithm as SIA
from vesk import SubstructureMatchAlgorithm as SMA


MATCHERS = [SIA.Ullmann(), SIA.ArcMatch(0), SIA.ArcMatch(3)]
MODES = [SMA.GraphAndOverlays(), SMA.Incidence()]


def key(match):
    return (tuple(match.atoms.matched_pairs), tuple(match.bonds.matched_pairs))


def found(pattern, host, algorithm, mode):
    config = SubstructureSearchConfig(match_algorithm=mode, subgraph_isomorphism_algorithm=algorithm)
    return {key(m) for m in pattern.substructure_matches(host, config=config)
}

#(name, SMILES, number of self - matches)
SELF = [
    ("chain of 2,000", "C" * 2000, 2),
    ("chain of 300", "C" * 300, 2),
    ("ring of 300", "C1" + "C" * 298 + "C1", 600),
    ("poly(vinyl alcohol), 600 atoms", "CC(O)" * 200, 1),
    ("poly(ethylene glycol), 601 atoms", "C" + "OCC" * 200, 1),
    ("polyglycine, 800 atoms", "NCC(=O)" * 200, 1),
    ("ring of 200 with a tail (it flips)", "C1" + "C" * 198 + "C1CCO", 2),
]


@pytest.mark.parametrize("name, smiles, count", SELF, ids=[s[0] for s in SELF])
def test_long_self_matches_agree_with_vf2_rdkit(name, smiles, count):
    m = Molecule.from_smiles(smiles)
    for mode in MODES:
        expected = found(m, m, SIA.Vf2Rdkit(), mode)
        assert len(expected) == count
        for algorithm in MATCHERS:
            assert found(m, m, algorithm, mode) == expected, (name, algorithm, mode)


ALL_MATCHERS = [
    SIA.Vf2Rdkit(),
    SIA.Vf2(),
    SIA.Ri(),
    SIA.RayKirsch(),
    SIA.Ullmann(),
    SIA.ArcMatch(0),
    SIA.ArcMatch(3),
]

# Polymers of about a thousand atoms with one self-match: every chain position
# looks alike by degree and by distance to each degree, so only the atoms'
# colour-refinement classes keep wrong starts from running deep.
POLYMERS = [
    ("poly(vinyl alcohol), 1,002 atoms", "CC(O)" * 334),
    ("polyglycine, 1,000 atoms", "NCC(=O)" * 250),
    ("poly(ethylene glycol), 1,000 atoms", "C" + "OCC" * 333),
]


@pytest.mark.parametrize("name, smiles", POLYMERS, ids=[p[0] for p in POLYMERS])
@pytest.mark.parametrize("algorithm", ALL_MATCHERS, ids=repr)
def test_polymer_self_match_is_the_identity_with_every_matcher(name, smiles, algorithm):
    m = Molecule.from_smiles(smiles)
    for mode in MODES:
        config = SubstructureSearchConfig(match_algorithm=mode, subgraph_isomorphism_algorithm=algorithm)
        matches = m.substructure_matches(m, config=config)
        assert len(matches) == 1, (name, mode)
        pairs = matches[0].atoms.matched_pairs
        assert all(a == b for a, b in pairs), (name, mode)
        assert len(pairs) == len(m.atoms)


@pytest.mark.parametrize("algorithm", ALL_MATCHERS, ids=repr)
def test_polymers_differing_in_one_unit_do_not_match(algorithm):
    # As many atoms and bonds, one unit turned around in the middle: no match,
    # found at once from the colour classes.
    host = Molecule.from_smiles("CC(O)" * 150 + "C(O)C" + "CC(O)" * 150)
    pattern = Molecule.from_smiles("CC(O)" * 301)
    for mode in MODES:
        config = SubstructureSearchConfig(match_algorithm=mode, subgraph_isomorphism_algorithm=algorithm)
        assert pattern.substructure_matches(host, config=config) == []


def read(path, limit):
    with path.open() as f:
        return [line.split()[0] for line, _ in zip(f, range(limit)) if line.strip()]


def test_random_pairs_of_the_shared_sets_agree_with_vf2_rdkit(shared_data):
    # Queries against hosts (mostly no match, some many) and hosts against
    # themselves (at least one match each), drawn with a fixed seed.
    rng = random.Random(94)
    queries = [Molecule.from_smiles(s) for s in rng.sample(read(shared_data("molecules/queries.txt"), 10**9), 100)]
    hosts = [Molecule.from_smiles(s) for s in rng.sample(read(shared_data("molecules/znp50k.smi"), 5000), 100)]
    pairs = [(rng.choice(queries), rng.choice(hosts)) for _ in range(300)] + [(h, h) for h in hosts]
    matched = 0
    for pattern, host in pairs:
        for mode in MODES:
            expected = found(pattern, host, SIA.Vf2Rdkit(), mode)
            matched += len(expected) > 0
            for algorithm in MATCHERS:
                assert found(pattern, host, algorithm, mode) == expected, (pattern, host, algorithm, mode)
    assert matched >= 2 * len(hosts)
