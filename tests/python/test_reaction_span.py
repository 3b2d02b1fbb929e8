"""ReactionSpan from Python: construction from union-frame entries, the
projections and the recovered reaction, the text notation, equality and the
canonical forms."""

import random

import pytest

from vesk._native import (
    AtomForm,
    BondForm,
    CanonicalizeConfig,
    CanonicalizeLevel,
    Constraint as C,
    ContradictionError,
    Entity,
    MetadataError,
    Molecule,
    MoleculeConstraint as MC,
    MoleculeCorrespondence,
    MoleculeDefaults,
    MoleculeMetadata,
    NoncovalentBondForm,
    NoncovalentBondKind,
    NumForm as N,
    ParseError,
    Reaction,
    ReactionDefaults,
    ReactionSpan,
    StereoBondForm,
    StereoLigand,
    StereoLigandKind,
    StereoModel,
)

LEVELS = [CanonicalizeLevel.Topology, CanonicalizeLevel.Constitution, CanonicalizeLevel.Structure,
          CanonicalizeLevel.Full]


def atom(text="C"):
    return AtomForm.parse(text)


def single():
    return BondForm.single()


def ethanol_oxidation():
    return Reaction.from_reaction_smiles("[CH3:1][CH2:2][OH:3]>>[CH3:1][CH:2]=[O:3]").to_reaction_span()


# ---------------------------------------------------------------- from_entries


def test_empty_span():
    s = ReactionSpan.from_entries([])
    assert s.lhs() == Molecule() and s.rhs() == Molecule()
    assert s == ReactionSpan.from_entries(atoms=[])
    assert s.to_reaction() == Reaction()


def test_one_sided_atoms():
    a, b = atom("C"), atom("O")
    s = ReactionSpan.from_entries([(a, None), (None, b)])
    lhs, rhs = s.lhs(), s.rhs()
    assert len(lhs.atoms) == 1 and len(rhs.atoms) == 1
    assert lhs.atoms[0].id == 0 and rhs.atoms[0].id == 0
    assert lhs.atoms[0].element == a.element and rhs.atoms[0].element == b.element
    c = s.correspondence()
    assert type(c) is MoleculeCorrespondence
    assert c.atoms.matched_pairs == [] and (c.atoms.left_count, c.atoms.right_count) == (1, 1)


def test_kept_and_added_atoms():
    a, b = atom("C"), atom("O")
    s = ReactionSpan.from_entries([(a, a), (None, b)])
    assert len(s.lhs().atoms) == 1 and len(s.rhs().atoms) == 2
    c = s.correspondence()
    assert c.atoms.matched_pairs == [(0, 0)] and (c.atoms.left_count, c.atoms.right_count) == (1, 2)
    r = s.to_reaction()
    assert type(r) is Reaction and r.lhs == s.lhs()
    assert [(type(d).__name__, type(d._0).__name__) for d in r.deltas] == [("Atom", "Add")]


def test_kept_changed_and_the_left_form_stored():
    a, same = atom("C"), atom("C")
    kept = ReactionSpan.from_entries([(a, same)])
    assert kept == ReactionSpan.from_entries([(a, a)])
    assert len(kept.to_reaction().deltas) == 0
    changed = ReactionSpan.from_entries([(a, atom("N"))])
    assert changed != kept
    assert changed.rhs().atoms[0].element == atom("N").element
    assert len(changed.to_reaction().deltas) > 0


def test_forms_are_copied():
    f = atom("N")
    s = ReactionSpan.from_entries([(f, f)])
    f.charge = N.Lit(1)
    assert s.lhs().atoms[0].charge == atom("N").charge != f.charge


def test_bonds_stereo_and_noncovalent_entries():
    c = atom("C")
    sb = StereoBondForm.parse("Ct1")
    ligands = [StereoLigand(0, StereoLigandKind.Atom), StereoLigand(1, StereoLigandKind.ImplicitHydrogen),
               StereoLigand(3, StereoLigandKind.Atom), StereoLigand(2, StereoLigandKind.ImplicitHydrogen)]
    h1, h2 = AtomForm.parse("C#h"), AtomForm.parse("C#h")
    s = ReactionSpan.from_entries(
        [(c, c), (h1, h1), (h2, h2), (c, c)],
        bonds=[(0, 1, (single(), single())), (1, 2, (BondForm.double(), BondForm.double())),
               (2, 3, (single(), single()))],
        stereo_bonds=[(1, ligands, (sb, None))],
        noncovalent_bonds=[((0, 3), (None, NoncovalentBondForm(NoncovalentBondKind.Ionic)))],
    )
    assert len(s.lhs().stereo_bonds) == 1 and len(s.rhs().stereo_bonds) == 0
    assert len(s.lhs().noncovalent_bonds) == 0 and len(s.rhs().noncovalent_bonds) == 1
    assert s.correspondence().bonds.matched_pairs == [(0, 0), (1, 1), (2, 2)]
    assert ReactionSpan.parse(s.render()) == s


@pytest.mark.parametrize("entries, message", [
    (dict(atoms=[(None, None)]), "^reaction span entry is absent from both sides$"),
    (dict(atoms=[(atom(), atom())], bonds=[(0, 0, (None, None))]), "^reaction span entry is absent from both sides$"),
    (dict(atoms=[(atom(), None)], constraints=[(None, None)]), "^reaction span entry is absent from both sides$"),
    (dict(atoms=[(atom(), atom())] * 2, bonds=[(0, 2, (single(), single()))]),
     "^reaction span entries reference unavailable atom 2$"),
    (dict(atoms=[(atom(), atom())] * 2, stereo_bonds=[(4, [], (StereoBondForm.parse("Ct1"), None))]),
     "^reaction span entries reference unavailable bond 4$"),
    # A bond present on the left whose end is right-only: the left side is
    # not an intact molecule.
    (dict(atoms=[(atom(), atom()), (None, atom())], bonds=[(0, 1, (single(), None))]),
     "^reaction span lhs is not a valid molecule representation: "),
    (dict(atoms=[(atom(), atom()), (atom(), None)], bonds=[(0, 1, (None, single()))]),
     "^reaction span rhs is not a valid molecule representation: "),
    (dict(atoms=[(atom(), atom()), (atom(), None)], bonds=[(0, 1, (single(), single()))]),
     "^reaction span rhs is not a valid molecule representation: "),
])
def test_from_entries_value_errors(entries, message):
    with pytest.raises(ValueError, match=message):
        ReactionSpan.from_entries(**entries)


def test_absent_reference_is_a_value_error_on_any_family():
    # Entities present on one side that name an atom absent there, family by
    # family: never a RuntimeError.
    a = atom()
    ionic = NoncovalentBondForm(NoncovalentBondKind.Ionic)
    cases = [
        dict(bonds=[(0, 1, (single(), None))]),
        dict(noncovalent_bonds=[((0, 1), (ionic, None))]),
        dict(stereo_bonds=[(0, [StereoLigand(1, StereoLigandKind.Atom)] * 4, (StereoBondForm.parse("Ct1"), None))],
             bonds=[(0, 2, (single(), single()))]),
    ]
    for extra in cases:
        with pytest.raises(ValueError, match="^reaction span (lhs|rhs) is not a valid molecule representation: "):
            ReactionSpan.from_entries([(a, a), (None, a), (a, a)], **extra)


@pytest.mark.parametrize("kwargs, exc, note", [
    (dict(atoms="CC"), TypeError, "atoms"),
    (dict(atoms=iter([])), TypeError, "atoms"),
    (dict(atoms=[[atom(), atom()]]), TypeError, "atoms"),
    (dict(atoms=[(atom(),)]), ValueError, "atoms"),
    (dict(atoms=[(atom(), 1)]), TypeError, "atoms"),
    (dict(atoms=[(BondForm.single(), None)]), TypeError, "atoms"),
    (dict(atoms=[], bonds=None), TypeError, "bonds"),
    (dict(atoms=[], bonds=[[0, 1, (single(), single())]]), TypeError, "bonds"),
    (dict(atoms=[], bonds=[(0, 1, [single(), single()])]), TypeError, "bonds"),
    (dict(atoms=[], bonds=[(0, -1, (single(), single()))]), OverflowError, "bonds"),
    (dict(atoms=[], bonds=[(0, 2**32, (single(), single()))]), OverflowError, "bonds"),
    (dict(atoms=[], bonds=[(0, "1", (single(), single()))]), TypeError, "bonds"),
    (dict(atoms=[], noncovalent_bonds=[([0, 1, 2], (NoncovalentBondForm(NoncovalentBondKind.Ionic), None))]),
     ValueError, "noncovalent_bonds"),
    (dict(atoms=[], dative_bonds=[("01", 1, (None, None))]), TypeError, "dative_bonds"),
    (dict(atoms=[], constraints=[1]), TypeError, "constraints"),
    (dict(atoms=[], constraints=[(MC.Connected([0]), None)]), TypeError, "constraints"),
])
def test_from_entries_argument_errors(kwargs, exc, note):
    with pytest.raises(exc) as e:
        ReactionSpan.from_entries(**kwargs)
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_every_argument_is_converted_before_any_entry():
    # The (None, None) atom comes first in entry order, but the malformed
    # constraint item is a conversion failure and so wins.
    with pytest.raises(TypeError) as e:
        ReactionSpan.from_entries([(None, None)], constraints=[(1, None)])
    assert e.value.__notes__ == ["while processing 'constraints'"]


def test_forms_are_read_after_every_argument_is_converted():
    # An id whose __index__ changes a form given earlier: the entries are read
    # only once all arguments are converted, so the span sees the change.
    f = atom("C")

    class Id:
        def __index__(self):
            f.charge = N.Lit(1)
            return 0

    s = ReactionSpan.from_entries([(f, None), (f, f)], bonds=[(Id(), 1, (single(), None))])
    assert [a.charge for a in s.lhs().atoms] == [N.Lit(1), N.Lit(1)]
    assert s.rhs().atoms[0].charge == N.Lit(1)


def test_constraint_pairing():
    a = atom()
    left, other = C.Molecule(MC.Connected([0, 1])), C.Molecule(MC.Connected([0]))
    same = C.Molecule(MC.Connected([1, 0]))
    atoms = [(a, a), (a, a)]

    def sides(constraints):
        s = ReactionSpan.from_entries(atoms, constraints=constraints)
        return list(s.lhs().constraints), list(s.rhs().constraints), s

    assert sides([(left, None)])[:2] == ([left], [])
    assert sides([(None, left)])[:2] == ([], [left])
    lhs, rhs, kept = sides([(left, same)])
    assert lhs == [left] and rhs == [left]  # kept: the left constraint stored once
    assert kept == ReactionSpan.from_entries(atoms, constraints=[(left, left)])
    lhs, rhs, changed = sides([(left, other)])
    assert lhs == [left] and rhs == [other]
    assert changed == ReactionSpan.from_entries(atoms, constraints=[(left, None), (None, other)])
    assert changed != ReactionSpan.from_entries(atoms, constraints=[(None, other), (left, None)])
    assert changed.canonical_eq(ReactionSpan.from_entries(atoms, constraints=[(None, other), (left, None)]))


def test_from_entries_signature_and_docstring():
    assert ReactionSpan.from_entries.__text_signature__ == (
        "(atoms, *, bonds=..., dative_bonds=..., aromatic_systems=..., multicenter_bonds=..., "
        "noncovalent_bonds=..., stereo_atoms=..., stereo_bonds=..., constraints=...)")
    doc = ReactionSpan.from_entries.__doc__
    assert "Construct a reaction span from union-frame entries." in doc
    assert "chemistry is not validated" in doc
    assert ReactionSpan.__doc__ == "A superimposed reaction span with explicit before/after entity states."
    with pytest.raises(TypeError, match=r"^cannot create 'builtins\.ReactionSpan' instances$"):
        ReactionSpan()
    with pytest.raises(TypeError):
        ReactionSpan.from_entries([], [])


# ---------------------------------------------------------------- projections


def test_projections_are_detached():
    s = ethanol_oxidation()
    lhs = s.lhs()
    assert lhs is not s.lhs() and lhs == s.lhs()
    lhs.atoms[0].charge = N.Lit(1)
    assert s.lhs().atoms[0].charge == N.Lit(0)
    r = s.to_reaction()
    r.lhs = Molecule()
    assert s.to_reaction() != r and s.to_reaction().lhs == s.lhs()
    assert s.correspondence() is not s.correspondence() and s.correspondence() == s.correspondence()
    for name in ("lhs", "rhs", "correspondence", "to_reaction"):
        assert getattr(ReactionSpan, name).__text_signature__ == "($self)"
    assert ReactionSpan.lhs.__doc__.endswith("Project the left-hand molecule as a detached snapshot.")
    assert ReactionSpan.correspondence.__doc__.endswith(
        "Recover the correspondence between the normalized side projections.")
    assert ReactionSpan.to_reaction.__doc__.endswith("Recover the reaction rule represented by this span.")


# ---------------------------------------------------------------- text


def test_text_round_trip():
    s = ethanol_oxidation()
    text = s.render()
    assert str(s) == text == s.render(defaults=MoleculeDefaults()) == s.render_with_metadata(MoleculeMetadata())
    assert ReactionSpan.parse(text) == s
    again, meta = ReactionSpan.parse_with_metadata(text)
    assert again == s and type(meta) is MoleculeMetadata and meta == MoleculeMetadata()


def test_metadata_round_trip_and_range():
    text = '{:atoms [[:c "C"] [:o "O"] {:add [:n "N"]}] :bonds [{:id :co :atoms [:c :o] :attrs "1"}]}'
    s, meta = ReactionSpan.parse_with_metadata(text)
    assert meta.entity("o") == Entity.Atom(1) and meta.keyword(Entity.Bond(0)) == "co"
    named = s.render_with_metadata(meta)
    assert ":o" in named and ":co" in named
    back, meta_back = ReactionSpan.parse_with_metadata(named)
    assert back == s and meta_back == meta
    small = ReactionSpan.from_entries([(atom(), atom())] * 3)
    _, far = Molecule.parse_with_metadata('{:atoms ["C" "C" "C" "C" "C" [:a5 "C"]]}')
    before = repr(far)
    with pytest.raises(MetadataError, match="^metadata entity is out of range: atom 5$"):
        small.render_with_metadata(far)
    assert repr(far) == before


@pytest.mark.parametrize("call, exc, note", [
    (lambda: ReactionSpan.parse(1), TypeError, "text"),
    (lambda: ReactionSpan.parse(b"{}"), TypeError, "text"),
    (lambda: ReactionSpan.parse("{}", defaults=ReactionDefaults()), TypeError, "defaults"),
    (lambda: ReactionSpan.from_entries([]).render_with_metadata(1), TypeError, "metadata"),
    (lambda: ReactionSpan.from_entries([]).render(defaults=1), TypeError, "defaults"),
])
def test_text_argument_errors(call, exc, note):
    with pytest.raises(exc) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_text_parse_errors_and_signatures():
    for text in ("[]", "{:atoms", '{:lhs {:atoms ["C"]} :deltas []}'):
        with pytest.raises(ParseError):
            ReactionSpan.parse(text)
    assert ReactionSpan.parse.__text_signature__ == "(text, *, defaults=None)"
    assert ReactionSpan.render_with_metadata.__text_signature__ == "($self, metadata, *, defaults=None)"
    assert ReactionSpan.parse.__doc__.endswith(
        "Parse a reaction span from its EDN representation under explicit construction defaults.")
    assert "Raises `MetadataError`" in ReactionSpan.render_with_metadata.__doc__


# ---------------------------------------------------------------- equality


def test_equality():
    s = ethanol_oxidation()
    assert s == s and s == ethanol_oxidation() and not (s != ethanol_oxidation())
    assert not (s == 1) and s != 1
    with pytest.raises(TypeError):
        s < s
    with pytest.raises(TypeError):
        hash(s)
    assert repr(s).startswith("<builtins.ReactionSpan object at ")


# ---------------------------------------------------------------- canonical forms


def test_canonical_forms():
    s = ethanol_oxidation()
    c = s.canonicalize()
    assert type(c) is ReactionSpan and c.canonicalize() == c
    assert s.canonicalize_by(CanonicalizeLevel.Full) == c
    assert s.canonicalize(config=CanonicalizeConfig()) == c == s.canonicalize(stereo_model=StereoModel.default())
    pair = s.canonicalize_with_correspondence()
    assert type(pair) is tuple and pair[0] == c
    corr = pair[1]
    for family in ("atoms", "bonds", "dative_bonds", "aromatic_systems", "multicenter_bonds", "noncovalent_bonds",
                   "stereo_atoms", "stereo_bonds"):
        f = getattr(corr, family)
        assert f.left_count == f.right_count == len(f.matched_pairs)
    assert corr.atoms.left_count == 3
    assert s.canonical_eq(s) and s.canonical_eq(c)
    for level in LEVELS:
        assert s.canonical_eq_by(c, level) and s.canonicalize_by(level).canonical_eq_by(s, level)
    assert ReactionSpan.canonicalize_with_correspondence.__doc__.split("\n")[-3:-1] == [
        "", "The correspondence is total across every union-frame entity family."]
    assert ReactionSpan.canonical_eq_by.__text_signature__ == (
        "($self, other, level, *, stereo_model=None, config=None)")


@pytest.mark.parametrize("call, note", [
    (lambda s: s.canonicalize(stereo_model=5), "stereo_model"),
    (lambda s: s.canonicalize(config=5), "config"),
    (lambda s: s.canonicalize_by(5), "level"),
    (lambda s: s.canonical_eq(Molecule()), "other"),
    (lambda s: s.canonical_eq_by(s, None), "level"),
])
def test_canonical_argument_errors(call, note):
    with pytest.raises(TypeError) as e:
        call(ethanol_oxidation())
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_renumbered_spans_are_canonically_equal():
    r = Reaction.from_reaction_smiles("[CH3:1][CH2:2][OH:3].[Cl:4][C:5](=[O:6])[CH3:7]>>"
                                      "[CH3:1][CH2:2][O:3][C:5](=[O:6])[CH3:7].[ClH:4]")
    s = r.to_reaction_span()
    lhs, rhs = s.lhs(), s.rhs()
    # Rebuild the span from entries in a random atom order: every atom of
    # the union frame is on the left here (nothing is added), so the left
    # projection's atoms are the union atoms.
    n = len(lhs.atoms)
    pairs = dict(s.correspondence().atoms.matched_pairs)
    assert len(rhs.atoms) == n and sorted(pairs) == list(range(n))

    def form(view):
        d = view.asdict()
        d.pop("constraints")
        return AtomForm(d.pop("element"), **d)

    def bond_form(view):
        d = view.asdict()
        d.pop("constraints")
        return BondForm(d.pop("order"), **d)

    def span(perm):
        atoms = [None] * n
        for i in range(n):
            atoms[perm[i]] = (form(lhs.atoms[i]), form(rhs.atoms[pairs[i]]))
        left = {frozenset(b.atom_ids): b for b in lhs.bonds}
        inverse = {v: k for k, v in pairs.items()}
        right = {frozenset(inverse[a] for a in b.atom_ids): b for b in rhs.bonds}
        bonds = []
        for key in sorted(set(left) | set(right), key=sorted):
            u, v = sorted(key)
            bonds.append((perm[u], perm[v], (bond_form(left[key]) if key in left else None,
                                             bond_form(right[key]) if key in right else None)))
        return ReactionSpan.from_entries(atoms, bonds=bonds)

    base = span(list(range(n)))
    assert base.lhs() == lhs
    rng = random.Random(108)
    for _ in range(5):
        perm = list(range(n))
        rng.shuffle(perm)
        other = span(perm)
        assert other.canonical_eq(base) and other.canonicalize() == base.canonicalize()
    assert base.canonical_eq(s)


def test_contradictory_spans_are_canonically_equal():
    # Deliberate: two spans that both fail to canonicalise with a
    # contradiction compare equal under canonical_eq; a span that
    # canonicalises never equals one that does not.
    bad = C.Molecule(MC.ChargeSum(None, N.LitSet(set())))
    a = ReactionSpan.from_entries([(atom(), atom())], constraints=[(bad, None)])
    b = ReactionSpan.from_entries([(atom("O"), None)], constraints=[(None, bad)])
    for call in (a.canonicalize, lambda: a.canonicalize_by(CanonicalizeLevel.Full), a.canonicalize_with_correspondence):
        with pytest.raises(ContradictionError, match="^reached a contradiction$"):
            call()
    assert a.canonical_eq(a) and a.canonical_eq(b) and b.canonical_eq(a)
    assert not a.canonical_eq(ethanol_oxidation()) and not ethanol_oxidation().canonical_eq(a)
