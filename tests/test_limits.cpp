// SPDX-License-Identifier: BSD-3-Clause
// The library's rules for callers: synthesis length, estimator F0 limits,
// CheapTrick's window rule, the settings table and header ranges.
#include "kalvo/limits.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "kalvo/cheaptrick.h"
#include "kalvo/synthesis.h"

namespace {

// Checks the library's limit functions from three sides: against tables of worked numbers, against
// CheapTrick itself, and against one another. The tests share no state; a CheapTrickOption is
// initialised for a rate, then has its FFT size or F0 floor overridden, then goes to the call
// under test. The ranges from GetKalvoRanges are fed back through CheapTrick's FFT rule, and the
// per-rate floor limit is probed on both sides of its edge. Refused input has fixed answers that
// callers can test for, such as -1 for a length and 0 for a limit or a usability check.
TEST(Limits, SynthesisLengthIsTheTruncatedSpanPlusOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int frames;
    double frame_period;
    int fs;
    // -1 marks refused input: no frames, a zero or NaN period, a zero rate, or a length past int.
    // Otherwise the span is truncated before the one is added: 3 frames of 1 ms at 44100 Hz give 2
    // / 1000 * 44100 = 88.2, so 89.
    int expected;
  } kCases[] = {
      {1, 5.0, 16000, 1},       {201, 5.0, 16000, 16001}, {3, 1.0, 44100, 89},
      // In this order 3 * 3.3 / 1000 * 30000 truncates to 297 (296 if fs
      // multiplied first).
      {4, 3.3, 30000, 298},       {0, 5.0, 16000, -1},      {2, 0.0, 16000, -1},
      {2, nan, 16000, -1},      {2, 5.0, 0, -1},          {INT_MAX, 1000.0, 384000, -1},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(GetSynthesisLength(c.frames, c.frame_period, c.fs), c.expected);
  }
}

TEST(Limits, EstimatorCeilingsFollowTheWorkingRate) {
  // The divisor behind the working rate varies with fs: 1, 2, 6 and 12 in these rows, so 44100 / 6
  // = 7350 but 384000 / 12 = 32000.
  const struct {
    int fs;
    double harvest;  // working rate / 2.2
    double dio;      // fs / speed / 2 at speed 3
  } kCases[] = {{4000, 4000 / 2.2, 4000 / 3.0 / 2.0},
                {16000, 8000 / 2.2, 16000 / 3.0 / 2.0},
                {44100, 44100 / 6.0 / 2.2, 44100 / 3.0 / 2.0},
                {384000, 32000 / 2.2, 64000.0}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.fs);
    EXPECT_DOUBLE_EQ(GetF0CeilLimitForHarvest(c.fs), c.harvest);
    EXPECT_DOUBLE_EQ(GetF0CeilLimitForDio(c.fs, 3), c.dio);
    EXPECT_DOUBLE_EQ(GetF0CeilLimitForDio(c.fs, 0), c.fs / 2.0);  // speed clamped to 1
  }
  EXPECT_EQ(GetF0CeilLimitForHarvest(0), 0.0);
}

// The window rule says which FFT sizes CheapTrick takes for an unvoiced
// contour; CheapTrick itself is the judge.
TEST(Limits, CheapTrickFFTRuleMatchesWhatCheapTrickAccepts) {
  for (int fs : {8000, 16000, 44100, 96000}) {
    std::vector<double> x(static_cast<size_t>(fs / 10), 0.01);
    // An F0 of 0 marks the single frame as unvoiced; its time is the middle of the 0.1 s signal.
    const double t = 0.05, f0 = 0.0;
    for (int fft_size = 4; fft_size <= 2048; fft_size *= 2) {
      SCOPED_TRACE(testing::Message() << fs << " Hz, FFT " << fft_size);
      CheapTrickOption option;
      InitializeCheapTrickOption(fs, &option);
      option.fft_size = fft_size;
      // NaN is the sentinel: a call that refuses the FFT size leaves the row as it was, so a NaN
      // in row[0] afterwards means refusal.
      std::vector<double> row(static_cast<size_t>(fft_size / 2 + 1),
                              std::numeric_limits<double>::quiet_NaN());
      double *rows[] = {row.data()};
      CheapTrick(x.data(), static_cast<int>(x.size()), fs, &t, &f0, 1, &option, rows);
      EXPECT_EQ(IsFFTSizeUsableForCheapTrick(fs, fft_size), std::isnan(row[0]) ? 0 : 1);
      // The sizes tried here are powers of two, so the window's length alone must decide the
      // answer.
      EXPECT_EQ(GetWindowLengthForCheapTrick(fs, GetUnvoicedF0ForCheapTrick()) <= fft_size,
                IsFFTSizeUsableForCheapTrick(fs, fft_size) == 1);
    }
  }
  EXPECT_EQ(IsFFTSizeUsableForCheapTrick(16000, 1000), 0);  // not a power of two
}

// The table's reasons hold: the floor range keeps CheapTrick's FFT usable
// and within bounds at every accepted rate.
TEST(Limits, RangesKeepCheapTrickWithinBounds) {
  KalvoRanges r;
  GetKalvoRanges(&r);
  ASSERT_LT(r.fs_min, r.fs_max);
  ASSERT_LT(r.f0_floor_min, r.f0_floor_max);
  ASSERT_LT(r.frame_period_min, r.frame_period_max);
  for (int fs : {r.fs_min, 44100, r.fs_max}) {
    // The two ends strain different bounds: a low floor asks for a large FFT and tests
    // max_fft_size, a high floor asks for a small one that must still hold the window.
    for (double floor : {r.f0_floor_min, r.f0_floor_max}) {
      SCOPED_TRACE(testing::Message() << fs << " Hz, floor " << floor);
      CheapTrickOption option;
      InitializeCheapTrickOption(fs, &option);
      option.f0_floor = floor;
      const int fft_size = GetFFTSizeForCheapTrick(fs, &option);
      EXPECT_EQ(IsFFTSizeUsableForCheapTrick(fs, fft_size), 1);
      EXPECT_LE(fft_size, r.max_fft_size);
    }
  }
}

TEST(Limits, HeaderRanges) {
  // A consistent header to spoil: 513 is 1024 / 2 + 1, and the last value is 48 + 41040 = 41088,
  // eight for each of 10 * 513 values.
  KalvoParameterHeader sp = {"SPEC", 10, 5.0, 1024, 0, 16000, 513, 48, 48 + 8 * 10 * 513};
  // Zero FFT size and rate are accepted here, though a spectral header is held to limits on both.
  KalvoParameterHeader f0 = {"F0  ", 10, 5.0, 0, 0, 0, 1, 24, 24 + 80};
  EXPECT_EQ(CheckParameterHeaderRanges(&sp), 1);
  EXPECT_EQ(CheckParameterHeaderRanges(&f0), 1);
  const struct {
    const char *label;
    void (*spoil)(KalvoParameterHeader *);
  } kCases[] = {
      {"no frames", [](KalvoParameterHeader *h) { h->f0_length = 0; }},
      {"frame period", [](KalvoParameterHeader *h) { h->frame_period = 0.25; }},
      {"FFT not a power of two", [](KalvoParameterHeader *h) { h->fft_size = 1000; }},
      {"FFT too large", [](KalvoParameterHeader *h) { h->fft_size = 1 << 21; }},
      {"too many dimensions", [](KalvoParameterHeader *h) { h->number_of_dimensions = 514; }},
      {"rate too low", [](KalvoParameterHeader *h) { h->fs = 4000; }},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case keeps the spoiled fields from adding up, so a single changed
    // field has to cause the refusal.
    KalvoParameterHeader h = sp;
    c.spoil(&h);
    EXPECT_EQ(CheckParameterHeaderRanges(&h), 0);
  }
}


// The floor must be set between the two calls: GetFFTSizeForCheapTrick reads it from the option.
// Raising the floor can only shrink the size.
int RuleFFTSize(int fs, double floor) {
  CheapTrickOption option;
  InitializeCheapTrickOption(fs, &option);
  option.f0_floor = floor;
  return GetFFTSizeForCheapTrick(fs, &option);
}

class FloorLimitPerRate : public ::testing::TestWithParam<int> {};

// The floor limit is the edge of CheapTrick's own rule: at the limit the
// FFT holds the unvoiced window, one step above it does not.
TEST_P(FloorLimitPerRate, IsTheEdgeOfTheFFTRule) {
  const int fs = GetParam();
  const double limit = GetF0FloorLimitForCheapTrick(fs);
  KalvoRanges r;
  GetKalvoRanges(&r);
  // The settings table has one upper floor for all rates, so it may not exceed the limit of any
  // rate tested.
  EXPECT_GE(limit, r.f0_floor_max);
  EXPECT_TRUE(IsFFTSizeUsableForCheapTrick(fs, RuleFFTSize(fs, limit)));
  // nextafter moves to the adjacent double, with 1e9 giving only the direction, so the limit has
  // to be exact to the last bit.
  EXPECT_FALSE(IsFFTSizeUsableForCheapTrick(fs, RuleFFTSize(fs, std::nextafter(limit, 1e9))));
  EXPECT_FALSE(IsFFTSizeUsableForCheapTrick(fs, RuleFFTSize(fs, limit * 1.01)));
}

INSTANTIATE_TEST_SUITE_P(Rates, FloorLimitPerRate,
                         ::testing::Values(8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000,
                                           96000, 192000, 384000));

TEST(FloorLimit, MatchesTheKnownEdges) {
  // 3 fs / (P / 2 - 1) with P the smallest power of two holding the window.
  EXPECT_NEAR(GetF0FloorLimitForCheapTrick(44100), 3.0 * 44100 / 255, 1e-9);
  // Here P is 128, so P / 2 - 1 = 63 and the limit is about 761.9 Hz; at 44100 Hz P is 512 and the
  // limit about 518.8 Hz.
  EXPECT_NEAR(GetF0FloorLimitForCheapTrick(16000), 3.0 * 16000 / 63, 1e-9);
  EXPECT_EQ(GetF0FloorLimitForCheapTrick(0), 0.0);
}

TEST(SynthesisLength, SixtyFourBitsAgreeWhereAnIntHoldsIt) {
  struct Case {
    long long frames;
    double period;
    int fs;
  } cases[] = {{2, 5.0, 16000}, {1, 5.0, 16000}, {241, 5.0, 16000}, {1000, 0.5, 384000},
               {200000, 1000.0, 16000}, {1 << 26, 1000.0, 384000}};
  for (const Case &c : cases) {
    const long long wide = GetSynthesisLength64(c.frames, c.period, c.fs);
    // The order of operations matters, as truncation can expose a rounding difference. For 241
    // frames this is 240 * 5 / 1000 * 16000 + 1 = 19201.
    const long long exact =
        static_cast<long long>((c.frames - 1) * c.period / 1000.0 * c.fs) + 1;
    EXPECT_EQ(wide, exact) << c.frames;
    const int narrow = GetSynthesisLength(static_cast<int>(c.frames), c.period, c.fs);
    // The last two cases pass the int limit: 200000 frames of 1 s at 16000 Hz need 3199984001
    // samples, which only the 64-bit function can return.
    if (exact <= GetMaxSynthesisLength()) EXPECT_EQ(narrow, exact);
    else EXPECT_EQ(narrow, -1);
  }
  EXPECT_EQ(GetSynthesisLength64(0, 5.0, 16000), -1);
  EXPECT_EQ(GetSynthesisLength64(10, NAN, 16000), -1);
  // About 3.5e24 samples would not fit in 64 bits either, so the wide function needs its own
  // refusal.
  EXPECT_EQ(GetSynthesisLength64(LLONG_MAX, 1000.0, 384000), -1);
  EXPECT_LE(GetMaxSynthesisLength(), INT_MAX - 1LL);
}

TEST(SynthesisRules, FFTSizesDimensionsAndVoicedFloor) {
  // These are either not powers of two or outside 4 to 1 << 20; the coded dimensions are then 0.
  for (int n : {0, 2, 3, 6, 12, 1 << 21}) {
    EXPECT_FALSE(IsFFTSizeUsableForSynthesis(n)) << n;
    EXPECT_EQ(GetMaxCodedDimensions(n), 0) << n;
  }
  for (int n : {4, 8, 1024, 1 << 20}) {
    EXPECT_TRUE(IsFFTSizeUsableForSynthesis(n)) << n;
    EXPECT_EQ(GetMaxCodedDimensions(n), n / 4 + 1) << n;
  }
  // The integer quotient, not 15.625 + 1.
  EXPECT_EQ(GetLowestVoicedF0ForSynthesis(16000, 1024), 16.0);
  // 44100 / 2048 is 21 in integers, plus one.
  EXPECT_EQ(GetLowestVoicedF0ForSynthesis(44100, 2048), 22.0);
  EXPECT_EQ(GetMaxSampleMagnitude(), std::ldexp(1.0, 64));
}

}  // namespace
