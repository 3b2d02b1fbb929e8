/*
 * Narrows open atoms to the typing patterns they can still match. Atoms that need typing are
 * compared with the registry's patterns for their element, and the meet of the atom's form with
 * each admitted pattern becomes a candidate. The candidates go into a table kept sorted by atom
 * id, which its binary searches rely on. An element that is not a literal makes the whole molecule
 * underdetermined before matching starts, and an atom with no admitted pattern ends the pass as a
 * contradiction. A separate helper reads one field of a form as a number for tie-breaks.
 */
#include "vesk/chemistry/completions.hpp"

#include <algorithm>

#include "atom_facts.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

// Keeps `entries_` ascending with one entry per atom; a second insert for the same atom replaces
// its candidates instead of adding to them.
void AtomCompletions::insert(AtomId atom, AtomCandidates candidates) {
  check(!candidates.empty(), "an empty candidate set is a contradiction, not an entry");
  // Atoms arrive in ascending order from the sources: append in that case.
  if (entries_.empty() || entries_.back().first < atom) {
    entries_.emplace_back(atom, std::move(candidates));
    return;
  }
  const auto pos = std::ranges::lower_bound(entries_, atom, {}, &Item::first);
  if (pos != entries_.end() && pos->first == atom)
    pos->second = std::move(candidates);
  else
    entries_.insert(pos, Item{atom, std::move(candidates)});
}

// Returns nullptr for an atom without an entry. The pointer refers into `entries_`, so it must not
// be held across an insert, which can move the entries.
const AtomCandidates* AtomCompletions::get(AtomId atom) const {
  const auto pos = std::ranges::lower_bound(entries_, atom, {}, &Item::first);
  return pos != entries_.end() && pos->first == atom ? &pos->second : nullptr;
}

void AtomCompletions::debug_fmt(DebugOut& out) const {
  out.raw("{");
  bool first = true;
  for (const auto& [atom, candidates] : entries_) {
    if (!first) out.raw(", ");
    first = false;
    out.value(atom);
    out.raw(": ");
    auto l = out.list();
    for (const auto& c : candidates) l.item(c);
    l.finish();
  }
  out.raw("}");
}

namespace {

// Whether the pattern is admitted for the atom (see AtomTypingValence::admit).
bool admits(const ir::Molecule& m, AtomId a, const ir::AtomForm& form, const ir::AtomForm& pattern,
            bool aromatic_typing) {
  // An atom being typed for its aromatic count accepts only patterns that state a present aromatic
  // valence; others could not supply the open count.
  if (aromatic_typing) {
    const ir::AromaticValenceForm* v = pattern.constraints.aromatic_valence();
    if (v == nullptr || v->kind() != ir::AromaticValenceForm::Kind::Present) return false;
  }
  if (!ir::is_compatible(form, pattern)) return false;
  for (const ir::AtomConstraintForm& c : pattern.constraints) {
    const auto key = ir::key(c);
    // What the molecule knows: the asserted and the derived value (their
    // meet when both exist), else the asserted value under the complete
    // reading; nothing known leaves the entry unchecked.
    const ir::AtomConstraintForm* stated = facts::asserted(m, a, key);
    std::optional<ir::AtomConstraintForm> known = facts::derived(m, a, key);
    // When the asserted and the derived value have no meet, no value is left for the pattern to
    // agree with, so it is refused whatever its own entry says.
    if (stated && known) {
      known = ir::meet(*stated, *known);
      if (!known) return false;
    } else if (stated) {
      known = *stated;
    } else if (!known) {
      known = facts::asserted_complete(m, a, key);
    }
    if (known && !ir::is_compatible(c, *known)) return false;
  }
  return true;
}

}  // namespace

ValenceAdmission<AtomTypingContradiction> AtomTypingValence::admit(const ir::Molecule& m) const {
  using Outcome = ValenceAdmission<AtomTypingContradiction>;
  // This scan over all atoms comes first because the main loop dereferences the literal element
  // without testing it.
  const auto forms = m.atom_forms();
  for (const ir::AtomForm& f : forms)
    if (!f.element.get_if<ir::ElementForm::Lit>()) return {Outcome::Underdetermined{}};

  AtomCompletions completions;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a(static_cast<std::uint32_t>(i));
    const ir::AtomForm& form = forms[i];
    bool aromatic_typing = false;
    // A ground atom has nothing left to choose and gets no entry, so its absence from the table is
    // normal. The exception is one that asserts an aromatic valence with an open count and is not
    // yet in an aromatic system.
    if (ir::is_ground(form)) {
      aromatic_typing = facts::is_aromatic_with_open_count(facts::asserted_aromatic_valence_complete(m, a)) &&
                        !ir::is_in_aromatic_system(m, a);
      if (!aromatic_typing) continue;
    }
    const Element element = form.element.get_if<ir::ElementForm::Lit>()->element;
    const std::optional<std::int64_t> charge = form.charge.as_lit();
    // A literal charge narrows the search to patterns of that charge; with an open charge, the
    // element's patterns are all tried.
    const std::span<const ir::AtomForm> patterns = charge ? registry_->patterns_for_element_and_charge(element, *charge)
                                                          : registry_->patterns_for_element(element);
    AtomCandidates candidates;
    for (const ir::AtomForm& p : patterns) {
      if (!admits(m, a, form, p, aromatic_typing)) continue;
      auto met = ir::meet(form, p);
      check(met.has_value(), "admission implies the meet exists");
      candidates.push_back(std::move(*met));
    }
    // The first atom without a candidate ends the pass, and the entries gathered so far are
    // dropped.
    if (candidates.empty()) return {Outcome::Contradiction{AtomTypingContradiction{a, element, charge}}};
    completions.insert(a, std::move(candidates));
  }
  return {Outcome::Admitted{std::move(completions)}};
}

namespace compare {

// Gives the field's literal value as the rank. Forms must be literal in the field being ranked, or
// the check fails; element and isotope mass have no ordering and end in the stop below.
std::int64_t field_rank(ir::AtomFieldKind kind, const ir::AtomForm& form) {
  auto lit = [](const ir::NumForm& f, const char* msg) {
    const auto v = f.as_lit();
    check(v.has_value(), msg);
    return *v;
  };
  switch (kind) {
    case ir::AtomFieldKind::Charge: return lit(form.charge, "tie-break requires a literal charge");
    case ir::AtomFieldKind::ImplicitHydrogens:
      return lit(form.implicit_hydrogens, "tie-break requires literal implicit hydrogens");
    case ir::AtomFieldKind::LonePairs: return lit(form.lone_pairs, "tie-break requires literal lone pairs");
    case ir::AtomFieldKind::UnpairedElectrons:
      return lit(form.unpaired_electrons.count, "tie-break requires literal unpaired electrons");
    case ir::AtomFieldKind::Element:
    case ir::AtomFieldKind::IsotopeMass: break;
  }
  stopf("no tie-break ordering for {}", ir::enum_name(kind));
}

}  // namespace compare

}  // namespace vesk::chemistry
