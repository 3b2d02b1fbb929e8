#pragma once
// The canonical EDN writer: one fixed text per value, single spaces, no line
// breaks, map entries and set members sorted by the total order of Edn.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vesk/edn/edn.hpp"

namespace vesk::edn {

// A write that failed: a NaN or infinite float, a tag that cannot be written,
// or collections nested deeper than the reader's nesting limit (kNestingLimit),
// so that every text written reads back. It carries no message.
struct FormatError {
  friend bool operator==(FormatError, FormatError) = default;
};

// Appends the text of `value` to `sink`. On failure the sink keeps what was
// written before the failing value.
std::expected<void, FormatError> format_edn(std::string& sink, const Edn& value);
// The text of `value`.
std::expected<std::string, FormatError> to_text(const Edn& value);

// `open`, the elements separated by single spaces, `close`.
std::expected<void, FormatError> format_seq(std::string& sink, std::string_view open, std::string_view close,
                                            std::span<const Edn> items);
// A character literal: \newline, \u0001, \a, \é.
void format_char(std::string& sink, char32_t c);
// A string literal escaping only quote, backslash, line feed, carriage return and tab.
void format_string(std::string& sink, std::string_view text);
// Whether `tag` may be written after '#': the symbol rules of the reader.
bool is_valid_tag(std::string_view tag);
// The number text of a finite float: 1.0, 0.00001, 1e-6, 1e+16.
void format_float(std::string& sink, double value);

}  // namespace vesk::edn
