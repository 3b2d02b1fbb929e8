// Canonical forms of molecules read from documents.

#include <gtest/gtest.h>

#include <string_view>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/notation/molecule_doc.hpp"

namespace {

namespace ir = vesk::ir;

// Found by fuzzing: twenty-nine unbonded atoms, alike but for their
// constraints, whose Full search once compared some 10^10 leaves. It now
// ends at the search budget (here held to four million steps) with
// SearchBudget (key and canonical form alike); the levels below Full give
// their keys.
constexpr std::string_view kAlikeAtomsDocument =
    R"({:atoms ["*#x" "*	#R							" "V				" "*	#R								#V			
	" "V			#X					#V					""*#x" "*					" "*	#R		#V					" "V				" "V				" "*	#R								#V			
	" "V			#X					#V					""*#x" "*					" "*	#R		#V					" "V				" "*	#R								#V
				" "V			#X					#V					""*#x" "*	#R							" "V			#X					#V" "*	#R								#V		" "*	#R					#V
				" "V			#X					#V					""*#x" "*	#R							" "V			#X					#V" "*	#R										#V					" "V				"]})";

TEST(CanonicalDocument, FuzzedAlikeAtomsEndAtTheSearchBudget) {
  auto doc = vesk::notation::MoleculeDsl::from_str(kAlikeAtomsDocument);
  ASSERT_TRUE(doc.has_value());
  const ir::Molecule& m = doc->molecule;
  ASSERT_EQ(m.atom_count(), 29u);
  const ir::ScopedSearchWorkLimit limit(4'000'000);
  const auto key = ir::canonical_key_by(m, ir::CanonicalizeLevel::Full, false);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind(), ir::MoleculeCanonicalizeError::Kind::SearchBudget);
  const auto canonical = ir::canonicalize(m, false);
  ASSERT_FALSE(canonical.has_value());
  EXPECT_EQ(canonical.error(), key.error());
  for (auto level :
       {ir::CanonicalizeLevel::Topology, ir::CanonicalizeLevel::Constitution, ir::CanonicalizeLevel::Structure})
    EXPECT_TRUE(ir::canonical_key_by(m, level, false).has_value());
}

}  // namespace
