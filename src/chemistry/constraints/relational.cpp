// Relational constraints: membership and set tests over the current topology,
// and atom predicates quantified over an entity's atoms.

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "vesk/chemistry/constraints/validate_internal.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::chemistry {
namespace detail {
namespace {

using R = ir::RelationalConstraint;
using relational::AtomPredicate;
using Atoms = boost::container::small_vector<AtomId, 8>;

// For tests on ids alone, which the topology always decides; undetermined verdicts arise only from
// predicates and ring values.
Verdict verdict_of(bool satisfied) { return satisfied ? Verdict::Satisfied : Verdict::Violated; }

// Whether the two id sequences hold the same ids, ignoring order and repeats.
template <class A, class B>
bool same_set(const A& a, const B& b, MoleculeCaches& caches) {
  // Both shared buffers are overwritten, so no result kept in them survives this call. The lists
  // {3, 1, 3} and {1, 3} both become {1, 3} and compare equal.
  auto& x = caches.scratch(0);
  auto& y = caches.scratch(1);
  fill_set(a, x);
  fill_set(b, y);
  return x == y;
}

// Compares raw numbers, so the range may hold another id type with a value member. The caller must
// make sure that those numbers denote atoms.
template <class Range>
bool contains(const Range& ids, AtomId a) {
  return std::ranges::any_of(ids, [a](auto id) { return id.value == a.value; });
}

// Quantifiers over atoms, three-valued.
template <class Range>
Verdict for_all(const ir::Molecule& m, const Range& atoms, const ir::AtomConstraintForm& p, MoleculeCaches& caches) {
  // An undetermined atom is only remembered, because a later one can still fail and settle the
  // matter: holds, undetermined, fails gives violated. An empty range is satisfied.
  bool undetermined = false;
  for (const auto id : atoms) {
    switch (atom_predicate(m, AtomId(id.value), p, caches)) {
      case AtomPredicate::Fails: return Verdict::Violated;
      case AtomPredicate::Undetermined: undetermined = true; break;
      case AtomPredicate::Holds: break;
    }
  }
  return undetermined ? Verdict::Undetermined : Verdict::Satisfied;
}

// The mirror image of for_all: one atom that holds settles it, even after undetermined ones. An
// empty range is violated, since no atom can serve as the witness.
template <class Range>
Verdict for_some(const ir::Molecule& m, const Range& atoms, const ir::AtomConstraintForm& p, MoleculeCaches& caches) {
  bool undetermined = false;
  for (const auto id : atoms) {
    switch (atom_predicate(m, AtomId(id.value), p, caches)) {
      case AtomPredicate::Holds: return Verdict::Satisfied;
      case AtomPredicate::Undetermined: undetermined = true; break;
      case AtomPredicate::Fails: break;
    }
  }
  return undetermined ? Verdict::Undetermined : Verdict::Violated;
}

Verdict of_predicate(AtomPredicate p) {
  switch (p) {
    case AtomPredicate::Holds: return Verdict::Satisfied;
    case AtomPredicate::Fails: return Verdict::Violated;
    case AtomPredicate::Undetermined: break;
  }
  return Verdict::Undetermined;
}

// The Atom ligands of a stereo entity, frame order.
Atoms atom_ligands(std::span<const ir::StereoLigand> frame) {
  // Ligands of other kinds are dropped, so the set tests and quantifiers below see atoms only. For
  // a frame without atom ligands an all-ligands predicate is satisfied and an any-ligand predicate
  // violated.
  Atoms out;
  for (const auto& l : frame)
    if (l.kind == graph::StereoLigandKind::Atom) out.push_back(l.atom_id);
  return out;
}

// The members and their tests, shared by aromatic systems and multicenter
// bonds.
template <class Atoms_, class Contains_, class ContainsAll, class All, class Any, class MembersOf>
std::optional<Verdict> member_tests(const ir::Molecule& m, const R& r, MoleculeCaches& caches, MembersOf members_of) {
  // None means that r is not one of these five variants, and the caller goes on to the next
  // family. This first test demands equal sets, while the ContainsAll test further down accepts
  // members beyond the listed ones.
  if (const auto* c = r.get_if<Atoms_>()) return verdict_of(same_set(members_of(c->entity()), c->atoms, caches));
  if (const auto* c = r.get_if<Contains_>()) return verdict_of(contains(members_of(c->entity()), c->atom));
  if (const auto* c = r.get_if<ContainsAll>()) {
    // The members are fetched once and scanned for each listed atom. An empty list is satisfied.
    const auto members = members_of(c->entity());
    return verdict_of(std::ranges::all_of(c->atoms, [&](AtomId a) { return contains(members, a); }));
  }
  if (const auto* c = r.get_if<All>()) return for_all(m, members_of(c->entity()), c->predicate, caches);
  if (const auto* c = r.get_if<Any>()) return for_some(m, members_of(c->entity()), c->predicate, caches);
  return std::nullopt;
}

}  // namespace

// Picks the number the form asserts and the number the rings give for the same quantity, then
// matches one against the other. A form of a kind that is not about rings counts as satisfied, so
// callers have to sort those out with is_ring_kind beforehand.
Verdict atom_ring_verdict(const ir::Molecule& m, AtomId a, const ir::AtomConstraintForm& form,
                          const ir::RingSet& rings) {
  const ir::RingAtomView view{&rings, &m, a};
  ir::NumForm value;
  // Points into the form, which must outlive the match at the end; it is set in each branch that
  // gets that far.
  const ir::NumForm* pattern = nullptr;
  if (const auto* d = form.get_if<ir::AtomConstraintFamily::RingDegree>()) {
    pattern = &d->value;
    value = view.ring_degree();
  } else if (const auto* v = form.get_if<ir::AtomConstraintFamily::RingValence>()) {
    pattern = &v->value;
    value = view.ring_valence();
  } else if (const auto* rm = form.get_if<ir::AtomConstraintFamily::RingMembership>()) {
    pattern = &rm->value.count;
    // The membership count is a plain number and becomes a literal, so only ring degree and ring
    // valence can turn out undetermined below.
    value = ir::NumForm::lit(view.ring_membership(rm->value.scope));
  } else {
    return Verdict::Satisfied;
  }
  // This test must come before the one on the value: a pattern that asserts nothing is satisfied
  // even where the derived value is unknown.
  if (is_undetermined(*pattern)) return Verdict::Satisfied;
  if (!value.as_lit()) return Verdict::Undetermined;
  // The asserted form is the pattern and the derived value the subject. A pattern of literal 2
  // against a ring degree of 3 is violated.
  return verdict_of(matches(*pattern, value));
}

relational::AtomPredicate atom_predicate(const ir::Molecule& m, AtomId a, const ir::AtomConstraintForm& p,
                                         MoleculeCaches& caches) {
  // Other kinds are passed on with null rings, which evaluate_atom does not read for them, so a
  // constraint without ring predicates never pays for the ring search.
  if (!is_ring_kind(p.kind())) return relational::evaluate_atom(m, a, p, nullptr);
  // A ring count that asserts nothing needs no rings.
  if (is_undetermined(p)) return AtomPredicate::Holds;
  // The cache yields null when the ring budget is exceeded, and evaluate_atom turns that into
  // undetermined.
  return relational::evaluate_atom(m, a, p, caches.rings());
}

Decision relational_decision(const ir::Molecule& m, const R& r, MoleculeCaches& caches) {
  // The entity, then the operand's atoms and bonds, in order.
  std::optional<ir::Entity> missing;
  // Every id is checked before any test runs, because the accessors below are called with these
  // ids unchecked. In a molecule of five atoms the numbers 0 to 4 pass and 5 is a reference error.
  const auto counts = ir::family_counts(m);
  // The callback returns false to end the walk, so that missing keeps the first unavailable entity
  // rather than the last.
  r.for_each_named([&](ir::Entity e) {
    if (e.number() < counts[static_cast<std::size_t>(e.kind())]) return true;
    missing = e;
    return false;
  });
  if (missing) return std::unexpected(invalid_reference(*missing));

  auto donors = [&](DativeBondId d) { return m.dative_bond(d).donors; };
  if (const auto* c = r.get_if<R::DativeBondDonors>()) return verdict_of(same_set(donors(c->bond), c->atoms, caches));
  if (const auto* c = r.get_if<R::DativeBondDonor>()) return verdict_of(contains(donors(c->bond), c->atom));
  // Containment is tested in one direction only: donors that are not listed do no harm, and an
  // empty list is satisfied.
  if (const auto* c = r.get_if<R::DativeBondContainsAllDonors>()) {
    const auto d = donors(c->bond);
    return verdict_of(std::ranges::all_of(c->atoms, [&](AtomId a) { return contains(d, a); }));
  }
  if (const auto* c = r.get_if<R::DativeBondAllDonors>()) return for_all(m, donors(c->bond), c->predicate, caches);
  if (const auto* c = r.get_if<R::DativeBondAnyDonor>()) return for_some(m, donors(c->bond), c->predicate, caches);
  if (const auto* c = r.get_if<R::DativeBondAcceptor>()) return verdict_of(m.dative_bond(c->bond).acceptor == c->atom);
  if (const auto* c = r.get_if<R::DativeBondAcceptorSatisfies>())
    return of_predicate(atom_predicate(m, m.dative_bond(c->bond).acceptor, c->predicate, caches));
  if (const auto* c = r.get_if<R::DativeBondParallels>()) {
    const ir::DativeBondView d = m.dative_bond(c->dative);
    const auto [x, y] = m.bond(c->parallel).atoms;
    // The covalent bond must join the acceptor to one of the donors, and its two atoms may come in
    // either order. With acceptor 5 and donors 2 and 3, a bond between 3 and 5 qualifies and one
    // between 2 and 3 does not.
    const bool joins = (x == d.acceptor && contains(d.donors, y)) || (y == d.acceptor && contains(d.donors, x));
    return verdict_of(joins);
  }

  auto system_members = [&](AromaticSystemId s) { return m.aromatic_system(s).members; };
  // An empty result only says that the constraint concerns another family, so the search
  // continues; a violated verdict is a value and returns here.
  if (auto v = member_tests<R::AromaticSystemAtoms, R::AromaticSystemContains, R::AromaticSystemContainsAll,
                            R::AromaticSystemAllAtoms, R::AromaticSystemAnyAtom>(m, r, caches, system_members))
    return *v;
  auto multicenter_members = [&](MulticenterBondId b) { return m.multicenter_bond(b).members; };
  if (auto v = member_tests<R::MulticenterBondAtoms, R::MulticenterBondContains, R::MulticenterBondContainsAll,
                            R::MulticenterBondAllAtoms, R::MulticenterBondAnyAtom>(m, r, caches, multicenter_members))
    return *v;

  if (const auto* c = r.get_if<R::NoncovalentBondEnds>()) {
    const auto ends = m.noncovalent_bond(c->bond).atom_ids();
    const auto& want = c->atoms;
    // The ends form an unordered pair: ends 2 and 7 match a wanted pair of 7 and 2.
    return verdict_of((ends[0] == want[0] && ends[1] == want[1]) || (ends[0] == want[1] && ends[1] == want[0]));
  }
  if (const auto* c = r.get_if<R::NoncovalentBondContains>()) {
    const auto ends = m.noncovalent_bond(c->bond).atom_ids();
    return verdict_of(ends[0] == c->atom || ends[1] == c->atom);
  }
  if (const auto* c = r.get_if<R::NoncovalentBondEndsSatisfy>()) {
    const auto ends = m.noncovalent_bond(c->bond).atom_ids();  // the smaller id first
    // The predicates go by position: the first applies to the end with the smaller id, and the
    // swapped assignment is not tried. Both are evaluated before deciding, so that a failure at
    // the second end outweighs an undetermined first.
    const AtomPredicate first = atom_predicate(m, ends[0], c->predicates[0], caches);
    const AtomPredicate second = atom_predicate(m, ends[1], c->predicates[1], caches);
    if (first == AtomPredicate::Fails || second == AtomPredicate::Fails) return Verdict::Violated;
    if (first == AtomPredicate::Undetermined || second == AtomPredicate::Undetermined) return Verdict::Undetermined;
    return Verdict::Satisfied;
  }

  // A stereo atom sits on an atom and a stereo bond on a bond, so the two site tests compare
  // different id types.
  if (const auto* c = r.get_if<R::StereoAtomSite>()) return verdict_of(m.stereo_atom(c->stereo_atom).site == c->atom);
  if (const auto* c = r.get_if<R::StereoBondSite>()) return verdict_of(m.stereo_bond(c->stereo_bond).site == c->bond);
  auto stereo_atom_ligands = [&](StereoAtomId s) { return atom_ligands(m.stereo_atom(s).ligands); };
  auto stereo_bond_ligands = [&](StereoBondId s) { return atom_ligands(m.stereo_bond(s).ligands); };
  if (const auto* c = r.get_if<R::StereoAtomContains>())
    return verdict_of(contains(stereo_atom_ligands(c->stereo_atom), c->atom));
  if (const auto* c = r.get_if<R::StereoAtomLigands>())
    return verdict_of(same_set(stereo_atom_ligands(c->stereo_atom), c->atoms, caches));
  if (const auto* c = r.get_if<R::StereoAtomAllLigands>())
    return for_all(m, stereo_atom_ligands(c->stereo_atom), c->predicate, caches);
  if (const auto* c = r.get_if<R::StereoAtomAnyLigand>())
    return for_some(m, stereo_atom_ligands(c->stereo_atom), c->predicate, caches);
  if (const auto* c = r.get_if<R::StereoBondContains>())
    return verdict_of(contains(stereo_bond_ligands(c->stereo_bond), c->atom));
  if (const auto* c = r.get_if<R::StereoBondLigands>())
    return verdict_of(same_set(stereo_bond_ligands(c->stereo_bond), c->atoms, caches));
  if (const auto* c = r.get_if<R::StereoBondAllLigands>())
    return for_all(m, stereo_bond_ligands(c->stereo_bond), c->predicate, caches);
  if (const auto* c = r.get_if<R::StereoBondAnyLigand>())
    return for_some(m, stereo_bond_ligands(c->stereo_bond), c->predicate, caches);
  // Reached only by a variant that none of the branches above handles; a new relational variant
  // needs its own branch before this point.
  stop("unknown relational constraint variant");
}

}  // namespace detail

namespace {
// The contradiction comes as a callable so that the constraint is copied only on a violation. A
// reference error passes through as the error of the outcome, apart from the three verdicts.
ConstraintOutcome outcome_of(detail::Decision d, auto&& contradiction) {
  if (!d) return std::unexpected(std::move(d.error()));
  switch (*d) {
    case detail::Verdict::Satisfied: return ConstraintStatus::determined({});
    case detail::Verdict::Undetermined: return ConstraintStatus::underdetermined({});
    case detail::Verdict::Violated: break;
  }
  return ConstraintStatus::contradictory(ConstraintInvariantsContradiction{contradiction()});
}
}  // namespace

ConstraintOutcome RelationalConstraintInvariantsValidator::validate(const ir::Molecule& m,
                                                                    const ir::RelationalConstraint& r) {
  // The caches last for this one call and point at the molecule. Validating many constraints one
  // by one through this entry repeats the ring search for each one that needs rings.
  detail::MoleculeCaches caches(m);
  return outcome_of(detail::relational_decision(m, r, caches),
                    [&] { return ConstraintInvariantsContradiction::Relational{r}; });
}

ConstraintOutcome MoleculeConstraintInvariantsValidator::validate(const ir::Molecule& m,
                                                                  const ir::MoleculeConstraint& c) {
  detail::MoleculeCaches caches(m);
  return outcome_of(detail::molecule_decision(m, c, caches),
                    [&] { return ConstraintInvariantsContradiction::Molecule{c}; });
}

relational::AtomPredicate relational::evaluate_atom(const ir::Molecule& m, AtomId atom,
                                                    const ir::AtomConstraintForm& predicate, const ir::RingSet* rings) {
  // Null rings make any ring kind undetermined, even a form that asserts nothing. That case is
  // settled earlier by atom_predicate, so a direct caller without rings can get a different
  // answer.
  detail::Verdict v;
  if (!detail::is_ring_kind(predicate.kind()))
    v = detail::atom_verdict(m, atom, predicate, true);
  else if (rings != nullptr)
    v = detail::atom_ring_verdict(m, atom, predicate, *rings);
  else
    return AtomPredicate::Undetermined;
  switch (v) {
    case detail::Verdict::Satisfied: return AtomPredicate::Holds;
    case detail::Verdict::Violated: return AtomPredicate::Fails;
    case detail::Verdict::Undetermined: break;
  }
  return AtomPredicate::Undetermined;
}

std::vector<AtomId> atom_set(std::span<const AtomId> atoms) {
  // Works on a copy, leaving the caller's ids in their order. Sorting has to come first because
  // std::unique removes only adjacent repeats: 4, 1, 4 becomes 1, 4, 4 and then 1, 4.
  std::vector<AtomId> out(atoms.begin(), atoms.end());
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vesk::chemistry
