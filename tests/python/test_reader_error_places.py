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
    (R, ' ; no lhs\n{:deltas []}',
     "EDN parse: missing required field 'lhs' at reaction (the document starts at byte 10)"),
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
    (M, '{:atoms ["C" "C" "N"] :dative-bonds [{:donors [2] :acceptor 0 :attrs "*"} '
        '{:donors [2 1] :acceptor 0 :attrs "*"}]}',
     "EDN parse: invalid value: dative bond: parallel datives to acceptor AtomId(0) sharing donor AtomId(2) "
     "(the entry starts at byte 74)"),
    (M, '{:atoms ["C" "C" "C"] :aromatic-systems [{:atoms [0 1] :attrs "*"} {:atoms [1 2] :attrs "*"}]}',
     "EDN parse: invalid value: aromatic systems: overlap on atom AtomId(1) (the entry starts at byte 67)"),
    # In a span the side's molecule names its own ids; the entry is the one
    # of the document, found among the entities present on that side.
    (S, '{:atoms ["C" "C"] :bonds [[0 1 "1"] {:remove [1 0 "2"]}]}',
     "EDN parse: invalid value: reaction span lhs is not a valid molecule representation: bond: parallel bonds on "
     "atoms [AtomId(0), AtomId(1)] (the entry starts at byte 36)"),
    (S, '{:atoms [{:add "C"} "C" "C"] :bonds [{:remove [1 2 "1"]} [1 2 "1"] {:add [2 1 "2"]}]}',
     "EDN parse: invalid value: reaction span lhs is not a valid molecule representation: bond: parallel bonds on "
     "atoms [AtomId(0), AtomId(1)] (the entry starts at byte 57)"),
    (S, '{:atoms [{:remove "O"} "C" "C"] :bonds [{:add [1 2 "1"]} {:remove [0 1 "1"]} {:add [2 1 "2"]}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: bond: parallel bonds on "
     "atoms [AtomId(0), AtomId(1)] (the entry starts at byte 77)"),
    (S, '{:atoms ["C" "C" "C"] :noncovalent-bonds [{:atoms [0 1] :attrs "Hbd"} {:remove {:atoms [1 0] :attrs "Ion"}}]}',
     "EDN parse: invalid value: reaction span lhs is not a valid molecule representation: noncovalent bond: "
     "parallel bonds on atoms [AtomId(0), AtomId(1)] (the entry starts at byte 70)"),
    (S, '{:atoms ["C" "C" "C"] :multicenter-bonds [{:atoms [0 1 2] :attrs "[1,1,0]"} '
        '{:add {:atoms [2 1 0] :attrs "[1,1,0]"}}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: multicenter bonds: "
     "identical participant set [AtomId(0), AtomId(1), AtomId(2)] (the entry starts at byte 76)"),
    (S, '{:atoms ["C" "C" "C"] :aromatic-systems [{:atoms [0 1] :attrs "*"} {:add {:atoms [1 2] :attrs "*"}}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: aromatic systems: "
     "overlap on atom AtomId(1) (the entry starts at byte 67)"),
    (S, '{:atoms ["C" "C" "C" "N"] :dative-bonds [{:donors [3] :acceptor 0 :attrs "*"} '
        '{:add {:donors [3] :acceptor 0 :attrs "*"}}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: dative bond: parallel "
     "datives to acceptor AtomId(0) sharing donor AtomId(3) (the entry starts at byte 78)"),
    (S, '{:atoms ["C" "C" "C" "C" "C"] :stereo-atoms [{:site 1 :ligands [0 2 3 4] :attrs :ccw} '
        '{:add {:site 1 :ligands [0 2 3 4] :attrs :cw}}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: stereo atom: duplicate "
     "site AtomId(1) (the entry starts at byte 86)"),
    (S, '{:atoms [{:remove "O"} "C" "C" "C"] :stereo-atoms [{:add {:site 2 :ligands [1 3] :attrs :cw}}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: stereo atom 0: stereo "
     "frame has 2 ligands, expected 4 for Tetrahedral (the entry starts at byte 51)"),
    (S, '{:atoms ["C" "C" "C" "C" "C" "C"] :bonds [[0 1 "2"] [0 2 "1"] [1 3 "1"] [0 4 "1"] [1 5 "1"]] '
        ':stereo-bonds [{:site {:atoms [1 0]} :ligands [2 3 4 5] :attrs :z} '
        '{:add {:site {:atoms [0 1]} :ligands [2 3 4 5] :attrs :e}}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: stereo bond: duplicate "
     "site BondId(0) (the entry starts at byte 160)"),
    (R, '{:lhs {:atoms ["C" "F" "Cl" "Br" "I"] :stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs :cw} '
        '{:site 0 :ligands [1 2 3 4] :attrs :ccw}]}}',
     "EDN parse: invalid value: stereo atom: duplicate site AtomId(0) (the entry starts at byte 93)"),
    # An rhs entry on an atom the span removes.
    (S, '{:atoms ["C" {:remove "O"} "C" "C" "C"] :bonds [[0 2 "2"] [2 3 "1"] [0 4 "1"]] '
        ':stereo-atoms [{:add {:site 1 :ligands [0 2 3 4] :attrs :cw}}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: molecule references "
     "unavailable atom 4 (the entry starts at byte 94)"),
    (S, '{:atoms ["C" "O" {:remove "N"}] :bonds [[0 1 "1"] {:add [1 2 "1"]}]}',
     "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: molecule references "
     "unavailable atom 2 (the entry starts at byte 50)"),
    # Constraint keys nobody reads, in molecules and reaction deltas.
    (M, '{:atoms ["C"] :constraints [{:atomz [0 {:valence 4}]}]}',
     "EDN parse: unknown field 'atomz' at constraint (the key starts at byte 29)"),
    (M, '{:atoms ["C"] :constraints [{:or [{:atom [0 {:valence 4}]} {:not {:atom [0 {:valenc 4}]}}]}]}',
     "EDN parse: unknown field 'valenc' at atom-constraint (the key starts at byte 76)"),
    (R, '{:deltas [{:constraint {:add {:tom [0 {:valence 4}]}}}] :lhs {:atoms ["C#c0#h3"]}}',
     "EDN parse: unknown field 'tom' at constraint (the key starts at byte 30)"),
    (S, '{:atoms ["C"] :constraints [{:atomz [0 {:valence 4}]}]}',
     "EDN parse: unknown field 'atomz' at constraint (the entry starts at byte 28)"),
    # Entity strings of edit documents: the string, its offset and its byte.
    (E, '[{:bond {:add [0 1 "Q"]}}]',
     'EDN parse: bond: syntax error in "Q" at offset 0 (the string starts at byte 19)'),
    (E, '[{:atom {:add "C"}} {:atom {:add "é"}}]',
     'EDN parse: atom: expected atom element in "é" at offset 0 (the string starts at byte 33)'),
    (E, '[{:atom {:modify [2 {:expect "#h" :update "#q"}]}}]',
     'EDN parse: atom-update: unknown atom predicate: #q in "#q" at offset 0 (the string starts at byte 42)'),
    (E, '[{:aromatic-system {:add {:atoms [0 1] :attrs "#e6x"}}}]',
     "EDN parse: aromatic: expected electron counts ('*' or '[...]') in \"#e6x\" at offset 0 "
     "(the string starts at byte 46)"),
    # What is no string failure keeps the place of the edit's part.
    (E, '[{:stereo-atom {:add {:site 0 :ligands [1 2 3 4] :attrs :cww}}}]',
     "EDN parse: unknown stereo atom keyword :cww (the payload starts at byte 21)"),
    # An atom alias that names nothing: the atom's entry.
    (M, '{:atoms ["C" [:a :x]] :atom-aliases [:y "N"]}',
     "EDN parse: invalid value: unknown atom alias :x (the entry starts at byte 13)"),
    (R, '{:lhs {:atoms ["C" :new]} :deltas []}',
     "EDN parse: invalid value: unknown atom alias :new (the entry starts at byte 19)"),
    (S, '{:atoms ["C" :x]}', "EDN parse: invalid value: unknown atom alias :x (the entry starts at byte 13)"),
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
    (M, 'é', "EDN parse: unexpected token 'é' at byte 0 (a molecule document is a map, {:atoms [...] :bonds [...]})"),
    (R, 'é', "EDN parse: unexpected token 'é' at byte 0 (a reaction document is a map, {:lhs {...} :deltas [...]})"),
    (S, 'é', "EDN parse: unexpected token 'é' at byte 0"),
    (E, 'é', "EDN parse: unexpected token 'é' at byte 0 (an edit document is a vector, [{:atom {:add ...}} ...])"),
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
    (AtomForm.parse, "c", 'expected atom element at offset 0 ("c"; aromatic atoms are written C#a+)'),
    (AtomForm.parse, "n#h1", 'expected atom element at offset 0 ("n"; aromatic atoms are written N#a+)'),
    (AtomForm.parse, "se", 'expected atom element at offset 0 ("s"; aromatic atoms are written Se#a+)'),
    (M, '{:atoms ["c"]}',
     'EDN parse: atom: expected atom element (aromatic atoms are written C#a+) in "c" at offset 0 '
     "(the string starts at byte 9)"),
    (M, '{:atoms ["C#c9223372036854775808"]}',
     "EDN parse: atom: invalid value: number 9223372036854775808 at offset 3 is out of the 64-bit range "
     '(-9223372036854775808 to 9223372036854775807) in "C#c9223372036854775808" at offset 3 '
     "(the string starts at byte 9)"),
    (M, "CCO", "EDN parse: unexpected token 'C' at byte 0 (the text reads as SMILES: Molecule.from_smiles reads it)"),
    (M, "c1ccccc1 benzene",
     "EDN parse: unexpected token 'c' at byte 0 (the text reads as SMILES: Molecule.from_smiles reads it)"),
    # Molecule.from_smiles refuses a leading blank and a CXSMILES block: it is not named.
    (M, " c1ccccc1 |$;$|",
     "EDN parse: unexpected token 'c' at byte 1 (a molecule document is a map, {:atoms [...] :bonds [...]})"),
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


# Only a text that reads as SMILES is pointed to a SMILES reader, and reaction
# SMILES to the reaction reader only.
@pytest.mark.parametrize("text", ["foo bar", "true", ":atoms", "{:atoms", "[1 2]", "12", "CC>>CO"])
def test_no_smiles_hint_where_the_text_is_no_smiles(text):
    with pytest.raises(ParseError) as e:
        Molecule.parse(text)
    assert "Molecule.from_smiles" not in str(e.value)
    assert ("Reaction.from_reaction_smiles" in str(e.value)) == (text == "CC>>CO")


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
