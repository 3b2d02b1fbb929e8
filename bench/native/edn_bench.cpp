// EDN reading and writing throughput on three generated documents of about
// 10 MB each: molecule-like (many small keyword maps and integer vectors),
// string-heavy and float-heavy.
#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "vesk/edn/all.hpp"

namespace {

using namespace vesk::edn;

// Minimum size of each generated document, 10 * 2^20 = 10485760 bytes. The builders test it before
// appending, so a document runs past it by part of its last item and the closing text.
constexpr std::size_t kTarget = 10u << 20;

// The text is built on the first call and kept for the whole process. The fixed seed gives every
// benchmark that uses it the same input.
const std::string& molecule_doc() {
  static const std::string doc = [] {
    static const char* elements[] = {":C", ":N", ":O", ":H", ":S", ":Cl"};
    std::mt19937 rng(1);
    std::string s = "{:atoms [";
    std::size_t atoms = 0;
    // Each bond is drawn together with its atom but must follow the whole atom vector, so bonds
    // gather in a second string. The size test therefore adds both lengths.
    std::string bonds = "] :bonds [";
    while (s.size() + bonds.size() < kTarget) {
      // Doubled braces are fmt escapes for literal ones. The charge remainder is cast to int
      // before 1 is subtracted, giving -1, 0 or 1; unsigned arithmetic would wrap 0 - 1 to a huge
      // number.
      s += fmt::format("{{:id {} :element {} :charge {} :hydrogens {} :isotope {}}} ", atoms, elements[rng() % 6],
                       static_cast<int>(rng() % 3) - 1, rng() % 4, 12 + rng() % 3);
      // Links the new atom to an earlier one: atom 5 gets a partner from 0 to 4, so no bond joins
      // an atom to itself. Atom 0 is left out because the modulus would be zero.
      if (atoms > 0) bonds += fmt::format("[{} {} {}] ", rng() % atoms, atoms, 1 + rng() % 3);
      ++atoms;
    }
    s += bonds;
    s += "] :name \"generated\"}";
    return s;
  }();
  return doc;
}

const std::string& string_doc() {
  static const std::string doc = [] {
    std::mt19937 rng(2);
    std::string s = "[";
    while (s.size() < kTarget) {
      s += '"';
      // Lengths run from 8 to 47, drawn once per string. Lowercase letters need no escaping.
      for (int i = 0, n = 8 + static_cast<int>(rng() % 40); i < n; ++i) s += static_cast<char>('a' + rng() % 26);
      if (rng() % 4 == 0) s += "\\n\\\"tail\\u00e9";
      s += "\" ";
    }
    s += "]";
    return s;
  }();
  return doc;
}

const std::string& float_doc() {
  static const std::string doc = [] {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    std::string s = "[";
    while (s.size() < kTarget) {
      // fmt writes the shortest decimal that reads back as the same double, so most numbers carry
      // many digits. The fixed token below adds exponent notation.
      s += fmt::format("{} ", u(rng));
      if (rng() % 8 == 0) s += "1.5e-7 ";
    }
    s += "]";
    return s;
  }();
  return doc;
}

[[noreturn]] void fail(const ParseError& e) { throw std::runtime_error(e.message()); }

// Unwraps a result by moving its value out, or throws through fail, so the pull loops can nest
// reads without checking each one.
template <class T>
T ok(std::expected<T, ParseError>&& r) {
  if (!r) [[unlikely]]
    fail(r.error());
  return std::move(*r);
}
// Separate overload because a void result has no value to move out.
void ok(std::expected<void, ParseError>&& r) {
  if (!r) [[unlikely]]
    fail(r.error());
}

// Reads the molecule document the way a document reader does, without
// building Edn values.
std::int64_t pull_molecule(std::string_view text) {
  EdnStreamDeserializer d(text);
  // Folding every value read into one number gives the caller a result that depends on the reads.
  // An atom with id 0, element :C, charge -1, 2 hydrogens and isotope 12 adds 0 + 1 - 1 + 2 + 12 =
  // 14.
  std::int64_t sum = 0;
  ok(d.consume_byte('{'));
  while (!ok(d.try_consume_byte('}'))) {
    auto key = ok(d.read_keyword_name());
    if (key == "atoms") {
      ok(d.consume_byte('['));
      while (!ok(d.try_consume_byte(']'))) {
        ok(d.consume_byte('{'));
        while (!ok(d.try_consume_byte('}'))) {
          auto field = ok(d.read_keyword_name());
          // Only the element holds a keyword; the other atom fields are integers. A field of
          // another kind added to molecule_doc needs its own branch here.
          if (field == "element")
            sum += static_cast<std::int64_t>(ok(d.read_keyword_name()).size());
          else
            sum += ok(d.read_i64());
        }
      }
    } else if (key == "bonds") {
      ok(d.consume_byte('['));
      while (!ok(d.try_consume_byte(']'))) {
        ok(d.consume_byte('['));
        while (!ok(d.try_consume_byte(']'))) sum += ok(d.read_i64());
      }
    } else {
      // Steps over the value of a key not handled above, here :name, so that the loop next meets a
      // key or the closing brace.
      ok(d.skip_value());
    }
  }
  ok(d.expect_eof());
  return sum;
}

// Call after the timing loop, when the iteration count is final; n is the number of bytes handled
// in one iteration.
void set_bytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

void BM_PullMolecule(benchmark::State& state) {
  // Fetching the document before the loop keeps its generation out of the timing.
  const auto& doc = molecule_doc();
  for (auto _ : state) benchmark::DoNotOptimize(pull_molecule(doc));
  set_bytes(state, doc.size());
}
BENCHMARK(BM_PullMolecule)->Unit(benchmark::kMillisecond);

// The parsed value is local to the loop body, so its destruction is timed along with the read.
void read_doc(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    auto v = read_string(doc);
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, doc.size());
}

// Parsing happens once, before the clock starts. Throughput is based on the bytes written, since
// the output need not be as long as the source document.
void write_doc(benchmark::State& state, const std::string& doc) {
  auto v = read_string(doc);
  std::size_t out = 0;
  for (auto _ : state) {
    auto text = to_text(*v);
    out = text->size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, out);
}

// The pull reader's best time over a few runs of the molecule document.
double pull_molecule_seconds() {
  // Measured once per process, so repeated calls of the benchmark share one reference time.
  static const double seconds = [] {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(pull_molecule(molecule_doc()));
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

// The tree reader on the molecule document, with its speed as a share of the
// pull reader's (counter ratio_to_pull: 1.0 would be as fast).
void BM_ReadMolecule(benchmark::State& state) {
  const auto& doc = molecule_doc();
  // Keeps the fastest iteration, timed by hand, because the reference it is compared with is also
  // a minimum and not a mean.
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto v = read_string(doc);
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
    v = Edn();  // destruction counts, as it does for every read value
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  set_bytes(state, doc.size());
  // Pull time over tree time: 20 ms against 50 ms gives 0.4.
  state.counters["ratio_to_pull"] = pull_molecule_seconds() / best;
  // Megabytes here are 10^6 bytes, unlike the 2^20 units of kTarget.
  state.counters["best_MBps"] = static_cast<double>(doc.size()) / best / 1e6;
}
void BM_ReadStrings(benchmark::State& state) { read_doc(state, string_doc()); }
void BM_ReadFloats(benchmark::State& state) { read_doc(state, float_doc()); }
void BM_WriteMolecule(benchmark::State& state) { write_doc(state, molecule_doc()); }
void BM_WriteStrings(benchmark::State& state) { write_doc(state, string_doc()); }
void BM_WriteFloats(benchmark::State& state) { write_doc(state, float_doc()); }
BENCHMARK(BM_ReadMolecule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMolecule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFloats)->Unit(benchmark::kMillisecond);

void BM_PullStrings(benchmark::State& state) {
  const auto& doc = string_doc();
  for (auto _ : state) {
    // A reader advances through its text, so each iteration needs a new one.
    EdnStreamDeserializer d(doc);
    std::size_t total = 0;
    ok(d.consume_byte('['));
    while (!ok(d.try_consume_byte(']'))) total += ok(d.read_string()).size();
    ok(d.expect_eof());
    benchmark::DoNotOptimize(total);
  }
  set_bytes(state, doc.size());
}
BENCHMARK(BM_PullStrings)->Unit(benchmark::kMillisecond);

// Passes over the whole document as one value, without handing any of its contents to the caller.
void BM_SkipMolecule(benchmark::State& state) {
  const auto& doc = molecule_doc();
  for (auto _ : state) {
    EdnStreamDeserializer d(doc);
    ok(d.skip_value());
    ok(d.expect_eof());
  }
  set_bytes(state, doc.size());
}
BENCHMARK(BM_SkipMolecule)->Unit(benchmark::kMillisecond);

}  // namespace
