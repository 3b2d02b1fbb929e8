#pragma once
// Test data that lives outside the repository: the molecule sets under
// VESK_SHARED_DATA_DIR (the environment's, else the one configured,
// ../shared/data beside a checkout by default).
//
// A test that needs a file opens it with VESK_OPEN_SHARED_DATA(stream, "molecules/x.smi"):
// when the file is missing the test skips with one message naming the file and
// the directory, unless the environment sets VESK_REQUIRE_SHARED_DATA=1 (CI
// does), in which case the missing file fails the test.

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace vesk_test {

// The absolute path of a file under the shared data directory: the
// environment's VESK_SHARED_DATA_DIR when set, else the configured one.
inline std::string shared_data_path(std::string_view relative) {
  const char* env = std::getenv("VESK_SHARED_DATA_DIR");
  const std::string base = env != nullptr && *env != '\0' ? env : VESK_SHARED_DATA_DIR;
  return base + "/" + std::string(relative);
}

// Whether a missing data file fails the test rather than skipping it.
inline bool shared_data_required() {
  const char* v = std::getenv("VESK_REQUIRE_SHARED_DATA");
  return v != nullptr && std::string_view(v) != "" && std::string_view(v) != "0";
}

inline std::string shared_data_missing(std::string_view relative) {
  return "shared test data not found: " + shared_data_path(relative) +
         " (set VESK_SHARED_DATA_DIR, in the environment or for CMake, to the directory holding molecules/; "
         "VESK_REQUIRE_SHARED_DATA=1 makes this a failure)";
}

}  // namespace vesk_test

// Opens `stream` (a std::ifstream declared here) on a shared data file, or
// ends the test: skipped, or failed under VESK_REQUIRE_SHARED_DATA=1.
#define VESK_OPEN_SHARED_DATA(stream, relative)                                                    \
  std::ifstream stream(::vesk_test::shared_data_path(relative));                                   \
  if (!(stream)) {                                                                                 \
    if (::vesk_test::shared_data_required()) FAIL() << ::vesk_test::shared_data_missing(relative); \
    GTEST_SKIP() << ::vesk_test::shared_data_missing(relative);                                    \
  }
