// Properties of the normal form over random delta lists without molecule
// constraints: idempotence, independence of how the entities' deltas are
// interleaved, and inverse of inverse.

#include <gtest/gtest.h>

#include <random>

#include "delta_test_util.hpp"

namespace {

using namespace delta_test;

// A plausible history of one entity, sometimes broken on purpose.
class Histories {
 public:
  explicit Histories(std::uint32_t seed) : rng_(seed) {}

  // Bond and stereo histories name atoms 0 to 4, which lie among the atoms 0 to 7, so an add may
  // refer to an atom that another history removes.
  std::vector<std::vector<Delta>> make() {
    std::vector<std::vector<Delta>> out;
    for (std::uint32_t a = 0; a < 8; ++a) out.push_back(atom(a));
    for (std::uint32_t b = 0; b < 4; ++b) out.push_back(bond(b));
    for (std::uint32_t s = 0; s < 2; ++s) out.push_back(stereo(s));
    // Interleave reads a delta from a history before checking whether it is used up, so empty ones
    // must not reach it.
    std::erase_if(out, [](const auto& h) { return h.empty(); });
    return out;
  }

 private:
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // The value, sometimes written as a one-element set.
  NumForm written(std::int64_t v) { return chance(0.3) ? Set({v}) : Lit(v); }
  std::optional<AtomConstraintForm> valence(int v) {
    if (v == 0) return std::nullopt;
    return Valence(Lit(v + 3));
  }

  std::vector<Delta> atom(std::uint32_t id) {
    std::vector<Delta> h;
    std::int64_t charge = pick(3);
    int val = static_cast<int>(pick(3));
    // Captures by reference, so each call gives the form at that point of the history. A removal
    // at the end thus carries the values left by the last changes.
    const auto form = [&] {
      AtomForm f = Carbon(charge);
      if (auto v = valence(val)) f.constraints.set(*v);
      return f;
    };
    const std::uint32_t n = pick(5);
    if (n == 0) return h;
    if (chance(0.3)) h.push_back(AAdd(id, form()));
    for (std::uint32_t i = 0; i < n; ++i) {
      if (chance(0.5)) {
        const std::int64_t next = pick(3);
        // One time in ten the old value is shifted to a different one, for example from 2 to 0,
        // which breaks the chain with whatever set the charge before.
        const std::int64_t old = chance(0.1) ? (charge + 1) % 3 : charge;
        h.push_back(ACharge(id, written(old), written(next)));
        charge = next;
      } else {
        const int next = static_cast<int>(pick(3));
        const int old = chance(0.1) ? (val + 1) % 3 : val;
        h.push_back(AConstraint(id, valence(old), valence(next)));
        val = next;
      }
    }
    if (chance(0.3)) h.push_back(ARem(id, form()));
    // A rare add at the end of a history that already has at least one delta, meant to reach the
    // contradictory outcome.
    if (chance(0.05)) h.push_back(AAdd(id, form()));
    return h;
  }

  std::vector<Delta> bond(std::uint32_t id) {
    std::vector<Delta> h;
    std::int64_t order = 1 + pick(2);
    const auto form = [&] {
      BondForm f = SingleBond();
      f.order = Lit(order);
      return f;
    };
    const auto pair = Pair(id, id + 1);
    const std::uint32_t n = pick(4);
    if (n == 0) return h;
    if (chance(0.3)) h.push_back(BondDelta(BondDelta::Add{BondId(id), pair, form()}));
    using C = vesk::ir::BondFieldChange;
    // Counting from 1 gives n - 1 changes, so n == 1 leaves at most an add and a removal, and
    // possibly an empty history.
    for (std::uint32_t i = 1; i < n; ++i) {
      const std::int64_t next = 1 + pick(2);
      h.push_back(BondDelta(BondDelta::ModifyField{BondId(id), C{C::Order{written(order), written(next)}}}));
      order = next;
    }
    if (chance(0.3)) h.push_back(BondDelta(BondDelta::Remove{BondId(id), pair, form()}));
    return h;
  }

  StereoConfigurationForm config(std::uint32_t c) {
    if (chance(0.3)) return Tet(StereoCoset::lit_set({c}));
    return Tet(StereoCoset::lit(c));
  }

  std::vector<Delta> stereo(std::uint32_t id) {
    std::vector<Delta> h;
    std::uint32_t c = pick(2);
    const std::uint32_t n = pick(4);
    if (n == 0) return h;
    const auto frame = Frame4(id, {id + 1, id + 2, id + 3});
    if (chance(0.3)) h.push_back(StereoAtomDelta(StereoAtomDelta::Add{StereoAtomId(id), frame, StereoForm(config(c))}));
    for (std::uint32_t i = 1; i < n; ++i) {
      const std::uint32_t next = pick(2);
      // The configuration is 0 or 1, so 1 - c is the other one and the old value does not match.
      h.push_back(SConfig(id, config(chance(0.1) ? 1 - c : c), config(next)));
      c = next;
    }
    if (chance(0.3))
      h.push_back(StereoAtomDelta(StereoAtomDelta::Remove{StereoAtomId(id), frame, StereoForm(config(c))}));
    return h;
  }

  std::mt19937 rng_;
};

// One random interleaving that keeps each history in order.
std::vector<Delta> Interleave(const std::vector<std::vector<Delta>>& histories, std::mt19937& rng) {
  std::vector<std::size_t> next(histories.size(), 0);
  std::vector<std::size_t> open;
  // Holds the indices of the histories that still have deltas. A draw picks a position k in this
  // list, and open[k] is the history itself.
  for (std::size_t i = 0; i < histories.size(); ++i) open.push_back(i);
  std::vector<Delta> out;
  while (!open.empty()) {
    const std::size_t k = std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(rng);
    const std::size_t h = open[k];
    out.push_back(histories[h][next[h]++]);
    // Erases by the position k, not by the history index h, since the two drift apart after the
    // first erase.
    if (next[h] == histories[h].size()) open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return out;
}

TEST(NormalizeProperty, IdempotentAndIndependentOfInterleaving) {
  // This generator runs on across the rounds, so the histories depend on the seed alone but the
  // interleavings also depend on the rounds before.
  std::mt19937 rng(7);
  int normal = 0;
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    SCOPED_TRACE(seed);
    const auto histories = Histories(seed).make();
    const auto first = Interleave(histories, rng);
    const auto second = Interleave(histories, rng);
    const auto a = Norm(first);
    const auto b = Norm(second);
    // Both orders must agree on whether the list is contradictory, not just on the result when
    // there is one.
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) continue;
    ++normal;
    // Compares the entries as written, which is stricter than equivalence: the order and the
    // spelling of the values must match too.
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(Deltas::equiv(Deltas(first), Deltas(second)));
    // Normalizing a normal form must succeed and give back the same entries.
    const auto again = Deltas(*a).normalize();
    ASSERT_TRUE(again.has_value()) << vesk::debug(*a);
    EXPECT_EQ(*again, *a);
  }
  // The generator must reach both outcomes often enough to mean something.
  EXPECT_GT(normal, 50);
  // At least 21 of the 400 seeds must give a contradiction, or the agreement on failure would
  // hardly be exercised.
  EXPECT_LT(normal, 380);
}

TEST(NormalizeProperty, InverseOfInverseIsIdentity) {
  for (std::uint32_t seed = 0; seed < 100; ++seed) {
    // Each delta is inverted on its own, so broken histories serve as well as sound ones. The
    // result has to be structurally equal, not merely equivalent.
    for (const auto& h : Histories(seed).make())
      for (const auto& d : h) EXPECT_EQ(d.inverse().inverse(), d);
  }
}

}  // namespace
