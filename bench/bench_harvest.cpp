// SPDX-License-Identifier: BSD-3-Clause
// Harvest speed on 10 s of a speech-like signal at 16 kHz and 44.1 kHz, and
// where the time goes: the channel stage (working signal, band-pass channels,
// official candidates and overlap), the instantaneous-frequency refinement,
// and the contour stages (removal, fixing, smoothing). The "rtf" counter is
// the real-time factor, processing time divided by audio duration.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "harvest_internal.h"
#include "kalvo/common.h"
#include "kalvo/dio.h"
#include "kalvo/fft.h"
#include "kalvo/harvest.h"
#include "kalvo/helpers.h"
#include "kalvo/matlabfunctions.h"
#include "support/signals.h"

namespace {

namespace hi = kalvo_harvest;

// Times Harvest as a whole through its public function, then its stages one at a time through the
// internal ones. The stage benchmarks share the Analysis struct, and the order is fixed: SetUp
// sizes the buffers, RunChannels fills the candidates and their number, RunRefinement works on
// these and writes scores, and RunContourStages turns both into F0. Each stage benchmark runs the
// earlier stages once, untimed. The floor and ceiling here apply to the stage benchmarks;
// BM_Harvest uses the option defaults.
const double kSeconds = 10.0;
const double kF0Floor = 71.0;
const double kF0Ceil = 800.0;

// Pulses through vowel-like formants with vibrato, a few pauses and a little
// noise.
std::vector<double> SpeechLike(int fs) {
  kalvo_test::Contour contour =
      kalvo_test::VibratoContour(140.0, 25.0, 4.5, fs, kSeconds);
  for (double t = 1.5; t < kSeconds; t += 2.5)
    kalvo_test::Silence(&contour, fs, t, t + 0.3);
  std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 35.0, 3);
  return x;
}

void SetRealTimeFactor(benchmark::State &state) {
  state.counters["rtf"] = benchmark::Counter(
      kSeconds, benchmark::Counter::kIsIterationInvariantRate |
                    benchmark::Counter::kInvert);
}

// The body's quantities and intermediate results, stage by stage.
struct Analysis {
  // The plain numbers have no value until SetUp has run, and number_of_candidates none until
  // RunChannels has. The vectors must keep the sizes SetUp gives them, since the stages receive
  // bare pointers.
  int x_length, decimation_ratio, y_length, fft_size, f0_length;
  int number_of_channels, max_number_of_f0_candidates, number_of_candidates;
  double actual_fs;
  std::vector<double> boundary_f0_list, y, temporal_positions;
  std::unique_ptr<fft_complex[]> y_spectrum;
  hi::Matrix f0_candidates, f0_scores;
};

void SetUp(const std::vector<double> &x, int fs, Analysis *a) {
  a->x_length = static_cast<int>(x.size());
  // Channels are spaced 40 to the octave over a range 10 % wider at either end, 63.9 to 880 Hz.
  // The constant is ln 2, so the quotient is in octaves: 3.78 * 40 = 151.3, cut to 151, plus 1
  // gives 152 channels.
  a->number_of_channels =
      1 + static_cast<int>(std::log(kF0Ceil * 1.1 / (kF0Floor * 0.9)) /
                           0.6931471805599453 * 40.0);
  a->boundary_f0_list.resize(a->number_of_channels);
  // Starting at i + 1 puts the first boundary one step above 63.9 Hz, at about 65.0 Hz, and the
  // last, 3.8 octaves up, at about 890 Hz.
  for (int i = 0; i < a->number_of_channels; ++i)
    a->boundary_f0_list[i] = kF0Floor * 0.9 * std::exp2((i + 1) / 40.0);
  // Brings the working rate near 8 kHz with a whole ratio from 1 to 12: 16000 Hz gives 2 and 8000
  // Hz; 44100 Hz gives 5.51, rounded to 6, and 7350 Hz. The ratio of 1 keeps low rates from
  // dividing by zero.
  a->decimation_ratio = MyMaxInt(MyMinInt(matlab_round(fs / 8000.0), 12), 1);
  a->actual_fs = static_cast<double>(fs) / a->decimation_ratio;
  a->y_length = static_cast<int>(
      std::ceil(static_cast<double>(a->x_length) / a->decimation_ratio));
  // The transform is sized for the signal plus 5 samples and about four periods of the lowest
  // boundary frequency. At 8000 Hz that is 2 * 246 = 492 extra samples, so 80000 samples ask for
  // 80497.
  a->fft_size = GetSuitableFFTSize(
      a->y_length + 5 +
      2 * static_cast<int>(2.0 * a->actual_fs / a->boundary_f0_list[0]));
  // The stages run on a 1 ms frame grid, which is why the positions below are i / 1000 seconds.
  a->f0_length = GetSamplesForHarvest(fs, a->x_length, 1.0);
  a->temporal_positions.resize(a->f0_length);
  for (int i = 0; i < a->f0_length; ++i) a->temporal_positions[i] = i / 1000.0;
  // Columns reserved per frame: 152 channels give round(15.2) * 7 = 105. RunChannels later sets
  // how many of them are in use.
  a->max_number_of_f0_candidates =
      matlab_round(a->number_of_channels / 10.0) * 7;
  // y is as long as the transform, not just y_length, and starts as zeros.
  a->y.assign(a->fft_size, 0.0);
  a->y_spectrum.reset(new fft_complex[a->fft_size]());
  hi::AllocateMatrix(a->f0_length, a->max_number_of_f0_candidates,
                     &a->f0_candidates);
  hi::AllocateMatrix(a->f0_length, a->max_number_of_f0_candidates,
                     &a->f0_scores);
}

void RunChannels(const std::vector<double> &x, Analysis *a) {
  hi::GetWaveformAndSpectrum(x.data(), a->x_length, a->y_length, a->fft_size,
                             a->decimation_ratio, a->y.data(),
                             a->y_spectrum.get());
  // The same factor of 7 as in the reserved width; the later stages read only this many columns,
  // so this must be set before they run.
  a->number_of_candidates =
      7 * hi::HarvestGeneralBodySub(
              a->boundary_f0_list.data(), a->number_of_channels, a->f0_length,
              a->actual_fs, a->y_length, a->temporal_positions.data(),
              a->y_spectrum.get(), a->fft_size, kF0Floor, kF0Ceil,
              a->max_number_of_f0_candidates, a->f0_candidates.rows.data());
}

void RunRefinement(Analysis *a) {
  hi::RefineF0Candidates(
      a->y.data(), a->y_length, a->actual_fs, a->temporal_positions.data(),
      a->f0_length, a->number_of_candidates, kF0Floor, kF0Ceil,
      a->f0_candidates.rows.data(), a->f0_scores.rows.data());
}

void RunContourStages(Analysis *a, double *f0) {
  hi::RemoveUnreliableCandidates(a->f0_length, a->number_of_candidates,
                                 a->f0_candidates.rows.data(),
                                 a->f0_scores.rows.data());
  // Holds the contour between fixing and smoothing. Its allocation is part of the timed stage.
  std::vector<double> best(a->f0_length);
  hi::FixF0Contour(a->f0_candidates.rows.data(), a->f0_scores.rows.data(),
                   a->f0_length, a->number_of_candidates, best.data());
  hi::SmoothF0Contour(best.data(), a->f0_length, f0);
}

void BM_Harvest(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const std::vector<double> x = SpeechLike(fs);
  HarvestOption option;
  InitializeHarvestOption(&option);
  // The frame count follows the option's own frame period, not the 1 ms grid of SetUp, so the
  // outputs match what Harvest is asked for.
  const int n =
      GetSamplesForHarvest(fs, static_cast<int>(x.size()), option.frame_period);
  std::vector<double> temporal_positions(n), f0(n);
  for (auto _ : state) {
    Harvest(x.data(), static_cast<int>(x.size()), fs, &option,
            temporal_positions.data(), f0.data());
    benchmark::DoNotOptimize(f0.data());
  }
  SetRealTimeFactor(state);
}

void BM_HarvestChannels(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const std::vector<double> x = SpeechLike(fs);
  Analysis a;
  SetUp(x, fs, &a);
  for (auto _ : state) {
    RunChannels(x, &a);
    benchmark::DoNotOptimize(a.f0_candidates.storage.data());
  }
  state.counters["candidates"] = a.number_of_candidates;
  SetRealTimeFactor(state);
}

void BM_HarvestRefinement(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const std::vector<double> x = SpeechLike(fs);
  Analysis a;
  SetUp(x, fs, &a);
  RunChannels(x, &a);
  // The refinement writes into the candidate matrix it reads. Without restoring this copy, later
  // iterations would refine values already refined.
  const std::vector<double> official = a.f0_candidates.storage;
  for (auto _ : state) {
    a.f0_candidates.storage = official;  // about 1 % of the stage's time
    RunRefinement(&a);
    benchmark::DoNotOptimize(a.f0_scores.storage.data());
  }
  SetRealTimeFactor(state);
}

void BM_HarvestContourStages(benchmark::State &state) {
  const int fs = static_cast<int>(state.range(0));
  const std::vector<double> x = SpeechLike(fs);
  Analysis a;
  SetUp(x, fs, &a);
  RunChannels(x, &a);
  RunRefinement(&a);
  const std::vector<double> candidates = a.f0_candidates.storage;
  const std::vector<double> scores = a.f0_scores.storage;
  std::vector<double> f0(a.f0_length);
  for (auto _ : state) {
    // Both matrices are handed over writable, so both are restored before each pass. Assigning a
    // vector of equal size reuses its buffer, and pointers into it stay valid; a move or swap
    // would exchange the buffer.
    a.f0_candidates.storage = candidates;
    a.f0_scores.storage = scores;
    RunContourStages(&a, f0.data());
    benchmark::DoNotOptimize(f0.data());
  }
  SetRealTimeFactor(state);
}

BENCHMARK(BM_Harvest)
    ->Arg(16000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HarvestChannels)
    ->Arg(16000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HarvestRefinement)
    ->Arg(16000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HarvestContourStages)
    ->Arg(16000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
