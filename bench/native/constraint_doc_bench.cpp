// Constraint trees of documents: the stream reader straight from EDN text
// against the tree reader (EDN parsing, then reading the value), and the
// writer, over a vector of mixed trees.
#include <benchmark/benchmark.h>

#include <string>

#include "vesk/edn/all.hpp"
#include "vesk/notation/constraint.hpp"

namespace {

using namespace vesk::notation;

// One molecule document's worth of constraints, repeated.
std::string constraints_text(int copies) {
  // One :and node with seven children, closed by a space so that copies can follow one another.
  // Each copy becomes a single element of the outer vector, so 100 copies give 100 trees; 0 copies
  // would give an empty vector.
  const char* one =
      "{:and [{:atom [0 {:valence 4}]} {:not {:bond [:b1 {:aromatic true}]}} "
      "{:or [{:charge-sum {:atoms [0 1 2] :sum -1}} {:connected {}}]} "
      "{:dative-bond-donors [0 [1 1 2]]} {:aromatic-system [1 {:electron-count 6}]} "
      "{:noncovalent-bond-ends-satisfy [0 [{:degree 1} {:valence 4}]]} "
      "{:stereo-atom [0 [:tetrahedral {:fluxionality {:active false :permutation [[0 1]]}}]]}]} ";
  std::string s = "[";
  for (int i = 0; i < copies; ++i) s += one;
  s += "]";
  return s;
}

void BM_ConstraintStream(benchmark::State& state) {
  const std::string text = constraints_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The reader is made anew on each pass so that every pass starts at the beginning of the text.
    vesk::edn::EdnStreamDeserializer r(text);
    auto v = read_vec(r);
    benchmark::DoNotOptimize(v);
  }
  // Both readers report bytes of the same input text, so their throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConstraintStream)->Arg(1)->Arg(100);

void BM_ConstraintTree(benchmark::State& state) {
  const std::string text = constraints_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The intermediate EDN value is built and dropped inside the timed loop, as that is the cost
    // the stream reader is measured against. The dereference relies on constraints_text giving
    // well-formed EDN.
    auto value = vesk::edn::read_string(text);
    auto v = parse_constraint_vec(*value, "constraints");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConstraintTree)->Arg(1)->Arg(100);

void BM_ConstraintWrite(benchmark::State& state) {
  const std::string text = constraints_text(static_cast<int>(state.range(0)));
  vesk::edn::EdnStreamDeserializer r(text);
  // Reading happens once, before the loop, so only writing is timed.
  const auto trees = read_vec(r).value();
  for (auto _ : state) {
    std::string out;
    // The trees' texts are joined with no brackets or separators, so the result is not the input
    // vector again.
    for (const auto& t : trees) out += vesk::edn::to_text(t.to_edn()).value();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ConstraintWrite)->Arg(1)->Arg(100);

}  // namespace
