/*
 * Joins and meets electron counts as whole vectors, never entry by entry, and reorders them in
 * place.
 */
#include "vesk/ir/entity/electrons.hpp"

namespace vesk::ir {

void ElectronCountsForm::permute(std::span<const ParticipantPosition> positions) {
  if (auto* l = std::get_if<Lit>(&node_)) permute_if_aligned(l->counts, positions);
}

std::optional<ElectronCountsForm> join(const ElectronCountsForm& a, const ElectronCountsForm& b) {
  if (a.counts() && a == b) return a;
  return ElectronCountsForm::undetermined();
}

// Two Undetermined forms return at the first test, so none arises only from two differing vectors.
std::optional<ElectronCountsForm> meet(const ElectronCountsForm& a, const ElectronCountsForm& b) {
  if (!a.counts()) return b;
  if (!b.counts() || a == b) return a;
  return std::nullopt;
}

}  // namespace vesk::ir
