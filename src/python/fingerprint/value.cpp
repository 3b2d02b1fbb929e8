// Fingerprint values: the fixed-width bit fingerprint, the hashed identifier
// sets (plain and counted) and the structural key set, with their iterators.
// All are immutable; snapshots and iterators copy the items into new Python
// objects, so nothing read from a value can change it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fingerprint/classes.hpp"
#include "fingerprint/convert.hpp"
#include "fingerprint/ids.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chemistry {
// Gives four native fingerprint values a Python face. The factory functions at the end move a
// finished native result into a new instance, and the slots and methods read it back in place
// through value<T>. Two-operand methods receive the other side as an Operand, which is
// class-checked before its value is read. The merge, subset and lookup code relies on identifier
// lists being in ascending order, and the hashed sets must also agree on identifier width. Native
// failures become Python exceptions through fingerprint_error, and the py_class overloads tie each
// native type to its class description.
py::ClassDef& py_class(std::type_identity<BitFp>) { return py::fingerprint::bit_fp_class; }
py::ClassDef& py_class(std::type_identity<KeyFeatureSet>) { return py::fingerprint::structural_feature_set_class; }
}  // namespace vesk::chemistry

namespace vesk::py::fingerprint {

// Argument-dependent lookup on std::type_identity<T> also searches the namespace of T, so an
// overload has to live in the namespace of the type it serves.
ClassDef& py_class(std::type_identity<HashedIds>) { return hashed_feature_set_class; }
ClassDef& py_class(std::type_identity<CountedIds>) { return counted_hashed_feature_set_class; }

namespace {

// The `other` operand of a comparison: the native value of an instance of
// T's class, read in place (the values are immutable, and the argument object
// outlives the call).
template <class T>
struct Operand {
  const T* value;
};

}  // namespace
}  // namespace vesk::py::fingerprint

namespace vesk::py {
template <class T>
struct PyConv<fingerprint::Operand<T>> {
  // value<T> is an unchecked cast at a fixed offset, so both checks have to come before it. The
  // result points into `o` and owns nothing, so it must not be kept beyond the call.
  static fingerprint::Operand<T> from_py(PyObject* o) {
    instance_of(o, class_for<T>());
    // The Python class alone does not prove which native value is stored, since `__class__` can be
    // reassigned on some types; this compares the two and raises TypeError when they differ.
    native_class(o);
    return {&value<T>(o)};
  }
};
}  // namespace vesk::py

namespace vesk::py::fingerprint {
namespace {

// Linear merge of two ascending lists: the smaller head advances, and equal heads count once and
// advance both. For {1, 4, 7} and {4, 7, 9} it skips 1, matches 4 and 7, and returns 2. Unsorted
// input would silently give too small a count.
template <class Id>
std::size_t intersection_size(const std::vector<Id>& a, const std::vector<Id>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++n, ++i, ++j;
    }
  }
  return n;
}

// Every item of `a` in `b` (both ascending): each found by binary search in
// the rest of `b`, past the previous match.
template <class T>
bool sorted_subset(const std::vector<T>& a, const std::vector<T>& b) {
  auto from = b.begin();
  for (const T& x : a) {
    // For a = {2, 5} and b = {1, 2, 3, 5}, the first search stops at 2, the next starts at 3 and
    // stops at 5. Starting at `from` is valid only because later items of `a` are not smaller.
    from = std::lower_bound(from, b.end(), x);
    // lower_bound gives the first item not less than x, so a larger item there means x is missing.
    if (from == b.end() || x < *from) return false;
    // Stepping past the match means a repeated item in `a` would need its own partner in `b`.
    ++from;
  }
  // An empty `a` skips the loop and is a subset of every list, the empty one included.
  return true;
}

// f(a, b) on two identifier lists of one width; ValueError for two widths.
template <class F>
auto same_width(const HashedIds& a, const HashedIds& b, F&& f) {
  // The variant index stands for the width. This test must come before the visit below, which
  // relies on both variants holding the same alternative.
  if (a.ids.index() != b.ids.index()) {
    auto width = [](const HashedIds& s) {
      return std::visit([](const auto& ids) { return id_bits<typename std::decay_t<decltype(ids)>::value_type>; },
                        s.ids);
    };
    // The widths are printed in bits, so a 32-bit set against a 64-bit one reads "identifier width
    // mismatch: 32 != 64".
    raisef(PyExc_ValueError, "identifier width mismatch: {} != {}", width(a), width(b));
  }
  return std::visit(
      [&](const auto& x) {
        using V = std::decay_t<decltype(x)>;
        // get_if returns null for another alternative; the index test above rules that out, so the
        // dereference is valid.
        return f(x, *std::get_if<V>(&b.ids));
      },
      a.ids);
}

// ---------------------------------------------------------------- BitFp

std::uint64_t bit_width(const vc::BitFp& fp) { return fp.width(); }
std::uint64_t bit_count_ones(const vc::BitFp& fp) { return fp.count_ones(); }

// Unwraps a native result. The dereference is valid only with a value present, so an error must
// leave through raise() first.
template <class T>
T or_raise(std::expected<T, vc::FingerprintError> r) {
  if (!r) fingerprint_error(r.error()).raise();
  return *r;
}

Ref float_to_py(double v) { return Ref::check(PyFloat_FromDouble(v)); }

Ref bit_tanimoto(const vc::BitFp& fp, Operand<vc::BitFp> other) {
  return float_to_py(or_raise(fp.tanimoto(*other.value)));
}
Ref bit_dice(const vc::BitFp& fp, Operand<vc::BitFp> other) { return float_to_py(or_raise(fp.dice(*other.value))); }
bool bit_is_subset(const vc::BitFp& fp, Operand<vc::BitFp> other) { return or_raise(fp.is_subset(*other.value)); }

// Follows Python indexing: negative positions count back from the width. At width 2048, -1 reads
// bit 2047, -2048 reads bit 0, and -2049 raises IndexError.
Ref bit_getitem(PyObject* self, PyObject* key) {
  const std::int64_t index = with_note("index", [&] { return to_i64(key); });
  const auto& fp = value<vc::BitFp>(self);
  // The index as given, and the width.
  std::uint64_t i = static_cast<std::uint64_t>(index);
  if (index < 0) {
    // Negating in unsigned arithmetic is defined even for the smallest 64-bit integer, where
    // -index would overflow.
    const std::uint64_t back = std::uint64_t{0} - i;  // |index|
    // Tested before the subtraction, which would otherwise wrap round to a huge position.
    if (back > fp.width()) raisef(PyExc_IndexError, "bit index out of range: {} for {} bits", index, fp.width());
    i = fp.width() - back;
  }
  // An empty optional means the position lies outside the fingerprint, so a non-negative index
  // needs no range test of its own here.
  const std::optional<bool> bit = fp.get(i);
  if (!bit) raisef(PyExc_IndexError, "bit index out of range: {} for {} bits", index, fp.width());
  return to_py(*bit);
}

// Shows only the width and the number of set bits, so unequal fingerprints can print alike; do not
// compare values by their repr.
Ref bit_repr(PyObject* self) {
  const auto& fp = value<vc::BitFp>(self);
  return to_py_str("BitFp(width=" + std::to_string(fp.width()) + ", count_ones=" + std::to_string(fp.count_ones()) +
                   ")");
}

constexpr MethodEntry kBitMethods[] = {
    def<"count_ones($self)", "Number of set bits.", &bit_count_ones>(),
    def<"tanimoto($self, other)", "", &bit_tanimoto>(),
    def<"dice($self, other)", "", &bit_dice>(),
    def<"is_subset($self, other)", "", &bit_is_subset>(),
};
constexpr PropertyDef kBitProperties[] = {prop<"width", "Number of bits in the fingerprint.", &bit_width>()};
// MethodTable stores spans, not copies, so the arrays it refers to need static storage like this.
constexpr MethodTable kBitTable{kBitMethods, kBitProperties};
constexpr const MethodTable* kBitTables[] = {&kBitTable};

// ---------------------------------------------------------------- HashedFeatureSet

unsigned hashed_id_width(const HashedIds& s) {
  return std::visit([](const auto& ids) { return id_bits<typename std::decay_t<decltype(ids)>::value_type>; }, s.ids);
}

// Builds a new list on each read of the property, at a cost linear in the set's size; callers may
// change the list without touching the set.
Ref hashed_ids(const HashedIds& s) {
  return std::visit(
      [](const auto& ids) {
        check_alloc(ids.size(), sizeof(PyObject*));
        Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(ids.size())));
        // PyList_SetItem takes over the reference, hence release(). If a conversion throws midway,
        // the list is dropped with its remaining slots still null, which CPython's list
        // deallocation accepts.
        for (std::size_t i = 0; i < ids.size(); ++i)
          PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), id_to_py(ids[i]).release());
        return list;
      },
      s.ids);
}

Ref hashed_tanimoto(const HashedIds& s, Operand<HashedIds> other) {
  return float_to_py(same_width(s, *other.value, [](const auto& a, const auto& b) {
    // The union size is the sum of both sizes less the shared items, which that sum counts twice.
    // For {1, 4, 7} and {4, 7, 9}, n = 2 and all = 3 + 3 - 2 = 4, giving 0.5.
    const std::size_t n = intersection_size(a, b), all = a.size() + b.size() - n;
    // Two empty sets have an empty union; they score 0.0 instead of dividing zero by zero.
    return all == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(all);
  }));
}
Ref hashed_dice(const HashedIds& s, Operand<HashedIds> other) {
  return float_to_py(same_width(s, *other.value, [](const auto& a, const auto& b) {
    const std::size_t total = a.size() + b.size();
    // Twice the shared count over the summed sizes: {1, 4, 7} and {4, 7, 9} give 2 * 2 / 6, about
    // 0.667. Two empty sets give 0.0, as in hashed_tanimoto.
    return total == 0 ? 0.0 : 2.0 * static_cast<double>(intersection_size(a, b)) / static_cast<double>(total);
  }));
}
// The width check comes first, so even an empty set raises ValueError against a set of another
// width.
bool hashed_is_subset(const HashedIds& s, Operand<HashedIds> other) {
  return same_width(s, *other.value, [](const auto& a, const auto& b) { return sorted_subset(a, b); });
}

// Each identifier sets bit (identifier mod width), the remainder taken at the
// set's own identifier width.
Ref hashed_fold(const HashedIds& s, UIntNamed<std::uint64_t, "width", 1> width_arg) {
  const std::uint64_t width = width_arg.value;
  // Must come before the remainders below, since an integer remainder by zero is undefined.
  if (width == 0) raise(PyExc_ValueError, "width must be positive");
  // Creating the bits can fail, so the error is raised before `fp` is dereferenced.
  auto fp = vc::BitFp::zeros(width);
  if (!fp) fingerprint_error(fp.error()).raise();
  std::visit(
      [&](const auto& ids) {
        using Id = typename std::decay_t<decltype(ids)>::value_type;
        if constexpr (sizeof(Id) <= sizeof(std::uint64_t)) {
          // The identifier is widened rather than the width narrowed: a width of 2^32 cast to 32
          // bits would become 0. Identifiers may collide, as 5 and 2053 both set bit 5 at width
          // 2048, so the result can have fewer set bits than the set has identifiers.
          for (const Id x : ids) fp->set(static_cast<std::uint64_t>(x) % width);
        } else {
          // The remainder is taken at 128 bits before narrowing, because cutting the identifier
          // first would lose its upper half: 2^64 mod 3 is 1, while its low half alone gives 0.
          // The remainder is below `width`, so it fits 64 bits.
          for (const Id x : ids) fp->set(static_cast<std::uint64_t>(x % static_cast<Id>(width)));
        }
      },
      s.ids);
  return bit_fp_object(std::move(*fp));
}

std::size_t hashed_len(PyObject* self) {
  return std::visit([](const auto& ids) { return ids.size(); }, value<HashedIds>(self).ids);
}

// Not constexpr, because the core stores the type object and its creation state in the description
// at run time; constinit still keeps it out of dynamic initialization order.
constinit ClassDef hashed_iter_class = borrowing_iterator_class("HashedFeatureSetIter");

// Converts every identifier when iter() is called, so the whole cost falls there and the iterator
// holds no reference to the set.
Ref hashed_iter(PyObject* self) {
  std::vector<Ref> items;
  std::visit(
      [&](const auto& ids) {
        check_alloc(ids.size(), sizeof(Ref));
        items.reserve(ids.size());
        for (const auto x : ids) items.push_back(id_to_py(x));
      },
      value<HashedIds>(self).ids);
  return make_snapshot_iterator(hashed_iter_class, std::move(items));
}

Ref hashed_repr(PyObject* self) {
  const auto& s = value<HashedIds>(self);
  std::string out = "HashedFeatureSet(ids=[";
  std::visit(
      [&](const auto& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (i > 0) out += ", ";
          // Identifiers of up to 64 bits share one write_id overload; std::to_string has no
          // 128-bit form, so the widest ones go to the overload that writes digits itself.
          if constexpr (sizeof(ids[i]) <= sizeof(std::uint64_t))
            write_id(out, static_cast<std::uint64_t>(ids[i]));
          else
            write_id(out, ids[i]);
        }
      },
      s.ids);
  // The width is printed because the same numbers can appear at different widths, and such sets
  // cannot be compared by the similarity methods.
  out += "], id_width=" + std::to_string(hashed_id_width(s)) + ")";
  return to_py_str(out);
}

constexpr MethodEntry kHashedMethods[] = {
    def<"tanimoto($self, other)", "", &hashed_tanimoto>(),
    def<"dice($self, other)", "", &hashed_dice>(),
    def<"is_subset($self, other)", "", &hashed_is_subset>(),
    def<"fold($self, width)", "", &hashed_fold>(),
};
constexpr PropertyDef kHashedProperties[] = {
    prop<"id_width", "Hash-identifier width in bits.", &hashed_id_width>(),
    prop<"ids", "Sorted identifier snapshot as ordinary Python integers.", &hashed_ids>(),
};
constexpr MethodTable kHashedTable{kHashedMethods, kHashedProperties};
constexpr const MethodTable* kHashedTables[] = {&kHashedTable};

// ---------------------------------------------------------------- CountedHashedFeatureSet

unsigned counted_id_width(const CountedIds& s) {
  return std::visit(
      [](const auto& entries) { return id_bits<typename std::decay_t<decltype(entries)>::value_type::first_type>; },
      s.entries);
}

// Both integers exist before the tuple is made, so a failed conversion leaves no half-filled tuple
// behind.
Ref entry_to_py(const auto& entry) {
  Ref id = id_to_py(entry.first);
  Ref count = to_py_uint(entry.second);
  Ref out = Ref::check(PyTuple_New(2));
  // PyTuple_SetItem takes over each reference, hence release().
  PyTuple_SetItem(out.get(), 0, id.release());
  PyTuple_SetItem(out.get(), 1, count.release());
  return out;
}

// Fills the list in the same way as hashed_ids, with each slot holding a new (identifier, count)
// tuple in stored order.
Ref counted_entries(const CountedIds& s) {
  return std::visit(
      [](const auto& entries) {
        check_alloc(entries.size(), sizeof(PyObject*));
        Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(entries.size())));
        for (std::size_t i = 0; i < entries.size(); ++i)
          PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), entry_to_py(entries[i]).release());
        return list;
      },
      s.entries);
}

// An identifier beyond the set's width is absent.
std::uint32_t counted_count(const CountedIds& s, Id128Arg id) { return count_at<std::uint32_t>(s.entries, id); }

// Counts entries, not occurrences: entries (5, 3) and (9, 1) give a length of 2, not 4.
std::size_t counted_len(PyObject* self) {
  return std::visit([](const auto& entries) { return entries.size(); }, value<CountedIds>(self).entries);
}

constinit ClassDef counted_iter_class = borrowing_iterator_class("CountedHashedFeatureSetIter");

Ref counted_iter(PyObject* self) {
  std::vector<Ref> items;
  std::visit(
      [&](const auto& entries) {
        check_alloc(entries.size(), sizeof(Ref));
        items.reserve(entries.size());
        for (const auto& e : entries) items.push_back(entry_to_py(e));
      },
      value<CountedIds>(self).entries);
  return make_snapshot_iterator(counted_iter_class, std::move(items));
}

Ref counted_repr(PyObject* self) {
  const auto& s = value<CountedIds>(self);
  std::string out = "CountedHashedFeatureSet(entries=[";
  std::visit(
      [&](const auto& entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (i > 0) out += ", ";
          out += '(';
          if constexpr (sizeof(entries[i].first) <= sizeof(std::uint64_t))
            write_id(out, static_cast<std::uint64_t>(entries[i].first));
          else
            write_id(out, entries[i].first);
          // Closes one pair, so entries (5, 3) and (9, 1) print as "(5, 3), (9, 1)", matching the
          // tuples that entry_to_py builds.
          out += ", " + std::to_string(entries[i].second) + ")";
        }
      },
      s.entries);
  out += "], id_width=" + std::to_string(counted_id_width(s)) + ")";
  return to_py_str(out);
}

constexpr MethodEntry kCountedMethods[] = {
    def<"count($self, id)", "Occurrence count of `id`, or zero when the identifier is absent.", &counted_count>(),
};
constexpr PropertyDef kCountedProperties[] = {
    prop<"id_width", "Hash-identifier width in bits.", &counted_id_width>(),
    prop<"entries", "Sorted `(identifier, count)` snapshot using ordinary Python integers.", &counted_entries>(),
};
constexpr MethodTable kCountedTable{kCountedMethods, kCountedProperties};
constexpr const MethodTable* kCountedTables[] = {&kCountedTable};

// ---------------------------------------------------------------- StructuralFeatureSet

Ref key_to_py(const vc::StructuralKey& key) {
  // The explicit size keeps zero bytes inside a key, which a null-terminated conversion would cut
  // off.
  return Ref::check(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(key.data()), static_cast<Py_ssize_t>(key.size())));
}

Ref structural_keys(const vc::KeyFeatureSet& s) {
  const auto keys = s.items();
  check_alloc(keys.size(), sizeof(PyObject*));
  Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(keys.size())));
  for (std::size_t i = 0; i < keys.size(); ++i)
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), key_to_py(keys[i]).release());
  return list;
}

// Needs no or_raise, unlike the bit fingerprint's test: the native call returns its answer
// directly, and keys carry no width that could mismatch.
bool structural_is_subset(const vc::KeyFeatureSet& s, Operand<vc::KeyFeatureSet> other) {
  return s.is_subset(*other.value);
}

std::size_t structural_len(PyObject* self) { return value<vc::KeyFeatureSet>(self).size(); }

constinit ClassDef structural_iter_class = borrowing_iterator_class("StructuralFeatureSetIter");

// Copies each key into its own bytes object before the iterator is made, so iteration never goes
// back to the native keys.
Ref structural_iter(PyObject* self) {
  const auto keys = value<vc::KeyFeatureSet>(self).items();
  check_alloc(keys.size(), sizeof(Ref));
  std::vector<Ref> items;
  items.reserve(keys.size());
  for (const auto& key : keys) items.push_back(key_to_py(key));
  return make_snapshot_iterator(structural_iter_class, std::move(items));
}

Ref structural_repr(PyObject* self) {
  Ref keys = structural_keys(value<vc::KeyFeatureSet>(self));
  // Taking the repr of the Python list prints each key as a bytes literal, with quoting and
  // escapes done by Python.
  return to_py_str("StructuralFeatureSet(keys=" + repr_of(keys.get()) + ")");
}

constexpr MethodEntry kStructuralMethods[] = {
    def<"is_subset($self, other)", "", &structural_is_subset>(),
};
constexpr PropertyDef kStructuralProperties[] = {
    prop<"keys", "Sorted key snapshot as Python bytes.", &structural_keys>(),
};
constexpr MethodTable kStructuralTable{kStructuralMethods, kStructuralProperties};
constexpr const MethodTable* kStructuralTables[] = {&kStructuralTable};

}  // namespace

// No constructor is set, so Python code cannot create instances; they come from bit_fp_object.
// Without kBorrowFlag reads are not tracked, which holds only while no method changes the value.
// value_hooks supplies equality but no hash.
constinit ClassDef bit_fp_class = class_def<"BitFp", "Immutable fixed-width bit fingerprint.">(ClassDef{
    .value = value_hooks<vc::BitFp>(),
    .compare = Compare::EqDirect,
    .tables = kBitTables,
    .repr = &bit_repr,
    .getitem = &bit_getitem,
});

constinit ClassDef hashed_feature_set_class =
    class_def<"HashedFeatureSet", "Immutable sparse set of hashed feature identifiers.">(ClassDef{
        .value = value_hooks<HashedIds>(),
        .compare = Compare::EqDirect,
        .tables = kHashedTables,
        .repr = &hashed_repr,
        .len = &hashed_len,
        .iter = &hashed_iter,
    });

constinit ClassDef counted_hashed_feature_set_class =
    class_def<"CountedHashedFeatureSet", "Immutable sparse set of hashed feature identifiers and occurrence counts.">(
        ClassDef{
            .value = value_hooks<CountedIds>(),
            .compare = Compare::EqDirect,
            .tables = kCountedTables,
            .repr = &counted_repr,
            .len = &counted_len,
            .iter = &counted_iter,
        });

constinit ClassDef structural_feature_set_class =
    class_def<"StructuralFeatureSet", "Immutable set of exact canonical structural feature keys.">(ClassDef{
        .value = value_hooks<vc::KeyFeatureSet>(),
        .compare = Compare::EqDirect,
        .tables = kStructuralTables,
        .repr = &structural_repr,
        .len = &structural_len,
        .iter = &structural_iter,
    });

Ref bit_fp_object(vc::BitFp fp) { return make_instance(bit_fp_class, std::move(fp)); }
// take() is called on an rvalue and hands over the identifier lists, so they move into the
// instance.
Ref hashed_feature_set_object(vc::IdFeatureSet ids) {
  return make_instance(hashed_feature_set_class, HashedIds{std::move(ids).take()});
}
Ref counted_hashed_feature_set_object(vc::CountedFeatureSet entries) {
  return make_instance(counted_hashed_feature_set_class, CountedIds{std::move(entries).take()});
}
Ref structural_feature_set_object(vc::KeyFeatureSet keys) {
  return make_instance(structural_feature_set_class, std::move(keys));
}

// Only builds the pending exception; the caller must call raise() on it. The native message is
// passed on unchanged, and the kind alone picks the Python exception type.
PendingError fingerprint_error(const vc::FingerprintError& error) {
  using K = vc::FingerprintError::Kind;
  switch (error.kind()) {
    case K::NotDetermined: return exception(ExceptionKind::Underdetermined, error.message());
    case K::InconsistentReaction: return exception(ExceptionKind::Contradiction, error.message());
    // Width and capacity problems share ValueError, the type same_width also uses for mismatched
    // hashed sets.
    case K::ZeroWidth:
    case K::WidthMismatch:
    case K::CapacityExceeded: return builtin_exception(PyExc_ValueError, error.message());
    // These two budgets map to MemoryError, while the step, fragment and pattern budgets below map
    // to InvalidStructure; a new kind has to be placed in one of the groups.
    case K::IdentifierBudgetExceeded:
    case K::EnvironmentBudgetExceeded: return builtin_exception(PyExc_MemoryError, error.message());
    case K::StepBudgetExceeded:
    case K::EnvironmentStepBudgetExceeded:
    case K::FragmentBudgetExceeded:
    case K::PatternBudgetExceeded: return exception(ExceptionKind::InvalidStructure, error.message());
  }
  // Reached only when the kind matches none of the cases, since each of them returns.
  stop("unknown fingerprint error");
}

}  // namespace vesk::py::fingerprint
