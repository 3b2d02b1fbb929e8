// Round trips of the five bond-family notations over generated values: text,
// EDN faces, raising and lowering under every defaults record, updates, and
// the constraint maps through both readers.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/edn/all.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/num.hpp"

namespace {

using namespace vesk::notation;
namespace ir = vesk::ir;
using vesk::edn::EdnStreamDeserializer;
using vesk::edn::FromEdn;
using vesk::edn::ToEdn;

// Cycles per family in each property test. The seeds are fixed, so a failure repeats on the next
// run. check_raise_lower multiplies the count by its records: 24 bond records make 400 * 24 = 9600
// cycles.
constexpr int kRounds = 400;

// Random forms for the tests, drawn from one engine. Draws are consumed in call order, so adding,
// removing or moving one changes the values that follow it under the same seed.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  // Uniform over 0 to n - 1, both ends included. n must be at least 1, since the distribution
  // needs its lower bound not to exceed its upper one.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }

  // A numeric form other than Undetermined unless `undetermined` allows it.
  ir::NumForm num(bool undetermined) {
    static const char* const kTexts[] = {"{1,3}", "(2..)", "(..5)", "2*3", "{0}", "1+2"};
    // Without `undetermined` the draw stops at 3 and the default branch is out of reach. Cases 0
    // and 1 share a branch, so a literal from -3 to 5 is twice as likely as a parsed text.
    switch (below(undetermined ? 5 : 4)) {
      case 0:
      case 1: return ir::NumForm::lit(below(9) - 3);
      // The index range must match the length of kTexts, and each text there has to be readable by
      // parse_num, since the result is unwrapped without a check.
      case 2: return parse_num(kTexts[below(6)]).value();
      case 3: return ir::NumForm::lit(1);
      default: return ir::NumForm::undetermined();
    }
  }
  ir::UnpairedElectronsForm spin() {
    ir::UnpairedElectronsForm p;
    // Case 0 keeps the default-built form, case 1 gives a matching pair (count 2 goes with
    // multiplicity 3), and cases 2 and 3 draw both numbers independently, so half of the results
    // need not fit together.
    switch (below(4)) {
      case 0: break;
      case 1: {
        const int c = below(3);
        p.count = ir::NumForm::lit(c);
        p.multiplicity = ir::NumForm::lit(c + 1);  // high spin
        break;
      }
      default: p.count = num(true); p.multiplicity = num(true);
    }
    return p;
  }
  ir::BooleanForm flag(bool undetermined) {
    // The test of `undetermined` comes first and short-circuits, so no draw is spent when the
    // undetermined form is not allowed.
    if (undetermined && below(3) == 0) return ir::BooleanForm::undetermined();
    return ir::BooleanForm::lit(coin());
  }
  ir::RingMembershipForm ring(bool undetermined) {
    // Either the scope over all rings or a single size from 3 to 7; the count drawn below is 0 to
    // 2 when literal.
    const ir::RingScope scope =
        coin() ? ir::RingScope::all() : ir::RingScope::size(static_cast<std::uint8_t>(3 + below(5)));
    ir::NumForm count = undetermined && below(3) == 0 ? ir::NumForm::undetermined() : ir::NumForm::lit(below(3));
    return {scope, std::move(count)};
  }
  ir::CisTransStereoForm cis_trans(bool undetermined) {
    // The undetermined form sits last, so narrowing the range from 4 to 3 is enough to exclude it.
    switch (below(undetermined ? 4 : 3)) {
      case 0: return ir::CisTransStereoForm::not_stereo();
      case 1: return ir::CisTransStereoForm::configuration(static_cast<std::uint32_t>(below(2)));
      case 2: return ir::CisTransStereoForm::stereo(ir::StereoCoset::lit_set({0, 1}));
      default: return ir::CisTransStereoForm::undetermined();
    }
  }

  // A constraint of a family, its kind drawn from the family's alternatives.
  template <class C>
  C constraint(bool undetermined) {
    using Node = typename C::Node;
    const std::size_t pick = static_cast<std::size_t>(below(static_cast<int>(std::variant_size_v<Node>)));
    // A starting value for the fold below to overwrite. It is replaced even when pick is 0, but
    // its draws are still consumed.
    C out = make<C, std::variant_alternative_t<0, Node>>(undetermined);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((pick == I ? (out = make<C, std::variant_alternative_t<I, Node>>(undetermined), true) : false) || ...);
    }(std::make_index_sequence<std::variant_size_v<Node>>{});
    return out;
  }
  template <class Set>
  Set constraints(bool undetermined) {
    Set set;
    // Zero to three draws, which may repeat a kind. The string readers refuse a repeated
    // predicate, so the round trips rely on the set holding at most one entry per predicate and
    // ring scope.
    for (int i = below(4); i > 0; --i) set.set(constraint<typename Set::Entry>(undetermined));
    return set;
  }

  ir::ElectronCountsForm electrons() {
    if (below(5) == 0) return ir::ElectronCountsForm::undetermined();
    // An empty list is written "[]", which does not read back: not generated.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(1 + below(6)));
    // Counts run from -1 to 2, so negative entries are exercised too.
    for (auto& c : counts) c = below(4) - 1;
    return ir::ElectronCountsForm::lit(std::move(counts));
  }
  ir::NoncovalentBondKindForm kind() {
    if (below(6) == 0) return ir::NoncovalentBondKindForm::undetermined();
    // The cast is unchecked: the range 0 to 4 has to stay within the enumerators of
    // NoncovalentBondKind.
    return ir::NoncovalentBondKindForm::lit(static_cast<ir::NoncovalentBondKind>(below(5)));
  }
  // The argument is built before the coin is tossed, so its draws are consumed even when the
  // result is empty.
  template <class T>
  std::optional<T> maybe(T v) {
    return coin() ? std::optional<T>(std::move(v)) : std::nullopt;
  }

 private:
  // Chooses the generator by the type of the alternative's `value` member. Types not named here
  // fall through to num(), so a new kind of constraint value needs its own branch.
  template <class C, class Alt>
  C make(bool undetermined) {
    using V = std::remove_cvref_t<decltype(std::declval<Alt>().value)>;
    if constexpr (std::is_same_v<V, ir::BooleanForm>)
      return C(Alt{flag(undetermined)});
    else if constexpr (std::is_same_v<V, ir::RingMembershipForm>)
      return C(Alt{ring(undetermined)});
    else if constexpr (std::is_same_v<V, ir::CisTransStereoForm>)
      return C(Alt{cis_trans(undetermined)});
    else
      return C(Alt{num(undetermined)});
  }

  std::mt19937 rng_;
};

// Values carry no undetermined constraint entry (those are not written);
// updates carry them as removal marks.
ir::BondForm random_value(Gen& g, std::type_identity<BondFamily>) {
  ir::BondForm b;
  if (g.below(3) == 0) {  // the keyword shapes
    // Not every result here has a keyword: order 1 with #a is written as :aromatic, but order 2
    // with #a has to be written as a string.
    b.order = ir::NumForm::lit(1 + g.below(4));
    if (g.coin()) b.constraints.set(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)});
    return b;
  }
  b.order = g.num(true);
  b.charge = g.num(true);
  b.unpaired_electrons = g.spin();
  b.constraints = g.constraints<ir::BondConstraintsForm>(false);
  return b;
}
ir::DativeBondForm random_value(Gen& g, std::type_identity<DativeBondFamily>) {
  ir::DativeBondForm b;
  b.order = g.num(true);
  b.constraints = g.constraints<ir::DativeBondConstraintsForm>(false);
  return b;
}
// Serves both aromatic systems and multicenter bonds, which differ by Tag. The type_identity
// argument carries no data; it lets overload resolution pick the generator for a family.
template <class Tag>
ir::ElectronSystemForm<Tag> random_value(Gen& g, std::type_identity<ElectronSystemFamily<Tag>>) {
  ir::ElectronSystemForm<Tag> f;
  f.electrons = g.electrons();
  f.charge = g.num(true);
  f.unpaired_electrons = g.spin();
  f.constraints = g.constraints<typename ir::ElectronSystemForm<Tag>::Constraints>(false);
  return f;
}
ir::NoncovalentBondForm random_value(Gen& g, std::type_identity<NoncovalentBondFamily>) {
  ir::NoncovalentBondForm f;
  f.kind = g.kind();
  f.constraints = g.constraints<ir::NoncovalentBondConstraintsForm>(false);
  return f;
}

// Count and multiplicity are drawn separately, so an update may carry one without the other. An
// empty optional stands for a part the update does not mention.
ir::BondUpdate random_update(Gen& g, std::type_identity<BondFamily>) {
  ir::BondUpdate u;
  u.order = g.maybe(g.num(true));
  u.charge = g.maybe(g.num(true));
  u.unpaired_electrons.count = g.maybe(g.num(true));
  u.unpaired_electrons.multiplicity = g.maybe(g.num(true));
  u.constraints = g.constraints<ir::BondConstraintsForm>(true);
  return u;
}
ir::DativeBondUpdate random_update(Gen& g, std::type_identity<DativeBondFamily>) {
  ir::DativeBondUpdate u;
  u.order = g.maybe(g.num(true));
  u.constraints = g.constraints<ir::DativeBondConstraintsForm>(true);
  return u;
}
template <class Tag>
ir::ElectronSystemUpdate<Tag> random_update(Gen& g, std::type_identity<ElectronSystemFamily<Tag>>) {
  ir::ElectronSystemUpdate<Tag> u;
  u.electrons = g.maybe(g.electrons());
  u.charge = g.maybe(g.num(true));
  u.unpaired_electrons.count = g.maybe(g.num(true));
  u.unpaired_electrons.multiplicity = g.maybe(g.num(true));
  u.constraints = g.constraints<ir::ElectronCountConstraintsForm<Tag>>(true);
  return u;
}
ir::NoncovalentBondUpdate random_update(Gen& g, std::type_identity<NoncovalentBondFamily>) {
  ir::NoncovalentBondUpdate u;
  u.kind = g.maybe(g.kind());
  u.constraints = g.constraints<ir::NoncovalentBondConstraintsForm>(true);
  return u;
}

template <class F>
class BondFamilyRoundTrip : public ::testing::Test {};
using Families =
    ::testing::Types<BondFamily, DativeBondFamily, AromaticSystemFamily, MulticenterBondFamily, NoncovalentBondFamily>;
// Instantiates each TYPED_TEST below once per listed family. A family added to the list needs
// random_value and random_update overloads taking its type_identity.
TYPED_TEST_SUITE(BondFamilyRoundTrip, Families);

TYPED_TEST(BondFamilyRoundTrip, ValueTextAndEdn) {
  using F = TypeParam;
  Gen g(11);
  for (int i = 0; i < kRounds; ++i) {
    const EntityDsl<F> v{random_value(g, std::type_identity<F>{})};
    const std::string text = fmt_entity<F>(v.form);
    auto back = parse_entity<F>(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, v) << text;
    // The second route goes through the EDN value, which for plain bonds may be a keyword instead
    // of the string checked above.
    const auto edn = ToEdn<EntityDsl<F>>::to_edn(v);
    auto from = FromEdn<EntityDsl<F>>::from_edn(edn);
    ASSERT_TRUE(from) << text << ": " << from.error().message();
    EXPECT_EQ(*from, v) << text;
  }
}

TYPED_TEST(BondFamilyRoundTrip, UpdateTextAndEdn) {
  using F = TypeParam;
  Gen g(12);
  for (int i = 0; i < kRounds; ++i) {
    const EntityUpdateDsl<F> u{random_update(g, std::type_identity<F>{})};
    const std::string text = fmt_entity_update<F>(u.update);
    auto back = parse_entity_update<F>(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, u) << text;
    // An update has no keyword shorthand, so this route wraps the update string and reads it back.
    auto from = FromEdn<EntityUpdateDsl<F>>::from_edn(ToEdn<EntityUpdateDsl<F>>::to_edn(u));
    ASSERT_TRUE(from) << text;
    EXPECT_EQ(*from, u) << text;
  }
}

TYPED_TEST(BondFamilyRoundTrip, ConstraintMaps) {
  using F = TypeParam;
  Gen g(13);
  for (int i = 0; i < kRounds; ++i) {
    // Undetermined values are allowed here: a constraint map spells them out as :undetermined,
    // whereas a value string would drop the entry.
    const EntityConstraintDsl<F> c{g.constraint<typename F::Constraint>(true)};
    const auto edn = ToEdn<EntityConstraintDsl<F>>::to_edn(c);
    auto tree = FromEdn<EntityConstraintDsl<F>>::from_edn(edn);
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(*tree, c);
    auto text = vesk::edn::to_text(edn);
    ASSERT_TRUE(text);
    // The same map is read again from its text, so the tree reader and the stream reader must
    // agree on the original constraint.
    EdnStreamDeserializer s(*text);
    auto stream = read_entity_constraint_dsl<F>(s);
    ASSERT_TRUE(stream) << *text << ": " << stream.error().message();
    EXPECT_EQ(*stream, c) << *text;
  }
}

// Every bond defaults record and every aromatic-system (multicenter-bond)
// record, spin modes 0, 1 and 2.
std::vector<ir::BondDefaults> all_bond_defaults() {
  std::vector<ir::BondDefaults> out;
  // Three flag bits times three spin modes give 24 records. With bits 5 and spin 1, charge_open
  // and cis_trans_stereo_open are set, unpaired_multiplicity_open is not, and the count mode is
  // the enumerator of value 1.
  for (int bits = 0; bits < 8; ++bits)
    for (int spin = 0; spin < 3; ++spin) {
      ir::BondDefaults d;
      d.charge_open = bits & 1;
      d.unpaired_multiplicity_open = bits & 2;
      d.cis_trans_stereo_open = bits & 4;
      d.unpaired_count = static_cast<ir::UnpairedCountDefault>(spin);
      out.push_back(d);
    }
  return out;
}
std::vector<ir::ElectronSystemDefaults> all_electron_system_defaults() {
  std::vector<ir::ElectronSystemDefaults> out;
  // Two flag bits times three spin modes give 12 records; these systems have no cis/trans flag.
  for (int bits = 0; bits < 4; ++bits)
    for (int spin = 0; spin < 3; ++spin) {
      ir::ElectronSystemDefaults d;
      d.charge_open = bits & 1;
      d.unpaired_multiplicity_open = bits & 2;
      d.unpaired_count = static_cast<ir::UnpairedCountDefault>(spin);
      out.push_back(d);
    }
  return out;
}

// Raising, lowering, writing, reading and raising again gives the raised
// value; open defaults change nothing.
template <class F, class Defaults, class Raise>
void check_raise_lower(const std::vector<Defaults>& records, Raise raise, unsigned seed) {
  Gen g(seed);
  for (int i = 0; i < kRounds; ++i) {
    const auto v = random_value(g, std::type_identity<F>{});
    auto same = v;
    // A default-built record is open throughout, so raising with it must leave the copy as it was,
    // and so must the lowering done by from_ir.
    raise(same, Defaults{});
    EXPECT_EQ(same, v);
    EXPECT_EQ(EntityDsl<F>::from_ir(v, Defaults{}).form, v);
    for (const auto& d : records) {
      auto raised = v;
      raise(raised, d);
      const auto lowered = EntityDsl<F>::from_ir(raised, d);
      const std::string text = fmt_entity<F>(lowered.form);
      auto back = parse_entity<F>(text);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(back->form, lowered.form) << text;
      raise(back->form, d);
      // The comparison is with `raised`, not `v`: lowering also strips a default that `v` spelled
      // out. Where the default charge is 0, 1#c0 comes back from text as 1, and only raising
      // restores the charge.
      EXPECT_EQ(back->form, raised) << fmt_entity<F>(v) << " lowered to " << text;
    }
  }
}

TEST(BondFamilyDefaults, BondRaiseLowerUnderEveryRecord) {
  check_raise_lower<BondFamily>(
      all_bond_defaults(), [](ir::BondForm& b, const ir::BondDefaults& d) { raise_bond(b, d); }, 21);
}

TEST(BondFamilyDefaults, ElectronSystemsRaiseLowerUnderEveryRecord) {
  // A failed ASSERT in the helper returns from the helper alone, so the multicenter-bond run below
  // still takes place.
  check_raise_lower<AromaticSystemFamily>(
      all_electron_system_defaults(),
      [](ir::AromaticSystemForm& f, const ir::ElectronSystemDefaults& d) { raise_aromatic_system(f, d); }, 22);
  check_raise_lower<MulticenterBondFamily>(
      all_electron_system_defaults(),
      [](ir::MulticenterBondForm& f, const ir::ElectronSystemDefaults& d) { raise_multicenter_bond(f, d); }, 23);
}

// Under defaults that are not open, a bond carrying only its defaults beside
// a literal order 1 to 4 is written as a keyword.
TEST(BondFamilyDefaults, LoweredPlainBondsAreKeywords) {
  ir::BondDefaults d;
  d.charge_open = d.unpaired_multiplicity_open = d.cis_trans_stereo_open = false;
  d.unpaired_count = ir::UnpairedCountDefault::Zero;
  for (int order = 1; order <= 4; ++order) {
    ir::BondForm b;
    b.order = ir::NumForm::lit(order);
    // Fills in the defaults that from_ir must then remove completely. A single entry left over
    // would turn the keyword into a string: order 1 is raised to 1#c0#u0#s#C! and must come back
    // as :single.
    raise_bond(b, d);
    const auto edn = ToEdn<BondDsl>::to_edn(BondDsl::from_ir(b, d));
    EXPECT_TRUE(edn.get_if<vesk::edn::EdnKeyword>()) << order;
  }
}

// Under every bond defaults record, raising a bond read from a keyword and
// lowering it again gives back that keyword.
TEST(BondFamilyDefaults, KeywordBondsRaiseAndLowerBackToTheirKeyword) {
  // The aromatic keyword reads as 1#a, so lowering has to strip what raising added and yet keep
  // the aromatic entry.
  for (const auto& d : all_bond_defaults())
    for (const char* name : {"single", "double", "triple", "quadruple", "aromatic"}) {
      const auto keyword = vesk::edn::Edn::keyword(std::string_view(name));
      auto read = FromEdn<BondDsl>::from_edn(keyword);
      ASSERT_TRUE(read) << name;
      ir::BondForm raised = read->form;
      raise_bond(raised, d);
      const auto written = ToEdn<BondDsl>::to_edn(BondDsl::from_ir(raised, d));
      EXPECT_EQ(written, keyword) << name << " " << vesk::debug(d);
    }
}

}  // namespace
