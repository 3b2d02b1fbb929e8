/*
 * Converts constraint trees between the notation form, whose leaves point at entities by
 * reference, and the IR form, whose leaves hold ids. Going into the IR, references are resolved
 * against a Namespace, and the first one that fails ends the conversion with its ParseError. Going
 * back, ids are turned into references through molecule or reaction metadata, and the result is a
 * plain value with no error channel. Both directions fold the tree from the children up: junctions
 * are rebuilt from converted children, while leaves go to a per-kind helper, with relational and
 * molecule leaves passing through variant visitors of their own. The inward functions take their
 * input by value and move its parts out; the outward ones read a const input and leave it intact.
 */
#include "vesk/notation/constraint_ir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesk/ir/constraints/relational.hpp"

namespace vesk::notation {

using C = ConstraintDsl;
using IrC = ir::Constraint;
using RelDsl = RelationalConstraintDsl;
using IrRel = ir::RelationalConstraint;

namespace {

// Finds the position of T among a variant's alternatives. The pointer parameter exists only so
// that Ts can be deduced, and it is never dereferenced. If a type occurs twice, the first position
// wins.
template <class T, class... Ts>
constexpr std::size_t index_in(const std::variant<Ts...>*) {
  constexpr bool same[] = {std::is_same_v<T, Ts>...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i)
    if (same[i]) return i;
  // T is absent. The result is one past the last index, so using it in std::variant_alternative_t
  // fails to compile instead of picking a wrong type.
  return sizeof...(Ts);
}
// A typed null pointer hands the variant type to index_in without constructing a variant.
template <class T, class V>
inline constexpr std::size_t variant_index_of = index_in<T>(static_cast<const V*>(nullptr));

// --- Relational operands --------------------------------------------------------

template <class Op>
auto operand_into(Op&& op, const Namespace& names) {
  using O = std::remove_cvref_t<Op>;
  // Each branch returns a different type, which auto permits because if constexpr discards the
  // untaken branches. Whatever the shape, the result can be tested and dereferenced like an
  // expected, and RelDsl::into_ir relies on that.
  if constexpr (std::is_same_v<O, AtomRef> || std::is_same_v<O, BondRef>) {
    return resolve(op, names);
  } else if constexpr (std::is_same_v<O, AtomRefList>) {
    return resolve_atom_refs(op, names);
  } else if constexpr (std::is_same_v<O, AtomRefEnds>) {
    using R = std::expected<ir::AtomIdPair, ParseError>;
    // The ends are resolved in order, so when both are unknown the error of the first is the one
    // reported.
    auto first = resolve(op[0], names);
    if (!first) return R(std::unexpected(std::move(first.error())));
    auto second = resolve(op[1], names);
    if (!second) return R(std::unexpected(std::move(second.error())));
    return R(ir::AtomIdPair{*first, *second});
  } else if constexpr (std::is_same_v<O, AtomPredicate>) {
    // A predicate holds no reference to look up, so this cannot fail. It is wrapped in expected
    // only to give the caller the same interface as the other shapes.
    return std::expected<ir::AtomConstraintForm, ParseError>(std::move((*op).form));
  } else {
    // The condition depends on Op, so it is checked only when this branch is instantiated. A new
    // operand type without a branch of its own stops the build here.
    static_assert(std::is_same_v<O, AtomPredicates>, "one of the six operand shapes");
    return std::expected<ir::AtomPredicatePair, ParseError>(
        ir::AtomPredicatePair{std::move((*op[0]).form), std::move((*op[1]).form)});
  }
}

// Counterpart of operand_into, choosing by the IR operand type. Since there is no failure to
// report, it returns the notation operand itself and not an expected.
template <class Op, class Md>
auto operand_from(const Op& op, const Md& md) {
  if constexpr (std::is_same_v<Op, AtomId> || std::is_same_v<Op, BondId>) {
    return denote(op, md);
  } else if constexpr (std::is_same_v<Op, std::vector<AtomId>>) {
    AtomRefList out;
    out.reserve(op.size());
    for (AtomId a : op) out.push_back(denote(a, md));
    return out;
  } else if constexpr (std::is_same_v<Op, ir::AtomIdPair>) {
    return AtomRefEnds{denote(op[0], md), denote(op[1], md)};
  } else if constexpr (std::is_same_v<Op, ir::AtomConstraintForm>) {
    return AtomPredicate(AtomConstraintDsl{op});
  } else {
    static_assert(std::is_same_v<Op, ir::AtomPredicatePair>, "one of the six operand shapes");
    return AtomPredicates{AtomPredicate(AtomConstraintDsl{op[0]}), AtomPredicate(AtomConstraintDsl{op[1]})};
  }
}

// Rebuilds a relational constraint by position: an IR alternative at index 2 becomes the notation
// alternative at index 2. Both Node variants must therefore list their alternatives in matching
// order, and an insertion or reordering in one has to be repeated in the other.
template <class Md>
RelDsl relational_from(const IrRel& value, const Md& md) {
  return std::visit(
      [&](const auto& alt) -> RelDsl {
        using A = std::remove_cvref_t<decltype(alt)>;
        constexpr std::size_t index = variant_index_of<A, IrRel::Node>;
        using D = std::variant_alternative_t<index, RelDsl::Node>;
        return D{denote(alt.entity(), md), operand_from(alt.operand(), md)};
      },
      value.node());
}

// --- Molecule-level leaves ------------------------------------------------------

std::expected<ir::MoleculeConstraint, ParseError> molecule_into(MoleculeConstraintDsl value, const Namespace& names) {
  using M = MoleculeConstraintDsl;
  using IrM = ir::MoleculeConstraint;
  using R = std::expected<IrM, ParseError>;
  // value is this function's own copy, so the visitor may take alt by non-const reference and move
  // the sums out of it.
  return std::visit(
      [&](auto& alt) -> R {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, M::BondOrderSum>) {
          auto bonds = resolve_bond_subset(alt.bonds, names);
          if (!bonds) return std::unexpected(std::move(bonds.error()));
          return IrM(IrM::BondOrderSum{std::move(*bonds), std::move(alt.sum.form)});
        } else {
          // The other alternatives all carry an atom subset, so it is resolved once before they
          // are told apart. The final else takes whatever is not matched by name, so a new
          // alternative with atoms needs its own test ahead of it.
          auto atoms = resolve_atom_subset(alt.atoms, names);
          if (!atoms) return std::unexpected(std::move(atoms.error()));
          if constexpr (std::is_same_v<A, M::ChargeSum>)
            return IrM(IrM::ChargeSum{std::move(*atoms), std::move(alt.sum.form)});
          else if constexpr (std::is_same_v<A, M::UnpairedElectronCoupling>)
            return IrM(IrM::UnpairedElectronCoupling{std::move(*atoms), std::move(alt.unpaired_electrons)});
          else
            return IrM(IrM::Connected{std::move(*atoms)});
        }
      },
      value.node);
}

// Here alt is const, so sums and electron data are copied and the IR value stays usable. Only the
// subsets need the metadata.
template <class Md>
MoleculeConstraintDsl molecule_from(const ir::MoleculeConstraint& value, const Md& md) {
  using M = MoleculeConstraintDsl;
  using IrM = ir::MoleculeConstraint;
  return std::visit(
      [&](const auto& alt) -> M {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, IrM::ChargeSum>)
          return M::ChargeSum{denote_atom_subset(alt.atoms, md), NumDsl{alt.sum}};
        else if constexpr (std::is_same_v<A, IrM::UnpairedElectronCoupling>)
          return M::UnpairedElectronCoupling{denote_atom_subset(alt.atoms, md), alt.unpaired_electrons};
        else if constexpr (std::is_same_v<A, IrM::BondOrderSum>)
          return M::BondOrderSum{denote_bond_subset(alt.bonds, md), NumDsl{alt.sum}};
        else
          return M::Connected{denote_atom_subset(alt.atoms, md)};
      },
      value.node());
}

// --- Leaves -------------------------------------------------------------------

template <class IrLeaf, class Leaf>
std::expected<IrC, ParseError> entity_leaf_into(Leaf& leaf, const Namespace& names) {
  // The reference is resolved before the form is moved, so a failed lookup leaves the leaf's
  // constraint untouched.
  auto id = resolve(leaf.ref, names);
  if (!id) return std::unexpected(std::move(id.error()));
  return IrC(IrLeaf{*id, std::move(leaf.constraint.form)});
}

// Stereo leaves need a separate helper because the IR leaf stores a kind next to the form, and the
// notation type keeps the form in a member called constraint.
template <class IrLeaf, class Leaf>
std::expected<IrC, ParseError> stereo_leaf_into(Leaf& leaf, const Namespace& names) {
  auto id = resolve(leaf.ref, names);
  if (!id) return std::unexpected(std::move(id.error()));
  return IrC(IrLeaf{*id, leaf.constraint.kind, std::move(leaf.constraint.constraint)});
}

// A node that is not a junction, taken out of its tree.
std::expected<IrC, ParseError> leaf_into(C::Node node, const Namespace& names) {
  // node is a local value, so the helpers can bind to it by non-const reference and empty it. Each
  // std::get must name the alternative that matches its case label, since a mismatch throws
  // std::bad_variant_access.
  switch (C::kind_of(node)) {
    case C::Kind::Atom: return entity_leaf_into<IrC::Atom>(std::get<C::Atom>(node), names);
    case C::Kind::Bond: return entity_leaf_into<IrC::Bond>(std::get<C::Bond>(node), names);
    case C::Kind::DativeBond: return entity_leaf_into<IrC::DativeBond>(std::get<C::DativeBond>(node), names);
    case C::Kind::AromaticSystem:
      return entity_leaf_into<IrC::AromaticSystem>(std::get<C::AromaticSystem>(node), names);
    case C::Kind::MulticenterBond:
      return entity_leaf_into<IrC::MulticenterBond>(std::get<C::MulticenterBond>(node), names);
    case C::Kind::NoncovalentBond:
      return entity_leaf_into<IrC::NoncovalentBond>(std::get<C::NoncovalentBond>(node), names);
    case C::Kind::StereoAtom: return stereo_leaf_into<IrC::StereoAtom>(std::get<C::StereoAtom>(node), names);
    case C::Kind::StereoBond: return stereo_leaf_into<IrC::StereoBond>(std::get<C::StereoBond>(node), names);
    case C::Kind::Relational: {
      // Relational and molecule leaves hold no single reference to resolve here. Their own
      // converters do the lookups, and the result is then wrapped as a general constraint.
      auto r = RelDsl::into_ir(std::move(std::get<C::Relational>(node).constraint), names);
      if (!r) return std::unexpected(std::move(r.error()));
      return IrC(std::move(*r));
    }
    case C::Kind::Molecule: {
      auto m = molecule_into(std::move(std::get<C::Molecule>(node).constraint), names);
      if (!m) return std::unexpected(std::move(m.error()));
      return IrC(std::move(*m));
    }
    // The junction kinds are spelled out and there is no default label, so a compiler's switch
    // warning can point to a kind added later.
    case C::Kind::And:
    case C::Kind::Or:
    case C::Kind::Not: break;
  }
  // The fold in ConstraintDsl::into_ir builds junctions itself and sends only the other kinds
  // here, so arriving at this point means that split was broken.
  stop("a junction is not a leaf");
}

// Counterpart of leaf_into. The get_if results are dereferenced unchecked, which holds because
// each case has just established the kind it asks for.
template <class Md>
ConstraintDsl leaf_from(const IrC& node, const Md& md) {
  switch (node.kind()) {
    case IrC::Kind::Atom: {
      const auto& l = *node.get_if<IrC::Atom>();
      return C::Atom{denote(l.id, md), AtomConstraintDsl{l.form}};
    }
    case IrC::Kind::Bond: {
      const auto& l = *node.get_if<IrC::Bond>();
      return C::Bond{denote(l.id, md), BondConstraintDsl{l.form}};
    }
    case IrC::Kind::DativeBond: {
      const auto& l = *node.get_if<IrC::DativeBond>();
      return C::DativeBond{denote(l.id, md), DativeBondConstraintDsl{l.form}};
    }
    case IrC::Kind::AromaticSystem: {
      const auto& l = *node.get_if<IrC::AromaticSystem>();
      return C::AromaticSystem{denote(l.id, md), AromaticSystemConstraintDsl{l.form}};
    }
    case IrC::Kind::MulticenterBond: {
      const auto& l = *node.get_if<IrC::MulticenterBond>();
      return C::MulticenterBond{denote(l.id, md), MulticenterBondConstraintDsl{l.form}};
    }
    case IrC::Kind::NoncovalentBond: {
      const auto& l = *node.get_if<IrC::NoncovalentBond>();
      return C::NoncovalentBond{denote(l.id, md), NoncovalentBondConstraintDsl{l.form}};
    }
    case IrC::Kind::StereoAtom: {
      const auto& l = *node.get_if<IrC::StereoAtom>();
      // The notation type takes form first and kind second, the reverse of the IR leaf built in
      // stereo_leaf_into.
      return C::StereoAtom{denote(l.id, md), StereoAtomConstraintDsl{l.form, l.kind}};
    }
    case IrC::Kind::StereoBond: {
      const auto& l = *node.get_if<IrC::StereoBond>();
      return C::StereoBond{denote(l.id, md), StereoBondConstraintDsl{l.form, l.kind}};
    }
    case IrC::Kind::Relational: return C::Relational{relational_from(node.get_if<IrC::Relational>()->constraint, md)};
    case IrC::Kind::Molecule: return C::Molecule{molecule_from(node.get_if<IrC::Molecule>()->constraint, md)};
    case IrC::Kind::And:
    case IrC::Kind::Or:
    case IrC::Kind::Not: break;
  }
  // from_ir_walk handles And, Or and Not before calling this function, so no junction should get
  // here.
  stop("a junction is not a leaf");
}

// --- The walk ---------------------------------------------------------------

template <class T>
std::vector<T> moved(std::span<T> items) {
  // Move iterators make the vector take over the elements instead of copying them. The span's
  // elements are left moved-from, so a caller must not read them afterwards.
  return {std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())};
}

// Shared by the molecule and reaction overloads of from_ir; Md only passes through to denote. The
// fold hands each node the already converted results of its children.
template <class Md>
ConstraintDsl from_ir_walk(const IrC& root, const Md& md) {
  return tree_fold<ConstraintDsl>(root, [&](const IrC& n, std::span<ConstraintDsl> kids) -> ConstraintDsl {
    switch (n.kind()) {
      case IrC::Kind::And: return C::and_(moved(kids));
      case IrC::Kind::Or: return C::or_(moved(kids));
      // Only the first child is used, so this relies on a Not node having exactly one.
      case IrC::Kind::Not: return C::not_(std::move(kids.front()));
      case IrC::Kind::Atom:
      case IrC::Kind::Bond:
      case IrC::Kind::DativeBond:
      case IrC::Kind::AromaticSystem:
      case IrC::Kind::MulticenterBond:
      case IrC::Kind::NoncovalentBond:
      case IrC::Kind::StereoAtom:
      case IrC::Kind::StereoBond:
      case IrC::Kind::Relational:
      case IrC::Kind::Molecule: break;
    }
    return leaf_from(n, md);
  });
}

}  // namespace

// --- Relational -------------------------------------------------------------------

std::expected<IrRel, ParseError> RelDsl::into_ir(RelDsl value, const Namespace& names) {
  // A::index, a constant on the notation alternative, selects the IR type to build: an alternative
  // whose index is 3 produces the fourth alternative of IrRel::Node.
  return std::visit(
      [&](auto& alt) -> std::expected<IrRel, ParseError> {
        using A = std::remove_cvref_t<decltype(alt)>;
        using IrA = std::variant_alternative_t<A::index, IrRel::Node>;
        // The subject is resolved before the operand, which keeps errors in that order: if both
        // are unknown, the subject is reported.
        auto subject = resolve(alt.subject, names);
        if (!subject) return std::unexpected(std::move(subject.error()));
        auto operand = operand_into(std::move(alt.operand), names);
        if (!operand) return std::unexpected(std::move(operand.error()));
        return IrRel(IrA{*subject, std::move(*operand)});
      },
      value.node);
}

// The two metadata types get one overload each, and both instantiate the same template, so a
// change to the mapping belongs in relational_from.
RelDsl RelDsl::from_ir(const IrRel& value, const MoleculeMetadata& metadata) {
  return relational_from(value, metadata);
}
RelDsl RelDsl::from_ir(const IrRel& value, const ReactionMetadata& metadata) {
  return relational_from(value, metadata);
}

// --- Trees --------------------------------------------------------------------------

std::expected<IrC, ParseError> ConstraintDsl::into_ir(ConstraintDsl tree, const Namespace& names) {
  // From the leaves up, in document order: the first reference that does not
  // resolve ends the walk. Leaves are taken out of the tree as they are met.
  using R = std::expected<IrC, ParseError>;
  return tree_fold<IrC>(tree, [&](ConstraintDsl& n, std::span<IrC> kids) -> R {
    const Kind k = n.kind();
    switch (k) {
      case Kind::And:
      case Kind::Or:
      case Kind::Not: break;
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::StereoAtom:
      case Kind::StereoBond:
      case Kind::Relational:
      // Taking the node moves its content out of the tree. The tree is a by-value parameter, so a
      // caller that wants to keep its own passes a copy.
      case Kind::Molecule: return leaf_into(std::move(n).take(), names);
    }
    // The tallest child decides: children of heights 1 and 3 give 3. A junction without children
    // stays at 0.
    std::uint32_t height = 0;
    for (const IrC& c : kids) height = std::max(height, c.height());
    // The limit is tested before the junction is built, because the new node adds a level above
    // its tallest child. With a limit of 4, a tallest child of height 3 is accepted and one of
    // height 4 is refused. Not counts as a level just like And and Or.
    if (height >= ir::max_constraint_depth)
      return std::unexpected(
          ParseError::invalid_value(fmt::format("constraint nested deeper than {} levels", ir::max_constraint_depth)));
    if (k == Kind::Not) return IrC::not_(std::move(kids.front()));
    // The switch has returned for every leaf kind and Not is handled above, so anything other than
    // And is Or here.
    return k == Kind::And ? IrC::and_(moved(kids)) : IrC::or_(moved(kids));
  });
}

ConstraintDsl ConstraintDsl::from_ir(const IrC& constraint, const MoleculeMetadata& metadata) {
  return from_ir_walk(constraint, metadata);
}
ConstraintDsl ConstraintDsl::from_ir(const IrC& constraint, const ReactionMetadata& metadata) {
  return from_ir_walk(constraint, metadata);
}

// --- Lists ----------------------------------------------------------------------------

std::expected<ir::Constraints, ParseError> ConstraintsDsl::into_ir(ConstraintsDsl list, const Namespace& names) {
  std::vector<IrC> out;
  out.reserve(list.constraints.size());
  // Trees are converted in list order. One failure returns its error and drops those already
  // converted, so a caller never receives a partial list.
  for (ConstraintDsl& tree : list.constraints) {
    auto c = ConstraintDsl::into_ir(std::move(tree), names);
    if (!c) return std::unexpected(std::move(c.error()));
    out.push_back(std::move(*c));
  }
  return ir::Constraints(std::move(out));
}

ConstraintsDsl ConstraintsDsl::from_ir(const ir::Constraints& constraints, const MoleculeMetadata& metadata) {
  ConstraintsDsl out;
  // Vacuous constraints are left out, so three entries with one vacuous among them yield two, and
  // output positions need not match input positions. The test covers list entries only; a vacuous
  // node nested inside a tree is still converted.
  for (const IrC& c : constraints)
    if (!c.is_vacuous()) out.constraints.push_back(ConstraintDsl::from_ir(c, metadata));
  return out;
}

namespace {

// Keeps an absent subset distinct from an empty one: no list stays no list, and an empty list
// stays an empty list. Order and duplicates survive too, so references a, b, a that resolve to 4,
// 7, 4 give exactly those three ids.
template <class Id, class Ref>
std::expected<std::optional<std::vector<Id>>, ParseError> resolve_subset(const std::optional<std::vector<Ref>>& refs,
                                                                         const Namespace& names) {
  // An absent subset is a success holding an empty optional, not an error.
  if (!refs) return std::optional<std::vector<Id>>();
  std::vector<Id> out;
  out.reserve(refs->size());
  for (const Ref& r : *refs) {
    auto id = resolve(r, names);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  return std::optional<std::vector<Id>>(std::move(out));
}

// Reverse of resolve_subset with the same treatment of absent and empty lists. Ref comes first
// because it appears only in the return type and has to be named by the caller, while Id and Md
// are deduced.
template <class Ref, class Id, class Md>
std::optional<std::vector<Ref>> denote_subset(const std::optional<std::vector<Id>>& ids, const Md& md) {
  if (!ids) return std::nullopt;
  std::vector<Ref> out;
  out.reserve(ids->size());
  for (Id id : *ids) out.push_back(denote(id, md));
  return out;
}

}  // namespace

// Id cannot be deduced from the arguments, so the wrapper names it. molecule_into goes through
// this function and its bond counterpart.
std::expected<std::optional<std::vector<AtomId>>, ParseError> resolve_atom_subset(
    const std::optional<std::vector<AtomRef>>& refs, const Namespace& names) {
  return resolve_subset<AtomId>(refs, names);
}
std::expected<std::optional<std::vector<BondId>>, ParseError> resolve_bond_subset(
    const std::optional<std::vector<BondRef>>& refs, const Namespace& names) {
  return resolve_subset<BondId>(refs, names);
}
// Overloading on the metadata type lets the molecule_from template use one name for both molecules
// and reactions.
std::optional<std::vector<AtomRef>> denote_atom_subset(const std::optional<std::vector<AtomId>>& ids,
                                                       const MoleculeMetadata& metadata) {
  return denote_subset<AtomRef>(ids, metadata);
}
std::optional<std::vector<AtomRef>> denote_atom_subset(const std::optional<std::vector<AtomId>>& ids,
                                                       const ReactionMetadata& metadata) {
  return denote_subset<AtomRef>(ids, metadata);
}
std::optional<std::vector<BondRef>> denote_bond_subset(const std::optional<std::vector<BondId>>& ids,
                                                       const MoleculeMetadata& metadata) {
  return denote_subset<BondRef>(ids, metadata);
}
std::optional<std::vector<BondRef>> denote_bond_subset(const std::optional<std::vector<BondId>>& ids,
                                                       const ReactionMetadata& metadata) {
  return denote_subset<BondRef>(ids, metadata);
}

}  // namespace vesk::notation
