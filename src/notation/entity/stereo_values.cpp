/*
 * Converts stereo values between EDN and the ir forms along two parallel routes. The tree route
 * takes parsed Edn values, reports DeError and also has the writers; the stream route pulls tokens
 * from an EdnStreamDeserializer and reports EdnError. Both resolve relation names through the same
 * Members tables, where a name's position doubles as enum value and mask bit. A constraint's
 * stereo kind has to be known before its permutation is read, because the kind supplies the
 * degree. Errors travel back through std::expected, and the first failure ends the read.
 */
#include "vesk/notation/stereo_values.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "vesk/edn/streaming.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/shared.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;
using edn::EdnError;
using edn::EdnKeyword;
using edn::EdnMap;
using edn::EdnVector;
using ir::StereoKind;

namespace {

// Held in 64 bits so that an int64 input can be compared before it is narrowed: 4294967295 passes,
// while 4294967296 is refused instead of wrapping to 0.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// Shared by the tree and stream flag readers so that both describe the accepted shapes in the same
// words.
constexpr const char* kConfigExpected = ":undetermined / :not-stereo / {:stereo <coset>}";

// Name table for one relation enum. An index into names is cast to D when reading, and D is cast
// back to an index when rendering, so the order of the names must match the enumerators' numeric
// values. The primary template has no definition, so using a D without a specialization fails to
// compile.
template <class D>
struct Members;
template <>
struct Members<ir::Topicity> {
  // The index is also the bit number in a SubsetForm mask: "homotopic" is bit 0 (1),
  // "enantiotopic" bit 1 (2) and "diastereotopic" bit 2 (4).
  static constexpr std::array<std::string_view, 3> names = {"homotopic", "enantiotopic", "diastereotopic"};
  static constexpr const char* path = "topicity";
  // Used in two ways: the tree reader reports it as the expected type of a mismatch, and the
  // stream reader builds "unknown ... :text" from it.
  static constexpr const char* keyword_expected = "TopicityRelationForm keyword";
};
template <>
struct Members<ir::Stereogenicity> {
  // Follows the same order rule as the topicity table. The set of "prochiral" and "stereogenic" is
  // therefore the mask 2 | 4 = 6.
  static constexpr std::array<std::string_view, 3> names = {"symmetric", "prochiral", "stereogenic"};
  static constexpr const char* path = "stereogenicity";
  static constexpr const char* keyword_expected = "StereogenicityForm keyword";
};

// Exact, case-sensitive linear search. The -1 for an unknown name must be tested before the result
// is used as a shift count or cast to the enum.
template <class D>
int member_index(std::string_view name) {
  for (std::size_t i = 0; i < Members<D>::names.size(); ++i)
    if (Members<D>::names[i] == name) return static_cast<int>(i);
  return -1;
}

// The kind of the offending value goes into the error next to the expectation. An empty path gives
// an empty DePath, which callers use when they have no field name to report.
std::unexpected<DeError> type_mismatch(const char* expected, const Edn& got, std::string_view path) {
  return std::unexpected(
      DeError(DeError::TypeMismatch{expected, got.kind_name(), path.empty() ? edn::DePath{} : path_of(path)}));
}

// Already wrapped in std::unexpected, so a function returning any std::expected with DeError can
// return it directly.
std::unexpected<DeError> custom(std::string message) {
  return std::unexpected(DeError(DeError::Custom{std::move(message)}));
}

// Returns the bare DeError, unlike the two helpers above, because tree callers wrap it in
// std::unexpected while stream callers hand it to fail().
DeError ligand_position_out_of_range(std::int64_t v) {
  return DeError::OutOfRange{std::to_string(v), "ligand position", {}};
}

// --- Tree side ---

template <class D>
std::expected<typename ir::SubsetForm<D>::Mask, DeError> edn_members(const EdnVector& items) {
  // Folds the keywords into a bit mask, so order and duplicates are lost: [:stereogenic :symmetric
  // :symmetric] becomes 4 | 1 | 1 = 5. An empty vector yields 0 and is not an error here.
  typename ir::SubsetForm<D>::Mask mask = 0;
  for (const auto& item : items.items) {
    const auto* k = item.get_if<EdnKeyword>();
    // An item that is not a keyword and a keyword with an unknown name both end up as -1, so a
    // single check rejects the two cases before the shift below.
    const int m = k ? member_index<D>(k->name()) : -1;
    if (m < 0) return type_mismatch("relation keyword", item, Members<D>::path);
    mask = static_cast<typename ir::SubsetForm<D>::Mask>(mask | (1u << m));
  }
  return mask;
}

// Takes the enclosing map and looks up :relation itself, which leaves sibling keys such as :pair
// to the caller. The EDN type of the value then picks the form: a keyword for one member or
// undetermined, a vector for a set, and a nested map for a complement.
template <class D>
std::expected<ir::SubsetForm<D>, DeError> edn_relation(const EdnMap& map) {
  using F = ir::SubsetForm<D>;
  const Edn* v = map.get_keyword("relation");
  if (!v) return std::unexpected(missing("relation", Members<D>::path));
  if (const auto* k = v->get_if<EdnKeyword>()) {
    // Must be tested before the table lookup, since "undetermined" is not a member name and would
    // otherwise be reported as a mismatch.
    if (k->name() == "undetermined") return F::undetermined();
    const int m = member_index<D>(k->name());
    if (m < 0) return type_mismatch(Members<D>::keyword_expected, *v, Members<D>::path);
    return F::lit(static_cast<D>(m));
  }
  if (const auto* vec = v->get_if<EdnVector>()) {
    auto mask = edn_members<D>(*vec);
    if (!mask) return std::unexpected(std::move(mask.error()));
    return F::lit_set_mask(*mask);
  }
  if (const auto* inner = v->get_if<EdnMap>()) {
    // The vector under :not-in lists the excluded members. Its mask is passed on uninverted, so
    // {:not-in [:symmetric]} hands mask 1 to not_set_mask, and the complement is expressed by the
    // form's kind.
    const Edn* not_in = inner->get_keyword("not-in");
    if (!not_in) return std::unexpected(missing("not-in", Members<D>::path));
    const auto* vec = not_in->get_if<EdnVector>();
    if (!vec) return type_mismatch("[members]", *not_in, Members<D>::path);
    auto mask = edn_members<D>(*vec);
    if (!mask) return std::unexpected(std::move(mask.error()));
    return F::not_set_mask(*mask);
  }
  return type_mismatch(":undetermined | keyword | [members] | {:not-in [members]}", *v, Members<D>::path);
}

// Counterpart of edn_relation: each kind is written in the shape that the reader maps back to that
// kind.
template <class D>
Edn render_relation(const ir::SubsetForm<D>& r) {
  using K = typename ir::SubsetForm<D>::Kind;
  // Walks the table rather than any input order, so a set is written in ascending bit order
  // however it was first spelled: mask 5 gives the names at index 0 and index 2.
  auto members = [&] {
    std::vector<Edn> items;
    for (std::size_t i = 0; i < Members<D>::names.size(); ++i)
      if (r.written() & (1u << i)) items.push_back(Edn::keyword(Members<D>::names[i]));
    return Edn::vector(std::move(items));
  };
  switch (r.kind()) {
    case K::Undetermined: return Edn::keyword(std::string_view("undetermined"));
    // Dereferences lit_value() without a test, relying on kind() being Lit only when a value is
    // present.
    case K::Lit: return Edn::keyword(Members<D>::names[static_cast<std::size_t>(*r.lit_value())]);
    case K::LitSet: return members();
    // The member list is built exactly as for LitSet; only the :not-in wrapper tells the reader
    // that these are exclusions.
    case K::NotSet: return single_key_map("not-in", members());
  }
  // Reached only if kind() returns something outside the four cases, and ensures that this path
  // still returns a value.
  return Edn::keyword(std::string_view("undetermined"));
}

// :active / :invariant: absent or Lit(true) is true.
std::expected<ir::BooleanForm, DeError> edn_flag(const EdnMap& map, std::string_view key) {
  // A null result means the key is absent, which selects the default rather than an error. A value
  // that is present has to pass the BooleanDsl reader, whose error is forwarded.
  const Edn* v = map.get_keyword(key);
  if (!v) return ir::BooleanForm::lit(true);
  auto b = edn::FromEdn<BooleanDsl>::from_edn(*v);
  if (!b) return std::unexpected(std::move(b.error()));
  return b->form;
}

// Returns nullopt when the key should be left out. This pairs with edn_flag, which reads an absent
// key as true, so only false and undetermined need to be written. Changing one default without the
// other would alter values on a round trip.
std::optional<Edn> render_flag(ir::BooleanForm b) {
  if (auto v = b.lit_value()) {
    if (*v) return std::nullopt;
    return Edn::boolean(false);
  }
  return Edn::keyword(std::string_view("undetermined"));
}

// Reads [kind {key value}] from the outside in. The kind is decoded before the payload because the
// permutation-based constraints are checked against its degree. Tag selects the constraint family
// and Dsl the wrapper that carries the constraint together with its kind.
template <class Tag, class Dsl>
std::expected<Dsl, DeError> constraint_from_edn(const Edn& v, std::string_view what) {
  using Family = ir::StereoConstraintFamily<Tag>;
  const auto* vec = v.get_if<EdnVector>();
  if (!vec) return type_mismatch("stereo constraint [kind {key value}]", v, what);
  // The doubled braces are fmt escapes; the message shows single ones.
  if (vec->items.size() != 2)
    return custom(fmt::format("{} must be [kind {{key value}}], got {}-element vector", what, vec->items.size()));
  const auto* kw = vec->items[0].get_if<EdnKeyword>();
  if (!kw) return type_mismatch("stereo-kind keyword", vec->items[0], "");
  auto kind = stereo_kind_from_name(kw->name());
  if (!kind) return std::unexpected(std::move(kind.error()));
  const auto* payload = vec->items[1].get_if<EdnMap>();
  if (!payload) return type_mismatch("single-key constraint map", vec->items[1], what);
  if (payload->size() != 1) return custom(fmt::format("{} payload must have one key, got {}", what, payload->size()));
  // The size test above guarantees exactly one entry, so dereferencing begin() is valid.
  const auto& [key, value] = *payload->begin();
  const auto* key_kw = key.get_if<EdnKeyword>();
  if (!key_kw) return type_mismatch("keyword key", key, what);
  const std::string_view name = key_kw->name();
  // This branch and :ligand-symmetry pass the kind down because their values hold cycles over its
  // ligand positions. The :topicity and :stereogenicity readers take no kind, so for them it is
  // only attached to the result.
  if (name == "fluxionality") {
    auto f = read_edn_fluxionality(value, *kind);
    if (!f) return std::unexpected(std::move(f.error()));
    return Dsl{typename Family::Fluxionality{*f}, *kind};
  }
  if (name == "ligand-symmetry") {
    auto f = read_edn_ligand_symmetry(value, *kind);
    if (!f) return std::unexpected(std::move(f.error()));
    return Dsl{typename Family::LigandSymmetry{*f}, *kind};
  }
  // The nested reader returns a Dsl wrapper, so the inner form is unwrapped before being placed in
  // the family's own type.
  if (name == "topicity") {
    auto f = edn::FromEdn<TopicityDsl>::from_edn(value);
    if (!f) return std::unexpected(std::move(f.error()));
    return Dsl{typename Family::Topicity{f->form}, *kind};
  }
  if (name == "stereogenicity") {
    auto f = edn::FromEdn<StereogenicityDsl>::from_edn(value);
    if (!f) return std::unexpected(std::move(f.error()));
    return Dsl{typename Family::Stereogenicity{f->form}, *kind};
  }
  return custom(fmt::format("unknown stereo constraint keyword :{}", name));
}

// Writes the shape that constraint_from_edn accepts. The kind comes from the caller and goes
// first, where the reader needs it. The chain tests one family alternative at a time, and payload
// keeps its default Edn value if none of them matches, so a new alternative needs a branch here
// and in the reader.
template <class Tag>
Edn constraint_to_edn(const ir::ConstraintForm<ir::StereoConstraintFamily<Tag>>& c, StereoKind kind) {
  using Family = ir::StereoConstraintFamily<Tag>;
  Edn payload;
  if (const auto* ls = c.template get_if<typename Family::LigandSymmetry>())
    payload = single_key_map("ligand-symmetry", render_edn_ligand_symmetry(ls->value));
  else if (const auto* fl = c.template get_if<typename Family::Fluxionality>())
    payload = single_key_map("fluxionality", render_edn_fluxionality(fl->value));
  else if (const auto* to = c.template get_if<typename Family::Topicity>())
    payload = single_key_map("topicity", edn::ToEdn<TopicityDsl>::to_edn(TopicityDsl{to->value}));
  else if (const auto* sg = c.template get_if<typename Family::Stereogenicity>())
    payload = single_key_map("stereogenicity", edn::ToEdn<StereogenicityDsl>::to_edn(StereogenicityDsl{sg->value}));
  std::vector<Edn> items;
  items.push_back(Edn::keyword(stereo_kind_name(kind)));
  items.push_back(std::move(payload));
  return Edn::vector(std::move(items));
}

// Shared by the tetrahedral and cis-trans forms, which differ only in Flag. A keyword covers the
// two states without data, and a one-entry map carries the coset.
template <class Flag>
std::expected<Flag, DeError> flag_from_edn(const Edn& v) {
  if (const auto* k = v.get_if<EdnKeyword>()) {
    if (k->name() == "undetermined") return Flag::undetermined();
    if (k->name() == "not-stereo") return Flag::not_stereo();
    return type_mismatch(kConfigExpected, v, "");
  }
  // A map with no entries or with several skips this block and ends in the general mismatch below.
  // That keeps the begin() dereference valid.
  if (const auto* m = v.get_if<EdnMap>(); m && m->size() == 1) {
    const auto& [key, value] = *m->begin();
    const auto* kw = key.get_if<EdnKeyword>();
    if (!kw) return type_mismatch("keyword key", key, "");
    // A wrong key in an otherwise well-shaped map is reported by name as an unknown field, which
    // is more precise than the general mismatch.
    if (kw->name() != "stereo")
      return std::unexpected(DeError(DeError::UnknownField{std::string(kw->name()), path_of("stereo-configuration")}));
    auto co = edn::FromEdn<StereoCosetDsl>::from_edn(value);
    if (!co) return std::unexpected(std::move(co.error()));
    return Flag::stereo(std::move(co->coset));
  }
  return type_mismatch(kConfigExpected, v, "");
}

// Inverse of flag_from_edn. The coset is dereferenced only in the Stereo case, which relies on the
// form holding one whenever its kind is Stereo.
template <class Flag>
Edn flag_to_edn(const Flag& f) {
  switch (f.flag_kind()) {
    case Flag::Kind::Undetermined: return Edn::keyword(std::string_view("undetermined"));
    case Flag::Kind::NotStereo: return Edn::keyword(std::string_view("not-stereo"));
    case Flag::Kind::Stereo:
      return single_key_map("stereo", edn::ToEdn<StereoCosetDsl>::to_edn(StereoCosetDsl{*f.coset()}));
  }
  return Edn::keyword(std::string_view("undetermined"));
}

// --- Stream side ---

template <class T>
std::unexpected<EdnError> fail(T e) {
  // A template so that one call accepts a DeError built here as well as the errors returned by the
  // reader's own primitives, as long as EdnError can be constructed from them.
  return std::unexpected(EdnError(std::move(e)));
}

// Collects the names as owned strings without checking them against a table; match_relation does
// that later, once the enum is known.
std::expected<std::vector<std::string>, EdnError> keyword_texts(edn::EdnStreamDeserializer& r) {
  return read_vec(r, [](edn::EdnStreamDeserializer& s) -> std::expected<std::string, EdnError> {
    auto k = s.read_keyword_name();
    if (!k) return fail(std::move(k.error()));
    return std::string(*k);
  });
}

// Keeps the full signed 64-bit values. Range checks belong to the callers, which report a bad
// number as a ligand position or as a u32 coset depending on what they are reading.
std::expected<std::vector<std::int64_t>, EdnError> integers(edn::EdnStreamDeserializer& r) {
  return read_vec(r, [](edn::EdnStreamDeserializer& s) -> std::expected<std::int64_t, EdnError> {
    auto n = s.read_i64();
    if (!n) return fail(std::move(n.error()));
    return *n;
  });
}

// Second step of the stream route: resolves the texts kept in a RelationValue against the table
// for D. The result matches what edn_relation builds from a tree, so Members{"prochiral",
// "stereogenic"} becomes a literal set with mask 2 | 4 = 6.
template <class D>
std::expected<ir::SubsetForm<D>, EdnError> match_relation(const RelationValue& rv) {
  using F = ir::SubsetForm<D>;
  auto unknown = [](const std::string& text) {
    return fail(DeError::Custom{fmt::format("unknown {} :{}", Members<D>::keyword_expected, text)});
  };
  // Same folding as edn_members: a repeated name sets the same bit again, and an empty list gives
  // mask 0.
  auto mask_of = [&](const std::vector<std::string>& texts) -> std::expected<typename F::Mask, EdnError> {
    typename F::Mask mask = 0;
    for (const auto& t : texts) {
      const int m = member_index<D>(t);
      if (m < 0) return unknown(t);
      mask = static_cast<typename F::Mask>(mask | (1u << m));
    }
    return mask;
  };
  if (std::holds_alternative<RelationValue::Undetermined>(rv.value)) return F::undetermined();
  if (const auto* k = std::get_if<RelationValue::Keyword>(&rv.value)) {
    const int m = member_index<D>(k->text);
    if (m < 0) return unknown(k->text);
    return F::lit(static_cast<D>(m));
  }
  if (const auto* ms = std::get_if<RelationValue::Members>(&rv.value)) {
    auto mask = mask_of(ms->texts);
    if (!mask) return std::unexpected(std::move(mask.error()));
    return F::lit_set_mask(*mask);
  }
  // The other three alternatives have returned by now. std::get throws if the variant holds
  // anything but NotIn, so a new alternative in RelationValue needs its own branch above this
  // line.
  auto mask = mask_of(std::get<RelationValue::NotIn>(rv.value).texts);
  if (!mask) return std::unexpected(std::move(mask.error()));
  return F::not_set_mask(*mask);
}

// Checks the range before narrowing, so 4294967296 or -1 is reported with its original value
// instead of turning into a different coset number.
std::expected<std::uint32_t, EdnError> u32_coset(std::int64_t n) {
  if (n < 0 || static_cast<std::uint64_t>(n) > kU32Max) return fail(DeError::OutOfRange{std::to_string(n), "u32", {}});
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// --- Tree readers and writers ---------------------------------------------

std::expected<ir::TopicityRelationForm, DeError> read_edn_topicity_relation(const EdnMap& map) {
  return edn_relation<ir::Topicity>(map);
}
std::expected<ir::StereogenicityForm, DeError> read_edn_stereogenicity_relation(const EdnMap& map) {
  return edn_relation<ir::Stereogenicity>(map);
}
Edn render_edn_topicity_relation(const ir::TopicityRelationForm& relation) { return render_relation(relation); }
Edn render_edn_stereogenicity_relation(const ir::StereogenicityForm& relation) { return render_relation(relation); }

// Reads a vector of cycles such as [[0 1] [2 3]]. The shape and the sign of each point are checked
// here, and from_cycles then judges the cycles against degree. An empty outer vector passes no
// cycles at all.
std::expected<ir::Permutation, DeError> read_edn_permutation(const Edn& value, std::size_t degree) {
  const auto* vec = value.get_if<EdnVector>();
  if (!vec) return type_mismatch("vector of cycles", value, "");
  std::vector<std::vector<std::size_t>> cycles;
  cycles.reserve(vec->items.size());
  for (const auto& c : vec->items) {
    const auto* cv = c.get_if<EdnVector>();
    if (!cv) return type_mismatch("cycle (vector of ints)", c, "");
    // The reference stays valid while the points are filled in, because cycles does not grow again
    // until the next round of the outer loop.
    auto& points = cycles.emplace_back();
    points.reserve(cv->items.size());
    for (const auto& p : cv->items) {
      const auto* n = p.get_if<std::int64_t>();
      if (!n) return type_mismatch("int (cycle point)", p, "");
      // Has to come before the cast: converted to std::size_t, -1 would become the largest
      // possible position and the error would no longer show the number that was written.
      if (*n < 0) return std::unexpected(ligand_position_out_of_range(*n));
      points.push_back(static_cast<std::size_t>(*n));
    }
  }
  auto perm = ir::Permutation::from_cycles(degree, cycles);
  // The permutation error is of another type, so only its message is carried over into a DeError.
  if (!perm) return custom(perm.error().message());
  return *perm;
}

// Writes the cycles only. The degree is not part of the output, so a reader must get it again from
// the stereo kind.
Edn render_edn_permutation(const ir::Permutation& permutation) {
  std::vector<Edn> cycles;
  for (const auto& c : permutation.cycles()) {
    std::vector<Edn> points;
    for (const std::size_t p : c) points.push_back(Edn::integer(static_cast<std::int64_t>(p)));
    cycles.push_back(Edn::vector(std::move(points)));
  }
  return Edn::vector(std::move(cycles));
}

// :permutation is required and :active is optional. The kind is needed only for its degree, which
// bounds the positions the cycles may use.
std::expected<ir::FluxionalityForm, DeError> read_edn_fluxionality(const Edn& value, StereoKind kind) {
  const auto* map = value.get_if<EdnMap>();
  if (!map) return type_mismatch("fluxionality map", value, "");
  const Edn* p = map->get_keyword("permutation");
  if (!p) return std::unexpected(missing("permutation", "fluxionality"));
  auto perm = read_edn_permutation(*p, kind.degree());
  if (!perm) return std::unexpected(std::move(perm.error()));
  auto active = edn_flag(*map, "active");
  if (!active) return std::unexpected(std::move(active.error()));
  return ir::FluxionalityForm{ir::LigandPermutation{*perm}, *active};
}

// form.permutation is the ligand wrapper and its own permutation member is the plain
// ir::Permutation, hence the doubled name. :active appears only when render_flag returns a value,
// that is, when it differs from true.
Edn render_edn_fluxionality(const ir::FluxionalityForm& form) {
  EdnMap m;
  m.insert(Edn::keyword(std::string_view("permutation")), render_edn_permutation(form.permutation.permutation));
  if (auto f = render_flag(form.active)) m.insert(Edn::keyword(std::string_view("active")), std::move(*f));
  return Edn(std::move(m));
}

// Like the fluxionality reader, with an orientation added. Only :permutation is required; the
// orientation defaults to proper and :invariant to true.
std::expected<ir::LigandSymmetryForm, DeError> read_edn_ligand_symmetry(const Edn& value, StereoKind kind) {
  const auto* map = value.get_if<EdnMap>();
  if (!map) return type_mismatch("ligand-symmetry map", value, "");
  const Edn* p = map->get_keyword("permutation");
  if (!p) return std::unexpected(missing("permutation", "ligand-symmetry"));
  auto perm = read_edn_permutation(*p, kind.degree());
  if (!perm) return std::unexpected(std::move(perm.error()));
  ir::Orientation orientation = ir::Orientation::Proper;
  if (const Edn* o = map->get_keyword("orientation")) {
    const auto* k = o->get_if<EdnKeyword>();
    // k is null when the value is not a keyword, so both comparisons guard it, and such a value
    // ends in the same mismatch as an unknown keyword.
    if (k && k->name() == "proper")
      orientation = ir::Orientation::Proper;
    else if (k && k->name() == "improper")
      orientation = ir::Orientation::Improper;
    else
      return type_mismatch(":proper | :improper", *o, "ligand-symmetry");
  }
  auto invariant = edn_flag(*map, "invariant");
  if (!invariant) return std::unexpected(std::move(invariant.error()));
  return ir::LigandSymmetryForm{ir::OrientedLigandPermutation{ir::LigandPermutation{*perm}, orientation}, *invariant};
}

Edn render_edn_ligand_symmetry(const ir::LigandSymmetryForm& form) {
  EdnMap m;
  // Three levels are unwrapped here: the oriented permutation, the ligand permutation inside it,
  // and the plain permutation inside that.
  m.insert(Edn::keyword(std::string_view("permutation")),
           render_edn_permutation(form.permutation.permutation.permutation));
  // Proper is left out because both readers assume it when the key is absent. The omission and
  // their default have to change together.
  if (form.permutation.orientation == ir::Orientation::Improper)
    m.insert(Edn::keyword(std::string_view("orientation")), Edn::keyword(std::string_view("improper")));
  if (auto f = render_flag(form.invariant)) m.insert(Edn::keyword(std::string_view("invariant")), std::move(*f));
  return Edn(std::move(m));
}

// --- Stream readers -------------------------------------------------------

std::expected<RelationValue, EdnError> read_relation_value(edn::EdnStreamDeserializer& reader) {
  // First step of the stream route for relations. The next character picks the shape without
  // consuming it, and names are stored as text, since at this point the reader does not know
  // whether they belong to topicity or stereogenicity.
  auto next = reader.peek();
  if (!next) return fail(std::move(next.error()));
  if (*next == '[') {
    auto texts = keyword_texts(reader);
    if (!texts) return std::unexpected(std::move(texts.error()));
    return RelationValue{RelationValue::Members{std::move(*texts)}};
  }
  if (*next == '{') {
    // Optional rather than a plain vector, to tell an empty map, which is an error, from {:not-in
    // []}, which is a valid complement with no members.
    std::optional<std::vector<std::string>> not_in;
    auto r =
        read_map(reader, [&](std::string_view key, edn::EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
          if (key != "not-in") return fail(DeError::UnknownField{std::string(key), path_of("relation")});
          auto texts = keyword_texts(s);
          if (!texts) return std::unexpected(std::move(texts.error()));
          not_in = std::move(*texts);
          return {};
        });
    if (!r) return std::unexpected(std::move(r.error()));
    if (!not_in) return fail(DeError::Custom{"relation complement missing :not-in"});
    return RelationValue{RelationValue::NotIn{std::move(*not_in)}};
  }
  // Input that opens neither a vector nor a map is left to read_keyword_name, whose error is
  // passed on if no keyword follows.
  auto k = reader.read_keyword_name();
  if (!k) return fail(std::move(k.error()));
  // Only this word gets its own alternative. Other names are kept unresolved, and a misspelled one
  // fails later in match_relation.
  if (*k == "undetermined") return RelationValue{RelationValue::Undetermined{}};
  return RelationValue{RelationValue::Keyword{std::string(*k)}};
}

std::expected<ir::TopicityRelationForm, EdnError> read_topicity_relation(const RelationValue& value) {
  return match_relation<ir::Topicity>(value);
}
std::expected<ir::StereogenicityForm, EdnError> read_stereogenicity_relation(const RelationValue& value) {
  return match_relation<ir::Stereogenicity>(value);
}

std::expected<TopicityDsl, EdnError> read_topicity(edn::EdnStreamDeserializer& reader) {
  // Both parts are held in optionals because the map may list :pair and :relation in either order,
  // and an empty one after the read reveals which key was missing.
  std::optional<ir::StereoLigandPair> pair;
  std::optional<RelationValue> relation;
  auto r = read_map(reader, [&](std::string_view key, edn::EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
    if (key == "pair") {
      auto ns = integers(s);
      if (!ns) return std::unexpected(std::move(ns.error()));
      // Must precede the indexing of elements 0 and 1 below.
      if (ns->size() != 2) return fail(DeError::Custom{"topicity :pair must have 2 positions"});
      // Both positions are checked as 64-bit values, so the casts in the next statement cannot
      // change them.
      for (const std::int64_t n : *ns)
        if (n < 0 || static_cast<std::uint64_t>(n) > kU32Max) return fail(ligand_position_out_of_range(n));
      pair = ir::StereoLigandPair::of(static_cast<std::uint32_t>((*ns)[0]), static_cast<std::uint32_t>((*ns)[1]));
      return {};
    }
    if (key == "relation") {
      auto rv = read_relation_value(s);
      if (!rv) return std::unexpected(std::move(rv.error()));
      relation = std::move(*rv);
      return {};
    }
    return fail(DeError::UnknownField{std::string(key), path_of("topicity")});
  });
  if (!r) return std::unexpected(std::move(r.error()));
  if (!pair) return fail(DeError::Custom{"topicity missing :pair"});
  if (!relation) return fail(DeError::Custom{"topicity missing :relation"});
  // Names are resolved after the map is complete, so a malformed map or a missing key is reported
  // ahead of an unknown member name.
  auto rel = read_topicity_relation(*relation);
  if (!rel) return std::unexpected(std::move(rel.error()));
  return TopicityDsl{ir::TopicityForm{*pair, *rel}};
}

std::expected<StereogenicityDsl, EdnError> read_stereogenicity(edn::EdnStreamDeserializer& reader) {
  // Same two-step pattern as read_topicity with a single key: the lambda stores the raw relation,
  // and the enum lookup follows once the map has been read.
  std::optional<RelationValue> relation;
  auto r = read_map(reader, [&](std::string_view key, edn::EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
    if (key != "relation") return fail(DeError::UnknownField{std::string(key), path_of("stereogenicity")});
    auto rv = read_relation_value(s);
    if (!rv) return std::unexpected(std::move(rv.error()));
    relation = std::move(*rv);
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  if (!relation) return fail(DeError::Custom{"stereogenicity missing :relation"});
  auto rel = read_stereogenicity_relation(*relation);
  if (!rel) return std::unexpected(std::move(rel.error()));
  return StereogenicityDsl{*rel};
}

std::expected<ir::Permutation, EdnError> read_permutation(edn::EdnStreamDeserializer& reader, std::size_t degree) {
  // The outer read_vec yields one cycle per element and the inner one its points. As in
  // read_edn_permutation, negative points are refused before the unsigned cast, and the degree
  // comes into play only in from_cycles after all cycles have been read.
  auto cycles =
      read_vec(reader, [](edn::EdnStreamDeserializer& s) -> std::expected<std::vector<std::size_t>, EdnError> {
        return read_vec(s, [](edn::EdnStreamDeserializer& t) -> std::expected<std::size_t, EdnError> {
          auto n = t.read_i64();
          if (!n) return fail(std::move(n.error()));
          if (*n < 0) return fail(ligand_position_out_of_range(*n));
          return static_cast<std::size_t>(*n);
        });
      });
  if (!cycles) return std::unexpected(std::move(cycles.error()));
  auto perm = ir::Permutation::from_cycles(degree, *cycles);
  if (!perm) return fail(DeError::Custom{perm.error().message()});
  return *perm;
}

std::expected<ir::FluxionalityForm, EdnError> read_fluxionality(edn::EdnStreamDeserializer& reader, StereoKind kind) {
  // perm starts empty so that a missing :permutation can be detected, while active starts at true
  // so that leaving :active out gives the same result as edn_flag on the tree route.
  std::optional<ir::Permutation> perm;
  ir::BooleanForm active = ir::BooleanForm::lit(true);
  auto r = read_map(reader, [&](std::string_view key, edn::EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
    if (key == "permutation") {
      // The degree comes from the kind argument and not from the map, so :permutation can be read
      // wherever it stands among the keys.
      auto p = read_permutation(s, kind.degree());
      if (!p) return std::unexpected(std::move(p.error()));
      perm = *p;
      return {};
    }
    if (key == "active") {
      auto b = read_boolean_dsl(s);
      if (!b) return std::unexpected(std::move(b.error()));
      active = b->form;
      return {};
    }
    // Keys other than the two above end the read here, so a new key needs a branch in this lambda
    // as well as support in read_edn_fluxionality.
    return fail(DeError::UnknownField{std::string(key), path_of("fluxionality")});
  });
  if (!r) return std::unexpected(std::move(r.error()));
  if (!perm) return fail(DeError::Custom{"fluxionality missing :permutation"});
  return ir::FluxionalityForm{ir::LigandPermutation{*perm}, active};
}

// Stream counterpart of read_edn_ligand_symmetry. The initial values of orientation and invariant
// are the defaults for absent keys, and must agree with what render_edn_ligand_symmetry leaves
// out.
std::expected<ir::LigandSymmetryForm, EdnError> read_ligand_symmetry(edn::EdnStreamDeserializer& reader,
                                                                     StereoKind kind) {
  std::optional<ir::Permutation> perm;
  ir::Orientation orientation = ir::Orientation::Proper;
  ir::BooleanForm invariant = ir::BooleanForm::lit(true);
  auto r = read_map(reader, [&](std::string_view key, edn::EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
    if (key == "permutation") {
      auto p = read_permutation(s, kind.degree());
      if (!p) return std::unexpected(std::move(p.error()));
      perm = *p;
      return {};
    }
    if (key == "orientation") {
      auto k = s.read_keyword_name();
      if (!k) return fail(std::move(k.error()));
      if (*k == "proper")
        orientation = ir::Orientation::Proper;
      else if (*k == "improper")
        orientation = ir::Orientation::Improper;
      else
        return fail(DeError::Custom{fmt::format("expected :proper | :improper, got :{}", *k)});
      return {};
    }
    if (key == "invariant") {
      auto b = read_boolean_dsl(s);
      if (!b) return std::unexpected(std::move(b.error()));
      invariant = b->form;
      return {};
    }
    return fail(DeError::UnknownField{std::string(key), path_of("ligand-symmetry")});
  });
  if (!r) return std::unexpected(std::move(r.error()));
  // Checked last because keys can come in any order; only after the whole map has been read is it
  // certain that no permutation was given.
  if (!perm) return fail(DeError::Custom{"ligand-symmetry missing :permutation"});
  return ir::LigandSymmetryForm{ir::OrientedLigandPermutation{ir::LigandPermutation{*perm}, orientation}, invariant};
}

// Accepts four spellings of a coset, chosen by the next character: a string in the coset grammar,
// :undetermined, a vector of numbers, or a single number. degree is passed to the string grammar
// only; numbers are checked against the u32 range.
std::expected<StereoCosetDsl, EdnError> read_stereo_coset_dsl(edn::EdnStreamDeserializer& reader, std::size_t degree) {
  auto next = reader.peek();
  if (!next) return fail(std::move(next.error()));
  // peek reports the end of input as a negative value, not as an error, so it needs its own test
  // before the character comparisons.
  if (*next < 0) return fail(eof_err(reader));
  if (*next == '"') {
    auto s = reader.read_string();
    if (!s) return fail(std::move(s.error()));
    auto c = parse_stereo_coset(s->str(), degree);
    // The grammar's error is nested under a label, so the message can tell a bad coset string from
    // bad EDN around it.
    if (!c) return fail(DeError::subgrammar(grammar_label::stereo_coset, c.error()));
    return StereoCosetDsl{std::move(*c)};
  }
  if (*next == ':') {
    auto k = reader.read_keyword_name();
    if (!k) return fail(std::move(k.error()));
    // A default-constructed StereoCosetDsl stands for the undetermined coset.
    if (*k == "undetermined") return StereoCosetDsl{};
    return fail(DeError::Custom{fmt::format("unexpected keyword :{} in coset position", *k)});
  }
  if (*next == '[') {
    auto ns = integers(reader);
    if (!ns) return std::unexpected(std::move(ns.error()));
    // Each number is range-checked on its own, and the first bad one ends the read. U32Set
    // receives the list only when all of them fit.
    std::vector<std::uint32_t> members;
    members.reserve(ns->size());
    for (const std::int64_t n : *ns) {
      auto m = u32_coset(n);
      if (!m) return std::unexpected(std::move(m.error()));
      members.push_back(*m);
    }
    return StereoCosetDsl{ir::StereoCoset::lit_set(ir::U32Set(std::move(members)))};
  }
  // No further shape is tested: what remains must be an integer, and read_i64 reports it if it is
  // not.
  auto n = reader.read_i64();
  if (!n) return fail(std::move(n.error()));
  auto m = u32_coset(*n);
  if (!m) return std::unexpected(std::move(m.error()));
  return StereoCosetDsl{ir::StereoCoset::lit(*m)};
}

namespace {

// :undetermined, :not-stereo or {:stereo coset} with the coset of kind K.
template <class Dsl, StereoKind::Value K>
std::expected<Dsl, EdnError> read_stereo_flag_dsl(edn::EdnStreamDeserializer& reader) {
  using F = decltype(Dsl::form);
  // F is taken from the Dsl's form member, so one body serves both flag types, while K fixes the
  // degree at compile time.
  auto next = reader.peek();
  if (!next) return fail(std::move(next.error()));
  if (*next < 0) return fail(eof_err(reader));
  if (*next == ':') {
    auto k = reader.read_keyword_name();
    if (!k) return fail(std::move(k.error()));
    if (*k == "not-stereo") return Dsl{F::not_stereo()};
    if (*k == "undetermined") return Dsl{F::undetermined()};
    return fail(DeError::Custom{fmt::format("unknown stereo-configuration keyword :{}", *k)});
  }
  if (*next == '{') {
    // The map is read in three steps that must stay in this order: the header gives the key, the
    // coset is read in place as its value, and the close is consumed last. Returning before the
    // close would leave the reader inside the map for whatever is read next.
    auto key = read_single_key_map_header(reader);
    if (!key) return std::unexpected(std::move(key.error()));
    // key is moved from only in this failing branch, and it is not used again afterwards.
    if (*key != "stereo") return fail(DeError::UnknownField{std::move(*key), path_of("stereo-configuration")});
    auto co = read_stereo_coset_dsl(reader, StereoKind(K).degree());
    if (!co) return std::unexpected(std::move(co.error()));
    if (auto c = consume_single_key_map_close(reader, "stereo-configuration"); !c)
      return std::unexpected(std::move(c.error()));
    return Dsl{F::stereo(std::move(co->coset))};
  }
  // Only the wording of the error is decided here, from the peeked character and without consuming
  // it: '-' or '7' gives "number", '[' gives "vector", and a character not recognised below stays
  // "token".
  const char* got = "token";
  if (*next == '"')
    got = "string";
  else if (*next == '+' || *next == '-' || (*next >= '0' && *next <= '9'))
    got = "number";
  else if (*next == '[')
    got = "vector";
  return fail(DeError::TypeMismatch{kConfigExpected, got, path_of("stereo-configuration")});
}

}  // namespace

std::expected<CisTransStereoDsl, EdnError> read_cis_trans_stereo_dsl(edn::EdnStreamDeserializer& reader) {
  // Pairing the Dsl with its kind here decides which degree a coset string is parsed with, so the
  // two template arguments must belong together.
  return read_stereo_flag_dsl<CisTransStereoDsl, StereoKind::CisTrans>(reader);
}

std::expected<TetrahedralStereoDsl, EdnError> read_tetrahedral_stereo_dsl(edn::EdnStreamDeserializer& reader) {
  return read_stereo_flag_dsl<TetrahedralStereoDsl, StereoKind::Tetrahedral>(reader);
}

}  // namespace vesk::notation

namespace vesk::edn {

using namespace notation;

// The tag and the Dsl pick the atom side of the shared constraint reader; the string serves only
// as the label in its errors.
std::expected<StereoAtomConstraintDsl, DeError> FromEdn<StereoAtomConstraintDsl>::from_edn(const Edn& v) {
  return constraint_from_edn<ir::StereoAtomTag, StereoAtomConstraintDsl>(v, "stereo-atom-constraint");
}
Edn ToEdn<StereoAtomConstraintDsl>::to_edn(const StereoAtomConstraintDsl& v) {
  return constraint_to_edn<ir::StereoAtomTag>(v.constraint, v.kind);
}
// Bond constraints take the same route as atom constraints and accept the same four payload keys.
// Only the family tag, the wrapper type and the error label differ.
std::expected<StereoBondConstraintDsl, DeError> FromEdn<StereoBondConstraintDsl>::from_edn(const Edn& v) {
  return constraint_from_edn<ir::StereoBondTag, StereoBondConstraintDsl>(v, "stereo-bond-constraint");
}
Edn ToEdn<StereoBondConstraintDsl>::to_edn(const StereoBondConstraintDsl& v) {
  return constraint_to_edn<ir::StereoBondTag>(v.constraint, v.kind);
}

// Tree counterpart of read_topicity. The pair is validated completely before the relation is
// looked at, so when both are wrong the error concerns the pair.
std::expected<TopicityDsl, DeError> FromEdn<TopicityDsl>::from_edn(const Edn& v) {
  const auto* map = v.get_if<EdnMap>();
  if (!map) return type_mismatch("topicity map", v, "");
  const Edn* pair = map->get_keyword("pair");
  if (!pair) return std::unexpected(missing("pair", "topicity"));
  const auto* vec = pair->get_if<EdnVector>();
  if (!vec) return type_mismatch("[i j] (ligand pair)", *pair, "topicity");
  // The loop below indexes exactly two items and relies on this test.
  if (vec->items.size() != 2) return custom("topicity pair must have 2 positions");
  std::array<std::uint32_t, 2> positions{};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto* n = vec->items[i].get_if<std::int64_t>();
    if (!n) return type_mismatch("int (ligand position)", vec->items[i], "topicity");
    // Tested on the 64-bit value before the cast, so the error shows the number as written.
    if (*n < 0 || static_cast<std::uint64_t>(*n) > kU32Max) return std::unexpected(ligand_position_out_of_range(*n));
    positions[i] = static_cast<std::uint32_t>(*n);
  }
  // Passes the whole map because the relation reader looks up :relation itself.
  auto rel = read_edn_topicity_relation(*map);
  if (!rel) return std::unexpected(std::move(rel.error()));
  return TopicityDsl{ir::TopicityForm{ir::StereoLigandPair::of(positions[0], positions[1]), *rel}};
}
// Writes the pair in the order in which the form stores it, so the output follows whatever
// StereoLigandPair::of kept and not necessarily the order of the original text.
Edn ToEdn<TopicityDsl>::to_edn(const TopicityDsl& v) {
  EdnMap m;
  std::vector<Edn> pair;
  pair.push_back(Edn::integer(v.form.pair.first.value));
  pair.push_back(Edn::integer(v.form.pair.second.value));
  m.insert(Edn::keyword(std::string_view("pair")), Edn::vector(std::move(pair)));
  m.insert(Edn::keyword(std::string_view("relation")), render_edn_topicity_relation(v.form.relation));
  return Edn(std::move(m));
}

// The form consists of the relation alone, yet it is still wrapped in a map, which keeps its shape
// parallel to topicity.
std::expected<StereogenicityDsl, DeError> FromEdn<StereogenicityDsl>::from_edn(const Edn& v) {
  const auto* map = v.get_if<EdnMap>();
  if (!map) return type_mismatch("stereogenicity map", v, "");
  auto rel = read_edn_stereogenicity_relation(*map);
  if (!rel) return std::unexpected(std::move(rel.error()));
  return StereogenicityDsl{*rel};
}
Edn ToEdn<StereogenicityDsl>::to_edn(const StereogenicityDsl& v) {
  return single_key_map("relation", render_edn_stereogenicity_relation(v.form));
}

// The form type given to flag_from_edn is all that separates this reader from the cis-trans one
// below. The coset value is read there without a degree, whereas the stream readers pass the
// degree of their kind.
std::expected<TetrahedralStereoDsl, DeError> FromEdn<TetrahedralStereoDsl>::from_edn(const Edn& v) {
  auto f = flag_from_edn<ir::TetrahedralStereoForm>(v);
  if (!f) return std::unexpected(std::move(f.error()));
  return TetrahedralStereoDsl{std::move(*f)};
}
Edn ToEdn<TetrahedralStereoDsl>::to_edn(const TetrahedralStereoDsl& v) { return flag_to_edn(v.form); }
std::expected<CisTransStereoDsl, DeError> FromEdn<CisTransStereoDsl>::from_edn(const Edn& v) {
  auto f = flag_from_edn<ir::CisTransStereoForm>(v);
  if (!f) return std::unexpected(std::move(f.error()));
  return CisTransStereoDsl{std::move(*f)};
}
Edn ToEdn<CisTransStereoDsl>::to_edn(const CisTransStereoDsl& v) { return flag_to_edn(v.form); }

}  // namespace vesk::edn
