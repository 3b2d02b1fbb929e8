#pragma once
// The completion steps of the resolver: once constitution and stereo are
// settled, the electronic fields of covalent bonds, multicenter bonds and
// aromatic systems that are still open are completed. An open charge becomes
// the literal 0; an unpaired-electron form with a known count or multiplicity
// is completed by the high-spin rule (count n gives multiplicity n + 1,
// multiplicity m gives count m - 1); one with both open becomes count 0 in a
// singlet (multiplicity 1). Orders, electron counts and constraints are left
// alone. The steps read the molecule and return a batch; they change nothing.
//
// BondsResolver::plan: one completion update per bond, ascending id; never
// fails.
//
// MulticenterBondsResolver::plan:
//   1. every atom asserting MulticenterValence, ascending id, is checked on
//      its incident multicenter bonds read as complete: undetermined gives
//      Underdetermined with an empty batch, violated gives Contradictory
//      with the incidence contradiction;
//   2. one completion update per multicenter bond, ascending id;
//   3. then one per aromatic system, ascending id (aromatic perception leaves
//      a system's charge and unpaired electrons open; without this step
//      every aromatic molecule would end underdetermined).
// A complete entity gives no edit.

#include <string>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/constraints/validate.hpp"
#include "vesk/chemistry/model/error.hpp"
#include "vesk/ir/edit/edits.hpp"

namespace vesk::ir {
class Molecule;
class MoleculeEditor;
}  // namespace vesk::ir

namespace vesk::chemistry {

// The multicenter step's contradiction: shown as the incidence text.
struct MulticenterBondsContradiction {
  IncidenceConstraintInvariantsContradiction contradiction;
  std::string message() const { return contradiction.message(); }
  VESK_TUPLE_RECORD(MulticenterBondsContradiction, contradiction)
  friend bool operator==(const MulticenterBondsContradiction&, const MulticenterBondsContradiction&) = default;
};

struct BondsResolver {
  static ir::Edits plan(const ir::Molecule& m);
  // Whether plan(m) holds an edit.
  static bool completes_any(const ir::Molecule& m);
  // Writes into `editor` what plan's batch for the editor's own bonds would
  // change, without the batch: each edit would compare the stored field with
  // itself, so the writes are unchecked.
  static void complete(ir::MoleculeEditor& editor);
};

struct MulticenterBondsResolver {
  static Solution<ir::Edits, MulticenterBondsContradiction> plan(const ir::Molecule& m);
};

}  // namespace vesk::chemistry
