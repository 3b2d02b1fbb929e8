#include "vesk/chemistry/counts.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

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

const ValenceEntry* shifted_entry(const ValenceTable& table, Element element, std::int64_t charge,
                                  std::int64_t accepted_pairs) {
  const Wide zs = Wide(element.atomic_number()) - Wide(charge) + 2 * Wide(accepted_pairs);
  if (zs < 1 || zs > static_cast<Wide>(Element::COUNT)) return nullptr;
  return table.entry(*Element::from_atomic_number(static_cast<std::uint8_t>(zs)));
}

}  // namespace

std::uint8_t valence_electrons(Element e) { return element_counts().valence_electrons[e.index()]; }
std::uint8_t shell_capacity(Element e) { return element_counts().shell_capacity[e.index()]; }

std::string_view message(CountingError e) {
  switch (e) {
    case CountingError::NoMatchingValenceState: return "no matching valence state";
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

std::optional<CountingError> CountsValence::count_into(const ValenceTable& table, const ir::AtomForm& atom,
                                                       const CountsInput& input, AtomCandidates& out,
                                                       bool natural_isotope) {
  const auto* el = atom.element.get_if<ir::ElementForm::Lit>();
  check(el != nullptr, "counts valence requires a literal element");
  const auto charge = atom.charge.as_lit();
  check(charge.has_value(), "counts valence requires a literal charge");
  const Element element = el->element;
  const Wide q = *charge;
  const Wide J = input.valence;
  const bool K = input.aromatic;
  const ir::AromaticValenceForm* stated_v = atom.constraints.empty() ? nullptr : atom.constraints.aromatic_valence();
  const ir::AromaticValenceForm V = stated_v ? *stated_v : ir::AromaticValenceForm::undetermined();
  const ir::NumForm* v_count = V.count();

  // 1. The entry of the isoelectronic neutral element.
  const ValenceEntry* entry = shifted_entry(table, element, *charge, input.accepted_pairs);

  // 2. Hydrogen options lo..hi; `free` with the bound u.
  const auto h_lit = atom.implicit_hydrogens.as_lit();
  Wide h_lo = 0;
  Wide h_hi = 0;
  Wide u = 0;
  bool free = false;
  if (entry) {
    if (h_lit) {
      h_lo = h_hi = *h_lit;
    } else {
      for (const std::uint8_t t : entry->target_covalences) {
        if (Wide(t) >= J) {
          u = Wide(t) - J;
          break;
        }
      }
      h_hi = u;
      free = true;
    }
  } else {
    if (v_count && ir::is_undetermined(*v_count)) return CountingError::AromaticValenceUnspecified;
    if (h_lit)
      h_lo = h_hi = *h_lit;
    else if (!ir::is_undetermined(atom.implicit_hydrogens))
      return CountingError::NoMatchingValenceState;
  }

  // 3. Aromatic-valence tiers: at most two lists of small counts.
  struct Tier {
    std::int64_t single = 0;
    std::span<const std::uint8_t> list;
    bool is_list = false;
    std::size_t size() const { return is_list ? list.size() : 1; }
    std::int64_t operator[](std::size_t i) const { return is_list ? std::int64_t(list[i]) : single; }
  };
  std::array<Tier, 2> tiers{};
  std::size_t tier_count = 1;
  if (v_count && v_count->as_lit()) {
    tiers[0].single = *v_count->as_lit();
  } else if (V.kind() == ir::AromaticValenceForm::Kind::Absent || !(entry && K)) {
    tiers[0].single = 0;
  } else {
    tier_count = 0;
    for (const auto* list : {&entry->aromatic_valences, &entry->fallback_aromatic_valences})
      if (!list->empty()) tiers[tier_count++] = Tier{0, *list, true};
  }

  // Limits of the non-bonding electrons n that step 7 can accept, used to
  // bound the hydrogen options (a very negative valence makes u huge).
  const Wide ve = valence_electrons(element);
  const Wide capacity = shell_capacity(element);
  const auto p_lit = atom.lone_pairs.as_lit();
  const auto e_lit = atom.unpaired_electrons.count.as_lit();
  Wide n_min = 0;
  Wide n_max = 0;
  if (p_lit && e_lit) {
    n_min = n_max = 2 * Wide(*p_lit) + Wide(*e_lit);
  } else if (p_lit) {
    n_min = 2 * Wide(*p_lit);
    n_max = n_min + 255;
  } else if (e_lit) {
    n_min = *e_lit;
    n_max = capacity + Wide(*e_lit);
  } else {
    n_max = capacity + 1;
  }
  n_min = std::max<Wide>(n_min, 0);
  const Wide base = ve - q - J;  // n = base - h - b

  const auto m_lit = atom.unpaired_electrons.multiplicity.as_lit();
  const bool m_open = ir::is_undetermined(atom.unpaired_electrons.multiplicity);
  // The candidate is the meet of the atom with the counted state. When the
  // atom has no constraints and its counted fields are open or literal, that
  // meet is the atom with those fields set: built directly.
  const auto plain = [](const ir::NumForm& f) { return ir::is_undetermined(f) || f.as_lit().has_value(); };
  const bool direct = atom.constraints.empty() && plain(atom.implicit_hydrogens) && plain(atom.lone_pairs) &&
                      plain(atom.unpaired_electrons.count) && plain(atom.unpaired_electrons.multiplicity);
  // The constraints of directly built candidates: cached for small values,
  // else made once per aromatic valence.
  const ConstraintCache& cache = ConstraintCache::get();
  ir::AtomConstraintsForm direct_constraints;
  std::optional<std::int64_t> direct_b;
  // The counted states of directly built candidates, in candidate order.
  struct Counted {
    std::int64_t h, p, e, m, b;
  };
  boost::container::small_vector<Counted, 8> counted;
  for (std::size_t t = 0; t < tier_count; ++t) {
    const Tier& tier = tiers[t];
    Wide b_min = tier[0];
    Wide b_max = tier[0];
    for (std::size_t i = 1; i < tier.size(); ++i) {
      b_min = std::min<Wide>(b_min, tier[i]);
      b_max = std::max<Wide>(b_max, tier[i]);
    }
    const Wide lo = std::max(h_lo, base - b_max - n_max);
    const Wide hi = std::min(h_hi, base - b_min - n_min);
    for (Wide h = lo; h <= hi; ++h) {
      if (!admits(atom.implicit_hydrogens, h)) continue;
      for (std::size_t bi = 0; bi < tier.size(); ++bi) {
        const std::int64_t b = tier[bi];
        // 5. The stated aromatic valence must admit b; an aromatic valence of
        // 1 takes one covalence unit of the free hydrogens.
        if (!ir::matches_value(V, b)) continue;
        if (free && h + (b == 1 ? 1 : 0) > u) continue;
        // 6. Non-bonding electrons.
        const Wide n = base - h - b;
        if (n < 0) continue;
        // 7. Lone pairs p and unpaired electrons e.
        Wide p = 0;
        Wide e = 0;
        if (p_lit && e_lit) {
          if (n != 2 * Wide(*p_lit) + Wide(*e_lit)) continue;
          p = *p_lit;
          e = *e_lit;
        } else if (p_lit) {
          p = *p_lit;
          e = n - 2 * p;
          if (e < 0 || !admits(atom.unpaired_electrons.count, e)) continue;
        } else if (e_lit) {
          e = *e_lit;
          if (n - e < 0 || (n - e) % 2 != 0) continue;
          p = (n - e) / 2;
          if (p > capacity / 2 || !admits(atom.lone_pairs, p)) continue;
        } else {
          p = n / 2;
          if (p > capacity / 2) continue;
          e = n % 2;
        }
        // 8. Spin multiplicity.
        Wide mult = 0;
        if (m_lit)
          mult = *m_lit;
        else if (m_open)
          mult = e + 1;
        else
          continue;
        if (!fits_i64(e) || !fits_i64(mult) || !fits_i64(p) || !fits_i64(h)) continue;
        if (!chem::SpinState::try_from(static_cast<std::int64_t>(e), static_cast<std::int64_t>(mult))) continue;
        // 9. The atom refined by the counted state.
        if (direct) {
          counted.push_back(Counted{static_cast<std::int64_t>(h), static_cast<std::int64_t>(p),
                                    static_cast<std::int64_t>(e), static_cast<std::int64_t>(mult), b});
          continue;
        }
        const auto aromatic =
            K ? ir::AromaticValenceForm::present(ir::NumForm::lit(b)) : ir::AromaticValenceForm::absent();
        ir::AtomForm pattern;
        pattern.implicit_hydrogens = ir::NumForm::lit(static_cast<std::int64_t>(h));
        pattern.lone_pairs = ir::NumForm::lit(static_cast<std::int64_t>(p));
        pattern.unpaired_electrons.count = ir::NumForm::lit(static_cast<std::int64_t>(e));
        pattern.unpaired_electrons.multiplicity = ir::NumForm::lit(static_cast<std::int64_t>(mult));
        pattern.constraints.set(F::Valence{ir::NumForm::lit(input.valence)});
        pattern.constraints.set(F::AromaticValence{aromatic});
        if (auto met = ir::meet(atom, pattern)) out.push_back(std::move(*met));
      }
    }
    // 10. The fallback tier only when the first yields nothing.
    if (!out.empty() || !counted.empty()) break;
  }
  // Direct candidates: the list is sized once, each built in its slot.
  out.reserve(out.size() + counted.size());
  for (const Counted& c : counted) {
    const std::optional<std::int64_t> b_key = K ? std::optional(c.b) : std::nullopt;
    const ir::AtomConstraintsForm* constraints = cache.find(input.valence, b_key);
    if (constraints == nullptr) {
      if (direct_b != c.b) {
        direct_constraints = ConstraintCache::make(input.valence, b_key);
        direct_b = c.b;
      }
      constraints = &direct_constraints;
    }
    out.emplace_back(
        atom.element,
        natural_isotope && ir::is_undetermined(atom.isotope_mass) ? ir::IsotopeMassForm::natural() : atom.isotope_mass,
        atom.charge, ir::NumForm::lit(c.h), ir::NumForm::lit(c.p),
        ir::UnpairedElectronsForm{ir::NumForm::lit(c.e), ir::NumForm::lit(c.m)}, *constraints);
  }
  if (out.empty()) return CountingError::NoMatchingValenceState;
  if (natural_isotope)
    for (ir::AtomForm& c : out)
      if (ir::is_undetermined(c.isotope_mass)) c.isotope_mass = ir::IsotopeMassForm::natural();
  return std::nullopt;
}

ValenceAdmission<CountingError> CountsValence::admit(const ir::Molecule& m) const {
  using Outcome = ValenceAdmission<CountingError>;
  const auto forms = m.atom_forms();
  for (const ir::AtomForm& f : forms)
    if (!f.element.get_if<ir::ElementForm::Lit>()) return {Outcome::Underdetermined{}};

  const ValenceTable& table = *table_;
  AtomCompletions completions;
  completions.reserve(forms.size());
  // Bond-order sums of every atom in one pass over the bonds (wrapping sums
  // of literals, as the derived valence counts them); `open` marks atoms with
  // a bond of open order.
  // `aromatic_bond` marks atoms with a bond that asserts aromatic true.
  thread_local std::vector<std::uint64_t> valences;
  thread_local std::vector<std::uint8_t> open;
  thread_local std::vector<std::uint8_t> aromatic_bond;
  valences.assign(forms.size(), 0);
  open.assign(forms.size(), 0);
  aromatic_bond.assign(forms.size(), 0);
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
    if (!bonds[b].constraints.empty() && bonds[b].constraints.aromatic().lit_value() == true)
      aromatic_bond[u.index()] = aromatic_bond[v.index()] = 1;
  }
  // The asserted aromatic valence under the complete reading: the atom's own
  // entry, else aromatic with an open count when a bond asserts aromatic.
  const auto asserted_aromatic = [&](std::size_t i) {
    const ir::AtomConstraintsForm& own = forms[i].constraints;
    if (const ir::AromaticValenceForm* v = own.empty() ? nullptr : own.aromatic_valence()) return *v;
    return aromatic_bond[i] ? ir::AromaticValenceForm::present(ir::NumForm()) : ir::AromaticValenceForm::absent();
  };
  const bool any_dative = m.dative_bond_count() != 0;
  const bool any_aromatic = m.aromatic_system_count() != 0;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a(static_cast<std::uint32_t>(i));
    const ir::AtomForm& form = forms[i];
    if (ir::is_ground(form)) {
      // A ground atom asserted aromatic with an open count, in no aromatic
      // system: one candidate per aromatic valence of its entry.
      if (!facts::is_aromatic_with_open_count(asserted_aromatic(i)) ||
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
                     asserted_aromatic(i).kind() == ir::AromaticValenceForm::Kind::Present;
    // Counted straight into the map's new last entry (atoms come in id order).
    AtomCandidates& slot = completions.entries_.emplace_back(a, AtomCandidates{}).second;
    if (const auto error = count_into(table, form, input, slot, true)) return {Outcome::Contradiction{*error}};
  }
  return {Outcome::Admitted{std::move(completions)}};
}

}  // namespace vesk::chemistry
