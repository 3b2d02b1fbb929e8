#include "search_constraints.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "constraint_keys.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

namespace {

// The entry keys of the constraint sets met lately on this thread, per
// family, by the set's hash. Keys share their payloads, and an entry's
// address stays put until the table is emptied, which happens only between
// molecules, when it has filled.
template <class Set>
struct EntryKeyCache {
  static constexpr std::size_t kLimit = 2048;
  struct Held {
    Set set;
    Keys keys;
  };
  std::unordered_map<std::uint64_t, Held> by_hash;
  // Plain sets by their words (plain_set_word), which tell them apart.
  std::unordered_map<std::uint64_t, Keys> by_word;

  std::size_t size() const { return by_hash.size() + by_word.size(); }
  void clear() {
    by_hash.clear();
    by_word.clear();
  }

  // The keys of a plain set, held by the table.
  const Keys* keys_of_plain(const Set& set, std::uint64_t word) {
    const auto [it, fresh] = by_word.try_emplace(word);
    if (fresh) it->second = constraint_entry_keys(set);
    return &it->second;
  }

  // The keys of `set`, held by the table, or none when its hash is held by
  // another set.
  const Keys* keys_of(const Set& set, std::uint64_t hash) {
    const auto [it, fresh] = by_hash.try_emplace(hash);
    if (fresh) {
      it->second.set = set;
      it->second.keys = constraint_entry_keys(set);
    } else if (!(it->second.set == set)) {
      return nullptr;
    }
    return &it->second.keys;
  }
};

template <class Set>
EntryKeyCache<Set>& entry_key_cache() {
  thread_local EntryKeyCache<Set> cache;
  return cache;
}

// A constraint entry's value packed in 24 bits where it is plain: an
// undetermined or small literal count, a valence state of such a count, a
// flag with a literal coset, a boolean (aromatic bonds). Values of one type are equal exactly where their
// codes are; zero for any other value.
std::uint64_t plain_value_code(const NumForm& v) {
  constexpr std::int64_t kHalf = std::int64_t{1} << 19;
  if (v.kind() == NumForm::Kind::Undetermined) return 1;
  const auto lit = v.as_lit();
  if (!lit || *lit < -kHalf || *lit >= kHalf) return 0;
  return 2 | (static_cast<std::uint64_t>(*lit + kHalf) << 2);
}
std::uint64_t plain_value_code(BooleanForm v) {
  if (!v.is_lit()) return 1;
  return *v.lit_value() ? 3 : 2;
}
template <class N>
std::uint64_t plain_value_code(const ValenceStateForm<N>& v) {
  switch (v.kind()) {
    case ValenceStateForm<N>::Kind::Undetermined: return 1;
    case ValenceStateForm<N>::Kind::Absent: return 2;
    case ValenceStateForm<N>::Kind::Present: break;
  }
  const std::uint64_t count = plain_value_code(*v.count());
  return count == 0 ? 0 : 3 | (count << 2);
}
template <StereoKind::Value K>
std::uint64_t plain_value_code(const StereoFlagForm<K>& v) {
  switch (v.flag_kind()) {
    case StereoFlagForm<K>::Kind::Undetermined: return 1;
    case StereoFlagForm<K>::Kind::NotStereo: return 2;
    case StereoFlagForm<K>::Kind::Stereo: break;
  }
  const auto* lit = v.coset()->template get_if<StereoCoset::Lit>();
  if (lit == nullptr || lit->coset >= (1u << 20)) return 0;
  return 3 | (std::uint64_t{lit->coset} << 2);
}
template <class V>
std::uint64_t plain_value_code(const V&) {
  return 0;
}

// A constraint set packed in one word where it holds one or two entries, each
// plain: sets with such words are equal exactly where the words are. Zero for
// any other set.
template <class Set>
std::uint64_t plain_set_word(const Set& s) {
  const auto& entries = s.entries();
  if (entries.empty() || entries.size() > 2) return 0;
  std::uint64_t word = entries.size();
  unsigned shift = 2;
  for (const auto& e : entries) {
    const std::size_t kind = e.node().index();
    const std::uint64_t code = std::visit([](const auto& alt) { return plain_value_code(alt.value); }, e.node());
    if (code == 0 || kind >= 16) return 0;
    word |= ((std::uint64_t{kind} << 24) | code) << shift;
    shift += 28;
  }
  return word;
}

}  // namespace

PooledEntryKeys pooled_entry_keys(const Molecule& m) {
  static const Keys empty;
  PooledEntryKeys out;
  out.distinct.reserve(8);
  out.distinct.push_back(&empty);
  out.of_node.resize(m.atom_count() + m.bond_count() + m.dative_bond_count() + m.aromatic_system_count() +
                     m.multicenter_bond_count() + m.noncovalent_bond_count() + m.stereo_atom_count() +
                     m.stereo_bond_count());
  std::uint32_t* node = out.of_node.data();
  const auto add = [&](const auto& forms) {
    if (forms.empty()) return;
    using Set = std::remove_cvref_t<decltype(forms[0].constraints)>;
    auto& cache = entry_key_cache<Set>();
    if (cache.size() + forms.size() > EntryKeyCache<Set>::kLimit) cache.clear();
    // The distinct sets of this family met so far, by word where they are
    // plain, else by hash: a molecule holds a handful.
    struct Seen {
      std::uint64_t word;
      std::uint64_t hash;
      const Set* set;
      std::uint32_t list;
    };
    boost::container::small_vector<Seen, 8> seen;
    // The last few distinct sets met, compared before any hashing: by their
    // words where they are plain.
    struct Recent {
      const Set* set;
      std::uint64_t word;
      std::uint32_t list;
    };
    constexpr std::size_t kRecent = 8;
    std::array<Recent, kRecent> recent;
    std::size_t held = 0, oldest = 0;
    for (const auto& f : forms) {
      if (f.constraints.entries().empty()) {
        *node++ = 0;
        continue;
      }
      const std::uint64_t word = plain_set_word(f.constraints);
      const auto end = recent.begin() + static_cast<std::ptrdiff_t>(held);
      if (const auto hit =
              std::find_if(recent.begin(), end,
                           [&](const Recent& r) { return r.word == word && (word != 0 || *r.set == f.constraints); });
          hit != end) {
        *node++ = hit->list;
        continue;
      }
      std::uint64_t h = 0;
      std::uint32_t found = ~0u;
      if (word != 0) {
        for (const Seen& x : seen)
          if (x.word == word) {
            found = x.list;
            break;
          }
      } else {
        h = static_cast<std::uint64_t>(structural_hash(f.constraints));
        for (const Seen& x : seen)
          if (x.word == 0 && x.hash == h && *x.set == f.constraints) {
            found = x.list;
            break;
          }
      }
      if (found == ~0u) {
        found = static_cast<std::uint32_t>(out.distinct.size());
        const Keys* keys = word != 0 ? cache.keys_of_plain(f.constraints, word) : cache.keys_of(f.constraints, h);
        if (keys == nullptr)
          keys = out.own.emplace_back(std::make_unique<Keys>(constraint_entry_keys(f.constraints))).get();
        out.distinct.push_back(keys);
        seen.push_back({word, h, &f.constraints, found});
      }
      recent[oldest] = {&f.constraints, word, found};
      oldest = (oldest + 1) % kRecent;
      held = std::min(held + 1, kRecent);
      *node++ = found;
    }
  };
  add(m.atom_forms());
  add(m.bond_forms());
  add(m.dative_bonds().forms());
  add(m.aromatic_systems().forms());
  add(m.multicenter_bonds().forms());
  add(m.noncovalent_bonds().forms());
  add(m.stereo_atoms().forms());
  add(m.stereo_bonds().forms());
  return out;
}

// Per incidence node, a colour of its entity's constraint keys, where every
// constraint reads alike whatever the numbering (FlagFrames::reads_alike):
// automorphisms that keep these colours keep the constraint blocks, and only
// they do. The colours only tell entities apart, so the index of the entity's
// pooled list serves: entities share a list exactly where their constraint
// sets are equal.
std::vector<std::uint32_t> constraint_colours(const PooledEntryKeys& entries, const IncidenceGraph& g) {
  // Only the families in the incidence graph's scope take part.
  const std::size_t n = g.graph.node_count();
  std::vector<std::uint32_t> out(
      entries.of_node.begin(),
      entries.of_node.begin() + static_cast<std::ptrdiff_t>(std::min(n, entries.of_node.size())));
  out.resize(n, 0);
  return out;
}

// Per incidence node, a rank of its entity's entry list such that, between
// two orders of the nodes, the constraint blocks compare as the sequences of
// ranks in those orders do, where every entity keeps its list whatever the
// numbering. A family's block lists (position, entry) for every entry, entity
// after entity, so lists at one position compare entry by entry; where one is
// a proper prefix of the other, the order with the shorter list goes on to an
// entry of a later position (the family has as many entries in either order,
// so one is left), and a later position compares greater: the longer list
// ranks first.
std::vector<std::uint32_t> entry_list_ranks(const PooledEntryKeys& entries, std::size_t node_count) {
  const auto& lists = entries.distinct;
  std::vector<std::uint32_t> by_order(lists.size());
  std::iota(by_order.begin(), by_order.end(), 0u);
  const auto compare = [&](std::uint32_t i, std::uint32_t j) {
    const Keys& a = *lists[i];
    const Keys& b = *lists[j];
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k)
      if (auto c = a[k] <=> b[k]; c != 0) return c;
    return b.size() <=> a.size();
  };
  std::ranges::sort(by_order, [&](std::uint32_t i, std::uint32_t j) { return compare(i, j) < 0; });
  std::vector<std::uint32_t> rank_of(lists.size(), 0);
  for (std::size_t k = 1, rank = 0; k < by_order.size(); ++k) {
    if (compare(by_order[k - 1], by_order[k]) != 0) ++rank;
    rank_of[by_order[k]] = static_cast<std::uint32_t>(rank);
  }
  std::vector<std::uint32_t> out(node_count, 0);
  for (std::size_t v = 0; v < node_count && v < entries.of_node.size(); ++v) out[v] = rank_of[entries.of_node[v]];
  return out;
}

namespace {

// Whether a constraint entry names frame positions: a stereo flag holding a
// coset, a ligand symmetry, fluxionality, topicity or stereogenicity.
template <class Entry>
bool names_frame_positions(const Entry& e) {
  return std::visit(
      [](const auto& alt) {
        using P = std::remove_cvref_t<decltype(alt.value)>;
        if constexpr (requires { alt.value.coset(); })
          return alt.value.coset() != nullptr;
        else
          return std::is_same_v<P, LigandSymmetryForm> || std::is_same_v<P, FluxionalityForm> ||
                 std::is_same_v<P, TopicityForm> || std::is_same_v<P, StereogenicityForm>;
      },
      e.node());
}

// Entry lists in the order of their constraint blocks (entry_list_ranks).
std::strong_ordering compare_entry_lists(const Keys& a, const Keys& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k)
    if (const auto c = a[k] <=> b[k]; c != 0) return c;
  return b.size() <=> a.size();
}

// `ids` with the entity's id sent to id 0 of its family.
void blank(IdRemapping& ids, Entity e) {
  std::visit(
      [&](auto id) {
        using Id = decltype(id);
        const auto put = [&](auto& map) { map.emplace(id, Id(0)); };
        if constexpr (std::is_same_v<Id, AtomId>)
          put(ids.atoms);
        else if constexpr (std::is_same_v<Id, BondId>)
          put(ids.bonds);
        else if constexpr (std::is_same_v<Id, DativeBondId>)
          put(ids.dative_bonds);
        else if constexpr (std::is_same_v<Id, AromaticSystemId>)
          put(ids.aromatic_systems);
        else if constexpr (std::is_same_v<Id, MulticenterBondId>)
          put(ids.multicenter_bonds);
        else if constexpr (std::is_same_v<Id, NoncovalentBondId>)
          put(ids.noncovalent_bonds);
        else if constexpr (std::is_same_v<Id, StereoAtomId>)
          put(ids.stereo_atoms);
        else
          put(ids.stereo_bonds);
      },
      e.node());
}

// Calls f(leaf) on every leaf of a constraint tree.
template <class F>
void for_each_leaf(const Constraint& c, F&& f) {
  std::vector<const Constraint*> stack{&c};
  while (!stack.empty()) {
    const Constraint& n = *stack.back();
    stack.pop_back();
    if (const auto* kids = n.children()) {
      for (const auto& k : *kids) stack.push_back(&k);
    } else if (const auto* x = n.get_if<Constraint::Not>()) {
      stack.push_back(&*x->operand);
    } else {
      f(n);
    }
  }
}

// Whether what a leaf says of the entities it names depends on more than
// their ids: a relational leaf, a stereo leaf, a form naming frame positions.
bool reads_more_than_ids(const Constraint& leaf) {
  return std::visit(
      [](const auto& v) {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Constraint::Relational> || std::is_same_v<T, Constraint::StereoAtom> ||
                      std::is_same_v<T, Constraint::StereoBond>)
          return true;
        else if constexpr (requires { v.form; })
          return names_frame_positions(v.form);
        else
          return false;
      },
      leaf.node());
}

// The key of a constraint with every id of `named` sent to 0.
Key blanked_key(const Constraint& c, std::span<const Entity> named) {
  IdRemapping ids;
  for (const Entity e : named) blank(ids, e);
  return constraint_key(Constraint(c).remap(ids));
}

}  // namespace

bool constraint_said(const Constraint& c, std::uint16_t side, std::vector<std::pair<Entity, Key>>& out) {
  // Every leaf naming entities, with what it says of them.
  thread_local std::vector<std::pair<Entity, Key>> leaves;
  thread_local std::vector<Entity> named, own;
  leaves.clear();
  named.clear();
  bool plain = true;
  for_each_leaf(c, [&](const Constraint& leaf) {
    own.clear();
    leaf.find_named([&](Entity e) {
      own.push_back(e);
      return true;
    });
    if (own.empty()) return;
    const bool more = reads_more_than_ids(leaf);
    plain &= !more;
    const Key shape = more ? variant(1, {Key::unsigned_(leaf.index())}) : variant(0, {blanked_key(leaf, own)});
    for (const Entity e : own) {
      leaves.emplace_back(e, shape);
      named.push_back(e);
    }
  });
  std::ranges::sort(named);
  named.erase(std::unique(named.begin(), named.end()), named.end());
  if (named.empty()) return true;  // kept by every renumbering
  const Key head = Key::unsigned_(side);
  if (named.size() == 1 && plain) {
    out.emplace_back(named[0], variant(0, {head, blanked_key(c, named)}));
    return true;
  }
  std::ranges::sort(leaves);
  for (std::size_t i = 0; i < leaves.size();) {
    Keys shapes;
    std::size_t k = i;
    for (; k < leaves.size() && leaves[k].first == leaves[i].first; ++k) shapes.push_back(leaves[k].second);
    out.emplace_back(leaves[i].first, variant(1, {head, Key::list(std::move(shapes))}));
    i = k;
  }
  return false;
}

ConstraintColours ranked_colours(std::span<const std::uint64_t> base, std::vector<std::pair<std::uint32_t, Key>> said) {
  const std::size_t n = base.size();
  // Per node the list of what is said of it, ranked (nothing said first).
  std::erase_if(said, [&](const auto& x) { return x.first >= n; });
  std::ranges::sort(said);
  std::vector<std::pair<std::uint32_t, Key>> lists;  // node, list
  for (std::size_t i = 0; i < said.size();) {
    Keys ks;
    std::size_t k = i;
    for (; k < said.size() && said[k].first == said[i].first; ++k) ks.push_back(std::move(said[k].second));
    lists.emplace_back(said[i].first, Key::list(std::move(ks)));
    i = k;
  }
  std::vector<std::uint32_t> by_list(lists.size());
  std::iota(by_list.begin(), by_list.end(), 0u);
  std::ranges::sort(by_list, [&](std::uint32_t a, std::uint32_t b) { return lists[a].second < lists[b].second; });
  std::vector<std::uint64_t> said_rank(n, 0);
  for (std::size_t k = 0, rank = 1; k < by_list.size(); ++k) {
    if (k > 0 && lists[by_list[k - 1]].second < lists[by_list[k]].second) ++rank;
    said_rank[lists[by_list[k]].first] = rank;
  }
  // The colour: the dense rank of (base, said rank).
  const std::uint64_t ranks = lists.size() + 1;
  std::vector<std::uint64_t> pair(n);
  for (std::size_t v = 0; v < n; ++v) pair[v] = base[v] * ranks + said_rank[v];
  std::vector<std::uint64_t> distinct = pair;
  std::ranges::sort(distinct);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  ConstraintColours out;
  out.uniform = distinct.size() <= 1;
  out.colour.resize(n);
  for (std::size_t v = 0; v < n; ++v)
    out.colour[v] = static_cast<std::uint32_t>(std::ranges::lower_bound(distinct, pair[v]) - distinct.begin());
  return out;
}

template <class Set>
Keys entries_read_alike(const Set& set, const Keys& keys, bool& exact) {
  const auto& es = set.entries();
  check(keys.size() == es.size(), "an entry list keys every entry of its set");
  Keys out;
  out.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!names_frame_positions(es[k])) {
      out.push_back(keys[k]);
      continue;
    }
    exact = false;
    out.push_back(variant(static_cast<std::uint16_t>(es[k].node().index())));
  }
  return out;
}

template Keys entries_read_alike(const AtomConstraintsForm&, const Keys&, bool&);
template Keys entries_read_alike(const BondConstraintsForm&, const Keys&, bool&);
template Keys entries_read_alike(const DativeBondConstraintsForm&, const Keys&, bool&);
template Keys entries_read_alike(const AromaticSystemConstraintsForm&, const Keys&, bool&);
template Keys entries_read_alike(const MulticenterBondConstraintsForm&, const Keys&, bool&);
template Keys entries_read_alike(const NoncovalentBondConstraintsForm&, const Keys&, bool&);
template Keys entries_read_alike(const StereoAtomConstraintsForm&, const Keys&, bool&);
template Keys entries_read_alike(const StereoBondConstraintsForm&, const Keys&, bool&);

std::vector<std::pair<std::uint32_t, Key>> nodes_said(const IncidenceGraph& g,
                                                      std::vector<std::pair<Entity, Key>> said) {
  std::vector<std::pair<std::uint32_t, Key>> out;
  out.reserve(said.size());
  const std::size_t n = g.graph.node_count();
  for (auto& [e, key] : said) {
    if (static_cast<std::size_t>(e.kind()) >= g.counts.size() ||
        e.number() >= g.counts[static_cast<std::size_t>(e.kind())])
      continue;
    const std::size_t v = std::size_t{g.first_node(e.kind())} + e.number();
    if (v < n) out.emplace_back(static_cast<std::uint32_t>(v), std::move(key));
  }
  return out;
}

ConstraintColours constraint_start_colours(const Molecule& m, const IncidenceGraph& g, const PooledEntryKeys& entries) {
  const std::size_t n = g.graph.node_count();
  bool exact = true;
  // (1) Each distinct entry list once, its frame-naming entries by kind, the
  // lists ranked as their blocks compare. Buffers kept per thread: a Full
  // search of a molecule with constraints asks for these once.
  thread_local std::vector<const Keys*> read;  // per distinct list, as read alike; none where not met
  thread_local std::vector<Keys> own;          // the lists read otherwise than keyed
  thread_local std::vector<std::uint32_t> lists, list_rank;
  read.assign(entries.distinct.size(), nullptr);
  read[0] = entries.distinct[0];
  own.clear();
  std::vector<std::pair<std::uint32_t, std::size_t>> owned;  // list, index in `own`
  std::size_t node = 0;
  const auto scan = [&](const auto& forms, bool stereo) {
    for (std::size_t i = 0; i < forms.size(); ++i, ++node) {
      if (node >= n || node >= entries.of_node.size()) return;
      const std::uint32_t d = entries.of_node[node];
      if (read[d] != nullptr) continue;
      read[d] = entries.distinct[d];
      // A stereo entity's constraints may name its ligands by frame position.
      exact &= !stereo;
      const auto& es = forms[i].constraints.entries();
      if (std::ranges::none_of(es, [](const auto& e) { return names_frame_positions(e); })) continue;
      owned.emplace_back(d, own.size());
      own.push_back(entries_read_alike(forms[i].constraints, *read[d], exact));
    }
  };
  scan(m.atom_forms(), false);
  scan(m.bond_forms(), false);
  scan(m.dative_bonds().forms(), false);
  scan(m.aromatic_systems().forms(), false);
  scan(m.multicenter_bonds().forms(), false);
  scan(m.noncovalent_bonds().forms(), false);
  scan(m.stereo_atoms().forms(), true);
  scan(m.stereo_bonds().forms(), true);
  for (const auto& [d, k] : owned) read[d] = &own[k];
  lists.clear();
  for (std::uint32_t d = 0; d < read.size(); ++d)
    if (read[d] != nullptr) lists.push_back(d);
  std::ranges::sort(lists,
                    [&](std::uint32_t a, std::uint32_t b) { return compare_entry_lists(*read[a], *read[b]) < 0; });
  list_rank.assign(read.size(), 0);
  for (std::size_t k = 1, rank = 0; k < lists.size(); ++k) {
    if (compare_entry_lists(*read[lists[k - 1]], *read[lists[k]]) != 0) ++rank;
    list_rank[lists[k]] = static_cast<std::uint32_t>(rank);
  }
  const auto list_of = [&](std::size_t v) { return v < entries.of_node.size() ? entries.of_node[v] : 0u; };
  if (m.constraints().empty()) {
    // The ranks of the lists met are dense already.
    ConstraintColours out;
    out.exact = exact;
    out.colour.resize(n);
    for (std::size_t v = 0; v < n; ++v) out.colour[v] = list_rank[list_of(v)];
    out.uniform = std::ranges::all_of(out.colour, [&](std::uint32_t c) { return c == out.colour[0]; });
    return out;
  }
  std::vector<std::uint64_t> base(n, 0);
  for (std::size_t v = 0; v < n; ++v) base[v] = list_rank[list_of(v)];
  // (2) What the molecule constraints say of the entities they name.
  std::vector<std::pair<Entity, Key>> said;
  for (const Constraint& c : m.constraints().entries()) exact &= constraint_said(c, 0, said);
  ConstraintColours out = ranked_colours(base, nodes_said(g, std::move(said)));
  out.exact = exact;
  return out;
}

std::optional<FlagFrames> FlagFrames::make(const Molecule& m, const PooledEntryKeys& entries) {
  if (!m.constraints().empty()) return std::nullopt;
  const std::size_t atoms = m.atom_count(), bonds = m.bond_count();
  // Entities share a pooled list exactly where their constraint sets are
  // equal: each distinct set is read once, by the first entity holding it.
  // Per list: 0 not read yet, 1 no flag, 2 a flag (with a coset).
  constexpr std::uint8_t kUnread = 0, kPlain = 1, kFlag = 2;
  boost::container::small_vector<std::uint8_t, 16> read(entries.distinct.size(), kUnread);
  const auto stereo_first = atoms + bonds + m.dative_bond_count() + m.aromatic_system_count() +
                            m.multicenter_bond_count() + m.noncovalent_bond_count();
  for (std::size_t v = stereo_first; v < entries.of_node.size(); ++v)
    if (entries.of_node[v] != 0) return std::nullopt;
  FlagFrames out;
  out.m_ = &m;
  out.flag_of_.assign(atoms + bonds, false);
  bool other = false;
  // Whether a family's entries name ids other than through a flag; its
  // entities with a flag marked.
  std::size_t node = 0;
  const auto scan = [&]<class Flag>(const auto& forms, bool flaggable, Flag*) {
    for (std::size_t i = 0; i < forms.size(); ++i, ++node) {
      const std::uint32_t d = entries.of_node[node];
      if (d == 0) continue;
      if (read[d] == kUnread) {
        bool flag = false;
        for (const auto& e : forms[i].constraints.entries())
          std::visit(
              [&](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                using P = std::remove_cvref_t<decltype(alt.value)>;
                if constexpr (std::is_same_v<A, Flag>) {
                  flag |= alt.value.coset() != nullptr;
                } else if constexpr (requires { alt.value.coset(); }) {
                  other |= alt.value.coset() != nullptr;
                } else if constexpr (std::is_same_v<P, LigandSymmetryForm> || std::is_same_v<P, FluxionalityForm> ||
                                     std::is_same_v<P, TopicityForm> || std::is_same_v<P, StereogenicityForm>) {
                  other = true;
                }
              },
              e.node());
        read[d] = flag ? kFlag : kPlain;
      }
      if (flaggable && read[d] == kFlag) {
        out.flag_of_[node] = out.flagged_ = true;
        out.flagged_nodes_.push_back(static_cast<std::uint32_t>(node));
      }
    }
  };
  struct None {};
  scan(m.atom_forms(), true, static_cast<AtomConstraintFamily::TetrahedralStereo*>(nullptr));
  scan(m.bond_forms(), true, static_cast<BondConstraintFamily::CisTransStereo*>(nullptr));
  scan(m.dative_bonds().forms(), false, static_cast<None*>(nullptr));
  scan(m.aromatic_systems().forms(), false, static_cast<None*>(nullptr));
  scan(m.multicenter_bonds().forms(), false, static_cast<None*>(nullptr));
  scan(m.noncovalent_bonds().forms(), false, static_cast<None*>(nullptr));
  if (other) return std::nullopt;
  // Twins of the flagged centres: two pendant atoms of equal forms, neither
  // flagged, bonded to the centre alone by bonds of equal forms, neither
  // flagged (the first such pair in the centre's neighbour order).
  const graph::Graph& mg = m.graph();
  const auto pendant = [&](const graph::Neighbor& nb) {
    const std::uint32_t u = nb.node.value;
    return mg.neighbors(nb.node).size() == 1 && !out.flag_of_[u] && !out.flag_of_[m.atom_count() + nb.edge.index()];
  };
  for (const std::uint32_t x : out.flagged_nodes_) {
    if (x >= m.atom_count()) break;
    const auto around = mg.neighbors(NodeId(x));
    bool found = false;
    for (std::size_t i = 0; i < around.size() && !found; ++i) {
      if (!pendant(around[i])) continue;
      for (std::size_t j = i + 1; j < around.size() && !found; ++j) {
        if (!pendant(around[j]) || around[j].node == around[i].node) continue;
        if (!(m.atom_forms()[around[i].node.index()] == m.atom_forms()[around[j].node.index()]) ||
            !(m.bond_forms()[around[i].edge.index()] == m.bond_forms()[around[j].edge.index()]))
          continue;
        if (out.twins_at_.empty()) out.twins_at_.assign(m.atom_count(), 0);
        out.twins_.push_back({x, around[i].node.value, around[j].node.value,
                              static_cast<std::uint32_t>(around[i].edge.index()),
                              static_cast<std::uint32_t>(around[j].edge.index())});
        out.twins_at_[x] = static_cast<std::uint32_t>(out.twins_.size());
        found = true;
      }
    }
  }
  return out;
}

std::optional<std::optional<Key>> FlagFrames::moved_atom_flag_key(std::uint32_t a, const graph::Remapping& r) const {
  auto c = moved_atom_flag(a, r);
  if (!c)
    return flag_entry_key<AtomConstraintsForm>(
        AtomConstraintFamily::TetrahedralStereo{*m_->atom_forms()[a].constraints.tetrahedral_stereo()});
  return flag_entry_key<AtomConstraintsForm>(
      AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(std::move(*c))});
}

void FlagFrames::keep_twins_alike(std::span<const std::uint32_t> cell_of, std::span<const std::uint32_t> colours) {
  const std::size_t atoms = m_->atom_count();
  const auto alike = [&](std::size_t x, std::size_t y) {
    return x < cell_of.size() && y < cell_of.size() && cell_of[x] == cell_of[y] &&
           (colours.empty() || (x < colours.size() && y < colours.size() && colours[x] == colours[y]));
  };
  std::erase_if(twins_, [&](const Twins& t) {
    return !alike(t.first, t.second) || !alike(atoms + t.first_bond, atoms + t.second_bond);
  });
  if (!twins_at_.empty()) std::ranges::fill(twins_at_, 0);
  for (std::size_t k = 0; k < twins_.size(); ++k) twins_at_[twins_[k].centre] = static_cast<std::uint32_t>(k + 1);
}

std::span<const NodeId> FlagFrames::settled(std::span<const NodeId> leaf, std::vector<NodeId>& out,
                                            SearchWork* work) const {
  if (twins_.empty()) return leaf;
  const std::size_t atoms = m_->atom_count();
  thread_local graph::Remapping r;
  thread_local std::vector<std::uint32_t> position;
  r.node_map.resize(atoms);
  position.resize(leaf.size());
  for (std::size_t k = 0; k < leaf.size(); ++k) position[leaf[k].index()] = static_cast<std::uint32_t>(k);
  for (std::size_t a = 0; a < atoms; ++a) r.node_map[a] = NodeId(position[a]);
  if (work != nullptr) work->add_units(leaf.size() + 8 * twins_.size());
  bool moved = false;
  for (const Twins& t : twins_) {
    const auto as_given = moved_atom_flag_key(t.centre, r);
    std::swap(r.node_map[t.first], r.node_map[t.second]);
    const auto swapped = moved_atom_flag_key(t.centre, r);
    // Keys with no normal form are left as they are (the leaf's blocks then
    // say so); an undetermined flag (none) keys first.
    if (!as_given || !swapped || !(*swapped < *as_given)) {
      std::swap(r.node_map[t.first], r.node_map[t.second]);
      continue;
    }
    if (!moved) out.assign(leaf.begin(), leaf.end());
    moved = true;
    std::swap(out[position[t.first]], out[position[t.second]]);
    std::swap(out[position[atoms + t.first_bond]], out[position[atoms + t.second_bond]]);
  }
  return moved ? std::span<const NodeId>(out) : leaf;
}

std::vector<std::uint32_t> FlagFrames::pinned_colours(std::vector<std::uint32_t> colours) const {
  const std::size_t atoms = m_->atom_count();
  std::uint32_t next = colours.empty() ? 0 : *std::ranges::max_element(colours) + 1;
  std::vector<bool> pinned(colours.size(), false);
  const auto pin = [&](std::size_t node) {
    if (node >= colours.size() || pinned[node]) return;
    pinned[node] = true;
    colours[node] = next++;
  };
  const auto pin_atom_and_neighbours = [&](NodeId a) {
    pin(a.index());
    for (const auto& nb : m_->graph().neighbors(a)) pin(nb.node.index());
  };
  for (const std::size_t x : flagged_nodes_) {
    if (x < atoms) {
      pin_atom_and_neighbours(NodeId(static_cast<std::uint32_t>(x)));
      continue;
    }
    pin(x);
    const auto [u, v] = m_->graph().edge_endpoints(EdgeId::from_index(static_cast<std::uint32_t>(x - atoms)));
    pin_atom_and_neighbours(u);
    pin_atom_and_neighbours(v);
  }
  return colours;
}

bool FlagFrames::frame_kept(std::uint32_t a, std::uint32_t partner, const graph::Remapping& r) const {
  std::array<std::uint32_t, chem::MAX_DEGREE> around{};
  std::size_t k = 0;
  for (const auto& nb : m_->graph().neighbors(NodeId(a))) {
    const auto n = static_cast<std::uint32_t>(nb.node.index());
    if (n == partner || std::find(around.begin(), around.begin() + k, n) != around.begin() + k) continue;
    if (k == around.size()) return false;
    around[k++] = n;
  }
  // Every pair in the same order by old and by new ids.
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = i + 1; j < k; ++j)
      if ((around[i] < around[j]) != (r.node_map[around[i]].index() < r.node_map[around[j]].index())) return false;
  return true;
}

std::optional<StereoCoset> FlagFrames::moved_atom_flag(std::uint32_t a, const graph::Remapping& r) const {
  if (frame_kept(a, ~0u, r)) return std::nullopt;
  const StereoCoset& own = *m_->atom_forms()[a].constraints.tetrahedral_stereo()->coset();
  auto c = moved_coset(StereoKind::Tetrahedral, own, atom_frame_image(a, r),
                       [&] { return remapping::moved_tetrahedral_coset(own, m_->graph(), nullptr, a, r); });
  if (c && *c == own) return std::nullopt;
  return c;
}

std::optional<StereoCoset> FlagFrames::moved_bond_flag(std::uint32_t b, const graph::Remapping& r) const {
  // The frame lists the first end's side, then the second's, in the ends'
  // new order: kept when the ends and both sides keep theirs.
  const auto [u, v] = m_->graph().edge_endpoints(EdgeId::from_index(b));
  const auto x = static_cast<std::uint32_t>(u.index()), y = static_cast<std::uint32_t>(v.index());
  if (r.node_map[x].index() < r.node_map[y].index() && frame_kept(x, y, r) && frame_kept(y, x, r)) return std::nullopt;
  const StereoCoset& own = *m_->bond_forms()[b].constraints.cis_trans_stereo()->coset();
  auto c = moved_coset(StereoKind::CisTrans, own, bond_frame_image(x, y, r), [&] {
    return remapping::moved_cis_trans_coset(own, m_->graph(), nullptr, EdgeId::from_index(b), r);
  });
  if (c && *c == own) return std::nullopt;
  return c;
}

bool FlagFrames::keeps(const IncidenceGraph& g, std::span<const NodeId> gen,
                       std::span<const std::uint32_t> set_of) const {
  const std::size_t atoms = m_->atom_count(), bonds = m_->bond_count();
  std::uint64_t first = 0;
  for (std::size_t f = 0; f < 8; ++f) {
    for (std::uint32_t i = 0; i < g.counts[f]; ++i) {
      const std::uint64_t to = gen[first + i].index();
      if (to < first || to >= first + g.counts[f]) return false;
    }
    first += g.counts[f];
  }
  // An entity without a flag keeps its constraints where its image has
  // the same set.
  for (std::uint32_t x = 0; x < atoms + bonds; ++x)
    if (const std::size_t to = gen[x].index(); to != x && !flag_of_[x] && set_of[x] != set_of[to]) return false;
  // Buffers kept per thread from check to check.
  thread_local graph::Remapping r;
  thread_local std::vector<std::uint8_t> near;
  r.node_map.assign(gen.begin(), gen.begin() + static_cast<std::ptrdiff_t>(atoms));
  // A flag can read differently only where its atom or bond, or a
  // neighbour of its atoms, moves: atoms moved or next to a moved atom.
  near.assign(atoms, 0);
  for (std::uint32_t a = 0; a < atoms; ++a) {
    if (gen[a].index() == a) continue;
    near[a] = 1;
    for (const auto& nb : m_->graph().neighbors(NodeId(a))) near[nb.node.index()] = 1;
  }
  for (const std::uint32_t x : flagged_nodes_) {
    const std::size_t to = gen[x].index();
    if (x < atoms) {
      if (!near[x]) continue;
      const auto reads_as_image = [&] {
        auto c = moved_atom_flag(x, r);
        if (!c) return set_of[x] == set_of[to];
        return moved_reads_as<AtomConstraintsForm>(
            m_->atom_forms()[x].constraints,
            AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(std::move(*c))},
            m_->atom_forms()[to].constraints);
      };
      if (reads_as_image()) continue;
      // Up to the arrangement of the centre's twins: the map after their swap.
      const std::uint32_t t = twins_at_.empty() ? 0 : twins_at_[x];
      if (t == 0) return false;
      std::swap(r.node_map[twins_[t - 1].first], r.node_map[twins_[t - 1].second]);
      const bool swapped = reads_as_image();
      std::swap(r.node_map[twins_[t - 1].first], r.node_map[twins_[t - 1].second]);
      if (!swapped) return false;
      continue;
    }
    const auto b = static_cast<std::uint32_t>(x - atoms);
    const auto [u, v] = m_->graph().edge_endpoints(EdgeId::from_index(b));
    if (to == x && !near[u.index()] && !near[v.index()]) continue;
    auto c = moved_bond_flag(b, r);
    if (!c) {
      if (set_of[x] != set_of[to]) return false;
      continue;
    }
    if (!moved_reads_as<BondConstraintsForm>(
            m_->bond_forms()[b].constraints,
            BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(std::move(*c))},
            m_->bond_forms()[to - atoms].constraints))
      return false;
  }
  first = atoms + bonds;
  const auto same = [&](const auto& forms, std::size_t f) {
    for (std::uint32_t i = 0; i < g.counts[f]; ++i)
      if (!(forms[i].constraints == forms[gen[first + i].index() - first].constraints)) return false;
    first += g.counts[f];
    return true;
  };
  return same(m_->dative_bonds().forms(), 2) && same(m_->aromatic_systems().forms(), 3) &&
         same(m_->multicenter_bonds().forms(), 4) && same(m_->noncovalent_bonds().forms(), 5);
}

std::optional<std::vector<PositionedKey<ConstraintBlockPosition>>> FlagFrames::leaf_blocks(
    const IncidenceGraph& g, std::span<const NodeId> order, std::span<const Keys* const> entry_keys,
    std::vector<const Keys*>& scratch, std::vector<Keys>& moved) const {
  const std::size_t atoms = m_->atom_count();
  // The renumbering, its map kept per thread from leaf to leaf.
  thread_local graph::Remapping r;
  r.node_map.resize(atoms);
  for (std::size_t k = 0; k < atoms; ++k) r.node_map[order[k].index()] = NodeId(k);
  scratch.assign(entry_keys.begin(), entry_keys.end());
  if (moved.size() < flagged_nodes_.size()) moved.resize(flagged_nodes_.size());
  std::size_t used = 0;
  for (const std::uint32_t x : flagged_nodes_) {
    // A flag that reads as before keeps its entity's own entry keys; a
    // moved one changes only its own entry (the others are normal and
    // stay), so only that entry is normalised and keyed again.
    const Keys* keys = nullptr;
    if (x < atoms) {
      auto c = moved_atom_flag(x, r);
      if (!c) continue;
      keys = moved_entry_keys<AtomConstraintsForm, AtomConstraintFamily::TetrahedralStereo>(
          m_->atom_forms()[x].constraints, *entry_keys[x],
          AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(std::move(*c))}, moved[used]);
    } else {
      auto c = moved_bond_flag(static_cast<std::uint32_t>(x - atoms), r);
      if (!c) continue;
      keys = moved_entry_keys<BondConstraintsForm, BondConstraintFamily::CisTransStereo>(
          m_->bond_forms()[x - atoms].constraints, *entry_keys[x],
          BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(std::move(*c))}, moved[used]);
    }
    if (keys == nullptr) return std::nullopt;
    if (keys == &moved[used]) ++used;
    scratch[x] = keys;
  }
  return reordered_constraint_blocks(scratch, std::span<const std::uint32_t>(g.counts), order);
}

template <class IdOf>
std::size_t FlagFrames::side(std::uint32_t a, std::uint32_t partner, IdOf&& id_of, std::uint64_t* out,
                             std::size_t room) const {
  std::size_t k = 0;
  for (const auto& nb : m_->graph().neighbors(NodeId(a))) {
    const auto n = static_cast<std::uint32_t>(nb.node.index());
    if (n == partner || std::find(out, out + k, n) != out + k) continue;
    if (k == room) return room + 1;
    out[k++] = n;
  }
  // At most four: sorted by insertion.
  for (std::size_t i = 1; i < k; ++i)
    for (std::size_t j = i;
         j > 0 && id_of(static_cast<std::uint32_t>(out[j])) < id_of(static_cast<std::uint32_t>(out[j - 1])); --j)
      std::swap(out[j], out[j - 1]);
  return k;
}

std::optional<std::uint32_t> FlagFrames::packed_image(const std::array<std::uint64_t, 4>& from,
                                                      const std::array<std::uint64_t, 4>& onto) {
  std::uint32_t image = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto at = std::find(from.begin(), from.end(), onto[i]);
    if (at == from.end()) return std::nullopt;
    image |= static_cast<std::uint32_t>(at - from.begin()) << (2 * i);
  }
  return image;
}

std::optional<std::uint32_t> FlagFrames::atom_frame_image(std::uint32_t a, const graph::Remapping& r) const {
  const auto old_id = [](std::uint32_t x) { return x; };
  const auto new_id = [&](std::uint32_t x) { return r.node_map[x].index(); };
  std::array<std::uint64_t, 4> from{}, onto{};
  const std::size_t k = side(a, ~0u, old_id, from.data(), 4);
  if (k != 3 && k != 4) return std::nullopt;
  side(a, ~0u, new_id, onto.data(), 4);
  if (k == 3) from[3] = onto[3] = kImplicit | a;
  return packed_image(from, onto);
}

std::optional<std::uint32_t> FlagFrames::bond_frame_image(std::uint32_t x, std::uint32_t y,
                                                          const graph::Remapping& r) const {
  const auto old_id = [](std::uint32_t v) { return v; };
  const auto new_id = [&](std::uint32_t v) { return r.node_map[v].index(); };
  const auto frame = [&](std::uint32_t first, std::uint32_t second, auto&& id_of, std::array<std::uint64_t, 4>& out) {
    std::size_t at = 0;
    for (const auto& [end, partner] : {std::pair{first, second}, std::pair{second, first}}) {
      const std::size_t k = side(end, partner, id_of, out.data() + at, 2);
      if (k == 1) out[at + 1] = kImplicit | end;
      if (k != 1 && k != 2) return false;
      at += 2;
    }
    return true;
  };
  std::array<std::uint64_t, 4> from{}, onto{};
  if (!frame(x, y, old_id, from)) return std::nullopt;
  if (!(new_id(x) < new_id(y) ? frame(x, y, new_id, onto) : frame(y, x, new_id, onto))) return std::nullopt;
  return packed_image(from, onto);
}

template <class Move>
std::optional<StereoCoset> FlagFrames::moved_coset(StereoKind kind, const StereoCoset& own,
                                                   std::optional<std::uint32_t> image, Move&& move) {
  const auto* lit = own.get_if<StereoCoset::Lit>();
  if (lit == nullptr || !image) return move();
  if (*image == kIdentity) return own;
  thread_local std::unordered_map<std::uint64_t, std::optional<StereoCoset>> known;
  const std::uint64_t key =
      (std::uint64_t{lit->coset} << 16) | (std::uint64_t{*image} << 1) | (kind == StereoKind::CisTrans ? 1u : 0u);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  auto c = move();
  if (known.size() >= 4096) known.clear();
  known.emplace(key, c);
  return c;
}

template <class Flag, class Fresh>
auto FlagFrames::once_per_literal_coset(const Flag& flag, const Fresh& fresh) -> decltype(fresh()) {
  const StereoCoset* c = flag.value.coset();
  const auto* lit = c != nullptr ? c->get_if<StereoCoset::Lit>() : nullptr;
  if (lit == nullptr) return fresh();
  thread_local std::unordered_map<std::uint32_t, typename decltype(fresh())::value_type> known;
  if (const auto it = known.find(lit->coset); it != known.end()) return it->second;
  auto v = fresh();
  if (!v) return v;
  if (known.size() >= 4096) known.clear();
  known.emplace(lit->coset, *v);
  return v;
}

template <class Set, class Flag>
std::optional<std::optional<Key>> FlagFrames::flag_entry_key(const Flag& flag) {
  using Entry = std::remove_cvref_t<decltype(std::declval<const Set&>().entries()[0])>;
  const auto fresh = [&]() -> std::optional<std::optional<Key>> {
    auto n = normalize(Entry(flag));
    if (!n) return std::nullopt;
    if (is_undetermined(*n)) return std::optional<Key>();
    Set one;
    one.set(std::move(*n));
    return std::optional<Key>(std::move(constraint_entry_keys(one).front()));
  };
  return once_per_literal_coset(flag, fresh);
}

template <class Set, class Flag>
std::optional<std::optional<typename Set::Entry>> FlagFrames::normal_flag_entry(const Flag& flag) {
  using Entry = typename Set::Entry;
  const auto fresh = [&]() -> std::optional<std::optional<Entry>> {
    auto n = normalize(Entry(flag));
    if (!n) return std::nullopt;
    if (is_undetermined(*n)) return std::optional<Entry>();
    return std::optional<Entry>(std::move(*n));
  };
  return once_per_literal_coset(flag, fresh);
}

template <class Set, class Flag>
bool FlagFrames::moved_reads_as(const Set& own, const Flag& flag, const Set& to) {
  const auto n = normal_flag_entry<Set>(flag);
  if (!n) return false;
  const auto& from = own.entries();
  const auto& onto = to.entries();
  std::size_t at = 0;
  while (at < from.size() && !std::holds_alternative<Flag>(from[at].node())) ++at;
  check(at < from.size(), "a flagged entity has its flag among its entries");
  if (onto.size() != from.size() - (*n ? 0 : 1)) return false;
  for (std::size_t i = 0; i < at; ++i)
    if (!(from[i] == onto[i])) return false;
  const std::size_t shift = *n ? 0 : 1;
  if (*n && !(**n == onto[at])) return false;
  for (std::size_t i = at + 1; i < from.size(); ++i)
    if (!(from[i] == onto[i - shift])) return false;
  return true;
}

template <class Set, class Flag>
const Keys* FlagFrames::moved_entry_keys(const Set& own, const Keys& keys, const Flag& flag, Keys& slot) {
  const StereoCoset* coset = flag.value.coset();
  const auto* lit = coset != nullptr ? coset->get_if<StereoCoset::Lit>() : nullptr;
  const bool alone = lit != nullptr && keys.size() == 1 && own.entries().size() == 1;
  // Never emptied: a list handed out stays put while a leaf holds it, and
  // once full, further cosets are written into their slot.
  thread_local std::unordered_map<std::uint32_t, Keys> alone_keys;
  if (alone)
    if (const auto it = alone_keys.find(lit->coset); it != alone_keys.end()) return &it->second;
  const auto key = flag_entry_key<Set>(flag);
  if (!key) return nullptr;
  if (alone && alone_keys.size() < 4096) {
    Keys& k = alone_keys[lit->coset];
    if (*key) k.push_back(**key);
    return &k;
  }
  std::size_t at = 0;
  while (at < own.entries().size() && !std::holds_alternative<Flag>(own.entries()[at].node())) ++at;
  check(at < keys.size(), "a flagged entity has its flag among its entries");
  slot.clear();
  slot.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != at) {
      slot.push_back(keys[i]);
      continue;
    }
    if (*key) slot.push_back(**key);
  }
  return &slot;
}

}  // namespace vesk::ir::detail
