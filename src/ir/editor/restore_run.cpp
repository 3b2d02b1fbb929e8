// Undoing the topology removals of one journal together, renumbering once.
//
// Each removal entry holds its records under the ids of the state before it,
// so undoing k entries one by one rebuilds the whole molecule k times. Here
// the entries are checked newest first, each against the counts the editor
// would have when its turn came, and the records of all of them are given
// the ids of the state before the oldest one: an entry's ids are counted
// among the slots its older entries leave free (a Fenwick tree of free slots
// per family), oldest first. The survivors fill the remaining slots in their
// order, which is what undoing the removals one by one gives them too, so
// one restore with the records and all the slots they take rebuilds that
// state. Field changes of atoms and bonds between the removals are counted
// to their slots the same way; their old values are checked first, on the
// records and the survivors as the newer changes leave them, and they are
// made after the restore, newest first. The cost is the molecule once plus
// what the entries hold.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "journal_capture.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/journal.hpp"

namespace vesk::ir {

namespace {

using Result = std::expected<void, TransactionError>;

// Slots 0 .. n-1 of a restored family, some taken: the j-th free one.
class FreeSlots {
 public:
  explicit FreeSlots(std::size_t n) : tree_(n + 1), top_(std::bit_floor(n)) {
    for (std::size_t i = 1; i <= n; ++i) tree_[i] = static_cast<std::uint32_t>(i & (~i + 1));
  }
  // Below the number of free slots (the checks of each entry see to that).
  std::uint32_t select(std::uint32_t j) const {
    std::size_t pos = 0;
    std::uint32_t rest = j + 1;
    for (std::size_t step = top_; step > 0; step >>= 1)
      if (pos + step < tree_.size() && tree_[pos + step] < rest) {
        pos += step;
        rest -= tree_[pos];
      }
    return static_cast<std::uint32_t>(pos);
  }
  void take(std::uint32_t slot) {
    for (std::size_t i = std::size_t{slot} + 1; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
  }

 private:
  std::vector<std::uint32_t> tree_;
  std::size_t top_;
};

// The entity counts of the state an entry is undone in, per family in the
// order atom, bond, dative bond, aromatic system, multicenter bond,
// noncovalent bond, stereo atom, stereo bond (then the molecule constraints,
// not read here).
using Counts = std::array<std::uint64_t, ContentDigest::kParts>;

template <class Records>
std::vector<std::uint32_t> sorted_ids(const Records& records) {
  std::vector<std::uint32_t> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.id.value);
  std::ranges::sort(out);
  return out;
}

// Whether the records of a family are exactly the entries of its removed
// list, that list strictly ascending and within the restored count.
template <class Records, class IdT>
bool records_are_list(const Records& records, const std::vector<IdT>& removed, std::size_t count) {
  if (records.size() != removed.size()) return false;
  for (std::size_t i = 1; i < removed.size(); ++i)
    if (!(removed[i - 1].value < removed[i].value)) return false;
  if (!removed.empty() && removed.back().index() >= count + removed.size()) return false;
  const std::vector<std::uint32_t> ids = sorted_ids(records);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] != removed[i].value) return false;
  return true;
}

// The checks of one entry against the counts `n` of the state it is undone
// in, in the shape its own removal gives every entry: the removed lists are
// the records' ids, ascending. An entry of another shape is left to the
// entry-by-entry replay, whose checks decide.
bool entry_fits(const Undo::RemoveTopology& u, const Counts& n) {
  const IdCompaction& l = u.undo_compaction.lists;
  const RemovedOverlays& o = u.overlays;
  if (!(u.compaction == l)) return false;
  if (!records_are_list(u.atoms, l.graph.removed_nodes, n[0]) ||
      !records_are_list(u.bonds, l.graph.removed_edges, n[1]) ||
      !records_are_list(o.dative_bonds, l.dative_bonds, n[2]) ||
      !records_are_list(o.aromatic_systems, l.aromatic_systems, n[3]) ||
      !records_are_list(o.multicenter_bonds, l.multicenter_bonds, n[4]) ||
      !records_are_list(o.noncovalent_bonds, l.noncovalent_bonds, n[5]) ||
      !records_are_list(o.stereo_atoms, l.stereo_atoms, n[6]) ||
      !records_are_list(o.stereo_bonds, l.stereo_bonds, n[7]))
    return false;
  const std::size_t a = n[0] + u.atoms.size(), b = n[1] + u.bonds.size();
  return std::ranges::all_of(u.bonds,
                             [a](const RemovedBond& r) { return r.atoms[0].index() < a && r.atoms[1].index() < a; }) &&
         transact::removed_participants_fit(o, a, b);
}

void add_records(Counts& n, const Undo::RemoveTopology& u) {
  const RemovedOverlays& o = u.overlays;
  n[0] += u.atoms.size();
  n[1] += u.bonds.size();
  n[2] += o.dative_bonds.size();
  n[3] += o.aromatic_systems.size();
  n[4] += o.multicenter_bonds.size();
  n[5] += o.noncovalent_bonds.size();
  n[6] += o.stereo_atoms.size();
  n[7] += o.stereo_bonds.size();
}

// The slots of the restored state, per family, and the records of the
// entries given them, oldest entry first.
class RunRecords {
 public:
  explicit RunRecords(const Counts& restored)
      : atoms_(restored[0]), bonds_(restored[1]), families_{FreeSlots(restored[2]), FreeSlots(restored[3]),
                                                            FreeSlots(restored[4]), FreeSlots(restored[5]),
                                                            FreeSlots(restored[6]), FreeSlots(restored[7])} {}

  // Gives the entry's records the restored ids (its own ids counted among
  // the slots still free), then takes their slots.
  void add(Undo::RemoveTopology& u) {
    const std::size_t first_atom = out_.atoms.size(), first_bond = out_.bonds.size();
    for (RemovedAtom& r : u.atoms) out_.atoms.push_back(RemovedAtom{atom(r.id), std::move(r.form)});
    for (RemovedBond& r : u.bonds)
      out_.bonds.push_back(
          RemovedBond{BondId(bonds_.select(r.id.value)), {atom(r.atoms[0]), atom(r.atoms[1])}, std::move(r.form)});
    RemovedOverlays& o = u.overlays;
    RemovedOverlays& to = out_.overlays;
    const std::array<std::size_t, 6> first = {to.dative_bonds.size(),      to.aromatic_systems.size(),
                                              to.multicenter_bonds.size(), to.noncovalent_bonds.size(),
                                              to.stereo_atoms.size(),      to.stereo_bonds.size()};
    lift_members(o.dative_bonds, to.dative_bonds, 0);
    lift_members(o.aromatic_systems, to.aromatic_systems, 1);
    lift_members(o.multicenter_bonds, to.multicenter_bonds, 2);
    lift_members(o.noncovalent_bonds, to.noncovalent_bonds, 3);
    for (RemovedStereoAtom& r : o.stereo_atoms)
      to.stereo_atoms.push_back({StereoAtomId(families_[4].select(r.id.value)), atom(r.site),
                                 ligands(std::move(r.ligands)), std::move(r.form)});
    for (RemovedStereoBond& r : o.stereo_bonds)
      to.stereo_bonds.push_back({StereoBondId(families_[5].select(r.id.value)), BondId(bonds_.select(r.site.value)),
                                 ligands(std::move(r.ligands)), std::move(r.form)});
    take(atoms_, out_.atoms, first_atom);
    take(bonds_, out_.bonds, first_bond);
    take(families_[0], to.dative_bonds, first[0]);
    take(families_[1], to.aromatic_systems, first[1]);
    take(families_[2], to.multicenter_bonds, first[2]);
    take(families_[3], to.noncovalent_bonds, first[3]);
    take(families_[4], to.stereo_atoms, first[4]);
    take(families_[5], to.stereo_bonds, first[5]);
  }

  // The records under restored ids, and the compaction whose lists are the
  // slots they take.
  std::pair<RemovedTopology, UndoCompaction> finish() && {
    const auto ids = [](const auto& records) {
      using IdT = decltype(records.front().id);
      std::vector<IdT> out;
      out.reserve(records.size());
      for (const auto& r : records) out.push_back(r.id);
      return out;
    };
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    nodes.reserve(out_.atoms.size());
    edges.reserve(out_.bonds.size());
    for (const RemovedAtom& r : out_.atoms) nodes.push_back(NodeId(r.id.value));
    for (const RemovedBond& r : out_.bonds) edges.push_back(EdgeId(r.id.value));
    const RemovedOverlays& o = out_.overlays;
    IdCompaction c = IdCompaction::new_(graph::Compaction::new_(std::move(nodes), std::move(edges)),
                                        ids(o.dative_bonds), ids(o.aromatic_systems), ids(o.multicenter_bonds),
                                        ids(o.noncovalent_bonds), ids(o.stereo_atoms), ids(o.stereo_bonds));
    return {std::move(out_), UndoCompaction::from(c)};
  }

 private:
  AtomId atom(AtomId a) const { return AtomId(atoms_.select(a.value)); }
  std::vector<AtomId> atoms(std::vector<AtomId> as) const {
    for (AtomId& a : as) a = atom(a);
    return as;
  }
  std::array<AtomId, 2> atoms(std::array<AtomId, 2> as) const { return {atom(as[0]), atom(as[1])}; }
  std::vector<StereoLigand> ligands(std::vector<StereoLigand> ls) const {
    for (StereoLigand& l : ls) l.atom_id = atom(l.atom_id);
    return ls;
  }
  template <class Records>
  void lift_members(Records& from, Records& to, std::size_t family) {
    using IdT = decltype(from.front().id);
    for (auto& r : from)
      to.push_back({IdT(families_[family].select(r.id.value)), atoms(std::move(r.atoms)), std::move(r.form)});
  }
  template <class Records>
  static void take(FreeSlots& slots, const Records& records, std::size_t first) {
    for (std::size_t i = first; i < records.size(); ++i) slots.take(records[i].id.value);
  }

  FreeSlots atoms_;
  FreeSlots bonds_;
  std::array<FreeSlots, 6> families_;
  RemovedTopology out_;
};

// The field changes of atoms and bonds among the entries of a run, from
// `from` on: each under the id its entity has in the state before the
// oldest entry (the slot it is counted to among those the older entries'
// records leave free, as RunRecords counts them), with the records it may
// find its entity in.
class FieldChanges {
 public:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  FieldChanges(const MoleculeEditor& editor, std::span<Undo> run, std::size_t from, const Counts& restored)
      : editor_(editor), run_(run), from_(from), at_(run.size() - from, 0) {
    FreeSlots atoms(restored[0]), bonds(restored[1]);
    for (std::size_t k = from; k < run.size(); ++k) {
      const Undo& entry = run[k];
      if (const auto* a = std::get_if<Undo::ModifyAtomField>(&entry.entry)) {
        at_[k - from] = atoms.select(a->id.value);
        any_ = true;
      } else if (const auto* b = std::get_if<Undo::ModifyBondField>(&entry.entry)) {
        at_[k - from] = bonds.select(b->id.value);
        any_ = true;
      } else {
        const auto& u = std::get<Undo::RemoveTopology>(entry.entry);
        const std::size_t first_atom = atom_records_.size(), first_bond = bond_records_.size();
        for (const RemovedAtom& r : u.atoms) atom_records_.emplace_back(atoms.select(r.id.value), &r.form);
        for (const RemovedBond& r : u.bonds) bond_records_.emplace_back(bonds.select(r.id.value), &r.form);
        for (std::size_t i = first_atom; i < atom_records_.size(); ++i) atoms.take(atom_records_[i].first);
        for (std::size_t i = first_bond; i < bond_records_.size(); ++i) bonds.take(bond_records_[i].first);
      }
    }
    std::ranges::sort(atom_records_);
    std::ranges::sort(bond_records_);
  }

  // The newest change whose old value the entity does not hold when its
  // turn comes (run position), or none. Nothing is changed.
  std::size_t first_unfit() const {
    if (!any_) return none;
    std::unordered_map<std::uint32_t, AtomForm> atoms;
    std::unordered_map<std::uint32_t, BondForm> bonds;
    for (std::size_t k = run_.size(); k-- > from_;) {
      const Undo& entry = run_[k];
      if (const auto* a = std::get_if<Undo::ModifyAtomField>(&entry.entry)) {
        AtomFieldChange change = a->change;
        if (!change_form(value(atoms, atom_records_, at_[k - from_], &MoleculeEditor::atom_form), change)) return k;
      } else if (const auto* b = std::get_if<Undo::ModifyBondField>(&entry.entry)) {
        BondFieldChange change = b->change;
        if (!change_form(value(bonds, bond_records_, at_[k - from_], &MoleculeEditor::bond_form), change)) return k;
      }
    }
    return none;
  }

  // Makes the changes, newest first, on the editor in the restored state.
  void apply(MoleculeEditor& editor) {
    for (std::size_t k = run_.size(); k-- > from_;) {
      Undo& entry = run_[k];
      std::expected<void, TransactionError> r;
      if (auto* a = std::get_if<Undo::ModifyAtomField>(&entry.entry))
        r = editor.apply_modify_atom_field(AtomId(at_[k - from_]), std::move(a->change));
      else if (auto* b = std::get_if<Undo::ModifyBondField>(&entry.entry))
        r = editor.apply_modify_bond_field(BondId(at_[k - from_]), std::move(b->change));
      check(r.has_value(), "a checked field change of a removal run fits");
    }
  }

 private:
  // The form of the entity in slot `s` as the changes newer than the one
  // asking leave it: from its record, or from the editor, where the
  // survivors keep their order among the slots no record takes.
  template <class Form, class IdT>
  static Form& value(std::unordered_map<std::uint32_t, Form>& values,
                     const std::vector<std::pair<std::uint32_t, const Form*>>& records, std::uint32_t s,
                     const Form& (MoleculeEditor::*stored)(IdT) const, const MoleculeEditor& editor) {
    auto it = values.find(s);
    if (it != values.end()) return it->second;
    const auto at = std::ranges::lower_bound(records, s, {}, &std::pair<std::uint32_t, const Form*>::first);
    if (at != records.end() && at->first == s) return values.emplace(s, *at->second).first->second;
    const auto below = static_cast<std::uint32_t>(at - records.begin());
    return values.emplace(s, (editor.*stored)(IdT(s - below))).first->second;
  }
  template <class Form, class IdT>
  Form& value(std::unordered_map<std::uint32_t, Form>& values,
              const std::vector<std::pair<std::uint32_t, const Form*>>& records, std::uint32_t s,
              const Form& (MoleculeEditor::*stored)(IdT) const) const {
    return value(values, records, s, stored, editor_);
  }

  const MoleculeEditor& editor_;
  std::span<Undo> run_;
  std::size_t from_;
  std::vector<std::uint32_t> at_;  // per entry from `from`: a change's slot
  std::vector<std::pair<std::uint32_t, const AtomForm*>> atom_records_;
  std::vector<std::pair<std::uint32_t, const BondForm*>> bond_records_;
  bool any_ = false;
};

}  // namespace

Result MoleculeEditor::undo_removal_run(std::span<Undo> run) {
  // The newest entries that fit, each against the counts and the constraint
  // list that undoing the newer ones leaves, down to `floor` at most.
  struct Fit {
    std::size_t from;
    Counts n;
    std::optional<std::vector<Constraint>> constraints;
  };
  const auto fit = [&](std::size_t floor) {
    Fit f{run.size(), counts(), std::nullopt};
    for (; f.from > floor; --f.from) {
      Undo& entry = run[f.from - 1];
      if (const auto* a = std::get_if<Undo::ModifyAtomField>(&entry.entry)) {
        if (a->id.index() >= f.n[0]) break;
        continue;
      }
      if (const auto* b = std::get_if<Undo::ModifyBondField>(&entry.entry)) {
        if (b->id.index() >= f.n[1]) break;
        continue;
      }
      auto& u = std::get<Undo::RemoveTopology>(entry.entry);
      if (!entry_fits(u, f.n)) break;
      if (!u.cascaded.removed.empty() || !u.cascaded.modified.empty()) {
        auto list = transact::restored_constraints(u.cascaded, f.constraints ? *f.constraints : constraints_.entries());
        if (!list) break;
        f.constraints = std::move(*list);
      }
      add_records(f.n, u);
    }
    return f;
  };
  while (!run.empty()) {
    Fit f = fit(0);
    if (f.from < run.size()) {
      // The field changes' values are checked before anything changes: one
      // that does not fit leaves the entries older than it to the replay
      // below (the newer ones fit whatever is older).
      if (const std::size_t bad = FieldChanges(*this, run, f.from, f.n).first_unfit(); bad != FieldChanges::none)
        f = fit(bad + 1);
    }
    if (f.from < run.size()) {
      FieldChanges changes(*this, run, f.from, f.n);
      RunRecords records(f.n);
      bool removes = false;
      for (Undo& entry : run.subspan(f.from))
        if (auto* u = std::get_if<Undo::RemoveTopology>(&entry.entry)) {
          records.add(*u);
          removes = true;
        }
      if (removes) {
        auto [removed, c] = std::move(records).finish();
        restore_topology(std::move(removed.atoms), std::move(removed.bonds), std::move(removed.overlays), c);
      }
      if (f.constraints) {
        constraints_ = Constraints(std::move(*f.constraints));
        digest_forget_constraints();
      }
      changes.apply(*this);
    }
    if (f.from == 0) return {};
    // An entry the checks above do not take: the entry-by-entry replay
    // decides, then the older ones go on.
    if (auto r = apply_undo(std::move(run[f.from - 1])); !r) return r;
    run = run.first(f.from - 1);
  }
  return {};
}

}  // namespace vesk::ir
