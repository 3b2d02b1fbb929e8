// The keyed constraint difference inside every entity difference_to, checked
// against the plain key-by-key method over random constraint sets: each target
// entry looked up in the receiver and copied when missing or inequivalent, then
// the cleared entry of each key only the receiver holds. Also the hash streams
// of the entity updates and of the electron-count vector.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "entity/entity_test_util.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace entity_test;
using vesk::debug;
using vesk::Hasher;
using vesk::structural_hash;
using vesk::ir::AtomConstraintsForm;
using vesk::ir::NoncovalentBondConstraintsForm;
using vesk::ir::NoncovalentBondForm;
using vesk::ir::NoncovalentBondKind;
using vesk::ir::NoncovalentBondKindForm;
using vesk::ir::NoncovalentBondUpdate;
using vesk::ir::StereoAtomUpdate;
using vesk::ir::StereoConfigurationUpdate;
using vesk::ir::StereoKind;
using vesk::ir::TetrahedralStereoForm;
using vesk::ir::UnpairedElectronsUpdate;

using Entry = AtomConstraintsForm::Entry;

// One key with the values it may take in a random set, and its undetermined
// entry.
struct Slot {
  std::vector<Entry> values;
  Entry cleared;
};

std::vector<Slot> Slots() {
  return {
      {{Valence(Lit(4)), Valence(Set({4})), Valence(Lit(3)), Valence(U())}, Valence(U())},
      {{AromVal(Aromatic(Lit(1))), AromVal(NotAromatic()), AromVal(AU())}, AromVal(AU())},
      {{Tetra(TetrahedralStereoForm::not_stereo()), Tetra(TetrahedralStereoForm::configuration(0)),
        Tetra(TetrahedralStereoForm::stereo(StereoCoset::lit_set({0}))), Tetra(TetrahedralStereoForm::undetermined())},
       Tetra(TetrahedralStereoForm::undetermined())},
      {{Degree(Lit(2)), Degree(Set({2, 3})), Degree(From(2)), Degree(U())}, Degree(U())},
      {{RingAll(Lit(1)), RingAll(Set({1})), RingAll(U())}, RingAll(U())},
      {{RingSize(5, Lit(1)), RingSize(5, Lit(0)), RingSize(5, U())}, RingSize(5, U())},
      {{RingSize(6, Lit(2)), RingSize(6, From(1)), RingSize(6, U())}, RingSize(6, U())},
  };
}

// Per slot: absent (index -1) or one of its values.
std::vector<int> Draw(std::mt19937& rng, const std::vector<Slot>& slots) {
  std::vector<int> picks;
  for (const auto& s : slots) {
    std::uniform_int_distribution<int> d(-1, static_cast<int>(s.values.size()) - 1);
    picks.push_back(d(rng));
  }
  return picks;
}

AtomConstraintsForm Build(const std::vector<Slot>& slots, const std::vector<int>& picks, std::mt19937& rng) {
  // Inserted in a shuffled order: the set sorts them.
  std::vector<std::size_t> order(slots.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  AtomConstraintsForm out;
  for (auto i : order)
    if (picks[i] >= 0) out.set(slots[i].values[static_cast<std::size_t>(picks[i])]);
  return out;
}

AtomConstraintsForm KeyByKey(const std::vector<Slot>& slots, const AtomConstraintsForm& from,
                             const AtomConstraintsForm& to) {
  AtomConstraintsForm out;
  for (const auto& t : to) {
    const auto f = from.find(key(t));
    if (!f.found || !equiv(from.iter()[f.index], t)) out.set(t);
  }
  for (const auto& s : from) {
    if (to.contains(key(s))) continue;
    for (const auto& slot : slots)
      if (key(slot.cleared) == key(s)) out.set(slot.cleared);
  }
  return out;
}

TEST(EntityDifference, MergeAgreesWithKeyByKeyLookUp) {
  const auto slots = Slots();
  std::mt19937 rng(17);
  for (int round = 0; round < 2000; ++round) {
    const auto from = Build(slots, Draw(rng, slots), rng);
    const auto to = Build(slots, Draw(rng, slots), rng);
    const auto expected = KeyByKey(slots, from, to);
    const auto u = difference_to(With(GroundCarbon(), [&](AtomForm& a) { a.constraints = from; }),
                                 With(GroundCarbon(), [&](AtomForm& a) { a.constraints = to; }));
    ASSERT_EQ(u.constraints, expected) << debug(from) << "\n" << debug(to);
    // Applied as an overlay, the update turns the receiver's set into one
    // equivalent to the target's.
    auto applied = from;
    for (const auto& e : u.constraints) {
      if (is_undetermined(e))
        applied.remove(key(e));
      else
        applied.set(e);
    }
    ASSERT_TRUE(equiv(applied, to)) << debug(from) << "\n" << debug(to);
  }
}

// The stream of a NumForm literal: variant 1, then the value.
void FeedLit(Hasher& h, std::int64_t v) {
  h.u64(1);
  h.u64(static_cast<std::uint64_t>(v));
}

TEST(EntityDifference, UpdateHashStreams) {
  // Electron counts: the variant as a word, then the length and the counts as words.
  {
    Hasher h;
    h.u64(1);
    h.u64(2);
    h.u64(static_cast<std::uint64_t>(-1));
    h.u64(3);
    EXPECT_EQ(structural_hash(E({-1, 3})), h.finish());
    Hasher u;
    u.u64(0);
    EXPECT_EQ(structural_hash(EU()), u.finish());
  }
  // Atom update: per optional field a presence word, then its value; the
  // unpaired-electron update as its two optionals; the entry count.
  {
    AtomUpdate up;
    up.charge = Lit(-1);
    up.unpaired_electrons = UnpairedElectronsUpdate{std::nullopt, Lit(3)};
    Hasher h;
    h.u64(0);  // element
    h.u64(0);  // isotope_mass
    h.u64(1);
    FeedLit(h, -1);
    h.u64(0);  // implicit_hydrogens
    h.u64(0);  // lone_pairs
    h.u64(0);  // count
    h.u64(1);
    FeedLit(h, 3);
    h.u64(0);  // no constraint entries
    EXPECT_EQ(structural_hash(up), h.finish());
  }
  // Bond update: order, charge, the unpaired-electron update, the entries
  // (kind index, then payload).
  {
    BondUpdate up;
    up.order = Lit(2);
    up.constraints.set(BAro(B(true)));
    Hasher h;
    h.u64(1);
    FeedLit(h, 2);
    h.u64(0);
    h.u64(0);
    h.u64(0);
    h.u64(1);  // one entry
    h.u64(0);  // Aromatic
    h.u64(1);
    h.u8(1);
    EXPECT_EQ(structural_hash(up), h.finish());
  }
  // Noncovalent-bond update: the kind's presence, its variant and the kind's
  // index; then the entry count and each entry as its flag alone.
  {
    NoncovalentBondUpdate up;
    up.kind = NoncovalentBondKindForm::lit(NoncovalentBondKind::Ionic);
    up.constraints.set(vesk::ir::NoncovalentBondConstraintFamily::Intramolecular{BU()});
    Hasher h;
    h.u64(1);
    h.u64(1);
    h.u64(3);
    h.u64(1);
    h.u64(0);
    EXPECT_EQ(structural_hash(up), h.finish());
  }
  // Stereo update: the configuration update's stream, then the entries as a
  // sequence.
  {
    StereoAtomUpdate up;
    up.configuration = StereoConfigurationUpdate::Undetermined{};
    Hasher h;
    h.value(up.configuration);
    h.u64(0);
    EXPECT_EQ(structural_hash(up), h.finish());
  }
}

}  // namespace
