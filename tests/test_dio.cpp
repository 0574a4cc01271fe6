// SPDX-License-Identifier: BSD-3-Clause
// DIO F0 estimator: frame grid, accuracy on signals of known F0, voicing,
// option handling, degenerate inputs, and the file-local rules (event series,
// band list, best-band choice, contour fixing) checked on hand-built data.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dio_internal.h"
#include "kalvo/common.h"
#include "kalvo/dio.h"
#include "kalvo/fft.h"
#include "kalvo/helpers.h"
#include "kalvo/matlabfunctions.h"
#include "support/signals.h"
#include "kalvo/parallel.h"
#include "zerocrossings.h"

namespace {

using kalvo_test::Contour;

struct Estimate {
  std::vector<double> temporal_positions;
  std::vector<double> f0;
};

Estimate RunDio(const std::vector<double> &x, int fs, const DioOption &option) {
  int f0_length = GetSamplesForDIO(fs, static_cast<int>(x.size()),
                                   option.frame_period);
  // NaN fill: every frame must be written.
  Estimate e{std::vector<double>(f0_length, std::nan("")),
             std::vector<double>(f0_length, std::nan(""))};
  Dio(x.data(), static_cast<int>(x.size()), fs, &option,
      e.temporal_positions.data(), e.f0.data());
  return e;
}

Estimate RunDio(const std::vector<double> &x, int fs) {
  DioOption option;
  InitializeDioOption(&option);
  return RunDio(x, fs, option);
}

void ExpectFrameGrid(const Estimate &e, double frame_period) {
  for (size_t i = 0; i < e.temporal_positions.size(); ++i)
    EXPECT_NEAR(e.temporal_positions[i], i * frame_period / 1000.0, 1e-12) << i;
}

// ---------------------------------------------------------------- interface

TEST(DioInterface, DefaultOptions) {
  DioOption option;
  InitializeDioOption(&option);
  EXPECT_EQ(option.f0_floor, 71.0);
  EXPECT_EQ(option.f0_ceil, 800.0);
  EXPECT_EQ(option.channels_in_octave, 2.0);
  EXPECT_EQ(option.frame_period, 5.0);
  EXPECT_EQ(option.speed, 1);
  EXPECT_EQ(option.allowed_range, 0.1);
}

TEST(DioInterface, FrameCount) {
  struct Case {
    int fs, x_length;
    double frame_period;
    int expected;
  };
  const Case cases[] = {
      {16000, 16000, 5.0, 201}, {16000, 0, 5.0, 1},
      {16000, 16079, 5.0, 201},  // 200.9875 truncates
      {16000, 16080, 5.0, 202},  {44100, 44100, 5.0, 201},
      {22050, 1000, 1.0, 46},    {48000, 48000, 2.5, 401},
  };
  for (const Case &c : cases)
    EXPECT_EQ(GetSamplesForDIO(c.fs, c.x_length, c.frame_period), c.expected)
        << c.fs << " " << c.x_length << " " << c.frame_period;
}

// ----------------------------------------------------------------- accuracy

enum class Source { kSine, kHarmonic, kPulses };

struct AccuracyCase {
  const char *name;
  Source source;
  int fs;
  double f_start, f_end;  // linear glide (equal for a steady tone)
  double snr_db;          // <= 0: no noise
  int speed;
};

std::vector<double> MakeSignal(const AccuracyCase &c, double seconds,
                               Contour *contour) {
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
  if (c.snr_db > 0.0) kalvo_test::AddNoise(&x, c.snr_db, 7);
  return x;
}

void PrintTo(const AccuracyCase &c, std::ostream *os) { *os << c.name; }

class DioAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

// Frames 0.1 s away from both ends are voiced and within 3 % of the true F0.
TEST_P(DioAccuracy, TracksKnownF0) {
  const AccuracyCase &c = GetParam();
  const double seconds = 0.8;
  Contour contour;
  std::vector<double> x = MakeSignal(c, seconds, &contour);
  DioOption option;
  InitializeDioOption(&option);
  option.speed = c.speed;
  Estimate e = RunDio(x, c.fs, option);

  ExpectFrameGrid(e, option.frame_period);
  EXPECT_EQ(e.f0[0], 0.0);
  int interior = 0, voiced = 0;
  for (size_t i = 0; i < e.f0.size(); ++i) {
    double t = e.temporal_positions[i];
    ASSERT_FALSE(std::isnan(e.f0[i])) << i;
    if (e.f0[i] != 0.0) {
      // Wherever a frame is voiced it is roughly right, even at the ends.
      double truth = kalvo_test::ContourAt(contour, c.fs, std::fmin(t, seconds - 0.001));
      EXPECT_NEAR(e.f0[i] / truth, 1.0, 0.15) << "frame " << i;
    }
    if (t < 0.1 || t > seconds - 0.1) continue;
    ++interior;
    if (e.f0[i] == 0.0) continue;
    ++voiced;
    double truth = kalvo_test::ContourAt(contour, c.fs, t);
    EXPECT_NEAR(e.f0[i] / truth, 1.0, 0.03) << "frame " << i;
  }
  EXPECT_GE(voiced, interior * 95 / 100) << voiced << " of " << interior;
}

const AccuracyCase kAccuracyCases[] = {
    {"Sine200_16k", Source::kSine, 16000, 200.0, 200.0, 0.0, 1},
    {"Sine110_44k", Source::kSine, 44100, 110.0, 110.0, 0.0, 1},
    {"HarmonicGlide_16k", Source::kHarmonic, 16000, 120.0, 180.0, 0.0, 1},
    {"HarmonicGlideNoisy_16k", Source::kHarmonic, 16000, 250.0, 190.0, 20.0, 1},
    {"HarmonicHigh_44k", Source::kHarmonic, 44100, 420.0, 460.0, 0.0, 1},
    {"Pulses_16k", Source::kPulses, 16000, 140.0, 140.0, 0.0, 1},
    {"PulsesGlide_44k", Source::kPulses, 44100, 100.0, 130.0, 0.0, 1},
    {"PulsesNoisy_44k", Source::kPulses, 44100, 160.0, 160.0, 30.0, 1},
    {"PulsesNoisy_16k", Source::kPulses, 16000, 210.0, 170.0, 30.0, 1},
    {"PulsesSpeed4_44k", Source::kPulses, 44100, 180.0, 150.0, 0.0, 4},
    {"HarmonicSpeed2_16k", Source::kHarmonic, 16000, 90.0, 90.0, 0.0, 2},
};

INSTANTIATE_TEST_SUITE_P(Signals, DioAccuracy, ::testing::ValuesIn(kAccuracyCases),
                         [](const ::testing::TestParamInfo<AccuracyCase> &info) {
                           return std::string(info.param.name);
                         });

// --------------------------------------------------------- voicing, options

TEST(DioVoicing, SilenceIsUnvoiced) {
  for (int fs : {16000, 44100}) {
    Estimate e = RunDio(std::vector<double>(fs / 2, 0.0), fs);
    ExpectFrameGrid(e, 5.0);
    for (double v : e.f0) EXPECT_EQ(v, 0.0);
  }
}

// A silent gap inside a voiced signal is unvoiced; both sides are voiced.
TEST(DioVoicing, SilentGapSplitsTheContour) {
  const int fs = 16000;
  Contour contour = kalvo_test::ConstantContour(150.0, fs, 1.2);
  kalvo_test::Silence(&contour, fs, 0.45, 0.75);
  Estimate e = RunDio(kalvo_test::HarmonicComplex(contour, fs), fs);
  for (size_t i = 0; i < e.f0.size(); ++i) {
    double t = e.temporal_positions[i];
    if (kalvo_test::SafelyUnvoiced(contour, fs, t, 0.03)) {
      EXPECT_EQ(e.f0[i], 0.0) << t;
    }
    if (kalvo_test::SafelyVoiced(contour, fs, t, 0.1) && t > 0.1 && t < 1.1) {
      EXPECT_NEAR(e.f0[i], 150.0, 6.0) << t;
    }
  }
}

// Candidates outside [f0_floor, f0_ceil] are rejected; raising the ceiling
// admits them.
TEST(DioOptions, SearchRangeLimitsTheResult) {
  const int fs = 16000;
  std::vector<double> x = kalvo_test::Sine(850.0, fs, 0.5);
  DioOption option;
  InitializeDioOption(&option);
  Estimate e = RunDio(x, fs, option);
  for (double v : e.f0) EXPECT_EQ(v, 0.0);

  option.f0_ceil = 1000.0;
  e = RunDio(x, fs, option);
  int voiced = 0;
  for (size_t i = 0; i < e.f0.size(); ++i) {
    if (e.f0[i] == 0.0) continue;
    ++voiced;
    EXPECT_NEAR(e.f0[i], 850.0, 850.0 * 0.03) << i;
  }
  EXPECT_GT(voiced, static_cast<int>(e.f0.size()) / 2);

  std::vector<double> low = kalvo_test::Sine(120.0, fs, 0.5);
  option.f0_floor = 150.0;
  e = RunDio(low, fs, option);
  for (double v : e.f0) EXPECT_EQ(v, 0.0);
}

// speed is clamped to 1..12, and the result is reproducible bit for bit.
TEST(DioOptions, SpeedIsClamped) {
  const int fs = 44100;
  Contour contour = kalvo_test::GlideContour(130.0, 170.0, fs, 0.5);
  std::vector<double> x =
      kalvo_test::PulseTrain(contour, fs, kalvo_test::DefaultFormants());
  auto run = [&](int speed) {
    DioOption option;
    InitializeDioOption(&option);
    option.speed = speed;
    return RunDio(x, fs, option).f0;
  };
  std::vector<double> speed1 = run(1), speed12 = run(12);
  EXPECT_EQ(run(1), speed1);
  EXPECT_EQ(run(0), speed1);
  EXPECT_EQ(run(-3), speed1);
  EXPECT_EQ(run(20), speed12);
  EXPECT_NE(run(11), speed12);
  EXPECT_NE(speed1, speed12);
}

// ------------------------------------------------------- degenerate inputs

struct DegenerateCase {
  const char *name;
  int x_length;
  int fs;
  int speed;
  double f0_floor, f0_ceil;
};

void PrintTo(const DegenerateCase &c, std::ostream *os) { *os << c.name; }

class DioDegenerate : public ::testing::TestWithParam<DegenerateCase> {};

// Too short, too short to decimate, or no band: all frames written, all 0.
TEST_P(DioDegenerate, GivesAnUnvoicedContour) {
  const DegenerateCase &c = GetParam();
  std::vector<double> x = kalvo_test::Sine(200.0, c.fs, 1.0);
  x.resize(c.x_length);
  DioOption option;
  InitializeDioOption(&option);
  option.speed = c.speed;
  option.f0_floor = c.f0_floor;
  option.f0_ceil = c.f0_ceil;
  Estimate e = RunDio(x, c.fs, option);
  ExpectFrameGrid(e, option.frame_period);
  for (double v : e.f0) EXPECT_EQ(v, 0.0);
}

const DegenerateCase kDegenerateCases[] = {
    {"Empty", 0, 16000, 1, 71.0, 800.0},
    {"OneSample", 1, 16000, 1, 71.0, 800.0},
    {"NineSamplesDecimated", 9, 16000, 2, 71.0, 800.0},
    {"FiveSamplesDecimated", 5, 44100, 12, 71.0, 800.0},
    {"Under35ms", 16000 * 34 / 1000, 16000, 1, 71.0, 800.0},
    {"Under35msDecimated", 44100 * 30 / 1000, 44100, 3, 71.0, 800.0},
    {"CeilBelowFloor", 8000, 16000, 1, 300.0, 100.0},
    {"OneBandAcceptingNothing", 8000, 16000, 1, 200.0, 199.9},
};

INSTANTIATE_TEST_SUITE_P(Inputs, DioDegenerate, ::testing::ValuesIn(kDegenerateCases),
                         [](const ::testing::TestParamInfo<DegenerateCase> &info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------- event series (shared)

// Alternating +1/-1: every crossing is interpolated half-way, and its position
// is based on the later sample, i.e. half a sample after it.
TEST(DioEvents, AlternatingSeriesByHand) {
  const double rate = 1000.0;
  std::vector<double> s = {1, -1, 1, -1, 1, -1, 1, -1};
  ZeroCrossings zc = {};
  GetFourZeroCrossingIntervals(s.data(), 8, rate, &zc);
  // Negative-going at 1, 3, 5, 7 -> positions 1.5, 3.5, 5.5, 7.5.
  ASSERT_EQ(zc.number_of_negatives, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(zc.negative_intervals[k], rate / 2.0);
    EXPECT_DOUBLE_EQ(zc.negative_interval_locations[k], (2.5 + 2.0 * k) / rate);
  }
  // Positive-going at 2, 4, 6 -> positions 2.5, 4.5, 6.5.
  ASSERT_EQ(zc.number_of_positives, 2);
  EXPECT_DOUBLE_EQ(zc.positive_interval_locations[0], 3.5 / rate);
  EXPECT_DOUBLE_EQ(zc.positive_interval_locations[1], 5.5 / rate);
  // Forward differences -2, 2, -2, ... (7 values): interior peaks at 2, 4, 6
  // -> positions 2.5, 4.5, 6.5; dips at 1, 3, 5 -> 1.5, 3.5, 5.5.
  ASSERT_EQ(zc.number_of_peaks, 2);
  EXPECT_DOUBLE_EQ(zc.peak_interval_locations[0], 3.5 / rate);
  ASSERT_EQ(zc.number_of_dips, 2);
  EXPECT_DOUBLE_EQ(zc.dip_interval_locations[0], 2.5 / rate);
  EXPECT_DOUBLE_EQ(zc.dip_intervals[1], rate / 2.0);
  DestroyZeroCrossings(&zc);
  EXPECT_EQ(zc.negative_intervals, nullptr);
  EXPECT_EQ(zc.dip_interval_locations, nullptr);
}

// A sampled cosine of non-integer period: all four series measure its
// frequency, and consecutive event kinds are a quarter period apart.
TEST(DioEvents, CosineGivesItsFrequency) {
  const double rate = 8000.0, f = 173.0, phase = 0.3;
  const int n = 800;
  std::vector<double> s(n);
  for (int i = 0; i < n; ++i) s[i] = std::cos(kalvo_test::kTwoPi * f * i / rate + phase);
  ZeroCrossings zc = {};
  GetFourZeroCrossingIntervals(s.data(), n, rate, &zc);
  const int expected_events = static_cast<int>(n * f / rate);  // 17 periods
  for (int count : {zc.number_of_negatives, zc.number_of_positives,
                    zc.number_of_peaks, zc.number_of_dips})
    EXPECT_NEAR(count, expected_events - 1, 1);
  struct Series {
    const double *intervals;
    int count;
    double tolerance;  // linear interpolation of a cosine (crossings) is
                       // much finer than that of its difference (extrema)
  } series[] = {{zc.negative_intervals, zc.number_of_negatives, 5e-3},
                {zc.positive_intervals, zc.number_of_positives, 5e-3},
                {zc.peak_intervals, zc.number_of_peaks, 0.5},
                {zc.dip_intervals, zc.number_of_dips, 0.5}};
  for (const Series &ser : series)
    for (int k = 0; k < ser.count; ++k) EXPECT_NEAR(ser.intervals[k], f, ser.tolerance);
  // Crossing of cos(w i + phase) downwards at w i + phase = pi/2 (+ 2 pi k);
  // the reported location is one sample later.
  double first_crossing = (kalvo_test::kTwoPi / 4 - phase) / (kalvo_test::kTwoPi * f / rate);
  double period = rate / f;
  EXPECT_NEAR(zc.negative_interval_locations[0] * rate,
              first_crossing + 1.0 + period / 2.0, 1e-3);
  DestroyZeroCrossings(&zc);
}

// Scanned in pieces on a pool, the series and the rewritten buffer are the
// single scan's bits. White noise has events every few samples, so pieces
// start next to, and at, events of every kind; the lengths give pieces of
// unequal sizes.
TEST(DioEvents, PiecesOnAPoolGiveTheSingleScan) {
  for (int n : {65537, 300001}) {
    const std::vector<double> noise = kalvo_test::WhiteNoise(n, 0.5, 11);
    std::vector<double> serial_buffer = noise;
    ZeroCrossings serial = {};
    GetFourZeroCrossingIntervals(serial_buffer.data(), n, 8000.0, &serial);
    for (int threads : {2, 3, 8}) {
      KalvoPool *pool = CreateKalvoPool(threads);
      std::vector<double> buffer = noise;
      ZeroCrossings pieces = {};
      GetFourZeroCrossingIntervals(buffer.data(), n, 8000.0, &pieces, pool);
      DestroyKalvoPool(pool);
      const struct {
        const double *a, *b;
        int count, other;
      } series[] = {
          {serial.negative_intervals, pieces.negative_intervals, serial.number_of_negatives,
           pieces.number_of_negatives},
          {serial.negative_interval_locations, pieces.negative_interval_locations,
           serial.number_of_negatives, pieces.number_of_negatives},
          {serial.positive_intervals, pieces.positive_intervals, serial.number_of_positives,
           pieces.number_of_positives},
          {serial.positive_interval_locations, pieces.positive_interval_locations,
           serial.number_of_positives, pieces.number_of_positives},
          {serial.peak_intervals, pieces.peak_intervals, serial.number_of_peaks,
           pieces.number_of_peaks},
          {serial.peak_interval_locations, pieces.peak_interval_locations, serial.number_of_peaks,
           pieces.number_of_peaks},
          {serial.dip_intervals, pieces.dip_intervals, serial.number_of_dips,
           pieces.number_of_dips},
          {serial.dip_interval_locations, pieces.dip_interval_locations, serial.number_of_dips,
           pieces.number_of_dips}};
      for (const auto &s : series) {
        ASSERT_EQ(s.count, s.other) << n << " samples, " << threads << " threads";
        EXPECT_GT(s.count, n / 10);
        EXPECT_EQ(std::memcmp(s.a, s.b, sizeof(double) * s.count), 0)
            << n << " samples, " << threads << " threads";
      }
      EXPECT_EQ(std::memcmp(buffer.data(), serial_buffer.data(), sizeof(double) * n), 0)
          << n << " samples, " << threads << " threads";
      DestroyZeroCrossings(&pieces);
    }
    DestroyZeroCrossings(&serial);
  }
}

TEST(DioEvents, TooFewEventsGiveNoIntervals) {
  struct Case {
    std::vector<double> s;
    int negatives;
  } cases[] = {
      {{}, 0},
      {{1.0}, 0},
      {{1.0, -1.0}, 0},            // one event
      {{1.0, -1.0, 1.0, 0.0}, 1},  // s[i] <= 0 counts: two events
      {{0.0, 0.0, 0.0, 0.0}, 0},
  };
  for (Case &c : cases) {
    int n = static_cast<int>(c.s.size());
    std::vector<double> s = c.s;
    s.resize(n + 1);  // room for a zero-length call's data()
    ZeroCrossings zc = {};
    GetFourZeroCrossingIntervals(s.data(), n, 100.0, &zc);
    EXPECT_EQ(zc.number_of_negatives, c.negatives) << n;
    EXPECT_EQ(zc.number_of_peaks, 0) << n;
    DestroyZeroCrossings(&zc);
  }
}

// ------------------------------------------------ file-local rules by hand

TEST(DioSteps, DefaultBandList) {
  int bands = kalvo_dio::GetNumberOfBands(71.0, 800.0, 2.0);
  ASSERT_EQ(bands, 7);
  const double expected[] = {100.41, 142.0, 200.82, 284.0, 401.64, 568.0, 803.27};
  std::vector<double> list(bands);
  kalvo_dio::GetBoundaryF0List(71.0, 2.0, bands, list.data());
  for (int i = 0; i < bands; ++i) EXPECT_NEAR(list[i], expected[i], 0.006) << i;
  EXPECT_EQ(kalvo_dio::GetNumberOfBands(100.0, 141.0, 2.0), 1);
  EXPECT_EQ(kalvo_dio::GetNumberOfBands(100.0, 142.0, 2.0), 2);
  EXPECT_EQ(kalvo_dio::GetNumberOfBands(200.0, 199.9, 2.0), 1);
  EXPECT_EQ(kalvo_dio::GetNumberOfBands(300.0, 100.0, 2.0), -2);  // no band
}

// Mean and sample standard deviation of the four tracks; a band accepts
// only the octave below its boundary, within [f0_floor, f0_ceil].
TEST(DioSteps, BandCandidateRange) {
  struct Case {
    double a0, a1, a2, a3, boundary;
    double candidate, deviation;
  } cases[] = {
      {100.0, 100.0, 100.0, 100.0, 200.0, 100.0, 0.0},
      {99.99, 99.99, 99.99, 99.99, 200.0, 0.0, 100000.0},
      {200.0, 200.0, 200.0, 200.0, 200.0, 200.0, 0.0},
      {200.01, 200.01, 200.01, 200.01, 200.0, 0.0, 100000.0},
      {801.0, 801.0, 801.0, 801.0, 803.27, 0.0, 100000.0},  // above f0_ceil
      {70.0, 70.0, 70.0, 70.0, 100.41, 0.0, 100000.0},      // below f0_floor
      {150.0, 160.0, 170.0, 180.0, 200.0, 165.0, std::sqrt(500.0 / 3.0)},
  };
  for (const Case &c : cases) {
    const double a0[] = {c.a0}, a1[] = {c.a1}, a2[] = {c.a2}, a3[] = {c.a3};
    const double *tracks[] = {a0, a1, a2, a3};
    double candidate = -1.0, deviation = -1.0;
    kalvo_dio::GetF0CandidateContourSub(tracks, 1, 71.0, 800.0, c.boundary,
                                           &candidate, &deviation);
    EXPECT_DOUBLE_EQ(candidate, c.candidate) << c.a0;
    EXPECT_NEAR(deviation, c.deviation, 1e-12) << c.a0;
  }
}

// Band filtering of a unit impulse at sample m gives the window centred on
// m - 0.5 (even length), scaled by fft_size: the window delay is removed.
TEST(DioSteps, BandFilterIsCentred) {
  const int fft_size = 1024, y_length = 600, m = 300, half_average_length = 20;
  std::unique_ptr<fft_complex[]> spectrum(new fft_complex[fft_size]);
  for (int k = 0; k <= fft_size / 2; ++k) {
    spectrum[k][0] = std::cos(kalvo_test::kTwoPi * k * m / fft_size);
    spectrum[k][1] = -std::sin(kalvo_test::kTwoPi * k * m / fft_size);
  }
  std::vector<double> out(fft_size);
  kalvo_dio::GetFilteredSignal(half_average_length, fft_size, spectrum.get(),
                                  y_length, out.data());
  std::vector<double> window(4 * half_average_length);
  NuttallWindow(4 * half_average_length, window.data());
  for (int k = 0; k < 2 * half_average_length; ++k) {
    EXPECT_NEAR(out[m + k] / fft_size, window[2 * half_average_length + k], 1e-12) << k;
    EXPECT_NEAR(out[m - 1 - k] / fft_size, window[2 * half_average_length - 1 - k], 1e-12) << k;
  }
  EXPECT_NEAR(out[m + 2 * half_average_length], 0.0, 1e-9);
}

// The low-cut filter is a zero-phase high-pass: no DC, symmetric about 0.
TEST(DioSteps, LowCutFilterIsZeroPhaseHighPass) {
  const int fft_size = 2048;
  for (int N : {641, 321, 33}) {
    std::vector<double> h(fft_size, 7.0);
    kalvo_dio::DesignLowCutFilter(N, fft_size, h.data());
    double sum = 0.0;
    for (double v : h) sum += v;
    EXPECT_NEAR(sum, 0.0, 1e-12) << N;
    for (int k = 1; k < fft_size / 2; ++k) EXPECT_NEAR(h[k], h[fft_size - k], 1e-14) << k;
    int half = (N - 1) / 2;
    EXPECT_EQ(h[half + 1], 0.0);
    EXPECT_LT(h[half], 0.0);
    EXPECT_NEAR(h[0], 1.0 - 2.0 / (N + 1), 1e-12);
  }
}

TEST(DioSteps, BestBandTakesTheStrictlySmallestScore) {
  // Three bands, four frames; columns: equal scores in bands 1 and 2, all
  // rejected, strictly better band 2, band 0 best.
  std::vector<double> c0 = {0.0, 0.0, 110.0, 120.0}, c1 = {150.0, 0.0, 111.0, 121.0},
                      c2 = {160.0, 0.0, 112.0, 122.0};
  std::vector<double> s0 = {1e17, 1e17, 0.3, 0.1}, s1 = {0.2, 1e17, 0.2, 0.2},
                      s2 = {0.2, 1e17, 0.1, 0.1};
  const double *candidates[] = {c0.data(), c1.data(), c2.data()};
  const double *scores[] = {s0.data(), s1.data(), s2.data()};
  std::vector<double> best(4);
  kalvo_dio::GetBestF0Contour(4, candidates, scores, 3, best.data());
  EXPECT_EQ(best, (std::vector<double>{150.0, 0.0, 112.0, 120.0}));
}

struct FixCase {
  const char *name;
  // Per frame: the best contour and the candidates of two bands.
  double (*best)(int);
  double (*band0)(int);
  double (*band1)(int);
  std::vector<double> expected;
};

std::vector<double> Frames(std::initializer_list<std::pair<int, double>> runs) {
  std::vector<double> f;
  for (const auto &r : runs) f.insert(f.end(), r.first, r.second);
  return f;
}

double GeometricRamp(int i) { return 100.0 * std::pow(1.07, i); }
double LinearRamp(int i) { return 200.0 + 8.0 * i; }

// value(i) on frames first..last, 0 elsewhere (40 frames).
std::vector<double> Masked(double (*value)(int), int first, int last) {
  std::vector<double> f(40, 0.0);
  for (int i = first; i <= last; ++i) f[i] = value(i);
  return f;
}

void PrintTo(const FixCase &c, std::ostream *os) { *os << c.name; }

class DioFixing : public ::testing::TestWithParam<FixCase> {};

// 40 frames, 5 ms, floor 71 Hz: voice_range_minimum 7, erosion by 3 frames.
TEST_P(DioFixing, HandDerivedContours) {
  const FixCase &c = GetParam();
  const int n = 40;
  std::vector<double> best(n), b0(n), b1(n);
  for (int i = 0; i < n; ++i) {
    best[i] = c.best(i);
    b0[i] = c.band0(i);
    b1[i] = c.band1(i);
  }
  const double *candidates[] = {b0.data(), b1.data()};
  std::vector<double> f0(n, -1.0);
  kalvo_dio::FixF0Contour(5.0, 2, candidates, best.data(), n, 71.0, 0.1, f0.data());
  ASSERT_EQ(c.expected.size(), static_cast<size_t>(n));
  EXPECT_EQ(f0, c.expected);
}

const FixCase kFixCases[] = {
    // Steady: the first 7 and last 7 frames are cleared, the run eroded to
    // 11..29, then extended forwards to the last frame and backwards to 1.
    {"Steady", [](int) { return 200.0; }, [](int) { return 200.0; },
     [](int) { return 0.0; }, Frames({{1, 0.0}, {39, 200.0}})},
    // No candidate before frame 5: the backward extension stops there.
    {"BackwardStopsWithoutCandidate", [](int) { return 200.0; },
     [](int i) { return i < 5 ? 0.0 : 200.0; }, [](int) { return 0.0; },
     Frames({{5, 0.0}, {35, 200.0}})},
    // A 50 % jump at frame 20 splits the contour; the backward extension of
    // the second section overwrites frame 19 with 0.
    {"JumpSplits", [](int i) { return i < 20 ? 200.0 : 300.0; },
     [](int i) { return i < 20 ? 200.0 : 300.0; }, [](int) { return 0.0; },
     Frames({{1, 0.0}, {18, 200.0}, {1, 0.0}, {20, 300.0}})},
    // Six voiced frames are fewer than voice_range_minimum: nothing is left.
    {"ShortRunVanishes", [](int i) { return i >= 15 && i < 21 ? 200.0 : 0.0; },
     [](int i) { return i >= 15 && i < 21 ? 200.0 : 0.0; }, [](int) { return 0.0; },
     Frames({{40, 0.0}})},
    // From frame 30 the bands offer 190 and 210, equally far from the
    // extrapolated 200: the lower band wins and the extension follows 190.
    {"ExtensionTieKeepsLowerBand", [](int) { return 200.0; },
     [](int i) { return i < 30 ? 200.0 : 190.0; },
     [](int i) { return i < 30 ? 0.0 : 210.0; },
     Frames({{1, 0.0}, {29, 200.0}, {10, 190.0}})},
    // Steps of 6.5 % per frame pass the jump test (it compares neighbours
    // only); without candidates nothing is extended.
    {"SmallStepsPassJumpTest", GeometricRamp, [](int) { return 0.0; },
     [](int) { return 0.0; }, Masked(GeometricRamp, 11, 29)},
    // The extension aims at current + (current - past) / 2: band 0 follows
    // the ramp, band 1 sits just below the current value and loses.
    {"ExtensionFollowsTrend", LinearRamp, LinearRamp,
     [](int i) { return i < 30 ? 0.0 : LinearRamp(i - 1) - 2.0; },
     Masked(LinearRamp, 1, 39)},
    // Forward extension refuses a candidate 15 % off the trend.
    {"ForwardStopsOnLargeStep", [](int) { return 200.0; },
     [](int i) { return i < 33 ? 200.0 : 230.0; }, [](int) { return 0.0; },
     Frames({{1, 0.0}, {32, 200.0}, {7, 0.0}})},
};

INSTANTIATE_TEST_SUITE_P(Contours, DioFixing, ::testing::ValuesIn(kFixCases),
                         [](const ::testing::TestParamInfo<FixCase> &info) {
                           return std::string(info.param.name);
                         });

// Fewer frames than voice_range_minimum: the contour is cleared.
TEST(DioSteps, FixingNeedsMoreFramesThanTheMinimumRun) {
  std::vector<double> best(7, 200.0);
  const double *candidates[] = {best.data()};
  std::vector<double> f0(7, -1.0);
  kalvo_dio::FixF0Contour(5.0, 1, candidates, best.data(), 7, 71.0, 0.1, f0.data());
  EXPECT_EQ(f0, std::vector<double>(7, 0.0));
}

}  // namespace
