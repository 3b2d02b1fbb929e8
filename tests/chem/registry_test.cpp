/*
 * Checks the fixed coset spaces that class keys lead to. A ClassKey holds a tag and a degree, and
 * space() returns a reference to a CosetSpace shared by equal keys, which is why several tests
 * compare addresses. The tests cover group sizes, the order of the coset representatives, the
 * pairing of cosets under the stored involution, failed lookups and simultaneous first use. Coset
 * numbers are positions in the representative tables, so moving a table row changes the number of
 * that arrangement.
 */
#include "vesk/chem/class_key.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "vesk_test/stop.hpp"

using vesk_test::stop_message;

namespace {

using vesk::chem::ClassKey;
using vesk::chem::CosetSpace;
using vesk::chem::Permutation;

Permutation P(std::initializer_list<std::size_t> image) { return Permutation::from_image(image); }

TEST(Registry, StereoKeys) {
  // The coset count is the parent order divided by the subgroup order, for example 120 / 6 = 20
  // for the trigonal bipyramid.
  struct Row {
    ClassKey key;
    std::size_t degree, cosets, parent, subgroup;
    bool chiral;
    Permutation involution;
  };
  // The row order matters: each position is also the stereo kind index that must lead back to the
  // same key.
  const Row rows[] = {
      {ClassKey::Tetrahedral, 4, 2, 24, 12, true, P({1, 0, 2, 3})},
      {ClassKey::CisTrans, 4, 2, 8, 4, false, Permutation::identity(4)},
      {ClassKey::Axial, 4, 2, 8, 4, true, P({1, 0, 2, 3})},
      {ClassKey::SquarePlanar, 4, 3, 24, 8, false, Permutation::identity(4)},
      {ClassKey::TrigonalBipyramidal, 5, 20, 120, 6, true, P({4, 1, 2, 3, 0})},
      {ClassKey::Octahedral, 6, 30, 720, 24, true, P({5, 1, 2, 3, 4, 0})},
  };
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const auto& row = rows[k];
    SCOPED_TRACE(vesk::debug(row.key));
    EXPECT_EQ(ClassKey::from_stereo_kind_index(k), row.key);
    const CosetSpace& s = row.key.space();
    EXPECT_EQ(s.degree(), row.degree);
    EXPECT_EQ(s.coset_count(), row.cosets);
    EXPECT_EQ(s.parent().order(), row.parent);
    EXPECT_EQ(s.subgroup().order(), row.subgroup);
    // The groups alone do not decide this. CisTrans and Axial have the same parent and subgroup,
    // but the identity leaves both cosets in place while {1, 0, 2, 3} exchanges them.
    EXPECT_EQ(s.is_chiral(), row.chiral);
    EXPECT_EQ(s.involution(), row.involution);
    EXPECT_EQ(&ClassKey::space(row.key), &s);  // one shared space per key
  }
  // There are six stereo kinds, so 5 is the last valid index.
  EXPECT_EQ(stop_message([] { (void)ClassKey::from_stereo_kind_index(6); }), "stereo kind index out of range");
}

TEST(Registry, FamilyKeys) {
  struct Row {
    ClassKey key;
    std::size_t cosets;
  };
  // Each count is n! divided by the group order: Cyclic(4) gives 24 / 4 = 6 and Dihedral(6) gives
  // 720 / 12 = 60. Alternating(2) has only the identity and so leaves 2 cosets, while Dihedral(2)
  // has 2 elements and leaves 1.
  const Row rows[] = {
      {ClassKey::Symmetric(0), 1},   {ClassKey::Symmetric(3), 1},   {ClassKey::Symmetric(6), 1},
      {ClassKey::Alternating(0), 1}, {ClassKey::Alternating(1), 1}, {ClassKey::Alternating(2), 2},
      {ClassKey::Alternating(5), 2}, {ClassKey::Cyclic(1), 1},      {ClassKey::Cyclic(4), 6},
      {ClassKey::Cyclic(6), 120},    {ClassKey::Dihedral(1), 1},    {ClassKey::Dihedral(2), 1},
      {ClassKey::Dihedral(3), 1},    {ClassKey::Dihedral(5), 12},   {ClassKey::Dihedral(6), 60},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(vesk::debug(row.key));
    const CosetSpace& s = row.key.space();
    EXPECT_EQ(s.degree(), row.key.degree);
    EXPECT_EQ(s.coset_count(), row.cosets);
    // These spaces store the identity as involution, so no coset has a partner different from
    // itself.
    EXPECT_FALSE(s.is_chiral());
    EXPECT_EQ(s.involution(), Permutation::identity(row.key.degree));
  }
  EXPECT_NE(&ClassKey::Symmetric(3).space(), &ClassKey::Symmetric(4).space());
  EXPECT_EQ(&ClassKey::Symmetric(3).space(), &ClassKey::Symmetric(3).space());
}

TEST(Registry, KeyEqualityIgnoresGeometryDegree) {
  // A geometry tag already fixes the degree, so the 9 stored here must affect neither equality nor
  // the choice of space.
  const ClassKey odd{ClassKey::Tag::Octahedral, 9};
  EXPECT_EQ(odd, ClassKey::Octahedral);
  EXPECT_EQ(&odd.space(), &ClassKey::Octahedral.space());
  // Equal keys need equal hashes, or a hashed lookup could miss an entry that is already there.
  EXPECT_EQ(vesk::structural_hash(odd), vesk::structural_hash(ClassKey::Octahedral));
  // For family keys the degree does count, since it selects a different group.
  EXPECT_NE(ClassKey::Symmetric(3), ClassKey::Symmetric(4));
  EXPECT_NE(ClassKey::Symmetric(3), ClassKey::Alternating(3));
  EXPECT_EQ(vesk::debug(ClassKey::Cyclic(4)), "Cyclic(4)");
  EXPECT_EQ(vesk::debug(ClassKey::TrigonalBipyramidal), "TrigonalBipyramidal");
}

TEST(Registry, BadFamilyKeysFailAloneAndLeaveTheRegistryUsable) {
  const std::pair<ClassKey, const char*> bad[] = {
      {ClassKey::Cyclic(0), "cyclic group degree must be positive"},
      {ClassKey::Dihedral(0), "dihedral group degree must be positive"},
      {ClassKey::Symmetric(7), "assertion failed: degree <= MAX_DEGREE"},
      {ClassKey::Alternating(255), "assertion failed: degree <= MAX_DEGREE"},
      {ClassKey::Cyclic(7), "assertion failed: degree <= MAX_DEGREE"},
  };
  // The second round repeats the same failures: a stopped build must leave nothing behind that
  // changes the next attempt, such as a half-made entry or a lock still held.
  for (int round = 0; round < 2; ++round)
    for (const auto& [key, message] : bad) EXPECT_EQ(stop_message([key] { (void)key.space(); }), message);
  // Later callers, for new and for known keys, are served normally.
  EXPECT_EQ(ClassKey::Dihedral(4).space().coset_count(), 3u);
  EXPECT_EQ(ClassKey::Tetrahedral.space().coset_count(), 2u);
}

TEST(Registry, ConcurrentFirstUseBuildsOnce) {
  // Cyclic(5) is requested by no other test before this one.
  std::vector<const CosetSpace*> seen(8, nullptr);
  // Each thread writes its own element of seen, which is not resized meanwhile, so the writes need
  // no lock. The joins below come before the reads and make the results visible to them.
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &ClassKey::Cyclic(5).space(); });
  for (auto& t : threads) t.join();
  // A single address for all threads shows that they share one space and did not each keep their
  // own.
  for (const auto* s : seen) EXPECT_EQ(s, seen.front());
  EXPECT_EQ(seen.front()->coset_count(), 24u);
}

TEST(Registry, GeometryGroups) {
  // These are the permutations that keep {0, 1} and {2, 3} as pairs: 2 orders in each pair times 2
  // orders of the pairs make 8.
  const std::vector<Permutation> pairs_kept{P({0, 1, 2, 3}), P({0, 1, 3, 2}), P({1, 0, 2, 3}), P({1, 0, 3, 2}),
                                            P({2, 3, 0, 1}), P({2, 3, 1, 0}), P({3, 2, 0, 1}), P({3, 2, 1, 0})};
  // Only the elements that flip both pairs or neither remain. {0, 1, 3, 2} flips one pair alone,
  // so it is absent and falls into the other coset.
  const std::vector<Permutation> pair_rotations{P({0, 1, 2, 3}), P({1, 0, 3, 2}), P({2, 3, 0, 1}), P({3, 2, 1, 0})};
  for (const auto key : {ClassKey::CisTrans, ClassKey::Axial}) {
    EXPECT_EQ(key.space().parent().elements, pairs_kept);
    EXPECT_EQ(key.space().subgroup().elements, pair_rotations);
  }
  // The first three turn 1, 2, 3 while 0 and 4 stay fixed. The other three exchange 0 and 4 and
  // must at the same time swap two of 1, 2, 3.
  EXPECT_EQ(ClassKey::TrigonalBipyramidal.space().subgroup().elements,
            (std::vector<Permutation>{P({0, 1, 2, 3, 4}), P({0, 2, 3, 1, 4}), P({0, 3, 1, 2, 4}), P({4, 1, 3, 2, 0}),
                                      P({4, 2, 1, 3, 0}), P({4, 3, 2, 1, 0})}));
  // The octahedral rotations keep the opposite pairs {0, 5}, {1, 3}, {2, 4} as pairs.
  const auto& oct = ClassKey::Octahedral.space().subgroup().elements;
  EXPECT_EQ(oct.size(), 24u);
  // A rotation may move a pair onto another pair and reverse it, so both orders of each pair are
  // accepted.
  for (const auto& g : oct)
    for (const auto& [a, b] : {std::pair<std::size_t, std::size_t>{0, 5}, {1, 3}, {2, 4}}) {
      const std::size_t ga = g.apply(a), gb = g.apply(b);
      EXPECT_TRUE((ga == 0 && gb == 5) || (ga == 5 && gb == 0) || (ga == 1 && gb == 3) || (ga == 3 && gb == 1) ||
                  (ga == 2 && gb == 4) || (ga == 4 && gb == 2))
          << vesk::debug(g);
    }
  // The stored mirror is no rotation.
  const auto& s = ClassKey::Octahedral.space();
  // The mirror {5, 1, 2, 3, 4, 0} also keeps the three pairs. Of the 2^3 * 3! = 48 permutations
  // that do so, only 24 are in the subgroup, so the pair check above cannot rule the mirror out by
  // itself.
  EXPECT_FALSE(s.subgroup().contains(s.involution()));
}

TEST(Registry, StereoNumbering) {
  const auto& tet = ClassKey::Tetrahedral.space();
  // Coset 0 is represented by the identity, so the result is the coset of {1, 0, 2, 3} itself. One
  // swap is odd and lies outside the alternating subgroup.
  EXPECT_EQ(tet.reindex(0, P({1, 0, 2, 3})), 1u);
  // A turn of three points is even, so it stays in coset 0.
  EXPECT_EQ(tet.index(P({1, 2, 0, 3})), 0u);
  for (const auto key : {ClassKey::Tetrahedral, ClassKey::CisTrans, ClassKey::Axial}) {
    EXPECT_EQ(key.space().representatives(), (std::vector<Permutation>{P({0, 1, 2, 3}), P({0, 1, 3, 2})}));
  }
  EXPECT_EQ(ClassKey::SquarePlanar.space().representatives(),
            (std::vector<Permutation>{P({0, 1, 2, 3}), P({1, 3, 0, 2}), P({1, 2, 0, 3})}));
}

TEST(Registry, TrigonalBipyramidalTable) {
  const std::vector<Permutation> rows{
      P({0, 1, 2, 3, 4}), P({0, 3, 2, 1, 4}), P({0, 1, 2, 4, 3}), P({0, 3, 2, 4, 1}), P({0, 1, 4, 2, 3}),
      P({0, 3, 4, 2, 1}), P({0, 4, 1, 2, 3}), P({0, 4, 3, 2, 1}), P({1, 0, 2, 3, 4}), P({1, 0, 2, 4, 3}),
      P({3, 0, 2, 1, 4}), P({3, 0, 2, 4, 1}), P({1, 0, 4, 2, 3}), P({3, 0, 4, 2, 1}), P({1, 2, 0, 3, 4}),
      P({1, 2, 0, 4, 3}), P({1, 2, 3, 0, 4}), P({3, 2, 1, 0, 4}), P({3, 2, 0, 4, 1}), P({3, 2, 0, 1, 4}),
  };
  const auto& s = ClassKey::TrigonalBipyramidal.space();
  // Representatives are the table rows as written, not the least members of their cosets. Row 10
  // is {3, 0, 2, 1, 4}, yet {1, 0, 3, 2, 4} is a smaller member of the same coset.
  EXPECT_EQ(s.representatives(), rows);
  // Each row must find its own number again, which also shows that no two rows share a coset.
  for (std::uint32_t k = 0; k < rows.size(); ++k) EXPECT_EQ(s.index(rows[k]), k);
}

TEST(Registry, OctahedralTable) {
  const std::vector<Permutation> rows{
      P({0, 1, 2, 3, 4, 5}), P({0, 4, 3, 2, 1, 5}), P({0, 1, 2, 3, 5, 4}), P({0, 2, 3, 1, 4, 5}), P({0, 2, 3, 1, 5, 4}),
      P({0, 1, 2, 5, 3, 4}), P({0, 2, 3, 5, 1, 4}), P({0, 1, 3, 2, 4, 5}), P({0, 1, 3, 2, 5, 4}), P({0, 2, 4, 1, 3, 5}),
      P({0, 2, 4, 1, 5, 3}), P({0, 1, 3, 5, 2, 4}), P({0, 2, 4, 5, 1, 3}), P({0, 2, 1, 3, 4, 5}), P({0, 2, 1, 3, 5, 4}),
      P({0, 4, 3, 2, 5, 1}), P({0, 2, 1, 5, 3, 4}), P({0, 4, 3, 5, 2, 1}), P({0, 1, 5, 2, 3, 4}), P({0, 2, 5, 3, 1, 4}),
      P({0, 1, 5, 3, 2, 4}), P({0, 2, 5, 4, 1, 3}), P({0, 2, 5, 1, 3, 4}), P({0, 4, 5, 3, 2, 1}), P({0, 5, 1, 2, 3, 4}),
      P({0, 5, 2, 3, 1, 4}), P({0, 5, 1, 3, 2, 4}), P({0, 5, 2, 4, 1, 3}), P({0, 5, 2, 1, 3, 4}), P({0, 5, 4, 3, 2, 1}),
  };
  // The 30 cosets match the 15 ways to split six places into three opposite pairs, times two
  // mirror forms.
  const auto& s = ClassKey::Octahedral.space();
  EXPECT_EQ(s.representatives(), rows);
  for (std::uint32_t k = 0; k < rows.size(); ++k) EXPECT_EQ(s.index(rows[k]), k);
}

// The coset number reindex(k, stored involution) gives, for every k.
std::vector<std::uint32_t> mirror_table(const CosetSpace& s) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t k = 0; k < s.coset_count(); ++k) {
    const auto m = s.reindex(k, s.involution());
    // EXPECT is used because an ASSERT macro returns without a value and so does not compile in a
    // function that returns a vector.
    EXPECT_TRUE(m.has_value());
    // 9999 lies far above every coset number, so a missing result spoils the comparison while the
    // table keeps its length.
    out.push_back(m.value_or(9999));
    // mirror(k) must be the same lookup with the stored involution filled in.
    EXPECT_EQ(s.mirror(k), m);
  }
  return out;
}

// Starts with each number mapped to itself and then writes each pair in both directions, so
// from_pairs(3, {{0, 2}}) gives {2, 1, 0}. Unlisted numbers stay fixed.
std::vector<std::uint32_t> from_pairs(std::size_t n,
                                      std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pairs) {
  std::vector<std::uint32_t> out(n);
  for (std::uint32_t k = 0; k < n; ++k) out[k] = k;
  for (const auto& [a, b] : pairs) {
    out[a] = b;
    out[b] = a;
  }
  return out;
}

TEST(Registry, MirrorPairs) {
  EXPECT_EQ(mirror_table(ClassKey::Tetrahedral.space()), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(mirror_table(ClassKey::Axial.space()), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(mirror_table(ClassKey::CisTrans.space()), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(mirror_table(ClassKey::SquarePlanar.space()), (std::vector<std::uint32_t>{0, 1, 2}));
  // The involution exchanges places 0 and 4. Row 2 holds 0 and 4 at places 0 and 3, so its mirror
  // holds them at places 4 and 3, as row 17 does in the table. The ten pairs use all 20 numbers,
  // so no coset is its own mirror.
  EXPECT_EQ(mirror_table(ClassKey::TrigonalBipyramidal.space()),
            from_pairs(20, {{0, 1}, {2, 17}, {3, 16}, {4, 19}, {5, 14}, {6, 10}, {7, 8}, {9, 11}, {12, 13}, {15, 18}}));
  // The fifteen pairs use each of the 30 numbers once, so here too no coset is its own mirror.
  EXPECT_EQ(mirror_table(ClassKey::Octahedral.space()), from_pairs(30, {{0, 1},
                                                                        {2, 21},
                                                                        {3, 13},
                                                                        {4, 26},
                                                                        {5, 23},
                                                                        {6, 24},
                                                                        {7, 9},
                                                                        {8, 12},
                                                                        {10, 11},
                                                                        {14, 27},
                                                                        {15, 20},
                                                                        {16, 29},
                                                                        {17, 18},
                                                                        {19, 28},
                                                                        {22, 25}}));
}

// reindex is an action of P on the coset numbers:
// reindex(reindex(k, g), h) = reindex(k, g.compose(h)).
TEST(Registry, ReindexIsAnAction) {
  for (const auto key : {ClassKey::Tetrahedral, ClassKey::CisTrans, ClassKey::SquarePlanar,
                         ClassKey::TrigonalBipyramidal, ClassKey::Octahedral}) {
    const auto& s = key.space();
    // The parent is closed under compose, so each product formed below is again a member and has a
    // result. The steps of 13 and 17 limit the work: the octahedral parent gives 56 * 43 pairs for
    // each coset instead of 720 * 720.
    const auto& elems = s.parent().elements;
    for (std::uint32_t k = 0; k < s.coset_count(); ++k)
      for (std::size_t i = 0; i < elems.size(); i += 13)
        for (std::size_t j = 0; j < elems.size(); j += 17) {
          const auto once = s.reindex(k, elems[i].compose(elems[j]));
          // The inner result can be dereferenced because k is in range and the element comes from
          // the parent. The first operand of the product is applied first, and swapping the two
          // would break the equality for groups that do not commute.
          const auto twice = s.reindex(*s.reindex(k, elems[i]), elems[j]);
          ASSERT_EQ(once, twice);
        }
  }
}

}  // namespace
