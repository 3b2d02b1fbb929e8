"""Ullmann and ArcMatch against VF2-RDKit: long chains, rings and polymers matched against themselves, over both graph
representations, and random query/host pairs of the shared molecule sets, give the same set of matches."""

import pathlib
import random

import pytest

from vesk import Molecule, SubstructureSearchConfig
from vesk import SubgraphIsomorphismAlgorithm as SIA
from vesk import SubstructureMatchAlgorithm as SMA

DATA = pathlib.Path("/work/shared/data/molecules")

MATCHERS = [SIA.Ullmann(), SIA.ArcMatch(0), SIA.ArcMatch(3)]
MODES = [SMA.GraphAndOverlays(), SMA.Incidence()]


def key(match):
    return (tuple(match.atoms.matched_pairs), tuple(match.bonds.matched_pairs))


def found(pattern, host, algorithm, mode):
    config = SubstructureSearchConfig(match_algorithm=mode, subgraph_isomorphism_algorithm=algorithm)
    return {key(m) for m in pattern.substructure_matches(host, config=config)}


# (name, SMILES, number of self-matches)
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


def read(path, limit):
    out = []
    with path.open() as f:
        for line in f:
            parts = line.split()
            if parts:
                out.append(parts[0])
            if len(out) >= limit:
                break
    return out


def test_random_pairs_of_the_shared_sets_agree_with_vf2_rdkit():
    # Queries against hosts (mostly no match, some many) and hosts against
    # themselves (at least one match each), drawn with a fixed seed.
    rng = random.Random(94)
    queries = [Molecule.from_smiles(s) for s in rng.sample(read(DATA / "queries.txt", 10**9), 100)]
    hosts = [Molecule.from_smiles(s) for s in rng.sample(read(DATA / "znp50k.smi", 5000), 100)]
    pairs = [(rng.choice(queries), rng.choice(hosts)) for _ in range(300)] + [(h, h) for h in hosts]
    matched = 0
    for pattern, host in pairs:
        for mode in MODES:
            expected = found(pattern, host, SIA.Vf2Rdkit(), mode)
            matched += len(expected) > 0
            for algorithm in MATCHERS:
                assert found(pattern, host, algorithm, mode) == expected, (pattern, host, algorithm, mode)
    assert matched >= 2 * len(hosts)
