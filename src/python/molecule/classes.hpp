#pragma once
// The molecule class and the values that travel with its documents: the
// construction defaults, document metadata, entity names and correspondences.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/graph/correspondence.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "vesk/notation/metadata.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::molecule {

extern ClassDef molecule_class;
extern ClassDef molecule_defaults_class;
extern ClassDef reaction_defaults_class;
extern ClassDef entity_class;
extern ClassDef correspondence_class;
extern ClassDef molecule_correspondence_class;
extern ClassDef molecule_metadata_class;
extern ClassDef reaction_metadata_class;

// The value of a ReactionDefaults object: the same switches as a molecule's,
// kept apart so the two classes never take each other's place.
struct ReactionDefaultsValue {
  ir::MoleculeDefaults value;
  friend bool operator==(const ReactionDefaultsValue&, const ReactionDefaultsValue&) = default;
};
ClassDef& py_class(std::type_identity<ReactionDefaultsValue>);

// The attribute name of a family's entities: "DativeBond" -> "dative_bonds".
std::string family_attribute(std::string_view name);

// The constraint list is stored without a check of the ids it names (the
// entity families are sound by construction): a molecule whose constraints
// name missing entities is refused with InvalidStructureError before it is
// handed to the editor or the resolver, which require every id to resolve.
void check_constraint_ids(const ir::Molecule& m);

// Removes from the constraint list of `m` the entries that name missing
// entities (the rest keep their order); whether any was removed.
bool drop_dangling_constraints(ir::Molecule& m);

// A (molecule, correspondence) result as a new 2-tuple, molecule first.
Ref molecule_with_correspondence(ir::Molecule molecule, ir::MoleculeCorrespondence correspondence);

// The matches of one search as one table of numbers (substructure.hpp), shared
// by the MoleculeCorrespondence objects of its list and never changed once its
// list is handed out.
using MatchTable = ir::SubstructureMatchTable;

// The native value of a MoleculeCorrespondence object: a whole correspondence,
// or one match of a shared table, expanded into the whole correspondence the
// first time something reads it (the expansion is kept). Either way the
// object behaves as the same immutable value.
class CorrespondenceValue {
 public:
  explicit CorrespondenceValue(ir::MoleculeCorrespondence value)
      : value_(std::make_unique<ir::MoleculeCorrespondence>(std::move(value))) {}
  CorrespondenceValue(std::shared_ptr<const MatchTable> table, std::size_t row) : table_(std::move(table)), row_(row) {}
  CorrespondenceValue(const CorrespondenceValue& other);
  CorrespondenceValue(CorrespondenceValue&&) noexcept = default;
  CorrespondenceValue& operator=(const CorrespondenceValue&) = delete;
  CorrespondenceValue& operator=(CorrespondenceValue&&) = delete;
  ~CorrespondenceValue() = default;

  const ir::MoleculeCorrespondence& get() const;
  friend bool operator==(const CorrespondenceValue& a, const CorrespondenceValue& b);

 private:
  std::shared_ptr<const MatchTable> table_;
  std::size_t row_ = 0;
  mutable std::unique_ptr<ir::MoleculeCorrespondence> value_;
};
ClassDef& py_class(std::type_identity<CorrespondenceValue>);

// The list of matches of a table: one new MoleculeCorrespondence per match,
// in table order, each sharing the table.
Ref match_list(std::shared_ptr<const MatchTable> table);

}  // namespace vesk::py::molecule

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<Molecule>);
py::ClassDef& py_class(std::type_identity<MoleculeDefaults>);
}  // namespace vesk::ir
namespace vesk::notation {
py::ClassDef& py_class(std::type_identity<MoleculeMetadata>);
py::ClassDef& py_class(std::type_identity<ReactionMetadata>);
}  // namespace vesk::notation
namespace vesk::graph {
py::ClassDef& py_class(std::type_identity<Correspondence<std::uint64_t>>);
}  // namespace vesk::graph

namespace vesk::py {
// A molecule correspondence argument or result: a copy of the whole value a
// MoleculeCorrespondence object holds (expanding a table match) <-> a new
// object holding it.
template <>
struct PyConv<ir::MoleculeCorrespondence> {
  static ir::MoleculeCorrespondence from_py(PyObject* o);
  static bool rejects(PyObject* o) { return not_instance(o, molecule::molecule_correspondence_class); }
  static Ref to_py(const ir::MoleculeCorrespondence& v);
  static Ref to_py(ir::MoleculeCorrespondence&& v);
};

// An entity argument or result: any Entity variant object <-> a new object of
// the variant class of its family.
template <>
struct PyConv<ir::Entity> {
  static ir::Entity from_py(PyObject* o);
  static Ref to_py(const ir::Entity& e);
};
}  // namespace vesk::py
