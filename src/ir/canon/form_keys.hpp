#pragma once
// The canonical keys of the partially known value forms. Each builder keys a
// form exactly as written (no normalisation): a case becomes Variant(case
// index, fields), sets are keyed in their ascending order, sequences in stored
// order. Callers normalise first where equal meaning must give equal keys.

#include <cstdint>

#include "vesk/ir/canon/key.hpp"

namespace vesk::chem {
struct Permutation;
}

namespace vesk::ir {

class NumForm;
class ArithExpr;
class PredExpr;
class BooleanForm;
class ElementForm;
class IsotopeMassForm;
struct UnpairedElectronsForm;
class StereoCoset;
class StereoTerm;
class StereoConfigurationForm;
struct RingMembershipForm;
enum class Stereogenicity : std::uint8_t;
enum class Topicity : std::uint8_t;
template <class D>
class SubsetForm;

CanonicalKeyValue num_form_key(const NumForm& f);
CanonicalKeyValue arith_expr_key(const ArithExpr& e);
CanonicalKeyValue pred_expr_key(const PredExpr& p);
// Variant(0, []) for Undetermined, Variant(1, [Bool(b)]) for Lit(b).
CanonicalKeyValue boolean_form_key(const BooleanForm& f);
CanonicalKeyValue element_form_key(const ElementForm& f);
CanonicalKeyValue isotope_mass_form_key(const IsotopeMassForm& f);
CanonicalKeyValue unpaired_electrons_form_key(const UnpairedElectronsForm& f);
CanonicalKeyValue stereo_coset_key(const StereoCoset& c);
CanonicalKeyValue stereo_term_key(const StereoTerm& t);
// Product([Unsigned(degree), List(Unsigned(image of i) for i below the degree)]).
CanonicalKeyValue permutation_key(const chem::Permutation& p);
CanonicalKeyValue stereo_configuration_form_key(const StereoConfigurationForm& f);
CanonicalKeyValue stereogenicity_form_key(const SubsetForm<Stereogenicity>& f);
CanonicalKeyValue topicity_relation_form_key(const SubsetForm<Topicity>& f);
CanonicalKeyValue ring_membership_form_key(const RingMembershipForm& f);

}  // namespace vesk::ir
