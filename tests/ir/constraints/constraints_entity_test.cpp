// Entities, entity kinds, ligand positions and the apply errors: texts, order, hashing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "vesk/base/hash.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/constraints/error.hpp"

namespace {

using namespace vesk;
using vesk::ir::ApplyError;
using vesk::ir::ApplyPreconditionError;
using vesk::ir::Entity;
using vesk::ir::EntityKind;
using vesk::ir::StereoLigandPosition;

// Each row pairs an entity with its kind and the two texts of both: a display text in lower-case
// words with the bare number, and a debug text that also names the id type.
TEST(ConstraintsEntity, DisplayAndDebugOfEveryFamily) {
  struct Case {
    Entity entity;
    EntityKind kind;
    const char* display;
    const char* debug;
    const char* kind_display;
    const char* kind_debug;
  };
  const Case cases[] = {
      {AtomId(3), EntityKind::Atom, "atom 3", "Atom(AtomId(3))", "atom", "Atom"},
      {BondId(3), EntityKind::Bond, "bond 3", "Bond(BondId(3))", "bond", "Bond"},
      {DativeBondId(12), EntityKind::DativeBond, "dative bond 12", "DativeBond(DativeBondId(12))", "dative bond",
       "DativeBond"},
      {AromaticSystemId(3), EntityKind::AromaticSystem, "aromatic system 3", "AromaticSystem(AromaticSystemId(3))",
       "aromatic system", "AromaticSystem"},
      {MulticenterBondId(3), EntityKind::MulticenterBond, "multicenter bond 3", "MulticenterBond(MulticenterBondId(3))",
       "multicenter bond", "MulticenterBond"},
      {NoncovalentBondId(3), EntityKind::NoncovalentBond, "noncovalent bond 3", "NoncovalentBond(NoncovalentBondId(3))",
       "noncovalent bond", "NoncovalentBond"},
      {StereoAtomId(3), EntityKind::StereoAtom, "stereo atom 3", "StereoAtom(StereoAtomId(3))", "stereo atom",
       "StereoAtom"},
      {StereoBondId(0), EntityKind::StereoBond, "stereo bond 0", "StereoBond(StereoBondId(0))", "stereo bond",
       "StereoBond"},
  };
  // The loop needs the index because a row's position is compared with the numeric value of its
  // kind. The rows must therefore follow the enum order, and a new kind needs its row at the
  // matching place.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.entity.kind(), c.kind);
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i) << "family order";
    EXPECT_EQ(c.entity.to_string(), c.display);
    EXPECT_EQ(debug(c.entity), c.debug);
    EXPECT_EQ(ir::to_string(c.kind), c.kind_display);
    EXPECT_EQ(debug(c.kind), c.kind_debug);
  }
  EXPECT_EQ(Entity(AtomId(0)).to_string(), "atom 0");
  EXPECT_EQ(debug(StereoLigandPosition(3)), "StereoLigandPosition(3)");
  // The number is the bare id without its family, so by itself it does not identify an entity.
  EXPECT_EQ(Entity(DativeBondId(12)).number(), 12u);
}

// The family is compared first, in the order of the kinds, and the id only within a family. Stereo
// bond 0 therefore sorts last despite its low number, and atom 100 still comes before bond 0.
TEST(ConstraintsEntity, OrdersByFamilyThenId) {
  std::vector<Entity> es = {AtomId(7), BondId(0), AtomId(2), StereoBondId(0), DativeBondId(5)};
  std::ranges::sort(es);
  const std::vector<Entity> expected = {AtomId(2), AtomId(7), BondId(0), DativeBondId(5), StereoBondId(0)};
  EXPECT_EQ(es, expected);
  EXPECT_LT(Entity(AtomId(100)), Entity(BondId(0)));
}

// The family takes part in both equality and hashing, so atom 1 and bond 1 can live in the same
// hash set.
TEST(ConstraintsEntity, SameNumberInTwoFamiliesDiffers) {
  const Entity a = AtomId(1), b = BondId(1);
  EXPECT_NE(a, b);
  EXPECT_NE(structural_hash(a), structural_hash(b));
  // The third element repeats the first, which is why three initialisers leave two members.
  std::unordered_set<Entity> s = {a, b, Entity(AtomId(1))};
  EXPECT_EQ(s.size(), 2u);
  // The stream: the family's index as u64, then the id as u32.
  Hasher h;
  // The two ones mean different things: first the index of the bond family, then the id. Their
  // widths differ as well, and both widths are part of the expected hash.
  h.u64(1);
  h.u32(1);
  EXPECT_EQ(structural_hash(b), h.finish());
}

// Every error is checked for its readable message and its debug text. Some messages embed the
// debug form of an entity, as in Atom(AtomId(3)), so changing an entity's debug text changes these
// messages too.
TEST(ConstraintsErrors, Texts) {
  using P = ApplyPreconditionError;
  using A = ApplyError;
  // The message and the Debug text of one error.
  using Texts = std::pair<std::string, std::string>;
  // Each helper takes one error and returns both texts as a pair, so a table row can be compared
  // in one step.
  auto pc = [](P p) { return Texts{p.message(), debug(p)}; };
  auto ac = [](A a) { return Texts{a.message(), debug(a)}; };
  // The texts are produced while the table is being built, and the loop afterwards only compares
  // strings. For the search limits, rows with one atom pin the singular wording and rows with
  // larger counts the plural. Inconsistent deltas exist in both error types and must read the same
  // in each.
  std::vector<std::pair<Texts, Texts>> cases = {
      {pc(P{P::InconsistentDeltas{}}), {"inconsistent reaction deltas", "InconsistentDeltas"}},
      {pc(P{P::InvalidReaction{"deleted atom 1 leaves dangling bond 0"}}),
       {"invalid reaction: deleted atom 1 leaves dangling bond 0",
        "InvalidReaction(\"deleted atom 1 leaves dangling bond 0\")"}},
      {pc(P{P::UnavailableEntity{AtomId(3)}}),
       {"reaction references unavailable entity Atom(AtomId(3))", "UnavailableEntity(Atom(AtomId(3)))"}},
      {pc(P{P::IncidenceMismatch{BondId(2)}}),
       {"reaction incidence does not match lhs entity Bond(BondId(2))", "IncidenceMismatch(Bond(BondId(2)))"}},
      {pc(P{P::PatternConstraints{2}}),
       {"pattern carries 2 molecule-scope constraint(s), which matching does not evaluate", "PatternConstraints(2)"}},
      {pc(P{P::MatchLimit{1000000, 3, 1000}}),
       {"substructure search exceeded its limit of 1000000 matches (pattern of 3 atoms, host of 1000 atoms)",
        "MatchLimit { limit: 1000000, pattern_atoms: 3, host_atoms: 1000 }"}},
      {pc(P{P::MatchLimit{7, 1, 1}}),
       {"substructure search exceeded its limit of 7 matches (pattern of 1 atom, host of 1 atom)",
        "MatchLimit { limit: 7, pattern_atoms: 1, host_atoms: 1 }"}},
      {pc(P{P::SearchBudget{67108864, 1, 1}}),
       {"substructure search exceeded its budget of 67108864 steps (pattern of 1 atom, host of 1 atom)",
        "SearchBudget { budget: 67108864, pattern_atoms: 1, host_atoms: 1 }"}},
      {pc(P{P::SearchBudget{67123200, 4, 56}}),
       {"substructure search exceeded its budget of 67123200 steps (pattern of 4 atoms, host of 56 atoms)",
        "SearchBudget { budget: 67123200, pattern_atoms: 4, host_atoms: 56 }"}},
      {ac(A{A::DanglingEdge{AtomId(7)}}), {"dangling edge at deleted host atom 7", "DanglingEdge(AtomId(7))"}},
      {ac(A{A::InconsistentDeltas{}}), {"inconsistent reaction deltas", "InconsistentDeltas"}},
      {ac(A{A::StructuralConflict{}}), {"applied product has a structural conflict", "StructuralConflict"}},
      {ac(A{A::Transaction{"bond 4 is unknown"}}),
       {"apply transaction failed: bond 4 is unknown", "Transaction(\"bond 4 is unknown\")"}},
      {ac(A{A::InconsistentCorrespondence{AtomId(7)}}),
       {"application correspondence does not map Atom(AtomId(7)) consistently into the host",
        "InconsistentCorrespondence(Atom(AtomId(7)))"}},
      {ac(A{A::StereoFrameMismatch{StereoAtomId(1)}}),
       {"matched stereo frame differs for StereoAtom(StereoAtomId(1))",
        "StereoFrameMismatch(StereoAtom(StereoAtomId(1)))"}},
      {ac(A{A::InternalInvariant{}}), {"application reached an internal invariant failure", "InternalInvariant"}},
  };
  // Comparing pairs makes a row fail if either of its two texts differs.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  EXPECT_EQ(Contradiction{}.message(), "reached a contradiction");
  EXPECT_EQ(debug(Contradiction{}), "Contradiction");
}

// The answer depends on which error is held: a dangling edge or a structural conflict lets the
// match be skipped, while the other errors tried here do not.
TEST(ConstraintsErrors, OnlyDanglingEdgeAndStructuralConflictSkipAMatch) {
  using A = ApplyError;
  // Braces do not shield commas from the preprocessor, so the extra parentheses keep each braced
  // expression a single macro argument.
  EXPECT_TRUE((A{A::DanglingEdge{AtomId(1)}}.skips_match()));
  EXPECT_TRUE((A{A::StructuralConflict{}}.skips_match()));
  EXPECT_FALSE((A{A::InconsistentDeltas{}}.skips_match()));
  EXPECT_FALSE((A{A::Transaction{"x"}}.skips_match()));
  EXPECT_FALSE((A{A::InternalInvariant{}}.skips_match()));
}

}  // namespace
