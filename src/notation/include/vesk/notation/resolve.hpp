#pragma once
// Resolving references to ids and naming ids as references.
//
// `resolve(ref, names)` binds a reference to the id of the entity it names
// in a name-resolution context (namespace.hpp), or fails with InvalidRef,
// "invalid {family} ref: {value}", the family word being atom, bond,
// dative-bond, aromatic-system, multicenter-bond, noncovalent-bond,
// stereo-atom or stereo-bond:
//   index n      n below the family's count (compared on 64 bits); value n
//   keyword k    k names an entity of the family; value k
//   structural   the participants resolved first, in written order (their
//                own errors returned unchanged), then looked up; value the
//                atom ids as written, "[0 5]" (dative bonds: the donors), or
//                "site " and the site id for stereo atoms and stereo bonds.
//
// `denote(id, metadata)` gives the reference a writer uses: the keyword the
// metadata holds for the entity (reaction metadata: delta keywords first),
// else the index. It never gives a structural reference.

#include <expected>
#include <span>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/metadata.hpp"
#include "vesk/notation/namespace.hpp"
#include "vesk/notation/refs.hpp"

namespace vesk::notation {

std::expected<AtomId, ParseError> resolve(const AtomRef& ref, const Namespace& names);
std::expected<BondId, ParseError> resolve(const BondRef& ref, const Namespace& names);
std::expected<DativeBondId, ParseError> resolve(const DativeBondRef& ref, const Namespace& names);
std::expected<AromaticSystemId, ParseError> resolve(const AromaticSystemRef& ref, const Namespace& names);
std::expected<MulticenterBondId, ParseError> resolve(const MulticenterBondRef& ref, const Namespace& names);
std::expected<NoncovalentBondId, ParseError> resolve(const NoncovalentBondRef& ref, const Namespace& names);
std::expected<StereoAtomId, ParseError> resolve(const StereoAtomRef& ref, const Namespace& names);
std::expected<StereoBondId, ParseError> resolve(const StereoBondRef& ref, const Namespace& names);

// The atom ids in written order, or the first error.
std::expected<std::vector<AtomId>, ParseError> resolve_atom_refs(std::span<const AtomRef> refs, const Namespace& names);
// Each ligand's atom resolved and its kind kept, in written order.
std::expected<std::vector<graph::StereoLigand>, ParseError> resolve_ligands(std::span<const StereoLigandRef> ligands,
                                                                            const Namespace& names);

AtomRef denote(AtomId id, const MoleculeMetadata& metadata);
BondRef denote(BondId id, const MoleculeMetadata& metadata);
DativeBondRef denote(DativeBondId id, const MoleculeMetadata& metadata);
AromaticSystemRef denote(AromaticSystemId id, const MoleculeMetadata& metadata);
MulticenterBondRef denote(MulticenterBondId id, const MoleculeMetadata& metadata);
NoncovalentBondRef denote(NoncovalentBondId id, const MoleculeMetadata& metadata);
StereoAtomRef denote(StereoAtomId id, const MoleculeMetadata& metadata);
StereoBondRef denote(StereoBondId id, const MoleculeMetadata& metadata);

AtomRef denote(AtomId id, const ReactionMetadata& metadata);
BondRef denote(BondId id, const ReactionMetadata& metadata);
DativeBondRef denote(DativeBondId id, const ReactionMetadata& metadata);
AromaticSystemRef denote(AromaticSystemId id, const ReactionMetadata& metadata);
MulticenterBondRef denote(MulticenterBondId id, const ReactionMetadata& metadata);
NoncovalentBondRef denote(NoncovalentBondId id, const ReactionMetadata& metadata);
StereoAtomRef denote(StereoAtomId id, const ReactionMetadata& metadata);
StereoBondRef denote(StereoBondId id, const ReactionMetadata& metadata);

}  // namespace vesk::notation
