/*
 * Turns references read from text into entity ids, checked against a Namespace, and turns ids back
 * into references. A reference is an index, a keyword or, for entities other than atoms, a
 * structural form that names the participants. The public resolve overloads pass through
 * resolve_node, which picks the form; structural forms first resolve their inner references and
 * then ask the Namespace for an entity with those participants. Atoms have no structural form, so
 * the recursion ends there. Failures to find an entity are InvalidRef errors, with a note of the
 * byte position when the reference carries one.
 */
#include "vesk/notation/resolve.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "vesk/ir/entity/family.hpp"

namespace vesk::notation {

using ir::Entity;
using ir::EntityKind;

namespace {

using ir::FamilyOf;

// Where a reference read from text starts, as the failure's note says it.
std::string place_of(std::size_t at) { return fmt::format("the value starts at byte {}", at); }

// Builds the InvalidRef failure for the family of Id. ref_place_unknown is a sentinel: with it the
// error goes out without a place note, so callers that leave out the position leave the note to
// resolve_node.
template <class Id>
std::unexpected<ParseError> invalid(std::string value, std::size_t at = ref_place_unknown) {
  ParseError e = ParseError::invalid_ref(FamilyOf<Id>::keyword.data(), std::move(value));
  if (at == ref_place_unknown) return std::unexpected(std::move(e));
  return std::unexpected(std::move(e).noted(place_of(at)));
}

// An index or a keyword of the family of Id. An index past the entities
// known says how many there are: "there are 2 atoms".
template <class Id>
std::expected<Id, ParseError> resolve_index(const RefIndex& index, const Namespace& names,
                                            std::size_t at = ref_place_unknown) {
  // An index is the id itself, so it is valid exactly when it is below the count. The test comes
  // before the narrowing cast, which therefore sees an index already known to be in range.
  const std::size_t count = names.count(FamilyOf<Id>::kind);
  if (index.value < count) return Id(static_cast<std::uint32_t>(index.value));
  const std::string_view word = FamilyOf<Id>::display;
  // One entity gives "there is 1 atom"; zero takes the plural, "there are 0 atoms". With a known
  // place of 5 the next step extends it to "there are 2 atoms; the value starts at byte 5".
  std::string note = fmt::format("there {} {} {}{}", count == 1 ? "is" : "are", count, word, count == 1 ? "" : "s");
  if (at != ref_place_unknown) note += "; " + place_of(at);
  return std::unexpected(
      ParseError::invalid_ref(FamilyOf<Id>::keyword.data(), fmt::format("{}", index.value)).noted(std::move(note)));
}

template <class Id>
std::expected<Id, ParseError> resolve_keyword(const RefKeyword& keyword, const Namespace& names,
                                              std::size_t at = ref_place_unknown) {
  auto e = names.entity_of(FamilyOf<Id>::kind, keyword.text);
  if (!e) return invalid<Id>(keyword.text, at);
  // The lookup returns a general Entity, so the id is taken out by type; an entity holding another
  // id type is reported like an unknown keyword.
  const Id* id = e->template get_if<Id>();
  if (id == nullptr) return invalid<Id>(keyword.text, at);
  return *id;
}

// Shared dispatch for references with three forms. The structural callback runs when the reference
// is neither index nor keyword, so as_structural must then be non-null.
template <class Id, class Ref, class Structural>
std::expected<Id, ParseError> resolve_node(const Ref& ref, const Namespace& names, Structural&& structural) {
  if (const auto* i = ref.as_index()) return resolve_index<Id>(*i, names, ref.at);
  if (const auto* k = ref.as_keyword()) return resolve_keyword<Id>(*k, names, ref.at);
  auto id = structural(*ref.as_structural());
  // The callbacks build their not-found errors without a position because they do not see the
  // outer reference. The place is added here, and other kinds of error pass through unchanged.
  if (!id && id.error().kind() == ParseError::Kind::InvalidRef && ref.at != ref_place_unknown)
    return std::unexpected(std::move(id.error()).noted(place_of(ref.at)));
  return id;
}

// Handles entities identified by two atoms; the member pointer selects which Namespace lookup is
// used. The atoms are resolved in order and the first failure is returned.
template <class Id, class Ref>
std::expected<Id, ParseError> resolve_pair(const Ref& ref, const Namespace& names,
                                           std::optional<Id> (Namespace::*find)(AtomId, AtomId) const) {
  return resolve_node<Id>(ref, names, [&](const PairStructural& s) -> std::expected<Id, ParseError> {
    auto a = resolve(s.atoms[0], names);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = resolve(s.atoms[1], names);
    if (!b) return std::unexpected(std::move(b.error()));
    if (auto id = (names.*find)(*a, *b)) return *id;
    // The error shows the resolved atom ids, so a pair written with keywords is reported by
    // number.
    const AtomId ids[2] = {*a, *b};
    return invalid<Id>(format_atom_ids(ids));
  });
}

template <class Id, class Ref>
std::expected<Id, ParseError> resolve_list(const Ref& ref, const Namespace& names,
                                           std::optional<Id> (Namespace::*find)(std::span<const AtomId>) const) {
  return resolve_node<Id>(ref, names, [&](const ListStructural& s) -> std::expected<Id, ParseError> {
    auto atoms = resolve_atom_refs(s.atoms, names);
    if (!atoms) return std::unexpected(std::move(atoms.error()));
    if (auto id = (names.*find)(*atoms)) return *id;
    return invalid<Id>(format_atom_ids(*atoms));
  });
}

// Works for stereo atoms and stereo bonds alike: the callback is generic because their structural
// types differ, and overload resolution on s.site picks the right resolve. A site that is itself a
// reference with several forms is thus resolved recursively before the ligands are looked at.
template <class Id, class Ref, class Site>
std::expected<Id, ParseError> resolve_stereo(const Ref& ref, const Namespace& names,
                                             std::optional<Id> (Namespace::*find)(Site,
                                                                                  std::span<const graph::StereoLigand>)
                                                 const) {
  return resolve_node<Id>(ref, names, [&](const auto& s) -> std::expected<Id, ParseError> {
    auto site = resolve(s.site, names);
    if (!site) return std::unexpected(std::move(site.error()));
    auto ligands = resolve_ligands(s.ligands, names);
    if (!ligands) return std::unexpected(std::move(ligands.error()));
    if (auto id = (names.*find)(*site, *ligands)) return *id;
    return invalid<Id>(fmt::format("site {}", site->value));
  });
}

// Prefers the keyword the metadata holds for the entity and falls back to the numeric id, which
// resolve_index reads back as the same id.
template <class Ref, class Id, class Metadata>
Ref denote_as(Id id, const Metadata& metadata) {
  if (const std::string* k = metadata.keyword(Entity(id))) return Ref::keyword(*k);
  return Ref::index(id.value);
}

}  // namespace

std::expected<AtomId, ParseError> resolve(const AtomRef& ref, const Namespace& names) {
  if (const auto* i = ref.as_index()) return resolve_index<AtomId>(*i, names, ref.at);
  return resolve_keyword<AtomId>(*ref.as_keyword(), names, ref.at);
}

std::expected<BondId, ParseError> resolve(const BondRef& ref, const Namespace& names) {
  return resolve_pair<BondId>(ref, names, &Namespace::find_bond_by_participants);
}

std::expected<NoncovalentBondId, ParseError> resolve(const NoncovalentBondRef& ref, const Namespace& names) {
  return resolve_pair<NoncovalentBondId>(ref, names, &Namespace::find_noncovalent_bond_by_participants);
}

std::expected<AromaticSystemId, ParseError> resolve(const AromaticSystemRef& ref, const Namespace& names) {
  return resolve_list<AromaticSystemId>(ref, names, &Namespace::find_aromatic_system_by_participants);
}

std::expected<MulticenterBondId, ParseError> resolve(const MulticenterBondRef& ref, const Namespace& names) {
  return resolve_list<MulticenterBondId>(ref, names, &Namespace::find_multicenter_bond_by_participants);
}

// A dative bond has its own callback because its participants have two roles: a list of donors and
// one acceptor, passed separately to the lookup.
std::expected<DativeBondId, ParseError> resolve(const DativeBondRef& ref, const Namespace& names) {
  return resolve_node<DativeBondId>(ref, names,
                                    [&](const DativeStructural& s) -> std::expected<DativeBondId, ParseError> {
                                      auto donors = resolve_atom_refs(s.donors, names);
                                      if (!donors) return std::unexpected(std::move(donors.error()));
                                      auto acceptor = resolve(s.acceptor, names);
                                      if (!acceptor) return std::unexpected(std::move(acceptor.error()));
                                      if (auto id = names.find_dative_bond_by_participants(*donors, *acceptor))
                                        return *id;
                                      return invalid<DativeBondId>(format_atom_ids(*donors));
                                    });
}

std::expected<StereoAtomId, ParseError> resolve(const StereoAtomRef& ref, const Namespace& names) {
  return resolve_stereo<StereoAtomId>(ref, names, &Namespace::find_stereo_atom_by_participants);
}

std::expected<StereoBondId, ParseError> resolve(const StereoBondRef& ref, const Namespace& names) {
  return resolve_stereo<StereoBondId>(ref, names, &Namespace::find_stereo_bond_by_participants);
}

// All or nothing: the first reference that fails ends the loop and the ids gathered so far are
// dropped. Order and duplicates are kept, and an empty span gives an empty vector.
std::expected<std::vector<AtomId>, ParseError> resolve_atom_refs(std::span<const AtomRef> refs,
                                                                 const Namespace& names) {
  std::vector<AtomId> out;
  out.reserve(refs.size());
  for (const AtomRef& r : refs) {
    auto id = resolve(r, names);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  return out;
}

// Only the atom of a ligand needs resolving; its kind is carried over unchanged, and the order of
// the ligands is preserved.
std::expected<std::vector<graph::StereoLigand>, ParseError> resolve_ligands(std::span<const StereoLigandRef> ligands,
                                                                            const Namespace& names) {
  std::vector<graph::StereoLigand> out;
  out.reserve(ligands.size());
  for (const StereoLigandRef& l : ligands) {
    auto id = resolve(l.atom, names);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(graph::StereoLigand{*id, l.kind});
  }
  return out;
}

// Defines two denote overloads per reference type, one for each kind of metadata, both forwarding
// to denote_as.
#define VESK_DENOTE(Ref, Id)                                                                   \
  Ref denote(Id id, const MoleculeMetadata& metadata) { return denote_as<Ref>(id, metadata); } \
  Ref denote(Id id, const ReactionMetadata& metadata) { return denote_as<Ref>(id, metadata); }
VESK_DENOTE(AtomRef, AtomId)
VESK_DENOTE(BondRef, BondId)
VESK_DENOTE(DativeBondRef, DativeBondId)
VESK_DENOTE(AromaticSystemRef, AromaticSystemId)
VESK_DENOTE(MulticenterBondRef, MulticenterBondId)
VESK_DENOTE(NoncovalentBondRef, NoncovalentBondId)
VESK_DENOTE(StereoAtomRef, StereoAtomId)
VESK_DENOTE(StereoBondRef, StereoBondId)
#undef VESK_DENOTE

}  // namespace vesk::notation
