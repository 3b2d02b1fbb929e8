"""Documents that read back as written, and errors with a place.

A reaction document whose deltas could not be written back as themselves is
refused where the offending delta stands, in whichever order they come (a
modification that restates the lhs too); an edit document's failure and a
reference that names nothing say at which byte they stand (and, for an index,
how many entities there are). Every reaction, edit and span document that
parses renders to a text that parses back equal, also after byte-level
mutation of the texts vesk writes; given to a SMILES reader, each names the
document reader that reads it."""

import collections
import itertools
import random
import re

import pytest

from vesk import ParseError
from vesk._native import Edits, Molecule, Reaction, ReactionSpan


def byte_of(text, part, after=""):
    """The byte offset of the first `part` in `text` after `after`."""
    at = text.index(part, text.index(after) + len(after))
    return len(text[:at].encode())


LHS = '{:atoms ["C#c0#h3" "O"] :bonds [[0 1 "1"]]}'
LHS3 = '{:atoms ["C#c0#h3" "O#h1" "N#h2"] :bonds [[0 1 "1"] [1 2 "1"]]}'


def reaction_text(deltas, lhs=LHS):
    """The document and the byte where each delta starts."""
    text = "{:lhs %s :deltas [" % lhs
    starts = []
    for d in deltas:
        starts.append(len(text.encode()))
        text += d + " "
    return text + "]}", starts


# A modification that sets again what an earlier one of the same entity
# changed is refused at the byte where its delta starts: each is read against
# the lhs, so the second would carry an old value that no longer holds.
@pytest.mark.parametrize("deltas, n, what", [
    (['{:bond {:modify [0 "2"]}}', '{:bond {:modify [0 "3"]}}'], 1, "bond 0"),
    (['{:bond {:modify [0 "2"]}}', '{:bond {:modify [0 "1"]}}'], 1, "bond 0"),
    (['{:bond {:modify [0 "2"]}}', '{:bond {:modify [0 "2"]}}'], 1, "bond 0"),
    (['{:bond {:modify [0 "2"]}}', '{:atom {:modify [1 "#c+"]}}', '{:bond {:modify [0 "1"]}}'], 2, "bond 0"),
    (['{:atom {:modify [0 "#c+"]}}', '{:atom {:modify [0 "#c-"]}}'], 1, "atom 0"),
    (['{:atom {:modify [0 "#c+"]}}', '{:bond {:modify [0 "2"]}}', '{:atom {:modify [0 "#c0"]}}'], 2, "atom 0"),
    (['{:atom {:modify [0 "#h2"]}}', '{:atom {:modify [1 "#c+"]}}', '{:atom {:modify [0 "#c+#h1"]}}'], 2,
     "atom 0"),
    (['{:bond {:modify [{:atoms [1 0]} "2"]}}', '{:bond {:modify [0 "3"]}}'], 1, "bond 0"),
    # A modification that restates the lhs sets its fields all the same.
    (['{:bond {:modify [0 "1"]}}', '{:bond {:modify [0 "2"]}}'], 1, "bond 0"),
    (['{:atom {:modify [0 "#c0"]}}', '{:bond {:modify [0 "2"]}}', '{:atom {:modify [0 "#c+"]}}'], 2, "atom 0"),
])
def test_another_modify_is_refused_at_its_byte(deltas, n, what):
    text, starts = reaction_text(deltas)
    with pytest.raises(ParseError) as e:
        Reaction.parse(text)
    assert str(e.value) == "EDN parse: invalid value: another modify of %s (the delta starts at byte %d)" % (
        what, starts[n])


# A removal copies the lhs entity, so it comes neither after a change nor
# after a removal of it, and nothing changes an entity after its removal.
@pytest.mark.parametrize("deltas, n, message", [
    (['{:bond {:remove 0}}', '{:bond {:remove {:atoms [1 0]}}}'], 1, "another remove of bond 0"),
    (['{:bond {:modify [0 "2"]}}', '{:bond {:remove 0}}'], 1, "remove of bond 0 after its modify"),
    (['{:bond {:remove 0}}', '{:bond {:modify [0 "2"]}}'], 1, "modify of bond 0 after its remove"),
    (['{:bond {:remove 0}}', '{:atom {:remove 1}}', '{:atom {:remove 1}}'], 2, "another remove of atom 1"),
])
def test_removals_that_would_not_read_back(deltas, n, message):
    text, starts = reaction_text(deltas)
    with pytest.raises(ParseError) as e:
        Reaction.parse(text)
    assert str(e.value) == "EDN parse: invalid value: %s (the delta starts at byte %d)" % (message, starts[n])


def test_the_issues_reaction_is_refused():
    text = '{:lhs %s :deltas [{:bond {:modify [0 "2"]}} {:bond {:modify [0 "3"]}}]}' % LHS
    with pytest.raises(ParseError, match=r"another modify of bond 0 \(the delta starts at byte %d\)$" % byte_of(
            text, '{:bond {:modify [0 "3"]')):
        Reaction.parse(text)


# What reads back as itself stays: modifications of other fields of one
# entity apart from each other or in field order, a modification that
# changes nothing followed by one of another field, modifications of other
# entities.
@pytest.mark.parametrize("deltas, count", [
    (['{:atom {:modify [0 "#c+"]}}', '{:atom {:modify [0 "#h2"]}}'], 2),
    (['{:atom {:modify [0 "#h2"]}}', '{:atom {:modify [0 "#c+"]}}'], 2),
    (['{:atom {:modify [0 "#h2"]}}', '{:bond {:modify [0 "2"]}}', '{:atom {:modify [0 "#c+"]}}'], 3),
    (['{:atom {:modify [0 "#c0"]}}', '{:atom {:modify [0 "#h2"]}}'], 1),
    (['{:bond {:modify [0 "2"]}}', '{:bond {:modify [1 "2"]}}', '{:atom {:modify [2 "#h1"]}}'], 3),
    (['{:atom {:add "N"}}', '{:bond {:add [0 3 "1"]}}', '{:atom {:modify [0 "#h2"]}}'], 3),
])
def test_what_reads_back_as_itself_is_kept(deltas, count):
    x = Reaction.parse(reaction_text(deltas, LHS3)[0])
    assert len(x.deltas) == count
    assert Reaction.parse(x.render()) == x


# Two modifications of one entity have one outcome whichever comes first.
# Each is read against the lhs: of different fields (or constraint keys) they
# both read, next to each other as the one update that sets both, in field
# order; of one field they are refused in either order, at the second.
ATOM_LHS = '{:atoms ["C#i=#c0#h3#n0#u0#s" "O"] :bonds [[0 1 "1"]]}'
# One change of each field of an atom, in field order, and of a constraint.
ATOM_CHANGES = ["N", "#i13", "#c+", "#h2", "#n2", "#u2", "#D3"]
BOND_LHS = '{:atoms ["C" "O"] :bonds [[0 1 "1#c0#u0#s"]]}'
BOND_CHANGES = ["2", "#c+", "#u2", "#R+"]
# Two changes of one field or constraint key.
SAME_FIELD = [
    ("atom", ATOM_LHS, "N", "O"), ("atom", ATOM_LHS, "#i13", "#i="), ("atom", ATOM_LHS, "#c+", "#c-"),
    ("atom", ATOM_LHS, "#h2", "#h1"), ("atom", ATOM_LHS, "#n2", "#n3"), ("atom", ATOM_LHS, "#u2", "#s3"),
    ("atom", ATOM_LHS, "#D3", "#D2"), ("atom", ATOM_LHS, "#D3", "#D*"),
    ("bond", BOND_LHS, "2", "3"), ("bond", BOND_LHS, "#c+", "#c-"), ("bond", BOND_LHS, "#u2", "#u1"),
    ("bond", BOND_LHS, "#R+", "#R!"),
]


def modify_text(kind, lhs, updates):
    deltas = ['{:%s {:modify [0 "%s"]}}' % (kind, u) for u in updates]
    return reaction_text(deltas, lhs)


def pairs(changes):
    return [(a, b) for a in changes for b in changes if a != b]


@pytest.mark.parametrize("kind, lhs, first, second", [
    ("atom", ATOM_LHS, a, b) for a, b in pairs(ATOM_CHANGES)] + [
    ("bond", BOND_LHS, a, b) for a, b in pairs(BOND_CHANGES)])
def test_two_modifies_of_other_fields_read_as_one_update_in_either_order(kind, lhs, first, second):
    changes = ATOM_CHANGES if kind == "atom" else BOND_CHANGES
    together = "".join(sorted((first, second), key=changes.index))
    one = Reaction.parse(modify_text(kind, lhs, [together])[0])
    assert len(one.deltas) == 2
    for updates in ((first, second), (second, first)):
        x = Reaction.parse(modify_text(kind, lhs, updates)[0])
        assert x == one
        assert x.render() == one.render()
        assert x.render().count(":modify") == 1
        assert Reaction.parse(x.render()) == one


@pytest.mark.parametrize("kind, lhs, first, second", SAME_FIELD)
def test_two_modifies_of_one_field_are_refused_in_either_order(kind, lhs, first, second):
    for updates in ((first, second), (second, first)):
        text, starts = modify_text(kind, lhs, updates)
        with pytest.raises(ParseError) as e:
            Reaction.parse(text)
        assert str(e.value) == "EDN parse: invalid value: another modify of %s 0 (the delta starts at byte %d)" % (
            kind, starts[1])


# The other families, each with one change of every field and constraint key
# it has, in field order; a stereo update names its kind before constraint
# entries. A host that the lhs matches, to compare what the reactions make.
CENTRE = ('{:atoms ["C" "F" "Cl" "Br" "I"] :bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"] [0 4 "1"]] '
          ':stereo-atoms [{:attrs :ccw :ligands [1 2 3 4] :site 0}]}')
BUTENE = ('{:atoms ["C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "2"] [2 3 "1"]] '
          ':stereo-bonds [{:attrs :e :ligands [0 [:h 1] 3 [:h 2]] :site 1}]}')
FAMILIES = [
    ("dative-bond", '{:atoms ["N" "Pt" "Cl"] :bonds [[1 2 "1"]] :dative-bonds [{:donors [0] :acceptor 1 :attrs "1"}]}',
     ["2", "#R+"]),
    ("aromatic-system", '{:atoms ["C" "C" "C" "C" "C" "C" "O"] :bonds [[0 1 "1"] [1 2 "1"] [2 3 "1"] [3 4 "1"] '
     '[4 5 "1"] [5 0 "1"] [0 6 "1"]] :aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "[1,1,1,1,1,1]#c0#u0#s"}]}',
     ["[2,0,2,0,2,0]", "#c+", "#u1", "#e6"]),
    ("multicenter-bond", '{:atoms ["B" "H" "B" "H"] :bonds [[0 3 "1"]] '
     ':multicenter-bonds [{:atoms [0 1 2] :attrs "[1,0,1]#c0#u0#s"}]}', ["[1,1,0]", "#c+", "#u1", "#e2"]),
    ("noncovalent-bond", '{:atoms ["O" "H" "O" "C"] :bonds [[0 1 "1"] [2 3 "1"]] '
     ':noncovalent-bonds [{:atoms [1 2] :attrs "Hbd"}]}', ["Ion", "#I"]),
    ("stereo-atom", CENTRE, ["Th1", "Th#o(1,2)=", "Th#g/"]),
    ("stereo-bond", BUTENE, ["Ct0", "Ct#g/", "Ct#o(1,2)="]),
]
KIND_TOKENS = ("Th", "Ct")


def joined(changes):
    """The one update that sets every change, in the order given."""
    out = changes[0]
    for c in changes[1:]:
        out += c[2:] if c.startswith(KIND_TOKENS) and out.startswith(KIND_TOKENS) else c
    return out


def products(reaction, lhs):
    return sorted(sorted(p.render() for p in ps) for ps in Molecule.parse(lhs).react(reaction))


@pytest.mark.parametrize("kind, lhs, first, second", [
    (kind, lhs, a, b) for kind, lhs, changes in FAMILIES for a, b in pairs(changes)])
def test_two_modifies_of_other_fields_read_as_one_update_in_every_family(kind, lhs, first, second):
    changes = next(c for k, _, c in FAMILIES if k == kind)
    one = Reaction.parse(modify_text(kind, lhs, [joined(sorted((first, second), key=changes.index))])[0])
    assert len(one.deltas) == 2
    for updates in ((first, second), (second, first)):
        x = Reaction.parse(modify_text(kind, lhs, updates)[0])
        assert x == one
        assert x.render() == one.render()
        assert Reaction.parse(x.render()) == one


# Every change of an entity, one `:modify` each, in every order: next to each
# other they are the one update; with an added atom and a change of another
# entity among them they read, read back as themselves and make the same
# products as the one update.
@pytest.mark.parametrize("kind, lhs, changes", [
    (kind, lhs, changes) for kind, lhs, changes in FAMILIES if len(changes) > 2] + [
    ("atom", ATOM_LHS, ATOM_CHANGES[2:]), ("bond", BOND_LHS, BOND_CHANGES)])
def test_every_order_of_many_modifies_has_one_outcome(kind, lhs, changes):
    one = Reaction.parse(modify_text(kind, lhs, [joined(changes)])[0])
    made = products(one, lhs)
    assert made
    rng = random.Random(len(changes))
    others = ['{:atom {:add "N"}}', '{:atom {:modify [1 "#c-"]}}']
    for order in itertools.permutations(changes):
        x = Reaction.parse(modify_text(kind, lhs, order)[0])
        assert x == one
        deltas = ['{:%s {:modify [0 "%s"]}}' % (kind, u) for u in order]
        for other in others:
            deltas.insert(rng.randrange(len(deltas) + 1), other)
        y = Reaction.parse(reaction_text(deltas, lhs)[0])
        assert Reaction.parse(y.render()) == y
        z = Reaction.parse(reaction_text(['{:%s {:modify [0 "%s"]}}' % (kind, joined(changes))] + others, lhs)[0])
        assert products(y, lhs) == products(z, lhs)


# A stereo centre made undetermined ("*") and a change of its constraints: no
# update string holds both, so they stay two, in the order written. Either
# order reads, reads back as itself and makes the same products.
@pytest.mark.parametrize("kind, lhs, constraint", [
    ("stereo-atom", CENTRE, "Th#o(1,2)="), ("stereo-atom", CENTRE, "Th#g/"),
    ("stereo-bond", BUTENE, "Ct#g/"), ("stereo-bond", BUTENE, "Ct#o(1,2)=")])
def test_an_undetermined_centre_and_its_constraints_stay_apart(kind, lhs, constraint):
    made = []
    for updates in (("*", constraint), (constraint, "*")):
        text = modify_text(kind, lhs, updates)[0]
        x = Reaction.parse(text)
        assert len(x.deltas) == 2
        assert x.render().startswith("{:deltas [%s] :lhs" % " ".join(
            '{:%s {:modify [0 "%s"]}}' % (kind, u) for u in updates))
        assert Reaction.parse(x.render()) == x
        made.append(products(x, lhs))
    assert made[0] == made[1]
    assert made[0]


def test_two_and_then_one_no_longer_gives_a_double_bond():
    with pytest.raises(ParseError, match="another modify of bond 0"):
        Reaction.parse(reaction_text(['{:bond {:modify [0 "2"]}}', '{:bond {:modify [0 "1"]}}'])[0])
    x = Reaction.parse(reaction_text(['{:bond {:modify [0 "2"]}}'])[0])
    assert Reaction.parse(x.render()) == x
    list(Molecule.from_smiles("CO").react(x))


# A modification that changes nothing (every value it writes is the lhs's)
# beside another modification or a removal of its entity: one outcome in
# either order. It says that what it writes stays, so beside a change of one
# of those it is refused, and beside anything else (a change of other fields,
# a removal) it is dropped. A value a change restates says nothing. Each row:
# the family, the lhs, the two deltas' payloads, and what both orders read as
# (the rendered deltas) or the refusal of the second delta.
ONE_LHS = {
    "bond": '{:atoms ["C" "O"] :bonds [[0 1 "1"]]}',
    "atom": '{:atoms ["C" "O#c0"]}',
    "aromatic-system": '{:atoms ["C" "C" "C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"] [2 3 "1"] [3 4 "1"] [4 5 "1"] '
                       '[5 0 "1"]] :aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "[1,1,1,1,1,1]#c0"}]}',
    "stereo-atom": CENTRE,
}
ONE_OUTCOME = [
    ("bond", '{:modify [0 "1"]}', '{:remove 0}', '[{:bond {:remove 0}}]'),
    ("bond", '{:modify [0 ""]}', '{:remove 0}', '[{:bond {:remove 0}}]'),
    ("bond", '{:modify [0 "1#c+"]}', '{:modify [0 "1"]}', '[{:bond {:modify [0 "#c+"]}}]'),
    ("bond", '{:modify [0 "1#c+"]}', '{:modify [0 "2"]}', '[{:bond {:modify [0 "2#c+"]}}]'),
    ("bond", '{:modify [0 "1"]}', '{:modify [0 "2"]}', "another modify of bond 0"),
    ("bond", '{:modify [0 "1"]}', '{:modify [0 "1"]}', "another modify of bond 0"),
    ("atom", '{:modify [1 "O"]}', '{:remove 1}', '[{:atom {:remove 1}}]'),
    ("atom", '{:modify [1 "O#c+"]}', '{:modify [1 "O"]}', '[{:atom {:modify [1 "#c+"]}}]'),
    ("atom", '{:modify [1 "O#c0"]}', '{:modify [1 "#h2"]}', '[{:atom {:modify [1 "#h2"]}}]'),
    ("atom", '{:modify [1 "#c0"]}', '{:modify [1 "#c+"]}', "another modify of atom 1"),
    ("aromatic-system", '{:modify [0 "[1,1,1,1,1,1]"]}', '{:remove 0}', '[{:aromatic-system {:remove 0}}]'),
    ("aromatic-system", '{:modify [0 "[1,1,1,1,1,1]#c+"]}', '{:modify [0 "[1,1,1,1,1,1]"]}',
     '[{:aromatic-system {:modify [0 "#c+"]}}]'),
    ("aromatic-system", '{:modify [0 "[1,1,1,1,1,1]"]}', '{:modify [0 "[2,0,2,0,2,0]"]}',
     "another modify of aromatic system 0"),
    ("aromatic-system", '{:modify [0 "#c0"]}', '{:modify [0 "#c-"]}', "another modify of aromatic system 0"),
    ("stereo-atom", '{:modify [0 "Th0"]}', '{:remove 0}', '[{:stereo-atom {:remove 0}}]'),
    ("stereo-atom", '{:modify [0 "Th0"]}', '{:modify [0 "Th#g/"]}', '[{:stereo-atom {:modify [0 "Th#g/"]}}]'),
    ("stereo-atom", '{:modify [0 "Th0"]}', '{:modify [0 "Th1"]}', "another modify of stereo atom 0"),
    ("stereo-atom", '{:modify [0 "Th0"]}', '{:modify [0 "*"]}', "another modify of stereo atom 0"),
    ("stereo-atom", '{:modify [0 "Th1#g/"]}', '{:modify [0 "Th0"]}', "another modify of stereo atom 0"),
]


@pytest.mark.parametrize("kind, first, second, outcome", ONE_OUTCOME)
def test_a_restating_modify_has_one_outcome_in_either_order(kind, first, second, outcome):
    lhs = ONE_LHS[kind]
    for pair in ((first, second), (second, first)):
        text, starts = reaction_text(['{:%s %s}' % (kind, d) for d in pair], lhs)
        if outcome.startswith("["):
            x = Reaction.parse(text)
            assert x.render() == "{:deltas %s :lhs %s}" % (outcome, Molecule.parse(lhs).render()), pair
            assert Reaction.parse(x.render()) == x
        else:
            with pytest.raises(ParseError) as e:
                Reaction.parse(text)
            assert str(e.value) == "EDN parse: invalid value: %s (the delta starts at byte %d)" % (outcome, starts[1])


# Every pair and triple of updates of one entity, restating or changing its
# fields and constraints, with a removal among them: every order reads as one
# reaction, or every order is refused at a delta after the first.
EVERY_PAIR = [
    ("atom", '{:atoms ["C#i=#c0#h3#n0#u0#s"]}',
     ["", "C", "N", "#c0", "#c+", "#h3", "#h2", "C#c+", "N#h3", "#c0#h2", "#D3", "C#D3", "#n0#u0"]),
    ("bond", '{:atoms ["C" "O"] :bonds [[0 1 "1#c0#u0#s"]]}',
     ["", "1", "2", "#c0", "#c+", "1#c+", "2#c0", "#R+", "1#R+", "#u0", "#c0#u2"]),
]


@pytest.mark.parametrize("kind, lhs, updates", EVERY_PAIR)
def test_every_pair_of_updates_has_one_outcome(kind, lhs, updates):
    deltas = ['{:%s {:modify [0 "%s"]}}' % (kind, u) for u in updates] + ['{:%s {:remove 0}}' % kind]
    read = refused = 0
    for size in (2, 3):
        for chosen in itertools.combinations_with_replacement(deltas, size):
            outcomes = []
            for order in sorted(set(itertools.permutations(chosen))):
                text, starts = reaction_text(list(order), lhs)
                try:
                    outcomes.append(Reaction.parse(text))
                except ParseError as e:
                    place = r" of %s 0( after its (modify|remove))? \(the delta starts at byte (\d+)\)$" % kind
                    found = re.search(place, str(e))
                    assert found and int(found.group(3)) in starts[1:], (order, e)
                    outcomes.append(None)
            assert all(o is None for o in outcomes) or None not in outcomes, chosen
            if outcomes[0] is None:
                refused += 1
                continue
            read += 1
            assert all(o == outcomes[0] for o in outcomes), chosen
            assert Reaction.parse(outcomes[0].render()) == outcomes[0]
    assert read and refused


# Edit documents: the pinned text first, then where it stands.
@pytest.mark.parametrize("text, message, part, n", [
    ('[{:atom {:remove -1}}]', "value '-1' out of range for u32 at <root>", "the payload", ("-1", 0)),
    ('[{:atom {:remove 0} :bond {:remove 0}}]', "edit must have exactly one key, got 2", "another key", (":bond", 0)),
    ('[{:atom {:modify [0 {:expect "#h"}]}}]', "missing required field 'update' at <root>", "the payload",
     ("[0", 0)),
    ('[{:atom {:add "C"}} {:atom {:remove -1}}]', "value '-1' out of range for u32 at <root>", "the payload",
     ("-1", 0)),
    ('[{:atom {:add "C"}}\n {:atom {:add "C"} :x 1}]', "edit must have exactly one key, got 2", "another key",
     (":x", 0)),
    ('[{:atom {:add "C" :remove 0}}]', "atom edit must have exactly one key, got 2", "another key",
     (":remove", 0)),
    ('[{:atom {:add "C"}} {:atomz {:add "C"}}]', "unknown edit :atomz", "the key", (":atomz", 0)),
    ('[{:atom {:frob 1}}]', "unknown atom edit op :frob", "the key", (":frob", 0)),
    ('[{:bond {:add [0 1]}}]', "bond :add expects [first second dsl], got 2 elements", "the payload",
     ("[0 1]", 0)),
    ('[#_ {:x 1} 7]', "type mismatch at edit: expected single-key map, got int", "the edit", ("7", 0)),
    ('[{}]', "edit must have exactly one key, got 0", "the edit", ("{}", 0)),
    ('[{:atom 5}]', "type mismatch at atom edit: expected single-key map, got int", "the value", ("5", 0)),
])
def test_edit_errors_say_where(text, message, part, n):
    with pytest.raises(ParseError) as e:
        Edits.parse(text)
    at = byte_of(text, n[0])
    place = "another key at byte %d" % at if part == "another key" else "%s starts at byte %d" % (part, at)
    assert str(e.value) == "EDN parse: %s (%s)" % (message, place)


# A reference that names nothing: the pinned text, how many there are for an
# index, and where it stands, in every document reader.
@pytest.mark.parametrize("parse, text, message, value, after", [
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 2 "1"]]}', "invalid atom ref: 2 (there are 2 atoms; ", "2 ",
     ":bonds"),
    (Molecule.parse, '{:atoms ["C"] :bonds [[0 1 "1"]]}', "invalid atom ref: 1 (there is 1 atom; ", "1 ", ":bonds"),
    (Molecule.parse, '{:atoms [] :bonds [[0 1 "1"]]}', "invalid atom ref: 0 (there are 0 atoms; ", "0 ", ":bonds"),
    (Molecule.parse, '{:atoms ["C" "C"] :bonds [[0 :x "1"]]}', "invalid atom ref: x (", ":x", ":bonds"),
    (Molecule.parse, '{:atoms ["C" "C" "C"] :multicenter-bonds [{:atoms [0 1 7] :attrs "[1,1,0]"}]}',
     "invalid atom ref: 7 (there are 3 atoms; ", "7]", ":multicenter-bonds"),
    (Reaction.parse, '{:lhs %s :deltas [{:atom {:remove 9}}]}' % LHS, "invalid atom ref: 9 (there are 2 atoms; ",
     "9}", ":deltas"),
    (Reaction.parse, '{:lhs %s :deltas [{:atom {:add "N"}} {:bond {:add [0 3 "1"]}}]}' % LHS,
     "invalid atom ref: 3 (there are 3 atoms; ", "3 ", ":deltas"),
    (Reaction.parse, '{:lhs %s :deltas [{:bond {:modify [4 "2"]}}]}' % LHS, "invalid bond ref: 4 (there is 1 bond; ",
     "4 ", ":deltas"),
    (Reaction.parse, '{:lhs %s :deltas [{:bond {:remove {:atoms [0 0]}}}]}' % LHS, "invalid bond ref: [0 0] (",
     "{:atoms [0 0]", ":deltas"),
    (Reaction.parse, '{:lhs %s :deltas [{:constraint {:add {:atom [5 {:valence 4}]}}}]}' % LHS,
     "invalid atom ref: 5 (there are 2 atoms; ", "5 ", ":deltas"),
])
def test_references_say_where_and_how_many(parse, text, message, value, after):
    with pytest.raises(ParseError) as e:
        parse(text)
    assert str(e.value) == "EDN parse: %sthe value starts at byte %d)" % (message, byte_of(text, value, after))


# A span document's entries are read whole, so a bad reference names the byte its entry starts at.
@pytest.mark.parametrize("text, message, entry", [
    ('{:atoms ["C"] :bonds [[0 3 "1"]]}', "invalid atom ref: 3 (there is 1 atom; ", "[0 3"),
    ('{:atoms ["C" "O"] :bonds [[0 1 "1"] {:modify [0 7 [:single :double]]}]}',
     "invalid atom ref: 7 (there are 2 atoms; ", "{:modify"),
    ('{:atoms ["C" "O"] :aromatic-systems [{:atoms [0 4] :attrs "[1,1]"}]}',
     "invalid atom ref: 4 (there are 2 atoms; ", "{:atoms [0 4]"),
    ('{:atoms ["C" "O"] :constraints [{:atom [3 {:valence 4}]}]}', "invalid atom ref: 3 (there are 2 atoms; ",
     "{:atom [3"),
])
def test_span_reference_names_the_count_and_its_entry(text, message, entry):
    with pytest.raises(ParseError) as e:
        ReactionSpan.parse(text)
    assert str(e.value) == "EDN parse: %sthe entry starts at byte %d)" % (message, text.index(entry))


# --- Read back after mutation ---------------------------------------------------------

INTERESTING = list('0123456789[]{}()":-# ,;\\') + ["#_", ":id", ":new", "\"C\"", "1", "-1"]


def mutants(text, rng, count):
    """Byte-level mutants of `text`: a byte deleted, duplicated, swapped with
    the next or replaced, and a bracketed entry (a delta, an edit, an entry
    of a section) duplicated where it stands."""
    opens = [i for i, c in enumerate(text) if c in "[{"]
    for _ in range(count):
        i = rng.randrange(len(text))
        op = rng.randrange(5)
        if op == 0:
            yield text[:i] + text[i + 1:]
        elif op == 1:
            yield text[:i] + text[i] + text[i:]
        elif op == 2 and i + 1 < len(text):
            yield text[:i] + text[i + 1] + text[i] + text[i + 2:]
        elif op == 3:
            yield text[:i] + rng.choice(INTERESTING) + text[i + 1:]
        elif opens:
            start = rng.choice(opens)
            end = matching(text, start)
            if end is not None:
                yield text[:end + 1] + " " + text[start:end + 1] + text[end + 1:]


def matching(text, start):
    """The index of the bracket closing the one at `start` (strings skipped)."""
    depth, i, in_string = 0, start, False
    while i < len(text):
        c = text[i]
        if in_string:
            if c == "\\":
                i += 1
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return None


def reads_back(cls, text):
    """Parses `text`; when it parses, its rendering parses back equal."""
    try:
        x = cls.parse(text)
    except ParseError:
        return None
    except Exception as e:  # noqa: BLE001 - any other failure is a fault of the reader
        raise AssertionError("%s.parse(%r) raised %r" % (cls.__name__, text, e)) from e
    written = x.render()
    try:
        again = cls.parse(written)
    except ParseError as e:
        raise AssertionError("%s.parse(%r) parses but its rendering %r does not: %s" % (
            cls.__name__, text, written, e)) from e
    assert again == x, "%s.parse(%r) renders to %r, which reads back as another value" % (cls.__name__, text, written)
    return x


REACTIONS = [
    '{:lhs %s :deltas [{:bond {:modify [0 "2"]}} {:atom {:modify [0 "#c+#h2"]}} {:atom {:add [:n "N#h2"]}} '
    '{:bond {:add [1 :n "1"]}} {:bond {:remove 1}} {:atom {:remove 2}}]}' % LHS3,
    '{:lhs {:atoms ["C" "C" "O"] :bonds [[0 1 "1"] [1 2 "1"]]} :deltas [{:bond {:remove 1}} {:atom {:remove 2}} '
    '{:bond {:modify [0 "2"]}} {:atom {:modify [1 "#h-1"]}}]}',
    '{:lhs {:atoms ["C" "F" "Cl" "Br" "I"] :bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"] [0 4 "1"]] '
    ':stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs :cw}]} :deltas [{:stereo-atom {:modify [0 "Th1"]}}]}',
    '{:lhs %s :deltas [{:constraint {:add {:atom [0 {:valence 4}]}}} {:atom {:modify [1 "#c-#h0"]}}]}' % LHS3,
    '{:lhs {:atoms ["C#c0#h3" "O#h1" "N#h2" "C"] :bonds [[0 1 "1"] [1 2 "1"] [2 3 "1"]]} :deltas '
    '[{:atom {:modify [0 "#c+"]}} {:atom {:modify [0 "#h2"]}} {:bond {:modify [0 "2"]}} {:atom {:modify [1 "#n1"]}} '
    '{:bond {:modify [1 "2"]}} {:bond {:modify [2 "3"]}} {:atom {:modify [3 "#h0"]}}]}',
]

EDITS = [
    '[{:atom {:add "C"}} {:atom {:add "N"}} {:bond {:add [{:new 0} {:new 1} "1"]}}]',
    '[{:atom {:modify [3 {:expect "#c0" :update "#c+"}]}} {:bond {:remove 2}} {:atom {:remove 1}}]',
    '[{:dative-bond {:add {:donors [1] :acceptor 2 :attrs "1"}}} '
    '{:stereo-atoms {:remove [{:id 0 :site 1 :ligands [0 [:h 1] 2 3] :attrs :cw}]}}]',
    '[{:topology {:remove {:atoms [4 5] :bonds [1]}}} {:bond {:modify [0 {:expect "1" :update "2"}]}}]',
    '[{:aromatic-system {:add {:atoms [0 1 2 3 4 5] :attrs "[6]"}}} {:noncovalent-bond {:add {:atoms [0 1] '
    ':attrs "Hbd"}}}]',
    '[{:constraint {:add {:atom [0 {:valence 4}]}}} {:stereo-atom {:add {:site 0 :ligands [1 2 3 [:lp 0]] '
    ':attrs :cw}}}]',
]


def shared_reactions(shared_data, count):
    out = []
    for line in open(shared_data("molecules/uspto1000.rsmi")):
        parts = line.split()
        if len(parts) < 2:
            continue
        try:
            out.append(Reaction.from_reaction_smiles(parts[1]))
        except Exception:  # noqa: BLE001 - the set holds texts vesk refuses; they are no documents
            continue
        if len(out) == count:
            break
    return out


def writings(reactions):
    """The texts vesk writes of reactions, their spans, and edit batches."""
    texts = []
    for r in reactions:
        texts.append((Reaction, r.render()))
        texts.append((ReactionSpan, r.to_reaction_span().render()))
    return texts


def check_mutants(texts, seed, per_text):
    rng = random.Random(seed)
    parsed = 0
    for cls, text in texts:
        assert reads_back(cls, text) is not None, text
        for mutant in mutants(text, rng, per_text):
            if reads_back(cls, mutant) is not None:
                parsed += 1
    # The mutants that still parse are what the property is about.
    assert parsed > 0


def test_mutated_fixture_documents_read_back_as_themselves():
    texts = writings([Reaction.parse(t) for t in REACTIONS])
    texts += [(Edits, Edits.parse(t).render()) for t in EDITS]
    check_mutants(texts, 20261216, 400)


def test_mutated_shared_documents_read_back_as_themselves(shared_data):
    check_mutants(writings(shared_reactions(shared_data, 10)), 121, 150)


# The documents written of the shared reactions, given to either SMILES
# reader: the reader named is the first document reader that reads the text
# (a span that changes nothing is a molecule document too).
DOCUMENT_READERS = [(Molecule, "a molecule document: Molecule.parse"), (Reaction, "a reaction document: Reaction.parse"),
                    (ReactionSpan, "a reaction-span document: ReactionSpan.parse")]


def test_the_smiles_readers_name_the_reader_of_each_shared_document(shared_data):
    named = collections.Counter()
    for r in shared_reactions(shared_data, 1000):
        for text in (r.render(), r.to_reaction_span().render()):
            reader = next(name for cls, name in DOCUMENT_READERS if reads_back(cls, text) is not None)
            named[reader] += 1
            for smiles_reader in (Molecule.from_smiles, Reaction.from_reaction_smiles):
                with pytest.raises(ParseError) as e:
                    smiles_reader(text)
                assert str(e.value) == "Invalid token at position 0 (the text reads as %s reads it)" % reader
    assert named["a reaction-span document: ReactionSpan.parse"] > 200


# Byte mutants of documents and SMILES given to every reader: a reader that names another names one that reads the
# text (a SMILES reader reads it when it raises no ParseError: its chemistry may still refuse the molecule).
NAMED_READERS = {"Molecule.parse": Molecule.parse, "Reaction.parse": Reaction.parse,
                 "ReactionSpan.parse": ReactionSpan.parse, "Edits.parse": Edits.parse,
                 "Molecule.from_smiles": Molecule.from_smiles,
                 "Reaction.from_reaction_smiles": Reaction.from_reaction_smiles}


def test_a_reader_named_by_a_refusal_reads_the_text(shared_data):
    texts = [text for _, text in writings(shared_reactions(shared_data, 10))]
    texts += [Reaction.parse(t).lhs.render() for t in REACTIONS] + EDITS
    texts += ["CCO", "c1ccccc1 benzene", "C1CC[C@H](N)C1", "CC(=O)O>>CC(=O)OC", "[Na+].[Cl-]", "C1CC>>C", "[]"]
    rng = random.Random(20260110)
    named = collections.Counter()
    for text in texts:
        for mutant in [text] + list(mutants(text, rng, 40)):
            for reader in NAMED_READERS.values():
                try:
                    reader(mutant)
                    continue
                except ParseError as e:
                    found = re.search(r"\(the text reads as [^:()]*: (\S+) reads it\)", str(e))
                except Exception:  # noqa: BLE001 - a SMILES reader's chemistry may refuse what it reads
                    continue
                if found is None:
                    continue
                named[found.group(1)] += 1
                try:
                    NAMED_READERS[found.group(1)](mutant)
                except ParseError as e:
                    raise AssertionError("%r names %s, which refuses it: %s" % (mutant, found.group(1), e)) from e
                except Exception:  # noqa: BLE001 - read, and refused by its chemistry
                    pass
    assert len(named) == len(NAMED_READERS), named
