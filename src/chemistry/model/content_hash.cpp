// The one translation unit that compiles XXH3 (inlined, no library call).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <fmt/format.h>

#include "vesk/chemistry/model/valence_table.hpp"

namespace vesk::chemistry {

std::uint64_t content_hash_of(std::string_view text) { return XXH3_64bits_withSeed(text.data(), text.size(), 0); }

std::string hash_hex(std::uint64_t hash) { return fmt::format("{:016x}", hash); }

}  // namespace vesk::chemistry
