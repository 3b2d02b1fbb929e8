// Canonical forms of molecules read from documents.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/notation/molecule_doc.hpp"

namespace {

namespace ir = vesk::ir;

// Found by fuzzing: twenty-nine unbonded atoms, alike but for their
// constraints, whose Full search once compared some 10^10 leaves, and later
// ended at the search budget. Told apart by their constraints from the start
// of the search, they have one form: the canonical molecule's own, and that
// of the atoms in reverse order; the levels below Full give their keys.
constexpr std::string_view kAlikeAtomsDocument =
    R"({:atoms ["*#x" "*	#R							" "V				" "*	#R								#V			
	" "V			#X					#V					""*#x" "*					" "*	#R		#V					" "V				" "V				" "*	#R								#V			
	" "V			#X					#V					""*#x" "*					" "*	#R		#V					" "V				" "*	#R								#V
				" "V			#X					#V					""*#x" "*	#R							" "V			#X					#V" "*	#R								#V		" "*	#R					#V
				" "V			#X					#V					""*#x" "*	#R							" "V			#X					#V" "*	#R										#V					" "V				"]})";

TEST(CanonicalDocument, FuzzedAlikeAtomsHaveOneForm) {
  auto doc = vesk::notation::MoleculeDsl::from_str(kAlikeAtomsDocument);
  ASSERT_TRUE(doc.has_value());
  const ir::Molecule& m = doc->molecule;
  ASSERT_EQ(m.atom_count(), 29u);
  const auto key = ir::canonical_key_by(m, ir::CanonicalizeLevel::Full, false);
  ASSERT_TRUE(key.has_value());
  const auto canonical = ir::canonicalize(m, false);
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(ir::canonicalize(*canonical, false), canonical);
  EXPECT_EQ(ir::canonical_key_by(*canonical, ir::CanonicalizeLevel::Full, false), key);
  std::array<std::vector<std::uint32_t>, 8> images;
  for (std::uint32_t a = 0; a < 29; ++a) images[0].push_back(28 - a);
  const auto reversed = ir::try_remap(m, ir::molecule_correspondence(images));
  ASSERT_TRUE(reversed.has_value());
  EXPECT_EQ(ir::canonicalize(*reversed, false), canonical);
  for (auto level :
       {ir::CanonicalizeLevel::Topology, ir::CanonicalizeLevel::Constitution, ir::CanonicalizeLevel::Structure})
    EXPECT_TRUE(ir::canonical_key_by(m, level, false).has_value());
}

}  // namespace
