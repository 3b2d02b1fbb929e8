#include "vesk/chemistry/aromaticity_resolver.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>
#include <boost/container/small_vector.hpp>

#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry {

namespace {

using Valence = std::optional<std::uint8_t>;
using F = ir::AtomConstraintForm;

// The greatest number of combinations one component may enumerate.
constexpr std::uint64_t kBudget = 4096;

Valence valence_of_count(const ir::NumForm* count) {
  if (!count) return std::nullopt;
  const auto lit = count->as_lit();
  if (!lit || *lit < 0 || *lit >= 256) return std::nullopt;
  return static_cast<std::uint8_t>(*lit);
}

const ir::AromaticValenceForm* aromatic_entry(const ir::AtomForm& f) {
  return f.constraints.empty() ? nullptr : f.constraints.aromatic_valence();
}

bool declares_aromatic(const ir::AtomForm& f) {
  const auto* v = aromatic_entry(f);
  return v && v->kind() == ir::AromaticValenceForm::Kind::Present;
}

// The aromatic valence of a candidate: its literal Aromatic count below 256.
Valence candidate_valence(const ir::AtomForm& f) {
  const auto* v = aromatic_entry(f);
  return v ? valence_of_count(v->count()) : std::nullopt;
}

// The atom's own aromatic valence: its Aromatic count, none for NotAromatic
// or another count, else its entry in the system holding it. An atom that
// no system holds and that asserts no count takes no part (none), as a
// candidate without a count does: read as 0 it would join every ring union
// with no electrons, and a resolved molecule (benzene fused to a saturated
// ring) could not be resolved again.
Valence own_valence(const ir::Molecule& m, AtomId a) {
  if (const auto* v = aromatic_entry(m.atom_forms()[a.index()])) {
    switch (v->kind()) {
      case ir::AromaticValenceForm::Kind::Present: return valence_of_count(v->count());
      case ir::AromaticValenceForm::Kind::Absent: return std::nullopt;
      case ir::AromaticValenceForm::Kind::Undetermined: break;
    }
  }
  if (!m.atom(a).is_in_aromatic_system()) return std::nullopt;
  const ir::NumForm av = ir::aromatic_valence(m, a);
  return valence_of_count(&av);
}

// Whether anything in the molecule speaks of aromaticity.
bool mentions_aromaticity(const ir::Molecule& m) {
  if (m.aromatic_system_count() != 0) return true;
  for (const auto& f : m.atom_forms())
    if (declares_aromatic(f)) return true;
  for (const auto& b : m.bond_forms())
    if (!b.constraints.empty() && b.constraints.aromatic().lit_value() == true) return true;
  for (const auto& d : m.dative_bonds().forms())
    if (!d.constraints.empty() && d.constraints.aromatic().lit_value() == true) return true;
  return false;
}

// Member lists compared element by element, a proper prefix first.
std::strong_ordering compare_system_lists(std::span<const PerceivedSystem> a, std::span<const PerceivedSystem> b) {
  return std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](const PerceivedSystem& x, const PerceivedSystem& y) {
        return std::lexicographical_compare_three_way(x.first.begin(), x.first.end(), y.first.begin(), y.first.end());
      });
}

// The electron key of a survivor: more members, then fewer electrons, then
// the smaller member lists is better. Returns less when `a` is better.
std::strong_ordering compare_electron_keys(std::span<const PerceivedSystem> a, std::span<const PerceivedSystem> b) {
  const auto totals = [](std::span<const PerceivedSystem> s) {
    std::uint64_t members = 0;
    std::int64_t electrons = 0;
    for (const auto& [atoms, form] : s) {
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
    return std::pair{members, electrons};
  };
  const auto [ma, ea] = totals(a);
  const auto [mb, eb] = totals(b);
  if (ma != mb) return mb <=> ma;
  if (ea != eb) return ea <=> eb;
  return compare_system_lists(a, b);
}

// A survivor with its restriction as (atom, candidate index) pairs; the
// index is the first candidate of the atom with an equal form, so equal
// restrictions have equal pairs.
using IndexRestriction = std::vector<std::pair<AtomId, std::uint32_t>>;
static_assert(sizeof(IndexRestriction::value_type) == 8, "restriction pairs hash as their bytes");

struct Survivor {
  IndexRestriction restriction;
  std::vector<PerceivedSystem> systems;
  friend bool operator==(const Survivor&, const Survivor&) = default;
};

std::uint64_t restriction_hash(const IndexRestriction& r) {
  return XXH3_64bits(r.data(), r.size() * sizeof(IndexRestriction::value_type));
}

std::uint64_t survivor_hash(const Survivor& s) {
  std::uint64_t h = restriction_hash(s.restriction);
  for (const auto& [atoms, form] : s.systems) {
    h = XXH3_64bits_withSeed(atoms.data(), atoms.size() * sizeof(AtomId), h + atoms.size());
    if (const auto* c = form.electrons.counts())
      h = XXH3_64bits_withSeed(c->data(), c->size() * sizeof(std::int64_t), h);
  }
  return h;
}

// Survivors in the order found, without repeats (found by hash, confirmed
// by equality).
class SurvivorList {
 public:
  void add(Survivor s) {
    const std::uint64_t h = survivor_hash(s);
    auto& bucket = by_hash_[h];
    for (std::uint32_t i : bucket)
      if (list_[i] == s) return;
    bucket.push_back(static_cast<std::uint32_t>(list_.size()));
    list_.push_back(std::move(s));
  }
  std::vector<Survivor>& list() { return list_; }

 private:
  std::vector<Survivor> list_;
  std::unordered_map<std::uint64_t, boost::container::small_vector<std::uint32_t, 1>> by_hash_;
};

AromaticitySelection determined(ResolveState s) { return AromaticitySelection::determined(std::move(s)); }
AromaticitySelection underdetermined(ResolveState s) { return AromaticitySelection::underdetermined(std::move(s)); }
AromaticitySelection contradictory(AromaticityInconsistency i) {
  return AromaticitySelection::contradictory({AromaticityContradiction::Inconsistency{i}});
}

}  // namespace

std::string AromaticityContradiction::message() const {
  switch (kind()) {
    case Kind::InvalidHmoInput: return fmt::format("hmo: invalid input: {}", std::get<InvalidHmoInput>(error).text);
    case Kind::NonBenzenoidInput:
      return fmt::format("clar: non-benzenoid input: {}", std::get<NonBenzenoidInput>(error).text);
    case Kind::Inconsistency:
      return fmt::format("aromaticity inconsistency: {}", std::get<Inconsistency>(error).inconsistency.message());
  }
  stop("aromaticity contradiction kind");
}

void AromaticityContradiction::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case Kind::InvalidHmoInput:
      out.tuple("InvalidHmoInput").item(std::get<InvalidHmoInput>(error).text).finish();
      return;
    case Kind::NonBenzenoidInput:
      out.tuple("NonBenzenoidInput").item(std::get<NonBenzenoidInput>(error).text).finish();
      return;
    case Kind::Inconsistency:
      out.tuple("Inconsistency").item(std::get<Inconsistency>(error).inconsistency).finish();
      return;
  }
}

void AromaticityError::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case Kind::MissingHmoParameters:
      out.tuple("MissingHmoParameters").item(std::get<MissingHmoParameters>(error).text).finish();
      return;
    case Kind::RuleNotBuilt: out.tuple("RuleNotBuilt").item(std::get<RuleNotBuilt>(error).rule).finish(); return;
  }
}

std::string AromaticityError::message() const {
  switch (kind()) {
    case Kind::MissingHmoParameters:
      return fmt::format("hmo: missing parameters: {}", std::get<MissingHmoParameters>(error).text);
    case Kind::RuleNotBuilt:
      return fmt::format("the {} aromaticity rule is not built yet", std::get<RuleNotBuilt>(error).rule);
  }
  stop("aromaticity error kind");
}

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
  // Then, at the lowest atom both hold where they differ: more implicit
  // hydrogens, more lone pairs, fewer unpaired electrons.
  for (const auto& e : lhs) {
    const auto it = std::ranges::lower_bound(rhs, e.first, {}, [](const auto& x) { return x.first; });
    if (it == rhs.end() || it->first != e.first) continue;
    const ir::AtomForm& mine = form(e);
    const ir::AtomForm& other = form(*it);
    if (const auto c =
            compare::field_rank(K::ImplicitHydrogens, mine) <=> compare::field_rank(K::ImplicitHydrogens, other);
        c != 0)
      return c;
    if (const auto c = compare::field_rank(K::LonePairs, mine) <=> compare::field_rank(K::LonePairs, other); c != 0)
      return c;
    if (const auto c =
            compare::field_rank(K::UnpairedElectrons, other) <=> compare::field_rank(K::UnpairedElectrons, mine);
        c != 0)
      return c;
  }
  return std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering compare_restrictions(std::span<const std::pair<AtomId, ir::AtomForm>> lhs,
                                          std::span<const std::pair<AtomId, ir::AtomForm>> rhs, bool most_saturated) {
  return compare_restrictions_by(
      lhs, rhs, [](const std::pair<AtomId, ir::AtomForm>& e) -> const ir::AtomForm& { return e.second; },
      most_saturated);
}

AromaticityResolver AromaticityResolver::with_config(const AromaticityModel& model,
                                                     const AromaticityResolveConfig& config) {
  AromaticityResolver r;
  switch (model.rule.kind()) {
    case AromaticityRule::Kind::Hueckel:
      r.rule = HueckelAromaticity{model.scope, std::get<AromaticityRule::Hueckel>(model.rule.rule).ring_limits};
      break;
    case AromaticityRule::Kind::Hmo:
      r.rule = HmoAromaticity{model.scope, std::get<AromaticityRule::Hmo>(model.rule.rule).stabilization_threshold};
      break;
    case AromaticityRule::Kind::Clar: r.rule = ClarAromaticity{}; break;
  }
  r.tie_break = model.tie_break;
  r.aromatic_valence_failure = config.aromatic_valence_failure;
  r.aromatic_system_failure = config.aromatic_system_failure;
  r.reset_aromatic_valence = config.reset_aromatic_valence;
  r.aromatic_bond_constraint_mismatch = config.aromatic_bond_constraint_mismatch;
  r.aromatic_valence_mismatch = config.aromatic_valence_mismatch;
  return r;
}

ir::Edits AromaticityResolver::plan_system(const ir::Molecule& molecule, std::vector<AtomId> atoms,
                                           ir::AromaticSystemForm form) const {
  ir::Edits edits;
  std::vector<ir::AtomHandle> handles;
  handles.reserve(atoms.size());
  for (AtomId a : atoms) {
    (void)molecule.atom(a);  // a foreign atom stops here
    handles.push_back(ir::AtomHandle::id(a));
  }
  edits.add_aromatic_system(std::move(handles), std::move(form));
  if (reset_aromatic_valence) {
    ir::AtomUpdate update;
    update.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::undetermined()}));
    for (AtomId a : atoms) edits.update_atom(ir::AtomHandle::id(a), *molecule.atom(a).form, update);
  }
  std::vector<AtomId> sorted = atoms;
  std::ranges::sort(sorted);
  std::vector<BondId> bonds;
  for (AtomId a : atoms)
    for (const ir::NeighborView n : molecule.neighbors(a))
      if (std::ranges::binary_search(sorted, n.atom)) bonds.push_back(n.bond);
  std::ranges::sort(bonds);
  bonds.erase(std::unique(bonds.begin(), bonds.end()), bonds.end());
  ir::BondUpdate mark;
  mark.constraints.set(ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)}));
  for (BondId b : bonds) {
    const ir::BondForm& current = *molecule.bond(b).form;
    if (current.constraints.aromatic().is_lit()) continue;
    edits.update_bond(ir::BondHandle::id(b), current, mark);
  }
  return edits;
}

std::expected<AromaticitySelection, AromaticityError> AromaticityResolver::select(
    const ir::Molecule& m, ResolveState state, ValenceTieBreak valence_tie_break) const {
  const std::size_t n = m.atom_count();
  const auto forms = m.atom_forms();

  // Quick exit: nothing aromatic is asserted anywhere.
  if (!mentions_aromaticity(m)) return determined(std::move(state));

  // The candidate list of each atom (null for atoms without candidates).
  std::vector<const AtomCandidates*> cands(n, nullptr);
  for (const auto& [a, list] : state.completions.iter()) {
    check(a.index() < n, "completion atom must belong to the molecule");
    cands[a.index()] = &list;
  }

  // Unsettled counts: an atom without candidates asserted aromatic with an
  // open count.
  for (std::size_t i = 0; i < n; ++i) {
    if (cands[i]) continue;
    const auto* v = aromatic_entry(forms[i]);
    if (v && v->kind() == ir::AromaticValenceForm::Kind::Present && !v->count()->as_lit())
      return underdetermined(std::move(state));
  }

  // Only the Hückel rule has ring unions and the 4n + 2 pruning test.
  const auto* hueckel = std::get_if<HueckelAromaticity>(&rule);
  const std::size_t max_ring_size = hueckel ? static_cast<std::size_t>(hueckel->ring_limits.max_ring_size)
                                    : std::holds_alternative<HmoAromaticity>(rule) ? 22
                                                                                   : 6;

  // Flexible atoms and their choice lists; the lookup table starts at every
  // atom's first candidate (its own valence without candidates).
  struct Flexible {
    AtomId atom;
    std::vector<Valence> choices;
    std::vector<std::uint32_t> canonical;  // first candidate index with an equal form
    std::uint8_t lo = 0, hi = 0;
    bool any = false;
  };
  std::vector<Flexible> flexible;
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> flex_of(n, kNone);
  std::vector<Valence> lookup(n);
  std::vector<char> qualifies(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const AtomId a = AtomId::from_index(i);
    if (!cands[i]) {
      lookup[i] = own_valence(m, a);
      qualifies[i] = lookup[i].has_value();
      continue;
    }
    const AtomCandidates& list = *cands[i];
    std::vector<Valence> choices;
    choices.reserve(list.size());
    for (const auto& f : list) choices.push_back(candidate_valence(f));
    lookup[i] = choices.front();
    // Flexible when the choices take two distinct values, none being a
    // value of its own (choices 1 and none make an atom flexible).
    bool distinct = false;
    for (const Valence& v : choices) {
      if (v) qualifies[i] = 1;
      if (v != choices.front()) distinct = true;
    }
    if (!distinct) continue;
    Flexible fx{a, std::move(choices), {}, 255, 0, false};
    fx.canonical.resize(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
      fx.canonical[k] = static_cast<std::uint32_t>(k);
      for (std::size_t j = 0; j < k; ++j)
        if (list[j] == list[k]) {
          fx.canonical[k] = static_cast<std::uint32_t>(j);
          break;
        }
    }
    for (const Valence& v : fx.choices)
      if (v) {
        fx.any = true;
        fx.lo = std::min(fx.lo, *v);
        fx.hi = std::max(fx.hi, *v);
      }
    flex_of[i] = static_cast<std::uint32_t>(flexible.size());
    flexible.push_back(std::move(fx));
  }

  // Ring set and components (candidate rings joined through shared atoms),
  // ordered by their smallest atom.
  const auto rings = ir::RingSet::enumerate(m.graph(), max_ring_size,
                                            /*relevant=*/true);
  const auto all_rings = rings.rings();
  std::vector<char> candidate_ring(all_rings.size(), 0);
  auto uf = graph::UnionFind::new_(n);
  std::vector<char> in_candidate_ring(n, 0);
  for (std::size_t r = 0; r < all_rings.size(); ++r) {
    const auto& atoms = all_rings[r].atoms;
    if (atoms.empty() || !std::ranges::all_of(atoms, [&](AtomId a) { return qualifies[a.index()] != 0; })) continue;
    candidate_ring[r] = 1;
    for (AtomId a : atoms) {
      in_candidate_ring[a.index()] = 1;
      uf.union_(atoms.front().index(), a.index());
    }
  }
  std::vector<std::uint32_t> comp_of(n, kNone);
  std::vector<std::uint32_t> comp_of_root(n, kNone);
  std::vector<std::vector<AtomId>> components;
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_candidate_ring[i]) continue;
    std::uint32_t& c = comp_of_root[uf.find(i)];
    if (c == kNone) {
      c = static_cast<std::uint32_t>(components.size());
      components.emplace_back();
    }
    comp_of[i] = c;
    components[c].push_back(AtomId::from_index(i));
  }

  // Budget: every component's product of choice-list lengths, stopping as
  // soon as it exceeds the budget (it could wrap otherwise).
  for (const auto& comp : components) {
    std::uint64_t product = 1;
    for (AtomId a : comp) {
      const std::uint32_t f = flex_of[a.index()];
      if (f == kNone) continue;
      product *= flexible[f].choices.size();
      if (product > kBudget) return underdetermined(std::move(state));
    }
  }

  // Existing systems, and the candidate lists for pruning (built when first
  // needed: every ring's atoms, then the unions over all rings).
  std::vector<std::pair<AromaticSystemId, std::vector<AtomId>>> existing;
  for (std::size_t s = 0; s < m.aromatic_system_count(); ++s) {
    const auto id = AromaticSystemId::from_index(s);
    existing.emplace_back(id, m.aromatic_system(id).atom_ids());
  }
  const bool prune_on_error = aromatic_valence_failure == AromaticityFailurePolicy::Error;
  std::vector<AtomSet> candidate_lists;
  bool candidate_lists_built = false;
  HueckelUnionCache cache;

  std::vector<PerceivedSystem> selected;
  std::vector<AtomId> tie_atoms;
  std::vector<char> covered(n, 0);
  std::vector<std::uint32_t> mark(n, 0);
  std::uint32_t epoch = 0;
  const bool most_saturated = valence_tie_break == ValenceTieBreak::MostSaturated;
  std::unordered_map<std::uint64_t, boost::container::small_vector<std::uint32_t, 1>> restriction_buckets;

  for (std::uint32_t c = 0; c < components.size(); ++c) {
    const auto& comp = components[c];
    const auto inside = [&](AtomId a) { return a.index() < n && comp_of[a.index()] == c; };

    // Positions of the enumeration: flexible atoms in ring order.
    std::vector<std::uint32_t> order;  // indices into `flexible`
    std::vector<std::int32_t> position_of_flex;
    for (std::size_t r = 0; r < all_rings.size(); ++r) {
      const auto& atoms = all_rings[r].atoms;
      if (atoms.empty() || !std::ranges::all_of(atoms, inside)) continue;
      AtomSet sorted(atoms.begin(), atoms.end());
      std::ranges::sort(sorted);
      for (AtomId a : sorted) {
        const std::uint32_t f = flex_of[a.index()];
        if (f != kNone && std::ranges::find(order, f) == order.end()) order.push_back(f);
      }
    }
    const std::size_t positions = order.size();

    // Required atoms: every candidate declares an aromatic valence.
    std::vector<AtomId> required;
    for (AtomId a : comp) {
      const auto* list = cands[a.index()];
      if (list && std::ranges::all_of(*list, declares_aromatic)) required.push_back(a);
    }

    // Pruning data: for each list inside the component, the fixed part of
    // its sums and its flexible positions; for each required atom, its lists.
    const bool prune = prune_on_error && !required.empty();
    struct ListShape {
      bool fixed_ok = true;
      std::uint64_t fixed_sum = 0;
      boost::container::small_vector<std::uint32_t, 8> positions;
    };
    std::vector<ListShape> shapes;
    std::vector<std::vector<std::uint32_t>> lists_of_required;
    if (prune) {
      if (!candidate_lists_built) {
        candidate_lists = AromaticityPerceiver::claim_candidates(rings);
        if (hueckel) {
          const auto& unions = cache.unions(*hueckel, rings, rings.ids());
          candidate_lists.insert(candidate_lists.end(), unions.begin(), unions.end());
        }
        candidate_lists_built = true;
      }
      std::vector<std::int32_t> pos_of(flexible.size(), -1);
      for (std::size_t p = 0; p < positions; ++p) pos_of[order[p]] = static_cast<std::int32_t>(p);
      std::vector<std::uint32_t> required_index(n, kNone);
      for (std::size_t k = 0; k < required.size(); ++k)
        required_index[required[k].index()] = static_cast<std::uint32_t>(k);
      lists_of_required.resize(required.size());
      for (const auto& list : candidate_lists) {
        if (!std::ranges::all_of(list, inside)) continue;
        ListShape shape;
        for (AtomId a : list) {
          const std::uint32_t f = flex_of[a.index()];
          if (f != kNone) {
            shape.positions.push_back(static_cast<std::uint32_t>(pos_of[f]));
          } else if (const Valence v = lookup[a.index()]) {
            shape.fixed_sum += *v;
          } else {
            shape.fixed_ok = false;
          }
        }
        const auto index = static_cast<std::uint32_t>(shapes.size());
        bool used = false;
        for (AtomId a : list)
          if (const std::uint32_t k = required_index[a.index()]; k != kNone) {
            lists_of_required[k].push_back(index);
            used = true;
          }
        if (used) shapes.push_back(std::move(shape));
      }
    }

    std::vector<std::uint32_t> chosen(positions, 0);
    std::vector<char> feasible_memo;
    // Whether every required atom still has a feasible list with positions
    // below `placed` chosen.
    const auto satisfiable = [&](std::size_t placed) {
      feasible_memo.assign(shapes.size(), 2);
      const auto feasible = [&](std::uint32_t li) {
        char& memo = feasible_memo[li];
        if (memo != 2) return memo != 0;
        const ListShape& s = shapes[li];
        bool ok = s.fixed_ok;
        std::uint64_t lo = s.fixed_sum, hi = s.fixed_sum;
        for (std::size_t k = 0; ok && k < s.positions.size(); ++k) {
          const std::uint32_t p = s.positions[k];
          const Flexible& fx = flexible[order[p]];
          if (p < placed) {
            const Valence v = fx.choices[chosen[p]];
            if (!v)
              ok = false;
            else
              lo += *v, hi += *v;
          } else if (!fx.any) {
            ok = false;
          } else {
            lo += fx.lo, hi += fx.hi;
          }
        }
        if (ok && hueckel) {
          const std::uint64_t from = std::max<std::uint64_t>(lo, 2);
          const std::uint64_t first = from + (6 - from % 4) % 4;  // the least 4k + 2 at or above `from`
          ok = first <= hi;
        }
        memo = ok ? 1 : 0;
        return ok;
      };
      return std::ranges::all_of(lists_of_required,
                                 [&](const auto& lists) { return std::ranges::any_of(lists, feasible); });
    };

    // Enumeration: assignments in lexicographic order of their indices.
    SurvivorList survivors;
    // A rule's verdict on its input ends the selection at once.
    std::optional<std::expected<AromaticitySelection, AromaticityError>> early;
    const auto evaluate = [&]() {
      std::vector<PerceivedSystem> systems;
      if (hueckel) {
        systems =
            AromaticityPerceiver::find_systems_from_rings(*hueckel, m, rings, AromaticValenceLookup(lookup), &cache);
      } else if (const auto* hmo = std::get_if<HmoAromaticity>(&rule)) {
        auto found = hmo->find_from_rings(m, rings, AromaticValenceLookup(lookup));
        if (!found) {
          switch (found.error().kind) {
            case HmoError::Kind::MissingParameters:
              early = std::unexpected(AromaticityError{AromaticityError::MissingHmoParameters{found.error().text}});
              break;
            case HmoError::Kind::InvalidInput:
              early =
                  AromaticitySelection::contradictory({AromaticityContradiction::InvalidHmoInput{found.error().text}});
              break;
            case HmoError::Kind::UndeterminedInput: early = underdetermined(state); break;
          }
          return;
        }
        systems = std::move(*found);
        AromaticityPerceiver::order_systems(systems);
      } else {
        auto found = std::get<ClarAromaticity>(rule).find_from_rings(m, rings, AromaticValenceLookup(lookup));
        if (!found) {
          early =
              AromaticitySelection::contradictory({AromaticityContradiction::NonBenzenoidInput{found.error().text}});
          return;
        }
        systems = std::move(*found);
        AromaticityPerceiver::order_systems(systems);
      }
      std::erase_if(systems, [&](const PerceivedSystem& s) { return !std::ranges::all_of(s.first, inside); });
      std::ranges::stable_sort(systems, [](const PerceivedSystem& a, const PerceivedSystem& b) {
        return std::ranges::lexicographical_compare(a.first, b.first);
      });
      ++epoch;
      for (const auto& s : systems)
        for (AtomId a : s.first) mark[a.index()] = epoch;
      Survivor sv;
      for (std::size_t p = 0; p < positions; ++p) {
        const Flexible& fx = flexible[order[p]];
        if (mark[fx.atom.index()] == epoch) sv.restriction.emplace_back(fx.atom, fx.canonical[chosen[p]]);
      }
      std::ranges::sort(sv.restriction);
      sv.systems = std::move(systems);
      survivors.add(std::move(sv));
    };
    if (positions == 0) {
      evaluate();  // the one empty assignment: nothing is placed, nothing pruned
    } else {
      std::size_t depth = 0;
      std::vector<std::int64_t> index(positions, -1);
      while (true) {
        Flexible& fx = flexible[order[depth]];
        if (++index[depth] >= static_cast<std::int64_t>(fx.choices.size())) {
          index[depth] = -1;
          if (depth == 0) break;
          --depth;
          continue;
        }
        chosen[depth] = static_cast<std::uint32_t>(index[depth]);
        lookup[fx.atom.index()] = fx.choices[chosen[depth]];
        if (prune && !satisfiable(depth + 1)) continue;
        if (depth + 1 == positions) {
          evaluate();
          if (early) break;
          continue;
        }
        ++depth;
      }
      for (std::uint32_t f : order) lookup[flexible[f].atom.index()] = flexible[f].choices.front();
    }
    if (early) return std::move(*early);

    // Choice among the survivors.
    std::vector<Survivor>& s = survivors.list();
    const auto holds = [&](const Survivor& sv, AtomId a) {
      return std::ranges::any_of(sv.systems,
                                 [&](const PerceivedSystem& p) { return std::ranges::binary_search(p.first, a); });
    };
    if (prune_on_error && !required.empty())
      std::erase_if(s, [&](const Survivor& sv) {
        return !std::ranges::all_of(required, [&](AtomId a) { return holds(sv, a); });
      });
    if (s.empty()) continue;

    bool skip = false;
    for (const auto& [id, members] : existing) {
      if (!std::ranges::any_of(members, inside)) continue;
      std::erase_if(s, [&](const Survivor& sv) {
        return !std::ranges::any_of(sv.systems, [&](const PerceivedSystem& p) { return p.first == members; });
      });
      if (s.empty()) {
        if (aromatic_system_failure == AromaticityFailurePolicy::Error)
          return contradictory({AromaticityInconsistency::UnrealizableSystem{id}});
        skip = true;
        break;
      }
    }
    if (skip) continue;

    for (const auto& sv : s)
      for (const auto& p : sv.systems)
        for (AtomId a : p.first) covered[a.index()] = 1;

    bool dropped = false;
    if (tie_break == AromaticityTieBreak::MinElectronCount) {
      check(!s.empty(), "non-empty survivors");
      std::size_t best = 0;
      for (std::size_t i = 1; i < s.size(); ++i)
        if (compare_electron_keys(s[i].systems, s[best].systems) < 0) best = i;
      const std::vector<PerceivedSystem> best_systems = s[best].systems;
      const std::size_t before = s.size();
      std::erase_if(s, [&](const Survivor& sv) { return compare_electron_keys(sv.systems, best_systems) != 0; });
      dropped = s.size() != before;
    }

    // Distinct restrictions, in survivor order (found by hash, confirmed by
    // equality).
    std::vector<const IndexRestriction*> distinct;
    restriction_buckets.clear();
    for (const auto& sv : s) {
      auto& bucket = restriction_buckets[restriction_hash(sv.restriction)];
      if (std::ranges::any_of(bucket, [&](std::uint32_t i) { return *distinct[i] == sv.restriction; })) continue;
      bucket.push_back(static_cast<std::uint32_t>(distinct.size()));
      distinct.push_back(&sv.restriction);
    }
    check(!distinct.empty(), "non-empty restrictions");
    const auto candidate_of = [&](const std::pair<AtomId, std::uint32_t>& e) -> const ir::AtomForm& {
      return (*cands[e.first.index()])[e.second];
    };
    const IndexRestriction* winner = nullptr;
    if (distinct.size() == 1) {
      winner = distinct.front();
    } else if (most_saturated) {
      const auto same_atoms = [&](const IndexRestriction* r) {
        return std::ranges::equal(*r, *distinct.front(), {}, &IndexRestriction::value_type::first,
                                  &IndexRestriction::value_type::first);
      };
      if (std::ranges::all_of(distinct, same_atoms)) {
        const auto compare = [&](std::size_t i, std::size_t j) {
          return compare_restrictions_by(*distinct[i], *distinct[j], candidate_of, true);
        };
        std::size_t best = 0;
        for (std::size_t i = 1; i < distinct.size(); ++i)
          if (compare(i, best) >= 0) best = i;
        bool unique = true;
        for (std::size_t i = 0; i < distinct.size() && unique; ++i)
          if (i != best && compare(i, best) == 0) unique = false;
        if (unique) winner = distinct[best];
      }
    }
    if (!winner) continue;

    // Apply the winner: the survivor holding it with the smallest systems.
    const Survivor* pick = nullptr;
    for (const auto& sv : s)
      if (sv.restriction == *winner && (!pick || compare_system_lists(sv.systems, pick->systems) < 0)) pick = &sv;
    check(pick != nullptr, "winner restriction present");
    for (const auto& p : pick->systems) {
      selected.push_back(p);
      if (dropped) tie_atoms.insert(tie_atoms.end(), p.first.begin(), p.first.end());
    }
    const bool several = distinct.size() > 1;
    for (const auto& [a, k] : *winner) {
      const AtomCandidates& list = *cands[a.index()];
      if (several && list.size() > 1) tie_atoms.push_back(a);
      AtomCandidates one{list[k]};
      state.completions.insert(a, std::move(one));
      lookup[a.index()] = candidate_valence(state.completions.get(a)->front());
    }
    // The candidate pointers into the completions stay valid: insert replaces
    // lists in place for atoms already present.
    for (const auto& [a, k] : *winner) cands[a.index()] = state.completions.get(a);
  }

  // Final check: an atom outside every selected outcome whose candidates all
  // declare an aromatic valence.
  if (prune_on_error)
    for (const auto& [a, list] : state.completions.iter())
      if (!covered[a.index()] && std::ranges::all_of(list, declares_aromatic))
        return contradictory({AromaticityInconsistency::InvalidAromaticValence{a}});

  for (auto& p : selected) state.aromatic_systems.push_back(std::move(p));
  state.tie_breaks.insert(state.tie_breaks.end(), tie_atoms.begin(), tie_atoms.end());
  std::ranges::sort(state.tie_breaks);
  state.tie_breaks.erase(std::unique(state.tie_breaks.begin(), state.tie_breaks.end()), state.tie_breaks.end());
  return determined(std::move(state));
}

}  // namespace vesk::chemistry
