// The whole-molecule methods of Molecule: canonical forms, combination,
// splitting and substructure search; and SubstructureSearchConfig.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "molecule/classes.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/combine.hpp"
#include "vesk/ir/editor/split.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "whole/canonical.hpp"
#include "whole/classes.hpp"
#include "whole/entries_binding.hpp"
#include "whole/methods.hpp"
#include "whole/search_config.hpp"

namespace vesk::py::whole {

// Binds whole-molecule operations to Python: each function borrows the molecules it needs, calls
// the native operation, and turns a native error into a Python exception. Inputs are read under
// shared borrows, and combine_from alone takes an exclusive one, on its receiver. Combination and
// splitting check constraint ids before the native call. Substructure search converts its
// configuration first and returns a list backed by a shared match table. The tables at the end tie
// these functions, the canonical forms and the constraints property to Molecule.
ClassDef& py_class(std::type_identity<SearchConfigValue>) { return substructure_search_config_class; }

PendingError substructure_match_error(const ir::SubstructureMatchError& error) {
  // The switch has no default, so a compiler that warns on unhandled enumerators can point out a
  // new kind that lacks a mapping.
  switch (error.kind()) {
    case ir::SubstructureMatchError::Kind::MoleculeScopeConstraints:
      return builtin_exception(PyExc_ValueError, error.message());
    case ir::SubstructureMatchError::Kind::MatchLimit: return builtin_exception(PyExc_MemoryError, error.message());
    case ir::SubstructureMatchError::Kind::SearchBudget:
      return exception(ExceptionKind::InvalidStructure, error.message());
  }
  // Reached only if kind() holds a value outside the cases above.
  stop("unknown substructure match error");
}

namespace {

struct SubstructureSpec {
  static constexpr const char* name = "SubstructureSearchConfig";
  // With getters false, SearchConfigClass gives its method table an empty property list, so the
  // settings show in the repr but cannot be read as attributes.
  static constexpr bool getters = false;
};
using SubstructureConfig = SearchConfigClass<SubstructureSpec, SearchConfigValue>;

// ---------------------------------------------------------------- canonical forms

struct MoleculeCanon {
  using Value = ir::Molecule;
  // These wrappers give CanonicalMethods one set of names to call for molecules. The auto return
  // type passes the native result on unchanged, with error below as the mapping for its failures.
  static auto canonicalize(const Value& v, bool ps) { return ir::canonicalize(v, ps); }
  static auto canonicalize_by(const Value& v, ir::CanonicalizeLevel level, bool ps) {
    return ir::canonicalize_by(v, level, ps);
  }
  static auto canonicalize_with_correspondence(const Value& v, bool ps) {
    return ir::canonicalize_with_correspondence(v, ps);
  }
  // The two comparisons return a plain bool, so they have no error to map.
  static bool canonical_eq(const Value& a, const Value& b, bool ps) { return ir::canonical_eq(a, b, ps); }
  static bool canonical_eq_by(const Value& a, const Value& b, ir::CanonicalizeLevel level, bool ps) {
    return ir::canonical_eq_by(a, b, level, ps);
  }
  static PendingError error(const ir::MoleculeCanonicalizeError& e) { return molecule_canonicalization_error(e); }

  static constexpr Text canonicalize_doc{
      "Return the complete canonical form without changing this molecule.\n\n"
      "Canonical representatives may change between vesk 0.x releases and are not persistent ids."};
  static constexpr Text canonicalize_by_doc{
      "Return this molecule in the canonical frame selected at `level`.\n\n"
      "Canonical representatives may change between vesk 0.x releases and are not persistent ids."};
  static constexpr Text canonicalize_with_correspondence_doc{
      "Return the complete canonical form and its source-to-canonical correspondence.\n\n"
      "The correspondence is total across every entity family. Canonical representatives may\n"
      "change between vesk 0.x releases and are not persistent ids."};
};
using Canon = CanonicalMethods<MoleculeCanon>;

// ---------------------------------------------------------------- combination and splitting

std::pair<ir::Molecule, ir::MoleculeCorrespondence> combine(const ir::Molecule& self, Held<ir::Molecule> other) {
  // The receiver is already available as a const reference and other is only read, so combining a
  // molecule with itself needs no copy.
  return with_shared<ir::Molecule>(other.get(), [&](const ir::Molecule& o) {
    // Both inputs are checked before the native call, so a failed check leaves no partial result.
    molecule::check_constraint_ids(self);
    molecule::check_constraint_ids(o);
    return ir::combine(self, o);
  });
}

// Every item is collected before any is borrowed; the same object may come
// more than once (shared borrows stack).
Ref combine_all(PyObject* molecules) {
  // Accepts any iterable, including a generator, whose code may run between items; this is why no
  // molecule is borrowed during the loop.
  Ref it = Ref::check(PyObject_GetIter(molecules));
  std::vector<Ref> items;
  while (PyObject* item = PyIter_Next(it.get())) {
    Ref owned = Ref::steal(item);
    // The class check must pass before the item is kept, because value<ir::Molecule> is later
    // applied to it directly.
    with_note("molecules", [&] { instance_of(owned.get(), molecule::molecule_class); });
    items.push_back(std::move(owned));
  }
  // PyIter_Next returns null both at the end and on an error, so the error state tells the two
  // apart.
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  // Declared after items, so that if an exception leaves the function the borrows are released
  // before the references that keep the objects alive.
  std::vector<Borrow> borrows;
  borrows.reserve(items.size());
  std::vector<const ir::Molecule*> natives;
  natives.reserve(items.size());
  for (const Ref& item : items) {
    // The borrow comes before the pointer is taken. Each pointer leads into a Python object and is
    // valid only while items and borrows are held.
    borrows.push_back(Borrow::shared(item.get()));
    natives.push_back(&value<ir::Molecule>(item.get()));
    molecule::check_constraint_ids(*natives.back());
  }
  // If the same molecule was given twice, its pointer appears twice and it is combined as two
  // separate inputs. An empty iterable arrives as an empty span.
  auto result = ir::combine_all(std::span<const ir::Molecule* const>(natives));
  // The result is complete, so the inputs are released before the conversion starts creating
  // Python objects.
  borrows.clear();
  return PyConv<std::pair<ir::Molecule, std::vector<ir::MoleculeCorrespondence>>>::to_py(result);
}

// `other` is copied (sharing its parts) before the receiver is borrowed for
// the write, so a molecule may append itself.
ir::MoleculeCorrespondence combine_from(PyObject* self, Held<ir::Molecule> other) {
  // The shared borrow ends with this statement. Holding it across the write would make
  // m.combine_from(m) ask for a shared and an exclusive borrow of one object at the same time.
  ir::Molecule copy = with_shared<ir::Molecule>(other.get(), [](const ir::Molecule& o) { return o; });
  molecule::check_constraint_ids(copy);
  return with_exclusive<ir::Molecule>(self, [&](ir::Molecule& m) {
    // The receiver is checked before the append, so a failed check leaves it unchanged.
    molecule::check_constraint_ids(m);
    return ir::combine_from(m, copy);
  });
}

std::vector<std::pair<ir::Molecule, ir::MoleculeCorrespondence>> split(const ir::Molecule& self) {
  // Runs ahead of the split so that a failure is raised before any component is built.
  molecule::check_constraint_ids(self);
  return ir::split(self);
}

// ---------------------------------------------------------------- substructure search

// The matches go into one table shared by the list's objects, as the search
// finds them: the list holds no whole correspondence until one is read. The
// table, like the eager list, holds at most substructure_match_limit(pattern)
// matches; the match beyond ends the search with MatchLimit.
Ref substructure_matches(const ir::Molecule& self, Held<ir::Molecule> host, std::optional<SearchConfigValue> config) {
  // Without a config this falls back to a default SearchConfigValue, which selects
  // GraphAndOverlays matching.
  const ir::SubstructureSearchConfig native = config.value_or(SearchConfigValue{}).native();
  // The host stays borrowed for the whole search, and the table is moved out before the borrow
  // ends.
  auto table = with_shared<ir::Molecule>(host.get(), [&](const ir::Molecule& h) {
    auto r = ir::substructure_match_table(self, h, native);
    // Raised inside the callback, so a failed search never yields a partial list of matches.
    if (!r) substructure_match_error(r.error()).raise();
    return std::move(*r);
  });
  // No matches gives an ordinary empty list, with no shared table behind it.
  if (table.size() == 0) return Ref::check(PyList_New(0));
  // The table becomes const once it is shared, so reading one match cannot disturb another; shared
  // ownership keeps it alive while something still refers to it.
  return molecule::match_list(std::make_shared<const molecule::MatchTable>(std::move(table)));
}

// The canonical entries are copied one by one because an array initializer cannot expand another
// array; an entry added to Canon::methods needs its own line here. Signatures without $self,
// combine_all and from_entries, take no receiver.
constexpr MethodEntry kMethods[] = {
    Canon::methods[0],
    Canon::methods[1],
    Canon::methods[2],
    Canon::methods[3],
    Canon::methods[4],
    def<"combine($self, other)",
        "Combine this molecule and `other` by disjoint concatenation without modifying either input.\n"
        "The correspondence maps `other` into the combined molecule.",
        &combine>(),
    def<"combine_all(molecules)",
        "Combine an iterable of molecules by disjoint concatenation. Returns one correspondence per\n"
        "input, in input order, mapping that input into the combined molecule.",
        &combine_all>(),
    def<"combine_from($self, other)",
        "Append `other` by disjoint concatenation. Existing ids in this molecule remain stable; the\n"
        "returned correspondence maps `other` into this molecule.",
        &combine_from>(),
    def<"split($self)",
        "Decompose this molecule into components connected by any relation. Each correspondence maps\n"
        "the returned component into this molecule.",
        &split>(),
    def<"substructure_matches($self, host, *, config=None)", "Find occurrences of this pattern in `host`.",
        &substructure_matches>(),
    def<"from_entries(atoms, *, bonds=..., dative_bonds=..., aromatic_systems=..., multicenter_bonds=..., "
        "noncovalent_bonds=..., stereo_atoms=..., stereo_bonds=..., constraints=...)",
        "A molecule from its entries. Each bond is a `(first, second, bond)` triple:\n"
        "two atom indices into `atoms` and a `BondForm`. Each dative bond is a\n"
        "`(donors, acceptor, bond)` triple: a list of donor atom indices, one\n"
        "acceptor atom index, and a `DativeBondForm`. Each aromatic system is an\n"
        "`(atoms, system)` pair: a list of member atom indices and an `AromaticSystemForm`.\n"
        "Each multicenter bond is an `(atoms, bond)` pair: a list of member atom indices\n"
        "and a `MulticenterBondForm`. Each noncovalent bond is a `([first, second], bond)`\n"
        "pair: the two (unordered) endpoint atom indices and a `NoncovalentBondForm`. Each\n"
        "stereo atom / stereo bond is a `(site, ligands, value)` triple: the site atom / bond\n"
        "index, a list of `StereoLigand`s in frame order, and a `StereoAtomForm` / `StereoBondForm`.",
        &from_entries>(),
};

// The entry has both a getter and a setter, so the attribute can be read as a live view and
// assigned as a whole.
constexpr PropertyDef kProperties[] = {
    {"constraints", "The molecule-level constraints in insertion order.", &molecule_constraints_get,
     &molecule_constraints_set},
};

}  // namespace

// The extern declaration in whole/classes.hpp gives this table external linkage. A constexpr
// variable at namespace scope would otherwise be local to this source, and other sources could not
// link to it.
constexpr MethodTable molecule_whole_table{kMethods, kProperties};

// constinit requires the definition to be built at compile time, so it is ready before any dynamic
// initialization runs. EqDirect compares the stored settings, so two configs made with the same
// choices are equal.
constinit ClassDef substructure_search_config_class = class_def<
    "SubstructureSearchConfig(*, match_algorithm=..., subgraph_isomorphism_algorithm=..., "
    "relevant_cycle_algorithm=...)",
    "Algorithms used to enumerate substructure matches.", &SubstructureConfig::make>(ClassDef{
    .value = value_hooks<SearchConfigValue>(),
    .compare = Compare::EqDirect,
    .tables = SubstructureConfig::tables,
    .repr = &SubstructureConfig::repr,
});

}  // namespace vesk::py::whole
