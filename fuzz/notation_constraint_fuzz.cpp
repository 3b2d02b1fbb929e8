// libFuzzer harness for constraint trees in documents.
//
// The first byte picks what the rest of the input is read as:
//   0  one tree: read by the tree reader (after EDN parsing) and by the
//      stream reader;
//   1  a vector of trees, the `:constraints` of a molecule document, read
//      the same two ways.
// For texts without "/" (namespaced keys and keyword references are read
// differently by the two readers on purpose), whenever both readers accept,
// they give the same trees. An accepted tree is written, the written text
// reads back to the same tree with both readers, unless it holds a
// structural reference, which has no written form (writing it stops with the
// documented message). A failure must carry a message. Any violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "property.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/constraint.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::EdnStreamDeserializer;

using fuzz_property::require;

// The trees of the text by the tree reader, or none.
std::optional<std::vector<ConstraintDsl>> by_tree(std::string_view text, bool vector) {
  auto v = vesk::edn::read_string(text);
  if (!v) {
    require(!v.error().message().empty(), "EDN failures carry a message");
    return std::nullopt;
  }
  std::vector<ConstraintDsl> out;
  if (vector) {
    auto c = parse_constraint_vec(*v, "constraints");
    if (!c) {
      require(!c.error().message().empty(), "tree failures carry a message");
      return std::nullopt;
    }
    out = std::move(*c);
  } else {
    auto c = ConstraintDsl::from_edn(*v);
    if (!c) {
      require(!c.error().message().empty(), "tree failures carry a message");
      return std::nullopt;
    }
    out.push_back(std::move(*c));
  }
  return out;
}

// The same by the stream reader, which must then be at the end of the text.
std::optional<std::vector<ConstraintDsl>> by_stream(std::string_view text, bool vector) {
  EdnStreamDeserializer r(text);
  std::vector<ConstraintDsl> out;
  if (vector) {
    auto c = read_vec(r);
    if (!c) {
      require(!c.error().message().empty(), "stream failures carry a message");
      return std::nullopt;
    }
    out = std::move(*c);
  } else {
    auto c = read_constraint_dsl(r);
    if (!c) {
      require(!c.error().message().empty(), "stream failures carry a message");
      return std::nullopt;
    }
    out.push_back(std::move(*c));
  }
  require(r.position() <= text.size(), "the stream reader stays inside the text");
  if (!r.expect_eof()) return std::nullopt;
  return out;
}

void check_round_trip(const ConstraintDsl& tree) {
  vesk::edn::Edn written;
  try {
    written = tree.to_edn();
  } catch (const vesk::Stop& stop) {
    const std::string_view m = stop.what();
    require(m.ends_with("structural refs are input-only and never rendered"),
            "writing stops only on structural references");
    return;
  }
  auto text = vesk::edn::to_text(written);
  require(text.has_value(), "a written tree prints");
  EdnStreamDeserializer r(*text);
  auto back = read_constraint_dsl(r);
  require(back.has_value() && *back == tree, "the stream reader reads a written tree back");
  auto again = by_tree(*text, false);
  require(again.has_value() && again->size() == 1 && again->front() == tree,
          "the tree reader reads a written tree back");
  const ConstraintDsl copy = tree;
  require(copy == tree, "a copy equals its original");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool vector = data[0] % 2 == 1;
  auto t = by_tree(text, vector);
  auto s = by_stream(text, vector);
  if (t && s && text.find('/') == std::string_view::npos) require(*t == *s, "both readers give the same trees");
  if (t)
    for (const auto& c : *t) check_round_trip(c);
  return 0;
}
