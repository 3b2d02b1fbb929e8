// g++ 12 reports a false -Wstringop-overread where it inlines the copy of a
// stereo form's inline constraint storage (a boost small_vector) into the
// stereo-set code below; the copy stays within the stored elements. The
// templates are instantiated at the end of the file, so the pragma covers it
// whole; clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include "vesk/ir/editor/pushout.hpp"

#include <algorithm>
#include <cstdint>

#include "vesk/base/stop.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/graph/pushout.hpp"
#include "vesk/ir/entity/stereo_reframe.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace vesk::ir {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

graph::RelationId rid(std::size_t r) { return graph::RelationId::from_index(r); }

std::vector<AtomId> atoms_of(std::span<const NodeId> nodes) {
  std::vector<AtomId> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(AtomId(n.value));
  return out;
}

// The per-glued-id preimage on the other side (kNone where there is none).
template <class Id>
std::vector<std::uint32_t> preimages(const graph::Correspondence<Id>& right, std::size_t glued_count) {
  std::vector<std::uint32_t> out(glued_count, kNone);
  for (const auto& [o, g] : right.matched_pairs()) out[g.index()] = o.value;
  return out;
}

// How another frame is carried into the receiver's: nothing to do when the
// two frames are equal, else the permutation p with receiver[i] = other[p[i]].
struct FrameChange {
  bool identity = true;
  chem::Permutation p;
};

std::optional<FrameChange> frame_change(std::span<const StereoLigand> other, std::span<const StereoLigand> receiver) {
  if (std::ranges::equal(other, receiver)) return FrameChange{};
  if (other.size() != receiver.size() || other.size() > chem::MAX_DEGREE) return std::nullopt;
  std::optional<chem::Permutation> p = chem::Permutation::between(other, receiver);
  if (!p) return std::nullopt;
  return FrameChange{false, *p};
}

// Other's stereo entries (already in glued ids) with those that meet one of
// the receiver's entries re-expressed in the receiver's frame; `changes[k]`
// records the permutation applied to other's entry k. None when a frame or a
// form cannot be carried over.
template <class Set>
std::optional<Set> stereo_glue_entries(const Set& receiver, const Set& other,
                                       std::vector<std::optional<chem::Permutation>>& changes) {
  std::vector<typename Set::Entry> entries;
  entries.reserve(other.len());
  changes.assign(other.len(), std::nullopt);
  for (std::size_t k = 0; k < other.len(); ++k) {
    typename Set::Entry e = other.entry(rid(k));
    const std::optional<graph::RelationId> r = receiver.find_by_participants(
        std::span<const typename Set::FixedParticipant>(e.fixed), std::span<const StereoLigand>(e.variable));
    if (r) {
      const auto frame = receiver.participants_2(*r);
      const std::optional<FrameChange> change = frame_change(e.variable, frame);
      if (!change) return std::nullopt;
      if (!change->identity) {
        auto form = e.form.transform_frame_by(change->p);
        if (!form) return std::nullopt;
        e.form = std::move(*form);
        e.variable.assign(frame.begin(), frame.end());
        changes[k] = change->p;
      }
    }
    entries.push_back(std::move(e));
  }
  return Set::new_(std::move(entries));
}

bool has_changes(const std::vector<std::optional<chem::Permutation>>& changes) {
  return std::ranges::any_of(changes, [](const auto& c) { return c.has_value(); });
}

graph::Correspondence<AtomId> atom_correspondence(const graph::Correspondence<NodeId>& nodes) {
  std::vector<std::pair<AtomId, AtomId>> pairs;
  pairs.reserve(nodes.len());
  for (const auto& [l, r] : nodes.matched_pairs()) pairs.emplace_back(AtomId(l.value), AtomId(r.value));
  auto c = graph::Correspondence<AtomId>::new_(std::move(pairs), nodes.left_count(), nodes.right_count());
  if (!c) stop("graph pushout preserves atom correspondence invariants");
  return std::move(*c);
}

template <class Id>
void fill_pairs(std::unordered_map<Id, Id>& out, const graph::Correspondence<Id>& c) {
  out.reserve(c.len());
  for (const auto& [l, r] : c.matched_pairs()) out.emplace(l, r);
}

IdRemapping remapping_of_pairs(const MoleculeCorrespondence& c) {
  IdRemapping m;
  fill_pairs(m.atoms, c.atoms);
  fill_pairs(m.bonds, c.bonds);
  fill_pairs(m.dative_bonds, c.dative_bonds);
  fill_pairs(m.aromatic_systems, c.aromatic_systems);
  fill_pairs(m.multicenter_bonds, c.multicenter_bonds);
  fill_pairs(m.noncovalent_bonds, c.noncovalent_bonds);
  fill_pairs(m.stereo_atoms, c.stereo_atoms);
  fill_pairs(m.stereo_bonds, c.stereo_bonds);
  return m;
}

template <class Form>
auto meet_forms() {
  return [](const Form& a, const Form& b) -> std::optional<Form> { return meet(a, b); };
}

}  // namespace

std::optional<MoleculePushout> meet_pushout(const Molecule& m, const Molecule& other,
                                            const graph::GraphCorrespondence& c) {
  // 1. The graphs.
  graph::Pushout po = graph::pushout(m.graph(), other.graph(), c);
  const Graph& g = po.graph;
  MoleculeEntries e;

  // 2. Atoms: the receiver keeps its ids, so glued atom i < n comes from
  // receiver atom i.
  const std::vector<std::uint32_t> other_atom = preimages(po.right.nodes, g.node_count());
  e.atoms.reserve(g.node_count());
  for (std::size_t i = 0; i < g.node_count(); ++i) {
    const bool left = i < m.atom_count();
    const std::uint32_t right = other_atom[i];
    if (left && right != kNone) {
      auto f = meet(m.atom_forms()[i], other.atom_forms()[right]);
      if (!f) return std::nullopt;
      e.atoms.push_back(std::move(*f));
    } else if (left) {
      e.atoms.push_back(m.atom_forms()[i]);
    } else if (right != kNone) {
      e.atoms.push_back(other.atom_forms()[right]);
    } else {
      stop("internal error: entered unreachable code: a glued node originates from a side");
    }
  }

  // 3. Bonds.
  const std::vector<std::uint32_t> other_bond = preimages(po.right.edges, g.edge_count());
  e.bonds.reserve(g.edge_count());
  for (std::size_t i = 0; i < g.edge_count(); ++i) {
    const bool left = i < m.bond_count();
    const std::uint32_t right = other_bond[i];
    std::optional<BondForm> f;
    if (left && right != kNone) {
      f = meet(m.bond_forms()[i], other.bond_forms()[right]);
      if (!f) return std::nullopt;
    } else if (left) {
      f = m.bond_forms()[i];
    } else if (right != kNone) {
      f = other.bond_forms()[right];
    } else {
      stop("internal error: entered unreachable code: a glued edge originates from a side");
    }
    const auto [a, b] = g.edge_endpoints(EdgeId::from_index(i));
    e.bonds.push_back(BondEntry{AtomId(a.value), AtomId(b.value), std::move(*f)});
  }

  // 4. Other's atoms and bonds in glued ids.
  graph::Remapping r;
  if (po.right.nodes.len() != other.atom_count()) stop("right total on other nodes");
  if (po.right.edges.len() != other.bond_count()) stop("right total on other edges");
  r.node_map.resize(other.atom_count());
  r.edge_map.resize(other.bond_count());
  for (const auto& [o, gl] : po.right.nodes.matched_pairs()) r.node_map[o.index()] = gl;
  for (const auto& [o, gl] : po.right.edges.matched_pairs()) r.edge_map[o.index()] = gl;

  // 5. Aromatic systems and multicenter bonds.
  {
    auto glued = m.aromatic_systems().pushout(other.aromatic_systems().remap(r), meet_forms<AromaticSystemForm>());
    if (!glued) return std::nullopt;
    for (std::size_t k = 0; k < glued->set.len(); ++k)
      e.aromatic_systems.push_back({atoms_of(glued->set.participants(rid(k))), glued->set.form(rid(k))});
  }
  {
    auto glued = m.multicenter_bonds().pushout(other.multicenter_bonds().remap(r), meet_forms<MulticenterBondForm>());
    if (!glued) return std::nullopt;
    for (std::size_t k = 0; k < glued->set.len(); ++k)
      e.multicenter_bonds.push_back({atoms_of(glued->set.participants(rid(k))), glued->set.form(rid(k))});
  }
  // 6. Dative bonds.
  {
    auto glued = m.dative_bonds().pushout(other.dative_bonds().remap(r), meet_forms<DativeBondForm>());
    if (!glued) return std::nullopt;
    for (std::size_t k = 0; k < glued->set.len(); ++k)
      e.dative_bonds.push_back({atoms_of(glued->set.participants_2(rid(k))),
                                AtomId(glued->set.participants_1(rid(k))[0].value), glued->set.form(rid(k))});
  }
  // 7. Noncovalent bonds.
  {
    auto glued = m.noncovalent_bonds().pushout(other.noncovalent_bonds().remap(r), meet_forms<NoncovalentBondForm>());
    if (!glued) return std::nullopt;
    for (std::size_t k = 0; k < glued->set.len(); ++k) {
      const auto& ends = glued->set.participants(rid(k));
      e.noncovalent_bonds.push_back({AtomId(ends[0].value), AtomId(ends[1].value), glued->set.form(rid(k))});
    }
  }
  // 8, 9. Stereo atoms and stereo bonds, other's carried into the receiver's
  // frames first.
  std::vector<std::optional<chem::Permutation>> atom_changes;
  std::vector<std::optional<chem::Permutation>> bond_changes;
  {
    auto carried = stereo_glue_entries(m.stereo_atoms(), other.stereo_atoms().remap(r), atom_changes);
    if (!carried) return std::nullopt;
    auto glued = m.stereo_atoms().pushout(*carried, meet_forms<StereoAtomForm>());
    if (!glued) return std::nullopt;
    for (std::size_t k = 0; k < glued->set.len(); ++k) {
      const auto frame = glued->set.participants_2(rid(k));
      e.stereo_atoms.push_back({AtomId(glued->set.participants_1(rid(k))[0].value),
                                std::vector<StereoLigand>(frame.begin(), frame.end()), glued->set.form(rid(k))});
    }
  }
  {
    auto carried = stereo_glue_entries(m.stereo_bonds(), other.stereo_bonds().remap(r), bond_changes);
    if (!carried) return std::nullopt;
    auto glued = m.stereo_bonds().pushout(*carried, meet_forms<StereoBondForm>());
    if (!glued) return std::nullopt;
    for (std::size_t k = 0; k < glued->set.len(); ++k) {
      const auto frame = glued->set.participants_2(rid(k));
      e.stereo_bonds.push_back({BondId(glued->set.participants_1(rid(k))[0].value),
                                std::vector<StereoLigand>(frame.begin(), frame.end()), glued->set.form(rid(k))});
    }
  }

  // 10. The glued molecule, checked.
  std::expected<Molecule, MoleculeIntegrityError> built = Molecule::try_from_entries(std::move(e));
  if (!built) return std::nullopt;
  Molecule glued = std::move(*built);

  // 11. Both correspondences.
  std::optional<MoleculeCorrespondence> left =
      MoleculeCorrespondence::induce(m, glued, atom_correspondence(po.left.nodes));
  if (!left) return std::nullopt;
  std::optional<MoleculeCorrespondence> right =
      MoleculeCorrespondence::induce(other, glued, atom_correspondence(po.right.nodes));
  if (!right) return std::nullopt;

  // 12. Constraints: the receiver's, then each of other's in glued ids unless
  // an equal one is there already. Other's constraints on a stereo entity
  // carried into the receiver's frame follow the same permutation, and those
  // that read a noncovalent bond's ends in stored order follow a swap of them.
  Constraints constraints = m.constraints();
  if (!other.constraints().empty()) {
    IdRemapping map = remapping_of_pairs(*right);
    note_noncovalent_end_swaps(map, other);
    const bool carry = has_changes(atom_changes) || has_changes(bond_changes);
    for (const Constraint& oc : other.constraints()) {
      Constraint copy = oc;
      if (carry && !reframe_stereo_leaves(copy, atom_changes, bond_changes)) return std::nullopt;
      Constraint mapped = std::move(copy).remap(map);
      if (std::ranges::find(constraints.entries(), mapped) == constraints.entries().end())
        constraints.push(std::move(mapped));
    }
  }
  glued.constraints_mut() = std::move(constraints);
  return MoleculePushout{std::move(glued), std::move(*left), std::move(*right)};
}

}  // namespace vesk::ir
