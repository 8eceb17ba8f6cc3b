// The content fingerprint's throughput against memcpy of the same buffer on
// the same core, which is as fast as bytes can be touched at all. The byte
// loop and the portable form are measured alongside for comparison.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/fingerprint.h"

namespace {

// A fixed seed gives every benchmark and every run the same bytes; each byte is the low 8 bits of
// one 32-bit draw.
std::vector<uint8_t> RandomBuffer(size_t n) {
  std::mt19937 gen(12345);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> src = RandomBuffer(n);
  std::vector<uint8_t> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // Bytes per iteration times iterations, so 1,000 iterations of 64 KiB report 65,536,000 bytes
  // and the framework turns that into a rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The form is a template argument, so each instantiation is its own benchmark with the call fixed
// at compile time.
template <uint32_t (*F)(const uint8_t*, size_t, uint32_t)>
void BM_Form(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> src = RandomBuffer(n);
  for (auto _ : state) {
    uint32_t h = F(src.data(), n, qv::kFingerprintSeed);
    // Keeping h and clobbering memory stop the otherwise unused hash from being dropped.
    benchmark::DoNotOptimize(h);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Fingerprint(benchmark::State& state) {
  state.SetLabel(qv::FingerprintFormName());
  BM_Form<qv::Fingerprint>(state);
}

// Buffers of 4 KiB, 64 KiB and 16 MiB.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(4 << 10)->Arg(64 << 10)->Arg(16 << 20); }

BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_Fingerprint)->Apply(Sizes);
BENCHMARK(BM_Form<qv::FingerprintReference>)->Name("BM_FingerprintByteLoop")->Apply(Sizes);

// Calls through a pointer held at run time, because the forms are listed only when main runs.
void BM_FingerprintForm(benchmark::State& state, qv::FingerprintFn fn) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> src = RandomBuffer(n);
  for (auto _ : state) {
    uint32_t h = fn(src.data(), n, qv::kFingerprintSeed);
    benchmark::DoNotOptimize(h);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  // Each form that this processor runs, besides the one Fingerprint picks.
  for (const qv::FingerprintForm& form : qv::FingerprintForms())
    benchmark::RegisterBenchmark((std::string("BM_FingerprintForm/") + form.name).c_str(),
                                 BM_FingerprintForm, form.fn)
        ->Apply(Sizes);
  benchmark::Initialize(&argc, argv);
  // Leftover arguments the library did not parse end the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
