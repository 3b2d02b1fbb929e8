"""Patterns held together by dative bonds under the default matcher: metal
complexes, Keggin anions and a MOF-5-like framework, pattern and host each
written in three random numberings, give the matches that Incidence gives,
each once, within the budget."""

import pathlib
import random
import sys

import pytest

from vesk import InvalidStructureError, Molecule, SmilesIoConfig, SubstructureSearchConfig
from vesk import SubgraphIsomorphismAlgorithm as SIA
from vesk import SubstructureMatchAlgorithm as SMA

BENCH = str(pathlib.Path(__file__).resolve().parents[2] / "bench")
if BENCH not in sys.path:
    sys.path.insert(0, BENCH)
import dative_structures as ds  # noqa: E402

LENIENT = SmilesIoConfig.lenient()
INCIDENCE = SubstructureSearchConfig(match_algorithm=SMA.Incidence())
VF2 = SubstructureSearchConfig(subgraph_isomorphism_algorithm=SIA.Vf2())
RI = SubstructureSearchConfig(subgraph_isomorphism_algorithm=SIA.Ri())


def reference(p, h):
    """The matches under Incidence or, where that search reaches its budget
    (the Keggin anion's cage in some numberings), under RI, which reads no
    dative bonds either; None when both do."""
    for config in (INCIDENCE, RI):
        try:
            return p.substructure_matches(h, config=config)
        except InvalidStructureError:
            pass
    return None


def read(structure, seed=None):
    rng = None if seed is None else random.Random(seed)
    return Molecule.from_smiles(ds.write_smiles(structure, rng), io_config=LENIENT)


def key(match):
    return tuple(match.atoms.matched_pairs)


def mof_core(seed):
    """A Zn4O(O2C)6 node of the framework, its carbons' other bond left open,
    its atoms numbered at random."""
    return Molecule.parse(ds.renumbered(ds.mof_core_document(), random.Random(seed)))


# (name, pattern structure or builder, host structure, number of matches).
# In the salt neither Incidence nor RI ends within its budget: its count alone
# is compared (the anion's matches are compared in 10 anions).
ROWS = [
    ("Zn complex x5", ds.zn_complex(), ds.copies(ds.zn_complex(), 5), 120),
    ("Zn complex x10", ds.zn_complex(), ds.copies(ds.zn_complex(), 10), 240),
    ("Zn complex x2000", ds.zn_complex(), ds.copies(ds.zn_complex(), 2000), 48_000),
    ("Keggin anion in 10 anions", ds.keggin_anion(), ds.copies(ds.keggin_anion(), 10), 240),
    ("2 Keggin anions in themselves", ds.copies(ds.keggin_anion(), 2), ds.copies(ds.keggin_anion(), 2), 1_152),
    ("Keggin anion in a salt of 10,640 atoms", ds.keggin_anion(), ds.keggin_salt(190), 190 * 24),
    ("Zn4O(O2C)6 in a framework of 10,548 atoms", mof_core, "framework", 240),
]


@pytest.mark.parametrize("name, pattern, host, count", ROWS, ids=[r[0] for r in ROWS])
def test_dative_patterns_match_as_incidence_in_any_numbering(name, pattern, host, count):
    for seed in range(3):
        p = pattern(seed) if callable(pattern) else read(pattern, seed)
        if host == "framework":
            h = Molecule.parse(ds.mof_framework_document(5, 6, 8, random.Random(100 + seed)))
        else:
            h = read(host, 100 + seed)
        got = p.substructure_matches(h)
        assert len(got) == count, (name, seed)
        assert len({key(m) for m in got}) == count, (name, seed)
        want = reference(p, h) if "salt" not in name else None
        if want is not None:
            assert {key(m) for m in got} == {key(m) for m in want}, (name, seed)


@pytest.mark.parametrize("copies", [1, 3, 5])
def test_where_the_plain_search_ends_the_matches_stay(copies):
    # VF2 reads no dative bonds and takes the pattern's atoms in the plain
    # sequence: the same matches, each once (the order follows the pattern's
    # shape once it has dative bonds).
    for seed in range(3):
        p = read(ds.zn_complex(), seed)
        h = read(ds.copies(ds.zn_complex(), copies), 50 + seed)
        got = [key(m) for m in p.substructure_matches(h)]
        assert sorted(got) == sorted(key(m) for m in p.substructure_matches(h, config=VF2))
        assert len(set(got)) == len(got) == 24 * copies


def test_dative_direction_and_partners_are_kept():
    # A donor and an acceptor swapped, a dative bond on other atoms, and one
    # dative bond of the pattern that the host lacks: no matches, as Incidence.
    cases = [
        ("N->[Zn+2]<-N", "N->[Zn+2](<-N)<-O", 2),
        ("N->[Zn+2]<-O", "N->[Zn+2](<-N)<-O", 2),
        ("N->[Zn+2].N", "N->[Zn+2].N", 1),
        ("N->[Zn+2]<-N", "N->[Zn+2].N->[Zn+2]", 0),
        ("[Cu+2]<-N.[Zn+2]<-N", "N->[Zn+2].N->[Cu+2]", 1),
        ("O->[Zn+2]<-N->[Cu+2]", "O->[Zn+2]<-N->[Cu+2]", 1),
        ("O->[Zn+2]<-N->[Cu+2]", "O->[Cu+2]<-N->[Zn+2]", 0),
    ]
    for pattern, host, count in cases:
        p = Molecule.from_smiles(pattern, io_config=LENIENT)
        h = Molecule.from_smiles(host, io_config=LENIENT)
        got = {key(m) for m in p.substructure_matches(h)}
        assert got == {key(m) for m in p.substructure_matches(h, config=INCIDENCE)}, (pattern, host)
        assert len(got) == count, (pattern, host)


def renumber(m, seed):
    """The molecule with its atoms in a random order (atoms, bonds and dative
    bonds are all these molecules hold)."""
    return Molecule.parse(ds.renumbered(m.render(), random.Random(seed)))


TWO_WAYS = '{:atoms ["N" "Zn"] :bonds [] :dative-bonds [{:acceptor 1 :attrs :single :donors [0]} ' \
    '{:acceptor 0 :attrs :single :donors [1]}]}'
ONE_BOND_TWO_DONORS = '{:atoms ["N" "N" "Zn"] :bonds [] :dative-bonds [{:acceptor 2 :attrs :single :donors [0 1]}]}'

# (pattern, host, number of matches): one dative pair, dative bonds both ways
# between two atoms, a bond and a dative bond between the same atoms, one
# dative bond with two donors against two dative bonds, chains of dative
# bonds, hosts without dative bonds or atoms, and common complexes.
HOSTILE = [
    ("N->[Zn+2]", "N->[Zn+2]<-N", 2),
    ("N->[Zn+2]", "[Zn+2].N", 0),
    ("N->[Zn+2]", "CCO", 0),
    ("N->[Zn+2]", "", 0),
    (TWO_WAYS, TWO_WAYS, 1),
    ("N->[Zn+2]", TWO_WAYS, 0),
    (TWO_WAYS, '{:atoms ["N" "Zn" "N"] :bonds [] :dative-bonds [{:acceptor 1 :attrs :single :donors [0]} '
     '{:acceptor 0 :attrs :single :donors [1]} {:acceptor 1 :attrs :single :donors [2]}]}', 1),
    ("[Zn+2]1<-N1", "[Zn+2]1<-N1.N->[Zn+2]", 1),
    (ONE_BOND_TWO_DONORS, "N->[Zn+2](<-N)<-N", 0),
    ("N->[Zn+2]<-N", '{:atoms ["N" "N" "Zn" "N"] :bonds [] :dative-bonds [{:acceptor 2 :attrs :single '
     ':donors [0 1 3]}]}', 0),
    ("N->[Zn+2]->N", "N->[Zn+2]->N.N->[Zn+2]<-N", 1),
    ("N->[Zn+2]<-N->[Zn]", "N->[Zn+2]<-N->[Zn].N->[Zn+2]<-N->[Zn]", 2),
    ("N->[Pt+2](<-N)([Cl-])[Cl-]", ".".join(["N->[Pt+2](<-N)([Cl-])[Cl-]"] * 5), 20),
    ("N->[Co+3](<-N)(<-N)(<-N)(<-N)<-N", ".".join(["N->[Co+3](<-N)(<-N)(<-N)(<-N)<-N"] * 3), 2160),
    ("O=C(C)C=C(C)O->[Cu+2]", "O=C1O->[Cu+2]2(<-O=C(C)C=C1C)<-O=C(C)C=C(C)O->2", 1),
]


def parse(text):
    if text.startswith("{"):
        return Molecule.parse(text)
    return Molecule.from_smiles(text, io_config=LENIENT) if text else Molecule.parse("{:atoms []}")


@pytest.mark.parametrize("pattern, host, count", HOSTILE, ids=[f"{r[0][:30]} in {r[1][:30]}" for r in HOSTILE])
def test_hostile_dative_patterns_agree_with_incidence(pattern, host, count):
    for seed in range(3):
        p, h = renumber(parse(pattern), seed), renumber(parse(host), 10 + seed)
        got = [key(m) for m in p.substructure_matches(h)]
        assert len(set(got)) == len(got) == count, seed
        assert sorted(got) == sorted(key(m) for m in p.substructure_matches(h, config=INCIDENCE)), seed
        try:  # RI reads no dative bonds: the hexammine's seven pieces end at its budget
            want = p.substructure_matches(h, config=RI)
        except InvalidStructureError:
            continue
        assert sorted(got) == sorted(key(m) for m in want), seed


def test_a_dative_bond_from_an_atom_to_itself_is_refused():
    with pytest.raises(Exception, match="duplicated"):
        Molecule.parse('{:atoms ["N" "Zn"] :bonds [] :dative-bonds [{:acceptor 1 :attrs :single :donors [1]}]}')
