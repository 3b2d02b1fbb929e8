"""Errors of the document readers and the SMILES readers say where: a negative
index, a text that ends too soon and a delta with a second key name the byte
where they stand, after the reader's own words; a CXSMILES block after any
whitespace is refused at its '|'; each refusal of the table at the end gives
its whole text."""

import pytest

from vesk import ParseError
from vesk._native import AtomForm, AtomUpdate, BondForm, Edits, Molecule, Reaction, ReactionSpan, StereoAtomForm


def message(exc_info):
    return str(exc_info.value)


def byte_of(text, part, after=""):
    """The byte offset of the first `part` in `text` after `after`."""
    at = text.index(part, text.index(after) + len(after))
    return len(text[:at].encode())


NEGATIVE = "value '{}' out of range for usize at <root> (the value starts at byte {})"
LHS = '{:atoms ["C" "O"] :bonds [[0 1 "1"]]}'


# A negative index names the byte where it stands, in every place an index is
# read: bond ends, aromatic-system members, stereo sites and ligands, and the
# references of a reaction's deltas.
@pytest.mark.parametrize("parse, text, value, after", [
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[-1 0 "1"]]}', "-1", ""),
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 -1 "1"]]}', "-1", ""),
    (Molecule.parse, '{:atoms ["C" "C"]\n :bonds [[0 1 "1"] {:atoms [1 -7] :attrs "2"}]}', "-7", ""),
    (Molecule.parse, '{:atoms ["C" "C" "C" "C" "C" "C"] :aromatic-systems [{:atoms [0 1 2 3 4 -5] :attrs "#e6"}]}',
     "-5", ""),
    (Molecule.parse, '{:atoms ["C" "F" "Cl" "Br" "I"] :stereo-atoms [{:site -1 :ligands [1 2 3 4] :attrs :cw}]}',
     "-1", ""),
    (Molecule.parse, '{:atoms ["C" "F" "Cl" "Br" "I"] :stereo-atoms [{:site 0 :ligands [1 2 -3 4] :attrs :cw}]}',
     "-3", ""),
    (Molecule.parse, '{:atoms ["C" "F" "Cl" "Br"] :stereo-atoms [{:site 0 :ligands [[:h -1] 1 2 3] :attrs :cw}]}',
     "-1", ""),
    (Reaction.parse, '{:lhs %s :deltas [{:atom {:remove -1}}]}' % LHS, "-1", ":deltas"),
    (Reaction.parse, '{:lhs %s :deltas [{:atom {:remove 0}} {:bond {:remove -2}}]}' % LHS, "-2", ""),
    (Reaction.parse, '{:lhs %s :deltas [{:bond {:remove {:atoms [0 -1]}}}]}' % LHS, "-1", ""),
    (Reaction.parse, '{:lhs %s :deltas [{:atom {:modify [-4 "#c+"]}}]}' % LHS, "-4", ""),
    (Reaction.parse, '{:lhs %s :deltas [{:bond {:add [0 -1 :single]}}]}' % LHS, "-1", ""),
])
def test_negative_index_names_its_byte(parse, text, value, after):
    with pytest.raises(ParseError) as e:
        parse(text)
    assert message(e) == "EDN parse: " + NEGATIVE.format(value, byte_of(text, value, after))


# A text that ends too soon names its length, whichever reader met the end:
# the pull reader's own words and the entry readers' alike.
@pytest.mark.parametrize("parse, text", [
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 1 "1"]'),
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 1 "1"]]'),
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 1 '),
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 '),
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 1 "1"] '),
    (Molecule.parse, '{:atoms ['),
    (Molecule.parse, '{:atoms [ ; a comment to the end'),
    (Molecule.parse, ''),
    (Molecule.parse, '{:atoms ["C" "C" "C" "C"] :stereo-atoms [{:site 0 :ligands [1 2 3 '),
    (Reaction.parse, '{:lhs %s :deltas [{:atom {:remove ' % LHS),
    (Reaction.parse, '{:lhs %s :deltas [{:constraint {:add {:atom [0 {:valence ' % LHS),
])
def test_end_of_input_names_its_byte(parse, text):
    with pytest.raises(ParseError) as e:
        parse(text)
    assert message(e) == "EDN parse: unexpected end of input at byte %d" % len(text.encode())


# A delta, and the operation map of a delta, with a second key name where the
# map goes on: the second key, or the end of the text.
@pytest.mark.parametrize("deltas, what, second", [
    ('[{:atom {:remove 0}} {:atom {:remove 1} :bond {:remove 0}}]', "delta", ":bond"),
    ('[{:atom {:remove 1 :add "C"}}]', "atom delta", ":add"),
    ('[{:bond {:remove 0 :modify [0 "2"]}}]', "bond delta", ":modify"),
    ('[{:atom {:add "N"}} {:atom {:add "C"}} {:atom {:add "C"} #_ :x :bond {:remove 0}}]', "delta", ":bond"),
    ('[{:constraint {:add {:atom [0 {:valence 4}]} :remove 0}}]', "constraint delta", ":remove"),
])
def test_delta_with_a_second_key_names_where(deltas, what, second):
    text = '{:lhs %s :deltas %s}' % (LHS, deltas)
    with pytest.raises(ParseError) as e:
        Reaction.parse(text)
    assert message(e) == "EDN parse: %s must have exactly one key (another key at byte %d)" % (
        what, byte_of(text, second, ":deltas"))


def test_delta_map_going_on_with_no_key_names_where():
    text = '{:lhs %s :deltas [{:atom {:remove 0} 7}]}' % LHS
    with pytest.raises(ParseError) as e:
        Reaction.parse(text)
    assert message(e) == "EDN parse: delta must have exactly one key (found at byte %d)" % byte_of(text, "7}")


@pytest.mark.parametrize("tail, what", [
    ('[{:atom {:remove 1}', "delta"),
    ('[{:atom {:remove 1} ', "delta"),
    ('[{:bond {:remove 0', "bond delta"),
    ('[{:atom {:remove 0}} {:atom {:add "C"} ; the rest is lost', "delta"),
])
def test_delta_cut_after_its_key_names_the_end(tail, what):
    text = '{:lhs %s :deltas %s' % (LHS, tail)
    with pytest.raises(ParseError) as e:
        Reaction.parse(text)
    assert message(e) == "EDN parse: %s must have exactly one key (the text ends at byte %d)" % (
        what, len(text.encode()))


# The readers that turn the block away do so after any whitespace: what ends
# the SMILES (space, tab, line feed, form feed, carriage return) and what
# else a title may begin with (vertical tab, the separators 0x1C to 0x1F, the
# Unicode spaces). The position is the byte of the '|'.
SPACES = [chr(c) for c in range(0x110000) if chr(c).isspace()] + [" \x0b\t", "\xa0\u3000"]


@pytest.mark.parametrize("space", SPACES, ids=[repr(s) for s in SPACES])
def test_cx_block_after_any_whitespace_is_refused(space):
    head = "C[C@H](O)[C@@H](C)F "
    text = head + space + "|&1:1,3|"
    with pytest.raises(ParseError) as e:
        Molecule.from_smiles(text)
    assert message(e) == "CXSMILES extensions are not read here: block at position %d" % byte_of(text, "|")
    with pytest.raises(ParseError) as e:
        Reaction.from_reaction_smiles("CO>>" + text)
    assert message(e) == "CXSMILES extensions are not read here: block at position %d" % byte_of("CO>>" + text, "|")


# A title that holds a '|' further on, or begins with something else, reads as
# before and names the molecule.
@pytest.mark.parametrize("title", ["\x0btitle |&1:1,3|", "t\x0b|x|", "\xa0x|", "\u200b|x|", "ethanol | x",
                                   "\x0b", "\u3000"])
def test_titles_that_are_no_block_read(title):
    assert len(Molecule.from_smiles("CCO " + title).atoms) == 3
    Reaction.from_reaction_smiles("CO>>CCO " + title)


# What each reader says where it refuses a text: its own words, then what and
# where. Documents name the delta or reference and its byte; entity strings
# read alone the offset and what stands there; SMILES the ring label or the
# dot and its position, or the reader that takes the text.
BONDED_LHS = '{:atoms ["C#c0#h3" "O"] :bonds [[0 1 "1"]]}'


def modifies(*deltas):
    return '{:lhs %s :deltas [%s]}' % (BONDED_LHS, " ".join(deltas))


def bit_of_ethanol(i):
    return Molecule.from_smiles("CCO").pattern_fingerprint()[i]


CNO = '{:atoms ["C" "C" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"]]}'
CCC = '{:atoms ["C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"]]}'
BENZENE = ('{:atoms ["C" "C" "C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"] [2 3 "1"] [3 4 "1"] [4 5 "1"] [5 0 "1"]] '
           ':aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "[1,1,1,1,1,1]"}]}')

ADDS = '{:lhs {:atoms ["C" "O"] :bonds [[0 1 "1"]]} :deltas [%s]}'
# A reaction-span document that no other document reader reads.
SPAN = '{:atoms ["C" "O"] :bonds [{:modify [0 1 [:single :double]]}]}'

REFUSALS = [
    # A product side that is no molecule: the delta at fault and its byte.
    (Reaction.parse, '{:lhs %s :deltas [{:stereo-atom {:add {:site 1 :ligands [0 2 2 3] :attrs :ccw}}}]}' % CNO,
     "EDN parse: invalid value: stereo atom 0 added with atom 2 as a ligand twice at byte 81"),
    (Reaction.parse, '{:lhs %s :deltas [{:aromatic-system {:add {:atoms [0 1 2] :attrs "[1,1]"}}}]}' % CCC,
     "EDN parse: invalid value: aromatic system 0 added with an electron-count vector of length 2 for 3 atoms "
     "at byte 67"),
    (Reaction.parse, '{:lhs %s :deltas [{:multicenter-bond {:add {:atoms [0 1 2] :attrs "[2]"}}}]}' % CCC,
     "EDN parse: invalid value: multicenter bond 0 added with an electron-count vector of length 1 for 3 atoms "
     "at byte 67"),
    (Reaction.parse, '{:lhs %s :deltas [{:aromatic-system {:modify [0 "[1,1,1,1,2]"]}}]}' % BENZENE,
     "EDN parse: invalid value: aromatic system 0 changed to an electron-count vector of length 5 for 6 atoms "
     "at byte 185"),
    (Reaction.parse, '{:lhs {:atoms ["N" "B"]} :deltas [%s]}' % " ".join(
        ['{:dative-bond {:add {:donors [0] :acceptor 1 :attrs "1"}}}'] * 2),
     "EDN parse: invalid value: dative bond 1 added beside dative bond 0 from atom 0 to atom 1 at byte 93"),
    # A reference by atom pair that is no pair, or holds another key.
    (Reaction.parse, '{:lhs %s :deltas [{:bond {:remove {}}}]}' % LHS,
     "EDN parse: missing required field 'atoms' at bond structural ref (the ref starts at byte 69)"),
    (Reaction.parse, '{:lhs %s :deltas [{:bond {:remove {:atoms [0]}}}]}' % LHS,
     "EDN parse: bond structural ref :atoms must have exactly 2 atoms, got 1 (the ref starts at byte 69)"),
    (Reaction.parse, '{:lhs %s :deltas [{:bond {:remove {:atoms [0 1] :x 1}}}]}' % LHS,
     "EDN parse: unexpected key :x in bond structural ref (the key starts at byte 83)"),
    (Reaction.parse, '{:lhs %s :deltas [{:bond {:modify [{:atoms [0 1 0]} "2"]}}]}' % LHS,
     "EDN parse: bond structural ref :atoms must have exactly 2 atoms, got 3 (the ref starts at byte 70)"),
    # A modify that restates the lhs, and another of the same field: either
    # order.
    (Reaction.parse, modifies('{:atom {:modify [0 "#c0"]}}', '{:atom {:modify [0 "#c+"]}}'),
     "EDN parse: invalid value: another modify of atom 0 (the delta starts at byte 87)"),
    (Reaction.parse, modifies('{:atom {:modify [0 "#c+"]}}', '{:atom {:modify [0 "#c0"]}}'),
     "EDN parse: invalid value: another modify of atom 0 (the delta starts at byte 87)"),
    (Reaction.parse, modifies('{:bond {:modify [0 "1"]}}', '{:bond {:modify [0 "3"]}}'),
     "EDN parse: invalid value: another modify of bond 0 (the delta starts at byte 85)"),
    (Reaction.parse, modifies('{:bond {:modify [0 "3"]}}', '{:bond {:modify [0 "1"]}}'),
     "EDN parse: invalid value: another modify of bond 0 (the delta starts at byte 85)"),
    # Entity strings read alone.
    (AtomForm.parse, "C#c", "syntax error at offset 3 (the end of the text)"),
    (AtomForm.parse, "C\u00e9", 'syntax error at offset 1 ("\u00e9")'),
    (BondForm.parse, "=", 'syntax error at offset 0 ("=")'),
    (BondForm.parse, "", "syntax error at offset 0 (the end of the text)"),
    (AtomUpdate.parse, "#c+#c-", 'duplicate atom predicate: #c at offset 3 ("#")'),
    (StereoAtomForm.parse, "Th0#x", 'unknown stereo predicate: #x at offset 3 ("#")'),
    # Ring closures the molecule cannot hold.
    (Molecule.from_smiles, "C11", "Ring label 1 bonds atom 0 to itself at position 2"),
    (Molecule.from_smiles, "C12CC12", "Ring label 2 bonds atoms 0 and 2 a second time at position 6"),
    (Molecule.from_smiles, "C%10%10", "Ring label %10 bonds atom 0 to itself at position 4"),
    (Reaction.from_reaction_smiles, "C1C1>>CC", "Ring label 1 bonds atoms 0 and 1 a second time at position 3"),
    (Reaction.from_reaction_smiles, "CC>>C11", "Ring label 1 bonds atom 0 to itself at position 6"),
    # The wrong kind of text.
    (Molecule.from_smiles, '{:atoms ["C"]}',
     "Invalid token at position 0 (the text reads as a molecule document: Molecule.parse reads it)"),
    (Molecule.from_smiles, "CC>>CO",
     "Invalid token at position 2 (the text reads as reaction SMILES: Reaction.from_reaction_smiles reads it)"),
    (Molecule.parse, '["C" "O"]',
     "EDN parse: unexpected token '[' at byte 0 (a molecule document is a map, {:atoms [...] :bonds [...]})"),
    (Molecule.parse, "CCO",
     "EDN parse: unexpected token 'C' at byte 0 (the text reads as SMILES: Molecule.from_smiles reads it)"),
    (Reaction.parse, '"C>>O"',
     "EDN parse: unexpected token '\"' at byte 0 (a reaction document is a map, {:lhs {...} :deltas [...]})"),
    (Reaction.from_reaction_smiles, "CCO",
     "Missing reaction arrow at position 3 (the text reads as SMILES: Molecule.from_smiles reads it)"),
    # The document readers name the reader of the other kind as well.
    (Molecule.parse, "CC>>CO",
     "EDN parse: unexpected token 'C' at byte 0 (the text reads as reaction SMILES: Reaction.from_reaction_smiles "
     "reads it)"),
    (Reaction.parse, "CCO",
     "EDN parse: unexpected token 'C' at byte 0 (the text reads as SMILES: Molecule.from_smiles reads it)"),
    # A SMILES reader is named only when it reads the text: not for an unclosed ring, a bracket that holds no
    # atom, or a leading blank, which it refuses.
    (Molecule.parse, "C1CC",
     "EDN parse: unexpected token 'C' at byte 0 (a molecule document is a map, {:atoms [...] :bonds [...]})"),
    (Reaction.parse, "[Q]",
     "EDN parse: unexpected token '[' at byte 0 (a reaction document is a map, {:lhs {...} :deltas [...]})"),
    (Molecule.parse, "C1CC>>CO",
     "EDN parse: unexpected token 'C' at byte 0 (a molecule document is a map, {:atoms [...] :bonds [...]})"),
    (Edits.parse, " CCO",
     "EDN parse: type mismatch at <root>: expected vector of edits, got symbol (an edit document is a vector, "
     "[{:atom {:add ...}} ...])"),
    # Nor does one SMILES reader name the other for a ring label that bonds an atom to itself.
    (Molecule.from_smiles, "C11CC>>C", "Invalid token at position 5"),
    (Reaction.from_reaction_smiles, "C11CC", "Missing reaction arrow at position 5"),
    (Molecule.parse, "{:lhs {:atoms []}}",
     "EDN parse: unknown field 'lhs' at molecule (the key starts at byte 1) (the text reads as a reaction document: "
     "Reaction.parse reads it)"),
    (Reaction.parse, '{:atoms ["C"]}',
     "EDN parse: unknown field 'atoms' at reaction (the key starts at byte 1) (the text reads as a molecule "
     "document: Molecule.parse reads it)"),
    # A map of the other kind that does not read either is no hint.
    (Molecule.parse, '{:lhs {:atoms ["Q"]}}', "EDN parse: unknown field 'lhs' at molecule (the key starts at byte 1)"),
    (Reaction.from_reaction_smiles, '{:lhs {:atoms ["C"]}}',
     "Invalid token at position 0 (the text reads as a reaction document: Reaction.parse reads it)"),
    # A refusal of a name or of a target added in the same reaction: the
    # delta, its byte and the entity as the text named it.
    (Reaction.parse, ADDS % '{:atom {:add [:x "N"]}} {:atom {:modify [:x "#c+"]}}',
     "EDN parse: cannot modify atom :2 added in the same reaction (atom 2 is :x, added by the delta at byte 53; the "
     "delta starts at byte 77)"),
    (Reaction.parse, ADDS % '{:atom {:add [:x "N"]}} {:atom {:remove :x}}',
     "EDN parse: cannot remove atom :2 added in the same reaction (atom 2 is :x, added by the delta at byte 53; the "
     "delta starts at byte 77)"),
    (Reaction.parse, ADDS % '{:bond {:add [0 1 "2"]}} {:bond {:modify [1 "3"]}}',
     "EDN parse: cannot modify bond :1 added in the same reaction (bond 1 is added by the delta at byte 53; the delta "
     "starts at byte 78)"),
    (Reaction.parse, ADDS % '{:atom {:add [:n "N"]}} {:atom {:add [:n "O"]}}',
     "EDN parse: duplicate keyword: n (the delta starts at byte 77)"),
    (Reaction.parse, ADDS % '{:atom {:add :nope}}',
     "EDN parse: invalid value: unknown atom alias :nope (the delta starts at byte 53)"),
    (Reaction.parse, '{:lhs {} :atom-aliases [:a "N" :a "O"]}',
     "EDN parse: duplicate keyword: a (the alias starts at byte 31)"),
    (Molecule.parse, '{:atoms [[:a "C"] [:a "O"]] :bonds []}',
     "EDN parse: duplicate keyword: a (the entry starts at byte 18)"),
    (Molecule.parse, '{:atoms [[:a "C"]] :atom-aliases [:a "N"]}',
     "EDN parse: duplicate keyword: a (the alias starts at byte 34)"),
    (Molecule.parse, '{:atoms ["*"] :dative-bonds [{:donors [] :acceptor 9 :attrs "1"}]}',
     "EDN parse: invalid value: dative bond requires at least one donor (the entry starts at byte 29)"),
    (ReactionSpan.parse, '{:atoms [[:a "C"] [:a "O"]]}', "EDN parse: duplicate keyword: a (the entry starts at byte 18)"),
    (ReactionSpan.parse, '{:atom-aliases [:a "C" :b "C"]}',
     "EDN parse: invalid value: atom-aliases must be bijective: two names map to the same atom (the alias starts at "
     "byte 23)"),
    # A section given twice is read from the later one, shorter or longer,
    # and its entries are found there.
    (Molecule.parse, '{:atoms ["C"] :atoms ["N" :nope]}',
     "EDN parse: invalid value: unknown atom alias :nope (the entry starts at byte 26)"),
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 1 "1"]] :bonds [[0 1 "1"] {:id :b :atoms [0 1] :attrs "2"} '
                     '{:id :b :atoms [0 1] :attrs "2"}]}',
     "EDN parse: duplicate keyword: b (the entry starts at byte 88)"),
    (Molecule.parse, '{:atoms ["C" "C" :nope] :atoms ["N" :nope]}',
     "EDN parse: invalid value: unknown atom alias :nope (the entry starts at byte 36)"),
    # An alias without its atom: where its name starts.
    (Molecule.parse, '{:atoms ["C"] :atom-aliases [:o]}',
     "EDN parse: :atom-aliases must have even length (keyword/atom-string pairs) (the alias starts at byte 29)"),
    (Reaction.parse, '{:lhs {:atoms ["C"]} :atom-aliases [:n "N" :o]}',
     "EDN parse: :atom-aliases must have even length (keyword/atom-string pairs) (the alias starts at byte 43)"),
    # A constraint whose payload does not read: where the constraint starts,
    # in a molecule, inside a junction, and in a delta.
    (Molecule.parse, '{:atoms ["C"] :constraints [{:charge-sum {:atoms [0]}}]}',
     "EDN parse: missing required field 'sum' at charge-sum (the constraint starts at byte 28)"),
    (Molecule.parse, '{:atoms ["C"] :constraints [{:and [{:charge-sum {:atoms [0] :sum "x"}}]}]}',
     "EDN parse: num: syntax error (the constraint starts at byte 35)"),
    (Reaction.parse, '{:lhs {:atoms ["C"]} :deltas [{:constraint {:add {:dative-bond-donors [0 [0] [0]]}}}]}',
     "EDN parse: dative-bond-donors: expected 2 elements (the constraint starts at byte 49)"),
    # Every reader names the reader a text is for.
    (Edits.parse, '{:lhs {:atoms ["C"]} :deltas []}',
     "EDN parse: type mismatch at <root>: expected vector of edits, got map (the text reads as a reaction document: "
     "Reaction.parse reads it)"),
    (Edits.parse, "CC>>CO",
     "EDN parse: type mismatch at <root>: expected vector of edits, got symbol (the text reads as reaction SMILES: "
     "Reaction.from_reaction_smiles reads it)"),
    (Edits.parse, '{:atoms ["C"]}',
     "EDN parse: type mismatch at <root>: expected vector of edits, got map (the text reads as a molecule document: "
     "Molecule.parse reads it)"),
    (Edits.parse, "CCO",
     "EDN parse: type mismatch at <root>: expected vector of edits, got symbol (the text reads as SMILES: "
     "Molecule.from_smiles reads it)"),
    (Edits.parse, "{:atom {:add \"C\"}}",
     "EDN parse: type mismatch at <root>: expected vector of edits, got map (an edit document is a vector, "
     "[{:atom {:add ...}} ...])"),
    (Edits.parse, "[1]", "EDN parse: type mismatch at edit: expected single-key map, got int (the edit starts at byte 1)"),
    (Molecule.from_smiles, '; c\n{:lhs {:atoms ["C"]} :deltas []}',
     "Invalid token at position 0 (the text reads as a reaction document: Reaction.parse reads it)"),
    (Molecule.from_smiles, '[{:atom {:add "C"}}]',
     "Invalid bracket at position 1 (the text reads as an edit document: Edits.parse reads it)"),
    (Reaction.from_reaction_smiles, '[{:atom {:add "C"}}]',
     "Invalid bracket at position 1 (the text reads as an edit document: Edits.parse reads it)"),
    (Molecule.parse, '[{:atom {:add "C"}}]',
     "EDN parse: unexpected token '[' at byte 0 (the text reads as an edit document: Edits.parse reads it)"),
    (Reaction.parse, '[{:atom {:add "C"}}]',
     "EDN parse: unexpected token '[' at byte 0 (the text reads as an edit document: Edits.parse reads it)"),
    (Molecule.parse, '; c\n["C" "O"]',
     "EDN parse: unexpected token '[' at byte 4 (a molecule document is a map, {:atoms [...] :bonds [...]})"),
    # The SMILES readers name a document reader only when it reads the text:
    # a reaction-span document, an empty edit document; a map or vector that
    # no reader reads names none, and the SMILES reader's place stands.
    (Molecule.from_smiles, SPAN,
     "Invalid token at position 0 (the text reads as a reaction-span document: ReactionSpan.parse reads it)"),
    (Reaction.from_reaction_smiles, SPAN,
     "Invalid token at position 0 (the text reads as a reaction-span document: ReactionSpan.parse reads it)"),
    (Molecule.from_smiles, "[]", "Empty bracket at position 0 (the text reads as an edit document: Edits.parse reads it)"),
    (Reaction.from_reaction_smiles, "[ ]",
     "Invalid bracket at position 1 (the text reads as an edit document: Edits.parse reads it)"),
    (Molecule.from_smiles, '{:atoms ["Q"]}', "Invalid token at position 0"),
    (Reaction.from_reaction_smiles, '{:atoms ["Q"]}', "Invalid token at position 0"),
    (Molecule.from_smiles, '{:lhs {:atoms ["Q"]}}', "Invalid token at position 0"),
    (Reaction.from_reaction_smiles, '[{:atom 5}]', "Invalid bracket at position 1"),
    # A bit past the width.
    (bit_of_ethanol, 2048, "bit index out of range: 2048 for 2048 bits"),
    (bit_of_ethanol, -2049, "bit index out of range: -2049 for 2048 bits"),
    # A value discarded before the document's map that nests too deep: where
    # the reader gave up, not the map's place.
    (Molecule.parse, "#_ " + "[" * 200 + "]" * 200 + ' {:atoms ["C"]}',
     "EDN parse: recursion limit exceeded at byte 132"),
    (Reaction.parse, "#_ " + "[" * 200 + "]" * 200 + ' {:lhs {:atoms ["C"]}}',
     "EDN parse: recursion limit exceeded at byte 132"),
    (Reaction.parse, '{:lhs #_ ' + "[" * 200 + "]" * 200 + ' {:atoms ["C"]}}',
     "EDN parse: recursion limit exceeded at byte 138"),
    (ReactionSpan.parse, "#_ " + "[" * 200 + "]" * 200 + " {:atoms []}",
     "EDN parse: recursion limit exceeded at byte 132"),
    # A dot that ends the SMILES, before a blank and a title as at the end.
    (Molecule.from_smiles, "CC(=O)O.", "Trailing dot at position 7"),
    (Molecule.from_smiles, "CC(=O)O.\n", "Trailing dot at position 7"),
    (Molecule.from_smiles, "CC(=O)O. acetic acid", "Trailing dot at position 7"),
    (Reaction.from_reaction_smiles, "CC.O>>CC=O. x", "Trailing dot at position 10"),
]


@pytest.mark.parametrize("call, text, expected", REFUSALS, ids=[repr(r[1])[:40] for r in REFUSALS])
def test_refusals_say_what_and_where(call, text, expected):
    with pytest.raises((ParseError, IndexError)) as e:
        call(text)
    assert message(e) == expected
    assert type(e.value) is (IndexError if call is bit_of_ethanol else ParseError)
