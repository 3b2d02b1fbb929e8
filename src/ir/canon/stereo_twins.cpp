/*
 * Finds pendant atoms that can trade places at one stereo site and picks a single representative
 * among their arrangements. A factory reads the start cells, colours and constraint use, and
 * collection turns them into groups stored site by site with an offset table. After that the
 * groups are only read: framing a site and settling a leaf both walk the same product of
 * permutations and keep the least result, the one by ligands and then configuration key, the other
 * by site key. The symmetry count and the partition split use the same groups, so a swap divided
 * out by the split is one counted in the logarithm.
 */
#include "stereo_twins.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "block_symmetry.hpp"
#include "form_keys.hpp"
#include "start_cells.hpp"

namespace vesk::ir::detail {

namespace {

// Every arrangement of a site's twins, group by group: `perm[k]` is a
// permutation of group k's members, the identity first, the last group
// turning fastest. `f(perm)` is called for each; it stops the walk by
// returning false.
template <class Groups, class F>
void each_arrangement(const Groups& groups, F&& f) {
  // Fixed arrays suffice because groups come from frames of at most MAX_DEGREE ligands and are
  // disjoint sets of at least two positions.
  std::array<std::array<std::uint32_t, chem::MAX_DEGREE>, chem::MAX_DEGREE> perm{};
  for (std::size_t k = 0; k < groups.size(); ++k)
    for (std::uint32_t j = 0; j < groups[k].size; ++j) perm[k][j] = j;
  while (true) {
    if (!f(std::span<const std::array<std::uint32_t, chem::MAX_DEGREE>>(perm.data(), groups.size()))) return;
    // An odometer step: next_permutation returns false when it wraps a group back to ascending
    // order, which resets that group to the identity and carries into the one before it. A wrap of
    // group 0 ends the walk. Groups of sizes 2 and 3 therefore give 2! * 3! = 12 calls.
    std::size_t k = groups.size();
    while (k > 0) {
      --k;
      auto& p = perm[k];
      if (std::next_permutation(p.begin(), p.begin() + groups[k].size)) break;
      if (k == 0) return;
    }
    // With no groups, f has had its one call on an empty span, and the carry loop above never ran
    // to return.
    if (groups.empty()) return;
  }
}

// `base` with the twins arranged by `perm`: the ligand at group k's j-th
// position takes the atom at its perm[k][j]-th.
template <class Groups>
void arrange(std::span<const graph::StereoLigand> base, const Groups& groups,
             std::span<const std::array<std::uint32_t, chem::MAX_DEGREE>> perm, std::vector<graph::StereoLigand>& out) {
  // Atoms are read from `base` and written to `out`, so a cycle of moves never reads a slot
  // already overwritten. With positions {1, 3} and perm {1, 0}, out[1] gets the atom of base[3]
  // and out[3] that of base[1]. Ligand kinds stay where they were.
  out.assign(base.begin(), base.end());
  for (std::size_t k = 0; k < groups.size(); ++k)
    for (std::uint32_t j = 0; j < groups[k].size; ++j)
      out[groups[k].positions[j]].atom_id = base[groups[k].positions[perm[k][j]]].atom_id;
}

}  // namespace

// Sites are numbered stereo atoms first, then stereo bonds, and `first_` gets one extra entry so
// that a site's groups are the range between two neighbouring offsets. Groups are appended without
// clearing, so this expects a fresh object, as `find` gives it.
void StereoTwins::collect(const Molecule& m, const IncidenceGraph& g, const std::vector<bool>& framed,
                          const std::function<bool(std::uint32_t, std::uint32_t)>& alike) {
  const std::uint32_t atoms = g.counts[0], bonds = g.counts[1];
  const std::uint32_t sa = first_stereo_node(g);
  const std::uint32_t sites = g.counts[6] + g.counts[7];
  first_.assign(sites + 1, 0);
  // A pendant ligand: its atom node meets its bond and this site alone, and
  // its bond node its two ends alone.
  struct Pendant {
    std::uint32_t position, atom, bond, other;
  };
  std::vector<Pendant> pendants;
  const auto pendant = [&](std::uint32_t site_node, std::uint32_t position,
                           const graph::StereoLigand& l) -> std::optional<Pendant> {
    // An arrangement exchanges atom ids and leaves kinds in place, so only ligands of kind Atom
    // can be members of a group.
    if (l.kind != graph::StereoLigandKind::Atom) return std::nullopt;
    const auto a = static_cast<std::uint32_t>(l.atom_id.index());
    std::optional<std::uint32_t> bond;
    bool site_seen = false;
    std::size_t degree = 0;
    for (const auto& nb : g.graph.neighbors(NodeId(a))) {
      ++degree;
      const auto v = static_cast<std::uint32_t>(nb.node.index());
      const auto kind = g.labels[nb.edge.index()].kind();
      if (v == site_node && kind == incidence::Incidence::Kind::Ligand) {
        site_seen = true;
      } else if (v >= atoms && v < atoms + bonds && kind == incidence::Incidence::Kind::BondEndpoint) {
        bond = v;
      }
    }
    // The degree counts every incidence, so an atom with a second bond, or named by anything else,
    // is rejected. Exchanging two twins together with their bonds then disturbs nothing beyond
    // this site.
    if (degree != 2 || !site_seen || !bond) return std::nullopt;
    std::optional<std::uint32_t> other;
    degree = 0;
    for (const auto& nb : g.graph.neighbors(NodeId(*bond))) {
      ++degree;
      if (nb.node.index() != a) other = static_cast<std::uint32_t>(nb.node.index());
    }
    if (degree != 2 || !other || *other >= atoms) return std::nullopt;
    return Pendant{position, a, *bond, *other};
  };
  for (std::uint32_t s = 0; s < sites; ++s) {
    // The offset is written before any skip, so a site passed over still gets a valid, empty
    // range.
    first_[s] = static_cast<std::uint32_t>(groups_.size());
    if (s < framed.size() && framed[s]) continue;
    const bool atom_site = s < g.counts[6];
    const auto with_view = [&](auto&& f) {
      if (atom_site) return f(m.stereo_atom(StereoAtomId(s)));
      return f(m.stereo_bond(StereoBondId(s - g.counts[6])));
    };
    pendants.clear();
    const bool kinded = with_view([&](const auto& view) {
      // The size test keeps every group within its fixed arrays.
      if (!view.form->configuration.as_kinded() || view.ligands.size() > chem::MAX_DEGREE) return false;
      std::uint32_t position = 0;
      for (const auto& l : view.ligands) {
        if (auto p = pendant(sa + s, position, l)) pendants.push_back(*p);
        // Counts every ligand, pendant or not, because the group stores positions in the whole
        // frame.
        ++position;
      }
      return true;
    });
    if (!kinded) continue;
    // Each group is gathered around its first untaken pendant, and the others are compared with
    // that one alone, so `alike` has to be an equivalence. Members end up in ascending frame
    // position. Pendants on different atoms go to different groups, and a group of one is dropped.
    std::vector<bool> taken(pendants.size(), false);
    for (std::size_t i = 0; i < pendants.size(); ++i) {
      if (taken[i]) continue;
      Group group;
      group.site = s;
      const auto add = [&](const Pendant& p) {
        group.positions[group.size] = p.position;
        group.atoms[group.size] = p.atom;
        group.bonds[group.size] = p.bond;
        ++group.size;
      };
      add(pendants[i]);
      for (std::size_t j = i + 1; j < pendants.size(); ++j) {
        const Pendant &x = pendants[i], &y = pendants[j];
        if (taken[j] || x.other != y.other || !alike(x.atom, y.atom) || !alike(x.bond, y.bond)) continue;
        taken[j] = true;
        add(y);
      }
      if (group.size >= 2) groups_.push_back(group);
    }
  }
  first_[sites] = static_cast<std::uint32_t>(groups_.size());
}

// Tries every arrangement and keeps the least pair. A contradiction in any arrangement stops the
// walk and becomes the result, even when an earlier one succeeded.
Normalized<SiteFrame> StereoTwins::frame(std::uint32_t site, std::vector<graph::StereoLigand> ligands,
                                         const StereoConfigurationForm& c) const {
  const auto groups = groups_of(site);
  if (groups.empty()) return site_frame(std::move(ligands), c);
  std::optional<SiteFrame> best;
  std::optional<Key> best_key;
  std::optional<Contradiction> failed;
  std::vector<graph::StereoLigand> arranged;
  each_arrangement(groups, [&](std::span<const std::array<std::uint32_t, chem::MAX_DEGREE>> perm) {
    arrange(std::span<const graph::StereoLigand>(ligands), groups, perm, arranged);
    auto f = site_frame(arranged, c);
    if (!f) {
      failed = f.error();
      return false;
    }
    // The configuration key decides only between arrangements whose canonical ligands are equal; a
    // full tie keeps the earlier one.
    Key key = stereo_configuration_form_key(f->configuration);
    if (best) {
      const auto o = std::lexicographical_compare_three_way(f->ligands.begin(), f->ligands.end(), best->ligands.begin(),
                                                            best->ligands.end());
      if (o > 0 || (o == 0 && !(key < *best_key))) return true;
    }
    best = std::move(*f);
    best_key = std::move(key);
    return true;
  });
  if (failed) return std::unexpected(*failed);
  // `best` is set here, since the walk calls its function at least once and each call either fails
  // or leaves a best frame.
  return std::move(*best);
}

// The result views either `leaf` or `out`, so both must outlive it, and `leaf` must not itself
// view `out`, which is overwritten from it. Sites can be settled one after another against the
// original positions because a twin is a ligand of its own site alone.
std::span<const NodeId> StereoTwins::settled(const Molecule& m, const IncidenceGraph& g, std::span<const NodeId> leaf,
                                             std::vector<NodeId>& out, SearchWork* work) const {
  if (groups_.empty()) return leaf;
  const std::uint32_t atoms = g.counts[0], bonds = g.counts[1];
  // Every atom's position and every atom's and bond's place in the leaf.
  thread_local std::vector<std::uint64_t> position;
  thread_local std::vector<std::uint32_t> place;
  position.assign(atoms, 0);
  place.assign(atoms + bonds, 0);
  // The two numberings differ: for a leaf of a bond node, atom 4, atom 2, the positions of atoms 4
  // and 2 are 0 and 1, while their places are 1 and 2. Keys use positions; the rewrite of the leaf
  // uses places.
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < leaf.size(); ++i) {
    const std::size_t v = leaf[i].index();
    if (v < atoms) position[v] = next++;
    if (v < atoms + bonds) place[v] = static_cast<std::uint32_t>(i);
  }
  bool copied = false;
  std::uint64_t units = 0;
  thread_local std::vector<graph::StereoLigand> base, arranged;
  using Perm = std::array<std::uint32_t, chem::MAX_DEGREE>;
  std::array<Perm, chem::MAX_DEGREE> best{};
  for (std::uint32_t s = 0; s + 1 < first_.size(); ++s) {
    const auto groups = groups_of(s);
    if (groups.empty()) continue;
    const StereoConfigurationForm* conf = nullptr;
    base.clear();
    const auto read = [&](const auto& view) {
      conf = &view.form->configuration;
      for (const auto& l : view.ligands)
        base.push_back({AtomId(static_cast<std::uint32_t>(position[l.atom_id.index()])), l.kind});
    };
    if (s < g.counts[6])
      read(m.stereo_atom(StereoAtomId(s)));
    else
      read(m.stereo_bond(StereoBondId(s - g.counts[6])));
    // The site's own position is the same in every arrangement: 0 stands
    // for it.
    std::optional<Key> least;
    bool moved = false;
    each_arrangement(groups, [&](std::span<const Perm> perm) {
      units += base.size();
      arrange(std::span<const graph::StereoLigand>(base), groups, perm, arranged);
      Key key = stereo_site_key(0, arranged, *conf);
      // Ties keep the earlier arrangement. The identity comes first, so a leaf that is already
      // least is left alone.
      if (least && !(key < *least)) return true;
      least = std::move(key);
      std::copy(perm.begin(), perm.end(), best.begin());
      // Recomputed for each new least, so it describes the arrangement held in `best` and not one
      // since beaten.
      moved = false;
      for (std::size_t k = 0; k < perm.size(); ++k)
        for (std::uint32_t j = 0; j < groups[k].size; ++j) moved |= perm[k][j] != j;
      return true;
    });
    if (!moved) continue;
    if (!copied) {
      out.assign(leaf.begin(), leaf.end());
      copied = true;
    }
    // Twin j takes the place in the leaf of twin best[k][j], and its bond
    // that of that twin's bond: the leaf the swaps map this one to.
    for (std::size_t k = 0; k < groups.size(); ++k)
      for (std::uint32_t j = 0; j < groups[k].size; ++j) {
        // `place` still describes the original leaf, so the order of these writes does not matter.
        // With twin atoms 4 and 7 at places 2 and 5 and best {1, 0}, atom 4 goes to place 5 and
        // atom 7 to place 2. Moving the bonds alike keeps each atom paired with its own bond.
        const std::uint32_t from = best[k][j];
        out[place[groups[k].atoms[from]]] = NodeId(groups[k].atoms[j]);
        out[place[groups[k].bonds[from]]] = NodeId(groups[k].bonds[j]);
      }
  }
  if (work != nullptr) work->add_units(units);
  if (!copied) return leaf;
  return out;
}

// Sums logarithms so that many groups cannot overflow a factorial product: sizes 2 and 3 give
// log10(2) + log10(6), about 1.08. No groups give 0, an order of one.
double StereoTwins::log10_swap_order() const {
  double out = 0;
  for (const Group& group : groups_)
    for (std::uint32_t k = 2; k <= group.size; ++k) out += std::log10(static_cast<double>(k));
  return out;
}

OrderedPartition StereoTwins::split(const OrderedPartition& p, std::size_t nodes) const {
  std::vector<std::uint32_t> cells = p.cell_indices(nodes);
  // Each twin's rank in its group (0 for every other node): rank r of cell c
  // comes after its lesser ranks and before cell c + 1.
  std::vector<std::uint32_t> rank(nodes, 0);
  std::uint32_t most = 0;
  for (const Group& group : groups_)
    for (std::uint32_t j = 0; j < group.size; ++j) {
      std::uint32_t r = 0;
      // Members are stored by frame position, so the rank by node number has to be counted. Only
      // atom nodes get a rank; the twins' bonds keep 0.
      for (std::uint32_t k = 0; k < group.size; ++k) r += group.atoms[k] < group.atoms[j] ? 1 : 0;
      rank[group.atoms[j]] = r;
      most = std::max(most, r);
    }
  // Scaling by most + 1 leaves room for every rank inside a cell. With most = 1, cell 3 becomes 6
  // for rank 0 and 7 for rank 1, and cell 4 starts at 8. Without groups the cells are unchanged.
  for (std::size_t v = 0; v < nodes; ++v) cells[v] = cells[v] * (most + 1) + rank[v];
  return OrderedPartition::from_descriptors(std::span<const std::uint32_t>(cells));
}

StereoTwins stereo_twins(const Molecule& m, const IncidenceGraph& g, const AutomorphismAdapter& adapter,
                         const OrderedPartition& start, std::span<const std::uint32_t> colours, bool constraints_read) {
  // A default object has no groups and no offsets, and every query on it treats a site as having
  // no twins.
  if (m.stereo_atom_count() == 0 && m.stereo_bond_count() == 0) return {};
  std::vector<bool> framed;
  if (constraints_read) {
    auto [atoms, bonds] = stereo_named(m);
    framed = std::move(atoms);
    framed.insert(framed.end(), bonds.begin(), bonds.end());
    // The offset places stereo bonds after the stereo atoms, matching the site numbers used in
    // collection. When constraints are not read, `framed` stays empty and no site is excluded.
    const auto own = [&](std::size_t offset, const auto& forms) {
      for (std::size_t i = 0; i < forms.size(); ++i)
        if (!forms[i].constraints.entries().empty()) framed[offset + i] = true;
    };
    own(0, m.stereo_atoms().forms());
    own(m.stereo_atom_count(), m.stereo_bonds().forms());
  }
  const std::vector<std::uint32_t> cells = start.cell_indices(adapter.node_count());
  // Nodes past the end of `colours` share colour 0, so an empty span leaves the cells alone to
  // decide. Comparing cells and colours for equality is what makes this relation an equivalence,
  // as the grouping needs.
  const auto colour = [&](std::uint32_t v) { return v < colours.size() ? colours[v] : 0u; };
  return StereoTwins::find(
      m, g, framed, [&](std::uint32_t u, std::uint32_t v) { return cells[u] == cells[v] && colour(u) == colour(v); });
}

}  // namespace vesk::ir::detail
