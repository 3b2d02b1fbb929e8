#pragma once
// The molecule: its parts and views, construction from entries, integrity.

#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/constraint_views.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/ring_set.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "vesk/ir/molecule/views.hpp"
