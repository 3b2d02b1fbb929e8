#pragma once
// Shared helpers of the EDN tests.

#include <string>
#include <string_view>

#include "vesk/edn/all.hpp"

namespace edn_test {

using namespace vesk::edn;

// The canonical text of the value read from `text`, or the error message.
inline std::string show(std::string_view text, const ParseConfig& config = default_config()) {
  auto v = parse_value_strict(text, config);
  if (!v) return "error: " + v.error().message();
  auto s = to_text(*v);
  if (!s) return "unprintable";
  return *s;
}

inline Edn read(std::string_view text) {
  auto v = read_string(text);
  if (!v) throw std::runtime_error("read failed: " + v.error().message());
  return std::move(*v);
}

inline std::string print(const Edn& v) {
  auto s = to_text(v);
  if (!s) throw std::runtime_error("print failed");
  return *s;
}

inline std::string error_of(std::string_view text) {
  auto v = read_string(text);
  if (v) return "ok";
  return v.error().message();
}

}  // namespace edn_test
