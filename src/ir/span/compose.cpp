#include "vesk/ir/span/compose.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph_correspondence.hpp"
#include "vesk/ir/editor/pushout.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/ir/reaction/rewrite.hpp"
#include "vesk/ir/span/from_sides.hpp"
#include "vesk/ir/span/reaction_span.hpp"
#include "vesk/ir/span/reverse.hpp"

namespace vesk::ir {

namespace {

// What one overlap needs, built once per call.
struct Composer {
  const Molecule& product;  // P, the pattern of `undo`
  const Reaction& undo;     // R1, the reverse of the first reaction
  const Deltas& undo_deltas;
  const Reaction& second;
  const Deltas& second_deltas;
  std::vector<Reaction>& out;

  void overlap(std::span<const graph::NodePair> pairs) {
    const Molecule& pattern = second.lhs;
    auto nodes = graph::Correspondence<NodeId>::new_(std::vector<graph::NodePair>(pairs.begin(), pairs.end()),
                                                     product.atom_count(), pattern.atom_count());
    check(nodes.has_value(), "common-subgraph node pairs form a valid correspondence");
    auto glue = graph::GraphCorrespondence::induce(product.graph(), pattern.graph(), std::move(*nodes));
    check(glue.has_value(), "a common-subgraph pairing induces a unique graph correspondence");
    auto pushout = meet_pushout(product, pattern, *glue);
    if (!pushout) return;
    const Molecule& glued = pushout->glued_molecule;
    auto undone = apply_at_canonical(undo, glued, pushout->left_correspondence, undo_deltas);
    if (!undone) return;
    auto done = apply_at_canonical(second, glued, pushout->right_correspondence, second_deltas);
    if (!done) return;
    // G1 -> G -> G2 on the atoms both steps keep.
    const MoleculeCorrespondence through = undone->comap.reverse().compose(done->comap);
    auto composite = from_sides(undone->rhs, done->rhs, through.atoms);
    if (!composite) return;
    auto normal = std::move(composite->deltas).normalize();
    if (!normal) return;
    out.push_back(Reaction{std::move(composite->lhs), std::move(*normal)});
  }
};

}  // namespace

Normalized<std::vector<Reaction>> compose_all(const Reaction& first, const Reaction& second,
                                              CommonSubgraphEnumerationAlgorithm algorithm, std::uint64_t budget) {
  auto span = to_reaction_span(first);
  if (!span) return std::unexpected(Contradiction{});
  auto product = Molecule::try_from_entries(span->project_entries(Side::Right));
  if (!product) stopf("invalid molecule entries: {}", product.error().message());
  auto undo = reverse(first);
  if (!undo) return std::unexpected(Contradiction{});

  std::vector<Reaction> out;
  // The reaction-wide checks of application, once for each reaction: a
  // second reaction failing them has no composites.
  auto second_deltas = application_deltas(second);
  if (!second_deltas) return out;
  auto undo_deltas = application_deltas(*undo);
  if (!undo_deltas) return out;

  const Molecule& pattern = second.lhs;
  const auto atoms_meet = [&](NodeId p, NodeId q) {
    return meet(product->atom_forms()[p.index()], pattern.atom_forms()[q.index()]).has_value();
  };
  const auto bonds_meet = [&](EdgeId a, EdgeId b) {
    return meet(product->bond_forms()[a.index()], pattern.bond_forms()[b.index()]).has_value();
  };
  // What one overlap spends: the size of the two molecules it glues.
  const std::uint64_t cost = std::max<std::uint64_t>(
      1, product->atom_count() + product->bond_count() + pattern.atom_count() + pattern.bond_count());
  const std::uint64_t affordable = budget / cost;
  // The empty overlap and each compatible pair alone are overlaps: past the
  // budget already, before any search structure is built.
  std::uint64_t overlaps = 1;
  for (std::size_t p = 0; p < product->atom_count() && overlaps <= affordable; ++p)
    for (std::size_t q = 0; q < pattern.atom_count() && overlaps <= affordable; ++q)
      overlaps += atoms_meet(NodeId::from_index(p), NodeId::from_index(q)) ? 1 : 0;
  if (overlaps > affordable) return std::unexpected(Contradiction{});

  Composer composer{*product, *undo, *undo_deltas, second, *second_deltas, out};
  std::uint64_t reported = 0;
  const ControlFlow<> flow =
      graph::enumerate_common_subgraphs(algorithm, product->graph(), pattern.graph(), atoms_meet, bonds_meet,
                                        [&composer, &reported, affordable](std::span<const graph::NodePair> pairs) {
                                          if (++reported > affordable) return ControlFlow<>::stop(Unit{});
                                          composer.overlap(pairs);
                                          return ControlFlow<>::continue_();
                                        });
  if (flow.is_stop()) return std::unexpected(Contradiction{});
  return out;
}

std::vector<Reaction> compose(const Reaction& first, const Reaction& second,
                              CommonSubgraphEnumerationAlgorithm algorithm) {
  auto all = compose_all(first, second, algorithm);
  return all ? std::move(*all) : std::vector<Reaction>{};
}

}  // namespace vesk::ir
