// SMILES ingest driver for bench/compare.py's ingest jobs and for
// bench/ingest_check.py.
//
//   ingest_tool time FILE REPEAT   times ingest end to end (parse, lift,
//                                  resolve under the SMILES model) over the
//                                  first token of every line, best of REPEAT,
//                                  and the three phases alone (each phase
//                                  timed on the output of the previous one,
//                                  made outside its clock); prints "key value"
//                                  lines and the outcome counts
//   ingest_tool dump FILE          one line per input:
//                                  "OK|atoms|bonds|tetrahedral|cistrans" with
//                                    atoms  "Z,charge,isotope,h,aromatic,ring,lp,unpaired,pi;"
//                                           (isotope 0: natural; lp lone pairs, unpaired
//                                           electrons, pi the electrons the atom gives
//                                           its aromatic system, -1 outside one)
//                                    bonds  "a,b,aromatic,ring;"
//                                    tetrahedral "site:l0,l1,l2,l3:coset;" (-1: the implicit ligand)
//                                    cistrans    "a,b:pa,qa,pb,qb:coset;"
//                                  (ring: on a relevant cycle of at most 22
//                                  atoms), or "ERR|kind|message"
//   ingest_tool record FILE        one line per input, to compare two builds:
//                                  "line OK doc key" with digests of the
//                                  molecule's document text and of its Full
//                                  canonical key ("-" when it has none), or
//                                  "line ERR kind message"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "line_input.hpp"
#include "vesk/chemistry/constraints/placement.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using bench_input::read_lines;
using bench_input::seconds_since;

namespace ir = vesk::ir;
namespace chem = vesk::chemistry;
using vesk::AtomId;
using vesk::BondId;

// Turns an ingest error into the one-word kind that run_time uses in its failures_ keys and that
// the dump and record modes print in their ERR lines. Parse errors return first, because the
// std::get that follows throws unless the error holds an Interpretation.
std::string error_kind(const chem::SmilesIngestError& e) {
  if (e.kind() == chem::SmilesIngestError::Kind::Parse) return "parse";
  const auto& i = std::get<chem::SmilesIngestError::Interpretation>(e.error).error;
  switch (i.kind()) {
    case chem::MoleculeInterpretationError::Kind::Contradiction: return "contradiction";
    case chem::MoleculeInterpretationError::Kind::Raise: return "raise";
    case chem::MoleculeInterpretationError::Kind::Underdetermined: return "underdetermined";
    case chem::MoleculeInterpretationError::Kind::Resolve: return "resolve";
  }
  // Reached when the kind matches none of the cases above.
  return "?";
}

// Times whole ingest first, then rebuilds the intermediate results phase by phase, so that each
// clock covers one phase fed with the output of an earlier one. Each minimum is kept on its own
// and may come from a different repeat, so the phase times need not add up to the ingest time.
int run_time(const std::vector<std::string>& lines, int repeat) {
  const chem::ChemistryModel model = chem::smiles_chemistry_model();
  const chem::ResolveConfig config = chem::ResolveConfig::default_();
  // The start values are larger than any real time, so the first repeat replaces them. With repeat
  // at 0 or below the loop never runs and they are printed as they stand.
  double best_ingest = 1e100, best_parse = 1e100, best_lift = 1e100, best_resolve = 1e100;
  double best_placement = 1e100, best_admission = 1e100, best_selection = 1e100;
  std::map<std::string, std::size_t> outcomes;
  std::size_t atoms = 0;
  for (int r = 0; r < repeat; ++r) {
    // Cleared for each repeat, so the printed counts describe one pass over the lines and are not
    // multiplied by the number of repeats.
    outcomes.clear();
    atoms = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& s : lines) {
      auto m = chem::ingest_smiles_with(s, {}, model, config);
      if (m)
        atoms += m->atom_count();
      else
        ++outcomes[error_kind(m.error())];
    }
    best_ingest = std::min(best_ingest, seconds_since(t0));

    std::vector<vesk::smiles::Molecule> tables;
    // Space is reserved before the clock starts, which keeps vector growth out of the parse time.
    // The later phases do the same.
    tables.reserve(lines.size());
    t0 = std::chrono::steady_clock::now();
    // Lines that fail to parse are dropped here, so from this point on an index no longer matches
    // the input line.
    for (const std::string& s : lines)
      if (auto t = vesk::smiles::Smiles::parse_bytes_with(s)) tables.push_back(std::move(*t));
    best_parse = std::min(best_parse, seconds_since(t0));

    std::vector<ir::Molecule> lifted;
    lifted.reserve(tables.size());
    t0 = std::chrono::steady_clock::now();
    // Molecules that cannot be lifted drop out as well, and the resolver phases below run on those
    // that remain.
    for (const auto& t : tables)
      if (auto m = vesk::smiles::try_into_ir(t)) lifted.push_back(std::move(*m));
    best_lift = std::min(best_lift, seconds_since(t0));

    // The first resolver steps alone, each on the previous one's output
    // (made outside its clock).
    const chem::Resolver resolver = chem::Resolver::with_config(model, config);
    t0 = std::chrono::steady_clock::now();
    for (const ir::Molecule& m : lifted) (void)chem::plan_placement(m);
    best_placement = std::min(best_placement, seconds_since(t0));

    std::vector<chem::ResolveState> states;
    states.reserve(lifted.size());
    // Runs parallel to states: states[k] belongs to lifted[admitted[k]]. If molecules 0 and 2 are
    // admitted and 1 is not, admitted is {0, 2} and states[1] goes with lifted[2].
    std::vector<std::size_t> admitted;
    admitted.reserve(lifted.size());
    t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < lifted.size(); ++i) {
      auto a = resolver.valence().admit(lifted[i]);
      if (a.kind() != decltype(a)::Kind::Determined) continue;
      // Index 0 must be the Determined alternative of the variant; the kind check above guards
      // this access. The state is moved out because the admission result is not used again.
      states.push_back(std::move(std::get<0>(a.value).value));
      admitted.push_back(i);
    }
    best_admission = std::min(best_admission, seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    // Each state is given away by move, so states cannot be used after this loop; the next repeat
    // fills a new vector.
    for (std::size_t k = 0; k < states.size(); ++k)
      (void)resolver.aromaticity().select(lifted[admitted[k]], std::move(states[k]), resolver.valence().tie_break());
    best_selection = std::min(best_selection, seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    // Runs last because resolve gets the molecules by mutable reference, while placement,
    // admission and selection above need them as the lift made them.
    for (ir::Molecule& m : lifted) (void)resolver.resolve(m);
    best_resolve = std::min(best_resolve, seconds_since(t0));
  }
  // What the molecules are: how many resolve, and how many of those keep an
  // atom written aromatic outside every aromatic system (left in Kekulé form).
  std::size_t kekule = 0;
  // A separate pass outside all clocks. It parses again because the question needs both the
  // written atoms and the interpreted molecule; lines that fail in either step are skipped.
  for (const std::string& s : lines) {
    auto t = vesk::smiles::Smiles::parse_bytes_with(s);
    if (!t) continue;
    auto m = chem::interpret_molecule(*t, model, config);
    if (!m) continue;
    // Atom i of the parsed table is compared with atom i of the molecule, so this relies on both
    // using the same atom order. The break counts a molecule once however many such atoms it has.
    for (std::size_t i = 0; i < t->atoms.size(); ++i)
      if (t->atoms[i].aromatic == vesk::smiles::Aromatic::Yes &&
          !m->atom(AtomId::from_index(i)).is_in_aromatic_system()) {
        ++kekule;
        break;
      }
  }
  std::printf("placement_seconds %.6f\nadmission_seconds %.6f\nselection_seconds %.6f\nkekule %zu\n", best_placement,
              best_admission, best_selection, kekule);
  // The molecule count is the number of input lines, failures included, while the atom count
  // covers successful ingests.
  std::printf(
      "molecules %zu\natoms %zu\ningest_seconds %.6f\nparse_seconds %.6f\nlift_seconds %.6f\n"
      "resolve_seconds %.6f\n",
      lines.size(), atoms, best_ingest, best_parse, best_lift, best_resolve);
  std::size_t failures = 0;
  // The map yields the kinds in alphabetical order, and a kind that did not occur gets no line.
  // The total is printed even when it is zero.
  for (const auto& [k, n] : outcomes) {
    std::printf("failures_%s %zu\n", k.c_str(), n);
    failures += n;
  }
  std::printf("failures %zu\n", failures);
  return 0;
}

// Gives the value of a literal form and -99 for anything else, which keeps an undecided number
// apart from the -1 that marks an atom outside an aromatic system.
long long lit(const ir::NumForm& f) { return f.as_lit().value_or(-99); }

// Builds one line of four sections separated by '|'. Atoms and bonds are written in index order,
// so the atom numbers in the later sections are positions in the atom section.
std::string dump_one(const ir::Molecule& m) {
  std::string out = "OK|";
  // The ring set is computed once and queried for both atoms and bonds; the size limit here has to
  // agree with the format described at the top.
  const auto rings = m.rings(22, true);
  const auto& rs = rings.ring_set();
  const auto forms = m.atom_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const ir::AtomForm& a = forms[i];
    // An element that is not a literal leaves a null pointer and is printed as 0.
    const auto* e = a.element.get_if<ir::ElementForm::Lit>();
    // Stays 0 when the isotope form is not a literal mass.
    unsigned iso = 0;
    if (const auto* l = a.isotope_mass.get_if<ir::IsotopeMassForm::Lit>()) iso = l->mass;
    const AtomId id = AtomId::from_index(i);
    const bool aromatic = m.atom(id).is_in_aromatic_system();
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{},{};", e ? e->element.atomic_number() : 0,
                   lit(a.charge), iso, lit(a.implicit_hydrogens), aromatic ? 1 : 0, rs.contains_atom(id) ? 1 : 0,
                   lit(a.lone_pairs), lit(a.unpaired_electrons.count),
                   aromatic ? lit(ir::aromatic_valence(m, id)) : -1);
  }
  out += '|';
  for (std::size_t i = 0; i < m.bond_count(); ++i) {
    const auto b = m.bond(BondId::from_index(i));
    fmt::format_to(std::back_inserter(out), "{},{},{},{};", b.atoms.first.value, b.atoms.second.value,
                   b.is_in_aromatic_system() ? 1 : 0, rs.contains_bond(b.id) ? 1 : 0);
  }
  // Ligands of any kind other than Atom are written as -1.
  auto ligand = [](const vesk::graph::StereoLigand& l) {
    return l.kind == vesk::graph::StereoLigandKind::Atom ? static_cast<long long>(l.atom_id.value) : -1LL;
  };
  // Returns -1 both when the configuration has no kind and when its coset is not a literal, so the
  // output does not tell these two apart.
  auto coset = [](const ir::StereoConfigurationForm& c) -> long long {
    const auto* k = c.as_kinded();
    if (!k) return -1;
    if (const auto* l = k->coset.get_if<ir::StereoCoset::Lit>()) return l->coset;
    return -1;
  };
  out += '|';
  for (std::size_t i = 0; i < m.stereo_atom_count(); ++i) {
    const auto s = m.stereo_atom(vesk::StereoAtomId::from_index(i));
    fmt::format_to(std::back_inserter(out), "{}:", s.site.value);
    // The comma goes before each ligand but the first: atoms 2 and 0 followed by an implicit
    // ligand print as 2,0,-1.
    for (std::size_t k = 0; k < s.ligands.size(); ++k)
      fmt::format_to(std::back_inserter(out), "{}{}", k ? "," : "", ligand(s.ligands[k]));
    fmt::format_to(std::back_inserter(out), ":{};", coset(s.form->configuration));
  }
  out += '|';
  for (std::size_t i = 0; i < m.stereo_bond_count(); ++i) {
    const auto s = m.stereo_bond(vesk::StereoBondId::from_index(i));
    // The site of a stereo bond is a bond id, so its two atoms are looked up in the molecule and
    // printed in the bond's own order.
    const auto b = m.bond(s.site);
    fmt::format_to(std::back_inserter(out), "{},{}:", b.atoms.first.value, b.atoms.second.value);
    for (std::size_t k = 0; k < s.ligands.size(); ++k)
      fmt::format_to(std::back_inserter(out), "{}{}", k ? "," : "", ligand(s.ligands[k]));
    fmt::format_to(std::back_inserter(out), ":{};", coset(s.form->configuration));
  }
  return out;
}

// Writes exactly one output line per input, failures included, so line k of the output belongs to
// line k of the input. The text is gathered in memory and written at the end.
int run_dump(const std::vector<std::string>& lines) {
  const chem::ChemistryModel model = chem::smiles_chemistry_model();
  const chem::ResolveConfig config = chem::ResolveConfig::default_();
  std::string out;
  for (const std::string& s : lines) {
    auto m = chem::ingest_smiles_with(s, {}, model, config);
    if (m) {
      out += dump_one(*m);
    } else {
      std::string msg = m.error().message();
      // A line break inside a message would shift all following lines against the input. A '|' is
      // left as it is, so a reader should split an ERR line at the first two bars only.
      std::ranges::replace(msg, '\n', ' ');
      out += fmt::format("ERR|{}|{}", error_kind(m.error()), msg);
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Appends a key to a byte string that two equal keys, and only they, share.
void serialize(const ir::CanonicalKeyValue& k, std::string& out) {
  using K = ir::CanonicalKeyValue::Kind;
  // The kind comes first, so that an unsigned 5 and a signed 5 give different bytes.
  out += static_cast<char>(k.kind());
  switch (k.kind()) {
    case K::Bool: out += k.as_bool() ? '1' : '0'; return;
    // The semicolon ends the number; without it 1 followed by 23 would read the same as 12
    // followed by 3.
    case K::Unsigned: fmt::format_to(std::back_inserter(out), "{};", k.as_unsigned()); return;
    case K::Signed: fmt::format_to(std::back_inserter(out), "{};", k.as_signed()); return;
    // The length in front marks where the text ends, so text holding brackets or semicolons cannot
    // pass for structure. For example "a;" is written as 2:a; with no escaping.
    case K::Text: fmt::format_to(std::back_inserter(out), "{}:{}", k.as_text().size(), k.as_text()); return;
    default: break;
  }
  // Compound keys write their tag and then their children between brackets, which keeps nested
  // keys apart from a flat sequence of the same values.
  fmt::format_to(std::back_inserter(out), "{}(", k.tag());
  for (const auto& item : k.items()) serialize(item, out);
  for (const auto& f : k.fields()) {
    // The position index is part of the bytes, so the same value in two different fields gives
    // different output.
    fmt::format_to(std::back_inserter(out), "{}=", f.position.index);
    serialize(f.key, out);
  }
  out += ')';
}

// A fixed 16 hex digits, padded with zeros. Different digests prove that the texts differ; equal
// ones make equality very likely but do not prove it, since 64 bits can collide.
std::string digest(std::string_view s) {
  return fmt::format("{:016x}", static_cast<unsigned long long>(XXH3_64bits(s.data(), s.size())));
}

// Joins all blocks into one byte string and hashes that. The block order counts, so equal keys
// must list their blocks in the same order to share a digest.
std::string key_digest(const ir::CanonicalComparisonKey& key) {
  std::string s;
  for (const auto& b : key.entity_blocks) {
    fmt::format_to(std::back_inserter(s), "E{}.{}", b.position.level, b.position.family);
    serialize(b.key, s);
  }
  for (const auto& b : key.constraint_blocks) {
    // Blocks tied to an entity carry its level and family behind a C; the others are marked with a
    // bare M, so the two sorts cannot be confused.
    if (const auto* e = std::get_if<ir::ConstraintBlockPosition::Entity>(&b.position.position))
      fmt::format_to(std::back_inserter(s), "C{}.{}", e->level, e->family);
    else
      s += 'M';
    serialize(b.key, s);
  }
  return digest(s);
}

// Like run_dump it keeps one output line per input, but stores digests, so that two runs can be
// compared without holding the full texts.
int run_record(const std::vector<std::string>& lines) {
  const chem::ChemistryModel model = chem::smiles_chemistry_model();
  const chem::ResolveConfig config = chem::ResolveConfig::default_();
  std::string out, text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto m = chem::ingest_smiles_with(lines[i], {}, model, config);
    if (m) {
      // The buffer is shared by all molecules and has to be emptied here, so that the digest
      // covers the current molecule alone.
      text.clear();
      vesk::notation::write_molecule_text(text, *m, {});
      auto key = ir::canonical_key_by(*m, ir::CanonicalizeLevel::Full, false);
      // Numbering starts at 1 and counts the entries of lines, whether they succeed or fail.
      fmt::format_to(std::back_inserter(out), "{} OK {} {}", i + 1, digest(text), key ? key_digest(*key) : "-");
    } else {
      std::string msg = m.error().message();
      std::ranges::replace(msg, '\n', ' ');
      // The message comes last because it may hold spaces; a reader can split off the first three
      // fields and take the rest whole.
      fmt::format_to(std::back_inserter(out), "{} ERR {} {}", i + 1, error_kind(m.error()), msg);
    }
    out += '\n';
  }
  // Written by length, so the output does not depend on a terminating null.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument count is tested before argv is read, so a time call without REPEAT falls through
  // to the usage text and exit code 2. std::atoi yields 0 for text that is not a number.
  if (argc >= 4 && std::string(argv[1]) == "time") return run_time(read_lines(argv[2]), std::atoi(argv[3]));
  if (argc >= 3 && std::string(argv[1]) == "dump") return run_dump(read_lines(argv[2]));
  if (argc >= 3 && std::string(argv[1]) == "record") return run_record(read_lines(argv[2]));
  std::fprintf(stderr, "usage: ingest_tool time FILE REPEAT | dump FILE | record FILE\n");
  return 2;
}
