// The keyed constraint set, exercised on the atom family: key order, find,
// set, remove, update, compare_and_set, the lattice over sets, normalize,
// equiv, hash, Debug text and inline storage.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "constraints/constraints_test_util.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace constraints_test;
using vesk::debug;
using vesk::ir::AromaticSystemConstraintsForm;
using vesk::ir::BondConstraintsForm;
using vesk::ir::ConstraintMismatch;
using vesk::ir::DativeBondConstraintsForm;
using vesk::ir::MulticenterBondConstraintsForm;
using vesk::ir::NoncovalentBondConstraintsForm;
using vesk::ir::StereoAtomConstraintsForm;
using vesk::ir::StereoBondConstraintsForm;

// Folds the three concept checks over a pack, so a type that lacks one operation stops the build
// here instead of failing at run time. The first list below holds the set forms, the later ones
// the single entries and the payload types inside them.
template <class... T>
constexpr bool all_lattices = ((vesk::ir::Lattice<T> && vesk::ir::Normalize<T> && vesk::ir::Equiv<T>)&&...);
static_assert(all_lattices<AtomConstraintsForm, BondConstraintsForm, DativeBondConstraintsForm,
                           AromaticSystemConstraintsForm, MulticenterBondConstraintsForm,
                           NoncovalentBondConstraintsForm, StereoAtomConstraintsForm, StereoBondConstraintsForm>);
static_assert(all_lattices<AtomConstraintForm, vesk::ir::BondConstraintForm, vesk::ir::DativeBondConstraintForm,
                           vesk::ir::AromaticSystemConstraintForm, vesk::ir::NoncovalentBondConstraintForm,
                           vesk::ir::StereoAtomConstraintForm, vesk::ir::StereoBondConstraintForm>);
static_assert(all_lattices<RingMembershipForm, AromaticValenceForm, MulticenterValenceForm,
                           vesk::ir::TopicityRelationForm, vesk::ir::StereogenicityForm, vesk::ir::LigandSymmetryForm,
                           vesk::ir::FluxionalityForm, vesk::ir::TopicityForm>);

// The typed empty result that the lattice table uses where two sets have no meet.
const std::optional<AtomConstraintsForm> none = std::nullopt;

// Reads the keys in stored order and drops the payloads, so a comparison with a list of names
// checks the sorting itself.
std::vector<std::string> key_texts(const AtomConstraintsForm& s) {
  std::vector<std::string> out;
  for (const auto& e : s) out.push_back(debug(key(e)));
  return out;
}

TEST(ConstraintsKeyedSet, EntriesSortByKindThenRingScope) {
  // The input is out of order on purpose, so the expected order cannot come from insertion order.
  // Ring sizes compare as numbers: 5, 6, 200, where a comparison as text would put 200 first.
  const AtomConstraintsForm s =
      Atoms({RingSize(200, Lit(1)), TotalHydrogens(Lit(1)), RingSize(6, Lit(1)), Degree(Lit(3)), RingAll(Lit(2)),
             AromVal(NotAromatic()), Valence(Lit(4)), RingSize(5, Lit(0))});
  const std::vector<std::string> expected = {
      "Valence",
      "AromaticValence",
      "Degree",
      "TotalHydrogens",
      "RingMembership(All)",
      "RingMembership(Size(5))",
      "RingMembership(Size(6))",
      "RingMembership(Size(200))",
  };
  EXPECT_EQ(key_texts(s), expected);
  // The kinds themselves, in declaration order.
  for (std::size_t i = 0; i + 1 < AtomConstraintFamily::kind_names.size(); ++i)
    EXPECT_LT(AtomConstraintKey(static_cast<AK>(i)), AtomConstraintKey(static_cast<AK>(i + 1)));
  // The ring kind follows the total hydrogen count, and within it the scope breaks the tie: all
  // rings comes before any size, even size 0.
  EXPECT_LT(AtomConstraintKey(AK::TotalHydrogens), AtomConstraintKey::ring(RingScope::all()));
  EXPECT_LT(AtomConstraintKey::ring(RingScope::all()), AtomConstraintKey::ring(RingScope::size(0)));
}

// A lookup answers with a flag and an index. When the flag is false, the index is the place where
// the key would have to go to keep the entries sorted.
TEST(ConstraintsKeyedSet, FindGivesIndexOrInsertionPoint) {
  using F = AtomConstraintsForm::FindResult;
  EXPECT_EQ(AtomConstraintsForm().find(AK::Degree), (F{false, 0}));
  const auto s = Atoms({Valence(Lit(4)), Degree(Lit(3)), RingAll(Lit(1))});
  EXPECT_EQ(s.find(AK::Valence), (F{true, 0}));
  EXPECT_EQ(s.find(AK::Degree), (F{true, 1}));
  EXPECT_EQ(s.find(AtomConstraintKey::ring(RingScope::all())), (F{true, 2}));
  // The set holds Valence, Degree and RingAll at 0, 1 and 2. DonatedPairs sorts between Valence
  // and Degree, so its place is 1; TotalHydrogens goes before the ring entry at 2; ring size 6
  // goes after all rings, at the end, 3.
  EXPECT_EQ(s.find(AK::DonatedPairs), (F{false, 1}));
  EXPECT_EQ(s.find(AK::TotalHydrogens), (F{false, 2}));
  EXPECT_EQ(s.find(AtomConstraintKey::ring(RingScope::size(6))), (F{false, 3}));
  // The pointer must be the address of the stored entry, not of a copy, and an absent key gives
  // null.
  EXPECT_EQ(s.get(AK::Degree), &s.iter()[1]);
  EXPECT_EQ(s.get(AK::TotalDegree), nullptr);
  EXPECT_TRUE(s.contains(AK::Valence));
  EXPECT_FALSE(s.contains(AtomConstraintKey::ring(RingScope::size(6))));
}

TEST(ConstraintsKeyedSet, SetReplacesAndStoresUndetermined) {
  AtomConstraintsForm s = Atoms({Valence(Lit(4)), Degree(Lit(3))});
  // The key is already there, so its payload is replaced and the length stays 2.
  s.set(Valence(Lit(5)));
  EXPECT_EQ(s, Atoms({Valence(Lit(5)), Degree(Lit(3))}));
  EXPECT_EQ(s.len(), 2u);
  // Unlike update, set keeps an undetermined payload as a real entry, so the length grows to 3.
  s.set(TotalHydrogens(U()));
  EXPECT_EQ(s.len(), 3u);
  EXPECT_EQ(*s.total_hydrogens(), U());
  // extend: the last of one key wins.
  AtomConstraintsForm t;
  // Degree comes twice in the input, first 1 and then 7. The entries apply in input order, so one
  // Degree entry with 7 is left.
  t.extend(std::vector{Degree(Lit(1)), Valence(Lit(2)), Degree(Lit(7))});
  EXPECT_EQ(t, Atoms({Valence(Lit(2)), Degree(Lit(7))}));
  // remove
  EXPECT_EQ(t.remove(AK::Degree), std::optional(Degree(Lit(7))));
  // Removing a key that is no longer there gives nothing back and leaves the other entries as they
  // were.
  EXPECT_EQ(t.remove(AK::Degree), std::nullopt);
  EXPECT_EQ(t, Atoms({Valence(Lit(2))}));
}

// Each entry of the other set acts on its own key only: an undetermined payload deletes the key,
// and any other payload replaces or inserts it. Aromatic with an undetermined count still states
// that the atom is aromatic, so it replaces, while a wholly undetermined aromatic valence removes.
TEST(ConstraintsKeyedSet, Update) {
  struct Case {
    const char* name;
    AtomConstraintsForm receiver, other, expected;
  };
  const Case cases[] = {
      {"undetermined entry removes its key", Atoms({Valence(Lit(4)), Degree(Lit(3))}), Atoms({Degree(U())}),
       Atoms({Valence(Lit(4))})},
      {"undetermined entry never inserts", Atoms({Valence(Lit(4))}), Atoms({Degree(U())}), Atoms({Valence(Lit(4))})},
      {"determined entry replaces", Atoms({Valence(Lit(4))}), Atoms({Valence(Set({4, 5}))}),
       Atoms({Valence(Set({4, 5}))})},
      {"determined entry inserts, other keys stay", Atoms({Valence(Lit(4))}), Atoms({Degree(Lit(2))}),
       Atoms({Valence(Lit(4)), Degree(Lit(2))})},
      {"size-6 undetermined leaves all-rings alone", Atoms({RingAll(Lit(1)), RingSize(6, Lit(1))}),
       Atoms({RingSize(6, U())}), Atoms({RingAll(Lit(1))})},
      {"aromatic with undetermined count is set", Atoms({AromVal(NotAromatic())}), Atoms({AromVal(Aromatic(U()))}),
       Atoms({AromVal(Aromatic(U()))})},
      {"undetermined aromatic valence removes", Atoms({AromVal(NotAromatic())}), Atoms({AromVal(AU())}), Atoms({})},
      {"empty other changes nothing", Atoms({Valence(Lit(4))}), Atoms({}), Atoms({Valence(Lit(4))})},
  };
  for (const auto& c : cases) {
    // update changes its receiver in place and the cases are const, so each one works on a copy.
    AtomConstraintsForm r = c.receiver;
    r.update(c.other);
    EXPECT_EQ(r, c.expected) << c.name << ": got " << debug(r);
  }
}

// The call swaps one entry for another only if the set now holds what the caller expects. An empty
// expected means the key must be absent, and an empty new value means the entry is to be removed.
TEST(ConstraintsKeyedSet, CompareAndSet) {
  using Entry = std::optional<AtomConstraintForm>;
  const Entry no;
  struct Case {
    const char* name;
    AtomConstraintsForm set;
    Entry expected, new_;
    bool success;
    // Read only when success is true; the failing cases leave it empty and are compared with the
    // starting set instead.
    AtomConstraintsForm after;  // the set after a success
  };
  const auto v4 = Atoms({Valence(Lit(4))});
  // The stored entry is compared by equivalence, so a stored {4} satisfies an expected literal 4.
  // Expected and new must share one key, so Valence to Degree is refused even though the expected
  // entry is stored, and so is a change from all rings to size 6.
  const Case cases[] = {
      {"both none", v4, no, no, true, v4},
      {"expected none, key absent", Atoms({}), no, Valence(Lit(4)), true, v4},
      {"expected none, key present", v4, no, Valence(Lit(5)), false, {}},
      {"expected present, key absent", Atoms({}), Valence(Lit(4)), Valence(Lit(5)), false, {}},
      {"expected differs", v4, Valence(Lit(3)), Valence(Lit(5)), false, {}},
      {"expected equal, replace", v4, Valence(Lit(4)), Valence(Lit(5)), true, Atoms({Valence(Lit(5))})},
      {"expected equal, remove", Atoms({Valence(Lit(4)), Degree(Lit(1))}), Valence(Lit(4)), no, true,
       Atoms({Degree(Lit(1))})},
      {"stored one-element set equivalent to the literal", Atoms({Valence(Set({4}))}), Valence(Lit(4)), Valence(Lit(6)),
       true, Atoms({Valence(Lit(6))})},
      {"keys differ although expected is stored", v4, Valence(Lit(4)), Degree(Lit(4)), false, {}},
      {"ring scopes differ", Atoms({RingAll(Lit(1))}), RingAll(Lit(1)), RingSize(6, Lit(1)), false, {}},
  };
  for (const auto& c : cases) {
    AtomConstraintsForm s = c.set;
    auto r = s.compare_and_set(c.expected, c.new_);
    EXPECT_EQ(r.has_value(), c.success) << c.name;
    if (c.success) {
      EXPECT_EQ(s, c.after) << c.name << ": got " << debug(s);
    } else {
      EXPECT_EQ(s, c.set) << c.name << ": a mismatch must leave the set unchanged";
      EXPECT_EQ(debug(r.error()), "ConstraintMismatch");
    }
  }
}

// A missing key acts as undetermined. Join therefore drops a key that only one side has, while
// meet takes over that side's entry.
TEST(ConstraintsKeyedSet, Lattice) {
  struct Case {
    const char* name;
    AtomConstraintsForm a, b;
    bool compatible;
    AtomConstraintsForm join;
    std::optional<AtomConstraintsForm> meet;
  };
  // In the fourth case, Valence {4, 5} and {5, 6} join to {4, 5, 6} and meet in the single value
  // 5, stored as a literal. Degree is on one side only, so it is gone from the join and kept in
  // the meet. The meet is none in just the cases marked incompatible.
  const Case cases[] = {
      {"disjoint keys", Atoms({Valence(Lit(4))}), Atoms({Degree(Lit(2))}), true, Atoms({}),
       Atoms({Valence(Lit(4)), Degree(Lit(2))})},
      {"with the empty set, undetermined entries leave", Atoms({Valence(Lit(4)), Degree(U())}), Atoms({}), true,
       Atoms({}), Atoms({Valence(Lit(4))})},
      {"common key joins to a candidate set", Atoms({Valence(Lit(4))}), Atoms({Valence(Lit(5))}), false,
       Atoms({Valence(Set({4, 5}))}), none},
      {"common key meets", Atoms({Valence(Set({4, 5})), Degree(Lit(1))}), Atoms({Valence(Set({5, 6}))}), true,
       Atoms({Valence(Set({4, 5, 6}))}), Atoms({Valence(Lit(5)), Degree(Lit(1))})},
      {"join drops an undetermined result", Atoms({AromVal(NotAromatic())}), Atoms({AromVal(Aromatic(Lit(2)))}), false,
       Atoms({}), none},
      {"ring sizes are different keys", Atoms({RingSize(5, Lit(1))}), Atoms({RingSize(6, Lit(1))}), true, Atoms({}),
       Atoms({RingSize(5, Lit(1)), RingSize(6, Lit(1))})},
      {"all rings and size 6 never join", Atoms({RingAll(Lit(1))}), Atoms({RingSize(6, Lit(1))}), true, Atoms({}),
       Atoms({RingAll(Lit(1)), RingSize(6, Lit(1))})},
      {"tetrahedral not-stereo with stereo", Atoms({Tetra(TetrahedralStereoForm::not_stereo())}),
       Atoms({Tetra(TetrahedralStereoForm::configuration(0))}), false, Atoms({}), none},
  };
  for (const auto& c : cases) {
    // Each case runs in both orders, since none of the three operations may depend on which side
    // comes first.
    for (bool swapped : {false, true}) {
      const auto& x = swapped ? c.b : c.a;
      const auto& y = swapped ? c.a : c.b;
      EXPECT_EQ(is_compatible(x, y), c.compatible) << c.name;
      auto j = join(x, y);
      // Join succeeds even for incompatible sets; at worst it gives the empty set. The assertion
      // has to come before the dereference.
      ASSERT_TRUE(j.has_value()) << c.name;
      EXPECT_EQ(*j, c.join) << c.name << ": got " << debug(*j);
      EXPECT_EQ(meet(x, y), c.meet) << c.name;
    }
  }
}

// The test has a direction: for each pattern entry, the target's entry under the same key must be
// at least as narrow. A missing target entry reads as undetermined, so it fails a literal but
// passes an undetermined pattern. Target {4, 6} fails pattern {4, 5} because 6 lies outside it.
TEST(ConstraintsKeyedSet, Matches) {
  struct Case {
    const char* name;
    AtomConstraintsForm pattern, target;
    bool matches;
  };
  const Case cases[] = {
      {"empty pattern", Atoms({}), Atoms({Valence(Lit(4))}), true},
      {"empty pattern, empty target", Atoms({}), Atoms({}), true},
      {"literal against a missing entry", Atoms({Valence(Lit(4))}), Atoms({}), false},
      {"undetermined against a missing entry", Atoms({Valence(U())}), Atoms({}), true},
      {"lower bound against a literal", Atoms({Valence(From(1))}), Atoms({Valence(Lit(2))}), true},
      {"target keys beyond the pattern", Atoms({Valence(Lit(4))}), Atoms({Valence(Lit(4)), Degree(Lit(1))}), true},
      {"target does not refine", Atoms({Valence(Set({4, 5}))}), Atoms({Valence(Set({4, 6}))}), false},
      {"ring count, same scope", Atoms({RingSize(6, From(1))}), Atoms({RingSize(6, Lit(2))}), true},
      {"ring count, other scope reads as missing", Atoms({RingSize(6, Lit(1))}), Atoms({RingAll(Lit(1))}), false},
      {"aromatic undetermined count matches a count", Atoms({AromVal(Aromatic(U()))}),
       Atoms({AromVal(Aromatic(Lit(2)))}), true},
      {"not aromatic against missing", Atoms({AromVal(NotAromatic())}), Atoms({}), false},
      {"undetermined aromatic valence against missing", Atoms({AromVal(AU())}), Atoms({}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.target), c.matches) << c.name;
}

TEST(ConstraintsKeyedSet, NormalizeAndEquiv) {
  // Undetermined entries leave, one-element sets become literals.
  auto n = normalize(Atoms({Valence(Set({4})), Degree(U()), RingSize(6, PE(Rel(L(1), RelOp::Lt, L(2))))}));
  // Degree leaves as undetermined, and the ring entry leaves as well: 1 < 2 holds whatever the
  // count is, so it restricts nothing. Only Valence remains, with {4} turned into the literal 4.
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, Atoms({Valence(Lit(4))}));
  // A payload that admits nothing fails the whole set.
  EXPECT_FALSE(normalize(Atoms({Valence(Lit(4)), Degree(Set({}))})).has_value());
  // The contradiction is found one level down too, in the count inside the aromatic state.
  EXPECT_FALSE(normalize(Atoms({AromVal(Aromatic(Set({})))})).has_value());

  EXPECT_TRUE(equiv(Atoms({Valence(Set({4}))}), Atoms({Valence(Lit(4))})));
  // Equivalence compares what is left after normalizing, while plain equality, two lines on, still
  // sees the stored entry.
  EXPECT_TRUE(equiv(Atoms({Degree(U())}), Atoms({})));
  EXPECT_NE(Atoms({Degree(U())}), Atoms({}));
  EXPECT_TRUE(equiv(Atoms({Degree(Set({}))}), Atoms({Valence(Set({}))})));  // two contradictions
  // A contradiction admits nothing and the empty set admits everything, so they must not be
  // confused.
  EXPECT_FALSE(equiv(Atoms({Degree(Set({}))}), Atoms({})));
  EXPECT_FALSE(equiv(Atoms({Degree(Lit(1))}), Atoms({Degree(Lit(2))})));

  // Normal sets come back borrowed.
  const auto normal = Atoms({Valence(Lit(4)), RingAll(Lit(1))});
  // The result refers to the argument when nothing had to change, so the argument is a named
  // variable that outlives it.
  auto b = normalized(normal);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->is_borrowed());
  // Here the argument is a temporary that ends with this statement. Dropping Degree needs a new
  // set, which the result owns, so get() can still be read below.
  auto o = normalized(Atoms({Valence(Lit(4)), Degree(U())}));
  ASSERT_TRUE(o.has_value());
  EXPECT_FALSE(o->is_borrowed());
  EXPECT_EQ(o->get(), Atoms({Valence(Lit(4))}));
}

TEST(ConstraintsKeyedSet, UndeterminedAndGround) {
  // The empty set is both undetermined and ground, as it has no entry that could break either
  // rule.
  EXPECT_TRUE(is_undetermined(Atoms({})));
  EXPECT_TRUE(is_ground(Atoms({})));
  EXPECT_TRUE(is_undetermined(Atoms({Valence(U()), RingSize(6, U())})));
  EXPECT_FALSE(is_undetermined(Atoms({Valence(U()), Degree(Lit(1))})));
  EXPECT_TRUE(
      is_ground(Atoms({Valence(Lit(1)), AromVal(NotAromatic()), Tetra(TetrahedralStereoForm::configuration(1))})));
  // Two candidate values still leave a choice open, so the set is not ground.
  EXPECT_FALSE(is_ground(Atoms({Valence(Set({1, 2}))})));
  // An aromatic state with an undetermined count is neither.
  const auto a = Atoms({AromVal(Aromatic(U()))});
  EXPECT_FALSE(is_undetermined(a));
  EXPECT_FALSE(is_ground(a));
}

TEST(ConstraintsKeyedSet, OrderHashAndDebug) {
  const auto s = Atoms({Valence(Lit(4)), RingSize(6, Lit(1))});
  EXPECT_EQ(debug(s),
            "AtomConstraintsForm { entries: [Valence(Lit(4)), RingMembership(RingMembershipForm { scope: Size(6), "
            "count: Lit(1) })] }");
  EXPECT_EQ(debug(AtomConstraintsForm()), "AtomConstraintsForm { entries: [] }");
  // Hash: the entry count, then each entry (kind index, then payload).
  vesk::Hasher h;
  // The sequence fed in here is the contract: a different order, width or kind index gives another
  // hash. The 2 is the entry count, 0 is the kind index of Valence, and 12 that of the ring entry,
  // whose scope comes before its count.
  h.u64(2);
  h.u64(0);
  h.value(Lit(4));
  h.u64(12);
  h.u64(1);  // Size
  h.u8(6);
  h.value(Lit(1));
  EXPECT_EQ(vesk::structural_hash(s), h.finish());
  // Lexicographic over entries, a prefix first.
  EXPECT_LT(Atoms({}), Atoms({Valence(Lit(1))}));
  EXPECT_LT(Atoms({Valence(Lit(1))}), Atoms({Valence(Lit(1)), Degree(Lit(0))}));
  // The first entry that differs decides: Valence 1 is below 2, so Degree 9 is not looked at. In
  // the next line the key decides before the payload, and Valence 9 sorts before Degree 0.
  EXPECT_LT(Atoms({Valence(Lit(1)), Degree(Lit(9))}), Atoms({Valence(Lit(2))}));
  EXPECT_LT(Atoms({Valence(Lit(9))}), Atoms({Degree(Lit(0))}));
}

TEST(ConstraintsKeyedSet, TwoEntriesStayInline) {
  AtomConstraintsForm s = Atoms({Valence(Lit(4)), Degree(Lit(2))});
  // An entry address that falls within the bytes of the set object itself shows that no separate
  // buffer is in use.
  const auto* self = reinterpret_cast<const char*>(&s);
  const auto* data = reinterpret_cast<const char*>(s.entries().data());
  EXPECT_TRUE(data >= self && data < self + sizeof(s)) << "two entries live inside the set";
  s.set(TotalHydrogens(Lit(1)));
  // The pointer must be read again, because adding the third entry moved the entries to other
  // storage.
  data = reinterpret_cast<const char*>(s.entries().data());
  EXPECT_FALSE(data >= self && data < self + sizeof(s)) << "a third entry spills";
  EXPECT_EQ(key_texts(s), (std::vector<std::string>{"Valence", "Degree", "TotalHydrogens"}));
}

}  // namespace
