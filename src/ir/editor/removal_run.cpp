// Topology removals of one batch, renumbered once.
//
// Applied one by one, each removal renumbers every family after it, so a
// batch of k single-atom removals would cost k times the molecule. Here the
// removals of a run are checked and journaled one by one against the ids
// each would see (the ids at the start of the run less the entities marked
// removed below them, counted in Fenwick trees), and the editor and the
// handle tables are renumbered once at the end. Field changes of atoms and
// bonds between the removals belong to the run too: each changes its entity
// where it is stored until the end of the run, and is checked, journaled and
// reported under the id it would see. The entities, errors, journal entries
// and final state are those of the edits applied one by one; the run costs
// the molecule once plus what its edits name and take.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "journal_capture.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/base/try.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/edit/undo_compaction.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/journal.hpp"

namespace vesk::ir {

namespace {

// Ids that keep their numbers while some are marked: whether one is marked,
// and its number less the marked ids below it (a Fenwick tree of marks).
class Marks {
 public:
  explicit Marks(std::size_t n) : tree_(n + 1, 0), marked_(n, 0) {}
  bool marked(std::uint32_t x) const { return marked_[x] != 0; }
  void mark(std::uint32_t x) {
    if (marked_[x]) return;
    marked_[x] = 1;
    ++count_;
    for (std::size_t i = std::size_t{x} + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // Ids past the end (a relation may name one) drop by every mark.
  std::uint32_t rank(std::uint32_t x) const {
    if (x >= marked_.size()) return x - static_cast<std::uint32_t>(count_);
    std::uint32_t below = 0;
    for (std::size_t i = x; i > 0; i &= i - 1) below += tree_[i];
    return x - below;
  }
  std::size_t count() const { return count_; }
  template <class IdT>
  std::vector<IdT> marked_ids() const {
    std::vector<IdT> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < marked_.size(); ++i)
      if (marked_[i]) out.push_back(IdT(static_cast<std::uint32_t>(i)));
    return out;
  }

 private:
  std::vector<std::uint32_t> tree_;
  std::vector<char> marked_;
  std::size_t count_ = 0;
};

// The entries of a relation family by the atoms (or bonds) they name.
struct Index {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> entries;

  // `keys` keys, `count` entries; each(i, visit) visits every key of entry
  // i (keys past the end, which no removal names, are left out).
  template <class Each>
  static Index build(std::size_t keys, std::size_t count, Each each) {
    Index x;
    x.offsets.assign(keys + 1, 0);
    for (std::uint32_t i = 0; i < count; ++i)
      each(i, [&](std::uint32_t key) {
        if (key < keys) ++x.offsets[key + 1];
      });
    for (std::size_t k = 0; k < keys; ++k) x.offsets[k + 1] += x.offsets[k];
    x.entries.resize(x.offsets.back());
    std::vector<std::uint32_t> fill(x.offsets.begin(), x.offsets.end() - 1);
    for (std::uint32_t i = 0; i < count; ++i)
      each(i, [&](std::uint32_t key) {
        if (key < keys) x.entries[fill[key]++] = i;
      });
    return x;
  }
  std::span<const std::uint32_t> of(std::uint32_t key) const {
    if (std::size_t{key} + 1 >= offsets.size()) return {};
    return std::span(entries).subspan(offsets[key], offsets[key + 1] - offsets[key]);
  }
};

// One relation family during a journaled run: its marks and its entries by
// atom, built when the run starts.
struct FamilyRun {
  Marks marks;
  Index by_atom;
};

}  // namespace

std::expected<void, TransactionError> MoleculeEditor::apply_removal_run(std::span<Edit> run, ApplicationState& state,
                                                                        std::vector<Undo>* journal) {
  // Endpoints as a capture reads them: bonds added in this batch keep the
  // order they were given until the graph is next rebuilt, which a removal
  // one by one would do at its first journaled removal of something.
  const bool pending = !pending_edges_.empty();
  std::vector<graph::Endpoints> as_given;
  if (journal && pending) as_given = all_edges();
  // A run that names nothing leaves the graph as it is.
  if (std::ranges::any_of(run, [](const Edit& edit) {
        const auto* e = std::get_if<Edit::RemoveTopology>(&edit.edit);
        return e && (!e->atoms.empty() || !e->bonds.empty());
      }))
    flush_graph();
  const Graph& g = *graph_;
  const std::size_t atom_total = atom_count();
  Marks atoms(atom_total);
  Marks bonds(bond_count());

  // Relation families, journaled runs only (a run without a journal lets
  // the final removal find them).
  std::vector<FamilyRun> families;
  Index stereo_bonds_by_bond;
  std::optional<Constraints> constraints;
  if (journal) {
    const auto family = [&](std::size_t count, auto each) {
      families.push_back(FamilyRun{Marks(count), Index::build(atom_total, count, each)});
    };
    family(dative_bond_count(), [&](std::uint32_t i, auto visit) {
      for (AtomId a : dative_bond(DativeBondId(i)).atom_ids()) visit(a.value);
    });
    family(aromatic_system_count(), [&](std::uint32_t i, auto visit) {
      for (AtomId a : aromatic_system(AromaticSystemId(i)).members) visit(a.value);
    });
    family(multicenter_bond_count(), [&](std::uint32_t i, auto visit) {
      for (AtomId a : multicenter_bond(MulticenterBondId(i)).members) visit(a.value);
    });
    family(noncovalent_bond_count(), [&](std::uint32_t i, auto visit) {
      for (AtomId a : noncovalent_bond(NoncovalentBondId(i)).atoms) visit(a.value);
    });
    family(stereo_atom_count(), [&](std::uint32_t i, auto visit) {
      const auto v = stereo_atom(StereoAtomId(i));
      visit(v.site.value);
      for (const StereoLigand& l : v.ligands) visit(l.atom_id.value);
    });
    family(stereo_bond_count(), [&](std::uint32_t i, auto visit) {
      for (const StereoLigand& l : stereo_bond(StereoBondId(i)).ligands) visit(l.atom_id.value);
    });
    stereo_bonds_by_bond = Index::build(bond_count(), stereo_bond_count(), [&](std::uint32_t i, auto visit) {
      visit(stereo_bond(StereoBondId(i)).site.value);
    });
    constraints = constraints_;
  }

  bool flushed = !pending;  // whether a removal one by one would have rebuilt the graph by now
  std::vector<std::uint32_t> taken_bonds, touched;
  const auto atom_now = [&](AtomId a) { return AtomId(atoms.rank(a.value)); };
  const auto bond_now = [&](BondId b) { return BondId(bonds.rank(b.value)); };
  const auto ligands_now = [&](std::vector<StereoLigand> ls) {
    for (StereoLigand& l : ls) l.atom_id = atom_now(l.atom_id);
    return ls;
  };
  const auto atoms_now = [&](std::vector<AtomId> as) {
    for (AtomId& a : as) a = atom_now(a);
    return as;
  };

  // Removes what the edits applied so far took, and renumbers the state.
  const auto finish = [&]() {
    if (atoms.count() == 0 && bonds.count() == 0) return;
    const auto gone_atoms = atoms.marked_ids<AtomId>();
    const auto gone_bonds = bonds.marked_ids<BondId>();
    state.compact(remove(gone_atoms, gone_bonds));
  };

  for (Edit& edit : run) {
    if (is_atom_or_bond_field_edit(edit)) {
      // Resolved as one by one; stored where the run started, seen under
      // the id the removals before it leave.
      const auto at_start = [&](const auto& h, const Marks& taken,
                                EntityKind kind) -> std::expected<std::uint32_t, TransactionError> {
        const auto id = state.resolve(h);
        if (!id) return std::unexpected(id.error());
        if (taken.marked(id->value))
          return std::unexpected(TransactionError{TransactionError::RemovedHandle{kind, h.number()}});
        return id->value;
      };
      const auto* atom_edit = std::get_if<Edit::ModifyAtomField>(&edit.edit);
      const auto at = atom_edit ? at_start(atom_edit->id, atoms, EntityKind::Atom)
                                : at_start(std::get<Edit::ModifyBondField>(edit.edit).id, bonds, EntityKind::Bond);
      Undo entry = Undo::AddTopology{};
      std::expected<void, TransactionError> r =
          at ? apply_field_edit_at(*this, edit, *at, atom_edit ? atoms.rank(*at) : bonds.rank(*at),
                                   journal ? &entry : nullptr)
             : std::unexpected(at.error());
      if (!r) {
        finish();
        return std::unexpected(std::move(r.error()));
      }
      if (journal) journal->push_back(std::move(entry));
      continue;
    }
    check(edit.kind() == Edit::Kind::RemoveTopology, "a removal run holds topology removals and field changes only");
    auto& e = std::get<Edit::RemoveTopology>(edit.edit);
    // Resolution as one by one: a handle of an entity an earlier removal of
    // the run took is a removed handle.
    std::vector<AtomId> atom_ids;
    std::vector<BondId> bond_ids;
    atom_ids.reserve(e.atoms.size());
    bond_ids.reserve(e.bonds.size());
    std::optional<TransactionError> error;
    // Each handle resolved in the state the earlier edits left.
    const auto resolve_all = [&](const auto& handles, auto& ids, const auto& taken, EntityKind kind, auto resolve) {
      for (const auto& h : handles) {
        if (error) return;
        auto id = resolve(h);
        if (id && taken.marked(id->value))
          id = std::unexpected(TransactionError{TransactionError::RemovedHandle{kind, h.number()}});
        if (!id) {
          error = std::move(id.error());
          return;
        }
        ids.push_back(*id);
      }
    };
    resolve_all(e.atoms, atom_ids, atoms, EntityKind::Atom, [&](const AtomHandle& h) { return state.atom(h); });
    resolve_all(e.bonds, bond_ids, bonds, EntityKind::Bond, [&](const BondHandle& h) { return state.bond(h); });
    if (!error) {
      if (auto u = ensure_unique<AtomId>(atom_ids); !u) error = std::move(u.error());
    }
    if (!error) {
      if (auto u = ensure_unique<BondId>(bond_ids); !u) error = std::move(u.error());
    }
    if (error) {
      finish();
      return std::unexpected(std::move(*error));
    }

    // The bonds it takes: those named and those at its atoms, still there.
    taken_bonds.clear();
    for (BondId b : bond_ids) taken_bonds.push_back(b.value);
    for (AtomId a : atom_ids)
      for (const graph::Neighbor& nb : g.neighbors(NodeId(a.value)))
        if (!bonds.marked(nb.edge.value)) taken_bonds.push_back(nb.edge.value);
    std::ranges::sort(taken_bonds);
    taken_bonds.erase(std::unique(taken_bonds.begin(), taken_bonds.end()), taken_bonds.end());

    if (journal) {
      const bool empty = atom_ids.empty() && bond_ids.empty();
      Undo::RemoveTopology entry;
      entry.atoms.reserve(atom_ids.size());
      for (AtomId a : atom_ids) entry.atoms.push_back(RemovedAtom{atom_now(a), atom_form(a)});
      std::vector<NodeId> removed_nodes;
      std::vector<EdgeId> removed_edges;
      for (AtomId a : atom_ids) removed_nodes.push_back(NodeId(atom_now(a).value));
      for (std::uint32_t b : taken_bonds) {
        const graph::Endpoints ends = flushed ? g.edge_endpoints(EdgeId(b)) : as_given[b];
        entry.bonds.push_back(RemovedBond{bond_now(BondId(b)),
                                          {atom_now(AtomId(ends.first.value)), atom_now(AtomId(ends.second.value))},
                                          bond_form(BondId(b))});
        removed_edges.push_back(EdgeId(bond_now(BondId(b)).value));
      }
      // The relation entries it takes, ascending by id, with the ids and
      // participants they have now.
      std::array<std::vector<std::uint32_t>, 6> taken;
      for (std::size_t f = 0; f < families.size(); ++f) {
        touched.clear();
        for (AtomId a : atom_ids)
          for (std::uint32_t i : families[f].by_atom.of(a.value))
            if (!families[f].marks.marked(i)) touched.push_back(i);
        if (f == 5)
          for (std::uint32_t b : taken_bonds)
            for (std::uint32_t i : stereo_bonds_by_bond.of(b))
              if (!families[f].marks.marked(i)) touched.push_back(i);
        std::ranges::sort(touched);
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        taken[f] = touched;
      }
      const auto now = [&](std::size_t f, std::uint32_t i) { return families[f].marks.rank(i); };
      RemovedOverlays& o = entry.overlays;
      for (std::uint32_t i : taken[0]) {
        const auto v = dative_bond(DativeBondId(i));
        o.dative_bonds.push_back({DativeBondId(now(0, i)), atoms_now(v.atom_ids()), *v.form});
      }
      for (std::uint32_t i : taken[1]) {
        auto v = aromatic_system(AromaticSystemId(i));
        o.aromatic_systems.push_back({AromaticSystemId(now(1, i)), atoms_now(std::move(v.members)), *v.form});
      }
      for (std::uint32_t i : taken[2]) {
        auto v = multicenter_bond(MulticenterBondId(i));
        o.multicenter_bonds.push_back({MulticenterBondId(now(2, i)), atoms_now(std::move(v.members)), *v.form});
      }
      for (std::uint32_t i : taken[3]) {
        const auto v = noncovalent_bond(NoncovalentBondId(i));
        o.noncovalent_bonds.push_back(
            {NoncovalentBondId(now(3, i)), {atom_now(v.atoms[0]), atom_now(v.atoms[1])}, *v.form});
      }
      for (std::uint32_t i : taken[4]) {
        auto v = stereo_atom(StereoAtomId(i));
        o.stereo_atoms.push_back(
            {StereoAtomId(now(4, i)), atom_now(v.site), ligands_now(std::move(v.ligands)), *v.form});
      }
      for (std::uint32_t i : taken[5]) {
        auto v = stereo_bond(StereoBondId(i));
        o.stereo_bonds.push_back(
            {StereoBondId(now(5, i)), bond_now(v.site), ligands_now(std::move(v.ligands)), *v.form});
      }
      const auto ids_now = [&]<class IdT>(std::size_t f, IdT) {
        std::vector<IdT> out;
        out.reserve(taken[f].size());
        for (std::uint32_t i : taken[f]) out.push_back(IdT(now(f, i)));
        return out;
      };
      IdCompaction c =
          empty ? IdCompaction{}
                : IdCompaction::new_(graph::Compaction::new_(std::move(removed_nodes), std::move(removed_edges)),
                                     ids_now(0, DativeBondId{}), ids_now(1, AromaticSystemId{}),
                                     ids_now(2, MulticenterBondId{}), ids_now(3, NoncovalentBondId{}),
                                     ids_now(4, StereoAtomId{}), ids_now(5, StereoBondId{}));
      entry.cascaded = constraints->compact_with_update(c);
      entry.undo_compaction = UndoCompaction::from(c);
      entry.compaction = std::move(c);
      journal->push_back(std::move(entry));
      if (!empty) flushed = true;
      for (std::size_t f = 0; f < families.size(); ++f)
        for (std::uint32_t i : taken[f]) families[f].marks.mark(i);
    }
    for (AtomId a : atom_ids) atoms.mark(a.value);
    for (std::uint32_t b : taken_bonds) bonds.mark(b);
  }
  finish();
  return {};
}

}  // namespace vesk::ir

namespace vesk::ir {

std::size_t MoleculeEditor::removal_run_length(std::span<const Edit> edits) {
  // From a removal to the last removal before anything else.
  std::size_t n = 0, removals = 0;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (edits[i].kind() == Edit::Kind::RemoveTopology) {
      ++removals;
      n = i + 1;
    } else if (i == 0 || !is_atom_or_bond_field_edit(edits[i])) {
      break;
    }
  }
  return removals >= 2 ? n : std::min<std::size_t>(n, 1);
}

}  // namespace vesk::ir
