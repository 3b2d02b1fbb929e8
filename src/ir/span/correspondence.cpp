/*
 * Recovers from a reaction span which entities of the left side continue on the right, and tests
 * whether a given correspondence between two molecules respects their structure. Both work family
 * by family. Recovery walks the span's states and numbers the entities of each side as it goes.
 * The test first compares counts, then carries the atoms of each matched entity through the atom
 * map and compares them with its partner's, so its verdict on every other family rests on the atom
 * map.
 */
#include "vesk/ir/span/correspondence.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::ir {

namespace {

// The pairs of one family: (left position, right position) of every entity
// present on both sides.
template <class Id, class F>
graph::Correspondence<Id> recovered(std::span<const EntitySpan<F>> states) {
  std::vector<std::pair<Id, Id>> pairs;
  // Each counter advances only for entities present on its side, so ids are dense per side. States
  // present on both sides, left only, then both give the pairs (0, 0) and (2, 1), with 3 entities
  // on the left and 2 on the right.
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  for (const auto& s : states) {
    const bool l = s.left() != nullptr;
    const bool r = s.right() != nullptr;
    // The pair is taken before the counters move, because they hold the zero-based position of the
    // current entity.
    if (l && r) pairs.emplace_back(Id::from_index(left), Id::from_index(right));
    left += l ? 1 : 0;
    right += r ? 1 : 0;
  }
  auto c = graph::Correspondence<Id>::new_(std::move(pairs), left, right);
  // Both counters grow after every pair, so no id can repeat on either side; a refusal here means
  // a broken invariant, not bad input, and stops the program.
  if (!c) stop("recovered entity spans preserve partial-bijection invariants");
  return std::move(*c);
}

// The images of `atoms` under the atom map, sorted; none when one has none.
template <class Range>
std::optional<std::vector<AtomId>> sorted_images(const graph::Correspondence<AtomId>& map, const Range& atoms) {
  std::vector<AtomId> out;
  out.reserve(std::ranges::size(atoms));
  for (const auto& a : atoms) {
    const auto image = map_atom(map, AtomId(a.value));
    // One atom without an image rejects the whole list. Skipping it would let a shortened list
    // equal a smaller right-hand entity.
    if (!image) return std::nullopt;
    out.push_back(*image);
  }
  std::ranges::sort(out);
  return out;
}

// Counterpart of sorted_images for atoms that already carry right-hand ids, sorted so that the two
// lists can be compared directly.
template <class Range>
std::vector<AtomId> sorted_ids(const Range& atoms) {
  std::vector<AtomId> out;
  out.reserve(std::ranges::size(atoms));
  for (const auto& a : atoms) out.push_back(AtomId(a.value));
  std::ranges::sort(out);
  return out;
}

// Order is ignored but repeats count. With a map of 0 to 2 and 1 to 0, left members 0, 1 become 2,
// 0, sort to 0, 2, and match right members 2, 0.
bool same_members(const graph::Correspondence<AtomId>& map, const auto& left, const auto& right) {
  const auto images = sorted_images(map, left);
  return images && *images == sorted_ids(right);
}

// Ligands are mapped as whole values rather than reduced to atom ids, then compared without regard
// to their order. A list that cannot be mapped, or one of another length, does not match.
bool same_ligands(const graph::Correspondence<AtomId>& map, std::span<const StereoLigand> left,
                  std::span<const StereoLigand> right) {
  auto mapped = map_ligands(map, std::vector<StereoLigand>(left.begin(), left.end()));
  if (!mapped || mapped->size() != right.size()) return false;
  std::vector<StereoLigand> r(right.begin(), right.end());
  std::ranges::sort(*mapped);
  std::ranges::sort(r);
  return *mapped == r;
}

template <class Id>
bool sizes_fit(const graph::Correspondence<Id>& c, std::size_t left, std::size_t right) {
  return c.left_count() == left && c.right_count() == right;
}

}  // namespace

MoleculeCorrespondence ReactionSpan::correspondence() const {
  MoleculeCorrespondence c;
  c.atoms = recovered<AtomId>(atoms());
  c.bonds = recovered<BondId>(bonds());
  c.dative_bonds = recovered<DativeBondId>(dative_bonds_.forms());
  c.aromatic_systems = recovered<AromaticSystemId>(aromatic_systems_.forms());
  c.multicenter_bonds = recovered<MulticenterBondId>(multicenter_bonds_.forms());
  c.noncovalent_bonds = recovered<NoncovalentBondId>(noncovalent_bonds_.forms());
  c.stereo_atoms = recovered<StereoAtomId>(stereo_atoms_.forms());
  c.stereo_bonds = recovered<StereoBondId>(stereo_bonds_.forms());
  return c;
}

// Only matched pairs are examined, and only for the atoms, sites and ligands they refer to. Forms
// are not compared, so a bond whose form changes between the sides can still be compatible.
bool correspondence_is_compatible(const Molecule& left, const Molecule& right, const MoleculeCorrespondence& c) {
  // The loops below look up entities in both molecules by ids from the maps, so maps built for
  // other entity counts are turned away first.
  if (!sizes_fit(c.atoms, left.atom_count(), right.atom_count()) ||
      !sizes_fit(c.bonds, left.bond_count(), right.bond_count()) ||
      !sizes_fit(c.dative_bonds, left.dative_bond_count(), right.dative_bond_count()) ||
      !sizes_fit(c.aromatic_systems, left.aromatic_system_count(), right.aromatic_system_count()) ||
      !sizes_fit(c.multicenter_bonds, left.multicenter_bond_count(), right.multicenter_bond_count()) ||
      !sizes_fit(c.noncovalent_bonds, left.noncovalent_bond_count(), right.noncovalent_bond_count()) ||
      !sizes_fit(c.stereo_atoms, left.stereo_atom_count(), right.stereo_atom_count()) ||
      !sizes_fit(c.stereo_bonds, left.stereo_bond_count(), right.stereo_bond_count()))
    return false;
  const auto& atoms = c.atoms;
  for (const auto& [l, r] : c.bonds.matched_pairs())
    if (!same_members(atoms, left.bond(l).atom_ids(), right.bond(r).atom_ids())) return false;
  for (const auto& [l, r] : c.dative_bonds.matched_pairs()) {
    const DativeBondView lv = left.dative_bond(l);
    const DativeBondView rv = right.dative_bond(r);
    // The acceptor is compared apart from the donors, so a dative bond with its roles swapped
    // fails even though it joins the same atoms.
    if (map_atom(atoms, lv.acceptor) != rv.acceptor) return false;
    if (!same_members(atoms, lv.donors, rv.donors)) return false;
  }
  for (const auto& [l, r] : c.aromatic_systems.matched_pairs())
    if (!same_members(atoms, left.aromatic_system(l).members, right.aromatic_system(r).members)) return false;
  for (const auto& [l, r] : c.multicenter_bonds.matched_pairs())
    if (!same_members(atoms, left.multicenter_bond(l).members, right.multicenter_bond(r).members)) return false;
  for (const auto& [l, r] : c.noncovalent_bonds.matched_pairs())
    if (!same_members(atoms, left.noncovalent_bond(l).atom_ids(), right.noncovalent_bond(r).atom_ids())) return false;
  for (const auto& [l, r] : c.stereo_atoms.matched_pairs()) {
    const StereoAtomView lv = left.stereo_atom(l);
    const StereoAtomView rv = right.stereo_atom(r);
    if (map_atom(atoms, lv.site) != rv.site) return false;
    if (!same_ligands(atoms, lv.ligands, rv.ligands)) return false;
  }
  for (const auto& [l, r] : c.stereo_bonds.matched_pairs()) {
    const StereoBondView lv = left.stereo_bond(l);
    const StereoBondView rv = right.stereo_bond(r);
    // The site of a stereo bond is itself a bond, so it goes through the bond map, whose pairs
    // were checked above.
    if (c.bonds.right_of(lv.site) != rv.site) return false;
    if (!same_ligands(atoms, lv.ligands, rv.ligands)) return false;
  }
  return true;
}

}  // namespace vesk::ir
