// SPDX-License-Identifier: BSD-3-Clause
// StoneMask refinement: accuracy from perturbed and estimated contours on
// signals of known F0, the acceptance rule, the F0 limits, the signal edges
// and in-place use.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalvo/dio.h"
#include "kalvo/stonemask.h"
#include "support/signals.h"

namespace {

using kalvo_test::Contour;

std::vector<double> Refine(const std::vector<double> &x, int fs,
                           const std::vector<double> &times,
                           const std::vector<double> &f0) {
  std::vector<double> refined(f0.size(), std::nan(""));
  StoneMask(x.data(), static_cast<int>(x.size()), fs, times.data(), f0.data(),
            static_cast<int>(f0.size()), refined.data());
  return refined;
}

std::vector<double> FrameTimes(double seconds, double frame_period = 0.005) {
  std::vector<double> t;
  for (int i = 0; i * frame_period <= seconds; ++i) t.push_back(i * frame_period);
  return t;
}

enum class Source { kSine, kHarmonic, kPulses };

struct RefineCase {
  const char *name;
  Source source;
  int fs;
  double f_start, f_end;
  double snr_db;     // <= 0: no noise
  double tolerance;  // relative, after refinement
};

std::vector<double> MakeSignal(const RefineCase &c, double seconds, Contour *contour) {
  *contour = kalvo_test::GlideContour(c.f_start, c.f_end, c.fs, seconds);
  std::vector<double> x;
  switch (c.source) {
    case Source::kSine:
      x = kalvo_test::Sine(c.f_start, c.fs, seconds);
      break;
    case Source::kHarmonic:
      x = kalvo_test::HarmonicComplex(*contour, c.fs);
      break;
    case Source::kPulses:
      x = kalvo_test::PulseTrain(*contour, c.fs, kalvo_test::DefaultFormants());
      break;
  }
  if (c.snr_db > 0.0) kalvo_test::AddNoise(&x, c.snr_db, 11);
  return x;
}

void PrintTo(const RefineCase &c, std::ostream *os) { *os << c.name; }

class StoneMaskAccuracy : public ::testing::TestWithParam<RefineCase> {};

// An input contour 6 % too high or 8 % too low is pulled to the true F0.
TEST_P(StoneMaskAccuracy, PullsPerturbedContourToTruth) {
  const RefineCase &c = GetParam();
  const double seconds = 0.6;
  Contour contour;
  std::vector<double> x = MakeSignal(c, seconds, &contour);
  std::vector<double> times = FrameTimes(seconds - 0.05);
  for (double factor : {1.06, 0.92}) {
    std::vector<double> f0(times.size());
    for (size_t i = 0; i < times.size(); ++i)
      f0[i] = kalvo_test::ContourAt(contour, c.fs, times[i]) * factor;
    std::vector<double> refined = Refine(x, c.fs, times, f0);
    for (size_t i = 0; i < times.size(); ++i) {
      if (times[i] < 0.05) continue;  // windows reaching before the start
      double truth = kalvo_test::ContourAt(contour, c.fs, times[i]);
      EXPECT_NEAR(refined[i] / truth, 1.0, c.tolerance)
          << "factor " << factor << " t " << times[i];
    }
  }
}

// DIO's contour refined: every voiced frame ends up near the truth.
TEST_P(StoneMaskAccuracy, RefinesDioContour) {
  const RefineCase &c = GetParam();
  const double seconds = 0.6;
  Contour contour;
  std::vector<double> x = MakeSignal(c, seconds, &contour);
  DioOption option;
  InitializeDioOption(&option);
  int n = GetSamplesForDIO(c.fs, static_cast<int>(x.size()), option.frame_period);
  std::vector<double> times(n), f0(n);
  Dio(x.data(), static_cast<int>(x.size()), c.fs, &option, times.data(), f0.data());
  std::vector<double> refined = Refine(x, c.fs, times, f0);
  int voiced = 0;
  for (int i = 0; i < n; ++i) {
    if (f0[i] == 0.0) {
      EXPECT_EQ(refined[i], 0.0);
      continue;
    }
    if (times[i] < 0.05 || times[i] > seconds - 0.05) continue;
    ++voiced;
    double truth = kalvo_test::ContourAt(contour, c.fs, times[i]);
    EXPECT_NEAR(refined[i] / truth, 1.0, c.tolerance) << "t " << times[i];
  }
  EXPECT_GT(voiced, n / 2);
}

// A pure sine has no upper harmonics: the harmonic bins read its leakage,
// which biases the estimate slightly. Pulse trains use whole-sample periods
// at 16 kHz (no placement jitter).
const RefineCase kRefineCases[] = {
    {"Sine200_16k", Source::kSine, 16000, 200.0, 200.0, 0.0, 0.005},
    {"Sine130_44k", Source::kSine, 44100, 130.0, 130.0, 0.0, 0.005},
    {"HarmonicGlide_16k", Source::kHarmonic, 16000, 120.0, 170.0, 0.0, 0.002},
    {"HarmonicGlideNoisy_16k", Source::kHarmonic, 16000, 260.0, 200.0, 20.0, 0.005},
    {"HarmonicNoisy_44k", Source::kHarmonic, 44100, 230.0, 200.0, 20.0, 0.005},
    {"Pulses_16k", Source::kPulses, 16000, 160.0, 160.0, 0.0, 0.002},
    {"PulsesNoisy_16k", Source::kPulses, 16000, 200.0, 200.0, 30.0, 0.005},
    {"Pulses_44k", Source::kPulses, 44100, 110.0, 110.0, 0.0, 0.003},
    {"PulsesGlide_44k", Source::kPulses, 44100, 150.0, 120.0, 0.0, 0.004},
};

INSTANTIATE_TEST_SUITE_P(Signals, StoneMaskAccuracy, ::testing::ValuesIn(kRefineCases),
                         [](const ::testing::TestParamInfo<RefineCase> &info) {
                           return std::string(info.param.name);
                         });

// Outside (40 Hz, fs / 12] the result is 0, inside it never is.
TEST(StoneMaskRules, F0Limits) {
  const int fs = 16000;
  std::vector<double> x = kalvo_test::Sine(200.0, fs, 0.3);
  struct Case {
    double f0;
    bool zero;
  } cases[] = {{0.0, true},         {-100.0, true},
               {40.0, true},        {40.01, false},
               {fs / 12.0, false},  {fs / 12.0 + 1e-9, true},
               {2000.0, true},      {200.0, false}};
  std::vector<double> times, f0;
  for (const Case &c : cases) {
    times.push_back(0.15);
    f0.push_back(c.f0);
  }
  std::vector<double> refined = Refine(x, fs, times, f0);
  for (size_t i = 0; i < f0.size(); ++i) {
    if (cases[i].zero) {
      EXPECT_EQ(refined[i], 0.0) << f0[i];
    } else {
      EXPECT_GT(refined[i], 0.0) << f0[i];
    }
  }
}

// The result is the input or lies within 20 % of it; a true F0 beyond 20 %
// leaves the input exactly, one within 20 % is reached.
TEST(StoneMaskRules, TwentyPercentAcceptance) {
  const int fs = 16000;
  std::vector<double> x = kalvo_test::Sine(200.0, fs, 0.4);
  std::vector<double> times, f0;
  for (double f = 60.0; f < 1300.0; f *= 1.07) {
    times.push_back(0.2);
    f0.push_back(f);
  }
  std::vector<double> refined = Refine(x, fs, times, f0);
  for (size_t i = 0; i < f0.size(); ++i)
    EXPECT_TRUE(refined[i] == f0[i] || std::fabs(refined[i] - f0[i]) <= 0.2 * f0[i])
        << f0[i] << " -> " << refined[i];

  refined = Refine(x, fs, {0.2, 0.2, 0.2, 0.2}, {150.0, 260.0, 175.0, 235.0});
  EXPECT_EQ(refined[0], 150.0);  // 200 is 33 % above
  EXPECT_EQ(refined[1], 260.0);  // 200 is 23 % below
  EXPECT_NEAR(refined[2], 200.0, 2.0);   // from 12.5 % below
  EXPECT_NEAR(refined[3], 200.0, 2.0);   // from 17.5 % above
}

// A silent signal has no power at any harmonic: the first pass gives 0 and
// the input is kept unchanged.
TEST(StoneMaskRules, SilenceKeepsTheInput) {
  const int fs = 44100;
  std::vector<double> x(fs / 4, 0.0);
  std::vector<double> f0 = {100.0, 250.0, 0.0, 3000.0};
  std::vector<double> refined = Refine(x, fs, {0.05, 0.1, 0.1, 0.2}, f0);
  EXPECT_EQ(refined, (std::vector<double>{100.0, 250.0, 0.0, 3000.0}));
}

// Windows reaching past either end read the end samples: frames at and
// beyond the edges, and a one-sample signal, stay finite and in the limits.
TEST(StoneMaskRules, SignalEdges) {
  const int fs = 16000;
  std::vector<double> x = kalvo_test::Sine(150.0, fs, 0.3);
  std::vector<double> times = {0.0, 0.001, 0.299, 0.3, 0.35, -0.01};
  std::vector<double> f0(times.size(), 150.0);
  std::vector<double> refined = Refine(x, fs, times, f0);
  for (double v : refined) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(v, 150.0, 0.2 * 150.0);
  }
  std::vector<double> one = {0.5};
  refined = Refine(one, fs, {0.0, 0.01}, {120.0, 300.0});
  for (double v : refined) EXPECT_TRUE(std::isfinite(v));
}

// Each frame depends only on its own inputs: refinement in place gives the
// same bits as into a separate array.
TEST(StoneMaskRules, InPlaceMatchesSeparateOutput) {
  const int fs = 44100;
  Contour contour = kalvo_test::GlideContour(100.0, 140.0, fs, 0.5);
  std::vector<double> x = kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  std::vector<double> times = FrameTimes(0.5);
  std::vector<double> f0(times.size());
  for (size_t i = 0; i < times.size(); ++i)
    f0[i] = i % 5 == 0 ? 0.0 : kalvo_test::ContourAt(contour, fs, std::fmin(times[i], 0.499)) * 1.03;
  std::vector<double> separate = Refine(x, fs, times, f0);
  std::vector<double> in_place = f0;
  StoneMask(x.data(), static_cast<int>(x.size()), fs, times.data(), in_place.data(),
            static_cast<int>(in_place.size()), in_place.data());
  EXPECT_EQ(in_place, separate);
  EXPECT_EQ(Refine(x, fs, times, f0), separate);  // deterministic
}

}  // namespace
