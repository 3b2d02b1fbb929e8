#pragma once
// One delta of a reaction document as read, nothing resolved.
//
//   {:atom {:add "O"}}   {:atom {:add [:n "N"]}}   {:bond {:add [0 :n :single]}}
//   {:atom {:remove 2}}  {:bond {:modify [{:atoms [0 1]} "2"]}}
//   {:constraint {:add {:atom [0 {:valence 4}]}}}
//
// A delta is a one-key map from the kind keyword (`:atom`, `:bond`,
// `:dative-bond`, `:aromatic-system`, `:multicenter-bond`,
// `:noncovalent-bond`, `:stereo-atom`, `:stereo-bond`, `:constraint`) to a
// one-key map from the operation (`:add`, `:remove`, `:modify`; constraints
// only add and remove) to its payload:
//   add      an entry as the molecule document writes it (molecule_doc.hpp)
//   remove   a reference of the family (refs.hpp)
//   modify   [reference "update string"], the string in the family's update
//            grammar, parsed as it is read
//   constraint add and remove: one constraint tree.
// Kind and operation names are compared as whole keyword texts. Failures
// (EdnError): "unknown reaction delta :{name}", "unknown {kind} delta op
// :{name}", "{kind} :modify expects [ref dsl]", "{kind} delta must have
// exactly one key" and "delta must have exactly one key" (each followed by
// where the map goes on, as "(another key at byte {n})"), and the update
// grammar's failure as "{kind}-update: {message}"; the entry, reference and
// constraint readers report their own texts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesk/edn/error.hpp"
#include "vesk/ir/entity/all.hpp"
#include "vesk/notation/constraint.hpp"
#include "vesk/notation/molecule_input.hpp"
#include "vesk/notation/refs.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

// An entity added: its entry as written.
template <class Entry>
struct AddInput {
  Entry entry;
  friend bool operator==(const AddInput&, const AddInput&) = default;
};
// An lhs entity removed.
template <class Ref>
struct RemoveInput {
  Ref target;
  friend bool operator==(const RemoveInput&, const RemoveInput&) = default;
};
// An lhs entity changed by an update.
template <class Ref, class Update>
struct ModifyInput {
  Ref target;
  Update update;
  friend bool operator==(const ModifyInput&, const ModifyInput&) = default;
};
// A molecule constraint added or removed.
struct AddConstraintInput {
  ConstraintDsl tree;
  friend bool operator==(const AddConstraintInput&, const AddConstraintInput&) = default;
};
struct RemoveConstraintInput {
  ConstraintDsl tree;
  friend bool operator==(const RemoveConstraintInput&, const RemoveConstraintInput&) = default;
};

struct DeltaInput {
  using AddAtom = AddInput<AtomEntryInput>;
  using RemoveAtom = RemoveInput<AtomRef>;
  using ModifyAtom = ModifyInput<AtomRef, ir::AtomUpdate>;
  using AddBond = AddInput<BondEntryInput>;
  using RemoveBond = RemoveInput<BondRef>;
  using ModifyBond = ModifyInput<BondRef, ir::BondUpdate>;
  using AddDativeBond = AddInput<DativeBondEntryInput>;
  using RemoveDativeBond = RemoveInput<DativeBondRef>;
  using ModifyDativeBond = ModifyInput<DativeBondRef, ir::DativeBondUpdate>;
  using AddAromaticSystem = AddInput<AromaticSystemEntryInput>;
  using RemoveAromaticSystem = RemoveInput<AromaticSystemRef>;
  using ModifyAromaticSystem = ModifyInput<AromaticSystemRef, ir::AromaticSystemUpdate>;
  using AddMulticenterBond = AddInput<MulticenterBondEntryInput>;
  using RemoveMulticenterBond = RemoveInput<MulticenterBondRef>;
  using ModifyMulticenterBond = ModifyInput<MulticenterBondRef, ir::MulticenterBondUpdate>;
  using AddNoncovalentBond = AddInput<NoncovalentBondEntryInput>;
  using RemoveNoncovalentBond = RemoveInput<NoncovalentBondRef>;
  using ModifyNoncovalentBond = ModifyInput<NoncovalentBondRef, ir::NoncovalentBondUpdate>;
  using AddStereoAtom = AddInput<StereoAtomEntryInput>;
  using RemoveStereoAtom = RemoveInput<StereoAtomRef>;
  using ModifyStereoAtom = ModifyInput<StereoAtomRef, ir::StereoAtomUpdate>;
  using AddStereoBond = AddInput<StereoBondEntryInput>;
  using RemoveStereoBond = RemoveInput<StereoBondRef>;
  using ModifyStereoBond = ModifyInput<StereoBondRef, ir::StereoBondUpdate>;
  using AddConstraint = AddConstraintInput;
  using RemoveConstraint = RemoveConstraintInput;

  using Variant =
      std::variant<AddAtom, RemoveAtom, ModifyAtom, AddBond, RemoveBond, ModifyBond, AddDativeBond, RemoveDativeBond,
                   ModifyDativeBond, AddAromaticSystem, RemoveAromaticSystem, ModifyAromaticSystem, AddMulticenterBond,
                   RemoveMulticenterBond, ModifyMulticenterBond, AddNoncovalentBond, RemoveNoncovalentBond,
                   ModifyNoncovalentBond, AddStereoAtom, RemoveStereoAtom, ModifyStereoAtom, AddStereoBond,
                   RemoveStereoBond, ModifyStereoBond, AddConstraint, RemoveConstraint>;
  enum class Kind : std::uint8_t {
    AddAtom,
    RemoveAtom,
    ModifyAtom,
    AddBond,
    RemoveBond,
    ModifyBond,
    AddDativeBond,
    RemoveDativeBond,
    ModifyDativeBond,
    AddAromaticSystem,
    RemoveAromaticSystem,
    ModifyAromaticSystem,
    AddMulticenterBond,
    RemoveMulticenterBond,
    ModifyMulticenterBond,
    AddNoncovalentBond,
    RemoveNoncovalentBond,
    ModifyNoncovalentBond,
    AddStereoAtom,
    RemoveStereoAtom,
    ModifyStereoAtom,
    AddStereoBond,
    RemoveStereoBond,
    ModifyStereoBond,
    AddConstraint,
    RemoveConstraint
  };
  static_assert(std::variant_size_v<Variant> == 26, "Kind names every alternative of Variant");

  Variant delta;
  // The byte where the delta map starts in the text it was read from (0 for
  // a delta made in code); not part of the value.
  std::size_t at = 0;

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  DeltaInput(T&& v) : delta(std::forward<T>(v)) {}  // NOLINT: a variant converts to its union

  Kind kind() const { return static_cast<Kind>(delta.index()); }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&delta);
  }

  friend bool operator==(const DeltaInput& a, const DeltaInput& b) { return a.delta == b.delta; }
};

// One delta map; the reader is left after its closing `}`. `depth`: the EDN
// collections open around the delta map (2 inside a reaction document's
// `:deltas`), so that constraint trees are bounded as the EDN reader bounds
// nesting.
std::expected<DeltaInput, edn::EdnError> read_delta_input(edn::EdnStreamDeserializer& reader, std::size_t depth = 0);

}  // namespace vesk::notation
