#include "vesk/notation/edit_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "document.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/edn/collections.hpp"
#include "vesk/edn/reader.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/constraint_edit.hpp"
#include "vesk/notation/edn_utils.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;

namespace {

DeError custom(std::string text) { return DeError(DeError::Custom{std::move(text)}); }

// {:remove {:atoms [...] :bonds [...]}}
std::expected<EditInput, DeError> read_topology(const Edn& op_map) {
  auto op = parse_single_key_map(op_map, "topology edit");
  if (!op) return std::unexpected(std::move(op.error()));
  const auto& [name, payload] = *op;
  if (name != "remove") return std::unexpected(custom(fmt::format("unknown topology edit op :{}", name)));
  const auto* map = payload->get_if<edn::EdnMap>();
  if (!map)
    return std::unexpected(
        DeError(DeError::TypeMismatch{"topology :remove map", payload->kind_name(), path_of("topology edit")}));
  edn::EdnMapHelper helper(*map);
  auto atoms = helper.required<std::vector<ir::AtomHandle>>("atoms");
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  auto bonds = helper.required<std::vector<ir::BondHandle>>("bonds");
  if (!bonds) return std::unexpected(std::move(bonds.error()));
  if (auto done = std::move(helper).finalize(); !done) return std::unexpected(std::move(done.error()));
  return EditInput(EditInput::RemoveTopology{std::move(*atoms), std::move(*bonds)});
}

// The payload of a constraint edit: a constraint tree whose entity references
// are handles, read before the op is looked at (so the payload's own error
// stands), and turned into the batch's form.
std::expected<ir::ConstraintEdit, DeError> read_constraint_payload(const Edn& payload) {
  auto dsl = ConstraintEditDsl::from_edn(payload);
  if (!dsl) return std::unexpected(std::move(dsl.error()));
  auto edit = dsl->into_edit();
  check(edit.has_value(), "constraint-edit DSL slots have kind-correct handles");
  return std::move(*edit);
}

std::expected<EditInput, DeError> read_constraint(const Edn& op_map) {
  auto op = parse_single_key_map(op_map, "constraint edit");
  if (!op) return std::unexpected(std::move(op.error()));
  const auto& [name, payload] = *op;
  auto edit = read_constraint_payload(*payload);
  if (!edit) return std::unexpected(std::move(edit.error()));
  if (name == "add") return EditInput(EditInput::AddConstraint{std::move(*edit)});
  if (name == "remove") return EditInput(EditInput::RemoveConstraint{std::move(*edit)});
  return std::unexpected(custom(fmt::format("unknown constraint edit op :{}", name)));
}

using KindReader = std::expected<EditInput, DeError> (*)(const Edn&);
struct KindEntry {
  std::string_view kind;
  KindReader read;
};
constexpr std::array<KindEntry, 16> kKinds = {{
    {"atom", parse_atom_edit},
    {"bond", parse_bond_edit},
    {"dative-bond", parse_dative_bond_edit},
    {"dative-bonds", parse_dative_bonds_edit},
    {"aromatic-system", parse_aromatic_system_edit},
    {"aromatic-systems", parse_aromatic_systems_edit},
    {"multicenter-bond", parse_multicenter_bond_edit},
    {"multicenter-bonds", parse_multicenter_bonds_edit},
    {"noncovalent-bond", parse_noncovalent_bond_edit},
    {"noncovalent-bonds", parse_noncovalent_bonds_edit},
    {"stereo-atom", parse_stereo_atom_edit},
    {"stereo-atoms", parse_stereo_atoms_edit},
    {"stereo-bond", parse_stereo_bond_edit},
    {"stereo-bonds", parse_stereo_bonds_edit},
    {"topology", read_topology},
    {"constraint", read_constraint},
}};

}  // namespace

std::expected<EditInput, DeError> parse_topology_edit(const Edn& op_map) { return read_topology(op_map); }
std::expected<EditInput, DeError> parse_constraint_edit(const Edn& op_map) { return read_constraint(op_map); }

std::expected<EditInput, DeError> EditInput::from_edn(const Edn& value) {
  auto entry = parse_single_key_map(value, "edit");
  if (!entry) return std::unexpected(std::move(entry.error()));
  const auto& [kind, op_map] = *entry;
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.read(*op_map);
  return std::unexpected(custom(fmt::format("unknown edit :{}", kind)));
}

std::expected<EditsDsl, DeError> EditsDsl::from_edn(const Edn& value) {
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec) return std::unexpected(DeError(DeError::TypeMismatch{"vector of edits", value.kind_name(), {}}));
  EditsDsl out;
  out.edits.reserve(vec->items.size());
  for (const auto& item : vec->items) {
    auto edit = EditInput::from_edn(item);
    if (!edit) return std::unexpected(std::move(edit.error()));
    out.edits.push_back(std::move(*edit));
  }
  return out;
}

namespace {

// The ops each kind takes.
bool takes_op(std::string_view kind, std::string_view op) {
  if (kind == "atom" || kind == "bond") return op == "add" || op == "remove" || op == "modify";
  if (kind == "topology") return op == "remove";
  if (kind == "constraint") return op == "add" || op == "remove";
  if (kind.ends_with('s')) return op == "remove";
  return op == "add" || op == "modify";
}

// Where the parts of a single-key map stand in the text: the map, its first
// key, the value after it and, when the map goes on, what comes next.
struct MapPlaces {
  std::size_t map = 0;
  std::optional<std::size_t> key;
  std::optional<std::size_t> value;
  std::optional<std::size_t> next;
};

// The places of the map at `at` (the reader's position is moved there). A
// part not found (the text is no map there) is left out.
MapPlaces map_places(std::string_view text, std::size_t at) {
  edn::EdnStreamDeserializer r(text.substr(at));
  MapPlaces out;
  out.map = at;
  auto here = [&]() -> std::optional<std::size_t> {
    auto b = r.peek();
    if (!b || *b < 0) return std::nullopt;
    return at + r.position();
  };
  auto open = r.try_consume_byte('{');
  if (!open || !*open) return out;
  if (auto b = r.peek(); !b || *b == '}') return out;
  out.key = here();
  if (!out.key || !r.skip_value()) return out;
  out.value = here();
  if (!out.value || !r.skip_value()) return out;
  if (auto b = r.peek(); b && *b >= 0 && *b != '}') out.next = here();
  return out;
}

// Where the failure of one edit map (at byte `at` of the document) stands:
// the edit's second key, its kind, its op map and second op, or the payload.
std::string place_of_failure(std::string_view text, std::size_t at, const Edn& edit) {
  const MapPlaces outer = map_places(text, at);
  const auto* map = edit.get_if<edn::EdnMap>();
  auto starts = [](std::string_view what, std::size_t byte) {
    return fmt::format("the {} starts at byte {}", what, byte);
  };
  auto another = [](std::size_t byte) { return fmt::format("another key at byte {}", byte); };
  if (map == nullptr || map->size() != 1) {
    if (map != nullptr && map->size() > 1 && outer.next) return another(*outer.next);
    return starts("edit", at);
  }
  const auto& [kind_key, op_value] = map->entries().front();
  const auto* kind = kind_key.get_if<edn::EdnKeyword>();
  const bool known =
      kind != nullptr && std::ranges::any_of(kKinds, [&](const KindEntry& k) { return k.kind == kind->name(); });
  if (!known || !outer.value) return starts("key", outer.key.value_or(at));
  const MapPlaces inner = map_places(text, *outer.value);
  const auto* ops = op_value.get_if<edn::EdnMap>();
  if (ops == nullptr || ops->size() != 1) {
    if (ops != nullptr && ops->size() > 1 && inner.next) return another(*inner.next);
    return starts("value", *outer.value);
  }
  const auto* op = ops->entries().front().first.get_if<edn::EdnKeyword>();
  // A constraint edit reads its payload before it looks at the op.
  const bool payload_first = kind->name() == "constraint" && !read_constraint_payload(ops->entries().front().second);
  if (!payload_first && (op == nullptr || !takes_op(kind->name(), op->name()) || !inner.value))
    return starts("key", inner.key.value_or(*outer.value));
  if (!inner.value) return starts("value", *outer.value);
  return starts("payload", *inner.value);
}

}  // namespace

std::expected<EditsDsl, ParseError> EditsDsl::from_str(std::string_view text) {
  auto doc = detail::read_edits(text);
  if (!doc) {
    if (auto note = detail::other_reader_note(text, detail::DocumentReader::Edits))
      return std::unexpected(std::move(doc.error()).noted(*note));
  }
  return doc;
}

std::expected<EditsDsl, ParseError> detail::read_edits(std::string_view text) {
  auto value = edn::read_string(text);
  if (!value) return std::unexpected(ParseError::edn_parse(value.error().message()));
  const auto* vec = value->get_if<edn::EdnVector>();
  if (vec == nullptr) {
    // Refused as a whole, with the reader's own words.
    auto doc = EditsDsl::from_edn(*value);
    if (!doc) return std::unexpected(ParseError::edn_parse(doc.error().message()));
    return std::move(*doc);
  }
  // The text was read whole, so it is a vector after what may be skipped;
  // each edit map is found where its value starts.
  edn::EdnStreamDeserializer reader(text);
  if (auto r = reader.consume_byte('['); !r) return std::unexpected(ParseError::edn_parse(r.error().message()));
  EditsDsl out;
  out.edits.reserve(vec->items.size());
  for (const auto& item : vec->items) {
    if (auto b = reader.peek(); !b) return std::unexpected(ParseError::edn_parse(b.error().message()));
    const std::size_t at = reader.position();
    auto edit = EditInput::from_edn(item);
    if (!edit) {
      // An entity string that does not read is named with where it starts.
      edn::EdnStreamDeserializer slice(text.substr(at));
      if (slice.skip_value())
        if (auto named = detail::named_string_failure(edit.error(), text.substr(at, slice.position()), at))
          return std::unexpected(ParseError::edn_parse(named->message()));
      return std::unexpected(
          ParseError::edn_parse(fmt::format("{} ({})", edit.error().message(), place_of_failure(text, at, item))));
    }
    out.edits.push_back(std::move(*edit));
    if (auto r = reader.skip_value(); !r) return std::unexpected(ParseError::edn_parse(r.error().message()));
  }
  return out;
}

}  // namespace vesk::notation
