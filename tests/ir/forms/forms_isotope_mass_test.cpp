// The isotope-mass form: normal forms, the natural mixture beside the mass
// numbers, meets and joins, matching, and a brute-force oracle.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/ir/forms/isotope_mass.hpp"

namespace {

using vesk::debug;
using vesk::ir::IsotopeMassForm;
using namespace vesk::ir;

static_assert(Lattice<IsotopeMassForm> && Normalize<IsotopeMassForm> && Equiv<IsotopeMassForm>);

const std::optional<IsotopeMassForm> none = std::nullopt;

IsotopeMassForm U() { return IsotopeMassForm::undetermined(); }
IsotopeMassForm Nat() { return IsotopeMassForm::natural(); }
IsotopeMassForm Lit(std::uint32_t m) { return IsotopeMassForm::lit(m); }
IsotopeMassForm Set(std::initializer_list<std::uint32_t> s) { return IsotopeMassForm::lit_set(s); }
IsotopeMassForm X() { return IsotopeMassForm::var("x"); }
IsotopeMassForm XIn(std::initializer_list<std::uint32_t> s) { return IsotopeMassForm::var_in("x", s); }

TEST(FormsIsotopeMass, Normalize) {
  struct Case {
    IsotopeMassForm input;
    std::optional<IsotopeMassForm> expected;
  };
  const Case cases[] = {
      {U(), U()},
      {Nat(), Nat()},
      {Lit(12), Lit(12)},
      {Set({}), none},
      {Set({12}), Lit(12)},
      {Set({13, 12, 13}), Set({12, 13})},
      {X(), X()},
      {XIn({}), none},
      {XIn({13}), XIn({13})},
      {XIn({13, 12}), XIn({12, 13})},
  };
  for (const auto& c : cases) {
    auto n = normalize(IsotopeMassForm(c.input));
    EXPECT_EQ(n.has_value(), c.expected.has_value()) << debug(c.input);
    if (n && c.expected) {
      EXPECT_EQ(*n, *c.expected) << debug(c.input) << " gave " << debug(*n);
      EXPECT_EQ(normalized(c.input)->get(), *c.expected);
    }
  }
  const IsotopeMassForm nat = Nat(), lit = Lit(1), set = Set({1, 2});
  EXPECT_EQ(&normalized(nat)->get(), &nat);
  EXPECT_EQ(&normalized(lit)->get(), &lit);
  EXPECT_FALSE(normalized(set)->is_borrowed());
}

TEST(FormsIsotopeMass, JoinTable) {
  struct Case {
    IsotopeMassForm a, b, expected;
  };
  const Case cases[] = {
      {Lit(12), Lit(13), Set({12, 13})},
      {Lit(12), Set({12}), Lit(12)},
      {Set({12, 14}), Set({13, 14}), Set({12, 13, 14})},
      {Nat(), Nat(), Nat()},
      {Nat(), Lit(12), U()},
      {Nat(), U(), U()},
      {Set({}), Lit(12), U()},
      {Set({}), Nat(), U()},
      {X(), X(), X()},
      {XIn({12}), X(), U()},
      {X(), Lit(12), U()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.a, c.b), c.expected) << debug(c.a) << " join " << debug(c.b);
    EXPECT_EQ(join(c.b, c.a), c.expected) << debug(c.b) << " join " << debug(c.a);
  }
}

TEST(FormsIsotopeMass, MeetTable) {
  struct Case {
    IsotopeMassForm a, b;
    std::optional<IsotopeMassForm> expected;
  };
  const Case cases[] = {
      {Nat(), Lit(12), none},
      {Nat(), Set({12, 13}), none},
      {Nat(), U(), Nat()},
      {Nat(), Nat(), Nat()},
      {Set({12, 13}), Set({13, 14}), Lit(13)},
      {Set({12, 13, 14}), Set({13, 14, 15}), Set({13, 14})},
      {Lit(12), Lit(13), none},
      {Lit(12), Set({12, 13}), Lit(12)},
      {U(), Set({12}), Lit(12)},
      {U(), Set({}), none},
      {X(), Lit(12), none},
      {X(), U(), X()},
      {X(), Nat(), none},
      {XIn({12}), X(), none},
      {XIn({12, 13}), XIn({13, 12}), XIn({12, 13})},
      {XIn({}), XIn({}), none},
  };
  for (const auto& c : cases) {
    for (int flip = 0; flip < 2; ++flip) {
      const auto& a = flip ? c.b : c.a;
      const auto& b = flip ? c.a : c.b;
      EXPECT_EQ(meet(a, b), c.expected) << debug(a) << " meet " << debug(b) << " gave " << debug(meet(a, b));
      EXPECT_EQ(is_compatible(a, b), c.expected.has_value()) << debug(a) << ", " << debug(b);
    }
  }
}

TEST(FormsIsotopeMass, MatchesTable) {
  struct Case {
    IsotopeMassForm pattern, target;
    bool expected;
  };
  const Case cases[] = {
      {U(), Nat(), true},
      {Nat(), Nat(), true},
      {Nat(), Lit(12), false},
      {Lit(12), Nat(), false},
      {Nat(), U(), false},
      {Set({12, 13}), Lit(13), true},
      {Lit(13), Set({13}), true},
      {Lit(13), Set({13, 14}), false},
      {Set({12}), Set({}), false},
      {U(), Set({}), false},
      {X(), X(), true},
      {U(), X(), true},
      {X(), Lit(12), false},
      {X(), U(), false},
      {XIn({}), XIn({}), false},
      {Set({12, 13}), Set({13, 12}), true},
      {Set({12, 13}), Set({13, 14}), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(c.pattern, c.target), c.expected) << debug(c.pattern) << " matches " << debug(c.target);
}

TEST(FormsIsotopeMass, EquivGroundAndDebug) {
  EXPECT_TRUE(equiv(Set({12}), Lit(12)));
  EXPECT_TRUE(equiv(Set({}), XIn({})));
  EXPECT_FALSE(equiv(Nat(), U()));
  EXPECT_TRUE(is_ground(Nat()));
  EXPECT_FALSE(is_ground(Set({12})));
  EXPECT_FALSE(is_undetermined(Nat()));
  EXPECT_EQ(mass_set_view(Lit(12)), U32Set({12}));
  EXPECT_EQ(mass_set_view(Set({13, 12})), U32Set({12, 13}));
  EXPECT_EQ(mass_set_view(Nat()), std::nullopt);
  EXPECT_EQ(mass_set_view(X()), std::nullopt);
  EXPECT_EQ(debug(Nat()), "Natural");
  EXPECT_EQ(debug(Set({13, 12})), "LitSet({12, 13})");
  EXPECT_EQ(debug(XIn({2})), "Var((\"x\", Some({2})))");
  // Order: variant, then payload; variables by name, no restriction first.
  const std::vector<IsotopeMassForm> ascending = {
      U(), Nat(),   Lit(1),  Lit(2), Set({}), Set({1}), Set({1, 2}), Set({2}), IsotopeMassForm::var("a"),
      X(), XIn({}), XIn({1})};
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << debug(ascending[i]) << " vs " << debug(ascending[j]);
}

// Natural is modelled as the mass number 0, which no random set holds.
std::set<std::uint32_t> admitted(const IsotopeMassForm& f, const std::set<std::uint32_t>& universe) {
  switch (f.kind()) {
    case IsotopeMassForm::Kind::Undetermined: return universe;
    case IsotopeMassForm::Kind::Natural: return {0};
    case IsotopeMassForm::Kind::Lit: return {f.get_if<IsotopeMassForm::Lit>()->mass};
    case IsotopeMassForm::Kind::LitSet: {
      const auto& s = *f.get_if<IsotopeMassForm::LitSet>()->set;
      return {s.begin(), s.end()};
    }
    case IsotopeMassForm::Kind::Var: break;
  }
  ADD_FAILURE();
  return {};
}

TEST(FormsIsotopeMass, LatticeAgreesWithAdmittedSets) {
  std::mt19937_64 rng(42);
  const std::set<std::uint32_t> universe = {0, 1, 2, 3, 4};
  auto random_form = [&]() -> IsotopeMassForm {
    switch (rng() % 5) {
      case 0: return U();
      case 1: return Nat();
      case 2: return Lit(1 + rng() % 4);
      default: {
        std::vector<std::uint32_t> v;
        for (std::uint32_t m = 1; m <= 4; ++m)
          if (rng() % 2) v.push_back(m);
        return IsotopeMassForm::lit_set(v);
      }
    }
  };
  auto subset = [](const std::set<std::uint32_t>& a, const std::set<std::uint32_t>& b) {
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
  };
  for (int round = 0; round < 2000; ++round) {
    const auto a = random_form(), b = random_form();
    const auto sa = admitted(a, universe), sb = admitted(b, universe);
    std::set<std::uint32_t> both;
    std::set_intersection(sa.begin(), sa.end(), sb.begin(), sb.end(), std::inserter(both, both.end()));
    const auto m = meet(a, b);
    ASSERT_EQ(m.has_value(), !both.empty()) << debug(a) << " meet " << debug(b);
    if (m) {
      EXPECT_EQ(admitted(*m, universe), both) << debug(a) << " meet " << debug(b);
    }
    // The join admits at least both; it is exact unless Natural meets a number.
    const auto j = join(a, b);
    ASSERT_TRUE(j.has_value());
    const auto sj = admitted(*j, universe);
    EXPECT_TRUE((sa.empty() || subset(sa, sj)) && (sb.empty() || subset(sb, sj))) << debug(a) << " join " << debug(b);
    EXPECT_EQ(matches(a, b),
              !sb.empty() && subset(sb, sa) &&
                  !(a.kind() != IsotopeMassForm::Kind::Undetermined && b.kind() == IsotopeMassForm::Kind::Undetermined))
        << debug(a) << " matches " << debug(b);
    EXPECT_EQ(equiv(a, b), sa == sb) << debug(a) << " equiv " << debug(b);
  }
}

}  // namespace
