// SPDX-License-Identifier: BSD-3-Clause
// F0 estimation speed: DIO (default speed 1) and StoneMask on 10 s of a
// speech-like signal. The "rtf" counter is the real-time factor, processing
// time divided by audio duration.
#include <vector>

#include <benchmark/benchmark.h>

#include "kalvo/dio.h"
#include "kalvo/stonemask.h"
#include "support/signals.h"

namespace {

// Measures the two steps of an F0 estimate apart: BM_Dio times the raw contour, BM_StoneMask only
// its refinement. Both build their input with SpeechLike before the loop, and RunDio supplies the
// positions and F0 that StoneMask starts from.
const double kSeconds = 10.0;

// Pulses through vowel-like formants with vibrato, a few pauses and a little
// noise.
std::vector<double> SpeechLike(int fs) {
  kalvo_test::Contour contour =
      kalvo_test::VibratoContour(140.0, 25.0, 4.5, fs, kSeconds);
  // For 10 s this puts pauses at 1.5, 4.0, 6.5 and 9.0 s.
  for (double t = 1.5; t < kSeconds; t += 2.5)
    kalvo_test::Silence(&contour, fs, t, t + 0.3);
  std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 35.0, 3);
  return x;
}

// Frame times and F0 values, index by index; not the kalvo_test::Contour that SpeechLike fills per
// sample.
struct Contour {
  std::vector<double> temporal_positions;
  std::vector<double> f0;
};

Contour RunDio(const std::vector<double> &x, int fs) {
  DioOption option;
  InitializeDioOption(&option);
  // Dio gets bare pointers and no capacity, so both vectors are sized by the library's own frame
  // count for this frame period. Option setup and allocation fall inside BM_Dio's timing.
  int n = GetSamplesForDIO(fs, static_cast<int>(x.size()), option.frame_period);
  Contour c{std::vector<double>(n), std::vector<double>(n)};
  Dio(x.data(), static_cast<int>(x.size()), fs, &option,
      c.temporal_positions.data(), c.f0.data());
  return c;
}

void SetRealTimeFactor(benchmark::State &state) {
  state.counters["rtf"] = benchmark::Counter(
      kSeconds, benchmark::Counter::kIsIterationInvariantRate |
                    benchmark::Counter::kInvert);
}

void BM_Dio(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  std::vector<double> x = SpeechLike(fs);
  for (auto _ : state) {
    Contour c = RunDio(x, fs);
    benchmark::DoNotOptimize(c.f0.data());
  }
  SetRealTimeFactor(state);
}

void BM_StoneMask(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  std::vector<double> x = SpeechLike(fs);
  Contour c = RunDio(x, fs);
  // A separate output leaves c.f0 unrefined, so that each iteration starts from the same contour.
  std::vector<double> refined(c.f0.size());
  for (auto _ : state) {
    StoneMask(x.data(), static_cast<int>(x.size()), fs,
              c.temporal_positions.data(), c.f0.data(),
              static_cast<int>(c.f0.size()), refined.data());
    benchmark::DoNotOptimize(refined.data());
  }
  SetRealTimeFactor(state);
}

BENCHMARK(BM_Dio)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoneMask)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
