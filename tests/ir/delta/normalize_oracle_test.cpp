// The normal form against replaying: when a random atom delta list applies
// step by step to a starting state, its normal form applies too and ends in
// an equivalent state.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "delta_test_util.hpp"

namespace {

using namespace delta_test;

using State = std::map<std::uint32_t, std::optional<AtomForm>>;

// Replays one atom delta; false when it does not apply. Nothing may follow
// the removal of an atom within one list.
bool Replay(State& state, std::map<std::uint32_t, bool>& removed, const AtomDelta& d) {
  const auto id = d.id().value;
  // The flag outlives the slot: after a removal the slot is empty again, and without this check a
  // later add of the same id would look like a first one.
  if (removed[id]) return false;
  // Indexing creates an empty slot for an unknown id, so an atom never seen and an absent atom are
  // handled alike.
  auto& slot = state[id];
  if (const auto* a = d.get_if<AtomDelta::Add>()) {
    if (slot) return false;
    slot = a->attributes;
    return true;
  }
  if (const auto* r = d.get_if<AtomDelta::Remove>()) {
    // The removal must carry a form equivalent to the current one, which also checks that the
    // changes before it led to the right state.
    if (!slot || !equiv(*slot, r->attributes)) return false;
    slot.reset();
    removed[id] = true;
    return true;
  }
  // The result of apply_change is negated because a value there reports a failure; a change to an
  // absent atom fails before the call.
  return slot && !vesk::ir::apply_change(*slot, d);
}

// Stops at the first delta that does not apply, leaving the state partly changed, so callers pass
// a copy. The removed flags start fresh for each list.
bool ReplayAll(State& state, const std::vector<Delta>& list) {
  std::map<std::uint32_t, bool> removed;
  for (const auto& d : list)
    if (!Replay(state, removed, std::get<AtomDelta>(d.node))) return false;
  return true;
}

TEST(NormalizeOracle, NormalFormReplaysLikeTheList) {
  std::mt19937 rng(11);
  const auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  const auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  // Writes about three in ten values as a one-element set, so the old value of a change is often
  // equivalent to the current one but spelled differently.
  const auto written = [&](std::int64_t v) { return chance(0.3) ? Set({v}) : Lit(v); };
  // Maps 0 to no constraint, 1 to valence 4 and 2 to valence 5, so a random number below 3 covers
  // both absence and two distinct values.
  const auto valence = [](std::uint32_t v) -> std::optional<AtomConstraintForm> {
    if (v == 0) return std::nullopt;
    return Valence(Lit(v + 3));
  };
  const auto form_of = [&](std::int64_t charge, std::uint32_t v) {
    AtomForm f = Carbon(charge);
    if (auto e = valence(v)) f.constraints.set(*e);
    return f;
  };
  int replayed = 0;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    State start;
    std::vector<std::vector<Delta>> histories;
    for (std::uint32_t id = 0; id < 5; ++id) {
      std::int64_t charge = pick(3);
      std::uint32_t val = pick(3);
      bool present = chance(0.7);
      if (present) start[id] = form_of(charge, val);
      std::vector<Delta> h;
      const std::uint32_t n = pick(6);
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t r = pick(20);
        // For a present atom the 20 outcomes split into 1 add, 2 removals, 9 charge changes and 8
        // constraint changes. An absent atom can only be added.
        if (!present || r == 0) {  // an add (a mistake when present)
          charge = pick(3);
          val = pick(3);
          h.push_back(AAdd(id, form_of(charge, val)));
          present = true;
        } else if (r < 3) {  // a removal carrying the current form, now and then another
          h.push_back(ARem(id, chance(0.95) ? form_of(charge, val) : form_of(pick(3), pick(3))));
          present = false;
          // When the history goes on after a removal, its next delta is an add of the same id,
          // which Replay rejects.
          if (chance(0.8)) break;
        } else if (r < 12) {
          const std::int64_t next = pick(3);
          // The old value follows the tracked charge in 97 of 100 cases; otherwise it is drawn at
          // random and may still happen to match.
          h.push_back(ACharge(id, written(chance(0.97) ? charge : pick(3)), written(next)));
          charge = next;
        } else {
          const std::uint32_t next = pick(3);
          h.push_back(AConstraint(id, valence(chance(0.97) ? val : pick(3)), valence(next)));
          val = next;
        }
      }
      histories.push_back(std::move(h));
    }
    // Interleave the histories.
    std::vector<Delta> list;
    std::vector<std::size_t> next(histories.size(), 0);
    for (bool any = true; any;) {
      any = false;
      for (std::size_t k = 0; k < histories.size(); ++k)
        if (next[k] < histories[k].size() && chance(0.5)) {
          list.push_back(histories[k][next[k]++]);
          any = true;
        }
      // A pass in which each coin flip fails adds nothing, so this looks for leftover deltas and
      // keeps the outer loop going until the histories are used up.
      for (std::size_t k = 0; k < histories.size() && !any; ++k) any = next[k] < histories[k].size();
    }
    State expected = start;
    // The property speaks just of lists that replay from this start. One that fails here is
    // skipped, whether or not it has a normal form.
    if (!ReplayAll(expected, list)) continue;
    ++replayed;
    const auto normal = Norm(list);
    ASSERT_TRUE(normal.has_value()) << vesk::debug(Deltas(list));
    State got = start;
    // Replays from the same start as the list, so a wrong old value or removed form in the normal
    // form shows up as a delta that does not apply.
    ASSERT_TRUE(ReplayAll(got, normal->entries())) << vesk::debug(*normal);
    for (std::uint32_t id = 0; id < 5; ++id) {
      const auto& e = expected[id];
      const auto& g = got[id];
      ASSERT_EQ(e.has_value(), g.has_value()) << id;
      if (e) {
        EXPECT_TRUE(equiv(*e, *g)) << vesk::debug(*e) << " vs " << vesk::debug(*g);
      }
    }
  }
  // Guards against a vacuous pass: more than 100 of the 600 rounds must get past the skip above.
  EXPECT_GT(replayed, 100);
}

}  // namespace
