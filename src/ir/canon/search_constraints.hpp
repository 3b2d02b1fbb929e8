#pragma once
// What a Full search reads of a molecule's constraints: the entry keys of the
// entities' constraint sets, pooled per distinct set, with the colours and
// ranks read off them; and the tetrahedral and cis/trans flags among the
// constraints, moved into the frames of a renumbering without renumbering
// the molecule.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "constraint_keys.hpp"
#include "leaf_keys.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

// The entry keys of every entity's constraint set, family by family in
// incidence-node order, built once per distinct set: entities whose sets are
// equal (most atoms of a molecule read from text carry the same one) share
// one list. `distinct[0]` is the empty list. The lists are held by this
// thread's cache of entry keys (or by `own`), which keeps them while the
// molecule is searched.
struct PooledEntryKeys {
  std::vector<const Keys*> distinct;
  std::vector<std::uint32_t> of_node;      // per incidence node: its list in `distinct`
  std::vector<std::unique_ptr<Keys>> own;  // lists the cache could not hold (seldom any)

  std::vector<const Keys*> pointers() const {
    std::vector<const Keys*> out;
    out.reserve(of_node.size());
    for (std::uint32_t k : of_node) out.push_back(distinct[k]);
    return out;
  }
};

// The pooled entry keys of every entity of `m`.
PooledEntryKeys pooled_entry_keys(const Molecule& m);

// Per incidence node, a colour of its entity's constraint keys, where every
// constraint reads alike whatever the numbering (FlagFrames::reads_alike):
// automorphisms that keep these colours keep the constraint blocks, and only
// they do. The colours only tell entities apart, so the index of the entity's
// pooled list serves: entities share a list exactly where their constraint
// sets are equal.
std::vector<std::uint32_t> constraint_colours(const PooledEntryKeys& entries, const IncidenceGraph& g);

// Per incidence node, a rank of its entity's entry list such that, between
// two orders of the nodes, the constraint blocks compare as the sequences of
// ranks in those orders do, where every entity keeps its list whatever the
// numbering. A family's block lists (position, entry) for every entry, entity
// after entity, so lists at one position compare entry by entry; where one is
// a proper prefix of the other, the order with the shorter list goes on to an
// entry of a later position (the family has as many entries in either order,
// so one is left), and a later position compares greater: the longer list
// ranks first.
std::vector<std::uint32_t> entry_list_ranks(const PooledEntryKeys& entries, std::size_t node_count);

// What the constraints tell of every entity before the search, read alike in
// every numbering: per incidence node of the Full graph, a colour ranking
// (1) its entity's constraint entries, an entry that names frame positions
// (a flag with a coset, a ligand symmetry, fluxionality, topicity,
// stereogenicity) by its kind alone, the lists ranked as their constraint
// blocks compare (see entry_list_ranks), then (2) the molecule constraints
// naming the entity: one that names the entity alone by its key with the
// entity's id blanked, one that names others too by a mark only. Ids and frame
// positions never enter, so a renumbered molecule gives its entities the
// colours they had.
//
// The colours are `exact` where keeping them keeps the constraint blocks: no
// entry names frame positions, no stereo entity has constraints, and every
// molecule constraint names one atom, bond or relation (or none), with no
// frame positions and no relational leaf.
struct ConstraintColours {
  std::vector<std::uint32_t> colour;
  bool exact = true;
  // Whether every entity node has one colour.
  bool uniform = true;
};

ConstraintColours constraint_start_colours(const Molecule& m, const IncidenceGraph& g, const PooledEntryKeys& entries);

// The parts of those colours, shared with the reaction-span search.
//
// The entry keys of a constraint set (`keys`, in set order) as read in every
// numbering: an entry naming frame positions by its kind alone, clearing
// `exact`.
template <class Set>
Keys entries_read_alike(const Set& set, const Keys& keys, bool& exact);
// What constraint `c` says of the entities it names, as (entity, key) pairs
// appended to `out`, `side` leading every key; whether it names at most one
// entity and reads nothing of it but its id.
bool constraint_said(const Constraint& c, std::uint16_t side, std::vector<std::pair<Entity, Key>>& out);
// The same pairs by incidence node of `g` (entities outside it left out).
std::vector<std::pair<std::uint32_t, Key>> nodes_said(const IncidenceGraph& g,
                                                      std::vector<std::pair<Entity, Key>> said);
// Per node the dense rank of (its base rank, the sorted list of what is said
// of it); `exact` left to the caller.
ConstraintColours ranked_colours(std::span<const std::uint64_t> base, std::vector<std::pair<std::uint32_t, Key>> said);

// Constraints that a renumbering changes only through the tetrahedral flags
// of atoms and the cis/trans flags of bonds (the frames of these flags are
// fixed by atom ids), with no molecule constraints and no constraints on
// stereo entities: no stereo frame then has a choice that the constraint
// blocks see. An entity's constraints after a renumbering are its own with
// its flag moved into the new frame and the form normalised again, and the
// constraint blocks follow from them without renumbering the molecule.
class FlagFrames {
 public:
  // Reads each distinct constraint set of `entries` (the molecule's) once.
  static std::optional<FlagFrames> make(const Molecule& m, const PooledEntryKeys& entries);

  // Per incidence node, `colours` (equal exactly where the entities'
  // constraint sets are) with every flagged atom, every flagged bond and its two ends, and
  // every neighbour of those atoms given a colour of its own: a symmetry
  // keeping these colours moves no atom a flag reads, so it keeps every flag,
  // and it keeps every other constraint set.
  std::vector<std::uint32_t> pinned_colours(std::vector<std::uint32_t> colours) const;

  // Whether every constraint reads alike whatever the numbering: no flag
  // either (and, as for all these, no molecule constraints, no entry naming
  // ids or frame positions, no constraints on stereo entities).
  bool reads_alike() const { return !flagged_; }

  // Whether atom or bond node `node` (atoms first, then bonds) has a flag.
  bool flagged(std::size_t node) const { return node < flag_of_.size() && flag_of_[node]; }

  // Whether the distinct neighbours of atom `a` other than `partner` keep
  // their order under renumbering `r` (a flag framed by them then reads as
  // before); false where that is not told cheaply.
  bool frame_kept(std::uint32_t a, std::uint32_t partner, const graph::Remapping& r) const;

  // The flag of atom `a` or bond `b` restated in the frame of renumbering
  // `r`; none where it reads as before (the frame keeps its order, or is not
  // one the flag restates).
  std::optional<StereoCoset> moved_atom_flag(std::uint32_t a, const graph::Remapping& r) const;
  std::optional<StereoCoset> moved_bond_flag(std::uint32_t b, const graph::Remapping& r) const;

  // Whether a symmetry (on the incidence nodes of `g`, numbered family by
  // family) keeps the constraint blocks: every entity's moved constraints
  // are those of its image. `set_of` numbers the atoms' and bonds'
  // constraint sets (atoms, then bonds), alike exactly where they are equal.
  bool keeps(const IncidenceGraph& g, std::span<const NodeId> gen, std::span<const std::uint32_t> set_of) const;

  // Whether some flagged centre has twins: two pendant neighbours alike in
  // every respect (atom and bond forms, no flag), as the two hydrogens of a
  // CH2 written as atoms. Swapping them is a symmetry of the molecule that
  // inverts that centre's flag alone, so the two flags are one molecule.
  bool has_twins() const { return !twins_.empty(); }

  // Keeps the twins that the search reads alike: in one cell of its start
  // (`cell_of`, per incidence node), atoms and bonds, and of one colour in
  // `colours` where given. Empty `cell_of`: none kept.
  void keep_twins_alike(std::span<const std::uint32_t> cell_of, std::span<const std::uint32_t> colours);

  // `leaf` (an order of the incidence nodes) with every flagged centre's
  // twins, and their bonds, in the arrangement whose flag reads least
  // there, the arrangement given first where both read alike: the order of
  // the leaf that a product of twin swaps maps it to. Each centre's choice is
  // its own, so many such centres cost one leaf rather than one per
  // combination. Its work is added to `work` where given. Returns `leaf` itself where
  // nothing moves, else `out`.
  std::span<const NodeId> settled(std::span<const NodeId> leaf, std::vector<NodeId>& out, SearchWork* work) const;

  // The constraint blocks of the molecule renumbered into a leaf order, from
  // the entry keys of every node; none when a moved form has no normal form.
  // `moved` holds the entry lists of moved flags and is written over from
  // leaf to leaf (it only grows, so the lists keep their room).
  std::optional<std::vector<PositionedKey<ConstraintBlockPosition>>> leaf_blocks(
      const IncidenceGraph& g, std::span<const NodeId> order, std::span<const Keys* const> entry_keys,
      std::vector<const Keys*>& scratch, std::vector<Keys>& moved) const;

 private:
  // A flag's frame holds four ligands: a centre's distinct neighbours
  // ascending by id, its implicit ligand last where it has three; a double
  // bond's ends (the smaller id first), each with its other neighbours
  // ascending and its implicit ligand second where it has one. A
  // renumbering's move of a flag is told by the frame's permutation: the
  // old position of every ligand of the new frame, two bits each.
  static constexpr std::uint64_t kImplicit = std::uint64_t{1} << 32;
  static constexpr std::uint32_t kIdentity = 0b11'10'01'00;

  // The distinct neighbours of `a` other than `partner`, ascending by `id_of`,
  // into `out` from `at`; how many, or more than `room` where they do not fit.
  template <class IdOf>
  std::size_t side(std::uint32_t a, std::uint32_t partner, IdOf&& id_of, std::uint64_t* out, std::size_t room) const;

  // The permutation taking frame `from` to frame `onto` (the same ligands),
  // packed; none where they are not.
  static std::optional<std::uint32_t> packed_image(const std::array<std::uint64_t, 4>& from,
                                                   const std::array<std::uint64_t, 4>& onto);

  std::optional<std::uint32_t> atom_frame_image(std::uint32_t a, const graph::Remapping& r) const;

  std::optional<std::uint32_t> bond_frame_image(std::uint32_t x, std::uint32_t y, const graph::Remapping& r) const;

  // A literal coset moved by a frame permutation depends on nothing else:
  // each is worked out once per thread (by `move`) and kept.
  template <class Move>
  static std::optional<StereoCoset> moved_coset(StereoKind kind, const StereoCoset& own,
                                                std::optional<std::uint32_t> image, Move&& move);

  // `fresh()` for a flag, kept per thread for each literal coset (each caller
  // its own table) once it has a value; called afresh for other cosets.
  template <class Flag, class Fresh>
  static auto once_per_literal_coset(const Flag& flag, const Fresh& fresh) -> decltype(fresh());

  // The entry key of a flag entry holding a literal coset, or none where the
  // entry is undetermined (and dropped), worked out once per thread; `fresh`
  // where it has no normal form.
  template <class Set, class Flag>
  static std::optional<std::optional<Key>> flag_entry_key(const Flag& flag);

  // A flag entry normalised, or none where it is undetermined (and dropped),
  // worked out once per thread for a literal coset; `fresh` where it has no
  // normal form.
  template <class Set, class Flag>
  static std::optional<std::optional<typename Set::Entry>> normal_flag_entry(const Flag& flag);

  // Whether `own` (normal) with its `Flag` entry replaced by `flag` reads,
  // once normalised, as `to`. Normalising a set normalises each entry and
  // drops the undetermined ones; the other entries are normal already and
  // stay as they are, so only the flag's entry is normalised.
  template <class Set, class Flag>
  static bool moved_reads_as(const Set& own, const Flag& flag, const Set& to);

  // The entry keys of `own` (keyed as `keys`) with its `Flag` entry replaced
  // by `flag` normalised, written into `slot` or, for a set of that entry
  // alone and a literal coset, kept per thread; none when `flag` has no
  // normal form. An entry keeps its place: entries are ordered by kind.
  template <class Set, class Flag>
  static const Keys* moved_entry_keys(const Set& own, const Keys& keys, const Flag& flag, Keys& slot);

  // The least key of a flag moved by `r` (its own where it reads as
  // before), none where it has no normal form; an undetermined flag keys
  // below every other.
  std::optional<std::optional<Key>> moved_atom_flag_key(std::uint32_t a, const graph::Remapping& r) const;

  // A flagged centre with twins: the twins' atoms and their bonds to it.
  struct Twins {
    std::uint32_t centre = 0;
    std::uint32_t first = 0, second = 0;
    std::uint32_t first_bond = 0, second_bond = 0;
  };

  const Molecule* m_ = nullptr;
  std::vector<Twins> twins_;
  std::vector<std::uint32_t> twins_at_;  // per atom: 1 + its entry in twins_, 0 for none
  std::vector<bool> flag_of_;
  std::vector<std::uint32_t> flagged_nodes_;  // the nodes with a flag, ascending (atoms, then bonds)
  bool flagged_ = false;
};

}  // namespace vesk::ir::detail
