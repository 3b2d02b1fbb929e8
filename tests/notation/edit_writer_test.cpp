// Writing edit documents: every input as its edit map, read back unchanged.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "edit_document_test_util.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/edit_document.hpp"
#include "vesk/notation/stereo.hpp"

namespace {

using namespace vesk::notation;

// Text that does not read is recorded as a failure and gives an empty string, so the caller's
// comparison fails as well and the remaining cases still run.
std::string Rewrite(std::string_view text) {
  auto d = EditsDsl::from_str(text);
  // The operands after << run only when the check fails, so error() is not called on a document
  // that was read.
  EXPECT_TRUE(d) << text << ": " << d.error().message();
  return d ? d->to_string() : std::string();
}

struct Case {
  const char* text;
  const char* written;
};

// Map keys come out in alphabetical order whatever order they were read in: {:donors (0 1)
// :acceptor 2 :attrs "1"} is written {:acceptor 2 :attrs :single :donors [0 1]}. Lists become
// vectors, also when empty, while the order of their elements stays.
TEST(EditWriter, WritesEveryInputAsItsEditMap) {
  // Bonds, dative bonds and stereo values are written in their EDN form,
  // which is a keyword where one exists.
  const Case cases[] = {
      {"[{:atom {:add \"C\"}}]", "[{:atom {:add \"C\"}}]"},
      {"[{:atom {:remove {:new 0}}} {:atom {:remove 7}}]", "[{:atom {:remove {:new 0}}} {:atom {:remove 7}}]"},
      {"[{:atom {:modify [3 {:update \"#c+\" :expect \"#c0\"}]}}]",
       "[{:atom {:modify [3 {:expect \"#c0\" :update \"#c+\"}]}}]"},
      {"[{:dative-bond {:add {:donors (0 1) :acceptor 2 :attrs \"1\"}}}]",
       "[{:dative-bond {:add {:acceptor 2 :attrs :single :donors [0 1]}}}]"},
      {"[{:dative-bonds {:remove [{:id 4 :donors [1] :acceptor 2 :attrs \"1\"}]}}]",
       "[{:dative-bonds {:remove [{:acceptor 2 :attrs :single :donors [1] :id 4}]}}]"},
      {"[{:dative-bonds {:remove [{:id 5 :donors () :acceptor 2 :attrs \"1\"}]}}]",
       "[{:dative-bonds {:remove [{:acceptor 2 :attrs :single :donors [] :id 5}]}}]"},
      {"[{:aromatic-systems {:remove [{:id 0 :atoms (0 1) :attrs \"[1,1]\"}]}}]",
       "[{:aromatic-systems {:remove [{:atoms [0 1] :attrs \"[1,1]\" :id 0}]}}]"},
      {"[{:stereo-atom {:add {:site 1 :ligands [1 [:h 2] [:lp 3]] :attrs \"Th0\"}}}]",
       "[{:stereo-atom {:add {:attrs :ccw :ligands [1 [:h 2] [:lp 3]] :site 1}}}]"},
      {"[{:stereo-atoms {:remove [{:id 0 :site 1 :ligands (0 2 3 4) :attrs \"Th0\"}]}}]",
       "[{:stereo-atoms {:remove [{:attrs :ccw :id 0 :ligands [0 2 3 4] :site 1}]}}]"},
      {"[{:topology {:remove {:bonds () :atoms []}}}]", "[{:topology {:remove {:atoms [] :bonds []}}}]"},
      {"[{:constraint {:add {:atom [{:new 0} {:valence 4}]}}}]",
       "[{:constraint {:add {:atom [{:new 0} {:valence 4}]}}}]"},
      {"[{:constraint {:remove {:or [{:atom [3 {:valence 4}]} {:atom [3 {:degree 1}]}]}}}]",
       "[{:constraint {:remove {:or [{:atom [3 {:valence 4}]} {:atom [3 {:degree 1}]}]}}}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rewrite(c.text), c.written) << c.text;
}

// Gives the stop's message, or the word "written" when to_edn returns, so one comparison tells
// both outcomes apart. Other exception types pass through and fail the test.
std::string StopMessage(const EditInput& input) {
  try {
    (void)input.to_edn();
  } catch (const vesk::Stop& s) {
    return s.what();
  }
  return "written";
}

// Inputs that no reading or conversion makes have no edit map: writing one
// stops the call with the rule it breaks instead of writing a text that reads
// as something else.
TEST(EditWriter, InputsBreakingTheDocumentRulesStopTheWriter) {
  namespace ir = vesk::ir;
  // Parsing is used to obtain a real constraint form; the length is asserted first because element
  // 0 is taken from the list.
  const auto kinded = parse_stereo_atom_update("Th#g/");
  ASSERT_TRUE(kinded && kinded->constraints.len() == 1);
  const ir::StereoAtomConstraintForm genic = kinded->constraints.iter()[0];
  const ir::StereoConfigurationUpdate kinds[] = {ir::StereoConfigurationUpdate::Unchanged{},
                                                 ir::StereoConfigurationUpdate::Undetermined{}};
  for (const auto& configuration : kinds) {
    EditInput::ModifyStereoAtom m;
    m.handle = ir::StereoAtomHandle::new_(0);
    m.expect.update.configuration = configuration;
    // Both sides get the same kindless configuration and the constraint goes on the update side
    // alone, so the stop comes from that combination.
    m.update.update.configuration = configuration;
    m.update.update.constraints.set(genic);
    EXPECT_EQ(StopMessage(m), "a stereo update without a kind cannot carry constraint changes");
  }
  EditInput::RemoveDativeBonds dative;
  auto removal = parse_dative_bond_removal(*vesk::edn::read_string("{:id 0 :donors [] :acceptor 1 :attrs \"1\"}"));
  ASSERT_TRUE(removal);
  // An empty donor list reads, so the entry is valid up to here; clearing atoms takes the acceptor
  // away too, and that is what the writer must refuse.
  removal->atoms.clear();
  dative.entries.push_back(*removal);
  EXPECT_EQ(StopMessage(dative), "dative edit always has an acceptor");
  // A constraint id past its handle list.
  ir::ConstraintEdit edit = ir::ConstraintEdit::from(
      ir::Constraint::Atom{vesk::AtomId(1), ir::AtomConstraintFamily::Valence{ir::NumForm::lit(4)}});
  // The constraint refers to its atom through this handle list, so emptying it leaves a reference
  // to nothing. The wording of the stop is left open below: it only has to differ from "written".
  edit.atom_handles.clear();
  EXPECT_NE(StopMessage(EditInput::AddConstraint{edit}), "written");
}

// Every variant: what is written reads back as the same inputs, and writing
// those again gives the same text.
TEST(EditWriter, WrittenDocumentsReadBackUnchanged) {
  // The added :charge-sum names atom 0 twice, in [0 {:new 1} 0], so the repeat and its position
  // must survive the round trip.
  const std::string text = std::string("[") + edit_document_test::kEveryNonConstraintEdit + R"(
    {:constraint {:add {:and [{:charge-sum {:atoms [0 {:new 1} 0] :sum 0}} {:dative-bond-donor [{:new 2} 7]}]}}}
    {:constraint {:remove {:not {:stereo-bond-site [0 4]}}}}
  ])";
  auto d = EditsDsl::from_str(text);
  ASSERT_TRUE(d) << d.error().message();
  const std::string written = d->to_string();
  auto again = EditsDsl::from_str(written);
  ASSERT_TRUE(again) << written << ": " << again.error().message();
  // The first text is not compared with the written one, because writing changes key order and
  // lists. Equal inputs show that nothing was lost; equal texts show that the written form is
  // already normal.
  EXPECT_EQ(*again, *d);
  EXPECT_EQ(again->to_string(), written);
}

}  // namespace
