"""Reaction fingerprint values: ReactionSide, the signed and side-tagged
hashed feature sets with their iterators, ReactionCombinedFingerprint, and
Reaction.combined_fingerprint that makes them."""

import os

import pytest

from vesk._native import (
    AtomDelta,
    AtomForm,
    ContradictionError,
    Delta,
    Deltas,
    HashedFingerprintConfig as H,
    Molecule,
    Reaction,
    ReactionCombinedFingerprint,
    ReactionCombinedFingerprintConfig as RC,
    ReactionSide,
    RefinementRounds,
    RoleTaggedHashedFeatureSet,
    SignedHashedFeatureSet,
    UnderdeterminedError,
)

MORGAN = H.Morgan(radius=2)


def difference(r, molecule=MORGAN):
    return r.combined_fingerprint(config=RC.Difference(molecule=molecule))


def disjoint(r, molecule=MORGAN):
    return r.combined_fingerprint(config=RC.DisjointUnion(molecule=molecule))


@pytest.fixture
def oxidation():
    return Reaction.from_reaction_smiles("[CH3:1][CH2:2][OH:3]>>[CH3:1][CH:2]=[O:3]")


@pytest.fixture
def identity():
    return Reaction(Molecule.from_smiles("CCO"), Deltas())


# ---------------------------------------------------------------- ReactionSide


def test_reaction_side_members():
    assert ReactionSide.Reactant is ReactionSide.Reactant
    assert [int(ReactionSide.Reactant), int(ReactionSide.Product)] == [0, 1]
    assert repr(ReactionSide.Reactant) == "ReactionSide.Reactant"
    assert repr(ReactionSide.Product) == "ReactionSide.Product"
    assert ReactionSide.Reactant != ReactionSide.Product
    assert not (ReactionSide.Product == 1) and ReactionSide.Product != 1
    assert len({ReactionSide.Reactant, ReactionSide.Reactant}) == 1
    with pytest.raises(TypeError):
        ReactionSide.Reactant < ReactionSide.Product
    assert ReactionSide.__doc__ == "Side of a reaction from which a fingerprint feature originates."


@pytest.mark.skipif(os.environ.get("PYTHONHASHSEED") != "0", reason="bytes hash under PYTHONHASHSEED=0 only")
def test_reaction_side_hash_is_siphash_of_the_member_value():
    # SipHash-1-3 under zero keys of the value as 8 little-endian bytes, which
    # is CPython's hash of those bytes under PYTHONHASHSEED=0.
    for member, value in ((ReactionSide.Reactant, 0), (ReactionSide.Product, 1)):
        assert hash(member) == hash(value.to_bytes(8, "little"))


@pytest.mark.parametrize("cls", [ReactionSide, SignedHashedFeatureSet, RoleTaggedHashedFeatureSet,
                                 ReactionCombinedFingerprint])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=rf"^cannot create 'builtins\.{cls.__name__}' instances$"):
        cls()


def test_docstrings():
    assert SignedHashedFeatureSet.__doc__ == (
        "Immutable sparse set of hashed identifiers and signed reaction differences.")
    assert RoleTaggedHashedFeatureSet.__doc__ == "Immutable sparse set of reaction-side-tagged hashed identifiers."
    assert ReactionCombinedFingerprint.__doc__ == (
        "Immutable result of combining molecular fingerprints across reaction sides.")
    assert SignedHashedFeatureSet.count.__text_signature__ == "($self, id)"
    assert ReactionCombinedFingerprint.features.__doc__ == "Variant-specific feature payload."


# ---------------------------------------------------------------- Difference


def test_difference_is_product_minus_reactant(oxidation):
    fp = difference(oxidation)
    s = fp.features
    assert isinstance(s, SignedHashedFeatureSet)
    assert s.id_width == 64
    entries = s.entries
    assert entries == sorted(entries) and len({i for i, _ in entries}) == len(entries)
    assert entries and all(c != 0 for _, c in entries)
    # The counts are those of the two sides' counted fingerprints.
    lhs = dict(oxidation.lhs.counted_hashed_fingerprint(config=MORGAN).entries)
    rhs = dict(oxidation.to_reaction_span().rhs().counted_hashed_fingerprint(config=MORGAN).entries)
    want = sorted((i, rhs.get(i, 0) - lhs.get(i, 0)) for i in set(lhs) | set(rhs) if rhs.get(i, 0) != lhs.get(i, 0))
    assert entries == want
    for i, c in entries:
        assert s.count(i) == c
    assert list(s) == entries and len(s) == len(entries)
    assert repr(s) == "SignedHashedFeatureSet(entries=[" + ", ".join(f"({i}, {c})" for i, c in entries) + \
        "], id_width=64)"
    assert repr(fp) == f"ReactionCombinedFingerprint.Difference(features={s!r})"
    assert not hasattr(fp, "Difference") and not hasattr(ReactionCombinedFingerprint, "Difference")


def test_difference_of_the_reverse_negates_every_count(oxidation):
    forward = difference(oxidation).features.entries
    backward = difference(oxidation.reverse()).features.entries
    assert backward == [(i, -c) for i, c in forward]


def test_identical_sides(identity):
    s = difference(identity).features
    assert (len(s), s.entries, list(s)) == (0, [], [])
    assert repr(s) == "SignedHashedFeatureSet(entries=[], id_width=64)"
    assert s.count(0) == 0 and s.count(2**64 - 1) == 0
    tagged = disjoint(identity).features
    ids = [i for _, i in tagged.ids]
    n = len(ids) // 2
    assert [side for side, _ in tagged.ids] == [ReactionSide.Reactant] * n + [ReactionSide.Product] * n
    assert ids[:n] == ids[n:] == sorted(ids[:n])
    assert ids[:n] == identity.lhs.hashed_fingerprint(config=MORGAN).ids


@pytest.mark.parametrize("arg, exc", [(-1, OverflowError), (2**128, OverflowError), ("1", TypeError),
                                      (1.0, TypeError)])
def test_count_argument(oxidation, arg, exc):
    with pytest.raises(exc) as e:
        difference(oxidation).features.count(arg)
    assert e.value.__notes__ == ["while processing 'id'"]


def test_count_beyond_the_width_is_absent(oxidation):
    s = difference(oxidation).features
    assert s.count(2**70) == 0 and s.count(2**128 - 1) == 0
    i, c = s.entries[0]
    assert s.count(i + 2**64) == 0 and s.count(i) == c


# ---------------------------------------------------------------- DisjointUnion


def test_disjoint_union_tags_each_side(oxidation):
    fp = disjoint(oxidation)
    s = fp.features
    assert isinstance(s, RoleTaggedHashedFeatureSet) and s.id_width == 64
    ids = s.ids
    lhs = oxidation.lhs.hashed_fingerprint(config=MORGAN).ids
    rhs = oxidation.to_reaction_span().rhs().hashed_fingerprint(config=MORGAN).ids
    assert ids == [(ReactionSide.Reactant, i) for i in lhs] + [(ReactionSide.Product, i) for i in rhs]
    assert list(s) == ids and len(s) == len(ids)
    assert all(type(pair) is tuple and pair[0] is ReactionSide.Reactant for pair in ids[:len(lhs)])
    assert repr(s) == f"RoleTaggedHashedFeatureSet(ids={ids!r}, id_width=64)"
    assert repr(fp) == f"ReactionCombinedFingerprint.DisjointUnion(features={s!r})"
    assert not hasattr(s, "count") and not hasattr(s, "tanimoto") and not hasattr(s, "is_subset")


# ---------------------------------------------------------------- values


def test_equality_and_snapshots(oxidation):
    a, b = difference(oxidation), difference(oxidation)
    assert a == b and not (a != b)
    assert a != disjoint(oxidation)
    assert a != difference(oxidation, H.Ecfp(radius=2))
    assert a.features == a.features and a.features is not a.features
    assert a.features.entries is not a.features.entries
    assert a != 1 and a.features != 1 and disjoint(oxidation).features != 1
    assert a.features != disjoint(oxidation).features
    for v in (a, a.features, disjoint(oxidation).features):
        with pytest.raises(TypeError):
            hash(v)
        with pytest.raises(TypeError):
            v < v


def test_featurizers_change_identifiers_not_shape(oxidation):
    seen = []
    for f in (H.Morgan(radius=2), H.Ecfp(radius=2), H.Wl(rounds=RefinementRounds.ToFixpoint())):
        entries = difference(oxidation, f).features.entries
        assert entries and all(c != 0 for _, c in entries)
        assert {c > 0 for _, c in entries} == {True, False}
        sides = [side for side, _ in disjoint(oxidation, f).features.ids]
        assert sides == sorted(sides, key=int) and set(sides) == {ReactionSide.Reactant, ReactionSide.Product}
        seen.append({i for i, _ in entries})
    assert seen[0] != seen[1] and seen[0] != seen[2]


def test_iterators_are_independent(oxidation):
    s = difference(oxidation).features
    it = iter(s)
    assert iter(it) is it
    first = next(it)
    assert first == s.entries[0]
    assert list(it) == s.entries[1:]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)
    t = iter(disjoint(oxidation).features)
    assert type(t).__name__ == "RoleTaggedHashedFeatureSetIter"
    assert type(it).__name__ == "SignedHashedFeatureSetIter"


# ---------------------------------------------------------------- failures


def test_config_is_required_and_checked(oxidation):
    with pytest.raises(TypeError):
        oxidation.combined_fingerprint()
    with pytest.raises(TypeError) as e:
        oxidation.combined_fingerprint(config=MORGAN)
    assert e.value.__notes__ == ["while processing 'config'"]
    with pytest.raises(TypeError):
        oxidation.combined_fingerprint(RC.Difference(molecule=MORGAN))
    assert Reaction.combined_fingerprint.__text_signature__ == "($self, *, config)"
    assert Reaction.combined_fingerprint.__doc__.endswith(
        "Generate a combined fingerprint over the reactant and product sides.")


def test_inconsistent_reaction():
    # Removing the same atom twice: the deltas have no normal form, so no
    # union frame.
    c = AtomForm.parse("C")
    r = Reaction(Molecule.from_smiles("C"), Deltas([Delta.Atom(AtomDelta.Remove(id=0, attributes=c))] * 2))
    for mode in (difference, disjoint):
        with pytest.raises(ContradictionError, match="^reaction fingerprint input is inconsistent$"):
            mode(r)


def test_undetermined_side():
    # A pattern atom with open fields: the span builds, the featurizer refuses.
    pattern = Reaction(Molecule.from_entries([AtomForm.parse("C")]), Deltas())
    pattern.to_reaction_span()
    for mode in (difference, disjoint):
        with pytest.raises(UnderdeterminedError, match="^fingerprint requires a determined molecule$"):
            mode(pattern)
