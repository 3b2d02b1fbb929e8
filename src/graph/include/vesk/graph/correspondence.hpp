#pragma once
// Correspondence<T>: a partial one-to-one map between two dense id spaces, the
// left ids 0 .. left_count - 1 and the right ids 0 .. right_count - 1.
//
// It holds the matched (left, right) pairs sorted ascending by left id, with no
// left id and no right id twice, and the sizes of both spaces. Values are
// immutable once built; every correspondence is built through `new_` (checked,
// returning an error value) or `from_images` (a total map, stopping on a
// violation), so the invariants hold for every value.
//
// The id type T is a plain index (std::uint64_t), NodeId, EdgeId, RelationId or
// one of the eight entity ids (AtomId ... StereoBondId); the members are
// instantiated once for these in correspondence.cpp, as a thin typed front
// over one untyped core working on pairs of plain indices (detail:: below), so
// the checking, sorting and composing code is compiled once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/ids.hpp"

namespace vesk::graph {

namespace detail {

using RawPair = std::pair<std::uint64_t, std::uint64_t>;

// The first offending pair of a list: its kind and its position.
struct CorrespondenceFault {
  enum class Kind : std::uint8_t { LeftIdOutOfRange, RightIdOutOfRange, DuplicateLeftId, DuplicateRightId };
  Kind kind;
  std::size_t at;
};

// Checks a pair list (ranges before repeats, left before right, in input
// order) and, when it is sound, sorts it by left id.
std::optional<CorrespondenceFault> check_and_sort(std::vector<RawPair>& pairs, std::uint64_t left_count,
                                                  std::uint64_t right_count);
// (i, images[i]) for every i; stops on an image out of range or repeated.
std::vector<RawPair> pairs_from_images(std::span<const std::uint64_t> images, std::uint64_t right_count);
// The ids below `count` missing from the ascending `matched`.
std::vector<std::uint64_t> unmatched_ids(std::uint64_t count, std::span<const std::uint64_t> matched);
std::vector<RawPair> reversed_pairs(std::span<const RawPair> pairs, std::uint64_t left_count,
                                    std::uint64_t right_count);
std::vector<RawPair> composed_pairs(std::span<const RawPair> first, std::uint64_t left_count,
                                    std::span<const RawPair> second, std::uint64_t right_count);

}  // namespace detail

// Why `Correspondence::new_` refused its pairs: the first offending pair in
// input order, range tests before repeat tests, left before right.
template <class T>
struct CorrespondenceError {
  struct LeftIdOutOfRange {
    T id;
    std::uint64_t count;
    VESK_RECORD(LeftIdOutOfRange, id, count)
    friend bool operator==(const LeftIdOutOfRange&, const LeftIdOutOfRange&) = default;
  };
  struct RightIdOutOfRange {
    T id;
    std::uint64_t count;
    VESK_RECORD(RightIdOutOfRange, id, count)
    friend bool operator==(const RightIdOutOfRange&, const RightIdOutOfRange&) = default;
  };
  struct DuplicateLeftId {
    T id;
    VESK_RECORD(DuplicateLeftId, id)
    friend bool operator==(const DuplicateLeftId&, const DuplicateLeftId&) = default;
  };
  struct DuplicateRightId {
    T id;
    VESK_RECORD(DuplicateRightId, id)
    friend bool operator==(const DuplicateRightId&, const DuplicateRightId&) = default;
  };

  using Variant = std::variant<LeftIdOutOfRange, RightIdOutOfRange, DuplicateLeftId, DuplicateRightId>;
  enum class Kind : std::uint8_t { LeftIdOutOfRange, RightIdOutOfRange, DuplicateLeftId, DuplicateRightId };
  static_assert(std::variant_size_v<Variant> == 4, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }

  // "left id NodeId(5) is out of range for 3 entries"; plain indices print as
  // numbers ("left id 5 is out of range for 3 entries").
  std::string message() const {
    switch (kind()) {
      case Kind::LeftIdOutOfRange: {
        const auto& e = std::get<LeftIdOutOfRange>(error);
        return fmt::format("left id {} is out of range for {} entries", debug(e.id), e.count);
      }
      case Kind::RightIdOutOfRange: {
        const auto& e = std::get<RightIdOutOfRange>(error);
        return fmt::format("right id {} is out of range for {} entries", debug(e.id), e.count);
      }
      case Kind::DuplicateLeftId:
        return fmt::format("left id {} occurs more than once", debug(std::get<DuplicateLeftId>(error).id));
      case Kind::DuplicateRightId:
        return fmt::format("right id {} occurs more than once", debug(std::get<DuplicateRightId>(error).id));
    }
    return "invalid correspondence error";
  }

  friend bool operator==(const CorrespondenceError&, const CorrespondenceError&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

template <class T>
class Correspondence {
 public:
  using Pair = std::pair<T, T>;
  using Error = CorrespondenceError<T>;

  // The empty correspondence between two empty spaces.
  Correspondence() = default;

  // Checks the pairs (any order) and keeps them, sorted by left id.
  static std::expected<Correspondence, Error> new_(std::vector<Pair> pairs, std::uint64_t left_count,
                                                   std::uint64_t right_count);
  // The total map sending left id i to images[i]. Stops with "correspondence
  // image is out of range for the declared right id space" or "correspondence
  // images must be unique", whichever the list shows first.
  static Correspondence from_images(std::span<const T> images, std::uint64_t right_count);

  const std::vector<Pair>& matched_pairs() const { return matched_pairs_; }
  std::uint64_t left_count() const { return left_count_; }
  std::uint64_t right_count() const { return right_count_; }
  std::size_t len() const { return matched_pairs_.size(); }

  // Lookups; ids outside the spaces simply have no partner.
  std::optional<T> right_of(T left) const;
  std::optional<T> left_of(T right) const;

  // A bijection between the two whole spaces.
  bool is_total() const { return matched_pairs_.size() == left_count_ && matched_pairs_.size() == right_count_; }

  // Ids without a partner, ascending.
  std::vector<T> left_unmatched() const;
  std::vector<T> right_unmatched() const;

  // The inverse map, counts exchanged.
  Correspondence reverse() const;
  // This map followed by `other` (this: A to B, other: B to C). A pair whose
  // middle id `other` does not match is dropped; the counts are this map's
  // left count and `other`'s right count.
  Correspondence compose(const Correspondence& other) const;
  // The composition of all maps in order; none for an empty list.
  static std::optional<Correspondence> compose_all(std::vector<Correspondence> maps);

  // The ids below `count` that the ascending, repeat-free `matched` does not
  // hold, ascending.
  static std::vector<T> unmatched(std::uint64_t count, std::span<const T> matched);

  // Debug text Correspondence { matched_pairs: [...], left_count: n, right_count: m }; hash stream in that order.
  VESK_RECORD(Correspondence, matched_pairs_, left_count_, right_count_)
  friend bool operator==(const Correspondence&, const Correspondence&) = default;

 private:
  Correspondence(std::vector<Pair> pairs, std::uint64_t left_count, std::uint64_t right_count)
      : matched_pairs_(std::move(pairs)), left_count_(left_count), right_count_(right_count) {}

  std::vector<Pair> matched_pairs_;
  std::uint64_t left_count_ = 0;
  std::uint64_t right_count_ = 0;
};

#define VESK_GRAPH_CORRESPONDENCE_IDS(X) \
  X(std::uint64_t)                       \
  X(::vesk::NodeId)                      \
  X(::vesk::EdgeId)                      \
  X(::vesk::graph::RelationId)           \
  X(::vesk::AtomId)                      \
  X(::vesk::BondId)                      \
  X(::vesk::DativeBondId)                \
  X(::vesk::AromaticSystemId)            \
  X(::vesk::MulticenterBondId)           \
  X(::vesk::NoncovalentBondId)           \
  X(::vesk::StereoAtomId)                \
  X(::vesk::StereoBondId)

#define VESK_GRAPH_EXTERN_CORRESPONDENCE(T) extern template class Correspondence<T>;
VESK_GRAPH_CORRESPONDENCE_IDS(VESK_GRAPH_EXTERN_CORRESPONDENCE)
#undef VESK_GRAPH_EXTERN_CORRESPONDENCE

}  // namespace vesk::graph
