// Constraint trees between documents and the model: resolution against a
// molecule context, naming through metadata, the list form, deep trees and
// the round trip into_ir(from_ir(c)) == c over generated trees.

#include "vesk/notation/constraint_ir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "names_test_util.hpp"
#include "vesk/edn/all.hpp"

namespace {

using namespace vesk::notation;
using vesk::AtomId;
using vesk::BondId;
using vesk::graph::StereoLigand;
using vesk::graph::StereoLigandKind;

using names_test::sample_context;

// Text that reads as EDN but is not a constraint marks the test as failed and yields an empty
// :and, so the caller goes on with a valid tree instead of moving from an error.
ConstraintDsl tree(std::string_view text) {
  auto v = vesk::edn::read_string(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto c = ConstraintDsl::from_edn(*v);
  EXPECT_TRUE(c.has_value()) << text << ": " << (c ? "" : c.error().message());
  return c ? std::move(*c) : ConstraintDsl::and_({});
}

// Goes through EDN text so that expectations can be written as plain strings. A tree that cannot
// be written gives "unprintable", which matches no expected text and so shows up as a mismatch.
std::string print(const ConstraintDsl& c) {
  auto t = vesk::edn::to_text(c.to_edn());
  return t ? *t : std::string("unprintable");
}

// "ok " and the tree named back through the context's metadata, or the error.
std::string round(std::string_view text, const MoleculeContext& ctx) {
  auto c = ConstraintDsl::into_ir(tree(text), ctx);
  // The bare error message has no "ok " prefix, so one string comparison in a table row checks
  // both the outcome and its wording.
  if (!c) return c.error().message();
  return "ok " + print(ConstraintDsl::from_ir(*c, ctx.metadata()));
}

// The rows rely on ids fixed by the sample context: atoms run 0 to 5, :c1 is atom 1 and :o1 is
// atom 4. Bond 0 is :b1 and joins atoms 0 and 1, while bond 1 has no keyword and joins atoms 1 and
// 2. Changing that context changes the expected texts here.
TEST(ConstraintIr, ResolvesAndNamesBack) {
  const MoleculeContext ctx = sample_context();
  struct Case {
    const char* text;
    const char* want;
  };
  // A ref can be an index, a keyword or a description by participants, and all three become an id.
  // Writing back gives the keyword if the metadata has one, otherwise the index. So {:atoms [2 1]}
  // comes back as 1, and {:atoms [1 0]} as :b1.
  const Case cases[] = {
      {"{:atom [1 {:valence 4}]}", "ok {:atom [:c1 {:valence 4}]}"},
      {"{:atom [6 {:valence 4}]}", "invalid atom ref: 6 (there are 6 atoms)"},
      {"{:atom [:b1 {:valence 4}]}", "invalid atom ref: b1"},
      {"{:bond [{:atoms [2 1]} {:aromatic true}]}", "ok {:bond [1 {:aromatic true}]}"},
      {"{:bond [{:atoms [0 5]} {:aromatic true}]}", "invalid bond ref: [0 5]"},
      {"{:bond [0 {:aromatic true}]}", "ok {:bond [:b1 {:aromatic true}]}"},
      {"{:dative-bond [{:donors [1 2 2] :acceptor 0} {:aromatic false}]}", "ok {:dative-bond [:d {:aromatic false}]}"},
      {"{:multicenter-bond [0 {:electron-count 2}]}", "ok {:multicenter-bond [0 {:electron-count 2}]}"},
      {"{:noncovalent-bond [{:atoms [5 :o1]} {:intramolecular true}]}",
       "ok {:noncovalent-bond [0 {:intramolecular true}]}"},
      {"{:stereo-atom [{:site 2 :ligands [4 [:h 2] 5]} [:tetrahedral {:fluxionality {:active false :permutation []}}]]}",
       "ok {:stereo-atom [:sa [:tetrahedral {:fluxionality {:active false :permutation []}}]]}"},
      {"{:stereo-bond [1 [:cis-trans {:fluxionality {:active false :permutation []}}]]}",
       "invalid stereo-bond ref: 1 (there is 1 stereo bond)"},
      // Relational: subject first, then the operand; lists in order with repeats.
      {"{:dative-bond-donors [0 [1 1 2]]}", "ok {:dative-bond-donors [:d [:c1 :c1 2]]}"},
      {"{:dative-bond-donor [0 6]}", "invalid atom ref: 6 (there are 6 atoms)"},
      {"{:dative-bond-donor [5 6]}", "invalid dative-bond ref: 5 (there is 1 dative bond)"},
      {"{:dative-bond-acceptor [:c1 0]}", "invalid dative-bond ref: c1"},
      {"{:aromatic-system-contains-all [0 [3 :x 99]]}", "invalid atom ref: x"},
      {"{:aromatic-system-atoms [:ar []]}", "ok {:aromatic-system-atoms [:ar []]}"},
      {"{:noncovalent-bond-ends [0 [9 8]]}", "invalid atom ref: 9 (there are 6 atoms)"},
      {"{:noncovalent-bond-ends [0 [5 4]]}", "ok {:noncovalent-bond-ends [0 [5 :o1]]}"},
      {"{:noncovalent-bond-ends-satisfy [0 [{:degree 1} {:valence 4}]]}",
       "ok {:noncovalent-bond-ends-satisfy [0 [{:degree 1} {:valence 4}]]}"},
      {"{:stereo-bond-site [{:site {:atoms [2 1]} :ligands [3 0]} 1]}", "ok {:stereo-bond-site [:sb1 1]}"},
      {"{:stereo-bond-site [{:site {:atoms [2 1]} :ligands [3 0]} {:atoms [0 2]}]}", "invalid bond ref: [0 2]"},
      {"{:dative-bond-parallels [:d :b1]}", "ok {:dative-bond-parallels [:d :b1]}"},
      {"{:stereo-atom-any-ligand [:sa {:degree 3}]}", "ok {:stereo-atom-any-ligand [:sa {:degree 3}]}"},
      // Molecule-level leaves: absent and empty lists stay apart; repeats stay.
      {"{:charge-sum {:atoms [2 2] :sum 0}}", "ok {:charge-sum {:atoms [2 2] :sum 0}}"},
      {"{:charge-sum {:sum 0}}", "ok {:charge-sum {:sum 0}}"},
      {"{:connected {:atoms []}}", "ok {:connected {:atoms []}}"},
      {"{:connected {}}", "ok {:connected {}}"},
      {"{:bond-order-sum {:bonds [{:atoms [1 0]} 1] :sum 3}}", "ok {:bond-order-sum {:bonds [:b1 1] :sum 3}}"},
      {"{:bond-order-sum {:bonds [2] :sum 3}}", "invalid bond ref: 2 (there are 2 bonds)"},
      {"{:unpaired-electron-coupling {:atoms [0 7] :unpaired-electrons {:count 2 :multiplicity 3}}}",
       "invalid atom ref: 7 (there are 6 atoms)"},
      // Junctions: the first failing ref in document order.
      {"{:and [{:atom [9 {:valence 4}]} {:bond [9 {:aromatic true}]}]}", "invalid atom ref: 9 (there are 6 atoms)"},
      {"{:and [{:bond [9 {:aromatic true}]} {:atom [9 {:valence 4}]}]}", "invalid bond ref: 9 (there are 2 bonds)"},
      {"{:and []}", "ok {:and []}"},
      {"{:or [{:atom [0 {:valence 4}]}]}", "ok {:or [{:atom [0 {:valence 4}]}]}"},
      {"{:not {:and [{:or []} {:not {:atom [0 {:degree :undetermined}]}}]}}",
       "ok {:not {:and [{:or []} {:not {:atom [0 {:degree :undetermined}]}}]}}"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(round(c.text, ctx), c.want) << c.text;
}

TEST(ConstraintIr, RepeatedAtomsResolveToRepeatedIds) {
  const MoleculeContext ctx = sample_context();
  auto c = ConstraintDsl::into_ir(tree("{:charge-sum {:atoms [2 2] :sum 0}}"), ctx);
  ASSERT_TRUE(c.has_value());
  // get_if gives null when the constraint holds another alternative, so each level is asserted
  // before it is dereferenced.
  const auto* m = c->get_if<vesk::ir::Constraint::Molecule>();
  ASSERT_NE(m, nullptr);
  const auto* sum = m->constraint.get_if<vesk::ir::MoleculeConstraint::ChargeSum>();
  ASSERT_NE(sum, nullptr);
  // The atoms are a list, not a set: naming atom 2 twice must give two entries, since collapsing
  // them would change what is summed.
  EXPECT_EQ(sum->atoms, (std::vector<AtomId>{AtomId(2), AtomId(2)}));
  // Without :atoms the field stays an empty optional, which is distinct from a list holding no
  // atoms.
  auto absent = ConstraintDsl::into_ir(tree("{:charge-sum {:sum 0}}"), ctx);
  EXPECT_FALSE(absent->get_if<vesk::ir::Constraint::Molecule>()
                   ->constraint.get_if<vesk::ir::MoleculeConstraint::ChargeSum>()
                   ->atoms.has_value());
}

// Reading keeps each entry, so indices in the model match those in the document; the filtering
// happens in the list form of from_ir. The first entry, a sum that is :undetermined and names no
// atoms, is the vacuous one.
TEST(ConstraintIr, ListsLeaveOutVacuousConstraintsOnlyWhenWriting) {
  const MoleculeContext ctx = sample_context();
  ConstraintsDsl list{{tree("{:charge-sum {:sum :undetermined}}"), tree("{:atom [1 {:valence 4}]}")}};
  auto ir = ConstraintsDsl::into_ir(list, ctx);
  ASSERT_TRUE(ir.has_value());
  ASSERT_EQ(ir->size(), 2u);
  EXPECT_TRUE(ir->entries()[0].is_vacuous());
  auto back = ConstraintsDsl::from_ir(*ir, ctx.metadata());
  ASSERT_EQ(back.constraints.size(), 1u);
  EXPECT_EQ(print(back.constraints[0]), "{:atom [:c1 {:valence 4}]}");
  // Converting the same entry on its own still writes it in full: dropping vacuous constraints
  // belongs to the list conversion, not to the single tree.
  EXPECT_EQ(print(ConstraintDsl::from_ir(ir->entries()[0], ctx.metadata())), "{:charge-sum {:sum :undetermined}}");
  // One unresolvable entry fails the whole list, even after a good one, and the error carries the
  // same text as for a single tree.
  ConstraintsDsl bad{{tree("{:atom [1 {:valence 4}]}"), tree("{:atom [6 {:valence 4}]}")}};
  EXPECT_EQ(ConstraintsDsl::into_ir(bad, ctx).error().message(), "invalid atom ref: 6 (there are 6 atoms)");
}

TEST(ConstraintIr, ReactionMetadataNamesDeltaKeywordsFirst) {
  const MoleculeContext ctx = sample_context();
  ReactionMetadata r(ctx.metadata());
  // Atom 1 already has the keyword c1 in the molecule's metadata, so this sets up a conflict that
  // the delta keyword n1 must win.
  ASSERT_TRUE(r.set_delta_keyword(AtomId(1), "n1"));
  // Id 6 lies past the context's six atoms, and a delta keyword is still accepted for it.
  ASSERT_TRUE(r.set_delta_keyword(AtomId(6), "n6"));
  auto c = ConstraintDsl::into_ir(tree("{:and [{:atom [1 {:valence 4}]} {:dative-bond-donors [0 [1 2]]}]}"), ctx);
  ASSERT_TRUE(c.has_value());
  // Three cases meet here: atom 1 takes its delta name n1, the dative bond falls back to the
  // molecule's name d, and atom 2 has no name in either and is written as an index.
  EXPECT_EQ(print(ConstraintDsl::from_ir(*c, r)),
            "{:and [{:atom [:n1 {:valence 4}]} {:dative-bond-donors [:d [:n1 2]]}]}");
}

// The limit counts levels, with the leaf as one. With a limit of 10000, 9999 :not wrappers around
// a leaf are accepted and one more is refused.
TEST(ConstraintIr, DeepTreesStayWithinTheModelsBound) {
  const MoleculeContext ctx = sample_context();
  auto chain = [](std::size_t depth) {
    ConstraintDsl c = tree("{:atom [0 {:valence 4}]}");
    // Moving hands the chain built so far to its new parent, so a step does not copy it; c is
    // assigned again at once and its moved-from state is not read.
    for (std::size_t i = 0; i < depth; ++i) c = ConstraintDsl::not_(std::move(c));
    return c;
  };
  const auto limit = vesk::ir::max_constraint_depth;
  auto ok = ConstraintDsl::into_ir(chain(limit - 1), ctx);
  ASSERT_TRUE(ok.has_value());
  // Pins the tree exactly on the limit, so the success above really tests the boundary and not
  // some smaller depth.
  EXPECT_EQ(ok->height(), limit);
  const ConstraintDsl named = ConstraintDsl::from_ir(*ok, ctx.metadata());
  EXPECT_EQ(named, chain(limit - 1));
  auto again = ConstraintDsl::into_ir(named, ctx);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *ok);
  // The first depth is the smallest that must fail, since limit wrappers plus the leaf make limit
  // + 1 levels. The second goes far beyond it and must end in the same error rather than exhaust
  // the stack.
  for (std::size_t depth : {std::size_t{limit}, std::size_t{200000}}) {
    auto deep = ConstraintDsl::into_ir(chain(depth), ctx);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(), "invalid value: constraint nested deeper than 10000 levels");
  }
  // Empty junctions count one level.
  ConstraintDsl empty = ConstraintDsl::and_({});
  // Runs limit - 1 times around an :and that is already one level, so the result is exactly limit
  // levels high. If an empty junction counted as zero or two levels, the accepted height would
  // shift.
  for (std::size_t i = 0; i + 1 < limit; ++i) {
    // A braced list would copy its element, because initializer_list members are const. Pushing
    // into a vector lets the growing tree be moved.
    std::vector<ConstraintDsl> one;
    one.push_back(std::move(empty));
    empty = ConstraintDsl::or_(std::move(one));
  }
  EXPECT_TRUE(ConstraintDsl::into_ir(std::move(empty), ctx).has_value());
}

// Both walks on a 256 KB thread, over a chain as deep as the model allows
// and a wide tree of such chains.
TEST(ConstraintIr, DeepTreesConvertOnASmallStack) {
  const MoleculeContext ctx = sample_context();
  bool ok = false;
  // Building, converting, comparing and destroying the trees all happen inside this lambda, so
  // each of them has to fit in the small stack. The result leaves through ok, which stays false on
  // an early return.
  auto run = [&] {
    std::vector<ConstraintDsl> wide;
    for (int k = 0; k < 3; ++k) {
      ConstraintDsl c = tree("{:bond [{:atoms [1 0]} {:aromatic true}]}");
      // Wraps limit - 2 times: with a limit of 10000 that is 9998 :not levels, plus the leaf and
      // the :and added below, which makes exactly 10000.
      for (std::uint32_t i = 0; i + 2 < vesk::ir::max_constraint_depth; ++i) c = ConstraintDsl::not_(std::move(c));
      wide.push_back(std::move(c));
    }
    auto ir = ConstraintDsl::into_ir(ConstraintDsl::and_(std::move(wide)), ctx);
    if (!ir) return;
    const ConstraintDsl named = ConstraintDsl::from_ir(*ir, ctx.metadata());
    auto again = ConstraintDsl::into_ir(named, ctx);
    // Equality walks the full depth too, so it is run here on the small stack and not on the main
    // thread.
    ok = again.has_value() && *again == *ir;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  // The unary plus turns the lambda into a plain function pointer, as pthread_create expects. That
  // works because it captures nothing: run arrives through the void pointer, and decltype does not
  // count as a use.
  auto body = +[](void* f) -> void* {
    (*static_cast<decltype(run)*>(f))();
    return nullptr;
  };
  // Stops the test if no thread was started, since joining a handle that was never filled in is
  // undefined.
  ASSERT_EQ(pthread_create(&t, &attr, body, &run), 0);
  // The thread uses run and ok from this stack frame, so it must finish before they go out of
  // scope; the join also makes its write to ok visible to the check below.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(ok);
}

// --- The round trip over generated trees -----------------------------------------------

std::string gen_atom(std::mt19937& rng) {
  // Every entry must resolve in the sample context, because the round-trip test asserts that
  // conversion succeeds. The two keywords repeat atoms 1 and 4 under another spelling.
  static const char* refs[] = {"0", "1", "2", "3", "4", "5", ":c1", ":o1"};
  return refs[rng() % 8];
}

// Cases 0 to 14 and the default cover the sixteen draws evenly. Any text added here must resolve
// in the sample context.
std::string gen_leaf(std::mt19937& rng) {
  auto a = [&] { return gen_atom(rng); };
  switch (rng() % 16) {
    // Doubled braces are fmt escapes for literal ones, so this gives, for example, {:atom [3
    // {:valence 2}]}. The order in which arguments are evaluated is unspecified, so the same seed
    // may give other texts under another compiler.
    case 0: return fmt::format("{{:atom [{} {{:valence {}}}]}}", a(), rng() % 5);
    case 1: return fmt::format("{{:atom [{} {{:degree :undetermined}}]}}", a());
    case 2: {
      // Five spellings of two bonds: 0, :b1 and {:atoms [1 0]} mean bond 0, while 1 and {:atoms [2
      // :c1]} mean bond 1. The last mixes an index and a keyword within one description.
      static const char* bonds[] = {"0", "1", ":b1", "{:atoms [1 0]}", "{:atoms [2 :c1]}"};
      return fmt::format("{{:bond [{} {{:aromatic true}}]}}", bonds[rng() % 5]);
    }
    // The same donors as [1 2 2] in the table above but in another order, so resolution must not
    // depend on how they are listed, though atom 2 still appears twice. This literal does not pass
    // through fmt, hence its single braces.
    case 3: return "{:dative-bond [{:donors [2 1 2] :acceptor 0} {:aromatic false}]}";
    case 4: return "{:aromatic-system [{:atoms [2 0 1]} {:electron-count 6}]}";
    case 5: return "{:multicenter-bond [{:atoms [5 4 3]} {:electron-count 2}]}";
    case 6: return "{:noncovalent-bond [{:atoms [5 4]} {:intramolecular :undetermined}]}";
    case 7:
      return "{:stereo-atom [{:site 2 :ligands [4 5 [:h 2]]} [:tetrahedral {:fluxionality {:active false :permutation []}}]]}";
    case 8: return "{:stereo-bond [:sb1 [:cis-trans {:fluxionality {:active false :permutation []}}]]}";
    case 9: return fmt::format("{{:dative-bond-donors [:d [{} {} {}]]}}", a(), a(), a());
    case 10: return fmt::format("{{:noncovalent-bond-ends [0 [{} {}]]}}", a(), a());
    case 11:
      return fmt::format("{{:stereo-bond-site [{{:site {{:atoms [1 2]}} :ligands [0 3]}} {}]}}",
                         rng() % 2 ? "1" : "{:atoms [0 1]}");
    case 12: {
      std::string atoms;
      // Zero to three atoms, so the empty list and repeated atoms both turn up.
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) atoms += (i ? " " : "") + a();
      // One draw in three drops the atoms and gives the vacuous form, so the list check in the
      // round-trip test has entries to filter out.
      return rng() % 3 == 0 ? "{:charge-sum {:sum :undetermined}}"
                            : fmt::format("{{:charge-sum {{:atoms [{}] :sum {}}}}}", atoms, rng() % 3);
    }
    case 13: return rng() % 2 ? "{:connected {}}" : fmt::format("{{:connected {{:atoms [{} {}]}}}}", a(), a());
    case 14: return "{:bond-order-sum {:bonds [:b1 {:atoms [1 2]}] :sum 3}}";
    default: return "{:aromatic-system-any-atom [:ar {:degree 3}]}";
  }
}

// Depth bounds the recursion: at zero a leaf is forced, and above that a leaf is still chosen one
// time in three. Starting from 4, a tree has at most four operators above a leaf, five levels in
// all.
std::string gen_tree(std::mt19937& rng, int depth) {
  if (depth == 0 || rng() % 3 == 0) return gen_leaf(rng);
  switch (rng() % 3) {
    case 0: return "{:not " + gen_tree(rng, depth - 1) + "}";
    default: {
      std::string out = rng() % 2 ? "{:and [" : "{:or [";
      // Zero children are allowed, so empty :and and :or junctions are generated as well.
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) out += (i ? " " : "") + gen_tree(rng, depth - 1);
      return out + "]}";
    }
  }
}

// The seed is fixed, so a failure comes back on the next run of the same build. The property is
// checked on the model side, as the text may change: {:atoms [1 0]} is written back as :b1.
TEST(ConstraintIr, IntoIrOfFromIrGivesTheConstraintBack) {
  const MoleculeContext ctx = sample_context();
  // With no names at all, from_ir has to write indices, which gives a second spelling of each
  // constraint that must resolve to the same ids.
  const MoleculeMetadata none;
  std::mt19937 rng(1637);
  for (int i = 0; i < 500; ++i) {
    ConstraintsDsl list;
    const int n = static_cast<int>(rng() % 5);
    std::string texts;
    for (int k = 0; k < n; ++k) {
      std::string text = gen_tree(rng, 4);
      texts += text + "\n";
      list.constraints.push_back(tree(text));
    }
    auto constraints = ConstraintsDsl::into_ir(std::move(list), ctx);
    // The streamed operands are evaluated only when the assertion fails, so error() is not called
    // on a successful result.
    ASSERT_TRUE(constraints.has_value()) << texts << constraints.error().message();
    for (const auto& c : *constraints) {
      for (const MoleculeMetadata* md : {&ctx.metadata(), &none}) {
        auto back = ConstraintDsl::into_ir(ConstraintDsl::from_ir(c, *md), ctx);
        ASSERT_TRUE(back.has_value()) << texts;
        EXPECT_EQ(*back, c) << texts;
      }
    }
    // Lists: the constraints that are not vacuous, in order.
    std::vector<vesk::ir::Constraint> kept;
    // Builds the expected list straight from is_vacuous, independently of from_ir, keeping the
    // original order.
    for (const auto& c : *constraints)
      if (!c.is_vacuous()) kept.push_back(c);
    auto back = ConstraintsDsl::into_ir(ConstraintsDsl::from_ir(*constraints, ctx.metadata()), ctx);
    ASSERT_TRUE(back.has_value()) << texts;
    EXPECT_EQ(back->entries(), kept) << texts;
  }
}

}  // namespace

namespace {

// A two-scope namespace as a reaction builds one: the continuation first,
// then the left-hand side; counts are the continuation's. Conversion sees
// only the interface.
class TwoScopes final : public Namespace {
 public:
  // Both contexts are held by reference and must outlive this object, so pass named contexts and
  // not temporaries.
  TwoScopes(const MoleculeContext& lhs, const MoleculeContext& added) : lhs_(lhs), added_(added) {}
  // The continuation numbers on from the left-hand side, so its count already includes those
  // entities; adding the two would count them twice. With six atoms plus n6 it reports 7.
  std::size_t count(vesk::ir::EntityKind f) const override { return added_.count(f); }
  // The added scope wins when both define a keyword, whatever kind of entity each one names.
  std::optional<vesk::ir::Entity> entity(std::string_view k) const override {
    if (auto e = added_.entity(k)) return e;
    return lhs_.entity(k);
  }
  // Shadowing here is per kind. If the added scope has c1 as a bond, asking for an atom c1 finds
  // nothing there and falls through to the left-hand side's atom.
  std::optional<vesk::ir::Entity> entity_of(vesk::ir::EntityKind f, std::string_view k) const override {
    if (auto e = added_.entity_of(f, k)) return e;
    return lhs_.entity_of(f, k);
  }
  bool contains_keyword(std::string_view k) const override {
    return added_.contains_keyword(k) || lhs_.contains_keyword(k);
  }
  // The added scope is asked first here as well, so a new bond between two atoms hides an older
  // one between the same pair. The other participant lookups below follow the same order.
  std::optional<BondId> find_bond_by_participants(AtomId a, AtomId b) const override {
    if (auto id = added_.find_bond_by_participants(a, b)) return id;
    return lhs_.find_bond_by_participants(a, b);
  }
  std::optional<vesk::NoncovalentBondId> find_noncovalent_bond_by_participants(AtomId a, AtomId b) const override {
    if (auto id = added_.find_noncovalent_bond_by_participants(a, b)) return id;
    return lhs_.find_noncovalent_bond_by_participants(a, b);
  }
  std::optional<vesk::DativeBondId> find_dative_bond_by_participants(std::span<const AtomId> d,
                                                                     AtomId a) const override {
    if (auto id = added_.find_dative_bond_by_participants(d, a)) return id;
    return lhs_.find_dative_bond_by_participants(d, a);
  }
  std::optional<vesk::AromaticSystemId> find_aromatic_system_by_participants(
      std::span<const AtomId> atoms) const override {
    if (auto id = added_.find_aromatic_system_by_participants(atoms)) return id;
    return lhs_.find_aromatic_system_by_participants(atoms);
  }
  std::optional<vesk::MulticenterBondId> find_multicenter_bond_by_participants(
      std::span<const AtomId> atoms) const override {
    if (auto id = added_.find_multicenter_bond_by_participants(atoms)) return id;
    return lhs_.find_multicenter_bond_by_participants(atoms);
  }
  std::optional<vesk::StereoAtomId> find_stereo_atom_by_participants(
      AtomId site, std::span<const StereoLigand> ligands) const override {
    if (auto id = added_.find_stereo_atom_by_participants(site, ligands)) return id;
    return lhs_.find_stereo_atom_by_participants(site, ligands);
  }
  std::optional<vesk::StereoBondId> find_stereo_bond_by_participants(
      BondId site, std::span<const StereoLigand> ligands) const override {
    if (auto id = added_.find_stereo_bond_by_participants(site, ligands)) return id;
    return lhs_.find_stereo_bond_by_participants(site, ligands);
  }
  // Unlike the lookups above, this one consults the left-hand side alone.
  const AtomDsl* atom_alias(std::string_view name) const override { return lhs_.atom_alias(name); }

 private:
  const MoleculeContext& lhs_;
  const MoleculeContext& added_;
};

TEST(ConstraintIr, ResolvesThroughAnyNamespace) {
  const MoleculeContext lhs = sample_context();
  MoleculeContext added = lhs.continuation();
  // Numbering continues after the six atoms of the left-hand side, so the first new atom is 6.
  ASSERT_EQ(*added.register_atom("n6"), AtomId(6));
  // The added scope names a bond :c1 too: an atom leaf still finds the lhs atom.
  ASSERT_EQ(*added.register_bond("c1", AtomId(6), AtomId(0)), BondId(2));
  // A second bond between atoms 0 and 1, which :b1 already joins, and without a keyword. It makes
  // the participant lookup ambiguous between the scopes, so the test can show which one wins.
  ASSERT_EQ(*added.register_bond(std::nullopt, AtomId(1), AtomId(0)), BondId(3));
  const TwoScopes names(lhs, added);
  // Registering in the continuation must leave the original context as it was, so atom 6 is still
  // unknown there.
  EXPECT_EQ(round("{:atom [6 {:valence 4}]}", lhs), "invalid atom ref: 6 (there are 6 atoms)");
  auto c = ConstraintDsl::into_ir(
      tree("{:and [{:atom [:n6 {:valence 4}]} {:atom [:c1 {:valence 1}]} {:bond [:c1 {:aromatic true}]}"
           " {:bond [{:atoms [0 1]} {:aromatic true}]} {:atom [7 {:valence 4}]}]}"),
      names);
  ASSERT_FALSE(c.has_value());
  // The four leaves before it resolve, so the error comes from the last one, and its total of 7
  // shows that the count includes the added atom.
  EXPECT_EQ(c.error().message(), "invalid atom ref: 7 (there are 7 atoms)");
  auto ok = ConstraintDsl::into_ir(
      tree("{:and [{:atom [:n6 {:valence 4}]} {:atom [:c1 {:valence 1}]} {:bond [:c1 {:aromatic true}]}"
           " {:bond [{:atoms [0 1]} {:aromatic true}]} {:bond [:b1 {:aromatic true}]}]}"),
      names);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // Empty metadata prints bare ids and so exposes what each ref resolved to: :c1 is atom 1 in one
  // leaf and bond 2 in another, {:atoms [0 1]} is the added bond 3, and :b1 still reaches bond 0.
  EXPECT_EQ(print(ConstraintDsl::from_ir(*ok, MoleculeMetadata())),
            "{:and [{:atom [6 {:valence 4}]} {:atom [1 {:valence 1}]} {:bond [2 {:aromatic true}]}"
            " {:bond [3 {:aromatic true}]} {:bond [0 {:aromatic true}]}]}");
}

}  // namespace
