/*
 * Holds one-to-one pairings between two id spaces, each described only by its count, and derives
 * new ones from them. The pairs are kept ascending by left id with no repeated id on either side;
 * the lookups, reversal and composition all lean on that. The typed class turns ids into 64-bit
 * indices, passes them to the untyped functions in detail and converts the result back, except
 * that a short list is checked without conversion. Bad pairs given to new_ come back as an error
 * value, while bad images, or a derived list that fails its recheck, stop.
 */
#include "vesk/graph/correspondence.hpp"

#include <algorithm>
#include <unordered_set>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

// ---- the untyped core: pairs of plain indices ----

namespace detail {

namespace {

// The ids seen so far on one side of a pair list. A bitmap when the id space is
// small next to the list, a hash set otherwise; only membership is asked.
class SeenIds {
 public:
  SeenIds(std::uint64_t count, std::size_t expected) {
    // The bitmap is taken when it needs at most 512 bytes or about one 64-bit word per expected
    // id. With 100 expected ids, a count of 6463 still divides to 100 and gets a bitmap, while
    // 6464 gives 101 and gets the hash set.
    if (count <= 4096 || count / 64 <= expected) {
      bits_.assign(static_cast<std::size_t>(count), false);
      dense_ = true;
    } else {
      sparse_.reserve(expected);
    }
  }
  // Inserts an id below the count; false when it was there already.
  bool insert(std::uint64_t id) {
    if (dense_) {
      // The bitmap access has no bounds check, so callers must test the id against the count
      // first.
      if (bits_[id]) return false;
      bits_[id] = true;
      return true;
    }
    return sparse_.insert(id).second;
  }

 private:
  bool dense_ = false;
  std::vector<bool> bits_;
  std::unordered_set<std::uint64_t> sparse_;
};

// Binary search, so the pairs must ascend by left id.
std::optional<std::uint64_t> raw_right_of(std::span<const RawPair> pairs, std::uint64_t left) {
  const auto it = std::lower_bound(pairs.begin(), pairs.end(), left,
                                   [](const RawPair& p, std::uint64_t id) { return p.first < id; });
  if (it != pairs.end() && it->first == left) return it->second;
  return std::nullopt;
}

}  // namespace

// Reports the first bad pair by its position in the list as passed in. Sorting starts only after
// every pair has passed, so on a fault the list is unchanged and the position still holds.
std::optional<CorrespondenceFault> check_and_sort(std::vector<RawPair>& pairs, std::uint64_t left_count,
                                                  std::uint64_t right_count) {
  using K = CorrespondenceFault::Kind;
  // An empty list is valid for any counts, so no id sets are sized for it.
  if (pairs.empty()) return std::nullopt;
  SeenIds left_seen(left_count, pairs.size());
  SeenIds right_seen(right_count, pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [l, r] = pairs[i];
    // Both range tests come before the inserts, which may index a bitmap by the id. The order of
    // the four tests also decides which fault is named when a pair has several.
    if (l >= left_count) return CorrespondenceFault{K::LeftIdOutOfRange, i};
    if (r >= right_count) return CorrespondenceFault{K::RightIdOutOfRange, i};
    if (!left_seen.insert(l)) return CorrespondenceFault{K::DuplicateLeftId, i};
    if (!right_seen.insert(r)) return CorrespondenceFault{K::DuplicateRightId, i};
  }
  // The left ids are distinct, so sorting by them alone fixes the order.
  const auto by_left = [](const RawPair& a, const RawPair& b) { return a.first < b.first; };
  // The linear test spares the sort for lists that arrive in order, as those from composed_pairs
  // do.
  if (!std::is_sorted(pairs.begin(), pairs.end(), by_left)) std::sort(pairs.begin(), pairs.end(), by_left);
  return std::nullopt;
}

// The position of an image is its left id, so {4, 0} gives (0, 4) and (1, 0). The left ids are
// therefore distinct and ascending by construction, and only the images need checking.
std::vector<RawPair> pairs_from_images(std::span<const std::uint64_t> images, std::uint64_t right_count) {
  SeenIds seen(right_count, images.size());
  std::vector<RawPair> pairs;
  pairs.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint64_t image = images[i];
    if (image >= right_count) stop("correspondence image is out of range for the declared right id space");
    if (!seen.insert(image)) stop("correspondence images must be unique");
    pairs.emplace_back(i, image);
  }
  return pairs;
}

// The ids 0 .. count - 1 in order, less those of the ascending `matched`: a
// candidate equal to the next matched id consumes it and is dropped. The walk
// never looks back.
std::vector<std::uint64_t> unmatched_ids(std::uint64_t count, std::span<const std::uint64_t> matched) {
  std::vector<std::uint64_t> out;
  // The guard keeps the unsigned subtraction from wrapping when the matched list is longer than
  // the count.
  if (count > matched.size()) out.reserve(static_cast<std::size_t>(count - matched.size()));
  std::size_t next = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // With count 5 and matched {1, 3} the result is 0, 2, 4. A repeated matched id would block the
    // walk: after {1, 1} no later candidate equals the second 1, so every following id would be
    // returned as unmatched.
    if (next < matched.size() && matched[next] == i) {
      ++next;
      continue;
    }
    out.push_back(i);
  }
  return out;
}

std::vector<RawPair> reversed_pairs(std::span<const RawPair> pairs, std::uint64_t left_count,
                                    std::uint64_t right_count) {
  std::vector<RawPair> swapped;
  swapped.reserve(pairs.size());
  for (const auto& [l, r] : pairs) swapped.emplace_back(r, l);
  // The call does the sorting as well as the check, since swapped pairs follow the old left order.
  // The counts trade places along with the ids.
  if (check_and_sort(swapped, right_count, left_count)) stop("reversal of a valid correspondence is valid");
  return swapped;
}

// Follows each pair of the first list through the second and drops those whose middle id has no
// partner there: (0, 2), (1, 5) followed by (2, 7) gives only (0, 7). The second list must ascend
// by left id for the lookup.
std::vector<RawPair> composed_pairs(std::span<const RawPair> first, std::uint64_t left_count,
                                    std::span<const RawPair> second, std::uint64_t right_count) {
  std::vector<RawPair> out;
  out.reserve(first.size());
  for (const auto& [a, b] : first)
    if (const auto c = raw_right_of(second, b)) out.emplace_back(a, *c);
  if (check_and_sort(out, left_count, right_count)) stop("composition of valid correspondences is valid");
  return out;
}

}  // namespace detail

// ---- the typed front ----

namespace {

// Lists up to this length are checked pair against pair (at most 496
// comparisons a side), longer ones against id sets.
constexpr std::size_t kShortList = 32;

// This overload lets the templates below treat plain 64-bit indices and typed ids alike.
std::uint64_t index_of(std::uint64_t v) { return v; }
template <class Tag>
std::uint64_t index_of(Id<Tag> v) {
  return v.value;
}

// The 32-bit ids narrow from an index without a test: every index here comes
// from ids of the same type.
template <class T>
T id_from_index(std::uint64_t i) {
  // The branch not taken is discarded at compile time, so the plain integer type needs no
  // from_index.
  if constexpr (std::is_same_v<T, std::uint64_t>)
    return i;
  else
    return T::from_index(i);
}

// Keeps the order of the pairs, which new_ needs to trace a fault position back to the typed pair.
template <class T>
std::vector<detail::RawPair> to_raw(std::span<const std::pair<T, T>> pairs) {
  std::vector<detail::RawPair> raw;
  raw.reserve(pairs.size());
  for (const auto& [l, r] : pairs) raw.emplace_back(index_of(l), index_of(r));
  return raw;
}

template <class T>
std::vector<std::pair<T, T>> from_raw(std::span<const detail::RawPair> raw) {
  std::vector<std::pair<T, T>> pairs;
  pairs.reserve(raw.size());
  for (const auto& [l, r] : raw) pairs.emplace_back(id_from_index<T>(l), id_from_index<T>(r));
  return pairs;
}

template <class T>
std::vector<std::uint64_t> to_raw_ids(std::span<const T> ids) {
  std::vector<std::uint64_t> raw;
  raw.reserve(ids.size());
  for (const T& id : ids) raw.push_back(index_of(id));
  return raw;
}

template <class T>
std::vector<T> from_raw_ids(std::span<const std::uint64_t> raw) {
  std::vector<T> ids;
  ids.reserve(raw.size());
  for (std::uint64_t i : raw) ids.push_back(id_from_index<T>(i));
  return ids;
}

}  // namespace

template <class T>
std::expected<Correspondence<T>, CorrespondenceError<T>> Correspondence<T>::new_(std::vector<Pair> pairs,
                                                                                 std::uint64_t left_count,
                                                                                 std::uint64_t right_count) {
  using E = CorrespondenceError<T>;
  using K = detail::CorrespondenceFault::Kind;
  // A short list (a match of a small pattern, one family of a small
  // molecule) is checked in place, each pair against the ones before it, in
  // the same order of tests, and sorted in place: no id sets, no copies.
  if (pairs.size() <= kShortList) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto [l, r] = pairs[i];
      if (index_of(l) >= left_count) return std::unexpected(E{typename E::LeftIdOutOfRange{l, left_count}});
      if (index_of(r) >= right_count) return std::unexpected(E{typename E::RightIdOutOfRange{r, right_count}});
      // The whole left search runs before the right one, so a pair that repeats both ids is
      // reported as a left duplicate, just as on the long path.
      for (std::size_t j = 0; j < i; ++j)
        if (pairs[j].first == l) return std::unexpected(E{typename E::DuplicateLeftId{l}});
      for (std::size_t j = 0; j < i; ++j)
        if (pairs[j].second == r) return std::unexpected(E{typename E::DuplicateRightId{r}});
    }
    const auto by_left = [](const Pair& a, const Pair& b) { return index_of(a.first) < index_of(b.first); };
    if (!std::is_sorted(pairs.begin(), pairs.end(), by_left)) std::sort(pairs.begin(), pairs.end(), by_left);
    return Correspondence(std::move(pairs), left_count, right_count);
  }
  // Only this copy gets sorted; the typed list stays in the caller's order.
  std::vector<detail::RawPair> raw = to_raw<T>(pairs);
  if (const auto fault = detail::check_and_sort(raw, left_count, right_count)) {
    const auto& [l, r] = pairs[fault->at];
    switch (fault->kind) {
      case K::LeftIdOutOfRange: return std::unexpected(E{typename E::LeftIdOutOfRange{l, left_count}});
      case K::RightIdOutOfRange: return std::unexpected(E{typename E::RightIdOutOfRange{r, right_count}});
      case K::DuplicateLeftId: return std::unexpected(E{typename E::DuplicateLeftId{l}});
      case K::DuplicateRightId: return std::unexpected(E{typename E::DuplicateRightId{r}});
    }
    stop("invalid correspondence fault");
  }
  return Correspondence(from_raw<T>(raw), left_count, right_count);
}

// Every left id is matched here, because the left count is the number of images. An image that is
// repeated or out of range stops instead of returning an error as new_ does.
template <class T>
Correspondence<T> Correspondence<T>::from_images(std::span<const T> images, std::uint64_t right_count) {
  const std::vector<std::uint64_t> raw = to_raw_ids(images);
  return Correspondence(from_raw<T>(detail::pairs_from_images(raw, right_count)), images.size(), right_count);
}

// An unmatched id and one beyond the left count both give no value.
template <class T>
std::optional<T> Correspondence<T>::right_of(T left) const {
  const auto it = std::lower_bound(matched_pairs_.begin(), matched_pairs_.end(), left,
                                   [](const Pair& p, const T& id) { return p.first < id; });
  if (it != matched_pairs_.end() && it->first == left) return it->second;
  return std::nullopt;
}

// The pairs are not ordered by right id, so this scans them all in the worst case; at most one can
// match. For many such lookups, reverse() once and then right_of() on the result replaces each
// scan with a binary search.
template <class T>
std::optional<T> Correspondence<T>::left_of(T right) const {
  for (const auto& [l, r] : matched_pairs_)
    if (r == right) return l;
  return std::nullopt;
}

// The matched ids must be ascending and distinct, as the walk in detail::unmatched_ids requires.
template <class T>
std::vector<T> Correspondence<T>::unmatched(std::uint64_t count, std::span<const T> matched) {
  const std::vector<std::uint64_t> raw = to_raw_ids(matched);
  return from_raw_ids<T>(detail::unmatched_ids(count, raw));
}

// The left ids of the pairs ascend already.
template <class T>
std::vector<T> Correspondence<T>::left_unmatched() const {
  std::vector<std::uint64_t> lefts;
  lefts.reserve(matched_pairs_.size());
  for (const auto& p : matched_pairs_) lefts.push_back(index_of(p.first));
  return from_raw_ids<T>(detail::unmatched_ids(left_count_, lefts));
}

template <class T>
std::vector<T> Correspondence<T>::right_unmatched() const {
  std::vector<std::uint64_t> rights;
  rights.reserve(matched_pairs_.size());
  for (const auto& p : matched_pairs_) rights.push_back(index_of(p.second));
  // The right ids come out in left order and have to be sorted for the walk. For the pairs (0, 4),
  // (1, 0) the unsorted list {4, 0} would make it wait for 4 and return 0 as unmatched.
  std::sort(rights.begin(), rights.end());
  return from_raw_ids<T>(detail::unmatched_ids(right_count_, rights));
}

template <class T>
Correspondence<T> Correspondence<T>::reverse() const {
  const auto raw = to_raw<T>(matched_pairs_);
  return Correspondence(from_raw<T>(detail::reversed_pairs(raw, left_count_, right_count_)), right_count_, left_count_);
}

// Applies this map first and the other second, so the result runs from this left space to the
// other's right space.
template <class T>
Correspondence<T> Correspondence<T>::compose(const Correspondence& other) const {
  const auto a = to_raw<T>(matched_pairs_);
  const auto b = to_raw<T>(other.matched_pairs_);
  return Correspondence(from_raw<T>(detail::composed_pairs(a, left_count_, b, other.right_count_)), left_count_,
                        other.right_count_);
}

// Folds from the front, so the first map is applied first. A single map is returned unchanged; an
// empty list has no counts to build a result from and gives no value.
template <class T>
std::optional<Correspondence<T>> Correspondence<T>::compose_all(std::vector<Correspondence> maps) {
  if (maps.empty()) return std::nullopt;
  Correspondence acc = std::move(maps.front());
  for (std::size_t i = 1; i < maps.size(); ++i) acc = acc.compose(maps[i]);
  return acc;
}

// The member templates are defined in this source file, so the id types used elsewhere need
// explicit instantiation here.
#define VESK_GRAPH_INSTANTIATE_CORRESPONDENCE(T) template class Correspondence<T>;
VESK_GRAPH_CORRESPONDENCE_IDS(VESK_GRAPH_INSTANTIATE_CORRESPONDENCE)
#undef VESK_GRAPH_INSTANTIATE_CORRESPONDENCE

}  // namespace vesk::graph
