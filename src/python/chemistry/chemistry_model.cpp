// The stereo part of a chemistry model (per-kind settings and the para-stereo
// flag) and the chemistry model that bundles the four parts.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chemistry/classes.hpp"
#include "chemistry/props.hpp"
#include "chemistry/repr.hpp"
#include "stereo/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chemistry {
// Presents the stereo settings and the complete chemistry model to Python. A stereo model arrives
// as a dict from kind to settings, is stored natively as one slot per kind, and is turned back
// into a dict when read. The chemistry model joins connectivity, valence, aromaticity and stereo
// values, and its repr passes each part to that part's own writer. Since the slots are found by
// the numeric value of the kind, the maker, the getter and the writer all rely on the same
// numbering.
py::ClassDef& py_class(std::type_identity<StereoKindModel>) { return py::chemistry::stereo_kind_model_class; }
py::ClassDef& py_class(std::type_identity<StereoModel>) { return py::chemistry::stereo_model_class; }
py::ClassDef& py_class(std::type_identity<ChemistryModel>) { return py::chemistry::chemistry_model_class; }
}  // namespace vesk::chemistry

namespace vesk::py::chemistry {

namespace vc = vesk::chemistry;
using Kind = ir::StereoKind::Value;

namespace {

// ---------------------------------------------------------------- StereoKindModel

using SKM = vc::StereoKindModel;

SKM make_kind_model(vc::ElementScope scope, bool fluxionality) { return SKM{std::move(scope), fluxionality}; }
vc::ElementScope kind_model_scope(const SKM& m) { return m.scope; }
bool kind_model_fluxionality(const SKM& m) { return m.fluxionality; }

// Used for the class's own repr and also for each value in the dict text of write_stereo_model, so
// both show the settings alike.
void write_kind_model(std::string& out, const SKM& m) {
  static constexpr ReprField<SKM> kFields[] = {
      {"scope", [](std::string& o, const SKM& v) { write_scope(o, v.scope); }},
      {"fluxionality", [](std::string& o, const SKM& v) { write_bool(o, v.fluxionality); }},
  };
  out += record_repr_text<SKM>("StereoKindModel", m, kFields);
}

Ref kind_model_repr(PyObject* self) {
  std::string out;
  write_kind_model(out, value<SKM>(self));
  return to_py_str(out);
}

constexpr PropertyDef kKindModelProperties[] = {
    bare_prop<"scope", &kind_model_scope>(),
    bare_prop<"fluxionality", &kind_model_fluxionality>(),
};
constexpr MethodTable kKindModelTable{{}, kKindModelProperties};
constexpr const MethodTable* kKindModelTables[] = {&kKindModelTable};

}  // namespace

constinit ClassDef stereo_kind_model_class =
    class_def<"StereoKindModel(*, scope, fluxionality)", "Per-kind element eligibility and fluxionality settings.",
              &make_kind_model>(ClassDef{
        .value = value_hooks<SKM>(),
        .compare = Compare::EqDirect,
        .tables = kKindModelTables,
        .repr = &kind_model_repr,
    });

// ---------------------------------------------------------------- StereoModel

namespace {

using SM = vc::StereoModel;

// The per-kind settings of a dict argument, in the dict's order.
struct KindModels {
  // Filled by the dict conversion below and emptied by make_stereo_model, which moves the settings
  // into their slots.
  std::vector<std::pair<Kind, SKM>> items;
};

}  // namespace
}  // namespace vesk::py::chemistry

namespace vesk::py {
template <>
struct PyConv<chemistry::KindModels> {
  static chemistry::KindModels from_py(PyObject* o) {
    // PyDict_Check also accepts subclasses of dict. Other mapping types are refused, which
    // PyDict_Next requires, as it works on real dicts only.
    if (!PyDict_Check(o)) raise_wrong_class(o, "dict");
    chemistry::KindModels out;
    PyObject* key = nullptr;
    PyObject* val = nullptr;
    // This is the private cursor of PyDict_Next. It must start at 0 and is not an index into the
    // items.
    Py_ssize_t pos = 0;
    // The items are copied out first: converting them runs no Python code,
    // but the dict stays untouched while it is walked either way.
    std::vector<std::pair<Ref, Ref>> items;
    while (PyDict_Next(o, &pos, &key, &val)) items.emplace_back(Ref::borrow(key), Ref::borrow(val));
    // Conversion starts only once the walk is over. The first key or value that fails to convert
    // ends it with an exception, so a partly filled result is never returned.
    for (auto& [k, v] : items)
      out.items.emplace_back(PyConv<chemistry::Kind>::from_py(k.get()),
                             PyConv<vesk::chemistry::StereoKindModel>::from_py(v.get()));
    return out;
  }
};
}  // namespace vesk::py

namespace vesk::py::chemistry {
namespace {

SM make_stereo_model(KindModels kind_models, bool para_stereo) {
  SM m;
  // The number of the kind is the slot index, so the dict's order has no effect: settings for
  // kinds 2 and 0 land in slots 2 and 0 whichever came first. Slots of kinds not in the dict stay
  // as the default-constructed model has them.
  for (auto& [kind, model] : kind_models.items) m.kind_models[static_cast<std::size_t>(kind)] = std::move(model);
  m.para_stereo = para_stereo;
  return m;
}
SM stereo_default() { return SM::default_(); }
bool stereo_para(const SM& m) { return m.para_stereo; }

// Builds a new dict for each read, so changing the result in Python does not change the model. The
// keys come in the numeric order of the kinds, which can differ from the order of the dict first
// passed in.
Ref stereo_kind_models(PyObject* self) {
  const SM& m = value<SM>(self);
  Ref dict = Ref::check(PyDict_New());
  for (std::size_t k = 0; k < m.kind_models.size(); ++k) {
    // An empty slot means the kind has no settings. It is left out of the dict and not shown as
    // None, in line with a constructor that takes only real settings as values.
    if (!m.kind_models[k]) continue;
    Ref key = PyConv<Kind>::to_py(static_cast<Kind>(k));
    Ref val = PyConv<SKM>::to_py(*m.kind_models[k]);
    // PyDict_SetItem takes its own references to key and value, so the two Refs can release theirs
    // at the end of the iteration. It reports failure through its status, which must be checked
    // before going on.
    check_status(PyDict_SetItem(dict.get(), key.get(), val.get()));
  }
  return dict;
}

Ref stereo_model_repr(PyObject* self) {
  std::string out;
  write_stereo_model(out, value<SM>(self));
  return to_py_str(out);
}

constexpr MethodEntry kStereoMethods[] = {def<"default()", "", &stereo_default>()};
constexpr PropertyDef kStereoProperties[] = {
    bare_prop<"kind_models", &stereo_kind_models>(),
    bare_prop<"para_stereo", &stereo_para>(),
};
constexpr MethodTable kStereoTable{kStereoMethods, kStereoProperties};
constexpr const MethodTable* kStereoTables[] = {&kStereoTable};

}  // namespace

// Shared by the class's own repr and by that of ChemistryModel, hence its place outside the
// unnamed namespace.
void write_stereo_model(std::string& out, const SM& m) {
  static constexpr ReprField<SM> kFields[] = {
      {"kind_models",
       [](std::string& o, const SM& v) {
         o += '{';
         bool first = true;
         for (std::size_t k = 0; k < v.kind_models.size(); ++k) {
           if (!v.kind_models[k]) continue;
           // A flag is needed because the leading slots may be empty. With only slots 1 and 3
           // filled, the first entry is written at k = 1, where a test for k > 0 would wrongly put
           // a comma after the brace.
           if (!first) o += ", ";
           first = false;
           o += "StereoKind.";
           // Kind{} only selects the enum by its type; its value does not matter. The name is
           // looked up by k, so the name list has to follow the same numbering as the slots.
           o += ir::enum_names(Kind{})[k];
           o += ": ";
           write_kind_model(o, *v.kind_models[k]);
         }
         o += '}';
       }},
      {"para_stereo", [](std::string& o, const SM& v) { write_bool(o, v.para_stereo); }},
  };
  // The last argument recognises the default model by value, so a model built by hand with equal
  // settings counts as the default too.
  out += record_repr_text<SM>("StereoModel", m, kFields, [](const SM& v) { return v == SM::default_(); });
}

constinit ClassDef stereo_model_class =
    class_def<"StereoModel(*, kind_models, para_stereo)", "Stereo perception model with per-kind settings.",
              &make_stereo_model>(ClassDef{
        .value = value_hooks<SM>(),
        .compare = Compare::EqDirect,
        .tables = kStereoTables,
        .repr = &stereo_model_repr,
    });

// ---------------------------------------------------------------- ChemistryModel

namespace {

using ChM = vc::ChemistryModel;

ChM make_chemistry_model(vc::ConnectivityModel connectivity, vc::ValenceModel valence, vc::AromaticityModel aromaticity,
                         SM stereo) {
  // The members are filled by position. Connectivity is copied because it is only a set of flags,
  // while the other parts can own larger data and are moved.
  return ChM{connectivity, std::move(valence), std::move(aromaticity), std::move(stereo)};
}
ChM chemistry_default() { return ChM::default_(); }
// The four getters return copies, so a part taken from the model stays valid after the model is
// gone.
vc::ConnectivityModel chemistry_connectivity(const ChM& m) { return m.connectivity; }
vc::ValenceModel chemistry_valence(const ChM& m) { return m.valence; }
vc::AromaticityModel chemistry_aromaticity(const ChM& m) { return m.aromaticity; }
SM chemistry_stereo(const ChM& m) { return m.stereo; }

// Both the whole model and the parts can be tested for being a default. A model that differs only
// in aromaticity is written by its fields, yet its stereo and connectivity parts still go through
// their own default tests.
Ref chemistry_model_repr(PyObject* self) {
  static constexpr ReprField<ChM> kFields[] = {
      {"connectivity", [](std::string& o, const ChM& v) { write_connectivity_model(o, v.connectivity); }},
      {"valence", [](std::string& o, const ChM& v) { write_valence_model(o, v.valence); }},
      {"aromaticity", [](std::string& o, const ChM& v) { write_aromaticity_model(o, v.aromaticity); }},
      {"stereo", [](std::string& o, const ChM& v) { write_stereo_model(o, v.stereo); }},
  };
  return to_py_str(record_repr_text<ChM>("ChemistryModel", value<ChM>(self), kFields,
                                         [](const ChM& v) { return v == ChM::default_(); }));
}

constexpr MethodEntry kChemistryMethods[] = {def<"default()", "", &chemistry_default>()};
constexpr PropertyDef kChemistryProperties[] = {
    bare_prop<"connectivity", &chemistry_connectivity>(),
    bare_prop<"valence", &chemistry_valence>(),
    bare_prop<"aromaticity", &chemistry_aromaticity>(),
    bare_prop<"stereo", &chemistry_stereo>(),
};
constexpr MethodTable kChemistryTable{kChemistryMethods, kChemistryProperties};
constexpr const MethodTable* kChemistryTables[] = {&kChemistryTable};

}  // namespace

constinit ClassDef chemistry_model_class =
    class_def<"ChemistryModel(*, connectivity, valence, aromaticity, stereo)",
              "Semantic configuration for connectivity, valence, aromaticity, and stereo perception.",
              &make_chemistry_model>(ClassDef{
        .value = value_hooks<ChM>(),
        .compare = Compare::EqDirect,
        .tables = kChemistryTables,
        .repr = &chemistry_model_repr,
    });

}  // namespace vesk::py::chemistry
