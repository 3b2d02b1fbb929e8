/*
 * Reads and writes constraints that relate one subject ref to an operand, in the form {key
 * [subject operand]}. A key's position in RELATIONAL_KEYS is also the index of its alternative in
 * R::Node, and that one number drives everything: relational_key_index finds it, the kParse and
 * kRead tables turn it into the function for that alternative, and to_edn goes back from the
 * alternative's index to the key. Within an alternative, the operand type selects at compile time
 * how the second element is handled. The value path and the stream path accept the same form but
 * can report different errors first.
 */
#include "vesk/notation/relational.hpp"

#include <fmt/format.h>

#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/edn_utils.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;
using edn::EdnError;
using edn::EdnMap;
using edn::EdnStreamDeserializer;
using R = RelationalConstraintDsl;

namespace {

// Zero-based position of the alternative whose operand parse_alt builds as AtomRefEnds. Inserting
// or moving an alternative ahead of it shifts the position, and this number has to follow.
constexpr std::size_t kEndsIndex = 18;
// The pair readers below take no key or pass none on, so these two constants supply the name shown
// in their errors.
constexpr std::string_view kEndsSatisfyKey = "noncovalent-bond-ends-satisfy";
constexpr std::string_view kEndsKey = "noncovalent-bond-ends";

// The value reader of a reference type.
template <class Ref>
std::expected<Ref, DeError> parse_any_ref(const Edn& v) {
  return edn::FromEdn<Ref>::from_edn(v);
}

// Selects the value reader by operand type; a type not listed is read as a single ref. AtomRefEnds
// has no branch, because parse_alt handles that operand itself and does not come here for it.
template <class Operand>
std::expected<Operand, DeError> parse_operand(const Edn& v, std::string_view key) {
  if constexpr (std::is_same_v<Operand, AtomRefList>) {
    return parse_atom_refs(v, key);
  } else if constexpr (std::is_same_v<Operand, AtomPredicate>) {
    auto c = edn::FromEdn<AtomConstraintDsl>::from_edn(v);
    if (!c) return std::unexpected(std::move(c.error()));
    // The constraint is moved into the AtomPredicate wrapper, which operand_edn opens again with
    // `*`.
    return AtomPredicate(std::move(*c));
  } else if constexpr (std::is_same_v<Operand, AtomPredicates>) {
    return parse_atom_constraint_pair(v);
  } else {
    return parse_any_ref<Operand>(v);
  }
}

// The stream twin of parse_operand. It does have a branch for AtomRefEnds, since read_alt treats
// all alternatives alike.
template <class Operand>
std::expected<Operand, EdnError> read_operand(EdnStreamDeserializer& r) {
  if constexpr (std::is_same_v<Operand, AtomRefList>) {
    return read_vec(r, [](EdnStreamDeserializer& s) { return read_atom_ref(s); });
  } else if constexpr (std::is_same_v<Operand, AtomPredicate>) {
    auto c = read_atom_constraint_dsl(r);
    if (!c) return std::unexpected(std::move(c.error()));
    return AtomPredicate(std::move(*c));
  } else if constexpr (std::is_same_v<Operand, AtomPredicates>) {
    return read_atom_constraint_pair(r);
  } else if constexpr (std::is_same_v<Operand, AtomRefEnds>) {
    return read_atom_ref_pair(r);
  } else {
    return read_any_ref<Operand>(r);
  }
}

// Must mirror both readers: lists and pairs become vectors in their stored order, and any other
// operand is written as a ref. A pair always gives exactly two elements, which the readers insist
// on.
template <class Operand>
Edn operand_edn(const Operand& o) {
  if constexpr (std::is_same_v<Operand, AtomRefList>) {
    std::vector<Edn> items;
    items.reserve(o.size());
    for (const auto& a : o) items.push_back(edn::ToEdn<AtomRef>::to_edn(a));
    return Edn::vector(std::move(items));
  } else if constexpr (std::is_same_v<Operand, AtomPredicate>) {
    return edn::ToEdn<AtomConstraintDsl>::to_edn(*o);
  } else if constexpr (std::is_same_v<Operand, AtomPredicates>) {
    std::vector<Edn> items;
    items.push_back(edn::ToEdn<AtomConstraintDsl>::to_edn(*o[0]));
    items.push_back(edn::ToEdn<AtomConstraintDsl>::to_edn(*o[1]));
    return Edn::vector(std::move(items));
  } else if constexpr (std::is_same_v<Operand, AtomRefEnds>) {
    std::vector<Edn> items;
    items.push_back(edn::ToEdn<AtomRef>::to_edn(o[0]));
    items.push_back(edn::ToEdn<AtomRef>::to_edn(o[1]));
    return Edn::vector(std::move(items));
  } else {
    return edn::ToEdn<Operand>::to_edn(o);
  }
}

template <std::size_t I>
using Alt = std::variant_alternative_t<I, R::Node>;

// The value reader of alternative I. parse_pair has settled that there are two elements before
// either is read, so a vector of the wrong length is reported ahead of a bad subject.
template <std::size_t I>
std::expected<R, DeError> parse_alt(const Edn& value, std::string_view key) {
  using A = Alt<I>;
  using Subject = typename A::SubjectType;
  auto p = parse_pair(value, key);
  if (!p) return std::unexpected(std::move(p.error()));
  if constexpr (I == kEndsIndex) {
    // The ends are checked before the subject is read.
    auto ends = parse_pair(*p->second, key);
    // With a bad subject and three ends, the error is "expected 2 elements, got 3" and the subject
    // is not looked at. read_alt goes in document order and fails on the subject.
    if (!ends) return std::unexpected(std::move(ends.error()));
    auto subject = parse_any_ref<Subject>(*p->first);
    if (!subject) return std::unexpected(std::move(subject.error()));
    auto first = parse_atom_ref(*ends->first);
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = parse_atom_ref(*ends->second);
    if (!second) return std::unexpected(std::move(second.error()));
    return R{A{std::move(*subject), AtomRefEnds{std::move(*first), std::move(*second)}}};
  } else {
    auto subject = parse_any_ref<Subject>(*p->first);
    if (!subject) return std::unexpected(std::move(subject.error()));
    auto operand = parse_operand<typename A::OperandType>(*p->second, key);
    if (!operand) return std::unexpected(std::move(operand.error()));
    return R{A{std::move(*subject), std::move(*operand)}};
  }
}

// The stream reader of alternative I: bracket, subject, operand, bracket, strictly in that order,
// because a stream cannot look ahead to count the elements.
template <std::size_t I>
std::expected<R, EdnError> read_alt(EdnStreamDeserializer& reader, std::string_view key) {
  using A = Alt<I>;
  if (auto o = reader.consume_byte('['); !o) return std::unexpected(EdnError(std::move(o.error())));
  auto subject = read_any_ref<typename A::SubjectType>(reader);
  if (!subject) return std::unexpected(std::move(subject.error()));
  auto operand = read_operand<typename A::OperandType>(reader);
  if (!operand) return std::unexpected(std::move(operand.error()));
  auto close = reader.try_consume_byte(']');
  if (!close) return std::unexpected(EdnError(std::move(close.error())));
  // Reached when something other than the closing bracket follows the operand, such as a third
  // element. The message has no count, as the rest of the vector has not been read.
  if (!*close) return std::unexpected(EdnError(DeError::Custom{fmt::format("{}: expected 2 elements", key)}));
  return R{A{std::move(*subject), std::move(*operand)}};
}

using ParseFn = std::expected<R, DeError> (*)(const Edn&, std::string_view);
using ReadFn = std::expected<R, EdnError> (*)(EdnStreamDeserializer&, std::string_view);

// Expands the indices in order, so element i of the array is parse_alt<i>. read_table does the
// same for the stream readers.
template <std::size_t... I>
constexpr std::array<ParseFn, sizeof...(I)> parse_table(std::index_sequence<I...>) {
  return {&parse_alt<I>...};
}
template <std::size_t... I>
constexpr std::array<ReadFn, sizeof...(I)> read_table(std::index_sequence<I...>) {
  return {&read_alt<I>...};
}
// Both tables have one entry per key. More keys than variant alternatives would not compile, but
// keys in a different order from the alternatives would compile and pair a key with the wrong
// reader.
constexpr auto kParse = parse_table(std::make_index_sequence<RELATIONAL_KEYS.size()>());
constexpr auto kRead = read_table(std::make_index_sequence<RELATIONAL_KEYS.size()>());

// Closes a two-element operand vector after its second element.
std::expected<void, EdnError> close_pair(EdnStreamDeserializer& reader, std::string_view key) {
  auto close = reader.try_consume_byte(']');
  if (!close) return std::unexpected(EdnError(std::move(close.error())));
  if (!*close) return std::unexpected(EdnError(DeError::Custom{fmt::format("{}: expected 2 elements", key)}));
  return {};
}

}  // namespace

// The position found here is used unchecked as a subscript into RELATIONAL_KEYS, kParse and kRead,
// which have equal length. For example, position 18 leads to parse_alt<18> and read_alt<18>.
std::optional<std::size_t> relational_key_index(std::string_view key) {
  for (std::size_t i = 0; i < RELATIONAL_KEYS.size(); ++i)
    if (RELATIONAL_KEYS[i] == key) return i;
  return std::nullopt;
}

// Returns pointers into `value`, not copies, so the result is good only while `value` stays alive
// and unchanged.
std::expected<std::pair<const Edn*, const Edn*>, DeError> parse_pair(const Edn& value, std::string_view key) {
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec) return std::unexpected(DeError(DeError::TypeMismatch{"2-element vector", value.kind_name(), path_of(key)}));
  if (vec->items.size() != 2)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("{}: expected 2 elements, got {}", key, vec->items.size())}));
  return std::pair(&vec->items[0], &vec->items[1]);
}

std::expected<AtomRefList, DeError> parse_atom_refs(const Edn& value, std::string_view key) {
  // The kind is tested here so that the error can carry the key as its path. No minimum length is
  // imposed; an empty vector is let through.
  if (!value.get_if<edn::EdnVector>())
    return std::unexpected(DeError(DeError::TypeMismatch{"vector of atom refs", value.kind_name(), path_of(key)}));
  return parse_vec(value, key, [](const Edn& e) { return parse_atom_ref(e); });
}

// The first constraint is read before the second, so the first failure wins; the order is kept as
// the order of the two ends.
std::expected<AtomPredicates, DeError> parse_atom_constraint_pair(const Edn& value) {
  auto p = parse_pair(value, kEndsSatisfyKey);
  if (!p) return std::unexpected(std::move(p.error()));
  auto first = edn::FromEdn<AtomConstraintDsl>::from_edn(*p->first);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = edn::FromEdn<AtomConstraintDsl>::from_edn(*p->second);
  if (!second) return std::unexpected(std::move(second.error()));
  return AtomPredicates{AtomPredicate(std::move(*first)), AtomPredicate(std::move(*second))};
}

std::expected<RelationalConstraintDsl, DeError> parse_payload(std::string_view key, const Edn& value) {
  const auto i = relational_key_index(key);
  if (!i) return std::unexpected(DeError(DeError::UnknownField{std::string(key), path_of("relational-constraint")}));
  // Passes the table's own string, equal to `key`, so that later error messages do not depend on
  // the caller's text.
  return kParse[*i](value, RELATIONAL_KEYS[*i]);
}

// Expects the reader at the value after `key`. An unknown key stops here, where parse_payload
// returns UnknownField, so callers must have checked the key with relational_key_index or an equal
// test.
std::expected<RelationalConstraintDsl, EdnError> read_relational_constraint_dsl(EdnStreamDeserializer& reader,
                                                                                std::string_view key) {
  const auto i = relational_key_index(key);
  if (!i) stopf("read_relational_constraint_dsl called with non-relational key {}", key);
  return kRead[*i](reader, RELATIONAL_KEYS[*i]);
}

// Reads [a b] and keeps the order. The length can be judged only after the second ref, by whether
// the bracket closes there.
std::expected<AtomRefEnds, EdnError> read_atom_ref_pair(EdnStreamDeserializer& reader) {
  if (auto o = reader.consume_byte('['); !o) return std::unexpected(EdnError(std::move(o.error())));
  auto first = read_atom_ref(reader);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = read_atom_ref(reader);
  if (!second) return std::unexpected(std::move(second.error()));
  if (auto c = close_pair(reader, kEndsKey); !c) return std::unexpected(std::move(c.error()));
  return AtomRefEnds{std::move(*first), std::move(*second)};
}

// Same steps as read_atom_ref_pair, with a full atom constraint in each place.
std::expected<AtomPredicates, EdnError> read_atom_constraint_pair(EdnStreamDeserializer& reader) {
  if (auto o = reader.consume_byte('['); !o) return std::unexpected(EdnError(std::move(o.error())));
  auto first = read_atom_constraint_dsl(reader);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = read_atom_constraint_dsl(reader);
  if (!second) return std::unexpected(std::move(second.error()));
  if (auto c = close_pair(reader, kEndsSatisfyKey); !c) return std::unexpected(std::move(c.error()));
  return AtomPredicates{AtomPredicate(std::move(*first)), AtomPredicate(std::move(*second))};
}

}  // namespace vesk::notation

namespace vesk::edn {

using namespace notation;

// Checks the outer map only: one entry, keyword key. Everything about the key's name and its value
// is left to parse_payload.
std::expected<RelationalConstraintDsl, DeError> FromEdn<RelationalConstraintDsl>::from_edn(const Edn& v) {
  const auto* map = v.get_if<EdnMap>();
  if (!map)
    return std::unexpected(DeError(DeError::TypeMismatch{"relational-constraint single-key map", v.kind_name(), {}}));
  if (map->size() != 1)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("relational-constraint must have exactly one key, got {}", map->size())}));
  const auto& [key, value] = map->entries().front();
  const auto* kw = key.get_if<EdnKeyword>();
  if (!kw)
    return std::unexpected(
        DeError(DeError::TypeMismatch{"keyword key", key.kind_name(), path_of("relational-constraint")}));
  return parse_payload(kw->name(), value);
}

// The key comes from A::index, which must equal the alternative's position in the variant. Were
// they to differ, the text would be read back as another alternative.
Edn ToEdn<RelationalConstraintDsl>::to_edn(const RelationalConstraintDsl& v) {
  return std::visit(
      [&](const auto& x) {
        using A = std::remove_cvref_t<decltype(x)>;
        std::vector<Edn> items;
        items.reserve(2);
        // Subject first, then operand: the readers tell the two apart by position alone.
        items.push_back(ToEdn<typename A::SubjectType>::to_edn(x.subject));
        items.push_back(operand_edn(x.operand));
        return single_key_map(RELATIONAL_KEYS[A::index], Edn::vector(std::move(items)));
      },
      v.node);
}

}  // namespace vesk::edn
