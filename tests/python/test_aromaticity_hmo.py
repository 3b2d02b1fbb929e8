"""The HMO aromaticity rule and the Strict aromatic tie-break through
Molecule.from_smiles on inputs where the work per ring component or per
assignment must not grow with the whole molecule: many copies of a ring
system, long acenes, and aza-acenes with open nitrogens."""

import math
import random
import re

import pytest

from vesk import UnderdeterminedError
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
def test_ring_systems_joined_into_one_long_pi_system_each_get_their_system(unit, copies):
    # Every ring system is a ring component of its own while the π system runs
    # through all of them: each ring component is read on its own atoms, so
    # each gets the system it has alone, for two copies as for many.
    alone = systems(Molecule.from_smiles(unit.replace("(cc1)", "cc1"), chemistry_model=hmo_model()))
    size = len(alone[0][0])
    for count in (2, copies):
        joined = systems(Molecule.from_smiles("-".join([unit] * count), chemistry_model=hmo_model()))
        assert len(joined) == count
        assert all(len(members) == size and electrons == alone[0][1] for members, electrons in joined)
    # Joined through a saturated carbon, each ring system is a π system of its
    # own, and a system.
    apart = systems(Molecule.from_smiles("[CH2]".join([unit.replace("(cc1)", "cc1")] * copies),
                                         chemistry_model=hmo_model()))
    assert apart == [(tuple(a + (size + 1) * k for a in alone[0][0]), alone[0][1]) for k in range(copies)]


def default_model():
    """The default model as Molecule.from_smiles reads with it: the SMILES valence model."""
    d = ChemistryModel.default()
    return model(d.aromaticity, ValenceModel.smiles())


def issue_hmo_model():
    """The HMO rule at threshold 0 built as a user builds it, beside the default model."""
    return hmo_model(0.0, ValenceModel.smiles())


# Everyday molecules under the HMO rule at threshold 0: each reads with the
# systems of the default model (RDKit finds the same aromatic atoms).
EVERYDAY = [
    # Each ring of a biaryl is a ring component of its own, though their π
    # system runs through both.
    pytest.param("c1ccc(cc1)-c1ccccc1", [6, 6], id="biphenyl"),
    pytest.param("c1ccc(-c2ccccn2)nc1", [6, 6], id="bipyridine"),
    # An azole's [nH] tried with one electron is an open shell: no system,
    # not a contradiction, whatever comes first in the text.
    pytest.param("C(c1ccccc1)c1c[nH]cn1", [6, 6], id="benzylimidazole"),
    pytest.param("c1ccccc1.c1cc[nH]c1", [6, 6], id="benzene-then-pyrrole"),
    pytest.param("c1cc[nH]c1.c1ccccc1", [6, 6], id="pyrrole-then-benzene"),
    # A carbon with no or two π electrons brings its p orbital all the same.
    pytest.param("[cH+]1cccccc1", [6], id="tropylium"),
    pytest.param("[cH-]1cccc1", [6], id="cyclopentadienide"),
    pytest.param("[cH-]1cccc1.[cH-]1cccc1.[Fe+2]", [6, 6], id="ferrocene"),
    pytest.param("O=c1cccccc1", [6], id="tropone"),
    pytest.param("Cn1cnc2c1c(=O)n(C)c(=O)n2C", [10], id="caffeine"),
    pytest.param("O=c1cc[nH]cc1", [6], id="4-pyridone"),
    pytest.param("O=c1ccocc1", [6], id="4-pyrone"),
    pytest.param("O=c1cc[nH]c(=O)[nH]1", [6], id="uracil"),
    pytest.param("O=c1ccc2ccccc2o1", [10], id="coumarin"),
    # Unchanged.
    pytest.param("c1ccccc1", [6], id="benzene"),
    pytest.param("c1ccncc1", [6], id="pyridine"),
    pytest.param("c1cc[nH]c1", [6], id="pyrrole"),
    pytest.param("c1ccc2ccccc2c1", [10], id="naphthalene"),
    pytest.param("c1ccc2cccc-2cc1", [10], id="azulene"),
    pytest.param("c1ccsc1", [6], id="thiophene"),
]


@pytest.mark.parametrize("smiles, electrons", EVERYDAY)
def test_everyday_molecules_read_with_the_default_systems(smiles, electrons):
    got = Molecule.from_smiles(smiles, chemistry_model=issue_hmo_model())
    assert systems(got) == systems(Molecule.from_smiles(smiles, chemistry_model=default_model()))
    assert sorted(sum(e) for _, e in systems(got)) == electrons
    Chem = pytest.importorskip("rdkit.Chem")
    rdkit = {a.GetIdx() for a in Chem.MolFromSmiles(smiles).GetAtoms() if a.GetIsAromatic()}
    assert {a for members, _ in systems(got) for a in members} == rdkit


@pytest.mark.parametrize("smiles", [p.values[0] for p in EVERYDAY if p.id in (
    "biphenyl", "bipyridine", "benzylimidazole", "benzene-then-pyrrole", "ferrocene", "caffeine", "uracil",
    "coumarin")])
def test_every_writing_gives_one_answer(smiles):
    # Random renumberings (RDKit writes the atoms in a shuffled order) all
    # resolve to one molecule, as the two writings of benzene and pyrrole do.
    from test_aromatic_writings import random_writings

    first = Molecule.from_smiles(smiles, chemistry_model=issue_hmo_model())
    for text in random_writings(smiles, 8, seed=len(smiles)):
        assert Molecule.from_smiles(text, chemistry_model=issue_hmo_model()).canonical_eq(first), text
    a, b = (Molecule.from_smiles(s, chemistry_model=issue_hmo_model()) for s in ("c1ccccc1.c1cc[nH]c1",
                                                                                 "c1cc[nH]c1.c1ccccc1"))
    assert a.canonical_eq(b)


@pytest.mark.parametrize("smiles, text", [
    # Elements the Van-Catledge table lacks, and boron with one electron.
    ("c1cc[se]c1", "no Van-Catledge parameters for Se with 2 pi-electrons"),
    ("c1ccc2[se]ccc2c1", "no Van-Catledge parameters for Se with 2 pi-electrons"),
    ("c1ccccc1.c1cc[se]c1", "no Van-Catledge parameters for Se with 2 pi-electrons"),
])
def test_missing_parameters_are_raised_as_runtime_error(smiles, text):
    # A ring component holding an atom without parameters cannot be read:
    # the failure is raised as RuntimeError with its text by both ways in,
    # never a system of the rest of its ring.
    with pytest.raises(RuntimeError) as raised:
        Molecule.from_smiles(smiles, chemistry_model=issue_hmo_model())
    assert type(raised.value) is RuntimeError and str(raised.value) == "hmo: missing parameters: " + text
    with pytest.raises(RuntimeError) as raised:
        Molecule.from_smiles(smiles).resolve(chemistry_model=issue_hmo_model())
    assert type(raised.value) is RuntimeError and str(raised.value) == "hmo: missing parameters: " + text


@pytest.mark.parametrize("smiles, saturated, as_default", [
    pytest.param("c1ccc2c(c1)-c1ccccc1[cH2]2", 12, True, id="fluorene-ch2"),
    pytest.param("c1ccc2c(c1)-c1ccccc1c2(C)C", 12, True, id="dimethylfluorene"),
    pytest.param("[cH2]1cccc1", 0, True, id="cyclopentadiene"),
    pytest.param("Cc1(C)cccc1", 1, True, id="dimethylcyclopentadiene"),
    pytest.param("[cH2]1ccocc1", 0, False, id="4h-pyran"),
    pytest.param("c1cc2ccccc2[cH2]1", 9, True, id="indene"),
])
def test_a_carbon_saturated_by_sigma_bonds_brings_no_orbital(smiles, saturated, as_default):
    # A carbon written aromatic with four neighbours and hydrogens has no p
    # orbital: it takes no part in a π system (an empty orbital would make
    # cyclopentadiene a cation and fluorene one thirteen-atom system), and the
    # π system runs around it. What is left of a cut ring is no system
    # (4H-pyran's five atoms, which the Hückel rule counts as a six-ring of
    # six electrons, are read in Kekulé form; indene keeps its benzene).
    for threshold in (0.0, 0.25):
        got = outcome(smiles, hmo_model(threshold, ValenceModel.smiles()))
        assert isinstance(got, list), got
        assert all(saturated not in members for members, _ in got), got
    assert (outcome(smiles, issue_hmo_model()) == outcome(smiles, default_model())) == as_default


def keep_config():
    return ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep,
                                                              aromatic_system_failure=AromaticityFailurePolicy.Keep),
                         stereo=StereoResolveConfig())


def tie_model(rule, tie_break):
    """The default model (SMILES valence) with `rule` and `tie_break`."""
    d = ChemistryModel.default()
    return model(AromaticityModel(scope=d.aromaticity.scope, rule=rule, tie_break=tie_break), ValenceModel.smiles())


HMO_READINGS = [pytest.param(tie, config, id=f"{tie!r}-{name}".replace("AromaticityTieBreak.", ""))
                for tie in (AromaticityTieBreak.MinElectronCount, AromaticityTieBreak.Strict)
                for name, config in (("error", None), ("keep", "keep"))]


def members_read(smiles, rule, tie_break, config):
    chemistry_model = tie_model(rule, tie_break)
    m = (Molecule.from_smiles(smiles, chemistry_model=chemistry_model, resolve_config=keep_config())
         if config == "keep" else Molecule.from_smiles(smiles, chemistry_model=chemistry_model))
    return [tuple(s.atom_ids) for s in m.aromatic_systems]


def ring(start, stop):
    return tuple(range(start, stop))


# A ring component's π atoms may make pieces that are no ring, or rings with
# chains hanging off or between them, where an atom without an orbital (a
# phosphorus or boron out of the default scope, a saturated CH2) cuts a ring.
# The systems are the pieces' cycles alone. The default model reads the same
# aromatic atoms (RDKit too, where `rdkit` says so; it calls the phosphorus
# and boron rings aromatic as well).
CUT_RINGS = [
    pytest.param("Cp1cccc1", [], False, id="phosphole"),
    pytest.param("c1ccccc1.Cp1cccc1", [ring(0, 6)], False, id="benzene-and-phosphole"),
    pytest.param("c1ccc2c(c1)ccp2C", [ring(0, 6)], False, id="phosphindole"),
    pytest.param("c1ccc2c(c1)c1ccccc1p2C", [ring(0, 6), ring(6, 12)], False, id="dibenzophosphole"),
    pytest.param("c1ccc2c(c1)c1ccccc1b2C", [ring(0, 6), ring(6, 12)], True, id="dibenzoborole"),
    pytest.param("c1cc2ccccc2[cH2]1", [ring(2, 8)], True, id="indene"),
    pytest.param("c1ccc2c(c1)[cH2]c1ccccc12", [ring(0, 6), ring(7, 13)], True, id="fluorene"),
    pytest.param("c1ccc2c(c1)[cH2]c1ccccc1-2", [ring(0, 6), ring(7, 13)], True, id="fluorene-biaryl-bond"),
    # Unchanged: every π atom lies on a cycle.
    pytest.param("c1ccc(cc1)-c1ccccc1", [ring(0, 6), ring(6, 12)], True, id="biphenyl"),
    pytest.param("O=c1cccccc1", [ring(1, 8)], True, id="tropone"),
    pytest.param("Cn1cnc2c1c(=O)n(C)c(=O)n2C", [(1, 2, 3, 4, 5, 6, 8, 10, 12)], True, id="caffeine"),
    pytest.param("[cH+]1cccccc1", [ring(0, 7)], False, id="tropylium"),
]


@pytest.mark.parametrize("tie_break, config", HMO_READINGS)
@pytest.mark.parametrize("smiles, expected, rdkit", CUT_RINGS)
def test_systems_are_the_cycles_of_a_components_pi_atoms(smiles, expected, rdkit, tie_break, config):
    got = members_read(smiles, AromaticityRule.Hmo(stabilization_threshold=0.0), tie_break, config)
    assert got == expected
    default = members_read(smiles, ChemistryModel.default().aromaticity.rule, tie_break, config)
    assert sorted(a for s in got for a in s) == sorted(a for s in default for a in s)
    if rdkit:
        Chem = pytest.importorskip("rdkit.Chem")
        assert sorted(a for s in got for a in s) == [
            a.GetIdx() for a in Chem.MolFromSmiles(smiles).GetAtoms() if a.GetIsAromatic()]


@pytest.mark.parametrize("smiles, expected", [
    # The pieces' cycles are read at any threshold: at 0.25 benzene (0.333)
    # stays and the cut rings' chains are no system either way.
    ("c1ccccc1.Cp1cccc1", [ring(0, 6)]),
    ("c1ccc2c(c1)ccp2C", [ring(0, 6)]),
    ("c1ccc2c(c1)[cH2]c1ccccc12", [ring(0, 6), ring(7, 13)]),
    # A quinone's ring (four π electrons, 0.5 per electron) is a system the
    # Hückel count turns down; 4H-pyran has none.
    ("O=c1ccc(=O)cc1", [(1, 2, 3, 4, 6, 7)]),
    ("[cH2]1ccocc1", []),
])
@pytest.mark.parametrize("threshold", [0.0, 0.25])
def test_cut_rings_at_thresholds(smiles, expected, threshold):
    for tie_break in (AromaticityTieBreak.MinElectronCount, AromaticityTieBreak.Strict):
        for config in (None, "keep"):
            got = members_read(smiles, AromaticityRule.Hmo(stabilization_threshold=threshold), tie_break, config)
            assert got == expected, (tie_break, config)


@pytest.mark.parametrize("tie_break, config", HMO_READINGS)
def test_a_pi_system_without_electrons_is_no_system(tie_break, config):
    # Four carbonyl carbons, no π electron among them: no system (as an odd
    # count is none), so the text reads as the default model reads it, in
    # Kekulé form, alone or beside benzene.
    for smiles in ("O=c1c(=O)c(=O)c1=O", "O=c1c(=O)c(=O)c1=O.c1ccccc1"):
        for threshold in (0.0, 0.25):
            got = members_read(smiles, AromaticityRule.Hmo(stabilization_threshold=threshold), tie_break, config)
            assert got == members_read(smiles, ChemistryModel.default().aromaticity.rule, tie_break, config)
    assert members_read("O=c1c(=O)c(=O)c1=O.c1ccccc1", AromaticityRule.Hmo(stabilization_threshold=0.0), tie_break,
                        config) == [ring(8, 14)]


@pytest.mark.parametrize("threshold, aromatic", [
    # Cyclobutadiene's stabilisation is exactly 0 per electron: it reaches a
    # threshold of 0, and no positive one however small.
    (0.0, True), (-0.0, True), (-1e-12, True), (float("-inf"), True),
    (1e-12, False), (1e-10, False), (0.01, False), (float("inf"), False),
])
def test_cyclobutadiene_ties_with_threshold_zero(threshold, aromatic):
    got = members_read("c1ccc1", AromaticityRule.Hmo(stabilization_threshold=threshold),
                       AromaticityTieBreak.MinElectronCount, None)
    assert got == ([ring(0, 4)] if aromatic else [])


def test_benzene_reaches_its_own_stabilisation():
    # 1/3 per electron, computed with rounding, still reaches a threshold of 1/3.
    for threshold, expected in ((1 / 3, [ring(0, 6)]), (1 / 3 + 1e-7, [])):
        assert members_read("c1ccccc1", AromaticityRule.Hmo(stabilization_threshold=threshold),
                            AromaticityTieBreak.MinElectronCount, None) == expected


def test_a_nan_threshold_finds_no_system():
    # NaN is a threshold like any other float; no stabilisation reaches it.
    assert members_read("c1ccccc1", AromaticityRule.Hmo(stabilization_threshold=math.nan),
                        AromaticityTieBreak.MinElectronCount, None) == []


def test_threshold_is_the_stabilisation_per_pi_electron():
    # Benzene 1/3, furan 0.516, thiophene 0.232: a system is aromatic when its
    # stabilisation per π electron reaches the threshold (above it the text is
    # read in Kekulé form). At threshold 0 the eight-ring (0.207) counts too.
    for smiles, per_electron in (("c1ccccc1", 1 / 3), ("c1ccoc1", 0.516), ("c1ccsc1", 0.232),
                                 ("c1ccccccc1", 0.207)):
        below = Molecule.from_smiles(smiles, chemistry_model=hmo_model(per_electron - 0.001, ValenceModel.smiles()))
        assert len(below.aromatic_systems) == 1, smiles
        above = Molecule.from_smiles(smiles, chemistry_model=hmo_model(per_electron + 0.001, ValenceModel.smiles()))
        assert len(above.aromatic_systems) == 0, smiles
    assert systems(Molecule.from_smiles("c1ccccccc1", chemistry_model=issue_hmo_model())) == [
        (tuple(range(8)), (1,) * 8)]


def read_or_error(smiles, chemistry_model):
    try:
        m = Molecule.from_smiles(smiles, chemistry_model=chemistry_model)
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return f"{type(e).__name__}: {e}"
    return {a for s in m.aromatic_systems for a in s.atom_ids}


@pytest.mark.parametrize("name", ["chembl20_chiral.smi", "znp50k.smi"])
def test_shared_molecules_read_as_the_default_model_reads_them(shared_data, name):
    # Where the default model reads a molecule, the HMO rule at threshold 0
    # reads it too, with the same aromatic atoms but for a few rings written
    # with exocyclic double bonds (a quinoid six-ring of four π electrons is
    # stabilised; RDKit calls it aromatic too) and a nitrogen with no π
    # electron (no parameters).
    with open(shared_data(f"molecules/{name}")) as f:
        lines = [line.split()[0] for line in f if line.strip()][:1500]
    read, equal = 0, 0
    for smiles in lines:
        default = read_or_error(smiles, default_model())
        if isinstance(default, str):
            continue
        read += 1
        hmo = read_or_error(smiles, issue_hmo_model())
        assert not isinstance(hmo, str) or hmo == (
            "RuntimeError: hmo: missing parameters: no Van-Catledge parameters for N with 0 pi-electrons"), smiles
        equal += hmo == default
    assert equal >= 0.99 * read


def ids_left_out(text):
    return re.sub(r"\(\d+\)", "(…)", text)


@pytest.mark.parametrize("threshold", [0.0, 0.25])
def test_random_writings_of_shared_molecules_give_one_answer(shared_data, threshold):
    # Molecules of the shared sets written with their atoms in random orders
    # (aromatic marks kept) read under the HMO rule to one molecule, or to one
    # refusal (its text read without atom numbers), whatever the order.
    from test_aromatic_writings import random_writings

    rng = random.Random(f"108:{threshold}")
    chemistry_model = hmo_model(threshold, ValenceModel.smiles())
    tried = 0
    for name in ("chembl20_chiral.smi", "znp50k.smi"):
        with open(shared_data(f"molecules/{name}")) as f:
            lines = [line.split()[0] for line in f if line.strip()]
        aromatic = [s for s in rng.sample(lines, 1200) if re.search(r"[cnops]", s)][:300]
        for smiles in aromatic:
            first = outcome(smiles, chemistry_model)
            for text in random_writings(smiles, 3, seed=rng.random()):
                other = outcome(text, chemistry_model)
                tried += 1
                if isinstance(first, tuple):
                    assert isinstance(other, tuple) and (other[0], ids_left_out(other[1])) == (
                        first[0], ids_left_out(first[1])), (smiles, text)
                else:
                    assert not isinstance(other, tuple), (smiles, text, other)
                    assert Molecule.from_smiles(text, chemistry_model=chemistry_model).canonical_eq(
                        Molecule.from_smiles(smiles, chemistry_model=chemistry_model)), (smiles, text)
    assert tried >= 1500


@pytest.mark.parametrize("threshold", [0.0, 0.2])
@pytest.mark.parametrize("smiles", [
    "c1nc[nH]n1",  # 1,2,4-triazole
    "Cc1nc[nH]n1",
    "c1nnn[nH]1",  # tetrazole
    "c1ccc2[nH]nnc2c1",  # benzotriazole
    "O=c1[nH]c(N)nc2[nH]cnc12",  # guanine
    "CN1Cc2nc[nH]c2CC1c1ncno1",
    "c1cnc[nH]1",
    "c1cc[nH]c1",
])
def test_strict_hmo_reads_the_text_hydrogens_of_azoles(smiles, threshold):
    # Under the Strict aromatic tie-break a 4n reading with more N-H, which
    # the nitrogens' Coulomb terms stabilise, stands beside the 6-electron
    # one; the text's hydrogens decide between them, as MinElectronCount does,
    # and RDKit finds the same aromatic atoms and hydrogens.
    d = ChemistryModel.default()
    strict_hmo = model(AromaticityModel(scope=d.aromaticity.scope,
                                        rule=AromaticityRule.Hmo(stabilization_threshold=threshold),
                                        tie_break=AromaticityTieBreak.Strict), ValenceModel.smiles())
    got = Molecule.from_smiles(smiles, chemistry_model=strict_hmo)
    assert systems(got) == systems(Molecule.from_smiles(smiles, chemistry_model=hmo_model(threshold,
                                                                                         ValenceModel.smiles())))
    Chem = pytest.importorskip("rdkit.Chem")
    rdkit = Chem.MolFromSmiles(smiles)
    assert {a for s in got.aromatic_systems for a in s.atom_ids} == {a.GetIdx() for a in rdkit.GetAtoms()
                                                                    if a.GetIsAromatic()}
    assert [a.implicit_hydrogens.as_lit() for a in got.atoms] == [a.GetTotalNumHs() for a in rdkit.GetAtoms()]


def test_strict_reads_porphine_with_the_text_hydrogens():
    # Porphine's two written N-H fix the reading of its ring union.
    porphine = "c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3"
    got = Molecule.from_smiles(porphine, chemistry_model=strict_model(ValenceModel.smiles()))
    assert [len(s.atom_ids) for s in got.aromatic_systems] == [24]
    assert got.canonical_eq(Molecule.from_smiles(porphine, chemistry_model=default_model()))
