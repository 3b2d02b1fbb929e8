#pragma once
// Relational constraints in documents: a single-key map whose key names the
// relation and whose value is the pair [subject operand], the subject a
// reference to a dative bond, aromatic system, multicenter bond,
// noncovalent bond, stereo atom or stereo bond, the operand an atom ref, a
// vector of atom refs, a bond ref, an atom-constraint map, or (for the two
// ends of a noncovalent bond) a pair of atom refs or of atom-constraint maps:
//
//   {:dative-bond-donors [0 [3 4]]}   {:stereo-bond-site [:sb1 7]}
//   {:aromatic-system-any-atom [0 {:degree 3}]}   {:noncovalent-bond-ends [2 [5 9]]}
//
// References stay as written (index, keyword or, for subjects and bonds, a
// structural map accepted on input only). Atom lists keep their order and
// repeats. The position of a key in `RELATIONAL_KEYS` is its variant number.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/notation/atom_constraint.hpp"
#include "vesk/notation/refs.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

// The 31 keys in variant order.
inline constexpr std::array<std::string_view, 31> RELATIONAL_KEYS = {
    "dative-bond-donors",
    "dative-bond-donor",
    "dative-bond-contains-all-donors",
    "dative-bond-all-donors",
    "dative-bond-any-donor",
    "dative-bond-acceptor",
    "dative-bond-acceptor-satisfies",
    "dative-bond-parallels",
    "aromatic-system-atoms",
    "aromatic-system-contains",
    "aromatic-system-contains-all",
    "aromatic-system-all-atoms",
    "aromatic-system-any-atom",
    "multicenter-bond-atoms",
    "multicenter-bond-contains",
    "multicenter-bond-contains-all",
    "multicenter-bond-all-atoms",
    "multicenter-bond-any-atom",
    "noncovalent-bond-ends",
    "noncovalent-bond-contains",
    "noncovalent-bond-ends-satisfy",
    "stereo-atom-site",
    "stereo-atom-contains",
    "stereo-atom-ligands",
    "stereo-atom-all-ligands",
    "stereo-atom-any-ligand",
    "stereo-bond-site",
    "stereo-bond-contains",
    "stereo-bond-ligands",
    "stereo-bond-all-ligands",
    "stereo-bond-any-ligand",
};

// The variant number of a key (exact bytes), or none.
std::optional<std::size_t> relational_key_index(std::string_view key);

// Operand shapes.
using AtomRefList = std::vector<AtomRef>;             // atoms
using AtomPredicate = Box<AtomConstraintDsl>;         // predicate, in its own heap cell
using AtomRefEnds = std::array<AtomRef, 2>;           // ends
using AtomPredicates = std::array<AtomPredicate, 2>;  // predicates

// One relation: variant number I, the subject and the operand.
template <std::size_t I, class Subject, class Operand>
struct RelationalDsl {
  static constexpr std::size_t index = I;
  using SubjectType = Subject;
  using OperandType = Operand;
  Subject subject;
  Operand operand;
  friend bool operator==(const RelationalDsl&, const RelationalDsl&) = default;
};

class RelationalConstraintDsl {
 public:
  using DativeBondDonors = RelationalDsl<0, DativeBondRef, AtomRefList>;
  using DativeBondDonor = RelationalDsl<1, DativeBondRef, AtomRef>;
  using DativeBondContainsAllDonors = RelationalDsl<2, DativeBondRef, AtomRefList>;
  using DativeBondAllDonors = RelationalDsl<3, DativeBondRef, AtomPredicate>;
  using DativeBondAnyDonor = RelationalDsl<4, DativeBondRef, AtomPredicate>;
  using DativeBondAcceptor = RelationalDsl<5, DativeBondRef, AtomRef>;
  using DativeBondAcceptorSatisfies = RelationalDsl<6, DativeBondRef, AtomPredicate>;
  using DativeBondParallels = RelationalDsl<7, DativeBondRef, BondRef>;
  using AromaticSystemAtoms = RelationalDsl<8, AromaticSystemRef, AtomRefList>;
  using AromaticSystemContains = RelationalDsl<9, AromaticSystemRef, AtomRef>;
  using AromaticSystemContainsAll = RelationalDsl<10, AromaticSystemRef, AtomRefList>;
  using AromaticSystemAllAtoms = RelationalDsl<11, AromaticSystemRef, AtomPredicate>;
  using AromaticSystemAnyAtom = RelationalDsl<12, AromaticSystemRef, AtomPredicate>;
  using MulticenterBondAtoms = RelationalDsl<13, MulticenterBondRef, AtomRefList>;
  using MulticenterBondContains = RelationalDsl<14, MulticenterBondRef, AtomRef>;
  using MulticenterBondContainsAll = RelationalDsl<15, MulticenterBondRef, AtomRefList>;
  using MulticenterBondAllAtoms = RelationalDsl<16, MulticenterBondRef, AtomPredicate>;
  using MulticenterBondAnyAtom = RelationalDsl<17, MulticenterBondRef, AtomPredicate>;
  using NoncovalentBondEnds = RelationalDsl<18, NoncovalentBondRef, AtomRefEnds>;
  using NoncovalentBondContains = RelationalDsl<19, NoncovalentBondRef, AtomRef>;
  using NoncovalentBondEndsSatisfy = RelationalDsl<20, NoncovalentBondRef, AtomPredicates>;
  using StereoAtomSite = RelationalDsl<21, StereoAtomRef, AtomRef>;
  using StereoAtomContains = RelationalDsl<22, StereoAtomRef, AtomRef>;
  using StereoAtomLigands = RelationalDsl<23, StereoAtomRef, AtomRefList>;
  using StereoAtomAllLigands = RelationalDsl<24, StereoAtomRef, AtomPredicate>;
  using StereoAtomAnyLigand = RelationalDsl<25, StereoAtomRef, AtomPredicate>;
  using StereoBondSite = RelationalDsl<26, StereoBondRef, BondRef>;
  using StereoBondContains = RelationalDsl<27, StereoBondRef, AtomRef>;
  using StereoBondLigands = RelationalDsl<28, StereoBondRef, AtomRefList>;
  using StereoBondAllLigands = RelationalDsl<29, StereoBondRef, AtomPredicate>;
  using StereoBondAnyLigand = RelationalDsl<30, StereoBondRef, AtomPredicate>;

  using Node =
      std::variant<DativeBondDonors, DativeBondDonor, DativeBondContainsAllDonors, DativeBondAllDonors,
                   DativeBondAnyDonor, DativeBondAcceptor, DativeBondAcceptorSatisfies, DativeBondParallels,
                   AromaticSystemAtoms, AromaticSystemContains, AromaticSystemContainsAll, AromaticSystemAllAtoms,
                   AromaticSystemAnyAtom, MulticenterBondAtoms, MulticenterBondContains, MulticenterBondContainsAll,
                   MulticenterBondAllAtoms, MulticenterBondAnyAtom, NoncovalentBondEnds, NoncovalentBondContains,
                   NoncovalentBondEndsSatisfy, StereoAtomSite, StereoAtomContains, StereoAtomLigands,
                   StereoAtomAllLigands, StereoAtomAnyLigand, StereoBondSite, StereoBondContains, StereoBondLigands,
                   StereoBondAllLigands, StereoBondAnyLigand>;
  static_assert(std::variant_size_v<Node> == RELATIONAL_KEYS.size(), "one variant per key");
  Node node;

  template <class A>
    requires std::is_constructible_v<Node, A&&> && (!std::is_same_v<std::remove_cvref_t<A>, RelationalConstraintDsl>)
  RelationalConstraintDsl(A&& alt) : node(std::forward<A>(alt)) {}  // NOLINT: a variant converts to its union

  std::string_view key() const { return RELATIONAL_KEYS[node.index()]; }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&node);
  }
  friend bool operator==(const RelationalConstraintDsl&, const RelationalConstraintDsl&) = default;
};

// The tree reader's parts: the variant named by `key` from the entry's value
// (an unknown key fails with UnknownField at relational-constraint); the two
// elements of a pair (TypeMismatch "2-element vector" at [key], or Custom
// "{key}: expected 2 elements, got {n}"); a vector of atom refs
// (TypeMismatch "vector of atom refs" at [key]); the two atom constraints of
// noncovalent-bond-ends-satisfy.
std::expected<RelationalConstraintDsl, edn::DeError> parse_payload(std::string_view key, const edn::Edn& value);
std::expected<std::pair<const edn::Edn*, const edn::Edn*>, edn::DeError> parse_pair(const edn::Edn& value,
                                                                                    std::string_view key);
std::expected<AtomRefList, edn::DeError> parse_atom_refs(const edn::Edn& value, std::string_view key);
std::expected<AtomPredicates, edn::DeError> parse_atom_constraint_pair(const edn::Edn& value);

// The stream form: the reader stands just after the key keyword, `key` being
// one of RELATIONAL_KEYS (anything else stops the call); reads the pair up to
// and including its `]`.
std::expected<RelationalConstraintDsl, edn::EdnError> read_relational_constraint_dsl(edn::EdnStreamDeserializer& reader,
                                                                                     std::string_view key);
std::expected<AtomRefEnds, edn::EdnError> read_atom_ref_pair(edn::EdnStreamDeserializer& reader);
std::expected<AtomPredicates, edn::EdnError> read_atom_constraint_pair(edn::EdnStreamDeserializer& reader);

}  // namespace vesk::notation

namespace vesk::edn {

template <>
struct FromEdn<notation::RelationalConstraintDsl> {
  static std::expected<notation::RelationalConstraintDsl, DeError> from_edn(const Edn& v);
};
// A structural subject or bond is never written (the reference writer stops).
template <>
struct ToEdn<notation::RelationalConstraintDsl> {
  static Edn to_edn(const notation::RelationalConstraintDsl& v);
};

}  // namespace vesk::edn
