// Stereo constraint values and sets: subset forms (topicity relations,
// stereogenicity), ligand pairs and permutations, keyed payloads, key order,
// the sets' reads and the matching departure.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "constraints/constraints_test_util.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace constraints_test;
using vesk::debug;
using vesk::chem::Orientation;
using vesk::chem::Permutation;
using vesk::ir::FluxionalityForm;
using vesk::ir::LigandPermutation;
using vesk::ir::LigandSymmetryForm;
using vesk::ir::OrientedLigandPermutation;
using vesk::ir::StereoAtomConstraintForm;
using vesk::ir::StereoAtomConstraintKey;
using vesk::ir::StereoAtomConstraintsForm;
using vesk::ir::StereoBondConstraintForm;
using vesk::ir::StereoBondConstraintsForm;
using vesk::ir::Stereogenicity;
using vesk::ir::StereogenicityForm;
using vesk::ir::StereoLigandPair;
using vesk::ir::Topicity;
using vesk::ir::TopicityForm;
using vesk::ir::TopicityRelationForm;

using T = TopicityRelationForm;
using S = StereogenicityForm;
// Short names for the three values of each domain. With three values, a set of two equals the
// exclusion of the third, which the normal forms below rely on.
constexpr auto Ho = Topicity::Homotopic, En = Topicity::Enantiotopic, Di = Topicity::Diastereotopic;
constexpr auto Sym = Stereogenicity::Symmetric, Pro = Stereogenicity::Prochiral, Stg = Stereogenicity::Stereogenic;

LigandPermutation LP(std::initializer_list<std::size_t> image) { return {Permutation::from_image(image)}; }
// Orientation defaults to Proper, so tests name it only where an Improper operation matters.
OrientedLigandPermutation OP(std::initializer_list<std::size_t> image, Orientation o = Orientation::Proper) {
  return {LP(image), o};
}
using SF = StereoAtomConstraintForm;
SF Sy(OrientedLigandPermutation p, BooleanForm b) { return SF::LigandSymmetry{LigandSymmetryForm{p, b}}; }
SF Fl(LigandPermutation p, BooleanForm b) { return SF::Fluxionality{FluxionalityForm{p, b}}; }
// The pair goes through StereoLigandPair::of, which orders its positions, so To(3, 1, r) and To(1,
// 3, r) build the same entry.
SF To(std::uint32_t a, std::uint32_t b, T r) { return SF::Topicity{TopicityForm{StereoLigandPair::of(a, b), r}}; }
SF Sg(S s) { return SF::Stereogenicity{s}; }
StereoAtomConstraintsForm Stereo(std::initializer_list<SF> es) { return StereoAtomConstraintsForm(es); }

TEST(ConstraintsStereoValues, SubsetNormalForms) {
  struct Case {
    const char* name;
    T input;
    std::optional<T> expected;  // none: Contradiction
  };
  // Each input is read as the subset it admits. {Ho, En} lacks only Di and becomes NotSet({Di}), a
  // single admitted value becomes Lit, the full domain becomes Undetermined, and the empty one has
  // no normal form.
  const Case cases[] = {
      {"undetermined", T::undetermined(), T::undetermined()},
      {"lit", T::lit(En), T::lit(En)},
      {"empty not-set", T::not_set({}), T::undetermined()},
      {"full lit-set", T::lit_set({Ho, En, Di}), T::undetermined()},
      {"empty lit-set", T::lit_set({}), std::nullopt},
      {"full not-set", T::not_set({Ho, En, Di}), std::nullopt},
      {"one-member lit-set", T::lit_set({En}), T::lit(En)},
      {"two-member lit-set", T::lit_set({Ho, En}), T::not_set({Di})},
      {"one-member not-set stays", T::not_set({Di}), T::not_set({Di})},
      {"two-member not-set", T::not_set({Ho, En}), T::lit(Di)},
  };
  for (const auto& c : cases) {
    // normalize gets its own copy of the input, while normalized below reads the input in place.
    // The two must agree on every row, including on contradictions.
    auto n = normalize(T(c.input));
    ASSERT_EQ(n.has_value(), c.expected.has_value()) << c.name;
    if (n) {
      EXPECT_EQ(*n, *c.expected) << c.name << ": got " << debug(*n);
    }
    auto b = normalized(c.input);
    ASSERT_EQ(b.has_value(), c.expected.has_value()) << c.name;
    if (b) {
      EXPECT_EQ(b->get(), *c.expected) << c.name;
    }
  }
  EXPECT_EQ(*normalize(S::lit_set({Pro})), S::lit(Pro));
  // Undetermined and Lit come back borrowed.
  const T lit = T::lit(Ho);
  // The address check needs a named object: normalized must hand back a reference to lit itself
  // instead of a new value.
  EXPECT_EQ(&normalized(lit)->get(), &lit);
  // Every normal form is Undetermined, Lit or a one-member NotSet.
  for (unsigned m = 1; m < 8; ++m) {
    // Mask 0 is left out because it is a contradiction. Mask 3 admits two values and becomes a
    // one-member NotSet whose to_set is 3 again, so normalising loses nothing.
    auto n = normalize(T::lit_set_mask(static_cast<T::Mask>(m)));
    ASSERT_TRUE(n.has_value());
    EXPECT_NE(n->kind(), T::Kind::LitSet);
    EXPECT_EQ(n->to_set(), m);
  }
}

// Join acts as union and meet as intersection of the admitted values, with the results given in
// normal form.
TEST(ConstraintsStereoValues, SubsetLattice) {
  // {Ho} and {En} unite to {Ho, En}, which is written as NotSet({Di}).
  EXPECT_EQ(join(T::lit(Ho), T::lit(En)), std::optional(T::not_set({Di})));
  EXPECT_EQ(join(S::lit(Sym), S::not_set({Sym})), std::optional(S::undetermined()));
  // Both operands admit nothing, yet the join still has a value: Undetermined, not a
  // contradiction.
  EXPECT_EQ(join(T::lit_set({}), T::not_set({Ho, En, Di})), std::optional(T::undetermined()));
  EXPECT_EQ(meet(T::lit(Ho), T::not_set({Ho})), std::nullopt);
  // {En, Di} and {Ho, Di} share just Di, so the meet narrows to a literal.
  EXPECT_EQ(meet(T::not_set({Ho}), T::not_set({En})), std::optional(T::lit(Di)));
  EXPECT_FALSE(is_compatible(T::lit(Ho), T::not_set({Ho})));
  EXPECT_TRUE(is_compatible(T::lit(Ho), T::undetermined()));
  // Covers all eight subsets, the empty one included: an undetermined pattern accepts each as
  // target, and each as pattern accepts the empty target.
  for (unsigned m = 0; m < 8; ++m) {
    const auto x = T::lit_set_mask(static_cast<T::Mask>(m));
    EXPECT_TRUE(matches(T::undetermined(), x));
    EXPECT_TRUE(matches(x, T::lit_set({}))) << "any pattern matches the empty set";
  }
  EXPECT_FALSE(matches(S::lit(Stg), S::undetermined()));
  EXPECT_TRUE(matches(S::not_set({Sym}), S::lit(Pro)));
  // The pattern admits {Pro, Stg}, but the target could still be Sym, so the target is not a
  // refinement of it.
  EXPECT_FALSE(matches(S::not_set({Sym}), S::lit_set({Sym, Pro})));

  // is_undetermined looks at the variant as written, while equiv compares what is admitted.
  // NotSet({}) excludes nothing and so is equivalent to Undetermined without being it.
  EXPECT_FALSE(is_undetermined(T::not_set({})));
  EXPECT_TRUE(equiv(T::not_set({}), T::undetermined()));
  EXPECT_TRUE(equiv(T::lit_set({}), T::not_set({Ho, En, Di})));
  EXPECT_FALSE(equiv(T::lit_set({}), T::undetermined()));
  EXPECT_TRUE(is_ground(T::lit(Ho)));
  // Groundness also goes by the written variant: a one-member LitSet is not ground until
  // normalising turns it into Lit.
  EXPECT_FALSE(is_ground(T::lit_set({Ho})));
}

TEST(ConstraintsStereoValues, SubsetOrderHashAndText) {
  // Variant first; then the literal; then the written sets member by member.
  const std::vector<T> ascending = {T::undetermined(),    T::lit(Ho),       T::lit(Di),
                                    T::lit_set({}),       T::lit_set({Ho}), T::lit_set({Ho, En}),
                                    T::lit_set({Ho, Di}), T::lit_set({En}), T::not_set({Ho, En, Di})};
  // Checks strict order between neighbours. Sets compare like words, so {Ho, Di} comes before {En}
  // although it has more members.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_LT(ascending[i], ascending[i + 1]) << debug(ascending[i]) << " < " << debug(ascending[i + 1]);
  EXPECT_EQ(debug(T::undetermined()), "Undetermined");
  EXPECT_EQ(debug(S::lit(Pro)), "Lit(Prochiral)");
  // Members are printed in the order of the enumeration, not in the order in which they were
  // passed.
  EXPECT_EQ(debug(T::lit_set({Di, Ho})), "LitSet({Homotopic, Diastereotopic})");
  EXPECT_EQ(debug(T::not_set({Di})), "NotSet({Diastereotopic})");
  EXPECT_EQ(debug(T::lit_set({})), "LitSet({})");
  // The hash covers the form as written, not its normal form: NotSet({Ho, Di}) feeds its variant
  // index, the member count and the members 0 and 2, although it is equivalent to Lit(En).
  vesk::Hasher h;
  h.u64(3);  // NotSet
  h.u64(2);  // two members
  h.u64(0);
  h.u64(2);
  EXPECT_EQ(vesk::structural_hash(T::not_set({Ho, Di})), h.finish());
}

TEST(ConstraintsStereoValues, LigandPairsAndPermutations) {
  // The smaller position ends up first, so one unordered pair has a single key.
  const auto p = StereoLigandPair::of(3, 1);
  EXPECT_EQ(p.first.value, 1u);
  EXPECT_EQ(p.second.value, 3u);
  EXPECT_EQ(p, StereoLigandPair::of(1, 3));
  // Equal positions are accepted and kept as a pair of the same ligand twice.
  EXPECT_EQ(StereoLigandPair::of(2, 2).first, StereoLigandPair::of(2, 2).second);
  // Built directly from two positions, larger first: the same ordered pair,
  // so a topicity entry for it is found under the ordered key.
  using vesk::ir::StereoLigandPosition;
  const StereoLigandPair direct{StereoLigandPosition(3), StereoLigandPosition(1)};
  EXPECT_EQ(direct, p);
  const auto s = Stereo({SF::Topicity{TopicityForm{direct, T::lit(Ho)}}});
  EXPECT_EQ(s.topicity(StereoLigandPair::of(1, 3)), T::lit(Ho));
  EXPECT_EQ(debug(p), "StereoLigandPair { first: StereoLigandPosition(1), second: StereoLigandPosition(3) }");
  // The image is padded to six places with the identity, and the degree records how many places
  // were given. That is why degree 4 and degree 5 differ below although their padded images agree.
  EXPECT_EQ(debug(LP({1, 0, 2, 3})), "LigandPermutation(Permutation { image: [1, 0, 2, 3, 4, 5], degree: 4 })");
  // Used as built: another degree is another permutation.
  EXPECT_NE(LP({1, 0, 2, 3}), LP({1, 0, 2, 3, 4}));
  EXPECT_LT(OP({1, 0, 2, 3}), OP({1, 0, 2, 3}, Orientation::Improper));
}

TEST(ConstraintsStereoValues, KeyedPayloads) {
  const auto proper = OP({1, 0, 2, 3}), improper = OP({1, 0, 2, 3}, Orientation::Improper);
  // Different orientation: different keys.
  EXPECT_NE(key(Sy(proper, B(true))), key(Sy(improper, B(true))));
  // Single entries with different keys have neither join nor meet. Sets behave differently: they
  // line entries up by key first.
  EXPECT_EQ(join(Sy(proper, B(true)), Sy(improper, B(true))), std::nullopt);
  EXPECT_EQ(meet(Sy(proper, B(true)), Sy(improper, B(true))), std::nullopt);
  // Same key, invariants true and false.
  EXPECT_EQ(join(Sy(proper, B(true)), Sy(proper, B(false))), std::optional(Sy(proper, BU())));
  // One key holding true and false has nothing in common, while the join above widens to
  // undetermined.
  EXPECT_EQ(meet(Sy(proper, B(true)), Sy(proper, B(false))), std::nullopt);
  EXPECT_FALSE(is_compatible(Sy(proper, B(true)), Sy(proper, B(false))));
  EXPECT_EQ(meet(Sy(proper, BU()), Sy(proper, B(false))), std::optional(Sy(proper, B(false))));
  // A ligand symmetry and a fluxionality over one permutation never combine.
  EXPECT_EQ(join(Sy(proper, B(true)), Fl(proper.permutation, B(true))), std::nullopt);
  EXPECT_FALSE(matches(Sy(proper, BU()), Fl(proper.permutation, BU())));
  // Normalising an undetermined ligand symmetry returns it unchanged.
  auto n = normalize(Sy(proper, BU()));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, Sy(proper, BU()));
  EXPECT_TRUE(is_undetermined(*n));
  // Topicity: equal pairs only; the relation is normalised.
  EXPECT_EQ(meet(To(0, 1, T::lit(Ho)), To(0, 2, T::lit(Ho))), std::nullopt);
  // To(1, 0, ...) is reordered to the pair 0 and 1, so the keys agree. The relations {En, Di} and
  // {Ho, Di} then meet in Di.
  EXPECT_EQ(meet(To(0, 1, T::not_set({Ho})), To(1, 0, T::not_set({En}))), std::optional(To(0, 1, T::lit(Di))));
  EXPECT_EQ(*normalize(To(0, 1, T::lit_set({Ho, En}))), To(0, 1, T::not_set({Di})));
  // A contradiction in the payload makes the whole entry fail to normalise.
  EXPECT_FALSE(normalize(To(0, 1, T::lit_set({}))).has_value());
  EXPECT_FALSE(normalize(Sg(S::not_set({Sym, Pro, Stg}))).has_value());
  EXPECT_TRUE(equiv(To(0, 1, T::lit_set({Ho})), To(0, 1, T::lit(Ho))));
}

TEST(ConstraintsStereoValues, Texts) {
  EXPECT_EQ(debug(Sg(S::lit(Pro))), "Stereogenicity(Lit(Prochiral))");
  EXPECT_EQ(debug(To(3, 1, T::not_set({Di}))),
            "Topicity(TopicityForm { pair: StereoLigandPair { first: StereoLigandPosition(1), second: "
            "StereoLigandPosition(3) }, relation: NotSet({Diastereotopic}) })");
  EXPECT_EQ(debug(Sy(OP({1, 0, 2, 3}), B(true))),
            "LigandSymmetry(LigandSymmetryForm { permutation: OrientedLigandPermutation { permutation: "
            "LigandPermutation(Permutation { image: [1, 0, 2, 3, 4, 5], degree: 4 }), orientation: Proper }, "
            "invariant: Lit(true) })");
  EXPECT_EQ(debug(Fl(LP({0, 2, 1, 3}), BU())),
            "Fluxionality(FluxionalityForm { permutation: LigandPermutation(Permutation { image: [0, 2, 1, 3, 4, 5], "
            "degree: 4 }), active: Undetermined })");
  EXPECT_EQ(debug(key(Sg(S::lit(Pro)))), "Stereogenicity");
  // The key names the pair but leaves the relation out, so changing a relation never moves an
  // entry to another key.
  EXPECT_EQ(debug(key(To(1, 2, T::undetermined()))),
            "Topicity(StereoLigandPair { first: StereoLigandPosition(1), second: StereoLigandPosition(2) })");
  // The twin renders the same.
  EXPECT_EQ(debug(StereoBondConstraintForm(StereoBondConstraintForm::Stereogenicity{S::lit(Pro)})),
            "Stereogenicity(Lit(Prochiral))");
}

// Renders the keys in stored order, which lets a test check positions without comparing payloads.
std::vector<std::string> key_texts(const StereoAtomConstraintsForm& s) {
  std::vector<std::string> out;
  for (const auto& e : s) out.push_back(debug(key(e)));
  return out;
}

TEST(ConstraintsStereoSet, KeyOrder) {
  const auto a = OP({1, 0, 2, 3}), b = OP({0, 1, 3, 2});
  // The entries are passed out of order on purpose, as the constructor has to sort them by key.
  auto s = Stereo({Sg(S::lit(Stg)), To(2, 3, T::lit(Ho)), Fl(LP({0, 1, 2, 3}), B(true)), Sy(a, B(true)),
                   Sy(OP({1, 0, 2, 3}, Orientation::Improper), B(false)), Sy(b, BU()), Sy(OP({1, 0, 2, 3, 4}), B(true)),
                   To(0, 1, T::lit(En))});
  // Ligand symmetries come first, then fluxionalities, topicities and stereogenicity. Among the
  // symmetries the image decides, then the degree, then the orientation: the improper degree 4
  // entry therefore precedes the proper degree 5 one.
  const std::vector<SF> expected = {
      Sy(b, BU()),
      Sy(a, B(true)),
      Sy(OP({1, 0, 2, 3}, Orientation::Improper), B(false)),
      Sy(OP({1, 0, 2, 3, 4}), B(true)),
      Fl(LP({0, 1, 2, 3}), B(true)),
      To(0, 1, T::lit(En)),
      To(2, 3, T::lit(Ho)),
      Sg(S::lit(Stg)),
  };
  EXPECT_EQ(std::vector<SF>(s.begin(), s.end()), expected);
  // Setting again replaces; a second stereogenicity replaces the first.
  s.set(To(3, 2, T::lit(Di)));
  s.set(Sg(S::lit(Sym)));
  // Both calls hit existing keys, since To(3, 2, ...) is stored under 2 and 3, so the length stays
  // at eight.
  EXPECT_EQ(s.len(), expected.size());
  EXPECT_EQ(s.topicity(StereoLigandPair::of(2, 3)), T::lit(Di));
  EXPECT_EQ(s.stereogenicity(), S::lit(Sym));
  EXPECT_EQ(s.iter().back(), Sg(S::lit(Sym)));
}

TEST(ConstraintsStereoSet, ThirdEntrySpillsInKeyOrder) {
  StereoAtomConstraintsForm s = Stereo({To(0, 2, T::lit(Ho)), To(0, 1, T::lit(Ho))});
  // Tells inline storage from separate storage by asking whether the first entry lies within the
  // bytes of the set object itself.
  const auto* self = reinterpret_cast<const char*>(&s);
  auto inside = [&] {
    const auto* d = reinterpret_cast<const char*>(s.entries().data());
    return d >= self && d < self + sizeof(s);
  };
  EXPECT_TRUE(inside());
  // The third entry no longer fits inside the object, so the entries move out. Addresses taken
  // before such a call must not be used after it.
  s.set(To(1, 2, T::lit(En)));
  EXPECT_FALSE(inside());
  EXPECT_EQ(key_texts(s)[0],
            "Topicity(StereoLigandPair { first: StereoLigandPosition(0), second: StereoLigandPosition(1) })");
  EXPECT_EQ(key_texts(s)[2],
            "Topicity(StereoLigandPair { first: StereoLigandPosition(1), second: StereoLigandPosition(2) })");
}

TEST(ConstraintsStereoSet, Reads) {
  const auto a = OP({1, 0, 2, 3});
  const auto s = Stereo({Sy(a, B(true)), Fl(LP({0, 2, 1, 3}), B(false)), To(0, 1, T::lit(Ho)), To(1, 2, T::lit(En))});
  EXPECT_EQ(s.ligand_symmetry(a), (LigandSymmetryForm{a, B(true)}));
  const auto absent = OP({1, 0, 2, 3}, Orientation::Improper);
  // Reading an absent key yields a form built from the requested permutation with an undetermined
  // invariant, so callers need no separate presence check.
  EXPECT_EQ(s.ligand_symmetry(absent), (LigandSymmetryForm{absent, BU()}));
  EXPECT_EQ(s.fluxionality(LP({0, 2, 1, 3})), (FluxionalityForm{LP({0, 2, 1, 3}), B(false)}));
  EXPECT_EQ(s.fluxionality(LP({3, 2, 1, 0})), (FluxionalityForm{LP({3, 2, 1, 0}), BU()}));
  EXPECT_EQ(s.topicity(StereoLigandPair::of(1, 0)), T::lit(Ho));
  // A missing pair reads as undetermined, the same answer an explicit undetermined entry would
  // give.
  EXPECT_EQ(s.topicity(StereoLigandPair::of(0, 3)), T::undetermined());
  EXPECT_EQ(s.stereogenicity(), S::undetermined());
  EXPECT_EQ(StereoAtomConstraintsForm().stereogenicity(), S::undetermined());

  // The typed view yields just the topicity payloads, in key order: pair 0 and 1 before pair 1 and
  // 2.
  std::vector<std::uint32_t> seconds;
  for (const TopicityForm& t : s.topicities()) seconds.push_back(t.pair.second.value);
  EXPECT_EQ(seconds, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(s.ligand_symmetries().size(), 1u);
  EXPECT_EQ(s.fluxionalities().size(), 1u);
  // Symmetries sort first, so entry 0 holds this payload. Equal addresses show that the view
  // refers to the stored value and makes no copy.
  EXPECT_EQ(&*s.ligand_symmetries().begin(), &s.iter()[0].get_if<SF::LigandSymmetry>()->value) << "read in place";
  EXPECT_TRUE(StereoAtomConstraintsForm().topicities().empty());
}

TEST(ConstraintsStereoSet, UpdateAndCompareAndSet) {
  auto s = Stereo({To(0, 1, T::lit(Ho)), To(0, 2, T::lit(Ho))});
  s.update(Stereo({To(0, 1, T::undetermined()), To(0, 2, T::not_set({}))}));
  // Undetermined removes; NotSet({}) admits everything but is not undetermined.
  EXPECT_EQ(s, Stereo({To(0, 2, T::not_set({}))}));
  // Normalising turns NotSet({}) into Undetermined, and an undetermined topicity is dropped, which
  // leaves the set empty.
  auto n = normalize(StereoAtomConstraintsForm(s));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, Stereo({}));

  auto c = Stereo({To(0, 1, T::lit_set({Ho}))});
  // The expected value is compared by equivalence: the stored LitSet({Ho}) satisfies Lit(Ho), and
  // the new value is then written.
  EXPECT_TRUE(c.compare_and_set(To(0, 1, T::lit(Ho)), To(0, 1, T::lit(En))).has_value());
  EXPECT_EQ(c, Stereo({To(0, 1, T::lit(En))}));
  // The expected entry does hold here, but the replacement has another key, so the call is
  // refused.
  EXPECT_FALSE(c.compare_and_set(To(0, 1, T::lit(En)), To(0, 2, T::lit(En))).has_value()) << "keys differ";
}

TEST(ConstraintsStereoSet, Matches) {
  const auto a = OP({1, 0, 2, 3});
  struct Case {
    const char* name;
    StereoAtomConstraintsForm pattern, target;
    bool matches;
  };
  // Topicity and stereogenicity treat a missing target entry as undetermined. Ligand symmetry and
  // fluxionality patterns instead demand that the key is present, even when their own payload is
  // undetermined.
  const Case cases[] = {
      {"empty pattern", Stereo({}), Stereo({Sy(a, B(true)), Sg(S::lit(Pro))}), true},
      {"undetermined topicity against an empty target", Stereo({To(0, 1, T::undetermined())}), Stereo({}), true},
      {"undetermined ligand symmetry against an empty target", Stereo({Sy(a, BU())}), Stereo({}), false},
      {"undetermined fluxionality against an empty target", Stereo({Fl(a.permutation, BU())}), Stereo({}), false},
      {"ligand symmetry present", Stereo({Sy(a, BU())}), Stereo({Sy(a, B(false))}), true},
      {"ligand symmetry of the other orientation", Stereo({Sy(a, BU())}),
       Stereo({Sy(OP({1, 0, 2, 3}, Orientation::Improper), B(true))}), false},
      {"invariant differs", Stereo({Sy(a, B(true))}), Stereo({Sy(a, B(false))}), false},
      {"literal topicity against a missing pair", Stereo({To(0, 1, T::lit(Ho))}), Stereo({To(0, 2, T::lit(Ho))}),
       false},
      {"topicity refined", Stereo({To(0, 1, T::not_set({Di}))}), Stereo({To(0, 1, T::lit(En))}), true},
      {"stereogenicity read as undetermined", Stereo({Sg(S::lit(Stg))}), Stereo({}), false},
      {"stereogenicity refined", Stereo({Sg(S::not_set({Sym}))}), Stereo({Sg(S::lit(Pro))}), true},
      {"target entries beyond the pattern", Stereo({Sg(S::undetermined())}),
       Stereo({Sy(a, B(true)), Fl(a.permutation, B(true)), Sg(S::lit(Pro))}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.target), c.matches) << c.name;
}

TEST(ConstraintsStereoSet, Lattice) {
  const auto a = OP({1, 0, 2, 3});
  // True and false join to undetermined, and the joined set leaves such an entry out.
  EXPECT_EQ(join(Stereo({Sy(a, B(true))}), Stereo({Sy(a, B(false))})), std::optional(Stereo({})));
  // A conflict on one key is enough to leave the whole meet without a value.
  EXPECT_EQ(meet(Stereo({Sy(a, B(true))}), Stereo({Sy(a, B(false))})), std::nullopt);
  // Keys found on one side only are carried over by the meet, and the result is again in key
  // order.
  EXPECT_EQ(meet(Stereo({Sg(S::lit(Pro))}), Stereo({To(0, 1, T::lit(Ho))})),
            std::optional(Stereo({To(0, 1, T::lit(Ho)), Sg(S::lit(Pro))})));
  EXPECT_EQ(join(Stereo({To(0, 1, T::lit(Ho))}), Stereo({To(0, 1, T::lit(En))})),
            std::optional(Stereo({To(0, 1, T::not_set({Di}))})));
  // The twins: the same behaviour on bonds.
  const StereoBondConstraintsForm b({StereoBondConstraintForm::Stereogenicity{S::lit(Pro)}});
  EXPECT_EQ(b.stereogenicity(), S::lit(Pro));
  EXPECT_TRUE(matches(StereoBondConstraintsForm(), b));
  EXPECT_EQ(debug(b), "StereoBondConstraintsForm { entries: [Stereogenicity(Lit(Prochiral))] }");
}

TEST(ConstraintsStereoValues, HashStreams) {
  using vesk::Hasher;
  using vesk::structural_hash;
  // The word 6, the six images and the degree (32-bit each).
  auto permutation = [](Hasher& h, std::initializer_list<std::uint32_t> image) {
    // Mirrors how a permutation is fed to the hasher. The order and the width of the words are
    // part of the result, so a change to either changes the hash.
    h.u64(6);
    std::uint32_t n = 0;
    for (std::uint32_t v : image) {
      h.u32(v);
      ++n;
    }
    // Places beyond the given ones map to themselves: {0, 2, 1} is fed as 0, 2, 1, 3, 4, 5
    // followed by degree 3.
    for (std::uint32_t i = n; i < 6; ++i) h.u32(i);
    h.u32(n);
  };
  {
    Hasher h;
    h.u64(0);  // LigandSymmetry
    permutation(h, {1, 0, 2, 3});
    h.u64(1);  // Improper
    h.u64(1);  // Lit
    h.u8(0);   // false
    EXPECT_EQ(structural_hash(Sy(OP({1, 0, 2, 3}, Orientation::Improper), B(false))), h.finish());
    // The key stream is the entry stream cut off before the invariant, so entries that differ just
    // in payload share a key hash.
    Hasher k;
    k.u64(0);
    permutation(k, {1, 0, 2, 3});
    k.u64(1);
    EXPECT_EQ(structural_hash(key(Sy(OP({1, 0, 2, 3}, Orientation::Improper), B(false)))), k.finish());
  }
  {
    Hasher h;
    h.u64(1);  // Fluxionality
    // A fluxionality carries a plain permutation, so no orientation word follows the degree.
    permutation(h, {0, 2, 1});
    h.u64(0);  // Undetermined
    EXPECT_EQ(structural_hash(Fl(LP({0, 2, 1}), BU())), h.finish());
  }
  {
    Hasher h;
    h.u64(2);  // Topicity
    // Positions are fed in their sorted order, 1 then 3, although the entry was built from 3 and
    // 1.
    h.u32(1);
    h.u32(3);
    h.u64(1);  // Lit
    h.u64(1);  // Enantiotopic
    EXPECT_EQ(structural_hash(To(3, 1, T::lit(En))), h.finish());
    Hasher k;
    k.u64(2);
    k.u32(1);
    k.u32(3);
    EXPECT_EQ(structural_hash(key(To(3, 1, T::lit(En)))), k.finish());
  }
  {
    Hasher h;
    h.u64(3);  // Stereogenicity
    h.u64(2);  // LitSet
    // The set is hashed as written, with no normalising to NotSet. Its members are fed in
    // ascending order, so {Stg, Sym} gives 0 and 2.
    h.u64(2);  // two members, ascending
    h.u64(0);
    h.u64(2);
    EXPECT_EQ(structural_hash(Sg(S::lit_set({Stg, Sym}))), h.finish());
    // A set holds at most one stereogenicity, so its key is nothing but the variant index.
    Hasher k;
    k.u64(3);
    EXPECT_EQ(structural_hash(key(Sg(S::undetermined()))), k.finish());
  }
  // A set: the entry count, then each entry in key order.
  Hasher h;
  // The set is built with the stereogenicity first, but the topicity is fed first because storage
  // order decides.
  h.u64(2);
  h.value(To(0, 1, T::lit(Ho)));
  h.value(Sg(S::lit(Pro)));
  EXPECT_EQ(structural_hash(Stereo({Sg(S::lit(Pro)), To(0, 1, T::lit(Ho))})), h.finish());
}

}  // namespace
