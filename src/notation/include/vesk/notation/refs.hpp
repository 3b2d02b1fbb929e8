#pragma once
// Entity references of the documents: one type per entity family, each an
// index (the entity's position in its family, 0 to 2^63 - 1), a keyword (the
// name an entry declared with :id) or, for the seven families other than
// atoms and on input only, a structural map naming the entity by its
// participants:
//
//   BondRef, NoncovalentBondRef              {:atoms [a b]}
//   AromaticSystemRef, MulticenterBondRef    {:atoms [...]}
//   DativeBondRef                            {:donors [...] :acceptor a}
//   StereoAtomRef                            {:site a :ligands [...]}
//   StereoBondRef                            {:site bond :ligands [...]}
//
// Value readers (`from_edn`, failing with DeError) keep a keyword's name
// without its namespace, ignore keys outside the family's table, and look at
// the keys in a fixed order; stream readers (`read_*_ref`, failing with
// EdnError) keep the keyword's whole text, refuse other keys, take keys in
// text order (a repeated key replaces the earlier value) and check required
// keys after the closing brace. Both refuse negative integers and structural
// maps carrying :attrs or :id. A reference owns all it holds.
//
// A reference read by a stream reader remembers the byte where it starts in
// the text (`at`), so that a reference that names nothing can say where it
// stands; the place is not part of the value (equality ignores it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/graph/stereo_ligand.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

struct RefIndex {
  std::size_t value;
  friend bool operator==(const RefIndex&, const RefIndex&) = default;
};
struct RefKeyword {
  std::string text;
  friend bool operator==(const RefKeyword&, const RefKeyword&) = default;
};

// `at` of a reference that was not read from text.
inline constexpr std::size_t ref_place_unknown = static_cast<std::size_t>(-1);

class AtomRef {
 public:
  using Node = std::variant<RefIndex, RefKeyword>;
  Node node;
  std::size_t at = ref_place_unknown;

  static AtomRef index(std::size_t i) { return {RefIndex{i}}; }
  static AtomRef keyword(std::string text) { return {RefKeyword{std::move(text)}}; }
  const RefIndex* as_index() const { return std::get_if<RefIndex>(&node); }
  const RefKeyword* as_keyword() const { return std::get_if<RefKeyword>(&node); }
  friend bool operator==(const AtomRef& a, const AtomRef& b) { return a.node == b.node; }
};

struct StereoLigandRef {
  AtomRef atom;
  graph::StereoLigandKind kind = graph::StereoLigandKind::Atom;
  friend bool operator==(const StereoLigandRef&, const StereoLigandRef&) = default;
};

// A reference of a family with a structural form; `Traits` names the family
// and its participants.
template <class Traits>
class StructuralRef {
 public:
  using Structural = typename Traits::Structural;
  using Node = std::variant<RefIndex, RefKeyword, Structural>;
  Node node;
  std::size_t at = ref_place_unknown;

  static StructuralRef index(std::size_t i) { return {RefIndex{i}}; }
  static StructuralRef keyword(std::string text) { return {RefKeyword{std::move(text)}}; }
  static StructuralRef structural(Structural s) { return {std::move(s)}; }
  const RefIndex* as_index() const { return std::get_if<RefIndex>(&node); }
  const RefKeyword* as_keyword() const { return std::get_if<RefKeyword>(&node); }
  const Structural* as_structural() const { return std::get_if<Structural>(&node); }
  friend bool operator==(const StructuralRef& a, const StructuralRef& b) { return a.node == b.node; }
};

struct PairStructural {
  std::array<AtomRef, 2> atoms;
  friend bool operator==(const PairStructural&, const PairStructural&) = default;
};
struct ListStructural {
  std::vector<AtomRef> atoms;
  friend bool operator==(const ListStructural&, const ListStructural&) = default;
};
struct DativeStructural {
  std::vector<AtomRef> donors;
  AtomRef acceptor;
  friend bool operator==(const DativeStructural&, const DativeStructural&) = default;
};

// Family word, structural context name and kind-mismatch expectation.
#define VESK_REF_TRAITS(Name, S, word)                                                        \
  struct Name {                                                                               \
    using Structural = S;                                                                     \
    static constexpr std::string_view family = word;                                          \
    static constexpr std::string_view context = word " structural ref";                       \
    static constexpr const char* expectation = word " ref (int, keyword, or structural map)"; \
  }
VESK_REF_TRAITS(BondRefTraits, PairStructural, "bond");
VESK_REF_TRAITS(NoncovalentBondRefTraits, PairStructural, "noncovalent-bond");
VESK_REF_TRAITS(AromaticSystemRefTraits, ListStructural, "aromatic-system");
VESK_REF_TRAITS(MulticenterBondRefTraits, ListStructural, "multicenter-bond");
VESK_REF_TRAITS(DativeBondRefTraits, DativeStructural, "dative-bond");

using BondRef = StructuralRef<BondRefTraits>;
using NoncovalentBondRef = StructuralRef<NoncovalentBondRefTraits>;
using AromaticSystemRef = StructuralRef<AromaticSystemRefTraits>;
using MulticenterBondRef = StructuralRef<MulticenterBondRefTraits>;
using DativeBondRef = StructuralRef<DativeBondRefTraits>;

struct StereoAtomStructural {
  AtomRef site;
  std::vector<StereoLigandRef> ligands;
  friend bool operator==(const StereoAtomStructural&, const StereoAtomStructural&) = default;
};
struct StereoBondStructural {
  BondRef site;
  std::vector<StereoLigandRef> ligands;
  friend bool operator==(const StereoBondStructural&, const StereoBondStructural&) = default;
};
VESK_REF_TRAITS(StereoAtomRefTraits, StereoAtomStructural, "stereo-atom");
VESK_REF_TRAITS(StereoBondRefTraits, StereoBondStructural, "stereo-bond");
#undef VESK_REF_TRAITS

using StereoAtomRef = StructuralRef<StereoAtomRefTraits>;
using StereoBondRef = StructuralRef<StereoBondRefTraits>;

// --- Value readers ----------------------------------------------------------

std::expected<AtomRef, edn::DeError> parse_atom_ref(const edn::Edn& value);
template <class Traits>
std::expected<StructuralRef<Traits>, edn::DeError> parse_ref(const edn::Edn& value);

std::expected<graph::StereoLigandKind, edn::DeError> stereo_ligand_kind(std::string_view tag);
std::expected<StereoLigandRef, edn::DeError> parse_stereo_ligand(const edn::Edn& value);
std::expected<DativeStructural, edn::DeError> parse_dative_structural(const edn::EdnMap& map);
std::expected<StereoAtomStructural, edn::DeError> parse_stereo_atom_structural(const edn::EdnMap& map);
std::expected<StereoBondStructural, edn::DeError> parse_stereo_bond_structural(const edn::EdnMap& map);

// The `:atoms` helpers of the entry and reference readers.
// The atom refs of the required key `:atoms` (a vector), in written order.
std::expected<std::vector<AtomRef>, edn::DeError> atoms_vec(const edn::EdnMap& map, std::string_view what);
// Exactly two of them.
std::expected<std::array<AtomRef, 2>, edn::DeError> atoms_pair(const edn::EdnMap& map, std::string_view what);
// Custom "{what} :atoms must have exactly 2 atoms, got {n}" unless two.
std::expected<std::array<AtomRef, 2>, edn::DeError> two_atom_refs(std::vector<AtomRef>&& list, std::string_view what);

// --- Stream readers ---------------------------------------------------------

std::expected<AtomRef, edn::EdnError> read_atom_ref(edn::EdnStreamDeserializer& reader);
std::expected<BondRef, edn::EdnError> read_bond_ref(edn::EdnStreamDeserializer& reader);
std::expected<DativeBondRef, edn::EdnError> read_dative_bond_ref(edn::EdnStreamDeserializer& reader);
std::expected<AromaticSystemRef, edn::EdnError> read_aromatic_system_ref(edn::EdnStreamDeserializer& reader);
std::expected<MulticenterBondRef, edn::EdnError> read_multicenter_bond_ref(edn::EdnStreamDeserializer& reader);
std::expected<NoncovalentBondRef, edn::EdnError> read_noncovalent_bond_ref(edn::EdnStreamDeserializer& reader);
std::expected<StereoAtomRef, edn::EdnError> read_stereo_atom_ref(edn::EdnStreamDeserializer& reader);
std::expected<StereoBondRef, edn::EdnError> read_stereo_bond_ref(edn::EdnStreamDeserializer& reader);
// The stream reader above of the reference type Ref, for code generic over
// the eight families.
template <class Ref>
std::expected<Ref, edn::EdnError> read_any_ref(edn::EdnStreamDeserializer& reader) {
  if constexpr (std::is_same_v<Ref, AtomRef>)
    return read_atom_ref(reader);
  else if constexpr (std::is_same_v<Ref, BondRef>)
    return read_bond_ref(reader);
  else if constexpr (std::is_same_v<Ref, DativeBondRef>)
    return read_dative_bond_ref(reader);
  else if constexpr (std::is_same_v<Ref, AromaticSystemRef>)
    return read_aromatic_system_ref(reader);
  else if constexpr (std::is_same_v<Ref, MulticenterBondRef>)
    return read_multicenter_bond_ref(reader);
  else if constexpr (std::is_same_v<Ref, NoncovalentBondRef>)
    return read_noncovalent_bond_ref(reader);
  else if constexpr (std::is_same_v<Ref, StereoAtomRef>)
    return read_stereo_atom_ref(reader);
  else {
    static_assert(std::is_same_v<Ref, StereoBondRef>, "one of the eight reference types");
    return read_stereo_bond_ref(reader);
  }
}
std::expected<StereoLigandRef, edn::EdnError> read_stereo_ligand(edn::EdnStreamDeserializer& reader);
// The `{:atoms [...]}` map of a structural reference that starts at byte
// `at`, key by key; a failure of the map says where the key or the
// reference starts.
std::expected<std::vector<AtomRef>, edn::EdnError> read_structural_atoms(edn::EdnStreamDeserializer& reader,
                                                                         std::string_view context, std::size_t at);
// MissingField with `key` at the context name.
edn::DeError missing_structural_key(std::string_view key, std::string_view context);

// --- Writing ----------------------------------------------------------------

// `[` the ids in decimal separated by one blank `]`.
std::string format_atom_ids(std::span<const AtomId> ids);

}  // namespace vesk::notation

namespace vesk::edn {

template <>
struct FromEdn<notation::AtomRef> {
  static std::expected<notation::AtomRef, DeError> from_edn(const Edn& v) { return notation::parse_atom_ref(v); }
};
template <class Traits>
struct FromEdn<notation::StructuralRef<Traits>> {
  static std::expected<notation::StructuralRef<Traits>, DeError> from_edn(const Edn& v) {
    return notation::parse_ref<Traits>(v);
  }
};
// An index as an integer, a keyword as a keyword.
template <>
struct ToEdn<notation::AtomRef> {
  static Edn to_edn(const notation::AtomRef& r);
};
// The same; a structural reference is never written (the call stops with
// "{family} structural refs are input-only and never rendered").
template <class Traits>
struct ToEdn<notation::StructuralRef<Traits>> {
  static Edn to_edn(const notation::StructuralRef<Traits>& r);
};

}  // namespace vesk::edn
