// SPDX-License-Identifier: BSD-3-Clause
// Aperiodicity estimation on 10 s of a voiced signal with a speech-like F0
// contour (vibrato, glide, unvoiced gaps), 5 ms frames, and the parameter
// codec on the same frame count. The "rtf" counter is the real-time factor:
// seconds of computation per second of audio.
#include <benchmark/benchmark.h>

#include <vector>

#include "frontend/parameter_set.h"
#include "kalvo/cheaptrick.h"
#include "kalvo/codec.h"
#include "kalvo/d4c.h"
#include "support/signals.h"

namespace {

// Times D4C and the spectral envelope codec separately, each on 10 s of material prepared before
// its timed loop. MakeAnalysis takes frame times and F0 from the very contour that generated the
// signal, so no F0 estimator runs here. The codec benchmark needs no signal, since its envelope
// comes straight from the formant response. FftSizeFor sets the row width for both, and kSeconds
// serves as signal length and as the audio duration behind "rtf", so the two stay in step.
constexpr double kSeconds = 10.0;
constexpr double kFramePeriod = 0.005;

struct Analysis {
  std::vector<double> x;
  std::vector<double> times;
  std::vector<double> f0;
};

Analysis MakeAnalysis(int fs) {
  kalvo_test::Contour contour =
      kalvo_test::VibratoContour(140.0, 20.0, 5.5, fs, kSeconds);
  const kalvo_test::Contour glide =
      kalvo_test::GlideContour(0.0, 60.0, fs, kSeconds);
  // The gaps are cut after this sum; in the other order the glide would be added to the silenced
  // samples and lift them off zero.
  for (size_t i = 0; i < contour.size(); ++i) contour[i] += glide[i];
  for (double t0 : {1.8, 4.1, 6.5, 8.7})
    kalvo_test::Silence(&contour, fs, t0, t0 + 0.3);

  Analysis a;
  a.x = kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&a.x, 35.0, 1);
  // Repeated addition of 0.005 gathers rounding error, so whether a frame at the very end passes
  // the test is not certain. BM_D4C therefore takes its frame count from f0.size() instead of
  // computing it.
  for (double t = 0.0; t <= kSeconds; t += kFramePeriod) {
    a.times.push_back(t);
    a.f0.push_back(kalvo_test::ContourAt(contour, fs, t));
  }
  return a;
}

using Rows = kalvo_frontend::FrameMatrix;

// The envelope FFT length of a default analysis at this rate.
int FftSizeFor(int fs) {
  CheapTrickOption option;
  InitializeCheapTrickOption(fs, &option);
  return option.fft_size;
}

void SetRealTimeFactor(benchmark::State &state) {
  // The rate is 10 s times the iterations over the elapsed time, and kInvert turns it round: 20
  // iterations in 4 s give 4 / (20 * 10) = 0.02.
  state.counters["rtf"] = benchmark::Counter(
      kSeconds, benchmark::Counter::kIsIterationInvariantRate |
                    benchmark::Counter::kInvert);
}

void BM_D4C(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const int fft_size = FftSizeFor(fs);
  const Analysis a = MakeAnalysis(fs);
  const int f0_length = static_cast<int>(a.f0.size());
  Rows aperiodicity(f0_length, fft_size / 2 + 1);
  D4COption option;
  InitializeD4COption(&option);

  for (auto _ : state) {
    D4C(a.x.data(), static_cast<int>(a.x.size()), fs, a.times.data(),
        a.f0.data(), f0_length, fft_size, &option,
        aperiodicity.Rows());
    benchmark::DoNotOptimize(aperiodicity.Row(f0_length / 2)[1]);
    benchmark::ClobberMemory();
  }
  SetRealTimeFactor(state);
}
BENCHMARK(BM_D4C)
    ->Arg(16000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Coding and decoding 10 s of frames (2001) with 40 dimensions.
void BM_SpectralEnvelopeCodec(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const int fft_size = FftSizeFor(fs);
  const int dims = 40;
  const int f0_length = static_cast<int>(kSeconds / kFramePeriod) + 1;
  Rows spectrogram(f0_length, fft_size / 2 + 1);
  // All frames hold the same envelope. Bin k lies at fs * k / fft_size Hz, so the last bin,
  // fft_size / 2, is the Nyquist frequency.
  for (int i = 0; i < f0_length; ++i)
    for (int k = 0; k <= fft_size / 2; ++k)
      spectrogram.Row(i)[k] = kalvo_test::CascadePowerResponse(
          kalvo_test::DefaultFormants(), fs,
          static_cast<double>(fs) * k / fft_size);
  Rows coded(f0_length, dims);
  Rows decoded(f0_length, fft_size / 2 + 1);

  for (auto _ : state) {
    // The decoder reads the rows coded just before it, so the reported time is the sum of both
    // directions.
    CodeSpectralEnvelope(spectrogram.Rows(), f0_length, fs, fft_size,
                         dims, coded.Rows());
    DecodeSpectralEnvelope(coded.Rows(), f0_length, fs, fft_size,
                           dims, decoded.Rows());
    benchmark::DoNotOptimize(decoded.Row(f0_length / 2)[1]);
    benchmark::ClobberMemory();
  }
  SetRealTimeFactor(state);
}
BENCHMARK(BM_SpectralEnvelopeCodec)
    ->Arg(16000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
