// The text reader. Values are read with an explicit stack of frames (open
// collections, pending tags, pending discards), so neither nesting nor chains
// of tags and discards recurse; the nesting budget bounds open collections.

#include <charconv>
#include <cstring>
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
  // Power of ten of the first nonzero digit: 123 gives 2, 0.005 gives -3. It stays 0 when every
  // digit is zero.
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
        // The k-th digit after the point has weight 10^-k, so 0.005 sets lead to -3. Later digits
        // cannot change it, since seen is now true.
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
      // Growth stops once exp reaches 1000000000, so it never passes 9999999999 and a very long
      // exponent cannot overflow the integer.
      if (exp < 1000000000) exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  // The sum is the decimal exponent of the whole number: 123e-400 gives 2 - 400 = -398, an
  // underflow, while 0.001e400 gives -3 + 400 = 397, an overflow.
  return lead + exp < 0;
}

// Reads values from a byte range by moving pos_ forward. Methods that return bool put the reason
// in err_ before they return false, and the parse ends there with the frames left as they were.
// The text and the config are held by pointer and reference, so both must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, std::size_t pos, const ParseConfig& config)
      : s_(text.data()), n_(text.size()), pos_(pos), cfg_(config) {}

  bool value(Edn& out);
  bool document(Edn& out);
  std::size_t pos() const { return pos_; }
  // Valid only after a method has returned false, because err_ is empty until then; the error is
  // moved out, so take it once.
  ParseError take_error() { return std::move(*err_); }

 private:
  // The order matters: value() tests kind <= Set to recognise an open collection, so Tag and
  // Discard must stay after the four collection kinds.
  enum class Kind : std::uint8_t { List, Vector, Map, Set, Tag, Discard };
  struct Frame {
    Kind kind;
    std::size_t pos;       // a tag's offset
    std::string_view tag;
  };
  // Contents of one open collection. Lists and vectors fill items, maps use map and the key
  // fields, sets use set.
  struct Coll {
    std::vector<Edn> items;
    EdnMap map;
    EdnSet set;
    Edn key;
    // True between a map's key and its value; key is meaningful only then.
    bool has_key = false;
    std::size_t key_pos = 0;
  };

  // Returns false so that callers can record the error and leave in one statement.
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
  // Goes through unsigned char so that bytes from 0x80 up do not turn negative in the character
  // tests. There is no bounds check; callers compare with n_ first.
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }

  void skip_plain() {
    for (;;) {
      while (pos_ < n_ && is_ws(at(pos_))) ++pos_;
      if (pos_ < n_ && s_[pos_] == ';') {
        const void* nl = std::memchr(s_ + pos_, '\n', n_ - pos_);
        // A comment that has no newline after it runs to the end of the text.
        pos_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s_) + 1 : n_;
        continue;
      }
      return;
    }
  }
  bool at_discard() const { return pos_ + 1 < n_ && s_[pos_] == '#' && s_[pos_ + 1] == '_'; }

  bool open(Kind k);
  Edn close(Kind k, Coll& c);
  bool symbol_text(std::string_view& out);
  bool symbol(Edn& v);
  bool keyword(Edn& v);
  bool number(Edn& v);
  bool string(Edn& v);
  bool character(Edn& v);
  bool run_to_special(std::size_t& i);
  // A tag with a '/' is accepted without a reader. One without needs allow_any_tag, a registered
  // reader, or to be inst or uuid.
  bool tag_accepted(std::string_view tag) const {
    return cfg_.allow_any_tag || tag.find('/') != std::string_view::npos ||
           (!cfg_.tag_readers.empty() && cfg_.tag_readers.get(tag)) || tag == "inst" || tag == "uuid";
  }

  const char* s_;
  std::size_t n_;
  std::size_t pos_;
  const ParseConfig& cfg_;
  unsigned budget_ = kNestingLimit;
  std::vector<Frame> frames_;
  std::vector<Coll> colls_;  // the open collections, innermost last; reused
  // Number of slots of colls_ in use. The vector does not shrink on close, so its size can be
  // larger than the current depth.
  std::size_t depth_ = 0;
  std::optional<ParseError> err_;
  std::string scratch_;
};

bool Parser::open(Kind k) {
  // The budget counts collections open at the same time, since value() gives one back on each
  // close. Tags and discards do not spend it.
  if (budget_ == 0) return fail(PE::RecursionLimit{pos_});
  --budget_;
  if (depth_ == colls_.size()) colls_.emplace_back();
  Coll& c = colls_[depth_++];
  // A reused slot may still hold an old key, which this flag makes irrelevant. items needs no
  // reset because close() leaves it empty.
  c.has_key = false;
  if (k == Kind::Map) c.map = EdnMap();
  if (k == Kind::Set) c.set = EdnSet();
  frames_.push_back({k, 0, {}});
  return true;
}

Edn Parser::close(Kind k, Coll& c) {
  switch (k) {
    // The exchange hands the contents over and leaves the slot empty for the next collection at
    // this depth.
    case Kind::List: return EdnList{std::exchange(c.items, {})};
    case Kind::Vector: return EdnVector{std::exchange(c.items, {})};
    case Kind::Map: return std::exchange(c.map, EdnMap());
    default: return std::exchange(c.set, EdnSet());
  }
}

bool Parser::value(Edn& out) {
  // Frames below base belong to an earlier caller; the value is finished when the stack is back at
  // this height.
  const std::size_t base = frames_.size();
  Edn v;
  for (;;) {
    skip_plain();
    if (at_discard()) {
      pos_ += 2;
      // The frame waits for the next complete value and drops it. In "#_ #_ a b c" two frames are
      // pushed, a removes the inner one, b the outer one, and c is the result.
      frames_.push_back({Kind::Discard, 0, {}});
      continue;
    }
    if (pos_ >= n_) return fail(PE::UnexpectedEof{n_});
    const unsigned char c = at(pos_);
    // A closing delimiter counts only when the innermost frame is the collection itself. After a
    // pending tag or discard, as in "[1 #_]", the bracket goes to the switch below as the start of
    // a value and is refused there.
    if (frames_.size() > base && frames_.back().kind <= Kind::Set) {
      const Kind k = frames_.back().kind;
      Coll& col = colls_[depth_ - 1];
      // A map with a key still waiting for its value does not close, so "{:a}" is an error at the
      // brace.
      bool closes = (k == Kind::List && c == ')') || (k == Kind::Vector && c == ']') ||
                    (k == Kind::Set && c == '}') || (k == Kind::Map && c == '}' && !col.has_key);
      if (closes) {
        ++pos_;
        ++budget_;
        v = close(k, col);
        frames_.pop_back();
        --depth_;
        goto complete;
      }
      // Noted before the key is read, and so at the '#' when the key is tagged, for the
      // DuplicateKey report. Discarded values before the key do not set it, because their frame is
      // then on top.
      if (k == Kind::Map && !col.has_key) col.key_pos = pos_;
    }
    switch (c) {
      case '(':
        ++pos_;
        if (!open(Kind::List)) return false;
        continue;
      case '[':
        ++pos_;
        if (!open(Kind::Vector)) return false;
        continue;
      case '{':
        ++pos_;
        if (!open(Kind::Map)) return false;
        continue;
      case '#': {
        ++pos_;
        if (pos_ >= n_) return fail(PE::UnexpectedEof{pos_});
        if (s_[pos_] == '{') {
          ++pos_;
          if (!open(Kind::Set)) return false;
          continue;
        }
        // Errors about the tag point at its name, one past the '#'.
        const std::size_t t = pos_;
        std::string_view tag;
        if (!symbol_text(tag)) return false;
        if (!tag_accepted(tag)) return fail(PE::InvalidTag{std::string(tag), t});
        frames_.push_back({Kind::Tag, t, tag});
        continue;
      }
      case '"':
        if (!string(v)) return false;
        break;
      case '\\':
        if (!character(v)) return false;
        break;
      case ':':
        if (!keyword(v)) return false;
        break;
      case '+':
      case '-':
        // A sign begins a number only when a digit follows directly; otherwise it is read as a
        // symbol, such as a lone "-".
        if (pos_ + 1 < n_ && is_digit(at(pos_ + 1))) {
          if (!number(v)) return false;
        } else if (!symbol(v)) {
          return false;
        }
        break;
      default:
        if (is_digit(c)) {
          if (!number(v)) return false;
        } else if (!symbol(v)) {
          return false;
        }
        break;
    }
  complete:
    // Hands the finished value v to the frame waiting for it. A tag yields a new finished value,
    // so the loop goes round again; a collection or a discard needs more input, so it breaks out
    // to the reading loop.
    for (;;) {
      if (frames_.size() == base) {
        out = std::move(v);
        return true;
      }
      Frame& f = frames_.back();
      if (f.kind == Kind::Tag) {
        const TagReader* reader = cfg_.tag_readers.empty() ? nullptr : cfg_.tag_readers.get(f.tag);
        if (reader) {
          // The reader receives the inner value with its own tags already applied. It runs under a
          // pending discard too, so its error fails the parse even for a value that would be
          // dropped.
          auto r = (**reader)(std::move(v));
          if (!r) return fail(std::move(r.error()));
          v = std::move(*r);
        } else {
          v = Edn(EdnTagged(EdnSymbol{EdnText::view(f.tag)}, std::move(v)));
        }
        frames_.pop_back();
        continue;
      }
      if (f.kind == Kind::Discard) {
        frames_.pop_back();
        v = Edn();
        break;
      }
      Coll& col = colls_[depth_ - 1];
      switch (f.kind) {
        case Kind::List:
        case Kind::Vector: col.items.push_back(std::move(v)); break;
        // The result of insert is ignored: a repeated element is not an error here, unlike a
        // repeated map key.
        case Kind::Set: col.set.insert(std::move(v)); break;
        default:
          if (!col.has_key) {
            col.key = std::move(v);
            col.has_key = true;
          } else {
            // Cleared before the insert, so the next value is taken as a key.
            col.has_key = false;
            if (cfg_.allow_duplicate_keys) {
              col.map.insert(std::move(col.key), std::move(v));
            } else if (!col.map.try_insert(std::move(col.key), std::move(v))) {
              return fail(PE::DuplicateKey{col.key_pos});
            }
          }
          break;
      }
      break;
    }
  }
}

bool Parser::document(Edn& out) {
  if (!value(out)) return false;
  for (;;) {
    skip_plain();
    // Discards may follow the value, but each must have something to drop: "1 #_ 2" is accepted
    // and "1 #_" ends in UnexpectedEof.
    if (!at_discard()) break;
    pos_ += 2;
    Edn dropped;
    if (!value(dropped)) return false;
  }
  // Another value after the first is refused, so "1 2" fails at offset 2.
  if (pos_ < n_) return fail(PE::TrailingContent{pos_});
  return true;
}

bool Parser::symbol_text(std::string_view& out) {
  const std::size_t start = pos_;
  if (start >= n_) return fail(PE::UnexpectedEof{start});
  if (!is_symbol_start(at(start))) return fail_token(start);
  std::size_t i = start + 1;
  while (i < n_ && is_symbol_char(at(i))) ++i;
  out = std::string_view(s_ + start, i - start);
  if (!validate_symbol(out)) return fail(PE::InvalidSymbol{start});
  // pos_ moves only once the symbol has passed validation.
  pos_ = i;
  return true;
}

bool Parser::symbol(Edn& v) {
  std::string_view text;
  if (!symbol_text(text)) return false;
  // The whole token is compared, so a longer name that merely begins with nil or true stays a
  // symbol.
  if (text == "nil")
    v = Edn();
  else if (text == "true")
    v = Edn::boolean(true);
  else if (text == "false")
    v = Edn::boolean(false);
  else
    v = Edn::symbol(EdnText::view(text));
  return true;
}

bool Parser::keyword(Edn& v) {
  const std::size_t colon = pos_;
  ++pos_;
  if (pos_ >= n_) return fail(PE::UnexpectedEof{pos_});
  if (!is_keyword_start(at(pos_))) return fail_token(pos_);
  std::size_t i = pos_ + 1;
  while (i < n_ && is_symbol_char(at(i))) ++i;
  std::string_view text(s_ + pos_, i - pos_);
  // The error points at the colon, whereas a bad first character is reported at its own offset.
  if (!validate_symbol(text)) return fail(PE::InvalidSymbol{colon});
  v = Edn::keyword(EdnText::view(text));
  pos_ = i;
  return true;
}

bool Parser::number(Edn& v) {
  const std::size_t start = pos_;
  std::size_t i = start;
  if (s_[i] == '+' || s_[i] == '-') ++i;
  const std::size_t ds = i;
  while (i < n_ && is_digit(at(i))) ++i;
  bool is_float = false;
  // The point belongs to the number only when a digit follows it; otherwise the number ends before
  // the point.
  if (i + 1 < n_ && s_[i] == '.' && is_digit(at(i + 1))) {
    i += 2;
    while (i < n_ && is_digit(at(i))) ++i;
    is_float = true;
  }
  if (i < n_ && (s_[i] == 'e' || s_[i] == 'E')) {
    // j looks ahead past the 'e' and a sign; i takes its position only if a digit is found, so an
    // incomplete exponent is left out of the number.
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
  // Two or more characters starting with 0 need a '.' next: 0 and 0.5 pass, 007 does not.
  if (i - ds > 1 && s_[ds] == '0' && s_[ds + 1] != '.') return fail(PE::InvalidNumber{start});
  // std::from_chars accepts a leading '-' but not a '+', so only the plus is stepped over.
  const char* first = s_ + (s_[start] == '+' ? start + 1 : start);
  const char* last = s_ + i;
  if (is_float) {
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // from_chars gives this same code for too large and too small and leaves d unchanged, so the
    // text decides: 1e400 is InvalidNumber, -1e-400 becomes -0.0.
    if (r.ec == std::errc::result_out_of_range) {
      if (!below_one(s_ + ds, last)) return fail(PE::InvalidNumber{start});
      d = s_[start] == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return fail(PE::InvalidNumber{start});
    }
    v = Edn::float_(d);
  } else if (i - ds <= 18) {
    // Eighteen digits reach at most 999999999999999999, below the 64-bit limit of about 9.22e18,
    // so neither the sum nor the negation can overflow.
    std::int64_t x = 0;
    for (std::size_t k = ds; k < i; ++k) x = x * 10 + (s_[k] - '0');
    v = Edn::integer(s_[start] == '-' ? -x : x);
  } else {
    std::int64_t x = 0;
    // From nineteen digits on the range must be checked. The '-' is part of the input, so
    // -9223372036854775808 is read even though its magnitude alone would not fit.
    auto r = std::from_chars(first, last, x);
    if (r.ec != std::errc() || r.ptr != last) return fail(PE::InvalidNumber{start});
    v = Edn::integer(x);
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
    // Steps over one whole decoded character, so the scan resumes at a character boundary.
    i += len;
  }
}

bool Parser::string(Edn& v) {
  const std::size_t body = pos_ + 1;
  std::size_t i = body;
  if (!run_to_special(i)) return false;
  if (i >= n_) return fail(PE::UnexpectedEof{n_});
  if (s_[i] == '"') {
    // Without escapes the string's bytes are exactly those of the text, so no buffer is filled.
    v = Edn::string(EdnText::view(std::string_view(s_ + body, i - body)));
    pos_ = i + 1;
    return true;
  }
  // At the first escape, what was passed so far goes into the shared buffer; assign drops what an
  // earlier string left there.
  scratch_.assign(s_ + body, i - body);
  for (;;) {
    // s_[i] is a backslash.
    if (i + 1 >= n_) return fail(PE::UnexpectedEof{i});
    switch (s_[i + 1]) {
      case '"': scratch_ += '"'; i += 2; break;
      case '\\': scratch_ += '\\'; i += 2; break;
      case 'n': scratch_ += '\n'; i += 2; break;
      case 'r': scratch_ += '\r'; i += 2; break;
      case 't': scratch_ += '\t'; i += 2; break;
      case 'u': {
        if (i + 6 > n_) return fail(PE::InvalidEscape{i});
        unsigned code = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          if (!is_hex(at(k))) return fail(PE::InvalidEscape{i});
          code = code * 16 + hex_value(at(k));
        }
        // Surrogates are refused even in pairs, so a character above U+FFFF has to stand in the
        // string directly as UTF-8.
        if (code >= 0xD800 && code <= 0xDFFF) return fail(PE::InvalidEscape{i});
        append_utf8(scratch_, static_cast<char32_t>(code));
        i += 6;
        break;
      }
      default: return fail(PE::InvalidEscape{i});
    }
    // Copies the plain run up to the next quote or backslash in one piece. A quote ends the
    // string; otherwise s_[i] is a backslash again, as the loop requires.
    std::size_t j = i;
    if (!run_to_special(j)) return false;
    if (j >= n_) return fail(PE::UnexpectedEof{n_});
    scratch_.append(s_ + i, j - i);
    i = j;
    if (s_[i] == '"') {
      v = Edn::string(EdnText::owned(scratch_));
      pos_ = i + 1;
      return true;
    }
  }
}

bool Parser::character(Edn& v) {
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
      v = Edn::character(static_cast<char32_t>(code));
      pos_ = q + 5;
      return true;
    }
    static constexpr std::pair<std::string_view, char32_t> names[] = {
        {"newline", U'\n'}, {"return", U'\r'}, {"space", U' '}, {"tab", U'\t'}};
    for (const auto& [name, ch] : names) {
      std::size_t end = q + name.size();
      // The name must end where the token ends: \tab matches, \tabs does not.
      if (end <= n_ && std::string_view(s_ + q, name.size()) == name && (end == n_ || !is_symbol_char(at(end)))) {
        v = Edn::character(ch);
        pos_ = end;
        return true;
      }
    }
    return fail(PE::InvalidChar{q});
  }
  char32_t c;
  std::size_t len = decode_utf8(s_, n_, q, c);
  if (len == 0) return fail(PE::InvalidUtf8{q});
  // White space cannot stand directly after the backslash; a space is written \space.
  if (is_unicode_space(c)) return fail(PE::InvalidChar{q});
  v = Edn::character(c);
  pos_ = q + len;
  return true;
}

}  // namespace

const ParseConfig& default_config() {
  // Allocated once and never deleted, so the reference stays valid even while other static objects
  // are being destroyed at exit.
  static const ParseConfig* config = new ParseConfig(ParseConfig::default_());
  return *config;
}

std::expected<Edn, ParseError> parse_value_strict(std::string_view text, const ParseConfig& config) {
  Parser p(text, 0, config);
  Edn v;
  // document() rather than value(), so the text must hold exactly one value besides white space,
  // comments and discards.
  if (!p.document(v)) return std::unexpected(p.take_error());
  return v;
}

std::expected<Edn, EdnError> read_string(std::string_view text) {
  auto r = parse_value_strict(text, default_config());
  if (!r) return std::unexpected(EdnError(std::move(r.error())));
  return std::move(*r);
}

namespace detail {
std::expected<Edn, ParseError> read_one_value(std::string_view text, std::size_t& pos) {
  Parser p(text, pos, default_config());
  Edn v;
  if (!p.value(v)) return std::unexpected(p.take_error());
  // pos advances to just after the value only on success; on an error the caller's offset is
  // unchanged. What follows the value is not looked at, so calls can be repeated along one text.
  pos = p.pos();
  return v;
}
}  // namespace detail

}  // namespace vesk::edn
