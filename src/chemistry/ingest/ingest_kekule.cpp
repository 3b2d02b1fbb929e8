// The lowercase marks read in Kekulé bonds, the whole text at once or its parts apart.

#include "ingest_shared.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/extract.hpp"
#include "vesk/ir/editor/split.hpp"

namespace vesk::chemistry {

namespace {

using AF = ir::AtomConstraintForm;

// Whether the table lacks the entry of a main-group element that an atom
// of form `f` reads.
bool uncounted_entry(const ValenceTable& valences, const ir::AtomForm& f, const CountsInput& input) {
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  const auto charge = f.charge.as_lit();
  if (!element || !charge) return false;
  return missing_entry(valences, element->element, *charge, input.accepted_pairs).has_value();
}

// The canonical place of every atom of `m`, its atom constraints (the
// written stereo marks among them) included, or nothing when the canonical
// search ends without an order (over its budget).
std::vector<std::uint32_t> canonical_ranks(const ir::Molecule& m) {
  auto found = ir::canonical_candidate_by(m, ir::CanonicalizeLevel::Full, false);
  if (!found) return {};
  std::vector<std::uint32_t> rank(m.atom_count());
  for (std::size_t i = 0; i < rank.size(); ++i) {
    const auto image = ir::map_atom(found->second.atoms, AtomId::from_index(i));
    if (!image) return {};
    rank[i] = static_cast<std::uint32_t>(image->index());
  }
  return rank;
}

// Whether a resolution stayed open for want of systems that close, not at
// a budget (a search that gave up tells nothing about the molecule).
bool closes_nothing(const std::expected<ResolveSolution, ResolveError>& outcome) {
  if (!outcome || outcome->kind() != ResolveSolution::Kind::Underdetermined) return false;
  const auto& report = std::get<ResolveSolution::Underdetermined>(outcome->value).value;
  return std::ranges::none_of(report.left_open, [](const OpenAtom& open) { return detail::is_budget(open.reason); });
}

}  // namespace

namespace detail {

// The molecule of the Kekulé reading, or none when the text does not
// kekulise or the reading does not resolve. `unresolved`, when given,
// receives the reading as it went into the resolver.
std::optional<ir::Molecule> read_kekule(const ir::Molecule& lifted, detail::KekuleReading& reading,
                                        const ChemistryModel& model, const ResolveConfig& config,
                                        const ValenceTable& valences, ir::Molecule* unresolved,
                                        std::optional<ResolveReport>* open) {
  if (!detail::place_double_bonds(lifted, reading, {})) return std::nullopt;
  const std::size_t n = lifted.atom_count();
  const bool clar = model.aromaticity.rule.kind() == AromaticityRule::Kind::Clar;

  // The reading's hydrogens; a marked atom that can take no aromatic valence
  // with them (a sulfone sulfur written `s`) is read as not aromatic. A
  // main-group atom whose entry the table lacks has no aromatic valence to
  // count: no reading.
  ir::Molecule pinned = lifted;
  std::vector<char> never_aromatic(n, 0);
  bool uncounted = false;
  {
    std::size_t i = 0;
    pinned.modify_atoms([&](ir::AtomForm f) {
      const std::size_t a = i++;
      if (!reading.member[a]) return f;
      if (reading.hydrogens[a] >= 0) f.implicit_hydrogens = ir::NumForm::lit(reading.hydrogens[a]);
      const ir::AromaticValenceForm* v = f.constraints.empty() ? nullptr : f.constraints.aromatic_valence();
      if (v && v->kind() == ir::AromaticValenceForm::Kind::Present) {
        CountsInput input = CountsInput::for_molecule_atom(lifted, AtomId::from_index(a));
        input.aromatic = true;
        if (const auto states = CountsValence::candidate_states(valences, f, input); !states) {
          uncounted = uncounted || uncounted_entry(valences, f, input);
          f.constraints.set(AF(AF::AromaticValence{ir::AromaticValenceForm::absent()}));
          never_aromatic[a] = 1;
        }
      }
      return f;
    });
  }
  if (uncounted) return std::nullopt;

  // Where the model's perception finds aromatic systems on that reading:
  // resolved with the aromatic failure policies relaxed, so that marks the
  // model does not call aromatic stay behind instead of contradicting. An
  // atom that can be in no system and still has room for its double bond
  // counts in this probe with its electron left open (its bonds are still
  // the marked single ones).
  ResolveConfig relaxed = config;
  relaxed.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  relaxed.aromaticity.aromatic_system_failure = AromaticityFailurePolicy::Keep;
  const Resolver probe_resolver = Resolver::with_config(model, relaxed);
  ir::Molecule probe = pinned;
  bool relaxed_electrons = false;
  for (std::size_t a = 0; a < n; ++a) relaxed_electrons |= never_aromatic[a] && reading.needs_double[a];
  if (relaxed_electrons) {
    std::size_t i = 0;
    probe.modify_atoms([&](ir::AtomForm f) {
      const std::size_t a = i++;
      if (never_aromatic[a] && reading.needs_double[a]) f.unpaired_electrons = ir::UnpairedElectronsForm{};
      return f;
    });
  }
  if (unresolved) *unresolved = probe;
  // The model's own policies first: where they resolve the reading to a
  // closed shell (every marked atom then lies in a system), the relaxed ones
  // have nothing to keep behind, and under a tie-break that leaves choices
  // to the valence tie-break they could prefer an atom outside every system
  // to one in it.
  bool as_configured = false;
  if (!relaxed_electrons && !(relaxed == config)) {
    ir::Molecule first = probe;
    if (determined(Resolver::with_config(model, config).resolve(first)) && !has_aromatic_radical(first)) {
      probe = std::move(first);
      as_configured = true;
    }
  }
  // The probe asks only where the systems lie. Under the Strict tie-break an
  // atom the perception leaves outside every system may keep several
  // candidates there (a phosphole's [pH]: a lone pair or two unpaired
  // electrons), or the most atoms in systems may take a bracket atom's
  // unpaired electron (a diketopiperazine's [nH] in a system of two
  // electrons); the probe then picks as MostSaturated does, and the reading
  // stands only as built on the systems it found, resolved under the model
  // as given (where Strict leaves them open, the text stays open too).
  // Where the probe stays open for want of systems that close (their unions
  // leave a system an odd number of electrons, as a cyclopentadienide fused
  // to a naphthalene does), the marks read as the plain Kekulé reading; a
  // probe that stopped at a budget tells nothing, and one that contradicts
  // the marks stands.
  bool picked = false;
  bool probed = true;
  if (!as_configured) {
    ir::Molecule strict_probe = probe;
    const bool strict = model.valence.tie_break == ValenceTieBreak::Strict;
    auto outcome = probe_resolver.resolve(strict_probe);
    if (determined(outcome) && !(strict && has_aromatic_radical(strict_probe))) {
      probe = std::move(strict_probe);
    } else if (strict) {
      ChemistryModel picking = model;
      picking.valence.tie_break = ValenceTieBreak::MostSaturated;
      ir::Molecule picked_probe = probe;
      auto picking_outcome = Resolver::with_config(picking, relaxed).resolve(picked_probe);
      if (determined(picking_outcome)) {
        probe = std::move(picked_probe);
        picked = true;
      } else if (closes_nothing(picking_outcome)) {
        probed = false;
      } else {
        return std::nullopt;
      }
    } else if (closes_nothing(outcome)) {
      probed = false;
    } else {
      return std::nullopt;
    }
  }

  // The system holding each atom (systems are disjoint), or none.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> system_of(n, kNone);
  const std::size_t probe_systems = probed ? probe.aromatic_system_count() : 0;
  std::vector<std::size_t> system_size(probe_systems, 0);
  for (std::size_t s = 0; s < probe_systems; ++s) {
    const auto members = probe.aromatic_system(AromaticSystemId::from_index(s)).atom_ids();
    system_size[s] = members.size();
    for (AtomId a : members) system_of[a.index()] = static_cast<std::uint32_t>(s);
  }
  const auto& ends = lifted.graph().record().edges;
  const auto aromatic_bond = [&](std::size_t b) {
    const std::uint32_t s = system_of[ends[b].first.index()];
    return s != kNone && s == system_of[ends[b].second.index()] &&
           probe.bond(BondId::from_index(b)).is_in_aromatic_system();
  };
  bool all_in_systems = true;
  for (std::size_t b = 0; b < reading.marked.size(); ++b) all_in_systems &= !reading.marked[b] || aromatic_bond(b);
  for (std::size_t i = 0; i < n; ++i) all_in_systems &= !reading.member[i] || system_of[i] != kNone;
  if (all_in_systems && (relaxed == config || as_configured) && !relaxed_electrons) return probe;

  // The Kekulé bonds follow the writing only where the placement has a
  // choice (a ring of alternating bonds outside every system, as in a
  // phosphazene whose phosphorus atoms carry stereo marks): there every
  // choice is made in the order of the atoms' canonical places in the
  // reading (its hydrogens and stereo included), so all writings of one
  // molecule place the same bonds. Without a canonical order (the search
  // over its budget) the ids decide.
  std::vector<std::uint32_t> rank;
  bool ranked = false;
  const auto place = [&](std::span<const char> excluded, std::vector<char>* unmatched) {
    bool choice = false;
    const bool perfect = detail::place_double_bonds(lifted, reading, excluded, unmatched, rank, &choice);
    if (!choice || ranked) return perfect;
    ranked = true;
    rank = canonical_ranks(pinned);
    if (rank.empty()) return perfect;
    return detail::place_double_bonds(lifted, reading, excluded, unmatched, rank);
  };
  // Of two systems the smaller is given up first; of equal sizes the one
  // whose least canonical place is lower (the ids decide without an order).
  std::vector<std::uint32_t> system_least;
  const auto rank_systems = [&] {
    system_least.assign(system_size.size(), UINT32_MAX);
    for (std::size_t i = 0; i < n; ++i)
      if (system_of[i] != kNone)
        system_least[system_of[i]] =
            std::min(system_least[system_of[i]], rank.empty() ? static_cast<std::uint32_t>(i) : rank[i]);
  };
  const auto smaller_system = [&](std::uint32_t s, std::uint32_t than) {
    if (than == kNone) return true;
    if (system_size[s] != system_size[than]) return system_size[s] < system_size[than];
    return system_least[s] < system_least[than];
  };

  // Outside the systems the Kekulé bonds, placed among the atoms no system
  // holds. Where the systems leave an atom without a partner they do not fit
  // the text: the smallest system next to such an atom is given up (its
  // atoms join the Kekulé part), until the placement succeeds; with every
  // system given up it is the full placement, which exists.
  if (!all_in_systems) {
    std::vector<char> in_system(n, 0);
    std::vector<char> unmatched;
    while (true) {
      for (std::size_t i = 0; i < n; ++i) in_system[i] = system_of[i] != kNone ? 1 : 0;
      if (place(in_system, &unmatched)) break;
      rank_systems();
      std::uint32_t drop = kNone;
      for (std::size_t b = 0; b < reading.marked.size(); ++b) {
        if (!reading.marked[b]) continue;
        const auto [u, v] = ends[b];
        for (const auto& [x, y] : {std::pair(u, v), std::pair(v, u)}) {
          const std::uint32_t s = system_of[y.index()];
          if (!unmatched[x.index()] || s == kNone) continue;
          if (smaller_system(s, drop)) drop = s;
        }
      }
      // An atom left alone away from every system (the placement could have
      // left another): the smallest system bordering the Kekulé part.
      for (std::size_t b = 0; drop == kNone && b < reading.marked.size(); ++b) {
        if (!reading.marked[b]) continue;
        const auto [u, v] = ends[b];
        for (const auto& [x, y] : {std::pair(u, v), std::pair(v, u)}) {
          const std::uint32_t s = system_of[y.index()];
          if (system_of[x.index()] != kNone || s == kNone) continue;
          if (smaller_system(s, drop)) drop = s;
        }
      }
      if (drop == kNone) return std::nullopt;
      for (std::uint32_t& s : system_of)
        if (s == drop) s = kNone;
    }
  }
  // The molecule with the systems of `system_of` and the Kekulé bonds of
  // the placement elsewhere, resolved under the caller's configuration.
  const Resolver resolver = Resolver::with_config(model, config);
  const auto build = [&]() -> std::optional<ir::Molecule> {
    ir::Molecule m = pinned;
    std::size_t b = 0;
    m.modify_bonds([&](ir::BondForm f) {
      const std::size_t id = b++;
      if (!reading.marked[id] || aromatic_bond(id)) return f;
      f.order = ir::NumForm::lit(reading.double_bond[id] ? 2 : 1);
      f.constraints.remove(ir::BondConstraintKey(ir::BondConstraintFamily::Kind::Aromatic));
      return f;
    });
    // After a probe that picked, a member it left closed-shell in a system
    // stays closed-shell: Strict would otherwise keep the radical states of
    // equal electron count beside it (an [nH] giving one electron and an
    // [o+] two, where the closed shells give two and one).
    const auto probe_forms = probe.atom_forms();
    std::size_t i = 0;
    m.modify_atoms([&](ir::AtomForm f) {
      const std::size_t a = i++;
      if (reading.member[a] && system_of[a] == kNone)
        f.constraints.set(AF(AF::AromaticValence{ir::AromaticValenceForm::absent()}));
      if (picked && reading.member[a] && system_of[a] != kNone && ir::is_undetermined(f.unpaired_electrons.count) &&
          probe_forms[a].unpaired_electrons.count.as_lit() == 0)
        f.unpaired_electrons.count = ir::NumForm::lit(0);
      return f;
    });
    // The sextets of one ring system are one system even where the rings
    // between them now hold Kekulé bonds (fluoranthene's five-ring): the
    // probe's systems are given, and the resolver keeps them.
    if (clar && probed) {
      const AromaticityResolver aromaticity = AromaticityResolver::with_config(model.aromaticity, config.aromaticity);
      ir::Edits edits;
      for (std::size_t s = 0; s < probe.aromatic_system_count(); ++s) {
        const auto system = probe.aromatic_system(AromaticSystemId::from_index(s));
        if (std::ranges::any_of(system.atom_ids(), [&](AtomId a) { return system_of[a.index()] != s; })) continue;
        for (ir::Edit& e : aromaticity.plan_system(m, system.atom_ids(), *system.form).into_entries())
          edits.push(std::move(e));
      }
      if (edits.size() != 0) {
        auto applied = ir::MoleculeEditor(m).apply(std::move(edits));
        if (!applied) return std::nullopt;
        m = std::move(*applied).build();
      }
    }
    if (unresolved) *unresolved = m;
    const auto outcome = resolver.resolve(m);
    if (open && outcome && outcome->is_underdetermined())
      *open = std::get<ResolveSolution::Underdetermined>(outcome->value).value;
    if (!determined(outcome)) return std::nullopt;
    return m;
  };
  if (auto m = build()) return m;
  // Systems the resolver does not find again on that molecule: the plain
  // Kekulé reading (not after a probe that picked: there the systems it
  // found are the reading).
  if (picked || std::ranges::all_of(system_of, [](std::uint32_t s) { return s == kNone; })) return std::nullopt;
  std::ranges::fill(system_of, kNone);
  if (!place({}, nullptr)) return std::nullopt;
  return build();
}

}  // namespace detail

namespace {

// ---------------------------------------------------------------------------
// Parts of a text read apart

// The reading of the atoms and bonds a part's correspondence names, in the
// part's ids.
detail::KekuleReading part_reading(const detail::KekuleReading& whole, const ir::MoleculeCorrespondence& part) {
  detail::KekuleReading r;
  const auto& atoms = part.atoms.matched_pairs();
  const auto& bonds = part.bonds.matched_pairs();
  r.member.resize(atoms.size());
  r.needs_double.resize(atoms.size());
  r.hydrogens.resize(atoms.size());
  for (const auto& [mine, theirs] : atoms) {
    r.member[mine.index()] = whole.member[theirs.index()];
    r.needs_double[mine.index()] = whole.needs_double[theirs.index()];
    r.hydrogens[mine.index()] = whole.hydrogens[theirs.index()];
  }
  r.marked.resize(bonds.size());
  r.double_bond.resize(bonds.size());
  for (const auto& [mine, theirs] : bonds) r.marked[mine.index()] = whole.marked[theirs.index()];
  return r;
}

}  // namespace

namespace detail {

// A text of several connected parts (joined by nothing: no bond, stereo
// entity or constraint) whose whole reading failed or left a radical: each
// part is read as it is alone, so that one part's Kekulé reading never
// costs another its own. A part the resolver reads alone keeps its marks;
// one it misreads alone (or leaves with an aromatic radical that a Kekulé
// reading lessens) takes the Kekulé reading it takes alone; then the whole
// is resolved once (under a model that counts valences; under another the
// model's verdicts stand). None when no part needs its Kekulé reading, when a
// misread part has none, or when the whole does not resolve so; the whole
// text's reading then decides.
std::optional<ir::Molecule> read_parts_apart(const ir::Molecule& lifted, const detail::KekuleReading& reading,
                                             const ChemistryModel& model, const ResolveConfig& config,
                                             const ValenceTable& valences) {
  if (ir::graph_view(lifted).enumerate_connected_components().size() < 2) return std::nullopt;
  auto parts = ir::split(lifted);
  if (parts.size() < 2) return std::nullopt;
  const Resolver resolver = Resolver::with_config(model, config);
  // Per atom and bond of the whole: the form its part's Kekulé reading
  // gives it, from the part's molecule as it went into the resolver.
  std::vector<ir::Molecule> readings;
  std::vector<std::pair<std::size_t, std::uint32_t>> atom_from(lifted.atom_count(), {SIZE_MAX, 0});
  std::vector<std::pair<std::size_t, std::uint32_t>> bond_from(lifted.bond_count(), {SIZE_MAX, 0});
  for (auto& [part, ids] : parts) {
    detail::KekuleReading mine = part_reading(reading, ids);
    if (std::ranges::none_of(mine.member, [](char c) { return c != 0; })) continue;
    ir::Molecule alone = part;
    const bool misread = !determined(resolver.resolve(alone)) || hydrogens_differ(mine, alone);
    if (!misread && !has_aromatic_radical(alone)) continue;
    ir::Molecule unresolved;
    const auto read = read_kekule(part, mine, model, config, valences, &unresolved);
    if (!read) {
      if (misread) return std::nullopt;
      continue;
    }
    if (!misread && !fewer_unpaired(*read, alone)) continue;
    const std::size_t k = readings.size();
    readings.push_back(std::move(unresolved));
    for (const auto& [p, w] : ids.atoms.matched_pairs()) atom_from[w.index()] = {k, p.value};
    for (const auto& [p, w] : ids.bonds.matched_pairs()) bond_from[w.index()] = {k, p.value};
  }
  if (readings.empty()) return std::nullopt;
  ir::Molecule m = lifted;
  std::size_t i = 0;
  m.modify_atoms([&](ir::AtomForm f) {
    const auto [k, p] = atom_from[i++];
    return k == SIZE_MAX ? f : readings[k].atom_forms()[p];
  });
  std::size_t b = 0;
  m.modify_bonds([&](ir::BondForm f) {
    const auto [k, p] = bond_from[b++];
    return k == SIZE_MAX ? f : readings[k].bond_forms()[p];
  });
  if (!determined(resolver.resolve(m))) return std::nullopt;
  return m;
}

}  // namespace detail

}  // namespace vesk::chemistry
