// A molecule's shared parts: only a molecule hands them out and only the
// molecule editor assembles a molecule from them, so no molecule skips the
// checks of its construction; the one replaceable piece, the constraint list,
// is checked by every build.

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "constraints/constraints_test_util.hpp"
#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::MoleculeEditor;
using Parts = Molecule::SharedParts;

// clang 16 reports a private member named in a requires-expression as an
// error instead of an unmet requirement, so only g++ asks this one.
#if !defined(__clang__)
template <class P>
concept AssemblesFromParts = requires(P p) { Molecule::from_shared_handles(std::move(p)); };
#endif
template <class P>
concept ReadsGraphPart = requires(const P& p) { p.graph; };

#if !defined(__clang__)
static_assert(!AssemblesFromParts<Parts>, "only the molecule editor assembles a molecule from shared parts");
#endif
static_assert(!ReadsGraphPart<Parts>, "the part handles are private to the molecule and its editor");
static_assert(!std::is_default_constructible_v<Parts> && !std::is_aggregate_v<Parts>,
              "shared parts come from a molecule only");

TEST(SharedParts, TheEditorChecksAReplacedConstraintList) {
  MoleculeEntries e = WithAtoms(2);
  e.bonds = {Bond(0, 1)};
  const Molecule m = Molecule::from_entries(std::move(e));

  Parts fine = m.shared_handles();
  fine.constraints.push(Constraint::Atom{AtomId(1), constraints_test::Valence(vesk::ir::NumForm::lit(4))});
  auto built = MoleculeEditor(std::move(fine)).try_build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->constraints().size(), 1u);
  EXPECT_EQ(built->bond_count(), 1u);

  Parts foreign = m.shared_handles();
  foreign.constraints.push(Constraint::Atom{AtomId(7), constraints_test::Valence(vesk::ir::NumForm::lit(4))});
  EXPECT_FALSE(MoleculeEditor(std::move(foreign)).try_build().has_value());
}

}  // namespace
