// SPDX-License-Identifier: BSD-3-Clause
// The realtime budget of the live pipeline at 48 kHz on one core (the
// process is pinned to the CPU it starts on) with the default settings,
// against the block's duration (the budget is 50 % of it):
// - BM_StreamBudget48k: the worker's part, the streaming analysis, pitch
//   change and realtime synthesis (frontend/stream_transform.h) a block at
//   a time; the synthesis runs on the transformer's own thread, so the CPU
//   of the whole process is counted. Counters: load (CPU / audio
//   duration), median, p99 and worst block, chunk_load (the worst CPU over
//   any stretch of one analysis chunk, / its duration: what the live
//   engine's prefill must absorb), and the heap calls per block after the
//   first second (allocating_blocks: the share of blocks with any).
// - BM_LiveCallback48k: the audio callback's part (LiveEngine::Exchange)
//   with the worker running: the calling thread's CPU per block and its
//   heap calls, which must be none (the benchmark fails otherwise).
// The program wraps the C allocator's entry points with counting ones
// (operator new and the library's arrays all come down to them).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "frontend/live_engine.h"
#include "frontend/stream_transform.h"
#include "support/signals.h"

// glibc's own allocator, which the wrappers below forward to.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<long> g_allocations{0};  // every thread's
thread_local long t_allocations = 0;  // this thread's

void Count() {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_allocations;
}

}  // namespace

extern "C" {

void *malloc(std::size_t size) {
  Count();
  return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}

void *memalign(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void **pointer, std::size_t alignment, std::size_t size) {
  Count();
  *pointer = __libc_memalign(alignment, size);
  return *pointer == nullptr ? 12 /* ENOMEM */ : 0;
}

}  // extern "C"

namespace {

constexpr int kFs = 48000;

double Seconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// 6 s of a gliding voice with two pauses, at fs.
std::vector<double> Voice(int fs) {
  kalvo_test::Contour f0 = kalvo_test::VibratoContour(130.0, 25.0, 4.5, fs, 6.0);
  kalvo_test::Silence(&f0, fs, 1.8, 2.2);
  kalvo_test::Silence(&f0, fs, 4.0, 4.3);
  std::vector<double> x = kalvo_test::HarmonicComplex(f0, fs, 0.3);
  kalvo_test::ApplyCascade(kalvo_test::DefaultFormants(), fs, &x);
  kalvo_test::AddNoise(&x, 35.0, 11);
  return x;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_StreamBudget48k(benchmark::State &state) {
  const int block = static_cast<int>(state.range(0));
  const std::vector<double> x = Voice(kFs);
  kalvo_frontend::TransformSettings transform;
  transform.semitones = 3.0;
  std::vector<double> ratios;
  std::vector<long> heap;  // heap calls per block after the first second
  double cpu = 0.0, chunk_load = 0.0;
  long long samples = 0;
  for (auto _ : state) {
    kalvo_frontend::StreamTransformer stream(kFs, nullptr, KALVO_STREAM_LOOKAHEAD_DEFAULT,
                                             transform);
    const KalvoStreamAnalyzerInfo &info = stream.info();
    const double chunk = info.chunk_frames * info.frame_period * info.fs / 1000.0;
    const size_t window = static_cast<size_t>((chunk + block - 1) / block);
    std::vector<double> y, spent;
    y.reserve(x.size());
    for (size_t done = 0; done < x.size(); done += block) {
      const int take = static_cast<int>(std::min<size_t>(block, x.size() - done));
      const long before_heap = g_allocations.load();
      const double before = Seconds(CLOCK_PROCESS_CPUTIME_ID);
      stream.Process(x.data() + done, take, &y);
      spent.push_back(Seconds(CLOCK_PROCESS_CPUTIME_ID) - before);
      if (done >= static_cast<size_t>(kFs)) heap.push_back(g_allocations.load() - before_heap);
      cpu += spent.back();
      ratios.push_back(spent.back() * kFs / take);
    }
    double sum = 0.0;
    for (size_t i = 0; i < spent.size(); ++i) {
      sum += spent[i] - (i >= window ? spent[i - window] : 0.0);
      if (i + 1 >= window) chunk_load = std::max(chunk_load, sum * kFs / (window * block));
    }
    stream.Finish(&y);
    samples += static_cast<long long>(x.size());
    benchmark::DoNotOptimize(y.data());
  }
  long allocating = 0, calls = 0;
  for (long h : heap) {
    allocating += h > 0;
    calls += h;
  }
  state.counters["load"] = cpu * kFs / static_cast<double>(samples);
  state.counters["median_block"] = Percentile(ratios, 0.5);
  state.counters["p99_block"] = Percentile(ratios, 0.99);
  state.counters["worst_block"] = Percentile(ratios, 1.0);
  state.counters["chunk_load"] = chunk_load;
  state.counters["heap_per_block"] = static_cast<double>(calls) / static_cast<double>(heap.size());
  state.counters["allocating_blocks"] =
      static_cast<double>(allocating) / static_cast<double>(heap.size());
}
BENCHMARK(BM_StreamBudget48k)->Arg(128)->Arg(256)->Arg(1024)->Arg(4096)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// Waits until the worker has taken everything Exchange gave it.
void CatchUp(const kalvo_frontend::LiveEngine &engine) {
  for (;;) {
    const kalvo_frontend::LiveFigures f = engine.figures();
    if (f.processed_samples == f.input_samples || f.failed) return;
    sched_yield();
  }
}

void BM_LiveCallback48k(benchmark::State &state) {
  const int period = static_cast<int>(state.range(0));
  const std::vector<double> x = Voice(kFs);
  kalvo_frontend::TransformSettings transform;
  transform.semitones = 3.0;
  std::vector<double> ratios;
  long heap = 0;
  for (auto _ : state) {
    kalvo_frontend::LiveEngine engine(kFs, nullptr, KALVO_STREAM_LOOKAHEAD_DEFAULT, transform,
                                      period);
    engine.Start();
    std::vector<float> in(static_cast<size_t>(period)), out(in.size());
    for (size_t done = 0; done + period <= x.size(); done += period) {
      std::copy(x.begin() + static_cast<long>(done),
                x.begin() + static_cast<long>(done) + period, in.begin());
      const long before_heap = t_allocations;
      const double before = Seconds(CLOCK_THREAD_CPUTIME_ID);
      engine.Exchange(in.data(), out.data(), period);
      const double spent = Seconds(CLOCK_THREAD_CPUTIME_ID) - before;
      heap += t_allocations - before_heap;
      ratios.push_back(spent * kFs / period);
      CatchUp(engine);
    }
    engine.Stop();
    if (engine.figures().underrun_samples != 0) state.SkipWithError("the worker was late");
  }
  state.counters["median_block"] = Percentile(ratios, 0.5);
  state.counters["p99_block"] = Percentile(ratios, 0.99);
  state.counters["worst_block"] = Percentile(ratios, 1.0);
  state.counters["heap_calls"] = static_cast<double>(heap);
  if (heap != 0) state.SkipWithError("the audio callback's path allocated");
}
BENCHMARK(BM_LiveCallback48k)->Arg(64)->Arg(256)->Arg(1024)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// One core: the process and every thread it starts stay on the CPU it
// starts on.
int main(int argc, char **argv) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
