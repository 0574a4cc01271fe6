// SPDX-License-Identifier: BSD-3-Clause
// Aperiodicity estimation: marking of unanalysed frames, the fixed end points
// and piecewise-linear dB shape of analysed rows, the voicing gate, the output
// grid, repeatability, and the response to added noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kalvo/d4c.h"
#include "kalvo/matlabfunctions.h"
#include "support/signals.h"

namespace {

using kalvo_test::Contour;

constexpr double kAperiodic = 0.999999999999;
constexpr double kSentinel = -12345.0;
constexpr double kFramePeriod = 0.005;

struct Analysis {
  std::vector<double> f0;
  std::vector<double> time;
  // Each row holds fft_size / 2 + 2 values; the last one is a sentinel.
  std::vector<std::vector<double>> rows;
};

std::vector<double> FrameTimes(int x_length, int fs) {
  std::vector<double> t;
  for (int i = 0; i * kFramePeriod * fs < x_length; ++i)
    t.push_back(i * kFramePeriod);
  return t;
}

Analysis RunD4C(const std::vector<double> &x, int fs,
                const std::vector<double> &f0,
                const std::vector<double> &time, int fft_size,
                double threshold) {
  Analysis a;
  a.f0 = f0;
  a.time = time;
  a.rows.assign(f0.size(), std::vector<double>(fft_size / 2 + 2, kSentinel));
  std::vector<double *> pointers;
  for (auto &row : a.rows) pointers.push_back(row.data());
  D4COption option;
  InitializeD4COption(&option);
  option.threshold = threshold;
  D4C(x.data(), static_cast<int>(x.size()), fs, time.data(), f0.data(),
      static_cast<int>(f0.size()), fft_size, &option, pointers.data());
  return a;
}

// Frame F0 sampled from a per-sample contour.
std::vector<double> FrameF0(const Contour &c, int fs,
                            const std::vector<double> &time) {
  std::vector<double> f0;
  for (double t : time) f0.push_back(kalvo_test::ContourAt(c, fs, t));
  return f0;
}

bool IsUnanalysed(const std::vector<double> &row, int fft_size) {
  for (int k = 0; k <= fft_size / 2; ++k)
    if (row[k] != kAperiodic) return false;
  return true;
}

double Db(double v) { return 20.0 * std::log10(v); }

bool BitIdentical(const Analysis &a, const Analysis &b) {
  if (a.rows.size() != b.rows.size()) return false;
  for (size_t i = 0; i < a.rows.size(); ++i)
    if (a.rows[i].size() != b.rows[i].size() ||
        std::memcmp(a.rows[i].data(), b.rows[i].data(),
                    a.rows[i].size() * sizeof(double)) != 0)
      return false;
  return true;
}

TEST(D4CConstants, UnvoicedValueHasTheStatedBitPattern) {
  uint64_t bits;
  std::memcpy(&bits, &kAperiodic, sizeof bits);
  EXPECT_EQ(bits, 0x3FEFFFFFFFFFDCD1ULL);
  D4COption option;
  InitializeD4COption(&option);
  EXPECT_EQ(option.threshold, 0.85);
}

// ---------------------------------------------------------------------------
// Row structure on a voiced signal with a silent gap, across sampling rates.

struct RateCase {
  int fs;
  int fft_size;
};

std::ostream &operator<<(std::ostream &os, const RateCase &c) {
  return os << "fs " << c.fs << ", fft_size " << c.fft_size;
}

class D4CRowStructure : public ::testing::TestWithParam<RateCase> {};

TEST_P(D4CRowStructure, UnvoicedRowsMarkedVoicedRowsPiecewiseLinearInDb) {
  const int fs = GetParam().fs;
  const int fft_size = GetParam().fft_size;
  Contour contour = kalvo_test::ConstantContour(150.0, fs, 0.6);
  kalvo_test::Silence(&contour, fs, 0.25, 0.35);
  const std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  const std::vector<double> time =
      FrameTimes(static_cast<int>(x.size()), fs);
  const Analysis a =
      RunD4C(x, fs, FrameF0(contour, fs, time), time, fft_size, 0.85);

  const int bins = fft_size / 2 + 1;
  const double step = static_cast<double>(fs) / fft_size;
  const int bands = static_cast<int>(
      std::fmin(15000.0, 0.5 * fs - 3000.0) / 3000.0);
  int unvoiced = 0;
  int analysed = 0;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    const std::vector<double> &row = a.rows[i];
    ASSERT_EQ(row[bins], kSentinel) << "frame " << i;
    if (a.f0[i] == 0.0) {
      ++unvoiced;
      EXPECT_TRUE(IsUnanalysed(row, fft_size)) << "frame " << i;
      continue;
    }
    if (!kalvo_test::SafelyVoiced(contour, fs, a.time[i], 0.03)) continue;
    ++analysed;
    ASSERT_FALSE(IsUnanalysed(row, fft_size)) << "frame " << i;
    EXPECT_DOUBLE_EQ(row[0], 0.001) << "frame " << i;
    EXPECT_NEAR(Db(row[bins - 1]), -1e-12, 1e-14) << "frame " << i;
    for (int k = 0; k < bins; ++k) {
      ASSERT_GT(row[k], 0.0) << "frame " << i << " bin " << k;
      ASSERT_LE(row[k], 1.0) << "frame " << i << " bin " << k;
    }
    // Straight in dB between consecutive knots 0, 3000, ..., 3000 n, fs / 2.
    for (int k = 1; k + 1 < bins; ++k) {
      const double lo = (k - 1) * step;
      const double hi = (k + 1) * step;
      const int segment = std::min(bands, static_cast<int>(lo / 3000.0));
      const double segment_end =
          segment == bands ? 0.5 * fs : (segment + 1) * 3000.0;
      if (hi > segment_end) continue;
      const double curvature =
          Db(row[k + 1]) - 2.0 * Db(row[k]) + Db(row[k - 1]);
      ASSERT_NEAR(curvature, 0.0, 1e-9) << "frame " << i << " bin " << k;
    }
  }
  EXPECT_GT(unvoiced, 10);
  EXPECT_GT(analysed, 30);
}

INSTANTIATE_TEST_SUITE_P(Rates, D4CRowStructure,
                         ::testing::Values(RateCase{16000, 1024},
                                           RateCase{22050, 1024},
                                           RateCase{44100, 2048},
                                           RateCase{48000, 2048}));

// ---------------------------------------------------------------------------
// The voicing gate: a frame is analysed only if its low-band power share is
// strictly above the threshold.

enum class Source { kVoice, kHighSine };

struct GateCase {
  const char *name;
  Source source;
  int fs;
  double threshold;
  bool analysed;
};

std::ostream &operator<<(std::ostream &os, const GateCase &c) {
  return os << c.name;
}

class D4CVoicingGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(D4CVoicingGate, AnalysesAllOrNoVoicedFrames) {
  const GateCase &c = GetParam();
  const double seconds = 0.3;
  std::vector<double> x =
      c.source == Source::kVoice
          ? kalvo_test::PulseTrain(
                kalvo_test::ConstantContour(150.0, c.fs, seconds), c.fs,
                kalvo_test::DefaultFormants())
          : kalvo_test::Sine(6000.0, c.fs, seconds);
  kalvo_test::AddNoise(&x, 40.0, 3);
  const std::vector<double> time =
      FrameTimes(static_cast<int>(x.size()), c.fs);
  const std::vector<double> f0(time.size(), 150.0);
  const int fft_size = 512;
  const Analysis a = RunD4C(x, c.fs, f0, time, fft_size, c.threshold);
  for (size_t i = 0; i < a.rows.size(); ++i)
    EXPECT_EQ(!IsUnanalysed(a.rows[i], fft_size), c.analysed)
        << c.name << ", frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, D4CVoicingGate,
    ::testing::Values(
        GateCase{"voice, default threshold", Source::kVoice, 16000,
                 0.85, true},
        GateCase{"voice, threshold 1", Source::kVoice, 16000, 1.0,
                 false},
        GateCase{"6 kHz sine, default threshold", Source::kHighSine, 16000,
                 0.85, false},
        GateCase{"6 kHz sine, threshold 0", Source::kHighSine, 16000, 0.0,
                 true},
        // At 8 kHz nothing lies above the Nyquist bin, so the share is
        // exactly 1: above any threshold below 1, never above 1 itself.
        GateCase{"8 kHz rate, threshold just below 1", Source::kVoice,
                 8000, 0.999999, true},
        GateCase{"8 kHz rate, threshold 1", Source::kVoice, 8000, 1.0,
                 false}),
    [](const ::testing::TestParamInfo<GateCase> &info) {
      std::string s = info.param.name;
      for (char &ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

// ---------------------------------------------------------------------------
// Without bands (fs below 12 kHz) an analysed row is the straight dB line
// from -60 dB at 0 Hz to -1e-12 dB at fs / 2.

struct LineCase {
  int fs;
  int fft_size;
};

std::ostream &operator<<(std::ostream &os, const LineCase &c) {
  return os << "fs " << c.fs << ", fft_size " << c.fft_size;
}

class D4CNoBands : public ::testing::TestWithParam<LineCase> {};

TEST_P(D4CNoBands, AnalysedRowIsTheStraightDbLine) {
  const int fs = GetParam().fs;
  const int fft_size = GetParam().fft_size;
  const std::vector<double> x =
      kalvo_test::PulseTrain(kalvo_test::ConstantContour(120.0, fs, 0.3), fs, {});
  const std::vector<double> time =
      FrameTimes(static_cast<int>(x.size()), fs);
  const std::vector<double> f0(time.size(), 120.0);
  const Analysis a = RunD4C(x, fs, f0, time, fft_size, 0.0);
  for (size_t i = 0; i < a.rows.size(); ++i) {
    ASSERT_EQ(a.rows[i][fft_size / 2 + 1], kSentinel);
    for (int k = 0; k <= fft_size / 2; ++k) {
      const double frequency = static_cast<double>(fs) * k / fft_size;
      const double expected_db = -60.0 + 60.0 * frequency / (0.5 * fs);
      ASSERT_NEAR(Db(a.rows[i][k]), expected_db, 1e-9)
          << "frame " << i << " bin " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, D4CNoBands,
                         ::testing::Values(LineCase{4000, 256},
                                           LineCase{8000, 512},
                                           LineCase{11025, 1024}));

// ---------------------------------------------------------------------------
// The output grid is the caller's, independent of the analysis length: at
// 48 kHz (analysis FFT 4096) bin k of a 1024-point row is bin 4k of a
// 4096-point row, bit for bit.

TEST(D4COutputGrid, FollowsTheFftSizeArgument) {
  const int fs = 48000;
  const Contour contour = kalvo_test::ConstantContour(180.0, fs, 0.2);
  const std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  const std::vector<double> time =
      FrameTimes(static_cast<int>(x.size()), fs);
  const std::vector<double> f0 = FrameF0(contour, fs, time);
  const Analysis coarse = RunD4C(x, fs, f0, time, 1024, 0.0);
  const Analysis fine = RunD4C(x, fs, f0, time, 4096, 0.0);
  for (size_t i = 0; i < f0.size(); ++i) {
    ASSERT_EQ(coarse.rows[i][513], kSentinel);
    ASSERT_EQ(fine.rows[i][2049], kSentinel);
    ASSERT_FALSE(IsUnanalysed(coarse.rows[i], 1024));
    for (int k = 0; k <= 512; ++k)
      ASSERT_EQ(coarse.rows[i][k], fine.rows[i][4 * k])
          << "frame " << i << " bin " << k;
  }
}

// ---------------------------------------------------------------------------
// Repeatability.

TEST(D4CRepeatability, IndependentOfEarlierGeneratorUse) {
  const int fs = 16000;
  const Contour contour = kalvo_test::VibratoContour(140.0, 20.0, 5.0, fs, 0.3);
  std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 20.0, 7);
  const std::vector<double> time =
      FrameTimes(static_cast<int>(x.size()), fs);
  const std::vector<double> f0 = FrameF0(contour, fs, time);
  const Analysis first = RunD4C(x, fs, f0, time, 1024, 0.85);
  for (int i = 0; i < 1001; ++i) randn();
  const Analysis second = RunD4C(x, fs, f0, time, 1024, 0.85);
  EXPECT_TRUE(BitIdentical(first, second));
}

// F0 values below the floors are raised to them: 30 Hz and 40 Hz both enter
// the pre-pass as 40 Hz and the analysis as 47 Hz, so the whole result
// (including every generator draw) is the same.
TEST(D4CRepeatability, LowF0IsRaisedToTheFloors) {
  const int fs = 16000;
  const std::vector<double> x =
      kalvo_test::PulseTrain(kalvo_test::ConstantContour(100.0, fs, 0.3), fs, {});
  const std::vector<double> time =
      FrameTimes(static_cast<int>(x.size()), fs);
  const Analysis at30 =
      RunD4C(x, fs, std::vector<double>(time.size(), 30.0), time, 1024, 0.0);
  const Analysis at40 =
      RunD4C(x, fs, std::vector<double>(time.size(), 40.0), time, 1024, 0.0);
  const Analysis at47 =
      RunD4C(x, fs, std::vector<double>(time.size(), 47.0), time, 1024, 0.0);
  EXPECT_FALSE(IsUnanalysed(at30.rows[10], 1024));
  EXPECT_TRUE(BitIdentical(at30, at40));
  // 47 Hz takes a different pre-pass window, hence other draws, but the same
  // analysis up to the 1e-12 dither.
  for (size_t i = 0; i < time.size(); ++i)
    for (int k = 0; k <= 512; ++k)
      ASSERT_NEAR(Db(at47.rows[i][k]), Db(at40.rows[i][k]), 1e-6);
}

TEST(D4CSilence, GivesFiniteRatios) {
  const int fs = 16000;
  const std::vector<double> x(fs / 4, 0.0);
  const std::vector<double> time =
      FrameTimes(static_cast<int>(x.size()), fs);
  const Analysis a =
      RunD4C(x, fs, std::vector<double>(time.size(), 200.0), time, 1024, 0.0);
  for (const auto &row : a.rows)
    for (int k = 0; k <= 512; ++k) {
      ASSERT_TRUE(std::isfinite(row[k]));
      ASSERT_GT(row[k], 0.0);
      ASSERT_LE(row[k], 1.0);
    }
}

// ---------------------------------------------------------------------------
// Aperiodicity grows band by band as white noise is mixed into a flat
// harmonic signal (a 100 Hz unit pulse train, which also leaves the F0
// correction at 0 dB).

TEST(D4CNoiseResponse, BandValuesRiseAsSnrFalls) {
  const int fs = 32000;
  const int fft_size = 2048;  // 3000 Hz is bin 192: rows hold the band values
  const int bands = 4;
  const Contour contour = kalvo_test::ConstantContour(100.0, fs, 0.3);
  const std::vector<double> clean = kalvo_test::PulseTrain(contour, fs, {});
  std::vector<double> time;
  for (int i = 0; i <= 40; ++i) time.push_back(0.05 + i * kFramePeriod);
  const std::vector<double> f0(time.size(), 100.0);

  // Measured means: about -47, -28, -17 and -6 dB in every band.
  const double snrs[] = {40.0, 20.0, 10.0, 0.0};
  std::vector<std::vector<double>> mean_db;
  for (double snr : snrs) {
    std::vector<double> x = clean;
    kalvo_test::AddNoise(&x, snr, 11);
    const Analysis a = RunD4C(x, fs, f0, time, fft_size, 0.0);
    std::vector<double> sums(bands, 0.0);
    for (size_t i = 0; i < time.size(); ++i)
      for (int b = 0; b < bands; ++b)
        sums[b] += Db(a.rows[i][192 * (b + 1)]) / time.size();
    mean_db.push_back(sums);
  }
  for (int b = 0; b < bands; ++b)
    for (size_t j = 1; j < mean_db.size(); ++j)
      EXPECT_GT(mean_db[j][b], mean_db[j - 1][b] + 5.0)
          << "band " << b << " between SNR " << snrs[j - 1] << " and "
          << snrs[j];
}

// Regression pin: band values (dB) of three frames of a fixed noisy voice,
// as computed when this test was written. Any change to the analysis steps
// moves them far beyond the tolerance.
TEST(D4CRegression, BandValuesOfAFixedSignal) {
  const int fs = 32000;
  const int fft_size = 2048;  // band b sits exactly on bin 192 (b + 1)
  const Contour contour =
      kalvo_test::VibratoContour(160.0, 20.0, 5.0, fs, 0.3);
  std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  kalvo_test::AddNoise(&x, 25.0, 21);
  const std::vector<double> time = {0.05, 0.1505, 0.2};
  const std::vector<double> f0 = {180.0, 140.0024673503668, 160.0};
  const double expected[3][4] = {
      {-5.365450550044, -2.745656503050, -2.310955979424, -4.190901441094},
      {-6.247214806001, -2.110557608928, -1.627968721788, -2.168327436638},
      {-2.948842968702, -1.666997486150, -1.869987339749, -4.441746969369}};
  const Analysis a = RunD4C(x, fs, f0, time, fft_size, 0.85);
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b)
      EXPECT_NEAR(Db(a.rows[i][192 * (b + 1)]), expected[i][b], 1e-6)
          << "frame " << i << " band " << b;
}

}  // namespace

namespace {

// A harmonic complex that stops at 4 kHz leaves the spectrum above it empty
// to the last bit; the rows must stay finite and within (0, 1].
TEST(D4CEmptyBands, StrictlyBandLimitedSignalGivesFiniteRows) {
  const int fs = 16000;
  Contour c = kalvo_test::ConstantContour(100.0, fs, 0.5);
  std::vector<double> x = kalvo_test::HarmonicComplex(c, fs);
  std::vector<double> time = FrameTimes(static_cast<int>(x.size()), fs);
  Analysis a = RunD4C(x, fs, FrameF0(c, fs, time), time, 1024, 0.0);
  int analysed = 0;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    if (!IsUnanalysed(a.rows[i], 1024)) ++analysed;
    for (int k = 0; k <= 512; ++k) {
      ASSERT_TRUE(std::isfinite(a.rows[i][k])) << "frame " << i << " bin " << k;
      ASSERT_GT(a.rows[i][k], 0.0);
      ASSERT_LE(a.rows[i][k], 1.0);
    }
  }
  EXPECT_GT(analysed, 50);
}

}  // namespace
