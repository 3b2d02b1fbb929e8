// Properties of the keyed set on random atom constraint sets: the sorted
// storage against an ordered-map oracle, and the lattice laws that hold
// between join, meet, matches and is_compatible.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "constraints/constraints_test_util.hpp"

namespace {

using namespace constraints_test;
using vesk::debug;

// A small random payload: undetermined, a literal or a two-element set over
// a few values, so that common keys often agree and sometimes conflict.
NumForm random_num(std::mt19937& rng) {
  // Both bounds are inclusive, so kind runs over four cases. Two of them give a literal, which
  // makes half of the draws literals.
  std::uniform_int_distribution<int> kind(0, 3), value(0, 3);
  switch (kind(rng)) {
    case 0: return U();
    case 1:
    case 2: return Lit(value(rng));
    default: {
      // The two draws can coincide. Drawing 2 and 2 gives Lit(2), so a Set built here has two
      // distinct members and never contradicts itself.
      const int a = value(rng), b = value(rng);
      return a == b ? Lit(a) : Set({a, b});
    }
  }
}

AtomConstraintForm random_entry(std::mt19937& rng) {
  using F = AtomConstraintFamily;
  std::uniform_int_distribution<int> kind(0, 6), size(3, 7), state(0, 2);
  switch (kind(rng)) {
    case 0: return F::Valence{random_num(rng)};
    case 1: return F::Degree{random_num(rng)};
    case 2: return F::TotalHydrogens{random_num(rng)};
    case 3: return RingAll(random_num(rng));
    case 4: return RingSize(static_cast<std::uint8_t>(size(rng)), random_num(rng));
    case 5: {
      const int s = state(rng);
      // The payload is drawn only when s is 2, because the conditional evaluates just the chosen
      // branch. The number of draws per entry therefore varies.
      return AromVal(s == 0 ? AU() : s == 1 ? NotAromatic() : Aromatic(random_num(rng)));
    }
    default: {
      const int s = state(rng);
      return Tetra(s == 0   ? TetrahedralStereoForm::undetermined()
                   : s == 1 ? TetrahedralStereoForm::not_stereo()
                            : TetrahedralStereoForm::configuration(static_cast<std::uint32_t>(state(rng) % 2)));
    }
  }
}

// Entries are set one by one, so a repeated key replaces the earlier entry and the set can end up
// smaller than the drawn count. Undetermined entries are stored as well, which the laws below have
// to cope with.
AtomConstraintsForm random_set(std::mt19937& rng) {
  std::uniform_int_distribution<int> n(0, 5);
  AtomConstraintsForm s;
  for (int i = n(rng); i > 0; --i) s.set(random_entry(rng));
  return s;
}

TEST(ConstraintsProperty, StorageAgreesWithAnOrderedMap) {
  std::mt19937 rng(16);
  for (int round = 0; round < 200; ++round) {
    AtomConstraintsForm s;
    // The map iterates in ascending key order, the order the set must keep in its own storage.
    std::map<AtomConstraintKey, AtomConstraintForm> oracle;
    std::uniform_int_distribution<int> op(0, 3);
    for (int step = 0; step < 30; ++step) {
      const auto e = random_entry(rng);
      switch (op(rng)) {
        case 0:
        case 1:
          s.set(e);
          oracle.insert_or_assign(key(e), e);
          break;
        case 2: {
          auto removed = s.remove(key(e));
          auto it = oracle.find(key(e));
          // Both sides must agree on presence before the values are compared, otherwise it->second
          // could read the end iterator.
          ASSERT_EQ(removed.has_value(), it != oracle.end());
          if (removed) {
            EXPECT_EQ(*removed, it->second);
            oracle.erase(it);
          }
          break;
        }
        default: {
          const auto other = random_set(rng);
          s.update(other);
          // The oracle repeats the rule of update: an undetermined entry erases its key, while set
          // in the first case stores such an entry as it is.
          for (const auto& o : other) {
            if (is_undetermined(o))
              oracle.erase(key(o));
            else
              oracle.insert_or_assign(key(o), o);
          }
        }
      }
      std::vector<AtomConstraintForm> expected;
      for (const auto& [k, v] : oracle) expected.push_back(v);
      ASSERT_EQ(std::vector<AtomConstraintForm>(s.begin(), s.end()), expected) << debug(s);
      // Compares addresses, not values: get must return a pointer to the element inside the set's
      // storage.
      for (const auto& [k, v] : oracle) ASSERT_EQ(s.get(k), &*std::find(s.begin(), s.end(), v));
    }
  }
}

TEST(ConstraintsProperty, LatticeLaws) {
  std::mt19937 rng(61);
  for (int round = 0; round < 2000; ++round) {
    const auto a = random_set(rng), b = random_set(rng);
    const auto m = meet(a, b);
    // The results are optionals, so when a and b conflict on a common key both orders must report
    // no value.
    ASSERT_EQ(m, meet(b, a)) << debug(a) << " / " << debug(b);
    ASSERT_EQ(is_compatible(a, b), m.has_value()) << debug(a) << " / " << debug(b);
    const auto j = join(a, b);
    // A join exists even for conflicting sets, and this is checked before the dereferences below.
    ASSERT_TRUE(j.has_value());
    ASSERT_EQ(*j, *join(b, a));
    // Both refine their join; their meet refines both.
    EXPECT_TRUE(matches(*j, a)) << debug(*j) << " / " << debug(a);
    EXPECT_TRUE(matches(*j, b)) << debug(*j) << " / " << debug(b);
    if (m) {
      EXPECT_TRUE(matches(a, *m)) << debug(a) << " / " << debug(*m);
      EXPECT_TRUE(matches(b, *m)) << debug(b) << " / " << debug(*m);
      // A meet is normal: normalising it changes nothing.
      EXPECT_EQ(*normalize(AtomConstraintsForm(*m)), *m);
    }
    // Normalising is idempotent and keeps equivalence.
    auto n = normalize(AtomConstraintsForm(a));
    // No generated payload is an empty set, so normalising a random set cannot end in a
    // contradiction.
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*normalize(AtomConstraintsForm(*n)), *n);
    EXPECT_TRUE(equiv(a, *n));
    // Meeting the empty set only drops undetermined entries.
    const auto alone = meet(a, AtomConstraintsForm());
    ASSERT_TRUE(alone.has_value());
    EXPECT_TRUE(equiv(*alone, a));
    EXPECT_TRUE(std::ranges::none_of(*alone, [](const auto& e) { return is_undetermined(e); }));
  }
}

}  // namespace
