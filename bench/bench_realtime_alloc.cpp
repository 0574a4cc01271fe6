// SPDX-License-Identifier: BSD-3-Clause
// Heap traffic of the realtime synthesizer: the program replaces the C
// allocator's entry points with counting wrappers (operator new and the
// library's arrays all come down to malloc), streams 2 s of parameters in
// sets of four frames and reports the allocations and releases made inside
// each kind of call. A Synthesis2 block that allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "kalvo/matlabfunctions.h"
#include "kalvo/synthesisrealtime.h"
#include "synthesis_parameters.h"

// glibc's own allocator, which the wrappers below forward to.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

// Single-threaded benchmark: plain counters are enough.
long g_allocations = 0;
long g_releases = 0;

}  // namespace

extern "C" {

void *malloc(std::size_t size) {
  ++g_allocations;
  return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) {
  ++g_allocations;
  return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size) {
  ++g_allocations;
  return __libc_realloc(pointer, size);
}

void *memalign(std::size_t alignment, std::size_t size) {
  ++g_allocations;
  return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
  ++g_allocations;
  return __libc_memalign(alignment, size);
}

int posix_memalign(void **pointer, std::size_t alignment, std::size_t size) {
  ++g_allocations;
  *pointer = __libc_memalign(alignment, size);
  return *pointer == nullptr ? 12 /* ENOMEM */ : 0;
}

void free(void *pointer) {
  if (pointer != nullptr) ++g_releases;
  __libc_free(pointer);
}

}  // extern "C"

namespace {

using kalvo_bench::kFramePeriod;
using kalvo_bench::MakeParameters;
using kalvo_frontend::ParameterSet;

// Allocations and releases made while one call runs.
struct Traffic {
  long allocations = 0;
  long releases = 0;
};

template <typename Call>
auto Counted(Traffic *traffic, Call call) {
  const long allocations = g_allocations;
  const long releases = g_releases;
  auto result = call();
  traffic->allocations += g_allocations - allocations;
  traffic->releases += g_releases - releases;
  return result;
}

void BM_Synthesis2Allocations(benchmark::State &state) {
  ParameterSet p;
  MakeParameters(static_cast<int>(state.range(0)), &p);
  const int buffer_size = static_cast<int>(state.range(1));
  const int kSetSize = 4;
  Traffic init, add, block;
  long sets = 0, blocks = 0, allocating_blocks = 0;
  for (auto _ : state) {
    randn_reseed();
    KalvoSynthesizer s;
    Counted(&init, [&] {
      InitializeSynthesizer(p.fs, kFramePeriod, p.fft_size, buffer_size, 32,
                            &s);
      return 0;
    });
    for (int frame = 0; frame < p.f0_length(); frame += kSetSize) {
      const int n = std::min(kSetSize, p.f0_length() - frame);
      sets += Counted(&add, [&] {
        return AddParameters(&p.f0[frame], n, p.spectrogram.Rows() + frame,
                             p.aperiodicity.Rows() + frame, &s);
      });
      for (;;) {
        const long before = block.allocations;
        const int produced = Counted(&block, [&] { return Synthesis2(&s); });
        if (block.allocations != before) ++allocating_blocks;
        if (produced == 0) break;
        benchmark::DoNotOptimize(s.buffer[0]);
        ++blocks;
      }
    }
    DestroySynthesizer(&s);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["blocks"] = blocks / runs;
  state.counters["init_allocations"] = init.allocations / runs;
  state.counters["allocations_per_set"] = add.allocations / static_cast<double>(sets);
  state.counters["allocations_per_block"] = block.allocations / static_cast<double>(blocks);
  state.counters["releases_per_block"] = block.releases / static_cast<double>(blocks);
  if (init.allocations == 0)
    state.SkipWithError("the allocation counters saw nothing: hook not active");
  else if (allocating_blocks > 0)
    state.SkipWithError("Synthesis2 allocated");
}
BENCHMARK(BM_Synthesis2Allocations)
    ->ArgsProduct({{16000, 48000}, {64, 1024}})
    ->ArgNames({"fs", "block"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
