// Arbitrary entries: construction answers with a span or an integrity error,
// never a stop; whatever it accepts reads back to equal entries.

#include <gtest/gtest.h>

#include <random>

#include "random_span.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/span/correspondence.hpp"
#include "vesk/ir/span/incidence.hpp"
#include "vesk/ir/span/to_reaction.hpp"

namespace span_test {
namespace {

// Generates random span entries, many of them malformed, and feeds them to the checked
// construction, which must return a span or an error. A picker of states and a generator of
// entries share one random engine, so every draw shifts those after it; adding or moving a draw
// changes all later rounds. Accepted spans are rebuilt from their own entries and passed on to the
// projections and conversions.
template <class F>
EntitySpan<F> AnyState(std::mt19937& rng, F a, F b) {
  switch (rng() % 4) {
    case 0: return Kept(a);
    case 1: return Changed(a, b);
    case 2: return Added(a);
    default: return Removed(a);
  }
}

ReactionSpanEntries Arbitrary(std::mt19937& rng) {
  ReactionSpanEntries e;
  const std::uint32_t atoms = rng() % 6;
  // Mostly ids of the frame, now and then one beyond it.
  auto id = [&] {
    // The test for zero atoms comes first so that the modulo by atoms is not reached then; with no
    // atoms each id is out of range. Otherwise one draw in twelve gives atoms or atoms + 1, both
    // past the end.
    return AtomId(static_cast<std::uint32_t>(atoms == 0 || rng() % 12 == 0 ? atoms + rng() % 2 : rng() % atoms));
  };
  // Most families stay empty in most rounds.
  auto some = [&](std::uint32_t most) { return rng() % 3 == 0 ? static_cast<std::uint32_t>(rng() % (most + 1)) : 0u; };
  for (std::uint32_t i = 0; i < atoms; ++i) e.atoms.push_back(AnyState(rng, Carbon(), Charged(1)));
  for (std::uint32_t k = rng() % 3; k > 0; --k)
    e.bonds.push_back(BondSpanEntry{id(), id(), AnyState(rng, SingleBond(), Order(2))});
  for (std::uint32_t k = some(2); k > 0; --k)
    e.dative_bonds.push_back(
        DativeBondSpanEntry{{id(), id()}, id(), AnyState(rng, DativeBondForm{}, DativeBondForm{})});
  for (std::uint32_t k = some(2); k > 0; --k) {
    AromaticSystemForm a;
    // The length runs from 0 to 3 while the entry lists three members, so the counts often do not
    // match them. The ids are drawn independently and may repeat.
    a.electrons = E(std::vector<std::int64_t>(rng() % 4, 1));
    e.aromatic_systems.push_back(AromaticSystemSpanEntry{{id(), id(), id()}, AnyState(rng, a, AromaticSystemForm{})});
  }
  for (std::uint32_t k = some(2); k > 0; --k) {
    MulticenterBondForm m;
    m.electrons = E(std::vector<std::int64_t>(rng() % 4, 2));
    e.multicenter_bonds.push_back(MulticenterBondSpanEntry{{id(), id()}, AnyState(rng, m, MulticenterBondForm{})});
  }
  for (std::uint32_t k = some(2); k > 0; --k)
    e.noncovalent_bonds.push_back(NoncovalentBondSpanEntry{
        id(), id(), AnyState(rng, vesk::ir::NoncovalentBondForm{}, vesk::ir::NoncovalentBondForm{})});
  for (std::uint32_t k = some(2); k > 0; --k)
    e.stereo_atoms.push_back(StereoAtomSpanEntry{
        id(),
        {StereoLigand{id(), StereoLigandKind::Atom}, StereoLigand{id(), StereoLigandKind::LonePair}},
        AnyState(rng, StereoAtomForm{}, StereoAtomForm{})});
  // Bonds must be filled in before this, as the range depends on their number. The + 2 allows ids
  // past the end and keeps the divisor above zero when there are no bonds.
  for (std::uint32_t k = some(1); k > 0; --k)
    e.stereo_bonds.push_back(StereoBondSpanEntry{BondId(static_cast<std::uint32_t>(rng() % (e.bonds.size() + 2))),
                                                 {StereoLigand{id(), StereoLigandKind::Atom}},
                                                 AnyState(rng, StereoBondForm{}, StereoBondForm{})});
  for (std::uint32_t k = some(2); k > 0; --k) {
    const Constraint c = AtomLeaf(id().value);
    switch (rng() % 3) {
      case 0: e.constraints.push_back(ConstraintSpan::Kept{c}); break;
      case 1: e.constraints.push_back(ConstraintSpan::Added{c}); break;
      default: e.constraints.push_back(ConstraintSpan::Removed{c}); break;
    }
  }
  return e;
}

TEST(SpanRandomEntriesTest, ConstructionNeverStops) {
  // The fixed seed and plain modulo draws give the same entries on every run, so a failing round
  // can be repeated.
  std::mt19937 rng(31337);
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const ReactionSpanEntries e = Arbitrary(rng);
    std::optional<std::expected<ReactionSpan, ReactionSpanIntegrityError>> built;
    try {
      built = ReactionSpan::try_from_entries(e);
    } catch (const vesk::Stop& s) {
      FAIL() << "stopped with " << s.what() << " on " << vesk::debug(e);
    }
    // This tests the inner result; the optional is filled by now, since FAIL leaves the test on a
    // stop.
    if (!*built) {
      EXPECT_FALSE(built->error().message().empty());
      ++refused;
      continue;
    }
    ++accepted;
    const ReactionSpan& span = **built;
    // The comparison is with the span and not with e, because construction may store ends and
    // members in another order than given.
    EXPECT_EQ(ReactionSpan::try_from_entries(span.entries()), span);
    (void)span.lhs();
    (void)span.rhs();
    (void)span.to_reaction();
    (void)span.correspondence();
    (void)span.incidence_graph(2);
  }
  // Both floors guard against a generator that drifts to one outcome and leaves the other branch
  // hardly tested.
  EXPECT_GT(accepted, 150);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace span_test
