// Molecule: one native molecule behind a borrow flag; construction, equality,
// the counts repr, and its EDN document text.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "aromatic/classes.hpp"
#include "atom/classes.hpp"
#include "bond/classes.hpp"
#include "chemistry/classes.hpp"
#include "editor/classes.hpp"
#include "fingerprint/classes.hpp"
#include "molecule/classes.hpp"
#include "molecule/text.hpp"
#include "reaction/classes.hpp"
#include "stereo_entity/classes.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "whole/classes.hpp"

namespace vesk::ir {
// Defines the Python Molecule class over a native molecule, gathering its methods from the tables
// of several feature modules and adding text conversion, repr and str. The functions outside the
// unnamed namespaces serve other binding code: naming a family's attribute, checking or pruning
// constraints that refer to entities, and returning a molecule paired with its correspondence. The
// two constraint functions use the same integrity scope but differ in outcome, as one raises and
// the other repairs the molecule in place.
py::ClassDef& py_class(std::type_identity<Molecule>) { return py::molecule::molecule_class; }
}  // namespace vesk::ir

namespace vesk::py::molecule {
namespace {

// `DocumentText` supplies the conversions, with the `molecule` member as the value; only the
// docstrings are added here.
struct MoleculeText : DocumentText<notation::MoleculeDsl, &notation::MoleculeDsl::molecule> {
  static constexpr Text parse_doc{"Parse a molecule from its EDN representation under explicit construction defaults."};
  static constexpr Text parse_with_metadata_doc{
      "Parse a molecule and return `(molecule, metadata)`, retaining entity\n"
      "keywords and atom aliases for metadata-preserving rendering."};
  static constexpr Text render_doc{
      "Render a canonical positional DSL representation without entity\n"
      "keywords or atom aliases."};
  static constexpr Text render_with_metadata_doc{
      "Render a canonical DSL representation with persistent metadata.\n"
      "\n"
      "Raises `MetadataError` if the detached metadata is not coherent with\n"
      "this molecule."};
};

}  // namespace

// Turns a type-name stem into a plural snake_case name: "DativeBond" becomes "dative_bonds". Each
// capital after the first character starts a new word, and the plural is a plain added s.
std::string family_attribute(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out + 's';
}

namespace {

Ref molecule_repr(PyObject* self) {
  return with_shared<ir::Molecule>(self, [](const ir::Molecule& m) {
    const auto counts = ir::family_counts(m);
    std::string out = "Molecule(";
    ir::for_each_family([&](auto fam) {
      using Fam = decltype(fam);
      // Counts are looked up by the family's table index, the same index that decides below which
      // families are printed at zero.
      const std::size_t n = counts[Fam::index];
      // Atoms and bonds always; the other families when present.
      if (Fam::index >= 2 && n == 0) return;
      // Testing the index is enough to place commas because family 0 is never skipped. If it could
      // be, the text might start with a comma.
      if (Fam::index > 0) out += ", ";
      out += family_attribute(Fam::name);
      out += '=';
      out += std::to_string(n);
    });
    out += ')';
    return to_py_str(out);
  });
}

// With no defaults given, `render` uses plain molecule defaults, so str gives the same text as
// calling `render()` without arguments.
Ref molecule_str(PyObject* self) {
  return with_shared<ir::Molecule>(
      self, [](const ir::Molecule& m) { return to_py_str(TextMethods<MoleculeText>::render(m, std::nullopt)); });
}

ir::Molecule make_molecule() { return ir::Molecule(); }

constexpr auto kTextMethods = text_methods<MoleculeText>();
constexpr MethodTable kTextTable{kTextMethods};
constexpr const MethodTable* kTables[] = {&kTextTable,
                                          &atom::molecule_atoms_table,
                                          &bond::molecule_bonds_table,
                                          &aromatic::molecule_relations_table,
                                          &stereo_entity::molecule_stereo_table,
                                          &chemistry::molecule_resolution_table,
                                          &fingerprint::molecule_fingerprint_table,
                                          &whole::molecule_whole_table,
                                          &editor::molecule_edit_table,
                                          &reaction::molecule_react_table};

}  // namespace

// Raises InvalidStructure if the constraints fail the integrity check. Bonds and relations are
// switched off in the scope, and a molecule without constraints returns before any checking.
void check_constraint_ids(const ir::Molecule& m) {
  if (m.constraints().empty()) return;
  constexpr ir::IntegrityScope kConstraintsOnly{.bonds = false, .relations = {}};
  if (auto e = ir::check_integrity(m, kConstraintsOnly)) display_error(ExceptionKind::InvalidStructure, *e).raise();
}

// Returns true when the constraint set failed its check and was rebuilt, false when the molecule
// was left as it was.
bool drop_dangling_constraints(ir::Molecule& m) {
  constexpr ir::IntegrityScope kConstraintsOnly{.bonds = false, .relations = {}};
  if (m.constraints().empty() || !ir::check_integrity(m, kConstraintsOnly)) return false;
  // Rare: each entry is checked alone against the molecule's entities.
  std::vector<ir::Constraint> entries = std::move(m.constraints_mut()).into_entries();
  std::vector<ir::Constraint> kept;
  kept.reserve(entries.size());
  // Testing entries singly shows which ones fail, which the check of the whole set doesn't tell.
  // With three entries of which the second names a missing atom, the first and third are kept.
  for (ir::Constraint& entry : entries) {
    // The molecule briefly holds just this entry. The braces copy it, so `entry` is still intact
    // to be moved into `kept`.
    m.constraints_mut() = ir::Constraints(std::vector<ir::Constraint>{entry});
    if (!ir::check_integrity(m, kConstraintsOnly)) kept.push_back(std::move(entry));
  }
  // This assignment is required even if nothing was kept, since the molecule still holds the last
  // entry tested.
  m.constraints_mut() = ir::Constraints(std::move(kept));
  return true;
}

constinit ClassDef molecule_class =
    class_def<"Molecule()", "A molecule: the owned graph-IR root.", &make_molecule>(ClassDef{
        .value = value_hooks<ir::Molecule>(),
        .flags = kBorrowFlag,
        .compare = Compare::EqDirect,
        .tables = kTables,
        .repr = &molecule_repr,
        .str = &molecule_str,
    });

// Both objects are made before the tuple, so a failure in either leaves no half-filled tuple
// behind.
Ref molecule_with_correspondence(ir::Molecule molecule, ir::MoleculeCorrespondence correspondence) {
  Ref m = make_instance(molecule_class, std::move(molecule));
  Ref c = PyConv<ir::MoleculeCorrespondence>::to_py(std::move(correspondence));
  Ref out = Ref::check(PyTuple_New(2));
  // `PyTuple_SetItem` steals the reference it is given, hence `release()`; keeping ownership in
  // the `Ref` would drop the same reference twice.
  PyTuple_SetItem(out.get(), 0, m.release());
  PyTuple_SetItem(out.get(), 1, c.release());
  return out;
}

}  // namespace vesk::py::molecule
