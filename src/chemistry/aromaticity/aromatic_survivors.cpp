// The aromaticity selection's second phase: each component's survivors
// filtered by the failure policies and the existing systems, the aromatic
// and valence tie-breaks (numbering-free colours before atom ids), the
// winner applied, and after the last component the final check and the
// result.
#include "aromatic_selection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <array>
#include <limits>
#include <numeric>
#include <tuple>

#include <xxhash.h>

#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/valence/field_edits.hpp"
#include "vesk/chemistry/valence/tie_break.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/split.hpp"

namespace vesk::chemistry {

namespace {

// The restriction order over any list of (atom, …) entries ascending by
// atom, with `form` giving an entry's candidate.
template <class L, class R, class Form>
std::strong_ordering compare_restrictions_by(const L& lhs, const R& rhs, Form form, bool most_saturated) {
  if (!most_saturated || lhs.empty()) return std::strong_ordering::equal;
  using K = ir::AtomFieldKind;
  // Fewer unpaired electrons in total is greater.
  const auto unpaired = [&](const auto& r) {
    std::int64_t sum = 0;
    for (const auto& e : r) sum = wrapping_add(sum, compare::field_rank(K::UnpairedElectrons, form(e)));
    return sum;
  };
  if (const auto c = unpaired(rhs) <=> unpaired(lhs); c != 0) return c;
  // Then the charges (the net nearest zero, the smallest, the fewest, off
  // the carbons): hydrogens are not bought with charges.
  const auto charges = [&](const auto& r) {
    aromatic_selection::ChargeSum sum;
    for (const auto& e : r) {
      const ir::AtomForm& f = form(e);
      const auto* element = f.element.get_if<ir::ElementForm::Lit>();
      sum.add({compare::field_rank(K::Charge, f), element != nullptr && element->element == Element::C});
    }
    return sum.key(true);
  };
  if (const auto c = charges(rhs) <=> charges(lhs); c != 0) return c;
  // Then, at the lowest atom both hold where they differ: more implicit
  // hydrogens, more lone pairs, fewer unpaired electrons.
  for (const auto& e : lhs) {
    const auto it = std::ranges::lower_bound(rhs, e.first, {}, [](const auto& x) { return x.first; });
    if (it == rhs.end() || it->first != e.first) continue;
    if (const auto c = compare::saturation_order(form(e), form(*it)); c != 0) return c;
  }
  return std::strong_ordering::equal;
}

// Whether a constraint is a leaf over the whole molecule (a charge sum
// listing no atoms): every symmetry of the molecule keeps it.
bool over_whole_molecule(const ir::Constraint& c) {
  using MC = ir::MoleculeConstraint;
  const auto* leaf = c.get_if<ir::Constraint::Molecule>();
  if (leaf == nullptr) return false;
  const MC& mc = leaf->constraint;
  if (const auto* s = mc.get_if<MC::ChargeSum>()) return !s->atoms;
  if (const auto* s = mc.get_if<MC::UnpairedElectronCoupling>()) return !s->atoms;
  if (const auto* s = mc.get_if<MC::BondOrderSum>()) return !s->bonds;
  if (const auto* s = mc.get_if<MC::Connected>()) return !s->atoms;
  return false;
}

}  // namespace

std::strong_ordering compare_restrictions(std::span<const std::pair<AtomId, ir::AtomForm>> lhs,
                                          std::span<const std::pair<AtomId, ir::AtomForm>> rhs, bool most_saturated) {
  return compare_restrictions_by(
      lhs, rhs, [](const std::pair<AtomId, ir::AtomForm>& e) -> const ir::AtomForm& { return e.second; },
      most_saturated);
}

namespace aromatic_selection {

std::strong_ordering compare_system_lists(std::span<const PerceivedSystem> a, std::span<const PerceivedSystem> b) {
  return std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](const PerceivedSystem& x, const PerceivedSystem& y) {
        return std::lexicographical_compare_three_way(x.first.begin(), x.first.end(), y.first.begin(), y.first.end());
      });
}

std::pair<std::uint64_t, std::int64_t> electron_totals(std::span<const PerceivedSystem> systems) {
  std::uint64_t members = 0;
  std::int64_t electrons = 0;
  for (const auto& [atoms, form] : systems) {
    members += atoms.size();
    const auto* counts = form.electrons.counts();
    if (!counts) {
      electrons = std::numeric_limits<std::int64_t>::max();
      continue;
    }
    for (std::int64_t c : *counts) {
      if (electrons == std::numeric_limits<std::int64_t>::max()) break;
      if (__builtin_add_overflow(electrons, c, &electrons))
        electrons = c > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
  }
  return {members, electrons};
}

namespace colours {

std::uint64_t mix(std::span<const std::uint64_t> words, std::uint64_t seed) {
  return XXH3_64bits_withSeed(words.data(), words.size() * sizeof(std::uint64_t), seed);
}

std::uint64_t num_word(const ir::NumForm& f) {
  const auto lit = f.as_lit();
  return lit ? static_cast<std::uint64_t>(*lit) : kOpen;
}

void feed_candidate(std::vector<std::uint64_t>& words, const ir::AtomForm& f) {
  words.push_back(num_word(f.implicit_hydrogens));
  words.push_back(num_word(f.lone_pairs));
  words.push_back(num_word(f.charge));
  words.push_back(static_cast<std::uint64_t>(compare::field_rank(ir::AtomFieldKind::UnpairedElectrons, f)));
  const Valence v = candidate_valence(f);
  words.push_back(v ? *v : kOpen);
}

std::uint64_t labelling_bond_colour(const ir::BondForm& f) {
  const std::array<std::uint64_t, 3> words{
      num_word(f.order), static_cast<std::uint64_t>(f.constraints.empty() ? 3 : 0),
      f.constraints.empty() ? 0 : static_cast<std::uint64_t>(f.constraints.aromatic().is_lit())};
  return mix(words, 12) | 1;
}

namespace {

std::uint64_t bond_label(const ir::BondForm& f) {
  const std::array<std::uint64_t, 2> words{
      num_word(f.order), f.constraints.empty()
                             ? 3
                             : static_cast<std::uint64_t>(f.constraints.aromatic().lit_value().value_or(false)) +
                                   (f.constraints.aromatic().is_lit() ? 0 : 2)};
  return mix(words, 1);
}

// The most neighbour entries one refinement reads: past it the colours stay
// as far as they got (still free of the numbering, only coarser).
constexpr std::size_t kRefineBudget = std::size_t{1} << 22;

// A member list written as its members' colours, ascending.
std::vector<std::uint64_t> colour_list(std::span<const AtomId> members, const std::vector<std::uint64_t>& colour) {
  std::vector<std::uint64_t> out;
  out.reserve(members.size());
  for (AtomId a : members) out.push_back(colour[a.index()]);
  std::ranges::sort(out);
  return out;
}

}  // namespace

Refiner::Refiner(const ir::Molecule& m) : m_(m), next_(m.atom_count()) {
  const auto bonds = m.bond_forms();
  labels_.resize(bonds.size());
  for (std::size_t b = 0; b < bonds.size(); ++b) labels_[b] = bond_label(bonds[b]);
}

void Refiner::refine(std::vector<std::uint64_t>& colour, std::span<const AtomId> atoms) {
  std::size_t entries = 0;
  for (AtomId a : atoms)
    for ([[maybe_unused]] const ir::NeighborView nb : m_.neighbors(a)) ++entries;
  std::size_t cells = distinct(colour, atoms);
  for (std::size_t read = 0; cells < atoms.size() && read + entries <= std::max(kRefineBudget, entries);
       read += entries) {
    for (AtomId a : atoms) {
      words_.clear();
      for (const ir::NeighborView nb : m_.neighbors(a))
        words_.push_back(mix(std::array<std::uint64_t, 2>{labels_[nb.bond.index()], colour[nb.atom.index()]}, 2));
      std::ranges::sort(words_);
      words_.push_back(colour[a.index()]);
      next_[a.index()] = mix(words_, 3);
    }
    for (AtomId a : atoms) std::swap(colour[a.index()], next_[a.index()]);
    const std::size_t now = distinct(colour, atoms);
    if (now <= cells) break;
    cells = now;
  }
}

std::size_t Refiner::distinct(const std::vector<std::uint64_t>& colour, std::span<const AtomId> atoms) {
  seen_.clear();
  for (AtomId a : atoms) seen_.push_back(colour[a.index()]);
  std::ranges::sort(seen_);
  return static_cast<std::size_t>(std::unique(seen_.begin(), seen_.end()) - seen_.begin());
}

std::vector<std::vector<std::uint64_t>> colour_systems(std::span<const PerceivedSystem> systems,
                                                       const std::vector<std::uint64_t>& colour) {
  std::vector<std::vector<std::uint64_t>> out;
  out.reserve(systems.size());
  for (const auto& s : systems) out.push_back(colour_list(s.first, colour));
  std::ranges::sort(out);
  return out;
}

}  // namespace colours

// Filters the component's survivors, breaks ties and applies the winner;
// an outcome when the selection ends here.
std::optional<SelectOutcome> Selection::choose(ComponentRun& run) {
  std::vector<Survivor>& s = run.survivors.list();
  const auto holds = [&](const Survivor& sv, AtomId a) {
    return std::ranges::any_of(sv.systems,
                               [&](const PerceivedSystem& p) { return std::ranges::binary_search(p.first, a); });
  };
  // Valence failure: every required atom in one of the survivor's systems
  // (an unwritten survivor was kept only when it has them all).
  if (prune_on_error_ && !run.required.empty() && !run.deferred)
    std::erase_if(s, [&](const Survivor& sv) {
      return !std::ranges::all_of(run.required, [&](AtomId a) { return holds(sv, a); });
    });
  if (s.empty()) return std::nullopt;

  // Existing systems touching the component must be reproduced.
  for (const std::uint32_t e : existing_of_[run.component]) {
    const auto& [id, members] = existing_[e];
    std::erase_if(s, [&](const Survivor& sv) {
      return !std::ranges::any_of(sv.systems, [&](const PerceivedSystem& p) { return p.first == members; });
    });
    if (s.empty()) {
      if (resolver_.aromatic_system_failure == AromaticityFailurePolicy::Error)
        return contradictory({AromaticityInconsistency::UnrealizableSystem{id}});
      return std::nullopt;
    }
  }

  for (const auto& sv : s)
    for (const auto& p : sv.systems)
      for (AtomId a : p.first) covered_[a.index()] = 1;

  const bool dropped_here = apply_electron_tie_break(run);
  // Under Strict the model does not choose where the charges go.
  if (run.charges_open) return std::nullopt;
  run.dropped = dropped_here || run.dropped_worse;
  decide(run);
  return std::nullopt;
}

// The winner of the component's restrictions applied, if there is one; or
// the component set aside (`run.waiting`) until the rings it waits on are
// chosen (see restriction_winner).
void Selection::decide(ComponentRun& run) {
  const std::vector<const IndexRestriction*> distinct = distinct_restrictions(run.survivors.list());
  const IndexRestriction* winner = restriction_winner(distinct, run);
  if (run.waiting) {
    for (Survivor& sv : run.survivors.list()) write_systems(run, sv);
    return;
  }
  if (!winner) return;
  apply_winner(run, *winner, run.dropped, distinct.size() > 1 || run.charges_decided);
}

// Under MinElectronCount, only the survivors with the best electron key
// stay; whether one with other systems was dropped (one apart in its
// charges alone is noted in `run.charges_decided`). Of equal totals the
// smaller systems list is better, compared by colours before member lists.
bool Selection::apply_electron_tie_break(ComponentRun& run) {
  std::vector<Survivor>& s = run.survivors.list();
  if (resolver_.tie_break != AromaticityTieBreak::MinElectronCount) return false;
  check(!s.empty(), "non-empty survivors");
  const bool closed_first = keep_closed_shell_first(s);
  if (!most_saturated_)
    for (const Survivor& sv : s)
      note_charges(run, -reading_key(sv).members, reading_key(sv).charges.net, charges_of(sv.restriction));
  // Less is better: more members, then the charges, then fewer electrons.
  std::vector<ReadingKey> ranks(s.size());
  std::ranges::transform(s, ranks.begin(), [&](const Survivor& sv) { return reading_key(sv); });
  const auto totals = [&](std::size_t i, std::size_t j) { return ranks[i] <=> ranks[j]; };
  std::size_t best = 0;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (totals(i, best) < 0) best = i;
  // Decided before any survivor moves: the kept ones are then closed up
  // in order.
  boost::container::small_vector<char, 16> keep(s.size());
  bool several_lists = false;
  bool dropped_apart = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    keep[i] = totals(i, best) == 0;
    if (!keep[i]) {
      const bool charges_only = ranks[i].members == ranks[best].members && ranks[i].electrons == ranks[best].electrons;
      (charges_only ? run.charges_decided : dropped_apart) = true;
    }
    if (keep[i] && compare_system_lists(s[i].systems, s[best].systems) != 0) several_lists = true;
  }
  if (several_lists) {
    // Each tied survivor's systems in colours, once.
    const auto& colour = base_colours();
    std::vector<std::vector<std::vector<std::uint64_t>>> keys(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
      if (keep[i]) keys[i] = colours::colour_systems(s[i].systems, colour);
    const auto better = [&](std::size_t i, std::size_t j) {
      if (const auto c = keys[i] <=> keys[j]; c != 0) return c < 0;
      return compare_system_lists(s[i].systems, s[j].systems) < 0;
    };
    for (std::size_t i = 0; i < s.size(); ++i)
      if (keep[i] && better(i, best)) best = i;
    // The lists choose between readings that charge the same atoms; where
    // the charges sit is not theirs to choose (the valence tie-break
    // weighs it).
    const auto charged = charges_of(s[best].restriction);
    for (std::size_t i = 0; i < s.size(); ++i)
      if (keep[i] && compare_system_lists(s[i].systems, s[best].systems) != 0 &&
          charges_of(s[i].restriction) == charged) {
        keep[i] = 0;
        dropped_apart = true;
      }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (keep[i]) {
      if (kept != i) s[kept] = std::move(s[i]);
      ++kept;
    }
  s.erase(s.begin() + static_cast<std::ptrdiff_t>(kept), s.end());
  return dropped_apart || closed_first;
}

// Closed shell first: fewer electrons must not buy an unpaired electron.
// When no survivor that leaves every atom closed-shell holds the best
// totals but one exists, only those survivors stay (a written radical,
// which has no closed-shell reading, keeps its unpaired electron);
// whether any was dropped.
bool Selection::keep_closed_shell_first(std::vector<Survivor>& s) const {
  boost::container::small_vector<char, 16> closed(s.size());
  bool any_open = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    closed[i] = !places_unpaired(s[i].restriction);
    any_open = any_open || !closed[i];
  }
  if (!any_open || std::ranges::none_of(closed, [](char c) { return c != 0; })) return false;
  std::vector<ReadingKey> keys(s.size());
  std::ranges::transform(s, keys.begin(), [&](const Survivor& sv) { return reading_key(sv); });
  const ReadingKey best = *std::ranges::min_element(keys);
  for (std::size_t i = 0; i < s.size(); ++i)
    if (closed[i] && keys[i] == best) return false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (closed[i]) {
      if (kept != i) s[kept] = std::move(s[i]);
      ++kept;
    }
  s.erase(s.begin() + static_cast<std::ptrdiff_t>(kept), s.end());
  return true;
}

// Distinct restrictions, in survivor order (found by hash, confirmed by
// equality).
std::vector<const IndexRestriction*> Selection::distinct_restrictions(const std::vector<Survivor>& s) {
  std::vector<const IndexRestriction*> distinct;
  if (s.size() == 1) {
    distinct.push_back(&s.front().restriction);
    return distinct;
  }
  restriction_buckets_.clear();
  for (const auto& sv : s) {
    auto& bucket = restriction_buckets_[restriction_hash(sv.restriction)];
    if (std::ranges::any_of(bucket, [&](std::uint32_t i) { return *distinct[i] == sv.restriction; })) continue;
    bucket.push_back(static_cast<std::uint32_t>(distinct.size()));
    distinct.push_back(&sv.restriction);
  }
  check(!distinct.empty(), "non-empty restrictions");
  return distinct;
}

// The one restriction, or under MostSaturated the unique greatest of
// restrictions over the same atoms; none leaves the component open. The
// atoms are visited by colour (in the context of the survivors' systems
// when they all hold one member list), then by id.
const IndexRestriction* Selection::restriction_winner(const std::vector<const IndexRestriction*>& distinct,
                                                      ComponentRun& run) {
  std::vector<Survivor>& s = run.survivors.list();
  const std::uint32_t comp = run.component;
  if (distinct.size() == 1) return distinct.front();
  if (!most_saturated_) return nullptr;
  const auto same_atoms = [&](const IndexRestriction* r) {
    return std::ranges::equal(*r, *distinct.front(), {}, &IndexRestriction::value_type::first,
                              &IndexRestriction::value_type::first);
  };
  if (!std::ranges::all_of(distinct, same_atoms)) return nullptr;
  const IndexRestriction& first = *distinct.front();
  // Unwritten survivors are written one at a time against the first.
  write_systems(run, s.front());
  const bool one_list = std::ranges::all_of(s, [&](const Survivor& sv) {
    if (sv.unwritten) return compare_system_lists(deferred_systems(run, sv), s.front().systems) == 0;
    return compare_system_lists(sv.systems, s.front().systems) == 0;
  });
  const std::vector<std::uint64_t>* colour = &base_colours();
  if (one_list) {
    // Membership only: the electrons are the restrictions' own.
    for (const auto& [members, form] : s.front().systems)
      for (AtomId a : members) context_word_[a.index()] = members.size() + 1;
    colour = &context_colours(comp);
  }
  std::vector<std::uint32_t> order(first.size());
  std::iota(order.begin(), order.end(), 0U);
  std::ranges::sort(order, [&](std::uint32_t x, std::uint32_t y) {
    const AtomId a = first[x].first, b = first[y].first;
    return std::pair{(*colour)[a.index()], a} < std::pair{(*colour)[b.index()], b};
  });
  // Each position's colour, kept past the context's end.
  std::vector<std::uint64_t> shade(first.size());
  for (std::uint32_t p = 0; p < first.size(); ++p) shade[p] = (*colour)[first[p].first.index()];
  if (one_list) restore_context(comp);
  using K = ir::AtomFieldKind;
  const auto form_of = [&](std::size_t i, std::uint32_t p) -> const ir::AtomForm& {
    const auto& [a, k] = (*distinct[i])[p];
    return (*candidates_[a.index()])[k];
  };
  const auto head = [&](std::size_t i, std::size_t j) {
    // Fewer unpaired electrons in total is greater.
    std::int64_t ui = 0, uj = 0;
    for (std::uint32_t p = 0; p < first.size(); ++p) {
      ui = wrapping_add(ui, compare::field_rank(K::UnpairedElectrons, form_of(i, p)));
      uj = wrapping_add(uj, compare::field_rank(K::UnpairedElectrons, form_of(j, p)));
    }
    if (const auto c = uj <=> ui; c != 0) return c;
    // Then the charges (the net nearest zero, the smallest, the fewest, off
    // the carbons): hydrogens are not bought with charges.
    return charge_key(*distinct[j]) <=> charge_key(*distinct[i]);
  };
  // The atoms of one colour are one class: no numbering-free fact tells
  // them apart, so a class is compared as the set of its candidates, most
  // saturated first, never atom by atom (which would follow the ids).
  std::vector<std::uint32_t> class_end(order.size());
  for (std::size_t p = order.size(); p-- > 0;) {
    const bool last = p + 1 == order.size() || shade[order[p]] != shade[order[p + 1]];
    class_end[p] = last ? static_cast<std::uint32_t>(p + 1) : class_end[p + 1];
  }
  std::vector<const ir::AtomForm*> lhs_class, rhs_class;
  const auto by_saturation = [](const ir::AtomForm* x, const ir::AtomForm* y) {
    return compare::saturation_order(*x, *y) > 0;
  };
  const auto compare = [&](std::size_t i, std::size_t j) {
    if (const auto c = head(i, j); c != 0) return c;
    // Then, class by class in colour order: more implicit hydrogens, more
    // lone pairs, fewer unpaired electrons.
    for (std::size_t p = 0; p < order.size(); p = class_end[p]) {
      lhs_class.clear();
      rhs_class.clear();
      for (std::size_t q = p; q < class_end[p]; ++q) {
        lhs_class.push_back(&form_of(i, order[q]));
        rhs_class.push_back(&form_of(j, order[q]));
      }
      std::ranges::sort(lhs_class, by_saturation);
      std::ranges::sort(rhs_class, by_saturation);
      for (std::size_t q = 0; q < lhs_class.size(); ++q)
        if (const auto c = compare::saturation_order(*lhs_class[q], *rhs_class[q]); c != 0) return c;
    }
    return std::strong_ordering::equal;
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < distinct.size(); ++i)
    if (compare(i, best) >= 0) best = i;
  // Tied: equal in every part, or equal in the charges yet placing them on
  // other atoms (the hydrogens decide only between readings that charge the
  // same atoms).
  std::vector<std::size_t> tied;
  const auto charged = charges_of(*distinct[best]);
  for (std::size_t i = 0; i < distinct.size(); ++i)
    if (i != best && (compare(i, best) == 0 || (head(i, best) == 0 && charges_of(*distinct[i]) != charged)))
      tied.push_back(i);
  if (tied.empty()) return distinct[best];
  // Equally good restrictions that a symmetry of the molecule exchanges
  // (whichever nitrogen of an imidazolium holds the charge) give one
  // molecule, and the best stands for them all. The component's colours,
  // refined with each restriction's candidates, must then be the same; the
  // molecules with the candidates written decide. The readings are
  // compared completed, not as drawn: an atom outside the
  // restriction takes the candidate it will take (the one an earlier tie
  // picked, the only one, or the one MostSaturated prefers to all others),
  // so that a value written on it that every reading holds (a methyl's
  // "#c0") tells no readings apart. Another ring's choice not yet made
  // stays as drawn.
  std::vector<char> in_first(n_, 0);
  for (const auto& [a, k] : first) in_first[a.index()] = 1;
  const auto complete = [](const ir::AtomForm& f) {
    return f.charge.as_lit() && f.implicit_hydrogens.as_lit() && f.lone_pairs.as_lit() &&
           f.unpaired_electrons.count.as_lit();
  };
  const auto completed = [&](AtomId a) -> const ir::AtomForm* {
    const AtomCandidates* list = state_.completions.get(a);
    if (list == nullptr || in_first[a.index()] != 0 || !std::ranges::all_of(*list, complete)) return nullptr;
    if (!picked_.empty() && picked_[a.index()] != 0) return &list->front();
    if (charged_aromatic_choice(*list)) return nullptr;
    const std::uint32_t k = most_saturated_choice(*list);
    return k == kOpenChoice ? nullptr : &(*list)[k];
  };
  const auto key = [&](std::size_t i) {
    std::vector<std::uint64_t> words;
    for (AtomId a : component(comp))
      if (const ir::AtomForm* f = completed(a)) {
        words.clear();
        colours::feed_candidate(words, *f);
        context_word_[a.index()] = colours::mix(words, 7);
      }
    for (const auto& [a, k] : *distinct[i]) {
      words.clear();
      colours::feed_candidate(words, (*candidates_[a.index()])[k]);
      context_word_[a.index()] = colours::mix(words, 7);
    }
    const auto& colour = context_colours(comp);
    std::vector<std::uint64_t> out;
    for (AtomId a : component(comp)) out.push_back(colour[a.index()]);
    restore_context(comp);
    std::ranges::sort(out);
    return out;
  };
  // The molecules differ only in the component holding the restrictions'
  // atoms, and the rest is the same in both: they are one molecule when
  // that component, written with each restriction and with the picks
  // earlier ties made, is one (a symmetry that exchanges the readings by
  // moving a ring already picked exchanges other molecules: the two
  // imidazolium rings of a cyclophane, their charges syn or anti).
  const ir::Molecule& piece = piece_holding(first.front().first);
  const std::uint32_t piece_index = piece_of_[first.front().first.index()].first;
  const auto written = [&](std::size_t i) -> std::optional<ir::Molecule> {
    ir::Edits edits;
    const auto forms = piece.atom_forms();
    for (const auto& [local, source] : piece_sources_[piece_index])
      if (const ir::AtomForm* f = completed(source))
        detail::set_atom_fields(edits, ir::AtomHandle::id(local), forms[local.index()], *f);
    for (const auto& [a, k] : *distinct[i]) {
      const AtomId at = piece_of_[a.index()].second;
      detail::set_atom_fields(edits, ir::AtomHandle::id(at), forms[at.index()], (*candidates_[a.index()])[k]);
    }
    auto applied = ir::MoleculeEditor(piece.shared_handles()).apply(std::move(edits));
    if (!applied) return std::nullopt;
    return std::move(*applied).build();
  };
  const auto exchanged = [&] {
    const std::vector<std::uint64_t> mine = key(best);
    if (!std::ranges::all_of(tied, [&](std::size_t i) { return key(i) == mine; })) return false;
    const std::optional<ir::Molecule> one = written(best);
    if (!one) return false;
    return std::ranges::all_of(tied, [&](std::size_t i) {
      const std::optional<ir::Molecule> other = written(i);
      return other && ir::canonical_eq(*one, *other, false);
    });
  };
  if (!exchanged()) {
    // Another ring of the molecule whose choice is still to come may be
    // what tells the readings apart only as drawn (a "#c0" written on one
    // of its atoms): the component waits until the others are chosen.
    run.waiting = !run.last_chance && std::ranges::any_of(piece_sources_[piece_index], [&](const auto& ids) {
      const AtomId a = ids.second;
      const std::uint32_t c = component_of_[a.index()];
      const AtomCandidates* list = state_.completions.get(a);
      return c != kNone && c > comp && list != nullptr && charged_aromatic_choice(*list);
    });
    // Left open, the readings are noted, when all of them were read: the
    // rest of the molecule may tell them apart. Of a search's best cell,
    // every reading of the best charges is noted, whichever of them came
    // out best here (that follows the numbering where their hydrogens
    // differ): the rest of the molecule ranks their hydrogens too.
    if (!run.waiting && (!run.searched || run.cell_read)) {
      auto& tie = state_.open_ties.emplace_back();
      const auto note = [&](std::size_t i) {
        auto& reading = tie.emplace_back();
        for (const auto& [a, k] : *distinct[i]) reading.emplace_back(a, (*candidates_[a.index()])[k]);
      };
      if (run.searched) {
        for (std::size_t i = 0; i < distinct.size(); ++i)
          if (head(i, best) == 0) note(i);
      } else {
        for (const std::size_t i : tied) note(i);
        note(best);
      }
    }
    return nullptr;
  }
  // The pick among readings a symmetry exchanges is written for the ties
  // that follow; a reading that won alone needs no writing, as every
  // symmetry keeps it.
  if (picked_.empty()) picked_.assign(n_, 0);
  for (const auto& [a, k] : *distinct[best]) picked_[a.index()] = 1;
  return distinct[best];
}

// The component of the molecule holding atom `a`. A constraint over the
// whole molecule joins no atoms here: every symmetry keeps it, so it tells
// no two readings apart, and copies joined by it are compared one by one.
const ir::Molecule& Selection::piece_holding(AtomId a) {
  if (piece_of_.empty()) {
    piece_of_.resize(n_);
    ir::Molecule parted = m_;
    std::erase_if(parted.constraints_mut().entries_mut(), over_whole_molecule);
    for (auto& [piece, ids] : ir::split(parted)) {
      auto& sources = piece_sources_.emplace_back();
      for (const auto& [local, source] : ids.atoms.matched_pairs()) {
        piece_of_[source.index()] = {static_cast<std::uint32_t>(pieces_.size()), local};
        sources.emplace_back(local, source);
      }
      pieces_.push_back(std::move(piece));
    }
  }
  return pieces_[piece_of_[a.index()].first];
}

// The survivor holding the winner with the smallest systems gives the
// selected systems (by colours in the context of the winner, then by
// member lists; of equal ones the first); the winner's atoms are narrowed
// to their candidate. The survivors' systems are not read again: the
// pick's move out.
void Selection::apply_winner(ComponentRun& run, const IndexRestriction& winner, bool dropped, bool several) {
  std::vector<Survivor>& s = run.survivors.list();
  const std::uint32_t comp = run.component;
  std::vector<std::size_t> holders;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i].restriction == winner) holders.push_back(i);
  check(!holders.empty(), "winner restriction present");
  for (std::size_t i : holders) write_systems(run, s[i]);
  std::size_t pick = holders.front();
  const bool differ = std::ranges::any_of(
      holders, [&](std::size_t i) { return compare_system_lists(s[i].systems, s[pick].systems) != 0; });
  if (differ) {
    std::vector<std::uint64_t> words;
    for (const auto& [a, k] : winner) {
      words.clear();
      colours::feed_candidate(words, (*candidates_[a.index()])[k]);
      context_word_[a.index()] = colours::mix(words, 6);
    }
    const auto& colour = context_colours(comp);
    std::vector<std::vector<std::vector<std::uint64_t>>> keys(s.size());
    for (std::size_t i : holders) keys[i] = colours::colour_systems(s[i].systems, colour);
    restore_context(comp);
    for (std::size_t i : holders) {
      auto order = keys[i] <=> keys[pick];
      if (order == 0) order = compare_system_lists(s[i].systems, s[pick].systems);
      if (order < 0) pick = i;
    }
  }
  for (auto& p : s[pick].systems) {
    if (dropped) tie_atoms_.insert(tie_atoms_.end(), p.first.begin(), p.first.end());
    selected_.push_back(std::move(p));
  }
  for (const auto& [a, k] : winner) {
    const AtomCandidates& list = *candidates_[a.index()];
    if (several && list.size() > 1) tie_atoms_.push_back(a);
    AtomCandidates one{list[k]};
    narrowed_.emplace_back(a, *state_.completions.get(a));
    state_.completions.insert(a, std::move(one));
    lookup_[a.index()] = candidate_valence(state_.completions.get(a)->front());
    choice_[a.index()] = kNone;
  }
  // The candidate pointers into the completions stay valid: insert replaces
  // lists in place for atoms already present.
  for (const auto& [a, k] : winner) candidates_[a.index()] = state_.completions.get(a);
}

// The numbering-free colours of the molecule's atoms, from their own forms
// (not their candidates, which earlier components narrow), refined once
// when a tie first needs them.
const std::vector<std::uint64_t>& Selection::base_colours() {
  if (base_colour_.size() == n_ && colours_ready_) return base_colour_;
  base_colour_.resize(n_);
  const auto forms = m_.atom_forms();
  std::vector<std::uint64_t> words;
  for (std::size_t i = 0; i < n_; ++i) {
    const ir::AtomForm& f = forms[i];
    words.clear();
    const auto* element = f.element.get_if<ir::ElementForm::Lit>();
    words.push_back(element ? element->element.atomic_number() : colours::kOpen);
    // A neutral charge written reads as one left open: writing a value the
    // answer takes anyway must not reorder the atoms, and so change the
    // answer.
    const auto charge = f.charge.as_lit();
    words.push_back(charge && *charge != 0 ? static_cast<std::uint64_t>(*charge) : colours::kOpen);
    // So does a written hydrogen count or lone pair count: the order of the
    // atoms is the skeleton's, whatever values the text writes.
    words.push_back(colours::kOpen);
    words.push_back(colours::kOpen);
    const Valence own = own_valence(m_, AtomId::from_index(i));
    words.push_back(own ? *own : colours::kOpen);
    words.push_back(declares_aromatic(f));
    base_colour_[i] = colours::mix(words);
  }
  // Refined within each component of the bonds: a component's colours do
  // not hang on what lies beside it, so a copy of a component breaks its
  // ties as the component alone does.
  graph::UnionFind joined = graph::UnionFind::new_(n_);
  for (const auto& [u, v] : m_.graph().record().edges) joined.union_(u.index(), v.index());
  std::vector<std::uint32_t> start(n_ + 1, 0);
  for (std::size_t i = 0; i < n_; ++i) ++start[joined.find(i) + 1];
  for (std::size_t i = 0; i < n_; ++i) start[i + 1] += start[i];
  std::vector<AtomId> grouped(n_);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < n_; ++i) grouped[fill[joined.find(i)]++] = AtomId::from_index(i);
  for (std::size_t r = 0; r < n_; ++r)
    if (start[r + 1] > start[r])
      refiner().refine(base_colour_, std::span(grouped).subspan(start[r], start[r + 1] - start[r]));
  context_colour_ = base_colour_;
  context_word_.assign(n_, 0);
  colours_ready_ = true;
  return base_colour_;
}

colours::Refiner& Selection::refiner() {
  if (!refiner_) refiner_.emplace(m_);
  return *refiner_;
}

// The base colours refined further inside component c from the words set
// in context_word_ for its atoms; restore_context(c) clears both.
const std::vector<std::uint64_t>& Selection::context_colours(std::uint32_t c) {
  (void)base_colours();
  for (AtomId a : component(c))
    context_colour_[a.index()] =
        colours::mix(std::array<std::uint64_t, 2>{base_colour_[a.index()], context_word_[a.index()]}, 4);
  refiner().refine(context_colour_, component(c));
  return context_colour_;
}

void Selection::restore_context(std::uint32_t c) {
  for (AtomId a : component(c)) {
    context_colour_[a.index()] = base_colour_[a.index()];
    context_word_[a.index()] = 0;
  }
}

// An atom outside every selected outcome whose candidates all declare an
// aromatic valence.
std::optional<SelectOutcome> Selection::final_check() const {
  if (!prune_on_error_) return std::nullopt;
  for (const auto& [a, list] : state_.completions.iter())
    if (!covered_[a.index()] && std::ranges::all_of(list, declares_aromatic))
      return contradictory({AromaticityInconsistency::InvalidAromaticValence{a}});
  return std::nullopt;
}

SelectOutcome Selection::assemble() {
  for (auto& p : selected_) state_.aromatic_systems.push_back(std::move(p));
  auto& ties = state_.tie_breaks;
  ties.insert(ties.end(), tie_atoms_.begin(), tie_atoms_.end());
  std::ranges::sort(ties);
  ties.erase(std::unique(ties.begin(), ties.end()), ties.end());
  return determined(std::move(state_));
}

}  // namespace aromatic_selection

}  // namespace vesk::chemistry
