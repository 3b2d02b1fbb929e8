// StereoAtomViews, StereoAtomView, StereoAtomViewIter and their stereo-bond
// twins: the live handles on the stereo entities of a Molecule object
// (Molecule.stereo_atoms, Molecule.stereo_bonds), the stereo instances of
// family_classes. Every write is checked against the entity's ligand frame
// before it is stored.

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "molecule/classes.hpp"
#include "stereo/convert.hpp"
#include "stereo_entity/classes.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/family_binding.hpp"

namespace vesk::py::stereo_entity {
namespace {

// StereoBinding takes its tables from Members, and Members reaches family_classes through
// StereoBinding, so one of the two has to be declared ahead. The table initializers are only
// instantiated when used, by which time Members is complete.
template <class Tag>
struct Members;

// The policy that family_classes is instantiated with for one twin: it adds the checked write, the
// extra tables and the class storage to what Twin supplies.
template <class Tag>
struct StereoBinding : Twin<Tag> {
  using W = Twin<Tag>;
  using Id = typename W::Id;
  static constexpr const char* item_name = "value";
  // Every member of a view is the family's own (below), in their order.
  using Fields = std::tuple<>;
  // `fn` edits a candidate copy that is discarded if the check fails, so it should change nothing
  // but the form it is given.
  template <class Fn>
  static void write(ir::Molecule& m, Id id, Fn& fn) {
    write_checked<Tag>(m, id, fn);
  }
  static constexpr MethodTable view_extra{Members<Tag>::view_methods, Members<Tag>::view_properties};
  static constexpr MethodTable views_extra{Members<Tag>::views_methods};
  static constexpr const char* view_doc = nullptr;
  static constexpr const char* views_doc = nullptr;
  // Points at the ClassDef objects defined at the end of this file; an address is a constant
  // expression even before the object's definition.
  static constexpr ClassDef* view_storage =
      std::is_same_v<Tag, ir::StereoAtomTag> ? &stereo_atom_view_class : &stereo_bond_view_class;
  static constexpr ClassDef* views_storage =
      std::is_same_v<Tag, ir::StereoAtomTag> ? &stereo_atom_views_class : &stereo_bond_views_class;
};

// Converts through StereoConfigurationLike, so the setter accepts every input that type accepts,
// and keeps just the resulting form.
ir::StereoConfigurationForm configuration_from_py(PyObject* o) {
  return PyConv<stereo::StereoConfigurationLike>::from_py(o).value;
}

template <class Tag>
struct Members {
  using W = Twin<Tag>;
  using F = StereoBinding<Tag>;
  using S = family_classes<F>;
  using Id = typename W::Id;
  using SiteId = typename W::SiteId;
  using Form = typename W::Form;
  using Links = molecule::ConstraintLinks<W::kind>;
  using ConfigurationField = MemberField<"configuration", &Form::configuration, &configuration_from_py,
                                         &stereo::configuration_object, "The stereo configuration (geometry + coset).">;

  // fn(view) of a view's stereo entity (the native view: site, ligands,
  // form) under the molecule's shared borrow, the id checked first; fn
  // returns native copies, turned into objects by the caller.
  template <class Fn>
  static auto read_view(PyObject* self, Fn&& fn) {
    // A view's value carries an owner and an id rather than entity data, so each read goes back to
    // the molecule.
    const auto& v = value<typename S::ViewValue>(self);
    PyObject* owner = S::owner_of(v.owner);
    // Python objects are built after this returns, because creating them can run the garbage
    // collector, and with it arbitrary code that would meet the held borrow.
    return detail::read_shared(owner, [&] {
      const ir::Molecule& m = value<ir::Molecule>(owner);
      // The id is compared with the present count before it is used as an index: with a count of
      // 3, ids 0 to 2 pass and 3 raises.
      if (v.id.index() >= W::count(m)) raise_id_out_of_range(W::id_message, std::to_string(v.id.value), W::count(m));
      // The `auto` return type strips a reference but not a pointer or span, so `fn` must not
      // return one into the molecule: it would outlive the borrow.
      return fn(W::Fam::view(m, v.id));
    });
  }

  static Ref site_id(PyObject* self) {
    return PyConv<SiteId>::to_py(read_view(self, [](const auto& v) { return v.site; }));
  }
  static Ref ligands(PyObject* self) {
    return PyConv<std::vector<graph::StereoLigand>>::to_py(
        read_view(self, [](const auto& v) { return v.ligand_frame(); }));
  }
  // The kind and coset of a kinded configuration; None for an undetermined
  // one, as StereoConfigurationForm.kind and .coset read.
  static Ref kind(PyObject* self) {
    // as_kinded gives a pointer into the stored form, or null when undetermined, so the kind is
    // copied into an optional before the borrow ends.
    auto k = read_view(self, [](const auto& v) -> std::optional<ir::StereoKind> {
      if (const auto* kinded = v.form->configuration.as_kinded()) return kinded->kind;
      return std::nullopt;
    });
    return k ? PyConv<ir::StereoKind::Value>::to_py(k->value()) : none();
  }
  static Ref coset(PyObject* self) {
    auto c = read_view(self, [](const auto& v) -> std::optional<ir::StereoCoset> {
      if (const auto* kinded = v.form->configuration.as_kinded()) return kinded->coset;
      return std::nullopt;
    });
    return c ? stereo::coset_object(*c) : none();
  }
  static Ref configuration_get(PyObject* self) { return S::template view_get<ConfigurationField>(self); }
  static void configuration_set(PyObject* self, PyObject* v) { S::template view_set<ConfigurationField>(self, v); }
  // Passes on the owner and id instead of a copy of the set; unlike read_view, nothing here checks
  // the id against the count.
  static Ref constraints_get(PyObject* self) {
    const auto& v = value<typename S::ViewValue>(self);
    return Links::view_of_entity(S::owner_of(v.owner), v.id);
  }
  // The value is read into an owned set before the molecule is borrowed, so
  // a constraints view of this very entity may be its source.
  static void constraints_set(PyObject* self, PyObject* v) {
    typename W::Set snapshot = with_note("value", [&] { return Links::like(v); });
    // The lambda moves out of `snapshot`, so it is good for one call; write_checked applies a
    // change once, to the candidate.
    S::write_entity(self, [&](Form& f) { f.constraints = std::move(snapshot); });
  }
  // The whole form is copied in one read, so the configuration and the constraints in the dict
  // belong to the same state of the entity.
  static Ref asdict(PyObject* self) {
    return form_dict<Tag>(S::read_entity(self, [](const Form& f) { return f; }));
  }

  // Lookups by site: None for a site the molecule lacks.
  static Ref at(PyObject* self, SiteId site) {
    PyObject* owner = S::owner_of(value<typename S::ViewsValue>(self).owner);
    const std::optional<Id> id = detail::read_shared(owner, [&]() -> std::optional<Id> {
      const ir::Molecule& m = value<ir::Molecule>(owner);
      // Tests the site before the lookup, so at_id only receives existing sites. A missing site
      // and a site without a stereo entity both end as `None`. If the only stereo atom sits on
      // atom 7, at(7) finds it at position 0, while at(0) gives `None`.
      if (!W::has_site(m, site)) return std::nullopt;
      return W::at_id(m, site);
    });
    return id ? S::make_view(owner, *id) : none();
  }
  // `ligands` arrives as an owned vector, converted before the borrow starts, and outlives the
  // span that of_id takes over it.
  static Ref of(PyObject* self, SiteId site, std::vector<graph::StereoLigand> ligands) {
    PyObject* owner = S::owner_of(value<typename S::ViewsValue>(self).owner);
    const std::optional<Id> id = detail::read_shared(owner, [&]() -> std::optional<Id> {
      const ir::Molecule& m = value<ir::Molecule>(owner);
      if (!W::has_site(m, site)) return std::nullopt;
      return W::of_id(m, site, ligands);
    });
    return id ? S::make_view(owner, *id) : none();
  }

  // Entries without a setter are read-only. Kind and coset are among them: they change together by
  // assigning `configuration`, so the pair is checked as a whole against the ligand frame.
  static constexpr PropertyDef view_properties[] = {
      {"site_id", "The site atom/bond index this stereo entity sits on (read-only topology).", &site_id},
      {"ligands", "The ligands in frame order (read-only topology).", &ligands},
      {"kind", "The coordination-geometry kind (from the configuration).", &kind},
      {"coset", "The coset (from the configuration).", &coset},
      {"configuration", "The stereo configuration (geometry + coset).", &configuration_get, &configuration_set},
      {"constraints", "", &constraints_get, &constraints_set},
  };
  static constexpr MethodEntry view_methods[] = {
      def<"asdict($self)",
          "The fields as a dict: `configuration` plus a `constraints` list of the entries —\n"
          "the same as the form's `asdict`, read through the view.",
          &asdict>(),
  };
  static constexpr MethodEntry views_methods[] = {
      def<"at($self, site)",
          "The stereo entity on the site with id `site`, or `None`. Keyed by site id, not by\n"
          "position: `views[i]` indexes by position.",
          &at>(),
      def<"of($self, site, ligands)",
          "The stereo entity on `site` with exactly `ligands` (order-independent), or `None`.", &of>(),
  };
};

using StereoAtoms = family_classes<StereoBinding<ir::StereoAtomTag>>;
using StereoBonds = family_classes<StereoBinding<ir::StereoBondTag>>;

Ref molecule_stereo_atoms(PyObject* self) { return StereoAtoms::make_views(self); }
Ref molecule_stereo_bonds(PyObject* self) { return StereoBonds::make_views(self); }

// Neither property has a setter, so the collections cannot be replaced on a molecule; edits go
// through the views they return.
constexpr PropertyDef kMoleculeProperties[] = {
    {"stereo_atoms", "The stereo atoms, indexed by integer position.", &molecule_stereo_atoms},
    {"stereo_bonds", "The stereo bonds, indexed by integer position.", &molecule_stereo_bonds},
};

}  // namespace

// constinit forces compile-time initialization, so code in other translation units can use these
// definitions during static initialization whatever the order.
constinit ClassDef stereo_atom_view_class = StereoAtoms::view_def();
constinit ClassDef stereo_bond_view_class = StereoBonds::view_def();
constinit ClassDef stereo_atom_views_class = StereoAtoms::views_def();
constinit ClassDef stereo_bond_views_class = StereoBonds::views_def();

// The empty first list is the methods: this table contributes properties alone.
constinit const MethodTable molecule_stereo_table{{}, kMoleculeProperties};

}  // namespace vesk::py::stereo_entity
