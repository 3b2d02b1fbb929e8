// libFuzzer harness for the resolver under every valence and aromaticity
// model: SMILES text is read, turned into a molecule to resolve, and resolved.
//
// The first byte picks the model, the policies and the molecule:
//   bits 0 to 2  the valence model: atom typing with Strict (0, 6) or
//                MostSaturated (1, 7), counts over the MDL table (2) or the
//                SMILES table (3) with MostSaturated, the same with Strict
//                (4, 5);
//   bits 3 and 4 the aromaticity rule over the Daylight elements: Hückel (0),
//                Hückel over MDL's elements and rings (1), Clar (2), HMO (3);
//   bit 5        the failure and mismatch policies: every one Error (0), or
//                every one Keep (1);
//   bits 6 and 7 the molecule: the SMILES reading lifted as written (0); its
//                skeleton as a molecule document, elements and bond orders
//                only, charges and hydrogens open (1); the skeleton with the
//                charge and hydrogens of each bracket atom written, as an
//                ionic text gives them (2); the skeleton with a net charge of
//                zero asserted (3).
// The rest is the SMILES text, read under the lenient dialect. Texts of more
// than kMaxAtoms atoms are skipped, so that each input's work stays small.
//
// Properties: every failure carries a message; a Determined molecule is
// concrete; every other outcome leaves the molecule as given; a second
// resolver built from the same model gives the same outcome and the same
// molecule. Any violation aborts.
//
// The dictionary fuzz/chemistry_resolve_fuzz.dict lists SMILES tokens of
// salts and metals; the seed corpus (tools/fuzz_seeds.py) holds salts, ionic
// liquids, metal complexes and half-drawn skeletons under every model.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "property.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/model/registry.hpp"
#include "vesk/chemistry/model/valence_table.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

namespace ir = vesk::ir;
namespace chemistry = vesk::chemistry;
namespace smiles = vesk::smiles;
using chemistry::ChemistryModel;
using chemistry::ResolveConfig;

using fuzz_property::require;

constexpr std::size_t kMaxAtoms = 40;

chemistry::ValenceModel valence_model(unsigned pick) {
  using chemistry::ValenceTieBreak;
  switch (pick) {
    case 2: return chemistry::ValenceModel::mdl();
    case 3: return chemistry::ValenceModel::smiles();
    case 4: {
      auto v = chemistry::ValenceModel::mdl();
      v.tie_break = ValenceTieBreak::Strict;
      return v;
    }
    case 5: {
      auto v = chemistry::ValenceModel::smiles();
      v.tie_break = ValenceTieBreak::Strict;
      return v;
    }
    default: {
      auto v = ChemistryModel::default_().valence;
      v.tie_break = (pick & 1) != 0 ? ValenceTieBreak::MostSaturated : ValenceTieBreak::Strict;
      return v;
    }
  }
}

chemistry::AromaticityModel aromaticity_model(unsigned pick) {
  auto a = chemistry::AromaticityModel::daylight();
  switch (pick) {
    case 1: return chemistry::AromaticityModel::mdl();
    case 2: a.rule = {chemistry::AromaticityRule::Clar{}}; break;
    case 3: a.rule = {chemistry::AromaticityRule::Hmo{}}; break;
    default: break;
  }
  return a;
}

ResolveConfig resolve_config(bool keep) {
  ResolveConfig c = ResolveConfig::default_();
  if (!keep) return c;
  using chemistry::AromaticBondConstraintMismatchPolicy;
  using chemistry::AromaticityFailurePolicy;
  using chemistry::AromaticityMismatchPolicy;
  using chemistry::StereoFailurePolicy;
  using chemistry::StereoMismatchPolicy;
  c.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  c.aromaticity.aromatic_system_failure = AromaticityFailurePolicy::Keep;
  c.aromaticity.aromatic_valence_mismatch = AromaticityMismatchPolicy::Keep;
  c.aromaticity.aromatic_bond_constraint_mismatch = AromaticBondConstraintMismatchPolicy::Keep;
  c.stereo.tetrahedral_stereo_failure = StereoFailurePolicy::Keep;
  c.stereo.stereo_atom_failure = StereoFailurePolicy::Keep;
  c.stereo.tetrahedral_stereo_mismatch = StereoMismatchPolicy::Keep;
  c.stereo.cis_trans_stereo_failure = StereoFailurePolicy::Keep;
  c.stereo.stereo_bond_failure = StereoFailurePolicy::Keep;
  c.stereo.cis_trans_stereo_mismatch = StereoMismatchPolicy::Keep;
  return c;
}

void append_signed(std::string& out, long value) {
  if (value > 0) out += '+';
  out += std::to_string(value);
}

// The skeleton of a table molecule as a molecule document: each atom its
// element ("*" for a wildcard), with the charge and hydrogens of a bracket
// atom when `ionic`; each bond its order, aromatic where the text wrote ':' or
// left a bond between aromatic atoms unwritten, single for any order the
// skeleton does not keep (hydrogen bonds, any-bonds, quadruple bonds). A
// second bond between one pair of atoms (a ring closed over a chain bond) and
// a ring closed on its own atom are left out.
std::string skeleton_document(const smiles::Molecule& table, bool ionic, bool neutral) {
  std::string doc = "{:atoms [";
  for (std::size_t i = 0; i < table.atoms.size(); ++i) {
    const auto& atom = table.atoms[i];
    if (i != 0) doc += ' ';
    doc += '"';
    doc += atom.element ? atom.element->symbol() : std::string_view("*");
    if (ionic && atom.bracket) {
      doc += "#c";
      if (atom.charge && *atom.charge != 0) {
        append_signed(doc, *atom.charge);
      } else {
        doc += '0';
      }
      doc += "#h";
      doc += std::to_string(atom.hydrogens);
    }
    doc += '"';
  }
  doc += "] :bonds [";
  bool first = true;
  std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const auto& bond : table.bonds) {
    if (bond.atoms[0] == bond.atoms[1] || !pairs.emplace(bond.atoms[0], bond.atoms[1]).second) continue;
    if (!first) doc += ' ';
    first = false;
    const bool aromatic =
        bond.order == smiles::kOrderAromatic ||
        (bond.implicit && bond.order == 1 && table.atoms[bond.atoms[0]].aromatic == smiles::Aromatic::Yes &&
         table.atoms[bond.atoms[1]].aromatic == smiles::Aromatic::Yes);
    const char* order = aromatic ? "1#a" : bond.order == 2 ? "2" : bond.order == 3 ? "3" : "1";
    doc += '[' + std::to_string(bond.atoms[0]) + ' ' + std::to_string(bond.atoms[1]) + " \"" + order + "\"]";
  }
  doc += ']';
  if (neutral) doc += " :constraints [{:charge-sum {:sum 0}}]";
  doc += '}';
  return doc;
}

// Resolves a copy of `given` and checks the properties of one outcome.
std::pair<chemistry::ResolveOutcome, ir::Molecule> resolve_once(const chemistry::Resolver& resolver,
                                                                const ir::Molecule& given) {
  ir::Molecule m = given;
  auto outcome = resolver.resolve(m);
  if (!outcome) {
    require(!outcome.error().message().empty(), "a resolve error carries a message");
    require(m == given, "a resolve error leaves the molecule as given");
  } else if (outcome->is_determined()) {
    require(m.is_concrete(), "a Determined molecule is concrete");
  } else {
    if (const auto* c = outcome->contradiction()) {
      require(!c->message().empty(), "a contradiction carries a message");
    }
    require(m == given, "an outcome other than Determined leaves the molecule as given");
  }
  return {std::move(outcome), std::move(m)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto table = smiles::Smiles::parse_bytes_with(text, smiles::SmilesIoConfig{smiles::LENIENT, false});
  if (!table) {
    require(!table.error().message().empty(), "a reading failure carries a message");
    return 0;
  }
  if (table->atoms.size() > kMaxAtoms) return 0;

  ir::Molecule given;
  const unsigned form = pick >> 6;
  if (form == 0) {
    auto lifted = smiles::try_into_ir(*table);
    if (!lifted) {
      require(!lifted.error().message().empty(), "a lifting failure carries a message");
      return 0;
    }
    given = std::move(*lifted);
  } else {
    const std::string doc = skeleton_document(*table, form == 2, form == 3);
    auto read = vesk::notation::MoleculeDsl::from_str(doc);
    require(read.has_value(), "a skeleton document reads");
    given = std::move(*read).into_ir(ir::MoleculeDefaults{});
  }

  ChemistryModel model = ChemistryModel::default_();
  model.valence = valence_model(pick & 7);
  model.aromaticity = aromaticity_model((pick >> 3) & 3);
  const ResolveConfig config = resolve_config(((pick >> 5) & 1) != 0);

  const auto resolver = chemistry::Resolver::with_config(model, config);
  const auto first = resolve_once(resolver, given);
  const auto again = chemistry::Resolver::with_config(model, config);
  const auto second = resolve_once(again, given);
  require(first.first == second.first, "the same input gives the same outcome twice");
  require(first.second == second.second, "the same input gives the same molecule twice");
  return 0;
}
