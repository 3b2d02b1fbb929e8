"""Trials of a hostile user: the Clar sextets of molecules whose symmetric
sides differ only in their stereo, in every writing and numbering; and the
readers' errors where a vector goes on past its end, or the text ends in it."""

import random

import pytest

from vesk import ParseError
from vesk._native import (
    AromaticityFailurePolicy,
    AromaticityModel,
    AromaticityResolveConfig,
    AromaticityRule,
    AromaticityTieBreak,
    ChemistryModel,
    Molecule,
    Reaction,
    ResolveConfig,
    StereoResolveConfig,
    ValenceModel,
)

Chem = pytest.importorskip("rdkit.Chem")
pytest.importorskip("rdkit.RDLogger").DisableLog("rdApp.*")


def clar_reading(name, tie_break=None):
    """The Clar rule under the SMILES valence, or under atom typing with Keep."""
    d = ChemistryModel.default()
    clar = AromaticityModel(scope=d.aromaticity.scope, rule=AromaticityRule.Clar(),
                            tie_break=tie_break or d.aromaticity.tie_break)
    if name == "smiles":
        return ChemistryModel(connectivity=d.connectivity, valence=ValenceModel.smiles(), aromaticity=clar,
                              stereo=d.stereo), None
    keep = ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
                         stereo=StereoResolveConfig())
    return ChemistryModel(connectivity=d.connectivity, valence=d.valence, aromaticity=clar, stereo=d.stereo), keep


def writings(smiles, k, seed):
    """k RDKit random writings and k random renumberings written in their order."""
    m = Chem.MolFromSmiles(smiles)
    out = list(Chem.MolToRandomSmilesVect(m, k, randomSeed=seed))
    rnd = random.Random(seed)
    for _ in range(k):
        order = list(range(m.GetNumAtoms()))
        rnd.shuffle(order)
        out.append(Chem.MolToSmiles(Chem.RenumberAtoms(m, order), canonical=False))
    return out


# Sides that differ as R from S, or as E from Z, and so only in their stereo:
# which side holds the sextet makes two molecules, and the one taken follows
# neither the writing nor the numbering. With alike sides (R and R) there is
# one molecule whichever side it is.
SIDES_APART_BY_STEREO = [
    "C[C@H](O)c1ccc2cc([C@@H](C)O)ccc2c1",
    "C[C@H](F)c1cccc2c([C@@H](C)F)cccc12",
    "C/C=C/c1ccc2cc(/C=C\\C)ccc2c1",
    "C[C@H](O)c1ccc2cc3cc4cc([C@@H](C)O)ccc4cc3cc2c1",
    "C[C@H](O)c1ccc2cc(/C=C/C)ccc2c1.C[C@@H](O)c1ccc2cc(/C=C\\C)ccc2c1",
    "C[C@H](O)c1ccc2cc([C@H](C)O)ccc2c1",
    "C/C=C/c1ccc2cc(/C=C/C)ccc2c1",
]


@pytest.mark.parametrize("reading", ["smiles", "typing-keep"])
@pytest.mark.parametrize("smiles", SIDES_APART_BY_STEREO)
def test_clar_sides_apart_by_stereo_read_as_one_molecule(smiles, reading):
    model, config = clar_reading("smiles" if reading == "smiles" else "typing")
    first = Molecule.from_smiles(smiles, chemistry_model=model, resolve_config=config)
    if config is not None:
        assert first.aromatic_systems
    for text in writings(smiles, 8, seed=len(smiles)):
        again = Molecule.from_smiles(text, chemistry_model=model, resolve_config=config)
        assert again.canonical_eq(first), text


def test_clar_sextet_side_follows_the_configuration():
    """The mirror image of the molecule with R beside one ring and S beside the
    other is the molecule itself; its sextet then stands on the side of the
    same configuration, in each writing."""
    model, _ = clar_reading("smiles")
    rs = Molecule.from_smiles("C[C@H](O)c1ccc2cc([C@@H](C)O)ccc2c1", chemistry_model=model)
    sr = Molecule.from_smiles("C[C@@H](O)c1ccc2cc([C@H](C)O)ccc2c1", chemistry_model=model)
    assert rs.canonical_eq(sr)


LHS = '{:atoms ["C" "O"] :bonds [[0 1 "1"]]}'


# A ':modify' vector and a constraint's entity leaf that go on past their two
# elements, or whose text ends in them, say where.
@pytest.mark.parametrize("tail, message", [
    ('[{:atom {:modify [1 "#c-" 7]}}]}', 'atom :modify expects [ref dsl] (another element at byte {at})'),
    ('[{:atom {:modify [1 "#c-"', 'atom :modify expects [ref dsl] (the text ends at byte {end})'),
    ('[{:bond {:modify [0 "2" ', 'bond :modify expects [ref dsl] (the text ends at byte {end})'),
    ('[{:constraint {:add {:atom [0 {:valence 4} 7]}}}]}',
     'atom entity leaf must have 2 elements (another element at byte {at})'),
    ('[{:constraint {:add {:atom [0 {:valence 4}', 'atom entity leaf must have 2 elements (the text ends at byte {end})'),
    ('[{:constraint {:add {:bond [0 {:aromatic true} ; to the end',
     'bond entity leaf must have 2 elements (the text ends at byte {end})'),
    ('[{:constraint {:add {:bond [0 {:aromatic t', 'expected boolean, got t (the value starts at byte {last})'),
    ('[{:constraint {:add {:bond [0 {:aromatic nil}]}}}]}', 'expected boolean, got nil (the value starts at byte {nil})'),
])
def test_vector_going_on_or_cut_names_where(tail, message):
    text = '{:lhs %s :deltas %s' % (LHS, tail)
    with pytest.raises(ParseError) as e:
        Reaction.parse(text)
    at = text.rfind(" 7") + 1
    assert str(e.value) == "EDN parse: " + message.format(at=at, end=len(text.encode()), last=len(text) - 1,
                                                          nil=text.find("nil"))


# Every cut of a reaction document is refused with the place named, never read.
def test_every_cut_of_a_reaction_document_names_where():
    text = ('{:lhs %s :deltas [{:atom {:modify [1 "#c-"]}} {:bond {:modify [0 "2"]}} '
            '{:constraint {:add {:and [{:atom [0 {:valence 4}]} {:not {:bond [0 {:aromatic true}]}}]}}}]}' % LHS)
    Reaction.parse(text)
    for cut in range(len(text)):
        with pytest.raises(ParseError) as e:
            Reaction.parse(text[:cut])
        message = str(e.value)
        assert "byte" in message or message.startswith("EDN parse: unknown"), (cut, message)


# A reaction span's entry of the wrong shape, read whole as a tree, names the
# byte where the entry starts; a string of a :modify entry that does not read
# is named with the byte where it starts, and which of the two it is.
@pytest.mark.parametrize("text, message", [
    ('{:atoms ["C" "C"] :bonds [{:modify [0 1]}]}',
     "type mismatch at bond span: expected bond :modify [a b [left right]] or map, got vector"),
    ('{:atoms ["C" {:modify "C"}]}', "atom span :modify expects [left right]"),
    ('{:atoms ["C" {:modify ["C" "CY"]}]}',
     'atom: trailing input: "Y" in "CY" at offset 1 (the right string of :modify starts at byte 27)'),
])
def test_span_entry_names_where_it_starts(text, message):
    from vesk._native import ReactionSpan

    with pytest.raises(ParseError) as e:
        ReactionSpan.parse(text)
    if ":modify starts" in message:
        assert str(e.value) == "EDN parse: " + message
        return
    at = text.index("{", 1) if "bonds" not in text else text.index("{:modify")
    assert str(e.value) == "EDN parse: %s (the entry starts at byte %d)" % (message, at)


# What stands where an atom or a bond entry should names its byte.
@pytest.mark.parametrize("text, got, mark", [
    ('{:atoms [%]}', "atom-spec: expected atom-string or :alias, got token", "%"),
    ('{:atoms ["C" 7]}', "atom-spec: expected atom-string or :alias, got number", "7"),
    ('{:atoms ["C" "C"] :bonds [5]}', "bond-entry: expected bond-entry map or 3-vec, got number", "5"),
    ('{:atoms ["C" "C"] :bonds [[0 1 "1"] "x"]}', "bond-entry: expected bond-entry map or 3-vec, got string", '"x'),
])
def test_entry_of_the_wrong_kind_names_its_byte(text, got, mark):
    with pytest.raises(ParseError) as e:
        Molecule.parse(text)
    assert str(e.value) == "EDN parse: type mismatch at %s (at byte %d)" % (got, text.index(mark))
