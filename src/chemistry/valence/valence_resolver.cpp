// Valence admission: incidence check of the valence-like constraints, then
// the candidate source.

#include "vesk/chemistry/valence/valence_resolver.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vesk/chemistry/constraints/validate_internal.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry {

namespace {

using Admission = Solution<ResolveState, ValenceContradiction>;

// The source's outcome as the resolver's; the completions are moved, not
// copied.
template <class C>
Admission from_source(ValenceAdmission<C>&& a, auto&& wrap) {
  switch (a.kind()) {
    case ValenceAdmission<C>::Kind::Admitted:
      return Admission::determined(
          ResolveState{{}, {}, std::move(std::get<typename ValenceAdmission<C>::Admitted>(a.outcome).completions)});
    case ValenceAdmission<C>::Kind::Underdetermined: return Admission::underdetermined(ResolveState{});
    case ValenceAdmission<C>::Kind::Contradiction: break;
  }
  return Admission::contradictory(ValenceContradiction{wrap(*a.contradiction())});
}

// The first atom, in id order, whose counting fails with `error`, named
// with the element whose entry the table lacks where one is expected; an
// atom the aromatic count fails for is named only then (a metal written
// aromatic has no entry in any table).
std::optional<ValenceContradiction::UnplacedAtom> unplaced_atom(const ir::Molecule& m, const ValenceTable& table,
                                                                CountingError error) {
  const auto forms = m.atom_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const ir::AtomForm& form = forms[i];
    const auto* element = form.element.get_if<ir::ElementForm::Lit>();
    const auto charge = form.charge.as_lit();
    if (!element || !charge || ir::is_ground(form)) continue;
    const AtomId a = AtomId::from_index(i);
    const auto valence = ir::valence(m, a).as_lit();
    if (!valence) continue;
    const CountsInput input = CountsInput::for_molecule_atom(m, a);
    const auto counted = CountsValence::candidate_states(table, form, input);
    if (counted || counted.error() != error) continue;
    const std::optional<Element> no_entry = missing_entry(table, element->element, *charge, input.accepted_pairs);
    if (error == CountingError::AromaticValenceUnspecified && !no_entry) return std::nullopt;
    return ValenceContradiction::UnplacedAtom{a,
                                              element->element,
                                              *charge,
                                              *valence,
                                              form.implicit_hydrogens.as_lit().value_or(0),
                                              ir::degree(m, a).as_lit(),
                                              no_entry};
  }
  return std::nullopt;
}

// The incidence check of the valence-like constraints: the outcome of the
// first atom, in id order, whose constraint is not satisfied, or none.
std::optional<Admission> incidence(const ir::Molecule& m) {
  using AKind = ir::AtomConstraintFamily::Kind;
  static constexpr std::array<AKind, 3> keys = {AKind::Valence, AKind::DonatedPairs, AKind::AcceptedPairs};
  const auto forms = m.atom_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // Most atoms hold none of the three kinds (or no constraint at all): one
    // look at the entries instead of a search per kind.
    if (std::ranges::none_of(forms[i].constraints, [](const ir::AtomConstraintForm& x) {
          return std::ranges::find(keys, x.kind()) != keys.end();
        }))
      continue;
    const AtomId a = AtomId::from_index(i);
    for (const AKind k : keys) {
      const ir::AtomConstraintForm* form = forms[i].constraints.get(ir::AtomConstraintKey(k));
      if (form == nullptr) continue;
      switch (detail::atom_verdict(m, a, *form, true)) {
        case detail::Verdict::Satisfied: continue;
        case detail::Verdict::Undetermined: return Admission::underdetermined(ResolveState{});
        case detail::Verdict::Violated: break;
      }
      return Admission::contradictory(ValenceContradiction{
          ValenceContradiction::Incidence{{IncidenceConstraintInvariantsContradiction::Atom{a, *form}}}});
    }
  }
  return std::nullopt;
}

}  // namespace

Admission ValenceResolver::admit(const ir::Molecule& m) const {
  if (const auto* typing = std::get_if<ValenceCandidateSource::AtomTyping>(&source_.source)) {
    if (auto failed = incidence(m)) return std::move(*failed);
    return from_source(AtomTypingValence(typing->registry).admit(m),
                       [](const AtomTypingContradiction& c) { return ValenceContradiction::AtomTyping{c}; });
  }
  // The counts source runs first and says whether any atom holds one of the
  // constraints the incidence check reads: with none (the common case) the
  // check has nothing to find. Its outcome comes first whenever it fails.
  const auto& counts = std::get<ValenceCandidateSource::Counts>(source_.source);
  bool constrained = true;
  auto counted = CountsValence(counts.table).admit(m, constrained);
  if (constrained)
    if (auto failed = incidence(m)) return std::move(*failed);
  return from_source(std::move(counted), [&](CountingError e) {
    return ValenceContradiction::Counts{e, unplaced_atom(m, *counts.table, e)};
  });
}

std::string ValenceContradiction::message() const {
  if (const auto* i = std::get_if<Incidence>(&error)) return i->contradiction.message();
  if (const auto* t = std::get_if<AtomTyping>(&error))
    return fmt::format("no atom-typing match for {} (element {}, charge {})", debug(t->contradiction.atom),
                       t->contradiction.element.symbol(), debug(t->contradiction.charge));
  const Counts& c = std::get<Counts>(error);
  if (c.unplaced && c.unplaced->no_entry) {
    const UnplacedAtom& u = *c.unplaced;
    return fmt::format("{} for {} (element {}, charge {}): the valence table has no entry for {}{}",
                       chemistry::message(c.error), debug(u.atom), u.element.symbol(), u.charge, u.no_entry->symbol(),
                       *u.no_entry == u.element ? "" : ", whose electron count it has");
  }
  if (c.unplaced) {
    const UnplacedAtom& u = *c.unplaced;
    // "5 bonds" where every bond is single; a double bond is not two bonds.
    const std::string bonds = u.bonds && *u.bonds != u.valence ? fmt::format("{} bond{} of total order {}", *u.bonds,
                                                                             *u.bonds == 1 ? "" : "s", u.valence)
                                                               : fmt::format("{} bonds", u.valence);
    return fmt::format(
        "{} for {} (element {}, charge {}): the valence table has no state for {}{}", chemistry::message(c.error),
        debug(u.atom), u.element.symbol(), u.charge, bonds,
        u.hydrogens > 0 ? fmt::format(" and {} hydrogen{}", u.hydrogens, u.hydrogens == 1 ? "" : "s") : "");
  }
  return std::string(chemistry::message(c.error));
}

}  // namespace vesk::chemistry
