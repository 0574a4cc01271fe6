// The rules the front ends ask before they call, against the stages they
// describe.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "kalvo/cheaptrick.h"
#include "kalvo/limits.h"

namespace {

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
  EXPECT_GE(limit, r.f0_floor_max);
  EXPECT_TRUE(IsFFTSizeUsableForCheapTrick(fs, RuleFFTSize(fs, limit)));
  EXPECT_FALSE(IsFFTSizeUsableForCheapTrick(fs, RuleFFTSize(fs, std::nextafter(limit, 1e9))));
  EXPECT_FALSE(IsFFTSizeUsableForCheapTrick(fs, RuleFFTSize(fs, limit * 1.01)));
}

INSTANTIATE_TEST_SUITE_P(Rates, FloorLimitPerRate,
                         ::testing::Values(8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000,
                                           96000, 192000, 384000));

TEST(FloorLimit, MatchesTheKnownEdges) {
  // 3 fs / (P / 2 - 1) with P the smallest power of two holding the window.
  EXPECT_NEAR(GetF0FloorLimitForCheapTrick(44100), 3.0 * 44100 / 255, 1e-9);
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
    const long long exact =
        static_cast<long long>((c.frames - 1) * c.period / 1000.0 * c.fs) + 1;
    EXPECT_EQ(wide, exact) << c.frames;
    const int narrow = GetSynthesisLength(static_cast<int>(c.frames), c.period, c.fs);
    if (exact <= GetMaxSynthesisLength()) EXPECT_EQ(narrow, exact);
    else EXPECT_EQ(narrow, -1);
  }
  EXPECT_EQ(GetSynthesisLength64(0, 5.0, 16000), -1);
  EXPECT_EQ(GetSynthesisLength64(10, NAN, 16000), -1);
  EXPECT_EQ(GetSynthesisLength64(LLONG_MAX, 1000.0, 384000), -1);
  EXPECT_LE(GetMaxSynthesisLength(), INT_MAX - 1LL);
}

TEST(SynthesisRules, FFTSizesDimensionsAndVoicedFloor) {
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
  EXPECT_EQ(GetLowestVoicedF0ForSynthesis(44100, 2048), 22.0);
  EXPECT_EQ(GetMaxSampleMagnitude(), std::ldexp(1.0, 64));
}

}  // namespace
