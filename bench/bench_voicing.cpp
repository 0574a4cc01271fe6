// SPDX-License-Identifier: BSD-3-Clause
// The voicing refinement beside Harvest on the same 10 s signal (vowel-like
// pulses with pauses, noise bursts and a light noise floor) at 16 kHz and
// 44.1 kHz. The refinement is meant to cost at most 15 % of Harvest. The
// "rtf" counter is the real-time factor, processing time over duration.
#include <vector>

#include <benchmark/benchmark.h>

#include "kalvo/harvest.h"
#include "kalvo/voicing.h"
#include "support/signals.h"

namespace {

const double kSeconds = 10.0;

std::vector<double> Signal(int fs) {
  kalvo_test::Contour contour =
      kalvo_test::VibratoContour(160.0, 30.0, 3.5, fs, kSeconds);
  for (double t = 0.8; t < kSeconds; t += 1.6)
    kalvo_test::Silence(&contour, fs, t, t + 0.4);
  std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  // Noise bursts in half of the pauses, like breath or fricatives.
  std::vector<double> burst = kalvo_test::WhiteNoise(x.size(), 0.05, 11);
  for (size_t n = 0; n < x.size(); ++n)
    if (contour[n] == 0.0 && static_cast<int>(n / (1.6 * fs)) % 2 == 0)
      x[n] += burst[n];
  kalvo_test::AddNoise(&x, 30.0, 5);
  return x;
}

struct Contour {
  std::vector<double> t, f0;
};

Contour RunHarvest(const std::vector<double> &x, int fs) {
  HarvestOption option;
  InitializeHarvestOption(&option);
  const int n = GetSamplesForHarvest(fs, static_cast<int>(x.size()),
                                     option.frame_period);
  Contour c{std::vector<double>(n), std::vector<double>(n)};
  Harvest(x.data(), static_cast<int>(x.size()), fs, &option, c.t.data(),
          c.f0.data());
  return c;
}

void SetRealTimeFactor(benchmark::State &state) {
  state.counters["rtf"] = benchmark::Counter(
      kSeconds, benchmark::Counter::kIsIterationInvariantRate |
                    benchmark::Counter::kInvert);
}

void BM_Harvest(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const std::vector<double> x = Signal(fs);
  for (auto _ : state) benchmark::DoNotOptimize(RunHarvest(x, fs));
  SetRealTimeFactor(state);
}

void BM_RefineVoicing(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const std::vector<double> x = Signal(fs);
  const Contour c = RunHarvest(x, fs);
  VoicingOption option;
  InitializeVoicingOption(&option);
  std::vector<double> refined(c.f0.size());
  for (auto _ : state) {
    RefineVoicing(x.data(), static_cast<int>(x.size()), fs, c.t.data(),
                  c.f0.data(), static_cast<int>(c.f0.size()), &option,
                  refined.data());
    benchmark::DoNotOptimize(refined.data());
  }
  SetRealTimeFactor(state);
}

BENCHMARK(BM_Harvest)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineVoicing)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
