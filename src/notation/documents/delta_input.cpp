/*
 * Reads one delta of a reaction from the stream, in the form {kind {op payload}}. read_delta_input
 * takes the kind key and picks a KindRow, and read_entity_op then does the work for every entity
 * kind with the readers and words from that row; constraints go through read_constraint_op, as
 * their payload is a tree. Each function closes the map it opened, so the inner map is closed
 * before the outer one. Errors return at once and leave the reader where it failed.
 */
#include "vesk/notation/delta_input.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "document.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/grammar.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::notation {

namespace {

// Also fills the `out` variables before a branch assigns them; that empty message is always
// replaced or abandoned by a return.
std::unexpected<EdnError> custom(std::string message) { return fail(DeError(DeError::Custom{std::move(message)})); }

// The failure of a key just read whose name is `name`: the message, then
// where the key starts.
std::unexpected<EdnError> unknown_key(const EdnStreamDeserializer& reader, std::string_view name,
                                      std::string_view message) {
  // Counts back over the name and its colon: with the reader at 14 after `:foo`, the key starts at
  // 14 - 3 - 1 = 10. This holds only while the reader still stands right behind the key, so call
  // it before reading on.
  return fail(placed_error(message, "key", reader.position() - name.size() - 1));
}

// The readers and words of one entity kind.
template <class Entry, class Ref, class Update>
struct KindRow {
  std::string_view name;       // "atom", "dative-bond", …
  const char* update_grammar;  // "atom-update", …
  std::expected<Entry, EdnError> (*read_entry)(EdnStreamDeserializer&);
  // Sees the text of the string alone, without its place in the document; read_entity_op adds the
  // place when this fails.
  std::expected<Update, ParseError> (*parse_update)(std::string_view);
};

std::expected<ir::AtomUpdate, ParseError> atom_update(std::string_view t) { return parse_atom_update_form(t); }
template <class F>
std::expected<typename F::Update, ParseError> entity_update(std::string_view t) {
  // Only the `update` part of the parsed result is kept, to fit the signature that KindRow asks
  // for.
  auto u = parse_entity_update<F>(t);
  if (!u) return std::unexpected(std::move(u.error()));
  return std::move(u->update);
}

// The operation map of an entity kind, after the kind keyword: `{op payload}`.
template <class Entry, class Ref, class Update>
std::expected<DeltaInput, EdnError> read_entity_op(EdnStreamDeserializer& reader,
                                                   const KindRow<Entry, Ref, Update>& row) {
  // On success the reader stands behind the operation map, with the delta's own brace still open
  // for read_delta_input. The payload is an entry for :add, a ref for :remove and [ref "dsl"] for
  // :modify.
  auto op = read_single_key_map_header(reader);
  if (!op) return std::unexpected(std::move(op.error()));
  std::expected<DeltaInput, EdnError> out = custom("");
  if (*op == "add") {
    auto entry = row.read_entry(reader);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out = DeltaInput(AddInput<Entry>{std::move(*entry)});
  } else if (*op == "remove") {
    auto ref = read_any_ref<Ref>(reader);
    if (!ref) return std::unexpected(std::move(ref.error()));
    out = DeltaInput(RemoveInput<Ref>{std::move(*ref)});
  } else if (*op == "modify") {
    if (auto r = reader.consume_byte('['); !r) return fail(std::move(r.error()));
    auto ref = read_any_ref<Ref>(reader);
    if (!ref) return std::unexpected(std::move(ref.error()));
    auto next = reader.peek();
    if (!next) return fail(std::move(next.error()));
    // Taken before read_string moves the reader on, so an error inside the update text can be
    // placed relative to where the string stands in the document.
    const std::size_t at = reader.position();
    auto text = reader.read_string();
    if (!text) return fail(std::move(text.error()));
    auto update = row.parse_update(text->str());
    if (!update) return fail(detail::string_text_error(row.update_grammar, text->str(), update.error(), at));
    auto close = reader.try_consume_byte(']');
    if (!close) return fail(std::move(close.error()));
    // The ref and the text are already read and valid here; what fails is a third element, as in
    // [ref "dsl" x].
    if (!*close)
      return custom(
          fmt::format("{} :modify expects [ref dsl]{}", row.name, where_it_goes_on(reader, "another element")));
    out = DeltaInput(ModifyInput<Ref, Update>{std::move(*ref), std::move(*update)});
  } else {
    // The payload is left unread, because unknown_key needs the reader right behind the key. For
    // {:atom {:replace ...}} the message is "unknown atom delta op :replace".
    return unknown_key(reader, *op, fmt::format("unknown {} delta op :{}", row.name, *op));
  }
  if (auto r = consume_single_key_map_close(reader, fmt::format("{} delta", row.name)); !r)
    return std::unexpected(std::move(r.error()));
  return out;
}

// Both operations carry the same tree and differ only in the input type built at the end. There is
// no :modify for constraints; it is rejected as unknown before the tree is read. A delta at depth
// 3 passes depth 5 to the tree reader.
std::expected<DeltaInput, EdnError> read_constraint_op(EdnStreamDeserializer& reader, std::size_t depth) {
  auto op = read_single_key_map_header(reader);
  if (!op) return std::unexpected(std::move(op.error()));
  const bool add = *op == "add";
  if (!add && *op != "remove") return unknown_key(reader, *op, fmt::format("unknown constraint delta op :{}", *op));
  // Around the tree: the collections around the delta, its map and the
  // operation map.
  auto tree = read_constraint_dsl(reader, depth + 2);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (auto r = consume_single_key_map_close(reader, "constraint delta"); !r)
    return std::unexpected(std::move(r.error()));
  if (add) return DeltaInput(AddConstraintInput{std::move(*tree)});
  return DeltaInput(RemoveConstraintInput{std::move(*tree)});
}

// Each row ties a kind's name, grammar label and readers together. The template arguments make the
// compiler check the reader types, but not that the name and label belong to the same kind.
const KindRow<AtomEntryInput, AtomRef, ir::AtomUpdate> kAtom{"atom", grammar_label::atom_update, read_atom_entry,
                                                             atom_update};
const KindRow<BondEntryInput, BondRef, ir::BondUpdate> kBond{"bond", grammar_label::bond_update, read_bond_entry,
                                                             entity_update<BondFamily>};
const KindRow<DativeBondEntryInput, DativeBondRef, ir::DativeBondUpdate> kDative{
    "dative-bond", grammar_label::dative_bond_update, read_dative_bond_entry, entity_update<DativeBondFamily>};
const KindRow<AromaticSystemEntryInput, AromaticSystemRef, ir::AromaticSystemUpdate> kAromatic{
    "aromatic-system", grammar_label::aromatic_system_update, read_aromatic_system_entry,
    entity_update<AromaticSystemFamily>};
const KindRow<MulticenterBondEntryInput, MulticenterBondRef, ir::MulticenterBondUpdate> kMulticenter{
    "multicenter-bond", grammar_label::multicenter_bond_update, read_multicenter_bond_entry,
    entity_update<MulticenterBondFamily>};
const KindRow<NoncovalentBondEntryInput, NoncovalentBondRef, ir::NoncovalentBondUpdate> kNoncovalent{
    "noncovalent-bond", grammar_label::noncovalent_bond_update, read_noncovalent_bond_entry,
    entity_update<NoncovalentBondFamily>};
// The two stereo rows name their update parsers directly instead of going through entity_update.
const KindRow<StereoAtomEntryInput, StereoAtomRef, ir::StereoAtomUpdate> kStereoAtom{
    "stereo-atom", grammar_label::stereo_atom_update, read_stereo_atom_entry, parse_stereo_atom_update};
const KindRow<StereoBondEntryInput, StereoBondRef, ir::StereoBondUpdate> kStereoBond{
    "stereo-bond", grammar_label::stereo_bond_update, read_stereo_bond_entry, parse_stereo_bond_update};

}  // namespace

// `depth` is the number of collections around the delta and matters only to constraints, whose
// trees can nest.
std::expected<DeltaInput, EdnError> read_delta_input(EdnStreamDeserializer& reader, std::size_t depth) {
  if (auto next = reader.peek(); !next) return fail(std::move(next.error()));
  // The start of the whole delta, noted before its opening brace is consumed. It can be stored
  // only at the end, once there is a DeltaInput to hold it.
  const std::size_t at = reader.position();
  auto kind = read_single_key_map_header(reader);
  if (!kind) return std::unexpected(std::move(kind.error()));
  const std::string_view k = *kind;
  std::expected<DeltaInput, EdnError> out = custom("");
  if (k == "atom")
    out = read_entity_op(reader, kAtom);
  else if (k == "bond")
    out = read_entity_op(reader, kBond);
  else if (k == "dative-bond")
    out = read_entity_op(reader, kDative);
  else if (k == "aromatic-system")
    out = read_entity_op(reader, kAromatic);
  else if (k == "multicenter-bond")
    out = read_entity_op(reader, kMulticenter);
  else if (k == "noncovalent-bond")
    out = read_entity_op(reader, kNoncovalent);
  else if (k == "stereo-atom")
    out = read_entity_op(reader, kStereoAtom);
  else if (k == "stereo-bond")
    out = read_entity_op(reader, kStereoBond);
  else if (k == "constraint")
    out = read_constraint_op(reader, depth);
  else
    return unknown_key(reader, k, fmt::format("unknown reaction delta :{}", k));
  // Must come before the closing step: after a failure the reader stands somewhere inside the
  // payload, and looking for the brace there would replace the real error with a misleading one.
  if (!out) return out;
  if (auto r = consume_single_key_map_close(reader, "delta"); !r) return std::unexpected(std::move(r.error()));
  out->at = at;
  return out;
}

}  // namespace vesk::notation
