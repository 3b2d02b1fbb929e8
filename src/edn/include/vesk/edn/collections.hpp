#pragma once
// EdnMapHelper: takes a map apart key by key for a document reader and
// rejects the keyword keys it did not ask for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"

namespace vesk::edn {

class EdnMapHelper {
 public:
  explicit EdnMapHelper(const EdnMap& map, DePath path = {}) : path_(std::move(path)), map_(&map) {
    consumed_.reserve(map.size());
  }
  static EdnMapHelper new_(const EdnMap& map) { return EdnMapHelper(map); }

  // The value under the keyword `key` converted to T; MissingField (with this
  // helper's path) when absent. The key counts as read even when the
  // conversion fails, whose error is returned unchanged.
  template <class T>
  std::expected<T, DeError> required(std::string_view key) {
    const Edn* v = take(key);
    if (!v) return std::unexpected(DeError(DeError::MissingField{std::string(key), path_}));
    return FromEdn<T>::from_edn(*v);
  }

  // As `required`, but an absent key gives none.
  template <class T>
  std::expected<std::optional<T>, DeError> optional(std::string_view key) {
    const Edn* v = take(key);
    if (!v) return std::optional<T>();
    auto r = FromEdn<T>::from_edn(*v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }

  // Fails with UnknownField naming the first keyword key, in the map's own
  // order, that was not read; keys of other kinds are never reported.
  std::expected<void, DeError> finalize() &&;

  const DePath& path() const noexcept { return path_; }

 private:
  const Edn* take(std::string_view key) {
    const Edn* v = map_->get_keyword(key);
    if (v) consumed_.emplace_back(key);
    return v;
  }

  DePath path_;
  const EdnMap* map_;
  std::vector<std::string> consumed_;
};

}  // namespace vesk::edn
