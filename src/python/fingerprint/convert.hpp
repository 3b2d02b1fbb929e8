#pragma once
// The fingerprint classes as the molecule and reaction classes use them: the
// native featurizer a configuration stands for, the Python values of native
// results, and the exceptions of failed fingerprinting.

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "fingerprint/classes.hpp"
#include "fingerprint/ids.hpp"
#include "vesk/chemistry/fingerprint/fingerprint.hpp"
#include "vesk/py/conv.hpp"
#include "vesk/py/errors.hpp"
#include "vesk/py/ref.hpp"

namespace vesk::chemistry {
py::ClassDef& py_class(std::type_identity<Featurizer>);
py::ClassDef& py_class(std::type_identity<RefinementRounds>);
py::ClassDef& py_class(std::type_identity<PatternFingerprinter>);
py::ClassDef& py_class(std::type_identity<SubstructureFeaturizer>);
py::ClassDef& py_class(std::type_identity<BitFp>);
py::ClassDef& py_class(std::type_identity<KeyFeatureSet>);
}  // namespace vesk::chemistry

namespace vesk::py {
// The two unions whose value is a native struct: an argument is a copy of the
// value of any variant object, a result a new object of the value's variant class.
template <>
struct PyConv<vesk::chemistry::Featurizer> {
  static vesk::chemistry::Featurizer from_py(PyObject* o);
  static Ref to_py(const vesk::chemistry::Featurizer& v);
};
template <>
struct PyConv<vesk::chemistry::RefinementRounds> {
  static vesk::chemistry::RefinementRounds from_py(PyObject* o);
  static Ref to_py(const vesk::chemistry::RefinementRounds& v);
};
}  // namespace vesk::py

namespace vesk::py::fingerprint {

namespace vc = vesk::chemistry;

// The value of a ReactionCombinedFingerprintConfig object: the combination and
// the molecular featurizer.
struct ReactionConfigValue {
  vc::ReactionFingerprintMode mode = vc::ReactionFingerprintMode::Difference;
  vc::Featurizer molecule;
  friend bool operator==(const ReactionConfigValue&, const ReactionConfigValue&) = default;
};
ClassDef& py_class(std::type_identity<ReactionConfigValue>);

// The pattern fingerprinter of `PatternFingerprintConfig()`: width 2048,
// GraphAndOverlays and Vf2Rdkit.
vc::PatternFingerprinter default_pattern_fingerprinter();

// A new object of the HashedFingerprintConfig variant class of `f`.
Ref hashed_config_object(const vc::Featurizer& f);
// "HashedFingerprintConfig.Morgan(radius=2, ring_config=RingConfig(...))" ...
std::string hashed_config_repr(const vc::Featurizer& f);

template <class Id>
using CountedEntries = std::vector<std::pair<Id, std::uint32_t>>;
struct HashedIds {
  std::variant<std::vector<std::uint32_t>, std::vector<std::uint64_t>, std::vector<Id128>> ids;
  friend bool operator==(const HashedIds&, const HashedIds&) = default;
};
struct CountedIds {
  std::variant<CountedEntries<std::uint32_t>, CountedEntries<std::uint64_t>, CountedEntries<Id128>> entries;
  friend bool operator==(const CountedIds&, const CountedIds&) = default;
};

// New value objects holding a native result (the identifier sets at width 64).
Ref bit_fp_object(vc::BitFp fp);
Ref hashed_feature_set_object(vc::IdFeatureSet ids);
Ref counted_hashed_feature_set_object(vc::CountedFeatureSet entries);
Ref structural_feature_set_object(vc::KeyFeatureSet keys);

// The Python exception of a fingerprint error: UnderdeterminedError for a
// molecule that is not determined, ContradictionError for an inconsistent
// reaction, ValueError for widths (zero, mismatched, beyond the bit vector's
// capacity), MemoryError for a run over a budget of memory (WL identifiers,
// circular environments) and InvalidStructureError for one over a budget of
// work (WL neighbour steps, structural fragments, pattern search steps), as
// for the canonical search.
PendingError fingerprint_error(const vc::FingerprintError& error);

}  // namespace vesk::py::fingerprint
