#pragma once
// The atom-typing valence source: the candidates of an open atom are the
// patterns of an atom-type registry that fit it.

#include <cstdint>
#include <optional>
#include <utility>

#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/model/registry.hpp"
#include "vesk/chemistry/valence/atom_candidates.hpp"

namespace vesk::ir {
class Molecule;
}

namespace vesk::chemistry {

// No registry pattern fits an open atom: its id, element and charge (none
// when the charge is not a literal).
struct AtomTypingContradiction {
  AtomId atom;
  Element element;
  std::optional<std::int64_t> charge;
  VESK_RECORD(AtomTypingContradiction, atom, element, charge)
  friend bool operator==(const AtomTypingContradiction&, const AtomTypingContradiction&) = default;
};

// Types open atoms against an atom-type registry. An isotope takes no part in
// typing: a labelled atom takes the types of its element and charge and keeps
// its label.
class AtomTypingValence {
 public:
  explicit AtomTypingValence(Shared<AtomTypeRegistry> registry) : registry_(std::move(registry)) {}
  const AtomTypeRegistry& registry() const { return *registry_; }

  ValenceAdmission<AtomTypingContradiction> admit(const ir::Molecule& molecule) const;

 private:
  Shared<AtomTypeRegistry> registry_;
};

}  // namespace vesk::chemistry
