"""Reactions built from objects that can never fire, and reactions whose deltas
record what their lhs does not hold, say so by the delta at fault.

A product side that names a participant twice (a ligand of a stereo atom or
stereo bond, a member of an aromatic system or multicenter bond, a donor of a
dative bond, two dative bonds from one donor to one acceptor) or none (an
aromatic system or multicenter bond without atoms, a dative bond without a
donor), gives an aromatic system or multicenter bond another number of
electron counts than members, or changes a stereo entity to what its frame
cannot hold is refused as a whole by every call that applies the reaction or
builds its span: InvalidStructureError naming the delta, never an empty list
and never an internal failure. A reaction document that says the same is
refused where it is read, at the delta's byte.

A change whose old value, or a removal whose form, the lhs does not hold has
no span: the span operations raise ContradictionError with the pinned text,
then the delta and what it records."""

import random

import pytest

from test_documents_read_back import reaction_text
from vesk import ContradictionError, InvalidStructureError, ParseError, TransactionError
from vesk._native import (AromaticSystemDelta, AromaticSystemFieldChange, AromaticSystemForm, AtomDelta,
                          AtomFieldChange, AtomForm, BondDelta, BondFieldChange, BondForm, ConstraintDelta,
                          DativeBondDelta, DativeBondForm, Delta, Deltas, ElectronCountsForm, Element, ElementForm,
                          Molecule, MulticenterBondDelta, MulticenterBondFieldChange, MulticenterBondForm,
                          NoncovalentBondDelta, NoncovalentBondForm, NumForm, Reaction, StereoAtomConstraintForm,
                          StereoAtomDelta, StereoAtomFieldChange, StereoAtomForm, StereoBondDelta, StereoBondForm,
                          StereoKind, StereoLigand, StereoLigandKind, StereoLigandPair, Topicity, TopicityForm,
                          TopicityRelationForm)

CCC = '{:atoms ["C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"]]}'
CCNO = '{:atoms ["C" "C" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"]]}'
BUTENE = '{:atoms ["C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "2"] [2 3 "1"]]}'
BENZENE = ('{:atoms ["C" "C" "C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "2"] [2 3 "1"] [3 4 "2"] [4 5 "1"] [5 0 "2"]] '
           ':aromatic-systems [{:atoms [0 1 2 3 4 5] :attrs "[1,1,1,1,1,1]"}]}')
BHB = '{:atoms ["B" "H" "B"] :bonds [] :multicenter-bonds [{:atoms [0 1 2] :attrs "[0,2,0]"}]}'
NB = '{:atoms ["N" "B"]}'
NNB = '{:atoms ["N" "N" "B"]}'
CO = '{:atoms ["C" "O"] :bonds [[0 1 "1"]]}'
CENTRE = ('{:atoms ["C" "F" "Cl" "Br" "I"] :bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"] [0 4 "1"]] '
          ':stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs :cw}]}')


def atoms(*ids, kind=StereoLigandKind.Atom):
    return [StereoLigand(a, kind) for a in ids]


def aromatic_add(id, members, counts):
    return Delta.AromaticSystem(AromaticSystemDelta.Add(id, members, AromaticSystemForm.parse(counts)))


def multicenter_add(id, members, counts):
    return Delta.MulticenterBond(MulticenterBondDelta.Add(id, members, MulticenterBondForm.parse(counts)))


def dative_add(id, donors, acceptor):
    return Delta.DativeBond(DativeBondDelta.Add(id, donors, acceptor, DativeBondForm.parse("1")))


def counts(*c):
    return ElectronCountsForm.Lit(list(c))


def topicity(a, b):
    return StereoAtomConstraintForm.Topicity(TopicityForm(StereoLigandPair(a, b), TopicityRelationForm.Lit(
        Topicity.Homotopic)))


# lhs, the deltas as a document says them (None where it cannot), the same
# deltas as objects, what is wrong, the delta at fault, a host written as
# SMILES (the lhs itself is always tried).
ROWS = [
    (CCC, ['{:aromatic-system {:add {:atoms [0 1 2] :attrs "[1,1]"}}}'],
     lambda: [aromatic_add(0, [0, 1, 2], "[1,1]")],
     "aromatic system 0 added with an electron-count vector of length 2 for 3 atoms", 0, "CCC"),
    (CCC, ['{:aromatic-system {:add {:atoms [0 1 2] :attrs "[1,1,1,1]"}}}'],
     lambda: [aromatic_add(0, [0, 1, 2], "[1,1,1,1]")],
     "aromatic system 0 added with an electron-count vector of length 4 for 3 atoms", 0, "CCC"),
    (CCC, ['{:multicenter-bond {:add {:atoms [0 1 2] :attrs "[2]"}}}'],
     lambda: [multicenter_add(0, [0, 1, 2], "[2]")],
     "multicenter bond 0 added with an electron-count vector of length 1 for 3 atoms", 0, "CCC"),
    (BENZENE, ['{:aromatic-system {:modify [0 "[1,1,1,1,1]"]}}'],
     lambda: [Delta.AromaticSystem(AromaticSystemDelta.ModifyField(0, AromaticSystemFieldChange.Electrons(
         counts(1, 1, 1, 1, 1, 1), counts(1, 1, 1, 1, 1))))],
     "aromatic system 0 changed to an electron-count vector of length 5 for 6 atoms", 0, "c1ccccc1"),
    (BHB, ['{:multicenter-bond {:modify [0 "[1,1]"]}}'],
     lambda: [Delta.MulticenterBond(MulticenterBondDelta.ModifyField(0, MulticenterBondFieldChange.Electrons(
         counts(0, 2, 0), counts(1, 1))))],
     "multicenter bond 0 changed to an electron-count vector of length 2 for 3 atoms", 0, None),
    (CCNO, ['{:stereo-atom {:add {:site 1 :ligands [0 2 2 3] :attrs :ccw}}}'],
     lambda: [Delta.StereoAtom(StereoAtomDelta.Add(0, 1, atoms(0, 2, 2, 3), StereoAtomForm.parse("Th0")))],
     "stereo atom 0 added with atom 2 as a ligand twice", 0, "CC(N)O"),
    (CCNO, ['{:stereo-atom {:add {:site 1 :ligands [0 1 2 3] :attrs :ccw}}}'],
     lambda: [Delta.StereoAtom(StereoAtomDelta.Add(0, 1, atoms(0, 1, 2, 3), StereoAtomForm.parse("Th0")))],
     "stereo atom 0 added with its site atom 1 as a ligand", 0, "CC(N)O"),
    (BUTENE, ['{:stereo-bond {:add {:site 1 :ligands [0 0 3 [:h 2]] :attrs :e}}}'],
     lambda: [Delta.StereoBond(StereoBondDelta.Add(
         0, 1, atoms(0, 0, 3) + atoms(2, kind=StereoLigandKind.ImplicitHydrogen), StereoBondForm.parse("Ct0")))],
     "stereo bond 0 added with atom 0 as a ligand twice", 0, "CC=CC"),
    (CCC, ['{:aromatic-system {:add {:atoms [0 1 1] :attrs "[1,1,1]"}}}'],
     lambda: [aromatic_add(0, [0, 1, 1], "[1,1,1]")], "aromatic system 0 added with atom 1 twice", 0, "CCC"),
    (CCC, ['{:multicenter-bond {:add {:atoms [0 2 2] :attrs "[2,0,0]"}}}'],
     lambda: [multicenter_add(0, [0, 2, 2], "[2,0,0]")], "multicenter bond 0 added with atom 2 twice", 0, "CCC"),
    (CCC, ['{:multicenter-bond {:add {:atoms [0 1] :attrs "[1,1]"}}}',
           '{:multicenter-bond {:add {:atoms [1 0] :attrs "[1,1]"}}}'],
     lambda: [multicenter_add(0, [0, 1], "[1,1]"), multicenter_add(1, [1, 0], "[1,1]")],
     "multicenter bond 1 added over the atoms of multicenter bond 0", 1, "CCC"),
    (NB, ['{:dative-bond {:add {:donors [0 0] :acceptor 1 :attrs "1"}}}'],
     lambda: [dative_add(0, [0, 0], 1)], "dative bond 0 added with atom 0 as a donor twice", 0, "N.B"),
    (NB, ['{:dative-bond {:add {:donors [0] :acceptor 1 :attrs "1"}}}',
          '{:dative-bond {:add {:donors [0] :acceptor 1 :attrs "1"}}}'],
     lambda: [dative_add(i, [0], 1) for i in (0, 1)],
     "dative bond 1 added beside dative bond 0 from atom 0 to atom 1", 1, "N.B"),
    (NNB, ['{:dative-bond {:add {:donors [0] :acceptor 2 :attrs "1"}}}',
           '{:dative-bond {:add {:donors [1 0] :acceptor 2 :attrs "1"}}}'],
     lambda: [dative_add(0, [0], 2), dative_add(1, [1, 0], 2)],
     "dative bond 1 added beside dative bond 0 from atom 0 to atom 2", 1, "N.N.B"),
    # A relation that names no atom could never be told from another such
    # one where the reaction applies.
    (CCC, ['{:aromatic-system {:add {:atoms [] :attrs "*"}}}'],
     lambda: [aromatic_add(0, [], "*")], "aromatic system 0 added with no atoms", 0, "CCC"),
    (CCC, ['{:multicenter-bond {:add {:atoms [] :attrs "*"}}}'],
     lambda: [multicenter_add(0, [], "*")], "multicenter bond 0 added with no atoms", 0, "CCC"),
    (CCC, ['{:dative-bond {:add {:donors [] :acceptor 1 :attrs "1"}}}'],
     lambda: [dative_add(0, [], 1)], "dative bond 0 added with no donor", 0, "CCC"),
    # A change of a stereo entity that its frame cannot hold.
    (CENTRE, ['{:stereo-atom {:modify [0 "Th#o(0,4)="]}}'],
     lambda: [Delta.StereoAtom(StereoAtomDelta.ModifyConstraint(0, StereoKind.Tetrahedral, None, topicity(0, 4)))],
     "stereo atom 0 changed to a constraint its frame cannot hold: stereo atom 0: ligand position 4 is outside 0..4",
     0, "F[C@@](Cl)(Br)I"),
    (CENTRE, None,
     lambda: [Delta.StereoAtom(StereoAtomDelta.ModifyConstraint(0, StereoKind.Tetrahedral, topicity(2, 9), None))],
     "stereo atom 0 changed from a constraint its frame cannot hold: stereo atom 0: ligand position 9 is outside 0..4",
     0, "F[C@@](Cl)(Br)I"),
    (CCNO, None,
     lambda: [Delta.StereoAtom(StereoAtomDelta.Add(0, 1, atoms(0, 2, 3), StereoAtomForm.parse("*"))),
              Delta.StereoAtom(StereoAtomDelta.ModifyField(0, StereoAtomFieldChange.Configuration(
                  StereoAtomForm.parse("*").configuration, StereoAtomForm.parse("Th0").configuration)))],
     "stereo atom 0 changed to Tetrahedral, which takes 4 ligands, where it has 3", 1, "CC(N)O"),
]

IDS = [r[3] for r in ROWS]


def refusing_calls(r, pattern, host):
    """Every call that applies `r` as a whole or builds its span."""
    ok = Reaction(Molecule.parse('{:atoms ["C"]}'))
    hosts = [pattern] + ([Molecule.from_smiles(host)] if host else [])
    calls = [("to_reaction_span", r.to_reaction_span), ("reverse", r.reverse), ("canonicalize", r.canonicalize),
             ("canonicalize_with_correspondence", r.canonicalize_with_correspondence),
             ("compose", lambda: r.compose(ok)), ("compose other", lambda: ok.compose(r))]
    for h in hosts:
        calls += [("react", lambda h=h: list(h.react(r))), ("apply", lambda h=h: list(r.apply(h))),
                  ("react_all", lambda h=h: list(Molecule.react_all([h], r)))]
    return calls


@pytest.mark.parametrize("lhs, texts, built, what, n, host", ROWS, ids=IDS)
def test_a_built_reaction_that_names_a_participant_twice_is_refused_at_its_delta(lhs, texts, built, what, n, host):
    pattern = Molecule.parse(lhs)
    r = Reaction(pattern, Deltas(built()))  # built unchecked
    for name, call in refusing_calls(r, pattern, host):
        with pytest.raises(InvalidStructureError) as e:
            call()
        assert str(e.value) == "invalid reaction: %s (delta %d)" % (what, n), name


@pytest.mark.parametrize("lhs, texts, built, what, n, host", [r for r in ROWS if r[1]],
                         ids=[r[3] for r in ROWS if r[1]])
def test_a_document_that_names_a_participant_twice_is_refused_at_its_byte(lhs, texts, built, what, n, host):
    text, starts = reaction_text(texts, lhs)
    with pytest.raises(ParseError) as e:
        Reaction.parse(text)
    assert str(e.value) == "EDN parse: invalid value: %s at byte %d" % (what, starts[n])


def test_what_is_not_named_twice_still_fires():
    # Implicit hydrogens of one atom are ligands of their own; a dative bond
    # beside one that goes, or to another acceptor, is no second one.
    nb = Molecule.parse(NNB)
    remove = Delta.DativeBond(DativeBondDelta.Remove(0, [0], 2, DativeBondForm.parse("1")))
    for pattern, deltas in [
        (Molecule.parse(BUTENE), [Delta.StereoBond(StereoBondDelta.Add(
            0, 1, atoms(0) + atoms(1, kind=StereoLigandKind.ImplicitHydrogen) + atoms(3)
            + atoms(2, kind=StereoLigandKind.ImplicitHydrogen), StereoBondForm.parse("Ct0")))]),
        (nb, [dative_add(0, [0], 2), dative_add(1, [1], 2), dative_add(2, [2], 0)]),
        (Molecule.parse('{:atoms ["N" "N" "B"] :dative-bonds [{:donors [0] :acceptor 2 :attrs "1"}]}'),
         [remove, dative_add(1, [0], 2)]),
    ]:
        r = Reaction(pattern, Deltas(deltas))
        products = [d.rhs for d in r.apply(pattern)]
        assert products and all(p.canonical_eq(r.to_reaction_span().rhs()) for p in products)


# --- Changes the lhs does not hold --------------------------------------------------------

def element_change(atom, old, new):
    return Delta.Atom(AtomDelta.ModifyField(atom, AtomFieldChange.Element(ElementForm.Lit(Element(old)),
                                                                            ElementForm.Lit(Element(new)))))


# lhs, deltas, the reason after the pinned text.
NOT_HELD = [
    (CO, lambda: [element_change(1, "C", "S")], "atom 1 changed from another value than the lhs holds (delta 0)"),
    ('{:atoms ["C#c0" "O"] :bonds [[0 1 "1"]]}',
     lambda: [Delta.Atom(AtomDelta.ModifyField(0, AtomFieldChange.Charge(NumForm.Lit(0), NumForm.Lit(1)))),
              element_change(1, "C", "S")],
     "atom 1 changed from another value than the lhs holds (delta 1)"),
    (CO, lambda: [Delta.Bond(BondDelta.ModifyField(0, BondFieldChange.Order(NumForm.Lit(2), NumForm.Lit(3))))],
     "bond 0 changed from another value than the lhs holds (delta 0)"),
    ('{:atoms ["C" "O"]}', lambda: [Delta.Atom(AtomDelta.Remove(1, AtomForm(Element("C"))))],
     "atom 1 removed with another form than the lhs holds (delta 0)"),
    ('{:atoms ["C" "F" "Cl" "Br" "I"] :bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"] [0 4 "1"]] '
     ':stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs :cw}]}',
     lambda: [Delta.StereoAtom(StereoAtomDelta.ModifyField(0, StereoAtomFieldChange.Configuration(
         StereoAtomForm.parse("Th0").configuration, StereoAtomForm.parse("Th1").configuration)))],
     "stereo atom 0 changed from another value than the lhs holds (delta 0)"),
]


@pytest.mark.parametrize("lhs, built, why", NOT_HELD, ids=[r[2] for r in NOT_HELD])
def test_span_operations_name_the_delta_the_lhs_does_not_hold(lhs, built, why):
    r = Reaction(Molecule.parse(lhs), Deltas(built()))
    ok = Reaction(Molecule.parse('{:atoms ["C"]}'))
    for call in (r.to_reaction_span, r.reverse, r.canonicalize, r.canonicalize_with_correspondence,
                 lambda: r.compose(ok), lambda: ok.compose(r)):
        with pytest.raises(ContradictionError) as e:
            call()
        assert str(e.value) == "reached a contradiction: " + why
    # The text of such a reaction would read back as another reaction.
    with pytest.raises(ValueError, match="^cannot render reaction: "):
        r.render()


def test_a_molecule_constraint_added_that_the_lhs_carries_is_named():
    lhs = Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]] :constraints [{:and [{:connected {}}]}]}')
    r = Reaction(lhs, Deltas([Delta.Constraint(ConstraintDelta.Add(lhs.constraints[0]))]))
    for call in (r.to_reaction_span, r.reverse, r.canonicalize):
        with pytest.raises(ContradictionError) as e:
            call()
        assert str(e.value) == ("reached a contradiction: "
                                "molecule constraint added that the lhs carries already (delta 0)")
    # The text says the same and reads back as the same reaction.
    assert Reaction.parse(r.render()) == r


# --- Random reactions built from objects ------------------------------------------------

# Entities of every family: bonds 0-1, 1=2, 2-3, 3-4, 6-7; a dative bond
# from 4 to 5; an aromatic system on 6 and 7; a multicenter bond on 3, 4 and
# 5; a stereo bond on bond 1; a stereo atom on 3.
PATTERN = ('{:atoms ["C" "C" "C" "C" "N" "B" "O" "C"] '
           ':bonds [[0 1 "1"] [1 2 "2"] [2 3 "1"] [3 4 "1"] [6 7 "1"]] '
           ':dative-bonds [{:donors [4] :acceptor 5 :attrs "1"}] '
           ':aromatic-systems [{:atoms [6 7] :attrs "[1,1]"}] '
           ':multicenter-bonds [{:atoms [3 4 5] :attrs "[0,2,0]"}] '
           ':stereo-bonds [{:site 1 :ligands [0 [:h 1] 3 [:h 2]] :attrs :e}] '
           ':stereo-atoms [{:site 3 :ligands [2 4 [:h 3] [:h 3]] :attrs :cw}]}')


def random_counts(rng, members):
    """Electron counts of any length up to two past the member count, the
    empty vector included, or none."""
    if rng.random() < 0.2:
        return ElectronCountsForm.Undetermined()
    return ElectronCountsForm.Lit([rng.randrange(3) for _ in range(rng.randrange(members + 3))])


def random_ligands(rng, n=4):
    out = []
    for _ in range(n):
        kind = StereoLigandKind.ImplicitHydrogen if rng.random() < 0.2 else StereoLigandKind.Atom
        out.append(StereoLigand(rng.randrange(8), kind))
    return out


def random_delta(rng, pattern, next_id):
    """One delta of any family, its participants drawn with repeats (a bond
    from an atom to itself, say) and relations with none."""
    members = lambda k: [rng.randrange(8) for _ in range(k)]  # noqa: E731
    pick = rng.randrange(14)
    if pick == 13:
        # A constraint of the pattern's stereo atom, whose frame has four
        # ligands, at positions up to two past it.
        pair = sorted(rng.sample(range(6), 2))
        return Delta.StereoAtom(StereoAtomDelta.ModifyConstraint(0, StereoKind.Tetrahedral, None, topicity(*pair)))
    if pick == 11:
        return Delta.Bond(BondDelta.Add(next_id("b"), tuple(members(2)), BondForm.parse("1")))
    if pick == 12:
        return Delta.NoncovalentBond(NoncovalentBondDelta.Add(next_id("n"), tuple(members(2)),
                                                              NoncovalentBondForm.parse("Hbd")))
    if pick == 0:
        m = members(rng.randrange(5))
        return Delta.AromaticSystem(AromaticSystemDelta.Add(next_id("a"), m, AromaticSystemForm(
            random_counts(rng, len(m)))))
    if pick == 1:
        m = members(rng.randrange(5))
        return Delta.MulticenterBond(MulticenterBondDelta.Add(next_id("m"), m, MulticenterBondForm(
            random_counts(rng, len(m)))))
    if pick == 2:
        return dative_add(next_id("d"), members(rng.randrange(4)), rng.randrange(8))
    if pick == 3:
        form = StereoAtomForm.parse(rng.choice(["Th0", "Th1", "*"]))
        return Delta.StereoAtom(StereoAtomDelta.Add(next_id("s"), rng.randrange(8), random_ligands(rng), form))
    if pick == 4:
        form = StereoBondForm.parse(rng.choice(["Ct0", "Ct1", "*"]))
        return Delta.StereoBond(StereoBondDelta.Add(next_id("t"), rng.randrange(5), random_ligands(rng), form))
    if pick == 5:
        return Delta.AromaticSystem(AromaticSystemDelta.ModifyField(0, AromaticSystemFieldChange.Electrons(
            pattern.aromatic_systems[0].electrons, random_counts(rng, 2))))
    if pick == 6:
        return Delta.MulticenterBond(MulticenterBondDelta.ModifyField(0, MulticenterBondFieldChange.Electrons(
            pattern.multicenter_bonds[0].electrons, random_counts(rng, 3))))
    # Removals of the pattern's relations, so that an addition may stand
    # beside one that goes.
    if pick == 7:
        return Delta.DativeBond(DativeBondDelta.Remove(0, [4], 5, DativeBondForm.parse("1")))
    if pick == 8:
        return Delta.MulticenterBond(MulticenterBondDelta.Remove(0, [3, 4, 5], MulticenterBondForm.parse("[0,2,0]")))
    if pick == 9:
        return Delta.AromaticSystem(AromaticSystemDelta.Remove(0, [6, 7], AromaticSystemForm.parse("[1,1]")))
    return Delta.StereoBond(StereoBondDelta.Remove(0, 1, list(pattern.stereo_bonds[0].ligands),
                                                   StereoBondForm(pattern.stereo_bonds[0].configuration)))


def test_random_reactions_that_have_no_span_are_refused_by_react_naming_the_delta():
    rng = random.Random(133)
    pattern = Molecule.parse(PATTERN)
    seen = {"refused": 0, "fired": 0}
    for _ in range(3000):
        counters = {"a": 1, "m": 1, "d": 1, "s": 1, "t": 1, "b": 5, "n": 0}

        def next_id(family):
            counters[family] += 1
            return counters[family] - 1

        r = Reaction(pattern, Deltas([random_delta(rng, pattern, next_id) for _ in range(rng.randrange(1, 4))]))
        try:
            r.to_reaction_span()
            spanned = True
        except (InvalidStructureError, ContradictionError) as e:
            assert type(e) is not RuntimeError
            spanned = False
        try:
            products = list(pattern.react(r))
        except (InvalidStructureError, ContradictionError, TransactionError) as e:
            assert "(delta " in str(e), "%s: %s" % (r, e)
            seen["refused"] += 1
            continue
        assert spanned, "%s has no span but react gives %s" % (r, products)
        assert products, "%s has a span but gives nothing on its own lhs" % r
        seen["fired"] += 1
    assert seen["refused"] > 500 and seen["fired"] > 500, seen
