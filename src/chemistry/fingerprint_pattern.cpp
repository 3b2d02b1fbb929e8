/*
 * Searches a molecule for each of nine small templates and turns the matches into bits of a
 * fixed-width fingerprint. The element and bond values are first read into flat arrays, which the
 * match callback then looks up by host index. Each match adds one identifier for how many matches
 * have been seen and one for what sits on the matched atoms and bonds. The identifiers of all
 * templates share one list, which is folded to the width at the end.
 */
#include "vesk/chemistry/fingerprint_pattern.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/fingerprint_hash.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/notation/molecule_doc.hpp"

namespace vesk::chemistry {

namespace {

struct TemplateText {
  std::uint32_t id;
  std::string_view text;
};

// The id enters both kinds of identifier, and the atoms and bonds are hashed in the order listed
// here. Changing an id, or reordering the atoms or bonds of a template, can therefore change the
// bits of existing fingerprints.
constexpr std::array<TemplateText, 9> kTemplateTexts{{
    {1, R"({:atoms ["*" "*"] :bonds [[0 1 "*"]]})"},
    {2, R"({:atoms ["*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"]]})"},
    {3, R"({:atoms ["*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 0 "*"]]})"},
    {4, R"({:atoms ["*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [1 3 "*"]]})"},
    {5, R"({:atoms ["*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [3 0 "*"]]})"},
    {6, R"({:atoms ["*" "*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [2 4 "*"]]})"},
    {7, R"({:atoms ["*" "*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [3 4 "*"] [4 0 "*"]]})"},
    {8, R"({:atoms ["*" "*" "*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [3 4 "*"] [4 5 "*"] [5 0 "*"]]})"},
    {13, R"({:atoms ["*"] :bonds []})"},
}};

std::array<PatternTemplate, 9> read_templates() {
  std::array<PatternTemplate, 9> out;
  for (std::size_t i = 0; i < kTemplateTexts.size(); ++i) {
    auto m = notation::molecule_from_str(kTemplateTexts[i].text);
    if (!m) stopf("pattern template {} reads: {}", kTemplateTexts[i].id, m.error().message());
    out[i].id = kTemplateTexts[i].id;
    out[i].atoms = static_cast<std::uint32_t>(m->atom_count());
    out[i].bonds = static_cast<std::uint32_t>(m->bond_count());
    // The counts are taken before this move, which gives the molecule's contents away.
    out[i].molecule = std::move(*m);
  }
  return out;
}

}  // namespace

std::span<const PatternTemplate> TEMPLATES() {
  static const std::array<PatternTemplate, 9> templates = read_templates();
  return templates;
}

std::expected<BitFp, FingerprintError> PatternFingerprinter::fingerprint(const ir::Molecule& m) const {
  if (!m.is_concrete()) return std::unexpected(FingerprintError{FingerprintError::NotDetermined{}});
  // Width 0 must be turned away here, since the folding at the end takes a remainder by it.
  if (width == 0) return std::unexpected(FingerprintError{FingerprintError::ZeroWidth{}});
  auto fp = BitFp::zeros(width);
  if (!fp) return fp;

  // What the identifiers read of each host atom and bond, read once.
  std::vector<std::uint32_t> z(m.atom_count());
  for (std::size_t a = 0; a < z.size(); ++a) {
    const auto* e = m.atom_forms()[a].element.get_if<ir::ElementForm::Lit>();
    check(e != nullptr, "ground atom");
    z[a] = e->element.atomic_number();
  }
  std::vector<std::uint32_t> bond_values(m.bond_count());
  for (std::size_t b = 0; b < bond_values.size(); ++b) {
    // Aromatic membership is asked first and wins over the stored order. The count test spares
    // molecules without aromatic systems the query for each bond.
    if (m.aromatic_system_count() > 0 && ir::is_in_aromatic_system(m, BondId::from_index(b))) {
      bond_values[b] = 12;
      continue;
    }
    const auto order = m.bond_forms()[b].order.as_lit();
    check(order.has_value(), "ground bond");
    bond_values[b] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*order));
  }

  const ir::SubstructureSearchConfig config{match_algorithm, subgraph_isomorphism_algorithm, {}};
  std::vector<std::uint64_t> ids;
  for (const PatternTemplate& t : TEMPLATES()) {
    // Restarts for each template: the three-ring starts at 3 + 3 + 3 = 9. The start value itself
    // is not recorded, so a template without matches adds nothing, and two matches add the first
    // two values of the chain, whatever those matches are.
    std::uint32_t c = t.id + t.atoms + t.bonds;
    const auto searched =
        ir::visit_substructure_matches<Unit>(t.molecule, m, config, [&](const ir::MoleculeCorrespondence& match) {
          c = hash_combine(c, 0xBEEF);
          ids.push_back(c);
          std::uint32_t b = t.id;
          for (const auto& [pattern_atom, host_atom] : match.atoms.matched_pairs())
            b = hash_combine(b, z[host_atom.index()]);
          const auto& bonds = match.bonds.matched_pairs();
          check(bonds.size() == t.bonds, "matched bond");
          for (std::size_t i = 0; i < bonds.size(); ++i) {
            // The bond values must be hashed in pattern bond order, so pair i has to belong to
            // pattern bond i.
            check(bonds[i].first.index() == i, "matched bond");
            b = hash_combine(b, bond_values[bonds[i].second.index()]);
          }
          ids.push_back(b);
          return ControlFlow<Unit>::continue_();
        });
    check(searched.has_value(), "pattern templates carry no molecule-scope constraints");
  }

  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Different identifiers may share a bit: at width 2048, 52 and 2100 both set bit 52.
  for (const std::uint64_t id : ids) fp->set(id % width);
  return fp;
}

}  // namespace vesk::chemistry
