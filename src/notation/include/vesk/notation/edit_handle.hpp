#pragma once
// Edit handles as the edit documents write them: an integer from 0 to
// 4294967295 names an entity of the host molecule by its id; the map
// {:new n} names the n-th entity of the same family that the batch itself
// creates. A handle does not say its family: where it stands in a document
// does, and the reader of that place turns it at once into the handle of the
// family (`ir::AtomHandle` …), keeping variant and value.
//
// Failures (all at the empty path, printed "<root>"):
//   -1, 4294967296          value '…' out of range for u32 at <root>
//   {}                      missing required field 'new' at <root>
//   {:new -1}, {:new "a"}   value '-1' out of range for usize / expected int
//   {:new 0 :x 1}           unknown field 'x' at <root>
//   {:new 0 "x" 1}          edit handle map keys must be keywords
//   "a"                     expected edit handle (non-negative integer or {:new n} map)
// A pair of atom handles is a list or a vector of exactly two handles:
//   another kind            type mismatch … expected vector
//   another length          value '3' out of range for fixed-length array

#include <array>
#include <cstdint>
#include <expected>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/edit/handles.hpp"

namespace vesk::notation {

struct EditHandleDsl {
  struct Existing {
    std::uint32_t id;
    VESK_TUPLE_RECORD(Existing, id)
    friend bool operator==(const Existing&, const Existing&) = default;
  };
  struct New {
    std::uint64_t index;
    VESK_TUPLE_RECORD(New, index)
    friend bool operator==(const New&, const New&) = default;
  };
  using Variant = std::variant<Existing, New>;
  enum class Kind : std::uint8_t { Existing, New };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant handle;

  Kind kind() const { return static_cast<Kind>(handle.index()); }

  static std::expected<EditHandleDsl, edn::DeError> from_edn(const edn::Edn& value);

  // The handle of one family with the same variant and value.
  template <class IdT>
  ir::EditHandle<IdT> into_handle() const {
    switch (kind()) {
      case Kind::Existing: return ir::EditHandle<IdT>::id(IdT(std::get<Existing>(handle).id));
      case Kind::New: return ir::EditHandle<IdT>::new_(std::get<New>(handle).index);
    }
    return {};
  }

  friend bool operator==(const EditHandleDsl&, const EditHandleDsl&) = default;
  void debug_fmt(DebugOut& out) const {
    std::visit([&out](const auto& v) { out.value(v); }, handle);
  }
};

// The map {:new index}.
edn::Edn edit_handle_new_to_edn(std::uint64_t index);

// A handle as written: the id as an integer, or {:new n}.
template <class IdT>
edn::Edn edit_handle_to_edn(const ir::EditHandle<IdT>& h) {
  using H = ir::EditHandle<IdT>;
  if (h.kind() == H::Kind::Id) return edn::Edn::integer(std::get<typename H::Id>(h.handle).id.value);
  return edit_handle_new_to_edn(std::get<typename H::New>(h.handle).index);
}

// The two atom handles of a pair, in element order.
std::expected<std::array<ir::AtomHandle, 2>, edn::DeError> atom_handle_pair_from_edn(const edn::Edn& value);

}  // namespace vesk::notation

namespace vesk::edn {

// Every family's handle goes through the one handle reader.
template <class IdT>
struct FromEdn<ir::EditHandle<IdT>> {
  static std::expected<ir::EditHandle<IdT>, DeError> from_edn(const Edn& v) {
    auto h = notation::EditHandleDsl::from_edn(v);
    if (!h) return std::unexpected(std::move(h.error()));
    return h->template into_handle<IdT>();
  }
};
template <class IdT>
struct ToEdn<ir::EditHandle<IdT>> {
  static Edn to_edn(const ir::EditHandle<IdT>& h) { return notation::edit_handle_to_edn(h); }
};
template <>
struct FromEdn<std::array<ir::AtomHandle, 2>> {
  static std::expected<std::array<ir::AtomHandle, 2>, DeError> from_edn(const Edn& v) {
    return notation::atom_handle_pair_from_edn(v);
  }
};

}  // namespace vesk::edn
