// Valence admission: incidence check of the valence-like constraints, then
// the candidate source.

#include "vesk/chemistry/valence_resolver.hpp"

#include <array>

#include <fmt/format.h>

#include "validate_internal.hpp"

namespace vesk::chemistry {

namespace {

using Admission = Solution<ResolveState, ValenceContradiction>;

// Translates the source's answer into the resolver's result type. `wrap` puts the source's
// contradiction into one of the alternatives ValenceContradiction can hold, so both candidate
// sources share this mapping.
template <class C>
Admission from_source(const ValenceAdmission<C>& a, auto&& wrap) {
  switch (a.kind()) {
    case ValenceAdmission<C>::Kind::Admitted: return Admission::determined(ResolveState{{}, {}, *a.completions()});
    case ValenceAdmission<C>::Kind::Underdetermined: return Admission::underdetermined(ResolveState{});
    // Leaves the switch so that contradiction() is dereferenced below only for this kind; the
    // other two have already returned.
    case ValenceAdmission<C>::Kind::Contradiction: break;
  }
  return Admission::contradictory(ValenceContradiction{wrap(*a.contradiction())});
}

}  // namespace

// Stops at the first constraint, by atom and then by `keys` order, that is not satisfied; the
// candidate source is asked only once all of them passed. An undetermined constraint therefore
// ends the search even if a later atom would violate one of its own.
Admission ValenceResolver::admit(const ir::Molecule& m) const {
  using AKind = ir::AtomConstraintFamily::Kind;
  static constexpr std::array<AKind, 3> keys = {AKind::Valence, AKind::DonatedPairs, AKind::AcceptedPairs};
  const auto forms = m.atom_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a = AtomId::from_index(i);
    for (const AKind k : keys) {
      const ir::AtomConstraintForm* form = forms[i].constraints.get(ir::AtomConstraintKey(k));
      if (form == nullptr) continue;
      switch (detail::atom_verdict(m, a, *form, true)) {
        // Continues the loop over `keys`, since a switch has no `continue` of its own; only a
        // violated verdict reaches the return below it.
        case detail::Verdict::Satisfied: continue;
        case detail::Verdict::Undetermined: return Admission::underdetermined(ResolveState{});
        case detail::Verdict::Violated: break;
      }
      return Admission::contradictory(ValenceContradiction{
          ValenceContradiction::Incidence{{IncidenceConstraintInvariantsContradiction::Atom{a, *form}}}});
    }
  }
  if (const auto* typing = std::get_if<ValenceCandidateSource::AtomTyping>(&source_.source))
    return from_source(AtomTypingValence(typing->registry).admit(m),
                       [](const AtomTypingContradiction& c) { return ValenceContradiction::AtomTyping{c}; });
  // Reached only when the source is not AtomTyping; std::get throws if it does not hold Counts
  // either.
  const auto& counts = std::get<ValenceCandidateSource::Counts>(source_.source);
  return from_source(CountsValence(counts.table).admit(m),
                     [](CountingError e) { return ValenceContradiction::Counts{e}; });
}

std::string ValenceContradiction::message() const {
  if (const auto* i = std::get_if<Incidence>(&error)) return i->contradiction.message();
  if (const auto* t = std::get_if<AtomTyping>(&error))
    return fmt::format("no atom-typing match for {} (element {}, charge {})", debug(t->contradiction.atom),
                       t->contradiction.element.symbol(), debug(t->contradiction.charge));
  return std::string(chemistry::message(std::get<Counts>(error).error));
}

}  // namespace vesk::chemistry
