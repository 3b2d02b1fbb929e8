#pragma once
// Shared pieces of the validators: verdicts without payload, and the lazily
// filled ring and component caches of one evaluation.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/chemistry/constraints/validate.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry::detail {

enum class Verdict : std::uint8_t { Satisfied, Undetermined, Violated };

// Incidence checks reduced to their verdict; the public checks add the
// contradiction on a violation. Bond and dative-bond RingMembership forms are
// not passed here.
Verdict atom_verdict(const ir::Molecule& m, AtomId a, const ir::AtomConstraintForm& form, bool complete);
Verdict bond_verdict(const ir::Molecule& m, BondId b, const ir::BondConstraintForm& form, bool complete);
Verdict dative_bond_verdict(const ir::Molecule& m, DativeBondId d, const ir::DativeBondConstraintForm& form,
                            bool complete);
Verdict aromatic_system_verdict(const ir::Molecule& m, AromaticSystemId s,
                                const ir::AromaticSystemConstraintForm& form);
Verdict multicenter_bond_verdict(const ir::Molecule& m, MulticenterBondId s,
                                 const ir::MulticenterBondConstraintForm& form);

bool is_ring_kind(ir::AtomConstraintFamily::Kind k);

// The rings (relevant cycles of at most 22 atoms) and the covalent
// components of one molecule, each computed on first use, and two id buffers
// that the set comparisons and sums of one call reuse (their capacity only
// grows, so a leaf with a long id list does not allocate each time). The
// rings are counted within ir::ring_count_budget: past it there are none, and
// every ring constraint that needs them is undetermined.
class MoleculeCaches {
 public:
  explicit MoleculeCaches(const ir::Molecule& m) : m_(&m) {}
  const ir::RingSet* rings();
  const std::vector<std::uint32_t>& components();
  std::vector<std::uint32_t>& scratch(std::size_t i) { return scratch_[i]; }

 private:
  const ir::Molecule* m_;
  std::optional<std::optional<ir::RingSet>> rings_;  // outer: computed yet
  std::optional<std::vector<std::uint32_t>> components_;
  std::array<std::vector<std::uint32_t>, 2> scratch_;
};

// The numbers of the ids into `out`, ascending without repeats.
template <class Range>
void fill_set(const Range& ids, std::vector<std::uint32_t>& out) {
  out.clear();
  for (const auto id : ids) out.push_back(id.value);
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

inline constexpr std::size_t validation_ring_size = 22;

// An atom predicate against the caches (rings computed when a ring kind needs
// them).
relational::AtomPredicate atom_predicate(const ir::Molecule& m, AtomId a, const ir::AtomConstraintForm& p,
                                         MoleculeCaches& caches);
// The ring value of an atom or bond ring form (RingDegree, RingValence,
// RingMembership of a scope) checked against the rings.
Verdict atom_ring_verdict(const ir::Molecule& m, AtomId a, const ir::AtomConstraintForm& form,
                          const ir::RingSet& rings);

using Decision = std::expected<Verdict, ConstraintInvariantsError>;
Decision relational_decision(const ir::Molecule& m, const ir::RelationalConstraint& r, MoleculeCaches& caches);
Decision molecule_decision(const ir::Molecule& m, const ir::MoleculeConstraint& c, MoleculeCaches& caches);

inline ConstraintInvariantsError invalid_reference(ir::Entity e) {
  return {ConstraintInvariantsError::InvalidReference{e}};
}

// The reference error of the first listed id at or beyond the family's
// `count`, in list order.
template <class Id>
std::optional<ConstraintInvariantsError> first_unavailable(const std::vector<Id>& ids, std::size_t count) {
  for (const Id id : ids)
    if (id.index() >= count) return invalid_reference(ir::Entity(id));
  return std::nullopt;
}

}  // namespace vesk::chemistry::detail
