/*
 * Reads and writes small pieces of notation: booleans, charges, counts, ring memberships, electron
 * lists and the pair of unpaired-electron count and multiplicity. The readers move a Cursor
 * forward and give short forms a default, such as a bare sign for a charge of one; the writers
 * append to a string and use the same short forms, so a change on one side needs its match on the
 * other. Two further functions fill in the half of an electron pair that follows from the other
 * half, and drop it again.
 */
#include "vesk/notation/shared.hpp"

#include <fmt/format.h>

#include <optional>

#include "text/decimal.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/num.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::EdnError;
using ir::BooleanForm;
using ir::NumForm;

// Cannot fail: '!' is false, '*' is undetermined and everything else is true, empty text included.
// At most one byte is taken; what follows it is left for the caller to judge.
ir::BooleanForm boolean(Cursor& c) {
  if (c.eat('!')) return BooleanForm::lit(false);
  if (c.eat('*')) return BooleanForm::undetermined();
  c.eat('+');
  return BooleanForm::lit(true);
}

std::expected<ir::BooleanForm, ParseError> parse_boolean(std::string_view text) {
  return parse_whole(text, [](Cursor& c) -> PResult<BooleanForm> { return boolean(c); });
}

// The first byte picks the form: a string goes through the same grammar as parse_boolean, a
// keyword must be :undetermined, and anything else is read as a bare word and compared with true
// and false.
std::expected<BooleanDsl, EdnError> read_boolean_dsl(edn::EdnStreamDeserializer& reader) {
  auto next = reader.peek();
  if (!next) return std::unexpected(EdnError(std::move(next.error())));
  if (*next < 0) return std::unexpected(EdnError(eof_err(reader)));
  if (*next == '"') {
    auto s = reader.read_string();
    if (!s) return std::unexpected(EdnError(std::move(s.error())));
    auto b = parse_boolean(s->str());
    if (!b) return std::unexpected(EdnError(DeError::subgrammar(grammar_label::boolean, b.error())));
    return BooleanDsl{*b};
  }
  if (*next == ':') {
    auto k = reader.read_keyword_name();
    if (!k) return std::unexpected(EdnError(std::move(k.error())));
    // A default BooleanDsl stands for undetermined, here and in from_edn.
    if (*k == "undetermined") return BooleanDsl{};
    return std::unexpected(EdnError(DeError::Custom{fmt::format("unknown boolean keyword :{}", *k)}));
  }
  // Kept before the slice is read, while the reader still stands at the value, because the error
  // at the end needs it.
  const std::size_t at = reader.position();
  auto slice = reader.read_value_slice();
  if (!slice) return std::unexpected(EdnError(std::move(slice.error())));
  if (*slice == "true") return BooleanDsl{BooleanForm::lit(true)};
  if (*slice == "false") return BooleanDsl{BooleanForm::lit(false)};
  // What stands there, and where (a word cut short by the end of the text
  // too, as "t").
  return std::unexpected(
      EdnError(DeError::Custom{fmt::format("expected boolean, got {} (the value starts at byte {})", *slice, at)}));
}

// The number is tried first, so "-2" is read whole and only a bare sign reaches the tests below:
// "+" gives 1 and "-" gives -1. This needs num to leave the cursor where it was when it finds no
// number.
PResult<NumForm> charge(Cursor& c) {
  const std::size_t start = c.pos();
  c.skip_ws();
  if (auto n = num(c)) return std::move(*n);
  if (c.eat('+')) return NumForm::lit(1);
  if (c.eat('-')) return NumForm::lit(-1);
  // Gives back the skipped whitespace too, so that after this soft failure another reading can
  // start from the same place.
  c.reset(start);
  return soft_fail(ParseError(ParseError::Kind::ExpectedPredicateBody));
}

// No number means 1, the value that fmt_count_tag leaves out when it writes. Whitespace stays
// skipped even when no number follows.
PResult<NumForm> optional_value(Cursor& c) {
  c.skip_ws();
  if (auto n = num(c)) return std::move(*n);
  return NumForm::lit(1);
}

// An optional size in parentheses, then a count: "(6)2" is a count of 2 for size 6, "+" is one or
// more in any ring, "!" is none, and nothing at all is exactly one.
PResult<ir::RingMembershipForm> ring_membership(Cursor& c) {
  ir::RingScope scope = ir::RingScope::all();
  const std::size_t before_size = c.pos();
  if (c.eat('(')) {
    // The limit of 255 keeps the cast to std::uint8_t exact. Parentheses that hold no such number,
    // as "(300)", are not an error yet: the cursor goes back and num may read them as the count.
    auto n = unsigned_int(c, 255);
    if (n && c.eat(')'))
      scope = ir::RingScope::size(static_cast<std::uint8_t>(*n));
    else
      c.reset(before_size);
  }
  c.skip_ws();
  NumForm count;
  if (auto n = num(c))
    count = std::move(*n);
  else if (c.eat('+'))
    count = NumForm::range_from(1);
  else if (c.eat('!'))
    count = NumForm::lit(0);
  else
    count = NumForm::lit(1);
  return ir::RingMembershipForm{scope, std::move(count)};
}

// Fills one half of the pair. A half that is already determined makes a repeated tag a hard
// failure; the test looks at the value itself, so the pair has to start out undetermined.
PResult<void> apply_unpaired_electrons_predicate(ir::UnpairedElectronsForm& pair, UnpairedElectronsPredicate predicate,
                                                 PredicateErrorCtor duplicate) {
  const bool is_count = predicate.component == UnpairedElectronsPredicate::Component::Count;
  NumForm& slot = is_count ? pair.count : pair.multiplicity;
  if (!ir::is_undetermined(slot)) return hard_fail(duplicate(is_count ? "#u" : "#s"));
  slot = std::move(predicate.value);
  return {};
}

// Fills the open half from the rule multiplicity = count + 1, and leaves a determined half alone.
// In mode 2 a multiplicity of 3 gives a count of 2. The count goes first because the multiplicity
// is then taken from it: in mode 0 with both halves open, the count becomes 0 and the multiplicity
// 1. A half that is not a literal derives nothing.
void raise_unpaired_electrons(ir::UnpairedElectronsForm& pair, std::uint8_t spin_mode, bool multiplicity_open) {
  // The sums wrap in 64 bits, as the forms' own arithmetic does; they are
  // taken unsigned so that the wrap is defined.
  if (ir::is_undetermined(pair.count)) {
    if (spin_mode == 0) {
      pair.count = NumForm::lit(0);
    } else if (spin_mode >= 2) {
      if (auto m = pair.multiplicity.as_lit())
        pair.count = NumForm::lit(static_cast<std::int64_t>(static_cast<std::uint64_t>(*m) - 1));
    }
  }
  if (ir::is_undetermined(pair.multiplicity) && !multiplicity_open) {
    if (auto c = pair.count.as_lit())
      pair.multiplicity = NumForm::lit(static_cast<std::int64_t>(static_cast<std::uint64_t>(*c) + 1));
  }
}

// The reverse of raise_unpaired_electrons: a half is dropped only where raising with the same mode
// and flag gives it back. With the multiplicity not open, count 2 and multiplicity 3 keep just the
// count, and 0 and 1 in mode 0 keep neither. The rules here and there must change together.
void lower_unpaired_electrons(ir::UnpairedElectronsForm& pair, std::uint8_t spin_mode, bool multiplicity_open) {
  const auto c = pair.count.as_lit();
  const auto m = pair.multiplicity.as_lit();
  const bool high_spin = c && m && static_cast<std::uint64_t>(*m) == static_cast<std::uint64_t>(*c) + 1;
  if (high_spin && !multiplicity_open) {
    if (spin_mode == 0 && *c == 0) pair.count = NumForm::undetermined();
    pair.multiplicity = NumForm::undetermined();
  } else if (spin_mode == 0) {
    if (c == std::optional<std::int64_t>(0)) pair.count = NumForm::undetermined();
  } else if (spin_mode >= 2 && high_spin) {
    pair.count = NumForm::undetermined();
  }
}

// Takes '*' or a list such as [2,0,1]. The first integer is required, so [] fails as malformed.
PResult<ir::ElectronCountsForm> electron_counts(Cursor& c) {
  if (c.eat('*')) return ir::ElectronCountsForm::undetermined();
  if (c.peek() != '[') return hard_fail(ParseError(ParseError::Kind::ExpectedElectronCounts));
  const std::size_t start = c.pos();
  // The error quotes the text from the opening bracket to the end, which is why the start is saved
  // before the bracket is passed.
  auto malformed = [&] { return hard_fail(ParseError::malformed_electron_counts(c.text().substr(start))); };
  c.advance(1);
  c.skip_ws();
  std::vector<std::int64_t> counts;
  auto first = list_int(c);
  if (!first) return malformed();
  counts.push_back(*first);
  // Needs no test of its own: if it stops at anything but the closing bracket, the check for ']'
  // fails.
  more_list_ints(c, counts);
  c.skip_ws();
  if (!c.eat(']')) return malformed();
  return ir::ElectronCountsForm::lit(std::move(counts));
}

void fmt_electron_counts(std::string& out, const ir::ElectronCountsForm& counts) {
  const auto* list = counts.counts();
  if (!list) {
    out += '*';
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    append_decimal(out, (*list)[i]);
  }
  out += ']';
}

std::optional<std::int64_t> written_literal(const NumForm& form) { return form.as_lit(); }

// An expression that prints as 2 is written (2) and one that prints as -3 is written (-3); text
// with any other character in it stays as printed.
void fmt_value_num(std::string& out, const NumForm& form) {
  const ir::ArithExpr* e = form.as_arith_expr();
  if (e == nullptr) {
    fmt_num(out, form);
    return;
  }
  const std::size_t start = out.size();
  fmt_arith_expr(out, *e, 0);
  // A plain integer ("2", "-3") at a value position reads as the literal;
  // the expression keeps its parentheses so that it reads back as itself.
  std::size_t i = start;
  if (i < out.size() && out[i] == '-') ++i;
  if (i == out.size()) return;
  for (std::size_t k = i; k < out.size(); ++k)
    if (out[k] < '0' || out[k] > '9') return;
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), '(');
  out += ')';
}

// A literal 1 gives #c+, -1 gives #c- and 2 gives #c+2. The last branch takes zero and the other
// negatives, #c0 and #c-3, where append_decimal supplies the sign.
void fmt_charge(std::string& out, const NumForm& charge) {
  if (ir::is_undetermined(charge)) return;
  if (auto n = written_literal(charge)) {
    if (*n == 1)
      out += "#c+";
    else if (*n == -1)
      out += "#c-";
    else if (*n > 1) {
      out += "#c+";
      append_decimal(out, *n);
    } else {
      out += "#c";
      append_decimal(out, *n);
    }
    return;
  }
  out += "#c";
  fmt_value_num(out, charge);
}

namespace {
// A literal 1 is the tag alone, so a count of one is #u and of two #u2. An undetermined value
// writes nothing, not even the tag.
void fmt_count_tag(std::string& out, std::string_view tag, const NumForm& value) {
  if (ir::is_undetermined(value)) return;
  out += tag;
  if (auto n = written_literal(value)) {
    if (*n != 1) append_decimal(out, *n);
    return;
  }
  fmt_value_num(out, value);
}
}  // namespace

void fmt_unpaired_electrons(std::string& out, const ir::UnpairedElectronsForm& pair) {
  fmt_count_tag(out, "#u", pair.count);
  fmt_count_tag(out, "#s", pair.multiplicity);
}

// One or more rings of size 6 is #R(6)+, no ring at all is #R! and exactly one of any size is #R,
// matching the defaults of ring_membership.
void fmt_ring_membership(std::string& out, const ir::RingMembershipForm& ring) {
  if (ir::is_undetermined(ring.count)) return;
  out += "#R";
  if (auto size = ring.scope.size_value()) {
    out += '(';
    append_decimal(out, *size);
    out += ')';
  }
  if (ring.count.as_range_from() == std::optional<std::int64_t>(1)) {
    out += '+';
  } else if (auto n = written_literal(ring.count)) {
    if (*n == 0)
      out += '!';
    else if (*n != 1)
      append_decimal(out, *n);
  } else {
    // A count written in parentheses right after the tag would read as the
    // ring size: a space keeps it apart.
    const std::size_t at = out.size();
    fmt_value_num(out, ring.count);
    if (!ring.scope.size_value() && at < out.size() && out[at] == '(')
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), ' ');
  }
}

}  // namespace vesk::notation

namespace vesk::edn {

// Takes the same forms as read_boolean_dsl from a value already parsed. Another keyword falls
// through to the type mismatch here, while the stream reader names it.
std::expected<notation::BooleanDsl, DeError> FromEdn<notation::BooleanDsl>::from_edn(const Edn& v) {
  using notation::BooleanDsl;
  if (const auto* b = v.get_if<bool>()) return BooleanDsl{ir::BooleanForm::lit(*b)};
  if (const auto* k = v.get_if<EdnKeyword>(); k && k->name() == "undetermined") return BooleanDsl{};
  if (const auto* s = v.get_if<EdnString>()) {
    auto b = notation::parse_boolean(s->text.str());
    if (!b) return std::unexpected(DeError::subgrammar(notation::grammar_label::boolean, b.error()));
    return BooleanDsl{*b};
  }
  return std::unexpected(DeError(DeError::TypeMismatch{"boolean (bool, :undetermined, or string)", v.kind_name(), {}}));
}

// The string form is accepted but not written: "!" comes back as false.
Edn ToEdn<notation::BooleanDsl>::to_edn(const notation::BooleanDsl& v) {
  if (auto b = v.form.lit_value()) return Edn::boolean(*b);
  return Edn::keyword(std::string_view("undetermined"));
}

}  // namespace vesk::edn
