// The reaction writer on delta lists built in code: whatever order and
// redundancy such a list has, its text reads back as the same change.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/ir/canon/span_canonicalize.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/reaction_doc.hpp"

namespace {

namespace ir = vesk::ir;
using namespace vesk::notation;
using ir::AtomDelta;
using ir::BondDelta;
using ir::Delta;
using ir::Deltas;
using ir::NumForm;
using ir::Reaction;
using vesk::AtomId;
using vesk::BondId;
using AC = ir::AtomFieldChange;
using BC = ir::BondFieldChange;

ir::Molecule molecule(std::string_view text) {
  auto m = molecule_from_str(text);
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message());
  return m ? std::move(*m) : ir::Molecule{};
}

ir::AtomForm atom(std::string_view text) {
  auto a = parse_atom_form(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a ? std::move(*a) : ir::AtomForm{};
}

std::string plain(const Reaction& r) { return ReactionDsl{r, ReactionMetadata{}}.to_string(); }

Delta charge(std::uint32_t id, std::int64_t from, std::int64_t to) {
  return AtomDelta(AtomDelta::ModifyField{AtomId(id), AC{AC::Charge{NumForm::lit(from), NumForm::lit(to)}}});
}

// Reads the text written for `r` and checks that it means the same change.
void expect_reads_back_as_same_change(const Reaction& r) {
  const std::string text = plain(r);
  auto back = ReactionDsl::from_str(text);
  ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message() << "\n" << vesk::debug(r);
  EXPECT_TRUE(Deltas::equiv(back->reaction.deltas, r.deltas)) << text << "\n" << vesk::debug(r);
  EXPECT_TRUE(ir::canonical_eq(back->reaction, r, false)) << text << "\n" << vesk::debug(r);
  // Written again, the text is the same: it is in document form now.
  EXPECT_EQ(plain(back->reaction), text);
}

// A field changed, another delta, the field changed back: the net change is
// the other delta alone, and that is what is written.
TEST(ReactionWriter, AFieldChangedBackIsWrittenAsItsNetChange) {
  const Reaction r{molecule(R"({:atoms ["C#c0" "N#c0"]})"),
                   Deltas({charge(0, 0, 1), charge(1, 0, -1), charge(0, 1, 0)})};
  EXPECT_EQ(plain(r), R"({:deltas [{:atom {:modify [1 "#c-"]}}] :lhs {:atoms ["C#c0" "N#c0"] :bonds []}})");
  expect_reads_back_as_same_change(r);
}

// Lists a document cannot state as they stand, each written as its normal
// form.
TEST(ReactionWriter, ListsOutOfDocumentFormAreWrittenNormalised) {
  const ir::Molecule lhs = molecule(R"({:atoms ["C#c0" "C#c0" "O#c0"] :bonds [[0 1 :single]]})");
  const ir::BondForm single = *lhs.bond(BondId(0)).form;
  ir::BondForm double_ = single;
  double_.order = NumForm::lit(2);
  struct Case {
    const char* what;
    std::vector<Delta> deltas;
    const char* written;
  };
  const Case cases[] = {
      {"one field changed in two runs",
       {charge(0, 0, 1), charge(1, 0, 1), charge(0, 1, -1)},
       R"([{:atom {:modify [0 "#c-"]}} {:atom {:modify [1 "#c+"]}}])"},
      {"a change of an added atom",
       {AtomDelta(AtomDelta::Add{AtomId(3), {}, atom("N#c0")}), charge(3, 0, 1)},
       R"([{:atom {:add "N#c+"}}])"},
      {"a bond changed, then removed",
       {BondDelta(BondDelta::ModifyField{BondId(0), BC{BC::Order{single.order, NumForm::lit(2)}}}),
        BondDelta(BondDelta::Remove{BondId(0), {{AtomId(0), AtomId(1)}}, double_})},
       R"([{:bond {:remove 0}}])"},
      {"a bond added before the atom it joins",
       {BondDelta(BondDelta::Add{BondId(1), {{AtomId(0), AtomId(3)}}, single}),
        AtomDelta(AtomDelta::Add{AtomId(3), {}, atom("N#c0")})},
       R"([{:atom {:add "N#c0"}} {:bond {:add [0 3 :single]}}])"},
      {"a removal that carries another form than the lhs entity's",
       {BondDelta(BondDelta::Remove{BondId(0), {{AtomId(0), AtomId(1)}}, double_})},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reaction r{lhs, Deltas(c.deltas)};
    if (c.written != nullptr) {
      EXPECT_EQ(plain(r), std::string("{:deltas ") + c.written + R"( :lhs {:atoms ["C#c0" "C#c0" "O#c0"] )" +
                              R"(:bonds [[0 1 :single]]}})");
      expect_reads_back_as_same_change(r);
    } else {
      // No normal form removes the mismatch; the text is the best there is.
      EXPECT_FALSE(plain(r).empty());
    }
  }
}

// Program-built delta lists over a small lhs: fields changed and changed
// back, atoms and bonds added and then changed, bonds changed and then
// removed, in random order. Every such list reads back as the same change.
TEST(ReactionWriter, ProgramBuiltListsReadBackAsTheSameChange) {
  std::mt19937 rng(74);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char* lhs_atoms[] = {"C#c0#n0", "N#c+#n1", "O#c0#n2", "C#c-#n1"};
  for (int round = 0; round < 300; ++round) {
    // The lhs: a chain of atoms with some bonds.
    const std::size_t n_atoms = 2 + pick(4);
    std::string text = "{:atoms [";
    for (std::size_t i = 0; i < n_atoms; ++i) text += std::string("\"") + lhs_atoms[pick(4)] + "\" ";
    text += "] :bonds [";
    std::set<std::pair<std::size_t, std::size_t>> bonded;
    for (std::size_t i = 1; i < n_atoms; ++i) {
      if (pick(3) == 0) continue;
      bonded.insert({i - 1, i});
      text += "[" + std::to_string(i - 1) + " " + std::to_string(i) + (pick(2) ? " :single] " : " :double] ");
    }
    text += "]}";
    const ir::Molecule lhs = molecule(text);
    ASSERT_EQ(lhs.atom_count(), n_atoms) << text;

    // The state the deltas walk through.
    std::vector<ir::AtomForm> atoms(lhs.atom_forms().begin(), lhs.atom_forms().end());
    struct Bond {
      AtomId a, b;
      ir::BondForm form;
      bool live = true;
    };
    std::vector<Bond> bonds;
    for (std::size_t b = 0; b < lhs.bond_count(); ++b) {
      const auto v = lhs.bond(BondId(static_cast<std::uint32_t>(b)));
      bonds.push_back({v.atoms.first, v.atoms.second, *v.form});
    }
    const std::size_t lhs_bonds = bonds.size();
    std::vector<Delta> deltas;
    const std::size_t steps = 1 + pick(14);
    for (std::size_t k = 0; k < steps; ++k) {
      switch (pick(6)) {
        case 0:
        case 1: {  // a charge or lone-pair change of any atom, often back and forth
          const auto id = static_cast<std::uint32_t>(pick(atoms.size()));
          const NumForm to = NumForm::lit(static_cast<std::int64_t>(pick(3)) - 1);
          if (pick(2) == 0) {
            deltas.push_back(AtomDelta(AtomDelta::ModifyField{AtomId(id), AC{AC::Charge{atoms[id].charge, to}}}));
            atoms[id].charge = to;
          } else {
            deltas.push_back(
                AtomDelta(AtomDelta::ModifyField{AtomId(id), AC{AC::LonePairs{atoms[id].lone_pairs, to}}}));
            atoms[id].lone_pairs = to;
          }
          break;
        }
        case 2: {  // a bond order change of a bond still there
          const std::size_t b = pick(bonds.size() + 1);
          if (b >= bonds.size() || !bonds[b].live) break;
          const NumForm to = NumForm::lit(1 + static_cast<std::int64_t>(pick(3)));
          deltas.push_back(BondDelta(
              BondDelta::ModifyField{BondId(static_cast<std::uint32_t>(b)), BC{BC::Order{bonds[b].form.order, to}}}));
          bonds[b].form.order = to;
          break;
        }
        case 3: {  // an atom added
          const auto id = static_cast<std::uint32_t>(atoms.size());
          atoms.push_back(atom(pick(2) ? "O#c0" : "N"));
          deltas.push_back(AtomDelta(AtomDelta::Add{AtomId(id), {}, atoms.back()}));
          break;
        }
        case 4: {  // a bond added between two atoms not yet bonded
          std::size_t a = pick(atoms.size()), b = pick(atoms.size());
          if (a == b) break;
          if (a > b) std::swap(a, b);
          if (!bonded.insert({a, b}).second) break;
          const auto id = static_cast<std::uint32_t>(bonds.size());
          ir::BondForm form;
          form.order = NumForm::lit(1);
          bonds.push_back({AtomId(static_cast<std::uint32_t>(a)), AtomId(static_cast<std::uint32_t>(b)), form});
          deltas.push_back(BondDelta(BondDelta::Add{BondId(id), {{bonds.back().a, bonds.back().b}}, form}));
          break;
        }
        default: {  // an lhs bond removed, carrying the form it has by now
          if (lhs_bonds == 0) break;
          const std::size_t b = pick(lhs_bonds);
          if (!bonds[b].live) break;
          bonds[b].live = false;
          deltas.push_back(BondDelta(
              BondDelta::Remove{BondId(static_cast<std::uint32_t>(b)), {{bonds[b].a, bonds[b].b}}, bonds[b].form}));
          break;
        }
      }
    }
    const Reaction r{lhs, Deltas(deltas)};
    ASSERT_TRUE(ir::canonical_eq(r, r, false)) << vesk::debug(r);
    expect_reads_back_as_same_change(r);
    if (HasFailure()) return;
  }
}

}  // namespace
