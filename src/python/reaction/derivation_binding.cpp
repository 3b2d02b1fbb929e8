// ReactionDerivation: one firing of a reaction (host, product and the
// host-to-product correspondence) as an immutable value; every read hands out
// a new object.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "molecule/classes.hpp"
#include "reaction/classes.hpp"
#include "reaction/convert.hpp"
#include "vesk/ir/span/derivation.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
// Declared in `vesk::ir` so that argument-dependent lookup on
// `std::type_identity<ReactionDerivation>` finds it through the template argument's namespace.
py::ClassDef& py_class(std::type_identity<ReactionDerivation>) { return py::reaction::reaction_derivation_class; }
}  // namespace vesk::ir

namespace vesk::py::reaction {
namespace {

using Derivation = ir::ReactionDerivation;

// Returning by value copies the member, so changing the molecule Python receives leaves the
// derivation as it was.
ir::Molecule lhs_get(const Derivation& d) { return d.lhs; }
ir::Molecule rhs_get(const Derivation& d) { return d.rhs; }
ir::MoleculeCorrespondence comap_get(const Derivation& d) { return d.comap; }

// Rewrites the typed atom ids as plain 64-bit integers, the form `Reaction.from_sides` accepts.
// With side counts 3 and 2, pairs (0,1) and (2,0) keep their numbers, and left atom 1 stays
// unmatched.
graph::Correspondence<std::uint64_t> atom_correspondence_get(const Derivation& d) {
  const auto& atoms = d.comap.atoms;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  pairs.reserve(atoms.len());
  for (const auto& [l, r] : atoms.matched_pairs()) pairs.emplace_back(l.value, r.value);
  // Both side counts go along because the pairs alone cannot show how many atoms are unmatched.
  auto wide = graph::Correspondence<std::uint64_t>::new_(std::move(pairs), atoms.left_count(), atoms.right_count());
  // The pairs come from an existing correspondence and only their integer type changed, so a
  // failure here is a broken invariant rather than bad user input. It must precede the dereference
  // below.
  check(wide.has_value(), "a derivation's atom correspondence is a valid correspondence");
  return std::move(*wide);
}

Derivation reverse(const Derivation& self) { return ir::reverse(self); }
// Whether `next` really follows this derivation is not tested here; a mismatch shows up later, as
// the ValueError of `to_reaction`.
Derivation chain(const Derivation& self, Derivation next) { return ir::chain(self, next); }

// A chain of derivations that do not follow each other has a correspondence
// that does not describe its two molecules: no rule can be read off it.
Ref to_reaction(const Derivation& self) {
  std::optional<ir::Reaction> r = ir::to_reaction(self);
  if (!r)
    builtin_exception(PyExc_ValueError,
                      "derivation correspondence does not describe its two molecules; no reaction can be recovered")
        .raise();
  // The rule gets its own new Molecule and Deltas objects, so editing the reaction cannot reach
  // back into this derivation.
  return reaction_object(std::move(*r));
}

// Wraps each part in a temporary Python object and joins their own reprs, so the text follows
// whatever those classes print.
Ref derivation_repr(PyObject* self) {
  const Derivation& d = value<Derivation>(self);
  Ref lhs = make_instance(molecule::molecule_class, d.lhs);
  Ref rhs = make_instance(molecule::molecule_class, d.rhs);
  Ref comap = PyConv<ir::MoleculeCorrespondence>::to_py(d.comap);
  std::string out = "ReactionDerivation(lhs=";
  // `Ref::check` catches a failed repr before its text is read, and the temporary string lives
  // until the append has copied it.
  out += to_str(Ref::check(PyObject_Repr(lhs.get())).get());
  out += ", rhs=";
  out += to_str(Ref::check(PyObject_Repr(rhs.get())).get());
  out += ", comap=";
  out += to_str(Ref::check(PyObject_Repr(comap.get())).get());
  out += ')';
  return to_py_str(out);
}

constexpr MethodEntry kMethods[] = {
    def<"reverse($self)", "Return the reverse derivation with swapped sides and inverted correspondence.", &reverse>(),
    def<"chain($self, next)", "Chain this derivation onto a compatible following derivation.", &chain>(),
    def<"to_reaction($self)", "Recover the reaction rule represented by this concrete firing.", &to_reaction>(),
};
constexpr PropertyDef kProperties[] = {
    prop<"lhs", "The molecule matched by the reaction, as a fresh snapshot.", &lhs_get>(),
    prop<"rhs", "The molecule produced by the reaction, as a fresh snapshot.", &rhs_get>(),
    prop<"comap", "The correspondence between the two molecule sides, as a fresh snapshot.", &comap_get>(),
    prop<"atom_correspondence", "The atom-level correspondence, as a fresh snapshot.", &atom_correspondence_get>(),
};
constexpr MethodTable kTable{kMethods, kProperties};
constexpr const MethodTable* kTables[] = {&kTable};

}  // namespace

// Without a constructor function or setters, the value is fixed once native code has made it, so
// unlike Reaction it carries no borrow flag.
constinit ClassDef reaction_derivation_class =
    class_def<"ReactionDerivation", "One owned firing of a reaction, exposed as an immutable result value.">(ClassDef{
        .value = value_hooks<ir::ReactionDerivation>(),
        .compare = Compare::EqDirect,
        .tables = kTables,
        .repr = &derivation_repr,
    });

}  // namespace vesk::py::reaction
