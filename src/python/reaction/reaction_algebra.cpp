// Reaction composition, reversal and the union frame; the canonical forms of
// reactions; ReactionCompositionConfig. Every method takes a shared borrow of
// its reaction (and of `other`) for the call, reads the native rule afresh
// from the live components and wraps each result in new objects.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "algorithm/classes.hpp"
#include "algorithm/convert.hpp"
#include "molecule/classes.hpp"
#include "reaction/classes.hpp"
#include "reaction/convert.hpp"
#include "reaction/reaction_algebra.hpp"
#include "reaction/span_binding.hpp"
#include "vesk/ir/canon/span_canonicalize.hpp"
#include "vesk/ir/reaction/fault.hpp"
#include "vesk/ir/span/compose.hpp"
#include "vesk/ir/span/reaction_span.hpp"
#include "vesk/ir/span/reverse.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "whole/canonical.hpp"

namespace vesk::py::reaction {
namespace {

using Algorithm = graph::CommonSubgraphEnumerationAlgorithm;

// The value of a ReactionCompositionConfig object.
struct CompositionConfigValue {
  Algorithm algorithm = Algorithm::DirectBacktracking;
  friend bool operator==(const CompositionConfigValue&, const CompositionConfigValue&) = default;
};

// A CommonSubgraphEnumerationAlgorithm argument (any of its variant objects).
struct AlgorithmChoice {
  Algorithm value;
};

// An `other` argument: a Reaction object, checked for its class in argument
// order (before the arguments after it); it is borrowed in the body.
struct OtherReaction {
  PyObject* object;
};

ClassDef& py_class(std::type_identity<CompositionConfigValue>) { return reaction_composition_config_class; }

}  // namespace
}  // namespace vesk::py::reaction

namespace vesk::py {
template <>
struct PyConv<reaction::AlgorithmChoice> {
  static reaction::AlgorithmChoice from_py(PyObject* o) {
    return {algorithm::common_subgraph_enumeration_to_native(o)};
  }
};
template <>
struct PyConv<reaction::OtherReaction> {
  static reaction::OtherReaction from_py(PyObject* o) { return {instance_of(o, reaction::reaction_class)}; }
};
}  // namespace vesk::py

namespace vesk::py::reaction {
namespace {

// ---------------------------------------------------------------- ReactionCompositionConfig

CompositionConfigValue make_config(std::optional<AlgorithmChoice> algorithm) {
  return {algorithm ? algorithm->value : Algorithm::DirectBacktracking};
}
CompositionConfigValue config_default() { return {}; }

Ref config_algorithm(const CompositionConfigValue& c) {
  return algorithm::common_subgraph_enumeration_object(c.algorithm);
}

Ref config_repr(PyObject* self) {
  const bool direct = value<CompositionConfigValue>(self).algorithm == Algorithm::DirectBacktracking;
  return to_py_str(std::string("ReactionCompositionConfig(common_subgraph_enumeration_algorithm=") +
                   (direct ? "CommonSubgraphEnumerationAlgorithm.DirectBacktracking()"
                           : "CommonSubgraphEnumerationAlgorithm.ModularProductBacktracking()") +
                   ")");
}

constexpr MethodEntry kConfigMethods[] = {def<"default()", "", &config_default>()};
constexpr PropertyDef kConfigProperties[] = {
    prop<"common_subgraph_enumeration_algorithm", "", &config_algorithm>(),
};
constexpr MethodTable kConfigTable{kConfigMethods, kConfigProperties};
constexpr const MethodTable* kConfigTables[] = {&kConfigTable};

// ---------------------------------------------------------------- algebra

// The native rule of the receiver, read under a shared borrow of it (the
// components are copied under their own borrows).
ir::Reaction native_of(PyObject* self) {
  Borrow b = Borrow::shared(self);
  return reaction_to_native(self);
}

// `other` is borrowed shared, like the receiver, for the rest of the call.
Borrow borrow_other(OtherReaction other) {
  return with_note("other", [&] { return Borrow::shared(other.object); });
}

void refuse_faulty(const ir::Reaction& r);
void refuse_spanless(const ir::Reaction& r);

// A reaction that can never fire raises as reverse does (`other`'s noted):
// InvalidStructureError naming the delta when its product side can never be
// a molecule, ContradictionError with the reason when it has no span. A
// composition past its budget raises InvalidStructureError with the budget.
Ref compose(PyObject* self, OtherReaction other, std::optional<CompositionConfigValue> config) {
  Borrow mine = Borrow::shared(self);
  Borrow theirs = borrow_other(other);
  const ir::Reaction first = reaction_to_native(self);
  const ir::Reaction second = reaction_to_native(other.object);
  refuse_faulty(first);
  with_note("other", [&] { refuse_faulty(second); });
  refuse_spanless(first);
  with_note("other", [&] { refuse_spanless(second); });
  auto all = ir::compose(first, second, config.value_or(CompositionConfigValue{}).algorithm);
  if (!all) exception(ExceptionKind::InvalidStructure, all.error().message()).raise();
  std::vector<ir::Reaction>& composites = *all;
  check_alloc(composites.size(), sizeof(PyObject*));
  Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(composites.size())));
  for (std::size_t i = 0; i < composites.size(); ++i)
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), reaction_object(std::move(composites[i])).release());
  return list;
}

// A reaction whose product side can never be a molecule raises
// InvalidStructureError naming the delta at fault, as application does.
void refuse_faulty(const ir::Reaction& r) {
  if (auto fault = ir::product_fault(r, /*constraint_removals=*/true); fault && fault->position)
    exception(ExceptionKind::InvalidStructure, "invalid reaction: " + fault->message()).raise();
}

// ContradictionError: the pinned text, then the span builder's reason when it
// has one.
PendingError span_contradiction(std::string_view reason) {
  std::string message = vesk::Contradiction{}.message();
  if (!reason.empty()) message += fmt::format(": {}", reason);
  return exception(ExceptionKind::Contradiction, std::move(message));
}

// Why the reaction has no span, for a failure that has already happened: the
// span builder's reason, or else the delta after which the list no longer
// folds into one change.
std::string no_span_reason(const ir::Reaction& r) {
  auto s = ir::to_reaction_span_explained(r);
  std::string reason = s ? std::string() : s.error();
  if (reason.empty())
    if (auto fault = ir::fold_fault(r.deltas)) reason = fault->message();
  return reason;
}
PendingError contradiction_of(const ir::Reaction& r) { return span_contradiction(no_span_reason(r)); }

void refuse_spanless(const ir::Reaction& r) {
  if (!ir::to_reaction_span_explained(r)) contradiction_of(r).raise();
}

Ref reverse(PyObject* self) {
  const ir::Reaction native = native_of(self);
  refuse_faulty(native);
  auto r = ir::reverse(native);
  if (!r) contradiction_of(native).raise();
  return reaction_object(std::move(*r));
}

ir::ReactionSpan to_reaction_span(PyObject* self) {
  const ir::Reaction native = native_of(self);
  refuse_faulty(native);
  auto s = ir::to_reaction_span_explained(native);
  if (!s) contradiction_of(native).raise();
  return std::move(*s);
}

constexpr MethodEntry kAlgebraMethods[] = {
    def<"compose($self, other, *, config=None)", "Return the sequential composites with another reaction.", &compose>(),
    def<"reverse($self)", "Return the reverse reaction in the product's compacted id space.", &reverse>(),
    def<"to_reaction_span($self)",
        "Materialize the superimposed reaction span.\n"
        "\n"
        "Raises `InvalidStructureError` naming the delta when the product side can never be a\n"
        "molecule, and `ContradictionError` when the deltas are internally inconsistent or cannot\n"
        "form a structurally intact right-hand molecule (with the span builder's reason).",
        &to_reaction_span>(),
};

// ---------------------------------------------------------------- canonical forms

struct ReactionCanon {
  using Value = ir::Reaction;
  static auto canonicalize(Value v, bool ps) { return explained(v, ir::canonicalize(v, ps)); }
  static auto canonicalize_by(Value v, ir::CanonicalizeLevel level, bool ps) {
    return explained(v, ir::canonicalize_by(v, level, ps));
  }
  static auto canonicalize_with_correspondence(Value v, bool ps) {
    return explained(v, ir::canonicalize_with_correspondence(v, ps));
  }
  // Why the reaction has no span, kept for `error`, which
  // sees the error alone. Calls run one at a time under the interpreter lock.
  static inline std::string reason;
  template <class R>
  static R explained(const Value& v, R r) {
    reason.clear();
    if (!r && std::holds_alternative<ir::ReactionCanonicalizeError::Contradiction>(r.error().error))
      reason = no_span_reason(v);
    return r;
  }
  static bool canonical_eq(const Value& a, const Value& b, bool ps) { return ir::canonical_eq(a, b, ps); }
  static bool canonical_eq_by(const Value& a, const Value& b, ir::CanonicalizeLevel level, bool ps) {
    return ir::canonical_eq_by(a, b, level, ps);
  }
  static PendingError error(const ir::ReactionCanonicalizeError& e) {
    if (std::holds_alternative<ir::ReactionCanonicalizeError::Contradiction>(e.error) && !reason.empty())
      return span_contradiction(reason);
    return canonicalization_error(e);
  }

  static constexpr Text canonicalize_doc{
      "Return the complete canonical form without changing this reaction.\n\n"
      "Canonical representatives may change between vesk 0.x releases and are not persistent ids."};
  static constexpr Text canonicalize_by_doc{
      "Return this reaction in the canonical frame selected at `level`.\n\n"
      "Canonical representatives may change between vesk 0.x releases and are not persistent ids."};
  static constexpr Text canonicalize_with_correspondence_doc{
      "Return the complete canonical form and its source-to-canonical correspondence.\n\n"
      "The correspondence is total across every materialized union-frame entity family.\n"
      "Canonical representatives may change between vesk 0.x releases and are not persistent ids."};
};
using Canon = whole::CanonicalMethods<ReactionCanon>;
using Model = Canon::Model;
using Config = Canon::Config;

// The receiver holds live components rather than a native rule, so each
// method reads the rule under its borrow and hands it to the shared
// template; the Python reaction is made after the native work is done.
// A reaction that can never give a product is refused before the search.
ir::Reaction checked_native_of(PyObject* self) {
  ir::Reaction native = native_of(self);
  refuse_faulty(native);
  return native;
}
Ref canonicalize(PyObject* self, Model model, Config config) {
  return reaction_object(Canon::canonicalize(checked_native_of(self), std::move(model), config));
}
Ref canonicalize_by(PyObject* self, ir::CanonicalizeLevel level, Model model, Config config) {
  return reaction_object(Canon::canonicalize_by(checked_native_of(self), level, std::move(model), config));
}
Ref canonicalize_with_correspondence(PyObject* self, Model model, Config config) {
  auto [r, correspondence] = Canon::canonicalize_with_correspondence(checked_native_of(self), std::move(model), config);
  Ref reaction = reaction_object(std::move(r));
  Ref c = PyConv<ir::MoleculeCorrespondence>::to_py(correspondence);
  Ref out = Ref::check(PyTuple_New(2));
  PyTuple_SetItem(out.get(), 0, reaction.release());
  PyTuple_SetItem(out.get(), 1, c.release());
  return out;
}
// Never raises for a canonicalisation failure (see CanonicalMethods).
bool canonical_eq(PyObject* self, OtherReaction other, Model model, Config) {
  Borrow mine = Borrow::shared(self);
  Borrow theirs = borrow_other(other);
  return ReactionCanon::canonical_eq(reaction_to_native(self), reaction_to_native(other.object),
                                     whole::canonicalize_context(model));
}
bool canonical_eq_by(PyObject* self, OtherReaction other, ir::CanonicalizeLevel level, Model model, Config) {
  Borrow mine = Borrow::shared(self);
  Borrow theirs = borrow_other(other);
  return ReactionCanon::canonical_eq_by(reaction_to_native(self), reaction_to_native(other.object), level,
                                        whole::canonicalize_context(model));
}

constexpr MethodEntry kCanonicalMethods[] = {
    def<"canonicalize($self, *, stereo_model=None, config=None)", ReactionCanon::canonicalize_doc, &canonicalize>(),
    def<"canonicalize_by($self, level, *, stereo_model=None, config=None)", ReactionCanon::canonicalize_by_doc,
        &canonicalize_by>(),
    def<"canonicalize_with_correspondence($self, *, stereo_model=None, config=None)",
        ReactionCanon::canonicalize_with_correspondence_doc, &canonicalize_with_correspondence>(),
    def<"canonical_eq($self, other, *, stereo_model=None, config=None)",
        "Compare complete canonical forms under the same model and config.", &canonical_eq>(),
    def<"canonical_eq_by($self, other, level, *, stereo_model=None, config=None)",
        "Compare canonical forms at `level` under the same model and config.", &canonical_eq_by>(),
};

}  // namespace

constexpr MethodTable reaction_algebra_table{kAlgebraMethods};
constexpr MethodTable reaction_canonical_table{kCanonicalMethods};

constinit ClassDef reaction_composition_config_class =
    class_def<"ReactionCompositionConfig(*, common_subgraph_enumeration_algorithm=...)",
              "Algorithm used to enumerate common subgraphs during reaction composition.", &make_config>(ClassDef{
        .value = value_hooks<CompositionConfigValue>(),
        .compare = Compare::EqDirect,
        .tables = kConfigTables,
        .repr = &config_repr,
    });

}  // namespace vesk::py::reaction
