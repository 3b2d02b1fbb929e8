/*
 * Supplies what the generic entity templates need to parse, print and convert bonds and dative
 * bonds, and fills in or trims the defaults of a bond. Each family has a FamilyTable, in which the
 * index of a tag decides the field or constraint it belongs to; both tables inherit the order
 * head. The instantiations at the end must follow the tables, since the templates need the
 * completed specialisations.
 */
#include "vesk/notation/bond.hpp"

#include "entity_frame.hpp"

namespace vesk::notation {

namespace {

// The order head of bonds and dative bonds.
struct OrderHead {
  using Head = ir::NumForm;
  static PResult<Head> head(Cursor& c) { return num(c); }
  // An order that does not begin leaves the update's order absent.
  static PResult<std::optional<Head>> update_head(Cursor& c) {
    const std::size_t start = c.pos();
    auto n = num(c);
    if (n) return std::optional<Head>(std::move(*n));
    // A hard error is passed on; any other counts as no order. The cursor then goes back, as the
    // predicates must start where the order was tried: in an update such as "#a", at the #.
    if (n.error().hard) return std::unexpected(std::move(n.error()));
    c.reset(start);
    return std::optional<Head>();
  }
  template <class X>
  static auto& head_of(X& form) {
    return form.order;
  }
  template <class X>
  static auto& update_head_of(X& update) {
    return update.order;
  }
  static void fmt_head(std::string& out, const Head& order) { fmt_value_num(out, order); }
};

// Sorted by order, starting at 1: order_keyword uses the order less one as index. The text is what
// the parser gets when the keyword is read.
constexpr std::array<KeywordText, 4> kOrderKeywords = {{
    {"single", "1"},
    {"double", "2"},
    {"triple", "3"},
    {"quadruple", "4"},
}};

// The keyword of a literal order 1 to 4.
std::optional<std::string_view> order_keyword(const ir::NumForm& order) {
  const auto n = order.as_lit();
  // Guards the index below: 2 gives index 1 and "double", while 0, 5 or an order that is no
  // literal has no keyword.
  if (!n || *n < 1 || *n > 4) return std::nullopt;
  return kOrderKeywords[static_cast<std::size_t>(*n - 1)].name;
}

}  // namespace

template <>
struct FamilyTable<BondFamily> : OrderHead {
  static constexpr std::size_t field_count = 3;
  // The first three tags are the fields, so "#a" at index 3 is constraint 0. The constraint tags
  // and edn_keys must both follow the order of the constraint alternatives; table_is_consistent
  // checks only the counts, so two swapped tags would still compile.
  static constexpr std::array<std::string_view, 6> tags = {"#c", "#u", "#s", "#a", "#C", "#R"};
  static constexpr PredicateErrorCtor unknown = unknown_bond_predicate;
  static constexpr PredicateErrorCtor duplicate = duplicate_bond_predicate;
  static constexpr const char* value_label = grammar_label::bond;
  static constexpr const char* update_label = grammar_label::bond_update;

  static constexpr std::array<KeywordText, 5> keywords = {{
      kOrderKeywords[0],
      kOrderKeywords[1],
      kOrderKeywords[2],
      kOrderKeywords[3],
      {"aromatic", "1#a"},
  }};
  static constexpr const char* unknown_keyword = "unknown bond keyword :";
  static constexpr const char* edn_expected = "string or bond-keyword";
  // A keyword is chosen only when it says everything about the bond; a charge, unpaired electrons
  // or another constraint would be lost. Order 1 with aromatic true gives "aromatic", but order 2
  // with it gives nothing and is written as a string.
  static std::optional<std::string_view> keyword_of(const ir::BondForm& b) {
    if (!ir::is_undetermined(b.charge) || !ir::is_undetermined(b.unpaired_electrons.count) ||
        !ir::is_undetermined(b.unpaired_electrons.multiplicity))
      return std::nullopt;
    if (b.constraints.empty()) return order_keyword(b.order);
    if (b.constraints.len() == 1 && b.order.as_lit() == std::optional<std::int64_t>(1) &&
        *b.constraints.begin() ==
            ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)}))
      return "aromatic";
    return std::nullopt;
  }

  static constexpr std::array<std::string_view, 3> edn_keys = {"aromatic", "cis-trans-stereo", "ring-membership"};
  static constexpr ConstraintMapWords words = keyword_key_words(
      "bond-constraint", "{:aromatic \u2026} / {:ring-membership \u2026} / {:cis-trans-stereo \u2026}",
      ConstraintMapWords::SizeRule::Mismatch, true);

  static void lower(ir::BondForm& bond, const ir::BondDefaults& defaults) { lower_bond(bond, defaults); }
};

template <>
struct FamilyTable<DativeBondFamily> : OrderHead {
  static constexpr std::size_t field_count = 0;
  static constexpr std::array<std::string_view, 2> tags = {"#a", "#R"};
  static constexpr PredicateErrorCtor unknown = unknown_dative_bond_predicate;
  static constexpr PredicateErrorCtor duplicate = duplicate_dative_bond_predicate;
  static constexpr const char* value_label = grammar_label::dative;
  static constexpr const char* update_label = grammar_label::dative_bond_update;

  static constexpr std::array<KeywordText, 4> keywords = kOrderKeywords;
  static constexpr const char* unknown_keyword = "unknown dative keyword :";
  static constexpr const char* edn_expected = "string or dative-keyword";
  static std::optional<std::string_view> keyword_of(const ir::DativeBondForm& b) {
    if (!b.constraints.empty()) return std::nullopt;
    return order_keyword(b.order);
  }

  static constexpr std::array<std::string_view, 2> edn_keys = {"aromatic", "ring-membership"};
  static constexpr ConstraintMapWords words =
      keyword_key_words("dative-bond-constraint", "{:aromatic \u2026} / {:ring-membership \u2026}",
                        ConstraintMapWords::SizeRule::Count, true);

  static void lower(ir::DativeBondForm&, const NoDefaults&) {}
};

void raise_bond(ir::BondForm& bond, const ir::BondDefaults& d) {
  raise_charge_and_spin(bond, d);
  if (!d.cis_trans_stereo_open) {
    const ir::BondConstraintForm not_stereo(
        ir::BondConstraintFamily::CisTransStereo{ir::CisTransStereoForm::not_stereo()});
    // A missing or undetermined entry is replaced; one that already states a stereo value is kept.
    const auto* e = bond.constraints.get(ir::key(not_stereo));
    if (!e || ir::is_undetermined(*e)) bond.constraints.set(not_stereo);
  }
}

void lower_bond(ir::BondForm& bond, const ir::BondDefaults& d) {
  lower_charge_and_spin(bond, d);
  if (!d.cis_trans_stereo_open) {
    const ir::BondConstraintForm not_stereo(
        ir::BondConstraintFamily::CisTransStereo{ir::CisTransStereoForm::not_stereo()});
    const auto k = ir::key(not_stereo);
    // Only an entry equal to the default is removed, so an undetermined one stays.
    if (const auto* e = bond.constraints.get(k); e && *e == not_stereo) bond.constraints.remove(k);
  }
}

// An undetermined value is written as the tag and a star, "#u*", because writing nothing would
// read back as an update that leaves the field out.
void fmt_update_value_field(std::string& out, std::string_view tag, const ir::NumForm& value) {
  if (ir::is_undetermined(value)) {
    out += tag;
    out += '*';
    return;
  }
  fmt_num_field(out, tag, value);
}

}  // namespace vesk::notation

VESK_NOTATION_INSTANTIATE_ENTITY(vesk::notation::BondFamily)
VESK_NOTATION_INSTANTIATE_ENTITY(vesk::notation::DativeBondFamily)
