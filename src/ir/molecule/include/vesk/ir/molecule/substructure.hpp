#pragma once
// Substructure matching: every occurrence of a pattern molecule in a host.
// An occurrence maps each pattern atom to a distinct host atom so that the
// host atom's fields refine the pattern atom's, every pattern bond lands on a
// host bond whose fields refine it, and every pattern relation (dative bond,
// aromatic system, multicenter bond, noncovalent bond) has a host relation
// over exactly the images of its participants whose form refines it. Each
// occurrence is reported as a MoleculeCorrespondence from pattern to host;
// symmetric patterns give one result per distinct atom mapping (a six-ring in
// itself gives twelve).
//
// The search runs on the atom-bond graphs; relations are checked per
// candidate by `verify_overlays`, which finds each host relation by a direct
// lookup of the mapped participants in the host's relation set.
//
// A pattern stereo atom (stereo bond) needs the host stereo atom on the image
// of its site (the first host stereo bond on the image of its site bond)
// whose ligand frame the mapped pattern ligands rearrange. A pattern
// configuration without a stereo kind accepts then; a kinded one needs a host
// configuration of the same kind whose coset, re-expressed in the mapped
// ligand order, the pattern's coset admits (mirror images are rejected).
//
// Pattern atom and bond constraints are checked against each host entity's
// effective value: the meet of its stored entry and the value the structure
// derives (valence, degrees, hydrogens, dative pairs, aromatic and
// multicenter valence, tetrahedral and cis/trans stereo flags, the bond
// aromatic flag, ring degree, ring valence, ring membership over the host's relevant cycles of up to 22
// atoms, enumerated only when a pattern carries a ring key); no meet means
// not satisfied. One table of answers per call makes the search's tests
// lookups.
//
// Refused with an error rather than ignored: the pattern's molecule-level
// constraints.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/graph/correspondence.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

// GraphAndOverlays searches the atom-bond graphs and checks relations per
// candidate; Incidence searches the constitution-level incidence graphs, so
// relations and member electron counts prune the search. Both report the
// same correspondences (each atom mapping once).
enum class SubstructureMatchAlgorithm : std::uint8_t { GraphAndOverlays, Incidence };

struct SubstructureSearchConfig {
  SubstructureMatchAlgorithm match_algorithm = SubstructureMatchAlgorithm::GraphAndOverlays;
  graph::SubgraphIsomorphismAlgorithm subgraph_isomorphism_algorithm;
};

struct SubstructureMatchError {
  enum class Kind : std::uint8_t {
    // The pattern's molecule-level constraint list is not empty.
    MoleculeScopeConstraints,
  };
  Kind kind;
  std::uint64_t count;
  std::string message() const;
  friend bool operator==(const SubstructureMatchError&, const SubstructureMatchError&) = default;
};

// `matches` of element, isotope mass, charge, implicit hydrogens, lone pairs,
// unpaired-electron count and multiplicity; constraint sets not compared.
bool atom_fields_match(const AtomForm& pattern, const AtomForm& host);
// `matches` of order, charge, unpaired-electron count and multiplicity.
bool bond_fields_match(const BondForm& pattern, const BondForm& host);

// The whole correspondence for a candidate atom mapping, or none when some
// pattern bond or relation has no matching host counterpart.
std::optional<MoleculeCorrespondence> verify_overlays(const Molecule& pattern, const Molecule& host,
                                                      const graph::Correspondence<AtomId>& atoms);

std::expected<std::vector<MoleculeCorrespondence>, SubstructureMatchError> substructure_matches(
    const Molecule& pattern, const Molecule& host, const SubstructureSearchConfig& config = {});

}  // namespace vesk::ir
