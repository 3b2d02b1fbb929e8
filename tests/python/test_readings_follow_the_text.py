"""Readings that follow the molecule, not its writing, and refusals that say why.

- Under the Clar rule, as under every other, a bond left unwritten between two lowercase atoms that no aromatic system
  holds reads single, as RDKit writes it (`-`): fluoranthene and its benzo derivatives, azulene. The sextets of one
  ring system are one aromatic system under either valence model, whatever the writing.
- A text that kekulises with default-valence hydrogens is read, never refused: a fused cyclopentadienide written in
  aromatic marks reads as its Kekulé form does, from every writing.
- A SMILES text whose resolution stays open says in its message what stopped it, also where that is only a search
  that gave up at its budget (the report's `left_open`).
"""

import pytest
from test_fused_unwritten_bonds import rdkit_writings, unwritten_writings
from test_tube_rings import aromatic_smiles, tube

from vesk import (
    AromaticityFailurePolicy,
    AromaticityModel,
    AromaticityResolveConfig,
    AromaticityRule,
    ChemistryModel,
    ContradictionError,
    Molecule,
    ResolveConfig,
    ResolveReport,
    StereoResolveConfig,
    UnderdeterminedError,
    ValenceModel,
)

D = ChemistryModel.default()
CLAR = AromaticityModel(scope=D.aromaticity.scope, rule=AromaticityRule.Clar(), tie_break=D.aromaticity.tie_break)
KEEP = ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
                     stereo=StereoResolveConfig())

# (model, resolve configuration) by name: the two readings under which the Clar rule reads fused benzenoids.
CLAR_READINGS = {
    "smiles-clar": (ChemistryModel(connectivity=D.connectivity, valence=ValenceModel.smiles(), aromaticity=CLAR,
                                   stereo=D.stereo), None),
    "typing-clar-keep": (ChemistryModel(connectivity=D.connectivity, valence=D.valence, aromaticity=CLAR,
                                        stereo=D.stereo), KEEP),
}

# (unwritten text, RDKit's text, atoms of the sextets): ring systems whose five- or seven-ring joins rings of
# lowercase atoms that no sextet holds together.
CLAR_FUSED = [
    pytest.param("c1ccc2c(c1)c1cccc3cccc2c13", "c1ccc2c(c1)-c1cccc3cccc-2c13", 12, id="fluoranthene"),
    pytest.param("c1ccc2c(c1)c1cccc3c1c2cc1ccccc13", "c1ccc2c(c1)-c1cccc3c1c-2cc1ccccc13", 18,
                 id="benzo[b]fluoranthene"),
    pytest.param("c1ccc2cc3c(cc2c1)c1cccc2cccc3c12", "c1ccc2cc3c(cc2c1)-c1cccc2cccc-3c12", 12,
                 id="benzo[k]fluoranthene"),
    pytest.param("c1ccc2cccc2cc1", "c1ccc2cccc-2cc1", 0, id="azulene"),
]


def read(text, reading):
    model, config = CLAR_READINGS[reading]
    return Molecule.from_smiles(text, chemistry_model=model, resolve_config=config)


def outcome(text, reading):
    """The molecule read, or the class of the error that refused the text."""
    try:
        return read(text, reading)
    except (ContradictionError, UnderdeterminedError) as e:
        return type(e)


def same(a, b):
    return a == b if isinstance(a, type) or isinstance(b, type) else a.canonical_eq(b)


@pytest.mark.parametrize("reading", CLAR_READINGS)
@pytest.mark.parametrize("unwritten, written, sextet_atoms", CLAR_FUSED)
def test_clar_reads_every_writing_as_one_molecule(unwritten, written, sextet_atoms, reading):
    first = outcome(written, reading)
    texts = [unwritten] + rdkit_writings(written, 6, len(written), False) + unwritten_writings(written, 6, len(written))
    for text in texts:
        assert same(outcome(text, reading), first), text


@pytest.mark.parametrize("reading", CLAR_READINGS)
@pytest.mark.parametrize("unwritten, written, sextet_atoms", CLAR_FUSED)
def test_the_sextets_of_one_ring_system_are_one_system(unwritten, written, sextet_atoms, reading):
    for text in (unwritten, written):
        m = read(text, reading)
        systems = [sorted(s.atom_ids) for s in m.aromatic_systems]
        assert [len(s) for s in systems] == ([sextet_atoms] if sextet_atoms else []), text
        # The bonds RDKit writes '-' (those no six-ring of aromatic atoms holds) are single and claim nothing.
        Chem = pytest.importorskip("rdkit.Chem")
        rd = Chem.MolFromSmiles(text)
        for bond in rd.GetBonds():
            ends = (bond.GetBeginAtomIdx(), bond.GetEndAtomIdx())
            if not bond.GetIsAromatic() and all(rd.GetAtomWithIdx(a).GetIsAromatic() for a in ends):
                b = m.bonds.of(*ends)
                assert b.order.as_lit() == 1 and not b.asdict()["constraints"], (text, ends)


@pytest.mark.parametrize("reading", CLAR_READINGS)
@pytest.mark.parametrize("smiles", [p.values[1] for p in CLAR_FUSED] + ["c1ccc2c(c1)ccc1ccccc12"])
def test_a_clar_reading_resolved_again_keeps_its_sextets(smiles, reading):
    # Phenanthrene under the SMILES valence too: its two outer sextets are one system of twelve atoms.
    model, config = CLAR_READINGS[reading]
    m = read(smiles, reading)
    if smiles == "c1ccc2c(c1)ccc1ccccc12":
        assert [len(s.atom_ids) for s in m.aromatic_systems] == [12]
    again = m.resolve(chemistry_model=model, resolve_config=config) if config else m.resolve(chemistry_model=model)
    assert again.molecule == m


# Writings of one fused cyclopentadienide, C15H9-, whose aromatic marks kekulise.
ANION = ["c1ccc3c1c2cccc4cccc3[c-]42", "c1cc2c(c1)c1cccc3cccc2[c-]31"]
ANION_KEKULE = "C1=CC2=C3C=CC=C4C=CC=C(C2=C1)[C-]43"


def formula(m):
    counts = {}
    for a in m.atoms:
        symbol = a.element.as_lit().symbol
        counts[symbol] = counts.get(symbol, 0) + 1
        counts["H"] = counts.get("H", 0) + a.implicit_hydrogens.as_lit()
    return counts, sum(a.charge.as_lit() for a in m.atoms)


ANION_MODELS = {
    "default": D,
    "smiles-valence": ChemistryModel(connectivity=D.connectivity, valence=ValenceModel.smiles(),
                                     aromaticity=D.aromaticity, stereo=D.stereo),
}


@pytest.mark.parametrize("name", ANION_MODELS)
def test_a_kekulisable_anion_reads_from_every_writing(name):
    model = ANION_MODELS[name]
    assert formula(Molecule.from_smiles(ANION_KEKULE, chemistry_model=model)) == ({"C": 15, "H": 9}, -1)
    first = Molecule.from_smiles(ANION[0], chemistry_model=model)
    assert formula(first) == ({"C": 15, "H": 9}, -1)
    texts = ANION + [w for text in ANION for w in rdkit_writings(text, 6, len(text), False)] + \
        unwritten_writings(ANION[0], 6, 1)
    for text in texts:
        assert Molecule.from_smiles(text, chemistry_model=model).canonical_eq(first), text


def test_a_nanotube_past_the_ring_budget_says_so():
    # A (5,5) tube of 1,000 atoms, 10 around and 100 long: its rings are past the budget of the ring search, for
    # every atom.
    text = aromatic_smiles(*tube(5, 50))
    with pytest.raises(UnderdeterminedError) as e:
        Molecule.from_smiles(text)
    assert str(e.value) == ("resolution underdetermined; left open: AtomId(0): the ring search stopped at its budget "
                            "before listing its rings; and 999 more")
    report = e.value.report
    assert isinstance(report, ResolveReport)
    assert len(report.left_open) == 1000
    assert report.left_open[0] == (0, "the ring search stopped at its budget before listing its rings")


def test_an_open_read_names_the_report():
    # The tube's rings past the ring search's budget, beside an iron(II) ion whose spin state atom typing leaves open.
    text = aromatic_smiles(*tube(5, 50)) + ".[Fe+2]"
    with pytest.raises(UnderdeterminedError) as e:
        Molecule.from_smiles(text, chemistry_model=D)
    message = str(e.value)
    assert "AtomId(1000) (3 candidates)" in message
    assert message.startswith("resolution underdetermined; left open: ")
    assert message != "resolution underdetermined; left open: "
    # Every reason of the report is named in the message.
    for atom, reason in e.value.report.left_open:
        assert reason in message
