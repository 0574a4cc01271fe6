// SPDX-License-Identifier: BSD-3-Clause
// Spectral envelope estimation: accuracy on source-filter signals with a known
// envelope, level calibration, repeatability and the frame-level edge cases.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kalvo/cheaptrick.h"
#include "kalvo/matlabfunctions.h"
#include "support/signals.h"

namespace {

using kalvo_test::CascadePowerResponse;
using kalvo_test::ConstantContour;
using kalvo_test::PulseTrain;
using kalvo_test::Resonator;
using kalvo_test::WhiteNoise;

// Rows of fft_size / 2 + 1 bins, prefilled with a sentinel.
struct Spectrogram {
  Spectrogram(int frames, int fft_size, double fill = -1.0)
      : data(frames, std::vector<double>(fft_size / 2 + 1, fill)) {
    for (auto &row : data) rows.push_back(row.data());
  }
  std::vector<std::vector<double>> data;
  std::vector<double *> rows;
};

CheapTrickOption DefaultOption(int fs) {
  CheapTrickOption option;
  InitializeCheapTrickOption(fs, &option);
  return option;
}

Spectrogram Analyse(const std::vector<double> &x, int fs,
                    const std::vector<double> &times,
                    const std::vector<double> &f0,
                    const CheapTrickOption &option) {
  Spectrogram s(static_cast<int>(times.size()), option.fft_size);
  CheapTrick(x.data(), static_cast<int>(x.size()), fs, times.data(), f0.data(),
             static_cast<int>(f0.size()), &option, s.rows.data());
  return s;
}

std::vector<double> AnalyseFrame(const std::vector<double> &x, int fs,
                                 double t, double f0,
                                 const CheapTrickOption &option) {
  return Analyse(x, fs, {t}, {f0}, option).data[0];
}

bool BitIdentical(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void ExpectFinitePositive(const std::vector<double> &row) {
  for (size_t k = 0; k < row.size(); ++k)
    ASSERT_TRUE(std::isfinite(row[k]) && row[k] > 0.0) << "bin " << k << ": " << row[k];
}

// ---------------------------------------------------------------------------
// Envelope accuracy. A pulse train has harmonics of equal amplitude, so
// through a resonator cascade its envelope is the cascade's power response up
// to a level. The formants are broad enough for the harmonics to resolve
// them; with narrow ones the error is dominated by how sparsely the harmonics
// sample the peaks, which hides faults in the estimator itself.
//
// Bounds are about 8 % above the measured distances. Each of these faults
// exceeds them in at least one case: smoothing width f0/3, f0/2, 5 f0/6 or
// f0 instead of 2 f0/3 (too narrow shows in the worst frame: the harmonic
// ripple comes back and depends on where the window falls), no compensation
// lifter, q1 of the wrong sign or zero, the sinc lifter at twice or half its
// quefrency scale or missing, no DC correction, no smoothing, no mean
// removal, a two-period window, magnitude instead of power.

std::vector<Resonator> BroadFormants() {
  return {{700.0, 400.0}, {1220.0, 300.0}, {2600.0, 500.0}};
}

// RMS over [100, 5000] Hz of the dB difference between estimate and truth,
// after removing its mean (the unknown level).
double LogSpectralDistance(const std::vector<double> &envelope, int fs,
                           int fft_size) {
  std::vector<double> d;
  for (int k = 0; k <= fft_size / 2; ++k) {
    const double f = static_cast<double>(k) * fs / fft_size;
    if (f < 100.0 || f > 5000.0) continue;
    const double truth = CascadePowerResponse(BroadFormants(), fs, f);
    d.push_back(10.0 * std::log10(envelope[k]) - 10.0 * std::log10(truth));
  }
  double mean = 0.0;
  for (double v : d) mean += v;
  mean /= d.size();
  double ss = 0.0;
  for (double v : d) ss += (v - mean) * (v - mean);
  return std::sqrt(ss / d.size());
}

struct EnvelopeCase {
  int fs;
  double f0;
  double mean_bound_db;   // mean over frames
  double worst_bound_db;  // worst frame
};

class EnvelopeAccuracy : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeAccuracy, FollowsTheFilterResponseAtEveryWindowPhase) {
  const EnvelopeCase c = GetParam();
  const double seconds = 0.5;
  const std::vector<double> x =
      PulseTrain(ConstantContour(c.f0, c.fs, seconds), c.fs, BroadFormants());
  const CheapTrickOption option = DefaultOption(c.fs);

  // A frame step unrelated to the period puts windows at many pulse phases.
  std::vector<double> times, f0;
  for (double t = 0.1; t < seconds - 0.1; t += 0.00137) {
    times.push_back(t);
    f0.push_back(c.f0);
  }
  const Spectrogram s = Analyse(x, c.fs, times, f0, option);

  double mean = 0.0;
  double worst = 0.0;
  for (const auto &row : s.data) {
    const double d = LogSpectralDistance(row, c.fs, option.fft_size);
    mean += d;
    worst = std::fmax(worst, d);
  }
  mean /= s.data.size();
  EXPECT_LT(mean, c.mean_bound_db);
  EXPECT_LT(worst, c.worst_bound_db);
}

// Measured (mean / worst, dB): 0.051/0.052, 0.071/0.076, 0.051/0.053,
// 0.109/0.111.
INSTANTIATE_TEST_SUITE_P(
    BroadCascade, EnvelopeAccuracy,
    ::testing::Values(EnvelopeCase{16000, 100.0, 0.055, 0.057},
                      EnvelopeCase{16000, 120.0, 0.078, 0.082},
                      EnvelopeCase{44100, 100.0, 0.055, 0.057},
                      EnvelopeCase{44100, 150.0, 0.118, 0.120}));

// A single impulse gives a flat power spectrum whose level is the squared
// weight of the window sample that meets it: A^2 w(d)^2 / sum(w^2) for an
// impulse d samples from the window centre, with w the raw raised cosine.
// This pins the frame origin (rounded from t * fs + 0.001), the unit-energy
// window and the scaling of the liftering. Away from 0 Hz the measured
// deviation from flat is below 4e-5 (F0 300 Hz) and 2e-6 (150 Hz); one
// sample of misplacement changes the level by 8e-4 and 2e-4.
struct ImpulseCase {
  double time_in_samples;  // frame time * fs; the impulse is at sample 2000
  int offset;              // impulse distance from the expected window centre
};

class ImpulseLevel : public ::testing::TestWithParam<ImpulseCase> {};

TEST_P(ImpulseLevel, FlatAtTheWindowWeightOfTheImpulse) {
  const ImpulseCase c = GetParam();
  const int fs = 16000;
  const double amplitude = 0.5;
  std::vector<double> x(4000, 0.0);
  x[2000] = amplitude;
  const CheapTrickOption option = DefaultOption(fs);
  for (double f0 : {150.0, 300.0}) {
    const int h = matlab_round(1.5 * fs / f0);
    auto raw = [&](int n) {
      return 0.5 * std::cos(kalvo_test::kTwoPi * n * f0 / (3.0 * fs)) + 0.5;
    };
    double energy = 0.0;
    for (int n = -h; n <= h; ++n) energy += raw(n) * raw(n);
    const double level = amplitude * amplitude * raw(c.offset) * raw(c.offset) / energy;

    const std::vector<double> row =
        AnalyseFrame(x, fs, c.time_in_samples / fs, f0, option);
    for (int k = 0; k <= option.fft_size / 2; ++k) {
      const double f = static_cast<double>(k) * fs / option.fft_size;
      if (f < 1000.0 || f > 7000.0) continue;
      ASSERT_NEAR(row[k] / level, 1.0, 1e-4) << "F0 " << f0 << ", " << f << " Hz";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FrameOrigins, ImpulseLevel,
                         ::testing::Values(ImpulseCase{2000.0, 0},
                                           ImpulseCase{1999.6, 0},
                                           ImpulseCase{2000.4985, 0},
                                           ImpulseCase{2000.4995, 1},
                                           ImpulseCase{2003.0, 3}));

// ---------------------------------------------------------------------------
// Repeatability and the generator.

TEST(CheapTrickRepeatability, IdenticalCallsAreBitIdenticalWhateverWasDrawnBetween) {
  const int fs = 16000;
  const std::vector<double> x =
      PulseTrain(kalvo_test::VibratoContour(180.0, 20.0, 5.0, fs, 0.3), fs,
                 kalvo_test::DefaultFormants());
  const CheapTrickOption option = DefaultOption(fs);
  const std::vector<double> times = {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3};
  const std::vector<double> f0 = {0.0, 170.0, 185.0, 195.0, 0.0, 160.0, 175.0};

  const Spectrogram first = Analyse(x, fs, times, f0, option);
  for (int i = 0; i < 1234; ++i) randn();
  const Spectrogram second = Analyse(x, fs, times, f0, option);
  for (size_t i = 0; i < times.size(); ++i)
    EXPECT_TRUE(BitIdentical(first.data[i], second.data[i])) << "frame " << i;
}

// Per frame, 2h + 1 window draws and fft_size / 2 + 1 floor-noise draws, after
// a reseed: the generator is left exactly that many draws past its seed.
TEST(CheapTrickRepeatability, LeavesTheGeneratorPastItsSeedByTheDrawsOfEveryFrame) {
  const int fs = 16000;
  const std::vector<double> x = WhiteNoise(fs / 4, 0.1, 3);
  const CheapTrickOption option = DefaultOption(fs);
  const std::vector<double> times = {0.05, 0.1, 0.15};
  const std::vector<double> f0 = {0.0, 120.0, 233.0};

  int draws = 0;
  for (double f : f0) {
    const double analysis_f0 = f > 0.0 ? f : 500.0;
    draws += 2 * matlab_round(fs * 1.5 / analysis_f0) + 1 + option.fft_size / 2 + 1;
  }
  randn();  // disturb the generator first: CheapTrick must reseed
  Analyse(x, fs, times, f0, option);
  const double after_call = randn();

  randn_reseed();
  for (int i = 0; i < draws; ++i) randn();
  EXPECT_EQ(after_call, randn());
}

TEST(CheapTrickRepeatability, SilenceGivesFinitePositiveValuesInEveryBin) {
  for (int fs : {8000, 16000, 44100}) {
    const std::vector<double> x(fs / 4, 0.0);
    const CheapTrickOption option = DefaultOption(fs);
    const Spectrogram s = Analyse(x, fs, {0.0, 0.1, 0.2}, {0.0, 150.0, 400.0}, option);
    for (const auto &row : s.data) ExpectFinitePositive(row);
  }
}

// ---------------------------------------------------------------------------
// Which F0 a frame is analysed at. Rows are compared bit for bit with the
// same frame analysed at 500 Hz: single-frame calls draw the same numbers.

struct AnalysisF0Case {
  const char *name;
  int fft_size;   // at fs 16000
  double f0;      // < 0: the effective floor for fft_size, plus f0 ulps
  bool at_500_hz;
};

class AnalysisF0 : public ::testing::TestWithParam<AnalysisF0Case> {};

TEST_P(AnalysisF0, FramesAtOrBelowTheEffectiveFloorAreAnalysedAt500Hz) {
  const AnalysisF0Case c = GetParam();
  const int fs = 16000;
  const std::vector<double> x =
      PulseTrain(ConstantContour(120.0, fs, 0.4), fs, kalvo_test::DefaultFormants());
  CheapTrickOption option = DefaultOption(fs);
  option.fft_size = c.fft_size;

  double f0 = c.f0;
  if (f0 < 0.0) {
    f0 = GetF0FloorForCheapTrick(fs, c.fft_size);
    for (int i = 0; i < -static_cast<int>(c.f0) - 1; ++i) f0 = std::nextafter(f0, 1e9);
  }
  const std::vector<double> row = AnalyseFrame(x, fs, 0.2, f0, option);
  const std::vector<double> row_500 = AnalyseFrame(x, fs, 0.2, 500.0, option);
  ExpectFinitePositive(row);
  EXPECT_EQ(BitIdentical(row, row_500), c.at_500_hz) << c.name << ", F0 " << f0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnalysisF0,
    ::testing::Values(
        AnalysisF0Case{"unvoiced", 1024, 0.0, true},
        AnalysisF0Case{"exactly at the floor", 1024, -1.0, true},
        AnalysisF0Case{"one ulp above the floor", 1024, -2.0, false},
        AnalysisF0Case{"below the default floor", 1024, 40.0, true},
        AnalysisF0Case{"below f0_floor but above a raised size's floor", 2048, 40.0, false},
        AnalysisF0Case{"ordinary voiced frame", 1024, 130.0, false}),
    [](const ::testing::TestParamInfo<AnalysisF0Case> &info) {
      std::string name = info.param.name;
      for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A frame centred outside the signal reads its first or last sample
// throughout: it equals a frame of a constant signal of that value.
TEST(CheapTrickEdges, FramesOutsideTheSignalRepeatTheEndSamples) {
  const int fs = 16000;
  const std::vector<double> x = WhiteNoise(fs / 4, 0.2, 11);
  const CheapTrickOption option = DefaultOption(fs);
  struct {
    double time;
    double end_value;
  } cases[] = {{-1.0, x.front()}, {-0.012, x.front()}, {5.0, x.back()},
               {0.27, x.back()}};
  for (const auto &c : cases) {
    for (double f0 : {0.0, 140.0}) {
      const std::vector<double> constant(fs / 4, c.end_value);
      EXPECT_TRUE(BitIdentical(AnalyseFrame(x, fs, c.time, f0, option),
                               AnalyseFrame(constant, fs, 0.1, f0, option)))
          << "time " << c.time << ", F0 " << f0;
    }
  }
}

// Calls outside the limits write no row; calls just inside them write every
// row.
TEST(CheapTrickEdges, CallsOutsideTheLimitsLeaveTheRowsUntouched) {
  struct {
    const char *what;
    int fs;
    int fft_size;
    int x_length;
    std::vector<double> f0;
    bool accepted;
  } cases[] = {
      {"empty signal", 16000, 1024, 0, {0.0, 100.0}, false},
      {"unvoiced window longer than fft_size", 16000, 64, 4000, {0.0}, false},
      {"fft_size not a power of two", 16000, 1000, 4000, {0.0, 100.0}, false},
      {"F0 beyond the spectrum, after a valid frame", 16000, 1024, 4000,
       {100.0, 0.8 * 16000}, false},
      {"fft_size 128: every frame analysed at 500 Hz", 16000, 128, 4000, {0.0, 300.0}, true},
      {"F0 just below Nyquist at 8 kHz", 8000, 512, 2000, {3999.0, 0.0}, true},
      {"one-sample signal", 16000, 1024, 1, {0.0, 100.0}, true},
  };
  for (const auto &c : cases) {
    const std::vector<double> x = WhiteNoise(4000, 0.1, 5);
    CheapTrickOption option = DefaultOption(c.fs);
    option.fft_size = c.fft_size;
    const std::vector<double> times(c.f0.size(), 0.1);
    Spectrogram s(static_cast<int>(c.f0.size()), c.fft_size);
    CheapTrick(x.data(), c.x_length, c.fs, times.data(), c.f0.data(),
               static_cast<int>(c.f0.size()), &option, s.rows.data());
    for (const auto &row : s.data) {
      if (c.accepted) {
        ExpectFinitePositive(row);
      } else {
        for (double v : row) ASSERT_EQ(v, -1.0) << c.what;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Sizing rules and defaults.

TEST(CheapTrickSizing, FFTSizeIsThePowerOfTwoAboveThreeFloorPeriods) {
  const struct {
    int fs;
    int fft_size;
  } cases[] = {{8000, 512},   {16000, 1024}, {22050, 1024}, {24000, 1024},
               {44100, 2048}, {48000, 2048}, {96000, 4096}};
  for (const auto &c : cases) {
    CheapTrickOption option;
    option.f0_floor = 71.0;
    EXPECT_EQ(GetFFTSizeForCheapTrick(c.fs, &option), c.fft_size) << c.fs;
    EXPECT_EQ(DefaultOption(c.fs).fft_size, c.fft_size) << c.fs;
  }
  // 3 * 16000 / 500 + 1 = 97 -> 128; 3 * 16000 / 40 + 1 = 1201 -> 2048.
  CheapTrickOption option;
  option.f0_floor = 500.0;
  EXPECT_EQ(GetFFTSizeForCheapTrick(16000, &option), 128);
  option.f0_floor = 40.0;
  EXPECT_EQ(GetFFTSizeForCheapTrick(16000, &option), 2048);
}

TEST(CheapTrickSizing, F0FloorAndDefaults) {
  EXPECT_NEAR(GetF0FloorForCheapTrick(48000, 2048), 70.42, 0.005);
  EXPECT_NEAR(GetF0FloorForCheapTrick(16000, 1024), 47.01, 0.005);

  const CheapTrickOption option = DefaultOption(44100);
  EXPECT_EQ(option.q1, -0.15);
  EXPECT_EQ(option.f0_floor, 71.0);
  EXPECT_EQ(option.fft_size, 2048);
}

}  // namespace
