#pragma once
// The molecule-wide leaves of a constraint tree, each a single-key map whose
// key names the kind and whose value is a payload map:
//
//   {:charge-sum {:atoms [0 :o1] :sum -1}}
//   {:bond-order-sum {:bonds [...] :sum 4}}
//   {:connected {:atoms [...]}}
//   {:unpaired-electron-coupling {:atoms [3 4] :unpaired-electrons {:count 2 :multiplicity 3}}}
//
// An absent entity list means the whole molecule; a present list, even an
// empty one, names exactly its entities, in written order with repeats. The
// two stay apart through reading and writing. Payload keys outside the table
// are ignored.
//
// The tree reader (`from_edn`, failing with DeError) takes the whole
// single-key map, compares keyword names without their namespace and tests
// required keys before reading values; the stream reader
// (`read_molecule_constraint_dsl`, failing with EdnError) starts after the
// kind keyword, compares whole keyword texts, reads values in text order (a
// repeated key keeps its last value) and tests required keys once the payload
// has closed.

#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/notation/num.hpp"
#include "vesk/notation/refs.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

class MoleculeConstraintDsl {
 public:
  struct ChargeSum {
    std::optional<std::vector<AtomRef>> atoms;
    NumDsl sum;
    friend bool operator==(const ChargeSum&, const ChargeSum&) = default;
  };
  struct UnpairedElectronCoupling {
    std::optional<std::vector<AtomRef>> atoms;
    ir::UnpairedElectronsForm unpaired_electrons;
    friend bool operator==(const UnpairedElectronCoupling&, const UnpairedElectronCoupling&) = default;
  };
  struct BondOrderSum {
    std::optional<std::vector<BondRef>> bonds;
    NumDsl sum;
    friend bool operator==(const BondOrderSum&, const BondOrderSum&) = default;
  };
  struct Connected {
    std::optional<std::vector<AtomRef>> atoms;
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  using Node = std::variant<ChargeSum, UnpairedElectronCoupling, BondOrderSum, Connected>;
  Node node;

  template <class A>
    requires std::is_constructible_v<Node, A&&> && (!std::is_same_v<std::remove_cvref_t<A>, MoleculeConstraintDsl>)
  MoleculeConstraintDsl(A&& alt) : node(std::forward<A>(alt)) {}  // NOLINT: a variant converts to its union

  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&node);
  }
  friend bool operator==(const MoleculeConstraintDsl&, const MoleculeConstraintDsl&) = default;
};

// The kind names, in variant order.
inline constexpr std::string_view molecule_constraint_keys[] = {"charge-sum", "unpaired-electron-coupling",
                                                                "bond-order-sum", "connected"};
// Whether `key` (compared as exact bytes) is one of the four kind names.
bool is_molecule_constraint_key(std::string_view key);

// The unpaired-electrons map {:count n :multiplicity m}, both required.
std::expected<ir::UnpairedElectronsForm, edn::DeError> parse_unpaired_electrons(const edn::Edn& value);
// Always writes both keys, :undetermined included.
edn::Edn render_unpaired_electrons(const ir::UnpairedElectronsForm& form);

// The payload readers of the tree reader. parse_sum_map<AtomRef> reads a
// charge sum (:atoms, named "charge-sum"), parse_sum_map<BondRef> a
// bond-order sum (:bonds, named "bond-order-sum").
template <class Ref>
std::expected<std::pair<std::optional<std::vector<Ref>>, NumDsl>, edn::DeError> parse_sum_map(const edn::Edn& payload);
std::expected<std::optional<std::vector<AtomRef>>, edn::DeError> parse_optional_refs(const edn::EdnMap& payload);

// The payload of the kind `kind` (one of the four names, else the call
// stops), the reader standing just after the kind keyword; leaves the reader
// after the payload's `}`.
std::expected<MoleculeConstraintDsl, edn::EdnError> read_molecule_constraint_dsl(edn::EdnStreamDeserializer& reader,
                                                                                 std::string_view kind);
std::expected<ir::UnpairedElectronsForm, edn::EdnError> read_unpaired_electrons(edn::EdnStreamDeserializer& reader);

}  // namespace vesk::notation

namespace vesk::edn {

template <>
struct FromEdn<notation::MoleculeConstraintDsl> {
  static std::expected<notation::MoleculeConstraintDsl, DeError> from_edn(const Edn& v);
};
template <>
struct ToEdn<notation::MoleculeConstraintDsl> {
  static Edn to_edn(const notation::MoleculeConstraintDsl& v);
};

}  // namespace vesk::edn
