// SPDX-License-Identifier: BSD-3-Clause
// FFT plan execution and creation. One iteration is one transform (or one
// plan creation and destruction); the time column and the per_transform
// counter are the time of one. Built with KALVO_BENCH_WITH_FFTW, the same
// sizes also run FFTW3 with FFTW_ESTIMATE plans, to be read side by side;
// --benchmark_enable_random_interleaving=true with repetitions mixes the
// two in time, so that machine load falls on both alike, and the "min"
// aggregate of the real transforms (the fastest repetition) is the figure
// least disturbed by other work on a shared machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kalvo/fft.h"
#include "support/signals.h"

#ifdef KALVO_BENCH_WITH_FFTW
#include <fftw3.h>
#endif

namespace {

void SetPerTransform(benchmark::State &state) {
  state.counters["per_transform"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate |
                             benchmark::Counter::kInvert);
}

double Fastest(const std::vector<double> &times) {
  return *std::min_element(times.begin(), times.end());
}

// Every power of two for the real transforms, with the "min" aggregate;
// Kalvo and FFTW take the same list.
void RealSizes(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(2)->Range(64, 65536)->ComputeStatistics("min", Fastest);
}

// Input values: white noise for signals, random bins for spectra.
std::vector<double> Noise(int count, uint64_t seed) {
  return kalvo_test::WhiteNoise(static_cast<size_t>(count), 0.3, seed);
}

void BM_KalvoRealToComplex(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> x = Noise(n, 1);
  std::vector<double> out(2 * n);
  fft_plan plan = fft_plan_dft_r2c_1d(
      n, x.data(), reinterpret_cast<fft_complex *>(out.data()), FFT_ESTIMATE);
  for (auto _ : state) {
    fft_execute(plan);
    benchmark::ClobberMemory();
  }
  fft_destroy_plan(plan);
  SetPerTransform(state);
}

void BM_KalvoComplexToReal(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> in = Noise(2 * n, 2);
  std::vector<double> y(n);
  fft_plan plan = fft_plan_dft_c2r_1d(
      n, reinterpret_cast<fft_complex *>(in.data()), y.data(), FFT_ESTIMATE);
  for (auto _ : state) {
    fft_execute(plan);
    benchmark::ClobberMemory();
  }
  fft_destroy_plan(plan);
  SetPerTransform(state);
}

void BM_KalvoComplex(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const int direction = static_cast<int>(state.range(1));
  std::vector<double> in = Noise(2 * n, 3);
  std::vector<double> out(2 * n);
  fft_plan plan = fft_plan_dft_1d(
      n, reinterpret_cast<fft_complex *>(in.data()),
      reinterpret_cast<fft_complex *>(out.data()), direction, FFT_ESTIMATE);
  for (auto _ : state) {
    fft_execute(plan);
    benchmark::ClobberMemory();
  }
  fft_destroy_plan(plan);
  SetPerTransform(state);
}

void BM_KalvoPlanCreation(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> x(n);
  std::vector<double> out(2 * n);
  for (auto _ : state) {
    fft_plan plan = fft_plan_dft_r2c_1d(
        n, x.data(), reinterpret_cast<fft_complex *>(out.data()),
        FFT_ESTIMATE);
    benchmark::DoNotOptimize(plan.trig_table);
    fft_destroy_plan(plan);
  }
  SetPerTransform(state);
}

BENCHMARK(BM_KalvoRealToComplex)->Apply(RealSizes);
BENCHMARK(BM_KalvoComplexToReal)->Apply(RealSizes);
BENCHMARK(BM_KalvoComplex)
    ->ArgsProduct({benchmark::CreateRange(64, 65536, 4),
                   {FFT_FORWARD, FFT_BACKWARD}});
BENCHMARK(BM_KalvoPlanCreation)->Arg(1024)->Arg(65536);

#ifdef KALVO_BENCH_WITH_FFTW

void BM_FftwRealToComplex(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  double *x = fftw_alloc_real(n);
  fftw_complex *out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, x, out, FFTW_ESTIMATE);
  const std::vector<double> noise = Noise(n, 1);
  std::memcpy(x, noise.data(), sizeof(double) * n);
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(x);
  SetPerTransform(state);
}

// FFTW's c2r may use its input as scratch; the transform is timed on
// whatever the input has become, which costs the same.
void BM_FftwComplexToReal(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  fftw_complex *in = fftw_alloc_complex(n / 2 + 1);
  double *y = fftw_alloc_real(n);
  fftw_plan plan = fftw_plan_dft_c2r_1d(n, in, y, FFTW_ESTIMATE);
  const std::vector<double> noise = Noise(n + 2, 2);
  std::memcpy(in, noise.data(), sizeof(double) * (n + 2));
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(y);
  fftw_free(in);
  SetPerTransform(state);
}

void BM_FftwComplex(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  fftw_complex *in = fftw_alloc_complex(n);
  fftw_complex *out = fftw_alloc_complex(n);
  fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  const std::vector<double> noise = Noise(2 * n, 3);
  std::memcpy(in, noise.data(), sizeof(double) * 2 * n);
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  SetPerTransform(state);
}

void BM_FftwPlanCreation(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  double *x = fftw_alloc_real(n);
  fftw_complex *out = fftw_alloc_complex(n / 2 + 1);
  for (auto _ : state) {
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, x, out, FFTW_ESTIMATE);
    benchmark::DoNotOptimize(plan);
    fftw_destroy_plan(plan);
  }
  fftw_free(out);
  fftw_free(x);
  SetPerTransform(state);
}

BENCHMARK(BM_FftwRealToComplex)->Apply(RealSizes);
BENCHMARK(BM_FftwComplexToReal)->Apply(RealSizes);
BENCHMARK(BM_FftwComplex)->RangeMultiplier(4)->Range(64, 65536);
BENCHMARK(BM_FftwPlanCreation)->Arg(1024)->Arg(65536);

#endif  // KALVO_BENCH_WITH_FFTW

}  // namespace

BENCHMARK_MAIN();
