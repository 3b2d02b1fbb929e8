"""Morgan and ECFP on large graphs: what the environment walk reads and keeps, and where its budgets end a call."""

import pytest

from vesk import HashedFingerprintConfig, InvalidStructureError, Molecule

CARBON = '"C#i=#c0#h0#n0#u0#s"'
SINGLE = '"1#c0#u0#s"'


def graph(n, bonds):
    """n bare carbons with the given single bonds, as a molecule document."""
    return Molecule.parse("{:atoms [" + " ".join([CARBON] * n) + "] :bonds ["
                          + " ".join(f"[{a} {b} {SINGLE}]" for a, b in bonds) + "]}")


def complete(n, tail=0):
    """K_n, with a chain of `tail` more carbons hung on atom 0."""
    bonds = [(i, j) for i in range(n) for j in range(i + 1, n)]
    bonds += [(0 if k == 0 else n + k - 1, n + k) for k in range(tail)]
    return graph(n + tail, bonds)


def counted(m, config):
    return dict(m.counted_hashed_fingerprint(config=config).entries)


@pytest.mark.parametrize("make", [HashedFingerprintConfig.Morgan, HashedFingerprintConfig.Ecfp])
def test_long_chain_at_a_large_radius_succeeds(make):
    # Every atom's environment grows for 100 rounds; none is written out.
    chain = Molecule.from_smiles("C" * 10000)
    far = counted(chain, make(radius=100))
    # Every atom in round 0, then one count per distinct environment: the
    # 10^6 (atom, round) pairs less those near the ends that repeat a
    # neighbour's. The middle atoms share their identifiers round by round.
    assert sum(far.values()) == 1000100
    assert len(far) == 302


def test_complete_graph_succeeds_where_its_environments_cover_it():
    # Radius 2 on K_600: every round-2 environment is the whole graph.
    k = complete(600)
    ids = counted(k, HashedFingerprintConfig.Morgan(radius=2))
    # One round-0 identifier (600 times), one round-1 identifier per atom
    # (all equal, counted once per environment: 600), one round-2 (once).
    assert sorted(ids.values()) == [1, 600, 600]


def test_rounds_past_the_step_budget_are_refused_before_the_first():
    # A dense head and a long tail: 2 x 80,800 bonds x 500 rounds > 2^26.
    m = complete(400, tail=1000)
    with pytest.raises(InvalidStructureError) as e:
        m.hashed_fingerprint(config=HashedFingerprintConfig.Morgan(radius=500))
    assert str(e.value) == "circular environments of 500 rounds over 80800 bonds exceed 67108864 steps"


def test_environment_walk_past_the_step_budget_ends_the_call():
    # K_600 with a tail of three: no clique atom's environment holds the whole
    # graph by round 3, so each walks the whole clique (about 3.6 x 10^5
    # bonds read per atom).
    m = complete(600, tail=3)
    with pytest.raises(InvalidStructureError) as e:
        m.hashed_fingerprint(config=HashedFingerprintConfig.Ecfp(radius=3))
    assert str(e.value) == "circular environments of 3 rounds over 179703 bonds exceed 67108864 steps"


def star(leaves, centres=1):
    """`centres` bare carbons in a row, each bonded to `leaves` methyls."""
    hub, methyl = '"C#i=#c0#h0#n0#u0#s"', '"C#i=#c0#h3#n0#u0#s"'
    atoms = [hub] * centres + [methyl] * (leaves * centres)
    bonds = [(c - 1, c) for c in range(1, centres)]
    bonds += [(c, centres + c * leaves + k) for c in range(centres) for k in range(leaves)]
    return Molecule.parse("{:atoms [" + " ".join(atoms) + "] :bonds ["
                          + " ".join(f"[{a} {b} {SINGLE}]" for a, b in bonds) + "]}")


def rdkit_star(leaves, centres=1):
    """The same graph for RDKit, built atom by atom (no SMILES reader takes a
    carbon with 10^4 bonds)."""
    Chem = pytest.importorskip("rdkit.Chem")
    rw = Chem.RWMol()
    for _ in range(centres):
        rw.AddAtom(Chem.Atom(6))
    for c in range(centres):
        rw.GetAtomWithIdx(c).SetNoImplicit(True)
        if c:
            rw.AddBond(c - 1, c, Chem.BondType.SINGLE)
    for c in range(centres):
        for _ in range(leaves):
            a = Chem.Atom(6)
            a.SetNoImplicit(True)
            a.SetNumExplicitHs(3)
            rw.AddBond(c, rw.AddAtom(a), Chem.BondType.SINGLE)
    m = rw.GetMol()
    m.UpdatePropertyCache(strict=False)
    Chem.FastFindRings(m)
    return m


@pytest.mark.parametrize("make", [HashedFingerprintConfig.Morgan, HashedFingerprintConfig.Ecfp])
def test_a_star_of_ten_thousand_leaves_at_radius_two_succeeds(make):
    # The centre lies at the edge of every leaf's round-2 environment; it is
    # not read out for each of them.
    ids = counted(star(10000), make(radius=2))
    # Round 0: the centre and the leaves; round 1: each leaf's own bond and
    # the centre's star; round 2: the whole star once more.
    assert sorted(ids.values()) == [1, 1, 10000, 10000]


@pytest.mark.parametrize("leaves, centres", [(600, 1), (10000, 1), (300, 2), (200, 3)])
@pytest.mark.parametrize("radius", [1, 2, 3])
def test_stars_agree_with_rdkit(leaves, centres, radius):
    rdFingerprintGenerator = pytest.importorskip("rdkit.Chem.rdFingerprintGenerator")

    theirs = rdFingerprintGenerator.GetMorganGenerator(radius=radius).GetSparseCountFingerprint(
        rdkit_star(leaves, centres)).GetNonzeroElements()
    assert counted(star(leaves, centres), HashedFingerprintConfig.Morgan(radius=radius)) == theirs
