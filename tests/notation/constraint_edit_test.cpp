// Constraint edits between their document form (positions in tables of
// distinct handles) and their batch form (slots of handle lists).

#include "vesk/notation/constraint_edit.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "vesk/base/stop.hpp"
#include "vesk/edn/all.hpp"

#include <expected>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace vesk::notation;
using vesk::AtomId;
using vesk::BondId;
using vesk::ir::AtomConstraintFamily;
using vesk::ir::AtomConstraintForm;
using vesk::ir::AtomHandle;
using vesk::ir::BondHandle;
using vesk::ir::Constraint;
using vesk::ir::ConstraintEdit;
using vesk::ir::EntityHandle;
using vesk::ir::EntityKind;
using vesk::ir::NumForm;

AtomConstraintForm Valence(std::int64_t v) { return AtomConstraintFamily::Valence{NumForm::lit(v)}; }
// Within an edit the id is a position in the handle list, not the id of an atom in a molecule. The
// valence tells leaves apart when they share a position.
Constraint AtomLeaf(std::uint32_t id, std::int64_t v = 4) { return Constraint::Atom{AtomId(id), Valence(v)}; }
// Id and New may carry the same number and still be different handles: an existing atom against
// one the edit creates.
AtomHandle Id(std::uint32_t i) { return AtomHandle::id(AtomId(i)); }
AtomHandle New(std::uint64_t i) { return AtomHandle::new_(i); }

// Sets the handle list directly, so it may contain repeats that interning would have merged.
ConstraintEdit AtomEdit(Constraint c, std::vector<AtomHandle> atoms) {
  ConstraintEdit e = ConstraintEdit::from(std::move(c));
  e.atom_handles = std::move(atoms);
  return e;
}

// The handles 3, new 3, 0, new 0 take positions 0 to 3 in that order, and asking again for a known
// handle returns its old position without growing the table.
TEST(ConstraintHandles, InterningKeepsFirstAppearanceAndTellsExistingFromNew) {
  ConstraintHandles h;
  EXPECT_EQ(h.atom(Id(3)), 0u);
  EXPECT_EQ(h.atom(Id(3)), 0u);
  EXPECT_EQ(h.atom(New(3)), 1u);
  EXPECT_EQ(h.atom(Id(0)), 2u);
  EXPECT_EQ(h.atom(New(0)), 3u);
  EXPECT_EQ(h.atom(New(3)), 1u);
  EXPECT_EQ(h.atoms, (std::vector{Id(3), New(3), Id(0), New(0)}));
  EXPECT_EQ(h.bond(BondHandle::id(BondId(3))), 0u);  // families are independent
  EXPECT_TRUE(h.bonds.size() == 1 && h.dative_bonds.empty() && h.stereo_bonds.empty());
}

// A lookup takes an entity kind and a position and wraps the handle in that kind. A position at or
// past the end of the table gives nullopt, which covers families whose table is empty.
TEST(ConstraintHandles, GetTagsTheFamilyAndStopsAtTheEnd) {
  ConstraintHandles h;
  h.atom(New(2));
  h.bond(BondHandle::id(BondId(9)));
  EXPECT_EQ(h.get(EntityKind::Atom, 0), std::optional(EntityHandle(New(2))));
  EXPECT_EQ(h.get(EntityKind::Bond, 0), std::optional(EntityHandle(BondHandle::id(BondId(9)))));
  EXPECT_EQ(h.get(EntityKind::Atom, 1), std::nullopt);
  EXPECT_EQ(h.get(EntityKind::StereoBond, 0), std::nullopt);
}

// Slots [7, New(0), 7] give the table [7, New(0)] and positions 0, 1, 0.
TEST(ConstraintEditDsl, FromEditInternsSlotsInSlotOrder) {
  const ConstraintEdit edit =
      AtomEdit(Constraint::and_({AtomLeaf(0, 1), AtomLeaf(1, 2), AtomLeaf(2, 3)}), {Id(7), New(0), Id(7)});
  const auto dsl = ConstraintEditDsl::from_edit(edit);
  EXPECT_EQ(dsl.handles.atoms, (std::vector{Id(7), New(0)}));
  EXPECT_EQ(dsl.constraint, Constraint::and_({AtomLeaf(0, 1), AtomLeaf(1, 2), AtomLeaf(0, 3)}));
  EXPECT_TRUE(dsl.handles.bonds.empty());
  // Back to slots: every reference names the handle its slot held.
  auto back = dsl.into_edit();
  // The slot list does not regain its former length: three slots come back as two, with the
  // repeated reference pointing at the shared handle. What is preserved is the handle behind each
  // reference.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->atom_handles, (std::vector{Id(7), New(0)}));
  EXPECT_EQ(back->constraint, Constraint::and_({AtomLeaf(0, 1), AtomLeaf(1, 2), AtomLeaf(0, 3)}));
}

TEST(ConstraintEditDsl, ExistingZeroAndNewZeroStayApart) {
  // Both handles have number 0, so a table keyed by number alone would merge them and point both
  // leaves at the same atom.
  const ConstraintEdit edit = AtomEdit(Constraint::or_({AtomLeaf(0), AtomLeaf(1)}), {Id(0), New(0)});
  const auto dsl = ConstraintEditDsl::from_edit(edit);
  EXPECT_EQ(dsl.handles.atoms, (std::vector{Id(0), New(0)}));
  EXPECT_EQ(dsl.constraint, edit.constraint);
}

TEST(ConstraintEditDsl, IntoEditReportsMissingHandles) {
  // The leaf refers to position 1 but the table gets a single handle, at position 0, so the
  // conversion has to fail with the position it could not find.
  ConstraintEditDsl dsl{AtomLeaf(1), {}};
  dsl.handles.atom(New(0));
  auto edit = dsl.into_edit();
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().message(), "missing handle for atom 1");
}

// Batch -> document -> batch names the same handle at every reference.
TEST(ConstraintEditDsl, RoundTripKeepsTheHandleOfEveryReference) {
  std::mt19937 rng(47);
  for (int round = 0; round < 200; ++round) {
    const std::size_t slots = 1 + rng() % 6;
    std::vector<AtomHandle> handles;
    // Up to six slots are filled from six possible handles, existing or new with numbers 0 to 2,
    // so repeats and equal numbers of both kinds come up often.
    for (std::size_t i = 0; i < slots; ++i) handles.push_back(rng() % 2 ? Id(rng() % 3) : New(rng() % 3));
    std::vector<Constraint> leaves;
    for (std::size_t i = 0; i < 1 + rng() % 5; ++i)
      leaves.push_back(AtomLeaf(static_cast<std::uint32_t>(rng() % slots), static_cast<std::int64_t>(rng() % 4)));
    // The callback maps each entity of the constraint to its handle. Leaf ids are drawn below
    // `slots`, so the index stays within the list.
    const auto batch = ConstraintEdit::new_(Constraint::and_(leaves), [&](const vesk::ir::Entity& e) {
      return std::optional(EntityHandle(handles[e.number()]));
    });
    ASSERT_TRUE(batch);
    const auto dsl = ConstraintEditDsl::from_edit(*batch);
    // The table holds distinct handles.
    for (std::size_t i = 0; i < dsl.handles.atoms.size(); ++i)
      for (std::size_t j = i + 1; j < dsl.handles.atoms.size(); ++j)
        EXPECT_FALSE(dsl.handles.atoms[i] == dsl.handles.atoms[j]);
    auto again = dsl.into_edit();
    ASSERT_TRUE(again);
    // Naming each handle by a distinct id, both edits give the same constraint.
    auto named = [](ConstraintEdit e) {
      // Resolves either kind of handle to an id. New handles are shifted by 1000, so existing 2
      // becomes 2 and new 2 becomes 1002; this keeps them apart as long as the numbers stay below
      // 1000. The error type is a placeholder, since no lookup fails.
      auto resolver = [](const auto& h) -> std::expected<typename std::remove_cvref_t<decltype(h)>::IdType, int> {
        using IdT = typename std::remove_cvref_t<decltype(h)>::IdType;
        const bool fresh = h.kind() == std::remove_cvref_t<decltype(h)>::Kind::New;
        return IdT(static_cast<std::uint32_t>(h.number() + (fresh ? 1000 : 0)));
      };
      return *std::move(e).resolve<int>(resolver);
    };
    // Compared after resolution because the two edits may number their slots differently while
    // naming the same handles.
    EXPECT_EQ(named(*again), named(*batch));
    // The table is already distinct and in order of first appearance, so a second conversion must
    // change nothing.
    EXPECT_EQ(ConstraintEditDsl::from_edit(*again), dsl);
  }
}

// --- The notation ------------------------------------------------------------

vesk::edn::Edn Read(std::string_view text) {
  auto v = vesk::edn::read_string(text);
  EXPECT_TRUE(v) << text;
  // The failed EXPECT above has recorded the problem; the empty value lets the caller carry on, as
  // an ASSERT cannot be used in a function that returns a value.
  return v ? std::move(*v) : vesk::edn::Edn();
}

std::string Text(const vesk::edn::Edn& v) { return *vesk::edn::to_text(v); }

// The written text of the tree read, or the error.
std::string Trip(std::string_view text) {
  // Reads into the document form and writes it straight back, without going through the batch
  // form, so a failing row points at the reader or the writer.
  auto dsl = ConstraintEditDsl::from_edn(Read(text));
  if (!dsl) return "error: " + dsl.error().message();
  return Text(dsl->to_edn());
}

struct TripCase {
  const char* text;
  const char* expected;  // the written text, or "error: ..."
};

TEST(ConstraintEditNotation, ReadsAndWritesTrees) {
  // Besides the plain round trips, the rows show where the notation is lenient. Key namespaces are
  // dropped, and the atoms of a molecule-wide leaf may be given as a list and are written as a
  // vector. :and, pairs and relational handle lists insist on vectors. An absent :atoms differs
  // from an empty one, and both are written as they were read.
  const TripCase cases[] = {
      {"{:and []}", "{:and []}"},
      {"{:or []}", "{:or []}"},
      {"{:not {:not {:atom [1 {:valence 4}]}}}", "{:not {:not {:atom [1 {:valence 4}]}}}"},
      {"{:atom [{:new 0} {:valence 4}]}", "{:atom [{:new 0} {:valence 4}]}"},
      {"{:x/atom [1 {:valence 4}]}", "{:atom [1 {:valence 4}]}"},
      {"{:and [{:atom [3 {:valence 4}]} {:atom [3 {:degree 2}]} {:atom [{:new 3} {:degree 1}]}]}",
       "{:and [{:atom [3 {:valence 4}]} {:atom [3 {:degree 2}]} {:atom [{:new 3} {:degree 1}]}]}"},
      {"{:noncovalent-bond [0 {:intramolecular true}]}", "{:noncovalent-bond [0 {:intramolecular true}]}"},
      {"{:noncovalent-bond [0 {:intramolecular :undetermined}]}",
       "{:noncovalent-bond [0 {:intramolecular :undetermined}]}"},
      {"{:stereo-atom [{:new 1} [:tetrahedral {:stereogenicity {:relation :stereogenic}}]]}",
       "{:stereo-atom [{:new 1} [:tetrahedral {:stereogenicity {:relation :stereogenic}}]]}"},
      {"{:stereo-bond [1 [:cis-trans {:fluxionality {:active false :permutation []}}]]}",
       "{:stereo-bond [1 [:cis-trans {:fluxionality {:active false :permutation []}}]]}"},
      // A stereo leaf reports its constraint's error before its handle's.
      {"{:stereo-atom [-1 [:tetrahedral {:chirality 1}]]}", "error: unknown stereo constraint keyword :chirality"},
      {"{:atom [-1 {:bogus 1}]}", "error: value '-1' out of range for u32 at <root>"},
      // Molecule-wide leaves.
      {"{:connected {}}", "{:connected {}}"},
      {"{:connected {:atoms []}}", "{:connected {:atoms []}}"},
      {"{:charge-sum {:atoms [0 {:new 1} 0] :sum 0}}", "{:charge-sum {:atoms [0 {:new 1} 0] :sum 0}}"},
      {"{:charge-sum {:atoms (0 1) :sum 0}}", "{:charge-sum {:atoms [0 1] :sum 0}}"},
      {"{:charge-sum {:sum 0 \"x\" 1}}", "{:charge-sum {:sum 0}}"},
      {"{:bond-order-sum {:bonds [2] :sum 4}}", "{:bond-order-sum {:bonds [2] :sum 4}}"},
      {"{:unpaired-electron-coupling {:atoms [1 2] :unpaired-electrons {:count 2 :multiplicity 3}}}",
       "{:unpaired-electron-coupling {:atoms [1 2] :unpaired-electrons {:count 2 :multiplicity 3}}}"},
      // Relational leaves.
      {"{:dative-bond-donors [0 []]}", "{:dative-bond-donors [0 []]}"},
      {"{:dative-bond-donor [{:new 2} 7]}", "{:dative-bond-donor [{:new 2} 7]}"},
      {"{:aromatic-system-atoms [{:new 0} [1 2 1]]}", "{:aromatic-system-atoms [{:new 0} [1 2 1]]}"},
      {"{:noncovalent-bond-ends [0 [1 2]]}", "{:noncovalent-bond-ends [0 [1 2]]}"},
      {"{:noncovalent-bond-ends-satisfy [0 [{:valence 1} {:degree 2}]]}",
       "{:noncovalent-bond-ends-satisfy [0 [{:valence 1} {:degree 2}]]}"},
      {"{:stereo-bond-site [0 4]}", "{:stereo-bond-site [0 4]}"},
      {"{:stereo-atom-any-ligand [1 {:degree 1}]}", "{:stereo-atom-any-ligand [1 {:degree 1}]}"},
      // Errors.
      {"{:atom [1 2 3]}", "error: atom: expected 2 elements, got 3"},
      {"{:atom [1 {:valence 4}] :bond [2 {}]}", "error: constraint must have exactly one key, got 2"},
      {"{}", "error: constraint must have exactly one key, got 0"},
      {"{:Atom [1 {:valence 4}]}", "error: unknown field 'Atom' at constraint edit"},
      {"{\"atom\" [1 {:valence 4}]}", "error: type mismatch at constraint: expected keyword key, got string"},
      {"[1]", "error: type mismatch at constraint: expected single-key map, got vector"},
      {"{:and ({:atom [1 {:valence 4}]})}", "error: type mismatch at <root>: expected vector of constraints, got list"},
      {"{:atom (1 {:valence 4})}", "error: type mismatch at atom: expected 2-element vector, got list"},
      {"{:noncovalent-bond-ends [0 [1 2 3]]}", "error: noncovalent-bond-ends: expected 2 elements, got 3"},
      {"{:noncovalent-bond-ends [0 5]}",
       "error: type mismatch at noncovalent-bond-ends: expected 2-element vector, got int"},
      {"{:stereo-atom-ligands [0 (1 2)]}",
       "error: type mismatch at stereo-atom-ligands: expected vector of edit handles, got list"},
      {"{:stereo-atom-sitex [0 1]}", "error: unknown field 'stereo-atom-sitex' at constraint edit"},
      {"{:zz [0 1]}", "error: unknown field 'zz' at constraint edit"},
      {"{:charge-sum {:atoms [0]}}", "error: missing required field 'sum' at <root>"},
      {"{:bond-order-sum {:atoms [0] :sum 2}}", "error: unknown field 'atoms' at <root>"},
      {"{:connected {:sum 1}}", "error: unknown field 'sum' at <root>"},
      {"{:unpaired-electron-coupling {:atoms [1 2]}}",
       "error: missing required field 'unpaired-electrons' at unpaired-electron-coupling"},
      {"{:charge-sum [0 1]}", "error: type mismatch at molecule constraint: expected map, got vector"},
      {"{:charge-sum {:atoms 1 :sum 0}}", "error: type mismatch at <root>: expected vector, got int"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trip(c.text), c.expected) << c.text;
}

// Every relational key reads its own variant, interns its entity in the
// entity's family and its operand handles as atoms (bonds for the two bond
// operands), and writes back as read.
TEST(ConstraintEditNotation, EveryRelationalKeyReadsItsVariant) {
  // The operand texts are shared by pointer, because the checks below recognise the bond and
  // predicate rows by address. A row that spelled the same text as its own literal could be
  // classed wrongly.
  const char* atoms = "[1 {:new 0} 1]";
  const char* atom = "2";
  const char* bond = "3";
  const char* predicate = "{:valence 4}";
  // Row order matters: row i must describe alternative i of the relational variant, because the
  // loop compares the variant index with i.
  const struct {
    const char* key;
    const char* operand;
    EntityKind family;
  } rows[] = {
      {"dative-bond-donors", atoms, EntityKind::DativeBond},
      {"dative-bond-donor", atom, EntityKind::DativeBond},
      {"dative-bond-contains-all-donors", atoms, EntityKind::DativeBond},
      {"dative-bond-all-donors", predicate, EntityKind::DativeBond},
      {"dative-bond-any-donor", predicate, EntityKind::DativeBond},
      {"dative-bond-acceptor", atom, EntityKind::DativeBond},
      {"dative-bond-acceptor-satisfies", predicate, EntityKind::DativeBond},
      {"dative-bond-parallels", bond, EntityKind::DativeBond},
      {"aromatic-system-atoms", atoms, EntityKind::AromaticSystem},
      {"aromatic-system-contains", atom, EntityKind::AromaticSystem},
      {"aromatic-system-contains-all", atoms, EntityKind::AromaticSystem},
      {"aromatic-system-all-atoms", predicate, EntityKind::AromaticSystem},
      {"aromatic-system-any-atom", predicate, EntityKind::AromaticSystem},
      {"multicenter-bond-atoms", atoms, EntityKind::MulticenterBond},
      {"multicenter-bond-contains", atom, EntityKind::MulticenterBond},
      {"multicenter-bond-contains-all", atoms, EntityKind::MulticenterBond},
      {"multicenter-bond-all-atoms", predicate, EntityKind::MulticenterBond},
      {"multicenter-bond-any-atom", predicate, EntityKind::MulticenterBond},
      {"noncovalent-bond-ends", "[1 {:new 0}]", EntityKind::NoncovalentBond},
      {"noncovalent-bond-contains", atom, EntityKind::NoncovalentBond},
      {"noncovalent-bond-ends-satisfy", "[{:valence 1} {:degree 2}]", EntityKind::NoncovalentBond},
      {"stereo-atom-site", atom, EntityKind::StereoAtom},
      {"stereo-atom-contains", atom, EntityKind::StereoAtom},
      {"stereo-atom-ligands", atoms, EntityKind::StereoAtom},
      {"stereo-atom-all-ligands", predicate, EntityKind::StereoAtom},
      {"stereo-atom-any-ligand", predicate, EntityKind::StereoAtom},
      {"stereo-bond-site", bond, EntityKind::StereoBond},
      {"stereo-bond-contains", atom, EntityKind::StereoBond},
      {"stereo-bond-ligands", atoms, EntityKind::StereoBond},
      {"stereo-bond-all-ligands", predicate, EntityKind::StereoBond},
      {"stereo-bond-any-ligand", predicate, EntityKind::StereoBond},
  };
  // Adding an alternative to the variant breaks the build here until it gets a row, so no
  // relational key can go untested.
  static_assert(std::size(rows) == std::variant_size_v<vesk::ir::RelationalConstraint::Node>);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    // The entity is new 5, a number used by none of the operands, so the text compared at the end
    // shows whether entity and operand were swapped.
    const std::string text = std::string("{:") + row.key + " [{:new 5} " + row.operand + "]}";
    auto dsl = ConstraintEditDsl::from_edn(Read(text));
    ASSERT_TRUE(dsl) << text << ": " << dsl.error().message();
    const auto* rel = dsl->constraint.get_if<Constraint::Relational>();
    ASSERT_TRUE(rel) << text;
    EXPECT_EQ(rel->constraint.node().index(), i) << text;
    // Exactly one handle must land in the entity's own family. None of the rows has Atom or Bond
    // as its family, so the entity cannot disturb the operand counts checked next.
    EXPECT_TRUE(dsl->handles.get(row.family, 0).has_value()) << text;
    EXPECT_FALSE(dsl->handles.get(row.family, 1).has_value()) << text;
    const bool bond_operand = row.operand == bond;
    // Atom operands are those that are neither the bond text, the shared predicate nor a pair of
    // predicates. The pair starts with "[{", which the second character reveals; for the
    // one-character text "2" that character is the terminating null.
    const bool atom_operand = !bond_operand && row.operand != predicate && row.operand[1] != '{';
    EXPECT_EQ(dsl->handles.bonds.size(), bond_operand ? 1u : 0u) << text;
    EXPECT_EQ(dsl->handles.atoms.empty(), !atom_operand) << text;
    EXPECT_EQ(Text(dsl->to_edn()), text);
  }
}

// Equal handles share a position even across separate leaves, and each family numbers its own. In
// the aromatic-system case the entity is position 0 of its table while atoms 1 and 2 take 0 and 1
// of theirs.
TEST(ConstraintEditNotation, InternsInOrderOfFirstAppearance) {
  auto dsl = ConstraintEditDsl::from_edn(Read("{:and [{:atom [3 {:valence 4}]} {:atom [3 {:degree 2}]}]}"));
  ASSERT_TRUE(dsl);
  EXPECT_EQ(dsl->handles.atoms, (std::vector{Id(3)}));
  dsl = ConstraintEditDsl::from_edn(Read("{:aromatic-system-atoms [{:new 0} [1 2 1]]}"));
  ASSERT_TRUE(dsl);
  EXPECT_EQ(dsl->handles.aromatic_systems, (std::vector{vesk::ir::AromaticSystemHandle::new_(0)}));
  EXPECT_EQ(dsl->handles.atoms, (std::vector{Id(1), Id(2)}));
  // A stereo bond's site is a bond; a stereo atom's site an atom.
  dsl = ConstraintEditDsl::from_edn(Read("{:stereo-bond-site [0 4]}"));
  ASSERT_TRUE(dsl);
  EXPECT_EQ(dsl->handles.bonds, (std::vector{BondHandle::id(BondId(4))}));
  EXPECT_TRUE(dsl->handles.atoms.empty());
  dsl = ConstraintEditDsl::from_edn(Read("{:stereo-atom-site [0 4]}"));
  ASSERT_TRUE(dsl);
  EXPECT_EQ(dsl->handles.atoms, (std::vector{Id(4)}));
  dsl = ConstraintEditDsl::from_edn(Read("{:charge-sum {:atoms [0 {:new 1} 0] :sum 0}}"));
  ASSERT_TRUE(dsl);
  EXPECT_EQ(dsl->handles.atoms, (std::vector{Id(0), New(1)}));
}

TEST(ConstraintEditNotation, AtomIdsAreWrittenAsTheirHandles) {
  // Ids index the handle table: 0, 1, 0 over [7, new 0] is written as 7, new 0, 7.
  EXPECT_EQ(Text(edit::render_atom_ids({AtomId(0), AtomId(1), AtomId(0)}, {Id(7), New(0)})), "[7 {:new 0} 7]");
  EXPECT_EQ(Text(edit::render_atom_ids({}, {})), "[]");
  // Position 2 lies past a table of two handles. That is a broken precondition of the caller, so
  // it raises Stop instead of returning an error.
  EXPECT_THROW((void)edit::render_atom_ids({AtomId(2)}, {Id(7), New(0)}), vesk::Stop);
}

TEST(ConstraintEditNotation, CombinatorsWrapTheirWrittenChildren) {
  // The children are values already written; the function only places them, in the order given, in
  // a vector under the named key.
  EXPECT_EQ(Text(edit::combinator_edn("and", {})), "{:and []}");
  EXPECT_EQ(Text(edit::combinator_edn("or", {Read("{:not {:atom [1 {:valence 4}]}}"), Read("{:connected {}}")})),
            "{:or [{:not {:atom [1 {:valence 4}]}} {:connected {}}]}");
}

// A payload read from text, turned into the batch form and written again,
// names every handle it named.
TEST(ConstraintEditNotation, TextThroughBatchFormIsUnchanged) {
  // The texts are already in the form the writer produces, so plain string equality is enough. In
  // the first one, atom 7 appears twice around new 0, so its references use positions 0, 1, 0.
  for (const char* text : {"{:or [{:atom [7 {:valence 4}]} {:atom [{:new 0} {:degree 1}]} {:atom [7 {:degree 2}]}]}",
                           "{:and [{:charge-sum {:atoms [0 {:new 1} 0] :sum 0}} {:dative-bond-donor [{:new 2} 7]}]}"}) {
    auto dsl = ConstraintEditDsl::from_edn(Read(text));
    ASSERT_TRUE(dsl);
    auto edit = dsl->into_edit();
    ASSERT_TRUE(edit);
    EXPECT_EQ(Text(ConstraintEditDsl::from_edit(*edit).to_edn()), text);
  }
}

// The distinct handles of `slots` in order of first appearance, and the
// position of each slot among them: interning by a plain scan.
std::pair<std::vector<AtomHandle>, std::vector<std::uint32_t>> ScanInterned(const std::vector<AtomHandle>& slots) {
  std::vector<AtomHandle> table;
  std::vector<std::uint32_t> positions;
  for (const auto& h : slots) {
    std::size_t p = 0;
    while (p < table.size() && !(table[p] == h)) ++p;
    // Reaching the end means the handle was not found. It is appended at index p, so the position
    // recorded next is right in both cases.
    if (p == table.size()) table.push_back(h);
    positions.push_back(static_cast<std::uint32_t>(p));
  }
  return {table, positions};
}

std::string HandleText(const AtomHandle& h) {
  // Has to match the notation: a bare number for an existing atom, a {:new n} map for a new one.
  return h.kind() == AtomHandle::Kind::New ? "{:new " + std::to_string(h.number()) + "}" : std::to_string(h.number());
}

// Long lists of handles, many repeated, existing and new ones sharing their
// numbers: reading, the batch form and writing give the positions and the
// table of a plain scan.
TEST(ConstraintEditNotation, LongHandleListsInternLikeAScan) {
  std::mt19937 rng(4747);
  for (int round = 0; round < 60; ++round) {
    // The length runs from 0 to 299, so an empty list can occur too. The pool has at most 120
    // numbers, each usable as existing or new, so long lists contain many repeats and a table of
    // up to 240 handles.
    const std::size_t n = rng() % 300;
    const std::uint32_t pool = 1 + rng() % 120;
    std::vector<AtomHandle> slots;
    std::string text = "{:charge-sum {:atoms [";
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t k = static_cast<std::uint32_t>(rng() % pool);
      slots.push_back(rng() % 2 ? Id(k) : New(k));
      text += HandleText(slots.back()) + " ";
    }
    text += "] :sum 0}}";
    // The expected table and positions come from the plain scan, which shares no code with the
    // interning under test.
    const auto [table, positions] = ScanInterned(slots);
    std::vector<AtomId> ids;
    for (auto p : positions) ids.push_back(AtomId(p));

    auto dsl = ConstraintEditDsl::from_edn(Read(text));
    ASSERT_TRUE(dsl);
    EXPECT_EQ(dsl->handles.atoms, table);
    const auto* charge = std::get_if<vesk::ir::MoleculeConstraint::ChargeSum>(
        &dsl->constraint.get_if<Constraint::Molecule>()->constraint.node());
    // The atom list is optional, and the text spells out the brackets even for n = 0, so it must
    // be present though possibly empty.
    ASSERT_TRUE(charge && charge->atoms);
    EXPECT_EQ(*charge->atoms, ids);

    // The batch form with the slots as they were written (repeats kept)
    // comes back to the same table and positions.
    ConstraintEdit batch = ConstraintEdit::from(Constraint::and_({}));
    std::vector<Constraint> leaves;
    // One leaf per slot, leaf i naming slot i. Repeated handles thus keep separate slots until
    // from_edit merges them.
    for (std::size_t i = 0; i < n; ++i) leaves.push_back(AtomLeaf(static_cast<std::uint32_t>(i)));
    batch.constraint = Constraint::and_(std::move(leaves));
    batch.atom_handles = slots;
    const auto back = ConstraintEditDsl::from_edit(batch);
    EXPECT_EQ(back.handles.atoms, table);
    std::vector<Constraint> expected;
    for (auto p : positions) expected.push_back(AtomLeaf(p));
    // Each leaf must now carry the position of its handle in the merged table in place of its
    // former slot number.
    EXPECT_EQ(back.constraint, Constraint::and_(std::move(expected)));
  }
  // A table filled by an earlier read keeps its positions in the next one.
  ConstraintHandles handles;
  std::string first = "{:connected {:atoms [";
  for (int i = 0; i < 40; ++i) first += std::to_string(i) + " ";
  // Fills the table with atoms 0 to 39 at positions 0 to 39. The same table is passed to the
  // second read, which must find these entries and not start afresh.
  ASSERT_TRUE(edit::parse_constraint(Read(first + "]}}"), handles));
  auto again = edit::parse_constraint(Read("{:connected {:atoms [39 {:new 39} 0 40]}}"), handles);
  ASSERT_TRUE(again);
  const auto* connected =
      std::get_if<vesk::ir::MoleculeConstraint::Connected>(&again->get_if<Constraint::Molecule>()->constraint.node());
  ASSERT_TRUE(connected && connected->atoms);
  // Existing 39 and 0 keep their positions, new 39 is a different handle and is appended at 40,
  // and atom 40 follows at 41, which makes 42 entries in all.
  EXPECT_EQ(*connected->atoms, (std::vector{AtomId(39), AtomId(40), AtomId(0), AtomId(41)}));
  EXPECT_EQ(handles.atoms.size(), 42u);
}

// Program-built trees deeper than the nesting limit are refused, never
// overflowing the stack.
TEST(ConstraintEditNotation, DeepTreesAreRefused) {
  using vesk::edn::Edn;
  Edn tree = Read("{:atom [0 {:valence 4}]}");
  // Built by wrapping the previous tree in a {:not ...} map on each pass, moving it so that no
  // level is copied. Going through text would test the text reader's limit instead of this one.
  for (int i = 0; i < 100000; ++i) {
    auto map = vesk::edn::EdnMap::with_capacity(1);
    map.insert(Edn::keyword("not"), std::move(tree));
    tree = Edn(std::move(map));
  }
  auto dsl = ConstraintEditDsl::from_edn(tree);
  ASSERT_FALSE(dsl);
  EXPECT_EQ(dsl.error().message(), "recursion limit exceeded");
}

// The deepest tree the model builds is written on a 256 KiB thread, far too
// small for one frame per level; the text is too deep to read back.
TEST(ConstraintEditNotation, DeepTreesAreWrittenOnASmallStack) {
  // Carries the results out of the thread, so the expectations run afterwards on the test's own
  // thread.
  struct Run {
    std::size_t nots = 0;
    std::string leaf;
    std::string reread;
  } run;
  // The unary plus turns the captureless lambda into a plain function pointer, the form
  // pthread_create takes; the results travel through the void pointer.
  auto body = +[](void* p) -> void* {
    auto& r = *static_cast<Run*>(p);
    ConstraintEditDsl dsl = ConstraintEditDsl::from_edn(Read("{:atom [7 {:valence 4}]}")).value();
    // Starts at 1 because the leaf is itself one level, so max_constraint_depth - 1 negations
    // bring the tree exactly to the limit.
    for (std::uint32_t i = 1; i < vesk::ir::max_constraint_depth; ++i)
      dsl.constraint = Constraint::not_(std::move(dsl.constraint));
    const vesk::edn::Edn written = dsl.to_edn();
    const vesk::edn::Edn* e = &written;
    // Walks down with a loop and a pointer into `written`, so the check needs no stack per level
    // either. It stops at the first map whose key is not :not, which is the leaf.
    while (const auto* map = e->get_if<vesk::edn::EdnMap>()) {
      const auto& [key, value] = map->entries().front();
      if (key != vesk::edn::Edn::keyword("not")) break;
      ++r.nots;
      e = &value;
    }
    // Only the leaf is turned into text; the levels above it have been counted.
    r.leaf = Text(*e);
    r.reread = ConstraintEditDsl::from_edn(written).error().message();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Must be set before the thread is created, as the attributes are applied at creation. 256 *
  // 1024 is 262144 bytes for the whole stack.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  // `run` lives in this function's frame, so the thread has to finish before it is read or goes
  // out of scope; joining also makes the thread's writes visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.nots, vesk::ir::max_constraint_depth - 1);
  EXPECT_EQ(run.leaf, "{:atom [7 {:valence 4}]}");
  // The written tree holds map and vector levels for the reader to descend, and it meets the same
  // recursion limit as the program-built trees above.
  EXPECT_EQ(run.reread, "recursion limit exceeded");
}

}  // namespace
