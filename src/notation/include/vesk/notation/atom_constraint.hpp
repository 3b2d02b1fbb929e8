#pragma once

// The EDN face of one atom constraint, a single-key map such as {:valence 4}
// or {:ring-membership {:count 2 :size 6}}, read from a value tree or
// directly from EDN text, and written back; with the aromatic-valence,
// multicenter-valence and ring-membership values (the last shared with bonds
// and dative bonds).

#include <array>
#include <expected>
#include <string_view>

#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/constraints/atom.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

struct AtomConstraintDsl {
  ir::AtomConstraintForm form;
  friend bool operator==(const AtomConstraintDsl&, const AtomConstraintDsl&) = default;
};
struct AromaticValenceDsl {
  ir::AromaticValenceForm form;
  friend bool operator==(const AromaticValenceDsl&, const AromaticValenceDsl&) = default;
};
struct MulticenterValenceDsl {
  ir::MulticenterValenceForm form;
  friend bool operator==(const MulticenterValenceDsl&, const MulticenterValenceDsl&) = default;
};
struct RingMembershipDsl {
  ir::RingMembershipForm form;
  friend bool operator==(const RingMembershipDsl&, const RingMembershipDsl&) = default;
};

// The EDN key of each constraint kind, in kind order.
inline constexpr std::array<std::string_view, 13> atom_constraint_edn_keys = {
    "valence",          "donated-pairs",       "accepted-pairs",
    "aromatic-valence", "multicenter-valence", "tetrahedral-stereo",
    "degree",           "total-degree",        "total-valence",
    "ring-degree",      "ring-valence",        "total-hydrogens",
    "ring-membership",
};

std::expected<AtomConstraintDsl, edn::EdnError> read_atom_constraint_dsl(edn::EdnStreamDeserializer& reader);
std::expected<AromaticValenceDsl, edn::EdnError> read_aromatic_valence_dsl(edn::EdnStreamDeserializer& reader);
std::expected<MulticenterValenceDsl, edn::EdnError> read_multicenter_valence_dsl(edn::EdnStreamDeserializer& reader);
std::expected<RingMembershipDsl, edn::EdnError> read_ring_membership_dsl(edn::EdnStreamDeserializer& reader);

}  // namespace vesk::notation

namespace vesk::edn {

#define VESK_NOTATION_EDN_FACE(T)                                      \
  template <>                                                          \
  struct FromEdn<notation::T> {                                        \
    static std::expected<notation::T, DeError> from_edn(const Edn& v); \
  };                                                                   \
  template <>                                                          \
  struct ToEdn<notation::T> {                                          \
    static Edn to_edn(const notation::T& v);                           \
  }
VESK_NOTATION_EDN_FACE(AtomConstraintDsl);
VESK_NOTATION_EDN_FACE(AromaticValenceDsl);
VESK_NOTATION_EDN_FACE(MulticenterValenceDsl);
VESK_NOTATION_EDN_FACE(RingMembershipDsl);
#undef VESK_NOTATION_EDN_FACE

}  // namespace vesk::edn
