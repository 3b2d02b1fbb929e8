// The reaction-span document writer: every entry the molecule writer's entry
// of its family, wrapped in a verb map by the entity's state.

#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/span_doc.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::notation {

using edn::Edn;

namespace {

// The value of a state: the value of its one form, or `[left right]`.
template <class F, class Value>
Edn state_value(const EntitySpan<F>& state, Value&& value) {
  using S = EntitySpan<F>;
  // Each case dereferences the get_if result directly, so the alternative it asks for must be the
  // one its kind stands for. A new state needs its own case here and in with_verb.
  switch (state.kind()) {
    case S::Kind::Kept: return value(state.template get_if<typename S::Kept>()->form);
    // Left goes in first and right second, since position is all that tells the sides apart: a
    // state going from form A to form B becomes [value(A) value(B)]. The callable runs twice on
    // this path, so it must be reusable and must not consume what it captures.
    case S::Kind::Changed: {
      const auto& c = *state.template get_if<typename S::Changed>();
      std::vector<Edn> pair;
      pair.reserve(2);
      pair.push_back(value(c.left));
      pair.push_back(value(c.right));
      return Edn::vector(std::move(pair));
    }
    case S::Kind::Added: return value(state.template get_if<typename S::Added>()->form);
    case S::Kind::Removed: return value(state.template get_if<typename S::Removed>()->form);
  }
  // Reached only by a kind outside the four cases; the default-built Edn gives that path a return
  // value.
  return Edn();
}

// The entry under the verb of the state (none for Kept).
template <class F>
Edn with_verb(const EntitySpan<F>& state, Edn entry) {
  using S = EntitySpan<F>;
  // Added and Removed each hold one form and so get the same shape from state_value; the verb
  // chosen here is what separates them. Changed is the one state whose value is a pair, so modify
  // and a two-element value go together.
  switch (state.kind()) {
    case S::Kind::Kept: return entry;
    case S::Kind::Changed: return single_key_map("modify", std::move(entry));
    case S::Kind::Added: return single_key_map("add", std::move(entry));
    case S::Kind::Removed: return single_key_map("remove", std::move(entry));
  }
  return entry;
}

// The caller names the Dsl type while the form type is deduced, so one helper serves the families
// whose form converts through a Dsl wrapper. The returned lambda captures nothing and can be
// called for both sides of a changed state. Atoms do not use it, as their value also needs the
// metadata.
template <class Dsl>
auto face_of() {
  return [](const auto& form) { return edn::ToEdn<Dsl>::to_edn(Dsl{form}); };
}

// Keeps the order of the input, so a ligand's position in the output is its position in the span.
// An empty span gives an empty vector.
std::vector<Edn> ligands_of(std::span<const graph::StereoLigand> ligands, const MoleculeMetadata& meta) {
  std::vector<Edn> out;
  out.reserve(ligands.size());
  for (const auto& l : ligands) out.push_back(render_stereo_ligand(l.atom_id, l.kind, meta));
  return out;
}

// The render callable receives the index with the element, and most callers turn that index into
// the entity id. The list must therefore be in id order without gaps: the third bond arrives with
// index 2 and is written as BondId(2).
template <class T, class Render>
void section(edn::EdnMap& doc, std::string_view key, const std::vector<T>& list, Render&& render) {
  // An empty list inserts no key at all, so a missing key stands for zero entries.
  if (list.empty()) return;
  std::vector<Edn> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(render(static_cast<std::uint32_t>(i), list[i]));
  doc.insert(Edn::keyword(key), Edn::vector(std::move(out)));
}

}  // namespace

// Unlike in the other entity writers, the verb goes around the atom's value only and the keyword
// stays outside it. An atom with keyword c1 that changes from A to B becomes a vector of c1 and
// the modify map of [A B]; without a keyword the modify map stands alone.
edn::Edn render_atom_span_entry(AtomId id, const ir::AtomSpan& state, const MoleculeMetadata& metadata) {
  Edn body =
      with_verb(state, state_value(state, [&](const ir::AtomForm& f) { return render_atom_value(f, metadata); }));
  const std::string* k = metadata.keyword(ir::Entity(id));
  if (!k) return body;
  std::vector<Edn> v;
  v.reserve(2);
  v.push_back(Edn::keyword(*k));
  v.push_back(std::move(body));
  return Edn::vector(std::move(v));
}

// The calls nest from the inside out: state_value yields the form or the pair, render_bond_entry
// puts it beside the two atoms, and with_verb wraps the whole. The atoms are written once even for
// a changed bond, so only the form can differ between left and right. The relation writers below
// follow the same path.
edn::Edn render_bond_span_entry(BondId id, AtomId a, AtomId b, const ir::BondSpan& state,
                                const MoleculeMetadata& metadata) {
  return with_verb(state, render_bond_entry(id, a, b, state_value(state, face_of<BondDsl>()), metadata));
}

edn::Edn render_dative_span_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor,
                                  const ir::DativeBondSpan& state, const MoleculeMetadata& metadata) {
  return with_verb(state,
                   render_dative_entry(id, donors, acceptor, state_value(state, face_of<DativeBondDsl>()), metadata));
}

edn::Edn render_aromatic_span_entry(AromaticSystemId id, std::span<const AtomId> atoms,
                                    const ir::AromaticSystemSpan& state, const MoleculeMetadata& metadata) {
  return with_verb(state, render_aromatic_entry(id, atoms, state_value(state, face_of<AromaticSystemDsl>()), metadata));
}

edn::Edn render_multicenter_span_entry(MulticenterBondId id, std::span<const AtomId> atoms,
                                       const ir::MulticenterBondSpan& state, const MoleculeMetadata& metadata) {
  return with_verb(state,
                   render_multicenter_entry(id, atoms, state_value(state, face_of<MulticenterBondDsl>()), metadata));
}

edn::Edn render_noncovalent_span_entry(NoncovalentBondId id, AtomId a, AtomId b, const ir::NoncovalentBondSpan& state,
                                       const MoleculeMetadata& metadata) {
  return with_verb(state,
                   render_noncovalent_entry(id, a, b, state_value(state, face_of<NoncovalentBondDsl>()), metadata));
}

// The ligands lie outside the state, so one rendered list serves both sides of a changed stereo
// atom.
edn::Edn render_stereo_atom_span_entry(StereoAtomId id, AtomId site, std::span<const graph::StereoLigand> ligands,
                                       const ir::StereoAtomSpan& state, const MoleculeMetadata& metadata) {
  return with_verb(state, render_stereo_atom_entry(id, site, ligands_of(ligands, metadata),
                                                   state_value(state, face_of<StereoAtomDsl>()), metadata));
}

edn::Edn render_stereo_bond_span_entry(StereoBondId id, BondId site, std::span<const graph::StereoLigand> ligands,
                                       const ir::StereoBondSpan& state, const MoleculeMetadata& metadata) {
  return with_verb(state, render_stereo_bond_entry(id, site, ligands_of(ligands, metadata),
                                                   state_value(state, face_of<StereoBondDsl>()), metadata));
}

// This switch has no Changed case, so a constraint is never written under modify: it stands bare
// when kept, or goes under add or remove.
edn::Edn render_constraint_span_entry(const ir::ConstraintSpan& constraint, const MoleculeMetadata& metadata) {
  Edn tree = ConstraintDsl::from_ir(constraint.constraint(), metadata).to_edn();
  switch (constraint.kind()) {
    case ir::ConstraintSpan::Kind::Kept: return tree;
    case ir::ConstraintSpan::Kind::Added: return single_key_map("add", std::move(tree));
    case ir::ConstraintSpan::Kind::Removed: return single_key_map("remove", std::move(tree));
  }
  return tree;
}

edn::Edn render_span_edn(const ir::ReactionSpan& span, const MoleculeMetadata& meta) {
  const auto e = span.entries();
  // Ten is the largest number of keys the document can get: atoms, seven bond, system and stereo
  // lists, constraints and atom-aliases.
  auto doc = edn::EdnMap::with_capacity(10);
  {
    // Atoms do not go through section, so their key is present even when there are none, with an
    // empty vector as its value.
    std::vector<Edn> atoms;
    atoms.reserve(e.atoms.size());
    for (std::size_t i = 0; i < e.atoms.size(); ++i)
      atoms.push_back(render_atom_span_entry(AtomId(static_cast<std::uint32_t>(i)), e.atoms[i], meta));
    doc.insert(Edn::keyword("atoms"), Edn::vector(std::move(atoms)));
  }
  section(doc, "bonds", e.bonds, [&](std::uint32_t i, const ir::BondSpanEntry& b) {
    return render_bond_span_entry(BondId(i), b.first, b.second, b.attributes, meta);
  });
  section(doc, "dative-bonds", e.dative_bonds, [&](std::uint32_t i, const ir::DativeBondSpanEntry& d) {
    return render_dative_span_entry(DativeBondId(i), d.donors, d.acceptor, d.attributes, meta);
  });
  section(doc, "aromatic-systems", e.aromatic_systems, [&](std::uint32_t i, const ir::AromaticSystemSpanEntry& s) {
    return render_aromatic_span_entry(AromaticSystemId(i), s.members, s.attributes, meta);
  });
  section(doc, "multicenter-bonds", e.multicenter_bonds, [&](std::uint32_t i, const ir::MulticenterBondSpanEntry& s) {
    return render_multicenter_span_entry(MulticenterBondId(i), s.members, s.attributes, meta);
  });
  section(doc, "noncovalent-bonds", e.noncovalent_bonds, [&](std::uint32_t i, const ir::NoncovalentBondSpanEntry& b) {
    return render_noncovalent_span_entry(NoncovalentBondId(i), b.first, b.second, b.attributes, meta);
  });
  section(doc, "stereo-atoms", e.stereo_atoms, [&](std::uint32_t i, const ir::StereoAtomSpanEntry& s) {
    return render_stereo_atom_span_entry(StereoAtomId(i), s.site, s.ligands, s.attributes, meta);
  });
  section(doc, "stereo-bonds", e.stereo_bonds, [&](std::uint32_t i, const ir::StereoBondSpanEntry& s) {
    return render_stereo_bond_span_entry(StereoBondId(i), s.site, s.ligands, s.attributes, meta);
  });
  // A constraint is rendered without an id, so the index is dropped.
  section(doc, "constraints", e.constraints,
          [&](std::uint32_t, const ir::ConstraintSpan& c) { return render_constraint_span_entry(c, meta); });
  if (!meta.atom_aliases().empty()) {
    std::vector<Edn> out;
    // Names and forms alternate in one flat vector, hence the doubled capacity: three aliases make
    // six elements. Only the form of the aliased atom is written, as a string.
    out.reserve(2 * meta.atom_aliases().size());
    for (const auto& [name, atom] : meta.atom_aliases()) {
      out.push_back(Edn::keyword(name));
      out.push_back(Edn::string(fmt_atom(atom.form)));
    }
    doc.insert(Edn::keyword("atom-aliases"), Edn::vector(std::move(out)));
  }
  return Edn(std::move(doc));
}

}  // namespace vesk::notation
