// The shared formatters of the chemistry reprs.

#include "chemistry/repr.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "vesk/base/utf8.hpp"

namespace vesk::py::chemistry {

// Appends the Python-facing text of plain values, elements, scopes and valence entries to a string
// the caller owns. The formatters do not clear `out`, so each can add its part in the middle of a
// larger text: a scope writes its elements one by one, and a valence entry hands its three lists
// to record_repr_text as field writers.
void write_bool(std::string& out, bool v) { out += v ? "True" : "False"; }

void write_float(std::string& out, double v) {
  // Non-finite values must leave early, since their text has no 'e' to split at below. The sign of
  // a NaN is dropped.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits in scientific form, "d.ddde±x", then
  // written out positionally.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // std::from_chars accepts a '-' but no '+': with the sign left on, "1e+21" would keep the
  // exponent 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The value is 0.digits × 10^(exponent + 1).
  const int point = exponent + 1;
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    // 0.25 arrives as 2.5e-01, so the digits are "25" and point is 0: no zeros go in between.
    // 0.025 has point -1 and gets one.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // Zero has the single digit "0" and point 1, so it prints as "0"; 1e21 has point 22 and gets
    // 21 zeros.
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    // 12.5 has the digits "125" and point 2: "12", the dot, then "5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

void write_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8(text, i, c);
    if (len == 0) {  // not UTF-8: the byte as a code point
      c = static_cast<unsigned char>(text[i]);
      len = 1;
    }
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
          out.append(text, i, len);
    }
    i += len;
  }
  out += '"';
}

void write_u8_list(std::string& out, std::span<const std::uint8_t> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    // std::to_string promotes the byte to int, so 4 prints as "4" and not as the character with
    // that code.
    out += std::to_string(values[i]);
  }
  out += ']';
}

void write_element(std::string& out, chem::Element e) {
  out += "Element('";
  out += e.symbol();
  out += "')";
}

void write_scope(std::string& out, const vesk::chemistry::ElementScope& scope) {
  const auto* list = std::get_if<vesk::chemistry::ElementScope::AllowList>(&scope.scope);
  // Only a missing allow list prints as Any; an empty one prints as AllowList([]).
  if (list == nullptr) {
    out += "ElementScope.Any()";
    return;
  }
  out += "ElementScope.AllowList([";
  for (std::size_t i = 0; i < list->elements.size(); ++i) {
    if (i > 0) out += ", ";
    write_element(out, list->elements[i]);
  }
  out += "])";
}

void write_valence_entry(std::string& out, const vesk::chemistry::ValenceEntry& entry) {
  using E = vesk::chemistry::ValenceEntry;
  // No default check is passed on, so an entry with empty lists still prints its three fields,
  // each as [].
  static constexpr ReprField<E> kFields[] = {
      {"target_covalences", [](std::string& o, const E& e) { write_u8_list(o, e.target_covalences); }},
      {"aromatic_valences", [](std::string& o, const E& e) { write_u8_list(o, e.aromatic_valences); }},
      {"fallback_aromatic_valences",
       [](std::string& o, const E& e) { write_u8_list(o, e.fallback_aromatic_valences); }},
  };
  out += record_repr_text<E>("ValenceEntry", entry, kFields);
}

}  // namespace vesk::py::chemistry
