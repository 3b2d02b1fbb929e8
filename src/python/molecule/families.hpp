#pragma once
// The entity families as the binding's family classes read them, from the
// one family table (ir::Family<K>): what family_classes needs of a family
// held by a Molecule object (EntityFamily), what keyed_classes needs of its
// constraint set (EntityConstraints), the names of its classes, and the links
// from its entity classes to its constraint classes (ConstraintLinks). A
// family's binding derives from them and adds only its own: its fields,
// members and docstrings, and a write of its own where a write is checked
// (molecule/entity_classes.hpp, molecule/constraint_classes.hpp).
//
//   struct AtomBinding : EntityFamily<ir::EntityKind::Atom> {
//     static constexpr const char* item_name = "atom";
//     using Fields = ...;  ...docstrings...
//   };
//   using Atoms = EntityClasses<AtomBinding>;   // Atoms::Views is family_classes<...>

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::molecule {

namespace families_detail {
// The words the names below join to a family's stem or display words.
inline constexpr std::string_view kIdOutOfRange = " id out of range";
inline constexpr std::string_view kForm = "Form";
inline constexpr std::string_view kUpdate = "Update";
inline constexpr std::string_view kConstraintsForm = "ConstraintsForm";
inline constexpr std::string_view kConstraintsView = "ConstraintsView";
inline constexpr std::string_view kConstraintsLike = "ConstraintsLike";
inline constexpr std::string_view kConstraintsUpdate = "ConstraintsUpdate";
inline constexpr std::string_view kRingSizeCounts = "RingSizeCounts";
inline constexpr std::string_view kRingSizeIter = "RingSizeIter";
inline constexpr std::string_view kConstraintIter = "ConstraintIter";
inline constexpr std::string_view kConstraintKeyIter = "ConstraintKeyIter";
inline constexpr std::string_view kConstraintItemsIter = "ConstraintItemsIter";
inline constexpr std::string_view kConstraintsFormEntries = "ConstraintsForm(entries)";
inline constexpr std::string_view kNoDictValue = " constraint without a dict value";
}  // namespace families_detail

// The names of a family's classes and argument unions, from its type-name
// stem: "BondForm", "BondUpdate", "BondConstraintsForm",
// "BondConstraintsView", "BondConstraintsLike", "BondConstraintsUpdate",
// "BondRingSizeCounts", and the iterators "BondRingSizeIter",
// "BondConstraintIter", "BondConstraintKeyIter", "BondConstraintItemsIter".
template <ir::EntityKind K>
struct FamilyNames {
  static constexpr auto form = joined_text<ir::Family<K>::name, families_detail::kForm>();
  static constexpr auto update = joined_text<ir::Family<K>::name, families_detail::kUpdate>();
  static constexpr auto constraints_form = joined_text<ir::Family<K>::name, families_detail::kConstraintsForm>();
  static constexpr auto constraints_view = joined_text<ir::Family<K>::name, families_detail::kConstraintsView>();
  static constexpr auto constraints_like = joined_text<ir::Family<K>::name, families_detail::kConstraintsLike>();
  static constexpr auto constraints_update = joined_text<ir::Family<K>::name, families_detail::kConstraintsUpdate>();
  static constexpr auto ring_size_counts = joined_text<ir::Family<K>::name, families_detail::kRingSizeCounts>();
  static constexpr auto ring_size_iter = joined_text<ir::Family<K>::name, families_detail::kRingSizeIter>();
  static constexpr auto constraint_iter = joined_text<ir::Family<K>::name, families_detail::kConstraintIter>();
  static constexpr auto constraint_key_iter = joined_text<ir::Family<K>::name, families_detail::kConstraintKeyIter>();
  static constexpr auto constraint_items_iter =
      joined_text<ir::Family<K>::name, families_detail::kConstraintItemsIter>();
};

template <ir::EntityKind K>
struct EntityFamily {
  static constexpr ir::EntityKind kind = K;
  using Fam = ir::Family<K>;
  using Names = FamilyNames<K>;
  // The class-name stem ("DativeBond": DativeBondView, DativeBondViews …) and
  // the IndexError of a bad id ("dative bond id out of range").
  static constexpr auto name = joined_text<Fam::name>();
  static constexpr auto id_text = joined_text<Fam::display, families_detail::kIdOutOfRange>();
  static constexpr const char* id_message = id_text.c_str();
  using Owner = ir::Molecule;
  using Id = typename Fam::Id;
  using Form = typename Fam::Form;
  static std::size_t count(const ir::Molecule& m) { return Fam::count(m); }
  static const Form& form(const ir::Molecule& m, Id id) { return Fam::form(m, id); }
  template <class Fn>
  static void write(ir::Molecule& m, Id id, Fn& fn) {
    Fam::write(m, id, fn);
  }
};

// What keyed_classes needs of the constraint set a family's forms hold, from
// the family table: the set, the names of its classes and argument unions,
// and its reads and writes in a molecule's entity or a standalone form. A
// family's constraint binding derives from it and adds its own classes,
// listings and payload objects (and a write of its own where a write is
// checked).
template <ir::EntityKind K>
struct EntityConstraints {
  using Fam = ir::Family<K>;
  using Names = FamilyNames<K>;
  using Owner = ir::Molecule;
  using Form = typename Fam::Form;
  using Id = typename Fam::Id;
  using Set = std::remove_cvref_t<decltype(std::declval<Form&>().constraints)>;
  static constexpr const char* id_message = EntityFamily<K>::id_message;
  static constexpr const char* container_name = Names::constraints_form.c_str();
  static constexpr const char* view_name = Names::constraints_view.c_str();
  static constexpr const char* proxy_name = Names::ring_size_counts.c_str();
  static constexpr auto like_name = Names::constraints_like;
  static constexpr auto update_name = Names::constraints_update;
  static std::size_t count(const ir::Molecule& m) { return Fam::count(m); }
  static const Set& entity_set(const ir::Molecule& m, Id id) { return Fam::form(m, id).constraints; }
  template <class Fn>
  static void entity_set_mut(ir::Molecule& m, Id id, Fn& f) {
    Fam::write(m, id, [&](Form& form) { f(form.constraints); });
  }
  static const Set& form_set(const Form& f) { return f.constraints; }
  static Set& form_set(Form& f) { return f.constraints; }
};

// What a family's entity classes use of its constraint classes: defined with
// the constraint classes (molecule/constraint_classes.hpp), in the family's
// constraints source by `template struct ConstraintLinks<K>;`.
template <ir::EntityKind K>
struct ConstraintLinks {
  using Set = typename EntityConstraints<K>::Set;
  using Id = typename ir::Family<K>::Id;
  // The entries a whole-set argument (a container or a view of the family)
  // holds now; the union TypeError for anything else, the view's IndexError
  // for an entity that is gone.
  static Set like(PyObject* obj);
  // A new live view on the constraints of a form object, or of entity `id`
  // of a molecule object (the id is checked at each access, not here).
  static Ref view_of_form(PyObject* form);
  static Ref view_of_entity(PyObject* molecule, Id id);
  // The constraints as a form's `asdict` holds them: a dict with one
  // snake_case key per entry, in key order (for the stereo families, whose
  // constraints are no dict, the list of the entries).
  static Ref form_value(const Set& set);
};

}  // namespace vesk::py::molecule
