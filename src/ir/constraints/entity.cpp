/*
 * Gives entities their readable and debug texts.
 */
#include "vesk/ir/constraints/entity.hpp"

#include <fmt/format.h>

namespace vesk::ir {
namespace {

// Indexed by the EntityKind value, so the order must follow the enum. Too few names would still
// compile and leave empty strings at the end.
constexpr std::array<std::string_view, entity_kind_count> kDisplayNames = {
    "atom",        "bond",        "dative bond", "aromatic system", "multicenter bond", "noncovalent bond",
    "stereo atom", "stereo bond",
};

}  // namespace

std::string_view display_name(EntityKind k) { return kDisplayNames[static_cast<std::size_t>(k)]; }

std::string Entity::to_string() const { return fmt::format("{} {}", display_name(kind()), number()); }

void Entity::debug_fmt(DebugOut& out) const {
  std::visit([&](auto id) { out.tuple(enum_name(kind())).item(id).finish(); }, node_);
}

}  // namespace vesk::ir
