#pragma once
// The constraint form and key classes of one entity family, generated from a
// list of kinds (used by the family sources of this area only):
//
//   using Forms = FormKinds<ir::AtomConstraintForm,
//       FormKind<"Valence", NumPayload, ir::AtomConstraintFamily::Valence>, ...>;   // Python order
//   using Keys = KeyKinds<ir::AtomConstraintKey,
//       KeyKind<"Valence", Kind::Valence>, ..., RingKeyKind<"RingMembership">>;      // kind order
//
// A form variant holds its payload object as `_0` (the very object); the form
// converts variant by variant into the native entry, so its ==, hash and
// lattice are the native ones and the Python declaration order matters to
// nothing but the class attributes. A key variant is bare, or holds its
// RingScope object. Results are new objects of the variant classes.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "constraints/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::constraints {

// A payload class: the tag of its Python class, its native value, and the two
// conversions (an object of the class to its native value; a new object).
template <class TagT, class NativeT, NativeT (*ToNative)(PyObject*), Ref (*Object)(const NativeT&)>
struct Payload {
  using Tag = TagT;
  using Native = NativeT;
  static Native to_native(PyObject* o) { return ToNative(o); }
  static Ref object(const Native& n) { return Object(n); }
};

// A form variant: the payload object as _0 (the native alternative tells the
// variants of one-kind families apart).
template <Text Name, class P, class NativeAlt>
struct FormAlt {
  Held<typename P::Tag> _0;
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(Name.view(), _0)
  friend bool operator==(const FormAlt&, const FormAlt&) = default;
};

template <Text Name, class P, class NativeAltT>
struct FormKind {
  using Alt = FormAlt<Name, P, NativeAltT>;
  using NativeAlt = NativeAltT;
  using Pay = P;
};

template <class NativeT, class... Kinds>
struct FormKinds {
  using Native = NativeT;
  using Value = std::variant<typename Kinds::Alt...>;
  static constexpr std::size_t size = sizeof...(Kinds);

  template <std::size_t I>
  using Kind = std::tuple_element_t<I, std::tuple<Kinds...>>;

  // The Python variant of a native alternative.
  template <class A>
  static constexpr std::size_t index_of() {
    constexpr std::array<bool, size> same{std::is_same_v<A, typename Kinds::NativeAlt>...};
    for (std::size_t i = 0; i < size; ++i)
      if (same[i]) return i;
    return size;
  }

  static Native to_native(const Value& v) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::optional<Native> out;
      ((v.index() == I
            ? (void)out.emplace(typename Kind<I>::NativeAlt{Kind<I>::Pay::to_native(std::get<I>(v)._0.get())})
            : (void)0),
       ...);
      return std::move(*out);
    }(std::make_index_sequence<size>{});
  }
  static Value from_native(const Native& n) {
    return std::visit(
        [](const auto& a) -> Value {
          using A = std::remove_cvref_t<decltype(a)>;
          constexpr std::size_t I = index_of<A>();
          static_assert(I < size, "every native kind has a Python variant");
          using K = Kind<I>;
          return Value(std::in_place_index<I>, typename K::Alt{Held<typename K::Pay::Tag>{K::Pay::object(a.value)}});
        },
        n.node());
  }
};

// The key variants. Each says how it converts: `native_of(alt)` gives the
// native key, `of_native(key)` the variant when the key is of its kind.
//
// A key variant without a field, standing for one native kind of a
// ring-scoped key (or the only key of a one-kind family).
template <Text Name, auto K>
struct KeyAlt {
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(Name.view())
  friend bool operator==(const KeyAlt&, const KeyAlt&) = default;
  template <class Native>
  static Native native_of(const KeyAlt&) {
    if constexpr (std::is_constructible_v<Native, decltype(K)>)
      return Native(K);
    else
      return Native{};
  }
  template <class Native>
  static std::optional<KeyAlt> of_native(const Native& k) {
    if constexpr (std::is_constructible_v<Native, decltype(K)>)
      if (k.kind() != K) return std::nullopt;
    return KeyAlt{};
  }
};
// The ring-membership key variant: its RingScope object as _0.
template <Text Name, auto K>
struct RingKeyAlt {
  RingScopeRef _0;
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(Name.view(), _0)
  friend bool operator==(const RingKeyAlt&, const RingKeyAlt&) = default;
  template <class Native>
  static Native native_of(const RingKeyAlt& a) {
    return Native::ring(ring_scope_to_native(a._0.get()));
  }
  template <class Native>
  static std::optional<RingKeyAlt> of_native(const Native& k) {
    if (k.kind() != K) return std::nullopt;
    return RingKeyAlt{RingScopeRef{ring_scope_object(*k.scope())}};
  }
};
// A key variant of a native key union: its one native field as the object _0
// (converted by PyConv of the field's type), or no field (Child void).
template <Text Name, class NativeAlt, class Child>
struct NodeKeyAlt {
  Held<Child> _0;
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(Name.view(), _0)
  friend bool operator==(const NodeKeyAlt& a, const NodeKeyAlt& b) { return a.native() == b.native(); }
  NativeAlt native() const { return NativeAlt{PyConv<Child>::from_py(_0.get())}; }
  template <class Native>
  static Native native_of(const NodeKeyAlt& a) {
    return Native(a.native());
  }
  template <class Native>
  static std::optional<NodeKeyAlt> of_native(const Native& k) {
    const auto* n = std::get_if<NativeAlt>(&k.node());
    if (n == nullptr) return std::nullopt;
    return NodeKeyAlt{Held<Child>{PyConv<Child>::to_py(std::get<0>(n->tie()))}};
  }
};
template <Text Name, class NativeAlt>
struct NodeKeyAlt<Name, NativeAlt, void> {
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(Name.view())
  friend bool operator==(const NodeKeyAlt&, const NodeKeyAlt&) = default;
  template <class Native>
  static Native native_of(const NodeKeyAlt&) {
    return Native(NativeAlt{});
  }
  template <class Native>
  static std::optional<NodeKeyAlt> of_native(const Native& k) {
    if (!std::holds_alternative<NativeAlt>(k.node())) return std::nullopt;
    return NodeKeyAlt{};
  }
};
// The key variants in kind order, over the family's native key.
template <class NativeT, class... Alts>
struct KeyKinds {
  using Native = NativeT;
  using Value = std::variant<Alts...>;
  static constexpr std::size_t size = sizeof...(Alts);
  template <std::size_t I>
  using Alt = std::tuple_element_t<I, std::tuple<Alts...>>;

  static Native to_native(const Value& v) {
    return std::visit(
        [](const auto& a) -> Native { return std::remove_cvref_t<decltype(a)>::template native_of<Native>(a); }, v);
  }
  static Value from_native(const Native& k) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::optional<Value> out;
      auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        if (out) return;
        if (auto a = Alt<J>::template of_native<Native>(k)) out.emplace(std::in_place_index<J>, std::move(*a));
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
      check(out.has_value(), "constraint key of an unknown kind");
      return std::move(*out);
    }(std::make_index_sequence<size>{});
  }
};

// The form class's members and conversions over Forms and Keys; the family
// source supplies the class storage and the py_class of the two values.
template <class Forms, class Keys, ClassDef* FormStorage, ClassDef* KeyStorage>
struct FamilyClasses {
  using FormValue = typename Forms::Value;
  using KeyValue = typename Keys::Value;
  using Native = typename Forms::Native;
  using NativeKey = typename Keys::Native;

  struct Trait {
    using Value = FormValue;
    using Native = FamilyClasses::Native;
    static Native to_native(const Value& v) { return Forms::to_native(v); }
    static Value from_native(const Native& n) { return Forms::from_native(n); }
  };
  struct KeyTrait {
    using Value = KeyValue;
    using Native = NativeKey;
    static Native to_native(const Value& v) { return Keys::to_native(v); }
  };

  static Ref form_object(const Native& n) { return into_py_variant(*FormStorage, Forms::from_native(n)); }
  static Ref key_object(const NativeKey& k) { return into_py_variant(*KeyStorage, Keys::from_native(k)); }
  static Native form_to_native(PyObject* o) {
    instance_of(o, *FormStorage);
    return Forms::to_native(value<FormValue>(o));
  }
  static NativeKey key_to_native(PyObject* o) {
    instance_of(o, *KeyStorage);
    return Keys::to_native(value<KeyValue>(o));
  }

  static Ref key_prop(const FormValue& v) { return key_object(key(Forms::to_native(v))); }

  static constexpr auto methods = form::form_methods<Trait, "">();
  static constexpr PropertyDef properties[] = {prop<"key", "The constraint's key (identity).", &key_prop>()};
  static constexpr MethodTable table{methods, properties};
  static constexpr const MethodTable* tables[] = {&table};

  static constexpr ClassDef form_spec(const char* name, const char* doc) {
    return {.name = name,
            .doc = doc,
            .value = form::native_hooks<Trait>(),
            .flags = kHashable,
            .compare = Compare::EqNegateProtocol,
            .tables = tables};
  }
  static constexpr ClassDef key_spec(const char* name, const char* doc) {
    return {.name = name,
            .doc = doc,
            .value = form::native_hooks<KeyTrait>(),
            .flags = kHashable,
            .compare = Compare::EqNegateProtocol};
  }

  // The list builders over a native entry list.
  static std::vector<Ref> keys_of(std::span<const Native> entries) {
    std::vector<Ref> out;
    out.reserve(entries.size());
    for (const Native& e : entries) out.push_back(key_object(key(e)));
    return out;
  }
  static std::vector<Ref> forms_of(std::span<const Native> entries) {
    std::vector<Ref> out;
    out.reserve(entries.size());
    for (const Native& e : entries) out.push_back(form_object(e));
    return out;
  }
  static std::vector<Ref> items_of(std::span<const Native> entries) {
    std::vector<Ref> out;
    out.reserve(entries.size());
    for (const Native& e : entries) {
      Ref k = key_object(key(e));
      Ref f = form_object(e);
      out.push_back(Ref::check(PyTuple_Pack(2, k.get(), f.get())));
    }
    return out;
  }
};

}  // namespace vesk::py::constraints
