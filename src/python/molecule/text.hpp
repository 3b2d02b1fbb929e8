#pragma once
// The four text methods of a document-backed class (parse, parse_with_metadata,
// render, render_with_metadata), written once over a document trait:
//
//   struct Trait {
//     using Value = ...;      // the native value the class holds
//     using Metadata = ...;   // its detached document metadata
//     using Defaults = ...;   // the Python-side defaults value (`defaults=`)
//     using Document = ...;   // the document: from_str, from_ir, new_, into_ir, to_string
//     static NativeDefaults native(const std::optional<Defaults>&);  // None: the plain value
//     static std::tuple<Value, Metadata> split(Document&&, const NativeDefaults&);
//     static Document lower(const Value&, const NativeDefaults&);
//     static std::expected<Document, MetadataError> join(Document&&, Metadata);
//     static constexpr Text parse_doc, parse_with_metadata_doc, render_doc, render_with_metadata_doc;
//   };

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "molecule/errors.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::molecule {

template <class Trait>
struct TextMethods {
  using Value = typename Trait::Value;
  using Metadata = typename Trait::Metadata;
  using Defaults = typename Trait::Defaults;
  using Document = typename Trait::Document;

  static Document read(std::string_view text) {
    auto doc = Document::from_str(text);
    if (!doc) parse_error(doc.error()).raise();
    return std::move(*doc);
  }

  static Value parse(std::string_view text, std::optional<Defaults> defaults) {
    Document doc = read(text);
    return std::get<0>(Trait::split(std::move(doc), Trait::native(defaults)));
  }
  static std::tuple<Value, Metadata> parse_with_metadata(std::string_view text, std::optional<Defaults> defaults) {
    Document doc = read(text);
    return Trait::split(std::move(doc), Trait::native(defaults));
  }
  static std::string render(const Value& value, std::optional<Defaults> defaults) {
    return Trait::lower(value, Trait::native(defaults)).to_string();
  }
  static std::string render_with_metadata(const Value& value, Metadata metadata, std::optional<Defaults> defaults) {
    auto doc = Trait::join(Trait::lower(value, Trait::native(defaults)), std::move(metadata));
    if (!doc) metadata_error(doc.error()).raise();
    return doc->to_string();
  }
};

template <class Trait>
constexpr std::array<MethodEntry, 4> text_methods() {
  using M = TextMethods<Trait>;
  return {
      def<"parse(text, *, defaults=None)", Trait::parse_doc, &M::parse>(),
      def<"parse_with_metadata(text, *, defaults=None)", Trait::parse_with_metadata_doc, &M::parse_with_metadata>(),
      def<"render($self, *, defaults=None)", Trait::render_doc, &M::render>(),
      def<"render_with_metadata($self, metadata, *, defaults=None)", Trait::render_with_metadata_doc,
          &M::render_with_metadata>(),
  };
}

}  // namespace vesk::py::molecule
