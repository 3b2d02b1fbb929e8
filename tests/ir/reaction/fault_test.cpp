// The delta at fault: where a reaction's product side can never be a
// molecule, and where its integrity check fails.

#include "vesk/ir/reaction/fault.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reaction/reaction_test_util.hpp"
#include "vesk/ir/reaction/integrity.hpp"

namespace {

using namespace reaction_test;
using vesk::ir::product_fault;
using vesk::ir::ReactionIntegrityCheck;

Molecule CO() { return Mol({Pat(Element::C), Pat(Element::O)}, {{0, 1}}); }

std::string Fault(const Reaction& r) {
  const auto f = product_fault(r);
  return f ? f->message() : std::string("none");
}

TEST(ReactionFault, NamesTheDeltaAtFault) {
  struct Case {
    Reaction reaction;
    const char* message;
  };
  const Case cases[] = {
      {{CO(), Deltas()}, "none"},
      {{CO(), Deltas({BRem(0, 0, 1), ARem(1, Pat(Element::O))})}, "none"},
      {{CO(), Deltas({ARem(1, Pat(Element::O))})}, "atom 1 removed while bond 0 stays (delta 0)"},
      {{CO(), Deltas({ACharge(0, Lit(0), Lit(1)), BAdd(1, 1, 0)})},
       "bond 1 added beside bond 0 between atoms 0 and 1 (delta 1)"},
      // Beside a bond that goes: the product has one bond there.
      {{CO(), Deltas({BRem(0, 0, 1), BAdd(1, 1, 0)})}, "none"},
      {{CO(), Deltas({BAdd(1, 0, 0)})}, "bond 1 added from atom 0 to itself (delta 0)"},
      {{CO(), Deltas({AAdd(2, Pat(Element::N)), BAdd(1, 0, 2), BAdd(2, 2, 0)})},
       "bond 2 added beside bond 1 between atoms 0 and 2 (delta 2)"},
      // An added atom removed again takes its added bond's place away.
      {{CO(), Deltas({AAdd(2, Pat(Element::N)), ARem(2, Pat(Element::N)), BAdd(1, 0, 2)})},
       "bond 1 added on atom 2, which is removed (delta 2)"},
      // The first fault in list order wins.
      {{CO(), Deltas({ARem(1, Pat(Element::O)), BAdd(1, 0, 0)})}, "atom 1 removed while bond 0 stays (delta 0)"},
      {{CO(), Deltas({BAdd(1, 0, 0), ARem(1, Pat(Element::O))})}, "bond 1 added from atom 0 to itself (delta 0)"},
      {{CO(), Deltas({AAdd(1, Pat(Element::N))})},
       "atom 1 added: reaction references unavailable entity Atom(AtomId(1)) (delta 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fault(c.reaction), c.message) << vesk::debug(c.reaction.deltas);
}

TEST(ReactionFault, IntegrityFailuresCarryTheirPlace) {
  const Molecule lhs = CO();
  // Pass 1 (a reused id) before pass 2 (an unavailable reference), wherever
  // they stand.
  const Deltas a({BAdd(1, 0, 7), ACharge(0, Lit(0), Lit(1)), AAdd(0, Pat(Element::N))});
  const auto ra = ReactionIntegrityCheck::check_located(lhs, a.entries());
  ASSERT_FALSE(ra);
  EXPECT_EQ(ra.error().position, 2u);
  EXPECT_EQ(ra.error().error, ReactionIntegrityCheck::check(lhs, a).error());
  const Deltas b({ACharge(0, Lit(0), Lit(1)), BRem(0, 0, 0)});
  const auto rb = ReactionIntegrityCheck::check_located(lhs, b.entries());
  ASSERT_FALSE(rb);
  EXPECT_EQ(rb.error().position, 1u);
  EXPECT_EQ(rb.error().error.message(), "reaction incidence does not match lhs entity Bond(BondId(0))");
  EXPECT_TRUE(ReactionIntegrityCheck::check_located(lhs, Deltas({BRem(0, 1, 0)}).entries()));
}

}  // namespace

// The first delta after which the list no longer folds into one change; a
// list that folds has none, however long.
TEST(ReactionFault, TheDeltaAfterWhichTheListNoLongerFolds) {
  using vesk::ir::fold_fault;
  const auto O = Pat(Element::O);
  EXPECT_EQ(fold_fault(Deltas()), std::nullopt);
  EXPECT_EQ(fold_fault(Deltas({BRem(0, 0, 1), ARem(1, O)})), std::nullopt);
  auto twice = fold_fault(Deltas({BRem(0, 0, 1), ARem(1, O), ARem(1, O)}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->message(), "atom 1 removed, which does not fold with the deltas before it (delta 2)");
  // A long list that folds, then one delta that does not, at each place.
  for (std::size_t at : {0U, 1U, 17U, 63U}) {
    std::vector<vesk::ir::Delta> list;
    for (std::size_t i = 0; i < 64; ++i) list.push_back(ACharge(static_cast<std::uint32_t>(i), Lit(0), Lit(1)));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at + 1),
                ACharge(static_cast<std::uint32_t>(at), Lit(0), Lit(2)));
    const auto f = fold_fault(Deltas(std::move(list)));
    ASSERT_TRUE(f) << at;
    EXPECT_EQ(f->position, at + 1);
  }
}
