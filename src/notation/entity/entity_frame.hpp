#pragma once
// The templates behind entity_string.hpp. A family's source specialises
// `FamilyTable<F>` and then instantiates the templates for the family with
// VESK_NOTATION_INSTANTIATE_ENTITY(F).
//
// A table holds:
//   field_count          3 when the family has "#c", "#u" and "#s" (charge and
//                        unpaired electrons, the first three tags), else 0
//   tags                 the predicate tags: the field tags, then one tag per
//                        constraint kind in kind order
//   unknown, duplicate   the family's predicate errors
//   value_label, update_label   the sub-grammar labels of the EDN faces
//   Head, head, update_head, head_of, update_head_of, fmt_head
//                        the head: its sub-parser (value: required; update:
//                        absent when it does not begin), its slot, its writer
//   keywords, unknown_keyword, edn_expected, keyword_of
//                        the EDN keyword shortcuts of the value
//   edn_keys, words      the constraint map: one key per kind, and how a
//                        malformed map is reported
//   lower                the trimming of `EntityDsl::from_ir` under the
//                        family's defaults (nothing for dative and
//                        noncovalent bonds)

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "text/recent_parses.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/atom_constraint.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/entity_string.hpp"
#include "vesk/notation/grammar.hpp"
#include "vesk/notation/num.hpp"
#include "vesk/notation/shared.hpp"
#include "vesk/notation/stereo.hpp"
#include "vesk/notation/stereo_values.hpp"

namespace vesk::notation {

template <class F>
struct FamilyTable;

// A keyword shortcut of a value and the text it stands for.
struct KeywordText {
  std::string_view name;
  std::string_view text;
};

// How a family's constraint map reports a malformed map.
struct ConstraintMapWords {
  enum class SizeRule : std::uint8_t {
    Mismatch,    // any map of another size than 1: TypeMismatch `not_map`, got "map", empty path
    Count,       // Custom "{path} must have exactly one key, got {n}"
    EmptyOrMany  // Custom `empty` or `many`
  };
  const char* path;      // "bond-constraint": the path of key failures and the stream context
  const char* not_map;   // the expected text of a value that is no map
  bool not_map_at_path;  // whether that mismatch carries `path`
  SizeRule size_rule;
  const char* empty;         // EmptyOrMany: no entry
  const char* many;          // EmptyOrMany: two or more entries
  const char* key_expected;  // the expected text of a key that is no keyword
  const char* unknown_key;   // a format for Custom on an unknown key, or null for UnknownField
  bool peek;                 // whether the stream reader tells the kind of a non-map value
};

// The words of the bond, dative-bond and noncovalent-bond maps: a value that
// is no map is a mismatch at the root, a key that is no keyword a mismatch
// expecting "keyword key" at `path`, an unknown key an unknown field there.
constexpr ConstraintMapWords keyword_key_words(const char* path, const char* not_map,
                                               ConstraintMapWords::SizeRule size_rule, bool peek) {
  return {
      .path = path,
      .not_map = not_map,
      .not_map_at_path = false,
      .size_rule = size_rule,
      .empty = "",
      .many = "",
      .key_expected = "keyword key",
      .unknown_key = nullptr,
      .peek = peek,
  };
}

template <class F>
struct FamilyPredicate {
  std::size_t tag = 0;  // index into the table's tags
  ir::NumForm value;    // the field predicates
  std::optional<typename F::Constraint> constraint;
};

// The body of a constraint predicate, by the payload of the kind's alternative.
template <class C, class Alt>
PResult<C> constraint_alt_body(Cursor& c) {
  using V = std::remove_cvref_t<decltype(std::declval<Alt>().value)>;
  if constexpr (std::is_same_v<V, ir::BooleanForm>) {
    return C(Alt{boolean(c)});
  } else if constexpr (std::is_same_v<V, ir::RingMembershipForm>) {
    auto v = ring_membership(c);
    if (!v) return std::unexpected(std::move(v.error()));
    return C(Alt{std::move(*v)});
  } else if constexpr (std::is_same_v<V, ir::CisTransStereoForm>) {
    auto v = cis_trans_stereo_config(c);
    if (!v) return std::unexpected(std::move(v.error()));
    return C(Alt{std::move(*v)});
  } else {
    static_assert(std::is_same_v<V, ir::NumForm>);
    auto v = optional_value(c);
    if (!v) return soft_syntax();
    return C(Alt{std::move(*v)});
  }
}

// Calls `f(std::type_identity<Alternative>)` for the alternative at `index`.
template <class Node, class R, class Fn>
R with_alternative(std::size_t index, R fallback, Fn&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> R {
    R r = std::move(fallback);
    (void)((index == I ? (r = f(std::type_identity<std::variant_alternative_t<I, Node>>{}), true) : false) || ...);
    return r;
  }(std::make_index_sequence<std::variant_size_v<Node>>{});
}

// A table names one tag per field and per constraint kind, and one EDN key
// per constraint kind.
template <class F>
constexpr bool table_is_consistent() {
  using T = FamilyTable<F>;
  constexpr std::size_t kinds = std::variant_size_v<typename F::Constraint::Node>;
  return T::tags.size() == T::field_count + kinds && T::edn_keys.size() == kinds &&
         (T::field_count == 0 || T::field_count == 3);
}

template <class F>
PResult<FamilyPredicate<F>> family_predicate_body(std::size_t tag, Cursor& c) {
  using T = FamilyTable<F>;
  using C = typename F::Constraint;
  static_assert(table_is_consistent<F>());
  FamilyPredicate<F> p;
  p.tag = tag;
  if (tag < T::field_count) {
    auto v = tag == 0 ? charge(c) : optional_value(c);
    if (!v) return std::unexpected(std::move(v.error()));
    p.value = std::move(*v);
    return p;
  }
  PResult<C> e = with_alternative<typename C::Node, PResult<C>>(
      tag - T::field_count, soft_syntax(),
      [&]<class Alt>(std::type_identity<Alt>) { return constraint_alt_body<C, Alt>(c); });
  if (!e) return std::unexpected(std::move(e.error()));
  p.constraint = std::move(*e);
  return p;
}

template <class F>
ParseError family_duplicate(std::size_t tag) {
  return FamilyTable<F>::duplicate(std::string(FamilyTable<F>::tags[tag]));
}

// Adds a constraint; one whose key is already held (whatever its value) is
// a duplicate of the predicate's tag.
template <class F, class Set>
PResult<void> add_family_constraint(Set& set, typename F::Constraint&& e, std::size_t tag) {
  const auto k = ir::key(e);
  for (const auto& held : set)
    if (ir::key(held) == k) return hard_fail(family_duplicate<F>(tag));
  set.set(std::move(e));
  return {};
}

template <class F>
PResult<void> apply_value_predicate(typename F::Form& form, FamilyPredicate<F>&& p) {
  using T = FamilyTable<F>;
  if constexpr (T::field_count > 0) {
    using Component = UnpairedElectronsPredicate::Component;
    if (p.tag == 0) {
      if (!ir::is_undetermined(form.charge)) return hard_fail(family_duplicate<F>(0));
      form.charge = std::move(p.value);
      return {};
    }
    if (p.tag < T::field_count)
      return apply_unpaired_electrons_predicate(
          form.unpaired_electrons, {p.tag == 1 ? Component::Count : Component::Multiplicity, std::move(p.value)},
          T::duplicate);
  }
  return add_family_constraint<F>(form.constraints, std::move(*p.constraint), p.tag);
}

template <class F>
PResult<void> apply_update_predicate(typename F::Update& u, FamilyPredicate<F>&& p) {
  using T = FamilyTable<F>;
  if constexpr (T::field_count > 0) {
    if (p.tag < T::field_count) {
      std::optional<ir::NumForm>& slot = p.tag == 0   ? u.charge
                                         : p.tag == 1 ? u.unpaired_electrons.count
                                                      : u.unpaired_electrons.multiplicity;
      if (slot) return hard_fail(family_duplicate<F>(p.tag));
      slot = std::move(p.value);
      return {};
    }
  }
  return add_family_constraint<F>(u.constraints, std::move(*p.constraint), p.tag);
}

template <class F>
std::expected<EntityDsl<F>, ParseError> parse_entity(std::string_view text) {
  using T = FamilyTable<F>;
  Cursor c(text);
  c.skip_ws();
  auto head = T::head(c);
  if (!head) return std::unexpected(stopped_at(std::move(head.error().error), c).found_in(text));
  EntityDsl<F> out;
  T::head_of(out.form) = std::move(*head);
  c.skip_ws();
  auto r = entity_predicates<FamilyPredicate<F>>(
      c, T::tags, T::unknown, &family_predicate_body<F>,
      [&](FamilyPredicate<F>&& p) { return apply_value_predicate<F>(out.form, std::move(p)); }, LoneByte::Syntax);
  if (!r) return std::unexpected(std::move(r.error()).found_in(text));
  return out;
}

template <class F>
std::expected<EntityUpdateDsl<F>, ParseError> parse_entity_update(std::string_view text) {
  using T = FamilyTable<F>;
  Cursor c(text);
  c.skip_ws();
  auto head = T::update_head(c);
  if (!head) return std::unexpected(stopped_at(std::move(head.error().error), c).found_in(text));
  EntityUpdateDsl<F> out;
  T::update_head_of(out.update) = std::move(*head);
  c.skip_ws();
  auto r = entity_predicates<FamilyPredicate<F>>(
      c, T::tags, T::unknown, &family_predicate_body<F>,
      [&](FamilyPredicate<F>&& p) { return apply_update_predicate<F>(out.update, std::move(p)); }, LoneByte::Syntax);
  if (!r) return std::unexpected(std::move(r.error()).found_in(text));
  return out;
}

// One constraint entry: an undetermined one writes nothing in a value and its
// tag (with the ring size) and "*" in an update.
template <class F>
void fmt_family_constraint(std::string& out, const typename F::Constraint& e, bool update) {
  using T = FamilyTable<F>;
  const std::string_view tag = T::tags[T::field_count + e.node().index()];
  std::visit(
      [&](const auto& alt) {
        using V = std::remove_cvref_t<decltype(alt.value)>;
        if (ir::is_undetermined(alt.value)) {
          if (!update) return;
          out += tag;
          if constexpr (std::is_same_v<V, ir::RingMembershipForm>) {
            if (auto size = alt.value.scope.size_value()) out += fmt::format("({})", *size);
          }
          out += '*';
          return;
        }
        if constexpr (std::is_same_v<V, ir::BooleanForm>) {
          out += tag;
          if (alt.value.lit_value() == std::optional<bool>(false)) out += '!';
        } else if constexpr (std::is_same_v<V, ir::RingMembershipForm>) {
          fmt_ring_membership(out, alt.value);
        } else if constexpr (std::is_same_v<V, ir::CisTransStereoForm>) {
          out += tag;
          fmt_cis_trans_stereo_config(out, alt.value);
        } else {
          fmt_num_field(out, tag, alt.value);
        }
      },
      e.node());
}

template <class F>
void fmt_entity(std::string& out, const typename F::Form& value) {
  using T = FamilyTable<F>;
  T::fmt_head(out, T::head_of(value));
  if constexpr (T::field_count > 0) {
    fmt_charge(out, value.charge);
    fmt_unpaired_electrons(out, value.unpaired_electrons);
  }
  for (const auto& e : value.constraints) fmt_family_constraint<F>(out, e, false);
}

template <class F>
void fmt_entity_update(std::string& out, const typename F::Update& u) {
  using T = FamilyTable<F>;
  if (const auto& head = T::update_head_of(u)) T::fmt_head(out, *head);
  if constexpr (T::field_count > 0) {
    if (u.charge) {
      if (ir::is_undetermined(*u.charge))
        out += "#c*";
      else
        fmt_charge(out, *u.charge);
    }
    if (u.unpaired_electrons.count) fmt_update_value_field(out, "#u", *u.unpaired_electrons.count);
    if (u.unpaired_electrons.multiplicity) fmt_update_value_field(out, "#s", *u.unpaired_electrons.multiplicity);
  }
  for (const auto& e : u.constraints) fmt_family_constraint<F>(out, e, true);
}

// --- Constraint maps --------------------------------------------------------

template <class C, class Alt>
std::expected<C, edn::DeError> constraint_alt_from_edn(const edn::Edn& v) {
  using V = std::remove_cvref_t<decltype(std::declval<Alt>().value)>;
  using Dsl = std::conditional_t<
      std::is_same_v<V, ir::BooleanForm>, BooleanDsl,
      std::conditional_t<std::is_same_v<V, ir::RingMembershipForm>, RingMembershipDsl,
                         std::conditional_t<std::is_same_v<V, ir::CisTransStereoForm>, CisTransStereoDsl, NumDsl>>>;
  auto r = edn::FromEdn<Dsl>::from_edn(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return C(Alt{std::move(r->form)});
}

template <class C, class Alt>
std::expected<C, edn::EdnError> read_constraint_alt(edn::EdnStreamDeserializer& reader) {
  using V = std::remove_cvref_t<decltype(std::declval<Alt>().value)>;
  auto wrap = [](auto r) -> std::expected<C, edn::EdnError> {
    if (!r) return std::unexpected(std::move(r.error()));
    return C(Alt{std::move(r->form)});
  };
  if constexpr (std::is_same_v<V, ir::BooleanForm>)
    return wrap(read_boolean_dsl(reader));
  else if constexpr (std::is_same_v<V, ir::RingMembershipForm>)
    return wrap(read_ring_membership_dsl(reader));
  else if constexpr (std::is_same_v<V, ir::CisTransStereoForm>)
    return wrap(read_cis_trans_stereo_dsl(reader));
  else
    return wrap(read_num_dsl(reader));
}

template <class F>
std::optional<std::size_t> constraint_kind_of_key(std::string_view name) {
  const auto& keys = FamilyTable<F>::edn_keys;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == name) return i;
  return std::nullopt;
}

template <class F>
std::expected<EntityConstraintDsl<F>, edn::DeError> entity_constraint_from_edn(const edn::Edn& v) {
  using T = FamilyTable<F>;
  using C = typename F::Constraint;
  using edn::DeError;
  using Rule = ConstraintMapWords::SizeRule;
  constexpr const ConstraintMapWords& w = T::words;
  const auto* m = v.get_if<edn::EdnMap>();
  if (!m)
    return std::unexpected(
        DeError(DeError::TypeMismatch{w.not_map, v.kind_name(), w.not_map_at_path ? path_of(w.path) : edn::DePath{}}));
  if (m->size() != 1) {
    switch (w.size_rule) {
      case Rule::Mismatch: return std::unexpected(DeError(DeError::TypeMismatch{w.not_map, v.kind_name(), {}}));
      case Rule::Count:
        return std::unexpected(
            DeError(DeError::Custom{fmt::format("{} must have exactly one key, got {}", w.path, m->size())}));
      case Rule::EmptyOrMany: return std::unexpected(DeError(DeError::Custom{m->size() == 0 ? w.empty : w.many}));
    }
  }
  const auto& [key, value] = *m->begin();
  const auto* kw = key.get_if<edn::EdnKeyword>();
  if (!kw) return std::unexpected(DeError(DeError::TypeMismatch{w.key_expected, key.kind_name(), path_of(w.path)}));
  const auto kind = constraint_kind_of_key<F>(kw->name());
  if (!kind) {
    if (w.unknown_key)
      return std::unexpected(DeError(DeError::Custom{fmt::format(fmt::runtime(w.unknown_key), kw->name())}));
    return std::unexpected(DeError(DeError::UnknownField{std::string(kw->name()), path_of(w.path)}));
  }
  auto r = with_alternative<typename C::Node, std::expected<C, DeError>>(
      *kind, std::unexpected(DeError(DeError::Custom{"unreachable"})),
      [&]<class Alt>(std::type_identity<Alt>) { return constraint_alt_from_edn<C, Alt>(value); });
  if (!r) return std::unexpected(std::move(r.error()));
  return EntityConstraintDsl<F>{std::move(*r)};
}

template <class F>
edn::Edn entity_constraint_to_edn(const EntityConstraintDsl<F>& v) {
  using T = FamilyTable<F>;
  const std::string_view key = T::edn_keys[v.form.node().index()];
  edn::Edn value = std::visit(
      [](const auto& alt) -> edn::Edn {
        using V = std::remove_cvref_t<decltype(alt.value)>;
        if constexpr (std::is_same_v<V, ir::BooleanForm>)
          return edn::ToEdn<BooleanDsl>::to_edn(BooleanDsl{alt.value});
        else if constexpr (std::is_same_v<V, ir::RingMembershipForm>)
          return edn::ToEdn<RingMembershipDsl>::to_edn(RingMembershipDsl{alt.value});
        else if constexpr (std::is_same_v<V, ir::CisTransStereoForm>)
          return edn::ToEdn<CisTransStereoDsl>::to_edn(CisTransStereoDsl::from_ir(alt.value));
        else
          return edn::ToEdn<NumDsl>::to_edn(NumDsl{alt.value});
      },
      v.form.node());
  return single_key_map(key, std::move(value));
}

template <class F>
std::expected<EntityConstraintDsl<F>, edn::EdnError> read_entity_constraint_dsl(edn::EdnStreamDeserializer& reader) {
  using T = FamilyTable<F>;
  using C = typename F::Constraint;
  using edn::DeError;
  using edn::EdnError;
  constexpr const ConstraintMapWords& w = T::words;
  auto fail = [](DeError e) { return std::unexpected(EdnError(std::move(e))); };
  if constexpr (w.peek) {
    auto next = reader.peek();
    if (!next) return std::unexpected(EdnError(std::move(next.error())));
    if (*next < 0) return fail(eof_err(reader));
    if (*next != '{') {
      const char* got = "token";
      if (*next == '"')
        got = "string";
      else if (*next == ':')
        got = "keyword";
      else if (*next == '+' || *next == '-' || (*next >= '0' && *next <= '9'))
        got = "number";
      else if (*next == '[')
        got = "vector";
      return fail(DeError::TypeMismatch{w.not_map, got, path_of(w.path)});
    }
  }
  auto key = read_single_key_map_header(reader);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto kind = constraint_kind_of_key<F>(*key);
  if (!kind) return fail(DeError::UnknownField{std::move(*key), path_of(w.path)});
  auto r = with_alternative<typename C::Node, std::expected<C, EdnError>>(
      *kind, std::unexpected(EdnError(DeError(DeError::Custom{"unreachable"}))),
      [&]<class Alt>(std::type_identity<Alt>) { return read_constraint_alt<C, Alt>(reader); });
  if (!r) return std::unexpected(std::move(r.error()));
  if (auto c = consume_single_key_map_close(reader, w.path); !c) return std::unexpected(std::move(c.error()));
  return EntityConstraintDsl<F>{std::move(*r)};
}

// --- Value and update faces -------------------------------------------------

template <class F>
std::expected<EntityDsl<F>, edn::DeError> entity_from_edn(const edn::Edn& v) {
  using T = FamilyTable<F>;
  using edn::DeError;
  auto parsed = [&](std::string_view text) -> std::expected<EntityDsl<F>, DeError> {
    // Documents repeat a few texts many times: as the stream readers do, the
    // latest parsed texts are kept per thread (and family) and copied.
    thread_local RecentParses<EntityDsl<F>> recent;
    if (const auto* hit = recent.find(text)) return *hit;
    auto r = parse_entity<F>(text);
    if (!r) return std::unexpected(DeError::subgrammar(T::value_label, r.error()));
    recent.remember(text, *r);
    return std::move(*r);
  };
  if (const auto* s = v.get_if<edn::EdnString>()) return parsed(s->text.str());
  if (const auto* k = v.get_if<edn::EdnKeyword>(); k && !T::keywords.empty()) {
    for (const auto& [name, text] : T::keywords)
      if (name == k->name()) return parsed(text);
    return std::unexpected(DeError(DeError::Custom{fmt::format("{}{}", T::unknown_keyword, k->name())}));
  }
  return std::unexpected(DeError(DeError::TypeMismatch{T::edn_expected, v.kind_name(), {}}));
}

template <class F>
edn::Edn entity_to_edn(const EntityDsl<F>& v) {
  if constexpr (!FamilyTable<F>::keywords.empty()) {
    if (auto k = FamilyTable<F>::keyword_of(v.form)) return edn::Edn::keyword(*k);
  }
  return edn::Edn::string(std::string_view(fmt_entity<F>(v.form)));
}

template <class F>
std::expected<EntityUpdateDsl<F>, edn::DeError> entity_update_from_edn(const edn::Edn& v) {
  using edn::DeError;
  const auto* s = v.get_if<edn::EdnString>();
  if (!s) return std::unexpected(DeError(DeError::TypeMismatch{"string", v.kind_name(), {}}));
  auto r = parse_entity_update<F>(s->text.str());
  if (!r) return std::unexpected(DeError::subgrammar(FamilyTable<F>::update_label, r.error()));
  return std::move(*r);
}

// The charge and unpaired electrons of a bond, an aromatic system or a
// multicenter bond, completed or trimmed.
template <class Form, class Defaults>
void raise_charge_and_spin(Form& form, const Defaults& d) {
  if (!d.charge_open && ir::is_undetermined(form.charge)) form.charge = ir::NumForm::lit(0);
  raise_unpaired_electrons(form.unpaired_electrons, d.unpaired_count, d.unpaired_multiplicity_open);
}

template <class Form, class Defaults>
void lower_charge_and_spin(Form& form, const Defaults& d) {
  if (!d.charge_open && form.charge.as_lit() == std::optional<std::int64_t>(0))
    form.charge = ir::NumForm::undetermined();
  lower_unpaired_electrons(form.unpaired_electrons, d.unpaired_count, d.unpaired_multiplicity_open);
}

template <class F>
EntityDsl<F> EntityDsl<F>::from_ir(const typename F::Form& form, const typename F::Defaults& defaults) {
  EntityDsl out{form};
  FamilyTable<F>::lower(out.form, defaults);
  return out;
}

}  // namespace vesk::notation

namespace vesk::edn {

template <class F>
std::expected<notation::EntityDsl<F>, DeError> FromEdn<notation::EntityDsl<F>>::from_edn(const Edn& v) {
  return notation::entity_from_edn<F>(v);
}
template <class F>
Edn ToEdn<notation::EntityDsl<F>>::to_edn(const notation::EntityDsl<F>& v) {
  return notation::entity_to_edn<F>(v);
}
template <class F>
std::expected<notation::EntityUpdateDsl<F>, DeError> FromEdn<notation::EntityUpdateDsl<F>>::from_edn(const Edn& v) {
  return notation::entity_update_from_edn<F>(v);
}
template <class F>
Edn ToEdn<notation::EntityUpdateDsl<F>>::to_edn(const notation::EntityUpdateDsl<F>& v) {
  return Edn::string(std::string_view(notation::fmt_entity_update<F>(v.update)));
}
template <class F>
std::expected<notation::EntityConstraintDsl<F>, DeError> FromEdn<notation::EntityConstraintDsl<F>>::from_edn(
    const Edn& v) {
  return notation::entity_constraint_from_edn<F>(v);
}
template <class F>
Edn ToEdn<notation::EntityConstraintDsl<F>>::to_edn(const notation::EntityConstraintDsl<F>& v) {
  return notation::entity_constraint_to_edn<F>(v);
}

}  // namespace vesk::edn

// The whole set of templates of one family.
#define VESK_NOTATION_INSTANTIATE_ENTITY(F)                                                                         \
  template struct vesk::notation::EntityDsl<F>;                                                                     \
  template std::expected<vesk::notation::EntityDsl<F>, vesk::notation::ParseError> vesk::notation::parse_entity<F>( \
      std::string_view);                                                                                            \
  template std::expected<vesk::notation::EntityUpdateDsl<F>, vesk::notation::ParseError>                            \
      vesk::notation::parse_entity_update<F>(std::string_view);                                                     \
  template void vesk::notation::fmt_entity<F>(std::string&, const F::Form&);                                        \
  template void vesk::notation::fmt_entity_update<F>(std::string&, const F::Update&);                               \
  template std::expected<vesk::notation::EntityConstraintDsl<F>, vesk::edn::EdnError>                               \
  vesk::notation::read_entity_constraint_dsl<F>(vesk::edn::EdnStreamDeserializer&);                                 \
  template struct vesk::edn::FromEdn<vesk::notation::EntityDsl<F>>;                                                 \
  template struct vesk::edn::ToEdn<vesk::notation::EntityDsl<F>>;                                                   \
  template struct vesk::edn::FromEdn<vesk::notation::EntityUpdateDsl<F>>;                                           \
  template struct vesk::edn::ToEdn<vesk::notation::EntityUpdateDsl<F>>;                                             \
  template struct vesk::edn::FromEdn<vesk::notation::EntityConstraintDsl<F>>;                                       \
  template struct vesk::edn::ToEdn<vesk::notation::EntityConstraintDsl<F>>;
