#pragma once
// The strict EDN text reader: exactly one value, byte offsets in every error,
// at most 128 collections open at once, no repeated map keys, and tags only
// when built in (inst, uuid), namespaced or served by a tag reader.
//
// Values read from text hold views of it and are valid only as long as it.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"

namespace vesk::edn {

// Turns the value of a tagged form into the value that replaces the form.
// Must be callable from several threads at once.
using TagReader = std::shared_ptr<const std::function<std::expected<Edn, ParseError>(Edn)>>;

class TagReaders {
 public:
  void add(std::string tag, TagReader reader) { entries_.emplace_back(std::move(tag), std::move(reader)); }
  // The reader of the first entry named `tag`, or null.
  const TagReader* get(std::string_view tag) const {
    for (const auto& [name, reader] : entries_)
      if (name == tag) return &reader;
    return nullptr;
  }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, TagReader>> entries_;
};

struct ParseConfig {
  TagReaders tag_readers;
  // A repeated map key is accepted and its later value wins.
  bool allow_duplicate_keys = false;
  // Every tag that is a valid symbol is accepted.
  bool allow_any_tag = false;

  static ParseConfig default_() { return {}; }
};

// The process-wide default configuration, built on first use.
const ParseConfig& default_config();

// Reads exactly one value from the whole text.
std::expected<Edn, ParseError> parse_value_strict(std::string_view text, const ParseConfig& config);
// `parse_value_strict` under the default configuration, errors as `Parse`.
std::expected<Edn, EdnError> read_string(std::string_view text);

// The greatest number of collections open at once.
inline constexpr unsigned kNestingLimit = 128;

namespace detail {
// Reads past one value (after whitespace, comments and discards) from `pos`
// on, under the default configuration and the nesting budget `budget`, with every
// check and error of the reader but without building the value (only map
// keys are built, for the duplicate check). On success `pos` is just after
// the value; errors count from the start of `text`. `budget`: the
// collections that may still open (kNestingLimit less those already open
// around the value in a document being read).
std::expected<void, ParseError> skip_one_value(std::string_view text, std::size_t& pos,
                                               unsigned budget = kNestingLimit);
}  // namespace detail

}  // namespace vesk::edn
