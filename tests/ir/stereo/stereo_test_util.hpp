/*
 * Gives stereo tests short builders for permutations, cosets and terms, so that expected values
 * read as nested expressions. The functions forward to the library's factories and keep no state.
 * Terms are built from the inside out: TSwap(TVar()) wraps a variable, and CTerm turns a finished
 * term into a coset.
 */
#pragma once
// Short builders for the stereo tests.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "vesk/ir/stereo/all.hpp"

namespace stereo_test {

using vesk::chem::Permutation;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using vesk::ir::StereoTerm;

inline Permutation P(std::initializer_list<std::size_t> image) { return Permutation::from_image(image); }

inline StereoCoset CU() { return StereoCoset::undetermined(); }
inline StereoCoset CLit(std::uint32_t n) { return StereoCoset::lit(n); }
inline StereoCoset CSet(std::initializer_list<std::uint32_t> s) { return StereoCoset::lit_set(s); }
inline StereoCoset CTerm(StereoTerm t) { return StereoCoset::term(std::move(t)); }

inline StereoTerm TVar(std::string name = "x") { return StereoTerm::var(std::move(name)); }
// The set comes first here, although StereoTerm::var_in takes the name first; with the name last
// it can default to "x", the same name TVar uses.
inline StereoTerm TVarIn(std::initializer_list<std::uint32_t> s, std::string name = "x") {
  return StereoTerm::var_in(std::move(name), s);
}
inline StereoTerm TLit(std::uint32_t n) { return StereoTerm::lit(n); }
inline StereoTerm TSet(std::initializer_list<std::uint32_t> s) { return StereoTerm::lit_set(s); }
inline StereoTerm TSwap(StereoTerm t) { return StereoTerm::swap(std::move(t)); }
inline StereoTerm TMirror(StereoTerm t) { return StereoTerm::mirror(std::move(t)); }
inline StereoTerm TApply(StereoTerm t, const Permutation& g) { return StereoTerm::apply(std::move(t), g); }

inline constexpr StereoKind kAllKinds[] = {
    StereoKind::Tetrahedral,         StereoKind::CisTrans,  StereoKind::Axial, StereoKind::SquarePlanar,
    StereoKind::TrigonalBipyramidal, StereoKind::Octahedral};

}  // namespace stereo_test
