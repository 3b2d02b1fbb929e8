/*
 * Supplies the noncovalent bond family's spelling of its kinds and its FamilyTable, which the
 * macro on the last line hands to the shared entity code. A head is "*" or a three-letter literal,
 * read by noncovalent_kind through kind_literal and written back by fmt_head from the same text
 * table. The family has no fields and no keywords, so besides the kind a text can carry just "#I"
 * predicates.
 */
#include "vesk/notation/noncovalent.hpp"

#include "entity_frame.hpp"

namespace vesk::notation {

namespace {

// The position of a text is the numeric value of its ir::NoncovalentBondKind, cast in both
// directions, so the order must follow the enum.
constexpr std::array<std::string_view, 5> kKindTexts = {"Hbd", "Xbd", "Ybd", "Ion", "Vdw"};

// "*" or a kind literal; else ExpectedNoncovalentBondKind (hard).
PResult<ir::NoncovalentBondKindForm> noncovalent_kind(Cursor& c) {
  if (c.eat('*')) return ir::NoncovalentBondKindForm::undetermined();
  if (auto k = kind_literal(c)) return ir::NoncovalentBondKindForm::lit(*k);
  return hard_fail(ParseError(ParseError::Kind::ExpectedNoncovalentBondKind));
}

}  // namespace

std::string_view noncovalent_bond_kind_text(ir::NoncovalentBondKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

// Soft failure leaves the cursor where it was. On a match three characters are consumed and no
// boundary is checked: "Hbdx" yields Hbd and leaves "x".
PResult<ir::NoncovalentBondKind> kind_literal(Cursor& c) {
  const std::string_view rest = c.rest();
  // The size test comes first because the letter tests index rest[0] to rest[2].
  if (rest.size() < 3 || !(rest[0] >= 'A' && rest[0] <= 'Z') || !(rest[1] >= 'a' && rest[1] <= 'z') ||
      !(rest[2] >= 'a' && rest[2] <= 'z'))
    return soft_syntax();
  for (std::size_t i = 0; i < kKindTexts.size(); ++i)
    if (rest.substr(0, 3) == kKindTexts[i]) {
      c.advance(3);
      return static_cast<ir::NoncovalentBondKind>(i);
    }
  return soft_syntax();
}

template <>
struct FamilyTable<NoncovalentBondFamily> {
  static constexpr std::size_t field_count = 0;
  static constexpr std::array<std::string_view, 1> tags = {"#I"};
  static constexpr PredicateErrorCtor unknown = unknown_noncovalent_bond_predicate;
  static constexpr PredicateErrorCtor duplicate = duplicate_noncovalent_bond_predicate;
  static constexpr const char* value_label = grammar_label::noncovalent;
  static constexpr const char* update_label = grammar_label::noncovalent_bond_update;

  using Head = ir::NoncovalentBondKindForm;
  static PResult<Head> head(Cursor& c) { return noncovalent_kind(c); }
  // Only text beginning with "*" or a capital letter is a kind.
  static PResult<std::optional<Head>> update_head(Cursor& c) {
    const int next = c.peek();
    // An empty optional means the update names no kind, as in a text starting with "#I". Once a
    // capital letter is seen a kind is required, so "Abc" fails hard.
    if (next != '*' && !(next >= 'A' && next <= 'Z')) return std::optional<Head>();
    auto k = noncovalent_kind(c);
    if (!k) return std::unexpected(std::move(k.error()));
    return std::optional<Head>(*k);
  }
  template <class X>
  static auto& head_of(X& form) {
    return form.kind;
  }
  template <class X>
  static auto& update_head_of(X& update) {
    return update.kind;
  }
  static void fmt_head(std::string& out, const Head& kind) {
    if (auto k = kind.lit_value())
      out += noncovalent_bond_kind_text(*k);
    else
      out += '*';
  }

  static constexpr std::array<KeywordText, 0> keywords = {};
  static constexpr const char* unknown_keyword = "";
  static constexpr const char* edn_expected = "string";
  static std::optional<std::string_view> keyword_of(const ir::NoncovalentBondForm&) { return std::nullopt; }

  static constexpr std::array<std::string_view, 1> edn_keys = {"intramolecular"};
  static constexpr ConstraintMapWords words = keyword_key_words(
      "noncovalent-bond-constraint", "{:intramolecular \u2026}", ConstraintMapWords::SizeRule::Count, false);

  static void lower(ir::NoncovalentBondForm&, const NoDefaults&) {}
};

}  // namespace vesk::notation

VESK_NOTATION_INSTANTIATE_ENTITY(vesk::notation::NoncovalentBondFamily)
