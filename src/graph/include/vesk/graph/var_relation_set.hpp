#pragma once
// VarRelationSet: relations of any number of participants, with one form per
// relation and the incidence index over the runs (the rules all sets share are
// in relation_set_support.hpp). Holds, for instance, the aromatic systems and
// multicenter bonds of a molecule: unordered member lists whose forms carry
// per-member data that `on_permutation` keeps aligned with the stored order.
//
// Storage: all runs in one flat list cut by 32-bit offsets (offsets[0] = 0,
// relation r owns participants offsets[r] .. offsets[r + 1]), each run in the
// canonical order of the ordering policy, and one form per relation. A run may
// be empty or repeat a participant; two relations may have equal runs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/relation_set_support.hpp"

namespace vesk::graph {

template <SetParticipant P, FactorOrdering O, RelationForm F>
class VarRelationSet {
 public:
  using Participant = P;
  using Ordering = O;
  using Form = F;

  struct Entry {
    std::vector<P> participants;
    F form;

    friend bool operator==(const Entry&, const Entry&) = default;
    VESK_RECORD(Entry, participants, form)
  };

  // The empty set: offsets [0].
  VarRelationSet() = default;

  // Relation r is entries[r], its run canonicalised and its form told the
  // permutation. Never fails (stops only when the runs hold 2^32 participants
  // or more in all).
  static VarRelationSet new_(std::vector<Entry> entries) {
    VarRelationSet s;
    std::size_t total = 0;
    for (const Entry& e : entries) total += e.participants.size();
    detail::check_participant_count(total);
    s.offsets_.reserve(entries.size() + 1);
    s.participants_.reserve(total);
    s.forms_.reserve(entries.size());
    std::vector<ParticipantPosition> positions;
    for (Entry& e : entries) {
      O::canonicalize_positions(e.participants, positions);
      e.form.on_permutation(std::span<const ParticipantPosition>(positions));
      s.participants_.insert(s.participants_.end(), e.participants.begin(), e.participants.end());
      s.offsets_.push_back(static_cast<std::uint32_t>(s.participants_.size()));
      s.forms_.push_back(std::move(e.form));
    }
    s.incidence_ = Incidence::build(s.forms_.size(), [&s](std::size_t r, IncidenceBuilder& add) {
      for (const P& p : s.run(r)) add(p);
    });
    return s;
  }

  // The entries in id order (runs as stored, forms as stored); `new_` of them
  // gives an equal set.
  std::vector<Entry> into_entries() && {
    std::vector<Entry> out;
    out.reserve(forms_.size());
    for (std::size_t r = 0; r < forms_.size(); ++r) {
      const std::span<const P> run = this->run(r);
      out.push_back(Entry{std::vector<P>(run.begin(), run.end()), std::move(forms_[r])});
    }
    *this = VarRelationSet();
    return out;
  }

  std::size_t len() const { return forms_.size(); }
  bool empty() const { return forms_.empty(); }

  // Accessors stop when `r` is not below `len()`.
  std::span<const P> participants(RelationId r) const {
    detail::check_relation(r, len());
    return run(r.index());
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
  std::span<const std::uint32_t> offsets() const { return offsets_; }
  std::span<const P> all_participants() const { return participants_; }
  const Incidence& incidence() const { return incidence_; }
  Entry entry(RelationId r) const {
    const std::span<const P> run = participants(r);
    return Entry{std::vector<P>(run.begin(), run.end()), forms_[r.index()]};
  }

  // The lowest id whose run equals `query` as a multiset; only the relations
  // the incidence lists under the first participant of `query` (as given) are
  // looked at (every relation for the empty query, which finds the first empty
  // run). Allocates nothing
  // for queries of up to 8 participants.
  std::optional<RelationId> find_by_participants(std::span<const P> query) const {
    if (query.empty()) {
      for (std::size_t r = 0; r < len(); ++r)
        if (offsets_[r] == offsets_[r + 1]) return RelationId::from_index(r);
      return std::nullopt;
    }
    detail::QueryMatcher<P> matcher(query);
    return detail::find_candidate(incidence_, query.front(),
                                  [&](RelationId r) { return matcher.matches(run(r.index())); });
  }

  // Every participant replaced by its image; ids kept, runs canonicalised
  // again with the forms following. Stops on a participant outside the
  // remapping.
  VarRelationSet remap(const Remapping& m) const {
    std::vector<Entry> out;
    out.reserve(len());
    for (std::size_t r = 0; r < len(); ++r) out.push_back(Entry{detail::remap_run(run(r), m), forms_[r]});
    return new_(std::move(out));
  }

  // Without the relations that lost a participant (a relation with an empty
  // run is always kept); survivors renumbered densely in their old order.
  VarRelationSet compact(const Compaction& c) const {
    std::vector<Entry> out;
    out.reserve(len());
    for (std::size_t r = 0; r < len(); ++r)
      if (std::optional<std::vector<P>> v = detail::compact_run(run(r), c))
        out.push_back(Entry{std::move(*v), forms_[r]});
    return new_(std::move(out));
  }

  // Glues `other` (already in this set's id space) onto this set: relations
  // with the same participants are one, their forms merged by
  // `merge(this form, other form)`; none when a merge gives none.
  template <FormMerge<F> Merge>
  std::optional<RelationPushout<VarRelationSet>> pushout(const VarRelationSet& other, Merge&& merge) const {
    return detail::relation_pushout(*this, other, merge,
                                    [&](RelationId k) { return find_by_participants(other.run(k.index())); });
  }

  friend bool operator==(const VarRelationSet& a, const VarRelationSet& b) {
    return a.offsets_ == b.offsets_ && a.participants_ == b.participants_ && a.forms_ == b.forms_;
  }
  void debug_fmt(DebugOut& out) const {
    out.record("VarRelationSet")
        .field("offsets", offsets_)
        .field("participants", participants_)
        .field("forms", forms_)
        .finish();
  }

 private:
  std::span<const P> run(std::size_t r) const {
    return std::span<const P>(participants_).subspan(offsets_[r], offsets_[r + 1] - offsets_[r]);
  }

  std::vector<std::uint32_t> offsets_{0};
  std::vector<P> participants_;
  std::vector<F> forms_;
  Incidence incidence_;
};

}  // namespace vesk::graph
