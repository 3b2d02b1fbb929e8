#pragma once
// From a reaction span back to its reaction rule.
//
// `ReactionSpan::to_reaction()` gives the Reaction whose pattern is the
// span's left projection and whose deltas turn it into the right side. Ids
// are the reaction frame's: per family the entities present on the left
// (everything but added) keep their left-projection ids, the added ones
// follow in union order. Deltas come family by family (atoms, bonds, dative
// bonds, aromatic systems, multicenter bonds, noncovalent bonds, stereo atoms,
// stereo bonds, then constraints), each family in union order: an added
// entity gives one Add, a removed one one Remove (with its participants in
// the reaction frame), a changed one the field changes and then the
// constraint changes that turn its left form into its right form, a kept one
// nothing; an added constraint gives a constraint Add and a removed one a
// constraint Remove, renumbered. The list is not normalised.

#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/ir/span/span.hpp"
