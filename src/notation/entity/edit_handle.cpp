/*
 * Converts edit handles and pairs of atom handles from EDN, and new handles to EDN. An integer is
 * an existing handle, a map {:new n} a new one.
 */
#include "vesk/notation/edit_handle.hpp"

#include <limits>
#include <string>

#include "vesk/edn/collections.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;

namespace {
constexpr const char* kHandleExpected = "edit handle (non-negative integer or {:new n} map)";
}

std::expected<EditHandleDsl, DeError> EditHandleDsl::from_edn(const Edn& value) {
  if (const auto* i = value.get_if<std::int64_t>()) {
    // Checked before the narrowing cast: 4294967295 is the largest index taken, and 4294967296
    // would wrap to 0.
    if (*i < 0 || *i > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(DeError(DeError::OutOfRange{std::to_string(*i), "u32", {}}));
    return EditHandleDsl{Existing{static_cast<std::uint32_t>(*i)}};
  }
  if (const auto* map = value.get_if<edn::EdnMap>()) {
    edn::EdnMapHelper helper(*map);
    auto index = helper.required<std::size_t>("new");
    if (!index) return std::unexpected(std::move(index.error()));
    // finalize consumes the helper, so it comes after the last read through it.
    if (auto done = std::move(helper).finalize(); !done) return std::unexpected(std::move(done.error()));
    // Only keys of other kinds can be left over once `new` is the only keyword.
    if (map->size() > 1) return std::unexpected(DeError(DeError::Custom{"edit handle map keys must be keywords"}));
    return EditHandleDsl{New{*index}};
  }
  return std::unexpected(DeError(DeError::TypeMismatch{kHandleExpected, value.kind_name(), {}}));
}

// Writes the form that from_edn reads as New: index 3 becomes {:new 3}.
Edn edit_handle_new_to_edn(std::uint64_t index) {
  auto map = edn::EdnMap::with_capacity(1);
  map.insert(Edn::keyword("new"), edn::to_edn(static_cast<std::size_t>(index)));
  return Edn(std::move(map));
}

std::expected<std::array<ir::AtomHandle, 2>, DeError> atom_handle_pair_from_edn(const Edn& value) {
  const auto* items = value.sequence();
  if (!items) return std::unexpected(DeError(DeError::TypeMismatch{"vector", value.kind_name(), {}}));
  // The exact size is settled before the loop indexes both elements; the order of the two is kept,
  // and the first bad one ends the conversion.
  if (items->size() != 2)
    return std::unexpected(DeError(DeError::OutOfRange{std::to_string(items->size()), "fixed-length array", {}}));
  std::array<ir::AtomHandle, 2> out;
  for (std::size_t i = 0; i < 2; ++i) {
    auto h = edn::FromEdn<ir::AtomHandle>::from_edn((*items)[i]);
    if (!h) return std::unexpected(std::move(h.error()));
    out[i] = *h;
  }
  return out;
}

}  // namespace vesk::notation
