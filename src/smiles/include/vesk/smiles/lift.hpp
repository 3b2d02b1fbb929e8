#pragma once
// Lifting a table molecule into the molecule model, deciding what every
// written mark means, through the checked construction from entries.
//
// Atoms keep what was written (unbracketed atoms leave their hydrogens
// undetermined); aromatic bonds become order 1 with the aromatic constraint,
// except an unwritten bond between two aromatic atoms that lies on no cycle of
// ordinary bonds (biphenyl written c1ccccc1c1ccccc1), which is a single bond.
// A bond between two aromatic atoms written only as '/' or '\' is read as if
// unwritten: the mark gives a direction, not an order.
// Written stereo becomes the tetrahedral-stereo constraint of an atom and the
// cis/trans-stereo constraint of a double bond, each a literal coset in a
// fixed frame:
//   tetrahedral  the neighbours ascending by atom index, the implicit ligand
//                (hydrogen or lone pair) of a three-neighbour centre last. At
//                a centre with three neighbours joined by ordinary bonds and a
//                fourth across a dative or hydrogen bond (the metal a donor
//                gives its lone pair to), that fourth stands where the
//                implicit ligand is, in the written order and in the frame,
//                which is the molecule's: the ordinary neighbours ascending,
//                the implicit ligand last. At a centre with one hydrogen and
//                three neighbours, two joined by ordinary bonds and the third
//                an acceptor it donates to (`C[N@@H](CC)->[Pt]`), the
//                acceptor stands where the lone pair is: the frame is the
//                two ordinary neighbours ascending, the hydrogen, then the
//                lone pair;
//   cis/trans    (pa, qa, pb, qb): at each end its neighbours other than the
//                partner ascending, q the implicit ligand when there is one
//                neighbour; coset 0 puts pa and pb on the same side. Only
//                neighbours joined by ordinary bonds count: a dative partner
//                at a donor stands where the donor's lone pair is, and the
//                molecule's frame holds that lone pair.
// A double bond gets a configuration when both ends carry marks; only then
// are an end's two marks checked against each other (F/C(\F)=C/F is refused,
// while the unmarked middle bond of CC=C(/C=C\C)/C=C/C leaves the two marks
// at its end to the flanking bonds).
// A double bond on a ring of fewer than eight atoms (of ordinary bonds) takes
// no cis/trans stereo from the marks around it, since the ring fixes its
// geometry; the marks still count for the double bonds outside the ring, and
// are accepted as marks next to a double bond. 'ctu:' gives any double bond an
// undetermined coset.
// The '@' marks are read in the order of the text: the preceding atom, then
// the implicit ligand, then the ring-closure neighbours at their labels, then
// branches and the following atom; an atom with no preceding atom (the first,
// or the first after '.') has its implicit ligand first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/smiles/table.hpp"

namespace vesk::smiles {

struct RaiseError {
  struct Integrity {
    ir::MoleculeIntegrityError error;
    friend bool operator==(const Integrity&, const Integrity&) = default;
    void debug_fmt(DebugOut& out) const { out.tuple("Integrity").item(error).finish(); }
  };
  struct TetrahedralLigandCount {
    std::uint32_t atom;
    std::uint32_t count;
    friend bool operator==(TetrahedralLigandCount, TetrahedralLigandCount) = default;
    void debug_fmt(DebugOut& out) const {
      out.record("TetrahedralLigandCount").field("atom", atom).field("count", count).finish();
    }
  };
  struct DirectionalBond {
    std::uint32_t bond;
    friend bool operator==(DirectionalBond, DirectionalBond) = default;
    void debug_fmt(DebugOut& out) const { out.record("DirectionalBond").field("bond", bond).finish(); }
  };
  struct ContradictoryCisTrans {
    std::uint32_t atom;
    friend bool operator==(ContradictoryCisTrans, ContradictoryCisTrans) = default;
    void debug_fmt(DebugOut& out) const { out.record("ContradictoryCisTrans").field("atom", atom).finish(); }
  };
  struct InconsistentWedges {
    std::uint32_t atom;
    friend bool operator==(InconsistentWedges, InconsistentWedges) = default;
    void debug_fmt(DebugOut& out) const { out.record("InconsistentWedges").field("atom", atom).finish(); }
  };
  using Variant =
      std::variant<Integrity, TetrahedralLigandCount, DirectionalBond, ContradictoryCisTrans, InconsistentWedges>;
  enum class Kind : std::uint8_t {
    Integrity,
    TetrahedralLigandCount,
    DirectionalBond,
    ContradictoryCisTrans,
    InconsistentWedges
  };
  static_assert(std::variant_size_v<Variant> == 5, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const RaiseError&, const RaiseError&) = default;
};

// The molecule of a table molecule (only read).
std::expected<ir::Molecule, RaiseError> try_into_ir(const Molecule& table);
// The atom form of one table atom, without stereo.
ir::AtomForm try_into_ir(const Atom& atom);
// The bond form of one table bond, without stereo.
ir::BondForm try_into_ir(const Bond& bond);
// Why the double bond `bond` of the table (an ordinary bond) can take no
// cis/trans configuration: an end without a neighbour besides the other end
// (or a neighbour both ends share), or a ring of fewer than eight atoms
// through it; None when it can. What the lift reads off the marks; 'ctu:'
// gives the bond an undetermined coset all the same.
enum class CisTransBar : std::uint8_t { None, Ends, SmallRing };
CisTransBar cis_trans_bar(const Molecule& table, std::uint32_t bond);
// The tetrahedral stereo the marks of one atom give: none without a
// tetrahedral mark.
std::expected<std::optional<ir::TetrahedralStereoForm>, RaiseError> raise_tetrahedral_stereo(const Molecule& table,
                                                                                             std::uint32_t atom);

}  // namespace vesk::smiles
