#include "vesk/ir/molecule/substructure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <utility>

#include "vesk/chem/permutation.hpp"
#include "vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/constraint_views.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk/ir/molecule/ring_set.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/ir/stereo/coset.hpp"

namespace vesk::ir {
namespace {

template <class Id>
using Corr = graph::Correspondence<Id>;

// The images of `nodes` under the atom map; false when one has none.
bool map_nodes(std::span<const NodeId> nodes, const Corr<AtomId>& atoms, std::vector<NodeId>& out) {
  out.clear();
  for (NodeId n : nodes) {
    const auto image = atoms.right_of(AtomId(n.value));
    if (!image) return false;
    out.push_back(NodeId(image->value));
  }
  return true;
}

template <class Id>
std::optional<Corr<Id>> make(std::vector<std::pair<Id, Id>> pairs, std::size_t left, std::size_t right) {
  auto c = Corr<Id>::new_(std::move(pairs), left, right);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// Whether a host electron system refines a pattern one paired with it: a
// literal pattern count vector is carried into the host's member order first,
// host member j taking the count of pattern member position(j), the member
// mapped onto it.
template <class Form, class Position>
bool electron_overlay_matches(const Form& pattern, const Form& host, std::span<const NodeId> host_members,
                              Position position) {
  const auto* counts = pattern.electrons.counts();
  if (counts == nullptr) return matches(pattern, host);
  std::vector<std::int64_t> reordered(host_members.size());
  for (std::size_t j = 0; j < host_members.size(); ++j) {
    const std::size_t k = position(j);
    if (k < counts->size()) reordered[j] = (*counts)[k];
  }
  if (counts->size() != reordered.size()) return matches(pattern, host);
  Form copy = pattern;
  copy.electrons = ElectronCountsForm::lit(std::move(reordered));
  return matches(copy, host);
}

// The same, the member mapped onto a host member found through the atom map.
template <class Form>
bool electron_overlay_matches(const Form& pattern, const Form& host, std::span<const NodeId> pattern_members,
                              std::span<const NodeId> host_members, const Corr<AtomId>& atoms) {
  return electron_overlay_matches(pattern, host, host_members, [&](std::size_t j) {
    const auto left = atoms.left_of(AtomId(host_members[j].value));
    check(left.has_value(), "host overlay atom is matched");
    const auto it = std::lower_bound(pattern_members.begin(), pattern_members.end(), NodeId(left->value));
    check(it != pattern_members.end() && *it == NodeId(left->value), "host member maps to a pattern member");
    return static_cast<std::size_t>(it - pattern_members.begin());
  });
}

// Aromatic systems and multicenter bonds: the host relation over exactly the
// images of the members (a direct lookup in the host's set), its form
// compared as overlay_matches compares it. The host members are the images,
// so the pattern member mapped onto each is found among the images (sorted
// with their positions) rather than in the whole atom map.
template <class Id, class Set>
std::optional<Corr<Id>> paired_electron_systems(const Set& pattern, const Set& host, const Corr<AtomId>& atoms) {
  std::vector<std::pair<Id, Id>> pairs;
  std::vector<NodeId> images;
  std::vector<std::pair<NodeId, std::size_t>> by_image;
  for (std::size_t i = 0; i < pattern.len(); ++i) {
    const auto r = graph::RelationId::from_index(i);
    const auto members = pattern.participants(r);
    if (!map_nodes(members, atoms, images)) return std::nullopt;
    const auto h = host.find_by_participants(images);
    if (!h) return std::nullopt;
    const auto host_members = host.participants(*h);
    if (pattern.form(r).electrons.counts() != nullptr) {
      by_image.clear();
      for (std::size_t k = 0; k < images.size(); ++k) by_image.emplace_back(images[k], k);
      std::ranges::sort(by_image);
    }
    const auto position = [&](std::size_t j) {
      const auto it = std::ranges::lower_bound(by_image, std::pair{host_members[j], std::size_t{0}});
      check(it != by_image.end() && it->first == host_members[j], "host member maps to a pattern member");
      return it->second;
    };
    if (!electron_overlay_matches(pattern.form(r), host.form(*h), host_members, position)) return std::nullopt;
    pairs.emplace_back(Id::from_index(i), Id(h->value));
  }
  return make<Id>(std::move(pairs), pattern.len(), host.len());
}

// Whether the host stereo entity's configuration, re-expressed in the order
// of the pattern's mapped ligands, is admitted by the pattern's. The mapped
// ligands must rearrange the host frame. A pattern without a stereo kind
// accepts after that check; a kinded pattern needs a host of the same kind
// (a host without a kind never satisfies it).
template <class PView, class HView>
bool stereo_matches(const PView& pattern, const HView& host, const Corr<AtomId>& atoms) {
  const auto* p = pattern.form->configuration.as_kinded();
  const auto* h = host.form->configuration.as_kinded();
  if (p != nullptr && (h == nullptr || h->kind != p->kind)) return false;
  auto mapped = map_ligands(atoms, pattern.ligand_frame());
  check(mapped.has_value(), "matched pattern ligands are matched");
  // Without a kind the frames are compared as lists of ligands in any order,
  // with no permutation built: such a frame may be longer than any
  // permutation, and virtual ligands of one atom repeat.
  if (p == nullptr) return std::ranges::is_permutation(host.ligands, *mapped);
  if (const auto reexpressed = host.coset_for(*mapped)) return coset_matches(p->coset, *reexpressed, p->kind);
  // Repeated virtual ligands (two lone pairs of the centre) leave several
  // rearrangements, each a reading of the one host centre: one the pattern
  // admits will do.
  for (const Permutation& g : Permutation::between_all(host.ligands, *mapped)) {
    const auto reexpressed = coset_apply_permutation(h->coset, g, h->kind);
    if (reexpressed && coset_matches(p->coset, *reexpressed, p->kind)) return true;
  }
  return false;
}

bool atom_satisfies(const Molecule& host, AtomId h, const RingSet* rings, const AtomConstraintsForm& pattern) {
  AtomConstraintsView view(host, h);
  if (rings != nullptr) view = view.with_rings(*rings);
  return view.satisfies(pattern);
}

bool bond_satisfies(const Molecule& host, BondId h, const RingSet* rings, const BondConstraintsForm& pattern) {
  BondConstraintsView view(host, h);
  if (rings != nullptr) view = view.with_rings(*rings);
  return view.satisfies(pattern);
}

// The host's aromatic systems read at once, for the aromatic constraints of a
// pattern: for each host atom, the first system holding it (the one its
// aromatic valence is read from) and its place among the members; for each
// host bond, whether some system holds both its ends. The same readings as
// the constraint views derive, without a search of the incidence per entity.
class HostAromaticity {
 public:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  explicit HostAromaticity(const Molecule& host)
      : atoms_(host.atom_count()), data_(2 * host.atom_count() + host.bond_count(), 0) {
    std::fill(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(atoms_), none);
    const auto& set = host.aromatic_systems();
    const graph::Csr& g = host.graph().record();
    for (std::size_t i = 0; i < set.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      const auto members = set.participants(r);
      for (std::size_t k = 0; k < members.size(); ++k) {
        const std::size_t u = members[k].index();
        if (data_[u] == none) {
          data_[u] = r.value;
          data_[atoms_ + u] = static_cast<std::uint32_t>(k);
        }
        for (const graph::Neighbor nb : g.run(members[k]))
          if (std::ranges::binary_search(members, nb.node)) data_[2 * atoms_ + nb.edge.index()] = 1;
      }
    }
  }

  std::uint32_t system(std::size_t atom) const { return data_[atom]; }
  std::uint32_t position(std::size_t atom) const { return data_[atoms_ + atom]; }
  bool bond(std::size_t b) const { return data_[2 * atoms_ + b] != 0; }

 private:
  std::size_t atoms_;
  std::vector<std::uint32_t> data_;  // systems, positions, bond flags
};

// The host's aromaticity as the search asks for it: entity by entity through
// the incidence at first, and, once the search has asked about a quarter of
// the host's atoms, from a HostAromaticity read at once.
class LazyAromaticity {
 public:
  explicit LazyAromaticity(const Molecule& host) : host_(host), threshold_(8 + host.atom_count() / 4) {}

  // The first system holding the atom (HostAromaticity::none when none) and
  // the atom's place among its members.
  std::pair<std::uint32_t, std::uint32_t> atom(std::size_t h) {
    if (const HostAromaticity* t = table()) return {t->system(h), t->position(h)};
    const auto& set = host_.aromatic_systems();
    const NodeId n = NodeId::from_index(h);
    const auto incident = set.incidence().incident(n);
    if (incident.empty()) return {HostAromaticity::none, 0};
    const auto members = set.participants(incident.front());
    const auto at = std::ranges::lower_bound(members, n) - members.begin();
    return {incident.front().value, static_cast<std::uint32_t>(at)};
  }
  bool bond(std::size_t b) {
    if (const HostAromaticity* t = table()) return t->bond(b);
    return is_in_aromatic_system(host_, BondId::from_index(b));
  }

 private:
  const HostAromaticity* table() {
    if (!value_ && ++asked_ >= threshold_) value_.emplace(host_);
    return value_ ? &*value_ : nullptr;
  }

  const Molecule& host_;
  std::size_t threshold_;
  std::size_t asked_ = 0;
  std::optional<HostAromaticity> value_;
};

// Answers remembered per reading of a host entity, for the readings that
// recur: 0 not yet known, 1 not satisfied, 2 satisfied.
template <std::size_t N>
struct Memo {
  std::array<std::uint8_t, N> cells{};
  template <class Compute>
  bool get(std::size_t slot, Compute&& compute) {
    if (slot >= N) return compute();
    if (cells[slot] == 0) cells[slot] = compute() ? 2 : 1;
    return cells[slot] == 2;
  }
};

// Whether a host entity whose stored entry for `e`'s key is `stored` (null:
// none) and whose structure derives `derived` meets `e`: its effective value,
// the meet of the two, matches it.
template <class Entry>
bool effective_matches(const Entry& e, const Entry* stored, const Entry& derived) {
  if (stored == nullptr) return matches(e, derived);
  const auto target = meet(*stored, derived);
  return target.has_value() && matches(e, *target);
}

// One pattern entity's constraint set as the search tests it, entry by entry
// as `satisfies` of the constraint views reads it: each entry against the
// meet of the host's stored and derived entries. The aromatic entry is
// derived from the host's aromaticity (LazyAromaticity), and its answer is
// remembered per reading where the host entity stores no entry of its own. A
// key the view derives nothing for sends the whole set to `satisfies`.
template <class View, class Set, class Entry, class Reading>
class ConstraintTest {
 public:
  explicit ConstraintTest(const Set& set) : set_(&set) {
    for (const Entry& e : set.entries())
      if (e.kind() == Reading::kind) aromatic_ = &e;
  }
  bool constrained() const { return !set_->empty(); }

  bool holds(const Molecule& host, const View& view, std::size_t h, LazyAromaticity& aro) {
    for (const Entry& e : set_->entries()) {
      const auto k = key(e);
      const Entry* stored = view.asserted(k);
      if (&e == aromatic_) {
        const auto value = Reading::read(aro, host, h);
        const auto compute = [&] { return effective_matches(e, stored, Reading::derived(value)); };
        if (!(stored == nullptr ? memo_.get(Reading::slot(value), compute) : compute())) return false;
        continue;
      }
      const auto derived = view.derived_complete(k);
      if (!derived) return view.satisfies(*set_);
      if (!effective_matches(e, stored, *derived)) return false;
    }
    return true;
  }

 private:
  const Set* set_;
  const Entry* aromatic_ = nullptr;
  Memo<Reading::slots> memo_;
};

// An atom's aromatic valence: not aromatic; aromatic with the count of the
// first system holding it at the atom's place, or an open count when the
// system's counts are open. Remembered: not aromatic, an open count, a count
// below 14.
struct AtomAromaticReading {
  static constexpr auto kind = AtomConstraintFamily::Kind::AromaticValence;
  static constexpr std::size_t slots = 16;
  struct Value {
    bool aromatic;
    std::optional<std::int64_t> count;
  };
  static Value read(LazyAromaticity& aro, const Molecule& host, std::size_t h) {
    const auto [system, position] = aro.atom(h);
    if (system == HostAromaticity::none) return {false, std::nullopt};
    const auto* counts = host.aromatic_systems().form(graph::RelationId(system)).electrons.counts();
    if (counts == nullptr || position >= counts->size()) return {true, std::nullopt};
    return {true, (*counts)[position]};
  }
  static AtomConstraintForm derived(const Value& v) {
    if (!v.aromatic) return AtomConstraintFamily::AromaticValence{AromaticValenceForm::absent()};
    return AtomConstraintFamily::AromaticValence{
        AromaticValenceForm::present(v.count ? NumForm::lit(*v.count) : NumForm())};
  }
  static std::size_t slot(const Value& v) {
    if (!v.aromatic) return 0;
    if (!v.count) return 1;
    return *v.count >= 0 && *v.count < 14 ? 2 + static_cast<std::size_t>(*v.count) : slots;
  }
};

// A bond's aromatic flag: whether some system holds both its ends.
struct BondAromaticReading {
  static constexpr auto kind = BondConstraintFamily::Kind::Aromatic;
  static constexpr std::size_t slots = 2;
  using Value = bool;
  static Value read(LazyAromaticity& aro, const Molecule&, std::size_t h) { return aro.bond(h); }
  static BondConstraintForm derived(Value v) { return BondConstraintFamily::Aromatic{BooleanForm::lit(v)}; }
  static std::size_t slot(Value v) { return v ? 1 : 0; }
};

using AtomConstraintTest =
    ConstraintTest<AtomConstraintsView, AtomConstraintsForm, AtomConstraintForm, AtomAromaticReading>;
using BondConstraintTest =
    ConstraintTest<BondConstraintsView, BondConstraintsForm, BondConstraintForm, BondAromaticReading>;

// A constraint table whose cells are computed when first asked for: 0 not
// yet known, 1 not satisfied, 2 satisfied. Rows of pattern entities without
// constraints are never stored (always satisfied); no storage at all when no
// pattern entity has a constraint. Each constrained pattern entity has its
// test (ConstraintTest), made with the table.
template <class Test>
class LazyTable {
 public:
  template <class Form>
  LazyTable(std::span<const Form> pattern, std::size_t host_count) : host_count_(host_count) {
    const bool any = std::ranges::any_of(pattern, [](const Form& f) { return !f.constraints.empty(); });
    if (!any) return;
    tests_.reserve(pattern.size());
    for (const Form& f : pattern) tests_.emplace_back(f.constraints);
    cells_.assign(pattern.size() * host_count, 0);
  }
  // `compute(test)` answers for a constrained pattern entity.
  template <class Compute>
  bool get(std::size_t p, std::size_t h, Compute&& compute) {
    if (cells_.empty() || !tests_[p].constrained()) return true;
    std::uint8_t& cell = cells_[p * host_count_ + h];
    if (cell == 0) cell = compute(tests_[p]) ? 2 : 1;
    return cell == 2;
  }

 private:
  std::size_t host_count_;
  std::vector<Test> tests_;
  std::vector<std::uint8_t> cells_;
};

// The edge test of the incidence encoding: two member labels of one family
// when the host's count refines the pattern's; any other labels when they are
// the same variant, ligands of the same kind and spans equal.
bool incidence_labels_match(const incidence::Incidence& pattern, const incidence::Incidence& host) {
  using K = incidence::Incidence::Kind;
  if (pattern.kind() != host.kind()) return false;
  switch (pattern.kind()) {
    case K::AromaticMember:
      return matches(pattern.get_if<incidence::AromaticMember>()->count,
                     host.get_if<incidence::AromaticMember>()->count);
    case K::MulticenterMember:
      return matches(pattern.get_if<incidence::MulticenterMember>()->count,
                     host.get_if<incidence::MulticenterMember>()->count);
    case K::AromaticMemberSpan:
    case K::MulticenterMemberSpan:
    case K::Ligand: return pattern == host;
    case K::BondEndpoint:
    case K::DativeDonor:
    case K::DativeAcceptor:
    case K::NoncovalentEndpoint:
    case K::StereoSite: return true;
  }
  return false;
}

// How many relations of each family an atom takes part in, by role: the
// dative bonds it accepts and those it donates to, the aromatic systems,
// multicenter bonds and noncovalent bonds it is a member of, the stereo atoms
// sited on it and the stereo bonds sited on a bond at it. A match pairs the
// relations around a pattern atom with distinct host relations around its
// image, so a host atom can take a pattern atom only when it takes part in
// at least as many of each.
struct Participation {
  std::uint32_t acceptor = 0;
  std::uint32_t donor = 0;
  std::uint32_t aromatic = 0;
  std::uint32_t multicenter = 0;
  std::uint32_t noncovalent = 0;
  std::uint32_t stereo_atom = 0;
  std::uint32_t stereo_bond = 0;

  bool admits(const Participation& p) const {
    return acceptor >= p.acceptor && donor >= p.donor && aromatic >= p.aromatic && multicenter >= p.multicenter &&
           noncovalent >= p.noncovalent && stereo_atom >= p.stereo_atom && stereo_bond >= p.stereo_bond;
  }
};

std::vector<Participation> participation(const Molecule& m) {
  std::vector<Participation> out(m.atom_count());
  const auto& dative = m.dative_bonds();
  for (std::size_t i = 0; i < dative.len(); ++i) {
    const auto r = graph::RelationId::from_index(i);
    for (NodeId a : dative.participants_1(r)) ++out[a.index()].acceptor;
    for (NodeId a : dative.participants_2(r)) ++out[a.index()].donor;
  }
  const auto members = [&](const auto& set, std::uint32_t Participation::*field) {
    for (std::size_t i = 0; i < set.len(); ++i)
      for (NodeId a : set.participants(graph::RelationId::from_index(i))) ++(out[a.index()].*field);
  };
  members(m.aromatic_systems(), &Participation::aromatic);
  members(m.multicenter_bonds(), &Participation::multicenter);
  members(m.noncovalent_bonds(), &Participation::noncovalent);
  for (const StereoAtomView v : m.stereo_atom_views().iter()) ++out[v.site.index()].stereo_atom;
  for (const StereoBondView v : m.stereo_bond_views().iter()) {
    const auto [u, w] = m.graph().edge_endpoints(EdgeId(v.site.value));
    ++out[u.index()].stereo_bond;
    ++out[w.index()].stereo_bond;
  }
  return out;
}

// The dative bonds as links between atoms (vesk/graph/subgraph_isomorphism/
// links.hpp): an acceptor holds (donor, 0) for each of its donors, a donor
// (acceptor, 1). A match keeps every pattern dative bond only where it keeps
// these links, so the search may cut a partial match that breaks one, and
// reach atoms that only dative bonds join to the mapped ones through them.
graph::Links dative_links(const Molecule& m) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> triples;
  const auto& dative = m.dative_bonds();
  for (std::size_t i = 0; i < dative.len(); ++i) {
    const auto r = graph::RelationId::from_index(i);
    for (const NodeId a : dative.participants_1(r))
      for (const NodeId d : dative.participants_2(r)) {
        triples.emplace_back(a.value, d.value, 0);
        triples.emplace_back(d.value, a.value, 1);
      }
  }
  return graph::Links(m.atom_count(), std::move(triples));
}

// Whether the pattern has more relations or stereo entities of some family
// than the host: a match pairs each of them with a distinct host one, so
// there is none.
bool outnumbers_host(const Molecule& pattern, const Molecule& host) {
  const auto p = family_counts(pattern);
  const auto h = family_counts(host);
  for (std::size_t f = 0; f < p.size(); ++f) {
    const auto kind = static_cast<EntityKind>(f);
    if (kind != EntityKind::Atom && kind != EntityKind::Bond && p[f] > h[f]) return true;
  }
  return false;
}

// The first part of the overlay check, made on the atom images alone before
// anything is built: every pattern dative bond, aromatic system, multicenter
// bond and noncovalent bond needs a host one over exactly the images of its
// participants (dative and noncovalent bonds also one whose form refines
// its own). A mapping that fails here fails the overlay check too.
class RelationProbe {
 public:
  RelationProbe(const Molecule& pattern, const Molecule& host) : pattern_(pattern), host_(host) {}

  // `images`: the host atom of every pattern atom.
  bool lands(std::span<const NodeId> images) {
    const auto& pd = pattern_.dative_bonds();
    const auto& hd = host_.dative_bonds();
    for (std::size_t i = 0; i < pd.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      map(pd.participants_1(r), images, first_);
      map(pd.participants_2(r), images, rest_);
      const auto h = hd.find_by_participants(first_, rest_);
      if (!h || !matches(pd.form(r), hd.form(*h))) return false;
    }
    if (!members_land(pattern_.aromatic_systems(), host_.aromatic_systems(), images)) return false;
    if (!members_land(pattern_.multicenter_bonds(), host_.multicenter_bonds(), images)) return false;
    const auto& pn = pattern_.noncovalent_bonds();
    const auto& hn = host_.noncovalent_bonds();
    for (std::size_t i = 0; i < pn.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      map(pn.participants(r), images, first_);
      const auto h = hn.find_by_participants(first_);
      if (!h || !matches(pn.form(r), hn.form(*h))) return false;
    }
    return true;
  }

 private:
  static void map(std::span<const NodeId> nodes, std::span<const NodeId> images, std::vector<NodeId>& out) {
    out.clear();
    for (const NodeId n : nodes) out.push_back(images[n.index()]);
  }
  template <class Set>
  bool members_land(const Set& pattern, const Set& host, std::span<const NodeId> images) {
    for (std::size_t i = 0; i < pattern.len(); ++i) {
      map(pattern.participants(graph::RelationId::from_index(i)), images, rest_);
      if (!host.find_by_participants(rest_)) return false;
    }
    return true;
  }

  const Molecule& pattern_;
  const Molecule& host_;
  std::vector<NodeId> first_;
  std::vector<NodeId> rest_;
};

bool has_relations(const Molecule& m) {
  return m.dative_bond_count() + m.aromatic_system_count() + m.multicenter_bond_count() + m.noncovalent_bond_count() +
             m.stereo_atom_count() + m.stereo_bond_count() >
         0;
}

bool is_ring_kind(AtomConstraintFamily::Kind k) {
  using K = AtomConstraintFamily::Kind;
  return k == K::RingDegree || k == K::RingValence || k == K::RingMembership;
}

}  // namespace

std::string SubstructureMatchError::message() const {
  switch (kind()) {
    case Kind::MoleculeScopeConstraints:
      return fmt::format("pattern carries {} molecule-scope constraint(s), which matching does not evaluate",
                         std::get<MoleculeScopeConstraints>(error).count);
    case Kind::MatchLimit: {
      const auto& e = std::get<MatchLimit>(error);
      return match_limit_message(e.limit, e.pattern_atoms, e.host_atoms);
    }
    case Kind::SearchBudget: {
      const auto& e = std::get<SearchBudget>(error);
      return search_budget_message(e.budget, e.pattern_atoms, e.host_atoms);
    }
  }
  return {};
}

void SubstructureMatchError::debug_fmt(DebugOut& out) const { out.value(error); }

bool atom_fields_match(const AtomForm& p, const AtomForm& h) {
  return matches(p.element, h.element) && matches(p.isotope_mass, h.isotope_mass) && matches(p.charge, h.charge) &&
         matches(p.implicit_hydrogens, h.implicit_hydrogens) && matches(p.lone_pairs, h.lone_pairs) &&
         matches(p.unpaired_electrons.count, h.unpaired_electrons.count) &&
         matches(p.unpaired_electrons.multiplicity, h.unpaired_electrons.multiplicity);
}

bool bond_fields_match(const BondForm& p, const BondForm& h) {
  return matches(p.order, h.order) && matches(p.charge, h.charge) &&
         matches(p.unpaired_electrons.count, h.unpaired_electrons.count) &&
         matches(p.unpaired_electrons.multiplicity, h.unpaired_electrons.multiplicity);
}

bool overlay_matches(const AromaticSystemForm& pattern, const AromaticSystemForm& host,
                     std::span<const NodeId> pattern_members, std::span<const NodeId> host_members,
                     const Corr<AtomId>& atoms) {
  return electron_overlay_matches(pattern, host, pattern_members, host_members, atoms);
}

bool overlay_matches(const MulticenterBondForm& pattern, const MulticenterBondForm& host,
                     std::span<const NodeId> pattern_members, std::span<const NodeId> host_members,
                     const Corr<AtomId>& atoms) {
  return electron_overlay_matches(pattern, host, pattern_members, host_members, atoms);
}

std::optional<MoleculeCorrespondence> verify_overlays(const Molecule& pattern, const Molecule& host,
                                                      const Corr<AtomId>& atoms) {
  MoleculeCorrespondence out;
  out.atoms = atoms;

  // Bonds: the host bond joining the images of each pattern bond's ends; a
  // pattern bond with an end without image, or whose images no host bond
  // joins, stays unmatched (as the induced bond correspondence leaves it).
  {
    // A match of the search pairs every pattern atom, in order: the image of
    // atom i is then the i-th pair's, without a search per bond end.
    const auto& atom_pairs = atoms.matched_pairs();
    const bool every_atom = atom_pairs.size() == pattern.atom_count();
    const auto image = [&](NodeId u) -> std::optional<AtomId> {
      if (every_atom) return atom_pairs[u.index()].second;
      return atoms.right_of(AtomId(u.value));
    };
    std::vector<std::pair<BondId, BondId>> pairs;
    pairs.reserve(pattern.bond_count());
    for (std::size_t b = 0; b < pattern.bond_count(); ++b) {
      const auto [u, v] = pattern.graph().edge_endpoints(EdgeId::from_index(b));
      const auto hu = image(u);
      const auto hv = image(v);
      if (!hu || !hv) continue;
      const auto e = host.graph().find_edge(NodeId(hu->value), NodeId(hv->value));
      if (!e) continue;
      pairs.emplace_back(BondId::from_index(b), BondId(e->value));
    }
    auto c = make<BondId>(std::move(pairs), pattern.bond_count(), host.bond_count());
    if (!c) return std::nullopt;
    out.bonds = std::move(*c);
  }
  // A pattern of atoms and bonds alone pairs nothing in the other families:
  // each is empty, from no pattern entity into the host's.
  if (!has_relations(pattern)) {
    out.dative_bonds = *make<DativeBondId>({}, 0, host.dative_bonds().len());
    out.aromatic_systems = *make<AromaticSystemId>({}, 0, host.aromatic_systems().len());
    out.multicenter_bonds = *make<MulticenterBondId>({}, 0, host.multicenter_bonds().len());
    out.noncovalent_bonds = *make<NoncovalentBondId>({}, 0, host.noncovalent_bonds().len());
    out.stereo_atoms = *make<StereoAtomId>({}, 0, host.stereo_atom_count());
    out.stereo_bonds = *make<StereoBondId>({}, 0, host.stereo_bond_count());
    return out;
  }

  // Dative bonds: same acceptor image, same donor images; orders and
  // constraint sets compared.
  {
    const auto& ps = pattern.dative_bonds();
    const auto& hs = host.dative_bonds();
    std::vector<std::pair<DativeBondId, DativeBondId>> pairs;
    std::vector<NodeId> acceptor, donors;
    for (std::size_t i = 0; i < ps.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      if (!map_nodes(ps.participants_1(r), atoms, acceptor) || !map_nodes(ps.participants_2(r), atoms, donors))
        return std::nullopt;
      const auto h = hs.find_by_participants(acceptor, donors);
      if (!h || !matches(ps.form(r), hs.form(*h))) return std::nullopt;
      pairs.emplace_back(DativeBondId::from_index(i), DativeBondId(h->value));
    }
    auto c = make<DativeBondId>(std::move(pairs), ps.len(), hs.len());
    if (!c) return std::nullopt;
    out.dative_bonds = std::move(*c);
  }

  auto aro = paired_electron_systems<AromaticSystemId>(pattern.aromatic_systems(), host.aromatic_systems(), atoms);
  if (!aro) return std::nullopt;
  out.aromatic_systems = std::move(*aro);
  auto multi = paired_electron_systems<MulticenterBondId>(pattern.multicenter_bonds(), host.multicenter_bonds(), atoms);
  if (!multi) return std::nullopt;
  out.multicenter_bonds = std::move(*multi);

  // Noncovalent bonds: the unordered pair of images.
  {
    const auto& ps = pattern.noncovalent_bonds();
    const auto& hs = host.noncovalent_bonds();
    std::vector<std::pair<NoncovalentBondId, NoncovalentBondId>> pairs;
    std::vector<NodeId> ends;
    for (std::size_t i = 0; i < ps.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      const auto& p = ps.participants(r);
      if (!map_nodes(std::span<const NodeId>(p.data(), p.size()), atoms, ends)) return std::nullopt;
      const auto h = hs.find_by_participants(ends);
      if (!h || !matches(ps.form(r), hs.form(*h))) return std::nullopt;
      pairs.emplace_back(NoncovalentBondId::from_index(i), NoncovalentBondId(h->value));
    }
    auto c = make<NoncovalentBondId>(std::move(pairs), ps.len(), hs.len());
    if (!c) return std::nullopt;
    out.noncovalent_bonds = std::move(*c);
  }

  // Stereo atoms: the host stereo atom sited on the image of the site atom.
  {
    const StereoAtomViews host_views(host);
    std::vector<std::pair<StereoAtomId, StereoAtomId>> pairs;
    for (const StereoAtomView p : pattern.stereo_atom_views().iter()) {
      const auto site = atoms.right_of(p.site);
      check(site.has_value(), "a matched pattern atom is matched");
      const auto h = host_views.at(*site);
      if (!h || !stereo_matches(p, *h, atoms)) return std::nullopt;
      pairs.emplace_back(p.id, h->id);
    }
    auto c = make<StereoAtomId>(std::move(pairs), pattern.stereo_atom_count(), host.stereo_atom_count());
    if (!c) return std::nullopt;
    out.stereo_atoms = std::move(*c);
  }
  // Stereo bonds: the first host stereo bond on the image of the site bond.
  {
    const StereoBondViews host_views(host);
    std::vector<std::pair<StereoBondId, StereoBondId>> pairs;
    for (const StereoBondView p : pattern.stereo_bond_views().iter()) {
      const auto site = out.bonds.right_of(p.site);
      check(site.has_value(), "a matched pattern bond is matched");
      const auto h = host_views.at(*site);
      if (!h || !stereo_matches(p, *h, atoms)) return std::nullopt;
      pairs.emplace_back(p.id, h->id);
    }
    auto c = make<StereoBondId>(std::move(pairs), pattern.stereo_bond_count(), host.stereo_bond_count());
    if (!c) return std::nullopt;
    out.stereo_bonds = std::move(*c);
  }
  return out;
}

namespace {

// Whether some pattern atom carries a RingDegree, RingValence or
// RingMembership constraint, or some pattern bond a RingMembership one.
bool host_ring_context_needed(const Molecule& pattern) {
  bool needs_rings = false;
  for (const auto& a : pattern.atom_forms())
    for (const auto& e : a.constraints.entries()) needs_rings = needs_rings || is_ring_kind(key(e).kind());
  for (const auto& b : pattern.bond_forms())
    for (const auto& e : b.constraints.entries())
      needs_rings = needs_rings || key(e).kind() == BondConstraintFamily::ring_kind;
  return needs_rings;
}

}  // namespace

std::optional<RingSet> host_ring_context(const Molecule& pattern, const Molecule& host) {
  if (!host_ring_context_needed(pattern)) return std::nullopt;
  // Ring constraints read counts alone: counted, never listed.
  return RingSet::count_relevant(host.graph(), matching_ring_size);
}

ConstraintTables constraint_tables(const Molecule& pattern, const Molecule& host, const RingSet* rings) {
  ConstraintTables t;
  const std::size_t ha = host.atom_count();
  for (std::size_t p = 0; p < pattern.atom_count(); ++p) {
    const auto& set = pattern.atom_forms()[p].constraints;
    if (set.empty()) continue;
    if (!t.atoms) t.atoms.emplace(pattern.atom_count() * ha, std::uint8_t{1});
    for (std::size_t h = 0; h < ha; ++h) {
      (*t.atoms)[p * ha + h] = atom_satisfies(host, AtomId::from_index(h), rings, set) ? 1 : 0;
    }
  }
  const std::size_t hb = host.bond_count();
  for (std::size_t p = 0; p < pattern.bond_count(); ++p) {
    const auto& set = pattern.bond_forms()[p].constraints;
    if (set.empty()) continue;
    if (!t.bonds) t.bonds.emplace(pattern.bond_count() * hb, std::uint8_t{1});
    for (std::size_t h = 0; h < hb; ++h) {
      (*t.bonds)[p * hb + h] = bond_satisfies(host, BondId::from_index(h), rings, set) ? 1 : 0;
    }
  }
  return t;
}

namespace detail {

std::expected<bool, SubstructureMatchError> search_substructure(const Molecule& pattern, const Molecule& host,
                                                                const SubstructureSearchConfig& config, MatchSink sink,
                                                                std::optional<std::uint64_t> budget) {
  using Error = SubstructureMatchError;
  if (!pattern.constraints().empty())
    return std::unexpected(Error{Error::MoleculeScopeConstraints{pattern.constraints().size()}});
  if (host.atom_count() < pattern.atom_count()) return false;
  // No match can pair more pattern relations of a family than the host has.
  if (outnumbers_host(pattern, host)) return false;

  const std::uint64_t allowed = budget.value_or(substructure_search_budget(pattern.atom_count(), host.atom_count()));
  const auto out_of_budget = [&]() -> std::expected<bool, SubstructureMatchError> {
    return std::unexpected(Error{Error::SearchBudget{allowed, pattern.atom_count(), host.atom_count()}});
  };

  // The host's ring counts, within a bound of their own: past it the search
  // ends as when its steps run out.
  std::optional<RingSet> rings;
  if (host_ring_context_needed(pattern)) {
    rings = RingSet::count_relevant_within(host.graph(), matching_ring_size, ring_count_budget);
    if (!rings) return out_of_budget();
  }
  const RingSet* ring_context = rings ? &*rings : nullptr;
  // The constraint tables, filled on demand: a (pattern, host) cell is
  // computed the first time the search asks for it, after the field tests
  // passed, by the same `satisfies` as constraint_tables.
  LazyTable<AtomConstraintTest> atom_table(pattern.atom_forms(), host.atom_count());
  LazyTable<BondConstraintTest> bond_table(pattern.bond_forms(), host.bond_count());
  LazyAromaticity aromaticity(host);
  const auto atom_ok = [&](std::size_t p, std::size_t h) {
    return atom_fields_match(pattern.atom_forms()[p], host.atom_forms()[h]) &&
           atom_table.get(p, h, [&](AtomConstraintTest& test) {
             AtomConstraintsView view(host, AtomId::from_index(h));
             if (ring_context != nullptr) view = view.with_rings(*ring_context);
             return test.holds(host, view, h, aromaticity);
           });
  };
  const auto bond_ok = [&](std::size_t p, std::size_t h) {
    return bond_fields_match(pattern.bond_forms()[p], host.bond_forms()[h]) &&
           bond_table.get(p, h, [&](BondConstraintTest& test) {
             BondConstraintsView view(host, BondId::from_index(h));
             if (ring_context != nullptr) view = view.with_rings(*ring_context);
             return test.holds(host, view, h, aromaticity);
           });
  };

  // Every candidate the search tries is a step (paid by the matcher, before
  // it asks the node test); the relation look-up and the overlay check of a
  // candidate match are paid as it goes (overlay_check_steps).
  graph::SearchSteps steps(allowed);
  const std::uint64_t probe_steps = 1 + 2 * (pattern.dative_bond_count() + pattern.aromatic_system_count() +
                                             pattern.multicenter_bond_count() + pattern.noncovalent_bond_count());
  const std::uint64_t overlay_steps = overlay_check_steps(pattern);

  std::vector<std::pair<AtomId, AtomId>> pairs;
  if (config.match_algorithm == SubstructureMatchAlgorithm::Incidence) {
    const IncidenceGraph pg = pattern.incidence_graph(CanonicalizeLevel::Constitution);
    const IncidenceGraph hg = host.incidence_graph(CanonicalizeLevel::Constitution);
    // Atoms and bonds, the nodes the search asks about most, are told apart by
    // their position alone: atom nodes come first, bond nodes next.
    const std::uint32_t p_atoms = pg.counts[0];
    const std::uint32_t h_atoms = hg.counts[0];
    const std::uint32_t p_bonds_end = p_atoms + pg.counts[1];
    const std::uint32_t h_bonds_end = h_atoms + hg.counts[1];
    const auto node_pred = [&](NodeId p, NodeId h) {
      if (p.value < p_bonds_end) {
        if (p.value < p_atoms) return h.value < h_atoms && atom_ok(p.value, h.value);
        return h.value >= h_atoms && h.value < h_bonds_end && bond_ok(p.value - p_atoms, h.value - h_atoms);
      }
      const Entity pe = pg.entity(p);
      const Entity he = hg.entity(h);
      if (pe.kind() != he.kind()) return false;
      if (pe.kind() == EntityKind::Atom) return atom_ok(pe.number(), he.number());
      if (pe.kind() == EntityKind::Bond) return bond_ok(pe.number(), he.number());
      return true;
    };
    const auto edge_pred = [&](EdgeId p, EdgeId h) {
      return incidence_labels_match(pg.labels[p.index()], hg.labels[h.index()]);
    };
    // The host node the search chose for each pattern entity must be the
    // partner the atom mapping induces; otherwise one atom mapping would be
    // reported once per choice of host relation.
    const auto consistent = [&](std::span<const NodeId> match, const MoleculeCorrespondence& c) {
      const auto same = [&](EntityKind f, const auto& corr) {
        const std::uint32_t p0 = pg.first_node(f);
        const std::uint32_t h0 = hg.first_node(f);
        for (const auto& [l, r] : corr.matched_pairs())
          if (match[p0 + l.value].value != h0 + r.value) return false;
        return true;
      };
      return same(EntityKind::Bond, c.bonds) && same(EntityKind::DativeBond, c.dative_bonds) &&
             same(EntityKind::AromaticSystem, c.aromatic_systems) &&
             same(EntityKind::MulticenterBond, c.multicenter_bonds) &&
             same(EntityKind::NoncovalentBond, c.noncovalent_bonds);
    };
    const auto flow = graph::visit_subgraph_isomorphisms(
        hg.graph, pg.graph, node_pred, edge_pred, config.subgraph_isomorphism_algorithm,
        [&](std::span<const NodeId> match) -> ControlFlow<> {
          if (!steps.take(overlay_steps)) return ControlFlow<>::stop(Unit{});
          pairs.clear();
          for (std::size_t i = 0; i < pattern.atom_count(); ++i) {
            check(match[i].value < h_atoms, "a pattern atom node maps to a host atom node");
            pairs.emplace_back(AtomId::from_index(i), AtomId(match[i].value));
          }
          auto atoms = graph::Correspondence<AtomId>::new_(pairs, pattern.atom_count(), host.atom_count());
          check(atoms.has_value(), "correspondence producer preserves partial-bijection invariants");
          auto found = verify_overlays(pattern, host, *atoms);
          if (found && consistent(match, *found) && sink.accept(sink.context, *found))
            return ControlFlow<>::stop(Unit{});
          return ControlFlow<>::continue_();
        },
        &steps);
    if (steps.exhausted()) return out_of_budget();
    return flow.is_stop();
  }

  // A pattern atom goes only where the host atom takes part in at least as
  // many relations of each kind. The search then never offers mappings that
  // no host relation could complete, and offers the others in the same order,
  // except under ArcMatch, whose node order follows the sizes of its domains:
  // there the test is left to the overlay check, so that the order stays.
  const bool by_participation = has_relations(pattern) && config.subgraph_isomorphism_algorithm.kind() !=
                                                              graph::SubgraphIsomorphismAlgorithm::Kind::ArcMatch;
  const std::vector<Participation> pattern_roles =
      by_participation ? participation(pattern) : std::vector<Participation>{};
  const std::vector<Participation> host_roles = by_participation ? participation(host) : std::vector<Participation>{};
  RelationProbe probe(pattern, host);
  const auto node_pred = [&](NodeId p, NodeId h) {
    return atom_ok(p.index(), h.index()) &&
           (!by_participation || host_roles[h.index()].admits(pattern_roles[p.index()]));
  };
  // The dative bonds of the pattern, as links, prune the search and lead it
  // to the atoms they alone join (VF2-RDKit reads them; the other matchers
  // leave them to the relation look-up below). The matches are the same;
  // under VF2-RDKit their order follows the pattern's shape.
  const bool linked = pattern.dative_bond_count() > 0 && config.subgraph_isomorphism_algorithm.kind() ==
                                                             graph::SubgraphIsomorphismAlgorithm::Kind::Vf2Rdkit;
  const graph::Links pattern_links = linked ? dative_links(pattern) : graph::Links{};
  const graph::Links host_links = linked ? dative_links(host) : graph::Links{};
  // A pattern of atoms and bonds alone, without parallel bonds, leaves the
  // overlay check nothing to refuse: each pattern bond goes to the host bond
  // the search found between the images of its ends, and no other family
  // pairs anything. Such a match can be handed over as its images.
  // Decided at the first match (most searches find none): 1 by images, 2 not.
  std::uint8_t by_images = sink.accept_images != nullptr && !has_relations(pattern) ? 0 : 2;
  std::span<const graph::Endpoints> pattern_ends;
  std::vector<std::uint32_t> bond_images;
  const graph::Graph& host_graph = host.graph();
  const auto flow = graph::visit_linked_subgraph_isomorphisms(
      host.graph(), pattern.graph(), linked ? &host_links : nullptr, linked ? &pattern_links : nullptr, node_pred,
      [&](EdgeId p, EdgeId h) { return bond_ok(p.index(), h.index()); }, config.subgraph_isomorphism_algorithm,
      [&](std::span<const NodeId> match) -> ControlFlow<> {
        if (!steps.take(probe_steps)) return ControlFlow<>::stop(Unit{});
        if (by_images == 0) {
          by_images = pattern.graph().is_simple() ? 1 : 2;
          pattern_ends = pattern.graph().record().edges;
          bond_images.resize(pattern_ends.size());
        }
        if (by_images == 1) {
          if (!steps.take(overlay_steps)) return ControlFlow<>::stop(Unit{});
          for (std::size_t b = 0; b < pattern_ends.size(); ++b) {
            const auto e =
                host_graph.find_edge(match[pattern_ends[b].first.index()], match[pattern_ends[b].second.index()]);
            check(e.has_value(), "a matched pattern bond lands on a host bond");
            bond_images[b] = e->value;
          }
          if (sink.accept_images(sink.context, match, bond_images)) return ControlFlow<>::stop(Unit{});
          return ControlFlow<>::continue_();
        }
        if (!probe.lands(match)) return ControlFlow<>::continue_();
        if (!steps.take(overlay_steps)) return ControlFlow<>::stop(Unit{});
        pairs.clear();
        for (std::size_t i = 0; i < match.size(); ++i)
          pairs.emplace_back(AtomId::from_index(i), AtomId(match[i].value));
        auto atoms = graph::Correspondence<AtomId>::new_(pairs, pattern.atom_count(), host.atom_count());
        check(atoms.has_value(), "subgraph match preserves atom correspondence invariants");
        auto found = verify_overlays(pattern, host, *atoms);
        if (found && sink.accept(sink.context, *found)) return ControlFlow<>::stop(Unit{});
        return ControlFlow<>::continue_();
      },
      &steps);
  if (steps.exhausted()) return out_of_budget();
  return flow.is_stop();
}

}  // namespace detail

std::uint64_t overlay_check_steps(const Molecule& pattern) {
  const std::uint64_t stereo = pattern.stereo_atom_count() + pattern.stereo_bond_count();
  std::uint64_t entities = 0;
  for (const std::size_t n : family_counts(pattern)) entities += n;
  return 16 + 4 * (entities - stereo) + 24 * stereo;
}

std::uint64_t substructure_match_limit(const Molecule& pattern) {
  std::uint64_t entities = 0;
  for (const std::size_t n : family_counts(pattern)) entities += n;
  return std::min(max_substructure_matches, max_matched_entities / std::max<std::uint64_t>(entities, 1));
}

std::expected<std::vector<MoleculeCorrespondence>, SubstructureMatchError> substructure_matches(
    const Molecule& pattern, const Molecule& host, const SubstructureSearchConfig& config,
    std::optional<std::uint64_t> limit, std::optional<std::uint64_t> budget) {
  // The limit is checked as each match arrives: the match beyond it stops the
  // search, so the list never holds more than the limit.
  struct List {
    std::vector<MoleculeCorrespondence> results;
    std::uint64_t limit;
    bool overflowed = false;
  } list{{}, limit ? *limit : substructure_match_limit(pattern)};
  const detail::MatchSink sink{&list, [](void* c, MoleculeCorrespondence& found) {
                                 auto& l = *static_cast<List*>(c);
                                 if (l.results.size() >= l.limit) {
                                   l.overflowed = true;
                                   return true;
                                 }
                                 l.results.push_back(std::move(found));
                                 return false;
                               }};
  const auto r = detail::search_substructure(pattern, host, config, sink, budget);
  if (!r) return std::unexpected(r.error());
  if (list.overflowed)
    return std::unexpected(SubstructureMatchError{
        SubstructureMatchError::MatchLimit{list.limit, pattern.atom_count(), host.atom_count()}});
  return std::move(list.results);
}

SubstructureMatchTable::SubstructureMatchTable(const Molecule& pattern, const Molecule& host) {
  const auto left = family_counts(pattern);
  const auto right = family_counts(host);
  for (std::size_t f = 0; f < entity_kind_count; ++f) {
    left_[f] = left[f];
    right_[f] = right[f];
    offset_[f + 1] = offset_[f] + left[f];
  }
}

std::span<const std::uint32_t> SubstructureMatchTable::images(std::size_t r) const {
  check(r < rows_, "a match of the table");
  return std::span<const std::uint32_t>(images_).subspan(r * width(), width());
}

std::span<std::uint32_t> SubstructureMatchTable::append_row() {
  const std::size_t at = images_.size();
  images_.resize(at + width(), unmatched);
  ++rows_;
  return std::span<std::uint32_t>(images_).subspan(at, width());
}

void SubstructureMatchTable::append(const MoleculeCorrespondence& match) {
  // Checked before the row is added, so a refused match leaves the table as it was.
  for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    const auto& c = Fam::list(match);
    check(c.left_count() == left_[Fam::index] && c.right_count() == right_[Fam::index],
          "a match relates the pattern to the host");
  });
  const std::span<std::uint32_t> row = append_row();
  for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    std::uint32_t* images = row.data() + offset_[Fam::index];
    for (const auto& [l, r] : Fam::list(match).matched_pairs()) images[l.value] = r.value;
  });
}

MoleculeCorrespondence SubstructureMatchTable::row(std::size_t r) const {
  const std::span<const std::uint32_t> images = this->images(r);
  MoleculeCorrespondence out;
  for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    using Id = typename Fam::Id;
    std::vector<std::pair<Id, Id>> pairs;
    pairs.reserve(offset_[Fam::index + 1] - offset_[Fam::index]);
    for (std::size_t i = offset_[Fam::index]; i < offset_[Fam::index + 1]; ++i)
      if (images[i] != unmatched) pairs.emplace_back(Id::from_index(i - offset_[Fam::index]), Id(images[i]));
    auto c = graph::Correspondence<Id>::new_(std::move(pairs), left_[Fam::index], right_[Fam::index]);
    if (!c) stop("correspondence producer preserves partial-bijection invariants");
    Fam::list(out) = std::move(*c);
  });
  return out;
}

bool SubstructureMatchTable::rows_equal(std::size_t a, std::size_t b) const {
  return std::ranges::equal(images(a), images(b));
}

std::expected<SubstructureMatchTable, SubstructureMatchError> substructure_match_table(
    const Molecule& pattern, const Molecule& host, const SubstructureSearchConfig& config,
    std::optional<std::uint64_t> limit, std::optional<std::uint64_t> budget) {
  // As the eager list: the match beyond the limit stops the search.
  // The table and the limit are made at the first match: most searches find
  // none.
  struct Table {
    const Molecule& pattern;
    const Molecule& host;
    std::optional<std::uint64_t> given;
    SubstructureMatchTable table;
    std::uint64_t limit = 0;
    bool overflowed = false;
    bool full() {
      if (table.size() == 0) {
        table = SubstructureMatchTable(pattern, host);
        limit = given ? *given : substructure_match_limit(pattern);
      }
      overflowed = table.size() >= limit;
      return overflowed;
    }
  } out{pattern, host, limit, SubstructureMatchTable()};
  const detail::MatchSink sink{&out,
                               [](void* c, MoleculeCorrespondence& found) {
                                 auto& t = *static_cast<Table*>(c);
                                 if (t.full()) return true;
                                 t.table.append(found);
                                 return false;
                               },
                               [](void* c, std::span<const NodeId> atoms, std::span<const std::uint32_t> bonds) {
                                 auto& t = *static_cast<Table*>(c);
                                 if (t.full()) return true;
                                 const std::span<std::uint32_t> row = t.table.append_row();
                                 const std::size_t a = t.table.offset(EntityKind::Atom);
                                 const std::size_t b = t.table.offset(EntityKind::Bond);
                                 for (std::size_t i = 0; i < atoms.size(); ++i) row[a + i] = atoms[i].value;
                                 std::ranges::copy(bonds, row.begin() + static_cast<std::ptrdiff_t>(b));
                                 return false;
                               }};
  const auto r = detail::search_substructure(pattern, host, config, sink, budget);
  if (!r) return std::unexpected(r.error());
  if (out.overflowed)
    return std::unexpected(
        SubstructureMatchError{SubstructureMatchError::MatchLimit{out.limit, pattern.atom_count(), host.atom_count()}});
  return std::move(out.table);
}

std::expected<std::vector<MoleculeCorrespondence>, SubstructureMatchError> Molecule::substructure_matches(
    const Molecule& host, const SubstructureSearchConfig& config) const {
  return ir::substructure_matches(*this, host, config);
}

}  // namespace vesk::ir
