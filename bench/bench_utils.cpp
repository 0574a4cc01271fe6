// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the signal utilities and spectral frame helpers.
#include <benchmark/benchmark.h>

#include <vector>

#include "kalvo/common.h"
#include "kalvo/matlabfunctions.h"
#include "support/signals.h"

namespace {

void BM_Decimate(benchmark::State &state) {
  const int fs = 44100;
  const int r = static_cast<int>(state.range(0));
  std::vector<double> x = kalvo_test::WhiteNoise(fs, 0.3, 1);  // 1 s
  // Integer division plus 16 spare samples: r = 11 gives 44100 / 11 = 4009, so y holds 4025
  // values.
  std::vector<double> y(x.size() / r + 16);
  for (auto _ : state) {
    decimate(x.data(), static_cast<int>(x.size()), r, y.data());
    benchmark::DoNotOptimize(y.data());
  }
  // Seconds of audio processed per second of wall time.
  state.counters["realtime_factor"] = benchmark::Counter(
      1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Decimate)->Arg(2)->Arg(5)->Arg(11);

void BM_Interp1(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> x(n), y(n), xi(n), yi(n);
  for (int i = 0; i < n; ++i) {
    x[i] = i;
    // Integer arithmetic throughout; the largest product here, 65535 * 7919 = 518971665, still
    // fits in an int.
    y[i] = (i * 7919) % 101;
    // The query points step by slightly less than one knot and stay inside the table: for n = 1025
    // the last is about 1023.25, below the last knot at 1024.
    xi[i] = i * (n - 1.0) / n + 0.25;
  }
  for (auto _ : state) {
    interp1(x.data(), y.data(), n, xi.data(), n, yi.data());
    benchmark::DoNotOptimize(yi.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Interp1)->Arg(1025)->Arg(65536);

void BM_Randn(benchmark::State &state) {
  // Reseeding once per run, outside the timed loop, starts the draws from the same generator
  // state.
  randn_reseed();
  for (auto _ : state) benchmark::DoNotOptimize(randn());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Randn);

void BM_LinearSmoothing(benchmark::State &state) {
  const int fft_size = static_cast<int>(state.range(0));
  // A one-sided spectrum has fft_size / 2 + 1 bins, 513 for a size of 1024.
  std::vector<double> spectrum(fft_size / 2 + 1, 1.0), out(fft_size / 2 + 1);
  for (auto _ : state) {
    LinearSmoothing(spectrum.data(), 200.0, 48000, fft_size, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LinearSmoothing)->Arg(1024)->Arg(2048);

void BM_MinimumPhaseSpectrum(benchmark::State &state) {
  const int fft_size = static_cast<int>(state.range(0));
  MinimumPhaseAnalysis analysis;
  // Set up once and destroyed after the loop, so neither step counts toward the time per
  // iteration.
  InitializeMinimumPhaseAnalysis(fft_size, &analysis);
  for (auto _ : state) {
    // The refill sits inside the timed loop, so its 513 writes at size 1024 are part of the
    // measured time.
    for (int k = 0; k <= fft_size / 2; ++k)
      analysis.log_spectrum[k] = 0.001 * k;
    GetMinimumPhaseSpectrum(&analysis);
    benchmark::DoNotOptimize(analysis.minimum_phase_spectrum);
  }
  DestroyMinimumPhaseAnalysis(&analysis);
}
BENCHMARK(BM_MinimumPhaseSpectrum)->Arg(1024)->Arg(2048);

}  // namespace
BENCHMARK_MAIN();
