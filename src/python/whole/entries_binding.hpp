/*
 * Declares the native signature behind Molecule.from_entries together with the aliases its
 * parameters use, so that the method table can bind the function while its body stays in a
 * separate source.
 */
#pragma once
// Molecule.from_entries: the argument shapes and the constructor.

#include <array>
#include <optional>
#include <tuple>
#include <vector>

#include "aromatic/convert.hpp"
#include "atom/convert.hpp"
#include "bond/convert.hpp"
#include "constraints/convert.hpp"
#include "stereo/convert.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::py::whole {
// An optional list separates an argument that was not given from one that was; from_entries treats
// absent and empty alike.
template <class T>
using List = std::optional<std::vector<T>>;
using Ids = std::vector<AtomId>;

// Only atoms is required. Parameters are taken by value because the body moves their contents into
// the molecule.
ir::Molecule from_entries(std::vector<ir::AtomForm> atoms, List<std::tuple<AtomId, AtomId, ir::BondForm>> bonds,
                          List<std::tuple<Ids, AtomId, ir::DativeBondForm>> dative_bonds,
                          List<std::tuple<Ids, ir::AromaticSystemForm>> aromatic_systems,
                          List<std::tuple<Ids, ir::MulticenterBondForm>> multicenter_bonds,
                          List<std::tuple<std::array<AtomId, 2>, ir::NoncovalentBondForm>> noncovalent_bonds,
                          List<std::tuple<AtomId, std::vector<ir::StereoLigand>, ir::StereoAtomForm>> stereo_atoms,
                          List<std::tuple<BondId, std::vector<ir::StereoLigand>, ir::StereoBondForm>> stereo_bonds,
                          List<ir::Constraint> constraints);

}  // namespace vesk::py::whole
