"""The Clar aromaticity rule through Molecule.from_smiles: each benzenoid ring
system gets a system of its own sextets, whether the ring systems are apart,
joined by single bonds, or fused (one system over all sextets of one ring
system)."""

import pathlib
import random
import sys

import pytest

from vesk._native import (
    AromaticityFailurePolicy,
    AromaticityModel,
    AromaticityResolveConfig,
    AromaticityRule,
    ChemistryModel,
    ElementScope,
    Molecule,
    ResolveConfig,
    Solution,
    StereoResolveConfig,
    ValenceModel,
)
from vesk import ContradictionError


def clar_model(valence=None):
    """The default chemistry model (or the given valence model) under Clar."""
    d = ChemistryModel.default()
    return ChemistryModel(
        connectivity=d.connectivity,
        valence=valence or d.valence,
        aromaticity=AromaticityModel(scope=ElementScope.Any(), rule=AromaticityRule.Clar()),
        stereo=d.stereo,
    )


MODELS = [pytest.param(None, id="default-valence"), pytest.param("smiles", id="smiles-valence")]


def model_of(name):
    return clar_model(ValenceModel.smiles() if name == "smiles" else None)


def keep_config():
    return ResolveConfig(
        aromaticity=AromaticityResolveConfig(
            aromatic_valence_failure=AromaticityFailurePolicy.Keep,
            aromatic_system_failure=AromaticityFailurePolicy.Keep,
        ),
        stereo=StereoResolveConfig(),
    )


def systems(m):
    return sorted(tuple(v.atom_ids) for v in m.aromatic_systems)


def ring(start):
    return tuple(range(start, start + 6))


@pytest.mark.parametrize(
    "smiles, expected",
    [
        ("c1ccccc1", [ring(0)]),
        ("c1ccccc1.c1ccccc1", [ring(0), ring(6)]),
        ("c1ccccc1-c1ccccc1", [ring(0), ring(6)]),
        ("c1ccc(cc1)-c1ccc(cc1)-c1ccccc1", [ring(0), ring(6), ring(12)]),
        ("c1ccccc1.c1ccccc1-c1ccccc1.c1ccccc1", [ring(0), ring(6), ring(12), ring(18)]),
        # One ring system through an aromatic four-ring: its two sextets make one system.
        ("c1ccc2c(c1)-c1ccccc1-2", [tuple(range(12))]),
        # Triphenylene: three disjoint outer sextets, one system.
        ("c1ccc2c(c1)c1ccccc1c1ccccc21", [tuple(range(18))]),
    ],
)
@pytest.mark.parametrize("valence", MODELS)
def test_ring_systems_resolve_with_their_sextets(smiles, expected, valence):
    for config in (None, keep_config()):
        m = Molecule.from_smiles(smiles, chemistry_model=model_of(valence), resolve_config=config)
        assert systems(m) == expected, smiles
        for v in m.aromatic_systems:
            assert list(v.electrons._0) == [1] * len(v.atom_ids)


def test_resolve_keeps_the_systems_read():
    # The systems read from the text are the rings; resolving again under
    # Clar reproduces them.
    for smiles, expected in (("c1ccccc1.c1ccccc1", [ring(0), ring(6)]), ("c1ccccc1-c1ccccc1", [ring(0), ring(6)])):
        s = Molecule.from_smiles(smiles).resolve(chemistry_model=clar_model())
        assert systems(s.molecule) == expected, smiles


def test_fused_rings_unchanged():
    # Under the default valence model the sextet leaves the other ring of
    # naphthalene uncovered: a contradiction under the default policies, one
    # sextet under Keep. The SMILES valence model takes the one sextet.
    for smiles in ("c1ccc2ccccc2c1", "c1ccc2ccccc2c1-c1ccccc1", "c1ccc2ccccc2c1.c1ccccc1"):
        with pytest.raises(
            ContradictionError,
            match=r"^aromaticity inconsistency: aromatic valence at atom AtomId\(0\) cannot produce a valid aromatic system$",
        ):
            Molecule.from_smiles(smiles, chemistry_model=clar_model())
    # 1-Phenylnaphthalene: one sextet on either naphthalene ring (which one
    # follows the molecule as each valence model reads it), one on the
    # phenyl.
    for valence in ("smiles", None):
        kept = Molecule.from_smiles("c1ccc2ccccc2c1-c1ccccc1", chemistry_model=model_of(valence), resolve_config=keep_config())
        found = systems(kept)
        assert found[0] in ((0, 1, 2, 3, 8, 9), (3, 4, 5, 6, 7, 8)) and found[1] == tuple(range(10, 16))


@pytest.mark.parametrize("valence", MODELS)
def test_non_benzenoid_ring_elsewhere_still_refused(valence):
    for smiles in ("c1ccccc1.c1ccncc1", "c1ccncc1.c1ccccc1", "c1ccccc1-c1ccncc1"):
        with pytest.raises(ContradictionError, match="^clar: non-benzenoid input: "):
            Molecule.from_smiles(smiles, chemistry_model=model_of(valence))


def test_random_writings_give_the_same_sextets():
    Chem = pytest.importorskip("rdkit.Chem")
    rng = random.Random(5)
    for smiles in ("c1ccc(cc1)-c1ccc(cc1)-c1ccccc1", "c1ccccc1.c1ccc2c(c1)c1ccccc1c1ccccc21"):
        base = Molecule.from_smiles(smiles, chemistry_model=clar_model())
        r = Chem.MolFromSmiles(smiles)
        for k in range(10):
            written = Chem.MolToSmiles(r, doRandom=True, canonical=False)
            m = Molecule.from_smiles(written, chemistry_model=clar_model())
            assert sorted(len(s) for s in systems(m)) == sorted(len(s) for s in systems(base)), written
            assert m.canonical_eq(base), written


def issue_clar_model(valence=None):
    """The default model's connectivity, stereo, scope and tie-break under
    Clar, with the given valence model (the SMILES valence by default)."""
    d = ChemistryModel.default()
    return ChemistryModel(
        connectivity=d.connectivity,
        valence=valence or ValenceModel.smiles(),
        stereo=d.stereo,
        aromaticity=AromaticityModel(
            scope=d.aromaticity.scope, rule=AromaticityRule.Clar(), tie_break=d.aromaticity.tie_break
        ),
    )


# Ring systems with more than one largest set of sextets, substituted so that
# the sets give different molecules, and symmetric ones whose sets give one.
SEVERAL_SEXTET_SETS = [
    pytest.param("Cc1ccc2ccccc2c1", id="2-methylnaphthalene"),
    pytest.param("Oc1ccc2ccccc2c1", id="2-naphthol"),
    pytest.param("Cc1ccc2cc3ccccc3cc2c1", id="2-methylanthracene"),
    pytest.param("Cc1cc2ccccc2c2ccccc12", id="9-methylphenanthrene"),
    pytest.param("CCc1ccc2c(c1)ccc1cc(O)ccc12", id="3-ethyl-6-hydroxyphenanthrene"),
    pytest.param("Nc1ccc2cc3cc4ccccc4cc3cc2c1", id="2-aminotetracene"),
    pytest.param("Cc1ccc2c(c1)ccc1c2ccc2ccccc21", id="methylchrysene"),
    pytest.param("Cc1cc2ccc3cccc4ccc(c1)c2c34", id="2-methylpyrene"),
    pytest.param("OC(=O)c1ccc2cc(Cl)ccc2c1", id="6-chloro-2-naphthoic-acid"),
    # Stereo centres, whose flags read in the frame of the written neighbours.
    pytest.param("C[C@H](O)c1ccc2ccccc2c1", id="1-(2-naphthyl)ethanol"),
    pytest.param("CN(C)c1cccc2c(cccc12)S(=O)(=O)NC[C@H]3N[C@H](CO)[C@H](O)C3O", id="dansyl-iminosugar"),
    pytest.param("c1ccc2ccccc2c1", id="naphthalene"),
    pytest.param("c1ccc2cc3ccccc3cc2c1", id="anthracene"),
]

CLAR_READINGS = [pytest.param("smiles", id="smiles-valence"), pytest.param("typing-keep", id="atom-typing-keep")]


def read_clar(text, reading):
    if reading == "smiles":
        return Molecule.from_smiles(text, chemistry_model=issue_clar_model())
    return Molecule.from_smiles(
        text, chemistry_model=issue_clar_model(ChemistryModel.default().valence), resolve_config=keep_config()
    )


@pytest.mark.parametrize("smiles", SEVERAL_SEXTET_SETS)
@pytest.mark.parametrize("reading", CLAR_READINGS)
def test_every_writing_and_numbering_places_one_set_of_sextets(smiles, reading):
    # Where several largest sets of sextets exist, the one taken follows the
    # molecule, not its writing: RDKit's random writings and random
    # renumberings (atoms shuffled, written in that order) read as one
    # molecule, with sextets of one size.
    Chem = pytest.importorskip("rdkit.Chem")
    from test_aromatic_writings import random_writings

    first = read_clar(smiles, reading)
    size = sorted(len(s) for s in systems(first))
    r = Chem.MolFromSmiles(smiles)
    rng = random.Random(len(smiles))
    texts = [Chem.MolToSmiles(r, doRandom=True, canonical=False) for _ in range(12)]
    texts += random_writings(smiles, 12, seed=rng.randrange(1 << 30))
    for text in texts:
        m = read_clar(text, reading)
        assert sorted(len(s) for s in systems(m)) == size, text
        assert m.canonical_eq(first), text


def test_the_methylated_ring_of_either_writing():
    # The two writings of the issue: one molecule, with its sextet on the
    # ring of the methylated carbon (atom 1 of the first, 6 of the second)
    # in both or in neither.
    a, b = (Molecule.from_smiles(s, chemistry_model=issue_clar_model()) for s in ("Cc1ccc2ccccc2c1",
                                                                                 "c1cccc2cc(ccc12)C"))
    assert a.canonical_eq(b) and b.canonical_eq(a)
    assert [len(s) for s in systems(a)] == [len(s) for s in systems(b)] == [6]
    assert any(1 in s for s in systems(a)) == any(6 in s for s in systems(b))


def test_symmetric_ring_systems_keep_their_sextets():
    # Where the largest sets give one molecule up to symmetry, the sextets
    # are those found in the written order.
    assert systems(Molecule.from_smiles("c1ccc2ccccc2c1", chemistry_model=issue_clar_model())) == [(0, 1, 2, 3, 8, 9)]
    kept = read_clar("c1ccc2ccccc2c1", "typing-keep")
    assert systems(kept) == [(0, 1, 2, 3, 8, 9)]


@pytest.mark.parametrize("smiles", [p for p in SEVERAL_SEXTET_SETS if p.id in (
    "2-methylnaphthalene", "2-aminotetracene", "methylchrysene", "naphthalene", "dansyl-iminosugar")])
@pytest.mark.parametrize("reading", CLAR_READINGS)
def test_resolving_a_clar_reading_again_keeps_its_sextets(smiles, reading):
    # The sextets a reading placed are a largest set, and they are taken
    # again: resolving the molecule under the same model reproduces them.
    from test_aromatic_writings import random_writings

    d = ChemistryModel.default()
    model = issue_clar_model() if reading == "smiles" else issue_clar_model(d.valence)
    config = None if reading == "smiles" else keep_config()
    for text in [smiles] + random_writings(smiles, 4, seed=3):
        m = read_clar(text, reading)
        again = m.resolve(chemistry_model=model, resolve_config=config)
        assert systems(again.molecule) == systems(m), text


def methylated_acene(n):
    """Aromatic SMILES of an acene of `n` rings (2 to 99) with a methyl on its first ring."""
    label = lambda k: f"%{k}" if k > 9 else str(k)  # noqa: E731
    return ("Cc1ccc2" + "".join("cc" + label(k) for k in range(3, n + 1)) + "ccccc" + label(n)
            + "".join("cc" + label(k) for k in range(n - 1, 1, -1)) + "c1")


def test_large_ring_systems_read_as_one_molecule_in_every_writing():
    # Groups of more than 20 touching rings are searched only in an order of
    # the molecule: a methylated acene of 40 rings and parallelograms of 5 x 5
    # and 12 x 12 hexagons get their sextets, one molecule, in RDKit's random
    # writings under atom typing with Keep (the 12 x 12 flake, 144 rings,
    # passed the search's budget in most numberings before).
    Chem = pytest.importorskip("rdkit.Chem")
    bench = str(pathlib.Path(__file__).resolve().parents[2] / "bench")
    if bench not in sys.path:
        sys.path.insert(0, bench)
    from bounded_work import graph_smiles
    from numbering_limits import hexagons

    for text, sextets in ((methylated_acene(40), 20), (graph_smiles(*hexagons(5, 5), "c"), 9),
                          (graph_smiles(*hexagons(12, 12), "c"), 48)):
        first = read_clar(text, "typing-keep")
        assert [len(s) for s in systems(first)] == [6 * sextets]
        r = Chem.MolFromSmiles(text)
        for _ in range(3):
            written = Chem.MolToSmiles(r, doRandom=True, canonical=False)
            m = read_clar(written, "typing-keep")
            assert [len(s) for s in systems(m)] == [6 * sextets], written
            assert m.canonical_eq(first), written


def bench_module(name):
    bench = str(pathlib.Path(__file__).resolve().parents[2] / "bench")
    if bench not in sys.path:
        sys.path.insert(0, bench)
    return __import__(name)


def valence_keep_config():
    """Atom typing's reading with only `aromatic_valence_failure` Keep."""
    return ResolveConfig(
        aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
        stereo=StereoResolveConfig(),
    )


# (model, config) of each reading: the SMILES valence with the default
# policies, and atom typing with Keep for valence failures alone and for
# system failures too.
RESOLVE_READINGS = {
    "smiles": (lambda: issue_clar_model(), lambda: None),
    "typing-valence-keep": (lambda: issue_clar_model(ChemistryModel.default().valence), valence_keep_config),
    "typing-keep": (lambda: issue_clar_model(ChemistryModel.default().valence), keep_config),
}


def resolved_again(text, reading):
    """The first reading of `text` and the outcome of resolving it again under the same model and config."""
    model, config = (f() for f in RESOLVE_READINGS[reading])
    first = Molecule.from_smiles(text, chemistry_model=model, resolve_config=config)
    return first, first.resolve(chemistry_model=model, resolve_config=config)


def benzenoid_shapes():
    """Aromatic SMILES of benzenoids: small ones, acenes, phenacenes,
    parallelograms of 2 x 2 to 8 x 8 hexagons, random ones, and some with
    substituents."""
    wf = bench_module("worst_families")
    from bounded_work import graph_smiles
    from numbering_limits import hexagons

    def polyhex(cells):
        atoms, bonds = wf.polyhex(cells)
        return graph_smiles(len(atoms), [(a, b) for a, b, _ in bonds], "c")

    coronene = [(0, 0), (1, 0), (0, 1), (-1, 1), (-1, 0), (0, -1), (1, -1)]
    shapes = [("naphthalene", "c1ccc2ccccc2c1"), ("phenanthrene", "c1ccc2c(c1)ccc1ccccc12"),
              ("pyrene", "c1cc2ccc3cccc4ccc(c1)c2c34"), ("coronene", polyhex(coronene)),
              ("triphenylene", "c1ccc2c(c1)c1ccccc1c1ccccc21")]
    shapes += [(f"acene-{n}", polyhex(wf.acene(n))) for n in (3, 5, 8)]
    shapes += [(f"phenacene-{n}", polyhex(wf.phenacene(n))) for n in (4, 7, 10)]
    shapes += [(f"flake-{n}x{n}", graph_smiles(*hexagons(n, n), "c")) for n in range(2, 9)]
    shapes += [(f"random-benzenoid-{n}-{seed}", polyhex(wf.random_benzenoid(n, seed)))
               for n, seed in ((12, 1), (20, 2), (30, 3))]
    shapes += [(p.id, p.values[0]) for p in SEVERAL_SEXTET_SETS]
    shapes += [("methylated-acene-7", methylated_acene(7))]
    return shapes


@pytest.mark.parametrize("reading", list(RESOLVE_READINGS))
def test_resolving_a_clar_reading_again_is_idempotent(reading):
    # A molecule read under the Clar rule, resolved again under the same
    # model and config, is Determined and the same molecule with the same
    # systems, in random writings (a 6 x 6 flake under atom typing with
    # Keep for valence failures was Contradictory before: the rings the
    # systems hold were only taken first, and the first largest set in that
    # order left some of the molecule's sextets).
    Chem = pytest.importorskip("rdkit.Chem")
    for name, smiles in benzenoid_shapes():
        r = Chem.MolFromSmiles(smiles)
        assert r is not None, name
        texts = [smiles] + [Chem.MolToSmiles(r, doRandom=True, canonical=False) for _ in range(3)]
        base = None
        for text in texts:
            first, again = resolved_again(text, reading)
            assert type(again) is Solution.Determined, (name, text, again)
            assert again.molecule.canonical_eq(first), (name, text)
            assert systems(again.molecule) == systems(first), (name, text)
            if base is None:
                base = first
            assert first.canonical_eq(base), (name, text)


def test_resolving_large_clar_readings_again_keeps_to_the_budget():
    # Flakes of 10 x 10 and 12 x 12 hexagons and random benzenoids of 100
    # rings resolve again within the sextet search's budget (before, the
    # rings held by systems came first in the bare canonical order, and the
    # search passed its budget).
    wf = bench_module("worst_families")
    from bounded_work import graph_smiles
    from numbering_limits import hexagons

    texts = [graph_smiles(*hexagons(n, n), "c") for n in (10, 12)]
    for seed in (1, 2, 3):
        # Most have no Kekulé structure, so RDKit writes none of them: the
        # bench's own random writing stands in.
        g = wf.polyhex(wf.random_benzenoid(100, seed))
        texts.append(graph_smiles(len(g[0]), [(a, b) for a, b, _ in g[1]], "c"))
        texts.append(wf.aromatic_smiles(g, seed))
    for text in texts:
        for reading in ("typing-valence-keep", "typing-keep"):
            first, again = resolved_again(text, reading)
            assert type(again) is Solution.Determined, (reading, again)
            assert again.molecule.canonical_eq(first)
            assert systems(again.molecule) == systems(first)
