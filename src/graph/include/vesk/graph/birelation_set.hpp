#pragma once
// FixedVarBirelationSet: relations of two participant groups, a fixed part of
// exactly K participants and a variable part of any length, with one form per
// relation and the incidence index over both parts (the rules all sets share
// are in relation_set_support.hpp). Holds, for instance, dative bonds (the
// acceptor; the donors, unordered) and stereo atoms and bonds (the site; the
// ligand frame, ordered).
//
// Storage: one list of K-tuples, the variable parts in one flat list cut by
// 32-bit offsets, and one form per relation; each part in the canonical order
// of its own policy. `new_` tells the form the positions of the variable part
// only. A relation is indexed under what its fixed participants touch followed
// by what its variable participants touch.

#include <array>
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

template <SetParticipant P1, FactorOrdering O1, std::size_t K, SetParticipant P2, FactorOrdering O2, RelationForm F>
class FixedVarBirelationSet {
 public:
  using FixedParticipant = P1;
  using VariableParticipant = P2;
  using Form = F;
  using Fixed = std::array<P1, K>;
  static constexpr std::size_t fixed_arity = K;

  struct Entry {
    Fixed fixed;
    std::vector<P2> variable;
    F form;

    friend bool operator==(const Entry&, const Entry&) = default;
    VESK_RECORD(Entry, fixed, variable, form)
  };

  // The empty set: offsets [0].
  FixedVarBirelationSet() = default;

  // Relation r is entries[r], both parts canonicalised and its form told the
  // positions of the variable part. Never fails (stops only when the variable
  // parts hold 2^32 participants or more in all).
  static FixedVarBirelationSet new_(std::vector<Entry> entries) {
    FixedVarBirelationSet s;
    std::size_t total = 0;
    for (const Entry& e : entries) total += e.variable.size();
    detail::check_participant_count(total);
    s.fixed_.reserve(entries.size());
    s.offsets_.reserve(entries.size() + 1);
    s.variable_.reserve(total);
    s.forms_.reserve(entries.size());
    std::vector<ParticipantPosition> fixed_positions;
    std::vector<ParticipantPosition> positions;
    for (Entry& e : entries) {
      O1::canonicalize_positions(e.fixed, fixed_positions);
      O2::canonicalize_positions(e.variable, positions);
      e.form.on_permutation(std::span<const ParticipantPosition>(positions));
      s.fixed_.push_back(e.fixed);
      s.variable_.insert(s.variable_.end(), e.variable.begin(), e.variable.end());
      s.offsets_.push_back(static_cast<std::uint32_t>(s.variable_.size()));
      s.forms_.push_back(std::move(e.form));
    }
    s.incidence_ = Incidence::build(s.forms_.size(), [&s](std::size_t r, IncidenceBuilder& add) {
      for (const P1& p : s.fixed_[r]) add(p);
      for (const P2& p : s.run(r)) add(p);
    });
    return s;
  }

  // The entries in id order (parts as stored, forms as stored); `new_` of them
  // gives an equal set.
  std::vector<Entry> into_entries() && {
    std::vector<Entry> out;
    out.reserve(forms_.size());
    for (std::size_t r = 0; r < forms_.size(); ++r) {
      const std::span<const P2> run = this->run(r);
      out.push_back(Entry{fixed_[r], std::vector<P2>(run.begin(), run.end()), std::move(forms_[r])});
    }
    *this = FixedVarBirelationSet();
    return out;
  }

  std::size_t len() const { return forms_.size(); }
  bool empty() const { return forms_.empty(); }

  // Accessors stop when `r` is not below `len()`.
  const Fixed& participants_1(RelationId r) const {
    detail::check_relation(r, len());
    return fixed_[r.index()];
  }
  std::span<const P2> participants_2(RelationId r) const {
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
  std::span<const Fixed> fixed_participants() const { return fixed_; }
  std::span<const std::uint32_t> offsets() const { return offsets_; }
  std::span<const P2> variable_participants() const { return variable_; }
  const Incidence& incidence() const { return incidence_; }
  Entry entry(RelationId r) const {
    const std::span<const P2> run = participants_2(r);
    return Entry{fixed_[r.index()], std::vector<P2>(run.begin(), run.end()), forms_[r.index()]};
  }

  // The lowest id whose fixed part equals `fixed` and whose variable part
  // equals `variable`, both as multisets (ordered parts too). Candidates are the
  // relations the incidence lists under the first fixed participant as given,
  // or without one under the first variable participant, or without either
  // every relation. Allocates nothing for parts of up to 8 participants.
  std::optional<RelationId> find_by_participants(std::span<const P1> fixed, std::span<const P2> variable) const {
    if (fixed.size() != K) return std::nullopt;
    detail::QueryMatcher<P1> fixed_matcher(fixed);
    detail::QueryMatcher<P2> variable_matcher(variable);
    const auto match = [&](RelationId r) {
      return fixed_matcher.matches(std::span<const P1>(fixed_[r.index()])) && variable_matcher.matches(run(r.index()));
    };
    if (!fixed.empty()) return detail::find_candidate(incidence_, fixed.front(), match);
    if (!variable.empty()) return detail::find_candidate(incidence_, variable.front(), match);
    for (std::size_t r = 0; r < len(); ++r)
      if (match(RelationId::from_index(r))) return RelationId::from_index(r);
    return std::nullopt;
  }

  // Every participant replaced by its image; ids kept, parts canonicalised
  // again. Stops on a participant outside the remapping.
  FixedVarBirelationSet remap(const Remapping& m) const {
    std::vector<Entry> out;
    out.reserve(len());
    for (std::size_t r = 0; r < len(); ++r)
      out.push_back(Entry{detail::remap_tuple(fixed_[r], m), detail::remap_run(run(r), m), forms_[r]});
    return new_(std::move(out));
  }

  // Without the relations that lost any participant of either part (never
  // shrunk); survivors renumbered densely in their old order.
  FixedVarBirelationSet compact(const Compaction& c) const {
    std::vector<Entry> out;
    out.reserve(len());
    for (std::size_t r = 0; r < len(); ++r) {
      std::optional<Fixed> f = detail::compact_tuple(fixed_[r], c);
      if (!f) continue;
      if (std::optional<std::vector<P2>> v = detail::compact_run(run(r), c))
        out.push_back(Entry{*f, std::move(*v), forms_[r]});
    }
    return new_(std::move(out));
  }

  // Glues `other` (already in this set's id space) onto this set: relations
  // with the same participants (fixed part and variable part as multisets) are
  // one, keeping this side's participant order, their forms merged by
  // `merge(this form, other form)`; none when a merge gives none.
  template <FormMerge<F> Merge>
  std::optional<RelationPushout<FixedVarBirelationSet>> pushout(const FixedVarBirelationSet& other,
                                                                Merge&& merge) const {
    return detail::relation_pushout(*this, other, merge, [&](RelationId k) {
      return find_by_participants(std::span<const P1>(other.fixed_[k.index()]), other.run(k.index()));
    });
  }

  friend bool operator==(const FixedVarBirelationSet& a, const FixedVarBirelationSet& b) {
    return a.fixed_ == b.fixed_ && a.offsets_ == b.offsets_ && a.variable_ == b.variable_ && a.forms_ == b.forms_;
  }
  void debug_fmt(DebugOut& out) const {
    out.record("FixedVarBirelationSet")
        .field("fixed_participants", fixed_)
        .field("offsets", offsets_)
        .field("variable_participants", variable_)
        .field("forms", forms_)
        .finish();
  }

 private:
  std::span<const P2> run(std::size_t r) const {
    return std::span<const P2>(variable_).subspan(offsets_[r], offsets_[r + 1] - offsets_[r]);
  }

  std::vector<Fixed> fixed_;
  std::vector<std::uint32_t> offsets_{0};
  std::vector<P2> variable_;
  std::vector<F> forms_;
  Incidence incidence_;
};

}  // namespace vesk::graph
