#pragma once
// The canonical quintet shared by every value that has canonical forms: one
// method table over a trait that names the native value, its five
// canonicalisation calls and the mapping of their error.
//
//   struct Trait {
//     using Value = ...;                       // the receiver's native value
//     static Result canonicalize(const Value&, bool para_stereo);
//     static Result canonicalize_by(const Value&, ir::CanonicalizeLevel, bool);
//     static Result canonicalize_with_correspondence(const Value&, bool);
//     (or taking Value itself, where the call consumes a copy)
//     static bool canonical_eq(const Value&, const Value&, bool);
//     static bool canonical_eq_by(const Value&, const Value&, ir::CanonicalizeLevel, bool);
//     static PendingError error(const Error&);  // a failed Result
//     static constexpr Text canonicalize_doc, canonicalize_by_doc,
//         canonicalize_with_correspondence_doc;      // they name the value
//   };

#include <optional>
#include <utility>

#include "chemistry/classes.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/ir/molecule/canonicalize_level.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<CanonicalizeLevel>);
}  // namespace vesk::ir

namespace vesk::py::whole {

// The value of a CanonicalizeConfig object: no setting.
struct CanonicalizeConfigValue {
  friend bool operator==(const CanonicalizeConfigValue&, const CanonicalizeConfigValue&) = default;
};
ClassDef& py_class(std::type_identity<CanonicalizeConfigValue>);

// The one input of canonicalisation besides the value and the level: the
// para_stereo switch of the given stereo model, or of the default model.
inline bool canonicalize_context(const std::optional<vesk::chemistry::StereoModel>& model) {
  return model ? model->para_stereo : vesk::chemistry::StereoModel{}.para_stereo;
}

template <class Trait>
struct CanonicalMethods {
  using Value = typename Trait::Value;
  using Model = std::optional<vesk::chemistry::StereoModel>;
  using Config = std::optional<CanonicalizeConfigValue>;

  template <class R>
  static auto done(R r) {
    if (!r) Trait::error(r.error()).raise();
    return std::move(*r);
  }

  static Value canonicalize(const Value& self, Model model, Config) {
    return done(Trait::canonicalize(self, canonicalize_context(model)));
  }
  static Value canonicalize_by(const Value& self, ir::CanonicalizeLevel level, Model model, Config) {
    return done(Trait::canonicalize_by(self, level, canonicalize_context(model)));
  }
  static auto canonicalize_with_correspondence(const Value& self, Model model, Config) {
    return done(Trait::canonicalize_with_correspondence(self, canonicalize_context(model)));
  }
  // Never raises for a canonicalisation failure: two values that both admit
  // nothing compare equal (read as lattice elements, both are the bottom),
  // any other failure compares unequal.
  static bool canonical_eq(const Value& self, Held<Value> other, Model model, Config) {
    return with_shared<Value>(
        other.get(), [&](const Value& o) { return Trait::canonical_eq(self, o, canonicalize_context(model)); });
  }
  static bool canonical_eq_by(const Value& self, Held<Value> other, ir::CanonicalizeLevel level, Model model, Config) {
    return with_shared<Value>(other.get(), [&](const Value& o) {
      return Trait::canonical_eq_by(self, o, level, canonicalize_context(model));
    });
  }

  static constexpr MethodEntry methods[] = {
      def<"canonicalize($self, *, stereo_model=None, config=None)", Trait::canonicalize_doc, &canonicalize>(),
      def<"canonicalize_by($self, level, *, stereo_model=None, config=None)", Trait::canonicalize_by_doc,
          &canonicalize_by>(),
      def<"canonicalize_with_correspondence($self, *, stereo_model=None, config=None)",
          Trait::canonicalize_with_correspondence_doc, &canonicalize_with_correspondence>(),
      def<"canonical_eq($self, other, *, stereo_model=None, config=None)",
          "Compare complete canonical forms under the same model and config.", &canonical_eq>(),
      def<"canonical_eq_by($self, other, level, *, stereo_model=None, config=None)",
          "Compare canonical forms at `level` under the same model and config.", &canonical_eq_by>(),
  };
};

}  // namespace vesk::py::whole
