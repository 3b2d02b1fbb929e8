// Applying a reaction: the reaction-wide checks, the iterators, apply_at.

#include <gtest/gtest.h>

#include "reaction/reaction_test_util.hpp"

namespace {

using namespace reaction_test;
using vesk::ir::apply_at;
using vesk::ir::configuration_is_valid;
using vesk::ir::StereoCoset;
using vesk::ir::StereoTerm;
using vesk::ir::term_is_valid;

// Bond 0 joins atoms 0 and 1, bond 1 joins 1 and 2. Several tests below rely on this numbering and
// on atoms 0 and 2 sharing no bond.
Molecule Propane() { return Mol({GroundCarbon(), GroundCarbon(), GroundCarbon()}, {{0, 1}, {1, 2}}); }

// Charges every matched carbon.
Reaction ChargeCarbon() { return Reaction{Mol({Pat(Element::C)}, {}), Deltas({ACharge(0, Lit(0), Lit(1))})}; }

// Reports only what apply itself refuses. It never calls next(), so "no error" says that an
// iterator was made, not that the reaction has a match or that a match succeeds.
std::string PreconditionMessage(const Reaction& r, const Molecule& host) {
  auto it = vesk::ir::apply(r, host);
  return it ? std::string("no error") : it.error().message();
}

TEST(Apply, MatchesAreVisitedInSearchOrderOneDerivationEach) {
  const Molecule host = Propane();
  auto it = vesk::ir::apply(ChargeCarbon(), host);
  ASSERT_TRUE(it);
  ASSERT_EQ(it->matches().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // remaining() is read before next(), so it runs 3, 2, 1 over the loop.
    EXPECT_EQ(it->remaining(), 3 - i);
    auto item = it->next();
    ASSERT_TRUE(item && *item);
    // Stepping does not consume the match list: matches()[i] is still there after the i-th item
    // has been taken, and item i belongs to match i.
    const AtomId charged = *it->matches()[i].atoms.right_of(AtomId(0));
    EXPECT_EQ((*item)->rhs.atom_forms()[charged.index()].charge, Lit(1));
    EXPECT_EQ((*item)->lhs, host);
  }
  // Asked twice because an exhausted iterator must stay exhausted, not start over.
  EXPECT_FALSE(it->next());
  EXPECT_FALSE(it->next());
}

TEST(Apply, IteratorOwnsItsCopies) {
  Molecule host = Propane();
  Reaction r = ChargeCarbon();
  auto it = vesk::ir::apply(r, host);
  ASSERT_TRUE(it);
  // Both inputs are changed between apply and the first next(). An iterator that kept references
  // would see a host charge of 5 on atom 0 and a second charge step from 1 to 2; one with its own
  // copies still gives 1.
  host.atom_mut(AtomId(0), [](auto& a) { a.form.charge = Lit(5); });
  r.deltas.push(ACharge(0, Lit(1), Lit(2)));
  auto item = it->next();
  ASSERT_TRUE(item && *item);
  // Compared with a fresh Propane(), since host itself no longer has its first form.
  EXPECT_EQ((*item)->lhs, Propane());
  EXPECT_EQ((*item)->rhs.atom_forms()[0].charge, Lit(1));
}

// Deltas are numbered from 0 in list order: three atoms (0 to 2), three bonds (3 to 5), then the
// stereo atom, hence "delta 6" in the message. The one-carbon pattern does match propane, so the
// refusal is not for want of a match.
TEST(Apply, AProductThatBreaksTheFrameSizeRuleIsRefusedBeforeAnyMatch) {
  // A created tetrahedral centre with three ligands: the reaction can never
  // give a product, and says so at the call, naming the delta.
  const Reaction r{Mol({Pat(Element::C)}, {}),
                   Deltas({AAdd(1, GroundCarbon()), AAdd(2, GroundCarbon()), AAdd(3, GroundCarbon()), BAdd(0, 0, 1),
                           BAdd(1, 0, 2), BAdd(2, 0, 3),
                           StereoAtomDelta(StereoAtomDelta::Add{StereoAtomId(0), Frame4(0, {1, 2, 3}),
                                                                StereoForm(Tet(StereoCoset::lit(0)))})})};
  EXPECT_EQ(PreconditionMessage(r, Propane()),
            "invalid reaction: stereo atom 0 added with 3 ligands, where Tetrahedral takes 4 (delta 6)");
}

TEST(Apply, RemovingAMissingMoleculeConstraintFailsTheTransaction) {
  const Constraint c = Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))});
  const Reaction r{Mol({Pat(Element::C)}, {}), Deltas({ConstraintDelta(ConstraintDelta::Remove{c})})};
  Molecule with = Propane();
  // The host holds the constraint on atom 1, while the reaction names pattern atom 0. Only the
  // match that sends 0 to 1 turns the removal into one the host can satisfy.
  with.constraints_mut().push(Constraint(Constraint::Atom{AtomId(1), Valence(Lit(4))}));
  auto it = vesk::ir::apply(r, with);
  ASSERT_TRUE(it);
  // The constraint names host atom 1 under the second match only.
  auto first = it->next();
  // The item is present but holds an error, unlike the empty item that marks the end.
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().kind(), ApplyError::Kind::Transaction);
  // rfind with position 0 tests for a prefix only, so the detail after it may change without
  // breaking the test.
  EXPECT_EQ(first->error().message().rfind("apply transaction failed: ", 0), 0u) << first->error().message();
  // A failed transaction ends the iteration. Two matches are still untried, and the one on atom 1
  // would succeed, as the direct call below shows.
  EXPECT_FALSE(it->next());

  // At the match on atom 1 the constraint goes.
  auto deltas = Deltas(r.deltas).normalize();
  ASSERT_TRUE(deltas);
  // This entry point takes deltas already in normal form, so they are normalized first, on a copy
  // that leaves r.deltas as it was. The match list is still readable after the iterator has ended.
  auto at = vesk::ir::apply_at_canonical(r, with, it->matches()[1], *deltas);
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_TRUE(at->rhs.constraints().empty());
}

TEST(Apply, AddedMoleculeConstraintNamesHostAndCreatedEntities) {
  const Reaction r{Mol({Pat(Element::C)}, {}),
                   Deltas({AAdd(1, Ground(Element::O)), BAdd(0, 0, 1),
                           ConstraintDelta(ConstraintDelta::Add{
                               Constraint::and_({Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))}),
                                                 Constraint(Constraint::Atom{AtomId(1), Valence(Lit(2))})})})})};
  const auto ds = Derivations(r, Mol({GroundCarbon(), GroundCarbon()}, {{0, 1}}));
  // One derivation per host carbon. The second is the telling one, as both ids move: pattern atom
  // 0 becomes host atom 1, and created atom 1 becomes atom 2 after the host's atoms 0 and 1. Under
  // the first match atom 0 would keep its number and a missed translation could go unseen.
  ASSERT_EQ(ds.size(), 2u);
  const auto& rhs = ds[1].rhs;  // the match on host atom 1; the O is atom 2
  ASSERT_EQ(rhs.constraints().size(), 1u);
  // The renaming has to reach the constraints nested inside the conjunction, not just a top-level
  // atom id.
  EXPECT_EQ(*rhs.constraints().begin(), Constraint::and_({Constraint(Constraint::Atom{AtomId(1), Valence(Lit(4))}),
                                                          Constraint(Constraint::Atom{AtomId(2), Valence(Lit(2))})}));
}

TEST(Apply, ReactionWideFailuresComeBeforeAnyMatch) {
  // A pattern carrying a molecule-scope constraint.
  Molecule constrained = Mol({Pat(Element::C)}, {});
  constrained.constraints_mut().push(Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))}));
  EXPECT_EQ(PreconditionMessage(Reaction{constrained, {}}, Propane()),
            "pattern carries 1 molecule-scope constraint(s), which matching does not evaluate");
  // An empty host has nothing to match, yet the error is the same: the check looks at the reaction
  // and must not depend on the host.
  EXPECT_EQ(PreconditionMessage(Reaction{constrained, {}}, Molecule()),
            "pattern carries 1 molecule-scope constraint(s), which matching does not evaluate");

  // Two additions of one atom: no normal form.
  EXPECT_EQ(
      PreconditionMessage(
          Reaction{Mol({Pat(Element::C)}, {}), Deltas({AAdd(1, GroundCarbon()), AAdd(1, GroundCarbon())})}, Propane()),
      "inconsistent reaction deltas");

  // A literal coset number equal to the kind's coset count, an empty set.
  for (const StereoCoset& bad : {StereoCoset::lit(2), StereoCoset::lit_set(vesk::ir::U32Set())}) {
    // The centre has the four ligands its kind takes, so only the coset can be at fault.
    // Tetrahedral has cosets 0 and 1, which makes 2 the first number out of range. Five pattern
    // atoms cannot fit in propane, so the error cannot come from a match.
    const Reaction r{Mol({Pat(Element::C), Pat(Element::C), Pat(Element::C), Pat(Element::C), Pat(Element::C)},
                         {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, BondForm{}),
                     Deltas({StereoAtomDelta(
                         StereoAtomDelta::Add{StereoAtomId(0), Frame4(0, {1, 2, 3, 4}), StereoForm(Tet(bad))})})};
    EXPECT_EQ(PreconditionMessage(r, Propane()),
              "invalid reaction: stereo atom 0 added with a configuration out of range for Tetrahedral (delta 0)")
        << vesk::debug(bad);
  }

  // An lhs that is not a valid molecule (a parallel bond).
  const Molecule valid = Mol({Pat(Element::C), Pat(Element::C)}, {{0, 1}});
  // Two edges over the same pair of nodes, with two bond forms to go with them. The other tables
  // are borrowed from valid, so the parallel bond is the only defect.
  const Molecule broken = Molecule::from_parts(
      vesk::graph::Graph::new_(2, {{vesk::NodeId(0), vesk::NodeId(1)}, {vesk::NodeId(0), vesk::NodeId(1)}}),
      std::vector<AtomForm>(valid.atom_forms().begin(), valid.atom_forms().end()),
      std::vector<BondForm>(2, SingleBond()), valid.dative_bonds(), valid.aromatic_systems(), valid.multicenter_bonds(),
      valid.noncovalent_bonds(), valid.stereo_atoms(), valid.stereo_bonds(), {});
  // The text is the same as for the doubled atom addition above, so the message alone does not
  // tell the two causes apart.
  EXPECT_EQ(PreconditionMessage(Reaction{broken, {}}, Propane()), "inconsistent reaction deltas");
}

TEST(Apply, DeltaIntegrityAndDanglingConditionAreChecked) {
  const BondForm any{};
  // Propane has no O, so this pattern has no match there; the three errors below must come from
  // the checks on the reaction alone.
  const Molecule co = Mol({Pat(Element::C), Pat(Element::O)}, {{0, 1}}, any);
  // A change of an atom the pattern lacks and no delta creates.
  EXPECT_EQ(PreconditionMessage(Reaction{co, Deltas({ACharge(2, Lit(0), Lit(1))})}, Propane()),
            "reaction references unavailable entity Atom(AtomId(2))");
  // A bond removal naming other ends than the pattern's bond.
  EXPECT_EQ(PreconditionMessage(Reaction{co, Deltas({AAdd(2, GroundCarbon()), BRem(0, 0, 2)})}, Propane()),
            "reaction incidence does not match lhs entity Bond(BondId(0))");
  // The O leaves, its bond stays.
  EXPECT_EQ(PreconditionMessage(Reaction{co, Deltas({ARem(1, Pat(Element::O))})}, Propane()),
            "invalid reaction: deleted atom AtomId(1) leaves dangling bond BondId(0)");
}

TEST(Apply, SmallHostGivesNoItem) {
  auto it = vesk::ir::apply(ChargeCarbon(), Molecule());
  // No match is not an error: apply succeeds and the iterator is simply empty from the start.
  ASSERT_TRUE(it);
  EXPECT_FALSE(it->next());
}

TEST(Apply, StereoDomains) {
  using K = StereoKind;
  const auto tet = [](StereoCoset c) { return StereoConfigurationForm::kinded(K::Tetrahedral, std::move(c)); };
  EXPECT_TRUE(configuration_is_valid(StereoConfigurationForm::undetermined()));
  EXPECT_TRUE(configuration_is_valid(tet(StereoCoset::undetermined())));
  EXPECT_TRUE(configuration_is_valid(tet(StereoCoset::lit(1))));
  EXPECT_FALSE(configuration_is_valid(tet(StereoCoset::lit(2))));
  EXPECT_TRUE(configuration_is_valid(tet(StereoCoset::lit_set({0, 1}))));
  // Each member of a set must be in range; the valid 0 does not make up for the 2.
  EXPECT_FALSE(configuration_is_valid(tet(StereoCoset::lit_set({0, 2}))));

  // Exchanges the first two of four positions. A permutation in a term must act on as many
  // positions as the kind has ligands, which is why the identity on 3 is refused below even though
  // it moves nothing.
  const auto swap4 = vesk::chem::Permutation::from_image({1, 0, 2, 3});
  EXPECT_TRUE(term_is_valid(K::Tetrahedral, StereoTerm::mirror(StereoTerm::swap(StereoTerm::lit(0)))));
  // The check goes through the operators down to the literal: a mirror does not bring 3 back into
  // range.
  EXPECT_FALSE(term_is_valid(K::Tetrahedral, StereoTerm::mirror(StereoTerm::lit(3))));
  EXPECT_TRUE(term_is_valid(K::Tetrahedral, StereoTerm::var("x")));
  // A free variable is accepted, but one whose domain is empty could take no value and is refused.
  EXPECT_FALSE(term_is_valid(K::Tetrahedral, StereoTerm::var_in("x", std::initializer_list<std::uint32_t>{})));
  EXPECT_TRUE(term_is_valid(K::Tetrahedral, StereoTerm::apply(StereoTerm::lit(0), swap4)));
  EXPECT_FALSE(
      term_is_valid(K::Tetrahedral, StereoTerm::apply(StereoTerm::lit(0), vesk::chem::Permutation::identity(3))));

  // A change of an lhs tetrahedral centre stated under another kind.
  auto e = Entries({Pat(Element::C), Pat(Element::C), Pat(Element::C), Pat(Element::C), Pat(Element::C)},
                   {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, BondForm{});
  // The coset is left open but the kind is stated, so the lhs fixes the kind that a later change
  // has to keep.
  e.stereo_atoms.push_back(
      StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), StereoForm(Tet(StereoCoset::undetermined()))});
  const Molecule lhs = Molecule::from_entries(std::move(e));
  const auto sq = StereoConfigurationForm::kinded(K::SquarePlanar, StereoCoset::lit(0));
  // Old and new agree with each other here, but neither has the kind of the lhs centre. The last
  // case below starts from the right kind and fails on its new side alone.
  EXPECT_FALSE(vesk::ir::stereo_delta_domains_are_valid(Reaction{lhs, Deltas({SConfig(0, sq, sq)})}));
  EXPECT_TRUE(vesk::ir::stereo_delta_domains_are_valid(
      Reaction{lhs, Deltas({SConfig(0, Tet(StereoCoset::lit(0)), Tet(StereoCoset::lit(1)))})}));
  EXPECT_FALSE(
      vesk::ir::stereo_delta_domains_are_valid(Reaction{lhs, Deltas({SConfig(0, Tet(StereoCoset::lit(0)), sq)})}));
}

// ---------------------------------------------------------------------------
// apply_at

MoleculeCorrespondence Match(const Reaction& r, const Molecule& host, std::size_t i = 0) {
  // The match is returned by value, so it outlives the local iterator. The check is EXPECT because
  // ASSERT can only be used in a function returning void.
  auto it = vesk::ir::apply(r, host);
  EXPECT_TRUE(it);
  return it->matches()[i];
}

template <class Id>
vesk::graph::Correspondence<Id> Corr(std::vector<std::pair<Id, Id>> pairs, std::uint64_t l, std::uint64_t r) {
  // l and r are the sizes of the two sides, not the number of pairs, so a partial mapping can be
  // built: one pair with sizes 2 and 3 leaves a left atom unmatched.
  return *vesk::graph::Correspondence<Id>::new_(std::move(pairs), l, r);
}

TEST(ApplyAt, AgreesWithTheIterator) {
  const Reaction r = ChargeCarbon();
  const Molecule host = Propane();
  auto it = vesk::ir::apply(r, host);
  ASSERT_TRUE(it);
  // Loops over a copy of the matches while next() advances the iterator, pairing each direct
  // result with the item for the same match.
  for (const auto& m : std::vector<MoleculeCorrespondence>(it->matches().begin(), it->matches().end())) {
    auto direct = apply_at(r, host, m);
    auto item = it->next();
    ASSERT_TRUE(direct && item && *item);
    EXPECT_EQ(*direct, **item);
  }
}

TEST(ApplyAt, RefusesAnInconsistentMatch) {
  const BondForm any{};
  const Reaction r{Mol({Pat(Element::C), Pat(Element::C)}, {{0, 1}}, any), Deltas({ACharge(1, Lit(0), Lit(1))})};
  const Molecule host = Propane();
  // Each case below starts again from this good match and spoils one part of it, so the entity
  // named in the error points to that part.
  const MoleculeCorrespondence good = Match(r, host);
  const auto named = [&](const MoleculeCorrespondence& m) {
    auto d = apply_at(r, host, m);
    return d ? std::string("derivation") : d.error().message();
  };
  // The control: the unspoiled match must go through, or the refusals below would prove nothing.
  EXPECT_EQ(named(good), "derivation");

  // One lhs atom unmatched: the count test names atom 0, whichever is left.
  MoleculeCorrespondence m = good;
  m.atoms = Corr<AtomId>({{AtomId(0), *good.atoms.right_of(AtomId(0))}}, 2, 3);
  EXPECT_EQ(named(m), "application correspondence does not map Atom(AtomId(0)) consistently into the host");

  // The lhs atoms on two host atoms that no bond joins: the given bond pair
  // is not the induced one.
  m = good;
  // Both atoms are mapped and the counts are right, so the atom test passes and the fault shows up
  // only at the bond.
  m.atoms = Corr<AtomId>({{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(2)}}, 2, 3);
  EXPECT_EQ(named(m), "application correspondence does not map Bond(BondId(0)) consistently into the host");

  // Wrong host count for the atoms.
  m = good;
  // The pairs are untouched; only the right size says 4 where propane has 3 atoms.
  m.atoms = Corr<AtomId>(std::vector(good.atoms.matched_pairs()), 2, 4);
  EXPECT_EQ(named(m), "application correspondence does not map Atom(AtomId(0)) consistently into the host");

  // A bond correspondence that differs from the induced one only in its
  // counts names bond 0.
  m = good;
  m.bonds = Corr<BondId>(std::vector(good.bonds.matched_pairs()), 1, 5);
  EXPECT_EQ(named(m), "application correspondence does not map Bond(BondId(0)) consistently into the host");

  // A bond sent to the wrong host bond.
  m = good;
  // Propane has just two bonds, so this picks whichever one the match did not use.
  const BondId other = *good.bonds.right_of(BondId(0)) == BondId(0) ? BondId(1) : BondId(0);
  m.bonds = Corr<BondId>({{BondId(0), other}}, 1, 2);
  EXPECT_EQ(named(m), "application correspondence does not map Bond(BondId(0)) consistently into the host");
}

TEST(ApplyAt, StereoCorrespondenceMustSitOnTheMappedSite) {
  auto e = Entries({GroundCarbon(), GroundCarbon(), GroundCarbon(), GroundCarbon(), GroundCarbon()},
                   {{0, 1}, {0, 2}, {0, 3}, {0, 4}});
  e.stereo_atoms.push_back(StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), StereoForm(Tet(StereoCoset::lit(0)))});
  const Molecule host = Molecule::from_entries(std::move(e));
  auto p = Entries({Pat(Element::C), Pat(Element::C), Pat(Element::C), Pat(Element::C), Pat(Element::C)},
                   {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, BondForm{});
  // The pattern leaves the configuration at its default form, so it can match the host centre with
  // coset 0, and the delta states the same default as its old value.
  p.stereo_atoms.push_back(StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), StereoForm(StereoConfigurationForm())});
  const Reaction r{Molecule::from_entries(std::move(p)),
                   Deltas({SConfig(0, StereoConfigurationForm(), Tet(StereoCoset::lit(1)))})};
  const MoleculeCorrespondence good = Match(r, host);
  ASSERT_TRUE(apply_at(r, host, good));

  MoleculeCorrespondence m = good;
  // The sizes are right, one centre on each side, but the pair is missing. The atoms still map the
  // site, so the stereo correspondence is checked against them and not filled in from them.
  m.stereo_atoms = Corr<StereoAtomId>({}, 1, 1);
  EXPECT_EQ(apply_at(r, host, m).error().message(),
            "application correspondence does not map StereoAtom(StereoAtomId(0)) consistently into the host");
}

TEST(React, OneHostIsApply) {
  const Molecule host = Propane();
  auto a = vesk::ir::apply(ChargeCarbon(), host);
  auto b = vesk::ir::react(host, ChargeCarbon());
  ASSERT_TRUE(a && b);
  // react takes the host first and apply takes the reaction first; with one host both must give
  // the same derivations in the same order.
  EXPECT_EQ(Drain(*a), Drain(*b));
  Molecule constrained = Mol({Pat(Element::C)}, {});
  constrained.constraints_mut().push(Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))}));
  // The refusal has to be the same error too, not merely some error.
  EXPECT_EQ(vesk::ir::react(host, Reaction{constrained, {}}).error(),
            vesk::ir::apply(Reaction{constrained, {}}, host).error());
}

}  // namespace
