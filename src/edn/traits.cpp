/*
 * Converts between EDN integers, held as std::int64_t, and unsigned C++ types, turning a wrong
 * kind or range into an error, and ends the decoding of a map by looking for keys nobody read.
 */
#include "vesk/edn/traits.hpp"

#include <algorithm>
#include <limits>

#include "vesk/base/stop.hpp"
#include "vesk/edn/collections.hpp"

namespace vesk::edn {

std::expected<std::uint32_t, DeError> FromEdn<std::uint32_t>::from_edn(const Edn& v) {
  const auto* i = v.get_if<std::int64_t>();
  if (!i) return std::unexpected(DeError(DeError::TypeMismatch{"int", v.kind_name(), {}}));
  // Compared as 64-bit values before the cast, so nothing wraps: 4294967295 passes, 4294967296 and
  // -1 do not.
  if (*i < 0 || *i > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(DeError(DeError::OutOfRange{std::to_string(*i), "u32", {}}));
  return static_cast<std::uint32_t>(*i);
}

std::expected<std::size_t, DeError> FromEdn<std::size_t>::from_edn(const Edn& v) {
  const auto* i = v.get_if<std::int64_t>();
  if (!i) return std::unexpected(DeError(DeError::TypeMismatch{"int", v.kind_name(), {}}));
  if (*i < 0) return std::unexpected(DeError(DeError::OutOfRange{std::to_string(*i), "usize", {}}));
  return static_cast<std::size_t>(*i);
}

std::expected<Edn, SerError> ToEdn<std::size_t>::try_to_edn(std::size_t n) {
  // 2^63 - 1 is the last value accepted; a larger one would turn negative in the cast.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(SerError(SerError::Custom{fmt::format("usize value {} exceeds i64::MAX", n)}));
  return Edn::integer(static_cast<std::int64_t>(n));
}

// Has no error to return, so an oversized value goes to stopf.
Edn ToEdn<std::size_t>::to_edn(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
    stopf("usize value {} exceeds i64::MAX", n);
  return Edn::integer(static_cast<std::int64_t>(n));
}

// Belongs after the last field read, as any key missing from consumed_ counts as unknown.
std::expected<void, DeError> EdnMapHelper::finalize() && {
  std::vector<std::string_view> read(consumed_.begin(), consumed_.end());
  std::ranges::sort(read);
  // The first unread keyword key in the map's own (insertion) order.
  for (const auto& [k, v] : *map_) {
    const auto* kw = k.get_if<EdnKeyword>();
    // Keys that are not keywords are passed over without an error.
    if (!kw || std::ranges::binary_search(read, kw->text.str())) continue;
    return std::unexpected(DeError(DeError::UnknownField{std::string(kw->text.str()), path_}));
  }
  return {};
}

}  // namespace vesk::edn
