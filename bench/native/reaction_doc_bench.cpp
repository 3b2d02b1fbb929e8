// Reaction documents of n deltas (n = 1000 … 100000) read and written. The
// lhs is a chain of n/4 carbons; the deltas, in rounds of four, add an atom
// (every other one with a keyword), add a bond from it to an lhs atom,
// modify an lhs atom's charge and add a constraint on the new atom. Reading
// (text to document value) and writing (value to text) should both grow
// linearly; the renumbered case writes a reaction whose added atoms carry
// their ids in reverse order, so every reference goes through the
// renumbering.
#include <benchmark/benchmark.h>

#include <string>

#include "vesk/notation/reaction_doc.hpp"

namespace {

using namespace vesk::notation;

std::string make_document(std::size_t n) {
  const std::size_t lhs = n / 4;
  std::string text = "{:lhs {:atoms [";
  for (std::size_t i = 0; i < lhs; ++i) text += "\"C\" ";
  text += "] :bonds [";
  for (std::size_t i = 1; i < lhs; ++i) text += "[" + std::to_string(i - 1) + " " + std::to_string(i) + " :single] ";
  text += "]} :deltas [";
  for (std::size_t i = 0; i < lhs; ++i) {
    const std::string added = std::to_string(lhs + i);
    const std::string name = i % 2 ? ":n" + added : added;
    text += i % 2 ? "{:atom {:add [" + name + " \"O\"]}} " : "{:atom {:add \"N#h2\"}} ";
    text += "{:bond {:add [" + name + " " + std::to_string(i) + " :single]}} ";
    text += "{:atom {:modify [" + std::to_string(i) + " \"#c+\"]}} ";
    text += "{:constraint {:add {:atom [" + name + " {:valence 3}]}}} ";
  }
  text += "]}";
  return text;
}

ReactionDsl read_document(std::size_t n, benchmark::State& state) {
  auto d = ReactionDsl::from_str(make_document(n));
  if (!d) state.SkipWithError(d.error().message().c_str());
  return d ? std::move(*d) : ReactionDsl{};
}

void BM_ReactionRead(benchmark::State& state) {
  const std::string text = make_document(static_cast<std::size_t>(state.range(0)));
  std::size_t deltas = 0;
  for (auto _ : state) {
    auto d = ReactionDsl::from_str(text);
    if (!d) {
      state.SkipWithError(d.error().message().c_str());
      break;
    }
    deltas = d->reaction.deltas.size();
    benchmark::DoNotOptimize(d);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(deltas));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_ReactionWrite(benchmark::State& state) {
  const ReactionDsl doc = read_document(static_cast<std::size_t>(state.range(0)), state);
  for (auto _ : state) {
    std::string text = doc.to_string();
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.reaction.deltas.size()));
}

void BM_ReactionWriteRenumbered(benchmark::State& state) {
  ReactionDsl doc = read_document(static_cast<std::size_t>(state.range(0)), state);
  // The added atoms' ids reversed: lhs + k becomes lhs + m - 1 - k.
  const auto lhs = static_cast<std::uint32_t>(doc.reaction.lhs.atom_count());
  std::uint32_t m = 0;
  for (const auto& d : doc.reaction.deltas.entries())
    if (const auto* a = d.get_if<vesk::ir::AtomDelta>(); a && a->kind() == vesk::ir::AtomDelta::Kind::Add) ++m;
  auto flip = [&](vesk::AtomId a) { return a.value < lhs ? a : vesk::AtomId(lhs + m - 1 - (a.value - lhs)); };
  for (auto& d : doc.reaction.deltas.entries_mut()) {
    if (auto* a = std::get_if<vesk::ir::AtomDelta>(&d.node)) {
      if (auto* add = std::get_if<vesk::ir::AtomDelta::Add>(&a->node)) add->id = flip(add->id);
    } else if (auto* b = std::get_if<vesk::ir::BondDelta>(&d.node)) {
      if (auto* add = std::get_if<vesk::ir::BondDelta::Add>(&b->node))
        for (auto& x : add->incidence.atoms) x = flip(x);
    }
  }
  const ReactionDsl plain{std::move(doc.reaction), ReactionMetadata{}};
  for (auto _ : state) {
    std::string text = plain.to_string();
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plain.reaction.deltas.size()));
}

}  // namespace

BENCHMARK(BM_ReactionRead)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
BENCHMARK(BM_ReactionWrite)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
BENCHMARK(BM_ReactionWriteRenumbered)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
