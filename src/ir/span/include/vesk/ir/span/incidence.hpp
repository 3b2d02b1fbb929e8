#pragma once
// The incidence graph of a reaction span: the span's structure as one plain
// graph, with the labels of the molecule incidence graph.
//
// `ReactionSpan::incidence_graph(scope)`: scope 0 has nodes for atoms and
// bonds, 1 also for dative bonds, aromatic systems, multicenter bonds and
// noncovalent bonds, 2 also for stereo atoms and stereo bonds (a larger scope
// stops with "reaction span incidence scope must be 0, 1 or 2"). Nodes are
// numbered family by family in entity order, each family by union id; a
// family outside the scope has no nodes and a count of 0. Edges, each
// entity's consecutive: bond to its two ends (stored order); dative bond to
// each donor, then to its acceptor; aromatic system and multicenter bond to
// each member in stored order, labelled with the member's electron count on
// the sides present (`incidence::electron_span`, following the relation's own
// state, never refolded); noncovalent bond to its two ends; stereo atom to its
// site atom, stereo bond to its site bond's node, then either to each
// ligand's atom in frame order with the ligand's kind. Entity states are not
// in the graph.

#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk/ir/span/span.hpp"
