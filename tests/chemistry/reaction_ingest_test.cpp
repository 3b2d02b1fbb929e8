// Reaction SMILES ingest under the SMILES model and the default resolve
// configuration: the order in which failures are found, their texts, the
// reaction built from the two resolved sides, and the USPTO sample.

#include "vesk/chemistry/ingest/reaction_ingest.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/base/debug.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/smiles/reaction.hpp"
#include "vesk_test/shared_data.hpp"

namespace {

namespace ir = vesk::ir;
using namespace vesk::chemistry;
using vesk::AtomId;
using RE = ReactionInterpretationError;
using ME = MoleculeInterpretationError;

std::expected<ir::Reaction, ReactionSmilesIngestError> ingest(std::string_view text) {
  return ingest_reaction_smiles_with(text, {}, smiles_chemistry_model(), ResolveConfig::default_());
}

std::expected<ir::Molecule, SmilesIngestError> ingest_molecule(std::string_view text) {
  return ingest_smiles_with(text, {}, smiles_chemistry_model(), ResolveConfig::default_());
}

// The reactant and product texts of a reaction written without agents.
std::pair<std::string, std::string> sides_of(std::string_view text) {
  const auto arrow = text.find(">>");
  return {std::string(text.substr(0, arrow)), std::string(text.substr(arrow + 2))};
}

// The text with its agents section emptied ("a>b>c" becomes "a>>c").
std::string without_agents(std::string_view text) {
  const auto first = text.find('>');
  const auto second = text.find('>', first + 1);
  return std::string(text.substr(0, first + 1)) + std::string(text.substr(second));
}

// The (reactant atom, product atom) pairs of the classes that name one atom
// on each side.
std::vector<std::pair<AtomId, AtomId>> mapped_pairs(const vesk::smiles::ReactionSmiles& parsed) {
  std::vector<std::pair<AtomId, AtomId>> pairs;
  for (const auto& [class_, sides] : parsed.atom_mapping)
    if (sides.first.size() == 1 && sides.second.size() == 1)
      pairs.emplace_back(AtomId(sides.first.front()), AtomId(sides.second.front()));
  return pairs;
}

std::vector<std::pair<AtomId, AtomId>> mapped_pairs(std::string_view text) {
  auto parsed = vesk::smiles::ReactionSmiles::parse_bytes_with(text);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? mapped_pairs(*parsed) : std::vector<std::pair<AtomId, AtomId>>{};
}

// What a reaction ingested from `text` (no agents) must satisfy: its lhs is
// the reactant side ingested as one molecule; firing it on its own lhs at the
// identity gives a molecule canonically equal to the product side ingested
// alone, in which every mapped reactant atom has become its product partner
// (same form, same bonds among mapped atoms) and every unmapped reactant atom
// is gone.
void expect_sides_kept(std::string_view text, const ir::Reaction& r,
                       const std::vector<std::pair<AtomId, AtomId>>& pairs) {
  SCOPED_TRACE(std::string(text));
  const auto [reactant_text, product_text] = sides_of(text);
  auto reactants = ingest_molecule(reactant_text);
  auto products = ingest_molecule(product_text);
  ASSERT_TRUE(reactants.has_value()) << reactants.error().message();
  ASSERT_TRUE(products.has_value()) << products.error().message();
  EXPECT_EQ(r.lhs, *reactants);

  std::vector<AtomId> ids;
  for (std::uint32_t i = 0; i < r.lhs.atom_count(); ++i) ids.push_back(AtomId(i));
  auto match = ir::MoleculeCorrespondence::induce(r.lhs, r.lhs,
                                                  vesk::graph::Correspondence<AtomId>::from_images(ids, ids.size()));
  ASSERT_TRUE(match.has_value());
  auto fired = ir::apply_at(r, r.lhs, *match);
  ASSERT_TRUE(fired.has_value()) << fired.error().message();
  const ir::Molecule& made = fired->rhs;
  EXPECT_TRUE(ir::canonical_eq(made, *products, false));
  ASSERT_EQ(made.atom_count(), products->atom_count());

  const auto& comap = fired->comap.atoms;
  for (std::uint32_t i = 0; i < r.lhs.atom_count(); ++i) {
    const bool mapped = std::ranges::any_of(pairs, [&](const auto& p) { return p.first == AtomId(i); });
    EXPECT_EQ(comap.right_of(AtomId(i)).has_value(), mapped) << "reactant atom " << i;
  }
  for (const auto& [reactant, product] : pairs) {
    const auto image = comap.right_of(reactant);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(made.atom_forms()[image->index()], products->atom_forms()[product.index()]);
  }
  for (const auto& [a, pa] : pairs) {
    for (const auto& [b, pb] : pairs) {
      if (!(a < b)) continue;
      const auto want = products->graph().find_edge(vesk::NodeId(pa.value), vesk::NodeId(pb.value));
      const auto got =
          made.graph().find_edge(vesk::NodeId(comap.right_of(a)->value), vesk::NodeId(comap.right_of(b)->value));
      ASSERT_EQ(want.has_value(), got.has_value());
      if (want) {
        EXPECT_EQ(made.bond_forms()[got->index()], products->bond_forms()[want->index()]);
      }
    }
  }
}

std::string kind_name(RE::Kind kind) {
  switch (kind) {
    case RE::Kind::Reactants: return "Reactants";
    case RE::Kind::Products: return "Products";
    case RE::Kind::UnprojectableAtomMapClass: return "UnprojectableAtomMapClass";
    case RE::Kind::AgentsPresent: return "AgentsPresent";
  }
  return "?";
}

TEST(ReactionInterpretationError, Texts) {
  auto inner = [](std::string_view text) {
    auto m = ingest_molecule(text);
    EXPECT_FALSE(m.has_value()) << text;
    return std::get<SmilesIngestError::Interpretation>(m.error().error).error;
  };
  const ME contradiction = inner("C(C)(C)(C)(C)C");
  const ME underdetermined = inner("*");
  struct Case {
    RE error;
    const char* message;
  };
  const Case cases[] = {
      {RE{RE::Reactants{contradiction}},
       "reactants: no matching valence state for AtomId(0) (element C, charge 0): the valence table has no state for 5 "
       "bonds"},
      {RE{RE::Products{underdetermined}}, "products: resolution underdetermined; left open: element of AtomId(0)"},
      {RE{RE::UnprojectableAtomMapClass{1, 2, 1}},
       "atom-map class 1 cannot be projected into one correspondence (reactant atoms: 2, product atoms: 1)"},
      {RE{RE::UnprojectableAtomMapClass{4294967295u, 0, 3}},
       "atom-map class 4294967295 cannot be projected into one correspondence (reactant atoms: 0, product atoms: "
       "3)"},
      {RE{RE::AgentsPresent{}}, "reaction agents cannot be represented in Reaction"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ((ReactionSmilesIngestError{ReactionSmilesIngestError::Interpretation{c.error}}.message()), c.message);
  }
  EXPECT_EQ(vesk::debug(RE{RE::UnprojectableAtomMapClass{1, 2, 1}}),
            "UnprojectableAtomMapClass { class: 1, reactant_atoms: 2, product_atoms: 1 }");
  EXPECT_EQ(vesk::debug(RE{RE::AgentsPresent{}}), "AgentsPresent");
}

// Each text fails with the first failure in the order agents, atom-map
// classes (ascending), reactants, products.
TEST(ReactionIngest, FirstFailureDecides) {
  using K = RE::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* message;
  };
  const Case cases[] = {
      // A solvent between the arrows, before anything is resolved.
      {"CC>O>CC", K::AgentsPresent, "reaction agents cannot be represented in Reaction"},
      {"C(C)(C)(C)(C)C>O>*", K::AgentsPresent, "reaction agents cannot be represented in Reaction"},
      {"[CH3:1][CH3:1]>>[CH4:1]", K::UnprojectableAtomMapClass,
       "atom-map class 1 cannot be projected into one correspondence (reactant atoms: 2, product atoms: 1)"},
      {"[CH4:3].[CH4:3]>>C", K::UnprojectableAtomMapClass,
       "atom-map class 3 cannot be projected into one correspondence (reactant atoms: 2, product atoms: 0)"},
      {"C>>[CH4:7].[CH4:7].[CH4:7]", K::UnprojectableAtomMapClass,
       "atom-map class 7 cannot be projected into one correspondence (reactant atoms: 0, product atoms: 3)"},
      // The lowest offending class, whatever the text order.
      {"[CH4:9].[CH4:9].[CH4:2]>>[CH4:2].[CH4:2]", K::UnprojectableAtomMapClass,
       "atom-map class 2 cannot be projected into one correspondence (reactant atoms: 1, product atoms: 2)"},
      // Classes are checked before either side is resolved.
      {"C(C)(C)(C)(C)[CH3:1].[CH4:1]>>[CH4:1]", K::UnprojectableAtomMapClass,
       "atom-map class 1 cannot be projected into one correspondence (reactant atoms: 2, product atoms: 1)"},
      // The reactants' failure even when the products would fail too.
      {"C(C)(C)(C)(C)C>>*", K::Reactants,
       "reactants: no matching valence state for AtomId(0) (element C, charge 0): the valence table has no state for 5 "
       "bonds"},
      {"C/C>>C", K::Reactants, "reactants: directional bond 0 not adjacent to a stereogenic double bond"},
      {"C>>*", K::Products, "products: resolution underdetermined; left open: element of AtomId(0)"},
      {"[CH4:1]>>[CH3:1]C(C)(C)(C)C", K::Products,
       "products: no matching valence state for AtomId(1) (element C, charge 0): the valence table has no state for 5 "
       "bonds"},
  };
  for (const Case& c : cases) {
    auto r = ingest(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    ASSERT_EQ(r.error().kind(), ReactionSmilesIngestError::Kind::Interpretation) << c.text;
    const RE& e = std::get<ReactionSmilesIngestError::Interpretation>(r.error().error).error;
    EXPECT_EQ(e.kind(), c.kind) << c.text;
    EXPECT_EQ(e.message(), c.message) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(ReactionIngest, InnerErrorsAreCarriedWhole) {
  auto r = ingest("C>>*");
  ASSERT_FALSE(r.has_value());
  const RE& e = std::get<ReactionSmilesIngestError::Interpretation>(r.error().error).error;
  ASSERT_EQ(e.kind(), RE::Kind::Products);
  const ME& inner = std::get<RE::Products>(e.error).error;
  ASSERT_EQ(inner.kind(), ME::Kind::Underdetermined);
  // The same report a single SMILES gives.
  auto alone = ingest_molecule("*");
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(std::get<SmilesIngestError::Interpretation>(alone.error().error).error, inner);
}

TEST(ReactionIngest, ParseErrorsComeFromTheReader) {
  const char* texts[] = {"C>C", "C1CC>>C", "C>>C)"};
  for (const char* text : texts) {
    auto r = ingest(text);
    ASSERT_FALSE(r.has_value()) << text;
    ASSERT_EQ(r.error().kind(), ReactionSmilesIngestError::Kind::Parse) << text;
    auto direct = vesk::smiles::ReactionSmiles::parse_bytes_with(text);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(std::get<ReactionSmilesIngestError::Parse>(r.error().error).error, direct.error()) << text;
    EXPECT_EQ(r.error().message(), direct.error().message()) << text;
  }
}

TEST(ReactionIngest, EmptyReaction) {
  auto r = ingest(">>");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->lhs.atom_count(), 0u);
  EXPECT_TRUE(r->deltas.empty());
}

TEST(ReactionIngest, FullyMappedUnchangedSidesGiveNoDeltas) {
  auto r = ingest("[CH3:1][CH2:2][OH:3]>>[OH:3][CH2:2][CH3:1]");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->lhs.atom_count(), 3u);
  EXPECT_TRUE(r->deltas.empty());
  // Without a map nothing is carried over: the product is made anew.
  auto unmapped = ingest("CCO>>OCC");
  ASSERT_TRUE(unmapped.has_value()) << unmapped.error().message();
  EXPECT_FALSE(unmapped->deltas.empty());
}

TEST(ReactionIngest, SidesAreKept) {
  const char* texts[] = {
      // Mapped atoms present only among the reactants stay unpaired and go.
      "[CH3:1][OH:2]>>[CH4:1]",
      // ... and only among the products are made.
      "[CH4:1]>>[CH3:1][OH:2]",
      "[CH3:1][CH2:2][OH:3]>>[CH2:1]=[CH2:2].[OH2:3]",
      "[CH3:1][C:2](=[O:3])[OH:4].[OH:5][CH3:6]>>[CH3:1][C:2](=[O:3])[O:5][CH3:6].[OH2:4]",
      "[cH:1]1[cH:2][cH:3][cH:4][cH:5][cH:6]1.[Br:7][Br:8]>>[Br:7][c:1]1[cH:2][cH:3][cH:4][cH:5][cH:6]1.[BrH:8]",
      "F/C=C/F>>F/C=C\\F",
      "[F:1][C@H:2]([Cl:3])[Br:4]>>[F:1][C@@H:2]([Cl:3])[Br:4]",
      "CCO>>OCC",
  };
  for (const char* text : texts) {
    auto r = ingest(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    expect_sides_kept(text, *r, mapped_pairs(text));
  }
}

// Every reaction of the USPTO sample ingests or fails for a named reason: as
// written, most carry agents; with the agents dropped, every failure is a
// class that names several atoms on one side, and every reaction built keeps
// its two sides.
TEST(ReactionIngest, UsptoSample) {
  VESK_OPEN_SHARED_DATA(in, "molecules/uspto1000.rsmi");
  std::map<std::string, int> as_written;
  std::map<std::string, int> agents_dropped;
  auto tally = [](std::map<std::string, int>& counts, std::string_view text) -> std::optional<ir::Reaction> {
    auto r = ingest(text);
    if (r) {
      ++counts["built"];
      return std::move(*r);
    }
    EXPECT_EQ(r.error().kind(), ReactionSmilesIngestError::Kind::Interpretation) << text;
    if (r.error().kind() != ReactionSmilesIngestError::Kind::Interpretation) return std::nullopt;
    const RE& e = std::get<ReactionSmilesIngestError::Interpretation>(r.error().error).error;
    ++counts[kind_name(e.kind())];
    if (e.kind() == RE::Kind::UnprojectableAtomMapClass) {
      const auto& u = std::get<RE::UnprojectableAtomMapClass>(e.error);
      EXPECT_TRUE(u.reactant_atoms > 1 || u.product_atoms > 1) << text;
    }
    return std::nullopt;
  };
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    const std::string text = line.substr(line.find('\t') + 1);
    tally(as_written, text);
    const std::string dropped = without_agents(text);
    if (auto r = tally(agents_dropped, dropped)) expect_sides_kept(dropped, *r, mapped_pairs(dropped));
  }
  EXPECT_EQ(lines, 1000);
  const std::map<std::string, int> want_as_written = {
      {"built", 263}, {"AgentsPresent", 703}, {"UnprojectableAtomMapClass", 34}};
  const std::map<std::string, int> want_agents_dropped = {{"built", 892}, {"UnprojectableAtomMapClass", 108}};
  EXPECT_EQ(as_written, want_as_written);
  EXPECT_EQ(agents_dropped, want_agents_dropped);
}

// Any one-to-one map joins the two sides, however wrong chemically: the
// product atoms' classes dealt out again at random (each class kept on one
// atom, some dropped) still give a reaction that keeps both sides.
TEST(ReactionIngest, ShuffledAtomMapsStillJoinTheSides) {
  VESK_OPEN_SHARED_DATA(in, "molecules/uspto1000.rsmi");
  std::mt19937 rng(20261213);
  std::string line;
  int built = 0;
  while (std::getline(in, line)) {
    const std::string text = without_agents(line.substr(line.find('\t') + 1));
    auto parsed = vesk::smiles::ReactionSmiles::parse_bytes_with(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    std::vector<std::optional<std::uint32_t>> classes;
    for (const auto& atom : parsed->products.atoms) classes.push_back(atom.class_);
    std::ranges::shuffle(classes, rng);
    std::vector<std::uint32_t> seen;
    for (std::size_t i = 0; i < classes.size(); ++i) {
      auto& c = classes[i];
      if (c && (std::ranges::find(seen, *c) != seen.end() || rng() % 8 == 0)) c.reset();
      if (c) seen.push_back(*c);
      parsed->products.atoms[i].class_ = c;
    }
    parsed->atom_mapping.clear();
    vesk::smiles::collect_atom_mapping(*parsed);
    if (std::ranges::any_of(parsed->atom_mapping, [](const auto& e) { return e.second.first.size() > 1; })) continue;
    const auto pairs = mapped_pairs(*parsed);
    auto r = interpret(std::move(*parsed), smiles_chemistry_model(), ResolveConfig::default_());
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    expect_sides_kept(text, *r, pairs);
    ++built;
  }
  EXPECT_GT(built, 800);
}

}  // namespace
