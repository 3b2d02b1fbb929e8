#pragma once
// Fingerprints of molecules and reactions: bit fingerprints and feature sets,
// the hashing schemes, the Morgan, ECFP and WL featurizers, the pattern and
// structural fingerprints and reaction feature sets.

#include "vesk/chemistry/fingerprint_bits.hpp"
#include "vesk/chemistry/fingerprint_circular.hpp"
#include "vesk/chemistry/fingerprint_features.hpp"
#include "vesk/chemistry/fingerprint_hash.hpp"
#include "vesk/chemistry/fingerprint_pattern.hpp"
#include "vesk/chemistry/fingerprint_reaction.hpp"
#include "vesk/chemistry/fingerprint_structural.hpp"
