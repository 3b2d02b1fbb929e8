"""The Clar aromaticity rule through Molecule.from_smiles: each benzenoid ring
system gets a system of its own sextets, whether the ring systems are apart,
joined by single bonds, or fused (one system over all sextets of one ring
system)."""

import random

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
    for valence in ("smiles", None):
        kept = Molecule.from_smiles("c1ccc2ccccc2c1-c1ccccc1", chemistry_model=model_of(valence), resolve_config=keep_config())
        assert systems(kept) == [(0, 1, 2, 3, 8, 9), tuple(range(10, 16))]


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
