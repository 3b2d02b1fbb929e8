// StereoCoset and StereoTerm: the coset of a stereo configuration and the
// transformation terms it may hold, as frozen tagged unions.
//
// A term holds its sub-term as the very object given to its constructor.
// Terms are chains (every wrapper has one sub-term), so the conversions walk
// them with loops; each node records its height when it is built and a chain
// higher than the native limit is refused with RecursionError, so the native
// term built from it, its hash and its comparison all stay within that limit.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "stereo/classes.hpp"
#include "stereo/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::stereo {

// Converts stereo cosets and their nested terms between Python objects and native values, in both
// directions. Each of the two is a variant of small records, from which union_classes makes a
// family of Python classes. A wrapper term keeps a reference to the Python object of its sub-term
// and works out its own height from it, so the sub-term has to exist first. The coset conversions
// pass a held term on to term::to_native and term::object_of. Code elsewhere enters through
// coset_to_native and coset_object.
struct TermTag;
ClassDef& py_class(std::type_identity<TermTag>) { return stereo_term_class; }
using TermRef = Held<TermTag>;

namespace {

// Hands the items over as they stand, so they must already be ascending and free of duplicates.
// The constructors of LitSet and Var see to that; a list that skipped them would break what
// from_sorted_unique expects.
ir::U32Set native_set(const SetOf<std::uint32_t>& s) { return ir::U32Set::from_sorted_unique(s.items); }
SetOf<std::uint32_t> python_set(const ir::U32Set& s) { return {s.values()}; }

// The height of a wrapper over a sub-term of the given height.
std::uint32_t wrapper_height(std::uint32_t child) {
  // Tested before the addition, so the limit itself is still a legal height: a child one below
  // ir::max_term_depth gives a wrapper exactly at it, and a child at the limit is refused.
  if (child >= ir::max_term_depth)
    raisef(PyExc_RecursionError, "stereo term nested deeper than {} levels", ir::max_term_depth);
  return child + 1;
}

// The leaves shared by cosets and terms: one coset number, and a set of them
// held ascending without duplicates.
struct Lit {
  std::uint32_t _0 = 0;
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
struct LitSet {
  SetOf<std::uint32_t> _0;
  // Sorting and dropping duplicates here turns the defaulted comparison into a comparison of sets:
  // 3, 1, 3 and 1, 3 are both held as 1, 3. native_set relies on the same order.
  explicit LitSet(SetOf<std::uint32_t> s) : _0(sorted_unique(std::move(s))) {}
  VESK_TUPLE_RECORD(LitSet, _0)
  friend bool operator==(const LitSet&, const LitSet&) = default;
};

}  // namespace

// ---------------------------------------------------------------- StereoTerm

namespace term {
// Declared early because the wrapper constructors below need the height of a sub-term, while its
// definition needs Value, which can be completed only after the wrappers.
std::uint32_t height(const TermRef& r);

struct Var {
  std::string _0;
  std::optional<SetOf<std::uint32_t>> _1;
  // An absent set stays absent and is kept apart from an empty one; a set that is given is
  // normalised as in LitSet, so native_set may take it unchanged.
  Var(std::string name, std::optional<SetOf<std::uint32_t>> set)
      : _0(std::move(name)), _1(set ? std::optional(sorted_unique(std::move(*set))) : std::nullopt) {}
  VESK_TUPLE_RECORD(Var, _0, _1)
  friend bool operator==(const Var&, const Var&) = default;
};
using stereo::Lit;
using stereo::LitSet;
struct Swap {
  TermRef _0;
  // Not listed in VESK_TUPLE_RECORD, so it is bookkeeping and not a field of the record. The
  // presence of a member called h is also what marks an alternative as a wrapper: height() and
  // child() test for it, and a wrapper without it would be taken for a leaf.
  std::uint32_t h = 1;
  // Members are initialised in the order of their declaration, so _0 already owns the sub-term
  // when height(_0) reads it. Declaring h before _0 would read an unset reference. Raises
  // RecursionError when the sub-term is already at the limit.
  explicit Swap(TermRef t) : _0(std::move(t)), h(wrapper_height(height(_0))) {}
  VESK_TUPLE_RECORD(Swap, _0)
  friend bool operator==(const Swap&, const Swap&) = default;
};
// Follows the layout and height rule of Swap, including the need to declare _0 before h.
struct Mirror {
  TermRef _0;
  std::uint32_t h = 1;
  explicit Mirror(TermRef t) : _0(std::move(t)), h(wrapper_height(height(_0))) {}
  VESK_TUPLE_RECORD(Mirror, _0)
  friend bool operator==(const Mirror&, const Mirror&) = default;
};
// A wrapper that also carries the permutation to apply. Only the sub-term counts towards the
// height: a Lit has height 1, a Swap around it 2, and an Apply around that 3.
struct Apply {
  TermRef _0;
  chem::Permutation _1;
  std::uint32_t h = 1;
  Apply(TermRef t, chem::Permutation p) : _0(std::move(t)), _1(p), h(wrapper_height(height(_0))) {}
  VESK_TUPLE_RECORD(Apply, _0, _1)
  friend bool operator==(const Apply&, const Apply&) = default;
};
using Value = std::variant<Var, Lit, LitSet, Swap, Mirror, Apply>;
// Names the same class object as TermTag does, so an object held through a TermRef can be read
// back as a Value, as height() and child() do.
ClassDef& py_class(std::type_identity<Value>) { return stereo_term_class; }

// Takes constant time and does not walk the chain, since each wrapper stored its height when it
// was built. That keeps building a long chain one wrapper at a time linear.
std::uint32_t height(const Value& v) {
  return std::visit(
      [](const auto& alt) -> std::uint32_t {
        if constexpr (requires { alt.h; })
          return alt.h;
        else
          return 1;
      },
      v);
}
// Reads the held object as a Value without a class test of its own, so a TermRef must refer to a
// StereoTerm object.
std::uint32_t height(const TermRef& r) { return height(value<Value>(r.get())); }

// The sub-term of a wrapper; null for a leaf.
const Value* child(const Value& v) {
  // The pointer leads into the Python object that the wrapper's _0 keeps alive, so it is valid
  // only as long as the wrapper is.
  return std::visit(
      [](const auto& alt) -> const Value* {
        if constexpr (requires { alt.h; })
          return &value<Value>(alt._0.get());
        else
          return nullptr;
      },
      v);
}

// The native term of a Python term: the leaf first, then its wrappers from
// the innermost outwards.
ir::StereoTerm to_native(const Value& root) {
  // Collects the wrappers from the outside in. For Swap(Mirror(Lit(1))) the chain becomes Swap,
  // Mirror and the leaf is Lit(1). The entries are borrowed pointers, which the root keeps alive
  // through its sub-terms.
  std::vector<const Value*> chain;
  const Value* leaf = &root;
  while (const Value* c = child(*leaf)) {
    chain.push_back(leaf);
    leaf = c;
  }
  // The visitor has to compile for every alternative, so the wrappers need a branch as well. The
  // loop above goes on until child() is null, which leaves only a leaf to arrive here.
  ir::StereoTerm t = std::visit(
      [](const auto& alt) -> ir::StereoTerm {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Var>)
          return ir::StereoTerm::Var{
              Box<ir::CosetVar>(ir::CosetVar{alt._0, alt._1 ? std::optional(native_set(*alt._1)) : std::nullopt})};
        else if constexpr (std::is_same_v<A, Lit>)
          return ir::StereoTerm::lit(alt._0);
        else if constexpr (std::is_same_v<A, LitSet>)
          return ir::StereoTerm::LitSet{native_set(alt._0)};
        else
          stop("stereo term leaf expected");
      },
      *leaf);
  // Walks the chain backwards, so the innermost wrapper is applied first: Lit(1) becomes
  // Mirror(Lit(1)), then Swap(Mirror(Lit(1))). Going forwards would turn the nesting inside out.
  // Each step moves the term built so far into the next wrapper.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    t = std::visit(
        [&](const auto& alt) -> ir::StereoTerm {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, Swap>)
            return ir::StereoTerm::swap(std::move(t));
          else if constexpr (std::is_same_v<A, Mirror>)
            return ir::StereoTerm::mirror(std::move(t));
          else if constexpr (std::is_same_v<A, Apply>)
            return ir::StereoTerm::apply(std::move(t), alt._1);
          else
            stop("stereo term wrapper expected");
        },
        **it);
  }
  return t;
}

// New Python objects for a native term: the leaf first, then each wrapper
// around the object made before it.
TermRef object_of(const ir::StereoTerm& root) {
  // The same walk as in to_native, over native nodes: wrappers from the outside in, then the leaf.
  std::vector<const ir::StereoTerm*> chain;
  const ir::StereoTerm* leaf = &root;
  while (const ir::StereoTerm* c = leaf->child()) {
    chain.push_back(leaf);
    leaf = c;
  }
  // Every node passes through here to become a Python object of its own, which the next wrapper
  // can then hold by reference.
  auto make = [](Value v) { return TermRef{PyConv<Value>::to_py(v)}; };
  TermRef obj = std::visit(
      [&](const auto& n) -> TermRef {
        using N = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<N, ir::StereoTerm::Var>) {
          const ir::CosetVar& var = *n.var;
          return make(Var{var.name, var.admitted ? std::optional(python_set(*var.admitted)) : std::nullopt});
        } else if constexpr (std::is_same_v<N, ir::StereoTerm::Lit>) {
          return make(Lit{n.coset});
        } else if constexpr (std::is_same_v<N, ir::StereoTerm::LitSet>) {
          return make(LitSet{python_set(n.set)});
        } else {
          stop("stereo term leaf expected");
        }
      },
      leaf->node());
  // The wrapper constructors compute the heights afresh, so they also apply the limit in this
  // direction: a native chain higher than ir::max_term_depth ends in RecursionError and not in an
  // object.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    obj = std::visit(
        [&](const auto& n) -> TermRef {
          using N = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<N, ir::StereoTerm::Swap>)
            return make(Swap{std::move(obj)});
          else if constexpr (std::is_same_v<N, ir::StereoTerm::Mirror>)
            return make(Mirror{std::move(obj)});
          else if constexpr (std::is_same_v<N, ir::StereoTerm::Apply>)
            return make(Apply{std::move(obj), n.permutation});
          else
            stop("stereo term wrapper expected");
        },
        (*it)->node());
  }
  return obj;
}

// Gives form::native_hooks the Python-side variant and its conversion to the native term.
struct Trait {
  using Value = term::Value;
  static ir::StereoTerm to_native(const Value& v) { return term::to_native(v); }
};
constexpr ClassDef kSpec{.name = "StereoTerm",
                         .doc =
                             "Stereo coset transformation term: a literal/set coset, a variable, or a\n"
                             "swap/mirror/permutation applied to a sub-term.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol};
using Classes = union_classes<Value, kSpec, &stereo_term_class>;
}  // namespace term

// constinit makes the compiler insist on constant initialisation, so the definition is ready
// before any dynamic initialiser in another source file could refer to it.
constinit ClassDef stereo_term_class = term::Classes::base_def();

// ---------------------------------------------------------------- StereoCoset

namespace coset {
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
using stereo::Lit;
using stereo::LitSet;
// Holds the term object itself and adds no level of its own, so a term already at the height limit
// can still be put in a coset.
struct Term {
  TermRef _0;
  VESK_TUPLE_RECORD(Term, _0)
  friend bool operator==(const Term&, const Term&) = default;
};
using Value = std::variant<Undetermined, Lit, LitSet, Term>;
ClassDef& py_class(std::type_identity<Value>) { return stereo_coset_class; }

// The three plain alternatives map directly. The last branch stands for Term and reads the held
// object as a term::Value before converting its whole chain.
ir::StereoCoset to_native(const Value& v) {
  return std::visit(
      [](const auto& alt) -> ir::StereoCoset {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Undetermined>)
          return ir::StereoCoset::undetermined();
        else if constexpr (std::is_same_v<A, Lit>)
          return ir::StereoCoset::lit(alt._0);
        else if constexpr (std::is_same_v<A, LitSet>)
          return ir::StereoCoset::lit_set(native_set(alt._0));
        else
          return ir::StereoCoset::term(term::to_native(value<term::Value>(alt._0.get())));
      },
      v);
}
// Each get_if result is dereferenced without a null test because kind() has just selected that
// alternative, so every case must ask for the type that matches its label. The Term case builds
// new Python objects for the whole chain and can raise, as object_of can.
Value from_native(const ir::StereoCoset& c) {
  switch (c.kind()) {
    case ir::StereoCoset::Kind::Undetermined: return Undetermined{};
    case ir::StereoCoset::Kind::Lit: return Lit{c.get_if<ir::StereoCoset::Lit>()->coset};
    case ir::StereoCoset::Kind::LitSet: return LitSet{python_set(c.get_if<ir::StereoCoset::LitSet>()->set)};
    case ir::StereoCoset::Kind::Term: return Term{term::object_of(c.get_if<ir::StereoCoset::Term>()->term)};
  }
  // Reached only if kind() yields a value outside the four cases; the switch has no default, which
  // lets a compiler warn when an enumerator is added.
  stop("stereo coset of an unknown kind");
}

struct Trait {
  using Value = coset::Value;
  static ir::StereoCoset to_native(const Value& v) { return coset::to_native(v); }
};
constexpr ClassDef kSpec{.name = "StereoCoset",
                         .doc =
                             "Stereo coset: undetermined, a literal coset index, a set of indices, or a\n"
                             "transformation term.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol};
using Classes = union_classes<Value, kSpec, &stereo_coset_class>;
}  // namespace coset

constinit ClassDef stereo_coset_class = coset::Classes::base_def();

// ---------------------------------------------------------------- services

ir::StereoCoset coset_to_native(PyObject* obj) {
  // The signature admits any Python object, so the class is tested before value<> reads the
  // object's contents as a coset::Value.
  instance_of(obj, stereo_coset_class);
  return coset::to_native(value<coset::Value>(obj));
}
// Goes through the variant, so the Python object gets the class of whichever alternative
// from_native chose.
Ref coset_object(const ir::StereoCoset& c) { return PyConv<coset::Value>::to_py(coset::from_native(c)); }

}  // namespace vesk::py::stereo
