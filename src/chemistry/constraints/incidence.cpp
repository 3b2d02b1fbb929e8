// Incidence checks: one entry of an entity's own constraint set against the
// value its constraint view derives from the structure.

#include <fmt/format.h>

#include "vesk/chemistry/constraints/validate_internal.hpp"
#include "vesk/graph/algorithms/components.hpp"
#include "vesk/ir/molecule/constraint_views.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::chemistry {
namespace detail {
namespace {

using AKind = ir::AtomConstraintFamily::Kind;

// Steps 2 to 4 of every check: no derived value or an open one is
// undetermined; otherwise the asserted form as pattern decides.
template <class Form>
Verdict judge(const Form& asserted, const std::optional<Form>& derived) {
  // A missing value is tested before it is dereferenced. A derived 2 refutes an asserted 3, while
  // a derived value that is still open refutes nothing.
  if (!derived || !is_ground(*derived)) return Verdict::Undetermined;
  return matches(asserted, *derived) ? Verdict::Satisfied : Verdict::Violated;
}

// Whether the atom donates to (accepts from) a dative bond whose pairs are
// shared among other than one donor.
bool in_shared_dative_bond(const ir::Molecule& m, AtomId a, bool as_donor) {
  // Looks through the dative bonds incident to the atom and stops at the first one that is shared
  // in the requested role.
  for (const auto r : m.dative_bonds().incidence().incident(NodeId(a.value))) {
    const ir::DativeBondView v = m.dative_bond(DativeBondId(r.value));
    // With exactly one donor, the pairs can be attributed to that atom, so such a bond does not
    // blur the count.
    if (v.donors.size() == 1) continue;
    // An incident atom that is not the acceptor counts as a donor. For donors 0 and 1 with
    // acceptor 2, atom 0 gives true as donor and atom 2 gives true as acceptor.
    if (as_donor ? v.acceptor != a : v.acceptor == a) return true;
  }
  return false;
}

}  // namespace

// atom_verdict and the tree evaluation both split on this test, so a new ring key has to be added
// here to reach the ring check.
bool is_ring_kind(AKind k) { return k == AKind::RingDegree || k == AKind::RingValence || k == AKind::RingMembership; }

// Ring keys return Satisfied unexamined, which means "not judged here" and not "holds"; a caller
// that needs them judged has to use the ring verdict.
Verdict atom_verdict(const ir::Molecule& m, AtomId a, const ir::AtomConstraintForm& form, bool complete) {
  const AKind k = form.kind();
  if (is_ring_kind(k) || is_undetermined(form)) return Verdict::Satisfied;
  // How many pairs each of several donors gives is not settled, so a donated or accepted count
  // touching such a bond stays open instead of being compared.
  if (k == AKind::DonatedPairs && in_shared_dative_bond(m, a, true)) return Verdict::Undetermined;
  if (k == AKind::AcceptedPairs && in_shared_dative_bond(m, a, false)) return Verdict::Undetermined;
  const ir::AtomConstraintsView view(m, a);
  const auto key = ir::key(form);
  return judge(form, complete ? view.derived_complete(key) : view.derived(key));
}

// Unlike atom_verdict, this has no filter for ring membership; evaluate_bond and
// validate_bond_constraint both turn that key away before calling.
Verdict bond_verdict(const ir::Molecule& m, BondId b, const ir::BondConstraintForm& form, bool complete) {
  if (is_undetermined(form)) return Verdict::Satisfied;
  const ir::BondConstraintsView view(m, b);
  const auto key = ir::key(form);
  return judge(form, complete ? view.derived_complete(key) : view.derived(key));
}

Verdict dative_bond_verdict(const ir::Molecule& m, DativeBondId d, const ir::DativeBondConstraintForm& form,
                            bool complete) {
  // A form that asserts nothing holds without building the view. Ring membership is again kept out
  // by the callers.
  if (is_undetermined(form)) return Verdict::Satisfied;
  const ir::DativeBondConstraintsView view(m, d);
  const auto key = ir::key(form);
  return judge(form, complete ? view.derived_complete(key) : view.derived(key));
}

namespace {
// The electron count of an aromatic system or multicenter bond, always read
// as complete; a count that asserts nothing reads no structure.
template <class View, class Form>
Verdict electron_count_verdict(const View& view, const Form& form) {
  const ir::NumForm& count = std::get<0>(form.node()).value;
  if (is_undetermined(count)) return Verdict::Satisfied;
  // There is no choice of reading here, which is why neither caller takes a `complete` argument.
  const ir::NumForm derived = view.derived_complete();
  if (!derived.as_lit()) return Verdict::Undetermined;
  return matches(count, derived) ? Verdict::Satisfied : Verdict::Violated;
}
}  // namespace

Verdict aromatic_system_verdict(const ir::Molecule& m, AromaticSystemId s,
                                const ir::AromaticSystemConstraintForm& form) {
  return electron_count_verdict(ir::AromaticSystemConstraintsView(m, s), form);
}

Verdict multicenter_bond_verdict(const ir::Molecule& m, MulticenterBondId s,
                                 const ir::MulticenterBondConstraintForm& form) {
  return electron_count_verdict(ir::MulticenterBondConstraintsView(m, s), form);
}

// Counts on first use and returns a pointer into the cache, valid only as long as the cache
// object. The outer optional tells whether counting was tried, the inner one whether it gave a
// result, so a failed attempt is remembered and not repeated.
const ir::RingSet* MoleculeCaches::rings() {
  // Ring constraints read counts alone: counted, never listed.
  if (!rings_)
    rings_.emplace(ir::RingSet::count_relevant_within(m_->graph(), validation_ring_size, ir::ring_count_budget));
  return *rings_ ? &**rings_ : nullptr;
}

const std::vector<std::uint32_t>& MoleculeCaches::components() {
  // Computed once from the molecule, so the numbering would be stale if the bonds changed during
  // the life of the cache.
  if (!components_) components_.emplace(bond_components_by_atom(*m_));
  return *components_;
}

}  // namespace detail

namespace {

using detail::Verdict;
using Incidence = IncidenceConstraintInvariantsContradiction;

// Maps a verdict to a status. The caller builds the violation up front, but it is only moved into
// the result when the verdict is Violated.
template <class Alt>
IncidenceStatus status_of(Verdict v, Alt&& violation) {
  switch (v) {
    case Verdict::Satisfied: return IncidenceStatus::determined({});
    case Verdict::Undetermined: return IncidenceStatus::underdetermined({});
    case Verdict::Violated: break;
  }
  return IncidenceStatus::contradictory(Incidence{std::forward<Alt>(violation)});
}

}  // namespace

// The id is used without a range check, so it must belong to the molecule. A ring key comes back
// as determined, because atom_verdict does not judge it.
IncidenceStatus validate_atom_constraint(const ir::Molecule& m, AtomId atom, const ir::AtomConstraintForm& form,
                                         bool complete) {
  return status_of(detail::atom_verdict(m, atom, form, complete), Incidence::Atom{atom, form});
}

std::optional<IncidenceStatus> validate_bond_constraint(const ir::Molecule& m, BondId bond,
                                                        const ir::BondConstraintForm& form, bool complete) {
  // nullopt says that this key is not decided by incidence, which keeps it distinct from an
  // underdetermined status. It is returned even when the count asserts nothing.
  if (form.kind() == ir::BondConstraintFamily::Kind::RingMembership) return std::nullopt;
  return status_of(detail::bond_verdict(m, bond, form, complete), Incidence::Bond{bond, form});
}

std::optional<IncidenceStatus> validate_dative_bond_constraint(const ir::Molecule& m, DativeBondId bond,
                                                               const ir::DativeBondConstraintForm& form,
                                                               bool complete) {
  // Same convention as for bonds; the tree evaluation instead reports a dative bond's asserted
  // ring membership as an error.
  if (form.kind() == ir::DativeBondConstraintFamily::Kind::RingMembership) return std::nullopt;
  return status_of(detail::dative_bond_verdict(m, bond, form, complete), Incidence::DativeBond{bond, form});
}

IncidenceStatus validate_aromatic_system_constraint(const ir::Molecule& m, AromaticSystemId system,
                                                    const ir::AromaticSystemConstraintForm& form) {
  return status_of(detail::aromatic_system_verdict(m, system, form), Incidence::AromaticSystem{system, form});
}

IncidenceStatus validate_multicenter_bond_constraint(const ir::Molecule& m, MulticenterBondId bond,
                                                     const ir::MulticenterBondConstraintForm& form) {
  return status_of(detail::multicenter_bond_verdict(m, bond, form), Incidence::MulticenterBond{bond, form});
}

// Gives each atom the position of its component in the enumeration, so two atoms are connected
// exactly when their numbers are equal. For atoms 0 and 1 bonded and 2 alone, listed in that
// order, the result is {0, 0, 1}. A molecule without atoms gives an empty vector.
std::vector<std::uint32_t> bond_components_by_atom(const ir::Molecule& m) {
  std::vector<std::uint32_t> out(m.atom_count(), 0);
  const auto components = graph::enumerate_connected_components(m.graph());
  for (std::size_t c = 0; c < components.size(); ++c)
    for (const NodeId n : components[c]) out[n.index()] = static_cast<std::uint32_t>(c);
  return out;
}

std::string IncidenceConstraintInvariantsContradiction::message() const {
  return std::visit(
      [](const auto& v) {
        using T = std::remove_cvref_t<decltype(v)>;
        // Exactly one of the compile-time branches below fills this in for each alternative; a new
        // alternative without a branch would still compile and print an empty family name.
        std::string_view family;
        if constexpr (std::is_same_v<T, Atom>) family = "atom";
        if constexpr (std::is_same_v<T, Bond>) family = "bond";
        if constexpr (std::is_same_v<T, DativeBond>) family = "dative bond";
        if constexpr (std::is_same_v<T, AromaticSystem>) family = "aromatic system";
        if constexpr (std::is_same_v<T, MulticenterBond>) family = "multicenter bond";
        if constexpr (std::is_same_v<T, NoncovalentBond>) family = "noncovalent bond";
        return fmt::format("{} {} does not satisfy incidence constraint {}", family, debug(v.id), debug(v.form));
      },
      error);
}

}  // namespace vesk::chemistry
