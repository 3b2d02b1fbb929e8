// Under MostSaturated: the choice of charges as one search over the
// molecule's components. Each component is read in its canonical numbering
// (so no numbering or order of components changes what it comes back as),
// alike components once, at each net its copies may take; the nets are then
// chosen over the whole molecule in the completion order
// (completion_order.hpp), and the molecule completed with every atom held
// to the candidate its component's reading chose.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <optional>
#include <ranges>
#include <span>
#include <unordered_map>
#include <utility>

#include "completion_order.hpp"
#include "component_choice.hpp"
#include "open_atoms.hpp"
#include "outcomes.hpp"
#include "plan_outcomes.hpp"
#include "vesk/chemistry/aromaticity/aromaticity.hpp"
#include "vesk/chemistry/charges/charge_plan.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/chemistry/valence/own_counts.hpp"
#include "vesk/graph/automorphism.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/split.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry {

using detail::underdetermined;

namespace {

// Set while the components are read one by one: their own readings take the
// steps of one component.
thread_local bool reading_components = false;

struct Reading {
  Reading() { reading_components = true; }
  ~Reading() { reading_components = false; }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
};

// The nets past which a component's readings are not sought, either side of
// its own answer's, and the most readings of one tie completed.
constexpr std::int64_t kWidestWindow = 8;
constexpr std::size_t kTieReadings = 64;
constexpr int kTieDepth = 8;
// The most cells of the programme over a component's charges, levels of it
// read, and choices of one level read.
constexpr std::size_t kProgrammeCells = std::size_t{1} << 22;
constexpr std::size_t kLevels = 16;
constexpr std::size_t kChoicesPerLevel = 128;
// The most choices the levels of one net reach, read or passed by.
constexpr std::size_t kChoicesReached = std::size_t{1} << 12;
// The most parts of choices passed by at once while the choices a bar does
// not pass by are gathered.
constexpr std::size_t kWalkCuts = std::size_t{1} << 16;
constexpr std::size_t kValidations = 192;
// The most charged atoms of a reading whose charge is taken away in turn.
constexpr std::size_t kProbes = 8;
// How many times the nets read are widened towards the aim.
constexpr int kWidenings = 5;
// Components past this many distinct ones are read otherwise.
constexpr std::size_t kDistinctComponents = 256;
// The most resolutions the search over one component's charges runs, and the
// most work their aromatic selections spend together; past either the
// component is read no further and the answer names the budget.
constexpr std::uint64_t kComponentReadings = 2048;
constexpr std::uint64_t kComponentWork = aromatic_selection_budget;

bool budget_reason(OpenReason r) {
  switch (r) {
    case OpenReason::AromaticBudget:
    case OpenReason::RingBudget:
    case OpenReason::UnionBudget:
    case OpenReason::HmoBudget:
    case OpenReason::ClarBudget:
    case OpenReason::ChargeBudget:
    case OpenReason::AromaticWork: return true;
    default: return false;
  }
}

std::size_t shape_hash(const ir::Molecule& m) {
  std::size_t h = std::hash<std::size_t>{}(m.atom_count() * 1000003u + m.bond_count());
  const auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const ir::AtomForm& f : m.atom_forms()) {
    const auto* element = f.element.get_if<ir::ElementForm::Lit>();
    mix(element != nullptr ? static_cast<std::size_t>(element->element.atomic_number()) : 0);
    mix(static_cast<std::size_t>(f.charge.as_lit().value_or(INT64_MIN / 2)));
    mix(static_cast<std::size_t>(f.implicit_hydrogens.as_lit().value_or(INT64_MIN / 2)));
  }
  for (const auto& [u, v] : m.graph().record().edges) mix(u.index() * 65537u + v.index());
  for (const ir::BondForm& b : m.bond_forms()) mix(static_cast<std::size_t>(b.order.as_lit().value_or(-1)));
  return h;
}

// The molecule with a charge sum over every atom.
ir::Molecule with_net(ir::Molecule m, std::int64_t net) {
  m.constraints_mut().push(ir::Constraint(ir::MoleculeConstraint::ChargeSum{std::nullopt, ir::NumForm::lit(net)}));
  return m;
}

// The molecule with each listed atom given the fields of a form.
std::optional<ir::Molecule> with_fields(const ir::Molecule& m, std::span<const std::pair<AtomId, ir::AtomForm>> atoms) {
  ir::MoleculeEditor editor(m.shared_handles());
  const auto forms = m.atom_forms();
  for (const auto& [atom, form] : atoms)
    if (const std::uint8_t fields = ir::differing_atom_fields(forms[atom.index()], form); fields != 0)
      editor.assign_atom_fields(atom, form, fields);
  return std::move(editor).build();
}

// Whether a candidate is the atom of a completion: the same charge,
// hydrogens, lone pairs and unpaired electrons, and where it declares an
// aromatic valence, the completion's.
bool is_reading_of(const ir::AtomForm& c, const ir::Molecule& completion, AtomId a) {
  const ir::AtomForm& f = completion.atom_forms()[a.index()];
  if (c.charge.as_lit() != f.charge.as_lit() || c.implicit_hydrogens.as_lit() != f.implicit_hydrogens.as_lit() ||
      c.lone_pairs.as_lit() != f.lone_pairs.as_lit() ||
      c.unpaired_electrons.count.as_lit() != f.unpaired_electrons.count.as_lit())
    return false;
  const auto declared = declared_aromatic_valence(c);
  if (!declared) return true;
  return completion.atom(a).is_in_aromatic_system() && ir::aromatic_valence(completion, a).as_lit() == *declared;
}

// `marked` closed under the symmetries of the drawing `m` (its atoms by
// their forms, its bonds by theirs): the atoms one answer leaves open in one
// numbering of a component are those another numbering's symmetric image
// would leave.
void close_under_symmetry(const ir::Molecule& m, std::vector<char>& marked) {
  const std::size_t n = m.atom_count();
  const auto atoms = m.atom_forms();
  const auto bonds = m.bond_forms();
  const auto& edges = m.graph().record().edges;
  // Each bond a node of its own between its ends, coloured by its form.
  std::vector<graph::Endpoints> halves;
  halves.reserve(2 * edges.size());
  for (std::size_t b = 0; b < edges.size(); ++b) {
    const NodeId middle = NodeId::from_index(n + b);
    halves.emplace_back(NodeId::from_index(edges[b].first.index()), middle);
    halves.emplace_back(NodeId::from_index(edges[b].second.index()), middle);
  }
  const graph::Graph g = graph::Graph::new_(n + edges.size(), halves);
  std::vector<const ir::AtomForm*> atom_order;
  std::vector<const ir::BondForm*> bond_order;
  for (const ir::AtomForm& f : atoms) atom_order.push_back(&f);
  for (const ir::BondForm& f : bonds) bond_order.push_back(&f);
  std::ranges::sort(atom_order, [](const auto* a, const auto* b) { return *a < *b; });
  std::ranges::sort(bond_order, [](const auto* a, const auto* b) { return *a < *b; });
  const auto rank_of = [](const auto& order, const auto& form) {
    return static_cast<std::uint32_t>(
        std::lower_bound(order.begin(), order.end(), &form, [](const auto* a, const auto* b) { return *a < *b; }) -
        order.begin());
  };
  const auto colour = [&](NodeId u) -> std::uint32_t {
    if (u.index() < n) return rank_of(atom_order, atoms[u.index()]);
    return static_cast<std::uint32_t>(n) + rank_of(bond_order, bonds[u.index() - n]);
  };
  const graph::AutomorphismOutput group = graph::automorphisms_nauty(g, colour);
  if (group.stopped || group.orbits.size() < n) return;
  std::vector<char> orbit_marked(n + edges.size(), 0);
  for (std::size_t a = 0; a < n; ++a)
    if (marked[a]) orbit_marked[group.orbits[a].index()] = 1;
  for (std::size_t a = 0; a < n; ++a)
    if (orbit_marked[group.orbits[a].index()]) marked[a] = 1;
}

// The atoms whose charge or hydrogens differ between two completions.
void mark_differences(const ir::Molecule& a, const ir::Molecule& b, std::vector<char>& differs) {
  const auto fa = a.atom_forms();
  const auto fb = b.atom_forms();
  for (std::size_t i = 0; i < fa.size() && i < fb.size(); ++i)
    if (!(fa[i].charge == fb[i].charge) || !(fa[i].implicit_hydrogens == fb[i].implicit_hydrogens) ||
        !(fa[i].lone_pairs == fb[i].lone_pairs) || !(fa[i].unpaired_electrons == fb[i].unpaired_electrons))
      differs[i] = 1;
}

// The keys of the completion order up to the charged carbons (key 9).
using LeadingKeys = std::array<std::int64_t, 10>;

// The least leading keys of a completion of a connected component at net
// `net` whose open atoms' charges have terms at least `t`: no held-back or
// balancing charge, no unpaired electron, the component's charge squared
// (key 5) the net's; the net key is given.
LeadingKeys least_keys(std::int64_t net, std::int64_t net_key, const detail::ChargeTerms& t) {
  return {0, 0, net_key, t[0], t[1] * t[1], net * net, t[2], t[3], 0, t[4]};
}

}  // namespace

// How a component's readings at a net are passed by: those that rank after
// a bar that holds no held-back or balancing charge (keys 0 and 1 zero).
//  - Whole: the component is the whole molecule, once; the bar is its first
//    reading held that is clean, the net key against the aim. Readings past
//    it rank after it in the whole's order.
//  - Own: the component's own answer is sought (the net key against zero);
//    the bar as for Whole. A net whose best reading may have been passed by,
//    or whose choices are too many to read one by one, is left unread, to
//    be read in full with the nets the choice reads.
//  - Choice: the bar is the keys of a choice over the components already
//    possible (its ranks summed, the net key its net's less the aim); a
//    reading whose least keys, the other components' at zero and the
//    whole's net as near the aim as the nets the others reach
//    (`others_lo` to `others_hi`) allow, rank after it is in no choice
//    that ranks before that one.
// With `defer`, a net whose choices are too many to read one by one is left
// unread, to be read after the nets that may give a bar or lower it. Read in
// full under a bar, a net whose levels reach too many choices has the
// choices the bar does not pass by gathered at once, over every level.
struct Resolver::Passing {
  enum class Mode : std::uint8_t { Whole, Own, Choice };
  Mode mode = Mode::Whole;
  std::int64_t aim = 0;
  LeadingKeys choice_bar{};
  bool defer = false;
  std::int64_t others_lo = 0, others_hi = 0;
};

// One distinct component: its canonical drawing, its candidates, and its
// best readings at each net tried.
struct Resolver::ComponentReadings {
  struct AtNet {
    std::int64_t net = 0;
    detail::CompletionRank rank{};
    // The first readings at this net: one molecule, or several (their
    // atoms that differ are open).
    std::vector<ir::Molecule> firsts;
  };
  ir::Molecule drawing;
  AtomCompletions all;
  std::int64_t lo = 0, hi = 0;  // the nets its candidates reach
  // Per atom, whether its carbanion is held back in every completion
  // (detail::held_back_carbanions; none where the model does not require
  // every bond drawn aromatic to lie in a system of Hückel's rule).
  std::vector<char> held_carbanions;
  // Per atom, the ring system drawn aromatic it lies in where that system is
  // the same in every completion (detail::closed_ring_systems), else -1; its
  // atoms of an odd count of π electrons are even in number in every
  // completion that is a molecule.
  std::vector<std::int32_t> ring_system;
  // The tables of a net's levels (read_at), the same for every net of one
  // component: one slot for all the components of a molecule, kept from one
  // net read to the next while its component and states are.
  struct LevelTables {
    const ComponentReadings* owner = nullptr;
    std::size_t parities = 0, signs = 0;
    std::vector<std::optional<detail::ChargeTerms>> least;
    std::vector<char> mixed;
  };
  LevelTables* tables = nullptr;
  std::vector<AtNet> nets;             // ascending by net
  std::vector<std::int64_t> unread;    // nets read with no reading
  std::vector<std::int64_t> searched;  // nets whose charge choices were read
  std::vector<std::int64_t> deferred;  // nets left to be read after the others
  std::int64_t own = 0;                // the net of its own answer
  // The net of the reading the steps of one molecule give it, where that
  // reading is one molecule whose open atoms are all neutral: the choice of
  // every flexible atom neutral at that net is that reading.
  std::optional<std::int64_t> neutral_alone;
  std::size_t copies = 0;
  // The budget a reading stopped at (the aromatic selection's work, its
  // unions) and the atoms it left open: each further reading would spend it
  // again, so the component is read no further and the answer names it.
  std::optional<OpenReason> stopped;
  std::vector<char> stopped_open;
  // Its own resolution found it contradictory: no reading at another net
  // is sought (each would cost a resolution to the same end), and the
  // molecule is left to the steps of one molecule.
  bool contradicted = false;
  // The resolutions read so far, and the aromatic work spent on this
  // thread when the first began.
  std::uint64_t readings = 0;
  std::uint64_t work_from = 0;

  // The leading keys, the net key against `aim`, of the first reading
  // held that holds no held-back or balancing charge; none where none
  // does.
  std::optional<LeadingKeys> clean_bar(std::int64_t aim) const {
    std::optional<LeadingKeys> bar;
    for (const AtNet& a : nets) {
      if (a.rank[0] != 0 || a.rank[1] != 0) continue;
      LeadingKeys k;
      std::copy_n(a.rank.begin(), k.size(), k.begin());
      k[detail::kNetKey] = std::abs(a.net - aim);
      if (!bar || k < *bar) bar = k;
    }
    return bar;
  }

  // One more resolution of the component: false where the search has spent
  // its budget, the component then stopped with its atoms of more than one
  // candidate charge named. Counted on the canonical drawing, so the search
  // ends alike in every numbering.
  bool spend_reading() {
    if (stopped) return false;
    if (readings == 0) work_from = aromatic_work_spent();
    if (readings < kComponentReadings && aromatic_work_spent() - work_from <= kComponentWork) {
      ++readings;
      return true;
    }
    stopped = OpenReason::ChargeBudget;
    stopped_open.assign(drawing.atom_count(), 0);
    for (const auto& [atom, candidates] : all.iter())
      if (std::ranges::any_of(candidates,
                              [&](const ir::AtomForm& f) { return !(f.charge == candidates.front().charge); }))
        stopped_open[atom.index()] = 1;
    return false;
  }
};

namespace {

// A flexible atom of a component: its charges, each with its terms of the
// completion order, cheapest first.
struct ChargeOptions {
  AtomId atom;
  std::vector<std::pair<std::int64_t, detail::ChargeTerms>> options;
};

// The parity of the π electrons an atom gives its system at charge `q`: 0 or
// 1 where each of its candidates at that charge (or its own form, where it
// has none) declares a count of that parity and holds no unpaired electron,
// else kAnyParity.
constexpr std::uint8_t kAnyParity = 2;
std::uint8_t pi_parity(const ir::AtomForm& own, const AtomCandidates* candidates, std::int64_t q) {
  const std::span<const ir::AtomForm> forms =
      candidates != nullptr && !candidates->empty()
          ? std::span<const ir::AtomForm>(candidates->data(), candidates->size())
          : std::span(&own, 1);
  std::optional<std::int64_t> parity;
  for (const ir::AtomForm& f : forms) {
    const auto charge = f.charge.as_lit();
    if (!charge) return kAnyParity;
    if (*charge != q) continue;
    const auto given = declared_aromatic_valence(f);
    if (!given || f.unpaired_electrons.count.as_lit() != 0) return kAnyParity;
    if (parity && *parity != *given % 2) return kAnyParity;
    parity = *given % 2;
  }
  return parity ? static_cast<std::uint8_t>(*parity) : kAnyParity;
}

// The charges of a choice that decide whether every completion of it holds
// a held-back or balancing charge (the order's keys 0 and 1): its positive
// and negative charges, of them those held back in every completion, and
// those on the carbons key 4 counts.
struct ChargeSides {
  std::int64_t positive = 0, negative = 0;
  std::int64_t held_positive = 0, held_negative = 0;
  std::int64_t carbon_positive = 0, carbon_negative = 0;

  // Atom `a` of the drawing at charge `q`; `open` where the drawing leaves
  // its charge open; `held_carbanion` where its carbanion is held back in
  // every completion clean of balancing carbons (detail::held_back_carbanions).
  void add(const ir::Molecule& drawing, AtomId a, std::int64_t q, bool open, bool held_carbanion = false) {
    if (q == 0) return;
    const std::int64_t size = std::abs(q);
    (q > 0 ? positive : negative) += size;
    if (!open) return;
    if (detail::held_back_drawn(drawing, a, q) || (q == -1 && held_carbanion))
      (q > 0 ? held_positive : held_negative) += size;
    if (detail::charge_terms(drawing, a, q)[1] != 0) (q > 0 ? carbon_positive : carbon_negative) += size;
  }
  ChargeSides operator+(const ChargeSides& o) const {
    return {positive + o.positive,
            negative + o.negative,
            held_positive + o.held_positive,
            held_negative + o.held_negative,
            carbon_positive + o.carbon_positive,
            carbon_negative + o.carbon_negative};
  }
  // Whether every completion holds carbon charges that balance, or charges
  // of held-back atoms that cancel against the component's own.
  bool unclean() const {
    return std::min(carbon_positive, carbon_negative) > 0 ||
           std::min(positive, negative) > std::min(positive - held_positive, negative - held_negative);
  }
  // Whether every choice that adds to these at most `more_positive` and
  // `more_negative` charges on atoms not held back (and any on atoms held
  // back) is unclean: balancing carbons stay; held-back charges of both signs
  // are always needed; those of one sign are needed unless enough free
  // charges of that sign can take their place.
  bool unclean_from(std::int64_t more_positive, std::int64_t more_negative) const {
    if (std::min(carbon_positive, carbon_negative) > 0) return true;
    if (held_positive > 0 && held_negative > 0) return true;
    if (held_negative > 0) return positive > negative + more_negative - held_negative;
    if (held_positive > 0) return negative > positive + more_positive - held_positive;
    return false;
  }
};

detail::ChargeTerms plus(const detail::ChargeTerms& a, const detail::ChargeTerms& b) {
  detail::ChargeTerms out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] + b[i];
  return out;
}

}  // namespace

// The readings of one component gathered from its resolutions: the first in
// the completion order kept per net, and several that rank alike where they
// are different molecules. A resolution that leaves a tie (different
// molecules its steps rank alike) has its atoms written one at a time, each
// candidate in turn, and read again, within a budget; one whose search
// stopped at a budget leaves the gathering incomplete.
class Resolver::Gathered {
 public:
  Gathered(const Resolver& r, ComponentReadings& c) : r_(r), c_(c) {}

  void take(const ir::Molecule& drawn, ResolveOutcome& o, ir::Molecule&& done, int depth = 0) {
    if (!o || lost_) return;
    if (o->is_determined()) {
      offer(std::move(done));
      return;
    }
    if (!o->is_underdetermined()) return;
    const ResolveReport& report = std::get<ResolveSolution::Underdetermined>(o->value).value;
    const auto tied = report.unresolved.iter();
    const auto budget =
        std::ranges::find_if(report.left_open, [](const OpenAtom& x) { return budget_reason(x.reason); });
    if (budget != report.left_open.end()) {
      lost_ = true;
      if (!c_.stopped) {
        c_.stopped = budget->reason;
        c_.stopped_open.assign(c_.drawing.atom_count(), 0);
        for (const OpenAtom& x : report.left_open) c_.stopped_open[x.atom.index()] = 1;
        for (const auto& [atom, candidates] : tied) c_.stopped_open[atom.index()] = 1;
      }
      return;
    }
    if (depth >= kTieDepth) {
      lost_ = true;
      return;
    }
    // Another reason (a sum no completion meets) leaves no reading here.
    if (!report.left_open.empty() || tied.empty()) return;
    const auto& [atom, candidates] = tied.front();
    for (const ir::AtomForm& candidate : candidates) {
      if (++spent_ > kTieReadings) {
        lost_ = true;
        return;
      }
      const std::pair<AtomId, ir::AtomForm> one_atom{atom, candidate};
      auto written = with_fields(drawn, std::span(&one_atom, 1));
      if (!written) continue;
      if (!may_read()) return;
      ir::Molecule next = *written;
      auto again = r_.run(next, false);
      take(*written, again, std::move(next), depth + 1);
    }
  }

  // Each charge the first reading places on an open atom, taken away (that
  // atom written neutral, the net kept): a reading as good that places it
  // elsewhere is a tie the resolution did not show (which ring carbon of a
  // pyridine beside Li+ holds the charge), and a better one replaces it.
  void probe() {
    if (firsts_.empty() || lost_) return;
    const auto at = detail::net_charge(firsts_.front());
    if (!at) return;
    const ir::Molecule aimed = with_net(c_.drawing, *at);
    const auto drawn = c_.drawing.atom_forms();
    std::vector<AtomId> charged;
    const auto got = firsts_.front().atom_forms();
    for (std::size_t i = 0; i < got.size() && charged.size() < kProbes; ++i)
      if (!drawn[i].charge.as_lit() && got[i].charge.as_lit().value_or(0) != 0)
        charged.push_back(AtomId::from_index(i));
    for (const AtomId a : charged) {
      ir::AtomForm neutral = drawn[a.index()];
      neutral.charge = ir::NumForm::lit(0);
      const std::pair<AtomId, ir::AtomForm> one_atom{a, neutral};
      auto written = with_fields(aimed, std::span(&one_atom, 1));
      if (!written) continue;
      if (!may_read()) return;
      ir::Molecule next = *written;
      auto probed = r_.run(next, false);
      if (probed && probed->is_determined() && detail::net_charge(next) == at) offer(std::move(next));
    }
  }

  // The readings already held at a net, taken as read.
  void seed(const ComponentReadings::AtNet& at) {
    if (lost_ || (best_ && *best_ < at.rank)) return;
    if (!best_ || at.rank < *best_) {
      best_ = at.rank;
      firsts_.clear();
    }
    for (const ir::Molecule& m : at.firsts)
      if (std::ranges::none_of(firsts_, [&](const ir::Molecule& f) { return ir::canonical_eq(f, m, false); }))
        firsts_.push_back(m);
  }

  bool lost() const { return lost_; }
  std::size_t spent() const { return spent_; }
  void spend() { ++spent_; }
  const std::optional<detail::CompletionRank>& best() const { return best_; }

  // Kept in the component under the net of its first readings; the net,
  // or none where there is no reading.
  std::optional<std::int64_t> keep() {
    if (lost_ || !best_) return std::nullopt;
    const auto at = detail::net_charge(firsts_.front());
    if (!at) return std::nullopt;
    auto place = std::ranges::find(c_.nets, *at, &ComponentReadings::AtNet::net);
    if (place == c_.nets.end()) {
      c_.nets.push_back({*at, *best_, std::move(firsts_)});
      std::ranges::sort(c_.nets, {}, &ComponentReadings::AtNet::net);
      return at;
    }
    if (*best_ < place->rank) {
      place->rank = *best_;
      place->firsts = std::move(firsts_);
    } else if (*best_ == place->rank) {
      for (ir::Molecule& m : firsts_)
        if (std::ranges::none_of(place->firsts, [&](const ir::Molecule& f) { return ir::canonical_eq(f, m, false); }))
          place->firsts.push_back(std::move(m));
    }
    return at;
  }

 private:
  void offer(ir::Molecule&& m) {
    const detail::CompletionRank rank = detail::completion_rank(c_.drawing, c_.all, m, 0);
    if (best_ && *best_ < rank) return;
    if (!best_ || rank < *best_) {
      best_ = rank;
      firsts_.clear();
    } else if (std::ranges::any_of(firsts_, [&](const ir::Molecule& f) { return ir::canonical_eq(f, m, false); })) {
      return;
    }
    firsts_.push_back(std::move(m));
  }

  // One more resolution within the component's budget; past it the
  // gathering is incomplete.
  bool may_read() {
    if (c_.spend_reading()) return true;
    lost_ = true;
    return false;
  }

  const Resolver& r_;
  ComponentReadings& c_;
  std::vector<ir::Molecule> firsts_;
  std::optional<detail::CompletionRank> best_;
  std::size_t spent_ = 0;
  bool lost_ = false;
};

// A component's own answer as the steps of one molecule give it, kept
// under its net.
std::optional<std::int64_t> Resolver::read_alone(ComponentReadings& c) const {
  Gathered g(*this, c);
  if (!c.spend_reading()) return std::nullopt;
  ir::Molecule out = c.drawing;
  auto outcome = run(out, false);
  c.contradicted = !outcome || outcome->contradiction() != nullptr;
  g.take(c.drawing, outcome, std::move(out));
  g.probe();
  const auto kept = g.keep();
  if (kept) {
    const auto& at = *std::ranges::find(c.nets, *kept, &ComponentReadings::AtNet::net);
    const auto drawn = c.drawing.atom_forms();
    const auto got = at.firsts.front().atom_forms();
    bool neutral = at.firsts.size() == 1;
    for (std::size_t i = 0; neutral && i < drawn.size(); ++i)
      neutral = drawn[i].charge.as_lit() || got[i].charge.as_lit() == 0;
    if (neutral) c.neutral_alone = *kept;
  }
  return kept;
}

// The best readings of a component at one net: every choice of its open
// atoms' charges that sums to the net, in the order their terms of the
// completion order rank them (a programme over the atoms bounds each
// choice's rest), level by level; each choice written on the drawing and
// read (hydrogens, lone pairs and aromatic readings then follow from the
// charges), the readings ranked in the whole completion order. A level
// whose best reading holds no held-back charge against its own ion, and
// no unpaired electron or charges a later level's rank after, ends the
// search: no later level ranks before it. With `passing`, choices and
// levels that rank after a bar are passed by unread (see Passing). Past
// its budget of readings the net is read as the steps of one molecule read
// it under a charge sum.
std::optional<std::int64_t> Resolver::read_at(ComponentReadings& c, std::int64_t net, const Passing* passing) const {
  if (c.stopped) return std::nullopt;
  if (std::ranges::find(c.searched, net) != c.searched.end()) {
    if (std::ranges::any_of(c.nets, [&](const ComponentReadings::AtNet& a) { return a.net == net; })) return net;
    return std::nullopt;
  }
  c.searched.push_back(net);
  const auto unread = [&]() -> std::optional<std::int64_t> {
    if (std::ranges::any_of(c.nets, [&](const ComponentReadings::AtNet& a) { return a.net == net; })) return net;
    c.unread.push_back(net);
    return std::nullopt;
  };
  // Left to be read in full after the other nets.
  const auto defer = [&]() -> std::optional<std::int64_t> {
    std::erase(c.searched, net);
    c.deferred.push_back(net);
    return std::nullopt;
  };
  const auto forms = c.drawing.atom_forms();
  const std::vector<char>& held_carbanions = c.held_carbanions;
  std::int64_t fixed = 0;
  ChargeSides fixed_sides;
  std::vector<ChargeOptions> flexible;
  // Per ring system of the component, the parity of the π electrons its
  // atoms of one charge give.
  std::size_t system_count = 0;
  for (const std::int32_t s : c.ring_system) system_count = std::max(system_count, static_cast<std::size_t>(s + 1));
  std::vector<std::uint8_t> need(system_count, 0);
  const auto fix_parity = [&](AtomId a, std::int64_t q) {
    const std::int32_t s = c.ring_system[a.index()];
    if (s < 0 || need[s] == kAnyParity) return;
    const std::uint8_t p = pi_parity(forms[a.index()], c.all.get(a), q);
    need[s] = p == kAnyParity ? kAnyParity : static_cast<std::uint8_t>(need[s] ^ p);
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a = AtomId::from_index(i);
    if (const auto q = forms[i].charge.as_lit()) {
      fix_parity(a, *q);
      fixed += *q;
      fixed_sides.add(c.drawing, a, *q, false);
      continue;
    }
    const AtomCandidates* candidates = c.all.get(a);
    if (candidates == nullptr || candidates->empty()) return read_by_sum(c, net);
    ChargeOptions o{a, {}};
    for (const ir::AtomForm& f : *candidates) {
      const auto q = f.charge.as_lit();
      if (!q) return read_by_sum(c, net);
      if (std::ranges::none_of(o.options, [&](const auto& e) { return e.first == *q; }))
        o.options.emplace_back(*q, detail::charge_terms(c.drawing, a, *q));
    }
    std::ranges::sort(o.options, {}, &std::pair<std::int64_t, detail::ChargeTerms>::second);
    if (o.options.size() == 1) {
      fix_parity(a, o.options.front().first);
      fixed += o.options.front().first;
      fixed_sides.add(c.drawing, a, o.options.front().first, true, held_carbanions[a.index()] != 0);
      continue;
    }
    flexible.push_back(std::move(o));
  }
  // The flexible atoms of a ring system whose other atoms fix its parity are
  // taken one after another, each option's parity known: a choice whose
  // system would hold an odd count of atoms of one π electron is no
  // molecule, and the table below reaches no such choice.
  std::vector<std::int32_t> group(flexible.size(), -1);
  for (std::size_t k = 0; k < flexible.size(); ++k)
    if (const std::int32_t s = c.ring_system[flexible[k].atom.index()]; s >= 0 && need[s] != kAnyParity) group[k] = s;
  {
    std::vector<std::size_t> first(system_count, SIZE_MAX), key(flexible.size()), order(flexible.size());
    for (std::size_t k = 0; k < flexible.size(); ++k) {
      if (group[k] >= 0) first[group[k]] = std::min(first[group[k]], k);
      key[k] = group[k] >= 0 ? first[group[k]] : k;
    }
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, {}, [&](std::size_t k) { return key[k]; });
    std::vector<ChargeOptions> sorted;
    std::vector<std::int32_t> sorted_group;
    for (const std::size_t k : order) {
      sorted.push_back(std::move(flexible[k]));
      sorted_group.push_back(group[k]);
    }
    flexible = std::move(sorted);
    group = std::move(sorted_group);
  }
  std::vector<std::vector<std::uint8_t>> parity(flexible.size());
  std::vector<char> closes(flexible.size(), 0);  // the last flexible atom of its system
  for (std::size_t k = 0; k < flexible.size(); ++k) {
    if (group[k] < 0) continue;
    const AtomId a = flexible[k].atom;
    for (const auto& [q, t] : flexible[k].options) parity[k].push_back(pi_parity(forms[a.index()], c.all.get(a), q));
    closes[k] = k + 1 == flexible.size() || group[k + 1] != group[k] ? 1 : 0;
  }
  // The parity state after atom k's option `o`, from `state` before it (the
  // parity of its system's atoms chosen so far); none where the choice
  // leaves its system odd.
  const auto parity_step = [&](std::size_t k, std::uint8_t state, std::size_t o) -> std::optional<std::uint8_t> {
    if (group[k] < 0) return state;
    const std::uint8_t p = parity[k][o];
    const std::uint8_t now = state == kAnyParity || p == kAnyParity ? kAnyParity : static_cast<std::uint8_t>(state ^ p);
    if (closes[k] == 0) return now;
    if (now != kAnyParity && now != need[group[k]]) return std::nullopt;
    return std::uint8_t{0};
  };
  const bool any_group = std::ranges::any_of(group, [](std::int32_t s) { return s >= 0; });
  // Per flexible atom and option, its charge's sides.
  std::vector<std::vector<ChargeSides>> sides(flexible.size());
  for (std::size_t k = 0; k < flexible.size(); ++k) {
    const AtomId a = flexible[k].atom;
    for (const auto& [q, t] : flexible[k].options)
      sides[k].emplace_back().add(c.drawing, a, q, true, held_carbanions[a.index()] != 0);
  }
  const std::int64_t target = net - fixed;
  const std::size_t k_count = flexible.size();
  // The sums any choice can reach, and the range the table spans: every rest
  // of the net met on the way (the sum of the atoms from k on, the empty sum
  // 0 among them) lies between the sums of the atoms' least options below
  // zero and greatest above it.
  std::int64_t least_sum = 0, most_sum = 0, lo = 0, hi = 0;
  for (const ChargeOptions& o : flexible) {
    std::int64_t ol = INT64_MAX, oh = INT64_MIN;
    for (const auto& [q, t] : o.options) {
      ol = std::min(ol, q);
      oh = std::max(oh, q);
    }
    least_sum += ol;
    most_sum += oh;
    lo += std::min<std::int64_t>(ol, 0);
    hi += std::max<std::int64_t>(oh, 0);
  }
  if (target < least_sum || target > most_sum) return unread();
  // Where a reading held (at any net) holds no held-back or balancing
  // charge, a choice every completion of which holds one ranks after that
  // reading and is passed by, and a level whose least keys rank after it
  // holds no choice that ranks before it, nor do the levels after it.
  using Mode = Passing::Mode;
  std::optional<LeadingKeys> bar;
  std::int64_t net_key = 0;
  if (passing != nullptr) {
    const std::int64_t against = passing->mode == Mode::Own ? 0 : passing->aim;
    bar = passing->mode == Mode::Choice ? std::optional(passing->choice_bar) : c.clean_bar(against);
    net_key = passing->mode != Mode::Choice ? std::abs(net - against)
                                            : std::max<std::int64_t>({0, passing->others_lo - (passing->aim - net),
                                                                      (passing->aim - net) - passing->others_hi});
  }
  // Per atom from k on, the most charge of each sign its options add on
  // atoms not held back: the most a rest of the choice can do to leave the
  // held-back charges unneeded.
  std::vector<std::int64_t> free_positive(k_count + 1, 0), free_negative(k_count + 1, 0);
  for (std::size_t k = k_count; k-- > 0;) {
    std::int64_t p = 0, n = 0;
    for (const ChargeSides& o : sides[k]) {
      if (o.held_positive == 0) p = std::max(p, o.positive);
      if (o.held_negative == 0) n = std::max(n, o.negative);
    }
    free_positive[k] = free_positive[k + 1] + p;
    free_negative[k] = free_negative[k + 1] + n;
  }
  // Where the net needs more charges of one sign than its atoms take
  // without holding them back, every choice holds one held back: where the
  // charges fixed already leave every such choice unclean, whatever the
  // free charges add, the net passes by as its unclean choices would (a
  // polycation's nets nearer zero, each needing a carbanion beside its
  // cations).
  if (bar) {
    ChargeSides forced = fixed_sides;
    if (-target > free_negative[0]) {
      forced.negative += 1;
      forced.held_negative += 1;
    } else if (target > free_positive[0]) {
      forced.positive += 1;
      forced.held_positive += 1;
    }
    if (forced.held_negative + forced.held_positive > fixed_sides.held_negative + fixed_sides.held_positive &&
        forced.unclean_from(free_positive[0], free_negative[0]))
      return passing->mode == Mode::Own ? defer() : unread();
  }
  // No level ranks below no charge at all: where that ranks after the bar
  // already (its net key, or the component's own net), every level does,
  // and the net is passed by as its first level would pass it, before the
  // table of its levels is built (a long chain's nets beside its salt).
  if (bar && *bar < least_keys(net, net_key, detail::ChargeTerms{}))
    return passing->mode == Mode::Own ? defer() : unread();
  const auto width = static_cast<std::size_t>(hi - lo + 1);
  if ((k_count + 1) * width > kProgrammeCells) return read_by_sum(c, net);
  // Where a bar holds and every charge of one sign a choice could take is
  // held back, a clean choice holds charges of one sign only, the charges
  // fixed counted: one of both signs ranks after the bar (a polycation's
  // nets nearer zero, whose every anion would be a carbanion held back).
  const bool one_sign = bar && (fixed_sides.negative - fixed_sides.held_negative + free_negative[0] == 0 ||
                                fixed_sides.positive - fixed_sides.held_positive + free_positive[0] == 0);
  // The signs of the charges chosen so far: none, positive, negative, both.
  constexpr std::uint8_t kPositive = 1, kNegative = 2, kBoth = 3;
  const auto sign_step = [](std::uint8_t sign, std::int64_t q) -> std::uint8_t {
    return q > 0 ? sign | kPositive : q < 0 ? sign | kNegative : sign;
  };
  const auto clean_signs = [&](std::uint8_t sign) {
    return !((fixed_sides.positive > 0 || (sign & kPositive) != 0) &&
             (fixed_sides.negative > 0 || (sign & kNegative) != 0));
  };
  // The parity states the table keeps (one where no system's parity is
  // fixed) and the sign states (one where no sign is passed by), each kept
  // only while the table stays within its bound.
  const auto cells = (k_count + 1) * width;
  std::size_t parities = any_group ? kAnyParity + 1 : 1, signs = one_sign ? kBoth : 1;
  if (cells * parities * signs > kProgrammeCells) signs = 1;
  if (cells * parities * signs > kProgrammeCells) parities = 1;
  if (parities == 1) std::ranges::fill(group, -1);
  const std::size_t states = parities * signs;
  // The state after atom k's option `o` from `state`: none where the choice
  // leaves a system odd or holds charges of both signs.
  const auto step = [&](std::size_t k, std::size_t state, std::size_t o) -> std::optional<std::size_t> {
    const auto p = parity_step(k, static_cast<std::uint8_t>(state / signs), o);
    if (!p) return std::nullopt;
    std::uint8_t sign = static_cast<std::uint8_t>(state % signs);
    if (signs > 1) {
      sign = sign_step(sign, flexible[k].options[o].first);
      if (sign == kBoth) return std::nullopt;
    }
    return *p * signs + sign;
  };
  // The sums the atoms from k on reach: no rest outside them is met.
  std::vector<std::int64_t> rest_lo(k_count + 1, 0), rest_hi(k_count + 1, 0);
  for (std::size_t k = k_count; k-- > 0;) {
    const auto [least_q, most_q] = std::ranges::minmax(flexible[k].options | std::views::keys);
    rest_lo[k] = rest_lo[k + 1] + least_q;
    rest_hi[k] = rest_hi[k + 1] + most_q;
  }
  // A small table is built afresh rather than take the slot of a large one.
  constexpr std::size_t kKeptCells = std::size_t{1} << 12;
  ComponentReadings::LevelTables own_tables;
  ComponentReadings::LevelTables& tables = c.tables != nullptr && cells * states > kKeptCells ? *c.tables : own_tables;
  const bool built = tables.owner == &c && tables.parities == parities && tables.signs == signs &&
                     tables.least.size() == cells * states;
  if (!built) {
    tables.owner = &c;
    tables.parities = parities;
    tables.signs = signs;
    tables.least.assign(cells * states, std::nullopt);
    tables.mixed.assign(signs > 1 ? cells * parities * (kBoth + 1) : 0, 0);
  }
  // The least terms of the atoms from k on reaching each rest of the net
  // from each state.
  std::vector<std::optional<detail::ChargeTerms>>& least = tables.least;
  const auto at = [&](std::size_t k, std::int64_t r, std::size_t state) -> std::optional<detail::ChargeTerms>& {
    return least[(k * width + static_cast<std::size_t>(r - lo)) * states + state];
  };
  if (!built) {
    for (std::uint8_t sign = 0; sign < signs; ++sign)
      if (signs == 1 || clean_signs(sign)) at(k_count, 0, sign) = detail::ChargeTerms{};
    for (std::size_t k = k_count; k-- > 0;)
      for (std::int64_t r = std::max(lo, rest_lo[k]); r <= std::min(hi, rest_hi[k]); ++r)
        for (std::size_t state = 0; state < states; ++state)
          for (std::size_t o = 0; o < flexible[k].options.size(); ++o) {
            const auto& [q, t] = flexible[k].options[o];
            const std::int64_t rest = r - q;
            const auto next = step(k, state, o);
            if (rest < lo || rest > hi || !next || !at(k + 1, rest, *next)) continue;
            const detail::ChargeTerms total = plus(t, *at(k + 1, rest, *next));
            auto& slot = at(k, r, state);
            if (!slot || total < *slot) slot = total;
          }
  }
  // Whether the table leaves out a choice of both signs that sums to the
  // net (one the walk below would have passed by).
  bool left_out = false;
  if (signs > 1) {
    const auto mixed = [&](std::size_t k, std::int64_t r, std::size_t p, std::uint8_t sign) -> char& {
      return tables.mixed[((k * width + static_cast<std::size_t>(r - lo)) * parities + p) * (kBoth + 1) + sign];
    };
    if (!built) {
      for (std::uint8_t sign = 0; sign <= kBoth; ++sign) mixed(k_count, 0, 0, sign) = clean_signs(sign) ? 0 : 1;
      for (std::size_t k = k_count; k-- > 0;)
        for (std::int64_t r = std::max(lo, rest_lo[k]); r <= std::min(hi, rest_hi[k]); ++r)
          for (std::size_t p = 0; p < parities; ++p)
            for (std::uint8_t sign = 0; sign <= kBoth; ++sign)
              for (std::size_t o = 0; o < flexible[k].options.size(); ++o) {
                const std::int64_t rest = r - flexible[k].options[o].first;
                const auto next = parity_step(k, static_cast<std::uint8_t>(p), o);
                if (rest < lo || rest > hi || !next ||
                    !mixed(k + 1, rest, *next, sign_step(sign, flexible[k].options[o].first)))
                  continue;
                mixed(k, r, p, sign) = 1;
                break;
              }
    }
    left_out = mixed(0, target, 0, 0) != 0;
  }
  if (!at(0, target, 0)) {
    if (left_out) return passing->mode == Mode::Own ? defer() : unread();
    return unread();
  }
  Gathered g(*this, c);
  const bool deferrable = passing != nullptr && passing->defer;
  bool passed_by = false;  // a choice passed by
  bool beyond = false;     // the levels left rank after the reading
  bool exhausted = false;  // no level left
  std::size_t reached = 0;
  // One level: every choice whose terms equal the level's, depth first,
  // each not passed by counted (and kept, where `choices` is given); the
  // next level is the least total past this one met on the way.
  struct LevelWalk {
    std::size_t count = 0;
    std::optional<detail::ChargeTerms> next;
    bool too_many = false;
  };
  std::vector<std::int64_t> pick(k_count, 0);
  // Where a bar holds, the choices not passed by are gathered once, at every
  // level together, where they are few: a net of many levels whose choices
  // are almost all passed by is then not walked level by level.
  std::optional<std::vector<std::pair<detail::ChargeTerms, std::vector<std::int64_t>>>> clean;
  bool gather_tried = false;
  const auto try_gather = [&]() -> bool {
    if (!bar || gather_tried) return false;
    gather_tried = true;
    clean.emplace();
    std::size_t cuts = 0;
    bool whole = true;
    bool cut_any = false;
    const std::function<void(std::size_t, std::int64_t, std::size_t, const detail::ChargeTerms&, const ChargeSides&)>
        gather = [&](std::size_t k, std::int64_t rest, std::size_t state, const detail::ChargeTerms& so_far,
                     const ChargeSides& sides_so_far) {
          if (!whole) return;
          if (k == k_count ? sides_so_far.unclean() : sides_so_far.unclean_from(free_positive[k], free_negative[k])) {
            cut_any = true;
            if (++cuts > kWalkCuts) whole = false;
            return;
          }
          if (k == k_count) {
            if (clean->size() >= kChoicesReached) {
              whole = false;
              return;
            }
            clean->emplace_back(so_far, pick);
            return;
          }
          for (std::size_t o = 0; o < flexible[k].options.size(); ++o) {
            const auto& [q, t] = flexible[k].options[o];
            const std::int64_t after = rest - q;
            const auto next = step(k, state, o);
            if (after < lo || after > hi || !next || !at(k + 1, after, *next)) continue;
            pick[k] = q;
            gather(k + 1, after, *next, plus(so_far, t), sides_so_far + sides[k][o]);
          }
        };
    gather(0, target, 0, detail::ChargeTerms{}, fixed_sides);
    if (!whole) {
      clean.reset();
      return false;
    }
    passed_by = passed_by || cut_any;
    return true;
  };
  const auto walk_level = [&](const detail::ChargeTerms& level, std::vector<std::vector<std::int64_t>>* choices) {
    LevelWalk w;
    if (clean) {
      for (const auto& [terms, choice] : *clean) {
        if (level < terms) {
          if (!w.next || terms < *w.next) w.next = terms;
        } else if (terms == level) {
          if (w.count >= kChoicesPerLevel) {
            w.too_many = true;
            break;
          }
          ++w.count;
          if (choices != nullptr) choices->push_back(choice);
        }
      }
      return w;
    }
    const std::function<void(std::size_t, std::int64_t, std::size_t, const detail::ChargeTerms&, const ChargeSides&)>
        walk = [&](std::size_t k, std::int64_t rest, std::size_t state, const detail::ChargeTerms& so_far,
                   const ChargeSides& sides_so_far) {
          if (w.too_many) return;
          if (bar && k < k_count && sides_so_far.unclean_from(free_positive[k], free_negative[k])) {
            // Every choice below passed by at once, counted as one.
            if (++reached > kChoicesReached) w.too_many = true;
            passed_by = true;
            return;
          }
          if (k == k_count) {
            if (rest != 0 || !(so_far == level)) return;
            if (++reached > kChoicesReached) {
              w.too_many = true;
              return;
            }
            if (bar && sides_so_far.unclean()) {
              passed_by = true;
              return;
            }
            if (w.count >= kChoicesPerLevel) {
              w.too_many = true;
              return;
            }
            ++w.count;
            if (choices != nullptr) choices->push_back(pick);
            return;
          }
          for (std::size_t o = 0; o < flexible[k].options.size(); ++o) {
            const auto& [q, t] = flexible[k].options[o];
            const std::int64_t after = rest - q;
            const auto next = step(k, state, o);
            if (after < lo || after > hi || !next || !at(k + 1, after, *next)) continue;
            const detail::ChargeTerms bound = plus(plus(so_far, t), *at(k + 1, after, *next));
            if (level < bound) {
              if (!w.next || bound < *w.next) w.next = bound;
              continue;
            }
            pick[k] = q;
            walk(k + 1, after, *next, plus(so_far, t), sides_so_far + sides[k][o]);
          }
        };
    walk(0, target, 0, detail::ChargeTerms{}, fixed_sides);
    return w;
  };
  // Where a net may be left for later, its levels are walked first without
  // reading them: one that would stop at too many choices is left at once.
  if (bar && deferrable) {
    std::size_t counted = 0;
    detail::ChargeTerms level = *at(0, target, 0);
    for (std::size_t round = 0; round < kLevels && !(*bar < least_keys(net, net_key, level));) {
      const LevelWalk w = walk_level(level, nullptr);
      if (w.too_many || (counted += w.count) > kValidations) return defer();
      if (w.count > 0) ++round;
      if (!w.next) break;
      level = *w.next;
    }
    reached = 0;
    passed_by = false;
  }
  // Level by level; a level all of whose choices are passed by is not
  // counted.
  detail::ChargeTerms level = *at(0, target, 0);
  for (std::size_t round = 0; round < kLevels;) {
    if (bar && *bar < least_keys(net, net_key, level)) {
      beyond = true;
      break;
    }
    std::vector<std::vector<std::int64_t>> choices;
    LevelWalk walked = walk_level(level, &choices);
    if (walked.too_many && !deferrable && try_gather()) {
      choices.clear();
      walked = walk_level(level, &choices);
    }
    const auto [count, next, too_many] = walked;
    if (too_many) return deferrable ? defer() : read_by_sum(c, net);
    if (!choices.empty()) ++round;
    for (const auto& choice : choices) {
      if (g.spent() >= kValidations) return deferrable ? defer() : read_by_sum(c, net);
      g.spend();
      if (c.neutral_alone == net && std::ranges::all_of(choice, [](std::int64_t q) { return q == 0; })) {
        g.seed(*std::ranges::find(c.nets, net, &ComponentReadings::AtNet::net));
        continue;
      }
      std::vector<std::pair<AtomId, ir::AtomForm>> written;
      written.reserve(k_count);
      for (std::size_t k = 0; k < k_count; ++k) {
        ir::AtomForm f = forms[flexible[k].atom.index()];
        f.charge = ir::NumForm::lit(choice[k]);
        written.emplace_back(flexible[k].atom, std::move(f));
      }
      auto drawn = with_fields(c.drawing, written);
      if (!drawn) continue;
      if (!c.spend_reading()) return std::nullopt;
      ir::Molecule out = *drawn;
      auto outcome = run(out, false);
      g.take(*drawn, outcome, std::move(out));
      if (g.lost()) return read_by_sum(c, net);
    }
    if (!next) {
      exhausted = true;
      break;
    }
    if (const auto& best = g.best(); best && (*best)[0] == 0 && (*best)[1] == 0) {
      // No later level ranks before it: its held-back and balancing charges
      // are none, and a later level's charges rank after it, or tie it in
      // every key before the unpaired electrons, of which it holds none.
      const std::array<std::int64_t, 4> after{(*next)[0], (*next)[1] * (*next)[1], (*next)[2], (*next)[3]};
      const std::array<std::int64_t, 4> own{(*best)[3], (*best)[4], (*best)[6], (*best)[7]};
      if ((*best)[8] == 0 || own < after) break;
    }
    level = *next;
  }
  passed_by = passed_by || left_out;
  if (bar && passing->mode == Mode::Own && (beyond || passed_by)) {
    // Complete only where its best reading ranks before the reading that
    // passed the others by (they rank after both); else left to be read in
    // full.
    LeadingKeys best{};
    if (g.best()) std::copy_n(g.best()->begin(), best.size(), best.begin());
    best[detail::kNetKey] = net_key;
    if (!g.best() || !(best < *bar)) return defer();
  }
  // Every choice read or passed by, and none read gives a reading: none at
  // this net ranks before the reading that passed them by.
  if (!g.best()) return beyond || (exhausted && passed_by) ? unread() : read_by_sum(c, net);
  return g.keep();
}

// A component's best reading at a net as the steps of one molecule give it
// under a charge sum: where its choices of charges are too many to read one
// by one.
std::optional<std::int64_t> Resolver::read_by_sum(ComponentReadings& c, std::int64_t net) const {
  if (c.stopped) return std::nullopt;
  Gathered g(*this, c);
  if (!c.spend_reading()) return std::nullopt;
  const ir::Molecule aimed = with_net(c.drawing, net);
  ir::Molecule out = aimed;
  auto outcome = run(out, false);
  g.take(aimed, outcome, std::move(out));
  g.probe();
  const auto kept = g.keep();
  if (!kept || *kept != net) {
    if (std::ranges::find(c.unread, net) == c.unread.end()) c.unread.push_back(net);
    return kept == net ? kept : std::nullopt;
  }
  return kept;
}

std::optional<ResolveOutcome> Resolver::by_components(ir::Molecule& molecule, const ir::Molecule& m1,
                                                      const ResolveState& state, bool counts,
                                                      std::optional<std::int64_t> aim) const {
  if (reading_components || !m1.constraints().empty() || !state.left_open.empty() ||
      !detail::has_charges_to_plan(m1, state.completions))
    return std::nullopt;
  // The aim: where the drawing writes charges, each counts as the charge
  // the drawing with its written charges opened gives its atom (a written
  // charge that answer holds changes nothing; one it does not is the
  // writer's, and buys no opposite charge).
  if (!aim) {
    aim = 0;
    std::vector<std::pair<AtomId, ir::AtomForm>> opened;
    const auto forms = m1.atom_forms();
    for (std::size_t i = 0; i < forms.size(); ++i)
      if (forms[i].charge.as_lit()) {
        ir::AtomForm open = forms[i];
        open.charge = ir::NumForm::undetermined();
        opened.emplace_back(AtomId::from_index(i), std::move(open));
      }
    if (!opened.empty()) {
      auto skeleton = with_fields(m1, opened);
      if (!skeleton) return std::nullopt;
      auto admission = valence_.admit(*skeleton);
      if (admission.kind() != decltype(admission)::Kind::Determined) return std::nullopt;
      ResolveState open_state = std::move(std::get<0>(admission.value).value);
      meet_own_counts(*skeleton, open_state.completions);
      ir::Molecule answer = *skeleton;
      auto outcome = by_components(answer, *skeleton, open_state, counts, 0);
      if (!outcome || !*outcome) return std::nullopt;
      const bool determined = (*outcome)->is_determined();
      const ResolveReport* report = (*outcome)->is_underdetermined()
                                        ? &std::get<ResolveSolution::Underdetermined>((*outcome)->value).value
                                        : nullptr;
      if (!determined && report == nullptr) return std::nullopt;
      std::int64_t shift = 0;
      for (const auto& [atom, form] : opened) {
        const std::int64_t written = *forms[atom.index()].charge.as_lit();
        if (determined) {
          shift += written - answer.atom_forms()[atom.index()].charge.as_lit().value_or(written);
        } else if (report->unresolved.get(atom) == nullptr) {
          // Open elsewhere: this atom's charge is the one its candidates
          // give it there, where they give one.
          const AtomCandidates* candidates = open_state.completions.get(atom);
          if (candidates != nullptr && !candidates->empty() &&
              std::ranges::all_of(*candidates,
                                  [&](const ir::AtomForm& f) { return f.charge == candidates->front().charge; }))
            shift += written - candidates->front().charge.as_lit().value_or(written);
        }
      }
      aim = shift;
    }
  }
  const Reading reading;
  auto parts = ir::split(m1);
  if (parts.empty()) return std::nullopt;
  // The distinct components, each in its canonical numbering, and per part
  // which one it is and the map from its canonical atoms to the molecule's.
  std::vector<ComponentReadings> distinct;
  ComponentReadings::LevelTables level_tables;
  std::vector<std::size_t> which(parts.size());
  // Per part: its canonical atoms' local ids, then the molecule's atoms.
  std::vector<std::vector<std::size_t>> local_of(parts.size());
  std::vector<std::vector<AtomId>> atoms_of(parts.size());
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_shape;
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_part;  // parts alike as written
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto& [part, into] = parts[p];
    const auto& pairs = into.atoms.matched_pairs();
    if (pairs.size() != part.atom_count()) return std::nullopt;
    const std::size_t written_hash = shape_hash(part);
    std::optional<std::size_t> same;
    for (const std::size_t q : by_part[written_hash])
      if (parts[q].first == part) {
        same = q;
        break;
      }
    by_part[written_hash].push_back(p);
    if (same) {
      // Written alike, atom for atom: the same canonical numbering.
      which[p] = which[*same];
      local_of[p] = local_of[*same];
      ++distinct[which[p]].copies;
    } else {
      auto canonical = ir::canonicalize_full(part, false);
      if (!canonical) return std::nullopt;
      auto& [form, to_canonical] = *canonical;
      local_of[p].assign(part.atom_count(), 0);
      for (const auto& [left, right] : to_canonical.atoms.matched_pairs()) {
        if (right.index() >= part.atom_count()) return std::nullopt;
        local_of[p][right.index()] = left.index();
      }
      const std::size_t h = shape_hash(form);
      std::optional<std::size_t> known;
      for (const std::size_t d : by_shape[h])
        if (distinct[d].drawing == form) {
          known = d;
          break;
        }
      if (known) {
        which[p] = *known;
        ++distinct[*known].copies;
      } else {
        if (distinct.size() >= kDistinctComponents) return std::nullopt;
        by_shape[h].push_back(distinct.size());
        which[p] = distinct.size();
        ComponentReadings readings;
        readings.drawing = std::move(form);
        readings.copies = 1;
        readings.tables = &level_tables;
        distinct.push_back(std::move(readings));
      }
    }
    atoms_of[p].reserve(part.atom_count());
    for (const std::size_t local : local_of[p]) atoms_of[p].push_back(pairs[local].second);
  }
  const bool alone = distinct.size() == 1 && distinct.front().copies == 1;
  // Each distinct component's candidates, the nets they reach, and its own
  // answer.
  std::int64_t total = 0;
  for (std::size_t unit = 0; unit < distinct.size(); ++unit) {
    ComponentReadings& c = distinct[unit];
    // Its atoms' candidates as the whole drawing offers them (an f-block
    // halide beside cations is offered its ates' charges), in its canonical
    // numbering.
    const std::size_t p = static_cast<std::size_t>(std::ranges::find(which, unit) - which.begin());
    for (std::size_t a = 0; a < atoms_of[p].size(); ++a)
      if (const AtomCandidates* candidates = state.completions.get(atoms_of[p][a]))
        c.all.insert(AtomId::from_index(a), *candidates);
    meet_own_counts(c.drawing, c.all);
    // The carbanions held back in every completion, found from the drawing
    // (under Hückel's rule, where every bond drawn aromatic must lie in a
    // system, the system of any completion holding a carbon of a ring system
    // drawn aromatic is that ring system).
    const bool systems_drawn = std::holds_alternative<HueckelAromaticity>(aromaticity_.rule) &&
                               aromaticity_.aromatic_valence_failure == AromaticityFailurePolicy::Error;
    c.held_carbanions =
        systems_drawn ? detail::held_back_carbanions(c.drawing, c.all) : std::vector<char>(c.drawing.atom_count(), 0);
    c.ring_system.assign(c.drawing.atom_count(), -1);
    if (systems_drawn) {
      std::int32_t id = 0;
      for (const std::vector<AtomId>& members : detail::closed_ring_systems(c.drawing)) {
        for (const AtomId a : members) c.ring_system[a.index()] = id;
        ++id;
      }
    }
    const auto forms = c.drawing.atom_forms();
    for (std::size_t i = 0; i < forms.size(); ++i) {
      const AtomCandidates* candidates = c.all.get(AtomId::from_index(i));
      std::int64_t lo = forms[i].charge.as_lit().value_or(0), hi = lo;
      if (candidates != nullptr && !candidates->empty()) {
        lo = INT64_MAX;
        hi = INT64_MIN;
        for (const ir::AtomForm& f : *candidates) {
          const auto q = f.charge.as_lit();
          if (!q) return std::nullopt;
          lo = std::min(lo, *q);
          hi = std::max(hi, *q);
        }
      }
      c.lo += lo;
      c.hi += hi;
    }
    // Its own answer: as the steps of one molecule read it, and read
    // outward from the net nearest zero until a reading holds no held-back
    // charge against its own ion; the first in the order of those read.
    read_alone(c);
    if (c.contradicted) return std::nullopt;
    if (c.stopped) continue;
    const auto own_key = [](const ComponentReadings::AtNet& a) {
      return std::tuple(a.rank[0], a.rank[1], std::abs(a.net), a.rank);
    };
    // The own answer ranks first in this order (the net key against zero),
    // the whole's answer in the whole's order where the component is the
    // whole.
    const Passing own_passing{alone ? Passing::Mode::Whole : Passing::Mode::Own, *aim, {}, true};
    std::vector<std::int64_t> tried;
    for (std::int64_t d = 0; d <= kWidestWindow; ++d) {
      for (const std::int64_t q : {-d, d}) {
        const std::int64_t at = std::clamp<std::int64_t>(q, c.lo, c.hi);
        if (std::ranges::find(tried, at) != tried.end()) continue;
        tried.push_back(at);
        read_at(c, at, &own_passing);
      }
      if (std::ranges::any_of(c.nets,
                              [&](const auto& a) { return a.rank[0] == 0 && a.rank[1] == 0 && std::abs(a.net) <= d; }))
        break;
    }
    if (c.stopped) continue;
    if (c.nets.empty()) return std::nullopt;
    const auto own = std::ranges::min_element(c.nets, {}, own_key);
    c.own = own->net;
    total += static_cast<std::int64_t>(c.copies) * c.own;
  }
  const auto stopped = [&] {
    return std::ranges::any_of(distinct, [](const ComponentReadings& c) { return c.stopped.has_value(); });
  };
  // A component stopped at a budget: its atoms the stopped reading left open
  // (closed under the drawing's symmetry) are named with the budget.
  const auto named_budget = [&]() -> std::optional<ResolveOutcome> {
    ResolveReport report{state.tie_breaks, {}, {}};
    std::vector<std::optional<OpenReason>> named(m1.atom_count());
    for (ComponentReadings& c : distinct)
      if (c.stopped) close_under_symmetry(c.drawing, c.stopped_open);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const ComponentReadings& c = distinct[which[p]];
      if (!c.stopped) continue;
      for (std::size_t a = 0; a < atoms_of[p].size(); ++a)
        if (c.stopped_open[a]) named[atoms_of[p][a].index()] = c.stopped;
    }
    for (std::size_t i = 0; i < named.size(); ++i)
      if (named[i]) report.left_open.push_back({AtomId::from_index(i), *named[i]});
    for (const auto& [atom, candidates] : state.completions.iter())
      if (named[atom.index()] && candidates.size() >= 2) report.unresolved.insert(atom, candidates);
    if (report.left_open.empty()) return std::nullopt;
    return underdetermined(std::move(report), m1, counts);
  };
  if (stopped()) return named_budget();
  // The nets around each component's own: as far as the whole is off its
  // aim (and one further, where copies may trade charges), or where its own
  // answer holds a held-back charge against its ion. Where the nets chosen
  // leave the whole off its aim, each component is read further towards it
  // (its reach doubled each time) until the whole meets its aim or no
  // component can move further.
  const std::int64_t off = std::abs(total - *aim);
  std::vector<std::pair<std::int64_t, std::int64_t>> read(distinct.size());
  // A component read alone is the whole: a net further from the aim than
  // one whose reading holds no held-back charge and no carbon charges that
  // balance can only rank after it (the keys before the net are zero there,
  // and the net's key is greater), so it is not read.
  const auto ranks_after = [&](const ComponentReadings& c, std::int64_t q) {
    if (!alone) return false;
    return std::ranges::any_of(c.nets, [&](const ComponentReadings::AtNet& a) {
      return a.rank[0] == 0 && a.rank[1] == 0 && std::abs(a.net - *aim) < std::abs(q - *aim);
    });
  };
  const auto units_of = [&] {
    std::vector<detail::ChoiceUnit> units;
    units.reserve(distinct.size());
    for (const ComponentReadings& c : distinct) {
      detail::ChoiceUnit u;
      u.copies = c.copies;
      for (const auto& at : c.nets) {
        const auto [positive, negative] = detail::carbon_charges(c.drawing, at.firsts.front());
        u.options.push_back({at.net, detail::choice_cost(at.rank),
                             static_cast<std::int8_t>(positive > negative   ? 1
                                                      : positive < negative ? -1
                                                                            : 0)});
      }
      units.push_back(std::move(u));
    }
    return units;
  };
  // How the nets read next are passed by: where the component is the
  // whole, against its own clean readings; otherwise against the first
  // choice over the nets read so far, where it holds no held-back or
  // balancing charge.
  std::optional<Passing> passing;
  bool may_defer = true;
  const auto pass_against = [&](const std::optional<detail::Choice>& choice,
                                std::span<const detail::ChoiceUnit> units) {
    passing.reset();
    if (alone) {
      passing = Passing{Passing::Mode::Whole, *aim, {}, may_defer};
      return;
    }
    if (!choice) return;
    LeadingKeys keys{};
    for (std::size_t u = 0; u < units.size(); ++u)
      for (std::size_t j = 0; j < units[u].options.size(); ++j) {
        const auto n = static_cast<std::int64_t>(choice->counts[u][j]);
        const detail::ChoiceCost& cost = units[u].options[j].cost;
        for (std::size_t i = 0; i < keys.size(); ++i)
          if (i != detail::kNetKey) keys[i] += n * cost[i < detail::kNetKey ? i : i - 1];
      }
    keys[detail::kNetKey] = std::abs(choice->net - *aim);
    if (keys[0] == 0 && keys[1] == 0) passing = Passing{Passing::Mode::Choice, *aim, keys, may_defer};
  };
  // The readings held when the bar was last found: it is found again
  // where a net read since holds a reading.
  std::size_t held_when = SIZE_MAX;
  const auto read_one = [&](ComponentReadings& c, std::int64_t q) {
    std::size_t now = 0;
    for (const ComponentReadings& other : distinct) now += other.nets.size();
    if (now != held_when || (passing && passing->defer != may_defer)) {
      held_when = now;
      const auto units = units_of();
      pass_against(detail::choose(units, *aim), units);
    }
    if (passing && passing->mode == Passing::Mode::Choice) {
      // The nets the other components (and the other copies of this one)
      // reach together.
      passing->others_lo = -c.lo;
      passing->others_hi = -c.hi;
      for (const ComponentReadings& other : distinct) {
        passing->others_lo += static_cast<std::int64_t>(other.copies) * other.lo;
        passing->others_hi += static_cast<std::int64_t>(other.copies) * other.hi;
      }
    }
    read_at(c, q, passing ? &*passing : nullptr);
  };
  const auto read_span = [&](ComponentReadings& c, std::pair<std::int64_t, std::int64_t>& done, std::int64_t from,
                             std::int64_t to) {
    from = std::max(from, c.lo);
    to = std::min(to, c.hi);
    for (std::int64_t q = from; q <= to; ++q)
      if ((q < done.first || q > done.second) && !ranks_after(c, q)) read_one(c, q);
    done = {std::min(done.first, from), std::max(done.second, to)};
  };
  for (std::size_t d = 0; d < distinct.size(); ++d) read[d] = {distinct[d].own, distinct[d].own};
  if (alone) {
    ComponentReadings& c = distinct.front();
    const auto own_rank = std::ranges::find(c.nets, c.own, &ComponentReadings::AtNet::net)->rank;
    const std::int64_t reach = own_rank[0] > 0 || own_rank[1] > 0 ? std::max<std::int64_t>(off, 2) : off;
    read_span(c, read.front(), *aim - reach, *aim + reach);
  } else {
    // First, for one component after another (those of most copies first),
    // the net that brings the whole to its aim with the others as the first
    // choice so far has them: where it holds a clean reading, the nets
    // between pass by against it (a chain of acids beside its sodiums,
    // read at once as the salt), whatever the reading order. Then nearest
    // first over every component, so that the choices the nearer nets make
    // possible pass the further ones by.
    if (off > 0) {
      std::vector<std::size_t> by_copies(distinct.size());
      std::iota(by_copies.begin(), by_copies.end(), std::size_t{0});
      std::ranges::stable_sort(by_copies, std::greater{}, [&](std::size_t d) { return distinct[d].copies; });
      for (const std::size_t d : by_copies) {
        const auto choice = detail::choose(units_of(), *aim);
        if (!choice || choice->net == *aim || stopped()) break;
        ComponentReadings& c = distinct[d];
        const auto copies = static_cast<std::int64_t>(c.copies);
        const std::int64_t gap = *aim - choice->net;
        if (gap % copies != 0) continue;
        const std::int64_t q = c.own + gap / copies;
        if (q >= c.lo && q <= c.hi) read_one(c, q);
      }
    }
    const std::int64_t w = std::min(off + 1, kWidestWindow);
    for (std::int64_t step = 1; step <= w; ++step)
      for (std::size_t d = 0; d < distinct.size(); ++d) {
        ComponentReadings& c = distinct[d];
        read_span(c, read[d], c.own - step, c.own - step);
        read_span(c, read[d], c.own + step, c.own + step);
      }
  }
  // The nets left for later, read now in full (past the bar the nets read
  // since give, where one holds).
  const auto read_deferred = [&] {
    may_defer = false;
    for (ComponentReadings& c : distinct)
      for (const std::int64_t q : std::exchange(c.deferred, {})) read_one(c, q);
    may_defer = true;
  };
  read_deferred();
  if (stopped()) return named_budget();
  auto units = units_of();
  auto choice = detail::choose(units, *aim);
  for (int round = 0; choice && choice->net != *aim && round < kWidenings; ++round) {
    const bool up = choice->net < *aim;
    bool further = false;
    for (std::size_t d = 0; d < distinct.size(); ++d) {
      ComponentReadings& c = distinct[d];
      const auto [from, to] = read[d];
      const std::int64_t reach = std::max<std::int64_t>(2, 2 * (to - from));
      if (up && to < c.hi) {
        read_span(c, read[d], to + 1, to + reach);
        further = true;
      } else if (!up && from > c.lo) {
        read_span(c, read[d], from - reach, from - 1);
        further = true;
      }
    }
    read_deferred();
    if (!further || stopped()) break;
    units = units_of();
    choice = detail::choose(units, *aim);
  }
  if (stopped()) return named_budget();
  if (!choice) return std::nullopt;
  // Per distinct component, the atoms (canonical) its first readings leave
  // open: those that differ among the readings of every net some first
  // choice uses, and among the tied readings of one net.
  std::vector<std::vector<char>> open(distinct.size());
  bool any_open = false;
  for (std::size_t d = 0; d < distinct.size(); ++d) {
    const ComponentReadings& c = distinct[d];
    open[d].assign(c.drawing.atom_count(), 0);
    // One count per option is one molecule however the copies share the
    // nets; otherwise the readings of every net some first choice uses
    // differ where they are open.
    const ir::Molecule* first = nullptr;
    for (std::size_t j = 0; j < c.nets.size(); ++j) {
      if (choice->one ? choice->counts[d][j] == 0 : !choice->used[d][j]) continue;
      if (choice->one) first = nullptr;
      for (const ir::Molecule& m : c.nets[j].firsts) {
        if (first != nullptr) mark_differences(*first, m, open[d]);
        if (first == nullptr) first = &m;
      }
    }
    if (std::ranges::any_of(open[d], [](char o) { return o != 0; })) {
      close_under_symmetry(c.drawing, open[d]);
      any_open = true;
    }
  }
  if (any_open) {
    ResolveReport report{state.tie_breaks, {}, {}};
    std::vector<char> listed(m1.atom_count(), 0);
    for (std::size_t p = 0; p < parts.size(); ++p)
      for (std::size_t a = 0; a < atoms_of[p].size(); ++a)
        if (open[which[p]][a]) listed[atoms_of[p][a].index()] = 1;
    for (const auto& [atom, candidates] : state.completions.iter())
      if (listed[atom.index()] && candidates.size() >= 2) report.unresolved.insert(atom, candidates);
    if (report.unresolved.empty()) return std::nullopt;
    return underdetermined(std::move(report), m1, counts);
  }
  // One answer: each copy held to its reading, in copy order.
  std::vector<std::vector<std::size_t>> left = choice->counts;
  std::vector<const ir::Molecule*> taken(parts.size(), nullptr);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::size_t d = which[p];
    for (std::size_t j = 0; j < left[d].size(); ++j)
      if (left[d][j] > 0) {
        --left[d][j];
        taken[p] = &distinct[d].nets[j].firsts.front();
        break;
      }
    if (taken[p] == nullptr) return std::nullopt;
  }
  ResolveState held = state;
  std::vector<std::pair<AtomId, const ir::Molecule*>> reading_of(m1.atom_count(), {AtomId{}, nullptr});
  for (std::size_t p = 0; p < parts.size(); ++p)
    for (std::size_t a = 0; a < atoms_of[p].size(); ++a)
      reading_of[atoms_of[p][a].index()] = {AtomId::from_index(a), taken[p]};
  AtomCompletions narrowed;
  narrowed.reserve(state.completions.len());
  for (const auto& [atom, candidates] : state.completions.iter()) {
    const auto& [canonical, completion] = reading_of[atom.index()];
    if (completion == nullptr) return std::nullopt;
    AtomCandidates kept;
    for (const ir::AtomForm& f : candidates)
      if (is_reading_of(f, *completion, canonical)) {
        kept.push_back(f);
        break;
      }
    if (kept.empty()) return std::nullopt;
    narrowed.insert(atom, std::move(kept));
  }
  held.completions = std::move(narrowed);
  ir::Molecule out = m1;
  auto outcome = complete(out, m1, std::move(held), counts);
  if (!outcome || !outcome->is_determined()) return std::nullopt;
  molecule = std::move(out);
  return outcome;
}

}  // namespace vesk::chemistry
