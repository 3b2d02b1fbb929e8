#include "atom_facts.hpp"

#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry::facts {

using F = ir::AtomConstraintFamily;
using K = F::Kind;

const ir::AtomConstraintForm* asserted(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key) {
  return m.atom(a).form->constraints.get(key);
}

std::optional<ir::AtomConstraintForm> derived(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key,
                                             const ir::AtomConstraintForm* asserted) {
  // Whether the atom's own entry states the valence state as present.
  const auto asserted_present = [&]<class Alt>(const Alt*) {
    const Alt* v = asserted ? asserted->get_if<Alt>() : nullptr;
    return v != nullptr && v->value.count() != nullptr;
  };
  switch (key.kind()) {
    case K::Valence: return F::Valence{ir::valence(m, a)};
    case K::DonatedPairs: return F::DonatedPairs{ir::donated_pairs(m, a)};
    case K::AcceptedPairs: return F::AcceptedPairs{ir::accepted_pairs(m, a)};
    case K::AromaticValence:
      if (ir::is_in_aromatic_system(m, a))
        return F::AromaticValence{ir::AromaticValenceForm::present(ir::aromatic_valence(m, a))};
      return F::AromaticValence{asserted_present(static_cast<const F::AromaticValence*>(nullptr))
                                    ? ir::AromaticValenceForm::undetermined()
                                    : ir::AromaticValenceForm::absent()};
    case K::MulticenterValence:
      if (!m.multicenter_bonds().incidence().incident(NodeId(a.value)).empty())
        return F::MulticenterValence{ir::MulticenterValenceForm::present(ir::multicenter_valence(m, a))};
      return F::MulticenterValence{asserted_present(static_cast<const F::MulticenterValence*>(nullptr))
                                       ? ir::MulticenterValenceForm::undetermined()
                                       : ir::MulticenterValenceForm::absent()};
    case K::Degree: return F::Degree{ir::degree(m, a)};
    case K::TotalDegree: return F::TotalDegree{ir::total_degree(m, a)};
    case K::TotalValence: return F::TotalValence{ir::total_valence(m, a)};
    case K::TotalHydrogens: return F::TotalHydrogens{ir::total_hydrogens(m, a)};
    case K::TetrahedralStereo:
    case K::RingDegree:
    case K::RingValence:
    case K::RingMembership: return std::nullopt;
  }
  return std::nullopt;
}

ir::AromaticValenceForm asserted_aromatic_valence_complete(const ir::AtomForm& form) {
  const ir::AromaticValenceForm* v = form.constraints.aromatic_valence();
  return v ? *v : ir::AromaticValenceForm::absent();
}

bool is_aromatic_with_open_count(const ir::AromaticValenceForm& v) {
  return v.count() != nullptr && ir::is_undetermined(*v.count());
}

bool is_ground(const ir::AtomForm& a) {
  if (!(ir::is_ground(a.element) && ir::is_ground(a.isotope_mass) && ir::is_ground(a.charge) &&
        ir::is_ground(a.implicit_hydrogens) && ir::is_ground(a.lone_pairs) && ir::is_ground(a.unpaired_electrons)))
    return false;
  for (const ir::AtomConstraintForm& c : a.constraints) {
    if (const auto* v = c.get_if<F::AromaticValence>(); v && is_aromatic_with_open_count(v->value)) continue;
    if (!ir::is_ground(c)) return false;
  }
  return true;
}

}  // namespace vesk::chemistry::facts
