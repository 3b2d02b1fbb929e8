"""The reverse of a template reads back from its own text.

A bond the template adds is removed by the reverse as the reversed lhs holds
it, smaller atom first, whichever end the template names first; so `render`
writes the reverse and the text parses back equal."""

import random

import pytest

from vesk import ParseError, Reaction

ADDS = [
    # A bond between two lhs atoms, written higher atom first.
    ('{:lhs {:atoms ["C" "O"] :bonds []} :deltas [{:bond {:add [1 0 "1#c0#u0#s"]}}]}',
     '{:deltas [{:bond {:remove 0}}] :lhs {:atoms ["C" "O"] :bonds [[0 1 "1#c0#u0#s"]]}}'),
    # A new atom bonded to an old one, the new atom first.
    ('{:lhs {:atoms ["C" "C" "C" "O"] :bonds [[0 1 "1"] [1 2 "1"] [2 3 "1"]]} '
     ':deltas [{:atom {:add [:n "N#i=#c0#h2#n1#u0#s"]}} {:bond {:add [:n 1 "1#c0#u0#s"]}}]}',
     '{:deltas [{:atom {:remove 4}} {:bond {:remove 3}}] :lhs {:atoms ["C" "C" "C" "O" "N#i=#c0#h2#n#u0#s"] '
     ':bonds [[0 1 :single] [1 2 :single] [2 3 :single] [1 4 "1#c0#u0#s"]]}}'),
]


@pytest.mark.parametrize("text, reversed_text", ADDS)
def test_the_reverse_of_a_bond_added_higher_atom_first_reads_back(text, reversed_text):
    t = Reaction.parse(text)
    back = t.reverse()
    written = back.render()
    assert written == reversed_text
    assert Reaction.parse(written) == back
    assert back.reverse().canonical_eq(t)


def random_template(rng):
    """A small template that adds bonds between lhs atoms and to new atoms,
    each written in either orientation, beside other changes."""
    elements = ["C", "N", "O"]
    n = rng.randrange(2, 5)
    pairs = [(a, b) for a in range(n) for b in range(a + 1, n)]
    rng.shuffle(pairs)
    bonds = pairs[:rng.randrange(len(pairs) + 1)]
    free = pairs[len(bonds):]
    deltas = []
    new = []
    added = []  # before the deltas that name their atoms
    for k in range(rng.randrange(3)):
        added.append('{:atom {:add [:n%d "%s#i=#c0#h0#n0#u0#s"]}}' % (k, rng.choice(elements)))
        new.append(":n%d" % k)
    ends = [(a, b) for a, b in free[:rng.randrange(len(free) + 1)]]
    ends += [(rng.randrange(n), m) for m in new]
    for a, b in ends:
        if rng.random() < 0.5:
            a, b = b, a
        deltas.append('{:bond {:add [%s %s "%d#c0#u0#s"]}}' % (a, b, rng.randrange(1, 3)))
    if bonds and rng.random() < 0.3:
        deltas.append('{:bond {:modify [0 "2"]}}')
    if rng.random() < 0.3:
        deltas.append('{:atom {:modify [0 "#c+"]}}')
    rng.shuffle(deltas)
    deltas = added + deltas
    atoms = " ".join('"%s"' % rng.choice(elements) for _ in range(n))
    lhs_bonds = " ".join('[%d %d "1"]' % (a, b) if rng.random() < 0.5 else '[%d %d "1"]' % (b, a) for a, b in bonds)
    return "{:lhs {:atoms [%s] :bonds [%s]} :deltas [%s]}" % (atoms, lhs_bonds, " ".join(deltas))


def test_random_templates_reverse_to_a_text_that_reads_back_as_the_reverse():
    rng = random.Random(133)
    checked = 0
    for _ in range(600):
        text = random_template(rng)
        try:
            t = Reaction.parse(text)
        except ParseError:  # a modify the lhs does not allow, say
            continue
        back = t.reverse()
        assert Reaction.parse(back.render()) == back, text
        assert back.reverse().canonical_eq(t), text
        checked += 1
    assert checked > 400
