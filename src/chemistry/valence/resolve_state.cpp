// The state and report every step of the resolver shares: the report of a
// state, the text of a report and of the reason an atom stays open.

#include "vesk/chemistry/valence/resolve_state.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vesk::chemistry {

// Turns the resolver's working state into the report its caller gets, and that report into one
// line of text. to_report copies the state and drops the completion entries that leave no choice;
// describe then walks the two lists of the report side by side, taking the wording from
// candidate_differences and message. Nothing here sorts: left_open is passed on in the order the
// state holds it, so the steps that fill it must keep it ascending by atom for describe to name
// each atom once.
std::string_view message(OpenReason reason) {
  switch (reason) {
    case OpenReason::Element: return "its element is not given";
    case OpenReason::Charge: return "its charge is not given";
    case OpenReason::BondOrder: return "the order of one of its bonds is not given";
    case OpenReason::Incidence: return "its bonds do not decide the valence it asserts";
    case OpenReason::StereoCentre: return "its stereo configuration is not given";
    case OpenReason::StereoBond: return "the cis/trans configuration of one of its bonds is not given";
    case OpenReason::Unsettled: return "one of its fields stays open";
    case OpenReason::HeldOpen: return "a bond, aromatic system or stereo centre at it stays open";
    case OpenReason::AromaticBudget:
      return "its ring system has more aromatic readings than the aromatic selection tries (4096)";
    case OpenReason::RingBudget: return "the ring search stopped at its budget before listing its rings";
    case OpenReason::UnionBudget: return "the search for unions of its rings stopped at its budget";
    case OpenReason::HmoBudget: return "the molecular-orbital calculation of its pi system stopped at its budget";
    case OpenReason::ClarBudget: return "the Clar sextet search of its ring system stopped at its budget";
    case OpenReason::ChargeBudget: return "the choice of charges stopped at its budget";
    case OpenReason::ChargeSum: return "no completion tried meets a charge sum over it";
    case OpenReason::AromaticWork: return "the aromatic selection stopped at its budget of work";
    case OpenReason::Unpaired: return "its aromatic system's one-electron atoms do not pair up along its bonds";
    // Leaves the switch for the return below it, so every path returns a text; a reason added
    // without a case of its own would get this one's.
    case OpenReason::OddElectrons: break;
  }
  return "its aromatic system holds an odd number of pi electrons and no unpaired electron";
}

ResolveReport ResolveState::to_report() const {
  ResolveReport report{tie_breaks, {}, left_open};
  // An entry with a single candidate is settled, and an empty one has nothing to show, so neither
  // is copied.
  for (const auto& [atom, candidates] : completions.iter())
    if (candidates.size() >= 2) report.unresolved.insert(atom, candidates);
  return report;
}

std::string candidate_differences(const AtomCandidates& candidates) {
  std::vector<std::string_view> fields;
  // front() needs a non-empty list; an empty one skips the comparison and ends as "form".
  if (!candidates.empty()) {
    const ir::AtomForm& first = candidates.front();
    // Comparing with the first candidate is enough: if all equal it, they equal one another.
    const auto differs = [&](auto field) {
      return std::ranges::any_of(candidates, [&](const ir::AtomForm& c) { return !(field(c) == field(first)); });
    };
    if (differs([](const ir::AtomForm& c) { return c.element; })) fields.push_back("element");
    if (differs([](const ir::AtomForm& c) { return c.isotope_mass; })) fields.push_back("isotope");
    if (differs([](const ir::AtomForm& c) { return c.charge; })) fields.push_back("charge");
    if (differs([](const ir::AtomForm& c) { return c.implicit_hydrogens; })) fields.push_back("implicit hydrogens");
    if (differs([](const ir::AtomForm& c) { return c.lone_pairs; })) fields.push_back("lone pairs");
    if (differs([](const ir::AtomForm& c) { return c.unpaired_electrons; })) fields.push_back("unpaired electrons");
    if (differs([](const ir::AtomForm& c) { return c.constraints; })) fields.push_back("constraints");
  }
  // Candidates with charges 0 and 1 and hydrogens 3 and 4, otherwise equal, give "charge, implicit
  // hydrogens".
  std::string what = fields.empty() ? std::string("form") : std::string(fields.front());
  for (std::size_t k = 1; k < fields.size(); ++k) (what += ", ") += fields[k];
  return what;
}

std::string ResolveReport::describe() const {
  std::string out;
  const auto entries = unresolved.iter();
  std::size_t u = 0;
  std::size_t o = 0;
  // Merges two ascending lists: with unresolved atoms 3 and 5 and left_open atoms 3 and 4, the
  // passes name 3 (from both), 4, then 5.
  while (u < entries.size() || o < left_open.size()) {
    // The end of left_open is tested first, so neither list is read past its end; the loop
    // condition guarantees that the other still has an entry.
    const AtomId atom = o == left_open.size() || (u < entries.size() && entries[u].first <= left_open[o].atom)
                            ? entries[u].first
                            : left_open[o].atom;
    if (!out.empty()) out += "; ";
    out += fmt::format("atom {}: ", atom.value);
    bool first = true;
    if (u < entries.size() && entries[u].first == atom) {
      out += fmt::format("{} candidates, differing in {}", entries[u].second.size(),
                         candidate_differences(entries[u].second));
      first = false;
      ++u;
    }
    // Takes all reasons of this atom in one go; `first` is already false when candidates were
    // written, so a comma separates them from the reasons.
    for (; o < left_open.size() && left_open[o].atom == atom; ++o) {
      if (!first) out += ", ";
      out += message(left_open[o].reason);
      first = false;
    }
  }
  return out;
}

}  // namespace vesk::chemistry
