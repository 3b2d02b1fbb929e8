/*
 * Supplies the text-notation tables for two entity kinds, aromatic systems and multicenter bonds,
 * which share one grammar and differ in error constructors, labels and map wording. A single
 * FamilyTable specialization, templated on the tag, states the shared parts itself and takes the
 * differing ones from kWords<Tag>. The head of either entity is an electron-count list, read by
 * electron_counts and written by fmt_electron_counts. The raise and lower functions forward to the
 * charge-and-spin helpers, and the macro lines at the end instantiate the entity code for both
 * families.
 */
#include "vesk/notation/aromatic_system.hpp"

#include "entity_frame.hpp"

namespace vesk::notation {

namespace {

// The words that tell the twins apart.
struct ElectronSystemWords {
  PredicateErrorCtor unknown;
  PredicateErrorCtor duplicate;
  const char* value_label;
  const char* update_label;
  ConstraintMapWords words;
};

constexpr ConstraintMapWords electron_count_words(const char* path, const char* empty, const char* many,
                                                  const char* unknown_key) {
  return {
      .path = path,
      .not_map = "map",
      .not_map_at_path = true,
      .size_rule = ConstraintMapWords::SizeRule::EmptyOrMany,
      .empty = empty,
      .many = many,
      .key_expected = "keyword",
      .unknown_key = unknown_key,
      .peek = false,
  };
}

// Value-initialized, so a tag without its own specialization gets null labels. A new tag needs its
// own entry below.
template <class Tag>
constexpr ElectronSystemWords kWords{};
template <>
constexpr ElectronSystemWords kWords<ir::AromaticSystemTag>{
    unknown_aromatic_system_predicate,
    duplicate_aromatic_system_predicate,
    grammar_label::aromatic,
    grammar_label::aromatic_system_update,
    electron_count_words("aromatic-system-constraint", "expected single-key map for aromatic-system constraint",
                         "aromatic-system constraint map has multiple keys",
                         "unknown aromatic-system constraint keyword :{}"),
};
template <>
constexpr ElectronSystemWords kWords<ir::MulticenterBondTag>{
    unknown_multicenter_bond_predicate,
    duplicate_multicenter_bond_predicate,
    grammar_label::multicenter,
    grammar_label::multicenter_bond_update,
    electron_count_words("multicenter-bond-constraint", "expected single-key map for multicenter-bond constraint",
                         "multicenter-bond constraint map has multiple keys",
                         "unknown multicenter-bond constraint keyword :{}"),
};

}  // namespace

template <class Tag>
struct FamilyTable<ElectronSystemFamily<Tag>> {
  static constexpr std::size_t field_count = 3;
  // Order matters: field_count splits this list, so indices 0 to 2 are plain fields and index 3,
  // "#e", is the constraint that edn_keys calls electron-count.
  static constexpr std::array<std::string_view, 4> tags = {"#c", "#u", "#s", "#e"};
  static constexpr PredicateErrorCtor unknown = kWords<Tag>.unknown;
  static constexpr PredicateErrorCtor duplicate = kWords<Tag>.duplicate;
  static constexpr const char* value_label = kWords<Tag>.value_label;
  static constexpr const char* update_label = kWords<Tag>.update_label;

  using Head = ir::ElectronCountsForm;
  static PResult<Head> head(Cursor& c) { return electron_counts(c); }
  // Only text beginning with "[" or "*" is an electron-count list.
  static PResult<std::optional<Head>> update_head(Cursor& c) {
    // An empty optional means success without a head. For "#c1" the peek consumes nothing, so the
    // cursor still stands at the first tag. After a "[" or "*", a malformed list is an error, not
    // a missing head.
    if (c.peek() != '[' && c.peek() != '*') return std::optional<Head>();
    auto e = electron_counts(c);
    if (!e) return std::unexpected(std::move(e.error()));
    return std::optional<Head>(std::move(*e));
  }
  // Templated on the form type so that a const form yields a const reference and a mutable one can
  // be assigned through.
  template <class X>
  static auto& head_of(X& form) {
    return form.electrons;
  }
  template <class X>
  static auto& update_head_of(X& update) {
    return update.electrons;
  }
  static void fmt_head(std::string& out, const Head& electrons) { fmt_electron_counts(out, electrons); }

  static constexpr std::array<KeywordText, 0> keywords = {};
  static constexpr const char* unknown_keyword = "";
  static constexpr const char* edn_expected = "string";
  static std::optional<std::string_view> keyword_of(const ir::ElectronSystemForm<Tag>&) { return std::nullopt; }

  static constexpr std::array<std::string_view, 1> edn_keys = {"electron-count"};
  static constexpr ConstraintMapWords words = kWords<Tag>.words;

  static void lower(ir::ElectronSystemForm<Tag>& form, const ir::ElectronSystemDefaults& d) {
    lower_charge_and_spin(form, d);
  }
};

template <class Tag>
void raise_electron_system(ir::ElectronSystemForm<Tag>& form, const ir::ElectronSystemDefaults& d) {
  raise_charge_and_spin(form, d);
}
template <class Tag>
void lower_electron_system(ir::ElectronSystemForm<Tag>& form, const ir::ElectronSystemDefaults& d) {
  lower_charge_and_spin(form, d);
}

// The template bodies live in this source file, so other translation units can link only to the
// tags instantiated here.
template void raise_electron_system(ir::AromaticSystemForm&, const ir::ElectronSystemDefaults&);
template void lower_electron_system(ir::AromaticSystemForm&, const ir::ElectronSystemDefaults&);
template void raise_electron_system(ir::MulticenterBondForm&, const ir::ElectronSystemDefaults&);
template void lower_electron_system(ir::MulticenterBondForm&, const ir::ElectronSystemDefaults&);

}  // namespace vesk::notation

VESK_NOTATION_INSTANTIATE_ENTITY(vesk::notation::AromaticSystemFamily)
VESK_NOTATION_INSTANTIATE_ENTITY(vesk::notation::MulticenterBondFamily)
