#include "vesk/ir/span/compose.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph_correspondence.hpp"
#include "vesk/ir/editor/pushout.hpp"
#include "vesk/ir/entity/family.hpp"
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
    auto composite = try_from_sides(undone->rhs, done->rhs, through.atoms);
    if (!composite) return;
    auto normal = std::move(composite->deltas).normalize();
    if (!normal) return;
    out.push_back(Reaction{std::move(composite->lhs), std::move(*normal)});
  }
};

// The entities of every family and the molecule's constraints.
std::uint64_t molecule_size(const Molecule& m) {
  std::uint64_t size = m.constraints().size();
  for (const std::size_t count : family_counts(m)) size += count;
  return size;
}

// The atoms a consistent reaction keeps of its lhs, and the atoms and bonds
// it adds (the ids of its additions, each counted once), at least.
struct KeptAndAdded {
  std::uint64_t kept_atoms = 0;
  std::uint64_t added_atoms = 0;
  std::uint64_t added_bonds = 0;
};

KeptAndAdded kept_and_added(const Reaction& r) {
  std::uint64_t removed_atoms = 0;
  std::vector<std::uint32_t> atoms;
  std::vector<std::uint32_t> bonds;
  for (const Delta& d : r.deltas.entries()) {
    if (const auto* a = d.get_if<AtomDelta>()) {
      if (a->kind() == AtomDelta::Kind::Remove) ++removed_atoms;
      if (a->kind() == AtomDelta::Kind::Add) atoms.push_back(a->id().value);
    } else if (const auto* b = d.get_if<BondDelta>(); b != nullptr && b->kind() == BondDelta::Kind::Add) {
      bonds.push_back(b->id().value);
    }
  }
  const auto distinct = [](std::vector<std::uint32_t>& ids) -> std::uint64_t {
    std::ranges::sort(ids);
    return static_cast<std::uint64_t>(std::ranges::distance(ids.begin(), std::ranges::unique(ids).begin()));
  };
  const std::uint64_t lhs_atoms = r.lhs.atom_count();
  return {lhs_atoms - std::min(lhs_atoms, removed_atoms), distinct(atoms), distinct(bonds)};
}

// The work of a call, spent before each part is done: the frames (the first
// reaction's union frame, product and reverse, and both reactions'
// application checks), the pair table both procedures start from, and each
// overlap enumerated.
class Work {
 public:
  explicit Work(std::uint64_t budget) : left_(budget) {}

  // Spends `amount`; false, spending nothing, when less is left.
  bool spend(std::uint64_t amount) {
    if (amount > left_) return false;
    left_ -= amount;
    return true;
  }
  // Spends a table of n m pairs.
  bool spend_pairs(std::uint64_t n, std::uint64_t m) { return m == 0 || (n <= left_ / m && spend(n * m)); }
  // How many steps of `per_step` are left.
  std::uint64_t steps(std::uint64_t per_step) const { return left_ / per_step; }

 private:
  std::uint64_t left_;
};

}  // namespace

std::string CompositionError::message() const {
  if (const auto* b = std::get_if<SearchBudget>(&error))
    return "reaction composition exceeded its budget of " + std::to_string(b->budget);
  return vesk::Contradiction{}.message();
}

std::expected<std::vector<Reaction>, CompositionError> compose_all(const Reaction& first, const Reaction& second,
                                                                   CommonSubgraphEnumerationAlgorithm algorithm,
                                                                   std::uint64_t budget) {
  using E = CompositionError;
  const auto contradiction = [] { return std::unexpected(E{E::Contradiction{}}); };
  const auto over_budget = [budget] { return std::unexpected(E{E::SearchBudget{budget}}); };
  const Molecule& pattern = second.lhs;
  const std::uint64_t m = pattern.atom_count();

  // The frames handle both reactions as given: their lhs molecules and their
  // delta lists.
  const std::uint64_t frames =
      molecule_size(first.lhs) + first.deltas.size() + molecule_size(pattern) + second.deltas.size();
  // The product of a consistent first reaction has every lhs atom that no
  // delta removes and every atom it adds; each overlap handles every lhs
  // atom and bond once (kept in P or added back by the reverse) and every
  // atom and bond the first reaction adds twice (in P and removed by the
  // reverse). A call whose frames, pair table and empty overlap pass the
  // budget already on these ends before any frame is built.
  {
    const KeptAndAdded least_first = kept_and_added(first);
    const std::uint64_t added = least_first.added_atoms + least_first.added_bonds;
    const std::uint64_t least_step = std::max<std::uint64_t>(
        1, first.lhs.atom_count() + first.lhs.bond_count() + 2 * added + molecule_size(pattern));
    Work least(budget);
    if (!least.spend(frames) || !least.spend_pairs(least_first.kept_atoms + least_first.added_atoms, m) ||
        !least.spend(least_step))
      return over_budget();
  }

  auto span = to_reaction_span(first);
  if (!span) return contradiction();
  auto product = Molecule::try_from_entries(span->project_entries(Side::Right));
  if (!product) stopf("invalid molecule entries: {}", product.error().message());
  auto undo = reverse(first);
  if (!undo) return contradiction();

  std::vector<Reaction> out;
  // The reaction-wide checks of application, once for each reaction: a
  // second reaction failing them has no composites.
  auto second_deltas = application_deltas(second);
  if (!second_deltas) return out;
  auto undo_deltas = application_deltas(*undo);
  if (!undo_deltas) return out;

  // What one overlap handles: the product and the pattern it glues and the
  // deltas of both applications.
  const std::uint64_t n = product->atom_count();
  const std::uint64_t step = std::max<std::uint64_t>(
      1, molecule_size(*product) + molecule_size(pattern) + undo_deltas->size() + second_deltas->size());
  Work work(budget);
  if (!work.spend(frames) || !work.spend_pairs(n, m)) return over_budget();
  const std::uint64_t affordable = work.steps(step);

  const auto atoms_meet = [&](NodeId p, NodeId q) {
    return meet(product->atom_forms()[p.index()], pattern.atom_forms()[q.index()]).has_value();
  };
  const auto bonds_meet = [&](EdgeId a, EdgeId b) {
    return meet(product->bond_forms()[a.index()], pattern.bond_forms()[b.index()]).has_value();
  };
  // The empty overlap and each compatible pair alone are overlaps: past the
  // budget already, before any search structure is built.
  std::uint64_t overlaps = 1;
  for (std::size_t p = 0; p < n && overlaps <= affordable; ++p)
    for (std::size_t q = 0; q < m && overlaps <= affordable; ++q)
      overlaps += atoms_meet(NodeId::from_index(p), NodeId::from_index(q)) ? 1 : 0;
  if (overlaps > affordable) return over_budget();

  Composer composer{*product, *undo, *undo_deltas, second, *second_deltas, out};
  std::uint64_t reported = 0;
  const ControlFlow<> flow =
      graph::enumerate_common_subgraphs(algorithm, product->graph(), pattern.graph(), atoms_meet, bonds_meet,
                                        [&composer, &reported, affordable](std::span<const graph::NodePair> pairs) {
                                          if (++reported > affordable) return ControlFlow<>::stop(Unit{});
                                          composer.overlap(pairs);
                                          return ControlFlow<>::continue_();
                                        });
  if (flow.is_stop()) return over_budget();
  return out;
}

std::expected<std::vector<Reaction>, CompositionError> compose(const Reaction& first, const Reaction& second,
                                                               CommonSubgraphEnumerationAlgorithm algorithm,
                                                               std::uint64_t budget) {
  auto all = compose_all(first, second, algorithm, budget);
  if (!all && all.error().kind() == CompositionError::Kind::Contradiction) return std::vector<Reaction>{};
  return all;
}

}  // namespace vesk::ir
