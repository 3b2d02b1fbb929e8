// The choice of charges under MostSaturated: the charges planned over every
// atom before the aromatic selection, and the aryl anions a ring CH may
// become held back where they would balance an ion of their own component.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "open_atoms.hpp"
#include "outcomes.hpp"
#include "plan_outcomes.hpp"
#include "vesk/chemistry/charges/charge_plan.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/chemistry/valence/field_edits.hpp"
#include "vesk/chemistry/valence/own_counts.hpp"
#include "vesk/chemistry/valence/tie_break.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry {

using detail::contradictory;
using detail::underdetermined;

namespace {

// The molecule's atoms joined through its bonds: one set per component.
graph::UnionFind bond_components(const ir::Molecule& m) {
  graph::UnionFind joined = graph::UnionFind::new_(m.atom_count());
  for (const auto& [u, v] : m.graph().record().edges) joined.union_(u.index(), v.index());
  return joined;
}

// Whether the plans tie past those kept over an atom whose candidates
// choose an aromatic valence: the aromatic selection may tell them apart.
bool ties_aromatic_choices(const detail::ChargePlans& plans, const AtomCompletions& completions) {
  if (plans.kind != detail::ChargePlans::Kind::Ambiguous) return false;
  return std::ranges::any_of(plans.atoms, [&](AtomId a) {
    const AtomCandidates* candidates = completions.get(a);
    return candidates != nullptr && charged_aromatic_choice(*candidates);
  });
}

// The completions with each atom of an aromatic system of `answer` kept to
// the candidates that give the system the electrons the answer gives it.
AtomCompletions same_pi_electrons(const ir::Molecule& answer, const AtomCompletions& completions) {
  AtomCompletions out;
  out.reserve(completions.len());
  for (const auto& [atom, candidates] : completions.iter()) {
    if (atom.index() >= answer.atom_count() || !answer.atom(atom).is_in_aromatic_system()) {
      out.insert(atom, candidates);
      continue;
    }
    const auto electrons = ir::aromatic_valence(answer, atom).as_lit();
    AtomCandidates kept;
    for (const ir::AtomForm& c : candidates)
      if (declared_aromatic_valence(c) == electrons) kept.push_back(c);
    out.insert(atom, kept.empty() ? candidates : std::move(kept));
  }
  return out;
}

// Whether a candidate is an aryl anion: a carbanion keeping its pair in the
// ring's plane and giving its ring one electron.
bool aryl_anion(const ir::AtomForm& c) {
  const auto* element = c.element.get_if<ir::ElementForm::Lit>();
  return element != nullptr && element->element == Element::C && c.charge.as_lit() == -1 &&
         c.lone_pairs.as_lit() == 1 && declared_aromatic_valence(c) == 1;
}

// Whether a candidate is a carbanion of a carbon with a multiple bond drawn,
// keeping its pair beside the π bond (the vinyl or aryl anion of a Kekulé
// drawing: pyridinium's ring carbon that gives up its hydrogen).
bool vinyl_anion(const ir::Molecule& m, AtomId a, const ir::AtomForm& c) {
  const auto* element = c.element.get_if<ir::ElementForm::Lit>();
  if (element == nullptr || element->element != Element::C || c.charge.as_lit() != -1 ||
      c.lone_pairs.as_lit().value_or(0) < 1 || declared_aromatic_valence(c))
    return false;
  const auto bonds = m.bond_forms();
  return std::ranges::any_of(m.neighbors(a), [&](const ir::NeighborView n) {
    const ir::BondForm& b = bonds[n.bond.index()];
    return b.order.as_lit().value_or(1) >= 2 && (b.constraints.empty() || b.constraints.aromatic().lit_value() != true);
  });
}

// Under MostSaturated an atom of open charge takes an aryl anion's in-plane
// pair (or a vinyl anion's, drawn Kekulé) at first only in a component of
// carbons and hydrogens alone (a phenide beside Li+): elsewhere the ring
// carbon that gives up its hydrogen may balance a charge of its own
// component, an ylide no one drew (benzyltrimethylammonium drawn without its
// counter-ion stays the cation, and so does 1,2-dimethylpyridinium drawn
// Kekulé).
// So are the in-plane pairs of a cycle drawn Kekulé that a carbon of single
// bonds closes as an anion, in any component.
// An atom with no other candidate keeps them all. A charge sum, which sets
// the net charge on any atom, gets them back where it is not met without
// them (see Resolver::choose_charges).
// Returns the atoms narrowed, each with its candidates before.
std::vector<std::pair<AtomId, AtomCandidates>> hold_aryl_anions(const ir::Molecule& m, AtomCompletions& completions) {
  std::vector<std::pair<AtomId, AtomCandidates>> held;
  const auto forms = m.atom_forms();
  const auto in_plane = [&](AtomId a, const ir::AtomForm& c) { return aryl_anion(c) || vinyl_anion(m, a, c); };
  const auto open_aryl = [&](const auto& entry) {
    return !forms[entry.first.index()].charge.as_lit() &&
           std::ranges::any_of(entry.second, [&](const ir::AtomForm& c) { return in_plane(entry.first, c); });
  };
  if (std::ranges::none_of(completions.iter(), open_aryl)) return held;
  const std::size_t n = m.atom_count();
  graph::UnionFind joined = bond_components(m);
  std::vector<char> hydrocarbon(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* element = forms[i].element.get_if<ir::ElementForm::Lit>();
    if (element == nullptr || (element->element != Element::C && element->element != Element::H))
      hydrocarbon[joined.find(i)] = 0;
  }
  // The atoms of a cycle drawn Kekulé whose carbon of single bonds would
  // close it as an anion (cyclopentadienide's ring, beside a sodium too):
  // their in-plane pairs are held wherever the component lies, as the
  // aromatic ring's reading holds none.
  std::vector<char> closed(n, 0);
  for (const auto& [atom, candidates] : completions.iter()) {
    if (forms[atom.index()].charge.as_lit() || !detail::saturated_carbon(m, atom, forms[atom.index()]) ||
        std::ranges::none_of(candidates, [](const ir::AtomForm& c) { return c.charge.as_lit() == -1; }))
      continue;
    std::vector<AtomId> cycle;
    if (detail::closing_charge(m, atom, &cycle) == -1)
      for (const AtomId a : cycle) closed[a.index()] = 1;
  }
  std::vector<std::pair<AtomId, AtomCandidates>> narrowed;
  for (const auto& entry : completions.iter()) {
    if (!open_aryl(entry) || (hydrocarbon[joined.find(entry.first.index())] && !closed[entry.first.index()])) continue;
    AtomCandidates kept;
    for (const ir::AtomForm& c : entry.second)
      if (!in_plane(entry.first, c)) kept.push_back(c);
    if (kept.empty()) continue;
    held.emplace_back(entry.first, entry.second);
    narrowed.emplace_back(entry.first, std::move(kept));
  }
  for (auto& [atom, kept] : narrowed) completions.insert(atom, std::move(kept));
  return held;
}

// Whether the molecule holds a charge sum.
bool holds_charge_sum(const ir::Molecule& m) {
  return std::ranges::any_of(m.constraints(), [](const ir::Constraint& c) {
    const auto* leaf = c.get_if<ir::Constraint::Molecule>();
    return leaf != nullptr && leaf->constraint.get_if<ir::MoleculeConstraint::ChargeSum>() != nullptr;
  });
}

// Whether the answer charges a carbon of single bonds whose charge `m`
// leaves open.
bool charges_saturated_carbon(const ir::Molecule& m, const ir::Molecule& answer) {
  const auto forms = m.atom_forms();
  const auto charges = answer.atom_forms();
  for (std::size_t i = 0; i < forms.size() && i < charges.size(); ++i)
    if (!forms[i].charge.as_lit() &&
        detail::saturated_charge(m, AtomId::from_index(i), forms[i], charges[i].charge.as_lit().value_or(0)))
      return true;
  return false;
}

// The components that could balance the net charge of a determined answer
// with an aryl anion and no ylide: those whose charge, the open saturated
// carbons' left out, is zero or opposite to the net so counted less the
// written charges (a thiophene or pyridine beside Li+, not an ammonium's
// phenyl). `atoms` marks their atoms, none where that net is zero.
struct Balancing {
  std::vector<char> atoms;
  std::int64_t net = 0;
};

Balancing balancing_components(const ir::Molecule& m, const ir::Molecule& answer) {
  const std::size_t n = m.atom_count();
  Balancing out;
  if (answer.atom_count() != n) return out;
  const auto forms = m.atom_forms();
  const auto charges = answer.atom_forms();
  graph::UnionFind joined = bond_components(m);
  std::vector<std::int64_t> sum(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto q = charges[i].charge.as_lit();
    if (!q) return out;
    const bool written = forms[i].charge.as_lit().has_value();
    if (!written && detail::saturated_charge(m, AtomId::from_index(i), forms[i], *q)) continue;
    sum[joined.find(i)] += *q;
    if (!written) out.net += *q;
  }
  if (out.net == 0) return out;
  out.atoms.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = sum[joined.find(i)];
    out.atoms[i] = s == 0 || (s > 0) != (out.net > 0) ? 1 : 0;
  }
  return out;
}

// The charges of the answer on the atoms whose charge `m` leaves open.
std::int64_t open_net(const ir::Molecule& m, const ir::Molecule& answer) {
  std::int64_t net = 0;
  const auto forms = m.atom_forms();
  const auto charges = answer.atom_forms();
  for (std::size_t i = 0; i < forms.size() && i < charges.size(); ++i)
    if (!forms[i].charge.as_lit()) net += charges[i].charge.as_lit().value_or(0);
  return net;
}

}  // namespace

// Under MostSaturated the charges are planned first over every atom, its
// aromatic ring's among them (a sodium beside a cyclopentadienyl ring
// makes the ring the anion); only when every plan is contradictory (a ring
// aromatic only as an ion the plan does not see) do all candidates get
// their turn, the aromatic selection choosing the ring's charges and the
// plan the rest. So too when more plans tie than are kept over atoms whose
// candidates choose an aromatic valence (two imidazolium rings beside two
// BF4-: a charge on each ring ties with two on one ring and none on the
// other, which no aromatic reading allows): the answer stands where its
// charges rank as the tied plans do, else they stay open. An
// underdetermined report shows every candidate of its atoms.
ResolveOutcome Resolver::choose_charges(ir::Molecule& molecule, ir::Molecule m1, ResolveState state,
                                        bool counts) const {
  // The components holding an atom whose candidates choose both a charge
  // and an aromatic valence: each holds a ring of its own, and past two
  // rings no other net is read (other_ring_nets).
  std::size_t rings = 0;
  {
    std::optional<graph::UnionFind> joined;
    std::vector<std::size_t> seen;
    for (const auto& [atom, candidates] : state.completions.iter()) {
      if (!charged_aromatic_choice(candidates)) continue;
      if (!joined) {
        joined.emplace(bond_components(m1));
      }
      const std::size_t root = joined->find(atom.index());
      if (std::ranges::find(seen, root) != seen.end()) continue;
      seen.push_back(root);
      if (++rings > 2) break;
    }
  }
  if (rings == 0 || rings > 2) return hold_and_settle(molecule, std::move(m1), std::move(state), counts);
  const ir::Molecule before = m1;
  const ResolveState all = state;
  auto outcome = hold_and_settle(molecule, std::move(m1), std::move(state), counts);
  if (!outcome || !outcome->is_determined()) return outcome;
  return other_ring_nets(molecule, before, all, std::move(outcome), counts);
}

ResolveOutcome Resolver::hold_and_settle(ir::Molecule& molecule, ir::Molecule m1, ResolveState state,
                                         bool counts) const {
  auto held = hold_aryl_anions(m1, state.completions);
  if (held.empty()) return settle(molecule, std::move(m1), std::move(state), counts);
  if (holds_charge_sum(m1)) {
    // A charge sum sets the net charge the choice aims at. An aryl anion
    // held back still balances no ion of its own component where the sum
    // is met without one (1,3-dimethylimidazolium beside Cl- under a sum
    // of 0 is the salt, not the ring's ylide beside HCl); where it is not
    // met so, or only by a carbon of single bonds that a ring CH could
    // relieve, every atom gets its candidates back.
    ir::Molecule again = m1, given = molecule;
    ResolveState whole = state;
    for (auto& [atom, candidates] : held) whole.completions.insert(atom, std::move(candidates));
    auto outcome = settle(molecule, std::move(m1), std::move(state), counts);
    if (outcome && outcome->is_determined() && !charges_saturated_carbon(again, molecule)) return outcome;
    molecule = std::move(given);
    return settle(molecule, std::move(again), std::move(whole), counts);
  }
  // Where the answer's net charge is off zero and a component holding
  // aryl anions held back could balance it without an ylide, they are
  // given back there and the molecule settled again: the charges are then
  // chosen with them as with any other ion.
  ir::Molecule again = m1, given = molecule;
  ResolveState whole = state;
  auto outcome = settle(molecule, std::move(m1), std::move(state), counts);
  if (!outcome || !outcome->is_determined()) return outcome;
  const Balancing balancing = balancing_components(again, molecule);
  bool restored = false;
  for (auto& [atom, candidates] : held)
    if (!balancing.atoms.empty() && balancing.atoms[atom.index()]) {
      whole.completions.insert(atom, std::move(candidates));
      restored = true;
    }
  if (!restored) return outcome;
  molecule = std::move(given);
  auto second = settle(molecule, again, whole, counts);
  if (!second || !second->is_determined()) return second;
  // An aryl anion in place of a ring CH keeps the ring's electrons, so
  // where the answer charges none of those atoms it is one more reading as
  // near zero as the answer (when a carbon of single bonds took the
  // charge: 1-methylimidazole beside Na+, its methyl or a ring CH), or
  // nearer (when none came nearer: the best plan put the charge where no
  // aromatic reading allows it, on a pyridine's nitrogen); then those
  // atoms, and the carbon, stay open.
  const auto answer = molecule.atom_forms();
  const auto forms = again.atom_forms();
  detail::ChargePlans open{detail::ChargePlans::Kind::Ambiguous, {}, {}};
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const AtomId a = AtomId::from_index(i);
    if (!forms[i].charge.as_lit() &&
        detail::saturated_charge(again, a, forms[i], answer[i].charge.as_lit().value_or(0)))
      open.atoms.push_back(a);
  }
  if (open.atoms.empty() && std::abs(open_net(again, molecule)) < std::abs(balancing.net)) return second;
  const std::size_t carbons = open.atoms.size();
  for (const auto& [atom, candidates] : held)
    if (balancing.atoms[atom.index()] && answer[atom.index()].charge.as_lit() == 0 &&
        answer[atom.index()].implicit_hydrogens.as_lit() == 1 && molecule.atom(atom).is_in_aromatic_system())
      open.atoms.push_back(atom);
  if (open.atoms.size() == carbons) return second;
  std::ranges::sort(open.atoms);
  return underdetermined(detail::planning_report(open, whole), again, counts);
}

namespace {

bool halogen(const ir::AtomForm& f) {
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  if (element == nullptr) return false;
  const Element e = element->element;
  return e == Element::F || e == Element::Cl || e == Element::Br || e == Element::I || e == Element::At;
}

// The halogens whose anion may hold bonds beyond its octet (the iodine of
// I3-, of ICl4-, of an amine's iodine adduct): bromine, iodine, astatine.
bool expands_octet(const ir::AtomForm& f) {
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  return element != nullptr &&
         (element->element == Element::Br || element->element == Element::I || element->element == Element::At);
}

}  // namespace

// Typing reads a halogen of open charge with bonds as an anion only among
// halogens (the middle of I3-): elsewhere the anion would take the place of
// an iodonium's cation, whose charge is as small (C-I-C is C[I+]C). Where
// the net charge is off zero without it, it may bring it nearer, as a
// written charge does (trimethylamine-iodine, Me3N+-I-I-: not I+ beside N+),
// for the halogens whose anion holds bonds beyond its octet.
std::vector<AtomId> Resolver::withheld_halides(const ir::Molecule& m1, const AtomCompletions& completions) const {
  std::vector<AtomId> out;
  const auto forms = m1.atom_forms();
  for (const auto& [atom, candidates] : completions.iter()) {
    const ir::AtomForm& f = forms[atom.index()];
    if (f.charge.as_lit() || !expands_octet(f) || m1.neighbors(atom).size() == 0) continue;
    if (std::ranges::all_of(m1.neighbors(atom),
                            [&](const ir::NeighborView n) { return halogen(forms[n.atom.index()]); }))
      continue;
    if (std::ranges::none_of(candidates, [](const ir::AtomForm& c) { return c.charge.as_lit().value_or(0) < 0; }))
      out.push_back(atom);
  }
  return out;
}

ResolveOutcome Resolver::with_halides(ir::Molecule& molecule, ir::Molecule m1, ResolveState state,
                                      std::vector<AtomId> halides, bool counts) const {
  const ir::Molecule given = molecule, before = m1;
  ResolveState whole = state;
  auto outcome = choose_charges(molecule, std::move(m1), std::move(state), counts);
  if (!outcome || !outcome->is_determined() || open_net(before, molecule) == 0) return outcome;
  // The candidates of the anions: the atoms typed with their charges
  // written, in one admission.
  const auto forms = before.atom_forms();
  ir::Edits edits;
  for (const AtomId atom : halides) {
    ir::AtomForm anion = forms[atom.index()];
    anion.charge = ir::NumForm::lit(-1);
    detail::set_atom_fields(edits, ir::AtomHandle::id(atom), forms[atom.index()], anion);
  }
  auto applied = ir::MoleculeEditor(before.shared_handles()).apply(std::move(edits));
  if (!applied) return outcome;
  const ir::Molecule written = std::move(*applied).build();
  auto admission = valence_.admit(written);
  if (admission.kind() != decltype(admission)::Kind::Determined) return outcome;
  AtomCompletions typed = std::move(std::get<0>(admission.value).value.completions);
  meet_own_counts(written, typed);
  const AtomCompletions all = whole.completions;
  bool more = false;
  for (const AtomId atom : halides) {
    const AtomCandidates* anions = typed.get(atom);
    const AtomCandidates* own = all.get(atom);
    if (anions == nullptr || anions->empty() || own == nullptr) continue;
    AtomCandidates both = *own;
    both.insert(both.end(), anions->begin(), anions->end());
    whole.completions.insert(atom, std::move(both));
    more = true;
  }
  if (!more) return outcome;
  ir::Molecule out = given;
  auto anions = choose_charges(out, before, std::move(whole), counts);
  if (!anions || !anions->is_determined()) return outcome;
  if (!(detail::answer_rank(before, all, out) < detail::answer_rank(before, all, molecule))) return outcome;
  molecule = std::move(out);
  return anions;
}

// Under MostSaturated: the charges planned over every atom, then the rest.
ResolveOutcome Resolver::settle(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const {
  // A count no candidate of its atom meets stays a contradiction, however
  // the charges of the other atoms (of copies of its component too) fall.
  if (auto unmet = count_no_candidate_meets(m1, state.completions))
    return contradictory(
        ResolveContradiction::Discharge{DischargeContradiction{DischargeContradiction::Assertion{std::move(*unmet)}}});
  const detail::ChargePlans plans = detail::has_charges_to_plan(m1, state.completions)
                                        ? detail::plan_charges(m1, state.completions, true)
                                        : detail::ChargePlans{};
  if (plans.kind != detail::ChargePlans::Kind::Plans) {
    if (ties_aromatic_choices(plans, state.completions)) {
      ir::Molecule out = m1;
      ir::Molecule given = molecule;
      detail::aromatic_search_seen() = false;
      auto outcome = complete(out, ir::Molecule(m1), state, counts);
      const bool searched = detail::aromatic_search_seen();
      if (outcome && outcome->is_determined() && detail::ranks_best(m1, state.completions, true, out)) {
        molecule = std::move(out);
        return outcome;
      }
      // The best plans may hold readings no ring makes (an imidazolium's
      // neutral nitrogens beside acetic acid): with the rings the answer
      // charges held at those charges, the plans are made again.
      if (outcome && outcome->is_determined()) {
        auto fixed = detail::rings_as_answered(out, state.completions, nullptr);
        if (fixed) {
          ResolveState whole = state;
          whole.completions = std::move(*fixed);
          auto again = settle(given, m1, std::move(whole), counts);
          if (again && again->is_determined()) {
            molecule = std::move(given);
            return again;
          }
        } else if (!searched && detail::ranks_best(m1, same_pi_electrons(out, state.completions), true, out)) {
          // The answer charges no ring, and no plan that keeps each ring
          // atom's pi electrons as the answer reads them (each such plan a
          // reading of the same aromatic systems) ranks better: the tied
          // plans that do charged ring atoms as no reading of the rings
          // does (three copies of a benzylammonium skeleton read as one
          // does; two phenyllithiums, whose phenides keep the ring's
          // electrons, stay open). A selection that searched its readings
          // best first chose no more than the first it could stop at: then
          // the plans' tie stays open.
          molecule = std::move(out);
          return outcome;
        }
      }
    }
    return underdetermined(detail::planning_report(plans, state), m1, counts);
  }
  if (!plans.atoms.empty()) {
    auto outcome = detail::over_plans(
        molecule, m1, state, plans,
        [&](ir::Molecule& out, ResolveState narrowed) {
          return complete(out, ir::Molecule(m1), std::move(narrowed), counts);
        },
        [&](ResolveReport report) { return underdetermined(std::move(report), m1, counts); });
    if (!outcome || outcome->kind() != ResolveSolution::Kind::Contradictory)
      return detail::widened(std::move(outcome), state.completions);
  }
  if (plans.plans.empty()) return complete(molecule, std::move(m1), std::move(state), counts);
  // Every plan contradictory: the aromatic selection charged a ring the plan
  // could not read (an imidazolium, aromatic only as the cation), and chose
  // the other rings' charges ring by ring. Unless the answer ranks best with
  // those rings' charges held, the rest is planned again with them held, so
  // that the other ions balance them as they would a written charge (the
  // imidazolium beside chloride and phenyllithium's skeleton: Li+ beside the
  // phenide, not benzene; beside 2,5-dimethylthiophene, the 3-thienide).
  const ir::Molecule before = m1;
  const ResolveState first = state;
  const auto by_rings = [&](ir::Molecule& out) -> ResolveOutcome {
    ir::Molecule again_out = out;
    ResolveState whole = first;
    auto outcome = complete(out, before, first, counts);
    if (!outcome || !outcome->is_determined()) return outcome;
    auto fixed = detail::rings_as_answered(out, whole.completions, &plans.plans.front());
    if (!fixed || detail::ranks_best(before, *fixed, true, out)) return outcome;
    whole.completions = std::move(*fixed);
    auto again = settle(again_out, before, std::move(whole), counts);
    if (!again || again->kind() == ResolveSolution::Kind::Contradictory) return outcome;
    if (again->is_underdetermined()) return again;
    if (std::abs(open_net(before, again_out)) > std::abs(open_net(before, out))) return outcome;
    out = std::move(again_out);
    return again;
  };
  return by_rings(molecule);
}

namespace {

// The charges of the atoms `m` leaves open that balance a charge of their own
// component: over the components, the charged atoms less the size of the
// component's charge.
std::int64_t balances_own(const ir::Molecule& m, const ir::Molecule& answer) {
  const std::size_t n = m.atom_count();
  const auto forms = m.atom_forms();
  const auto got = answer.atom_forms();
  graph::UnionFind joined = bond_components(m);
  std::vector<std::int64_t> sum(n, 0), charged(n, 0);
  for (std::size_t i = 0; i < n && i < got.size(); ++i) {
    if (forms[i].charge.as_lit()) continue;
    const std::int64_t q = got[i].charge.as_lit().value_or(0);
    sum[joined.find(i)] += q;
    charged[joined.find(i)] += q != 0;
  }
  std::int64_t out = 0;
  for (std::size_t c = 0; c < n; ++c) out += charged[c] - std::min(charged[c], std::abs(sum[c]));
  return out;
}

}  // namespace

// The aromatic selection chose each ring's charges by the ring alone (the
// net charge of its open atoms nearest zero), the rest of the molecule
// balancing them after. Over the whole molecule another net of a ring may
// rank better (a pyrrolide beside K2PdCl4: the ring's anion and PdCl4 2-,
// not the N-H ring and PdCl4 3- with an unpaired electron): each ring of the
// answer whose atoms chose among charges is read again aiming at other nets
// (up to two charges off its own for one ring, every combination of one
// charge off for two; none past two rings, nor where the answer charges no
// open atom, which no reading ranks before), and the answers ranked over the
// whole molecule. Like a carbanion,
// another net balances another component's ion, never one of its own: an
// answer with more charges that cancel within their component (a ring
// ylide) is no better. Equally good
// answers that are different molecules leave the atoms whose charges differ
// open. A net whose readings tie (two of three iminium nitrogens balancing
// a ring's dianion) has each choice of the tied atoms' candidates
// completed and ranked with the others: left out, they would let the next
// best answer stand, and a charge written on one of those atoms would
// bring them back.
ResolveOutcome Resolver::other_ring_nets(ir::Molecule& molecule, const ir::Molecule& m1, const ResolveState& state,
                                         ResolveOutcome outcome, bool counts) const {
  ir::Molecule& answer = molecule;
  constexpr std::size_t kRings = 2;
  const auto forms = m1.atom_forms();
  // The rings, each named by its first atom, and the net of its open atoms.
  std::vector<std::pair<AtomId, std::int64_t>> aims;
  for (std::size_t s = 0; s < answer.aromatic_system_count(); ++s) {
    const auto atoms = answer.aromatic_system(AromaticSystemId::from_index(s)).atom_ids();
    const bool chose = std::ranges::any_of(atoms, [&](AtomId a) {
      const AtomCandidates* candidates = state.completions.get(a);
      return candidates != nullptr && charged_aromatic_choice(*candidates);
    });
    if (!chose || atoms.empty()) continue;
    std::int64_t net = 0;
    for (const AtomId a : atoms)
      if (!forms[a.index()].charge.as_lit()) net += answer.atom(a).form->charge.as_lit().value_or(0);
    aims.emplace_back(*std::ranges::min_element(atoms), net);
  }
  if (aims.empty() || aims.size() > kRings) return outcome;
  // No reading ranks before one that charges no open atom.
  const auto got = answer.atom_forms();
  bool charged = false;
  for (std::size_t i = 0; i < forms.size() && i < got.size() && !charged; ++i)
    charged = !forms[i].charge.as_lit() && got[i].charge.as_lit().value_or(0) != 0;
  if (!charged) return outcome;
  struct Reading {
    detail::AnswerRank rank;
    ir::Molecule molecule;
    ResolveOutcome outcome;
  };
  std::vector<Reading> best;
  const std::int64_t balanced_own = balances_own(m1, answer);
  best.push_back({detail::answer_rank(m1, state.completions, answer), std::move(answer), std::move(outcome)});
  const auto rank_reading = [&](ir::Molecule out, ResolveOutcome o) {
    if (balances_own(m1, out) > balanced_own) return;
    const detail::AnswerRank rank = detail::answer_rank(m1, state.completions, out);
    if (rank < best.front().rank) {
      best.clear();
      best.push_back({rank, std::move(out), std::move(o)});
    } else if (rank == best.front().rank &&
               std::ranges::none_of(best, [&](const Reading& b) { return ir::canonical_eq(b.molecule, out, false); })) {
      best.push_back({rank, std::move(out), std::move(o)});
    }
  };
  // The best readings of a net whose readings tie (an underdetermined
  // answer naming only atoms of several candidates): each choice of those
  // atoms' candidates completed, and of the determined ones those that rank
  // first over the whole molecule (a choice that stays open is left out, as
  // an open net is). None where the atoms hold more than kTieReadings
  // choices: no numbering changes which.
  constexpr std::size_t kTieReadings = 32;
  const auto tie_readings = [&](const ResolveState& aimed, const ResolveOutcome& o) {
    std::vector<std::pair<ir::Molecule, ResolveOutcome>> readings;
    if (!o || !o->is_underdetermined()) return readings;
    const ResolveReport& report = std::get<ResolveSolution::Underdetermined>(o->value).value;
    const auto tied = report.unresolved.iter();
    if (!report.left_open.empty() || tied.empty()) return readings;
    std::size_t choices = 1;
    for (const auto& entry : tied)
      if ((choices *= entry.second.size()) > kTieReadings) return readings;
    for (std::size_t k = 0; k < choices; ++k) {
      ResolveState branch = aimed;
      for (std::size_t t = 0, rest = k; t < tied.size(); ++t) {
        const AtomCandidates& candidates = tied[t].second;
        branch.completions.insert(tied[t].first, AtomCandidates{candidates[rest % candidates.size()]});
        rest /= candidates.size();
      }
      ir::Molecule out = m1;
      auto reading = complete(out, m1, std::move(branch), counts);
      if (!reading) return decltype(readings){};
      if (reading->is_determined()) readings.emplace_back(std::move(out), std::move(reading));
    }
    std::vector<detail::AnswerRank> ranks;
    ranks.reserve(readings.size());
    for (const auto& reading : readings) ranks.push_back(detail::answer_rank(m1, state.completions, reading.first));
    if (ranks.empty()) return readings;
    const detail::AnswerRank first = *std::ranges::min_element(ranks);
    decltype(readings) kept;
    for (std::size_t i = 0; i < readings.size(); ++i)
      if (ranks[i] == first) kept.push_back(std::move(readings[i]));
    return kept;
  };
  // Every combination of the rings' nets within `span` charges of their
  // own: no order of the rings, so none of the numbering, decides.
  const std::int64_t span = aims.size() == 1 ? 2 : 1;
  std::vector<std::int64_t> delta(aims.size(), -span);
  for (bool more = true; more;) {
    if (std::ranges::any_of(delta, [](std::int64_t d) { return d != 0; })) {
      ResolveState aimed = state;
      aimed.net_aims = aims;
      for (std::size_t r = 0; r < aims.size(); ++r) aimed.net_aims[r].second += delta[r];
      ir::Molecule out = m1;
      auto o = complete(out, m1, aimed, counts);
      if (o && o->is_determined()) {
        rank_reading(std::move(out), std::move(o));
      } else {
        for (auto& [reading, reading_outcome] : tie_readings(aimed, o))
          rank_reading(std::move(reading), std::move(reading_outcome));
      }
    }
    more = false;
    for (std::size_t r = 0; r < delta.size() && !more; ++r) {
      if (delta[r] < span) {
        ++delta[r];
        more = true;
      } else {
        delta[r] = -span;
      }
    }
  }
  if (best.size() == 1) {
    molecule = std::move(best.front().molecule);
    return std::move(best.front().outcome);
  }
  // Different molecules, equally good: the atoms whose charges differ.
  ResolveReport report{state.tie_breaks, {}, state.left_open};
  const auto first = best.front().molecule.atom_forms();
  for (const auto& [atom, candidates] : state.completions.iter()) {
    const bool differs = std::ranges::any_of(best, [&](const Reading& b) {
      return !(b.molecule.atom_forms()[atom.index()].charge == first[atom.index()].charge) ||
             !(b.molecule.atom_forms()[atom.index()].implicit_hydrogens == first[atom.index()].implicit_hydrogens);
    });
    if (differs && candidates.size() >= 2) report.unresolved.insert(atom, candidates);
  }
  return underdetermined(std::move(report), m1, counts);
}

}  // namespace vesk::chemistry
