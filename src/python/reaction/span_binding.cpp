// ReactionSpan: the union frame of a reaction, built from explicit entries or
// read from text, with its projections, its text, equality and canonical
// forms. A span never changes once built; every method reads it under a
// shared borrow and returns new, independent objects.

#include "reaction/span_binding.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "molecule/classes.hpp"
#include "molecule/text.hpp"
#include "reaction/convert.hpp"
#include "vesk/ir/span/to_reaction.hpp"
#include "vesk/notation/span_doc.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "whole/canonical.hpp"
#include "whole/entries_binding.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<ReactionSpan>) { return py::reaction::reaction_span_class; }
}  // namespace vesk::ir

namespace vesk::py::reaction {
namespace {

// ---------------------------------------------------------------- from_entries

// A form object of class F, checked for its class while the arguments are
// converted; its value is copied only when its entry is superimposed, after
// every argument has been converted.
template <class F>
struct FormObject {
  Ref object;
};

}  // namespace
}  // namespace vesk::py::reaction

namespace vesk::py {
template <class F>
struct PyConv<reaction::FormObject<F>> {
  static reaction::FormObject<F> from_py(PyObject* o) { return {Ref::borrow(instance_of(o, class_for<F>()))}; }
};
}  // namespace vesk::py

namespace vesk::py::reaction {
namespace {

// One entity's (lhs, rhs) pair: each side absent or its form object.
template <class F>
using Sides = std::tuple<std::optional<FormObject<F>>, std::optional<FormObject<F>>>;
// A constraint pair, converted with the arguments (constraints never change).
using ConstraintSides = std::tuple<std::optional<ir::Constraint>, std::optional<ir::Constraint>>;
template <class T>
using List = std::optional<std::vector<T>>;
using Ids = std::vector<AtomId>;
using Ligands = std::vector<ir::StereoLigand>;

template <class T>
std::vector<T> or_empty(List<T>& l) {
  return l ? std::move(*l) : std::vector<T>{};
}

[[noreturn]] void absent_from_both_sides() { raise(PyExc_ValueError, "reaction span entry is absent from both sides"); }

// A copy of the form's value, read under a shared borrow of the object.
template <class F>
std::optional<F> read(const std::optional<FormObject<F>>& side) {
  if (!side) return std::nullopt;
  return value_copy<F>(side->object.get(), class_for<F>());
}

template <class F>
ir::EntitySpan<F> superimpose(const Sides<F>& sides) {
  std::optional<F> left = read(std::get<0>(sides));
  std::optional<F> right = read(std::get<1>(sides));
  auto span = ir::EntitySpan<F>::superimpose(std::move(left), std::move(right));
  if (!span) absent_from_both_sides();
  return std::move(*span);
}

// A pair of equivalent constraints is one kept span; two that differ are the
// removal of the left one followed by the addition of the right one.
void pair_constraints(ConstraintSides& sides, std::vector<ir::ConstraintSpan>& out) {
  auto& [left, right] = sides;
  if (!left && !right) absent_from_both_sides();
  if (!right) {
    out.emplace_back(ir::ConstraintSpan::Removed{std::move(*left)});
  } else if (!left) {
    out.emplace_back(ir::ConstraintSpan::Added{std::move(*right)});
  } else if (ir::equiv(*left, *right)) {
    out.emplace_back(ir::ConstraintSpan::Kept{std::move(*left)});
  } else {
    out.emplace_back(ir::ConstraintSpan::Removed{std::move(*left)});
    out.emplace_back(ir::ConstraintSpan::Added{std::move(*right)});
  }
}

// Every argument is converted (forms checked for their class) before any
// entry is read: the forms are copied, each under a shared borrow, as their
// entries are superimposed; references and the integrity of both
// sides are the native construction's to check. An entity present on one
// side that names an entity absent there fails that side's integrity check.
ir::ReactionSpan from_entries(std::vector<Sides<ir::AtomForm>> atoms,
                              List<std::tuple<AtomId, AtomId, Sides<ir::BondForm>>> bonds,
                              List<std::tuple<Ids, AtomId, Sides<ir::DativeBondForm>>> dative_bonds,
                              List<std::tuple<Ids, Sides<ir::AromaticSystemForm>>> aromatic_systems,
                              List<std::tuple<Ids, Sides<ir::MulticenterBondForm>>> multicenter_bonds,
                              List<std::tuple<std::array<AtomId, 2>, Sides<ir::NoncovalentBondForm>>> noncovalent_bonds,
                              List<std::tuple<AtomId, Ligands, Sides<ir::StereoAtomForm>>> stereo_atoms,
                              List<std::tuple<BondId, Ligands, Sides<ir::StereoBondForm>>> stereo_bonds,
                              List<ConstraintSides> constraints) {
  ir::ReactionSpanEntries e;
  e.atoms.reserve(atoms.size());
  for (auto& sides : atoms) e.atoms.push_back(superimpose(sides));
  for (auto& [a, b, s] : or_empty(bonds)) e.bonds.push_back({a, b, superimpose(s)});
  for (auto& [d, a, s] : or_empty(dative_bonds)) e.dative_bonds.push_back({std::move(d), a, superimpose(s)});
  for (auto& [m, s] : or_empty(aromatic_systems)) e.aromatic_systems.push_back({std::move(m), superimpose(s)});
  for (auto& [m, s] : or_empty(multicenter_bonds)) e.multicenter_bonds.push_back({std::move(m), superimpose(s)});
  for (auto& [p, s] : or_empty(noncovalent_bonds)) e.noncovalent_bonds.push_back({p[0], p[1], superimpose(s)});
  for (auto& [site, l, s] : or_empty(stereo_atoms)) e.stereo_atoms.push_back({site, std::move(l), superimpose(s)});
  for (auto& [site, l, s] : or_empty(stereo_bonds)) e.stereo_bonds.push_back({site, std::move(l), superimpose(s)});
  for (auto& sides : or_empty(constraints)) pair_constraints(sides, e.constraints);
  auto span = ir::ReactionSpan::try_from_entries(std::move(e));
  if (!span) raise(PyExc_ValueError, span.error().message());
  return std::move(*span);
}

// ---------------------------------------------------------------- projections

ir::Molecule span_lhs(const ir::ReactionSpan& s) { return s.lhs(); }
ir::Molecule span_rhs(const ir::ReactionSpan& s) { return s.rhs(); }
ir::MoleculeCorrespondence span_correspondence(const ir::ReactionSpan& s) { return s.correspondence(); }
// The native rule is built under the borrow; its Python parts after it ends.
Ref span_to_reaction(PyObject* self) {
  ir::Reaction r = with_shared<ir::ReactionSpan>(self, [](const ir::ReactionSpan& s) { return s.to_reaction(); });
  return reaction_object(std::move(r));
}

// ---------------------------------------------------------------- text

struct SpanText : molecule::DocumentText<notation::ReactionSpanDsl, &notation::ReactionSpanDsl::span> {
  static constexpr Text parse_doc{
      "Parse a reaction span from its EDN representation under explicit construction defaults."};
  static constexpr Text parse_with_metadata_doc{
      "Parse a reaction span and return `(span, metadata)`, retaining entity\n"
      "keywords and atom aliases for metadata-preserving rendering."};
  static constexpr Text render_doc{
      "Render a canonical positional DSL representation without entity\n"
      "keywords or atom aliases."};
  static constexpr Text render_with_metadata_doc{
      "Render a canonical DSL representation with persistent metadata.\n"
      "\n"
      "Raises `MetadataError` if the detached metadata is not coherent with\n"
      "this reaction span."};
};

Ref span_str(PyObject* self) {
  return to_py_str(with_shared<ir::ReactionSpan>(
      self, [](const ir::ReactionSpan& s) { return molecule::TextMethods<SpanText>::render(s, std::nullopt); }));
}

// ---------------------------------------------------------------- canonical forms

struct SpanCanon {
  using Value = ir::ReactionSpan;
  static auto canonicalize(Value v, bool ps) { return ir::canonicalize(std::move(v), ps); }
  static auto canonicalize_by(Value v, ir::CanonicalizeLevel level, bool ps) {
    return ir::canonicalize_by(std::move(v), level, ps);
  }
  static auto canonicalize_with_correspondence(Value v, bool ps) {
    return ir::canonicalize_with_correspondence(std::move(v), ps);
  }
  static bool canonical_eq(const Value& a, const Value& b, bool ps) { return ir::canonical_eq(a, b, ps); }
  static bool canonical_eq_by(const Value& a, const Value& b, ir::CanonicalizeLevel level, bool ps) {
    return ir::canonical_eq_by(a, b, level, ps);
  }
  static PendingError error(const ir::ReactionSpanCanonicalizeError& e) { return canonicalization_error(e); }

  static constexpr Text canonicalize_doc{
      "Return the complete canonical form without changing this reaction span.\n\n"
      "Canonical representatives may change between vesk 0.x releases and are not persistent ids."};
  static constexpr Text canonicalize_by_doc{
      "Return this reaction span in the canonical frame selected at `level`.\n\n"
      "Canonical representatives may change between vesk 0.x releases and are not persistent ids."};
  static constexpr Text canonicalize_with_correspondence_doc{
      "Return the complete canonical form and its source-to-canonical correspondence.\n\n"
      "The correspondence is total across every union-frame entity family.\n"
      "Canonical representatives may change between vesk 0.x releases and are not persistent ids."};
};
using Canon = whole::CanonicalMethods<SpanCanon>;

// ---------------------------------------------------------------- tables

constexpr MethodEntry kConstructMethods[] = {
    def<"from_entries(atoms, *, bonds=..., dative_bonds=..., aromatic_systems=..., multicenter_bonds=..., "
        "noncovalent_bonds=..., stereo_atoms=..., stereo_bonds=..., constraints=...)",
        "Construct a reaction span from union-frame entries.\n"
        "\n"
        "Every entity value is a `(lhs, rhs)` pair of which either member may be\n"
        "`None`, but not both. Construction checks that all union-frame references\n"
        "resolve and that the entries selected on each side form a structurally\n"
        "intact molecule; chemistry is not validated.",
        &from_entries>(),
};
constexpr MethodEntry kProjectionMethods[] = {
    def<"lhs($self)", "Project the left-hand molecule as a detached snapshot.", &span_lhs>(),
    def<"rhs($self)", "Project the right-hand molecule as a detached snapshot.", &span_rhs>(),
    def<"correspondence($self)", "Recover the correspondence between the normalized side projections.",
        &span_correspondence>(),
    def<"to_reaction($self)", "Recover the reaction rule represented by this span.", &span_to_reaction>(),
};
constexpr auto kTextMethods = molecule::text_methods<SpanText>();

constexpr MethodTable kConstructTable{kConstructMethods};
constexpr MethodTable kProjectionTable{kProjectionMethods};
constexpr MethodTable kTextTable{kTextMethods};
constexpr MethodTable kCanonTable{Canon::methods};
constexpr const MethodTable* kTables[] = {&kConstructTable, &kProjectionTable, &kTextTable, &kCanonTable};

}  // namespace

// Immutable, yet borrow-checked like the other reaction classes; no method
// takes an exclusive borrow, so its own methods never conflict.
constinit ClassDef reaction_span_class =
    class_def<"ReactionSpan", "A superimposed reaction span with explicit before/after entity states.">(ClassDef{
        .value = value_hooks<ir::ReactionSpan>(),
        .flags = kBorrowFlag,
        .compare = Compare::EqDirect,
        .tables = kTables,
        .str = &span_str,
    });

}  // namespace vesk::py::reaction
