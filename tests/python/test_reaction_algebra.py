"""Reaction algebra and canonical forms from Python: compose, reverse,
to_reaction_span, ReactionCompositionConfig, the canonical quintet of
Reaction, and their properties over the USPTO sample (reverse twice, the
span round trip, the text round trip, renumbering, reversed fingerprints)."""

import random
import re

import pytest

from vesk._native import (
    AromaticSystemDelta,
    AromaticSystemForm,
    AtomDelta,
    AtomForm,
    BondForm,
    CanonicalizeConfig,
    CanonicalizeLevel,
    CommonSubgraphEnumerationAlgorithm as CSA,
    ContradictionError,
    Correspondence,
    Delta,
    Deltas,
    ElectronCountsForm,
    InvalidStructureError,
    HashedFingerprintConfig as H,
    Molecule,
    MoleculeCorrespondence,
    Reaction,
    ReactionCombinedFingerprintConfig as RC,
    ReactionCompositionConfig,
    ReactionSpan,
    StereoAtomForm,
    StereoBondForm,
    StereoLigand,
    StereoModel,
)

LEVELS = [CanonicalizeLevel.Topology, CanonicalizeLevel.Constitution, CanonicalizeLevel.Structure,
          CanonicalizeLevel.Full]


def rxn(text):
    return Reaction.from_reaction_smiles(text)


CONTRADICTORY = r"^reached a contradiction: atom 0 removed, which does not fold with the deltas before it \(delta 1\)$"


def contradictory():
    """A reaction whose deltas have no normal form: one atom removed twice."""
    c = AtomForm.parse("C")
    return Reaction(Molecule.from_smiles("C"), Deltas([Delta.Atom(AtomDelta.Remove(id=0, attributes=c))] * 2))


# ---------------------------------------------------------------- renumbering


def _form(cls, view, first):
    d = view.asdict()
    assert not d.pop("constraints"), "renumbering helper: entity constraints are not carried over"
    return cls(d.pop(first), **d)


def _sorted_members(atoms, form):
    """Members in ascending order with the per-member electron counts moved
    along (the order a molecule stores them in)."""
    electrons = form.electrons
    if not hasattr(electrons, "_0"):
        return tuple(sorted(atoms)), form
    pairs = sorted(zip(atoms, electrons._0))
    d = form.asdict()
    d.pop("electrons")
    constraints = d.pop("constraints")
    assert not constraints
    return tuple(a for a, _ in pairs), AromaticSystemForm(ElectronCountsForm.Lit([e for _, e in pairs]), **d)


def renumber_molecule(m, perm):
    """`m` with atom i numbered perm[i]; bonds and the other families keep
    their ids."""
    for family in ("dative_bonds", "multicenter_bonds", "noncovalent_bonds"):
        assert len(getattr(m, family)) == 0, family
    assert len(m.constraints) == 0
    inverse = [0] * len(perm)
    for i, p in enumerate(perm):
        inverse[p] = i

    def ligands(ls):
        return [StereoLigand(perm[lig.atom_id], lig.kind) for lig in ls]

    return Molecule.from_entries(
        [_form(AtomForm, m.atoms[inverse[k]], "element") for k in range(len(perm))],
        bonds=[(perm[b.atom_ids[0]], perm[b.atom_ids[1]], _form(BondForm, b, "order")) for b in m.bonds],
        aromatic_systems=[_sorted_members([perm[a] for a in s.atom_ids], _form(AromaticSystemForm, s, "electrons"))
                          for s in m.aromatic_systems],
        stereo_atoms=[(perm[s.site_id], ligands(s.ligands), _form(StereoAtomForm, s, "configuration"))
                      for s in m.stereo_atoms],
        stereo_bonds=[(s.site_id, ligands(s.ligands), _form(StereoBondForm, s, "configuration"))
                      for s in m.stereo_bonds],
    )


def renumber_deltas(deltas, perm, lhs):
    """The deltas of a reaction on `lhs` with every left-hand atom id i read
    as perm[i]; ids of added atoms (perm's length and above) and of every
    other family are kept. Per-member electron counts follow their atoms."""
    n = len(perm)

    def atom(a):
        return perm[a] if a < n else a

    out = []
    for d in deltas:
        family, inner = type(d).__name__, d._0
        fields = {k: getattr(inner, k) for k in type(inner).__match_args__}
        if family == "Atom" and type(inner).__name__ != "Add":
            fields["id"] = atom(fields["id"])
        if "ligands" in fields:
            fields["ligands"] = [StereoLigand(atom(lig.atom_id), lig.kind) for lig in fields["ligands"]]
        if family == "StereoAtom" and "site" in fields:
            fields["site"] = atom(fields["site"])
        if family == "AromaticSystem" and type(inner).__name__ == "ModifyField" and \
                type(inner.change).__name__ == "Electrons":
            members = [atom(a) for a in lhs.aromatic_systems[inner.id].atom_ids]
            order = sorted(range(len(members)), key=members.__getitem__)
            change = inner.change
            fields["change"] = type(change)(*(ElectronCountsForm.Lit([v._0[k] for k in order])
                                              if hasattr(v, "_0") else v for v in (change.old, change.new)))
        if "atoms" in fields:
            atoms = [atom(a) for a in fields["atoms"]]
            if family == "AromaticSystem":
                atoms, fields["attributes"] = _sorted_members(atoms, fields["attributes"])
            fields["atoms"] = type(fields["atoms"])(atoms)
        out.append(type(d)(type(inner)(**fields)))
    return Deltas(out)


def renumber(r, perm):
    return Reaction(renumber_molecule(r.lhs, perm), renumber_deltas(r.deltas, perm, r.lhs))


# ---------------------------------------------------------------- ReactionCompositionConfig


def test_composition_config():
    default = ReactionCompositionConfig.default()
    assert ReactionCompositionConfig() == default
    assert default.common_subgraph_enumeration_algorithm == CSA.DirectBacktracking()
    assert default.common_subgraph_enumeration_algorithm is not default.common_subgraph_enumeration_algorithm
    modular = ReactionCompositionConfig(common_subgraph_enumeration_algorithm=CSA.ModularProductBacktracking())
    assert modular != default and not (modular == default)
    assert modular.common_subgraph_enumeration_algorithm == CSA.ModularProductBacktracking()
    assert repr(default) == ("ReactionCompositionConfig(common_subgraph_enumeration_algorithm="
                             "CommonSubgraphEnumerationAlgorithm.DirectBacktracking())")
    assert repr(modular) == ("ReactionCompositionConfig(common_subgraph_enumeration_algorithm="
                             "CommonSubgraphEnumerationAlgorithm.ModularProductBacktracking())")
    assert ReactionCompositionConfig.__text_signature__ == "(*, common_subgraph_enumeration_algorithm=...)"
    assert ReactionCompositionConfig.__doc__ == "Algorithm used to enumerate common subgraphs during reaction composition."
    assert ReactionCompositionConfig.default.__text_signature__ == "()"
    assert default != 1
    with pytest.raises(TypeError):
        hash(default)
    with pytest.raises(TypeError):
        default < modular
    with pytest.raises(TypeError) as e:
        ReactionCompositionConfig(common_subgraph_enumeration_algorithm=1)
    assert e.value.__notes__ == ["while processing 'common_subgraph_enumeration_algorithm'"]
    with pytest.raises(TypeError):
        ReactionCompositionConfig(CSA.DirectBacktracking())


# ---------------------------------------------------------------- compose


def test_compose():
    oxidise = rxn("[CH3:1][OH:2]>>[CH2:1]=[O:2]")
    reduce = oxidise.reverse()
    composites = oxidise.compose(reduce)
    assert composites and all(type(c) is Reaction for c in composites)
    assert composites == oxidise.compose(reduce, config=ReactionCompositionConfig.default())
    assert composites == oxidise.compose(reduce, config=None)
    modular = oxidise.compose(reduce, config=ReactionCompositionConfig(
        common_subgraph_enumeration_algorithm=CSA.ModularProductBacktracking()))
    assert sorted(map(str, modular)) == sorted(map(str, composites))
    # The overlap of the whole product with the whole pattern undoes the
    # oxidation: a composite that changes nothing.
    assert any(len(c.deltas) == 0 or c.lhs.canonical_eq(c.to_reaction_span().rhs()) for c in composites)
    # Results are new objects, independent of the inputs.
    assert composites[0] is not oxidise.compose(reduce)[0]


def test_compose_of_an_inconsistent_reaction_raises_as_reverse_does():
    bad = contradictory()
    ok = rxn("[CH3:1][OH:2]>>[CH2:1]=[O:2]")
    for method in (lambda: bad.compose(ok), lambda: ok.compose(bad), bad.reverse, bad.to_reaction_span):
        with pytest.raises(ContradictionError) as e:
            method()
        assert re.match(CONTRADICTORY, str(e.value))
    with pytest.raises(ContradictionError) as e:
        ok.compose(bad)
    assert e.value.__notes__ == ["while processing 'other'"]


def _charge_at_the_end(k):
    """A chain of k carbons whose last carbon loses a hydrogen and gains a charge."""
    middle = "".join(f"[CH2:{i}]" for i in range(2, k))
    return rxn(f"[CH3:1]{middle}[CH3:{k}]>>[CH3:1]{middle}[CH2+:{k}]")


@pytest.mark.parametrize("algorithm", [CSA.DirectBacktracking(), CSA.ModularProductBacktracking()])
def test_compose_past_its_budget_raises(algorithm):
    config = ReactionCompositionConfig(common_subgraph_enumeration_algorithm=algorithm)
    six = _charge_at_the_end(6)
    assert len(six.compose(six, config=config)) == 627
    # A chain of eight overlaps itself in more ways than the budget allows;
    # 300 methanes against 300 have too many compatible pairs to start.
    eight = _charge_at_the_end(8)
    methanes = rxn(".".join(["C"] * 300) + ".[CH4:1]>>" + ".".join(["C"] * 300) + ".[CH3+:1]")
    for first, second in ((eight, eight), (methanes, methanes)):
        with pytest.raises(InvalidStructureError, match="^reaction composition exceeded its budget of 250000$") as e:
            first.compose(second, config=config)
        assert e.value.args == (str(e.value),)
    # An inconsistent first reaction raises before any overlap is tried.
    with pytest.raises(ContradictionError, match=CONTRADICTORY):
        contradictory().compose(eight, config=config)


def test_compose_arguments():
    r = rxn("[CH3:1][OH:2]>>[CH2:1]=[O:2]")
    with pytest.raises(TypeError) as e:
        r.compose(Molecule())
    assert e.value.__notes__ == ["while processing 'other'"]
    with pytest.raises(TypeError) as e:
        r.compose(r, config=CSA.DirectBacktracking())
    assert e.value.__notes__ == ["while processing 'config'"]
    with pytest.raises(TypeError):
        r.compose(r, ReactionCompositionConfig())
    # Arguments are converted in signature order: `other` is named first.
    with pytest.raises(TypeError) as e:
        r.compose(Molecule(), config=1)
    assert e.value.__notes__ == ["while processing 'other'"]
    assert Reaction.compose.__text_signature__ == "($self, other, *, config=None)"
    assert Reaction.compose.__doc__.endswith("Return the sequential composites with another reaction.")


# ---------------------------------------------------------------- reverse, to_reaction_span


def test_reverse_compacts_the_product():
    # Atom 0 of a three-atom chain is deleted with its bond.
    lhs = Molecule.from_smiles("CCO")
    c = lhs.atoms[0].asdict()
    c.pop("constraints")
    bond = lhs.bonds[0]
    from vesk._native import BondDelta
    b = bond.asdict()
    b.pop("constraints")
    r = Reaction(lhs, Deltas([
        Delta.Bond(BondDelta.Remove(id=0, atoms=(0, 1), attributes=BondForm(b.pop("order"), **b))),
        Delta.Atom(AtomDelta.Remove(id=0, attributes=AtomForm(c.pop("element"), **c))),
    ]))
    back = r.reverse()
    assert len(back.lhs.atoms) == 2 and len(back.lhs.bonds) == 1
    assert [a.element for a in back.lhs.atoms] == [lhs.atoms[1].element, lhs.atoms[2].element]
    assert list(back.lhs.bonds[0].atom_ids) == [0, 1]
    assert back.reverse().canonical_eq(r)
    assert Reaction.reverse.__text_signature__ == "($self)"


def test_to_reaction_span():
    r = rxn("[CH3:1][OH:2]>>[CH2:1]=[O:2]")
    s = r.to_reaction_span()
    assert type(s) is ReactionSpan
    assert s.lhs() == r.lhs
    assert s.to_reaction() == r
    assert s is not r.to_reaction_span() and s == r.to_reaction_span()
    assert Reaction.to_reaction_span.__text_signature__ == "($self)"
    assert Reaction.to_reaction_span.__doc__.split("\n")[-5:] == [
        "Materialize the superimposed reaction span.", "",
        "Raises `InvalidStructureError` naming the delta when the product side can never be a",
        "molecule, and `ContradictionError` when the deltas are internally inconsistent or cannot",
        "form a structurally intact right-hand molecule (with the span builder's reason)."]


def _pyrrole_removal(order, counts_follow_members=True):
    """Pyrrole with its aromatic system removed by a Remove that lists the
    members in `order` (positions into the stored member list); the counts
    follow the listing unless told otherwise."""
    m = Molecule.from_smiles("c1cc[nH]c1")
    system = m.aromatic_systems[0]
    d = system.asdict()
    assert not d.pop("constraints")
    counts = list(d.pop("electrons")._0)
    listed = [counts[i] for i in order] if counts_follow_members else counts
    form = AromaticSystemForm(ElectronCountsForm.Lit(listed), **d)
    atoms = tuple(system.atom_ids[i] for i in order)
    return m, Reaction(m, Deltas([Delta.AromaticSystem(AromaticSystemDelta.Remove(id=0, atoms=atoms,
                                                                                attributes=form))]))


@pytest.mark.parametrize("order", [[0, 1, 2, 3, 4], [4, 3, 2, 1, 0], [2, 0, 4, 1, 3]])
def test_removed_members_keep_their_electron_counts(order):
    m, r = _pyrrole_removal(order)
    assert [c for c in m.aromatic_systems[0].electrons._0].count(2) == 1  # the counts are not all alike
    span = r.to_reaction_span()
    assert span.lhs() == r.lhs
    assert span.lhs().aromatic_systems[0].electrons == m.aromatic_systems[0].electrons
    assert len(span.rhs().aromatic_systems) == 0
    assert r.reverse().reverse().canonical_eq(r)
    assert r.canonicalize().canonical_eq(r)


def test_a_remove_contradicting_the_molecule_is_refused():
    # Counts kept in the stored order while the members are listed reversed.
    _, r = _pyrrole_removal([4, 3, 2, 1, 0], counts_follow_members=False)
    why = "^reached a contradiction: aromatic system 0 removed with another form than the lhs holds \\(delta 0\\)$"
    with pytest.raises(ContradictionError, match=why):
        r.to_reaction_span()
    with pytest.raises(ContradictionError, match=why):
        r.reverse()
    with pytest.raises(ContradictionError, match=why):
        r.compose(r)
    # A carbon removed where the molecule has its oxygen.
    m = Molecule.from_smiles("CCO")
    c = m.atoms[1].asdict()
    assert not c.pop("constraints")
    bond = m.bonds[1].asdict()
    assert not bond.pop("constraints")
    from vesk._native import BondDelta
    remove_bond = Delta.Bond(BondDelta.Remove(id=1, atoms=(1, 2), attributes=BondForm(bond.pop("order"), **bond)))
    r = Reaction(m, Deltas([remove_bond, Delta.Atom(AtomDelta.Remove(id=2, attributes=AtomForm(c.pop("element"), **c)))]))
    with pytest.raises(ContradictionError,
                       match="^reached a contradiction: atom 2 removed with another form than the lhs holds \\(delta 1\\)$"):
        r.to_reaction_span()
    # The same removal with the oxygen's own form goes through.
    o = m.atoms[2].asdict()
    o.pop("constraints")
    r = Reaction(m, Deltas([remove_bond, Delta.Atom(AtomDelta.Remove(id=2, attributes=AtomForm(o.pop("element"), **o)))]))
    assert len(r.to_reaction_span().rhs().atoms) == 2


def test_operations_read_the_live_components():
    r = rxn("[CH3:1][OH:2]>>[CH2:1]=[O:2]")
    before = r.reverse()
    r.lhs = Molecule.from_smiles("CO")  # the same atoms, no explicit form change
    assert r.reverse().canonical_eq(before)
    r.deltas = Deltas()
    assert len(r.reverse().deltas) == 0


# ---------------------------------------------------------------- canonical forms


def test_canonical_quintet():
    r = rxn("[CH3:1][CH2:2][OH:3]>>[CH3:1][CH:2]=[O:3]")
    c = r.canonicalize()
    assert type(c) is Reaction and c.canonicalize() == c
    assert r.canonicalize_by(CanonicalizeLevel.Full) == c
    assert r.canonicalize(config=CanonicalizeConfig()) == c == r.canonicalize(stereo_model=StereoModel.default())
    pair = r.canonicalize_with_correspondence()
    assert type(pair) is tuple and len(pair) == 2 and pair[0] == c
    assert type(pair[1]) is MoleculeCorrespondence
    for level in LEVELS:
        assert r.canonical_eq_by(c, level)
        assert r.canonicalize_by(level).canonical_eq_by(r, level)
    assert r.canonical_eq(c) and r.canonical_eq_by(c, CanonicalizeLevel.Full)
    assert not r.canonical_eq(r.reverse())


def test_canonical_signatures_and_docstrings():
    assert Reaction.canonicalize.__text_signature__ == "($self, *, stereo_model=None, config=None)"
    assert Reaction.canonicalize_by.__text_signature__ == "($self, level, *, stereo_model=None, config=None)"
    assert Reaction.canonical_eq.__text_signature__ == "($self, other, *, stereo_model=None, config=None)"
    assert Reaction.canonical_eq_by.__text_signature__ == "($self, other, level, *, stereo_model=None, config=None)"
    assert Reaction.canonicalize.__doc__.split("\n")[-3:] == [
        "Return the complete canonical form without changing this reaction.", "",
        "Canonical representatives may change between vesk 0.x releases and are not persistent ids."]
    assert Reaction.canonicalize_with_correspondence.__doc__.split("\n")[-4:] == [
        "Return the complete canonical form and its source-to-canonical correspondence.", "",
        "The correspondence is total across every materialized union-frame entity family.",
        "Canonical representatives may change between vesk 0.x releases and are not persistent ids."]
    assert Reaction.canonical_eq.__doc__.endswith("Compare complete canonical forms under the same model and config.")


@pytest.mark.parametrize("call, note", [
    (lambda r: r.canonicalize(stereo_model=CanonicalizeLevel.Full), "stereo_model"),
    (lambda r: r.canonicalize(config=StereoModel.default()), "config"),
    (lambda r: r.canonicalize_by(StereoModel.default()), "level"),
    (lambda r: r.canonical_eq(r.lhs), "other"),
    (lambda r: r.canonical_eq_by(r, 3), "level"),
    # `other` is converted before the arguments after it.
    (lambda r: r.canonical_eq(1, stereo_model=5), "other"),
    (lambda r: r.canonical_eq(1, config=5), "other"),
    (lambda r: r.canonical_eq_by(1, 3), "other"),
    (lambda r: r.canonical_eq_by(r, 3, stereo_model=5), "level"),
])
def test_canonical_argument_errors(call, note):
    with pytest.raises(TypeError) as e:
        call(rxn("[CH3:1][OH:2]>>[CH2:1]=[O:2]"))
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_canonical_failures():
    bad = contradictory()
    for call in (bad.canonicalize, lambda: bad.canonicalize_by(CanonicalizeLevel.Topology),
                 bad.canonicalize_with_correspondence):
        with pytest.raises(ContradictionError, match=CONTRADICTORY):
            call()
    # Deliberate: two reactions whose canonicalisation both reach a
    # contradiction compare equal (both stand for no rule at all); a reaction
    # is equal to itself without canonicalisation.
    other = Reaction(Molecule.from_smiles("O"), Deltas([Delta.Atom(AtomDelta.Remove(
        id=0, attributes=AtomForm.parse("O")))] * 2))
    assert bad.canonical_eq(bad) and bad.canonical_eq(other)
    good = rxn("[CH3:1][OH:2]>>[CH2:1]=[O:2]")
    assert not bad.canonical_eq(good) and not good.canonical_eq(bad)


def test_canonical_forms_leave_the_reaction_unchanged():
    r = rxn("[CH3:1][CH2:2][OH:3]>>[CH3:1][CH:2]=[O:3]")
    text = r.render()
    r.canonicalize()
    r.canonicalize_with_correspondence()
    r.canonical_eq(r.reverse())
    assert r.render() == text


def test_renumbered_reaction_is_canonically_equal():
    r = rxn("[CH3:1][CH2:2][OH:3].[Cl:4][C:5](=[O:6])[CH3:7]>>[CH3:1][CH2:2][O:3][C:5](=[O:6])[CH3:7].[ClH:4]")
    rng = random.Random(70)
    for _ in range(5):
        perm = list(range(len(r.lhs.atoms)))
        rng.shuffle(perm)
        r2 = renumber(r, perm)
        assert r2.canonical_eq(r) and r.canonical_eq(r2)
        assert r2.canonicalize() == r.canonicalize()


# ---------------------------------------------------------------- the USPTO sample


def uspto_reactions(path):
    out = []
    with open(path) as f:
        for line in f:
            text = line.rstrip("\n").split("\t", 1)[1]
            try:
                out.append(Reaction.from_reaction_smiles(text))
            except Exception:  # noqa: BLE001 - the failures are counted in test_reaction_text
                pass
    return out


def test_uspto_round_trips(shared_data):
    reactions = uspto_reactions(shared_data("molecules/uspto1000.rsmi"))
    assert len(reactions) == 263
    rng = random.Random(20261213)
    morgan = RC.Difference(molecule=H.Morgan(radius=2))
    for r in reactions:
        assert r.reverse().reverse().canonical_eq(r), r
        assert r.to_reaction_span().to_reaction().canonical_eq(r), r
        assert Reaction.parse(r.render()) == r
        perm = list(range(len(r.lhs.atoms)))
        rng.shuffle(perm)
        assert renumber(r, perm).canonical_eq(r), r
        forward = r.combined_fingerprint(config=morgan).features.entries
        assert r.reverse().combined_fingerprint(config=morgan).features.entries == [(i, -c) for i, c in forward]
