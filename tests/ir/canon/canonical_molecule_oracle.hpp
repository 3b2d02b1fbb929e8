#pragma once
// The canonical molecule built step by step from the winning order, as the
// whole molecule was once rebuilt at each step: the correspondence read off
// the order, the molecule renumbered by `try_remap`, then at Structure
// taken apart into entries whose frames are brought into canonical order and
// built again, at Full every combination of frame orders expanded on the
// renumbered molecule, each combination a molecule of its own; normalised.
// The tests hold the one-pass construction to it. It reads canon's private
// headers: a higher layer's tests that include it see canon's folder too
// (tests/CMakeLists.txt).

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "block_symmetry.hpp"
#include "constraint_keys.hpp"
#include "initial_classes.hpp"
#include "stereo_frames.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace canon_oracle {

namespace ir = vesk::ir;

// Entity k of family f takes its rank among f's nodes in `order`; a family
// the order does not list keeps its ids.
inline ir::MoleculeCorrespondence CorrespondenceOfOrder(const ir::Molecule& m, const ir::IncidenceGraph& g,
                                                        std::span<const vesk::NodeId> order) {
  const auto counts = ir::family_counts(m);
  std::array<std::vector<std::uint32_t>, 8> images;
  for (std::size_t f = 0; f < 8; ++f)
    for (std::uint32_t k = 0; k < counts[f]; ++k) images[f].push_back(k);
  std::array<std::uint32_t, 8> next{};
  std::array<std::uint64_t, 9> first{};
  for (std::size_t f = 0; f < 8; ++f) first[f + 1] = first[f] + g.counts[f];
  for (vesk::NodeId n : order) {
    std::size_t f = 0;
    while (n.index() >= first[f + 1]) ++f;
    images[f].at(n.index() - first[f]) = next[f]++;
  }
  return ir::molecule_correspondence(images);
}

// Every stereo entity of a renumbered molecule in its canonical frame,
// reframed on the molecule's entries and built again.
inline ir::Canonicalized<ir::Molecule> CanonicalFrames(ir::Molecule r) {
  if (r.stereo_atom_count() == 0 && r.stereo_bond_count() == 0) return r;
  ir::MoleculeEntries e = ir::molecule_entries(r);
  ir::StereoEntriesReframer reframer(e);
  const auto order_of = [](const auto& v) -> std::optional<std::optional<ir::PositionOrder>> {
    const auto ligands = v.ligand_frame();
    const ir::StereoConfigurationForm& conf = v.form->configuration;
    if (!conf.as_kinded()) return ir::sort_ligand_frame(ligands).second;
    auto frame = ir::canonical_kinded_stereo_frame(ligands, conf);
    if (!frame) return std::nullopt;
    if (!*frame) vesk::stop("integrity established the kinded stereo frame degree");
    return ir::position_order_from_permutation((*frame)->actions.front());
  };
  const auto contradiction = ir::MoleculeCanonicalizeError{ir::MoleculeCanonicalizeError::Contradiction{}};
  for (std::uint32_t s = 0; s < r.stereo_atom_count(); ++s) {
    const auto v = r.stereo_atom(vesk::StereoAtomId(s));
    const auto order = order_of(v);
    if (!order) return std::unexpected(contradiction);
    if (!reframer.reframe_atom(vesk::StereoAtomId(s), **order) && v.ligands.size() <= vesk::chem::MAX_DEGREE)
      vesk::stop("canonical frame applies");
  }
  for (std::uint32_t s = 0; s < r.stereo_bond_count(); ++s) {
    const auto v = r.stereo_bond(vesk::StereoBondId(s));
    const auto order = order_of(v);
    if (!order) return std::unexpected(contradiction);
    if (!reframer.reframe_bond(vesk::StereoBondId(s), **order) && v.ligands.size() <= vesk::chem::MAX_DEGREE)
      vesk::stop("canonical frame applies");
  }
  return ir::Molecule::from_entries(std::move(e));
}

// The frame orders of one site giving its canonical frame: every action of
// a kinded frame's canonical frame, every permutation of a kindless frame of
// at most six ligands onto its sorted frame, the sorted order of a longer
// one; the first only for a site nothing constrains.
template <class View>
std::optional<std::vector<ir::PositionOrder>> FrameOrders(const View& v, bool collapse) {
  const auto ligands = v.ligand_frame();
  const ir::StereoConfigurationForm& conf = v.form->configuration;
  std::vector<ir::PositionOrder> out;
  if (conf.as_kinded()) {
    auto frame = ir::canonical_kinded_stereo_frame(ligands, conf);
    if (!frame) return std::nullopt;
    for (const auto& p : (*frame)->actions) {
      out.push_back(ir::position_order_from_permutation(p));
      if (collapse) break;
    }
    return out;
  }
  auto [sorted, order] = ir::sort_ligand_frame(ligands);
  if (ligands.size() > vesk::chem::MAX_DEGREE || collapse) return std::vector<ir::PositionOrder>{std::move(order)};
  for (const auto& p : vesk::chem::Permutation::between_all(ligands, sorted))
    out.push_back(ir::position_order_from_permutation(p));
  return out;
}

// The least normalised molecule, by its constraint blocks (the first among
// equals), over every combination of frame orders of the renumbered
// molecule.
inline ir::Canonicalized<ir::Molecule> CompleteFrames(const ir::Molecule& relabelled) {
  const auto contradiction = ir::MoleculeCanonicalizeError{ir::MoleculeCanonicalizeError::Contradiction{}};
  ir::StereoFrameCombinations combinations(relabelled);
  const auto [named_atoms, named_bonds] = ir::stereo_named(relabelled);
  for (std::uint32_t s = 0; s < relabelled.stereo_atom_count(); ++s) {
    const auto v = relabelled.stereo_atom(vesk::StereoAtomId(s));
    const auto orders = FrameOrders(v, v.form->constraints.entries().empty() && !named_atoms[s]);
    if (!orders) return std::unexpected(contradiction);
    const bool keep_unfit = !v.form->configuration.as_kinded() && v.ligands.size() > vesk::chem::MAX_DEGREE;
    if (!combinations.add(vesk::StereoAtomId(s), *orders, keep_unfit)) vesk::stop("frame orders apply");
  }
  for (std::uint32_t s = 0; s < relabelled.stereo_bond_count(); ++s) {
    const auto v = relabelled.stereo_bond(vesk::StereoBondId(s));
    const auto orders = FrameOrders(v, v.form->constraints.entries().empty() && !named_bonds[s]);
    if (!orders) return std::unexpected(contradiction);
    const bool keep_unfit = !v.form->configuration.as_kinded() && v.ligands.size() > vesk::chem::MAX_DEGREE;
    if (!combinations.add(vesk::StereoBondId(s), *orders, keep_unfit)) vesk::stop("frame orders apply");
  }
  std::optional<std::pair<ir::Molecule, std::vector<ir::PositionedKey<ir::ConstraintBlockPosition>>>> best;
  do {
    auto n = ir::normalize_molecule(combinations.molecule());
    if (!n) return std::unexpected(contradiction);
    auto blocks = ir::constraint_blocks(*n);
    if (!best || std::lexicographical_compare_three_way(blocks.begin(), blocks.end(), best->second.begin(),
                                                        best->second.end()) < 0)
      best.emplace(std::move(*n), std::move(blocks));
  } while (combinations.next());
  return std::move(best->first);
}

// The canonical molecule of `m` at `level` and its correspondence, built
// step by step from the winning order of the search.
inline ir::Canonicalized<std::pair<ir::Molecule, ir::MoleculeCorrespondence>> CanonicalMolecule(
    const ir::Molecule& m, ir::CanonicalizeLevel level, bool para_stereo) {
  const auto contradiction = ir::MoleculeCanonicalizeError{ir::MoleculeCanonicalizeError::Contradiction{}};
  const bool full = level == ir::CanonicalizeLevel::Full;
  std::optional<ir::Molecule> normal;
  if (full) {
    auto n = ir::normalize_molecule(m);
    if (!n) return std::unexpected(contradiction);
    normal = std::move(*n);
  }
  const ir::Molecule& searched = normal ? *normal : m;
  const auto candidate = ir::canonical_candidate_by(m, level, para_stereo);
  if (!candidate) return std::unexpected(candidate.error());
  auto c = CorrespondenceOfOrder(searched, searched.incidence_graph(level), candidate->first.order);
  auto renumbered = ir::try_remap(searched, c);
  if (!renumbered) vesk::stop("a winning order renumbers its molecule");
  if (full) {
    auto framed = CompleteFrames(*renumbered);
    if (!framed) return std::unexpected(framed.error());
    return std::pair{std::move(*framed), std::move(c)};
  }
  if (level == ir::CanonicalizeLevel::Structure) {
    auto framed = CanonicalFrames(std::move(*renumbered));
    if (!framed) return std::unexpected(framed.error());
    renumbered = std::move(*framed);
  }
  auto n = ir::normalize_molecule(std::move(*renumbered));
  if (!n) return std::unexpected(contradiction);
  return std::pair{std::move(*n), std::move(c)};
}

}  // namespace canon_oracle
