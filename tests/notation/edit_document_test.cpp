// Edit documents: handles, the frame, the payloads of every entity family and
// the pair rules of modify edits.

#include "vesk/notation/edit_document.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "edit_document_test_util.hpp"
#include "vesk/edn/all.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::FromEdn;
using vesk::edn::read_string;
using vesk::graph::StereoLigandKind;
using vesk::ir::AtomHandle;
using vesk::ir::BondHandle;

// One row of a message table: the EDN text to read and the result it must give, where "ok" means
// the read succeeded. The tables hold whole messages, except that MalformedPayloads also accepts a
// bare grammar name ending in a colon and a space, which is then matched as a prefix.
struct Case {
  const char* text;
  // Error text as the helper in use returns it. The tables run through doc hold it without the
  // "EDN parse: " prefix and without the trailing place, so changing the length of an input text
  // does not disturb them.
  const char* expected;
};

// The place an edit's failure ends with: " (the {part} starts at byte n)"
// or " (another key at byte n)".
const std::regex kPlace(R"( \((the (edit|key|value|payload) starts|another key) at byte [0-9]+\)$)");

// The document's error without its "EDN parse: " prefix (which every
// failure must carry), with its place.
std::string doc_placed(std::string_view text) {
  // The checks below are non-fatal, so a row with a wrong error kind or prefix is reported and the
  // rest of its table still runs.
  auto d = EditsDsl::from_str(text);
  if (d) return "ok";
  const std::string m = d.error().message();
  EXPECT_EQ(d.error().kind(), ParseError::Kind::EdnParse) << text;
  EXPECT_TRUE(m.starts_with("EDN parse: ")) << m;
  // The prefix is 11 characters long, counting its trailing space. A message that lacks it is
  // returned whole, so the caller's comparison shows the real text instead of one cut at the wrong
  // point.
  return m.starts_with("EDN parse: ") ? m.substr(11) : m;
}

// "ok", or the document's error without its prefix and its place (which
// every failure of an edit map must carry).
std::string doc(std::string_view text) {
  // Builds on doc_placed, so the kind and prefix checks have already run by the time the place is
  // cut off. Tables that care only about wording use this function; FailuresSayWhere uses
  // doc_placed to check the place itself.
  std::string m = doc_placed(text);
  if (m == "ok") return m;
  std::smatch place;
  // A message with no matching place comes back unchanged, as for a text that is not a vector at
  // all. The pattern is anchored at the end, so only a final place is removed and earlier
  // parentheses in the message stay.
  if (!std::regex_search(m, place, kPlace)) return m;
  // The match holds iterators into m, so m must stay alive and unmodified until the position has
  // been read. Everything before the match is kept; the pattern starts with the space before the
  // parenthesis, so no trailing blank is left.
  return m.substr(0, static_cast<std::size_t>(place.position(0)));
}

// Reads a literal that the test itself expects to be well-formed EDN. Unreadable text is recorded
// as a failure and a default Edn is returned, which avoids dereferencing an empty result.
Edn edn(std::string_view text) {
  auto v = read_string(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Edn();
}

// Makes a handle for an atom that already exists. Atoms created by an edit are written with
// AtomHandle::new_ instead, and the two forms read from different EDN: 3 for the former, {:new 3}
// for the latter.
AtomHandle atom(std::uint32_t id) { return AtomHandle::id(vesk::AtomId(id)); }

// A handle is either a bare non-negative integer or a map with the single key :new. This test pins
// the limits of both forms, the messages for everything else, and the way back to EDN.
TEST(EditHandle, ReadsExistingIdsAndNewOrdinals) {
  // The two forms have different number types: a bare id must fit u32, so 4294967295 passes and
  // 4294967296 fails, while a negative ordinal is refused as a usize. Keys are strict here: a
  // string key is an error, and :x/new does not count as :new, although the edit and op keys of a
  // document ignore their namespace.
  const Case cases[] = {
      {"7", "ok"},
      {"0", "ok"},
      {"4294967295", "ok"},
      {"{:new 2}", "ok"},
      {"-1", "value '-1' out of range for u32 at <root>"},
      {"4294967296", "value '4294967296' out of range for u32 at <root>"},
      {"{}", "missing required field 'new' at <root>"},
      {"{:new 0 :x 1}", "unknown field 'x' at <root>"},
      {"{:new 0 \"x\" 1}", "edit handle map keys must be keywords"},
      {"{:new -1}", "value '-1' out of range for usize at <root>"},
      {"{:new :a}", "type mismatch at <root>: expected int, got keyword"},
      {"{:x/new 0}", "missing required field 'new' at <root>"},
      {"\"a\"", "type mismatch at <root>: expected edit handle (non-negative integer or {:new n} map), got string"},
      {"[1]", "type mismatch at <root>: expected edit handle (non-negative integer or {:new n} map), got vector"},
  };
  for (const auto& c : cases) {
    auto h = EditHandleDsl::from_edn(edn(c.text));
    // The conditional matters because error() may be read only when the result holds no value.
    // Accepted and refused rows can therefore share one table.
    EXPECT_EQ(h ? std::string("ok") : h.error().message(), c.expected) << c.text;
  }
  // The table shows only that the largest id is accepted; this line shows that it is stored as an
  // existing id with its value intact.
  EXPECT_EQ(*EditHandleDsl::from_edn(edn("4294967295")), EditHandleDsl{EditHandleDsl::Existing{4294967295u}});
  EXPECT_EQ(*FromEdn<AtomHandle>::from_edn(edn("7")), atom(7));
  // The typed handles share the same reader, so a stereo-bond handle accepts the :new map just as
  // an atom handle does.
  EXPECT_EQ(*FromEdn<vesk::ir::StereoBondHandle>::from_edn(edn("{:new 2}")), vesk::ir::StereoBondHandle::new_(2));
  // Writing must give back the form that was read: an ordinal becomes a :new map and an existing
  // id a plain integer. If both were written as integers, new atom 3 and existing atom 3 could not
  // be told apart.
  EXPECT_EQ(vesk::edn::to_edn(AtomHandle::new_(3)), edn("{:new 3}"));
  EXPECT_EQ(vesk::edn::to_edn(atom(3)), edn("3"));
}

// Pairs go through the generic fixed-length array reader, with the handle reader applied to each
// element. The same length message appears again for the :atoms of a noncovalent bond.
TEST(EditHandle, PairsOfAtomHandles) {
  using Pair = std::array<AtomHandle, 2>;
  // The two elements are read independently, so one pair may join an existing atom to a new one,
  // and the written order is kept.
  EXPECT_EQ(*FromEdn<Pair>::from_edn(edn("[3 {:new 0}]")), (Pair{atom(3), AtomHandle::new_(0)}));
  // A list is accepted in place of a vector here. That tolerance belongs to handle sequences; the
  // document itself and a :modify payload must be real vectors.
  EXPECT_EQ(*FromEdn<Pair>::from_edn(edn("(3 1)")), (Pair{atom(3), atom(1)}));
  // Too few and too many elements are both refused, never padded or cut. An element of the wrong
  // type fails with the handle reader's own message, not one about the array.
  const Case cases[] = {
      {"[1 2 3]", "value '3' out of range for fixed-length array at <root>"},
      {"[1]", "value '1' out of range for fixed-length array at <root>"},
      {"{}", "type mismatch at <root>: expected vector, got map"},
      {"1", "type mismatch at <root>: expected vector, got int"},
      {"[1 \"a\"]", "type mismatch at <root>: expected edit handle (non-negative integer or {:new n} map), got string"},
  };
  // error() is read without testing for success, which holds because every row of this table is
  // refused. A row that is accepted would need the conditional form used in the handle test above.
  for (const auto& c : cases) EXPECT_EQ(FromEdn<Pair>::from_edn(edn(c.text)).error().message(), c.expected) << c.text;
}

// Covers what surrounds a payload: the outer vector, the single-key edit map, and the single-key
// op map inside it. Payload contents appear only where they show how reading goes on past the
// frame.
TEST(EditDocument, FrameMessages) {
  // Atoms and bonds take :remove under their singular key, but the other families split their ops:
  // :dative-bond refuses :remove and :dative-bonds refuses :add. Edits are read in document order,
  // so the row with a bad second edit and an unknown third one reports the second. In the
  // :topology payload an unknown keyword key is an error while a string key is ignored.
  const Case cases[] = {
      {"[]", "ok"},
      // A text for another reader names it; one that is no vector says what
      // an edit document is.
      {"{}",
       "type mismatch at <root>: expected vector of edits, got map (the text reads as a molecule document: "
       "Molecule.parse reads it)"},
      {"{:lhs {:atoms [\"C\"]} :deltas []}",
       "type mismatch at <root>: expected vector of edits, got map (the text reads as a reaction document: "
       "Reaction.parse reads it)"},
      {"CC>>CO",
       "type mismatch at <root>: expected vector of edits, got symbol (the text reads as reaction SMILES: "
       "Reaction.from_reaction_smiles reads it)"},
      {"()",
       "type mismatch at <root>: expected vector of edits, got list (an edit document is a vector, "
       "[{:atom {:add ...}} ...])"},
      {"\"x\"",
       "type mismatch at <root>: expected vector of edits, got string (an edit document is a vector, "
       "[{:atom {:add ...}} ...])"},
      {"[1]", "type mismatch at edit: expected single-key map, got int"},
      {"[{:atoms {:add \"C\"}}]", "unknown edit :atoms"},
      {"[{:atom {:add \"C\"} :bond {:remove 0}}]", "edit must have exactly one key, got 2"},
      {"[{}]", "edit must have exactly one key, got 0"},
      {"[{\"atom\" {:add \"C\"}}]", "type mismatch at edit: expected keyword key, got string"},
      {"[{:x/atom {:add \"C\"}}]", "ok"},
      {"[{:atom {:x/add \"C\"}}]", "ok"},
      {"[{:atom 1}]", "type mismatch at atom edit: expected single-key map, got int"},
      {"[{:dative-bonds {}}]", "dative-bonds edit must have exactly one key, got 0"},
      {"[{:topology {\"remove\" 1}}]", "type mismatch at topology edit: expected keyword key, got string"},
      {"[{:atom {:frob 1}}]", "unknown atom edit op :frob"},
      {"[{:bond {:frob 1}}]", "unknown bond edit op :frob"},
      {"[{:dative-bond {:remove 0}}]", "unknown dative-bond edit op :remove"},
      {"[{:dative-bonds {:add []}}]", "unknown dative-bonds edit op :add"},
      {"[{:stereo-atom {:remove 0}}]", "unknown stereo-atom edit op :remove"},
      {"[{:stereo-atoms {:modify 0}}]", "unknown stereo-atoms edit op :modify"},
      {"[{:stereo-bond {:x 0}}]", "unknown stereo-bond edit op :x"},
      {"[{:stereo-bonds {:add 0}}]", "unknown stereo-bonds edit op :add"},
      {"[{:aromatic-system {:remove 0}}]", "unknown aromatic-system edit op :remove"},
      {"[{:aromatic-systems {:add 0}}]", "unknown aromatic-systems edit op :add"},
      {"[{:multicenter-bond {:remove 0}}]", "unknown multicenter-bond edit op :remove"},
      {"[{:multicenter-bonds {:add 0}}]", "unknown multicenter-bonds edit op :add"},
      {"[{:noncovalent-bond {:remove 0}}]", "unknown noncovalent-bond edit op :remove"},
      {"[{:noncovalent-bonds {:add 0}}]", "unknown noncovalent-bonds edit op :add"},
      {"[{:topology {:add {}}}]", "unknown topology edit op :add"},
      {"[{:topology {:remove {:atoms [] :bonds []}}}]", "ok"},
      {"[{:topology {:remove {:atoms () :bonds ({:new 0})}}}]", "ok"},
      {"[{:topology {:remove {:atoms []}}}]", "missing required field 'bonds' at <root>"},
      {"[{:topology {:remove {:bonds []}}}]", "missing required field 'atoms' at <root>"},
      {"[{:topology {:remove {:atoms [] :bonds [] :x 1}}}]", "unknown field 'x' at <root>"},
      {"[{:topology {:remove {:atoms [] :bonds [] \"x\" 1}}}]", "ok"},
      // Of several unread keys, the first in the map's order is named.
      {"[{:topology {:remove {:zz 1 :atoms [] :bonds [] :aa 2}}}]", "unknown field 'zz' at <root>"},
      {"[{:topology {:remove [1]}}]", "type mismatch at topology edit: expected topology :remove map, got vector"},
      {"[{:topology {:remove {:atoms 1 :bonds []}}}]", "type mismatch at <root>: expected vector, got int"},
      {"[{:atom {:add \"C\"}} {:atom {:add 1}} {:bogus 1}]", "type mismatch at <root>: expected string, got int"},
      {"[{:multicenter-bonds {:remove []}}]", "ok"},
      {"[{:multicenter-bonds {:remove {}}}]",
       "type mismatch at multicenter-bonds edit: expected vector of multicenter-bond removals, got map"},
      {"[{:constraint {:add {:atom [0 {:valence 4}]}}}]", "ok"},
      {"[{:constraint 1}]", "type mismatch at constraint edit: expected single-key map, got int"},
      {"[", "unexpected end of input at byte 1"},
  };
  // doc drops the place, so these rows pin wording alone.
  for (const auto& c : cases) EXPECT_EQ(doc(c.text), c.expected) << c.text;
}

// A failure of an edit map says where it stands after its own words: the
// edit's or the op map's second key, the edit when it is no single-key map,
// the kind or op that is not known, the op map, or the payload.
TEST(EditDocument, FailuresSayWhere) {
  // A row that also states where the failure must be reported. The offset is computed from the
  // text at run time, so editing a row does not mean counting bytes by hand.
  struct Placed {
    const char* text;
    // An empty message means that only the place is checked.
    const char* message;
    const char* place;  // the place, "{}" standing for the byte of `mark`
    // The first occurrence of this fragment in the text gives the offset, so it must be long
    // enough not to match earlier. In the row with a discarded {:x 1}, a mark of "1" would hit the
    // discarded map, while "1]" finds the real edit.
    const char* mark;
  };
  // Offsets count from zero over the raw text, including comments, newlines and discarded forms.
  // The last two rows show an order of checks: with a readable constraint the unknown op :frob is
  // reported at its key, but with the misspelt :valenc the payload is reported first, so a
  // constraint's payload is read before its op is judged.
  const Placed cases[] = {
      {"[{:atom {:remove -1}}]", "value '-1' out of range for u32 at <root>", "the payload starts at byte {}", "-1"},
      {"[{:atom {:remove 0} :bond {:remove 0}}]", "edit must have exactly one key, got 2", "another key at byte {}",
       ":bond"},
      {"[{:atom {:modify [0 {:expect \"#h\"}]}}]", "missing required field 'update' at <root>",
       "the payload starts at byte {}", "[0"},
      {"[{:atom {:add \"C\"}} ; one\n {:atom {:add \"C\" :remove 0}}]", "atom edit must have exactly one key, got 2",
       "another key at byte {}", ":remove"},
      {"[{:atom {:add \"C\"}} #_ {:x 1} 1]", "type mismatch at edit: expected single-key map, got int",
       "the edit starts at byte {}", "1]"},
      {"[{}]", "edit must have exactly one key, got 0", "the edit starts at byte {}", "{}"},
      {"[{:atoms {:add \"C\"}}]", "unknown edit :atoms", "the key starts at byte {}", ":atoms"},
      {"[{\"atom\" {:add \"C\"}}]", "type mismatch at edit: expected keyword key, got string",
       "the key starts at byte {}", "\"atom"},
      {"[{:atom 1}]", "type mismatch at atom edit: expected single-key map, got int", "the value starts at byte {}",
       "1}"},
      {"[{:dative-bonds {}}]", "dative-bonds edit must have exactly one key, got 0", "the value starts at byte {}",
       "{}}"},
      {"[{:stereo-atoms {:modify 0}}]", "unknown stereo-atoms edit op :modify", "the key starts at byte {}", ":modify"},
      {"[{:bond {:add [0 1]}}]", "bond :add expects [first second dsl], got 2 elements",
       "the payload starts at byte {}", "[0"},
      {"[{:constraint {:frob {:atom [0 {:valence 4}]}}}]", "unknown constraint edit op :frob",
       "the key starts at byte {}", ":frob"},
      {"[{:constraint {:frob {:atom [0 {:valenc 4}]}}}]", "", "the payload starts at byte {}", "{:atom"},
  };
  for (const auto& c : cases) {
    // Copied into a std::string because both the search for the mark and the diagnostics below use
    // it.
    const std::string text = c.text;
    const std::string placed = doc_placed(text);
    std::string place = c.place;
    // Puts the offset in place of the two braces. In the first row "-1" begins at index 17, giving
    // "the payload starts at byte 17". Each place must contain the braces and each mark must occur
    // in its text, or the search returns npos. Indexes equal byte offsets because find works on
    // bytes.
    place.replace(place.find("{}"), 2, std::to_string(text.find(c.mark)));
    // Runs for every row, so one with an empty message still has its place pinned.
    EXPECT_TRUE(placed.ends_with(" (" + place + ")")) << text << ": " << placed;
    // Tests for the empty string by its first character. When there is a message, the full
    // comparison also proves that nothing else stands between the message and its place.
    if (*c.message != 0) {
      EXPECT_EQ(placed, std::string(c.message) + " (" + place + ")") << text;
    }
  }
}

// An empty vector is a valid document with no edits, not an error. ASSERT is used before each
// dereference because the lines after it need a value.
TEST(EditDocument, EmptyAndNamespacedKinds) {
  auto empty = EditsDsl::from_str("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->edits.empty());
  // The namespaces on the kind and on the op are both dropped, so this equals {:atom {:remove 4}}.
  // FrameMessages shows that such keys are accepted; here the resulting edit is compared too.
  auto ns = EditsDsl::from_str("[{:x/atom {:y/remove 4}}]");
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->edits, std::vector<EditInput>{EditInput::RemoveAtom{atom(4)}});
}

// Every variant but the constraint edits, read from one document.
TEST(EditDocument, EveryVariant) {
  // The shared text holds the edits without their enclosing vector, so the brackets are added
  // here. The expectations below depend on its contents and order, and have to change together
  // with it.
  const std::string text = std::string("[") + edit_document_test::kEveryNonConstraintEdit + "]";
  auto d = EditsDsl::from_str(text);
  ASSERT_TRUE(d) << d.error().message();
  // Fatal, because everything below indexes up to e[24].
  ASSERT_EQ(d->edits.size(), 25u);
  // The text lists its edits in the numeric order of their kinds, so each index must equal its
  // kind. A new non-constraint kind placed in the middle would shift the following indexes and the
  // checks that use them.
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(static_cast<std::size_t>(d->edits[i].kind()), i);

  const auto& e = d->edits;
  // Expected values come from the single-entity parsers, so this test checks that each payload
  // reaches the right field with the right grammar, not the grammar itself. std::get throws if the
  // edit holds another alternative, which fails the test instead of reading the wrong type.
  EXPECT_EQ(std::get<EditInput::AddAtom>(e[0].edit).atom, *parse_atom("C"));
  EXPECT_EQ(std::get<EditInput::RemoveAtom>(e[1].edit).id, AtomHandle::new_(0));
  const auto& ma = std::get<EditInput::ModifyAtom>(e[2].edit);
  EXPECT_EQ(ma.handle, atom(3));
  // The two halves differ on purpose: had the reader swapped :expect and :update, equal strings
  // would hide it.
  EXPECT_EQ(ma.expect, *parse_atom_update_form("#c0"));
  EXPECT_EQ(ma.update, *parse_atom_update_form("#c+"));
  EXPECT_EQ(e[3], EditInput(EditInput::AddBond{atom(0), AtomHandle::new_(0), *parse_bond("2")}));
  EXPECT_EQ(e[4], EditInput(EditInput::RemoveBond{BondHandle::id(vesk::BondId(2))}));
  // The bond update parser returns a wrapper whose update member is compared, while the atom
  // parser above yields the update form directly.
  EXPECT_EQ(std::get<EditInput::ModifyBond>(e[5].edit).update, parse_bond_update("2")->update);
  EXPECT_EQ(e[6], EditInput(EditInput::AddDativeBond{{atom(0), atom(1)}, atom(2), *parse_dative_bond("1")}));
  // A dative-bond removal map spells :donors and :acceptor as separate keys, yet the parsed entry
  // offers one atoms list. The size is asserted first because both entries are indexed.
  const auto& rd = std::get<EditInput::RemoveDativeBonds>(e[7].edit).entries;
  ASSERT_EQ(rd.size(), 2u);
  EXPECT_EQ(rd[0].atoms, (std::vector<AtomHandle>{atom(1), atom(2)}));
  EXPECT_EQ(rd[0].id, vesk::ir::DativeBondHandle::id(vesk::DativeBondId(4)));
  EXPECT_EQ(rd[1].atoms, std::vector<AtomHandle>{atom(2)});
  EXPECT_EQ(std::get<EditInput::ModifyDativeBond>(e[8].edit).expect, parse_dative_bond_update("1")->update);
  EXPECT_EQ(e[9],
            EditInput(EditInput::AddAromaticSystem{{atom(0), atom(1), atom(2)}, *parse_aromatic_system("[1,1,1]")}));
  // at(0) throws on an empty list, so a reader that dropped the entries gives a clear failure and
  // not undefined behaviour.
  EXPECT_EQ(std::get<EditInput::RemoveAromaticSystems>(e[10].edit).entries.at(0).atoms,
            (std::vector<AtomHandle>{atom(0), atom(1)}));
  EXPECT_EQ(std::get<EditInput::ModifyAromaticSystem>(e[11].edit).handle, vesk::ir::AromaticSystemHandle::new_(0));
  EXPECT_EQ(std::get<EditInput::AddMulticenterBond>(e[12].edit).attrs, *parse_multicenter_bond("[1,1,0]"));
  EXPECT_EQ(std::get<EditInput::RemoveMulticenterBonds>(e[13].edit).entries.size(), 1u);
  EXPECT_EQ(std::get<EditInput::ModifyMulticenterBond>(e[14].edit).update,
            parse_multicenter_bond_update("#e*")->update);
  EXPECT_EQ(e[15], EditInput(EditInput::AddNoncovalentBond{{atom(3), atom(1)}, *parse_noncovalent_bond("Hbd")}));
  EXPECT_EQ(std::get<EditInput::RemoveNoncovalentBonds>(e[16].edit).entries.at(0).atoms,
            (std::array<AtomHandle, 2>{atom(1), atom(3)}));
  EXPECT_EQ(std::get<EditInput::ModifyNoncovalentBond>(e[17].edit).update,
            parse_noncovalent_bond_update("Ion")->update);
  // Ligands carry a kind along with a handle. The hydrogen and the lone pair both name atom 1,
  // which is also the site, so the kind is what tells them apart. Comparing whole vectors also
  // pins the ligand order.
  const auto& sa = std::get<EditInput::AddStereoAtom>(e[18].edit);
  EXPECT_EQ(sa.site, atom(1));
  EXPECT_EQ(sa.ligands, (std::vector<vesk::ir::LigandHandle>{{atom(0), StereoLigandKind::Atom},
                                                             {atom(1), StereoLigandKind::ImplicitHydrogen},
                                                             {atom(1), StereoLigandKind::LonePair},
                                                             {AtomHandle::new_(2), StereoLigandKind::Atom}}));
  // Stereo attributes have two spellings: a keyword such as :cw, used here, and a string such as
  // "Th0", used by the removal below. Both end up in the same DSL type.
  EXPECT_EQ(sa.attrs, *FromEdn<StereoAtomDsl>::from_edn(edn(":cw")));
  const auto& rs = std::get<EditInput::RemoveStereoAtoms>(e[19].edit).entries.at(0);
  EXPECT_EQ(rs.attrs.form, *parse_stereo_atom("Th0"));
  EXPECT_EQ(rs.ligands.size(), 4u);
  EXPECT_EQ(std::get<EditInput::ModifyStereoAtom>(e[20].edit).update.update, *parse_stereo_atom_update("Th1"));
  // The site of a stereo bond is a bond handle, where that of a stereo atom is an atom handle.
  EXPECT_EQ(std::get<EditInput::AddStereoBond>(e[21].edit).site, BondHandle::new_(0));
  EXPECT_EQ(std::get<EditInput::RemoveStereoBonds>(e[22].edit).entries.at(0).site, BondHandle::id(vesk::BondId(2)));
  EXPECT_EQ(std::get<EditInput::ModifyStereoBond>(e[23].edit).expect.update, *parse_stereo_bond_update("Ct#g*"));
  // Atoms and bonds stay in separate lists, since a bare integer in the text does not say which of
  // the two it names.
  EXPECT_EQ(e[24],
            EditInput(EditInput::RemoveTopology{{atom(5), AtomHandle::new_(1)}, {BondHandle::id(vesk::BondId(7))}}));
}

// Malformed payloads of each family, in the order the readers check them.
TEST(EditDocument, MalformedPayloads) {
  // A :modify payload is checked from the outside in: vector, element count, changes map, its
  // fields, then the handle. So ["x" {:update "#c1"}] reports the missing 'expect', and the bad
  // handle "x" is reported only once both fields are present. Unknown fields likewise come before
  // bad contents: a ligand of kind :x together with a stray :y reports 'y'. A ligand that is no
  // vector is taken for a handle, which is why (:h 1) gets the handle message.
  const Case cases[] = {
      // atoms and bonds
      {"[{:atom {:add :c}}]", "type mismatch at <root>: expected string, got keyword"},
      {"[{:atom {:add \"Q\"}}]", "atom: "},
      {"[{:atom {:remove \"a\"}}]",
       "type mismatch at <root>: expected edit handle (non-negative integer or {:new n} map), got string"},
      {"[{:bond {:add [0 1]}}]", "bond :add expects [first second dsl], got 2 elements"},
      {"[{:bond {:add [0 1 :single 3]}}]", "bond :add expects [first second dsl], got 4 elements"},
      {"[{:bond {:add {}}}]", "type mismatch at bond edit: expected bond :add [first second dsl], got map"},
      {"[{:bond {:add [0 0 :single]}}]", "ok"},
      {"[{:bond {:add [0 1 :sextuple]}}]", "unknown bond keyword :sextuple"},
      {"[{:bond {:add [0 1 \"q\"]}}]", "bond: "},
      {"[{:atom {:modify (0 {:expect \"\" :update \"\"})}}]",
       "type mismatch at atom edit: expected atom :modify [handle {:expect dsl :update dsl}], got list"},
      {"[{:atom {:modify [0]}}]", "atom :modify expects [handle changes], got 1 elements"},
      {"[{:atom {:modify [0 1]}}]", "type mismatch at atom edit: expected atom :modify changes map, got int"},
      {"[{:atom {:modify [0 {:expect \"#c0\"}]}}]", "missing required field 'update' at <root>"},
      {"[{:atom {:modify [0 {:expect \"#c0\" :update \"#c1\" :note 1}]}}]", "unknown field 'note' at <root>"},
      {"[{:atom {:modify [0 {:expect \"#c0\" :update \"#c1\" \"note\" 1}]}}]", "ok"},
      {"[{:atom {:modify [0 {:expect 1 :update \"#c1\"}]}}]", "type mismatch at <root>: expected string, got int"},
      {"[{:atom {:modify [0 {:expect \"#q\" :update \"#c1\"}]}}]", "atom-update: "},
      {"[{:atom {:modify [\"x\" {:update \"#c1\"}]}}]", "missing required field 'expect' at <root>"},
      {"[{:atom {:modify [\"x\" {:expect \"#c0\" :update \"#c1\"}]}}]",
       "type mismatch at <root>: expected edit handle (non-negative integer or {:new n} map), got string"},
      {"[{:bond {:modify [0 {:expect \"#q\" :update \"1\"}]}}]", "bond-update: "},
      {"[{:bond {:modify [0 {:expect \"\" :update \"\"}]}}]", "ok"},
      {"[{:bond {:modify [0 0]}}]", "type mismatch at bond edit: expected bond :modify changes map, got int"},
      {"[{:bond {:modify [0]}}]", "bond :modify expects [handle changes], got 1 elements"},
      // dative bonds
      {"[{:dative-bond {:add [1]}}]",
       "type mismatch at dative-bond edit: expected dative-bond addition map, got vector"},
      {"[{:dative-bond {:add {:donors [0] :attrs \"1\"}}}]", "missing required field 'acceptor' at <root>"},
      {"[{:dative-bond {:add {:attrs \"1\"}}}]", "missing required field 'donors' at <root>"},
      {"[{:dative-bond {:add {:id 0 :donors [0] :acceptor 1 :attrs \"1\"}}}]", "unknown field 'id' at <root>"},
      {"[{:dative-bond {:add {:x 0 :donors [0] :acceptor 1 :attrs \"1\" :id 0}}}]", "unknown field 'x' at <root>"},
      {"[{:dative-bond {:add {:donors 0 :acceptor 1 :attrs \"1\"}}}]",
       "type mismatch at <root>: expected vector, got int"},
      {"[{:dative-bond {:modify (3 {})}}]",
       "type mismatch at dative-bond edit: expected dative-bond :modify [handle {:expect dsl :update dsl}], got list"},
      {"[{:dative-bond {:modify [3 {} 4]}}]", "dative-bond :modify expects [handle changes], got 3 elements"},
      {"[{:dative-bond {:modify [3 []]}}]",
       "type mismatch at dative-bond edit: expected dative-bond :modify changes map, got vector"},
      {"[{:dative-bond {:modify [\"x\" {:expect \"1\"}]}}]", "missing required field 'update' at <root>"},
      {"[{:dative-bond {:modify [0 {:expect 1 :update \"1\"}]}}]", "type mismatch at <root>: expected string, got int"},
      {"[{:dative-bond {:modify [0 {:expect \"#q\" :update \"1\"}]}}]", "dative-bond-update: "},
      {"[{:dative-bond {:modify [0 {:expect \"1\" :update \"#a\"}]}}]",
       "dative-bond :modify :expect and :update must address the same fields and constraints"},
      {"[{:dative-bond {:modify [0 {:expect \"1\" :update \"3\"}]}}]", "ok"},
      {"[{:dative-bonds {:remove {}}}]",
       "type mismatch at dative-bonds edit: expected vector of dative-bond removals, got map"},
      {"[{:dative-bonds {:remove [1]}}]",
       "type mismatch at dative-bonds edit: expected dative-bond removal map, got int"},
      {"[{:dative-bonds {:remove [{:id 0 :donors [] :acceptor 1 :attrs \"1\"} 2 3]}}]",
       "type mismatch at dative-bonds edit: expected dative-bond removal map, got int"},
      {"[{:dative-bonds {:remove [{:donors [] :acceptor 1 :attrs \"1\"}]}}]", "missing required field 'id' at <root>"},
      // stereo atoms and bonds
      {"[{:stereo-atom {:add 1}}]", "type mismatch at stereo-atom edit: expected stereo-atom addition map, got int"},
      {"[{:stereo-atom {:add {:site 0 :ligands [[:h]] :attrs :cw}}}]",
       "stereo ligand vector expects [kind atom-handle]"},
      {"[{:stereo-atom {:add {:site 0 :ligands [[:h 1 2]] :attrs :cw}}}]",
       "stereo ligand vector expects [kind atom-handle]"},
      {"[{:stereo-atom {:add {:site 0 :ligands [[\"h\" 1]] :attrs :cw}}}]",
       "type mismatch at stereo ligand: expected stereo ligand kind keyword, got string"},
      {"[{:stereo-atom {:add {:site 0 :ligands [[:x 1]] :attrs :cw}}}]", "unknown stereo ligand kind :x"},
      {"[{:stereo-atom {:add {:site 0 :ligands [(:h 1)] :attrs :cw}}}]",
       "type mismatch at <root>: expected edit handle (non-negative integer or {:new n} map), got list"},
      {"[{:stereo-atom {:add {:site 0 :ligands [[:x 1]] :attrs :cw :y 1}}}]", "unknown field 'y' at <root>"},
      {"[{:stereo-atom {:add {:site 0 :ligands [] :attrs :e}}}]", "unknown stereo atom keyword :e"},
      {"[{:stereo-atom {:modify [0 {:expect \"Th0\" :update \"Th\"}]}}]",
       "stereo-atom :modify :expect and :update must address the same field and constraints"},
      {"[{:stereo-atom {:modify [0 {:expect \"\" :update \"Th\"}]}}]", "ok"},
      {"[{:stereo-atom {:modify [0 {:expect \"Th0\" :update \"Sp1\"}]}}]", "ok"},
      {"[{:stereo-atom {:modify [0 {:expect \"Th#g*\" :update \"Sp#g/\"}]}}]",
       "stereo-atom constraint changes require the same stereo kind in :expect and :update"},
      {"[{:stereo-atom {:modify [0 {:expect 1 :update \"Th\"}]}}]",
       "type mismatch at <root>: expected string, got int"},
      {"[{:stereo-atom {:modify [0 {:expect \"Xx\" :update \"Th\"}]}}]",
       "stereo-atom-update: syntax error in \"Xx\" at offset 0 (the string starts at byte 36)"},
      {"[{:stereo-atoms {:remove [{:id 0 :site 1 :ligands [] :attrs :cw :x 2}]}}]", "unknown field 'x' at <root>"},
      {"[{:stereo-atoms {:remove [()]}}]",
       "type mismatch at stereo-atoms edit: expected stereo-atom removal map, got list"},
      {"[{:stereo-bond {:add {:site 0 :ligands [] :attrs :cw}}}]", "unknown stereo bond keyword :cw"},
      {"[{:stereo-bond {:modify [0 [1]]}}]",
       "type mismatch at stereo-bond edit: expected stereo-bond :modify changes map, got vector"},
      {"[{:stereo-bond {:modify [0 {:expect \"Ct1\" :update \"\"}]}}]",
       "stereo-bond :modify :expect and :update must address the same field and constraints"},
      {"[{:stereo-bond {:modify [0 {:expect \"Ct#g*\" :update \"Ax#g/\"}]}}]",
       "stereo-bond constraint changes require the same stereo kind in :expect and :update"},
      {"[{:stereo-bonds {:remove {}}}]",
       "type mismatch at stereo-bonds edit: expected vector of stereo-bond removals, got map"},
      // aromatic systems and multicenter bonds
      {"[{:aromatic-system {:add {:atoms [0 1] :attrs :x}}}]", "type mismatch at <root>: expected string, got keyword"},
      {"[{:aromatic-system {:add {:atoms [0 1] :attrs \"[1,\"}}}]", "aromatic: "},
      {"[{:aromatic-system {:add {:atoms 0 :attrs \"[1]\"}}}]", "type mismatch at <root>: expected vector, got int"},
      {"[{:aromatic-system {:add ()}}]",
       "type mismatch at aromatic-system edit: expected aromatic-system addition map, got list"},
      {"[{:aromatic-system {:modify [0 {:expect \"#c0#u0#s1\" :update \"#c1#u1#s2\"}]}}]", "ok"},
      {"[{:aromatic-system {:modify [0 {:expect \"#u0\" :update \"#u1\"}]}}]",
       "aromatic-system :modify unpaired-electron changes require both #u and #s"},
      {"[{:aromatic-system {:modify [0 {:expect \"[1,1]\" :update \"\"}]}}]",
       "aromatic-system :modify :expect and :update must address the same fields and constraints"},
      {"[{:aromatic-system {:modify [0 {:expect \"#e6\" :update \"\"}]}}]",
       "aromatic-system :modify :expect and :update must address the same fields and constraints"},
      {"[{:aromatic-system {:modify [0 {:expect \"#q\" :update \"\"}]}}]", "aromatic-system-update: "},
      {"[{:aromatic-system {:modify [0]}}]", "aromatic-system :modify expects [handle changes], got 1 elements"},
      {"[{:aromatic-systems {:remove [{:id 0 :atoms [0] :attrs \"[1]\" :x 1}]}}]", "unknown field 'x' at <root>"},
      {"[{:aromatic-systems {:remove [[]]}}]",
       "type mismatch at aromatic-systems edit: expected aromatic-system removal map, got vector"},
      {"[{:multicenter-bond {:add {:atoms [0 1] :attrs :x}}}]",
       "type mismatch at <root>: expected string, got keyword"},
      {"[{:multicenter-bond {:add {:atoms [0 1] :attrs \"[1,\"}}}]", "multicenter: "},
      {"[{:multicenter-bond {:add 0}}]",
       "type mismatch at multicenter-bond edit: expected multicenter-bond addition map, got int"},
      {"[{:multicenter-bond {:modify 0}}]",
       "type mismatch at multicenter-bond edit: expected multicenter-bond :modify [handle {:expect dsl :update dsl}], "
       "got int"},
      {"[{:multicenter-bond {:modify [0 {:expect \"#s1\" :update \"#s2\"}]}}]",
       "multicenter-bond :modify unpaired-electron changes require both #u and #s"},
      {"[{:multicenter-bond {:modify [0 {:expect \"#u1\" :update \"#s2\"}]}}]",
       "multicenter-bond :modify :expect and :update must address the same fields and constraints"},
      {"[{:multicenter-bond {:modify [0 {:expect \"#q\" :update \"\"}]}}]", "multicenter-bond-update: "},
      {"[{:multicenter-bonds {:remove [1]}}]",
       "type mismatch at multicenter-bonds edit: expected multicenter-bond removal map, got int"},
      // noncovalent bonds
      {"[{:noncovalent-bond {:add {:atoms [1 2 3] :attrs \"Hbd\"}}}]",
       "value '3' out of range for fixed-length array at <root>"},
      {"[{:noncovalent-bond {:add {:atoms [1] :attrs \"Hbd\"}}}]",
       "value '1' out of range for fixed-length array at <root>"},
      {"[{:noncovalent-bond {:add {:atoms 1 :attrs \"Hbd\"}}}]", "type mismatch at <root>: expected vector, got int"},
      {"[{:noncovalent-bond {:add {:atoms [1 2] :attrs :hbd}}}]",
       "type mismatch at <root>: expected string, got keyword"},
      {"[{:noncovalent-bond {:add {:atoms [1 2] :attrs \"hbd\"}}}]", "noncovalent: "},
      {"[{:noncovalent-bond {:add []}}]",
       "type mismatch at noncovalent-bond edit: expected noncovalent-bond addition map, got vector"},
      {"[{:noncovalent-bond {:modify [0 {:expect \"Hbd\" :update \"#I\"}]}}]",
       "noncovalent-bond :modify :expect and :update must address the same fields and constraints"},
      {"[{:noncovalent-bond {:modify [0 {:expect \"#I\" :update \"#I!\"}]}}]", "ok"},
      {"[{:noncovalent-bond {:modify [0 {:expect \"Hbd\" :update \"Ion\"} 1]}}]",
       "noncovalent-bond :modify expects [handle changes], got 3 elements"},
      {"[{:noncovalent-bond {:modify [0 {:expect \"q\" :update \"\"}]}}]", "noncovalent-bond-update: "},
      {"[{:noncovalent-bond {:modify [0 :x]}}]",
       "type mismatch at noncovalent-bond edit: expected noncovalent-bond :modify changes map, got keyword"},
      {"[{:noncovalent-bonds {:remove ()}}]",
       "type mismatch at noncovalent-bonds edit: expected vector of noncovalent-bond removals, got list"},
      {"[{:noncovalent-bonds {:remove [:x]}}]",
       "type mismatch at noncovalent-bonds edit: expected noncovalent-bond removal map, got keyword"},
      {"[{:noncovalent-bonds {:remove [{:id 0 :atoms [1 2]}]}}]", "missing required field 'attrs' at <root>"},
  };
  for (const auto& c : cases) {
    // Only the outer place is removed. The stereo row with "Xx" keeps "(the string starts at byte
    // 36)", which belongs to the grammar's message and points at the opening quote of the string,
    // counted from the start of the whole document.
    const std::string got = doc(c.text);
    // A view gives the C string ends_with. For example, the atom "Q" only has to fail with
    // something beginning "atom: ", so rewording a grammar's diagnostics leaves this table valid.
    const std::string_view want = c.expected;
    // A grammar's own message follows its name; only the name is fixed here.
    if (want.ends_with(": "))
      EXPECT_TRUE(got.starts_with(want)) << c.text << " -> " << got;
    else
      EXPECT_EQ(got, want) << c.text;
  }
}

// An edit's :expect and :update describe the same things before and after, so both must address
// the same set of fields and constraints. Their values may differ freely.
TEST(EditPairRules, AtomsAndBonds) {
  // "#c0" against "#c1#n0" fails because only one side addresses #n. The unpaired-electron rule is
  // separate and comes second: "#u1" to "#u2" matches but lacks #s on both sides, while "#u1" to
  // "#s2" already fails the matching rule. "#R(5)" against "#R(6)" shows that the argument of #R
  // is part of what is addressed. The handle is read before either rule, so "bad" is reported
  // although its pair does not match.
  const Case cases[] = {
      {"[{:atom {:modify [0 {:expect \"#c0\" :update \"#c1#n0\"}]}}]",
       "atom :modify :expect and :update must address the same fields and constraints"},
      {"[{:atom {:modify [0 {:expect \"#c0#v4\" :update \"#c1\"}]}}]",
       "atom :modify :expect and :update must address the same fields and constraints"},
      {"[{:atom {:modify [0 {:expect \"#c0\" :update \"#c-1\"}]}}]", "ok"},
      {"[{:atom {:modify [0 {:expect \"#u1\" :update \"#u2\"}]}}]",
       "atom :modify unpaired-electron changes require both #u and #s"},
      {"[{:atom {:modify [0 {:expect \"#u1\" :update \"#s2\"}]}}]",
       "atom :modify :expect and :update must address the same fields and constraints"},
      {"[{:atom {:modify [0 {:expect \"#u1#s2\" :update \"#u0#s1\"}]}}]", "ok"},
      {"[{:atom {:modify [0 {:expect \"C\" :update \"N\"}]}}]", "ok"},
      {"[{:atom {:modify [\"bad\" {:expect \"#c0\" :update \"#c1#n0\"}]}}]",
       "type mismatch at <root>: expected edit handle (non-negative integer or {:new n} map), got string"},
      {"[{:bond {:modify [0 {:expect \"\" :update \"\"}]}}]", "ok"},
      {"[{:bond {:modify [0 {:expect \"1\" :update \"#c0\"}]}}]",
       "bond :modify :expect and :update must address the same fields and constraints"},
      {"[{:bond {:modify [0 {:expect \"#s1\" :update \"#s2\"}]}}]",
       "bond :modify unpaired-electron changes require both #u and #s"},
      {"[{:bond {:modify [0 {:expect \"#R(5)\" :update \"#R(6)\"}]}}]",
       "bond :modify :expect and :update must address the same fields and constraints"},
  };
  // An "ok" row must pass the payload readers as well as the pair rule, since each text goes
  // through the whole document reader.
  for (const auto& c : cases) EXPECT_EQ(doc(c.text), c.expected) << c.text;
}

// Calls the validator directly on hand-built updates, so that the kind can be missing while a
// constraint is present. Document rows elsewhere cover two differing kinds: "Th0" to "Sp1" is
// accepted, but with a #g constraint on each side the change of kind is refused.
TEST(EditPairRules, StereoKinds) {
  using vesk::ir::StereoAtomConstraintForm;
  using vesk::ir::StereoConfigurationUpdate;
  using vesk::ir::StereoKind;
  vesk::ir::StereoAtomUpdate e;
  // Takes just the first constraint out of the parsed text. The configuration, and with it the
  // kind, stays unset in e.
  e.constraints.set(*parse_stereo_atom_update("Th#g/")->constraints.iter().begin());
  // An exact copy, so the two sides address the same things and the missing kind is the one rule
  // left to fail.
  vesk::ir::StereoAtomUpdate u = e;
  EXPECT_EQ(validate_stereo_atom_update_pair(e, u).error().message(),
            "stereo-atom constraint changes require a stereo kind in both :expect and :update");
  // Gives the kind to :expect alone, with no configuration value beside it. One side is not
  // enough, so the message stays the same.
  e.configuration = StereoConfigurationUpdate::Kinded{StereoKind::Tetrahedral, std::nullopt};
  EXPECT_EQ(validate_stereo_atom_update_pair(e, u).error().message(),
            "stereo-atom constraint changes require a stereo kind in both :expect and :update");
  // With the same kind on both sides the pair passes, which shows that the kind alone satisfies
  // the rule and that no configuration value is needed.
  u.configuration = e.configuration;
  EXPECT_TRUE(validate_stereo_atom_update_pair(e, u));
  // An undetermined configuration carries no kind either, yet the message is now the one about
  // addressing the same field. The matching rule is therefore applied before the kind rule, and
  // swapping the two would change this result.
  u.configuration = StereoConfigurationUpdate::Undetermined{};
  EXPECT_EQ(validate_stereo_atom_update_pair(e, u).error().message(),
            "stereo-atom :modify :expect and :update must address the same field and constraints");
}

}  // namespace
