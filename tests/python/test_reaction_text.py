"""Reaction text from Python: the EDN reaction document (parse,
parse_with_metadata, render, render_with_metadata, str) and reaction SMILES
(from_reaction_smiles with its failure table), over hand-made cases and every
line of the USPTO sample."""

from collections import Counter

import pytest

from vesk._native import (
    ChemistryModel,
    ContradictionError,
    Entity,
    MetadataError,
    ModelConversionError,
    Molecule,
    MoleculeDefaults,
    ParseError,
    Reaction,
    ReactionDefaults,
    ReactionMetadata,
    ResolveConfig,
    SmilesIoConfig,
    SmilesSyntaxFlags,
    UnderdeterminedError,
)

NAMED = ('{:atom-aliases [:hx "S"] :deltas [{:atom {:remove :o}} {:bond {:remove :co}} '
         '{:atom {:add [:n "N"]}} {:bond {:add [:c :n "1"]}}] '
         ':lhs {:atoms [[:c "C"] [:o "O"]] :bonds [{:id :co :atoms [:c :o] :attrs "1"}]}}')


# ---------------------------------------------------------------- documents


def test_parse_and_render_round_trip():
    r = Reaction.from_reaction_smiles("[CH3:1][OH:2]>>[CH2:1]=[O:2]")
    text = r.render()
    assert str(r) == text == r.render(defaults=None) == r.render(defaults=ReactionDefaults())
    again = Reaction.parse(text)
    assert type(again) is Reaction and again == r and again.render() == text
    assert Reaction.parse(text, defaults=ReactionDefaults()) == r


def test_parse_with_metadata_and_render_with_metadata():
    r, meta = Reaction.parse_with_metadata(NAMED)
    assert type(meta) is ReactionMetadata
    assert r == Reaction.parse(NAMED)
    assert meta.keyword(Entity.Atom(0)) == "c" and meta.entity("o") == Entity.Atom(1)
    assert meta.delta_keyword(Entity.Atom(2)) == "n"
    text = r.render_with_metadata(meta)
    assert ":c" in text and ":n" in text and ":hx" in text
    assert r.render_with_metadata(ReactionMetadata()) == r.render()
    back, meta_back = Reaction.parse_with_metadata(text)
    assert back == r and meta_back == meta and back.render_with_metadata(meta_back) == text


def test_render_with_incoherent_metadata():
    _, meta = Reaction.parse_with_metadata(NAMED)
    small = Reaction.parse('{:lhs {:atoms ["C"]} :deltas []}')
    with pytest.raises(MetadataError, match="^metadata entity is out of range: atom 1$"):
        small.render_with_metadata(meta)
    # A delta keyword must name an entity an add delta introduces.
    _, meta = Reaction.parse_with_metadata(NAMED)
    no_adds = Reaction.parse('{:lhs {:atoms ["C" "O"] :bonds [[0 1 "1"]]} :deltas []}')
    with pytest.raises(MetadataError):
        no_adds.render_with_metadata(meta)


@pytest.mark.parametrize("call, exc, note", [
    (lambda: Reaction.parse(1), TypeError, "text"),
    (lambda: Reaction.parse(b"{}"), TypeError, "text"),
    (lambda: Reaction.parse("{:lhs {} :deltas []}", defaults=MoleculeDefaults()), TypeError, "defaults"),
    (lambda: Reaction.parse_with_metadata(None), TypeError, "text"),
    (lambda: Reaction().render(defaults=1), TypeError, "defaults"),
    (lambda: Reaction().render_with_metadata(Molecule()), TypeError, "metadata"),
    (lambda: Reaction().render_with_metadata(ReactionMetadata(), defaults=MoleculeDefaults()), TypeError,
     "defaults"),
])
def test_document_argument_errors(call, exc, note):
    with pytest.raises(exc) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("text", ["[]", "1", "{:lhs", '{:lhs {:atoms ["C"]} :deltas [{:atom {:remove 3}}]}', ""])
def test_parse_errors(text):
    with pytest.raises(ParseError):
        Reaction.parse(text)
    with pytest.raises(ParseError):
        Reaction.parse_with_metadata(text)


def test_document_signatures_and_docstrings():
    assert Reaction.parse.__text_signature__ == "(text, *, defaults=None)"
    assert Reaction.parse_with_metadata.__text_signature__ == "(text, *, defaults=None)"
    assert Reaction.render.__text_signature__ == "($self, *, defaults=None)"
    assert Reaction.render_with_metadata.__text_signature__ == "($self, metadata, *, defaults=None)"
    assert Reaction.parse.__doc__.endswith("Parse a reaction from its EDN representation.")
    assert Reaction.parse_with_metadata.__doc__.split("\n")[-3:] == [
        "Parse a reaction and return `(reaction, metadata)`, retaining lhs and",
        "delta entity keywords and atom aliases for metadata-preserving", "rendering."]
    assert Reaction.render.__doc__.split("\n")[-5:] == [
        "Render a canonical positional DSL representation without entity", "keywords or atom aliases.", "",
        "Raises `ValueError` naming the delta when the text would not read back", "as this reaction."]
    assert Reaction.render_with_metadata.__doc__.split("\n")[-4:] == [
        "Render a canonical DSL representation with persistent metadata.", "",
        "Raises `MetadataError` if the detached lhs or delta metadata is not", "coherent with this reaction."]


# ---------------------------------------------------------------- reaction SMILES


@pytest.mark.parametrize("smiles, exc, message", [
    ("C(>>C", ParseError, r"^Unbalanced open parenthesis at position \d+$"),
    ("C~C>>C", ParseError, r"^Invalid token at position 1 \(bond \"~\" is read with SmilesSyntaxFlags\.EXTENDED_BONDS\)$"),
    ("C>O>C", ModelConversionError, r"^reaction agents cannot be represented in Reaction$"),
    ("[CH3:1][OH:1]>>[CH4:1]", ModelConversionError,
     r"^atom-map class 1 cannot be projected into one correspondence \(reactant atoms: 2, product atoms: 1\)$"),
    ("[CH4:1]>>[CH3:1][OH:1]", ModelConversionError,
     r"^atom-map class 1 cannot be projected into one correspondence \(reactant atoms: 1, product atoms: 2\)$"),
    ("C/C>>C", ModelConversionError, r"^reactants: directional bond 0 not adjacent to a stereogenic double bond$"),
    ("C>>[C@@]", ModelConversionError, r"^products: tetrahedral stereo at atom 0 with 0 ligands"),
    ("C(C)(C)(C)(C)C>>C", ContradictionError,
     r"^reactants: no matching valence state for AtomId\(0\) \(element C, charge 0\): the valence table has no "
     r"state for 5 bonds$"),
    ("C>>c1cccc1", ContradictionError, r"^products: aromaticity inconsistency: "),
    # One product section: an arrow right after it is an unexpected character.
    ("CC>>O>>N", ParseError, r"^Invalid token at position 5$"),
    ("C>>>>C", ParseError, r"^Invalid token at position 3$"),
    ("C>>C>", ParseError, r"^Invalid token at position 4$"),
    # An isotope past 32 bits is refused, at the digit that leaves the range.
    ("C>>[4294967296CH4]", ParseError, r"^Invalid bracket at position 13$"),
])
def test_from_reaction_smiles_failures(smiles, exc, message):
    with pytest.raises(exc, match=message) as e:
        Reaction.from_reaction_smiles(smiles)
    assert e.value.args == (str(e.value),)


def test_text_after_the_products_and_whitespace_is_a_title():
    plain = Reaction.from_reaction_smiles("CC>>O")
    for text in ("CC>>O title", "CC>>O >>N", "CC>>O\t>"):
        assert Reaction.from_reaction_smiles(text) == plain
    for flags in (SmilesSyntaxFlags.OPENSMILES, SmilesSyntaxFlags.LENIENT):
        io_config = SmilesIoConfig.with_syntax_flags(syntax_flags=flags)
        assert Reaction.from_reaction_smiles("CC>>O title", io_config=io_config) == plain
        with pytest.raises(ParseError, match="^Invalid token at position 5$"):
            Reaction.from_reaction_smiles("CC>>O>>N title", io_config=io_config)


@pytest.mark.parametrize("smiles, at", [
    ("CC>>CC |c:1|", 7),
    ("C[C@H](F)Cl>>C[C@H](F)Cl |o1:1|", 25),
    ("C>N>O\t|$A;B;C$|", 6),
    (">> |", 3),
])
def test_from_reaction_smiles_refuses_a_cx_block(smiles, at):
    for io_config in (None, SmilesIoConfig.opensmiles(), SmilesIoConfig.lenient()):
        with pytest.raises(ParseError, match=f"^CXSMILES extensions are not read here: block at position {at}$"):
            Reaction.from_reaction_smiles(smiles, io_config=io_config)
    # A '|' further into the title is the title's own.
    assert Reaction.from_reaction_smiles("CC>>O title |c:1|") == Reaction.from_reaction_smiles("CC>>O")


@pytest.mark.parametrize("smiles, at", [("CCO>CC=O", 3), ("C>N", 1), (">", 0), ("C>N O>C", 1)])
def test_from_reaction_smiles_lone_arrow_position(smiles, at):
    with pytest.raises(ParseError, match=f"^Missing reaction arrow at position {at}$"):
        Reaction.from_reaction_smiles(smiles)


def test_underdetermined_side_carries_no_report():
    lenient = SmilesIoConfig.lenient()
    left_open = r"; left open: order of BondId\(0\) between AtomId\(0\) and AtomId\(1\)$"
    with pytest.raises(UnderdeterminedError, match="^reactants: resolution underdetermined" + left_open) as e:
        Reaction.from_reaction_smiles("C~C>>C", io_config=lenient)
    assert not hasattr(e.value, "report")
    with pytest.raises(UnderdeterminedError, match="^products: resolution underdetermined" + left_open):
        Reaction.from_reaction_smiles("C>>C~C", io_config=lenient)


def test_agents_are_refused_before_any_side_is_read():
    # Both sides would fail on their own; the agents are refused first.
    with pytest.raises(ModelConversionError, match="^reaction agents cannot be represented in Reaction$"):
        Reaction.from_reaction_smiles("C/C>O>C(C)(C)(C)(C)C")


def test_settings_are_those_of_from_smiles():
    with pytest.raises(ParseError) as e:
        Reaction.from_reaction_smiles("[te]1cccc1>>C")
    assert str(e.value) == 'Invalid bracket at position 1 (aromatic "te" is read with SmilesSyntaxFlags.EXTENDED_AROMATICS)'
    aromatics = SmilesIoConfig.with_syntax_flags(syntax_flags=SmilesSyntaxFlags.EXTENDED_AROMATICS)
    r = Reaction.from_reaction_smiles("[te]1cccc1>>C", io_config=aromatics)
    assert r.lhs == Molecule.from_smiles("[te]1cccc1", io_config=aromatics)
    text = "[CH3:1][CH2:2][OH:3]>>[CH3:1][CH:2]=[O:3]"
    default = Reaction.from_reaction_smiles(text)
    assert default == Reaction.from_reaction_smiles(text, io_config=None, chemistry_model=None,
                                                    resolve_config=None)
    assert default == Reaction.from_reaction_smiles(text, resolve_config=ResolveConfig.default())
    assert default.lhs == Molecule.from_smiles("CCO")
    assert default.to_reaction_span().rhs().canonical_eq(Molecule.from_smiles("CC=O"))


@pytest.mark.parametrize("kwargs, note", [
    (dict(source=b"C>>C"), "source"),
    (dict(source="C>>C", io_config=1), "io_config"),
    (dict(source="C>>C", chemistry_model=ResolveConfig.default()), "chemistry_model"),
    (dict(source="C>>C", resolve_config=ChemistryModel.default()), "resolve_config"),
])
def test_from_reaction_smiles_argument_errors(kwargs, note):
    with pytest.raises(TypeError) as e:
        Reaction.from_reaction_smiles(**kwargs)
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_unmapped_sides_remove_and_add_everything():
    r = Reaction.from_reaction_smiles("CO>>CN")
    kinds = Counter((type(d).__name__, type(d._0).__name__) for d in r.deltas)
    assert kinds == {("Atom", "Remove"): 2, ("Bond", "Remove"): 1, ("Atom", "Add"): 2, ("Bond", "Add"): 1}
    s = r.to_reaction_span()
    assert len(s.correspondence().atoms.matched_pairs) == 0


def test_from_reaction_smiles_signature_and_docstring():
    assert Reaction.from_reaction_smiles.__text_signature__ == (
        "(source, *, io_config=None, chemistry_model=None, resolve_config=None)")
    assert Reaction.from_reaction_smiles.__doc__.split("\n")[-2:] == [
        "Ingest a determined reaction from reaction SMILES under explicit IO,",
        "chemistry, and resolution policies."]


# ---------------------------------------------------------------- the USPTO sample


def _outcome(text):
    try:
        Reaction.from_reaction_smiles(text)
    except ModelConversionError as e:
        message = str(e)
        if message == "reaction agents cannot be represented in Reaction":
            return "agents"
        if message.startswith("atom-map class "):
            return "atom-map class"
        return "model conversion: " + message
    except Exception as e:  # noqa: BLE001 - any other failure is counted by its class
        return type(e).__name__
    return "built"


def _without_agents(text):
    first = text.index(">")
    second = text.index(">", first + 1)
    return text[: first + 1] + text[second:]


def test_uspto_outcomes(shared_data):
    as_written, agents_dropped = Counter(), Counter()
    with open(shared_data("molecules/uspto1000.rsmi")) as f:
        for line in f:
            text = line.rstrip("\n").split("\t", 1)[1]
            as_written[_outcome(text)] += 1
            agents_dropped[_outcome(_without_agents(text))] += 1
    assert as_written == {"built": 263, "agents": 703, "atom-map class": 34}
    assert agents_dropped == {"built": 892, "atom-map class": 108}
