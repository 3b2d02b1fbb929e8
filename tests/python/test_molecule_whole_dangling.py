"""Constraints naming ids a molecule lacks are stored as given; every
molecule method then either tolerates them or fails with a documented
exception, never stops the process."""

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from vesk._native import (
    AtomConstraintForm as F,
    BondConstraintForm as BF,
    BooleanForm as Bool,
    CanonicalizeLevel,
    Constraint as C,
    Constraints,
    ContradictionError,
    HashedFingerprintConfig,
    InvalidStructureError,
    Molecule,
    MoleculeConstraint as MC,
    NumForm as N,
    RelationalConstraint as R,
)

HOSTS = ["CCO", "C[C@H](N)O", "c1ccccc1", "[Na+].[Cl-]", "C/C=C/C"]

ids = st.integers(min_value=0, max_value=12)
leaves = st.one_of(
    st.builds(lambda i: C.Atom(i, F.Valence(N.Lit(4))), ids),
    st.builds(lambda i: C.Bond(i, BF.Aromatic(Bool.Lit(True))), ids),
    st.builds(lambda xs: C.Molecule(MC.Connected(xs)), st.lists(ids, max_size=3)),
    st.builds(lambda xs: C.Molecule(MC.ChargeSum(xs, N.Lit(0))), st.lists(ids, max_size=3)),
    st.builds(lambda xs: C.Molecule(MC.BondOrderSum(xs, N.Lit(2))), st.lists(ids, max_size=3)),
    st.builds(lambda b, a: C.Relational(R.DativeBondDonor(b, a)), ids, ids),
    st.builds(lambda s, a: C.Relational(R.StereoAtomContains(s, a)), ids, ids),
    st.builds(lambda s, b: C.Relational(R.StereoBondSite(s, b)), ids, ids),
    st.builds(lambda s, xs: C.Relational(R.AromaticSystemAtoms(s, xs)), ids, st.lists(ids, max_size=3)),
)
trees = st.recursive(leaves, lambda kids: st.one_of(
    st.builds(C.Not, kids), st.builds(C.And, st.lists(kids, max_size=2)), st.builds(C.Or, st.lists(kids, max_size=2))),
    max_leaves=4)

DOCUMENTED = (InvalidStructureError, ContradictionError, ValueError)


def calls(m):
    other = Molecule.from_smiles("CC")
    yield lambda: m.canonicalize()
    for level in (CanonicalizeLevel.Topology, CanonicalizeLevel.Structure):
        yield lambda level=level: m.canonicalize_by(level)
        yield lambda level=level: m.canonical_eq_by(other, level)
    yield lambda: m.canonicalize_with_correspondence()
    yield lambda: m.canonical_eq(m)
    yield lambda: m.split()
    yield lambda: m.combine(other)
    yield lambda: other.combine(m)
    yield lambda: Molecule.combine_all([m, other, m])
    yield lambda: Molecule.from_smiles("C").combine_from(m)
    yield lambda: m.substructure_matches(other)
    yield lambda: other.substructure_matches(m)
    yield lambda: str(m)
    yield lambda: repr(m)
    yield lambda: m.render()
    yield lambda: m.pattern_fingerprint()
    yield lambda: m.hashed_fingerprint(config=HashedFingerprintConfig.Morgan(radius=2))
    yield lambda: list(m.constraints)
    yield lambda: Constraints(list(m.constraints)).normalize()


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.sampled_from(HOSTS), st.lists(trees, min_size=1, max_size=3))
def test_dangling_constraints_meet_documented_errors_only(smiles, extra):
    m = Molecule.from_smiles(smiles)
    for c in extra:
        m.constraints.append(c)
    assert len(m.constraints) == len(extra)
    for call in calls(m):
        try:
            call()
        except DOCUMENTED:
            pass


def test_split_refuses_dangling_ids():
    m = Molecule.from_smiles("CC")
    m.constraints.append(C.Atom(9, F.Valence(N.Lit(4))))
    with pytest.raises(InvalidStructureError, match="^molecule references unavailable"):
        m.split()


def test_resolve_tolerates_dangling_ids():
    m = Molecule.from_smiles("CCO")
    m.constraints.append(C.Atom(3, F.Valence(N.Lit(4))))
    m.constraints.append(C.Atom(1, F.Valence(N.Lit(4))))
    text = m.render()
    solution = m.resolve()
    # the receiver is unchanged; the entry naming a missing atom constrains
    # nothing, the one naming an existing atom still takes part
    assert m.render() == text
    assert solution == m.resolve()
    clean = Molecule.from_smiles("CCO")
    clean.constraints.append(C.Atom(1, F.Valence(N.Lit(4))))
    assert repr(solution) == repr(clean.resolve())
