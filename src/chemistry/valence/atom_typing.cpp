// The atom-typing valence source: for each open atom, the registry patterns
// of its element (and charge) that fit what the molecule knows of it.

#include "vesk/chemistry/valence/atom_typing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "atom_facts.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/model/valence_table.hpp"
#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

namespace {

// What the molecule knows about one constraint key of the atom: the asserted
// and the derived value (their meet when both exist; `conflict` when they
// have none), else the asserted value under the complete reading; `value`
// empty when nothing is known.
struct Known {
  std::optional<ir::AtomConstraintForm> value;
  bool conflict = false;
};

Known know(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key) {
  const ir::AtomConstraintForm* stated = facts::asserted(m, a, key);
  Known k{facts::derived(m, a, key)};
  if (stated && k.value) {
    k.value = ir::meet(*stated, *k.value);
    k.conflict = !k.value;
  } else if (stated) {
    k.value = *stated;
  } else if (!k.value) {
    k.value = facts::asserted_complete(m, a, key);
  }
  return k;
}

// The knowledge of one atom, read once per key (ring-scoped keys, which
// carry a parameter, are read each time).
class AtomKnowledge {
 public:
  AtomKnowledge(const ir::Molecule& m, AtomId a) : m_(m), a_(a) {}
  const Known& get(const ir::AtomConstraintKey& key) {
    if (key.kind() == ir::AtomConstraintFamily::ring_kind) return scratch_ = know(m_, a_, key);
    auto& slot = cache_[static_cast<std::size_t>(key.kind())];
    if (!slot) slot = know(m_, a_, key);
    return *slot;
  }

 private:
  const ir::Molecule& m_;
  AtomId a_;
  std::array<std::optional<Known>, ir::AtomConstraintFamily::kind_names.size()> cache_;
  Known scratch_;
};

using ConstraintKind = ir::AtomConstraintFamily::Kind;

// The electron pairs an atom gives and takes through its dative bonds, where
// the molecule knows both counts and one is not zero. A type counts them at
// both ends: each donated pair is one of the donor's lone pairs (an ammine's
// nitrogen keeps its pair, NH3 with one lone pair), each accepted pair comes
// in beside the electrons the acceptor's type counts (Zn+2 with its five
// d pairs takes four ammines), as the valence tables count them.
struct DativePairs {
  std::int64_t donated = 0;
  std::int64_t accepted = 0;
};

std::optional<std::int64_t> known_count(AtomKnowledge& known, ConstraintKind kind) {
  const Known& k = known.get(ir::AtomConstraintKey(kind));
  if (k.conflict || !k.value) return std::nullopt;
  const ir::NumForm* count = kind == ConstraintKind::DonatedPairs
                                 ? &k.value->get_if<ir::AtomConstraintFamily::DonatedPairs>()->value
                                 : &k.value->get_if<ir::AtomConstraintFamily::AcceptedPairs>()->value;
  return count->as_lit();
}

std::optional<DativePairs> dative_pairs(AtomKnowledge& known) {
  const auto donated = known_count(known, ConstraintKind::DonatedPairs);
  const auto accepted = known_count(known, ConstraintKind::AcceptedPairs);
  if (!donated || !accepted || (*donated == 0 && *accepted == 0)) return std::nullopt;
  return DativePairs{*donated, *accepted};
}

// The pattern with the atom's dative pairs in place of its own (none).
ir::AtomForm with_dative_pairs(ir::AtomForm pattern, const DativePairs& pairs) {
  pattern.constraints.set(ir::AtomConstraintFamily::DonatedPairs{ir::NumForm::lit(pairs.donated)});
  pattern.constraints.set(ir::AtomConstraintFamily::AcceptedPairs{ir::NumForm::lit(pairs.accepted)});
  return pattern;
}

// Whether the pattern is admitted for the atom (see AtomTypingValence::admit).
// With `dative` set, the pattern is taken with the atom's dative pairs in
// place of its own, which its lone pairs must be able to give.
bool admits(AtomKnowledge& known, const ir::AtomForm& form, const ir::AtomForm& pattern, bool aromatic_typing,
            const std::optional<DativePairs>& dative) {
  if (dative) {
    if (dative->donated > pattern.lone_pairs.as_lit().value_or(0)) return false;
    return admits(known, form, with_dative_pairs(pattern, *dative), aromatic_typing, std::nullopt);
  }
  if (aromatic_typing) {
    const ir::AromaticValenceForm* v = pattern.constraints.aromatic_valence();
    if (v == nullptr || v->kind() != ir::AromaticValenceForm::Kind::Present) return false;
  }
  if (!ir::is_compatible(form, pattern)) return false;
  for (const ir::AtomConstraintForm& c : pattern.constraints) {
    const Known& k = known.get(ir::key(c));
    if (k.conflict || (k.value && !ir::is_compatible(c, *k.value))) return false;
  }
  return true;
}

// The metals of the common salts: groups 1 and 2, aluminium, gallium,
// indium, thallium, lead and bismuth.
bool is_salt_metal(Element e) {
  // Li Be Na Mg Al K Ca Ga Rb Sr In Cs Ba Tl Pb Bi Fr Ra, by atomic number.
  constexpr std::array<std::uint8_t, 18> kSaltMetals{3,  4,  11, 12, 13, 19, 20, 31, 37,
                                                     38, 49, 55, 56, 81, 82, 83, 87, 88};
  return std::ranges::binary_search(kSaltMetals, e.atomic_number());
}

bool is_chalcogen(Element e) { return e == Element::O || e == Element::S || e == Element::Se || e == Element::Te; }

// Whether a doubly bonded chalcogen is beside the atom.
bool beside_double_chalcogen(const ir::Molecule& m, AtomId a) {
  for (const ir::NeighborView n : m.neighbors(a)) {
    const auto* lit = m.atom(n.atom).form->element.get_if<ir::ElementForm::Lit>();
    if (lit && is_chalcogen(lit->element) && m.bond(n.bond).form->order.as_lit() == 2) return true;
  }
  return false;
}

// Whether the pattern may complete an atom whose hydrogens are open. Two
// kinds of type fit only a written hydrogen count: the neutral binary
// hydride of a metal of the common salts ([NaH], [CaH2], [AlH3], [BiH3]),
// which would read a salt's skeleton (a bare Na beside Cl) as the hydride
// beside the acid; and phosphorus of five covalences with hydrogens (O=[PH2]O,
// O=[PH](O)O) where no chalcogen is doubly bonded to it, which would read a
// phosphonium's skeleton (Me4P beside Cl) as Me4PH beside HCl, a
// phosphaalkene C-P=C or an iminophosphine C-N=P-C as a PH2.
bool fits_open_hydrogens(const ir::Molecule& m, AtomId a, Element element, const ir::AtomForm& p) {
  const std::optional<std::int64_t> hydrogens = p.implicit_hydrogens.as_lit();
  if (!hydrogens || *hydrogens == 0 || p.charge.as_lit() != 0) return true;
  const ir::NumForm* valence = p.constraints.valence();
  const std::optional<std::int64_t> bonds = valence ? valence->as_lit() : std::nullopt;
  if (is_salt_metal(element)) return bonds != 0;
  if (element != Element::P || !bonds || *bonds + *hydrogens != 5) return true;
  return beside_double_chalcogen(m, a);
}

bool is_halogen(Element e) {
  return e == Element::F || e == Element::Cl || e == Element::Br || e == Element::I || e == Element::At;
}

// The f block: lanthanum to lutetium, actinium to lawrencium.
bool is_f_block(Element e) {
  const int z = e.atomic_number();
  return (z >= 57 && z <= 71) || (z >= 89 && z <= 103);
}

// Whether the pattern is the type of an f-block metal in a negative charge:
// the metal of an ate written with separated charges
// (Cl[U-2](Cl)(Cl)(Cl)(Cl)Cl). With its charge open such a type would leave
// the skeleton of a neutral halide (UCl6, ThCl4) open over its ates'
// charges: it is held back for the drawing as a whole (`offer_ates`).
bool is_ate_type(Element element, const ir::AtomForm& p) {
  return is_f_block(element) && p.charge.as_lit().value_or(0) < 0;
}

// Whether the pattern may complete an atom whose charge is open. A halide
// anion with bonds (the central atom of a trihalide or of ICl4-, ten or more
// electrons) is the reading of an atom whose neighbours are all halogens:
// elsewhere it would read an iodonium's skeleton C-I-C as the anion, whose
// lone pairs MostSaturated prefers.
bool fits_open_charge(const ir::Molecule& m, AtomId a, Element element, const ir::AtomForm& p) {
  if (!is_halogen(element) || p.charge.as_lit() >= 0) return true;
  const ir::NumForm* valence = p.constraints.valence();
  if (valence == nullptr || valence->as_lit() == 0) return true;
  for (const ir::NeighborView n : m.neighbors(a)) {
    const auto* lit = m.atom(n.atom).form->element.get_if<ir::ElementForm::Lit>();
    if (lit == nullptr || !is_halogen(lit->element)) return false;
  }
  return true;
}

// The number of d or f orbitals whose electrons a bare atom of the element
// may spread over in several spin states: 5 for the d block, 7 for the f
// block (lanthanum to ytterbium, actinium to nobelium), 0 elsewhere.
int open_orbitals(Element e) {
  const int z = e.atomic_number();
  if ((z >= 21 && z <= 30) || (z >= 39 && z <= 48)) return 5;
  if ((z >= 57 && z <= 70) || (z >= 89 && z <= 102)) return 7;
  if ((z >= 71 && z <= 80) || (z >= 103 && z <= 112)) return 5;
  return 0;
}

// The spin states of `electrons` non-bonding electrons over `orbitals`
// orbitals, as the registry's bare ions have them: high spin first, then two
// unpaired electrons fewer each time (at most three states over d orbitals,
// four over f). Electrons beyond a full shell pair up as far as they go.
void add_spin_states(const ir::AtomForm& closed, std::int64_t electrons, int orbitals, AtomCandidates& out) {
  std::int64_t unpaired = electrons <= orbitals       ? electrons
                          : electrons <= 2 * orbitals ? 2 * orbitals - electrons
                                                      : (electrons - 2 * orbitals) % 2;
  const std::size_t limit = orbitals == 5 ? 3 : 4;
  for (std::size_t made = 0; unpaired >= 0 && made < limit; ++made, unpaired -= 2) {
    ir::AtomForm state = closed;
    state.lone_pairs = ir::NumForm::lit((electrons - unpaired) / 2);
    state.unpaired_electrons.count = ir::NumForm::lit(unpaired);
    state.unpaired_electrons.multiplicity = ir::NumForm::lit(unpaired + 1);
    out.push_back(std::move(state));
  }
}

// Whether the atom is written bare in the d or f block: no hydrogens, no
// neighbours and no dative bonds. Such an atom's electrons may spread over
// its open orbitals in several spin states.
bool is_written_bare_metal(const ir::Molecule& m, AtomId a, const ir::AtomForm& form) {
  return open_orbitals(form.element.get_if<ir::ElementForm::Lit>()->element) > 0 &&
         form.implicit_hydrogens.as_lit() == 0 && m.neighbors(a).empty() &&
         m.dative_bonds().incidence().incident(ir::detail::atom_node(m, a)).empty();
}

// The reading of an atom whose text writes its charge and hydrogens (a
// bracket atom) where no type of the registry fits it: the closed-shell
// states the SMILES valence counts for it. A bare atom of the d or f block
// takes its spin states instead, those its written lone pairs or unpaired
// electrons allow, so that under Strict it stays open as the registry's bare
// ions do. Skeletons, whose charges or hydrogens are open, never reach it.
void add_written_atom_states(const ir::Molecule& m, AtomId a, const ir::AtomForm& form, AtomKnowledge& known,
                             bool aromatic_typing, const std::optional<DativePairs>& dative, AtomCandidates& out) {
  // A bare ion's electrons are counted with its spin left open; its written
  // spin then picks among the states. A bare neutral atom with a written spin
  // its ground-state type does not fit reads only closed-shell.
  const bool bare = is_written_bare_metal(m, a, form) &&
                    (form.charge.as_lit() != 0 ||
                     (ir::is_undetermined(form.lone_pairs) && ir::is_undetermined(form.unpaired_electrons)));
  ir::AtomForm counted_form = form;
  if (bare) {
    counted_form.lone_pairs = ir::NumForm::undetermined();
    counted_form.unpaired_electrons = {ir::NumForm::undetermined(), ir::NumForm::undetermined()};
  }
  auto counted =
      CountsValence::candidate_states(SMILES_VALENCE_TABLE(), counted_form, CountsInput::for_molecule_atom(m, a));
  if (!counted) return;
  const int orbitals = open_orbitals(form.element.get_if<ir::ElementForm::Lit>()->element);
  for (ir::AtomForm& c : *counted) {
    const std::optional<std::int64_t> unpaired = c.unpaired_electrons.count.as_lit();
    const std::optional<std::int64_t> pairs = c.lone_pairs.as_lit();
    if (!unpaired || !pairs || (*unpaired != 0 && !bare)) continue;
    if (ir::is_undetermined(c.isotope_mass)) c.isotope_mass = ir::IsotopeMassForm::natural();
    AtomCandidates states;
    if (bare)
      add_spin_states(c, 2 * *pairs + *unpaired, orbitals, states);
    else
      states.push_back(std::move(c));
    for (ir::AtomForm& state : states) {
      if (!admits(known, form, state, aromatic_typing, dative)) continue;
      out.push_back(dative ? with_dative_pairs(std::move(state), *dative) : std::move(state));
    }
  }
}

// A metal of the d or f block held by dative bonds, giving or taking pairs, is
// read with its electrons paired as far as they go, as a metal with bonds is:
// each candidate takes the lowest of its spin states where the atom's written
// fields allow it, and candidates so made alike are kept once ([Co(NH3)6]3+
// is low-spin Co+3 and the nickel of Ni(CO)4 holds five pairs, as the valence
// tables count them; the registry's bare neutral atom is its ground state).
void pair_metal_electrons(const ir::AtomForm& form, int orbitals, AtomCandidates& candidates) {
  AtomCandidates kept;
  for (ir::AtomForm& c : candidates) {
    const std::optional<std::int64_t> pairs = c.lone_pairs.as_lit();
    const std::optional<std::int64_t> unpaired = c.unpaired_electrons.count.as_lit();
    if (pairs && unpaired && *unpaired > 1) {
      AtomCandidates states;
      add_spin_states(c, 2 * *pairs + *unpaired, orbitals, states);
      if (!states.empty() && ir::is_compatible(form, states.back())) c = std::move(states.back());
    }
    if (std::ranges::find(kept, c) == kept.end()) kept.push_back(std::move(c));
  }
  candidates = std::move(kept);
}

// An f-block metal of open charge whose ate types fit it: its candidates in
// the registry's order, each marked where it is such a type, held until the
// whole drawing is typed (`offer_ates`).
struct HeldAtes {
  AtomId atom;
  AtomCandidates candidates;
  std::vector<char> is_ate;
  bool pair_electrons = false;  // held by dative bonds (pair_metal_electrons)

  // Whether the metal has no type but its ates.
  bool only_ates() const {
    return std::ranges::all_of(is_ate, [](char ate) { return ate != 0; });
  }
};

ValenceAdmission<AtomTypingContradiction> untyped_metal(std::span<const ir::AtomForm> forms, AtomId atom) {
  using Outcome = ValenceAdmission<AtomTypingContradiction>;
  const Element element = forms[atom.index()].element.get_if<ir::ElementForm::Lit>()->element;
  return {Outcome::Contradiction{AtomTypingContradiction{atom, element, std::nullopt}}};
}

bool is_cation_only(const AtomCandidates& candidates) {
  return std::ranges::all_of(candidates, [](const ir::AtomForm& c) { return c.charge.as_lit() > 0; });
}

// Whether the drawing is typed with the ate types held back for its f-block
// metals of open charge: where it also holds an atom of open charge that can
// only be a cation (a bare alkali metal, a quaternary ammonium or
// phosphonium), the counter-ion of an ate drawn beside it (Cs2[UF6],
// K3[NdCl6], [NMe4]3[GdCl6]). Without one, a halide drawn alone (UCl6,
// ThCl4) keeps its neutral reading under Strict, and a metal that only an
// ate type fits (LaCl6, a uranyl tetrabromide) has no type. An atom whose
// charge the text writes is no such cation: a written charge buys no
// opposite charge among the open atoms.
bool offer_ates(std::span<const ir::AtomForm> forms, const AtomCompletions& completions) {
  return std::ranges::any_of(completions.iter(), [&](const AtomCompletions::Item& item) {
    return !forms[item.first.index()].charge.as_lit() && is_cation_only(item.second);
  });
}

}  // namespace

ValenceAdmission<AtomTypingContradiction> AtomTypingValence::admit(const ir::Molecule& m) const {
  using Outcome = ValenceAdmission<AtomTypingContradiction>;
  const auto forms = m.atom_forms();
  for (const ir::AtomForm& f : forms)
    if (!f.element.get_if<ir::ElementForm::Lit>()) return {Outcome::Underdetermined{}};

  AtomCompletions completions;
  std::vector<HeldAtes> held;
  std::optional<AtomTypingContradiction> untyped;  // the first atom no pattern fits, past a held metal
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a(static_cast<std::uint32_t>(i));
    const ir::AtomForm& form = forms[i];
    bool aromatic_typing = false;
    if (ir::is_ground(form)) {
      aromatic_typing = facts::is_aromatic_with_open_count(facts::asserted_aromatic_valence_complete(m, a)) &&
                        !ir::is_in_aromatic_system(m, a);
      if (!aromatic_typing) continue;
    }
    const Element element = form.element.get_if<ir::ElementForm::Lit>()->element;
    const std::optional<std::int64_t> charge = form.charge.as_lit();
    const std::span<const ir::AtomForm> patterns = charge ? registry_->patterns_for_element_and_charge(element, *charge)
                                                          : registry_->patterns_for_element(element);
    AtomCandidates candidates;
    std::optional<std::vector<char>> is_ate;  // per candidate, once an ate type fits
    AtomKnowledge known(m, a);
    const std::optional<DativePairs> dative = dative_pairs(known);
    // An isotope changes no valence: a pattern is admitted whatever the
    // atom's isotope and its own, and the candidate keeps the atom's isotope
    // (an open one takes the pattern's). Such a pair is compared through a
    // copy of the atom with its isotope open, made once.
    std::optional<ir::AtomForm> unlabelled;
    const bool open_hydrogens = !form.implicit_hydrogens.as_lit().has_value();
    for (const ir::AtomForm& p : patterns) {
      if (open_hydrogens && !fits_open_hydrogens(m, a, element, p)) continue;
      const bool ate = !charge && is_ate_type(element, p);
      if (!charge && !ate && !fits_open_charge(m, a, element, p)) continue;
      const bool same_isotope = ir::is_undetermined(form.isotope_mass) || form.isotope_mass == p.isotope_mass;
      if (!same_isotope && !unlabelled) {
        unlabelled = form;
        unlabelled->isotope_mass = ir::IsotopeMassForm::undetermined();
      }
      const ir::AtomForm& typed = same_isotope ? form : *unlabelled;
      if (!admits(known, typed, p, aromatic_typing, dative)) continue;
      auto met = dative ? ir::meet(typed, with_dative_pairs(p, *dative)) : ir::meet(typed, p);
      check(met.has_value(), "admission implies the meet exists");
      if (!same_isotope) met->isotope_mass = form.isotope_mass;
      if (ate && !is_ate) is_ate.emplace(candidates.size(), 0);
      if (is_ate) is_ate->push_back(ate ? 1 : 0);
      candidates.push_back(std::move(*met));
    }
    if (candidates.empty() && charge && !open_hydrogens) {
      add_written_atom_states(m, a, form, known, aromatic_typing, dative, candidates);
    } else if (charge && *charge != 0 && is_written_bare_metal(m, a, form)) {
      // A bare ion of the d or f block is open over all its spin states,
      // also where the registry types one of them alone (Co+1: #c+ #n4).
      AtomCandidates spins;
      add_written_atom_states(m, a, form, known, aromatic_typing, dative, spins);
      if (spins.size() > candidates.size()) candidates = std::move(spins);
    }
    const bool pair_electrons = dative && open_orbitals(element) > 0;
    if (is_ate) {
      // Typed once the whole drawing is (the metal's charge is open, so
      // neither branch above added to its candidates).
      held.push_back({a, std::move(candidates), std::move(*is_ate), pair_electrons});
      continue;
    }
    if (pair_electrons) pair_metal_electrons(form, open_orbitals(element), candidates);
    if (candidates.empty()) {
      // A contradiction whatever the held metals take. Where a held metal
      // before this atom has no type but its ates, the rest of the drawing is
      // read too: whether it offers them decides which of the two is the
      // first atom with no type.
      const AtomTypingContradiction here{a, element, charge};
      if (std::ranges::none_of(held, &HeldAtes::only_ates)) return {Outcome::Contradiction{here}};
      if (!untyped) untyped = here;
      continue;
    }
    completions.insert(a, std::move(candidates));
  }

  const bool offered = !held.empty() && offer_ates(forms, completions);
  // The first atom with no type: a held metal that only its ate types fit,
  // where the drawing offers them none, or an atom no pattern fits.
  const auto metal = offered ? held.end() : std::ranges::find_if(held, &HeldAtes::only_ates);
  if (metal != held.end() && (!untyped || metal->atom < untyped->atom)) return untyped_metal(forms, metal->atom);
  if (untyped) return {Outcome::Contradiction{*untyped}};
  if (held.empty()) return {Outcome::Admitted{std::move(completions)}};
  // The held metals among the others, in the order of their ids.
  AtomCompletions all;
  all.reserve(completions.len() + held.size());
  auto h = held.begin();
  const auto add_held = [&](HeldAtes& metal) {
    const ir::AtomForm& form = forms[metal.atom.index()];
    AtomCandidates candidates;
    for (std::size_t k = 0; k < metal.candidates.size(); ++k)
      if (offered || !metal.is_ate[k]) candidates.push_back(std::move(metal.candidates[k]));
    if (metal.pair_electrons)
      pair_metal_electrons(form, open_orbitals(form.element.get_if<ir::ElementForm::Lit>()->element), candidates);
    all.insert(metal.atom, std::move(candidates));
  };
  for (const auto& [atom, candidates] : completions.iter()) {
    for (; h != held.end() && h->atom < atom; ++h) add_held(*h);
    all.insert(atom, candidates);
  }
  for (; h != held.end(); ++h) add_held(*h);
  return {Outcome::Admitted{std::move(all)}};
}

}  // namespace vesk::chemistry
