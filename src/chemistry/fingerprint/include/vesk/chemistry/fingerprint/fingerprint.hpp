#pragma once
// Fingerprints of molecules and reactions: bit fingerprints and feature sets,
// the hashing schemes, the Morgan, ECFP and WL featurizers, the pattern and
// structural fingerprints and reaction feature sets.

#include "vesk/chemistry/fingerprint/fingerprint_bits.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_circular.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_features.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_hash.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_pattern.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_reaction.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_structural.hpp"
