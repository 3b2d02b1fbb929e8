// The family table: traits against the entity kinds, the walk over the
// families, the counts of an owner and of an entry record, the entry records'
// names and fields, and the participant walk in both dative orders.

#include "vesk/ir/entity/family.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vesk/base/debug.hpp"

namespace {

using vesk::AtomId;
using vesk::BondId;
using vesk::StereoBondId;
using vesk::ir::DativeOrder;
using vesk::ir::Entity;
using vesk::ir::EntityKind;
using vesk::ir::EntrySpace;
using vesk::ir::Family;
using vesk::ir::FamilyEntry;
using vesk::ir::FamilyOf;
using vesk::ir::SpanEntrySpace;

// Checked at compile time: the way from an id type to its family, and from a family to its form
// and entry types. A plain entry is the form itself, while a span entry wraps that same form in
// EntitySpan.
static_assert(std::is_same_v<FamilyOf<StereoBondId>, Family<EntityKind::StereoBond>>);
static_assert(std::is_same_v<Family<EntityKind::Atom>::Entry, vesk::ir::AtomForm>);
static_assert(std::is_same_v<Family<EntityKind::Atom>::SpanEntry, vesk::ir::EntitySpan<vesk::ir::AtomForm>>);
static_assert(std::is_same_v<Family<EntityKind::StereoAtom>::Form, vesk::ir::StereoAtomForm>);

// Every family once, in family order, each agreeing with its kind, its id
// and the entity display.
TEST(EntityFamilyTable, WalksTheFamiliesInOrder) {
  std::vector<std::string> names;
  std::size_t next = 0;
  // The visitor is generic because each family is a type of its own. Its argument serves only to
  // name that type, and the facts are read from static members.
  vesk::ir::for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    // `next` counts the visits, so the first family must have index 0 and the last 7. A family
    // visited twice or out of order breaks the match.
    EXPECT_EQ(Fam::index, next++);
    EXPECT_EQ(Fam::name, vesk::ir::enum_name(Fam::kind));
    EXPECT_EQ(Fam::display, vesk::ir::display_name(Fam::kind));
    // The 3 is an arbitrary id value; the kind has to follow from the id's type alone.
    EXPECT_EQ(Entity(typename Fam::Id(3)).kind(), Fam::kind);
    // The keyword is the display name with each space turned into a hyphen, so a display of two
    // words gives one hyphenated word.
    std::string keyword(Fam::display);
    for (char& c : keyword)
      if (c == ' ') c = '-';
    EXPECT_EQ(Fam::keyword, keyword);
    names.emplace_back(Fam::name);
  });
  // Pins the order by name as well, since the checks above would still pass if two families
  // swapped places along with their indices.
  EXPECT_EQ(names, (std::vector<std::string>{"Atom", "Bond", "DativeBond", "AromaticSystem", "MulticenterBond",
                                             "NoncovalentBond", "StereoAtom", "StereoBond"}));
}

// An owner that answers through count methods. Each returns a different number, so a count read
// from the wrong family shows up in the result.
struct Owner {
  std::size_t atom_count() const { return 1; }
  std::size_t bond_count() const { return 2; }
  std::size_t dative_bond_count() const { return 3; }
  std::size_t aromatic_system_count() const { return 4; }
  std::size_t multicenter_bond_count() const { return 5; }
  std::size_t noncovalent_bond_count() const { return 6; }
  std::size_t stereo_atom_count() const { return 7; }
  std::size_t stereo_bond_count() const { return 8; }
};
// An entry record that holds lists instead of count methods. Only the list lengths matter here, so
// plain ints stand in for entries.
struct Lists {
  std::vector<int> atoms{0, 0}, bonds, dative_bonds{0}, aromatic_systems, multicenter_bonds, noncovalent_bonds,
      stereo_atoms, stereo_bonds{0, 0, 0};
};

TEST(EntityFamilyTable, CountsOfOwnersAndRecords) {
  // The same call handles both shapes: it takes the methods' results from Owner and the list sizes
  // from Lists, where empty lists count as 0.
  EXPECT_EQ(vesk::ir::family_counts(Owner{}), (std::array<std::size_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(vesk::ir::family_counts(Lists{}), (std::array<std::size_t, 8>{2, 0, 1, 0, 0, 0, 0, 3}));
}

// The record name is the kind's name followed by Entry or SpanEntry, depending on the space. The
// field list differs in length by family: a multicenter bond has no second participant field, so
// its array has two names instead of three.
TEST(EntityFamilyTable, EntryRecordsShareTheirFields) {
  using Bond = FamilyEntry<EntityKind::Bond, EntrySpace>;
  using StereoBondSpan = FamilyEntry<EntityKind::StereoBond, SpanEntrySpace>;
  EXPECT_EQ(Bond::record_name, "BondEntry");
  EXPECT_EQ(StereoBondSpan::record_name, "StereoBondSpanEntry");
  EXPECT_EQ(Bond::fields(), (std::array<std::string_view, 3>{"first", "second", "attributes"}));
  EXPECT_EQ(StereoBondSpan::fields(), (std::array<std::string_view, 3>{"site", "ligands", "attributes"}));
  using Dative = FamilyEntry<EntityKind::DativeBond, EntrySpace>;
  using MulticenterSpan = FamilyEntry<EntityKind::MulticenterBond, SpanEntrySpace>;
  EXPECT_EQ(Dative::fields(), (std::array<std::string_view, 3>{"donors", "acceptor", "attributes"}));
  EXPECT_EQ(MulticenterSpan::fields(), (std::array<std::string_view, 2>{"members", "attributes"}));
}

// The walk stops at the first participant the visitor takes; a dative bond's
// acceptor comes before or after its donors as asked.
TEST(EntityFamilyTable, ParticipantsInOrder) {
  // The visitor returns false each time, which means it takes nothing, so the walk runs to the end
  // and `seen` holds the whole order.
  const auto walk = [](const auto& entry, DativeOrder order) {
    std::vector<std::string> seen;
    vesk::ir::any_participant(entry, order, [&](Entity e) {
      seen.push_back(e.to_string());
      return false;
    });
    return seen;
  };
  // The acceptor has the lowest id, so the donors-first result 1, 2, 0 cannot come from sorting
  // the participants by id.
  const FamilyEntry<EntityKind::DativeBond, EntrySpace> dative{{AtomId(1), AtomId(2)}, AtomId(0), {}};
  EXPECT_EQ(walk(dative, DativeOrder::DonorsFirst), (std::vector<std::string>{"atom 1", "atom 2", "atom 0"}));
  EXPECT_EQ(walk(dative, DativeOrder::AcceptorFirst), (std::vector<std::string>{"atom 0", "atom 1", "atom 2"}));
  const FamilyEntry<EntityKind::StereoBond, EntrySpace> stereo{
      BondId(4), {{AtomId(5), vesk::graph::StereoLigandKind::Atom}}, {}};
  // The site comes before the ligands. Here the site is a bond and the ligand an atom, so the
  // visitor has to take an Entity rather than one id type.
  EXPECT_EQ(walk(stereo, DativeOrder::DonorsFirst), (std::vector<std::string>{"bond 4", "atom 5"}));
  int calls = 0;
  // The visitor takes the second of three participants. The count of 2 shows that the acceptor is
  // not visited after that, and the result is true because something was taken.
  EXPECT_TRUE(vesk::ir::any_participant(dative, DativeOrder::DonorsFirst, [&](Entity) { return ++calls == 2; }));
  EXPECT_EQ(calls, 2);
}

}  // namespace
