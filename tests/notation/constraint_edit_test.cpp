// Constraint edits between their document form (positions in tables of
// distinct handles) and their batch form (slots of handle lists).

#include "vesk/notation/constraint_edit.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <random>
#include <vector>

namespace {

using namespace vesk::notation;
using vesk::AtomId;
using vesk::BondId;
using vesk::ir::AtomConstraintFamily;
using vesk::ir::AtomConstraintForm;
using vesk::ir::AtomHandle;
using vesk::ir::BondHandle;
using vesk::ir::Constraint;
using vesk::ir::ConstraintEdit;
using vesk::ir::EntityHandle;
using vesk::ir::EntityKind;
using vesk::ir::NumForm;

AtomConstraintForm Valence(std::int64_t v) { return AtomConstraintFamily::Valence{NumForm::lit(v)}; }
Constraint AtomLeaf(std::uint32_t id, std::int64_t v = 4) { return Constraint::Atom{AtomId(id), Valence(v)}; }
AtomHandle Id(std::uint32_t i) { return AtomHandle::id(AtomId(i)); }
AtomHandle New(std::uint64_t i) { return AtomHandle::new_(i); }

ConstraintEdit AtomEdit(Constraint c, std::vector<AtomHandle> atoms) {
  ConstraintEdit e = ConstraintEdit::from(std::move(c));
  e.atom_handles = std::move(atoms);
  return e;
}

TEST(ConstraintHandles, InterningKeepsFirstAppearanceAndTellsExistingFromNew) {
  ConstraintHandles h;
  EXPECT_EQ(h.atom(Id(3)), 0u);
  EXPECT_EQ(h.atom(Id(3)), 0u);
  EXPECT_EQ(h.atom(New(3)), 1u);
  EXPECT_EQ(h.atom(Id(0)), 2u);
  EXPECT_EQ(h.atom(New(0)), 3u);
  EXPECT_EQ(h.atom(New(3)), 1u);
  EXPECT_EQ(h.atoms, (std::vector{Id(3), New(3), Id(0), New(0)}));
  EXPECT_EQ(h.bond(BondHandle::id(BondId(3))), 0u);  // families are independent
  EXPECT_TRUE(h.bonds.size() == 1 && h.dative_bonds.empty() && h.stereo_bonds.empty());
}

TEST(ConstraintHandles, GetTagsTheFamilyAndStopsAtTheEnd) {
  ConstraintHandles h;
  h.atom(New(2));
  h.bond(BondHandle::id(BondId(9)));
  EXPECT_EQ(h.get(EntityKind::Atom, 0), std::optional(EntityHandle(New(2))));
  EXPECT_EQ(h.get(EntityKind::Bond, 0), std::optional(EntityHandle(BondHandle::id(BondId(9)))));
  EXPECT_EQ(h.get(EntityKind::Atom, 1), std::nullopt);
  EXPECT_EQ(h.get(EntityKind::StereoBond, 0), std::nullopt);
}

// Slots [7, New(0), 7] give the table [7, New(0)] and positions 0, 1, 0.
TEST(ConstraintEditDsl, FromEditInternsSlotsInSlotOrder) {
  const ConstraintEdit edit =
      AtomEdit(Constraint::and_({AtomLeaf(0, 1), AtomLeaf(1, 2), AtomLeaf(2, 3)}), {Id(7), New(0), Id(7)});
  const auto dsl = ConstraintEditDsl::from_edit(edit);
  EXPECT_EQ(dsl.handles.atoms, (std::vector{Id(7), New(0)}));
  EXPECT_EQ(dsl.constraint, Constraint::and_({AtomLeaf(0, 1), AtomLeaf(1, 2), AtomLeaf(0, 3)}));
  EXPECT_TRUE(dsl.handles.bonds.empty());
  // Back to slots: every reference names the handle its slot held.
  auto back = dsl.into_edit();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->atom_handles, (std::vector{Id(7), New(0)}));
  EXPECT_EQ(back->constraint, Constraint::and_({AtomLeaf(0, 1), AtomLeaf(1, 2), AtomLeaf(0, 3)}));
}

TEST(ConstraintEditDsl, ExistingZeroAndNewZeroStayApart) {
  const ConstraintEdit edit = AtomEdit(Constraint::or_({AtomLeaf(0), AtomLeaf(1)}), {Id(0), New(0)});
  const auto dsl = ConstraintEditDsl::from_edit(edit);
  EXPECT_EQ(dsl.handles.atoms, (std::vector{Id(0), New(0)}));
  EXPECT_EQ(dsl.constraint, edit.constraint);
}

TEST(ConstraintEditDsl, IntoEditReportsMissingHandles) {
  ConstraintEditDsl dsl{AtomLeaf(1), {}};
  dsl.handles.atom(New(0));
  auto edit = dsl.into_edit();
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().message(), "missing handle for atom 1");
}

// Batch -> document -> batch names the same handle at every reference.
TEST(ConstraintEditDsl, RoundTripKeepsTheHandleOfEveryReference) {
  std::mt19937 rng(47);
  for (int round = 0; round < 200; ++round) {
    const std::size_t slots = 1 + rng() % 6;
    std::vector<AtomHandle> handles;
    for (std::size_t i = 0; i < slots; ++i) handles.push_back(rng() % 2 ? Id(rng() % 3) : New(rng() % 3));
    std::vector<Constraint> leaves;
    for (std::size_t i = 0; i < 1 + rng() % 5; ++i)
      leaves.push_back(AtomLeaf(static_cast<std::uint32_t>(rng() % slots), static_cast<std::int64_t>(rng() % 4)));
    const auto batch = ConstraintEdit::new_(Constraint::and_(leaves), [&](const vesk::ir::Entity& e) {
      return std::optional(EntityHandle(handles[e.number()]));
    });
    ASSERT_TRUE(batch);
    const auto dsl = ConstraintEditDsl::from_edit(*batch);
    // The table holds distinct handles.
    for (std::size_t i = 0; i < dsl.handles.atoms.size(); ++i)
      for (std::size_t j = i + 1; j < dsl.handles.atoms.size(); ++j)
        EXPECT_FALSE(dsl.handles.atoms[i] == dsl.handles.atoms[j]);
    auto again = dsl.into_edit();
    ASSERT_TRUE(again);
    // Naming each handle by a distinct id, both edits give the same constraint.
    auto named = [](ConstraintEdit e) {
      auto resolver = [](const auto& h) -> std::expected<typename std::remove_cvref_t<decltype(h)>::IdType, int> {
        using IdT = typename std::remove_cvref_t<decltype(h)>::IdType;
        const bool fresh = h.kind() == std::remove_cvref_t<decltype(h)>::Kind::New;
        return IdT(static_cast<std::uint32_t>(h.number() + (fresh ? 1000 : 0)));
      };
      return *std::move(e).resolve<int>(resolver);
    };
    EXPECT_EQ(named(*again), named(*batch));
    EXPECT_EQ(ConstraintEditDsl::from_edit(*again), dsl);
  }
}

}  // namespace
