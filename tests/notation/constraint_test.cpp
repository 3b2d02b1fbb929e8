// Constraint trees in documents: the tree reader over EDN values, the stream
// reader over EDN text, the writer, their agreement, the nesting bound and
// deep program-built trees.

#include "vesk/notation/constraint.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <random>
#include <string>
#include <vector>

#include "vesk/base/stop.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk_test/sanitizer.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::EdnStreamDeserializer;
using Kind = ConstraintDsl::Kind;

// Runs the two-step path: the text is parsed into a complete EDN value, and from_edn then walks
// that value. A failure in either step comes back as its bare message, so syntax errors and shape
// errors can be compared as plain strings with the outcome of stream().
std::expected<ConstraintDsl, std::string> tree(std::string_view text) {
  auto v = vesk::edn::read_string(text);
  if (!v) return std::unexpected(v.error().message());
  auto c = ConstraintDsl::from_edn(*v);
  if (!c) return std::unexpected(c.error().message());
  // *c names the tree stored inside the expected, so without std::move the return would copy the
  // whole tree.
  return std::move(*c);
}

// Builds the tree straight from the text, with no EDN value in between. That is why its errors can
// give byte positions where tree() names a path and a type.
std::expected<ConstraintDsl, std::string> stream(std::string_view text) {
  EdnStreamDeserializer r(text);
  auto c = read_constraint_dsl(r);
  if (!c) return std::unexpected(c.error().message());
  // read_constraint_dsl reads one constraint and leaves whatever follows it unread, so the end of
  // input has to be checked here. The "trailing: " prefix keeps leftover text apart from an error
  // inside the constraint itself.
  if (auto e = r.expect_eof(); !e) return std::unexpected("trailing: " + vesk::edn::EdnError(e.error()).message());
  return std::move(*c);
}

// The expectation does not stop the test, so a failed write is recorded and an empty string is
// returned. This keeps the function from dereferencing an expected that holds no text.
std::string print(const ConstraintDsl& c) {
  auto t = vesk::edn::to_text(c.to_edn());
  EXPECT_TRUE(t.has_value());
  return t ? *t : std::string();
}

// Folds success and failure into one string so that a table row can hold either. The "ok " prefix
// marks a success: {:connected {}} gives "ok {:connected {}}", while a refused text gives its
// message alone.
std::string outcome(const std::expected<ConstraintDsl, std::string>& r) { return r ? "ok " + print(*r) : r.error(); }

// --- Exact texts ---------------------------------------------------------------

struct Case {
  const char* text;
  // Null leaves the tree reader's outcome unchecked for that row. Such a row must then set
  // `stream`, because the loop falls back to `tree` for the stream comparison and would otherwise
  // compare a string with a null pointer.
  const char* tree;    // the tree reader's outcome: "ok " and the written text, or the message
  const char* stream;  // the same for the stream reader; null when it equals `tree`
};

// Pins the wording of both readers side by side. Where they differ, the tree reader reports the
// path and the EDN type it found, while the stream reader reports the token that stopped it or
// adds a position to the message. A change of wording in either reader has to be carried into this
// table.
TEST(ConstraintDsl, ReadersGiveTheseOutcomes) {
  // Byte positions count from 0. In {:charge-sum [0 1]} the brace is byte 0, the keyword fills
  // bytes 1 to 11 and the space is byte 12, so the refused '[' is at byte 13. In {:not {:and []}
  // :or []} the first entry ends before byte 15, which puts the second key at byte 16.
  const Case cases[] = {
      // An absent list and an empty one stay apart.
      {"{:connected {}}", "ok {:connected {}}", nullptr},
      {"{:connected {:atoms []}}", "ok {:connected {:atoms []}}", nullptr},
      {"{:charge-sum {:sum 0 :note 1}}", "ok {:charge-sum {:sum 0}}", nullptr},
      {"{:charge-sum {:atoms [0 :o1] :sum -1}}", "ok {:charge-sum {:atoms [0 :o1] :sum -1}}", nullptr},
      {"{:bond-order-sum {:bonds [2 2] :sum 4}}", "ok {:bond-order-sum {:bonds [2 2] :sum 4}}", nullptr},
      {"{:charge-sum {:atoms [0 1]}}", "missing required field 'sum' at charge-sum",
       "missing required field 'sum' at charge-sum (the constraint starts at byte 0)"},
      {"{:charge-sum [0 1]}", "type mismatch at charge-sum: expected map, got vector",
       "unexpected token '[' at byte 13"},
      {"{:charge-sum {:atoms (0 1) :sum 0}}", "type mismatch at <root>: expected vector of refs, got list",
       "unexpected token '(' at byte 21"},
      {"{:bond-order-sum {:bonds [0]}}", "missing required field 'sum' at bond-order-sum",
       "missing required field 'sum' at bond-order-sum (the constraint starts at byte 0)"},
      {"{:bond-order-sum {:bonds (0) :sum 1}}", "type mismatch at <root>: expected vector of refs, got list",
       "unexpected token '(' at byte 25"},
      {"{:connected []}", "type mismatch at connected: expected map, got vector", "unexpected token '[' at byte 12"},
      {"{:connected {:atoms 5}}", "type mismatch at <root>: expected vector of refs, got int",
       "unexpected token '5' at byte 20"},
      {"{:unpaired-electron-coupling {:unpaired-electrons []}}",
       "type mismatch at unpaired-electrons: expected map, got vector", "unexpected token '[' at byte 50"},
      {"{:unpaired-electron-coupling {:atoms [0]}}",
       "missing required field 'unpaired-electrons' at unpaired-electron-coupling",
       "missing required field 'unpaired-electrons' at unpaired-electron-coupling (the constraint starts at byte 0)"},
      {"{:unpaired-electron-coupling {:unpaired-electrons {:count 2}}}",
       "missing required field 'multiplicity' at unpaired-electrons",
       "missing required field 'multiplicity' at unpaired-electrons (the constraint starts at byte 0)"},
      {"{:unpaired-electron-coupling {:atoms [3 4] :unpaired-electrons {:count :undetermined :multiplicity "
       ":undetermined}}}",
       "ok {:unpaired-electron-coupling {:atoms [3 4] :unpaired-electrons {:count :undetermined :multiplicity "
       ":undetermined}}}",
       nullptr},
      // Relational leaves.
      {"{:dative-bond-donors [0 [1 1 2]]}", "ok {:dative-bond-donors [0 [1 1 2]]}", nullptr},
      {"{:dative-bond-donors [0 (1 2)]}", "type mismatch at dative-bond-donors: expected vector of atom refs, got list",
       "unexpected token '(' at byte 24"},
      {"{:dative-bond-donors (0 [1])}", "type mismatch at dative-bond-donors: expected 2-element vector, got list",
       "unexpected token '(' at byte 21"},
      {"{:dative-bond-donors [0 [1 2] 5]}", "dative-bond-donors: expected 2 elements, got 3",
       "dative-bond-donors: expected 2 elements (the constraint starts at byte 0)"},
      {"{:aromatic-system-atoms [0 []]}", "ok {:aromatic-system-atoms [0 []]}", nullptr},
      {"{:stereo-atom-contains [:c1 :a2]}", "ok {:stereo-atom-contains [:c1 :a2]}", nullptr},
      {"{:noncovalent-bond-ends [0 [1]]}", "noncovalent-bond-ends: expected 2 elements, got 1",
       "invalid number at byte 29"},
      {"{:noncovalent-bond-ends [\"x\" [1 2 3]]}", "noncovalent-bond-ends: expected 2 elements, got 3",
       "invalid number at byte 25"},
      {"{:noncovalent-bond-ends-satisfy [0 [{:degree 1} {:valence 4}]]}",
       "ok {:noncovalent-bond-ends-satisfy [0 [{:degree 1} {:valence 4}]]}", nullptr},
      {"{:aromatic-system-any-atom [0 {:degree 3}]}", "ok {:aromatic-system-any-atom [0 {:degree 3}]}", nullptr},
      {"{:stereo-bond-site [:sb1 7]}", "ok {:stereo-bond-site [:sb1 7]}", nullptr},
      // Trees.
      {"{:and []}", "ok {:and []}", nullptr},
      {"{:or []}", "ok {:or []}", nullptr},
      {"{}", "constraint must have exactly one key, got 0", "unexpected token '}' at byte 1"},
      {"{:not {:and []} :or []}", "constraint must have exactly one key, got 2",
       "constraint must have exactly one key (another key at byte 16)"},
      {"{:not {:and []}", "unexpected end of input at byte 15",
       "constraint must have exactly one key (the text ends at byte 15)"},
      {"{\"and\" []}", "type mismatch at constraint: expected keyword key, got string",
       "unexpected token '\"' at byte 1"},
      {"{:frobnicate 1}", "unknown field 'frobnicate' at constraint",
       "unknown field 'frobnicate' at constraint (the key starts at byte 1)"},
      {"{:x/and []}", "ok {:and []}", "unknown field 'x/and' at constraint (the key starts at byte 1)"},
      {"[{:and []}]", "type mismatch at constraint: expected map, got vector", "unexpected token '[' at byte 0"},
      {"{:and ({:atom [0 {:valence 4}]})}", "type mismatch at and: expected vector of constraints, got list",
       "unexpected token '(' at byte 6"},
      {"{:and ()}", "type mismatch at and: expected vector of constraints, got list", "unexpected token '(' at byte 6"},
      {"{:aromatic-system [0 6]}", "type mismatch at aromatic-system-constraint: expected map, got int",
       "unexpected token '6' at byte 21"},
      {"{:not {:not {:atom [:a1 {:degree 2}]}}}", "ok {:not {:not {:atom [:a1 {:degree 2}]}}}", nullptr},
      {"{:atom [0 {:valence 4} 7]}", "atom entity leaf must have 2 elements, got 3",
       "atom entity leaf must have 2 elements (another element at byte 23)"},
      {"{:atom [0 {:valence 4}", "unexpected end of input at byte 22",
       "atom entity leaf must have 2 elements (the text ends at byte 22)"},
      {"{:bond [0", "unexpected end of input at byte 9", "unexpected end of input at byte 9"},
      {"{:dative-bond [0 :x]}", nullptr,
       "type mismatch at dative-bond-constraint: expected {:aromatic \u2026} / {:ring-membership \u2026}, got keyword "
       "(the constraint starts at byte 0)"},
      {"{:atom 0}", "type mismatch at atom: expected 2-element vector [ref constraint], got int",
       "unexpected token '0' at byte 7"},
      {"{:atom [\"x\" {:valence 4}]}", "type mismatch at <root>: expected atom ref (int or keyword), got string",
       "invalid number at byte 8"},
      {"{:atom [-1 {:valence 4}]}", "value '-1' out of range for usize at <root>",
       "value '-1' out of range for usize at <root> (the value starts at byte 8)"},
      {"{:bond [0 5]}", nullptr,
       "type mismatch at bond-constraint: expected {:aromatic \u2026} / {:ring-membership \u2026} / "
       "{:cis-trans-stereo \u2026}, got number (the constraint starts at byte 0)"},
      {"{:bond [0 {:aromatic true :ring-membership {:count 1}}]}", nullptr,
       "bond-constraint must have exactly one key (another key at byte 26)"},
      {"{:dative-bond [0 {:cis-trans-stereo :undetermined}]}", nullptr,
       "unknown field 'cis-trans-stereo' at dative-bond-constraint (the constraint starts at byte 0)"},
      {"{:aromatic-system [0 {:size 6}]}", nullptr,
       "unknown field 'size' at aromatic-system-constraint (the constraint starts at byte 0)"},
      {"{:stereo-atom [0 [:tetrahedral {:chirality 1}]]}", "unknown stereo constraint keyword :chirality",
       "unknown stereo constraint keyword :chirality (the constraint starts at byte 0)"},
      {"{:bond [:b2 {:aromatic true}]}", "ok {:bond [:b2 {:aromatic true}]}", nullptr},
      {"{:bond [0]}", "bond entity leaf must have 2 elements, got 1",
       "type mismatch at bond-constraint: expected {:aromatic \u2026} / {:ring-membership \u2026} / "
       "{:cis-trans-stereo \u2026}, got token (the constraint starts at byte 0)"},
      {"{:bond [0 \"x\"]}", nullptr,
       "type mismatch at bond-constraint: expected {:aromatic \u2026} / {:ring-membership \u2026} / "
       "{:cis-trans-stereo \u2026}, got string (the constraint starts at byte 0)"},
      {"{:stereo-atom [0 [:tetrahedral {:stereogenicity {:relation :stereogenic}} 1]]}", nullptr,
       "unexpected token '1' at byte 74"},
      {"{:stereo-atom [0 [:tetrahedral {:stereogenicity {:relation :stereogenic}}] 1]}", nullptr,
       "stereo-atom entity leaf must have 2 elements (another element at byte 75)"},
      {"{:dative-bond-donors [0]}", "dative-bond-donors: expected 2 elements, got 1",
       "unexpected token ']' at byte 23"},
      {"{:x/stereo-atom-site [0 1]}", "ok {:stereo-atom-site [0 1]}",
       "unknown field 'x/stereo-atom-site' at constraint (the key starts at byte 1)"},
      {"{:x/charge-sum {:sum 1}}", "ok {:charge-sum {:sum 1}}",
       "unknown field 'x/charge-sum' at constraint (the key starts at byte 1)"},
      {"{:atom [:x/a1 {:degree 2}]}", "ok {:atom [:a1 {:degree 2}]}", "ok {:atom [:x/a1 {:degree 2}]}"},

      {"{:noncovalent-bond [3 {:intramolecular :undetermined}]}",
       "ok {:noncovalent-bond [3 {:intramolecular :undetermined}]}", nullptr},
  };
  for (const auto& c : cases) {
    // Each row runs through the same two expectations, so the input text is attached to a failure
    // to tell which row it came from.
    SCOPED_TRACE(c.text);
    const std::string t = outcome(tree(c.text));
    const std::string s = outcome(stream(c.text));
    // Rows with a null `tree` skip this check but still run the tree reader, so it must at least
    // return for them.
    if (c.tree) {
      EXPECT_EQ(t, c.tree);
    }
    // A null `stream` means that both readers must give the same string, successes and messages
    // alike.
    EXPECT_EQ(s, c.stream ? c.stream : c.tree);
  }
}

// The text has two things wrong with it: a nil count and no multiplicity. The tree reader has the
// whole map at hand and reports the absent field. The stream reader meets the fields in text order
// and stops at nil, which begins at byte 58.
TEST(ConstraintDsl, UnpairedElectronsReadersDifferInWhatTheyReportFirst) {
  const char* text = "{:unpaired-electron-coupling {:unpaired-electrons {:count nil}}}";
  EXPECT_EQ(outcome(tree(text)), "missing required field 'multiplicity' at unpaired-electrons");
  // The count is refused before the missing multiplicity is noticed.
  EXPECT_EQ(outcome(stream(text)), "invalid number at byte 58");
}

// One map carries both :bonds and :atoms. The reference type given to parse_sum_map decides which
// of the two lists is read, and the other is passed over like any extra key.
TEST(ConstraintDsl, SumMapsReadTheirOwnListKey) {
  auto bonds = vesk::edn::read_string("{:bonds [{:atoms [0 1]} :b1] :atoms [0] :sum 2}");
  ASSERT_TRUE(bonds);
  // The first half of the result is an optional list, so its presence is checked before its
  // contents. Of the two entries, the first is a structural reference, a map of atoms, and the
  // second is the keyword :b1.
  auto b = parse_sum_map<BondRef>(*bonds);
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_TRUE(b->first.has_value());
  EXPECT_EQ(b->first->size(), 2u);
  EXPECT_EQ(b->first->at(1), BondRef::keyword("b1"));
  auto a = parse_sum_map<AtomRef>(*bonds);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->first, std::optional(std::vector{AtomRef::index(0)}));
  // The two readers agree on a structural bond ref in a bond-order sum.
  const char* text = "{:bond-order-sum {:bonds [{:atoms [0 1]} :b1] :sum 2}}";
  auto t = tree(text);
  auto st = stream(text);
  ASSERT_TRUE(t && st);
  EXPECT_TRUE(*t == *st);
  // The message names bond-order-sum although no such key surrounds the value: the path comes from
  // the reference type, not from the input.
  EXPECT_EQ(parse_sum_map<BondRef>(Edn::vector({})).error().message(),
            "type mismatch at bond-order-sum: expected map, got vector");
}

// The fields are taken one at a time and a later one replaces an earlier one, so :sum 1 followed
// by :sum 2 leaves 2. Only the stream reader is asked about such a text here.
TEST(ConstraintDsl, StreamKeepsTheLastOfARepeatedPayloadKey) {
  auto c = stream("{:bond-order-sum {:sum 1 :sum 2}}");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(print(*c), "{:bond-order-sum {:sum 2}}");
}

// Calls the molecule and relational readers directly, without ConstraintDsl::from_edn choosing
// between them. They must count and check the keys on their own, and their errors name
// molecule-constraint or relational-constraint instead of constraint.
TEST(ConstraintDsl, MoleculeReaderChecksItsOwnMap) {
  auto two = vesk::edn::read_string("{:charge-sum {:sum 1} :connected {}}");
  ASSERT_TRUE(two);
  EXPECT_EQ(vesk::edn::from_edn<MoleculeConstraintDsl>(*two).error().message(),
            "molecule-constraint must have exactly one key, got 2");
  auto misspelt = vesk::edn::read_string("{:charge-sums {:sum 1}}");
  EXPECT_EQ(vesk::edn::from_edn<MoleculeConstraintDsl>(*misspelt).error().message(),
            "unknown field 'charge-sums' at molecule-constraint");
  // The namespace is dropped before the lookup: :x/foo is reported as 'foo', and
  // :x/stereo-atom-site below is accepted as the plain key.
  auto unknown = vesk::edn::read_string("{:x/foo [0 1]}");
  EXPECT_EQ(vesk::edn::from_edn<RelationalConstraintDsl>(*unknown).error().message(),
            "unknown field 'foo' at relational-constraint");
  auto ns = vesk::edn::read_string("{:x/stereo-atom-site [0 1]}");
  EXPECT_TRUE(vesk::edn::from_edn<RelationalConstraintDsl>(*ns).has_value());
}

TEST(ConstraintDsl, AbsentAndEmptyListsDiffer) {
  auto absent = tree("{:connected {}}");
  auto empty = tree("{:connected {:atoms []}}");
  ASSERT_TRUE(absent && empty);
  // Compares the trees themselves, not their printed texts, so equality too must tell a missing
  // list from an empty one.
  EXPECT_NE(*absent, *empty);
  const auto* m = absent->get_if<ConstraintDsl::Molecule>();
  ASSERT_NE(m, nullptr);
  // An absent :atoms key is held as an optional without a value; an empty vector would hold a
  // value of size 0.
  EXPECT_FALSE(m->constraint.get_if<MoleculeConstraintDsl::Connected>()->atoms.has_value());
}

// The operand is a sequence, not a set: [1 1 2] must stay three entries in the written order.
// Sorting or removing duplicates in the reader would break this.
TEST(ConstraintDsl, RelationalListKeepsOrderAndRepeats) {
  auto c = stream("{:dative-bond-donors [0 [1 1 2]]}");
  ASSERT_TRUE(c);
  const auto* r = c->get_if<ConstraintDsl::Relational>();
  ASSERT_NE(r, nullptr);
  const auto* d = r->constraint.get_if<RelationalConstraintDsl::DativeBondDonors>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->operand, (AtomRefList{AtomRef::index(1), AtomRef::index(1), AtomRef::index(2)}));
}

// In EDN a comma is white space and #_ drops the form after it. Of the three constraints in the
// text, the middle one is discarded, so two remain and the :bond constraint has index 1.
TEST(ConstraintDsl, ConstraintVectorSkipsDiscardsAndCommas) {
  const std::string text = "[{:atom [0 {:valence 4}]}, #_{:atom [9 {:degree 1}]} {:bond [:b1 {:aromatic true}]}]";
  EdnStreamDeserializer r(text);
  auto v = read_vec(r);
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0].kind(), Kind::Atom);
  EXPECT_EQ((*v)[0].get_if<ConstraintDsl::Atom>()->ref, AtomRef::index(0));
  EXPECT_EQ((*v)[1].kind(), Kind::Bond);
  EXPECT_EQ((*v)[1].get_if<ConstraintDsl::Bond>()->ref, BondRef::keyword("b1"));
  // read_vec must consume the closing bracket and stop there, so that a caller can go on reading
  // from the right place.
  EXPECT_EQ(r.position(), text.size());
}

// --- Nesting --------------------------------------------------------------------

std::string nested_nots(std::size_t n, std::string_view inner) {
  // The result holds n collections, one map for each :not, plus those of `inner`. The tests of the
  // nesting bound work out their limits from that sum.
  std::string s;
  // One level costs 7 bytes: six for "{:not " and one for its closing brace.
  s.reserve(n * 7 + inner.size());
  for (std::size_t i = 0; i < n; ++i) s += "{:not ";
  s += inner;
  s.append(n, '}');
  return s;
}

// At most 128 collections may be open at once. Each "{:not " is 6 bytes long, so the 129th brace
// is at byte 128 * 6 = 768, and the error reports byte 769, just past it. Both readers must stop
// there, however long the text is.
TEST(ConstraintDsl, HundredThousandNestedNotsFailInBothReaders) {
  const std::string text = nested_nots(100'000, "{:and []}");
  auto t = tree(text);
  auto s = stream(text);
  ASSERT_FALSE(t);
  ASSERT_FALSE(s);
  EXPECT_EQ(t.error(), "recursion limit exceeded at byte 769");
  EXPECT_EQ(s.error(), t.error());
}

TEST(ConstraintDsl, StreamNestingBoundIsTheEdnReadersBound) {
  // Around the limit the stream reader accepts exactly what the EDN reader
  // accepts, and fails with the same error.
  for (std::size_t n = 120; n <= 130; ++n) {
    // The three inner texts nest 2, 4 and 3 collections, so with a bound of 128 the last accepted
    // n is 126, 124 and 125. The range 120 to 130 thus has accepted and refused texts for each of
    // them.
    for (const char* inner : {"{:and []}", "{:and [{:or []}]}", "{:atom [0 {:valence 4}]}"}) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(inner);
      const std::string text = nested_nots(n, inner);
      auto value = vesk::edn::read_string(text);
      auto s = stream(text);
      // Past this line at least one reader has refused the text. The two assertions then require
      // that both did, so acceptance by one alone fails the test.
      if (value && s) continue;
      ASSERT_FALSE(value);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), value.error().message());
    }
  }
}

// Near the limit every collection counts: those of leaf payloads, of
// ignored payload values and of discarded values, wherever they sit.
TEST(ConstraintDsl, StreamCountsPayloadAndDiscardCollectionsAsTheEdnReader) {
  // The deepest point of each text decides its limit. The :charge-sum text nests two maps and the
  // three vectors under :note, five in all, so n = 123 is the last accepted. The last text has
  // four open collections around a discarded value of five, which makes nine and lowers the limit
  // to 119.
  const char* inners[] = {
      "{:atom [0 {:valence [1 2]}]}",
      "{:bond [{:atoms [0 1]} {:ring-membership {:count 1}}]}",
      "{:charge-sum {:atoms [0] :sum 0 :note [[[1]]]}}",
      "{:unpaired-electron-coupling {:unpaired-electrons {:count 1 :multiplicity 2}}}",
      "{:noncovalent-bond-ends-satisfy [0 [{:degree 1} {:ring-membership {:count 1}}]]}",
      "{:stereo-atom [0 [:tetrahedral {:stereogenicity {:relation :stereogenic}}]]}",
      "{:and [#_[[[[]]]] {:or []}]}",
      "{:not #_{:a [[[]]]} {:and []}}",
      "{:and [{:atom [0 #_[[[[[]]]]] {:valence 4}]}]}",
  };
  for (const char* inner : inners) {
    // The accepted maximum lies between 119 and 125 for these texts, so the range crosses it for
    // every one of them.
    for (std::size_t n = 110; n <= 128; ++n) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(inner);
      const std::string text = nested_nots(n, inner);
      auto value = vesk::edn::read_string(text);
      auto s = stream(text);
      if (value) {
        ASSERT_TRUE(s) << s.error();
        // Text that the EDN reader lets through must also pass the bound that from_edn applies to
        // the resulting value, and must give the same tree as the stream reader.
        auto t = tree(text);
        ASSERT_TRUE(t) << t.error();
        EXPECT_TRUE(*s == *t);
      } else {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), value.error().message());
      }
    }
  }
  // A document's :constraints vector, one collection down, at the boundary.
  for (std::size_t n = 120; n <= 128; ++n) {
    SCOPED_TRACE(n);
    const std::string trees = "[" + nested_nots(n, "{:atom [0 {:valence [1 2]}]}") + "]";
    auto value = vesk::edn::read_string("{:constraints " + trees + "}");
    EdnStreamDeserializer r(trees);
    // The stream reader is given only the vector, so the 1 tells it that one collection, the
    // document's map, is already open. With that map, the vector, n maps of :not and four inner
    // collections the total is n + 6, so n = 122 is the last accepted. Without the argument the
    // two readers would disagree at 123.
    auto v = read_vec(r, 1);
    ASSERT_EQ(v.has_value(), value.has_value());
    if (!v) {
      // Positions in the document are shifted by the 14 bytes of "{:constraints ".
      auto* pe = std::get_if<vesk::edn::ParseError>(&value.error().error);
      ASSERT_NE(pe, nullptr);
      EXPECT_EQ(v.error().message(), fmt::format("recursion limit exceeded at byte {}", *pe->pos() - 14));
    }
  }
}

TEST(ConstraintDsl, TreeReaderBoundsProgramBuiltValues) {
  // An EDN value deeper than any text could give.
  Edn v = single_key_map("and", Edn::vector({}));
  // Each round moves the previous value into a new map, so building the chain copies nothing. No
  // parser has bounded this value, which leaves from_edn to apply the limit itself. Its message
  // carries no byte position, as there is no text to point into.
  for (int i = 0; i < 100'000; ++i) v = single_key_map("not", std::move(v));
  auto c = ConstraintDsl::from_edn(v);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "recursion limit exceeded");
  // At the limit: 127 maps of :not around {:and []} hold 129 collections.
  Edn ok = single_key_map("and", Edn::vector({}));
  // 126 maps of :not and the two collections of {:and []} make exactly 128, which is accepted. The
  // one added below makes 129 and is refused.
  for (int i = 0; i < 126; ++i) ok = single_key_map("not", std::move(ok));
  EXPECT_TRUE(ConstraintDsl::from_edn(ok).has_value());
  ok = single_key_map("not", std::move(ok));
  EXPECT_FALSE(ConstraintDsl::from_edn(ok).has_value());
  // Inside a document the tree starts deeper.
  Edn inner = single_key_map("and", Edn::vector({}));
  // The second argument is the number of collections already open around the value. {:and []} adds
  // two, so 126 reaches 128 and passes, while 127 gives 129 and fails.
  EXPECT_TRUE(ConstraintDsl::from_edn(inner, 126).has_value());
  EXPECT_FALSE(ConstraintDsl::from_edn(inner, 127).has_value());
}

// Deep trees built in code are copied, compared, written and freed without
// recursion, and both readers stay within the nesting bound, on a small
// thread stack.
TEST(ConstraintDsl, DeepTreesOnASmallStack) {
  // Holds the whole life of the deep tree, from building to freeing, so that each of those steps
  // runs on the small stack of the thread that calls it.
  auto run = [] {
    ConstraintDsl deep = ConstraintDsl::and_({});
    // The three connectives take turns, so copying, comparing, writing and freeing each have to
    // get through :not, :and and :or at depth.
    for (int i = 0; i < 200'000; ++i) {
      if (i % 3 == 0) {
        deep = ConstraintDsl::not_(std::move(deep));
      } else {
        // The child is moved in with push_back because a braced initializer list would copy it. A
        // copy at every level would make the work grow with the square of the depth.
        std::vector<ConstraintDsl> kids;
        kids.push_back(std::move(deep));
        deep = i % 3 == 1 ? ConstraintDsl::and_(std::move(kids)) : ConstraintDsl::or_(std::move(kids));
      }
    }
    ConstraintDsl copy = deep;
    EXPECT_EQ(copy, deep);
    Edn written = deep.to_edn();
    EXPECT_TRUE(written.get_if<vesk::edn::EdnMap>() != nullptr);
    // Writing has no nesting bound but reading has one, so a tree built in code can be written to
    // a value that from_edn then refuses.
    EXPECT_EQ(ConstraintDsl::from_edn(written).error().message(), "recursion limit exceeded");
    // Replacing the copy frees its 200,000 levels at this point, so destruction is exercised while
    // the thread is still on its small stack.
    copy = ConstraintDsl::and_({});
    EXPECT_NE(copy, deep);
    // The deepest texts both readers accept, and one level more.
    const std::string at_limit = nested_nots(123, "{:and [{:atom [0 {:valence 4}]}]}");
    // 123 maps of :not plus the five collections of the inner text make 128, the most that is
    // accepted.
    EXPECT_TRUE(stream(at_limit).has_value());
    EXPECT_TRUE(tree(at_limit).has_value());
    // 127 maps of :not plus the two collections of {:and []} make 129, one too many.
    const std::string over = nested_nots(127, "{:and []}");
    EXPECT_FALSE(stream(over).has_value());
    EXPECT_FALSE(tree(over).has_value());
    // The refusal has to come at the bound. A reader that recursed through all 100,000 levels
    // before failing would run out of stack here.
    EXPECT_FALSE(stream(nested_nots(100'000, "{:and []}")).has_value());
  };
  // Far too small for one frame per level of the 200,000-level tree, yet
  // room for the EDN reader's bounded recursion (128 levels), whose frames the
  // address sanitizer makes several times larger.
#if VESK_TEST_ASAN
  constexpr std::size_t stack_size = 2048 * 1024;
#else
  // Spread over 200,000 levels this is about 1.3 bytes a level, so any step that recursed once per
  // level would overflow. The larger size above gives about 10 bytes a level, still far less than
  // a frame.
  constexpr std::size_t stack_size = 256 * 1024;
#endif
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack size has to be set on the attributes before the thread is created. std::thread
  // offers no way to choose it, hence the direct use of pthreads.
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t t;
  // The unary plus turns the lambda, which captures nothing, into the plain function pointer that
  // pthread_create takes. `run` arrives through the void pointer; decltype(run) names only its
  // type and so needs no capture.
  auto body = +[](void* f) -> void* {
    (*static_cast<decltype(run)*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &run), 0);
  // `run` lives in this function's frame and the thread holds a pointer to it, so the join must
  // come before the test returns.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// --- Round trips over generated trees ----------------------------------------------

std::vector<std::string> leaf_texts() {
  // Every text must be spelled just as the writer prints it, with the same key order and spacing,
  // because EveryLeafReadsAlikeAndWritesBackItsText compares the printed tree with the text.
  // Structural references cannot appear here, since writing one throws.
  std::vector<std::string> out = {
      "{:atom [0 {:valence 4}]}",
      "{:atom [:a1 {:ring-membership {:count 2 :size 6}}]}",
      "{:atom [7 {:degree :undetermined}]}",
      "{:atom [2 {:total-hydrogens [1 2]}]}",
      "{:bond [:b1 {:aromatic true}]}",
      "{:bond [2 {:ring-membership {:count 1}}]}",
      "{:bond [0 {:cis-trans-stereo :undetermined}]}",
      "{:dative-bond [0 {:aromatic false}]}",
      "{:dative-bond [:d {:ring-membership {:count 0}}]}",
      "{:aromatic-system [1 {:electron-count 6}]}",
      "{:multicenter-bond [:m {:electron-count 2}]}",
      "{:noncovalent-bond [0 {:intramolecular true}]}",
      "{:noncovalent-bond [4 {:intramolecular :undetermined}]}",
      "{:stereo-atom [0 [:tetrahedral {:ligand-symmetry {:orientation :improper :permutation []}}]]}",
      "{:stereo-atom [:s [:tetrahedral {:fluxionality {:active false :permutation [[0 1]]}}]]}",
      "{:stereo-bond [1 [:cis-trans {:fluxionality {:active false :permutation []}}]]}",
      "{:charge-sum {:sum 0}}",
      "{:charge-sum {:atoms [] :sum -1}}",
      "{:bond-order-sum {:bonds [0 :b] :sum 4}}",
      "{:connected {}}",
      "{:connected {:atoms [1 1]}}",
      "{:unpaired-electron-coupling {:unpaired-electrons {:count 2 :multiplicity 3}}}",
  };
  // The operand shape of each key, in key order.
  const char* operands[] = {
      "[1 1 :x]",
      "3",
      "[1 1 :x]",
      "{:degree 3}",
      "{:valence 2}",
      "3",
      "{:valence 2}",
      ":b7",  // dative bond
      "[1 1 :x]",
      "3",
      "[]",
      "{:degree 3}",
      "{:valence 2}",  // aromatic system
      "[1 1 :x]",
      "3",
      "[2]",
      "{:degree 3}",
      "{:valence 2}",  // multicenter bond
      "[5 9]",
      "3",
      "[{:degree 1} {:valence 4}]",  // noncovalent bond
      "3",
      ":a",
      "[1 1 :x]",
      "{:degree 3}",
      "{:valence 2}",  // stereo atom
      ":b7",
      "3",
      "[1 1 :x]",
      "{:degree 3}",
      "{:valence 2}",  // stereo bond
  };
  // Operands are paired with keys by position. The check covers the count alone: if a key moves
  // within RELATIONAL_KEYS, its operand must be moved here as well.
  static_assert(std::size(operands) == RELATIONAL_KEYS.size());
  const char* subjects[] = {"0", ":s1"};
  // The subject alternates so that both kinds of reference occur: even positions get the index 0
  // and odd ones the keyword :s1. Position 30, for example, is written as [0 {:valence 2}] after
  // its key.
  for (std::size_t i = 0; i < RELATIONAL_KEYS.size(); ++i)
    out.push_back("{:" + std::string(RELATIONAL_KEYS[i]) + " [" + subjects[i % 2] + " " + operands[i] + "]}");
  return out;
}

// Of ten equally likely picks, four give a leaf, two a :not, two an :and and two an :or. Depth 0
// forces a leaf, which ends the recursion. `leaves` must not be empty, since its size is used as a
// divisor.
ConstraintDsl random_tree(std::mt19937& rng, const std::vector<ConstraintDsl>& leaves, int depth) {
  const int pick = static_cast<int>(rng() % 10);
  if (depth == 0 || pick < 4) return leaves[rng() % leaves.size()];
  if (pick < 6) return ConstraintDsl::not_(random_tree(rng, leaves, depth - 1));
  std::vector<ConstraintDsl> kids;
  // Zero to three children, so empty :and and :or nodes turn up as well.
  const std::size_t n = rng() % 4;
  for (std::size_t i = 0; i < n; ++i) kids.push_back(random_tree(rng, leaves, depth - 1));
  return pick < 8 ? ConstraintDsl::and_(std::move(kids)) : ConstraintDsl::or_(std::move(kids));
}

TEST(ConstraintDsl, EveryLeafReadsAlikeAndWritesBackItsText) {
  for (const auto& text : leaf_texts()) {
    SCOPED_TRACE(text);
    auto t = tree(text);
    ASSERT_TRUE(t) << t.error();
    auto s = stream(text);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*t, *s);
    // This holds the writer to the exact text. The equality above would not notice a changed key
    // order or spacing.
    EXPECT_EQ(print(*t), text);
  }
}

TEST(ConstraintDsl, WrittenTreesReadBackEqual) {
  std::vector<ConstraintDsl> leaves;
  // value() throws if a leaf does not parse, which fails the test before any tree is built from
  // it.
  for (const auto& text : leaf_texts()) leaves.push_back(tree(text).value());
  // A constant seed gives the same trees on every run, so a failure can be repeated.
  std::mt19937 rng(20261213);
  for (int i = 0; i < 400; ++i) {
    // Six levels of connectives add at most twelve collections around a leaf, far below the
    // nesting bound, so a refused text here points at the readers or the writer.
    const ConstraintDsl t = random_tree(rng, leaves, 6);
    const std::string text = print(t);
    SCOPED_TRACE(text);
    EdnStreamDeserializer r(text);
    auto back = read_constraint_dsl(r);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, t);
    auto via_tree = tree(text);
    ASSERT_TRUE(via_tree) << via_tree.error();
    EXPECT_EQ(*via_tree, t);
    const ConstraintDsl copy = t;
    EXPECT_EQ(copy, t);
  }
}

// Texts made by cutting and splicing written trees: whenever both readers
// accept one, they agree.
TEST(ConstraintDsl, ReadersAgreeOnMutatedTexts) {
  // The leaf texts come first and 60 printed trees are added below, so edits strike both short
  // payloads and nested connectives.
  std::vector<std::string> seeds = leaf_texts();
  std::vector<ConstraintDsl> leaves;
  for (const auto& text : seeds) leaves.push_back(tree(text).value());
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) seeds.push_back(print(random_tree(rng, leaves, 4)));
  // Mostly characters with a meaning in EDN: brackets, the keyword colon, the string quote, the
  // "#_" of a discard, and the semicolon and newline that begin and end a comment. A single edit
  // can thus change how the rest of the text is read.
  const std::string alphabet = "{}[]():/ 01-\"#_;\nabx";
  int both = 0;
  for (int i = 0; i < 20'000; ++i) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // The emptiness check guards the remainder below: an erase may remove the whole text, and a
    // size of 0 cannot be a divisor.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        // Asks for one to four characters; near the end of the text, erase removes just those that
        // are left.
        case 0: text.erase(at, 1 + rng() % 4); break;
        case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 2: text[at] = alphabet[rng() % alphabet.size()]; break;
        default: {
          // Splices in a piece of one to twelve characters from a random seed, possibly the same
          // one. `from` lies inside that seed, and substr shortens a piece that would run past its
          // end.
          const auto& other = seeds[rng() % seeds.size()];
          const std::size_t from = rng() % other.size();
          text.insert(at, other.substr(from, 1 + rng() % 12));
        }
      }
    }
    // Both readers accept {:atom [:x/a1 {:degree 2}]}, yet the tree reader yields :a1 and the
    // stream reader :x/a1, so the comparison below would fail on such a text without anything
    // being wrong.
    if (text.find('/') != std::string::npos) continue;  // namespaces are read differently on purpose
    auto t = tree(text);
    auto s = stream(text);
    // Only texts that both readers accept are compared. A text refused by one reader alone is not
    // counted as a failure here.
    if (t && s) {
      ++both;
      EXPECT_EQ(*t, *s) << text;
    }
  }
  // Keeps the test from passing emptily: if the edits spoiled nearly every text, hardly any
  // comparison would have been made.
  EXPECT_GT(both, 100);
}

}  // namespace

namespace {

// A structural reference names a bond by its atoms, as in {:atoms [0 1]}, instead of by index or
// keyword. Both readers must take it in all three places, while the writer stops with an
// exception, so print() cannot be used on these trees.
TEST(ConstraintDsl, StructuralReferencesAreReadButNeverWritten) {
  for (const char* text :
       {"{:bond [{:atoms [0 1]} {:aromatic true}]}", "{:dative-bond-parallels [{:donors [0] :acceptor 1} 3]}",
        "{:bond-order-sum {:bonds [{:atoms [0 1]}] :sum 1}}"}) {
    SCOPED_TRACE(text);
    auto t = tree(text);
    auto s = stream(text);
    ASSERT_TRUE(t) << t.error();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*t, *s);
    try {
      (void)t->to_edn();
      // Reached only when to_edn returned normally. Without it, a writer that stopped refusing
      // such references would go unnoticed.
      ADD_FAILURE() << "a structural reference was written";
    } catch (const vesk::Stop& e) {
      // Only the end of the message is fixed, so the text that Stop puts before it may change
      // freely.
      EXPECT_TRUE(std::string_view(e.what()).ends_with("structural refs are input-only and never rendered"))
          << e.what();
    }
  }
}

TEST(ConstraintDsl, ATreeTakesOneOfItsOwnSubtrees) {
  ConstraintDsl t = tree("{:not {:or [{:atom [0 {:valence 4}]} {:and []}]}}").value();
  // The source is owned by the tree being assigned to. The assignment has to take the subtree out
  // before it frees the old contents, or it would read freed memory.
  t = std::move(*std::get<ConstraintDsl::Not>(t.node()).operand);
  EXPECT_EQ(print(t), "{:or [{:atom [0 {:valence 4}]} {:and []}]}");
  // The same with a child held in a vector: the first child is taken, and its sibling {:and []}
  // goes away with the old node.
  t = std::move((*std::get<ConstraintDsl::Or>(t.node()).children)[0]);
  EXPECT_EQ(print(t), "{:atom [0 {:valence 4}]}");
  ConstraintDsl u = tree("{:and [{:not {:connected {}}}]}").value();
  // Here the subtree is copied, not moved, and freeing the old tree destroys the source. The copy
  // must therefore be complete before the old contents are released.
  u = (*u.children())[0];
  EXPECT_EQ(print(u), "{:not {:connected {}}}");
}

// Passing a payload reader a key that it does not handle is a caller's mistake, not bad input, so
// it throws Stop instead of returning an error. "atom" belongs to the entity leaves and "and" to
// the connectives.
TEST(ConstraintDsl, PayloadReadersRefuseKeysOutsideTheirTables) {
  EdnStreamDeserializer r("[0 1]");
  EXPECT_THROW((void)read_relational_constraint_dsl(r, "atom"), vesk::Stop);
  EXPECT_THROW((void)read_molecule_constraint_dsl(r, "and"), vesk::Stop);
  EXPECT_EQ(relational_key_index("stereo-bond-any-ligand"), 30u);
  EXPECT_FALSE(relational_key_index("Dative-Bond-Donor"));
  // The whole key has to match: a known key followed by -x is not found.
  EXPECT_FALSE(relational_key_index("dative-bond-donors-x"));
}

// Calls the map's own readers and writer directly. The unknown :note is dropped, so it is missing
// from the written text.
TEST(ConstraintDsl, UnpairedElectronsMapReadsAndWrites) {
  auto v = vesk::edn::read_string("{:count 2 :multiplicity 3 :note 1}");
  ASSERT_TRUE(v);
  auto form = parse_unpaired_electrons(*v);
  ASSERT_TRUE(form);
  EXPECT_EQ(vesk::edn::to_text(render_unpaired_electrons(*form)).value(), "{:count 2 :multiplicity 3}");
  // Two rules show at once: the later :count 2 replaces :count 0, and the writer puts :count first
  // whatever the order in the input.
  EdnStreamDeserializer r("{:multiplicity 1 :count 0 :count 2}");
  auto s = read_unpaired_electrons(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(vesk::edn::to_text(render_unpaired_electrons(*s)).value(), "{:count 2 :multiplicity 1}");
  EdnStreamDeserializer none("{:multiplicity 1}");
  // Called on its own, this reader gives the message without a position. The "(the constraint
  // starts at byte 0)" seen in the table of outcomes appears when the same error passes through
  // read_constraint_dsl.
  EXPECT_EQ(read_unpaired_electrons(none).error().message(), "missing required field 'count' at unpaired-electrons");
  auto list = vesk::edn::read_string("(1 2)");
  EXPECT_EQ(parse_unpaired_electrons(*list).error().message(),
            "type mismatch at unpaired-electrons: expected map, got list");
}

}  // namespace
