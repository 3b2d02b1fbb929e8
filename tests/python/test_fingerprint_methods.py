"""The fingerprint methods of Molecule: arguments, results, fixed values,
invariance under renumbering and algorithm choice, and the faults of extreme
settings (run in a child process where a wrong answer could end the process)."""

import subprocess
import sys
import textwrap

import pytest

from vesk import InvalidStructureError, UnderdeterminedError
from vesk._native import (
    BitFp, CountedHashedFeatureSet, HashedFeatureSet, HashedFingerprintConfig, Molecule, PatternFingerprintConfig,
    RefinementRounds, StructuralFeatureSet, StructuralFingerprintConfig, SubgraphIsomorphismAlgorithm,
    SubstructureMatchAlgorithm,
)

H = HashedFingerprintConfig
S = StructuralFingerprintConfig
HASHED = [H.Morgan(radius=0), H.Morgan(), H.Morgan(radius=3), H.Ecfp(radius=0), H.Ecfp(radius=2),
          H.Wl(rounds=RefinementRounds.ToFixpoint()), H.Wl(rounds=RefinementRounds.Fixed(rounds=0)),
          H.Wl(rounds=RefinementRounds.Fixed(rounds=3))]

METHODS = [
    ("hashed_fingerprint", "($self, /, *, config)", "Generate an unfolded binary hashed fingerprint.", H.Morgan(),
     "HashedFingerprintConfig"),
    ("counted_hashed_fingerprint", "($self, /, *, config)", "Generate an unfolded counted hashed fingerprint.",
     H.Morgan(), "HashedFingerprintConfig"),
    ("pattern_fingerprint", "($self, /, *, config=None)", "Generate a fixed-width pattern fingerprint.",
     PatternFingerprintConfig(), "PatternFingerprintConfig"),
    ("structural_fingerprint", "($self, /, *, config)", "Generate exact canonical structural features.",
     S(max_bonds=2), "StructuralFingerprintConfig"),
]


@pytest.mark.parametrize("name,sig,doc,config,cls_name", METHODS, ids=[m[0] for m in METHODS])
def test_method_shape_and_arguments(name, sig, doc, config, cls_name):
    method = getattr(Molecule, name)
    assert method.__doc__ == doc
    assert method.__text_signature__ in (sig, sig.replace("/, ", ""))
    m = Molecule.from_smiles("CCO")
    with pytest.raises(TypeError):
        getattr(m, name)(config)
    with pytest.raises(TypeError):
        getattr(m, name)(config=config, other=1)
    if name != "pattern_fingerprint":
        with pytest.raises(TypeError):
            getattr(m, name)()
        with pytest.raises(TypeError):
            getattr(m, name)(config=None)
    wrong = S(max_bonds=1) if name != "structural_fingerprint" else H.Morgan()
    with pytest.raises(TypeError) as e:
        getattr(m, name)(config=wrong)
    assert e.value.__notes__ == ["while processing 'config'"]
    assert str(e.value) == f"'{type(wrong).__qualname__}' object is not an instance of '{cls_name}'"


def test_empty_molecule():
    m = Molecule()
    for config in HASHED:
        assert m.hashed_fingerprint(config=config) == Molecule().hashed_fingerprint(config=config)
        assert len(m.hashed_fingerprint(config=config)) == 0
        assert len(m.counted_hashed_fingerprint(config=config)) == 0
    assert m.structural_fingerprint(config=S(max_bonds=3)).keys == []
    fp = m.pattern_fingerprint()
    assert type(fp) is BitFp and fp.width == 2048 and fp.count_ones() == 0


def test_result_types():
    m = Molecule.from_smiles("CC(=O)O")
    assert type(m.hashed_fingerprint(config=H.Morgan())) is HashedFeatureSet
    assert type(m.counted_hashed_fingerprint(config=H.Morgan())) is CountedHashedFeatureSet
    assert type(m.pattern_fingerprint()) is BitFp
    assert type(m.structural_fingerprint(config=S(max_bonds=1))) is StructuralFeatureSet


def test_pattern_defaults():
    m = Molecule.from_smiles("c1ccccc1CC(=O)N")
    fp = m.pattern_fingerprint()
    assert fp == m.pattern_fingerprint(config=None) == m.pattern_fingerprint(config=PatternFingerprintConfig())
    assert m.pattern_fingerprint(config=PatternFingerprintConfig(width=1024)).width == 1024


def test_isolated_carbon_pattern_bits():
    fp = Molecule.from_smiles("C").pattern_fingerprint()
    assert [i for i in range(2048) if fp[i]] == [1061, 1295]
    one = Molecule.from_smiles("C").pattern_fingerprint(config=PatternFingerprintConfig(width=1))
    assert one.width == 1 and one[0] is True


def test_structural_keys_of_carbon_and_ethane():
    carbon = bytes.fromhex("01000000" "05000000" "0006000000" "00000000")
    assert Molecule.from_smiles("C").structural_fingerprint(config=S(max_bonds=3)).keys == [carbon]
    bond = bytes.fromhex("03000000" "05000000" "0006000000" "05000000" "0006000000" "03000000" "010100"
                         "02000000" "00000000" "02000000" "01000000" "02000000")
    assert len(bond) == 49
    assert Molecule.from_smiles("CC").structural_fingerprint(config=S(max_bonds=1)).keys == [carbon, bond]
    assert Molecule.from_smiles("CC").structural_fingerprint(config=S(max_bonds=0)).keys == [carbon]
    anion = Molecule.from_smiles("[CH3-]").structural_fingerprint(config=S(max_bonds=0)).keys
    assert anion == [bytes.fromhex("01000000" "05000000" "000600ffff" "00000000")]


@pytest.mark.parametrize("smiles", ["c1ccccc1C(=O)NC", "C1CC1C1CC1", "OCC(N)C(=O)O", "CC.O"])
def test_pattern_is_the_same_under_every_algorithm(smiles):
    m = Molecule.from_smiles(smiles)
    reference = m.pattern_fingerprint()
    algorithms = [SubgraphIsomorphismAlgorithm.Vf2(), SubgraphIsomorphismAlgorithm.Ullmann(),
                  SubgraphIsomorphismAlgorithm.Ri(), SubgraphIsomorphismAlgorithm.ArcMatch(path_length=3),
                  SubgraphIsomorphismAlgorithm.Vf2Rdkit(), SubgraphIsomorphismAlgorithm.RayKirsch()]
    for match in (SubstructureMatchAlgorithm.GraphAndOverlays(), SubstructureMatchAlgorithm.Incidence()):
        for iso in algorithms:
            config = PatternFingerprintConfig(match_algorithm=match, subgraph_isomorphism_algorithm=iso)
            assert m.pattern_fingerprint(config=config) == reference, (match, iso)


@pytest.mark.parametrize("text", [
    '{:atoms ["C"]}',
    '{:atoms ["C" "C"] :bonds [[0 1 "*"]]}',
])
def test_open_fields_are_underdetermined(text):
    m = Molecule.parse(text)
    calls = [lambda: m.hashed_fingerprint(config=H.Morgan()),
             lambda: m.counted_hashed_fingerprint(config=H.Ecfp(radius=1)),
             lambda: m.hashed_fingerprint(config=H.Wl(rounds=RefinementRounds.ToFixpoint())),
             lambda: m.pattern_fingerprint(),
             lambda: m.structural_fingerprint(config=S(max_bonds=1))]
    before = m.render()
    for call in calls:
        with pytest.raises(UnderdeterminedError) as e:
            call()
        assert e.value.args == ("fingerprint requires a determined molecule",)
    assert m.render() == before


def test_results_do_not_depend_on_atom_order():
    rdkit = pytest.importorskip("rdkit.Chem")
    import random

    rng = random.Random(11)
    for smiles in ["CC(=O)Nc1ccc(O)cc1", "O=C(O)c1ccccc1OC(C)=O", "C1CC2CCC1C2", "N#CC(C)(C)N=NC(C)(C)C#N",
                   "CC[N+](C)(C)C.[Br-]"]:
        base = Molecule.from_smiles(smiles)
        rd = rdkit.MolFromSmiles(smiles)
        for _ in range(4):
            order = list(range(rd.GetNumAtoms()))
            rng.shuffle(order)
            other = Molecule.from_smiles(rdkit.MolToSmiles(rdkit.RenumberAtoms(rd, order), canonical=False))
            for config in HASHED:
                assert other.hashed_fingerprint(config=config) == base.hashed_fingerprint(config=config)
                assert other.counted_hashed_fingerprint(config=config) == \
                    base.counted_hashed_fingerprint(config=config)
            assert other.pattern_fingerprint() == base.pattern_fingerprint()
            assert other.structural_fingerprint(config=S(max_bonds=3)) == \
                base.structural_fingerprint(config=S(max_bonds=3))


def test_growing_radius_and_bonds_only_add():
    m = Molecule.from_smiles("CC(C)Cc1ccc(C(C)C(=O)O)cc1")
    keys = [set(m.structural_fingerprint(config=S(max_bonds=k)).keys) for k in range(4)]
    assert keys[0] < keys[1] < keys[2] < keys[3]
    ids = [set(m.hashed_fingerprint(config=H.Morgan(radius=r)).ids) for r in range(4)]
    assert ids[0] < ids[1] < ids[2] < ids[3]


def test_radius_beyond_the_molecule_stops():
    m = Molecule.from_smiles("CCOc1ccccc1")
    for make in (lambda r: H.Morgan(radius=r), lambda r: H.Ecfp(radius=r)):
        assert m.hashed_fingerprint(config=make(2**32 - 1)) == m.hashed_fingerprint(config=make(40))
        assert m.counted_hashed_fingerprint(config=make(2**32 - 1)) == m.counted_hashed_fingerprint(config=make(40))


def test_the_configuration_and_molecule_are_unchanged():
    m = Molecule.from_smiles("CCN")
    config = H.Wl(rounds=RefinementRounds.Fixed(rounds=2))
    before, text = repr(config), m.render()
    m.hashed_fingerprint(config=config)
    m.structural_fingerprint(config=S(max_bonds=2))
    assert repr(config) == before and m.render() == text


def test_wl_fixed_rounds_over_the_identifier_budget():
    m = Molecule.from_smiles("CC")
    for rounds in (2**22, 2**32 - 1):
        with pytest.raises(MemoryError) as e:
            m.hashed_fingerprint(config=H.Wl(rounds=RefinementRounds.Fixed(rounds=rounds)))
        assert str(e.value) == f"WL refinement of {rounds} rounds over 2 atoms exceeds {2**23} identifiers"
    assert len(m.hashed_fingerprint(config=H.Wl(rounds=RefinementRounds.Fixed(rounds=0)))) == 1
    assert len(m.hashed_fingerprint(config=H.Wl(rounds=RefinementRounds.Fixed(rounds=40)))) >= 1


def test_wl_fixpoint_of_long_chains_is_refused_before_refining():
    # A chain refines for about half its length: its fixpoint would keep a
    # number of identifiers quadratic in its atoms. The refusal names the
    # first round the budget cannot hold and comes before any hashing.
    fixpoint = H.Wl(rounds=RefinementRounds.ToFixpoint())
    for smiles, atoms in (("C" * 100000, 100000), ("CC(C)" * 20000, 60000)):
        m = Molecule.from_smiles(smiles)
        for method in (m.hashed_fingerprint, m.counted_hashed_fingerprint):
            with pytest.raises(MemoryError) as e:
                method(config=fixpoint)
            rounds = 2**23 // atoms
            assert str(e.value) == f"WL refinement of {rounds} rounds over {atoms} atoms exceeds 8388608 identifiers"
    # Within the budget the fixpoint is computed: a chain of 2000 atoms
    # refines for 1000 rounds.
    assert len(Molecule.from_smiles("C" * 2000).counted_hashed_fingerprint(config=fixpoint)) > 1000


def test_circular_environments_over_their_budget():
    # A radius past the length of a long chain: its environments would hold
    # about 1.7e10 bonds. Refused at once; a small radius on it is not.
    chain = Molecule.from_smiles("C" * 3000)
    for make in (lambda r: H.Morgan(radius=r), lambda r: H.Ecfp(radius=r)):
        for method in (chain.hashed_fingerprint, chain.counted_hashed_fingerprint):
            with pytest.raises(MemoryError) as e:
                method(config=make(2**32 - 1))
            assert str(e.value) == "circular environments of 5999 rounds over 3000 atoms exceed 67108864 words"
        assert len(chain.hashed_fingerprint(config=make(3))) > 0


def test_structural_fragments_over_their_budget():
    # Ten fused rings hold far more connected bond sets than the budget; so
    # do the three-bond fragments of a 60,000-atom polymer. Both are refused
    # before any key is computed.
    for smiles, max_bonds in (("C1CC2CC3CC4CC5CC6CC7CC8CC9CCC9CC8CC7CC6CC5CC4CC3CC2C1", 2**32 - 1),
                              ("CC(C)" * 20000, 3)):
        m = Molecule.from_smiles(smiles)
        before = m.render()
        with pytest.raises(InvalidStructureError) as e:
            m.structural_fingerprint(config=S(max_bonds=max_bonds))
        assert str(e.value) == f"structural fragments of up to {max_bonds} bonds exceed 1048576 atoms and bonds"
        assert m.render() == before
    assert len(Molecule.from_smiles("C1CC2CC3CC4CC5CC6CC7CC8CC9CCC9CC8CC7CC6CC5CC4CC3CC2C1").structural_fingerprint(
        config=S(max_bonds=6))) > 0
    # Alike fragments along a chain share their keys.
    assert Molecule.from_smiles("CC(C)" * 2000).structural_fingerprint(config=S(max_bonds=3)).keys == \
        Molecule.from_smiles("CC(C)" * 4).structural_fingerprint(config=S(max_bonds=3)).keys


ATOM = '"C#i=#c0#h0#n0#u0#s"'


def _document(atoms, bonds):
    return Molecule.parse("{:atoms [" + " ".join([ATOM] * atoms) + "] :bonds ["
                          + " ".join(f'[{a} {b} "1#c0#u0#s"]' for a, b in bonds) + "]}")


def test_pattern_fingerprint_of_high_degree_and_dense_hosts():
    # A carbon with 500 bonds: its star and branch matches (1.2e8) are
    # counted, not listed.
    star = _document(501, [(0, i) for i in range(1, 501)])
    assert star.pattern_fingerprint().count_ones() > 0
    # Every 32 atoms bonded to each other: 6.5e8 six-ring matches, past the
    # budget of the ring search.
    complete = _document(32, [(a, b) for a in range(32) for b in range(a + 1, 32)])
    with pytest.raises(InvalidStructureError) as e:
        complete.pattern_fingerprint()
    assert str(e.value) == "pattern fingerprint exceeded its budget of 67108864 steps"


def test_wl_rounds_over_many_bonds_are_refused_by_their_reads():
    # Each round reads every bond from both ends: fifty atoms bonded to each
    # other read 2450 neighbours a round, so 27392 rounds (1.4e6 identifiers)
    # would read more than 2^26; a chain of 2000 atoms with twenty atoms
    # bonded to all of it reads 83,998 a round and its fixpoint takes about a
    # thousand rounds. Both are refused before any colour is hashed, as work.
    dense = _document(50, [(a, b) for a in range(50) for b in range(a + 1, 50)])
    for method in (dense.hashed_fingerprint, dense.counted_hashed_fingerprint):
        with pytest.raises(InvalidStructureError) as e:
            method(config=H.Wl(rounds=RefinementRounds.Fixed(rounds=27392)))
        assert e.value.args == ("WL refinement of 27392 rounds over 1225 bonds exceeds 67108864 steps",)
    assert len(dense.hashed_fingerprint(config=H.Wl(rounds=RefinementRounds.Fixed(rounds=100)))) == 101
    hubbed = _document(2020, [(a, a + 1) for a in range(1999)] + [(h, a) for h in range(2000, 2020) for a in range(2000)])
    with pytest.raises(InvalidStructureError) as e:
        hubbed.hashed_fingerprint(config=H.Wl(rounds=RefinementRounds.ToFixpoint()))
    assert e.value.args == ("WL refinement of 799 rounds over 41999 bonds exceeds 67108864 steps",)


def test_pattern_width_beyond_capacity():
    m = Molecule.from_smiles("CCO")
    for width in (2**61, 2**63 - 1):
        with pytest.raises(ValueError) as e:
            m.pattern_fingerprint(config=PatternFingerprintConfig(width=width))
        assert str(e.value) == f"bit-vector capacity exceeded: {width} > 2305843009213693951"


CHILD = textwrap.dedent(
    r'''
    import resource, time
    # A small address space: every large bit vector is refused, never zero-filled.
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    from vesk._native import HashedFingerprintConfig as H, Molecule, PatternFingerprintConfig, RefinementRounds
    m = Molecule.from_smiles("CC(=O)Oc1ccccc1C(=O)O")
    s = m.hashed_fingerprint(config=H.Morgan())
    out = []
    def attempt(label, f):
        t0 = time.perf_counter()
        try:
            r = f()
            out.append(f"{label}: ok {r!r}")
        except BaseException as e:
            out.append(f"{label}: {type(e).__name__} {e}")
        assert time.perf_counter() - t0 < 20, label
    for w in (2**61 - 1, 2**45, 2**40):
        attempt(f"pattern {w}", lambda: m.pattern_fingerprint(config=PatternFingerprintConfig(width=w)))
        attempt(f"fold {w}", lambda: s.fold(w))
    attempt("fold small", lambda: s.fold(2**20).count_ones() == len({x % 2**20 for x in s.ids}))
    attempt("wl", lambda: m.hashed_fingerprint(config=H.Wl(rounds=RefinementRounds.Fixed(rounds=2**32 - 1))))
    attempt("morgan", lambda: m.hashed_fingerprint(config=H.Morgan(radius=2**32 - 1)) == m.hashed_fingerprint(config=H.Morgan(radius=30)))
    attempt("ecfp", lambda: len(m.counted_hashed_fingerprint(config=H.Ecfp(radius=2**32 - 1))) > 0)
    print("\n".join(out))
    '''
)


def test_faults_in_a_child_process():
    r = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    lines = dict(line.split(": ", 1) for line in r.stdout.splitlines())
    for w in (2**61 - 1, 2**45, 2**40):
        # A refused allocation names the method that ran out of memory.
        assert lines[f"pattern {w}"] == "MemoryError out of memory in Molecule.pattern_fingerprint", lines
        assert lines[f"fold {w}"] == "MemoryError out of memory in HashedFeatureSet.fold", lines
    assert lines["fold small"] == "ok True"
    assert lines["wl"].startswith("MemoryError WL refinement of 4294967295 rounds over 13 atoms")
    assert lines["morgan"] == "ok True" and lines["ecfp"] == "ok True"
