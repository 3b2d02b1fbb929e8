"""Reactions from Python: the Reaction object with its live components, the
application configuration, the two one-shot application iterators, derivations
and the molecule's react, react_all and apply."""

import itertools
import random

import pytest

from vesk._native import (
    AtomDelta,
    AtomFieldChange,
    AtomForm,
    BondDelta,
    BondForm,
    Constraint as C,
    ConstraintDelta,
    Correspondence,
    Delta,
    Deltas,
    Element,
    ElementForm,
    InvalidStructureError,
    Molecule,
    MoleculeConstraint as MC,
    NumForm as N,
    Reaction,
    ReactionApplicationConfig,
    ReactionDerivation,
    RelevantCycleEnumerationAlgorithm as RCA,
    StereoAtomDelta,
    StereoAtomForm,
    StereoLigand,
    StereoLigandKind,
    SubgraphIsomorphismAlgorithm as SIA,
    SubstructureMatchAlgorithm as SMA,
    TransactionError,
)

FAMILIES = ["atoms", "bonds", "dative_bonds", "aromatic_systems", "multicenter_bonds", "noncovalent_bonds",
            "stereo_atoms", "stereo_bonds"]


def smi(s):
    return Molecule.from_smiles(s)


def atom(symbol):
    return AtomForm(Element(symbol))


def bond(order):
    return BondForm(N.Lit(order))


def pattern(symbols, bonds=()):
    return Molecule.from_entries([atom(s) for s in symbols], bonds=[(a, b, bond(o)) for a, b, o in bonds])


def amide_coupling():
    """C0(=O1)O2 + N3 -> C0(=O1)N3, the hydroxyl O leaving."""
    lhs = pattern("COON", [(0, 1, 2), (0, 2, 1)])
    return Reaction(lhs, Deltas([
        Delta.Bond(BondDelta.Remove(1, (0, 2), bond(1))),
        Delta.Atom(AtomDelta.Remove(2, atom("O"))),
        Delta.Bond(BondDelta.Add(2, (0, 3), bond(1))),
    ]))


def recharge():
    """Two bonded carbons, one charged up, the other down."""
    return Reaction(pattern("CC", [(0, 1, 1)]), Deltas([
        Delta.Atom(AtomDelta.ModifyField(0, AtomFieldChange.Charge(N.Lit(0), N.Lit(1)))),
        Delta.Atom(AtomDelta.ModifyField(1, AtomFieldChange.Charge(N.Lit(0), N.Lit(-1)))),
    ]))


def break_bond(a="C", b="O"):
    return Reaction(pattern(a + b, [(0, 1, 1)]), Deltas([Delta.Bond(BondDelta.Remove(0, (0, 1), bond(1)))]))


def remove_end_oxygen():
    """An oxygen bonded to a carbon leaves with its bond."""
    return Reaction(pattern("CO", [(0, 1, 1)]), Deltas([
        Delta.Bond(BondDelta.Remove(0, (0, 1), bond(1))),
        Delta.Atom(AtomDelta.Remove(1, atom("O"))),
    ]))


def grow():
    """A new carbon bonded to a nitrogen."""
    return Reaction(pattern("N"), Deltas([
        Delta.Atom(AtomDelta.Add(1, atom("C"))),
        Delta.Bond(BondDelta.Add(0, (0, 1), bond(1))),
    ]))


def identity_on(symbol="C"):
    return Reaction(pattern(symbol))


def failing_removal():
    """Removes a molecule constraint no host carries: every match fails in its transaction."""
    return Reaction(pattern("C"), Deltas([Delta.Constraint(ConstraintDelta.Remove(C.Molecule(MC.Connected(None))))]))


def pairs(c):
    return list(c.matched_pairs)


# ---------------------------------------------------------------- Reaction


def test_reaction_shape():
    assert Reaction.__doc__ == "A reaction whose molecule and delta components remain live Python values."
    assert Reaction.__text_signature__ == "(lhs=None, deltas=None)"
    assert Reaction.from_sides.__text_signature__ == "(lhs, rhs, atom_correspondence)"
    assert Reaction.from_sides.__doc__ == ("Construct a reaction by comparing two molecule snapshots under an atom "
                                           "correspondence.")
    assert Reaction.lhs.__doc__ == "The live left-hand molecule component."
    assert Reaction.deltas.__doc__ == "The live delta component."
    assert Reaction.apply.__text_signature__ == "($self, host, *, config=None)"
    assert Reaction.apply.__doc__ == (
        "Return one derivation per successful match through a one-shot iterator.\n\n"
        "Matching is eager; derivation construction is lazy. The iterator owns snapshots of the\n"
        "reaction and host, so later mutations do not affect it. Reaction-wide precondition failures\n"
        "raise `InvalidStructureError` here; failures while realizing a match are raised by\n"
        "iteration.")


def test_empty_reaction():
    r = Reaction()
    assert r.lhs == Molecule() and r.deltas == Deltas()
    assert r == Reaction() and not (r != Reaction())
    assert repr(r) == "Reaction(lhs=Molecule(atoms=0, bonds=0), deltas=Deltas([]))"
    with pytest.raises(TypeError):
        hash(r)
    with pytest.raises(TypeError):
        r < Reaction()  # noqa: B015
    assert (r == 1) is False and (r != 1) is True


def test_components_are_live_and_inputs_detached():
    m = smi("CCO")
    ds = Deltas([Delta.Atom(AtomDelta.Add(3, atom("N")))])
    r = Reaction(m, ds)
    # The objects passed are copied, not stored.
    assert r.lhs is not m and r.lhs == m
    assert r.deltas is not ds and r.deltas == ds
    m.combine_from(smi("N"))
    ds.append(Delta.Atom(AtomDelta.Add(4, atom("N"))))
    assert r.lhs == smi("CCO") and len(r.deltas) == 1
    # The getters give the stored objects; changes through them are the reaction's.
    lhs = r.lhs
    assert r.lhs is lhs and r.deltas is r.deltas
    before = repr(r)
    lhs.combine_from(smi("N"))
    assert r.lhs.atoms.__len__() == 4 and repr(r) != before
    r.deltas.append(Delta.Atom(AtomDelta.Add(5, atom("N"))))
    assert len(r.deltas) == 2
    # Two reactions built from one molecule object are equal.
    assert Reaction(m) == Reaction(m)


def test_setters_store_detached_copies():
    r = Reaction()
    m = smi("CC")
    r.lhs = m
    assert r.lhs == m and r.lhs is not m
    m.combine_from(smi("O"))
    assert r.lhs == smi("CC")
    ds = Deltas([Delta.Atom(AtomDelta.Add(2, atom("N")))])
    r.deltas = ds
    assert r.deltas == ds and r.deltas is not ds
    old = r.lhs
    r.lhs = smi("N")
    assert old == smi("CC")  # the previous component lives on for its other holders
    for name in ["lhs", "deltas"]:
        with pytest.raises(AttributeError, match="property has no deleter"):
            delattr(r, name)
    with pytest.raises(TypeError) as info:
        r.lhs = Deltas()
    assert "while processing 'value'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        r.deltas = smi("C")
    assert "while processing 'value'" in info.value.__notes__


def test_views_outlive_the_reaction_and_its_replaced_components():
    import gc
    r = amide_coupling()
    atoms = r.lhs.atoms
    first = atoms[0]
    r.lhs = smi("S")
    del r
    gc.collect()
    assert len(atoms) == 4
    assert first.element == ElementForm.Lit(Element("C")) and atoms[3].element == ElementForm.Lit(Element("N"))
    d = next(remove_end_oxygen().apply(smi("OCCO")))
    product_atoms = d.rhs.atoms
    del d
    gc.collect()
    assert len(product_atoms) == 3


def test_the_collector_sees_the_components():
    import gc
    r = Reaction(smi("CC"))
    referents = gc.get_referents(r)
    assert any(x is r.lhs for x in referents) and any(x is r.deltas for x in referents)
    assert gc.is_tracked(r)


@pytest.mark.parametrize("args, name", [((1,), "lhs"), ((Deltas(),), "lhs"), ((None, Molecule()), "deltas"),
                                        ((Molecule(), "x"), "deltas")])
def test_constructor_refuses(args, name):
    with pytest.raises(TypeError) as info:
        Reaction(*args)
    assert f"while processing '{name}'" in info.value.__notes__


def test_delta_order_matters_for_equality():
    a = Delta.Atom(AtomDelta.Add(1, atom("N")))
    b = Delta.Atom(AtomDelta.Add(2, atom("O")))
    lhs = pattern("C")
    assert Reaction(lhs, Deltas([a, b])) != Reaction(lhs, Deltas([b, a]))
    assert Reaction(lhs, Deltas([a, b])) == Reaction(lhs, Deltas([a, b]))


def test_from_sides():
    m = smi("CCO")
    ident = Correspondence([(i, i) for i in range(3)], 3, 3)
    r = Reaction.from_sides(m, m, ident)
    assert r.lhs == m and len(r.deltas) == 0
    # The product of a firing, stated by its two sides, gives the firing's rule back.
    d = next(remove_end_oxygen().apply(m))
    again = Reaction.from_sides(d.lhs, d.rhs, d.atom_correspondence)
    assert again == d.to_reaction()
    for bad in [Correspondence([], 2, 3), Correspondence([], 3, 4)]:
        with pytest.raises(ValueError, match="^atom correspondence is incompatible with the reaction sides$"):
            Reaction.from_sides(m, m, bad)
    with pytest.raises(TypeError) as info:
        Reaction.from_sides(m, 1, ident)
    assert "while processing 'rhs'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        Reaction.from_sides(m, m, None)
    assert "while processing 'atom_correspondence'" in info.value.__notes__


def test_from_sides_reads_the_change_off_the_two_sides():
    # Ethane on the left, two methanes on the right: the bond goes, each carbon gains a hydrogen.
    r = Reaction.from_sides(smi("CC"), smi("C.C"), Correspondence([(0, 0), (1, 1)], 2, 2))
    assert r.lhs == smi("CC")
    assert sorted(type(d).__name__ for d in r.deltas) == ["Atom", "Atom", "Bond"]
    assert list(smi("CC").react(r))[0] == [smi("C"), smi("C")]


# ---------------------------------------------------------------- ReactionApplicationConfig

DEFAULT_REPR = ("ReactionApplicationConfig(match_algorithm=SubstructureMatchAlgorithm.GraphAndOverlays(), "
                "subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.Vf2Rdkit(), "
                "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())")


def test_config():
    assert ReactionApplicationConfig.__doc__ == "Algorithms used to enumerate matches for reaction application."
    assert ReactionApplicationConfig.__text_signature__ == (
        "(*, match_algorithm=..., subgraph_isomorphism_algorithm=..., relevant_cycle_algorithm=...)")
    assert ReactionApplicationConfig.default.__text_signature__ == "()"
    c = ReactionApplicationConfig()
    assert c == ReactionApplicationConfig.default() and repr(c) == DEFAULT_REPR
    with pytest.raises(TypeError):
        hash(c)
    assert c.match_algorithm == SMA.GraphAndOverlays() and c.match_algorithm is not c.match_algorithm
    assert c.subgraph_isomorphism_algorithm == SIA.Vf2Rdkit()
    assert isinstance(c.relevant_cycle_algorithm, RCA.Vismara)
    arc = ReactionApplicationConfig(match_algorithm=SMA.Incidence(), subgraph_isomorphism_algorithm=SIA.ArcMatch(3),
                                    relevant_cycle_algorithm=RCA.Vismara())
    assert repr(arc) == ("ReactionApplicationConfig(match_algorithm=SubstructureMatchAlgorithm.Incidence(), "
                         "subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.ArcMatch(path_length=3), "
                         "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())")
    assert arc.subgraph_isomorphism_algorithm == SIA.ArcMatch(3)
    assert arc != ReactionApplicationConfig(match_algorithm=SMA.Incidence(),
                                            subgraph_isomorphism_algorithm=SIA.ArcMatch(4))
    assert (c == 1) is False
    with pytest.raises(TypeError):
        c < c  # noqa: B015
    with pytest.raises(TypeError):
        ReactionApplicationConfig(SMA.Incidence())


@pytest.mark.parametrize("name", ["match_algorithm", "subgraph_isomorphism_algorithm", "relevant_cycle_algorithm"])
def test_config_refuses(name):
    with pytest.raises(TypeError) as info:
        ReactionApplicationConfig(**{name: SMA.Incidence() if name != "match_algorithm" else SIA.Vf2()})
    assert f"while processing '{name}'" in info.value.__notes__


# ---------------------------------------------------------------- application


def test_apply_yields_derivations():
    host = smi("OCCO")
    it = remove_end_oxygen().apply(host)
    assert type(it).__name__ == "ReactionApplicationIter"
    assert iter(it) is it
    ds = list(it)
    assert len(ds) == 2 and all(isinstance(d, ReactionDerivation) for d in ds)
    for d in ds:
        assert d.lhs == host and len(d.rhs.atoms) == 3
    assert list(it) == []  # a used iterator runs zero times
    with pytest.raises(StopIteration):
        next(it)


def test_iterator_classes_cannot_be_made():
    it = identity_on().apply(smi("C"))
    products = smi("C").react(identity_on())
    for obj in [it, products]:
        with pytest.raises(TypeError, match="cannot create"):
            type(obj)()
    with pytest.raises(TypeError, match="cannot create"):
        ReactionDerivation()
    import vesk._native as native
    assert not hasattr(native, "ReactionApplicationIter") and not hasattr(native, "ReactionProductsIter")
    assert type(it).__doc__ == "One-shot application results with eager matching and lazy derivation construction."
    assert type(products).__doc__ == ("One-shot product component collections derived lazily from reaction "
                                      "applications.")


def test_no_match_ends_at_once():
    for it in [break_bond("N", "N").apply(smi("CCO")), smi("CCO").react(break_bond("N", "N"))]:
        with pytest.raises(StopIteration):
            next(it)


def test_apply_argument_errors():
    r = identity_on()
    with pytest.raises(TypeError) as info:
        r.apply(1, config=2)  # host is checked first
    assert "while processing 'host'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        r.apply(smi("C"), config=SMA.Incidence())
    assert "while processing 'config'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        smi("C").react(Molecule())
    assert "while processing 'reaction'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        smi("C").react(r, config=r)
    assert "while processing 'config'" in info.value.__notes__
    assert len(list(r.apply(smi("CC"), config=None))) == 2


def preconditions():
    constrained = pattern("CC", [(0, 1, 1)])
    constrained.constraints.append(C.Molecule(MC.Connected(None)))
    dangling = Reaction(pattern("CO", [(0, 1, 1)]), Deltas([Delta.Atom(AtomDelta.Remove(1, atom("O")))]))
    unavailable = Reaction(pattern("C"), Deltas([Delta.Atom(AtomDelta.Remove(3, atom("C")))]))
    twice_added = Reaction(pattern("C"), Deltas([Delta.Atom(AtomDelta.Add(1, atom("C"))),
                                                 Delta.Atom(AtomDelta.Add(1, atom("N")))]))
    wrong_ends = Reaction(pattern("CO", [(0, 1, 1)]), Deltas([Delta.Bond(BondDelta.Remove(0, (0, 0), bond(1)))]))
    return [
        (Reaction(constrained), "^pattern carries 1 molecule-scope constraint\\(s\\), which matching does not evaluate$"),
        (dangling, "^invalid reaction: deleted atom AtomId\\(1\\) leaves dangling bond BondId\\(0\\): "
                   "atom 1 removed while bond 0 stays \\(delta 0\\)$"),
        (unavailable, "^reaction references unavailable entity Atom\\(AtomId\\(3\\)\\): atom 3 removed \\(delta 0\\)$"),
        (twice_added, "^inconsistent reaction deltas: atom 1 added, which does not fold with the deltas before it "
                      "\\(delta 1\\)$"),
        (wrong_ends, "^reaction incidence does not match lhs entity Bond\\(BondId\\(0\\)\\): bond 0 removed "
                     "\\(delta 0\\)$"),
    ]


def test_match_list_limit():
    # More matches than the list holds: MemoryError at the call, with the
    # limit and both sizes. Under a limit of the test hook first, then at the
    # real one: three unbonded carbons have about 10^9 placements in 1000 atoms.
    nt = pytest.importorskip("_vesk_native_testing")
    c = nt.AtomForm.parse("C")
    three, five = nt.Reaction(nt.Molecule.from_entries([c] * 3)), nt.Molecule.from_entries([c] * 5)
    assert nt.apply_within(three, five, 60) == 60
    with pytest.raises(MemoryError) as e:
        nt.apply_within(three, five, 59)
    assert e.value.args == ("substructure search exceeded its limit of 59 matches (pattern of 3 atoms, host of 5 "
                            "atoms)",)
    with pytest.raises(MemoryError) as e:
        smi("C" * 1000).react(Reaction(Molecule.from_entries([AtomForm.parse("C")] * 3)))
    assert e.value.args == ("substructure search exceeded its limit of 1000000 matches (pattern of 3 atoms, host "
                            "of 1000 atoms)",)


@pytest.mark.parametrize("case", range(5))
def test_preconditions_raise_at_the_call(case):
    reaction, message = preconditions()[case]
    host = smi("CCO")
    with pytest.raises(InvalidStructureError, match=message):
        reaction.apply(host)
    with pytest.raises(InvalidStructureError, match=message):
        host.react(reaction)
    with pytest.raises(InvalidStructureError, match=message):
        Molecule.react_all([host], reaction)


def test_a_failing_match_raises_once_then_ends():
    host = smi("CCC")  # three matches; the first fails and ends the iteration
    for it in [failing_removal().apply(host), host.react(failing_removal()),
               Molecule.react_all([host], failing_removal())]:
        with pytest.raises(TransactionError, match=r"^missing constraint entry on remove: the host does not carry "
                                                   r"the molecule constraint removed \(delta 0\)$"):
            next(it)
        for _ in range(3):
            with pytest.raises(StopIteration):
                next(it)
        assert list(it) == []


def unframed_centre():
    """A carbon given three new neighbours and a tetrahedral centre over them:
    the product breaks the frame-size rule, a realisation failure that is
    neither a skipped match nor a transaction failure."""
    ligands = [StereoLigand(i, StereoLigandKind.Atom) for i in (1, 2, 3)]
    return Reaction(pattern("C"), Deltas([
        *[Delta.Atom(AtomDelta.Add(i, atom("C"))) for i in (1, 2, 3)],
        *[Delta.Bond(BondDelta.Add(i, (0, i + 1), bond(1))) for i in range(3)],
        Delta.StereoAtom(StereoAtomDelta.Add(0, 0, ligands, StereoAtomForm.parse("Th0"))),
    ]))


def test_a_product_that_breaks_the_frame_size_rule_is_refused_at_the_call():
    # The reaction can never give a product: refused as a whole, naming the
    # delta, never an internal failure at the first match.
    host = smi("CCC")
    r = unframed_centre()
    message = ("^invalid reaction: stereo atom 0 added with 3 ligands, where Tetrahedral takes 4 \\(delta 6\\)$")
    for call in [lambda: r.apply(host), lambda: host.react(r), lambda: Molecule.react_all([smi("C"), smi("CC")], r)]:
        with pytest.raises(InvalidStructureError, match=message):
            call()


def test_products_split_in_atom_order():
    host = smi("CCOC")
    sets = list(host.react(break_bond()))
    assert len(sets) == 2
    for products in sets:
        assert isinstance(products, list) and len(products) == 2
        assert all(isinstance(p, Molecule) for p in products)
    # Breaking C1-O2 leaves C0C1 and O2C3; breaking O2-C3 leaves C0C1O2 and C3.
    assert sorted(sorted(len(p.atoms) for p in s) for s in sets) == [[1, 3], [2, 2]]
    first_atoms = [[len(p.atoms) for p in s] for s in sets]
    assert [2, 2] in first_atoms and [3, 1] in first_atoms


def test_snapshots_survive_changes():
    """Changing the host, the reaction or its lhs after react/apply changes nothing the iterators yield."""
    def fresh():
        return smi("CC(=O)O.NCC"), amide_coupling()

    host, r = fresh()
    expected_derivations = list(r.apply(host))
    expected_products = list(host.react(r))
    expected_all = list(Molecule.react_all([smi("CC(=O)O"), smi("NCC")], r))
    assert expected_derivations and expected_products and expected_all

    def spoil(host, r, acid, amine):
        host.combine_from(smi("CC(=O)O"))
        acid.combine_from(smi("N"))
        amine.combine_from(smi("CC(=O)O"))
        r.lhs.combine_from(smi("S"))
        r.deltas.append(Delta.Atom(AtomDelta.Add(9, atom("S"))))
        r.lhs = smi("S")

    host, r = fresh()
    acid, amine = smi("CC(=O)O"), smi("NCC")
    its = (r.apply(host), host.react(r), Molecule.react_all([acid, amine], r))
    spoil(host, r, acid, amine)
    assert list(its[0]) == expected_derivations
    assert list(its[1]) == expected_products
    assert list(its[2]) == expected_all
    # Half-way: one item drawn, then the inputs change.
    host, r = fresh()
    it = r.apply(host)
    first = next(it)
    spoil(host, r, smi("C"), smi("C"))
    assert [first, *it] == expected_derivations


def test_react_all_consumes_the_iterable_once_before_copying():
    r = amide_coupling()
    acid, amine = smi("CC(=O)O"), smi("NCC")
    seen = []

    def gen():
        for m in [acid, amine]:
            seen.append(m)
            yield m
    sets = list(Molecule.react_all(gen(), r))
    assert len(seen) == 2 and len(sets) == 1
    assert sets == list(Molecule.react_all((acid, amine), reaction=r))
    assert sets == list(smi("CC(=O)O.NCC").react(r))
    # The empty iterable is the empty host.
    assert list(Molecule.react_all([], r)) == []
    assert list(Molecule.react_all(iter(()), Reaction())) in ([], [[]])


def test_react_all_copies_the_reactants_after_the_iterable_is_consumed():
    """A reactant changed by the iterable after it was yielded reacts as it is at the end."""
    r = amide_coupling()
    acid = smi("CC(=O)O")
    amine = smi("N")

    def gen():
        yield amine
        amine.combine_from(smi("CC"))  # changed after it was yielded: no copy is taken yet
        yield acid
    assert list(Molecule.react_all(gen(), r)) == list(Molecule.react_all([smi("N.CC"), acid], r))


def test_react_all_errors():
    r = amide_coupling()
    with pytest.raises(TypeError):
        Molecule.react_all(5, r)
    with pytest.raises(TypeError, match="'int' object is not an instance of 'Molecule'") as info:
        Molecule.react_all([smi("C"), 3], r)
    assert "while processing 'reactants'" in info.value.__notes__

    class Boom(Exception):
        pass

    def failing():
        yield smi("C")
        raise Boom("from the iterable")
    with pytest.raises(Boom, match="from the iterable"):
        Molecule.react_all(failing(), r)
    with pytest.raises(TypeError) as info:
        Molecule.react_all([], smi("C"))
    assert "while processing 'reaction'" in info.value.__notes__


def test_react_all_iterable_cannot_replace_the_reaction_components():
    """The reaction is borrowed while the iterable runs: replacing a component raises RuntimeError there."""
    r = amide_coupling()

    def mutating():
        yield smi("CC(=O)O")
        r.lhs = smi("S")
    with pytest.raises(RuntimeError, match="Already borrowed"):
        Molecule.react_all(mutating(), r)

    def replacing_deltas():
        yield smi("CC(=O)O")
        r.deltas = Deltas()
    with pytest.raises(RuntimeError, match="Already borrowed"):
        Molecule.react_all(replacing_deltas(), r)
    assert r == amide_coupling()
    # Reading the reaction (a shared borrow) from the iterable is fine.

    def reading():
        yield smi("CC(=O)O")
        assert list(r.apply(smi("CC(=O)O.N")))
        yield smi("NCC")
    assert len(list(Molecule.react_all(reading(), r))) == 1

    # Changing the live lhs object itself is allowed, and read afterwards.
    def growing():
        r.lhs.combine_from(smi("S"))
        yield smi("CC(=O)O.NCC.S")
    assert len(list(Molecule.react_all(growing(), r))) == 1


def test_react_docstrings():
    assert Molecule.react.__text_signature__ == "($self, reaction, *, config=None)"
    assert Molecule.react_all.__text_signature__ == "(reactants, reaction, *, config=None)"
    assert Molecule.react.__doc__.startswith(
        "Apply `reaction` and lazily emit one connected product-component list per match.\n\nMatching is eager;")
    assert Molecule.react.__doc__.endswith("Example: `product_sets = molecule.react(reaction)`.")
    assert Molecule.react_all.__doc__.startswith(
        "Combine `reactants` in iterable order, apply `reaction`, and lazily emit product components.\n\n")
    assert Molecule.react_all.__doc__.endswith(
        "Example: `product_sets = Molecule.react_all([first, second], reaction)`.")


# ---------------------------------------------------------------- ReactionDerivation


def test_derivation_values():
    host = smi("OCCO")
    d = next(remove_end_oxygen().apply(host))
    assert ReactionDerivation.__doc__ == "One owned firing of a reaction, exposed as an immutable result value."
    assert ReactionDerivation.chain.__text_signature__ == "($self, next)"
    assert d.rhs == d.rhs and d.rhs is not d.rhs
    assert d.lhs is not d.lhs and d.comap is not d.comap and d.comap == d.comap
    d.lhs.combine_from(smi("N"))
    assert d.lhs == host
    ac = d.atom_correspondence
    assert isinstance(ac, Correspondence)
    assert ac.left_count == len(d.lhs.atoms) and ac.right_count == len(d.rhs.atoms)
    assert pairs(ac) == pairs(d.comap.atoms)
    assert d.reverse().reverse() == d and d.reverse() != d
    assert d.reverse().lhs == d.rhs
    assert (d == Reaction()) is False and (d != Reaction()) is True
    with pytest.raises(TypeError):
        hash(d)
    assert repr(d) == f"ReactionDerivation(lhs={d.lhs!r}, rhs={d.rhs!r}, comap={d.comap!r})"
    with pytest.raises(TypeError) as info:
        d.chain(Reaction())
    assert "while processing 'next'" in info.value.__notes__


def test_recovered_rule_replays_the_firing():
    for d in remove_end_oxygen().apply(smi("OCC(=O)O")):
        rule = d.to_reaction()
        assert isinstance(rule, Reaction) and rule.lhs == d.lhs
        replay = [x.rhs for x in rule.apply(d.lhs)]
        assert d.rhs in replay


def test_chain_of_unrelated_firings_recovers_no_rule():
    """A chain whose correspondence cannot describe its two molecules: to_reaction raises ValueError."""
    straight = next(identity_on().apply(smi("CCC")))
    branched = next(identity_on().apply(smi("C(C)C")))
    assert pairs(straight.comap.bonds) == [(0, 0), (1, 1)] and pairs(branched.comap.bonds) == [(0, 0), (1, 1)]
    chained = straight.chain(branched)  # chain itself checks nothing
    assert chained.lhs == smi("CCC") and chained.rhs == smi("C(C)C")
    with pytest.raises(ValueError, match="^derivation correspondence does not describe its two molecules") as info:
        chained.to_reaction()
    assert not isinstance(info.value, RuntimeError)
    # A chain that does follow on recovers a rule.
    assert straight.chain(straight).to_reaction() == straight.to_reaction()


def sample_reactions():
    return [amide_coupling(), recharge(), break_bond(), remove_end_oxygen(), grow(), break_bond("C", "C"),
            identity_on("N")]


def test_chain_with_reverse_maps_survivors_to_themselves(shared_data):
    """Over the sample reactions applied to zinc molecules: d.chain(d.reverse()) maps every entity
    that survived the firing to itself, and only those."""
    with open(shared_data("molecules/znp50k.smi")) as f:
        lines = [line.split()[0] for line in itertools.islice(f, 1000)]
    # The first molecules, and some with stereo marks, so the stereo families take part too.
    picked = lines[:80] + [s for s in lines[80:] if "@" in s or "/" in s][:40]
    hosts = []
    for s in picked:
        try:
            hosts.append(smi(s))
        except Exception:  # noqa: BLE001 - a molecule the SMILES model refuses is not a host here
            continue
    assert len(hosts) > 60
    checked = with_stereo = 0
    for reaction in sample_reactions():
        for host in hosts:
            for d in itertools.islice(reaction.apply(host), 3):
                back = d.chain(d.reverse())
                assert back.lhs == d.lhs and back.rhs == d.lhs
                for family in FAMILIES:
                    there = getattr(d.comap, family)
                    round_trip = getattr(back.comap, family)
                    assert all(x == y for x, y in pairs(round_trip)), family
                    assert [x for x, _ in pairs(round_trip)] == [x for x, _ in pairs(there)], family
                    assert round_trip.left_count == round_trip.right_count == there.left_count
                # The round trip describes its two sides: a rule can be read off it.
                assert back.to_reaction().lhs == d.lhs
                checked += 1
                with_stereo += bool(pairs(d.comap.stereo_atoms) or pairs(d.comap.stereo_bonds))
    assert checked > 200 and with_stereo > 50, (checked, with_stereo)


def renumbered_smiles(smiles, rng):
    """The molecule written by RDKit in its own atom order and in a random one,
    both Kekule (so the Kekule structure does not depend on the order)."""
    Chem = pytest.importorskip("rdkit.Chem")
    m = Chem.MolFromSmiles(smiles)
    if m is None:
        return None
    Chem.Kekulize(m, clearAromaticFlags=True)
    order = list(range(m.GetNumAtoms()))
    rng.shuffle(order)
    return [Chem.MolToSmiles(x, canonical=False, kekuleSmiles=True) for x in (m, Chem.RenumberAtoms(m, order))]


def canonical_product_sets(sets):
    return sorted(sorted(p.canonicalize().render() for p in products) for products in sets)


def test_application_is_invariant_under_renumbering_of_real_hosts(shared_data):
    """Zinc and ChEMBL molecules, each in two atom orders: every sample reaction gives the same
    products up to renumbering, and each firing's recovered rule (and that of its reverse)
    reproduces the firing."""
    pytest.importorskip("rdkit.RDLogger").DisableLog("rdApp.*")
    rng = random.Random(68)
    picked = []
    for name, step in [("znp50k.smi", 40), ("chembl20_chiral.smi", 40)]:
        with open(shared_data(f"molecules/{name}")) as f:
            picked += [line.split()[0] for line in itertools.islice(f, 0, 2400, step)]
    compared = fired = 0
    for smiles in picked:
        pair = renumbered_smiles(smiles, rng)
        if pair is None:
            continue
        try:
            a, b = smi(pair[0]), smi(pair[1])
        except Exception:  # noqa: BLE001 - a molecule the SMILES model refuses is not a host here
            continue
        for r in sample_reactions():
            sets_a = list(itertools.islice(a.react(r), 40))
            sets_b = list(itertools.islice(b.react(r), 40))
            if len(sets_a) < 40:
                assert canonical_product_sets(sets_a) == canonical_product_sets(sets_b), (smiles, repr(r))
            compared += 1
            for d in itertools.islice(r.apply(a), 2):
                assert d.rhs in [x.rhs for x in d.to_reaction().apply(d.lhs)], smiles
                back = d.reverse().to_reaction()
                assert d.lhs.canonicalize() in [x.rhs.canonicalize() for x in back.apply(d.rhs)], smiles
                fired += 1
    assert compared > 500 and fired > 200, (compared, fired)
