/*
 * Answers what a molecule states or implies about an atom's constraint keys by building a
 * short-lived constraints view for each query and keeping no state between calls. The aromatic
 * helpers sit on top: one reduces the complete reading to a plain aromatic valence, the other
 * tests whether such a value still has an open count.
 */
#include "atom_facts.hpp"

#include "vesk/ir/molecule/constraint_views.hpp"

namespace vesk::chemistry::facts {

namespace {

using K = ir::AtomConstraintFamily::Kind;

bool is_ring_key(const ir::AtomConstraintKey& key) {
  return key.kind() == K::RingDegree || key.kind() == K::RingValence || key.kind() == K::RingMembership;
}

}  // namespace

const ir::AtomConstraintForm* asserted(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key) {
  return ir::AtomConstraintsView(m, a).asserted(key);
}

std::optional<ir::AtomConstraintForm> derived(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key) {
  // Ring keys need a ring set, which the valence sources never read.
  if (is_ring_key(key)) return std::nullopt;
  return ir::AtomConstraintsView(m, a).derived(key);
}

std::optional<ir::AtomConstraintForm> asserted_complete(const ir::Molecule& m, AtomId a,
                                                        const ir::AtomConstraintKey& key) {
  return ir::AtomConstraintsView(m, a).asserted_complete(key);
}

ir::AromaticValenceForm asserted_aromatic_valence_complete(const ir::Molecule& m, AtomId a) {
  const auto v = asserted_complete(m, a, ir::AtomConstraintKey(K::AromaticValence));
  // The fallback to absent lets callers skip a test for a missing value.
  return v ? v->get_if<ir::AtomConstraintFamily::AromaticValence>()->value : ir::AromaticValenceForm::absent();
}

bool is_aromatic_with_open_count(const ir::AromaticValenceForm& v) {
  // The null test must come first, since a form without a count would otherwise be dereferenced.
  return v.count() != nullptr && ir::is_undetermined(*v.count());
}

}  // namespace vesk::chemistry::facts
