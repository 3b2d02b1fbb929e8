// Writing edit documents: one edit map per input.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/base/stop.hpp"
#include "vesk/notation/constraint_edit.hpp"
#include "vesk/notation/edit_document.hpp"
#include "vesk/notation/edit_handle.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/molecule_doc.hpp"

namespace vesk::notation {

using edn::Edn;
using edn::EdnMap;

namespace {

// Deduces the id type, so the helpers below write handles of atoms, bonds and the other entities
// with one call.
template <class IdT>
Edn handle(const ir::EditHandle<IdT>& h) {
  return edit_handle_to_edn(h);
}

// The order of the list is kept, and an empty list still gives a vector, an empty one.
template <class H>
Edn handles(const std::vector<H>& list) {
  std::vector<Edn> items;
  items.reserve(list.size());
  for (const auto& h : list) items.push_back(handle(h));
  return Edn::vector(std::move(items));
}

Edn str(std::string text) { return Edn::string(std::string_view(text)); }

// A plain atom is its handle alone; the other kinds are a pair of tag and handle. These are the
// shapes and tags, :h and :lp, that parse_stereo_ligand reads, so both sides must change together.
Edn stereo_ligand_edn(const ir::LigandHandle& ligand) {
  switch (ligand.second) {
    case graph::StereoLigandKind::Atom: return handle(ligand.first);
    case graph::StereoLigandKind::ImplicitHydrogen: return Edn::vector({Edn::keyword("h"), handle(ligand.first)});
    case graph::StereoLigandKind::LonePair: return Edn::vector({Edn::keyword("lp"), handle(ligand.first)});
  }
  // Reached only by a value that matches no case. Leaving out a default lets compilers warn here
  // when a kind is added to the enum.
  stop("a ligand kind");
}

// Serves additions, which pass no id, and removals, which pass the handle of the entity to be
// named under :id.
Edn dative_entry_edn(std::optional<Edn> id, const std::vector<ir::AtomHandle>& donors, const ir::AtomHandle& acceptor,
                     Edn attrs) {
  auto map = EdnMap::with_capacity(4);
  map.insert(Edn::keyword("donors"), handles(donors));
  map.insert(Edn::keyword("acceptor"), handle(acceptor));
  map.insert(Edn::keyword("attrs"), std::move(attrs));
  if (id) map.insert(Edn::keyword("id"), std::move(*id));
  return Edn(std::move(map));
}

// Atoms can be any container with size() and iteration, so entities with two atoms and those with
// a longer list share this. The capacity of 3 counts the optional :id.
template <class Atoms>
Edn relation_entry_edn(std::optional<Edn> id, const Atoms& atoms, Edn attrs) {
  auto map = EdnMap::with_capacity(3);
  std::vector<Edn> items;
  items.reserve(atoms.size());
  for (const auto& a : atoms) items.push_back(handle(a));
  map.insert(Edn::keyword("atoms"), Edn::vector(std::move(items)));
  map.insert(Edn::keyword("attrs"), std::move(attrs));
  if (id) map.insert(Edn::keyword("id"), std::move(*id));
  return Edn(std::move(map));
}

// The site arrives as finished Edn because atoms and bonds have handles of different types; the
// caller writes it with handle(). The ligands keep the order in which they are stored.
Edn stereo_entry_edn(std::optional<Edn> id, Edn site, const std::vector<ir::LigandHandle>& ligands, Edn attrs) {
  auto map = EdnMap::with_capacity(4);
  map.insert(Edn::keyword("site"), std::move(site));
  std::vector<Edn> items;
  items.reserve(ligands.size());
  for (const auto& l : ligands) items.push_back(stereo_ligand_edn(l));
  map.insert(Edn::keyword("ligands"), Edn::vector(std::move(items)));
  map.insert(Edn::keyword("attrs"), std::move(attrs));
  if (id) map.insert(Edn::keyword("id"), std::move(*id));
  return Edn(std::move(map));
}

// Gives the pair [handle {:expect E :update U}], the payload that each modify edit in this file
// uses.
Edn checked_update_edn(Edn h, Edn expect, Edn update) {
  auto map = EdnMap::with_capacity(2);
  map.insert(Edn::keyword("expect"), std::move(expect));
  map.insert(Edn::keyword("update"), std::move(update));
  return Edn::vector({std::move(h), Edn(std::move(map))});
}

// Chooses the formatter by the type of the update at compile time. One function writes both the
// :expect and the :update text, so the two sides use the same grammar. A type without a branch
// lands in the last one and must have a write() that can report an error.
template <class U>
std::string update_text(const U& u) {
  if constexpr (std::is_same_v<U, ir::AtomUpdate>) {
    return fmt_atom_update(u);
  } else if constexpr (std::is_same_v<U, ir::BondUpdate>) {
    return fmt_bond_update(u);
  } else if constexpr (std::is_same_v<U, ir::DativeBondUpdate>) {
    return fmt_dative_bond_update(u);
  } else if constexpr (std::is_same_v<U, ir::AromaticSystemUpdate>) {
    return fmt_entity_update<AromaticSystemFamily>(u);
  } else if constexpr (std::is_same_v<U, ir::MulticenterBondUpdate>) {
    return fmt_entity_update<MulticenterBondFamily>(u);
  } else if constexpr (std::is_same_v<U, ir::NoncovalentBondUpdate>) {
    return fmt_noncovalent_bond_update(u);
  } else {
    // Constraint entries need the kind that prefixes them: a document's
    // stereo modify names it on both sides whenever it changes constraints.
    std::string out;
    // The update itself may refuse to be written. to_edn returns a plain Edn and has no way to
    // pass an error on, so a refusal ends in stop with the update's own message.
    if (auto w = u.write(out); !w) stop(w.error().message());
    return out;
  }
}

// Works for any edit with the members handle, expect and update, so the modify branches below
// differ only in the key they are wrapped in.
template <class M>
Edn modify_edn(const M& m) {
  return checked_update_edn(handle(m.handle), str(update_text(m.expect)), str(update_text(m.update)));
}

// Adding and removing a constraint write the same payload; only the operation key around it
// differs.
Edn constraint_edn(const ir::ConstraintEdit& edit) { return ConstraintEditDsl::from_edit(edit).to_edn(); }

// Nests the payload in two maps of one key each, the kind outside and the operation inside: "atom"
// and "remove" give {:atom {:remove payload}}.
Edn wrap(std::string_view kind, std::string_view op, Edn payload) {
  return single_key_map(kind, single_key_map(op, std::move(payload)));
}

// For edits that carry several entries at once: they become one vector under a single key, in the
// order they are held.
template <class Entries, class F>
Edn entries_edn(const Entries& entries, F&& entry) {
  std::vector<Edn> items;
  items.reserve(entries.size());
  for (const auto& e : entries) items.push_back(entry(e));
  return Edn::vector(std::move(items));
}

}  // namespace

// The type held by the variant decides the shape. Additions describe the entity and carry no id.
// Removing an atom or a bond takes the handle alone, while the other entities are removed as a
// list of full entries with their ids, under a plural key such as "dative-bonds". Modifications
// carry the handle with the expected and the new text.
Edn EditInput::to_edn() const {
  using E = EditInput;
  return std::visit(
      [](const auto& x) -> Edn {
        using A = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<A, E::AddAtom>) {
          return wrap("atom", "add", str(fmt_atom(x.atom)));
        } else if constexpr (std::is_same_v<A, E::RemoveAtom>) {
          return wrap("atom", "remove", handle(x.id));
        } else if constexpr (std::is_same_v<A, E::ModifyAtom>) {
          return wrap("atom", "modify", modify_edn(x));
        } else if constexpr (std::is_same_v<A, E::AddBond>) {
          // A bond is a vector of three, first atom, second atom and bond, so its meaning rests on
          // the position of the items and not on keys as in the entries below.
          return wrap("bond", "add",
                      Edn::vector({handle(x.first), handle(x.second), edn::ToEdn<BondDsl>::to_edn(x.bond)}));
        } else if constexpr (std::is_same_v<A, E::RemoveBond>) {
          return wrap("bond", "remove", handle(x.id));
        } else if constexpr (std::is_same_v<A, E::ModifyBond>) {
          return wrap("bond", "modify", modify_edn(x));
        } else if constexpr (std::is_same_v<A, E::AddDativeBond>) {
          // Here donors and acceptor are held apart and need no splitting, unlike in the removal
          // that follows.
          return wrap("dative-bond", "add",
                      dative_entry_edn(std::nullopt, x.donors, x.acceptor, edn::ToEdn<DativeBondDsl>::to_edn(x.attrs)));
        } else if constexpr (std::is_same_v<A, E::RemoveDativeBonds>) {
          return wrap("dative-bonds", "remove", entries_edn(x.entries, [](const DativeBondRemovalDsl& e) {
                        // A removal holds all atoms in one list with the acceptor last: atoms 4,
                        // 5, 7 give donors [4 5] and acceptor 7. The list must not be empty,
                        // because end() - 1 and back() are undefined on an empty vector. A single
                        // atom passes and gives an empty list of donors.
                        check(!e.atoms.empty(), "dative edit always has an acceptor");
                        std::vector<ir::AtomHandle> donors(e.atoms.begin(), e.atoms.end() - 1);
                        return dative_entry_edn(handle(e.id), donors, e.atoms.back(),
                                                edn::ToEdn<DativeBondDsl>::to_edn(e.attrs));
                      }));
        } else if constexpr (std::is_same_v<A, E::ModifyDativeBond>) {
          return wrap("dative-bond", "modify", modify_edn(x));
        } else if constexpr (std::is_same_v<A, E::AddAromaticSystem>) {
          // std::nullopt leaves the :id key out altogether, since an addition has no handle to
          // name.
          return wrap("aromatic-system", "add",
                      relation_entry_edn(std::nullopt, x.atoms, str(fmt_entity<AromaticSystemFamily>(x.attrs.form))));
        } else if constexpr (std::is_same_v<A, E::RemoveAromaticSystems>) {
          // The key is plural for removals and singular for add and modify. The two spellings are
          // separate keys, so a new family needs both.
          return wrap("aromatic-systems", "remove", entries_edn(x.entries, [](const auto& e) {
                        return relation_entry_edn(handle(e.id), e.atoms,
                                                  str(fmt_entity<AromaticSystemFamily>(e.attrs.form)));
                      }));
        } else if constexpr (std::is_same_v<A, E::ModifyAromaticSystem>) {
          return wrap("aromatic-system", "modify", modify_edn(x));
        } else if constexpr (std::is_same_v<A, E::AddMulticenterBond>) {
          return wrap("multicenter-bond", "add",
                      relation_entry_edn(std::nullopt, x.atoms, str(fmt_entity<MulticenterBondFamily>(x.attrs.form))));
        } else if constexpr (std::is_same_v<A, E::RemoveMulticenterBonds>) {
          return wrap("multicenter-bonds", "remove", entries_edn(x.entries, [](const auto& e) {
                        return relation_entry_edn(handle(e.id), e.atoms,
                                                  str(fmt_entity<MulticenterBondFamily>(e.attrs.form)));
                      }));
        } else if constexpr (std::is_same_v<A, E::ModifyMulticenterBond>) {
          return wrap("multicenter-bond", "modify", modify_edn(x));
        } else if constexpr (std::is_same_v<A, E::AddNoncovalentBond>) {
          // Noncovalent bonds have a formatter of their own instead of a family passed to
          // fmt_entity; update_text makes the same distinction.
          return wrap("noncovalent-bond", "add",
                      relation_entry_edn(std::nullopt, x.atoms, str(fmt_noncovalent_bond(x.attrs.form))));
        } else if constexpr (std::is_same_v<A, E::RemoveNoncovalentBonds>) {
          return wrap("noncovalent-bonds", "remove", entries_edn(x.entries, [](const auto& e) {
                        return relation_entry_edn(handle(e.id), e.atoms, str(fmt_noncovalent_bond(e.attrs.form)));
                      }));
        } else if constexpr (std::is_same_v<A, E::ModifyNoncovalentBond>) {
          return wrap("noncovalent-bond", "modify", modify_edn(x));
        } else if constexpr (std::is_same_v<A, E::AddStereoAtom>) {
          return wrap(
              "stereo-atom", "add",
              stereo_entry_edn(std::nullopt, handle(x.site), x.ligands, edn::ToEdn<StereoAtomDsl>::to_edn(x.attrs)));
        } else if constexpr (std::is_same_v<A, E::RemoveStereoAtoms>) {
          // The stereo branches for atoms and bonds have the same form and differ in the keys and
          // in the Dsl type that writes the attributes, so a change to one usually belongs in the
          // other as well.
          return wrap("stereo-atoms", "remove", entries_edn(x.entries, [](const auto& e) {
                        return stereo_entry_edn(handle(e.id), handle(e.site), e.ligands,
                                                edn::ToEdn<StereoAtomDsl>::to_edn(e.attrs));
                      }));
        } else if constexpr (std::is_same_v<A, E::ModifyStereoAtom>) {
          return wrap("stereo-atom", "modify", modify_edn(x));
        } else if constexpr (std::is_same_v<A, E::AddStereoBond>) {
          return wrap(
              "stereo-bond", "add",
              stereo_entry_edn(std::nullopt, handle(x.site), x.ligands, edn::ToEdn<StereoBondDsl>::to_edn(x.attrs)));
        } else if constexpr (std::is_same_v<A, E::RemoveStereoBonds>) {
          return wrap("stereo-bonds", "remove", entries_edn(x.entries, [](const auto& e) {
                        return stereo_entry_edn(handle(e.id), handle(e.site), e.ligands,
                                                edn::ToEdn<StereoBondDsl>::to_edn(e.attrs));
                      }));
        } else if constexpr (std::is_same_v<A, E::ModifyStereoBond>) {
          return wrap("stereo-bond", "modify", modify_edn(x));
        } else if constexpr (std::is_same_v<A, E::RemoveTopology>) {
          // Both keys are written even when one list is empty, so removing atoms alone still gives
          // a :bonds key with an empty vector.
          auto map = EdnMap::with_capacity(2);
          map.insert(Edn::keyword("atoms"), handles(x.atoms));
          map.insert(Edn::keyword("bonds"), handles(x.bonds));
          return wrap("topology", "remove", Edn(std::move(map)));
        } else if constexpr (std::is_same_v<A, E::AddConstraint>) {
          return wrap("constraint", "add", constraint_edn(x.edit));
        } else {
          // An alternative added to the variant without a branch above fails to compile here,
          // instead of being written as the removal of a constraint.
          static_assert(std::is_same_v<A, E::RemoveConstraint>, "every input is written");
          return wrap("constraint", "remove", constraint_edn(x.edit));
        }
      },
      edit);
}

// One map per edit in the order held; no edits give an empty vector.
Edn EditsDsl::to_edn() const {
  std::vector<Edn> items;
  items.reserve(edits.size());
  for (const auto& e : edits) items.push_back(e.to_edn());
  return Edn::vector(std::move(items));
}

// Written without the printer's nesting bound: a constraint tree built by a
// program may be deeper than the reader's limit; its text is written in full
// and reading it back fails with the reader's nesting error.
std::string EditsDsl::to_string() const {
  std::string out;
  // to_edn builds the tree for all edits before any text is written, so the tree and the finished
  // text are in memory together for a moment.
  write_edn_unbounded(out, to_edn());
  return out;
}

}  // namespace vesk::notation
