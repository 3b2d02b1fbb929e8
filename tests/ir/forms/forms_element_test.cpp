// The element form: normal forms at the 59/60 thresholds, lattice tables,
// matching, variables, and a brute-force oracle over admitted sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <optional>
#include <random>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/ir/forms/element.hpp"

namespace {

using vesk::debug;
using vesk::chem::Element;
using vesk::ir::ElementForm;
using vesk::ir::ElementSet;
using vesk::ir::MemOp;
using namespace vesk::ir;

static_assert(Lattice<ElementForm> && Normalize<ElementForm> && Equiv<ElementForm>);

const Element C = Element::C, N = Element::N, O = Element::O;
// Stands for a contradiction in the expected columns: no element is admitted.
const std::optional<ElementForm> none = std::nullopt;

// The first n elements (H, He, …), the last n, and all but the first n.
ElementSet first(std::size_t n) {
  // Indices are zero-based, so first(59) holds 0 to 58. `n` may not exceed 118, because the result
  // of from_index is dereferenced unchecked.
  ElementSet s;
  for (std::size_t i = 0; i < n; ++i) s.insert(*Element::from_index(i));
  return s;
}
ElementSet last(std::size_t n) {
  ElementSet s;
  // Counts up from COUNT - n, so last(58) holds indices 60 to 117. Together first(60) and last(58)
  // cover each element once, which the threshold cases rely on.
  for (std::size_t i = Element::COUNT - n; i < Element::COUNT; ++i) s.insert(*Element::from_index(i));
  return s;
}

// These builders keep the writing they are given: Set({C}) stays a set of one and does not turn
// into Lit(C). The tables depend on that to feed forms that are not normal.
ElementForm U() { return ElementForm::undetermined(); }
ElementForm Lit(Element e) { return ElementForm::lit(e); }
ElementForm Set(ElementSet s) { return ElementForm::lit_set(s); }
ElementForm Not(ElementSet s) { return ElementForm::not_set(s); }
ElementForm X() { return ElementForm::var("x"); }
ElementForm XIn(ElementSet s) { return ElementForm::var_with("x", MemOp::In, s); }
ElementForm XNotIn(ElementSet s) { return ElementForm::var_with("x", MemOp::NotIn, s); }

TEST(FormsElement, NormalizeAtTheThresholds) {
  struct Case {
    const char* name;
    ElementForm input;
    std::optional<ElementForm> expected;  // none: Contradiction
  };
  const ElementSet all = ElementSet::all();
  // A normal form writes the smaller side of the 118 elements. Listing 60 leaves 58 out, so it
  // becomes the complement; 59 against 59 is a tie, and the listed writing wins. That is why 59
  // excluded turns into 59 listed while 58 excluded stays. One admitted element becomes a literal,
  // all become Undetermined and none is a contradiction. A variable follows the same thresholds
  // but keeps its name, so In with one element does not become a literal.
  const Case cases[] = {
      {"undetermined", U(), U()},
      {"lit", Lit(C), Lit(C)},
      {"empty set", Set({}), none},
      {"one element", Set({C}), Lit(C)},
      {"two elements", Set({C, N}), Set({C, N})},
      {"59 listed stay", Set(first(59)), Set(first(59))},
      {"60 listed become the complement of 58", Set(first(60)), Not(last(58))},
      {"117 listed", Set(first(117)), Not(last(1))},
      {"all 118 listed", Set(all), U()},
      {"empty complement", Not({}), U()},
      {"complement of one", Not({C}), Not({C})},
      {"58 excluded stay", Not(first(58)), Not(first(58))},
      {"59 excluded become the 59 listed", Not(first(59)), Set(last(59))},
      {"117 excluded", Not(first(117)), Lit(Element::Og)},
      {"all 118 excluded", Not(all), none},
      {"variable", X(), X()},
      {"In nothing", XIn({}), none},
      {"In one stays restricted", XIn({C}), XIn({C})},
      {"In 59 stays", XIn(first(59)), XIn(first(59))},
      {"In 60 becomes NotIn 58", XIn(first(60)), XNotIn(last(58))},
      {"In all drops the restriction", XIn(all), X()},
      {"NotIn nothing drops the restriction", XNotIn({}), X()},
      {"NotIn 58 stays", XNotIn(first(58)), XNotIn(first(58))},
      {"NotIn 59 becomes In 59", XNotIn(first(59)), XIn(last(59))},
      {"NotIn 117 becomes In one", XNotIn(first(117)), XIn(last(1))},
      {"NotIn all", XNotIn(all), none},
  };
  for (const auto& c : cases) {
    auto n = normalize(ElementForm(c.input));
    auto borrowed = normalized(c.input);
    // Both entry points must report the contradiction, and there is then no normal form left for
    // the checks below.
    if (!c.expected) {
      EXPECT_FALSE(n.has_value()) << c.name << ": got " << debug(n.value_or(U()));
      EXPECT_FALSE(borrowed.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(n.has_value()) << c.name;
    EXPECT_EQ(*n, *c.expected) << c.name << ": got " << debug(*n);
    // Normalising a second time must change nothing, otherwise equal sets could end up with
    // different writings.
    EXPECT_EQ(normalize(ElementForm(*n)), *n) << c.name << " is not a fixed point";
    ASSERT_TRUE(borrowed.has_value());
    EXPECT_EQ(borrowed->get(), *c.expected) << c.name;
  }
  // The same variable written both ways.
  EXPECT_TRUE(equiv(XIn(first(59)), XNotIn(last(59))));
  // The first 59 and everything but the last 59 are the same elements, so the join sees one
  // variable with one restriction and returns its listed writing. Were the writings compared as
  // they stand, it would give Undetermined.
  EXPECT_EQ(join(XIn(first(59)), XNotIn(last(59))), XIn(first(59)));
}

// Only the plain writings are lent out. The set of C and N is already normal, yet it comes back as
// an owned value, so callers cannot take borrowing as a test for normal form.
TEST(FormsElement, NormalizedBorrowsUndeterminedAndLiterals) {
  const ElementForm u = U(), c = Lit(C), s = Set({C, N});
  EXPECT_TRUE(normalized(u)->is_borrowed());
  EXPECT_EQ(&normalized(c)->get(), &c);
  EXPECT_FALSE(normalized(s)->is_borrowed());
}

TEST(FormsElement, JoinTable) {
  struct Case {
    ElementForm a, b, expected;
  };
  // A join admits what either side admits. Not({C, N}) with Lit(C) lets C back in and leaves
  // Not({N}); Not({C}) with Not({N}) shares no exclusion and gives Undetermined. Thirty elements
  // from each end make 60 listed, so the result is the complement of the 58 between them, indices
  // 30 to 87. A contradictory side counts as Undetermined, and variables join to themselves only
  // when name and restriction both agree.
  const Case cases[] = {
      {Lit(C), Lit(N), Set({C, N})},
      {Lit(C), Lit(C), Lit(C)},
      {Not({C}), Lit(C), U()},
      {Not({C, N}), Not({N, O}), Not({N})},
      {Not({C}), Not({N}), U()},
      {Not({C, N}), Lit(C), Not({N})},
      {Set({C, N}), Not({C, O}), Not({O})},
      {Set({}), Lit(C), U()},
      {Not(ElementSet::all()), Lit(C), U()},
      {U(), Lit(C), U()},
      {Set(first(30)), Set(last(30)), Not(first(88) - first(30))},
      {Set(first(30)), Set(first(59) - first(30)), Set(first(59))},
      {Set(first(30)), Set(first(60) - first(30)), Not(last(58))},
      {X(), X(), X()},
      {X(), ElementForm::var("y"), U()},
      {X(), Lit(C), U()},
      {XIn({C}), X(), U()},
  };
  for (const auto& c : cases) {
    // Runs each row in both orders, so the table lists a pair once and still checks that the
    // operation is symmetric.
    for (int flip = 0; flip < 2; ++flip) {
      const ElementForm& a = flip ? c.b : c.a;
      const ElementForm& b = flip ? c.a : c.b;
      EXPECT_EQ(join(a, b), c.expected) << debug(a) << " join " << debug(b) << " gave " << debug(join(a, b));
    }
  }
}

TEST(FormsElement, MeetTable) {
  struct Case {
    ElementForm a, b;
    std::optional<ElementForm> expected;
  };
  // A meet admits what both sides admit. Excluding the first 58 and the last one leaves 59
  // elements, indices 58 to 116, which are then listed. A variable meets Undetermined or an
  // identical variable; x restricted to C does not meet plain x, since the restriction counts as
  // part of the variable.
  const Case cases[] = {
      {Set({}), U(), none},
      {Not({C}), Lit(C), none},
      {Not({C}), Set({C, N}), Lit(N)},
      {Not({C}), Not({N}), Not({C, N})},
      {Not(first(58)), Not(last(1)), Set(first(117) - first(58))},
      {Set({C, N}), Set({N, O}), Lit(N)},
      {Set({C, N}), Set({O}), none},
      {Lit(C), Lit(C), Lit(C)},
      {U(), Set({C}), Lit(C)},
      {X(), X(), X()},
      {X(), ElementForm::var("y"), none},
      {X(), Lit(C), none},
      {X(), U(), X()},
      {XIn({C}), X(), none},
      {XIn({C}), XIn({C}), XIn({C})},
  };
  for (const auto& c : cases) {
    for (int flip = 0; flip < 2; ++flip) {
      const ElementForm& a = flip ? c.b : c.a;
      const ElementForm& b = flip ? c.a : c.b;
      EXPECT_EQ(meet(a, b), c.expected) << debug(a) << " meet " << debug(b) << " gave " << debug(meet(a, b));
      // The yes-or-no test must agree with the meet, although it does not return the form.
      EXPECT_EQ(is_compatible(a, b), c.expected.has_value()) << debug(a) << ", " << debug(b);
    }
  }
}

TEST(FormsElement, MatchesTable) {
  struct Case {
    ElementForm pattern, target;
    bool expected;
  };
  // A pattern matches when the target admits something and admits nothing outside the pattern. So
  // Not({C}) matches Not({C, N}), but not the other way round, because Not({C}) still admits N. An
  // empty target fails even against Undetermined. A variable target is accepted by Undetermined,
  // while a variable pattern accepts the same variable but no literal.
  const Case cases[] = {
      {U(), X(), true},
      {X(), U(), false},
      {X(), X(), true},
      {X(), Lit(C), false},
      {Not({C}), Lit(N), true},
      {Not({C}), Lit(C), false},
      {Not({C}), Not({C, N}), true},
      {Not({C, N}), Not({C}), false},
      {Lit(C), Not({N}), false},
      {Lit(C), Set({C}), true},
      {Lit(C), Set({C, N}), false},
      {Set({C, N}), Set({C}), true},
      {Set({C, N}), Set({}), false},
      {Set({C, N}), Lit(O), false},
      {U(), Set({}), false},
      {U(), Lit(C), true},
      {U(), U(), true},
      {Lit(C), U(), false},
      // The fast path reads the pattern as written: all 118 listed is not Undetermined.
      {Set(ElementSet::all()), U(), false},
      {Set(ElementSet::all()), Not({C}), true},
      {U(), Not(ElementSet::all()), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(c.pattern, c.target), c.expected) << debug(c.pattern) << " matches " << debug(c.target);
}

// Equality compares the writings, equivalence what they admit. Two contradictions are equivalent
// however they are written. The tests for ground and undetermined look at the writing too, so
// Set({C}) is not ground although it is equivalent to Lit(C).
TEST(FormsElement, EquivAndWritingTests) {
  EXPECT_TRUE(equiv(Set({C}), Lit(C)));
  EXPECT_NE(Set({C}), Lit(C));
  EXPECT_TRUE(equiv(Set(ElementSet::all()), U()));
  EXPECT_TRUE(equiv(Not(ElementSet::all()), Set({})));
  EXPECT_FALSE(equiv(Set({}), Lit(C)));
  EXPECT_FALSE(is_ground(Set({C})));
  EXPECT_TRUE(is_ground(Lit(C)));
  EXPECT_FALSE(is_undetermined(Not({})));
  EXPECT_FALSE(is_undetermined(Set(ElementSet::all())));
}

TEST(FormsElement, ConstructorsAndDebug) {
  // Out of order and with C twice: the constructors must gather the list into a set, so neither
  // order nor repeats survive.
  const Element cn[] = {N, C, C};
  EXPECT_EQ(ElementForm::var_in("x", cn), XIn({C, N}));
  EXPECT_EQ(ElementForm::var_not_in("x", cn), XNotIn({C, N}));
  EXPECT_EQ(ElementForm::not_(C), Not({C}));
  EXPECT_EQ(debug(U()), "Undetermined");
  EXPECT_EQ(debug(Lit(C)), "Lit(C)");
  // Members print in element order, C before N, whatever order they were written in.
  EXPECT_EQ(debug(Set({N, C})), "LitSet({C, N})");
  EXPECT_EQ(debug(Not({O})), "NotSet({O})");
  EXPECT_EQ(debug(X()), "Var((\"x\", None))");
  EXPECT_EQ(debug(XNotIn({C})), "Var((\"x\", Some((NotIn, {C}))))");
}

TEST(FormsElement, Order) {
  // Variant first; sets as ascending sequences with a proper prefix first;
  // variables by name, then no restriction, In, NotIn.
  const std::vector<ElementForm> ascending = {
      U(),
      Lit(Element::H),
      Lit(C),
      Set({}),
      Set({Element::H}),
      Set({Element::H, C}),
      Set({Element::H, N}),
      Set({Element::He}),
      Set({Element::Og}),
      Not({C}),
      ElementForm::var("a"),
      X(),
      XIn({C}),
      XIn({N}),
      XNotIn({}),
      ElementForm::var("xy"),
  };
  // Compares every pair in both directions and each form with itself, so the expected result is
  // just the order of the two indices. Among the rows, the set of H and N precedes the set of He
  // because the first member decides, and x with any restriction precedes xy because the name is
  // compared before the restriction.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << debug(ascending[i]) << " vs " << debug(ascending[j]);
}

// The admitted set of a normalisable form without variables, by brute force.
std::bitset<118> admitted(const ElementForm& f) {
  // Bit i stands for the element with index i, so union, intersection and subset become plain bit
  // operations that owe nothing to the lattice code under test.
  std::bitset<118> b;
  switch (f.kind()) {
    case ElementForm::Kind::Undetermined: b.set(); break;
    case ElementForm::Kind::Lit: b.set(f.get_if<ElementForm::Lit>()->element.index()); break;
    case ElementForm::Kind::LitSet:
      for (Element e : f.get_if<ElementForm::LitSet>()->set) b.set(e.index());
      break;
    case ElementForm::Kind::NotSet:
      // Starts from all elements and clears the excluded ones, so excluding all 118 leaves the
      // empty set, a contradiction.
      b.set();
      for (Element e : f.get_if<ElementForm::NotSet>()->set) b.reset(e.index());
      break;
    // A variable has no fixed set of elements, so reaching this case means the caller passed a
    // form the oracle cannot judge.
    case ElementForm::Kind::Var: ADD_FAILURE(); break;
  }
  return b;
}

// Checks random pairs against the bit sets: normalising keeps the set, meet is the intersection,
// join the union, matching the subset test and equivalence equality. Variables are left out
// because they have no such set.
TEST(FormsElement, LatticeAgreesWithAdmittedSets) {
  // The fixed seed repeats the same engine output on each run. The shuffle built on it may still
  // differ between standard libraries.
  std::mt19937_64 rng(20261212);
  // Set sizes cluster around the thresholds and the ends.
  const std::size_t sizes[] = {0, 1, 2, 3, 57, 58, 59, 60, 61, 116, 117, 118};
  auto random_set = [&] {
    std::vector<Element> all(vesk::chem::ELEMENTS.begin(), vesk::chem::ELEMENTS.end());
    // Taking the first n of a shuffled list gives n distinct elements, so the set has exactly the
    // size that was drawn.
    std::shuffle(all.begin(), all.end(), rng);
    const std::size_t n = sizes[rng() % std::size(sizes)];
    return ElementSet(std::span<const Element>(all.data(), n));
  };
  auto random_form = [&]() -> ElementForm {
    // Half of the forms are complements, a quarter are listed sets and the rest are mostly
    // literals, with Undetermined about once in sixteen draws.
    switch (rng() % 4) {
      case 0: return rng() % 4 ? Lit(*Element::from_index(rng() % 118)) : U();
      case 1: return Set(random_set());
      default: return Not(random_set());
    }
  };
  for (int round = 0; round < 3000; ++round) {
    const ElementForm a = random_form(), b = random_form();
    const auto sa = admitted(a), sb = admitted(b);
    const auto na = normalized(a);
    // A normal form exists exactly when at least one element is admitted. This is an assertion
    // because the checks below dereference the value.
    ASSERT_EQ(na.has_value(), sa.any()) << debug(a);
    if (na) {
      EXPECT_EQ(admitted(na->get()), sa) << debug(a);
      EXPECT_EQ(normalize(ElementForm(na->get())), na->get()) << "not a fixed point: " << debug(a);
      // Exactly one normal writing per admitted set.
      EXPECT_EQ(vesk::structural_hash(*normalize(ElementForm(a))), vesk::structural_hash(na->get()));
    }
    const auto m = meet(a, b);
    ASSERT_EQ(m.has_value(), (sa & sb).any()) << debug(a) << " meet " << debug(b);
    if (m) {
      EXPECT_EQ(admitted(*m), sa & sb) << debug(a) << " meet " << debug(b);
    }
    const auto j = join(a, b);
    // Unlike a meet, a join has a value even when both operands are contradictory.
    ASSERT_TRUE(j.has_value());
    // A contradictory operand counts as Undetermined.
    const auto ja = sa.any() ? sa : std::bitset<118>().set();
    const auto jb = sb.any() ? sb : std::bitset<118>().set();
    EXPECT_EQ(admitted(*j), ja | jb) << debug(a) << " join " << debug(b);
    // The one departure from the admitted sets: the fast path reads a listed
    // pattern as written, so even all 118 listed never match Undetermined.
    const bool fast_listed = a.kind() == ElementForm::Kind::LitSet && b.kind() == ElementForm::Kind::Undetermined;
    // `sb & ~sa` holds what the target admits beyond the pattern, so it must be empty, while `sb`
    // itself must not be.
    EXPECT_EQ(matches(a, b), !fast_listed && sb.any() && (sb & ~sa).none()) << debug(a) << " matches " << debug(b);
    // Two contradictions both have the empty set here and so count as equivalent.
    EXPECT_EQ(equiv(a, b), sa == sb) << debug(a) << " equiv " << debug(b);
  }
}

TEST(FormsElement, SetOrderIsLexicographicOverMembers) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 2000; ++round) {
    ElementSet a, b;
    std::vector<std::uint8_t> va, vb;
    // Small sets over a few low and high elements, so prefixes and ties occur.
    for (std::size_t i : {0, 1, 2, 63, 64, 65, 117}) {
      if (rng() % 2) a.insert(*Element::from_index(i));
      if (rng() % 2) b.insert(*Element::from_index(i));
    }
    // Relies on iteration giving the members in ascending index order, since the expected result
    // compares these sequences from the front.
    for (Element e : a) va.push_back(e.index());
    for (Element e : b) vb.push_back(e.index());
    // The first differing member decides: indices 0 and 117 come before index 1 alone, because 0
    // is less than 1. Comparing the sets as large binary numbers would give the opposite.
    EXPECT_EQ(a <=> b, std::lexicographical_compare_three_way(va.begin(), va.end(), vb.begin(), vb.end()))
        << debug(a) << " vs " << debug(b);
  }
}

}  // namespace
