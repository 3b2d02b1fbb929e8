#pragma once
// What a harness asserts beyond the sanitizers: a broken property aborts with
// its name, so libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace fuzz_property {

[[noreturn]] inline void violated(const char* what) {
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

inline void require(bool ok, const char* what) {
  if (!ok) violated(what);
}

// A document reader fails only with an EDN-parse error that says why.
template <class ParseError>
void require_edn_parse_failure(const ParseError& error) {
  require(error.kind() == std::remove_cvref_t<ParseError>::Kind::EdnParse, "every failure is an EDN-parse error");
  const auto message = error.message();
  require(message.starts_with("EDN parse: ") && message.size() > 11, "a failure carries its reason");
}

}  // namespace fuzz_property
