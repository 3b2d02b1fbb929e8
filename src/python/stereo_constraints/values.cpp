// The stereo constraint values. StereogenicityForm and TopicityRelationForm
// are one subset-form template over their domain enumeration, with the
// lattice of the native subset forms. TopicityForm pairs a ligand pair with a
// TopicityRelationForm object; FluxionalityForm and LigandSymmetryForm are one
// keyed template over their permutation key and a BooleanForm object. The
// keyed forms are immutable but carry a borrow flag, taking only shared
// borrows.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "boolean/convert.hpp"
#include "stereo/convert.hpp"
#include "stereo_constraints/classes.hpp"
#include "stereo_constraints/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::stereo_constraints {

// ---------------------------------------------------------------- subset forms

template <class D>
struct SubsetNames;
// The texts and class storage that SubsetClasses reads for one domain. The primary template is
// declared without a body, so using SubsetClasses with another enumeration fails to compile until
// that enumeration has its own specialization.
template <>
struct SubsetNames<ir::Stereogenicity> {
  static constexpr const char* name = "StereogenicityForm";
  static constexpr const char* doc =
      "A stereogenicity constraint value: the undetermined wildcard, a single classification, a\n"
      "set of admissible classifications, or the complement of a set. A finite-domain subset\n"
      "lattice over `Stereogenicity`. The native `StereogenicityForm`.";
  static constexpr Text as_lit_doc{
      "The single classification this resolves to, or `None` when it is not a bare literal."};
  // Holds the address of the class object, which is a constant from its extern declaration alone;
  // the object itself is defined further down, from a spec that depends on this struct.
  static constexpr ClassDef* storage = &stereogenicity_form_class;
};
template <>
struct SubsetNames<ir::Topicity> {
  static constexpr const char* name = "TopicityRelationForm";
  static constexpr const char* doc =
      "A topicity relation constraint value: the undetermined wildcard, a single topicity, a set\n"
      "of admissible topicities, or the complement of a set. A finite-domain subset lattice over\n"
      "`Topicity`. The native `TopicityRelationForm`.";
  static constexpr Text as_lit_doc{"The single topicity this resolves to, or `None` when it is not a bare literal."};
  static constexpr ClassDef* storage = &topicity_relation_form_class;
};

// The wildcard has no payload, so two of them are equal whenever their types match. D is unused
// inside, but it keeps the alternatives of the two domains distinct types.
template <class D>
struct SubsetUndetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const SubsetUndetermined&, const SubsetUndetermined&) = default;
};
template <class D>
struct SubsetLit {
  D _0{};
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const SubsetLit&, const SubsetLit&) = default;
};
template <class D>
struct SubsetLitSet {
  // The constructor passes the members through sorted_unique, so the defaulted comparison does not
  // depend on how the caller listed them: [b, a, a] and [a, b] give equal values.
  SetOf<D> _0;
  explicit SubsetLitSet(SetOf<D> s) : _0(sorted_unique(std::move(s))) {}
  VESK_TUPLE_RECORD(LitSet, _0)
  friend bool operator==(const SubsetLitSet&, const SubsetLitSet&) = default;
};
template <class D>
struct SubsetNotSet {
  // Holds the excluded members, in the same sorted and duplicate-free form as SubsetLitSet. It is
  // a separate type so that the visit in to_native can tell a complement from a plain set.
  SetOf<D> _0;
  explicit SubsetNotSet(SetOf<D> s) : _0(sorted_unique(std::move(s))) {}
  VESK_TUPLE_RECORD(NotSet, _0)
  friend bool operator==(const SubsetNotSet&, const SubsetNotSet&) = default;
};
template <class D>
using SubsetValue = std::variant<SubsetUndetermined<D>, SubsetLit<D>, SubsetLitSet<D>, SubsetNotSet<D>>;
// One overload serves both domains: argument-dependent lookup finds it through the alternatives
// inside the variant, and D picks the class object.
template <class D>
ClassDef& py_class(std::type_identity<SubsetValue<D>>) {
  return *SubsetNames<D>::storage;
}

template <class D>
struct SubsetClasses {
  using Value = SubsetValue<D>;
  using Native = ir::SubsetForm<D>;

  // Each member sets the bit numbered by its enumerator value, so enumerators 0 and 2 give binary
  // 101, which is 5. A repeated member changes nothing and an empty set gives 0. Enumerator values
  // must stay below the width of Mask, because the cast drops higher bits.
  static typename Native::Mask mask(const SetOf<D>& s) {
    typename Native::Mask m = 0;
    for (D d : s.items) m = static_cast<typename Native::Mask>(m | (1u << static_cast<unsigned>(d)));
    return m;
  }
  // The inverse of mask: bits are tested from 0 upwards, so the members come out in ascending
  // order and 5 gives back enumerators 0 and 2. Bits at or above domain_size are ignored, and the
  // cast relies on the enumerators being numbered from 0 without gaps.
  static SetOf<D> members(typename Native::Mask m) {
    SetOf<D> out;
    for (std::size_t i = 0; i < Native::domain_size; ++i)
      if (m & (1u << i)) out.items.push_back(static_cast<D>(i));
    return out;
  }

  // The two conversions through which form_methods and native_hooks work: Python objects store the
  // variant, while the lattice belongs to the native form.
  struct Trait {
    using Value = SubsetClasses::Value;
    using Native = SubsetClasses::Native;
    // The last branch takes whatever is not one of the first three alternatives, so a new
    // alternative holding a SetOf would compile and be read as a complement. Add its branch before
    // the final else.
    static Native to_native(const Value& v) {
      return std::visit(
          [](const auto& alt) -> Native {
            using A = std::remove_cvref_t<decltype(alt)>;
            if constexpr (std::is_same_v<A, SubsetUndetermined<D>>)
              return Native::undetermined();
            else if constexpr (std::is_same_v<A, SubsetLit<D>>)
              return Native::lit(alt._0);
            else if constexpr (std::is_same_v<A, SubsetLitSet<D>>)
              return Native::lit_set_mask(mask(alt._0));
            else
              return Native::not_set_mask(mask(alt._0));
          },
          v);
    }
    // Both set kinds expand the written mask. For NotSet those bits are the excluded members,
    // matching what to_native hands to not_set_mask, so the object shows the complement as it was
    // written rather than the members it admits.
    static Value from_native(const Native& n) {
      switch (n.kind()) {
        case Native::Kind::Undetermined: return SubsetUndetermined<D>{};
        // The dereference is unguarded: it relies on a form of kind Lit having a literal value.
        case Native::Kind::Lit: return SubsetLit<D>{*n.lit_value()};
        case Native::Kind::LitSet: return SubsetLitSet<D>{members(n.written())};
        case Native::Kind::NotSet: return SubsetNotSet<D>{members(n.written())};
      }
      // The switch has no default label, so a compiler can warn when a new kind is left out. Only
      // a value outside the four kinds gets this far.
      stop("subset form of an unknown kind");
    }
    static std::optional<D> as_lit(const Native& n) { return n.lit_value(); }
  };

  static constexpr auto methods = form::form_methods<Trait, SubsetNames<D>::as_lit_doc>();
  static constexpr MethodTable table{methods};
  static constexpr const MethodTable* tables[] = {&table};
  // There is no borrow flag here, unlike the keyed forms below, which is why to_native can read
  // the value without read_shared.
  static constexpr ClassDef spec{.name = SubsetNames<D>::name,
                                 .doc = SubsetNames<D>::doc,
                                 .value = form::native_hooks<Trait>(),
                                 .flags = kHashable,
                                 .compare = Compare::EqNegateProtocol,
                                 .tables = tables};
  using Classes = union_classes<Value, spec, SubsetNames<D>::storage>;

  // The class check comes first because value<Value> takes the object as one that holds this
  // variant. The storage names the union's base class, so an object of any of the four variants is
  // meant to pass.
  static Native to_native(PyObject* obj) {
    instance_of(obj, *SubsetNames<D>::storage);
    return Trait::to_native(value<Value>(obj));
  }
  static Ref object(const Native& n) { return PyConv<Value>::to_py(Trait::from_native(n)); }
};
using StereogenicityClasses = SubsetClasses<ir::Stereogenicity>;
using TopicityRelationClasses = SubsetClasses<ir::Topicity>;

// constinit requires the class object to be complete at compile time, so other translation units
// may point at it from their own static tables without depending on initialization order.
constinit ClassDef stereogenicity_form_class = StereogenicityClasses::Classes::base_def();
constinit ClassDef topicity_relation_form_class = TopicityRelationClasses::Classes::base_def();

// These plain functions are the way in for other translation units, since the SubsetClasses
// template is defined only in this one.
ir::StereogenicityForm stereogenicity_form_to_native(PyObject* obj) { return StereogenicityClasses::to_native(obj); }
Ref stereogenicity_form_object(const ir::StereogenicityForm& f) { return StereogenicityClasses::object(f); }
ir::TopicityRelationForm topicity_relation_form_to_native(PyObject* obj) {
  return TopicityRelationClasses::to_native(obj);
}
Ref topicity_relation_form_object(const ir::TopicityRelationForm& f) { return TopicityRelationClasses::object(f); }

// ---------------------------------------------------------------- keyed forms

namespace {

// Hooks over the native value, with collector support for the held child.
template <class Trait>
constexpr ValueHooks keyed_hooks() {
  return gc_value_hooks<typename Trait::Value>(form::native_hooks<Trait>());
}

}  // namespace

// TopicityForm: a ligand pair and a TopicityRelationForm object.
struct RelationTag;
// RelationTag is never defined: it exists only to select this overload, which ties
// Held<RelationTag> to the TopicityRelationForm class.
ClassDef& py_class(std::type_identity<RelationTag>) { return topicity_relation_form_class; }
using RelationRef = Held<RelationTag>;

RelationRef relation_lit_object(ir::Topicity t) {
  return RelationRef{TopicityRelationClasses::object(ir::TopicityRelationForm::lit(t))};
}
// A Topicity member (made into a new TopicityRelationForm.Lit object), then a
// TopicityRelationForm object kept as it is.
using TopicityRelationLike =
    Like<RelationRef, "TopicityRelationLike", Arm<"Lit", ir::Topicity, &relation_lit_object>, Arm<"Form", RelationRef>>;

// The pair is plain native data and the relation is a counted reference to a Python object, so it
// is the relation alone that the collector has to hear about.
struct TopicityValue {
  ir::StereoLigandPair pair;
  RelationRef relation;
  friend bool operator==(const TopicityValue&, const TopicityValue&) = default;
  int traverse(visitproc visit, void* arg) const { return relation.traverse(visit, arg); }
  // Drops the child so that the collector can break a cycle. The value has no relation object
  // afterwards and must not be read through to_native or the repr.
  void clear() { relation.clear(); }
};
ClassDef& py_class(std::type_identity<TopicityValue>) { return topicity_form_class; }

struct TopicityTrait {
  using Value = TopicityValue;
  using Native = ir::TopicityForm;
  // The braces fill the native form by position, pair first and relation second, so they depend on
  // its field order. The child is immutable and has no borrow flag, so the caller's borrow of the
  // outer object is enough.
  static Native to_native(const Value& v) { return {v.pair, TopicityRelationClasses::to_native(v.relation.get())}; }
  // Makes a new child object on each call: converting a form to native and back keeps its value
  // but not the identity of its relation object.
  static Value from_native(const Native& n) {
    return {n.pair, RelationRef{TopicityRelationClasses::object(n.relation)}};
  }
};

namespace {
// The pair is stored in the order given, with no sorting here. A TopicityRelationForm argument
// becomes the child itself, whereas the keyed classes below make a new BooleanForm.
TopicityValue topicity_new(ir::StereoLigandPair pair, TopicityRelationLike relation) {
  return {pair, std::move(relation.value)};
}
ir::StereoLigandPair topicity_pair(const TopicityValue& v) { return v.pair; }
// Hands out another reference to the stored child, so repeated reads of the property give the same
// object.
Ref topicity_relation(const TopicityValue& v) { return Ref::borrow(v.relation.get()); }
Ref topicity_repr(PyObject* self) {
  // Only the copy of the pair and the extra reference to the child are taken under the borrow. The
  // child's repr runs after the borrow has ended, so Python code reached from it can use this
  // object again, and the reference keeps the child alive meanwhile.
  auto [pair, relation] = detail::read_shared(self, [&] {
    const auto& v = value<TopicityValue>(self);
    return std::pair{v.pair, Ref::borrow(v.relation.get())};
  });
  // For positions 0 and 1 the text begins "TopicityForm(StereoLigandPair(0, 1), " and ends with
  // the child's own repr.
  return to_py_str(fmt::format("TopicityForm(StereoLigandPair({}, {}), {})", pair.first.value, pair.second.value,
                               repr_of(relation.get())));
}
constexpr auto kTopicityMethods = form::form_methods<TopicityTrait, "">();
constexpr PropertyDef kTopicityProperties[] = {
    prop<"pair", "", &topicity_pair>(),
    prop<"relation", "", &topicity_relation>(),
};
constexpr MethodTable kTopicityTable{kTopicityMethods, kTopicityProperties};
constexpr const MethodTable* kTopicityTables[] = {&kTopicityTable};
}  // namespace

constinit ClassDef topicity_form_class =
    class_def<"TopicityForm(pair, relation)",
              "A per-pair topicity constraint value: a relation between a pair of ligand positions.\n"
              "The native `TopicityForm`.",
              &topicity_new>({.value = keyed_hooks<TopicityTrait>(),
                              .flags = kHashable | kBorrowFlag,
                              .compare = Compare::EqNegateProtocol,
                              .tables = kTopicityTables,
                              .repr = &topicity_repr});

// The class is checked before the borrow is taken, because the borrow flag is part of the layout
// that this class asks for with kBorrowFlag.
ir::TopicityForm topicity_form_to_native(PyObject* obj) {
  instance_of(obj, topicity_form_class);
  return detail::read_shared(obj, [&] { return TopicityTrait::to_native(value<TopicityValue>(obj)); });
}
Ref topicity_form_object(const ir::TopicityForm& f) {
  return PyConv<TopicityValue>::to_py(TopicityTrait::from_native(f));
}

// FluxionalityForm and LigandSymmetryForm: a permutation key and a BooleanForm
// object made at construction.
struct BooleanTag;
ClassDef& py_class(std::type_identity<BooleanTag>) { return boolean::boolean_form_class; }
using BooleanRef = Held<BooleanTag>;

// Everything in which the two keyed forms differ is gathered in these Names structs; KeyedClasses
// holds the shared behaviour.
struct FluxionalityNames {
  using Key = ir::LigandPermutation;
  using Native = ir::FluxionalityForm;
  static constexpr Text sig{"FluxionalityForm(permutation, active)"};
  static constexpr Text doc{
      "A fluxionality constraint value: a proper ligand permutation realized by dynamics, with an\n"
      "assertion of whether the move is `active`. The native `FluxionalityForm`."};
  // Becomes the name of the property. The constructor signature spells it again, and
  // entry_constructor_text reads the attribute by a literal name, so a rename has to reach all
  // three.
  static constexpr Text value_name{"active"};
  static constexpr const char* name = "FluxionalityForm";
  static constexpr ClassDef* storage = &fluxionality_form_class;
  // The native structs name their BooleanForm field differently, active here and invariant in the
  // other, so from_native reaches it through this accessor. Both call their key permutation, which
  // needs none.
  static const ir::BooleanForm& value_of(const Native& n) { return n.active; }
  // Shows the bare images without a Permutation call around them. Text meant for evaluation is
  // spelled separately by entry_constructor_text.
  static std::string key_text(const Key& k) {
    return "LigandPermutation(" + stereo::image_list_text(k.permutation) + ")";
  }
};
struct LigandSymmetryNames {
  using Key = ir::OrientedLigandPermutation;
  using Native = ir::LigandSymmetryForm;
  static constexpr Text sig{"LigandSymmetryForm(permutation, invariant)"};
  static constexpr Text doc{
      "A ligand-symmetry constraint value: an oriented ligand permutation with a presence\n"
      "assertion (whether the permutation is a ligand symmetry). The native `LigandSymmetryForm`."};
  static constexpr Text value_name{"invariant"};
  static constexpr const char* name = "LigandSymmetryForm";
  static constexpr ClassDef* storage = &ligand_symmetry_form_class;
  static const ir::BooleanForm& value_of(const Native& n) { return n.invariant; }
  static std::string key_text(const Key& k) { return stereo::oriented_ligand_permutation_text(k); }
};

// The key is a native value and the BooleanForm child is the one Python reference, so traverse and
// clear pass on the child alone.
template <class Names>
struct KeyedValue {
  typename Names::Key key;
  BooleanRef value;
  friend bool operator==(const KeyedValue&, const KeyedValue&) = default;
  int traverse(visitproc visit, void* arg) const { return value.traverse(visit, arg); }
  void clear() { value.clear(); }
};
template <class Names>
ClassDef& py_class(std::type_identity<KeyedValue<Names>>) {
  return *Names::storage;
}

template <class Names>
struct KeyedClasses {
  using Value = KeyedValue<Names>;
  using Native = typename Names::Native;
  using Key = typename Names::Key;

  struct Trait {
    using Value = KeyedClasses::Value;
    using Native = KeyedClasses::Native;
    // Filled by position, so each native struct must declare its key before its BooleanForm.
    static Native to_native(const Value& v) { return {v.key, boolean::boolean_form_to_native(v.value.get())}; }
    static Value from_native(const Native& n) {
      return {n.permutation, BooleanRef{boolean::boolean_form_object(Names::value_of(n))}};
    }
  };

  // The caller's BooleanForm object is not kept: a new one holds its value.
  static Value make(Key key, boolean::BooleanLike v) {
    return {std::move(key), BooleanRef{boolean::boolean_form_object(v.value)}};
  }
  static Key key_of(const Value& v) { return v.key; }
  static Ref value_object(const Value& v) { return Ref::borrow(v.value.get()); }
  static Ref repr(PyObject* self) {
    // As in topicity_repr, the key and a reference to the child are taken under the borrow and the
    // child's repr runs after it.
    auto [key, child] = detail::read_shared(self, [&] {
      const auto& v = value<Value>(self);
      return std::pair{v.key, Ref::borrow(v.value.get())};
    });
    return to_py_str(fmt::format("{}({}, {})", Names::name, Names::key_text(key), repr_of(child.get())));
  }

  static constexpr auto methods = form::form_methods<Trait, "">();
  // The key property is called permutation for both classes, while the second takes its name from
  // Names. value_object returns the stored child, not a copy.
  static constexpr PropertyDef properties[] = {
      prop<"permutation", "", &key_of>(),
      prop<Names::value_name, "", &value_object>(),
  };
  static constexpr MethodTable table{methods, properties};
  static constexpr const MethodTable* tables[] = {&table};
  static constexpr ClassDef def() {
    return class_def<Names::sig, Names::doc, &make>({.value = keyed_hooks<Trait>(),
                                                     .flags = kHashable | kBorrowFlag,
                                                     .compare = Compare::EqNegateProtocol,
                                                     .tables = tables,
                                                     .repr = &repr});
  }

  // Same order as topicity_form_to_native: class check, shared borrow, then the conversion, which
  // copies the key and reads the child while the borrow lasts.
  static Native to_native(PyObject* obj) {
    instance_of(obj, *Names::storage);
    return detail::read_shared(obj, [&] { return Trait::to_native(value<Value>(obj)); });
  }
  static Ref object(const Native& n) { return PyConv<Value>::to_py(Trait::from_native(n)); }
};
using FluxionalityClasses = KeyedClasses<FluxionalityNames>;
using LigandSymmetryClasses = KeyedClasses<LigandSymmetryNames>;

// These must be the very objects that the storage pointers in the Names structs refer to, since
// the class checks and py_class go through those pointers.
constinit ClassDef fluxionality_form_class = FluxionalityClasses::def();
constinit ClassDef ligand_symmetry_form_class = LigandSymmetryClasses::def();

ir::FluxionalityForm fluxionality_form_to_native(PyObject* obj) { return FluxionalityClasses::to_native(obj); }
Ref fluxionality_form_object(const ir::FluxionalityForm& f) { return FluxionalityClasses::object(f); }
ir::LigandSymmetryForm ligand_symmetry_form_to_native(PyObject* obj) { return LigandSymmetryClasses::to_native(obj); }
Ref ligand_symmetry_form_object(const ir::LigandSymmetryForm& f) { return LigandSymmetryClasses::object(f); }

}  // namespace vesk::py::stereo_constraints
