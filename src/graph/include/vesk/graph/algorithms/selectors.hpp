#pragma once
// Selectors of the graph procedures whose choice a configuration names but
// whose selector no procedure header declares: automorphism groups, connected
// subgraph enumeration and the structure-matching strategy of substructure
// search.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vesk::graph {

// Automorphism groups and canonical labelling through nauty.
enum class AutomorphismAlgorithm : std::uint8_t { Nauty };
constexpr auto enum_names(AutomorphismAlgorithm) { return std::to_array<std::string_view>({"Nauty"}); }

// Connected-subgraph enumeration (ESU).
enum class SubgraphEnumerationAlgorithm : std::uint8_t { Esu };
constexpr auto enum_names(SubgraphEnumerationAlgorithm) { return std::to_array<std::string_view>({"Esu"}); }

// Match the atom-bond graph and then check the overlay entities, or match the
// incidence graphs in which every entity is a node.
enum class SubstructureMatchAlgorithm : std::uint8_t { GraphAndOverlays, Incidence };
constexpr auto enum_names(SubstructureMatchAlgorithm) {
  return std::to_array<std::string_view>({"GraphAndOverlays", "Incidence"});
}
static_assert(enum_names(SubstructureMatchAlgorithm{}).size() ==
              std::to_underlying(SubstructureMatchAlgorithm::Incidence) + 1);

}  // namespace vesk::graph
