// The stereo-atom and stereo-bond constraint forms and keys (one family
// template, instantiated for each twin), their list builders and snapshot
// iterators.

#include <type_traits>
#include <utility>
#include <vector>

#include "constraints/classes.hpp"
#include "constraints/convert.hpp"
#include "constraints/family_binding.hpp"
#include "constraints/payloads.hpp"
#include "stereo_constraints/classes.hpp"
#include "stereo_constraints/convert.hpp"
#include "vesk/ir/constraints/stereo.hpp"

namespace vesk::py::constraints {

// Used as names for overload selection and left undefined, like the tags in payloads.hpp. They are
// declared here because the stereo families are what uses these four payloads.
struct LigandSymmetryFormTag;
struct FluxionalityFormTag;
struct TopicityFormTag;
struct StereogenicityFormTag;
ClassDef& py_class(std::type_identity<LigandSymmetryFormTag>) { return stereo_constraints::ligand_symmetry_form_class; }
ClassDef& py_class(std::type_identity<FluxionalityFormTag>) { return stereo_constraints::fluxionality_form_class; }
ClassDef& py_class(std::type_identity<TopicityFormTag>) { return stereo_constraints::topicity_form_class; }
ClassDef& py_class(std::type_identity<StereogenicityFormTag>) { return stereo_constraints::stereogenicity_form_class; }

namespace stereo_family {

// The pair of a TopicityForm object, lower position first whatever it holds.
ir::TopicityForm topicity_to_native(PyObject* o) {
  // The pair is also the sub-key of a Topicity constraint. Without a fixed order, the same two
  // ligands given as (3, 1) and as (1, 3) would make two different keys. Here both come out as (1,
  // 3), and the other fields of the form are left as they were. TopicityPayload therefore names
  // this function, where the other three payloads name the stereo_constraints conversion directly.
  ir::TopicityForm f = stereo_constraints::topicity_form_to_native(o);
  f.pair = ir::StereoLigandPair::of(f.pair.first.value, f.pair.second.value);
  return f;
}

using LigandSymmetryPayload =
    Payload<LigandSymmetryFormTag, ir::LigandSymmetryForm, &stereo_constraints::ligand_symmetry_form_to_native,
            &stereo_constraints::ligand_symmetry_form_object>;
using FluxionalityPayload =
    Payload<FluxionalityFormTag, ir::FluxionalityForm, &stereo_constraints::fluxionality_form_to_native,
            &stereo_constraints::fluxionality_form_object>;
using TopicityPayload =
    Payload<TopicityFormTag, ir::TopicityForm, &topicity_to_native, &stereo_constraints::topicity_form_object>;
using StereogenicityPayload =
    Payload<StereogenicityFormTag, ir::StereogenicityForm, &stereo_constraints::stereogenicity_form_to_native,
            &stereo_constraints::stereogenicity_form_object>;

// Tag selects the native family F and key K, and the two pointers name the class storage, so
// everything that differs between atom and bond comes in through these arguments. Forms and Keys
// list the four kinds in the same order; a new kind needs a line in both. The last argument of
// NodeKeyAlt is the type of the sub-key: oriented permutation, plain permutation or ligand pair.
// Stereogenicity passes void, so its key is the bare kind and two stereogenicity constraints have
// equal keys.
template <class Tag, ClassDef* FormStorage, ClassDef* KeyStorage>
struct Twin {
  using F = ir::StereoConstraintFamily<Tag>;
  using K = ir::StereoConstraintKey<Tag>;
  using Forms = FormKinds<ir::ConstraintForm<F>,                                                          //
                          FormKind<"LigandSymmetry", LigandSymmetryPayload, typename F::LigandSymmetry>,  //
                          FormKind<"Fluxionality", FluxionalityPayload, typename F::Fluxionality>,        //
                          FormKind<"Topicity", TopicityPayload, typename F::Topicity>,                    //
                          FormKind<"Stereogenicity", StereogenicityPayload, typename F::Stereogenicity>>;
  using Keys = KeyKinds<K,                                                                                        //
                        NodeKeyAlt<"LigandSymmetry", typename K::LigandSymmetry, ir::OrientedLigandPermutation>,  //
                        NodeKeyAlt<"Fluxionality", typename K::Fluxionality, ir::LigandPermutation>,              //
                        NodeKeyAlt<"Topicity", typename K::Topicity, ir::StereoLigandPair>,                       //
                        NodeKeyAlt<"Stereogenicity", typename K::Stereogenicity, void>>;
  using Classes = FamilyClasses<Forms, Keys, FormStorage, KeyStorage>;
};

using Atom = Twin<ir::StereoAtomTag, &stereo_atom_constraint_form_class, &stereo_atom_constraint_key_class>;
using Bond = Twin<ir::StereoBondTag, &stereo_bond_constraint_form_class, &stereo_bond_constraint_key_class>;

// One text serves both twins, which is why it speaks of an atom / bond. It is a constexpr pointer
// so that the constexpr specs below can take it.
constexpr const char* kFormDoc =
    "A stereo constraint: a ligand-symmetry, fluxionality, topicity, or stereogenicity\n"
    "predicate on a stereo atom / bond.";
constexpr const char* kKeyDoc =
    "The key (identity) of a stereo constraint: the sub-keyed oriented/ligand\n"
    "permutation or ligand pair for the per-permutation / per-pair constraints; the\n"
    "bare discriminant for stereogenicity.";
// form_spec and key_spec are called on the twin's own Classes, so a spec is tied to that twin's
// value type and storage. Pairing an Atom spec with a Bond class would mix the two families.
constexpr ClassDef kAtomForm = Atom::Classes::form_spec("StereoAtomConstraintForm", kFormDoc);
constexpr ClassDef kAtomKey = Atom::Classes::key_spec("StereoAtomConstraintKey", kKeyDoc);
constexpr ClassDef kBondForm = Bond::Classes::form_spec("StereoBondConstraintForm", kFormDoc);
constexpr ClassDef kBondKey = Bond::Classes::key_spec("StereoBondConstraintKey", kKeyDoc);

}  // namespace stereo_family

// The four value types are distinct because Tag runs through F and K into Forms and Keys. These
// overloads sit in the enclosing namespace, beside the storage they return, and must name the same
// storage that Twin was given for that value type.
ClassDef& py_class(std::type_identity<stereo_family::Atom::Forms::Value>) { return stereo_atom_constraint_form_class; }
ClassDef& py_class(std::type_identity<stereo_family::Atom::Keys::Value>) { return stereo_atom_constraint_key_class; }
ClassDef& py_class(std::type_identity<stereo_family::Bond::Forms::Value>) { return stereo_bond_constraint_form_class; }
ClassDef& py_class(std::type_identity<stereo_family::Bond::Keys::Value>) { return stereo_bond_constraint_key_class; }

// Twin took the address of this object before this point, from its declaration in the header, so
// the definition can come after the specs. The three arguments must belong together: value type,
// spec and storage of one twin and one role. constinit has the compiler check that the definition
// is filled in without startup code, so the order of static initialization across source files
// does not matter.
constinit ClassDef stereo_atom_constraint_form_class =
    union_classes<stereo_family::Atom::Forms::Value, stereo_family::kAtomForm,
                  &stereo_atom_constraint_form_class>::base_def();
constinit ClassDef stereo_atom_constraint_key_class =
    union_classes<stereo_family::Atom::Keys::Value, stereo_family::kAtomKey,
                  &stereo_atom_constraint_key_class>::base_def();
constinit ClassDef stereo_bond_constraint_form_class =
    union_classes<stereo_family::Bond::Forms::Value, stereo_family::kBondForm,
                  &stereo_bond_constraint_form_class>::base_def();
constinit ClassDef stereo_bond_constraint_key_class =
    union_classes<stereo_family::Bond::Keys::Value, stereo_family::kBondKey,
                  &stereo_bond_constraint_key_class>::base_def();

namespace {
// The iterator classes are internal to this file, and other code gets at them through the iterator
// functions below. There are three for each twin: over forms, over keys, and over items. Their
// names have to follow the pattern `stereo_atom_constraint_key_iter_class`, because the macro
// pastes them together, and they must be declared before the macro is used.
constinit ClassDef stereo_atom_constraint_iter_class = snapshot_iterator_class("StereoAtomConstraintIter");
constinit ClassDef stereo_atom_constraint_key_iter_class = snapshot_iterator_class("StereoAtomConstraintKeyIter");
constinit ClassDef stereo_atom_constraint_items_iter_class = snapshot_iterator_class("StereoAtomConstraintItemsIter");
constinit ClassDef stereo_bond_constraint_iter_class = snapshot_iterator_class("StereoBondConstraintIter");
constinit ClassDef stereo_bond_constraint_key_iter_class = snapshot_iterator_class("StereoBondConstraintKeyIter");
constinit ClassDef stereo_bond_constraint_items_iter_class = snapshot_iterator_class("StereoBondConstraintItemsIter");
}  // namespace

// Inside the macro, `Twin` is the third parameter and not the template of that name: with `Atom`,
// `stereo_family::Twin::Classes` becomes `stereo_family::Atom::Classes`. The conversions forward
// to that alias. The iterator functions pass the span to keys_of, forms_of or items_of and give
// the result to the iterator class of the same kind, so the class and the helper must be changed
// together. The span is read during the call, and the iterator then works on its snapshot.
#define VESK_STEREO_TWIN(family, Family, Twin)                                                                         \
  ir::Family##ConstraintForm family##_constraint_to_native(PyObject* obj) {                                            \
    return stereo_family::Twin::Classes::form_to_native(obj);                                                          \
  }                                                                                                                    \
  Ref family##_constraint_object(const ir::Family##ConstraintForm& f) {                                                \
    return stereo_family::Twin::Classes::form_object(f);                                                               \
  }                                                                                                                    \
  ir::Family##ConstraintKey family##_constraint_key_to_native(PyObject* obj) {                                         \
    return stereo_family::Twin::Classes::key_to_native(obj);                                                           \
  }                                                                                                                    \
  Ref family##_constraint_key_object(const ir::Family##ConstraintKey& k) {                                             \
    return stereo_family::Twin::Classes::key_object(k);                                                                \
  }                                                                                                                    \
  Ref family##_constraint_key_iter(std::span<const ir::Family##ConstraintForm> entries) {                              \
    return make_snapshot_iterator(family##_constraint_key_iter_class, stereo_family::Twin::Classes::keys_of(entries)); \
  }                                                                                                                    \
  Ref family##_constraint_iter(std::span<const ir::Family##ConstraintForm> entries) {                                  \
    return make_snapshot_iterator(family##_constraint_iter_class, stereo_family::Twin::Classes::forms_of(entries));    \
  }                                                                                                                    \
  Ref family##_constraint_items_iter(std::span<const ir::Family##ConstraintForm> entries) {                            \
    return make_snapshot_iterator(family##_constraint_items_iter_class,                                                \
                                  stereo_family::Twin::Classes::items_of(entries));                                    \
  }

// An expansion defines seven functions: two conversions for forms, two for keys and three iterator
// builders. The first argument must match the prefix of the classes above, the second the ir type
// names, and the third the Twin alias. Swapping just the alias would pair atom types with bond
// classes.
VESK_STEREO_TWIN(stereo_atom, StereoAtom, Atom)
VESK_STEREO_TWIN(stereo_bond, StereoBond, Bond)
#undef VESK_STEREO_TWIN

}  // namespace vesk::py::constraints
