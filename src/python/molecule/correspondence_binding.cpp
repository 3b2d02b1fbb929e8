// Correspondence (one partial bijection between two id spaces) and
// MoleculeCorrespondence (one per entity family); both immutable values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "molecule/classes.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::graph {
// Binds partial bijections between id spaces to two read-only Python classes, one for a single
// pair of spaces and one holding a bijection for each entity family. Class definitions at the end
// pull in method tables whose entries unwrap the instance, call the native object and convert its
// result. A molecule instance holds either a finished native value or a row of a shared match
// table, which get() expands on first use. Reading one family out of it yields the single-pair
// class, with ids widened to 64 bits.
py::ClassDef& py_class(std::type_identity<Correspondence<std::uint64_t>>) { return py::molecule::correspondence_class; }
}  // namespace vesk::graph

namespace vesk::py {

ir::MoleculeCorrespondence PyConv<ir::MoleculeCorrespondence>::from_py(PyObject* o) {
  // The class check has to come first, because value<>() then reads the object's storage as a
  // CorrespondenceValue.
  instance_of(o, molecule::molecule_correspondence_class);
  // get() returns a reference into the Python object; returning by value copies it, so the
  // caller's result does not depend on that object staying alive.
  return value<molecule::CorrespondenceValue>(o).get();
}
Ref PyConv<ir::MoleculeCorrespondence>::to_py(const ir::MoleculeCorrespondence& v) {
  return make_instance(molecule::molecule_correspondence_class, molecule::CorrespondenceValue(v));
}
// Moving avoids copying the pairs of all families when the caller is done with the value.
Ref PyConv<ir::MoleculeCorrespondence>::to_py(ir::MoleculeCorrespondence&& v) {
  return make_instance(molecule::molecule_correspondence_class, molecule::CorrespondenceValue(std::move(v)));
}

}  // namespace vesk::py

namespace vesk::py::molecule {

// Keyed on CorrespondenceValue, not on the native type, since that is what an instance stores.
ClassDef& py_class(std::type_identity<CorrespondenceValue>) { return molecule_correspondence_class; }

// ---------------------------------------------------------------- listed matches

CorrespondenceValue::CorrespondenceValue(const CorrespondenceValue& other)
    : table_(other.table_),
      row_(other.row_),
      value_(other.value_ != nullptr ? std::make_unique<ir::MoleculeCorrespondence>(*other.value_) : nullptr) {}

const ir::MoleculeCorrespondence& CorrespondenceValue::get() const {
  // Expands the table row once and caches it, so later calls return the same object. When value_
  // is null, table_ must be set.
  if (value_ == nullptr) value_ = std::make_unique<ir::MoleculeCorrespondence>(table_->row(row_));
  return *value_;
}

bool operator==(const CorrespondenceValue& a, const CorrespondenceValue& b) {
  // Rows of one table are compared in place, with no expansion; equal row numbers settle it at
  // once. The null test keeps two values without a table from matching on their null pointers and
  // being judged by row_.
  if (a.table_ != nullptr && a.table_ == b.table_) return a.row_ == b.row_ || a.table_->rows_equal(a.row_, b.row_);
  // Different tables, or a value without one, need both sides in native form, so this may expand
  // and cache either operand.
  return a.get() == b.get();
}

// Wraps each row as an instance without expanding it, so a long result costs little until its
// items are read.
Ref match_list(std::shared_ptr<const MatchTable> table) {
  const std::size_t n = table->size();
  Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t i = 0; i < n; ++i) {
    // Every item gets its own shared_ptr to the table, which therefore lives as long as the last
    // surviving item.
    Ref item = make_instance(molecule_correspondence_class, CorrespondenceValue(table, i));
    // PyList_SetItem takes over the reference, hence release() instead of get().
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

namespace {

using Corr = graph::Correspondence<std::uint64_t>;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// Ids and counts of a correspondence name themselves and their range when
// they do not fit.
using IdArg = UIntNamed<std::uint64_t, "id">;
using NamedPairs = std::vector<std::pair<IdArg, IdArg>>;

// Every item of the iterable first, each a copy of an instance of T's class;
// then their composition in iteration order, or none for no item.
template <class T>
std::optional<T> compose_all_of(PyObject* items) {
  Ref it = Ref::check(PyObject_GetIter(items));
  std::vector<T> values;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) values.push_back(PyConv<T>::from_py(item.get()));
  // PyIter_Next returns null both at the end and on an exception; only this test tells them apart.
  // Without it, a failing iterator would pass for a short one and a partial composition would be
  // returned.
  if (PyErr_Occurred() != nullptr) throw_error_already_set();
  return T::compose_all(std::move(values));
}

// Shared by both reprs. Pairs (0, 2) and (1, 0) with counts 2 and 3 give
// "Correspondence(matched_pairs=[(0, 2), (1, 0)], left_count=2, right_count=3)".
void append_correspondence(std::string& out, const Corr& c) {
  out += "Correspondence(matched_pairs=[";
  bool first = true;
  for (const auto& [a, b] : c.matched_pairs()) {
    if (!first) out += ", ";
    first = false;
    out += '(';
    out += std::to_string(a);
    out += ", ";
    out += std::to_string(b);
    out += ')';
  }
  out += "], left_count=";
  out += std::to_string(c.left_count());
  out += ", right_count=";
  out += std::to_string(c.right_count());
  out += ')';
}

// --- Correspondence

Corr make_correspondence(NamedPairs matched_pairs, UIntNamed<std::uint64_t, "left_count"> left_count,
                         UIntNamed<std::uint64_t, "right_count"> right_count) {
  Pairs pairs;
  pairs.reserve(matched_pairs.size());
  // Strips the naming wrappers, which matter only while the Python arguments are converted.
  for (const auto& [l, r] : matched_pairs) pairs.emplace_back(l.value, r.value);
  auto c = Corr::new_(std::move(pairs), left_count.value, right_count.value);
  // The pairs come from the caller, so a rejected set becomes a ValueError carrying the native
  // message.
  if (!c) raise(PyExc_ValueError, c.error().message());
  return std::move(*c);
}

std::uint64_t c_left_count(const Corr& c) { return c.left_count(); }
std::uint64_t c_right_count(const Corr& c) { return c.right_count(); }
Pairs c_matched_pairs(const Corr& c) { return c.matched_pairs(); }
// The unmatched ids of a space of `count` ids as a list: an id space larger
// than any Python list can be (counts are only bounded by 64 bits) is a
// MemoryError before anything is allocated.
void check_listable(std::uint64_t count, std::size_t matched) {
  // With 64-bit pointers this is (2^63 - 1) / 8, or 2^60 - 1 entries.
  constexpr auto kMaxList = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*);
  // The subtraction cannot wrap: in a bijection each pair uses up a distinct id of the space, so
  // matched is at most count. Five ids with two matched leave three; 2^63 ids with none matched
  // exceed the limit and raise.
  if (count - matched > kMaxList) raise(PyExc_MemoryError, "too many unmatched ids to list");
}
std::vector<std::uint64_t> c_left_unmatched(const Corr& c) {
  check_listable(c.left_count(), c.len());
  return c.left_unmatched();
}
std::vector<std::uint64_t> c_right_unmatched(const Corr& c) {
  // len() serves for the right side too, as each pair takes exactly one id from either side.
  check_listable(c.right_count(), c.len());
  return c.right_unmatched();
}
std::optional<std::uint64_t> c_right_of(const Corr& c, IdArg left) { return c.right_of(left.value); }
std::optional<std::uint64_t> c_left_of(const Corr& c, IdArg right) { return c.left_of(right.value); }
bool c_is_total(const Corr& c) { return c.is_total(); }
Corr c_reverse(const Corr& c) { return c.reverse(); }
Corr c_compose(const Corr& c, Corr other) { return c.compose(other); }
// Takes the raw object because the iteration itself runs Python code and may raise.
std::optional<Corr> c_compose_all(PyObject* correspondences) { return compose_all_of<Corr>(correspondences); }

std::size_t correspondence_len(PyObject* self) { return value<Corr>(self).len(); }
Ref correspondence_repr(PyObject* self) {
  std::string out;
  append_correspondence(out, value<Corr>(self));
  return to_py_str(out);
}

constexpr MethodEntry kCorrMethods[] = {
    def<"right_of($self, left)", "Right id matched to `left`, if any.", &c_right_of>(),
    def<"left_of($self, right)", "Left id matched to `right`, if any.", &c_left_of>(),
    def<"is_total($self)", "Whether every id on both sides is matched.", &c_is_total>(),
    def<"reverse($self)", "Invert the correspondence.", &c_reverse>(),
    def<"compose($self, other)", "Relational composition with a following correspondence.", &c_compose>(),
    def<"compose_all(correspondences)", "Compose an iterable of correspondences in iteration order.", &c_compose_all>(),
};
constexpr PropertyDef kCorrProperties[] = {
    prop<"left_count", "Size of the left id space.", &c_left_count>(),
    prop<"right_count", "Size of the right id space.", &c_right_count>(),
    prop<"matched_pairs", "Matched `(left, right)` id pairs, ordered by left id.", &c_matched_pairs>(),
    prop<"left_unmatched", "Left ids without a match.", &c_left_unmatched>(),
    prop<"right_unmatched", "Right ids without a match.", &c_right_unmatched>(),
};
constexpr MethodTable kCorrTable{kCorrMethods, kCorrProperties};
constexpr const MethodTable* kCorrTables[] = {&kCorrTable};

// --- MoleculeCorrespondence

// One family widened to 64-bit ids.
template <ir::EntityKind K>
Corr family_of(const ir::MoleculeCorrespondence& m) {
  const auto& c = ir::Family<K>::list(m);
  Pairs pairs;
  pairs.reserve(c.matched_pairs().size());
  for (const auto& [a, b] : c.matched_pairs()) pairs.emplace_back(a.value, b.value);
  auto out = Corr::new_(std::move(pairs), c.left_count(), c.right_count());
  // These pairs come from an existing correspondence, not from user input, so a rejection means a
  // broken internal invariant and stops instead of raising ValueError.
  if (!out) stop("correspondence producer preserves partial-bijection invariants");
  return std::move(*out);
}

// One getter per family. Each read copies and checks that family's pairs again, so code that needs
// them repeatedly should keep the result.
template <ir::EntityKind K>
Corr m_family(const CorrespondenceValue& m) {
  return family_of<K>(m.get());
}
bool m_is_total(const CorrespondenceValue& m) { return m.get().is_total(); }
ir::MoleculeCorrespondence m_reverse(const CorrespondenceValue& m) { return m.get().reverse(); }
// The operand arrives already converted to a native copy, and the result goes back through to_py
// as a value that owns its data, with no link to a match table.
ir::MoleculeCorrespondence m_compose(const CorrespondenceValue& m, ir::MoleculeCorrespondence other) {
  return m.get().compose(other);
}
std::optional<ir::MoleculeCorrespondence> m_compose_all(PyObject* correspondences) {
  return compose_all_of<ir::MoleculeCorrespondence>(correspondences);
}

Ref molecule_correspondence_repr(PyObject* self) {
  const auto& m = value<CorrespondenceValue>(self).get();
  std::string out = "MoleculeCorrespondence(";
  ir::for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    // The family index decides the separator: index 0 gets none, every later family is preceded by
    // a comma.
    if (Fam::index > 0) out += ", ";
    out += family_attribute(Fam::name);
    out += '=';
    append_correspondence(out, family_of<Fam::kind>(m));
  });
  out += ')';
  return to_py_str(out);
}

using K = ir::EntityKind;
constexpr MethodEntry kMolMethods[] = {
    def<"is_total($self)", "Whether every id in every entity family is matched.", &m_is_total>(),
    def<"reverse($self)", "Invert every per-family correspondence.", &m_reverse>(),
    def<"compose($self, other)", "Relational composition with a following molecule correspondence.", &m_compose>(),
    def<"compose_all(correspondences)", "Compose an iterable of molecule correspondences in iteration order.",
        &m_compose_all>(),
};
constexpr PropertyDef kMolProperties[] = {
    prop<"atoms", "Atom correspondence.", &m_family<K::Atom>>(),
    prop<"bonds", "Bond correspondence.", &m_family<K::Bond>>(),
    prop<"dative_bonds", "Dative-bond correspondence.", &m_family<K::DativeBond>>(),
    prop<"aromatic_systems", "Aromatic-system correspondence.", &m_family<K::AromaticSystem>>(),
    prop<"multicenter_bonds", "Multicenter-bond correspondence.", &m_family<K::MulticenterBond>>(),
    prop<"noncovalent_bonds", "Noncovalent-bond correspondence.", &m_family<K::NoncovalentBond>>(),
    prop<"stereo_atoms", "Stereo-atom correspondence.", &m_family<K::StereoAtom>>(),
    prop<"stereo_bonds", "Stereo-bond correspondence.", &m_family<K::StereoBond>>(),
};
// A new entity kind stops the build here until it gets a property. Only the number is compared, so
// check that each kind appears once.
static_assert(std::size(kMolProperties) == ir::entity_kind_count);
constexpr MethodTable kMolTable{kMolMethods, kMolProperties};
constexpr const MethodTable* kMolTables[] = {&kMolTable};

}  // namespace

constinit ClassDef correspondence_class =
    class_def<"Correspondence(matched_pairs, left_count, right_count)",
              "A read-only partial bijection between two integer id spaces.", &make_correspondence>(
        ClassDef{.value = value_hooks<Corr>(),
                 .compare = Compare::EqDirect,
                 .tables = kCorrTables,
                 .repr = &correspondence_repr,
                 .len = &correspondence_len});

// No constructor function is passed, unlike above; instances made in this file come from to_py and
// match_list.
constinit ClassDef molecule_correspondence_class =
    class_def<"MoleculeCorrespondence", "A read-only correspondence across every molecule entity family.">(
        ClassDef{.value = value_hooks<CorrespondenceValue>(),
                 .compare = Compare::EqDirect,
                 .tables = kMolTables,
                 .repr = &molecule_correspondence_repr});

}  // namespace vesk::py::molecule
