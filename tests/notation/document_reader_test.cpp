// Which document reader reads a text: the first of the molecule, reaction and
// span readers that reads a map, the edit reader for a vector, none for
// anything else or what no reader reads.

#include "vesk/notation/document_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using vesk::notation::document_read_by;
using vesk::notation::DocumentKind;

TEST(DocumentReadBy, TheFirstReaderThatReadsTheText) {
  struct Case {
    std::string_view text;
    std::optional<DocumentKind> reader;
  };
  const Case cases[] = {
      {"{}", DocumentKind::Molecule},
      // The span reader reads it as well: a molecule document first.
      {R"({:atoms ["C" "O"] :bonds [[0 1 "1"]]})", DocumentKind::Molecule},
      {R"({:lhs {:atoms ["C"]}})", DocumentKind::Reaction},
      {R"({:lhs {:atoms ["C"]} :deltas [{:atom {:modify [0 "#c+"]}}]})", DocumentKind::Reaction},
      {R"({:atoms ["C" "O"] :bonds [{:modify [0 1 [:single :double]]}]})", DocumentKind::ReactionSpan},
      {R"({:atoms [{:remove "C"}]})", DocumentKind::ReactionSpan},
      {"[]", DocumentKind::Edits},
      {R"([{:atom {:add "C"}}])", DocumentKind::Edits},
      // Past what EDN skips.
      {"; a comment\n #_ [1] , {:atoms []}", DocumentKind::Molecule},
      {" [ ]", DocumentKind::Edits},
      // Maps and vectors no reader reads, and no map or vector at all.
      {R"({:atoms ["Q"]})", std::nullopt},
      {R"({:lhs {:atoms ["Q"]}})", std::nullopt},
      {R"({:atoms [{:remove "Q"}]})", std::nullopt},
      {"[{:atom 5}]", std::nullopt},
      {"[CH4]", std::nullopt},
      {"{:atoms []} {}", std::nullopt},
      {"CCO", std::nullopt},
      {"C>>O", std::nullopt},
      {"\xef\xbb\xbf{:atoms []}", std::nullopt},
      {"", std::nullopt},
      {"#_", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(document_read_by(c.text), c.reader) << c.text;
}

}  // namespace
