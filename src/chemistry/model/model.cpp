/*
 * Builds the ready-made rule sets that a resolver works from and answers whether a scope admits an
 * element. The valence presets wrap, through Shared::builtin, tables and a registry that live for
 * the whole process. The default chemistry model joins the atom typing source with the presets for
 * connectivity, aromaticity and stereo.
 */
#include "vesk/chemistry/model/model.hpp"

#include <algorithm>

#include "vesk/ir/stereo/kind.hpp"

namespace vesk::chemistry {

bool ElementScope::contains(Element e) const {
  switch (kind()) {
    case Kind::Any: return true;
    case Kind::AllowList: {
      // An empty allow list admits no element.
      const auto& elements = std::get<AllowList>(scope).elements;
      return std::ranges::find(elements, e) != elements.end();
    }
  }
  return false;
}

ValenceModel ValenceModel::mdl() {
  return {{ValenceCandidateSource::Counts{Shared<ValenceTable>::builtin(MDL_VALENCE_TABLE())}},
          ValenceTieBreak::MostSaturated};
}

ValenceModel ValenceModel::smiles() {
  return {{ValenceCandidateSource::Counts{Shared<ValenceTable>::builtin(SMILES_VALENCE_TABLE())}},
          ValenceTieBreak::MostSaturated};
}

AromaticityModel AromaticityModel::mdl() {
  return {ElementScope::allow_list({Element::C, Element::N}),
          {AromaticityRule::Hueckel{RingLimits{6, 22, true, 6, 10000}}},
          AromaticityTieBreak::MinElectronCount};
}

AromaticityModel AromaticityModel::daylight() {
  return {ElementScope::allow_list({Element::C, Element::N, Element::O, Element::S, Element::Se, Element::As}),
          {AromaticityRule::Hueckel{RingLimits{3, 22, true, 6, 10000}}},
          AromaticityTieBreak::MinElectronCount};
}

StereoModel StereoModel::default_() {
  StereoModel m;
  m.kind_models[ir::StereoKind::Tetrahedral] = StereoKindModel{ElementScope::any(), false};
  m.kind_models[ir::StereoKind::CisTrans] = StereoKindModel{ElementScope::any(), false};
  return m;
}

// Strict, unlike the MostSaturated of the two valence presets, lets the resolver pick no best
// candidate: an atom left with two or more makes the outcome underdetermined.
ChemistryModel ChemistryModel::default_() {
  return {ConnectivityModel::default_(),
          {{ValenceCandidateSource::AtomTyping{Shared<AtomTypeRegistry>::builtin(DEFAULT_ATOM_TYPE_REGISTRY())}},
           ValenceTieBreak::Strict},
          AromaticityModel::daylight(),
          StereoModel::default_()};
}

}  // namespace vesk::chemistry
