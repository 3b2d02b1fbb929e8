"""Errors of the document readers and the entity strings say what is wrong and
where: a key or an entry that cannot be read names the byte where it starts,
in every reader; an entity string that does not read is quoted with its offset
and the byte where it starts, in span documents as in molecule documents; a
character that is not ASCII is shown as written; and the entity strings name a
number out of range, a ring size above 255 and a lowercase aromatic symbol."""

import random

import pytest

from vesk import ParseError
from vesk._native import AtomForm, Edits, Molecule, Reaction, ReactionSpan

M = Molecule.parse
R = Reaction.parse
S = ReactionSpan.parse
E = Edits.parse

STEREO = '{:atoms ["C" "F" "Cl" "Br" "I"] :stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs %s}]}'
PARALLEL = '{:atoms ["C" "C" "C"] :bonds [[1 2 "1"] [1 2 "1"]]}'

# Every row with the whole text it must give.
ROWS = [
    # A key nobody reads: the byte of its colon.
    (R, '{:lhs {:atoms ["C"]} :deltas [{:atomz {:remove 0}}]}',
     "EDN parse: unknown reaction delta :atomz (the key starts at byte 31)"),
    (R, '{:lhs {:atoms ["C"]} :deltas [{:atom {:removez 0}}]}',
     "EDN parse: unknown atom delta op :removez (the key starts at byte 38)"),
    (R, '{:lhs {:atoms ["C"]} :deltas [{:constraint {:drop {:atom [0 {:valence 4}]}}}]}',
     "EDN parse: unknown constraint delta op :drop (the key starts at byte 44)"),
    (R, '{:lhs {:atoms ["C"] :bondz []}}', "EDN parse: unknown field 'bondz' at molecule (the key starts at byte 20)"),
    (R, '{:lhs {:atoms ["C"]} :deltaz []}', "EDN parse: unknown field 'deltaz' at reaction (the key starts at byte 21)"),
    (M, '{:atoms ["C"] :bondz []}', "EDN parse: unknown field 'bondz' at molecule (the key starts at byte 14)"),
    (S, '{:atoms ["C"] :bondz []}', "EDN parse: unknown span key :bondz (the key starts at byte 14)"),
    (E, '[{:atomz {:remove 0}}]', "EDN parse: unknown edit :atomz (the key starts at byte 2)"),
    # An entry missing a key: the byte where the entry starts, in molecules as in spans.
    (M, '{:atoms ["C"] :stereo-atoms [{:site 0 :ligands [0 0 0 0]}]}',
     "EDN parse: missing required field 'attrs' at stereo-atom-entry (the entry starts at byte 29)"),
    (S, '{:atoms ["C"] :stereo-atoms [{:site 0 :ligands [0 0 0 0]}]}',
     "EDN parse: missing required field 'attrs' at stereo-atom-entry (the entry starts at byte 29)"),
    (R, '{:lhs {:atoms ["C" "C"] :bonds [{:atoms [0 1]}]}}',
     "EDN parse: missing required field 'attrs' at bond-entry (the entry starts at byte 32)"),
    (M, '{:atoms ["C"] :aromatic-systems [{:atoms [0]}]}',
     "EDN parse: missing required field 'attrs' at aromatic-system-entry (the entry starts at byte 33)"),
    (M, '{:atoms ["C" "N"] :dative-bonds [{:donors [1] :attrs "1"}]}',
     "EDN parse: missing required field 'acceptor' at dative-bond-entry (the entry starts at byte 33)"),
    # Keywords of stereo, bond and ligand kinds: the byte of the keyword.
    (M, STEREO % ":cww", "EDN parse: unknown stereo atom keyword :cww (the keyword starts at byte 82)"),
    (M, '{:atoms ["C" "C"] :bonds [[0 1 :singel]]}',
     "EDN parse: unknown bond keyword :singel (the keyword starts at byte 31)"),
    (M, '{:atoms ["C" "F" "Cl" "Br"] :stereo-atoms [{:site 0 :ligands [[:x 0] 1 2 3] :attrs :cw}]}',
     "EDN parse: unknown stereo ligand tag :x (the keyword starts at byte 63)"),
    (R, '{:lhs {:atoms ["C" "C"]} :deltas [{:bond {:add [0 1 :duble]}}]}',
     "EDN parse: unknown bond keyword :duble (the keyword starts at byte 52)"),
    # The integrity of the molecule built: the entry at fault.
    (M, PARALLEL,
     "EDN parse: invalid value: bond: parallel bonds on atoms [AtomId(1), AtomId(2)] (the entry starts at byte 40)"),
    (R, '{:lhs %s}' % PARALLEL,
     "EDN parse: invalid value: bond: parallel bonds on atoms [AtomId(1), AtomId(2)] (the entry starts at byte 46)"),
    (M, '{:atoms ["C" "C"] :noncovalent-bonds [{:atoms [0 1] :attrs "Hbd"} {:atoms [1 0] :attrs "Hbd"}]}',
     "EDN parse: invalid value: noncovalent bond: parallel bonds on atoms [AtomId(0), AtomId(1)] "
     "(the entry starts at byte 66)"),
    # Entity strings in span documents: the string, its offset and its byte.
    (S, '{:atoms ["C" "C"] :bonds [[0 1 "Q"]]}',
     'EDN parse: bond: syntax error in "Q" at offset 0 (the string starts at byte 31)'),
    (M, '{:atoms ["C" "C"] :bonds [[0 1 "Q"]]}',
     'EDN parse: bond: syntax error in "Q" at offset 0 (the string starts at byte 31)'),
    (S, '{:atoms ["C" "Cx"]}',
     'EDN parse: atom: expected atom element in "Cx" at offset 0 (the string starts at byte 13)'),
    (S, '{:atoms ["C" [:x "C#c+1!"]]}',
     'EDN parse: atom: trailing input: "!" in "C#c+1!" at offset 5 (the string starts at byte 17)'),
    (S, '{:atoms ["C" "C"] :bonds [{:add [0 1 "1#q"]}]}',
     'EDN parse: bond: unknown bond predicate: #q in "1#q" at offset 1 (the string starts at byte 37)'),
    (S, '{:atoms ["C" "C" "C" "C" "C" "C"] :aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "#e6x"}]}',
     "EDN parse: aromatic: expected electron counts ('*' or '[...]') in \"#e6x\" at offset 0 "
     "(the string starts at byte 82)"),
    (S, '{:atoms ["C" "F" "Cl" "Br" "I"] :stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs "Zz1"}]}',
     'EDN parse: stereo atom: syntax error in "Zz1" at offset 0 (the string starts at byte 82)'),
    # A :modify entry holds two strings: which one is wrong.
    (S, '{:atoms [{:modify ["C" "Q"]}]}',
     'EDN parse: atom: expected atom element in "Q" at offset 0 (the right string of :modify starts at byte 23)'),
    (S, '{:atoms [{:modify ["Q" "C"]}]}',
     'EDN parse: atom: expected atom element in "Q" at offset 0 (the left string of :modify starts at byte 19)'),
    (S, '{:atoms ["C" "C"] :bonds [{:modify [0 1 ["1" "Q"]]}]}',
     'EDN parse: bond: syntax error in "Q" at offset 0 (the right string of :modify starts at byte 45)'),
    (S, '{:atoms ["C" "C"] :bonds [{:modify {:atoms [0 1] :attrs ["Q" "2"]}}]}',
     'EDN parse: bond: syntax error in "Q" at offset 0 (the left string of :modify starts at byte 57)'),
    # A character that is not ASCII, as written, in every reader.
    (M, 'é', "EDN parse: unexpected token 'é' at byte 0"),
    (R, 'é', "EDN parse: unexpected token 'é' at byte 0"),
    (S, 'é', "EDN parse: unexpected token 'é' at byte 0"),
    (E, 'é', "EDN parse: unexpected token 'é' at byte 0"),
    (M, '\ufeff{:atoms ["C"]}', "EDN parse: unexpected token '\ufeff' at byte 0"),
    (R, '\ufeff{:lhs {:atoms ["C"]}}', "EDN parse: unexpected token '\ufeff' at byte 0"),
    (S, '\ufeff{:atoms ["C"]}', "EDN parse: unexpected token '\ufeff' at byte 0"),
    (E, '\ufeff[]', "EDN parse: unexpected token '\ufeff' at byte 0"),
    (M, '{:atoms ["C"] :\u00e9 []}', "EDN parse: unexpected token 'é' at byte 15"),
    (R, '{:lhs {:atoms ["C"]} :deltas [{:atom {:remove 0}} {:\u4e2d 0}]}',
     "EDN parse: unexpected token '中' at byte 52"),
    (M, '{:atoms ["C"] \u2028}', "EDN parse: unexpected token '\u2028' at byte 14"),
    # Entity strings that say what is wrong.
    (AtomForm.parse, "C#c9223372036854775808",
     "invalid value: number 9223372036854775808 at offset 3 is out of the 64-bit range "
     "(-9223372036854775808 to 9223372036854775807)"),
    (AtomForm.parse, "C#c-9223372036854775809",
     "invalid value: number -9223372036854775809 at offset 3 is out of the 64-bit range "
     "(-9223372036854775808 to 9223372036854775807)"),
    (AtomForm.parse, "C#R(300)+", "invalid value: ring size 300 at offset 4 is above 255"),
    (AtomForm.parse, "C#R(256)2", "invalid value: ring size 256 at offset 4 is above 255"),
    (AtomForm.parse, "c", "expected atom element (aromatic atoms are written C#a+)"),
    (AtomForm.parse, "n#h1", "expected atom element (aromatic atoms are written N#a+)"),
    (AtomForm.parse, "se", "expected atom element (aromatic atoms are written Se#a+)"),
    (M, '{:atoms ["c"]}',
     'EDN parse: atom: expected atom element (aromatic atoms are written C#a+) in "c" at offset 0 '
     "(the string starts at byte 9)"),
    (M, '{:atoms ["C#c9223372036854775808"]}',
     "EDN parse: atom: invalid value: number 9223372036854775808 at offset 3 is out of the 64-bit range "
     '(-9223372036854775808 to 9223372036854775807) in "C#c9223372036854775808" at offset 3 '
     "(the string starts at byte 9)"),
    (M, "CCO", "EDN parse: unexpected token 'C' at byte 0 (the text reads as SMILES: Molecule.from_smiles reads it)"),
    (M, " c1ccccc1 |$;$|",
     "EDN parse: unexpected token 'c' at byte 1 (the text reads as SMILES: Molecule.from_smiles reads it)"),
    (R, "CC>>CO",
     "EDN parse: unexpected token 'C' at byte 0 "
     "(the text reads as reaction SMILES: Reaction.from_reaction_smiles reads it)"),
]


@pytest.mark.parametrize("parse, text, expected", ROWS, ids=[repr(r[1])[:60] for r in ROWS])
def test_reader_error_says_what_and_where(parse, text, expected):
    with pytest.raises(ParseError) as e:
        parse(text)
    assert str(e.value) == expected


# Texts that read keep reading: a count of rings written in parentheses, the
# largest numbers that fit, the aromatic flag written as the hint says.
@pytest.mark.parametrize("text", ["C#R(300)", "C#R(300) #c0", "C#c9223372036854775807", "C#c-9223372036854775808",
                                  "C#R(6)+", "Se#a+", "C#a+"])
def test_atom_texts_near_the_errors_still_read(text):
    assert AtomForm.parse(text) == AtomForm.parse(str(AtomForm.parse(text)))


# Only a text that reads as SMILES is pointed to the SMILES reader.
@pytest.mark.parametrize("text", ["foo bar", "true", ":atoms", "{:atoms", "[1 2]", "12", "CC>>CO"])
def test_no_smiles_hint_where_the_text_is_no_smiles(text):
    with pytest.raises(ParseError) as e:
        Molecule.parse(text)
    assert "SMILES" not in str(e.value)


# Whatever byte is changed in a document, the reader refuses with a
# ParseError or reads it: a byte position it names lies in the text, and a
# non-ASCII character it shows is whole.
DOCS = [
    (M, '{:atoms ["C" "F" "Cl" "Br" "I"] :bonds [[0 1 "1"] [0 2 :single] {:atoms [0 3] :attrs "1" :id :b}] '
        ':stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs :cw}]}'),
    (S, '{:atoms ["C" {:modify ["O" "O#c-1"]} {:add "H"}] :bonds [{:modify [0 1 ["2" "1"]]} {:add [0 2 "1"]}]}'),
    (R, '{:lhs {:atoms ["C" "O"] :bonds [[0 1 "2"]]} :deltas [{:bond {:modify [0 "1"]}} {:atom {:add "H"}} '
        '{:bond {:add [1 2 "1"]}}]}'),
]
BYTES = ["é", "\ufeff", "中", "x", ":", "{", "]", '"', "#", "9", " "]


@pytest.mark.parametrize("parse, text", DOCS)
def test_mutated_documents_name_places_in_the_text(parse, text):
    rng = random.Random(126)
    for _ in range(400):
        at = rng.randrange(len(text))
        mutated = text[:at] + rng.choice(BYTES) + text[at + rng.randrange(2):]
        try:
            parse(mutated)
        except ParseError as e:
            words = str(e).split()
            for i, w in enumerate(words[:-1]):
                if w == "byte" and words[i + 1].rstrip("),;").isdigit():
                    assert int(words[i + 1].rstrip("),;")) <= len(mutated.encode())
            assert "\ufffd" not in str(e)
