#include "vesk/ir/editor/transaction.hpp"

#include <ranges>
#include <type_traits>
#include <variant>

#include "vesk/base/hash.hpp"
#include "vesk/base/tree_walk.hpp"

namespace vesk::ir {

namespace {

// The constraint tree's hash stream for the digest, walked on an explicit
// stack through the tree's public accessors: a node's alternative index, a
// leaf's fields, a junction's children (And and Or counted). Only this file
// hashes constraints; the tree types themselves have no hash.
struct ConstraintHashTree {
  using Tree = Constraint;
  static std::size_t index(const Constraint& c) { return c.index(); }
  static TreeChildren<const Constraint> children(const Constraint& c) {
    TreeChildren<const Constraint> out;
    if (const auto* kids = c.children()) {
      out.list(*kids);
    } else if (const auto* n = c.get_if<Constraint::Not>()) {
      out.one(*n->operand);
    }
    return out;
  }
  static void hash_local(Hasher& h, const Constraint& c) {
    std::visit(
        [&h](const auto& x) {
          using A = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<A, Constraint::Relational> || std::is_same_v<A, Constraint::Molecule>)
            h.value(x.constraint.node());
          else if constexpr (!std::is_same_v<A, Constraint::And> && !std::is_same_v<A, Constraint::Or> &&
                             !std::is_same_v<A, Constraint::Not>)
            std::apply([&h](const auto&... f) { (h.value(f), ...); }, x.tie());
        },
        c.node());
  }
};

template <class T>
void feed(Hasher& h, const T& v) {
  h.value(v);
}
void feed(Hasher& h, const Constraint& c) { tree_hash<ConstraintHashTree>(h, c); }
template <class... T>
void feed_all(Hasher& h, const T&... v) {
  (feed(h, v), ...);
}

void feed(Hasher& h, const AtomForm& f) {
  feed_all(h, f.element, f.isotope_mass, f.charge, f.implicit_hydrogens, f.lone_pairs, f.unpaired_electrons,
           f.constraints);
}
void feed(Hasher& h, const BondForm& f) { feed_all(h, f.order, f.charge, f.unpaired_electrons, f.constraints); }
void feed(Hasher& h, const DativeBondForm& f) { feed_all(h, f.order, f.constraints); }
template <class Tag>
void feed(Hasher& h, const ElectronSystemForm<Tag>& f) {
  feed_all(h, f.electrons, f.charge, f.unpaired_electrons, f.constraints);
}
void feed(Hasher& h, const NoncovalentBondForm& f) { feed_all(h, f.kind, f.constraints); }
template <class Tag>
void feed(Hasher& h, const StereoEntityForm<Tag>& f) {
  feed_all(h, f.configuration, f.constraints);
}

}  // namespace

std::int64_t editor_digest(const MoleculeEditor& e) {
  Hasher h;
  h.length(e.atom_count());
  for (std::uint32_t i = 0; i < e.atom_count(); ++i) feed(h, e.atom_form(AtomId(i)));
  h.length(e.bond_count());
  for (std::uint32_t i = 0; i < e.bond_count(); ++i) {
    const auto [a, b] = e.bond_atoms(BondId(i));
    h.u32(a.value);
    h.u32(b.value);
    feed(h, e.bond_form(BondId(i)));
  }
  const auto atoms = [&h](std::span<const AtomId> xs) {
    h.length(xs.size());
    for (AtomId a : xs) h.u32(a.value);
  };
  const auto ligands = [&h](std::span<const StereoLigand> ls) {
    h.length(ls.size());
    for (const StereoLigand& l : ls) {
      h.u32(l.atom_id.value);
      h.u8(static_cast<std::uint8_t>(l.kind));
    }
  };
  h.length(e.dative_bond_count());
  for (std::uint32_t i = 0; i < e.dative_bond_count(); ++i) {
    const auto v = e.dative_bond(DativeBondId(i));
    atoms(v.atom_ids());
    feed(h, *v.form);
  }
  h.length(e.aromatic_system_count());
  for (std::uint32_t i = 0; i < e.aromatic_system_count(); ++i) {
    const auto v = e.aromatic_system(AromaticSystemId(i));
    atoms(v.members);
    feed(h, *v.form);
  }
  h.length(e.multicenter_bond_count());
  for (std::uint32_t i = 0; i < e.multicenter_bond_count(); ++i) {
    const auto v = e.multicenter_bond(MulticenterBondId(i));
    atoms(v.members);
    feed(h, *v.form);
  }
  h.length(e.noncovalent_bond_count());
  for (std::uint32_t i = 0; i < e.noncovalent_bond_count(); ++i) {
    const auto v = e.noncovalent_bond(NoncovalentBondId(i));
    atoms(v.atoms);
    feed(h, *v.form);
  }
  h.length(e.stereo_atom_count());
  for (std::uint32_t i = 0; i < e.stereo_atom_count(); ++i) {
    const auto v = e.stereo_atom(StereoAtomId(i));
    h.u32(v.site.value);
    ligands(v.ligands);
    feed(h, *v.form);
  }
  h.length(e.stereo_bond_count());
  for (std::uint32_t i = 0; i < e.stereo_bond_count(); ++i) {
    const auto v = e.stereo_bond(StereoBondId(i));
    h.u32(v.site.value);
    ligands(v.ligands);
    feed(h, *v.form);
  }
  h.length(e.constraints().size());
  for (const Constraint& c : e.constraints()) feed(h, c);
  return h.finish();
}

namespace transact {

std::expected<void, TransactionError> rollback_journal(MoleculeEditor& editor, std::vector<Undo> journal) {
  for (Undo& entry : std::views::reverse(journal)) {
    auto r = editor.apply_undo(std::move(entry));
    if (!r) return r;
  }
  return {};
}

}  // namespace transact

std::expected<void, TransactionError> Transaction::rollback(MoleculeEditor& editor) && {
  std::vector<Undo> entries = std::move(journal);
  if (editor_digest(editor) != digest) return std::unexpected(TransactionError{TransactionError::JournalMismatch{}});
  return transact::rollback_journal(editor, std::move(entries));
}

std::expected<Transaction, TransactionError> MoleculeEditor::transact(Edits edits) {
  std::vector<Edit> entries = std::move(edits).into_entries();
  std::vector<Undo> journal;
  journal.reserve(entries.size());
  ApplicationState state = ApplicationState::new_(*this);
  for (Edit& edit : entries) {
    auto entry = apply_edit_with_undo(std::move(edit), state);
    if (entry) {
      journal.push_back(std::move(*entry));
      continue;
    }
    auto rolled = transact::rollback_journal(*this, std::move(journal));
    if (!rolled)
      return std::unexpected(TransactionError{TransactionError::RollbackFailed{
          Box<TransactionError>(std::move(entry.error())), Box<TransactionError>(std::move(rolled.error()))}});
    return std::unexpected(std::move(entry.error()));
  }
  const std::int64_t digest = editor_digest(*this);
  return Transaction{std::move(journal), digest};
}

}  // namespace vesk::ir
