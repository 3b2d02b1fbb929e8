/*
 * Reads a molecule document, an EDN map, into an `ir::Molecule` plus its keywords and aliases, and
 * writes one back as an EDN tree or straight as text. Stream readers fill a `MoleculeInput` with
 * unresolved references; `MoleculeInput::into_ir` resolves them in a `MoleculeContext`, checks the
 * molecule, and hands on the context, which becomes the metadata of a `MoleculeDsl`. Entry lists
 * are released while building, so a late failure is located by scanning the kept text again. Tree
 * parsers accept the same entries without byte positions. `render_molecule_edn` and
 * `write_molecule_text` must stay in step, since both describe one document.
 */
#include "vesk/notation/molecule_doc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "document.hpp"
#include "entry_build.hpp"
#include "text/recent_parses.hpp"
#include "text/recent_texts.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/base/try.hpp"
#include "vesk/edn/display.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/notation/constraint_ir.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/grammar.hpp"
#include "vesk/notation/resolve.hpp"
#include "vesk/smiles/parser.hpp"
#include "vesk/smiles/reaction.hpp"

namespace vesk::notation {

using detail::string_text_error;
using edn::Edn;

// The message is built from the inside out: the grammar's own words, the quoted text, the offset
// within that text, then the byte where the string starts in the document. The two positions are
// given separately because the opening quote and escapes put offsets in the decoded text out of
// step with document bytes. `string_at` stays empty when the text has no place of its own, as for
// a tree value or a shortcut keyword.
edn::DeError detail::string_text_error(const char* label, std::string_view text, const ParseError& error,
                                       std::optional<std::size_t> string_at) {
  // With a grammar failure at offset 2 of a string starting at byte 17, the result ends in ` at
  // offset 2 (the string starts at byte 17)`; either part is left out when its number is unknown.
  std::string message = error.message();
  message += " in ";
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) {
    append_quoted(message, text);
  } else {
    // `text[cut]` is the first byte to be dropped, and it exists because the text is longer than
    // 40 bytes here. While it is a UTF-8 continuation byte the cut moves left. For a three-byte
    // character at bytes 39 to 41, byte 40 is a continuation byte, so the cut goes to 39, the lead
    // byte, and the whole character is dropped.
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    append_quoted(message, std::string(text.substr(0, cut)) + "\u2026");
  }
  if (const auto offset = error.offset()) message += " at offset " + std::to_string(*offset);
  if (string_at) message += " (the string starts at byte " + std::to_string(*string_at) + ")";
  return DeError::Subgrammar{label, std::move(message), {}};
}

namespace {

// The next byte after whitespace, comments and discards; -1 at the end.
std::expected<int, EdnError> next_byte(EdnStreamDeserializer& reader) {
  // Peeking leaves the byte unread, so a caller can choose a form by it and then let the matching
  // reader consume it. It also moves the reader past the filler, which is why callers take
  // `reader.position()` after this call and not before: the position is then the first byte of the
  // value itself.
  auto c = reader.peek();
  if (!c) return fail(std::move(c.error()));
  return *c;
}

// Names a value for an error message from its first byte alone, without reading it. Brackets and
// the end of input are not told apart here and would come out as "token", so callers deal with the
// forms they care about first; `read_atom_spec` handles `[` and `{` itself.
const char* byte_kind(int c) {
  if (c == '"') return "string";
  if (c == ':') return "keyword";
  if (c == '+' || c == '-' || (c >= '0' && c <= '9')) return "number";
  return "token";
}

// A keyword shortcut: the name and the one-string text it stands for.
struct Shortcut {
  // Held without the leading colon, because it is compared with what `read_keyword_name` returns.
  std::string_view name;
  // Goes through the same parser as a string written in the document, so it has to be valid in the
  // grammar of its family. The keyword is thus pure spelling: `:aromatic` and the string "1#a"
  // give equal attributes.
  std::string_view text;
};
// A shortcut is looked up by a linear search, so the order of the rows does not matter, but a
// second row with the same name would be unreachable.
constexpr std::array<Shortcut, 5> bond_shortcuts{
    {{"single", "1"}, {"double", "2"}, {"triple", "3"}, {"quadruple", "4"}, {"aromatic", "1#a"}}};
constexpr std::array<Shortcut, 4> dative_shortcuts{
    {{"single", "1"}, {"double", "2"}, {"triple", "3"}, {"quadruple", "4"}}};
constexpr std::array<Shortcut, 2> stereo_atom_shortcuts{{{"ccw", "Th0"}, {"cw", "Th1"}}};
constexpr std::array<Shortcut, 2> stereo_bond_shortcuts{{{"z", "Ct0"}, {"e", "Ct1"}}};

// The text of an `:attrs` value: a string, or a shortcut keyword's text.
// Parsed by `parse` (returning expected<T, ParseError>); grammar failures
// under `label`.
template <std::size_t N, class Parse>
auto read_shortcut_attrs(EdnStreamDeserializer& reader, const std::array<Shortcut, N>& table, std::string_view unknown,
                         const char* label, Parse&& parse)
    -> std::expected<typename std::invoke_result_t<Parse&, std::string_view>::value_type, EdnError> {
  // The value's first byte decides the branch, and both branches end with a text in `text`. From
  // there on a shortcut and a string share one path through the store of recent parses and the
  // parser, so they cannot drift apart in meaning.
  auto c = next_byte(reader);
  if (!c) return std::unexpected(std::move(c.error()));
  // The end of input is reported here as such; otherwise it would fall into the string branch
  // below.
  if (*c < 0) return fail(eof_err(reader));
  edn::EdnText text;
  std::optional<std::size_t> at;  // where the string starts in the document
  if (*c == ':') {
    auto name = reader.read_keyword_name();
    // Reading the name moves the reader past the keyword, so the failure below works its start
    // back out with `keyword_start` instead of using the current position.
    if (!name) return fail(std::move(name.error()));
    auto it = std::ranges::find(table, std::string_view(*name), &Shortcut::name);
    if (it == table.end()) {
      std::string m(unknown);
      m += " :";
      m += *name;
      return fail(placed_error(m, "keyword", keyword_start(reader, *name)));
    }
    // The view points into one of the static tables, so it outlives this call and nothing has to
    // be copied. `at` stays empty on this branch, since the looked-up text has no bytes of its own
    // in the document to point at.
    text = edn::EdnText::view(it->text);
  } else {
    // Taken before `read_string` moves the reader on. `next_byte` has already skipped the filler,
    // so this is the byte of the opening quote.
    at = reader.position();
    auto s = reader.read_string();
    if (!s) return fail(std::move(s.error()));
    text = std::move(*s);
  }
  // As for atoms: the latest parsed texts are kept per thread (and family).
  thread_local RecentParses<typename std::invoke_result_t<Parse&, std::string_view>::value_type> recent;
  // The store is a static of this template, so it belongs to one combination of table size and
  // parser type. The four callers' parsers differ in their result type, which keeps their stores
  // apart; two parsers with one signature and tables of one length would share a store and could
  // return each other's values for the same text.
  if (const auto* hit = recent.find(text.str())) return *hit;
  auto v = parse(text.str());
  if (!v) return fail(string_text_error(label, text.str(), v.error(), at));
  // Remembered after success only. A bad text is parsed again at its next occurrence, and its
  // failure then carries the position of that occurrence. The value is copied into the store
  // before the original is moved out, so this order matters.
  recent.remember(text.str(), *v);
  return std::move(*v);
}

// The attribute reader of the families without a shortcut table. With `keyword_too`, a keyword's
// name is itself handed to the grammar as the text, in contrast to `read_shortcut_attrs`, where
// the name is translated first. Without it, a keyword is left to `read_string` to refuse. The end
// of input has no branch of its own and likewise comes out as the failure of the read call.
template <class Parse>
auto read_string_attrs(EdnStreamDeserializer& reader, const char* label, Parse&& parse, bool keyword_too)
    -> std::expected<typename std::invoke_result_t<Parse&, std::string_view>::value_type, EdnError> {
  auto c = next_byte(reader);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::size_t at = reader.position();
  // Both facts about the value are noted before it is consumed, as the failure branch needs them
  // afterwards: a keyword is reported by its place alone, while a string also gets its text quoted
  // and the offset inside it.
  const bool keyword = *c == ':';
  auto s = keyword_too ? reader.read_string_or_keyword() : reader.read_string();
  if (!s) return fail(std::move(s.error()));
  auto v = parse(s->str());
  if (!v) {
    if (keyword) return fail(placed_error(DeError::subgrammar(label, v.error()).message(), "keyword", at));
    return fail(string_text_error(label, s->str(), v.error(), at));
  }
  return std::move(*v);
}

auto read_atom_list(EdnStreamDeserializer& r) {
  return read_vec(r, [](EdnStreamDeserializer& s) { return read_atom_ref(s); });
}
auto read_ligand_list(EdnStreamDeserializer& r) {
  return read_vec(r, [](EdnStreamDeserializer& s) { return read_stereo_ligand(s); });
}

// Where the entry that the reader comes to next starts (past whitespace,
// comments and discards); a failure to get there is the reader's own.
std::expected<std::size_t, EdnError> entry_start(EdnStreamDeserializer& reader) {
  // Has to be called before the map is read. Afterwards the reader stands behind the closing
  // brace, and failures such as a missing key, which show up only once the whole map is known,
  // would have no start to point at.
  auto c = next_byte(reader);
  if (!c) return std::unexpected(std::move(c.error()));
  return reader.position();
}

// A failure of the entry map that starts at byte `at` as a whole (a key
// missing, a wrong number of atoms): its message, then where the entry starts.
std::unexpected<EdnError> entry_failure(const DeError& error, std::size_t at) {
  // Used for failures that belong to no single value. Failures inside a value pass through
  // unchanged, since their own readers have already placed them closer to the cause.
  return fail(placed_error(error.message(), "entry", at));
}

// Reads a value into an optional slot (a repeated key replaces it).
template <class T, class F>
std::expected<void, EdnError> take(std::optional<T>& slot, EdnStreamDeserializer& r, F&& read) {
  // The slot is assigned only after a successful read. Within one map the optional therefore tells
  // "key absent" from "key present", which is what the checks after the loop test; an empty vector
  // still counts as present.
  auto v = read(r);
  if (!v) return std::unexpected(std::move(v.error()));
  slot = std::move(*v);
  return {};
}

std::expected<std::string, EdnError> read_id(EdnStreamDeserializer& r) {
  auto n = r.read_keyword_name();
  if (!n) return fail(std::move(n.error()));
  return std::string(*n);
}

// Used for keys an entry map does not know. The value must still be consumed, or the reader would
// take it for the next key. Entries are thus tolerant of extra keys, while an unknown key of the
// document map is a failure in `read_molecule_input`.
std::expected<void, EdnError> skip(EdnStreamDeserializer& r) {
  if (auto s = r.skip_value(); !s) return fail(std::move(s.error()));
  return {};
}

// The map of an entry with `:atoms` and `:attrs`: a bond or noncovalent
// bond (`Entry::atoms` two references; `:atoms` checked first) or an
// aromatic system or multicenter bond (any number; `:attrs` checked first).
template <class Entry, class ReadAttrs>
std::expected<Entry, EdnError> read_atoms_map(EdnStreamDeserializer& reader, std::string_view context,
                                              ReadAttrs&& read_attrs) {
  // The type of `Entry::atoms` selects the variant at compile time: an array of two references
  // means a pair entry, a vector means a member list. An entry type with another container for its
  // pair would silently be treated as a member list.
  constexpr bool pair = std::is_same_v<decltype(Entry::atoms), std::array<AtomRef, 2>>;
  // Keys may come in whatever order, so values are collected first and judged after the closing
  // brace. The missing-key checks then run in a fixed order that does not depend on how the
  // document was written.
  std::optional<std::string> id;
  std::optional<std::vector<AtomRef>> atoms;
  std::optional<decltype(Entry::attrs)> attrs;
  auto at = entry_start(reader);
  if (!at) return std::unexpected(std::move(at.error()));
  auto m = read_map(reader, [&](std::string_view key, EdnStreamDeserializer& r) -> std::expected<void, EdnError> {
    if (key == "atoms") return take(atoms, r, read_atom_list);
    if (key == "attrs") return take(attrs, r, read_attrs);
    if (key == "id") return take(id, r, read_id);
    return skip(r);
  });
  if (!m) return std::unexpected(std::move(m.error()));
  if constexpr (pair) {
    // For a bond map holding nothing but `:id`, the missing `:atoms` is what gets reported; the
    // same map as an aromatic system reports `:attrs`. `parse_pair_map` and `parse_members_map`
    // look for the keys in the same order, so change both sides together.
    if (!atoms) return entry_failure(missing("atoms", context), *at);
    // The list is read with no limit on its length and narrowed to two here, so a wrong count is
    // reported against the whole entry rather than at the surplus reference.
    auto two = two_atom_refs(std::move(*atoms), context);
    if (!two) return entry_failure(two.error(), *at);
    if (!attrs) return entry_failure(missing("attrs", context), *at);
    return Entry{std::move(id), std::move(*two), std::move(*attrs)};
  } else {
    if (!attrs) return entry_failure(missing("attrs", context), *at);
    if (!atoms) return entry_failure(missing("atoms", context), *at);
    return Entry{std::move(id), std::move(*atoms), std::move(*attrs)};
  }
}

// Shared by stereo atoms and stereo bonds, which differ in what the site refers to: `read_site`
// reads an atom reference for one and a bond reference for the other. The ligands are atom-based
// in both cases. Nothing is resolved here, so a site may name something defined later in the
// document.
template <class Entry, class ReadSite, class ReadAttrs>
std::expected<Entry, EdnError> read_stereo_map(EdnStreamDeserializer& reader, std::string_view context,
                                               ReadSite&& read_site, ReadAttrs&& read_attrs) {
  std::optional<std::string> id;
  std::optional<decltype(Entry::site)> site;
  std::optional<std::vector<StereoLigandRef>> ligands;
  std::optional<decltype(Entry::attrs)> attrs;
  auto at = entry_start(reader);
  if (!at) return std::unexpected(std::move(at.error()));
  auto m = read_map(reader, [&](std::string_view key, EdnStreamDeserializer& r) -> std::expected<void, EdnError> {
    if (key == "site") return take(site, r, read_site);
    if (key == "ligands") return take(ligands, r, read_ligand_list);
    if (key == "attrs") return take(attrs, r, read_attrs);
    if (key == "id") return take(id, r, read_id);
    return skip(r);
  });
  if (!m) return std::unexpected(std::move(m.error()));
  // Site, ligands, attributes is also the order in which `parse_stereo_map` asks for them, which
  // keeps the first complaint about an incomplete entry the same on the stream and the tree path.
  if (!site) return entry_failure(missing("site", context), *at);
  if (!ligands) return entry_failure(missing("ligands", context), *at);
  if (!attrs) return entry_failure(missing("attrs", context), *at);
  return Entry{std::move(id), std::move(*site), std::move(*ligands), std::move(*attrs)};
}

// Wraps the bare form in the family's own attribute type. `read_shortcut_attrs` takes its result
// type, and with it the type of its store, from the parser it is given, so the wrapping has to
// happen inside the parser.
auto parse_stereo_atom_dsl(std::string_view t) -> std::expected<StereoAtomDsl, ParseError> {
  auto f = parse_stereo_atom(t);
  if (!f) return std::unexpected(std::move(f.error()));
  return StereoAtomDsl{std::move(*f)};
}
auto parse_stereo_bond_dsl(std::string_view t) -> std::expected<StereoBondDsl, ParseError> {
  auto f = parse_stereo_bond(t);
  if (!f) return std::unexpected(std::move(f.error()));
  return StereoBondDsl{std::move(*f)};
}

// Aromatic systems and multicenter bonds accept nothing but a string here, while noncovalent bonds
// also accept a keyword; the last argument makes that difference.
auto read_aromatic_attrs(EdnStreamDeserializer& r) {
  return read_string_attrs(r, grammar_label::aromatic, parse_aromatic_system, false);
}
auto read_multicenter_attrs(EdnStreamDeserializer& r) {
  return read_string_attrs(r, grammar_label::multicenter, parse_multicenter_bond, false);
}
auto read_noncovalent_attrs(EdnStreamDeserializer& r) {
  return read_string_attrs(r, grammar_label::noncovalent, parse_noncovalent_bond, true);
}

}  // namespace

// --- Stream readers ------------------------------------------------------------

std::expected<AtomSpecInput, EdnError> read_atom_spec(EdnStreamDeserializer& reader) {
  // A string gives the atom itself, a keyword the name of an alias. The alias is kept by name and
  // not looked up, because `:atom-aliases` may come after `:atoms` in the map;
  // `build_molecule_entries` resolves it once the aliases are registered.
  auto c = next_byte(reader);
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c < 0) return fail(eof_err(reader));
  if (*c == '"') {
    // The place of the opening quote, needed only if the grammar refuses the text, but no longer
    // available once the string has been read.
    const std::size_t at = reader.position();
    auto s = reader.read_string();
    if (!s) return fail(std::move(s.error()));
    // Documents repeat a few atom texts many times: the latest parsed texts
    // are kept per thread and their values copied.
    thread_local RecentParses<AtomDsl> recent;
    // The view refers to the string held by `s`, so `s` has to stay alive until the parse, the
    // store and the error message are done with it.
    const std::string_view text = s->str();
    if (const auto* hit = recent.find(text)) return AtomSpecInput::inline_(*hit);
    auto a = parse_atom(text);
    if (!a) return fail(string_text_error(grammar_label::atom, text, a.error(), at));
    // The copy goes into the store first, then the original is moved into the result. Reversing
    // the two would store a moved-from atom and give it to later atoms with the same text.
    recent.remember(text, *a);
    return AtomSpecInput::inline_(std::move(*a));
  }
  if (*c == ':') {
    auto n = reader.read_keyword_name();
    if (!n) return fail(std::move(n.error()));
    return AtomSpecInput::alias(std::string(*n));
  }
  // The brackets are named here because `byte_kind` does not know them. `found_at` is given the
  // reader while it still stands on the offending byte, as nothing has been consumed on this path.
  const char* got = *c == '[' ? "vector" : *c == '{' ? "map" : byte_kind(*c);
  return fail(found_at(DeError::TypeMismatch{"atom-string or :alias", got, path_of("atom-spec")}, reader));
}

// A bare value is an atom without a keyword, a bracketed pair an atom with one. A lone `:c` is
// therefore the use of an alias called `c`, whereas `[:c "C"]` defines an atom that other entries
// can refer to as `:c`, and `[:c :me]` does both at once.
std::expected<AtomEntryInput, EdnError> read_atom_entry(EdnStreamDeserializer& reader) {
  auto c = next_byte(reader);
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c < 0) return fail(eof_err(reader));
  if (*c != '[') {
    auto spec = read_atom_spec(reader);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return AtomEntryInput{std::nullopt, std::move(*spec)};
  }
  // The pair is read by position: a keyword, a spec, then the closing bracket. Requiring the
  // bracket right after the spec is what refuses a third element.
  if (auto r = reader.consume_byte('['); !r) return fail(std::move(r.error()));
  auto id = read_id(reader);
  if (!id) return std::unexpected(std::move(id.error()));
  auto spec = read_atom_spec(reader);
  if (!spec) return std::unexpected(std::move(spec.error()));
  if (auto r = reader.consume_byte(']'); !r) return fail(std::move(r.error()));
  return AtomEntryInput{std::move(*id), std::move(*spec)};
}

// The four readers of this kind differ in their table, parser and messages only. They are also
// passed on as the `read_attrs` argument of the map readers above, hence the common signature.
std::expected<BondDsl, EdnError> read_bond_dsl(EdnStreamDeserializer& reader) {
  return read_shortcut_attrs(reader, bond_shortcuts, "unknown bond keyword", grammar_label::bond, parse_bond);
}
std::expected<DativeBondDsl, EdnError> read_dative_dsl(EdnStreamDeserializer& reader) {
  return read_shortcut_attrs(reader, dative_shortcuts, "unknown dative keyword", grammar_label::dative,
                             parse_dative_bond);
}
std::expected<StereoAtomDsl, EdnError> read_stereo_atom_dsl(EdnStreamDeserializer& reader) {
  return read_shortcut_attrs(reader, stereo_atom_shortcuts, "unknown stereo atom keyword", grammar_label::stereo_atom,
                             parse_stereo_atom_dsl);
}
std::expected<StereoBondDsl, EdnError> read_stereo_bond_dsl(EdnStreamDeserializer& reader) {
  return read_shortcut_attrs(reader, stereo_bond_shortcuts, "unknown stereo bond keyword", grammar_label::stereo_bond,
                             parse_stereo_bond_dsl);
}

// A bond has two spellings. The vector `[a b attrs]` is the compact one and has no room for a
// keyword, so its id is empty; a bond that others refer to by name needs the map.
// `render_bond_entry` chooses between the same two when writing.
std::expected<BondEntryInput, EdnError> read_bond_entry(EdnStreamDeserializer& reader) {
  auto c = next_byte(reader);
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c < 0) return fail(eof_err(reader));
  if (*c == '{') return read_atoms_map<BondEntryInput>(reader, "bond-entry", read_bond_dsl);
  if (*c != '[')
    return fail(
        found_at(DeError::TypeMismatch{"bond-entry map or 3-vec", byte_kind(*c), path_of("bond-entry")}, reader));
  // Elements are consumed strictly in order, so a short vector fails in the reader of the element
  // that is absent, and a long one at the closing bracket.
  if (auto r = reader.consume_byte('['); !r) return fail(std::move(r.error()));
  auto a = read_atom_ref(reader);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = read_atom_ref(reader);
  if (!b) return std::unexpected(std::move(b.error()));
  auto attrs = read_bond_dsl(reader);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  if (auto r = reader.consume_byte(']'); !r) return fail(std::move(r.error()));
  return BondEntryInput{std::nullopt, {std::move(*a), std::move(*b)}, std::move(*attrs)};
}

// Cannot use `read_atoms_map`, because the participants have two roles under two keys. An empty
// `:donors` list is accepted at this stage; it is refused later by the `require_donor` rule that
// `build_molecule_entries` sets.
std::expected<DativeBondEntryInput, EdnError> read_dative_bond_entry(EdnStreamDeserializer& reader) {
  constexpr std::string_view context = "dative-bond-entry";
  std::optional<std::string> id;
  std::optional<std::vector<AtomRef>> donors;
  std::optional<AtomRef> acceptor;
  std::optional<DativeBondDsl> attrs;
  auto at = entry_start(reader);
  if (!at) return std::unexpected(std::move(at.error()));
  auto m = read_map(reader, [&](std::string_view key, EdnStreamDeserializer& r) -> std::expected<void, EdnError> {
    if (key == "donors") return take(donors, r, read_atom_list);
    if (key == "acceptor") return take(acceptor, r, [](EdnStreamDeserializer& s) { return read_atom_ref(s); });
    if (key == "attrs") return take(attrs, r, read_dative_dsl);
    if (key == "id") return take(id, r, read_id);
    return skip(r);
  });
  if (!m) return std::unexpected(std::move(m.error()));
  if (!donors) return entry_failure(missing("donors", context), *at);
  if (!acceptor) return entry_failure(missing("acceptor", context), *at);
  if (!attrs) return entry_failure(missing("attrs", context), *at);
  return DativeBondEntryInput{std::move(id), std::move(*donors), std::move(*acceptor), std::move(*attrs)};
}

// The site reader is wrapped in a lambda to fix the call to a single reader argument, which is how
// `take` invokes it.
std::expected<StereoAtomEntryInput, EdnError> read_stereo_atom_entry(EdnStreamDeserializer& reader) {
  return read_stereo_map<StereoAtomEntryInput>(
      reader, "stereo-atom-entry", [](EdnStreamDeserializer& s) { return read_atom_ref(s); }, read_stereo_atom_dsl);
}
std::expected<StereoBondEntryInput, EdnError> read_stereo_bond_entry(EdnStreamDeserializer& reader) {
  return read_stereo_map<StereoBondEntryInput>(
      reader, "stereo-bond-entry", [](EdnStreamDeserializer& s) { return read_bond_ref(s); }, read_stereo_bond_dsl);
}
std::expected<AromaticSystemEntryInput, EdnError> read_aromatic_system_entry(EdnStreamDeserializer& reader) {
  return read_atoms_map<AromaticSystemEntryInput>(reader, "aromatic-system-entry", read_aromatic_attrs);
}
std::expected<MulticenterBondEntryInput, EdnError> read_multicenter_bond_entry(EdnStreamDeserializer& reader) {
  return read_atoms_map<MulticenterBondEntryInput>(reader, "multicenter-bond-entry", read_multicenter_attrs);
}
std::expected<NoncovalentBondEntryInput, EdnError> read_noncovalent_bond_entry(EdnStreamDeserializer& reader) {
  return read_atoms_map<NoncovalentBondEntryInput>(reader, "noncovalent-bond-entry", read_noncovalent_attrs);
}

// Reads a flat vector that alternates names and atom strings, such as `[:me "C" :ox "O"]`, which
// gives two pairs. Names are not compared with each other here, so a repeated one simply yields
// two pairs. `places` may be null; after a successful read it holds one position per pair, in the
// same order, which lets `build_entries` report a refused alias by its index.
std::expected<std::vector<std::pair<std::string, AtomDsl>>, EdnError> read_atom_aliases(
    EdnStreamDeserializer& reader, std::vector<std::size_t>* places) {
  if (auto r = reader.consume_byte('['); !r) return fail(std::move(r.error()));
  std::vector<std::pair<std::string, AtomDsl>> out;
  // Cleared first, so that a second `:atom-aliases` section replaces the positions along with the
  // pairs and the two lists stay parallel.
  if (places != nullptr) places->clear();
  for (;;) {
    auto close = reader.try_consume_byte(']');
    if (!close) return fail(std::move(close.error()));
    if (*close) return out;
    // The attempt to take the closing bracket has already moved past the filler, so this is where
    // the name's colon stands.
    const std::size_t name_at = reader.position();
    if (places != nullptr) places->push_back(name_at);
    auto name = read_id(reader);
    if (!name) return std::unexpected(std::move(name.error()));
    // A bracket directly after a name means that the name has no atom. It is tested before the
    // string is read, so that the failure speaks of the odd length and points at the lonely name,
    // not at the bracket.
    auto odd = reader.try_consume_byte(']');
    if (!odd) return fail(std::move(odd.error()));
    if (*odd)
      return fail(placed_error(":atom-aliases must have even length (keyword/atom-string pairs)", "alias", name_at));
    // The peek is made for its side effect: it skips to the opening quote, which makes the
    // position taken next the start of the string.
    auto at = reader.peek();
    if (!at) return fail(std::move(at.error()));
    const std::size_t offset = reader.position();
    auto s = reader.read_string();
    if (!s) return fail(std::move(s.error()));
    // The atom is parsed at once and must be a string, so one alias cannot be defined by another,
    // and no order or cycle among aliases has to be considered.
    auto a = parse_atom(s->str());
    if (!a) return fail(string_text_error(grammar_label::atom, s->str(), a.error(), offset));
    out.emplace_back(std::move(*name), std::move(*a));
  }
}

// --- Tree parsers ----------------------------------------------------------------

namespace {

// Goes through `FromEdn` of the attribute type, so the entry parsers here contain no attribute
// grammar of their own. `v` holds a pointer-like handle to the value in the map, hence the double
// dereference.
template <class Dsl>
std::expected<Dsl, DeError> attrs_from(const edn::EdnMap& map, std::string_view context) {
  auto v = required_key(map, "attrs", context);
  if (!v) return std::unexpected(std::move(v.error()));
  return edn::FromEdn<Dsl>::from_edn(**v);
}

// Tree parsers stop at the first problem, with absence and a bad value of one key checked together
// before the next key is looked at. With both a malformed `:site` and no `:attrs`, the site is
// reported. The stream reader differs there: it meets bad values in document order and missing
// keys at the end.
template <class Entry, class ParseSite>
std::expected<Entry, DeError> parse_stereo_map(const Edn& value, std::string_view context, ParseSite&& parse_site) {
  auto map = expect_map(value, context);
  if (!map) return std::unexpected(std::move(map.error()));
  auto id = optional_id_keyword(**map);
  if (!id) return std::unexpected(std::move(id.error()));
  auto site_v = required_key(**map, "site", context);
  if (!site_v) return std::unexpected(std::move(site_v.error()));
  auto site = parse_site(**site_v);
  if (!site) return std::unexpected(std::move(site.error()));
  auto lig_v = required_key(**map, "ligands", context);
  if (!lig_v) return std::unexpected(std::move(lig_v.error()));
  auto ligands = parse_vec(**lig_v, ":ligands", [](const Edn& e) { return parse_stereo_ligand(e); });
  if (!ligands) return std::unexpected(std::move(ligands.error()));
  auto attrs = attrs_from<decltype(Entry::attrs)>(**map, context);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  return Entry{std::move(*id), std::move(*site), std::move(*ligands), std::move(*attrs)};
}

// Attributes come before the id and the atoms on purpose, in agreement with the member-list branch
// of `read_atoms_map`; reordering changes which failure a doubly wrong entry shows.
template <class Entry>
std::expected<Entry, DeError> parse_members_map(const Edn& value, std::string_view context) {
  auto map = expect_map(value, context);
  if (!map) return std::unexpected(std::move(map.error()));
  auto attrs = attrs_from<decltype(Entry::attrs)>(**map, context);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  auto id = optional_id_keyword(**map);
  if (!id) return std::unexpected(std::move(id.error()));
  auto atoms = atoms_vec(**map, context);
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  return Entry{std::move(*id), std::move(*atoms), std::move(*attrs)};
}

// Takes the map and not the value, because its two callers establish the map differently: a bond
// also has a vector spelling to fall back on, while a noncovalent bond fails at once when it is
// given something else.
template <class Entry>
std::expected<Entry, DeError> parse_pair_map(const edn::EdnMap& map, std::string_view context) {
  auto atoms = atoms_pair(map, context);
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  auto id = optional_id_keyword(map);
  if (!id) return std::unexpected(std::move(id.error()));
  auto attrs = attrs_from<decltype(Entry::attrs)>(map, context);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  return Entry{std::move(*id), std::move(*atoms), std::move(*attrs)};
}

}  // namespace

// The counterpart of `read_atom_spec` for a value that is already a tree. The error text is built
// by the same helper but without a start byte, as a tree value is not tied to a place in the text
// here.
std::expected<AtomSpecInput, DeError> parse_atom_spec(const Edn& value) {
  if (const auto* s = value.get_if<edn::EdnString>()) {
    auto a = parse_atom(s->text.str());
    if (!a) return std::unexpected(string_text_error(grammar_label::atom, s->text.str(), a.error()));
    return AtomSpecInput::inline_(std::move(*a));
  }
  if (const auto* k = value.get_if<edn::EdnKeyword>()) return AtomSpecInput::alias(std::string(k->name()));
  return de_fail(DeError::TypeMismatch{"atom-string or keyword alias", value.kind_name(), path_of("atom-spec")});
}

std::expected<AtomEntryInput, DeError> parse_atom_entry(const Edn& value) {
  constexpr const char* expected = "atom-string / keyword / [keyword atom-spec]";
  // Strings and keywords are handed over whole, so the meaning of a bare keyword, an alias and not
  // an id, is settled in `parse_atom_spec` alone.
  if (value.get_if<edn::EdnString>() || value.get_if<edn::EdnKeyword>()) {
    auto spec = parse_atom_spec(value);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return AtomEntryInput{std::nullopt, std::move(*spec)};
  }
  const auto* vec = value.get_if<edn::EdnVector>();
  // One test covers both "not a vector" and "wrong length", so the accesses to items 0 and 1 below
  // are within bounds. The id is then checked before the spec.
  if (!vec || vec->items.size() != 2)
    return de_fail(DeError::TypeMismatch{expected, value.kind_name(), path_of("atom-entry")});
  const auto* k = vec->items[0].get_if<edn::EdnKeyword>();
  if (!k) return de_fail(DeError::TypeMismatch{"keyword", vec->items[0].kind_name(), path_of("atom-entry")});
  auto spec = parse_atom_spec(vec->items[1]);
  if (!spec) return std::unexpected(std::move(spec.error()));
  return AtomEntryInput{std::string(k->name()), std::move(*spec)};
}

std::expected<BondEntryInput, DeError> parse_bond_entry(const Edn& value) {
  constexpr std::string_view context = "bond-entry";
  if (const auto* map = value.get_if<edn::EdnMap>()) return parse_pair_map<BondEntryInput>(*map, context);
  const auto* vec = value.get_if<edn::EdnVector>();
  // The length is checked before the items are indexed. A vector of two or four elements is
  // refused here as a whole, with the message naming both accepted spellings.
  if (!vec || vec->items.size() != 3)
    return de_fail(DeError::TypeMismatch{"bond-entry map or 3-vec", value.kind_name(), path_of(context)});
  auto a = parse_atom_ref(vec->items[0]);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = parse_atom_ref(vec->items[1]);
  if (!b) return std::unexpected(std::move(b.error()));
  auto attrs = edn::FromEdn<BondDsl>::from_edn(vec->items[2]);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  return BondEntryInput{std::nullopt, {std::move(*a), std::move(*b)}, std::move(*attrs)};
}

// The keys are examined in the order donors, id, acceptor, attributes. An empty donor vector
// passes, as on the stream path, and is left to the building step.
std::expected<DativeBondEntryInput, DeError> parse_dative_bond_entry(const Edn& value) {
  constexpr std::string_view context = "dative-bond-entry";
  auto map = expect_map(value, context);
  if (!map) return std::unexpected(std::move(map.error()));
  auto donors_v = required_key(**map, "donors", context);
  if (!donors_v) return std::unexpected(std::move(donors_v.error()));
  auto donors = parse_vec(**donors_v, ":donors", [](const Edn& e) { return parse_atom_ref(e); });
  if (!donors) return std::unexpected(std::move(donors.error()));
  auto id = optional_id_keyword(**map);
  if (!id) return std::unexpected(std::move(id.error()));
  auto acc_v = required_key(**map, "acceptor", context);
  if (!acc_v) return std::unexpected(std::move(acc_v.error()));
  auto acceptor = parse_atom_ref(**acc_v);
  if (!acceptor) return std::unexpected(std::move(acceptor.error()));
  auto attrs = attrs_from<DativeBondDsl>(**map, context);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  return DativeBondEntryInput{std::move(*id), std::move(*donors), std::move(*acceptor), std::move(*attrs)};
}

std::expected<StereoAtomEntryInput, DeError> parse_stereo_atom_entry(const Edn& value) {
  return parse_stereo_map<StereoAtomEntryInput>(value, "stereo-atom-entry",
                                                [](const Edn& e) { return parse_atom_ref(e); });
}
std::expected<StereoBondEntryInput, DeError> parse_stereo_bond_entry(const Edn& value) {
  return parse_stereo_map<StereoBondEntryInput>(value, "stereo-bond-entry",
                                                [](const Edn& e) { return parse_ref<BondRefTraits>(e); });
}
std::expected<AromaticSystemEntryInput, DeError> parse_aromatic_system_entry(const Edn& value) {
  return parse_members_map<AromaticSystemEntryInput>(value, "aromatic-system-entry");
}
std::expected<MulticenterBondEntryInput, DeError> parse_multicenter_bond_entry(const Edn& value) {
  return parse_members_map<MulticenterBondEntryInput>(value, "multicenter-bond-entry");
}
std::expected<NoncovalentBondEntryInput, DeError> parse_noncovalent_bond_entry(const Edn& value) {
  constexpr std::string_view context = "noncovalent-bond-entry";
  auto map = expect_map(value, context);
  if (!map) return std::unexpected(std::move(map.error()));
  return parse_pair_map<NoncovalentBondEntryInput>(**map, context);
}

// --- The document map ------------------------------------------------------------

std::expected<MoleculeInput, EdnError> read_molecule_input(EdnStreamDeserializer& reader, std::size_t depth) {
  // Sections are stored as they are read, in whatever order they come. No reference is looked up
  // in this function, which is what allows `:bonds` to stand before `:atoms`.
  MoleculeInput input;
  // A discarded value before the map that cannot be read (one nested too
  // deep) is the failure, where it stands.
  if (auto c = reader.peek(); !c) return fail(std::move(c.error()));
  // The text and the byte of the map are recorded for failures found after reading, when entries
  // no longer have positions. Taking them after the peek makes `at` the first byte of the map,
  // which is where `entry_byte` starts its own reader.
  input.text = reader.text();
  input.at = reader.position();
  auto read = detail::read_keyword_map(reader, [&](std::string_view k) -> std::expected<void, EdnError> {
    // The slot is replaced as a whole when a section key is repeated, not appended to: two
    // `:bonds` sections with three and one entries leave one bond. `entry_byte` follows the same
    // rule when it looks for an entry's position.
    auto section = [&](auto& slot, auto&& read_entry) -> std::expected<void, EdnError> {
      auto v = read_vec(reader, read_entry);
      if (!v) return std::unexpected(std::move(v.error()));
      slot = std::move(*v);
      return {};
    };
    std::expected<void, EdnError> r;
    if (k == "atoms")
      r = section(input.atoms, read_atom_entry);
    else if (k == "bonds")
      r = section(input.bonds, read_bond_entry);
    else if (k == "dative-bonds")
      r = section(input.dative_bonds, read_dative_bond_entry);
    else if (k == "stereo-atoms")
      r = section(input.stereo_atoms, read_stereo_atom_entry);
    else if (k == "stereo-bonds")
      r = section(input.stereo_bonds, read_stereo_bond_entry);
    else if (k == "aromatic-systems")
      r = section(input.aromatic_systems, read_aromatic_system_entry);
    else if (k == "multicenter-bonds")
      r = section(input.multicenter_bonds, read_multicenter_bond_entry);
    else if (k == "noncovalent-bonds")
      r = section(input.noncovalent_bonds, read_noncovalent_bond_entry);
    else if (k == "constraints") {
      // Around the vector: the collections around the map and the map.
      auto v = read_vec(reader, depth + 1);
      // Constraints are kept as generic trees. They can name entities of every family, so they are
      // interpreted in `into_ir`, after those entities have been registered.
      if (!v) return std::unexpected(std::move(v.error()));
      input.constraints = std::move(*v);
    } else if (k == "atom-aliases") {
      // The positions go into the input beside the pairs, since an alias can still be refused when
      // it is added to the context.
      auto v = read_atom_aliases(reader, &input.atom_alias_at);
      if (!v) return std::unexpected(std::move(v.error()));
      input.atom_aliases = std::move(*v);
    } else {
      // Fails before the value is read, so the reader still stands right behind the key and
      // `keyword_start` can find where it begins.
      const DeError unknown = DeError::UnknownField{std::string(k), path_of("molecule")};
      return fail(placed_error(unknown.message(), "key", keyword_start(reader, k)));
    }
    return r;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return input;
}

// --- Building --------------------------------------------------------------------

std::expected<ir::AtomForm, ParseError> resolve_atom_spec(const AtomSpecInput& spec, const Namespace& names) {
  // Returns a copy of the form in both cases, so one alias can serve many atoms. The aliases have
  // to be registered in `names` beforehand; an alias without an entry there is reported by name.
  if (const auto* a = spec.as_inline()) return a->form;
  const auto& name = *spec.as_alias();
  if (const auto* a = names.atom_alias(name)) return a->form;
  return std::unexpected(ParseError::invalid_value("unknown atom alias :" + name));
}

namespace {

// The entity whose entry a failed integrity check of a molecule read from a
// document stands for: the one named, or for two entries alike the later
// one (the context keeps the last entity registered on a set of atoms).
std::optional<ir::Entity> entity_at_fault(const ir::MoleculeIntegrityError& error, const MoleculeContext& ctx) {
  using E = ir::MoleculeIntegrityError;
  // The alternatives of the error variant are told apart at compile time. `ctx` has to be the
  // context the failed molecule was built in, because the lookups by participants go through its
  // registrations. For two bonds between atoms 0 and 1 registered as bonds 2 and 5, the lookup
  // gives 5.
  return std::visit(
      [&](const auto& e) -> std::optional<ir::Entity> {
        using T = std::remove_cvref_t<decltype(e)>;
        // These three kinds carry atoms and no entity, so the entity is recovered from its
        // participants. A kind with an `entity` member is answered directly further down, with
        // `UnavailableReference` left out by name. What remains gives none and is taken up by
        // `entity_sharing_atom`.
        if constexpr (std::is_same_v<T, E::ParallelBonds>) {
          if (auto id = ctx.find_bond_by_participants(e.atoms[0], e.atoms[1])) return ir::Entity(*id);
        } else if constexpr (std::is_same_v<T, E::ParallelNoncovalentBonds>) {
          if (auto id = ctx.find_noncovalent_bond_by_participants(e.atoms[0], e.atoms[1])) return ir::Entity(*id);
        } else if constexpr (std::is_same_v<T, E::IdenticalMulticenterParticipants>) {
          if (auto id = ctx.find_multicenter_bond_by_participants(e.atoms)) return ir::Entity(*id);
        } else if constexpr (!std::is_same_v<T, E::UnavailableReference> && requires { e.entity; }) {
          return e.entity;
        }
        return std::nullopt;
      },
      error.error);
}

// The section key of each family, in family order.
constexpr std::array<std::string_view, ir::entity_kind_count> kSectionKeys = {
    "atoms",        "bonds",       "dative-bonds", "aromatic-systems", "multicenter-bonds", "noncovalent-bonds",
    "stereo-atoms", "stereo-bonds"};

// Where the entry of `entity` starts in the document map at byte `at` of
// `text`: the entity's place in the last section of its family.
std::optional<std::size_t> entry_byte(std::string_view text, std::size_t at, ir::Entity entity) {
  // Scans the document map again with a reader that starts at the map, so its positions count from
  // there and `at` is added back. With the map at byte 10 and the wanted entry at position 25 of
  // the substring, the answer is 35. An out-of-range `at`, as with an empty text, gives none.
  if (at >= text.size()) return std::nullopt;
  // Indexes by the numeric value of the kind, so the rows of `kSectionKeys` must follow the
  // enumeration exactly; a family inserted in the middle needs its key in the same place.
  const std::string_view section = kSectionKeys[static_cast<std::size_t>(entity.kind())];
  EdnStreamDeserializer r(text.substr(at));
  std::optional<std::size_t> found;
  if (!r.consume_byte('{')) return std::nullopt;
  for (;;) {
    // A failure to read ends the search with what has been found so far. This function serves an
    // error message that already exists, so it reports no error of its own.
    auto close = r.try_consume_byte('}');
    if (!close || *close) return found;
    auto key = r.read_keyword_name();
    if (!key) return found;
    if (*key != section) {
      // The values of other sections are passed over whole. This keeps the scan at the top level,
      // where a nested key with the same name as the section cannot be mistaken for it.
      if (!r.skip_value()) return found;
      continue;
    }
    if (!r.consume_byte('[')) return found;
    // A later section of the same family replaces an earlier one, shorter
    // or longer.
    found.reset();
    // Entities are numbered in the order of their entries, so counting the values of the vector
    // from zero gives the entity number. Entity 1 is the second value, whichever spelling the
    // entries use.
    for (std::size_t i = 0;; ++i) {
      auto c = r.peek();
      if (!c || *c < 0) return found;
      if (*c == ']') break;
      // The search goes on after a match, because a later section with the same key would make
      // this position obsolete.
      if (i == entity.number()) found = at + r.position();
      if (!r.skip_value()) return found;
    }
    if (!r.consume_byte(']')) return found;
  }
}

// The entries of every family of a molecule document but its constraints,
// built in `ctx`. A failure of an entry leaves its entity in `failed`.
std::expected<void, ParseError> build_molecule_entries(MoleculeInput& input, ir::MoleculeEntries& entries,
                                                       MoleculeContext& ctx,
                                                       std::optional<ir::Entity>* failed = nullptr) {
  // The three lambdas are what a molecule adds to the shared walk: how to take a keyword, an
  // atom's form, and another entry's form. They move out of the input, so an entry is used up once
  // visited, and `input` cannot serve for a second build. Donors are resolved before the acceptor,
  // and an empty donor list is refused between the two.
  return detail::build_entries(
      input, entries, ctx, {.dative = ir::DativeOrder::DonorsFirst, .require_donor = true},
      [](auto& e) { return std::move(e.id); },
      [&](AtomEntryInput& a, std::vector<ir::AtomForm>& out) -> std::expected<void, ParseError> {
        // An inline atom is moved straight into the output. Going through `resolve_atom_spec`
        // would copy the form, which is right for an alias, whose form must remain for further
        // uses, but wasteful for an atom that is used once.
        if (auto* inline_atom = std::get_if<AtomDsl>(&a.spec.node)) {
          out.push_back(std::move(inline_atom->form));
          return {};
        }
        auto form = resolve_atom_spec(a.spec, ctx);
        if (!form) return std::unexpected(std::move(form.error()));
        out.push_back(std::move(*form));
        return {};
      },
      [](auto& e) { return std::move(e.attrs.form); }, failed);
}

// The later of two entities that a failed check names by what they share
// (two dative bonds to one acceptor from one donor, two aromatic systems on
// one atom, two stereo entities on one site). The entries were let go while building, so the document map at
// byte `at` of `text` is read and built again, on this failure path only.
std::optional<ir::Entity> entity_sharing_atom(const ir::MoleculeIntegrityError& error, std::string_view text,
                                              std::size_t at) {
  using E = ir::MoleculeIntegrityError;
  // At most one of the four pointers is set, since they test alternatives of one variant. For
  // other kinds of failure the function returns before the costly second reading.
  const auto* dative = std::get_if<E::ParallelDativeBonds>(&error.error);
  const auto* overlap = std::get_if<E::AromaticSystemOverlap>(&error.error);
  const auto* atom_site = std::get_if<E::DuplicateStereoAtomSite>(&error.error);
  const auto* bond_site = std::get_if<E::DuplicateStereoBondSite>(&error.error);
  if ((!dative && !overlap && !atom_site && !bond_site) || at >= text.size()) return std::nullopt;
  EdnStreamDeserializer reader(text.substr(at));
  // The document is read a second time into fresh objects. The first context cannot be used again,
  // as its keywords are already registered. Should reading or building fail, the caller merely
  // loses the position and still reports the original failure.
  auto input = read_molecule_input(reader);
  if (!input) return std::nullopt;
  MoleculeContext ctx;
  ir::MoleculeEntries entries;
  if (!build_molecule_entries(*input, entries, ctx)) return std::nullopt;
  // Returns the index of the second match, not of the last. If entries 0, 3 and 4 share the atom,
  // the result is 3, the first entry that conflicts with an earlier one. A single match gives
  // none.
  auto later = [](const auto& list, auto&& shares) -> std::optional<std::uint32_t> {
    bool seen = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!shares(list[i])) continue;
      if (seen) return static_cast<std::uint32_t>(i);
      seen = true;
    }
    return std::nullopt;
  };
  if (dative) {
    // Both parts must agree: the same acceptor, and the named donor among the donors. Two dative
    // bonds to one acceptor from different donors are no match for this failure. The index found
    // is also the entity's id, as entries are appended in document order.
    const auto i = later(entries.dative_bonds, [&](const auto& e) {
      return e.acceptor == dative->acceptor && std::ranges::find(e.donors, dative->donor) != e.donors.end();
    });
    if (i) return ir::Entity(DativeBondId(*i));
  } else if (overlap) {
    const auto i = later(entries.aromatic_systems,
                         [&](const auto& e) { return std::ranges::find(e.members, overlap->atom) != e.members.end(); });
    if (i) return ir::Entity(AromaticSystemId(*i));
  } else if (atom_site) {
    const auto i = later(entries.stereo_atoms, [&](const auto& e) { return e.site == atom_site->site; });
    if (i) return ir::Entity(StereoAtomId(*i));
  } else {
    const auto i = later(entries.stereo_bonds, [&](const auto& e) { return e.site == bond_site->site; });
    if (i) return ir::Entity(StereoBondId(*i));
  }
  return std::nullopt;
}

}  // namespace

std::expected<MoleculeInput::Built, ParseError> MoleculeInput::into_ir(MoleculeInput input) {
  MoleculeContext ctx;
  // Sizes come from the input, so this has to happen before building, which releases the lists.
  ctx.reserve(input.bonds.size(), input.noncovalent_bonds.size());
  ir::MoleculeEntries entries;
  std::optional<ir::Entity> failed;
  // `failed` is set for the failure of an entry and stays empty for that of an alias, which
  // already carries its own position; the latter is passed on as it is.
  if (auto built = build_molecule_entries(input, entries, ctx, &failed); !built) {
    // The entry at fault, when the failure does not say where it stands.
    if (failed)
      if (const auto byte = entry_byte(input.text, input.at, *failed))
        return std::unexpected(std::move(built.error()).starting_at("entry", *byte));
    return std::unexpected(std::move(built.error()));
  }
  // Constraints come after the entries because they are resolved through `ctx`, which knows an
  // entity only once its entry is registered. They must also be in place before the molecule is
  // made, since the entries are handed over whole in the next step.
  VESK_TRY(constraints, ConstraintsDsl::into_ir(ConstraintsDsl{std::move(input.constraints)}, ctx));
  entries.constraints = std::move(*constraints).into_entries();
  auto molecule = ir::Molecule::try_from_entries(std::move(entries));
  // The integrity error speaks of ids, and the rest of this block translates it into a place in
  // the document. The lookup in the context is tried first since it is cheap; the rereading
  // follows only when that gives no entity. Without a position the message still goes out, just
  // without the note.
  if (!molecule) {
    auto error = ParseError::invalid_value(molecule.error().message());
    auto entity = entity_at_fault(molecule.error(), ctx);
    if (!entity) entity = entity_sharing_atom(molecule.error(), input.text, input.at);
    if (entity)
      if (const auto byte = entry_byte(input.text, input.at, *entity))
        return std::unexpected(std::move(error).noted(fmt::format("the entry starts at byte {}", *byte)));
    return std::unexpected(std::move(error));
  }
  // The context is returned along with the molecule, as the names it collected are what
  // `from_edn_str` turns into metadata.
  return Built{std::move(*molecule), std::move(ctx)};
}

// --- The document value ------------------------------------------------------------

std::expected<MoleculeDsl, EdnError> MoleculeDsl::from_edn_str(std::string_view text) {
  // The reader is wrapped in a lambda because `read_molecule_input` has a default depth, and a
  // default argument is lost when a function is passed by name.
  auto built = detail::read_document(
      text, [](EdnStreamDeserializer& reader) { return read_molecule_input(reader); }, MoleculeInput::into_ir);
  if (!built) return std::unexpected(std::move(built.error()));
  return MoleculeDsl{std::move(built->molecule), std::move(built->context).into_metadata()};
}

bool detail::starts_with_other_than(std::string_view text, char open) {
  // A byte-order mark is said as the token it is.
  if (text.starts_with("\xef\xbb\xbf")) return false;
  // Looks at one byte past whitespace, comments and discards. An empty text and one whose start
  // cannot be read both give false, so the answer is true only if a byte is really there and
  // differs.
  EdnStreamDeserializer reader(text);
  auto first = reader.peek();
  return first && *first >= 0 && *first != static_cast<unsigned char>(open);
}

bool detail::reads_as_smiles(std::string_view text, bool reaction) {
  // As the SMILES readers of the Python face read: OpenSMILES syntax, a
  // CXSMILES block refused rather than taken for a title.
  const smiles::SmilesIoConfig io{smiles::SmilesSyntaxFlags::opensmiles(), true};
  // A text counts as SMILES if it parses, contains at least one atom and has no ring closure
  // fault. The atom condition keeps an empty reading from counting as a match.
  if (reaction) {
    auto read = smiles::ReactionSmiles::parse_bytes_with(text, io);
    if (!read) return false;
    // Pointers, so that the three sides can be examined in a loop without being copied. One side
    // with atoms is enough, for a reaction may leave sides empty, but a ring closure fault on one
    // side rejects the whole text.
    const std::array<const smiles::Molecule*, 3> sides = {&read->reactants, &read->agents, &read->products};
    return std::ranges::any_of(sides, [](const smiles::Molecule* side) { return !side->atoms.empty(); }) &&
           std::ranges::none_of(sides, [&](const smiles::Molecule* side) {
             return smiles::ring_closure_fault(*side, text).has_value();
           });
  }
  auto read = smiles::Smiles::parse_bytes_with(text, io);
  return read && !read->atoms.empty() && !smiles::ring_closure_fault(*read, text);
}

std::expected<MoleculeDsl, ParseError> MoleculeDsl::from_str(std::string_view text) {
  // The hint about another format is worked out only after a failure, so a good document pays
  // nothing for it. It is added to the original error as a note and does not replace it.
  auto doc = detail::edn_failure_as_parse_error(from_edn_str(text));
  if (!doc) {
    if (auto note = detail::other_reader_note(text, detail::DocumentReader::Molecule))
      return std::unexpected(std::move(doc.error()).noted(*note));
  }
  return doc;
}

std::expected<ir::Molecule, ParseError> molecule_from_str(std::string_view text) {
  // Keywords and aliases are dropped with the rest of the document value. A caller that wants to
  // write the molecule back under its own names needs `MoleculeDsl::from_str`.
  auto d = MoleculeDsl::from_str(text);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::move(d->molecule);
}

std::size_t family_count(const ir::Molecule& m, ir::EntityKind k) {
  return ir::family_counts(m)[static_cast<std::size_t>(k)];
}

std::expected<MoleculeDsl, MetadataError> MoleculeDsl::new_(ir::Molecule molecule, MoleculeMetadata metadata) {
  // Metadata made by reading fits its molecule by construction, while here the two come from
  // outside separately. A keyword on bond 7 of a molecule with five bonds, for example, is out of
  // range and gives an error instead of a document.
  if (auto in_range = detail::check_keywords_in_range(metadata, ir::family_counts(molecule)); !in_range)
    return std::unexpected(std::move(in_range.error()));
  return MoleculeDsl{std::move(molecule), std::move(metadata)};
}

namespace {

// Rewrites the forms of the four families with defaults in place, each
// table unshared first; empty families are left alone.
template <class Atom, class Bond, class Electrons>
void rewrite_forms(ir::Molecule& m, const ir::MoleculeDefaults& defaults, Atom&& atom, Bond&& bond,
                   Electrons&& electrons) {
  // The callbacks receive a copy of a form, change it and return it. Calling a modify method would
  // unshare the table even if there were nothing to change, hence the test of the count before
  // each of the four. Atoms get the complete defaults, the other families just their own part, and
  // the two electron systems share one callback.
  if (m.atom_count() != 0)
    m.modify_atoms([&](ir::AtomForm f) {
      atom(f, defaults);
      return f;
    });
  if (m.bond_count() != 0)
    m.modify_bonds([&](ir::BondForm f) {
      bond(f, defaults.bond);
      return f;
    });
  if (m.aromatic_system_count() != 0)
    m.modify_aromatic_systems([&](ir::AromaticSystemForm f) {
      electrons(f, defaults.aromatic_system);
      return f;
    });
  if (m.multicenter_bond_count() != 0)
    m.modify_multicenter_bonds([&](ir::MulticenterBondForm f) {
      electrons(f, defaults.multicenter_bond);
      return f;
    });
}

}  // namespace

// Consumes the value: the molecule is moved out and the metadata is left behind. With other than
// the open defaults, the forms are raised in the molecule itself, with no second molecule made.
ir::Molecule MoleculeDsl::into_ir(const ir::MoleculeDefaults& defaults) && {
  // The default switches are all open: nothing would change, nothing is unshared.
  if (defaults == ir::MoleculeDefaults{}) return std::move(molecule);
  rewrite_forms(
      molecule, defaults, [](ir::AtomForm& f, const ir::MoleculeDefaults& d) { raise_atom(f, d); },
      [](ir::BondForm& f, const ir::BondDefaults& d) { raise_bond(f, d); },
      [](auto& f, const ir::ElectronSystemDefaults& d) { raise_electron_system(f, d); });
  return std::move(molecule);
}

MoleculeDsl MoleculeDsl::from_ir(const ir::Molecule& source, const ir::MoleculeDefaults& defaults) {
  // Under the open defaults lowering removes nothing: the copy keeps sharing.
  if (defaults == ir::MoleculeDefaults{}) return MoleculeDsl{source, MoleculeMetadata{}};
  // The copy is taken first because `source` must stay unchanged. The result has empty metadata,
  // so it is written with numbers as references until a caller supplies names.
  ir::Molecule m = source;
  rewrite_forms(
      m, defaults, [](ir::AtomForm& f, const ir::MoleculeDefaults& d) { lower_atom(f, d); },
      [](ir::BondForm& f, const ir::BondDefaults& d) { lower_bond(f, d); },
      [](auto& f, const ir::ElectronSystemDefaults& d) { lower_electron_system(f, d); });
  return MoleculeDsl{std::move(m), MoleculeMetadata{}};
}

// Appends to `out` and leaves what is already there, as the sink begins at the string's current
// end.
void MoleculeDsl::display(std::string& out) const { write_molecule_text(out, molecule, metadata); }

std::string MoleculeDsl::to_string() const {
  std::string out;
  display(out);
  return out;
}

// --- Writing -----------------------------------------------------------------------

namespace {

Edn keyword(std::string_view name) { return Edn::keyword(name); }
Edn integer(std::size_t n) { return Edn::integer(static_cast<std::int64_t>(n)); }

// The one rule for how a reference is written: the keyword if the entity has one, else its
// zero-based index. The metadata type is a template parameter so that molecule and reaction
// documents share it. `TextWriter::ref` follows the same rule.
template <class Meta, class Id>
Edn ref_of(Id id, const Meta& meta) {
  if (const std::string* k = meta.keyword(ir::Entity(id))) return keyword(*k);
  return integer(id.index());
}

template <class Meta>
Edn atom_refs(std::span<const AtomId> atoms, const Meta& meta) {
  std::vector<Edn> v;
  v.reserve(atoms.size());
  for (AtomId a : atoms) v.push_back(ref_of(a, meta));
  return Edn::vector(std::move(v));
}

// A relation entry map: the participant entries, :attrs, and :id when keyed.
template <class Meta, class Id>
Edn entry_map(Id id, const Meta& meta, std::initializer_list<std::pair<std::string_view, Edn*>> parts, Edn attrs) {
  auto map = edn::EdnMap::with_capacity(parts.size() + 2);
  for (const auto& [k, v] : parts) map.insert(keyword(k), std::move(*v));
  map.insert(keyword("attrs"), std::move(attrs));
  if (const std::string* k = meta.keyword(ir::Entity(id))) map.insert(keyword("id"), keyword(*k));
  return Edn(std::move(map));
}

template <class Meta>
Edn dative_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor, Edn attrs, const Meta& meta) {
  Edn d = atom_refs(donors, meta);
  Edn a = ref_of(acceptor, meta);
  return entry_map(id, meta, {{"donors", &d}, {"acceptor", &a}}, std::move(attrs));
}
template <class Meta, class Id>
Edn members_entry(Id id, std::span<const AtomId> atoms, Edn attrs, const Meta& meta) {
  Edn a = atom_refs(atoms, meta);
  return entry_map(id, meta, {{"atoms", &a}}, std::move(attrs));
}
template <class Meta>
Edn noncovalent_entry(NoncovalentBondId id, AtomId x, AtomId y, Edn attrs, const Meta& meta) {
  // The array gives the pair the shape of a member list. It lives until the call returns, which is
  // long enough, as the references are rendered inside the call.
  const std::array<AtomId, 2> ab{x, y};
  return members_entry(id, std::span<const AtomId>(ab), std::move(attrs), meta);
}
template <class Meta>
Edn ligand(AtomId atom, graph::StereoLigandKind kind, const Meta& meta) {
  // A real atom is written as its bare reference, while an implicit hydrogen or a lone pair is
  // wrapped with a marker: on atom 3 they become `3`, `[:h 3]` and `[:lp 3]`. The reference there
  // names the atom that carries the hydrogen or the pair.
  Edn r = ref_of(atom, meta);
  switch (kind) {
    case graph::StereoLigandKind::Atom: return r;
    case graph::StereoLigandKind::ImplicitHydrogen: {
      std::vector<Edn> v;
      v.reserve(2);
      v.push_back(keyword("h"));
      v.push_back(std::move(r));
      return Edn::vector(std::move(v));
    }
    case graph::StereoLigandKind::LonePair: {
      std::vector<Edn> v;
      v.reserve(2);
      v.push_back(keyword("lp"));
      v.push_back(std::move(r));
      return Edn::vector(std::move(v));
    }
  }
  return r;
}
template <class Meta, class Id, class SiteId>
Edn stereo_entry(Id id, SiteId site, std::vector<Edn> ligands, Edn attrs, const Meta& meta) {
  // The ligands arrive already rendered, in the order given. That order is kept, since it is part
  // of what the stereo attributes are stated against.
  Edn s = ref_of(site, meta);
  Edn l = Edn::vector(std::move(ligands));
  return entry_map(id, meta, {{"site", &s}, {"ligands", &l}}, std::move(attrs));
}

template <class Meta, class Ligands>
std::vector<Edn> ligands_of(const Ligands& ligands, const Meta& meta) {
  std::vector<Edn> out;
  out.reserve(ligands.size());
  for (const auto& l : ligands) out.push_back(ligand(l.atom_id, l.kind, meta));
  return out;
}

}  // namespace

edn::Edn render_atom_value(const ir::AtomForm& form, const MoleculeMetadata& metadata) {
  // The emptiness test spares the copy of the form that `atom_alias_name` needs for its
  // comparison. An alias is found by value, so an atom equal to a named one is written by that
  // name even if it was spelled out when read.
  if (!metadata.atom_aliases().empty()) {
    if (const std::string* name = metadata.atom_alias_name(AtomDsl{form})) return keyword(*name);
  }
  return Edn::string(fmt_atom(form));
}
edn::Edn render_atom_entry(AtomId id, const ir::AtomForm& form, const MoleculeMetadata& metadata) {
  Edn value = render_atom_value(form, metadata);
  const std::string* k = metadata.keyword(ir::Entity(id));
  // Without a keyword the value stands alone; with one it becomes `[:key value]`, the two
  // spellings that `read_atom_entry` accepts.
  if (!k) return value;
  std::vector<Edn> v;
  v.reserve(2);
  v.push_back(keyword(*k));
  v.push_back(std::move(value));
  return Edn::vector(std::move(v));
}
// This pair of overloads and those below fix the metadata type for the templates above, which have
// internal linkage and cannot be used from outside.
edn::Edn render_atom_ref(AtomId id, const MoleculeMetadata& metadata) { return ref_of(id, metadata); }
edn::Edn render_atom_ref(AtomId id, const ReactionMetadata& metadata) { return ref_of(id, metadata); }
edn::Edn render_bond_entry(BondId id, AtomId a, AtomId b, edn::Edn attrs, const MoleculeMetadata& metadata) {
  const std::string* k = metadata.keyword(ir::Entity(id));
  // The three-element vector has no place for a keyword, so a bond that has one must be written as
  // a map; otherwise its name would be lost and references to it would no longer resolve on
  // reading.
  if (!k) {
    std::vector<Edn> v;
    v.reserve(3);
    v.push_back(ref_of(a, metadata));
    v.push_back(ref_of(b, metadata));
    v.push_back(std::move(attrs));
    return Edn::vector(std::move(v));
  }
  const std::array<AtomId, 2> ab{a, b};
  return members_entry(id, std::span<const AtomId>(ab), std::move(attrs), metadata);
}
edn::Edn render_dative_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor, edn::Edn attrs,
                             const MoleculeMetadata& metadata) {
  return dative_entry(id, donors, acceptor, std::move(attrs), metadata);
}
edn::Edn render_dative_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor, edn::Edn attrs,
                             const ReactionMetadata& metadata) {
  return dative_entry(id, donors, acceptor, std::move(attrs), metadata);
}
edn::Edn render_aromatic_entry(AromaticSystemId id, std::span<const AtomId> atoms, edn::Edn attrs,
                               const MoleculeMetadata& metadata) {
  return members_entry(id, atoms, std::move(attrs), metadata);
}
edn::Edn render_aromatic_entry(AromaticSystemId id, std::span<const AtomId> atoms, edn::Edn attrs,
                               const ReactionMetadata& metadata) {
  return members_entry(id, atoms, std::move(attrs), metadata);
}
edn::Edn render_multicenter_entry(MulticenterBondId id, std::span<const AtomId> atoms, edn::Edn attrs,
                                  const MoleculeMetadata& metadata) {
  return members_entry(id, atoms, std::move(attrs), metadata);
}
edn::Edn render_multicenter_entry(MulticenterBondId id, std::span<const AtomId> atoms, edn::Edn attrs,
                                  const ReactionMetadata& metadata) {
  return members_entry(id, atoms, std::move(attrs), metadata);
}
edn::Edn render_noncovalent_entry(NoncovalentBondId id, AtomId a, AtomId b, edn::Edn attrs,
                                  const MoleculeMetadata& metadata) {
  return noncovalent_entry(id, a, b, std::move(attrs), metadata);
}
edn::Edn render_noncovalent_entry(NoncovalentBondId id, AtomId a, AtomId b, edn::Edn attrs,
                                  const ReactionMetadata& metadata) {
  return noncovalent_entry(id, a, b, std::move(attrs), metadata);
}
edn::Edn render_stereo_ligand(AtomId atom, graph::StereoLigandKind kind, const MoleculeMetadata& metadata) {
  return ligand(atom, kind, metadata);
}
edn::Edn render_stereo_ligand(AtomId atom, graph::StereoLigandKind kind, const ReactionMetadata& metadata) {
  return ligand(atom, kind, metadata);
}
edn::Edn render_stereo_atom_entry(StereoAtomId id, AtomId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const MoleculeMetadata& metadata) {
  return stereo_entry(id, site, std::move(ligands), std::move(attrs), metadata);
}
edn::Edn render_stereo_atom_entry(StereoAtomId id, AtomId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const ReactionMetadata& metadata) {
  return stereo_entry(id, site, std::move(ligands), std::move(attrs), metadata);
}
edn::Edn render_stereo_bond_entry(StereoBondId id, BondId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const MoleculeMetadata& metadata) {
  return stereo_entry(id, site, std::move(ligands), std::move(attrs), metadata);
}
edn::Edn render_stereo_bond_entry(StereoBondId id, BondId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const ReactionMetadata& metadata) {
  return stereo_entry(id, site, std::move(ligands), std::move(attrs), metadata);
}

edn::Edn render_molecule_edn(const ir::Molecule& m, const MoleculeMetadata& meta) {
  // Ten is the number of section keys that can occur. `:atoms` and `:bonds` are put in even when
  // empty, the other eight only with content. The order of insertion has no influence on the text,
  // as `write_edn_unbounded` sorts a map's entries.
  auto doc = edn::EdnMap::with_capacity(10);
  {
    std::vector<Edn> atoms;
    atoms.reserve(m.atom_count());
    const auto forms = m.atom_forms();
    for (std::size_t i = 0; i < forms.size(); ++i)
      atoms.push_back(render_atom_entry(AtomId(static_cast<std::uint32_t>(i)), forms[i], meta));
    doc.insert(keyword("atoms"), Edn::vector(std::move(atoms)));
  }
  {
    std::vector<Edn> bonds;
    bonds.reserve(m.bond_count());
    for (std::size_t i = 0; i < m.bond_count(); ++i) {
      const auto b = m.bond(BondId(static_cast<std::uint32_t>(i)));
      bonds.push_back(
          render_bond_entry(b.id, b.atoms.first, b.atoms.second, edn::ToEdn<BondDsl>::to_edn(BondDsl{*b.form}), meta));
    }
    doc.insert(keyword("bonds"), Edn::vector(std::move(bonds)));
  }
  // One loop serves the six relation families: `view_of` fetches an entity by index and `render`
  // turns it into a tree. Returning early for zero entities is what keeps empty sections out of
  // the document.
  auto section = [&](std::string_view key, std::size_t n, auto&& view_of, auto&& render) {
    if (n == 0) return;
    std::vector<Edn> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(render(view_of(static_cast<std::uint32_t>(i))));
    doc.insert(keyword(key), Edn::vector(std::move(out)));
  };
  section(
      "dative-bonds", m.dative_bond_count(), [&](std::uint32_t i) { return m.dative_bond(DativeBondId(i)); },
      [&](const auto& v) {
        // The ids are collected in a local vector because the entry builder takes a span, which
        // owns nothing.
        auto donors = ir::detail::atom_ids_of(v.donors);
        return dative_entry(v.id, donors, v.acceptor, edn::ToEdn<DativeBondDsl>::to_edn(DativeBondDsl{*v.form}), meta);
      });
  section(
      "aromatic-systems", m.aromatic_system_count(),
      [&](std::uint32_t i) { return m.aromatic_system(AromaticSystemId(i)); },
      [&](const auto& v) {
        auto atoms = ir::detail::atom_ids_of(v.members);
        return members_entry(v.id, std::span<const AtomId>(atoms),
                             Edn::string(fmt_entity<AromaticSystemFamily>(*v.form)), meta);
      });
  section(
      "multicenter-bonds", m.multicenter_bond_count(),
      [&](std::uint32_t i) { return m.multicenter_bond(MulticenterBondId(i)); },
      [&](const auto& v) {
        auto atoms = ir::detail::atom_ids_of(v.members);
        return members_entry(v.id, std::span<const AtomId>(atoms),
                             Edn::string(fmt_entity<MulticenterBondFamily>(*v.form)), meta);
      });
  section(
      "noncovalent-bonds", m.noncovalent_bond_count(),
      [&](std::uint32_t i) { return m.noncovalent_bond(NoncovalentBondId(i)); },
      [&](const auto& v) {
        return noncovalent_entry(v.id, v.atoms.first, v.atoms.second,
                                 Edn::string(fmt_entity<NoncovalentBondFamily>(*v.form)), meta);
      });
  section(
      "stereo-atoms", m.stereo_atom_count(), [&](std::uint32_t i) { return m.stereo_atom(StereoAtomId(i)); },
      [&](const auto& v) {
        return stereo_entry(v.id, v.site, ligands_of(v.ligands, meta),
                            edn::ToEdn<StereoAtomDsl>::to_edn(StereoAtomDsl{*v.form}), meta);
      });
  section(
      "stereo-bonds", m.stereo_bond_count(), [&](std::uint32_t i) { return m.stereo_bond(StereoBondId(i)); },
      [&](const auto& v) {
        return stereo_entry(v.id, v.site, ligands_of(v.ligands, meta),
                            edn::ToEdn<StereoBondDsl>::to_edn(StereoBondDsl{*v.form}), meta);
      });
  if (!meta.atom_aliases().empty()) {
    std::vector<Edn> out;
    out.reserve(2 * meta.atom_aliases().size());
    // A flat list of name and string in turn, as `read_atom_aliases` expects. The atom is
    // formatted directly and not with `render_atom_value`, which would find the alias being
    // defined and write its own name as its value.
    for (const auto& [name, atom] : meta.atom_aliases()) {
      out.push_back(keyword(name));
      out.push_back(Edn::string(fmt_atom(atom.form)));
    }
    doc.insert(keyword("atom-aliases"), Edn::vector(std::move(out)));
  }
  if (!m.constraints().empty()) {
    auto trees = ConstraintsDsl::from_ir(m.constraints(), meta);
    // Tested again after the conversion, because it decides whether there is anything to write; an
    // empty result adds no key.
    if (!trees.constraints.empty()) {
      std::vector<Edn> out;
      out.reserve(trees.constraints.size());
      for (const auto& t : trees.constraints) out.push_back(t.to_edn());
      doc.insert(keyword("constraints"), Edn::vector(std::move(out)));
    }
  }
  return Edn(std::move(doc));
}

namespace {

// The bytes of a document, stored at a cursor in the output string. The
// string is grown ahead of the cursor (to twice its length when full) and
// cut back to the bytes written when the sink goes, also when a write stops
// half-way: a byte costs a compare and a store, a run of bytes one copy.
class TextSink {
 public:
  // Writing starts behind what the string already holds. The string is made longer by the expected
  // size at once, so its length is ahead of the real content for as long as the sink lives, and
  // nobody should read or change it in that time.
  TextSink(std::string& out, std::size_t expected) : out_(out), at_(out.size()) { resize(at_ + expected); }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  // The string gets its true length here and nowhere else, including when an exception unwinds the
  // writer. Shrinking does not allocate.
  ~TextSink() { out_.resize(at_); }

  void put(char c) {
    if (at_ == end_) [[unlikely]]
      grow(1);
    data_[at_++] = c;
  }
  void put(std::string_view text) {
    if (end_ - at_ < text.size()) [[unlikely]]
      grow(text.size());
    // An empty view may have a null data pointer, which `memcpy` does not allow even for zero
    // bytes.
    if (!text.empty()) std::memcpy(data_ + at_, text.data(), text.size());
    at_ += text.size();
  }
  void decimal(std::uint32_t n) {
    // Ten digits hold the largest 32-bit value, so `to_chars` cannot run out of room and its error
    // code is not looked at.
    char buf[10];  // 4294967295
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }

 private:
  // Room for `n` more bytes at least.
  [[gnu::noinline]] void grow(std::size_t n) { resize(std::max(2 * out_.size(), at_ + n)); }
  void resize(std::size_t size) {
    // Resizing may move the characters, so the cached pointer and end are renewed right after it.
    // Every change of the length while writing has to go through here.
    out_.resize(size);
    data_ = out_.data();
    end_ = out_.size();
  }

  std::string& out_;
  // The number of bytes really written, at most `end_`. Bytes from here to `end_` are filler.
  std::size_t at_;
  char* data_ = nullptr;
  std::size_t end_ = 0;
};

// What writing keeps per thread: the bytes of the latest atom values and
// bond attributes written (the same few forms make most of a document), and
// room for the text of one value. Room that a large value (a deep
// constraint tree) took is given back after the document.
struct WriterScratch {
  static constexpr std::size_t kKeptRoom = 4096;

  RecentTexts<ir::AtomForm, 8> atoms;
  RecentTexts<ir::BondForm, 4> bonds;
  // The bare text of an atom before quoting. It is separate from `quoted` because one is the input
  // and the other the output of the same `format_string` call.
  std::string text;
  std::string quoted;

  // Swapping with an empty string returns the memory, which `clear` would keep. Ordinary buffers
  // of up to 4096 bytes stay for the next document on the thread.
  void trim() {
    for (std::string* s : {&text, &quoted}) {
      if (s->capacity() > kKeptRoom) std::string().swap(*s);
    }
  }
};

// The text writer of a document: the bytes that printing
// render_molecule_edn gives, written straight from the molecule. Keywords
// and alias names are looked up in tables made once per document (a keyword
// per id of each family that has one, the aliased atom values sorted), so a
// reference costs the same whatever the metadata holds.
class TextWriter {
 public:
  TextWriter(std::string& out, const ir::Molecule& m, const MoleculeMetadata& meta)
      : sink(out, expected_bytes(m)), scratch_(scratch()) {
    // The tables store pointers into `meta` and `m`, so both must outlive the writer and stay
    // unchanged meanwhile. Without keywords the tables remain empty and no counts are needed.
    if (!meta.keywords().empty()) {
      const auto counts = ir::family_counts(m);
      for (const auto& [entity, keyword] : meta.keywords()) {
        const auto k = static_cast<std::size_t>(entity.kind());
        // A keyword past its family's entities names nothing written.
        if (entity.number() >= counts[k]) continue;
        // Filled on the first keyword of a family. The range check above guarantees a count above
        // zero, so the table is no longer empty afterwards and is not reset. With five bonds and a
        // keyword on bond 3, it has five slots of which the fourth is set.
        if (names_[k].empty()) names_[k].assign(counts[k], nullptr);
        names_[k][entity.number()] = &keyword;
      }
    }
    aliases_.reserve(meta.atom_aliases().size());
    for (const auto& [name, atom] : meta.atom_aliases()) aliases_.emplace_back(&atom.form, &name);
    // Sorted by the forms and not by the pointers, with the comparison that `atom` uses in its
    // binary search; the two must stay the same.
    std::ranges::sort(aliases_, [](const auto& x, const auto& y) { return (*x.first <=> *y.first) < 0; });
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter() { scratch_.trim(); }

  template <class Id>
  const std::string* name(Id id) const {
    // A family without keywords has an empty table, so the bounds test also answers for it, with
    // null.
    const auto& table = names_[static_cast<std::size_t>(ir::entity_kind_of<Id>)];
    return id.index() < table.size() ? table[id.index()] : nullptr;
  }
  void keyword(std::string_view name) {
    sink.put(':');
    sink.put(name);
  }
  template <class Id>
  void ref(Id id) {
    if (const std::string* k = name(id)) return keyword(*k);
    sink.decimal(id.value);
  }
  // Takes nodes of the graph as well as atom ids, since the views give their members in graph
  // terms; the number is the same, and wrapping it in an `AtomId` selects the keyword table of the
  // atoms.
  template <class Node>
  void node_refs(std::span<const Node> nodes) {
    sink.put('[');
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i) sink.put(' ');
      ref(AtomId(nodes[i].value));
    }
    sink.put(']');
  }
  void string(std::string_view text) {
    // The buffer is shared by several methods and is cleared at the start, so `text` must not be a
    // view of it.
    scratch_.quoted.clear();
    edn::format_string(scratch_.quoted, text);
    sink.put(scratch_.quoted);
  }
  void value(const Edn& v) {
    // Printed into the buffer first because the printer appends to a string, while the sink's own
    // string has filler behind the cursor and cannot be appended to.
    scratch_.quoted.clear();
    write_edn_unbounded(scratch_.quoted, v);
    sink.put(scratch_.quoted);
  }
  // ` :id k` when the entity has a keyword (the last key of every entry map).
  template <class Id>
  void id_key(Id id) {
    if (const std::string* k = name(id)) {
      sink.put(" :id ");
      keyword(*k);
    }
  }
  void ligands(std::span<const graph::StereoLigand> ligands) {
    sink.put('[');
    for (std::size_t i = 0; i < ligands.size(); ++i) {
      if (i) sink.put(' ');
      switch (ligands[i].kind) {
        case graph::StereoLigandKind::Atom: ref(ligands[i].atom_id); break;
        case graph::StereoLigandKind::ImplicitHydrogen:
          sink.put("[:h ");
          ref(ligands[i].atom_id);
          sink.put(']');
          break;
        case graph::StereoLigandKind::LonePair:
          sink.put("[:lp ");
          ref(ligands[i].atom_id);
          sink.put(']');
          break;
      }
    }
    sink.put(']');
  }
  // An atom value: its alias keyword, else its string.
  void atom(const ir::AtomForm& form) {
    // Aliases are tried before the recent texts. The recent texts outlive the document and know
    // nothing of its aliases, so the other order would write a string remembered from an earlier
    // document where this one calls for a keyword.
    if (!aliases_.empty()) {
      const auto it = std::ranges::lower_bound(
          aliases_, form, [](const ir::AtomForm& x, const ir::AtomForm& y) { return (x <=> y) < 0; },
          [](const auto& a) -> const ir::AtomForm& { return *a.first; });
      if (it != aliases_.end() && *it->first == form) return keyword(*it->second);
    }
    if (const std::string* hit = scratch_.atoms.find(form)) return sink.put(*hit);
    scratch_.text.clear();
    fmt_atom(scratch_.text, form);
    scratch_.quoted.clear();
    edn::format_string(scratch_.quoted, scratch_.text);
    // What is stored is the quoted string, which depends on the form alone. An alias keyword
    // returns before this point and never gets in, so the store stays valid for documents with
    // other metadata.
    scratch_.atoms.remember(form, scratch_.quoted);
    sink.put(scratch_.quoted);
  }
  // A bond's attributes: the keyword shortcut, else the string.
  void bond_attrs(const ir::BondForm& form) {
    // The text of a bond's attributes does not depend on names, so the store can be asked straight
    // away. The conversion to EDN decides between shortcut and string, as it does for
    // `render_molecule_edn`.
    if (const std::string* hit = scratch_.bonds.find(form)) return sink.put(*hit);
    scratch_.quoted.clear();
    write_edn_unbounded(scratch_.quoted, edn::ToEdn<BondDsl>::to_edn(BondDsl{form}));
    scratch_.bonds.remember(form, scratch_.quoted);
    sink.put(scratch_.quoted);
  }

  // Public because `write_molecule_text` writes brackets and key names itself. It is destroyed
  // with the writer, and the output string has its final length from then on.
  TextSink sink;

 private:
  static WriterScratch& scratch() {
    thread_local WriterScratch s;
    return s;
  }
  // Room for the usual document, so that the output grows once at most.
  static std::size_t expected_bytes(const ir::Molecule& m) {
    const std::size_t others = m.dative_bond_count() + m.aromatic_system_count() + m.multicenter_bond_count() +
                               m.noncovalent_bond_count() + m.stereo_atom_count() + m.stereo_bond_count();
    // An estimate that affects speed only, as the sink grows when it is short. Ten atoms and ten
    // bonds give 32 + 200 + 160 = 392 bytes. Aliases, keywords and constraints are not counted.
    return 32 + 20 * m.atom_count() + 16 * m.bond_count() + 64 * others;
  }

  WriterScratch& scratch_;
  std::array<std::vector<const std::string*>, ir::entity_kind_count> names_;
  std::vector<std::pair<const ir::AtomForm*, const std::string*>> aliases_;
};

}  // namespace

void write_molecule_text(std::string& out, const ir::Molecule& m, const MoleculeMetadata& meta) {
  // `out` is complete when this local is destroyed at the end of the function, so nothing in
  // between may look at the string.
  TextWriter w(out, m, meta);
  TextSink& sink = w.sink;
  sink.put('{');
  // Keys in their printed order.
  // Aromatic systems and multicenter bonds: {:atoms [...] :attrs "..." :id k}.
  auto members = [&](const auto& v, const std::string& text) {
    sink.put("{:atoms ");
    w.node_refs(v.members);
    sink.put(" :attrs ");
    w.string(text);
    w.id_key(v.id);
    sink.put('}');
  };
  // Stereo atoms and bonds: {:attrs a :id k :ligands [...] :site s}.
  auto stereo = [&](const auto& v, const Edn& attrs) {
    // The keyword goes between the attributes and the ligands, because the keys are laid out in
    // sorted order and `id` sorts before `ligands`. In the other entry maps it comes last for the
    // same reason.
    sink.put("{:attrs ");
    w.value(attrs);
    w.id_key(v.id);
    sink.put(" :ligands ");
    w.ligands(v.ligands);
    sink.put(" :site ");
    w.ref(v.site);
    sink.put('}');
  };
  // One optional section of n entries, `entry(i)` writing the i-th.
  auto section = [&](std::string_view head, std::size_t n, auto&& entry) {
    if (n == 0) return;
    sink.put(head);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i) sink.put(' ');
      entry(i);
    }
    sink.put(']');
  };
  section(":aromatic-systems [", m.aromatic_system_count(), [&](std::uint32_t i) {
    const auto v = m.aromatic_system(AromaticSystemId(i));
    members(v, fmt_entity<AromaticSystemFamily>(*v.form));
  });
  // Aromatic systems and aliases sort before `:atoms`, which is always written, so these two put
  // their separator behind them. The sections after `:bonds` put it in front, and no test is
  // needed for which section comes first or last.
  if (m.aromatic_system_count() != 0) sink.put(' ');
  if (!meta.atom_aliases().empty()) {
    sink.put(":atom-aliases [");
    bool first = true;
    for (const auto& [name, atom] : meta.atom_aliases()) {
      if (!first) sink.put(' ');
      first = false;
      w.keyword(name);
      sink.put(' ');
      w.string(fmt_atom(atom.form));
    }
    sink.put("] ");
  }
  sink.put(":atoms [");
  const auto forms = m.atom_forms();
  for (std::uint32_t i = 0; i < forms.size(); ++i) {
    if (i) sink.put(' ');
    const std::string* k = w.name(AtomId(i));
    if (k) {
      // An atom with a keyword is opened as a pair here and closed after its value, the shape
      // `render_atom_entry` builds as a vector.
      sink.put("[:");
      sink.put(*k);
      sink.put(' ');
    }
    w.atom(forms[i]);
    if (k) sink.put(']');
  }
  sink.put("] :bonds [");
  const auto bonds = m.bond_forms();
  // The ends are taken from the edge list of the graph by bond index, beside the form table, which
  // avoids building a view per bond in what is usually one of the two longest sections.
  const auto& ends = m.graph().record().edges;
  for (std::uint32_t i = 0; i < bonds.size(); ++i) {
    if (i) sink.put(' ');
    const BondId id(i);
    const AtomId a(ends[i].first.value), b(ends[i].second.value);
    // The same choice as in `render_bond_entry`: the map with a keyword, the compact vector
    // without.
    if (w.name(id)) {
      sink.put("{:atoms [");
      w.ref(a);
      sink.put(' ');
      w.ref(b);
      sink.put("] :attrs ");
      w.bond_attrs(bonds[i]);
      w.id_key(id);
      sink.put('}');
    } else {
      sink.put('[');
      w.ref(a);
      sink.put(' ');
      w.ref(b);
      sink.put(' ');
      w.bond_attrs(bonds[i]);
      sink.put(']');
    }
  }
  sink.put(']');
  // Constraints go through EDN trees here too, since their shape is open-ended; the section is
  // left out if the conversion yields none.
  if (!m.constraints().empty()) {
    auto trees = ConstraintsDsl::from_ir(m.constraints(), meta);
    if (!trees.constraints.empty()) {
      sink.put(" :constraints [");
      for (std::size_t i = 0; i < trees.constraints.size(); ++i) {
        if (i) sink.put(' ');
        w.value(trees.constraints[i].to_edn());
      }
      sink.put(']');
    }
  }
  if (const std::size_t n = m.dative_bond_count()) {
    sink.put(" :dative-bonds [");
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = m.dative_bond(DativeBondId(static_cast<std::uint32_t>(i)));
      // The separator is part of the opening text from the second entry on. The keys follow as
      // acceptor, attributes, donors, id, which is their sorted order.
      sink.put(i ? " {:acceptor " : "{:acceptor ");
      w.ref(v.acceptor);
      sink.put(" :attrs ");
      w.value(edn::ToEdn<DativeBondDsl>::to_edn(DativeBondDsl{*v.form}));
      sink.put(" :donors ");
      w.node_refs(v.donors);
      w.id_key(v.id);
      sink.put('}');
    }
    sink.put(']');
  }
  section(" :multicenter-bonds [", m.multicenter_bond_count(), [&](std::uint32_t i) {
    const auto v = m.multicenter_bond(MulticenterBondId(i));
    members(v, fmt_entity<MulticenterBondFamily>(*v.form));
  });
  if (const std::size_t n = m.noncovalent_bond_count()) {
    sink.put(" :noncovalent-bonds [");
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = m.noncovalent_bond(NoncovalentBondId(static_cast<std::uint32_t>(i)));
      sink.put(i ? " {:atoms [" : "{:atoms [");
      w.ref(v.atoms.first);
      sink.put(' ');
      w.ref(v.atoms.second);
      sink.put("] :attrs ");
      w.string(fmt_entity<NoncovalentBondFamily>(*v.form));
      w.id_key(v.id);
      sink.put('}');
    }
    sink.put(']');
  }
  section(" :stereo-atoms [", m.stereo_atom_count(), [&](std::uint32_t i) {
    const auto v = m.stereo_atom(StereoAtomId(i));
    stereo(v, edn::ToEdn<StereoAtomDsl>::to_edn(StereoAtomDsl{*v.form}));
  });
  section(" :stereo-bonds [", m.stereo_bond_count(), [&](std::uint32_t i) {
    const auto v = m.stereo_bond(StereoBondId(i));
    stereo(v, edn::ToEdn<StereoBondDsl>::to_edn(StereoBondDsl{*v.form}));
  });
  sink.put('}');
}

// Prints without recursion, so the nesting depth of the value is limited by memory and not by the
// call stack. The pending work is kept in `stack`, and `v` is the value to print next. Frames
// point into `value`, which must not change during the call.
void write_edn_unbounded(std::string& sink, const edn::Edn& value) {
  // One frame per open collection: the elements left to write (for a map,
  // key and value alternately) and the closing text.
  struct Frame {
    std::vector<const Edn*> items;
    // The index of the next element to write; above zero it also means that a separator is due.
    std::size_t next = 0;
    const char* close;
    bool map;
  };
  std::vector<Frame> stack;
  // Writes the opening bracket and pushes a frame if the value is a collection; returns false
  // without writing anything if it is a scalar. Pushing can move the frames, so no reference to a
  // frame may be held across this call.
  auto open = [&](const Edn& v) -> bool {
    switch (v.kind()) {
      case Edn::Kind::List:
      case Edn::Kind::Vector: {
        const auto& items =
            v.kind() == Edn::Kind::List ? v.get_if<edn::EdnList>()->items : v.get_if<edn::EdnVector>()->items;
        Frame f{{}, 0, v.kind() == Edn::Kind::List ? ")" : "]", false};
        f.items.reserve(items.size());
        for (const auto& e : items) f.items.push_back(&e);
        sink += v.kind() == Edn::Kind::List ? '(' : '[';
        stack.push_back(std::move(f));
        return true;
      }
      case Edn::Kind::Map: {
        const auto& m = *v.get_if<edn::EdnMap>();
        std::vector<const edn::EdnMap::Entry*> entries;
        entries.reserve(m.size());
        for (const auto& e : m.entries()) entries.push_back(&e);
        // Entries are ordered by key so that equal maps print alike, whatever their order of
        // insertion. `write_molecule_text` writes its keys in this order by hand, and a new key
        // there has to go in its sorted place.
        std::ranges::stable_sort(entries, [](const edn::EdnMap::Entry* x, const edn::EdnMap::Entry* y) {
          return (x->first <=> y->first) < 0;
        });
        Frame f{{}, 0, "}", true};
        f.items.reserve(2 * entries.size());
        // Keys and values are laid out in one list, so a map prints with the same loop as a
        // vector, with a space between neighbours: `{:a 1}` is two elements.
        for (const auto* e : entries) {
          f.items.push_back(&e->first);
          f.items.push_back(&e->second);
        }
        sink += '{';
        stack.push_back(std::move(f));
        return true;
      }
      case Edn::Kind::Set: {
        const auto& s = *v.get_if<edn::EdnSet>();
        Frame f{{}, 0, "}", false};
        for (const auto& e : s.members()) f.items.push_back(&e);
        // Members are sorted for the same reason as map keys. The pointers are sorted, not the
        // members themselves.
        std::ranges::stable_sort(f.items, [](const Edn* x, const Edn* y) { return (*x <=> *y) < 0; });
        sink += "#{";
        stack.push_back(std::move(f));
        return true;
      }
      default: return false;
    }
  };
  auto scalar = [&](const Edn& v) {
    if (!edn::format_edn(sink, v)) stop("a Display implementation returned an error unexpectedly");
  };
  const Edn* v = &value;
  for (;;) {
    // Tags are written as prefixes in a loop, so a tag on a tagged value needs no frame: the value
    // inside simply takes the place of `v`. An invalid tag stops the program, as output that
    // cannot be read back must not be produced.
    while (v->kind() == Edn::Kind::Tagged) {
      const auto& t = *v->get_if<edn::EdnTagged>();
      if (!edn::is_valid_tag(t.tag.text)) stop("a Display implementation returned an error unexpectedly");
      sink += '#';
      sink += t.tag.text.str();
      sink += ' ';
      v = &*t.value;
    }
    if (!open(*v)) scalar(*v);
    // Close finished collections; find the next element.
    v = nullptr;
    // For `[1 2]` the frame starts at 0 and hands out `1`; on the next round a space is written
    // and `2` handed out; then the frame is exhausted, `]` is written and the frame popped. The
    // loop goes on to the enclosing frame, so several brackets can close in a row. An empty
    // collection closes at once.
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.items.size()) {
        if (f.next > 0) sink += ' ';
        v = f.items[f.next++];
        break;
      }
      sink += f.close;
      stack.pop_back();
    }
    // No element was found and the stack is empty, so the outermost value is finished. A scalar at
    // the top level ends here in the first round.
    if (!v) return;
  }
}

}  // namespace vesk::notation
