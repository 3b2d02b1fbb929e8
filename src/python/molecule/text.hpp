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
//
// DocumentText is that trait for a document holding its value in one member
// (`&MoleculeDsl::molecule`) beside `metadata`; a class's trait derives from
// it and adds its docstrings.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "molecule/errors.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::molecule {

// The trait of a document whose member `ValueMember` holds the value, read and
// written under the molecule defaults a `Defaults` argument gives (the
// defaults themselves, or a value wrapping them as `.value`).
template <class DocumentT, auto ValueMember, class DefaultsT = ir::MoleculeDefaults>
struct DocumentText {
  using Document = DocumentT;
  using Value = std::remove_cvref_t<decltype(std::declval<Document&>().*ValueMember)>;
  using Metadata = decltype(Document::metadata);
  using Defaults = DefaultsT;

  static ir::MoleculeDefaults native(const std::optional<Defaults>& d) {
    if (!d) return ir::MoleculeDefaults{};
    if constexpr (std::is_same_v<Defaults, ir::MoleculeDefaults>)
      return *d;
    else
      return d->value;
  }
  static std::tuple<Value, Metadata> split(Document&& doc, const ir::MoleculeDefaults& defaults) {
    Metadata metadata = std::move(doc.metadata);
    return {std::move(doc).into_ir(defaults), std::move(metadata)};
  }
  static Document lower(const Value& value, const ir::MoleculeDefaults& defaults) {
    return Document::from_ir(value, defaults);
  }
  static std::expected<Document, notation::MetadataError> join(Document&& doc, Metadata metadata) {
    return Document::new_(std::move(doc.*ValueMember), std::move(metadata));
  }
};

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
