"""Reactions that can never give a product, and reactions whose text would not
read back as themselves.

A reaction document whose product side can never be a molecule is refused
where it is read, naming the delta and the byte where it starts. The same
reaction built from objects is built unchecked, but applying it, turning it
into a span, reversing or canonicalising it raises InvalidStructureError naming
the delta. `render` refuses a reaction whose text would not read back equal."""

import random

import pytest

from test_documents_read_back import REACTIONS, mutants, reaction_text, shared_reactions
from vesk import ContradictionError, InvalidStructureError, ParseError, TransactionError
from vesk._native import (AromaticSystemDelta, AromaticSystemForm, AtomDelta, AtomFieldChange, AtomForm, BondDelta,
                          BondFieldChange, BondForm, DativeBondDelta, DativeBondForm, Delta, Deltas, Element, Molecule,
                          NumForm, Reaction, StereoAtomDelta, StereoAtomFieldChange, StereoAtomForm, StereoLigand,
                          StereoLigandKind)

CO = '{:atoms ["C" "O"] :bonds [[0 1 "1"]]}'
CCNO = '{:atoms ["C" "C" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"]]}'
HAL = ('{:atoms ["C" "F" "Cl" "Br" "I"] :bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"] [0 4 "1"]] '
       ':stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs :cw}]}')
RING = ('{:atoms ["C" "C" "C" "C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"] [2 3 "1"] [3 4 "1"] [4 5 "1"] [5 0 "1"]] '
        ':aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "[1,1,1,1,1,1]"}]}')


def configuration(text):
    return StereoAtomForm.parse(text).configuration


def ligands(*atoms):
    return [StereoLigand(a, StereoLigandKind.Atom) for a in atoms]


# lhs, the deltas as written, the same deltas as objects, what is wrong and
# the delta at fault.
ROWS = [
    (CO, ['{:atom {:remove 1}}'], lambda: [Delta.Atom(AtomDelta.Remove(1, AtomForm.parse("O")))],
     "atom 1 removed while bond 0 stays", 0),
    (CO, ['{:bond {:add [0 1 "1"]}}'], lambda: [Delta.Bond(BondDelta.Add(1, (0, 1), BondForm.parse("1")))],
     "bond 1 added beside bond 0 between atoms 0 and 1", 0),
    (CO, ['{:bond {:add [0 0 "1"]}}'], lambda: [Delta.Bond(BondDelta.Add(1, (0, 0), BondForm.parse("1")))],
     "bond 1 added from atom 0 to itself", 0),
    (CCNO, ['{:stereo-atom {:add {:site 1 :ligands [0 2 3] :attrs :ccw}}}'],
     lambda: [Delta.StereoAtom(StereoAtomDelta.Add(0, 1, ligands(0, 2, 3), StereoAtomForm.parse("Th0")))],
     "stereo atom 0 added with 3 ligands, where Tetrahedral takes 4", 0),
    (CCNO, ['{:dative-bond {:add {:donors [0] :acceptor 0 :attrs "1"}}}'],
     lambda: [Delta.DativeBond(DativeBondDelta.Add(0, [0], 0, DativeBondForm.parse("1")))],
     "dative bond 0 added with atom 0 as both donor and acceptor", 0),
    (RING, ['{:aromatic-system {:add {:atoms [0 1 6] :attrs "[1,1,1]"}}}'],
     lambda: [Delta.AromaticSystem(AromaticSystemDelta.Add(1, [0, 1, 6], AromaticSystemForm.parse("[1,1,1]")))],
     "aromatic system 1 added over atom 0 of aromatic system 0, which stays", 0),
    (RING, ['{:bond {:remove 0}}', '{:bond {:remove 5}}', '{:atom {:remove 0}}'],
     lambda: [Delta.Bond(BondDelta.Remove(0, (0, 1), BondForm.parse("1"))),
              Delta.Bond(BondDelta.Remove(5, (5, 0), BondForm.parse("1"))),
              Delta.Atom(AtomDelta.Remove(0, AtomForm.parse("C")))],
     "atom 0 removed while aromatic system 0 stays", 2),
    (HAL, ['{:bond {:remove 0}}', '{:atom {:remove 1}}'],
     lambda: [Delta.Bond(BondDelta.Remove(0, (0, 1), BondForm.parse("1"))),
              Delta.Atom(AtomDelta.Remove(1, AtomForm.parse("F")))],
     "atom 1 removed while stereo atom 0 stays", 1),
    (HAL, ['{:stereo-atom {:modify [0 "Th7"]}}'],
     lambda: [Delta.StereoAtom(StereoAtomDelta.ModifyField(0, StereoAtomFieldChange.Configuration(
         configuration("Th1"), configuration("Th7"))))],
     "stereo atom 0 changed to a configuration out of range for Tetrahedral", 0),
    (HAL, ['{:stereo-atom {:modify [0 "Oh1"]}}'],
     lambda: [Delta.StereoAtom(StereoAtomDelta.ModifyField(0, StereoAtomFieldChange.Configuration(
         configuration("Th1"), configuration("Oh1"))))],
     "stereo atom 0 changed to Octahedral, another kind than its Tetrahedral", 0),
    (CO, ['{:noncovalent-bond {:add {:atoms [0 1] :attrs "Hbd"}}}', '{:noncovalent-bond {:add {:atoms [1 0] '
          ':attrs "Hbd"}}}'], None, "noncovalent bond 1 added beside noncovalent bond 0 between atoms 0 and 1", 1),
]

# What application says where an older check already names the fault.
APPLY_TEXT = {
    "atom 1 removed while bond 0 stays":
        "invalid reaction: deleted atom AtomId(1) leaves dangling bond BondId(0): atom 1 removed while bond 0 stays "
        "(delta 0)",
    "atom 0 removed while aromatic system 0 stays":
        "invalid reaction: deleted atom AtomId(0) leaves dangling aromatic system AromaticSystemId(0): atom 0 removed "
        "while aromatic system 0 stays (delta 2)",
}


@pytest.mark.parametrize("lhs, deltas, built, what, n", ROWS)
def test_a_document_that_can_never_give_a_product_is_refused_at_its_delta(lhs, deltas, built, what, n):
    text, starts = reaction_text(deltas, lhs)
    with pytest.raises(ParseError) as e:
        Reaction.parse(text)
    assert str(e.value) == "EDN parse: invalid value: %s at byte %d" % (what, starts[n])


@pytest.mark.parametrize("lhs, deltas, built, what, n", [r for r in ROWS if r[2] is not None])
def test_a_built_reaction_that_can_never_give_a_product_says_why(lhs, deltas, built, what, n):
    pattern = Molecule.parse(lhs)
    r = Reaction(pattern, Deltas(built()))  # built unchecked
    message = "invalid reaction: %s (delta %d)" % (what, n)
    ok = Reaction(Molecule.parse('{:atoms ["C"]}'))
    for call in (r.to_reaction_span, r.reverse, r.canonicalize, r.canonicalize_with_correspondence,
                 lambda: r.compose(ok), lambda: ok.compose(r)):
        with pytest.raises(InvalidStructureError) as e:
            call()
        assert str(e.value) == message
    for host in (pattern, Molecule.parse(lhs)):
        with pytest.raises(InvalidStructureError) as e:
            list(host.react(r))
        assert str(e.value) == APPLY_TEXT.get(what, message)


def co():
    return Molecule.from_entries([AtomForm(Element("C")), AtomForm(Element("O"))],
                                 bonds=[(0, 1, BondForm(NumForm.Lit(1)))])


# Reactions built from objects whose text would be another reaction or none.
@pytest.mark.parametrize("delta, why", [
    (Delta.Bond(BondDelta.Remove(0, (0, 0), BondForm(NumForm.Lit(1)))),
     "bond 0 removed: reaction incidence does not match lhs entity Bond(BondId(0)) (delta 0)"),
    (Delta.Bond(BondDelta.Add(1, (0, 7), BondForm(NumForm.Lit(1)))),
     "bond 1 added: reaction references unavailable entity Atom(AtomId(7)) (delta 0)"),
    (Delta.Atom(AtomDelta.Add(1, AtomForm(Element("N")))),
     "atom 1 added: reaction references unavailable entity Atom(AtomId(1)) (delta 0)"),
    (Delta.Atom(AtomDelta.ModifyField(0, AtomFieldChange.Charge(NumForm.Lit(1), NumForm.Lit(2)))),
     "atom 0 changed (delta 0) would read back as another change"),
    (Delta.Atom(AtomDelta.Remove(1, AtomForm(Element("C")))),
     "atom 1 removed with a form other than the lhs's (delta 0)"),
    (Delta.Bond(BondDelta.Remove(0, (0, 1), BondForm(NumForm.Lit(2)))),
     "bond 0 removed with a form other than the lhs's (delta 0)"),
])
def test_render_refuses_a_reaction_that_would_not_read_back(delta, why):
    r = Reaction(co(), Deltas([delta]))
    with pytest.raises(ValueError) as e:
        r.render()
    assert str(e.value) == "cannot render reaction: " + why
    assert str(r)  # the display text stays available


# Lists whose product side is no molecule, or which do not fold into one
# change: render, react and the span operations name the delta.
@pytest.mark.parametrize("deltas, why, react_text, span_error", [
    ([Delta.Bond(BondDelta.Add(1, (0, 2), BondForm(NumForm.Lit(1)))),
      Delta.Atom(AtomDelta.Remove(0, AtomForm(Element("C")))),
      Delta.Atom(AtomDelta.Add(2, AtomForm(Element("N"))))],
     "bond 1 added on atom 0, which is removed (delta 0)",
     # application folds the list first: the atom's removal after the bond's
     # addition on it is what does not fold
     "inconsistent reaction deltas: atom 0 removed, which does not fold with the deltas before it (delta 1)",
     InvalidStructureError),
    ([Delta.Atom(AtomDelta.Add(3, AtomForm(Element("C")))),
      Delta.Atom(AtomDelta.ModifyField(3, AtomFieldChange.Charge(NumForm.Lit(0), NumForm.Lit(-1))))],
     "atom 3 changed, which does not fold with the deltas before it (delta 1)",
     "inconsistent reaction deltas: atom 3 changed, which does not fold with the deltas before it (delta 1)",
     ContradictionError),
])
def test_render_react_and_span_name_the_delta(deltas, why, react_text, span_error):
    r = Reaction(co(), Deltas(deltas))
    with pytest.raises(ValueError) as e:
        r.render()
    assert str(e.value) == "cannot render reaction: " + why
    with pytest.raises(InvalidStructureError) as e:
        list(co().react(r))
    assert str(e.value) == react_text
    for call in (r.to_reaction_span, r.reverse, r.canonicalize, lambda: r.compose(r)):
        with pytest.raises(span_error) as e:
            call()
        assert str(e.value).endswith(": " + why)


def test_a_span_that_cannot_be_built_says_why():
    # A molecule constraint of the lhs on an atom the reaction removes: the
    # product side is no molecule, which the span builder names after the
    # pinned text.
    lhs = Molecule.parse('{:atoms ["C" "O"] :bonds [] :constraints [{:atom [1 {:valence 2}]}]}')
    r = Reaction(lhs, Deltas([Delta.Atom(AtomDelta.Remove(1, AtomForm.parse("O")))]))
    for call in (r.to_reaction_span, r.reverse, r.canonicalize):
        with pytest.raises(ContradictionError) as e:
            call()
        assert str(e.value) == ("reached a contradiction: reaction span rhs is not a valid molecule representation: "
                                "molecule references unavailable atom 1")


def test_a_constraint_removal_is_left_to_the_host_but_has_no_span():
    # A host may carry the constraint that the lhs lacks, so the document
    # reads and application tries each match; the reaction's own span has no
    # place for the removal, which its operations name.
    text = '{:lhs %s :deltas [{:constraint {:remove {:connected {}}}}]}' % CO
    r = Reaction.parse(text)
    with pytest.raises(TransactionError) as e:
        list(r.lhs.react(r))
    assert str(e.value) == ("missing constraint entry on remove: the host does not carry the molecule constraint "
                            "removed (delta 0)")
    host = Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]] :constraints [{:connected {}}]}')
    assert [len(p) for p in host.react(r)] == [1]
    for call in (r.to_reaction_span, r.reverse, r.canonicalize, lambda: r.compose(r)):
        with pytest.raises(InvalidStructureError) as e:
            call()
        assert str(e.value) == "invalid reaction: molecule constraint removed that the lhs does not carry (delta 0)"


# --- Properties --------------------------------------------------------------------------

def never_silent(r):
    """Applied to its own lhs, a reaction gives a product, or raises an error
    of vesk's that says why; [] only where the lhs does not match itself."""
    lhs = r.lhs
    try:
        products = list(lhs.react(r))
    except RuntimeError as e:
        assert type(e) is not RuntimeError, "%s: internal failure %s" % (r, e)
        return "error"
    except (InvalidStructureError, ContradictionError, TransactionError, MemoryError, ValueError) as e:
        assert str(e), r
        return "error"
    if products:
        return "product"
    assert list(lhs.react(Reaction(lhs))) == [], "%s gives no product on its own lhs" % r
    return "no match"


def check_mutants(texts, seed, per_text):
    rng = random.Random(seed)
    seen = {"error": 0, "product": 0, "no match": 0}
    for text in texts:
        for mutant in mutants(text, rng, per_text):
            try:
                r = Reaction.parse(mutant)
            except ParseError:
                continue
            seen[never_silent(r)] += 1
    assert seen["product"] > 0


def test_mutated_documents_that_parse_give_a_product_or_say_why():
    texts = [Reaction.parse(t).render() for t in REACTIONS]
    texts += [reaction_text(d, lhs)[0] for lhs, d, *_ in ROWS]
    check_mutants(texts, 1216, 300)


def test_mutated_shared_documents_that_parse_give_a_product_or_say_why(shared_data):
    check_mutants([r.render() for r in shared_reactions(shared_data, 10)], 126, 100)


def random_delta(rng, lhs_atoms, lhs_bonds):
    """One delta with ids near the lhs's, right or wrong."""
    atom = lambda: rng.randrange(lhs_atoms + 2)  # noqa: E731
    forms = [AtomForm(Element(s)) for s in ("C", "O", "N")]
    pick = rng.randrange(6)
    if pick == 0:
        return Delta.Atom(AtomDelta.Add(atom(), rng.choice(forms)))
    if pick == 1:
        return Delta.Atom(AtomDelta.Remove(atom(), rng.choice(forms)))
    if pick == 2:
        return Delta.Bond(BondDelta.Add(rng.randrange(lhs_bonds + 2), (atom(), atom()),
                                        BondForm(NumForm.Lit(rng.randrange(1, 3)))))
    if pick == 3:
        return Delta.Bond(BondDelta.Remove(rng.randrange(lhs_bonds + 1), (atom(), atom()),
                                           BondForm(NumForm.Lit(rng.randrange(1, 3)))))
    if pick == 4:
        return Delta.Bond(BondDelta.ModifyField(rng.randrange(lhs_bonds + 1), BondFieldChange.Order(
            NumForm.Lit(rng.randrange(1, 3)), NumForm.Lit(rng.randrange(1, 4)))))
    return Delta.Atom(AtomDelta.ModifyField(atom(), AtomFieldChange.Charge(NumForm.Lit(rng.randrange(-1, 2)),
                                                                            NumForm.Lit(rng.randrange(-1, 2)))))


def test_random_reactions_render_to_what_reads_back_or_refuse():
    rng = random.Random(126)
    written = refused = 0
    lhs = co()
    for _ in range(600):
        r = Reaction(lhs, Deltas([random_delta(rng, 2, 1) for _ in range(rng.randrange(1, 4))]))
        try:
            text = r.render()
        except ValueError:
            refused += 1
            continue
        written += 1
        back = Reaction.parse(text)
        assert back == r or (back.lhs == r.lhs and back.deltas.normalize() == r.deltas.normalize()), text
    assert written > 0 and refused > 0
