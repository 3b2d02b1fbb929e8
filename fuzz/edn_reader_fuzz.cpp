// libFuzzer harness for the EDN readers and writer.
//
// For every input: the text reader returns a value or an error whose offset
// lies within the input; an accepted value prints, reads back equal, prints
// again to the same text, hashes and orders like its copy; the pull reader,
// driven by the input bytes, never moves backwards or past the end, and its
// errors and slices stay within the input; its skip accepts and refuses
// exactly what the text reader does. Any violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "property.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/edn/all.hpp"

namespace {

using namespace vesk::edn;

using fuzz_property::require;

void check_error(const ParseError& e, std::size_t size) {
  auto pos = e.pos();
  require(!pos || *pos <= size, "error offset within the input");
  require(!e.message().empty(), "error message");
}

// The pull reader's skip builds no value but must check exactly as the text
// reader does: the text reads when the skip and the end check pass, and the
// first error of either is the reader's error.
void check_skip_agrees(std::string_view text, const std::expected<Edn, ParseError>& read) {
  EdnStreamDeserializer d(text);
  std::expected<void, ParseError> r = d.skip_value();
  if (r) r = d.expect_eof();
  require(r.has_value() == read.has_value(), "skip_value accepts what the text reader accepts");
  if (!r) require(r.error() == read.error(), "skip_value fails as the text reader does");
}

void check_reader(std::string_view text) {
  auto r = parse_value_strict(text, default_config());
  check_skip_agrees(text, r);
  if (!r) {
    check_error(r.error(), text.size());
    return;
  }
  const Edn& v = *r;
  auto printed = to_text(v);
  require(printed.has_value(), "a value read from text prints");
  auto back = parse_value_strict(*printed, default_config());
  require(back.has_value(), "printed text reads back");
  require(*back == v, "read(print(v)) == v");
  require((*back <=> v) == 0, "order agrees with equality");
  require(vesk::structural_hash(*back) == vesk::structural_hash(v), "hash agrees with equality");
  auto again = to_text(*back);
  require(again.has_value() && *again == *printed, "printing is idempotent");
  Edn copy = v;
  require(copy == v && (copy <=> v) == 0, "a copy equals its source");
}

void check_stream(std::string_view text, const std::uint8_t* data, std::size_t size) {
  EdnStreamDeserializer d(text);
  for (std::size_t step = 0; step < 64; ++step) {
    const std::size_t before = d.position();
    const std::uint8_t op = size ? data[(step * 7) % size] : 0;
    ParseError const* err = nullptr;
    std::expected<void, ParseError> v;
    std::expected<bool, ParseError> b;
    std::expected<std::string_view, ParseError> sv;
    std::expected<EdnText, ParseError> t;
    std::expected<std::int64_t, ParseError> i;
    switch (op % 9) {
      case 0:
        if (v = d.consume_byte("{}[]()"[op % 6]); !v) err = &v.error();
        break;
      case 1:
        if (b = d.try_consume_byte("{}[]()"[op % 6]); !b) err = &b.error();
        break;
      case 2:
        if (sv = d.read_keyword_name(); !sv) err = &sv.error();
        break;
      case 3:
        if (t = d.read_string(); !t) err = &t.error();
        break;
      case 4:
        if (t = d.read_string_or_keyword(); !t) err = &t.error();
        break;
      case 5:
        if (i = d.read_i64(); !i) err = &i.error();
        break;
      case 6:
        if (v = d.skip_value(); !v) err = &v.error();
        break;
      case 7:
        if (sv = d.read_value_slice(); !sv) {
          err = &sv.error();
        } else {
          require(sv->data() >= text.data() && sv->data() + sv->size() <= text.data() + text.size(),
                  "a slice lies within the input");
          require(parse_value_strict(*sv, default_config()).has_value(), "a slice reads as one value");
        }
        break;
      default:
        if (v = d.expect_eof(); !v) err = &v.error();
        break;
    }
    require(d.position() >= before && d.position() <= text.size(), "the pull reader moves forward within the input");
    if (err) {
      check_error(*err, text.size());
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_reader(text);
  check_stream(text, data, size);
  return 0;
}
