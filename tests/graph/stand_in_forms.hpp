#pragma once
// Small forms standing in for the real relation forms in the relation-set
// tests: one with data per participant that follows `on_permutation`, one
// whose meet can fail, and one that records what it was told.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/graph/ids.hpp"

namespace graph_test {

using vesk::graph::ParticipantPosition;

// Counts per member, like electron counts: a known list follows a permutation
// of its own length; an unknown list, or one of another length, stays as it is.
struct MemberCounts {
  std::optional<std::vector<std::int64_t>> counts;
  std::int64_t charge = 0;

  void on_permutation(std::span<const ParticipantPosition> positions) {
    if (!counts || counts->size() != positions.size()) return;
    std::vector<std::int64_t> out;
    out.reserve(positions.size());
    for (const ParticipantPosition p : positions) out.push_back((*counts)[p.index()]);
    *counts = std::move(out);
  }

  // Unknown counts yield the other side's; known ones and charges must agree.
  static std::optional<MemberCounts> meet(const MemberCounts& a, const MemberCounts& b) {
    if (a.charge != b.charge) return std::nullopt;
    if (a.counts && b.counts && *a.counts != *b.counts) return std::nullopt;
    return MemberCounts{a.counts ? a.counts : b.counts, a.charge};
  }

  friend bool operator==(const MemberCounts&, const MemberCounts&) = default;
  void debug_fmt(vesk::DebugOut& out) const {
    out.record("MemberCounts").field("counts", counts).field("charge", charge).finish();
  }
};

// A kind (none: undetermined) and a constraint list; nothing per participant.
struct KindForm {
  std::optional<int> kind;
  std::vector<int> constraints;

  void on_permutation(std::span<const ParticipantPosition>) {}

  // Kinds: undetermined yields the other, two determined must be equal.
  // Constraints: this side's, then the other side's that are new.
  static std::optional<KindForm> meet(const KindForm& a, const KindForm& b) {
    if (a.kind && b.kind && *a.kind != *b.kind) return std::nullopt;
    KindForm out{a.kind ? a.kind : b.kind, a.constraints};
    for (const int c : b.constraints)
      if (std::find(out.constraints.begin(), out.constraints.end(), c) == out.constraints.end())
        out.constraints.push_back(c);
    return out;
  }

  friend bool operator==(const KindForm&, const KindForm&) = default;
  void debug_fmt(vesk::DebugOut& out) const {
    out.record("KindForm").field("kind", kind).field("constraints", constraints).finish();
  }
};

// Records every permutation it is told about.
struct Recording {
  int tag = 0;
  std::vector<std::vector<std::uint32_t>> calls;

  void on_permutation(std::span<const ParticipantPosition> positions) {
    std::vector<std::uint32_t> call;
    for (const ParticipantPosition p : positions) call.push_back(p.value);
    calls.push_back(std::move(call));
  }

  friend bool operator==(const Recording&, const Recording&) = default;
  void debug_fmt(vesk::DebugOut& out) const {
    out.record("Recording").field("tag", tag).field("calls", calls).finish();
  }
};

inline auto meet_counts = [](const MemberCounts& a, const MemberCounts& b) { return MemberCounts::meet(a, b); };
inline auto meet_kinds = [](const KindForm& a, const KindForm& b) { return KindForm::meet(a, b); };

}  // namespace graph_test
