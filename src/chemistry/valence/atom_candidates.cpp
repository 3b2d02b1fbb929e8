// Candidate lists of open atoms, and the ranks and orders that tell
// candidates apart.

#include "vesk/chemistry/valence/atom_candidates.hpp"

#include <algorithm>

#include "vesk/base/stop.hpp"

namespace vesk::chemistry {

// Keeps entries_ in strictly ascending atom order with one entry per atom, which the binary
// searches here and in get rely on. Inserting an atom again replaces its candidates and does not
// merge them.
void AtomCompletions::insert(AtomId atom, AtomCandidates candidates) {
  check(!candidates.empty(), "an empty candidate set is a contradiction, not an entry");
  // Atoms arrive in ascending order from the sources: append in that case.
  if (entries_.empty() || entries_.back().first < atom) {
    entries_.emplace_back(atom, std::move(candidates));
    return;
  }
  // Reached only when the atom is not past the last entry. With entries for atoms 1 and 4,
  // inserting 3 places it before 4, and inserting 4 overwrites that entry.
  const auto pos = std::ranges::lower_bound(entries_, atom, {}, &Item::first);
  if (pos != entries_.end() && pos->first == atom)
    pos->second = std::move(candidates);
  else
    entries_.insert(pos, Item{atom, std::move(candidates)});
}

// Null means the atom has no entry, which can't be confused with an empty set because insert
// refuses those. The pointer refers into entries_, so don't hold it across an insert.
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

// Empty in three cases: no aromatic valence constraint, a constraint form without a count, or a
// count that is not a literal.
std::optional<std::int64_t> declared_aromatic_valence(const ir::AtomForm& f) {
  const ir::AromaticValenceForm* v = f.constraints.empty() ? nullptr : f.constraints.aromatic_valence();
  const ir::NumForm* count = v != nullptr ? v->count() : nullptr;
  return count != nullptr ? count->as_lit() : std::nullopt;
}

namespace compare {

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
  // Element and isotope mass have no rank, so asking for one stops the program.
  stopf("no tie-break ordering for {}", ir::enum_name(kind));
}

// The greater form has more hydrogens, then more lone pairs, then fewer unpaired electrons. Charge
// is not compared, so forms that differ may still come out equal.
std::strong_ordering saturation_order(const ir::AtomForm& a, const ir::AtomForm& b) {
  using K = ir::AtomFieldKind;
  if (const auto c = field_rank(K::ImplicitHydrogens, a) <=> field_rank(K::ImplicitHydrogens, b); c != 0) return c;
  if (const auto c = field_rank(K::LonePairs, a) <=> field_rank(K::LonePairs, b); c != 0) return c;
  // The operands are swapped so that fewer unpaired electrons rank higher: with 0 in a and 2 in b,
  // 2 <=> 0 makes a the greater.
  return field_rank(K::UnpairedElectrons, b) <=> field_rank(K::UnpairedElectrons, a);
}

}  // namespace compare

}  // namespace vesk::chemistry
