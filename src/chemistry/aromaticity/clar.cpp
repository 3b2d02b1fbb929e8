// The Clar sextet rule.
#include "vesk/chemistry/aromaticity/clar.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "vesk/base/error.hpp"
#include "vesk/graph/algorithms/independent_set.hpp"
#include "vesk/graph/automorphism.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/union_find.hpp"

namespace vesk::chemistry {

std::vector<ir::RingId> select_disjoint_sextets(const ir::RingSet& rings, std::span<const ir::RingId> candidates) {
  return *select_disjoint_sextets_within(rings, candidates, UINT64_MAX);
}

namespace {

// A largest independent set within `max_branches`, its work taken from the
// call's budget afterwards: none when either is passed. (A search is not
// cut short by what the call has left, so whether a call passes its budget
// follows the work its choices cost, however they were made.)
std::optional<std::vector<graph::NodeId>> largest_set(const graph::Graph& g, std::uint64_t max_branches,
                                                      ClarCall* call) {
  if (call == nullptr) return graph::maximum_independent_set_within(g, max_branches);
  std::uint64_t spent = 0;
  auto out = graph::maximum_independent_set_within(g, max_branches, &spent);
  if (!call->spend(spent)) return std::nullopt;
  return out;
}

// A largest set of disjoint candidates, and whether it is known to be the
// only one; or, where some group was left to the canonical order, neither.
struct SextetSelection {
  std::vector<ir::RingId> rings;
  bool only = true;
  bool deferred = false;
};

// The groups of at most this many touching candidates are searched in the
// order given and checked for a second largest set (one search without
// each chosen candidate): a search over k nodes opens at most 2^k - 1
// branching nodes, so these searches end within the budget in any order,
// and their outcome follows no numbering. Larger groups are searched only
// in the canonical order, which decides both their sextets and whether
// they are found within the budget.
constexpr std::size_t kUniqueCheckCandidates = 20;
static_assert((std::uint64_t{1} << kUniqueCheckCandidates) - 1 <= kMaxSextetBranches);

// Whether no largest independent set of `conflict` other than `set`
// exists: none is as large once any node of `set` is taken out. A search
// past `max_branches` tells nothing, and so answers no.
bool only_largest_set(const graph::Graph& conflict, std::span<const graph::NodeId> set, std::uint64_t max_branches,
                      ClarCall* call) {
  const std::size_t n = conflict.node_count();
  if (n > kUniqueCheckCandidates) return false;
  std::vector<graph::Endpoints> edges;
  for (graph::NodeId out : set) {
    edges.clear();
    const auto shift = [&](graph::NodeId v) { return graph::NodeId::from_index(v.index() - (v > out ? 1 : 0)); };
    for (std::size_t e = 0; e < conflict.edge_count(); ++e) {
      const auto [u, v] = conflict.edge_endpoints(graph::EdgeId::from_index(e));
      if (u != out && v != out) edges.emplace_back(shift(u), shift(v));
    }
    const auto without = largest_set(graph::Graph::new_(n - 1, edges), max_branches, call);
    if (!without || without->size() >= set.size()) return false;
  }
  return true;
}

// With `check_only`, groups past `kUniqueCheckCandidates` are not searched
// (the selection comes back deferred, without their rings).
std::optional<SextetSelection> select_sextets(const ir::RingSet& rings, std::span<const ir::RingId> candidates,
                                              std::uint64_t max_branches, bool check_only, ClarCall* call) {
  const std::size_t m = candidates.size();
  // Conflicts: pairs of candidates sharing an atom, found from the (atom,
  // candidate) incidences sorted by atom (ascending pairs, each once). The
  // work follows the candidates given, not the molecule's size.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> incidences;
  for (std::size_t i = 0; i < m; ++i) {
    const ir::Ring* ring = rings.get(candidates[i]);
    check(ring != nullptr, "candidate ring must belong to the ring set");
    for (AtomId a : ring->atoms) incidences.emplace_back(static_cast<std::uint32_t>(a.index()), i);
  }
  std::ranges::sort(incidences);
  incidences.erase(std::unique(incidences.begin(), incidences.end()), incidences.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> conflicts;
  for (std::size_t from = 0; from < incidences.size();) {
    std::size_t to = from + 1;
    while (to < incidences.size() && incidences[to].first == incidences[from].first) ++to;
    for (std::size_t x = from; x < to; ++x)
      for (std::size_t y = x + 1; y < to; ++y) conflicts.emplace_back(incidences[x].second, incidences[y].second);
    from = to;
  }
  std::ranges::sort(conflicts);
  conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());

  // A largest disjoint set is one per group of conflicting candidates, and
  // so is the smallest such list (the smallest element where two lists of
  // one size differ decides, and groups share none): each group is searched
  // alone, in candidate order, within the budget.
  auto groups = graph::UnionFind::new_(m);
  for (const auto& [i, j] : conflicts) groups.union_(i, j);
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> group_of_root(m, kNone), group_of(m), local(m);
  std::vector<std::vector<std::uint32_t>> members;
  for (std::size_t i = 0; i < m; ++i) {
    std::uint32_t& g = group_of_root[groups.find(i)];
    if (g == kNone) {
      g = static_cast<std::uint32_t>(members.size());
      members.emplace_back();
    }
    group_of[i] = g;
    local[i] = static_cast<std::uint32_t>(members[g].size());
    members[g].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::vector<graph::Endpoints>> edges(members.size());
  for (const auto& [i, j] : conflicts)
    edges[group_of[i]].emplace_back(graph::NodeId::from_index(local[i]), graph::NodeId::from_index(local[j]));
  std::vector<std::uint32_t> chosen;
  SextetSelection out;
  for (std::size_t g = 0; g < members.size(); ++g) {
    if (members[g].size() == 1) {
      chosen.push_back(members[g].front());
      continue;
    }
    if (check_only && members[g].size() > kUniqueCheckCandidates) {
      out.only = false;
      out.deferred = true;
      continue;
    }
    const auto conflict = graph::Graph::new_(members[g].size(), edges[g]);
    const auto set = largest_set(conflict, max_branches, call);
    if (!set) return std::nullopt;
    for (graph::NodeId v : *set) chosen.push_back(members[g][v.index()]);
    if (check_only && out.only) out.only = only_largest_set(conflict, *set, max_branches, call);
  }
  std::ranges::sort(chosen);
  out.rings.reserve(chosen.size());
  for (std::uint32_t i : chosen) out.rings.push_back(candidates[i]);
  return out;
}

}  // namespace

std::optional<std::vector<ir::RingId>> select_disjoint_sextets_within(const ir::RingSet& rings,
                                                                      std::span<const ir::RingId> candidates,
                                                                      std::uint64_t max_branches) {
  auto selected = select_sextets(rings, candidates, max_branches, false, nullptr);
  if (!selected) return std::nullopt;
  return std::move(selected->rings);
}

// What a ClarChoiceScope keeps for its call (see below): the call's work,
// the choices made in the canonical order and the labellings done.
struct ClarChoiceCache {
  explicit ClarChoiceCache(std::uint64_t budget) : work(budget) {}
  struct Kept {
    ClarCall::Choice choice;
    bool failed = false;  // the search passed its budget per group
  };
  // A labelling run to its end (`nodes` the nodes of its search), or
  // stopped at a limit of `nodes` nodes (`labeling` empty).
  struct Labelled {
    std::vector<std::uint32_t> labeling;
    std::uint64_t nodes = 0;
    bool stopped = false;
  };
  ClarWork work;
  std::map<ClarCall::Key, Kept> kept;
  std::map<std::vector<std::uint32_t>, Labelled> labelled;
  std::size_t words = 0;
};

namespace {

// The choices and labellings kept within one call into the library
// (ClarChoiceScope): the same pieces come back when a text is read (its
// probes and Kekulé readings resolve the same ring systems again). A choice
// follows its key alone, so it may be taken again anywhere in the call; so
// does a search that passed its budget per group, kept too, and a
// labelling, which follows its numbered, coloured piece alone. Dropped when
// their keys pass `kCacheWords` words (the call's work stays). Nothing is
// kept outside a scope, and a scope's choices end with it, so no call's
// answer or budget outcome depends on an earlier call.
constexpr std::size_t kCacheWords = std::size_t{1} << 22;

// The cache of the scope open on this thread, or none.
thread_local ClarChoiceCache* current_cache = nullptr;

// The budget that calls and outermost scopes made on this thread get.
thread_local std::uint64_t call_budget = kMaxSextetCallWork;

// Room in `cache` for an entry of `words` words (what it keeps dropped when
// the entry would pass `kCacheWords`); false for an entry past it alone.
bool make_room(ClarChoiceCache& cache, std::size_t words) {
  if (words > kCacheWords) return false;
  if (cache.words + words > kCacheWords) {
    cache.kept.clear();
    cache.labelled.clear();
    cache.words = 0;
  }
  cache.words += words;
  return true;
}

std::optional<std::vector<ir::RingId>> select_within(const ir::RingSet& rings, std::span<const ir::RingId> candidates,
                                                     ClarCall* call) {
  auto selected = select_sextets(rings, candidates, kMaxSextetBranches, false, call);
  if (!selected) return std::nullopt;
  return std::move(selected->rings);
}

bool is_carbon(std::span<const ir::AtomForm> forms, AtomId a) {
  check(a.index() < forms.size(), "atom id must refer to an atom in this molecule");
  const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
  return lit && lit->element == Element::C;
}

// A piece grows by whole layers while it holds at most this many atoms per
// seed, and this many more.
constexpr std::size_t kPieceAtomsPerSeed = 8;
constexpr std::size_t kPieceAtomsExtra = 256;

// The piece of the molecule around some atoms, labelled
// canonically: atoms coloured by their element, isotope, charge, hydrogens,
// lone pairs and unpaired electrons, their counts, whether they carry a
// stereo flag and whether an aromatic system holds them; bonds by their
// order, charge, unpaired electrons, aromatic mark and whether they carry a
// stereo flag (each bond a node between its ends); a configured flag also by
// its configuration read against its ligands in colour order; optionally
// with some atoms marked. Two pieces that differ only in their numbering get the same
// labelled graph, so what is read off positions follows no numbering.
class PieceLabelling {
 public:
  PieceLabelling(const ir::Molecule& m, std::span<const AtomId> seeds, AromaticValenceLookup lookup,
                 std::uint64_t budget)
      : budget_(budget) {
    // The piece: the seeds, then whole layers of their neighbours (atoms
    // one bond further each) while the piece stays within
    // `kPieceAtomsPerSeed` atoms per seed and `kPieceAtomsExtra` more. A
    // layer is the same set in every numbering, so the piece is too; and each
    // ring system labels a piece of its own size, not the whole molecule,
    // however many ring systems one molecule holds.
    const graph::Graph& g = m.graph();
    for (AtomId a : seeds)
      if (local_.try_emplace(a.index(), static_cast<std::uint32_t>(atoms_.size())).second) atoms_.push_back(a);
    const std::size_t cap = kPieceAtomsPerSeed * atoms_.size() + kPieceAtomsExtra;
    std::vector<AtomId> layer;
    for (std::size_t from = 0; from < atoms_.size();) {
      layer.clear();
      std::unordered_set<std::size_t> seen;
      bool over = false;
      for (std::size_t i = from; i < atoms_.size() && !over; ++i)
        for (const auto nb : g.neighbors(graph::NodeId::from_index(atoms_[i].index())))
          if (!local_.contains(nb.node.index()) && seen.insert(nb.node.index()).second) {
            layer.push_back(AtomId::from_index(nb.node.index()));
            over = atoms_.size() + layer.size() > cap;
            if (over) break;
          }
      if (layer.empty() || over) break;
      from = atoms_.size();
      for (AtomId a : layer) {
        local_.emplace(a.index(), static_cast<std::uint32_t>(atoms_.size()));
        atoms_.push_back(a);
      }
    }
    std::vector<graph::Endpoints> ends;
    for (AtomId a : atoms_)
      for (const auto nb : g.neighbors(graph::NodeId::from_index(a.index())))
        if (a.index() < nb.node.index() && local_.contains(nb.node.index())) {
          bonds_.push_back(nb.edge.index());
          ends.emplace_back(graph::NodeId::from_index(local_.at(a.index())),
                            graph::NodeId::from_index(local_.at(nb.node.index())));
        }
    graph_ = graph::Graph::subdivision(graph::Graph::new_(atoms_.size(), ends));
    // Dense ranks of the atoms' fields and of the bonds', each a stereo
    // flag's configuration read in a frame of the molecule's own (see
    // stereo_readings); the bonds' ranks come after the atoms'.
    const auto forms = m.atom_forms();
    const auto bond_forms = m.bond_forms();
    // A stereo flag is read in the frame of its neighbours' ids, so here
    // only whether there is one counts.
    const auto atom_fields = [&](AtomId a) {
      const ir::AtomForm& f = forms[a.index()];
      return std::tuple(std::cref(f.element), std::cref(f.isotope_mass), std::cref(f.charge),
                        std::cref(f.implicit_hydrogens), std::cref(f.lone_pairs), std::cref(f.unpaired_electrons),
                        lookup(a), f.constraints.tetrahedral_stereo() != nullptr, m.atom(a).is_in_aromatic_system());
    };
    const auto bond_fields = [&](std::size_t b) {
      const ir::BondForm& f = bond_forms[b];
      return std::tuple(std::cref(f.order), std::cref(f.charge), std::cref(f.unpaired_electrons),
                        f.constraints.aromatic(), f.constraints.cis_trans_stereo() != nullptr);
    };
    std::vector<std::uint32_t> atom_rank = dense_ranks(atoms_.size(), [&](std::uint32_t x, std::uint32_t y) {
      return atom_fields(atoms_[x]) < atom_fields(atoms_[y]);
    });
    std::vector<std::uint32_t> bond_rank = dense_ranks(bonds_.size(), [&](std::uint32_t x, std::uint32_t y) {
      return bond_fields(bonds_[x]) < bond_fields(bonds_[y]);
    });
    stereo_readings(m, ends, atom_rank, bond_rank);
    rank_.assign(graph_.node_count(), 0);
    std::uint32_t top = 0;
    for (std::size_t v = 0; v < atoms_.size(); ++v) {
      rank_[v] = atom_rank[v];
      top = std::max(top, atom_rank[v] + 1);
    }
    for (std::size_t e = 0; e < bonds_.size(); ++e) rank_[atoms_.size() + e] = top + bond_rank[e];
  }

  // The labelling steps spent so far, towards the choice's budget.
  std::uint64_t steps() const { return steps_; }
  // The labelling work done so far, for the call's budget: a labelling
  // taken again within the call is not done again, and one stopped at the
  // choice's budget is done all the same.
  std::uint64_t charged() const { return charged_; }

  // Each atom's position in the canonical labelling with the atoms of
  // `marked` set apart (by AtomId, for the atoms of the piece); none past
  // the budget. With `key`, the key of the same labelling (see below).
  std::optional<std::unordered_map<std::size_t, std::uint32_t>> positions(std::span<const AtomId> marked,
                                                                          std::vector<std::uint32_t>* key = nullptr) {
    const auto out = label(marked);
    if (!out) return std::nullopt;
    if (key != nullptr) *key = key_of(*out, marked);
    std::unordered_map<std::size_t, std::uint32_t> pos;
    pos.reserve(atoms_.size());
    for (std::size_t k = 0; k < out->size(); ++k)
      if (const std::size_t v = (*out)[k].index(); v < atoms_.size())
        pos.emplace(atoms_[v].index(), static_cast<std::uint32_t>(k));
    return pos;
  }

  // A key equal for two markings exactly when one piece with its marks is
  // the other renumbered: the colours in canonical order, then the edges
  // between canonical positions, sorted; none past the budget.
  std::optional<std::vector<std::uint32_t>> key(std::span<const AtomId> marked) {
    const auto out = label(marked);
    if (!out) return std::nullopt;
    return key_of(*out, marked);
  }

 private:
  std::vector<std::uint32_t> key_of(const std::vector<graph::NodeId>& out, std::span<const AtomId> marked) const {
    const auto colour = colours(marked);
    std::vector<std::uint32_t> pos(graph_.node_count());
    std::vector<std::uint32_t> k;
    k.reserve(graph_.node_count() + 2 * graph_.edge_count());
    for (std::size_t p = 0; p < out.size(); ++p) {
      pos[out[p].index()] = static_cast<std::uint32_t>(p);
      k.push_back(colour[out[p].index()]);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    edges.reserve(graph_.edge_count());
    for (std::size_t e = 0; e < graph_.edge_count(); ++e) {
      const auto [u, v] = graph_.edge_endpoints(graph::EdgeId::from_index(e));
      edges.emplace_back(std::minmax(pos[u.index()], pos[v.index()]));
    }
    std::ranges::sort(edges);
    for (const auto& [p, q] : edges) {
      k.push_back(p);
      k.push_back(q);
    }
    return k;
  }

  // Dense ranks 0, 1, ... of `n` items under the strict order `less`.
  template <class Less>
  static std::vector<std::uint32_t> dense_ranks(std::size_t n, Less&& less) {
    std::vector<std::uint32_t> order(n), rank(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::ranges::sort(order, less);
    std::uint32_t r = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0 && less(order[k - 1], order[k])) ++r;
      rank[order[k]] = r;
    }
    return rank;
  }

  // A configured stereo flag (a literal coset) is stored in the frame of
  // its neighbours' ids: a centre's neighbours ascending, its implicit
  // ligand last; a double bond's ends, each with its other neighbours
  // ascending and its implicit ligand second. Read instead in the order of
  // colours that follow no numbering (the ranks refined by their
  // neighbourhoods for a few rounds), the configuration is the molecule's
  // own: a centre's parity against its ligands ordered by colour, and
  // whether a double bond's first-coloured ligands stand cis or trans. So
  // two sides that differ only as R from S, or as E from Z, are told apart.
  // Where ligands share a colour the flag is read as present only. The
  // readings refine `atom_rank` and `bond_rank`.
  void stereo_readings(const ir::Molecule& m, std::span<const graph::Endpoints> ends,
                       std::vector<std::uint32_t>& atom_rank, std::vector<std::uint32_t>& bond_rank) const {
    const auto forms = m.atom_forms();
    const auto bond_forms = m.bond_forms();
    const auto literal = [](const auto* flag) -> std::optional<std::uint32_t> {
      const ir::StereoCoset* coset = flag ? flag->coset() : nullptr;
      const auto* lit = coset ? coset->get_if<ir::StereoCoset::Lit>() : nullptr;
      if (!lit || lit->coset > 1) return std::nullopt;
      return lit->coset;
    };
    bool any = false;
    for (AtomId a : atoms_) any = any || literal(forms[a.index()].constraints.tetrahedral_stereo());
    for (std::size_t b : bonds_) any = any || literal(bond_forms[b].constraints.cis_trans_stereo());
    if (!any) return;
    // Colours refined over the neighbourhoods (a fixed number of rounds at
    // most, so the cost stays linear in the piece).
    const std::size_t n = atoms_.size();
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> around(n);  // (bond, atom), local
    for (std::size_t e = 0; e < ends.size(); ++e) {
      const auto u = static_cast<std::uint32_t>(ends[e].first.index()),
                 v = static_cast<std::uint32_t>(ends[e].second.index());
      around[u].emplace_back(static_cast<std::uint32_t>(e), v);
      around[v].emplace_back(static_cast<std::uint32_t>(e), u);
    }
    std::vector<std::uint32_t> colour = atom_rank;
    std::size_t classes = colour.empty() ? 0 : *std::ranges::max_element(colour) + 1;
    constexpr int kRounds = 8;
    std::vector<std::vector<std::uint64_t>> signature(n);
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t v = 0; v < n; ++v) {
        auto& sig = signature[v];
        sig.clear();
        for (const auto& [e, u] : around[v]) sig.push_back((std::uint64_t{bond_rank[e]} << 32) | colour[u]);
        std::ranges::sort(sig);
        sig.insert(sig.begin(), colour[v]);
      }
      auto next = dense_ranks(n, [&](std::uint32_t x, std::uint32_t y) { return signature[x] < signature[y]; });
      const std::size_t now = n == 0 ? 0 : *std::ranges::max_element(next) + 1;
      colour = std::move(next);
      if (now == classes) break;
      classes = now;
    }
    // The implicit ligand comes before every atom.
    constexpr std::uint64_t kImplicit = 0;
    const auto colour_of = [&](std::uint32_t v) { return std::uint64_t{colour[v]} + 1; };
    // The distinct neighbours of `v` but `partner`, ascending by id (at
    // most `room`; none past it).
    const auto side = [&](std::uint32_t v, std::uint32_t partner, std::size_t room) {
      std::vector<std::uint32_t> out;
      for (const auto& [e, u] : around[v])
        if (u != partner && std::ranges::find(out, u) == out.end()) out.push_back(u);
      std::ranges::sort(out, [&](std::uint32_t x, std::uint32_t y) { return atoms_[x] < atoms_[y]; });
      if (out.size() > room) out.clear();
      return out;
    };
    // 0 or 1: the configuration read in colour order; 2: present but not
    // read so; 3: no configured flag.
    std::vector<std::uint32_t> atom_reading(n, 3), bond_reading(bonds_.size(), 3);
    for (std::uint32_t v = 0; v < n; ++v) {
      const auto c = literal(forms[atoms_[v].index()].constraints.tetrahedral_stereo());
      if (!c) continue;
      atom_reading[v] = 2;
      const auto nbs = side(v, UINT32_MAX, 4);
      if (nbs.size() < 3) continue;
      std::vector<std::uint64_t> frame;
      for (std::uint32_t u : nbs) frame.push_back(colour_of(u));
      if (frame.size() == 3) frame.push_back(kImplicit);
      // The parity of the sort that puts the frame in colour order.
      bool odd = false, tie = false;
      for (std::size_t i = 0; i < frame.size(); ++i)
        for (std::size_t j = i + 1; j < frame.size(); ++j) {
          tie = tie || frame[i] == frame[j];
          odd = odd != (frame[i] > frame[j]);
        }
      if (!tie) atom_reading[v] = *c ^ (odd ? 1u : 0u);
    }
    for (std::size_t e = 0; e < bonds_.size(); ++e) {
      const auto c = literal(bond_forms[bonds_[e]].constraints.cis_trans_stereo());
      if (!c) continue;
      bond_reading[e] = 2;
      std::uint32_t reading = *c;
      bool read = true;
      for (const auto& [end, partner] : {std::pair{ends[e].first.index(), ends[e].second.index()},
                                         std::pair{ends[e].second.index(), ends[e].first.index()}}) {
        const auto nbs = side(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(partner), 2);
        if (nbs.empty()) {
          read = false;
          break;
        }
        const std::uint64_t first = colour_of(nbs[0]), second = nbs.size() == 2 ? colour_of(nbs[1]) : kImplicit;
        if (first == second) read = false;
        // The frame's first ligand of this end is its lower coloured one or not.
        if (second < first) reading ^= 1u;
      }
      if (read) bond_reading[e] = reading;
    }
    atom_rank = dense_ranks(n, [&](std::uint32_t x, std::uint32_t y) {
      return std::pair(atom_rank[x], atom_reading[x]) < std::pair(atom_rank[y], atom_reading[y]);
    });
    bond_rank = dense_ranks(bonds_.size(), [&](std::uint32_t x, std::uint32_t y) {
      return std::pair(bond_rank[x], bond_reading[x]) < std::pair(bond_rank[y], bond_reading[y]);
    });
  }

  // The ranks, doubled, with marked atoms one above.
  std::vector<std::uint32_t> colours(std::span<const AtomId> marked) const {
    std::vector<std::uint32_t> colour(rank_.size());
    for (std::size_t v = 0; v < rank_.size(); ++v) colour[v] = 2 * rank_[v];
    for (AtomId a : marked)
      if (const auto it = local_.find(a.index()); it != local_.end()) colour[it->second] += 1;
    return colour;
  }

  // One labelling run, counted: it costs the graph's nodes and edges once,
  // and once more per node of its search, within what the budget has left.
  // Within a ClarChoiceScope, a run over the same numbered graph with the
  // same colours is done once: taken again, it counts towards the choice's
  // budget as it did, and is not charged again.
  std::optional<std::vector<graph::NodeId>> label(std::span<const AtomId> marked) {
    const std::uint64_t size = std::uint64_t{graph_.node_count()} + graph_.edge_count() + 1;
    const std::uint64_t nodes = (budget_ - steps_) / size;
    if (nodes == 0) return std::nullopt;
    const std::uint64_t limit = nodes - 1;
    const auto colour = colours(marked);
    ClarChoiceCache* cache = current_cache;
    std::vector<std::uint32_t> memo;
    if (cache != nullptr) {
      memo.reserve(1 + 2 * graph_.edge_count() + colour.size());
      memo.push_back(static_cast<std::uint32_t>(graph_.node_count()));
      for (std::size_t e = 0; e < graph_.edge_count(); ++e) {
        const auto [u, v] = graph_.edge_endpoints(graph::EdgeId::from_index(e));
        memo.push_back(static_cast<std::uint32_t>(u.index()));
        memo.push_back(static_cast<std::uint32_t>(v.index()));
      }
      memo.insert(memo.end(), colour.begin(), colour.end());
      if (const auto it = cache->labelled.find(memo); it != cache->labelled.end()) {
        const ClarChoiceCache::Labelled& done = it->second;
        if (!done.stopped && done.nodes <= limit) {
          steps_ += size * (1 + done.nodes);
          std::vector<graph::NodeId> out;
          out.reserve(done.labeling.size());
          for (std::uint32_t v : done.labeling) out.push_back(graph::NodeId::from_index(v));
          return out;
        }
        // It would stop again.
        if (done.stopped ? limit <= done.nodes : done.nodes > limit) return std::nullopt;
      }
    }
    auto out = graph::automorphisms_nauty_twins_as_one(
        graph_, [&](graph::NodeId v) { return colour[v.index()]; }, limit, 0);
    const std::uint64_t work = size * (1 + out.search_nodes);
    charged_ += work;
    if (cache != nullptr) {
      ClarChoiceCache::Labelled done{{}, out.stopped ? limit : out.search_nodes, out.stopped};
      if (!out.stopped) {
        done.labeling.reserve(out.canonical_labeling.size());
        for (graph::NodeId v : out.canonical_labeling) done.labeling.push_back(static_cast<std::uint32_t>(v.index()));
      }
      if (const auto it = cache->labelled.find(memo); it != cache->labelled.end())
        it->second = std::move(done);
      else if (make_room(*cache, memo.size() + graph_.node_count()))
        cache->labelled.emplace(std::move(memo), std::move(done));
    }
    if (out.stopped) return std::nullopt;
    steps_ += work;
    return std::move(out.canonical_labeling);
  }

  std::unordered_map<std::size_t, std::uint32_t> local_;
  std::vector<AtomId> atoms_;
  std::vector<std::size_t> bonds_;
  graph::Graph graph_;
  std::vector<std::uint32_t> rank_;
  std::uint64_t budget_;
  std::uint64_t steps_ = 0;
  std::uint64_t charged_ = 0;
};

// The atoms of some sextets, ascending, without repetition.
std::vector<AtomId> sextet_atoms(const ir::RingSet& rings, std::span<const ir::RingId> chosen) {
  std::vector<AtomId> members;
  members.reserve(6 * chosen.size());
  for (ir::RingId r : chosen) {
    const auto& atoms = rings.get(r)->atoms;
    members.insert(members.end(), atoms.begin(), atoms.end());
  }
  std::ranges::sort(members);
  members.erase(std::unique(members.begin(), members.end()), members.end());
  return members;
}

ClarError past_branch_budget() {
  return ClarError{fmt::format("Clar sextet search passed its budget of {} branches per group of touching sextets",
                               kMaxSextetBranches),
                   ClarError::Kind::BudgetExceeded};
}

ClarError past_label_budget(std::uint64_t budget) {
  return ClarError{fmt::format("Clar sextet choice passed its budget of {} labelling steps", budget),
                   ClarError::Kind::BudgetExceeded};
}

// The rings of `order` walked breadth first over shared atoms: from the
// first ring not yet reached (with `from_corners`, the first of those
// touching the fewest rings), each ring's touching rings in their order in
// `order`. The walk follows the rings given (their atoms' incidences).
std::vector<ir::RingId> breadth_first(const ir::RingSet& rings, std::span<const ir::RingId> order, bool from_corners) {
  const std::size_t m = order.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> incidences;  // (atom, rank)
  incidences.reserve(6 * m);
  for (std::uint32_t i = 0; i < m; ++i)
    for (AtomId a : rings.get(order[i])->atoms) incidences.emplace_back(static_cast<std::uint32_t>(a.index()), i);
  std::ranges::sort(incidences);
  std::vector<std::vector<std::uint32_t>> touching(m);
  for (std::size_t from = 0; from < incidences.size();) {
    std::size_t to = from + 1;
    while (to < incidences.size() && incidences[to].first == incidences[from].first) ++to;
    for (std::size_t x = from; x < to; ++x)
      for (std::size_t y = from; y < to; ++y)
        if (x != y) touching[incidences[x].second].push_back(incidences[y].second);
    from = to;
  }
  std::vector<std::uint32_t> starts(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    auto& next = touching[i];
    std::ranges::sort(next);
    next.erase(std::unique(next.begin(), next.end()), next.end());
    starts[i] = i;
  }
  if (from_corners) std::ranges::stable_sort(starts, {}, [&](std::uint32_t i) { return touching[i].size(); });
  std::vector<char> reached(m, 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(m);
  for (std::uint32_t start : starts) {
    if (reached[start]) continue;
    reached[start] = 1;
    queue.push_back(start);
    for (std::size_t head = queue.size() - 1; head < queue.size(); ++head) {
      for (std::uint32_t j : touching[queue[head]])
        if (!reached[j]) {
          reached[j] = 1;
          queue.push_back(j);
        }
    }
  }
  std::vector<ir::RingId> out;
  out.reserve(m);
  for (std::uint32_t i : queue) out.push_back(order[i]);
  return out;
}

std::expected<std::vector<ir::RingId>, ClarError> choose_in_order(
    PieceLabelling& piece, const ir::RingSet& rings,
    std::span<const std::tuple<bool, std::array<std::uint32_t, 6>, ir::RingId>> keyed, bool held,
    const std::vector<ir::RingId>* first, std::uint64_t label_steps, ClarCall* call);

// Keeps the choice made under `key` (or that its search passed its budget
// per group) for the rest of the call.
void remember(const ClarCall::Key& key, const ClarCall::Choice& choice, bool failed) {
  ClarChoiceCache* cache = current_cache;
  if (cache == nullptr || cache->kept.contains(key) || !make_room(*cache, key.size() + 6 * choice.size())) return;
  cache->kept.emplace(key, ClarChoiceCache::Kept{choice, failed});
}

// A largest set of disjoint candidates found in an order of the molecule:
// the candidates ordered by the canonical positions of their atoms (each
// candidate's positions ascending, compared as lists), rings whose atoms
// all lie in aromatic systems of the molecule (held rings) before the
// others, then walked breadth first. The same sextets of the same molecule
// whatever its numbering; and where a largest set of held rings alone is a
// largest set, that one, so that a molecule resolved again keeps the
// sextets it has. Otherwise `first`, the set the search finds in the given
// order, stands when it gives the same molecule; where that search left
// groups to this one (`first` none), this one's set stands.
//
// With `call` and no `first`, the choice is kept under the key of the
// labelled piece and its candidates (their canonical positions), and a
// piece of the same key takes the kept choice: the search below reads the
// candidates in their canonical positions alone, so it would choose the
// same positions.
std::expected<std::vector<ir::RingId>, ClarError> choose_in_piece(PieceLabelling& piece, const ir::Molecule& molecule,
                                                                  const ir::RingSet& rings,
                                                                  std::span<const ir::RingId> candidates,
                                                                  const std::vector<ir::RingId>* first,
                                                                  std::uint64_t label_steps, ClarCall* call) {
  const bool shared = call != nullptr && first == nullptr;
  ClarCall::Key memo;
  const auto pos = piece.positions({}, shared ? &memo : nullptr);
  if (!pos) return std::unexpected(past_label_budget(label_steps));
  std::vector<std::tuple<bool, std::array<std::uint32_t, 6>, ir::RingId>> keyed;
  keyed.reserve(candidates.size());
  bool held = false;
  for (ir::RingId r : candidates) {
    std::array<std::uint32_t, 6> k{};
    const auto& atoms = rings.get(r)->atoms;
    for (std::size_t i = 0; i < 6; ++i) k[i] = pos->at(atoms[i].index());
    std::ranges::sort(k);
    const bool in_systems =
        std::ranges::all_of(atoms, [&](AtomId a) { return molecule.atom(a).is_in_aromatic_system(); });
    held = held || in_systems;
    keyed.emplace_back(!in_systems, k, r);
  }
  std::ranges::sort(keyed);
  if (shared) {
    memo.push_back(UINT32_MAX);
    for (const auto& [apart, k, r] : keyed) {
      memo.push_back(apart ? 1 : 0);
      memo.insert(memo.end(), k.begin(), k.end());
    }
    const ClarCall::Choice* known = call->find(memo);
    if (known == nullptr) {
      // Chosen in an earlier selection of the same call: its search was
      // charged to the call then, once.
      const ClarChoiceCache* cache = current_cache;
      const auto it = cache != nullptr ? cache->kept.find(memo) : decltype(cache->kept.end()){};
      if (cache != nullptr && it != cache->kept.end()) {
        if (it->second.failed) return std::unexpected(past_branch_budget());
        call->keep(memo, it->second.choice);
        known = call->find(memo);
      }
    }
    if (known != nullptr) {
      std::vector<std::pair<std::array<std::uint32_t, 6>, ir::RingId>> by_positions;
      by_positions.reserve(keyed.size());
      for (const auto& [apart, k, r] : keyed) by_positions.emplace_back(k, r);
      std::ranges::sort(by_positions);
      std::vector<ir::RingId> out;
      out.reserve(known->size());
      for (const auto& k : *known) {
        const auto at = std::ranges::lower_bound(by_positions, k, {}, [](const auto& e) { return e.first; });
        check(at != by_positions.end() && at->first == k, "a kept choice names candidates of the same key");
        out.push_back(at->second);
      }
      return out;
    }
  }
  auto out = choose_in_order(piece, rings, keyed, held, first, label_steps, call);
  if (shared && out) {
    ClarCall::Choice choice;
    choice.reserve(out->size());
    for (ir::RingId r : *out) {
      std::array<std::uint32_t, 6> k{};
      const auto& atoms = rings.get(r)->atoms;
      for (std::size_t i = 0; i < 6; ++i) k[i] = pos->at(atoms[i].index());
      std::ranges::sort(k);
      choice.push_back(k);
    }
    remember(memo, choice, false);
    call->keep(std::move(memo), std::move(choice));
  } else if (shared && !call->passed()) {
    remember(memo, {}, true);
  }
  return out;
}

// The choice among the candidates `keyed` (held first, then by canonical
// positions), as described above.
std::expected<std::vector<ir::RingId>, ClarError> choose_in_order(
    PieceLabelling& piece, const ir::RingSet& rings,
    std::span<const std::tuple<bool, std::array<std::uint32_t, 6>, ir::RingId>> keyed, bool held,
    const std::vector<ir::RingId>* first, std::uint64_t label_steps, ClarCall* call) {
  std::vector<ir::RingId> ordered;
  ordered.reserve(keyed.size());
  for (const auto& [apart, k, r] : keyed) ordered.push_back(r);
  // The candidates are walked breadth first from the first one over shared
  // atoms, each ring's neighbours in that order: still an order of the
  // molecule, in which touching rings stay close, as the search's clique
  // bound needs (in the bare canonical order a hexagon flake takes many
  // times longer). Where that search passes its budget, the walk starts
  // again from the rings touching the fewest others (a flake's acute
  // corner): the frontier of the search then stays about one row of rings
  // wide.
  const auto search = [&](std::span<const ir::RingId> order) {
    auto out = select_within(rings, breadth_first(rings, order, false), call);
    if (!out && (call == nullptr || !call->passed()))
      out = select_within(rings, breadth_first(rings, order, true), call);
    return out;
  };
  std::optional<std::vector<ir::RingId>> within = search(ordered);
  if (!within) return std::unexpected(past_branch_budget());
  // Rings the molecule's aromatic systems hold are kept where a largest
  // set of them alone is as large as any: then the molecule keeps sextets
  // inside the atoms it already has aromatic (all of them where those
  // atoms are covered by such sextets, as a reading's own are). Taking the
  // held rings merely first in the order would not do: the first largest
  // set in that order may start on a held ring that no largest set of held
  // rings contains, and leave the molecule's sextets for others.
  if (held) {
    const auto held_end = std::ranges::find_if(keyed, [](const auto& k) { return std::get<0>(k); });
    const std::size_t count = static_cast<std::size_t>(held_end - keyed.begin());
    auto kept = search(std::span<const ir::RingId>(ordered).first(count));
    if (!kept) return std::unexpected(past_branch_budget());
    if (kept->size() == within->size()) {
      if (first != nullptr && sextet_atoms(rings, *first) == sextet_atoms(rings, *kept)) return *first;
      return std::move(*kept);
    }
  }
  if (first == nullptr) return std::move(*within);
  const std::vector<AtomId> mine = sextet_atoms(rings, *first), theirs = sextet_atoms(rings, *within);
  if (mine == theirs) return *first;
  const auto a = piece.key(mine);
  const auto b = a ? piece.key(theirs) : std::nullopt;
  if (!b) return std::unexpected(past_label_budget(label_steps));
  if (*a == *b) return *first;
  return std::move(*within);
}

ClarError past_call_budget(const ClarCall& call) {
  return ClarError{fmt::format("Clar sextet choices passed their budget of {} units of work", call.budget()),
                   ClarError::Kind::BudgetExceeded};
}

// The choice made on the labelled piece holding the candidates, its
// labellings and searches counted against the call's budget where there is
// one: a call whose budget is spent fails with the call's error.
std::expected<std::vector<ir::RingId>, ClarError> canonical_choice(
    const ir::Molecule& molecule, const ir::RingSet& rings, std::span<const ir::RingId> candidates,
    const std::vector<ir::RingId>* first, AromaticValenceLookup lookup, std::uint64_t label_steps, ClarCall* call) {
  PieceLabelling piece(molecule, sextet_atoms(rings, candidates), lookup, label_steps);
  auto out = choose_in_piece(piece, molecule, rings, candidates, first, label_steps, call);
  if (call == nullptr) return out;
  const bool within = call->spend(piece.charged());
  if (!within || (!out && call->passed())) return std::unexpected(past_call_budget(*call));
  return out;
}

}  // namespace

namespace {
// The call shared by the rule's calls on this thread, or none.
thread_local ClarCall* current_call = nullptr;
}  // namespace

ClarCall::ClarCall() : own_(call_budget), work_(current_cache != nullptr ? &current_cache->work : &own_) {}

ClarCallScope::ClarCallScope(ClarCall& call) : previous_(current_call) { current_call = &call; }

ClarCallScope::~ClarCallScope() { current_call = previous_; }

bool clar_call_passed() { return current_call != nullptr && current_call->passed(); }

ClarChoiceScope::ClarChoiceScope() {
  if (current_cache != nullptr) return;
  owned_ = new ClarChoiceCache(call_budget);
  current_cache = owned_;
}

const ClarWork* ClarChoiceScope::current_work() { return current_cache != nullptr ? &current_cache->work : nullptr; }

detail::ClarCallBudgetOverride::ClarCallBudgetOverride(std::uint64_t units) : previous_(call_budget) {
  call_budget = units;
}

detail::ClarCallBudgetOverride::~ClarCallBudgetOverride() { call_budget = previous_; }

ClarChoiceScope::~ClarChoiceScope() {
  if (owned_ == nullptr) return;
  current_cache = nullptr;
  delete owned_;
}

std::expected<std::vector<PerceivedSystem>, ClarError> sextet_system_within(const ir::Molecule& molecule,
                                                                            const ir::RingSet& rings,
                                                                            std::span<const ir::RingId> ring_ids,
                                                                            AromaticValenceLookup lookup,
                                                                            std::uint64_t label_steps, ClarCall* call) {
  const auto forms = molecule.atom_forms();
  std::vector<ir::RingId> candidates;
  for (ir::RingId r : ring_ids) {
    const ir::Ring* ring = rings.get(r);
    check(ring != nullptr, "ring must belong to the ring set");
    if (ring->atoms.size() != 6) continue;
    if (std::ranges::all_of(ring->atoms, [&](AtomId a) { return is_carbon(forms, a) && lookup(a).has_value(); }))
      candidates.push_back(r);
  }
  if (candidates.empty()) return std::vector<PerceivedSystem>{};
  // A call past its budget chooses no more sextets, even where no search
  // would be needed: the rest of the call ends at once.
  if (call != nullptr && call->passed()) return std::unexpected(past_call_budget(*call));
  auto within = select_sextets(rings, candidates, kMaxSextetBranches, true, call);
  if (!within)
    return std::unexpected(call != nullptr && call->passed() ? past_call_budget(*call) : past_branch_budget());
  std::vector<ir::RingId> chosen = std::move(within->rings);
  if (chosen.empty() && !within->deferred) return std::vector<PerceivedSystem>{};
  // Where several largest sets may exist, the choice is made on the
  // canonically labelled molecule.
  if (!within->only) {
    auto canonical =
        canonical_choice(molecule, rings, candidates, within->deferred ? nullptr : &chosen, lookup, label_steps, call);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    chosen = std::move(*canonical);
  }

  std::vector<AtomId> members = sextet_atoms(rings, chosen);
  std::vector<std::int64_t> counts;
  counts.reserve(members.size());
  for (AtomId a : members) counts.push_back(*lookup(a));
  auto form = ir::AromaticSystemForm::from_electrons(std::move(counts));
  form.charge = ir::NumForm::lit(0);
  form.unpaired_electrons = ir::UnpairedElectronsForm{ir::NumForm::lit(0), ir::NumForm::lit(1)};
  std::vector<PerceivedSystem> out;
  out.emplace_back(std::move(members), std::move(form));
  return out;
}

std::expected<std::vector<PerceivedSystem>, ClarError> ClarAromaticity::find_from_rings(
    const ir::Molecule& molecule, const ir::RingSet& rings, AromaticValenceLookup lookup) const {
  const auto forms = molecule.atom_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a = AtomId::from_index(i);
    if (!is_carbon(forms, a) && lookup(a)) return std::unexpected(ClarError{std::string(kClarNonBenzenoidText)});
  }
  return sextet_system_within(molecule, rings, rings.ids(), lookup, kMaxSextetLabelSteps);
}

std::expected<std::vector<PerceivedSystem>, ClarError> ClarAromaticity::find_among_rings(
    const ir::Molecule& molecule, const ir::RingSet& rings, std::span<const ir::RingId> ring_ids,
    AromaticValenceLookup lookup) const {
  const auto forms = molecule.atom_forms();
  for (ir::RingId r : ring_ids) {
    const ir::Ring* ring = rings.get(r);
    check(ring != nullptr, "ring must belong to the ring set");
    for (AtomId a : ring->atoms)
      if (!is_carbon(forms, a) && lookup(a)) return std::unexpected(ClarError{std::string(kClarNonBenzenoidText)});
  }
  return sextet_system_within(molecule, rings, ring_ids, lookup, kMaxSextetLabelSteps, current_call);
}

}  // namespace vesk::chemistry
