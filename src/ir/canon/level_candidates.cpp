// The candidates of a leaf order at each level, every key built whole, and
// the blocks each level above Topology adds to a leaf's candidate.

#include "vesk/ir/canon/canonicalize.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "form_keys.hpp"
#include "leaf_keys.hpp"
#include "stereo_frames.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace detail {

namespace {

// Normalises both electron values of an aromatic system or multicenter bond, stopping at the first
// error. The order is a contract: element 0 is the charge and element 1 the unpaired electrons,
// which constitution_extend writes at fields 2 and 3.
template <class Form>
Normalized<std::array<Key, 2>> electron_system_values(const Form& f) {
  auto charge = normal_key<NumForm>(f.charge, num_form_key);
  if (!charge) return std::unexpected(charge.error());
  auto unpaired = normal_key<UnpairedElectronsForm>(f.unpaired_electrons, unpaired_electrons_form_key);
  if (!unpaired) return std::unexpected(unpaired.error());
  return std::array<Key, 2>{std::move(*charge), std::move(*unpaired)};
}

// A kind that is not a literal gives the empty option key, so two such kinds compare equal here
// whatever they hold.
Key noncovalent_kind_key(const NoncovalentBondKindForm& k) {
  const auto* lit = std::get_if<NoncovalentBondKindForm::Lit>(&k.node());
  if (!lit) return option_key(std::nullopt);
  return option_key(unit_variant_key(lit->kind));
}

}  // namespace

// Fills `owned` and leaves `pooled` null. The atoms must go in before the bonds, because bond(i)
// reads owned[atom_count + i]: with 3 atoms, bond(1) is owned[4]. The first form that fails to
// normalise ends the build with its error.
Normalized<ValueKeys> value_keys(const Molecule& m, bool constitution) {
  ValueKeys v;
  v.owned.reserve(m.atom_count() + m.bond_count());
  for (const AtomForm& f : m.atom_forms()) {
    auto fields = atom_inherent_fields(f);
    if (!fields) return std::unexpected(fields.error());
    v.owned.push_back(Key::product(std::move(*fields)));
  }
  for (const BondForm& f : m.bond_forms()) {
    auto fields = bond_inherent_fields(f);
    if (!fields) return std::unexpected(fields.error());
    v.owned.push_back(Key::product(std::move(*fields)));
  }
  v.atom_count = m.atom_count();
  // Without `constitution` the four vectors of the higher families stay empty, so the result
  // serves topology_from but not constitution_extend, which indexes them by entity.
  if (!constitution) return v;
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i) {
    auto k = normal_key<NumForm>(m.dative_bond(DativeBondId(i)).form->order, num_form_key);
    if (!k) return std::unexpected(k.error());
    v.dative_orders.push_back(std::move(*k));
  }
  for (std::uint32_t i = 0; i < m.aromatic_system_count(); ++i) {
    auto k = electron_system_values(*m.aromatic_system(AromaticSystemId(i)).form);
    if (!k) return std::unexpected(k.error());
    v.aromatic.push_back(std::move(*k));
  }
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i) {
    auto k = electron_system_values(*m.multicenter_bond(MulticenterBondId(i)).form);
    if (!k) return std::unexpected(k.error());
    v.multicenter.push_back(std::move(*k));
  }
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i)
    v.noncovalent_kinds.push_back(noncovalent_kind_key(m.noncovalent_bond(NoncovalentBondId(i)).form->kind));
  return v;
}

namespace {

// One entity waiting to be placed in its block. `id` is its index within its own family, while
// `node` is its number in the incidence graph, which is what the leaf order records.
struct SortRecord {
  Key key;
  std::uint32_t id;
  NodeId node;
};

// The tie on `id` makes the order total, so the result does not depend on how the sort treats
// equal keys. Entities with equal keys leave the block the same either way; only their order in
// `order` is settled by it.
void sort_records(std::vector<SortRecord>& rs) {
  std::ranges::sort(rs, [](const SortRecord& a, const SortRecord& b) {
    if (auto c = a.key <=> b.key; c != 0) return c < 0;
    return a.id < b.id;
  });
}

// Writes the records, already sorted, to the order and to one new block. The keys are moved out,
// so the records must be cleared before reuse. An empty family adds no block at all, rather than
// an empty list.
void append_block(CanonicalCandidate& c, EntityBlockPosition position, std::vector<SortRecord>& rs) {
  if (rs.empty()) return;
  Keys keys;
  keys.reserve(rs.size());
  for (auto& r : rs) {
    c.order.push_back(r.node);
    keys.push_back(std::move(r.key));
  }
  c.key.entity_blocks.push_back({position, Key::list(std::move(keys))});
}

}  // namespace

// Numbers the atoms by their rank among the atoms of `leaf`, then orders the bonds by their own
// keys, not by where the leaf puts them. With 3 atoms and 2 bonds, the leaf 2, 4, 0, 1 skips bond
// node 4 and gives atoms 0, 1, 2 the positions 1, 2, 0. `position` is left filled for the extend
// functions that follow.
CanonicalCandidate topology_from(const ValueKeys& v, const Molecule& m, const IncidenceGraph& g,
                                 std::span<const NodeId> leaf, std::vector<std::uint64_t>& position) {
  const std::size_t atoms = g.counts[0];
  const std::size_t total = g.graph.node_count();
  CanonicalCandidate c;
  c.order.reserve(total);
  position.assign(atoms, 0);
  Keys atom_keys;
  atom_keys.reserve(atoms);
  for (NodeId n : leaf) {
    // Checked before the skip below, which would otherwise pass over a node outside the graph as
    // if it were a bond.
    if (n.index() >= total) node_out_of_range(n);
    if (n.index() >= atoms) continue;
    // The order holds only atoms at this point, so its size is the atom's position; it has to be
    // read before the push.
    position[n.index()] = c.order.size();
    c.order.push_back(n);
    atom_keys.push_back(v.atom(n.index()));
  }
  if (!atom_keys.empty()) c.key.entity_blocks.push_back({{0, 0}, Key::list(std::move(atom_keys))});
  std::vector<SortRecord> bonds;
  bonds.reserve(m.bond_count());
  const auto& ends = m.graph().record().edges;
  // A bond key begins with its end positions (lower first), so bonds sort
  // by those as integers, their keys deciding only between bonds with the
  // same ends.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> span_of;
  span_of.reserve(m.bond_count());
  boost::container::small_vector<Field, 8> fields;
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const std::uint64_t p = position[ends[b].first.index()], q = position[ends[b].second.index()];
    span_of.emplace_back(std::min(p, q), std::max(p, q));
    fields.clear();
    fields.push_back(at(0, pair_key(p, q)));
    // The end positions take field 0 and the inherent fields bring their own positions from 1 on,
    // so the fields stay in ascending order. They are copied, since `v` serves more than one leaf.
    for (const auto& f : v.bond(b).fields()) fields.push_back(f);
    bonds.push_back({Key::product_from(std::span<Field>(fields.data(), fields.size())), b,
                     NodeId(static_cast<std::uint32_t>(atoms + b))});
  }
  // `span_of` stays in bond order while the records move, so it is looked up through the id each
  // record carries.
  std::ranges::sort(bonds, [&](const SortRecord& a, const SortRecord& b) {
    if (auto o = span_of[a.id] <=> span_of[b.id]; o != 0) return o < 0;
    if (auto o = a.key <=> b.key; o != 0) return o < 0;
    return a.id < b.id;
  });
  // The bonds must follow the atoms directly in the order: structure_extend finds bond positions
  // by that layout.
  append_block(c, {0, 1}, bonds);
  return c;
}

namespace {

// Atoms are the first nodes of the graph, so a member's node index is also its atom index. The
// members keep the order of the view because the electron counts are matched to them by index.
template <class View>
std::pair<Key, Key> occurrence_fields(const View& view, const std::vector<std::uint64_t>& position) {
  std::vector<AtomId> members;
  members.reserve(view.members.size());
  for (NodeId n : view.members) members.push_back(AtomId(static_cast<std::uint32_t>(n.index())));
  return electron_occurrence_fields(members, view.form->electrons, position);
}

}  // namespace

// `base` is the first node of the current family and moves on by that family's count, present or
// not. With counts 5, 4, 2 the dative bonds are nodes 9 and 10 and the aromatic systems start at
// 11. It needs `position` as topology_from filled it and value keys built with `constitution` set.
void constitution_extend(CanonicalCandidate& c, const ValueKeys& v, const Molecule& m, const IncidenceGraph& g,
                         const std::vector<std::uint64_t>& position) {
  std::uint32_t base = g.counts[0] + g.counts[1];
  std::vector<SortRecord> rs;
  rs.reserve(std::max(
      {m.dative_bond_count(), m.aromatic_system_count(), m.multicenter_bond_count(), m.noncovalent_bond_count()}));
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i) {
    const auto d = m.dative_bond(DativeBondId(i));
    // Donors are sorted as a set of positions, so their stored order does not show in the key; the
    // acceptor has a field of its own, which keeps the direction of the bond.
    std::vector<std::uint64_t> donors;
    for (AtomId a : d.donor_ids()) donors.push_back(position[a.index()]);
    std::array<Field, 3> fs{at(0, positions_list(std::move(donors))),
                            at(1, Key::unsigned_(position[d.acceptor.index()])), at(2, v.dative_orders[i])};
    rs.push_back({Key::product_from(std::span<Field>(fs)), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {1, 0}, rs);
  base += g.counts[2];
  // The old records hold moved-from keys and would be appended again under the next family.
  rs.clear();
  for (std::uint32_t i = 0; i < m.aromatic_system_count(); ++i) {
    auto [f0, f1] = occurrence_fields(m.aromatic_system(AromaticSystemId(i)), position);
    std::array<Field, 4> fs{at(0, std::move(f0)), at(1, std::move(f1)), at(2, v.aromatic[i][0]),
                            at(3, v.aromatic[i][1])};
    rs.push_back({Key::product_from(std::span<Field>(fs)), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {1, 1}, rs);
  base += g.counts[3];
  rs.clear();
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i) {
    auto [f0, f1] = occurrence_fields(m.multicenter_bond(MulticenterBondId(i)), position);
    std::array<Field, 4> fs{at(0, std::move(f0)), at(1, std::move(f1)), at(2, v.multicenter[i][0]),
                            at(3, v.multicenter[i][1])};
    rs.push_back({Key::product_from(std::span<Field>(fs)), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {1, 2}, rs);
  base += g.counts[4];
  rs.clear();
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i) {
    const auto n = m.noncovalent_bond(NoncovalentBondId(i));
    // The pair is stored lower position first, so swapping the two atoms gives the same key.
    std::array<Field, 2> fs{at(0, pair_key(position[n.atoms.first.index()], position[n.atoms.second.index()])),
                            at(1, v.noncovalent_kinds[i])};
    rs.push_back({Key::product_from(std::span<Field>(fs)), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {1, 3}, rs);
}

Normalized<SiteFrame> site_frame(std::vector<graph::StereoLigand> ligands, const StereoConfigurationForm& c) {
  const auto* k = c.as_kinded();
  if (!k) {
    std::ranges::sort(ligands);
    return SiteFrame{std::move(ligands), c};
  }
  // The action's image names sources: place i takes ligand image[i], so the image 2, 0, 1 turns a,
  // b, c into c, a, b. A separate array is needed because writing in place would overwrite ligands
  // still to be read. It bounds the frame to chem::MAX_DEGREE ligands.
  if (const auto least = least_literal_frame_action(ligands, c)) {
    std::array<graph::StereoLigand, chem::MAX_DEGREE> moved{};
    for (std::size_t i = 0; i < ligands.size(); ++i) moved[i] = ligands[least->action.image[i]];
    std::copy_n(moved.begin(), ligands.size(), ligands.begin());
    // An undetermined coset has nothing to restate after the reordering. A literal one must be
    // replaced by the coset found with the action, as the old number belongs to the old ligand
    // order.
    if (k->coset.kind() == StereoCoset::Kind::Undetermined) return SiteFrame{std::move(ligands), c};
    return SiteFrame{std::move(ligands), StereoConfigurationForm::kinded(k->kind, StereoCoset::lit(least->coset))};
  }
  auto frame = canonical_kinded_stereo_frame(ligands, c);
  // A failed normalisation goes back to the caller, while a missing frame is a broken precondition
  // and stops.
  if (!frame) return std::unexpected(frame.error());
  if (!*frame) stop("integrity established the kinded frame degree");
  return SiteFrame{std::move((*frame)->ligands), std::move((*frame)->configuration)};
}

namespace {

// The key of ligand (position, kind), made once per thread for the first
// positions (a thread keeps a few hundred kilobytes of them at most).
const Key& ligand_key_at(std::uint64_t position, graph::StereoLigandKind kind) {
  constexpr std::size_t kKinds = enum_names(graph::StereoLigandKind{}).size();
  constexpr std::size_t kCachedSlots = kKinds << 10;
  thread_local std::vector<Key> cache;
  thread_local Key uncached;
  // Slots run through the kinds of one position before the next: if there were 4 kinds, position 5
  // with kind value 2 would be slot 22. The cache covers positions 0 to 1023.
  const std::uint64_t slot = position * kKinds + static_cast<std::size_t>(kind);
  if (slot >= kCachedSlots) {
    uncached = ligand_key(position, kind);
    // This reference holds only until the next uncached call on the thread, and one into the cache
    // only until it grows, so callers must copy the key before asking for another.
    return uncached;
  }
  // Grows at least to the slot and otherwise doubles, up to the cap: from 16 entries slot 20 gives
  // 32, from 8 it gives 21.
  if (slot >= cache.size()) cache.resize(std::min(std::max<std::size_t>(2 * cache.size(), slot + 1), kCachedSlots));
  // An empty slot holds the default key, Bool(false), which no ligand key is.
  Key& k = cache[slot];
  if (k.kind() == Key::Kind::Bool) k = ligand_key(position, kind);
  return k;
}

// The key of a kinded configuration whose coset is undetermined (none) or
// a literal below the kind's coset count, made once per thread.
const Key& configuration_key_of(StereoKind kind, std::optional<std::uint32_t> coset) {
  constexpr std::size_t kCosets = 32;
  thread_local std::array<std::array<Key, kCosets + 1>, StereoKind::COUNT> cache;
  check(!coset || *coset < kCosets, "a stereo kind has at most 32 cosets");
  // Entry 0 is the undetermined coset and literal n sits at n + 1, hence one entry more than
  // kCosets. The array does not grow, so the reference stays good for the life of the thread.
  Key& k = cache[kind.index()][coset ? *coset + 1 : 0];
  if (k.kind() == Key::Kind::Bool)
    k = stereo_configuration_form_key(
        StereoConfigurationForm::kinded(kind, coset ? StereoCoset::lit(*coset) : StereoCoset::undetermined()));
  return k;
}

// The key of a stereo site at `site` over `ligands` (atoms at their
// positions) in its canonical frame with `configuration`: Product([site,
// List(ligand keys), configuration key]), as site_frame and the keys of its
// parts give it. Kindless frames are sorted; a kinded frame whose coset is
// undetermined or a literal in range is read off the coset table; another
// goes through site_frame.
Key site_key(std::uint64_t site, std::span<const graph::StereoLigand> ligands,
             const StereoConfigurationForm& configuration) {
  thread_local std::vector<graph::StereoLigand> frame;
  thread_local std::vector<Key> keys;
  // `frame` is a copy, so the kinded branch can write it while reading `ligands`, with no further
  // buffer.
  frame.assign(ligands.begin(), ligands.end());
  // Holds the key where it is built here rather than cached, so that `configuration_key` still
  // points at a live key when the product is made.
  std::optional<Key> owned_configuration;
  const Key* configuration_key = nullptr;
  const auto* k = configuration.as_kinded();
  if (!k) {
    std::ranges::sort(frame);
    owned_configuration = stereo_configuration_form_key(configuration);
    configuration_key = &*owned_configuration;
  } else if (const auto least = least_literal_frame_action(ligands, configuration)) {
    for (std::size_t i = 0; i < ligands.size(); ++i) frame[i] = ligands[least->action.image[i]];
    const bool lit = k->coset.kind() == StereoCoset::Kind::Lit;
    configuration_key = &configuration_key_of(k->kind, lit ? std::optional<std::uint32_t>(least->coset) : std::nullopt);
  } else {
    auto f = site_frame(std::vector<graph::StereoLigand>(ligands.begin(), ligands.end()), configuration);
    if (!f) stop("structure descriptors established entity normalization");
    frame = std::move(f->ligands);
    owned_configuration = stereo_configuration_form_key(f->configuration);
    configuration_key = &*owned_configuration;
  }
  keys.clear();
  for (const auto& l : frame) keys.push_back(ligand_key_at(l.atom_id.index(), l.kind));
  std::array<Field, 3> fields{at(0, Key::unsigned_(site)), at(1, Key::list_from(std::span<Key>(keys))),
                              at(2, *configuration_key)};
  return Key::product_from(std::span<Field>(fields));
}

// Replaces each ligand's atom id by its position before the frame is chosen, so the least
// arrangement is least by leaf position and not by molecule id. From here on an AtomId in the
// ligands carries a position.
template <class View>
Key site_key(std::uint64_t site, const View& v, const std::vector<std::uint64_t>& position) {
  thread_local std::vector<graph::StereoLigand> ligands;
  ligands.clear();
  for (const auto& l : v.ligands)
    ligands.push_back({AtomId(static_cast<std::uint32_t>(position[l.atom_id.index()])), l.kind});
  return site_key(site, std::span<const graph::StereoLigand>(ligands), v.form->configuration);
}

}  // namespace

Key stereo_site_key(std::uint64_t site, std::span<const graph::StereoLigand> ligands,
                    const StereoConfigurationForm& configuration) {
  return site_key(site, ligands, configuration);
}

// Needs `c.order` to begin with the atoms and then the bonds, as topology_from leaves it; entities
// appended after those do no harm.
void structure_extend(CanonicalCandidate& c, const Molecule& m, const IncidenceGraph& g,
                      const std::vector<std::uint64_t>& position) {
  if (m.stereo_atom_count() == 0 && m.stereo_bond_count() == 0) return;
  const std::size_t atoms = g.counts[0];
  std::vector<std::uint64_t> bond_position(g.counts[1], 0);
  // Inverts the bond part of the order: with 3 atoms, order[4] being node 3 puts bond 0 at
  // position 1.
  for (std::size_t i = atoms; i < atoms + g.counts[1] && i < c.order.size(); ++i)
    bond_position[c.order[i].index() - atoms] = i - atoms;
  std::uint32_t base = 0;
  // Skips the nodes of the six families before the stereo atoms, counted whether or not their
  // blocks were added to `c`.
  for (std::size_t f = 0; f < 6; ++f) base += g.counts[f];
  std::vector<SortRecord> rs;
  rs.reserve(std::max(m.stereo_atom_count(), m.stereo_bond_count()));
  for (std::uint32_t i = 0; i < m.stereo_atom_count(); ++i) {
    const auto v = m.stereo_atom(StereoAtomId(i));
    rs.push_back({site_key(position[v.site.index()], v, position), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {2, 0}, rs);
  base += g.counts[6];
  rs.clear();
  for (std::uint32_t i = 0; i < m.stereo_bond_count(); ++i) {
    const auto v = m.stereo_bond(StereoBondId(i));
    // The site is a bond and takes its bond position, but the ligands are atoms and still go
    // through `position`.
    rs.push_back({site_key(bond_position[v.site.index()], v, position), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {2, 1}, rs);
}

}  // namespace detail

using namespace detail;

// Gives the members' positions and their electrons as two fields. Without counts these are the
// sorted positions and variant 0. With counts, position and count are sorted as pairs, so the
// lists stay parallel: positions 5, 2 with counts 1, 3 give 2, 5 and 3, 1.
std::pair<CanonicalKeyValue, CanonicalKeyValue> electron_occurrence_fields(std::span<const AtomId> members,
                                                                           const ElectronCountsForm& electrons,
                                                                           std::span<const std::uint64_t> positions) {
  const auto* counts = electrons.counts();
  if (counts == nullptr) {
    std::vector<std::uint64_t> ps;
    ps.reserve(members.size());
    for (AtomId a : members) ps.push_back(positions[a.index()]);
    return {positions_list(std::move(ps)), variant(0)};
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> pairs;
  // Where the lengths differ, only members that have a count are kept.
  const std::size_t n = std::min(members.size(), counts->size());
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(positions[members[i].index()], (*counts)[i]);
  std::ranges::sort(pairs);
  Keys ps, cs;
  ps.reserve(pairs.size());
  cs.reserve(pairs.size());
  for (const auto& [p, k] : pairs) {
    ps.push_back(Key::unsigned_(p));
    cs.push_back(Key::signed_(k));
  }
  Keys one;
  one.push_back(Key::list(std::move(cs)));
  return {Key::list(std::move(ps)), variant(1, std::move(one))};
}

Normalized<CanonicalCandidate> topology_candidate(const Molecule& m, const IncidenceGraph& g,
                                                  std::span<const NodeId> leaf) {
  auto v = value_keys(m, false);
  if (!v) return std::unexpected(v.error());
  std::vector<std::uint64_t> position;
  return topology_from(*v, m, g, leaf, position);
}

// topology_from must run first: it fills `position` and starts the order that constitution_extend
// appends to. Stereo entities are left out of this candidate.
Normalized<CanonicalCandidate> constitution_candidate(const Molecule& m, const IncidenceGraph& g,
                                                      std::span<const NodeId> leaf) {
  auto v = value_keys(m, true);
  if (!v) return std::unexpected(v.error());
  std::vector<std::uint64_t> position;
  CanonicalCandidate c = topology_from(*v, m, g, leaf, position);
  constitution_extend(c, *v, m, g, position);
  return c;
}

}  // namespace vesk::ir
