/*
 * The constructor reduces a molecule's constraints to tables indexed by incidence node: a class
 * number for each key list, marks for stereo flags and ligand frames, and the sorted keys of the
 * molecule list. The keeps method holds a symmetry against these tables and keys again only what
 * the move can change. The leaf_blocks method reads the same tables to key a whole new numbering.
 * Both rely on nodes being numbered family by family, atoms first and bonds second. The free
 * function keeps_constraints uses none of the tables: it remaps and normalises a molecule and
 * compares the resulting blocks.
 */
#include "block_symmetry.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "constraint_keys.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/atom.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace {

using Keys = std::vector<CanonicalKeyValue>;

// The keys of a molecule constraint list as its block holds them: sorted,
// repeats dropped.
Keys molecule_block_keys(std::span<const Constraint> constraints) {
  Keys keys;
  keys.reserve(constraints.size());
  for (const auto& c : constraints) keys.push_back(constraint_key(c));
  // Sorting has to come first, because std::unique drops only neighbouring repeats. It also makes
  // the result independent of the order in which the constraints were listed.
  std::ranges::stable_sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Whether the stereo entity `from`, its ligands moved by the atom images
// `gen`, lists the ligands of `to` in the same order.
bool frame_moves_onto(std::span<const StereoLigand> from, std::span<const StereoLigand> to,
                      std::span<const NodeId> gen) {
  if (from.size() != to.size()) return false;
  for (std::size_t k = 0; k < from.size(); ++k) {
    // Atoms are the first family, so an atom id indexes `gen` directly. The kind travels with the
    // ligand, so equal atoms with different kinds do not match. With atoms 1 and 2 swapped, the
    // list 1, 2, 3 becomes 2, 1, 3 and is refused against 1, 2, 3.
    const StereoLigand moved{AtomId(static_cast<std::uint32_t>(gen[from[k].atom_id.index()].index())), from[k].kind};
    if (moved != to[k]) return false;
  }
  return true;
}

}  // namespace

// Walks the constraint trees with an explicit stack of pointers into `m`. Marks are only ever set,
// so the visiting order does not affect the result. The two vectors have one element per stereo
// atom and per stereo bond, which the constructor relies on when it adds marks of its own.
std::pair<std::vector<bool>, std::vector<bool>> stereo_named(const Molecule& m) {
  std::vector<bool> atoms(m.stereo_atom_count(), false), bonds(m.stereo_bond_count(), false);
  std::vector<const Constraint*> stack;
  for (const auto& c : m.constraints().entries()) stack.push_back(&c);
  while (!stack.empty()) {
    const Constraint* c = stack.back();
    stack.pop_back();
    if (const auto* a = c->get_if<Constraint::StereoAtom>()) {
      // An id beyond the molecule's stereo atoms is passed over instead of being written out of
      // bounds.
      if (a->id.index() < atoms.size()) atoms[a->id.index()] = true;
    } else if (const auto* b = c->get_if<Constraint::StereoBond>()) {
      if (b->id.index() < bonds.size()) bonds[b->id.index()] = true;
    } else if (const auto* n = c->get_if<Constraint::Not>()) {
      // A negated leaf still names its entity, so the operand is searched like the other children.
      stack.push_back(&*n->operand);
    } else if (const auto* kids = c->children()) {
      for (const auto& k : *kids) stack.push_back(&k);
    }
  }
  return {std::move(atoms), std::move(bonds)};
}

ConstraintBlockSymmetry::ConstraintBlockSymmetry(const Molecule& m, const IncidenceGraph& g) : m_(&m) {
  // Turns the family counts into running offsets. Counts of 3 atoms, 2 bonds and 1 stereo atom
  // give first_ = 0, 3, 5, 5, 5, 5, 5, 6, 6, so stereo atom 0 is node 5 and first_[8] is the node
  // count.
  for (std::size_t f = 0; f < 8; ++f) {
    counts_[f] = g.counts[f];
    first_[f + 1] = first_[f] + g.counts[f];
  }
  set_class_.assign(first_[8], 0);
  class_keys_.emplace_back();
  // Entities with equal key lists share a class; a set equal to the one
  // before it (most entities of a molecule repeat a few) is keyed once.
  std::map<Keys, std::uint32_t> class_of;
  // Class 0 is registered in both the map and class_keys_, so a set whose key list comes out empty
  // shares the class of an entity without constraints.
  class_of.emplace(Keys{}, 0u);
  const auto classify = [&](const auto& forms, std::size_t f) {
    const std::remove_cvref_t<decltype(forms[0].constraints)>* last = nullptr;
    std::uint32_t last_class = 0;
    // The second bound stops at the family's last node, so a family to which the graph gives no
    // nodes is skipped even if the molecule has such entities.
    for (std::size_t i = 0; i < forms.size() && first_[f] + i < first_[f + 1]; ++i) {
      const auto& set = forms[i].constraints;
      std::uint32_t c = 0;
      if (last && *last == set) {
        c = last_class;
      } else if (!set.entries().empty()) {
        auto keys = constraint_entry_keys(set);
        // The class number offered is the current size of class_keys_, and the list is appended
        // only when it is new, so a class number is also its index there. The first non-empty list
        // gets 1.
        const auto [it, fresh] = class_of.try_emplace(std::move(keys), static_cast<std::uint32_t>(class_keys_.size()));
        if (fresh) class_keys_.push_back(it->first);
        c = it->second;
      }
      last = &set;
      last_class = c;
      set_class_[first_[f] + i] = c;
    }
  };
  // The numbers passed here must follow the graph's family order: the other methods use 0, 1, 6
  // and 7 as atoms, bonds, stereo atoms and stereo bonds. The map is shared, so equal lists in
  // different families get one class.
  classify(m.atom_forms(), 0);
  classify(m.bond_forms(), 1);
  classify(m.dative_bonds().forms(), 2);
  classify(m.aromatic_systems().forms(), 3);
  classify(m.multicenter_bonds().forms(), 4);
  classify(m.noncovalent_bonds().forms(), 5);
  classify(m.stereo_atoms().forms(), 6);
  classify(m.stereo_bonds().forms(), 7);

  flagged_.assign(m.atom_count() + m.bond_count(), false);
  for (std::size_t a = 0; a < m.atom_count(); ++a) {
    const auto* flag = m.atom_forms()[a].constraints.tetrahedral_stereo();
    flagged_[a] = flag && flag->coset();
  }
  for (std::size_t b = 0; b < m.bond_count(); ++b) {
    const auto* flag = m.bond_forms()[b].constraints.cis_trans_stereo();
    flagged_[m.atom_count() + b] = flag && flag->coset();
  }

  std::tie(framed_atoms_, framed_bonds_) = stereo_named(m);
  for (std::size_t s = 0; s < m.stereo_atom_count(); ++s)
    if (!m.stereo_atoms().forms()[s].constraints.entries().empty()) framed_atoms_[s] = true;
  for (std::size_t s = 0; s < m.stereo_bond_count(); ++s)
    if (!m.stereo_bonds().forms()[s].constraints.entries().empty()) framed_bonds_[s] = true;
  // One framed entity is enough to make leaf_blocks decline the molecule, while frames_kept looks
  // at the marks one by one.
  framed_ = std::ranges::find(framed_atoms_, true) != framed_atoms_.end() ||
            std::ranges::find(framed_bonds_, true) != framed_bonds_.end();

  if (!m.constraints().empty()) {
    molecule_keys_ = molecule_block_keys(m.constraints().entries());
    // A symmetry that leaves every constraint as it is still has it
    // normalised again, as the renumbered molecule would.
    auto again = normalize_logical_constraints(m.constraints().entries(), true);
    molecule_keys_again_ = again && molecule_block_keys(*again) == molecule_keys_;
  }
}

// Moves the atom's coset into the new numbering, puts it in a copy of the form and normalises that
// copy whole. The atom must be flagged, since the flag and its coset are dereferenced directly.
// Callers have to tell three results apart: false, true with `out` empty, and true with fresh
// keys.
bool ConstraintBlockSymmetry::moved_atom_keys(std::uint32_t a, const graph::Remapping& r,
                                              std::optional<Keys>& out) const {
  out.reset();
  const AtomForm& own = m_->atom_forms()[a];
  const StereoCoset& coset = *own.constraints.tetrahedral_stereo()->coset();
  auto moved = remapping::moved_tetrahedral_coset(coset, m_->graph(), nullptr, a, r);
  // A flag the renumbering does not restate, or restates as it was, leaves
  // the atom's constraints (normal already) as they are.
  if (!moved || *moved == coset) return true;
  AtomForm f = own;
  f.constraints.set(AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(std::move(*moved))});
  auto n = normalize(std::move(f));
  if (!n) return false;
  out = constraint_entry_keys(n->constraints);
  return true;
}

// Works as moved_atom_keys does, with the cis/trans flag of a bond. Here `b` is the bond's own
// index, not its node number.
bool ConstraintBlockSymmetry::moved_bond_keys(std::uint32_t b, const graph::Remapping& r,
                                              std::optional<Keys>& out) const {
  out.reset();
  const BondForm& own = m_->bond_forms()[b];
  const StereoCoset& coset = *own.constraints.cis_trans_stereo()->coset();
  auto moved = remapping::moved_cis_trans_coset(coset, m_->graph(), nullptr, EdgeId::from_index(b), r);
  if (!moved || *moved == coset) return true;
  BondForm f = own;
  f.constraints.set(BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(std::move(*moved))});
  auto n = normalize(std::move(f));
  if (!n) return false;
  out = constraint_entry_keys(n->constraints);
  return true;
}

bool ConstraintBlockSymmetry::atom_reads_as_image(std::uint32_t a, std::uint32_t image,
                                                  const graph::Remapping& r) const {
  const std::uint32_t to = set_class_[first_[0] + image];
  std::optional<Keys> moved;
  if (flagged_[a] && !moved_atom_keys(a, r, moved)) return false;
  // Without fresh keys the class numbers settle it, as equal classes mean equal lists. Fresh keys
  // have no class, so they are compared with the image's list in full.
  return moved ? *moved == class_keys_[to] : set_class_[first_[0] + a] == to;
}

bool ConstraintBlockSymmetry::bond_reads_as_image(std::uint32_t b, std::uint32_t image,
                                                  const graph::Remapping& r) const {
  const std::uint32_t to = set_class_[first_[1] + image];
  std::optional<Keys> moved;
  if (flagged_[m_->atom_count() + b] && !moved_bond_keys(b, r, moved)) return false;
  return moved ? *moved == class_keys_[to] : set_class_[first_[1] + b] == to;
}

bool ConstraintBlockSymmetry::frames_kept(std::span<const NodeId> gen) const {
  for (std::uint32_t t = 0; t < m_->stereo_atom_count(); ++t) {
    // Entity `t` moves onto `s`, and it is the mark of `s` that decides whether the order matters.
    // The subtraction needs `gen` to stay within the family, which keeps has checked before
    // calling.
    const auto s = static_cast<std::uint32_t>(gen[first_[6] + t].index() - first_[6]);
    if (!framed_atoms_[s]) continue;
    if (!frame_moves_onto(m_->stereo_atom(StereoAtomId(t)).ligands, m_->stereo_atom(StereoAtomId(s)).ligands, gen))
      return false;
  }
  for (std::uint32_t t = 0; t < m_->stereo_bond_count(); ++t) {
    const auto s = static_cast<std::uint32_t>(gen[first_[7] + t].index() - first_[7]);
    if (!framed_bonds_[s]) continue;
    if (!frame_moves_onto(m_->stereo_bond(StereoBondId(t)).ligands, m_->stereo_bond(StereoBondId(s)).ligands, gen))
      return false;
  }
  return true;
}

Constraints ConstraintBlockSymmetry::moved_constraints(std::span<const NodeId> image) const {
  IdRemapping ids;
  // Builds one family's id map by taking the family offset off both the node and its image. The
  // unused pointer argument only tells the lambda which id type to build.
  const auto fill = [&]<class Id>(auto& map, std::size_t f, Id*) {
    map.reserve(first_[f + 1] - first_[f]);
    for (std::uint64_t i = first_[f]; i < first_[f + 1]; ++i)
      map.emplace(Id(static_cast<std::uint32_t>(i - first_[f])),
                  Id(static_cast<std::uint32_t>(image[i].index() - first_[f])));
  };
  fill(ids.atoms, 0, static_cast<AtomId*>(nullptr));
  fill(ids.bonds, 1, static_cast<BondId*>(nullptr));
  fill(ids.dative_bonds, 2, static_cast<DativeBondId*>(nullptr));
  fill(ids.aromatic_systems, 3, static_cast<AromaticSystemId*>(nullptr));
  fill(ids.multicenter_bonds, 4, static_cast<MulticenterBondId*>(nullptr));
  fill(ids.noncovalent_bonds, 5, static_cast<NoncovalentBondId*>(nullptr));
  fill(ids.stereo_atoms, 6, static_cast<StereoAtomId*>(nullptr));
  fill(ids.stereo_bonds, 7, static_cast<StereoBondId*>(nullptr));
  // The end swaps must be noted before the remap below, which reads them from `ids` to carry
  // end-wise operands along with a bond whose ends change order.
  note_noncovalent_end_swaps(ids, *m_);
  Constraints moved = m_->constraints();
  moved.remap(ids);
  return moved;
}

bool ConstraintBlockSymmetry::molecule_constraints_kept(std::span<const NodeId> gen) const {
  if (m_->constraints().empty()) return true;
  Constraints moved = moved_constraints(gen);
  // An unchanged list needs no new normalisation here, because the constructor has already stored
  // the answer for it.
  if (moved == m_->constraints()) return molecule_keys_again_;
  auto normal = normalize_logical_constraints(std::move(moved).into_entries(), true);
  return normal && molecule_block_keys(*normal) == molecule_keys_;
}

bool ConstraintBlockSymmetry::keeps(std::span<const NodeId> gen) const {
  if (gen.size() < first_[8]) return false;
  // Must run before the other tests: they subtract family offsets from images and would wrap
  // around on an image from another family. Only ranges are tested, so `gen` is expected to be a
  // permutation.
  for (std::size_t f = 0; f < 8; ++f)
    for (std::uint64_t i = first_[f]; i < first_[f + 1]; ++i)
      if (gen[i].index() < first_[f] || gen[i].index() >= first_[f + 1]) return false;
  // Entities of the families without numbered constraints read as their
  // images exactly when their key lists are equal.
  for (std::size_t f = 2; f < 8; ++f)
    for (std::uint64_t i = first_[f]; i < first_[f + 1]; ++i)
      if (set_class_[i] != set_class_[gen[i].index()]) return false;
  if (!frames_kept(gen)) return false;
  const std::size_t atoms = m_->atom_count(), bonds = m_->bond_count();
  // A flag reads differently only where its atom or bond, or a neighbour
  // of its atoms, moves: the atoms moved or next to a moved atom.
  std::vector<bool> near(atoms, false);
  bool moves = false;
  for (std::uint32_t a = 0; a < atoms; ++a) {
    if (gen[a].index() == a) continue;
    moves = true;
    near[a] = true;
    // On a chain 0-1-2, swapping 0 and 2 leaves atom 1 in place but changes the order of its
    // neighbours, so its flag has to be read again.
    for (const auto& nb : m_->graph().neighbors(NodeId(a))) near[nb.node.index()] = true;
  }
  graph::Remapping r;
  if (moves) r.node_map.assign(gen.begin(), gen.begin() + static_cast<std::ptrdiff_t>(atoms));
  for (std::uint32_t a = 0; a < atoms; ++a) {
    const auto image = static_cast<std::uint32_t>(gen[a].index());
    if (!near[a]) continue;  // unmoved, its flag's frame too
    if (!atom_reads_as_image(a, image, r)) return false;
  }
  for (std::uint32_t b = 0; b < bonds; ++b) {
    const auto image = static_cast<std::uint32_t>(gen[atoms + b].index() - atoms);
    const auto [u, v] = m_->graph().edge_endpoints(EdgeId::from_index(b));
    // A bond that stays in place can still read differently when an end atom is marked, so it is
    // skipped only if both ends are unmarked too.
    if (image == b && !near[u.index()] && !near[v.index()]) continue;
    if (!bond_reads_as_image(b, image, r)) return false;
  }
  return molecule_constraints_kept(gen);
}

std::optional<std::vector<PositionedKey<ConstraintBlockPosition>>> ConstraintBlockSymmetry::leaf_blocks(
    std::span<const NodeId> order) const {
  if (framed_ || order.size() != first_[8]) return std::nullopt;
  // The new id of every node: its rank among its family's nodes in `order`.
  std::vector<NodeId> image(first_[8]);
  std::vector<bool> placed(first_[8], false);
  std::array<std::uint64_t, 8> next{};
  for (NodeId v : order) {
    std::size_t f = 0;
    while (f < 8 && v.index() >= first_[f + 1]) ++f;
    // With the size test above, refusing strangers and repeats proves that `order` lists every
    // node exactly once.
    if (f == 8 || placed[v.index()]) return std::nullopt;
    placed[v.index()] = true;
    // With 3 atoms and 2 bonds, the order 2, 0, 4, 1, 3 gives atoms 2, 0, 1 the ids 0, 1, 2 and
    // nodes 4, 3 the ids 3, 4.
    image[v.index()] = NodeId(static_cast<std::uint32_t>(first_[f] + next[f]++));
  }
  const std::size_t atoms = m_->atom_count(), bonds = m_->bond_count();
  graph::Remapping r;
  r.node_map.assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(atoms));
  std::vector<const Keys*> keys(first_[8]);
  for (std::size_t x = 0; x < keys.size(); ++x) keys[x] = &class_keys_[set_class_[x]];
  // The flags that read otherwise in the new frames, keyed again.
  std::vector<Keys> moved;
  // The capacity is essential: `keys` will point at elements of `moved`, and a reallocation would
  // leave those pointers dangling. At most one list is added per flagged node, so the count is
  // enough.
  moved.reserve(static_cast<std::size_t>(std::ranges::count(flagged_, true)));
  std::optional<Keys> k;
  for (std::uint32_t x = 0; x < atoms + bonds; ++x) {
    if (!flagged_[x]) continue;
    const bool ok = x < atoms ? moved_atom_keys(x, r, k) : moved_bond_keys(static_cast<std::uint32_t>(x - atoms), r, k);
    if (!ok) return std::nullopt;
    // The flag reads as before, so the pointer to the class's list set above stays in use.
    if (!k) continue;
    moved.push_back(std::move(*k));
    keys[x] = &moved.back();  // atoms then bonds: node x
  }
  auto blocks = reordered_constraint_blocks(keys, counts_, order);
  if (!m_->constraints().empty()) {
    auto normal = normalize_logical_constraints(moved_constraints(image).into_entries(), true);
    if (!normal) return std::nullopt;
    blocks.push_back({ConstraintBlockPosition::molecule(), CanonicalKeyValue::list(molecule_block_keys(*normal))});
  }
  return blocks;
}

// The caller passes as `own` the blocks of `n`, and `gen` must cover every node counted in `g`.
// Per-family images are collected first, then the molecule is remapped, its frames compared, and
// its normalised blocks matched against `own`.
bool keeps_constraints(const Molecule& n, const IncidenceGraph& g,
                       const std::vector<PositionedKey<ConstraintBlockPosition>>& own, std::span<const NodeId> gen) {
  std::array<std::vector<std::uint32_t>, 8> images;
  std::uint64_t first = 0;
  for (std::size_t f = 0; f < 8; ++f) {
    for (std::uint32_t i = 0; i < g.counts[f]; ++i) {
      const std::uint64_t to = gen[first + i].index();
      // Tested before the subtraction, which would wrap around for an image in an earlier family.
      if (to < first || to >= first + g.counts[f]) return false;
      images[f].push_back(static_cast<std::uint32_t>(to - first));
    }
    first += g.counts[f];
  }
  auto moved = try_remap(n, molecule_correspondence(images));
  if (!moved) return false;
  // Constraints of a stereo entity (and molecule constraints naming it) may
  // name its ligands by frame position; the blocks key positions only, so
  // they compare alike only where the moved frame lists the same atoms in
  // the same order. A generator that reorders such a frame is not used.
  const auto [named_atoms, named_bonds] = stereo_named(n);
  for (std::uint32_t s = 0; s < n.stereo_atom_count(); ++s) {
    const auto v = n.stereo_atom(StereoAtomId(s));
    if ((named_atoms[s] || !v.form->constraints.entries().empty()) &&
        moved->stereo_atom(StereoAtomId(s)).ligand_frame() != v.ligand_frame())
      return false;
  }
  for (std::uint32_t s = 0; s < n.stereo_bond_count(); ++s) {
    const auto v = n.stereo_bond(StereoBondId(s));
    if ((named_bonds[s] || !v.form->constraints.entries().empty()) &&
        moved->stereo_bond(StereoBondId(s)).ligand_frame() != v.ligand_frame())
      return false;
  }
  // Consumes the remapped molecule, so the frame comparisons above have to come first.
  auto normal = normalize_molecule(std::move(*moved));
  return normal && constraint_blocks(*normal) == own;
}

}  // namespace vesk::ir
