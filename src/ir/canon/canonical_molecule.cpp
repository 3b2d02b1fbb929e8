#include "canonical_molecule.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "block_symmetry.hpp"
#include "constraint_keys.hpp"
#include "initial_classes.hpp"
#include "leaf_keys.hpp"
#include "molecule_search.hpp"
#include "stereo_frames.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/entry_assembly.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace detail {

CanonicalNumbering canonical_numbering(const Molecule& m, const IncidenceGraph& g, std::span<const NodeId> order) {
  const auto counts = family_counts(m);
  CanonicalNumbering c;
  std::array<std::uint64_t, 9> first{};
  for (std::size_t f = 0; f < 8; ++f) {
    first[f + 1] = first[f] + g.counts[f];
    c.images[f].resize(counts[f]);
    c.sources[f].reserve(counts[f]);
  }
  for (NodeId n : order) {
    if (n.index() >= first[8]) node_out_of_range(n);
    std::size_t f = 0;
    while (n.index() >= first[f + 1]) ++f;
    const std::size_t k = n.index() - first[f];
    check(k < counts[f], "an incidence node names an entity of the molecule");
    c.images[f][k] = static_cast<std::uint32_t>(c.sources[f].size());
    c.sources[f].push_back(static_cast<std::uint32_t>(k));
  }
  for (std::size_t f = 0; f < 8; ++f) {
    if (g.counts[f] == 0) {
      c.sources[f].resize(counts[f]);
      std::iota(c.images[f].begin(), c.images[f].end(), 0u);
      std::iota(c.sources[f].begin(), c.sources[f].end(), 0u);
    }
    check(c.sources[f].size() == counts[f], "a winning order lists every entity of its families once");
  }
  return c;
}

namespace {

// The molecule's parts in canonical ids. The stereo atoms, stereo bonds and
// the constraint list stay entries (the other lists of `rest` empty): their
// frames are chosen on them before their sets are built.
struct RenumberedParts {
  Graph graph;
  std::vector<AtomForm> atoms;
  std::vector<BondForm> bonds;
  DativeBondSet dative_bonds;
  AromaticSystemSet aromatic_systems;
  MulticenterBondSet multicenter_bonds;
  NoncovalentBondSet noncovalent_bonds;
  MoleculeEntries rest;
};

// A relation set in canonical ids: entry j made by `entry` from the relation
// given canonical id j, its parts sorted again by the set.
template <class Set, class Entry>
Set renumbered_set(const Set& s, std::span<const std::uint32_t> sources, Entry&& entry) {
  if (s.len() == 0) return Set();
  std::vector<typename Set::Entry> out;
  out.reserve(sources.size());
  for (const std::uint32_t r : sources) out.push_back(entry(graph::RelationId::from_index(r)));
  return Set::new_(std::move(out));
}

// The tetrahedral flags of atoms and the cis/trans flags of bonds (already
// at their canonical ids) moved into the frames of the canonical ids: each
// names its configuration in a frame its neighbours' ids fix.
void move_stereo_flags(const Molecule& m, const CanonicalNumbering& c, std::vector<AtomForm>& atoms,
                       std::vector<BondForm>& bonds) {
  const auto flagged = [](const auto& forms, auto&& flag_of) {
    return std::ranges::any_of(forms, [&](const auto& f) {
      const auto* flag = flag_of(f);
      return flag != nullptr && flag->coset() != nullptr;
    });
  };
  const auto tetrahedral = [](const AtomForm& a) { return a.constraints.tetrahedral_stereo(); };
  const auto cis_trans = [](const BondForm& b) { return b.constraints.cis_trans_stereo(); };
  if (!flagged(m.atom_forms(), tetrahedral) && !flagged(m.bond_forms(), cis_trans)) return;
  graph::Remapping r;
  r.node_map.reserve(m.atom_count());
  for (const std::uint32_t a : c.images[0]) r.node_map.push_back(NodeId(a));
  r.edge_map.reserve(m.bond_count());
  for (const std::uint32_t b : c.images[1]) r.edge_map.push_back(EdgeId(b));
  for (std::uint32_t a = 0; a < m.atom_count(); ++a) {
    const auto* flag = tetrahedral(m.atom_forms()[a]);
    if (!flag || !flag->coset()) continue;
    auto coset = remapping::moved_tetrahedral_coset(*flag->coset(), m.graph(), nullptr, a, r);
    if (!coset) continue;
    atoms[c.images[0][a]].constraints.set(
        AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(*coset)});
  }
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const auto* flag = cis_trans(m.bond_forms()[b]);
    if (!flag || !flag->coset()) continue;
    auto coset = remapping::moved_cis_trans_coset(*flag->coset(), m.graph(), nullptr, EdgeId::from_index(b), r);
    if (!coset) continue;
    bonds[c.images[1][b]].constraints.set(BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(*coset)});
  }
}

// Every part of `m` in the canonical ids of `c`, each reference rewritten;
// the molecule constraints keep their order and meaning (a noncovalent bond
// whose ends come out in the other order carries its constraints' end-wise
// operands along).
RenumberedParts renumbered_parts(const Molecule& m, const CanonicalNumbering& c) {
  const auto& atom_image = c.images[0];
  const auto atom = [&](NodeId a) { return NodeId(atom_image[a.index()]); };
  const auto atoms_of = [&](std::span<const NodeId> run) {
    std::vector<NodeId> out;
    out.reserve(run.size());
    for (const NodeId a : run) out.push_back(atom(a));
    return out;
  };
  const auto ligands_of = [&](std::span<const StereoLigand> run) {
    std::vector<StereoLigand> out;
    out.reserve(run.size());
    for (const StereoLigand& l : run) out.push_back(StereoLigand{AtomId(atom_image[l.atom_id.index()]), l.kind});
    return out;
  };
  RenumberedParts out;
  out.atoms.reserve(m.atom_count());
  for (const std::uint32_t a : c.sources[0]) out.atoms.push_back(m.atom_forms()[a]);
  out.bonds.reserve(m.bond_count());
  const std::span<const graph::Endpoints> ends = m.graph().record().edges;
  thread_local std::vector<graph::Endpoints> edges;
  edges.clear();
  edges.reserve(m.bond_count());
  for (const std::uint32_t b : c.sources[1]) {
    out.bonds.push_back(m.bond_forms()[b]);
    edges.emplace_back(atom(ends[b].first), atom(ends[b].second));
  }
  move_stereo_flags(m, c, out.atoms, out.bonds);
  out.graph = Graph::new_(m.atom_count(), std::span<const graph::Endpoints>(edges));

  const auto& dative = m.dative_bonds();
  out.dative_bonds = renumbered_set(dative, c.sources[2], [&](graph::RelationId r) {
    return DativeBondSet::Entry{
        {atom(dative.participants_1(r)[0])}, atoms_of(dative.participants_2(r)), dative.form(r)};
  });
  const auto& aromatic = m.aromatic_systems();
  out.aromatic_systems = renumbered_set(aromatic, c.sources[3], [&](graph::RelationId r) {
    return AromaticSystemSet::Entry{atoms_of(aromatic.participants(r)), aromatic.form(r)};
  });
  const auto& multicenter = m.multicenter_bonds();
  out.multicenter_bonds = renumbered_set(multicenter, c.sources[4], [&](graph::RelationId r) {
    return MulticenterBondSet::Entry{atoms_of(multicenter.participants(r)), multicenter.form(r)};
  });
  const auto& noncovalent = m.noncovalent_bonds();
  out.noncovalent_bonds = renumbered_set(noncovalent, c.sources[5], [&](graph::RelationId r) {
    const auto& pair = noncovalent.participants(r);
    return NoncovalentBondSet::Entry{{atom(pair[0]), atom(pair[1])}, noncovalent.form(r)};
  });

  const auto& stereo_atoms = m.stereo_atoms();
  out.rest.stereo_atoms.reserve(stereo_atoms.len());
  for (const std::uint32_t s : c.sources[6]) {
    const auto r = graph::RelationId::from_index(s);
    out.rest.stereo_atoms.push_back(StereoAtomEntry{AtomId(atom_image[stereo_atoms.participants_1(r)[0].index()]),
                                                    ligands_of(stereo_atoms.participants_2(r)), stereo_atoms.form(r)});
  }
  const auto& stereo_bonds = m.stereo_bonds();
  out.rest.stereo_bonds.reserve(stereo_bonds.len());
  for (const std::uint32_t s : c.sources[7]) {
    const auto r = graph::RelationId::from_index(s);
    out.rest.stereo_bonds.push_back(StereoBondEntry{BondId(c.images[1][stereo_bonds.participants_1(r)[0].index()]),
                                                    ligands_of(stereo_bonds.participants_2(r)), stereo_bonds.form(r)});
  }

  if (!m.constraints().empty()) {
    std::optional<IdRemapping> ids = molecule_correspondence(c.images).to_remapping();
    if (!ids) stop("a canonical numbering maps every id");
    note_noncovalent_end_swaps(*ids, m);
    Constraints constraints = m.constraints();
    constraints.remap(*ids);
    out.rest.constraints = std::move(constraints).into_entries();
  }
  return out;
}

// The molecule of renumbered parts, its stereo entities and constraints
// those of `rest` (the other lists of `rest` are empty).
Molecule assembled(RenumberedParts p) {
  return Molecule::from_parts(std::move(p.graph), std::move(p.atoms), std::move(p.bonds), std::move(p.dative_bonds),
                              std::move(p.aromatic_systems), std::move(p.multicenter_bonds),
                              std::move(p.noncovalent_bonds),
                              StereoAtomSet::new_(relation_entries<StereoAtomSet>(p.rest.stereo_atoms)),
                              StereoBondSet::new_(relation_entries<StereoBondSet>(p.rest.stereo_bonds)),
                              Constraints(std::move(p.rest.constraints)));
}

// The position order of the first action of a kinded frame's canonical
// frame; stops with `degree_message` where the frame is not of the kind's
// degree.
Normalized<PositionOrder> first_action_order(std::span<const StereoLigand> ligands, const StereoConfigurationForm& conf,
                                             const char* degree_message) {
  if (const auto least = least_literal_frame_action(ligands, conf))
    return position_order_from_permutation(least->action);
  auto canonical = canonical_kinded_stereo_frame(ligands, conf);
  if (!canonical) return std::unexpected(canonical.error());
  if (!*canonical) stop(degree_message);
  return position_order_from_permutation((*canonical)->actions.front());
}

// Every stereo entity of renumbered entries brought into its canonical
// frame: kindless frames sorted, kinded frames by their first action. All
// entities are reframed on the one set of entries (reframing one touches only
// its own entry and the constraint leaves naming it).
Normalized<void> canonical_frames(MoleculeEntries& e) {
  if (e.stereo_atoms.empty() && e.stereo_bonds.empty()) return {};
  StereoEntriesReframer reframer(e);
  const auto frame = [&]<class Id>(Id id, const auto& entry, const char* kindless_message, const char* degree_message,
                                   const char* action_message) -> Normalized<void> {
    const std::span<const StereoLigand> ligands = entry.ligands;
    const StereoConfigurationForm& conf = entry.attributes.configuration;
    const auto reframe = [&](std::span<const std::uint32_t> order) {
      if constexpr (std::is_same_v<Id, StereoAtomId>)
        return reframer.reframe_atom(id, order);
      else
        return reframer.reframe_bond(id, order);
    };
    if (!conf.as_kinded()) {
      // A frame of more than six ligands whose constraints need a
      // permutation to follow a reordering keeps the order it has.
      if (!reframe(sort_ligand_frame(ligands).second) && ligands.size() <= chem::MAX_DEGREE) stop(kindless_message);
      return {};
    }
    auto order = first_action_order(ligands, conf, degree_message);
    if (!order) return std::unexpected(order.error());
    if (!reframe(*order)) stop(action_message);
    return {};
  };
  for (std::uint32_t s = 0; s < e.stereo_atoms.size(); ++s)
    if (auto r = frame(StereoAtomId(s), e.stereo_atoms[s], "integrity established a valid kindless stereo-atom frame",
                       "integrity established the kinded stereo-atom frame degree",
                       "canonicalization generates a valid stereo-atom frame action");
        !r)
      return r;
  for (std::uint32_t s = 0; s < e.stereo_bonds.size(); ++s)
    if (auto r = frame(StereoBondId(s), e.stereo_bonds[s], "integrity established a valid kindless stereo-bond frame",
                       "integrity established the kinded stereo-bond frame degree",
                       "canonicalization generates a valid stereo-bond frame action");
        !r)
      return r;
  return {};
}

// The frame orders of one site that give its canonical ligand list and
// configuration: for a kinded frame the actions of its canonical frame, for
// a kindless frame of at most six ligands every permutation onto its sorted
// frame. A kindless frame of more than six ligands keeps its sorted frame
// (one position order, no permutation). A site without constraints of its
// own that no molecule constraint names reads alike in every such order, so
// it takes the first only.
Normalized<std::vector<PositionOrder>> frame_orders(std::span<const StereoLigand> ligands,
                                                    const StereoConfigurationForm& conf, bool collapse,
                                                    const char* degree_message) {
  std::vector<PositionOrder> out;
  if (conf.as_kinded() && collapse) {
    auto order = first_action_order(ligands, conf, degree_message);
    if (!order) return std::unexpected(order.error());
    out.push_back(std::move(*order));
    return out;
  }
  if (conf.as_kinded()) {
    auto frame = canonical_kinded_stereo_frame(ligands, conf);
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) stop(degree_message);
    for (const auto& p : (*frame)->actions) {
      out.push_back(position_order_from_permutation(p));
      if (collapse) break;
    }
    return out;
  }
  auto [sorted, order] = sort_ligand_frame(ligands);
  if (ligands.size() > chem::MAX_DEGREE || collapse) {
    out.push_back(std::move(order));
    return out;
  }
  for (const auto& p : chem::Permutation::between_all(ligands, sorted))
    out.push_back(position_order_from_permutation(p));
  return out;
}

}  // namespace

Canonicalized<Molecule> canonical_molecule(const Molecule& m, const CanonicalNumbering& c, CanonicalizeLevel level) {
  RenumberedParts parts = renumbered_parts(m, c);
  if (level == CanonicalizeLevel::Structure)
    if (auto framed = canonical_frames(parts.rest); !framed) return std::unexpected(contradiction());
  auto normal = normalize_molecule(assembled(std::move(parts)));
  if (!normal) return std::unexpected(contradiction());
  return std::move(*normal);
}

// Expands every combination of frame orders over the stereo sites of the
// renumbered molecule (the first site varying slowest), drops repeated
// molecules, and keeps the normalised molecule whose constraint blocks are
// least, the earliest on equal blocks. Reframing one site leaves every other
// site's frame, form and constraint leaves as they are, so each site's orders
// are read on its entry before it is reframed, and a site with one result
// costs no molecule: only the combinations of sites with several are built.
Normalized<CompleteChoice> complete_choice(const Molecule& n, const CanonicalNumbering& c, bool with_blocks,
                                           SearchWork* work) {
  RenumberedParts parts = renumbered_parts(n, c);
  const auto normal_choice = [&](Molecule m, bool blocks) -> Normalized<CompleteChoice> {
    auto normal = normalize_molecule(std::move(m));
    if (!normal) return std::unexpected(normal.error());
    CompleteChoice out{std::move(*normal), {}};
    if (blocks) out.blocks = constraint_blocks(out.molecule);
    return out;
  };
  // The sites that molecule constraints name, in canonical ids.
  auto [named_source_atoms, named_source_bonds] = stereo_named(n);
  // Where no site holds constraints and none is named, every site reads
  // alike in each of its frame orders: it takes its first, as at Structure.
  const auto unconstrained = [](const auto& list) {
    return std::ranges::all_of(list, [](const auto& e) { return e.attributes.constraints.entries().empty(); });
  };
  if (std::ranges::find(named_source_atoms, true) == named_source_atoms.end() &&
      std::ranges::find(named_source_bonds, true) == named_source_bonds.end() &&
      unconstrained(parts.rest.stereo_atoms) && unconstrained(parts.rest.stereo_bonds)) {
    if (auto framed = canonical_frames(parts.rest); !framed) return std::unexpected(framed.error());
    return normal_choice(assembled(std::move(parts)), with_blocks);
  }
  std::vector<bool> named_atoms(named_source_atoms.size()), named_bonds(named_source_bonds.size());
  for (std::size_t s = 0; s < named_atoms.size(); ++s) named_atoms[c.images[6][s]] = named_source_atoms[s];
  for (std::size_t s = 0; s < named_bonds.size(); ++s) named_bonds[c.images[7][s]] = named_source_bonds[s];
  StereoFrameCombinations combinations(std::move(parts.rest));
  parts.rest = MoleculeEntries{};
  const auto add = [&]<class Id>(const auto& list, const std::vector<bool>& named, const char* degree_message,
                                 const char* kindless_message) -> Normalized<void> {
    for (std::uint32_t s = 0; s < list.size(); ++s) {
      const auto& entry = list[s];
      const auto& form = entry.attributes;
      const bool collapse = form.constraints.entries().empty() && !named[s];
      auto orders = frame_orders(entry.ligands, form.configuration, collapse, degree_message);
      if (!orders) return std::unexpected(orders.error());
      // Only a kindless frame of more than six ligands holding
      // ligand-indexed constraints cannot follow its sorted order: it keeps
      // the order it has.
      const bool keep_unfit = !form.configuration.as_kinded() && entry.ligands.size() > chem::MAX_DEGREE;
      if (!combinations.add(Id(s), *orders, keep_unfit)) stop(kindless_message);
    }
    return {};
  };
  if (auto e = add.template operator()<StereoAtomId>(combinations.entries().stereo_atoms, named_atoms,
                                                     "integrity established the kinded stereo-atom frame degree",
                                                     "canonicalization generates a valid stereo-atom frame action");
      !e)
    return std::unexpected(e.error());
  if (auto e = add.template operator()<StereoBondId>(combinations.entries().stereo_bonds, named_bonds,
                                                     "integrity established the kinded stereo-bond frame degree",
                                                     "canonicalization generates a valid stereo-bond frame action");
      !e)
    return std::unexpected(e.error());
  // The molecule of the present combination.
  const auto current = [&](RenumberedParts p) {
    const MoleculeEntries& e = combinations.entries();
    p.rest.stereo_atoms = e.stereo_atoms;
    p.rest.stereo_bonds = e.stereo_bonds;
    p.rest.constraints = e.constraints;
    return assembled(std::move(p));
  };
  // Sites whose own constraint entries decide their choice take it now; only
  // the choices that molecule constraints (or entries compared past their
  // own run) tie together are listed as combinations.
  std::uint64_t units = 0;
  if (auto settled = combinations.settle(named_atoms, named_bonds, units); !settled)
    return std::unexpected(settled.error());
  if (work != nullptr) work->add_units(units);
  if (combinations.single()) return normal_choice(current(std::move(parts)), with_blocks);
  // Each combination builds, normalises and keys one molecule.
  const std::uint64_t per_combination =
      n.atom_count() + n.bond_count() + n.stereo_atom_count() + n.stereo_bond_count() + 64 * n.constraints().size();
  std::optional<CompleteChoice> best;
  do {
    if (work != nullptr) work->add_units(per_combination);
    auto choice = normal_choice(current(parts), true);
    if (!choice) return std::unexpected(choice.error());
    if (!best || std::lexicographical_compare_three_way(choice->blocks.begin(), choice->blocks.end(),
                                                        best->blocks.begin(), best->blocks.end()) < 0)
      best = std::move(*choice);
    // Past its budget the search ends at its next step, this choice unused.
    if (work != nullptr && work->exceeded()) break;
  } while (combinations.next());
  return std::move(*best);
}

Normalized<CompleteChoice> complete_choice(const Molecule& n, const IncidenceGraph& g, std::span<const NodeId> order,
                                           SearchWork* work) {
  return complete_choice(n, canonical_numbering(n, g, order), true, work);
}

}  // namespace detail

namespace {

template <class Id>
graph::Correspondence<Id> family_images(const std::vector<std::uint32_t>& images) {
  std::vector<Id> ids;
  ids.reserve(images.size());
  for (auto i : images) ids.push_back(Id(i));
  return graph::Correspondence<Id>::from_images(std::span<const Id>(ids), ids.size());
}

}  // namespace

MoleculeCorrespondence molecule_correspondence(const std::array<std::vector<std::uint32_t>, 8>& images) {
  return MoleculeCorrespondence{family_images<AtomId>(images[0]),
                                family_images<BondId>(images[1]),
                                family_images<DativeBondId>(images[2]),
                                family_images<AromaticSystemId>(images[3]),
                                family_images<MulticenterBondId>(images[4]),
                                family_images<NoncovalentBondId>(images[5]),
                                family_images<StereoAtomId>(images[6]),
                                family_images<StereoBondId>(images[7])};
}

MoleculeCorrespondence correspondence_from_order(const Molecule& m, const IncidenceGraph& g,
                                                 std::span<const NodeId> order) {
  const auto counts = family_counts(m);
  std::array<std::vector<std::uint32_t>, 8> images;
  for (std::size_t f = 0; f < 8; ++f) {
    images[f].resize(counts[f]);
    for (std::size_t k = 0; k < counts[f]; ++k) images[f][k] = static_cast<std::uint32_t>(k);
  }
  std::array<std::uint32_t, 8> next{};
  std::array<std::uint64_t, 9> first{};
  for (std::size_t f = 0; f < 8; ++f) first[f + 1] = first[f] + g.counts[f];
  for (NodeId n : order) {
    if (n.index() >= first[8]) detail::node_out_of_range(n);
    std::size_t f = 0;
    while (n.index() >= first[f + 1]) ++f;
    images[f].at(n.index() - first[f]) = next[f]++;
  }
  return molecule_correspondence(images);
}

std::optional<std::vector<std::uint32_t>> inverse_position_order(std::span<const std::uint32_t> order) {
  const std::size_t n = order.size();
  std::vector<std::uint32_t> out(n);
  std::vector<bool> seen(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = order[i];
    if (v >= n || seen[v]) return std::nullopt;
    seen[v] = true;
    out[v] = static_cast<std::uint32_t>(i);
  }
  return out;
}

namespace {

// Whether a value is its own normal form, asked of its normalisation (a
// value that would change, or has no normal form, answers false and is left
// to the full normalisation).
// Out of line: most fields are told from their kind.
template <class F>
[[gnu::noinline]] bool borrowed_normal(const F& f) {
  const auto n = normalized(f);
  return n && n->is_borrowed();
}

// The same told from the kind alone where it can be: literals and
// undetermined values are their own normal forms, and most fields of a
// molecule read from text are one or the other.
inline bool field_normal(const NumForm& f) {
  const auto k = f.kind();
  return k == NumForm::Kind::Lit || k == NumForm::Kind::Undetermined || borrowed_normal(f);
}
inline bool field_normal(const ElementForm& f) {
  const auto k = f.kind();
  return k == ElementForm::Kind::Lit || k == ElementForm::Kind::Undetermined || borrowed_normal(f);
}
inline bool field_normal(const IsotopeMassForm& f) {
  return f.kind() <= IsotopeMassForm::Kind::Lit || borrowed_normal(f);
}
template <class F>
bool field_normal(const F& f) {
  return borrowed_normal(f);
}

// Whether every field of a form is its own normal form, told without a copy.
template <class... Fields>
bool fields_normal(const Fields&... fields) {
  return (field_normal(fields) && ...);
}

template <class T>
constexpr bool is_valence_state = false;
template <class N>
constexpr bool is_valence_state<ValenceStateForm<N>> = true;

// Whether a constraint entry's value is determined and its own normal form;
// a stereo flag is when its coset is written in canonical form.
template <class P>
bool entry_value_normal(const P& value) {
  if constexpr (std::is_same_v<P, NumForm>) {
    if (value.kind() == NumForm::Kind::Lit) return true;
  } else if constexpr (is_valence_state<P>) {
    // A valence state: absent, or present with a literal or undetermined
    // count.
    if (value.kind() == P::Kind::Absent) return true;
    if (const NumForm* c = value.count();
        c != nullptr && (c->kind() == NumForm::Kind::Lit || c->kind() == NumForm::Kind::Undetermined))
      return true;
  }
  if (is_undetermined(value)) return false;
  if constexpr (requires {
                  value.coset();
                  P::kind;
                }) {
    const StereoCoset* c = value.coset();
    if (c == nullptr || c->kind() == StereoCoset::Kind::Lit) return true;
    const auto canonical = canon_coset(StereoCoset(*c), P::kind);
    return canonical && *canonical == *c;
  } else {
    return borrowed_normal(value);
  }
}

// A constraint set is normal when no entry is undetermined and every entry
// is normal.
template <class Set>
bool entries_normal(const Set& s) {
  for (const auto& e : s.entries())
    if (!std::visit([](const auto& alt) { return entry_value_normal(alt.value); }, e.node())) return false;
  return true;
}

// An unpaired-electrons form is normal exactly when its two counts are.
bool normal_as_written(const AtomForm& a) {
  return fields_normal(a.element, a.isotope_mass, a.charge, a.implicit_hydrogens, a.lone_pairs,
                       a.unpaired_electrons.count, a.unpaired_electrons.multiplicity) &&
         entries_normal(a.constraints);
}
bool normal_as_written(const BondForm& b) {
  return fields_normal(b.order, b.charge, b.unpaired_electrons.count, b.unpaired_electrons.multiplicity) &&
         entries_normal(b.constraints);
}
template <class Form>
bool normal_as_written(const Form&) {
  return false;
}

// The normal forms of one family, or none when every form is its own normal
// form (the family is then left as it is, unshared and uncopied); false on a
// contradiction.
template <class Form, class Normalize>
bool normalize_family(std::span<const Form> forms, std::optional<std::vector<Form>>& out, Normalize&& normalize) {
  // Equal forms have equal normal forms: the last few distinct forms met
  // (most entities of a molecule repeat a handful) are normalised once.
  constexpr std::size_t kRecent = 8;
  struct Recent {
    const Form* source = nullptr;
    std::size_t index = 0;  // its normal form in `out`, once `out` is held
  };
  std::array<Recent, kRecent> recent{};
  std::size_t held = 0, next = 0;
  const auto remember = [&](const Form& f, std::size_t index) {
    recent[next] = {&f, index};
    next = (next + 1) % kRecent;
    held = std::min(held + 1, kRecent);
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const Form& f = forms[i];
    if (normal_as_written(f)) {
      if (out) out->push_back(f);
      continue;
    }
    const auto end = recent.begin() + static_cast<std::ptrdiff_t>(held);
    const auto hit = std::find_if(recent.begin(), end, [&](const Recent& r) { return *r.source == f; });
    if (hit != end) {
      if (out) out->push_back((*out)[hit->index]);
      continue;
    }
    auto n = normalize(Form(f));
    if (!n) return false;
    if (!out) {
      if (*n == f) {
        remember(f, i);
        continue;
      }
      // The first form that changes: the ones before it were their own
      // normal forms.
      out.emplace();
      out->reserve(forms.size());
      out->assign(forms.begin(), forms.begin() + static_cast<std::ptrdiff_t>(i));
    }
    remember(f, out->size());
    out->push_back(std::move(*n));
  }
  return true;
}

template <class Set>
auto set_forms(const Set& s) {
  return s.forms();
}

// Whether the molecule is its own normal form, told without a copy: every
// form normal and no molecule constraints (a list is left to the full
// normalisation, which sorts it).
bool already_normal(const Molecule& m) {
  if (!m.constraints().entries().empty()) return false;
  const auto norm = [](auto&& f) { return normalize(std::move(f)); };
  const auto normal = [&]<class Form>(std::span<const Form> forms) {
    // Most forms are normal as written: the family is asked of the rest only
    // from the first that is not.
    std::size_t i = 0;
    while (i < forms.size() && normal_as_written(forms[i])) ++i;
    if (i == forms.size()) return true;
    std::optional<std::vector<Form>> out;
    return normalize_family(forms.subspan(i), out, norm) && !out;
  };
  return normal(m.atom_forms()) && normal(m.bond_forms()) && normal(set_forms(m.dative_bonds())) &&
         normal(set_forms(m.aromatic_systems())) && normal(set_forms(m.multicenter_bonds())) &&
         normal(set_forms(m.noncovalent_bonds())) && normal(set_forms(m.stereo_atoms())) &&
         normal(set_forms(m.stereo_bonds()));
}

}  // namespace

Normalized<Molecule> normalize_molecule(Molecule m) {
  const auto write = [](auto& forms, const char* message) {
    return [&forms, message, i = std::size_t{0}](auto&&) mutable {
      check(i < forms.size(), message);
      return std::move(forms[i++]);
    };
  };
  const auto norm = [](auto&& f) { return normalize(std::move(f)); };
  // A family whose forms are all normal already is not written (nor copied).
  const auto family = [&]<class Form>(std::span<const Form> forms, const char* message, auto&& modify) {
    std::optional<std::vector<Form>> out;
    if (!normalize_family(forms, out, norm)) return false;
    if (out) modify(write(*out, message));
    return true;
  };
  bool normal = family(m.atom_forms(), "one normalized form per atom", [&](auto&& w) { m.modify_atoms(w); });
  normal = normal && family(m.bond_forms(), "one normalized form per bond", [&](auto&& w) { m.modify_bonds(w); });
  normal = normal && family(set_forms(m.dative_bonds()), "one normalized form per dative bond",
                            [&](auto&& w) { m.modify_dative_bonds(w); });
  normal = normal && family(set_forms(m.aromatic_systems()), "one normalized form per aromatic system",
                            [&](auto&& w) { m.modify_aromatic_systems(w); });
  normal = normal && family(set_forms(m.multicenter_bonds()), "one normalized form per multicenter bond",
                            [&](auto&& w) { m.modify_multicenter_bonds(w); });
  normal = normal && family(set_forms(m.noncovalent_bonds()), "one normalized form per noncovalent bond",
                            [&](auto&& w) { m.modify_noncovalent_bonds(w); });
  normal = normal && family(set_forms(m.stereo_atoms()), "one normalized form per stereo atom",
                            [&](auto&& w) { m.modify_stereo_atoms(w); });
  normal = normal && family(set_forms(m.stereo_bonds()), "one normalized form per stereo bond",
                            [&](auto&& w) { m.modify_stereo_bonds(w); });
  if (!normal) return std::unexpected(Contradiction{});
  auto constraints = normalize_logical_constraints(m.constraints().entries(), true);
  if (!constraints) return std::unexpected(Contradiction{});
  m.constraints_mut() = Constraints(std::move(*constraints));
  return m;
}

// The molecule itself where it is its own normal form, else its normalised
// copy.
Normalized<MaybeOwned<Molecule>> detail::normal_form(const Molecule& m) {
  if (already_normal(m)) return MaybeOwned<Molecule>::borrowed(m);
  auto n = normalize_molecule(m);
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<Molecule>::owned(std::move(*n));
}

}  // namespace vesk::ir
