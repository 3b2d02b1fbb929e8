// Element scopes, the connectivity model and the valence part of a chemistry
// model: valence entries and tables, atom-type registries, the candidate
// source, the tie-break and the valence model with its presets.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "atom/convert.hpp"
#include "chemistry/classes.hpp"
#include "chemistry/props.hpp"
#include "chemistry/repr.hpp"
#include "element/convert.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chemistry {
// Presents element scopes, connectivity flags and the valence settings to Python as value classes.
// Valence data comes in as an element table or an atom pattern registry, is wrapped in a candidate
// source, and is joined with a tie-break to form a valence model. Makers check or normalise their
// arguments before the native value is built, and errors returned by the native parsers become
// ValueError. The write_ functions follow the same nesting to build repr text, and some replace a
// value equal to the built-in one by a short default() call. Scope and candidate source are tagged
// unions, each with a base class and two variant classes.
py::ClassDef& py_class(std::type_identity<ElementScope>) { return py::chemistry::element_scope_class; }
py::ClassDef& py_class(std::type_identity<ConnectivityModel>) { return py::chemistry::connectivity_model_class; }
py::ClassDef& py_class(std::type_identity<ValenceEntry>) { return py::chemistry::valence_entry_class; }
py::ClassDef& py_class(std::type_identity<ValenceTable>) { return py::chemistry::valence_table_class; }
py::ClassDef& py_class(std::type_identity<AtomTypeRegistry>) { return py::chemistry::atom_type_registry_class; }
py::ClassDef& py_class(std::type_identity<ValenceTieBreak>) { return py::chemistry::valence_tie_break_class; }
py::ClassDef& py_class(std::type_identity<ValenceCandidateSource>) {
  return py::chemistry::valence_candidate_source_class;
}
py::ClassDef& py_class(std::type_identity<ValenceModel>) { return py::chemistry::valence_model_class; }
}  // namespace vesk::chemistry

namespace vesk::py::chemistry {

namespace vc = vesk::chemistry;

namespace {

// ---------------------------------------------------------------- ElementScope

Ref scope_repr(PyObject* self) {
  std::string out;
  write_scope(out, value<vc::ElementScope>(self));
  return to_py_str(out);
}

vc::ElementScope make_any() { return vc::ElementScope::any(); }
// The list is handed on just as it was given, including an empty one or one with repeated
// elements; nothing is sorted or dropped at this point.
vc::ElementScope make_allow_list(std::vector<chem::Element> elements) {
  return vc::ElementScope::allow_list(std::move(elements));
}

// AllowList is the only scope variant with a field, and it has just one, so the index is ignored.
Ref allow_list_field(PyObject* self, std::size_t) {
  const auto& scope = value<vc::ElementScope>(self);
  // get_if returns null where std::get would throw std::bad_variant_access, so a mismatch between
  // class and value is reported by the check below with a message of its own.
  const auto* list = std::get_if<vc::ElementScope::AllowList>(&scope.scope);
  check(list != nullptr, "variant class holds another variant");
  return PyConv<std::vector<chem::Element>>::to_py(list->elements);
}

constexpr const char* kAllowListFields[] = {"elements"};

}  // namespace

// Any has nothing to configure, so it names neither fields nor a getter. Like AllowList, it leaves
// value hooks, comparison and repr to the base class.
constinit ClassDef element_scope_any_class = class_def<"Any()", "Every element is eligible.", &make_any>(ClassDef{
    .union_base = &element_scope_class,
});
constinit ClassDef element_scope_allow_list_class =
    class_def<"AllowList(elements)", "Only the listed elements are eligible.", &make_allow_list>(ClassDef{
        .union_base = &element_scope_class,
        .fields = kAllowListFields,
        .field = &allow_list_field,
    });

namespace {
// The order must follow the native kind numbering, because conversion to Python picks the variant
// class by that number. Swapping the entries would wrap an allow list in an Any object.
ClassDef* const kScopeVariants[] = {&element_scope_any_class, &element_scope_allow_list_class};
}  // namespace

constinit ClassDef element_scope_class{
    .name = "ElementScope",
    .doc = "Elements eligible for a chemistry-model operation.",
    .value = value_hooks<vc::ElementScope>(),
    .flags = kSubclassable,
    .compare = Compare::EqDirect,
    .repr = &scope_repr,
    .variants = kScopeVariants,
};

// ---------------------------------------------------------------- ConnectivityModel

namespace {

using CM = vc::ConnectivityModel;

// The eight flags are matched by position alone. The keywords in the class signature, these
// parameters and the members of CM must therefore keep one common order; as all are bool, the
// compiler would not notice a swapped pair.
vc::ConnectivityModel make_connectivity(bool a, bool b, bool c, bool d, bool e, bool f, bool g, bool h) {
  return CM{a, b, c, d, e, f, g, h};
}

// Uses the name twice, as text through #name and as the member m.name, so a printed label cannot
// drift away from the flag it shows. A misspelt flag fails to compile.
#define VESK_FLAG_FIELD(name)                                         \
  {                                                                   \
    #name, [](std::string& o, const CM& m) { write_bool(o, m.name); } \
  }
// Lists the flags in the order of the constructor keywords. A flag added to the model needs an
// entry here as well, or the repr would omit it.
constexpr ReprField<CM> kConnectivityFields[] = {
    VESK_FLAG_FIELD(allow_disconnected),
    VESK_FLAG_FIELD(allow_disconnected_dative),
    VESK_FLAG_FIELD(allow_disconnected_aromatic),
    VESK_FLAG_FIELD(allow_disconnected_multicenter),
    VESK_FLAG_FIELD(allow_disconnected_noncovalent),
    VESK_FLAG_FIELD(allow_disconnected_stereo_atom),
    VESK_FLAG_FIELD(allow_disconnected_stereo_bond),
    VESK_FLAG_FIELD(allow_disconnected_constraints),
};
#undef VESK_FLAG_FIELD

Ref connectivity_repr(PyObject* self) {
  std::string out;
  write_connectivity_model(out, value<CM>(self));
  return to_py_str(out);
}

CM connectivity_default() { return CM::default_(); }

}  // namespace

// Lies outside the unnamed namespace because the repr of ChemistryModel also calls it. The last
// argument recognises the default by comparing values, so equal flags passed by hand count as the
// default too.
void write_connectivity_model(std::string& out, const CM& m) {
  out += record_repr_text<CM>("ConnectivityModel", m, kConnectivityFields,
                              [](const CM& v) { return v == CM::default_(); });
}

namespace {

constexpr MethodEntry kConnectivityMethods[] = {def<"default()", "", &connectivity_default>()};
constexpr MethodTable kConnectivityTable{kConnectivityMethods};
constexpr const MethodTable* kConnectivityTables[] = {&kConnectivityTable};

}  // namespace

constinit ClassDef connectivity_model_class = class_def<
    "ConnectivityModel(*, allow_disconnected, allow_disconnected_dative, allow_disconnected_aromatic, "
    "allow_disconnected_multicenter, allow_disconnected_noncovalent, allow_disconnected_stereo_atom, "
    "allow_disconnected_stereo_bond, allow_disconnected_constraints)",
    "Connectivity requirements used by molecule conformance validation.", &make_connectivity>(
    record_class<CM, "">(ClassDef{
        .compare = Compare::EqDirect,
        .tables = kConnectivityTables,
        .repr = &connectivity_repr,
    }));

// ---------------------------------------------------------------- ValenceEntry

namespace {

using u8s = std::vector<std::uint8_t>;

vc::ValenceEntry make_valence_entry(std::optional<u8s> targets, std::optional<u8s> aromatic,
                                    std::optional<u8s> fallback) {
  // An omitted list becomes an empty one, so leaving an argument out and passing an empty list
  // give the same entry.
  vc::ValenceEntry e{targets.value_or(u8s{}), aromatic.value_or(u8s{}), fallback.value_or(u8s{})};
  // Sorting gives the ascending order that the property descriptions promise and makes the
  // argument order irrelevant: [4, 2] and [2, 4] are stored alike. Repeated values are kept, so
  // [4, 2, 4] becomes [2, 4, 4].
  std::ranges::sort(e.target_covalences);
  std::ranges::sort(e.aromatic_valences);
  std::ranges::sort(e.fallback_aromatic_valences);
  return e;
}

// The three getters copy their list, and the entry itself cannot be changed through the result.
u8s entry_targets(const vc::ValenceEntry& e) { return e.target_covalences; }
u8s entry_aromatic(const vc::ValenceEntry& e) { return e.aromatic_valences; }
u8s entry_fallback(const vc::ValenceEntry& e) { return e.fallback_aromatic_valences; }

Ref valence_entry_repr(PyObject* self) {
  std::string out;
  write_valence_entry(out, value<vc::ValenceEntry>(self));
  return to_py_str(out);
}

constexpr PropertyDef kValenceEntryProperties[] = {
    prop<"target_covalences", "Lewis/Langmuir saturation targets, in ascending order.", &entry_targets>(),
    prop<"aromatic_valences", "Admissible aromatic valences, in ascending order.", &entry_aromatic>(),
    prop<"fallback_aromatic_valences",
         "Aromatic valences consulted only when `aromatic_valences` admits no\n"
         "candidate for the atom, in ascending order.",
         &entry_fallback>(),
};
constexpr MethodTable kValenceEntryTable{{}, kValenceEntryProperties};
constexpr const MethodTable* kValenceEntryTables[] = {&kValenceEntryTable};

}  // namespace

constinit ClassDef valence_entry_class =
    class_def<"ValenceEntry(*, target_covalences=..., aromatic_valences=..., fallback_aromatic_valences=...)",
              "Valence states for one element in a counts-based valence table.", &make_valence_entry>(ClassDef{
        .value = value_hooks<vc::ValenceEntry>(),
        .compare = Compare::EqDirect,
        .tables = kValenceEntryTables,
        .repr = &valence_entry_repr,
    });

// ---------------------------------------------------------------- ValenceTable

namespace {

// A dict argument (subclasses accepted), its (key, value) pairs in order.
std::vector<std::pair<Ref, Ref>> dict_items(PyObject* obj) {
  if (!PyDict_Check(obj)) raise_wrong_class(obj, "dict");
  std::vector<std::pair<Ref, Ref>> out;
  // PyDict_Items makes a new list of (key, value) tuples. The loop walks this snapshot, so nothing
  // that happens to the dict afterwards can disturb it.
  Ref items = Ref::check(PyDict_Items(obj));
  const Py_ssize_t n = PyList_Size(items.get());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The list and tuple getters return borrowed pointers that are kept alive by the items list.
    // That list is released on return, so the key and value are put into Refs that outlive it.
    PyObject* pair = PyList_GetItem(items.get(), i);
    out.emplace_back(Ref::borrow(PyTuple_GetItem(pair, 0)), Ref::borrow(PyTuple_GetItem(pair, 1)));
  }
  return out;
}

// A type of its own lets a maker parameter ask for the dict conversion below simply by being
// declared as TableEntries.
struct TableEntries {
  std::vector<std::pair<chem::Element, vc::ValenceEntry>> items;
};

}  // namespace
}  // namespace vesk::py::chemistry

namespace vesk::py {
template <>
struct PyConv<chemistry::TableEntries> {
  // Converts every pair before a table exists. A key that is not an element or a value that is not
  // a ValenceEntry raises here, and make_valence_table is then not called.
  static chemistry::TableEntries from_py(PyObject* o) {
    chemistry::TableEntries out;
    for (auto& [k, v] : chemistry::dict_items(o))
      out.items.emplace_back(PyConv<chem::Element>::from_py(k.get()),
                             PyConv<vesk::chemistry::ValenceEntry>::from_py(v.get()));
    return out;
  }
};
}  // namespace vesk::py

namespace vesk::py::chemistry {
namespace {

vc::ValenceTable make_valence_table(TableEntries entries) {
  // Makes the insertion order depend on the elements and not on the dict: keys with indices 7 and
  // 5 are inserted as 5, then 7. The sort is stable, so pairs with the same element would keep
  // their dict order.
  std::ranges::stable_sort(entries.items, {}, [](const auto& p) { return p.first.index(); });
  // Starts from an empty table, so the result has just the entries passed in. Built-in entries are
  // not merged, and an element left out of the dict has no entry.
  vc::ValenceTable table = vc::ValenceTable::empty();
  for (auto& [element, entry] : entries.items) table.insert(element, std::move(entry));
  return table;
}

vc::ValenceTable table_default() { return vc::ValenceTable::default_table(); }

vc::ValenceTable table_from_toml(std::string_view input) {
  auto table = vc::ValenceTable::from_toml_str(input);
  // The parser returns either a table or an error. Raising here leaves the function, which is what
  // makes the dereference below valid.
  if (!table) raise(PyExc_ValueError, table.error().message());
  // *table is an lvalue, so without the move the whole table would be copied into the result.
  return std::move(*table);
}

std::optional<vc::ValenceEntry> table_entry(const vc::ValenceTable& t, chem::Element element) {
  const vc::ValenceEntry* e = t.entry(element);
  // An element without an entry is an ordinary outcome and gives an empty optional, not an
  // exception.
  if (e == nullptr) return std::nullopt;
  // Copies the entry out, because the pointer refers to data held by the table, which may go away
  // before the result does.
  return *e;
}

std::uint64_t table_hash(const vc::ValenceTable& t) { return t.content_hash(); }
std::string table_hash_hex(const vc::ValenceTable& t) { return t.content_hash_hex(); }

}  // namespace

void write_valence_table(std::string& out, const vc::ValenceTable& t) {
  // Compares contents, so a table read from TOML whose entries equal the built-in ones is also
  // written as default(). Any other table is written out in full.
  if (t == vc::ValenceTable::default_table()) {
    out += "ValenceTable.default()";
    return;
  }
  out += "ValenceTable(entries={";
  bool first = true;
  // Atomic numbers start at 1 and the upper bound is included, so from_atomic_number has a value
  // for each z and can be dereferenced. The output is ordered by atomic number. The 8-bit counter
  // needs COUNT to be below 255, since at 255 it would wrap to 0 and the loop would not end.
  for (std::uint8_t z = 1; z <= chem::Element::COUNT; ++z) {
    const chem::Element element = *chem::Element::from_atomic_number(z);
    const vc::ValenceEntry* e = t.entry(element);
    if (e == nullptr) continue;
    // Elements without an entry are skipped, so the first one written may have any number. The
    // flag, not z, decides whether a comma is due.
    if (!first) out += ", ";
    first = false;
    write_element(out, element);
    out += ": ";
    write_valence_entry(out, *e);
  }
  out += "})";
}

namespace {

Ref valence_table_repr(PyObject* self) {
  std::string out;
  write_valence_table(out, value<vc::ValenceTable>(self));
  return to_py_str(out);
}

constexpr MethodEntry kValenceTableMethods[] = {
    def<"default()", "The built-in valence table.", &table_default>(),
    def<"from_toml(input)", "Parse a valence table from its TOML representation.", &table_from_toml>(),
    def<"entry($self, element)", "The entry for an element, detached from the table.", &table_entry>(),
};
constexpr PropertyDef kValenceTableProperties[] = {
    prop<"content_hash", "The stable content hash of the table entries.", &table_hash>(),
    prop<"content_hash_hex", "The content hash as a fixed-width lowercase hexadecimal string.", &table_hash_hex>(),
};
constexpr MethodTable kValenceTableTable{kValenceTableMethods, kValenceTableProperties};
constexpr const MethodTable* kValenceTableTables[] = {&kValenceTableTable};

}  // namespace

constinit ClassDef valence_table_class =
    class_def<"ValenceTable(*, entries)",
              "An immutable element-to-valence-entry table used by counts-based resolution.", &make_valence_table>(
        ClassDef{
            .value = value_hooks<vc::ValenceTable>(),
            .compare = Compare::EqDirect,
            .tables = kValenceTableTables,
            .repr = &valence_table_repr,
        });

// ---------------------------------------------------------------- AtomTypeRegistry

namespace {

vc::AtomTypeRegistry registry_default() { return vc::AtomTypeRegistry::default_registry(); }

// Every atom is checked before any is filed, so the registry's own checks on
// literal elements and charges are never reached from Python; the patterns'
// counts, spin states and isotopes are checked as a TOML text's are.
vc::AtomTypeRegistry registry_from_atoms(std::vector<ir::AtomForm> atoms) {
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const ir::AtomForm& a = atoms[i];
    // The message gives the zero-based position in the list passed in. Checks run in list order
    // and the first unsuitable atom raises, so later ones are not reported.
    if (!ir::is_ground(a.element))
      raisef(PyExc_ValueError, "atom type registry entry {} must have a literal element", i);
    std::optional<std::int64_t> charge = a.charge.as_lit();
    // Has to come before the range test, which dereferences the optional.
    if (!charge) raisef(PyExc_ValueError, "atom type registry entry {} must have a literal charge", i);
    // The literal is 64 bits wide, while a registry lookup takes the charge as a signed 8-bit
    // number. Testing the wide value first means that nothing is cut off unseen: 127 and -128
    // pass, 128 raises.
    if (*charge < -128 || *charge > 127)
      raisef(PyExc_ValueError, "atom type registry entry {} charge {} is outside -128..=127", i, *charge);
  }
  auto registry = vc::AtomTypeRegistry::try_from_atoms(atoms);
  // Catches what the loop does not look at, such as counts, spin states and isotopes, and turns
  // the native error into a ValueError with its own message.
  if (!registry) raise(PyExc_ValueError, registry.error().message());
  return std::move(*registry);
}

std::vector<ir::AtomForm> registry_patterns_for_element(const vc::AtomTypeRegistry& r, chem::Element element) {
  auto patterns = r.patterns_for_element(element);
  // Copies the patterns into a vector, so the list handed to Python does not depend on the life of
  // the registry. The next function does the same.
  return {patterns.begin(), patterns.end()};
}

std::vector<ir::AtomForm> registry_patterns_for_element_and_charge(const vc::AtomTypeRegistry& r, chem::Element element,
                                                                   std::int8_t charge) {
  auto patterns = r.patterns_for_element_and_charge(element, charge);
  return {patterns.begin(), patterns.end()};
}

vc::AtomTypeRegistry registry_from_toml(std::string_view input) {
  auto registry = vc::AtomTypeRegistry::from_toml_str(input);
  // As in table_from_toml, raising on error is what allows the dereference that follows.
  if (!registry) raise(PyExc_ValueError, registry.error().message());
  return std::move(*registry);
}

std::uint64_t registry_hash(const vc::AtomTypeRegistry& r) { return r.content_hash(); }
std::string registry_hash_hex(const vc::AtomTypeRegistry& r) { return r.content_hash_hex(); }

Ref registry_repr(PyObject* self) {
  std::string out;
  write_atom_type_registry(out, value<vc::AtomTypeRegistry>(self));
  return to_py_str(out);
}

constexpr MethodEntry kRegistryMethods[] = {
    def<"default()", "The built-in atom-type registry.", &registry_default>(),
    def<"from_atoms(atoms)", "Construct a registry from atom patterns with literal elements and charges.",
        &registry_from_atoms>(),
    def<"from_toml(input)", "Parse a registry from its TOML representation.", &registry_from_toml>(),
    def<"patterns_for_element($self, element)", "All patterns registered for an element, detached from the registry.",
        &registry_patterns_for_element>(),
    def<"patterns_for_element_and_charge($self, element, charge)",
        "Patterns registered for an element and charge, detached from the registry.",
        &registry_patterns_for_element_and_charge>(),
};
constexpr PropertyDef kRegistryProperties[] = {
    prop<"content_hash", "The stable content hash of the registry's atom patterns.", &registry_hash>(),
    prop<"content_hash_hex", "The content hash as a fixed-width lowercase hexadecimal string.", &registry_hash_hex>(),
};
constexpr MethodTable kRegistryTable{kRegistryMethods, kRegistryProperties};
constexpr const MethodTable* kRegistryTables[] = {&kRegistryTable};

}  // namespace

// The built-in registry is recognised by its contents and written as default(). Otherwise the text
// is a from_atoms call that lists every pattern found under each element.
void write_atom_type_registry(std::string& out, const vc::AtomTypeRegistry& r) {
  if (r == vc::AtomTypeRegistry::default_registry()) {
    out += "AtomTypeRegistry.default()";
    return;
  }
  out += "AtomTypeRegistry.from_atoms([";
  bool first = true;
  for (std::uint8_t z = 1; z <= chem::Element::COUNT; ++z) {
    // Goes through the elements by atomic number and, within one element, in the order the
    // registry returns. The order across elements in the list first passed to from_atoms is thus
    // not shown.
    for (const ir::AtomForm& pattern : r.patterns_for_element(*chem::Element::from_atomic_number(z))) {
      if (!first) out += ", ";
      first = false;
      out += "AtomForm.parse(";
      // The pattern is formatted in atom notation and then quoted, so that it stands as the string
      // argument of AtomForm.parse.
      write_debug_quoted(out, notation::fmt_atom(pattern));
      out += ')';
    }
  }
  out += "])";
}

// A plain ClassDef with no maker function: registries come from the static methods default,
// from_atoms and from_toml, which keeps the checks of the last two on the path from Python.
constinit ClassDef atom_type_registry_class{
    .name = "AtomTypeRegistry",
    .doc = "An immutable collection of atom patterns used by atom-typing valence resolution.",
    .value = value_hooks<vc::AtomTypeRegistry>(),
    .compare = Compare::EqDirect,
    .tables = kRegistryTables,
    .repr = &registry_repr,
};

// ---------------------------------------------------------------- ValenceTieBreak

constinit ClassDef valence_tie_break_class = enum_class<vc::ValenceTieBreak>(ClassDef{
    .name = "ValenceTieBreak",
    .doc = "Disposal policy for plural valence candidate survivors.",
});

// ---------------------------------------------------------------- ValenceCandidateSource

namespace {

using Source = vc::ValenceCandidateSource;

// Moves the registry into a Shared, the form in which the source stores its data. Readers
// therefore need one more dereference after selecting the alternative, as in source_field.
// make_counts does the same for a table.
Source make_atom_typing(vc::AtomTypeRegistry registry) {
  return Source{Source::AtomTyping{vc::Shared<vc::AtomTypeRegistry>::owned(std::move(registry))}};
}
Source make_counts(vc::ValenceTable table) {
  return Source{Source::Counts{vc::Shared<vc::ValenceTable>::owned(std::move(table))}};
}

// Serves both variants. Each has a single field, so the index is ignored and the kind of the value
// decides whether a registry or a table is returned.
Ref source_field(PyObject* self, std::size_t) {
  const Source& s = value<Source>(self);
  switch (s.kind()) {
    case Source::Kind::AtomTyping:
      return PyConv<vc::AtomTypeRegistry>::to_py(*std::get<Source::AtomTyping>(s.source).registry);
    case Source::Kind::Counts: return PyConv<vc::ValenceTable>::to_py(*std::get<Source::Counts>(s.source).table);
  }
  // The switch has no default case, so a compiler can warn when a new kind is not handled. Control
  // gets here only if the kind is none of those listed.
  stop("unknown valence candidate source");
}

Ref source_repr(PyObject* self) {
  std::string out;
  write_candidate_source(out, value<Source>(self));
  return to_py_str(out);
}

constexpr const char* kRegistryField[] = {"registry"};
constexpr const char* kTableField[] = {"table"};

}  // namespace

// Each case opens a parenthesis and leaves it open for the shared line after the switch to close.
// A new case must do the same or the text will be unbalanced.
void write_candidate_source(std::string& out, const Source& s) {
  switch (s.kind()) {
    case Source::Kind::AtomTyping:
      out += "ValenceCandidateSource.AtomTyping(registry=";
      write_atom_type_registry(out, *std::get<Source::AtomTyping>(s.source).registry);
      break;
    case Source::Kind::Counts:
      out += "ValenceCandidateSource.Counts(table=";
      write_valence_table(out, *std::get<Source::Counts>(s.source).table);
      break;
  }
  out += ')';
}

constinit ClassDef source_atom_typing_class =
    class_def<"AtomTyping(*, registry)", "The registry of atom patterns.", &make_atom_typing>(ClassDef{
        .union_base = &valence_candidate_source_class,
        .fields = kRegistryField,
        .field = &source_field,
    });
constinit ClassDef source_counts_class =
    class_def<"Counts(*, table)", "The per-element covalence table.", &make_counts>(ClassDef{
        .union_base = &valence_candidate_source_class,
        .fields = kTableField,
        .field = &source_field,
    });

namespace {
// Must keep the order of Source::Kind, whose number selects the class when a source is converted
// to Python. With the entries swapped, a table would appear as the registry field of an AtomTyping
// object.
ClassDef* const kSourceVariants[] = {&source_atom_typing_class, &source_counts_class};
}  // namespace

// Holds the value hooks, comparison and repr for both variants, and is flagged as subclassable
// because they name it as their base.
constinit ClassDef valence_candidate_source_class{
    .name = "ValenceCandidateSource",
    .doc = "Where valence candidate states come from, and the owned source data.",
    .value = value_hooks<Source>(),
    .flags = kSubclassable,
    .compare = Compare::EqDirect,
    .repr = &source_repr,
    .variants = kSourceVariants,
};

// ---------------------------------------------------------------- ValenceModel

namespace {

using VM = vc::ValenceModel;

// The candidate source is required. An omitted tie_break is replaced by Strict here, so the native
// model does not need to know whether it was given.
VM make_valence_model(Source candidates, std::optional<vc::ValenceTieBreak> tie_break) {
  return VM{std::move(candidates), tie_break.value_or(vc::ValenceTieBreak::Strict)};
}
// Sets only the candidates and leaves the tie-break to the member default of VM, which the method
// descriptions below give as Strict. A change of that default would alter this preset and the
// next, but not the constructor.
VM model_atom_typing(vc::AtomTypeRegistry registry) { return VM{make_atom_typing(std::move(registry))}; }
VM model_counts(vc::ValenceTable table) { return VM{make_counts(std::move(table))}; }
VM model_smiles() { return VM::smiles(); }
VM model_mdl() { return VM::mdl(); }
// Both getters return copies, so reading a part from Python gives no way to alter the model.
Source model_candidates(const VM& m) { return m.candidates; }
vc::ValenceTieBreak model_tie_break(const VM& m) { return m.tie_break; }

Ref valence_model_repr(PyObject* self) {
  std::string out;
  write_valence_model(out, value<VM>(self));
  return to_py_str(out);
}

constexpr MethodEntry kValenceModelMethods[] = {
    def<"atom_typing(registry)", "The atom-typing source with the `Strict` tie-break.", &model_atom_typing>(),
    def<"counts(table)", "The counts source with the `Strict` tie-break.", &model_counts>(),
    def<"smiles()",
        "The SMILES reading: the owned SMILES valence table with the\n"
        "`MostSaturated` tie-break.",
        &model_smiles>(),
    def<"mdl()",
        "The MDL/CTfile reading: the frozen MDL valence table with the\n"
        "`MostSaturated` tie-break.",
        &model_mdl>(),
};
constexpr PropertyDef kValenceModelProperties[] = {
    bare_prop<"candidates", &model_candidates>(),
    bare_prop<"tie_break", &model_tie_break>(),
};
constexpr MethodTable kValenceModelTable{kValenceModelMethods, kValenceModelProperties};
constexpr const MethodTable* kValenceModelTables[] = {&kValenceModelTable};

}  // namespace

// No default test is passed, so even a preset such as smiles() is written by its fields. The
// nested writers still shorten a built-in table or registry, so counts() over the built-in table
// shows ValenceTable.default() inside the source text.
void write_valence_model(std::string& out, const VM& m) {
  static constexpr ReprField<VM> kFields[] = {
      {"candidates", [](std::string& o, const VM& v) { write_candidate_source(o, v.candidates); }},
      {"tie_break",
       [](std::string& o, const VM& v) {
         o += "ValenceTieBreak.";
         o += enum_name(v.tie_break);
       }},
  };
  out += record_repr_text<VM>("ValenceModel", m, kFields);
}

// The "=..." marks tie_break as optional without giving its value; make_valence_model decides
// that.
constinit ClassDef valence_model_class =
    class_def<"ValenceModel(*, candidates, tie_break=...)",
              "Valence model: the candidate source and the tie-break policy.", &make_valence_model>(ClassDef{
        .value = value_hooks<VM>(),
        .compare = Compare::EqDirect,
        .tables = kValenceModelTables,
        .repr = &valence_model_repr,
    });

}  // namespace vesk::py::chemistry
