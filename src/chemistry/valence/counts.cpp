#include "vesk/chemistry/valence/counts.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "atom_facts.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chem/spin.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

namespace {

using F = ir::AtomConstraintFamily;
// Counting runs on 128-bit integers: every input is a 64-bit literal, so no
// sum or difference below can overflow.
using Wide = __int128;

constexpr Wide kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr Wide kI64Max = std::numeric_limits<std::int64_t>::max();

// The previous noble gas of each period (He, Ne, Ar, Kr, Xe, Rn, Og).
constexpr std::uint8_t kNobleGases[] = {2, 10, 18, 36, 54, 86, 118};

struct Position {
  int period;  // 1..7
  int k;       // electrons beyond the previous noble gas, 1..32
};

Position position_of(int z) {
  int prev = 0;
  int period = 1;
  for (const int g : kNobleGases) {
    if (z <= g) break;
    prev = g;
    ++period;
  }
  return {period, z - prev};
}

std::uint8_t compute_valence_electrons(int z) {
  if (z == 2 || z == 10 || z == 18) return 0;  // He, Ne, Ar take no part in counting
  const auto [period, k] = position_of(z);
  if (period <= 3) return static_cast<std::uint8_t>(k);
  if (period <= 5) return static_cast<std::uint8_t>(k <= 12 ? k : k - 10);
  // Periods 6 and 7: s block, f block (counted from the noble gas), d block by
  // group, p block by group.
  if (k <= 17) return static_cast<std::uint8_t>(k);
  if (k <= 26) return static_cast<std::uint8_t>(k - 14);
  return static_cast<std::uint8_t>(k - 24);
}

std::uint8_t compute_shell_capacity(int z) {
  const auto [period, k] = position_of(z);
  if (period == 1) return 2;
  if (period == 2) return 8;
  // The p-block group of the element (13..18), or 0 outside the p block.
  int p_group = 0;
  if (period == 3) {
    p_group = k >= 3 ? k + 10 : 0;
  } else if (period <= 5) {
    if (k >= 3 && k <= 12) return 18;  // d block
    p_group = k >= 13 ? k : 0;
  } else {
    if (k >= 3 && k <= 17) return 32;   // f block
    if (k >= 18 && k <= 26) return 18;  // d block
    p_group = k >= 27 ? k - 14 : 0;
  }
  if (p_group == 0) return 8;  // s block
  switch (p_group) {
    case 15:
    case 16: return 12;
    case 17: return period <= 4 ? 14 : 16;
    case 18: return period == 3 ? 8 : period == 4 ? 16 : 18;
    default: return 8;  // groups 13 and 14
  }
}

struct ElementCounts {
  std::array<std::uint8_t, Element::COUNT> valence_electrons;
  std::array<std::uint8_t, Element::COUNT> shell_capacity;
};

const ElementCounts& element_counts() {
  static const ElementCounts counts = [] {
    ElementCounts c{};
    for (int z = 1; z <= static_cast<int>(Element::COUNT); ++z) {
      c.valence_electrons[z - 1] = compute_valence_electrons(z);
      c.shell_capacity[z - 1] = compute_shell_capacity(z);
    }
    return c;
  }();
  return counts;
}

// The constraints of a counted candidate (valence J, aromatic valence b or
// not aromatic), made once per process for the common small values.
struct ConstraintCache {
  static constexpr std::int64_t kValences = 16;
  static constexpr std::int64_t kAromatic = 4;
  // Index: J, then not aromatic or b + 1.
  std::array<ir::AtomConstraintsForm, kValences*(kAromatic + 1)> sets;

  static ir::AtomConstraintsForm make(std::int64_t valence, std::optional<std::int64_t> b) {
    ir::AtomConstraintsForm c;
    c.set(F::Valence{ir::NumForm::lit(valence)});
    c.set(F::AromaticValence{b ? ir::AromaticValenceForm::present(ir::NumForm::lit(*b))
                               : ir::AromaticValenceForm::absent()});
    return c;
  }
  ConstraintCache() {
    for (std::int64_t j = 0; j < kValences; ++j) {
      sets[j * (kAromatic + 1)] = make(j, std::nullopt);
      for (std::int64_t b = 0; b < kAromatic; ++b) sets[j * (kAromatic + 1) + b + 1] = make(j, b);
    }
  }
  static const ConstraintCache& get() {
    static const ConstraintCache cache;
    return cache;
  }
  // The cached set, or none outside the cached range.
  const ir::AtomConstraintsForm* find(std::int64_t valence, std::optional<std::int64_t> b) const {
    if (valence < 0 || valence >= kValences || (b && (*b < 0 || *b >= kAromatic))) return nullptr;
    return &sets[valence * (kAromatic + 1) + (b ? *b + 1 : 0)];
  }
};

bool fits_i64(Wide v) { return v >= kI64Min && v <= kI64Max; }

bool admits(const ir::NumForm& form, Wide v) {
  return fits_i64(v) && ir::matches(form, ir::NumForm::lit(static_cast<std::int64_t>(v)));
}

}  // namespace

std::optional<Element> counted_element(Element element, std::int64_t charge, std::int64_t accepted_pairs) {
  const Wide zs = Wide(element.atomic_number()) - Wide(charge) + 2 * Wide(accepted_pairs);
  if (zs < 1 || zs > static_cast<Wide>(Element::COUNT)) return std::nullopt;
  return *Element::from_atomic_number(static_cast<std::uint8_t>(zs));
}

bool entry_expected(Element element) { return SMILES_VALENCE_TABLE().entry(element) != nullptr; }

std::optional<Element> missing_entry(const ValenceTable& table, Element element, std::int64_t charge,
                                     std::int64_t accepted_pairs) {
  const auto counted = counted_element(element, charge, accepted_pairs);
  if (!counted || table.entry(*counted) || !entry_expected(*counted)) return std::nullopt;
  return counted;
}

namespace {

const ValenceEntry* shifted_entry(const ValenceTable& table, Element element, std::int64_t charge,
                                  std::int64_t accepted_pairs) {
  const auto counted = counted_element(element, charge, accepted_pairs);
  return counted ? table.entry(*counted) : nullptr;
}

}  // namespace

std::uint8_t valence_electrons(Element e) { return element_counts().valence_electrons[e.index()]; }
std::uint8_t shell_capacity(Element e) { return element_counts().shell_capacity[e.index()]; }

std::string_view message(CountingError e) {
  switch (e) {
    case CountingError::NoMatchingValenceState: return "no matching valence state";
    case CountingError::ElementOutOfScope: return "element out of scope: no valence table entry";
    case CountingError::AromaticValenceUnspecified: return "aromatic valence unspecified (#a+): no valence table entry";
  }
  return "no matching valence state";
}

std::vector<std::vector<std::int64_t>> candidate_aromatic_valences(const ValenceEntry& entry) {
  std::vector<std::vector<std::int64_t>> tiers;
  for (const auto* list : {&entry.aromatic_valences, &entry.fallback_aromatic_valences})
    if (!list->empty()) tiers.emplace_back(list->begin(), list->end());
  return tiers;
}

CountsInput CountsInput::for_molecule_atom(const ir::Molecule& m, AtomId a) {
  CountsInput in;
  in.valence = ir::valence(m, a).as_lit().value_or(0);
  in.accepted_pairs = ir::accepted_pairs(m, a).as_lit().value_or(0);
  in.aromatic = ir::is_in_aromatic_system(m, a) ||
                facts::asserted_aromatic_valence_complete(m, a).kind() == ir::AromaticValenceForm::Kind::Present;
  return in;
}

std::expected<AtomCandidates, CountingError> CountsValence::candidate_states(const ValenceTable& table,
                                                                             const ir::AtomForm& atom,
                                                                             const CountsInput& input) {
  AtomCandidates out;
  if (const auto error = count_into(table, atom, input, out, false)) return std::unexpected(*error);
  return out;
}

namespace {

// The implicit-hydrogen counts the atom may take, lo..hi. An open count on
// an atom with a table entry is `free`: it fills the covalence up to the
// first target at or above the bonding valence, and `free_bound` is that
// remaining covalence.
struct HydrogenRange {
  Wide lo = 0;
  Wide hi = 0;
  Wide free_bound = 0;
  bool free = false;
};

// Without an entry: the stated hydrogens, or none when they are open, unless
// the table lacks an entry it is expected to hold (`missing`): then only
// stated hydrogens are counted.
std::expected<HydrogenRange, CountingError> hydrogen_range(const ValenceEntry* entry, bool missing,
                                                           const ir::AtomForm& atom, Wide bonding_valence,
                                                           const ir::NumForm* stated_count) {
  HydrogenRange range;
  const auto literal = atom.implicit_hydrogens.as_lit();
  if (entry) {
    if (literal) {
      range.lo = range.hi = *literal;
      return range;
    }
    for (const std::uint8_t target : entry->target_covalences)
      if (Wide(target) >= bonding_valence) {
        range.free_bound = Wide(target) - bonding_valence;
        break;
      }
    range.hi = range.free_bound;
    range.free = true;
    return range;
  }
  if (stated_count && ir::is_undetermined(*stated_count))
    return std::unexpected(CountingError::AromaticValenceUnspecified);
  if (literal)
    range.lo = range.hi = *literal;
  else if (missing)
    return std::unexpected(CountingError::ElementOutOfScope);
  else if (!ir::is_undetermined(atom.implicit_hydrogens))
    return std::unexpected(CountingError::NoMatchingValenceState);
  return range;
}

// One tier of aromatic valences to try: a single count or a table list.
struct AromaticTier {
  std::int64_t single = 0;
  std::span<const std::uint8_t> list;
  bool is_list = false;
  std::size_t size() const { return is_list ? list.size() : 1; }
  std::int64_t operator[](std::size_t i) const { return is_list ? std::int64_t(list[i]) : single; }
  std::int64_t min() const { return is_list ? *std::ranges::min_element(list) : single; }
  std::int64_t max() const { return is_list ? *std::ranges::max_element(list) : single; }
};

// The aromatic-valence tiers, tried in order until one yields a candidate:
// the stated literal count; 0 for a non-aromatic atom or one outside an
// aromatic context; else the entry's aromatic list, then its fallback list.
struct AromaticTiers {
  std::array<AromaticTier, 2> tiers{};
  std::size_t count = 1;
};

AromaticTiers aromatic_tiers(const ValenceEntry* entry, const ir::AromaticValenceForm& stated, bool aromatic_context) {
  AromaticTiers out;
  const ir::NumForm* stated_count = stated.count();
  if (stated_count && stated_count->as_lit()) {
    out.tiers[0].single = *stated_count->as_lit();
  } else if (stated.kind() == ir::AromaticValenceForm::Kind::Absent || !(entry && aromatic_context)) {
    out.tiers[0].single = 0;
  } else {
    out.count = 0;
    for (const auto* list : {&entry->aromatic_valences, &entry->fallback_aromatic_valences})
      if (!list->empty()) out.tiers[out.count++] = AromaticTier{0, *list, true};
  }
  return out;
}

// The non-bonding electron counts that the lone-pair and unpaired-electron
// fields can accept, used to bound the hydrogen options (a very negative
// valence would make the free bound huge).
struct NonBondingLimits {
  Wide min = 0;
  Wide max = 0;
};

NonBondingLimits non_bonding_limits(const ir::AtomForm& atom, Wide shell) {
  const auto pairs = atom.lone_pairs.as_lit();
  const auto unpaired = atom.unpaired_electrons.count.as_lit();
  NonBondingLimits limits;
  if (pairs && unpaired) {
    limits.min = limits.max = 2 * Wide(*pairs) + Wide(*unpaired);
  } else if (pairs) {
    limits.min = 2 * Wide(*pairs);
    limits.max = limits.min + 255;
  } else if (unpaired) {
    limits.min = *unpaired;
    limits.max = shell + Wide(*unpaired);
  } else {
    limits.max = shell + 1;
  }
  limits.min = std::max<Wide>(limits.min, 0);
  return limits;
}

// The non-bonding electrons split into lone pairs and unpaired electrons as
// the atom's fields allow, or none.
struct ElectronSplit {
  Wide lone_pairs = 0;
  Wide unpaired = 0;
};

std::optional<ElectronSplit> split_non_bonding(const ir::AtomForm& atom, Wide non_bonding, Wide shell) {
  const auto pairs = atom.lone_pairs.as_lit();
  const auto unpaired = atom.unpaired_electrons.count.as_lit();
  ElectronSplit split;
  if (pairs && unpaired) {
    if (non_bonding != 2 * Wide(*pairs) + Wide(*unpaired)) return std::nullopt;
    split = {*pairs, *unpaired};
  } else if (pairs) {
    split.lone_pairs = *pairs;
    split.unpaired = non_bonding - 2 * split.lone_pairs;
    if (split.unpaired < 0 || !admits(atom.unpaired_electrons.count, split.unpaired)) return std::nullopt;
  } else if (unpaired) {
    split.unpaired = *unpaired;
    if (non_bonding - split.unpaired < 0 || (non_bonding - split.unpaired) % 2 != 0) return std::nullopt;
    split.lone_pairs = (non_bonding - split.unpaired) / 2;
    if (split.lone_pairs > shell / 2 || !admits(atom.lone_pairs, split.lone_pairs)) return std::nullopt;
  } else {
    split.lone_pairs = non_bonding / 2;
    if (split.lone_pairs > shell / 2) return std::nullopt;
    split.unpaired = non_bonding % 2;
  }
  return split;
}

// One counted valence state.
struct CountedState {
  std::int64_t hydrogens, lone_pairs, unpaired, multiplicity, aromatic_valence;
};

// The pattern met with the atom when its candidate is not built directly.
ir::AtomForm counted_pattern(const CountedState& state, std::int64_t valence, bool aromatic_context) {
  ir::AtomForm pattern;
  pattern.implicit_hydrogens = ir::NumForm::lit(state.hydrogens);
  pattern.lone_pairs = ir::NumForm::lit(state.lone_pairs);
  pattern.unpaired_electrons.count = ir::NumForm::lit(state.unpaired);
  pattern.unpaired_electrons.multiplicity = ir::NumForm::lit(state.multiplicity);
  pattern.constraints.set(F::Valence{ir::NumForm::lit(valence)});
  pattern.constraints.set(
      F::AromaticValence{aromatic_context ? ir::AromaticValenceForm::present(ir::NumForm::lit(state.aromatic_valence))
                                          : ir::AromaticValenceForm::absent()});
  return pattern;
}

// Whether an entry of the atom's own set stays as it is in the meet with the
// set of a counted state: its key is neither of the state's (valence,
// aromatic valence) and it is not undetermined (the meet drops those). A
// stereo entry is one.
bool kept_beside_state(const ir::AtomConstraintForm& x) {
  return x.kind() != F::Kind::Valence && x.kind() != F::Kind::AromaticValence && !ir::is_undetermined(x);
}

// The directly built candidates: the atom with the counted fields set and
// the constraints of its state (cached for small values, else made once per
// aromatic valence), with the atom's own entries the meet keeps beside them;
// the list is sized once.
void append_direct(AtomCandidates& out, std::span<const CountedState> counted, const ir::AtomForm& atom,
                   std::int64_t valence, bool aromatic_context, bool natural_isotope) {
  const ConstraintCache& cache = ConstraintCache::get();
  ir::AtomConstraintsForm made;
  std::optional<std::int64_t> made_for;
  const bool kept = !atom.constraints.empty() && std::ranges::any_of(atom.constraints, kept_beside_state);
  out.reserve(out.size() + counted.size());
  for (const CountedState& state : counted) {
    const std::optional<std::int64_t> key = aromatic_context ? std::optional(state.aromatic_valence) : std::nullopt;
    const ir::AtomConstraintsForm* constraints = cache.find(valence, key);
    if (constraints == nullptr || kept) {
      if (made_for != state.aromatic_valence) {
        made = constraints ? *constraints : ConstraintCache::make(valence, key);
        for (const ir::AtomConstraintForm& x : atom.constraints)
          if (kept_beside_state(x)) made.set(x);
        made_for = state.aromatic_valence;
      }
      constraints = &made;
    }
    out.emplace_back(
        atom.element,
        natural_isotope && ir::is_undetermined(atom.isotope_mass) ? ir::IsotopeMassForm::natural() : atom.isotope_mass,
        atom.charge, ir::NumForm::lit(state.hydrogens), ir::NumForm::lit(state.lone_pairs),
        ir::UnpairedElectronsForm{ir::NumForm::lit(state.unpaired), ir::NumForm::lit(state.multiplicity)},
        *constraints);
  }
}

// Whether the meet of the atom's own constraints with those of a counted
// state is the state's set together with the atom's entries of other keys, so
// that the candidate can be built directly with it.
bool refines_to_state(const ir::AtomConstraintsForm& own, std::int64_t valence, std::optional<std::int64_t> key) {
  const ir::AtomConstraintsForm* state = ConstraintCache::get().find(valence, key);
  ir::AtomConstraintsForm made;
  if (state == nullptr) {
    made = ConstraintCache::make(valence, key);
    state = &made;
  }
  // The set meet pairs entries by key and keeps the entries of one side's
  // keys (bar undetermined ones); the result is the state's set with the
  // atom's entries of other keys exactly when every common key meets to the
  // state's entry (the state's entries are all values). Checked entry by
  // entry, without building the met set.
  auto held = state->begin();
  for (const ir::AtomConstraintForm& x : own) {
    const auto k = ir::key(x);
    while (held != state->end() && (ir::key(*held) <=> k) < 0) ++held;
    if (held == state->end() || (ir::key(*held) <=> k) != 0) continue;
    const auto met = ir::meet(x, *held);
    if (!met || ir::is_undetermined(*met) || !(*met == *held)) return false;
  }
  return std::ranges::none_of(*state, [](const ir::AtomConstraintForm& y) { return ir::is_undetermined(y); });
}

// What one atom's counting made: its error, or its counted states when every
// candidate was built directly from one (else `direct` is false).
struct CountedStates {
  std::optional<CountingError> error;
  boost::container::small_vector<CountedState, 4> states;
  bool direct = true;
};

// The counting behind `CountsValence::count_into`; with `record`, what it
// made is written there too.
std::optional<CountingError> count_states_into(const ValenceTable& table, const ir::AtomForm& atom,
                                               const CountsInput& input, AtomCandidates& out, bool natural_isotope,
                                               CountedStates* record) {
  const auto* el = atom.element.get_if<ir::ElementForm::Lit>();
  check(el != nullptr, "counts valence requires a literal element");
  const auto charge = atom.charge.as_lit();
  check(charge.has_value(), "counts valence requires a literal charge");
  const Element element = el->element;
  const Wide bonding_valence = input.valence;
  const bool aromatic_context = input.aromatic;
  const ir::AromaticValenceForm* stated_form = atom.constraints.empty() ? nullptr : atom.constraints.aromatic_valence();
  const ir::AromaticValenceForm stated = stated_form ? *stated_form : ir::AromaticValenceForm::undetermined();

  // The entry of the isoelectronic neutral element.
  const ValenceEntry* entry = shifted_entry(table, element, *charge, input.accepted_pairs);
  const bool missing = !entry && missing_entry(table, element, *charge, input.accepted_pairs);
  const auto hydrogens = hydrogen_range(entry, missing, atom, bonding_valence, stated.count());
  if (!hydrogens) {
    if (record) record->error = hydrogens.error();
    return hydrogens.error();
  }
  const AromaticTiers tiers = aromatic_tiers(entry, stated, aromatic_context);

  const Wide shell = shell_capacity(element);
  const NonBondingLimits limits = non_bonding_limits(atom, shell);
  // Non-bonding electrons = unshared - hydrogens - aromatic valence.
  const Wide unshared = Wide(valence_electrons(element)) - Wide(*charge) - bonding_valence;

  const auto stated_multiplicity = atom.unpaired_electrons.multiplicity.as_lit();
  const bool open_multiplicity = ir::is_undetermined(atom.unpaired_electrons.multiplicity);
  // The candidate is the meet of the atom with the counted state. When the
  // atom's counted fields are open or literal, and its constraints met with
  // the state's are the state's own (always so without constraints), that
  // meet is the atom with those fields and the state's constraints: built
  // directly.
  const auto plain = [](const ir::NumForm& f) { return ir::is_undetermined(f) || f.as_lit().has_value(); };
  const bool direct = plain(atom.implicit_hydrogens) && plain(atom.lone_pairs) &&
                      plain(atom.unpaired_electrons.count) && plain(atom.unpaired_electrons.multiplicity);
  const bool check_constraints = !atom.constraints.empty();
  // The counted states of directly built candidates, in candidate order.
  boost::container::small_vector<CountedState, 8> counted;
  for (std::size_t t = 0; t < tiers.count; ++t) {
    const AromaticTier& tier = tiers.tiers[t];
    const Wide h_first = std::max(hydrogens->lo, unshared - tier.max() - limits.max);
    const Wide h_last = std::min(hydrogens->hi, unshared - tier.min() - limits.min);
    for (Wide h = h_first; h <= h_last; ++h) {
      if (!admits(atom.implicit_hydrogens, h)) continue;
      for (std::size_t i = 0; i < tier.size(); ++i) {
        const std::int64_t aromatic_valence = tier[i];
        // The stated aromatic valence must admit this one; an aromatic
        // valence of 1 takes one covalence unit of the free hydrogens.
        if (!ir::matches_value(stated, aromatic_valence)) continue;
        if (hydrogens->free && h + (aromatic_valence == 1 ? 1 : 0) > hydrogens->free_bound) continue;
        const Wide non_bonding = unshared - h - aromatic_valence;
        if (non_bonding < 0) continue;
        const auto split = split_non_bonding(atom, non_bonding, shell);
        if (!split) continue;
        Wide multiplicity = 0;
        if (stated_multiplicity)
          multiplicity = *stated_multiplicity;
        else if (open_multiplicity)
          multiplicity = split->unpaired + 1;
        else
          continue;
        if (!fits_i64(split->unpaired) || !fits_i64(multiplicity) || !fits_i64(split->lone_pairs) || !fits_i64(h))
          continue;
        const CountedState state{static_cast<std::int64_t>(h), static_cast<std::int64_t>(split->lone_pairs),
                                 static_cast<std::int64_t>(split->unpaired), static_cast<std::int64_t>(multiplicity),
                                 aromatic_valence};
        if (!chem::SpinState::try_from(state.unpaired, state.multiplicity)) continue;
        if (direct && (!check_constraints ||
                       refines_to_state(atom.constraints, input.valence,
                                        aromatic_context ? std::optional(state.aromatic_valence) : std::nullopt))) {
          counted.push_back(state);
          if (record) record->states.push_back(state);
          continue;
        }
        if (record) record->direct = false;
        // The atom refined by the counted state, after the direct ones
        // before it (candidates keep the order of their states).
        if (!counted.empty()) {
          append_direct(out, std::span<const CountedState>(counted.data(), counted.size()), atom, input.valence,
                        aromatic_context, natural_isotope);
          counted.clear();
        }
        if (auto met = ir::meet(atom, counted_pattern(state, input.valence, aromatic_context)))
          out.push_back(std::move(*met));
      }
    }
    // The fallback tier only when the first yields nothing.
    if (!out.empty() || !counted.empty()) break;
  }
  append_direct(out, std::span<const CountedState>(counted.data(), counted.size()), atom, input.valence,
                aromatic_context, natural_isotope);
  if (out.empty()) {
    const CountingError error = missing ? CountingError::ElementOutOfScope : CountingError::NoMatchingValenceState;
    if (record) record->error = error;
    return error;
  }
  if (natural_isotope)
    for (ir::AtomForm& c : out)
      if (ir::is_undetermined(c.isotope_mass)) c.isotope_mass = ir::IsotopeMassForm::natural();
  return std::nullopt;
}

// Counting by table lookup. The counted states of an atom whose counted
// fields are open or small literals, that holds no valence constraint and
// whose aromatic-valence constraint (if any) is open or a small literal (its
// other entries, such as stereo, the counting never reads) depend on nothing but its
// element, charge, bonding valence, accepted pairs, aromatic context, counted
// fields and stated aromatic valence. They are counted once per such key and
// valence table, and each later atom with the key gets its candidates built
// from them directly: copied whole when its isotope is natural or open (the
// candidates are then the same for every atom of the key), else built from
// the states (so also when it holds entries beside the state's, which the
// candidates keep). Keys whose states were not all built directly take the general
// path every time. One table's memo is kept per thread: a model switched with
// another starts its memo afresh.
class CountedStatesMemo {
 public:
  // The memo of `table` on this thread (a memo holds its table, so a table
  // seen before is never mistaken for a freed one at the same address). Not
  // inlined, so that its callers hold the memo's address rather than look
  // the thread_local up again at each use.
  [[gnu::noinline]] static CountedStatesMemo& of(const Shared<ValenceTable>& table) {
    thread_local CountedStatesMemo memo;
    if (!memo.table_ || !memo.table_->same_instance(table)) {
      memo.table_.emplace(table);
      memo.clear();
    }
    return memo;
  }

  // The key of a literal-only atom, or none when it takes the general path
  // (54 bits in all); `own` is the atom's aromatic-valence entry, or null,
  // and `valence_entry` whether it holds a valence constraint.
  static std::optional<std::uint64_t> key(const ir::AtomForm& atom, const CountsInput& input,
                                          const ir::AromaticValenceForm* own, bool valence_entry) {
    const auto open = [](const ir::NumForm& f) { return ir::is_undetermined(f); };
    const auto small = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
    // A counted field: 0 when open, else its literal + 1 (up to `max`).
    const auto field = [&](const ir::NumForm& f, std::int64_t max) -> std::optional<std::uint64_t> {
      if (open(f)) return 0;
      const auto v = f.as_lit();
      if (!v || !small(*v, 0, max)) return std::nullopt;
      return static_cast<std::uint64_t>(*v) + 1;
    };
    const auto hydrogens = field(atom.implicit_hydrogens, 62);
    const auto pairs = field(atom.lone_pairs, 14);
    const auto unpaired = field(atom.unpaired_electrons.count, 14);
    const auto multiplicity = field(atom.unpaired_electrons.multiplicity, 14);
    if (!hydrogens || !pairs || !unpaired || !multiplicity) return std::nullopt;
    if (valence_entry) return std::nullopt;
    // 0: no aromatic-valence entry, 1: undetermined, 2: absent, 3: open count, else count + 4.
    std::uint64_t stated = 0;
    if (const ir::AromaticValenceForm* v = own) {
      switch (v->kind()) {
        case ir::AromaticValenceForm::Kind::Undetermined: stated = 1; break;
        case ir::AromaticValenceForm::Kind::Absent: stated = 2; break;
        case ir::AromaticValenceForm::Kind::Present:
          if (open(*v->count())) {
            stated = 3;
          } else if (const auto c = v->count()->as_lit(); c && small(*c, 0, 11)) {
            stated = static_cast<std::uint64_t>(*c) + 4;
          } else {
            return std::nullopt;
          }
          break;
      }
    }
    const auto element = atom.element.get_if<ir::ElementForm::Lit>()->element;
    const auto charge = *atom.charge.as_lit();
    if (!small(charge, -127, 127) || !small(input.valence, 0, 1023) || !small(input.accepted_pairs, 0, 63))
      return std::nullopt;
    std::uint64_t k = static_cast<std::uint64_t>(element.index());    // 7 bits
    k = (k << 8) | static_cast<std::uint64_t>(charge + 127);          // 8 bits
    k = (k << 10) | static_cast<std::uint64_t>(input.valence);        // 10 bits
    k = (k << 6) | static_cast<std::uint64_t>(input.accepted_pairs);  // 6 bits
    k = (k << 1) | (input.aromatic ? 1u : 0u);                        // 1 bit
    k = (k << 6) | *hydrogens;                                        // 6 bits
    k = (k << 4) | *pairs;                                            // 4 bits
    k = (k << 4) | *unpaired;                                         // 4 bits
    k = (k << 4) | *multiplicity;                                     // 4 bits
    k = (k << 4) | stated;                                            // 4 bits
    return k;
  }

  // What the memo knows of one key.
  struct Known {
    std::uint64_t key = 0;
    CountedStates counted;
    // The candidates of an atom of the key whose isotope is natural or open,
    // once one such atom was counted directly.
    AtomCandidates natural;
    bool has_natural = false;
  };

  Known* find(std::uint64_t key) {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
      if (slots_[i].index == kEmpty) return nullptr;
      if (slots_[i].key == key) return &known_[slots_[i].index];
    }
  }

  Known& insert(std::uint64_t key, CountedStates counted) {
    // Adversarial input could make many keys; the memo is bounded.
    if (known_.size() >= kMaxKeys) clear();
    known_.push_back(Known{key, std::move(counted), {}, false});
    // Open addressing at a load of at most one half; the table starts small
    // (a few dozen kinds make up most molecules) and doubles.
    if (2 * known_.size() > slots_.size()) {
      slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), Slot{});
      for (std::size_t k = 0; k < known_.size(); ++k) place(known_[k].key, static_cast<std::uint32_t>(k));
    } else {
      place(key, static_cast<std::uint32_t>(known_.size() - 1));
    }
    return known_.back();
  }

 private:
  static constexpr std::size_t kMaxKeys = 4096;
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t index = kEmpty;
  };
  // Fibonacci hashing: the top bits of the product, folded to the mask.
  static std::size_t slot_of(std::uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  }
  void place(std::uint64_t key, std::uint32_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot_of(key, mask);
    while (slots_[i].index != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{key, index};
  }
  void clear() {
    known_.clear();
    slots_.clear();
  }

  std::optional<Shared<ValenceTable>> table_;
  std::vector<Slot> slots_;
  std::vector<Known> known_;
};

// What one scan of an atom's (short) constraint set finds.
struct OwnConstraints {
  // The aromatic-valence entry, or null.
  const ir::AromaticValenceForm* aromatic_valence = nullptr;
  // A valence entry.
  bool valence = false;
  // Entries a candidate keeps beside its state's (`kept_beside_state`).
  bool kept = false;
};

// Scans the set; `constrained` is set when it holds a valence, donated-pairs
// or accepted-pairs entry.
OwnConstraints scan_constraints(const ir::AtomConstraintsForm& constraints, bool& constrained) {
  OwnConstraints own;
  for (const ir::AtomConstraintForm& x : constraints) {
    switch (x.kind()) {
      case F::Kind::Valence:
        constrained = true;
        own.valence = true;
        continue;
      case F::Kind::DonatedPairs:
      case F::Kind::AcceptedPairs: constrained = true; break;
      case F::Kind::AromaticValence: own.aromatic_valence = &x.get_if<F::AromaticValence>()->value; continue;
      case F::Kind::MulticenterValence:
      case F::Kind::TetrahedralStereo:
      case F::Kind::Degree:
      case F::Kind::TotalDegree:
      case F::Kind::TotalValence:
      case F::Kind::RingDegree:
      case F::Kind::RingValence:
      case F::Kind::TotalHydrogens:
      case F::Kind::RingMembership: break;
    }
    own.kept = own.kept || kept_beside_state(x);
  }
  return own;
}

}  // namespace

std::optional<CountingError> CountsValence::count_into(const ValenceTable& table, const ir::AtomForm& atom,
                                                       const CountsInput& input, AtomCandidates& out,
                                                       bool natural_isotope) {
  return count_states_into(table, atom, input, out, natural_isotope, nullptr);
}

ValenceAdmission<CountingError> CountsValence::admit(const ir::Molecule& m) const {
  bool constrained = false;
  return admit(m, constrained);
}

namespace {

// The per-thread tables of admit, refilled for each molecule. Reached through
// a call that is not inlined: in a shared object each use of a thread_local
// the compiler can see is a call into the dynamic linker, repeated in loops.
struct AdmitTables {
  std::vector<std::uint64_t> valences;
  std::vector<std::uint8_t> open, aromatic_bond;
};
[[gnu::noinline]] AdmitTables& admit_tables() {
  thread_local AdmitTables tables;
  return tables;
}

}  // namespace

ValenceAdmission<CountingError> CountsValence::admit(const ir::Molecule& m, bool& constrained_out) const {
  using Outcome = ValenceAdmission<CountingError>;
  const auto forms = m.atom_forms();
  // An atom of open element leaves the molecule underdetermined, whatever
  // else holds: checked as the atoms are counted, and past a contradiction
  // before it is reported.
  const auto contradiction = [&](std::size_t i, CountingError e) -> Outcome {
    for (std::size_t j = i + 1; j < forms.size(); ++j)
      if (!forms[j].element.get_if<ir::ElementForm::Lit>()) return {Outcome::Underdetermined{}};
    return {Outcome::Contradiction{e}};
  };

  const ValenceTable& table = *table_;
  CountedStatesMemo& memo = CountedStatesMemo::of(table_);
  AtomCompletions completions;
  completions.reserve(forms.size());
  // Bond-order sums of every atom in one pass over the bonds (wrapping sums
  // of literals, as the derived valence counts them); `open` marks atoms with
  // a bond of open order.
  AdmitTables& tables = admit_tables();
  std::vector<std::uint64_t>& valences = tables.valences;
  std::vector<std::uint8_t>& open = tables.open;
  valences.assign(forms.size(), 0);
  open.assign(forms.size(), 0);
  const auto bonds = m.bond_forms();
  const auto& ends = m.graph().record().edges;
  for (std::size_t b = 0; b < bonds.size(); ++b) {
    const auto [u, v] = ends[b];
    if (const auto order = bonds[b].order.as_lit()) {
      valences[u.index()] += static_cast<std::uint64_t>(*order);
      valences[v.index()] += static_cast<std::uint64_t>(*order);
    } else {
      open[u.index()] = open[v.index()] = 1;
    }
  }
  // `aromatic_bond` marks atoms with a bond that asserts aromatic true, in a
  // second pass over the bonds made only when an atom without an aromatic
  // valence of its own asks (atoms read from SMILES all have one).
  std::vector<std::uint8_t>& aromatic_bond = tables.aromatic_bond;
  bool aromatic_bond_made = false;
  const auto has_aromatic_bond = [&](std::size_t i) {
    if (!aromatic_bond_made) {
      aromatic_bond.assign(forms.size(), 0);
      for (std::size_t b = 0; b < bonds.size(); ++b)
        if (!bonds[b].constraints.empty() && bonds[b].constraints.aromatic().lit_value() == true)
          aromatic_bond[ends[b].first.index()] = aromatic_bond[ends[b].second.index()] = 1;
      aromatic_bond_made = true;
    }
    return aromatic_bond[i] != 0;
  };
  // The asserted aromatic valence under the complete reading: the atom's own
  // entry, else aromatic with an open count when a bond asserts aromatic.
  const auto asserted_aromatic = [&](std::size_t i, const ir::AromaticValenceForm* own) {
    if (own) return *own;
    return has_aromatic_bond(i) ? ir::AromaticValenceForm::present(ir::NumForm()) : ir::AromaticValenceForm::absent();
  };
  const bool any_dative = m.dative_bond_count() != 0;
  const bool any_aromatic = m.aromatic_system_count() != 0;
  bool constrained = false;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a(static_cast<std::uint32_t>(i));
    const ir::AtomForm& form = forms[i];
    if (!form.element.get_if<ir::ElementForm::Lit>()) return {Outcome::Underdetermined{}};
    const OwnConstraints scanned =
        form.constraints.empty() ? OwnConstraints{} : scan_constraints(form.constraints, constrained);
    const ir::AromaticValenceForm* own = scanned.aromatic_valence;
    // An atom with an open counted field is not ground.
    const bool open_count = ir::is_undetermined(form.implicit_hydrogens) || ir::is_undetermined(form.lone_pairs) ||
                            ir::is_undetermined(form.unpaired_electrons.count) ||
                            ir::is_undetermined(form.unpaired_electrons.multiplicity);
    if (!open_count && ir::is_ground(form)) {
      // A ground atom asserted aromatic with an open count, in no aromatic
      // system: one candidate per aromatic valence of its entry.
      if (!facts::is_aromatic_with_open_count(asserted_aromatic(i, own)) ||
          (any_aromatic && ir::is_in_aromatic_system(m, a)))
        continue;
      const Element element = form.element.get_if<ir::ElementForm::Lit>()->element;
      const auto charge = form.charge.as_lit();
      if (!charge) continue;
      const ValenceEntry* entry = shifted_entry(table, element, *charge, ir::accepted_pairs(m, a).as_lit().value_or(0));
      if (!entry || entry->aromatic_valences.empty()) continue;
      AtomCandidates candidates;
      for (const std::uint8_t b : entry->aromatic_valences) {
        ir::AtomForm c = form;
        c.constraints.set(F::AromaticValence{ir::AromaticValenceForm::present(ir::NumForm::lit(b))});
        candidates.push_back(std::move(c));
      }
      completions.insert(a, std::move(candidates));
      continue;
    }
    if (!form.charge.as_lit()) continue;
    if (open[i]) continue;
    CountsInput input;
    input.valence = static_cast<std::int64_t>(valences[i]);
    input.accepted_pairs = any_dative ? ir::accepted_pairs(m, a).as_lit().value_or(0) : 0;
    input.aromatic = (any_aromatic && ir::is_in_aromatic_system(m, a)) ||
                     (own ? own->kind() == ir::AromaticValenceForm::Kind::Present : has_aromatic_bond(i));
    const std::optional<std::uint64_t> key = CountedStatesMemo::key(form, input, own, scanned.valence);
    // The candidates shared by every atom of the key: those of atoms with a
    // natural or open isotope and no entries of their own to keep.
    const bool natural = (form.isotope_mass.kind() == ir::IsotopeMassForm::Kind::Natural ||
                          form.isotope_mass.kind() == ir::IsotopeMassForm::Kind::Undetermined) &&
                         !scanned.kept;
    CountedStatesMemo::Known* known = key ? memo.find(*key) : nullptr;
    if (known && known->counted.direct) {
      if (known->counted.error) return contradiction(i, *known->counted.error);
      // The common case: a copy of the candidates of the kind.
      if (natural && known->has_natural) {
        completions.entries_.emplace_back(a, known->natural);
        continue;
      }
    }
    // Counted straight into the map's new last entry (atoms come in id order).
    AtomCandidates& slot = completions.entries_.emplace_back(a, AtomCandidates{}).second;
    if (known && known->counted.direct) {
      append_direct(slot, std::span<const CountedState>(known->counted.states.data(), known->counted.states.size()),
                    form, input.valence, input.aromatic, true);
    } else {
      CountedStates made;
      const auto error = count_states_into(table, form, input, slot, true, key ? &made : nullptr);
      if (key && !known) known = &memo.insert(*key, std::move(made));
      if (error) return contradiction(i, *error);
    }
    if (natural && known && known->counted.direct && !known->has_natural) {
      known->natural = slot;
      known->has_natural = true;
    }
  }
  constrained_out = constrained;
  return {Outcome::Admitted{std::move(completions)}};
}

}  // namespace vesk::chemistry
