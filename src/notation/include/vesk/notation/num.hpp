#pragma once
// The text of numeric forms: `parse_num` (a whole string), `num` (a value
// position inside an entity string), the writers `fmt_num`, `fmt_arith_expr`,
// `fmt_pred_expr` and `fmt_set`, and the EDN face NumDsl with its stream
// reader `read_num_dsl`.
//
// Grammar, loosest first: "|"; "&"; "!"; one relational operator (<= >= ==
// != < >); one membership operator (!: ::) before a set; "+" and "-" between
// terms; "*", "/", "%"; signs. Reading builds exactly what is written (3 + 4
// stays a sum). Parentheses and "!" nest at most `max_num_nesting` deep, and
// no tree higher than max_expr_depth is built; past either the text fails
// softly with Syntax. The writers walk with explicit stacks, so every tree
// that can be built can be written.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/grammar.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

inline constexpr unsigned max_num_nesting = 256;

// The numeric value at a value position; fails only softly, with Syntax.
PResult<ir::NumForm> num(Cursor& c);
// `{` list integers separated by `,` `}`; at least one member.
PResult<ir::IntSet> set(Cursor& c);
// The whole text as a numeric form; every failure is Syntax.
std::expected<ir::NumForm, ParseError> parse_num(std::string_view text);

void fmt_num(std::string& out, const ir::NumForm& form);
std::string fmt_num(const ir::NumForm& form);
// `context` decides parentheses: a sum is parenthesised at 6 or more, a
// product, division or remainder at 7 or more; an and at 2, an or at 1.
void fmt_arith_expr(std::string& out, const ir::ArithExpr& e, int context);
void fmt_pred_expr(std::string& out, const ir::PredExpr& p, int context);
// "{", the members separated by ",", "}".
void fmt_set(std::string& out, std::span<const std::int64_t> members);
void fmt_set(std::string& out, std::span<const std::uint32_t> members);

// A numeric form in an EDN document.
struct NumDsl {
  ir::NumForm form;
  friend bool operator==(const NumDsl&, const NumDsl&) = default;
};

// Reads a numeric form from EDN text: a string (the grammar), :undetermined,
// a vector of integers or an integer.
std::expected<NumDsl, edn::EdnError> read_num_dsl(edn::EdnStreamDeserializer& reader);

}  // namespace vesk::notation

namespace vesk::edn {

// An integer, :undetermined (any namespace), a vector of integers (a set) or a
// string in the grammar (failures under the label "num").
template <>
struct FromEdn<notation::NumDsl> {
  static std::expected<notation::NumDsl, DeError> from_edn(const Edn& v);
};
// :undetermined, an integer, a vector of integers, else the written string.
template <>
struct ToEdn<notation::NumDsl> {
  static Edn to_edn(const notation::NumDsl& v);
};

}  // namespace vesk::edn
