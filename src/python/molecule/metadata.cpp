// MoleculeMetadata and ReactionMetadata: the entity keywords and atom aliases
// of documents, carried beside the molecule or reaction they were read with.

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "molecule/classes.hpp"
#include "molecule/errors.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::notation {
// Two native metadata values become Python classes here, each built from a method table, a
// constructor, a repr and a class definition. Calls from Python reach thin free functions, which
// forward to the native value and turn a null string into None and a returned error into a raised
// MetadataError. Both reprs share the append helpers, which extend one caller-owned string. The
// `py_class` overloads sit in `vesk::notation` because argument-dependent lookup on
// `std::type_identity<T>` also searches the namespace of `T`.
py::ClassDef& py_class(std::type_identity<MoleculeMetadata>) { return py::molecule::molecule_metadata_class; }
py::ClassDef& py_class(std::type_identity<ReactionMetadata>) { return py::molecule::reaction_metadata_class; }
}  // namespace vesk::notation

namespace vesk::py::molecule {
namespace {

using notation::MoleculeMetadata;
using notation::ReactionMetadata;

// The keyword as a double-quoted string with backslash escapes.
void append_quoted(std::string& out, std::string_view s) {
  // Each pass of the loop consumes one character: the cases with a short escape step one byte and
  // `continue` past the decoding, and everything else is decoded to see whether it is a control
  // character.
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default: break;
    }
    // Code point of the UTF-8 sequence at i (the text is valid UTF-8).
    std::uint32_t cp = c;
    // The lead byte gives the sequence length and the top bits of the code point. For the bytes C2
    // 85, `c & 0x1F` is 2 and the length is 2; the loop below then makes (2 << 6) | 5 = 0x85.
    std::size_t len = 1;
    if (c >= 0xF0)
      cp = c & 0x07, len = 4;
    else if (c >= 0xE0)
      cp = c & 0x0F, len = 3;
    else if (c >= 0xC0)
      cp = c & 0x1F, len = 2;
    // The `i + k < s.size()` bound keeps the read inside the view if a sequence is cut short at
    // its end.
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      // At most 0x9F is printed here, so the longest result is six characters and the terminator,
      // well within the buffer.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      // Printable text is copied as its original bytes, the whole sequence at once, so non-ASCII
      // letters stay readable.
      out.append(s.substr(i, len));
    }
    // Stepping by the full sequence length keeps `i` on a lead byte; a step of one would decode
    // continuation bytes as characters.
    i += len;
  }
  out += '"';
}

// Gives the form Entity.kind(number), with the kind's name taken from the enum.
void append_entity(std::string& out, const ir::Entity& e) {
  out += "Entity.";
  out += ir::enum_name(e.kind());
  out += '(';
  out += std::to_string(e.number());
  out += ')';
}

// Entries follow the map's key order, so equal maps give equal text whatever order the keywords
// were set in. An empty map gives [].
void append_keywords(std::string& out, const std::map<ir::Entity, std::string>& keywords) {
  out += '[';
  bool first = true;
  for (const auto& [entity, keyword] : keywords) {
    if (!first) out += ", ";
    first = false;
    out += '(';
    append_entity(out, entity);
    out += ", ";
    append_quoted(out, keyword);
    out += ')';
  }
  out += ']';
}

// Used by both reprs, as the whole text for a molecule and as the `lhs` part for a reaction.
// Aliases appear only as a count.
void append_molecule_metadata(std::string& out, const MoleculeMetadata& m) {
  out += "MoleculeMetadata(keywords=";
  append_keywords(out, m.keywords());
  out += ", atom_alias_count=";
  out += std::to_string(m.atom_aliases().size());
  out += ')';
}

// Null means no keyword is assigned and becomes None in Python. Otherwise the string is copied, so
// the result doesn't depend on the metadata staying alive or unchanged.
std::optional<std::string> string_of(const std::string* s) {
  if (s == nullptr) return std::nullopt;
  return *s;
}

// --- MoleculeMetadata

MoleculeMetadata molecule_metadata_new() { return {}; }

std::optional<std::string> mm_keyword(const MoleculeMetadata& m, ir::Entity entity) {
  return string_of(m.keyword(entity));
}
std::optional<ir::Entity> mm_entity(const MoleculeMetadata& m, std::string_view keyword) { return m.entity(keyword); }
// The native setter decides whether the assignment is allowed and reports a refusal as a value; it
// has to be checked here, or the Python caller would take a rejected keyword as stored.
void mm_set_keyword(MoleculeMetadata& m, ir::Entity entity, std::string keyword) {
  auto r = m.set_keyword(entity, std::move(keyword));
  if (!r) metadata_error(r.error()).raise();
}
// The native `remap` is called on an rvalue and may consume it, so it works on a copy and the
// caller's metadata keeps its keywords.
MoleculeMetadata mm_remap(const MoleculeMetadata& m, ir::MoleculeCorrespondence correspondence) {
  MoleculeMetadata copy = m;
  return std::move(copy).remap(correspondence);
}

// The text is built wholly inside the shared access, because `m` is a reference to the value held
// by the Python object.
Ref molecule_metadata_repr(PyObject* self) {
  return with_shared<MoleculeMetadata>(self, [](const MoleculeMetadata& m) {
    std::string out;
    append_molecule_metadata(out, m);
    return to_py_str(out);
  });
}

// Each entry pairs a Python signature with the function that serves it; the parameter names in the
// signature are what Python callers see, so renaming one changes the interface.
constexpr MethodEntry kMoleculeMethods[] = {
    def<"keyword($self, entity)", "Keyword assigned to `entity`, if any.", &mm_keyword>(),
    def<"entity($self, keyword)", "Entity assigned to `keyword`, if any.", &mm_entity>(),
    def<"set_keyword($self, entity, keyword)",
        "Assign `keyword` to `entity` without violating metadata namespace invariants.", &mm_set_keyword>(),
    def<"remap($self, correspondence)", "Move entity keywords through a molecule correspondence.", &mm_remap>(),
};
constexpr MethodTable kMoleculeTable{kMoleculeMethods};
constexpr const MethodTable* kMoleculeTables[] = {&kMoleculeTable};

// --- ReactionMetadata

ReactionMetadata reaction_metadata_new(std::optional<MoleculeMetadata> lhs) {
  // Omitted or None `lhs` gives default-constructed metadata. A given one is moved out of the
  // by-value argument.
  return lhs ? ReactionMetadata(std::move(*lhs)) : ReactionMetadata();
}

// Returns by value, so setting a keyword on the returned object doesn't change the reaction
// metadata it came from.
MoleculeMetadata rm_lhs(const ReactionMetadata& m) { return m.lhs(); }
std::optional<std::string> rm_keyword(const ReactionMetadata& m, ir::Entity entity) {
  return string_of(m.keyword(entity));
}
std::optional<ir::Entity> rm_entity(const ReactionMetadata& m, std::string_view keyword) { return m.entity(keyword); }
// Unlike `rm_keyword`, this asks the delta scope alone, so a keyword held just by the lhs gives
// None.
std::optional<std::string> rm_delta_keyword(const ReactionMetadata& m, ir::Entity entity) {
  return string_of(m.delta_keyword(entity));
}
std::optional<ir::Entity> rm_delta_entity(const ReactionMetadata& m, std::string_view keyword) {
  return m.delta_entity(keyword);
}
// Writes go to the delta scope; this class binds no setter for lhs keywords, which are supplied
// through the constructor instead. A refusal is raised as in `mm_set_keyword`.
void rm_set_delta_keyword(ReactionMetadata& m, ir::Entity entity, std::string keyword) {
  auto r = m.set_delta_keyword(entity, std::move(keyword));
  if (!r) metadata_error(r.error()).raise();
}

// The lhs is shown in full as a nested MoleculeMetadata(...), followed by the delta's own keywords
// and the reaction's alias count.
Ref reaction_metadata_repr(PyObject* self) {
  return with_shared<ReactionMetadata>(self, [](const ReactionMetadata& m) {
    std::string out = "ReactionMetadata(lhs=";
    append_molecule_metadata(out, m.lhs());
    out += ", delta_keywords=";
    append_keywords(out, m.delta_keywords());
    out += ", reaction_atom_alias_count=";
    out += std::to_string(m.reaction_atom_aliases().size());
    out += ')';
    return to_py_str(out);
  });
}

constexpr MethodEntry kReactionMethods[] = {
    def<"keyword($self, entity)", "Keyword assigned to `entity` in the delta or lhs scope, if any.", &rm_keyword>(),
    def<"entity($self, keyword)", "Entity assigned to `keyword` in the delta or lhs scope, if any.", &rm_entity>(),
    def<"delta_keyword($self, entity)", "Delta-scope keyword assigned to `entity`, if any.", &rm_delta_keyword>(),
    def<"delta_entity($self, keyword)", "Delta-scope entity assigned to `keyword`, if any.", &rm_delta_entity>(),
    def<"set_delta_keyword($self, entity, keyword)",
        "Assign a delta-scope keyword without violating reaction metadata namespace invariants.",
        &rm_set_delta_keyword>(),
};
constexpr PropertyDef kReactionProperties[] = {
    prop<"lhs", "Detached lhs metadata snapshot.", &rm_lhs>(),
};
constexpr MethodTable kReactionTable{kReactionMethods, kReactionProperties};
constexpr const MethodTable* kReactionTables[] = {&kReactionTable};

}  // namespace

// The tables and the repr function are defined above because this constant-initialized definition
// takes their addresses.
constinit ClassDef molecule_metadata_class =
    class_def<"MoleculeMetadata()",
              "Persistent entity-keyword and atom-alias metadata for a molecule DSL value.\n"
              "\n"
              "The metadata may be detached from its molecule for transport, but\n"
              "`Molecule.render_with_metadata` checks that every keyword still names an\n"
              "entity present in the molecule.",
              &molecule_metadata_new>(ClassDef{.value = value_hooks<MoleculeMetadata>(),
                                               .flags = kBorrowFlag,
                                               .compare = Compare::EqDirect,
                                               .tables = kMoleculeTables,
                                               .repr = &molecule_metadata_repr});

constinit ClassDef reaction_metadata_class =
    class_def<"ReactionMetadata(lhs=None)",
              "Persistent lhs, delta-keyword, and atom-alias metadata for a reaction DSL value.\n"
              "\n"
              "Combined lookup searches delta metadata before lhs metadata. Rendering\n"
              "checks that lhs keywords name lhs entities and delta keywords name entities\n"
              "introduced by matching add deltas.",
              &reaction_metadata_new>(ClassDef{.value = value_hooks<ReactionMetadata>(),
                                               .flags = kBorrowFlag,
                                               .compare = Compare::EqDirect,
                                               .tables = kReactionTables,
                                               .repr = &reaction_metadata_repr});

}  // namespace vesk::py::molecule
