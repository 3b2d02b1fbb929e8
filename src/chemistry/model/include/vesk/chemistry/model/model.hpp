#pragma once
// The chemistry model (where valence candidates come from, which elements may
// be aromatic and by which rule, which stereo geometries are perceived, which
// parts may be disconnected) and the resolve configuration (what one
// resolution does with invalid or disagreeing aromatic and stereo
// constraints and entities). Plain immutable values, built from presets or
// field by field.
//
// A valence source refers to a built-in table or registry without copying
// it: `Shared<T>` holds either a borrowed built-in or a caller's value behind
// a shared pointer, and compares by content.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/model/registry.hpp"
#include "vesk/chemistry/model/valence_table.hpp"

namespace vesk::chemistry {

// A read-only value shared between models: a built-in instance (never copied,
// never freed) or a caller's value.
template <class T>
class Shared {
 public:
  // Refers to a process-wide built-in instance.
  static Shared builtin(const T& value) { return Shared(std::shared_ptr<const T>(std::shared_ptr<const T>(), &value)); }
  static Shared owned(T value) { return Shared(std::make_shared<const T>(std::move(value))); }

  const T& get() const { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  // Whether both refer to the same instance.
  bool same_instance(const Shared& o) const { return ptr_.get() == o.ptr_.get(); }

  friend bool operator==(const Shared& a, const Shared& b) { return a.ptr_ == b.ptr_ || *a.ptr_ == *b.ptr_; }

 private:
  explicit Shared(std::shared_ptr<const T> p) : ptr_(std::move(p)) {}
  std::shared_ptr<const T> ptr_;
};

struct ConnectivityModel {
  bool allow_disconnected = true;
  bool allow_disconnected_dative = true;
  bool allow_disconnected_aromatic = false;
  bool allow_disconnected_multicenter = true;
  bool allow_disconnected_noncovalent = true;
  bool allow_disconnected_stereo_atom = false;
  bool allow_disconnected_stereo_bond = false;
  bool allow_disconnected_constraints = true;

  static ConnectivityModel default_() { return {}; }
  VESK_RECORD(ConnectivityModel, allow_disconnected, allow_disconnected_dative, allow_disconnected_aromatic,
              allow_disconnected_multicenter, allow_disconnected_noncovalent, allow_disconnected_stereo_atom,
              allow_disconnected_stereo_bond, allow_disconnected_constraints)
  friend bool operator==(const ConnectivityModel&, const ConnectivityModel&) = default;
};

enum class ValenceTieBreak : std::uint8_t { Strict, MostSaturated };
constexpr auto enum_names(ValenceTieBreak) { return std::to_array<std::string_view>({"Strict", "MostSaturated"}); }
static_assert(enum_names(ValenceTieBreak{}).size() == std::to_underlying(ValenceTieBreak::MostSaturated) + 1);

struct ValenceCandidateSource {
  struct AtomTyping {
    Shared<AtomTypeRegistry> registry;
    friend bool operator==(const AtomTyping&, const AtomTyping&) = default;
  };
  struct Counts {
    Shared<ValenceTable> table;
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  using Variant = std::variant<AtomTyping, Counts>;
  enum class Kind : std::uint8_t { AtomTyping, Counts };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant source;
  Kind kind() const { return static_cast<Kind>(source.index()); }
  friend bool operator==(const ValenceCandidateSource&, const ValenceCandidateSource&) = default;
};

struct ValenceModel {
  ValenceCandidateSource candidates;
  ValenceTieBreak tie_break = ValenceTieBreak::Strict;

  // Counts over the built-in MDL table, tie-break MostSaturated.
  static ValenceModel mdl();
  // Counts over the built-in SMILES table, tie-break MostSaturated.
  static ValenceModel smiles();
  friend bool operator==(const ValenceModel&, const ValenceModel&) = default;
};

struct ElementScope {
  struct Any {
    friend bool operator==(Any, Any) = default;
  };
  struct AllowList {
    std::vector<Element> elements;
    friend bool operator==(const AllowList&, const AllowList&) = default;
  };
  using Variant = std::variant<Any, AllowList>;
  enum class Kind : std::uint8_t { Any, AllowList };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant scope;
  static ElementScope any() { return {Any{}}; }
  static ElementScope allow_list(std::vector<Element> elements) { return {AllowList{std::move(elements)}}; }
  Kind kind() const { return static_cast<Kind>(scope.index()); }
  // Whether the scope admits the element.
  bool contains(Element e) const;
  friend bool operator==(const ElementScope&, const ElementScope&) = default;
};

struct RingLimits {
  std::uint64_t min_ring_size = 3;
  std::uint64_t max_ring_size = 22;
  bool include_unions = true;
  std::uint64_t max_ring_count = 6;
  std::uint64_t max_unions = 10000;

  VESK_RECORD(RingLimits, min_ring_size, max_ring_size, include_unions, max_ring_count, max_unions)
  friend bool operator==(const RingLimits&, const RingLimits&) = default;
};

struct AromaticityRule {
  struct Hueckel {
    RingLimits ring_limits;
    friend bool operator==(const Hueckel&, const Hueckel&) = default;
  };
  struct Hmo {
    double stabilization_threshold = 0.0;
    friend bool operator==(const Hmo&, const Hmo&) = default;
  };
  struct Clar {
    friend bool operator==(Clar, Clar) = default;
  };
  using Variant = std::variant<Hueckel, Hmo, Clar>;
  enum class Kind : std::uint8_t { Hueckel, Hmo, Clar };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant rule;
  Kind kind() const { return static_cast<Kind>(rule.index()); }
  friend bool operator==(const AromaticityRule&, const AromaticityRule&) = default;
};

enum class AromaticityTieBreak : std::uint8_t { Strict, MinElectronCount };
constexpr auto enum_names(AromaticityTieBreak) {
  return std::to_array<std::string_view>({"Strict", "MinElectronCount"});
}
static_assert(enum_names(AromaticityTieBreak{}).size() ==
              std::to_underlying(AromaticityTieBreak::MinElectronCount) + 1);

struct AromaticityModel {
  ElementScope scope;
  AromaticityRule rule;
  AromaticityTieBreak tie_break = AromaticityTieBreak::Strict;

  // C and N; Hückel over rings of 6 to 22 atoms; MinElectronCount.
  static AromaticityModel mdl();
  // C, N, O, S, Se, As; Hückel over rings of 3 to 22 atoms; MinElectronCount.
  static AromaticityModel daylight();
  friend bool operator==(const AromaticityModel&, const AromaticityModel&) = default;
};

struct StereoKindModel {
  ElementScope scope;
  bool fluxionality = false;
  friend bool operator==(const StereoKindModel&, const StereoKindModel&) = default;
};

struct StereoModel {
  // One optional model per stereo kind, in kind order (Tetrahedral, CisTrans,
  // Axial, SquarePlanar, TrigonalBipyramidal, Octahedral).
  std::array<std::optional<StereoKindModel>, 6> kind_models;
  bool para_stereo = false;

  // Tetrahedral and CisTrans over every element, not fluxional; no others.
  static StereoModel default_();
  friend bool operator==(const StereoModel&, const StereoModel&) = default;
};

struct ChemistryModel {
  ConnectivityModel connectivity;
  ValenceModel valence;
  AromaticityModel aromaticity;
  StereoModel stereo;

  // Atom typing over the built-in registry (Strict), Daylight aromaticity,
  // the default stereo model.
  static ChemistryModel default_();
  friend bool operator==(const ChemistryModel&, const ChemistryModel&) = default;
};

// Policies, one byte each, numbered from 0 in declaration order.
enum class AromaticityFailurePolicy : std::uint8_t { Error, Keep };
enum class AromaticityMismatchPolicy : std::uint8_t { Error, Keep, RemoveConstraint, ReplaceEntity };
enum class AromaticBondConstraintMismatchPolicy : std::uint8_t { Error, Keep, RemoveConstraint };
enum class StereoFailurePolicy : std::uint8_t { Error, Keep, Remove };
enum class StereoMismatchPolicy : std::uint8_t { Error, Keep, RemoveConstraint, ReplaceEntity, RemoveBoth };

constexpr auto enum_names(AromaticityFailurePolicy) { return std::to_array<std::string_view>({"Error", "Keep"}); }
constexpr auto enum_names(AromaticityMismatchPolicy) {
  return std::to_array<std::string_view>({"Error", "Keep", "RemoveConstraint", "ReplaceEntity"});
}
constexpr auto enum_names(AromaticBondConstraintMismatchPolicy) {
  return std::to_array<std::string_view>({"Error", "Keep", "RemoveConstraint"});
}
constexpr auto enum_names(StereoFailurePolicy) { return std::to_array<std::string_view>({"Error", "Keep", "Remove"}); }
constexpr auto enum_names(StereoMismatchPolicy) {
  return std::to_array<std::string_view>({"Error", "Keep", "RemoveConstraint", "ReplaceEntity", "RemoveBoth"});
}
static_assert(enum_names(AromaticityFailurePolicy{}).size() == std::to_underlying(AromaticityFailurePolicy::Keep) + 1);
static_assert(enum_names(AromaticityMismatchPolicy{}).size() ==
              std::to_underlying(AromaticityMismatchPolicy::ReplaceEntity) + 1);
static_assert(enum_names(AromaticBondConstraintMismatchPolicy{}).size() ==
              std::to_underlying(AromaticBondConstraintMismatchPolicy::RemoveConstraint) + 1);
static_assert(enum_names(StereoFailurePolicy{}).size() == std::to_underlying(StereoFailurePolicy::Remove) + 1);
static_assert(enum_names(StereoMismatchPolicy{}).size() == std::to_underlying(StereoMismatchPolicy::RemoveBoth) + 1);

// The algorithm choices of aromaticity perception; carries no data.
struct AromaticityConfig {
  friend bool operator==(AromaticityConfig, AromaticityConfig) = default;
  void debug_fmt(DebugOut& out) const { out.raw("AromaticityConfig"); }
};

struct AromaticityResolveConfig {
  AromaticityConfig perception;
  AromaticityFailurePolicy aromatic_valence_failure = AromaticityFailurePolicy::Error;
  AromaticityFailurePolicy aromatic_system_failure = AromaticityFailurePolicy::Error;
  AromaticityMismatchPolicy aromatic_valence_mismatch = AromaticityMismatchPolicy::Error;
  AromaticBondConstraintMismatchPolicy aromatic_bond_constraint_mismatch = AromaticBondConstraintMismatchPolicy::Error;
  bool reset_aromatic_valence = false;

  VESK_RECORD(AromaticityResolveConfig, perception, aromatic_valence_failure, aromatic_system_failure,
              aromatic_valence_mismatch, aromatic_bond_constraint_mismatch, reset_aromatic_valence)
  friend bool operator==(const AromaticityResolveConfig&, const AromaticityResolveConfig&) = default;
};

struct StereoResolveConfig {
  StereoFailurePolicy tetrahedral_stereo_failure = StereoFailurePolicy::Error;
  StereoFailurePolicy stereo_atom_failure = StereoFailurePolicy::Error;
  StereoMismatchPolicy tetrahedral_stereo_mismatch = StereoMismatchPolicy::Error;
  StereoFailurePolicy cis_trans_stereo_failure = StereoFailurePolicy::Error;
  StereoFailurePolicy stereo_bond_failure = StereoFailurePolicy::Error;
  StereoMismatchPolicy cis_trans_stereo_mismatch = StereoMismatchPolicy::Error;
  bool reset_stereo_constraints = false;

  VESK_RECORD(StereoResolveConfig, tetrahedral_stereo_failure, stereo_atom_failure, tetrahedral_stereo_mismatch,
              cis_trans_stereo_failure, stereo_bond_failure, cis_trans_stereo_mismatch, reset_stereo_constraints)
  friend bool operator==(const StereoResolveConfig&, const StereoResolveConfig&) = default;
};

// Every policy Error and both reset flags false by default.
struct ResolveConfig {
  AromaticityResolveConfig aromaticity;
  StereoResolveConfig stereo;

  static ResolveConfig default_() { return {}; }
  VESK_RECORD(ResolveConfig, aromaticity, stereo)
  friend bool operator==(const ResolveConfig&, const ResolveConfig&) = default;
};

}  // namespace vesk::chemistry
