/*
 * Relates the entities of two molecules family by family and builds such relations from an atom
 * mapping alone. Induction gives an entity a key made of its atoms: right keys go into a map, left
 * keys are translated through the atom mapping and looked up there. A left entity without a
 * partner stays unmatched, whereas an ambiguous lookup makes the whole induction fail. Bonds are
 * matched before stereo bonds, whose sites are translated through the bond result. The finished
 * object can be composed, reversed, queried for one entity or turned into id maps.
 */
#include "vesk/ir/molecule/correspondence.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <tuple>
#include <utility>
#include <variant>

#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

// Families are composed independently. The initializers are positional, so their order must agree
// with the member order here, in reverse and in induce.
MoleculeCorrespondence MoleculeCorrespondence::compose(const MoleculeCorrespondence& o) const {
  return {atoms.compose(o.atoms),
          bonds.compose(o.bonds),
          dative_bonds.compose(o.dative_bonds),
          aromatic_systems.compose(o.aromatic_systems),
          multicenter_bonds.compose(o.multicenter_bonds),
          noncovalent_bonds.compose(o.noncovalent_bonds),
          stereo_atoms.compose(o.stereo_atoms),
          stereo_bonds.compose(o.stereo_bonds)};
}

// Folds from the front: three maps give (m0 compose m1) compose m2, so the order of the vector
// matters. A single map comes back as it is, and an empty vector gives nothing because there are
// no sizes to build an identity from.
std::optional<MoleculeCorrespondence> MoleculeCorrespondence::compose_all(std::vector<MoleculeCorrespondence> maps) {
  if (maps.empty()) return std::nullopt;
  MoleculeCorrespondence acc = std::move(maps.front());
  for (std::size_t i = 1; i < maps.size(); ++i) acc = acc.compose(maps[i]);
  return acc;
}

MoleculeCorrespondence MoleculeCorrespondence::reverse() const {
  return {atoms.reverse(),
          bonds.reverse(),
          dative_bonds.reverse(),
          aromatic_systems.reverse(),
          multicenter_bonds.reverse(),
          noncovalent_bonds.reverse(),
          stereo_atoms.reverse(),
          stereo_bonds.reverse()};
}

namespace {
template <class Id>
bool fill(const graph::Correspondence<Id>& c, std::unordered_map<Id, Id>& out) {
  // A remapping needs a target for every left id: 4 pairs for 5 left ids are refused before
  // anything is written. Right ids without a partner do not matter here.
  if (c.len() < c.left_count()) return false;
  out.reserve(c.len());
  for (const auto& [l, r] : c.matched_pairs()) out.emplace(l, r);
  return true;
}
}  // namespace

std::optional<IdRemapping> MoleculeCorrespondence::to_remapping() const {
  IdRemapping m;
  // The chain stops at the first incomplete family, and the partly filled maps are dropped with m.
  if (fill(atoms, m.atoms) && fill(bonds, m.bonds) && fill(dative_bonds, m.dative_bonds) &&
      fill(aromatic_systems, m.aromatic_systems) && fill(multicenter_bonds, m.multicenter_bonds) &&
      fill(noncovalent_bonds, m.noncovalent_bonds) && fill(stereo_atoms, m.stereo_atoms) &&
      fill(stereo_bonds, m.stereo_bonds))
    return m;
  return std::nullopt;
}

std::optional<Entity> MoleculeCorrespondence::right_of(const Entity& entity) const {
  return std::visit(
      [&](auto id) -> std::optional<Entity> {
        using Id = decltype(id);
        // Selects the member by type: the id type held by the entity picks the one pointer in the
        // tuple whose correspondence uses it. The tuple's order is therefore free, but two
        // families sharing an id type would no longer compile.
        const auto family = std::get<graph::Correspondence<Id> MoleculeCorrespondence::*>(
            std::tuple{&MoleculeCorrespondence::atoms, &MoleculeCorrespondence::bonds,
                       &MoleculeCorrespondence::dative_bonds, &MoleculeCorrespondence::aromatic_systems,
                       &MoleculeCorrespondence::multicenter_bonds, &MoleculeCorrespondence::noncovalent_bonds,
                       &MoleculeCorrespondence::stereo_atoms, &MoleculeCorrespondence::stereo_bonds});
        const auto image = (this->*family).right_of(id);
        if (!image) return std::nullopt;
        return Entity(*image);
      },
      entity.node());
}

bool MoleculeCorrespondence::is_total() const {
  return atoms.is_total() && bonds.is_total() && dative_bonds.is_total() && aromatic_systems.is_total() &&
         multicenter_bonds.is_total() && noncovalent_bonds.is_total() && stereo_atoms.is_total() &&
         stereo_bonds.is_total();
}

}  // namespace vesk::ir

namespace vesk::ir {
namespace {

// Keyed matching: right keys into a map (a repeated key is ambiguous), left
// keys looked up in id order.
template <class Id, class Key, class RightKey, class LeftKey>
std::optional<graph::Correspondence<Id>> keyed(std::size_t left_len, std::size_t right_len, RightKey&& right_key,
                                               LeftKey&& left_key) {
  // An empty optional marks a key that occurs more than once on the right. It stays in the map so
  // that a lookup can tell an ambiguous key from an unknown one.
  std::map<Key, std::optional<Id>> by_key;
  for (std::size_t i = 0; i < right_len; ++i) {
    auto [it, fresh] = by_key.try_emplace(right_key(i), Id::from_index(i));
    if (!fresh) it->second.reset();
  }
  std::vector<std::pair<Id, Id>> pairs;
  for (std::size_t i = 0; i < left_len; ++i) {
    const std::optional<Key> key = left_key(i);
    if (!key) continue;
    const auto it = by_key.find(*key);
    if (it == by_key.end()) continue;
    // Ambiguity matters only when a left key asks for it. With right keys A, B, B, a left A pairs
    // with index 0, a left C is skipped and a left B fails the whole match.
    if (!it->second) return std::nullopt;
    pairs.emplace_back(Id::from_index(i), *it->second);
  }
  auto c = graph::Correspondence<Id>::new_(std::move(pairs), left_len, right_len);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// One unmapped node voids the whole list, so a key is never built from part of the atoms. Sorting
// must follow the mapping, which need not keep order: 2 to 7 and 5 to 3 turns the list 2, 5 into
// 3, 7.
std::optional<std::vector<NodeId>> map_sorted(std::span<const NodeId> nodes,
                                              const graph::Correspondence<AtomId>& atoms) {
  std::vector<NodeId> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) {
    const auto image = atoms.right_of(AtomId(n.value));
    if (!image) return std::nullopt;
    out.push_back(NodeId(image->value));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<NodeId> sorted(std::span<const NodeId> nodes) {
  std::vector<NodeId> out(nodes.begin(), nodes.end());
  std::sort(out.begin(), out.end());
  return out;
}

template <class Id, class Set>
std::optional<graph::Correspondence<Id>> members(const Set& l, const Set& r, const graph::Correspondence<AtomId>& a) {
  using Key = std::vector<NodeId>;
  // The key is the full sorted participant list, so a system matches only one with exactly the
  // mapped atoms. Electron counts are not compared, and matched systems may differ in them.
  return keyed<Id, Key>(
      l.len(), r.len(), [&](std::size_t i) { return sorted(r.participants(graph::RelationId::from_index(i))); },
      [&](std::size_t i) { return map_sorted(l.participants(graph::RelationId::from_index(i)), a); });
}

}  // namespace

std::optional<graph::Correspondence<BondId>> induced_bonds(const Molecule& left, const Molecule& right,
                                                           const graph::Correspondence<AtomId>& atoms) {
  using Pair = std::pair<NodeId, NodeId>;
  // The right key is used in the order edge_endpoints returns it, while the left key is sorted
  // after mapping; they meet only if endpoints come in ascending order.
  return keyed<BondId, Pair>(
      left.bond_count(), right.bond_count(),
      [&](std::size_t i) { return right.graph().edge_endpoints(EdgeId::from_index(i)); },
      [&](std::size_t i) -> std::optional<Pair> {
        const auto [u, v] = left.graph().edge_endpoints(EdgeId::from_index(i));
        const auto m = map_sorted(std::array{u, v}, atoms);
        if (!m) return std::nullopt;
        return Pair{(*m)[0], (*m)[1]};
      });
}

std::optional<graph::Correspondence<DativeBondId>> induced_dative_bonds(const Molecule& left, const Molecule& right,
                                                                        const graph::Correspondence<AtomId>& atoms) {
  using R = graph::RelationId;
  using DKey = std::pair<NodeId, std::vector<NodeId>>;
  const auto& ld = left.dative_bonds();
  const auto& rd = right.dative_bonds();
  return keyed<DativeBondId, DKey>(
      ld.len(), rd.len(),
      [&](std::size_t i) {
        // The acceptor is kept apart from the sorted donors, so a bond from one atom to another
        // does not match its reverse, while the order of donors is irrelevant.
        return DKey{rd.participants_1(R::from_index(i))[0], sorted(rd.participants_2(R::from_index(i)))};
      },
      [&](std::size_t i) -> std::optional<DKey> {
        const auto acc = map_sorted(ld.participants_1(R::from_index(i)), atoms);
        auto donors = map_sorted(ld.participants_2(R::from_index(i)), atoms);
        if (!acc || !donors) return std::nullopt;
        return DKey{(*acc)[0], std::move(*donors)};
      });
}

std::optional<graph::Correspondence<AromaticSystemId>> induced_aromatic_systems(
    const Molecule& left, const Molecule& right, const graph::Correspondence<AtomId>& atoms) {
  return members<AromaticSystemId>(left.aromatic_systems(), right.aromatic_systems(), atoms);
}

std::optional<graph::Correspondence<MulticenterBondId>> induced_multicenter_bonds(
    const Molecule& left, const Molecule& right, const graph::Correspondence<AtomId>& atoms) {
  return members<MulticenterBondId>(left.multicenter_bonds(), right.multicenter_bonds(), atoms);
}

std::optional<graph::Correspondence<NoncovalentBondId>> induced_noncovalent_bonds(
    const Molecule& left, const Molecule& right, const graph::Correspondence<AtomId>& atoms) {
  using R = graph::RelationId;
  const auto& ln = left.noncovalent_bonds();
  const auto& rn = right.noncovalent_bonds();
  return keyed<NoncovalentBondId, std::vector<NodeId>>(
      ln.len(), rn.len(),
      [&](std::size_t i) {
        // Both ends are sorted, so the direction of a noncovalent bond plays no part in matching.
        const auto& p = rn.participants(R::from_index(i));
        return sorted(std::span<const NodeId>(p.data(), p.size()));
      },
      [&](std::size_t i) {
        const auto& p = ln.participants(R::from_index(i));
        return map_sorted(std::span<const NodeId>(p.data(), p.size()), atoms);
      });
}

std::optional<AtomId> map_atom(const graph::Correspondence<AtomId>& atoms, AtomId atom) { return atoms.right_of(atom); }

// Keeps the input order, unlike map_sorted, and gives nothing if a single atom has no image.
std::optional<std::vector<AtomId>> map_atoms(const graph::Correspondence<AtomId>& atoms, std::span<const AtomId> ids) {
  std::vector<AtomId> out;
  out.reserve(ids.size());
  for (AtomId a : ids) {
    const auto image = atoms.right_of(a);
    if (!image) return std::nullopt;
    out.push_back(*image);
  }
  return out;
}

// Works on its own copy and replaces only the atom id; the rest of the ligand is kept. The result
// is not sorted again, so callers that use it as a key must do that.
std::optional<std::vector<StereoLigand>> map_ligands(const graph::Correspondence<AtomId>& atoms,
                                                     std::vector<StereoLigand> ligands) {
  for (StereoLigand& l : ligands) {
    const auto image = atoms.right_of(l.atom_id);
    if (!image) return std::nullopt;
    l.atom_id = *image;
  }
  return ligands;
}

std::vector<AtomId> sorted_atoms(std::vector<AtomId> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<MoleculeCorrespondence> MoleculeCorrespondence::induce(const Molecule& left, const Molecule& right,
                                                                     graph::Correspondence<AtomId> atoms) {
  // Left and right counts must fit the molecules, as the ids in the mapping are used to look up
  // their entities.
  if (atoms.left_count() != left.atom_count() || atoms.right_count() != right.atom_count()) return std::nullopt;
  using R = graph::RelationId;
  auto bonds = induced_bonds(left, right, atoms);
  if (!bonds) return std::nullopt;
  auto dative = induced_dative_bonds(left, right, atoms);
  if (!dative) return std::nullopt;
  auto aro = induced_aromatic_systems(left, right, atoms);
  if (!aro) return std::nullopt;
  auto multi = induced_multicenter_bonds(left, right, atoms);
  if (!multi) return std::nullopt;
  auto noncov = induced_noncovalent_bonds(left, right, atoms);
  if (!noncov) return std::nullopt;
  using SKey = std::pair<NodeId, std::vector<StereoLigand>>;
  const auto& lsa = left.stereo_atoms();
  const auto& rsa = right.stereo_atoms();
  // The key is the site plus the sorted ligands. Sorting drops the frame order, so entities match
  // even when their frames list the same ligands in another order, and the configurations
  // themselves are not compared.
  auto stereo_atoms = keyed<StereoAtomId, SKey>(
      lsa.len(), rsa.len(),
      [&](std::size_t i) {
        const auto frame = rsa.participants_2(R::from_index(i));
        std::vector<StereoLigand> l(frame.begin(), frame.end());
        std::sort(l.begin(), l.end());
        return SKey{rsa.participants_1(R::from_index(i))[0], std::move(l)};
      },
      [&](std::size_t i) -> std::optional<SKey> {
        const auto site = atoms.right_of(AtomId(lsa.participants_1(R::from_index(i))[0].value));
        const auto frame = lsa.participants_2(R::from_index(i));
        auto l = map_ligands(atoms, std::vector<StereoLigand>(frame.begin(), frame.end()));
        if (!site || !l) return std::nullopt;
        // Mapping can change the order of atom ids, so the list is sorted again to line up with
        // the right key.
        std::sort(l->begin(), l->end());
        return SKey{NodeId(site->value), std::move(*l)};
      });
  if (!stereo_atoms) return std::nullopt;
  using BKey = std::pair<EdgeId, std::vector<StereoLigand>>;
  const auto& lsb = left.stereo_bonds();
  const auto& rsb = right.stereo_bonds();
  auto stereo_bonds = keyed<StereoBondId, BKey>(
      lsb.len(), rsb.len(),
      [&](std::size_t i) {
        const auto frame = rsb.participants_2(R::from_index(i));
        std::vector<StereoLigand> l(frame.begin(), frame.end());
        std::sort(l.begin(), l.end());
        return BKey{rsb.participants_1(R::from_index(i))[0], std::move(l)};
      },
      [&](std::size_t i) -> std::optional<BKey> {
        // The site is a bond, so it goes through the bond correspondence induced above. A stereo
        // bond whose site or ligands have no image is left unmatched and does not fail the
        // induction.
        const auto site = bonds->right_of(BondId(lsb.participants_1(R::from_index(i))[0].value));
        const auto frame = lsb.participants_2(R::from_index(i));
        auto l = map_ligands(atoms, std::vector<StereoLigand>(frame.begin(), frame.end()));
        if (!site || !l) return std::nullopt;
        std::sort(l->begin(), l->end());
        return BKey{EdgeId(site->value), std::move(*l)};
      });
  if (!stereo_bonds) return std::nullopt;
  // The moves come last because the key functions above still refer to atoms and bonds.
  return MoleculeCorrespondence{std::move(atoms),         std::move(*bonds),       std::move(*dative),
                                std::move(*aro),          std::move(*multi),       std::move(*noncov),
                                std::move(*stereo_atoms), std::move(*stereo_bonds)};
}

}  // namespace vesk::ir
