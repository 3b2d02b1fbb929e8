#pragma once
// The form-method protocol, generated once over a form trait:
//
//   struct Trait {
//     using Value = ...;            // the Python-side value (a union held by the class)
//     using Native = ...;           // the native form
//     static Native to_native(const Value&);
//     static Value from_native(const Native&);
//     static constexpr bool join_may_fail = ...;
//   };
//
// The native form provides normalize(Native&&) -> std::expected<Native, Contradiction>,
// equiv, is_undetermined, is_ground, meet, join (optional results), matches
// and is_compatible, found by argument-dependent lookup. `form_methods<Trait,
// AsLitDoc>()` gives the nine methods with their shared text signatures and
// docstrings; `as_lit` takes its docstring from the class (an empty text
// leaves it out).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"

namespace vesk::py::form {

template <class Trait>
struct Protocol {
  using Value = typename Trait::Value;
  using Native = typename Trait::Native;

  // The receiver's native value, under a shared borrow where its class has a
  // borrow flag.
  static Native native_of(PyObject* self) {
    return detail::read_shared(self, [&] { return Trait::to_native(value<Value>(self)); });
  }

  static Value normalize_(PyObject* self) {
    auto n = normalize(native_of(self));
    if (!n) contradiction_error(n.error()).raise();
    return Trait::from_native(*n);
  }
  static bool equiv_(PyObject* self, Value other) { return equiv(native_of(self), Trait::to_native(other)); }
  static bool is_undetermined_(PyObject* self) { return is_undetermined(native_of(self)); }
  static bool is_ground_(PyObject* self) { return is_ground(native_of(self)); }
  static std::optional<Value> meet_(PyObject* self, Value other) {
    auto m = meet(native_of(self), Trait::to_native(other));
    if (!m) return std::nullopt;
    return Trait::from_native(*m);
  }
  static std::optional<Value> join_(PyObject* self, Value other) {
    auto j = join(native_of(self), Trait::to_native(other));
    if (!j) return std::nullopt;
    return Trait::from_native(*j);
  }
  static bool matches_(PyObject* self, Value target) { return matches(native_of(self), Trait::to_native(target)); }
  static bool is_compatible_(PyObject* self, Value other) {
    return is_compatible(native_of(self), Trait::to_native(other));
  }
  static auto as_lit_(PyObject* self) { return Trait::as_lit(native_of(self)); }
};

// Value hooks of a form class whose Python-side value is rebuilt into the
// native form for == and hash (structural equality and stream of the native
// value); holds Python references when the value's union does.
template <class Trait>
bool native_eq(const void* a, const void* b) {
  using V = typename Trait::Value;
  return Trait::to_native(*static_cast<const V*>(a)) == Trait::to_native(*static_cast<const V*>(b));
}
template <class Trait>
std::int64_t native_hash(const void* p) {
  return hash_native(Trait::to_native(*static_cast<const typename Trait::Value*>(p)));
}
template <class Trait>
constexpr ValueHooks native_hooks() {
  using V = typename Trait::Value;
  ValueHooks h = value_hooks<V>();
  h.eq = &native_eq<Trait>;
  h.hash = &native_hash<Trait>;
  if constexpr (requires { std::variant_size<V>::value; }) {
    if constexpr (detail::VariantTraits<V>::holds_references) {
      h.traverse = &detail::union_traverse<V>;
      h.clear = &detail::union_clear<V>;
    }
  }
  return h;
}

template <class Trait, Text AsLitDoc>
constexpr auto form_methods() {
  using P = Protocol<Trait>;
  constexpr MethodEntry shared[] = {
      def<"normalize($self)", "Return the normal form without mutating the receiver.", &P::normalize_>(),
      def<"equiv($self, other)", "Compare normal forms while leaving structural equality unchanged.", &P::equiv_>(),
      def<"is_undetermined($self)", "Whether this value is the undetermined top of its lattice.",
          &P::is_undetermined_>(),
      def<"is_ground($self)", "Whether this value resolves to one concrete value.", &P::is_ground_>(),
      def<"meet($self, other)", "Return the greatest lower bound, or `None` when the values are incompatible.",
          &P::meet_>(),
      def<"join($self, other)", "Return the least upper bound, or `None` when no join exists.", &P::join_>(),
      def<"matches($self, target)", "Whether `target` refines this pattern.", &P::matches_>(),
      def<"is_compatible($self, other)", "Whether the two values admit a common ground refinement.",
          &P::is_compatible_>(),
  };
  if constexpr (AsLitDoc.size == 0) {
    return std::to_array(shared);
  } else {
    std::array<MethodEntry, 9> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = shared[i];
    out[8] = def<"as_lit($self)", AsLitDoc, &P::as_lit_>();
    return out;
  }
}

}  // namespace vesk::py::form
