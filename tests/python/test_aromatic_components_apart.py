"""Each connected part of a SMILES text is read as it is alone: its aromatic
systems never depend on the other parts of the text, under either aromatic
tie-break, either failure policy and any perception rule (a part whose own
reading fails takes the Kekulé reading it takes alone, and the others keep
theirs)."""

import random

import pytest

from vesk._native import (
    AromaticityFailurePolicy,
    AromaticityModel,
    AromaticityResolveConfig,
    AromaticityRule,
    AromaticityTieBreak,
    ChemistryModel,
    Molecule,
    ResolveConfig,
    StereoResolveConfig,
    ValenceModel,
)

RULES = {
    "hueckel": lambda: ChemistryModel.default().aromaticity.rule,
    "hmo-0": lambda: AromaticityRule.Hmo(stabilization_threshold=0.0),
    "hmo-0.25": lambda: AromaticityRule.Hmo(stabilization_threshold=0.25),
}
TIE_BREAKS = {"min-electrons": AromaticityTieBreak.MinElectronCount, "strict": AromaticityTieBreak.Strict}
POLICIES = ("error", "keep")

READINGS = [pytest.param(rule, tie, policy, id=f"{rule}-{tie}-{policy}")
            for rule in RULES for tie in TIE_BREAKS for policy in POLICIES]


def read(smiles, rule, tie, policy):
    """(atom count, the aromatic systems as sorted member tuples), or the class of the error raised."""
    d = ChemistryModel.default()
    model = ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), stereo=d.stereo,
                           aromaticity=AromaticityModel(scope=d.aromaticity.scope, rule=RULES[rule](),
                                                        tie_break=TIE_BREAKS[tie]))
    try:
        if policy == "keep":
            keep = ResolveConfig(
                aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep,
                                                     aromatic_system_failure=AromaticityFailurePolicy.Keep),
                stereo=StereoResolveConfig())
            m = Molecule.from_smiles(smiles, chemistry_model=model, resolve_config=keep)
        else:
            m = Molecule.from_smiles(smiles, chemistry_model=model)
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return type(e).__name__
    return len(m.atoms), sorted(tuple(s.atom_ids) for s in m.aromatic_systems)


def check_joined(left, right, rule, tie, policy):
    """The text `left.right` reads each part as it reads alone; whether it reads at all."""
    a, b = read(left, rule, tie, policy), read(right, rule, tie, policy)
    joined = read(f"{left}.{right}", rule, tie, policy)
    if isinstance(a, str) or isinstance(b, str):
        assert isinstance(joined, str), (left, right, a, b, joined)
        return False
    shifted = [tuple(x + a[0] for x in s) for s in b[1]]
    assert joined == (a[0] + b[0], sorted(a[1] + shifted)), (left, right)
    return True


# Texts of two parts, one of which needs the Kekulé reading: each part keeps
# the systems it has alone. The Kekulé reading relaxes the aromatic failure
# policies, under which the Strict tie-break would leave an azole open, so it
# must not reach the other part.
PAIRS = [
    pytest.param("Cc1c[nH]cn1", "Oc1nc(O)ncc1", id="imidazole-pyrimidinediol"),
    pytest.param("c1ccccccc1", "c1cc[nH]c1", id="cyclooctatetraene-pyrrole"),
    pytest.param("c1ccccc1", "Cp1cccc1", id="benzene-phosphole"),
    pytest.param("O=c1c(=O)c(=O)c1=O", "c1ccccc1", id="squaric-benzene"),
    pytest.param("c1ccc2c(c1)[cH2]c1ccccc12", "c1ccc[nH]1", id="fluorene-pyrrole"),
    pytest.param("[cH2]1ccocc1", "Cn1ccnc1", id="pyran-imidazole"),
]


@pytest.mark.parametrize("rule, tie, policy", READINGS)
@pytest.mark.parametrize("left, right", PAIRS)
def test_parts_read_as_alone(left, right, rule, tie, policy):
    check_joined(left, right, rule, tie, policy)
    check_joined(right, left, rule, tie, policy)


def test_the_reported_pairs_keep_their_systems():
    # Each part's systems, from the first report: the imidazole under the HMO
    # rule with Strict, the pyrrole under the default rule with Strict.
    assert read("Cc1c[nH]cn1.Oc1nc(O)ncc1", "hmo-0", "strict", "error") == (
        14, [(1, 2, 3, 4, 5), (7, 8, 9, 11, 12, 13)])
    assert read("c1ccccccc1.c1cc[nH]c1", "hueckel", "strict", "error") == (13, [(8, 9, 10, 11, 12)])


@pytest.mark.parametrize("rule, tie, policy", READINGS)
def test_random_pairs_of_shared_molecules_read_as_alone(shared_data, rule, tie, policy):
    # Pairs of shared-set molecules that carry aromatic marks, joined in both
    # orders: each part's systems are those it has alone, and a pair reads
    # exactly when both parts do.
    rng = random.Random(f"apart:{rule}:{tie}:{policy}")
    marked = []
    for name in ("chembl20_chiral.smi", "znp50k.smi"):
        with open(shared_data(f"molecules/{name}")) as f:
            lines = [line.split()[0] for line in f if line.strip()]
        marked += [s for s in rng.sample(lines, 600) if any(c in s for c in "cnops")][:150]
    read_pairs = 0
    for _ in range(100):
        left, right = rng.sample(marked, 2)
        read_pairs += check_joined(left, right, rule, tie, policy)
        check_joined(right, left, rule, tie, policy)
    assert read_pairs >= 50
