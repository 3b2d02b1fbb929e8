"""Errors of the document readers and the SMILES readers say where: a negative
index, a text that ends too soon and a delta with a second key name the byte
where they stand, after the reader's own words; a CXSMILES block after any
whitespace is refused at its '|'."""

import pytest

from vesk import ParseError
from vesk._native import Molecule, Reaction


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
