#pragma once
// The stereo value classes: permutations, cosets and terms, kinds and
// configurations, ligands and their classifications, and the tetrahedral and
// cis/trans stereo values (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::stereo {

extern ClassDef permutation_class;
extern ClassDef ligand_permutation_class;
extern ClassDef oriented_ligand_permutation_class;
extern ClassDef orientation_class;

extern ClassDef stereo_coset_class;
extern ClassDef stereo_term_class;

extern ClassDef stereo_kind_class;
extern ClassDef stereo_configuration_form_class;
extern ClassDef stereo_configuration_update_class;

extern ClassDef stereo_ligand_class;
extern ClassDef stereo_ligand_kind_class;
extern ClassDef stereo_ligand_pair_class;
extern ClassDef stereogenicity_class;
extern ClassDef topicity_class;

extern ClassDef tetrahedral_stereo_form_class;
extern ClassDef tetrahedral_stereo_class;
extern ClassDef tetrahedral_configuration_class;
extern ClassDef cis_trans_stereo_form_class;
extern ClassDef cis_trans_stereo_class;
extern ClassDef cis_trans_configuration_class;

}  // namespace vesk::py::stereo
