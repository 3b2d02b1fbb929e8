// The text reader. Collections are read by recursive descent, one call level
// per open collection, so the nesting budget of 128 bounds the call depth;
// chains of tags and discards are kept as pending prefixes and applied in a
// loop, so they never recurse. Finished values wait on one shared stack until
// their collection closes and takes them in a single allocation.
//
// The same reader checks values without building them for the pull reader's
// skip: only map keys are built there, for the duplicate check.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "text.hpp"
#include "vesk/edn/reader.hpp"

namespace vesk::edn {

namespace {

using namespace detail;
using PE = ParseError;

// Whether a decimal number text that conversion reported as out of range is
// below one in magnitude (underflow) rather than too large (overflow).
bool below_one(const char* p, const char* e) {
  std::int64_t lead = 0;
  bool seen = false;
  while (p < e && is_digit(static_cast<unsigned char>(*p))) {
    if (seen || *p != '0') {
      if (seen) ++lead;
      seen = true;
    }
    ++p;
  }
  if (p < e && *p == '.') {
    ++p;
    std::int64_t k = 0;
    while (p < e && is_digit(static_cast<unsigned char>(*p))) {
      ++k;
      if (!seen && *p != '0') {
        seen = true;
        lead = -k;
      }
      ++p;
    }
  }
  std::int64_t exp = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
    while (p < e) {
      if (exp < 1000000000) exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  return lead + exp < 0;
}

class Parser {
 public:
  // In skipping mode values are checked as fully as when they are built, but
  // only map keys (which the duplicate check compares) are built.
  Parser(std::string_view text, std::size_t pos, const ParseConfig& config, bool skipping = false,
         unsigned budget = kNestingLimit)
      : s_(text.data()), n_(text.size()), pos_(pos), cfg_(config), skipping_(skipping), budget_(budget) {}

  // Reads one value after whitespace, comments and discards; in skipping
  // mode `out` is left alone.
  bool value(Edn& out);
  bool document(Edn& out);
  std::size_t pos() const { return pos_; }
  ParseError take_error() { return std::move(*err_); }

 private:
  // A tag or a discard waiting for the value it applies to. Tags of a value
  // that is not built are only counted: a run of them is one prefix.
  struct Prefix {
    std::string_view tag;     // empty for a discard or a run
    std::size_t skipped = 0;  // the tags of a run; 0 otherwise
    bool is_discard() const { return tag.empty() && skipped == 0; }
  };
  // Maps and sets search their elements linearly up to this many, then move
  // them into a hashed table.
  static constexpr std::size_t kLinear = 8;

  bool fail(ParseError e) {
    err_.emplace(std::move(e));
    return false;
  }
  // UnexpectedToken with the character at `at` (or the end, or bad UTF-8).
  bool fail_token(std::size_t at) {
    if (at >= n_) return fail(PE::UnexpectedEof{at});
    char32_t c;
    if (!decode_utf8(s_, n_, at, c)) return fail(PE::InvalidUtf8{at});
    return fail(PE::UnexpectedToken{c, at});
  }
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }

  template <std::size_t I, class... A>
  void put(A&&... a) {
    if (keep_) stack_.emplace_back(std::in_place_index<I>, std::forward<A>(a)...);
  }

  void skip_plain() {
    // Most values are preceded by one space and nothing else to skip.
    if (pos_ + 1 < n_ && s_[pos_] == ' ' && !is_ws(at(pos_ + 1)) && s_[pos_ + 1] != ';') {
      ++pos_;
      return;
    }
    for (;;) {
      while (pos_ < n_ && is_ws(at(pos_))) ++pos_;
      if (pos_ < n_ && s_[pos_] == ';') {
        const void* nl = std::memchr(s_ + pos_, '\n', n_ - pos_);
        pos_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s_) + 1 : n_;
        continue;
      }
      return;
    }
  }
  bool at_discard() const { return pos_ + 1 < n_ && s_[pos_] == '#' && s_[pos_ + 1] == '_'; }
  // Whether the value of a discard is built: only to run tag readers on it.
  bool build_discarded(bool build) const { return build && !cfg_.tag_readers.empty(); }
  // Skips whitespace, comments and discarded values. Inline for the common
  // cases: nothing to skip, or one space before the next value.
  bool skip(bool build) {
    if (pos_ + 1 < n_) {
      if (!may_skip(at(pos_))) return true;
      if (s_[pos_] == ' ' && !may_skip(at(pos_ + 1))) {
        ++pos_;
        return true;
      }
    }
    return skip_slow(build);
  }
  [[gnu::noinline]] bool skip_slow(bool build) {
    for (;;) {
      skip_plain();
      if (!at_discard()) return true;
      pos_ += 2;
      const bool b = build_discarded(build);
      if (!read(b)) return false;
      if (b) stack_.pop_back();
    }
  }

  // Reads one value (skipping what comes before it, unless the caller just
  // did); when `build`, pushes it on the stack.
  bool read(bool build, bool skipped = false);
  // `read` just after a skip, before a byte of the text, with the commonest
  // elements (keywords, strings and numbers without a sign) read directly.
  bool read_element(bool build) {
    const unsigned char c = at(pos_);
    if (c == ':') {
      keep_ = build;
      return keyword();
    }
    if (is_digit(c)) {
      keep_ = build;
      return number();
    }
    if (c == '"') {
      keep_ = build;
      return string();
    }
    return read(build, true);
  }
  // The collections, after their opening delimiter.
  bool read_seq(bool list, bool build);
  bool read_map(bool build);
  bool read_set(bool build);
  // The values from `start` up, moved off the stack. A very long sequence
  // takes the stack's own storage (after moving the values below it out), so
  // its elements are never held twice; others get a vector of their size,
  // which keeps the stack's pages for the values still to come (cheaper while
  // the copy is small).
  std::vector<Edn> take_items(std::size_t start) {
    const std::size_t count = stack_.size() - start;
    if (count >= kStealAt && start <= count) {
      std::vector<Edn> below;
      below.reserve(std::max(start, stack_reservation()));
      std::move(stack_.begin(), stack_.begin() + static_cast<std::ptrdiff_t>(start), std::back_inserter(below));
      stack_.erase(stack_.begin(), stack_.begin() + static_cast<std::ptrdiff_t>(start));
      std::vector<Edn> items = std::move(stack_);
      stack_ = std::move(below);
      return items;
    }
    auto first = stack_.begin() + static_cast<std::ptrdiff_t>(start);
    std::vector<Edn> items(std::make_move_iterator(first), std::make_move_iterator(stack_.end()));
    stack_.erase(first, stack_.end());
    return items;
  }
  static constexpr std::size_t kStealAt = std::size_t{1} << 19;
  // Room for one value per sixteen bytes of the text still to read (within
  // bounds).
  std::size_t stack_reservation() const { return std::clamp<std::size_t>((n_ - pos_) / 16, 64, std::size_t{1} << 20); }

  bool take_budget() {
    if (budget_ == 0) return fail(PE::RecursionLimit{pos_});
    --budget_;
    return true;
  }
  bool symbol_text(std::string_view& out);
  bool symbol();
  bool keyword();
  bool number();
  bool string();
  bool character();
  bool run_to_special(std::size_t& i);
  bool tag_accepted(std::string_view tag) const {
    return cfg_.allow_any_tag || tag.find('/') != std::string_view::npos ||
           (!cfg_.tag_readers.empty() && cfg_.tag_readers.get(tag)) || tag == "inst" || tag == "uuid";
  }

  const char* s_;
  std::size_t n_;
  std::size_t pos_;
  const ParseConfig& cfg_;
  const bool skipping_;
  bool keep_ = true;  // the scalar being read is built
  unsigned budget_;
  std::vector<Prefix> prefixes_;  // pending tags and discards of the values being read
  std::vector<Edn> stack_;        // built values not yet placed in their collection
  std::optional<ParseError> err_;
  std::string scratch_;
};

// Key equality with the common case (two keywords) inline.
inline bool same_key(const Edn& a, const Edn& b) {
  const auto* ka = a.get_if<EdnKeyword>();
  const auto* kb = b.get_if<EdnKeyword>();
  if (ka && kb) return ka->text.str() == kb->text.str();
  if (ka || kb) return false;
  return a == b;
}

bool Parser::read(bool build, bool skipped) {
  // Tags and discards before the value are kept as prefixes and applied in a
  // loop once it is read, so chains of any length use no call stack.
  const std::size_t base = prefixes_.size();
  std::size_t discards = 0;  // pending discards among the prefixes
  for (;;) {
    if (!skipped) skip_plain();
    skipped = false;
    if (at_discard()) {
      pos_ += 2;
      prefixes_.push_back({});
      ++discards;
      continue;
    }
    if (pos_ >= n_) return fail(PE::UnexpectedEof{n_});
    const bool want = discards == 0 ? build : build_discarded(build);
    keep_ = want;
    const unsigned char c = at(pos_);
    switch (c) {
      case '(':
        ++pos_;
        if (!read_seq(true, want)) return false;
        break;
      case '[':
        ++pos_;
        if (!read_seq(false, want)) return false;
        break;
      case '{':
        ++pos_;
        if (!read_map(want)) return false;
        break;
      case '#': {
        ++pos_;
        if (pos_ >= n_) return fail(PE::UnexpectedEof{pos_});
        if (s_[pos_] == '{') {
          ++pos_;
          if (!read_set(want)) return false;
          break;
        }
        const std::size_t t = pos_;
        std::string_view tag;
        if (!symbol_text(tag)) return false;
        if (!tag_accepted(tag)) return fail(PE::InvalidTag{std::string(tag), t});
        if (want)
          prefixes_.push_back({tag});
        else if (prefixes_.size() > base && prefixes_.back().skipped != 0)
          ++prefixes_.back().skipped;
        else
          prefixes_.push_back({{}, 1});
        continue;
      }
      case '"':
        if (!string()) return false;
        break;
      case '\\':
        if (!character()) return false;
        break;
      case ':':
        if (!keyword()) return false;
        break;
      case '+':
      case '-':
        if (pos_ + 1 < n_ && is_digit(at(pos_ + 1))) {
          if (!number()) return false;
        } else if (!symbol()) {
          return false;
        }
        break;
      default:
        if (is_digit(c)) {
          if (!number()) return false;
        } else if (!symbol()) {
          return false;
        }
        break;
    }
    // Apply the prefixes, innermost first, up to the first discard.
    while (prefixes_.size() > base && !prefixes_.back().is_discard()) {
      if (want) {
        const std::string_view tag = prefixes_.back().tag;
        const TagReader* reader = cfg_.tag_readers.empty() ? nullptr : cfg_.tag_readers.get(tag);
        Edn& top = stack_.back();
        if (reader) {
          auto r = (**reader)(std::move(top));
          if (!r) return fail(std::move(r.error()));
          top = std::move(*r);
        } else {
          Edn tagged(std::in_place_index<12>, EdnSymbol{EdnText::view(tag)}, std::move(top));
          top = std::move(tagged);
        }
      }
      prefixes_.pop_back();
    }
    if (prefixes_.size() == base) return true;
    // A discard: drop the value and read the next one.
    prefixes_.pop_back();
    --discards;
    if (want) stack_.pop_back();
  }
}

bool Parser::read_seq(bool list, bool build) {
  if (!take_budget()) return false;
  const char close = list ? ')' : ']';
  const std::size_t start = stack_.size();
  for (;;) {
    if (!skip(build)) return false;
    if (pos_ >= n_) return fail(PE::UnexpectedEof{n_});
    if (s_[pos_] == close) break;
    if (!read_element(build)) return false;
  }
  ++pos_;
  ++budget_;
  if (!build) return true;
  std::vector<Edn> items = take_items(start);
  if (list)
    stack_.emplace_back(std::in_place_index<8>, EdnList{std::move(items)});
  else
    stack_.emplace_back(std::in_place_index<9>, EdnVector{std::move(items)});
  return true;
}

// Keys are always built, for the duplicate check; values only with the map.
// Small maps keep their pairs (or, when not built, their keys) on the stack
// and search them linearly; larger ones move them into a table.
bool Parser::read_map(bool build) {
  if (!take_budget()) return false;
  const std::size_t start = stack_.size();
  EdnMap table;  // built maps, once large
  EdnSet keys;   // maps not built, once large
  bool large = false;
  for (;;) {
    if (!skip(build)) return false;
    if (pos_ >= n_) return fail(PE::UnexpectedEof{n_});
    if (s_[pos_] == '}') break;
    const std::size_t key_pos = pos_;
    if (!read_element(true)) return false;
    if (!skip(build)) return false;
    if (pos_ >= n_) return fail(PE::UnexpectedEof{n_});
    if (!read_element(build)) return false;
    if (!build) {
      // The stack holds the keys, the new one last.
      if (large) {
        if (!keys.insert(std::move(stack_.back()))) return fail(PE::DuplicateKey{key_pos});
        stack_.pop_back();
        continue;
      }
      const std::size_t k = stack_.size() - 1;
      for (std::size_t i = start; i < k; ++i)
        if (same_key(stack_[i], stack_[k])) return fail(PE::DuplicateKey{key_pos});
      if (k + 1 - start > kLinear) {
        keys = detail::set_of_distinct(std::span<Edn>(stack_).subspan(start));
        stack_.resize(start);
        large = true;
      }
      continue;
    }
    // The stack holds the pairs, the new one last.
    const std::size_t k = stack_.size() - 2;
    if (large) {
      if (cfg_.allow_duplicate_keys) {
        table.insert(std::move(stack_[k]), std::move(stack_[k + 1]));
      } else if (!table.try_insert(std::move(stack_[k]), std::move(stack_[k + 1]))) {
        return fail(PE::DuplicateKey{key_pos});
      }
      stack_.resize(k);
      continue;
    }
    bool replaced = false;
    for (std::size_t i = start; i < k; i += 2) {
      if (same_key(stack_[i], stack_[k])) {
        if (!cfg_.allow_duplicate_keys) return fail(PE::DuplicateKey{key_pos});
        stack_[i + 1] = std::move(stack_[k + 1]);
        stack_.resize(k);
        replaced = true;
        break;
      }
    }
    if (!replaced && (stack_.size() - start) / 2 > kLinear) {
      table = detail::map_of_distinct(std::span<Edn>(stack_).subspan(start));
      stack_.resize(start);
      large = true;
    }
  }
  ++pos_;
  ++budget_;
  if (!build) {
    stack_.resize(start);
    return true;
  }
  if (!large) {
    table = detail::map_of_distinct(std::span<Edn>(stack_).subspan(start));
    stack_.resize(start);
  }
  stack_.emplace_back(std::in_place_index<10>, std::move(table));
  return true;
}

// An element equal to one already present is dropped.
bool Parser::read_set(bool build) {
  if (!take_budget()) return false;
  const std::size_t start = stack_.size();
  EdnSet table;
  bool large = false;
  for (;;) {
    if (!skip(build)) return false;
    if (pos_ >= n_) return fail(PE::UnexpectedEof{n_});
    if (s_[pos_] == '}') break;
    if (!read_element(build)) return false;
    if (!build) continue;
    if (large) {
      table.insert(std::move(stack_.back()));
      stack_.pop_back();
      continue;
    }
    const std::size_t last = stack_.size() - 1;
    bool present = false;
    for (std::size_t i = start; i < last && !present; ++i) present = stack_[i] == stack_[last];
    if (present) {
      stack_.pop_back();
    } else if (last + 1 - start > kLinear) {
      table = detail::set_of_distinct(std::span<Edn>(stack_).subspan(start));
      stack_.resize(start);
      large = true;
    }
  }
  ++pos_;
  ++budget_;
  if (!build) return true;
  if (!large) {
    table = detail::set_of_distinct(std::span<Edn>(stack_).subspan(start));
    stack_.resize(start);
  }
  stack_.emplace_back(std::in_place_index<11>, std::move(table));
  return true;
}

bool Parser::value(Edn& out) {
  const bool build = !skipping_;
  // The stack holds the elements of the open collections: room for one
  // value per sixteen bytes of text (up to a bound) spares most regrowth of
  // a long top-level sequence; pages not reached are never touched.
  if (build && stack_.capacity() == 0) stack_.reserve(stack_reservation());
  if (!read(build)) return false;
  if (build) {
    out = std::move(stack_.back());
    stack_.pop_back();
  }
  return true;
}

bool Parser::document(Edn& out) {
  if (!value(out)) return false;
  if (!skip(true)) return false;
  if (pos_ < n_) return fail(PE::TrailingContent{pos_});
  return true;
}

bool Parser::symbol_text(std::string_view& out) {
  const std::size_t start = pos_;
  if (start >= n_) return fail(PE::UnexpectedEof{start});
  if (!is_symbol_start(at(start))) return fail_token(start);
  std::size_t i = start + 1;
  bool slash = s_[start] == '/';
  for (; i < n_ && is_symbol_char(at(i)); ++i) slash |= s_[i] == '/';
  out = std::string_view(s_ + start, i - start);
  if (slash && !validate_symbol(out)) return fail(PE::InvalidSymbol{start});
  pos_ = i;
  return true;
}

bool Parser::symbol() {
  std::string_view text;
  if (!symbol_text(text)) return false;
  if (text == "nil")
    put<0>();
  else if (text == "true")
    put<1>(true);
  else if (text == "false")
    put<1>(false);
  else
    put<7>(EdnSymbol{EdnText::view(text)});
  return true;
}

bool Parser::keyword() {
  const std::size_t colon = pos_;
  ++pos_;
  if (pos_ >= n_) return fail(PE::UnexpectedEof{pos_});
  if (!is_keyword_start(at(pos_))) return fail_token(pos_);
  std::size_t i = pos_ + 1;
  // Only a name with a '/' (never its first character) needs the full check.
  while (i < n_ && is_name_char(at(i))) ++i;
  const bool slash = i < n_ && s_[i] == '/';
  if (slash)
    while (i < n_ && is_symbol_char(at(i))) ++i;
  std::string_view text(s_ + pos_, i - pos_);
  if (slash && !validate_symbol(text)) return fail(PE::InvalidSymbol{colon});
  put<6>(EdnKeyword{EdnText::view(text)});
  pos_ = i;
  return true;
}

bool Parser::number() {
  const std::size_t start = pos_;
  if constexpr (std::endian::native == std::endian::little) {
    // A plain integer of one to seven digits, at most a '-' before them and
    // no leading zero, read eight bytes at a time.
    const bool negative = s_[start] == '-';
    const std::size_t ds = start + (negative ? 1 : 0);
    if (ds + 8 <= n_) {
      std::uint64_t w, t;
      std::memcpy(&w, s_ + ds, 8);
      const unsigned k = leading_digits(w, t);
      if (k - 1 < 7 && (k == 1 || s_[ds] != '0') && !continues_number(at(ds + k))) {
        const auto x = static_cast<std::int64_t>(digits_value(t << (64 - 8 * k)));
        put<2>(negative ? -x : x);
        pos_ = ds + k;
        return true;
      }
    }
  }
  std::size_t i = start;
  if (s_[i] == '+' || s_[i] == '-') ++i;
  const std::size_t ds = i;
  std::uint64_t acc = 0;  // the digits' value, used when there are at most 18 of them
  for (; i < n_ && is_digit(at(i)); ++i) acc = acc * 10 + (at(i) - '0');
  bool is_float = false;
  if (i + 1 < n_ && s_[i] == '.' && is_digit(at(i + 1))) {
    i += 2;
    while (i < n_ && is_digit(at(i))) ++i;
    is_float = true;
  }
  if (i < n_ && (s_[i] == 'e' || s_[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n_ && (s_[j] == '+' || s_[j] == '-')) ++j;
    if (j < n_ && is_digit(at(j))) {
      while (j < n_ && is_digit(at(j))) ++j;
      i = j;
      is_float = true;
    }
  }
  if (i < n_ && (s_[i] == 'M' || s_[i] == 'N')) {
    pos_ = i + 1;
    return fail(PE::Unsupported{"bignum", start});
  }
  if (i - ds > 1 && s_[ds] == '0' && s_[ds + 1] != '.') return fail(PE::InvalidNumber{start});
  const char* first = s_ + (s_[start] == '+' ? start + 1 : start);
  const char* last = s_ + i;
  if (is_float) {
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (!below_one(s_ + ds, last)) return fail(PE::InvalidNumber{start});
      d = s_[start] == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return fail(PE::InvalidNumber{start});
    }
    put<3>(d);
  } else if (i - ds <= 18) {
    const auto x = static_cast<std::int64_t>(acc);
    put<2>(s_[start] == '-' ? -x : x);
  } else {
    std::int64_t x = 0;
    auto r = std::from_chars(first, last, x);
    if (r.ec != std::errc() || r.ptr != last) return fail(PE::InvalidNumber{start});
    put<2>(x);
  }
  pos_ = i;
  return true;
}

// Moves i to the next quote or backslash (or the end), checking the UTF-8 of
// what it passes.
bool Parser::run_to_special(std::size_t& i) {
  for (;;) {
    i = scan_string(s_, n_, i);
    if (i >= n_ || s_[i] == '"' || s_[i] == '\\') return true;
    char32_t cp;
    std::size_t len = decode_utf8(s_, n_, i, cp);
    if (len == 0) return fail(PE::InvalidUtf8{i});
    i += len;
  }
}

bool Parser::string() {
  const std::size_t body = pos_ + 1;
  std::size_t i = body;
  if (!run_to_special(i)) return false;
  if (i >= n_) return fail(PE::UnexpectedEof{n_});
  if (s_[i] == '"') {
    put<5>(EdnString{EdnText::view(std::string_view(s_ + body, i - body))});
    pos_ = i + 1;
    return true;
  }
  scratch_.assign(s_ + body, i - body);
  for (;;) {
    // s_[i] is a backslash.
    if (i + 1 >= n_) return fail(PE::UnexpectedEof{i});
    switch (s_[i + 1]) {
      case '"':
        scratch_ += '"';
        i += 2;
        break;
      case '\\':
        scratch_ += '\\';
        i += 2;
        break;
      case 'n':
        scratch_ += '\n';
        i += 2;
        break;
      case 'r':
        scratch_ += '\r';
        i += 2;
        break;
      case 't':
        scratch_ += '\t';
        i += 2;
        break;
      case 'u': {
        if (i + 6 > n_) return fail(PE::InvalidEscape{i});
        unsigned code = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          if (!is_hex(at(k))) return fail(PE::InvalidEscape{i});
          code = code * 16 + hex_value(at(k));
        }
        if (code >= 0xD800 && code <= 0xDFFF) return fail(PE::InvalidEscape{i});
        append_utf8(scratch_, static_cast<char32_t>(code));
        i += 6;
        break;
      }
      default: return fail(PE::InvalidEscape{i});
    }
    std::size_t j = i;
    if (!run_to_special(j)) return false;
    if (j >= n_) return fail(PE::UnexpectedEof{n_});
    scratch_.append(s_ + i, j - i);
    i = j;
    if (s_[i] == '"') {
      if (keep_) put<5>(EdnString{EdnText::owned(scratch_)});
      pos_ = i + 1;
      return true;
    }
  }
}

bool Parser::character() {
  const std::size_t q = pos_ + 1;
  if (q >= n_) return fail(PE::UnexpectedEof{q});
  if (q + 1 < n_ && is_symbol_char(at(q + 1))) {
    if (s_[q] == 'u') {
      if (q + 4 >= n_) return fail(PE::InvalidChar{q});
      unsigned code = 0;
      for (std::size_t k = q + 1; k <= q + 4; ++k) {
        if (!is_hex(at(k))) return fail(PE::InvalidChar{q});
        code = code * 16 + hex_value(at(k));
      }
      if (code >= 0xD800 && code <= 0xDFFF) return fail(PE::InvalidChar{q});
      put<4>(static_cast<char32_t>(code));
      pos_ = q + 5;
      return true;
    }
    static constexpr std::pair<std::string_view, char32_t> names[] = {
        {"newline", U'\n'}, {"return", U'\r'}, {"space", U' '}, {"tab", U'\t'}};
    for (const auto& [name, ch] : names) {
      std::size_t end = q + name.size();
      if (end <= n_ && std::string_view(s_ + q, name.size()) == name && (end == n_ || !is_symbol_char(at(end)))) {
        put<4>(ch);
        pos_ = end;
        return true;
      }
    }
    return fail(PE::InvalidChar{q});
  }
  char32_t c;
  std::size_t len = decode_utf8(s_, n_, q, c);
  if (len == 0) return fail(PE::InvalidUtf8{q});
  if (is_unicode_space(c)) return fail(PE::InvalidChar{q});
  put<4>(c);
  pos_ = q + len;
  return true;
}

}  // namespace

const ParseConfig& default_config() {
  static const ParseConfig* config = new ParseConfig(ParseConfig::default_());
  return *config;
}

std::expected<Edn, ParseError> parse_value_strict(std::string_view text, const ParseConfig& config) {
  Parser p(text, 0, config);
  Edn v;
  if (!p.document(v)) return std::unexpected(p.take_error());
  return v;
}

std::expected<Edn, EdnError> read_string(std::string_view text) {
  auto r = parse_value_strict(text, default_config());
  if (!r) return std::unexpected(EdnError(std::move(r.error())));
  return std::move(*r);
}

namespace detail {
std::expected<void, ParseError> skip_one_value(std::string_view text, std::size_t& pos, unsigned budget) {
  Parser p(text, pos, default_config(), true, std::min(budget, kNestingLimit));
  Edn unused;
  if (!p.value(unused)) return std::unexpected(p.take_error());
  pos = p.pos();
  return {};
}
}  // namespace detail

}  // namespace vesk::edn
