// The valence step's own counts: a candidate whose hydrogens the atom's own
// asserted counts exclude is no completion of it.

#include "vesk/chemistry/valence/own_counts.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "vesk/base/arith.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

namespace {

// The value a count the atom asserts takes once the atom is completed as
// `candidate`: the counts that read the atom's own implicit hydrogens (total
// hydrogens, total degree, total valence). None where the structure around
// the atom does not decide it yet (a neighbour of open element, a bond of
// open order, an aromatic valence still to be chosen).
std::optional<std::int64_t> completed_count(const ir::Molecule& m, AtomId a, const ir::AtomForm& candidate,
                                            ir::AtomConstraintFamily::Kind kind) {
  using Kind = ir::AtomConstraintFamily::Kind;
  const std::optional<std::int64_t> h = candidate.implicit_hydrogens.as_lit();
  if (!h) return std::nullopt;
  const auto sum = [](std::optional<std::int64_t> x, std::optional<std::int64_t> y) -> std::optional<std::int64_t> {
    if (!x || !y) return std::nullopt;
    return checked_add(*x, *y);
  };
  if (kind == Kind::TotalHydrogens) {
    // The neighbours' hydrogens, and its own.
    std::optional<std::int64_t> out = *h;
    for (const ir::NeighborView n : m.neighbors(a)) {
      const auto* element = m.atom_forms()[n.atom.index()].element.get_if<ir::ElementForm::Lit>();
      if (element == nullptr) return std::nullopt;
      out = sum(out, element->element == chem::Element::H ? 1 : 0);
    }
    return out;
  }
  if (kind == Kind::TotalDegree) return sum(sum(ir::degree(m, a).as_lit(), ir::multicenter_degree(m, a).as_lit()), *h);
  if (kind == Kind::TotalValence) {
    std::optional<std::int64_t> aromatic = 0;
    const ir::AromaticValenceForm* declared =
        candidate.constraints.empty() ? nullptr : candidate.constraints.aromatic_valence();
    if (ir::is_in_aromatic_system(m, a)) {
      aromatic = ir::aromatic_valence(m, a).as_lit();
    } else if (declared != nullptr && declared->kind() == ir::AromaticValenceForm::Kind::Present) {
      aromatic = declared->count() != nullptr ? declared->count()->as_lit() : std::nullopt;
    } else {
      // A bond that may be aromatic may yet put the atom in a system.
      for (const ir::NeighborView n : m.neighbors(a)) {
        const ir::BondForm& b = m.bond_forms()[n.bond.index()];
        if (!b.constraints.empty() && b.constraints.aromatic().lit_value() != false) return std::nullopt;
      }
    }
    return sum(sum(sum(ir::valence(m, a).as_lit(), *h), aromatic), ir::multicenter_valence(m, a).as_lit());
  }
  return std::nullopt;
}

// The counts an atom asserts that read its own hydrogens, each null when
// the atom asserts none or an undetermined one: read in one scan of its set.
struct OwnCounts {
  const ir::NumForm* total_hydrogens = nullptr;
  const ir::NumForm* total_degree = nullptr;
  const ir::NumForm* total_valence = nullptr;

  bool any() const { return total_hydrogens != nullptr || total_degree != nullptr || total_valence != nullptr; }
};

OwnCounts own_counts(const ir::AtomConstraintsForm& own) {
  using F = ir::AtomConstraintFamily;
  OwnCounts out;
  const auto determined = [](const ir::NumForm& f) { return ir::is_undetermined(f) ? nullptr : &f; };
  for (const ir::AtomConstraintForm& e : own) {
    if (const auto* h = e.get_if<F::TotalHydrogens>())
      out.total_hydrogens = determined(h->value);
    else if (const auto* d = e.get_if<F::TotalDegree>())
      out.total_degree = determined(d->value);
    else if (const auto* v = e.get_if<F::TotalValence>())
      out.total_valence = determined(v->value);
  }
  return out;
}

// Whether the candidate leaves every count the atom asserts that reads its
// own hydrogens possible: a candidate that makes one of them a value the
// assertion excludes can only end in discharge's contradiction.
bool meets_own_counts(const ir::Molecule& m, AtomId a, const ir::AtomForm& candidate, const OwnCounts& own) {
  using Kind = ir::AtomConstraintFamily::Kind;
  for (const auto& [kind, asserted] :
       {std::pair{Kind::TotalHydrogens, own.total_hydrogens}, std::pair{Kind::TotalDegree, own.total_degree},
        std::pair{Kind::TotalValence, own.total_valence}}) {
    if (asserted == nullptr) continue;
    const auto value = completed_count(m, a, candidate, kind);
    if (value && !ir::matches(*asserted, ir::NumForm::lit(*value))) return false;
  }
  return true;
}

}  // namespace

// Narrows each atom's candidates to those its own asserted counts allow
// (total hydrogens, total degree, total valence: the counts its completion
// decides). An atom none of whose candidates meets them keeps them all, and
// discharge names the assertion the completion contradicts. Candidates are
// copied only for an atom whose list does narrow: an atom asserting none of
// the counts, or whose candidates all meet them, keeps its list as it is.
void meet_own_counts(const ir::Molecule& m, AtomCompletions& completions) {
  const auto forms = m.atom_forms();
  std::vector<std::pair<AtomId, AtomCandidates>> narrowed;
  boost::container::small_vector<bool, 8> meets;
  for (const auto& [atom, candidates] : completions.iter()) {
    const ir::AtomConstraintsForm& constraints = forms[atom.index()].constraints;
    if (constraints.empty()) continue;
    const OwnCounts own = own_counts(constraints);
    if (!own.any()) continue;
    meets.clear();
    std::size_t kept_count = 0;
    for (const ir::AtomForm& c : candidates) {
      meets.push_back(meets_own_counts(m, atom, c, own));
      kept_count += meets.back() ? 1 : 0;
    }
    if (kept_count == 0 || kept_count == candidates.size()) continue;
    AtomCandidates kept;
    kept.reserve(kept_count);
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (meets[i]) kept.push_back(candidates[i]);
    narrowed.emplace_back(atom, std::move(kept));
  }
  for (auto& [atom, kept] : narrowed) completions.insert(atom, std::move(kept));
}

// The first atom's asserted count (total hydrogens, total degree, total
// valence) that none of its candidates meets: whatever the other atoms
// take, its completion contradicts it, as discharge would say.
std::optional<ir::Constraint> count_no_candidate_meets(const ir::Molecule& m, const AtomCompletions& completions) {
  using Kind = ir::AtomConstraintFamily::Kind;
  const auto forms = m.atom_forms();
  for (const auto& [atom, candidates] : completions.iter()) {
    const ir::AtomConstraintsForm& own = forms[atom.index()].constraints;
    if (own.empty() || candidates.empty()) continue;
    for (const ir::AtomConstraintForm& e : own) {
      const Kind kind = e.kind();
      if (kind != Kind::TotalHydrogens && kind != Kind::TotalDegree && kind != Kind::TotalValence) continue;
      const ir::NumForm* asserted = kind == Kind::TotalHydrogens ? own.total_hydrogens()
                                    : kind == Kind::TotalDegree  ? own.total_degree()
                                                                 : own.total_valence();
      if (asserted == nullptr || ir::is_undetermined(*asserted)) continue;
      const bool none = std::ranges::all_of(candidates, [&](const ir::AtomForm& c) {
        const auto value = completed_count(m, atom, c, kind);
        return value && !ir::matches(*asserted, ir::NumForm::lit(*value));
      });
      if (none) return ir::Constraint::Atom{atom, e};
    }
  }
  return std::nullopt;
}

}  // namespace vesk::chemistry
