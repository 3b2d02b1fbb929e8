#pragma once
// FixedRelationSet: relations of exactly N participants each, with one form per
// relation and the incidence index over the participant tuples (the rules all
// sets share are in relation_set_support.hpp). Holds, for instance, the
// noncovalent bonds of a molecule: unordered node pairs.
//
// Storage: one flat list of N-tuples and one list of forms, both indexed by
// RelationId; tuples are stored in the canonical order of the ordering policy
// (ascending for Unordered). Nothing else is required of the entries: a tuple
// may repeat a participant, and two relations may have equal tuples.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/relation_set_support.hpp"

namespace vesk::graph {

template <SetParticipant P, FactorOrdering O, RelationForm F, std::size_t N>
class FixedRelationSet {
 public:
  using Participant = P;
  using Ordering = O;
  using Form = F;
  using Tuple = std::array<P, N>;
  static constexpr std::size_t arity = N;

  struct Entry {
    Tuple participants;
    F form;

    friend bool operator==(const Entry&, const Entry&) = default;
    VESK_RECORD(Entry, participants, form)
  };

  FixedRelationSet() = default;

  // Relation r is entries[r], its tuple canonicalised. Never fails.
  static FixedRelationSet new_(std::vector<Entry> entries) {
    FixedRelationSet s;
    s.participants_.reserve(entries.size());
    s.forms_.reserve(entries.size());
    std::vector<ParticipantPosition> positions;
    for (Entry& e : entries) {
      O::canonicalize_positions(e.participants, positions);
      e.form.on_permutation(std::span<const ParticipantPosition>(positions));
      s.participants_.push_back(e.participants);
      s.forms_.push_back(std::move(e.form));
    }
    s.incidence_ = Incidence::build(s.participants_.size(), [&s](std::size_t r, IncidenceBuilder& add) {
      for (const P& p : s.participants_[r]) add(p);
    });
    return s;
  }

  // The entries in id order (canonical tuples, forms as stored); `new_` of
  // them gives an equal set.
  std::vector<Entry> into_entries() && {
    std::vector<Entry> out;
    out.reserve(forms_.size());
    for (std::size_t r = 0; r < forms_.size(); ++r) out.push_back(Entry{participants_[r], std::move(forms_[r])});
    *this = FixedRelationSet();
    return out;
  }

  std::size_t len() const { return forms_.size(); }
  bool empty() const { return forms_.empty(); }

  // Accessors stop when `r` is not below `len()`.
  const Tuple& participants(RelationId r) const {
    detail::check_relation(r, len());
    return participants_[r.index()];
  }
  const F& form(RelationId r) const {
    detail::check_relation(r, len());
    return forms_[r.index()];
  }
  F& form_mut(RelationId r) {
    detail::check_relation(r, len());
    return forms_[r.index()];
  }
  std::span<const F> forms() const { return forms_; }
  std::span<F> forms_mut() { return forms_; }
  std::span<const Tuple> all_participants() const { return participants_; }
  const Incidence& incidence() const { return incidence_; }
  // A copy of relation r's entry.
  Entry entry(RelationId r) const { return Entry{participants(r), forms_[r.index()]}; }

  // The lowest id whose tuple equals `query` as a multiset; only the relations
  // the incidence lists under the first participant of `query` (as given) are
  // looked at. Allocates nothing for queries of up to 8 participants.
  std::optional<RelationId> find_by_participants(std::span<const P> query) const {
    if (query.empty()) {
      for (std::size_t r = 0; r < participants_.size(); ++r)
        if (participants_match(participants_[r], query)) return RelationId::from_index(r);
      return std::nullopt;
    }
    if (query.size() != N) return std::nullopt;
    detail::QueryMatcher<P> matcher(query);
    return detail::find_candidate(incidence_, query.front(), [&](RelationId r) {
      return matcher.matches(std::span<const P>(participants_[r.index()]));
    });
  }

  // Every participant replaced by its image; ids and forms kept, tuples
  // canonicalised again. Stops on a participant outside the remapping.
  FixedRelationSet remap(const Remapping& m) const {
    std::vector<Entry> out;
    out.reserve(len());
    for (std::size_t r = 0; r < len(); ++r) out.push_back(Entry{detail::remap_tuple(participants_[r], m), forms_[r]});
    return new_(std::move(out));
  }

  // Without the relations that lost a participant; survivors renumbered
  // densely in their old order.
  FixedRelationSet compact(const Compaction& c) const {
    std::vector<Entry> out;
    out.reserve(len());
    for (std::size_t r = 0; r < len(); ++r)
      if (std::optional<Tuple> t = detail::compact_tuple(participants_[r], c)) out.push_back(Entry{*t, forms_[r]});
    return new_(std::move(out));
  }

  // Glues `other` (already in this set's id space) onto this set: relations
  // with the same participants are one, their forms merged by
  // `merge(this form, other form)`; none when a merge gives none.
  template <FormMerge<F> Merge>
  std::optional<RelationPushout<FixedRelationSet>> pushout(const FixedRelationSet& other, Merge&& merge) const {
    return detail::relation_pushout(*this, other, merge, [&](RelationId k) {
      const Tuple& t = other.participants_[k.index()];
      return find_by_participants(std::span<const P>(t));
    });
  }

  friend bool operator==(const FixedRelationSet& a, const FixedRelationSet& b) {
    return a.participants_ == b.participants_ && a.forms_ == b.forms_;
  }
  void debug_fmt(DebugOut& out) const {
    out.record("FixedRelationSet").field("participants", participants_).field("forms", forms_).finish();
  }

 private:
  std::vector<Tuple> participants_;
  std::vector<F> forms_;
  Incidence incidence_;
};

}  // namespace vesk::graph
