#pragma once
// Rewriting at a match: one firing of a reaction on a host.
//
// apply_at_canonical(reaction, host, match, deltas) turns the reaction's
// normalised deltas into one edit batch for the host through the match (an
// lhs-to-host correspondence), runs the batch as one transaction on an editor
// over the host, builds the product and relates host and product. The host
// and the match are not changed; every failure leaves nothing behind.
//
// The steps, in order (the first failure ends the call):
//   1. Stereo deltas of matched stereo entities are re-expressed in the host
//      entity's ligand frame: the permutation between the lhs frame (mapped
//      into the host) and the host frame acts on a changed configuration, on
//      a removed form and on the old and new entries of a constraint change
//      alike. A host frame that does not rearrange the mapped lhs frame, or a
//      permutation a configuration or entry cannot take, is
//      StereoFrameMismatch. A frame of more than six ligands (kindless) needs
//      no permutation where both list it alike; otherwise its topicity pairs
//      move to the host positions of their ligands, stereogenicity entries
//      and undetermined configurations stay, and anything else is a mismatch.
//   2. Deltas become edits: field changes set only the changed field against
//      the host's current value (unpaired electrons component by component;
//      member electron counts carried into the host's member order);
//      constraint changes replace the host's current entry of the key;
//      removals of atoms and bonds go to one topology removal; relation
//      removals name the host entity as it is stored (participants and form),
//      so a pattern less specific than the host still removes it.
//   3. Every host entity touching a deleted host atom must be removed too,
//      else DanglingEdge (checked bonds, dative bonds, aromatic systems,
//      multicenter bonds, noncovalent bonds, stereo atoms, stereo bonds).
//   4-6. Created atoms (bonds) are created in ascending reaction id, whatever
//      the order of their deltas; the batch runs: created atoms, created
//      bonds, relation additions, field and constraint edits, molecule
//      constraint edits, relation removals, the topology removal.
//   7. A refused transaction is TransactionFailed; a product breaking a
//      structural uniqueness rule (parallel bonds, two stereo atoms on one
//      site, …) is StructuralConflict, any other integrity failure
//      InternalInvariant.
//   8. Surviving host atoms keep their order and are followed by the created
//      ones; the host-to-product correspondence is induced from the atoms.
//
// The caller answers for the reaction-wide conditions (valid stereo domains,
// integrity of the deltas, the dangling condition in the lhs) and for the
// deltas being in normal form.

#include <expected>

#include "vesk/ir/constraints/error.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

// One firing of a reaction: the whole host it was applied to, the whole
// product, and per family the partial bijection from host ids to product ids
// (a removed entity has no image, a created one no preimage).
struct ReactionDerivation {
  Molecule lhs;
  Molecule rhs;
  MoleculeCorrespondence comap;

  friend bool operator==(const ReactionDerivation&, const ReactionDerivation&) = default;
};

// Rewrites `host` at `match` with `deltas` (the reaction's normalised deltas,
// taken over).
std::expected<ReactionDerivation, ApplyError> apply_at_canonical(const Reaction& reaction, const Molecule& host,
                                                                 const MoleculeCorrespondence& match, Deltas deltas);

}  // namespace vesk::ir
