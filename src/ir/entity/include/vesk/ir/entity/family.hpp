#pragma once
// The eight entity families as one table of traits, in family order:
//
//   Family<EntityKind::DativeBond>::kind      EntityKind::DativeBond
//                                  ::name      "DativeBond"   (the type-name stem)
//                                  ::display   "dative bond"  (the words of messages)
//                                  ::keyword   "dative-bond"  (the words of documents)
//                                  ::Id        DativeBondId
//                                  ::Form      DativeBondForm
//                                  ::Update    DativeBondUpdate
//                                  ::Entry     the entry in molecule ids   (FamilyEntry<K, EntrySpace>)
//                                  ::SpanEntry the entry in union ids      (FamilyEntry<K, SpanEntrySpace>)
//                                  ::count(m)  m.dative_bond_count()
//                                  ::views(m)  m.dative_bond_views()
//                                  ::view(m, id)      m.dative_bond(id)  (the entity's view)
//                                  ::form(m, id)      *m.dative_bond(id).form
//                                  ::write(m, id, f)  f(form) on the stored form, through m.dative_bond_mut
//                                  ::list(r)   r.dative_bonds  (of any record with a field per family)
//
// `FamilyOf<Id>` is the traits of an id type (`entity_kind_of<Id>` its kind);
// `for_each_family(f)` calls f(Family<K>{}) for every family in order (the
// traits are empty values, so a generic lambda reads them as
// `decltype(fam)`); `family_counts(owner)` is the array of the eight counts of
// a molecule, an editor or an entry record.
//
// `FamilyEntry<K, Space>` is the one record of an entity given by its
// participants and its value, for every space of ids: molecule ids, union
// ids (EntrySpace, SpanEntrySpace below) and edit handles (AdditionSpace,
// beside the edits). The space names the participant types, the value of a
// form and the record's name; the fields are the same everywhere:
//
//   bonds, noncovalent bonds  first, second, attributes
//   dative bonds              donors, acceptor, attributes
//   aromatic systems,
//   multicenter bonds         members, attributes
//   stereo atoms, bonds       site, ligands, attributes
//
// Atoms have no participants: their entry is the value itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/entity/all.hpp"
#include "vesk/ir/forms/entity_span.hpp"

namespace vesk::ir {

// ---------------------------------------------------------------------------
// Entry records

// Participants and values in molecule ids: the entries a molecule is built from.
struct EntrySpace {
  using Atom = AtomId;
  using Bond = BondId;
  using Ligand = graph::StereoLigand;
  template <class Form>
  using Value = Form;
  static constexpr std::string_view prefix = "";
  static constexpr std::string_view suffix = "Entry";
};
// The same in union ids, with each entity's state on the two sides.
struct SpanEntrySpace {
  using Atom = AtomId;
  using Bond = BondId;
  using Ligand = graph::StereoLigand;
  template <class Form>
  using Value = EntitySpan<Form>;
  static constexpr std::string_view prefix = "";
  static constexpr std::string_view suffix = "SpanEntry";
};

namespace detail {

template <std::size_t N>
struct FixedName {
  std::array<char, N + 1> text{};
  constexpr std::string_view view() const { return {text.data(), N}; }
};
template <std::size_t N>
constexpr FixedName<N> join_name(std::string_view a, std::string_view b, std::string_view c) {
  FixedName<N> out;
  std::size_t k = 0;
  for (std::string_view part : {a, b, c})
    for (char ch : part) out.text[k++] = ch;
  return out;
}
// The record name of an entry of family K in `Space`: "DativeBondEntry", "AddBond", …
template <class Space, EntityKind K>
struct EntryName {
  static constexpr std::string_view stem = enum_name(K);
  static constexpr auto value =
      join_name<Space::prefix.size() + stem.size() + Space::suffix.size()>(Space::prefix, stem, Space::suffix);
};

}  // namespace detail

template <EntityKind K, class Space>
struct FamilyEntry;

#define VESK_FAMILY_ENTRY(...)                                                   \
  VESK_NAMED_RECORD((detail::EntryName<Space, kind>::value.view()), __VA_ARGS__) \
  friend bool operator==(const FamilyEntry&, const FamilyEntry&) = default;

template <class Space>
struct FamilyEntry<EntityKind::Bond, Space> {
  static constexpr EntityKind kind = EntityKind::Bond;
  typename Space::Atom first;
  typename Space::Atom second;
  typename Space::template Value<BondForm> attributes;
  VESK_FAMILY_ENTRY(first, second, attributes)
};
template <class Space>
struct FamilyEntry<EntityKind::DativeBond, Space> {
  static constexpr EntityKind kind = EntityKind::DativeBond;
  std::vector<typename Space::Atom> donors;
  typename Space::Atom acceptor;
  typename Space::template Value<DativeBondForm> attributes;
  VESK_FAMILY_ENTRY(donors, acceptor, attributes)
};
template <class Space>
struct FamilyEntry<EntityKind::AromaticSystem, Space> {
  static constexpr EntityKind kind = EntityKind::AromaticSystem;
  std::vector<typename Space::Atom> members;
  typename Space::template Value<AromaticSystemForm> attributes;
  VESK_FAMILY_ENTRY(members, attributes)
};
template <class Space>
struct FamilyEntry<EntityKind::MulticenterBond, Space> {
  static constexpr EntityKind kind = EntityKind::MulticenterBond;
  std::vector<typename Space::Atom> members;
  typename Space::template Value<MulticenterBondForm> attributes;
  VESK_FAMILY_ENTRY(members, attributes)
};
template <class Space>
struct FamilyEntry<EntityKind::NoncovalentBond, Space> {
  static constexpr EntityKind kind = EntityKind::NoncovalentBond;
  typename Space::Atom first;
  typename Space::Atom second;
  typename Space::template Value<NoncovalentBondForm> attributes;
  VESK_FAMILY_ENTRY(first, second, attributes)
};
template <class Space>
struct FamilyEntry<EntityKind::StereoAtom, Space> {
  static constexpr EntityKind kind = EntityKind::StereoAtom;
  typename Space::Atom site;
  std::vector<typename Space::Ligand> ligands;
  typename Space::template Value<StereoAtomForm> attributes;
  VESK_FAMILY_ENTRY(site, ligands, attributes)
};
template <class Space>
struct FamilyEntry<EntityKind::StereoBond, Space> {
  static constexpr EntityKind kind = EntityKind::StereoBond;
  typename Space::Bond site;
  std::vector<typename Space::Ligand> ligands;
  typename Space::template Value<StereoBondForm> attributes;
  VESK_FAMILY_ENTRY(site, ligands, attributes)
};

#undef VESK_FAMILY_ENTRY

// The entry of a family in a space; for atoms, the value itself.
template <EntityKind K, class Space>
using EntryOf = std::conditional_t<K == EntityKind::Atom, typename Space::template Value<AtomForm>,
                                   FamilyEntry<K == EntityKind::Atom ? EntityKind::Bond : K, Space>>;

// Which participant of a dative bond a walk reads first.
enum class DativeOrder : std::uint8_t { DonorsFirst, AcceptorFirst };

// f(entity) on each participant of an entry in molecule or union ids (a
// FamilyEntry or a record with its fields), in order: bond and noncovalent
// ends, dative donors and acceptor as `order` says, members, the stereo site
// then each ligand's atom; until f returns true. Whether it did.
template <class E, class F>
bool any_participant(const E& e, DativeOrder order, F&& f) {
  if constexpr (requires { e.first; }) {
    return f(Entity(e.first)) || f(Entity(e.second));
  } else if constexpr (requires { e.donors; }) {
    if (order == DativeOrder::AcceptorFirst && f(Entity(e.acceptor))) return true;
    for (const auto& a : e.donors)
      if (f(Entity(a))) return true;
    return order == DativeOrder::DonorsFirst && f(Entity(e.acceptor));
  } else if constexpr (requires { e.members; }) {
    for (const auto& a : e.members)
      if (f(Entity(a))) return true;
    return false;
  } else {
    if (f(Entity(e.site))) return true;
    for (const auto& l : e.ligands)
      if (f(Entity(l.atom_id))) return true;
    return false;
  }
}

// ---------------------------------------------------------------------------
// Family traits

template <EntityKind K>
struct Family;

#define VESK_ENTITY_FAMILY(Kind, Name, Display, Keyword, Plural, Singular) \
  template <>                                                              \
  struct Family<EntityKind::Kind> {                                        \
    static constexpr EntityKind kind = EntityKind::Kind;                   \
    static constexpr std::size_t index = static_cast<std::size_t>(kind);   \
    static constexpr std::string_view name = Name;                         \
    static constexpr std::string_view display = Display;                   \
    static constexpr std::string_view keyword = Keyword;                   \
    using Id = Kind##Id;                                                   \
    using Form = Kind##Form;                                               \
    using Update = Kind##Update;                                           \
    using Entry = EntryOf<kind, EntrySpace>;                               \
    using SpanEntry = EntryOf<kind, SpanEntrySpace>;                       \
    template <class Owner>                                                 \
      requires requires(const Owner& o) { o.Singular##_count(); }          \
    static std::size_t count(const Owner& owner) {                         \
      return owner.Singular##_count();                                     \
    }                                                                      \
    template <class Owner>                                                 \
      requires requires(const Owner& o) { o.Singular##_views(); }          \
    static auto views(const Owner& owner) {                                \
      return owner.Singular##_views();                                     \
    }                                                                      \
    template <class Owner>                                                 \
      requires requires(const Owner& o, Id id) { o.Singular(id); }         \
    static auto view(const Owner& owner, Id id) {                          \
      return owner.Singular(id);                                           \
    }                                                                      \
    template <class Owner>                                                 \
      requires requires(const Owner& o, Id id) { *o.Singular(id).form; }   \
    static const Form& form(const Owner& owner, Id id) {                   \
      return *owner.Singular(id).form;                                     \
    }                                                                      \
    template <class Owner, class F>                                        \
    static void write(Owner& owner, Id id, F&& f) {                        \
      owner.Singular##_mut(id, [&](auto& h) { f(h.form); });               \
    }                                                                      \
    template <class Record>                                                \
    static constexpr auto& list(Record& record) {                          \
      return record.Plural;                                                \
    }                                                                      \
  }
VESK_ENTITY_FAMILY(Atom, "Atom", "atom", "atom", atoms, atom);
VESK_ENTITY_FAMILY(Bond, "Bond", "bond", "bond", bonds, bond);
VESK_ENTITY_FAMILY(DativeBond, "DativeBond", "dative bond", "dative-bond", dative_bonds, dative_bond);
VESK_ENTITY_FAMILY(AromaticSystem, "AromaticSystem", "aromatic system", "aromatic-system", aromatic_systems,
                   aromatic_system);
VESK_ENTITY_FAMILY(MulticenterBond, "MulticenterBond", "multicenter bond", "multicenter-bond", multicenter_bonds,
                   multicenter_bond);
VESK_ENTITY_FAMILY(NoncovalentBond, "NoncovalentBond", "noncovalent bond", "noncovalent-bond", noncovalent_bonds,
                   noncovalent_bond);
VESK_ENTITY_FAMILY(StereoAtom, "StereoAtom", "stereo atom", "stereo-atom", stereo_atoms, stereo_atom);
VESK_ENTITY_FAMILY(StereoBond, "StereoBond", "stereo bond", "stereo-bond", stereo_bonds, stereo_bond);
#undef VESK_ENTITY_FAMILY

// The families as a type list, in family order.
template <class... Fs>
struct FamilyList {
  static constexpr std::size_t size = sizeof...(Fs);
};
using EntityFamilies =
    FamilyList<Family<EntityKind::Atom>, Family<EntityKind::Bond>, Family<EntityKind::DativeBond>,
               Family<EntityKind::AromaticSystem>, Family<EntityKind::MulticenterBond>,
               Family<EntityKind::NoncovalentBond>, Family<EntityKind::StereoAtom>, Family<EntityKind::StereoBond>>;
static_assert(EntityFamilies::size == entity_kind_count);

// f(Family<K>{}) for every family, in family order.
template <class F>
constexpr void for_each_family(F&& f) {
  [&]<class... Fs>(FamilyList<Fs...>) { (f(Fs{}), ...); }(EntityFamilies{});
}

namespace detail {
template <class Id, class Variant>
struct IdIndex;
template <class Id, class... Ids>
struct IdIndex<Id, std::variant<Ids...>> {
  static constexpr std::size_t value = [] {
    constexpr std::array<bool, sizeof...(Ids)> same{std::is_same_v<Id, Ids>...};
    for (std::size_t i = 0; i < same.size(); ++i)
      if (same[i]) return i;
    return same.size();
  }();
  static_assert(value < sizeof...(Ids), "an entity id type");
};
}  // namespace detail

// The family of an id type.
template <class Id>
inline constexpr EntityKind entity_kind_of = static_cast<EntityKind>(detail::IdIndex<Id, Entity::Node>::value);
template <class Id>
using FamilyOf = Family<entity_kind_of<Id>>;

// The eight counts, in family order: of an owner with count accessors
// (`atom_count()` …: a molecule, an editor) or of a record with a list per
// family (`atoms` …: molecule or span entries).
template <class Owner>
std::array<std::size_t, entity_kind_count> family_counts(const Owner& owner) {
  std::array<std::size_t, entity_kind_count> out{};
  for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    if constexpr (requires { Fam::count(owner); })
      out[Fam::index] = Fam::count(owner);
    else
      out[Fam::index] = Fam::list(owner).size();
  });
  return out;
}

}  // namespace vesk::ir
