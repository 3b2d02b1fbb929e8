#include "vesk/graph/correspondence.hpp"

#include <algorithm>
#include <unordered_set>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// Index conversions of the id types: plain indices are themselves; the 32-bit
// ids narrow from an index without a test.
std::uint64_t index_of(std::uint64_t v) { return v; }
template <class Tag>
std::uint64_t index_of(Id<Tag> v) {
  return v.value;
}

template <class T>
T id_from_index(std::uint64_t i) {
  if constexpr (std::is_same_v<T, std::uint64_t>)
    return i;
  else
    return T::from_index(i);
}

// The ids seen so far on one side of a pair list. A bitmap when the id space is
// small next to the list, a hash set otherwise; only membership is asked.
class SeenIds {
 public:
  SeenIds(std::uint64_t count, std::size_t expected) {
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

}  // namespace

template <class T>
std::expected<Correspondence<T>, CorrespondenceError<T>> Correspondence<T>::new_(std::vector<Pair> pairs,
                                                                                 std::uint64_t left_count,
                                                                                 std::uint64_t right_count) {
  using E = CorrespondenceError<T>;
  if (!pairs.empty()) {
    SeenIds left_seen(left_count, pairs.size());
    SeenIds right_seen(right_count, pairs.size());
    for (const auto& [l, r] : pairs) {
      if (index_of(l) >= left_count) return std::unexpected(E{typename E::LeftIdOutOfRange{l, left_count}});
      if (index_of(r) >= right_count) return std::unexpected(E{typename E::RightIdOutOfRange{r, right_count}});
      if (!left_seen.insert(index_of(l))) return std::unexpected(E{typename E::DuplicateLeftId{l}});
      if (!right_seen.insert(index_of(r))) return std::unexpected(E{typename E::DuplicateRightId{r}});
    }
    // The left ids are distinct, so sorting by them alone fixes the order.
    const auto by_left = [](const Pair& a, const Pair& b) { return a.first < b.first; };
    if (!std::is_sorted(pairs.begin(), pairs.end(), by_left)) std::sort(pairs.begin(), pairs.end(), by_left);
  }
  return Correspondence(std::move(pairs), left_count, right_count);
}

template <class T>
Correspondence<T> Correspondence<T>::from_images(std::span<const T> images, std::uint64_t right_count) {
  SeenIds seen(right_count, images.size());
  std::vector<Pair> pairs;
  pairs.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const T image = images[i];
    if (index_of(image) >= right_count) stop("correspondence image is out of range for the declared right id space");
    if (!seen.insert(index_of(image))) stop("correspondence images must be unique");
    pairs.emplace_back(id_from_index<T>(i), image);
  }
  return Correspondence(std::move(pairs), images.size(), right_count);
}

template <class T>
std::optional<T> Correspondence<T>::right_of(T left) const {
  const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), left,
                                   [](const Pair& p, const T& id) { return p.first < id; });
  if (it != pairs_.end() && it->first == left) return it->second;
  return std::nullopt;
}

template <class T>
std::optional<T> Correspondence<T>::left_of(T right) const {
  for (const auto& [l, r] : pairs_)
    if (r == right) return l;
  return std::nullopt;
}

namespace {
// The ids 0 .. count - 1 in order, less those that `id_at(k)`, k = 0 .. size - 1,
// names in ascending order: a candidate equal to the next matched id consumes
// it and is dropped. The walk never looks back.
template <class T, class IdAt>
std::vector<T> unmatched_walk(std::uint64_t count, std::size_t size, IdAt id_at) {
  std::vector<T> out;
  if (count > size) out.reserve(static_cast<std::size_t>(count - size));
  std::size_t next = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (next < size && index_of(id_at(next)) == i) {
      ++next;
      continue;
    }
    out.push_back(id_from_index<T>(i));
  }
  return out;
}
}  // namespace

template <class T>
std::vector<T> Correspondence<T>::unmatched(std::uint64_t count, std::span<const T> matched) {
  return unmatched_walk<T>(count, matched.size(), [&](std::size_t k) { return matched[k]; });
}

// The left ids of the pairs ascend already; they are read in place.
template <class T>
std::vector<T> Correspondence<T>::left_unmatched() const {
  return unmatched_walk<T>(left_count_, pairs_.size(), [this](std::size_t k) { return pairs_[k].first; });
}

template <class T>
std::vector<T> Correspondence<T>::right_unmatched() const {
  std::vector<T> rights;
  rights.reserve(pairs_.size());
  for (const auto& p : pairs_) rights.push_back(p.second);
  std::sort(rights.begin(), rights.end());
  return unmatched(right_count_, rights);
}

template <class T>
Correspondence<T> Correspondence<T>::reverse() const {
  std::vector<Pair> swapped;
  swapped.reserve(pairs_.size());
  for (const auto& [l, r] : pairs_) swapped.emplace_back(r, l);
  auto result = new_(std::move(swapped), right_count_, left_count_);
  if (!result) stop("reversal of a valid correspondence is valid");
  return *std::move(result);
}

template <class T>
Correspondence<T> Correspondence<T>::compose(const Correspondence& other) const {
  std::vector<Pair> out;
  out.reserve(pairs_.size());
  for (const auto& [a, b] : pairs_)
    if (const auto c = other.right_of(b)) out.emplace_back(a, *c);
  auto result = new_(std::move(out), left_count_, other.right_count_);
  if (!result) stop("composition of valid correspondences is valid");
  return *std::move(result);
}

template <class T>
std::optional<Correspondence<T>> Correspondence<T>::compose_all(std::vector<Correspondence> maps) {
  if (maps.empty()) return std::nullopt;
  Correspondence acc = std::move(maps.front());
  for (std::size_t i = 1; i < maps.size(); ++i) acc = acc.compose(maps[i]);
  return acc;
}

#define VESK_GRAPH_INSTANTIATE_CORRESPONDENCE(T) template class Correspondence<T>;
VESK_GRAPH_CORRESPONDENCE_IDS(VESK_GRAPH_INSTANTIATE_CORRESPONDENCE)
#undef VESK_GRAPH_INSTANTIATE_CORRESPONDENCE

}  // namespace vesk::graph
