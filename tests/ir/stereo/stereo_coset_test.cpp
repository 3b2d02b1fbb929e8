// Stereo cosets and terms: canonical cosets, the coset lattice, the action of
// ligand permutations (their direction checked on spaces where a permutation
// and its inverse differ), and deep term chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "stereo/stereo_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace stereo_test;
using vesk::debug;
using vesk::ir::canon_coset;
using vesk::ir::compose_term;
using vesk::ir::coset_apply_permutation;
using vesk::ir::coset_join;
using vesk::ir::coset_matches;
using vesk::ir::coset_meet;
using vesk::ir::max_term_depth;

// Checks the coset functions in two ways: against tables of worked inputs, and against a simple
// reference computed next to the call. For permutations the reference is reindex on the kind's
// space, one step at a time; for join, meet and matching it is ordinary set arithmetic on the
// admitted coset numbers. Terms are built from a leaf outwards, folded to one leaf and one
// permutation by compose_term, and reduced to a canonical coset through canon, so most checks
// compare a folded result with the same steps done singly. The tests share only constants and
// small helpers, and the random ones use fixed seeds, so a failure repeats.
const StereoKind Th = StereoKind::Tetrahedral;
const StereoKind Ct = StereoKind::CisTrans;
const StereoKind Sp = StereoKind::SquarePlanar;
const StereoKind Oh = StereoKind::Octahedral;
const std::optional<StereoCoset> none = std::nullopt;

// Passes canon_coset its own copy, so the caller's coset can be used again, and turns a failed
// result into an empty optional. The reason for the failure is dropped, so a row expecting none
// checks only that canonicalisation fails.
std::optional<StereoCoset> canon(const StereoCoset& c, StereoKind kind) {
  auto r = canon_coset(StereoCoset(c), kind);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Each row is canonicalised under its kind and compared with the expected form; a result that
// exists is then canonicalised once more and must not change.
TEST(StereoCoset, CanonicalCosets) {
  struct Case {
    const char* name;
    StereoCoset input;
    StereoKind kind;
    std::optional<StereoCoset> expected;  // none: Contradiction
  };
  // Sends ligands 0, 1, 2 round in a cycle and fixes 3. It lies outside the cis/trans parent
  // group, so under Ct it fails on a literal leaf, where a coset has to be computed, but is kept
  // as written over a variable.
  const Permutation cycle3 = P({1, 2, 0, 3});
  // Plain literals are not range-checked, while literals inside a term are: CLit(7) survives under
  // a kind with two cosets and CTerm(TLit(7)) does not. Swap and mirror act alike for Th, so one
  // cancels the other there, whereas for Ct the mirror does nothing and the swap exchanges 0 and
  // 1. An admitted set is dropped once its size reaches the coset count, whatever its members: {5,
  // 6} has two members and Th has two cosets, so the bare variable remains.
  const Case cases[] = {
      {"undetermined", CU(), Th, CU()},
      {"empty set", CSet({}), Th, none},
      {"one-member set", CSet({1}), Th, CLit(1)},
      {"set kept", CSet({0, 1}), Th, CSet({0, 1})},
      {"literal out of range kept", CLit(7), Th, CLit(7)},
      {"set out of range kept", CSet({7, 9}), Th, CSet({7, 9})},
      {"term literal out of range", CTerm(TLit(7)), Th, none},
      {"term set member out of range", CTerm(TSet({0, 7})), Th, none},
      {"term empty set", CTerm(TSet({})), Th, none},
      {"term literal", CTerm(TLit(1)), Th, CLit(1)},
      {"mirror of 0, tetrahedral", CTerm(TMirror(TLit(0))), Th, CLit(1)},
      {"mirror of 0, cis/trans", CTerm(TMirror(TLit(0))), Ct, CLit(0)},
      {"swap of 0, cis/trans", CTerm(TSwap(TLit(0))), Ct, CLit(1)},
      {"swap of 0, tetrahedral", CTerm(TSwap(TLit(0))), Th, CLit(1)},
      {"swapped set merges", CTerm(TSwap(TSet({0, 1}))), Th, CSet({0, 1})},
      {"mirror of a set", CTerm(TMirror(TSet({0, 1}))), Sp, CSet({0, 1})},
      // The square-planar swap exchanges cosets 1 and 2 and fixes 0.
      {"swap of a set", CTerm(TSwap(TSet({0, 1}))), Sp, CSet({0, 2})},
      {"swap of a fixed coset", CTerm(TSwap(TLit(0))), Sp, CLit(0)},
      {"swap of coset 1", CTerm(TSwap(TLit(1))), Sp, CLit(2)},
      {"apply outside the parent group", CTerm(TApply(TLit(0), cycle3)), Ct, none},
      {"variable", CTerm(TVar()), Th, CTerm(TVar())},
      {"full admitted set dropped", CTerm(TVarIn({0, 1})), Th, CTerm(TVar())},
      {"full-size admitted set dropped by size", CTerm(TVarIn({5, 6})), Th, CTerm(TVar())},
      {"empty admitted set", CTerm(TVarIn({})), Th, none},
      {"one admitted kept", CTerm(TVarIn({0})), Th, CTerm(TVarIn({0}))},
      {"double mirror", CTerm(TMirror(TMirror(TVar()))), Th, CTerm(TVar())},
      {"swap of mirror, tetrahedral", CTerm(TSwap(TMirror(TVar()))), Th, CTerm(TVar())},
      {"odd apply is the mirror", CTerm(TApply(TVar(), P({1, 0, 2, 3}))), Th, CTerm(TMirror(TVar()))},
      {"swap is the mirror, tetrahedral", CTerm(TSwap(TVar())), Th, CTerm(TMirror(TVar()))},
      {"mirror vanishes, cis/trans", CTerm(TMirror(TVar())), Ct, CTerm(TVar())},
      {"mirror of swap, cis/trans", CTerm(TMirror(TSwap(TVar()))), Ct, CTerm(TSwap(TVar()))},
      {"apply acting as swap, cis/trans", CTerm(TApply(TVar(), P({0, 1, 3, 2}))), Ct, CTerm(TSwap(TVar()))},
      {"apply acting as identity", CTerm(TApply(TVar(), P({1, 0, 3, 2}))), Sp, CTerm(TVar())},
      {"3-cycle stays, square planar", CTerm(TApply(TVar(), cycle3)), Sp, CTerm(TApply(TVar(), cycle3))},
      {"admitted set is not transformed", CTerm(TSwap(TVarIn({0}))), Ct, CTerm(TSwap(TVarIn({0})))},
      {"apply outside the group on a variable", CTerm(TApply(TVar(), cycle3)), Ct, CTerm(TApply(TVar(), cycle3))},
      {"apply composes to one permutation", CTerm(TApply(TApply(TVar(), cycle3), cycle3)), Sp,
       CTerm(TApply(TVar(), cycle3.compose(cycle3)))},
  };
  for (const auto& c : cases) {
    const auto got = canon(c.input, c.kind);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << debug(got);
    // A contradiction has no canonical form to feed back, so only successful results are tested
    // for being a fixed point.
    if (got) {
      EXPECT_EQ(canon(*got, c.kind), got) << c.name << " is not a fixed point";
    }
  }
}

TEST(StereoCoset, WrapperOfAnotherDegreeStops) {
  // The chain folds from the leaf outwards, composing the kind's degree on the
  // left with each wrapper on the right: the innermost wrapper of another
  // degree is the one reported.
  const auto msg = vesk_test::stop_message([] { (void)canon(CTerm(TApply(TVar(), P({1, 0}))), Th); });
  // The left value 4 is the tetrahedral degree and the right value 2 is the degree of P({1, 0}).
  EXPECT_EQ(msg, "assertion `left == right` failed\n  left: 4\n right: 2");
  // Two wrappers have a wrong degree here, 5 on the inside and 2 further out. Seeing 5 in the
  // message fixes the folding order; a fold from the outside would meet 2 first.
  const auto inner = vesk_test::stop_message([] {
    (void)compose_term(TSwap(TApply(TMirror(TApply(TLit(0), P({1, 0, 2, 3, 4}))), P({1, 0}))), Th);
  });
  EXPECT_EQ(inner, "assertion `left == right` failed\n  left: 4\n right: 5");
}

// Direction: Apply(t, g) sends coset k to reindex(k, g), g acting first, and
// wrappers act from the innermost outwards. On square-planar (3 cosets) and
// octahedral (30) spaces some permutations act differently from their
// inverses, so a reversed composition would show.
TEST(StereoCoset, PermutationDirection) {
  const Permutation g = P({1, 2, 0, 3});  // a 3-cycle of ligands: a 3-cycle of the square-planar cosets
  const auto& space = Sp.space();
  // Becomes true once some coset goes to different places under g and its inverse. Without such a
  // coset the loop would pass even if the direction were reversed.
  bool differs = false;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const auto forward = space.reindex(k, g);
    differs |= forward != space.reindex(k, g.inverse());
    // Three routes must agree with the space: folding a term, coset_apply_permutation, and
    // StereoCoset::apply. The first two can fail and return an optional, while apply returns a
    // coset directly.
    EXPECT_EQ(canon(CTerm(TApply(TLit(k), g)), Sp), CLit(*forward));
    EXPECT_EQ(coset_apply_permutation(CLit(k), g, Sp), CLit(*forward));
    EXPECT_EQ(CLit(k).apply(Sp, g), CLit(*forward));
  }
  EXPECT_TRUE(differs) << "the test permutation must not act as its inverse";

  std::mt19937_64 rng(15);
  // These kinds give an image for each permutation of their own degree, so the loop can
  // dereference reindex without a check. Cis/trans would not fit, since some permutations of four
  // ligands lie outside its parent group.
  for (StereoKind kind : {Sp, StereoKind(StereoKind::TrigonalBipyramidal), Oh}) {
    const auto& sp = kind.space();
    const std::size_t d = kind.degree();
    // The number of permutations of d ligands, for example 24 for d = 4. Ranks passed to unrank
    // are reduced modulo n to stay below it.
    const std::size_t n = vesk::chem::detail::kFactorials[d];
    std::size_t noncommuting = 0;
    for (int round = 0; round < 300; ++round) {
      const Permutation a = Permutation::unrank(d, rng() % n);
      const Permutation b = Permutation::unrank(d, rng() % n);
      const auto k = static_cast<std::uint32_t>(rng() % sp.coset_count());
      // Inner a, then outer b.
      const auto expected = sp.reindex(*sp.reindex(k, a), b);
      // Counts the rounds where doing b before a gives another coset. Only those rounds can tell
      // the right order from the reversed one.
      noncommuting += expected != sp.reindex(*sp.reindex(k, b), a);
      ASSERT_EQ(canon(CTerm(TApply(TApply(TLit(k), a), b)), kind), CLit(*expected)) << debug(kind);
      // Fixes the meaning of compose: in a.compose(b) the left operand acts first, matching a as
      // the inner wrapper and b as the outer one.
      ASSERT_EQ(compose_term(TApply(TApply(TLit(k), a), b), kind).permutation, a.compose(b));
      ASSERT_EQ(CLit(k).apply(kind, a).apply(kind, b), CLit(*expected));
      ASSERT_EQ(coset_apply_permutation(*coset_apply_permutation(CLit(k), a, kind), b, kind), CLit(*expected));
    }
    // Guards the test itself: with no order-sensitive round, the assertions above would prove
    // nothing about direction for this kind.
    EXPECT_GT(noncommuting, 0u) << debug(kind);
  }
}

// A random chain of wrappers over a literal evaluates as the wrappers applied
// one by one through the space; over a variable, the canonical wrapper acts on
// the cosets as the whole chain does.
TEST(StereoCoset, ChainsEvaluateWrapperByWrapper) {
  std::mt19937_64 rng(20261212);
  for (StereoKind kind : kAllKinds) {
    const auto& table = kind.table();
    const std::size_t d = kind.degree();
    const std::size_t n = vesk::chem::detail::kFactorials[d];
    const auto count = static_cast<std::uint32_t>(table.coset_count());
    // A parent-group permutation at random.
    auto member = [&] {
      // Draws again until the table has a row for the permutation; an empty row means it lies
      // outside the parent group and has no coset image. The identity has a row, so the loop can
      // end.
      while (true) {
        Permutation g = Permutation::unrank(d, rng() % n);
        if (!table.row(g).empty()) return g;
      }
    };
    for (int round = 0; round < 200; ++round) {
      // The two terms and the list of steps grow together and must receive the same wrapper in
      // each branch; otherwise evaluate would describe a different chain from the one being
      // tested.
      StereoTerm over_lit = TLit(0);
      StereoTerm over_var = TVar();
      std::vector<Permutation> steps;  // innermost first
      // Lengths run from 0 to 5. Length 0 leaves a bare leaf and an empty list of steps, so the
      // untouched case is covered as well.
      const std::size_t len = rng() % 6;
      for (std::size_t i = 0; i < len; ++i) {
        switch (rng() % 3) {
          case 0:
            over_lit = TSwap(std::move(over_lit));
            over_var = TSwap(std::move(over_var));
            steps.push_back(kind.involution());
            break;
          case 1:
            over_lit = TMirror(std::move(over_lit));
            over_var = TMirror(std::move(over_var));
            // A mirror moves cosets only in a chiral class. For the other kinds the step is the
            // identity, which keeps one entry in steps for each wrapper.
            steps.push_back(kind.is_chiral_class() ? kind.space().involution() : Permutation::identity(d));
            break;
          default: {
            const Permutation g = member();
            over_lit = TApply(std::move(over_lit), g);
            over_var = TApply(std::move(over_var), g);
            steps.push_back(g);
          }
        }
      }
      // Carries one coset number through the steps in order, innermost first. The dereference is
      // sound because each step is in the kind's parent group.
      auto evaluate = [&](std::uint32_t k) {
        for (const auto& w : steps) k = *kind.space().reindex(k, w);
        return k;
      };
      // The leaf is TLit(0), so the whole chain must collapse to the coset that evaluate finds
      // when it starts at 0.
      ASSERT_EQ(canon(CTerm(over_lit), kind), CLit(evaluate(0))) << debug(over_lit);
      const auto c = canon(CTerm(over_var), kind);
      ASSERT_TRUE(c && c->kind() == StereoCoset::Kind::Term) << debug(over_var);
      // The canonical term may hold another permutation than the chain did, as long as it moves
      // the cosets alike. It is therefore composed again and compared by action, coset by coset,
      // instead of by equality of permutations.
      const auto composed = compose_term(c->get_if<StereoCoset::Term>()->term, kind);
      ASSERT_EQ(composed.leaf->kind(), StereoTerm::Kind::Var);
      // Height counts the leaf, so 2 allows the variable and at most one wrapper, however long the
      // chain was.
      ASSERT_LE(c->get_if<StereoCoset::Term>()->term.height(), 2u);
      for (std::uint32_t k = 0; k < count; ++k)
        ASSERT_EQ(table.reindex(k, composed.permutation), evaluate(k)) << debug(over_var) << " " << debug(*c);
      // Seen through one more permutation: the canonical coset of the chain
      // under one more Apply wrapper.
      const Permutation g = member();
      // Applying g from outside must equal wrapping the term in one more Apply and canonicalising.
      // That holds for a variable leaf and for a literal leaf, which takes the path through a
      // computed coset.
      ASSERT_EQ(coset_apply_permutation(CTerm(over_var), g, kind), canon(CTerm(TApply(over_var, g)), kind));
      ASSERT_EQ(coset_apply_permutation(CTerm(over_lit), g, kind), canon(CTerm(TApply(over_lit, g)), kind));
    }
  }
}

TEST(StereoCoset, JoinTable) {
  struct Case {
    StereoCoset a, b;
    StereoKind kind;
    StereoCoset expected;
  };
  // Operands are canonicalised before they are joined: the mirror of 0 becomes 1, and joined with
  // 0 it gives {0, 1}. A union covering all cosets stays a set and is not widened to Undetermined.
  // A variable term joined with anything but an equal term gives Undetermined, and so does a
  // contradictory operand such as the empty set or TLit(5).
  const Case cases[] = {
      {CLit(0), CLit(1), Th, CSet({0, 1})},
      {CLit(0), CLit(0), Th, CLit(0)},
      {CLit(0), CSet({1, 2}), Sp, CSet({0, 1, 2})},
      {CSet({0}), CLit(0), Th, CLit(0)},
      {CTerm(TVar()), CLit(0), Th, CU()},
      {CTerm(TVar()), CTerm(TVar()), Th, CTerm(TVar())},
      {CTerm(TMirror(TMirror(TVar()))), CTerm(TVar()), Th, CTerm(TVar())},
      {CTerm(TVar()), CTerm(TVar("y")), Th, CU()},
      {CTerm(TVarIn({0})), CTerm(TVar()), Th, CU()},
      {CU(), CLit(0), Th, CU()},
      {CSet({}), CLit(1), Th, CU()},
      {CTerm(TLit(5)), CLit(1), Th, CU()},
      {CTerm(TMirror(TLit(0))), CLit(0), Th, CSet({0, 1})},
  };
  for (const auto& c : cases) {
    // The result must not depend on operand order, so each row is also run with its sides
    // exchanged.
    EXPECT_EQ(coset_join(c.a, c.b, c.kind), c.expected) << debug(c.a) << " join " << debug(c.b);
    EXPECT_EQ(coset_join(c.b, c.a, c.kind), c.expected) << debug(c.b) << " join " << debug(c.a);
  }
}

TEST(StereoCoset, MeetTable) {
  struct Case {
    StereoCoset a, b;
    StereoKind kind;
    std::optional<StereoCoset> expected;
  };
  // Undetermined is the neutral element, yet the result is still canonical: meeting it with {1}
  // gives Lit(1), and with the empty set a contradiction. A variable term meets a literal in
  // nothing, because neither is known to contain the other. Swap and mirror of a variable meet
  // under Th, where they are the same action, and contradict under Ct, where they differ.
  const Case cases[] = {
      {CLit(0), CLit(1), Th, none},
      {CSet({0, 1}), CLit(1), Th, CLit(1)},
      {CSet({0, 1, 2}), CSet({1, 2}), Sp, CSet({1, 2})},
      {CU(), CSet({}), Th, none},
      {CU(), CSet({1}), Th, CLit(1)},
      {CU(), CU(), Th, CU()},
      {CTerm(TVar()), CLit(0), Th, none},
      {CTerm(TVar()), CU(), Th, CTerm(TVar())},
      {CTerm(TSwap(TVar())), CTerm(TMirror(TVar())), Th, CTerm(TMirror(TVar()))},
      {CTerm(TSwap(TVar())), CTerm(TMirror(TVar())), Ct, none},
      {CTerm(TMirror(TLit(1))), CSet({0, 1}), Th, CLit(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coset_meet(c.a, c.b, c.kind), c.expected) << debug(c.a) << " meet " << debug(c.b);
    EXPECT_EQ(coset_meet(c.b, c.a, c.kind), c.expected) << debug(c.b) << " meet " << debug(c.a);
  }
}

TEST(StereoCoset, MatchesTable) {
  struct Case {
    StereoCoset pattern, target;
    bool expected;
  };
  // A pattern matches when it admits what the target admits, so {0, 1} matches 1 but 1 does not
  // match {0, 1}. A contradictory target, such as the empty set or the out-of-range TLit(9), is
  // matched by nothing here, not even by Undetermined.
  const Case cases[] = {
      {CU(), CLit(0), true},
      {CLit(0), CU(), false},
      {CSet({0, 1}), CLit(1), true},
      {CLit(1), CSet({0, 1}), false},
      {CU(), CSet({}), false},
      {CLit(0), CSet({}), false},
      {CU(), CU(), true},
      {CU(), CTerm(TVar()), true},
      {CTerm(TVar()), CTerm(TMirror(TMirror(TVar()))), true},
      {CTerm(TVar()), CLit(0), false},
      {CTerm(TVar()), CU(), false},
      {CSet({0, 1}), CTerm(TLit(1)), true},
      {CU(), CTerm(TLit(9)), false},
  };
  // Rows are run in one direction only, since matching is not symmetric.
  for (const auto& c : cases)
    EXPECT_EQ(coset_matches(c.pattern, c.target, Th), c.expected) << debug(c.pattern) << " matches " << debug(c.target);
}

TEST(StereoCoset, Application) {
  const Permutation id4 = Permutation::identity(4);
  // Exchanges ligands 0 and 1, which for Th exchanges cosets 0 and 1.
  const Permutation odd = P({1, 0, 2, 3});
  // coset_apply_permutation: fallible and canonicalising for terms.
  EXPECT_EQ(coset_apply_permutation(CSet({0}), id4, Th), CSet({0}));
  // Both members move, 0 to 1 and 1 to 0, and the set comes out equal because it is kept in order.
  EXPECT_EQ(coset_apply_permutation(CSet({0, 1}), odd, Th), CSet({0, 1}));
  // This permutation fixes square-planar coset 0 and exchanges 1 and 2, so {0, 1} becomes {0, 2},
  // and {1, 2} on the next line maps to itself.
  EXPECT_EQ(coset_apply_permutation(CSet({0, 1}), P({2, 1, 0, 3}), Sp), CSet({0, 2}));
  EXPECT_EQ(coset_apply_permutation(CSet({1, 2}), P({2, 1, 0, 3}), Sp), CSet({1, 2}));
  // Moving a literal needs a real coset, so a number that canon would keep unchecked fails here.
  // One bad member, as in {0, 5}, fails the whole set.
  EXPECT_EQ(coset_apply_permutation(CLit(5), odd, Th), none);
  EXPECT_EQ(coset_apply_permutation(CSet({0, 5}), odd, Th), none);
  // Coset 0 is valid, but the permutation lies outside the cis/trans parent group and so has no
  // image to give.
  EXPECT_EQ(coset_apply_permutation(CLit(0), P({1, 2, 0, 3}), Ct), none);
  // A contradictory term gives Undetermined, unlike the out-of-range plain literals above, which
  // give no result.
  EXPECT_EQ(coset_apply_permutation(CTerm(TLit(5)), odd, Th), CU());
  EXPECT_EQ(coset_apply_permutation(CTerm(TVar()), odd, Th), CTerm(TMirror(TVar())));
  EXPECT_EQ(coset_apply_permutation(CTerm(TMirror(TVar())), odd, Th), CTerm(TVar()));
  EXPECT_EQ(coset_apply_permutation(CU(), odd, Th), CU());
  // StereoCoset::apply: not canonicalised; a term gains one Apply wrapper.
  EXPECT_EQ(CLit(0).apply(Th, odd), CLit(1));
  EXPECT_EQ(CSet({0, 1}).apply(Th, odd), CSet({0, 1}));
  // Even the identity adds a wrapper, because this route does not simplify; canonicalisation would
  // remove it.
  EXPECT_EQ(CTerm(TVar()).apply(Th, id4), CTerm(TApply(TVar(), id4)));
  EXPECT_EQ(CU().apply(Th, odd), CU());
  // In {0, 2} member 0 is valid and 2 is not, so a single bad member is enough to stop.
  for (const auto& bad : {CLit(5), CSet({0, 2})})
    EXPECT_EQ(vesk_test::stop_message([&] { (void)bad.apply(Th, odd); }), "act: valid coset index and permutation");
  // The coset is valid this time; the degree is wrong, 4 against the octahedral 6.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)CLit(0).apply(Oh, odd); }), "act: valid coset index and permutation");
  // map_index merges equal images.
  const auto merged =
      CSet({0, 1, 2}).map_index([](std::uint32_t) { return 7u; }, [](const StereoTerm& t) { return t; });
  // All three members map to 7 and collapse into one. The result remains a one-member set and does
  // not turn into Lit(7), as canonicalisation would make it.
  EXPECT_EQ(merged, CSet({7}));
}

TEST(StereoCoset, DebugOrderAndHash) {
  EXPECT_EQ(debug(CU()), "Undetermined");
  EXPECT_EQ(debug(CLit(1)), "Lit(1)");
  EXPECT_EQ(debug(CSet({1, 0})), "LitSet({0, 1})");
  EXPECT_EQ(debug(CTerm(TSwap(TVarIn({0})))), "Term(Swap(Var((\"x\", Some({0})))))");
  EXPECT_EQ(debug(TVar("a")), "Var((\"a\", None))");
  EXPECT_EQ(debug(TApply(TMirror(TLit(0)), P({1, 0}))),
            "Apply(Mirror(Lit(0)), Permutation { image: [1, 0, 2, 3, 4, 5], degree: 2 })");
  // Terms: variant first, Var by name then admitted (absent first), Apply by
  // sub-term before permutation.
  const std::vector<StereoTerm> ascending = {
      TVar("a"),
      TVar("x"),
      TVarIn({}),
      TVarIn({0}),
      TVar("xy"),
      TLit(0),
      TLit(3),
      TSet({}),
      TSet({0, 1}),
      TSet({1}),
      TSwap(TLit(0)),
      TSwap(TSwap(TLit(0))),
      TMirror(TVar()),
      TApply(TLit(0), P({1, 0, 2, 3})),
      TApply(TLit(1), P({0, 1, 2, 3})),
      TApply(TApply(TLit(1), P({0, 1})), P({0, 1})),
      TApply(TApply(TLit(1), P({1, 0})), P({0, 1})),
  };
  // The list is written in ascending order without duplicates, so comparing two entries must give
  // the same answer as comparing their positions. For example, both "x" entries with an admitted
  // set come before "xy", because the name is compared first.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << debug(ascending[i]) << " vs " << debug(ascending[j]);
      EXPECT_EQ(ascending[i] == ascending[j], i == j);
      // Distinct entries must also hash apart, which shows that the hash takes in the variant, the
      // name, the admitted set and the permutation.
      EXPECT_EQ(vesk::structural_hash(ascending[i]) == vesk::structural_hash(ascending[j]), i == j);
    }
  }
  const std::vector<StereoCoset> cosets = {CU(), CLit(0), CLit(1), CSet({}), CSet({0}), CTerm(TVar())};
  for (std::size_t i = 0; i < cosets.size(); ++i)
    for (std::size_t j = 0; j < cosets.size(); ++j) EXPECT_EQ(cosets[i] <=> cosets[j], i <=> j);
  // Repeated and unordered members are sorted and merged, so {2, 1, 2} is stored as {1, 2}.
  EXPECT_EQ(StereoTerm::var_in("x", {2, 1, 2}), TVarIn({1, 2}));
  // An empty admitted set allows no coset, while an absent one sets no restriction, so the two
  // must stay different.
  EXPECT_NE(TVarIn({}), TVar());
}

// The byte streams the Python hashes read: variant numbers as u64 words,
// coset numbers as u32 words, sets as their u64 length then the members, a
// name as its bytes then 0xFF, an admitted set's presence as a u64 word, and
// a wrapper's sub-term before an Apply permutation.
TEST(StereoCoset, HashStreams) {
  const Permutation g = P({1, 2, 0, 3});
  vesk::Hasher lit;
  lit.u64(1);
  lit.u32(5);
  EXPECT_EQ(vesk::structural_hash(CLit(5)), lit.finish());

  vesk::Hasher set;
  // The first 2 is the variant number of a literal set and the second is its length. The members
  // follow in ascending order, 0 then 3, although the set was given as {3, 0}.
  set.u64(2);
  set.u64(2);
  set.u32(0);
  set.u32(3);
  EXPECT_EQ(vesk::structural_hash(CSet({3, 0})), set.finish());

  // Term(Apply(Swap(Var("ab", {1})), g))
  vesk::Hasher term;
  // Coset variants and term variants are numbered separately: this 3 is the coset's Term, while
  // the 3 two lines below is the term's Swap.
  term.u64(3);  // Term
  term.u64(5);  // Apply
  term.u64(3);  // Swap
  term.u64(0);  // Var
  term.text("ab");
  // Presence of the admitted set, then its length, then its single member; the first two words
  // happen to be equal.
  term.u64(1);
  term.u64(1);
  term.u32(1);
  term.value(g);
  EXPECT_EQ(vesk::structural_hash(CTerm(TApply(TSwap(TVarIn({1}, "ab")), g))), term.finish());

  vesk::Hasher bare;
  // A bare term is hashed without a coset around it, so the stream starts at the Var word.
  bare.u64(0);
  bare.text("ab");
  // An absent admitted set ends the stream here, with no length after it.
  bare.u64(0);
  EXPECT_EQ(vesk::structural_hash(TVar("ab")), bare.finish());
}

// Builds a term of the given height over a variable. The leaf is the first level, so the loop adds
// levels - 1 wrappers, with each third one an Apply: chain(4, g) is Apply(Swap(Swap(Var))).
StereoTerm chain(std::size_t levels, const Permutation& g) {
  StereoTerm t = TVar();
  for (std::size_t i = 1; i < levels; ++i) t = (i % 3 == 0) ? TApply(std::move(t), g) : TSwap(std::move(t));
  return t;
}

TEST(StereoCoset, DeepChainsNeverRecurse) {
  const Permutation g = P({1, 2, 0, 3});
  StereoTerm deep = chain(max_term_depth, g);
  EXPECT_EQ(deep.height(), max_term_depth);
  // The chain already has the greatest height allowed, so one more wrapper must stop. It wraps a
  // copy because deep is needed again below.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)TMirror(StereoTerm(deep)); }),
            "stereo term nested deeper than 10000 levels");
  // Copy, compare, hash, Debug text and canonicalise, on a fresh thread.
  auto work = [&] {
    StereoTerm copy = deep;
    EXPECT_EQ(copy, deep);
    EXPECT_EQ(copy <=> deep, std::strong_ordering::equal);
    EXPECT_EQ(vesk::structural_hash(copy), vesk::structural_hash(deep));
    // Compares only the lengths, so a failure does not print two texts thousands of levels deep.
    EXPECT_EQ(debug(copy).size(), debug(deep).size());
    const auto c = canon(CTerm(copy), Sp);
    ASSERT_TRUE(c.has_value());
    EXPECT_LE(c->get_if<StereoCoset::Term>()->term.height(), 2u);
    EXPECT_EQ(coset_matches(CTerm(copy), CTerm(deep), Sp), true);
    // Seeing a chain at the limit through a permutation builds no deeper term.
    const auto seen = coset_apply_permutation(CTerm(deep), g, Sp);
    ASSERT_TRUE(seen && seen->kind() == StereoCoset::Kind::Term);
    const auto composed = compose_term(seen->get_if<StereoCoset::Term>()->term, Sp);
    // The expected action is the whole chain first and then g, the same order as an Apply placed
    // outside the chain. The loop below compares effects on the three cosets, since the canonical
    // term may carry a different permutation.
    const Permutation expected = compose_term(deep, Sp).permutation.compose(g);
    for (std::uint32_t k = 0; k < 3; ++k)
      EXPECT_EQ(Sp.table().reindex(k, composed.permutation), Sp.table().reindex(k, expected));
  };
  // The lambda holds references to deep and g, so the thread must be joined before they go out of
  // scope. A failed ASSERT inside it leaves only the lambda.
  std::thread t(work);
  t.join();
  // Destroying ten chains at the limit does not recurse.
  std::vector<StereoTerm> many;
  for (int i = 0; i < 10; ++i) many.push_back(chain(max_term_depth, g));
  many.clear();
}

}  // namespace

namespace {

// Literal cosets against their admitted sets (numbers 0..3, so some lie at or
// above the tetrahedral count and are kept unchecked).
std::set<std::uint32_t> admitted(const StereoCoset& c) {
  // Turns a literal coset into the plain set of numbers it allows, so that standard set operations
  // can serve as the reference. Undetermined stands for the whole test universe 0..3; this works
  // because random_coset draws no number above 3. A term has no such set and is reported as a
  // failure.
  switch (c.kind()) {
    case StereoCoset::Kind::Undetermined: return {0, 1, 2, 3};
    case StereoCoset::Kind::Lit: return {c.get_if<StereoCoset::Lit>()->coset};
    case StereoCoset::Kind::LitSet: {
      const auto& s = c.get_if<StereoCoset::LitSet>()->set;
      return {s.begin(), s.end()};
    }
    case StereoCoset::Kind::Term: break;
  }
  ADD_FAILURE();
  return {};
}

TEST(StereoCoset, LiteralLatticeAgreesWithAdmittedSets) {
  std::mt19937_64 rng(99);
  auto random_coset = [&]() -> StereoCoset {
    switch (rng() % 4) {
      case 0: return CU();
      case 1: return CLit(static_cast<std::uint32_t>(rng() % 4));
      // Two of the four draws come here. Each number is included with even odds, so empty,
      // one-member and full sets all can occur.
      default: {
        std::vector<std::uint32_t> v;
        for (std::uint32_t k = 0; k < 4; ++k)
          if (rng() % 2) v.push_back(k);
        return StereoCoset::lit_set(vesk::ir::U32Set(std::move(v)));
      }
    }
  };
  auto subset = [](const std::set<std::uint32_t>& a, const std::set<std::uint32_t>& b) {
    // std::includes takes the larger range first and needs both sorted, which std::set provides.
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
  };
  for (int round = 0; round < 2000; ++round) {
    const StereoCoset a = random_coset(), b = random_coset();
    const auto sa = admitted(a), sb = admitted(b);
    std::set<std::uint32_t> both;
    std::set_intersection(sa.begin(), sa.end(), sb.begin(), sb.end(), std::inserter(both, both.end()));
    const auto m = coset_meet(a, b, Th);
    // A meet must exist exactly when the two sets share a number; {0, 1} and {2} share none, so
    // the result must be empty.
    ASSERT_EQ(m.has_value(), !both.empty()) << debug(a) << " meet " << debug(b);
    if (m) {
      EXPECT_EQ(admitted(*m), both) << debug(a) << " meet " << debug(b);
    }
    const auto j = coset_join(a, b, Th);
    // The union is the reference only when neither side is contradictory. Joining the empty set
    // with {1} gives Undetermined and not {1}, so that case is checked separately.
    if (!sa.empty() && !sb.empty()) {
      std::set<std::uint32_t> either = sa;
      either.insert(sb.begin(), sb.end());
      EXPECT_EQ(admitted(j), either) << debug(a) << " join " << debug(b);
    } else {
      EXPECT_EQ(j, CU());
    }
    // As written, a literal pattern never matches an Undetermined target.
    const bool literal_over_open =
        a.kind() != StereoCoset::Kind::Undetermined && b.kind() == StereoCoset::Kind::Undetermined;
    // Subset alone is not enough in two cases. The empty set is a subset of any set, yet a
    // contradictory target must not match. The literal set {0, 1, 2, 3} admits the same numbers as
    // Undetermined in this universe, yet as a pattern it must not match it.
    EXPECT_EQ(coset_matches(a, b, Th), !sb.empty() && subset(sb, sa) && !literal_over_open)
        << debug(a) << " matches " << debug(b);
  }
}

}  // namespace
