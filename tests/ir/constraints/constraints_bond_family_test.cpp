// Bond, dative-bond and the one-entry families (aromatic system, multicenter
// bond, noncovalent bond): getters that never answer none, key order, the
// lattice tables and the one-entry departures.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "constraints/constraints_test_util.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace constraints_test;
using vesk::debug;
using vesk::ir::AromaticSystemConstraintForm;
using vesk::ir::AromaticSystemConstraintsForm;
using vesk::ir::BondConstraintFamily;
using vesk::ir::BondConstraintForm;
using vesk::ir::BondConstraintKey;
using vesk::ir::BondConstraintsForm;
using vesk::ir::CisTransStereoForm;
using vesk::ir::DativeBondConstraintFamily;
using vesk::ir::DativeBondConstraintForm;
using vesk::ir::DativeBondConstraintsForm;
using vesk::ir::MulticenterBondConstraintForm;
using vesk::ir::MulticenterBondConstraintsForm;
using vesk::ir::NoncovalentBondConstraintForm;
using vesk::ir::NoncovalentBondConstraintsForm;
using vesk::ir::StereoCoset;

using BF = BondConstraintFamily;
using DF = DativeBondConstraintFamily;

// The builders from here on wrap a payload in a family member, which converts to the entry type on
// return.
BondConstraintForm BArom(BooleanForm b) { return BF::Aromatic{b}; }
BondConstraintForm BCisTrans(CisTransStereoForm f) { return BF::CisTransStereo{std::move(f)}; }
// The scope becomes part of the entry's key and the count is its payload, so calls with different
// scopes give entries that can share a set.
BondConstraintForm BRing(RingScope s, NumForm n) { return BF::RingMembership{RingMembershipForm{s, std::move(n)}}; }
BondConstraintsForm Bonds(std::initializer_list<BondConstraintForm> es) { return BondConstraintsForm(es); }

DativeBondConstraintForm DArom(BooleanForm b) { return DF::Aromatic{b}; }
DativeBondConstraintForm DRing(RingScope s, NumForm n) {
  return DF::RingMembership{RingMembershipForm{s, std::move(n)}};
}
DativeBondConstraintsForm Datives(std::initializer_list<DativeBondConstraintForm> es) {
  return DativeBondConstraintsForm(es);
}

// This family has a single kind, so a set built from such entries holds at most one.
AromaticSystemConstraintForm Count(NumForm n) { return AromaticSystemConstraintForm::ElectronCount{std::move(n)}; }
AromaticSystemConstraintsForm Systems(std::initializer_list<AromaticSystemConstraintForm> es) {
  return AromaticSystemConstraintsForm(es);
}
NoncovalentBondConstraintForm Intra(BooleanForm b) { return NoncovalentBondConstraintForm::Intramolecular{b}; }
NoncovalentBondConstraintsForm Noncovalent(std::initializer_list<NoncovalentBondConstraintForm> es) {
  return NoncovalentBondConstraintsForm(es);
}

// Lists the keys in the set's iteration order, which is how the tests observe sorting. Inside the
// template, Set is the type parameter and hides the helper of the same name.
template <class Set>
std::vector<std::string> key_texts(const Set& s) {
  std::vector<std::string> out;
  for (const auto& e : s) out.push_back(debug(key(e)));
  return out;
}

// The flag getter returns a value, so on an empty set it answers BU(). The stereo and ring getters
// return pointers and answer null. A caller that needs to know whether a flag is stored cannot
// learn it from aromatic().
TEST(ConstraintsBond, GettersOfTheEmptySet) {
  const BondConstraintsForm b;
  EXPECT_EQ(b.aromatic(), BU());
  EXPECT_EQ(b.cis_trans_stereo(), nullptr);
  EXPECT_EQ(b.ring_count(), nullptr);
  EXPECT_EQ(b.ring_size_count(6), nullptr);
  const DativeBondConstraintsForm d;
  EXPECT_EQ(d.aromatic(), BU());
  EXPECT_EQ(d.ring_count(), nullptr);
  EXPECT_EQ(d.ring_size_count(6), nullptr);

  const auto s =
      Bonds({BArom(B(true)), BCisTrans(CisTransStereoForm::configuration(1)), BRing(RingScope::all(), Lit(2))});
  EXPECT_EQ(s.aromatic(), B(true));
  EXPECT_EQ(*s.cis_trans_stereo(), CisTransStereoForm::configuration(1));
  EXPECT_EQ(*s.ring_count(), Lit(2));
  EXPECT_EQ(Datives({DArom(B(false))}).aromatic(), B(false));
}

// The entries are passed in reverse, so the expected lists hold only if the set sorts them. Kinds
// come first in the order; within ring membership the all-rings scope precedes the sizes, and
// sizes ascend.
TEST(ConstraintsBond, KeyOrder) {
  const auto b = Bonds({BRing(RingScope::size(6), Lit(1)), BRing(RingScope::all(), Lit(1)),
                        BCisTrans(CisTransStereoForm::not_stereo()), BArom(B(true))});
  EXPECT_EQ(key_texts(b),
            (std::vector<std::string>{"Aromatic", "CisTransStereo", "RingMembership(All)", "RingMembership(Size(6))"}));
  auto d = Datives({DRing(RingScope::size(6), Lit(1)), DRing(RingScope::all(), Lit(1))});
  EXPECT_EQ(key_texts(d), (std::vector<std::string>{"RingMembership(All)", "RingMembership(Size(6))"}));
  // Later insertions must also land in key order: size 5 goes between All and size 6, and the flag
  // moves to the front although it is added last.
  d.set(DRing(RingScope::size(5), Lit(0)));
  d.set(DArom(B(true)));
  EXPECT_EQ(key_texts(d), (std::vector<std::string>{"Aromatic", "RingMembership(All)", "RingMembership(Size(5))",
                                                    "RingMembership(Size(6))"}));
  // The kind decides before any scope is looked at, so a key made from a kind alone can be
  // compared with a ring key.
  EXPECT_LT(BondConstraintKey(BF::Kind::CisTransStereo), BondConstraintKey::ring(RingScope::all()));
}

// The flag is true, false or undetermined. Meeting with undetermined keeps the known value; true
// and false have no meet and join to undetermined.
TEST(ConstraintsBond, AromaticFlagLattice) {
  EXPECT_EQ(meet(BArom(B(true)), BArom(BU())), std::optional(BArom(B(true))));
  EXPECT_EQ(meet(BArom(B(true)), BArom(B(false))), std::nullopt);
  EXPECT_FALSE(is_compatible(BArom(B(true)), BArom(B(false))));
  EXPECT_EQ(join(BArom(B(true)), BArom(B(false))), std::optional(BArom(BU())));
  // The set join leaves the undetermined entry out.
  EXPECT_EQ(join(Bonds({BArom(B(true))}), Bonds({BArom(B(false))})), std::optional(Bonds({})));
  EXPECT_EQ(meet(Bonds({BArom(B(true))}), Bonds({BArom(BU())})), std::optional(Bonds({BArom(B(true))})));
  // A single key without a meet makes the meet of the whole sets fail.
  EXPECT_EQ(meet(Bonds({BArom(B(true))}), Bonds({BArom(B(false))})), std::nullopt);

  const auto pattern = Bonds({BArom(B(true))});
  // The ring entry is not mentioned by the pattern and does not disturb the match.
  EXPECT_TRUE(matches(pattern, Bonds({BArom(B(true)), BRing(RingScope::all(), Lit(1))})));
  EXPECT_FALSE(matches(pattern, Bonds({BArom(B(false))})));
  // A pattern that demands true is not satisfied by an open flag, and the next line treats a
  // missing flag the same way.
  EXPECT_FALSE(matches(pattern, Bonds({BArom(BU())})));
  EXPECT_FALSE(matches(pattern, Bonds({})));
  // In the other direction, an undetermined pattern entry demands nothing, so the target need not
  // hold that key.
  EXPECT_TRUE(matches(Bonds({BArom(BU())}), Bonds({})));
}

// Two different configurations exclude each other, and so do a configuration and the not-stereo
// state. The latter pair joins all the way up to undetermined, not to a stereo state with an open
// coset.
TEST(ConstraintsBond, CisTransAndRings) {
  const auto z = BCisTrans(CisTransStereoForm::configuration(0));
  const auto e = BCisTrans(CisTransStereoForm::configuration(1));
  EXPECT_EQ(meet(z, e), std::nullopt);
  EXPECT_EQ(meet(z, BCisTrans(CisTransStereoForm::undetermined())), std::optional(z));
  EXPECT_EQ(meet(z, BCisTrans(CisTransStereoForm::not_stereo())), std::nullopt);
  EXPECT_EQ(join(z, BCisTrans(CisTransStereoForm::not_stereo())),
            std::optional(BCisTrans(CisTransStereoForm::undetermined())));
  // A coset set with the single member 0 collapses to the plain configuration 0, just as a
  // one-element count collapses to a literal.
  auto n = normalize(BCisTrans(CisTransStereoForm::stereo(StereoCoset::lit_set({0}))));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, z);
  // update removes every undetermined entry's key.
  auto s = Bonds({BArom(B(true)), z, BRing(RingScope::all(), Lit(1)), BRing(RingScope::size(6), Lit(1))});
  // The size 6 entry goes, but the all-rings entry stays: it has the same kind but a different
  // key, and the update does not name it.
  s.update(Bonds({BArom(BU()), BCisTrans(CisTransStereoForm::undetermined()), BRing(RingScope::size(6), U())}));
  EXPECT_EQ(s, Bonds({BRing(RingScope::all(), Lit(1))}));
  // A stored one-element ring count is what a literal expects.
  auto r = Bonds({BRing(RingScope::size(6), Set({1}))});
  // The expected entry is compared by equivalence, so Lit(1) finds Set({1}). With nullopt as the
  // replacement, success removes the entry and leaves the set empty.
  EXPECT_TRUE(r.compare_and_set(BRing(RingScope::size(6), Lit(1)), std::nullopt).has_value());
  EXPECT_EQ(r, Bonds({}));
}

TEST(ConstraintsDative, Tables) {
  // The set u does store an entry, one that says nothing, so it differs from an empty set until it
  // is normalised.
  const auto t = Datives({DArom(B(true))}), f = Datives({DArom(B(false))}), u = Datives({DArom(BU())});
  EXPECT_EQ(meet(t, f), std::nullopt);
  EXPECT_EQ(meet(t, u), std::optional(t));
  EXPECT_EQ(join(t, f), std::optional(Datives({})));
  const auto all1 = Datives({DRing(RingScope::all(), Lit(1))}), six1 = Datives({DRing(RingScope::size(6), Lit(1))});
  // As single entries these have different keys and cannot be joined. As sets they can: each key
  // is missing on one side, which counts as undetermined, so the join keeps neither and comes out
  // empty.
  EXPECT_EQ(join(DRing(RingScope::all(), Lit(1)), DRing(RingScope::size(6), Lit(1))), std::nullopt);
  EXPECT_EQ(join(all1, six1), std::optional(Datives({})));
  // A demand on rings of size 6 is not answered by a count over all rings, even when the numbers
  // agree.
  EXPECT_FALSE(matches(six1, all1));
  EXPECT_TRUE(matches(Datives({DRing(RingScope::size(6), From(1))}), Datives({DRing(RingScope::size(6), Lit(2))})));
  // normalize drops an undetermined flag: == differs, equiv holds.
  auto n = normalize(DativeBondConstraintsForm(u));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, Datives({}));
  EXPECT_NE(u, Datives({}));
  EXPECT_TRUE(equiv(u, Datives({})));
  auto s = Datives({DRing(RingScope::all(), Lit(2)), DRing(RingScope::size(6), Lit(1))});
  s.update(Datives({DRing(RingScope::size(6), U())}));
  EXPECT_EQ(s, Datives({DRing(RingScope::all(), Lit(2))}));
  EXPECT_EQ(debug(Datives({DArom(B(true))})), "DativeBondConstraintsForm { entries: [Aromatic(Lit(true))] }");
  EXPECT_EQ(debug(Bonds({BCisTrans(CisTransStereoForm::not_stereo())})),
            "BondConstraintsForm { entries: [CisTransStereo(NotStereo)] }");
}

TEST(ConstraintsOneEntry, GettersAndSet) {
  AromaticSystemConstraintsForm s;
  // The value getter answers undetermined on an empty set, so get and contains are the calls that
  // show whether an entry is stored.
  EXPECT_EQ(s.electron_count(), U());
  EXPECT_EQ(s.get(), nullptr);
  EXPECT_FALSE(s.contains());
  s.set(Count(Lit(6)));
  // Every entry of this family has the same key, so the second set replaces 6 with 10 and the
  // length stays 1.
  s.set(Count(Lit(10)));
  EXPECT_EQ(s.len(), 1u);
  EXPECT_EQ(s.electron_count(), Lit(10));
  EXPECT_TRUE(s.contains());
  // The removed entry is handed back, and removing from an empty set is no error but yields
  // nullopt.
  EXPECT_EQ(s.remove(), std::optional(Count(Lit(10))));
  EXPECT_EQ(s.remove(), std::nullopt);
  EXPECT_EQ(NoncovalentBondConstraintsForm().intramolecular(), BU());
  EXPECT_EQ(Noncovalent({Intra(B(true))}).intramolecular(), B(true));
  EXPECT_EQ(MulticenterBondConstraintsForm({MulticenterBondConstraintForm::ElectronCount{Lit(4)}}).electron_count(),
            Lit(4));
  EXPECT_EQ(debug(Systems({Count(Lit(6))})), "AromaticSystemConstraintsForm { entries: [ElectronCount(Lit(6))] }");
  EXPECT_EQ(debug(MulticenterBondConstraintsForm()), "MulticenterBondConstraintsForm { entries: [] }");
  // Construction stores an undetermined entry as given, so it still shows in the text; it is
  // normalize that drops it.
  EXPECT_EQ(debug(Noncovalent({Intra(BU())})),
            "NoncovalentBondConstraintsForm { entries: [Intramolecular(Undetermined)] }");
  EXPECT_EQ(debug(key(Count(U()))), "ElectronCount");
  EXPECT_EQ(debug(key(Intra(BU()))), "Intramolecular");
}

// The calls build on one another: each exchange that succeeds sets the state the next one is
// compared with, so their order matters. An empty expected value normally means that no entry may
// be present.
TEST(ConstraintsOneEntry, CompareAndSet) {
  using C = std::optional<AromaticSystemConstraintForm>;
  auto s = Systems({Count(Lit(6))});
  EXPECT_FALSE(s.compare_and_set(C(), Count(Lit(4))).has_value()) << "expected none, entry present";
  // With neither an expected entry nor a replacement the call succeeds although an entry is
  // stored, unlike the call above, and changes nothing.
  EXPECT_TRUE(s.compare_and_set(C(), C()).has_value());
  EXPECT_EQ(s, Systems({Count(Lit(6))})) << "both none leaves the entry";
  EXPECT_TRUE(s.compare_and_set(Count(Set({6})), Count(Lit(8))).has_value()) << "equivalent expected";
  EXPECT_EQ(s.electron_count(), Lit(8));
  // The stored count is 8 by now, so expecting 6 fails. The failed attempt must leave the entry
  // alone, or the next call could not find 8.
  EXPECT_FALSE(s.compare_and_set(Count(Lit(6)), C()).has_value());
  EXPECT_TRUE(s.compare_and_set(Count(Lit(8)), C()).has_value());
  EXPECT_FALSE(s.contains());
  EXPECT_FALSE(s.compare_and_set(Count(Lit(8)), C()).has_value()) << "expected present, set empty";
  EXPECT_TRUE(s.compare_and_set(C(), Count(Lit(2))).has_value());
  EXPECT_EQ(s.electron_count(), Lit(2));

  // The intramolecular value compares by equality.
  using N = std::optional<NoncovalentBondConstraintForm>;
  auto n = Noncovalent({Intra(B(true))});
  // An undetermined expected value is not a wildcard: the stored flag is true, so neither BU() nor
  // false matches it.
  EXPECT_FALSE(n.compare_and_set(Intra(BU()), N()).has_value());
  EXPECT_FALSE(n.compare_and_set(Intra(B(false)), N()).has_value());
  EXPECT_TRUE(n.compare_and_set(Intra(B(true)), Intra(B(false))).has_value());
  EXPECT_EQ(n.intramolecular(), B(false));
}

// The empty set behaves as the undetermined element: meeting with it changes nothing, and joining
// with it always gives the empty set. Counts 6 and 4 share nothing to meet in, but join to {4, 6}.
TEST(ConstraintsOneEntry, Lattice) {
  const auto six = Systems({Count(Lit(6))}), four = Systems({Count(Lit(4))}), empty = Systems({});
  EXPECT_EQ(meet(six, empty), std::optional(six));
  EXPECT_EQ(meet(empty, six), std::optional(six));
  EXPECT_EQ(meet(six, four), std::nullopt);
  EXPECT_FALSE(is_compatible(six, four));
  EXPECT_TRUE(is_compatible(six, empty));
  EXPECT_EQ(join(six, empty), std::optional(empty));
  EXPECT_EQ(join(four, empty), std::optional(empty));
  EXPECT_EQ(join(six, four), std::optional(Systems({Count(Set({4, 6}))})));
  // The undetermined entry is not carried into the result, so the meet is the empty set and not a
  // set with one open entry.
  EXPECT_EQ(meet(Systems({Count(U())}), empty), std::optional(empty));
  auto n = normalize(Systems({Count(U())}));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, empty);
  // One contradictory entry leaves the whole set without a normal form.
  EXPECT_FALSE(normalize(Systems({Count(Set({}))})).has_value());
  EXPECT_TRUE(is_undetermined(empty));
  // The empty set is ground as well as undetermined, because it holds no entry that is still open.
  EXPECT_TRUE(is_ground(empty));
  EXPECT_TRUE(is_ground(six));
  EXPECT_FALSE(is_ground(Systems({Count(From(1))})));
  auto u = six;
  // An undetermined entry in an update erases the stored one, whereas the empty update further
  // down touches nothing.
  u.update(Systems({Count(U())}));
  EXPECT_EQ(u, empty);
  u = six;
  u.update(empty);
  EXPECT_EQ(u, six);
  // An update overwrites instead of meeting: 6 becomes 4 although the two counts are incompatible.
  u.update(four);
  EXPECT_EQ(u, four);
  EXPECT_EQ(meet(Noncovalent({Intra(B(true))}), Noncovalent({Intra(B(false))})), std::nullopt);
}

// A pattern without entries still needs a target that can be satisfied, so it accepts Lit(6) and
// the empty set but refuses a count with no candidates. Writing the pattern as an undetermined
// entry gives the same refusal.
TEST(ConstraintsOneEntry, Matches) {
  struct Case {
    const char* name;
    AromaticSystemConstraintsForm pattern, target;
    bool matches;
  };
  const Case cases[] = {
      {"empty pattern, literal target", Systems({}), Systems({Count(Lit(6))}), true},
      {"empty pattern, empty candidate set", Systems({}), Systems({Count(Set({}))}), false},
      {"empty pattern, empty target", Systems({}), Systems({}), true},
      {"literal pattern, empty target", Systems({Count(Lit(6))}), Systems({}), false},
      {"range pattern", Systems({Count(From(2))}), Systems({Count(Lit(6))}), true},
      {"undetermined pattern, empty candidate set", Systems({Count(U())}), Systems({Count(Set({}))}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.target), c.matches) << c.name;

  // A missing flag in the target does not fulfil a demand for true, while a pattern without the
  // flag accepts false or nothing at all.
  EXPECT_FALSE(matches(Noncovalent({Intra(B(true))}), Noncovalent({})));
  EXPECT_TRUE(matches(Noncovalent({}), Noncovalent({Intra(B(false))})));
  EXPECT_TRUE(matches(Noncovalent({}), Noncovalent({})));
  EXPECT_TRUE(matches(Noncovalent({Intra(B(true))}), Noncovalent({Intra(B(true))})));
}

TEST(ConstraintsOneEntry, HashStreams) {
  using vesk::structural_hash;
  // An entry of a one-kind family hashes as its payload: no kind index.
  EXPECT_EQ(structural_hash(Count(Lit(6))), structural_hash(Lit(6)));
  EXPECT_EQ(structural_hash(MulticenterBondConstraintForm::ElectronCount{Set({2, 4})}), structural_hash(Set({2, 4})));
  EXPECT_EQ(structural_hash(Intra(B(true))), structural_hash(B(true)));
  EXPECT_EQ(structural_hash(Intra(BU())), structural_hash(BU()));
  // A key carries nothing: every key hashes as the empty stream.
  EXPECT_EQ(structural_hash(key(Count(Lit(6)))), -3315872660926475476);
  EXPECT_EQ(structural_hash(key(Intra(B(false)))), -3315872660926475476);
  // A set: its entry count, then the entry's payload.
  vesk::Hasher h;
  h.u64(1);
  h.value(Lit(6));
  EXPECT_EQ(structural_hash(Systems({Count(Lit(6))})), h.finish());
  vesk::Hasher e;
  // An empty set still writes its entry count, so its stream holds one zero word.
  e.u64(0);
  EXPECT_EQ(structural_hash(Noncovalent({})), e.finish());
}

TEST(ConstraintsBond, HashStreams) {
  // Kind index as a word, then the payload (a flag: its variant word and one byte).
  vesk::Hasher h;
  // The words are kind index 0 for the aromatic flag and variant 1 for a known value; the byte 1
  // is true.
  h.u64(0);
  h.u64(1);
  h.u8(1);
  EXPECT_EQ(vesk::structural_hash(BArom(B(true))), h.finish());
  // A ring key: kind index, scope variant, the size as one byte.
  vesk::Hasher k;
  k.u64(2);
  k.u64(1);
  k.u8(6);
  EXPECT_EQ(vesk::structural_hash(key(BRing(RingScope::size(6), U()))), k.finish());
  vesk::Hasher d;
  // Ring membership has index 1 here but 2 among bonds, so the kind word depends on the family.
  // The all-rings scope is variant 0 and writes no size after it.
  d.u64(1);
  d.u64(0);
  EXPECT_EQ(vesk::structural_hash(key(DRing(RingScope::all(), U()))), d.finish());
}

}  // namespace
