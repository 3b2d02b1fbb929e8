// Molecule-wide constraints and the evaluation of constraint trees.

#include <algorithm>

#include <fmt/format.h>
#include <boost/container/small_vector.hpp>

#include "vesk/chemistry/constraints/validate_internal.hpp"
#include "vesk/graph/algorithms/components.hpp"
#include "vesk/ir/molecule/constraint_views.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::chemistry {
namespace detail {
namespace {

using MC = ir::MoleculeConstraint;

// Sum decision shared by ChargeSum and BondOrderSum.
Verdict sum_verdict(const ir::NumForm& sum, const ir::NumForm& total) {
  // A sum that asserts nothing holds whatever the total is, so this test comes first; otherwise
  // one open charge would turn a vacuous constraint into Undetermined.
  if (is_undetermined(sum)) return Verdict::Satisfied;
  if (!total.as_lit()) return Verdict::Undetermined;
  // The asserted sum is the pattern and the total the value: charges +1 and -1 add up to 0, so an
  // asserted 0 is Satisfied and an asserted 1 is Violated.
  return matches(sum, total) ? Verdict::Satisfied : Verdict::Violated;
}

// Connected over the listed atoms (all atoms when absent), with the
// components read from `components` on first need.
Decision connected_decision(const ir::Molecule& m, const std::optional<std::vector<AtomId>>& atoms,
                            MoleculeCaches& caches) {
  if (atoms) {
    // The ids are checked before they index the component vector below, which has one entry per
    // atom. An id outside the molecule is an error, not a violation.
    if (auto e = first_unavailable(*atoms, m.atom_count())) return std::unexpected(std::move(*e));
    // No atom or a single one is trivially connected. Returning here also keeps front() off an
    // empty list and avoids computing components for nothing.
    if (atoms->size() <= 1) return Verdict::Satisfied;
    const auto& comp = caches.components();
    const std::uint32_t first = comp[atoms->front().index()];
    // With components {0, 0, 1}, the atoms 0 and 1 are Satisfied, while 0 and 2 are Violated.
    // Repeated ids do no harm, since only equality with the first is tested.
    return std::ranges::all_of(*atoms, [&](AtomId a) { return comp[a.index()] == first; }) ? Verdict::Satisfied
                                                                                           : Verdict::Violated;
  }
  if (m.atom_count() <= 1) return Verdict::Satisfied;
  const auto& comp = caches.components();
  // The component numbers are labels, so it is enough that every atom carries the same one as the
  // first atom.
  return std::ranges::all_of(comp, [&](std::uint32_t c) { return c == comp.front(); }) ? Verdict::Satisfied
                                                                                       : Verdict::Violated;
}

}  // namespace

// Decides one molecule-wide constraint. Violated is returned as a plain verdict here; the caller
// that knows the tree node records it for the contradiction.
Decision molecule_decision(const ir::Molecule& m, const MC& c, MoleculeCaches& caches) {
  if (const auto* s = c.get_if<MC::ChargeSum>()) {
    // Starting from a literal 0 means that an empty atom list sums to 0, so an asserted 0 holds
    // over no atoms at all.
    ir::NumForm total = ir::NumForm::lit(0);
    const auto forms = m.atom_forms();
    if (s->atoms) {
      if (auto e = first_unavailable(*s->atoms, m.atom_count())) return std::unexpected(std::move(*e));
      auto& atoms = caches.scratch(0);
      // The sum runs over the buffer that fill_set fills, not over the list as written. The buffer
      // is borrowed from the caches, so its content is only relied on until the loop below ends.
      fill_set(*s->atoms, atoms);
      for (const std::uint32_t a : atoms) total = std::move(total) + forms[a].charge;
    } else {
      // An absent list means the whole molecule, unlike a present but empty one.
      for (const auto& f : forms) total = std::move(total) + f.charge;
    }
    return sum_verdict(s->sum, total);
  }
  if (const auto* s = c.get_if<MC::BondOrderSum>()) {
    ir::NumForm total = ir::NumForm::lit(0);
    const auto forms = m.bond_forms();
    if (s->bonds) {
      // Bond ids are held against the bond count, and before the loop uses them as indices into
      // the bond forms.
      if (auto e = first_unavailable(*s->bonds, m.bond_count())) return std::unexpected(std::move(*e));
      auto& bonds = caches.scratch(0);
      fill_set(*s->bonds, bonds);
      for (const std::uint32_t b : bonds) total = std::move(total) + forms[b].order;
    } else {
      for (const auto& f : forms) total = std::move(total) + f.order;
    }
    return sum_verdict(s->sum, total);
  }
  if (const auto* s = c.get_if<MC::UnpairedElectronCoupling>()) {
    // The listed ids are checked even when the constraint turns out to assert nothing, so a bad id
    // is reported as an error and not hidden behind Satisfied.
    if (s->atoms)
      if (auto e = first_unavailable(*s->atoms, m.atom_count())) return std::unexpected(std::move(*e));
    // No coupling is compared with the structure here: the constraint is Satisfied when both count
    // and multiplicity are open, and Undetermined as soon as one of them asserts something. It is
    // never Violated.
    const bool vacuous =
        is_undetermined(s->unpaired_electrons.count) && is_undetermined(s->unpaired_electrons.multiplicity);
    return vacuous ? Verdict::Satisfied : Verdict::Undetermined;
  }
  // The three tests above leave Connected as the remaining alternative; std::get throws if the
  // node holds another one, so a new kind needs its own branch before this line.
  return connected_decision(m, std::get<MC::Connected>(c.node()).atoms, caches);
}

}  // namespace detail

// Resolves an optional atom list to concrete ids: an absent list becomes all atoms in ascending
// index order, a present one goes through atom_set once its ids are known to exist. The first
// failing check is returned as the error.
std::expected<std::vector<AtomId>, ConstraintInvariantsError> atom_subset(
    const ir::Molecule& m, const std::optional<std::vector<AtomId>>& atoms) {
  if (atoms) {
    if (auto e = detail::first_unavailable(*atoms, m.atom_count())) return std::unexpected(std::move(*e));
    return atom_set(*atoms);
  }
  std::vector<AtomId> out;
  out.reserve(m.atom_count());
  for (std::size_t i = 0; i < m.atom_count(); ++i) out.push_back(AtomId::from_index(i));
  return out;
}

namespace {

using detail::Verdict;
using C = ir::Constraint;
using Contra = ConstraintInvariantsContradiction;

// What was violated, kept as a pointer into the tree until the walk ends: the
// contradiction is built (and the violated part copied) once, at the top.
enum class Violation : std::uint8_t { Incidence, Ring, Relational, Molecule, Logical, Stereo };

// The node is borrowed from the caller's tree and stays null until a violation is recorded.
// Whoever reads it must know that the walk ended in Violated.
struct Found {
  const C* node = nullptr;
  Violation kind = Violation::Incidence;
};

// The state of one top-level evaluation: the molecule, the reading, the
// ring and component caches (each filled on first need) and the violation
// found, if any.
class ConstraintEvaluation {
 public:
  // The molecule is held by reference, so it must outlive the evaluation.
  ConstraintEvaluation(const ir::Molecule& m, bool complete) : m_(m), complete_(complete), caches_(m) {}

  // Meant for one root per object, as found_ is not reset between calls.
  ConstraintOutcome evaluate(const C& root);

 private:
  detail::Decision leaf(const C& c);
  detail::Decision evaluate_atom(const C& c, AtomId id, const ir::AtomConstraintForm& form);
  detail::Decision evaluate_bond(const C& c, BondId id, const ir::BondConstraintForm& form);
  detail::Decision evaluate_noncovalent_bond(const C& c, NoncovalentBondId id,
                                             const ir::NoncovalentBondConstraintForm& form);
  template <class Id, class Form>
  detail::Decision evaluate_stereo(const C& c, Id id, ir::StereoKind kind, const Form& form);

  // Each call overwrites the previous record. That is sound because found_ is only read when the
  // final verdict is Violated, and the last violation recorded is then the one behind that
  // verdict.
  detail::Decision violated(const C& c, Violation k) {
    found_ = Found{&c, k};
    return Verdict::Violated;
  }
  // Satisfied and Undetermined pass through unchanged; only a violation needs the node remembered.
  detail::Decision incidence(const C& c, Verdict v) {
    return v == Verdict::Violated ? violated(c, Violation::Incidence) : detail::Decision(v);
  }
  template <class Id>
  static detail::Decision unavailable(Id id) {
    // An id outside the molecule becomes the error side of the decision, which ends the whole
    // evaluation instead of counting as a verdict.
    return std::unexpected(detail::invalid_reference(ir::Entity(id)));
  }
  Contra contradiction() const;

  const ir::Molecule& m_;
  // Chooses between the two derived readings in the atom, bond and dative bond checks. Aromatic
  // systems and multicenter bonds do not receive it.
  bool complete_;
  detail::MoleculeCaches caches_;
  Found found_;
};

// Ring keys must be split off here, because atom_verdict answers Satisfied for them without
// looking at the structure.
detail::Decision ConstraintEvaluation::evaluate_atom(const C& c, AtomId id, const ir::AtomConstraintForm& form) {
  if (id.index() >= m_.atom_count()) return unavailable(id);
  if (!detail::is_ring_kind(form.kind())) return incidence(c, detail::atom_verdict(m_, id, form, complete_));
  // Asked before rings(), so a ring constraint that asserts nothing does not trigger the ring
  // count.
  if (is_undetermined(form)) return Verdict::Satisfied;
  const ir::RingSet* rings = caches_.rings();
  // Null means that counting gave no ring set, so nothing can be said either way and the
  // constraint stays open.
  if (rings == nullptr) return Verdict::Undetermined;
  const Verdict v = detail::atom_ring_verdict(m_, id, form, *rings);
  return v == Verdict::Violated ? violated(c, Violation::Ring) : detail::Decision(v);
}

detail::Decision ConstraintEvaluation::evaluate_bond(const C& c, BondId id, const ir::BondConstraintForm& form) {
  if (id.index() >= m_.bond_count()) return unavailable(id);
  // Ring membership is the one bond key that needs the ring set; the others are settled by the
  // view comparison in bond_verdict.
  const auto* rm = form.get_if<ir::BondConstraintFamily::RingMembership>();
  if (rm == nullptr) return incidence(c, detail::bond_verdict(m_, id, form, complete_));
  if (is_undetermined(rm->value.count)) return Verdict::Satisfied;
  const ir::RingSet* rings = caches_.rings();
  if (rings == nullptr) return Verdict::Undetermined;
  const ir::RingBondView view{rings, id};
  // The membership within the asserted scope is a known number, so it is wrapped as a literal and
  // matched like any other value. A bond found in 2 rings fails an asserted count of 1.
  const ir::NumForm value = ir::NumForm::lit(view.ring_membership(rm->value.scope));
  return matches(rm->value.count, value) ? detail::Decision(Verdict::Satisfied) : violated(c, Violation::Ring);
}

// Compares the asserted flag with whether both ends lie in the same component of the molecule's
// graph.
detail::Decision ConstraintEvaluation::evaluate_noncovalent_bond(const C& c, NoncovalentBondId id,
                                                                 const ir::NoncovalentBondConstraintForm& form) {
  if (id.index() >= m_.noncovalent_bond_count()) return unavailable(id);
  const ir::BooleanForm b = std::get<0>(form.node()).value;
  if (is_undetermined(b)) return Verdict::Satisfied;
  const auto ends = m_.noncovalent_bond(id).atom_ids();
  const auto& comp = caches_.components();
  // With components {0, 0, 1}, ends 0 and 1 give true, ends 0 and 2 give false.
  const bool intramolecular = comp[ends[0].index()] == comp[ends[1].index()];
  return matches(b, ir::BooleanForm::lit(intramolecular)) ? detail::Decision(Verdict::Satisfied)
                                                          : violated(c, Violation::Incidence);
}

// One body serves stereo atoms and stereo bonds, chosen at compile time by the id type. It
// compares the form with the entity's own asserted entry for the same key, not with a value
// derived from the structure.
template <class Id, class Form>
detail::Decision ConstraintEvaluation::evaluate_stereo(const C& c, Id id, ir::StereoKind kind, const Form& form) {
  constexpr bool atom = std::is_same_v<Id, StereoAtomId>;
  const std::size_t count = atom ? m_.stereo_atom_count() : m_.stereo_bond_count();
  if (id.index() >= count) return unavailable(id);
  // Precedes the kind test, so a form that asserts nothing holds even if the leaf names another
  // stereo kind than the entity has.
  if (is_undetermined(form)) return Verdict::Satisfied;
  const ir::StereoConfigurationForm* config;
  if constexpr (atom)
    config = &m_.stereo_atom(id).form->configuration;
  else
    config = &m_.stereo_bond(id).form->configuration;
  // Without a kind the entity cannot be compared yet.
  const auto* kinded = config->as_kinded();
  if (kinded == nullptr) return Verdict::Undetermined;
  // Two known but different kinds contradict each other outright; the entries need not be read.
  if (kinded->kind != kind) return violated(c, Violation::Stereo);
  const Form* entry;
  if constexpr (atom)
    entry = ir::StereoAtomConstraintsView(m_, id).asserted(ir::key(form));
  else
    entry = ir::StereoBondConstraintsView(m_, id).asserted(ir::key(form));
  // A missing entry or one that is still open cannot refute the form, so the leaf is left
  // undecided.
  if (entry == nullptr || !is_ground(*entry)) return Verdict::Undetermined;
  return matches(form, *entry) ? detail::Decision(Verdict::Satisfied) : violated(c, Violation::Stereo);
}

// Dispatches on the leaf kind. The verdict functions for dative bonds, aromatic systems and
// multicenter bonds do no range check of their own, so their ids are checked here first.
detail::Decision ConstraintEvaluation::leaf(const C& c) {
  if (const auto* l = c.get_if<C::Atom>()) return evaluate_atom(c, l->id, l->form);
  if (const auto* l = c.get_if<C::Bond>()) return evaluate_bond(c, l->id, l->form);
  if (const auto* l = c.get_if<C::DativeBond>()) {
    if (l->id.index() >= m_.dative_bond_count()) return unavailable(l->id);
    if (const auto* rm = l->form.get_if<ir::DativeBondConstraintFamily::RingMembership>()) {
      // An open count asserts nothing and is accepted; any other ring membership on a dative bond
      // is an error. That error ends the walk even inside an Or whose later child would have been
      // satisfied.
      if (is_undetermined(rm->value.count)) return Verdict::Satisfied;
      return std::unexpected(
          ConstraintInvariantsError{ConstraintInvariantsError::DativeBondRingMembershipUnsupported{l->id}});
    }
    return incidence(c, detail::dative_bond_verdict(m_, l->id, l->form, complete_));
  }
  if (const auto* l = c.get_if<C::AromaticSystem>()) {
    if (l->id.index() >= m_.aromatic_system_count()) return unavailable(l->id);
    return incidence(c, detail::aromatic_system_verdict(m_, l->id, l->form));
  }
  if (const auto* l = c.get_if<C::MulticenterBond>()) {
    if (l->id.index() >= m_.multicenter_bond_count()) return unavailable(l->id);
    return incidence(c, detail::multicenter_bond_verdict(m_, l->id, l->form));
  }
  if (const auto* l = c.get_if<C::NoncovalentBond>()) return evaluate_noncovalent_bond(c, l->id, l->form);
  if (const auto* l = c.get_if<C::StereoAtom>()) return evaluate_stereo(c, l->id, l->kind, l->form);
  if (const auto* l = c.get_if<C::StereoBond>()) return evaluate_stereo(c, l->id, l->kind, l->form);
  if (const auto* l = c.get_if<C::Relational>()) {
    auto d = detail::relational_decision(m_, l->constraint, caches_);
    // The decision function does not see the tree node, so its violation is recorded here. The
    // test of d comes first because an error holds no verdict to read.
    if (d && *d == Verdict::Violated) return violated(c, Violation::Relational);
    return d;
  }
  if (const auto* l = c.get_if<C::Molecule>()) {
    auto d = detail::molecule_decision(m_, l->constraint, caches_);
    if (d && *d == Verdict::Violated) return violated(c, Violation::Molecule);
    return d;
  }
  // evaluate() opens And, Or and Not itself, so this is reached only by a node that matches none
  // of the leaf kinds above.
  stop("constraint leaf expected");
}

// Turns the recorded node into the result. The unchecked get_if dereferences rely on each
// Violation kind being recorded only for the node kinds handled under it, so a new caller of
// violated() must keep to that pairing.
Contra ConstraintEvaluation::contradiction() const {
  using Incidence = IncidenceConstraintInvariantsContradiction;
  const C& c = *found_.node;
  switch (found_.kind) {
    case Violation::Logical: return {Contra::Logical{c}};
    case Violation::Relational: return {Contra::Relational{c.get_if<C::Relational>()->constraint}};
    case Violation::Molecule: return {Contra::Molecule{c.get_if<C::Molecule>()->constraint}};
    case Violation::Ring:
      if (const auto* l = c.get_if<C::Atom>()) return {Contra::Ring{ir::Entity(l->id), l->form}};
      // Ring is recorded by evaluate_atom and evaluate_bond alone, so a node that is not an atom
      // leaf is a bond leaf.
      return {Contra::Ring{ir::Entity(c.get_if<C::Bond>()->id), c.get_if<C::Bond>()->form}};
    case Violation::Stereo:
      if (const auto* l = c.get_if<C::StereoAtom>()) return {Contra::StereoAtom{l->id, l->kind, l->form}};
      return {Contra::StereoBond{c.get_if<C::StereoBond>()->id, c.get_if<C::StereoBond>()->kind,
                                 c.get_if<C::StereoBond>()->form}};
    // Incidence can come from six leaf kinds, which are told apart after the switch.
    case Violation::Incidence: break;
  }
  if (const auto* l = c.get_if<C::Atom>()) return {Contra::Incidence{{Incidence::Atom{l->id, l->form}}}};
  if (const auto* l = c.get_if<C::Bond>()) return {Contra::Incidence{{Incidence::Bond{l->id, l->form}}}};
  if (const auto* l = c.get_if<C::DativeBond>()) return {Contra::Incidence{{Incidence::DativeBond{l->id, l->form}}}};
  if (const auto* l = c.get_if<C::AromaticSystem>())
    return {Contra::Incidence{{Incidence::AromaticSystem{l->id, l->form}}}};
  if (const auto* l = c.get_if<C::MulticenterBond>())
    return {Contra::Incidence{{Incidence::MulticenterBond{l->id, l->form}}}};
  // The other five incidence leaves are excluded by now, which is why the pointer is used without
  // a test.
  const auto* l = c.get_if<C::NoncovalentBond>();
  return {Contra::Incidence{{Incidence::NoncovalentBond{l->id, l->form}}}};
}

// One open junction on the evaluation's stack: the node, the next child to visit,
// and whether a child so far was undetermined.
struct Frame {
  const C* node;
  // Starts at 1, since the first child is entered at the moment the frame is pushed. A Not frame
  // never reads it.
  std::uint32_t next;
  bool undetermined;
};

// Walks the tree depth first with its own stack, so deep nesting does not use up the call stack.
// `enter` is the node to open next and `v` the latest verdict. For Or(violated, undetermined), the
// first child changes nothing, the second sets the flag, and with no child left the Or is
// Undetermined.
ConstraintOutcome ConstraintEvaluation::evaluate(const C& root) {
  boost::container::small_vector<Frame, 32> stack;
  const C* enter = &root;
  Verdict v = Verdict::Satisfied;
  for (;;) {
    // Descend: open junctions until a leaf (or an empty junction) gives a verdict.
    while (enter != nullptr) {
      const C& c = *enter;
      enter = nullptr;
      if (const auto* children = c.children()) {
        if (children->empty()) {
          // And and Or alike are Satisfied without children, and no frame is pushed, so the ascent
          // never meets an empty child list.
          v = Verdict::Satisfied;
        } else {
          stack.push_back(Frame{&c, 1, false});
          enter = &children->front();
        }
      } else if (const auto* n = c.get_if<C::Not>()) {
        stack.push_back(Frame{&c, 1, false});
        enter = &*n->operand;
      } else {
        auto d = leaf(c);
        // An error is not a verdict that a junction could absorb, so it leaves the walk at once.
        if (!d) return std::unexpected(std::move(d.error()));
        v = *d;
      }
    }
    // Ascend: hand the verdict to the open junctions until one has a child left.
    while (!stack.empty() && enter == nullptr) {
      Frame& f = stack.back();
      const C& c = *f.node;
      if (c.get_if<C::Not>() != nullptr) {
        // Not swaps Satisfied and Violated and keeps Undetermined. When the operand was violated,
        // its record in found_ is merely left behind; when the operand held, the Not itself
        // becomes the violated node.
        if (v == Verdict::Violated)
          v = Verdict::Satisfied;
        else if (v == Verdict::Satisfied)
          v = Verdict::Violated, found_ = Found{&c, Violation::Logical};
        stack.pop_back();
        continue;
      }
      const auto& children = *c.children();
      const bool is_and = c.get_if<C::And>() != nullptr;
      // And stops at a violated child (its contradiction stands), Or at a satisfied one.
      if (v == (is_and ? Verdict::Violated : Verdict::Satisfied)) {
        stack.pop_back();
        continue;
      }
      // An undetermined child does not stop the junction, because a later one can still decide it:
      // And(undetermined, violated) is Violated.
      f.undetermined = f.undetermined || v == Verdict::Undetermined;
      if (f.next < children.size()) {
        // Setting `enter` ends the ascent, and the outer loop descends into this child while the
        // frame stays open.
        enter = &children[f.next++];
        continue;
      }
      // No child was decisive. Without an open child, an And has only satisfied children and an Or
      // only violated ones; the Or then replaces its last child as the recorded node, since no
      // single child explains the failure.
      if (f.undetermined)
        v = Verdict::Undetermined;
      else if (is_and)
        v = Verdict::Satisfied;
      else
        v = Verdict::Violated, found_ = Found{&c, Violation::Logical};
      stack.pop_back();
    }
    // The stack is empty and nothing is left to open, so `v` is the verdict of the root.
    if (enter == nullptr) break;
  }
  switch (v) {
    case Verdict::Satisfied: return ConstraintStatus::determined({});
    case Verdict::Undetermined: return ConstraintStatus::underdetermined({});
    case Verdict::Violated: break;
  }
  return ConstraintStatus::contradictory(contradiction());
}

}  // namespace

ConstraintOutcome ConstraintInvariantsValidator::evaluate(const ir::Molecule& m, const ir::Constraint& c) const {
  // A fresh object for each call means that ring and component caches are not carried over to the
  // next constraint, even for the same molecule.
  ConstraintEvaluation evaluation(m, complete);
  return evaluation.evaluate(c);
}

std::string ConstraintInvariantsError::message() const {
  if (const auto* r = std::get_if<InvalidReference>(&error))
    return fmt::format("constraint references unavailable {}", r->entity.to_string());
  // InvalidReference is handled above, so the error must hold the dative bond alternative;
  // std::get would throw otherwise.
  return fmt::format("ring membership is not defined for dative bond {}",
                     debug(std::get<DativeBondRingMembershipUnsupported>(error).bond));
}

std::string ConstraintInvariantsContradiction::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::remove_cvref_t<decltype(v)>;
        // The incidence alternative wraps a contradiction that words its own message.
        if constexpr (std::is_same_v<T, Incidence>) {
          return v.contradiction.message();
        } else if constexpr (std::is_same_v<T, Ring>) {
          // Ring contradictions are built for atoms and bonds only, so anything that is not an
          // atom can be called a bond.
          return fmt::format("{} {} does not satisfy ring constraint {}",
                             v.entity.kind() == ir::EntityKind::Atom ? "atom" : "bond", debug(v.entity.node()),
                             debug(v.form));
        } else if constexpr (std::is_same_v<T, Relational>) {
          return fmt::format("relational constraint is not satisfied: {}", debug(v.constraint));
        } else if constexpr (std::is_same_v<T, Molecule>) {
          return fmt::format("molecule constraint is not satisfied: {}", debug(v.constraint));
        } else if constexpr (std::is_same_v<T, Logical>) {
          return fmt::format("logical constraint is not satisfied: {}", debug(v.constraint));
        } else if constexpr (std::is_same_v<T, StereoAtom>) {
          return fmt::format("stereo atom {} of kind {} does not satisfy constraint {}", debug(v.id), debug(v.kind),
                             debug(v.form));
        } else {
          return fmt::format("stereo bond {} of kind {} does not satisfy constraint {}", debug(v.id), debug(v.kind),
                             debug(v.form));
        }
      },
      error);
}

}  // namespace vesk::chemistry
