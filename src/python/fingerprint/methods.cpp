// The fingerprint methods of Molecule: each reads its configuration, runs the
// native featurizer on the molecule under a shared borrow and wraps the
// result in a new value object.

#include <expected>

#include "fingerprint/classes.hpp"
#include "fingerprint/convert.hpp"
#include "molecule/classes.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::fingerprint {
namespace {

// The native setting of `config`, an instance of T's class (TypeError naming
// "config" otherwise).
template <class T>
T config_of(PyObject* config) {
  return with_note("config", [&] { return PyConv<T>::from_py(config); });
}

template <class T>
T or_raise(std::expected<T, vc::FingerprintError> r) {
  if (!r) fingerprint_error(r.error()).raise();
  return std::move(*r);
}

// The molecule is borrowed before the configuration is read, and stays
// borrowed until the native call has returned.
Ref hashed_fingerprint(PyObject* self, PyObject* config) {
  return with_shared<ir::Molecule>(self, [&](const ir::Molecule& m) {
    const auto featurizer = config_of<vc::Featurizer>(config);
    return hashed_feature_set_object(or_raise(featurizer.featurize(m)));
  });
}

Ref counted_hashed_fingerprint(PyObject* self, PyObject* config) {
  return with_shared<ir::Molecule>(self, [&](const ir::Molecule& m) {
    const auto featurizer = config_of<vc::Featurizer>(config);
    return counted_hashed_feature_set_object(or_raise(featurizer.featurize_counted(m)));
  });
}

// No configuration (or None): width 2048, GraphAndOverlays and Vf2Rdkit.
Ref pattern_fingerprint(PyObject* self, PyObject* config) {
  return with_shared<ir::Molecule>(self, [&](const ir::Molecule& m) {
    const auto fingerprinter =
        config != nullptr ? config_of<vc::PatternFingerprinter>(config) : default_pattern_fingerprinter();
    return bit_fp_object(or_raise(fingerprinter.fingerprint(m)));
  });
}

Ref structural_fingerprint(PyObject* self, PyObject* config) {
  return with_shared<ir::Molecule>(self, [&](const ir::Molecule& m) {
    const auto featurizer = config_of<vc::SubstructureFeaturizer>(config);
    return structural_feature_set_object(or_raise(featurizer.featurize(m)));
  });
}

constexpr MethodEntry kMoleculeMethods[] = {
    def<"hashed_fingerprint($self, *, config)", "Generate an unfolded binary hashed fingerprint.",
        &hashed_fingerprint>(),
    def<"counted_hashed_fingerprint($self, *, config)", "Generate an unfolded counted hashed fingerprint.",
        &counted_hashed_fingerprint>(),
    def<"pattern_fingerprint($self, *, config=None)", "Generate a fixed-width pattern fingerprint.",
        &pattern_fingerprint>(),
    def<"structural_fingerprint($self, *, config)", "Generate exact canonical structural features.",
        &structural_fingerprint>(),
};

}  // namespace

constexpr MethodTable molecule_fingerprint_table{kMoleculeMethods};

}  // namespace vesk::py::fingerprint
