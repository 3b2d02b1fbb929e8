/*
 * Builds nested, comparable keys for constraints, each starting with a tag or a position so that
 * unlike constraints stay apart. entry_key wraps the key of one entity's constraint value, and
 * constraint_key builds a whole logical tree bottom-up, with node_key joining the finished child
 * keys. constraint_blocks collects these keys from a molecule, one block per entity family plus
 * one for its own constraint list. reordered_constraint_blocks assembles the family blocks again
 * from ready-made entry keys and a node order, so the two must keep the same layout. Several tags
 * are the variant indices of the constraint types, so moving an alternative changes the keys.
 */
#include "constraint_keys.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "form_keys.hpp"
#include "initial_classes.hpp"
#include "stereo_frames.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace {

using Key = CanonicalKeyValue;
using Keys = std::vector<CanonicalKeyValue>;

Key U(std::uint64_t n) { return Key::unsigned_(n); }

// The branches are tried in order at compile time: exact types first, then any type with
// `count()`, then any with `coset()`. A new payload type that has either method is caught by that
// probe before a later branch naming it is reached.
template <class T>
Key payload_key(const T& v) {
  if constexpr (std::is_same_v<T, NumForm>) {
    return num_form_key(v);
  } else if constexpr (std::is_same_v<T, BooleanForm>) {
    return boolean_form_key(v);
  } else if constexpr (std::is_same_v<T, RingMembershipForm>) {
    return ring_membership_form_key(v);
  } else if constexpr (requires { v.count(); }) {
    // Aromatic or multicenter valence: Undetermined, absent, present(n).
    const auto i = static_cast<std::uint16_t>(v.node().index());
    // Undetermined and absent both come without a count, so the index `i` is what tells them
    // apart.
    if (const NumForm* n = v.count()) return variant(i, {num_form_key(*n)});
    return variant(i);
  } else if constexpr (requires { v.coset(); }) {
    // A stereo flag: Undetermined, NotStereo, Stereo(coset).
    const auto i = static_cast<std::uint16_t>(v.index());
    if (const auto* c = v.coset()) return variant(i, {stereo_coset_key(*c)});
    return variant(i);
  } else if constexpr (std::is_same_v<T, LigandSymmetryForm>) {
    // The four stereo payloads carry the hand-numbered tags 0 to 3 here, because entry_key adds no
    // tag of its own around them. The numbers must stay distinct.
    return variant(0, {oriented_ligand_permutation_key(v.permutation), boolean_form_key(v.invariant)});
  } else if constexpr (std::is_same_v<T, FluxionalityForm>) {
    return variant(1, {permutation_key(v.permutation.permutation), boolean_form_key(v.active)});
  } else if constexpr (std::is_same_v<T, TopicityForm>) {
    return variant(
        2, {product({U(v.pair.first.index()), U(v.pair.second.index())}), topicity_relation_form_key(v.relation)});
  } else {
    // A payload type matched by none of the branches stops the build here instead of being keyed
    // as a stereogenicity.
    static_assert(std::is_same_v<T, StereogenicityForm>, "every constraint payload has a key");
    return variant(3, {stereogenicity_form_key(v)});
  }
}

// Variant(kind, [payload key]); a stereo entry's payload key is the whole
// variant of its own.
template <class Entry>
Key entry_key(const Entry& e) {
  return std::visit(
      [&](const auto& alt) -> Key {
        using P = std::remove_cvref_t<decltype(alt.value)>;
        if constexpr (std::is_same_v<P, LigandSymmetryForm> || std::is_same_v<P, FluxionalityForm> ||
                      std::is_same_v<P, TopicityForm> || std::is_same_v<P, StereogenicityForm>) {
          return payload_key(alt.value);
        } else {
          // The index separates entries whose payloads are alike. A NumForm literal 3 held by
          // alternative 2 gives variant(2, {variant(1, {3})}), while the same literal under
          // alternative 4 differs in the outer tag.
          return variant(static_cast<std::uint16_t>(e.node().index()), {payload_key(alt.value)});
        }
      },
      e.node());
}

template <class Id>
Key id_list(const std::vector<Id>& ids) {
  // The ids are written in their stored order, neither sorted nor stripped of repeats, so the same
  // ids listed in another order give another key.
  Keys k;
  k.reserve(ids.size());
  for (const auto& i : ids) k.push_back(U(i.index()));
  return Key::list(std::move(k));
}

template <class Id>
Key optional_list(const std::optional<std::vector<Id>>& ids) {
  // A missing list and an empty one stay distinct: the first is an empty option, the second an
  // option holding an empty list.
  if (!ids) return option_key(std::nullopt);
  return option_key(id_list(*ids));
}

Key molecule_constraint_key(const MoleculeConstraint& c) {
  using MC = MoleculeConstraint;
  const auto i = static_cast<std::uint16_t>(c.node().index());
  return std::visit(
      [&](const auto& v) -> Key {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, MC::ChargeSum>) {
          return variant(i, {optional_list(v.atoms), num_form_key(v.sum)});
        } else if constexpr (std::is_same_v<T, MC::UnpairedElectronCoupling>) {
          return variant(i, {optional_list(v.atoms), unpaired_electrons_form_key(v.unpaired_electrons)});
        } else if constexpr (std::is_same_v<T, MC::BondOrderSum>) {
          return variant(i, {optional_list(v.bonds), num_form_key(v.sum)});
        } else {
          // This branch takes every alternative not named above and keys its atom list alone. An
          // alternative that carries a further value needs its own branch, or that value is left
          // out of the key.
          return variant(i, {optional_list(v.atoms)});
        }
      },
      c.node());
}

template <class T>
Key operand_key(const T& v) {
  if constexpr (std::is_same_v<T, std::vector<AtomId>>) {
    return id_list(v);
  } else if constexpr (std::is_same_v<T, AtomIdPair>) {
    // The pair keeps its order, so (3, 1) and (1, 3) are different operands.
    return Key::list({U(v[0].index()), U(v[1].index())});
  } else if constexpr (std::is_same_v<T, AtomPredicatePair>) {
    return Key::list({entry_key(v[0]), entry_key(v[1])});
  } else if constexpr (std::is_same_v<T, AtomConstraintForm>) {
    return entry_key(v);
  } else {
    return U(v.index());  // one atom or bond id
  }
}

// The first variant index of each relation family: dative bonds 0..7,
// aromatic systems 8..12, multicenter bonds 13..17, noncovalent bonds
// 18..20, stereo atoms 21..25, stereo bonds 26..30.
constexpr std::array<std::size_t, 6> kFirstRelation{0, 8, 13, 18, 21, 26};
// Runs parallel to kFirstRelation: entry f is the (level, family) pair of the relations that start
// at kFirstRelation[f]. The pairs match those node_key gives the same families, and both arrays
// must change together when a relation is added.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 6> kRelationFamily{
    {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}}};

Key relational_constraint_key(const RelationalConstraint& r) {
  const auto& first = kFirstRelation;
  const auto& position = kRelationFamily;
  const std::size_t index = r.node().index();
  // Walks down from the last family to the one whose run holds the index. For index 10 it passes
  // 26, 21, 18 and 13 and stops at f = 1 (first 8), giving position (1, 1) and offset 2. It ends
  // at f = 0 at the latest, since no index is below 0.
  std::size_t f = 5;
  while (index < first[f]) --f;
  return std::visit(
      [&](const auto& v) -> Key {
        // The relation's place (level, family, offset) comes first, then the entity and its
        // operand, so keys are told apart by relation before any ids are looked at.
        return product({product({U(position[f].first), U(position[f].second), U(index - first[f])}),
                        Key::list({U(v.entity().index()), operand_key(v.operand())})});
      },
      r.node());
}

// Shares the outer tag 0 with stereo_scope_key. The (level, family) pair keeps the entity families
// apart, so each caller must pass a pair of its own.
Key entity_scope_key(std::uint16_t level, std::uint16_t family, std::uint64_t id, Key form) {
  return variant(0, {product({U(level), U(family)}), U(id), std::move(form)});
}

// Stereo entities sit at level 2 and carry their kind between the id and the form, so the same
// entry under two kinds gives two keys.
Key stereo_scope_key(std::uint16_t family, std::uint64_t id, StereoKind kind, Key form) {
  return variant(0, {product({U(2), U(family)}), U(id), unit_variant_key(kind.value()), std::move(form)});
}

Key sorted_set(Keys keys) {
  // Sorting brings equal keys next to each other, which std::unique needs to drop all repeats: [b,
  // a, b] becomes [a, b, b] and then [a, b].
  std::ranges::stable_sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return Key::list(std::move(keys));
}

// The key of one node once its children's keys are known.
Key node_key(const Constraint& c, Keys children) {
  using C = Constraint;
  // Leaves ignore `children`. And and Or take them as a set, so the order of their operands has no
  // effect, and the last branch, for Not, takes its one operand's key; `at` throws if
  // constraint_key supplied none.
  return std::visit(
      [&](const auto& v) -> Key {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, C::Atom>)
          return entity_scope_key(0, 0, v.id.index(), entry_key(v.form));
        else if constexpr (std::is_same_v<T, C::Bond>)
          return entity_scope_key(0, 1, v.id.index(), entry_key(v.form));
        else if constexpr (std::is_same_v<T, C::DativeBond>)
          return entity_scope_key(1, 0, v.id.index(), entry_key(v.form));
        else if constexpr (std::is_same_v<T, C::AromaticSystem>)
          return entity_scope_key(1, 1, v.id.index(), entry_key(v.form));
        else if constexpr (std::is_same_v<T, C::MulticenterBond>)
          return entity_scope_key(1, 2, v.id.index(), entry_key(v.form));
        else if constexpr (std::is_same_v<T, C::NoncovalentBond>)
          return entity_scope_key(1, 3, v.id.index(), entry_key(v.form));
        else if constexpr (std::is_same_v<T, C::StereoAtom>)
          return stereo_scope_key(0, v.id.index(), v.kind, entry_key(v.form));
        else if constexpr (std::is_same_v<T, C::StereoBond>)
          return stereo_scope_key(1, v.id.index(), v.kind, entry_key(v.form));
        else if constexpr (std::is_same_v<T, C::Relational>)
          return variant(1, {relational_constraint_key(v.constraint)});
        else if constexpr (std::is_same_v<T, C::Molecule>)
          return variant(2, {molecule_constraint_key(v.constraint)});
        else if constexpr (std::is_same_v<T, C::And>)
          return variant(3, {sorted_set(std::move(children))});
        else if constexpr (std::is_same_v<T, C::Or>)
          return variant(4, {sorted_set(std::move(children))});
        else
          return variant(5, {std::move(children.at(0))});
      },
      c.node());
}

// A null result sends constraint_key on to its test for Not; a node that passes neither test is
// keyed as a leaf.
const std::vector<Constraint>* kids_of(const Constraint& c) { return c.children(); }

template <class Set>
void family_block(std::vector<PositionedKey<ConstraintBlockPosition>>& out, EntityKind family, std::size_t count,
                  const auto& set_of) {
  // The pairs come out by ascending entity id and, within one entity, in set order, with no
  // sorting here. If entity 0 has no entries and entity 2 has a and b, the list is [(2, a), (2,
  // b)].
  Keys keys;
  for (std::size_t i = 0; i < count; ++i)
    for (const auto& e : static_cast<const Set&>(set_of(i)).entries()) keys.push_back(product({U(i), entry_key(e)}));
  if (keys.empty()) return;
  const auto p = family_position(family);
  out.push_back({ConstraintBlockPosition::entity(p.level, p.family), Key::list(std::move(keys))});
}

}  // namespace

CanonicalKeyValue constraint_key(const Constraint& root) {
  // Post order on an explicit stack: a node is keyed once its children are.
  struct Frame {
    // Points into the caller's tree, which must stay unchanged until the key is returned.
    const Constraint* c;
    // Index of the next child to visit. For a Not it serves as a visited mark: 0 before the
    // operand is pushed, above 0 after.
    std::size_t next = 0;
    // Keys of the children finished so far, in child order; node_key consumes them.
    Keys children;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, 0, {}});
  // For And(x, Not(y)) the frames finish in the order x, y, Not, And: x's key goes to And, y's to
  // Not, Not's to And, and And's key is returned. Depth costs heap memory in `stack`, not call
  // depth.
  while (true) {
    Frame& top = stack.back();
    const Constraint* child = nullptr;
    if (const auto* kids = kids_of(*top.c)) {
      // The index advances before the child is pushed, so the node resumes at the following child
      // when it is on top again.
      if (top.next < kids->size()) child = &(*kids)[top.next++];
    } else if (const auto* n = top.c->get_if<Constraint::Not>()) {
      if (top.next++ == 0) child = &*n->operand;
    }
    if (child) {
      // Pushing may move the frames and leave `top` dangling, so the loop restarts at once and
      // fetches it anew.
      stack.push_back({child, 0, {}});
      continue;
    }
    // The key must be built before the pop, which destroys the frame that `top` refers to.
    Key k = node_key(*top.c, std::move(top.children));
    stack.pop_back();
    // An empty stack means that the node just keyed was the root.
    if (stack.empty()) return k;
    stack.back().children.push_back(std::move(k));
  }
}

template <class Set>
std::vector<CanonicalKeyValue> constraint_entry_keys(const Set& constraints) {
  // The keys carry no entity id. In this shape, one vector per node, they can be passed to
  // reordered_constraint_blocks, which adds the positions.
  Keys keys;
  for (const auto& e : constraints.entries()) keys.push_back(entry_key(e));
  return keys;
}

// The template's body is visible in this source alone, so other sources can link just the set
// types listed here. A new constraint set needs its own line.
template Keys constraint_entry_keys(const AtomConstraintsForm&);
template Keys constraint_entry_keys(const BondConstraintsForm&);
template Keys constraint_entry_keys(const DativeBondConstraintsForm&);
template Keys constraint_entry_keys(const AromaticSystemConstraintsForm&);
template Keys constraint_entry_keys(const MulticenterBondConstraintsForm&);
template Keys constraint_entry_keys(const NoncovalentBondConstraintsForm&);
template Keys constraint_entry_keys(const StereoAtomConstraintsForm&);
template Keys constraint_entry_keys(const StereoBondConstraintsForm&);

std::vector<PositionedKey<ConstraintBlockPosition>> constraint_blocks(const Molecule& m) {
  std::vector<PositionedKey<ConstraintBlockPosition>> out;
  // The explicit `const auto&` return type hands out the stored set; with a plain `auto` the
  // lambda would copy it for every entity.
  family_block<AtomConstraintsForm>(out, EntityKind::Atom, m.atom_count(),
                                    [&](std::size_t i) -> const auto& { return m.atom_forms()[i].constraints; });
  family_block<BondConstraintsForm>(out, EntityKind::Bond, m.bond_count(),
                                    [&](std::size_t i) -> const auto& { return m.bond_forms()[i].constraints; });
  family_block<DativeBondConstraintsForm>(
      out, EntityKind::DativeBond, m.dative_bond_count(),
      [&](std::size_t i) -> const auto& { return m.dative_bonds().forms()[i].constraints; });
  family_block<AromaticSystemConstraintsForm>(
      out, EntityKind::AromaticSystem, m.aromatic_system_count(),
      [&](std::size_t i) -> const auto& { return m.aromatic_systems().forms()[i].constraints; });
  family_block<MulticenterBondConstraintsForm>(
      out, EntityKind::MulticenterBond, m.multicenter_bond_count(),
      [&](std::size_t i) -> const auto& { return m.multicenter_bonds().forms()[i].constraints; });
  family_block<NoncovalentBondConstraintsForm>(
      out, EntityKind::NoncovalentBond, m.noncovalent_bond_count(),
      [&](std::size_t i) -> const auto& { return m.noncovalent_bonds().forms()[i].constraints; });
  family_block<StereoAtomConstraintsForm>(
      out, EntityKind::StereoAtom, m.stereo_atom_count(),
      [&](std::size_t i) -> const auto& { return m.stereo_atoms().forms()[i].constraints; });
  family_block<StereoBondConstraintsForm>(
      out, EntityKind::StereoBond, m.stereo_bond_count(),
      [&](std::size_t i) -> const auto& { return m.stereo_bonds().forms()[i].constraints; });
  if (!m.constraints().empty()) {
    Keys keys;
    // Each listed constraint is keyed as a whole tree, and sorted_set then removes any influence
    // of the order in which the list was written.
    for (const auto& c : m.constraints().entries()) keys.push_back(constraint_key(c));
    out.push_back({ConstraintBlockPosition::molecule(), sorted_set(std::move(keys))});
  }
  return out;
}

std::vector<PositionedKey<ConstraintBlockPosition>> reordered_constraint_blocks(
    std::span<const std::vector<CanonicalKeyValue>* const> entry_keys, std::span<const std::uint32_t> family_counts,
    std::span<const NodeId> order) {
  // The first node of every family (families are runs of node numbers).
  constexpr std::size_t kFamilies = 8;
  const std::size_t families = std::min(family_counts.size(), kFamilies);
  // Running sums of the counts: family f owns the nodes from first[f] up to, but not including,
  // first[f + 1]. Counts 4, 3, 0 give 0, 4, 7, 7, so node 5 belongs to family 1 and the empty
  // family 2 holds no node.
  std::array<std::uint64_t, kFamilies + 1> first{};
  for (std::size_t f = 0; f < families; ++f) first[f + 1] = first[f] + family_counts[f];
  // Every node holding entries, in `order`, with its family and its position
  // among the family's nodes there; each family's entries counted, so that
  // every block is one list written in place.
  struct Held {
    std::uint32_t family;
    std::uint32_t position;
    // Borrowed from the caller's `entry_keys`, so those vectors must outlive the call's work.
    const std::vector<CanonicalKeyValue>* keys;
  };
  boost::container::small_vector<Held, 128> held;
  std::array<std::uint32_t, kFamilies> positions{};
  std::array<std::size_t, kFamilies> entries{};
  std::size_t total = 0;
  for (NodeId v : order) {
    std::size_t f = 0;
    while (f < families && v.index() >= first[f + 1]) ++f;
    // Nodes numbered past the last family have no block and take no position.
    if (f == families) continue;
    // Counted before the skips below, so a node without entries still uses up its position.
    // Otherwise later entries would carry ids different from those constraint_blocks writes.
    const std::uint32_t position = positions[f]++;
    // A node beyond the end of `entry_keys` counts as having no entries. A slot that does exist is
    // dereferenced, so it must not be null.
    if (v.index() >= entry_keys.size()) continue;
    const std::vector<CanonicalKeyValue>* keys = entry_keys[v.index()];
    if (keys->empty()) continue;
    held.push_back({static_cast<std::uint32_t>(f), position, keys});
    entries[f] += keys->size();
    total += keys->size();
  }
  std::vector<PositionedKey<ConstraintBlockPosition>> out;
  if (total == 0) return out;
  out.reserve(static_cast<std::size_t>(std::ranges::count_if(entries, [](std::size_t e) { return e != 0; })));
  // Every entry's pair and every family's list in one block.
  CanonicalKeyBlock block(total + families, total, 2 * total);
  for (std::size_t f = 0; f < families; ++f) {
    if (entries[f] == 0) continue;
    // The family's nodes in `order`, their entries one after another: the
    // entry's pair is (the node's position within its family, the entry).
    std::size_t at = 0, entry = 0;
    // The callback ignores its argument and moves the cursor (`at`, `entry`) on by one entry per
    // call, so it relies on being called entries[f] times; one more call would run past `held`.
    // With held nodes atom (2 keys), bond (1), atom (1), family 0 yields both keys of the first,
    // skips the bond, then yields the last.
    CanonicalKeyValue list = block.list_of_pairs(entries[f], [&](std::size_t) {
      // Skip nodes of other families and nodes whose entries are used up.
      while (held[at].family != f || entry == held[at].keys->size()) {
        ++at;
        entry = 0;
      }
      const Held& h = held[at];
      // The pair type is spelled out so that it holds a reference to the stored key and not a
      // copy.
      return std::pair<std::uint64_t, const CanonicalKeyValue&>(h.position, (*h.keys)[entry++]);
    });
    // The run number is cast straight to EntityKind, so the node families must be numbered in the
    // order of that enum.
    const auto p = family_position(static_cast<EntityKind>(f));
    out.push_back({ConstraintBlockPosition::entity(p.level, p.family), std::move(list)});
  }
  return out;
}

}  // namespace vesk::ir
