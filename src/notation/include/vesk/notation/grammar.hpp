#pragma once
// The frame of the string grammars: a byte cursor over the whole input, the
// result of a sub-parser (a value, or a ParseError that is soft or hard), the
// integer tokens, variable names, the value terminator, the whole-string parse
// and the tagged-predicate list.
//
// A sub-parser takes a Cursor, and on success leaves it after what it read. A
// soft failure leaves the cursor where the attempt began (the enclosing
// alternative or repetition goes on from there); a hard failure ends the
// whole parse. Every lexical failure is soft and carries Syntax. Whitespace in
// the grammars is space, tab, carriage return and line feed only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/notation/error.hpp"

namespace vesk::notation {

struct Fail {
  ParseError error;
  bool hard = false;
};

template <class T>
using PResult = std::expected<T, Fail>;

[[gnu::cold]] inline std::unexpected<Fail> soft_fail(ParseError e) {
  return std::unexpected(Fail{std::move(e), false});
}
[[gnu::cold]] inline std::unexpected<Fail> hard_fail(ParseError e) { return std::unexpected(Fail{std::move(e), true}); }
[[gnu::cold]] inline std::unexpected<Fail> soft_syntax() { return soft_fail(ParseError::syntax()); }

constexpr bool is_grammar_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  void reset(std::size_t pos) {
    if (pos_ > far_) far_ = pos_;
    pos_ = pos;
  }
  // The furthest position reached so far, attempts put back included.
  std::size_t far() const { return pos_ > far_ ? pos_ : far_; }
  // Where reading stopped when the parse fails: the place marked by
  // `stop_at` (the value of a predicate that did not read), else the
  // furthest position reached.
  void stop_at(std::size_t pos) { stop_ = pos; }
  std::size_t stopped() const { return stop_ != kNone ? stop_ : far(); }
  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t remaining() const { return text_.size() - pos_; }
  // The next byte, or -1 at the end.
  int peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? static_cast<int>(static_cast<unsigned char>(text_[pos_ + ahead])) : -1;
  }
  std::string_view rest() const { return text_.substr(pos_); }
  // Consumes `c` when it comes next.
  bool eat(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Consumes `s` when it comes next.
  bool eat(std::string_view s) {
    if (text_.substr(pos_).starts_with(s)) {
      pos_ += s.size();
      return true;
    }
    return false;
  }
  void advance(std::size_t n) { pos_ += n; }
  void skip_ws() {
    while (pos_ < text_.size() && is_grammar_ws(text_[pos_])) ++pos_;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t far_ = 0;
  std::size_t stop_ = kNone;
};

// `e` with the offset where reading stopped, unless it has one already.
inline ParseError stopped_at(ParseError e, const Cursor& c) { return std::move(e).at(c.stopped()); }

// The names under which a grammar's failure, met while reading an EDN
// string, becomes the EDN reader's sub-grammar error ("num: syntax error").
namespace grammar_label {
inline constexpr const char* num = "num";
inline constexpr const char* boolean = "boolean";
inline constexpr const char* atom = "atom";
inline constexpr const char* atom_update = "atom-update";
inline constexpr const char* bond = "bond";
inline constexpr const char* bond_update = "bond-update";
inline constexpr const char* dative = "dative";
inline constexpr const char* dative_bond_update = "dative-bond-update";
inline constexpr const char* aromatic = "aromatic";
inline constexpr const char* aromatic_system_update = "aromatic-system-update";
inline constexpr const char* multicenter = "multicenter";
inline constexpr const char* multicenter_bond_update = "multicenter-bond-update";
inline constexpr const char* noncovalent = "noncovalent";
inline constexpr const char* noncovalent_bond_update = "noncovalent-bond-update";
inline constexpr const char* stereo_atom = "stereo atom";
inline constexpr const char* stereo_bond = "stereo bond";
inline constexpr const char* stereo_atom_update = "stereo-atom-update";
inline constexpr const char* stereo_bond_update = "stereo-bond-update";
inline constexpr const char* stereo_coset = "stereo coset";
}  // namespace grammar_label

// Integer tokens; each fails softly with Syntax (the cursor unmoved).
// Signed integer: an optional sign and one or more digits (leading zeros
// accepted), fitting in 64 bits; -9223372036854775808 included.
PResult<std::int64_t> signed_int(Cursor& c);
// List integer: an optional sign and a nonzero digit then digits, or a lone 0.
PResult<std::int64_t> list_int(Cursor& c);
// Appends the list integers that follow as `, n` (blanks allowed around the
// comma) to `items`; the cursor ends after the last one taken.
void more_list_ints(Cursor& c, std::vector<std::int64_t>& items);
// Unsigned integer: a nonzero digit then digits, or a lone 0, at most `max`.
PResult<std::uint64_t> unsigned_int(Cursor& c, std::uint64_t max);
// Digit run: one or more digits (leading zeros accepted), at most 2^63 - 1.
PResult<std::int64_t> digit_run(Cursor& c);
// Digit run of unsigned width: one or more digits (leading zeros accepted),
// at most `max`.
PResult<std::uint64_t> digit_run_upto(Cursor& c, std::uint64_t max);
// A variable name: an ASCII letter, then ASCII letters, digits and
// underscores (the longest run); or, in double quotes, any name, with `"`
// and `\` escaped by a backslash (how names outside the letter rule are
// written: the empty name, names with blanks, '#', quotes ...).
PResult<std::string> variable_name(Cursor& c);
// Appends `name` as `variable_name` reads it back: bare when it follows the
// letter rule, quoted otherwise.
void append_variable_name(std::string& out, std::string_view name);
// Skips whitespace and answers whether the input ends or '#' comes next (the
// whitespace is consumed either way; callers restore on failure).
bool value_terminator(Cursor& c);

// The failure of a whole-string parse of `text` (its offset set), said more
// plainly where the text shows what went wrong: a number too large for any
// field where reading stopped, a ring size above 255 (`#R(300)+`), or a
// lowercase aromatic symbol where an element was expected. Otherwise `e`.
[[gnu::cold]] ParseError explain_failure(ParseError e, std::string_view text);

// Runs `parser` over the whole text: its failure is the result, whatever its
// strength; leftover input gives Syntax. The error carries where reading
// stopped and what stands there (ParseError::found_in).
template <class Parser>
auto parse_whole(std::string_view text, Parser&& parser)
    -> std::expected<typename std::invoke_result_t<Parser&, Cursor&>::value_type, ParseError> {
  Cursor c(text);
  auto r = parser(c);
  if (!r) return std::unexpected(explain_failure(stopped_at(std::move(r.error().error), c), text).found_in(text));
  if (!c.at_end()) return std::unexpected(explain_failure(stopped_at(ParseError::syntax(), c), text).found_in(text));
  return std::move(*r);
}

// The tagged-predicate list of an entity string. At each predicate position:
// fewer than two characters left ends the list (softly); the next two
// characters are the tag; a tag in `tags` has its body read by
// `body(index, cursor)` right after it, then whitespace is skipped; an unknown
// tag beginning with '#' fails hard with `unknown(tag)`; any other text fails
// hard with TrailingInput carrying the rest of the input. A soft failure of a
// body ends the list before that predicate's tag (reading stopped at its
// value); a hard one ends the parse.
// `body` returns PResult<void>.
template <class Body>
PResult<void> predicate_list(Cursor& c, std::span<const std::string_view> tags, PredicateErrorCtor unknown,
                             Body&& body);

// The length in bytes of the character at `pos` (a malformed byte counts as one).
std::size_t char_length_at(std::string_view text, std::size_t pos);

template <class Body>
PResult<void> predicate_list(Cursor& c, std::span<const std::string_view> tags, PredicateErrorCtor unknown,
                             Body&& body) {
  for (;;) {
    const std::size_t start = c.pos();
    if (c.at_end()) return {};
    const std::size_t first = char_length_at(c.text(), start);
    if (start + first >= c.text().size()) return {};  // fewer than two characters
    const std::size_t second = char_length_at(c.text(), start + first);
    const std::string_view tag = c.text().substr(start, first + second);
    std::size_t index = tags.size();
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (tags[i] == tag) {
        index = i;
        break;
      }
    if (index == tags.size()) {
      if (tag.front() == '#') return hard_fail(unknown(std::string(tag)).at(start));
      return hard_fail(ParseError::trailing_input(c.rest()).at(start));
    }
    c.advance(tag.size());
    const std::size_t value = c.pos();
    if (auto r = body(index, c); !r) {
      if (r.error().hard) return r;
      c.reset(start);
      c.stop_at(value);  // the tag read, its value not
      return {};
    }
    c.skip_ws();
  }
}

// The predicate part of an entity string (atoms, bonds and their updates),
// read from the cursor to the end of the text: predicates of the tag table
// read by `body(tag_index, cursor)` (returning PResult<P>, failing softly on
// a body it cannot read) until one fails softly; an unknown tag fails at once
// (so it is reported before any duplicate); a single leftover byte is
// TrailingInput for atoms (`LoneByte::Trailing`) and Syntax for the bond
// families (`LoneByte::Syntax`). Then each predicate is applied in text order
// by `apply(P&&)` (returning PResult<void>: a duplicate, reported at its
// tag), and any text left is Syntax. Every error carries where reading stopped.
enum class LoneByte : std::uint8_t { Trailing, Syntax };
template <class P, class Body, class Apply>
std::expected<void, ParseError> entity_predicates(Cursor& c, std::span<const std::string_view> tags,
                                                  PredicateErrorCtor unknown, Body&& body, Apply&& apply,
                                                  LoneByte lone_byte = LoneByte::Trailing) {
  std::vector<std::pair<std::size_t, P>> read;  // each predicate with the offset of its tag
  auto listed = predicate_list(c, tags, unknown, [&](std::size_t tag, Cursor& cur) -> PResult<void> {
    const std::size_t at = cur.pos() - tags[tag].size();
    PResult<P> p = body(tag, cur);
    if (!p) return std::unexpected(std::move(p.error()));
    read.emplace_back(at, std::move(*p));
    return {};
  });
  if (!listed) return std::unexpected(explain_failure(stopped_at(std::move(listed.error().error), c), c.text()));
  if (c.remaining() == 1 && lone_byte == LoneByte::Trailing)
    return std::unexpected(explain_failure(ParseError::trailing_input(c.rest()).at(c.pos()), c.text()));
  for (auto& [at, p] : read)
    if (PResult<void> r = apply(std::move(p)); !r) return std::unexpected(std::move(r.error().error).at(at));
  if (!c.at_end()) return std::unexpected(explain_failure(stopped_at(ParseError::syntax(), c), c.text()));
  return {};
}

}  // namespace vesk::notation
