#pragma once
// What the three relation sets (FixedRelationSet, VarRelationSet,
// FixedVarBirelationSet) share: the requirements on their form type, the
// participant operations called from inside the sets, the lookup of candidates
// through the incidence, the sorted query buffer, and the pushout algorithm
// with its result record.
//
// Common rules of the sets:
// - `new_` puts each entry's participants into the canonical order of the
//   set's ordering policy, calls the form's `on_permutation` with the reported
//   positions, and never validates or fails; relation r is the r-th entry.
// - Participants never change after `new_`; only forms are written in place
//   (`form_mut`, `forms_mut`). Every change of participants builds a new set.
// - Equality compares participants and forms in id order, never the incidence.
// - A lookup by participants compares multisets and returns the lowest id.
// - `compact` drops a relation whole when it loses any participant and
//   renumbers the survivors densely in their old order.
// - A lookup by participants takes its candidates from the incidence under the
//   first participant of the query as given; it never scans the whole set
//   unless the query is empty.
//
// Lifetime of views: participant runs, form spans and incidence runs handed out
// by a set point into it. They stay valid while the set lives and is not
// assigned to, moved from or consumed by `into_entries`; writing forms through
// `form_mut` or `forms_mut` does not move anything.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/graph/correspondence.hpp"
#include "vesk/graph/ids.hpp"
#include "vesk/graph/relation.hpp"

namespace vesk::graph {

// A form a relation set can hold: it follows reorderings of its participants,
// copies deeply and compares structurally.
template <class F>
concept RelationForm = RelationData<F> && std::copyable<F> && std::equality_comparable<F>;

// A participant a relation set can hold and index.
template <class P>
concept SetParticipant = RelationParticipant<P> && IncidenceParticipant<P> && std::default_initializable<P>;

// The result of gluing one relation set onto another: the glued set and the
// total maps of both sides' relation ids into it (this side's relation r is
// relation r of the glued set).
template <class S>
struct RelationPushout {
  S set;
  Correspondence<RelationId> left;
  Correspondence<RelationId> right;

  friend bool operator==(const RelationPushout&, const RelationPushout&) = default;
  VESK_RECORD(RelationPushout, set, left, right)
};

namespace detail {

[[noreturn]] void relation_out_of_range(RelationId r, std::size_t len);
// Stops unless `count` participants fit the 32-bit offsets of a set.
void check_participant_count(std::size_t count);

inline void check_relation(RelationId r, std::size_t len) {
  if (r.index() >= len) [[unlikely]]
    relation_out_of_range(r, len);
}

// Called from inside the sets, whose members of the same names would hide the
// participant functions.
template <class P>
P remap_participant(const P& p, const Remapping& r) {
  return remap(p, r);
}
template <class P>
std::optional<P> compact_participant(const P& p, const Compaction& c) {
  return compact(p, c);
}

// A sorted copy of a query; short queries stay inline.
template <class P>
using SortedQuery = boost::container::small_vector<P, 8>;

// The multiset comparison of `participants_match` against one sorted query,
// with one scratch buffer for the sorted copies of all candidates: nothing is
// allocated for lists of up to 8 participants, and at most two buffers for
// longer ones, however many candidates are tried.
template <class P>
class QueryMatcher {
 public:
  explicit QueryMatcher(std::span<const P> query) : query_(query.begin(), query.end()) {
    if (query_.size() > 1) std::ranges::sort(query_);
  }
  bool matches(std::span<const P> stored) {
    if (stored.size() != query_.size()) return false;
    scratch_.assign(stored.begin(), stored.end());
    if (scratch_.size() > 1) std::ranges::sort(scratch_);
    return std::ranges::equal(scratch_, query_);
  }

 private:
  SortedQuery<P> query_;
  SortedQuery<P> scratch_;
};

// The first relation, in ascending id order, that `match` accepts among the
// relations the incidence lists under what `first` touches (its node, else its
// edge). Only those relations are tried: a participant that touches neither a
// node nor an edge is indexed nowhere, so a query starting with one finds
// nothing.
template <class P, class Match>
std::optional<RelationId> find_candidate(const Incidence& incidence, const P& first, Match&& match) {
  const IncidenceKey key = incidence_key(first);
  if (!key.node && !key.edge) return std::nullopt;
  const std::span<const RelationId> candidates =
      key.node ? incidence.incident(*key.node) : incidence.incident_edge(*key.edge);
  for (const RelationId r : candidates)
    if (match(r)) return r;
  return std::nullopt;
}

// Participant lists through a Remapping or a Compaction, slot by slot. A
// compacted list is none as soon as one participant was removed: relations
// survive only whole.
template <class P, std::size_t N>
std::array<P, N> remap_tuple(const std::array<P, N>& t, const Remapping& m) {
  std::array<P, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = remap_participant(t[i], m);
  return out;
}
template <class P, std::size_t N>
std::optional<std::array<P, N>> compact_tuple(const std::array<P, N>& t, const Compaction& c) {
  std::array<P, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    const std::optional<P> p = compact_participant(t[i], c);
    if (!p) return std::nullopt;
    out[i] = *p;
  }
  return out;
}
template <class P>
std::vector<P> remap_run(std::span<const P> run, const Remapping& m) {
  std::vector<P> out;
  out.reserve(run.size());
  for (const P& p : run) out.push_back(remap_participant(p, m));
  return out;
}
template <class P>
std::optional<std::vector<P>> compact_run(std::span<const P> run, const Compaction& c) {
  std::vector<P> out;
  out.reserve(run.size());
  for (const P& p : run) {
    const std::optional<P> q = compact_participant(p, c);
    if (!q) return std::nullopt;
    out.push_back(*q);
  }
  return out;
}

// The pushout of every set kind. `find(k)` looks relation k of `other` up in
// `self` by participants. Entries of `self` are copied and keep their ids;
// each relation of `other`, in ascending id order, is merged into the relation
// of `self` with its participants, or appended. The first failed merge ends the
// call with none.
template <class S, class Merge, class Find>
std::optional<RelationPushout<S>> relation_pushout(const S& self, const S& other, Merge& merge, Find&& find) {
  using Entry = typename S::Entry;
  using F = typename S::Form;
  const std::size_t n = self.len();
  std::vector<Entry> entries;
  entries.reserve(n + other.len());
  for (std::size_t r = 0; r < n; ++r) entries.push_back(self.entry(RelationId::from_index(r)));
  std::vector<RelationId> right_images;
  right_images.reserve(other.len());
  for (std::size_t k = 0; k < other.len(); ++k) {
    const RelationId kid = RelationId::from_index(k);
    if (const std::optional<RelationId> r = find(kid)) {
      std::optional<F> merged = merge(std::as_const(entries[r->index()].form), other.form(kid));
      if (!merged) return std::nullopt;
      entries[r->index()].form = std::move(*merged);
      right_images.push_back(*r);
    } else {
      right_images.push_back(RelationId::from_index(entries.size()));
      entries.push_back(other.entry(kid));
    }
  }
  const std::size_t total = entries.size();
  std::vector<RelationId> left_images;
  left_images.reserve(n);
  for (std::size_t r = 0; r < n; ++r) left_images.push_back(RelationId::from_index(r));
  S set = S::new_(std::move(entries));
  return RelationPushout<S>{std::move(set), Correspondence<RelationId>::from_images(left_images, total),
                            Correspondence<RelationId>::from_images(right_images, total)};
}

}  // namespace detail

// What a pushout's merge callback must be: given this side's form and the
// other side's, the merged form or none on conflict.
template <class M, class F>
concept FormMerge = std::invocable<M&, const F&, const F&> &&
                    std::convertible_to<std::invoke_result_t<M&, const F&, const F&>, std::optional<F>>;

}  // namespace vesk::graph
