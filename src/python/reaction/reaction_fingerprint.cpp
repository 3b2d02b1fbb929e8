// Reaction fingerprint values: the side tag of a feature, the signed
// (Difference) and side-tagged (DisjointUnion) hashed feature sets with their
// iterators, and the combined fingerprint that holds one of them. All are
// immutable; snapshots, payloads and iterators are new Python objects, so
// nothing read from a value can change it.

#include "reaction/reaction_fingerprint.hpp"

#include "fingerprint/ids.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/overload.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chemistry {
// Wraps native reaction fingerprints as Python classes. reaction_combined_fingerprint_object moves
// a native result into a CombinedValue, and its features property copies the active alternative
// into a new feature-set object. From there each set visits its width variant to serve length,
// iteration, snapshots and repr, turning entries into Python tuples through one converter per set,
// so lists and iterators agree. The class definitions at the end tie these functions to Python
// through the method and property tables, which must be declared before them.
py::ClassDef& py_class(std::type_identity<ReactionSide>) { return py::reaction::reaction_side_class; }
}  // namespace vesk::chemistry

namespace vesk::py::reaction {

namespace vc = vesk::chemistry;

namespace {

// Identifiers at one of three widths, as in the molecular sets; the native
// reaction fingerprint gives 64.
using fingerprint::borrowing_iterator_class;
using fingerprint::Id128;
using fingerprint::Id128Arg;
using fingerprint::id_bits;
using fingerprint::id_to_py;
using fingerprint::write_id;
// Identifier first, signed count second. Lookup by identifier is a binary search, so the vector
// must already be sorted by identifier; nothing in this code sorts it.
template <class Id>
using SignedEntries = std::vector<std::pair<Id, std::int32_t>>;
// The side comes first in the pair, so one identifier seen on both sides makes two distinct
// entries.
template <class Id>
using TaggedEntries = std::vector<std::pair<vc::ReactionSide, Id>>;

// Equality compares the active alternative before the entries, so equal numbers held at different
// widths are unequal, and so are two empty sets of different widths.
struct SignedIds {
  std::variant<SignedEntries<std::uint32_t>, SignedEntries<std::uint64_t>, SignedEntries<Id128>> entries;
  friend bool operator==(const SignedIds&, const SignedIds&) = default;
};
struct TaggedIds {
  std::variant<TaggedEntries<std::uint32_t>, TaggedEntries<std::uint64_t>, TaggedEntries<Id128>> ids;
  friend bool operator==(const TaggedIds&, const TaggedIds&) = default;
};
// The combination is the alternative: Difference, then DisjointUnion.
struct CombinedValue {
  std::variant<SignedIds, TaggedIds> value;
  friend bool operator==(const CombinedValue&, const CombinedValue&) = default;
};

// Builds a new list by calling item on each element in order. PyList_SetItem takes over the
// reference it is given, hence the release. If a conversion throws midway, the Ref still owns the
// partly filled list, whose unset slots are null, which list deallocation accepts.
template <class List, class F>
Ref list_of(const List& items, F&& item) {
  // Checked before the size is narrowed to Py_ssize_t for the allocation.
  check_alloc(items.size(), sizeof(PyObject*));
  Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i)
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item(items[i]).release());
  return list;
}
// The same conversion as list_of, but into owned references in a C++ vector, the form the snapshot
// iterators are built from.
template <class List, class F>
std::vector<Ref> refs_of(const List& items, F&& item) {
  check_alloc(items.size(), sizeof(Ref));
  std::vector<Ref> out;
  out.reserve(items.size());
  for (const auto& x : items) out.push_back(item(x));
  return out;
}

// Consumes both references: they are taken by value and released into the tuple, which then owns
// them. If the tuple cannot be allocated, a and b are still held by the parameters and are dropped
// normally.
Ref pair_to_py(Ref a, Ref b) {
  Ref out = Ref::check(PyTuple_New(2));
  PyTuple_SetItem(out.get(), 0, a.release());
  PyTuple_SetItem(out.get(), 1, b.release());
  return out;
}

// ---------------------------------------------------------------- SignedHashedFeatureSet

unsigned signed_id_width(const SignedIds& s) {
  // Read from the identifier type of the active alternative and not from an entry, so an empty set
  // still reports its width.
  return std::visit(
      [](const auto& entries) { return id_bits<typename std::decay_t<decltype(entries)>::value_type::first_type>; },
      s.entries);
}

Ref signed_entry_to_py(const auto& entry) { return pair_to_py(id_to_py(entry.first), to_py_int(entry.second)); }

Ref signed_entries(const SignedIds& s) {
  return std::visit(
      [](const auto& entries) { return list_of(entries, [](const auto& e) { return signed_entry_to_py(e); }); },
      s.entries);
}

// Binary search at the set's width; an identifier beyond the width is absent.
std::int32_t signed_count(const SignedIds& s, Id128Arg id) {
  return fingerprint::count_at<std::int32_t>(s.entries, id);
}

std::size_t signed_len(PyObject* self) {
  return std::visit([](const auto& entries) { return entries.size(); }, value<SignedIds>(self).entries);
}

constinit ClassDef signed_iter_class = borrowing_iterator_class("SignedHashedFeatureSetIter");

// Converts every entry before the iterator is returned, so starting an iteration costs time and
// memory proportional to the set, even if the caller stops early.
Ref signed_iter(PyObject* self) {
  return std::visit(
      [](const auto& entries) {
        return make_snapshot_iterator(signed_iter_class,
                                      refs_of(entries, [](const auto& e) { return signed_entry_to_py(e); }));
      },
      value<SignedIds>(self).entries);
}

// Two entries with counts -1 and 2 print as two parenthesized pairs separated by a comma, followed
// by the closing bracket and id_width. An empty set prints entries=[] and still shows its width.
std::string signed_text(const SignedIds& s) {
  std::string out = "SignedHashedFeatureSet(entries=[";
  std::visit(
      [&](const auto& entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (i > 0) out += ", ";
          out += '(';
          write_id(out, entries[i].first);
          out += ", " + std::to_string(entries[i].second) + ")";
        }
      },
      s.entries);
  out += "], id_width=" + std::to_string(signed_id_width(s)) + ")";
  return out;
}
Ref signed_repr(PyObject* self) { return to_py_str(signed_text(value<SignedIds>(self))); }

constexpr MethodEntry kSignedMethods[] = {
    def<"count($self, id)", "Signed count of `id`, or zero when the identifier is absent.", &signed_count>(),
};
constexpr PropertyDef kSignedProperties[] = {
    prop<"id_width", "Hash-identifier width in bits.", &signed_id_width>(),
    prop<"entries", "Sorted `(identifier, signed_count)` snapshot using ordinary Python integers.", &signed_entries>(),
};
constexpr MethodTable kSignedTable{kSignedMethods, kSignedProperties};
constexpr const MethodTable* kSignedTables[] = {&kSignedTable};

// ---------------------------------------------------------------- RoleTaggedHashedFeatureSet

unsigned tagged_id_width(const TaggedIds& s) {
  return std::visit(
      [](const auto& ids) { return id_bits<typename std::decay_t<decltype(ids)>::value_type::second_type>; }, s.ids);
}

// The side's underlying value selects the Python enum member, so the numbering of ReactionSide and
// the members of reaction_side_class have to stay in step.
Ref tagged_entry_to_py(const auto& entry) {
  return pair_to_py(enum_member(reaction_side_class, static_cast<std::size_t>(std::to_underlying(entry.first))),
                    id_to_py(entry.second));
}

Ref tagged_ids(const TaggedIds& s) {
  return std::visit([](const auto& ids) { return list_of(ids, [](const auto& e) { return tagged_entry_to_py(e); }); },
                    s.ids);
}

std::size_t tagged_len(PyObject* self) {
  return std::visit([](const auto& ids) { return ids.size(); }, value<TaggedIds>(self).ids);
}

constinit ClassDef tagged_iter_class = borrowing_iterator_class("RoleTaggedHashedFeatureSetIter");

Ref tagged_iter(PyObject* self) {
  return std::visit(
      [](const auto& ids) {
        return make_snapshot_iterator(tagged_iter_class,
                                      refs_of(ids, [](const auto& e) { return tagged_entry_to_py(e); }));
      },
      value<TaggedIds>(self).ids);
}

std::string tagged_text(const TaggedIds& s) {
  std::string out = "RoleTaggedHashedFeatureSet(ids=[";
  std::visit(
      [&](const auto& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (i > 0) out += ", ";
          // Assumes exactly two sides: anything other than Reactant prints as Product. The names
          // are spelled out here, so a renamed enum member needs a change here too.
          out += ids[i].first == vc::ReactionSide::Reactant ? "(ReactionSide.Reactant, " : "(ReactionSide.Product, ";
          write_id(out, ids[i].second);
          out += ')';
        }
      },
      s.ids);
  out += "], id_width=" + std::to_string(tagged_id_width(s)) + ")";
  return out;
}
Ref tagged_repr(PyObject* self) { return to_py_str(tagged_text(value<TaggedIds>(self))); }

constexpr PropertyDef kTaggedProperties[] = {
    prop<"id_width", "Hash-identifier width in bits.", &tagged_id_width>(),
    prop<"ids", "Sorted `(reaction_side, identifier)` snapshot using ordinary Python integers.", &tagged_ids>(),
};
// The empty first initializer means no methods: this set offers properties, length and iteration,
// but no count lookup.
constexpr MethodTable kTaggedTable{{}, kTaggedProperties};
constexpr const MethodTable* kTaggedTables[] = {&kTaggedTable};

// ---------------------------------------------------------------- ReactionCombinedFingerprint

Ref combined_features(PyObject* self) {
  // Copies the payload, since the fingerprint keeps its own. Each access therefore gives a
  // distinct object that compares equal to the previous one. The overloads must cover both
  // alternatives or the visit does not compile.
  return std::visit(
      Overload{
          [](const SignedIds& s) { return make_instance(signed_hashed_feature_set_class, SignedIds(s)); },
          [](const TaggedIds& s) { return make_instance(role_tagged_hashed_feature_set_class, TaggedIds(s)); },
      },
      value<CombinedValue>(self).value);
}

Ref combined_repr(PyObject* self) {
  // Each branch leaves the parenthesis after features= open; the final return closes it. A
  // Difference reads ReactionCombinedFingerprint.Difference(features=SignedHashedFeatureSet(...)).
  const std::string inner =
      std::visit(Overload{
                     [](const SignedIds& s) { return "Difference(features=" + signed_text(s); },
                     [](const TaggedIds& s) { return "DisjointUnion(features=" + tagged_text(s); },
                 },
                 value<CombinedValue>(self).value);
  return to_py_str("ReactionCombinedFingerprint." + inner + ")");
}

constexpr PropertyDef kCombinedProperties[] = {{"features", "Variant-specific feature payload.", &combined_features}};
constexpr MethodTable kCombinedTable{{}, kCombinedProperties};
constexpr const MethodTable* kCombinedTables[] = {&kCombinedTable};

}  // namespace

// constinit guarantees constant initialization, so code in other files can refer to the definition
// whatever the order of static initialization.
constinit ClassDef reaction_side_class = enum_class<vc::ReactionSide>(ClassDef{
    .name = "ReactionSide",
    .doc = "Side of a reaction from which a fingerprint feature originates.",
    .flags = kHashable,
});

constinit ClassDef signed_hashed_feature_set_class =
    class_def<"SignedHashedFeatureSet", "Immutable sparse set of hashed identifiers and signed reaction differences.">(
        ClassDef{
            .value = value_hooks<SignedIds>(),
            .compare = Compare::EqDirect,
            .tables = kSignedTables,
            .repr = &signed_repr,
            .len = &signed_len,
            .iter = &signed_iter,
        });

constinit ClassDef role_tagged_hashed_feature_set_class =
    class_def<"RoleTaggedHashedFeatureSet", "Immutable sparse set of reaction-side-tagged hashed identifiers.">(
        ClassDef{
            .value = value_hooks<TaggedIds>(),
            .compare = Compare::EqDirect,
            .tables = kTaggedTables,
            .repr = &tagged_repr,
            .len = &tagged_len,
            .iter = &tagged_iter,
        });

// Defines no length or iteration of its own; callers reach the entries through features.
constinit ClassDef reaction_combined_fingerprint_class =
    class_def<"ReactionCombinedFingerprint",
              "Immutable result of combining molecular fingerprints across reaction sides.">(ClassDef{
        .value = value_hooks<CombinedValue>(),
        .compare = Compare::EqDirect,
        .tables = kCombinedTables,
        .repr = &combined_repr,
    });

// Takes the fingerprint by value so its feature storage can be moved out instead of copied. kind()
// must agree with the alternative held, because std::get throws on a mismatch.
Ref reaction_combined_fingerprint_object(vc::ReactionCombinedFingerprint fp) {
  using K = vc::ReactionCombinedFingerprint::Kind;
  // Starts as an empty Difference at width 32, the first alternative of each variant; both cases
  // below replace it.
  CombinedValue v;
  switch (fp.kind()) {
    case K::Difference:
      // The type of the vector that take() returns picks the width alternative, so 64-bit
      // identifiers select the std::uint64_t entries without naming a width here.
      v.value = SignedIds{std::move(std::get<vc::ReactionCombinedFingerprint::Difference>(fp.value).features).take()};
      break;
    case K::DisjointUnion:
      v.value =
          TaggedIds{std::move(std::get<vc::ReactionCombinedFingerprint::DisjointUnion>(fp.value).features).take()};
      break;
  }
  return make_instance(reaction_combined_fingerprint_class, std::move(v));
}

}  // namespace vesk::py::reaction
