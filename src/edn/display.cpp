/*
 * Writes Edn values as text, with map entries and set members in sorted order so that storage
 * order does not show in the output. The public functions first measure nesting on an explicit
 * stack and only then let the two mutually recursive writers append to the sink. A false from any
 * writer travels straight up and becomes a FormatError, or a placeholder in debug output. The
 * refusals are excessive nesting, a float that is not finite and a malformed tag.
 */
#include "vesk/edn/display.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <vector>

#include "text.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/edn/reader.hpp"

namespace vesk::edn {

// Takes the shortest digits that read back to the same double from to_chars, then lays them out
// again around the decimal exponent. The value must be finite; write() tests that before calling.
void format_float(std::string& sink, double value) {
  // Zero is settled by its sign bit, because -0.0 == 0 holds and the sign would otherwise be lost.
  if (value == 0) {
    sink += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));  // -d.ddde±xx
  bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  auto epos = s.find('e');
  std::string_view mant = s.substr(0, epos);
  int exp = 0;
  std::string_view es = s.substr(epos + 1);
  bool eneg = es.front() == '-';
  es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  if (eneg) exp = -exp;
  // Collects the significant digits without the point, so the value is d[0].d[1]... times ten to
  // `exp`: 1234.5 arrives as 1.2345e+03 and gives the digits 12345 with exp 3.
  char digits[32];
  int n = 0;
  for (char c : mant)
    if (c != '.') digits[n++] = c;
  while (n > 1 && digits[n - 1] == '0') --n;
  std::string_view d(digits, static_cast<std::size_t>(n));

  if (negative) sink += '-';
  // Exponents from -5 to 15 are written positionally: 1e-5 becomes 0.00001 and 1e-6 stays 1e-6.
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      sink += "0.";
      // For 0.00123 the digits are 123 and exp is -3, so two zeros come between the point and the
      // digits.
      sink.append(static_cast<std::size_t>(-exp - 1), '0');
      sink += d;
    } else if (exp <= n - 2) {
      // At least one digit is left for the fraction here: 12345 with exp 3 splits into 1234 and 5.
      sink += d.substr(0, static_cast<std::size_t>(exp + 1));
      sink += '.';
      sink += d.substr(static_cast<std::size_t>(exp + 1));
    } else {
      sink += d;
      // Pads up to the units place: 1200 has digits 12 and exp 3, which adds two zeros. The
      // trailing .0 keeps the text a float instead of an integer.
      sink.append(static_cast<std::size_t>(exp - n + 1), '0');
      sink += ".0";
    }
    return;
  }
  sink += d[0];
  if (n > 1) {
    sink += '.';
    sink += d.substr(1);
  }
  sink += 'e';
  sink += exp < 0 ? '-' : '+';
  char eb[8];
  // The exponent is written without padding, unlike to_chars, which gives at least two digits.
  auto er = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
  sink.append(eb, er.ptr);
}

void format_char(std::string& sink, char32_t c) {
  switch (c) {
    case U'\t': sink += "\\tab"; return;
    case U'\n': sink += "\\newline"; return;
    case U'\r': sink += "\\return"; return;
    case U' ': sink += "\\space"; return;
    default: break;
  }
  // Controls, and the white-space characters the reader refuses after a bare
  // backslash, as \uXXXX: every written character reads back.
  if (c < 32 || c == 127 || detail::is_unicode_space(c)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    auto u = static_cast<unsigned>(c);
    sink += "\\u";
    sink += hex[(u >> 12) & 15];
    sink += hex[(u >> 8) & 15];
    sink += hex[(u >> 4) & 15];
    sink += hex[u & 15];
    return;
  }
  sink += '\\';
  detail::append_utf8(sink, c);
}

void format_string(std::string& sink, std::string_view text) {
  sink += '"';
  // `run` is the first byte not yet copied. Plain bytes are appended in one piece when an escape
  // or the end is met; in a"b the quote at index 1 flushes a and moves `run` to 2.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* esc = nullptr;
    switch (text[i]) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default: continue;
    }
    sink.append(text.data() + run, i - run);
    sink += esc;
    run = i + 1;
  }
  sink.append(text.data() + run, text.size() - run);
  sink += '"';
}

// The casts to unsigned char keep bytes from 0x80 up from turning negative where char is signed.
// The bytewise tests come first, then validate_symbol judges the text as a whole.
bool is_valid_tag(std::string_view tag) {
  if (tag.empty() || !detail::is_symbol_start(static_cast<unsigned char>(tag[0]))) return false;
  for (std::size_t i = 1; i < tag.size(); ++i)
    if (!detail::is_symbol_char(static_cast<unsigned char>(tag[i]))) return false;
  return detail::validate_symbol(tag);
}

namespace {

// `depth` counts the collections open around the value. A collection nested
// deeper than the reader's nesting limit is refused (the text would not read
// back; within_nesting_limit finds it first), which also bounds the writer's
// own recursion by that limit.
bool write(std::string& sink, const Edn& value, unsigned depth);

bool write_items(std::string& sink, std::string_view open, std::string_view close, std::span<const Edn> items,
                 unsigned depth) {
  // The outermost collection has depth 0, so exactly kNestingLimit levels can be open at once.
  if (depth >= kNestingLimit) return false;
  sink += open;
  bool first = true;
  for (const auto& e : items) {
    if (!first) sink += ' ';
    first = false;
    if (!write(sink, e, depth + 1)) return false;
  }
  sink += close;
  return true;
}

bool write(std::string& sink, const Edn& value, unsigned depth) {
  // `v` moves along a chain of tags inside the loop, so tags cost neither call depth nor nesting
  // depth.
  const Edn* v = &value;
  for (;;) {
    switch (v->kind()) {
      case Edn::Kind::Nil: sink += "nil"; return true;
      case Edn::Kind::Bool: sink += *v->get_if<bool>() ? "true" : "false"; return true;
      case Edn::Kind::Integer: {
        // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run out
        // of room.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, *v->get_if<std::int64_t>());
        sink.append(buf, r.ptr);
        return true;
      }
      case Edn::Kind::Float: {
        double d = *v->get_if<double>();
        if (!std::isfinite(d)) return false;
        format_float(sink, d);
        return true;
      }
      case Edn::Kind::Char: format_char(sink, *v->get_if<char32_t>()); return true;
      case Edn::Kind::String: format_string(sink, v->get_if<EdnString>()->text); return true;
      case Edn::Kind::Keyword:
        sink += ':';
        sink += v->get_if<EdnKeyword>()->text.str();
        return true;
      case Edn::Kind::Symbol: sink += v->get_if<EdnSymbol>()->text.str(); return true;
      case Edn::Kind::List: return write_items(sink, "(", ")", v->get_if<EdnList>()->items, depth);
      case Edn::Kind::Vector: return write_items(sink, "[", "]", v->get_if<EdnVector>()->items, depth);
      case Edn::Kind::Map: {
        if (depth >= kNestingLimit) return false;
        const auto& m = *v->get_if<EdnMap>();
        // Pointers are sorted, which leaves the map's own entries in place and avoids copying
        // values.
        std::vector<const EdnMap::Entry*> entries;
        entries.reserve(m.size());
        for (const auto& e : m.entries()) entries.push_back(&e);
        std::ranges::stable_sort(
            entries, [](const EdnMap::Entry* x, const EdnMap::Entry* y) { return (x->first <=> y->first) < 0; });
        sink += '{';
        bool first = true;
        for (const auto* e : entries) {
          if (!first) sink += ' ';
          first = false;
          if (!write(sink, e->first, depth + 1)) return false;
          sink += ' ';
          if (!write(sink, e->second, depth + 1)) return false;
        }
        sink += '}';
        return true;
      }
      case Edn::Kind::Set: {
        if (depth >= kNestingLimit) return false;
        const auto& s = *v->get_if<EdnSet>();
        std::vector<const Edn*> members;
        members.reserve(s.size());
        for (const auto& e : s.members()) members.push_back(&e);
        std::ranges::stable_sort(members, [](const Edn* x, const Edn* y) { return (*x <=> *y) < 0; });
        sink += "#{";
        bool first = true;
        for (const auto* e : members) {
          if (!first) sink += ' ';
          first = false;
          if (!write(sink, *e, depth + 1)) return false;
        }
        sink += '}';
        return true;
      }
      case Edn::Kind::Tagged: {
        const auto& t = *v->get_if<EdnTagged>();
        // Tested before the # is written, because the tag's text goes out unescaped.
        if (!is_valid_tag(t.tag.text)) return false;
        sink += '#';
        sink += t.tag.text.str();
        sink += ' ';
        v = &*t.value;
        continue;
      }
    }
    return false;
  }
}

// Whether no collection among `items` (each inside `depth` collections) is
// nested deeper than the reader's nesting limit. Found on an explicit stack
// before anything is written: sorting map keys and set members compares
// whole keys, which must not meet a value deeper than what can be written.
bool within_nesting_limit(std::span<const Edn> items, unsigned depth) {
  std::vector<std::pair<const Edn*, unsigned>> work;
  auto push = [&work](const Edn& e, unsigned d) {
    const Edn* v = &e;
    while (const auto* t = v->get_if<EdnTagged>()) v = &*t->value;
    // Relies on List, Vector, Map and Set being consecutive in Edn::Kind. Scalars are dropped
    // here, so the stack holds collections only.
    if (v->kind() >= Edn::Kind::List && v->kind() <= Edn::Kind::Set) work.emplace_back(v, d);
  };
  for (const auto& e : items) push(e, depth);
  while (!work.empty()) {
    // Copied out of the vector by value, because pop_back destroys the element.
    const auto [v, d] = work.back();
    work.pop_back();
    if (d >= kNestingLimit) return false;
    if (const auto* seq = v->sequence()) {
      for (const auto& e : *seq) push(e, d + 1);
    } else if (const auto* m = v->get_if<EdnMap>()) {
      for (const auto& [k, x] : m->entries()) {
        push(k, d + 1);
        push(x, d + 1);
      }
    } else {
      for (const auto& e : v->get_if<EdnSet>()->members()) push(e, d + 1);
    }
  }
  return true;
}

// The order matters: write() sorts keys by comparing them whole, so the depth has to be known
// first.
bool write_top(std::string& sink, const Edn& value) {
  return within_nesting_limit(std::span<const Edn>(&value, 1), 0) && write(sink, value, 0);
}

}  // namespace

// After a failure the sink keeps whatever was appended before it, such as the opening bracket of a
// vector that holds an infinity.
std::expected<void, FormatError> format_edn(std::string& sink, const Edn& value) {
  if (!write_top(sink, value)) return std::unexpected(FormatError{});
  return {};
}

// Builds into a local string, so a failure hands no partial text to the caller.
std::expected<std::string, FormatError> to_text(const Edn& value) {
  std::string s;
  if (!write_top(s, value)) return std::unexpected(FormatError{});
  return s;
}

std::expected<void, FormatError> format_seq(std::string& sink, std::string_view open, std::string_view close,
                                            std::span<const Edn> items) {
  // The items are measured from depth 1 because write_items, called at depth 0, writes them one
  // level further in.
  if (!within_nesting_limit(items, 1) || !write_items(sink, open, close, items, 0))
    return std::unexpected(FormatError{});
  return {};
}

void Edn::debug_fmt(DebugOut& out) const {
  std::string s;
  if (write_top(s, *this))
    out.raw(s);
  else
    out.raw("<unprintable EDN>");
}

}  // namespace vesk::edn
