/*
 * Reads and writes atom constraints as one-entry EDN maps. Two routes do the reading: the FromEdn
 * structs walk a finished Edn tree and report a DeError, while the read functions take the same
 * values straight from a stream and report an EdnError. On both, the map key selects a Kind and
 * the Kind selects how the value is read: four kinds have a reader of their own, the others hold a
 * number. The ToEdn structs go the other way. The routes share the key and word tables but not
 * their control flow, so a syntax change must be made in both.
 */
#include "vesk/notation/atom_constraint.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/num.hpp"
#include "vesk/notation/stereo_values.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;
using edn::EdnError;
using edn::EdnKeyword;
using edn::EdnMap;
using ir::AtomConstraintFamily;
using ir::NumForm;
using Kind = AtomConstraintFamily::Kind;

namespace {

template <class T>
std::unexpected<EdnError> fail(T e) {
  return std::unexpected(EdnError(DeError(std::move(e))));
}

// Matches the key against the table by linear search. The index found is cast to Kind, so the
// table must list its keys in the order of the enumerators; the writer relies on the same order
// when it indexes the table by kind. An unknown name gives nothing, which the callers report as an
// unknown field.
std::optional<Kind> kind_of_key(std::string_view name) {
  for (std::size_t i = 0; i < atom_constraint_edn_keys.size(); ++i)
    if (atom_constraint_edn_keys[i] == name) return static_cast<Kind>(i);
  return std::nullopt;
}

// The constraint of a kind whose value is a number; nothing for the other kinds.
std::optional<ir::AtomConstraintForm> numeric_constraint(Kind kind, NumForm&& n) {
  using F = AtomConstraintFamily;
  switch (kind) {
    case Kind::Valence: return F::Valence{std::move(n)};
    case Kind::DonatedPairs: return F::DonatedPairs{std::move(n)};
    case Kind::AcceptedPairs: return F::AcceptedPairs{std::move(n)};
    case Kind::Degree: return F::Degree{std::move(n)};
    case Kind::TotalDegree: return F::TotalDegree{std::move(n)};
    case Kind::TotalValence: return F::TotalValence{std::move(n)};
    case Kind::RingDegree: return F::RingDegree{std::move(n)};
    case Kind::RingValence: return F::RingValence{std::move(n)};
    case Kind::TotalHydrogens: return F::TotalHydrogens{std::move(n)};
    // The four kinds with structured values end here. Both readers dereference the result
    // unchecked after handling those four themselves, so a new kind needs a case either here or in
    // both of their switches.
    default: return std::nullopt;
  }
}

// The words of the aromatic and multicenter values.
struct ValenceWords {
  const char* absent;    // "not-aromatic"
  const char* present;   // "aromatic"
  const char* what;      // "aromatic-valence"
  const char* expected;  // ":undetermined / :not-aromatic / {:aromatic <value>}"
};
// The words and the Form type are passed separately, so each caller must pair them itself:
// kAromatic with AromaticValenceForm, kMulticenter with MulticenterValenceForm. A mixed pair would
// still compile.
constexpr ValenceWords kAromatic{"not-aromatic", "aromatic", "aromatic-valence",
                                 ":undetermined / :not-aromatic / {:aromatic <value>}"};
constexpr ValenceWords kMulticenter{"not-multicenter", "multicenter", "multicenter-valence",
                                    ":undetermined / :not-multicenter / {:multicenter <value>}"};

// Takes a keyword or a one-entry map. Whatever fits neither branch falls through to the mismatch
// at the end: an unknown keyword, an empty map, a map with two entries or another kind of value.
// With kAromatic, a bare :aromatic is such a case, because the present form needs its value.
template <class Form>
std::expected<Form, DeError> valence_from_edn(const Edn& v, const ValenceWords& w) {
  if (const auto* k = v.get_if<EdnKeyword>()) {
    if (k->name() == "undetermined") return Form::undetermined();
    if (k->name() == w.absent) return Form::absent();
  } else if (const auto* m = v.get_if<EdnMap>(); m && m->size() == 1) {
    const auto& [key, value] = *m->begin();
    const auto* kw = key.get_if<EdnKeyword>();
    if (!kw) return std::unexpected(DeError(DeError::TypeMismatch{"keyword key", key.kind_name(), {}}));
    if (kw->name() != w.present)
      return std::unexpected(DeError(DeError::UnknownField{std::string(kw->name()), path_of(w.what)}));
    auto n = edn::FromEdn<NumDsl>::from_edn(value);
    if (!n) return std::unexpected(std::move(n.error()));
    return Form::present(std::move(n->form));
  }
  return std::unexpected(DeError(DeError::TypeMismatch{w.expected, v.kind_name(), {}}));
}

template <class Form>
Edn valence_to_edn(const Form& f, const ValenceWords& w) {
  switch (f.kind()) {
    case Form::Kind::Undetermined: return Edn::keyword(std::string_view("undetermined"));
    case Form::Kind::Absent: return Edn::keyword(std::string_view(w.absent));
    // Only a present form has a count to write, so the dereference below is reached by this case
    // alone.
    case Form::Kind::Present: break;
  }
  return single_key_map(w.present, edn::ToEdn<NumDsl>::to_edn(NumDsl{*f.count()}));
}

// Streaming counterpart of valence_from_edn. It chooses the branch from the next byte, which peek
// leaves unread, so the keyword or header reader still sees the whole token.
template <class Form>
std::expected<Form, EdnError> read_valence(edn::EdnStreamDeserializer& reader, const ValenceWords& w) {
  auto next = reader.peek();
  if (!next) return std::unexpected(EdnError(std::move(next.error())));
  if (*next < 0) return fail(eof_err(reader));
  if (*next == ':') {
    auto k = reader.read_keyword_name();
    if (!k) return std::unexpected(EdnError(std::move(k.error())));
    if (*k == "undetermined") return Form::undetermined();
    if (*k == w.absent) return Form::absent();
    return fail(DeError::Custom{fmt::format("unknown {} keyword :{}", w.what, *k)});
  }
  if (*next == '{') {
    auto key = read_single_key_map_header(reader);
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key != w.present) return fail(unknown_field_at(*key, w.what, header_key_start(reader, *key)));
    auto n = read_num_dsl(reader);
    if (!n) return std::unexpected(std::move(n.error()));
    if (auto c = consume_single_key_map_close(reader, w.what); !c) return std::unexpected(std::move(c.error()));
    return Form::present(std::move(n->form));
  }
  // No value has been parsed at this point, so the kind in the error is told from the first byte
  // alone: -3 gives number, [1] gives vector, and true gives token.
  const char* got = "token";
  if (*next == '"')
    got = "string";
  else if (*next == '+' || *next == '-' || (*next >= '0' && *next <= '9'))
    got = "number";
  else if (*next == '[')
    got = "vector";
  return fail(DeError::TypeMismatch{w.expected, got, path_of(w.what)});
}

// Shared by both routes so that they report a bad size alike: 300 gives the text "300", the type
// u8 and the path ring-membership, size.
DeError ring_size_out_of_range(std::int64_t n) {
  return DeError::OutOfRange{std::to_string(n), "u8", edn::DePath{{"ring-membership", "size"}}};
}

}  // namespace

std::expected<AromaticValenceDsl, EdnError> read_aromatic_valence_dsl(edn::EdnStreamDeserializer& reader) {
  auto f = read_valence<ir::AromaticValenceForm>(reader, kAromatic);
  if (!f) return std::unexpected(std::move(f.error()));
  return AromaticValenceDsl{std::move(*f)};
}

std::expected<MulticenterValenceDsl, EdnError> read_multicenter_valence_dsl(edn::EdnStreamDeserializer& reader) {
  auto f = read_valence<ir::MulticenterValenceForm>(reader, kMulticenter);
  if (!f) return std::unexpected(std::move(f.error()));
  return MulticenterValenceDsl{std::move(*f)};
}

// The entries may come in either order. Optionals record which were seen, as a literal default
// could not be told from a value that was written.
std::expected<RingMembershipDsl, EdnError> read_ring_membership_dsl(edn::EdnStreamDeserializer& reader) {
  std::optional<NumForm> count;
  std::optional<std::uint8_t> size;
  auto r = read_map(reader, [&](std::string_view key, edn::EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
    if (key == "count") {
      auto n = read_num_dsl(s);
      if (!n) return std::unexpected(std::move(n.error()));
      count = std::move(n->form);
      return {};
    }
    if (key == "size") {
      auto n = s.read_i64();
      if (!n) return std::unexpected(EdnError(std::move(n.error())));
      // The check has to precede the cast to eight bits, which would turn 256 into 0 and accept it
      // as a size.
      if (*n < 0 || *n > 255) return std::unexpected(EdnError(ring_size_out_of_range(*n)));
      size = static_cast<std::uint8_t>(*n);
      return {};
    }
    return fail(DeError::UnknownField{std::string(key), path_of("ring-membership")});
  });
  if (!r) return std::unexpected(std::move(r.error()));
  // Can be tested only after the whole map has been read, since count may be its last entry.
  if (!count) return fail(DeError::Custom{"ring-membership missing :count"});
  // The test is whether a size was given, not whether it is nonzero: no size gives
  // RingScope::all(), while :size 0 becomes a scope of size 0.
  return RingMembershipDsl{{size ? ir::RingScope::size(*size) : ir::RingScope::all(), std::move(*count)}};
}

// Works in stream order: open the map and take the key, read the value with the reader for that
// kind, then close the map. The key must be resolved first, as the numeric kinds have values of
// the same form and cannot be told apart by them.
std::expected<AtomConstraintDsl, EdnError> read_atom_constraint_dsl(edn::EdnStreamDeserializer& reader) {
  using F = AtomConstraintFamily;
  auto key = read_single_key_map_header(reader);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto kind = kind_of_key(*key);
  if (!kind) return fail(unknown_field_at(*key, "atom-constraint", header_key_start(reader, *key)));
  // The lambda is called at once. Its returns leave only the lambda, so every kind that read its
  // value passes through the one closing step below instead of returning with the map still open.
  auto value = [&]() -> std::expected<ir::AtomConstraintForm, EdnError> {
    switch (*kind) {
      case Kind::AromaticValence: {
        auto v = read_aromatic_valence_dsl(reader);
        if (!v) return std::unexpected(std::move(v.error()));
        return ir::AtomConstraintForm(F::AromaticValence{std::move(v->form)});
      }
      case Kind::MulticenterValence: {
        auto v = read_multicenter_valence_dsl(reader);
        if (!v) return std::unexpected(std::move(v.error()));
        return ir::AtomConstraintForm(F::MulticenterValence{std::move(v->form)});
      }
      case Kind::TetrahedralStereo: {
        auto v = read_tetrahedral_stereo_dsl(reader);
        if (!v) return std::unexpected(std::move(v.error()));
        return ir::AtomConstraintForm(F::TetrahedralStereo{std::move(v->form)});
      }
      case Kind::RingMembership: {
        auto v = read_ring_membership_dsl(reader);
        if (!v) return std::unexpected(std::move(v.error()));
        return ir::AtomConstraintForm(F::RingMembership{std::move(v->form)});
      }
      default: break;
    }
    auto n = read_num_dsl(reader);
    if (!n) return std::unexpected(std::move(n.error()));
    return *numeric_constraint(*kind, std::move(n->form));
  }();
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto c = consume_single_key_map_close(reader, "atom-constraint"); !c)
    return std::unexpected(std::move(c.error()));
  return AtomConstraintDsl{std::move(*value)};
}

}  // namespace vesk::notation

namespace vesk::edn {

using namespace notation;

std::expected<AromaticValenceDsl, DeError> FromEdn<AromaticValenceDsl>::from_edn(const Edn& v) {
  auto f = valence_from_edn<ir::AromaticValenceForm>(v, kAromatic);
  if (!f) return std::unexpected(std::move(f.error()));
  return AromaticValenceDsl{std::move(*f)};
}
Edn ToEdn<AromaticValenceDsl>::to_edn(const AromaticValenceDsl& v) { return valence_to_edn(v.form, kAromatic); }

std::expected<MulticenterValenceDsl, DeError> FromEdn<MulticenterValenceDsl>::from_edn(const Edn& v) {
  auto f = valence_from_edn<ir::MulticenterValenceForm>(v, kMulticenter);
  if (!f) return std::unexpected(std::move(f.error()));
  return MulticenterValenceDsl{std::move(*f)};
}
Edn ToEdn<MulticenterValenceDsl>::to_edn(const MulticenterValenceDsl& v) {
  return valence_to_edn(v.form, kMulticenter);
}

// Tree counterpart of read_ring_membership_dsl, with the same rules for count, size and unknown
// keys. Here a key may be of any EDN kind, so one that is no keyword has to be turned away before
// its name is read.
std::expected<RingMembershipDsl, DeError> FromEdn<RingMembershipDsl>::from_edn(const Edn& v) {
  const auto* m = v.get_if<EdnMap>();
  if (!m) return std::unexpected(DeError(DeError::TypeMismatch{"map", v.kind_name(), path_of("ring-membership")}));
  std::optional<NumForm> count;
  std::optional<std::uint8_t> size;
  for (const auto& [key, value] : *m) {
    const auto* kw = key.get_if<EdnKeyword>();
    if (!kw)
      return std::unexpected(DeError(DeError::TypeMismatch{"keyword", key.kind_name(), path_of("ring-membership")}));
    if (kw->name() == "count") {
      auto n = FromEdn<NumDsl>::from_edn(value);
      if (!n) return std::unexpected(std::move(n.error()));
      count = std::move(n->form);
    } else if (kw->name() == "size") {
      const auto* i = value.get_if<std::int64_t>();
      if (!i)
        return std::unexpected(
            DeError(DeError::TypeMismatch{"int", value.kind_name(), DePath{{"ring-membership", "size"}}}));
      if (*i < 0 || *i > 255) return std::unexpected(ring_size_out_of_range(*i));
      size = static_cast<std::uint8_t>(*i);
    } else {
      return std::unexpected(DeError(DeError::UnknownField{std::string(kw->name()), path_of("ring-membership")}));
    }
  }
  if (!count) return std::unexpected(DeError(DeError::Custom{"ring-membership missing :count"}));
  return RingMembershipDsl{{size ? ir::RingScope::size(*size) : ir::RingScope::all(), std::move(*count)}};
}

Edn ToEdn<RingMembershipDsl>::to_edn(const RingMembershipDsl& v) {
  auto m = EdnMap::new_();
  m.insert(Edn::keyword(std::string_view("count")), ToEdn<NumDsl>::to_edn(NumDsl{v.form.count}));
  // The size is left out for a scope without one, so that reading the map back gives
  // RingScope::all() again.
  if (auto s = v.form.scope.size_value()) m.insert(Edn::keyword(std::string_view("size")), Edn::integer(*s));
  return Edn(std::move(m));
}

std::expected<AtomConstraintDsl, DeError> FromEdn<AtomConstraintDsl>::from_edn(const Edn& v) {
  using F = AtomConstraintFamily;
  const auto* m = v.get_if<EdnMap>();
  if (!m) return std::unexpected(DeError(DeError::TypeMismatch{"atom-constraint single-key map", v.kind_name(), {}}));
  // Tested before the first entry is taken, because dereferencing begin() of an empty map is not
  // allowed. With more than one entry it would also be unclear which constraint is meant.
  if (m->size() != 1)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("atom-constraint must have exactly one key, got {}", m->size())}));
  const auto& [key, value] = *m->begin();
  const auto* kw = key.get_if<EdnKeyword>();
  if (!kw)
    return std::unexpected(DeError(DeError::TypeMismatch{"keyword key", key.kind_name(), path_of("atom-constraint")}));
  const auto kind = kind_of_key(kw->name());
  if (!kind)
    return std::unexpected(DeError(DeError::UnknownField{std::string(kw->name()), path_of("atom-constraint")}));
  switch (*kind) {
    case Kind::AromaticValence: {
      auto r = FromEdn<AromaticValenceDsl>::from_edn(value);
      if (!r) return std::unexpected(std::move(r.error()));
      return AtomConstraintDsl{F::AromaticValence{std::move(r->form)}};
    }
    case Kind::MulticenterValence: {
      auto r = FromEdn<MulticenterValenceDsl>::from_edn(value);
      if (!r) return std::unexpected(std::move(r.error()));
      return AtomConstraintDsl{F::MulticenterValence{std::move(r->form)}};
    }
    case Kind::TetrahedralStereo: {
      auto r = FromEdn<TetrahedralStereoDsl>::from_edn(value);
      if (!r) return std::unexpected(std::move(r.error()));
      return AtomConstraintDsl{F::TetrahedralStereo{std::move(r->form)}};
    }
    case Kind::RingMembership: {
      auto r = FromEdn<RingMembershipDsl>::from_edn(value);
      if (!r) return std::unexpected(std::move(r.error()));
      return AtomConstraintDsl{F::RingMembership{std::move(r->form)}};
    }
    default: break;
  }
  auto n = FromEdn<NumDsl>::from_edn(value);
  if (!n) return std::unexpected(std::move(n.error()));
  return AtomConstraintDsl{*numeric_constraint(*kind, std::move(n->form))};
}

Edn ToEdn<AtomConstraintDsl>::to_edn(const AtomConstraintDsl& v) {
  const auto key = atom_constraint_edn_keys[static_cast<std::size_t>(v.form.kind())];
  // Dispatches on the type of the payload and not on the kind, so all numeric alternatives share
  // the first branch. The last branch takes whatever the tests before it did not match, so an
  // alternative with a new payload type needs its own test above it.
  Edn value = std::visit(
      [](const auto& alt) -> Edn {
        using V = std::remove_cvref_t<decltype(alt.value)>;
        if constexpr (std::is_same_v<V, NumForm>)
          return ToEdn<NumDsl>::to_edn(NumDsl{alt.value});
        else if constexpr (std::is_same_v<V, ir::AromaticValenceForm>)
          return ToEdn<AromaticValenceDsl>::to_edn(AromaticValenceDsl{alt.value});
        else if constexpr (std::is_same_v<V, ir::MulticenterValenceForm>)
          return ToEdn<MulticenterValenceDsl>::to_edn(MulticenterValenceDsl{alt.value});
        else if constexpr (std::is_same_v<V, ir::TetrahedralStereoForm>)
          return ToEdn<TetrahedralStereoDsl>::to_edn(TetrahedralStereoDsl::from_ir(alt.value));
        else
          return ToEdn<RingMembershipDsl>::to_edn(RingMembershipDsl{alt.value});
      },
      v.form.node());
  return single_key_map(key, std::move(value));
}

}  // namespace vesk::edn
