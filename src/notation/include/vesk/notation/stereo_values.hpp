#pragma once
// The EDN notation of stereo constraints: `[kind {key value}]` with the keys
// :topicity, :stereogenicity, :fluxionality and :ligand-symmetry, their
// values, relations and permutations (vectors of cycles), and the
// tetrahedral and cis/trans stereo-configuration values (:undetermined,
// :not-stereo or {:stereo coset}).
//
// Two readers per shape: the tree readers (`from_edn`, `read_edn_*`) read an
// Edn value and fail with DeError; they compare keyword names without their
// namespace and ignore map keys they do not look up. The stream readers
// (`read_*` over the pull reader) read EDN text and fail with EdnError; they
// compare whole keyword texts, refuse unknown keys and test required keys
// after the map has closed. Ligand positions are checked against 0 to
// 4294967295 by both.

#include <cstddef>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/constraints/stereo.hpp"
#include "vesk/ir/stereo/flags.hpp"
#include "vesk/ir/stereo/kind.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

struct StereoAtomConstraintDsl {
  ir::StereoAtomConstraintForm constraint;
  ir::StereoKind kind;
  friend bool operator==(const StereoAtomConstraintDsl&, const StereoAtomConstraintDsl&) = default;
};
struct StereoBondConstraintDsl {
  ir::StereoBondConstraintForm constraint;
  ir::StereoKind kind;
  friend bool operator==(const StereoBondConstraintDsl&, const StereoBondConstraintDsl&) = default;
};
struct TopicityDsl {
  ir::TopicityForm form;
  friend bool operator==(const TopicityDsl&, const TopicityDsl&) = default;
};
struct StereogenicityDsl {
  ir::StereogenicityForm form;
  friend bool operator==(const StereogenicityDsl&, const StereogenicityDsl&) = default;
};
struct TetrahedralStereoDsl {
  ir::TetrahedralStereoForm form;
  static TetrahedralStereoDsl from_ir(const ir::TetrahedralStereoForm& f) { return {f}; }
  friend bool operator==(const TetrahedralStereoDsl&, const TetrahedralStereoDsl&) = default;
};
struct CisTransStereoDsl {
  ir::CisTransStereoForm form;
  static CisTransStereoDsl from_ir(const ir::CisTransStereoForm& f) { return {f}; }
  friend bool operator==(const CisTransStereoDsl&, const CisTransStereoDsl&) = default;
};

// --- Tree readers and writers ---------------------------------------------

std::expected<ir::TopicityRelationForm, edn::DeError> read_edn_topicity_relation(const edn::EdnMap& map);
std::expected<ir::StereogenicityForm, edn::DeError> read_edn_stereogenicity_relation(const edn::EdnMap& map);
edn::Edn render_edn_topicity_relation(const ir::TopicityRelationForm& relation);
edn::Edn render_edn_stereogenicity_relation(const ir::StereogenicityForm& relation);
std::expected<ir::FluxionalityForm, edn::DeError> read_edn_fluxionality(const edn::Edn& value, ir::StereoKind kind);
edn::Edn render_edn_fluxionality(const ir::FluxionalityForm& form);
std::expected<ir::LigandSymmetryForm, edn::DeError> read_edn_ligand_symmetry(const edn::Edn& value,
                                                                             ir::StereoKind kind);
edn::Edn render_edn_ligand_symmetry(const ir::LigandSymmetryForm& form);
std::expected<ir::Permutation, edn::DeError> read_edn_permutation(const edn::Edn& value, std::size_t degree);
edn::Edn render_edn_permutation(const ir::Permutation& permutation);

// --- Stream readers -------------------------------------------------------

// A relation as written, before its member names are matched; texts are
// whole keyword texts without the colon, namespace included.
struct RelationValue {
  struct Undetermined {};
  struct Keyword {
    std::string text;
  };
  struct Members {
    std::vector<std::string> texts;
  };
  struct NotIn {
    std::vector<std::string> texts;
  };
  std::variant<Undetermined, Keyword, Members, NotIn> value;
};

std::expected<RelationValue, edn::EdnError> read_relation_value(edn::EdnStreamDeserializer& reader);
std::expected<ir::TopicityRelationForm, edn::EdnError> read_topicity_relation(const RelationValue& value);
std::expected<ir::StereogenicityForm, edn::EdnError> read_stereogenicity_relation(const RelationValue& value);
std::expected<TopicityDsl, edn::EdnError> read_topicity(edn::EdnStreamDeserializer& reader);
std::expected<StereogenicityDsl, edn::EdnError> read_stereogenicity(edn::EdnStreamDeserializer& reader);
std::expected<ir::FluxionalityForm, edn::EdnError> read_fluxionality(edn::EdnStreamDeserializer& reader,
                                                                     ir::StereoKind kind);
std::expected<ir::LigandSymmetryForm, edn::EdnError> read_ligand_symmetry(edn::EdnStreamDeserializer& reader,
                                                                          ir::StereoKind kind);
std::expected<ir::Permutation, edn::EdnError> read_permutation(edn::EdnStreamDeserializer& reader, std::size_t degree);
std::expected<StereoCosetDsl, edn::EdnError> read_stereo_coset_dsl(edn::EdnStreamDeserializer& reader,
                                                                   std::size_t degree);
std::expected<CisTransStereoDsl, edn::EdnError> read_cis_trans_stereo_dsl(edn::EdnStreamDeserializer& reader);
std::expected<TetrahedralStereoDsl, edn::EdnError> read_tetrahedral_stereo_dsl(edn::EdnStreamDeserializer& reader);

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
VESK_NOTATION_EDN_FACE(StereoAtomConstraintDsl);
VESK_NOTATION_EDN_FACE(StereoBondConstraintDsl);
VESK_NOTATION_EDN_FACE(TopicityDsl);
VESK_NOTATION_EDN_FACE(StereogenicityDsl);
VESK_NOTATION_EDN_FACE(TetrahedralStereoDsl);
VESK_NOTATION_EDN_FACE(CisTransStereoDsl);
#undef VESK_NOTATION_EDN_FACE

}  // namespace vesk::edn
