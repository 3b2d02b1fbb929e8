// Molecule documents written: the document value, its entries, and the text
// written directly from a molecule.

#include "vesk/notation/molecule_doc.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/edn/display.hpp"
#include "vesk/notation/constraint_ir.hpp"
#include "vesk/notation/edn_utils.hpp"

namespace vesk::notation {

using edn::Edn;

// --- Writing -----------------------------------------------------------------------

namespace {

Edn keyword(std::string_view name) { return Edn::keyword(name); }
Edn integer(std::size_t n) { return Edn::integer(static_cast<std::int64_t>(n)); }

// A reference is the entity's keyword when the metadata holds one, otherwise its bare index, so
// the atom with index 3 and no keyword gives 3. Leaving Meta open lets the same code serve
// MoleculeMetadata and ReactionMetadata. TextWriter::ref must make the same choice.
template <class Meta, class Id>
Edn ref_of(Id id, const Meta& meta) {
  if (const std::string* k = meta.keyword(ir::Entity(id))) return keyword(*k);
  return integer(id.index());
}

template <class Meta>
Edn atom_refs(std::span<const AtomId> atoms, const Meta& meta) {
  std::vector<Edn> v;
  v.reserve(atoms.size());
  for (AtomId a : atoms) v.push_back(ref_of(a, meta));
  return Edn::vector(std::move(v));
}

// A relation entry map: the participant entries, :attrs, and :id when keyed.
template <class Meta, class Id>
Edn entry_map(Id id, const Meta& meta, std::initializer_list<std::pair<std::string_view, Edn*>> parts, Edn attrs) {
  // Room for the given parts plus :attrs and a possible :id, so a dative entry with two parts
  // reserves four slots.
  auto map = edn::EdnMap::with_capacity(parts.size() + 2);
  // The elements of an initializer_list are const and could only be copied from, so the parts come
  // in as pointers and the values behind them are moved out. The callers' locals must live through
  // the call and are left moved-from.
  for (const auto& [k, v] : parts) map.insert(keyword(k), std::move(*v));
  map.insert(keyword("attrs"), std::move(attrs));
  if (const std::string* k = meta.keyword(ir::Entity(id))) map.insert(keyword("id"), keyword(*k));
  return Edn(std::move(map));
}

// The two locals exist so that entry_map has addresses to move from; they stay alive until the
// returned map is complete.
template <class Meta>
Edn dative_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor, Edn attrs, const Meta& meta) {
  Edn d = atom_refs(donors, meta);
  Edn a = ref_of(acceptor, meta);
  return entry_map(id, meta, {{"donors", &d}, {"acceptor", &a}}, std::move(attrs));
}
// Shared shape {:atoms [...] :attrs ...}, used for aromatic systems, multicenter and noncovalent
// bonds, and also for ordinary bonds that have a keyword.
template <class Meta, class Id>
Edn members_entry(Id id, std::span<const AtomId> atoms, Edn attrs, const Meta& meta) {
  Edn a = atom_refs(atoms, meta);
  return entry_map(id, meta, {{"atoms", &a}}, std::move(attrs));
}
template <class Meta>
Edn noncovalent_entry(NoncovalentBondId id, AtomId x, AtomId y, Edn attrs, const Meta& meta) {
  // Gives the two ids contiguous storage for the span. The array outlives the call, which builds
  // its references before returning.
  const std::array<AtomId, 2> ab{x, y};
  return members_entry(id, std::span<const AtomId>(ab), std::move(attrs), meta);
}
// An atom ligand is the bare reference, while the other two kinds wrap it in a tagged pair. For
// atom index 3 without a keyword the results are 3, [:h 3] and [:lp 3]. TextWriter::ligands writes
// the same three forms as text.
template <class Meta>
Edn ligand(AtomId atom, graph::StereoLigandKind kind, const Meta& meta) {
  Edn r = ref_of(atom, meta);
  switch (kind) {
    case graph::StereoLigandKind::Atom: return r;
    case graph::StereoLigandKind::ImplicitHydrogen: {
      std::vector<Edn> v;
      v.reserve(2);
      v.push_back(keyword("h"));
      v.push_back(std::move(r));
      return Edn::vector(std::move(v));
    }
    case graph::StereoLigandKind::LonePair: {
      std::vector<Edn> v;
      v.reserve(2);
      v.push_back(keyword("lp"));
      v.push_back(std::move(r));
      return Edn::vector(std::move(v));
    }
  }
  // Reached only when kind matches none of the cases above; the plain reference is the fallback.
  return r;
}
// The site is an atom id for stereo atoms and a bond id for stereo bonds, hence the separate
// SiteId parameter. The ligands arrive already rendered, from ligands_of or from an outside caller
// using render_stereo_ligand.
template <class Meta, class Id, class SiteId>
Edn stereo_entry(Id id, SiteId site, std::vector<Edn> ligands, Edn attrs, const Meta& meta) {
  Edn s = ref_of(site, meta);
  Edn l = Edn::vector(std::move(ligands));
  return entry_map(id, meta, {{"site", &s}, {"ligands", &l}}, std::move(attrs));
}

// Keeps the ligands in the order given, one output value for each input.
template <class Meta, class Ligands>
std::vector<Edn> ligands_of(const Ligands& ligands, const Meta& meta) {
  std::vector<Edn> out;
  out.reserve(ligands.size());
  for (const auto& l : ligands) out.push_back(ligand(l.atom_id, l.kind, meta));
  return out;
}

}  // namespace

// An aliased form is written as the alias keyword, any other as the string from fmt_atom. The
// lookup goes by the form and not by the atom id, so atoms whose forms match the same alias share
// its name.
edn::Edn render_atom_value(const ir::AtomForm& form, const MoleculeMetadata& metadata) {
  // Without aliases the lookup cannot succeed, so the AtomDsl temporary is not built for each
  // atom.
  if (!metadata.atom_aliases().empty()) {
    if (const std::string* name = metadata.atom_alias_name(AtomDsl{form})) return keyword(*name);
  }
  return Edn::string(fmt_atom(form));
}
// An atom without a keyword is just its value; with keyword a1 it becomes the pair [:a1 value].
// The index is not written, so an unkeyed atom is identified by its position in the :atoms vector.
edn::Edn render_atom_entry(AtomId id, const ir::AtomForm& form, const MoleculeMetadata& metadata) {
  Edn value = render_atom_value(form, metadata);
  const std::string* k = metadata.keyword(ir::Entity(id));
  if (!k) return value;
  std::vector<Edn> v;
  v.reserve(2);
  v.push_back(keyword(*k));
  v.push_back(std::move(value));
  return Edn::vector(std::move(v));
}
// From here to the stereo entries, these are the externally visible doors to the templates above,
// which have internal linkage. Overloads that differ only in the metadata type forward to the same
// template and so give the same shape.
edn::Edn render_atom_ref(AtomId id, const MoleculeMetadata& metadata) { return ref_of(id, metadata); }
edn::Edn render_atom_ref(AtomId id, const ReactionMetadata& metadata) { return ref_of(id, metadata); }
// A bond has two shapes. Unkeyed it is the short vector [a b attrs]; keyed it becomes the map
// {:atoms [a b] :attrs ... :id k}, because the short form has no place for the keyword.
edn::Edn render_bond_entry(BondId id, AtomId a, AtomId b, edn::Edn attrs, const MoleculeMetadata& metadata) {
  const std::string* k = metadata.keyword(ir::Entity(id));
  if (!k) {
    std::vector<Edn> v;
    v.reserve(3);
    v.push_back(ref_of(a, metadata));
    v.push_back(ref_of(b, metadata));
    v.push_back(std::move(attrs));
    return Edn::vector(std::move(v));
  }
  const std::array<AtomId, 2> ab{a, b};
  return members_entry(id, std::span<const AtomId>(ab), std::move(attrs), metadata);
}
// The attributes are taken by value and moved onward, so a caller that passes a temporary or moves
// its value in avoids a deep copy.
edn::Edn render_dative_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor, edn::Edn attrs,
                             const MoleculeMetadata& metadata) {
  return dative_entry(id, donors, acceptor, std::move(attrs), metadata);
}
edn::Edn render_dative_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor, edn::Edn attrs,
                             const ReactionMetadata& metadata) {
  return dative_entry(id, donors, acceptor, std::move(attrs), metadata);
}
edn::Edn render_aromatic_entry(AromaticSystemId id, std::span<const AtomId> atoms, edn::Edn attrs,
                               const MoleculeMetadata& metadata) {
  return members_entry(id, atoms, std::move(attrs), metadata);
}
edn::Edn render_aromatic_entry(AromaticSystemId id, std::span<const AtomId> atoms, edn::Edn attrs,
                               const ReactionMetadata& metadata) {
  return members_entry(id, atoms, std::move(attrs), metadata);
}
edn::Edn render_multicenter_entry(MulticenterBondId id, std::span<const AtomId> atoms, edn::Edn attrs,
                                  const MoleculeMetadata& metadata) {
  return members_entry(id, atoms, std::move(attrs), metadata);
}
edn::Edn render_multicenter_entry(MulticenterBondId id, std::span<const AtomId> atoms, edn::Edn attrs,
                                  const ReactionMetadata& metadata) {
  return members_entry(id, atoms, std::move(attrs), metadata);
}
edn::Edn render_noncovalent_entry(NoncovalentBondId id, AtomId a, AtomId b, edn::Edn attrs,
                                  const MoleculeMetadata& metadata) {
  return noncovalent_entry(id, a, b, std::move(attrs), metadata);
}
edn::Edn render_noncovalent_entry(NoncovalentBondId id, AtomId a, AtomId b, edn::Edn attrs,
                                  const ReactionMetadata& metadata) {
  return noncovalent_entry(id, a, b, std::move(attrs), metadata);
}
edn::Edn render_stereo_ligand(AtomId atom, graph::StereoLigandKind kind, const MoleculeMetadata& metadata) {
  return ligand(atom, kind, metadata);
}
edn::Edn render_stereo_ligand(AtomId atom, graph::StereoLigandKind kind, const ReactionMetadata& metadata) {
  return ligand(atom, kind, metadata);
}
edn::Edn render_stereo_atom_entry(StereoAtomId id, AtomId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const MoleculeMetadata& metadata) {
  return stereo_entry(id, site, std::move(ligands), std::move(attrs), metadata);
}
edn::Edn render_stereo_atom_entry(StereoAtomId id, AtomId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const ReactionMetadata& metadata) {
  return stereo_entry(id, site, std::move(ligands), std::move(attrs), metadata);
}
edn::Edn render_stereo_bond_entry(StereoBondId id, BondId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const MoleculeMetadata& metadata) {
  return stereo_entry(id, site, std::move(ligands), std::move(attrs), metadata);
}
edn::Edn render_stereo_bond_entry(StereoBondId id, BondId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const ReactionMetadata& metadata) {
  return stereo_entry(id, site, std::move(ligands), std::move(attrs), metadata);
}

// Builds the document as a value. :atoms and :bonds are present even when empty, while the other
// sections appear only when they have entries. write_molecule_text writes the same content without
// this tree, so a change to a key, an entry shape or an omission rule here has to be made there
// too.
edn::Edn render_molecule_edn(const ir::Molecule& m, const MoleculeMetadata& meta) {
  // Ten is the largest number of keys: :atoms, :bonds, the six calls of section below,
  // :atom-aliases and :constraints.
  auto doc = edn::EdnMap::with_capacity(10);
  {
    std::vector<Edn> atoms;
    atoms.reserve(m.atom_count());
    const auto forms = m.atom_forms();
    // The position in the forms is the atom's index, and unkeyed references elsewhere in the
    // document are those indices. Skipping or reordering atoms here would make the references
    // point at the wrong ones.
    for (std::size_t i = 0; i < forms.size(); ++i)
      atoms.push_back(render_atom_entry(AtomId(static_cast<std::uint32_t>(i)), forms[i], meta));
    doc.insert(keyword("atoms"), Edn::vector(std::move(atoms)));
  }
  {
    std::vector<Edn> bonds;
    bonds.reserve(m.bond_count());
    for (std::size_t i = 0; i < m.bond_count(); ++i) {
      const auto b = m.bond(BondId(static_cast<std::uint32_t>(i)));
      bonds.push_back(
          render_bond_entry(b.id, b.atoms.first, b.atoms.second, edn::ToEdn<BondDsl>::to_edn(BondDsl{*b.form}), meta));
    }
    doc.insert(keyword("bonds"), Edn::vector(std::move(bonds)));
  }
  // Handles one optional section: view_of turns a plain counter into the typed id and fetches the
  // view, and render turns that view into an entry. A count of zero returns before the insert, so
  // no empty vector appears under the key.
  auto section = [&](std::string_view key, std::size_t n, auto&& view_of, auto&& render) {
    if (n == 0) return;
    std::vector<Edn> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(render(view_of(static_cast<std::uint32_t>(i))));
    doc.insert(keyword(key), Edn::vector(std::move(out)));
  };
  section(
      "dative-bonds", m.dative_bond_count(), [&](std::uint32_t i) { return m.dative_bond(DativeBondId(i)); },
      [&](const auto& v) {
        // The view lists graph nodes, while the entry helpers take atom ids. The converted ids are
        // held in a named local so that the span made from them stays valid during the call.
        auto donors = ir::detail::atom_ids_of(v.donors);
        return dative_entry(v.id, donors, v.acceptor, edn::ToEdn<DativeBondDsl>::to_edn(DativeBondDsl{*v.form}), meta);
      });
  section(
      "aromatic-systems", m.aromatic_system_count(),
      [&](std::uint32_t i) { return m.aromatic_system(AromaticSystemId(i)); },
      [&](const auto& v) {
        auto atoms = ir::detail::atom_ids_of(v.members);
        return members_entry(v.id, std::span<const AtomId>(atoms),
                             Edn::string(fmt_entity<AromaticSystemFamily>(*v.form)), meta);
      });
  section(
      "multicenter-bonds", m.multicenter_bond_count(),
      [&](std::uint32_t i) { return m.multicenter_bond(MulticenterBondId(i)); },
      [&](const auto& v) {
        auto atoms = ir::detail::atom_ids_of(v.members);
        return members_entry(v.id, std::span<const AtomId>(atoms),
                             Edn::string(fmt_entity<MulticenterBondFamily>(*v.form)), meta);
      });
  section(
      "noncovalent-bonds", m.noncovalent_bond_count(),
      [&](std::uint32_t i) { return m.noncovalent_bond(NoncovalentBondId(i)); },
      [&](const auto& v) {
        return noncovalent_entry(v.id, v.atoms.first, v.atoms.second,
                                 Edn::string(fmt_entity<NoncovalentBondFamily>(*v.form)), meta);
      });
  section(
      "stereo-atoms", m.stereo_atom_count(), [&](std::uint32_t i) { return m.stereo_atom(StereoAtomId(i)); },
      [&](const auto& v) {
        return stereo_entry(v.id, v.site, ligands_of(v.ligands, meta),
                            edn::ToEdn<StereoAtomDsl>::to_edn(StereoAtomDsl{*v.form}), meta);
      });
  section(
      "stereo-bonds", m.stereo_bond_count(), [&](std::uint32_t i) { return m.stereo_bond(StereoBondId(i)); },
      [&](const auto& v) {
        return stereo_entry(v.id, v.site, ligands_of(v.ligands, meta),
                            edn::ToEdn<StereoBondDsl>::to_edn(StereoBondDsl{*v.form}), meta);
      });
  // Aliases go into one flat vector of alternating names and texts, so two aliases give four
  // elements. The text is the form itself, not a keyword, since this is where the name gets its
  // meaning.
  if (!meta.atom_aliases().empty()) {
    std::vector<Edn> out;
    out.reserve(2 * meta.atom_aliases().size());
    for (const auto& [name, atom] : meta.atom_aliases()) {
      out.push_back(keyword(name));
      out.push_back(Edn::string(fmt_atom(atom.form)));
    }
    doc.insert(keyword("atom-aliases"), Edn::vector(std::move(out)));
  }
  if (!m.constraints().empty()) {
    auto trees = ConstraintsDsl::from_ir(m.constraints(), meta);
    // The conversion can leave no trees even though the molecule has constraints, so the result is
    // tested again before the key is added.
    if (!trees.constraints.empty()) {
      std::vector<Edn> out;
      out.reserve(trees.constraints.size());
      for (const auto& t : trees.constraints) out.push_back(t.to_edn());
      doc.insert(keyword("constraints"), Edn::vector(std::move(out)));
    }
  }
  return Edn(std::move(doc));
}

namespace {

// The text writer of a document: the bytes that printing
// render_molecule_edn gives, written straight from the molecule.
class TextWriter {
 public:
  // Keeps references only, so the output string and the metadata must outlive the writer.
  TextWriter(std::string& out, const MoleculeMetadata& meta) : out_(out), meta_(meta) {}

  // Inside this class the name refers to this member, which appends text, and hides the function
  // of the same name that returns an Edn.
  void keyword(std::string_view name) {
    out_ += ':';
    out_ += name;
  }
  template <class Id>
  void ref(Id id) {
    // Same choice as ref_of: the keyword wins, and only without one is the number written.
    if (const std::string* k = meta_.keyword(ir::Entity(id))) return keyword(*k);
    // Ids are made from 32-bit values here, and the largest, 4294967295, has ten digits, so the
    // buffer has room to spare. to_chars adds no terminator, hence the append up to r.ptr.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, id.value);
    out_.append(buf, r.ptr);
  }
  void refs(std::span<const AtomId> atoms) {
    out_ += '[';
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (i) out_ += ' ';
      ref(atoms[i]);
    }
    out_ += ']';
  }
  // Writes graph nodes as atom references by converting each one in place, which saves the
  // temporary container that render_molecule_edn fills through atom_ids_of.
  template <class Node>
  void node_refs(std::span<const Node> nodes) {
    out_ += '[';
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i) out_ += ' ';
      ref(AtomId(nodes[i].value));
    }
    out_ += ']';
  }
  void string(std::string_view text) { edn::format_string(out_, text); }
  void value(const Edn& v) { write_edn_unbounded(out_, v); }
  // ` :id k` when the entity has a keyword (the last key of every entry map).
  template <class Id>
  void id_key(Id id) {
    // The leading space belongs to the optional part, so nothing is left behind when there is no
    // keyword. In stereo entries :ligands and :site still follow; in the other entry maps this is
    // the last key.
    if (const std::string* k = meta_.keyword(ir::Entity(id))) {
      out_ += " :id ";
      keyword(*k);
    }
  }
  // Text counterpart of ligands_of and ligand together: the brackets and separators are written
  // here, and each reference goes through ref.
  void ligands(std::span<const graph::StereoLigand> ligands) {
    out_ += '[';
    for (std::size_t i = 0; i < ligands.size(); ++i) {
      if (i) out_ += ' ';
      switch (ligands[i].kind) {
        case graph::StereoLigandKind::Atom: ref(ligands[i].atom_id); break;
        case graph::StereoLigandKind::ImplicitHydrogen:
          out_ += "[:h ";
          ref(ligands[i].atom_id);
          out_ += ']';
          break;
        case graph::StereoLigandKind::LonePair:
          out_ += "[:lp ";
          ref(ligands[i].atom_id);
          out_ += ']';
          break;
      }
    }
    out_ += ']';
  }

  std::string& out_;
  const MoleculeMetadata& meta_;
};

}  // namespace

// Because no map is built, nothing sorts the keys: the order of the statements is the printed
// order, both for the sections and inside each entry. :atoms and :bonds are unconditional and
// anchor the spacing: sections before them end with a space, those after them begin with one. A
// molecule with no content and no aliases gives {:atoms [] :bonds []}.
void write_molecule_text(std::string& out, const ir::Molecule& m, const MoleculeMetadata& meta) {
  // The writer appends to the same string as the direct appends below, so the two can be mixed
  // freely and the call order alone fixes the text.
  TextWriter w(out, meta);
  out += '{';
  // Keys in their printed order.
  // Aromatic systems and multicenter bonds: {:atoms [...] :attrs "..." :id k}.
  auto members = [&](const auto& v, std::string text) {
    out += "{:atoms ";
    w.node_refs(v.members);
    out += " :attrs ";
    w.string(text);
    w.id_key(v.id);
    out += '}';
  };
  // Stereo atoms and bonds: {:attrs a :id k :ligands [...] :site s}.
  auto stereo = [&](const auto& v, const Edn& attrs) {
    out += "{:attrs ";
    w.value(attrs);
    w.id_key(v.id);
    out += " :ligands ";
    w.ligands(v.ligands);
    out += " :site ";
    w.ref(v.site);
    out += '}';
  };
  // One optional section of n entries, `entry(i)` writing the i-th.
  auto section = [&](std::string_view head, std::size_t n, auto&& entry) {
    // The head carries the opening bracket and any leading space, so returning here leaves no
    // trace of an empty section.
    if (n == 0) return;
    out += head;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      entry(i);
    }
    out += ']';
  };
  section(":aromatic-systems [", m.aromatic_system_count(), [&](std::uint32_t i) {
    const auto v = m.aromatic_system(AromaticSystemId(i));
    members(v, fmt_entity<AromaticSystemFamily>(*v.form));
  });
  // section reports nothing back, so the count is tested again. The space is needed only if the
  // section was written, and something always follows it because :atoms is unconditional.
  if (m.aromatic_system_count() != 0) out += ' ';
  if (!meta.atom_aliases().empty()) {
    out += ":atom-aliases [";
    bool first = true;
    for (const auto& [name, atom] : meta.atom_aliases()) {
      if (!first) out += ' ';
      first = false;
      w.keyword(name);
      out += ' ';
      w.string(fmt_atom(atom.form));
    }
    out += "] ";
  }
  out += ":atoms [";
  const auto forms = m.atom_forms();
  // Tested once for the whole loop; without aliases no AtomDsl is built per atom, as in
  // render_atom_value.
  const bool aliases = !meta.atom_aliases().empty();
  // One buffer serves all atoms, so its storage can be reused instead of creating a string for
  // each.
  std::string text;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i) out += ' ';
    const std::string* k = meta.keyword(ir::Entity(AtomId(static_cast<std::uint32_t>(i))));
    // Opens the pair for a keyed atom; the matching bracket is added after the value, under the
    // same condition. An atom keyed a1 whose form has the alias x comes out as [:a1 :x].
    if (k) {
      out += "[:";
      out += *k;
      out += ' ';
    }
    const std::string* alias = aliases ? meta.atom_alias_name(AtomDsl{forms[i]}) : nullptr;
    if (alias) {
      w.keyword(*alias);
    } else {
      // The buffer still holds the previous atom's text and must be emptied before the next form
      // is formatted into it.
      text.clear();
      fmt_atom(text, forms[i]);
      w.string(text);
    }
    if (k) out += ']';
  }
  out += "] :bonds [";
  for (std::size_t i = 0; i < m.bond_count(); ++i) {
    const auto b = m.bond(BondId(static_cast<std::uint32_t>(i)));
    if (i) out += ' ';
    const Edn attrs = edn::ToEdn<BondDsl>::to_edn(BondDsl{*b.form});
    // The same two shapes as render_bond_entry. An unkeyed bond between unkeyed atoms 0 and 1 is
    // [0 1 attrs]; a keyed one is a map with :atoms, :attrs and :id in that order.
    if (meta.keyword(ir::Entity(b.id))) {
      out += "{:atoms [";
      w.ref(b.atoms.first);
      out += ' ';
      w.ref(b.atoms.second);
      out += "] :attrs ";
      w.value(attrs);
      w.id_key(b.id);
      out += '}';
    } else {
      out += '[';
      w.ref(b.atoms.first);
      out += ' ';
      w.ref(b.atoms.second);
      out += ' ';
      w.value(attrs);
      out += ']';
    }
  }
  out += ']';
  if (!m.constraints().empty()) {
    auto trees = ConstraintsDsl::from_ir(m.constraints(), meta);
    // The heading may be written only once the converted list is known to hold something, which
    // keeps the section absent in the same cases as in render_molecule_edn.
    if (!trees.constraints.empty()) {
      out += " :constraints [";
      for (std::size_t i = 0; i < trees.constraints.size(); ++i) {
        if (i) out += ' ';
        w.value(trees.constraints[i].to_edn());
      }
      out += ']';
    }
  }
  if (const std::size_t n = m.dative_bond_count()) {
    out += " :dative-bonds [";
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = m.dative_bond(DativeBondId(static_cast<std::uint32_t>(i)));
      // The separator is part of the literal, so only entries after the first get a leading space.
      // The keys follow in sorted order: :acceptor, :attrs, :donors, :id.
      out += i ? " {:acceptor " : "{:acceptor ";
      w.ref(v.acceptor);
      out += " :attrs ";
      w.value(edn::ToEdn<DativeBondDsl>::to_edn(DativeBondDsl{*v.form}));
      out += " :donors ";
      w.node_refs(v.donors);
      w.id_key(v.id);
      out += '}';
    }
    out += ']';
  }
  section(" :multicenter-bonds [", m.multicenter_bond_count(), [&](std::uint32_t i) {
    const auto v = m.multicenter_bond(MulticenterBondId(i));
    members(v, fmt_entity<MulticenterBondFamily>(*v.form));
  });
  if (const std::size_t n = m.noncovalent_bond_count()) {
    out += " :noncovalent-bonds [";
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = m.noncovalent_bond(NoncovalentBondId(static_cast<std::uint32_t>(i)));
      out += i ? " {:atoms [" : "{:atoms [";
      w.ref(v.atoms.first);
      out += ' ';
      w.ref(v.atoms.second);
      out += "] :attrs ";
      w.string(fmt_entity<NoncovalentBondFamily>(*v.form));
      w.id_key(v.id);
      out += '}';
    }
    out += ']';
  }
  section(" :stereo-atoms [", m.stereo_atom_count(), [&](std::uint32_t i) {
    const auto v = m.stereo_atom(StereoAtomId(i));
    // The attributes are built as a small Edn value first, since their shape is decided by the
    // conversion and not known here; the writer then prints it through write_edn_unbounded.
    stereo(v, edn::ToEdn<StereoAtomDsl>::to_edn(StereoAtomDsl{*v.form}));
  });
  section(" :stereo-bonds [", m.stereo_bond_count(), [&](std::uint32_t i) {
    const auto v = m.stereo_bond(StereoBondId(i));
    stereo(v, edn::ToEdn<StereoBondDsl>::to_edn(StereoBondDsl{*v.form}));
  });
  out += '}';
}

// Appends the text of a value using an explicit stack in place of recursion, so deep nesting costs
// heap memory and not call stack. For [1 (2)] it writes [ and 1, then a space, ( and 2, after
// which both frames run out and add ) and ]. The value must stay unchanged during the call,
// because the frames point into it.
void write_edn_unbounded(std::string& sink, const edn::Edn& value) {
  // One frame per open collection: the elements left to write (for a map,
  // key and value alternately) and the closing text.
  struct Frame {
    std::vector<const Edn*> items;
    // Index of the next element to write. It is advanced before descending into that element, so a
    // parent resumes at the right place once the child is closed.
    std::size_t next = 0;
    const char* close;
    bool map;
  };
  std::vector<Frame> stack;
  // For a collection, writes the opening text, pushes a frame with its elements and returns true;
  // for anything else it writes nothing and returns false. An empty collection also gets a frame,
  // which the main loop closes at once.
  auto open = [&](const Edn& v) -> bool {
    switch (v.kind()) {
      case Edn::Kind::List:
      case Edn::Kind::Vector: {
        const auto& items =
            v.kind() == Edn::Kind::List ? v.get_if<edn::EdnList>()->items : v.get_if<edn::EdnVector>()->items;
        Frame f{{}, 0, v.kind() == Edn::Kind::List ? ")" : "]", false};
        f.items.reserve(items.size());
        for (const auto& e : items) f.items.push_back(&e);
        sink += v.kind() == Edn::Kind::List ? '(' : '[';
        stack.push_back(std::move(f));
        return true;
      }
      case Edn::Kind::Map: {
        const auto& m = *v.get_if<edn::EdnMap>();
        std::vector<const edn::EdnMap::Entry*> entries;
        entries.reserve(m.size());
        for (const auto& e : m.entries()) entries.push_back(&e);
        // Sorting by key makes the output independent of the order of insertion. Only the pointers
        // are rearranged; the map itself is untouched. This is the order that write_molecule_text
        // reproduces by hand.
        std::ranges::stable_sort(entries, [](const edn::EdnMap::Entry* x, const edn::EdnMap::Entry* y) {
          return (x->first <=> y->first) < 0;
        });
        Frame f{{}, 0, "}", true};
        f.items.reserve(2 * entries.size());
        // Key and value become neighbouring items, so a map needs no special handling later: two
        // entries give four items separated by single spaces.
        for (const auto* e : entries) {
          f.items.push_back(&e->first);
          f.items.push_back(&e->second);
        }
        sink += '{';
        stack.push_back(std::move(f));
        return true;
      }
      case Edn::Kind::Set: {
        const auto& s = *v.get_if<edn::EdnSet>();
        Frame f{{}, 0, "}", false};
        for (const auto& e : s.members()) f.items.push_back(&e);
        // Members are sorted by value for the same reason as map keys, so their order inside the
        // set does not show in the text.
        std::ranges::stable_sort(f.items, [](const Edn* x, const Edn* y) { return (*x <=> *y) < 0; });
        sink += "#{";
        stack.push_back(std::move(f));
        return true;
      }
      // Tagged values do not arrive here, as the main loop strips their tags first; what remains
      // goes to scalar.
      default: return false;
    }
  };
  auto scalar = [&](const Edn& v) {
    if (!edn::format_edn(sink, v)) stop("a Display implementation returned an error unexpectedly");
  };
  const Edn* v = &value;
  // Each pass writes one scalar or opens one collection, then looks for the next value to write.
  for (;;) {
    // A tag has a prefix but no closing text, so it needs no frame: the loop writes the prefix and
    // moves on to the inner value. Nested tags a and b around x give #a #b x.
    while (v->kind() == Edn::Kind::Tagged) {
      const auto& t = *v->get_if<edn::EdnTagged>();
      // Tested before anything of the tag is appended. Tags from outer values may already be in
      // the sink by then.
      if (!edn::is_valid_tag(t.tag.text)) stop("a Display implementation returned an error unexpectedly");
      sink += '#';
      sink += t.tag.text.str();
      sink += ' ';
      v = &*t.value;
    }
    // After open succeeds, the new frame is on top of the stack, so the search below starts with
    // the first child of this collection.
    if (!open(*v)) scalar(*v);
    // Close finished collections; find the next element.
    v = nullptr;
    while (!stack.empty()) {
      // Fetched anew on each pass, since a push inside open may move the frames and invalidate
      // earlier references.
      Frame& f = stack.back();
      if (f.next < f.items.size()) {
        // Places a space before each element except the first, so none is left in front of the
        // closing text.
        if (f.next > 0) sink += ' ';
        v = f.items[f.next++];
        break;
      }
      // One child can end several collections, so the loop keeps closing until a frame still has
      // elements or the stack is empty.
      sink += f.close;
      stack.pop_back();
    }
    // Nothing was picked and the stack is empty, so the whole value has been written. A top-level
    // scalar ends here on the first pass.
    if (!v) return;
  }
}

}  // namespace vesk::notation
