#pragma once
// Initial classes: the key of every node (entity) and edge (incidence) of an
// incidence graph, from what it is regardless of its id, and the dense
// colours ranked from those keys. Also the inherent-field records of atoms
// and bonds, the entity class and incidence keys, and the entries of a
// molecule.

#include <compare>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/forms/entity_span.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"

namespace vesk::ir {

class Molecule;
struct AtomForm;
struct BondForm;

// The family position of an entity family (atoms (0, 0) … stereo bonds (2, 1)).
EntityBlockPosition family_position(EntityKind f);

// The key of one incidence-graph node (Entity) or edge (Incidence). Every
// Entity key is less than every Incidence key; Entity keys order by level,
// family, then key.
struct InitialClassKey {
  struct Entity {
    std::uint16_t level = 0;
    std::uint16_t family = 0;
    CanonicalKeyValue key;
    friend bool operator==(const Entity&, const Entity&) = default;
    friend std::strong_ordering operator<=>(const Entity&, const Entity&) = default;
  };
  struct Incidence {
    CanonicalKeyValue key;
    friend bool operator==(const Incidence&, const Incidence&) = default;
    friend std::strong_ordering operator<=>(const Incidence&, const Incidence&) = default;
  };
  using Variant = std::variant<Entity, Incidence>;
  enum class Kind : std::uint8_t { Entity, Incidence };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant value;
  Kind kind() const { return static_cast<Kind>(value.index()); }
  friend bool operator==(const InitialClassKey&, const InitialClassKey&) = default;
  friend std::strong_ordering operator<=>(const InitialClassKey&, const InitialClassKey&) = default;
};

// Dense colours: the ranks of the keys among the distinct keys of both lists.
struct InitialClasses {
  std::vector<std::uint32_t> node_classes;
  std::vector<std::uint32_t> edge_classes;
};

using InherentFields = std::vector<PositionedKey<FieldPosition>>;

// element, isotope mass, charge, implicit hydrogens, lone pairs and unpaired
// electrons at positions 0 to 5, each of its normal form.
Normalized<InherentFields> atom_inherent_fields(const AtomForm& f);
// order, charge and unpaired electrons (count, multiplicity) at positions 1 to 3.
Normalized<InherentFields> bond_inherent_fields(const BondForm& f);

// The id-independent key of one entity form, each field of its normal form:
// atoms and bonds the Product of their inherent fields; dative bonds the
// order at position 2; aromatic systems and multicenter bonds the charge and
// unpaired electrons at positions 2 and 3; noncovalent bonds the option key
// of the kind at position 1; stereo entities the option key of the
// configuration's kind at position 2.
Normalized<CanonicalKeyValue> entity_form_class_key(const AtomForm& f);
Normalized<CanonicalKeyValue> entity_form_class_key(const BondForm& f);
Normalized<CanonicalKeyValue> entity_form_class_key(const DativeBondForm& f);
Normalized<CanonicalKeyValue> entity_form_class_key(const AromaticSystemForm& f);
Normalized<CanonicalKeyValue> entity_form_class_key(const MulticenterBondForm& f);
Normalized<CanonicalKeyValue> entity_form_class_key(const NoncovalentBondForm& f);
Normalized<CanonicalKeyValue> entity_form_class_key(const StereoAtomForm& f);
Normalized<CanonicalKeyValue> entity_form_class_key(const StereoBondForm& f);

// The Entity key of one entity from its id-independent fields, normalised.
Normalized<InitialClassKey> entity_class_key(const Molecule& m, EntityKind family, std::uint32_t index);
// The key of one incidence label (its role, and a member's normalised count).
Normalized<CanonicalKeyValue> incidence_key(const incidence::Incidence& label);
// The union-frame state of a count, each side normalised: Tagged(0, [kept]),
// Tagged(1, [right only]), Tagged(2, [left only]) or Tagged(3, [left, right]).
Normalized<CanonicalKeyValue> num_span_key(const EntitySpan<NumForm>& span);
// The key of a member edge of an aromatic system (or of a multicenter bond)
// in a reaction span: Variant(3 (4), [span key of its count]).
Normalized<CanonicalKeyValue> member_span_incidence_key(EntityKind family, const EntitySpan<NumForm>& count);

struct InitialClassKeys {
  std::vector<InitialClassKey> nodes;
  std::vector<InitialClassKey> edges;
};
Normalized<InitialClassKeys> initial_class_keys(const Molecule& m, const IncidenceGraph& g);
InitialClasses rank_initial_classes(std::span<const InitialClassKey> nodes, std::span<const InitialClassKey> edges);

// The initial class keys of a molecule's incidence graph, each built once: a
// pool of keys, and per node and per edge the index of its key there. Atoms
// and bonds with the same inherent fields share one key, and so do the
// labels of one role and member labels with one count; other entities get a
// key each, so equal keys may sit at more than one index. `ranks` holds the
// dense rank of every pool entry among the pool's distinct keys (every entry
// is named by a node or an edge). Atoms and bonds whose fields are all
// literal, undetermined or one-sided ranges are grouped and ranked by a
// compact integer code of those fields, ordered as their keys; their keys
// come from a per-thread table of the codes met lately.
struct PooledClassKeys {
  std::vector<InitialClassKey> pool;
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> edges;
  std::vector<std::uint32_t> ranks;
  // The length of a run of edges from the first that all name one entry
  // (the bonds' ends, where they come first): ranked as one.
  std::size_t alike_edges = 0;
  const InitialClassKey& node(std::size_t i) const { return pool[nodes[i]]; }
};
Normalized<PooledClassKeys> pooled_class_keys(const Molecule& m, const IncidenceGraph& g);
// The same written over `out`, whose storage it reuses.
Normalized<void> pooled_class_keys_into(const Molecule& m, const IncidenceGraph& g, PooledClassKeys& out);
// The dense colours of the pooled keys: those `rank_initial_classes` gives
// over every node's and edge's key.
InitialClasses rank_pooled_classes(const PooledClassKeys& k);
void rank_pooled_classes_into(const PooledClassKeys& k, InitialClasses& out);
// Per reference, the dense rank of the key it names among the distinct keys
// the references name. `known` may give, for the first entries of the pool,
// ranks that order their Entity keys as the keys do (a PooledClassKeys'
// `ranks`); those keys are then compared by rank.
std::vector<std::uint32_t> rank_references(std::span<const InitialClassKey* const> pool,
                                           std::span<const std::uint32_t> refs,
                                           std::span<const std::uint32_t> known = {});

// The entry lists the molecule is built from (ids as positions).
MoleculeEntries molecule_entries(const Molecule& m);

}  // namespace vesk::ir
