"""The README, run: every block of the tour prints the lines its `# ->` comments give; every row of the table of
differences from RDKit holds (the vesk side always, the RDKit side where RDKit is installed); every row of the limits
table and every line of docs/limits.md quotes the numbers of the code.

When a budget changes, its docs/limits.md line, its README row and their entries in LIMITS and TABLE_LIMITS below change
together. An entry names the values of `_vesk_native_testing.budgets()` the line must quote (the constants of the code,
gathered there) and, where a small input reaches the budget at once, that input: the line must quote the error it
raises, with capital letters standing for the numbers that vary (`MemoryError("... over N atoms ...")`). Every other
figure a line or row writes is listed in FIGURES with the benchmark that measures it, and the outcomes the figures name
(an error past a budget, an answer within it, one text per molecule) are checked on their inputs where they run in a
second or two.
"""

import collections
import io
import logging
import pathlib
import random
import re
import sys

import pytest

import vesk
from vesk import (
    AromaticityFailurePolicy,
    AromaticityModel,
    AromaticityResolveConfig,
    AromaticityRule,
    AromaticityTieBreak,
    CanonicalizeLevel,
    ChemistryModel,
    ContradictionError,
    ElementScope,
    HashedFingerprintConfig,
    InvalidStructureError,
    Molecule,
    ModelConversionError,
    ParseError,
    Reaction,
    RefinementRounds,
    ResolveConfig,
    SmilesIoConfig,
    Solution,
    StereoResolveConfig,
    StructuralFingerprintConfig,
    SubgraphIsomorphismAlgorithm,
    SubstructureMatchAlgorithm,
    SubstructureSearchConfig,
    ValenceModel,
    ValenceTieBreak,
)

from doc_blocks import assert_block_prints_what_it_says, python_blocks

# The benchmarks build the large inputs some limits are checked on.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
TEXT = README.read_text(encoding="utf-8")
LIMITS_DOC = README.parent / "docs" / "limits.md"
LIMITS_TEXT = LIMITS_DOC.read_text(encoding="utf-8")


def section(title):
    start = TEXT.index(f"\n## {title}\n")
    end = TEXT.find("\n## ", start + 1)
    return TEXT[start:end if end != -1 else len(TEXT)]


def smi(text):
    return Molecule.from_smiles(text)


# ---------------------------------------------------------------- the tour


def tour_blocks():
    """(title, code) of each Python block of the tour; the title is the bold lead of the paragraph before it."""
    return python_blocks(section("A tour"))


TOUR = tour_blocks()


def test_every_python_block_of_the_readme_is_in_the_tour():
    assert TOUR and TEXT.count("```python") == len(TOUR)


@pytest.mark.parametrize("title, code", TOUR, ids=[t for t, _ in TOUR])
def test_tour_block_prints_what_it_says(title, code):
    assert_block_prints_what_it_says(code, f"README.md ({title})")


def test_the_package_docstring_names_a_starting_point_and_its_example_runs():
    """`help(vesk)` shows the package docstring: it names `Molecule.from_smiles` and the README, and its example
    prints what it says."""
    import doctest

    doc = vesk.__doc__
    assert "`Molecule.from_smiles`" in doc and "README" in doc
    test = doctest.DocTestParser().get_doctest(doc, {}, "vesk", None, 0)
    assert test.examples
    out = io.StringIO()
    runner = doctest.DocTestRunner()
    runner.run(test, out=out.write)
    assert runner.failures == 0, out.getvalue()


# ---------------------------------------------------------------- how vesk differs from RDKit


def table_rows():
    """{first cell: whole row} of the table of differences."""
    rows = {}
    for line in section("How vesk differs from RDKit").splitlines():
        if line.startswith("|") and not line.startswith("|---"):
            first = line.strip("|").split("|")[0].strip()
            if first != "difference":
                rows[first] = line
    return rows


def rd():
    chem = pytest.importorskip("rdkit.Chem")
    pytest.importorskip("rdkit.RDLogger").DisableLog("rdApp.*")
    return chem


def rd_canonical(text):
    chem = rd()
    return chem.MolToSmiles(chem.MolFromSmiles(text))


def rd_matches(pattern, host):
    chem = rd()
    return chem.MolFromSmiles(host).HasSubstructMatch(chem.MolFromSmiles(pattern))


MORGAN = HashedFingerprintConfig.Morgan(radius=2)
# A benzene ring whose atoms leave hydrogens and charges open, as in the tour.
OPEN_RING = Molecule.parse('{:atoms ["C" "C" "C" "C" "C" "C"]'
                           ' :bonds [[0 1 "1"] [1 2 "1"] [2 3 "1"] [3 4 "1"] [4 5 "1"] [5 0 "1"]]'
                           ' :aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "*"}]}')


def kekule(kekule_text, aromatic_text):
    m = smi(kekule_text)
    assert len(m.aromatic_systems) == 0
    assert not m.canonical_eq(smi(aromatic_text))


def kekule_rd(kekule_text, aromatic_text):
    assert rd_canonical(kekule_text) == rd_canonical(aromatic_text)
    # The way out the README gives: RDKit's own SMILES of the Kekulé text is aromatic.
    assert [len(s.atom_ids) for s in smi(rd_canonical(kekule_text)).aromatic_systems] == [6]


def explicit_hydrogens(text, without):
    m = smi(text)
    assert [a.element.as_lit().symbol for a in m.atoms] == ["H", "C", "C", "O"]
    assert not m.canonical_eq(smi(without))


def same_rd(text, other, *_):
    assert rd_canonical(text) == rd_canonical(other)


def atom_maps(mapped, plain, _rd_getter):
    assert smi(mapped) == smi(plain)


def atom_maps_rd(mapped, _plain, getter):
    assert getter == "GetAtomMapNum()"
    assert [a.GetAtomMapNum() for a in rd().MolFromSmiles(mapped).GetAtoms()] == [1, 2]


VESK_ERRORS = tuple(getattr(vesk, n) for n in dir(vesk) if n.endswith("Error") and isinstance(getattr(vesk, n), type))


def refused(*texts):
    for text in texts:
        with pytest.raises(VESK_ERRORS):
            smi(text)


def read_all_rd(*texts):
    for text in texts:
        assert rd().MolFromSmiles(text) is not None, text


def dative_lenient(text, config):
    with pytest.raises(ParseError):
        smi(text)
    assert config == "SmilesIoConfig.lenient()"
    m = Molecule.from_smiles(text, io_config=SmilesIoConfig.lenient())
    assert repr(m) == "Molecule(atoms=2, bonds=0, dative_bonds=1)"


def dative_rd(text, _config):
    assert [str(b.GetBondType()) for b in rd().MolFromSmiles(text).GetBonds()] == ["DATIVE"]


def unescaped(cell_text):
    return cell_text.replace("\\|", "|")


def name_after_space(named, cx_text, position):
    m = smi(named)
    assert m == smi("C") and m.atoms[0].implicit_hydrogens.as_lit() == 4
    for separator in ("\t", "\n", "\r\n", "\x0c"):
        assert smi(named.replace(" ", separator)) == m
    with pytest.raises(ParseError) as e:
        smi(unescaped(cx_text))
    assert position in str(e.value) and "CXSMILES" in str(e.value)
    # Any whitespace before the block: refused at the block after a space, tab or line break, at the first character
    # the SMILES does not take otherwise.
    for whitespace in ("\t", "\n", "\x0c", "  ", " \t", " \x0b", " \x1f", " \xa0", " \u2003", "\x0b", "\u3000"):
        with pytest.raises(ParseError) as e:
            smi(unescaped(cx_text).replace(" ", whitespace))
        assert "CXSMILES" in str(e.value) or str(e.value) == "Invalid token at position 1", repr(whitespace)


def name_after_space_rd(_named, text, _position):
    atoms = rd().MolFromSmiles(unescaped(text)).GetAtoms()
    assert [(a.GetNumRadicalElectrons(), a.GetTotalNumHs()) for a in atoms] == [(1, 3)]


def error_position(text, ours, _theirs):
    with pytest.raises(ParseError) as e:
        smi(text)
    assert re.search(r"position (\d+)", str(e.value)).group(1) == ours.removeprefix("position ")


def error_position_rd(text, _ours, theirs):
    chem = rd()
    from rdkit import RDLogger, rdBase

    # RDKit reports the position only in its log: route the log here for the one call.
    out = io.StringIO()
    logger = logging.getLogger("rdkit")
    handler, propagate = logging.StreamHandler(out), logger.propagate
    logger.addHandler(handler)
    logger.propagate = False
    rdBase.LogToPythonLogger()
    RDLogger.EnableLog("rdApp.error")
    try:
        assert chem.MolFromSmiles(text) is None
    finally:
        rdBase.LogToCppStreams()
        RDLogger.DisableLog("rdApp.*")
        logger.removeHandler(handler)
        logger.propagate = propagate
    assert f"around {theirs}:" in out.getvalue()


def oxo_acid(text, _separated):
    m = smi(text)
    assert [a.charge.as_lit() for a in m.atoms] == [0] * 5
    assert sum(b.order.as_lit() for b in m.bonds) == 7


def exact_hydrogens(pattern, host):
    assert smi(pattern).substructure_matches(smi(host)) == []
    # The same host read with the pattern's hydrogen count: found.
    assert len(smi(pattern).substructure_matches(smi(host + ".C=O"))) == 1


def found_rd(pattern, host):
    assert rd_matches(pattern, host)


def receiver_is_pattern(call, _rd_call):
    carbonyl, acetone = Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "2"]]}'), smi("CC(C)=O")
    assert len(eval(call, {"carbonyl": carbonyl, "acetone": acetone})) == 1
    assert eval(call, {"carbonyl": acetone, "acetone": carbonyl}) == []


def receiver_is_pattern_rd(_call, rd_call):
    chem = rd()
    carbonyl, acetone = chem.MolFromSmiles("C=O"), chem.MolFromSmiles("CC(C)=O")
    assert len(eval(rd_call, {"carbonyl": carbonyl, "acetone": acetone})) == 1
    assert eval(rd_call, {"carbonyl": acetone, "acetone": carbonyl}) == ()


def two_carbons(bond):
    return Molecule.parse('{:atoms ["C" "C"] :bonds [[0 1 "%s"]]}' % bond)


def single_bond_pattern(single, host, not_aromatic, _rd_pattern):
    assert len(two_carbons(single).substructure_matches(smi(host))) == 12
    assert two_carbons(not_aromatic).substructure_matches(smi(host)) == []
    assert len(two_carbons("1#a").substructure_matches(smi(host))) == 12
    # Outside aromatic systems "1" and "1#a!" agree, and "1#a" finds nothing.
    assert [len(two_carbons(b).substructure_matches(smi("CC"))) for b in (single, not_aromatic, "1#a")] == [2, 2, 0]


def single_bond_pattern_rd(_single, host, _not_aromatic, rd_pattern):
    chem = rd()
    assert chem.MolFromSmiles(host).GetSubstructMatches(chem.MolFromSmiles(rd_pattern)) == ()


def whole_system(pattern, host):
    assert smi(pattern).substructure_matches(smi(host)) == []
    assert OPEN_RING.substructure_matches(smi(host)) == []
    assert len(OPEN_RING.substructure_matches(smi("c1ccccc1C"))) == 12


def lone_pair_first(first, same, other, _hydrogen):
    assert smi(first).canonical_eq(smi(same)) and not smi(first).canonical_eq(smi(other))
    # A hydrogen written at a centre written first goes the same way, in both toolkits.
    assert smi("[C@H](C)(O)c1ccccc1").canonical_eq(smi("C[C@@H](O)c1ccccc1"))


def kept_marks(amine, unmarked_amine, centre, unmarked_centre):
    assert not smi(amine).canonical_eq(smi(unmarked_amine))
    assert not smi(amine).canonical_eq(smi(amine.replace("@@", "@")))
    for level, same in [("Constitution", True), ("Structure", False), ("Full", False)]:
        assert smi(centre).canonical_eq_by(smi(unmarked_centre), getattr(CanonicalizeLevel, level)) == same, level


def kept_marks_rd(amine, unmarked_amine, centre, unmarked_centre):
    assert rd_canonical(amine) == rd_canonical(unmarked_amine)
    assert rd_canonical(centre) == rd_canonical(unmarked_centre)


def lone_pair_first_rd(first, same, other, _hydrogen):
    assert rd_canonical(first) == rd_canonical(other) != rd_canonical(same)
    assert rd_canonical("[C@H](C)(O)c1ccccc1") == rd_canonical("C[C@@H](O)c1ccccc1")


def dashed_bond(text):
    m = smi(text)
    assert [len(s.atom_ids) for s in m.aromatic_systems] == [10]
    members = set(m.aromatic_systems[0].atom_ids)
    dashed = [b for b in m.bonds if sorted(b.atom_ids) == [3, 7]]  # the ring closure written -2
    assert len(dashed) == 1 and set(dashed[0].atom_ids) <= members
    assert smi(text).canonical_eq(smi(text.replace("-", "")))


def dashed_bond_rd(text):
    m = rd().MolFromSmiles(text)
    assert all(a.GetIsAromatic() for a in m.GetAtoms())
    assert not m.GetBondBetweenAtoms(3, 7).GetIsAromatic()
    assert rd_canonical(text.replace("-", "")) == text


def empty_environment(text, count, _theirs):
    assert len(smi(text).counted_hashed_fingerprint(config=MORGAN).entries) == int(count)


def empty_environment_rd(text, count, theirs):
    from rdkit.Chem import rdFingerprintGenerator

    ours = dict(smi(text).counted_hashed_fingerprint(config=MORGAN).entries)
    got = rdFingerprintGenerator.GetMorganGenerator(radius=2).GetSparseCountFingerprint(
        rd().MolFromSmiles(text)).GetNonzeroElements()
    assert len(got) == int(theirs)
    extra = {k: n for k, n in ours.items() if k not in got}
    assert list(extra.values()) == [1] and all(ours[k] == n for k, n in got.items())


def morgan_counts(text, radius=2):
    config = HashedFingerprintConfig.Morgan(radius=radius)
    return dict(smi(text).counted_hashed_fingerprint(config=config).entries)


def rd_morgan_counts(text, radius=2):
    from rdkit.Chem import rdFingerprintGenerator

    generator = rdFingerprintGenerator.GetMorganGenerator(radius=radius)
    return generator.GetSparseCountFingerprint(rd().MolFromSmiles(text)).GetNonzeroElements()


def morgan_invariants(big_ring, azulene):
    # A CH2 of a 23-atom ring has the first-round identifier of a chain's CH2; one of a 22-atom ring does not.
    chain = set(morgan_counts("CCC", radius=0))
    assert set(morgan_counts(big_ring, radius=0)) <= chain
    assert not set(morgan_counts(big_ring.replace("CC1", "C1"), radius=0)) <= chain
    assert morgan_counts(azulene) == morgan_counts(azulene.replace("-", ""))


def morgan_invariants_rd(big_ring, azulene):
    assert morgan_counts(big_ring) != rd_morgan_counts(big_ring)
    smaller = big_ring.replace("CC1", "C1")
    assert morgan_counts(smaller) == rd_morgan_counts(smaller)
    m = rd().MolFromSmiles(azulene)
    assert not m.GetBondBetweenAtoms(3, 7).GetIsAromatic()
    assert morgan_counts(azulene) != rd_morgan_counts(azulene)


def redundant_environments(lactam, octanol, ours_lactam, ours_octanol, theirs_lactam, theirs_octanol, _option):
    for text, radius, ours, theirs in ((lactam, 3, ours_lactam, theirs_lactam), (octanol, 4, ours_octanol,
                                                                                    theirs_octanol)):
        counts = morgan_counts(text, radius=radius)
        assert int(ours) in counts and int(theirs) not in counts


def redundant_environments_rd(lactam, octanol, ours_lactam, ours_octanol, theirs_lactam, theirs_octanol, option):
    from rdkit.Chem import rdFingerprintGenerator

    assert option == "includeRedundantEnvironments=True"
    for text, radius, ours, theirs in ((lactam, 3, ours_lactam, theirs_lactam), (octanol, 4, ours_octanol,
                                                                                    theirs_octanol)):
        default = rd_morgan_counts(text, radius=radius)
        assert int(theirs) in default and int(ours) not in default
        # Refining every atom in every round, RDKit gives vesk's identifier, among those of the repeated environments.
        generator = rdFingerprintGenerator.GetMorganGenerator(radius=radius, includeRedundantEnvironments=True)
        refined = generator.GetSparseCountFingerprint(rd().MolFromSmiles(text)).GetNonzeroElements()
        assert int(ours) in refined and set(morgan_counts(text, radius=radius)) <= set(refined)
        # Up to the radius before, the default generator gives vesk's identifiers and counts on this molecule.
        assert all(rd_morgan_counts(text, radius=r) == morgan_counts(text, radius=r) for r in range(radius))


def stereo_mark_refused(text, kind, message):
    with pytest.raises(ContradictionError) as e:
        smi(text)
    assert type(e.value).__name__ == kind and str(e.value) == message
    smi(text.replace("@", ""))


def mark_dropped_rd(text, *_):
    chem = rd()
    assert "@" not in chem.MolToSmiles(chem.MolFromSmiles(text))


def metal_refused(text, kind, message):
    with pytest.raises(ContradictionError) as e:
        smi(text)
    assert type(e.value).__name__ == kind and str(e.value) == message


def read_rd(text, *_):
    assert rd().MolFromSmiles(text) is not None


def bridge_and_cage_refused(bridge, kind, bridge_message, cage, cage_message):
    for text, message in ((bridge, bridge_message), (cage, cage_message)):
        with pytest.raises(ContradictionError) as e:
            smi(text)
        assert type(e.value).__name__ == kind and str(e.value) == message


def bridge_and_cage_rd(bridge, _kind, _bridge_message, cage, _cage_message):
    for text in (bridge, cage):
        assert rd().MolFromSmiles(text) is None, text


def colon_refused(ring, chain, kind, message, bracket):
    for text in (ring, chain, bracket):
        with pytest.raises(ContradictionError) as e:
            smi(text)
        position = message if text != bracket else message.replace("position 1", f"position {len(bracket) - 2}")
        assert type(e.value).__name__ == kind and str(e.value).startswith(position + "; discharge: ")
    assert smi("c1ccccc1").canonical_eq(smi(ring.replace(":", "").lower()))


def colon_rd(ring, chain, kind, message, bracket):
    assert rd_canonical(ring) == rd_canonical(bracket) == "c1ccccc1"
    assert rd().MolFromSmiles(chain) is not None


def colon_one_refused(ring, chain, kind, message):
    for text in (ring, chain):
        with pytest.raises(ContradictionError) as e:
            smi(text)
        position = message if text == ring else message.replace("position 2", "position 1")
        assert type(e.value).__name__ == kind and str(e.value).startswith(position + "; aromaticity inconsistency: ")


def colon_one_rd(ring, chain, *_):
    assert rd_canonical(ring) == "c1ccccc1"
    assert rd().MolFromSmiles(chain) is None


def dative_mark_refused(thioether, config, kind, message, acceptor):
    lenient = SmilesIoConfig.lenient()
    assert config == "lenient syntax"
    for text, cause in ((thioether, message), (acceptor, None)):
        with pytest.raises(ContradictionError) as e:
            Molecule.from_smiles(text, io_config=lenient)
        assert type(e.value).__name__ == kind
        if cause is not None:
            assert str(e.value).startswith(cause + "; stereo inconsistency: ")
        else:
            assert "so the configuration cannot be kept; write it without '@'; " in str(e.value)
        Molecule.from_smiles(text.replace("@", ""), io_config=lenient)


def dative_mark_rd(thioether, _config, _kind, _message, acceptor):
    chem = rd()
    for text in (thioether, acceptor):
        assert "@" not in chem.MolToSmiles(chem.MolFromSmiles(text))


def bare_end_refused(*texts_and_message):
    *texts, kind, message = texts_and_message
    for text in texts:
        with pytest.raises(ModelConversionError) as e:
            smi(text)
        bond = 1 if text == "CC(/C)=C" else 0
        assert type(e.value).__name__ == kind and str(e.value) == message.replace("bond 0", f"bond {bond}")


def bare_end_rd(*texts_and_message):
    *texts, _kind, _message = texts_and_message
    chem = rd()
    for text in texts:
        assert chem.MolToSmiles(chem.MolFromSmiles(text)) == rd_canonical(text.replace("/", ""))


def ring_label_refused(text, kind, message, _theirs):
    with pytest.raises(ParseError) as e:
        smi(text)
    assert type(e.value).__name__ == kind and str(e.value) == message


def ring_label_rd(text, _kind, _message, theirs):
    assert rd_canonical(text) == theirs


def repeated_map_rd(text, *_):
    assert rd_reaction(text).GetNumReactantTemplates() == 1


def no_system(phosphinine, borabenzene, tellurophene, config):
    assert config == "SmilesIoConfig.lenient()"
    lenient = SmilesIoConfig.lenient()
    for m in (smi(phosphinine), smi(borabenzene), Molecule.from_smiles(tellurophene, io_config=lenient)):
        assert list(m.aromatic_systems) == []
        assert sorted({b.order.as_lit() for b in m.bonds}) == [1, 2]


def no_system_rd(phosphinine, borabenzene, tellurophene, _config):
    for text in (phosphinine, borabenzene, tellurophene):
        m = rd().MolFromSmiles(text)
        assert all(a.GetIsAromatic() for a in m.GetAtoms())


def pentavalent(text, separated):
    m = smi(text)
    nitrogen = m.atoms[1]
    assert nitrogen.element.as_lit().symbol == "N" and nitrogen.charge.as_lit() == 0
    assert sum(b.order.as_lit() for b in m.bonds if 1 in b.atom_ids) == 5
    assert not m.canonical_eq(smi(separated))


def pentavalent_rd(text, separated):
    assert rd_canonical(text) == rd_canonical(separated)


def reaction_refused(text, kind, message, *_):
    with pytest.raises(ModelConversionError) as e:
        Reaction.from_reaction_smiles(text)
    assert type(e.value).__name__ == kind and str(e.value) == message


def rd_reaction(text):
    from rdkit.Chem import rdChemReactions

    rd()
    return rdChemReactions.ReactionFromSmarts(text, useSmiles=True)


def agents_rd(text, *_):
    assert rd_reaction(text).GetNumAgentTemplates() == 1


def whole_sides(text, radical, host, _product):
    r = Reaction.from_reaction_smiles(text)
    carbon = r.lhs.atoms[0]
    assert radical == "[CH2]" and carbon.implicit_hydrogens.as_lit() == 2
    assert carbon.unpaired_electrons.count.as_lit() == 1
    assert list(smi(host).react(r)) == []


def whole_sides_rd(text, _radical, host, product):
    from rdkit.Chem import rdChemReactions

    chem = rd()
    products = rdChemReactions.ReactionFromSmarts(text, useSmiles=True).RunReactants((chem.MolFromSmiles(host),))
    assert [chem.MolToSmiles(p[0]) for p in products] == [product]


def hueckel_unions(text):
    m = smi(text)
    assert [(len(s.atom_ids), sum(s.electrons.as_lit())) for s in m.aromatic_systems] == [(13, 14)]
    assert not any(a.unpaired_electrons.count.as_lit() for a in m.atoms)


def hueckel_unions_rd(text):
    assert sum(a.GetIsAromatic() for a in rd().MolFromSmiles(text).GetAtoms()) == 10


def exocyclic(both, pyridine, imine):
    assert [len(smi(t).aromatic_systems) for t in (both, pyridine, imine)] == [0, 1, 1]
    assert [len(s.atom_ids) for s in smi(pyridine).aromatic_systems] == [6]


def exocyclic_rd(both, pyridine, imine):
    aromatic = [sum(a.GetIsAromatic() for a in rd().MolFromSmiles(t).GetAtoms()) for t in (both, pyridine, imine)]
    assert aromatic == [6, 0, 6]


def clar_fused(text, _rule, _error, _keep):
    d = ChemistryModel.default()
    clar = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,
                          aromaticity=AromaticityModel(scope=ElementScope.Any(), rule=AromaticityRule.Clar()))
    with pytest.raises(ContradictionError, match="^aromaticity inconsistency: "):
        Molecule.from_smiles(text, chemistry_model=clar)
    keep = ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
                         stereo=StereoResolveConfig())
    kept = Molecule.from_smiles(text, chemistry_model=clar, resolve_config=keep)
    assert [len(s.atom_ids) for s in kept.aromatic_systems] == [6]


def clar_fused_rd(text, *_):
    assert sum(a.GetIsAromatic() for a in rd().MolFromSmiles(text).GetAtoms()) == 10


def no_smarts(writer, _rd_reader, _rd_writer):
    import vesk

    assert not [n for n in dir(vesk) if "smarts" in n.lower()]
    assert [n for n in dir(Molecule) if "smarts" in n.lower() or "smiles" in n.lower()] == ["from_smiles"]
    assert Molecule.parse(getattr(smi("CCO"), writer)()) == smi("CCO")


def no_smarts_rd(_writer, reader, writer):
    chem = rd()
    assert hasattr(chem, reader) and hasattr(chem, writer)


def aromatic_mark_refused(aromatic, kekule, few, ring, contradiction, conversion, message, few_message):
    with pytest.raises(ContradictionError) as e:
        smi(aromatic)
    assert type(e.value).__name__ == contradiction and str(e.value) == message
    # The Kekulé writing keeps its centre on the sulfur.
    assert [s.site_id for s in smi(kekule).stereo_atoms] == [1]
    for text, atom in ((few, 1), (ring, 3)):
        with pytest.raises(ModelConversionError) as e:
            smi(text)
        assert type(e.value).__name__ == conversion
        assert str(e.value) == few_message.replace("atom 1", f"atom {atom}")


def aromatic_mark_rd(aromatic, kekule, few, ring, *_):
    chem = rd()
    for text in (aromatic, kekule, few, ring):
        assert "@" not in chem.MolToSmiles(chem.MolFromSmiles(text))
    # The sulfur is found as a possible centre, its configuration unspecified.
    found = [(s.centeredOn, s.specified) for s in chem.FindPotentialStereo(chem.MolFromSmiles(aromatic))]
    assert found == [(1, chem.StereoSpecified.Unspecified)]


def allene_refused(text, kind, message, *allenal):
    for mark in ("@", "@@"):
        with pytest.raises(ModelConversionError) as e:
            smi(text.replace("@", mark))
        assert type(e.value).__name__ == kind and str(e.value) == message
    # The allene marks of their own are dropped: both read as the unmarked allene.
    first, second, plain = allenal
    assert smi(first) == smi(second) == smi(plain)
    assert not smi(first).stereo_atoms and not smi(first).stereo_bonds


def allene_rd(text, _kind, _message, *allenal):
    for written in (text, *allenal):
        mark_dropped_rd(written)


def other_marks_dropped(*texts):
    sp1, sp2, plain, *pairs = texts
    assert smi(sp1) == smi(sp2) == smi(plain)
    for first, second in zip(pairs[::2], pairs[1::2]):
        assert smi(first) == smi(second) == smi(first.replace("@TB1", "").replace("@OH1", ""))


def other_marks_rd(sp1, sp2, *_):
    assert rd_canonical(sp1) != rd_canonical(sp2)


def hydrogen_on_metal_nitrogen(text, _formula):
    m = smi(text)
    assert [a.implicit_hydrogens.as_lit() for a in m.atoms] == [1, 3, 1, 3, 0, 0, 0]
    assert len(m.dative_bonds) == 0


def hydrogen_on_metal_nitrogen_rd(text, formula):
    chem = rd()
    from rdkit.Chem.rdMolDescriptors import CalcMolFormula

    rdm = chem.MolFromSmiles(text)
    assert CalcMolFormula(rdm) == formula
    assert rdm.GetAtomWithIdx(2).GetTotalNumHs() == 0
    assert [b.GetBondType() for b in rdm.GetAtomWithIdx(2).GetBonds()].count(chem.BondType.DATIVE) == 1


def fingerprint_screens(structural, pattern, cut, benzene, bit):
    from vesk import StructuralFingerprintConfig

    pat, host = Molecule.parse(cut), smi(benzene)
    assert len(pat.substructure_matches(host)) == 12
    for max_bonds in (0, 1, 3):
        config = StructuralFingerprintConfig(max_bonds=max_bonds)
        assert getattr(pat, structural)(config=config).is_subset(getattr(host, structural)(config=config))
    mine, theirs = getattr(pat, pattern)(), getattr(host, pattern)()
    assert not mine.is_subset(theirs)
    assert [i for i in range(mine.width) if mine[i] and not theirs[i]] == [int(bit)]


def fingerprint_screens_rd(*_):
    chem = rd()
    from rdkit import DataStructs

    benzene = chem.MolFromSmiles("c1ccccc1")
    cut = chem.PathToSubmol(benzene, [0])
    assert benzene.HasSubstructMatch(cut)
    assert DataStructs.AllProbeBitsMatch(chem.PatternFingerprint(cut), chem.PatternFingerprint(benzene))


Row = collections.namedtuple("Row", "id inputs vesk rdkit")

# Keyed by the row's first cell; every input must appear in the row as written.
ROWS = {
    "Kekulé text is not aromatised":
        Row("kekule", ("C1=CC=CC=C1", "c1ccccc1"), kekule, kekule_rd),
    "Explicit hydrogens stay atoms":
        Row("explicit-hydrogens", ("[H]C(C)=O", "CC=O"), explicit_hydrogens, same_rd),
    "Atom maps are not kept on molecules":
        Row("atom-maps", ("[CH3:1][OH:2]", "CO", "GetAtomMapNum()"), atom_maps, atom_maps_rd),
    "Some SMILES is refused":
        Row("refused", ("*C", "[HH]", "C/[C]=C/C"), refused, read_all_rd),
    "Dative bonds `->` need the lenient syntax":
        Row("dative", ("N->[Cu]", "SmilesIoConfig.lenient()"), dative_lenient, dative_rd),
    "Text after a space, tab or line break is a name; a CX block after any whitespace is refused":
        Row("cx-name", ("C methane", "C \\|^1:0\\|", "position 2"), name_after_space, name_after_space_rd),
    "Error positions count bytes from 0":
        Row("error-position", ("CC)C", "position 2", "position 3"), error_position, error_position_rd),
    "Halogen oxo acids stay neutral":
        Row("oxo-acid", ("OCl(=O)(=O)=O", "[O-][Cl+3]([O-])([O-])O"), oxo_acid, same_rd),
    "A SMILES pattern carries exact hydrogen counts and charges":
        Row("exact-hydrogens", ("C=O", "CC(C)=O"), exact_hydrogens, found_rd),
    "The receiver is the pattern; swapped, a search quietly finds nothing":
        Row("receiver", ("carbonyl.substructure_matches(acetone)", "acetone.GetSubstructMatches(carbonyl)"),
            receiver_is_pattern, receiver_is_pattern_rd),
    'A text-notation bond `"1"` also matches bonds inside aromatic systems':
        Row("single-bond", ("1", "c1ccccc1", "1#a!", "CC"), single_bond_pattern, single_bond_pattern_rd),
    "An aromatic ring pattern matches a whole aromatic system of its own size":
        Row("whole-system", ("c1ccccc1", "c1ccc2ccccc2c1"), whole_system, found_rd),
    "A stereo centre written first takes its lone pair first, as `[C@H]` does its hydrogen":
        Row("lone-pair", ("[S@](C)(=O)c1ccccc1", "C[S@@](=O)c1ccccc1", "C[S@](=O)c1ccccc1", "[C@H]"),
            lone_pair_first, lone_pair_first_rd),
    "Stereo marks stay on amine nitrogen and on centres that are not stereogenic":
        Row("kept-marks", ("C[N@@](CC)CCC", "CN(CC)CCC", "C[C@H](C)C", "CC(C)C"), kept_marks, kept_marks_rd),
    "An aromatic system holds every bond between its atoms, a bond written `-` too":
        Row("dashed-bond", ("c1ccc2cccc-2cc1",), dashed_bond, dashed_bond_rd),
    "Bond-free atoms add one Morgan identifier (their shared empty environment)":
        Row("empty-environment", ("CC(=O)[O-].[Na+]", "10", "9"), empty_environment, empty_environment_rd),
    ("Morgan invariants: ring atoms are those of rings of at most 22 atoms, "
     "every bond of an aromatic system is aromatic"):
        Row("morgan-invariants", ("C1CCCCCCCCCCCCCCCCCCCCCC1", "c1ccc2cccc-2cc1"), morgan_invariants,
            morgan_invariants_rd),
    "Morgan identifiers from radius 3 on: every atom is refined in every round":
        Row("redundant-environments", ("O=C1CC(c2ccccc2)N1", "CCCCC(O)CCC", "2491566905", "772959103", "3367442183",
                                       "125923968", "includeRedundantEnvironments=True"),
            redundant_environments, redundant_environments_rd),
    ("`structural_fingerprint` screens substructures; `pattern_fingerprint` only patterns that hold whole aromatic "
     "systems, or none of whose bonds lie in a host's system"):
        Row("fingerprint-screens", ("structural_fingerprint", "pattern_fingerprint",
                                    '{:atoms ["C#i=#c0#h#n0#u0#s" "C#i=#c0#h#n0#u0#s"] :bonds [[0 1 "1#c0#u0#s"]]}',
                                    "c1ccccc1", "778"),
            fingerprint_screens, fingerprint_screens_rd),
    "A metal with more bonds than its valence table allows is refused":
        Row("metal", ("Cl[Ti](Cl)(Cl)(Cl)(Cl)Cl", "ContradictionError",
                      "no matching valence state for AtomId(1) (element Ti, charge 0): the valence table has no state "
                      "for 6 bonds"), metal_refused, read_rd),
    "A hydrogen bonded to two atoms, or a boron with five or six connections, is refused by the valence table":
        Row("bridge-and-cage", ("O=C[O-][H]OC=O", "ContradictionError",
                                "no matching valence state for AtomId(3) (element H, charge 0): the valence table has "
                                "no state for 2 bonds",
                                "[BH-]123[BH]45[BH]16[BH]27[BH]35[BH-]467",
                                "no matching valence state for AtomId(0) (element B, charge -1): the valence table has "
                                "no state for 4 bonds and 1 hydrogen"),
            bridge_and_cage_refused, bridge_and_cage_rd),
    "`:` between atoms written in upper case is refused":
        Row("colon", ("C:1:C:C:C:C:C1", "C:C", "ContradictionError",
                      "':' at position 1 is an aromatic bond between atoms written in upper case, which are not "
                      "aromatic: write aromatic atoms in lower case, or a single or double bond",
                      "[CH]1:[CH]:[CH]:[CH]:[CH]:[CH]:1"),
            colon_refused, colon_rd),
    "`:` next to one atom written in upper case is refused alike":
        Row("colon-one", ("C1:c:c:c:c:c:1", "C:c", "ContradictionError",
                          "':' at position 2 is an aromatic bond next to an atom written in upper case, which is not "
                          "aromatic: write aromatic atoms in lower case, or a single or double bond"),
            colon_one_refused, colon_one_rd),
    "A stereo mark is refused where the stereo frame cannot hold a dative bond's ligand":
        Row("dative-mark", ("C[S@](CC)->[Pt](Cl)(Cl)Cl", "lenient syntax", "ContradictionError",
                            "'@' at position 3 marks a centre with two lone pairs, one given across a dative bond: "
                            "its stereo frame holds one lone pair, so the configuration cannot be kept; write it "
                            "without '@'", "Cl[Zn@](Cl)(<-N)<-O"),
            dative_mark_refused, dative_mark_rd),
    "A cis/trans mark at a double bond with a bare end is refused":
        Row("bare-end", ("C/C=C", "CC(/C)=C", "C/C=O", "ModelConversionError",
                         "directional bond 0 not adjacent to a stereogenic double bond"),
            bare_end_refused, bare_end_rd),
    "A tetrahedral mark on a carbon with three neighbours and no hydrogen is refused":
        Row("tetrahedral-mark", ("O=[C@@](C)CC", "ContradictionError",
                                 "stereo inconsistency: tetrahedral stereo constraint at atom AtomId(1) cannot be "
                                 "realized"),
            stereo_mark_refused, mark_dropped_rd),
    "A tetrahedral mark on an aromatic atom, or on an atom with fewer than three neighbours, is refused":
        Row("aromatic-mark", ("[O-][s@+]1cccc1C", "[O-][S@+]1C=CC=C1C", "C[C@H]=CC", "c1cc[c@H]cc1",
                              "ContradictionError", "ModelConversionError",
                              "stereo inconsistency: tetrahedral stereo constraint at atom AtomId(1) cannot be "
                              "realized",
                              "tetrahedral stereo at atom 1 with 2 ligands, expected 3 or 4 ligands"),
            aromatic_mark_refused, aromatic_mark_rd),
    "Allene stereo written with `@` or `@@` is refused":
        Row("allene", ("CC=[C@]=CC", "ModelConversionError",
                       "tetrahedral stereo at atom 2 with 2 ligands, expected 3 or 4 ligands", "CC=[C@AL1]=CC",
                       "CC=[C@AL2]=CC", "CC=C=CC"),
            allene_refused, allene_rd),
    "`@SP`, `@TB` and `@OH` marks are dropped with no error":
        Row("other-marks", ("F[Pt@SP1](Cl)(Br)I", "F[Pt@SP2](Cl)(Br)I", "F[Pt](Cl)(Br)I", "F[Pt@TB1](Cl)(Br)(I)C",
                            "F[Pt@TB2](Cl)(Br)(I)C", "F[Pt@OH1](Cl)(Br)(I)(C)N", "F[Pt@OH2](Cl)(Br)(I)(C)N"),
            other_marks_dropped, other_marks_rd),
    "Ring labels `%(NNN)` are refused":
        Row("ring-label", ("C%(100)CC%(100)", "ParseError", "Invalid ring index at position 1", "C1CC1"),
            ring_label_refused, ring_label_rd),
    "A reaction SMILES that repeats an atom-map class on one side is refused":
        Row("repeated-map", ("[CH3:1][CH2:1][OH:2]>>[CH3:1][CH:1]=[O:2]", "ModelConversionError",
                             "atom-map class 1 cannot be projected into one correspondence (reactant atoms: 2, "
                             "product atoms: 2)", "108 of the 1,000"),
            reaction_refused, repeated_map_rd),
    ("Aromatic rings of phosphorus, boron and tellurium get no aromatic system under the default scope "
     "(C, N, O, S, Se, As)"):
        Row("no-system", ("c1ccpcc1", "c1ccbcc1", "c1cc[te]c1", "SmilesIoConfig.lenient()"), no_system,
            no_system_rd),
    "Nitrogen may be pentavalent":
        Row("pentavalent", ("CN(=O)=O", "C[N+](=O)[O-]"), pentavalent, pentavalent_rd),
    "A neutral nitrogen with four bond orders beside a metal takes a hydrogen":
        Row("metal-nitrogen", ("C(C)=N(C)[Pd](Cl)Cl", "C3H7Cl2NPd"), hydrogen_on_metal_nitrogen,
            hydrogen_on_metal_nitrogen_rd),
    "Reaction SMILES with agents are refused":
        Row("agents", ("CCO>[Cr]>CC=O", "ModelConversionError", "reaction agents cannot be represented in Reaction"),
            reaction_refused, agents_rd),
    "Each side of a reaction SMILES is read as whole molecules":
        Row("whole-sides", ("[CH2:1][OH:2]>>[CH:1]=[O:2]", "[CH2]", "CCO", "CC=O"), whole_sides, whole_sides_rd),
    "Hückel's rule runs over ring unions":
        Row("hueckel-unions", ("c1nc2cccc3cccc([nH]1)c32",), hueckel_unions, hueckel_unions_rd),
    "A ring carbon with an exocyclic C=C gives its electron to that bond, as with C=N":
        Row("exocyclic", ("C=c1ccccc1=C", "C=c1cccc[nH]1", "N=c1cccc[nH]1"), exocyclic, exocyclic_rd),
    "Under the Clar rule, aromatic SMILES of a fused benzenoid is a contradiction":
        Row("clar-fused", ("c1ccc2ccccc2c1", "AromaticityRule.Clar()", "ContradictionError",
                           "aromatic_valence_failure=Keep"), clar_fused, clar_fused_rd),
    "No SMARTS reader, no SMILES writer":
        Row("no-smarts", ("render", "MolFromSmarts", "MolToSmiles"), no_smarts, no_smarts_rd),
}
TABLE = table_rows()


def test_every_row_of_the_table_has_its_check():
    assert set(TABLE) == set(ROWS)


@pytest.mark.parametrize("name", ROWS, ids=[r.id for r in ROWS.values()])
def test_difference_vesk_side(name):
    row = ROWS[name]
    for text in row.inputs:
        assert text in TABLE[name], f"{text!r} not in the row"
    row.vesk(*row.inputs)


@pytest.mark.parametrize("name", ROWS, ids=[r.id for r in ROWS.values()])
def test_difference_rdkit_side(name):
    rd()
    row = ROWS[name]
    row.rdkit(*row.inputs)


def test_two_kekule_writings_of_one_compound_are_two_molecules():
    first, second = "CC1=CC=CC=C1C", "CC1=C(C)C=CC=C1"
    paragraph = " ".join(section("How vesk differs from RDKit").split())
    assert f"`{first}` and `{second}`, are two molecules as well" in paragraph
    assert not smi(first).canonical_eq(smi(second))
    rd()
    assert rd_canonical(first) == rd_canonical(second)


def test_the_kekule_figures_add_up_over_every_shared_set(shared_data):
    """The Kekulé paragraph's total is the sum of its figures, one per set bench/kekule_share.py reads, each of as many
    lines as the set holds."""
    import kekule_share

    paragraph = " ".join(section("How vesk differs from RDKit").split())
    total = int(re.search(r"each of the ([\d,]+) molecules of the shared sets", paragraph).group(1).replace(",", ""))
    figures = re.findall(r"([\d,]+) of (?:the )?([\d,]+) (?:lines of|in) `([\w.]+)`", paragraph)
    assert sorted(name for *_, name in figures) == sorted(kekule_share.FILES)
    assert sum(int(share.replace(",", "")) for share, _, _ in figures) == total
    for _, lines, name in figures:
        text = shared_data(f"molecules/{name}").read_text(encoding="utf-8").splitlines()
        assert sum(1 for line in text if kekule_share.first_field(line)) == int(lines.replace(",", "")), name


# ---------------------------------------------------------------- limits


def limit_lines():
    """{bold name: the item's text on one line} of the lists of docs/limits.md."""
    items, current = {}, None
    for line in LIMITS_TEXT.splitlines():
        m = re.match(r"- \*\*(.+?)\*\*(.*)$", line)
        if m:
            current = m.group(1)
            items[current] = m.group(2).strip()
        elif current is not None and line.startswith("  "):
            items[current] += " " + line.strip()
        else:
            current = None
    return items


def numbers(text):
    """Every number the text writes: 2^14, 250,000, 67108864."""
    found = {int(b) ** int(e) for b, e in re.findall(r"(\d+)\^(\d+)", text)}
    rest = re.sub(r"\d+\^\d+", " ", text)
    found |= {int(t.replace(",", "")) for t in re.findall(r"\d[\d,]*\d|\d", rest)}
    return found


def quoted_error(text):
    """The (class name, message template) the line quotes as `Class("message")`."""
    m = re.search(r'`(\w+)\("(.*?)"\)`', text)
    assert m, "the line quotes no error"
    return m.group(1), m.group(2)


def raised(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - any error is compared with the README's
        return e
    pytest.fail("no error")


def canonical_search_past_a_lower_limit():
    # The budget's own inputs take a second or so; a lower limit gives its error at once.
    nt = pytest.importorskip("_vesk_native_testing")
    ring = nt.Molecule.parse(smi("C1CCCCC1").render())
    return raised(lambda: nt.canonicalize_within(ring, 1000))


def compose_methanes():
    side = ".".join(["C"] * 300)
    r = Reaction.from_reaction_smiles(f"{side}.[CH4:1]>>{side}.[CH3+:1]")
    return raised(lambda: r.compose(r))


def wl_rounds():
    config = HashedFingerprintConfig.Wl(rounds=RefinementRounds.Fixed(rounds=2**32 - 1))
    return raised(lambda: smi("CC").hashed_fingerprint(config=config))


def circular_radius():
    chain = smi("C" * 3000)
    return raised(lambda: chain.hashed_fingerprint(config=HashedFingerprintConfig.Morgan(radius=2**32 - 1)))


def structural_fragments():
    fused = smi("C1CC2CC3CC4CC5CC6CC7CC8CC9CCC9CC8CC7CC6CC5CC4CC3CC2C1")
    return raised(lambda: fused.structural_fingerprint(config=StructuralFingerprintConfig(max_bonds=2**32 - 1)))


def matches_past_a_lower_limit():
    # The limit's error under a limit of five: the numbers the README quotes
    # are the default limits, compared through budgets().
    nt = pytest.importorskip("_vesk_native_testing")
    c = nt.AtomForm.parse("C")
    return raised(lambda: nt.substructure_matches_within(nt.Molecule.from_entries([c] * 2),
                                                         nt.Molecule.from_entries([c] * 3), 5))


def search_past_a_lower_budget():
    # The budget's error under a budget of a thousand steps: four free carbons
    # tied in a ring of hydrogen bonds, in a chain whose hydrogen bonds form one
    # ring through all its atoms, have millions of mappings to refuse. The
    # numbers the README quotes are the default budget's, compared through
    # budgets().
    nt = pytest.importorskip("_vesk_native_testing")
    return raised(lambda: nt.substructure_matches_budgeted(nt.Molecule.parse(hydrogen_bond_ring(4, bonded=False)),
                                                           nt.Molecule.parse(hydrogen_bond_ring(40, bonded=True)),
                                                           1000))


def hydrogen_bond_ring(n, bonded):
    """n carbons whose hydrogen bonds form one ring, bonded in a chain or not, as a molecule document."""
    atoms = " ".join(['"C"'] * n)
    bonds = " ".join(f'[{i} {i + 1} "1"]' for i in range(n - 1)) if bonded else ""
    hydrogen_bonds = " ".join(f'{{:atoms [{i} {(i + 1) % n}] :attrs "Hbd"}}' for i in range(n))
    return f"{{:atoms [{atoms}] :bonds [{bonds}] :noncovalent-bonds [{hydrogen_bonds}]}}"


def acene(rings, extra_nitrogen):
    """A linear aza-acene whose inner rings' peripheral atoms are bare aromatic nitrogens: 2 (rings - 2) atoms of two
    choices each (where the hydrogens go), one more with `extra_nitrogen`."""
    label = [str(j) if j < 10 else f"%{j}" for j in range(rings + 1)]
    s = ("n" if extra_nitrogen else "c") + "1ccc2"
    s += "".join("nc" + label[j] for j in range(3, rings + 1)) + "cccc" + "c" + label[rings]
    return s + "".join("nc" + label[j] for j in range(rings - 1, 1, -1)) + "c1"


def aromaticity_selection(line):
    # The budget is a count of assignments: twelve atoms of two choices
    # (4,096) are tried one by one, thirteen only best first under the
    # electron tie-break; under Strict, which ranks no reading, they are not.
    nt = pytest.importorskip("_vesk_native_testing")
    assert 2**12 in numbers(line) and "Solution.Underdetermined" in line
    d = ChemistryModel.default()
    strict = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,
                            aromaticity=AromaticityModel(scope=d.aromaticity.scope, rule=d.aromaticity.rule,
                                                         tie_break=AromaticityTieBreak.Strict))
    within = Molecule.parse(nt.lift_smiles(acene(8, False)).render()).resolve()
    searched = Molecule.parse(nt.lift_smiles(acene(8, True)).render()).resolve()
    beyond = Molecule.parse(nt.lift_smiles(acene(8, True)).render()).resolve(chemistry_model=strict)
    assert repr(within).startswith("Solution.Determined(")
    assert repr(searched).startswith("Solution.Determined(")
    assert repr(beyond).startswith("Solution.Underdetermined(")


def plain_acene(rings):
    """A linear acene of `rings` rings, 4 rings + 2 atoms, written rung by rung with one ring label."""
    return "".join(("c" if k else "") + "c(c" + ("1" if k else "") + ("c1" if k < rings else "") + ")"
                   for k in range(rings + 1))


def hmo_rule(line):
    # One π system past the budget (1,322 atoms: 1,322^3 > 2^31) leaves the
    # selection open before any matrix is built; a short acene is one system.
    nt = pytest.importorskip("_vesk_native_testing")
    from vesk import AromaticityModel, AromaticityRule, ChemistryModel

    assert "Solution.Underdetermined" in line
    d = ChemistryModel.default()
    model = ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,
                           aromaticity=AromaticityModel(scope=d.aromaticity.scope,
                                                        rule=AromaticityRule.Hmo(stabilization_threshold=0.0),
                                                        tie_break=d.aromaticity.tie_break))
    short = Molecule.parse(nt.lift_smiles(plain_acene(10)).render()).resolve(chemistry_model=model)
    assert repr(short).startswith("Solution.Determined(")
    assert [len(s.atom_ids) for s in short.molecule.aromatic_systems] == [42]
    long = Molecule.parse(nt.lift_smiles(plain_acene(330)).render()).resolve(chemistry_model=model)
    assert repr(long).startswith("Solution.Underdetermined(")


# 25 fused hexagons in a parallelogram, 70 atoms.
FLAKE_5X5 = ("c12c3cccc1cc1c4c2c2c(c3)cc3c5c2c2c4c4c(c1)cc1c6c4c4c2c2c5c5c(c3)ccc3c5c5c2c2c4c4c6c(cc1)cc1c4c4c2c2c5c(c3)"
             "cc3c2c2c4c(c1)cc1c2c(c3)ccc1")


def ring_unions(line):
    # Unbounded ring limits on the flake: the union search has millions of
    # paths of rings and ends at its budget, leaving the selection open;
    # the default limits determine it.
    nt = pytest.importorskip("_vesk_native_testing")
    from vesk import AromaticityModel, AromaticityRule, ChemistryModel, RingLimits

    assert "Solution.Underdetermined" in line
    daylight, default = AromaticityModel.daylight(), ChemistryModel.default()
    rule = AromaticityRule.Hueckel(ring_limits=RingLimits(max_ring_count=100, max_unions=2**62))
    wide = ChemistryModel(connectivity=default.connectivity, valence=default.valence, stereo=default.stereo,
                          aromaticity=AromaticityModel(scope=daylight.scope, rule=rule, tie_break=daylight.tie_break))
    lifted = Molecule.parse(nt.lift_smiles(FLAKE_5X5).render())
    assert repr(lifted.resolve()).startswith("Solution.Determined(")
    assert repr(lifted.resolve(chemistry_model=wide)).startswith("Solution.Underdetermined(")


def rings_for_aromaticity(line):
    # A (5,5) tube of 60 atoms lists its belts; one of 2,000 atoms passes the ring budget and stays open.
    nt = pytest.importorskip("_vesk_native_testing")
    from test_tube_rings import aromatic_smiles, tube

    assert "Solution.Underdetermined" in line and "UnderdeterminedError" in line
    short, long = tube(5, 3), tube(5, 100)
    assert repr(Molecule.parse(nt.lift_smiles(aromatic_smiles(*short)).render()).resolve()).startswith(
        "Solution.Determined(")
    assert repr(Molecule.parse(nt.lift_smiles(aromatic_smiles(*long)).render()).resolve()).startswith(
        "Solution.Underdetermined(")


def ring_constraints(line):
    # Past the bound validation leaves ring constraints undecided and matching ends at its search budget (the input
    # that reaches it, a dense graph of 10^4 atoms, is in test_ring_counts_any_numbering.py).
    assert "undetermined" in line and "Molecule.resolve" in line and "`InvalidStructureError`" in line


def renumbered(m, seed):
    """`m` with its atoms and bonds in a random order, each bond's ends in a random order (plain atoms and bonds
    only)."""
    from test_canonical_user import renumber_text

    return Molecule.parse(renumber_text(m.render(), random.Random(seed))[0])


def random_regular(count, degree, seed):
    """A document of `count` bare carbons, each with `degree` bonds, joined at random."""
    from test_ring_counts_any_numbering import document, random_regular as graph

    return document(graph(count, degree, seed), "C")


def canonical_search(line):
    # A random 3-regular graph of 1,000 carbons, numbered at random, ends at the budget; one of 250 does not.
    assert "1,000 atoms" in line and "500 atoms" in line
    with pytest.raises(InvalidStructureError, match="^canonical search exceeded its budget of"):
        random_regular(1000, 3, 11).canonicalize()
    assert len(random_regular(250, 3, 11).canonicalize().atoms) == 250


def graphs_no_molecule_makes(line):
    # A chain of cis-1,4-cyclohexylene units gets a form with 12 rings and the error with 15; a node with 600 alike
    # neighbours and a plain ring of 80,000 atoms end at the canonical search budget too. A plain ring of 50,000 gets a
    # form numbered at random, while one of 60,000 numbered at random ends at the budget in some numberings.
    assert "600 or more alike neighbours" in line and "15: the error" in line
    assert "Up to 50,000 every numbering tried gets a form" in line and "at 80,000 every numbering tried ends" in line
    ring = {n: smi("C1" + "C" * (n - 2) + "C1") for n in (50_000, 60_000)}
    for seed in (1, 2):
        assert len(renumbered(ring[50_000], seed).canonicalize().atoms) == 50_000
    with pytest.raises(InvalidStructureError, match="^canonical search exceeded its budget of"):
        renumbered(ring[60_000], 2).canonicalize()
    cis = "[C@@H]1CC[C@H](CC1)"
    assert len(smi("C" + cis * 12 + "C").canonicalize().atoms) == 74
    with pytest.raises(InvalidStructureError, match="^canonical search exceeded its budget of"):
        smi("C" + cis * 15 + "C").canonicalize()
    star = Molecule.parse("{:atoms [" + " ".join(['"C"'] * 601) + "] :bonds ["
                          + " ".join(f'[0 {i} "1"]' for i in range(1, 601)) + "]}")
    for graph in (star, smi("C1" + "C" * 79_998 + "C1")):
        with pytest.raises(InvalidStructureError, match="^canonical search exceeded its budget of"):
            graph.canonicalize()


def clar_rule(line):
    # Parallelograms of fused hexagons, numbered at random: 8 x 8 and 16 x 16 get their sextets, one molecule in every
    # numbering (a group of more than 20 rings is searched only in an order of the molecule); 21 x 21 stays open at
    # the budget in every one.
    nt = pytest.importorskip("_vesk_native_testing")
    assert "8 × 8" in line and "16 × 16" in line and "21 × 21" in line and "Solution.Underdetermined" in line
    assert "the outcome follows the molecule, not its numbering" in line
    d = ChemistryModel.default()
    clar = AromaticityModel(scope=d.aromaticity.scope, rule=AromaticityRule.Clar(), tie_break=d.aromaticity.tie_break)
    model = ChemistryModel(connectivity=d.connectivity, valence=d.valence, aromaticity=clar, stereo=d.stereo)
    keep = ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
                         stereo=StereoResolveConfig())

    def outcomes(n, seeds):
        lifted = Molecule.parse(nt.lift_smiles(hexagon_smiles(n, n)).render())
        return [renumbered(lifted, seed).resolve(chemistry_model=model, resolve_config=keep) for seed in seeds]

    small = outcomes(8, range(1, 4))
    assert all(isinstance(s, Solution.Determined) for s in small)
    assert len({s.molecule.canonicalize().render() for s in small}) == 1
    assert {len(s.molecule.aromatic_systems[0].atom_ids) for s in small} == {132}
    middle = outcomes(16, range(1, 3))
    assert all(isinstance(s, Solution.Determined) for s in middle)
    assert len({s.molecule.canonicalize().render() for s in middle}) == 1
    assert {len(s.molecule.aromatic_systems[0].atom_ids) for s in middle} == {516}
    for large in outcomes(21, range(1, 3)):
        assert isinstance(large, Solution.Underdetermined)
        assert "the Clar sextet search of its ring system stopped at its budget" in str(large.report)
        assert "the Clar sextet search of its ring system stopped at its budget" in line


def hexagon_smiles(width, length):
    """Aromatic SMILES of `length` x `width` fused hexagons in a parallelogram (bench/numbering_limits.py)."""
    from bounded_work import graph_smiles
    from numbering_limits import hexagons

    return graph_smiles(*hexagons(width, length), "c")


def acetate_skeletons(copies, seed):
    """The skeleton of sodium acetate (bare atoms, single and double bonds), `copies` times, numbered at random."""
    atoms = " ".join(['"C" "C" "O" "O" "Na"'] * copies)
    bonds = " ".join(f'[{5 * k} {5 * k + 1} "1"] [{5 * k + 1} {5 * k + 2} "2"] [{5 * k + 1} {5 * k + 3} "1"]'
                     for k in range(copies))
    return renumbered(Molecule.parse(f"{{:atoms [{atoms}] :bonds [{bonds}]}}"), seed)


def choice_of_charges(line):
    # Copies of sodium acetate's skeleton under MostSaturated: 2,000 and 8,192 (two oxygens of open charge each, 16,384
    # in all, past the table of the steps of one molecule) come back as the salt, numbered at random; a chain of 2,000
    # nitrogens whose charges sum to 1,500 (a molecule-level constraint: the steps of one molecule) stops at the budget.
    assert "2,000 copies" in line and "8,192 copies" in line and "2,000 nitrogens" in line
    assert "2,500 copies of sodium chloride's skeleton beside one stereo centre" in " ".join(line.split())
    assert "Solution.Underdetermined" in line and "the choice of charges stopped at its budget" in line
    d = ChemistryModel.default()
    typing = ChemistryModel(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
                            valence=ValenceModel(candidates=d.valence.candidates,
                                                 tie_break=ValenceTieBreak.MostSaturated))
    for copies in (2000, 8192):
        within = acetate_skeletons(copies, 1).resolve(chemistry_model=typing)
        assert isinstance(within, Solution.Determined), copies
        assert within.molecule.canonical_eq(smi(".".join(["CC(=O)[O-].[Na+]"] * copies)))
    # A stereo centre in one component: the other components read as copies still.
    n = 2500
    ions = " ".join(['"Na" "Cl"'] * n)
    beside = Molecule.parse(f'{{:atoms [{ions} "F" "C" "Cl" "Br"] :bonds [[{2 * n} {2 * n + 1} "1"] '
                            f'[{2 * n + 1} {2 * n + 2} "1"] [{2 * n + 1} {2 * n + 3} "1"]] :stereo-atoms '
                            f'[{{:site {2 * n + 1} :ligands [{2 * n} [:h {2 * n + 1}] {2 * n + 2} {2 * n + 3}] '
                            f':attrs :ccw}}]}}')
    resolved = beside.resolve(chemistry_model=typing)
    assert isinstance(resolved, Solution.Determined)
    assert resolved.molecule.canonical_eq(smi(".".join(["[Na+].[Cl-]"] * n + ["F[C@H](Cl)Br"])))
    budget = "the choice of charges stopped at its budget"
    chain = Molecule.parse('{:atoms [%s] :bonds [%s] :constraints [{:charge-sum {:sum 1500}}]}'
                           % (" ".join(['"N"'] * 2000), " ".join(f'[{i} {i + 1} "1"]' for i in range(1999))))
    stopped = chain.resolve(chemistry_model=typing)
    assert isinstance(stopped, Solution.Underdetermined)
    assert [a for a, why in stopped.report.left_open if why == budget] == list(range(2000))


MATCHERS = ("Vf2Rdkit", "Vf2", "Ri", "ArcMatch", "Ullmann", "RayKirsch")


def self_matches(m, matcher):
    algorithm = getattr(SubgraphIsomorphismAlgorithm, matcher)
    config = SubstructureSearchConfig(subgraph_isomorphism_algorithm=algorithm(3) if matcher == "ArcMatch"
                                      else algorithm())
    try:
        return len(m.substructure_matches(m, config=config))
    except InvalidStructureError as e:
        assert str(e).startswith("substructure search exceeded its budget of"), str(e)
        return "budget"


def self_matches_of_chains(line):
    # A chain of 300 carbons numbered at random: Ullmann ends at the search budget, the other matchers list its two
    # self-matches; written along the chain, Ullmann lists them too.
    assert "a chain of 300 carbons ends at the search budget under Ullmann" in line
    chain = smi("C" * 300)
    shuffled = renumbered(chain, 1)
    assert {matcher: self_matches(shuffled, matcher) for matcher in MATCHERS} == {
        "Vf2Rdkit": 2, "Vf2": 2, "Ri": 2, "ArcMatch": 2, "Ullmann": "budget", "RayKirsch": 2}
    assert self_matches(chain, "Ullmann") == 2
    # Written along the chain, a chain of 10^4 atoms answers under Ullmann and Ray-Kirsch too.
    long_chain = smi("C" * 10_000)
    assert self_matches(long_chain, "Ullmann") == self_matches(long_chain, "RayKirsch") == 2
    # A ring of 1,000 atoms: its 2,000 self-matches in any numbering, but not under ArcMatch(3) over incidence graphs.
    assert "ArcMatch(3) over `Incidence` reaches the search budget" in line
    ring = renumbered(smi("C1" + "C" * 998 + "C1"), 2)
    assert self_matches(ring, "Vf2Rdkit") == 2000
    incidence = SubstructureSearchConfig(match_algorithm=SubstructureMatchAlgorithm.Incidence(),
                                         subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.ArcMatch(3))
    with pytest.raises(InvalidStructureError, match="^substructure search exceeded its budget of"):
        ring.substructure_matches(ring, config=incidence)



def dative_patterns(line):
    # The zinc ion in 10 copies of itself: today's answer within the bound, as Incidence gives it.
    assert "N->[Zn+2](<-N)(<-N)<-N" in line and "48,000 matches" in line
    unit = "N->[Zn+2](<-N)(<-N)<-N"
    lenient = SmilesIoConfig.lenient()
    pattern = Molecule.from_smiles(unit, io_config=lenient)
    host = Molecule.from_smiles(".".join([unit] * 10), io_config=lenient)
    incidence = SubstructureSearchConfig(match_algorithm=SubstructureMatchAlgorithm.Incidence())
    assert len(pattern.substructure_matches(host)) == len(pattern.substructure_matches(host, config=incidence)) == 240

Limit = collections.namedtuple("Limit", "budgets trigger check growth", defaults=((), None, None, False))
GROWTH = Limit(growth=True)

# Keyed by the line's bold name: the budgets() values it quotes, the input
# that reaches it (its error quoted as raised), or a check of its own.
LIMITS = {
    "Canonical search": Limit(("canonical_search_steps", "canonical_search_steps_per_node"),
                              canonical_search_past_a_lower_limit, canonical_search),
    "Symmetric polymers": Limit(check=graphs_no_molecule_makes, growth=True),
    "Canonical forms of copies": GROWTH,
    "Reaction composition": Limit(("composition_work",), compose_methanes),
    "Aromaticity selection": Limit(("aromatic_selection_units", "aromatic_kept_units"), check=aromaticity_selection),
    "Clar rule": Limit(("clar_branches", "clar_label_steps", "clar_call_work"), check=clar_rule),
    "HMO rule": Limit(("hmo_solve_units", "hmo_total_solve_units", "hmo_solve_overhead_units"), check=hmo_rule),
    "Weisfeiler-Lehman fingerprints": Limit(("wl_identifiers", "wl_neighbour_steps"), wl_rounds),
    "Morgan and ECFP fingerprints": Limit(("circular_environment_words", "circular_environment_steps"),
                                          circular_radius),
    "Ring unions": Limit(("hueckel_union_units",), check=ring_unions),
    "Rings for aromaticity": Limit(("ring_set_units",), check=rings_for_aromaticity),
    "Ring constraints": Limit(("ring_count_units",), check=ring_constraints),
    "The choice of charges": Limit(check=choice_of_charges),
    "Structural fingerprints": Limit(("structural_atoms_and_bonds",), structural_fragments),
    "Pattern fingerprints": Limit(("pattern_steps",)),
    "Matches": Limit(("matches", "matched_entities"), matches_past_a_lower_limit),
    "Substructure search": Limit(("search_steps", "search_steps_per_atom_pair", "search_steps_at_most",
                                  "matcher_table_bytes"),
                                 search_past_a_lower_budget),
    "Editor batches": GROWTH,
    "Self-matches of long chains and polymers": Limit(check=self_matches_of_chains, growth=True),
    "Patterns held together by dative bonds": Limit(check=dative_patterns),
}
LINES = limit_lines()


def test_every_limit_line_has_its_check():
    assert set(LINES) == set(LIMITS)


@pytest.mark.parametrize("name", LIMITS)
def test_limit_line_quotes_the_code(name):
    line, limit = LINES[name], LIMITS[name]
    assert ("(growth)" in line) == limit.growth, name
    if limit.budgets:
        # Each budget is stated in the prose; a number the quoted error
        # writes out is one of them.
        nt = pytest.importorskip("_vesk_native_testing")
        values = {key: value for key, value in nt.budgets() if key in limit.budgets}
        assert len(values) == len(limit.budgets)
        error = re.search(r'`\w+\(".*?"\)`', line)
        prose = line.replace(error.group(0), " ") if error else line
        for key, value in values.items():
            assert value in numbers(prose), f"{name}: the code's {key} is {value}"
        if error:
            assert numbers(error.group(0)) <= set(values.values()), f"{name}: {error.group(0)}"
    if limit.trigger:
        kind, template = quoted_error(line)
        error = limit.trigger()
        pattern = re.sub(r"\b[A-Z]\b", r"\\d+", re.escape(template))
        assert type(error).__name__ == kind
        assert re.fullmatch(pattern, str(error)), (str(error), template)
    if limit.check:
        limit.check(line)


# ---------------------------------------------------------------- the README's table of limits


def limits_table():
    """{bold name: whole row} of the README's table of limits."""
    rows = {}
    for line in section("Limits").splitlines():
        m = re.match(r"\| \*\*(.+?)\*\*", line)
        if m:
            rows[m.group(1)] = line
    return rows


# Keyed by the row's bold name: the budgets() values its budget cell quotes, and the lines of docs/limits.md it sums up.
TABLE_LIMITS = {
    "Canonical search": (("canonical_search_steps", "canonical_search_steps_per_node"),
                         ("Canonical search", "Symmetric polymers", "Canonical forms of copies")),
    "Reaction composition": (("composition_work",), ("Reaction composition",)),
    "Aromaticity selection": ((), ("Aromaticity selection",)),
    "Clar rule": (("clar_branches", "clar_label_steps"), ("Clar rule",)),
    "HMO rule": (("hmo_solve_units", "hmo_total_solve_units"), ("HMO rule",)),
    "Ring unions": (("hueckel_union_units",), ("Ring unions",)),
    "Rings for aromaticity": (("ring_set_units",), ("Rings for aromaticity",)),
    "Ring constraints": (("ring_count_units",), ("Ring constraints",)),
    "Fingerprints": (("wl_identifiers", "wl_neighbour_steps", "circular_environment_words",
                      "circular_environment_steps", "structural_atoms_and_bonds", "pattern_steps"),
                     ("Weisfeiler-Lehman fingerprints", "Morgan and ECFP fingerprints", "Structural fingerprints",
                      "Pattern fingerprints")),
    "Matches": (("matches", "matched_entities"), ("Matches",)),
    "Substructure search": (("search_steps", "search_steps_per_atom_pair", "search_steps_at_most"),
                            ("Substructure search", "Patterns held together by dative bonds")),
    "Self-matches": ((), ("Self-matches of long chains and polymers",)),
    "Editor batches": ((), ("Editor batches",)),
    "The choice of charges": ((), ("The choice of charges",)),
}
LIMITS_TABLE = limits_table()


def cells(row):
    """The four cells of a row: call family, budget, past it, measured."""
    out = [c.strip() for c in row.strip().strip("|").split(" | ")]
    assert len(out) == 4, row
    return out


def test_the_readme_links_the_limits_page_and_stays_short():
    assert "](docs/limits.md)" in section("Limits")
    assert len(TEXT.splitlines()) <= 400


def test_every_row_of_the_limits_table_has_its_check():
    assert set(LIMITS_TABLE) == set(TABLE_LIMITS)
    summed = [item for _, items in TABLE_LIMITS.values() for item in items]
    assert sorted(summed) == sorted(LIMITS), "each line of docs/limits.md is summed up by one row"


@pytest.mark.parametrize("name", TABLE_LIMITS)
def test_limits_table_row_quotes_the_code_and_the_page(name):
    family, budget, past, measured = cells(LIMITS_TABLE[name])
    keys, items = TABLE_LIMITS[name]
    assert ("(growth)" in family) == all(LIMITS[i].growth for i in items), name
    if keys:
        nt = pytest.importorskip("_vesk_native_testing")
        values = {key: value for key, value in nt.budgets() if key in keys}
        assert len(values) == len(keys)
        for key, value in values.items():
            assert value in numbers(budget), f"{name}: the code's {key} is {value}"
    # An error the row quotes is quoted alike on the page, where it is raised and compared.
    page = " ".join(LINES[i] for i in items)
    for error in re.findall(r'`\w+\(".*?"\)`', LIMITS_TABLE[name]):
        assert error in page, f"{name}: {error} is not on docs/limits.md"


# ---------------------------------------------------------------- every figure, accounted for


def figures(text):
    """The figures a text writes outside code spans and comments: 0.3, 1,000, 10^4, 2^26."""
    text = re.sub(r"<!--.*?-->", " ", re.sub(r"`[^`]*`", " ", text))
    return set(re.findall(r"\d+(?:,\d{3})*(?:\.\d+)?(?:\^\d+)?", text))


def value(figure):
    if "^" in figure:
        b, e = figure.split("^")
        return int(b) ** int(e)
    return float(figure.replace(",", ""))


# Every figure of a line of docs/limits.md or a row of the README's table that is not a budget of the code, with the
# benchmark that measures it (run with --only to see one family). A figure that changes changes here too.
FIGURES = {
    "Canonical search": ("bench/numbering_limits.py --only canon", "3 10^4 500 3 5 0.9 1,000 6 1.7 1"),
    "Symmetric polymers": ("bench/bounded_work.py, bench/numbering_limits.py",
                           "2 0.02 0.06 10^4 10^5 0.03 1 4 14 12 15 0.2 0.3 600 550 0.4 50,000 40 60,000 7 70,000 "
                           "10 80,000"),
    "Canonical forms of copies": ("bench/copies_and_batches.py", "10,000 0.06 1,000 0.01"),
    "Reaction composition": ("bench/bounded_work.py", "9,600 12"),
    "Aromaticity selection": ("bench/aromatic_budgets.py, bench/aromatic_work.py",
                              "4,096 10^4 0.1 0.6 10 19 0.02 5,250 900 9,900 0.35 97 13 16 "
                              "0.05 0.15 0.2 1.3 11 115 120 15 2.3 26 3.3 4 420 66"),
    "Clar rule": ("bench/numbering_limits.py --only clar; copies: bench/bounded_work.py --only clar",
                  "20 2^20 8 160 0.002 16 576 0.15 880 30 0.3 21 966 400 0.015 240 42 10,080 0.05 0.4 7 0.5 540 18 "
                  "3 6 10^6 10^7 0.7 7,500 3.5 4.5"),
    "HMO rule": ("bench/bounded_work.py --only hmo", "3 1,290 0.4 2^18 10^4 1,250 0.6 998 1.5 0.04 1,000 0.05"),
    "Ring unions": ("bench/bounded_work.py --only copies, bench/aromatic_work.py", "1 120 60 10,000 7 2,500 2,006 0.01 0.1"),
    "Rings for aromaticity": ("bench/bounded_work.py --only rings", "4 5 800 7,000 8,000 10^4 0.2 0.4 100 6 22"),
    "Ring constraints": ("bench/budget_families.py", "22 6 2 5 10^4 0.15 20 4 1.7 2.5 0.7 3 1.5 200"),
    "The choice of charges": ("bench/numbering_limits.py --only charges; the copies: bench/charge_copies.py; "
                              "[6]triangulene and the fullerene cage: tests/python/test_one_order.py",
                              "0.05 0.2 0.25 0.3 0.5 0.6 0.9 1 3 5 6 8 16 32 61 64 128 192 200 256 1,500 2,000 2,048 "
                              "2,400 2,500 4,096 65,536 "
                              "8,192 10,000 16,383 16,384 2^21 2^22 2^26 2^27"),
    "Weisfeiler-Lehman fingerprints": ("bench/bounded_work.py", "1 4,000"),
    "Morgan and ECFP fingerprints": ("bench/fingerprint_builds.py", "512 100 10^4 0.3 50"),
    "Structural fingerprints": ("", ""),
    "Pattern fingerprints": ("", ""),
    "Matches": ("bench/substructure_limits.py, bench/bounded_work.py --only copies",
                "400 166 60 420 18 540 55 180 10^4 0.5 2.5 3.4 10,012 1.4"),
    "Substructure search": ("bench/substructure_limits.py", "3 2^25 8 10^4 9,599 9,600 1.3 2.4 0 9,955"),
    "Self-matches of long chains and polymers": (
        "bench/numbering_limits.py --only shapes; --only chain",
        "3 34 10^4 0.25 0.75 0.15 300 0.8 23 20 22 120 60 180 0.01 2 1,000 0.2 1 0 0.5 0.9 0.3 0.6"),
    "Editor batches": ("bench/copies_and_batches.py", "2 5,000 10^4 350 2,500 0.015 0.02"),
    "Patterns held together by dative bonds": (
        "bench/bounded_work.py --only dative; the formulas [PW12O40]3- and Zn4O(O2C)6",
        "0.05 0.1 0.2 1.0 1 2 3 4 5 6 10 12 40 100 240 1,152 2,000 2,400 4,560 10^4 10,548 10,640 48,000"),
}
TABLE_FIGURES = {
    "Canonical search": ("bench/numbering_limits.py --only canon", "3 1,000 1"),
    "Reaction composition": ("bench/bounded_work.py", "9,600 12"),
    "Aromaticity selection": ("bench/aromatic_budgets.py", "4,096 10^4 0.1"),
    "Clar rule": ("bench/numbering_limits.py --only clar", "20 880 0.3 21"),
    "HMO rule": ("bench/bounded_work.py --only hmo", "1,290 0.4"),
    "Ring unions": ("bench/bounded_work.py --only copies", "120 60"),
    "Rings for aromaticity": ("bench/bounded_work.py --only rings", "5 10^4 0.2"),
    "Ring constraints": ("bench/budget_families.py", "4 10^4 1.7"),
    "Fingerprints": ("bench/bounded_work.py", "100 10^4 0.3"),
    "Matches": ("bench/substructure_limits.py", "166 60 0.5 2.5"),
    "Substructure search": ("bench/substructure_limits.py", "9,599 9,600 1.3 2.4"),
    "Self-matches": ("bench/numbering_limits.py --only chain", "300 0.8"),
    "Editor batches": ("bench/copies_and_batches.py", "2"),
    "The choice of charges": ("bench/numbering_limits.py --only charges",
                              "192 256 2^21 2^26 2^27 16,383 2,000 10,000 0.2 8,192 16,384 0.6"),
}


def budget_values(keys):
    nt = pytest.importorskip("_vesk_native_testing")
    return {v for k, v in nt.budgets() if k in keys}


@pytest.mark.parametrize("name", LIMITS)
def test_every_figure_of_a_limit_line_is_accounted_for(name):
    line, (bench, listed) = LINES[name], FIGURES[name]
    budgets = budget_values(LIMITS[name].budgets)
    written = {f for f in figures(line) if value(f) not in budgets}
    assert written == set(listed.split()), f"{name}: figures {written}, listed {listed} ({bench})"


@pytest.mark.parametrize("name", TABLE_LIMITS)
def test_every_figure_of_a_limits_row_is_accounted_for(name):
    _, budget, _, measured = cells(LIMITS_TABLE[name])
    budgets = budget_values(TABLE_LIMITS[name][0])
    written = {f for f in figures(budget + " " + measured) if value(f) not in budgets}
    assert written == set(TABLE_FIGURES[name][1].split()), f"{name}: figures {written} ({TABLE_FIGURES[name][0]})"


@pytest.mark.parametrize("name", ["chembl20_chiral", "znp50k"])
def test_canonical_text_is_one_per_molecule_from_structure_up(shared_data, name):
    """The tour's claim: at Structure and Full the text of the canonical form is one per molecule in any numbering;
    at Topology and Constitution it is not where a molecule holds several aromatic systems or stereo entries, while
    canonical_eq_by answers True."""
    from test_canonical_user import molecules_of, renumber_text

    L = CanonicalizeLevel
    rng = random.Random(117)
    differing = collections.Counter()
    for smiles, m in molecules_of(shared_data, name, 60):
        for _ in range(3):
            other = Molecule.parse(renumber_text(m.render(), rng)[0])
            for level in (L.Topology, L.Constitution, L.Structure, L.Full):
                assert m.canonical_eq_by(other, level), (smiles, level)
                if m.canonicalize_by(level).render() != other.canonicalize_by(level).render():
                    differing[str(level)] += 1
    assert differing[str(L.Structure)] == differing[str(L.Full)] == 0
    assert differing[str(L.Topology)] > 0
    if name == "chembl20_chiral":
        assert differing[str(L.Constitution)] > 0


def test_patent_reactions_that_repeat_an_atom_map_class(shared_data):
    """The count the table gives: the patent reactions, their agents left out, refused for a repeated class."""
    lines = shared_data("molecules/uspto1000.rsmi").read_text(encoding="utf-8").splitlines()
    texts = [line.split()[1] for line in lines if line.strip()]
    assert len(texts) == 1000
    refused = 0
    for text in texts:
        reactants, _agents, products = text.split(">")
        try:
            Reaction.from_reaction_smiles(f"{reactants}>>{products}")
        except ModelConversionError as e:
            refused += "cannot be projected into one correspondence" in str(e)
    assert refused == 108
    assert "108 of the 1,000 patent reactions" in TABLE["A reaction SMILES that repeats an atom-map class on one side "
                                                         "is refused"]
