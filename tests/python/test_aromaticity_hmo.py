"""The HMO aromaticity rule and the Strict aromatic tie-break through
Molecule.from_smiles on inputs that used to cost the whole molecule per ring
component or per assignment: many copies of a ring system, long acenes, and
aza-acenes with open nitrogens."""

import pytest

from vesk import UnderdeterminedError
from vesk._native import (
    AromaticityModel,
    AromaticityRule,
    AromaticityTieBreak,
    ChemistryModel,
    Molecule,
    ValenceModel,
)


def model(aromaticity, valence=None):
    d = ChemistryModel.default()
    return ChemistryModel(connectivity=d.connectivity, valence=valence or d.valence, stereo=d.stereo,
                          aromaticity=aromaticity)


def hmo_model(threshold=0.0, valence=None):
    d = ChemistryModel.default()
    return model(AromaticityModel(scope=d.aromaticity.scope, rule=AromaticityRule.Hmo(stabilization_threshold=threshold),
                                  tie_break=d.aromaticity.tie_break), valence)


def strict_model(valence=None):
    d = ChemistryModel.default()
    return model(AromaticityModel(scope=d.aromaticity.scope, rule=d.aromaticity.rule,
                                  tie_break=AromaticityTieBreak.Strict), valence)


def aza_acene(rings, nitrogens):
    """A linear acene written rung by rung with one ring label; the peripheral
    atoms of the inner rings 2, 3, … are bare aromatic nitrogens, `nitrogens`
    of them (top and bottom in turn)."""
    inner = set([(k, side) for k in range(2, rings) for side in (0, 1)][:nitrogens])
    atom = lambda k, side: "n" if (k, side) in inner else "c"  # noqa: E731
    return "".join((atom(k, 0) if k else "") + "c(c" + ("1" if k else "") + (atom(k + 1, 1) + "1" if k < rings else "")
                   + ")" for k in range(rings + 1))


def systems(m):
    return [(tuple(s.atom_ids), tuple(s.electrons._0)) for s in m.aromatic_systems]


@pytest.mark.parametrize("valence", [None, ValenceModel.smiles()], ids=["default-valence", "smiles-valence"])
def test_copies_of_naphthalene_each_get_the_system_of_one(valence):
    one = systems(Molecule.from_smiles("c1ccc2ccccc2c1", chemistry_model=hmo_model(valence=valence)))
    assert one == [(tuple(range(10)), (1,) * 10)]
    many = Molecule.from_smiles(".".join(["c1ccc2ccccc2c1"] * 1000), chemistry_model=hmo_model(valence=valence))
    assert systems(many) == [(tuple(a + 10 * k for a in one[0][0]), one[0][1]) for k in range(1000)]


def test_acenes_up_to_the_budget_are_one_system_and_past_it_underdetermined():
    # A π system of m atoms costs m^3 units of eigen-decomposition: 1,290
    # atoms fit the budget of 2^31, 1,294 (323 rings) do not, and the rule's
    # outcome is then undetermined before any matrix is built.
    short = Molecule.from_smiles(aza_acene(20, 0), chemistry_model=hmo_model())
    assert systems(short) == [(tuple(range(82)), (1,) * 82)]
    for rings in (323, 2500):
        with pytest.raises(UnderdeterminedError, match="^resolution underdetermined"):
            Molecule.from_smiles(aza_acene(rings, 0), chemistry_model=hmo_model())


def test_hmo_threshold_still_decides():
    # Benzene's stabilisation is 1/3 per electron, cyclobutadiene's 0.
    assert len(Molecule.from_smiles("c1ccccc1", chemistry_model=hmo_model(0.3)).aromatic_systems) == 1
    assert len(Molecule.from_smiles("C1=CC=C1", chemistry_model=hmo_model(0.0)).aromatic_systems) == 0


def test_strict_aza_acene_with_open_nitrogens_keeps_its_answer():
    # Twelve open nitrogens (4,096 assignments of one ring component). Under
    # the SMILES valence model the most saturated placement is chosen and its
    # systems written. Under the default valence model the text's hydrogens
    # hold (the bare nitrogens of the Kekulé reading), so nothing is left to
    # place and the answer is the same.
    # (Each nitrogen gives one electron: the whole acene is one system.)
    for rings, nitrogens in ((20, 12), (12, 6), (60, 12)):
        atoms = 4 * rings + 2
        for valence in (ValenceModel.smiles(), None):
            if valence is None and rings == 12:
                continue
            m = Molecule.from_smiles(aza_acene(rings, nitrogens), chemistry_model=strict_model(valence))
            assert systems(m) == [(tuple(range(atoms)), (1,) * atoms)], (rings, valence)


def outcome(smiles, chemistry_model):
    """The systems of the molecule read, or the class and message of the error raised."""
    try:
        return systems(Molecule.from_smiles(smiles, chemistry_model=chemistry_model))
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return type(e).__name__, str(e)


@pytest.mark.parametrize("unit, copies", [("c1ccc2ccccc2c1", 1000), ("c1ccc(cc1)", 1667)],
                         ids=["naphthalenes", "para-polyphenylene"])
def test_ring_systems_joined_into_one_long_pi_system_answer_as_two_do(unit, copies):
    # Every ring system is a ring component of its own while the π system runs
    # through all of them, so no system lies inside one component: the
    # aromatic atoms then have no system, for two copies as for many.
    two = outcome("-".join([unit] * 2), hmo_model())
    assert two == ("ContradictionError",
                   "aromaticity inconsistency: aromatic valence at atom AtomId(0) cannot produce a valid aromatic system")
    assert outcome("-".join([unit] * copies), hmo_model()) == two
    # Joined through a saturated carbon, each ring system is a π system of its
    # own, and a system.
    one = systems(Molecule.from_smiles(unit.replace("(cc1)", "cc1"), chemistry_model=hmo_model()))
    size = len(one[0][0]) + 1
    apart = systems(Molecule.from_smiles("[CH2]".join([unit.replace("(cc1)", "cc1")] * copies), chemistry_model=hmo_model()))
    assert apart == [(tuple(a + size * k for a in one[0][0]), one[0][1]) for k in range(copies)]


@pytest.mark.parametrize("smiles", ["O=c1cccccc1", "O=c1cccc[nH]1", "O=c1ccocc1"],
                         ids=["tropone", "2-pyridone", "4-pyrone"])
def test_a_carbonyl_carbon_in_a_ring_has_no_parameters(smiles):
    # The ring's carbonyl carbon gives no π electron, and the Van-Catledge
    # types hold carbon with one only: the resolver fails, and the failure is
    # raised as RuntimeError with its text by both ways in.
    text = "hmo: missing parameters: no Van-Catledge parameters for C with 0 pi-electrons"
    with pytest.raises(RuntimeError) as raised:
        Molecule.from_smiles(smiles, chemistry_model=hmo_model())
    assert type(raised.value) is RuntimeError and str(raised.value) == text
    with pytest.raises(RuntimeError) as raised:
        Molecule.from_smiles(smiles).resolve(chemistry_model=hmo_model())
    assert type(raised.value) is RuntimeError and str(raised.value) == text
    # Benzene has every parameter it needs.
    assert systems(Molecule.from_smiles("c1ccccc1", chemistry_model=hmo_model())) == [(tuple(range(6)), (1,) * 6)]
