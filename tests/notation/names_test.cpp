// Document names: metadata and its errors, keyword-name validity, the
// molecule name-resolution context, resolving and naming references.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "names_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/notation/metadata.hpp"
#include "vesk/notation/namespace.hpp"
#include "vesk/notation/resolve.hpp"

namespace {

using namespace vesk::notation;
using vesk::AromaticSystemId;
using vesk::AtomId;
using vesk::BondId;
using vesk::DativeBondId;
using vesk::MulticenterBondId;
using vesk::NoncovalentBondId;
using vesk::StereoAtomId;
using vesk::StereoBondId;
using vesk::graph::StereoLigand;
using vesk::graph::StereoLigandKind;
using vesk::ir::Entity;

// A parse failure is recorded without stopping the test, and a default AtomDsl is returned so that
// an empty result is never dereferenced. The text appears in the failure output, since this
// helper's own line says nothing about which test called it.
AtomDsl atom(std::string_view text) {
  auto a = parse_atom(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a ? *a : AtomDsl{};
}

// Reduces a result to one string, so a single EXPECT_EQ covers both whether a call succeeded and
// which error it gave. The held value is not looked at, which lets the same helper serve setters
// with different value types.
template <class T>
std::string outcome(const std::expected<T, MetadataError>& r) {
  return r ? "ok" : r.error().message();
}

// --- Metadata errors --------------------------------------------------------------

TEST(MetadataError, MessagesDebugAndParseErrors) {
  // Each row pairs one error with its three renderings: the plain message, the debug form and the
  // message after conversion to a ParseError. The debug form also shows the nesting of the entity,
  // so BondId(5) prints as Bond(BondId(5)).
  struct Case {
    MetadataError error;
    const char* message;
    const char* debug;
    // Conversion does not simply prefix the message. A duplicate keyword passes through unchanged,
    // a duplicate alias is reworded and loses its name, and the other errors here gain "invalid
    // value: " in front of their own text.
    const char* parse_error;
  };
  const Case cases[] = {
      {{MetadataError::DuplicateKeyword{"k"}},
       "duplicate keyword: k",
       "DuplicateKeyword(\"k\")",
       "duplicate keyword: k"},
      {{MetadataError::DuplicateAtomAlias{"c"}},
       "atom DSL already has alias: c",
       "DuplicateAtomAlias(\"c\")",
       "invalid value: atom-aliases must be bijective: two names map to the same atom"},
      {{MetadataError::EntityOutOfRange{BondId(5)}},
       "metadata entity is out of range: bond 5",
       "EntityOutOfRange(Bond(BondId(5)))",
       "invalid value: metadata entity is out of range: bond 5"},
      {{MetadataError::EntityNotAdded{StereoAtomId(2)}},
       "metadata entity is not introduced by an add delta: stereo atom 2",
       "EntityNotAdded(StereoAtom(StereoAtomId(2)))",
       "invalid value: metadata entity is not introduced by an add delta: stereo atom 2"},
      {{MetadataError::InvalidKeywordName{"a b"}},
       "invalid keyword name: \"a b\"",
       "InvalidKeywordName(\"a b\")",
       "invalid value: invalid keyword name: \"a b\""},
      {{MetadataError::InvalidKeywordName{"x\n"}},
       "invalid keyword name: \"x\\n\"",
       "InvalidKeywordName(\"x\\n\")",
       "invalid value: invalid keyword name: \"x\\n\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(vesk::debug(c.error), c.debug);
    EXPECT_EQ(metadata_parse_error(c.error).message(), c.parse_error);
  }
  // The text of a duplicate keyword is the same before and after conversion, so the kind is
  // checked separately to prove that it becomes its own ParseError kind and not a general invalid
  // value.
  EXPECT_EQ(metadata_parse_error(MetadataError{MetadataError::DuplicateKeyword{"k"}}).kind(),
            ParseError::Kind::DuplicateKeyword);
}

// --- Keyword names --------------------------------------------------------------------

TEST(KeywordName, OnlyNamesThatReadBackAsThemselves) {
  // Digits and punctuation are accepted inside a name, and single symbols such as "*" can be a
  // whole name. Compare "c1" here with "1a" below, where the digit comes first.
  for (const char* ok : {"c1", "o1", "a-b_c", "x?", "a.b", "*", "+"}) EXPECT_TRUE(is_valid_keyword_name(ok)) << ok;
  // Most of these would end or split the keyword when written after a colon: a comma counts as
  // whitespace in EDN, a semicolon starts a comment, and "x] [:y" would close one vector and open
  // another. The empty name, the leading digit and the non-ASCII letter are refused as well.
  for (const char* bad :
       {"a b", "x] [:y", "", "ns/a", "/", "a/", "a,b", "a;b", "a\tb", "a\"", "a{", "a(b)", "x #_y", "é", "1a"})
    EXPECT_FALSE(is_valid_keyword_name(bad)) << bad;
}

TEST(KeywordName, SettersRefuseWhatWouldNotReadBack) {
  MoleculeMetadata m;
  EXPECT_EQ(outcome(m.set_keyword(AtomId(0), "a b")), "invalid keyword name: \"a b\"");
  EXPECT_EQ(outcome(m.set_keyword(AtomId(0), "x] [:y")), "invalid keyword name: \"x] [:y\"");
  EXPECT_EQ(outcome(m.set_keyword(AtomId(0), "ns/a")), "invalid keyword name: \"ns/a\"");
  EXPECT_EQ(outcome(m.add_atom_alias("a b", atom("C"))), "invalid keyword name: \"a b\"");
  // The three refused keywords and the refused alias must leave no trace, so the metadata still
  // counts as empty.
  EXPECT_TRUE(m.empty());
  ReactionMetadata r;
  EXPECT_EQ(outcome(r.set_delta_keyword(AtomId(0), "a b")), "invalid keyword name: \"a b\"");
  EXPECT_EQ(outcome(r.add_atom_alias("", atom("C"))), "invalid keyword name: \"\"");
  EXPECT_EQ(r, ReactionMetadata());
  MoleculeContext ctx;
  // The context reports ParseError where the metadata setters report MetadataError, hence the
  // "invalid value: " prefix on the same refusal.
  auto a = ctx.register_atom("a b");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "invalid value: invalid keyword name: \"a b\"");
  // A refused registration must not use up an id. If the count rose here, the next atom would
  // become 1 and later index references would be off by one.
  EXPECT_EQ(ctx.count(vesk::ir::EntityKind::Atom), 0u);
}

// Every keyword the readers yield passes the rule, or (holding "/") is
// refused by the setters instead of being renamed.
TEST(KeywordName, EveryKeywordTheReadersYieldIsAccepted) {
  // The seed is fixed and the numbers are reduced with % instead of a standard distribution, whose
  // algorithm differs between libraries. The same 20000 inputs are therefore produced on each
  // platform.
  std::mt19937 rng(37);
  // Characters are drawn one byte at a time, so bytes above 0x7f can turn up alone or in the wrong
  // order, and malformed UTF-8 gets tried along with separators, brackets and control characters.
  const std::string alphabet = "ab1-_?!*+.:/# ,;[]{}()\"\\\n\t\x01\xc3\xa9\xff";
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    // The length runs from 0 to 5, so a bare colon with no name is among the inputs.
    const int len = static_cast<int>(rng() % 6);
    for (int k = 0; k < len; ++k) name += alphabet[rng() % alphabet.size()];
    const std::string text = ":" + name;
    auto v = vesk::edn::read_string(text);
    // Text that fails to read, or reads as something other than a keyword, says nothing about the
    // name rule and is passed over.
    if (v && v->get_if<vesk::edn::EdnKeyword>()) {
      const std::string got(v->get_if<vesk::edn::EdnKeyword>()->text.str());
      // For names from the strict reader a slash is the only ground for refusal:
      // is_valid_keyword_name must return exactly the opposite of this flag.
      const bool slash = got.find('/') != std::string::npos;
      // What the strict reader yields the pull reader reads too.
      EXPECT_EQ(is_valid_keyword_name(got), !slash) << got;
      ++read;
    }
    // The stream reader of references yields the keyword's whole text.
    vesk::edn::EdnStreamDeserializer s(text);
    // The reader can stop after a reference and leave text behind, as it may with a space inside
    // the input. Requiring the end of input makes sure that the keyword stands for the whole text
    // and not just its beginning.
    auto r = read_atom_ref(s);
    if (r && r->as_keyword() && s.expect_eof()) {
      const std::string& got = r->as_keyword()->text;
      MoleculeMetadata m;
      auto set = m.set_keyword(AtomId(0), got);
      // The pull reader alone takes a leading digit; such a name is refused,
      // never written where the strict reader would fail on it.
      const bool strict = vesk::edn::read_string(text).has_value();
      // Both conditions are needed for acceptance. A name such as "a/b" fails the first and "1a"
      // fails the second, and either must then give InvalidKeywordName.
      if (got.find('/') == std::string::npos && strict) {
        EXPECT_TRUE(set.has_value()) << got;
        // Written back after a colon, it reads as the same reference.
        auto back = vesk::edn::from_edn_str<AtomRef>(":" + *m.keyword(AtomId(0)));
        ASSERT_TRUE(back.has_value()) << got;
        EXPECT_EQ(*back, AtomRef::keyword(got));
      } else {
        EXPECT_EQ(set.error().kind(), MetadataError::Kind::InvalidKeywordName);
      }
    }
  }
  // Guards against an empty success: if the strict reader began rejecting nearly everything, the
  // checks in the loop would be skipped and the test would pass without testing much.
  EXPECT_GT(read, 1000);
}

// --- MoleculeMetadata ---------------------------------------------------------------

TEST(MoleculeMetadata, KeywordRules) {
  MoleculeMetadata m;
  // Metadata accepts a name for AtomId(0) with no atom registered beforehand. It keeps names
  // against ids and does not ask here whether the entity exists.
  ASSERT_TRUE(m.set_keyword(AtomId(0), "k"));
  // Another entity cannot take k; A keeps it.
  EXPECT_EQ(outcome(m.set_keyword(BondId(0), "k")), "duplicate keyword: k");
  EXPECT_EQ(*m.keyword(AtomId(0)), "k");
  EXPECT_EQ(m.keyword(BondId(0)), nullptr);
  // The same pair again changes nothing.
  const MoleculeMetadata before = m;
  EXPECT_EQ(outcome(m.set_keyword(AtomId(0), "k")), "ok");
  EXPECT_EQ(m, before);
  // A new keyword replaces the old, which is then free.
  EXPECT_EQ(outcome(m.set_keyword(AtomId(0), "k2")), "ok");
  // The lookup from name to entity has to drop "k" when the atom is renamed. A stale entry would
  // make the next assignment, to the bond, fail as a duplicate.
  EXPECT_FALSE(m.entity("k").has_value());
  EXPECT_EQ(outcome(m.set_keyword(BondId(0), "k")), "ok");
  EXPECT_EQ(m.entity("k"), Entity(BondId(0)));
  // Keywords and alias names share one namespace.
  EXPECT_EQ(outcome(m.add_atom_alias("k", atom("C"))), "duplicate keyword: k");
  EXPECT_EQ(outcome(m.add_atom_alias("c", atom("C"))), "ok");
  EXPECT_EQ(outcome(m.set_keyword(AtomId(3), "c")), "duplicate keyword: c");
  // Keywords in entity order.
  std::vector<std::string> order;
  for (const auto& [e, k] : m.keywords()) order.push_back(e.to_string() + "=" + k);
  // "k2" precedes "k" although it sorts later as text, which shows that the entity decides the
  // order and not the keyword.
  EXPECT_EQ(order, (std::vector<std::string>{"atom 0=k2", "bond 0=k"}));
}

// Keywords iterate in family order (atom, bond, dative bond, aromatic
// system, multicenter bond, noncovalent bond, stereo atom, stereo bond), then
// id, whatever the order they were set in; every family's display word
// stands in the entity errors.
TEST(MoleculeMetadata, EntityOrderAndFamilyWords) {
  const Entity entities[] = {AtomId(0),
                             AtomId(2),
                             BondId(1),
                             DativeBondId(0),
                             AromaticSystemId(4),
                             MulticenterBondId(0),
                             NoncovalentBondId(3),
                             StereoAtomId(1),
                             StereoBondId(0),
                             StereoBondId(7)};
  MoleculeMetadata m;
  // Sets the keywords from the last entity to the first, so insertion order is the reverse of the
  // expected order. The decrement sits in the condition because i is unsigned: the body sees 9
  // down to 0 and the loop ends without testing for a negative value.
  for (std::size_t i = std::size(entities); i-- > 0;) ASSERT_TRUE(m.set_keyword(entities[i], fmt::format("k{}", i)));
  std::vector<std::string> order;
  for (const auto& [e, k] : m.keywords()) order.push_back(e.to_string() + "=" + k);
  // The number in each keyword is the entity's position in the array above, so k0 to k9 in
  // sequence means the sort is right. Ids only break ties within a family: atom 2 still comes
  // before bond 1.
  EXPECT_EQ(order, (std::vector<std::string>{"atom 0=k0", "atom 2=k1", "bond 1=k2", "dative bond 0=k3",
                                             "aromatic system 4=k4", "multicenter bond 0=k5", "noncovalent bond 3=k6",
                                             "stereo atom 1=k7", "stereo bond 0=k8", "stereo bond 7=k9"}));
  EXPECT_EQ(MetadataError{MetadataError::EntityOutOfRange{MulticenterBondId(5)}}.message(),
            "metadata entity is out of range: multicenter bond 5");
  EXPECT_EQ(metadata_parse_error(MetadataError{MetadataError::EntityNotAdded{NoncovalentBondId(1)}}).message(),
            "invalid value: metadata entity is not introduced by an add delta: noncovalent bond 1");
  EXPECT_EQ(MetadataError{MetadataError::EntityOutOfRange{AromaticSystemId(0)}}.message(),
            "metadata entity is out of range: aromatic system 0");
  EXPECT_EQ(MetadataError{MetadataError::EntityOutOfRange{DativeBondId(2)}}.message(),
            "metadata entity is out of range: dative bond 2");
}

// A refused keyword changes nothing: the entity keeps its keyword, the
// taken keyword stays with its holder.
TEST(MoleculeMetadata, RefusedKeywordLeavesEverythingAsItWas) {
  MoleculeMetadata m;
  ASSERT_TRUE(m.set_keyword(AtomId(0), "a"));
  ASSERT_TRUE(m.set_keyword(AtomId(1), "b"));
  ASSERT_TRUE(m.add_atom_alias("c", atom("C")));
  const MoleculeMetadata before = m;
  // One name for each way of being refused: held by another atom, held as an alias, containing a
  // space, containing a slash. A setter that released the old keyword "a" before checking the new
  // one would pass the refusal but fail the comparison below.
  for (const char* k : {"b", "c", "a b", "ns/x"}) EXPECT_FALSE(m.set_keyword(AtomId(0), k)) << k;
  EXPECT_EQ(m, before);
  EXPECT_EQ(*m.keyword(AtomId(0)), "a");
  EXPECT_EQ(m.entity("b"), Entity(AtomId(1)));
  ReactionMetadata r(m);
  ASSERT_TRUE(r.set_delta_keyword(AtomId(5), "d"));
  const ReactionMetadata rbefore = r;
  // The first two names are taken in the left-hand metadata, as a keyword and as an alias, and the
  // third is invalid in itself. In each case atom 5 has to keep "d".
  for (const char* k : {"a", "c", "1a"}) EXPECT_FALSE(r.set_delta_keyword(AtomId(5), k)) << k;
  EXPECT_EQ(r, rbefore);
  EXPECT_EQ(*r.delta_keyword(AtomId(5)), "d");
}

TEST(MoleculeMetadata, AliasRules) {
  MoleculeMetadata m;
  EXPECT_EQ(outcome(m.add_atom_alias("c", atom("C"))), "ok");
  EXPECT_EQ(outcome(m.add_atom_alias("c", atom("C"))), "ok");
  EXPECT_EQ(outcome(m.add_atom_alias("c", atom("N"))), "duplicate keyword: c");
  // The rule holds in both directions: one name cannot stand for two atoms, and one atom cannot
  // have two names. The error gives the existing alias "c", not the refused name "carbon".
  EXPECT_EQ(outcome(m.add_atom_alias("carbon", atom("C"))), "atom DSL already has alias: c");
  EXPECT_EQ(outcome(m.add_atom_alias("b", atom("N"))), "ok");
  EXPECT_EQ(*m.atom_alias_name(atom("N")), "b");
  EXPECT_EQ(*m.atom_alias("c"), atom("C"));
  std::vector<std::string> names;
  for (const auto& [n, a] : m.atom_aliases()) names.push_back(n);
  // Aliases iterate by name: "b" was added after "c" but comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
}

TEST(MoleculeMetadata, RemapMovesKeywordsAndKeepsAliases) {
  MoleculeMetadata m;
  ASSERT_TRUE(m.set_keyword(AtomId(0), "a0"));
  ASSERT_TRUE(m.set_keyword(AtomId(1), "a1"));
  ASSERT_TRUE(m.set_keyword(BondId(0), "b0"));
  ASSERT_TRUE(m.add_atom_alias("c", atom("C")));
  vesk::ir::MoleculeCorrespondence c;
  // Only atom 0 is given an image, and the correspondence for bonds is left at its default. Atom 1
  // and bond 0 therefore have nowhere to go, and their keywords "a1" and "b0" disappear, while
  // "a0" moves to atom 3.
  c.atoms = *vesk::graph::Correspondence<AtomId>::new_({{AtomId(0), AtomId(3)}}, 2, 4);
  // A copy is remapped so that m keeps its aliases for the comparison at the end.
  auto r = MoleculeMetadata(m).remap(c);
  EXPECT_EQ(r.entity("a0"), Entity(AtomId(3)));
  EXPECT_FALSE(r.entity("a1").has_value());
  EXPECT_FALSE(r.entity("b0").has_value());
  EXPECT_EQ(r.atom_aliases(), m.atom_aliases());
}

// --- ReactionMetadata ------------------------------------------------------------------

TEST(ReactionMetadata, FourDisjointNameSetsDeltaScopeFirst) {
  MoleculeMetadata lhs;
  ASSERT_TRUE(lhs.set_keyword(AtomId(0), "l"));
  ASSERT_TRUE(lhs.add_atom_alias("la", atom("C")));
  ReactionMetadata r(lhs);
  // Names are unique across the left-hand and delta scopes together, so a keyword or alias of the
  // left-hand side is refused for a delta entity too.
  EXPECT_EQ(outcome(r.set_delta_keyword(AtomId(5), "l")), "duplicate keyword: l");
  EXPECT_EQ(outcome(r.set_delta_keyword(AtomId(5), "la")), "duplicate keyword: la");
  EXPECT_EQ(outcome(r.set_delta_keyword(AtomId(5), "d")), "ok");
  EXPECT_EQ(outcome(r.set_delta_keyword(AtomId(6), "d")), "duplicate keyword: d");
  EXPECT_EQ(outcome(r.set_delta_keyword(AtomId(5), "d")), "ok");
  // A delta keyword for an entity that has an lhs keyword wins the combined lookup.
  EXPECT_EQ(outcome(r.set_delta_keyword(AtomId(0), "d0")), "ok");
  // Atom 0 now has two names. Lookup by entity gives the delta name "d0", but lookup by name still
  // finds the atom through "l", so references written with either name resolve.
  EXPECT_EQ(*r.keyword(AtomId(0)), "d0");
  EXPECT_EQ(*r.lhs().keyword(AtomId(0)), "l");
  EXPECT_EQ(r.entity("l"), Entity(AtomId(0)));
  EXPECT_EQ(r.entity("d"), Entity(AtomId(5)));
  // delta_entity searches the delta scope alone, unlike entity, which has just found "l" on the
  // left-hand side.
  EXPECT_EQ(r.delta_entity("l"), std::nullopt);
  // Reaction aliases.
  EXPECT_EQ(outcome(r.add_atom_alias("la", atom("C"))), "duplicate keyword: la");
  EXPECT_EQ(outcome(r.add_atom_alias("d", atom("O"))), "duplicate keyword: d");
  EXPECT_EQ(outcome(r.add_atom_alias("l", atom("O"))), "duplicate keyword: l");
  // The one-name-per-atom rule also spans both scopes, so the reaction cannot give C a second
  // alias beside "la".
  EXPECT_EQ(outcome(r.add_atom_alias("carbon", atom("C"))), "atom DSL already has alias: la");
  EXPECT_EQ(outcome(r.add_atom_alias("ra", atom("O"))), "ok");
  EXPECT_EQ(outcome(r.add_atom_alias("ra", atom("O"))), "ok");
  EXPECT_EQ(outcome(r.add_atom_alias("ra2", atom("O"))), "atom DSL already has alias: ra");
  EXPECT_EQ(outcome(r.set_delta_keyword(AtomId(7), "ra")), "duplicate keyword: ra");
  EXPECT_EQ(*r.atom_alias_name(atom("O")), "ra");
  EXPECT_EQ(*r.atom_alias_name(atom("C")), "la");
  EXPECT_EQ(ReactionMetadata(MoleculeMetadata()), ReactionMetadata());
}

// --- Defaults ------------------------------------------------------------------------------

TEST(MoleculeDefaults, DefaultIsOpenAndConcreteDiffers) {
  using vesk::ir::MoleculeDefaults;
  using vesk::ir::UnpairedCountDefault;
  const MoleculeDefaults open;
  const auto concrete = MoleculeDefaults::concrete();
  EXPECT_EQ(open, MoleculeDefaults());
  EXPECT_NE(concrete, open);
  EXPECT_TRUE(open.atom.isotope_mass_open && open.atom.charge_open && open.bond.charge_open &&
              open.aromatic_system.charge_open && open.multicenter_bond.unpaired_multiplicity_open);
  for (auto u : {open.atom.unpaired_count, open.bond.unpaired_count, open.aromatic_system.unpaired_count,
                 open.multicenter_bond.unpaired_count})
    EXPECT_EQ(u, UnpairedCountDefault::Open);
  for (auto u : {concrete.atom.unpaired_count, concrete.bond.unpaired_count, concrete.aromatic_system.unpaired_count,
                 concrete.multicenter_bond.unpaired_count})
    EXPECT_EQ(u, UnpairedCountDefault::Zero);
  // The flags are joined with || under EXPECT_FALSE, so one switch left open is enough to fail.
  // concrete() is not the plain opposite of the default, because the constraint switches checked
  // below remain open in both.
  EXPECT_FALSE(concrete.atom.isotope_mass_open || concrete.atom.charge_open || concrete.atom.implicit_hydrogens_open ||
               concrete.atom.lone_pairs_open || concrete.atom.unpaired_multiplicity_open || concrete.bond.charge_open ||
               concrete.bond.unpaired_multiplicity_open || concrete.aromatic_system.charge_open ||
               concrete.multicenter_bond.charge_open);
  // The seven constraint switches stay open.
  EXPECT_TRUE(concrete.atom.valence_open && concrete.atom.donated_pairs_open && concrete.atom.accepted_pairs_open &&
              concrete.atom.aromatic_valence_open && concrete.atom.multicenter_valence_open &&
              concrete.atom.tetrahedral_stereo_open && concrete.bond.cis_trans_stereo_open);
}

// --- MoleculeContext -------------------------------------------------------------------------

TEST(MoleculeContext, KeywordsAcrossFamiliesAndAliases) {
  MoleculeContext ctx;
  ASSERT_TRUE(ctx.register_atom("x"));
  ASSERT_TRUE(ctx.register_atom(std::nullopt));
  ASSERT_TRUE(ctx.register_bond("b", AtomId(0), AtomId(1)));
  // Repeating the same name and endpoints is an error here, whereas set_keyword accepts a repeated
  // pair. Each registration would create a new bond, so the name would have to refer to two of
  // them.
  auto again = ctx.register_bond("b", AtomId(0), AtomId(1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "duplicate keyword: b");
  auto x = ctx.register_bond("x", AtomId(0), AtomId(1));
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().message(), "duplicate keyword: x");
  // Both refused bonds left the count at 1, so ids given out later stay in step with the bonds
  // that were accepted.
  EXPECT_EQ(ctx.count(vesk::ir::EntityKind::Bond), 1u);
  ASSERT_TRUE(ctx.add_atom_alias("c", atom("C")));
  auto c = ctx.register_atom("c");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "duplicate keyword: c");
  auto alias = ctx.add_atom_alias("carbon", atom("C"));
  ASSERT_FALSE(alias);
  EXPECT_EQ(alias.error().message(), "invalid value: atom-aliases must be bijective: two names map to the same atom");
  // contains_keyword covers entity keywords and not aliases. A false answer does not mean the name
  // is free: registering an atom as "c" was refused above.
  EXPECT_FALSE(ctx.contains_keyword("c"));
  EXPECT_TRUE(ctx.contains_keyword("b"));
  EXPECT_EQ(*ctx.atom_alias("c"), atom("C"));
}

TEST(MoleculeContext, ParticipantLookups) {
  MoleculeContext ctx;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ctx.register_atom(std::nullopt));
  ASSERT_EQ(*ctx.register_bond(std::nullopt, AtomId(0), AtomId(1)), BondId(0));
  // Two bonds may join the same atoms, and the order of the ends does not matter for lookup. The
  // search for (1, 0) finds bond 1, the later of the two.
  ASSERT_EQ(*ctx.register_bond(std::nullopt, AtomId(1), AtomId(0)), BondId(1));
  EXPECT_EQ(ctx.find_bond_by_participants(AtomId(1), AtomId(0)), BondId(1));
  EXPECT_EQ(ctx.find_bond_by_participants(AtomId(1), AtomId(2)), std::nullopt);
  const AtomId donors[] = {AtomId(2), AtomId(1)};
  ASSERT_TRUE(ctx.register_dative_bond(std::nullopt, donors, AtomId(0)));
  // Donors are matched as a set: 1, 1, 2 finds the bond registered with 2, 1. The acceptor has to
  // match as well, so the same donors with atom 3 find nothing.
  const AtomId asked[] = {AtomId(1), AtomId(1), AtomId(2)};
  EXPECT_EQ(ctx.find_dative_bond_by_participants(asked, AtomId(0)), DativeBondId(0));
  EXPECT_EQ(ctx.find_dative_bond_by_participants(asked, AtomId(3)), std::nullopt);
  const StereoLigand ligands[] = {{AtomId(5), StereoLigandKind::Atom},
                                  {AtomId(4), StereoLigandKind::Atom},
                                  {AtomId(2), StereoLigandKind::ImplicitHydrogen}};
  ASSERT_TRUE(ctx.register_stereo_atom(std::nullopt, AtomId(2), ligands));
  const StereoLigand permuted[] = {ligands[2], ligands[0], ligands[1]};
  EXPECT_EQ(ctx.find_stereo_atom_by_participants(AtomId(2), permuted), StereoAtomId(0));
  EXPECT_EQ(ctx.find_stereo_atom_by_participants(AtomId(3), permuted), std::nullopt);
  // Ligands are matched as a multiset, so repeats count. 4, 4, 5 and 4, 5, 5 have the same length
  // and the same distinct atoms, and comparing only those would wrongly treat them as equal.
  const StereoLigand a445[] = {{AtomId(4)}, {AtomId(4)}, {AtomId(5)}};
  const StereoLigand a455[] = {{AtomId(4)}, {AtomId(5)}, {AtomId(5)}};
  ASSERT_TRUE(ctx.register_stereo_atom(std::nullopt, AtomId(1), a445));
  EXPECT_EQ(ctx.find_stereo_atom_by_participants(AtomId(1), a445), StereoAtomId(1));
  EXPECT_EQ(ctx.find_stereo_atom_by_participants(AtomId(1), a455), std::nullopt);
  // The multiset form is a sorted list: atoms 2, 5, 4 come out as 2, 4, 5, each with its kind.
  // Equal multisets thus become equal vectors.
  EXPECT_EQ(ligand_multiset(permuted), (std::vector<StereoLigand>{ligands[2], ligands[1], ligands[0]}));
  const AtomId ring[] = {AtomId(2), AtomId(0), AtomId(1)};
  ASSERT_TRUE(ctx.register_aromatic_system(std::nullopt, ring));
  // Atom 2 is listed twice, yet the system is found, so ring atoms compare as a set. The
  // multicenter lookup with the same atoms stays empty because the two families are searched
  // separately.
  const AtomId ring2[] = {AtomId(0), AtomId(1), AtomId(2), AtomId(2)};
  EXPECT_EQ(ctx.find_aromatic_system_by_participants(ring2), AromaticSystemId(0));
  EXPECT_EQ(ctx.find_multicenter_bond_by_participants(ring2), std::nullopt);
}

// Many bonds, repeated pairs (the latest id wins) and growth past a
// reservation, against a plain map; the two pair tables stay apart.
TEST(MoleculeContext, PairLookupsMatchAMapAcrossGrowth) {
  // The sizes cover no reservation, one that is outgrown and one that is ample. The loop registers
  // 300 atoms, 2000 bonds and 1000 noncovalent bonds, which exceed 50 and 25 but stay below 5000
  // and 2500.
  for (std::size_t reserved : {std::size_t{0}, std::size_t{50}, std::size_t{5000}}) {
    MoleculeContext ctx;
    ctx.reserve(reserved, reserved / 2);
    constexpr std::uint32_t atoms = 300;
    for (std::uint32_t i = 0; i < atoms; ++i) ASSERT_TRUE(ctx.register_atom(std::nullopt));
    std::mt19937 rng(static_cast<unsigned>(reserved) + 7);
    std::uniform_int_distribution<std::uint32_t> pick(0, atoms - 1);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> bonds, noncovalent;
    for (int k = 0; k < 3000; ++k) {
      // The two draws can be equal, and registration is expected to accept such a pair too. With
      // 300 atoms, repeated pairs also occur by chance.
      const std::uint32_t a = pick(rng), b = pick(rng);
      // std::minmax returns references to a and b. They stay valid for this iteration, and the map
      // copies the values when it stores the key.
      const auto key = std::minmax(a, b);
      if (k % 3 == 0) {
        auto id = ctx.register_noncovalent_bond(std::nullopt, AtomId(a), AtomId(b));
        ASSERT_TRUE(id);
        // Assignment through [] overwrites an earlier id for the same pair, which is how the map
        // models the latest registration winning. An insert would keep the first id.
        noncovalent[key] = id->value;
      } else {
        auto id = ctx.register_bond(std::nullopt, AtomId(a), AtomId(b));
        ASSERT_TRUE(id);
        bonds[key] = id->value;
      }
    }
    // Stepping a by 3 keeps the work to 100 by 300 lookups per context, while still covering each
    // pair that has at least one atom divisible by 3.
    for (std::uint32_t a = 0; a < atoms; a += 3) {
      for (std::uint32_t b = 0; b < atoms; ++b) {
        const auto key = std::minmax(a, b);
        auto want_bond = bonds.find(key);
        // The bond is asked for as (b, a) and the noncovalent bond below as (a, b), so the lookups
        // are tested with the ends in both orders.
        auto got_bond = ctx.find_bond_by_participants(AtomId(b), AtomId(a));
        ASSERT_EQ(got_bond.has_value(), want_bond != bonds.end()) << a << " " << b;
        if (got_bond) {
          EXPECT_EQ(got_bond->value, want_bond->second);
        }
        auto want_nc = noncovalent.find(key);
        auto got_nc = ctx.find_noncovalent_bond_by_participants(AtomId(a), AtomId(b));
        ASSERT_EQ(got_nc.has_value(), want_nc != noncovalent.end()) << a << " " << b;
        if (got_nc) {
          EXPECT_EQ(got_nc->value, want_nc->second);
        }
      }
    }
  }
}

TEST(MoleculeContext, ContinuationKeepsCountsOnly) {
  MoleculeContext ctx;
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(ctx.register_atom(k));
  ASSERT_TRUE(ctx.register_bond("ab", AtomId(0), AtomId(1)));
  // The new context goes on numbering where the old one stopped, at atom 3 and bond 1, and accepts
  // the earlier atom 0 as an endpoint by id. Names and participant tables are not carried over, so
  // the old bond can no longer be found by its atoms.
  MoleculeContext next = ctx.continuation();
  EXPECT_EQ(*next.register_atom(std::nullopt), AtomId(3));
  EXPECT_EQ(*next.register_bond(std::nullopt, AtomId(0), AtomId(3)), BondId(1));
  for (const char* k : {"a", "b", "c", "ab"}) EXPECT_FALSE(next.contains_keyword(k)) << k;
  EXPECT_EQ(next.find_bond_by_participants(AtomId(0), AtomId(1)), std::nullopt);
  EXPECT_EQ(ctx.count(vesk::ir::EntityKind::Atom), 3u);
  // Conversion consumes the context, so it has to follow the last check on ctx.
  auto md = std::move(ctx).into_metadata();
  EXPECT_EQ(md.entity("ab"), Entity(BondId(0)));
}

// --- resolve and denote -------------------------------------------------------------------------

using names_test::sample_context;

// Reads a reference and resolves it, returning the id or the error as text. The "read: " prefix
// keeps a syntax failure from being mistaken for a resolution failure with similar wording.
template <class Ref>
std::string resolved(std::string_view text, const Namespace& names) {
  auto ref = vesk::edn::from_edn_str<Ref>(text);
  if (!ref) return "read: " + ref.error().message();
  auto id = resolve(*ref, names);
  if (!id) return id.error().message();
  return fmt::format("{}", id->value);
}

TEST(Resolve, OverThreeAtoms) {
  MoleculeContext ctx;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ctx.register_atom(std::nullopt));
  EXPECT_EQ(resolved<AtomRef>("2", ctx), "2");
  EXPECT_EQ(resolved<AtomRef>("3", ctx), "invalid atom ref: 3 (there are 3 atoms)");
  // The index is 2^32, which would become 0 if cut to 32 bits and so name a real atom; 2^32 + 2
  // below would become 2. The range check must therefore come before any narrowing, and the
  // message must show the full number.
  EXPECT_EQ(resolve(AtomRef::index(4294967296u), ctx).error().message(),
            "invalid atom ref: 4294967296 (there are 3 atoms)");
  EXPECT_EQ(resolve(AtomRef::index(4294967298u), ctx).error().message(),
            "invalid atom ref: 4294967298 (there are 3 atoms)");
  // Atom 1 exists, so the failure is reported for the bond. In the next case atom 99 does not
  // exist, and its error takes precedence over the missing bond.
  EXPECT_EQ(resolved<BondRef>("{:atoms [1 1]}", ctx), "invalid bond ref: [1 1]");
  EXPECT_EQ(resolved<BondRef>("{:atoms [0 99]}", ctx), "invalid atom ref: 99 (there are 3 atoms)");
}

TEST(Resolve, EveryReferenceType) {
  const MoleculeContext ctx = sample_context();
  struct Case {
    // A pointer to one instantiation of resolved lets references of different types share a table,
    // as all instantiations have the same signature.
    std::string (*run)(std::string_view, const Namespace&);
    const char* text;
    const char* want;
  };
  // Participants are resolved before the entity is looked up, so an unknown atom or site bond is
  // reported as itself and not as a failure of the outer reference. A keyword held by another
  // family fails like an unknown one, without a count. Ligand kind matters too: [:h 2] finds the
  // stereo atom, while a plain 2 does not.
  const Case cases[] = {
      {resolved<AtomRef>, ":c1", "1"},
      {resolved<AtomRef>, ":b1", "invalid atom ref: b1"},
      {resolved<AtomRef>, ":nope", "invalid atom ref: nope"},
      {resolved<BondRef>, ":b1", "0"},
      {resolved<BondRef>, "2", "invalid bond ref: 2 (there are 2 bonds)"},
      {resolved<BondRef>, "{:atoms [2 :c1]}", "1"},
      {resolved<BondRef>, "{:atoms [3 1]}", "invalid bond ref: [3 1]"},
      {resolved<BondRef>, "{:atoms [:x 1]}", "invalid atom ref: x"},
      {resolved<DativeBondRef>, "{:donors [2 1 1] :acceptor 0}", "0"},
      {resolved<DativeBondRef>, "{:donors [2 1 1] :acceptor 3}", "invalid dative-bond ref: [2 1 1]"},
      {resolved<DativeBondRef>, "{:donors [2 9] :acceptor 0}", "invalid atom ref: 9 (there are 6 atoms)"},
      {resolved<DativeBondRef>, "{:donors [2 1] :acceptor 9}", "invalid atom ref: 9 (there are 6 atoms)"},
      {resolved<DativeBondRef>, ":c1", "invalid dative-bond ref: c1"},
      {resolved<AromaticSystemRef>, "{:atoms [2 1 0]}", "0"},
      {resolved<AromaticSystemRef>, "{:atoms [2 1]}", "invalid aromatic-system ref: [2 1]"},
      {resolved<AromaticSystemRef>, ":ar", "0"},
      {resolved<MulticenterBondRef>, "{:atoms [5 :o1 3]}", "0"},
      {resolved<MulticenterBondRef>, "1", "invalid multicenter-bond ref: 1 (there is 1 multicenter bond)"},
      {resolved<NoncovalentBondRef>, "{:atoms [5 4]}", "0"},
      {resolved<NoncovalentBondRef>, "{:atoms [0 5]}", "invalid noncovalent-bond ref: [0 5]"},
      {resolved<StereoAtomRef>, "{:site 2 :ligands [[:h 2] 4 5]}", "0"},
      {resolved<StereoAtomRef>, "{:site 2 :ligands [2 4 5]}", "invalid stereo-atom ref: site 2"},
      {resolved<StereoAtomRef>, "{:site 2 :ligands [[:h 2] 4 4 5]}", "invalid stereo-atom ref: site 2"},
      {resolved<StereoAtomRef>, "{:site 4 :ligands []}", "invalid stereo-atom ref: site 4"},
      {resolved<StereoAtomRef>, "{:site 2 :ligands [7]}", "invalid atom ref: 7 (there are 6 atoms)"},
      {resolved<StereoAtomRef>, ":sa", "0"},
      {resolved<StereoBondRef>, "{:site {:atoms [2 1]} :ligands [3 0]}", "0"},
      {resolved<StereoBondRef>, "{:site 1 :ligands [0]}", "invalid stereo-bond ref: site 1"},
      {resolved<StereoBondRef>, "{:site {:atoms [2 0]} :ligands [0 3]}", "invalid bond ref: [2 0]"},
      {resolved<StereoBondRef>, "{:site {:atoms [9 0]} :ligands [0 3]}", "invalid atom ref: 9 (there are 6 atoms)"},
      {resolved<StereoBondRef>, "0", "0"},
      {resolved<StereoBondRef>, "1", "invalid stereo-bond ref: 1 (there is 1 stereo bond)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.text, ctx), c.want) << c.text;
}

TEST(Resolve, LastRegisteredWinsAndListsKeepOrder) {
  MoleculeContext ctx;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ctx.register_atom(std::nullopt));
  ASSERT_TRUE(ctx.register_bond(std::nullopt, AtomId(0), AtomId(2)));
  ASSERT_TRUE(ctx.register_bond(std::nullopt, AtomId(2), AtomId(0)));
  EXPECT_EQ(resolved<BondRef>("{:atoms [0 2]}", ctx), "1");
  const AtomRef refs[] = {AtomRef::index(2), AtomRef::index(0), AtomRef::index(2)};
  // Resolving a list keeps its order and repeats, as 2, 0, 2 shows. Ignoring order or duplicates
  // is left to the participant lookups.
  EXPECT_EQ(*resolve_atom_refs(refs, ctx), (std::vector<AtomId>{AtomId(2), AtomId(0), AtomId(2)}));
  // The second ligand omits its kind, as does its expected StereoLigand, so the defaults of the
  // two types have to agree.
  const StereoLigandRef ligands[] = {{AtomRef::index(1), StereoLigandKind::LonePair}, {AtomRef::index(0)}};
  EXPECT_EQ(*resolve_ligands(ligands, ctx),
            (std::vector<StereoLigand>{{AtomId(1), StereoLigandKind::LonePair}, {AtomId(0)}}));
}

TEST(Denote, KeywordWhenNamedElseIndex) {
  MoleculeMetadata m;
  ASSERT_TRUE(m.set_keyword(AtomId(1), "c1"));
  ASSERT_TRUE(m.set_keyword(StereoBondId(0), "sb"));
  EXPECT_EQ(denote(AtomId(1), m), AtomRef::keyword("c1"));
  EXPECT_EQ(denote(AtomId(2), m), AtomRef::index(2));
  // An unnamed entity is written by its index, with no check that it exists: the metadata has
  // never seen bond 1 or the ids 3 below.
  EXPECT_EQ(denote(BondId(1), m), BondRef::index(1));
  EXPECT_EQ(denote(StereoBondId(0), m), StereoBondRef::keyword("sb"));
  EXPECT_EQ(denote(StereoAtomId(0), m), StereoAtomRef::index(0));
  EXPECT_EQ(denote(DativeBondId(3), m), DativeBondRef::index(3));
  EXPECT_EQ(denote(AromaticSystemId(3), m), AromaticSystemRef::index(3));
  EXPECT_EQ(denote(MulticenterBondId(3), m), MulticenterBondRef::index(3));
  EXPECT_EQ(denote(NoncovalentBondId(3), m), NoncovalentBondRef::index(3));
  ReactionMetadata r(m);
  ASSERT_TRUE(r.set_delta_keyword(AtomId(1), "d1"));
  ASSERT_TRUE(r.set_delta_keyword(AtomId(7), "d7"));
  // Atom 1 is "c1" on the left-hand side and "d1" in the delta, and the delta name is the one
  // written. "sb" has no delta name and falls back to the left-hand keyword.
  EXPECT_EQ(denote(AtomId(1), r), AtomRef::keyword("d1"));
  EXPECT_EQ(denote(AtomId(7), r), AtomRef::keyword("d7"));
  EXPECT_EQ(denote(StereoBondId(0), r), StereoBondRef::keyword("sb"));
  EXPECT_EQ(denote(AtomId(2), r), AtomRef::index(2));
}

}  // namespace
