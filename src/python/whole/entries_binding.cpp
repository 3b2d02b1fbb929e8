// Molecule.from_entries: atoms as forms, every other entity as a tuple that
// points at atoms (stereo bonds: at bonds) by position; the checked native
// construction numbers each entity by its position.

#include <array>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "atom/convert.hpp"
#include "bond/convert.hpp"
#include "constraints/convert.hpp"
#include "molecule/classes.hpp"
#include "stereo/convert.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "whole/entries_binding.hpp"

namespace vesk::py::whole {
namespace {

// Turns the Python arguments of from_entries into one MoleculeEntries value and hands it to the
// native checked constructor. Optional lists pass through a helper that makes an absent list
// empty, then each tuple is unpacked into its entry in the given order.
template <class T>
std::vector<T> or_empty(List<T>& l) {
  // Moves the vector out of the optional, so each argument can be read only once.
  return l ? std::move(*l) : std::vector<T>{};
}

}  // namespace

ir::Molecule from_entries(std::vector<ir::AtomForm> atoms, List<std::tuple<AtomId, AtomId, ir::BondForm>> bonds,
                          List<std::tuple<Ids, AtomId, ir::DativeBondForm>> dative_bonds,
                          List<std::tuple<Ids, ir::AromaticSystemForm>> aromatic_systems,
                          List<std::tuple<Ids, ir::MulticenterBondForm>> multicenter_bonds,
                          List<std::tuple<std::array<AtomId, 2>, ir::NoncovalentBondForm>> noncovalent_bonds,
                          List<std::tuple<AtomId, std::vector<ir::StereoLigand>, ir::StereoAtomForm>> stereo_atoms,
                          List<std::tuple<BondId, std::vector<ir::StereoLigand>, ir::StereoBondForm>> stereo_bonds,
                          List<ir::Constraint> constraints) {
  // The order inside each family must stay as given, because other entries refer to it by
  // position.
  ir::MoleculeEntries e;
  e.atoms = std::move(atoms);
  // With bonds [(0, 1, f)] this adds one bond between the first and second atom. The loop keeps
  // the returned vector alive, so moving out of its elements is valid.
  for (auto& [a, b, f] : or_empty(bonds)) e.bonds.push_back({a, b, std::move(f)});
  for (auto& [d, a, f] : or_empty(dative_bonds)) e.dative_bonds.push_back({std::move(d), a, std::move(f)});
  for (auto& [m, f] : or_empty(aromatic_systems)) e.aromatic_systems.push_back({std::move(m), std::move(f)});
  for (auto& [m, f] : or_empty(multicenter_bonds)) e.multicenter_bonds.push_back({std::move(m), std::move(f)});
  // The endpoint pair arrives as one array and is spread over two fields.
  for (auto& [p, f] : or_empty(noncovalent_bonds)) e.noncovalent_bonds.push_back({p[0], p[1], std::move(f)});
  for (auto& [s, l, f] : or_empty(stereo_atoms)) e.stereo_atoms.push_back({s, std::move(l), std::move(f)});
  for (auto& [s, l, f] : or_empty(stereo_bonds)) e.stereo_bonds.push_back({s, std::move(l), std::move(f)});
  e.constraints = or_empty(constraints);
  // The loops above check no index; validation happens in this call, and a failure becomes a
  // ValueError with no molecule returned.
  auto r = ir::Molecule::try_from_entries(std::move(e));
  if (!r) raise(PyExc_ValueError, r.error().message());
  return std::move(*r);
}

}  // namespace vesk::py::whole
