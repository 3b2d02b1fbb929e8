#include "molecule_search.hpp"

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

#include "adapter.hpp"
#include "block_symmetry.hpp"
#include "canonical_molecule.hpp"
#include "colour_split.hpp"
#include "constraint_keys.hpp"
#include "initial_classes.hpp"
#include "leaf_keys.hpp"
#include "partition.hpp"
#include "search_constraints.hpp"
#include "search_partition.hpp"
#include "start_cells.hpp"
#include "stereo_twins.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

namespace {

// Whether an automorphism of the coloured adapter graph (given on the
// entity nodes) keeps every stereo configuration: the atoms, bonds and the
// rest are in the colours, but a configuration depends on the frame order,
// so each site's frame is compared through the map in canonical order.
//
// Frames are compared up to the arrangement of each site's twins (see
// StereoTwins): the leaves are keyed with their twins settled.
struct StereoVerifier {
  const Molecule* m;
  const IncidenceGraph* g;
  const StereoTwins* twins;
  std::vector<SiteFrame> own;  // stereo atoms, then stereo bonds
  // The sites whose frames hold each atom, by atom (a compressed table:
  // atom a's sites stand at framing[framing_first[a] .. framing_first[a + 1]]),
  // made when first asked for; and a mark per site.
  std::vector<std::uint32_t> framing_first, framing;
  std::vector<std::uint32_t> seen;
  std::uint32_t stamp = 0;

  static std::optional<StereoVerifier> make(const Molecule& m, const IncidenceGraph& g, const StereoTwins& twins) {
    StereoVerifier v{&m, &g, &twins, {}, {}, {}, {}, 0};
    if (m.stereo_atom_count() == 0 && m.stereo_bond_count() == 0) return v;
    v.own.reserve(m.stereo_atom_count() + m.stereo_bond_count());
    std::vector<std::uint64_t> identity(m.atom_count());
    std::iota(identity.begin(), identity.end(), 0u);
    for (std::uint32_t i = 0; i < m.stereo_atom_count(); ++i) {
      auto f = v.mapped(i, m.stereo_atom(StereoAtomId(i)), std::span<const std::uint64_t>(identity));
      if (!f) return std::nullopt;
      v.own.push_back(std::move(*f));
    }
    for (std::uint32_t i = 0; i < m.stereo_bond_count(); ++i) {
      auto f = v.mapped(static_cast<std::uint32_t>(m.stereo_atom_count() + i), m.stereo_bond(StereoBondId(i)),
                        std::span<const std::uint64_t>(identity));
      if (!f) return std::nullopt;
      v.own.push_back(std::move(*f));
    }
    return v;
  }

  // The frame of site i (stereo atoms, then stereo bonds), its atoms moved
  // to their images, up to the arrangement of its twins.
  template <class View, class Image>
  Normalized<SiteFrame> mapped(std::uint32_t i, const View& view, std::span<const Image> image) const {
    std::vector<graph::StereoLigand> ligands = view.ligand_frame();
    for (auto& l : ligands) l.atom_id = AtomId(static_cast<std::uint32_t>(image[l.atom_id.index()]));
    return twins->frame(i, std::move(ligands), view.form->configuration);
  }

  bool keeps(std::span<const NodeId> gen) const {
    if (own.empty()) return true;
    std::vector<std::uint64_t> image(g->counts[0]);
    for (std::size_t a = 0; a < image.size(); ++a) image[a] = gen[a].index();
    const std::uint32_t sa = first_stereo_node(*g);
    // A site the map keeps, with every ligand atom, keeps its own frame.
    const auto fixes = [&](const auto& view) {
      return std::ranges::all_of(view.ligands,
                                 [&](const auto& l) { return image[l.atom_id.index()] == l.atom_id.index(); });
    };
    for (std::uint32_t i = 0; i < own.size(); ++i) {
      const std::size_t to = gen[sa + i].index();
      if (to < sa || to >= sa + own.size()) return false;
      const bool atom = i < m->stereo_atom_count();
      if (atom != (to - sa < m->stereo_atom_count())) return false;
      const auto bond = StereoBondId(static_cast<std::uint32_t>(i - m->stereo_atom_count()));
      if (to == sa + i && (atom ? fixes(m->stereo_atom(StereoAtomId(i))) : fixes(m->stereo_bond(bond)))) continue;
      auto f = atom ? mapped(i, m->stereo_atom(StereoAtomId(i)), std::span<const std::uint64_t>(image))
                    : mapped(i, m->stereo_bond(bond), std::span<const std::uint64_t>(image));
      if (!f || !(*f == own[to - sa])) return false;
    }
    return true;
  }

  // The same for a map given by the nodes it moves and the image of every
  // node (identity elsewhere): only the sites it moves, or whose frames hold
  // an atom it moves, are compared.
  bool keeps_moved(std::span<const std::uint32_t> moved, std::span<const std::uint32_t> image) {
    if (own.empty()) return true;
    const std::uint32_t sa = first_stereo_node(*g);
    const auto sites = static_cast<std::uint32_t>(own.size());
    const auto atoms = static_cast<std::uint32_t>(m->atom_count());
    if (framing_first.empty()) index_frames();
    if (++stamp == 0) {
      std::ranges::fill(seen, 0u);
      stamp = 1;
    }
    const auto site_kept = [&](std::uint32_t i) {
      if (seen[i] == stamp) return true;
      seen[i] = stamp;
      const std::uint32_t to = image[sa + i];
      if (to < sa || to >= sa + sites) return false;
      const bool atom = i < m->stereo_atom_count();
      if (atom != (to - sa < m->stereo_atom_count())) return false;
      const auto frame = [&](const auto& view) { return mapped(i, view, image); };
      auto f = atom ? frame(m->stereo_atom(StereoAtomId(i)))
                    : frame(m->stereo_bond(StereoBondId(static_cast<std::uint32_t>(i - m->stereo_atom_count()))));
      return f && *f == own[to - sa];
    };
    for (const std::uint32_t u : moved) {
      if (u >= sa && u < sa + sites) {
        if (!site_kept(u - sa)) return false;
      } else if (u < atoms) {
        for (std::uint32_t k = framing_first[u]; k < framing_first[u + 1]; ++k)
          if (!site_kept(framing[k])) return false;
      }
    }
    return true;
  }

 private:
  void index_frames() {
    const std::size_t atoms = m->atom_count();
    framing_first.assign(atoms + 2, 0);
    const auto each = [&](auto&& f) {
      for (std::uint32_t i = 0; i < m->stereo_atom_count(); ++i)
        for (const auto& l : m->stereo_atom(StereoAtomId(i)).ligands) f(l.atom_id.index(), i);
      for (std::uint32_t i = 0; i < m->stereo_bond_count(); ++i)
        for (const auto& l : m->stereo_bond(StereoBondId(i)).ligands)
          f(l.atom_id.index(), static_cast<std::uint32_t>(m->stereo_atom_count() + i));
    };
    each([&](std::size_t a, std::uint32_t) { ++framing_first[a + 2]; });
    for (std::size_t a = 2; a < framing_first.size(); ++a) framing_first[a] += framing_first[a - 1];
    framing.resize(framing_first.back());
    each([&](std::size_t a, std::uint32_t i) { framing[framing_first[a + 1]++] = i; });
    seen.assign(own.size(), 0);
  }
};

// Whether any entity carries a constraint or the molecule has constraints.
bool holds_constraints(const Molecule& m) {
  if (!m.constraints().empty()) return true;
  const auto any = [](const auto& forms) {
    return std::ranges::any_of(forms, [](const auto& f) { return !f.constraints.entries().empty(); });
  };
  return any(m.atom_forms()) || any(m.bond_forms()) || any(m.dative_bonds().forms()) ||
         any(m.aromatic_systems().forms()) || any(m.multicenter_bonds().forms()) ||
         any(m.noncovalent_bonds().forms()) || any(m.stereo_atoms().forms()) || any(m.stereo_bonds().forms());
}

template <class Form>
void prefetch_lines(std::span<const Form> forms) {
  const auto* first = reinterpret_cast<const char*>(forms.data());
  const auto* last = first + forms.size_bytes();
  for (const char* p = first; p < last; p += 64) __builtin_prefetch(p);
}

void prefetch_forms(const Molecule& m) {
  prefetch_lines(m.atom_forms());
  prefetch_lines(m.bond_forms());
}

// What a search keeps between molecules: its buffers, lent out per thread
// (one for each search running, as a search may start another).
struct SearchScratch {
  PooledClassKeys keys;
  InitialClasses classes;
  std::vector<std::uint64_t> position, around;
};

class LentScratch {
 public:
  LentScratch() {
    auto& spare = spares();
    if (spare.empty()) {
      scratch_ = std::make_unique<SearchScratch>();
    } else {
      scratch_ = std::move(spare.back());
      spare.pop_back();
    }
  }
  LentScratch(const LentScratch&) = delete;
  LentScratch& operator=(const LentScratch&) = delete;
  // The keys go with the search: only the storage is kept, and only for
  // molecules of up to 2^16 entities (no thread keeps memory in proportion
  // to the largest molecule it ever searched).
  ~LentScratch() {
    if (scratch_->position.capacity() > (std::size_t{1} << 16)) return;
    scratch_->keys.pool.clear();
    spares().push_back(std::move(scratch_));
  }
  SearchScratch& operator*() const { return *scratch_; }

 private:
  static std::vector<std::unique_ptr<SearchScratch>>& spares() {
    thread_local std::vector<std::unique_ptr<SearchScratch>> spare;
    return spare;
  }
  std::unique_ptr<SearchScratch> scratch_;
};

// The starting partition of a search at `level` (the search refines it);
// none on a contradiction.
std::optional<OrderedPartition> start_partition(const Molecule& m, const IncidenceGraph& g,
                                                const AutomorphismAdapter& adapter, const PooledClassKeys* keys,
                                                const InitialClasses& classes, CanonicalizeLevel level,
                                                bool para_stereo) {
  const bool constitution = level != CanonicalizeLevel::Topology;
  const bool structure = level >= CanonicalizeLevel::Structure;
  OrderedPartition start;
  if (structure) {
    const auto cells = structure_cells(m, g, adapter, *keys, para_stereo);
    if (!cells) return std::nullopt;
    start = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(*cells));
  } else {
    if (constitution) {
      const auto colours = constitution_colours(adapter.node_sources(), *keys, g);
      start = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(colours));
    } else {
      // The Topology descriptors are the initial class keys themselves, whose
      // ranks are the adapter's colours: the same cells in the same order.
      // Without subdivision nodes those are the node classes as they stand.
      if (adapter.node_count() == classes.node_classes.size()) {
        start = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(classes.node_classes));
      } else {
        thread_local std::vector<std::uint32_t> colours;
        colours.clear();
        for (const auto& c : adapter.node_classes()) colours.push_back(c.colour);
        start = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(colours));
      }
    }
  }
  return start;
}

// What a Full search reads of a molecule's constraints: how a leaf's
// constraint blocks are built and whether a symmetry keeps them.
struct SearchConstraints {
  bool constrained = false;
  // The colours of the start (constraint_start_colours) where they split a
  // cell of it, and whether they decide alone which symmetries keep the
  // constraint blocks (ConstraintColours::exact).
  std::vector<std::uint32_t> start_colours;
  bool exact = false;
  std::optional<std::vector<std::uint32_t>> constraint_colour;
  // Where the constraints read alike in every numbering (constraint colours
  // exist), a leaf's constraint blocks are its entities' entry keys at their
  // new positions: no stereo frame has a choice to make (no constraint names
  // a frame position) and renumbering leaves every normal form as it is.
  // (Made only where wanted: an empty one allocates.)
  std::optional<PooledEntryKeys> entry_keys;
  std::vector<const Keys*> entry_key_of;
  std::vector<std::uint32_t> entry_rank;
  std::optional<FlagFrames> flags;
  std::optional<std::vector<std::uint32_t>> pinned_colour;
  std::vector<const Keys*> leaf_key_of;
  std::vector<Keys> moved_keys;
  // The constraints that name ids other than through a flag, keyed as a
  // symmetry or a leaf order moves them; built when first asked for.
  std::optional<ConstraintBlockSymmetry> block_symmetry;

  // The keys and colours the constraints are read by (nothing where the
  // search is not constrained).
  void set_up(const Molecule& m, const IncidenceGraph& g) {
    if (!constrained) return;
    entry_keys = pooled_entry_keys(m);
    flags = FlagFrames::make(m, *entry_keys);
    const bool alike = flags && flags->reads_alike();
    if (alike) flags.reset();
    if (alike || flags) {
      entry_key_of = entry_keys->pointers();
      if (alike) {
        constraint_colour = constraint_colours(*entry_keys, g);
        entry_rank = entry_list_ranks(*entry_keys, g.graph.node_count());
      }
    }
  }

  // What the constraints tell of the entities in every numbering, as colours
  // the search splits its refined start by (none where no cell of the start
  // holds two: none of its refinement does either).
  void colour_start(const Molecule& m, const IncidenceGraph& g, const OrderedPartition& start) {
    if (!constrained) return;
    ConstraintColours c = constraint_start_colours(m, g, *entry_keys);
    exact = c.exact;
    if (!c.uniform && mixes_colours(start, c.colour)) start_colours = std::move(c.colour);
  }

  // The colours of symmetries fixing every flag's atoms and their
  // neighbours (FlagFrames::pinned_colours); worked out when first asked for.
  std::span<const std::uint32_t> pinned(const IncidenceGraph& g) {
    if (!pinned_colour) {
      // Entities share an entry list exactly where their constraint sets
      // are equal: the lists' indices tell the sets apart as their ranks do.
      std::vector<std::uint32_t> sets(
          entry_keys->of_node.begin(),
          entry_keys->of_node.begin() +
              static_cast<std::ptrdiff_t>(std::min(entry_keys->of_node.size(), g.graph.node_count())));
      sets.resize(g.graph.node_count(), 0);
      pinned_colour = flags->pinned_colours(std::move(sets));
    }
    return *pinned_colour;
  }

  const ConstraintBlockSymmetry& moved_blocks(const Molecule& m, const IncidenceGraph& g) {
    if (!block_symmetry) block_symmetry.emplace(m, g);
    return *block_symmetry;
  }

  // Whether a candidate symmetry keeps the constraint blocks: compared on the
  // entities' own constraint keys where those read alike in every numbering,
  // else on the keys of the constraints it moves.
  bool keeps_blocks(const Molecule& m, const IncidenceGraph& g, std::span<const NodeId> gen) {
    if (flags) return flags->keeps(g, gen, entry_keys->of_node);
    if (!constraint_colour) return moved_blocks(m, g).keeps(gen);
    for (std::size_t i = 0; i < constraint_colour->size(); ++i)
      if ((*constraint_colour)[i] != (*constraint_colour)[gen[i].index()]) return false;
    return true;
  }

  // The constraint part of leaf candidate `c` (its other blocks written),
  // against the best leaf so far, `result`.
  void write_blocks(LeafCandidate& c, const std::optional<LeafCandidate>& result, const Molecule& m,
                    const IncidenceGraph& g, const char* full_message, SearchWork* work) {
    if (constrained && constraint_colour) {
      c.constraint_ranks.reserve(c.rest.order.size());
      for (NodeId v : c.rest.order) c.constraint_ranks.push_back(entry_rank[v.index()]);
      return;
    }
    // The constraint blocks decide only between leaves whose other
    // blocks are equal: a leaf already behind the best needs none.
    const bool behind = result && [&] {
      if (auto o = c.compact <=> result->compact; o != 0) return o > 0;
      return std::lexicographical_compare_three_way(c.rest.key.entity_blocks.begin(), c.rest.key.entity_blocks.end(),
                                                    result->rest.key.entity_blocks.begin(),
                                                    result->rest.key.entity_blocks.end()) > 0;
    }();
    std::optional<std::vector<PositionedKey<ConstraintBlockPosition>>> blocks;
    if (constrained && !behind) {
      // The complete candidate's frame choices are needed only where a
      // stereo entity's constraints read its frame; else the moved keys
      // give the blocks.
      if (flags)
        blocks = flags->leaf_blocks(g, c.rest.order, entry_key_of, leaf_key_of, moved_keys);
      else
        blocks = moved_blocks(m, g).leaf_blocks(c.rest.order);
    }
    if (blocks) {
      c.rest.key.constraint_blocks = std::move(*blocks);
    } else if (constrained && !behind) {
      auto choice = complete_choice(m, g, c.rest.order, work);
      if (!choice) stop(full_message);
      c.rest.key.constraint_blocks = std::move(choice->blocks);
    }
  }
};

}  // namespace

namespace {

// The winner's full key, built once from the winning leaf `best`.
SearchOutcome winning(IncidenceGraph g, const ValueKeys& values, LeafCandidate best,
                      const SearchConstraints& constraints) {
  CanonicalCandidate winner;
  winner.key = topology_in_order(values, g, best);
  for (auto& b : best.rest.key.entity_blocks) winner.key.entity_blocks.push_back(std::move(b));
  winner.key.constraint_blocks = std::move(best.rest.key.constraint_blocks);
  winner.order = std::move(best.rest.order);
  if (constraints.constrained && constraints.constraint_colour)
    winner.key.constraint_blocks =
        reordered_constraint_blocks(constraints.entry_key_of, std::span<const std::uint32_t>(g.counts), winner.order);
  return SearchOutcome{std::move(g), std::move(winner)};
}

}  // namespace

Canonicalized<SearchOutcome> run_search(const Molecule& m, CanonicalizeLevel level, bool para_stereo, bool prune,
                                        const char* full_message, BranchOrder order_branches,
                                        std::span<const NodeId> fixed_leaf, SearchWork* work) {
  const bool constitution = level != CanonicalizeLevel::Topology;
  const bool structure = level >= CanonicalizeLevel::Structure;
  // The initial classes read every atom and bond form; fetching them now
  // overlaps their loads with building the incidence graph.
  prefetch_forms(m);
  IncidenceGraph g = m.incidence_graph(level);
  const LentScratch lent;
  SearchScratch& scratch = *lent;
  if (!pooled_class_keys_into(m, g, scratch.keys))
    return std::unexpected(MoleculeCanonicalizeError{MoleculeCanonicalizeError::Contradiction{}});
  const PooledClassKeys* const keys = &scratch.keys;
  rank_pooled_classes_into(*keys, scratch.classes);
  const InitialClasses& classes = scratch.classes;
  const bool full = level == CanonicalizeLevel::Full;
  SearchConstraints constraints;
  constraints.constrained = full && holds_constraints(m);
  std::optional<LeafCandidate> result;
  std::vector<std::uint64_t>& position = scratch.position;
  std::vector<std::uint64_t>& around = scratch.around;
  // Alike atoms hanging from one stereo site (none before the start is
  // known): a leaf is keyed with them settled.
  StereoTwins twins;
  std::vector<NodeId> settled_leaf;
  std::vector<NodeId> flag_leaf;
  const auto evaluate = [&](const ValueKeys& values, std::span<const NodeId> leaf, LeafCandidate& c) {
    leaf = twins.settled(m, g, leaf, settled_leaf, work);
    if (constraints.flags) leaf = constraints.flags->settled(leaf, flag_leaf, work);
    topology_compact(c, classes.node_classes, m, g, leaf, position, around);
    if (constitution) constitution_extend(c.rest, values, m, g, position);
    if (structure) structure_extend(c.rest, m, g, position);
    constraints.write_blocks(c, result, m, g, full_message, work);
  };
  if (!fixed_leaf.empty()) {
    // One leaf given: no start and no symmetries (the searches that gave it
    // met any contradiction of its entities).
    const ValueKeys values = value_keys_from(*keys, g, constitution);
    constraints.set_up(m, g);
    if (constraints.flags) constraints.flags->keep_twins_alike({}, {});
    LeafCandidate c;
    evaluate(values, fixed_leaf, c);
    return winning(std::move(g), values, std::move(c), constraints);
  }
  const AutomorphismAdapter adapter(g, classes);
  std::optional<OrderedPartition> start = start_partition(m, g, adapter, keys, classes, level, para_stereo);
  if (!start) return std::unexpected(MoleculeCanonicalizeError{MoleculeCanonicalizeError::Contradiction{}});
  ValueKeys values = value_keys_from(*keys, g, constitution);
  constraints.set_up(m, g);
  constraints.colour_start(m, g, *start);
  // Flag twins only where the search reads them alike.
  if (constraints.flags && constraints.flags->has_twins())
    constraints.flags->keep_twins_alike(start->cell_indices(g.graph.node_count()), constraints.start_colours);
  const bool constrained = constraints.constrained;
  std::optional<StereoVerifier> verifier;
  if (structure) {
    // Twins where the start's colours decide which symmetries keep the
    // constraints, at sites whose frame order no constraint reads.
    if (!constrained || constraints.exact) twins = stereo_twins(m, g, adapter, *start, constraints.start_colours, full);
    verifier = StereoVerifier::make(m, g, twins);
    if (!verifier) stop("structure descriptors established entity normalization");
  }
  std::optional<SearchWork> own_work;
  if (work == nullptr)
    work = &own_work.emplace(SearchWork::for_graph(adapter.node_count(), adapter.graph().edge_count()));
  // A check of a symmetry, and a leaf's constraint blocks, may read every
  // molecule constraint.
  const std::uint64_t constraint_units = constraints.constrained ? 64 * m.constraints().size() : 0;
  // Where the start's colours are exact, the symmetries the backend finds
  // keep the constraints.
  const bool blocks_checked = constrained && !constraints.exact;
  const auto keeps = [&](std::span<const NodeId> gen) {
    // A search past its budget ends at its next step: nothing more is kept.
    if (work->exceeded()) return false;
    work->add_units(gen.size() + constraint_units);
    return verifier->keeps(gen) && (!blocks_checked || constraints.keeps_blocks(m, g, gen));
  };
  const SearchOptions options{order_branches != nullptr ? order_branches : backend_canonical_branch_order, prune,
                              constraints.start_colours, g.first_node(EntityKind::AromaticSystem)};
  // What the search prunes by: at Topology and Constitution every
  // automorphism of the coloured graph, above them those that keep what the
  // level reads.
  // Without constraints to check, the configurations a map moves are
  // compared, as many as it moves.
  const auto prunes_by = [&](std::span<const NodeId> gen, std::span<const std::uint32_t> moved,
                             std::span<const std::uint32_t> image) {
    if (!structure) return true;
    if (blocks_checked || work->exceeded()) return keeps(gen);
    work->add_units(moved.size());
    return verifier->keeps_moved(moved, image);
  };
  // A group under which the leaves' keys stay alike: at Topology and
  // Constitution every automorphism of the coloured graph; above them, where
  // configurations or constraints are to be kept, only a group all of whose
  // generators keep them.
  const bool kept_by_all = !structure || (verifier->own.empty() && !blocks_checked);
  // The automorphisms found along the first path give the order where they
  // show every branch cell to be an orbit; else the backend is asked.
  const auto group_order = [&](const OrderedPartition& p,
                               const auto& order_shown_by_the_path) -> std::optional<double> {
    if (!prune || options.order_branches != backend_canonical_branch_order) return std::nullopt;
    if (kept_by_all) {
      if (const auto shown = order_shown_by_the_path(std::span<const std::uint32_t>())) return shown;
      return adapter.log10_group_order_by_components(p);
    }
    if (verifier->own.empty() && constraints.flags) {
      // Symmetries that fix every flag's atoms and their neighbours keep the
      // flags; where those alone show every branch alike, that is the order.
      if (const auto shown = order_shown_by_the_path(constraints.pinned(g))) return shown;
      // Else symmetries found along the path that keep every flag: where
      // they show every branch alike, the kept group is the whole group.
      // Each check reads the whole molecule, so only small graphs are asked
      // (the path may try a few maps per node).
      if (adapter.node_count() < kArmsFirstNodes) {
        std::vector<NodeId> dense(g.graph.node_count());
        const auto kept = [&](std::span<const std::uint32_t>, std::span<const std::uint32_t> image) {
          for (std::size_t v = 0; v < dense.size(); ++v)
            dense[v] = NodeId(v < image.size() ? image[v] : static_cast<std::uint32_t>(v));
          return keeps(std::span<const NodeId>(dense));
        };
        if (const auto shown = order_shown_by_the_path(std::span<const std::uint32_t>(), kept)) return shown;
      }
    }
    if (!constrained) {
      // Symmetries found along the path that keep every configuration: where
      // they show every branch alike, the kept group is the whole group.
      const auto kept = [&](std::span<const std::uint32_t> moved, std::span<const std::uint32_t> image) {
        return verifier->keeps_moved(moved, image);
      };
      if (const auto shown = order_shown_by_the_path(std::span<const std::uint32_t>(), kept)) return shown;
    }
    if (!twins.empty()) {
      // Twins told apart: swaps of twins, one site's at a time, are what
      // makes the backend slow on the whole graph.
      const ProjectedAutomorphismOutput a = adapter.automorphisms_for_partition(twins.split(p, adapter.node_count()));
      if (!std::ranges::all_of(a.generators, [&](const auto& gen) { return keeps(gen); })) return std::nullopt;
      return a.log10_group_order + twins.log10_swap_order();
    }
    // Components first: alike components, many of them, are what makes the
    // backend slow on the whole graph.
    if (const auto by_components = adapter.log10_kept_group_order_by_components(p, keeps)) return by_components;
    // Kept: where they show a symmetry the search must tell apart, the search
    // starts at this partition and asks for them again.
    const ProjectedAutomorphismOutput& a = adapter.kept_automorphisms_for_partition(p);
    if (!std::ranges::all_of(a.generators, [&](const auto& gen) { return keeps(gen); })) return std::nullopt;
    return a.log10_group_order;
  };
  const bool finished = search_partition(
      adapter, std::move(*start), options,
      [&](std::span<const NodeId> leaf, LeafCandidate& c) {
        work->add_units(constraint_units);
        evaluate(values, leaf, c);
      },
      prunes_by, group_order,
      [&, bounds = LeafBounds()](const OrderedPartition& p, const LeafCandidate& best) mutable {
        return prune && bounds.lose(p, best, classes.node_classes, m, !constitution);
      },
      result, *work);
  if (!finished)
    return std::unexpected(MoleculeCanonicalizeError{MoleculeCanonicalizeError::SearchBudget{work->limit()}});
  if (!result) stop("every finite partition has a discrete entity refinement");
  return winning(std::move(g), values, std::move(*result), constraints);
}

}  // namespace vesk::ir::detail
