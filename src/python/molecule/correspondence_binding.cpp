// Correspondence (one partial bijection between two id spaces) and
// MoleculeCorrespondence (one per entity family); both immutable values.

#include <cstdint>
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
py::ClassDef& py_class(std::type_identity<Correspondence<std::uint64_t>>) { return py::molecule::correspondence_class; }
}  // namespace vesk::graph
namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<MoleculeCorrespondence>) {
  return py::molecule::molecule_correspondence_class;
}
}  // namespace vesk::ir

namespace vesk::py::molecule {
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
  if (PyErr_Occurred() != nullptr) throw_error_already_set();
  return T::compose_all(std::move(values));
}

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
  for (const auto& [l, r] : matched_pairs) pairs.emplace_back(l.value, r.value);
  auto c = Corr::new_(std::move(pairs), left_count.value, right_count.value);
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
  constexpr auto kMaxList = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*);
  if (count - matched > kMaxList) raise(PyExc_MemoryError, "too many unmatched ids to list");
}
std::vector<std::uint64_t> c_left_unmatched(const Corr& c) {
  check_listable(c.left_count(), c.len());
  return c.left_unmatched();
}
std::vector<std::uint64_t> c_right_unmatched(const Corr& c) {
  check_listable(c.right_count(), c.len());
  return c.right_unmatched();
}
std::optional<std::uint64_t> c_right_of(const Corr& c, IdArg left) { return c.right_of(left.value); }
std::optional<std::uint64_t> c_left_of(const Corr& c, IdArg right) { return c.left_of(right.value); }
bool c_is_total(const Corr& c) { return c.is_total(); }
Corr c_reverse(const Corr& c) { return c.reverse(); }
Corr c_compose(const Corr& c, Corr other) { return c.compose(other); }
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
  if (!out) stop("correspondence producer preserves partial-bijection invariants");
  return std::move(*out);
}

bool m_is_total(const ir::MoleculeCorrespondence& m) { return m.is_total(); }
ir::MoleculeCorrespondence m_reverse(const ir::MoleculeCorrespondence& m) { return m.reverse(); }
ir::MoleculeCorrespondence m_compose(const ir::MoleculeCorrespondence& m, ir::MoleculeCorrespondence other) {
  return m.compose(other);
}
std::optional<ir::MoleculeCorrespondence> m_compose_all(PyObject* correspondences) {
  return compose_all_of<ir::MoleculeCorrespondence>(correspondences);
}

Ref molecule_correspondence_repr(PyObject* self) {
  const auto& m = value<ir::MoleculeCorrespondence>(self);
  std::string out = "MoleculeCorrespondence(";
  ir::for_each_family([&](auto fam) {
    using Fam = decltype(fam);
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
    prop<"atoms", "Atom correspondence.", &family_of<K::Atom>>(),
    prop<"bonds", "Bond correspondence.", &family_of<K::Bond>>(),
    prop<"dative_bonds", "Dative-bond correspondence.", &family_of<K::DativeBond>>(),
    prop<"aromatic_systems", "Aromatic-system correspondence.", &family_of<K::AromaticSystem>>(),
    prop<"multicenter_bonds", "Multicenter-bond correspondence.", &family_of<K::MulticenterBond>>(),
    prop<"noncovalent_bonds", "Noncovalent-bond correspondence.", &family_of<K::NoncovalentBond>>(),
    prop<"stereo_atoms", "Stereo-atom correspondence.", &family_of<K::StereoAtom>>(),
    prop<"stereo_bonds", "Stereo-bond correspondence.", &family_of<K::StereoBond>>(),
};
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

constinit ClassDef molecule_correspondence_class =
    class_def<"MoleculeCorrespondence", "A read-only correspondence across every molecule entity family.">(
        ClassDef{.value = value_hooks<ir::MoleculeCorrespondence>(),
                 .compare = Compare::EqDirect,
                 .tables = kMolTables,
                 .repr = &molecule_correspondence_repr});

}  // namespace vesk::py::molecule
