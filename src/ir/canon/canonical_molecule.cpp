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

#include "leaf_keys.hpp"
#include "molecule_search.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/canon/block_symmetry.hpp"
#include "vesk/ir/canon/constraint_keys.hpp"
#include "vesk/ir/canon/initial_classes.hpp"
#include "vesk/ir/canon/stereo_frames.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace detail {

namespace {

// The frame orders of one site that give its canonical ligand list and
// configuration: for a kinded frame the actions of its canonical frame, for
// a kindless frame of at most six ligands every permutation onto its sorted
// frame. A kindless frame of more than six ligands keeps its sorted frame
// (one position order, no permutation). A site without constraints of its
// own that no molecule constraint names reads alike in every such order, so
// it takes the first only.
template <class View>
Normalized<std::vector<PositionOrder>> frame_orders(const View& v, bool collapse, const char* degree_message) {
  const auto ligands = v.ligand_frame();
  const StereoConfigurationForm& conf = v.form->configuration;
  std::vector<PositionOrder> out;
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

// Expands every combination of frame orders over the stereo sites of a
// relabelled molecule (the first site varying slowest), drops repeated
// molecules, and keeps the normalised molecule whose constraint blocks are
// least, the earliest on equal blocks. Reframing one site leaves every other
// site's frame, form and constraint leaves as they are, so each site's orders
// are read on the relabelled molecule, and a site with one result costs no
// molecule: only the combinations of sites with several are built.
Normalized<CompleteChoice> canonicalize_complete_stereo_frames(Molecule relabelled) {
  std::optional<CompleteChoice> best;
  const auto keep_least = [&](Molecule m) -> Normalized<void> {
    auto n = normalize_molecule(std::move(m));
    if (!n) return std::unexpected(n.error());
    auto blocks = constraint_blocks(*n);
    if (!best || std::lexicographical_compare_three_way(blocks.begin(), blocks.end(), best->blocks.begin(),
                                                        best->blocks.end()) < 0)
      best = CompleteChoice{std::move(*n), std::move(blocks)};
    return {};
  };
  const std::size_t atoms = relabelled.stereo_atom_count(), bonds = relabelled.stereo_bond_count();
  if (atoms == 0 && bonds == 0) {
    if (auto e = keep_least(std::move(relabelled)); !e) return std::unexpected(e.error());
    return std::move(*best);
  }
  const auto [named_atoms, named_bonds] = stereo_named(relabelled);
  StereoFrameCombinations combinations(relabelled);
  const auto add = [&]<class Id>(std::size_t count, auto&& view_of, const std::vector<bool>& named,
                                 const char* degree_message, const char* kindless_message) -> Normalized<void> {
    for (std::uint32_t s = 0; s < count; ++s) {
      const auto v = view_of(s);
      const bool collapse = v.form->constraints.entries().empty() && !named[s];
      auto orders = frame_orders(v, collapse, degree_message);
      if (!orders) return std::unexpected(orders.error());
      // Only a kindless frame of more than six ligands holding
      // ligand-indexed constraints cannot follow its sorted order: it keeps
      // the order it has.
      const bool keep_unfit = !v.form->configuration.as_kinded() && v.ligand_frame().size() > chem::MAX_DEGREE;
      if (!combinations.add(Id(s), *orders, keep_unfit)) stop(kindless_message);
    }
    return {};
  };
  if (auto e = add.template operator()<StereoAtomId>(
          atoms, [&](std::uint32_t s) { return relabelled.stereo_atom(StereoAtomId(s)); }, named_atoms,
          "integrity established the kinded stereo-atom frame degree",
          "canonicalization generates a valid stereo-atom frame action");
      !e)
    return std::unexpected(e.error());
  if (auto e = add.template operator()<StereoBondId>(
          bonds, [&](std::uint32_t s) { return relabelled.stereo_bond(StereoBondId(s)); }, named_bonds,
          "integrity established the kinded stereo-bond frame degree",
          "canonicalization generates a valid stereo-bond frame action");
      !e)
    return std::unexpected(e.error());
  do {
    if (auto e = keep_least(combinations.molecule()); !e) return std::unexpected(e.error());
  } while (combinations.next());
  return std::move(*best);
}

}  // namespace

// The molecule renumbered into a candidate's order, stereo frames chosen.
Normalized<CompleteChoice> complete_choice(const Molecule& n, const IncidenceGraph& g, std::span<const NodeId> order) {
  auto relabelled = try_remap(n, correspondence_from_order(n, g, order));
  if (!relabelled) stop("molecule remapping requires an integrity-valid source and a complete dense correspondence");
  return canonicalize_complete_stereo_frames(std::move(*relabelled));
}

// Every stereo entity of a renumbered molecule brought into its canonical
// frame: kindless frames sorted, kinded frames by their first action. All
// entities are reframed on one set of entries (reframing one touches only
// its own entry and the constraint leaves naming it), and one molecule is
// built from them.
Canonicalized<Molecule> canonical_frames(Molecule r) {
  if (r.stereo_atom_count() == 0 && r.stereo_bond_count() == 0) return r;
  MoleculeEntries e = molecule_entries(r);
  StereoEntriesReframer reframer(e);
  for (std::uint32_t s = 0; s < r.stereo_atom_count(); ++s) {
    const auto v = r.stereo_atom(StereoAtomId(s));
    const auto ligands = v.ligand_frame();
    const StereoConfigurationForm& conf = v.form->configuration;
    if (!conf.as_kinded()) {
      // A frame of more than six ligands whose constraints need a
      // permutation to follow a reordering keeps the order it has.
      if (!reframer.reframe_atom(StereoAtomId(s), sort_ligand_frame(ligands).second) &&
          ligands.size() <= chem::MAX_DEGREE)
        stop("integrity established a valid kindless stereo-atom frame");
      continue;
    }
    auto frame = canonical_kinded_stereo_frame(ligands, conf);
    if (!frame) return std::unexpected(contradiction());
    if (!*frame) stop("integrity established the kinded stereo-atom frame degree");
    if (!reframer.reframe_atom(StereoAtomId(s), position_order_from_permutation((*frame)->actions.front())))
      stop("canonicalization generates a valid stereo-atom frame action");
  }
  for (std::uint32_t s = 0; s < r.stereo_bond_count(); ++s) {
    const auto v = r.stereo_bond(StereoBondId(s));
    const auto ligands = v.ligand_frame();
    const StereoConfigurationForm& conf = v.form->configuration;
    if (!conf.as_kinded()) {
      if (!reframer.reframe_bond(StereoBondId(s), sort_ligand_frame(ligands).second) &&
          ligands.size() <= chem::MAX_DEGREE)
        stop("integrity established a valid kindless stereo-bond frame");
      continue;
    }
    auto frame = canonical_kinded_stereo_frame(ligands, conf);
    if (!frame) return std::unexpected(contradiction());
    if (!*frame) stop("integrity established the kinded stereo-bond frame degree");
    if (!reframer.reframe_bond(StereoBondId(s), position_order_from_permutation((*frame)->actions.front())))
      stop("canonicalization generates a valid stereo-bond frame action");
  }
  return Molecule::from_entries(std::move(e));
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
