// The EDN notation of stereo constraints: tree readers, stream readers and
// writers, and their agreement.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vesk/edn/all.hpp"
#include "vesk/notation/stereo.hpp"
#include "vesk/notation/stereo_values.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::DeError;
using vesk::edn::Edn;
using vesk::edn::EdnStreamDeserializer;
using vesk::edn::FromEdn;
using vesk::edn::read_string;
using vesk::edn::ToEdn;
using vesk::ir::BooleanForm;
using vesk::ir::Permutation;
using vesk::ir::StereoAtomConstraintForm;
using vesk::ir::StereoKind;

// Collapses a tree read into one string, "ok" or the error message, so that tables can list
// accepted and refused inputs side by side. The text must be well-formed EDN: only FromEdn's
// verdict comes back as a message, while a read_string failure is a test failure.
template <class T>
std::string tree_msg(const char* text) {
  auto v = read_string(text);
  EXPECT_TRUE(v) << text;
  auto r = FromEdn<T>::from_edn(*v);
  return r ? "ok" : r.error().message();
}

// The stream counterpart of tree_msg. The reader pulls straight from the text with no tree in
// between, so empty or malformed text is a legitimate case here and its error comes back as the
// message. Nothing checks that the reader consumed the whole text.
template <class F>
std::string stream_msg(const char* text, F&& read) {
  EdnStreamDeserializer s(text);
  auto r = read(s);
  return r ? "ok" : r.error().message();
}

TEST(StereoValues, TreeReaders) {
  // A ligand pair is unordered: [2 0] reads as the pair of 0 and 2 and is written back as [0 2],
  // so the output need not repeat the input's order.
  auto topicity = FromEdn<TopicityDsl>::from_edn(*read_string("{:pair [2 0] :relation :homotopic}"));
  ASSERT_TRUE(topicity);
  EXPECT_EQ(topicity->form.pair, vesk::ir::StereoLigandPair::of(0u, 2u));
  EXPECT_EQ(ToEdn<TopicityDsl>::to_edn(*topicity), *read_string("{:pair [0 2] :relation :homotopic}"));

  struct Case {
    const char* text;
    const char* expected;
  };
  // Positions are unsigned 32-bit numbers: 4294967295 is the last one accepted and 4294967296 the
  // first refused. No kind is known at this level, so no ligand count bounds them, and a pair may
  // name one position twice. This reader accepts a namespaced relation keyword and an extra key
  // such as :note; the stream reader refuses both.
  const Case topicity_cases[] = {
      {"{:pair [1 1] :relation :undetermined}", "ok"},
      {"{:pair [0 -1] :relation :homotopic}", "value '-1' out of range for ligand position at <root>"},
      {"{:pair [0 4294967296] :relation :homotopic}", "value '4294967296' out of range for ligand position at <root>"},
      {"{:pair [0 4294967295] :relation :homotopic}", "ok"},
      {"{:pair [0 1 2] :relation :homotopic}", "topicity pair must have 2 positions"},
      {"{:relation :homotopic}", "missing required field 'pair' at topicity"},
      {"{:pair [0 1]}", "missing required field 'relation' at topicity"},
      {"{:pair [0 1] :relation {}}", "missing required field 'not-in' at topicity"},
      {"{:pair [0 1] :relation []}", "ok"},
      {"{:pair [0 1] :relation {:not-in []}}", "ok"},
      {"{:pair [0 1] :relation :x/homotopic :note 1}", "ok"},
  };
  for (const auto& c : topicity_cases) EXPECT_EQ(tree_msg<TopicityDsl>(c.text), c.expected) << c.text;
  // Type mismatches name the expected shape.
  for (const auto* text : {"{:pair [0 \"1\"] :relation :homotopic}", "{:pair [0 1] :relation :chiral}",
                           "{:pair [0 1] :relation #{:homotopic}}"})
    EXPECT_NE(tree_msg<TopicityDsl>(text).find("expected"), std::string::npos) << text;
  EXPECT_NE(tree_msg<StereogenicityDsl>("{:relation [:homotopic]}").find("relation keyword"), std::string::npos);
  EXPECT_EQ(FromEdn<StereogenicityDsl>::from_edn(*read_string("{:relation :prochiral}"))->form,
            vesk::ir::StereogenicityForm::lit(vesk::ir::Stereogenicity::Prochiral));
  // A relation vector is a set: the repeated :homotopic is dropped and the writer puts the members
  // in its own order, whatever order they were read in.
  auto set =
      FromEdn<TopicityDsl>::from_edn(*read_string("{:pair [0 1] :relation [:diastereotopic :homotopic :homotopic]}"));
  EXPECT_EQ(ToEdn<TopicityDsl>::to_edn(*set), *read_string("{:pair [0 1] :relation [:homotopic :diastereotopic]}"));

  // The kind fixes the degree that cycle points are checked against. The upper bound in "0..4" is
  // exclusive, so point 4 fails for :tetrahedral but passes for :trigonal-bipyramidal. In [[9 -1]]
  // the -1 is reported although 9 comes first and is also too large: numbers are converted to
  // positions before any point is compared with the degree.
  const Case constraint_cases[] = {
      {"[:tetrahedral]", "stereo-atom-constraint must be [kind {key value}], got 1-element vector"},
      {"[:tetrahedral {}]", "stereo-atom-constraint payload must have one key, got 0"},
      {"[:tetrahedral {:chirality 1}]", "unknown stereo constraint keyword :chirality"},
      {"[:tetra {:stereogenicity {:relation :prochiral}}]", "unknown stereo kind :tetra"},
      {"[:tetrahedral {:fluxionality {:permutation [[0 4]]}}]", "cycle point 4 at cycle 0, position 1 is outside 0..4"},
      {"[:trigonal-bipyramidal {:fluxionality {:permutation [[0 4]]}}]", "ok"},
      {"[:tetrahedral {:fluxionality {:permutation [[0 1] [1 2]]}}]", "cycle point 1 occurs more than once"},
      {"[:tetrahedral {:fluxionality {:permutation [[0 -1]]}}]",
       "value '-1' out of range for ligand position at <root>"},
      {"[:tetrahedral {:fluxionality {:permutation [[9 -1]]}}]",
       "value '-1' out of range for ligand position at <root>"},
      {"[:tetrahedral {:ligand-symmetry {:permutation [] :orientation :improper}}]", "ok"},
  };
  for (const auto& c : constraint_cases) EXPECT_EQ(tree_msg<StereoAtomConstraintDsl>(c.text), c.expected) << c.text;
  // Here a string stands where a keyword is required. Just a fragment of the message is pinned,
  // enough to show that the error names the expected shape.
  EXPECT_NE(tree_msg<StereoAtomConstraintDsl>("[:tetrahedral {\"topicity\" 1}]").find("keyword key"),
            std::string::npos);
  EXPECT_NE(tree_msg<StereoAtomConstraintDsl>("[\"tetrahedral\" {:topicity 1}]").find("stereo-kind keyword"),
            std::string::npos);
  EXPECT_NE(
      tree_msg<StereoAtomConstraintDsl>("[:tetrahedral {:ligand-symmetry {:permutation [] :orientation :mirror}}]")
          .find(":proper | :improper"),
      std::string::npos);
  EXPECT_NE(tree_msg<StereoBondConstraintDsl>("[:cis-trans]").find("stereo-bond-constraint"), std::string::npos);

  // Fluxionality and permutations write their canonical form.
  auto flux = [](const char* text) {
    // The kind is an argument because the fluxionality map does not hold it, yet the permutation
    // cannot be checked without a degree.
    return render_edn_fluxionality(*read_edn_fluxionality(*read_string(text), StereoKind::Tetrahedral));
  };
  // An absent :active stays absent on output, whereas an explicit false in the next case is
  // written back.
  EXPECT_EQ(flux("{:permutation []}"), *read_string("{:permutation []}"));
  EXPECT_EQ(flux("{:permutation [[1 0]] :active false}"), *read_string("{:permutation [[0 1]] :active false}"));
  // The cycle 2 to 0 to 1 to 2 is the same mapping as 0 to 1 to 2 to 0, so it is written starting
  // from its smallest point.
  EXPECT_EQ(flux("{:permutation [[2 0 1]]}"), *read_string("{:permutation [[0 1 2]]}"));
  // A cycle of one point moves nothing. It vanishes on output, leaving the identity, which is the
  // empty list.
  EXPECT_EQ(flux("{:permutation [[3]]}"), *read_string("{:permutation []}"));

  EXPECT_EQ(tree_msg<CisTransStereoDsl>(":not-stereo"), "ok");
  EXPECT_EQ(tree_msg<CisTransStereoDsl>("{:stereo 1}"), "ok");
  // Unlike the topicity tree reader, which lets an extra key pass, the configuration reader
  // insists on a map with a single key.
  EXPECT_NE(tree_msg<CisTransStereoDsl>("{:stereo 1 :x 2}").find("map"), std::string::npos);
  EXPECT_NE(tree_msg<CisTransStereoDsl>("{:chirality 1}").find("chirality"), std::string::npos);
  EXPECT_NE(tree_msg<TetrahedralStereoDsl>(":cis").find("keyword"), std::string::npos);
}

TEST(StereoValues, StreamReaders) {
  // The lambdas bind the kind or the number that some readers take as a second argument, giving
  // each the one-argument shape that stream_msg calls.
  auto topicity = [](EdnStreamDeserializer& s) { return read_topicity(s); };
  auto flux = [](EdnStreamDeserializer& s) { return read_fluxionality(s, StereoKind::Tetrahedral); };
  auto ligand = [](EdnStreamDeserializer& s) { return read_ligand_symmetry(s, StereoKind::Tetrahedral); };
  auto coset = [](EdnStreamDeserializer& s) { return read_stereo_coset_dsl(s, 4); };
  auto config = [](EdnStreamDeserializer& s) { return read_cis_trans_stereo_dsl(s); };
  struct Case {
    const char* text;
    const char* expected;
  };
  // Keys may come in either order, so absence is known only once the map has ended. For {} both
  // are missing and :pair is the one reported. Wordings differ from the tree reader's: compare
  // "topicity missing :pair" with "missing required field 'pair' at topicity".
  const Case topicity_cases[] = {
      {"{:relation :homotopic :pair [2 0]}", "ok"},
      {"{:pair [0 1]}", "topicity missing :relation"},
      {"{}", "topicity missing :pair"},
      {"{:relation :homotopic}", "topicity missing :pair"},
      {"{:pair [0 1 2] :relation :homotopic}", "topicity :pair must have 2 positions"},
      {"{:pair [0 -1] :relation :homotopic}", "value '-1' out of range for ligand position at <root>"},
      {"{:pair [0 4294967296] :relation :homotopic}", "value '4294967296' out of range for ligand position at <root>"},
      {"{:pair [0 1] :relation [:homotopic :chiral]}", "unknown TopicityRelationForm keyword :chiral"},
      {"{:pair [0 1] :relation :x/homotopic}", "unknown TopicityRelationForm keyword :x/homotopic"},
      {"{:pair [0 1] :relation {:not-in [:homotopic]}}", "ok"},
      {"{:pair [0 1] :relation {}}", "relation complement missing :not-in"},
  };
  for (const auto& c : topicity_cases) EXPECT_EQ(stream_msg(c.text, topicity), c.expected) << c.text;
  // The stream reader refuses the unknown key that the tree reader lets through, and its message
  // names that key.
  EXPECT_NE(stream_msg("{:pair [0 1] :relation :homotopic :note 1}", topicity).find("note"), std::string::npos);
  EXPECT_NE(stream_msg("{:pair [0 1] :relation {:in []}}", topicity).find("in"), std::string::npos);
  EXPECT_EQ(stream_msg("{:relation :chiral}", [](auto& s) { return read_stereogenicity(s); }),
            "unknown StereogenicityForm keyword :chiral");
  EXPECT_EQ(stream_msg("{}", [](auto& s) { return read_stereogenicity(s); }), "stereogenicity missing :relation");

  // When a key is repeated in the stream the last value wins: the result is the swap of 1 and 2,
  // with no trace of the earlier swap of 0 and 1.
  EdnStreamDeserializer later("{:permutation [[0 1]] :active false :permutation [[1 2]]}");
  EXPECT_EQ(read_fluxionality(later, StereoKind::Tetrahedral)->permutation.permutation,
            *Permutation::from_cycles(4, {{1, 2}}));
  EXPECT_EQ(stream_msg("{:active false}", flux), "fluxionality missing :permutation");
  EXPECT_EQ(stream_msg("{:permutation [[0 -2]]}", flux), "value '-2' out of range for ligand position at <root>");
  // A list in parentheses does not pass for a cycle, which must be a vector. The exact message is
  // left open.
  EXPECT_NE(stream_msg("{:permutation [(0 1)]}", flux), "ok");
  EXPECT_EQ(stream_msg("{:permutation [[0 4]]}", flux), "cycle point 4 at cycle 0, position 1 is outside 0..4");
  EXPECT_EQ(stream_msg("{:permutation [[0 1]] :orientation :mirror}", ligand),
            "expected :proper | :improper, got :mirror");
  EXPECT_EQ(stream_msg("{:orientation :improper}", ligand), "ligand-symmetry missing :permutation");

  // The 4 passed to the coset reader does not cap the coset number: 5 is accepted and kept as it
  // is.
  EdnStreamDeserializer five("5");
  EXPECT_EQ(read_stereo_coset_dsl(five, 4)->coset, vesk::ir::StereoCoset::lit(5));
  // Coset vectors are sets too, so [1 0 1] equals {0, 1}.
  EdnStreamDeserializer set("[1 0 1]");
  EXPECT_EQ(read_stereo_coset_dsl(set, 4)->coset, vesk::ir::StereoCoset::lit_set({0, 1}));
  EXPECT_EQ(stream_msg("-1", coset), "value '-1' out of range for u32 at <root>");
  EXPECT_EQ(stream_msg(":none", coset), "unexpected keyword :none in coset position");
  EXPECT_EQ(stream_msg("", coset), "unexpected end of input at byte 0");
  // A string in coset position is read as coset notation, so a string that does not parse gives a
  // syntax error rather than a type mismatch.
  EXPECT_EQ(stream_msg("\"Th0\"", coset), "stereo coset: syntax error");

  // Bytes count from 0: the brace is byte 0, ":stereo" fills 1 to 7, the value is at 9, and the
  // second key starts at 11.
  EXPECT_EQ(stream_msg("{:stereo 0 :x 1}", config),
            "stereo-configuration must have exactly one key (another key at byte 11)");
  EXPECT_NE(stream_msg("{:coset 0}", config).find("coset"), std::string::npos);
  EXPECT_NE(stream_msg("42", config).find("number"), std::string::npos);
  EXPECT_NE(stream_msg("\"x\"", config).find("string"), std::string::npos);
  EXPECT_EQ(stream_msg(":cis", config), "unknown stereo-configuration keyword :cis");
  // Leading whitespace is skipped before the end is noticed, hence byte 1 here against byte 0 for
  // the empty text above.
  EXPECT_EQ(stream_msg(" ", config), "unexpected end of input at byte 1");
  EdnStreamDeserializer ok("{:stereo [1 0]}");
  EXPECT_EQ(read_cis_trans_stereo_dsl(ok)->form,
            vesk::ir::CisTransStereoForm::stereo(vesk::ir::StereoCoset::lit_set({0, 1})));
}

// Random degree-4 stereo constraints under the four degree-4 kinds.
struct Gen {
  // With a fixed seed the engine gives the same sequence in every run, and a failing round can be
  // repeated. Each test builds its own Gen and so starts from the same state; adding or moving a
  // draw changes every value after it.
  std::mt19937 rng{20261212};
  // Gives an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap around for zero.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  // Closed flags draw from two outcomes, true for 0 and false for 1. The third outcome,
  // undetermined, exists only when open values are allowed.
  BooleanForm flag(bool allow_open) {
    const std::size_t k = pick(allow_open ? 3 : 2);
    return k == 2 ? BooleanForm::undetermined() : BooleanForm::lit(k == 0);
  }
  // Serves both relation forms, each taken to have three values numbered 0 to 2. The mask runs
  // from 1 to 7, one bit per value, so it has at least one member: a draw of 4 gives 5, binary
  // 101, the values 0 and 2. The type for the single-value case is taken from what lit_value
  // yields, which spares a second template parameter. The undetermined branch is reached only with
  // four choices.
  template <class F>
  F relation(bool allow_open) {
    // No empty sets: the text writes them but does not read them.
    const auto mask = static_cast<typename F::Mask>(1 + pick(7));
    switch (pick(allow_open ? 4 : 3)) {
      case 0: return F::lit(static_cast<std::remove_cvref_t<decltype(*F{}.lit_value())>>(pick(3)));
      case 1: return F::lit_set_mask(mask);
      case 2: return F::not_set_mask(mask);
      default: return F::undetermined();
    }
  }
  // The rank runs over all 24 orderings of four ligands (4! = 24). The permutation is drawn up
  // front, even for the two entry types that do not use it. Passing false for allow_open keeps
  // undetermined values out of whichever entry is built.
  StereoAtomConstraintForm entry(bool allow_open) {
    const Permutation p = Permutation::unrank(4, pick(24));
    switch (pick(4)) {
      case 0:
        return StereoAtomConstraintForm::LigandSymmetry{vesk::ir::LigandSymmetryForm{
            {vesk::ir::LigandPermutation{p}, pick(2) ? vesk::ir::Orientation::Improper : vesk::ir::Orientation::Proper},
            flag(allow_open)}};
      case 1:
        return StereoAtomConstraintForm::Fluxionality{
            vesk::ir::FluxionalityForm{vesk::ir::LigandPermutation{p}, flag(allow_open)}};
      case 2:
        // Positions run from 0 to 4 and may coincide, so pairs such as (1, 1) and positions past
        // the four permutation points are exercised as well. C++ leaves the order of the two draws
        // open, which is harmless because the pair is unordered.
        return StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{
            vesk::ir::StereoLigandPair::of(static_cast<std::uint32_t>(pick(5)), static_cast<std::uint32_t>(pick(5))),
            relation<vesk::ir::TopicityRelationForm>(allow_open)}};
      default: return StereoAtomConstraintForm::Stereogenicity{relation<vesk::ir::StereogenicityForm>(allow_open)};
    }
  }
  StereoKind kind() { return *StereoKind::from_index(pick(4)); }
};

TEST(StereoValues, TextRoundTripsOverRandomValues) {
  Gen g;
  for (int round = 0; round < 400; ++round) {
    vesk::ir::StereoAtomForm f;
    const StereoKind kind = g.kind();
    // The whole array is built in every round, so the literal's draw of 0 to 2 is spent even when
    // another coset is then chosen.
    const vesk::ir::StereoCoset cosets[] = {vesk::ir::StereoCoset::lit(static_cast<std::uint32_t>(g.pick(3))),
                                            vesk::ir::StereoCoset::undetermined(),
                                            vesk::ir::StereoCoset::lit_set({0, 2})};
    f.configuration = vesk::ir::StereoConfigurationForm::kinded(kind, cosets[g.pick(3)]);
    const std::size_t n = g.pick(5);
    // Only closed values go into the plain form; undetermined entries are left to the update text
    // below.
    for (std::size_t i = 0; i < n; ++i) f.constraints.set(g.entry(false));
    const std::string text = fmt_stereo_atom(f);
    auto back = parse_stereo_atom(text);
    // Fatal, because the next line dereferences the result. The error is evaluated only if the
    // check fails, so reading it here is sound.
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, f) << text;
    // The update text carries every entry, undetermined ones included.
    vesk::ir::StereoAtomUpdate u;
    // The update names the kind but leaves the coset unset, which must also survive the round
    // trip. It reuses n but draws fresh entries.
    u.configuration = vesk::ir::StereoConfigurationUpdate::Kinded{kind, std::nullopt};
    for (std::size_t i = 0; i < n; ++i) u.constraints.set(g.entry(true));
    std::string ut;
    ASSERT_TRUE(fmt_stereo_atom_update(ut, u));
    auto uback = parse_stereo_atom_update(ut);
    ASSERT_TRUE(uback) << ut;
    EXPECT_EQ(*uback, u) << ut;
  }
}

TEST(StereoValues, EdnRoundTripsAndReadersAgree) {
  Gen g;
  for (int round = 0; round < 400; ++round) {
    const StereoKind kind = g.kind();
    // The kind travels with the constraint because the EDN vector opens with it and the reader
    // needs it to check permutations.
    const StereoAtomConstraintDsl dsl{g.entry(true), kind};
    const Edn edn = ToEdn<StereoAtomConstraintDsl>::to_edn(dsl);
    auto back = FromEdn<StereoAtomConstraintDsl>::from_edn(edn);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, dsl);
    // The payload read by the stream reader from its printed text.
    const auto& payload = *edn.get_if<vesk::edn::EdnVector>()->items[1].get_if<vesk::edn::EdnMap>();
    // The writer's shape is [kind {key value}], so item 1 is a map with exactly one entry and its
    // first element is the whole payload.
    const auto& [key, value] = *payload.begin();
    auto text = vesk::edn::to_text(value);
    ASSERT_TRUE(text);
    EdnStreamDeserializer s(*text);
    // The key name chooses the stream reader; the last branch takes ligand symmetry, the only type
    // left. Each result is wrapped back into its constraint alternative so that the type of entry
    // is compared along with its value. The topicity and stereogenicity readers return a wrapper
    // holding the form, the other two the form itself.
    const auto name = key.get_if<vesk::edn::EdnKeyword>()->name();
    if (name == "topicity") {
      auto t = read_topicity(s);
      ASSERT_TRUE(t) << *text;
      EXPECT_EQ(StereoAtomConstraintForm(StereoAtomConstraintForm::Topicity{t->form}), dsl.constraint);
    } else if (name == "stereogenicity") {
      auto t = read_stereogenicity(s);
      ASSERT_TRUE(t) << *text;
      EXPECT_EQ(StereoAtomConstraintForm(StereoAtomConstraintForm::Stereogenicity{t->form}), dsl.constraint);
    } else if (name == "fluxionality") {
      // The payload text no longer contains the kind, so the one drawn for this round is handed
      // over.
      auto t = read_fluxionality(s, kind);
      ASSERT_TRUE(t) << *text;
      EXPECT_EQ(StereoAtomConstraintForm(StereoAtomConstraintForm::Fluxionality{*t}), dsl.constraint);
    } else {
      auto t = read_ligand_symmetry(s, kind);
      ASSERT_TRUE(t) << *text;
      EXPECT_EQ(StereoAtomConstraintForm(StereoAtomConstraintForm::LigandSymmetry{*t}), dsl.constraint);
    }
  }
  // Configuration values: tree, writer and stream agree.
  const vesk::ir::CisTransStereoForm forms[] = {
      vesk::ir::CisTransStereoForm::undetermined(),
      vesk::ir::CisTransStereoForm::not_stereo(),
      vesk::ir::CisTransStereoForm::stereo(vesk::ir::StereoCoset::undetermined()),
      vesk::ir::CisTransStereoForm::stereo(vesk::ir::StereoCoset::lit(1)),
      vesk::ir::CisTransStereoForm::stereo(vesk::ir::StereoCoset::lit_set({0, 1})),
      vesk::ir::CisTransStereoForm::stereo(
          vesk::ir::StereoCoset::term(vesk::ir::StereoTerm::mirror(vesk::ir::StereoTerm::var("x"))))};
  // Each form is written once, then read both from that tree and from its printed text. Comparing
  // both results with the original form shows that the two readers also agree with each other.
  for (const auto& f : forms) {
    const Edn e = ToEdn<CisTransStereoDsl>::to_edn(CisTransStereoDsl{f});
    EXPECT_EQ(FromEdn<CisTransStereoDsl>::from_edn(e)->form, f);
    auto text = vesk::edn::to_text(e);
    EdnStreamDeserializer s(*text);
    auto r = read_cis_trans_stereo_dsl(s);
    ASSERT_TRUE(r) << *text;
    EXPECT_EQ(r->form, f);
  }
}

}  // namespace
