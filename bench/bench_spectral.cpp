// SPDX-License-Identifier: BSD-3-Clause
// Spectral envelope estimation on 10 s of a voiced signal with a speech-like
// F0 contour (vibrato, glide between phrases, unvoiced gaps), 5 ms frames.
// The "rtf" counter is the real-time factor: seconds of computation per
// second of audio.
#include <benchmark/benchmark.h>

#include <vector>

#include "frontend/parameter_set.h"
#include "kalvo/cheaptrick.h"
#include "support/signals.h"

namespace {

constexpr double kSeconds = 10.0;
// Seconds, unlike the millisecond frame periods of the neighbouring benchmarks, because it steps
// the frame times that CheapTrick receives.
constexpr double kFramePeriod = 0.005;

struct Analysis {
  std::vector<double> x;
  std::vector<double> times;
  std::vector<double> f0;
};

// The F0 given to CheapTrick is sampled from the same contour that places the pulses, so no F0
// estimator adds its errors to the input.
Analysis MakeAnalysis(int fs) {
  kalvo_test::Contour contour = kalvo_test::VibratoContour(140.0, 20.0, 5.5, fs, kSeconds);
  const kalvo_test::Contour glide = kalvo_test::GlideContour(0.0, 60.0, fs, kSeconds);
  for (size_t i = 0; i < contour.size(); ++i) contour[i] += glide[i];
  // The gaps are cut after the glide is added; in the other order the glide would lift the zeroed
  // samples above 0 and they would count as voiced.
  for (double t0 : {1.8, 4.1, 6.5, 8.7}) kalvo_test::Silence(&contour, fs, t0, t0 + 0.3);

  Analysis a;
  a.x = kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&a.x, 35.0, 1);
  // The step is summed in floating point, so rounding decides whether a frame lands at exactly 10
  // s; the frame count is therefore read from the vectors later.
  for (double t = 0.0; t <= kSeconds; t += kFramePeriod) {
    a.times.push_back(t);
    a.f0.push_back(kalvo_test::ContourAt(contour, fs, t));
  }
  return a;
}

void BM_CheapTrick(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const Analysis a = MakeAnalysis(fs);
  CheapTrickOption option;
  InitializeCheapTrickOption(fs, &option);
  const int f0_length = static_cast<int>(a.f0.size());
  // Needs the option initialised first, since fft_size is set there from fs; each row holds the
  // bins from 0 to fs / 2.
  kalvo_frontend::FrameMatrix spectrogram(f0_length, option.fft_size / 2 + 1);

  for (auto _ : state) {
    CheapTrick(a.x.data(), static_cast<int>(a.x.size()), fs, a.times.data(),
               a.f0.data(), f0_length, &option, spectrogram.Rows());
    benchmark::DoNotOptimize(spectrogram.Row(f0_length / 2)[1]);
    benchmark::ClobberMemory();
  }
  // The inverted rate yields time per second of audio: 50 ms per iteration over 10 s gives 0.005.
  state.counters["rtf"] = benchmark::Counter(
      kSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CheapTrick)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
