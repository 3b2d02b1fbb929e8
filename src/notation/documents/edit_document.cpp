#include "vesk/notation/edit_document.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/edn/collections.hpp"
#include "vesk/edn/reader.hpp"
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

std::expected<EditsDsl, ParseError> EditsDsl::from_str(std::string_view text) {
  auto value = edn::read_string(text);
  if (!value) return std::unexpected(ParseError::edn_parse(value.error().message()));
  auto doc = from_edn(*value);
  if (!doc) return std::unexpected(ParseError::edn_parse(doc.error().message()));
  return std::move(*doc);
}

}  // namespace vesk::notation
