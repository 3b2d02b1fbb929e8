// Entity: a family tag and an id, one variant class per entity family.

#include <cstdint>
#include <utility>
#include <variant>

#include "molecule/classes.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::molecule {
namespace entity_value {

// The variant of one family: its id as the one field _0.
template <ir::EntityKind K>
struct Variant {
  static constexpr ir::EntityKind kind = K;
  std::uint32_t _0 = 0;
  static constexpr ::vesk::RecordStyle record_style = ::vesk::RecordStyle::Tuple;
  VESK_NAMED_RECORD(ir::Family<K>::name, _0)
  friend bool operator==(const Variant&, const Variant&) = default;
};

template <class... Fs>
std::variant<Variant<Fs::kind>...> variant_of(ir::FamilyList<Fs...>);
// One alternative per family, in family order (the tag is the index).
using Value = decltype(variant_of(ir::EntityFamilies{}));

ClassDef& py_class(std::type_identity<Value>) { return entity_class; }

ir::Entity to_native(const Value& v) {
  return std::visit(
      [](const auto& alt) {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        return ir::Entity(typename ir::Family<Alt::kind>::Id(alt._0));
      },
      v);
}

Value from_native(const ir::Entity& e) {
  Value out;
  ir::for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    if (e.kind() == Fam::kind) out.template emplace<Fam::index>(Variant<Fam::kind>{e.number()});
  });
  return out;
}

constexpr ClassDef kSpec{.name = "Entity",
                         .doc = "A typed numerical identifier for one of the eight molecule entity families.",
                         .flags = kHashable | kSequenceVariants,
                         .compare = Compare::EqNegateProtocol};
using Classes = union_classes<Value, kSpec, &entity_class>;

}  // namespace entity_value

constinit ClassDef entity_class = entity_value::Classes::base_def();

}  // namespace vesk::py::molecule

namespace vesk::py {
ir::Entity PyConv<ir::Entity>::from_py(PyObject* o) {
  return molecule::entity_value::to_native(PyConv<molecule::entity_value::Value>::from_py(o));
}
Ref PyConv<ir::Entity>::to_py(const ir::Entity& e) {
  return PyConv<molecule::entity_value::Value>::to_py(molecule::entity_value::from_native(e));
}
}  // namespace vesk::py
