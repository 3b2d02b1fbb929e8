// Reaction application from Python: the application configuration,
// Reaction.apply, Molecule.react and Molecule.react_all, and the two one-shot
// iterators over the native application; Molecule.apply of an edit batch.
//
// The iterators own native copies of everything they need and hold no borrow
// between calls. Matching happens when the iterator is made; each `next`
// realises one match (the native iterator skips the matches that leave a
// dangling edge or a structural conflict). Any other failure is raised once,
// then the iterator is finished and only signals exhaustion.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "editor/convert.hpp"
#include "molecule/classes.hpp"
#include "reaction/classes.hpp"
#include "reaction/convert.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/ir/reaction/fault.hpp"
#include "vesk/ir/reaction/react.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "whole/search_config.hpp"

namespace vesk::py::reaction {

PendingError precondition_error(const ir::ApplyPreconditionError& error) {
  if (error.kind() == ir::ApplyPreconditionError::Kind::MatchLimit)
    return builtin_exception(PyExc_MemoryError, error.message());
  return display_error(ExceptionKind::InvalidStructure, error);
}

namespace {

// ---------------------------------------------------------------- configuration

struct ApplicationConfigValue {
  ir::SubstructureMatchAlgorithm match_algorithm = ir::SubstructureMatchAlgorithm::GraphAndOverlays;
  graph::SubgraphIsomorphismAlgorithm subgraph_isomorphism_algorithm;  // Vf2Rdkit
  friend bool operator==(const ApplicationConfigValue&, const ApplicationConfigValue&) = default;

  ir::SubstructureSearchConfig native() const {
    ir::SubstructureSearchConfig c;
    c.match_algorithm = match_algorithm;
    c.subgraph_isomorphism_algorithm = subgraph_isomorphism_algorithm;
    return c;
  }
};
ClassDef& py_class(std::type_identity<ApplicationConfigValue>) { return reaction_application_config_class; }

ir::SubstructureSearchConfig native_config(const std::optional<ApplicationConfigValue>& config) {
  return config ? config->native() : ApplicationConfigValue{}.native();
}

struct ApplicationSpec {
  static constexpr const char* name = "ReactionApplicationConfig";
  static constexpr bool getters = true;
};
using ApplicationConfig = whole::SearchConfigClass<ApplicationSpec, ApplicationConfigValue>;

// ---------------------------------------------------------------- iterators

// A native iterator and the flag set once it has raised a failure (or a step
// stopped): from then on every `next` signals exhaustion.
template <class Native>
struct IterState {
  Native it;
  bool finished = false;
};

// The molecule-constraint removal a host refused: the first removal whose
// constraint the host does not hold as written, else the first removal.
std::optional<std::size_t> refused_constraint_removal(const ir::ReactionApplicationIter& it) {
  const std::vector<ir::Delta>& deltas = it.reaction().deltas.entries();
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    const auto* d = deltas[i].get_if<ir::ConstraintDelta>();
    if (!d || d->kind() != ir::ConstraintDelta::Kind::Remove) continue;
    if (!first) first = i;
    if (std::ranges::find(it.host().constraints(), d->constraint()) == it.host().constraints().end()) return i;
  }
  return first;
}

const ir::ReactionApplicationIter& application_of(const ir::ReactionApplicationIter& it) { return it; }
const ir::ReactionApplicationIter& application_of(const ir::ReactionProductsIter& it) { return it.inner(); }

// A refused transaction raises TransactionError; a molecule constraint the
// host does not carry names the delta that removes it.
[[noreturn]] void raise_apply_error(const ir::ApplyError& e, const ir::ReactionApplicationIter& it) {
  if (e.kind() == ir::ApplyError::Kind::Transaction) {
    const std::string& text = std::get<ir::ApplyError::Transaction>(e.error).error;
    if (text == ir::TransactionError{ir::TransactionError::MissingConstraintEntry{}}.message())
      if (auto at = refused_constraint_removal(it))
        exception(ExceptionKind::Transaction,
                  fmt::format("{}: the host does not carry the molecule constraint removed (delta {})", text, *at))
            .raise();
    exception(ExceptionKind::Transaction, text).raise();
  }
  builtin_exception(PyExc_RuntimeError, e.message()).raise();
}

Ref derivation_result(ir::ReactionDerivation d) { return make_instance(reaction_derivation_class, std::move(d)); }
Ref products_result(std::vector<ir::Molecule> components) {
  return PyConv<std::vector<ir::Molecule>>::to_py(components);
}

template <class Native, auto Result>
struct IterClass {
  using State = IterState<Native>;

  static Ref next(PyObject* self) {
    std::optional<typename Native::Item> item;
    {
      Borrow b = Borrow::exclusive(self);
      State& s = value<State>(self);
      if (s.finished) return {};
      // Set while the step runs, so a step that stops finishes the iterator.
      s.finished = true;
      item = s.it.next();
      s.finished = item.has_value() && !item->has_value();
    }
    if (!item) return {};
    if (!item->has_value()) raise_apply_error(item->error(), application_of(value<State>(self).it));
    return Result(std::move(**item));
  }
  static Ref iter(PyObject* self) {
    Borrow b = Borrow::shared(self);
    return Ref::borrow(self);
  }

  static constexpr ClassDef def(const char* name, const char* doc) {
    ClassDef d{.name = name, .doc = doc};
    d.value = value_hooks<State>();
    d.flags = kBorrowFlag;
    d.iter = &iter;
    d.next = &next;
    return d;
  }
};
using ApplicationIter = IterClass<ir::ReactionApplicationIter, &derivation_result>;
using ProductsIter = IterClass<ir::ReactionProductsIter, &products_result>;

// A reaction refused as a whole: the pinned text, then the delta at fault in
// the reaction's own list (for inconsistent deltas, the first after which the
// list no longer folds), when one delta is and the text does not name it yet. The reaction is read again from
// `reaction`, on this path only.
[[noreturn]] void raise_precondition(const ir::ApplyPreconditionError& e, PyObject* reaction) {
  using Kind = ir::ApplyPreconditionError::Kind;
  const Kind kind = e.kind();
  if (kind == Kind::InconsistentDeltas || kind == Kind::UnavailableEntity || kind == Kind::IncidenceMismatch ||
      kind == Kind::InvalidReaction) {
    std::string text = e.message();
    if (text.find("(delta ") == std::string::npos) {
      const ir::Reaction native = reaction_to_native(reaction);
      std::optional<ir::ReactionFault> fault;
      if (kind == Kind::InconsistentDeltas) fault = ir::fold_fault(native.deltas);
      if (!fault) fault = ir::product_fault(native);
      if (fault && fault->position) {
        // A fault of the integrity check repeats the pinned text; keep its
        // delta only.
        if (const std::string repeated = ": " + text; fault->what.ends_with(repeated))
          fault->what.resize(fault->what.size() - repeated.size());
        exception(ExceptionKind::InvalidStructure, fmt::format("{}: {}", text, fault->message())).raise();
      }
    }
  }
  precondition_error(e).raise();
}

// ---------------------------------------------------------------- application

// A Reaction argument: the object itself (its components are read when the
// call converts it to native).
struct ReactionArg {
  PyObject* obj;
};

}  // namespace
}  // namespace vesk::py::reaction

namespace vesk::py {
template <>
struct PyConv<reaction::ReactionArg> {
  static reaction::ReactionArg from_py(PyObject* o) { return {instance_of(o, reaction::reaction_class)}; }
};
}  // namespace vesk::py

namespace vesk::py::reaction {
namespace {

ir::Molecule host_copy(PyObject* host) {
  ir::Molecule copy = with_shared<ir::Molecule>(host, [](const ir::Molecule& m) { return m; });
  molecule::check_constraint_ids(copy);
  return copy;
}

Ref reaction_apply(PyObject* self, Held<ir::Molecule> host, std::optional<ApplicationConfigValue> config) {
  Borrow b = Borrow::shared(self);
  ir::Reaction r = reaction_to_native(self);
  ir::Molecule h = host_copy(host.get());
  auto it = ir::ReactionApplicationIter::new_(std::move(r), std::move(h), native_config(config));
  if (!it) raise_precondition(it.error(), self);
  return make_instance(reaction_application_iter_class, IterState<ir::ReactionApplicationIter>{std::move(*it)});
}

Ref products_iter(std::expected<ir::ReactionApplicationIter, ir::ApplyPreconditionError> it, PyObject* reaction) {
  if (!it) raise_precondition(it.error(), reaction);
  return make_instance(reaction_products_iter_class,
                       IterState<ir::ReactionProductsIter>{ir::ReactionProductsIter(std::move(*it))});
}

Ref molecule_react(PyObject* self, ReactionArg reaction, std::optional<ApplicationConfigValue> config) {
  Borrow receiver = Borrow::shared(self);
  Borrow rule = Borrow::shared(reaction.obj);
  ir::Reaction r = reaction_to_native(reaction.obj);
  ir::Molecule h = host_copy(self);
  return products_iter(ir::ReactionApplicationIter::new_(std::move(r), std::move(h), native_config(config)),
                       reaction.obj);
}

// The iterable is consumed whole, under the reaction's borrow, before any
// reactant is copied; the reaction is read after that.
Ref molecule_react_all(PyObject* reactants, ReactionArg reaction, std::optional<ApplicationConfigValue> config) {
  Borrow rule = Borrow::shared(reaction.obj);
  Ref it = Ref::check(PyObject_GetIter(reactants));
  std::vector<Ref> items;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    with_note("reactants", [&] { instance_of(item.get(), molecule::molecule_class); });
    items.push_back(std::move(item));
  }
  if (PyErr_Occurred() != nullptr) throw_error_already_set();
  std::vector<ir::Molecule> copies;
  copies.reserve(items.size());
  for (const Ref& item : items) copies.push_back(host_copy(item.get()));
  ir::Reaction r = reaction_to_native(reaction.obj);
  return products_iter(ir::react(std::span<const ir::Molecule>(copies), r, native_config(config)), reaction.obj);
}

// The batch is a copy taken under its own borrow; the receiver is read under
// a shared borrow and left as it is.
ir::Molecule molecule_apply(const ir::Molecule& self, ir::Edits edits) {
  molecule::check_constraint_ids(self);
  auto result = ir::apply(self, std::move(edits));
  if (!result) {
    const ir::MoleculeApplyError& e = result.error();
    switch (e.kind()) {
      case ir::MoleculeApplyError::Kind::Transaction:
        editor::transaction_error(std::get<ir::MoleculeApplyError::Transaction>(e.error).error).raise();
      case ir::MoleculeApplyError::Kind::Integrity:
        editor::molecule_integrity_error(std::get<ir::MoleculeApplyError::Integrity>(e.error).error).raise();
    }
  }
  return std::move(*result);
}

constexpr MethodEntry kReactionMethods[] = {
    def<"apply($self, host, *, config=None)",
        "Return one derivation per successful match through a one-shot iterator.\n\n"
        "Matching is eager; derivation construction is lazy. The iterator owns snapshots of the\n"
        "reaction and host, so later mutations do not affect it. Reaction-wide precondition failures\n"
        "raise `InvalidStructureError` here; failures while realizing a match are raised by\n"
        "iteration.",
        &reaction_apply>(),
};

constexpr MethodEntry kMoleculeMethods[] = {
    def<"react($self, reaction, *, config=None)",
        "Apply `reaction` and lazily emit one connected product-component list per match.\n\n"
        "Matching is eager; product construction and splitting are lazy. The returned one-shot\n"
        "iterator owns snapshots of this molecule and the reaction. Reaction-wide precondition\n"
        "failures raise `InvalidStructureError` here; failures while realizing a match are raised by\n"
        "iteration.\n\n"
        "Example: `product_sets = molecule.react(reaction)`.",
        &molecule_react>(),
    def<"react_all(reactants, reaction, *, config=None)",
        "Combine `reactants` in iterable order, apply `reaction`, and lazily emit product components.\n\n"
        "Any iterable is accepted, including an empty iterable. Matching is eager; product\n"
        "construction and splitting are lazy. The returned one-shot iterator owns snapshots of all\n"
        "inputs. Reaction-wide precondition failures raise `InvalidStructureError` here; failures\n"
        "while realizing a match are raised by iteration.\n\n"
        "Example: `product_sets = Molecule.react_all([first, second], reaction)`.",
        &molecule_react_all>(),
    def<"apply($self, edits)",
        "Apply a checked edit batch without modifying this molecule.\n\n"
        "Raises `TransactionError` when the edits cannot be applied and `InvalidStructureError` when\n"
        "the modified draft cannot be published as a molecule.",
        &molecule_apply>(),
};

}  // namespace

constinit const MethodTable reaction_apply_table{kReactionMethods};
constinit const MethodTable molecule_react_table{kMoleculeMethods};

constinit ClassDef reaction_application_config_class = class_def<
    "ReactionApplicationConfig(*, match_algorithm=..., subgraph_isomorphism_algorithm=..., "
    "relevant_cycle_algorithm=...)",
    "Algorithms used to enumerate matches for reaction application.", &ApplicationConfig::make>(ClassDef{
    .value = value_hooks<ApplicationConfigValue>(),
    .compare = Compare::EqDirect,
    .tables = ApplicationConfig::tables,
    .repr = &ApplicationConfig::repr,
});

constinit ClassDef reaction_application_iter_class = ApplicationIter::def(
    "ReactionApplicationIter", "One-shot application results with eager matching and lazy derivation construction.");
constinit ClassDef reaction_products_iter_class = ProductsIter::def(
    "ReactionProductsIter", "One-shot product component collections derived lazily from reaction applications.");

}  // namespace vesk::py::reaction
