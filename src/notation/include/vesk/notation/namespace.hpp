#pragma once
// Name resolution while a document is built.
//
// `Namespace` is what reference resolution (resolve.hpp) needs of a context:
// the number of entities of each family registered so far, the keyword
// lookup, the participant lookups of structural references and the atom
// aliases. `MoleculeContext` offers it for a molecule document (and for a
// reaction span and a reaction's left-hand side); a reaction's context offers
// it over its left-hand context and a continuation of it.
//
// `MoleculeContext` numbers each family densely from 0 in registration order
// and registers every entity under its keyword (in the metadata being built)
// and its participants:
//   bonds, noncovalent bonds   (smaller atom id, larger atom id)
//   dative bonds               (set of donors, acceptor)
//   aromatic systems,          set of member atoms
//   multicenter bonds
//   stereo atoms, stereo bonds (site, ligand multiset)
// so neither the order of the atoms nor repeated donors or members matter to
// a lookup; repeated ligands count. A second entity registered under an equal
// key replaces the first in the table: a lookup finds the one registered
// last. The keyword is recorded first: an entity whose keyword is refused is
// not registered, and the context stays as it was. A keyword names one
// entity across all families and never equals an alias name.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/metadata.hpp"

namespace vesk::notation {

class Namespace {
 public:
  // The number of entities of `family` registered so far.
  virtual std::size_t count(ir::EntityKind family) const = 0;
  // The entity that `keyword` names, of any family.
  virtual std::optional<ir::Entity> entity(std::string_view keyword) const = 0;
  // The entity of `family` that `keyword` names, or none (also when the
  // keyword names an entity of another family).
  virtual std::optional<ir::Entity> entity_of(ir::EntityKind family, std::string_view keyword) const;
  // Whether the keyword names an entity of any family (alias names are not
  // keywords).
  virtual bool contains_keyword(std::string_view keyword) const = 0;

  virtual std::optional<BondId> find_bond_by_participants(AtomId a, AtomId b) const = 0;
  virtual std::optional<NoncovalentBondId> find_noncovalent_bond_by_participants(AtomId a, AtomId b) const = 0;
  virtual std::optional<DativeBondId> find_dative_bond_by_participants(std::span<const AtomId> donors,
                                                                       AtomId acceptor) const = 0;
  virtual std::optional<AromaticSystemId> find_aromatic_system_by_participants(std::span<const AtomId> atoms) const = 0;
  virtual std::optional<MulticenterBondId> find_multicenter_bond_by_participants(
      std::span<const AtomId> atoms) const = 0;
  virtual std::optional<StereoAtomId> find_stereo_atom_by_participants(
      AtomId site, std::span<const graph::StereoLigand> ligands) const = 0;
  virtual std::optional<StereoBondId> find_stereo_bond_by_participants(
      BondId site, std::span<const graph::StereoLigand> ligands) const = 0;

  // The atom value of an alias name, or null.
  virtual const AtomDsl* atom_alias(std::string_view name) const = 0;

 protected:
  Namespace() = default;
  Namespace(const Namespace&) = default;
  Namespace& operator=(const Namespace&) = default;
  ~Namespace() = default;
};

// The ligands sorted ascending (atom id, then kind Atom, ImplicitHydrogen,
// LonePair); repeats stay side by side.
std::vector<graph::StereoLigand> ligand_multiset(std::span<const graph::StereoLigand> ligands);

// A metadata failure as the notation's error: DuplicateKeyword keeps its
// name ("duplicate keyword: k"); the others become InvalidValue: "atom-aliases
// must be bijective: two names map to the same atom" (the name is dropped),
// "metadata entity is out of range: {}", "metadata entity is not introduced
// by an add delta: {}", "invalid keyword name: {}" (the name quoted).
ParseError metadata_parse_error(const MetadataError& error);

class MoleculeContext final : public Namespace {
 public:
  MoleculeContext() = default;
  MoleculeContext(const MoleculeContext&) = default;
  MoleculeContext(MoleculeContext&&) noexcept = default;
  MoleculeContext& operator=(const MoleculeContext&) = default;
  MoleculeContext& operator=(MoleculeContext&&) noexcept = default;
  ~MoleculeContext() = default;

  // Registration: the keyword (a name without colon) first, then the
  // participants; returns the new id.
  std::expected<AtomId, ParseError> register_atom(std::optional<std::string> keyword);
  std::expected<BondId, ParseError> register_bond(std::optional<std::string> keyword, AtomId a, AtomId b);
  std::expected<DativeBondId, ParseError> register_dative_bond(std::optional<std::string> keyword,
                                                               std::span<const AtomId> donors, AtomId acceptor);
  std::expected<AromaticSystemId, ParseError> register_aromatic_system(std::optional<std::string> keyword,
                                                                       std::span<const AtomId> atoms);
  std::expected<MulticenterBondId, ParseError> register_multicenter_bond(std::optional<std::string> keyword,
                                                                         std::span<const AtomId> atoms);
  std::expected<NoncovalentBondId, ParseError> register_noncovalent_bond(std::optional<std::string> keyword, AtomId a,
                                                                         AtomId b);
  std::expected<StereoAtomId, ParseError> register_stereo_atom(std::optional<std::string> keyword, AtomId site,
                                                               std::span<const graph::StereoLigand> ligands);
  std::expected<StereoBondId, ParseError> register_stereo_bond(std::optional<std::string> keyword, BondId site,
                                                               std::span<const graph::StereoLigand> ligands);
  // Room for `bonds` bonds and `noncovalent` noncovalent bonds.
  void reserve(std::size_t bonds, std::size_t noncovalent) {
    bonds_.reserve(bonds);
    noncovalent_bonds_.reserve(noncovalent);
  }
  // Records an atom alias in the metadata.
  std::expected<void, ParseError> add_atom_alias(std::string name, AtomDsl atom);

  std::size_t count(ir::EntityKind family) const override { return counts_[static_cast<std::size_t>(family)]; }
  std::optional<ir::Entity> entity(std::string_view keyword) const override { return metadata_.entity(keyword); }
  bool contains_keyword(std::string_view keyword) const override { return metadata_.entity(keyword).has_value(); }
  std::optional<BondId> find_bond_by_participants(AtomId a, AtomId b) const override;
  std::optional<NoncovalentBondId> find_noncovalent_bond_by_participants(AtomId a, AtomId b) const override;
  std::optional<DativeBondId> find_dative_bond_by_participants(std::span<const AtomId> donors,
                                                               AtomId acceptor) const override;
  std::optional<AromaticSystemId> find_aromatic_system_by_participants(std::span<const AtomId> atoms) const override;
  std::optional<MulticenterBondId> find_multicenter_bond_by_participants(std::span<const AtomId> atoms) const override;
  std::optional<StereoAtomId> find_stereo_atom_by_participants(
      AtomId site, std::span<const graph::StereoLigand> ligands) const override;
  std::optional<StereoBondId> find_stereo_bond_by_participants(
      BondId site, std::span<const graph::StereoLigand> ligands) const override;
  const AtomDsl* atom_alias(std::string_view name) const override { return metadata_.atom_alias(name); }

  const MoleculeMetadata& metadata() const { return metadata_; }

  // A new context whose counts are this context's and whose tables and
  // metadata are empty; this context is unchanged.
  MoleculeContext continuation() const;
  // The metadata built; the tables and counts are discarded.
  MoleculeMetadata into_metadata() && { return std::move(metadata_); }

 private:
  struct KeyHash {
    std::size_t operator()(const std::vector<std::uint64_t>& key) const noexcept;
  };
  // Pair keys to ids: open addressing with linear probing over one flat
  // array (no allocation per entry).
  class PairTable {
   public:
    // Room for `n` entries without regrowing.
    void reserve(std::size_t n);
    void insert_or_assign(std::uint64_t key, std::uint32_t value);
    const std::uint32_t* find(std::uint64_t key) const;

   private:
    struct Slot {
      std::uint64_t key = 0;
      std::uint32_t value = 0;
      bool used = false;
    };
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
  };
  using ListTable = std::unordered_map<std::vector<std::uint64_t>, std::uint32_t, KeyHash>;

  // Steps shared by every family: the keyword, then the next id.
  std::expected<std::uint32_t, ParseError> name_next(ir::EntityKind family, std::optional<std::string> keyword);

  std::size_t counts_[ir::entity_kind_count] = {};
  PairTable bonds_;
  ListTable dative_bonds_;
  ListTable aromatic_systems_;
  ListTable multicenter_bonds_;
  PairTable noncovalent_bonds_;
  ListTable stereo_atoms_;
  ListTable stereo_bonds_;
  MoleculeMetadata metadata_;
};

}  // namespace vesk::notation
