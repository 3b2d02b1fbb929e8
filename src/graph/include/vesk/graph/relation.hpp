#pragma once
// What every relation set shares: the ordering policies that put a relation's
// participants into canonical order and report the permutation, the hook
// through which a form follows that permutation, the order-insensitive
// participant comparison, and the incidence index from graph nodes and edges to
// the relations that touch them.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/graph/ids.hpp"

namespace vesk::graph {

// ---------------------------------------------------------------------------
// Ordering policies.
//
// `canonicalize_positions` takes a participant list (modified in place) and
// returns one position per entry: afterwards entry i of the list is the value
// that stood at position result[i] in the list as passed in. The two-argument
// form writes the positions into a caller's buffer instead (cleared first), so
// a set canonicalising entry after entry allocates them once.

// Keeps the list as given; the positions are 0, 1, ..., n - 1.
struct Ordered {
  template <std::ranges::random_access_range R>
    requires std::ranges::sized_range<R>
  static void canonicalize_positions(R&& list, std::vector<ParticipantPosition>& positions) {
    const auto n = static_cast<std::size_t>(std::ranges::size(list));
    positions.clear();
    positions.reserve(n);
    for (std::size_t i = 0; i < n; ++i) positions.push_back(ParticipantPosition::from_index(i));
  }
  template <std::ranges::random_access_range R>
    requires std::ranges::sized_range<R>
  static std::vector<ParticipantPosition> canonicalize_positions(R&& list) {
    std::vector<ParticipantPosition> positions;
    canonicalize_positions(list, positions);
    return positions;
  }
};

// Sorts the list ascending, stably: of two equal participants the one given
// first stays first (5, 2, 5 gives positions 1, 0, 2).
struct Unordered {
  template <std::ranges::random_access_range R>
    requires std::ranges::sized_range<R> && std::totally_ordered<std::ranges::range_value_t<R>> &&
             std::copyable<std::ranges::range_value_t<R>>
  static void canonicalize_positions(R&& list, std::vector<ParticipantPosition>& order) {
    using P = std::ranges::range_value_t<R>;
    Ordered::canonicalize_positions(list, order);
    const std::size_t n = order.size();
    if (n < 2) return;
    auto first = std::ranges::begin(list);
    const auto value = [&](ParticipantPosition p) -> const P& { return first[static_cast<std::ptrdiff_t>(p.value)]; };
    if (n <= 20) {
      for (std::size_t i = 1; i < n; ++i) {
        const ParticipantPosition x = order[i];
        std::size_t j = i;
        while (j > 0 && value(x) < value(order[j - 1])) {
          order[j] = order[j - 1];
          --j;
        }
        order[j] = x;
      }
    } else {
      // Ties broken by position: the stable order, sorted in place.
      std::ranges::sort(order, [&](ParticipantPosition a, ParticipantPosition b) {
        const P& x = value(a);
        const P& y = value(b);
        return x < y || (!(y < x) && a < b);
      });
    }
    boost::container::small_vector<P, 8> sorted;
    sorted.reserve(n);
    for (const ParticipantPosition p : order) sorted.push_back(value(p));
    std::ranges::copy(sorted, first);
  }
  template <std::ranges::random_access_range R>
    requires std::ranges::sized_range<R> && std::totally_ordered<std::ranges::range_value_t<R>> &&
             std::copyable<std::ranges::range_value_t<R>>
  static std::vector<ParticipantPosition> canonicalize_positions(R&& list) {
    std::vector<ParticipantPosition> positions;
    canonicalize_positions(list, positions);
    return positions;
  }
};

template <class O>
concept FactorOrdering = requires(std::vector<NodeId>& list, std::vector<ParticipantPosition>& positions) {
  { O::canonicalize_positions(list) } -> std::same_as<std::vector<ParticipantPosition>>;
  { O::canonicalize_positions(list, positions) } -> std::same_as<void>;
};

// ---------------------------------------------------------------------------
// Forms of relations.
//
// A relation set calls `on_permutation` once per entry, after canonicalising
// the entry's participants and before storing the form, with the positions the
// ordering policy returned (also when they are the identity). A form with
// per-participant data reorders it so that its new entry i is its old entry
// positions[i]; a form without such data does nothing.
template <class F>
concept RelationData =
    requires(F& form, std::span<const ParticipantPosition> positions) { form.on_permutation(positions); };

// Reorders `values` so that new entry i is old entry positions[i]. Stops when
// the lengths differ or a position is not below the length.
template <class T>
void permute_by_positions(std::vector<T>& values, std::span<const ParticipantPosition> positions);

namespace detail {
[[noreturn]] void permutation_length_mismatch(std::size_t values, std::size_t positions);
[[noreturn]] void permutation_position_out_of_range(ParticipantPosition p, std::size_t len);
}  // namespace detail

template <class T>
void permute_by_positions(std::vector<T>& values, std::span<const ParticipantPosition> positions) {
  if (values.size() != positions.size()) detail::permutation_length_mismatch(values.size(), positions.size());
  for (const ParticipantPosition p : positions)
    if (p.index() >= values.size()) detail::permutation_position_out_of_range(p, values.size());
  std::vector<T> out;
  out.reserve(values.size());
  for (const ParticipantPosition p : positions) out.push_back(values[p.index()]);
  values = std::move(out);
}

// ---------------------------------------------------------------------------
// Participant comparison.

// Whether `stored` equals the ascending `query` as a multiset: false when the
// lengths differ, true when both are empty, otherwise whether a sorted copy of
// `stored` equals `query` entry by entry.
template <std::ranges::forward_range S, std::ranges::forward_range Q>
  requires std::same_as<std::ranges::range_value_t<S>, std::ranges::range_value_t<Q>> &&
           std::totally_ordered<std::ranges::range_value_t<S>>
bool participants_match(const S& stored, const Q& query) {
  using P = std::ranges::range_value_t<S>;
  if (std::ranges::distance(stored) != std::ranges::distance(query)) return false;
  boost::container::small_vector<P, 8> sorted(std::ranges::begin(stored), std::ranges::end(stored));
  std::ranges::sort(sorted);
  return std::ranges::equal(sorted, query);
}

// ---------------------------------------------------------------------------
// Incidence.

// The graph node and the graph edge a participant touches, if any.
struct IncidenceKey {
  std::optional<NodeId> node;
  std::optional<EdgeId> edge;

  friend bool operator==(const IncidenceKey&, const IncidenceKey&) = default;
  VESK_RECORD(IncidenceKey, node, edge)
};

inline IncidenceKey incidence_key(NodeId p) { return IncidenceKey{p, std::nullopt}; }
inline IncidenceKey incidence_key(EdgeId p) { return IncidenceKey{std::nullopt, p}; }

// A participant the incidence index can key: `incidence_key(p)` found next to
// the type or here.
template <class P>
concept IncidenceParticipant = requires(const P& p) {
  { incidence_key(p) } -> std::same_as<IncidenceKey>;
};

class Incidence;

// Collects the participants of one relation after another for Incidence::build.
class IncidenceBuilder {
 public:
  explicit IncidenceBuilder(std::size_t relation_count);

  // Records a participant of the current relation.
  template <IncidenceParticipant P>
  void operator()(const P& participant) {
    add_key(incidence_key(participant));
  }
  void add_key(const IncidenceKey& key) {
    if (key.node) nodes_.push_back(*key.node);
    if (key.edge) edges_.push_back(*key.edge);
  }

  // Closes the current relation: its distinct nodes and edges are indexed under r.
  void end_relation(RelationId r);
  Incidence finish() &&;

 private:
  std::vector<NodeId> nodes_;  // scratch of the current relation
  std::vector<EdgeId> edges_;
  std::vector<std::uint64_t> node_pairs_;  // key << 32 | relation
  std::vector<std::uint64_t> edge_pairs_;
};

// The index from nodes and edges to the relations that touch them, as four
// sorted parallel lists: one (key, relation) entry per distinct pair, keys
// ascending, relation ids ascending within a key. Built once with its set and
// never changed; not part of a set's equality.
class Incidence {
 public:
  Incidence() = default;

  // `participants_of(r, add)` calls `add(p)` for every participant p of
  // relation r (every factor of it), for r = 0 .. relation_count - 1. Stops
  // when relation_count does not fit 32-bit relation ids.
  template <class F>
  static Incidence build(std::size_t relation_count, F&& participants_of) {
    IncidenceBuilder builder(relation_count);
    for (std::size_t r = 0; r < relation_count; ++r) {
      participants_of(r, builder);
      builder.end_relation(RelationId::from_index(r));
    }
    return std::move(builder).finish();
  }

  // The relations touching a node (an edge), ascending; a view into this index.
  std::span<const RelationId> incident(NodeId node) const;
  std::span<const RelationId> incident_edge(EdgeId edge) const;
  bool has_incident(NodeId node) const;

  const std::vector<NodeId>& node_keys() const { return node_keys_; }
  const std::vector<RelationId>& node_relations() const { return node_relations_; }
  const std::vector<EdgeId>& edge_keys() const { return edge_keys_; }
  const std::vector<RelationId>& edge_relations() const { return edge_relations_; }

  friend bool operator==(const Incidence&, const Incidence&) = default;

 private:
  friend class IncidenceBuilder;

  std::vector<NodeId> node_keys_;
  std::vector<RelationId> node_relations_;
  std::vector<EdgeId> edge_keys_;
  std::vector<RelationId> edge_relations_;
};

}  // namespace vesk::graph
